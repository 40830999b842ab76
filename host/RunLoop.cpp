/*
 * One mutex guards the sources and the stop flag. run() scans for signalled sources, performs them
 * with the mutex released, and sleeps on mWake after a pass that found none.
 */
#include "host/RunLoop.h"

namespace host {

std::size_t RunLoop::addSource(Perform perform, void* info) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSources.push_back(Source{perform, info, false});
    return mSources.size() - 1;
}

void RunLoop::signal(std::size_t source) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (source >= mSources.size()) return;
        mSources[source].signalled = true;
    }
    mWake.notify_all();
}

void RunLoop::run() {
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mStopped) {
        bool performed = false;
        for (std::size_t i = 0; i < mSources.size() && !mStopped; ++i) {
            if (!mSources[i].signalled) continue;
            // Cleared before the callback, so a signal raised while it runs earns another turn.
            mSources[i].signalled = false;
            Source source = mSources[i];
            // The callback may signal or stop this loop itself.
            lock.unlock();
            if (source.perform != nullptr) source.perform(source.info);
            lock.lock();
            performed = true;
        }
        // An empty pass never released the mutex, so no signal or stop can slip in before the
        // wait.
        if (!performed && !mStopped) mWake.wait(lock);
    }
}

void RunLoop::stop() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopped = true;
    }
    mWake.notify_all();
}

}  // namespace host
