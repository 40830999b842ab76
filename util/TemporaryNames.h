#pragma once

#include <string>
#include <vector>

class LogFile;

// Every name the updater makes for its own work in the start folder (the
// folder of launcher.jar) and the temporary folder (--tmpDir, the start
// folder by default): the downloads' targets, their partial files and
// resume records, and what the installations decode beside them. The
// downloads, the installations and the clean-ups ask it for these names and
// for which of them are stale, so that nothing made there is left without an
// owner. Only remove() touches the disk. Stateless; any thread.
class TemporaryNames {
public:
    // One name in one folder.
    struct Entry {
        std::string folder;
        std::string name;
        std::string path() const { return folder + "/" + name; }
    };

    // The self-update's download: "tmpLauncher.tmp".
    static std::string bundleDownload(const std::string& tmpDir);
    // The runtime's archive without its extension ("/_tmpJava" joined to the
    // folder, a doubled separator kept): downloaded
    // as base + ".lzma", decoded into base + ".zip".
    static std::string runtimeArchiveBase(const std::string& tmpDir);
    static std::string runtimeDownload(const std::string& base) { return base + ".lzma"; }
    static std::string runtimeDecoded(const std::string& base) { return base + ".zip"; }
    // The launcher archive's prefix ("launcher", beside launcher.jar):
    // downloaded as prefix + "tmp.jar.lzma", decoded into prefix + "tmp.jar".
    static std::string launcherPrefix(const std::string& launcherDir);
    static std::string launcherDownload(const std::string& prefix) { return prefix + "tmp.jar.lzma"; }
    static std::string launcherDecoded(const std::string& prefix) { return prefix + "tmp.jar"; }
    // A patch of the installed launcher.jar, downloaded beside it; applied,
    // it makes the decoded file as the archive does.
    static std::string launcherPatch(const std::string& prefix) { return prefix + "tmp.jar.ovdelta"; }

    // Where a download's bytes arrive, and the record that lets them be
    // continued.
    static std::string partialOf(const std::string& target) { return target + ".partial"; }
    static std::string recordOf(const std::string& target) { return target + ".partial.record"; }

    // Every download's target in the two folders.
    static std::vector<Entry> downloadTargets(const std::string& tmpDir, const std::string& launcherDir);
    // What a run that ended early leaves and no later step takes up: the
    // targets and what was decoded from them. Partial files and records are
    // not among them: a later download may continue them.
    static std::vector<Entry> unfinished(const std::string& tmpDir, const std::string& launcherDir);
    // The partial files and records that no download of this run continues:
    // those of every target but the given ones (this run's downloads).
    static std::vector<Entry> stalePartials(const std::string& tmpDir, const std::string& launcherDir,
                                            const std::vector<std::string>& continuedTargets);

    // Removes whatever is at each entry (a link as a link, a folder with
    // what it holds), with the line "<what> <path>" for each one removed.
    static void remove(const std::vector<Entry>& entries, LogFile& log, const std::string& what);
};
