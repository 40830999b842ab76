#include "main/ClassDataArchive.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <utility>
#include <algorithm>

#include "host/DirectoryHandle.h"
#include "host/DurableFiles.h"
#include "host/PathUtilities.h"
#include "host/ProcessFiles.h"
#include "util/Crc32.h"
#include "util/File.h"

namespace {

const std::string kPrefix = "classdata-";
const std::string kSuffix = ".jsa";
const std::string kTemporarySuffix = ".jsa.tmp";
// The first word of an archive the machine writes at its end, in the
// machine's byte order. The machine writes it last, after every region: a
// file that starts with it was written whole.
const uint32_t kDynamicArchiveMagic = 0xf00baba8;
// ArchiveClassesAtExit came with feature version 13.
const int kFirstWritingVersion = 13;
// The archive is read for its checksum in pieces of this many bytes.
const size_t kReadPiece = 1 << 20;
// A release file is a few lines.
const size_t kMaxReleaseFile = 64 * 1024;

// The value of KEY="value" in a release file; "" when missing.
std::string releaseValue(const std::string& text, const std::string& key) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "";
}

// The feature version: 17 of "17.0.15", 8 of "1.8.0_402".
int featureVersion(const std::string& version) {
    int major = std::atoi(version.c_str());
    if (major == 1 && version.rfind("1.", 0) == 0) major = std::atoi(version.c_str() + 2);
    return major;
}

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string ClassDataArchive::runtimeVersion(const std::string& javaHome, int& major) {
    major = 0;
    std::string text;
    if (host::readSafeFile(javaHome + "/release", kMaxReleaseFile, text) != host::SafeFile::Status::Ok)
        return "";
    std::string version = releaseValue(text, "JAVA_RUNTIME_VERSION");
    if (version.empty()) version = releaseValue(text, "JAVA_VERSION");
    major = featureVersion(releaseValue(text, "JAVA_VERSION"));
    if (major == 0) major = featureVersion(version);
    for (char& c : version) {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '+' || c == '_' || c == '-';
        if (!safe) c = '_';
    }
    return version;
}

ClassDataArchive::ClassDataArchive(const std::string& dataFolder, const std::string& jarHash,
                                   const std::string& javaHome, const std::string& runtimeLibrary) {
    if (dataFolder.empty() || jarHash.size() != 40) return;
    int major = 0;
    std::string version = runtimeVersion(javaHome, major);
    // The archive written at the end extends the runtime's own default one.
    const std::string base = host::folderOf(runtimeLibrary) + "/classes.jsa";
    bool hasDefaultArchive = File(base).isFile();
    if (!version.empty() && major >= kFirstWritingVersion && !hasDefaultArchive) mMissingBase = base;
    if (version.empty() || major < kFirstWritingVersion || !hasDefaultArchive) return;
    mFolder = dataFolder;
    mStem = kPrefix + jarHash + "-" + version;
}

std::string ClassDataArchive::path(const std::string& name) const {
    return host::appendPathComponent(mFolder, name);
}

std::string ClassDataArchive::temporaryName() const { return mStem + kTemporarySuffix; }

