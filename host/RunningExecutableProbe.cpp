// A small program for the host tests: they place it at chosen paths (inside
// a bundle layout, behind symbolic links, without a display) and read what
// the host layer answers from a real process.
//
//   probe paths            raw executable path, resolved path, bundle path,
//                          one per line, on standard output
//   probe message T X B    host::showMessageBox(T, X, B)
//   probe log LINE         host::systemLog(LINE)
#include <cstdio>
#include <string>

#include "host/MessageBox.h"
#include "host/PathUtilities.h"
#include "host/RunningExecutable.h"
#include "host/SystemLog.h"

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "paths" && argc == 2) {
        std::string raw;
        std::string resolved;
        if (!host::readExecutablePath(raw)) return 2;
        if (!host::resolvePath(raw, resolved)) return 3;
        std::printf("%s\n%s\n%s\n", raw.c_str(), resolved.c_str(), host::mainBundlePath().c_str());
        return 0;
    }
    if (command == "message" && argc == 5) {
        host::showMessageBox(argv[2], argv[3], argv[4]);
        return 0;
    }
    if (command == "log" && argc == 3) {
        host::systemLog(argv[2]);
        return 0;
    }
    return 1;
}
