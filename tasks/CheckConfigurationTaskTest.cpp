#include "tasks/CheckConfigurationTask.h"

#include <gtest/gtest.h>

#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tasks/DownloadFileTask.h"
#include "tasks/FailMessageTask.h"
#include "tasks/InstallJavaTask.h"
#include "tasks/InstallLauncherTask.h"
#include "tasks/StartJarTask.h"
#include "tasks/UpdateLauncherTask.h"
#include "testing/HttpsTestServer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TaskEnvironment.h"

namespace {

using testing_support::HttpsTestServer;
using testing_support::ScopedEnvironment;
using testing_support::TaskEnvironment;
using Lines = std::vector<std::string>;

// The server counts requests by this path, which the test that closes the window relies on.
const std::string kManifestPath = "/ov/launcher.json";
// kAppHash and kJarHash serve as the installed state; kOther differs from both, so putting it into
// a manifest makes that piece outdated.
const std::string kAppHash = "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
const std::string kJarHash = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const std::string kOther = "de9f2c7fd25e1b3afad3e85a0bd17d9b100db4b3";

// A manifest in which each piece has the given hash or version.
std::string manifest(const std::string& appHash, const std::string& runtimeVersion,
                     const std::string& jarHash) {
    // The raw string is closed and reopened around each argument, which goes in unescaped, so an
    // argument must already be valid inside a JSON string. The fixed sizes and hashes differ from
    // field to field, so a test that finds 4096 or 1234 knows which entry it came from.
    return R"({"osx": {"apphash": ")" + appHash +
           R"(", "applink": "https://127.0.0.1:1/app.zip", "downloadhash": "1111111111111111111111111111111111111111",
              "downloadsha256": "aaaa", "downloadsize": 4096,
              "64": {"jre": {"version": ")" + runtimeVersion +
           R"(", "url": "https://127.0.0.1:1/jre.lzma", "sha1": "2222222222222222222222222222222222222222"}}},
              "java": {"sha1": ")" + jarHash +
           R"(", "lzma": {"url": "https://127.0.0.1:1/launcher.jar.lzma", "sha1": "3333333333333333333333333333333333333333",
              "sha256": "cccc", "size": 1234}}})";
}

// One entry of a queue as text: what it is, and for messages their text.
std::string describe(const TaskPointer& task) {
    // The casts test the concrete type, so a null pointer or a follow-up such as an install task
    // ends as "other".
    if (dynamic_cast<CheckConfigurationTask*>(task.get())) return "check";
    if (dynamic_cast<StartJarTask*>(task.get())) return "start";
    // The flag is part of the text, so comparing queues also compares flags: message "x" with the
    // flag set gives "fail(x, true)".
    if (auto* fail = dynamic_cast<FailMessageTask*>(task.get()))
        return "fail(" + fail->mFailureMessage + (fail->flag() ? ", true)" : ", false)");
    // Downloads are told apart by title alone; tests that care about URL, hashes or follow-ups
    // cast the entry instead.
    if (auto* download = dynamic_cast<DownloadFileTask*>(task.get())) return "download(" + download->title() + ")";
    return "other";
}

class CheckConfigurationTaskTest : public ::testing::Test {
protected:
    // The fields follow the argument order of manifest(), so a case can be read by comparing
    // position with position. An empty string means that the piece is not installed.
    struct Installed {
        std::string appHash, javaVersion, jarHash;
    };

