#pragma once

#include <memory>
#include <string>

#include "tasks/Window.h"

class GtkThread;

// The updater's progress window on a graphical display: a small window of
// fixed size titled "Orvanta updater" with the title line, the detail line
// and a progress bar that pulses while busy. It appears at the first show().
// Every operation hands its change to the GTK thread and returns at once,
// from any thread. The window's close button is the user closing the
// window: the close action runs on the GTK thread, so it must only abort a
// request or raise a flag. The window stays until it is destroyed, which
// must not happen on the GTK thread.
class GtkProgressWindow : public Window {
public:
    // Null when GTK cannot open the display.
    static std::unique_ptr<GtkProgressWindow> create(Platform* platform);
    ~GtkProgressWindow() override;

    void setProgress(int percent) override;
    void setTitle(std::string title) override;
    void setText(std::string text) override;
    void show() override;
    void setIndeterminate(bool indeterminate) override;

    struct Widgets;  // GTK thread only

private:
    GtkProgressWindow(Platform* platform, GtkThread& gtk);
    void build();
    // The user asked the window to close (GTK thread).
    void userClosed() { runCloseAction(); }

    GtkThread& mGtk;
    // Shared with the changes posted to the GTK thread, which may run after
    // the window has gone and then find no widgets.
    std::shared_ptr<Widgets> mWidgets;
};
