#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "release/ReleaseTool.h"
#include "release/UrlPath.h"
#include "testing/LauncherBundle.h"
#include "testing/ReleaseBundle.h"
#include "testing/TempDir.h"

namespace testing_support {

// What one run of the publisher's tool (in this process) gave.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

inline ToolRun tool(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    int status = ReleaseTool::run(arguments, out, err);
    return {status, out.str(), err.str()};
}

inline std::string lastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    size_t at = trimmed.find_last_of('\n');
    return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

inline std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// The file names of the downloads the manifest's bundle tree lists
// ("osx"/"tree": each file's "whole" and "patches").
inline std::set<std::string> treeDownloads(const Json::Value& manifest) {
    std::set<std::string> names;
    const Json::Value& tree = manifest["osx"]["tree"];
    if (!tree.isArray()) return names;
    auto add = [&names](const Json::Value& download) {
        std::string name;
        if (download.isObject() && download["url"].isString() &&
            UrlPath::decodeSegment(UrlPath::lastSegment(download["url"].asString()), name))
            names.insert(name);
    };
    for (const Json::Value& file : tree) {
        add(file["whole"]);
        for (const Json::Value& patch : file["patches"]) add(patch);
    }
    return names;
}

// A folder with a key, a jar and a small bundle, as a publisher has them
// (the bundle's executables are stand-ins with a build record that trusts
// the key), for the tests of the publisher's tool.
class ReleaseToolFixture : public ::testing::Test {
public:
    void SetUp() override {
        ToolRun made = tool({"keygen", key()});
        ASSERT_EQ(0, made.status) << made.err;
        mPublicKey = lastLine(made.out);
        std::filesystem::copy_file(testJarPath(TestJar::Recording), jar());
        ASSERT_TRUE(writePublishableBundle(bundle(), {mPublicKey}));
    }

    std::string key() const { return mDir.file("release-key.pem"); }
    std::string jar() const { return mDir.file("launcher.jar"); }
    std::string bundle() const { return mDir.file("Orvanta.app"); }
    std::string out() const { return mDir.file("site"); }
    std::string manifestPath() const { return out() + "/ov/launcher.json"; }
    // The names the published manifest gives the launcher archive and the
    // bundle zip (both named by their content), and their local files.
    std::string archiveName() const { return publishedName("java", "lzma", "url"); }
    std::string zipName() const { return publishedName("osx", nullptr, "applink"); }
    std::string archivePath() const { return out() + "/" + archiveName(); }
    std::string zipPath() const { return out() + "/" + zipName(); }

    std::vector<std::string> publishArguments(const std::string& version = "4") const {
        return {"publish", "--jar", jar(), "--bundle", bundle(), "--runtime-version", "17",
                "--base-url", "https://downloads.test/files/", "--key", key(), "--version", version,
                "--expires-days", "30", "--out", out()};
    }

    TempDir mDir;
    std::string mPublicKey;

private:
    std::string publishedName(const char* section, const char* inner, const char* field) const {
        Json::Value m;
        std::ifstream in(manifestPath());
        if (!Json::Reader().parse(in, m)) return "(no manifest)";
        const Json::Value& holder = inner ? m[section][inner] : m[section];
        std::string name;
        return UrlPath::decodeSegment(UrlPath::lastSegment(holder[field].asString()), name) ? name : "(no name)";
    }
};

}  // namespace testing_support
