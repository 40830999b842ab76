// What the class-data archive gains a launcher that loads many classes, as a
// player meets it: the installed launcher (stripped, manifest on a loopback
// HTTPS server, everything current, the JVM in-process) against the JDK's
// own launcher, alternately in one run:
//  - a launcher jar of 2,000 classes whose main creates an instance of every
//    one: start to process end;
//  - a Swing launcher under Xvfb: start to its first window being mapped,
//    as the X server reports it (MapNotify), then to process end.
// Each is timed as ours with its archive, ours on a runtime that cannot make
// archives (the start as it was before), ours writing the archive (none there
// before the start), ours with a damaged archive and with a FIFO at the
// archive's place (put there before every such start; both refused, and the
// start writes anew), `java -cp`, and `java -XX:SharedArchiveFile` with an
// archive made by hand.
#include "bench/ClassDataStarts.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "main/ExitStatus.h"
#include "testing/ClassDataArchives.h"
#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/ProcessRunner.h"
#include "testing/XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::HttpsTestServer;
using testing_support::LauncherBundle;
using Lines = std::vector<std::string>;

const std::string kRuntimeVersion = "17-bench";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double fastest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// An X connection that hears of every top-level window being mapped.
class MapWatch {
public:
    explicit MapWatch(const std::string& display) : mDisplay(XOpenDisplay(display.c_str())) {
        if (mDisplay == nullptr) return;
        XSelectInput(mDisplay, DefaultRootWindow(mDisplay), SubstructureNotifyMask);
        XSync(mDisplay, False);
    }
    ~MapWatch() {
        if (mDisplay != nullptr) XCloseDisplay(mDisplay);
    }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    bool open() const { return mDisplay != nullptr; }
    // Forgets what earlier runs mapped.
    void drain() {
        XSync(mDisplay, False);
        XEvent event;
        while (XPending(mDisplay) > 0) XNextEvent(mDisplay, &event);
    }
    // Waits for a window (not a pop-up) to be mapped; false when none was in time.
    bool waitForMap(std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            while (XPending(mDisplay) > 0) {
                XEvent event;
                XNextEvent(mDisplay, &event);
                if (event.type == MapNotify && !event.xmap.override_redirect) return true;
            }
            pollfd descriptor{ConnectionNumber(mDisplay), POLLIN, 0};
            poll(&descriptor, 1, 50);
        }
        return false;
    }

private:
    Display* mDisplay;
};

struct Timing {
    double window = -1;  // to the first window mapped
    double end = -1;     // to the process's end with status 0
};

Timing timeStart(const Lines& argv, const Lines& env, const std::string& cwd, MapWatch* watch) {
    testing_support::TempDir dir;
    if (watch != nullptr) watch->drain();
    const auto start = Clock::now();
    pid_t pid = testing_support::spawnWithOutputs(argv, env, cwd, dir.file("out"), dir.file("err"));
    Timing timing;
    if (pid < 0) return timing;
    if (watch != nullptr && watch->waitForMap(std::chrono::seconds(60))) timing.window = msSince(start);
    int status = 0;
    if (!testing_support::waitForChild(pid, std::chrono::seconds(120), status)) {
        kill(pid, SIGKILL);
        testing_support::waitForChild(pid, std::chrono::seconds(10), status);
        return Timing{};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != exit_status::kDone) {
        std::fprintf(stderr, "%s ended with %d: %s\n", argv[0].c_str(), status,
                     testing_support::readFile(dir.file("err")).c_str());
        return Timing{};
    }
    timing.end = msSince(start);
    if (watch == nullptr) timing.window = timing.end;
    return timing;
}

// A runtime folder whose library's folder lacks the default archive: the
// launcher then leaves its own archive out, as with a runtime that cannot
// make one; the machine, found through the links, is the same.
void linkRuntimeWithoutDefaultArchive(const LauncherBundle& bundle) {
    const std::string jdk = testing_support::testJavaHome();
    const std::string folder = bundle.contentsPath() + "/runtime/jre-x64/" + kRuntimeVersion;
    fs::create_directories(folder + "/lib/server");
    for (const fs::directory_entry& entry : fs::directory_iterator(jdk))
        if (entry.path().filename() != "lib") fs::create_symlink(entry.path(), folder + "/" + entry.path().filename().string());
    for (const fs::directory_entry& entry : fs::directory_iterator(jdk + "/lib"))
        if (entry.path().filename() != "server")
            fs::create_symlink(entry.path(), folder + "/lib/" + entry.path().filename().string());
    for (const fs::directory_entry& entry : fs::directory_iterator(jdk + "/lib/server"))
        if (entry.path().filename().string().find(".jsa") == std::string::npos)
            fs::create_symlink(entry.path(), folder + "/lib/server/" + entry.path().filename().string());
}

