/*
 * Publishes a release with the release tool into the fixture's folders, spoils it in one way, and
 * expects verify to exit 1 with a line that names the failed check. The first test changes
 * published files and leaves the manifest's hashes alone, so signature, size and hash checks must
 * notice. The second updates the hashes and signs again, so that only the checks of what the files
 * hold can fail. The third serves the release over loopback HTTPS and repeats the idea through
 * fetched copies. Cases share the fixture's jar, bundle and output, so each starts from a fresh
 * publish or undoes its change.
 */
#include "release/ReleaseVerifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "release/BundleZipper.h"
#include "release/FileDigest.h"
#include "release/LzmaCompressor.h"
#include "release/SigningKey.h"
#include "testing/HttpsTestServer.h"
#include "testing/ReleaseToolFixture.h"
#include "testing/ScopedEnvironment.h"
#include "util/Base64.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TestJar;
using testing_support::ToolRun;
using testing_support::lastLine;
using testing_support::tool;

class ReleaseVerifierTest : public testing_support::ReleaseToolFixture {};

// An expected line with the names of the published downloads put in for
// <archive> and <zip>.
std::string withNames(std::string line, const std::string& archive, const std::string& zip) {
    for (const auto& [marker, name] : {std::pair<std::string, std::string>{"<archive>", archive}, {"<zip>", zip}}) {
        const size_t at = line.find(marker);
        if (at != std::string::npos) line.replace(at, marker.size(), name);
    }
    return line;
}

TEST_F(ReleaseVerifierTest, VerifySaysWhatFails) {
    ASSERT_EQ(0, tool(publishArguments()).status);
    struct Case {
        const char* what;
        // The fixture comes in as a parameter, so the lambdas need no capture and can ask for its
        // paths when they run, after the case's publish.
        std::function<void(ReleaseVerifierTest&)> spoil;
        std::string failure;
    };
    const Case cases[] = {
        {"one byte of the manifest",
         [](ReleaseVerifierTest& t) {
             std::string m = testing_support::readFile(t.manifestPath());
             // Turns "17" into "87": the text is still JSON of the same length, so it is the
             // signature over the exact bytes that gives the change away.
             m[m.find("\"17\"") + 1] = '8';
             testing_support::writeFile(t.manifestPath(), m);
         },
         "FAILED: signature does not verify with the key over these bytes"},
        {"no signature", [](ReleaseVerifierTest& t) { fs::remove(t.manifestPath() + ".sig"); },
         "FAILED: signature: no file"},
        {"a longer launcher archive",
         [](ReleaseVerifierTest& t) {
             std::string a = testing_support::readFile(t.archivePath());
             // One more byte makes the length differ from the manifest's, while the manifest and
             // its signature stay as published.
             testing_support::writeFile(t.archivePath(), a + "x");
         },
         "FAILED: launcher archive https://downloads.test/files/<archive> size"},
        {"a changed bundle zip",
         [](ReleaseVerifierTest& t) {
             std::string z = testing_support::readFile(t.zipPath());
             // Flipping the lowest bit always changes the byte but never the length, so the size
             // still matches and the SHA-1 line is the one to fail.
             z[z.size() / 2] = static_cast<char>(z[z.size() / 2] ^ 1);
             testing_support::writeFile(t.zipPath(), z);
         },
         "FAILED: bundle https://downloads.test/files/<zip> SHA-1"},
    };
    for (const Case& c : cases) {
        // Removing the output before publishing keeps the damage of the previous case out of this
        // one.
        fs::remove_all(out());
        ASSERT_EQ(0, tool(publishArguments()).status);
        c.spoil(*this);
        ToolRun run = tool({"verify", "--key-base64", mPublicKey, manifestPath()});
        EXPECT_EQ(1, run.status) << c.what;
        // The table is built before this case's publish, so the download names are put in only
        // now, when they are those of the release just verified.
        const std::string failure = withNames(c.failure, archiveName(), zipName());
        EXPECT_NE(std::string::npos, run.out.find(failure)) << c.what << ":\n" << run.out;
    }
    // Another key, and the time after the expiry.
    fs::remove_all(out());
    ASSERT_EQ(0, tool(publishArguments()).status);
    // The last line keygen prints is used as the other pair's public key: well formed, but not the
    // one that signed this manifest.
    ToolRun other = tool({"keygen", mDir.file("other.pem")});
    std::ostringstream report;
    EXPECT_FALSE(ReleaseVerifier::verify(lastLine(other.out), manifestPath(), report));
    EXPECT_NE(std::string::npos, report.str().find("FAILED: signature does not verify")) << report.str();
    std::ostringstream later;
    // Calling verify directly lets the test hand in its own clock value. Now plus 31 days stands
    // for a time past the expiry of a release published a moment ago, and the report must then
    // hold a line saying that it has passed.
    EXPECT_FALSE(ReleaseVerifier::verify(mPublicKey, manifestPath(), later,
                                         std::chrono::system_clock::now() + std::chrono::hours(24 * 31)));
    EXPECT_NE(std::string::npos, later.str().find(": passed")) << later.str();
}

