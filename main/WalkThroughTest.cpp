// The publishing walk-through (docs/publishing.md), followed literally on a
// fresh copy of the checkout: every "sh" block is run as written, in order,
// with a loopback server in place of the example host. After each publish
// the release is uploaded to the server; after the first verify a new
// player downloads Orvanta.zip, unpacks it and starts it; after the second
// the same player starts again and is updated by a patch.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "config/BuildRecord.h"
#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/LogLines.h"
#include "testing/ProcessRunner.h"
#include "testing/PublisherJarsFixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessResult;
using Lines = std::vector<std::string>;

const char kExampleHost[] = "updates.example.net";
const std::chrono::minutes kBlockTime(25);
const std::chrono::seconds kJourneyTime(120);

// The "sh" blocks of a Markdown text, in order, without their indentation.
Lines shellBlocks(const std::string& markdown) {
    Lines blocks;
    std::istringstream in(markdown);
    std::string line, block, indent;
    bool inside = false;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(' ');
        const std::string text = start == std::string::npos ? "" : line.substr(start);
        if (!inside && text == "```sh") {
            inside = true;
            indent = line.substr(0, start);
            block.clear();
        } else if (inside && text == "```") {
            inside = false;
            blocks.push_back(block);
        } else if (inside) {
            block += (line.compare(0, indent.size(), indent) == 0 ? line.substr(indent.size()) : line) + "\n";
        }
    }
    return blocks;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The value of an option in a block ("--out release-7").
std::string optionOf(const std::string& block, const std::string& option) {
    const size_t at = block.find(option + " ");
    if (at == std::string::npos) return "";
    const size_t start = at + option.size() + 1;
    return block.substr(start, block.find_first_of(" \\\n", start) - start);
}

class WalkThroughTest : public testing_support::PublisherJarsFixture {
public:
    void SetUp() override {
        if (BuildRecord::builtIn().sanitizers)
            GTEST_SKIP() << "the walk-through builds the shipped configuration itself; the normal build runs it";
        PublisherJarsFixture::SetUp();
        ASSERT_NE(0, mServer.port());
        for (const char* folder : {"home", "tmp", "served", "player/Applications", "player/home", "player/data"})
            fs::create_directories(mDir.file(folder));
        mServer.setDocumentRoot(mDir.file("served"));
        // A fresh copy of the checkout's files, as a clone has them, in a
        // repository of its own.
        const std::string source = ORVANTA_TEST_SOURCE_DIR;
        ASSERT_EQ(0, testing_support::runCommand("mkdir -p '" + checkout() + "' && cd '" + source +
                                                 "' && git ls-files -z | xargs -0 cp -a --parents -t '" +
                                                 checkout() + "'"));
        ASSERT_EQ(0, testing_support::runCommand("cd '" + checkout() + "' && git init -q && git add -A && "
                                                 "git -c user.name=walk -c user.email=walk@localhost commit -qm clone"));
    }
    void TearDown() override {
        for (pid_t pid : testing_support::processesBelow(mDir.file("player"))) kill(pid, SIGKILL);
    }

    std::string checkout() const { return mDir.file("orvanta"); }
    std::string player(const std::string& path) const { return mDir.file("player/" + path); }

    // Runs one block as the publisher would, in the checkout's root.
    ProcessResult run(const std::string& block) {
        const std::string script = replaced(block, kExampleHost, mServer.hostAndPort());
        return testing_support::runProcess(
            {"/bin/bash", "-euo", "pipefail", "-c", script},
            {"PATH=/usr/bin:/bin", "HOME=" + mDir.file("home"), "TMPDIR=" + mDir.file("tmp"), "LC_ALL=C.UTF-8",
             "JOBS=4", "ORVANTA_CA_BUNDLE=" + mServer.caBundlePath()},
            checkout(), kBlockTime);
    }

