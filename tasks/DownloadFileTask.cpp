#include "tasks/DownloadFileTask.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "host/DurableFiles.h"
#include "host/OutputFile.h"
#include "host/PathUtilities.h"
#include "http/HTTPRequest.h"
#include "tasks/FailMessageTask.h"
#include "tasks/InstallLauncherTask.h"
#include "tasks/TaskRunner.h"
#include "tasks/Window.h"
#include "util/Digest.h"
#include "util/DiskBudget.h"
#include "util/LogFile.h"
#include "util/LzmaStreamDecoder.h"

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

enum class Outcome { Retry, Success, Aborted, GiveUp };

std::string slowConnectionText(unsigned int seconds) {
    return "The connection is slow: under " + std::to_string(HTTPRequest::kSpeedFloorBytesPerSecond / 1024) +
           " KB/s for " + std::to_string(seconds) + " s";
}

std::string megabytes(unsigned long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1000000);
    return text;
}

// "bytes 100-199/200" -> 100; nullopt for anything else.
std::optional<unsigned long long> firstByteOfRange(const std::string& contentRange) {
    const std::string unit = "bytes ";
    if (contentRange.compare(0, unit.size(), unit) != 0) return std::nullopt;
    const char* start = contentRange.c_str() + unit.size();
    char* end = nullptr;
    unsigned long long first = std::strtoull(start, &end, 10);
    if (end == start || *end != '-') return std::nullopt;
    return first;
}

// What a partial download's record says: the URL, the expected SHA-1 and
// the validator the first answer gave, one "name=value" a line.
struct ResumeRecord {
    std::string url;
    std::string sha1;
    std::string validator;

    std::string text() const {
        return "url=" + url + "\nsha1=" + sha1 + "\nvalidator=" + validator + "\n";
    }
    static std::optional<ResumeRecord> read(const std::string& path) {
        std::ifstream file(path, std::ios::in | std::ios::binary);
        if (!file.is_open()) return std::nullopt;
        ResumeRecord record;
        std::string line;
        while (std::getline(file, line)) {
            size_t equals = line.find('=');
            if (equals == std::string::npos) return std::nullopt;
            std::string name = line.substr(0, equals), value = line.substr(equals + 1);
            if (name == "url") record.url = value;
            else if (name == "sha1") record.sha1 = value;
            else if (name == "validator") record.validator = value;
        }
        if (record.url.empty() || record.validator.empty()) return std::nullopt;
        return record;
    }
};

bool hasNewline(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Hands the bytes of a download, in order, to a consumer on a thread of its
// own, so that hashing and decoding overlap the transfer. The bytes are
// gathered into pieces of kPieceBytes (a transfer delivers them a TLS
// record at a time: waking the consumer for each would cost more than the
// hashing) that wait in a short queue (at most kQueued pieces: the sender
// waits when it is full). feed() and drain() come from one thread at a
// time; after drain() has returned the consumer is idle until the next
// feed(), so its state may be used by the caller. A consumer that answers
// false is given no further piece until reset().
class PieceWorker {
public:
    using Consumer = std::function<bool(const char* bytes, size_t length)>;

    explicit PieceWorker(Consumer consumer) : mConsumer(std::move(consumer)), mThread([this] { work(); }) {}
    ~PieceWorker() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mEnding = true;
        }
        mChanged.notify_all();
        mThread.join();
    }
    PieceWorker(const PieceWorker&) = delete;
    PieceWorker& operator=(const PieceWorker&) = delete;

    // False once the consumer has failed (noticed at the latest when the
    // next piece is handed over).
    bool feed(const char* bytes, size_t length) {
        if (mPending.empty()) mPending.reserve(kPieceBytes);
        mPending.insert(mPending.end(), bytes, bytes + length);
        if (mPending.size() < kPieceBytes) return true;
        return handOver();
    }
    // Waits until every byte fed has been consumed; false when the
    // consumer failed.
    bool drain() {
        if (!mPending.empty()) handOver();
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mQueue.empty() && !mBusy; });
        return !mFailed;
    }
    // After drain(): the consumer takes pieces again.
    void reset() {
        std::lock_guard<std::mutex> lock(mMutex);
        mFailed = false;
    }

