/*
 * Runs real downloads against a local HTTPS server and checks what is left: the target, the
 * partial file and its record, the queued follow-up, the log and the window's calls. Scripted
 * answers per path play the good, cut, wrong, busy or endless server. Three fixtures extend the
 * basic one with resume data, an archive decoded while it arrives, and mirrors with recorded
 * waits. Follow-ups are mostly marker tasks compared by pointer, so a test sees which branch run()
 * took. Tables of downloads share the server and take a fresh TaskEnvironment for each case.
 */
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

#include "tasks/InstallLauncherTask.h"
#include "testing/RecordingWaits.h"
#include "testing/HttpsTestServer.h"
#include "testing/LogLines.h"
#include "testing/ScopedEnvironment.h"
#include "testing/ArchiveBuilders.h"
#include "testing/SmallDisk.h"
#include "testing/TaskEnvironment.h"
#include "util/SHA1.h"
#include "util/SHA256.h"
#include "util/TemporaryNames.h"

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

// The log without the attempts' own lines.
Lines withoutAttempts(const Lines& lines) {
    // rfind with position 0 can match only at the start, so it serves as a starts-with test; lines
    // that merely contain the words stay.
    Lines rest;
    for (const std::string& line : lines)
        if (line.rfind("Download attempt ", 0) != 0) rest.push_back(line);
    return rest;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
}

