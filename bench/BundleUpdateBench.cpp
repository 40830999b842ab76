// The updater's whole run for a bundle update, from its start to its exit
// (the launcher restarted), over loopback HTTPS and from a server paced to
// about 4 MB/s: by the bundle's tree (patches of the changed files, made by
// the publisher's TreePublisher) against the whole bundle zip, for a
// runtime update between two real runtimes:
//
//   bundle_update_bench OLD_RUNTIME OLD_VERSION NEW_RUNTIME NEW_VERSION
//
// The installed bundle is this build's, with OLD_RUNTIME copied in under
// jre-x64/OLD_VERSION; the new release is the same bundle with NEW_RUNTIME
// under jre-x64/NEW_VERSION instead. Prints each run's wall time, peak
// memory (GNU time's maximum resident set) and the bytes served. Every
// folder it makes is removed; the server is loopback only.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "release/BundleZipper.h"
#include "release/FileDigest.h"
#include "release/ReleaseDraft.h"
#include "release/TreePublisher.h"
#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"
#include "testing/TimedProcess.h"

namespace {

namespace fs = std::filesystem;
using testing_support::LauncherBundle;
using testing_support::TestJar;

const std::string kKind = "/runtime/jre-x64/";
// A pause after every 256 KiB: about 4 MB/s.
constexpr std::chrono::milliseconds kPacedPause{62};

struct Release {
    std::string site;       // served at /
    Json::Value manifest;   // with the tree
    unsigned long long zipBytes = 0;
};

bool installRuntime(const LauncherBundle& bundle, const std::string& runtime, const std::string& version) {
    std::error_code error;
    fs::create_directories(bundle.contentsPath() + kKind, error);
    fs::copy(runtime, bundle.contentsPath() + kKind + version, fs::copy_options::recursive, error);
    bundle.installJar(TestJar::Recording, bundle.root() + "/work");
    return !error;
}

// The release: the installed bundle with the new runtime, its tree from the
// installed one and its zip, below site/files.
bool makeRelease(const LauncherBundle& installed, const std::string& oldVersion, const std::string& runtime,
                 const std::string& version, const std::string& folder, const std::string& baseUrl, Release& release) {
    std::error_code error;
    const std::string oldBundle = folder + "/old/Orvanta.app";
    const std::string newBundle = folder + "/new/Orvanta.app";
    for (const std::string& bundle : {oldBundle, newBundle}) {
        fs::create_directories(bundle, error);
        fs::copy(installed.contentsPath(), bundle + "/Contents",
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    }
    fs::remove_all(newBundle + "/Contents" + kKind + oldVersion, error);
    fs::copy(runtime, newBundle + "/Contents" + kKind + version, fs::copy_options::recursive, error);
    release.site = folder + "/site";
    fs::create_directories(release.site + "/files", error);
    if (error) return false;
    std::string problem;
    const std::string zip = release.site + "/files/Orvanta.zip";
    FileDigest zipDigest, launcher, jar;
    if (!BundleZipper::zip(newBundle, zip, problem) || !FileDigest::of(zip, zipDigest, problem) ||
        !FileDigest::of(newBundle + "/Contents/MacOS/launcher", launcher, problem) ||
        !FileDigest::of(testing_support::testJarPath(TestJar::Recording), jar, problem)) {
        std::fprintf(stderr, "bundle_update_bench: %s\n", problem.c_str());
        return false;
    }
    std::ostringstream progress;
    ReleaseDraft draft(release.site + "/files", baseUrl + "/files", progress);
    Json::Value& osx = draft.manifest["osx"];
    osx["apphash"] = launcher.sha1;
    osx["applink"] = draft.urlOf("Orvanta.zip");
    osx["downloadhash"] = zipDigest.sha1;
    osx["downloadsha256"] = zipDigest.sha256;
    osx["downloadsize"] = static_cast<Json::UInt64>(zipDigest.size);
    osx["64"]["jre"]["version"] = version;
    draft.manifest["java"]["sha1"] = jar.sha1;
    if (!TreePublisher::addTree(draft, newBundle, oldBundle, problem)) {
        std::fprintf(stderr, "bundle_update_bench: %s\n", problem.c_str());
        return false;
    }
    release.manifest = draft.manifest;
    release.zipBytes = zipDigest.size;
    return true;
}

unsigned long long servedBytes(const testing_support::HttpsTestServer& server, const std::string& site) {
    unsigned long long bytes = 0;
    std::error_code error;
    for (const testing_support::RecordedRequest& request : server.requests()) {
        const fs::path file = fs::path(site) / request.path.substr(1);
        if (request.path.rfind("/files/", 0) == 0 && fs::is_regular_file(file, error)) bytes += fs::file_size(file, error);
    }
    return bytes;
}

// One updater run on a fresh installation; prints its line.
bool run(const char* what, const Release& release, bool byTree, bool paced, const std::string& oldRuntime,
         const std::string& oldVersion) {
    testing_support::DescendantReaper reaper;
    LauncherBundle bundle;
    testing_support::HttpsTestServer server;
    if (!bundle.installed() || server.port() == 0 || !installRuntime(bundle, oldRuntime, oldVersion)) return false;
    server.setDocumentRoot(release.site, paced ? kPacedPause : std::chrono::milliseconds(0));
    // The release's URLs name this server.
    Json::Value manifest = release.manifest;
    if (!byTree) manifest["osx"].removeMember("tree");
    std::string text = Json::writeString(Json::StreamWriterBuilder(), manifest);
    std::string base = server.url("/");
    base.pop_back();
    const std::string placeholder = "https://bench.invalid";
    for (size_t at; (at = text.find(placeholder)) != std::string::npos;) text.replace(at, placeholder.size(), base);
    server.setResponse(testing_support::kManifestPath, 200, text);
    const std::string root = fs::canonical(bundle.bundlePath()).string();
    const std::vector<std::string> argv = {bundle.updaterExecutablePath(), "--nativePath", root,
                                           "--nativeStartupPath", root + "/Contents", "--nativeExecutable",
                                           root + "/Contents/MacOS/launcher", "--workDir", bundle.root() + "/work"};
    const testing_support::TimedRun timed = testing_support::timeProcess(
        argv, bundle.environmentFor(server), bundle.root(), bundle.root() + "/time.txt");
    reaper.waitForAll(std::chrono::seconds(120));
    const std::vector<std::string> log = testing_support::readLines(bundle.updaterLogPath());
    bool treeUsed = false;
    for (const std::string& line : log)
        treeUsed = treeUsed || line.rfind("Installed the new bundle from its file list", 0) == 0;
    if (timed.ms < 0 || treeUsed != byTree) {
        std::fprintf(stderr, "bundle_update_bench: the %s run failed\n", what);
        for (const std::string& line : log) std::fprintf(stderr, "  | %s\n", line.c_str());
        return false;
    }
    std::printf("  %-26s %9.0f ms %8ld KiB %11llu bytes\n", what, timed.ms, timed.peakKiB,
                servedBytes(server, release.site));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bundle_update_bench OLD_RUNTIME OLD_VERSION NEW_RUNTIME NEW_VERSION\n");
        return 2;
    }
    const std::string oldRuntime = argv[1], oldVersion = argv[2], newRuntime = argv[3], newVersion = argv[4];
    testing_support::TempDir folder;
    Release release;
    {
        LauncherBundle installed;
        if (!installed.installed()) {
            std::fprintf(stderr, "bundle_update_bench: this build's bundle could not be installed\n");
            return 1;
        }
        if (!installRuntime(installed, oldRuntime, oldVersion) ||
            !makeRelease(installed, oldVersion, newRuntime, newVersion, folder.path(), "https://bench.invalid",
                         release))
            return 1;
    }
    std::printf("updater's whole run, runtime %s -> %s (bundle zip %llu bytes): wall, peak, served\n",
                oldVersion.c_str(), newVersion.c_str(), release.zipBytes);
    const bool ok = run("by the tree, loopback", release, true, false, oldRuntime, oldVersion) &&
                    run("whole zip, loopback", release, false, false, oldRuntime, oldVersion) &&
                    run("by the tree, ~4 MB/s", release, true, true, oldRuntime, oldVersion) &&
                    run("whole zip, ~4 MB/s", release, false, true, oldRuntime, oldVersion);
    return ok ? 0 : 1;
}
