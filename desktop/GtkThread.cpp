#include "desktop/GtkThread.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace {

gboolean runJob(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void deleteJob(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

GtkThread* GtkThread::instance() {
    static const std::unique_ptr<GtkThread> thread = [] {
        std::unique_ptr<GtkThread> started(new GtkThread());
        if (!started->start()) started.reset();
        return started;
    }();
    return thread.get();
}

bool GtkThread::start() {
    std::promise<GMainLoop*> opened;
    std::future<GMainLoop*> loop = opened.get_future();
    mThread = std::thread([&opened] {
        if (!gtk_init_check(nullptr, nullptr)) {
            opened.set_value(nullptr);
            return;
        }
        GMainLoop* mainLoop = g_main_loop_new(nullptr, FALSE);
        opened.set_value(mainLoop);
        // Only posted jobs quit the loop, so none is lost before it runs.
        g_main_loop_run(mainLoop);
        g_main_loop_unref(mainLoop);
    });
    mLoop = loop.get();
    if (mLoop == nullptr) {
        mThread.join();
        return false;
    }
    return true;
}

GtkThread::~GtkThread() {
    if (!mThread.joinable()) return;
    if (isCurrent()) {
        // The process is ending from GTK's own thread (a lost display).
        mThread.detach();
        return;
    }
    GMainLoop* mainLoop = mLoop;
    post([mainLoop] { g_main_loop_quit(mainLoop); });
    mThread.join();
}

void GtkThread::post(std::function<void()> job) {
    g_idle_add_full(G_PRIORITY_DEFAULT, runJob, new std::function<void()>(std::move(job)),
                    deleteJob);
}

void GtkThread::call(const std::function<void()>& job) {
    if (isCurrent()) {
        job();
        return;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    post([&] {
        job();
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        finished.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return done; });
}

bool GtkThread::isCurrent() const {
    return std::this_thread::get_id() == mThread.get_id();
}
