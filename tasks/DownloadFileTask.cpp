/*
 * Runs a download as one task: it clears the target, connects a PartialFile and a Transfer to the
 * window, and lets attempts() loop over the tries and the copies. judge() turns the end of each
 * transfer into an Outcome and, through two reference flags, tells the loop whether the next
 * request may resume. verify() has the last word on a finished body. run() then cleans up by
 * outcome and queues the success or the failure follow-up. The partial file and the transfer live
 * on run()'s stack and the close action refers to them, so it is cleared before run() returns.
 */
#include "tasks/DownloadFileTask.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "config/BackOff.h"
#include "config/BusyWaitBudget.h"
#include "config/RetryAfter.h"
#include "download/PartialFile.h"
#include "http/HTTPRequest.h"
#include "tasks/TaskRunner.h"
#include "tasks/Window.h"
#include "util/DiskBudget.h"
#include "util/LogFile.h"

namespace {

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
      mDiskReserve(DiskBudget::kDefaultReserve),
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
    // An old target (or a link planted there) is never taken for this download.
    mFile.remove();

    PartialFile partial(mFile.getPath(), mURL, mExpectedHash, !mExpectedSha256.empty(),
                        mExpectedSize.value_or(kCeilingBytes), mDiskReserve);
    if (mPlan.kind != DecodePlan::Kind::None)
        partial.decodeInto(mPlan.output, mDiskReserve, mExpectedSize, mPlan.patchSource);
    // Both callbacks hold the window by reference and are called while attempts() is at work;
    // during a slow spell the slow-connection text takes the place of the byte counts.
    Transfer transfer(
        mURL, partial, mExpectedSize,
        [&window](unsigned long long received, unsigned long long expected, unsigned int slowSeconds) {
            window.setProgress(progressPercent(received, expected));
            window.setText(slowSeconds > 0 ? slowConnectionText(slowSeconds) : progressText(received, expected));
        },
        [&window](unsigned int seconds) {
            if (seconds > 0) window.setText(slowConnectionText(seconds));
        });
    std::string giveUpReason;
    Outcome outcome = attempts(window, partial, transfer, giveUpReason);
    // No action may outlive the run: it refers to this run's state.
    window.setOnClose({});

    if (outcome == Outcome::Success) {
        // The result is filled in before the success task is queued, because that task reads it
        // through the same pointer.
        if (mPlan.kind != DecodePlan::Kind::None) {
            DecodedFile decoded = partial.decoded();
            if (mPlan.result) *mPlan.result = decoded;
        }
        if (mSuccessTask) runner.addTaskNext(mSuccessTask, shared_from_this());
        return true;
    }
    // Reached for Retry too: that value left over after the loop means that the attempts are used
    // up or a wait was refused, and it counts as failure.
    mFile.remove();
    partial.discardDecoded();
    // Bytes that a later attempt could continue stay, with their record;
    // anything else is removed.
    if (outcome == Outcome::GiveUp || !partial.resumable())
        partial.discard();
    else
        partial.close();
    // giveUpReason is a phrase made to follow "There is", such as "not enough free disk space:
    // 83.9 MB needed, 67.1 MB free".
    if (mFailureTask) {
        // The player can act on a full disk: the message says so.
        if (!giveUpReason.empty()) mFailureTask->addCause("There is " + giveUpReason + ".");
        runner.addTaskNext(mFailureTask, shared_from_this());
    }
    return outcome != Outcome::Aborted;
}

