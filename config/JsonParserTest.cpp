#include "config/JsonParser.h"

#include <gtest/gtest.h>

#include <optional>

#include <list>
#include <string>
#include <vector>

#include "config/LauncherConfiguration.h"
#include "testing/StubPlatform.h"
#include "settings/Settings.h"
#include "testing/TempDir.h"
#include "util/LogFile.h"

namespace {

using testing_support::StubPlatform;
using testing_support::TempDir;

// The nine manifest fields, in declaration order.
struct Fields {
    // The first six come from the platform's section, the last three from "java". The brace lists
    // in the tests rely on this order, and as all nine are strings, a swap would still compile.
    std::string appHash, appLink, downloadHash;
    std::string runtimeVersion, runtimeUrl, runtimeHash;
    std::string archiveUrl, archiveHash, launcherHash;

    bool operator==(const Fields& o) const {
        return appHash == o.appHash && appLink == o.appLink && downloadHash == o.downloadHash &&
               runtimeVersion == o.runtimeVersion && runtimeUrl == o.runtimeUrl &&
               runtimeHash == o.runtimeHash && archiveUrl == o.archiveUrl &&
               archiveHash == o.archiveHash && launcherHash == o.launcherHash;
    }
};

// Lets gtest print both sides of a failed comparison readably. It has to be in the namespace of
// Fields to be found by argument lookup.
std::ostream& operator<<(std::ostream& out, const Fields& f) {
    return out << "{" << f.appHash << "|" << f.appLink << "|" << f.downloadHash << "|"
               << f.runtimeVersion << "|" << f.runtimeUrl << "|" << f.runtimeHash << "|"
               << f.archiveUrl << "|" << f.archiveHash << "|" << f.launcherHash << "}";
}

// The order must follow the declarations in Fields, not those of the configuration.
Fields fieldsOf(const LauncherConfiguration& c) {
    return {c.mAppHash,    c.mAppLink,         c.mDownloadHash,
            c.mRuntimeVersion, c.mRuntimeUrl, c.mRuntimeHash,
            c.mLauncherArchiveUrl, c.mLauncherArchiveHash, c.mLauncherHash};
}

// Sets just the nine texts that Fields compares; the sizes, the SHA-256s and the patches stay as
// they are.
void fill(LauncherConfiguration& c, const std::string& v) {
    c.mAppHash = c.mAppLink = c.mDownloadHash = c.mRuntimeVersion = c.mRuntimeUrl =
        c.mRuntimeHash = c.mLauncherArchiveUrl = c.mLauncherArchiveHash = c.mLauncherHash = v;
}

// Each branch carries its own values, so a wrong choice of width or kind shows up in the result.
// "32" has no "jdk" on purpose of the missing-section case, and the two comments must be accepted
// by the parser. The expectations rely on the stub platform being named "osx".
const char* const kFullManifest = R"({
  // the launcher archive
  "java": {"sha1": "jarsha", "lzma": {"url": "https://h/jar.lzma", "sha1": "lzmasha"}},
  /* this platform */
  "osx": {
    "apphash": "apph", "applink": "https://h/app.zip", "downloadhash": "dlh",
    "64": {"jre": {"version": "j64", "url": "https://h/j64", "sha1": "s64"},
           "jdk": {"version": "d64", "url": "https://h/d64", "sha1": "t64"}},
    "32": {"jre": {"version": "j32", "url": "https://h/j32", "sha1": "s32"}}
  },
  "win": {"apphash": "winh"}
})";

// Settings over a stub platform whose files lie in a temporary folder; the
// configuration's fetch fails at once (nothing listens on port 1).
class JsonParserTest : public ::testing::Test {
protected:
    JsonParserTest() { mSettings.manifestUrl = "https://127.0.0.1:1/ov/launcher.json"; }

    // Static because it runs while the fixture's members are still being initialised; it may use
    // only the folder it is given.
    static StubPlatform makePlatform(const TempDir& dir) {
        StubPlatform platform;
        platform.executable = dir.file("launcher");
        platform.applicationDir = dir.path();
        platform.appDataFolder = dir.path();
        platform.latestJava = "17";
        return platform;
    }

    // Uses the overload without a problem text, so the tests that call this cover the forwarding
    // as well.
    bool parse(const std::string& document, LauncherConfiguration& configuration) {
        return JsonParser::parseLauncherConfiguration(document, configuration, mSettings,
                                                      mPlatform);
    }