    // The release folder made by publish, put where its URLs point: the
    // files under /<version>/ and at the fixed /Orvanta.zip, ov/ last.
    void upload(const std::string& release, const std::string& version) {
        const fs::path from = fs::path(checkout()) / release;
        fs::create_directories(mDir.file("served/" + version));
        for (const fs::directory_entry& e : fs::directory_iterator(from))
            if (e.is_regular_file())
                fs::copy_file(e.path(), mDir.file("served/" + version + "/" + e.path().filename().string()));
        fs::copy_file(from / "Orvanta.zip", mDir.file("served/Orvanta.zip"), fs::copy_options::overwrite_existing);
        fs::create_directories(mDir.file("served/ov"));
        for (const fs::directory_entry& e : fs::directory_iterator(from / "ov"))
            if (e.path().filename() != "launcher.json")
                fs::copy_file(e.path(), mDir.file("served/ov/" + e.path().filename().string()),
                              fs::copy_options::overwrite_existing);
        fs::copy_file(from / "ov/launcher.json", mDir.file("served/ov/launcher.json"),
                      fs::copy_options::overwrite_existing);
    }

    // One start of the player's game, and whatever it hands over to.
    ProcessResult play() {
        testing_support::DescendantReaper reaper;
        const std::string launcher = player("Applications/Orvanta.app/Contents/MacOS/launcher");
        ProcessResult result = testing_support::runProcess(
            {launcher, "--username", "Player"},
            {"PATH=/usr/bin:/bin", "HOME=" + player("home"), "XDG_DATA_HOME=" + player("data"), "LC_ALL=C.UTF-8",
             "ORVANTA_TEST_RECORD=" + player("java-record.txt"), "ORVANTA_MANIFEST_HOST=" + mServer.hostAndPort(),
             "ORVANTA_CA_BUNDLE=" + mServer.caBundlePath(),
             "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:detect_leaks=0"},
            player(""), kJourneyTime);
        EXPECT_TRUE(reaper.waitForAll(kJourneyTime)) << testing_support::describe(reaper.takeEnded());
        return result;
    }

    Lines nativeLog() const { return testing_support::readLines(player("data/orvanta/nativelog.txt")); }
    Lines updaterLog() const { return testing_support::readLines(player("data/orvanta/updaterlog.txt")); }
    std::string installedJar() const {
        return testing_support::sha1OfFile(player("data/orvanta/launcher.jar"));
    }

    // The bytes of the files the server answered since request number from.
    unsigned long long bytesServedSince(size_t from) const {
        unsigned long long bytes = 0;
        const std::vector<testing_support::RecordedRequest> requests = mServer.requests();
        for (size_t i = from; i < requests.size(); ++i) {
            std::error_code code;
            const unsigned long long size = fs::file_size(mDir.file("served" + requests[i].path), code);
            bytes += code ? 0 : size;
        }
        return bytes;
    }

    testing_support::HttpsTestServer mServer;
};

