#include "download/Transfer.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include "download/PartialFile.h"
#include "http/ContentRange.h"
#include "http/HTTPRequest.h"
#include "http/HTTPResponse.h"
#include "util/DiskBudget.h"

namespace {

std::string megabytes(unsigned long long bytes) {
    char text[32];
    // Decimal megabytes: 1500000 bytes give "1.5 MB".
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1000000);
    return text;
}

// The answer's validator: a strong ETag, else Last-Modified.
std::string validatorOf(const HTTPResponse& response) {
    std::string etag = response.getHeader("ETag");
    // A weak ETag, one that starts with "W/", does not promise identical bytes and cannot be used
    // in If-Range. With neither header the result is empty, and the download cannot be resumed.
    return !etag.empty() && etag.compare(0, 2, "W/") != 0 ? etag : response.getHeader("Last-Modified");
}

// Whether a 206 carries the validator its If-Range asked for: the ETag when
// an ETag was asked for (a quoted one), else the Last-Modified.
bool carriesValidator(const HTTPResponse& response, const std::string& asked) {
    const bool etag = !asked.empty() && asked.front() == '"';
    return !asked.empty() && response.getHeader(etag ? "ETag" : "Last-Modified") == asked;
}

}  // namespace

// What the canceller shares with the attempts: whether it was called, and
// the request of the attempt in flight. The canceller reaches a request
// only under the lock, and an attempt withdraws its request under the same
// lock before the request ends. The flag itself is read without the lock:
// the transport's callbacks read it, and an abort under the lock waits for
// a callback in flight.
struct Transfer::CancelState {
    std::mutex mutex;
    std::condition_variable changed;  // signalled by cancel()
    std::atomic<bool> cancelled{false};
    HTTPRequest* request = nullptr;  // guarded by mutex

    void cancel() {
        std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
        if (request != nullptr) request->abort();
        changed.notify_all();
    }
    // Makes the request the one a cancel aborts; false (and nothing set)
    // when cancelled already.
    bool attach(HTTPRequest* attempt) {
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelled) return false;
        request = attempt;
        return true;
    }
    void detach() {
        std::lock_guard<std::mutex> lock(mutex);
        request = nullptr;
    }
};

Transfer::Transfer(std::string url, PartialFile& partial, std::optional<unsigned long long> expectedSize,
                   Progress progress, Slowness slowness)
    : mURL(std::move(url)),
      mPartial(partial),
      mExpectedSize(expectedSize),
      mProgress(std::move(progress)),
      mSlowness(std::move(slowness)),
      mCancel(std::make_shared<CancelState>()) {}

Transfer::~Transfer() = default;

std::function<void()> Transfer::canceller() const {
    // The function holds the state itself, not this object, so it may still be called after the
    // Transfer is gone.
    std::shared_ptr<CancelState> state = mCancel;
    return [state] { state->cancel(); };
}

bool Transfer::cancelled() const { return mCancel->cancelled; }

bool Transfer::wait(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mCancel->mutex);
    // True when the whole duration passed, false as soon as a cancel came, also one from before
    // the call.
    return !mCancel->changed.wait_for(lock, duration, [this] { return mCancel->cancelled.load(); });
}

Transfer::Attempt Transfer::attempt(bool allowResume) { return attempt(allowResume, mURL); }

Transfer::Attempt Transfer::attempt(bool allowResume, const std::string& url) {
    Attempt result;
    mStop = Stop::None;
    mAnswered = 0;
    mReason.clear();
    mSlowFor = 0;
    mLastUpdate = std::chrono::steady_clock::now();
    if (!mPartial.open(allowResume)) {
        result.reason = mPartial.reason();
        return result;
    }
    result.opened = true;
    result.resumedFrom = mPartial.resumeFrom();

    HTTPRequest request(url);
    if (result.resumedFrom > 0) {
        request.setRequestHeader("Range", "bytes=" + std::to_string(result.resumedFrom) + "-");
        request.setRequestHeader("If-Range", mPartial.validator());
    }
    // All three run on the transport's thread; this object is the
    // caller's again once send() has returned.
    CancelState& cancel = *mCancel;
    request.setOnResponse([this, &request, &cancel](int status, long long length) {
        if (cancel.cancelled) return false;
        return onResponse(status, length, request.getResponse());
    });
    request.setOnData([this, &cancel](const char* bytes, size_t length) {
        // A cancel that came just before the try began is caught here.
        if (cancel.cancelled) return false;
        return onData(bytes, length);
    });
    request.setOnSlowness([this](unsigned int seconds) {
        mSlowFor = seconds;
        mSlowness(seconds);
    });
    if (cancel.attach(&request)) {
        request.send();
        cancel.detach();
    }

    const HTTPResponse& response = request.getResponse();
    result.finished = response.getStatus() == HTTPResponse::Finished;
    if (result.finished && !mPartial.flush()) {
        stop(mPartial.fault() == PartialFile::Fault::DiskFull ? Stop::DiskFull : Stop::WriteError,
             mPartial.reason());
    }
    result.cancelled = cancel.cancelled || response.getStatus() == HTTPResponse::Aborted;
    result.stop = mStop;
    result.reason = mReason;
    result.code = response.getResponseCode();
    result.description = response.describe();
    result.answered = mAnswered;
    result.retryAfter = response.getHeader("Retry-After");
    result.finalUrl = response.getFinalUrl();
    result.fetched = mPartial.written() - std::min(mPartial.written(), result.resumedFrom);
    return result;
}

