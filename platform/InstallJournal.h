#pragma once

#include <string>
#include <utility>
#include <vector>

// A small record that an installation writes before the step that changes
// what is installed, and removes when everything is in place, so that the
// next start can tell a half-done installation and complete or roll it back.
// It is written beside its place, flushed and renamed over it: a reader sees
// the whole record or none. Lines are "key=value"; values hold no line
// breaks. Failures are reported by the results; nothing throws.
class InstallJournal {
public:
    using Entries = std::vector<std::pair<std::string, std::string>>;

    explicit InstallJournal(std::string path);

    // The self-update of the bundle at bundlePath (the folder that holds
    // "Contents"): its journal and its staging folder beside "Contents" in
    // the bundle's own folder, on the same file system; the lock (for
    // host::FileLock) is that folder itself.
    static InstallJournal forBundle(const std::string& bundlePath);
    static std::string bundleStagingPath(const std::string& bundlePath);
    static std::string bundleLockPath(const std::string& bundlePath);
    // The installation of a runtime version in a kind folder such as
    // ".../runtime/jre-x64": the journal inside it, the lock the folder
    // itself.
    static InstallJournal forRuntime(const std::string& kindDir);
    static std::string runtimeLockPath(const std::string& kindDir);
    // The bundle around an application directory: its parent when the
    // directory's own name is "Contents"; "" otherwise.
    static std::string bundleOfApplicationDir(const std::string& applicationDir);

    const std::string& path() const { return mPath; }
    bool exists() const;
    // Durable once it returns true.
    bool write(const Entries& entries) const;
    // False when there is no journal or it is not a whole record; a link,
    // FIFO or device at its path is never followed or opened, and is no
    // record either.
    bool read(Entries& entries) const;
    // Removes it and flushes its folder; true when it is gone.
    bool remove() const;

    // The first value of key; "" when missing.
    static std::string value(const Entries& entries, const std::string& key);
    // Every value of key, in order.
    static std::vector<std::string> values(const Entries& entries, const std::string& key);

private:
    std::string mPath;
};
