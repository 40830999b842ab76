#include "release/ReleaseTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include <json/reader.h>
#include <json/value.h>

#include "config/ManifestTrust.h"
#include "host/ContentDigest.h"
#include "release/ReleasePublisher.h"
#include "release/ReleaseVerifier.h"
#include "testing/TempDir.h"
#include "util/Base64.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

ToolRun tool(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    int status = ReleaseTool::run(arguments, out, err);
    return {status, out.str(), err.str()};
}

std::string lastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    size_t at = trimmed.find_last_of('\n');
    return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A folder with a key, a jar and a small bundle, as a publisher has them.
class ReleaseToolTest : public ::testing::Test {
public:
    void SetUp() override {
        ToolRun made = tool({"keygen", key()});
        ASSERT_EQ(0, made.status) << made.err;
        mPublicKey = lastLine(made.out);
        ASSERT_TRUE(testing_support::writeFile(jar(), std::string(300000, 'j') + "launcher classes"));
        fs::create_directories(bundle() + "/Contents/MacOS");
        fs::create_directories(bundle() + "/Contents/runtime/jre-x64/17/bin");
        ASSERT_TRUE(testing_support::writeFile(bundle() + "/Contents/MacOS/launcher", "#!/bin/sh\necho launcher\n"));
        ASSERT_TRUE(testing_support::writeFile(bundle() + "/Contents/Info.plist", "<plist/>\n"));
        ASSERT_TRUE(testing_support::writeFile(bundle() + "/Contents/runtime/jre-x64/17/bin/java", "java"));
        fs::permissions(bundle() + "/Contents/MacOS/launcher", fs::perms(0755));
        fs::permissions(bundle() + "/Contents/runtime/jre-x64/17/bin/java", fs::perms(0750));
        fs::permissions(bundle() + "/Contents/Info.plist", fs::perms(0640));
    }

    std::string key() const { return mDir.file("release-key.pem"); }
    std::string jar() const { return mDir.file("launcher.jar"); }
    std::string bundle() const { return mDir.file("Orvanta.app"); }
    std::string out() const { return mDir.file("site"); }
    std::string manifestPath() const { return out() + "/ov/launcher.json"; }

    std::vector<std::string> publishArguments(const std::string& version = "4") const {
        return {"publish", "--jar", jar(), "--bundle", bundle(), "--runtime-version", "17",
                "--base-url", "https://downloads.test/files/", "--key", key(), "--version", version,
                "--expires-days", "30", "--out", out()};
    }

    TempDir mDir;
    std::string mPublicKey;
};

TEST_F(ReleaseToolTest, KeygenWritesAPrivateKeyAndPrintsThePublicOneLast) {
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(key()).permissions() & fs::perms::mask);
    EXPECT_NE(std::string::npos, testing_support::readFile(key()).find("-----BEGIN PRIVATE KEY-----"));
    std::string raw;
    ASSERT_TRUE(Base64::decode(mPublicKey, raw)) << mPublicKey;
    EXPECT_EQ(32u, raw.size());
    // The private key is never shown.
    ToolRun again = tool({"keygen", mDir.file("second.pem")});
    EXPECT_EQ(std::string::npos, again.out.find("PRIVATE"));
    EXPECT_NE(mPublicKey, lastLine(again.out));
}

TEST_F(ReleaseToolTest, KeygenNeverOverwritesAnything) {
    const std::string before = testing_support::readFile(key());
    fs::create_symlink(mDir.file("target.pem"), mDir.file("link.pem"));
    for (const std::string& path : {key(), mDir.file("link.pem"), mDir.path()}) {
        ToolRun run = tool({"keygen", path});
        EXPECT_EQ(1, run.status) << path;
        EXPECT_NE(std::string::npos, run.err.find("cannot write the key file")) << run.err;
        EXPECT_EQ("", run.out) << path;
    }
    EXPECT_EQ(before, testing_support::readFile(key()));
    EXPECT_FALSE(fs::exists(mDir.file("target.pem")));
}

