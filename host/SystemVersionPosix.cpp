/*
 * Joins the sysname and release fields of uname with one space.
 */
#include "host/SystemVersion.h"

#include <sys/utsname.h>

namespace host {

std::string operatingSystemVersion() {
    utsname name{};
    if (uname(&name) != 0) return "";
    return std::string(name.sysname) + " " + name.release;
}

}  // namespace host