    // Runs a check task, queued first, against the served manifest (or a
    // 404 when document is empty); returns the queue afterwards.
    std::vector<TaskPointer> check(bool osx, const Installed& installed, const std::string& document) {
        // Both branches set a response, because the server lives through the whole test and would
        // otherwise go on serving the document of the previous call.
        if (document.empty())
            server.setResponse(kManifestPath, 404, "");
        else
            server.setResponse(kManifestPath, 200, document);
        // A new environment for each call keeps queue entries, log lines and a changed javaVersion
        // from reaching the next case.
        env = std::make_unique<TaskEnvironment>();
        env->stub.osx = osx;
        env->settings.applicationHash = installed.appHash;
        env->settings.javaVersion = installed.javaVersion;
        env->settings.javaLauncherHash = installed.jarHash;
        TaskPointer task = env->factory.createCheckConfigurationTask();
        env->runner.addTask(task, TaskPointer());
        // EXPECT rather than ASSERT, since ASSERT needs a function that returns void.
        EXPECT_TRUE(env->run(task));
        std::vector<TaskPointer> queue;
        // The check itself stays at the front of the entries, which is why the expected queues
        // begin with "check".
        for (const auto& entry : env->runner.entries()) queue.push_back(entry.first);
        return queue;
    }
    static Lines describeAll(const std::vector<TaskPointer>& queue) {
        Lines out;
        for (const auto& task : queue) out.push_back(describe(task));
        return out;
    }
    // The reference points into the task, so the queue or download that owns the task must stay
    // alive while it is used.
    template <typename T>
    static T& as(const TaskPointer& task) {
        T* typed = dynamic_cast<T*>(task.get());
        EXPECT_NE(nullptr, typed);
        return *typed;
    }

    // Declared before ca and host, whose initialisers ask it for the bundle path and address;
    // members are initialised in declaration order and destroyed in reverse.
    HttpsTestServer server;
    ScopedEnvironment ca{"ORVANTA_CA_BUNDLE", server.caBundlePath().c_str()};
    ScopedEnvironment host{"ORVANTA_MANIFEST_HOST", server.hostAndPort().c_str()};
    // Empty until check() or a test fills it; afterwards it holds the environment of the latest
    // run.
    std::unique_ptr<TaskEnvironment> env;
};

TEST_F(CheckConfigurationTaskTest, ResultingQueues) {
    struct Case {
        const char* what;
        bool osx;
        Installed installed;
        std::string document;
        Lines queue;
    };
    // Installed values and manifest values stand in the same order. In "both outdated" all three
    // values differ, 17 against 18 included, yet with osx set the queue gets one "Downloading
    // runtime" entry and not two. With osx false an outdated native launcher stands alone, without
    // a start entry, whereas runtime and launcher updates are queued together.
    const Case cases[] = {
        {"everything current", true, {kAppHash, "17", kJarHash}, manifest(kAppHash, "17", kJarHash),
         {"check", "start"}},
        {"native outdated", true, {kAppHash, "17", kJarHash}, manifest(kOther, "17", kJarHash),
         {"check", "download(Downloading runtime)", "start"}},
        {"launcher outdated", true, {kAppHash, "17", kJarHash}, manifest(kAppHash, "17", kOther),
         {"check", "download(Downloading launcher)", "start"}},
        {"both outdated", true, {kAppHash, "17", kJarHash}, manifest(kOther, "18", kOther),
         {"check", "download(Downloading runtime)", "download(Downloading launcher)", "start"}},
        {"no manifest, all installed", true, {kAppHash, "17", kJarHash}, "", {"check", "start"}},
        {"no manifest, no launcher archive", true, {kAppHash, "17", ""}, "",
         {"check", "fail(Unable to download Orvanta. Please try again later., true)"}},
        {"no manifest, no runtime", true, {kAppHash, "", kJarHash}, "",
         {"check", "fail(Unable to download Orvanta. Please try again later., true)"}},
        {"elsewhere: native outdated is all", false, {kAppHash, "17", kJarHash},
         manifest(kOther, "18", kOther), {"check", "download(Downloading native launcher)"}},
        {"elsewhere: runtime then launcher", false, {kAppHash, "17", kJarHash},
         manifest(kAppHash, "18", kOther),
         {"check", "download(Downloading runtime)", "download(Downloading launcher)", "start"}},
    };
    for (const Case& c : cases) {
        std::vector<TaskPointer> queue = check(c.osx, c.installed, c.document);
        // The row's name is printed with a mismatch, as the line number is the same for all rows.
        EXPECT_EQ(c.queue, describeAll(queue)) << c.what;
    }
}

