/*
 * Real waits go to the transfer, random draws to BackOff; recorded waits just advance a stored
 * time.
 */
#include "tasks/RetryWaits.h"

#include "config/BackOff.h"
#include "download/Transfer.h"

bool RetryWaits::wait(Transfer& transfer, std::chrono::milliseconds duration) { return transfer.wait(duration); }

double RetryWaits::jitter() { return BackOff::draw(); }

bool RecordingWaits::wait(Transfer& transfer, std::chrono::milliseconds duration) {
    // Runs before the check, so a cancellation made in it stops this very wait.
    if (mDuring) mDuring();
    if (transfer.cancelled()) return false;
    mWaits.push_back(duration);
    mNow += duration;
    return true;
}
