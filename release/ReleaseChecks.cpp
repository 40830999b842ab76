/*
 * Examines a launcher jar and an application bundle before release and records each finding as a
 * Check, where an empty problem means passed. A jar is opened as a zip, and its main class is
 * unpacked in memory and parsed. A bundle is walked first, and only when its items are acceptable
 * are its build records and its runtime looked at. Callers pass one list through the checks and
 * then ask firstProblem() for the earliest failure. The warning about the class-data archive stays
 * outside that list, so it fails nothing.
 */
#include "release/ReleaseChecks.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include <minizip/unzip.h>

#include "host/RuntimeLayout.h"
#include "host/SafeFile.h"
#include "release/BundleKeys.h"
#include "release/BundleZipper.h"
#include "release/ClassFileReader.h"

namespace {

namespace fs = std::filesystem;
using Check = ReleaseChecks::Check;

// The zip entry's name, with slashes and the .class ending; the name declared inside the class
// file is compared without that ending.
const char kMainClass[] = "net/orvanta/launcher/Main.class";
// A class file larger than this is no launcher's main class.
const unsigned long long kMaxClassBytes = 16ULL << 20;

// Returns whether the check passed, so a caller can record a result and return it in one
// statement.
bool add(std::vector<Check>& checks, const std::string& what, const std::string& problem) {
    checks.push_back({what, problem});
    return problem.empty();
}

// Lets unique_ptr close the archive on every return of readEntry(); it is not called for a null
// handle.
struct UnzipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};

// The bytes of one entry; false, with problem, when it is missing or damaged.
bool readEntry(const std::string& archive, const char* name, std::string& bytes, std::string& problem) {
    std::unique_ptr<void, UnzipCloser> zip(unzOpen64(archive.c_str()));
    if (!zip) {
        problem = "it is not a zip archive (a jar is one)";
        return false;
    }
    unz_file_info64 info;
    // The 1 asks for a case-sensitive match, as Java's class names need. Locating the entry also
    // makes it the current one, which the info, open and read calls below act on.
    if (unzLocateFile(zip.get(), name, 1) != UNZ_OK ||
        unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        problem = std::string("it holds no ") + name + ", so the game cannot start";
        return false;
    }
    // The size is the archive's own claim, so it is bounded before memory is set aside for it. The
    // bound also keeps the casts to unsigned and int below from losing anything.
    if (info.uncompressed_size > kMaxClassBytes || unzOpenCurrentFile(zip.get()) != UNZ_OK) {
        problem = std::string("its ") + name + " cannot be read";
        return false;
    }
    bytes.assign(static_cast<size_t>(info.uncompressed_size), '\0');
    int got = bytes.empty() ? 0 : unzReadCurrentFile(zip.get(), &bytes[0], static_cast<unsigned>(bytes.size()));
    char extra = 0;
    // One more byte must not be there, or the entry is longer than it claims. The close comes last
    // because minizip compares the CRC there, and only once the entry has been read to its end.
    if (got != static_cast<int>(bytes.size()) || unzReadCurrentFile(zip.get(), &extra, 1) != 0 ||
        unzCloseCurrentFile(zip.get()) != UNZ_OK) {
        problem = std::string("its ") + name + " is damaged";
        return false;
    }
    return true;
}

// What is at a path, in words, when it is not a regular file.
std::string notRegular(const std::string& path) {
    host::SafeFile file = host::SafeFile::open(path, host::SafeFile::Mode::Read);
    if (file.isOpen()) return "";
    return path + " is " + host::describe(file.status());
}

// Looks at the item itself, not at what a link leads to, and only at the owner's bit: 0755 passes,
// 0644 does not. A path that cannot be examined counts as not executable.
bool isExecutable(const fs::path& path) {
    std::error_code code;
    const fs::perms perms = fs::symlink_status(path, code).permissions();
    return !code && (perms & fs::perms::owner_exec) != fs::perms::none;
}

