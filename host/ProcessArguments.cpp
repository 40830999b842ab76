/*
 * Copies argv into a list of strings, skipping null entries; a null argv gives an empty list.
 */
#include "host/ProcessArguments.h"

namespace host {

std::list<std::string> processArguments(int argc, const char* const* argv) {
    std::list<std::string> arguments;
    for (int i = 0; i < argc && argv != nullptr; ++i) {
        if (argv[i] != nullptr) arguments.emplace_back(argv[i]);
    }
    return arguments;
}

}  // namespace host
