#include "tasks/DownloadFileTask.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "testing/HttpsTestServer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TaskEnvironment.h"
#include "util/SHA1.h"
#include "util/SHA256.h"

namespace {

using testing_support::HttpsTestServer;
using testing_support::readFile;
using testing_support::Response;
using testing_support::ScopedEnvironment;
using testing_support::TaskEnvironment;
using testing_support::writeFile;
using Lines = std::vector<std::string>;

const std::string kPath = "/files/launcher.jar.lzma";

std::string sha1Of(const std::string& bytes) { return sha1(bytes); }

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
}

class DownloadFileTaskTest : public ::testing::Test {
protected:
    // A download of kPath into "target" with marker follow-ups.
    TaskPointer download(int tries, const std::string& expectedHash) {
        return env.factory.createDownloadFileTask(server.url(kPath), target, "Downloading launcher", tries,
                                                  expectedHash, success, failure);
    }
    // The entries the download inserted behind itself (it ran outside a queue,
    // so they are the whole queue).
    std::vector<TaskPointer> queued() const {
        std::vector<TaskPointer> tasks;
        for (const auto& entry : env.runner.entries()) tasks.push_back(entry.first);
        return tasks;
    }
    bool exists(const std::string& path) const { return std::filesystem::exists(path); }

    HttpsTestServer server;
    ScopedEnvironment ca{"ORVANTA_CA_BUNDLE", server.caBundlePath().c_str()};
    TaskEnvironment env;
    std::string target = env.dir.file("launchertmp.jar.lzma");
    TaskPointer success = env.factory.createWarnLogTask("success");
    TaskPointer failure = env.factory.createWarnLogTask("failure");
};

TEST_F(DownloadFileTaskTest, VerifiedDownloadQueuesTheSuccessTaskAndKeepsTheFile) {
    const std::string body = "payload of the launcher archive";
    server.setResponse(kPath, 200, body);
    TaskPointer task = download(3, sha1Of(body));
    EXPECT_TRUE(env.run(task));
    EXPECT_EQ(body, readFile(target));
    EXPECT_EQ(std::vector<TaskPointer>{success}, queued());
    EXPECT_EQ(task, env.runner.entries().front().second) << "the download is the parent";
    EXPECT_EQ(1u, server.requestCount(kPath));
    EXPECT_TRUE(env.logLines().empty());
    EXPECT_EQ((Lines{"show()", "setTitle(Downloading launcher)", "setText()", "setIndeterminate(false)"}),
              env.window.calls());
    EXPECT_FALSE(env.window.hasCloseAction()) << "the action outlived the run";
}

TEST_F(DownloadFileTaskTest, NotFoundOnEveryAttempt) {
    writeFile(target, "left from an earlier run");
    server.setResponse(kPath, 404, "not here");
    TaskPointer task = download(3, sha1Of("anything"));
    EXPECT_TRUE(env.run(task));
    EXPECT_EQ(3u, server.requestCount(kPath));
    EXPECT_FALSE(exists(target));
    EXPECT_EQ("Failed to download", task->mFailureMessage);
    EXPECT_EQ(std::vector<TaskPointer>{failure}, queued());
    EXPECT_TRUE(env.logLines().empty()) << "no line for an HTTP error";
    const Lines calls = env.window.calls();
    EXPECT_EQ(3, std::count(calls.begin(), calls.end(), "setTitle(Downloading launcher)"));
}

TEST_F(DownloadFileTaskTest, MismatchThenMatchLogsTheDiagnosticsOnce) {
    const std::string good(3000, 'g');
    server.setResponseSequence(kPath, {Response::text(200, "wrong"), Response::text(200, good)});
    TaskPointer task = download(3, sha1Of(good));
    EXPECT_TRUE(env.run(task));
    EXPECT_EQ(2u, server.requestCount(kPath));
    EXPECT_EQ(good, readFile(target));
    EXPECT_EQ(std::vector<TaskPointer>{success}, queued());
    EXPECT_EQ((Lines{"Failed to download, hash mismatch", "Size of downloaded file: 0 kB",
                     "Data of downloaded file starts width: \"wrong" + std::string(5, '\0') +
                         "\" - Possibly bad proxy :(",
                     "Expected SHA-1 " + sha1Of(good) + ", received " + sha1Of("wrong")}),
              env.logLines());
}

