/*
 * Runs a progress window whose widgets are touched on the GTK thread alone. Creation and
 * destruction go through a call that has to finish before they return, while the setters post a
 * closure and leave at once. Each posted closure shares ownership of the widget record, so one
 * that runs after the destructor finds a null window there and does nothing to the screen. A close
 * request travels the other way, from the delete signal through a stored callback to the close
 * action.
 */
#include "desktop/GtkProgressWindow.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "desktop/GtkDescription.h"
#include "desktop/GtkThread.h"

// The labels and the bar are children of the window and go with it, so check `window` before using
// the others.
struct GtkProgressWindow::Widgets {
    GtkWidget* window = nullptr;  // null once the window has gone
    GtkWidget* title = nullptr;
    GtkWidget* detail = nullptr;
    GtkWidget* bar = nullptr;
    guint pulse = 0;  // the busy indicator's timer, 0 when idle
    // Last value set, kept up to date while busy so that the bar can return to it.
    int percent = 0;
    bool busy = false;
};

namespace {

constexpr int kWidth = 440;
constexpr guint kPulseMilliseconds = 100;

// Asking to continue keeps the timer alive, so it ends only when its source is removed.
gboolean pulseBar(gpointer data) {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(static_cast<GtkWidget*>(data)));
    return G_SOURCE_CONTINUE;
}

// The window's close button or the window manager's close request.
gboolean onDelete(GtkWidget* widget, GdkEvent* event, gpointer data) {
    (void)widget;
    (void)event;
    (*static_cast<std::function<void()>*>(data))();
    return TRUE;  // the window stays until its owner destroys it
}

// GLib calls this when the signal connection goes away, which frees the callback allocated in
// build().
void deleteClosure(gpointer data, GClosure* closure) {
    (void)closure;
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

std::unique_ptr<GtkProgressWindow> GtkProgressWindow::create(Platform* platform) {
    GtkThread* gtk = GtkThread::instance();
    if (gtk == nullptr) return nullptr;
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<GtkProgressWindow> window(new GtkProgressWindow(platform, *gtk));
    if (!gtk->call([&window] { window->build(); })) return nullptr;  // the display was lost
    return window;
}

GtkProgressWindow::GtkProgressWindow(Platform* platform, GtkThread& gtk)
    : Window(platform), mGtk(gtk), mWidgets(std::make_shared<Widgets>()) {}

GtkProgressWindow::~GtkProgressWindow() {
    // After this no signal of the window reaches this object.
    std::shared_ptr<Widgets> w = mWidgets;
    mGtk.call([w] {
        // The timer goes before the window, because its callback holds a plain pointer to the bar
        // and would pulse a destroyed widget.
        if (w->pulse != 0) g_source_remove(w->pulse);
        w->pulse = 0;
        if (w->window != nullptr) gtk_widget_destroy(w->window);
        w->window = nullptr;
    });
}

void GtkProgressWindow::build() {
    Widgets& w = *mWidgets;
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w.window);
    gtk_window_set_title(window, "Orvanta updater");
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(lines), 16);
    // Fixes the width and leaves the height (-1) to the contents.
    gtk_widget_set_size_request(lines, kWidth, -1);
    w.title = gtk_label_new("");
    w.detail = gtk_label_new("");
    // With the width fixed, a long line is cut with an ellipsis at its end instead of stretching
    // the window.
    for (GtkWidget* label : {w.title, w.detail}) {
        gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
        gtk_box_pack_start(GTK_BOX(lines), label, FALSE, FALSE, 0);
    }
    w.bar = gtk_progress_bar_new();
    // A step of 0.05 at one pulse every 100 ms moves the block by about half the bar's length per
    // second.
    gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(w.bar), 0.05);
    gtk_box_pack_start(GTK_BOX(lines), w.bar, FALSE, FALSE, 4);
    gtk_container_add(GTK_CONTAINER(w.window), lines);
    // Shows the contents but not the window itself, which stays hidden until show().
    gtk_widget_show_all(lines);

    // Capturing `this` holds because the destructor destroys the window, and the connection with
    // it, before the object is gone.
    auto* closed = new std::function<void()>([this] { userClosed(); });
    g_signal_connect_data(w.window, "delete-event", G_CALLBACK(onDelete), closed,
                          deleteClosure, GConnectFlags(0));

    markAsProgressWindow(w.window);
    // A plain pointer is enough, since the destructor still holds the record while it destroys the
    // window that carries this closure.
    Widgets* widgets = mWidgets.get();
    // The fraction is rounded by adding 0.5 before the cast: 0.29 * 100 comes out just below 29 in
    // floating point and would be cut to 28. "busy" reports the running timer, not the flag.
    describeAs(w.window, [widgets] {
        const Widgets& d = *widgets;
        return std::string("window") +
               describeField("title", gtk_window_get_title(GTK_WINDOW(d.window))) +
               describeField("line", gtk_label_get_text(GTK_LABEL(d.title))) +
               describeField("detail", gtk_label_get_text(GTK_LABEL(d.detail))) +
               describeField("fraction", std::to_string(static_cast<int>(
                   gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(d.bar)) * 100 + 0.5))) +
               describeField("busy", d.pulse != 0 ? "1" : "0") +
               describeField("resizable", gtk_window_get_resizable(GTK_WINDOW(d.window)) ? "1" : "0") +
               describeField("mapped", gtk_widget_get_mapped(d.window) ? "1" : "0");
    });
}