private:
    static constexpr size_t kQueued = 4;
    static constexpr size_t kPieceBytes = 64 * 1024;

    // Queues the gathered bytes as one piece.
    bool handOver() {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mQueue.size() < kQueued || mFailed; });
        if (mFailed) {
            mPending.clear();
            return false;
        }
        mQueue.push_back(std::move(mPending));
        mPending = std::vector<char>();
        mChanged.notify_all();
        return true;
    }

    void work() {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mChanged.wait(lock, [this] { return !mQueue.empty() || mEnding; });
            if (mQueue.empty()) return;
            std::vector<char> piece = std::move(mQueue.front());
            mQueue.pop_front();
            mBusy = true;
            bool failed = mFailed;
            lock.unlock();
            mChanged.notify_all();
            bool ok = failed || mConsumer(piece.data(), piece.size());
            lock.lock();
            mBusy = false;
            if (!ok) {
                mFailed = true;
                mQueue.clear();
            }
            mChanged.notify_all();
        }
    }

    Consumer mConsumer;  // runs on the worker's thread only
    std::vector<char> mPending;  // the feeding thread's, until handed over
    std::mutex mMutex;
    std::condition_variable mChanged;
    // Guarded by mMutex:
    std::deque<std::vector<char>> mQueue;
    bool mBusy = false;
    bool mFailed = false;
    bool mEnding = false;
    std::thread mThread;  // last: starts once the rest is made
};

// Decodes an LZMA-alone stream while its bytes arrive, on a worker's
// thread. Used from one thread at a time.
class StreamedDecode {
public:
    StreamedDecode(const std::string& outputPath, unsigned long long reserve)
        : mDecoder(outputPath, reserve),
          mWorker([this](const char* bytes, size_t length) { return mDecoder.feed(bytes, length); }) {}

    // False once the decoding has failed: later bytes are not decoded.
    bool feed(const char* bytes, size_t length) { return mWorker.feed(bytes, length); }
    // The stream starts again from its first byte.
    void restart() {
        mWorker.drain();
        mDecoder.restart();
        mWorker.reset();
    }
    // True when the stream ended properly and the decoded file is whole.
    bool finish() { return mWorker.drain() && mDecoder.finish(); }
    void discard() {
        mWorker.drain();
        mDecoder.discard();
    }
    // Whether the decoder has stopped for want of disk space.
    bool outOfSpace() {
        mWorker.drain();
        return mDecoder.status() == LzmaStreamDecoder::Status::NoSpace;
    }

private:
    LzmaStreamDecoder mDecoder;  // the worker's while pieces wait, else this object's
    PieceWorker mWorker;         // last: ends before the decoder
};

}  // namespace

// One run's partial file: opens it, takes each attempt's answer and bytes on
// the transport's thread (hashing them on the way and holding them to the
// limits), and says afterwards why an attempt ended early. Between
// attempts and after the run it is used by the run's thread alone.
class DownloadFileTask::Receiver {
public:
    enum class Stop {
        None,
        HttpError,     // a status of 300 or more
        RangeIgnored,  // a 206 from another offset, or 416: start over
        TooLong,       // more bytes than announced or expected
        WriteError,    // the partial file could not be written
        DiskFull,      // the disk filled, or fell under the reserve
        NoRoom,        // the announced length does not fit
    };

    Receiver(DownloadFileTask& task, Window& window, unsigned long long reserve)
        : mTask(task),
          mWindow(window),
          mPartialPath(partialPathFor(task.mFile.getPath())),
          mRecordPath(recordPathFor(task.mFile.getPath())),
          mBudget(host::folderOf(mPartialPath), reserve),
          mSha1(Digest::Kind::SHA1),
          mSha256(Digest::Kind::SHA256),
          mHasher([this](const char* bytes, size_t length) {
              mSha1.update(bytes, length);
              if (!mTask.mExpectedSha256.empty()) mSha256.update(bytes, length);
              return true;
          }) {}

    // Decodes the bytes into the path as they arrive (an LZMA-alone stream).
    void decodeInto(const std::string& path, unsigned long long reserve) {
        mDecode = std::make_unique<StreamedDecode>(path, reserve);
    }
    // After the verified bytes are complete: whether their decoded file is
    // whole. False (and nothing left of it) otherwise.
    bool decodedWhole() {
        if (!mDecode) return false;
        if (mDecode->finish()) return true;
        mDecode->discard();
        return false;
    }
    // Removes what was decoded.
    void discardDecoded() {
        if (mDecode) mDecode->discard();
    }

