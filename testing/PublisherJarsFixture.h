#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "release/ReleaseTool.h"
#include "testing/ArchiveBuilders.h"
#include "testing/LauncherBundle.h"
#include "testing/ReleaseBundle.h"
#include "testing/TempDir.h"

namespace testing_support {

// A publisher's folder: a key, a bundle, and launcher.jar in three releases
// made by Python's zipfile (deflated as zlib does), each a small edit of the
// one before, and one unrelated jar.
class PublisherJarsFixture : public ::testing::Test {
public:
    void SetUp() override {
        std::ostringstream out, err;
        ASSERT_EQ(0, ReleaseTool::run({"keygen", mDir.file("key.pem")}, out, err)) << err.str();
        std::string publicKey = out.str();
        publicKey.pop_back();
        publicKey = publicKey.substr(publicKey.find_last_of('\n') + 1);
        mPublicKey = publicKey;
        ASSERT_TRUE(writePublishableBundle(mDir.file("Orvanta.app"), {publicKey}));
        for (int release = 1; release <= 3; ++release) ASSERT_TRUE(makeJar(release, 1));
        ASSERT_TRUE(makeJar(9, 77));
    }

    // Release n of the jar (seed 1), or an unrelated one.
    bool makeJar(int release, unsigned seed) {
        const std::string folder = mDir.file("files" + std::to_string(release));
        std::filesystem::create_directories(folder + "/net/orvanta/launcher");
        std::vector<std::string> members;
        for (int i = 0; i < 30; ++i) {
            std::string data = compressibleBytes(4000 + 300 * i, seed * 100 + static_cast<unsigned>(i));
            if (i >= 1 && i <= release) data.replace(200, 8, "RELEASE" + std::to_string(release));
            // The first member is a Main that starts (javac's, from the
            // recording test jar's classes), so that the jar is publishable.
            if (i == 0) data = readFile(mainClass());
            const std::string name = i == 0 ? "net/orvanta/launcher/Main.class"
                                            : "net/orvanta/launcher/C" + std::to_string(i) + ".class";
            if (!writeFile(folder + "/" + name, data)) return false;
            members.push_back(name);
        }
        return zipWithPython(folder, jar(release), members, PythonZipForm{});
    }

    // The recording test jar's Main, as javac wrote it beside the jar.
    static std::string mainClass() {
        std::string jar = testJarPath(TestJar::Recording);
        return jar.substr(0, jar.size() - 4) + "/net/orvanta/launcher/Main.class";
    }

    std::string jar(int release) const { return mDir.file("launcher-" + std::to_string(release) + ".jar"); }
    std::string out() const { return mDir.file("site"); }

    // Release 7 of jar 3 into out(), with patches from deltaFrom.
    int publish(const std::vector<std::string>& deltaFrom, std::string& err,
                const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments = extra;
        for (const std::string& from : deltaFrom) {
            arguments.push_back("--delta-from");
            arguments.push_back(from);
        }
        return publishRelease(3, "7", out(), arguments, err);
    }

    // Release version of jar(jarRelease) into folder, served from
    // mBaseUrl + version.
    int publishRelease(int jarRelease, const std::string& version, const std::string& folder,
                       const std::vector<std::string>& extra, std::string& err) {
        std::vector<std::string> arguments = {
            "publish", "--jar", jar(jarRelease), "--bundle", mDir.file("Orvanta.app"), "--runtime-version", "17",
            "--base-url", mBaseUrl + version, "--key", mDir.file("key.pem"), "--version", version,
            "--expires-days", "30", "--out", folder};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        std::ostringstream outText, errText;
        const int status = ReleaseTool::run(arguments, outText, errText);
        err = errText.str();
        return status;
    }

    Json::Value manifest(const std::string& folder = "") const {
        Json::Value value;
        std::istringstream in(readFile((folder.empty() ? out() : folder) + "/ov/launcher.json"));
        in >> value;
        return value;
    }

    TempDir mDir;
    std::string mPublicKey;
    std::string mBaseUrl = "https://downloads.test/";
};

}  // namespace testing_support
