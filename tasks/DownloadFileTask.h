#pragma once

#include <optional>
#include <string>

#include "tasks/Task.h"
#include "util/File.h"

// Fetches one URL into a file with its progress in the window, up to a
// number of attempts, each one fresh HTTP request of one try, and checks
// the file's SHA-1 against the expected text, exactly; where an expected
// size or SHA-256 is set, the file must have that size and that SHA-256
// too (a mismatch of any of them counts as a hash mismatch). Then it inserts its
// success follow-up (verified) or its failure follow-up (attempts used up,
// or aborted) behind itself. On every outcome but success the file is
// removed. Closing the window aborts the download: no further attempt, the
// failure message "Aborted", and a false result.
class DownloadFileTask : public Task {
public:
    DownloadFileTask(const std::string& url, const std::string& targetPath, const std::string& title,
                     int numberOfTries, const std::string& expectedHash, TaskPointer successTask,
                     TaskPointer failureTask, LogFile& log, TaskFactory& factory);

    // Not given (the defaults): only the SHA-1 is checked.
    void setExpectedSize(std::optional<unsigned long long> size) { mExpectedSize = size; }
    // Lower-case hexadecimal, compared exactly; empty: not checked.
    void setExpectedSha256(const std::string& hash) { mExpectedSha256 = hash; }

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
    // Whether the finished file is the expected one; logs each difference.
    bool verify();

    std::string mURL;
    File mFile;
    std::string mExpectedHash;
    std::optional<unsigned long long> mExpectedSize;
    std::string mExpectedSha256;
    std::string mTitle;
    int mNumberOfTries;
    TaskPointer mSuccessTask;
    TaskPointer mFailureTask;
};
