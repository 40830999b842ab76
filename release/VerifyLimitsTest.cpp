/*
 * Runs the release tool's verify command as a process of its own against a loopback HTTPS server,
 * and judges it by exit status, output lines, the server's request counts and what is left in the
 * scratch folder. The fixture publishes a release and sorts the output into the folders the server
 * hands out. A test then changes a served file, a canned response or the environment, runs verify
 * and reads the result. A changed manifest has to be signed again, or the signature check ends the
 * run before the check under test is reached. The last test needs no server: it asks VerifyLimits
 * directly.
 */
#include "release/VerifyLimits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "release/FileDigest.h"
#include "release/SigningKey.h"
#include "testing/HttpsTestServer.h"
#include "testing/ProcessRunner.h"
#include "testing/ReleaseToolFixture.h"
#include "testing/SmallDisk.h"
#include "testing/SquidProxy.h"
#include "util/Base64.h"
#include "util/SHA256.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HttpsTestServer;
using testing_support::Response;
using testing_support::tool;

// Counts how often "FAILED: " occurs in verify's output. Each search resumes one character after
// the last hit, so the same hit is not counted twice, and output without the marker gives 0. The
// tests use it to show that one fault gives exactly one failed line.
size_t failedLines(const std::string& out) {
    size_t count = 0;
    for (size_t at = out.find("FAILED: "); at != std::string::npos; at = out.find("FAILED: ", at + 1)) ++count;
    return count;
}

// A release served by a loopback server that turns hostile: its files under
// /files and a mirror's copy under /mirror, its manifest under /ov. verify
// runs as the publisher runs it (the tool's own process, its scratch folder
// below a folder of the test's own), so that what it leaves is seen.
class VerifyLimitsTest : public testing_support::ReleaseToolFixture {
public:
    // Publishes first and rearranges afterwards, because the published manifest carries the
    // server's URLs. The steps below depend on their order: the signature's name is computed from
    // the manifest while it is still in the output folder, and that folder is moved away last.
    void SetUp() override {
        ReleaseToolFixture::SetUp();
        // The port becomes part of the base and mirror URLs, so nothing can be published before
        // the server has one.
        ASSERT_NE(0, mServer.port());
        std::vector<std::string> arguments = publishArguments();
        // Overwrites the element right after "--base-url", so publishArguments() must hold that
        // option with a value behind it.
        arguments[std::find(arguments.begin(), arguments.end(), "--base-url") - arguments.begin() + 1] =
            mServer.url("/files");
        arguments.insert(arguments.end(), {"--mirror-url", mServer.url("/mirror")});
        testing_support::ToolRun published = tool(arguments);
        ASSERT_EQ(0, published.status) << published.err;
        mArchive = archiveName();
        mZip = zipName();
        // Neither the copies nor the rename below create a missing parent folder, so the served
        // tree has to exist first.
        fs::create_directories(served("ov"));
        for (const char* name : {"launcher.json", "launcher.json.sig"})
            fs::copy_file(out() + "/ov/" + name, served("ov/") + name);
        // The signature is also published under a name that holds the SHA-256 of the manifest's
        // exact bytes. Whoever changes the served manifest has to write a signature under the new
        // hash too, as resign() does.
        const std::string addressed = "launcher.json." + sha256(testing_support::readFile(manifestPath())) + ".sig";
        fs::copy_file(out() + "/ov/" + addressed, served("ov/" + addressed));
        // With the manifest's folder gone from the output, neither /files nor /mirror offers a
        // manifest; only /ov does.
        fs::remove_all(out() + "/ov");
        // The mirror is a copy and has to be taken before the rename, which moves the output
        // folder itself into place as /files.
        fs::copy(out(), served("mirror"));
        fs::rename(out(), served("files"));
        mServer.setDocumentRoot(mDir.file("served"));
        // TMPDIR points here. The folder must exist before the first run, also because
        // fs::is_empty throws for a path that is missing.
        fs::create_directories(scratchParent());
    }

    std::string served(const std::string& path) const { return mDir.file("served/" + path); }
    std::string scratchParent() const { return mDir.file("tmp"); }
    std::string manifestUrl() const { return mServer.url("/ov/launcher.json"); }