DownloadFileTask::Outcome DownloadFileTask::attempts(Window& window, PartialFile& partial, Transfer& transfer,
                                                     std::string& giveUpReason) {
    std::vector<std::string> urls{mURL};
    urls.insert(urls.end(), mMirrors.begin(), mMirrors.end());
    Outcome outcome = Outcome::Retry;
    // resume governs just the next request, while startedOver lasts for the whole download: a free
    // restart is granted once over all attempts and copies.
    bool resume = true;
    bool startedOver = false;
    BusyWaitBudget busyBudget = BusyWaitBudget::updater();
    // With zero tries the body never runs and Retry is returned, which run() treats as failure.
    for (int attempt = 0; attempt < mNumberOfTries && outcome == Outcome::Retry; ++attempt) {
        // Each attempt tries every copy in order: a failed one moves the
        // download to the next before the next attempt is spent.
        std::optional<long long> busy;  // the longest wait a busy copy asked for
        for (size_t at = 0; at < urls.size() && outcome == Outcome::Retry; ++at) {
            window.setTitle(mTitle);
            window.setText("");
            window.setIndeterminate(false);
            window.setOnClose(transfer.canceller());

            // The flag is used up here and set back to true, so a judge() that clears it bars
            // resuming for one request only.
            const bool allowResume = resume;
            resume = true;
            Transfer::Attempt result = transfer.attempt(allowResume, urls[at]);
            std::ostringstream line;
            line << "Download attempt " << attempt + 1 << " of " << mNumberOfTries << ": " << urls[at];
            if (result.resumedFrom > 0) line << " from byte " << result.resumedFrom;
            const bool wasStartedOver = startedOver;
            outcome = judge(result, line.str(), partial, giveUpReason, resume, startedOver);
            // The server cannot continue these bytes: start over from the
            // same copy, once without costing an attempt.
            if (!wasStartedOver && startedOver) {
                // At index 0 this wraps to the largest size_t, and the loop's ++at brings it back
                // to 0 before the bound is checked, so the same copy is asked again. The attempt
                // number does not change.
                --at;
                continue;
            }
            if (outcome != Outcome::Retry) break;
            // Only a Retry-After that can be read counts, and the longest one among the copies
            // wins: 1 s from the first and 5 s from a mirror pass 5 s on to the back-off.
            if (RetryAfter::isBusy(result.answered)) {
                std::optional<long long> asked =
                    RetryAfter::seconds(result.retryAfter, std::chrono::system_clock::now());
                if (asked) busy = std::max(busy.value_or(0), *asked);
            }
            if (at + 1 < urls.size()) mLog << "Leaving " << urls[at] << " for the next copy, " << urls[at + 1] << std::endl;
        }
        if (outcome != Outcome::Retry || attempt + 1 >= mNumberOfTries) break;
        // Never back to back: a back-off with jitter, or what a busy server
        // asked for, within the updater's bounded waits.
        const long long waitMs =
            BackOff::wait(BackOff::updater(), static_cast<unsigned int>(attempt + 1), mWaits->jitter(),
                          busy ? std::optional<std::chrono::seconds>(*busy) : std::nullopt)
                .count();
        // The budget is charged for busy waits alone, not for plain back-offs. A refusal leaves
        // outcome at Retry, so run() queues the failure task and keeps bytes that can be resumed.
        if (busy && !busyBudget.take(std::chrono::milliseconds(waitMs))) {
            mLog << "The server is busy and asks for a wait beyond the updater's limits" << std::endl;
            break;
        }
        if (!waitBeforeRetry(window, transfer, waitMs, busy.has_value())) {
            mLog << "Download of " << mURL << ": aborted" << std::endl;
            mFailureMessage = "Aborted";
            return Outcome::Aborted;
        }
    }
    return outcome;
}

bool DownloadFileTask::waitBeforeRetry(Window& window, Transfer& transfer, long long waitMs, bool busy) {
    const Waits::Sleep sleep = [&transfer](std::chrono::milliseconds duration) { return transfer.wait(duration); };
    // A plain back-off is one silent wait; a busy one is cut into slices so that the window can
    // count down.
    if (!busy) return mWaits->wait(std::chrono::milliseconds(waitMs), sleep);
    const auto end = mWaits->now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - mWaits->now()).count();
        if (left <= 0) return true;
        window.setText("The server is busy: trying again in " + std::to_string((left + 999) / 1000) + " s");
        // The first slice takes the odd milliseconds so that later ones end on whole seconds: 1100
        // ms shows 2 s for 100 ms, then 1 s for 1000 ms. A multiple of 1000 would give a slice of
        // 0 and loop without sleeping, hence the 1000.
        if (!mWaits->wait(std::chrono::milliseconds(left % 1000 == 0 ? 1000 : left % 1000), sleep)) return false;
    }
}

