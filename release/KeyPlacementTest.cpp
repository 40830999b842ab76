/*
 * Checks the placement rule for private keys in two ways. The first test runs the release tool's
 * keygen as a child process, with a PATH that either has git or hides it, and compares the exit
 * status, the key file and the whole message. The second calls KeyPlacement::check directly, with
 * whatever git the test's own environment offers.
 */
#include "release/KeyPlacement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Wraps text in single quotes for the shell. A quote inside closes the quoting, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A private key is never written where git would offer it for a commit:
// inside a work tree, unless git ignores it there. Without git, any .git
// above the key counts.
TEST(KeyPlacementTest, KeygenRefusesAPlaceGitWouldTrack) {
    TempDir dir;
    const std::string repo = dir.file("checkout");
    ASSERT_EQ(0, testing_support::runCommand("git init -q " + shellQuote(repo)));
    fs::create_directories(repo + "/keys");
    fs::create_directories(repo + "/sub");
    // The leading slash ties the rule to the top of the checkout, so only the keys folder there is
    // ignored and sub is not.
    ASSERT_TRUE(testing_support::writeFile(repo + "/.gitignore", "/keys/\n"));
    struct Case {
        std::string key;
        bool withGit;
        bool refused;
    };
    // keys/backup.pem is refused without git although the folder is ignored: only git reads the
    // ignore rules, and the search for .git knows nothing of them.
    const Case cases[] = {
        {repo + "/primary.pem", true, true},       {repo + "/sub/backup.pem", true, true},
        {repo + "/keys/primary.pem", true, false}, {dir.file("primary.pem"), true, false},
        {repo + "/primary.pem", false, true},      {repo + "/keys/backup.pem", false, true},
        {dir.file("backup.pem"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + (c.withGit ? " with git" : " without git"));
        testing_support::ProcessResult run = testing_support::runProcess(
            {ORVANTA_TEST_RELEASE_TOOL, "keygen", c.key}, {c.withGit ? "PATH=/usr/bin:/bin" : "PATH=/nonexistent"},
            dir.path(), std::chrono::seconds(30));
        EXPECT_EQ(c.refused ? 1 : 0, run.exitStatus) << run.err;
        EXPECT_EQ(c.refused, !fs::exists(c.key));
        if (!c.refused) {
            fs::remove(c.key);
            continue;
        }
        // The clause about ignoring appears only when git gave an answer. The repository named is
        // found from the key's canonical path, so the text matches only while the temporary
        // folder's path has no symbolic link in it.
        EXPECT_EQ("orvanta-release: keygen refused: " + c.key + " lies in the git work tree " + repo +
                      (c.withGit ? " and is not ignored there" : "") +
                      ", so a commit could carry the private key; write it outside every repository, for example "
                      "~/orvanta-keys/" + fs::path(c.key).filename().string() + "\n",
                  run.err);
        EXPECT_EQ("", run.out);
    }
}

// Outside any work tree, and where git cannot be asked and no .git lies
// above, a key may be written.
TEST(KeyPlacementTest, APlaceOutsideEveryRepositoryIsAllowed) {
    TempDir dir;
    std::string problem;
    EXPECT_TRUE(KeyPlacement::check(dir.file("primary.pem"), problem)) << problem;
    // An empty .git folder is no repository to git, and a/b does not exist, so git gives no
    // answer. The search then climbs from a/b to a and finds the .git there.
    fs::create_directories(dir.file("a/.git"));
    EXPECT_FALSE(KeyPlacement::check(dir.file("a/b/primary.pem"), problem));
    EXPECT_NE(std::string::npos, problem.find(" lies in the git work tree " + dir.file("a"))) << problem;
}

}  // namespace
