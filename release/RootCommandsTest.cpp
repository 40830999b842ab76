// The root commands as publishers run them: a rotation that revokes the
// primary key made, signed in turn, checked and installed, and a release
// signed by two of three keys that the new root accepts.
#include "release/RootCommands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/RootWalk.h"
#include "config/SignatureSet.h"
#include "config/TrustRoot.h"
#include "host/SafeFile.h"
#include "testing/ReleaseToolFixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReleaseToolFixture;
using testing_support::ToolRun;
using testing_support::lastLine;
using testing_support::tool;

std::string read(const std::string& path) {
    std::string bytes;
    host::readSafeFile(path, 1 << 20, bytes);
    return bytes;
}

class RootCommandsTest : public ReleaseToolFixture {
protected:
    // A new key file in the fixture's folder and its public key.
    std::string newKey(const std::string& name) {
        ToolRun made = tool({"keygen", mDir.file(name)});
        EXPECT_EQ(0, made.status) << made.err;
        return lastLine(made.out);
    }
    std::string rootPath(const std::string& name) const { return mDir.file(name); }
};

TEST_F(RootCommandsTest, ARotationThatRevokesTheKeyAndATwoOfThreeRelease) {
    // The bundle trusts the fixture's key alone (root 1); keys a, b, c replace it.
    const std::string a = newKey("a.pem"), b = newKey("b.pem"), c = newKey("c.pem");
    ToolRun made = tool({"root", "new", "--version", "2", "--root-key-base64", a + "," + b + "," + c,
                         "--root-threshold", "2", "--release-key-base64", a + "," + b + "," + c,
                         "--release-threshold", "2", "--expires-days", "365", "--release-floor", "4", "--out",
                         rootPath("root2.json")});
    ASSERT_EQ(0, made.status) << made.err;
    // Unsigned, it is refused with one line per reason.
    ToolRun unsignedCheck = tool({"root", "check", rootPath("root2.json"), "--previous", bundle()});
    EXPECT_EQ(1, unsignedCheck.status);
    EXPECT_NE(std::string::npos,
              unsignedCheck.out.find("FAILED: it is signed by 0 of the root keys of version 1, 1 needed"))
        << unsignedCheck.out;
    EXPECT_NE(std::string::npos, unsignedCheck.out.find("FAILED: it is signed by 0 of its own root keys, 2 needed"))
        << unsignedCheck.out;
    // Signed in turn by the old key and two new ones (one of them twice).
    for (const std::string& signer : {key(), mDir.file("a.pem"), mDir.file("b.pem"), mDir.file("b.pem")})
        ASSERT_EQ(0, tool({"root", "sign", rootPath("root2.json"), "--key", signer}).status) << signer;
    ToolRun check = tool({"root", "check", rootPath("root2.json"), "--previous", bundle()});
    EXPECT_EQ(0, check.status) << check.out << check.err;
    EXPECT_NE(std::string::npos, check.out.find("players would accept root 2")) << check.out;
    TrustRoot root2;
    std::vector<TrustRoot::Signature> signatures;
    std::string problem;
    ASSERT_TRUE(TrustRoot::read(read(rootPath("root2.json")), root2, signatures, problem)) << problem;
    EXPECT_EQ(3u, signatures.size());  // b's second signature replaced its first
    EXPECT_EQ(4u, root2.releaseFloor);

    // A release signed by one key is refused; by two of the three it is published.
    std::vector<std::string> one = publishArguments("5");
    one[one.size() - 7] = mDir.file("a.pem");  // the --key value
    one.insert(one.end(), {"--root", rootPath("root2.json")});
    ToolRun refused = tool(one);
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("1 distinct release keys of root 2, 2 needed")) << refused.err;
    std::vector<std::string> two = one;
    two.insert(two.end(), {"--key", mDir.file("c.pem")});
    ToolRun published = tool(two);
    ASSERT_EQ(0, published.status) << published.err;
    std::vector<SignatureSet::Entry> entries;
    ASSERT_TRUE(SignatureSet::read(read(manifestPath() + ".sig"), entries));
    EXPECT_EQ(2u, SignatureSet::signers(read(manifestPath()), entries, root2.releaseKeys).signers);
    // The next release follows from it: --previous takes a release signed
    // by the root's release threshold.
    std::vector<std::string> following = two;
    following[12] = "6";  // the --version value
    following[16] = mDir.file("site-6");
    following.insert(following.end(), {"--previous", manifestPath()});
    ToolRun followed = tool(following);
    EXPECT_EQ(0, followed.status) << followed.err;
    // The revoked key cannot sign for root 2.
    std::vector<std::string> revoked = one;
    revoked[revoked.size() - 9] = key();
    revoked.back() = rootPath("root2.json");
    revoked[revoked.size() - 3] = mDir.file("other-site");
    ToolRun byRevoked = tool(revoked);
    EXPECT_EQ(1, byRevoked.status);
    EXPECT_NE(std::string::npos, byRevoked.err.find("is no release key of root 2")) << byRevoked.err;

    // Installed beside the release; verify walks it from the built-in key.
    ToolRun installed = tool({"root", "install", rootPath("root2.json"), "--out", out()});
    ASSERT_EQ(0, installed.status) << installed.err;
    EXPECT_EQ(read(rootPath("root2.json")), read(out() + "/ov/root/2.json"));
    ToolRun verified = tool({"verify", "--key-base64", a, "--built-in-keys", mPublicKey, manifestPath()});
    EXPECT_NE(std::string::npos, verified.out.find("ok: root 2 follows root 1, the last: expires ")) << verified.out;
    EXPECT_EQ(0, verified.status) << verified.out << verified.err;

    // A version once installed is never replaced by other bytes.
    ToolRun next = tool({"root", "new", "--from", rootPath("root2.json"), "--expires-days", "30", "--out",
                         rootPath("root3.json")});
    ASSERT_EQ(0, next.status) << next.err;
    EXPECT_NE(std::string::npos, next.out.find("root 3 (unsigned")) << next.out;
    ToolRun again = tool({"root", "new", "--from", rootPath("root2.json"), "--expires-days", "30", "--out",
                          rootPath("root3.json")});
    EXPECT_EQ(1, again.status);
    ToolRun replaced = tool({"root", "install", rootPath("root3.json"), "--out", out()});
    ASSERT_EQ(0, replaced.status) << replaced.err;
    ASSERT_EQ(0, tool({"root", "sign", rootPath("root3.json"), "--key", mDir.file("a.pem")}).status);
    ToolRun changed = tool({"root", "install", rootPath("root3.json"), "--out", out()});
    EXPECT_EQ(1, changed.status);
    EXPECT_NE(std::string::npos, changed.err.find("is never replaced")) << changed.err;
    // Root 3 is signed by one of root 2's keys, two needed: verify says so.
    ToolRun chain = tool({"verify", "--key-base64", a, "--built-in-keys", mPublicKey, manifestPath()});
    EXPECT_EQ(1, chain.status);
    EXPECT_NE(std::string::npos, chain.out.find("FAILED: root 3: it is signed by 0 of the root keys of version 2"))
        << chain.out;
}

