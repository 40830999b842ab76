#include "release/ReleaseTool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "config/ManifestTrust.h"
#include "release/ReleasePublisher.h"
#include "release/ReleaseVerifier.h"
#include "testing/LauncherBundle.h"
#include "testing/ProcessRunner.h"
#include "testing/ReleaseBundle.h"
#include "testing/ReleaseToolFixture.h"
#include "testing/TempDir.h"
#include "util/Base64.h"
#include "util/SHA256.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TestJar;

using testing_support::ToolRun;
using testing_support::entries;
using testing_support::lastLine;
using testing_support::tool;

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class ReleaseToolTest : public testing_support::ReleaseToolFixture {};

TEST_F(ReleaseToolTest, KeygenWritesAPrivateKeyAndPrintsThePublicOneLast) {
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(key()).permissions() & fs::perms::mask);
    EXPECT_NE(std::string::npos, testing_support::readFile(key()).find("-----BEGIN PRIVATE KEY-----"));
    std::string raw;
    ASSERT_TRUE(Base64::decode(mPublicKey, raw)) << mPublicKey;
    EXPECT_EQ(32u, raw.size());
    // The private key is never shown.
    ToolRun again = tool({"keygen", mDir.file("second.pem")});
    EXPECT_EQ(std::string::npos, again.out.find("PRIVATE"));
    EXPECT_NE(mPublicKey, lastLine(again.out));
}

TEST_F(ReleaseToolTest, KeygenNeverOverwritesAnything) {
    const std::string before = testing_support::readFile(key());
    fs::create_symlink(mDir.file("target.pem"), mDir.file("link.pem"));
    for (const std::string& path : {key(), mDir.file("link.pem"), mDir.path()}) {
        ToolRun run = tool({"keygen", path});
        EXPECT_EQ(1, run.status) << path;
        EXPECT_NE(std::string::npos, run.err.find("cannot write the key file")) << run.err;
        EXPECT_EQ("", run.out) << path;
    }
    EXPECT_EQ(before, testing_support::readFile(key()));
    EXPECT_FALSE(fs::exists(mDir.file("target.pem")));
}

TEST_F(ReleaseToolTest, PublishListsEveryDownloadsMirrorsInOrder) {
    std::vector<std::string> arguments = publishArguments();
    for (const char* base : {"https://mirror-a.test/7/", "https://mirror-b.test/files"}) {
        arguments.push_back("--mirror-url");
        arguments.push_back(base);
    }
    ToolRun run = tool(arguments);
    ASSERT_EQ(0, run.status) << run.err;
    Json::Value m;
    ASSERT_TRUE(Json::Reader().parse(testing_support::readFile(manifestPath()), m));
    const Json::Value& jar = m["java"]["lzma"]["mirrors"];
    ASSERT_EQ(2u, jar.size());
    EXPECT_EQ("https://mirror-a.test/7/" + archiveName(), jar[0].asString());
    EXPECT_EQ("https://mirror-b.test/files/" + archiveName(), jar[1].asString());
    const Json::Value& zip = m["osx"]["downloadmirrors"];
    ASSERT_EQ(2u, zip.size());
    EXPECT_EQ("https://mirror-a.test/7/" + zipName(), zip[0].asString());
    EXPECT_EQ(0, tool({"verify", "--key-base64", mPublicKey, manifestPath()}).status);

    for (const char* bad : {"http://mirror.test", "https://mirror.test/a b", "https://mirror.test/?q",
                            "https://downloads.test/files"}) {
        std::vector<std::string> refused = publishArguments();
        refused.back() = mDir.file("refused");
        refused.push_back("--mirror-url");
        refused.push_back(bad);
        ToolRun r = tool(refused);
        EXPECT_EQ(1, r.status) << bad;
        EXPECT_NE(std::string::npos, r.err.find("--mirror-url")) << r.err;
        EXPECT_FALSE(fs::exists(mDir.file("refused"))) << bad;
    }
}

