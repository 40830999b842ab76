/*
 * Opens a warning dialog on the GTK thread and holds the caller until it is dismissed. A caller on
 * another thread posts the work and waits for a flag; a caller already on the GTK thread cannot
 * simply block, since that would stop the loop that serves the dialog, so it runs a nested loop.
 * Both ways share openDialog and differ only in the callback that the response handler runs at the
 * end.
 */
#include "desktop/GtkMessageDialog.h"

#include <gtk/gtk.h>

#include <functional>

#include "desktop/GtkDescription.h"
#include "desktop/GtkThread.h"

namespace {

// Lives as long as the dialog; told when the user has dismissed it.
struct DialogState {
    std::function<void()> dismissed;
};

void onResponse(GtkDialog* dialog, gint response, gpointer data) {
    (void)response;  // every way out is a dismissal
    // Copied out first, because destroying the dialog can free the state that holds the callback.
    std::function<void()> dismissed = static_cast<DialogState*>(data)->dismissed;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    dismissed();
}

// The bold form goes through Pango markup and so must be escaped; the plain form is set as literal
// text, which wraps at about 48 characters and can be selected for copying.
GtkWidget* label(const std::string& text, bool bold) {
    GtkWidget* widget = gtk_label_new(nullptr);
    if (bold) {
        gchar* markup = g_markup_printf_escaped("<b>%s</b>", text.c_str());
        gtk_label_set_markup(GTK_LABEL(widget), markup);
        g_free(markup);
    } else {
        gtk_label_set_text(GTK_LABEL(widget), text.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(widget), 48);
        gtk_label_set_selectable(GTK_LABEL(widget), TRUE);
    }
    gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
    return widget;
}

// On the GTK thread: builds and presents the dialog; `dismissed` runs on
// the GTK thread once the user has dismissed it.
void openDialog(const std::string& title, const std::string& text, const std::string& button,
                std::function<void()> dismissed) {
    GtkWidget* dialog = gtk_dialog_new();
    auto* state = new DialogState{std::move(dismissed)};
    // The dialog owns the state, so the pointer given to the response handler below stays valid
    // while the dialog can still emit signals.
    g_object_set_data_full(G_OBJECT(dialog), "orvanta-dialog", state,
                           [](gpointer data) { delete static_cast<DialogState*>(data); });

    GtkWindow* window = GTK_WINDOW(dialog);
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    // Over the progress window when one is on screen, else centred.
    GtkWindow* progress = visibleProgressWindow();
    // A transient parent keeps the dialog above the progress window and gives the centring
    // something to refer to.
    if (progress != nullptr) {
        gtk_window_set_transient_for(window, progress);
        gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    gtk_container_set_border_width(GTK_CONTAINER(row), 16);
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning", GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(icon, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
    GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    GtkWidget* primary = label(title, true);
    GtkWidget* secondary = label(text, false);
    gtk_box_pack_start(GTK_BOX(lines), primary, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lines), secondary, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), lines, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE, 0);

    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), button.c_str(), GTK_RESPONSE_OK);
    gtk_widget_set_margin_end(ok, 12);
    gtk_widget_set_margin_bottom(ok, 12);
    // Makes Enter press the button even when another widget in the dialog has the focus but does
    // not use the key itself.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // The closure holds plain widget pointers. That works because it is stored on the dialog and
    // called only for a toplevel that is still listed and visible.
    describeAs(dialog, [dialog, icon, primary, secondary, ok] {
        const gchar* iconName = nullptr;
        gtk_image_get_icon_name(GTK_IMAGE(icon), &iconName, nullptr);
        // "primary" and "markup" read the same label: get_text gives the words as displayed,
        // get_label the source with its tags. A title "A & <b>" therefore reads back as itself in
        // the first and as "<b>A &amp; &lt;b&gt;</b>" in the second.
        return std::string("dialog") + describeField("title", gtk_window_get_title(GTK_WINDOW(dialog))) +
               describeField("primary", gtk_label_get_text(GTK_LABEL(primary))) +
               describeField("markup", gtk_label_get_label(GTK_LABEL(primary))) +
               describeField("text", gtk_label_get_text(GTK_LABEL(secondary))) +
               describeField("button", gtk_button_get_label(GTK_BUTTON(ok))) +
               describeField("icon", iconName != nullptr ? iconName : "") +
               describeField("modal", gtk_window_get_modal(GTK_WINDOW(dialog)) ? "1" : "0") +
               describeField("over", gtk_window_get_transient_for(GTK_WINDOW(dialog)) != nullptr
                                         ? gtk_window_get_title(gtk_window_get_transient_for(GTK_WINDOW(dialog)))
                                         : "") +
               describeField("mapped", gtk_widget_get_mapped(dialog) ? "1" : "0");
    });
    // Escape and the window's close arrive as responses too.
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), state);

    gtk_widget_show_all(dialog);
    // The selectable text label can take the focus as well; giving it to the button lets the
    // keyboard act on the button at once.
    gtk_widget_grab_focus(ok);
    gtk_window_present(window);
}

}  // namespace

bool showGtkMessageDialog(const std::string& title, const std::string& text,
                          const std::string& button) {
    GtkThread* gtk = GtkThread::instance();
    if (gtk == nullptr) return false;

    if (gtk->isCurrent()) {
        // Called from GTK's own thread: wait in a nested loop.
        GMainLoop* nested = g_main_loop_new(nullptr, FALSE);
        // Quitting from the callback makes the run call below return. The loop uses the default
        // main context, so the other windows go on being served meanwhile.
        openDialog(title, text, button, [nested] { g_main_loop_quit(nested); });
        g_main_loop_run(nested);
        g_main_loop_unref(nested);
        return true;
    }

    // Guarded by the GTK thread's lock. After a lost display the dialog is
    // gone and the message takes the other way.
    bool dismissed = false;
    // The closures borrow this call's arguments and flag by reference, so they may not run once
    // waitUntil has returned and this frame is gone.
    gtk->post([gtk, &title, &text, &button, &dismissed] {
        // The flag is set inside notify and read inside waitUntil, never directly, because the two
        // sides are different threads.
        openDialog(title, text, button, [gtk, &dismissed] { gtk->notify([&dismissed] { dismissed = true; }); });
    });
    return gtk->waitUntil([&dismissed] { return dismissed; });
}