// Every item below the bundle is a regular file, a folder, or a link to a
// file inside the bundle (zipped as a copy of that file).
bool onlyRealFiles(const fs::path& bundle, std::vector<Check>& checks) {
    std::error_code code;
    if (!fs::is_directory(fs::symlink_status(bundle / "Contents", code)))
        return add(checks, "bundle " + bundle.string(), bundle.string() + " has no folder Contents");
    // With these options links to folders are not entered, so a link that leads back up cannot
    // make the walk endless, and a folder that may not be read is an error instead of being
    // skipped.
    fs::recursive_directory_iterator walk(bundle / "Contents", fs::directory_options::none, code);
    // A failed start or step sets code and ends the loop, so the test after the loop has to tell
    // an unreadable bundle from a finished walk.
    for (; !code && walk != fs::recursive_directory_iterator(); walk.increment(code)) {
        const fs::file_status status = walk->symlink_status(code);
        if (code) break;
        std::string target, problem;
        if (fs::is_symlink(status) && !BundleZipper::linkedFile(bundle.string(), walk->path().string(), target, problem))
            return add(checks, "bundle files", problem);
        // Has to come before the next test: the status is the link's own, so a good link would
        // otherwise be refused as neither file nor folder.
        if (fs::is_symlink(status)) continue;
        if (!fs::is_directory(status) && !fs::is_regular_file(status))
            return add(checks, "bundle files", walk->path().string() + " is neither a regular file nor a folder");
    }
    if (code) return add(checks, "bundle files", "cannot read " + bundle.string() + ": " + code.message());
    return add(checks, "every item of the bundle is a regular file, a folder or a link to a file inside it", "");
}

// The host the executable fetches manifests from: a real one, and the
// launcher's own for the updater.
bool manifestHost(const BundleKeys::Executable& e, const BundleKeys::Executable& launcher,
                  std::vector<Check>& checks) {
    const std::string what = "the " + e.role + " fetches the manifest from " + e.record.manifestUrl();
    // Two cases fail here, each with its own words: a record with no host at all, and one whose
    // text names no server.
    if (!e.record.hasManifestHost())
        return add(checks, what,
                   "the " + e.role + " " + e.path + " has no manifest host built in (" +
                       (e.record.manifestHost.empty() ? std::string("its build record names none")
                                                      : e.record.manifestHost + " names no server") +
                       "), so players never update; build it with ORVANTA_MANIFEST_HOST=HOST "
                       "ORVANTA_MANIFEST_KEYS=PRIMARY,BACKUP scripts/build.sh");
    if (e.record.manifestHost != launcher.record.manifestHost)
        return add(checks, what, "the " + e.role + " " + e.path + " fetches the manifest from " +
                                     e.record.manifestHost + ", the launcher from " + launcher.record.manifestHost +
                                     "; build both with scripts/build.sh");
    return add(checks, what, "");
}

// Goes through every executable even after a failure, so the list shows all that is wrong. Records
// that cannot be read give a single failed check instead.
bool keysAndConfiguration(const fs::path& bundle, const std::string& publicKey, std::vector<Check>& checks) {
    std::vector<BundleKeys::Executable> executables;
    std::string error;
    if (!BundleKeys::read(bundle.string(), executables, error)) return add(checks, "the bundle's build records", error);
    bool passed = true;
    for (const BundleKeys::Executable& e : executables) {
        std::string keys;
        for (const std::string& key : e.record.keys) keys += (keys.empty() ? "" : ",") + key;
        const std::string what = "the " + e.role + " trusts " + (keys.empty() ? "no key" : keys);
        bool trusted = false;
        // Keys are compared as text, so publicKey must be written exactly as the build records
        // write theirs.
        for (const std::string& key : e.record.keys) trusted = trusted || key == publicKey;
        // An executable without keys fails whatever key signs. An empty publicKey skips the
        // comparison, so then having some key is enough. In these assignments add() stands left of
        // &&, since otherwise an earlier failure would keep the check from being recorded.
        if (e.record.keys.empty())
            passed = add(checks, what, "the " + e.role + " " + e.path +
                                           " has no keys built in: players would take unsigned manifests. Build "
                                           "it with ORVANTA_MANIFEST_KEYS=PRIMARY,BACKUP scripts/build.sh") && passed;
        else if (!trusted && !publicKey.empty())
            passed = add(checks, what, "the " + e.role + " " + e.path + " does not trust the signing key " + publicKey +
                                           " (it trusts " + keys + "): players would refuse this release") && passed;
        else
            add(checks, what, "");
        // The first executable in the list serves as the launcher the others are compared with;
        // compared with itself it cannot differ.
        passed = manifestHost(e, executables.front(), checks) && passed;
        const std::string built = "the " + e.role + " is built for shipping (" + e.record.configuration() + ")";
        passed = add(checks, built, e.record.isRelease()
                                        ? ""
                                        : "the " + e.role + " " + e.path + " is not built for shipping (" +
                                              e.record.configuration() + "); build it with scripts/build.sh") &&
                 passed;
    }
    return passed;
}