    // Opens the partial file for an attempt: continues a resumable one
    // (also one an earlier run left) when allowed, else starts afresh.
    bool prepare(bool allowResume) {
        mStop = Stop::None;
        mReason.clear();
        mSlowFor = 0;
        mStatus = 0;
        mLastUpdate = Clock::now();
        if (allowResume && mFile.isOpen() && !mValidator.empty() && mWritten > 0) {
            mResumeFrom = mWritten;
            return true;
        }
        if (allowResume && !mFile.isOpen() && resumeFromEarlierRun()) return true;
        return startAfresh();
    }

    bool onResponse(int status, long long length, const HTTPResponse& response) {
        mStatus = status;
        if (status == 416 && mResumeFrom > 0)
            return stop(Stop::RangeIgnored, "the server cannot send from byte " + std::to_string(mResumeFrom));
        if (status >= 300) return stop(Stop::HttpError, "HTTP status " + std::to_string(status));
        if (mResumeFrom > 0) {
            std::optional<unsigned long long> first = firstByteOfRange(response.getHeader("Content-Range"));
            if (status == 206 && first != mResumeFrom)
                return stop(Stop::RangeIgnored, "the answer starts at byte " +
                                                    (first ? std::to_string(*first) : std::string("?")) +
                                                    ", not at " + std::to_string(mResumeFrom));
            if (status != 206 && !restartBody()) return false;
        } else if (mWritten > 0 && !restartBody()) {
            return false;
        }
        mAnnouncedEnd.reset();
        if (length >= 0) mAnnouncedEnd = mWritten + static_cast<unsigned long long>(length);
        if (mAnnouncedEnd && mTask.mExpectedSize && *mAnnouncedEnd > *mTask.mExpectedSize)
            return stop(Stop::TooLong, "the answer announces " + std::to_string(*mAnnouncedEnd) +
                                           " bytes, the file has " + std::to_string(*mTask.mExpectedSize));
        if (mAnnouncedEnd) {
            // The rest of the file, and about as much again for its installation.
            unsigned long long remaining = *mAnnouncedEnd - mWritten;
            unsigned long long needed = remaining + *mAnnouncedEnd;
            if (!mBudget.fits(needed)) {
                std::optional<unsigned long long> free = mFile.freeBytes();
                return stop(Stop::NoRoom, "not enough free disk space: " + megabytes(needed) + " needed, " +
                                              (free ? megabytes(*free) : std::string("?")) + " free");
            }
        }
        if (mResumeFrom == 0) keepValidator(response);
        return true;
    }

    bool onData(const char* bytes, size_t length) {
        if (mStop != Stop::None) return false;
        unsigned long long end = mWritten + length;
        std::optional<unsigned long long> limit = mAnnouncedEnd;
        if (mTask.mExpectedSize && (!limit || *mTask.mExpectedSize < *limit)) limit = mTask.mExpectedSize;
        if (!limit) limit = kCeilingBytes;
        if (end > *limit) return stop(Stop::TooLong, "the body is longer than " + std::to_string(*limit) + " bytes");
        if (!mFile.write(bytes, length))
            return stop(mFile.diskFull() ? Stop::DiskFull : Stop::WriteError, mFile.error());
        if (!mBudget.spend(length))
            return stop(Stop::DiskFull, "the disk's free space fell under its reserve");
        mHasher.feed(bytes, length);
        mWritten = end;
        if (mDecode && !mDecode->feed(bytes, length) && mDecode->outOfSpace())
            return stop(Stop::NoRoom, "not enough free disk space to unpack the download");
        reportProgress();
        return true;
    }

    // Writes what the file still buffers; false (and the attempt stopped)
    // when that fails.
    bool finishWriting() {
        if (mFile.flush()) return true;
        return stop(mFile.diskFull() ? Stop::DiskFull : Stop::WriteError, mFile.error());
    }

    // The bytes are complete: closes the partial file and moves it to the
    // target. Returns the digests of the whole file through the arguments.
    bool complete(std::string& sha1, std::string& sha256) {
        mHasher.drain();
        sha1 = mSha1.final();
        sha256 = mTask.mExpectedSha256.empty() ? "" : mSha256.final();
        bool closed = mFile.close();
        mValidator.clear();
        removeRecord();
        if (!closed || !host::renamePath(mPartialPath, mTask.mFile.getPath())) {
            mReason = "cannot move the downloaded file into place";
            return false;
        }
        return true;
    }