    // The order of these members matters: each initialiser uses members declared above it.
    // Destruction runs the other way round, so the log and the settings go before the platform and
    // the folder they were built on.
    TempDir mDir;
    StubPlatform mPlatform = makePlatform(mDir);
    std::list<std::string> mArguments{mDir.file("launcher")};
    Settings mSettings{&mPlatform, mArguments};
    LogFile mLog{mDir.file("log.txt"), false, false};
};

TEST_F(JsonParserTest, ReadsTheSectionsThePlatformAndFlagsSelect) {
    struct Case {
        const char* what;
        std::string document;
        bool is64;
        bool jdk;
        bool result;
        Fields expected;
    };
    // In the order of Fields: six empty platform texts, then the archive's URL and hash and the
    // launcher's hash.
    const Fields launcherOnly{"", "", "", "", "", "", "https://h/jar.lzma", "lzmasha", "jarsha"};
    // The last two flags before the expected result are is64 and jdk, then comes the result. An
    // absent section is no error: the call still returns true and the fields are empty. In the
    // case of unread sections "jdk" is an array and "32" a number, which pass only because the
    // flags select "64" and "jre".
    const Case cases[] = {
        {"full, 64-bit jre", kFullManifest, true, false, true,
         {"apph", "https://h/app.zip", "dlh", "j64", "https://h/j64", "s64", "https://h/jar.lzma",
          "lzmasha", "jarsha"}},
        {"32-bit reads \"32\"", kFullManifest, false, false, true,
         {"apph", "https://h/app.zip", "dlh", "j32", "https://h/j32", "s32", "https://h/jar.lzma",
          "lzmasha", "jarsha"}},
        {"jdk reads \"jdk\"", kFullManifest, true, true, true,
         {"apph", "https://h/app.zip", "dlh", "d64", "https://h/d64", "t64", "https://h/jar.lzma",
          "lzmasha", "jarsha"}},
        {"32-bit jdk missing", kFullManifest, false, true, true,
         {"apph", "https://h/app.zip", "dlh", "", "", "", "https://h/jar.lzma", "lzmasha", "jarsha"}},
        {"null document", "null", true, false, true, {}},
        {"empty object", "{}", true, false, true, {}},
        {"java section only", R"({"java": {"sha1": "jarsha", "lzma": {"url": "https://h/jar.lzma", "sha1": "lzmasha"}}})",
         true, false, true, launcherOnly},
        {"other platform only", R"({"win": {"apphash": "w", "64": {"jre": {"version": "v"}}}})", true,
         false, true, {}},
        {"downloadhash absent", R"({"osx": {"apphash": "a"}})", true, false, true,
         {"a", "", "a", "", "", "", "", "", ""}},
        {"downloadhash null", R"({"osx": {"apphash": "a", "downloadhash": null}})", true, false, true,
         {"a", "", "", "", "", "", "", "", ""}},
        {"booleans and null as text", R"({"java": {"sha1": true, "lzma": {"url": false, "sha1": null}}})",
         true, false, true, {"", "", "", "", "", "", "false", "", "true"}},
        {"unread sections may have any shape",
         R"({"win": 5, "extra": [1], "osx": {"apphash": "a", "32": 7, "64": {"jdk": [], "jre": {"version": "v", "other": {}}}}})",
         true, false, true, {"a", "", "a", "v", "", "", "", "", ""}},
        {"missing width section", R"({"osx": {"apphash": "a"}, "java": {"lzma": {}}})", true, false,
         true, {"a", "", "a", "", "", "", "", "", ""}},
        {"keys are case-sensitive", R"({"OSX": {"apphash": "a"}, "Java": {"sha1": "j"}})", true,
         false, true, {}},
    };
    for (const Case& c : cases) {
        // Every case sets both flags, so none depends on what the case before it left in the
        // shared settings.
        mSettings.is64Bit = c.is64;
        mSettings.useJdk = c.jdk;
        // A new configuration for each case, since a document without a platform section would
        // otherwise keep the previous case's values.
        LauncherConfiguration configuration(&mPlatform, mSettings, mLog);
        EXPECT_EQ(c.result, parse(c.document, configuration)) << c.what;
        EXPECT_EQ(c.expected, fieldsOf(configuration)) << c.what;
    }
}

