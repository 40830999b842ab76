#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Hands the bytes of a download, in order, to a consumer on a thread of its
// own, so that hashing and decoding overlap the transfer. The bytes are
// gathered into pieces of 64 KiB (a transfer delivers them a TLS record at a
// time: waking the consumer for each would cost more than the hashing) that
// wait in a short queue (the sender waits when it is full).
//
// Threads: feed(), drain() and reset() come from one thread at a time; the
// consumer runs on the worker's thread only. After drain() has returned the
// consumer is idle until the next feed(), so its state may be used by the
// caller. Failure: a consumer that answers false is given no further piece
// until reset(); feed() and drain() then answer false.
class PieceWorker {
public:
    using Consumer = std::function<bool(const char* bytes, size_t length)>;

    explicit PieceWorker(Consumer consumer);
    ~PieceWorker();
    PieceWorker(const PieceWorker&) = delete;
    PieceWorker& operator=(const PieceWorker&) = delete;

    // False once the consumer has failed (noticed at the latest when the
    // next piece is handed over).
    bool feed(const char* bytes, size_t length);
    // Waits until every byte fed has been consumed; false when the
    // consumer failed.
    bool drain();
    // After drain(): the consumer takes pieces again.
    void reset();

private:
    static constexpr size_t kQueued = 4;
    static constexpr size_t kPieceBytes = 64 * 1024;

    // Queues the gathered bytes as one piece.
    bool handOver();
    void work();

    Consumer mConsumer;          // runs on the worker's thread only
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
