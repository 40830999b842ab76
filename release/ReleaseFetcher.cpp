/*
 * Downloads over HTTPS into a caller's sink, under a byte limit, a deadline and a stop signal.
 * fetch and fetchToFile pass different sinks to get, which runs one request; read picks between
 * fetch and a local file. While send blocks, a StopWatcher thread looks for the stop signal and
 * the data callback checks the limits as pieces arrive. What ended the transfer is kept in flags
 * and the response, from which get picks the error text once the watcher is joined.
 */
#include "release/ReleaseFetcher.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "host/SafeFile.h"
#include "http/HTTPRequest.h"

namespace {

// Connection set-up as the updater's manifest check allows it; a stalled or
// crawling transfer ends by the transport's own floor, and every transfer
// by the run's deadline. One try: what failed is reported, not hidden by a
// second one.
const unsigned long long kConnectMs = 10000;
// How often a signal's stop is looked for while a transfer blocks.
const std::chrono::milliseconds kStopPoll{50};

// Aborts the request when a signal asks for a stop, until it is destroyed.
class StopWatcher {
public:
    // The thread starts at once and holds mMutex except inside wait_for. It looks only at the stop
    // signal, as the deadline is already the request's try timeout. The data callback alone would
    // miss a stop while connecting or while no bytes arrive.
    StopWatcher(HTTPRequest& request, const VerifyLimits& limits)
        : mThread([this, &request, &limits] {
              std::unique_lock<std::mutex> lock(mMutex);
              while (!mDone) {
                  if (limits.stopSignal() != 0) {
                      request.abort();
                      return;
                  }
                  mChanged.wait_for(lock, kStopPoll);
              }
          }) {}
    ~StopWatcher() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
        }
        // Wakes the watcher early, so a finished request does not wait out the rest of kStopPoll.
        // The join keeps the thread from touching the request after this scope.
        mChanged.notify_all();
        mThread.join();
    }
    StopWatcher(const StopWatcher&) = delete;
    StopWatcher& operator=(const StopWatcher&) = delete;

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mDone = false;  // guarded by mMutex
    // Declared last: members are built in this order, and the thread uses the mutex, the condition
    // and mDone as soon as it starts.
    std::thread mThread;
};

std::string larger(const std::string& url, unsigned long long size, unsigned long long maxBytes) {
    return url + " is larger than " + std::to_string(maxBytes) + " bytes" +
           (size > 0 ? " (it announced " + std::to_string(size) + ")" : "") + "; nothing more of it is fetched";
}

bool get(const std::string& url, unsigned long long maxBytes, const VerifyLimits& limits,
         const std::function<bool(const char*, size_t)>& sink, std::string& error, std::string* finalUrl = nullptr) {
    if (url.rfind("https://", 0) != 0) {
        error = url + ": not an https:// URL";
        return false;
    }
    const unsigned long long remaining = limits.remainingMs();
    if (limits.stopped()) {
        error = url + ": not fetched: " + limits.stopReason();
        return false;
    }
    unsigned long long received = 0;
    long long announced = -1;
    bool tooLong = false;
    bool stopped = false;
    HTTPRequest request(url);
    request.setNumberOfDownloadTries(1);
    request.setConnectTimeOut(static_cast<unsigned>(std::min(kConnectMs, remaining)));
    // Clamped before the cast, which would wrap: 4294967296 ms would become 0.
    request.setTryTimeOut(static_cast<unsigned>(std::min<unsigned long long>(remaining, 0xffffffffULL)));
    request.setOnResponse([&](int, long long expectedLength) {
        announced = expectedLength;
        // A length of zero or less passes here and the count in the data callback decides; exactly
        // maxBytes is allowed.
        tooLong = expectedLength > 0 && static_cast<unsigned long long>(expectedLength) > maxBytes;
        return !tooLong;
    });
    request.setOnData([&](const char* bytes, size_t length) {
        received += length;
        // Counted before the sink sees the piece: with maxBytes 100, pieces of 60 and 50 give 110,
        // so the second is dropped and the sink holds 60.
        if (received > maxBytes) {
            tooLong = true;
            return false;
        }
        if (limits.stopped()) {
            stopped = true;
            return false;
        }
        return sink(bytes, length);
    });
    {
        StopWatcher watcher(request, limits);
        request.send();
    }
    const HTTPResponse& response = request.getResponse();
    if (tooLong) {
        error = larger(url, announced > 0 ? static_cast<unsigned long long>(announced) : 0, maxBytes);
        return false;
    }
    // The try timeout was the time left to the run, so reaching it counts as the deadline. A
    // signal that arrives after the last byte still fails the fetch; a deadline that passes then
    // does not.
    if (stopped || limits.stopSignal() != 0 || response.getLimit() == HTTPResponse::Limit::WholeTry ||
        (response.getStatus() != HTTPResponse::Finished && limits.remainingMs() == 0)) {
        error = url + ": " + limits.stopReason();
        return false;
    }
    if (response.getStatus() != HTTPResponse::Finished || response.getResponseCode() != 200) {
        error = url + ": " + response.describe();
        return false;
    }
    if (finalUrl != nullptr) *finalUrl = response.getFinalUrl();
    return true;
}

}  // namespace

bool ReleaseFetcher::fetch(const std::string& url, unsigned long long maxBytes, const VerifyLimits& limits,
                           std::string& bytes, std::string& error) {
    std::string body;
    bool ok = get(
        url, maxBytes, limits,
        [&body](const char* data, size_t length) {
            body.append(data, length);
            return true;
        },
        error);
    // Copied only on success: get judges the response code after the body has come in, so an error
    // page must not reach bytes.
    if (ok) bytes = body;
    return ok;
}

bool ReleaseFetcher::fetchToFile(const std::string& url, unsigned long long maxBytes, const VerifyLimits& limits,
                                 const std::string& path, std::string& error, std::string* finalUrl) {
    host::SafeFile file = host::SafeFile::create(path, 0600);
    if (!file.isOpen()) {
        error = file.error();
        return false;
    }
    bool written = true;
    bool ok = get(
        url, maxBytes, limits,
        [&](const char* data, size_t length) {
            written = file.write(data, length);
            return written;
        },
        error, finalUrl);
    // Replaces get's text, which would only describe a transfer cut short by the sink.
    if (!written) error = "cannot write " + path;
    return ok && written && file.close();
}

bool ReleaseFetcher::read(const std::string& where, unsigned long long maxBytes, const VerifyLimits& limits,
                          std::string& bytes, std::string& error) {
    if (where.rfind("https://", 0) == 0) return fetch(where, maxBytes, limits, bytes, error);
    std::string problem;
    if (host::readSafeFile(where, static_cast<size_t>(maxBytes), bytes, &problem) == host::SafeFile::Status::Ok)
        return true;
    error = problem;
    return false;
}