TEST_F(ReleaseToolTest, PublishPhasesARolloutUnlessTheReleaseIsCritical) {
    struct Case {
        std::vector<std::string> extra;
        int status;
        const char* rolloutDays;  // "" when absent
        bool critical;
    };
    const Case cases[] = {
        {{"--rollout-days", "3"}, 0, "3", false},
        {{"--rollout-days", "3", "--critical"}, 0, "", true},
        {{"--critical"}, 0, "", true},
        {{"--rollout-days", "0"}, 0, "", false},
        {{"--rollout-days", "three"}, 2, "", false},
        {{"--rollout-days", "3651"}, 2, "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> arguments = publishArguments();
        const std::string folder = mDir.file("phased-" + std::to_string(n++));
        arguments.back() = folder;
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        ToolRun run = tool(arguments);
        EXPECT_EQ(c.status, run.status) << c.extra.front() << run.err;
        if (c.status != 0) continue;
        Json::Value m;
        ASSERT_TRUE(Json::Reader().parse(testing_support::readFile(folder + "/ov/launcher.json"), m));
        EXPECT_EQ(c.rolloutDays, m["release"].isMember("rolloutdays")
                                     ? std::to_string(m["release"]["rolloutdays"].asUInt64())
                                     : std::string());
        EXPECT_EQ(c.critical, m["release"]["critical"].asBool());
    }
}

TEST_F(ReleaseToolTest, PublishWritesASignedReleaseThatVerifies) {
    ToolRun run = tool(publishArguments());
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("compressing")) << run.err;
    // Where ov/ goes: the host built into the bundle.
    EXPECT_NE(std::string::npos, run.err.find("players fetch the manifest from "
                                              "https://manifest.orvanta.test/ov/launcher.json: upload " +
                                              out() + "/ov there"))
        << run.err;
    Json::Value m;
    ASSERT_TRUE(Json::Reader().parse(testing_support::readFile(manifestPath()), m));
    // The downloads are named by their content.
    const std::string lzmaName = "launcher.jar." + m["java"]["lzma"]["sha256"].asString() + ".lzma";
    const std::string zipName = "Orvanta." + m["osx"]["downloadsha256"].asString() + ".zip";
    const std::string lzma = out() + "/" + lzmaName;
    const std::string zip = out() + "/" + zipName;
    std::set<std::string> expected = testing_support::treeDownloads(m);
    expected.insert({lzmaName, zipName, "Orvanta.zip", "ov"});
    EXPECT_EQ(expected, entries(out()));
    EXPECT_NE(std::string::npos, run.err.find("compressed into " + lzmaName)) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(" into " + zipName)) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("a new player's download: Orvanta.zip (holds Orvanta.app")) << run.err;
    const std::string manifestHash = sha256(testing_support::readFile(manifestPath()));
    ASSERT_EQ(64u, manifestHash.size());
    // The signature again, by the manifest's own hash.
    const std::string addressed = "launcher.json." + manifestHash + ".sig";
    EXPECT_EQ((std::set<std::string>{"launcher.json", "launcher.json.sig", addressed}), entries(out() + "/ov"));
    EXPECT_EQ(testing_support::readFile(out() + "/ov/launcher.json.sig"),
              testing_support::readFile(out() + "/ov/" + addressed));
    // Nothing of the build is left beside the release.
    EXPECT_EQ((std::set<std::string>{"release-key.pem", "launcher.jar", "Orvanta.app", "site"}), entries(mDir.path()));

    EXPECT_EQ(4u, m["release"]["version"].asUInt64());
    EXPECT_EQ("https://downloads.test/files/" + lzmaName, m["java"]["lzma"]["url"].asString());
    EXPECT_EQ("https://downloads.test/files/" + zipName, m["osx"]["applink"].asString());
    EXPECT_EQ("17", m["osx"]["64"]["jre"]["version"].asString());
    EXPECT_EQ(fs::file_size(lzma), m["java"]["lzma"]["size"].asUInt64());
    EXPECT_EQ(fs::file_size(zip), m["osx"]["downloadsize"].asUInt64());
    EXPECT_EQ(64u, m["osx"]["downloadsha256"].asString().size());
    EXPECT_EQ(m["osx"]["apphash"].asString().size(), 40u);
    long long expires = 0;
    ASSERT_TRUE(ManifestTrust::parseUtcTime(m["release"]["expires"].asString(), expires));
    long long published = 0;
    ASSERT_TRUE(ManifestTrust::parseUtcTime(m["release"]["published"].asString(), published));
    EXPECT_EQ(30 * 86400, expires - published);
    EXPECT_FALSE(m["release"].isMember("rolloutdays"));
    EXPECT_FALSE(m["release"].isMember("critical"));

    // Every hash the tool wrote agrees with the standard tools.
    auto digestOf = [&](const std::string& command) {
        return testing_support::runCommand(command + " > " + shellQuote(mDir.file("tool.txt"))) == 0
                   ? testing_support::readFile(mDir.file("tool.txt")).substr(0, 64)
                   : std::string("failed");
    };
    EXPECT_EQ(m["java"]["sha1"].asString(), digestOf("sha1sum " + shellQuote(jar())).substr(0, 40));
    EXPECT_EQ(m["java"]["lzma"]["sha1"].asString(), digestOf("sha1sum " + shellQuote(lzma)).substr(0, 40));
    EXPECT_EQ(m["java"]["lzma"]["sha256"].asString(), digestOf("sha256sum " + shellQuote(lzma)));
    EXPECT_EQ(m["osx"]["downloadhash"].asString(), digestOf("sha1sum " + shellQuote(zip)).substr(0, 40));
    EXPECT_EQ(m["osx"]["downloadsha256"].asString(), digestOf("sha256sum " + shellQuote(zip)));
    EXPECT_EQ(m["osx"]["apphash"].asString(),
              digestOf("sha1sum " + shellQuote(bundle() + "/Contents/MacOS/launcher")).substr(0, 40));
    // The archive is what xz --format=lzma makes, byte for byte.
    EXPECT_EQ(0, testing_support::runCommand("xz --format=lzma -c " + shellQuote(jar()) + " | cmp -s - " +
                                             shellQuote(lzma)));

    std::ostringstream report;
    EXPECT_TRUE(ReleaseVerifier::verify(mPublicKey, manifestPath(), report)) << report.str();
    ToolRun verified = tool({"verify", "--key-base64", mPublicKey, manifestPath()});
    EXPECT_EQ(0, verified.status) << verified.out << verified.err;
}