// Member order matters: the CA path comes from server, the target and both markers from env, so
// those two have to be constructed before what uses them. The markers only give two distinct
// pointers to look for in the queue.
class DownloadFileTaskTest : public ::testing::Test {
protected:
    // A download of kPath into "target" with marker follow-ups.
    TaskPointer download(int tries, const std::string& expectedHash) {
        // Uses the overload without size, SHA-256, mirrors or plan, so the SHA-1 alone decides.
        // The task keeps its default Waits, so a retry in these tests really pauses.
        return env.factory.createDownloadFileTask(server.url(kPath), target, "Downloading launcher", tries,
                                                  expectedHash, success, failure);
    }
    // The entries the download inserted behind itself (it ran outside a queue,
    // so they are the whole queue).
    std::vector<TaskPointer> queued() const {
        // Each entry pairs the task with its parent; only the task is kept here.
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

// The plain good case: the 31 bytes of the body arrive, match and end up at the target, with
// neither a partial file nor a record left.
TEST_F(DownloadFileTaskTest, VerifiedDownloadQueuesTheSuccessTaskAndKeepsTheFile) {
    const std::string body = "payload of the launcher archive";
    server.setResponse(kPath, 200, body);
    TaskPointer task = download(3, sha1Of(body));
    EXPECT_TRUE(env.run(task));
    EXPECT_TRUE(body == readFile(target));
    EXPECT_EQ(std::vector<TaskPointer>{success}, queued());
    EXPECT_EQ(task, env.runner.entries().front().second) << "the download is the parent";
    EXPECT_EQ(1u, server.requestCount(kPath));
    // A single log line also shows that no mismatch diagnostics were written.
    EXPECT_EQ(Lines{"Download attempt 1 of 3: " + server.url(kPath) + ": HTTP status 200, 31 bytes received"},
              env.logLines());
    EXPECT_FALSE(exists(TemporaryNames::partialOf(target)));
    EXPECT_FALSE(exists(TemporaryNames::recordOf(target)));
    // A slow machine may take long enough for a progress report; anything
    // else after the attempt's set-up is a fault.
    const Lines calls = env.window.calls();
    // show() comes once from run(), the other three at the start of each request, so a download of
    // one request begins with exactly these four.
    const Lines setUp{"show()", "setTitle(Downloading launcher)", "setText()", "setIndeterminate(false)"};
    ASSERT_LE(setUp.size(), calls.size());
    EXPECT_EQ(setUp, Lines(calls.begin(), calls.begin() + static_cast<long>(setUp.size())));
    for (auto call = calls.begin() + static_cast<long>(setUp.size()); call != calls.end(); ++call) {
        const bool progress = call->rfind("setProgress(", 0) == 0 ||
                              (call->rfind("setText(", 0) == 0 && call->find(" MB)") != std::string::npos);
        EXPECT_TRUE(progress) << *call;
    }
    EXPECT_FALSE(env.window.hasCloseAction()) << "the action outlived the run";
}

// https redirects are followed, and the log names where they led.
TEST_F(DownloadFileTaskTest, ARedirectedDownloadLogsItsFinalUrl) {
    // The request path answers 301 and the second path holds the file, so a target with the right
    // bytes proves that the redirect was followed. The log line keeps the URL asked for and adds
    // where it ended.
    const std::string body = "payload of the launcher archive";
    server.setResponse(kPath, Response::redirect("/moved/launcher.jar.lzma", 301));
    server.setResponse("/moved/launcher.jar.lzma", 200, body);
    TaskPointer task = download(3, sha1Of(body));
    EXPECT_TRUE(env.run(task));
    EXPECT_TRUE(body == readFile(target));
    EXPECT_EQ(Lines{"Download attempt 1 of 3: " + server.url(kPath) + ": HTTP status 200, 31 bytes received from " +
                    server.url("/moved/launcher.jar.lzma")},
              env.logLines());
}

// A 404 is the attempt's failure and not the download's, so all three are spent and run() still
// returns true. The stale target has to go even though nothing replaces it.
TEST_F(DownloadFileTaskTest, NotFoundOnEveryAttempt) {
    writeFile(target, "left from an earlier run");
    server.setResponse(kPath, 404, "not here");
    TaskPointer task = download(3, sha1Of("anything"));
    EXPECT_TRUE(env.run(task));
    EXPECT_EQ(3u, server.requestCount(kPath));
    EXPECT_FALSE(exists(target));
    EXPECT_EQ("Failed to download", task->mFailureMessage);
    EXPECT_EQ(std::vector<TaskPointer>{failure}, queued());
    Lines attempts;
    for (int i = 1; i <= 3; ++i)
        attempts.push_back("Download attempt " + std::to_string(i) + " of 3: " + server.url(kPath) +
                           ": HTTP status 404");
    EXPECT_EQ(attempts, env.logLines()) << "each attempt's URL and status";
    const Lines calls = env.window.calls();
    // The title is set anew for each request; with no mirrors, three requests are three attempts.
    EXPECT_EQ(3, std::count(calls.begin(), calls.end(), "setTitle(Downloading launcher)"));
}

// One bad answer and one good: the first file is removed and the second taken, so the success task
// is queued although an attempt failed.
TEST_F(DownloadFileTaskTest, MismatchThenMatchLogsTheDiagnosticsOnce) {
    const std::string good(3000, 'g');
    server.setResponseSequence(kPath, {Response::text(200, "wrong"), Response::text(200, good)});
    TaskPointer task = download(3, sha1Of(good));
    EXPECT_TRUE(env.run(task));
    EXPECT_EQ(2u, server.requestCount(kPath));
    EXPECT_EQ(good, readFile(target));
    EXPECT_EQ(std::vector<TaskPointer>{success}, queued());
    // The five bytes of "wrong" show as 0 kB, 5 / 1024 rounded down, and the ten-byte sample is
    // filled up with five NULs.
    EXPECT_EQ((Lines{"Download attempt 1 of 3: " + server.url(kPath) + ": HTTP status 200, 5 bytes received",
                     "Failed to download, hash mismatch", "Size of downloaded file: 0 kB",
                     "Data of downloaded file starts width: \"wrong" + std::string(5, '\0') +
                         "\" - Possibly bad proxy :(",
                     "Expected SHA-1 " + sha1Of(good) + ", received " + sha1Of("wrong"),
                     "Download attempt 2 of 3: " + server.url(kPath) + ": HTTP status 200, 3000 bytes received"}),
              env.logLines());
}

// With one attempt per case the log holds a single set of diagnostics; the attempt's own line is
// filtered out before comparing.
TEST_F(DownloadFileTaskTest, MismatchDiagnostics) {
    struct Case {
        const char* what;
        std::string body;
        Lines expected;
    };
    // 2100 bytes give 2 kB. The byte 0xC3 is put at index 3, inside the ten bytes sampled, which
    // suppresses the data line; the page's sample ends after ten characters, at "<bod".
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
        // The last line of each case is only a prefix in the table, since both hashes depend on
        // the body; they are added here.
        expected.back() += sha1Of("other") + ", received " + sha1Of(c.body);
        EXPECT_EQ(expected, withoutAttempts(local.logLines())) << c.what;
        EXPECT_EQ("", task->mFailureMessage) << c.what << ": a mismatch sets no message";
        EXPECT_FALSE(exists(target)) << c.what;
    }
}

// What the manifest says beside the SHA-1 holds too: a file of the right
// SHA-1 but another size or SHA-256 is not taken, and each difference is
// logged with what was expected and what came.
TEST_F(DownloadFileTaskTest, ExpectedSizeAndSha256) {
    const std::string body = "the launcher archive's bytes";
    // sha1 matters only where sha1Given is false; elsewhere the test passes the body's real SHA-1,
    // so that size and SHA-256 are what is under test.
    struct Case {
        const char* what;
        std::optional<unsigned long long> size;
        std::string sha256;
        bool verified;
        Lines extraLines;
        std::string sha1 = "";
        bool sha1Given = true;
    };
    // The body has 28 bytes. An expected 27 is refused as soon as the length is announced, so the
    // attempt's line is the last one; an expected 29 lets the body finish and fails in verify(),
    // which logs 29 against 28.
    const Case cases[] = {
        {"neither given", std::nullopt, "", true, {}},
        {"SHA-256 alone decides without a SHA-1", body.size(), sha256(body), true, {}, "", false},
        {"without a SHA-1 a wrong SHA-256 still fails", body.size(), sha256("other"), false,
         {"Expected SHA-256 " + sha256("other") + ", received " + sha256(body)}, "", false},
        {"both right", body.size(), sha256(body), true, {}},
        {"size one short of the body: the announced length is refused", body.size() - 1, "", false,
         {"Download attempt 1 of 1: " + server.url(kPath) + ": the answer announces " +
          std::to_string(body.size()) + " bytes, the file has " + std::to_string(body.size() - 1)}},
        {"size one more than the body", body.size() + 1, "", false,
         {"Expected size " + std::to_string(body.size() + 1) + " bytes, received " +
          std::to_string(body.size())}},
        {"SHA-256 of other bytes", std::nullopt, sha256("other"), false,
         {"Expected SHA-256 " + sha256("other") + ", received " + sha256(body)}},
        {"SHA-256 in upper case", body.size(), upper(sha256(body)), false,
         {"Expected SHA-256 " + upper(sha256(body)) + ", received " + sha256(body)}},
    };
    server.setResponse(kPath, 200, body);
    for (const Case& c : cases) {
        TaskEnvironment local;
        TaskPointer task = local.factory.createDownloadFileTask(server.url(kPath), target, "t", 1,
                                                                c.sha1Given ? sha1Of(body) : c.sha1, c.size,
                                                                c.sha256, success, failure);
        EXPECT_TRUE(local.run(task)) << c.what;
        EXPECT_EQ(c.verified, exists(target)) << c.what;
        EXPECT_EQ(c.verified ? success : failure, local.runner.entries().front().first) << c.what;
        Lines lines = local.logLines();
        ASSERT_GE(lines.size(), c.extraLines.size()) << c.what;
        // Compared with the tail of the log, as other lines may come before. For a verified case
        // the list is empty and this checks nothing, so the queue and the target carry the proof.
        EXPECT_EQ(c.extraLines, Lines(lines.end() - c.extraLines.size(), lines.end())) << c.what;
        EXPECT_FALSE(exists(TemporaryNames::partialOf(target))) << c.what;
    }
}

// The comparison is of text, not of hash values: the same SHA-1 in capitals fails both attempts,
// and the downloaded file is removed each time.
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

// The loop over attempts is never entered, so its initial Retry reaches run() as a failure. The
// stale target is still removed, and the window sees nothing but show(), as titles are set per
// request.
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
    // A stalling answer keeps the attempt open until the close, so the abort does not have to race
    // the end of the body.
    server.setResponse(kPath, Response::stalling());
    TaskPointer task = download(3, sha1Of("x"));
    std::thread user([&] {
        // Waiting for the request makes sure that the close action is already installed, since
        // attempts() sets it before the transfer starts.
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
    // run() cleared the action, so close() finds none and reports false; a leftover one would
    // refer to a Transfer that no longer exists.
    EXPECT_FALSE(env.window.close()) << "a close after the run reaches nothing";
}

TEST_F(DownloadFileTaskTest, ProgressTextAndPercent) {
    struct Case {
        unsigned long long received, expected;
        const char* text;
        int percent;
    };
    // 64 MiB are 67108864 bytes, thus 67.11 decimal megabytes. 2999999 rounds up to 3.00 in the
    // text but truncates to 99 in percent, and an announced size of 0 gives 0 instead of a
    // division by zero.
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
    // Pieces of 1000000 bytes with 250 ms between them leave time for reports in mid-transfer; a
    // body sent at once might end before the first.
    server.setResponse(kPath, Response::chunked(body, {1000000, 1000000}, std::chrono::milliseconds(250)));
    EXPECT_TRUE(env.run(download(1, sha1Of(body))));
    std::vector<int> percents;
    for (const std::string& call : env.window.calls()) {
        // The prefix "setProgress(" has 12 characters, so substr(12) starts at the number and stoi
        // stops at the bracket.
        if (call.rfind("setProgress(", 0) == 0) percents.push_back(std::stoi(call.substr(12)));
        if (call.rfind("setText(", 0) == 0 && call != "setText()") {
            EXPECT_NE(std::string::npos, call.find(" / 3.00 MB)")) << call;
        }
    }
    ASSERT_FALSE(percents.empty());
    // Sorted, not strictly rising: repeated reports of one percentage are allowed.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_LE(percents.back(), 100);
}

// A download that trickles says so in the window while it goes on.
TEST_F(DownloadFileTaskTest, SlowConnectionIsShownWhileBytesTrickle) {
    const std::string body(20, 's');
    // Twenty bytes with pauses of 100 ms stay far under the floor long enough for the one-second
    // message, and yet the download succeeds: here slowness is reported, not treated as an error.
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
        // Null follow-ups are allowed: run() then queues nothing.
        TaskPointer task = local.factory.createDownloadFileTask(server.url(kPath), target, "t", 2,
                                                                sha1Of(body), TaskPointer(), TaskPointer());
        std::atomic<bool> done{false};
        // Closes as early as it can: close() returns false while no action is set, so the loop
        // tries until one is there or the run is over.
        std::thread user([&] {
            while (!done && !local.window.close()) std::this_thread::yield();
        });
        bool result = local.run(task);
        // Set before join(), or a thread that never managed to close would spin forever.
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
    // If none of the twenty runs was aborted, the close never met a download and the abort branch
    // above went untested.
    EXPECT_GT(aborted, 0);
}

}  // namespace

namespace {

// --- Bounded downloads ---

TEST_F(DownloadFileTaskTest, ABodyLongerThanTheExpectedSizeEndsAtTheFirstByteTooMany) {
    // Without an announced length the excess cannot be refused up front; it shows once more than
    // 1000 of the 5000 bytes have arrived.
    Response unannounced = Response::text(200, std::string(5000, 'u'));
    unannounced.announcedLength = Response::kNoLength;
    server.setResponse(kPath, unannounced);
    TaskPointer task = env.factory.createDownloadFileTask(server.url(kPath), target, "t", 2, sha1Of("x"), 1000,
                                                          "", success, failure);
    EXPECT_TRUE(env.run(task));
    // The surplus body is discarded, so the second attempt starts from nothing and meets the same
    // answer.
    EXPECT_EQ(2u, server.requestCount(kPath)) << "a wrong body is the attempt's failure, not the download's";
    EXPECT_EQ("Download attempt 1 of 2: " + server.url(kPath) + ": the body is longer than 1000 bytes",
              env.logLines().at(0));
    EXPECT_FALSE(exists(target));
    EXPECT_FALSE(exists(TemporaryNames::partialOf(target)));
    EXPECT_EQ(std::vector<TaskPointer>{failure}, queued());
}

// Whatever was planted at the download's paths is replaced, never written
// through.
TEST_F(DownloadFileTaskTest, PlantedLinksAreReplacedNotFollowed) {
    const std::string body = "the bundle";
    server.setResponse(kPath, 200, body);
    const std::string victim = env.dir.file("victim.txt");
    // The previous turn left a finished file at the target, so both paths are cleared before one
    // of them becomes a link to the victim.
    for (const std::string& planted : {target, TemporaryNames::partialOf(target)}) {
        writeFile(victim, "the player's own file");
        std::filesystem::remove(target);
        std::filesystem::remove(TemporaryNames::partialOf(target));
        std::filesystem::create_symlink(victim, planted);
        TaskEnvironment local;
        TaskPointer task = local.factory.createDownloadFileTask(server.url(kPath), target, "t", 1, sha1Of(body),
                                                                success, failure);
        EXPECT_TRUE(local.run(task)) << planted;
        // If the download had written through the link, the victim would now hold the bundle.
        EXPECT_EQ("the player's own file", readFile(victim)) << planted;
        EXPECT_FALSE(std::filesystem::is_symlink(target)) << planted;
        EXPECT_EQ(body, readFile(target)) << planted;
    }
}

// An endless body without a length on a 64 MiB disk: the download stops
// when the disk's free space falls under the reserve, at once and for good
// (no further attempt), tells the player, and leaves nothing behind.
TEST_F(DownloadFileTaskTest, AnEndlessBodyOnASmallDiskStopsAtTheReserve) {
    testing_support::SmallDisk disk(64ull << 20);
    if (!disk.available()) GTEST_SKIP() << "mounting a small disk needs root";
    server.setResponse(kPath, Response::endlessBody());
    const std::string onDisk = disk.file("tmpLauncher.tmp");
    // The same message task serves as both follow-ups; the cause found in its text at the end is
    // what shows that the failure path was taken.
    TaskPointer shown = env.factory.createFailMessageTask("Unable to update.", false);
    TaskPointer task =
        env.factory.createDownloadFileTask(server.url(kPath), onDisk, "t", 3, sha1Of("x"), shown, shown);
    std::atomic<bool> done{false};
    std::atomic<unsigned long long> peak{0};
    // Samples the disk while the download runs, because the bytes are gone again by the time run()
    // returns.
    std::thread sampler([&] {
        while (!done) peak = std::max<unsigned long long>(peak, disk.used());
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(env.run(task));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    sampler.join();
    std::printf("endless body on a %llu MiB disk: gave up after %.2f s, peak use %.1f %% (%llu MiB), %llu bytes "
                "left\n",
                disk.size() >> 20, seconds, 100.0 * static_cast<double>(peak) / static_cast<double>(disk.size()),
                static_cast<unsigned long long>(peak) >> 20, disk.used());
    EXPECT_EQ(1u, server.requestCount(kPath)) << "a full disk ends the download, not the attempt";
    // 95 percent of 64 MiB are about 60.8 MiB, so the download has to stop with some space left.
    EXPECT_LE(peak, disk.size() * 95 / 100);
    EXPECT_TRUE(std::filesystem::is_empty(disk.path()));
    EXPECT_EQ(std::vector<TaskPointer>{shown}, queued());
    EXPECT_NE(std::string::npos, shown->mFailureMessage.find("disk")) << shown->mFailureMessage;
    EXPECT_NE(std::string::npos, env.logLines().at(0).find("free space fell under its reserve"))
        << env.logLines().at(0);
}

// A length that does not fit the disk with its installation: nothing is
// written, no further attempt, and the player is told why.
TEST_F(DownloadFileTaskTest, AnAnnouncedLengthThatDoesNotFitStartsNothing) {
    testing_support::SmallDisk disk(64ull << 20);
    if (!disk.available()) GTEST_SKIP() << "mounting a small disk needs root";
    // Announces 40 MiB but carries 100000 bytes, so the refusal has to come from the header alone.
    // 40 MiB are 41.9 MB, and the message asks for twice that, 83.9 MB, against 67.1 MB free on
    // the 64 MiB disk.
    Response huge = Response::text(200, std::string(100000, 'h'));
    huge.announcedLength = 40ll << 20;
    server.setResponse(kPath, huge);
    const std::string onDisk = disk.file("launchertmp.jar.lzma");
    TaskPointer shown = env.factory.createFailMessageTask("Unable to update.", false);
    TaskPointer task = env.factory.createDownloadFileTask(server.url(kPath), onDisk, "t", 3, sha1Of("x"),
                                                          TaskPointer(), shown);
    EXPECT_TRUE(env.run(task));
    EXPECT_EQ(1u, server.requestCount(kPath));
    EXPECT_TRUE(std::filesystem::is_empty(disk.path()));
    EXPECT_LT(disk.used(), 1u << 20);
    EXPECT_EQ("Unable to update. There is not enough free disk space: 83.9 MB needed, 67.1 MB free.",
              shown->mFailureMessage);
}

// --- Resumed downloads ---

class ResumedDownloadTest : public DownloadFileTaskTest {
protected:
    // Bytes the server sent in all: the bodies of every answer.
    const std::string body = std::string(300000, 'a') + std::string(300000, 'b');
    // Kept with its quotes, as it stands in the header, since If-Range has to repeat it exactly.
    // The two halves of body differ, so bytes joined at a wrong offset would fail the SHA-1.
    const std::string etag = "\"v1\"";
};

TEST_F(ResumedDownloadTest, ACutAtHalfIsContinuedFromTheBytesReceived) {
    // The first answer breaks off after 300000 of 600000 bytes, the second serves ranges. If-Range
    // asks the server for the rest only if its ETag is still the one given.
    server.setResponseSequence(kPath, {Response::resumable(body, etag, 300000), Response::resumable(body, etag)});
    EXPECT_TRUE(env.run(download(3, sha1Of(body))));
    EXPECT_TRUE(body == readFile(target));
    std::vector<testing_support::RecordedRequest> requests = server.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_FALSE(requests[0].hasHeader("Range"));
    EXPECT_EQ("bytes=300000-", requests[1].header("Range"));
    EXPECT_EQ(etag, requests[1].header("If-Range"));
    Lines lines = env.logLines();
    ASSERT_EQ(2u, lines.size());
    const std::string cut = "Download attempt 1 of 3: " + server.url(kPath) + ": ";
    EXPECT_EQ(0u, lines[0].rfind(cut, 0)) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("partial file")) << lines[0] << ": libcurl's words for the cut";
    // The ending ", after 300000 bytes" is 20 characters long; the text before it belongs to
    // libcurl and is not compared in full.
    EXPECT_EQ(", after 300000 bytes", lines[0].substr(lines[0].size() - 20)) << lines[0];
    // The second 300000 is what this request brought, not the file's size.
    EXPECT_EQ("Download attempt 2 of 3: " + server.url(kPath) + " from byte 300000: HTTP status 206, 300000 bytes "
              "received",
              lines[1]);
    std::printf("cut at 50 %% of %zu bytes: %zu bytes fetched in all\n", body.size(), size_t{300000 + 300000});
    EXPECT_FALSE(exists(TemporaryNames::partialOf(target)));
    EXPECT_FALSE(exists(TemporaryNames::recordOf(target)));
    EXPECT_EQ(std::vector<TaskPointer>{success}, queued());
}

// Servers that cannot continue: each still gives the right file, by
// starting over.
TEST_F(ResumedDownloadTest, AServerThatCannotContinueStillGivesTheRightFile) {
    // A 200 to a range request carries the whole file, so it can be taken from byte 0 without
    // another request.
    Response wholeAgain = Response::text(200, body);
    wholeAgain.headers.emplace_back("ETag", etag);
    // 206 answers that are not the rest of the file from byte 300000.
    const auto partAnswer = [this](const std::string& range) {
        // The bytes are the true rest of the file each time; only the Content-Range is off, so it
        // is the header that must be refused.
        Response answer = Response::text(206, body.substr(300000));
        answer.headers.emplace_back("Content-Range", range);
        return answer;
    };
    const Response wrongOffset = partAnswer("bytes 1000-599999/600000");
    struct Case {
        const char* what;
        std::vector<Response> answers;
        size_t requests;
    };
    // Each run has two attempts, yet some cases take three requests: the refused 206 is followed
    // by a fresh request to the same copy that costs no attempt. The negative number is 300000 -
    // 2^64, which an unsigned parse would wrap to the expected 300000.
    const Case cases[] = {
        {"ranges ignored: the whole file again", {Response::resumable(body, etag, 300000), wholeAgain}, 2},
        {"a 206 from the wrong offset",
         {Response::resumable(body, etag, 300000), wrongOffset, Response::resumable(body, etag)}, 3},
        {"a range that strtoull would read as 300000",
         {Response::resumable(body, etag, 300000), partAnswer("bytes  +300000-"), Response::resumable(body, etag)},
         3},
        {"a range with a wrapped negative first byte",
         {Response::resumable(body, etag, 300000), partAnswer("bytes -18446744073709251616-599999/600000"),
          Response::resumable(body, etag)},
         3},
        {"a range that ends short of the file",
         {Response::resumable(body, etag, 300000), partAnswer("bytes 300000-599998/600000"),
          Response::resumable(body, etag)},
         3},
        {"a range of another file's size",
         {Response::resumable(body, etag, 300000), partAnswer("bytes 300000-699999/700000"),
          Response::resumable(body, etag)},
         3},
        {"the file changed: If-Range no longer matches",
         {Response::resumable(std::string(600000, 'o'), "\"old\"", 300000), Response::resumable(body, etag)}, 2},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A path of its own per case, so that sequence and request count start afresh.
        const std::string path = "/files/case" + std::to_string(++index) + ".lzma";
        server.setResponseSequence(path, c.answers);
        TaskEnvironment local;
        EXPECT_TRUE(local.run(local.factory.createDownloadFileTask(server.url(path), target, "t", 2, sha1Of(body),
                                                                   success, failure)))
            << c.what;
        EXPECT_TRUE(body == readFile(target)) << c.what;
        EXPECT_EQ(c.requests, server.requestCount(path)) << c.what;
        EXPECT_EQ(success, local.runner.entries().front().first) << c.what;
    }
}

// An announced length that does not fit, on a resumed download: refused
// with nothing more written, however large (a sum near 2^64 once wrapped
// and let 2^63 - 1 through where 100,000,000 was refused).
TEST_F(ResumedDownloadTest, AResumedLengthThatDoesNotFitWritesNothing) {
    testing_support::SmallDisk disk(64ull << 20);
    if (!disk.available()) GTEST_SKIP() << "mounting a small disk needs root";
    const std::string onDisk = disk.file("launchertmp.jar.lzma");
    const unsigned long long kept = 1000;
    // The second value is 2^63 - 1, the largest that fits the signed announcedLength.
    const unsigned long long lengths[] = {100000000ull, 9223372036854775807ull};
    int index = 0;
    for (unsigned long long length : lengths) {
        const std::string path = "/files/huge" + std::to_string(++index) + ".lzma";
        // Plants what an earlier run would have left, 1000 bytes and a record naming the same URL,
        // SHA-1 and validator, so that the download resumes and the announced length is that of
        // the rest.
        writeFile(TemporaryNames::partialOf(onDisk), body.substr(0, kept));
        writeFile(TemporaryNames::recordOf(onDisk),
                  "url=" + server.url(path) + "\nsha1=" + sha1Of(body) + "\nvalidator=" + etag + "\n");
        // Consistent headers: the range and the length agree.
        Response huge = Response::text(206, std::string(2 << 20, 'h'));
        huge.announcedLength = static_cast<long long>(length);
        huge.headers.emplace_back("ETag", etag);
        // For 100000000 bytes after the first 1000 this gives bytes 1000-100000999/100001000.
        huge.headers.emplace_back("Content-Range", "bytes " + std::to_string(kept) + "-" +
                                                       std::to_string(kept + length - 1) + "/" +
                                                       std::to_string(kept + length));
        server.setResponse(path, huge);
        TaskEnvironment local;
        TaskPointer shown = local.factory.createFailMessageTask("Unable to update.", false);
        EXPECT_TRUE(local.run(local.factory.createDownloadFileTask(server.url(path), onDisk, "t", 3, sha1Of(body),
                                                                   TaskPointer(), shown)))
            << length;
        EXPECT_EQ(1u, server.requestCount(path)) << length;
        // The answer carries 2 MiB, so writing it out would break this limit of 1 MiB.
        EXPECT_LT(disk.used(), 1u << 20) << length;
        EXPECT_NE(std::string::npos, shown->mFailureMessage.find("There is not enough free disk space"))
            << length << ": " << shown->mFailureMessage;
        // Giving up removes the planted bytes and their record too, although they could have been
        // resumed.
        EXPECT_TRUE(std::filesystem::is_empty(disk.path())) << length;
    }
}

// A partial file with a record from an earlier run is continued when the
// manifest still names the same file, and removed otherwise.
TEST_F(ResumedDownloadTest, APartialFromAnEarlierRun) {
    struct Case {
        const char* what;
        std::string recordUrl, recordSha1;
        bool resumed;
    };
    // Paths follow the case number, so the first two records name the URL that is asked for and
    // the third does not.
    const Case cases[] = {
        {"the same URL and SHA-1", "/files/case1.lzma", sha1Of(body), true},
        {"another SHA-1", "/files/case2.lzma", sha1Of("older"), false},
        {"another URL", "/files/old.lzma", sha1Of(body), false},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string path = "/files/case" + std::to_string(++index) + ".lzma";
        server.setResponse(path, Response::resumable(body, etag));
        writeFile(TemporaryNames::partialOf(target), body.substr(0, 250000));
        writeFile(TemporaryNames::recordOf(target),
                  "url=" + server.url(c.recordUrl) + "\nsha1=" + c.recordSha1 + "\nvalidator=" + etag + "\n");
        TaskEnvironment local;
        EXPECT_TRUE(local.run(local.factory.createDownloadFileTask(server.url(path), target, "t", 1, sha1Of(body),
                                                                   success, failure)))
            << c.what;
        EXPECT_TRUE(body == readFile(target)) << c.what;
        ASSERT_EQ(1u, server.requestCount(path)) << c.what;
        // header() gives an empty string for a missing header, so the second form means that the
        // file was asked for from the start.
        EXPECT_EQ(c.resumed ? "bytes=250000-" : "", server.requests().back().header("Range")) << c.what;
        EXPECT_FALSE(exists(TemporaryNames::recordOf(target))) << c.what;
    }
}

// After a mismatch the bytes are not continued: the next attempt starts
// over.
TEST_F(ResumedDownloadTest, AMismatchIsNeverContinued) {
    // The damage lies at byte 500000, so length and first half are right and only the hash can
    // tell. Had the bytes been kept, the second request would carry a Range.
    std::string damaged = body;
    damaged[500000] = 'x';
    server.setResponseSequence(kPath, {Response::resumable(damaged, etag), Response::resumable(body, etag)});
    EXPECT_TRUE(env.run(download(2, sha1Of(body))));
    EXPECT_TRUE(body == readFile(target));
    ASSERT_EQ(2u, server.requests().size());
    EXPECT_FALSE(server.requests()[1].hasHeader("Range"));
}

}  // namespace

namespace {

// --- The launcher archive decoded while it arrives ---

class StreamedDecodeTest : public DownloadFileTaskTest {
protected:
    // The decoded jar is written below this directory, so it has to exist first.
    StreamedDecodeTest() { env.settings.launcherDir.mkDirs(); }
    TaskPointer installation() {
        return env.factory.createInstallLauncherTask(prefix, TaskPointer(), TaskPointer(), sha1Of(jar), "", false);
    }

