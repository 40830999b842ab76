/*
 * Finds the desktop module beside the running executable, opens it at most once and looks up entry
 * points in it. A request passes the display check first and then reaches the one shared
 * LoadedModule, whose mutex covers both the load and the lookup.
 */
#include "host/DesktopModule.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "host/DynamicLibrary.h"
#include "host/PathUtilities.h"
#include "host/RunningExecutable.h"

namespace host {

namespace {

// The module, loaded once per process and kept: its GTK thread and the
// GLib types it registers must outlive every caller.
class LoadedModule {
public:
    static LoadedModule& instance() {
        static LoadedModule module;
        return module;
    }

    void* function(const std::string& name) {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mTried) {
            // Set whatever the outcome, so a module that failed to load is not tried again.
            mTried = true;
            const std::string path = desktopModulePath();
            if (!path.empty()) mLibrary.emplace(path, /*keepLoaded=*/true);
        }
        return mLibrary ? mLibrary->symbol(name) : nullptr;
    }

private:
    LoadedModule() = default;

    std::mutex mMutex;
    bool mTried = false;        // guarded by mMutex
    std::optional<DynamicLibrary> mLibrary;  // guarded by mMutex
};

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

bool hasGraphicalDisplay() {
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

std::string desktopModulePath() {
    std::string raw;
    std::string resolved;
    if (!readExecutablePath(raw)) return "";
    // Started through a link, the program looks beside the real file; the unresolved path is the
    // fallback.
    if (!resolvePath(raw, resolved)) resolved = raw;
    const std::string::size_type slash = resolved.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : resolved.substr(0, slash);
    return appendPathComponent(folder, kDesktopModuleName);
}

void* desktopModuleFunction(const std::string& name) {
    // Checked before the module is touched, so a call without a display does not use up the single
    // load attempt.
    if (!hasGraphicalDisplay()) return nullptr;
    return LoadedModule::instance().function(name);
}

}  // namespace host
