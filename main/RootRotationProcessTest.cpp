// A leaked key revoked for every player within one start: the keyed
// launcher and updater (the test primary and backup built in as root 1),
// the publisher's tool making, signing and installing root 2 with new keys,
// a loopback server for the site, and the game started as the player does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/LogLines.h"
#include "testing/SignedWorld.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessResult;
using testing_support::SignedWorld;
using testing_support::TestJar;
using testing_support::contains;
using testing_support::containsPrefix;
using testing_support::indented;
using testing_support::kBackupKey;
using testing_support::kPrimaryKey;
using Lines = std::vector<std::string>;

const char kFrozen[] = "9223372036854775807";  // 2^63 - 1

std::string lastLine(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.find_last_of('\n') + 1);
}

// The publisher's side: three new keys, root 2 that revokes the primary.
class Rotation {
public:
    explicit Rotation(SignedWorld& world) : mWorld(world) {}

    // Keys a, b, c; root 2 with root keys backup, a, b (2 needed) and
    // release keys a, b, c (2 needed), signed by the backup (root 1's
    // threshold) and by a and b; installed in the site.
    ::testing::AssertionResult makeRoot2(const std::string& floor) {
        std::vector<std::string> publicKeys;
        for (const char* name : {"a", "b", "c"}) {
            ProcessResult made = mWorld.releaseTool({"keygen", keyFile(name)});
            if (made.exitStatus != 0) return ::testing::AssertionFailure() << made.err;
            publicKeys.push_back(lastLine(made.out));
        }
        ProcessResult backup = mWorld.releaseTool({"pubkey", kBackupKey});
        const std::string backupKey = lastLine(backup.out);
        const std::string a = publicKeys[0], b = publicKeys[1], c = publicKeys[2];
        std::vector<std::vector<std::string>> steps = {
            {"root", "new", "--version", "2", "--root-key-base64", backupKey + "," + a + "," + b, "--root-threshold",
             "2", "--release-key-base64", a + "," + b + "," + c, "--release-threshold", "2", "--expires-days", "365",
             "--release-floor", floor, "--out", root2()},
            {"root", "sign", root2(), "--key", kBackupKey},
            {"root", "sign", root2(), "--key", keyFile("a")},
            {"root", "sign", root2(), "--key", keyFile("b")},
            {"root", "check", root2(), "--previous", mWorld.currentBundle()},
            {"root", "install", root2(), "--out", mWorld.site()},
        };
        for (const std::vector<std::string>& step : steps) {
            ProcessResult run = mWorld.releaseTool(step);
            if (run.exitStatus != 0)
                return ::testing::AssertionFailure() << step[1] << ": " << run.out << run.err;
        }
        return ::testing::AssertionSuccess();
    }

