/*
 * Checks the parsing of build records from text put together here, then the record compiled into
 * the test program itself, and last a real CMake configuration that has to fail. The parsing tests
 * derive their variants from one well-formed body, so each case differs from it in a single place.
 */
#include "config/BuildRecord.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/TempDir.h"

namespace {

using testing_support::TempDir;

// A complete record without a manifest host. The tests cut and replace parts of it by their exact
// text, so a change here has to be matched in their cases.
const std::string kBody =
    "keys=AAAA,BBBB\nbuild-type=Release\nfault-injection=off\nsanitizers=off\nend of the Orvanta build record\n";

TEST(BuildRecordTest, ReadsEveryFieldOfARecord) {
    BuildRecord record;
    // The text after the end line has no newline and must not disturb the parse, since a record
    // may be read from the front of a longer file.
    ASSERT_TRUE(BuildRecord::parse(kBody + "whatever follows in the file", record));
    EXPECT_EQ((std::vector<std::string>{"AAAA", "BBBB"}), record.keys);
    EXPECT_EQ("Release", record.buildType);
    EXPECT_TRUE(record.isRelease());
    EXPECT_EQ("build type Release, fault injection off, sanitizers off", record.configuration());
    struct Case {
        const char* what;
        std::string from;
        std::string to;
        bool release;
    };
    // Each row changes one field. The first three each make the build no release on their own,
    // while an empty key list still leaves it one.
    const Case cases[] = {{"fault injection", "fault-injection=off", "fault-injection=on", false},
                          {"sanitizers", "sanitizers=off", "sanitizers=on", false},
                          {"another build type", "build-type=Release", "build-type=RelWithDebInfo", false},
                          {"no keys", "keys=AAAA,BBBB", "keys=", true}};
    for (const Case& c : cases) {
        std::string body = kBody;
        body.replace(body.find(c.from), c.from.size(), c.to);
        BuildRecord other;
        ASSERT_TRUE(BuildRecord::parse(body, other)) << c.what;
        EXPECT_EQ(c.release, other.isRelease()) << c.what;
    }
}

// The manifest host is recorded on its own line; a record from before it
// was recorded reads without one.
TEST(BuildRecordTest, TheManifestHostIsRecorded) {
    const std::string end = "end of the Orvanta build record\n";
    // The record without its end line, so that a host line can be put between the two.
    const std::string front = kBody.substr(0, kBody.size() - end.size());
    struct Case {
        const char* line;
        bool parses;
        const char* host;
        bool configured;
    };
    // A host can be well-formed and still not count as configured: the example domains parse but
    // give no usable manifest host, while a loopback address with a port does. An empty host or
    // one with a path makes the whole record fail, not just that field.
    const Case cases[] = {{"", true, "", false},
                          {"manifest-host=manifest.orvanta.example\n", true, "manifest.orvanta.example", false},
                          {"manifest-host=downloads.example.com:8443\n", true, "downloads.example.com:8443", false},
                          {"manifest-host=updates.orvanta.net\n", true, "updates.orvanta.net", true},
                          {"manifest-host=127.0.0.1:9\n", true, "127.0.0.1:9", true},
                          {"manifest-host=\n", false, "", false},
                          {"manifest-host=evil.net/path?\n", false, "", false}};
    for (const Case& c : cases) {
        BuildRecord record;
        EXPECT_EQ(c.parses, BuildRecord::parse(front + c.line + end, record)) << c.line;
        if (!c.parses) continue;
        EXPECT_EQ(c.host, record.manifestHost) << c.line;
        EXPECT_EQ(c.configured, record.hasManifestHost()) << c.line;
    }
    BuildRecord record;
    // The port is part of the recorded host and has to reach the URL unchanged.
    ASSERT_TRUE(BuildRecord::parse(front + "manifest-host=updates.orvanta.net:8443\n" + end, record));
    EXPECT_EQ("https://updates.orvanta.net:8443/ov/launcher.json", record.manifestUrl());
}

TEST(BuildRecordTest, AnythingElseIsNoRecord) {
    // In order: an empty body, an end line without its newline, a record without its first line, a
    // switch that is neither on nor off, and two fields in swapped order.
    for (const std::string& body :
         {std::string(""), kBody.substr(0, kBody.size() - 1), kBody.substr(kBody.find('\n') + 1),
          std::string("keys=\nbuild-type=Release\nfault-injection=maybe\nsanitizers=off\nend of the Orvanta build record\n"),
          std::string("build-type=Release\nkeys=\nfault-injection=off\nsanitizers=off\nend of the Orvanta build record\n")}) {
        BuildRecord record;
        // A marker value that shows whether a failed parse wrote to the record.
        record.buildType = "unchanged";
        EXPECT_FALSE(BuildRecord::parse(body, record)) << body;
        EXPECT_EQ("unchanged", record.buildType);
    }
}

// This build's own record says what it is: the tests' build type, no keys.
TEST(BuildRecordTest, TheBuildRecordsItsOwnConfiguration) {
    BuildRecord record = BuildRecord::builtIn();
    EXPECT_EQ(ORVANTA_TEST_BUILD_TYPE, record.buildType);
    EXPECT_TRUE(record.keys.empty());
    EXPECT_EQ("manifest.orvanta.example", record.manifestHost);
    EXPECT_FALSE(record.hasManifestHost());
}

// A configuration with keys that are not keys of prime order stops, naming
// each: the identity, zero (order 4) and a non-canonical encoding.
TEST(BuildRecordTest, WeakKeysStopTheConfiguration) {
    TempDir dir;
    const std::string keys =
        "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=,AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=,"
        "7v///////////////////////////////////////38=";
    const std::string log = dir.file("configure.txt");
    // Configures the real source tree into a temporary build folder, with tests and benchmarks
    // off, and collects both output streams in the log for the checks below.
    const int status = testing_support::runCommand(
        std::string("'") + ORVANTA_TEST_CMAKE + "' -S '" + ORVANTA_TEST_SOURCE_DIR + "' -B '" + dir.file("build") +
        "' -DORVANTA_BUILD_TESTS=OFF -DORVANTA_BUILD_BENCHMARKS=OFF '-DORVANTA_MANIFEST_KEYS=" + keys + "' > '" + log +
        "' 2>&1");
    EXPECT_NE(0, status);
    // CMake wraps its message: compare with every run of blanks as one space.
    std::string output;
    // A blank is added only after a non-blank, so a line break followed by two spaces becomes one
    // space, and leading blanks vanish.
    for (char c : testing_support::readFile(log)) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank || (!output.empty() && output.back() != ' ')) output += blank ? ' ' : c;
    }
    for (const char* key : {"AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                            "7v///////////////////////////////////////38="})
        EXPECT_NE(std::string::npos,
                  output.find(std::string("\"") + key +
                              "\" is a weak key: not the canonical encoding of a point of prime order"))
            << key << "\n" << output;
    // The configuration must stop before it generates the source that would carry these keys.
    EXPECT_FALSE(std::filesystem::exists(dir.file("build/config/BuiltInBuildRecord.cpp")));
}

}  // namespace
