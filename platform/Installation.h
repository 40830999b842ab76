#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/DirectoryHandle.h"
#include "host/FileLock.h"
#include "platform/InstallJournal.h"
#include "platform/Platform.h"

class LogFile;
class PlatformCommon;
class StagedBundle;

// Everything that changes what is installed: the self-update of the bundle
// (staged beside "Contents", journaled, swapped in, pieces carried over),
// the runtime's installation step, the recovery of what a crash left, the
// clean-ups of leftovers, and the locks. It guarantees:
// - An installation is whole or untouched: a crash at any instant leaves
//   the old or the new piece, and the next start's recovery completes or
//   rolls back what it finds; the installed "Contents" ends with its
//   launcher, its updater and its runtime. Recovery never removes what may
//   be the only copy of a piece: a journal it cannot read means "decide
//   from the folders".
// - One updater per installation: the updater's lock (the bundle's folder
//   and the start directory) is held for its whole run; recovery, clean-ups
//   and installations leave alone an installation another process holds.
// - No link in our folders is followed: a link where our own file or
//   folder should be is removed (never what it points to) or the step
//   refuses, with one log line. A runtime version folder that is a link to
//   an installed JDK is allowed.
// Called from the entry's thread only. The log must outlive the object.
class Installation {
public:
    // The exclusive lock of an updater's whole run. Move-only.
    class UpdaterLock {
    public:
        UpdaterLock() = default;
        // Takes the locks of the bundle's folder and of the start directory,
        // retrying for up to patience while another process holds one (a
        // launcher's recovery holds the bundle's briefly). A path that is
        // empty or cannot be opened is not locked and does not count as
        // busy.
        UpdaterLock(const std::string& bundlePath, const std::string& startDirectory,
                    std::chrono::milliseconds patience);
        // Another process holds the installation.
        bool busy() const { return mBusy; }
        // The bundle whose folder this lock holds; "" when none.
        const std::string& bundlePath() const { return mBundlePath; }

    private:
        std::unique_ptr<host::FileLock> mBundle;
        std::unique_ptr<host::FileLock> mStart;
        std::string mBundlePath;
        bool mBusy = false;
    };

    explicit Installation(LogFile& log);

    // The updater's lock, held from now on by this object; the steps below
    // then take no lock of their own on that bundle.
    void adoptUpdaterLock(UpdaterLock lock);

    // Settles what a crash interrupted in the bundle around applicationDir
    // (when it is a bundle's "Contents") and in the runtime folders below
    // applicationDir/runtime, with one log line per installation settled.
    // Idempotent. Leaves alone an installation another process holds.
    void recover(const std::string& applicationDir);

    // Removes what a crashed download or installation left in the
    // temporary and launcher folders (TemporaryNames::unfinished), a link
    // there as a link. Partial downloads are left for the manifest's check
    // and the downloads to judge. Only under the updater's lock.
    void removeDownloadLeftovers(const std::string& tmpDir, const std::string& launcherDir);

    // The self-update (see PlatformOSX::unpackUpdater): the archive is
    // extracted into "<bundle>/.update", checked, flushed, journaled and
    // swapped in for "Contents"; where the file system cannot swap, the old
    // "Contents" is set aside and the new one moved in by two renames under
    // the same journal. The current directory must be the application
    // directory; it is that directory again afterwards.
    UnpackUpdaterResult installBundle(PlatformCommon& platform, const File& archive,
                                      const std::string& applicationDir, bool useJdk, bool is64Bit,
                                      const std::string& expectedAppHash);

    // The folder in which a new bundle's tree is built from the installed
    // one ("<bundle>/.update-tree", its tree at "Contents"), beside the
    // installed "Contents" on its file system; "" when applicationDir is not
    // a bundle's "Contents". What is there is no installation: it may be
    // removed at any time the installation's lock is held.
    static std::string bundleTreePath(const std::string& applicationDir);
    // Removes that folder, with one log line, when something is there;
    // only under the updater's lock, and when no build is under way.
    void removeBundleTree(const std::string& applicationDir);
    // The self-update from the tree built there: moved into the staging
    // folder and from there on as installBundle; the built folder goes once
    // the new bundle is in place.
    UnpackUpdaterResult installBundleTree(Platform& platform, const std::string& applicationDir, bool useJdk,
                                          bool is64Bit, const std::string& expectedAppHash);

    // The lock of a runtime kind folder (such as ".../runtime/jre-x64"),
    // which is made a real folder first: a link there is removed itself.
    // held() tells whether it was taken.
    std::unique_ptr<host::FileLock> lockRuntimeFolder(const std::string& kindDir);

