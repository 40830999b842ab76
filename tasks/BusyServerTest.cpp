// The updater's whole check against a server that is busy for a while,
// and against a download server that lost its copy: the manifest fetch, the
// decisions and the downloads they queue, run as the updater runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tasks/DownloadFileTask.h"
#include "testing/HttpsTestServer.h"
#include "testing/LogLines.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TaskEnvironment.h"
#include "util/SHA1.h"
#include "util/SHA256.h"

namespace {

using testing_support::HttpsTestServer;
using testing_support::Response;
using testing_support::ScopedEnvironment;
using testing_support::TaskEnvironment;
using Lines = std::vector<std::string>;

const std::string kManifestPath = "/ov/launcher.json";
const std::string kJarPath = "/files/launcher.jar.lzma";
const std::string kInstalledJar = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

class BusyServerTest : public ::testing::Test {
protected:
    // A manifest whose launcher archive is outdated, with its mirrors.
    std::string manifest(const std::string& mirrors = "") const {
        return "{\"java\": {\"sha1\": \"" + sha1(jar) + "\", \"lzma\": {\"url\": \"" + server.url(kJarPath) +
               "\", \"sha1\": \"" + sha1(archive) + "\", \"sha256\": \"" + sha256(archive) +
               "\", \"size\": " + std::to_string(archive.size()) + (mirrors.empty() ? "" : ", \"mirrors\": " + mirrors) +
               "}}}";
    }

    // The updater's check, then every download it queued; true when each
    // download ended with its file.
    bool runUpdate(TaskEnvironment& env) {
        env.settings.javaVersion = "17";
        env.settings.javaLauncherHash = kInstalledJar;
        TaskPointer check = env.factory.createCheckConfigurationTask();
        env.runner.addTask(check, TaskPointer());
        if (!env.run(check)) return false;
        // The queue as the check left it: a download adds its follow-ups.
        std::vector<TaskPointer> queued;
        for (const auto& entry : env.runner.entries()) queued.push_back(entry.first);
        bool downloaded = false;
        for (const TaskPointer& task : queued) {
            auto* download = dynamic_cast<DownloadFileTask*>(task.get());
            if (download == nullptr) continue;
            downloaded = env.run(task) && testing_support::readFile(download->targetPath()) == archive;
        }
        return downloaded;
    }

    HttpsTestServer server;
    ScopedEnvironment ca{"ORVANTA_CA_BUNDLE", server.caBundlePath().c_str()};
    ScopedEnvironment host{"ORVANTA_MANIFEST_HOST", server.hostAndPort().c_str()};
    const std::string jar = "the new launcher archive";
    const std::string archive = std::string(100000, 'L');
};

// 503 with Retry-After: 2 for every request during five seconds: the
// update still comes through in the same run, with few requests.
TEST_F(BusyServerTest, AServerBusyForFiveSecondsStillGivesTheUpdateInThatRun) {
    server.setResponse(kManifestPath, Response::busy("2"));
    server.setResponse(kJarPath, Response::busy("2"));
    std::mutex mutex;
    std::condition_variable over;
    bool done = false;
    // The server's busy spell: five seconds by the clock.
    std::thread spell([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (over.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) return;
        server.setResponse(kManifestPath, Response::text(200, manifest()));
        server.setResponse(kJarPath, Response::text(200, archive));
    });
    TaskEnvironment env;
    bool updated = runUpdate(env);
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    over.notify_all();
    spell.join();
    EXPECT_TRUE(updated) << testing_support::indented(env.logLines());
    const size_t requests = server.requests().size();
    EXPECT_LT(requests, 10u) << testing_support::indented(env.logLines());
    EXPECT_TRUE(testing_support::containsPrefix(env.logLines(), "The server was busy: trying again"))
        << testing_support::indented(env.logLines());
    std::vector<std::string> calls = env.window.calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& c) {
        return c.rfind("setText(The server is busy: trying again in ", 0) == 0;
    }));
    std::printf("503 with Retry-After: 2 for 5 s: updated in the same run with %zu requests (%zu of the manifest)\n",
                requests, server.requestCount(kManifestPath));
}

// The manifest's mirrors reach the download: a copy missing from the
// first server is taken from the next within the same attempt.
TEST_F(BusyServerTest, TheManifestsMirrorsAreTriedWhenACopyIsMissing) {
    const std::string mirror = "/mirror/launcher.jar.lzma";
    server.setResponse(kManifestPath, Response::text(200, manifest("[\"" + server.url(mirror) + "\"]")));
    server.setResponse(kJarPath, Response::text(404, ""));
    server.setResponse(mirror, Response::text(200, archive));
    TaskEnvironment env;
    EXPECT_TRUE(runUpdate(env)) << testing_support::indented(env.logLines());
    EXPECT_EQ(1u, server.requestCount(kJarPath));
    EXPECT_EQ(1u, server.requestCount(mirror));
    EXPECT_TRUE(testing_support::contains(env.logLines(),
                                          "Leaving " + server.url(kJarPath) + " for the next copy, " + server.url(mirror)))
        << testing_support::indented(env.logLines());
}

}  // namespace
