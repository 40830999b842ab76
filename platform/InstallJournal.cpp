/*
 * Stores key=value entries as one text file and derives the journal, staging and lock paths from a
 * folder. Writing builds the complete text, closed by an end line, before any of it goes to disk;
 * reading accepts a text only when that line is there and nothing follows it. An object holds just
 * its path, so each call looks at the disk anew, and the lookup functions work on entries already
 * read.
 */
#include "platform/InstallJournal.h"

#include <sstream>

#include "host/DurableFiles.h"
#include "host/FileManager.h"
#include "host/PathUtilities.h"
#include "host/SafeFile.h"
#include "platform/Installation.h"

namespace {

// Ends every whole record; a record without it was not written by us.
const char* const kEndLine = "end";
// Far more than any journal holds; a larger file is no whole record.
constexpr size_t kJournalBytes = 1024 * 1024;

}  // namespace

InstallJournal::InstallJournal(std::string path) : mPath(std::move(path)) {}

InstallJournal InstallJournal::forBundle(const std::string& bundlePath) {
    return InstallJournal(bundlePath + "/.update.journal");
}

std::string InstallJournal::bundleStagingPath(const std::string& bundlePath) {
    return bundlePath + "/.update";
}

std::string InstallJournal::bundleLockPath(const std::string& bundlePath) {
    return bundlePath;
}

InstallJournal InstallJournal::forRuntime(const std::string& kindDir) {
    return InstallJournal(kindDir + "/.install.journal");
}

std::string InstallJournal::runtimeLockPath(const std::string& kindDir) {
    return kindDir;
}

std::string InstallJournal::bundleOfApplicationDir(const std::string& applicationDir) {
    // Trailing slashes are dropped first, since "/x/A.app/Contents/" would otherwise have an empty
    // last name.
    std::string dir = applicationDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos || dir.substr(slash + 1) != "Contents") return "";
    // For "/Contents" the slash is at 0 and the substring would be empty, which callers take as no
    // bundle.
    return slash == 0 ? "/" : dir.substr(0, slash);
}

bool InstallJournal::exists() const {
    return host::fileExists(mPath);
}

bool InstallJournal::write(const Entries& entries) const {
    std::string text;
    for (const auto& [key, value] : entries) {
        // The reader splits at the first '=', so a key must not contain one, while the value "/a
        // b/c=d" comes back whole. A line break in either would make two lines of one entry. One
        // bad entry refuses the whole record before the file is touched.
        if (key.find_first_of("=\n") != std::string::npos || value.find('\n') != std::string::npos)
            return false;
        text += key + "=" + value + "\n";
    }
    text += std::string(kEndLine) + "\n";
    return host::writeFileDurably(mPath, text);
}

bool InstallJournal::read(Entries& entries) const {
    entries.clear();
    std::string text;
    if (host::readSafeFile(mPath, kJournalBytes, text) != host::SafeFile::Status::Ok) return false;
    std::istringstream in(text);
    std::string line;
    bool ended = false;
    while (std::getline(in, line)) {
        // Even an empty line after the end line spoils the record.
        if (ended) return false;
        if (line == kEndLine) {
            ended = true;
            continue;
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos) return false;
        entries.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
    // Without the end line the text may have been cut short, so the entries parsed so far are not
    // handed out.
    if (!ended) entries.clear();
    return ended;
}

bool InstallJournal::remove() const {
    host::removeItem(mPath);
    // The result rests on what is at the path afterwards, so removing a journal that is already
    // gone also succeeds.
    bool gone = !host::fileExists(mPath);
    host::syncDirectory(host::folderOf(mPath));
    return gone;
}

std::string InstallJournal::value(const Entries& entries, const std::string& key) {
    for (const auto& entry : entries)
        if (entry.first == key) return entry.second;
    // A key stored with an empty value gives the same result as a missing one.
    return "";
}

std::vector<std::string> InstallJournal::values(const Entries& entries, const std::string& key) {
    std::vector<std::string> found;
    for (const auto& entry : entries)
        if (entry.first == key) found.push_back(entry.second);
    return found;
}