    // Initialised in this order: archive is packed from jar, and prefix reads env, a member of the
    // base fixture and thus already built.
    std::string prefix = env.settings.launcherDir.getPath() + "/launcher";
    std::string jar = "PK the new launcher " + std::string(400000, 'j') + std::string(400000, 'k');
    std::string archive = testing_support::lzmaAlone(jar, testing_support::LzmaForm::KnownSize);
    std::string etag = "\"jar-1\"";
};

// Decoded on the way, whole or continued after a cut: the installation
// then checks and moves the decoded jar without decoding again (the stub
// platform used here cannot decode).
TEST_F(StreamedDecodeTest, TheDecodedJarIsReadyWhenTheDownloadIsVerified) {
    // Cutting the archive at half leaves the decoding in the middle of the stream; it must go on
    // from there or start again along with the bytes.
    const size_t half = archive.size() / 2;
    Response ignoringRanges = Response::text(200, archive);
    ignoringRanges.headers.emplace_back("ETag", etag);
    struct Case {
        const char* what;
        std::vector<Response> answers;
    };
    const Case cases[] = {
        {"in one piece", {Response::resumable(archive, etag)}},
        {"cut at half, then continued", {Response::resumable(archive, etag, half), Response::resumable(archive, etag)}},
        {"cut at half, then the whole file again", {Response::resumable(archive, etag, half), ignoringRanges}},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string path = "/files/jar" + std::to_string(++index) + ".lzma";
        server.setResponseSequence(path, c.answers);
        TaskEnvironment local;
        local.settings.launcherDir.mkDirs();
        const std::string at = local.settings.launcherDir.getPath() + "/launcher";
        TaskPointer install =
            local.factory.createInstallLauncherTask(at, TaskPointer(), TaskPointer(), sha1Of(jar), "", false);
        // The plan, given as the download is made: decoded for the install.
        const DecodePlan plan = std::static_pointer_cast<InstallLauncherTask>(install)->decodePlan();
        // The installation is made first because it supplies the plan, and it is then also the
        // success follow-up. The plan held here shares its result with the task's copy, so the
        // test can read it after the run.
        TaskPointer task = local.factory.createDownloadFileTask(server.url(path), at + "tmp.jar.lzma", "t", 3,
                                                                sha1Of(archive), std::nullopt, "", install, failure,
                                                                {}, plan);
        EXPECT_TRUE(local.run(task)) << c.what;
        EXPECT_EQ(c.answers.size(), server.requestCount(path)) << c.what;
        EXPECT_TRUE(jar == readFile(at + "tmp.jar")) << c.what << ": decoded before the installation runs";
        // With the SHA-1 of the bytes as they were written.
        EXPECT_TRUE(plan.result->whole) << c.what;
        // Neither a continued nor a restarted download may leave bytes missing or counted twice in
        // this hash.
        EXPECT_EQ(sha1Of(jar), plan.result->sha1) << c.what;
        // Run by hand, as the download only put it in the queue. It finds the jar decoded and
        // moves it to its place.
        EXPECT_TRUE(local.run(install)) << c.what;
        EXPECT_TRUE(jar == readFile(local.settings.launcherJar.getPath())) << c.what;
        EXPECT_FALSE(exists(at + "tmp.jar")) << c.what;
        EXPECT_FALSE(exists(at + "tmp.jar.lzma")) << c.what;
    }
}

// A download that does not match its hash leaves nothing decoded behind.
TEST_F(StreamedDecodeTest, AMismatchRemovesEverythingDecoded) {
    server.setResponse(kPath, Response::resumable(archive, etag));
    TaskPointer install = installation();
    // The archive itself is sound and can be decoded; it is the expected SHA-1 that names another
    // one. So there can be decoded output to remove after each of the two attempts.
    TaskPointer task = env.factory.createDownloadFileTask(
        server.url(kPath), prefix + "tmp.jar.lzma", "t", 2, sha1Of("another archive"), std::nullopt, "", install,
        failure, {}, std::static_pointer_cast<InstallLauncherTask>(install)->decodePlan());
    EXPECT_TRUE(env.run(task));
    EXPECT_EQ(2u, server.requestCount(kPath));
    EXPECT_EQ(std::vector<TaskPointer>{failure}, queued());
    for (const std::string& left : {prefix + "tmp.jar", prefix + "tmp.jar.lzma",
                                    TemporaryNames::partialOf(prefix + "tmp.jar.lzma"),
                                    TemporaryNames::recordOf(prefix + "tmp.jar.lzma")})
        EXPECT_FALSE(exists(left)) << left;
}

// --- Mirrors and busy servers ---

class MirroredDownloadTest : public DownloadFileTaskTest {
protected:
    TaskPointer mirrored(int tries, std::vector<std::string> mirrors) {
        // Unlike download(), this gives size and SHA-256 as well as SHA-1, so a wrong copy can
        // fail on any of them.
        return withWaits(env.factory.createDownloadFileTask(server.url(kPath), target, "Downloading launcher", tries,
                                                            sha1Of(body), body.size(), sha256(body), success,
                                                            failure, mirrors));
    }
    // The download's waits recorded, passing at once.
    TaskPointer withWaits(TaskPointer task) {
        // The cast holds because the factory builds a DownloadFileTask for every download. The
        // waits have to be set before the run, which uses them between attempts.
        std::static_pointer_cast<DownloadFileTask>(task)->setWaits(waits);
        return task;
    }
    std::vector<std::chrono::milliseconds> waited() const { return waits->waits(); }