bool Transfer::onResponse(int status, long long length, const HTTPResponse& response) {
    mAnswered = status;
    const unsigned long long resumeFrom = mPartial.resumeFrom();
    if (status == 416 && resumeFrom > 0)
        return stop(Stop::RangeIgnored, "the server cannot send from byte " + std::to_string(resumeFrom));
    if (status >= 300) return stop(Stop::HttpError, "HTTP status " + std::to_string(status));
    if (resumeFrom > 0) {
        // A 206 must hold the rest of the file from the byte asked for, no
        // more and no less.
        const std::string header = response.getHeader("Content-Range");
        std::optional<ContentRange> range = ContentRange::parse(header);
        if (status == 206 && (!range || !range->answers(resumeFrom, mExpectedSize) ||
                              (length >= 0 && range->length() != static_cast<unsigned long long>(length))))
            return stop(Stop::RangeIgnored, "the answer's range \"" + header.substr(0, 100) +
                                                "\" is not the rest of the file from byte " +
                                                std::to_string(resumeFrom));
        // And it must be of the copy whose bytes are kept: another copy's
        // bytes would be appended to them.
        if (status == 206 && !carriesValidator(response, mPartial.validator()))
            return stop(Stop::RangeIgnored, "the answer's validator \"" +
                                                validatorOf(response).substr(0, 100) +
                                                "\" is not the one asked for, " + mPartial.validator());
        if (status != 206 && !mPartial.startOver()) return stop(Stop::WriteError, mPartial.reason());
    } else if (mPartial.written() > 0 && !mPartial.startOver()) {
        return stop(Stop::WriteError, mPartial.reason());
    }
    const unsigned long long written = mPartial.written();
    mAnnouncedEnd.reset();
    if (length >= 0) mAnnouncedEnd = DiskBudget::total(written, static_cast<unsigned long long>(length));
    if (mAnnouncedEnd && mExpectedSize && *mAnnouncedEnd > *mExpectedSize)
        return stop(Stop::TooLong, "the answer announces " + std::to_string(*mAnnouncedEnd) +
                                       " bytes, the file has " + std::to_string(*mExpectedSize));
    if (mAnnouncedEnd) {
        // The rest of the file, and about as much again for its installation.
        unsigned long long remaining = *mAnnouncedEnd - written;
        unsigned long long needed = DiskBudget::total(remaining, *mAnnouncedEnd);
        if (!mPartial.fits(needed)) {
            std::optional<unsigned long long> free = mPartial.freeBytes();
            return stop(Stop::NoRoom, "not enough free disk space: " + megabytes(needed) + " needed, " +
                                          (free ? megabytes(*free) : std::string("?")) + " free");
        }
    }
    if (mPartial.resumeFrom() == 0) mPartial.keepValidator(validatorOf(response));
    return true;
}

bool Transfer::onData(const char* bytes, size_t length) {
    // Once an attempt has been stopped, no further bytes reach the file.
    if (mStop != Stop::None) return false;
    unsigned long long end = DiskBudget::total(mPartial.written(), length);
    std::optional<unsigned long long> limit = mAnnouncedEnd;
    // The smaller of the announced end and the expected size applies: 7000 announced and 8000
    // expected give 7000. The fixed ceiling counts only when neither is known.
    if (mExpectedSize && (!limit || *mExpectedSize < *limit)) limit = mExpectedSize;
    if (!limit) limit = kCeilingBytes;
    if (end > *limit) return stop(Stop::TooLong, "the body is longer than " + std::to_string(*limit) + " bytes");
    if (!mPartial.write(bytes, length)) {
        switch (mPartial.fault()) {
        case PartialFile::Fault::DiskFull:
            return stop(Stop::DiskFull, mPartial.reason());
        case PartialFile::Fault::NoRoomToUnpack:
            return stop(Stop::NoRoom, mPartial.reason());
        default:
            return stop(Stop::WriteError, mPartial.reason());
        }
    }
    reportProgress();
    return true;
}

bool Transfer::stop(Stop why, const std::string& reason) {
    // The first reason stands; a later failure that follows from it does not replace it. The
    // result is false in every case, so callbacks can return it directly to end the transfer.
    if (mStop == Stop::None) {
        mStop = why;
        mReason = reason;
    }
    return false;
}

void Transfer::reportProgress() {
    auto now = std::chrono::steady_clock::now();
    // At most one report in about 100 ms, counted from the attempt's start, so a short transfer
    // may give none and the last bytes may go unreported.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - mLastUpdate).count() <= 100) return;
    mLastUpdate = now;
    // An expected size of 0 tells the receiver that the size is unknown.
    unsigned long long expected = mAnnouncedEnd ? *mAnnouncedEnd : mExpectedSize.value_or(0);
    mProgress(mPartial.written(), expected, mSlowFor);
}