void GtkProgressWindow::setProgress(int percent) {
    // Out of range values are pulled to the nearest end: 130 becomes 100 and -5 becomes 0.
    percent = std::clamp(percent, 0, 100);
    mGtk.post([w = mWidgets, percent] {
        w->percent = percent;
        // Setting a fraction takes a GTK progress bar out of its pulsing mode, so while busy the
        // value is only stored.
        if (w->window != nullptr && !w->busy)
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->bar), percent / 100.0);
    });
}

void GtkProgressWindow::setTitle(std::string title) {
    mGtk.post([w = mWidgets, title = std::move(title)] {
        // Bold needs markup, so the title is escaped to keep "<" or "&" in it as plain characters.
        gchar* markup = g_markup_printf_escaped("<b>%s</b>", title.c_str());
        if (w->window != nullptr) gtk_label_set_markup(GTK_LABEL(w->title), markup);
        g_free(markup);
    });
}

void GtkProgressWindow::setText(std::string text) {
    // The string moves into the closure, which may run long after the caller has returned.
    mGtk.post([w = mWidgets, text = std::move(text)] {
        if (w->window != nullptr) gtk_label_set_text(GTK_LABEL(w->detail), text.c_str());
    });
}

void GtkProgressWindow::show() {
    mGtk.post([w = mWidgets] {
        if (w->window == nullptr) return;
        gtk_widget_show(w->window);
        gtk_window_present(GTK_WINDOW(w->window));
    });
}

void GtkProgressWindow::setIndeterminate(bool indeterminate) {
    mGtk.post([w = mWidgets, indeterminate] {
        if (w->window == nullptr) return;
        w->busy = indeterminate;
        // The test for a running timer makes a repeated true harmless. A second timer would
        // overwrite the first one's id, and the first could then no longer be stopped.
        if (indeterminate && w->pulse == 0) {
            // Pulses once now, so the bar changes at once and not only when the timer first fires.
            gtk_progress_bar_pulse(GTK_PROGRESS_BAR(w->bar));
            w->pulse = g_timeout_add(kPulseMilliseconds, pulseBar, w->bar);
        } else if (!indeterminate) {
            if (w->pulse != 0) g_source_remove(w->pulse);
            w->pulse = 0;
            // Brings back the stored value: after setProgress(27) during the busy phase, the bar
            // goes to 0.27 here.
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->bar), w->percent / 100.0);
        }
    });
}