    // 0.5 is the jitter handed out, the middle of its range, which turns the waits into exact
    // numbers to compare.
    std::shared_ptr<testing_support::RecordingWaits> waits = std::make_shared<testing_support::RecordingWaits>(0.5);

    const std::string body = std::string(200000, 'm') + std::string(200000, 'n');
    const std::string mirrorPath = "/mirror/launcher.jar.lzma";
};

// Whatever is wrong with the first copy, the same attempt goes on to the
// next one, and the log says why the first was left.
TEST_F(MirroredDownloadTest, AFailedCopyMovesTheAttemptToTheNext) {
    struct Case {
        const char* what;
        Response first;
        const char* why;  // in the first copy's attempt line
    };
    // One byte changed keeps the length, so this copy passes the size check and fails on its hash.
    std::string wrong = body;
    wrong[1000] = 'x';
    // The busy copy asks for 120 s, yet no wait follows: one comes only after every copy has
    // failed. body + "more" announces 400004 bytes against the 400000 expected and is refused by
    // its length.
    const Case cases[] = {
        {"not found", Response::text(404, ""), "HTTP status 404"},
        {"a server error", Response::text(500, ""), "HTTP status 500"},
        {"busy", Response::busy("120"), "HTTP status 503"},
        {"another file", Response::text(200, wrong), "HTTP status 200"},
        {"too long", Response::text(200, body + "more"), "the answer announces"},
        {"a cut", Response::closingAfter(body, 1000), "after 1000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TaskEnvironment local;
        server.setResponse(kPath, c.first);
        server.setResponse(mirrorPath, Response::text(200, body));
        // The server lives through all cases and keeps counting, so the test compares with the
        // count before.
        const size_t before = server.requestCount(mirrorPath);
        std::string at = local.dir.file("launchertmp.jar.lzma");
        waits = std::make_shared<testing_support::RecordingWaits>();
        TaskPointer task = withWaits(local.factory.createDownloadFileTask(server.url(kPath), at, "t", 3, sha1Of(body),
                                                                          body.size(), sha256(body), success, failure,
                                                                          {server.url(mirrorPath)}));
        EXPECT_TRUE(local.run(task));
        EXPECT_TRUE(body == readFile(at));
        EXPECT_EQ(before + 1, server.requestCount(mirrorPath));
        // No wait: the mirror was tried within the first attempt.
        EXPECT_TRUE(waited().empty());
        Lines lines = local.logLines();
        const std::string first = "Download attempt 1 of 3: " + server.url(kPath);
        auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(first, 0) == 0; });
        ASSERT_NE(lines.end(), line) << testing_support::indented(lines);
        EXPECT_NE(std::string::npos, line->find(c.why)) << *line;
        EXPECT_TRUE(std::count(lines.begin(), lines.end(),
                               "Leaving " + server.url(kPath) + " for the next copy, " + server.url(mirrorPath)))
            << testing_support::indented(lines);
        EXPECT_TRUE(testing_support::containsPrefix(lines, "Download attempt 1 of 3: " + server.url(mirrorPath) +
                                                               ": HTTP status 200"))
            << testing_support::indented(lines);
    }
}

// A copy cut halfway is continued from the next copy only where that one's
// validator is the same; otherwise the next copy sends the whole file.
TEST_F(MirroredDownloadTest, ResumeCarriesAcrossCopiesOnlyWhereTheValidatorsMatch) {
    struct Case {
        const char* what;
        std::string mirrorEtag;
        const char* status;
    };
    const Case cases[] = {{"the same ETag", "\"v1\"", "HTTP status 206"}, {"another ETag", "\"v2\"", "HTTP status 200"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TaskEnvironment local;
        // The first copy stops after 150000 of 400000 bytes, which leaves its validator "v1" for
        // the request to the mirror.
        server.setResponse(kPath, Response::resumable(body, "\"v1\"", 150000));
        server.setResponse(mirrorPath, Response::resumable(body, c.mirrorEtag));
        std::string at = local.dir.file("launchertmp.jar.lzma");
        TaskPointer task = local.factory.createDownloadFileTask(server.url(kPath), at, "t", 3, sha1Of(body),
                                                                body.size(), sha256(body), success, failure,
                                                                {server.url(mirrorPath)});
        EXPECT_TRUE(local.run(task));
        EXPECT_TRUE(body == readFile(at));
        // The request is the same in both cases; it is the mirror that compares If-Range with its
        // own ETag and answers 206 or 200. The log says from byte 150000 either way, since that is
        // what was asked for.
        EXPECT_EQ("bytes=150000-", server.requests().back().header("Range"));
        EXPECT_EQ("\"v1\"", server.requests().back().header("If-Range"));
        EXPECT_TRUE(testing_support::containsPrefix(local.logLines(), "Download attempt 1 of 3: " +
                                                                          server.url(mirrorPath) +
                                                                          " from byte 150000: " + c.status))
            << testing_support::indented(local.logLines());
    }
}

// A 206 of another copy (a validator other than the one asked for) is not
// appended: the download starts over from byte 0 on that copy, in the same
// attempt, and no hash fails.
TEST_F(MirroredDownloadTest, A206OfAnotherCopyStartsThatCopyOver) {
    // Same length but other bytes, so a 206 from this copy joined to the first 700 would pass the
    // size check and fail the hash.
    const std::string other = std::string(body.size(), 'o');
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;  // of the 206
    };
    // In the third case the asked value comes back under Last-Modified: the text matches but the
    // kind of validator does not, and that counts as different.
    const Case cases[] = {
        {"another ETag", {{"ETag", "\"b\""}}},
        {"no validator", {}},
        {"the asked ETag as Last-Modified", {{"Last-Modified", "\"a\""}}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TaskEnvironment local;
        // A path of its own: a sequence counts every request of its path.
        const std::string copyPath = "/copy" + std::to_string(++index) + "/launcher.jar.lzma";
        server.setResponse(kPath, Response::resumable(body, "\"a\"", 700));
        Response wrongCopy = Response::text(206, other.substr(700));
        wrongCopy.headers = c.headers;
        // Gives bytes 700-399999/400000, a correct range, so the validator is the one thing that
        // tells this answer apart.
        wrongCopy.headers.emplace_back("Content-Range", "bytes 700-" + std::to_string(body.size() - 1) + "/" +
                                                            std::to_string(body.size()));
        server.setResponseSequence(copyPath, {wrongCopy, Response::resumable(body, "\"b\"")});
        const size_t before = server.requests().size();
        std::string at = local.dir.file("launchertmp.jar.lzma");
        TaskPointer task = local.factory.createDownloadFileTask(server.url(kPath), at, "t", 3, sha1Of(body),
                                                                body.size(), sha256(body), success, failure,
                                                                {server.url(copyPath)});
        EXPECT_TRUE(local.run(task));
        EXPECT_TRUE(body == readFile(at));
        // One request to the first copy, one with a Range to the second and one without: the third
        // replaces the refused 206.
        ASSERT_EQ(before + 3, server.requests().size());
        EXPECT_EQ("bytes=700-", server.requests()[before + 1].header("Range"));
        EXPECT_EQ("\"a\"", server.requests()[before + 1].header("If-Range"));
        EXPECT_EQ("", server.requests()[before + 2].header("Range"));
        const Lines lines = local.logLines();
        EXPECT_FALSE(testing_support::containsPrefix(lines, "Failed to download, hash mismatch"))
            << testing_support::indented(lines);
        EXPECT_TRUE(testing_support::containsPrefix(lines, "Download attempt 1 of 3: " + server.url(copyPath) +
                                                               " from byte 700: the answer's validator"))
            << testing_support::indented(lines);
    }
}

TEST_F(MirroredDownloadTest, ABusyServerIsWaitedForWithinTheUpdatersLimits) {
    // Two busy answers and then the file use up the three attempts allowed.
    server.setResponseSequence(kPath, {Response::busy("1"), Response::busy("1"), Response::text(200, body)});
    EXPECT_TRUE(env.run(mirrored(3, {})));
    // The asked second with a tenth more (half the jitter's fifth), then the
    // back-off of the second retry, 1.5 s: each counted down a second at a
    // time in the window.
    using std::chrono::milliseconds;
    // 1100 ms become slices of 100 and 1000, and 1500 ms slices of 500 and 1000, as the odd part
    // comes first. The second wait is 1.5 s although the server asked for one second, since the
    // longer back-off counts.
    EXPECT_EQ((std::vector<milliseconds>{milliseconds(100), milliseconds(1000), milliseconds(500), milliseconds(1000)}),
              waited());
    EXPECT_TRUE(body == readFile(target));
    EXPECT_EQ(3u, server.requestCount(kPath));
    std::vector<std::string> calls = env.window.calls();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "setText(The server is busy: trying again in 1 s)"));
    EXPECT_EQ(std::vector<TaskPointer>{success}, queued());

