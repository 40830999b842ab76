#include "tasks/PatchLauncherTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "delta/PatchWriter.h"
#include "host/FaultInjection.h"
#include "testing/ArchiveBuilders.h"
#include "testing/HttpsTestServer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TaskEnvironment.h"
#include "testing/TempDir.h"
#include "util/Digest.h"

namespace {

using namespace testing_support;

const std::string kManifestPath = "/ov/launcher.json";
const std::string kAppHash = "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";

std::string sha1Of(const std::string& bytes) {
    Digest digest(Digest::Kind::SHA1);
    digest.update(bytes);
    return digest.final();
}
std::string sha256Of(const std::string& bytes) {
    Digest digest(Digest::Kind::SHA256);
    digest.update(bytes);
    return digest.final();
}

// Releases of launcher.jar made by Python's zipfile, the patches between
// them by the publisher's code and the whole archive by xz, served with a
// manifest over loopback https; the updater's queue runs from its manifest
// check on, with an older jar installed.
class PatchLauncherTaskTest : public ::testing::Test {
public:
    void SetUp() override {
        for (int release = 1; release <= 3; ++release) ASSERT_TRUE(makeJar(release));
        ASSERT_TRUE(lzmaWithTool(jar(3), files.file("launcher.jar.lzma")));
        std::string error;
        PatchWriter::Result result;
        ASSERT_TRUE(PatchWriter::write(jar(2), jar(3), files.file("2-3.ovdelta"), 3, result, error)) << error;
        ASSERT_TRUE(PatchWriter::write(jar(1), jar(3), files.file("1-3.ovdelta"), 3, result, error)) << error;
        server.setResponse("/launcher.jar.lzma", Response::fromFile(files.file("launcher.jar.lzma")));
    }

    bool makeJar(int release) {
        const std::string folder = files.file("release" + std::to_string(release));
        runCommand("mkdir -p " + shellQuote(folder + "/net/orvanta"));
        std::vector<std::string> members;
        for (int i = 0; i < 60; ++i) {
            std::string data = compressibleBytes(6000 + 500 * (i % 9), 10 + static_cast<unsigned>(i));
            if (i % 20 < release) data.replace(300, 9, "release-" + std::to_string(release));
            const std::string name = "net/orvanta/C" + std::to_string(i) + ".class";
            if (!writeFile(folder + "/" + name, data)) return false;
            members.push_back(name);
        }
        return zipWithPython(folder, jar(release), members, PythonZipForm{});
    }
    std::string jar(int release) const { return files.file("launcher-" + std::to_string(release) + ".jar"); }

    // The manifest of release 3, listing a patch from the jar with SHA-1
    // from, served at /patch.
    std::string manifest(const std::string& from, const std::string& patchBytes) const {
        const std::string jarBytes = readFile(jar(3));
        const std::string archive = readFile(files.file("launcher.jar.lzma"));
        return R"({"osx": {"apphash": ")" + kAppHash + R"(", "64": {"jre": {"version": "17"}}},
            "java": {"sha1": ")" + sha1Of(jarBytes) + R"(", "sha256": ")" + sha256Of(jarBytes) + R"(",
              "lzma": {"url": ")" + server.url("/launcher.jar.lzma") + R"(", "sha1": ")" + sha1Of(archive) +
               R"(", "sha256": ")" + sha256Of(archive) + R"(", "size": )" + std::to_string(archive.size()) + R"(},
              "patches": [{"from": ")" + from + R"(", "method": "zstd-jar-form", "url": ")" + server.url("/patch") +
               R"(", "size": )" + std::to_string(patchBytes.size()) + R"(, "sha1": ")" + sha1Of(patchBytes) +
               R"(", "sha256": ")" + sha256Of(patchBytes) + R"("}]}})";
    }

    // Runs the updater's queue with release `installed` as launcher.jar;
    // true when launcher.jar is then release 3, byte for byte.
    bool update(int installed, const std::string& document) {
        server.setResponse(kManifestPath, 200, document);
        env = std::make_unique<TaskEnvironment>();
        env->stub.osx = true;
        env->settings.applicationHash = kAppHash;
        env->settings.javaVersion = "17";
        const std::string installedJar = env->settings.launcherJar.getPath();
        if (!writeFile(installedJar, readFile(jar(installed)))) return false;
        env->settings.javaLauncherHash = sha1Of(readFile(installedJar));
        env->runner.addTask(env->factory.createCheckConfigurationTask(), TaskPointer());
        env->runner.runTasks(TaskPointer());
        return readFile(installedJar) == readFile(jar(3));
    }

    // The log's lines that begin with prefix.
    std::vector<std::string> lines(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& line : env->logLines())
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }
    // Whether only launcher.jar and the log are left in the launcher folder.
    bool nothingLeftOver() const {
        for (const char* name : {"launchertmp.jar", "launchertmp.jar.ovdelta", "launchertmp.jar.lzma",
                                 "launchertmp.jar.ovdelta.partial"})
            if (!readFile(env->dir.file(name)).empty()) return false;
        return true;
    }

    TempDir files;
    HttpsTestServer server;
    ScopedEnvironment ca{"ORVANTA_CA_BUNDLE", server.caBundlePath().c_str()};
    ScopedEnvironment host{"ORVANTA_MANIFEST_HOST", server.hostAndPort().c_str()};
    ScopedEnvironment noProxy{"no_proxy", "127.0.0.1,localhost"};
    std::unique_ptr<TaskEnvironment> env;
};

}  // namespace