bool runtime(const fs::path& bundle, const std::string& version, bool modesKept, std::vector<Check>& checks) {
    const std::string what = "the bundle brings the runtime Contents/runtime/jre-x64/" + version;
    // The version becomes one step of a path, so it must be a single folder name: 17 passes, while
    // ../17 or an empty text would lead to another folder.
    if (version.empty() || version == "." || version == ".." || version.find('/') != std::string::npos)
        return add(checks, what, "--runtime-version \"" + version + "\" is no folder name");
    const fs::path folder = bundle / "Contents" / "runtime" / "jre-x64" / version;
    std::error_code code;
    if (!fs::is_directory(fs::symlink_status(folder, code)))
        return add(checks, what, "the bundle has no runtime folder " + folder.string() +
                                     ": a fresh player would have nothing to run (lay a runtime made by jlink there)");
    const fs::path java = folder / "bin" / "java";
    if (std::string problem = notRegular(java.string()); !problem.empty()) return add(checks, what, problem);
    // Without modesKept the permission bits say nothing about the bundle, so only this test is
    // left out; java must still be a regular file.
    if (modesKept && !isExecutable(java)) return add(checks, what, java.string() + " is not executable");
    const fs::path library = folder / host::runtimeLibraryPath();
    if (std::string problem = notRegular(library.string()); !problem.empty()) return add(checks, what, problem);
    return add(checks, what, "");
}

}  // namespace

// Adds exactly one check per call: the first failure ends it, and the later steps rely on the
// earlier ones having passed.
void ReleaseChecks::jar(const std::string& path, const std::string& what, std::vector<Check>& checks) {
    host::SafeFile file = host::SafeFile::open(path, host::SafeFile::Mode::Read);
    if (!file.isOpen()) {
        add(checks, what, what + " is " + host::describe(file.status()));
        return;
    }
    if (file.size() > kMaxJarBytes) {
        add(checks, what, what + " is larger than 2 GiB");
        return;
    }
    std::string bytes, problem;
    if (!readEntry(path, kMainClass, bytes, problem)) {
        add(checks, what + " holds " + kMainClass, what + ": " + problem);
        return;
    }
    ClassFileReader::ClassFile classFile;
    if (!ClassFileReader::read(bytes, classFile, problem)) {
        add(checks, what + " holds " + kMainClass, what + ": " + kMainClass + ": " + problem);
        return;
    }
    // The entry's name is only a label in the zip. Java refuses a class whose declared name
    // differs from the one it was asked for, so the two must agree.
    if (classFile.name != "net/orvanta/launcher/Main") {
        add(checks, what + " holds " + kMainClass,
            what + ": " + kMainClass + " declares the class " + classFile.name);
        return;
    }
    add(checks, what + " holds net.orvanta.launcher.Main with public static void main(String[])",
        classFile.hasMain() ? "" : what + ": net.orvanta.launcher.Main declares no public static void main(String[]), "
                                          "so the game cannot start");
}

void ReleaseChecks::bundle(const std::string& path, const std::string& runtimeVersion,
                           const std::string& publicKeyBase64, std::vector<Check>& checks, bool modesKept) {
    // Tidies the path as text only, without following links: build/../Orvanta.app becomes
    // Orvanta.app.
    const fs::path bundlePath = fs::path(path).lexically_normal();
    // The later checks open files below the bundle, so they run only once its items are known to
    // be acceptable. Their own results are not needed here, as failures are in the list, and a bad
    // key does not hide a missing runtime.
    if (!onlyRealFiles(bundlePath, checks)) return;
    keysAndConfiguration(bundlePath, publicKeyBase64, checks);
    runtime(bundlePath, runtimeVersion, modesKept, checks);
}

std::string ReleaseChecks::baseArchiveWarning(const std::string& bundle, const std::string& runtimeVersion) {
    const fs::path runtime = fs::path("Contents") / "runtime" / "jre-x64" / runtimeVersion;
    const fs::path folder = fs::path(bundle) / runtime;
    std::error_code code;
    // A missing runtime folder gives no warning, because runtime() already reports it as a
    // failure.
    if (!fs::is_directory(fs::symlink_status(folder, code))) return "";
    // The archive is looked for beside the runtime's library: for lib/server/libjvm.so that is
    // lib/server/classes.jsa.
    const fs::path base = folder / fs::path(host::runtimeLibraryPath()).parent_path() / "classes.jsa";
    if (fs::is_regular_file(fs::symlink_status(base, code))) return "";
    return "warning: the runtime " + runtime.string() + " has no base class-data archive (" +
           (fs::path(host::runtimeLibraryPath()).parent_path() / "classes.jsa").string() +
           "), so the players' faster start is off; make the runtime with jlink --generate-cds-archive";
}

// The order in which checks were added decides which problem is given. An empty list also gives
// "", so the result means something only after checks have run.
std::string ReleaseChecks::firstProblem(const std::vector<Check>& checks) {
    for (const Check& check : checks)
        if (!check.passed()) return check.problem;
    return "";
}
