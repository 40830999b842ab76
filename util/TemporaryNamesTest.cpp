/*
 * Checks the names as exact text, the choice of stale partial files, and the removal on a real
 * temporary folder. The name tests use made-up folders such as "/t" and "/s", as building names
 * touches no disk.
 */
#include "util/TemporaryNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "testing/TempDir.h"
#include "util/LogFile.h"

namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// Flattens entries to paths, so a whole list is compared at once, order included.
Paths pathsOf(const std::vector<TemporaryNames::Entry>& entries) {
    Paths paths;
    for (const TemporaryNames::Entry& entry : entries) paths.push_back(entry.path());
    return paths;
}

TEST(TemporaryNamesTest, EveryNameOfTheDownloadsAndTheirInstallations) {
    const std::string launcher = TemporaryNames::launcherPrefix("/s");
    const std::string runtime = TemporaryNames::runtimeArchiveBase("/t");
    EXPECT_EQ("/t/tmpLauncher.tmp", TemporaryNames::bundleDownload("/t"));
    EXPECT_EQ("/t//_tmpJava.lzma", TemporaryNames::runtimeDownload(runtime));
    EXPECT_EQ("/t//_tmpJava.zip", TemporaryNames::runtimeDecoded(runtime));
    EXPECT_EQ("/s/launchertmp.jar.lzma", TemporaryNames::launcherDownload(launcher));
    EXPECT_EQ("/s/launchertmp.jar", TemporaryNames::launcherDecoded(launcher));
    EXPECT_EQ("/s/x.partial", TemporaryNames::partialOf("/s/x"));
    EXPECT_EQ("/s/x.partial.record", TemporaryNames::recordOf("/s/x"));
    EXPECT_EQ("/s/launchertmp.jar.ovdelta", TemporaryNames::launcherPatch(launcher));
    // The runtime's names have one slash here but two above: the entries were split into folder
    // and name, which drops the doubled separator.
    EXPECT_EQ((Paths{"/t/tmpLauncher.tmp", "/t/_tmpJava.lzma", "/s/launchertmp.jar.lzma", "/s/launchertmp.jar.ovdelta",
                     "/t/_tmpJava.zip", "/s/launchertmp.jar"}),
              pathsOf(TemporaryNames::unfinished("/t", "/s")));
}

// Stale: the partial files and records of every target that no download of
// this run continues, however its path is spelled.
TEST(TemporaryNamesTest, StalePartialsAreThoseNoDownloadContinues) {
    // Spelled with the doubled slash, as a download gets it, and still matched to its entry; the
    // other three targets give two names each.
    const std::string runtimeTarget = TemporaryNames::runtimeDownload(TemporaryNames::runtimeArchiveBase("/t"));
    EXPECT_EQ((Paths{"/t/tmpLauncher.tmp.partial", "/t/tmpLauncher.tmp.partial.record",
                     "/s/launchertmp.jar.lzma.partial", "/s/launchertmp.jar.lzma.partial.record",
                     "/s/launchertmp.jar.ovdelta.partial", "/s/launchertmp.jar.ovdelta.partial.record"}),
              pathsOf(TemporaryNames::stalePartials("/t", "/s", {runtimeTarget})));
    // Nothing is continued: four targets, each with a partial file and a record.
    EXPECT_EQ(8u, TemporaryNames::stalePartials("/t", "/s", {}).size());
    // Both folders may be the same one. The runtime's target is spelled with a single slash this
    // time and has to match as well.
    EXPECT_TRUE(TemporaryNames::stalePartials("/w", "/w",
                                              {TemporaryNames::bundleDownload("/w"), "/w/_tmpJava.lzma",
                                               TemporaryNames::launcherDownload(TemporaryNames::launcherPrefix("/w")),
                                               "/w/launchertmp.jar.ovdelta"})
                    .empty());
}

TEST(TemporaryNamesTest, RemoveTakesWhateverIsThereNeverWhatALinkPointsTo) {
    testing_support::TempDir dir;
    // Lies outside the work folder and is reached only through the link, so it shows whether a
    // removal followed it.
    const std::string outside = dir.file("outside");
    ASSERT_TRUE(testing_support::writeFile(outside, "the player's"));
    fs::create_directories(dir.file("work"));
    ASSERT_TRUE(testing_support::writeFile(dir.file("work/file"), "x"));
    // Not empty, so the removal has to go down into it.
    fs::create_directories(dir.file("work/folder/inside"));
    // Opening a FIFO for reading waits for a writer, so a removal that opened it that way would
    // hang here.
    ASSERT_EQ(0, ::mkfifo(dir.file("work/fifo").c_str(), 0600));
    fs::create_symlink(outside, dir.file("work/link"));
    // The log is kept out of the work folder, which has to be empty at the end.
    LogFile log(dir.file("log.txt"), false, false);
    const std::string work = dir.file("work");
    TemporaryNames::remove({{work, "file"}, {work, "folder"}, {work, "fifo"}, {work, "link"}, {work, "missing"}},
                           log, "Removed");
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_EQ("the player's", testing_support::readFile(outside));
}

}  // namespace
