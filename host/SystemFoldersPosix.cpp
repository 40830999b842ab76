/*
 * Builds the path as text only; whether the folder exists is not checked.
 */
#include "host/SystemFolders.h"

#include <cstdlib>

#include "host/PathUtilities.h"

namespace host {

std::string applicationSupportFolder() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // An empty value fails the '/' test too.
    if (dataHome != nullptr && dataHome[0] == '/') return dataHome;

    std::string home = homeFolder();
    if (home.empty()) return "";
    return home + "/.local/share";
}

}  // namespace host
