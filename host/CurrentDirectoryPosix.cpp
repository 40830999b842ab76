/*
 * Hands the path to chdir and turns its result into a bool.
 */
#include "host/CurrentDirectory.h"

#include <unistd.h>

namespace host {

bool changeCurrentDirectory(const std::string& dir) {
    return chdir(dir.c_str()) == 0;
}

}  // namespace host