    // The served manifest changed and signed again with the release's key.
    void resign(const std::function<void(Json::Value&)>& change) {
        // Parses the served manifest, lets the caller change the tree, then writes the new text
        // and both signature files. The ASSERT macros only leave this helper, not the calling
        // test, so a failure here is recorded while the test goes on.
        Json::Value m;
        ASSERT_TRUE(Json::Reader().parse(testing_support::readFile(served("ov/launcher.json")), m));
        change(m);
        // The signature covers exact bytes, so this one string is signed, hashed and written.
        // Writing the JSON out a second time for any of the three could differ in spacing and
        // break the match.
        const std::string text = Json::writeString(Json::StreamWriterBuilder(), m);
        SigningKey signer;
        std::string error, signature;
        ASSERT_TRUE(SigningKey::load(key(), signer, error) && signer.sign(text, signature, error)) << error;
        testing_support::writeFile(served("ov/launcher.json"), text);
        testing_support::writeFile(served("ov/launcher.json.sig"), Base64::encode(signature) + "\n");
        // The changed text has a new hash and therefore a new file name; the signature named after
        // the earlier text stays beside it.
        testing_support::writeFile(served("ov/launcher.json." + sha256(text) + ".sig"), Base64::encode(signature) + "\n");
    }

    // Runs verify with the extra options placed before the manifest URL, which comes last. The 240
    // seconds are the harness's own limit, far above the --timeout values used here, so reaching
    // it means that verify did not end by itself.
    testing_support::ProcessResult verify(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {ORVANTA_TEST_RELEASE_TOOL, "verify", "--key-base64", mPublicKey};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(manifestUrl());
        const auto start = std::chrono::steady_clock::now();
        testing_support::ProcessResult run = testing_support::runProcess(argv, environment(), mDir.path(),
                                                                        std::chrono::seconds(240));
        // Wall time of the whole process, start-up included; the tests print it and do not compare
        // it with a bound.
        mSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return run;
    }

    // The positions matter to callers: the small-disk test replaces element 1, the TMPDIR entry,
    // and the proxy test replaces the last one, the no_proxy entry. Add new variables between
    // those two.
    std::vector<std::string> environment() const {
        return {"PATH=/usr/bin:/bin", "TMPDIR=" + scratchParent(), "ORVANTA_CA_BUNDLE=" + mServer.caBundlePath(),
                "no_proxy=*"};
    }

    // What a failed run must show: one summary line last, one error line, no
    // scratch folder left.
    void expectFailedAndClean(const testing_support::ProcessResult& run) {
        // The checks shared by runs that must fail by verify's own decision: exit status 1 and not
        // a timeout, exactly one line on the error stream, and an empty scratch parent.
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(1, run.exitStatus) << run.out << run.err;
        // rfind with position 0 can only match at the start, so this asks whether the last line
        // begins with "verify: ".
        EXPECT_EQ(0, testing_support::lastLine(run.out).rfind("verify: ", 0)) << run.out;
        // The space before the 0 matters: "10 failed" does not contain " 0 failed", so a run with
        // ten failures is still accepted as failed.
        EXPECT_EQ(std::string::npos, testing_support::lastLine(run.out).find(" 0 failed")) << run.out;
        // The whole error stream is compared, so an additional warning on it fails the test as
        // well.
        EXPECT_EQ("orvanta-release: " + manifestUrl() + " fails the checks above\n", run.err);
        EXPECT_TRUE(fs::is_empty(scratchParent())) << "a scratch folder is left";
    }

    HttpsTestServer mServer;
    std::string mArchive;
    std::string mZip;
    // Seconds the latest verify() took; runs started directly with runProcess leave it unchanged.
    double mSeconds = 0;
};