// Syntax errors and documents of the wrong shape are refused alike, and
// leave every field as it was.
TEST_F(JsonParserTest, RefusesInvalidAndOddDocumentsWithoutTouchingFields) {
    // The entries under "64" and "jre" are refused only while the settings select that pair; this
    // test leaves the flags as the fixture built them.
    const char* const documents[] = {
        "",
        "{",
        "<html>502 Bad Gateway</html>",
        "{\"java\": }",
        // Sections that are not objects.
        "42",
        "[]",
        "\"osx\"",
        "true",
        R"({"java": 5})",
        R"({"java": ["sha1"]})",
        R"({"java": {"lzma": "url"}})",
        R"({"osx": "apphash"})",
        R"({"osx": {"64": 3}})",
        R"({"osx": {"64": {"jre": []}}})",
        // Values that are numbers, arrays or objects.
        R"({"java": {"sha1": 1234}})",
        R"({"java": {"lzma": {"url": ["https://h"]}}})",
        R"({"osx": {"apphash": 12}})",
        R"({"osx": {"downloadhash": {}}})",
        R"({"osx": {"64": {"jre": {"version": 17}}}})",
        R"({"osx": {"64": {"jre": {"sha1": 1.5}}}})",
    };
    for (const char* document : documents) {
        LauncherConfiguration configuration(&mPlatform, mSettings, mLog);
        // The marker shows that nothing was written at all. Had the readers run on {"osx":
        // {"apphash": 12}}, the absent "java" section would have turned the launcher fields into
        // "".
        fill(configuration, "old");
        EXPECT_FALSE(parse(document, configuration)) << document;
        Fields untouched{"old", "old", "old", "old", "old", "old", "old", "old", "old"};
        EXPECT_EQ(untouched, fieldsOf(configuration)) << document;
    }
}

// Each refusal says why in one sentence: where the syntax breaks, or which
// field has which wrong type.
TEST_F(JsonParserTest, RefusalsNameThePositionOrTheField) {
    struct Case {
        std::string document;
        std::string problem;
    };
    const Case cases[] = {
        {"", "The manifest is empty"},
        {"<html>502 Bad Gateway</html>",
         "The manifest is not JSON: line 1, column 1: Syntax error: value, object or array expected."},
        {"{\"java\": {\"sha1\": \"a\"}\n, \"osx\": {\"apphash\" \"b\"}}",
         "The manifest is not JSON: line 2, column 21: Missing ':' after object member name"},
        {"[1]", "The manifest is an array, not an object"},
        {R"({"java": {"lzma": "url"}})", "The manifest's field \"java/lzma\" is a text, not an object"},
        {R"({"osx": {"64": {"jre": []}}})", "The manifest's field \"osx/64/jre\" is an array, not an object"},
        {R"({"osx": {"applink": 12}})", "The manifest's field \"osx/applink\" is a number, not a text"},
        {R"({"java": {"lzma": {"url": {}}}})",
         "The manifest's field \"java/lzma/url\" is an object, not a text"},
        {R"({"osx": {"64": {"jre": {"version": 17}}}})",
         "The manifest's field \"osx/64/jre/version\" is a number, not a text"},
        {R"({"osx": {"downloadsize": -1}})", "The manifest's field \"osx/downloadsize\" is a number, not a size"},
        {R"({"java": {"lzma": {"size": "12"}}})", "The manifest's field \"java/lzma/size\" is a text, not a size"},
    };
    for (const Case& c : cases) {
        LauncherConfiguration configuration(&mPlatform, mSettings, mLog);
        // Starts with a text of its own, so that a refusal which forgot to set the problem would
        // be noticed.
        std::string problem = "old";
        EXPECT_FALSE(JsonParser::parseLauncherConfiguration(c.document, configuration, mSettings,
                                                            mPlatform, problem))
            << c.document;
        EXPECT_EQ(c.problem, problem) << c.document;
    }
    LauncherConfiguration configuration(&mPlatform, mSettings, mLog);
    // The opposite case: success has to wipe the old text, not just leave it.
    std::string problem = "old";
    EXPECT_TRUE(JsonParser::parseLauncherConfiguration(R"({"osx": {"applink": "https://h/a.zip"}})",
                                                       configuration, mSettings, mPlatform, problem));
    EXPECT_EQ("", problem);
}

TEST_F(JsonParserTest, DeeplyNestedDocumentIsRefusedNotFatal) {
    LauncherConfiguration configuration(&mPlatform, mSettings, mLog);
    // The first text is never closed, while the second is well-formed JSON that nests too deeply.
    // jsoncpp throws for both, and the parser must turn that into false; an exception that got out
    // would fail the test.
    EXPECT_FALSE(parse(std::string(100000, '['), configuration));
    EXPECT_FALSE(parse("{\"java\":" + std::string(5000, '[') + std::string(5000, ']') + "}",
                       configuration));
}

