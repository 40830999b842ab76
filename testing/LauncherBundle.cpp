/*
 * Installs the built application bundle into a temporary folder with cmake, then lets a test
 * replace parts of it: a linked or empty runtime, shell scripts in place of the updater or
 * launcher, a prepared jar. The record paths below root() tie the pieces together, as the scripts
 * write there and environment() passes the Java one on. A test checks installed(), arranges the
 * bundle, starts a process with environment() or environmentFor(), then polls for the record with
 * waitForFile().
 */
#include "testing/LauncherBundle.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>

#include <openssl/evp.h>

#include "testing/HttpsTestServer.h"
#include "testing/ProcessRunner.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

const char* const kInfoPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "  <key>CFBundleExecutable</key>\n  <string>nativeUpdater</string>\n"
    "  <key>CFBundleIdentifier</key>\n  <string>net.orvanta.updater.test</string>\n"
    "</dict>\n</plist>\n";

std::string runtimeFolder(const LauncherBundle& bundle, const std::string& version) {
    return bundle.contentsPath() + "/runtime/jre-x64/" + version;
}

}  // namespace

LauncherBundle::LauncherBundle(bool stripped) {
    std::error_code ignored;
    fs::create_directories(homePath(), ignored);
    fs::create_directories(dataHome(), ignored);
    // --prefix puts relative install destinations below root(), and --component limits the run to
    // the rules of that component.
    std::vector<std::string> install = {ORVANTA_TEST_CMAKE, "--install", ORVANTA_TEST_BUILD_DIR,
                                        "--prefix", root(), "--component", "launcher"};
    if (stripped) install.push_back("--strip");
    ProcessResult installed =
        runProcess(install, {"PATH=/usr/bin:/bin"}, "", std::chrono::seconds(60));
    // Exit status 0 is not enough: cmake also succeeds when no rule matches the component, so the
    // executable must exist too.
    mInstalled = installed.exitStatus == 0 && fs::is_regular_file(executablePath());
}

void LauncherBundle::linkRuntime(const std::string& version) const {
    std::string folder = runtimeFolder(*this, version);
    // Only the parent is created, because the link itself becomes the last path element. If that
    // version already exists as a link or folder, the next call throws.
    fs::create_directories(fs::path(folder).parent_path());
    fs::create_directory_symlink(testJavaHome(), folder);
}

void LauncherBundle::emptyRuntime(const std::string& version) const {
    fs::create_directories(runtimeFolder(*this, version) + "/lib");
}

namespace {

// A shell script at path that writes its arguments, one per line, into
// record once it has them all. A new file, not a rewrite: the program it
// replaces may still be running.
void writeRecordingScript(const std::string& path, const std::string& record) {
    std::error_code ignored;
    fs::remove(path, ignored);
    // The rename within one folder makes the record appear complete or not at all, so a poller
    // never reads half of it. Arguments "a" and "b c" give two lines; no arguments give an empty
    // record. The record path sits in single quotes and so must not contain one.
    writeFile(path,
              "#!/bin/sh\n"
              "out='" + record + "'\n"
              ": > \"$out.partial\"\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.partial\"; done\n"
              "mv \"$out.partial\" \"$out\"\n");
    chmod(path.c_str(), 0755);
}

}  // namespace

void LauncherBundle::installUpdaterStandIn() const {
    std::string updater = contentsPath() + "/Orvanta Updater.app/Contents";
    fs::create_directories(updater + "/MacOS");
    writeFile(updater + "/Info.plist", kInfoPlist);
    writeRecordingScript(updater + "/MacOS/nativeUpdater", updaterRecordPath());
}

void LauncherBundle::installLauncherStandIn() const {
    // Creates no folder first, unlike installUpdaterStandIn(): the MacOS folder comes from the
    // constructor's install.
    writeRecordingScript(executablePath(), launcherRecordPath());
}

void LauncherBundle::installJar(TestJar jar, const std::string& directory) const {
    fs::create_directories(directory);
    fs::copy_file(testJarPath(jar), directory + "/launcher.jar",
                  fs::copy_options::overwrite_existing);
}

std::vector<std::string> LauncherBundle::environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "HOME=" + homePath(),
        "XDG_DATA_HOME=" + dataHome(),
        "LC_ALL=C.UTF-8",
        "ORVANTA_TEST_RECORD=" + javaRecordPath(),
        // For a launcher built with the address sanitizer: the JVM takes
        // SIGSEGV, SIGBUS and SIGFPE for its own ends (implicit null checks,
        // safepoint polls), so those stay with its handlers; and the leak
        // check at exit walks memory while the VM's threads still run and
        // crashes on their guard pages, so it is off.
        "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:detect_leaks=0",
    };
    // Extra entries are appended, not merged: a name that repeats a default is in the list twice,
    // the default first.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<std::string> LauncherBundle::environmentFor(const HttpsTestServer& server,
                                                        const std::vector<std::string>& extra) const {
    std::vector<std::string> entries = {"ORVANTA_MANIFEST_HOST=" + server.hostAndPort(),
                                        "ORVANTA_CA_BUNDLE=" + server.caBundlePath()};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return environment(entries);
}

// An empty file still yields 40 digits, so "" always means a failure.
std::string sha1OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        return "";
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0x4f gives '4', then 'f'.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xf];
    }
    return text;
}


bool waitForFile(const std::string& path, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The file is checked before the deadline, so a zero timeout still looks once and a file that
    // appears during the last sleep counts.
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string testJavaHome() { return ORVANTA_TEST_JAVA_HOME; }

std::string testJarPath(TestJar jar) {
    switch (jar) {
        case TestJar::Recording: return ORVANTA_TEST_JAR_RECORDING;
        case TestJar::WithoutMainClass: return ORVANTA_TEST_JAR_WITHOUT_MAIN_CLASS;
        case TestJar::WithoutMainMethod: return ORVANTA_TEST_JAR_WITHOUT_MAIN_METHOD;
    }
    // Reached only by a value outside the enumerators.
    return "";
}

}  // namespace testing_support