TEST_F(RootCommandsTest, RootNewRefusesWhatPlayersWouldRefuse) {
    const std::string a = newKey("a.pem");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {{"--version", "2", "--root-key-base64", a, "--root-threshold", "2", "--release-key-base64", a,
          "--release-threshold", "1"}, 1, "rootThreshold is not a whole number from 1 to the number of its keys"},
        {{"--version", "1", "--root-key-base64", a, "--root-threshold", "1", "--release-key-base64", a,
          "--release-threshold", "1"}, 1, "version is not a whole number of at least 2"},
        {{"--version", "2", "--root-key-base64", a + "," + a, "--root-threshold", "1", "--release-key-base64", a,
          "--release-threshold", "1"}, 1, "names a key twice"},
        {{"--version", "2", "--root-key-base64", "AAAA", "--root-threshold", "1", "--release-key-base64", a,
          "--release-threshold", "1"}, 2, "is not base64 of a 32-byte public key"},
        {{"--version", "2", "--root-threshold", "1"}, 2, "root new needs --from"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"root", "new", "--expires-days", "30", "--out",
                                           rootPath("r" + std::to_string(n++) + ".json")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ToolRun run = tool(arguments);
        EXPECT_EQ(c.status, run.status) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.error)) << run.err;
        EXPECT_FALSE(fs::exists(arguments[5]));
    }
}

}  // namespace