    // A release published into the site over what it served before.
    ::testing::AssertionResult publish(const std::string& bundle, const std::vector<std::string>& keys,
                                       const std::string& version, bool withRoot) {
        const std::string folder = mWorld.bundle().root() + "/release-" + version;
        ProcessResult run = mWorld.publishSignedBy(testing_support::testJarPath(TestJar::Recording), bundle, keys,
                                                   version, withRoot ? root2() : "", folder);
        if (run.exitStatus != 0) return ::testing::AssertionFailure() << run.err;
        fs::copy(folder, mWorld.site(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        return ::testing::AssertionSuccess();
    }

    std::string keyFile(const std::string& name) const { return mWorld.bundle().root() + "/" + name + ".pem"; }
    std::string root2() const { return mWorld.bundle().root() + "/root2.json"; }

private:
    SignedWorld& mWorld;
};

// The primary key leaked; the publisher rotates to root 2. The attacker's
// release (signed by the primary alone) is refused at the very start that
// takes root 2, the game still starts; the publisher's next release,
// signed by two of the new keys, installs end to end in the same run.
TEST(RootRotationProcessTest, ALeakedKeyIsRevokedAndTheNewKeysRelease) {
    SignedWorld w;
    ASSERT_TRUE(w.ready());
    Rotation rotation(w);
    w.publish(testing_support::testJarPath(TestJar::Recording), w.currentBundle(), kPrimaryKey, 5);
    ProcessResult before = w.play();
    EXPECT_EQ(0, before.exitStatus) << before.err;
    ASSERT_EQ("5\n", w.accepted());

    ASSERT_TRUE(rotation.makeRoot2("0"));
    ASSERT_TRUE(rotation.publish(w.newerBundle(), {kPrimaryKey}, "6", false));  // the attacker's
    ProcessResult attacked = w.play();
    EXPECT_EQ(0, attacked.exitStatus) << attacked.err;
    Lines log = w.nativeLog();
    EXPECT_TRUE(containsPrefix(log, "Root 2 accepted: 3 release keys, 2 needed, expires ")) << indented(log);
    EXPECT_TRUE(contains(log, "Manifest refused: the signatures verify with 0 of the release keys of root 2, 2 "
                              "needed, over the bytes received"))
        << indented(log);
    EXPECT_FALSE(contains(log, "We need to update!")) << indented(log);
    EXPECT_EQ("Java done!", log.empty() ? "" : log.back()) << indented(log);
    EXPECT_FALSE(fs::exists(w.bundle().updaterLogPath()));
    EXPECT_EQ("0\n", w.accepted());  // root 2 changed the release keys: its floor
    EXPECT_TRUE(fs::exists(w.bundle().appDataFolder() + "/root.2.json"));

    const std::string newer = w.newerBundle("Next.app");
    ASSERT_TRUE(rotation.publish(newer, {rotation.keyFile("a"), rotation.keyFile("c")}, "7", true));
    ProcessResult updated = w.play();
    EXPECT_EQ(0, updated.exitStatus) << updated.err;
    Lines updater = w.updaterLog();
    EXPECT_TRUE(containsPrefix(updater, "Manifest signatures verified with release keys 1, 3 of root 2 (2 needed): "
                                        "release 7, expires "))
        << indented(updater);
    Lines restarted = w.nativeLog();
    EXPECT_EQ("Java done!", restarted.empty() ? "" : restarted.back()) << indented(restarted);
    EXPECT_EQ(testing_support::sha1OfFile(newer + "/Contents/MacOS/launcher"),
              testing_support::sha1OfFile(w.bundle().executablePath()));
    EXPECT_EQ("7\n", w.accepted());
    // Root 2 was asked for at the first start (not there yet) and once
    // served; every later start, launcher and updater, asks only for root 3.
    EXPECT_EQ(2u, w.server().requestCount("/ov/root/2.json"));
    EXPECT_LE(2u, w.server().requestCount("/ov/root/3.json"));
}

// A player frozen by a release the leaked key numbered 2^63 - 1 takes root
// 2 and the publisher's release 11 in one start: the root's floor (10)
// replaces the record before the release is judged.
TEST(RootRotationProcessTest, AFrozenPlayerRecoversInOneStart) {
    SignedWorld w;
    ASSERT_TRUE(w.ready());
    Rotation rotation(w);
    ASSERT_TRUE(rotation.publish(w.currentBundle(), {kPrimaryKey}, kFrozen, false));
    ProcessResult frozen = w.play();
    EXPECT_EQ(0, frozen.exitStatus) << frozen.err;
    ASSERT_EQ(std::string(kFrozen) + "\n", w.accepted());

    ASSERT_TRUE(rotation.makeRoot2("10"));
    const std::string newer = w.newerBundle();
    ASSERT_TRUE(rotation.publish(newer, {rotation.keyFile("b"), rotation.keyFile("c")}, "11", true));
    ProcessResult recovered = w.play();
    EXPECT_EQ(0, recovered.exitStatus) << recovered.err;
    Lines updater = w.updaterLog();
    Lines log = w.nativeLog();
    EXPECT_EQ("Java done!", log.empty() ? "" : log.back()) << indented(log) << indented(updater);
    EXPECT_EQ(testing_support::sha1OfFile(newer + "/Contents/MacOS/launcher"),
              testing_support::sha1OfFile(w.bundle().executablePath()));
    EXPECT_EQ("11\n", w.accepted());
}

}  // namespace