// The zip unpacked by the standard tool is the bundle, modes included: the
// updater's (Contents/...) and a new player's first download (Orvanta.app/...).
// A link inside the runtime to a file inside it, as jlink makes them under
// legal/, is a copy of that file in both.
TEST_F(ReleaseToolTest, TheBundleZipHoldsContentsWithItsModes) {
    const std::string legal = bundle() + "/Contents/runtime/jre-x64/17/legal";
    fs::create_directories(legal + "/java.base");
    fs::create_directories(legal + "/java.logging");
    ASSERT_TRUE(testing_support::writeFile(legal + "/java.base/LICENSE", "the runtime's licence\n"));
    fs::permissions(legal + "/java.base/LICENSE", fs::perms(0444));
    fs::create_symlink("../java.base/LICENSE", legal + "/java.logging/LICENSE");
    ToolRun published = tool(publishArguments());
    ASSERT_EQ(0, published.status) << published.err;
    struct Zip {
        std::string archive;
        std::string top;
    };
    for (const Zip& z : {Zip{zipPath(), ""}, Zip{out() + "/Orvanta.zip", "Orvanta.app/"}}) {
        SCOPED_TRACE(z.archive);
        const std::string unpacked = mDir.file("unpacked");
        fs::remove_all(unpacked);
        fs::create_directories(unpacked);
        ASSERT_EQ(0, testing_support::runCommand("cd " + shellQuote(unpacked) + " && unzip -q " +
                                                 shellQuote(z.archive)));
        EXPECT_EQ((std::set<std::string>{z.top.empty() ? "Contents" : "Orvanta.app"}), entries(unpacked));
        struct Case {
            const char* path;
            fs::perms mode;
        };
        const Case cases[] = {{"Contents/MacOS/launcher", fs::perms(0755)},
                              {"Contents/Info.plist", fs::perms(0640)},
                              {"Contents/runtime/jre-x64/17/bin/java", fs::perms(0750)},
                              {"Contents/runtime/jre-x64/17/legal/java.logging/LICENSE", fs::perms(0444)}};
        for (const Case& c : cases) {
            const std::string path = unpacked + "/" + z.top + c.path;
            EXPECT_FALSE(fs::is_symlink(path)) << c.path;
            EXPECT_EQ(c.mode, fs::status(path).permissions() & fs::perms::mask) << c.path;
            EXPECT_EQ(testing_support::readFile(bundle() + "/" + c.path), testing_support::readFile(path)) << c.path;
        }
        fs::permissions(unpacked, fs::perms::owner_all, fs::perm_options::add);
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(unpacked))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    }
    ToolRun verified = tool({"verify", "--key-base64", mPublicKey, manifestPath()});
    EXPECT_EQ(0, verified.status) << verified.out;
}

