/*
 * Reads the list of bundle files that a manifest gives for one platform, and compares an installed
 * bundle with it. Each entry is checked field by field, then all paths are checked against each
 * other, and a single fault discards the whole list with a message saying which entry is wrong.
 * The helpers return that message as text, empty for success, and each caller puts its own words
 * in front. Later questions, such as sizes, patches and differences, are answered from the list
 * kept in memory.
 */
#include "config/BundleTree.h"

#include <algorithm>
#include <exception>

#include <json/value.h>

#include "config/DownloadMirrors.h"
#include "config/JsonParser.h"
#include "host/DirectoryHandle.h"
#include "util/DiskBudget.h"

namespace {

// An exclusive limit: the longest accepted path has 511 bytes.
constexpr size_t kMaxPathLength = 512;

// Upper-case digits are refused, so digests can be compared as plain strings, as patchFrom() does.
bool isHexDigest(const std::string& text) {
    if (text.size() != 64) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isText(const Json::Value& object, const char* key) {
    return object.isMember(key) && object[key].isString() && !object[key].asString().empty();
}

// Refuses negative, fractional and too large numbers, for which asUInt64() would throw or lose
// digits.
bool isSize(const Json::Value& object, const char* key) {
    return object.isMember(key) && object[key].isIntegral() && object[key].isUInt64();
}

// One download's fields; "" when well-formed, else what is wrong.
std::string readSource(const Json::Value& value, bool patch, BundleTree::Source& source) {
    if (!value.isObject()) return "is not an object";
    for (const char* key : {"method", "url", "sha256"})
        if (!isText(value, key)) return std::string("has no text \"") + key + "\"";
    if (!isSize(value, "size")) return "has no size";
    source.method = value["method"].asString();
    source.url = value["url"].asString();
    source.size = value["size"].asUInt64();
    source.sha256 = value["sha256"].asString();
    if (!isHexDigest(source.sha256)) return "has a sha256 that is not 64 lower-case hex digits";
    // A patch only fits one installed content, so it must name that file's digest; patchFrom()
    // selects by it.
    if (patch) {
        if (!isText(value, "from") || !isHexDigest(value["from"].asString()))
            return "has no \"from\" of 64 lower-case hex digits";
        source.from = value["from"].asString();
    }
    if (value.isMember("mirrors") && !value["mirrors"].isArray()) return "has mirrors that are not an array";
    // As for every download: only https copies, and a bounded number.
    source.mirrors = DownloadMirrors::listed(value, "mirrors");
    return "";
}

// One file's fields; "" when well-formed, else what is wrong.
std::string readFile(const Json::Value& value, BundleTree::File& file) {
    if (!value.isObject()) return "is not an object";
    if (!isText(value, "path") || !BundleTree::isBundlePath(value["path"].asString()))
        return "has no path below Contents/";
    // Stored before the other fields are checked, so that of() can name the file in its message
    // when one of them is wrong.
    file.path = value["path"].asString();
    if (!isSize(value, "size")) return "has no size";
    file.size = value["size"].asUInt64();
    if (!isText(value, "sha256") || !isHexDigest(value["sha256"].asString()))
        return "has no sha256 of 64 lower-case hex digits";
    file.sha256 = value["sha256"].asString();
    // A missing mode and a malformed one both end as nullopt and share one message.
    const std::optional<unsigned> mode = isText(value, "mode") ? BundleTree::modeOf(value["mode"].asString())
                                                               : std::nullopt;
    if (!mode) return "has no mode of four octal digits up to 0755";
    file.mode = *mode;
    // The whole download, the patches and the local way are each optional, and an entry with none
    // of them is accepted here.
    if (value.isMember("whole")) {
        BundleTree::Source whole;
        const std::string problem = readSource(value["whole"], false, whole);
        if (!problem.empty()) return "has a whole download that " + problem;
        file.whole = whole;
    }
    if (value.isMember("patches")) {
        const Json::Value& patches = value["patches"];
        if (!patches.isArray()) return "has patches that are not an array";
        for (const Json::Value& entry : patches) {
            BundleTree::Source patch;
            const std::string problem = readSource(entry, true, patch);
            if (!problem.empty()) return "has a patch that " + problem;
            file.patches.push_back(patch);
        }
    }
    if (value.isMember("local")) {
        // An unknown way refuses the entry instead of being skipped, as this build could not
        // produce the file.
        if (!value["local"].isString() || value["local"].asString() != "cds")
            return "is made locally in a way this build does not know";
        file.madeLocally = true;
    }
    return "";
}

// "" when no path is given twice and no file stands where another's
// folder would be.
std::string conflictsOf(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    // Written as i + 1 < size() because size() - 1 would wrap around for an empty list. Sorting
    // has put equal paths side by side, so a duplicate shows up between neighbours.
    for (size_t i = 0; i + 1 < paths.size(); ++i) {
        if (paths[i] == paths[i + 1]) return paths[i] + " is listed twice";
        const std::string& next = paths[i + 1];
        if (next.size() > paths[i].size() && next.compare(0, paths[i].size(), paths[i]) == 0 &&
            next[paths[i].size()] == '/')
            return paths[i] + " is listed as a file and as a folder";
    }
    return "";
}

}  // namespace

// The pointer refers into this file's own patches, so it must not outlive the File or a change to
// that list. Null means that no patch starts from the installed content; of several that do, the
// first listed wins.
const BundleTree::Source* BundleTree::File::patchFrom(const std::string& installedSha256) const {
    for (const Source& patch : patches)
        if (patch.from == installedSha256) return &patch;
    return nullptr;
}

// Splits Contents/runtime/jre/21/bin/java into kind "Contents/runtime/jre", version "21" and rest
// "/bin/java". The kind keeps its full prefix and the rest its leading slash, so kind + "/" +
// version + rest gives the path again. When it returns false, place is unchanged.
bool BundleTree::runtimePlaceOf(const std::string& path, RuntimePlace& place) {
    static const std::string kRuntimes = "Contents/runtime/";
    if (path.compare(0, kRuntimes.size(), kRuntimes) != 0) return false;
    const size_t kindEnd = path.find('/', kRuntimes.size());
    if (kindEnd == std::string::npos) return false;
    const size_t versionEnd = path.find('/', kindEnd + 1);
    if (versionEnd == std::string::npos) return false;
    place.kind = path.substr(0, kindEnd);
    place.version = path.substr(kindEnd + 1, versionEnd - kindEnd - 1);
    place.rest = path.substr(versionEnd);
    return true;
}

bool BundleTree::isBundlePath(const std::string& path) {
    const std::string prefix = "Contents/";
    if (path.size() <= prefix.size() || path.size() >= kMaxPathLength || path.compare(0, prefix.size(), prefix) != 0)
        return false;
    // A NUL byte would end the path early in system calls that take C strings.
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return false;
    size_t start = prefix.size();
    while (true) {
        const size_t end = path.find('/', start);
        const std::string component = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty component covers a doubled slash and a trailing one, so Contents/a/ is refused;
        // ".." could lead out of the bundle.
        if (component.empty() || component == "." || component == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Reads the digits as octal: "0755" becomes 493. "0775" is refused because its group write bit
// lies outside 0755, and "4755" because of its set-user-ID bit.
std::optional<unsigned> BundleTree::modeOf(const std::string& text) {
    if (text.size() != 4) return std::nullopt;
    unsigned mode = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return std::nullopt;
        mode = mode * 8 + static_cast<unsigned>(c - '0');
    }
    if ((mode & ~0755u) != 0) return std::nullopt;
    return mode;
}

// Has three outcomes: a usable tree, an unusable one with a problem text, and an unusable one
// without a text when the manifest does not parse or has no tree for this platform. Callers can
// thus tell a faulty tree from an absent one.
BundleTree BundleTree::of(const std::string& manifest, const std::string& platformName) {
    BundleTree tree;
    Json::Value root;
    if (!JsonParser::parseObject(manifest, root)) return tree;
    try {
        const Json::Value platform = root.get(platformName, Json::Value());
        if (!platform.isObject() || !platform.isMember("tree")) return tree;
        const Json::Value& files = platform["tree"];
        if (!files.isArray() || files.empty()) {
            tree.mProblem = "the tree is not a list of files";
            return tree;
        }
        std::vector<std::string> paths;
        for (Json::ArrayIndex i = 0; i < files.size(); ++i) {
            File file;
            const std::string problem = readFile(files[i], file);
            if (!problem.empty()) {
                // Entries are counted from 1 in the message, and the path is added only if it was
                // read before the fault.
                tree.mProblem = "the tree's file " + std::to_string(i + 1) +
                                (file.path.empty() ? "" : " (" + file.path + ")") + " " + problem;
                tree.mFiles.clear();
                return tree;
            }
            // The path is copied before the file is moved from on the next line.
            paths.push_back(file.path);
            tree.mFiles.push_back(std::move(file));
        }
        tree.mProblem = conflictsOf(paths);
        if (!tree.mProblem.empty()) {
            tree.mProblem = "the tree's " + tree.mProblem;
            tree.mFiles.clear();
            return tree;
        }
    } catch (const std::exception& error) {
        // Files read before the exception are dropped too, so a tree with a problem never holds a
        // partial list.
        tree.mProblem = std::string("the tree cannot be read: ") + error.what();
        tree.mFiles.clear();
        return tree;
    }
    // Reached only when every entry and the check across paths have passed.
    tree.mUsable = true;
    return tree;
}

unsigned long long BundleTree::totalSize() const {
    unsigned long long total = 0;
    for (const File& file : mFiles) total = DiskBudget::total(total, file.size);
    return total;
}

unsigned long long BundleTree::largestSize() const {
    unsigned long long largest = 0;
    for (const File& file : mFiles) largest = std::max(largest, file.size);
    return largest;
}

// Compares presence and size only, not digests or modes, and stops at the first difference in the
// manifest's order. An empty result means that none was found.
std::string BundleTree::firstDifference(const std::string& bundlePath) const {
    const host::DirectoryHandle bundle(bundlePath);
    for (const File& file : mFiles) {
        // A file made on this machine is not held to the listed size, nor reported when it is
        // missing.
        if (file.madeLocally) continue;
        const host::SafeFile installed = bundle.openFile(file.path, host::SafeFile::Mode::Read);
        if (!installed.isOpen()) return file.path + " is missing";
        if (installed.size() != file.size)
            return file.path + " has " + std::to_string(installed.size()) + " bytes, not " + std::to_string(file.size);
    }
    return "";
}
