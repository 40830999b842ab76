// The installed updater downloading the launcher archive from a loopback
// HTTPS server, as a player meets it: content that is not the archive,
// partial files left in the start directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "testing/ArchiveBuilders.h"
#include "testing/LogLines.h"
#include "testing/TempDir.h"
#include "testing/UpdaterRun.h"
#include "util/SHA1.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Response;
using testing_support::TestJar;
using testing_support::UpdaterRun;
using testing_support::contains;
using testing_support::readFile;
using testing_support::readLines;
using Lines = std::vector<std::string>;

const std::string kUpdateFailed = "Orvanta updater: Unable to update the Orvanta Game Launcher";
const std::string kArchivePath = UpdaterRun::kArchivePath;

std::string noise(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    return bytes;
}

bool anyLineHas(const Lines& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

class DownloadProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(run.ready()) << "cmake --install of the bundle failed";
        archive = files.file("launcher.jar.lzma");
        ASSERT_TRUE(testing_support::lzmaWithTool(testing_support::testJarPath(TestJar::Recording), archive));
        archiveBytes = readFile(archive);
        run.server().setResponse(testing_support::kManifestPath, 200,
                                 run.manifest(testing_support::sha1OfFile(testing_support::testJarPath(
                                                  TestJar::Recording)),
                                              archive));
    }

    // An outdated launcher archive installed, as before each update.
    void installOldJar() { run.bundle().installJar(TestJar::WithoutMainMethod, run.work()); }
    std::string installedJar() const { return readFile(run.work() + "/launcher.jar"); }
    std::string newJar() const { return readFile(testing_support::testJarPath(TestJar::Recording)); }
    std::string partial() const { return run.work() + "/launchertmp.jar.lzma.partial"; }
    std::string record() const { return partial() + ".record"; }

    UpdaterRun run;
    testing_support::TempDir files;
    std::string archive;
    std::string archiveBytes;
};

// What the server sends instead of the archive is a damaged download,
// whatever its first bytes would declare: the mismatch lines, then the next
// attempt, which installs the real archive. Never a full disk.
TEST_F(DownloadProcessTest, ContentThatIsNotTheArchiveIsADamagedDownload) {
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"the jar uploaded under the archive's name", newJar()},
        {"a captive portal's page",
         "<!DOCTYPE html>\n<html><head><title>Welcome</title></head><body>Please sign in to use this "
         "network.</body></html>\n"},
        {"random bytes", noise(512 * 1024, 7)},
    };
    for (const Case& c : cases) {
        installOldJar();
        // The server counts the requests of every case.
        const size_t before = run.server().requestCount(kArchivePath);
        std::vector<Response> sequence(before, Response::text(404, ""));
        sequence.push_back(Response::text(200, c.body));
        sequence.push_back(Response::fromFile(archive));
        run.server().setResponseSequence(kArchivePath, sequence);
        testing_support::ProcessResult result = run.run();
        EXPECT_EQ(0, result.exitStatus) << c.what << ": " << result.err;
        EXPECT_EQ(2u, run.server().requestCount(kArchivePath) - before) << c.what;
        const Lines log = readLines(run.logPath());
        EXPECT_TRUE(contains(log, "Failed to download, hash mismatch")) << c.what;
        EXPECT_TRUE(contains(log, "Expected SHA-1 " + testing_support::sha1OfFile(archive) + ", received " +
                                      sha1(c.body)))
            << c.what;
        EXPECT_FALSE(anyLineHas(log, "disk space")) << c.what;
        EXPECT_TRUE(installedJar() == newJar()) << c.what;
    }
}

// Sent at every attempt, it fails the update after the third, with the
// player's message alone: nothing about the disk.
TEST_F(DownloadProcessTest, ContentThatIsNeverTheArchiveUsesEveryAttempt) {
    installOldJar();
    run.server().setResponse(kArchivePath, Response::text(200, noise(300 * 1024, 3)));
    testing_support::ProcessResult result = run.run();
    EXPECT_EQ(1, result.exitStatus) << result.err;
    EXPECT_EQ(3u, run.server().requestCount(kArchivePath));
    EXPECT_EQ(Lines{kUpdateFailed}, testing_support::messageBoxLines(result.err));
    const Lines log = readLines(run.logPath());
    size_t mismatches = 0;
    for (const std::string& line : log) mismatches += line == "Failed to download, hash mismatch";
    EXPECT_EQ(3u, mismatches);
    EXPECT_FALSE(anyLineHas(log, "disk space"));
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(record()));
}