// A release that would break players is refused by the tool itself (the
// executable), with one line naming the problem; nothing is written.
TEST_F(ReleaseToolTest, AReleaseThatWouldBreakPlayersIsRefusedAndLeavesNothing) {
    struct Case {
        const char* what;
        std::function<void(ReleaseToolTest&)> arrange;
        std::vector<std::string> arguments;
        std::string error;
    };
    auto base = publishArguments();
    auto with = [&](const std::string& option, const std::string& value) {
        std::vector<std::string> a = base;
        for (size_t i = 0; i + 1 < a.size(); ++i)
            if (a[i] == option) a[i + 1] = value;
        return a;
    };
    using testing_support::BuildSettings;
    auto rebuild = [](const BuildSettings& settings) {
        return [settings](ReleaseToolTest& t) {
            BuildSettings s = settings;
            if (s.keys == "KEY") s.keys = t.mPublicKey;
            fs::remove_all(t.bundle());
            ASSERT_TRUE(testing_support::writePublishableBundle(t.bundle(), s));
        };
    };
    auto noMain = [](ReleaseToolTest&) {};
    const std::string otherKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    const std::string mainClass = "net/orvanta/launcher/Main.class";
    BuildSettings faults{"KEY"};
    faults.faultInjection = true;
    BuildSettings debugBuild{"KEY", "RelWithDebInfo"};
    BuildSettings sanitized{"KEY"};
    sanitized.sanitizers = true;
    BuildSettings documentationHost{"KEY"};
    documentationHost.manifestHost = "manifest.orvanta.example";
    BuildSettings noHostRecorded{"KEY"};
    noHostRecorded.manifestHost = "";
    const Case cases[] = {
        {"an unkeyed bundle", rebuild({""}), base, "has no keys built in: players would take unsigned manifests"},
        {"the wrong key", rebuild({otherKey}), base, "does not trust the signing key"},
        {"a fault-injection build", rebuild(faults), base,
         "is not built for shipping (build type Release, fault injection on, sanitizers off)"},
        {"a test build", rebuild(debugBuild), base, "is not built for shipping (build type RelWithDebInfo"},
        {"a sanitizer build", rebuild(sanitized), base, "sanitizers on)"},
        {"the unconfigured manifest host", rebuild(documentationHost), base,
         "has no manifest host built in (manifest.orvanta.example names no server), so players never update; "
         "build it with ORVANTA_MANIFEST_HOST=HOST ORVANTA_MANIFEST_KEYS=PRIMARY,BACKUP scripts/build.sh"},
        {"a build that records no manifest host", rebuild(noHostRecorded), base,
         "has no manifest host built in (its build record names none)"},
        {"an updater with another manifest host",
         [](ReleaseToolTest& t) {
             testing_support::BuildSettings other{t.mPublicKey};
             other.manifestHost = "other.orvanta.test";
             testing_support::writeRecordedExecutable(
                 t.bundle() + "/Contents/Orvanta Updater.app/Contents/MacOS/nativeUpdater", other);
         },
         base, "fetches the manifest from other.orvanta.test, the launcher from manifest.orvanta.test"},
        {"an updater of another build",
         [](ReleaseToolTest& t) {
             testing_support::writeRecordedExecutable(t.bundle() + "/Contents/Orvanta Updater.app/Contents/MacOS/nativeUpdater",
                                                      {""});
         },
         base, "the updater " + bundle() + "/Contents/Orvanta Updater.app/Contents/MacOS/nativeUpdater has no keys"},
        {"an executable without a record",
         [](ReleaseToolTest& t) { testing_support::writeFile(t.bundle() + "/Contents/MacOS/launcher", "#!/bin/sh\n"); },
         base, "holds no build record"},
        {"no updater",
         [](ReleaseToolTest& t) { fs::remove_all(t.bundle() + "/Contents/Orvanta Updater.app"); }, base,
         "has no updater"},
        {"no Main", noMain, with("--jar", testing_support::testJarPath(TestJar::WithoutMainClass)),
         "holds no " + mainClass + ", so the game cannot start"},
        {"no main", noMain, with("--jar", testing_support::testJarPath(TestJar::WithoutMainMethod)),
         "net.orvanta.launcher.Main declares no public static void main(String[])"},
        {"no zip", noMain, with("--jar", "/etc/hostname"), "it is not a zip archive"},
        {"a jar that is a link",
         [](ReleaseToolTest& t) { fs::create_symlink(t.jar(), t.mDir.file("link.jar")); },
         with("--jar", mDir.file("link.jar")), "link.jar is a symbolic link"},
        {"no jar", noMain, with("--jar", mDir.file("missing.jar")), "missing.jar is missing"},
        {"a jar over 2 GiB (sparse)",
         [](ReleaseToolTest& t) {
             fs::copy_file(t.jar(), t.mDir.file("huge.jar"));
             fs::resize_file(t.mDir.file("huge.jar"), (2ULL << 30) + 1);
         },
         with("--jar", mDir.file("huge.jar")), "huge.jar is larger than 2 GiB"},
        {"a FIFO jar", [](ReleaseToolTest& t) { ASSERT_EQ(0, mkfifo(t.mDir.file("fifo.jar").c_str(), 0600)); },
         with("--jar", mDir.file("fifo.jar")), "fifo.jar is not a regular file"},
        {"no runtime",
         [](ReleaseToolTest& t) { fs::remove_all(t.bundle() + "/Contents/runtime/jre-x64/17"); }, base,
         "a fresh player would have nothing to run"},
        {"another runtime version", noMain, with("--runtime-version", "21"), "has no runtime folder"},
        {"a runtime that cannot start",
         [](ReleaseToolTest& t) { fs::permissions(t.bundle() + "/Contents/runtime/jre-x64/17/bin/java", fs::perms(0644)); },
         base, "bin/java is not executable"},
        {"a runtime without its library",
         [](ReleaseToolTest& t) { fs::remove(t.bundle() + "/Contents/runtime/jre-x64/17/lib/server/libjvm.so"); }, base,
         "libjvm.so is missing"},
        {"a link that leaves the bundle",
         [](ReleaseToolTest& t) { fs::create_symlink("/usr/lib/jvm", t.bundle() + "/Contents/runtime/jdk"); },
         base, "runtime/jdk is a symbolic link that leaves the bundle; the bundle must hold real files"},
        {"a relative link that leaves the bundle",
         [](ReleaseToolTest& t) {
             fs::create_symlink("../../../../../release-key.pem", t.bundle() + "/Contents/runtime/jre-x64/17/key");
         },
         base, "17/key is a symbolic link that leaves the bundle"},
        {"a link to a folder inside the bundle",
         [](ReleaseToolTest& t) { fs::create_symlink("jre-x64", t.bundle() + "/Contents/runtime/current"); }, base,
         "runtime/current is a symbolic link to something other than a file"},
        {"a link that leads nowhere",
         [](ReleaseToolTest& t) { fs::create_symlink("missing", t.bundle() + "/Contents/runtime/gone"); }, base,
         "runtime/gone is a symbolic link that leads nowhere"},
        {"a FIFO in the bundle",
         [](ReleaseToolTest& t) { ASSERT_EQ(0, mkfifo((t.bundle() + "/Contents/pipe").c_str(), 0600)); }, base,
         "pipe is neither a regular file nor a folder"},
        {"a bundle without its launcher",
         [](ReleaseToolTest& t) { fs::remove(t.bundle() + "/Contents/MacOS/launcher"); }, base,
         "Contents/MacOS/launcher is missing"},
        {"a FIFO key", [](ReleaseToolTest& t) { ASSERT_EQ(0, mkfifo(t.mDir.file("fifo.pem").c_str(), 0600)); },
         with("--key", mDir.file("fifo.pem")), "fifo.pem: it is not a regular file"},
        {"a key that is a link to /dev/zero",
         [](ReleaseToolTest& t) { fs::create_symlink("/dev/zero", t.mDir.file("zero.pem")); },
         with("--key", mDir.file("zero.pem")), "zero.pem: it is a symbolic link"},
        {"a key file over 64 KiB",
         [](ReleaseToolTest& t) {
             testing_support::writeFile(t.mDir.file("big.pem"), testing_support::readFile(t.key()) + std::string(65536, '\n'));
         },
         with("--key", mDir.file("big.pem")), "big.pem: it is too large (a key file holds at most 64 KiB)"},
        {"a key file that holds no key",
         [](ReleaseToolTest& t) { testing_support::writeFile(t.mDir.file("bad.pem"), "not a key\n"); },
         with("--key", mDir.file("bad.pem")), "holds no unencrypted private key"},
        {"no key file", noMain, with("--key", mDir.file("missing.pem")), "cannot read the key file"},
        {"a plain http URL", noMain, with("--base-url", "http://downloads.test"), "must be an https:// URL"},
        {"a URL with a space", noMain, with("--base-url", "https://downloads.test/my files"), "percent-encode them"},
        {"an expiry of zero days", noMain, with("--expires-days", "0"), "--expires-days must be at least 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder as SetUp makes it.
        fs::remove_all(mDir.path());
        fs::create_directories(mDir.path());
        SetUp();
        c.arrange(*this);
        const std::set<std::string> before = entries(mDir.path());
        std::vector<std::string> argv = c.arguments;
        argv.insert(argv.begin(), ORVANTA_TEST_RELEASE_TOOL);
        testing_support::ProcessResult run =
            testing_support::runProcess(argv, {"PATH=/usr/bin:/bin"}, mDir.path(), std::chrono::seconds(30));
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(1, run.exitStatus);
        EXPECT_EQ(0, run.err.rfind("orvanta-release: publish refused: ", 0)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.error)) << run.err;
        EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
        EXPECT_EQ("", run.out);
        EXPECT_FALSE(fs::exists(out()));
        EXPECT_EQ(before, entries(mDir.path()));
    }
}

