#include "host/UrlHelperProcess.h"
#include "main/LauncherMain.h"

int main(int argc, char** argv) {
    // Started again by itself to make one URL connection in a process of its own.
    const host::UrlHelperProcess::Start start = host::UrlHelperProcess::checkStart();
    if (start == host::UrlHelperProcess::Start::Helper) return host::UrlHelperProcess::serve();
    return launcherMain(argc, argv, start == host::UrlHelperProcess::Start::Ignored);
}
