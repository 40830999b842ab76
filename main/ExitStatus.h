#pragma once

// The exit statuses of the launcher and the updater (docs/internals.md, "Exit status").
namespace exit_status {

// The job was done: the game ran and returned, the hand-over or the restart
// after a successful update was made, the installed files were cleaned.
constexpr int kDone = 0;
// A failure the player was told about (or an update that was not made),
// also when the installed game ran after it.
constexpr int kFailed = 1;
// A start refused for its arguments or environment: an invalid start
// directory, an updater not started by a valid hand-over, no home folder.
constexpr int kRefused = 2;
// The player cancelled the update (closed its progress window, Ctrl-C).
constexpr int kCancelled = 3;
// An updater found another updater running for the same installation
// (bundle or start directory): it changed nothing, and the other one's
// restart brings the game.
constexpr int kAnotherUpdaterRuns = 75;
// The executable's location cannot be written.
constexpr int kNotWritable = 255;

}  // namespace exit_status