// Rotation: a release signed with the backup key, whose bundle trusts the
// backup and a new key, is published.
TEST_F(ReleaseToolTest, ARotationToTheBackupKeyPublishes) {
    ToolRun made = tool({"keygen", mDir.file("new.pem")});
    ASSERT_EQ(0, made.status);
    fs::remove_all(bundle());
    ASSERT_TRUE(testing_support::writePublishableBundle(bundle(), {mPublicKey + "," + lastLine(made.out)}));
    ToolRun run = tool(publishArguments());
    EXPECT_EQ(0, run.status) << run.err;
    ToolRun verified = tool({"verify", "--key-base64", mPublicKey, manifestPath()});
    EXPECT_EQ(0, verified.status) << verified.out << verified.err;
}

// An unchanged bundle gives the same zip, byte for byte, so that players
// download nothing for it when only the launcher archive changes.
TEST_F(ReleaseToolTest, RepublishingAnUnchangedBundleGivesTheSameHashes) {
    ASSERT_EQ(0, tool(publishArguments("4")).status);
    const std::string first = testing_support::readFile(manifestPath());
    fs::rename(out(), mDir.file("site-4"));
    ASSERT_EQ(0, tool(publishArguments("5")).status);
    Json::Value a, b;
    ASSERT_TRUE(Json::Reader().parse(first, a));
    ASSERT_TRUE(Json::Reader().parse(testing_support::readFile(manifestPath()), b));
    for (const char* field : {"apphash", "downloadhash", "downloadsha256", "downloadsize"})
        EXPECT_EQ(a["osx"][field], b["osx"][field]) << field;
    EXPECT_EQ(a["osx"]["applink"], b["osx"]["applink"]);
}

