#include "host/UrlHelperProcess.h"
#include "main/LauncherMain.h"

int main(int argc, char** argv) {
    // Started again by itself to make one URL connection in a process of its own.
    if (host::UrlHelperProcess::isHelper()) return host::UrlHelperProcess::serve();
    return launcherMain(argc, argv);
}
