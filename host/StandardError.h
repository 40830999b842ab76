#pragma once

#include <string>

namespace host {

// Writes the line and a line feed to standard error in as few writes as the
// system allows, so that lines of several processes do not interleave.
// When a status line is shown (below), it is cleared first and drawn again
// after the line, so the two never mix. Failures are ignored.
void writeLineToStandardError(const std::string& line);

// A status line for a terminal: one line at the bottom that is redrawn in
// place (carriage return, erase, the text; no line feed). Replaces the
// status line shown so far; the empty text erases it. For a standard error
// that is a terminal only. Safe from any thread.
void showStandardErrorStatusLine(const std::string& text);

// Leaves the status line where it stands, ends it with a line feed and
// forgets it, so later output starts on a line of its own. Does nothing
// when no status line is shown.
void keepStandardErrorStatusLine();

// Whether standard error is a terminal.
bool standardErrorIsTerminal();

// Whether standard error is a terminal this process owns: its controlling
// terminal, with this process in the terminal's foreground group (as a
// program started from a shell is; a program in a session of its own is
// not).
bool standardErrorIsOwnTerminal();

// The width of the terminal on standard error in columns; 0 when unknown.
int standardErrorColumns();

}  // namespace host
