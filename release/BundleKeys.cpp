/*
 * Scans the raw bytes of executables for the marker of an embedded build record and parses the
 * text behind it. read() works out both paths, then hands each file in turn to recordOf(), which
 * does the scanning. Results are assigned only once everything has succeeded, so after a failure
 * the caller's earlier record or list still stands and error tells why.
 */
#include "release/BundleKeys.h"

#include "host/SafeFile.h"
#include "host/Workspace.h"

namespace {

// More than any executable of ours holds, debug information included.
const size_t kMaxExecutableBytes = size_t(1) << 30;
// A record's body is a few lines of keys.
const size_t kMaxBodyBytes = 16384;

bool same(const BuildRecord& a, const BuildRecord& b) {
    return a.keys == b.keys && a.buildType == b.buildType && a.faultInjection == b.faultInjection &&
           a.sanitizers == b.sanitizers && a.manifestHost == b.manifestHost;
}

}  // namespace

bool BundleKeys::recordOf(const std::string& executable, BuildRecord& record, std::string& error) {
    std::string bytes;
    const host::SafeFile::Status status = host::readSafeFile(executable, kMaxExecutableBytes, bytes);
    if (status != host::SafeFile::Status::Ok) {
        error = executable + " is " + host::describe(status);
        return false;
    }
    const std::string begin = std::string(ORVANTA_BUILD_RECORD_BEGIN) + "\n";
    bool found = false;
    BuildRecord first;
    // A marker followed by text that does not parse is passed over, not reported. The search goes
    // on one byte further, so a marker inside a rejected body is still found.
    for (size_t at = bytes.find(begin); at != std::string::npos; at = bytes.find(begin, at + 1)) {
        BuildRecord read;
        // substr() stops at the end of the file, so a marker in the last bytes gives a shorter,
        // perhaps empty body to parse.
        if (!BuildRecord::parse(bytes.substr(at + begin.size(), kMaxBodyBytes), read)) continue;
        if (found && !same(first, read)) {
            error = executable + " holds two build records that disagree";
            return false;
        }
        first = read;
        found = true;
    }
    if (!found) {
        error = executable + " holds no build record (it was not built by this project's build)";
        return false;
    }
    record = first;
    return true;
}

bool BundleKeys::read(const std::string& bundle, std::vector<Executable>& executables, std::string& error) {
    const std::string updater = host::bundleExecutablePath(bundle + "/Contents/Orvanta Updater.app");
    if (updater.empty()) {
        error = bundle + " has no updater (Contents/Orvanta Updater.app with an Info.plist naming its executable)";
        return false;
    }
    std::vector<Executable> found = {{"launcher", bundle + "/Contents/MacOS/launcher", {}},
                                     {"updater", updater, {}}};
    for (Executable& executable : found)
        if (!recordOf(executable.path, executable.record, error)) return false;
    executables = found;
    return true;
}