    enum class RuntimeResult { Installed, Discarded, Failed };
    // The runtime installation's file steps: decodes archiveBase + ".lzma",
    // unpacks it into javaDir + "_tmp", journals, and moves it to javaDir
    // (a folder of that version set aside until then). Discarded when
    // closed is set once it is unpacked. Leaves no temporary file. The
    // caller holds lockRuntimeFolder() of the kind folder, and afterwards
    // finishes with finishRuntime().
    RuntimeResult installRuntime(Platform& platform, const std::string& archiveBase,
                                 const std::string& javaDir, const std::atomic<bool>& closed);
    // Marks the new runtime's programs executable and removes the journal.
    void finishRuntime(const std::string& javaDir);
    // The runtime's steps in their order: the kind folder's lock, then
    // installRuntime(); once installed, every version folder in keepIn (the
    // kind folder relative to the current directory) but keepVersion goes
    // (clearOldJREs) and finishRuntime() ends it. The lock is released on
    // return.
    RuntimeResult installRuntimeVersion(Platform& platform, const std::string& archiveBase,
                                        const std::string& javaDir, const std::string& keepIn,
                                        const std::string& keepVersion, const std::atomic<bool>& closed);

    // The launcher archive's steps: compressedPath decoded into jarPath
    // (unless the download decoded it already: decodedSha1, the SHA-1 taken
    // as it was written, is then not empty), its SHA-1 checked when one is
    // expected (the one taken while it was decoded),
    // flushed, and renamed over installedPath in one step, the folder
    // flushed. False, with a log line, the installed archive untouched and
    // no temporary file left, when a step fails.
    bool installLauncherArchive(Platform& platform, const std::string& compressedPath,
                                const std::string& jarPath, const std::string& decodedSha1,
                                const std::string& expectedHash, const std::string& installedPath);

    // The runtime clean-ups below the current directory's kind folder
    // (kindDir relative to it, "runtime/jre-x64"): the leftovers of an
    // unpacking ("*_tmp" folders, files whose name holds "tmp"), and every
    // version folder but keep. A kind folder that is a link is left alone.
    void clearTmpFiles(const std::string& kindDir);
    void clearOldJREs(const std::string& kindDir, const std::string& keep);

    // A runtime version names one folder: one plain path component, no
    // "\" and no NUL.
    static bool isPlainName(const std::string& name);
    // Marks the regular files of home/bin and home/lib/jspawnhelper
    // executable, logging the bin folder when asked; a home that is a link
    // is not ours to change.
    void markRuntimeExecutable(const std::string& home, bool logged = true);

private:
    // Where a self-update's tree comes from: check() before anything is
    // made ("" or a problem), fill() into the staging folder ("" or a
    // problem), consumed() once the new bundle is in place.
    struct BundleSource {
        std::function<std::string()> check;
        std::function<std::string(StagedBundle&)> fill;
        std::function<void()> consumed;
    };
    UnpackUpdaterResult installStaged(Platform& platform, const BundleSource& source,
                                      const std::string& applicationDir, bool useJdk, bool is64Bit,
                                      const std::string& expectedAppHash);
    // The installation lock of the bundle, unless the updater's lock holds it.
    bool lockBundle(const std::string& bundlePath, std::unique_ptr<host::FileLock>& lock) const;
    void recoverBundle(const std::string& bundlePath);
    // Every staging folder of the kind folder is settled, whatever its
    // journal names.
    void recoverRuntime(const std::string& applicationDir, const std::string& kind);
    // Without a journal that names a version: from what the folders hold.
    void settleDamagedRuntime(const host::DirectoryHandle& kindHandle, const std::string& kindDir);
    // With one: completed when that version is in place, else rolled back.
    void settleJournaledRuntime(const host::DirectoryHandle& kindHandle, const std::string& kindDir,
                                const std::string& version);
    // Moves into Contents whatever it lacks that the other side (the
    // staged tree) holds, but the pieces the update drops; removes the
    // journal and then the staging folder once nothing in it is needed.
    // staging, when given, is the staging folder's handle (else it is
    // opened by its name).
    bool settleFromFolders(const std::string& bundlePath, const std::vector<std::string>& carry,
                           const host::DirectoryHandle* staging = nullptr);
    void rollBackBundle(const std::string& bundlePath);

    LogFile& mLog;
    UpdaterLock mUpdaterLock;
};