TEST_F(WalkThroughTest, FromTheKeysToASecondReleaseInstalledByPatch) {
    const Lines blocks = shellBlocks(testing_support::readFile(checkout() + "/docs/publishing.md"));
    ASSERT_GE(blocks.size(), 7u) << "the walk-through's sh blocks";
    int verified = 0;
    for (const std::string& block : blocks) {
        SCOPED_TRACE(block);
        // The publisher's Java launcher: the first release's jar, then the next.
        if (block.find("orvanta-release publish") != std::string::npos)
            fs::copy_file(jar(verified == 0 ? 2 : 3), mDir.file("launcher.jar"), fs::copy_options::overwrite_existing);
        ProcessResult ran = run(block);
        ASSERT_FALSE(ran.timedOut);
        ASSERT_EQ(0, ran.exitStatus) << ran.out.substr(ran.out.size() > 4000 ? ran.out.size() - 4000 : 0) << "\n"
                                     << ran.err.substr(ran.err.size() > 4000 ? ran.err.size() - 4000 : 0);
        if (block.find("orvanta-release publish") != std::string::npos) {
            EXPECT_NE(std::string::npos, ran.err.find("players fetch the manifest from https://" +
                                                      mServer.hostAndPort() + "/ov/launcher.json"))
                << ran.err;
            upload(optionOf(block, "--out"), optionOf(block, "--version"));
        }
        if (block.find("orvanta-release verify") == std::string::npos) continue;
        EXPECT_NE(std::string::npos, ran.out.find(" checks, 0 failed")) << ran.out;
        ++verified;
        if (verified == 1) {
            // A new player downloads Orvanta.zip, unpacks it and starts the game.
            ASSERT_EQ(0, testing_support::runCommand("curl -sf --cacert '" + mServer.caBundlePath() + "' -o '" +
                                                     player("Orvanta.zip") + "' " + mServer.url("/Orvanta.zip")));
            ASSERT_EQ(0, testing_support::runCommand("cd '" + player("Applications") + "' && unzip -q '" +
                                                     player("Orvanta.zip") + "'"));
            // The runtime as jlink made it: its links as copies, its base archive.
            const std::string runtime = player("Applications/Orvanta.app/Contents/runtime/jre-x64/17");
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(runtime + "/legal/java.logging/LICENSE")));
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(runtime + "/lib/server/classes.jsa")));
            const size_t before = mServer.requests().size();
            play();
            Lines log = nativeLog();
            EXPECT_EQ("Java done!", log.empty() ? "" : log.back()) << testing_support::indented(log)
                                                                 << testing_support::indented(updaterLog());
            // The base archive jlink made lets the launcher make the game's.
            EXPECT_FALSE(testing_support::containsPrefix(log, "No class-data archive: the runtime has no base archive"))
                << testing_support::indented(log);
            EXPECT_TRUE(testing_support::containsPrefix(log, "Class-data archive made: ")) << testing_support::indented(log);
            EXPECT_EQ(testing_support::sha1OfFile(jar(2)), installedJar());
            std::cout << "a new player fetched " << bytesServedSince(before) << " bytes (Orvanta.zip: "
                      << fs::file_size(player("Orvanta.zip")) << " bytes before)" << std::endl;
        } else {
            // The next start updates the game by the patch.
            const size_t before = mServer.requests().size();
            play();
            Lines log = nativeLog();
            EXPECT_EQ("Java done!", log.empty() ? "" : log.back()) << testing_support::indented(log);
            EXPECT_EQ(testing_support::sha1OfFile(jar(3)), installedJar());
            Lines updates = updaterLog();
            EXPECT_TRUE(testing_support::containsPrefix(updates, "Launcher patch from " +
                                                                     testing_support::sha1OfFile(jar(2))))
                << testing_support::indented(updates);
            std::ostringstream served;
            for (size_t i = before; i < mServer.requests().size(); ++i) served << mServer.requests()[i].path << " ";
            Json::Value manifest;
            ASSERT_TRUE(Json::Reader().parse(testing_support::readFile(checkout() + "/release-8/ov/launcher.json"),
                                             manifest));
            const unsigned long long fetched = bytesServedSince(before);
            EXPECT_LT(fetched, manifest["java"]["lzma"]["size"].asUInt64());
            std::cout << "a second release's player fetched " << fetched << " bytes (the whole launcher archive: "
                      << manifest["java"]["lzma"]["size"].asUInt64() << "): " << served.str() << std::endl;
        }
    }
    EXPECT_EQ(2, verified);
    // Nothing the walk-through made inside the checkout is offered for a commit.
    ASSERT_EQ(0, testing_support::runCommand("cd '" + checkout() + "' && git status --porcelain > '" +
                                             mDir.file("status.txt") + "'"));
    EXPECT_EQ("", testing_support::readFile(mDir.file("status.txt")));
}

}  // namespace
