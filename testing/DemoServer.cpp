// orvanta_demo_server [--pause-ms N] FOLDER
//
// Serves the files below FOLDER over HTTPS on 127.0.0.1, with a certificate
// from a throw-away CA made at start, for the demo and for trying the
// bootstrap by hand. Prints "port N" and "ca PATH" on standard output once
// it listens (the CA file lives as long as the server), then serves until
// SIGINT, SIGTERM or SIGHUP, prints the requests it received on standard
// error and removes its files. --pause-ms pauses N milliseconds after each
// 256 KiB of a file, so that a download lasts long enough to be watched.
// Exit status 2 on a usage error, 1 when the server cannot start.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <chrono>
#include <string>
#include <vector>

#include "testing/HttpsTestServer.h"

namespace {

// The pause of "--pause-ms N": 0 to 10000; -1 when N is not such a number.
long pauseOf(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    long value = std::stol(text);
    return value <= 10000 ? value : -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    long pause = 0;
    if (arguments.size() == 3 && arguments[0] == "--pause-ms") {
        pause = pauseOf(arguments[1]);
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (pause < 0 || arguments.size() != 1 || !std::filesystem::is_directory(arguments[0])) {
        std::cerr << "usage: orvanta_demo_server [--pause-ms N] FOLDER (an existing folder to "
                     "serve; N up to 10000)\n";
        return 2;
    }
    // Blocked before the server's threads exist, so that they inherit the
    // mask and only sigwait below takes these signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    testing_support::HttpsTestServer server;
    if (server.port() == 0) {
        std::cerr << "orvanta_demo_server: cannot start the server\n";
        return 1;
    }
    server.setDocumentRoot(std::filesystem::absolute(arguments[0]).string(),
                           std::chrono::milliseconds(pause));
    std::cout << "port " << server.port() << "\n"
              << "ca " << server.caBundlePath() << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    for (const testing_support::RecordedRequest& request : server.requests()) {
        std::cerr << "orvanta_demo_server: request " << request.requestLine << "\n";
    }
    return 0;
}
