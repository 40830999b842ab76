/*
 * Passes bytes from a feeding thread to a consumer on the worker's thread, through a queue of at
 * most four pieces. Both sides wait on the one condition variable, for room, for work or for
 * idleness, so each change wakes all waiters.
 */
#include "download/PieceWorker.h"

#include <utility>

PieceWorker::PieceWorker(Consumer consumer) : mConsumer(std::move(consumer)), mThread([this] { work(); }) {}

PieceWorker::~PieceWorker() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // work() still consumes the queued pieces before it returns, but bytes gathered in
        // mPending and not handed over are dropped. A caller that needs them calls drain() first.
        mEnding = true;
    }
    mChanged.notify_all();
    mThread.join();
}

bool PieceWorker::feed(const char* bytes, size_t length) {
    if (mPending.empty()) mPending.reserve(kPieceBytes);
    mPending.insert(mPending.end(), bytes, bytes + length);
    if (mPending.size() < kPieceBytes) return true;
    return handOver();
}

bool PieceWorker::drain() {
    if (!mPending.empty()) handOver();
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [this] { return mQueue.empty() && !mBusy; });
    return !mFailed;
}

void PieceWorker::reset() {
    std::lock_guard<std::mutex> lock(mMutex);
    mFailed = false;
}

bool PieceWorker::handOver() {
    std::unique_lock<std::mutex> lock(mMutex);
    // A failure ends the wait too, and the gathered bytes are then dropped.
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

void PieceWorker::work() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mChanged.wait(lock, [this] { return !mQueue.empty() || mEnding; });
        if (mQueue.empty()) return;
        std::vector<char> piece = std::move(mQueue.front());
        mQueue.pop_front();
        mBusy = true;
        bool failed = mFailed;
        // The consumer runs without the lock, so the feeding thread can queue further pieces
        // meanwhile; mBusy keeps drain() waiting for the piece already taken off the queue.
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
