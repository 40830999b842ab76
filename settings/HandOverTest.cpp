/*
 * Checks the argument lists that launcher and updater pass each other, and the rule that decides
 * whether the updater may act on one. The list tests touch no files: handOver builds the updater's
 * arguments for one fixed bundle, restarted turns that result into the list the next launcher
 * receives, and feeding one into the other shows that nothing piles up. The last test needs real
 * folders, so makeBundle lays out small bundles in a temporary directory before problemOf judges
 * each list.
 */
#include "settings/HandOver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Args = std::list<std::string>;
using Vec = std::vector<std::string>;

// The six elements each expected list starts with. They have to agree with the bundle and
// executable that handOver passes; the start-up path is that bundle plus "/Contents".
const Vec kPlaces = {"--nativePath", "/b/O.app", "--nativeStartupPath", "/b/O.app/Contents",
                     "--nativeExecutable", "/b/O.app/Contents/MacOS/launcher"};

Vec handOver(const Args& launcherArguments) {
    return HandOver::updaterArguments("/b/O.app", "/b/O.app/Contents/MacOS/launcher",
                                      launcherArguments);
}

// The launcher's list as the updater starts it again: the updater's own
// program path, then its whole list.
Args restarted(const Vec& updaterArguments, bool failed) {
    // Two program paths lead the list, the launcher's own and then the updater's. The next
    // hand-over has to drop both, or the list would grow by one path a round.
    Args args = {"/b/O.app/Contents/MacOS/launcher",
                 "/b/O.app/Contents/Orvanta Updater.app/Contents/MacOS/nativeUpdater"};
    args.insert(args.end(), updaterArguments.begin(), updaterArguments.end());
    // The marker goes behind the user's arguments, so it cannot be found by looking at the front
    // of the list alone.
    if (failed) args.emplace_back(HandOver::kStartInstalled);
    return args;
}

TEST(HandOverTest, AnyNumberOfHandOversGiveTheArgumentsOfOne) {
    const Args typed = {"/b/O.app/Contents/MacOS/launcher", "-psn_0_1", "--workDir", "/w", "a b"};
    Vec expected = kPlaces;
    expected.insert(expected.end(), {"-psn_0_1", "--workDir", "/w", "a b"});

    Vec arguments = handOver(typed);
    EXPECT_EQ(expected, arguments);
    // Each round starts from the previous result, so a single leftover element would show at once.
    // Rounds 1 and 3 carry the marker of a failed update, rounds 0 and 2 do not.
    for (int round = 0; round < 4; ++round) {
        arguments = handOver(restarted(arguments, round % 2 == 1));
        EXPECT_EQ(expected, arguments) << round;
    }
}

TEST(HandOverTest, OnlyWhatAHandOverAddedIsDropped) {
    struct Case {
        const char* what;
        Args launcher;
        Vec rest;
    };
    // In the third case "--nativePath" is the last element and has no value; it is dropped all the
    // same, which leaves "--go" alone.
    const Case cases[] = {
        {"nothing", {"/x/launcher"}, {}},
        {"a first plain argument without places stays", {"/x/launcher", "plain", "--a"}, {"plain", "--a"}},
        {"an option named like a place but last", {"/x/launcher", "--go", "--nativePath"}, {"--go"}},
        {"the marker anywhere", {"/x/launcher", "--a", "--nativeStartInstalled", "b"}, {"--a", "b"}},
    };
    for (const Case& c : cases) {
        Vec expected = kPlaces;
        expected.insert(expected.end(), c.rest.begin(), c.rest.end());
        EXPECT_EQ(expected, handOver(c.launcher)) << c.what;
    }
}

TEST(HandOverTest, TheMarkerIsTakenFromTheList) {
    Args args = {"/x/launcher", "--nativeStartInstalled", "--a", "--nativeStartInstalled"};
    EXPECT_TRUE(HandOver::takeStartInstalledMarker(args));
    // Both markers are gone, the one in the middle and the one at the end, while the program path
    // and "--a" keep their order. The second call then finds nothing and must leave the list as it
    // is.
    EXPECT_EQ((Args{"/x/launcher", "--a"}), args);
    EXPECT_FALSE(HandOver::takeStartInstalledMarker(args));
    EXPECT_EQ((Args{"/x/launcher", "--a"}), args);
}