TEST_F(VerifyLimitsTest, TheServedReleaseAndItsMirrorPass) {
    // A mirror that redirects (https to https) is followed, and said so.
    fs::rename(served("mirror/" + mZip), served("moved.zip"));
    // The file was moved out of the mirror folder, so the bytes can only be reached by following
    // this redirect.
    mServer.setResponse("/mirror/" + mZip, Response::redirect("/moved.zip", 301));
    testing_support::ProcessResult run = verify();
    EXPECT_NE(std::string::npos, run.out.find("\nbundle (mirror) " + mServer.url("/mirror/" + mZip) +
                                              " redirected to " + mServer.url("/moved.zip") + "\n"))
        << run.out;
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    // The check is reported under the URL the manifest gives, not under the one the redirect led
    // to.
    EXPECT_NE(std::string::npos, run.out.find("ok: bundle (mirror) " + mServer.url("/mirror/" + mZip) + " SHA-1"))
        << run.out;
    EXPECT_NE(std::string::npos,
              run.out.find("ok: launcher archive (mirror) " + mServer.url("/mirror/" + mArchive) + " SHA-1"))
        << run.out;
    // A single request shows that the mirror's copy is not asked for a second time after the
    // redirect is followed.
    EXPECT_EQ(1u, mServer.requestCount("/mirror/" + mZip));
    EXPECT_EQ(0, testing_support::lastLine(run.out).rfind("verify: ", 0)) << run.out;
    EXPECT_NE(std::string::npos, testing_support::lastLine(run.out).find(" checks, 0 failed")) << run.out;
    EXPECT_TRUE(fs::is_empty(scratchParent()));
}

