// Serves one URL request as the launcher's helper does, for the tests of
// connections in helpers; exit status 4 when not started as a helper.
// ORVANTA_TEST_HELPER=silent makes it read the request and end without an
// answer; =garbage makes it answer with bytes that are no event.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/UrlHelperProcess.h"

int main() {
    if (host::UrlHelperProcess::checkStart() != host::UrlHelperProcess::Start::Helper) return 4;
    const char* mode = std::getenv("ORVANTA_TEST_HELPER");
    if (mode == nullptr) return host::UrlHelperProcess::serve();
    char buffer[4096];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    if (std::strcmp(mode, "garbage") == 0) {
        const char junk[] = "Xjunk that is no event at all";
        if (write(STDOUT_FILENO, junk, sizeof junk) < 0) return 6;
    }
    return 5;
}