// One launcher jar, every way of starting it.
class Subject {
public:
    // With a watch, starts run on its display and are timed to their first window.
    Subject(const std::string& name, const std::string& jar, MapWatch* watch, const std::string& display)
        : mName(name), mJar(jar), mWatch(watch), mDisplay(display), mOurs(true), mToday(true) {
        for (LauncherBundle* bundle : {&mOurs, &mToday}) {
            if (!bundle->installed()) {
                std::fprintf(stderr, "cannot install the bundle\n");
                return;
            }
            fs::create_directories(bundle->appDataFolder());
            fs::copy_file(jar, bundle->appDataFolder() + "/launcher.jar");
        }
        mOurs.linkRuntime(kRuntimeVersion);
        linkRuntimeWithoutDefaultArchive(mToday);
        std::string hash = testing_support::sha1OfFile(jar);
        for (auto [bundle, server] : {std::pair{&mOurs, &mServer}, std::pair{&mToday, &mTodayServer}})
            server->setResponse(testing_support::kManifestPath, 200,
                                "{\"java\": {\"sha1\": \"" + hash + "\"}, \"osx\": {\"apphash\": \"" +
                                    testing_support::sha1OfFile(bundle->executablePath()) + "\"}}");
        mHandArchive = mOurs.root() + "/by-hand.jsa";
        // The archive a user makes by hand, with the JDK's own launcher.
        Timing made = timeStart(java({"-XX:ArchiveClassesAtExit=" + mHandArchive}), env(mOurs, mServer),
                                mOurs.root(), mWatch);
        // Ours makes its own at its first start (renamed in by the next
        // when the launcher ends through System.exit).
        Timing first = runOurs();
        if (archive().empty()) first = runOurs();
        mReady = made.end > 0 && first.end > 0 && fs::exists(mHandArchive) && !archive().empty();
        if (!mReady)
            std::fprintf(stderr, "%s: by hand %.1f ms (%s), ours' first start %.1f ms (archive %s)\n",
                         name.c_str(), made.end, fs::exists(mHandArchive) ? "made" : "none", first.end,
                         archive().empty() ? "none" : "made");
        if (mReady) mArchiveBytes = fs::file_size(archive());
    }

    bool ready() const { return mReady; }

    // One start of each kind; false when one failed.
    bool timeAll() {
        auto record = [this](const char* what, Timing t) {
            if (t.window < 0 || t.end < 0) return false;
            mWindow[what].push_back(t.window);
            mEnd[what].push_back(t.end);
            return true;
        };
        // A launcher that ends through System.exit leaves what the machine
        // wrote for the next start to rename in: this one.
        bool ok = record("ours, with its archive", runOurs());
        const std::string kept = archive();
        ok = ok && !kept.empty();
        ok = ok && record("ours, runtime without archives (as before)",
                          timeStart(ours(mToday), env(mToday, mTodayServer), mToday.root(), mWatch));
        ok = ok && record("java -cp", timeStart(java({}), env(mOurs, mServer), mOurs.root(), mWatch));
        ok = ok && record("java -XX:SharedArchiveFile (by hand)",
                          timeStart(java({"-XX:SharedArchiveFile=" + mHandArchive}), env(mOurs, mServer),
                                    mOurs.root(), mWatch));
        if (!ok) return false;
        // A damaged copy of its archive (same size, a page overwritten in the
        // middle): refused before the machine sees it, and this start writes anew.
        const std::string damaged = mOurs.root() + "/damaged.jsa";
        fs::copy_file(kept, damaged, fs::copy_options::overwrite_existing);
        fs::permissions(damaged, fs::perms::owner_write, fs::perm_options::add);
        {
            std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(mArchiveBytes / 2));
            file << std::string(4096, 'Z');
        }
        fs::rename(damaged, kept);
        ok = record("ours, damaged archive in its place (writes anew)", runOurs());
        clearArchives();
        ok = ok && record("ours, writing its archive (first start)", runOurs());
        // A FIFO where the archive was: refused unopened, and this start writes anew.
        clearArchives();
        ok = ok && mkfifo(kept.c_str(), 0600) == 0 &&
             record("ours, a FIFO in its place (writes anew)", runOurs());
        // Huge sparse files: judged by their names, sizes and first words,
        // never read. Beside the archive, a 20 GiB file named as one;
        // alone, an 8 GiB one at the temporary name (this start writes anew).
        clearArchives();
        ok = ok && record("ours, writing its archive (first start)", runOurs());
        // The next start renames in what the machine wrote at System.exit.
        if (ok && archive().empty()) ok = runOurs().end > 0;
        const std::string stem = kept.substr(0, kept.rfind('-', kept.rfind('-') - 1));
        ok = ok && !archive().empty() && sparse(stem + "-21474836480-00000000.jsa", 20ull << 30) &&
             record("ours, its archive and a 20 GiB file named as one", runOurs());
        clearArchives();
        ok = ok && sparse(stem + ".jsa.tmp", 8ull << 30) &&
             record("ours, an 8 GiB file at the temporary name (writes anew)", runOurs());
        return ok;
    }

    void print(const std::string& toWhat) const {
        const std::vector<double>& java = mWindow.at("java -cp");
        const double j = median(java), jBest = fastest(java);
        std::printf("%s: %s, %zu runs, median and fastest (ratio to java -cp)\n", mName.c_str(),
                    toWhat.c_str(), java.size());
        for (const auto& [what, values] : mWindow) {
            std::printf("  %-50s %8.1f ms %8.1f ms  (%.2f, fastest %.2f)\n", what.c_str(), median(values),
                        fastest(values), median(values) / j, fastest(values) / jBest);
        }
        if (mWatch != nullptr) {
            std::printf("  to the process's end:\n");
            for (const auto& [what, values] : mEnd)
                std::printf("  %-50s %8.1f ms %8.1f ms\n", what.c_str(), median(values), fastest(values));
        }
        const std::vector<double>& before = mEnd.at("ours, runtime without archives (as before)");
        const std::vector<double>& writing = mEnd.at("ours, writing its archive (first start)");
        std::printf("  archive %ju bytes (by hand %ju bytes); the writing start ends %.1f ms later "
                    "than one as before (median), its window %+.1f ms\n",
                    static_cast<uintmax_t>(mArchiveBytes), static_cast<uintmax_t>(fs::file_size(mHandArchive)),
                    median(writing) - median(before),
                    median(mWindow.at("ours, writing its archive (first start)")) -
                        median(mWindow.at("ours, runtime without archives (as before)")));
    }

    const std::vector<double>& window(const std::string& what) const { return mWindow.at(what); }