// Each hostile answer ends verify with one line naming the fault, within
// its deadline, after writing no more than the release's bounds.
TEST_F(VerifyLimitsTest, AHostileServerGetsOneLinePerFault) {
    // The body is only 1 KiB, but the header announces 1 << 40 = 1099511627776 bytes, the number
    // expected in the failed line. The refusal therefore has to come from the announcement, not
    // from counting received bytes.
    Response hugeLength = Response::text(200, std::string(1024, 'x'));
    hugeLength.announcedLength = 1LL << 40;
    std::string otherBytes = testing_support::readFile(served("files/" + mZip));
    // Flipping one bit in the middle keeps the length, so the size check still passes and the
    // checksum has to find the difference.
    otherBytes[otherBytes.size() / 2] = static_cast<char>(otherBytes[otherBytes.size() / 2] ^ 1);
    const std::string manifest = testing_support::readFile(served("ov/launcher.json"));
    const std::string zipSize = std::to_string(fs::file_size(served("files/" + mZip)));
    const std::string archiveSize = std::to_string(fs::file_size(served("files/" + mArchive)));
    struct Case {
        const char* what;
        std::string path;
        Response response;
        std::vector<std::string> options;
        std::string line;
    };
    // Each line is searched for as a part of the output, so it may stop before the end of the real
    // one, as the trickling mirror's does. The trickling answers keep sending data, so a limit on
    // silence alone would not end them; the --timeout over the whole run does, after 2 and 3
    // seconds.
    const Case cases[] = {
        {"an endless body", "/files/" + mZip, Response::endlessBody(), {},
         "FAILED: bundle: " + mServer.url("/files/" + mZip) + " is larger than " + zipSize + " bytes"},
        {"a huge Content-Length", "/files/" + mArchive, hugeLength, {},
         "FAILED: launcher archive: " + mServer.url("/files/" + mArchive) + " is larger than " + archiveSize +
             " bytes (it announced 1099511627776); nothing more of it is fetched"},
        {"a trickling manifest", "/ov/launcher.json", Response::trickling(manifest, std::chrono::milliseconds(50)),
         {"--timeout", "2"},
         "FAILED: manifest: " + manifestUrl() + ": gave up after 2 s (the --timeout of the whole verify)"},
        {"a trickling mirror", "/mirror/" + mZip,
         Response::trickling(testing_support::readFile(served("mirror/" + mZip)), std::chrono::milliseconds(50)),
         {"--timeout", "3"}, "FAILED: bundle (mirror): " + mServer.url("/mirror/" + mZip) + ": gave up after 3 s"},
        {"a mirror serving other bytes", "/mirror/" + mZip, Response::text(200, otherBytes), {},
         "FAILED: bundle (mirror) " + mServer.url("/mirror/" + mZip) + " SHA-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mServer.setResponse(c.path, c.response);
        testing_support::ProcessResult run = verify(c.options);
        std::cout << "verify against " << c.what << ": " << mSeconds << " s" << std::endl;
        EXPECT_NE(std::string::npos, run.out.find(c.line)) << run.out;
        // One fault must not show up again under a later check, for example as a failed checksum
        // of a file already refused for its size.
        EXPECT_EQ(1u, failedLines(run.out)) << run.out;
        expectFailedAndClean(run);
        // Served as published again.
        mServer.setResponse(c.path, Response::fromFile(served(c.path.substr(1))));
    }
}

// Until a signature holds, nothing the manifest names is fetched; a size
// past the release's bound is refused before the file is asked for.
TEST_F(VerifyLimitsTest, NothingIsFetchedBeyondTheSignatureOrTheBounds) {
    // A signature made with another real key is well formed, so the only thing wrong with it is
    // the key. That separates a failed verification from a signature that cannot be read.
    testing_support::TempDir other;
    testing_support::ToolRun made = tool({"keygen", other.file("other.pem")});
    ASSERT_EQ(0, made.status);
    SigningKey otherKey;
    std::string error, signature;
    ASSERT_TRUE(SigningKey::load(other.file("other.pem"), otherKey, error));
    const std::string manifest = testing_support::readFile(served("ov/launcher.json"));
    ASSERT_TRUE(otherKey.sign(manifest, signature, error));
    // Kept so that the valid signature can be put back before the second half, which needs a run
    // that gets past the signature.
    const std::string good = testing_support::readFile(served("ov/launcher.json.sig"));
    const std::string addressed = served("ov/launcher.json." + sha256(manifest) + ".sig");
    testing_support::writeFile(served("ov/launcher.json.sig"), Base64::encode(signature) + "\n");
    // Both places a signature is served from get the forged one, so verify cannot find a valid one
    // at the other name.
    testing_support::writeFile(addressed, Base64::encode(signature) + "\n");
    testing_support::ProcessResult forged = verify();
    EXPECT_NE(std::string::npos, forged.out.find("FAILED: signature does not verify with the key")) << forged.out;
    EXPECT_NE(std::string::npos,
              testing_support::lastLine(forged.out).find("nothing the manifest names was fetched: its signature failed"))
        << forged.out;
    expectFailedAndClean(forged);
    // Counts of 0 at the server prove that nothing was requested, which verify's own output could
    // only claim.
    for (const std::string& path : {"/files/" + mZip, "/files/" + mArchive, "/mirror/" + mZip})
        EXPECT_EQ(0u, mServer.requestCount(path)) << path;
    testing_support::writeFile(served("ov/launcher.json.sig"), good);
    testing_support::writeFile(addressed, good);

    // The new signature is valid, so this run gets as far as the sizes: 1 << 40 = 1099511627776 is
    // above the bound of 4294967296 (1 << 32).
    resign([](Json::Value& m) { m["osx"]["downloadsize"] = static_cast<Json::UInt64>(1ULL << 40); });
    testing_support::ProcessResult huge = verify();
    EXPECT_NE(std::string::npos, huge.out.find("FAILED: bundle " + mServer.url("/files/" + mZip) +
                                               " is larger than 4294967296 bytes, the most a release may hold "
                                               "(the manifest gives 1099511627776); not fetched"))
        << huge.out;
    expectFailedAndClean(huge);
    // The counts cover the whole test, so 0 here holds for the forged run and for this one.
    EXPECT_EQ(0u, mServer.requestCount("/files/" + mZip));
    EXPECT_EQ(0u, mServer.requestCount("/mirror/" + mZip));
}

// A file is fetched only when the scratch disk holds it with the reserve
// to spare: the size the manifest gives is checked against the free space
// first, and nothing is asked of the server when it does not fit.
TEST_F(VerifyLimitsTest, AFileIsFetchedOnlyWhenItFits) {
    // The manifest will claim 48 MiB, which is less than the 96 MiB disk. The refusal thus comes
    // from the reserve that has to stay free, not from the size of the disk alone.
    testing_support::SmallDisk disk(96ULL << 20);
    // Whether a disk can be mounted depends on the machine, so its absence skips the test and does
    // not fail it.
    if (!disk.available()) GTEST_SKIP() << "no small disk can be mounted here";
    resign([](Json::Value& m) { m["osx"]["downloadsize"] = static_cast<Json::UInt64>(48ULL << 20); });
    std::vector<std::string> env = environment();
    // Element 1 of environment() is TMPDIR; the scratch folder now lands on the small disk.
    env[1] = "TMPDIR=" + disk.path();
    testing_support::ProcessResult run = testing_support::runProcess(
        {ORVANTA_TEST_RELEASE_TOOL, "verify", "--key-base64", mPublicKey, manifestUrl()}, env, mDir.path(),
        std::chrono::seconds(120));
    EXPECT_EQ(1, run.exitStatus) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("FAILED: bundle: " + mServer.url("/files/" + mZip) + ": its " +
                                              std::to_string(48ULL << 20) + " bytes do not fit in " + disk.path()))
        << run.out;
    EXPECT_EQ(0u, mServer.requestCount("/files/" + mZip));
    EXPECT_TRUE(fs::is_empty(disk.path()));
}

