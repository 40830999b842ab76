// orvanta_demo_server FOLDER
//
// Serves the files below FOLDER over HTTPS on 127.0.0.1, with a certificate
// from a throw-away CA made at start, for the demo and for trying the
// bootstrap by hand. Prints "port N" and "ca PATH" on standard output once
// it listens (the CA file lives as long as the server), then serves until
// SIGINT, SIGTERM or SIGHUP, prints the requests it received on standard
// error and removes its files. Exit status 2 on a usage error, 1 when the
// server cannot start.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <string>

#include "testing/HttpsTestServer.h"

int main(int argc, char** argv) {
    if (argc != 2 || !std::filesystem::is_directory(argv[1])) {
        std::cerr << "usage: orvanta_demo_server FOLDER (an existing folder to serve)\n";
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
    server.setDocumentRoot(std::filesystem::absolute(argv[1]).string());
    std::cout << "port " << server.port() << "\n"
              << "ca " << server.caBundlePath() << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    for (const testing_support::RecordedRequest& request : server.requests()) {
        std::cerr << "orvanta_demo_server: request " << request.requestLine << "\n";
    }
    return 0;
}
