/*
 * Settles at start what a stopped installation left behind in a bundle and in the four runtime
 * folders below the application directory. Each place is first looked at without a lock, so an
 * ordinary start does no more than look; the lock is taken once a journal or staging item is
 * found. If the new piece a journal describes is in place, the work is finished; otherwise, or
 * without a journal, the staged piece is thrown away. A journal is removed only after the steps
 * that depend on it, which lets a stopped recovery be repeated.
 */
#include "platform/InstallRecovery.h"

#include <ostream>
#include <vector>

#include "host/DurableFiles.h"
#include "host/FaultInjection.h"
#include "host/FileLock.h"
#include "host/FileManager.h"
#include "host/PathUtilities.h"
#include "util/LogFile.h"

namespace {

bool somethingAt(const std::string& path) {
    host::FileIdentity ignored;
    return host::identityOf(path, ignored);
}

// A runtime version names one folder: one plain path component.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A decimal number without sign or trailing text; 0 otherwise.
unsigned long long parseNumber(const std::string& text) {
    unsigned long long number = 0;
    // Twenty digits is the length of 18446744073709551615, the largest 64-bit value; longer text,
    // like "12a" or an empty string, gives 0, which recoverBundle takes as no inode recorded.
    if (text.empty() || text.size() > 20) return 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + static_cast<unsigned long long>(c - '0');
    }
    return number;
}

}  // namespace

InstallRecovery::InstallRecovery(LogFile& log) : mLog(log) {}

// A bundle is settled before its runtimes, because finishing an update may move the runtime folder
// from the replaced tree into the new Contents, and only then are its own leftovers found below
// appDir.
void InstallRecovery::recover(const std::string& applicationDir) {
    std::string appDir;
    if (!host::resolvePath(applicationDir, appDir) || !host::isDirectory(appDir)) return;
    const std::string bundle = InstallJournal::bundleOfApplicationDir(appDir);
    if (!bundle.empty()) recoverBundle(bundle);
    for (const char* kind : {"jre-x64", "jdk-x64", "jre-x32", "jdk-x32"})
        recoverRuntime(appDir + "/runtime/" + kind);
}

void InstallRecovery::removeLauncherArchiveLeftovers(const std::string& pathPrefix) {
    for (const char* suffix : {"tmp.jar", "tmp.jar.lzma"}) {
        // The suffix joins the prefix without a separator: "work/launcher" gives
        // "work/launchertmp.jar".
        const std::string leftover = pathPrefix + suffix;
        if (!somethingAt(leftover)) continue;
        if (host::removeItem(leftover))
            mLog << "Removed the unfinished launcher download " << leftover << std::endl;
    }
}

bool InstallRecovery::completeBundleUpdate(const std::string& bundlePath,
                                           const InstallJournal::Entries& journal) {
    const std::string installed = bundlePath + "/Contents";
    const std::string replaced = InstallJournal::bundleStagingPath(bundlePath) + "/Contents";
    for (const std::string& name : InstallJournal::values(journal, "carry")) {
        // A name from the journal becomes part of a path here, so "..", an empty name or one with
        // a slash is passed over.
        if (!isPlainName(name)) continue;
        const std::string from = replaced + "/" + name;
        const std::string to = installed + "/" + name;
        // Already carried, or the new bundle brought its own.
        if (!somethingAt(from) || somethingAt(to)) continue;
        host::faultPoint("carry a piece over into the new bundle");
        if (!host::renamePath(from, to)) return false;
    }
    // The moves are made durable before the journal goes. Without a journal the staging folder
    // counts as never installed and is deleted, which would take along a piece that had not yet
    // moved on disk.
    host::syncDirectory(installed);
    host::faultPoint("remove the update journal");
    if (!InstallJournal::forBundle(bundlePath).remove()) return false;
    host::faultPoint("remove the replaced bundle");
    host::removeItem(InstallJournal::bundleStagingPath(bundlePath));
    return true;
}

