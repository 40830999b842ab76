#pragma once

#include <string>

// The application-data folder that both executables write their logs and
// state into, found and made at their start, before anything else. What
// keeps it from being used goes to the system log, and the text for the
// player is handed back. Call from the entry's thread.
class DataFolder {
public:
    // Finds the folder, makes it when missing and checks that it can be
    // written. True with its path; false with the player's message when no
    // home folder is known or the folder cannot be made or written.
    static bool prepare(std::string& path, std::string& message);
};
