#pragma once

#include <string>

namespace host {

// The user's folder for application data (Application Support on macOS):
// $XDG_DATA_HOME when it holds an absolute path, else $HOME/.local/share
// (the home taken from the user database when HOME is unset or relative).
// Creates nothing; "" when no home can be found.
std::string applicationSupportFolder();

}  // namespace host