// Both outcomes remove the journal before the staging folder: a stop in between leaves a staging
// folder without a journal, which the next run deletes.
void InstallRecovery::recoverBundle(const std::string& bundlePath) {
    const InstallJournal journal = InstallJournal::forBundle(bundlePath);
    const std::string staging = InstallJournal::bundleStagingPath(bundlePath);
    const std::string partialJournal = journal.path() + ".partial";
    if (!journal.exists() && !somethingAt(staging) && !somethingAt(partialJournal)) return;

    host::FileLock lock(InstallJournal::bundleLockPath(bundlePath));
    if (!lock.held()) {
        mLog << "An update of the application in " << bundlePath
             << " is running; nothing was recovered" << std::endl;
        return;
    }

    InstallJournal::Entries entries;
    if (journal.read(entries)) {
        host::FileIdentity expected, current;
        expected.device = parseNumber(InstallJournal::value(entries, "device"));
        expected.inode = parseNumber(InstallJournal::value(entries, "inode"));
        // A renamed or swapped folder keeps its inode, so finding the recorded device and inode at
        // Contents tells that the staged tree moved in. Inode 0 means the journal named none and
        // never counts.
        bool swapped = host::identityOf(bundlePath + "/Contents", current) && current == expected &&
                       expected.inode != 0;
        if (swapped) {
            if (completeBundleUpdate(bundlePath, entries))
                mLog << "Completed the interrupted update of the application in " << bundlePath
                     << std::endl;
            else
                mLog << "Could not complete the interrupted update of the application in "
                     << bundlePath << "; it is retried at the next start" << std::endl;
            return;
        }
    }
    // Not swapped in: the installed bundle is the old one, whole. What is
    // staged was never installed.
    host::faultPoint("remove the update journal");
    journal.remove();
    host::removeItem(partialJournal);
    host::faultPoint("remove the staged bundle");
    host::removeItem(staging);
    mLog << "Rolled back the interrupted update of the application in " << bundlePath << std::endl;
}

void InstallRecovery::recoverRuntime(const std::string& kindDir) {
    const InstallJournal journal = InstallJournal::forRuntime(kindDir);
    // A staging folder ("<version>_tmp") without a journal was never
    // installed: the installed runtime is whole.
    std::vector<std::string> staged;
    // With a journal present staged stays empty, and the journal's branch below takes care of the
    // staging folder.
    if (!journal.exists()) {
        std::vector<std::string> names;
        host::contentsOfDirectory(kindDir, names);
        for (const std::string& name : names)
            if (name.size() > 4 && name.compare(name.size() - 4, 4, "_tmp") == 0 &&
                host::isDirectory(kindDir + "/" + name))
                staged.push_back(name);
        if (staged.empty()) return;
    }
    host::FileLock lock(InstallJournal::runtimeLockPath(kindDir));
    if (!lock.held()) {
        mLog << "An installation of a runtime in " << kindDir << " is running; nothing was recovered"
             << std::endl;
        return;
    }

    if (!staged.empty()) {
        for (const std::string& name : staged) {
            host::faultPoint("remove a staged runtime");
            host::removeItem(kindDir + "/" + name);
            mLog << "Rolled back the interrupted installation of runtime " << name.substr(0, name.size() - 4)
                 << std::endl;
        }
        return;
    }

    InstallJournal::Entries entries;
    journal.read(entries);
    const std::string version = InstallJournal::value(entries, "version");
    // Whether the version folder exists is what tells the two outcomes apart: the new runtime is
    // renamed to that name as a whole, so with version 17 a folder "17" means finish and only
    // "17_tmp" means undo.
    if (isPlainName(version) && host::isDirectory(kindDir + "/" + version)) {
        // The new runtime is in place: clear the others, as the installation would have.
        std::vector<std::string> names;
        host::contentsOfDirectory(kindDir, names);
        for (const std::string& name : names) {
            const std::string path = kindDir + "/" + name;
            // This clears staging and set-aside folders too; the journal is a file and stays until
            // the end.
            if (name == version || !host::isDirectory(path)) continue;
            host::faultPoint("remove a replaced runtime");
            host::removeItem(path);
        }
        // Its programs may not have been marked yet.
        const std::string home = kindDir + "/" + version;
        std::vector<std::string> programs;
        host::contentsOfDirectory(home + "/bin", programs);
        for (const std::string& program : programs)
            if (!host::isDirectory(home + "/bin/" + program)) host::setPermissions(home + "/bin/" + program, 0755);
        if (host::fileExists(home + "/lib/jspawnhelper")) host::setPermissions(home + "/lib/jspawnhelper", 0755);
        host::faultPoint("remove the runtime journal");
        journal.remove();
        mLog << "Completed the interrupted installation of runtime " << version << std::endl;
        return;
    }
    if (isPlainName(version)) {
        host::faultPoint("remove the staged runtime");
        host::removeItem(kindDir + "/" + version + "_tmp");
        // An installed folder of the same version that was set aside.
        const std::string aside = kindDir + "/" + version + ".old";
        if (host::isDirectory(aside)) {
            host::faultPoint("restore the set-aside runtime");
            host::renamePath(aside, kindDir + "/" + version);
        }
    }
    // For a version that is no plain name nothing but the journal is removed, as no folder can be
    // derived from it.
    host::faultPoint("remove the runtime journal");
    journal.remove();
    mLog << "Rolled back the interrupted installation of runtime " << version << std::endl;
}
