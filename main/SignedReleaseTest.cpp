// Signed releases: a release folder made by orvanta-release and served on
// loopback, started through the launcher and the updater that have the
// test keys built in (a primary and a backup key, made at build time). A
// release installs end to end; a manifest that fails any check is not used,
// the installed game starts and nothing is handed over or downloaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "release/SigningKey.h"
#include "testing/HostileEntries.h"
#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/LogLines.h"
#include "testing/ProcessRunner.h"
#include "testing/SignedWorld.h"
#include "testing/TempDir.h"
#include "util/Base64.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HttpsTestServer;
using testing_support::LauncherBundle;
using testing_support::ProcessResult;
using testing_support::Response;
using testing_support::TestJar;
using testing_support::contains;
using testing_support::containsPrefix;
using testing_support::indented;
using testing_support::kManifestPath;
using testing_support::processesBelow;
using testing_support::readLines;
using Lines = std::vector<std::string>;
using testing_support::SignedWorld;
using testing_support::kBackupKey;
using testing_support::kJourneyTime;
using testing_support::kPrimaryKey;
using testing_support::kVersion;
using testing_support::signatureFile;

// The whole release as the tool makes it: the launcher hands over, the
// updater checks the signature again, downloads the archive and the bundle,
// installs both and restarts into the new launcher, which runs the game.
TEST(SignedReleaseTest, AReleasePublishedByTheToolInstallsEndToEnd) {
    SignedWorld w;
    ASSERT_TRUE(w.ready());
    std::string newer = w.newerBundle();
    w.publish(testing_support::testJarPath(TestJar::Recording), newer, kPrimaryKey, 5);
    // Installed: an older launcher archive.
    w.bundle().installJar(TestJar::WithoutMainMethod, w.bundle().appDataFolder());

    ProcessResult first = w.play();
    EXPECT_EQ(0, first.exitStatus) << first.err;
    const std::string verified =
        "Manifest signature verified with built-in key 1: release 5, expires ";
    Lines updater = w.updaterLog();
    EXPECT_TRUE(containsPrefix(updater, verified)) << indented(updater);
    EXPECT_TRUE(contains(updater, "Installing java launcher")) << indented(updater);
    Lines restarted = w.nativeLog();
    EXPECT_TRUE(containsPrefix(restarted, verified)) << indented(restarted);
    EXPECT_EQ("Java done!", restarted.empty() ? "" : restarted.back()) << indented(restarted);
    EXPECT_EQ(testing_support::sha1OfFile(newer + "/Contents/MacOS/launcher"),
              testing_support::sha1OfFile(w.bundle().executablePath()));
    EXPECT_EQ(testing_support::sha1OfFile(testing_support::testJarPath(TestJar::Recording)),
              testing_support::sha1OfFile(w.bundle().appDataFolder() + "/launcher.jar"));
    EXPECT_EQ("5\n", w.accepted());
    EXPECT_EQ(3u, w.server().requestCount(kManifestPath + ".sig"));
}

// Through the launcher's URL helper: the second start's fetch is
// conditional and its 304 reuses the kept manifest with every check; a busy
// server's Retry-After is kept for the next start, which asks nothing.
TEST(SignedReleaseTest, TheLaunchersFetchIsConditionalAndObeysABusyServer) {
    SignedWorld w;
    ASSERT_TRUE(w.ready());
    w.publish(testing_support::testJarPath(TestJar::Recording), w.currentBundle(), kPrimaryKey, 7);
    Response fresh = Response::text(200, testing_support::readFile(w.manifest()));
    fresh.headers = {{"ETag", "\"r7\""}};
    Response unchanged = Response::text(304, "");
    unchanged.headers = {{"ETag", "\"r7\""}};
    w.server().setResponseSequence(kManifestPath, {fresh, unchanged, Response::busy("120")});

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        w.play();
        Lines log = w.nativeLog();
        EXPECT_TRUE(containsPrefix(log, "Manifest signature verified with built-in key 1: release 7")) << indented(log);
        EXPECT_EQ(start == 2, contains(log, "The manifest has not changed since it was kept (HTTP status 304): "
                                            "using the kept copy"))
            << indented(log);
        EXPECT_EQ("Java done!", log.empty() ? "" : log.back()) << indented(log);
    }
    Lines conditions;
    for (const testing_support::RecordedRequest& r : w.server().requests())
        if (r.path == kManifestPath) conditions.push_back(r.header("If-None-Match"));
    EXPECT_EQ((Lines{"", "\"r7\""}), conditions);

    // Busy: the installed game runs at once, and the next start sends nothing.
    w.play();
    Lines busy = w.nativeLog();
    EXPECT_TRUE(containsPrefix(busy, "The server is busy: no request before ")) << indented(busy);
    EXPECT_EQ("Java done!", busy.empty() ? "" : busy.back()) << indented(busy);
    const size_t requests = w.server().requests().size();
    w.play();
    Lines paused = w.nativeLog();
    EXPECT_TRUE(containsPrefix(paused, "The server asked for no request before ")) << indented(paused);
    EXPECT_EQ("Java done!", paused.empty() ? "" : paused.back()) << indented(paused);
    EXPECT_EQ(requests, w.server().requests().size());
}

