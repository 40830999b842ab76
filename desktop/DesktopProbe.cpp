// A small program for the desktop tests and the screenshot script: it shows
// the message dialog or the progress window the way the launcher and the
// updater do, and prints what the windows show, read back from GTK, on
// standard output, one line each, flushed at once.
//
//   probe message T X B        host::showMessageBox(T, X, B) on a second
//                              thread; prints the dialog's description once
//                              it is on screen, then "returned"
//   probe failure T X B        the progress window on screen, then the
//                              message as "message" shows it
//   probe window T X P         the progress window with title line T, set
//                              from this thread, detail X and percent P
//                              ("busy": the busy state) set from another;
//                              prints its description and "ready" once it
//                              shows them, "closed" when the user closes it
//   probe download URL         the progress window over a download of URL
//                              whose close action aborts the request; prints
//                              "receiving" at the first progress, then
//                              "status=S code=C bytes=N" when send() returns
//   probe outlive FILE         the progress window, updated all the time;
//                              prints "ready" once it is on screen; when FILE
//                              exists, shows a message, drops the window and
//                              prints "survived"
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/DesktopWindow.h"
#include "host/DesktopModule.h"
#include "host/MessageBox.h"
#include "http/HTTPRequest.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::vector<std::string> describeWindows() {
    std::vector<std::string> lines;
    auto describe = reinterpret_cast<host::DesktopDescribeWindows>(
        host::desktopModuleFunction(host::kDesktopDescribeWindows));
    if (describe == nullptr) return lines;
    describe([](const char* text, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(text); },
             &lines);
    return lines;
}

// Polls the windows until one's description holds every part, or until
// stop() is true or the patience has run out; the description or "".
template <typename Stop>
std::string awaitWindow(const std::vector<std::string>& parts, Stop stop) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline && !stop()) {
        for (const std::string& line : describeWindows()) {
            bool all = true;
            for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
            if (all) return line;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return "";
}

// A flag one thread raises and another waits for.
class Signal {
public:
    void raise() {
        std::lock_guard<std::mutex> lock(mMutex);
        mRaised = true;
        mChanged.notify_all();
    }
    bool raised() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mRaised;
    }
    bool wait(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [this] { return mRaised; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mRaised = false;
};

int message(const std::string& title, const std::string& text, const std::string& button) {
    Signal returned;
    std::thread shower([&] {
        host::showMessageBox(title, text, button);
        returned.raise();
    });
    const std::string shown = awaitWindow({"dialog\t", "\tmapped=1"}, [&] { return returned.raised(); });
    if (!shown.empty()) say(shown);
    shower.join();
    say("returned");
    return 0;
}

int failure(const std::string& title, const std::string& text, const std::string& button) {
    std::unique_ptr<Window> progress = openDesktopWindow(nullptr);
    if (!progress) {
        say("no-window");
        return 3;
    }
    progress->show();
    progress->setTitle("Downloading launcher");
    if (awaitWindow({"window\t", "\tmapped=1"}, [] { return false; }).empty()) return 4;
    return message(title, text, button);
}

int window(const std::string& title, const std::string& text, const std::string& percent) {
    std::unique_ptr<Window> progress = openDesktopWindow(nullptr);
    if (!progress) {
        say("no-window");
        return 3;
    }
    Signal closed;
    progress->setOnClose([&closed] { closed.raise(); });
    progress->show();
    progress->setTitle(title);
    std::thread other([&] {
        // Many changes in a row, as a download reports them: the last wins.
        for (int i = 0; i <= 100; ++i) {
            progress->setProgress(100 - i);
            progress->setText(std::to_string(i) + " / 100");
        }
        progress->setText(text);
        if (percent == "busy") {
            progress->setProgress(100);
            progress->setIndeterminate(true);
        } else {
            progress->setIndeterminate(false);
            progress->setProgress(std::stoi(percent));
        }
    });
    other.join();
    const std::string fraction = percent == "busy" ? "\tbusy=1" : "\tfraction=" + percent + "\t";
    const std::string shown = awaitWindow(
        {"window\t", "\tline=" + title + "\t", "\tdetail=" + text + "\t", fraction, "\tmapped=1"},
        [] { return false; });
    if (shown.empty()) return 4;
    say(shown);
    say("ready");
    if (!closed.wait(std::chrono::seconds(120))) return 5;
    progress->setOnClose({});
    say("closed");
    return 0;
}

int download(const std::string& url) {
    std::unique_ptr<Window> progress = openDesktopWindow(nullptr);
    if (!progress) {
        say("no-window");
        return 3;
    }
    HTTPRequest request(url);
    std::ostringstream body;
    request.setOutputStream(body);
    bool announced = false;  // on the transport's thread only
    request.setOnProgress([&](unsigned long long received, unsigned long long expected) {
        if (expected > 0) progress->setProgress(static_cast<int>(received * 100 / expected));
        char amounts[64];
        std::snprintf(amounts, sizeof amounts, "%.2f / %.2f MB", received / 1000000.0,
                      expected / 1000000.0);
        progress->setText(amounts);
        if (!announced) say("receiving");
        announced = true;
    });
    progress->show();
    progress->setTitle("Downloading launcher");
    progress->setText("");
    progress->setIndeterminate(false);
    progress->setOnClose([&request] { request.abort(); });
    request.send();
    progress->setOnClose({});
    say("status=" + std::to_string(request.getResponse().getStatus()) +
        " code=" + std::to_string(request.getResponse().getResponseCode()) +
        " bytes=" + std::to_string(body.str().size()));
    return 0;
}

int outlive(const std::string& marker) {
    std::unique_ptr<Window> progress = openDesktopWindow(nullptr);
    if (!progress) {
        say("no-window");
        return 3;
    }
    progress->show();
    progress->setTitle("Downloading runtime");
    if (awaitWindow({"window\t", "\tmapped=1"}, [] { return false; }).empty()) return 4;
    say("ready");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
        if (std::FILE* file = std::fopen(marker.c_str(), "r")) {
            std::fclose(file);
            host::showMessageBox("Orvanta updater", "The display has gone.", "OK");
            progress.reset();
            say("survived");
            return 0;
        }
        progress->setProgress(i % 101);
        progress->setText(std::to_string(i));
        std::this_thread::sleep_for(kPollInterval);
    }
    return 5;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "message") return message(args[1], args[2], args[3]);
    if (args.size() == 4 && args[0] == "failure") return failure(args[1], args[2], args[3]);
    if (args.size() == 4 && args[0] == "window") return window(args[1], args[2], args[3]);
    if (args.size() == 2 && args[0] == "download") return download(args[1]);
    if (args.size() == 2 && args[0] == "outlive") return outlive(args[1]);
    return 1;
}
