/*
 * Attaches data to GTK toplevels under GObject keys, a closure that renders the window as one line
 * of text and a mark for the progress window, and finds it again by walking GTK's own list of
 * toplevels. No separate registry is kept, so none can go stale when a window is destroyed.
 */
#include "desktop/GtkDescription.h"

#include <gtk/gtk.h>

namespace {

const char* const kDescriptionKey = "orvanta-description";
const char* const kProgressKey = "orvanta-progress";

using Describe = std::function<std::string()>;

}  // namespace

void describeAs(GtkWidget* toplevel, std::function<std::string()> describe) {
    // The widget owns the heap copy; GObject calls the deleter when the widget is finalized or the
    // key is set again.
    g_object_set_data_full(G_OBJECT(toplevel), kDescriptionKey, new Describe(std::move(describe)),
                           [](gpointer data) { delete static_cast<Describe*>(data); });
}

// The leading tab lets fields be appended straight to the kind: key "text" with value "a\tb" gives
// "\ttext=a b".
std::string describeField(const std::string& key, const std::string& value) {
    std::string field = key + "=" + value;
    for (char& c : field) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return "\t" + field;
}

std::vector<std::string> describeVisibleWindows() {
    std::vector<std::string> lines;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        auto* describe = static_cast<Describe*>(g_object_get_data(G_OBJECT(widget), kDescriptionKey));
        if (describe != nullptr && gtk_widget_get_visible(widget)) lines.push_back((*describe)());
    }
    // Frees the list nodes only; the widgets in them belong to GTK.
    g_list_free(toplevels);
    return lines;
}

void markAsProgressWindow(GtkWidget* toplevel) {
    // Just a non-null mark, so the pointer is never followed and needs no deleter.
    g_object_set_data(G_OBJECT(toplevel), kProgressKey, toplevel);
}

GtkWindow* visibleProgressWindow() {
    GtkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        if (g_object_get_data(G_OBJECT(widget), kProgressKey) != nullptr && gtk_widget_get_visible(widget))
            found = GTK_WINDOW(widget);
    }
    g_list_free(toplevels);
    return found;
}
