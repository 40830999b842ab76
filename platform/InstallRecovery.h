#pragma once

#include <string>

#include "platform/InstallJournal.h"

class LogFile;

// Finishes what a crash interrupted: an installation whose journal or
// staging folder is found at start is completed (when its new piece is
// already in place) or rolled back (otherwise), with one log line saying
// which. Run at the start of both entries before anything reads the
// installed files. Idempotent: a crash during recovery is mended by the next
// one. Takes the installation's lock and recovers nothing while another
// process holds it. Paths are absolute or relative to the current
// directory; the log must outlive the object.
class InstallRecovery {
public:
    explicit InstallRecovery(LogFile& log);

    // The self-update of the bundle around applicationDir (when it is a
    // bundle's "Contents") and the runtime installations below
    // applicationDir/runtime.
    void recover(const std::string& applicationDir);
    // The temporary files of the launcher archive's installation, pathPrefix
    // followed by "tmp.jar" and "tmp.jar.lzma": never installed pieces, so
    // they are removed. Only when no download can be writing them.
    void removeLauncherArchiveLeftovers(const std::string& pathPrefix);

    // Completes a self-update whose new "Contents" has been swapped in:
    // carries the journal's pieces over from the replaced tree, removes the
    // journal, then the replaced tree. The caller holds the bundle's lock.
    // False, with the journal kept for the next start, when a piece cannot
    // be carried over.
    static bool completeBundleUpdate(const std::string& bundlePath,
                                     const InstallJournal::Entries& journal);

private:
    void recoverBundle(const std::string& bundlePath);
    void recoverRuntime(const std::string& kindDir);

    LogFile& mLog;
};