// A release whose files were swapped for ones players cannot run, with
// every hash updated and the manifest signed again, still fails verify:
// it checks what the files hold, as publish does.
TEST_F(ReleaseVerifierTest, VerifyChecksWhatPlayersWouldRun) {
    struct Case {
        const char* what;
        std::function<void(ReleaseVerifierTest&)> spoil;  // of the jar or the bundle
        std::string failure;
    };
    using testing_support::BuildSettings;
    // The key text is left empty here because the fixture's public key is known only inside the
    // lambda. That lambda captures this value by copy and sets the key on a further copy, so fault
    // injection is the setting meant to fail the updater.
    BuildSettings faults{""};
    faults.faultInjection = true;
    const Case cases[] = {
        {"an unkeyed bundle",
         [](ReleaseVerifierTest& t) { testing_support::writeRecordedExecutable(t.bundle() + "/Contents/MacOS/launcher", {""}); },
         "FAILED: the launcher " },
        {"a fault-injection updater",
         [faults](ReleaseVerifierTest& t) {
             BuildSettings s = faults;
             s.keys = t.mPublicKey;
             testing_support::writeRecordedExecutable(
                 t.bundle() + "/Contents/Orvanta Updater.app/Contents/MacOS/nativeUpdater", s);
         },
         "is not built for shipping (build type Release, fault injection on"},
        {"no runtime", [](ReleaseVerifierTest& t) { fs::remove_all(t.bundle() + "/Contents/runtime"); },
         "a fresh player would have nothing to run"},
        {"a jar without main",
         [](ReleaseVerifierTest& t) {
             fs::copy_file(testing_support::testJarPath(TestJar::WithoutMainMethod), t.jar(),
                           fs::copy_options::overwrite_existing);
         },
         "FAILED: the unpacked launcher archive: net.orvanta.launcher.Main declares no public static void main"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out());
        // Publishing comes before spoiling because publish makes the same content checks and would
        // refuse the spoiled jar or bundle. The downloads and the manifest are therefore remade by
        // hand below.
        ASSERT_EQ(0, tool(publishArguments()).status);
        c.spoil(*this);
        // The files and the manifest made again as a careless publisher
        // might, past the tool's checks.
        std::string error;
        const std::string lzmaFile = archivePath();
        const std::string zipFile = zipPath();
        // The new archive is written beside the old one and renamed over it, so it keeps the
        // published name and the URL in the manifest still leads to it.
        ASSERT_TRUE(LzmaCompressor::compress(jar(), lzmaFile + ".new", error)) << error;
        fs::rename(lzmaFile + ".new", lzmaFile);
        fs::remove(zipFile);
        // The zip is also made under its published name, so no URL in the manifest has to change,
        // only hashes and sizes.
        ASSERT_TRUE(BundleZipper::zip(bundle(), zipFile, error)) << error;
        Json::Value m;
        ASSERT_TRUE(Json::Reader().parse(testing_support::readFile(manifestPath()), m));
        FileDigest digest, archive, zip, app;
        // Four digests are needed because the manifest describes both forms of each download: the
        // jar and its compressed archive, the launcher executable and the zip that carries it.
        ASSERT_TRUE(FileDigest::of(jar(), digest, error) && FileDigest::of(lzmaFile, archive, error) &&
                    FileDigest::of(zipFile, zip, error) &&
                    FileDigest::of(bundle() + "/Contents/MacOS/launcher", app, error));
        // This hash is of the unpacked jar, while those under "lzma" are of the compressed file.
        // In the same way "apphash" is of the launcher executable and the "download" values are of
        // the zip. Mixing them up would make a hash check fail before the content check under test
        // matters.
        m["java"]["sha1"] = digest.sha1;
        m["java"]["lzma"]["sha1"] = archive.sha1;
        m["java"]["lzma"]["sha256"] = archive.sha256;
        m["java"]["lzma"]["size"] = static_cast<Json::UInt64>(archive.size);
        m["osx"]["apphash"] = app.sha1;
        m["osx"]["downloadhash"] = zip.sha1;
        m["osx"]["downloadsha256"] = zip.sha256;
        m["osx"]["downloadsize"] = static_cast<Json::UInt64>(zip.size);
        // The manifest is turned into text once, and that same string is signed and written. The
        // signature covers exact bytes, so writing the JSON out again with other settings would
        // break it.
        const std::string text = Json::writeString(Json::StreamWriterBuilder(), m);
        SigningKey key;
        std::string signature;
        ASSERT_TRUE(SigningKey::load(this->key(), key, error) && key.sign(text, signature, error));
        testing_support::writeFile(manifestPath(), text);
        // The signature file holds text: the 64 raw bytes become 88 Base64 characters, followed by
        // a newline.
        testing_support::writeFile(manifestPath() + ".sig", Base64::encode(signature) + "\n");

        ToolRun run = tool({"verify", "--key-base64", mPublicKey, manifestPath()});
        EXPECT_EQ(1, run.status);
        // A passing signature line shows that the forged manifest was accepted as signed, so the
        // expected failure comes from what the files hold.
        EXPECT_NE(std::string::npos, run.out.find("ok: signature verifies with the key")) << run.out;
        EXPECT_NE(std::string::npos, run.out.find(c.failure)) << run.out;
        // Restore the fixture for the next case.
        fs::remove_all(bundle());
        // The bundle and the jar are inputs of publish, not its output, so removing out() would
        // not repair them. Without this the next case's publish would meet the spoiled input and
        // its ASSERT_EQ would stop the test.
        ASSERT_TRUE(testing_support::writePublishableBundle(bundle(), {mPublicKey}));
        fs::copy_file(testing_support::testJarPath(TestJar::Recording), jar(), fs::copy_options::overwrite_existing);
    }
}