// File names that a URL cannot hold as written (a space, "#") reach the
// server percent-encoded and install end to end.
TEST(SignedReleaseTest, AReleaseOfOddFileNamesInstallsEndToEnd) {
    SignedWorld w;
    ASSERT_TRUE(w.ready());
    const std::string newer = w.newerBundle("My Game.app");
    const std::string jar = w.bundle().root() + "/game launcher#2.jar";
    fs::copy_file(testing_support::testJarPath(TestJar::Recording), jar);
    w.publish(jar, newer, kPrimaryKey, 6);
    w.bundle().installJar(TestJar::WithoutMainMethod, w.bundle().appDataFolder());

    ProcessResult first = w.play();
    EXPECT_EQ(0, first.exitStatus) << first.err;
    Lines restarted = w.nativeLog();
    EXPECT_EQ("Java done!", restarted.empty() ? "" : restarted.back()) << indented(restarted) << indented(w.updaterLog());
    EXPECT_EQ(testing_support::sha1OfFile(newer + "/Contents/MacOS/launcher"),
              testing_support::sha1OfFile(w.bundle().executablePath()));
    EXPECT_EQ(testing_support::sha1OfFile(jar), testing_support::sha1OfFile(w.bundle().appDataFolder() + "/launcher.jar"));
    // Each download once, by its encoded name with its SHA-256 before the extension.
    auto fetchesOf = [&](const std::string& prefix, const std::string& suffix) {
        size_t count = 0;
        for (const auto& request : w.server().requests())
            count += request.path.size() == prefix.size() + 64 + suffix.size() &&
                     request.path.compare(0, prefix.size(), prefix) == 0 &&
                     request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0;
        return count;
    };
    EXPECT_EQ(1u, fetchesOf("/My%20Game.", ".zip"));
    EXPECT_EQ(1u, fetchesOf("/game%20launcher%232.jar.", ".lzma"));
}