// A partial file of wrong bytes with a record that matches: it is
// continued, found damaged by its hash, and the next attempt starts over.
TEST_F(DownloadProcessTest, APartialOfWrongBytesIsAMismatchAndTheNextAttemptStartsOver) {
    installOldJar();
    // An archive of some hundred KiB, so that the rest after the partial
    // reaches the decoder in several pieces.
    const std::string jar = files.file("big.jar");
    const std::string big = files.file("big.jar.lzma");
    ASSERT_TRUE(testing_support::writeFile(jar, noise(768 * 1024, 5)));
    ASSERT_TRUE(testing_support::lzmaWithTool(jar, big));
    const std::string bigBytes = readFile(big);
    run.server().setResponse(testing_support::kManifestPath, 200,
                             run.manifest(testing_support::sha1OfFile(jar), big));
    const std::string etag = "\"v1\"";
    const size_t kept = bigBytes.size() / 4;
    // Its first bytes would declare 1 PiB, behind a dictionary no encoder writes.
    std::string wrong = noise(kept, 11);
    wrong.replace(0, 13, std::string("\x5d\x78\x56\x34\x12\0\0\0\0\0\0\x04\0", 13));
    ASSERT_TRUE(testing_support::writeFile(partial(), wrong));
    ASSERT_TRUE(testing_support::writeFile(record(), "url=" + run.server().url(kArchivePath) + "\nsha1=" +
                                                         testing_support::sha1OfFile(big) + "\nvalidator=" +
                                                         etag + "\n"));
    run.server().setResponse(kArchivePath, Response::resumable(bigBytes, etag));
    testing_support::ProcessResult result = run.run();
    EXPECT_EQ(0, result.exitStatus) << result.err;
    Lines ranges;
    for (const auto& request : run.server().requests())
        if (request.path == kArchivePath) ranges.push_back(request.header("Range"));
    EXPECT_EQ((Lines{"bytes=" + std::to_string(kept) + "-", ""}), ranges);
    const Lines log = readLines(run.logPath());
    EXPECT_TRUE(contains(log, "Failed to download, hash mismatch"));
    EXPECT_FALSE(anyLineHas(log, "disk space"));
    EXPECT_TRUE(installedJar() == readFile(jar));
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(record()));
}

// Whatever is at the partial file's name or its record's that is not a
// regular file is removed, never waited on or read: the download starts
// afresh and installs the archive.
TEST_F(DownloadProcessTest, NoRegularFileAtAPartialsNamesIsRemoved) {
    struct Case {
        const char* what;
        void (*plant)(const std::string& path);
        bool atRecord;
    };
    const auto fifo = [](const std::string& path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)); };
    const auto folder = [](const std::string& path) {
        fs::create_directories(path + "/inside");
        ASSERT_TRUE(testing_support::writeFile(path + "/inside/file", "x"));
    };
    const auto zeros = [](const std::string& path) { fs::create_symlink("/dev/zero", path); };
    const Case cases[] = {
        {"a FIFO at the partial file", fifo, false},
        {"a folder at the partial file", folder, false},
        {"a FIFO at the record", fifo, true},
        {"a folder at the record", folder, true},
        {"a link to /dev/zero at the record", zeros, true},
    };
    const std::string validRecord = "url=" + run.server().url(kArchivePath) + "\nsha1=" +
                                    testing_support::sha1OfFile(archive) + "\nvalidator=\"v1\"\n";
    run.server().setResponse(kArchivePath, Response::resumable(archiveBytes, "\"v1\""));
    for (const Case& c : cases) {
        installOldJar();
        if (c.atRecord) {
            ASSERT_TRUE(testing_support::writeFile(partial(), archiveBytes.substr(0, 100)));
            c.plant(record());
        } else {
            c.plant(partial());
            ASSERT_TRUE(testing_support::writeFile(record(), validRecord));
        }
        const size_t before = run.server().requestCount(kArchivePath);
        testing_support::ProcessResult result = run.run();
        EXPECT_FALSE(result.timedOut) << c.what;
        EXPECT_EQ(0, result.exitStatus) << c.what << ": " << result.err;
        EXPECT_EQ(before + 1, run.server().requestCount(kArchivePath)) << c.what;
        EXPECT_EQ("", run.server().requests().back().header("Range")) << c.what << ": nothing is continued";
        EXPECT_TRUE(installedJar() == newJar()) << c.what;
        std::error_code error;
        EXPECT_FALSE(fs::exists(fs::symlink_status(partial(), error))) << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(record(), error))) << c.what;
    }
}

