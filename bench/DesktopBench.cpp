// What the desktop costs the launcher, on an X server of its own (Xvfb):
// 1. start to Java main returned, everything current, with and without a
//    display: the module is not loaded, so both should match;
// 2. start to a message on screen (no manifest, nothing installed: the
//    download message) against the standard tools that put a warning on
//    screen, zenity (GTK as well) and xmessage (Xt), each started alone;
// with the peak memory of each process (GNU time).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "testing/BackgroundProcess.h"
#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"
#include "testing/XvfbServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::BackgroundProcess;
using testing_support::LauncherBundle;
using testing_support::XvfbServer;
using Lines = std::vector<std::string>;

const std::string kTitle = "Orvanta updater";
const std::string kText = "Unable to download Orvanta. Please try again later.";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Run {
    double ms = -1;
    double peakMiB = 0;
};

// The argv run under GNU time, which writes the peak resident size.
Lines timed(const std::string& record, const Lines& argv) {
    Lines result = {"/usr/bin/time", "-f", "%M", "-o", record};
    result.insert(result.end(), argv.begin(), argv.end());
    return result;
}

// GNU time's last line: kilobytes (a line about the exit status may precede it).
double peakMiB(const std::string& record) {
    const Lines lines = testing_support::readLines(record);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (!line->empty()) return std::atof(line->c_str()) / 1024.0;
    }
    return 0;
}

// Start to exit with status 0.
Run runToEnd(const Lines& argv, const Lines& env, const std::string& cwd) {
    testing_support::TempDir dir;
    const auto start = Clock::now();
    const auto result = testing_support::runProcess(timed(dir.file("time"), argv), env, cwd,
                                                    std::chrono::seconds(120));
    Run run;
    if (result.exitStatus != 0) return run;
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.peakMiB = peakMiB(dir.file("time"));
    return run;
}

// Start to a mapped window of that name; then the window is closed (or the
// process ended) and the peak memory read.
Run runToWindow(const XvfbServer& x, const std::string& name, const Lines& argv, const Lines& env,
                const std::string& cwd) {
    testing_support::TempDir dir;
    const auto start = Clock::now();
    Run run;
    {
        BackgroundProcess process(timed(dir.file("time"), argv), env, cwd);
        const std::string id = x.findWindow(name, std::chrono::seconds(60));
        if (id.empty()) return run;
        run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        x.requestClose(id);
        if (!process.waitForExit(std::chrono::seconds(10))) return Run{};
    }
    run.peakMiB = peakMiB(dir.file("time"));
    return run;
}

std::string currentManifest(const LauncherBundle& bundle, const std::string& jar) {
    return "{\"java\": {\"sha1\": \"" + jar + "\"}, \"osx\": {\"apphash\": \"" +
           testing_support::sha1OfFile(bundle.executablePath()) + "\"}}";
}

void print(const char* what, const std::vector<Run>& runs) {
    std::vector<double> ms;
    std::vector<double> mib;
    for (const Run& r : runs) {
        ms.push_back(r.ms);
        mib.push_back(r.peakMiB);
    }
    std::printf("  %-46s %8.1f ms  peak %6.1f MiB\n", what, median(ms), median(mib));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 11;
    XvfbServer x;
    if (!x.available()) {
        std::fprintf(stderr, "no X server: %s\n", x.reason().c_str());
        return 1;
    }
    testing_support::TempDir home;
    const Lines toolEnv = {"PATH=/usr/bin:/bin", "HOME=" + home.path(), "LC_ALL=C.UTF-8",
                           "DISPLAY=" + x.display()};

    // Shipped: stripped.
    LauncherBundle java(true);
    LauncherBundle nothing(true);
    if (!java.installed() || !nothing.installed()) {
        std::fprintf(stderr, "cannot install the bundle\n");
        return 1;
    }
    const std::string jar = testing_support::sha1OfFile(
        testing_support::testJarPath(testing_support::TestJar::Recording));
    java.linkRuntime("17-bench");
    java.installJar(testing_support::TestJar::Recording, java.appDataFolder());
    testing_support::HttpsTestServer server;
    server.setResponse("/ov/launcher.json", 200, currentManifest(java, jar));
    testing_support::HttpsTestServer offline;
    offline.setConnectionMode(testing_support::HttpsTestServer::ConnectionMode::CloseOnAccept);

    auto envFor = [&](const LauncherBundle& bundle, const testing_support::HttpsTestServer& s,
                      bool display) {
        Lines extra = {"ORVANTA_MANIFEST_HOST=" + s.hostAndPort(),
                       "ORVANTA_CA_BUNDLE=" + s.caBundlePath()};
        if (display) extra.push_back("DISPLAY=" + x.display());
        return bundle.environment(extra);
    };
    const Lines javaArgv = {java.executablePath(), "--workDir", java.appDataFolder()};
    const Lines nothingArgv = {nothing.executablePath()};
    const Lines zenity = {"/usr/bin/zenity", "--warning", "--title", kTitle, "--text", kText};
    const Lines xmessage = {"/usr/bin/xmessage", "-title", kTitle, kText};

    std::vector<Run> withoutDisplay, withDisplay, message, zenityRuns, xmessageRuns;
    // Warm-ups, so that every run finds the files in the cache.
    runToEnd(javaArgv, envFor(java, server, true), java.root());
    runToWindow(x, kTitle, nothingArgv, envFor(nothing, offline, true), nothing.root());
    for (int i = 0; i < runs; ++i) {
        withoutDisplay.push_back(runToEnd(javaArgv, envFor(java, server, false), java.root()));
        withDisplay.push_back(runToEnd(javaArgv, envFor(java, server, true), java.root()));
        message.push_back(runToWindow(x, kTitle, nothingArgv, envFor(nothing, offline, true), nothing.root()));
        if (access(zenity[0].c_str(), X_OK) == 0)
            zenityRuns.push_back(runToWindow(x, kTitle, zenity, toolEnv, home.path()));
        xmessageRuns.push_back(runToWindow(x, kTitle, xmessage, toolEnv, home.path()));
        for (const auto* set : {&withoutDisplay, &withDisplay, &message, &xmessageRuns}) {
            if (set->back().ms < 0) {
                std::fprintf(stderr, "a run failed\n");
                return 1;
            }
        }
    }
    std::printf("launcher start to Java main returned, median of %d runs\n", runs);
    print("no display", withoutDisplay);
    print("display set, no message (no GTK loaded)", withDisplay);
    std::printf("start to a warning on screen, median of %d runs\n", runs);
    print("launcher: download message (module, GTK)", message);
    if (!zenityRuns.empty()) print("zenity --warning", zenityRuns);
    print("xmessage", xmessageRuns);
    return 0;
}
