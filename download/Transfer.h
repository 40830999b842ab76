#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class HTTPResponse;
class PartialFile;

// One download's transfer into its partial file, an attempt at a time: each
// attempt is one HTTP request of one try that continues the partial file's
// bytes where it can (Range with If-Range, from the partial's validator),
// holds the answer and its bytes to the limits, and reports progress.
// Limits: a body longer than its announced length or the expected size ends
// the attempt at the first byte too many; without either, at kCeilingBytes.
// Before a body of announced length, room for it and its installation (about
// its size again) must be free; otherwise nothing is written.
//
// Threads: attempt() from one thread at a time (the run's); during it the
// answer and the bytes are taken on the transport's thread, where the
// progress and slowness callbacks run too. The canceller may be called from
// any thread, at any time, for as long as anyone keeps it. Failure: each
// attempt's result says how it ended; nothing throws.
class Transfer {
public:
    // Bytes past which a body of unknown length is not taken.
    static constexpr unsigned long long kCeilingBytes = 4ull << 30;

    // Why an attempt was stopped before its answer ended.
    enum class Stop {
        None,
        HttpError,     // a status of 300 or more
        RangeIgnored,  // a 206 from another offset or of another copy (its validator), or 416: start over
        TooLong,       // more bytes than announced or expected
        WriteError,    // the partial file could not be written
        DiskFull,      // the disk filled, or fell under the reserve
        NoRoom,        // the announced length, or its decoded file, does not fit
    };

    // How one attempt ended.
    struct Attempt {
        bool opened = false;                // false: the partial file could not be made
        bool cancelled = false;             // cancelled, or the transport aborted
        Stop stop = Stop::None;
        std::string reason;                 // why it was stopped (or not opened)
        bool finished = false;              // the answer came to its end
        int code = 0;                       // its HTTP status
        std::string description;            // the answer's outcome in words
        unsigned long long resumedFrom = 0; // the first byte asked for
        unsigned long long fetched = 0;     // bytes this attempt received
        int answered = 0;                   // the answer's status, also of one that stopped it; 0: none
        std::string retryAfter;             // the answer's Retry-After, if any
        std::string finalUrl;               // where redirects led, if any were followed
    };

    // received and expected (0: not known) bytes of the whole file, at most
    // every 100 ms; slowSeconds below the speed floor (0 while above).
    using Progress = std::function<void(unsigned long long received, unsigned long long expected,
                                        unsigned int slowSeconds)>;
    // Seconds below the transport's speed floor, 0 once above it again.
    using Slowness = std::function<void(unsigned int seconds)>;

    Transfer(std::string url, PartialFile& partial, std::optional<unsigned long long> expectedSize,
             Progress progress, Slowness slowness);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // One attempt: continues resumable bytes when allowed.
    Attempt attempt(bool allowResume);
    // The same from another copy of the file (a mirror): the bytes are
    // continued only where its validator matches the partial file's
    // (If-Range); otherwise its answer starts the file over.
    Attempt attempt(bool allowResume, const std::string& url);
    // Waits that long unless cancelled before or meanwhile; false when
    // cancelled.
    bool wait(std::chrono::milliseconds duration);
    // Aborts the attempt in flight and makes every later one end at once.
    std::function<void()> canceller() const;
    bool cancelled() const;

private:
    struct CancelState;

    bool onResponse(int status, long long length, const HTTPResponse& response);
    bool onData(const char* bytes, size_t length);
    bool stop(Stop why, const std::string& reason);
    void reportProgress();

    const std::string mURL;
    PartialFile& mPartial;
    const std::optional<unsigned long long> mExpectedSize;
    const Progress mProgress;
    const Slowness mSlowness;
    std::shared_ptr<CancelState> mCancel;
    // An attempt's, on the transport's thread while it runs:
    std::optional<unsigned long long> mAnnouncedEnd;
    int mAnswered = 0;
    std::chrono::steady_clock::time_point mLastUpdate;
    Stop mStop = Stop::None;
    std::string mReason;
    std::atomic<unsigned int> mSlowFor{0};
};
