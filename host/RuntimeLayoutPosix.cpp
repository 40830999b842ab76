/*
 * Picks the runtime library's relative path at compile time, by platform.
 */
#include "host/RuntimeLayout.h"

namespace host {

std::string runtimeLibraryPath() {
#ifdef __APPLE__
    return "lib/jli/libjli.dylib";
#else
    return "lib/server/libjvm.so";
#endif
}

}  // namespace host