// The installed jar's patch is fetched instead of the archive, applied while
// it arrives, and the installed jar is the new release byte for byte.
TEST_F(PatchLauncherTaskTest, APatchIsUsedAndTheJarIsExact) {
    for (int installed : {2, 1}) {
        const std::string patch = readFile(files.file(std::to_string(installed) + "-3.ovdelta"));
        server.setResponse("/patch", Response::resumable(patch, "\"p\""));
        const size_t archiveRequests = server.requestCount("/launcher.jar.lzma");
        ASSERT_TRUE(update(installed, manifest(sha1Of(readFile(jar(installed))), patch))) << installed;
        EXPECT_EQ(archiveRequests, server.requestCount("/launcher.jar.lzma")) << installed;
        EXPECT_EQ(1u, lines("Patch applied").size()) << installed;
        EXPECT_TRUE(lines("Patch failed").empty()) << installed;
        EXPECT_EQ(1u, lines("Launcher patch from ").size()) << installed;
        EXPECT_TRUE(nothingLeftOver()) << installed;
    }
}

// Every way a patch can fail costs the patch only: the same run downloads
// the whole archive and installs the new jar, with one line saying why.
TEST_F(PatchLauncherTaskTest, EachFailureFallsBackInTheSameRun) {
    const std::string patch = readFile(files.file("2-3.ovdelta"));
    const std::string installedHash = sha1Of(readFile(jar(2)));
    std::string damaged = patch;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5a);
    const std::string otherSource = readFile(files.file("1-3.ovdelta"));

    struct Case {
        const char* what;
        Response response;
        std::string listed;    // the patch as the manifest lists it
        std::string from;      // the SHA-1 the manifest lists it from
        bool forceMismatch;
        const char* reason;    // what follows "Patch failed: "
    };
    const Case cases[] = {
        {"404", Response::text(404, "gone"), patch, installedHash, false, "the patch could not be downloaded"},
        {"hash mismatch", Response::text(200, damaged), patch, installedHash, false,
         "the patch could not be downloaded"},
        {"damaged patch", Response::text(200, damaged), damaged, installedHash, false, "the patch is damaged"},
        {"wrong source", Response::text(200, otherSource), otherSource, installedHash, false,
         "the installed launcher.jar ("},
        {"no patch for the installed hash", Response::text(200, patch), patch, sha1Of("other"), false,
         "no patch for the installed launcher.jar"},
        {"rebuild mismatch", Response::text(200, patch), patch, installedHash, true, "the rebuilt jar ("},
    };
    for (const Case& c : cases) {
        if (c.forceMismatch && !host::faultInjectionBuilt()) continue;
        ScopedEnvironment mismatch("ORVANTA_FAULT_REBUILD_MISMATCH", c.forceMismatch ? "1" : nullptr);
        server.setResponse("/patch", c.response);
        const size_t archiveRequests = server.requestCount("/launcher.jar.lzma");
        ASSERT_TRUE(update(2, manifest(c.from, c.listed))) << c.what;
        EXPECT_EQ(archiveRequests + 1, server.requestCount("/launcher.jar.lzma")) << c.what;
        const std::vector<std::string> failed = lines("Patch failed: ");
        ASSERT_EQ(1u, failed.size()) << c.what;
        EXPECT_EQ(0u, failed[0].find(std::string("Patch failed: ") + c.reason)) << c.what << ": " << failed[0];
        EXPECT_NE(std::string::npos, failed[0].find("; downloading the whole launcher archive")) << failed[0];
        EXPECT_TRUE(lines("Patch applied").empty()) << c.what;
        EXPECT_TRUE(nothingLeftOver()) << c.what;
    }
}

// A patch cut in the middle is continued from where it was cut, and applied
// whole.
TEST_F(PatchLauncherTaskTest, ResumesMidPatch) {
    const std::string patch = readFile(files.file("2-3.ovdelta"));
    const long long cut = static_cast<long long>(patch.size() / 2);
    server.setResponseSequence("/patch", {Response::resumable(patch, "\"p\"", cut), Response::resumable(patch, "\"p\"")});
    ASSERT_TRUE(update(2, manifest(sha1Of(readFile(jar(2))), patch)));
    EXPECT_EQ(0u, server.requestCount("/launcher.jar.lzma"));
    bool continued = false;
    for (const std::string& line : lines("Download attempt 2 of 3: "))
        continued = continued || line.find(" from byte " + std::to_string(cut)) != std::string::npos;
    EXPECT_TRUE(continued);
    EXPECT_EQ(1u, lines("Patch applied").size());
}
