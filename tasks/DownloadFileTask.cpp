#include "tasks/DownloadFileTask.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <utility>

#include "http/HTTPRequest.h"
#include "tasks/TaskRunner.h"
#include "tasks/Window.h"
#include "util/LogFile.h"
#include "util/SHA256.h"

namespace {

using Clock = std::chrono::system_clock;

// What the close action shares with the run: whether the window was
// closed, and the request of the attempt in flight. The action reaches a
// request only under the lock, and an attempt withdraws its request under
// the same lock before the request ends. The flag itself is read without
// the lock: the progress callback reads it, and an abort under the lock
// waits for a callback in flight.
struct CloseState {
    std::mutex mutex;
    std::atomic<bool> closed{false};
    HTTPRequest* request = nullptr;   // guarded by mutex

    void close() {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        if (request != nullptr) request->abort();
    }
    bool isClosed() const { return closed; }
    // Makes request the one a close aborts; false (and nothing set) when
    // the window was closed already.
    bool attach(HTTPRequest* attempt) {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed) return false;
        request = attempt;
        return true;
    }
    void detach() {
        std::lock_guard<std::mutex> lock(mutex);
        request = nullptr;
    }
};

enum class Outcome { Retry, Success, Aborted };

std::string slowConnectionText(unsigned int seconds) {
    return "The connection is slow: under " + std::to_string(HTTPRequest::kSpeedFloorBytesPerSecond / 1024) +
           " KB/s for " + std::to_string(seconds) + " s";
}

}  // namespace

DownloadFileTask::DownloadFileTask(const std::string& url, const std::string& targetPath,
                                   const std::string& title, int numberOfTries,
                                   const std::string& expectedHash, TaskPointer successTask,
                                   TaskPointer failureTask, LogFile& log, TaskFactory& factory)
    : Task(log, factory),
      mURL(url),
      mFile(targetPath),
      mExpectedHash(expectedHash),
      mTitle(title),
      mNumberOfTries(numberOfTries),
      mSuccessTask(std::move(successTask)),
      mFailureTask(std::move(failureTask)) {}

bool DownloadFileTask::run(TaskRunner& runner, Platform* platform, Window& window,
                           Settings& settings, TaskPointer parent) {
    (void)platform;
    (void)settings;
    (void)parent;
    window.show();

    auto closeState = std::make_shared<CloseState>();
    Outcome outcome = Outcome::Retry;
    for (int attempt = 0; attempt < mNumberOfTries && outcome == Outcome::Retry; ++attempt) {
        window.setTitle(mTitle);
        window.setText("");
        window.setIndeterminate(false);
        auto lastUpdate = std::make_shared<Clock::time_point>(Clock::now());

        HTTPRequest request(mURL);
        mFile.openFile(std::ios::out | std::ios::binary);
        request.setOutputStream(mFile.stream());
        // Seconds below the transport's speed floor, 0 while it is above;
        // the window says so instead of the sizes.
        auto slowFor = std::make_shared<std::atomic<unsigned int>>(0);
        request.setOnSlowness([&window, slowFor](unsigned int seconds) {
            *slowFor = seconds;
            if (seconds > 0) window.setText(slowConnectionText(seconds));
        });
        // Runs on the transport's thread, which alone touches lastUpdate.
        request.setOnProgress([&window, &request, closeState, lastUpdate, slowFor](
                                  unsigned long long received, unsigned long long expected) {
            // A close that came just before the try began is caught here.
            if (closeState->isClosed()) request.abort();
            Clock::time_point now = Clock::now();
            auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastUpdate).count();
            if (elapsed <= 100) return;
            *lastUpdate = now;
            window.setProgress(progressPercent(received, expected));
            unsigned int slow = *slowFor;
            window.setText(slow > 0 ? slowConnectionText(slow) : progressText(received, expected));
        });
        window.setOnClose([closeState] { closeState->close(); });

        if (closeState->attach(&request)) {
            request.send();
            closeState->detach();
        }
        mFile.close();

        const HTTPResponse& response = request.getResponse();
        if (closeState->isClosed() || response.getStatus() == HTTPResponse::Aborted) {
            mFailureMessage = "Aborted";
            outcome = Outcome::Aborted;
        } else if (response.getStatus() == HTTPResponse::Finished &&
                   response.getResponseCode() < 400) {
            if (verify()) outcome = Outcome::Success;
        } else {
            mFailureMessage = "Failed to download";
        }
    }
    // No action may outlive the run: it refers to this run's state.
    window.setOnClose({});

    if (outcome == Outcome::Success) {
        if (mSuccessTask) runner.addTaskNext(mSuccessTask, shared_from_this());
        return true;
    }
    mFile.remove();
    if (mFailureTask) runner.addTaskNext(mFailureTask, shared_from_this());
    return outcome != Outcome::Aborted;
}

bool DownloadFileTask::verify() {
    std::string received = mFile.getSHA1();
    bool hashMatches = received == mExpectedHash;
    std::error_code error;
    unsigned long long size = std::filesystem::file_size(mFile.getNativePath(), error);
    bool sizeMatches = !mExpectedSize || (!error && size == *mExpectedSize);
    std::string received256 = mExpectedSha256.empty() ? "" : SHA256::fromFile(mFile.getNativePath());
    bool sha256Matches = mExpectedSha256.empty() || received256 == mExpectedSha256;
    if (hashMatches && sizeMatches && sha256Matches) return true;

    showFailedFileSize();
    showDataOfFailedFile();
    if (!hashMatches) mLog << "Expected SHA-1 " << mExpectedHash << ", received " << received << std::endl;
    if (!sizeMatches)
        mLog << "Expected size " << *mExpectedSize << " bytes, received "
             << (error ? std::string("none") : std::to_string(size)) << std::endl;
    if (!sha256Matches)
        mLog << "Expected SHA-256 " << mExpectedSha256 << ", received " << received256 << std::endl;
    return false;
}

void DownloadFileTask::showFailedFileSize() {
    mLog << "Failed to download, hash mismatch" << std::endl;
    std::ifstream file(mFile.getNativePath(), std::ios::in | std::ios::binary | std::ios::ate);
    long long size = file.is_open() ? static_cast<long long>(file.tellg()) : -1;
    // An unreadable file reports -1, which shows as 0 kB.
    mLog << "Size of downloaded file: " << size / 1024 << " kB" << std::endl;
}

void DownloadFileTask::showDataOfFailedFile() {
    std::ifstream file(mFile.getNativePath(), std::ios::in | std::ios::binary);
    if (!file.is_open()) return;
    char buffer[10] = {};
    file.read(buffer, sizeof buffer);
    bool text = std::none_of(std::begin(buffer), std::end(buffer),
                             [](char c) { return static_cast<unsigned char>(c) > 127; });
    if (!text) return;
    mLog << "Data of downloaded file starts width: \"" << std::string(buffer, sizeof buffer)
         << "\" - Possibly bad proxy :(" << std::endl;
}

std::string DownloadFileTask::progressText(unsigned long long received,
                                           unsigned long long expected) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f / %.2f MB",
                  static_cast<double>(static_cast<float>(received) / 1000000),
                  static_cast<double>(static_cast<float>(expected) / 1000000));
    return text;
}

int DownloadFileTask::progressPercent(unsigned long long received, unsigned long long expected) {
    if (expected == 0) return 0;
    double share = static_cast<double>(received) / static_cast<double>(expected) * 100;
    return static_cast<int>(std::min(share, 100.0));
}