TEST_F(ReleaseToolTest, AnExistingReleaseIsNeverReplaced) {
    ASSERT_EQ(0, tool(publishArguments("4")).status);
    const std::string manifest = testing_support::readFile(manifestPath());
    ToolRun again = tool(publishArguments("5"));
    EXPECT_EQ(1, again.status);
    EXPECT_NE(std::string::npos, again.err.find("already exists")) << again.err;
    EXPECT_EQ(manifest, testing_support::readFile(manifestPath()));
}

TEST(ReleaseToolArgumentsTest, WrongCommandLinesSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    };
    const Case cases[] = {
        {{}, "no command"},
        {{"sign"}, "unknown command sign"},
        {{"keygen"}, "keygen takes one KEYFILE"},
        {{"publish", "--jar"}, "--jar needs a value"},
        {{"publish", "--jar", "a", "--jar", "b"}, "--jar is given twice"},
        {{"publish", "--colour", "red"}, "unknown option --colour"},
        {{"publish", "--jar", "a"}, "publish needs --bundle"},
        {{"publish", "--jar", "-a"}, "--jar \"-a\" begins with \"-\""},
        {{"keygen", "-k.pem"}, "the path \"-k.pem\" begins with \"-\""},
        {{"pubkey"}, "pubkey takes one KEYFILE"},
        {{"verify", "--key-base64", "notakey", "x"}, "--key-base64 \"notakey\" is not base64 of a 32-byte public key"},
        {{"verify", "--key-base64", "AAAA", "x"}, "is not base64 of a 32-byte public key"},
        {{"publish", "--jar", "a", "--bundle", "b", "--runtime-version", "17", "--base-url", "https://x", "--key", "k", "--version", "v1",
          "--expires-days", "3", "--out", "o"},
         "--version must be a whole number"},
        {{"publish", "--jar", "a", "--bundle", "b", "--runtime-version", "17", "--base-url", "https://x", "--key", "k", "--version", "1",
          "--expires-days", "-3", "--out", "o"},
         "--expires-days must be a whole number"},
        {{"verify", "x"}, "verify needs --key-base64"},
        {{"verify", "--key-base64", "k"}, "verify takes one DIR/ov/launcher.json|https://HOST/ov/launcher.json"},
    };
    for (const Case& c : cases) {
        ToolRun run = tool(c.arguments);
        EXPECT_EQ(2, run.status) << c.error;
        EXPECT_NE(std::string::npos, run.err.find(c.error)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("usage: orvanta-release")) << run.err;
    }
}

