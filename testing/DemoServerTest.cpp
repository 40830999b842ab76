// The demo server as the demo starts it: a process serving a folder over
// loopback HTTPS, fetched with the curl tool against the CA it printed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessResult;
using testing_support::TempDir;
using Lines = std::vector<std::string>;

// no_proxy=* makes curl connect directly, so the requests reach the loopback port whatever proxy
// is configured.
const std::vector<std::string> kEnvironment = {"PATH=/usr/bin:/bin", "no_proxy=*"};

// The value of the first "<key> <value>" line of the file once it is there,
// waiting at most the time-out; empty when it never came.
std::string waitForValue(const std::string& path, const std::string& key,
                         std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The file is read before the clock is checked, so even a time-out of zero gets one look.
        // The space after the key keeps a longer word with the same beginning from matching.
        for (const std::string& line : testing_support::readLines(path)) {
            if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
        }
        if (std::chrono::steady_clock::now() >= deadline) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Starts the server through a shell, learns its port and CA from the redirected output, fetches
// each path in the table with curl, then stops it with SIGTERM and checks what it leaves behind.
TEST(DemoServerTest, ServesOnlyTheFilesOfItsFolderUntilItIsStopped) {
    TempDir dir;
    const std::string site = dir.file("site");
    fs::create_directories(site + "/ov");
    // The length is given because the literal begins with a NUL byte, where a constructor without
    // it would stop: 3 bytes, 7 for " binary" and 2 for the line end make 12.
    const std::string binary("\x00\xff\x80 binary\r\n", 12);
    ASSERT_TRUE(testing_support::writeFile(site + "/ov/launcher.json", "{\"java\": {}}\n"));
    ASSERT_TRUE(testing_support::writeFile(site + "/file.bin", binary));
    // Four pieces of 256 KiB, three pauses between them.
    std::string big(1024 * 1024, '\0');
    // The pattern repeats every 251 bytes, which does not divide 256 KiB, so each piece starts at
    // another value (0 for the first, 198 for the second) and a swapped or repeated piece would
    // show.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    ASSERT_TRUE(testing_support::writeFile(site + "/big.bin", big));
    // Lies beside the served folder, where "/../secret.txt" would lead if the server followed it.
    ASSERT_TRUE(testing_support::writeFile(dir.file("secret.txt"), "outside\n"));
    fs::create_symlink(dir.file("secret.txt"), site + "/link-out");
    fs::create_directory_symlink(dir.path(), site + "/folder-out");
    fs::create_symlink(site + "/file.bin", site + "/link-in");

    const std::string out = dir.file("server-out.txt");
    // exec replaces the shell with the server, so the later SIGTERM and the exit status belong to
    // the server itself. Standard output goes to a file that can be read while it runs.
    testing_support::RunningProcess server(
        {"/bin/sh", "-c", "exec \"$0\" --pause-ms 100 \"$1\" >\"$2\"", ORVANTA_DEMO_SERVER, site, out},
        kEnvironment, dir.path());
    ASSERT_TRUE(server.started());
    // The server prints the CA line after the port line, so once this one is there the port needs
    // only a short wait.
    const std::string ca = waitForValue(out, "ca", std::chrono::seconds(30));
    const std::string port = waitForValue(out, "port", std::chrono::seconds(1));
    ASSERT_FALSE(ca.empty()) << testing_support::readFile(out);
    ASSERT_TRUE(fs::is_regular_file(ca));

    struct Case {
        const char* path;
        const char* status;
        std::string body;
    };
    const Case cases[] = {
        {"/ov/launcher.json", "200", "{\"java\": {}}\n"},
        {"/big.bin", "200", big},
        {"/file.bin", "200", binary},
        {"/link-in", "200", binary},
        {"/missing", "404", ""},
        {"/ov", "404", ""},
        {"/../secret.txt", "404", ""},
        {"/ov/../../secret.txt", "404", ""},
        {"/link-out", "404", ""},
        {"/folder-out/secret.txt", "404", ""},
        {"/file.bin?x=1", "404", ""},
    };
    for (const Case& c : cases) {
        const std::string body = dir.file("body");
        const auto begin = std::chrono::steady_clock::now();
        // --path-as-is stops curl from resolving "/../" itself, which would hide those cases from
        // the server. Without --fail curl also exits with 0 on a 404, so the status is compared
        // separately.
        ProcessResult fetched = testing_support::runProcess(
            {"/usr/bin/curl", "-s", "--path-as-is", "--cacert", ca, "-o", body, "-w",
             "%{http_code}", "https://127.0.0.1:" + port + c.path},
            kEnvironment, dir.path(), std::chrono::seconds(30));
        EXPECT_EQ(0, fetched.exitStatus) << c.path << ": " << fetched.err;
        EXPECT_EQ(c.status, fetched.out) << c.path;
        if (c.body.size() > 256 * 1024) {
            // Four pieces have three pauses of 100 ms between them, hence at least 300 ms.
            EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300))
                << c.path << " came without the pauses";
        }
        if (std::string(c.status) == "200") {
            EXPECT_EQ(c.body, testing_support::readFile(body)) << c.path;
        }
    }

    ASSERT_TRUE(server.signal(SIGTERM));
    ProcessResult ended = server.wait(std::chrono::seconds(30));
    EXPECT_EQ(0, ended.exitStatus) << ended.err;
    EXPECT_NE(std::string::npos, ended.err.find("request GET /ov/launcher.json HTTP/1.1"))
        << ended.err;
    // Its throw-away CA is gone with it.
    EXPECT_FALSE(fs::exists(ca));
}

TEST(DemoServerTest, WithoutAFolderItSaysHowToUseIt) {
    TempDir dir;
    const Lines usages[] = {{},
                            {dir.file("missing")},
                            {dir.path(), "x"},
                            {"--pause-ms", dir.path()},
                            {"--pause-ms", "-1", dir.path()},
                            {"--pause-ms", "10001", dir.path()},
                            {"--pause-ms", "5x", dir.path()}};
    // The rejected calls are no folder, a missing one, one argument too many, an option without
    // its number, and three numbers that are negative, above 10000 or not all digits.
    for (const Lines& arguments : usages) {
        Lines argv = {ORVANTA_DEMO_SERVER};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ProcessResult result =
            testing_support::runProcess(argv, kEnvironment, dir.path(), std::chrono::seconds(30));
        EXPECT_EQ(2, result.exitStatus) << testing::PrintToString(arguments);
        EXPECT_NE(std::string::npos, result.err.find("usage: orvanta_demo_server [--pause-ms N] FOLDER"));
    }
}

}  // namespace