TEST_F(CheckConfigurationTaskTest, LogLines) {
    check(true, {kAppHash, "17", kJarHash}, manifest(kAppHash, "17", kJarHash));
    Lines lines = env->logLines();
    // Guards the indexing below: with five lines the positions 1, 2, 3 and 4 are read, so the four
    // expectations look at distinct lines.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ("Manifests are not signature-checked: no key is built in", lines[1]);
    EXPECT_EQ("Downloaded config", lines[2]);
    EXPECT_EQ("Check to see if we can run the launcher", lines[lines.size() - 2]);
    EXPECT_EQ("runJavaLauncher", lines.back());

    // The empty document becomes a 404; as all pieces are installed, the run still gets to
    // runJavaLauncher.
    check(true, {kAppHash, "17", kJarHash}, "");
    lines = env->logLines();
    // Looks at the last two lines alone, so what is logged before them does not matter here.
    EXPECT_EQ((Lines{"Failed to download manifest", "runJavaLauncher"}),
              Lines(lines.end() - 2, lines.end()));

    check(false, {kAppHash, "17", kJarHash}, manifest(kOther, "17", kJarHash));
    lines = env->logLines();
    EXPECT_EQ(3, std::count(lines.begin(), lines.end(), "Native update needed"));
}

// The check shows itself while it fetches; closing the window ends it
// with the download-failed message, also where a game is installed.
TEST_F(CheckConfigurationTaskTest, TheCheckIsShownAndClosingItEndsTheRun) {
    // The window calls must match in full and in order, so an additional call would fail the test
    // too.
    check(true, {kAppHash, "17", kJarHash}, manifest(kAppHash, "17", kJarHash));
    EXPECT_EQ((Lines{"show()", "setTitle(Checking for updates)", "setText()", "setIndeterminate(true)"}),
              env->window.calls());
    // An action left behind would refer to a check that has already ended.
    EXPECT_FALSE(env->window.hasCloseAction());

    // A stalled answer keeps the check waiting, so that the close, and not a response, ends it.
    server.setResponse(kManifestPath, testing_support::Response::stalling());
    // Set up by hand, because check() would replace the stalling response and leaves no place to
    // start the closing thread between queueing the task and running it.
    env = std::make_unique<TaskEnvironment>();
    env->settings.applicationHash = kAppHash;
    env->settings.javaVersion = "17";
    env->settings.javaLauncherHash = kJarHash;
    TaskPointer task = env->factory.createCheckConfigurationTask();
    env->runner.addTask(task, TaskPointer());
    // Taken before the run, as the check above has already sent a request to the same path.
    size_t requests = server.requestCount(kManifestPath);
    // Closes the window from a second thread once the request has reached the server, when the
    // check is surely under way. If no request arrives within 20 seconds the thread ends without
    // closing.
    std::thread closer([&] {
        if (server.waitForRequests(kManifestPath, requests + 1, std::chrono::seconds(20))) env->window.close();
    });
    EXPECT_TRUE(env->run(task));
    // Joined before the results are read, since the thread uses env and server.
    closer.join();
    std::vector<TaskPointer> queue;
    for (const auto& entry : env->runner.entries()) queue.push_back(entry.first);
    EXPECT_EQ((Lines{"check", "fail(Unable to download Orvanta. Please try again later., true)"}),
              describeAll(queue));
    // Being the last line, it also shows that no runJavaLauncher follows, although all pieces are
    // installed.
    EXPECT_EQ("The check for updates was closed", env->logLines().back());
    // One further request in total: a closed check does not fetch again.
    EXPECT_EQ(requests + 1, server.requestCount(kManifestPath));
}