TEST_F(ReleaseToolTest, PublishPhasesARolloutUnlessTheReleaseIsCritical) {
    struct Case {
        std::vector<std::string> extra;
        int status;
        const char* rolloutDays;  // "" when absent
        bool critical;
    };
    const Case cases[] = {
        {{"--rollout-days", "3"}, 0, "3", false},
        {{"--rollout-days", "3", "--critical"}, 0, "", true},
        {{"--critical"}, 0, "", true},
        {{"--rollout-days", "0"}, 0, "", false},
        {{"--rollout-days", "three"}, 2, "", false},
        {{"--rollout-days", "3651"}, 2, "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> arguments = publishArguments();
        const std::string folder = mDir.file("phased-" + std::to_string(n++));
        arguments.back() = folder;
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        ToolRun run = tool(arguments);
        EXPECT_EQ(c.status, run.status) << c.extra.front() << run.err;
        if (c.status != 0) continue;
        Json::Value m;
        ASSERT_TRUE(Json::Reader().parse(testing_support::readFile(folder + "/ov/launcher.json"), m));
        EXPECT_EQ(c.rolloutDays, m["release"].isMember("rolloutdays")
                                     ? std::to_string(m["release"]["rolloutdays"].asUInt64())
                                     : std::string());
        EXPECT_EQ(c.critical, m["release"]["critical"].asBool());
    }
}

TEST_F(ReleaseToolTest, PublishWritesASignedReleaseThatVerifies) {
    ToolRun run = tool(publishArguments());
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("compressing")) << run.err;
    EXPECT_EQ((std::set<std::string>{"launcher.jar.lzma", "Orvanta.zip", "ov"}), entries(out()));
    std::string manifestHash;
    ASSERT_TRUE(host::sha256Hex(testing_support::readFile(manifestPath()), manifestHash));
    // The signature again, by the manifest's own hash.
    const std::string addressed = "launcher.json." + manifestHash + ".sig";
    EXPECT_EQ((std::set<std::string>{"launcher.json", "launcher.json.sig", addressed}), entries(out() + "/ov"));
    EXPECT_EQ(testing_support::readFile(out() + "/ov/launcher.json.sig"),
              testing_support::readFile(out() + "/ov/" + addressed));
    // Nothing of the build is left beside the release.
    EXPECT_EQ((std::set<std::string>{"release-key.pem", "launcher.jar", "Orvanta.app", "site"}), entries(mDir.path()));

    Json::Value m;
    ASSERT_TRUE(Json::Reader().parse(testing_support::readFile(manifestPath()), m));
    EXPECT_EQ(4u, m["release"]["version"].asUInt64());
    EXPECT_EQ("https://downloads.test/files/launcher.jar.lzma", m["java"]["lzma"]["url"].asString());
    EXPECT_EQ("https://downloads.test/files/Orvanta.zip", m["osx"]["applink"].asString());
    EXPECT_EQ("17", m["osx"]["64"]["jre"]["version"].asString());
    EXPECT_EQ(fs::file_size(out() + "/launcher.jar.lzma"), m["java"]["lzma"]["size"].asUInt64());
    EXPECT_EQ(fs::file_size(out() + "/Orvanta.zip"), m["osx"]["downloadsize"].asUInt64());
    EXPECT_EQ(64u, m["osx"]["downloadsha256"].asString().size());
    EXPECT_EQ(m["osx"]["apphash"].asString().size(), 40u);
    long long expires = 0;
    ASSERT_TRUE(ManifestTrust::parseUtcTime(m["release"]["expires"].asString(), expires));
    long long published = 0;
    ASSERT_TRUE(ManifestTrust::parseUtcTime(m["release"]["published"].asString(), published));
    EXPECT_EQ(30 * 86400, expires - published);
    EXPECT_FALSE(m["release"].isMember("rolloutdays"));
    EXPECT_FALSE(m["release"].isMember("critical"));

    // Every hash the tool wrote agrees with the standard tools.
    auto digestOf = [&](const std::string& command) {
        return testing_support::runCommand(command + " > " + shellQuote(mDir.file("tool.txt"))) == 0
                   ? testing_support::readFile(mDir.file("tool.txt")).substr(0, 64)
                   : std::string("failed");
    };
    EXPECT_EQ(m["java"]["sha1"].asString(), digestOf("sha1sum " + shellQuote(jar())).substr(0, 40));
    EXPECT_EQ(m["java"]["lzma"]["sha1"].asString(), digestOf("sha1sum " + shellQuote(out() + "/launcher.jar.lzma")).substr(0, 40));
    EXPECT_EQ(m["java"]["lzma"]["sha256"].asString(), digestOf("sha256sum " + shellQuote(out() + "/launcher.jar.lzma")));
    EXPECT_EQ(m["osx"]["downloadhash"].asString(), digestOf("sha1sum " + shellQuote(out() + "/Orvanta.zip")).substr(0, 40));
    EXPECT_EQ(m["osx"]["downloadsha256"].asString(), digestOf("sha256sum " + shellQuote(out() + "/Orvanta.zip")));
    EXPECT_EQ(m["osx"]["apphash"].asString(),
              digestOf("sha1sum " + shellQuote(bundle() + "/Contents/MacOS/launcher")).substr(0, 40));
    // The archive is what xz --format=lzma makes, byte for byte.
    EXPECT_EQ(0, testing_support::runCommand("xz --format=lzma -c " + shellQuote(jar()) + " | cmp -s - " +
                                             shellQuote(out() + "/launcher.jar.lzma")));

    std::ostringstream report;
    EXPECT_TRUE(ReleaseVerifier::verify(mPublicKey, manifestPath(), report)) << report.str();
    ToolRun verified = tool({"verify", "--key-base64", mPublicKey, manifestPath()});
    EXPECT_EQ(0, verified.status) << verified.out << verified.err;
}

