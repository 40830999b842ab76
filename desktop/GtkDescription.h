#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

// Which of the module's windows is which, and what they show, read back
// from their widgets for diagnostics and tests. GTK thread only.

// Gives the toplevel a description: one line "<kind>\t<key>=<value>...".
void describeAs(GtkWidget* toplevel, std::function<std::string()> describe);
// "\t<key>=<value>", with tabs and line ends in the value made spaces.
std::string describeField(const std::string& key, const std::string& value);
// The descriptions of every described toplevel that is visible.
std::vector<std::string> describeVisibleWindows();

// Marks the toplevel as the progress window.
void markAsProgressWindow(GtkWidget* toplevel);
// A progress window on screen; null when there is none.
GtkWindow* visibleProgressWindow();