// A bundle on disk whose Info.plist names the executable.
void makeBundle(const std::string& bundle, const std::string& executable, bool withFile = true) {
    // Creates missing parents too, so a bundle can be nested in another one, as the updater's is
    // below.
    fs::create_directories(bundle + "/Contents/MacOS");
    ASSERT_TRUE(testing_support::writeFile(
        bundle + "/Contents/Info.plist",
        "<plist><dict><key>CFBundleExecutable</key><string>" + executable +
            "</string></dict></plist>"));
    // Without the file, Info.plist names an executable that does not exist. A failing ASSERT_TRUE
    // leaves just this helper, not the test that called it.
    if (withFile) {
        ASSERT_TRUE(testing_support::writeFile(bundle + "/Contents/MacOS/" + executable, "x"));
    }
}

TEST(HandOverTest, OnlyAValidHandOverIsAccepted) {
    testing_support::TempDir dir;
    const std::string bundle = dir.file("O.app");
    const std::string contents = bundle + "/Contents";
    const std::string launcher = contents + "/MacOS/launcher";
    const std::string updaterBundle = contents + "/Orvanta Updater.app";
    const std::string updater = updaterBundle + "/Contents/MacOS/nativeUpdater";
    makeBundle(bundle, "launcher");
    makeBundle(updaterBundle, "nativeUpdater");
    makeBundle(dir.file("NoFile.app"), "gone", false);
    fs::create_directories(dir.file("Plain.app/Contents/MacOS"));
    ASSERT_TRUE(testing_support::writeFile(dir.file("outside"), "x"));

    // Builds a complete list with the updater as program path; the closing "--go" stands for an
    // argument of the launcher's own.
    const auto places = [&](const std::string& path, const std::string& startup,
                            const std::string& executable) {
        return Args{updater, "--nativePath", path, "--nativeStartupPath", startup,
                    "--nativeExecutable", executable, "--go"};
    };
    struct Case {
        const char* what;
        Args arguments;
        bool valid;
    };
    // The second case shows that paths are not compared as plain text: a trailing slash and
    // "/../Contents" still name the same folders. For NoFile.app the executable argument is the
    // existing Info.plist inside Contents, which leaves the missing "gone" as the reason to
    // refuse. The updater's own bundle is complete on disk and is refused because its executable
    // is the running one.
    const Case cases[] = {
        {"the launcher's hand-over", places(bundle, contents, launcher), true},
        {"paths spelled otherwise", places(bundle + "/", contents + "/../Contents", launcher), true},
        {"started by hand", {updater}, false},
        {"no value for --nativePath", {updater, "--go", "--nativePath"}, false},
        {"an empty bundle path", places("", contents, launcher), false},
        {"the updater's own bundle", places(updaterBundle, updaterBundle + "/Contents", updater), false},
        {"a bundle without Info.plist", places(dir.file("Plain.app"), dir.file("Plain.app/Contents"),
                                               dir.file("Plain.app/Contents/x")), false},
        {"an Info.plist naming a missing executable",
         places(dir.file("NoFile.app"), dir.file("NoFile.app/Contents"),
                dir.file("NoFile.app/Contents/Info.plist")), false},
        {"another start-up path", places(bundle, dir.path(), launcher), false},
        {"no start-up path", {updater, "--nativePath", bundle, "--nativeExecutable", launcher}, false},
        {"an executable outside the bundle", places(bundle, contents, dir.file("outside")), false},
        {"a missing executable", places(bundle, contents, contents + "/MacOS/none"), false},
    };
    for (const Case& c : cases) {
        // An empty text means accepted. The wording of a refusal is printed on a mismatch but not
        // compared.
        std::string problem = HandOver::problemOf(c.arguments, updater);
        EXPECT_EQ(c.valid, problem.empty()) << c.what << ": " << problem;
    }
}

}  // namespace