// The zip unpacked by the standard tool is the bundle, modes included.
TEST_F(ReleaseToolTest, TheBundleZipHoldsContentsWithItsModes) {
    ASSERT_EQ(0, tool(publishArguments()).status);
    const std::string unpacked = mDir.file("unpacked");
    fs::create_directories(unpacked);
    ASSERT_EQ(0, testing_support::runCommand("cd " + shellQuote(unpacked) + " && unzip -q " +
                                             shellQuote(out() + "/Orvanta.zip")));
    EXPECT_EQ((std::set<std::string>{"Contents"}), entries(unpacked));
    struct Case {
        const char* path;
        fs::perms mode;
    };
    const Case cases[] = {{"Contents/MacOS/launcher", fs::perms(0755)},
                          {"Contents/Info.plist", fs::perms(0640)},
                          {"Contents/runtime/jre-x64/17/bin/java", fs::perms(0750)}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.mode, fs::status(unpacked + "/" + c.path).permissions() & fs::perms::mask) << c.path;
        EXPECT_EQ(testing_support::readFile(bundle() + "/" + c.path),
                  testing_support::readFile(unpacked + "/" + c.path))
            << c.path;
    }
}

// Whatever fails, no release folder and no half-built one is left.
TEST_F(ReleaseToolTest, AFailedPublishLeavesNothing) {
    struct Case {
        const char* what;
        std::function<void(ReleaseToolTest&)> arrange;
        std::vector<std::string> arguments;
        const char* error;
    };
    auto base = publishArguments();
    auto with = [&](const std::string& option, const std::string& value) {
        std::vector<std::string> a = base;
        for (size_t i = 0; i + 1 < a.size(); ++i)
            if (a[i] == option) a[i + 1] = value;
        return a;
    };
    const Case cases[] = {
        {"a link in the bundle",
         [](ReleaseToolTest& t) { fs::create_symlink("/usr/lib/jvm", t.bundle() + "/Contents/runtime/jdk"); },
         base, "is a symbolic link; the bundle must hold real files"},
        {"a key file that holds no key",
         [](ReleaseToolTest& t) { testing_support::writeFile(t.mDir.file("bad.pem"), "not a key\n"); },
         with("--key", mDir.file("bad.pem")), "holds no unencrypted private key"},
        {"no key file", [](ReleaseToolTest&) {}, with("--key", mDir.file("missing.pem")), "cannot read the key file"},
        {"a plain http URL", [](ReleaseToolTest&) {}, with("--base-url", "http://downloads.test"), "must be an https:// URL"},
        {"no jar", [](ReleaseToolTest&) {}, with("--jar", mDir.file("missing.jar")), "is not a file"},
        {"a bundle without its launcher",
         [](ReleaseToolTest& t) { fs::remove(t.bundle() + "/Contents/MacOS/launcher"); }, base,
         "has no executable Contents/MacOS/launcher"},
        {"an expiry of zero days", [](ReleaseToolTest&) {}, with("--expires-days", "0"),
         "--expires-days must be at least 1"},
    };
    for (const Case& c : cases) {
        // A fresh folder as SetUp makes it.
        fs::remove_all(mDir.path());
        fs::create_directories(mDir.path());
        SetUp();
        c.arrange(*this);
        const std::set<std::string> before = entries(mDir.path());
        ToolRun run = tool(c.arguments);
        EXPECT_EQ(1, run.status) << c.what;
        EXPECT_NE(std::string::npos, run.err.find(c.error)) << c.what << ": " << run.err;
        EXPECT_FALSE(fs::exists(out())) << c.what;
        EXPECT_EQ(before, entries(mDir.path())) << c.what;
    }
}

