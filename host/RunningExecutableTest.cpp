/*
 * Checks the path functions in this process and in copies of the probe program. The bundle answer
 * depends on where the running executable lies, so the tests place a copy in a temporary folder
 * with placeProbe, start it through the shell with probeAnswers, and compare the lines it prints.
 * Answer 0 is the raw path, 1 the resolved path and 2 the bundle path.
 */
#include "host/RunningExecutable.h"

#include "host/PathUtilities.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// The final newline adds no empty entry: "a\nb\nc\n" gives three lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What the probe at path answers: raw path, resolved path, bundle path.
std::vector<std::string> probeAnswers(const TempDir& dir, const std::string& path) {
    const std::string out = dir.file("probe-out.txt");
    // The single quotes keep a path with a space, such as "My Game.app", one shell word.
    int status = testing_support::runCommand("'" + path + "' paths > '" + out + "'");
    EXPECT_EQ(0, status) << path;
    return linesOf(testing_support::readFile(out));
}

// Copies the probe program to dir/relative, creating the folders.
std::string placeProbe(const TempDir& dir, const std::string& relative) {
    fs::path target = fs::path(dir.path()) / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(ORVANTA_EXECUTABLE_PROBE, target);
    return target.string();
}

TEST(RunningExecutableTest, ReadsThePathOfThisProcess) {
    std::string raw;
    ASSERT_TRUE(host::readExecutablePath(raw));
    EXPECT_EQ(fs::read_symlink("/proc/self/exe").string(), raw);
    std::string resolved;
    ASSERT_TRUE(host::resolvePath(raw, resolved));
    EXPECT_EQ(fs::canonical(raw).string(), resolved);
}

TEST(RunningExecutableTest, BundlePathIsTheAppFolderAroundContentsMacOS) {
    TempDir dir;
    // The probe prints resolved paths, so the expected ones must start from a resolved base too,
    // in case the temporary folder is itself reached through a link.
    const std::string base = fs::canonical(dir.path()).string();
    struct Case {
        const char* placement;
        std::string expectedBundle;
    };
    // Only the first case meets all the conditions. The others each break one (no bundle folders
    // at all, bin in place of MacOS, no .app ending, nothing before .app) and fall back to the
    // executable's own folder.
    const Case cases[] = {
        {"My Game.app/Contents/MacOS/launcher", base + "/My Game.app"},
        {"plain/bin/launcher", base + "/plain/bin"},
        {"Wrong.app/Contents/bin/launcher", base + "/Wrong.app/Contents/bin"},
        {"NotApp/Contents/MacOS/launcher", base + "/NotApp/Contents/MacOS"},
        {".app/Contents/MacOS/launcher", base + "/.app/Contents/MacOS"},
    };
    for (const Case& c : cases) {
        std::string probe = placeProbe(dir, c.placement);
        std::vector<std::string> answers = probeAnswers(dir, probe);
        // Stops the test before answers[1] and answers[2] are read from a shorter list.
        ASSERT_EQ(3u, answers.size()) << c.placement;
        EXPECT_EQ(base + "/" + c.placement, answers[1]) << c.placement;
        EXPECT_EQ(c.expectedBundle, answers[2]) << c.placement;
    }
}

TEST(RunningExecutableTest, ProgramStartedThroughALinkAnswersItsRealPlace) {
    TempDir dir;
    const std::string base = fs::canonical(dir.path()).string();
    placeProbe(dir, "Orvanta.app/Contents/MacOS/launcher");
    // One link stands for a folder above the executable, the other for the executable itself; both
    // starts must lead to the same real place.
    fs::create_directory_symlink(dir.file("Orvanta.app"), dir.file("Shortcut.app"));
    fs::create_symlink(dir.file("Orvanta.app/Contents/MacOS/launcher"), dir.file("start"));

    for (const std::string& started :
         {dir.file("Shortcut.app/Contents/MacOS/launcher"), dir.file("start")}) {
        std::vector<std::string> answers = probeAnswers(dir, started);
        ASSERT_EQ(3u, answers.size()) << started;
        EXPECT_EQ(base + "/Orvanta.app/Contents/MacOS/launcher", answers[1]) << started;
        EXPECT_EQ(base + "/Orvanta.app", answers[2]) << started;
    }
}

}  // namespace