TEST_F(CheckConfigurationTaskTest, NativeDownloadCarriesItsFollowUpsAndTheExpectedAppHash) {
    std::vector<TaskPointer> queue = check(true, {kAppHash, "17", kJarHash}, manifest(kOther, "17", kJarHash));
    // Stops the test if the queue is not check, download, start, because queue[1] is read next.
    ASSERT_EQ(3u, queue.size());
    auto& download = as<DownloadFileTask>(queue[1]);
    EXPECT_EQ("https://127.0.0.1:1/app.zip", download.url());
    EXPECT_EQ(env->settings.tmpDir.getPath() + "/tmpLauncher.tmp", download.targetPath());
    EXPECT_EQ(3, download.numberOfTries());
    // The download is checked against downloadhash, the hash of the archive; apphash goes to the
    // update task below instead.
    EXPECT_EQ("1111111111111111111111111111111111111111", download.expectedHash());
    EXPECT_EQ(std::optional<unsigned long long>(4096), download.expectedSize());
    EXPECT_EQ("aaaa", download.expectedSha256());
    auto& update = as<UpdateLauncherTask>(download.successTask());
    EXPECT_EQ(download.targetPath(), update.updatePath());
    EXPECT_EQ(kOther, update.expectedAppHash());
    EXPECT_EQ("fail(Unable to update the Orvanta Native Launcher, false)", describe(download.failureTask()));
}

TEST_F(CheckConfigurationTaskTest, LauncherDownloadChoosesItsTextByWhatIsInstalled) {
    // Both values differ from kOther, so a download is queued in both rounds; the empty one means
    // that no launcher is installed and turns the expected flags to true.
    for (const std::string& installedJar : {kJarHash, std::string()}) {
        std::vector<TaskPointer> queue =
            check(true, {kAppHash, "17", installedJar}, manifest(kAppHash, "17", kOther));
        ASSERT_EQ(3u, queue.size());
        auto& download = as<DownloadFileTask>(queue[1]);
        // With a launcher directory "/x" the prefix is "/x/launcher" and the download target
        // "/x/launchertmp.jar.lzma".
        std::string prefix = env->settings.launcherDir.getPath() + "/launcher";
        EXPECT_EQ(prefix + "tmp.jar.lzma", download.targetPath()) << "no separator before tmp";
        EXPECT_EQ("3333333333333333333333333333333333333333", download.expectedHash());
        EXPECT_EQ(std::optional<unsigned long long>(1234), download.expectedSize());
        EXPECT_EQ("cccc", download.expectedSha256());
        bool none = installedJar.empty();
        EXPECT_EQ(none ? "fail(Unable to update the Orvanta Game Launcher, true)"
                       : "fail(Unable to update the Orvanta Game Launcher, false)",
                  describe(download.failureTask()));
        auto& install = as<InstallLauncherTask>(download.successTask());
        EXPECT_EQ(prefix, install.pathPrefix());
        EXPECT_EQ(kOther, install.expectedJarHash()) << "the unpacked jar is checked against java/sha1";
        EXPECT_EQ(none, install.installFailedFlag());
        // The install task carries the same message and flag as the download's failure task, so
        // both ways to fail tell the player the same.
        EXPECT_EQ("Unable to update the Orvanta Game Launcher", install.installFailedMessage());
    }
}

// A patch is fetched from its own URL, then from its mirrors, as the whole
// archive that follows it is.
TEST_F(CheckConfigurationTaskTest, APatchDownloadTriesItsMirrors) {
    std::string document = manifest(kAppHash, "17", kOther);
    const std::string patch =
        R"("patches": [{"from": ")" + kJarHash + R"(", "method": "zstd-jar-form", "url": "https://127.0.0.1:1/p.ovdelta",
            "size": 99, "sha1": "4444444444444444444444444444444444444444", "sha256": ")" + std::string(64, '5') +
        R"(", "mirrors": ["https://127.0.0.1:2/p.ovdelta", "https://127.0.0.1:3/p.ovdelta"]}], )";
    document.insert(document.find("\"lzma\""), patch);
    std::vector<TaskPointer> queue = check(true, {kAppHash, "17", kJarHash}, document);
    ASSERT_EQ(3u, queue.size()) << document;
    auto& download = as<DownloadFileTask>(queue[1]);
    EXPECT_EQ("https://127.0.0.1:1/p.ovdelta", download.url());
    EXPECT_EQ((std::vector<std::string>{"https://127.0.0.1:2/p.ovdelta", "https://127.0.0.1:3/p.ovdelta"}),
              download.mirrors());
}

