/*
 * Resolves the per-user folder, creates it if absent, then tests the outcome, logging the cause of
 * a failure separately from the player's text.
 */
#include "main/DataFolder.h"

#include "host/FileManager.h"
#include "host/SystemLog.h"
#include "platform/PlatformOSX.h"

bool DataFolder::prepare(std::string& path, std::string& message) {
    path = getOSXAppFolder();
    if (path.empty()) {
        host::systemLog("No home folder: HOME is not an absolute path and the user database has "
                        "no entry for this user");
        message = "Unable to start Orvanta: no home folder was found for this user.";
        return false;
    }
    // Success is judged by the checks below, so a folder another process makes first also passes.
    if (!host::isDirectory(path)) host::createDirectory(path, true);
    if (!host::isDirectory(path) || !host::isWritableFile(path)) {
        // Asks again to pick the word: an existing read-only folder gives "written", an absent one
        // "made".
        host::systemLog("The data folder " + path + " cannot be " +
                        (host::isDirectory(path) ? "written" : "made"));
        message = "Unable to start Orvanta: its data folder \"" + path +
                  "\" cannot be written. Please check its permissions.";
        return false;
    }
    return true;
}