TEST_F(DownloadFileTaskTest, MismatchDiagnostics) {
    struct Case {
        const char* what;
        std::string body;
        Lines expected;
    };
    const Case cases[] = {
        {"a byte above 127 among the first ten: no data line",
         std::string(2100, 'a').replace(3, 1, 1, static_cast<char>(0xC3)),
         {"Failed to download, hash mismatch", "Size of downloaded file: 2 kB", "Expected SHA-1 "}},
        {"a text page", "<html><body>Log in to the network</body></html>",
         {"Failed to download, hash mismatch", "Size of downloaded file: 0 kB",
          "Data of downloaded file starts width: \"<html><bod\" - Possibly bad proxy :(", "Expected SHA-1 "}},
    };
    for (const Case& c : cases) {
        TaskEnvironment local;
        server.setResponse(kPath, 200, c.body);
        TaskPointer task = local.factory.createDownloadFileTask(server.url(kPath), target, "t", 1,
                                                                sha1Of("other"), success, failure);
        EXPECT_TRUE(local.run(task)) << c.what;
        Lines expected = c.expected;
        expected.back() += sha1Of("other") + ", received " + sha1Of(c.body);
        EXPECT_EQ(expected, local.logLines()) << c.what;
        EXPECT_EQ("", task->mFailureMessage) << c.what << ": a mismatch sets no message";
        EXPECT_FALSE(exists(target)) << c.what;
    }
}

// What the manifest says beside the SHA-1 holds too: a file of the right
// SHA-1 but another size or SHA-256 is not taken, and each difference is
// logged with what was expected and what came.
TEST_F(DownloadFileTaskTest, ExpectedSizeAndSha256) {
    const std::string body = "the launcher archive's bytes";
    struct Case {
        const char* what;
        std::optional<unsigned long long> size;
        std::string sha256;
        bool verified;
        Lines extraLines;
    };
    const Case cases[] = {
        {"neither given", std::nullopt, "", true, {}},
        {"both right", body.size(), sha256(body), true, {}},
        {"size one short of the body", body.size() - 1, "", false,
         {"Expected size " + std::to_string(body.size() - 1) + " bytes, received " +
          std::to_string(body.size())}},
        {"SHA-256 of other bytes", std::nullopt, sha256("other"), false,
         {"Expected SHA-256 " + sha256("other") + ", received " + sha256(body)}},
        {"SHA-256 in upper case", body.size(), upper(sha256(body)), false,
         {"Expected SHA-256 " + upper(sha256(body)) + ", received " + sha256(body)}},
    };
    server.setResponse(kPath, 200, body);
    for (const Case& c : cases) {
        TaskEnvironment local;
        TaskPointer task = local.factory.createDownloadFileTask(server.url(kPath), target, "t", 1, sha1Of(body),
                                                                c.size, c.sha256, success, failure);
        EXPECT_TRUE(local.run(task)) << c.what;
        EXPECT_EQ(c.verified, exists(target)) << c.what;
        EXPECT_EQ(c.verified ? success : failure, local.runner.entries().front().first) << c.what;
        Lines lines = local.logLines();
        if (c.verified) {
            EXPECT_TRUE(lines.empty()) << c.what;
        } else {
            ASSERT_GE(lines.size(), 2u) << c.what;
            EXPECT_EQ("Failed to download, hash mismatch", lines.front()) << c.what;
            EXPECT_EQ(c.extraLines, Lines(lines.end() - c.extraLines.size(), lines.end())) << c.what;
        }
    }
}

TEST_F(DownloadFileTaskTest, UpperCaseExpectedHashNeverMatches) {
    const std::string body = "abc";
    std::string upper = sha1Of(body);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    server.setResponse(kPath, 200, body);
    TaskPointer task = download(2, upper);
    EXPECT_TRUE(env.run(task));
    EXPECT_EQ(2u, server.requestCount(kPath));
    EXPECT_EQ(std::vector<TaskPointer>{failure}, queued());
    EXPECT_FALSE(exists(target));
}

TEST_F(DownloadFileTaskTest, ZeroAttemptsMakesNoRequestAndFails) {
    writeFile(target, "stale");
    TaskPointer task = download(0, sha1Of("x"));
    EXPECT_TRUE(env.run(task));
    EXPECT_EQ(0u, server.requestCount(kPath));
    EXPECT_FALSE(exists(target));
    EXPECT_EQ(std::vector<TaskPointer>{failure}, queued());
    EXPECT_EQ(Lines{"show()"}, env.window.calls());
}