// verify of an https:// URL fetches what the server serves, over the
// launcher's transport and trust (here the loopback server's CA through
// ORVANTA_CA_BUNDLE), and fails, naming the URL, on one changed byte or a
// stale copy of a file.
TEST_F(ReleaseVerifierTest, VerifyFetchesWhatTheServerServes) {
    testing_support::HttpsTestServer server;
    ASSERT_NE(0, server.port());
    // Set before the first tool call that connects to the server, since its certificate is issued
    // by a CA of its own.
    testing_support::ScopedEnvironment trust("ORVANTA_CA_BUNDLE", server.caBundlePath().c_str());
    std::vector<std::string> arguments = publishArguments();
    // Replaces the value after "--base-url" with the server's address, which includes a port known
    // only once the server runs. Publish then writes download URLs into the manifest that this
    // server can answer.
    arguments[std::find(arguments.begin(), arguments.end(), "--base-url") - arguments.begin() + 1] = server.url("/files");
    ASSERT_EQ(0, tool(arguments).status);
    // Both names are taken while the release still lies in out(), which is renamed a few lines
    // below.
    const std::string archive = archiveName();
    const std::string zipped = zipName();
    fs::create_directories(mDir.file("served"));
    // The folders are laid out to match the URLs: downloads under served/files answer /files/NAME,
    // and what was files/ov moves up to served/ov to answer /ov/launcher.json.
    fs::rename(out(), mDir.file("served/files"));
    fs::create_directories(mDir.file("served/ov"));
    // The manifest host serves ov/: the manifest and both signature files.
    for (const fs::directory_entry& entry : fs::directory_iterator(mDir.file("served/files/ov")))
        fs::rename(entry.path(), mDir.file("served/ov/" + entry.path().filename().string()));
    server.setDocumentRoot(mDir.file("served"));
    const std::string url = server.url("/ov/launcher.json");
    ToolRun good = tool({"verify", "--key-base64", mPublicKey, url});
    EXPECT_EQ(0, good.status) << good.out << good.err;
    EXPECT_NE(std::string::npos, good.out.find("ok: the launcher trusts " + mPublicKey)) << good.out;
    // One request for the zip after one verify: the hash checks and the checks of the unpacked
    // bundle must share a single download.
    EXPECT_EQ(1u, server.requestCount("/files/" + zipped));
    EXPECT_NE(std::string::npos, good.out.find("ok: signature launcher.json.")) << good.out;

    struct Case {
        const char* what;
        std::function<void()> spoil;
        // This test publishes once, so each case carries its own undo that puts the original bytes
        // back, where the tests above publish again.
        std::function<void()> undo;
        std::string failure;
    };
    const std::string zip = mDir.file("served/files/" + zipped);
    const std::string original = testing_support::readFile(zip);
    const std::string lzma = mDir.file("served/files/" + archive);
    const std::string originalLzma = testing_support::readFile(lzma);
    const Case cases[] = {
        {"one byte of the bundle changed on the server",
         [&] {
             std::string z = original;
             // As above, a flipped bit keeps the length, so the size passes and the SHA-1 fails,
             // this time in a line that carries the server's URL.
             z[z.size() / 3] = static_cast<char>(z[z.size() / 3] ^ 1);
             testing_support::writeFile(zip, z);
         },
         [&] { testing_support::writeFile(zip, original); },
         "FAILED: bundle " + server.url("/files/" + zipped) + " SHA-1"},
        {"a stale copy of the launcher archive",
         [&] {
             std::string error;
             // The stale copy is a proper archive of another jar, not damaged data. Its length is
             // expected to differ from the manifest's, which is why the failure looked for is the
             // size.
             ASSERT_TRUE(LzmaCompressor::compress(testing_support::testJarPath(TestJar::WithoutMainMethod), lzma + ".old",
                                                  error));
             fs::rename(lzma + ".old", lzma);
         },
         [&] { testing_support::writeFile(lzma, originalLzma); },
         "FAILED: launcher archive " + server.url("/files/" + archive) + " size"},
        {"a file missing on the server", [&] { fs::remove(zip); }, [&] { testing_support::writeFile(zip, original); },
         "FAILED: bundle: " + server.url("/files/" + zipped) + ": HTTP status 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        ToolRun run = tool({"verify", "--key-base64", mPublicKey, url});
        EXPECT_EQ(1, run.status);
        // For the missing file the expected text has a colon after "bundle" and ends in the HTTP
        // status: the fetch itself failed, so there is no size or hash to report.
        EXPECT_NE(std::string::npos, run.out.find(c.failure)) << run.out;
        // Compares the whole error output, so details of the checks may appear only in the report
        // on standard output.
        EXPECT_EQ("orvanta-release: " + url + " fails the checks above\n", run.err);
        c.undo();
    }
    // Without the server's CA it is refused like any unknown peer.
    testing_support::ScopedEnvironment untrusted("ORVANTA_CA_BUNDLE", nullptr);
    // The release is whole again after the last undo, so trust is the only thing that differs from
    // the good run. The refusal must show at the manifest, the first thing needed from the server.
    ToolRun refused = tool({"verify", "--key-base64", mPublicKey, url});
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.out.find("FAILED: manifest: " + url)) << refused.out;
}

}  // namespace