// An LZMA archive that unpacks to more than a jar may hold is decoded only
// up to that bound.
TEST_F(VerifyLimitsTest, ADecompressionBombIsDecodedOnlyToTheJarsBound) {
    // resize_file needs an existing file and fills the added length with zeros. The result is 64
    // MiB longer than the bound: 2147483648 + 67108864 = 2214592512 bytes, which compress to very
    // little.
    const std::string zeros = mDir.file("zeros");
    testing_support::writeFile(zeros, "");
    fs::resize_file(zeros, ReleaseChecks::kMaxJarBytes + (64ULL << 20));
    const std::string bomb = served("files/" + mArchive);
    ASSERT_EQ(0, testing_support::runCommand("xz --format=lzma -0 -c '" + zeros + "' > '" + bomb + "'"));
    fs::remove(zeros);
    // The mirror gets the same bytes, since the manifest is about to name their digest; the old
    // copy would add a second failed line.
    fs::copy_file(bomb, served("mirror/" + mArchive), fs::copy_options::overwrite_existing);
    FileDigest digest;
    std::string error;
    ASSERT_TRUE(FileDigest::of(bomb, digest, error)) << error;
    // Digests and size are made to match the bomb, so it passes the checks on the compressed file
    // and the run reaches the unpacking, where the bound applies.
    resign([&](Json::Value& m) {
        m["java"]["lzma"]["sha1"] = digest.sha1;
        m["java"]["lzma"]["sha256"] = digest.sha256;
        m["java"]["lzma"]["size"] = static_cast<Json::UInt64>(digest.size);
    });
    testing_support::ProcessResult run = verify();
    std::cout << "verify against a decompression bomb (" << digest.size << " bytes): " << mSeconds << " s"
              << std::endl;
    EXPECT_NE(std::string::npos, run.out.find("ok: launcher archive " + mServer.url("/files/" + mArchive) + " SHA-1"))
        << run.out;
    EXPECT_NE(std::string::npos,
              run.out.find("FAILED: launcher archive unpacks: it unpacks to more than 2147483648 bytes, the most a "
                           "jar may hold; nothing more of it is decoded"))
        << run.out;
    EXPECT_EQ(1u, failedLines(run.out)) << run.out;
    expectFailedAndClean(run);
}