// A partial file larger than the manifest's size for it is discarded
// without being read, whatever its record says: a sparse 8 GiB one here.
TEST_F(DownloadProcessTest, APartialLargerThanTheFileIsDiscardedUnread) {
    installOldJar();
    run.server().setResponse(testing_support::kManifestPath, 200,
                             run.manifest(testing_support::sha1OfFile(testing_support::testJarPath(
                                              TestJar::Recording)),
                                          archive, archiveBytes.size()));
    {
        std::ofstream sparse(partial(), std::ios::binary);
        sparse.seekp((8ll << 30) - 1);
        sparse.put('x');
    }
    ASSERT_EQ(8ull << 30, fs::file_size(partial()));
    ASSERT_TRUE(testing_support::writeFile(record(), "url=" + run.server().url(kArchivePath) + "\nsha1=" +
                                                         testing_support::sha1OfFile(archive) +
                                                         "\nvalidator=\"v1\"\n"));
    run.server().setResponse(kArchivePath, Response::resumable(archiveBytes, "\"v1\""));
    const auto start = std::chrono::steady_clock::now();
    testing_support::ProcessResult result = run.run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(0, result.exitStatus) << result.err;
    ASSERT_EQ(1u, run.server().requestCount(kArchivePath));
    EXPECT_EQ("", run.server().requests().back().header("Range"));
    EXPECT_TRUE(installedJar() == newJar());
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(record()));
    std::printf("sparse partial of 8 GiB beside an archive of %zu bytes: the update took %.2f s\n",
                archiveBytes.size(), seconds);
}

// Partial files and records of targets that this run downloads nothing
// into are removed once the manifest is read; without a manifest they stay.
TEST_F(DownloadProcessTest, StalePartialsAreRemovedOnceTheManifestIsRead) {
    run.bundle().installJar(TestJar::Recording, run.work());  // current: nothing to download
    const std::string work = run.work();
    const Lines stale = {work + "/tmpLauncher.tmp.partial", work + "/tmpLauncher.tmp.partial.record",
                         work + "/_tmpJava.lzma.partial", work + "/_tmpJava.lzma.partial.record",
                         partial(), record()};
    const auto plant = [&] {
        for (const std::string& path : stale) ASSERT_TRUE(testing_support::writeFile(path, "left by an old run"));
    };
    plant();
    run.server().setResponse(testing_support::kManifestPath, 404, "gone");
    testing_support::ProcessResult offline = run.run();
    EXPECT_FALSE(offline.timedOut);
    for (const std::string& path : stale) EXPECT_TRUE(fs::exists(path)) << path << ": no manifest, kept";

    run.server().setResponse(testing_support::kManifestPath, 200,
                             run.manifest(testing_support::sha1OfFile(testing_support::testJarPath(
                                              TestJar::Recording)),
                                          archive));
    testing_support::ProcessResult result = run.run();
    EXPECT_EQ(0, result.exitStatus) << result.err;
    const Lines log = readLines(run.logPath());
    for (const std::string& path : stale) {
        EXPECT_FALSE(fs::exists(path)) << path;
        EXPECT_TRUE(contains(log, "Removed a partial download that the manifest no longer names: " + path)) << path;
    }
    EXPECT_EQ(0u, run.server().requestCount(kArchivePath));
}

}  // namespace