    // Removes the partial file and its record (after a mismatch, a full
    // disk or a failed run that cannot be resumed).
    void discard() {
        mFile.close();
        std::remove(mPartialPath.c_str());
        removeRecord();
        mValidator.clear();
        mWritten = 0;
    }
    // Whether the next attempt (or run) may continue these bytes.
    bool resumable() const { return !mValidator.empty() && mWritten > 0; }
    void closeFile() { mFile.close(); }
    // Seconds below the transport's speed floor, 0 while it is above; the
    // window says so instead of the sizes. From the transport's thread.
    void setSlowness(unsigned int seconds) {
        mSlowFor = seconds;
        if (seconds > 0) mWindow.setText(slowConnectionText(seconds));
    }

    Stop stopped() const { return mStop; }
    const std::string& reason() const { return mReason; }
    int status() const { return mStatus; }
    unsigned long long written() const { return mWritten; }
    unsigned long long resumeFrom() const { return mResumeFrom; }
    unsigned long long fetched() const { return mWritten - std::min(mWritten, mResumeFrom); }
    const std::string& validator() const { return mValidator; }
    const std::string& openError() const { return mFile.error(); }

private:
    bool stop(Stop why, const std::string& reason) {
        if (mStop == Stop::None) {
            mStop = why;
            mReason = reason;
        }
        return false;
    }

    bool startAfresh() {
        if (mDecode) mDecode->restart();
        removeRecord();
        mValidator.clear();
        mResumeFrom = 0;
        mWritten = 0;
        mHasher.drain();
        mSha1.reset();
        mSha256.reset();
        mBudget.reset();
        return mFile.create(mPartialPath);
    }

    // The partial file and record an earlier run left, when they are for
    // this URL and SHA-1; they are removed otherwise.
    bool resumeFromEarlierRun() {
        std::optional<ResumeRecord> record = ResumeRecord::read(mRecordPath);
        if (!record || record->url != mTask.mURL || record->sha1 != mTask.mExpectedHash) return false;
        if (!mFile.append(mPartialPath)) return false;
        unsigned long long size = mFile.size();
        if (size == 0 || !hashExisting()) {
            mFile.close();
            return false;
        }
        mValidator = record->validator;
        mWritten = size;
        mResumeFrom = size;
        return true;
    }

    bool hashExisting() {
        mHasher.drain();
        mSha1.reset();
        mSha256.reset();
        if (mDecode) mDecode->restart();
        std::ifstream file(mPartialPath, std::ios::in | std::ios::binary);
        if (!file.is_open()) return false;
        std::vector<char> buffer(1 << 16);
        while (file) {
            file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            size_t got = static_cast<size_t>(file.gcount());
            mSha1.update(buffer.data(), got);
            if (mDecode) mDecode->feed(buffer.data(), got);
            if (!mTask.mExpectedSha256.empty()) mSha256.update(buffer.data(), got);
        }
        return !file.bad();
    }

    // A whole body follows where part of the file is already written: the
    // file starts over.
    bool restartBody() {
        if (mDecode) mDecode->restart();
        mResumeFrom = 0;
        mWritten = 0;
        mHasher.drain();
        mSha1.reset();
        mSha256.reset();
        mBudget.reset();
        mValidator.clear();
        removeRecord();
        if (!mFile.truncate()) return stop(Stop::WriteError, mFile.error());
        return true;
    }

    // The first answer's validator, kept in the durable record so that a cut
    // (or the end of the run) can be continued from the bytes written.
    void keepValidator(const HTTPResponse& response) {
        std::string etag = response.getHeader("ETag");
        std::string validator = !etag.empty() && etag.compare(0, 2, "W/") != 0 ? etag
                                                                               : response.getHeader("Last-Modified");
        if (validator.empty() || hasNewline(validator) || hasNewline(mTask.mURL) || hasNewline(mTask.mExpectedHash))
            return;
        ResumeRecord record{mTask.mURL, mTask.mExpectedHash, validator};
        if (host::writeFileDurably(mRecordPath, record.text())) mValidator = validator;
    }

    void removeRecord() { std::remove(mRecordPath.c_str()); }