// An interrupt or a termination ends verify at its next step: its scratch
// folder is removed, and the signal ends the process.
TEST_F(VerifyLimitsTest, ASignalRemovesTheScratchFolder) {
    const std::string manifest = testing_support::readFile(served("ov/launcher.json"));
    // The slow manifest keeps verify in the middle of a fetch, so the signal arrives while the
    // scratch folder is in use.
    mServer.setResponse("/ov/launcher.json", Response::trickling(manifest, std::chrono::milliseconds(100)));
    // The server keeps counting through both rounds, so the first waits for request 1 and the
    // second for request 2. Waiting for 1 again would return at once, perhaps before the new
    // process had made its folder.
    size_t asked = 0;
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        testing_support::RunningProcess running(
            {ORVANTA_TEST_RELEASE_TOOL, "verify", "--key-base64", mPublicKey, manifestUrl()}, environment(),
            mDir.path());
        ASSERT_TRUE(running.started());
        ASSERT_TRUE(mServer.waitForRequests("/ov/launcher.json", ++asked, std::chrono::seconds(30)));
        // The scratch folder is made before the manifest is asked for.
        EXPECT_FALSE(fs::is_empty(scratchParent()));
        ASSERT_TRUE(running.signal(signal));
        testing_support::ProcessResult run = running.wait(std::chrono::seconds(30));
        EXPECT_FALSE(run.timedOut);
        // The process has to die of the signal itself and not exit with a status, so that its
        // parent can tell an interruption from a failed check.
        EXPECT_EQ(signal, run.signal) << run.out << run.err;
        EXPECT_NE(std::string::npos, run.err.find("verify stopped by signal " + std::to_string(signal) +
                                                  "; its scratch folder is removed"))
            << run.err;
        EXPECT_TRUE(fs::is_empty(scratchParent())) << "a scratch folder is left";
    }
}

// verify goes through the proxy the environment names, as players do: the
// release passes through squid's tunnel with Basic credentials, and a
// wrong password fails the run with the proxy named, never the password.
TEST_F(VerifyLimitsTest, ThroughAProxy) {
    testing_support::SquidProxy::Options options;
    options.auth = testing_support::SquidProxy::Auth::Basic;
    options.password = "s3cret-Pa55";
    testing_support::SquidProxy squid(options);
    if (!squid.available()) GTEST_SKIP() << squid.reason();
    // Replaces the last entry, "no_proxy=*", with the proxy's address. This names the proxy and
    // also removes the exemption that would have kept the run from using it.
    auto through = [&](const std::string& password) {
        std::vector<std::string> env = environment();
        env.back() = "https_proxy=" + squid.urlWithCredentials("player", password);
        return testing_support::runProcess(
            {ORVANTA_TEST_RELEASE_TOOL, "verify", "--key-base64", mPublicKey, manifestUrl()}, env, mDir.path(),
            std::chrono::seconds(240));
    };
    const testing_support::ProcessResult passed = through("s3cret-Pa55");
    EXPECT_EQ(0, passed.exitStatus) << passed.out << passed.err;
    // The line is read from the proxy's own record and waited for, because it need not be there
    // yet when verify ends.
    EXPECT_TRUE(squid.waitForLine("TCP_TUNNEL/200 CONNECT " + mServer.hostAndPort() + " player",
                                  std::chrono::seconds(10)));

    // Taken after the run that passed; an unchanged total at the end shows that the refused run
    // never reached the server.
    const size_t asked = mServer.requests().size();
    const testing_support::ProcessResult refused = through("not-the-Pa55");
    expectFailedAndClean(refused);
    EXPECT_NE(std::string::npos,
              refused.out.find("the proxy " + squid.url() + " refused the user name and password (HTTP 407)"))
        << refused.out;
    // Both streams are searched, so the password may appear neither among the checks nor in the
    // error line.
    EXPECT_EQ(std::string::npos, (refused.out + refused.err).find("not-the-Pa55"));
    EXPECT_EQ(asked, mServer.requests().size());
}

// Asks the limits object without a process. A deadline of 0 seconds has passed at once, while 300
// seconds must leave more than 290000 ms, which allows 10 seconds for a slow machine. With a
// callback that returns SIGTERM the reason is the signal, number 15, although the deadline is
// still far off.
TEST(VerifyLimitsClockTest, ADeadlineAndAStopSayWhy) {
    VerifyLimits generous(std::chrono::seconds(300));
    EXPECT_FALSE(generous.stopped());
    EXPECT_GT(generous.remainingMs(), 290000u);
    VerifyLimits none(std::chrono::seconds(0));
    EXPECT_TRUE(none.stopped());
    EXPECT_EQ("gave up after 0 s (the --timeout of the whole verify)", none.stopReason());
    VerifyLimits signalled(std::chrono::seconds(300), [] { return SIGTERM; });
    EXPECT_TRUE(signalled.stopped());
    EXPECT_EQ("stopped by signal 15", signalled.stopReason());
}

}  // namespace
