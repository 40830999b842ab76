#include "desktop/GtkThread.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <chrono>
#include <future>

namespace {

gboolean runJob(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void deleteJob(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

constexpr std::chrono::seconds kOpenTimeout{10};

#ifdef GDK_WINDOWING_X11
// The GTK thread, for Xlib's handler of a lost connection.
GtkThread* gConnected = nullptr;  // set once before the handler can run

// Holds on the display's lock that one thread can have taken at once, with
// room to spare: Xlib takes one for the handler, and a library may hold one
// around the request that found the connection lost (cairo does while it
// probes the display at the first drawing).
constexpr int kMostLockHolds = 16;

// Xlib ends the process when this handler returns (GDK's own handler ends
// it at once), and GDK cannot go on on a dead connection (it crashes), so
// the handler parks the GTK thread for good. The calls under way on it never
// return, so it first gives back every hold on the display's lock that they
// took, the one Xlib took for the handler included; giving back more than is
// held does nothing. A hold kept would make the libraries that release the
// display at the process's end wait for ever.
int onConnectionLost(Display* display) {
    for (int i = 0; i < kMostLockHolds; ++i) XUnlockDisplay(display);
    gConnected->displayLost();
    while (true) std::this_thread::sleep_for(std::chrono::hours(24));
}
#endif

}  // namespace

GtkThread* GtkThread::instance() {
    static std::unique_ptr<GtkThread> owner;  // joined when the process ends
    static GtkThread* const thread = [] {
        std::unique_ptr<GtkThread> started(new GtkThread());
        switch (started->start()) {
        case Start::Opened:
            owner = std::move(started);
            return owner.get();
        case Start::Stalled:
            // Its thread may still use it, so it is left to the process's
            // end; nothing else will.
            started.release();
            return static_cast<GtkThread*>(nullptr);
        case Start::Failed:
            break;
        }
        return static_cast<GtkThread*>(nullptr);
    }();
    return thread != nullptr && !thread->lost() ? thread : nullptr;
}

GtkThread::Start GtkThread::start() {
    // Shared with the thread, which may outlive this call.
    auto opened = std::make_shared<std::promise<bool>>();
    std::future<bool> result = opened->get_future();
    mThread = std::thread([this, opened] {
        if (!gtk_init_check(nullptr, nullptr)) {
            opened->set_value(false);
            return;
        }
        GMainLoop* mainLoop = g_main_loop_new(nullptr, FALSE);
        mLoop = mainLoop;
#ifdef GDK_WINDOWING_X11
        GdkDisplay* display = gdk_display_get_default();
        if (GDK_IS_X11_DISPLAY(display)) {
            gConnected = this;
            XSetIOErrorHandler(onConnectionLost);
        }
#endif
        opened->set_value(true);
        // Only posted jobs quit the loop, so none is lost before it runs.
        g_main_loop_run(mainLoop);
        g_main_loop_unref(mainLoop);
    });
    // A display server that accepts the connection but never answers would
    // hold the caller for ever; after this long the message takes the way
    // without a display.
    if (result.wait_for(kOpenTimeout) != std::future_status::ready) {
        mThread.detach();
        return Start::Stalled;
    }
    if (!result.get()) {
        mThread.join();
        return Start::Failed;
    }
    return Start::Opened;
}

GtkThread::~GtkThread() {
    if (!mThread.joinable()) return;
    if (isCurrent()) {
        // The process is ending from GTK's own thread.
        mThread.detach();
        return;
    }
    if (lost()) {
        // Parked for good.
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

bool GtkThread::call(const std::function<void()>& job) {
    if (isCurrent()) {
        job();
        return true;
    }
    // Only read and written under the lock; after a lost display the job
    // never runs on, so nothing touches these once the wait has returned.
    bool done = false;
    post([this, &job, &done] {
        job();
        notify([&done] { done = true; });
    });
    return waitUntil([&done] { return done; });
}

bool GtkThread::isCurrent() const {
    return std::this_thread::get_id() == mThread.get_id();
}

void GtkThread::notify(const std::function<void()>& change) {
    std::lock_guard<std::mutex> lock(mMutex);
    change();
    mChanged.notify_all();
}

bool GtkThread::waitUntil(const std::function<bool()>& ready) {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [&] { return ready() || lost(); });
    return ready();
}

void GtkThread::displayLost() {
    std::lock_guard<std::mutex> lock(mMutex);
    mLost.store(true);
    mChanged.notify_all();
}
