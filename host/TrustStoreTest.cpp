/*
 * Checks how trust sources are chosen from the environment and what store they lead to. The files
 * written here hold no certificates: choosing looks at a folder's file names and at an extra
 * file's kind and size, and parses nothing. Certificates are loaded only in the test that calls
 * storeFor, which takes the sources currentTrustSources finds on the machine.
 */
#include "host/TrustStore.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "testing/ScopedEnvironment.h"
#include "testing/TempDir.h"

namespace {

using testing_support::ScopedEnvironment;
using testing_support::TempDir;

TEST(TrustStoreTest, HashLinksAreEightLowerHexDigitsADotAndANumber) {
    struct Case {
        std::vector<std::string> names;
        bool holds;
    };
    // The shortest valid name has ten characters: eight digits, the dot at index 8 and one digit.
    // "1a2b3c4.0" and "1a2b3c4d." have nine and fail on length; "1a2b3c4d.0.pem" fails at index
    // 10, where a dot stands instead of a digit.
    const Case cases[] = {
        {{}, false},
        {{"ca-certificates.crt", "README"}, false},
        {{"cert.pem", "1a2b3c4d.0"}, true},
        {{"0123abcd.12"}, true},
        {{"1A2B3C4D.0"}, false},   // OpenSSL names them in lower case
        {{"1a2b3c4d.r0"}, false},  // a revocation list's link, not a certificate's
        {{"1a2b3c4.0"}, false},
        {{"1a2b3c4d."}, false},
        {{"1a2b3c4d.0.pem"}, false},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that a link from an earlier case cannot make a later one
        // true.
        TempDir dir;
        std::string listed;
        for (const std::string& name : c.names) {
            ASSERT_TRUE(testing_support::writeFile(dir.file(name), "x"));
            listed += name + " ";
        }
        EXPECT_EQ(c.holds, host::holdsHashLinks(dir.path())) << listed;
    }
    // A folder that cannot be opened counts as one without links.
    EXPECT_FALSE(host::holdsHashLinks("/nonexistent/orvanta-certs"));
}

TEST(TrustStoreTest, SourcesAreTheHashedFolderElseTheBundlePlusTheExtraFile) {
    TempDir hashed;
    TempDir plain;
    // The name alone makes this folder a hashed one; its content is not read when sources are
    // chosen.
    ASSERT_TRUE(testing_support::writeFile(hashed.file("5ed36f99.0"), "x"));
    ASSERT_TRUE(testing_support::writeFile(plain.file("ca.pem"), "x"));
    const std::string extraFile = plain.file("ca.pem");
    const char* extraName = extraFile.c_str();
    struct Case {
        const char* what;
        std::string certDir;
        const char* extra;
        host::TrustSources expected;
    };
    // No file has to exist here: the bundle's name is passed on unchecked, and only loading would
    // open it.
    const std::string bundle = "/somewhere/bundle.crt";
    const Case cases[] = {
        {"hashed folder", hashed.path(), nullptr, {hashed.path(), "", ""}},
        {"hashed folder and extra file", hashed.path(), extraName, {hashed.path(), "", extraFile}},
        {"folder without links", plain.path(), nullptr, {"", bundle, ""}},
        {"folder without links and extra file", plain.path(), extraName, {"", bundle, extraFile}},
        {"empty extra file name", hashed.path(), "", {hashed.path(), "", ""}},
    };
    for (const Case& c : cases) {
        ScopedEnvironment dir("SSL_CERT_DIR", c.certDir.c_str());
        // Set in the hashed cases as well, where the empty bundleFile expected shows that the
        // folder wins.
        ScopedEnvironment file("SSL_CERT_FILE", bundle.c_str());
        ScopedEnvironment extra("ORVANTA_CA_BUNDLE", c.extra);
        host::TrustSources sources = host::currentTrustSources();
        EXPECT_EQ(c.expected.directory, sources.directory) << c.what;
        EXPECT_EQ(c.expected.bundleFile, sources.bundleFile) << c.what;
        EXPECT_EQ(c.expected.extraFile, sources.extraFile) << c.what;
    }
}

TEST(TrustStoreTest, OneStorePerSourcesNoneWhenNothingLoads) {
    TempDir dir;
    // The bundle is the only source named and cannot be read, so nothing loads and the result is
    // null.
    host::TrustSources missing{"", dir.file("missing.pem"), ""};
    EXPECT_EQ(nullptr, host::TrustStore::storeFor(missing));
    host::TrustSources system = host::currentTrustSources();
    if (system.directory.empty() && system.bundleFile.empty()) GTEST_SKIP() << "no system trust store";
    void* first = host::TrustStore::storeFor(system);
    ASSERT_NE(nullptr, first);
    // Equal sources find the entry the first call made, so the pointer is the same.
    EXPECT_EQ(first, host::TrustStore::storeFor(system));
}

// Only a regular file (through links) is read as the extra file: opening a
// FIFO would block the start, a folder or a missing file loads nothing.
TEST(TrustStoreTest, ExtraFileThatIsNoRegularFileIsIgnoredAndSaysSo) {
    TempDir dir;
    // Not a certificate, yet accepted as the extra file: only loading a store parses the content.
    ASSERT_TRUE(testing_support::writeFile(dir.file("ca.pem"), "x"));
    ASSERT_EQ(0, symlink(dir.file("ca.pem").c_str(), dir.file("link.pem").c_str()));
    ASSERT_EQ(0, mkfifo(dir.file("fifo").c_str(), 0600));
    ASSERT_EQ(0, symlink(dir.file("fifo").c_str(), dir.file("link-to-fifo").c_str()));
    // Reading /dev/zero never reaches an end, so the kind of file has to decide this case.
    ASSERT_EQ(0, symlink("/dev/zero", dir.file("zero").c_str()));
    // Larger than any bundle of certificates: not read into memory.
    ASSERT_TRUE(testing_support::writeFile(dir.file("huge.pem"), std::string(5 << 20, 'x')));
    struct Case {
        std::string path;
        const char* why;  // nullptr: used
    };
    const std::string noFile = "ORVANTA_CA_BUNDLE names no regular file, ignored: ";
    const Case cases[] = {
        {dir.file("ca.pem"), nullptr},
        {dir.file("link.pem"), nullptr},
        {dir.file("fifo"), " (not a regular file)"},
        {dir.file("link-to-fifo"), " (not a regular file)"},
        {dir.file("zero"), " (not a regular file)"},
        {dir.path(), " (not a regular file)"},
        {dir.file("missing.pem"), " (missing)"},
    };
    for (const Case& c : cases) {
        ScopedEnvironment extra("ORVANTA_CA_BUNDLE", c.path.c_str());
        // The two functions have to agree: a path is either used with no complaint, or dropped
        // with the reason given.
        EXPECT_EQ(c.why == nullptr ? c.path : "", host::currentTrustSources().extraFile) << c.path;
        EXPECT_EQ(c.why == nullptr ? "" : noFile + c.path + c.why, host::ignoredExtraTrustFile())
            << c.path;
    }
    // 5 << 20 is 5242880 bytes, above the limit of 4194304. The file is a regular one, so the
    // message speaks of its size instead of its kind.
    ScopedEnvironment huge("ORVANTA_CA_BUNDLE", dir.file("huge.pem").c_str());
    EXPECT_EQ("", host::currentTrustSources().extraFile);
    EXPECT_EQ("ORVANTA_CA_BUNDLE names a file larger than 4 MiB, ignored: " + dir.file("huge.pem"),
              host::ignoredExtraTrustFile());
    // An unset variable is nothing to complain about, so the log line is empty.
    ScopedEnvironment unset("ORVANTA_CA_BUNDLE", nullptr);
    EXPECT_EQ("", host::ignoredExtraTrustFile());
}

}  // namespace