TEST_F(CheckConfigurationTaskTest, RuntimeUpdateRecordsTheNewVersionAndItsFailureText) {
    struct Case {
        std::string installed;
        std::string failure;
        std::string installFailure;
    };
    // Going from 17 to 18 is an update, with flag false; an empty version is a first installation,
    // with a "download" text and flag true.
    const Case cases[] = {
        {"17", "fail(Unable to update the Orvanta Runtime Environment, false)",
         "Unable to update the Orvanta Runtime Environment"},
        {"", "fail(Unable to download the Orvanta Runtime Environment, true)",
         "Unable to download the Orvanta Runtime Environment"},
    };
    for (const Case& c : cases) {
        std::vector<TaskPointer> queue =
            check(false, {kAppHash, c.installed, kJarHash}, manifest(kAppHash, "18", kJarHash));
        ASSERT_EQ(3u, queue.size()) << c.installed;
        // The setting already names the new version although the queued download has not run.
        EXPECT_EQ("18", env->settings.javaVersion);
        auto& download = as<DownloadFileTask>(queue[1]);
        // Paths are compared as text, so the doubled slash belongs to the expected value; the
        // install task gets the same path without ".lzma".
        EXPECT_EQ(env->settings.tmpDir.getPath() + "//_tmpJava.lzma", download.targetPath());
        EXPECT_EQ("2222222222222222222222222222222222222222", download.expectedHash());
        // The manifest's runtime entry has neither size nor SHA-256, which leaves the SHA-1 as the
        // one check on this download.
        EXPECT_EQ(std::nullopt, download.expectedSize());
        EXPECT_EQ("", download.expectedSha256());
        EXPECT_EQ(c.failure, describe(download.failureTask()));
        auto& install = as<InstallJavaTask>(download.successTask());
        EXPECT_EQ(env->settings.tmpDir.getPath() + "//_tmpJava", install.archiveBase().getPath());
        // The version from the manifest becomes the last folder of the path, which is why it is
        // checked before use.
        EXPECT_EQ("./runtime/jre-x64/18", install.javaDir().getPath());
        EXPECT_EQ(c.installFailure, install.installFailedMessage());
    }
}

// A version that is not one plain folder name would make the installation
// write and clear outside the runtime tree: it counts as not offered.
TEST_F(CheckConfigurationTaskTest, UnusableRuntimeVersionIsNotOffered) {
    // The last literal holds two backslashes, which JSON reads as one, so the version under test
    // is a\b.
    for (const char* version : {"..", ".", "../../Library", "a/b", "a\\\\b"}) {
        std::vector<TaskPointer> queue =
            check(false, {kAppHash, "17", kJarHash}, manifest(kAppHash, version, kJarHash));
        // None of these versions equals the installed 17, so the missing download comes from the
        // refusal and not from equal versions.
        EXPECT_EQ((Lines{"check", "start"}), describeAll(queue)) << version;
        EXPECT_EQ("17", env->settings.javaVersion) << version;
        Lines lines = env->logLines();
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                         "Runtime version is not a plain folder name; no runtime update"))
            << version;
    }
    // A name that merely starts with ".." is still one plain folder and must pass.
    for (const char* usable : {"17.0.2+8", "jre-18", "1.8.0_60", "..hidden"})
        EXPECT_TRUE(CheckConfigurationTask::isUsableRuntimeVersion(usable)) << usable;
    // An empty version would make the runtime folder's parent the installation target.
    EXPECT_FALSE(CheckConfigurationTask::isUsableRuntimeVersion(""));
}

}  // namespace