TEST_F(ReleaseToolTest, AnExistingReleaseIsNeverReplaced) {
    ASSERT_EQ(0, tool(publishArguments("4")).status);
    const std::string manifest = testing_support::readFile(manifestPath());
    ToolRun again = tool(publishArguments("5"));
    EXPECT_EQ(1, again.status);
    EXPECT_NE(std::string::npos, again.err.find("already exists")) << again.err;
    EXPECT_EQ(manifest, testing_support::readFile(manifestPath()));
}

TEST_F(ReleaseToolTest, VerifySaysWhatFails) {
    ASSERT_EQ(0, tool(publishArguments()).status);
    struct Case {
        const char* what;
        std::function<void(ReleaseToolTest&)> spoil;
        std::string failure;
    };
    const Case cases[] = {
        {"one byte of the manifest",
         [](ReleaseToolTest& t) {
             std::string m = testing_support::readFile(t.manifestPath());
             m[m.find("\"17\"") + 1] = '8';
             testing_support::writeFile(t.manifestPath(), m);
         },
         "FAILED: signature does not verify with the key over these bytes"},
        {"no signature", [](ReleaseToolTest& t) { fs::remove(t.manifestPath() + ".sig"); },
         "FAILED: signature: no file"},
        {"a longer launcher archive",
         [](ReleaseToolTest& t) {
             std::string a = testing_support::readFile(t.out() + "/launcher.jar.lzma");
             testing_support::writeFile(t.out() + "/launcher.jar.lzma", a + "x");
         },
         "FAILED: launcher archive https://downloads.test/files/launcher.jar.lzma size"},
        {"a changed bundle zip",
         [](ReleaseToolTest& t) {
             std::string z = testing_support::readFile(t.out() + "/Orvanta.zip");
             z[z.size() / 2] = static_cast<char>(z[z.size() / 2] ^ 1);
             testing_support::writeFile(t.out() + "/Orvanta.zip", z);
         },
         "FAILED: bundle https://downloads.test/files/Orvanta.zip SHA-1"},
    };
    for (const Case& c : cases) {
        fs::remove_all(out());
        ASSERT_EQ(0, tool(publishArguments()).status);
        c.spoil(*this);
        ToolRun run = tool({"verify", "--key-base64", mPublicKey, manifestPath()});
        EXPECT_EQ(1, run.status) << c.what;
        EXPECT_NE(std::string::npos, run.out.find(c.failure)) << c.what << ":\n" << run.out;
    }
    // Another key, and the time after the expiry.
    fs::remove_all(out());
    ASSERT_EQ(0, tool(publishArguments()).status);
    ToolRun other = tool({"keygen", mDir.file("other.pem")});
    std::ostringstream report;
    EXPECT_FALSE(ReleaseVerifier::verify(lastLine(other.out), manifestPath(), report));
    EXPECT_NE(std::string::npos, report.str().find("FAILED: signature does not verify")) << report.str();
    std::ostringstream later;
    EXPECT_FALSE(ReleaseVerifier::verify(mPublicKey, manifestPath(), later,
                                         std::chrono::system_clock::now() + std::chrono::hours(24 * 31)));
    EXPECT_NE(std::string::npos, later.str().find(": passed")) << later.str();
}