TEST_F(JsonParserTest, FieldsAreReplacedWholeAndAbsentPlatformKeepsThem) {
    LauncherConfiguration configuration(&mPlatform, mSettings, mLog);
    fill(configuration, "old");
    // Asserted rather than expected, because the field checks below mean nothing after a failed
    // parse.
    ASSERT_TRUE(parse(kFullManifest, configuration));
    EXPECT_EQ("apph", configuration.mAppHash);
    EXPECT_EQ("jarsha", configuration.mLauncherHash);

    // Without a platform section the six platform fields stay; the launcher
    // fields are read (as empty) all the same.
    fill(configuration, "old");
    // The null root gets through the shape check and both readers run. The launcher reader writes
    // empty texts, while the platform reader returns at once for want of a section.
    ASSERT_TRUE(parse("null", configuration));
    Fields expected{"old", "old", "old", "old", "old", "old", "", "", ""};
    EXPECT_EQ(expected, fieldsOf(configuration));
}

TEST_F(JsonParserTest, ReadersTakeOddValuesWithoutThrowing) {
    // Called directly, the readers read what is not text as absent.
    LauncherConfiguration configuration(&mPlatform, mSettings, mLog);
    // Built by hand because parseLauncherConfiguration would refuse this shape before the readers
    // saw it.
    Json::Value root(Json::objectValue);
    root["java"] = 5;
    // "osx" itself is an object, so the platform reader does not return early. The array reads as
    // "", and the download hash then falls back on that same "".
    root["osx"]["apphash"] = Json::Value(Json::arrayValue);
    // A text in place of the width section makes the kind null, and so the three runtime fields
    // empty.
    root["osx"]["64"] = "x";
    JsonParser::readJavaLauncherConfiguration(root, configuration);
    JsonParser::readPlatformConfiguration(root, mPlatform, configuration, mSettings);
    EXPECT_EQ(Fields{}, fieldsOf(configuration));
    // Here the root itself is no object. The platform reader finds no section and leaves its
    // fields alone; they are still empty from the calls above.
    JsonParser::readJavaLauncherConfiguration(Json::Value(3), configuration);
    JsonParser::readPlatformConfiguration(Json::Value("osx"), mPlatform, configuration, mSettings);
    EXPECT_EQ(Fields{}, fieldsOf(configuration));
}

// What a signed manifest adds for its downloads: their sizes and SHA-256s.
TEST_F(JsonParserTest, ReadsTheDownloadsSizesAndSha256s) {
    LauncherConfiguration c(&mPlatform, mSettings, mLog);
    // 5000000000 is more than 4294967295, the largest 32-bit value, so a size cut to 32 bits
    // anywhere on the way would show.
    ASSERT_TRUE(parse(R"({"java": {"sha1": "j", "lzma": {"url": "u", "sha1": "l", "sha256": "l256", "size": 1234}},
                          "osx": {"apphash": "a", "downloadsha256": "d256", "downloadsize": 5000000000}})",
                      c));
    EXPECT_EQ(std::optional<unsigned long long>(1234), c.mLauncherArchiveSize);
    EXPECT_EQ("l256", c.mLauncherArchiveSha256);
    EXPECT_EQ(std::optional<unsigned long long>(5000000000ULL), c.mDownloadSize);
    EXPECT_EQ("d256", c.mDownloadSha256);

    LauncherConfiguration none(&mPlatform, mSettings, mLog);
    // One size is null and the other absent: both must read as no value, not as 0.
    ASSERT_TRUE(parse(R"({"java": {"lzma": {"size": null}}, "osx": {"apphash": "a"}})", none));
    EXPECT_EQ(std::nullopt, none.mLauncherArchiveSize);
    EXPECT_EQ(std::nullopt, none.mDownloadSize);
    EXPECT_EQ("", none.mLauncherArchiveSha256);
    EXPECT_EQ("", none.mDownloadSha256);

    // A size that is no whole number of bytes, or a hash that is no text,
    // makes the document invalid like any value of the wrong type.
    for (const char* document :
         {R"({"java": {"lzma": {"size": "1234"}}})", R"({"java": {"lzma": {"size": -1}}})",
          R"({"java": {"lzma": {"size": 12.5}}})", R"({"java": {"lzma": {"sha256": 5}}})",
          R"({"osx": {"downloadsize": true}})", R"({"osx": {"downloadsize": [1]}})",
          R"({"osx": {"downloadsha256": {}}})"}) {
        LauncherConfiguration refused(&mPlatform, mSettings, mLog);
        // Were the launcher reader to run, it would replace this with "", as no document in the
        // list has a "sha1" under "java".
        refused.mLauncherHash = "untouched";
        EXPECT_FALSE(parse(document, refused)) << document;
        EXPECT_EQ("untouched", refused.mLauncherHash) << document;
        EXPECT_EQ(std::nullopt, refused.mLauncherArchiveSize) << document;
    }
}

