// The entry points of the desktop module (host/DesktopModule.h), the only
// symbols it exports.
#include "desktop/GtkDescription.h"
#include "desktop/GtkMessageDialog.h"
#include "desktop/GtkProgressWindow.h"
#include "desktop/GtkThread.h"

#define ORVANTA_EXPORT extern "C" __attribute__((visibility("default")))

ORVANTA_EXPORT int orvantaDesktopShowMessage(const char* title, const char* text,
                                             const char* button) {
    return showGtkMessageDialog(title, text, button) ? 1 : 0;
}

// Ownership passes to the caller, who deletes it through Window.
ORVANTA_EXPORT Window* orvantaDesktopCreateWindow(Platform* platform) {
    return GtkProgressWindow::create(platform).release();
}

ORVANTA_EXPORT void orvantaDesktopDescribeWindows(void (*line)(const char* text, void* context),
                                                  void* context) {
    GtkThread* gtk = GtkThread::instance();
    if (gtk == nullptr) return;
    std::vector<std::string> lines;
    gtk->call([&lines] { lines = describeVisibleWindows(); });
    for (const std::string& text : lines) line(text.c_str(), context);
}