TEST(ReleaseToolArgumentsTest, WrongCommandLinesSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    };
    const Case cases[] = {
        {{}, "no command"},
        {{"sign"}, "unknown command sign"},
        {{"keygen"}, "keygen takes one KEYFILE"},
        {{"publish", "--jar"}, "--jar needs a value"},
        {{"publish", "--jar", "a", "--jar", "b"}, "--jar is given twice"},
        {{"publish", "--colour", "red"}, "unknown option --colour"},
        {{"publish", "--jar", "a"}, "publish needs --bundle"},
        {{"publish", "--jar", "-a"}, "--jar \"-a\" begins with \"-\""},
        {{"keygen", "-k.pem"}, "the path \"-k.pem\" begins with \"-\""},
        {{"pubkey"}, "pubkey takes one KEYFILE"},
        {{"verify", "--key-base64", "notakey", "x"}, "--key-base64 \"notakey\" is not base64 of a 32-byte public key"},
        {{"verify", "--key-base64", "AAAA", "x"}, "is not base64 of a 32-byte public key"},
        {{"publish", "--jar", "a", "--bundle", "b", "--runtime-version", "17", "--base-url", "https://x", "--key", "k", "--version", "v1",
          "--expires-days", "3", "--out", "o"},
         "--version must be a whole number"},
        {{"publish", "--jar", "a", "--bundle", "b", "--runtime-version", "17", "--base-url", "https://x", "--key", "k", "--version", "1",
          "--expires-days", "-3", "--out", "o"},
         "--expires-days must be a whole number"},
        {{"verify", "x"}, "verify needs --key-base64"},
        {{"verify", "--key-base64", "k"}, "verify takes one DIR/ov/launcher.json"},
    };
    for (const Case& c : cases) {
        ToolRun run = tool(c.arguments);
        EXPECT_EQ(2, run.status) << c.error;
        EXPECT_NE(std::string::npos, run.err.find(c.error)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("usage: orvanta-release")) << run.err;
    }
}

// Every command answers --help with its own usage and changes nothing.
TEST(ReleaseToolArgumentsTest, EveryCommandHasHelp) {
    TempDir dir;
    struct Case {
        std::vector<std::string> arguments;
        const char* usage;
    };
    const Case cases[] = {
        {{"--help"}, "usage: orvanta-release keygen KEYFILE"},
        {{"help", "publish"}, "usage: orvanta-release publish --jar FILE --bundle DIR.app"},
        {{"keygen", "--help"}, "usage: orvanta-release keygen KEYFILE"},
        {{"pubkey", "--help"}, "usage: orvanta-release pubkey KEYFILE"},
        {{"publish", "--help"}, "--expires-days D"},
        {{"verify", "--help"}, "usage: orvanta-release verify --key-base64 KEY"},
    };
    const std::string here = fs::current_path().string();
    fs::current_path(dir.path());
    for (const Case& c : cases) {
        ToolRun run = tool(c.arguments);
        EXPECT_EQ(0, run.status) << c.usage;
        EXPECT_NE(std::string::npos, run.out.find(c.usage)) << run.out;
        EXPECT_EQ("", run.err);
    }
    EXPECT_TRUE(entries(dir.path()).empty());
    fs::current_path(here);
}

TEST_F(ReleaseToolTest, PubkeyPrintsThePublicKeyAgain) {
    ToolRun run = tool({"pubkey", key()});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(mPublicKey + "\n", run.out);
    testing_support::writeFile(mDir.file("bad.pem"), "not a key\n");
    ToolRun bad = tool({"pubkey", mDir.file("bad.pem")});
    EXPECT_EQ(1, bad.status);
    EXPECT_NE(std::string::npos, bad.err.find("holds no unencrypted private key")) << bad.err;
}

TEST(ReleasePublisherTest, WritesUtcTimesAsTheLauncherReadsThem) {
    using std::chrono::seconds;
    using Clock = std::chrono::system_clock;
    struct Case {
        long long seconds;
        const char* text;
    };
    const Case cases[] = {{0, "1970-01-01T00:00:00Z"},
                          {1800403200, "2027-01-20T00:00:00Z"},
                          {1835481599, "2028-02-29T23:59:59Z"},
                          {951782400, "2000-02-29T00:00:00Z"}};
    for (const Case& c : cases)
        EXPECT_EQ(c.text, ReleasePublisher::utcTime(Clock::time_point(seconds(c.seconds)))) << c.seconds;
}

}  // namespace