// Each manifest that fails a check is not used: the installed game starts,
// nothing is handed over, nothing downloaded, and the log says which check
// failed. An accepted manifest here would hand over (its launcher archive
// differs from the installed one).
TEST(SignedReleaseTest, AManifestThatFailsACheckIsNotUsed) {
    struct Case {
        const char* what;
        std::function<void(SignedWorld&)> spoil;
        std::string line;
    };
    const std::string refused = "Manifest refused: ";
    const std::string noKey =
        refused + "the signature does not verify with any built-in key over the bytes received";
    const Case cases[] = {
        {"one byte of the manifest changed",
         [](SignedWorld& w) {
             std::string m = testing_support::readFile(w.manifest());
             size_t at = m.find("\"version\" : 7");
             m[at + 12] = '8';
             testing_support::writeFile(w.manifest(), m);
         },
         noKey},
        {"no signature", [](SignedWorld& w) { fs::remove(w.manifest() + ".sig"); },
         refused + "no signature (https://127.0.0.1:PORT/ov/launcher.json.sig: HTTP status 404)"},
        {"a signature of garbage",
         [](SignedWorld& w) { testing_support::writeFile(w.manifest() + ".sig", "garbage\n"); },
         refused + "the signature is not base64 of 64 bytes on one line"},
        {"a key not built in",
         [](SignedWorld& w) {
             std::string other = w.bundle().root() + "/other.pem";
             ASSERT_EQ(0, testing_support::runCommand(std::string("'") + ORVANTA_TEST_RELEASE_TOOL + "' keygen '" +
                                                      other + "' >/dev/null"));
             testing_support::writeFile(w.manifest() + ".sig",
                                        signatureFile(other, testing_support::readFile(w.manifest())));
         },
         noKey},
        {"the signature of another manifest",
         [](SignedWorld& w) {
             std::string another = w.bundle().root() + "/another";
             w.publish(testing_support::testJarPath(TestJar::Recording), w.currentBundle(), kPrimaryKey, 7,
                       another);
             fs::copy_file(another + "/ov/launcher.json.sig", w.manifest() + ".sig",
                           fs::copy_options::overwrite_existing);
         },
         noKey},
        {"an expired manifest",
         [](SignedWorld& w) {
             std::string m = testing_support::readFile(w.manifest());
             size_t at = m.find("\"expires\" : \"") + 13;
             m.replace(at, 20, "2020-01-01T00:00:00Z");
             testing_support::writeFile(w.manifest(), m);
             testing_support::writeFile(w.manifest() + ".sig", signatureFile(kPrimaryKey, m));
         },
         refused + "release 7 expired at 2020-01-01T00:00:00Z"},
        {"a lower version than one accepted before",
         [](SignedWorld& w) {
             testing_support::writeFile(w.bundle().appDataFolder() + "/acceptedrelease.txt", "8\n");
         },
         refused + "release 7 is older than release 8, accepted before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignedWorld w;
        ASSERT_TRUE(w.ready());
        w.publish(w.otherJar(), w.currentBundle(), kPrimaryKey, 7);
        c.spoil(w);
        // A server that holds the signature by its plain name only: the
        // copy by the manifest's hash would save every case but the
        // changed byte, the expiry and the version.
        for (const fs::directory_entry& e : fs::directory_iterator(w.site() + "/ov")) {
            const std::string name = e.path().filename().string();
            if (name.size() == 82 && name.rfind("launcher.json.", 0) == 0) fs::remove(e.path());
        }
        const std::string before = w.accepted();

        ProcessResult first = w.play();
        Lines log = w.nativeLog();
        std::string line = c.line;
        size_t port = line.find("PORT");
        if (port != std::string::npos) line.replace(port, 4, std::to_string(w.server().port()));
        EXPECT_TRUE(contains(log, line)) << indented(log);
        EXPECT_FALSE(contains(log, "We need to update!")) << indented(log);
        EXPECT_FALSE(containsPrefix(log, "Native launcher is current")) << indented(log);
        EXPECT_EQ("Java done!", log.empty() ? "" : log.back()) << indented(log);
        EXPECT_TRUE(fs::exists(w.bundle().javaRecordPath()));
        EXPECT_FALSE(fs::exists(w.bundle().updaterLogPath()));
        // Only the next root, the manifest and its signature were asked
        // for, once each, and, where the signature failed, the signature by
        // the manifest's own name.
        Lines paths;
        for (const testing_support::RecordedRequest& r : w.server().requests()) paths.push_back(r.path);
        std::sort(paths.begin(), paths.end());
        Lines expected{kManifestPath, kManifestPath + ".sig", "/ov/root/2.json"};
        if (paths.size() == 4 && paths[1].size() == kManifestPath.size() + 69 &&
            paths[1].rfind(kManifestPath + ".", 0) == 0)
            expected.insert(expected.begin() + 1, paths[1]);
        EXPECT_EQ(expected, paths);
        EXPECT_EQ(before, w.accepted());
    }
}

// A manifest signed by the backup key is used like one by the primary key.
TEST(SignedReleaseTest, AManifestSignedByTheBackupKeyIsUsed) {
    SignedWorld w;
    ASSERT_TRUE(w.ready());
    w.publish(testing_support::testJarPath(TestJar::Recording), w.currentBundle(), kBackupKey, 3);
    ProcessResult first = w.play();
    EXPECT_EQ(0, first.exitStatus) << first.err;
    Lines log = w.nativeLog();
    EXPECT_TRUE(containsPrefix(log, "Manifest signature verified with built-in key 2: release 3, expires "))
        << indented(log);
    EXPECT_TRUE(contains(log, "Native launcher is current")) << indented(log);
    EXPECT_EQ("Java done!", log.empty() ? "" : log.back()) << indented(log);
    EXPECT_EQ("3\n", w.accepted());
    EXPECT_FALSE(fs::exists(w.bundle().updaterLogPath()));
}

// Whatever sits at acceptedrelease.txt that is no regular file of its own
// (a FIFO would hang the start, a link to /dev/zero fill memory) counts as
// a record without a version: the release is accepted, the record made
// anew, the game starts, and an outside file keeps its bytes.
TEST(SignedReleaseTest, AnAcceptedReleaseRecordThatIsNoRegularFileIsReplaced) {
    for (testing_support::Hostile kind :
         {testing_support::Hostile::Fifo, testing_support::Hostile::LinkToDevZero,
          testing_support::Hostile::LinkToOutside}) {
        SCOPED_TRACE(describe(kind));
        SignedWorld w;
        ASSERT_TRUE(w.ready());
        w.publish(testing_support::testJarPath(TestJar::Recording), w.currentBundle(), kPrimaryKey, 7);
        const std::string record = w.bundle().appDataFolder() + "/acceptedrelease.txt";
        const std::string outside = w.bundle().root() + "/outside.txt";
        ASSERT_TRUE(testing_support::writeFile(outside, "9\n"));
        ASSERT_TRUE(testing_support::makeHostileEntry(kind, record, outside));
        ProcessResult first = w.play();
        EXPECT_FALSE(first.timedOut);
        const Lines log = w.nativeLog();
        const std::string replaced = record + (kind == testing_support::Hostile::Fifo ? " is not a regular file"
                                                                                      : " is a symbolic link") +
                                     "; replaced)";
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.rfind("Manifest signature verified", 0) == 0 && line.find(replaced) != std::string::npos;
        })) << indented(log);
        EXPECT_EQ("Java done!", log.empty() ? "" : log.back()) << indented(log);
        EXPECT_EQ("7\n", w.accepted());
        EXPECT_EQ("9\n", testing_support::readFile(outside));
    }
}

}  // namespace