private:
    std::string archive() const { return testing_support::classDataArchiveIn(mOurs.appDataFolder()); }
    void clearArchives() const {
        for (const std::string& name : testing_support::classDataEntries(mOurs.appDataFolder()))
            fs::remove(mOurs.appDataFolder() + "/" + name);
    }
    // A sparse file of that size at the path, starting with an archive's
    // first word.
    static bool sparse(const std::string& path, unsigned long long size) {
        {
            std::ofstream file(path, std::ios::binary);
            const uint32_t magic = 0xf00baba8;
            file.write(reinterpret_cast<const char*>(&magic), sizeof magic);
        }
        std::error_code error;
        fs::resize_file(path, size, error);
        return !error;
    }
    Lines ours(const LauncherBundle& bundle) const { return {bundle.executablePath(), "--bench"}; }
    Lines java(const Lines& options) const {
        Lines argv = {testing_support::testJavaHome() + "/bin/java"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-cp", mOurs.appDataFolder() + "/launcher.jar", "net.orvanta.launcher.Main", "--bench"});
        return argv;
    }
    // As shipped: the system's store, here a hashed folder holding the test CA.
    Lines env(const LauncherBundle& bundle, const HttpsTestServer& server) const {
        Lines extra = {"ORVANTA_MANIFEST_HOST=" + server.hostAndPort(), "SSL_CERT_DIR=" + server.hashedCaFolder()};
        if (!mDisplay.empty()) extra.push_back("DISPLAY=" + mDisplay);
        return bundle.environment(extra);
    }
    Timing runOurs() { return timeStart(ours(mOurs), env(mOurs, mServer), mOurs.root(), mWatch); }

    std::string mName, mJar;
    MapWatch* mWatch;
    std::string mDisplay;
    LauncherBundle mOurs, mToday;
    HttpsTestServer mServer, mTodayServer;
    std::string mHandArchive;
    uintmax_t mArchiveBytes = 0;
    bool mReady = false;
    std::map<std::string, std::vector<double>> mWindow, mEnd;
};

}  // namespace

bool printClassDataStarts(int runs) {
    Subject many("2,000-class launcher jar", ORVANTA_BENCH_MANY_CLASSES_JAR, nullptr, "");
    if (!many.ready()) {
        std::fprintf(stderr, "cannot set up the 2,000-class launcher\n");
        return false;
    }
    testing_support::XvfbServer x;
    if (!x.available()) {
        std::fprintf(stderr, "no X server for the Swing launcher: %s\n", x.reason().c_str());
        return false;
    }
    MapWatch watch(x.display());
    if (!watch.open()) {
        std::fprintf(stderr, "cannot connect to %s\n", x.display().c_str());
        return false;
    }
    Subject swing("Swing launcher", ORVANTA_BENCH_SWING_JAR, &watch, x.display());
    if (!swing.ready()) {
        std::fprintf(stderr, "cannot set up the Swing launcher\n");
        return false;
    }
    for (int i = 0; i < runs; ++i) {
        if (!many.timeAll() || !swing.timeAll()) {
            std::fprintf(stderr, "a run failed\n");
            return false;
        }
    }
    many.print("start to process end");
    swing.print("start to its first window mapped");
    const double m = median(many.window("ours, with its archive")) / median(many.window("java -cp"));
    const double s = median(swing.window("ours, with its archive")) / median(swing.window("java -cp"));
    std::printf("goals: 2,000 classes <= 0.65 x java -cp: %.2f (%s); Swing first window <= 0.85 x java -cp: "
                "%.2f (%s)\n",
                m, m <= 0.65 ? "met" : "missed", s, s <= 0.85 ? "met" : "missed");
    return true;
}