TEST_F(DownloadFileTaskTest, ClosingTheWindowDuringAnAttemptAborts) {
    server.setResponse(kPath, Response::stalling());
    TaskPointer task = download(3, sha1Of("x"));
    std::thread user([&] {
        ASSERT_TRUE(server.waitForRequests(kPath, 1, std::chrono::seconds(30)));
        EXPECT_TRUE(env.window.close());
    });
    EXPECT_FALSE(env.run(task));
    user.join();
    EXPECT_EQ(1u, server.requestCount(kPath)) << "no further attempt";
    EXPECT_EQ("Aborted", task->mFailureMessage);
    EXPECT_FALSE(exists(target));
    EXPECT_EQ(std::vector<TaskPointer>{failure}, queued()) << "queued, though the runner stops first";
    EXPECT_FALSE(env.window.hasCloseAction());
    EXPECT_FALSE(env.window.close()) << "a close after the run reaches nothing";
}

TEST_F(DownloadFileTaskTest, ProgressTextAndPercent) {
    struct Case {
        unsigned long long received, expected;
        const char* text;
        int percent;
    };
    const Case cases[] = {
        {1500000, 3000000, "1.50 / 3.00 MB", 50},
        {0, 3000000, "0.00 / 3.00 MB", 0},
        {2999999, 3000000, "3.00 / 3.00 MB", 99},
        {64ull << 20, 64ull << 20, "67.11 / 67.11 MB", 100},
        {10, 0, "0.00 / 0.00 MB", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, DownloadFileTask::progressText(c.received, c.expected)) << c.received;
        EXPECT_EQ(c.percent, DownloadFileTask::progressPercent(c.received, c.expected)) << c.received;
    }
}

// A body sent in three pieces with pauses: the window gets throttled
// progress from the transport's thread, in megabytes of the announced size.
TEST_F(DownloadFileTaskTest, ProgressReachesTheWindowWhileBytesArrive) {
    const std::string body(3000000, 'p');
    server.setResponse(kPath, Response::chunked(body, {1000000, 1000000}, std::chrono::milliseconds(250)));
    EXPECT_TRUE(env.run(download(1, sha1Of(body))));
    std::vector<int> percents;
    for (const std::string& call : env.window.calls()) {
        if (call.rfind("setProgress(", 0) == 0) percents.push_back(std::stoi(call.substr(12)));
        if (call.rfind("setText(", 0) == 0 && call != "setText()") {
            EXPECT_NE(std::string::npos, call.find(" / 3.00 MB)")) << call;
        }
    }
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_LE(percents.back(), 100);
}

// A download that trickles says so in the window while it goes on.
TEST_F(DownloadFileTaskTest, SlowConnectionIsShownWhileBytesTrickle) {
    const std::string body(20, 's');
    server.setResponse(kPath, Response::trickling(body, std::chrono::milliseconds(100)));
    EXPECT_TRUE(env.run(download(1, sha1Of(body))));
    const std::vector<std::string> calls = env.window.calls();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(),
                                     "setText(The connection is slow: under 1 KB/s for 1 s)"));
}

// The close races the end of each attempt and the start of the next: the
// action never reaches a request that has ended (the sanitizer build
// watches), and every run ends either verified or aborted.
TEST_F(DownloadFileTaskTest, CloseRacedFromAnotherThread) {
    const std::string body(200000, 'r');
    server.setResponse(kPath, Response::chunked(body, {50000, 50000, 50000}, std::chrono::milliseconds(1)));
    int aborted = 0;
    for (int i = 0; i < 20; ++i) {
        TaskEnvironment local;
        TaskPointer task = local.factory.createDownloadFileTask(server.url(kPath), target, "t", 2,
                                                                sha1Of(body), TaskPointer(), TaskPointer());
        std::atomic<bool> done{false};
        std::thread user([&] {
            while (!done && !local.window.close()) std::this_thread::yield();
        });
        bool result = local.run(task);
        done = true;
        user.join();
        if (!result) {
            ++aborted;
            EXPECT_EQ("Aborted", task->mFailureMessage);
            EXPECT_FALSE(exists(target));
        } else {
            EXPECT_EQ(body, readFile(target)) << "a close that came too late leaves a verified file";
        }
        EXPECT_FALSE(local.window.hasCloseAction());
    }
    EXPECT_GT(aborted, 0);
}

}  // namespace