    void reportProgress() {
        Clock::time_point now = Clock::now();
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - mLastUpdate).count() <= 100) return;
        mLastUpdate = now;
        unsigned long long expected = mAnnouncedEnd ? *mAnnouncedEnd : mTask.mExpectedSize.value_or(0);
        mWindow.setProgress(progressPercent(mWritten, expected));
        unsigned int slow = mSlowFor;
        mWindow.setText(slow > 0 ? slowConnectionText(slow) : progressText(mWritten, expected));
    }

    DownloadFileTask& mTask;
    Window& mWindow;
    const std::string mPartialPath;
    const std::string mRecordPath;
    host::OutputFile mFile;
    DiskBudget mBudget;
    Digest mSha1;
    Digest mSha256;
    std::string mValidator;               // empty: the bytes cannot be resumed
    unsigned long long mWritten = 0;      // bytes in the partial file
    unsigned long long mResumeFrom = 0;   // the first byte this attempt asked for
    std::optional<unsigned long long> mAnnouncedEnd;
    Clock::time_point mLastUpdate;
    Stop mStop = Stop::None;
    std::string mReason;
    int mStatus = 0;
    std::atomic<unsigned int> mSlowFor{0};
    std::unique_ptr<StreamedDecode> mDecode;  // null: the bytes are not decoded
    // Hashes the bytes on a thread of its own: the digests are its while
    // pieces wait, else the receiver's.
    PieceWorker mHasher;
};

DownloadFileTask::DownloadFileTask(const std::string& url, const std::string& targetPath,
                                   const std::string& title, int numberOfTries,
                                   const std::string& expectedHash, TaskPointer successTask,
                                   TaskPointer failureTask, LogFile& log, TaskFactory& factory)
    : Task(log, factory),
      mURL(url),
      mFile(targetPath),
      mExpectedHash(expectedHash),
      mDiskReserve(DiskBudget::kDefaultReserve),
      mTitle(title),
      mNumberOfTries(numberOfTries),
      mSuccessTask(std::move(successTask)),
      mFailureTask(std::move(failureTask)) {}

std::string DownloadFileTask::partialPathFor(const std::string& targetPath) { return targetPath + ".partial"; }

std::string DownloadFileTask::recordPathFor(const std::string& targetPath) {
    return targetPath + ".partial.record";
}