// Every command answers --help with its own usage and changes nothing.
// Each repeatable option says so once, as the table makes it say.
TEST(ReleaseToolArgumentsTest, PublishHelpSaysRepeatableOnce) {
    ToolRun run = tool({"publish", "--help"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(std::string::npos, run.out.find("(repeatable)")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("a patch from it (may be repeated)\n")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("after --base-url (may be repeated)\n")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("--previous URL|DIR")) << run.out;
}

TEST(ReleaseToolArgumentsTest, EveryCommandHasHelp) {
    TempDir dir;
    struct Case {
        std::vector<std::string> arguments;
        const char* usage;
    };
    const Case cases[] = {
        {{"--help"}, "usage: orvanta-release keygen KEYFILE"},
        {{"help", "publish"}, "usage: orvanta-release publish --jar FILE --bundle DIR.app"},
        {{"keygen", "--help"}, "usage: orvanta-release keygen KEYFILE"},
        {{"pubkey", "--help"}, "usage: orvanta-release pubkey KEYFILE"},
        {{"inspect", "--help"}, "usage: orvanta-release inspect DIR.app"},
        {{"publish", "--help"}, "--expires-days D"},
        {{"verify", "--help"}, "usage: orvanta-release verify --key-base64 KEY"},
    };
    const std::string here = fs::current_path().string();
    fs::current_path(dir.path());
    for (const Case& c : cases) {
        ToolRun run = tool(c.arguments);
        EXPECT_EQ(0, run.status) << c.usage;
        EXPECT_NE(std::string::npos, run.out.find(c.usage)) << run.out;
        EXPECT_EQ("", run.err);
    }
    EXPECT_TRUE(entries(dir.path()).empty());
    fs::current_path(here);
}

TEST_F(ReleaseToolTest, InspectShowsTheKeysABundleHolds) {
    ToolRun run = tool({"inspect", bundle()});
    EXPECT_EQ(0, run.status) << run.err;
    const std::string host =
        "\n  manifest host: manifest.orvanta.test (players fetch https://manifest.orvanta.test/ov/launcher.json)";
    EXPECT_EQ("launcher " + bundle() + "/Contents/MacOS/launcher\n  keys: " + mPublicKey + host +
                  "\n  build type Release, fault injection off, sanitizers off (built for shipping)\n"
                  "updater " + bundle() + "/Contents/Orvanta Updater.app/Contents/MacOS/nativeUpdater\n  keys: " +
                  mPublicKey + host + "\n  build type Release, fault injection off, sanitizers off (built for shipping)\n"
                  "runtime Contents/runtime/jre-x64/17\n",
              run.out);
    // The unconfigured default names no server, and inspect says so.
    testing_support::BuildSettings unconfigured{mPublicKey};
    unconfigured.manifestHost = "manifest.orvanta.example";
    ASSERT_TRUE(testing_support::writeRecordedExecutable(bundle() + "/Contents/MacOS/launcher", unconfigured));
    ToolRun documentation = tool({"inspect", bundle()});
    EXPECT_EQ(0, documentation.status) << documentation.err;
    EXPECT_NE(std::string::npos,
              documentation.out.find("manifest host: manifest.orvanta.example (no server: players never update)"))
        << documentation.out;
    testing_support::writeFile(bundle() + "/Contents/MacOS/launcher", "no record\n");
    ToolRun none = tool({"inspect", bundle()});
    EXPECT_EQ(1, none.status);
    EXPECT_NE(std::string::npos, none.err.find("holds no build record")) << none.err;
}

// A runtime without the base class-data archive is published, with one
// warning line that the faster start is off; inspect and verify say the same.
TEST_F(ReleaseToolTest, ARuntimeWithoutABaseArchiveIsPublishedWithOneWarning) {
    const std::string warning =
        "warning: the runtime Contents/runtime/jre-x64/17 has no base class-data archive (lib/server/classes.jsa), "
        "so the players' faster start is off; make the runtime with jlink --generate-cds-archive";
    auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    for (bool baseArchive : {true, false}) {
        SCOPED_TRACE(baseArchive ? "with a base archive" : "without one");
        fs::remove_all(out());
        fs::remove_all(bundle());
        ASSERT_TRUE(testing_support::writePublishableBundle(bundle(), {mPublicKey}, "17", baseArchive));
        ToolRun published = tool(publishArguments());
        EXPECT_EQ(0, published.status) << published.err;
        EXPECT_EQ(baseArchive ? 0u : 1u, count(published.err, "orvanta-release: " + warning + "\n")) << published.err;
        ToolRun inspected = tool({"inspect", bundle()});
        EXPECT_EQ(baseArchive ? 0u : 1u, count(inspected.out, "  " + warning + "\n")) << inspected.out;
        ToolRun verified = tool({"verify", "--key-base64", mPublicKey, manifestPath()});
        EXPECT_EQ(0, verified.status) << verified.out;
        EXPECT_EQ(baseArchive ? 0u : 1u, count(verified.out, "\n" + warning + "\n")) << verified.out;
    }
}

TEST_F(ReleaseToolTest, PubkeyPrintsThePublicKeyAgain) {
    ToolRun run = tool({"pubkey", key()});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(mPublicKey + "\n", run.out);
    testing_support::writeFile(mDir.file("bad.pem"), "not a key\n");
    ToolRun bad = tool({"pubkey", mDir.file("bad.pem")});
    EXPECT_EQ(1, bad.status);
    EXPECT_NE(std::string::npos, bad.err.find("holds no unencrypted private key")) << bad.err;
}

TEST(ReleasePublisherTest, WritesUtcTimesAsTheLauncherReadsThem) {
    using std::chrono::seconds;
    using Clock = std::chrono::system_clock;
    struct Case {
        long long seconds;
        const char* text;
    };
    const Case cases[] = {{0, "1970-01-01T00:00:00Z"},
                          {1800403200, "2027-01-20T00:00:00Z"},
                          {1835481599, "2028-02-29T23:59:59Z"},
                          {951782400, "2000-02-29T00:00:00Z"}};
    for (const Case& c : cases)
        EXPECT_EQ(c.text, ReleasePublisher::utcTime(Clock::time_point(seconds(c.seconds)))) << c.seconds;
}

}  // namespace