DownloadFileTask::Outcome DownloadFileTask::judge(const Transfer::Attempt& attempt, const std::string& line,
                                                  PartialFile& partial, std::string& giveUpReason, bool& resume,
                                                  bool& startedOver) {
    using Stop = Transfer::Stop;
    if (!attempt.opened) {
        mLog << line << ": " << attempt.reason << std::endl;
        mFailureMessage = "Failed to download";
        return Outcome::GiveUp;
    }
    // Checked before stop, so a close by the player counts as an abort even if the transfer also
    // reports a stop reason.
    if (attempt.cancelled) {
        mLog << line << ": aborted" << std::endl;
        mFailureMessage = "Aborted";
        return Outcome::Aborted;
    }
    if (attempt.stop != Stop::None) {
        mLog << line << ": " << attempt.reason << std::endl;
        mFailureMessage = "Failed to download";
        // Another copy would meet the same disk, so neither mirrors nor further attempts are
        // tried.
        if (attempt.stop == Stop::DiskFull || attempt.stop == Stop::NoRoom) {
            giveUpReason = attempt.reason;
            return Outcome::GiveUp;
        }
        // The bytes held do not fit what the server sends, so they go and the next request asks
        // from byte 0.
        if (attempt.stop == Stop::RangeIgnored) {
            partial.discard();
            resume = false;
            startedOver = true;
        } else if (attempt.stop != Stop::HttpError) {
            // An HTTP error leaves the bytes alone, so the next copy may continue them; after
            // other stops, such as a body over the limit, they are not worth continuing and are
            // removed.
            partial.discard();
        }
        return Outcome::Retry;
    }
    if (attempt.finished && attempt.code < 300) {
        mLog << line << ": HTTP status " << attempt.code << ", " << attempt.fetched << " bytes received"
             << (attempt.finalUrl.empty() ? "" : " from " + attempt.finalUrl) << std::endl;
        std::string sha1, sha256;
        // written() counts the whole file, also what earlier requests brought, whereas fetched is
        // this request's share: a file of 600000 bytes resumed at 300000 logs 300000 but is
        // checked at 600000.
        unsigned long long size = partial.written();
        if (!partial.complete(sha1, sha256)) {
            mLog << partial.reason() << std::endl;
            mFailureMessage = "Failed to download";
            return Outcome::Retry;
        }
        // complete() has already put the file at the target, where verify()'s diagnostics read it,
        // so on a mismatch the removal must come after verify(). mFailureMessage is not touched
        // here.
        if (verify(sha1, sha256, size)) return Outcome::Success;
        mFile.remove();
        partial.discardDecoded();
        return Outcome::Retry;
    }
    std::string after = attempt.finished ? "" : ", after " + std::to_string(attempt.fetched) + " bytes";
    mLog << line << ": " << attempt.description << after << std::endl;
    mFailureMessage = "Failed to download";
    if (!partial.resumable()) partial.discard();
    return Outcome::Retry;
}

bool DownloadFileTask::verify(const std::string& receivedSha1, const std::string& receivedSha256,
                              unsigned long long size) {
    // A file that the manifest names by its SHA-256 alone is held to that.
    bool hashMatches = receivedSha1 == mExpectedHash || (mExpectedHash.empty() && !mExpectedSha256.empty());
    bool sizeMatches = !mExpectedSize || size == *mExpectedSize;
    bool sha256Matches = mExpectedSha256.empty() || receivedSha256 == mExpectedSha256;
    if (hashMatches && sizeMatches && sha256Matches) return true;

    // The three results are kept apart so that each difference gets its own line; the first line
    // says hash mismatch even when only the size differs.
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
    // Opened at the end, so tellg() is the size; 2100 bytes print as 2 kB.
    std::ifstream file(mFile.getNativePath(), std::ios::in | std::ios::binary | std::ios::ate);
    long long size = file.is_open() ? static_cast<long long>(file.tellg()) : -1;
    // An unreadable file reports -1, which shows as 0 kB.
    mLog << "Size of downloaded file: " << size / 1024 << " kB" << std::endl;
}

void DownloadFileTask::showDataOfFailedFile() {
    std::ifstream file(mFile.getNativePath(), std::ios::in | std::ios::binary);
    if (!file.is_open()) return;
    // Zero-filled, so a file shorter than ten bytes is padded with NULs, which pass the text test
    // below and go into the log with the rest.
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
    // The cast truncates, so 100 appears only once every announced byte is there; more bytes than
    // announced are capped at 100.
    double share = static_cast<double>(received) / static_cast<double>(expected) * 100;
    return static_cast<int>(std::min(share, 100.0));
}