    // A wait beyond them ends the download at once, with its usual failure.
    TaskEnvironment local;
    // An hour is more than the budget grants, so the download ends before any sleep and the two
    // attempts left are not made.
    server.setResponse(kPath, Response::busy("3600"));
    waits = std::make_shared<testing_support::RecordingWaits>();
    TaskPointer task = withWaits(local.factory.createDownloadFileTask(server.url(kPath), local.dir.file("t.lzma"), "t",
                                                                      3, sha1Of(body), success, failure));
    EXPECT_TRUE(local.run(task));
    EXPECT_TRUE(waited().empty());
    EXPECT_TRUE(testing_support::contains(local.logLines(),
                                          "The server is busy and asks for a wait beyond the updater's limits"))
        << testing_support::indented(local.logLines());
}

TEST_F(MirroredDownloadTest, FailedAttemptsAreNeverBackToBack) {
    // A 500 is no busy answer, so each back-off is one uncut wait and the window shows no
    // countdown.
    server.setResponse(kPath, Response::text(500, ""));
    EXPECT_TRUE(env.run(mirrored(3, {})));
    // Half to all of 1 s, then of 2 s, between the three attempts: with the
    // jitter at its middle, 0.75 s and 1.5 s.
    using std::chrono::milliseconds;
    // Three attempts have two gaps; nothing is waited after the last.
    EXPECT_EQ((std::vector<milliseconds>{milliseconds(750), milliseconds(1500)}), waited());
    EXPECT_EQ(3u, server.requestCount(kPath));
    EXPECT_EQ(std::vector<TaskPointer>{failure}, queued());
}

TEST_F(MirroredDownloadTest, ClosingTheWindowEndsTheWait) {
    // 30 s with a tenth more are 33 s, so the countdown starts at 33 and shows 32 in its second
    // slice.
    server.setResponse(kPath, Response::busy("30"));
    TaskPointer task = mirrored(3, {});
    // The player closes the window during the third second of the countdown.
    waits->setDuring([this] {
        if (waited().size() == 2) env.window.close();
    });
    EXPECT_FALSE(env.run(task));
    EXPECT_EQ(2u, waited().size());
    std::vector<std::string> calls = env.window.calls();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "setText(The server is busy: trying again in 32 s)"));
    EXPECT_EQ(1u, server.requestCount(kPath));
}

}  // namespace