// Patches: well-formed entries are kept in order; an entry with a field
// missing, of the wrong type or form is passed over, never the manifest.
TEST_F(JsonParserTest, ReadsTheLauncherPatchesAndPassesOverBrokenOnes) {
    const std::string a(40, 'a'), b(40, 'b'), s1(40, '1'), s256(64, '2');
    auto entry = [&](const std::string& from, const std::string& extra) {
        return R"({"from": ")" + from + R"(", "method": "zstd-jar-form", "url": "https://h/p", "size": 77, "sha1": ")" +
               s1 + R"(", "sha256": ")" + s256 + "\"" + extra + "}";
    };
    const std::string document = R"({"java": {"sha1": "j", "sha256": ")" + s256 + R"(", "patches": [)" +
                                 entry(a, R"(, "mirrors": ["https://m1/p", 7, "", "https://m2/p"])") + ", " + entry("A" + a.substr(1), "") + ", " +
                                 entry(b, R"(, "size": "77")") + ", 5, " +
                                 R"({"from": ")" + b + R"("}, )" + entry(b, R"(, "note": 1)") + "]}}";
    LauncherConfiguration c(&mPlatform, mSettings, mLog);
    ASSERT_TRUE(parse(document, c)) << document;
    EXPECT_EQ(s256, c.mLauncherSha256);
    ASSERT_EQ(2u, c.mLauncherPatches.size()) << document;
    EXPECT_EQ(a, c.mLauncherPatches[0].from);
    EXPECT_EQ("https://h/p", c.mLauncherPatches[0].url);
    EXPECT_EQ(77u, c.mLauncherPatches[0].size);
    EXPECT_EQ(s1, c.mLauncherPatches[0].sha1);
    EXPECT_EQ(s256, c.mLauncherPatches[0].sha256);
    // Its other copies, as the archive's: texts only, in order.
    EXPECT_EQ((std::vector<std::string>{"https://m1/p", "https://m2/p"}), c.mLauncherPatches[0].mirrors);
    EXPECT_EQ(b, c.mLauncherPatches[1].from);
    EXPECT_TRUE(c.mLauncherPatches[1].mirrors.empty());
    EXPECT_EQ(&c.mLauncherPatches[1], c.patchFrom(b));
    EXPECT_EQ(nullptr, c.patchFrom(s1));
    EXPECT_EQ(nullptr, c.patchFrom(""));

    // Of the patches from one jar, the smallest by a method this build
    // applies; a method it does not know is passed over, however small.
    auto sized = [&](const char* method, int size) {
        return R"({"from": ")" + a + R"(", "method": ")" + method + R"(", "url": "https://h/)" + method +
               R"(", "size": )" + std::to_string(size) + R"(, "sha1": ")" + s1 + R"(", "sha256": ")" + s256 + "\"}";
    };
    LauncherConfiguration several(&mPlatform, mSettings, mLog);
    ASSERT_TRUE(parse(R"({"java": {"sha1": "j", "patches": [)" + sized("zstd-jar-form", 900) + ", " +
                          sized("later-method", 10) + ", " + sized("ovdiff-jar-form", 400) + "]}}",
                      several));
    ASSERT_EQ(3u, several.mLauncherPatches.size());
    ASSERT_NE(nullptr, several.patchFrom(a));
    EXPECT_EQ("ovdiff-jar-form", several.patchFrom(a)->method);

    // Patches that are no list are none.
    LauncherConfiguration none(&mPlatform, mSettings, mLog);
    ASSERT_TRUE(parse(R"({"java": {"patches": {"from": "x"}}})", none));
    EXPECT_TRUE(none.mLauncherPatches.empty());
}

}  // namespace