bool ClassDataArchive::isOwnArchive(const std::string& name, Whole& whole) const {
    // <stem>-<size>-<CRC-32, 8 hexadecimal digits>.jsa
    const std::string start = mStem + "-";
    if (name.size() <= start.size() + kSuffix.size() || name.rfind(start, 0) != 0 ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return false;
    std::string rest = name.substr(start.size(), name.size() - start.size() - kSuffix.size());
    size_t dash = rest.find('-');
    if (dash == std::string::npos) return false;
    std::string digits = rest.substr(0, dash), checksum = rest.substr(dash + 1);
    if (!allDigits(digits) || digits.size() > 10 || checksum.size() != 8 ||
        checksum.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    whole.size = std::strtoull(digits.c_str(), nullptr, 10);
    if (whole.size > kMaxBytes) return false;
    whole.crc = static_cast<uint32_t>(std::strtoul(checksum.c_str(), nullptr, 16));
    return true;
}

std::string ClassDataArchive::nameFor(const Whole& whole) const {
    char checksum[9];
    std::snprintf(checksum, sizeof checksum, "%08x", static_cast<unsigned>(whole.crc));
    return mStem + "-" + std::to_string(whole.size) + "-" + checksum + kSuffix;
}

std::string ClassDataArchive::judge(host::SafeFile& file, const Whole* expected, Whole& found,
                                    host::SealedMemoryFile* copy) const {
    found.size = file.size();
    // A shorter file would make the machine read past its end.
    if (expected != nullptr && found.size != expected->size)
        return std::to_string(found.size) + " bytes, not " + std::to_string(expected->size);
    if (found.size > kMaxBytes) return std::to_string(found.size) + " bytes, more than an archive holds";
    uint32_t magic = 0;
    if (found.size < sizeof magic) return "shorter than its header";
    std::vector<char> buffer(kReadPiece);
    long long count = file.read(buffer.data(), sizeof magic);
    if (count != static_cast<long long>(sizeof magic)) return count < 0 ? "unreadable" : "it changed while it was read";
    std::memcpy(&magic, buffer.data(), sizeof magic);
    if (magic != kDynamicArchiveMagic) return "not a whole class-data archive";

    // Read whole, once, into the copy the machine maps: a damaged region
    // would otherwise end the process once the machine maps it.
    if (copy != nullptr) {
        *copy = host::SealedMemoryFile::create(mStem + kSuffix);
        if (!copy->isOpen()) return "no room in memory for it";
    }
    Crc32 crc;
    crc.update(buffer.data(), sizeof magic);
    if (copy != nullptr && !copy->write(buffer.data(), sizeof magic)) return "no room in memory for it";
    unsigned long long total = sizeof magic;
    for (;;) {
        const size_t want = static_cast<size_t>(std::min<unsigned long long>(buffer.size(), found.size - total + 1));
        count = file.read(buffer.data(), want);
        if (count < 0) return "unreadable";
        if (count == 0) break;
        total += static_cast<unsigned long long>(count);
        if (total > found.size) return "it changed while it was read";
        crc.update(buffer.data(), static_cast<size_t>(count));
        if (copy != nullptr && !copy->write(buffer.data(), static_cast<size_t>(count)))
            return "no room in memory for it";
    }
    if (total != found.size) return "it changed while it was read";
    found.crc = crc.value();
    if (expected != nullptr && found.crc != expected->crc) return "its checksum does not match its name";
    if (copy != nullptr && !copy->seal()) return "its copy cannot be sealed";
    return "";
}

std::string ClassDataArchive::openWhole(const std::string& name, const Whole* expected, Whole& found,
                                        host::SealedMemoryFile& copy) const {
    host::SafeFile file = host::SafeFile::open(path(name), host::SafeFile::Mode::Read);
    if (!file.isOpen()) return host::describe(file.status());
    return judge(file, expected, found, &copy);
}

std::string ClassDataArchive::renameIn(const host::SafeFile& file, const Whole& whole, std::string& name) const {
    const std::string temporary = temporaryName();
    if (!isAtTemporaryName(file)) return "replaced while it was checked";
    name = nameFor(whole);
    // Not flushed: that would hold the start that renames it in, and an
    // archive that a power cut left torn is refused at no cost (its size
    // or checksum no longer matches its name).
    if (!host::renamePath(path(temporary), path(name))) return "it cannot be renamed to " + name;
    return "";
}

bool ClassDataArchive::isAtTemporaryName(const host::SafeFile& file) const {
    host::FileIdentity opened, named;
    return host::identityOfDescriptor(file.descriptor(), opened) && host::identityOf(path(temporaryName()), named) &&
           opened == named;
}

std::string ClassDataArchive::adoptWritten(std::vector<std::string>& lines) {
    const std::string temporary = temporaryName();
    host::SafeFile file = host::SafeFile::open(path(temporary), host::SafeFile::Mode::Read);
    // The file a start made for a machine that then wrote nothing (it did
    // not start, or ended before it wrote): nothing to tell.
    if (file.isOpen() && file.size() == 0) {
        host::DirectoryHandle(mFolder).removeEntry(temporary);
        return "";
    }
    Whole whole;
    std::string problem = file.isOpen() ? judge(file, nullptr, whole, &mCopy) : host::describe(file.status());
    std::string name;
    if (problem.empty()) problem = renameIn(file, whole, name);
    if (problem.empty()) {
        lines.push_back("Class-data archive made: " + path(name) + " (" + std::to_string(whole.size) +
                        " bytes)");
        return name;
    }
    mCopy = host::SealedMemoryFile();
    lines.push_back("Class-data archive not kept: " + path(temporary) + ": " + problem);
    host::DirectoryHandle(mFolder).removeEntry(temporary);
    return "";
}

std::vector<std::string> ClassDataArchive::useOptions() const {
    // The machine maps the sealed copy of the bytes checked here, whatever
    // becomes of the file. Its own lines about archives stay out of the
    // player's output: the log says what became of it.
    return {"-XX:SharedArchiveFile=" + host::descriptorPath(mCopy.descriptor()), "-Xshare:auto",
            "-Xlog:cds*=off"};
}

std::vector<std::string> ClassDataArchive::prepare(std::vector<std::string>& lines) {
    if (!mMissingBase.empty())
        lines.push_back("No class-data archive: the runtime has no base archive " + mMissingBase +
                        " (jlink --generate-cds-archive makes it), so the faster start is off");
    if (mFolder.empty()) return {};
    host::DirectoryHandle folder(mFolder);
    std::vector<std::string> names;
    if (!folder.isOpen() || !folder.names(names)) return {};

    // The archive found, checked; every other one goes.
    std::string archive;
    Whole expected;
    bool written = false;
    for (const std::string& name : names) {
        if (name.rfind(kPrefix, 0) != 0) continue;
        Whole whole;
        if (name == temporaryName()) {
            written = true;
        } else if (archive.empty() && isOwnArchive(name, whole)) {
            archive = name;
            expected = whole;
        } else {
            folder.removeEntry(name);
            lines.push_back("Class-data archive removed: " + path(name) +
                            " (another launcher, runtime or copy)");
        }
    }
    if (!archive.empty()) {
        Whole found;
        std::string problem = openWhole(archive, &expected, found, mCopy);
        if (problem.empty()) {
            if (written) folder.removeEntry(temporaryName());
            mArchiveName = archive;
            lines.push_back("Class-data archive: " + path(archive));
            return useOptions();
        }
        mCopy = host::SealedMemoryFile();
        folder.removeEntry(archive);
        lines.push_back("Class-data archive refused: " + path(archive) + ": " + problem +
                        "; a new one is written");
    }
    // A machine that ended the process itself left what it wrote.
    if (written) {
        std::string adopted = adoptWritten(lines);
        if (!adopted.empty()) {
            mArchiveName = adopted;
            return useOptions();
        }
    }
    // A file of our own for the machine to write: anything at the name
    // (a link planted there) is removed itself, and the file is made
    // exclusively, so that the machine writes nothing else.
    folder.removeEntry(temporaryName());
    mWritten = host::SafeFile::create(path(temporaryName()), 0600);
    if (!mWritten.isOpen()) {
        lines.push_back("No class-data archive is written: " + mWritten.error());
        return {};
    }
    mWriting = true;
    lines.push_back("No class-data archive for this launcher and runtime: one is written when the "
                    "Java launcher ends");
    return {"-XX:ArchiveClassesAtExit=" + host::descriptorPath(mWritten.descriptor()), "-Xshare:auto",
            "-Xlog:cds*=off"};
}

void ClassDataArchive::checkUsed(std::vector<std::string>& lines) {
    if (!mCopy.isOpen()) return;
    host::FileIdentity identity;
    bool mapped = host::identityOfDescriptor(mCopy.descriptor(), identity) &&
                  host::isMappedInProcess(identity);
    // The machine keeps its own mapping; the descriptor is no longer needed.
    mCopy = host::SealedMemoryFile();
    if (mapped) return;
    host::DirectoryHandle(mFolder).removeEntry(mArchiveName);
    lines.push_back("Class-data archive refused by the runtime: " + path(mArchiveName) +
                    "; a new one is written at the next start");
}

void ClassDataArchive::finishWriting(std::vector<std::string>& lines, bool launcherRan) {
    if (!mWriting) return;
    mWriting = false;
    host::SafeFile written = std::move(mWritten);
    // The name is removed only while it is still the file this start made.
    auto removeOwn = [&]() {
        if (isAtTemporaryName(written)) host::DirectoryHandle(mFolder).removeEntry(temporaryName());
    };
    if (!launcherRan) {
        removeOwn();
        return;
    }
    if (written.size() == 0) {
        removeOwn();
        lines.push_back("The runtime wrote no class-data archive");
        return;
    }
    Whole whole;
    std::string problem = judge(written, nullptr, whole, nullptr);
    std::string name;
    if (problem.empty()) problem = renameIn(written, whole, name);
    if (problem.empty()) {
        lines.push_back("Class-data archive made: " + path(name) + " (" + std::to_string(whole.size) +
                        " bytes)");
        return;
    }
    lines.push_back("Class-data archive not kept: " + path(temporaryName()) + ": " + problem);
    removeOwn();
}
