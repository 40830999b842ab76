/*
 * Runs a probe program in a separate process, because the message goes to standard error and
 * depends on the display variables. Each test compares the whole captured output.
 */
#include "host/MessageBox.h"

#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace {

using testing_support::TempDir;

// Runs the probe with the given environment prefix and arguments and
// returns what it wrote to standard error.
std::string standardErrorOf(const TempDir& dir, const std::string& environment,
                            const std::string& arguments) {
    const std::string err = dir.file("stderr.txt");
    const std::string out = dir.file("stdout.txt");
    // The probe path is a string literal joined at compile time. The single quotes keep paths with
    // spaces in one piece for the shell.
    int status = testing_support::runCommand("env " + environment + " '" ORVANTA_EXECUTABLE_PROBE
                                             "' " + arguments + " > '" + out + "' 2> '" + err + "'");
    EXPECT_EQ(0, status) << arguments;
    EXPECT_EQ("", testing_support::readFile(out)) << arguments;
    return testing_support::readFile(err);
}

TEST(MessageBoxTest, WithOrWithoutADisplayWritesOneLineToStandardError) {
    TempDir dir;
    // The variables are unset, empty, or name a display that must have no server behind it for the
    // fallback to be reached.
    const char* environments[] = {
        "-u DISPLAY -u WAYLAND_DISPLAY",
        "DISPLAY= WAYLAND_DISPLAY=",
        "-u WAYLAND_DISPLAY DISPLAY=:99",
        "-u DISPLAY WAYLAND_DISPLAY=wayland-9",
    };
    for (const char* environment : environments) {
        EXPECT_EQ("Orvanta updater: Unable to download Orvanta. Please try again later.\n",
                  standardErrorOf(dir, environment,
                                  "message 'Orvanta updater' "
                                  "'Unable to download Orvanta. Please try again later.' OK"))
            << environment;
    }
}

TEST(MessageBoxTest, TextIsWrittenAsItIs) {
    TempDir dir;
    // The percent signs show that the text is never used as a format string.
    EXPECT_EQ("T: 100% \"quoted\" %s\n",
              standardErrorOf(dir, "-u DISPLAY -u WAYLAND_DISPLAY",
                              "message T '100% \"quoted\" %s' OK"));
    // Even with both parts empty, the separator and the line end remain.
    EXPECT_EQ(": \n", standardErrorOf(dir, "-u DISPLAY -u WAYLAND_DISPLAY", "message '' '' OK"));
}

}  // namespace
