// The in-process start begun while the manifest is fetched: the installed
// launcher as a real process, against a loopback server that holds its
// answer back until the launcher's virtual machine exists.
#include "main/JavaPreparation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/LogLines.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HttpsTestServer;
using testing_support::LauncherBundle;
using testing_support::Response;
using testing_support::TestJar;
using testing_support::containsPrefix;
using testing_support::kManifestPath;
using Lines = std::vector<std::string>;

const std::string kRuntimeVersion = "17-test";

std::string readText(const std::string& path) {
    std::string text = testing_support::readFile(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

// Whether a process running executable has a thread of that name.
bool hasThreadNamed(const std::string& executable, const std::string& name) {
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
        std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code linkError;
        if (fs::read_symlink(process.path() / "exe", linkError).string() != executable) continue;
        std::error_code taskError;
        for (const fs::directory_entry& task : fs::directory_iterator(process.path() / "task", taskError)) {
            if (readText((task.path() / "comm").string()) == name) return true;
        }
    }
    return false;
}

TEST(JavaPreparationTest, VirtualMachineIsCreatedWhileTheManifestIsFetched) {
    struct Case {
        const char* what;
        bool current;
        bool library;
        std::string lastLine;
    };
    const Case cases[] = {
        {"everything current: Java runs", true, true, "Java done!"},
        {"update needed: the machine is dropped", false, true, "We need to update!"},
        // The failed load is held back like every other line of the start.
        {"update needed, no runtime library", false, false, "We need to update!"},
    };
    for (const Case& c : cases) {
        std::atomic<bool> machineSeen{false};
        LauncherBundle bundle(true);
        ASSERT_TRUE(bundle.installed());
        if (c.library) {
            bundle.linkRuntime(kRuntimeVersion);
        } else {
            bundle.emptyRuntime(kRuntimeVersion);
        }
        bundle.installJar(TestJar::Recording, bundle.appDataFolder());
        bundle.installUpdaterStandIn();
        const std::string executable = fs::canonical(bundle.executablePath()).string();
        std::string jar = testing_support::sha1OfFile(testing_support::testJarPath(TestJar::Recording));
        std::string app = c.current ? testing_support::sha1OfFile(bundle.executablePath())
                                    : "de9f2c7fd25e1b3afad3e85a0bd17d9b100db4b3";
        HttpsTestServer server;
        Response manifest = Response::text(
            200, "{\"java\": {\"sha1\": \"" + jar + "\"}, \"osx\": {\"apphash\": \"" + app + "\"}}");
        // The answer waits until the launcher's virtual machine has its VM
        // thread, at most a while shorter than the fetch's time-out.
        manifest.beforeChunk = [&](size_t) {
            if (!c.library) return;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline) {
                if (hasThreadNamed(executable, "VM Thread")) {
                    machineSeen = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        };
        server.setResponse(kManifestPath, manifest);

        Lines env = bundle.environment({"ORVANTA_MANIFEST_HOST=" + server.hostAndPort(),
                                        "SSL_CERT_DIR=" + server.hashedCaFolder()});
        testing_support::ProcessResult result = testing_support::runProcess(
            {bundle.executablePath(), "--go"}, env, bundle.root(), std::chrono::seconds(120));
        EXPECT_EQ(0, result.exitStatus) << c.what << ": " << result.err;
        EXPECT_EQ(c.library, machineSeen.load()) << c.what;
        Lines lines = testing_support::readLines(bundle.logPath());
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(c.lastLine, lines.back()) << c.what;
        EXPECT_EQ(c.current, containsPrefix(lines, "Option string: ")) << c.what;
        EXPECT_FALSE(containsPrefix(lines, "Failed to open library: ")) << c.what;
        EXPECT_EQ(c.current, fs::exists(bundle.javaRecordPath())) << c.what;
        if (!c.current) {
            EXPECT_TRUE(testing_support::waitForFile(bundle.updaterRecordPath(), std::chrono::seconds(30)))
                << c.what;
        }
    }
}

}  // namespace

namespace {

// A runtime whose virtual machine ends the process while it is made: made
// ahead, it ends the first start before the manifest is read; the marker it
// leaves makes the next start decide first, so the hand-over that could
// repair the runtime still happens. A machine made later removes the marker.
TEST(JavaPreparationTest, MachineThatEndsTheProcessDoesNotBlockTheNextHandOver) {
    LauncherBundle bundle(true);
    ASSERT_TRUE(bundle.installed());
    const std::string runtime = bundle.contentsPath() + "/runtime/jre-x64/" + kRuntimeVersion;
    bundle.emptyRuntime(kRuntimeVersion);
    fs::create_directories(runtime + "/lib/server");
    fs::copy_file(ORVANTA_TEST_EXITING_JVM, runtime + "/lib/server/libjvm.so");
    bundle.installJar(TestJar::Recording, bundle.appDataFolder());
    bundle.installUpdaterStandIn();
    const std::string marker = bundle.appDataFolder() + "/javastart.pending";
    std::string jar = testing_support::sha1OfFile(testing_support::testJarPath(TestJar::Recording));
    auto manifest = [&](const std::string& app) {
        return "{\"java\": {\"sha1\": \"" + jar + "\"}, \"osx\": {\"apphash\": \"" + app + "\"}}";
    };
    HttpsTestServer server;
    Lines env = bundle.environment({"ORVANTA_MANIFEST_HOST=" + server.hostAndPort(),
                                    "SSL_CERT_DIR=" + server.hashedCaFolder()});
    auto start = [&] {
        return testing_support::runProcess({bundle.executablePath()}, env, bundle.root(),
                                           std::chrono::seconds(120));
    };

    // The answer never comes: the machine ends the process first.
    server.setResponse(kManifestPath, Response::stalling());
    testing_support::ProcessResult first = start();
    EXPECT_EQ(1, first.exitStatus) << first.err << " signal " << first.signal;
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(bundle.updaterRecordPath()));

    server.setResponse(kManifestPath, 200, manifest("de9f2c7fd25e1b3afad3e85a0bd17d9b100db4b3"));
    testing_support::ProcessResult second = start();
    EXPECT_EQ(0, second.exitStatus) << second.err;
    EXPECT_TRUE(testing_support::waitForFile(bundle.updaterRecordPath(), std::chrono::seconds(30)));
    EXPECT_EQ("We need to update!", testing_support::readLines(bundle.logPath()).back());
    EXPECT_TRUE(fs::exists(marker)) << "no machine was made";

    // The repaired runtime: the machine is made once the start is decided.
    fs::remove_all(runtime);
    bundle.linkRuntime(kRuntimeVersion);
    server.setResponse(kManifestPath, 200, manifest(testing_support::sha1OfFile(bundle.executablePath())));
    testing_support::ProcessResult third = start();
    EXPECT_EQ(0, third.exitStatus) << third.err;
    EXPECT_EQ("Java done!", testing_support::readLines(bundle.logPath()).back());
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