bool DownloadFileTask::run(TaskRunner& runner, Platform* platform, Window& window,
                           Settings& settings, TaskPointer parent) {
    (void)platform;
    (void)settings;
    (void)parent;
    window.show();
    // An old target (or a link planted there) is never taken for this download.
    mFile.remove();

    auto closeState = std::make_shared<CloseState>();
    Receiver receiver(*this, window, mDiskReserve);
    // The launcher archive is decoded while it arrives, for its installation.
    auto* installation = dynamic_cast<InstallLauncherTask*>(mSuccessTask.get());
    if (installation != nullptr && installation->pathPrefix() + "tmp.jar.lzma" == mFile.getPath())
        receiver.decodeInto(installation->pathPrefix() + "tmp.jar", mDiskReserve);
    Outcome outcome = Outcome::Retry;
    bool resume = true;
    bool restarted = false;
    std::string giveUpReason;
    for (int attempt = 0; attempt < mNumberOfTries && outcome == Outcome::Retry; ++attempt) {
        window.setTitle(mTitle);
        window.setText("");
        window.setIndeterminate(false);

        std::ostringstream line;
        line << "Download attempt " << attempt + 1 << " of " << mNumberOfTries << ": " << mURL;
        if (!receiver.prepare(resume)) {
            mLog << line.str() << ": " << receiver.openError() << std::endl;
            mFailureMessage = "Failed to download";
            outcome = Outcome::GiveUp;
            break;
        }
        resume = true;

        HTTPRequest request(mURL);
        if (receiver.resumeFrom() > 0) {
            line << " from byte " << receiver.resumeFrom();
            request.setRequestHeader("Range", "bytes=" + std::to_string(receiver.resumeFrom()) + "-");
            request.setRequestHeader("If-Range", receiver.validator());
        }
        // Both run on the transport's thread; the receiver is the run's
        // again once send() has returned.
        request.setOnResponse([&request, &receiver, closeState](int status, long long length) {
            if (closeState->isClosed()) return false;
            return receiver.onResponse(status, length, request.getResponse());
        });
        request.setOnData([&receiver, closeState](const char* bytes, size_t length) {
            // A close that came just before the try began is caught here.
            if (closeState->isClosed()) return false;
            return receiver.onData(bytes, length);
        });
        request.setOnSlowness([&receiver](unsigned int seconds) { receiver.setSlowness(seconds); });
        window.setOnClose([closeState] { closeState->close(); });

        if (closeState->attach(&request)) {
            request.send();
            closeState->detach();
        }

        const HTTPResponse& response = request.getResponse();
        if (response.getStatus() == HTTPResponse::Finished) receiver.finishWriting();
        using Stop = Receiver::Stop;
        Stop stop = receiver.stopped();
        if (closeState->isClosed() || response.getStatus() == HTTPResponse::Aborted) {
            mLog << line.str() << ": aborted" << std::endl;
            mFailureMessage = "Aborted";
            outcome = Outcome::Aborted;
        } else if (stop != Stop::None) {
            mLog << line.str() << ": " << receiver.reason() << std::endl;
            mFailureMessage = "Failed to download";
            if (stop == Stop::DiskFull || stop == Stop::NoRoom) {
                giveUpReason = receiver.reason();
                outcome = Outcome::GiveUp;
            } else if (stop == Stop::RangeIgnored) {
                // The server cannot continue these bytes: start over, once
                // without costing an attempt.
                receiver.discard();
                resume = false;
                if (!restarted) --attempt;
                restarted = true;
            } else if (stop != Stop::HttpError) {
                receiver.discard();
            }
        } else if (response.getStatus() == HTTPResponse::Finished && response.getResponseCode() < 300) {
            mLog << line.str() << ": HTTP status " << response.getResponseCode() << ", "
                 << receiver.fetched() << " bytes received" << std::endl;
            std::string sha1, sha256;
            unsigned long long size = receiver.written();
            if (!receiver.complete(sha1, sha256)) {
                mLog << receiver.reason() << std::endl;
                mFailureMessage = "Failed to download";
            } else if (verify(sha1, sha256, size)) {
                outcome = Outcome::Success;
                if (installation != nullptr) installation->setDecodedAlready(receiver.decodedWhole());
            } else {
                mFile.remove();
                receiver.discardDecoded();
            }
        } else {
            line << ": " << response.describe();
            if (response.getStatus() != HTTPResponse::Finished) line << ", after " << receiver.fetched() << " bytes";
            mLog << line.str() << std::endl;
            mFailureMessage = "Failed to download";
            if (!receiver.resumable()) receiver.discard();
        }
    }
    // No action may outlive the run: it refers to this run's state.
    window.setOnClose({});

    if (outcome == Outcome::Success) {
        if (mSuccessTask) runner.addTaskNext(mSuccessTask, shared_from_this());
        return true;
    }
    mFile.remove();
    receiver.discardDecoded();
    // Bytes that a later attempt could continue stay, with their record;
    // anything else is removed.
    if (outcome == Outcome::GiveUp || !receiver.resumable())
        receiver.discard();
    else
        receiver.closeFile();
    if (mFailureTask) {
        // The player can act on a full disk: the message says so.
        if (!giveUpReason.empty() && dynamic_cast<FailMessageTask*>(mFailureTask.get()) != nullptr &&
            !mFailureTask->mFailureMessage.empty())
            mFailureTask->mFailureMessage += " There is " + giveUpReason + ".";
        runner.addTaskNext(mFailureTask, shared_from_this());
    }
    return outcome != Outcome::Aborted;
}

bool DownloadFileTask::verify(const std::string& receivedSha1, const std::string& receivedSha256,
                              unsigned long long size) {
    bool hashMatches = receivedSha1 == mExpectedHash;
    bool sizeMatches = !mExpectedSize || size == *mExpectedSize;
    bool sha256Matches = mExpectedSha256.empty() || receivedSha256 == mExpectedSha256;
    if (hashMatches && sizeMatches && sha256Matches) return true;

    showFailedFileSize();
    showDataOfFailedFile();
    if (!hashMatches) mLog << "Expected SHA-1 " << mExpectedHash << ", received " << receivedSha1 << std::endl;
    if (!sizeMatches) mLog << "Expected size " << *mExpectedSize << " bytes, received " << size << std::endl;
    if (!sha256Matches)
        mLog << "Expected SHA-256 " << mExpectedSha256 << ", received " << receivedSha256 << std::endl;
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
