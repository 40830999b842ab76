#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "download/DecodePlan.h"
#include "download/Transfer.h"
#include "util/Waits.h"
#include "tasks/Task.h"
#include "util/File.h"

// Fetches one URL into a file with its progress in the window, up to a
// number of attempts, each one fresh HTTP request of one try, and checks
// the file's SHA-1 against the expected text, exactly (an empty one with an
// expected SHA-256 leaves the SHA-256 to decide); where an expected
// size or SHA-256 is set, the file must have that size and that SHA-256
// too (a mismatch of any of them counts as a hash mismatch). Then it
// inserts its success follow-up (verified) or its failure follow-up
// (attempts used up, no room on the disk, or aborted) behind itself; a
// failure follow-up is told what the player can act on (Task::addCause).
// Closing the window aborts the download: no further attempt, the failure
// message "Aborted", and a false result.
//
// The bytes arrive in the target's partial file (TemporaryNames::partialOf;
// whatever was at either path is removed first, a link as a link), hashed
// on the way, and the verified
// file is renamed to targetPath; the transfer's bounds and its resume are
// Transfer's and PartialFile's (download/). A write error ends the attempt,
// a full disk the download. On every outcome but success the target is
// removed, and the partial file with its record unless it can be resumed (a
// cut or a close, not a mismatch or a full disk).
//
// Given a plan to decode the file while it arrives (DecodePlan, a value set
// when the download is made), it is decoded on a thread of its own, and what
// the decoding made (whole or not, its hashes) is put in the plan's result
// after the verification, for the task that uses it. Anything decoded is
// removed on every other outcome.
class DownloadFileTask : public Task {
public:
    // Bytes past which a body of unknown length is not taken.
    static constexpr unsigned long long kCeilingBytes = Transfer::kCeilingBytes;

    DownloadFileTask(const std::string& url, const std::string& targetPath, const std::string& title,
                     int numberOfTries, const std::string& expectedHash, TaskPointer successTask,
                     TaskPointer failureTask, LogFile& log, TaskFactory& factory);

    // Not given (the defaults): only the SHA-1 is checked.
    void setExpectedSize(std::optional<unsigned long long> size) { mExpectedSize = size; }
    // Lower-case hexadecimal, compared exactly; empty: not checked.
    void setExpectedSha256(const std::string& hash) { mExpectedSha256 = hash; }
    // Other copies of the file, tried in order after the URL (see attempts()).
    void setMirrors(std::vector<std::string> mirrors) { mMirrors = std::move(mirrors); }
    const std::vector<std::string>& mirrors() const { return mMirrors; }
    // What stays free on the target's disk (the default: DiskBudget's).
    void setDiskReserve(unsigned long long bytes) { mDiskReserve = bytes; }
    // What to make of the bytes while they arrive (the default: nothing).
    void setDecodePlan(DecodePlan plan) { mPlan = std::move(plan); }
    const DecodePlan& decodePlan() const { return mPlan; }
    // The clock and sleep of the waits between attempts (the default: the
    // system's).
    void setWaits(std::shared_ptr<Waits> waits) { mWaits = std::move(waits); }

    // False only after an abort.
    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             TaskPointer parent) override;

    // The diagnostics written after a hash mismatch.
    void showFailedFileSize();
    void showDataOfFailedFile();

    const std::string& url() const { return mURL; }
    const std::string& targetPath() const { return mFile.getPath(); }
    const std::string& title() const { return mTitle; }
    int numberOfTries() const { return mNumberOfTries; }
    const std::string& expectedHash() const { return mExpectedHash; }
    std::optional<unsigned long long> expectedSize() const { return mExpectedSize; }
    const std::string& expectedSha256() const { return mExpectedSha256; }
    const TaskPointer& successTask() const { return mSuccessTask; }
    const TaskPointer& failureTask() const { return mFailureTask; }

    // The window's detail line for a progress report: "%.2f / %.2f MB" of
    // received and announced bytes in decimal megabytes.
    static std::string progressText(unsigned long long received, unsigned long long expected);
    // The received share in percent, truncated; 0 without an announced size.
    static int progressPercent(unsigned long long received, unsigned long long expected);

private:
    enum class Outcome { Retry, Success, Aborted, GiveUp };

    // The attempts, until one decides; giveUpReason: what the player can act
    // on. Each attempt tries the URL and then each mirror, moving on when
    // one fails (no connection, a status of 400 or more, a wrong size or
    // hash); between attempts it waits a back-off with jitter, or what a
    // busy server (429, 503) asked for in Retry-After within the updater's
    // bounded waits, the window counting it down.
    Outcome attempts(Window& window, PartialFile& partial, Transfer& transfer, std::string& giveUpReason);
    // False when the player closed the window meanwhile.
    bool waitBeforeRetry(Window& window, Transfer& transfer, long long waitMs, bool busy);
    // What an attempt's end means; resume and restarted as in attempts().
    Outcome judge(const Transfer::Attempt& attempt, const std::string& line, PartialFile& partial,
                  std::string& giveUpReason, bool& resume, bool& startedOver);
    // Whether the finished file is the expected one; logs each difference.
    bool verify(const std::string& receivedSha1, const std::string& receivedSha256,
                unsigned long long size);

    std::string mURL;
    std::vector<std::string> mMirrors;
    File mFile;
    std::string mExpectedHash;
    std::optional<unsigned long long> mExpectedSize;
    std::string mExpectedSha256;
    unsigned long long mDiskReserve;
    std::string mTitle;
    int mNumberOfTries;
    TaskPointer mSuccessTask;
    TaskPointer mFailureTask;
    DecodePlan mPlan;
    std::shared_ptr<Waits> mWaits = std::make_shared<Waits>();
};
