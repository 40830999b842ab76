// A program that plays a script of window calls, for the tests of the
// terminal window: each argument is one step. It talks to its test on
// standard output and takes go-aheads from standard input.
//   window / end-window     create / destroy the window
//   show, title=T, text=T, progress=N, busy=0|1
//   ramp                    progress 0..100 with "x.xx / 3.00 MB" texts
//   hammer                  every operation from four threads at once
//   message=T               a standard-error line, as a message box writes
//   close-action            store an action that reports "closed" (and on
//                           which thread) on standard output
//   ready                   write "ready" on standard output
//   await-input             wait for a line on standard input
//   await-close             wait (at most 60 s) until the action has run
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/StandardError.h"
#include "tasks/TerminalWindow.h"

namespace {

std::string valueOf(const std::string& step, const std::string& name) {
    return step.compare(0, name.size() + 1, name + "=") == 0 ? step.substr(name.size() + 1) : "";
}

bool startsWith(const std::string& step, const std::string& name) {
    return step.compare(0, name.size() + 1, name + "=") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<TerminalWindow> window;
    std::mutex mutex;
    std::condition_variable closedChanged;
    bool closed = false;
    const std::thread::id mainThread = std::this_thread::get_id();

    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        if (step == "window") {
            window = std::make_unique<TerminalWindow>(nullptr);
        } else if (step == "end-window") {
            window.reset();
        } else if (step == "show") {
            window->show();
        } else if (startsWith(step, "title")) {
            window->setTitle(valueOf(step, "title"));
        } else if (startsWith(step, "text")) {
            window->setText(valueOf(step, "text"));
        } else if (startsWith(step, "progress")) {
            window->setProgress(std::stoi(valueOf(step, "progress")));
        } else if (startsWith(step, "busy")) {
            window->setIndeterminate(valueOf(step, "busy") == "1");
        } else if (step == "ramp") {
            for (int percent = 0; percent <= 100; ++percent) {
                char text[64];
                std::snprintf(text, sizeof text, "%.2f / %.2f MB", percent * 0.03, 3.0);
                window->setProgress(percent);
                window->setText(text);
            }
        } else if (step == "hammer") {
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([&window, t] {
                    for (int n = 0; n < 5000; ++n) {
                        window->setTitle("Step " + std::to_string(n / 1000));
                        window->setText("thread " + std::to_string(t) + " call " + std::to_string(n));
                        window->setProgress(n % 101);
                        window->setIndeterminate(n % 7 == 0);
                        window->show();
                    }
                });
            }
            for (std::thread& thread : threads) thread.join();
        } else if (startsWith(step, "message")) {
            host::writeLineToStandardError(valueOf(step, "message"));
        } else if (step == "close-action") {
            window->setOnClose([&] {
                bool onMain = std::this_thread::get_id() == mainThread;
                std::cout << (onMain ? "closed on the main thread" : "closed") << std::endl;
                std::lock_guard<std::mutex> lock(mutex);
                closed = true;
                closedChanged.notify_all();
            });
        } else if (step == "ready") {
            std::cout << "ready" << std::endl;
        } else if (step == "await-input") {
            std::string line;
            std::getline(std::cin, line);
        } else if (step == "await-close") {
            std::unique_lock<std::mutex> lock(mutex);
            if (!closedChanged.wait_for(lock, std::chrono::seconds(60), [&] { return closed; })) {
                return 3;
            }
        } else {
            std::cerr << "unknown step " << step << std::endl;
            return 2;
        }
    }
    return 0;
}
