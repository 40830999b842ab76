/*
 * Runs the four root sub-commands for publishers and walks the chain of roots served beside a
 * release. RootCommands::run picks one handler from the first word and the options given; new,
 * sign, check and install then pass their work on only through the root file on disk, so each can
 * run in its own process. The handlers report through usage (status 2) or failed (status 1) and
 * return 0 when done. checkChain stands apart from them: it fetches version after version and
 * carries the last accepted root forward as the one the next must follow.
 */
#include "release/RootCommands.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "config/ManifestKeys.h"
#include "config/RootFetch.h"
#include "config/RootWalk.h"
#include "config/TrustRoot.h"
#include "host/DurableFiles.h"
#include "host/SafeFile.h"
#include "release/BundleKeys.h"
#include "release/ReleaseSigners.h"
#include "release/SigningKey.h"
#include "util/Base64.h"

namespace {

namespace fs = std::filesystem;

// Seconds since the system clock's epoch, the unit in which rootNew sets root.expires and in which
// expiredAt is asked, so both must keep using this one function.
long long nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Status 2 is kept for a wrong command line; what fails or is refused later goes through failed
// and gives 1.
int usage(std::ostream& err, const std::string& problem) {
    err << "orvanta-release: " << problem << "\nusage: " << CommandLine::usage(RootCommands::command(), false);
    return 2;
}

int failed(std::ostream& err, const std::string& error) {
    err << "orvanta-release: " << error << std::endl;
    return 1;
}

// Replaces keys with the parsed list even when a key in it then proves bad, so a caller must stop
// on false. An empty list passes here; the length test is on the decoded bytes, so "AAAA", which
// is valid base64 of 3 bytes, is refused.
bool keyList(const std::string& text, std::vector<std::string>& keys, const char* option, std::string& problem) {
    keys = ManifestKeys::parseList(text);
    for (const std::string& key : keys) {
        std::string raw;
        if (!Base64::decode(key, raw) || raw.size() != 32) {
            problem = std::string(option) + " \"" + key + "\" is not base64 of a 32-byte public key";
            return false;
        }
    }
    return true;
}

// An absent option is a success that leaves value alone. rootNew relies on this: it fills the
// variables from the previous root first, and only the options given override them.
bool number(const CommandLine& line, const char* option, unsigned long long& value, std::string& problem) {
    if (!line.has(option)) return true;
    if (CommandLine::parseNumber(line.value(option), value)) return true;
    problem = std::string(option) + " must be a whole number, not \"" + line.value(option) + "\"";
    return false;
}

bool writeNew(const std::string& path, const std::string& bytes, std::string& error) {
    std::error_code code;
    // symlink_status looks at the path itself, so a symbolic link whose target is gone still
    // counts as existing and is not written through.
    if (fs::exists(fs::symlink_status(path, code))) {
        error = path + " already exists";
        return false;
    }
    if (!host::writeFileDurably(path, bytes)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// Builds a root from the previous one or from options alone, writes it unsigned, and reads its own
// output back before anything reaches the disk.
int rootNew(const CommandLine& line, std::ostream& out, std::ostream& err) {
    TrustRoot root;
    std::string problem, error;
    if (line.has("--from")) {
        std::vector<TrustRoot::Signature> ignored;
        if (!ReleaseSigners::readRoot(line.value("--from"), root, ignored, error)) return failed(err, error);
        // Only a default: a --version given beside --from still replaces it below. From root 2
        // without --version the new root is 3.
        root.version += 1;
    } else if (!line.has("--version") || !line.has("--root-key-base64") || !line.has("--root-threshold") ||
               !line.has("--release-key-base64") || !line.has("--release-threshold")) {
        return usage(err, "root new needs --from, or --version, --root-key-base64, --root-threshold, "
                          "--release-key-base64 and --release-threshold");
    }
    // Everything but days starts from the root read, or from a fresh TrustRoot. days starts at 0,
    // outside the accepted range, because an expiry is never taken over from the previous root.
    unsigned long long version = root.version, rootThreshold = root.rootThreshold,
                       releaseThreshold = root.releaseThreshold, days = 0, floor = root.releaseFloor;
    if (!number(line, "--version", version, problem) || !number(line, "--root-threshold", rootThreshold, problem) ||
        !number(line, "--release-threshold", releaseThreshold, problem) ||
        !number(line, "--expires-days", days, problem) || !number(line, "--release-floor", floor, problem))
        return usage(err, problem);
    // A list given here takes the place of the previous root's keys as a whole; nothing is merged,
    // so keys to be kept must be named again.
    if (line.has("--root-key-base64") && !keyList(line.value("--root-key-base64"), root.rootKeys,
                                                  "--root-key-base64", problem))
        return usage(err, problem);
    if (line.has("--release-key-base64") && !keyList(line.value("--release-key-base64"), root.releaseKeys,
                                                     "--release-key-base64", problem))
        return usage(err, problem);
    // This bound also keeps the conversion and the multiplication below far from overflow: 36500
    // days are 3,153,600,000 seconds.
    if (days < 1 || days > 36500) return usage(err, "--expires-days must be from 1 to 36500");
    root.version = version;
    // Capped before narrowing, since a plain cast would wrap: 4294967297 would become a threshold
    // of 1, while the cap leaves 4294967295, still too large for the reader to accept.
    root.rootThreshold = static_cast<unsigned int>(std::min<unsigned long long>(rootThreshold, ~0u));
    root.releaseThreshold = static_cast<unsigned int>(std::min<unsigned long long>(releaseThreshold, ~0u));
    root.releaseFloor = floor;
    root.expires = nowSeconds() + static_cast<long long>(days) * 86400;
    // The reader's rules are the rules: what it refuses is never written.
    const std::string file = TrustRoot::write(root, {});
    TrustRoot check;
    std::vector<TrustRoot::Signature> none;
    // The message's first four characters are cut so that it continues "the root"; substr throws
    // when the text is shorter than that, so the reader's messages must keep their form.
    if (!TrustRoot::read(file, check, none, problem)) return failed(err, "root new refused: the root " + problem.substr(4));
    if (!writeNew(line.value("--out"), file, error)) return failed(err, error);
    out << "root " << root.version << " (unsigned, expires " << root.expiresText() << ") in " << line.value("--out")
        << ": sign it with root sign, once per key holder" << std::endl;
    return 0;
}

// Adds one signature to the file in place. The signature covers canonicalBytes of the root, which
// is held apart from the signature list, so key holders can sign one after another without undoing
// each other's work.
int rootSign(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const std::string path = line.words()[1];
    TrustRoot root;
    std::vector<TrustRoot::Signature> signatures;
    std::string error;
    if (!ReleaseSigners::readRoot(path, root, signatures, error)) return failed(err, error);
    SigningKey key;
    if (!SigningKey::load(line.value("--key"), key, error)) return failed(err, error);
    TrustRoot::Signature signature;
    signature.key = key.publicKeyBase64();
    if (!key.sign(root.canonicalBytes(), signature.signature, error)) return failed(err, error);
    // A key signs once: signing again replaces its signature.
    std::vector<TrustRoot::Signature> kept;
    // Dropping the old entry first keeps one signature per key: signers k, a, b, b leave three
    // entries, not four.
    for (const TrustRoot::Signature& s : signatures)
        if (s.key != signature.key) kept.push_back(s);
    kept.push_back(signature);
    // writeNew would refuse here, because the file being signed already exists and is meant to be
    // replaced.
    if (!host::writeFileDurably(path, TrustRoot::write(root, kept))) return failed(err, "cannot write " + path);
    out << path << ": signed by " << signature.key << " (" << kept.size() << " signatures)" << std::endl;
    return 0;
}

// The root before `root`: a root file, or a bundle whose launcher's keys
// make version 1.
bool previousRoot(const std::string& path, TrustRoot& previous, std::string& error) {
    std::error_code code;
    // A directory is taken for a bundle and anything else for a root file. The link itself is
    // looked at, so a symbolic link to a bundle goes the way of a root file.
    if (fs::is_directory(fs::symlink_status(path, code))) {
        std::vector<BundleKeys::Executable> executables;
        if (!BundleKeys::read(path, executables, error)) return false;
        // Only the first executable's keys are used; the test for an empty list must come before
        // front().
        if (executables.empty() || executables.front().record.keys.empty()) {
            error = path + " has no keys built in";
            return false;
        }
        previous = TrustRoot::builtIn(executables.front().record.keys);
        return true;
    }
    std::vector<TrustRoot::Signature> ignored;
    return ReleaseSigners::readRoot(path, previous, ignored, error);
}

// Gathers reasons instead of stopping at the first, so that a publisher sees at once all that must
// be put right. An unreadable file or previous root is an error of its own and ends the check
// without a verdict.
int rootCheck(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const std::string path = line.words()[1];
    std::string file, why, error;
    if (host::readSafeFile(path, TrustRoot::kMaxFileBytes, file, &why) != host::SafeFile::Status::Ok)
        return failed(err, "cannot read " + path + ": " + why);
    std::vector<std::string> reasons;
    TrustRoot root;
    std::vector<TrustRoot::Signature> signatures;
    std::string problem;
    if (!TrustRoot::read(file, root, signatures, problem)) {
        reasons.push_back("it is no root: " + problem);
    } else if (line.has("--previous")) {
        TrustRoot previous;
        if (!previousRoot(line.value("--previous"), previous, error)) return failed(err, error);
        // follows parses the same bytes again into next; root, read above, stays the one that the
        // expiry test and the messages use. The verdict is taken from reasons.
        TrustRoot next;
        RootWalk::follows(previous, file, next, reasons);
    } else {
        bool unavailable = false;
        const size_t own = root.signersAmong(signatures, root.rootKeys, unavailable);
        if (own < root.rootThreshold)
            reasons.push_back("it is signed by " + std::to_string(own) + " of its own root keys, " +
                              std::to_string(root.rootThreshold) + " needed");
        out << "note: without --previous, the signatures of the root before are not checked" << std::endl;
    }
    // Asked only when nothing else is wrong, which also means that root was really read: after a
    // failed read its fields mean nothing.
    if (reasons.empty() && root.expiredAt(nowSeconds())) reasons.push_back("it expired at " + root.expiresText());
    if (reasons.empty()) {
        out << path << ": players would accept root " << root.version << " (expires " << root.expiresText() << ")"
            << std::endl;
        return 0;
    }
    for (const std::string& reason : reasons) out << "FAILED: " << reason << "\n";
    // Flushed so that the reasons come out before the closing error line on the other stream.
    out.flush();
    return failed(err, path + ": players would refuse it");
}

// Puts a root file where players fetch it, under a name made from the version inside it, not from
// the file's own name: version 2 goes to ov/root/2.json. Reading it as a root comes first, since
// that gives the version. Signatures and expiry are left to root check.
int rootInstall(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const std::string path = line.words()[1];
    TrustRoot root;
    std::vector<TrustRoot::Signature> signatures;
    std::string error, file;
    if (!ReleaseSigners::readRoot(path, root, signatures, error)) return failed(err, error);
    // The file's own bytes are compared and installed, not a root written out anew, so the served
    // copy matches what was signed byte for byte.
    host::readSafeFile(path, TrustRoot::kMaxFileBytes, file);
    const fs::path folder = fs::path(line.value("--out")) / "ov" / "root";
    std::error_code code;
    fs::create_directories(folder, code);
    const std::string target = (folder / (std::to_string(root.version) + ".json")).string();
    std::string installed;
    // A version once served is never changed: players and caches keep it.
    if (host::readSafeFile(target, TrustRoot::kMaxFileBytes, installed) == host::SafeFile::Status::Ok) {
        // The same bytes again count as success, so an install can be repeated without harm.
        if (installed == file) {
            out << target << " (already installed)" << std::endl;
            return 0;
        }
        return failed(err, target + " already holds another root " + std::to_string(root.version) +
                               "; a version once served is never replaced: make the next one");
    }
    // Also reached when something is at target but could not be read; writeNew then refuses
    // because the path exists.
    if (!writeNew(target, file, error)) return failed(err, error);
    out << target << std::endl;
    return 0;
}

}  // namespace

// One option table serves all four sub-commands; the word before each colon says which one uses
// it. What a sub-command requires is decided in run, so a new required option has to be added
// there too.
const CommandLine::Command& RootCommands::command() {
    static const CommandLine::Command kCommand = {
        "root", "new|sign|check|install [ROOT.json]", 1, 2, false,
        "makes, signs, checks and installs a root of trust: the keys that sign releases and the next roots",
        {
            {"--from", "PREVIOUS.json", "new: start from the previous root (its next version, its keys)", false, true},
            {"--version", "N", "new: the root's version (2 and up, one more than the root before)"},
            {"--root-key-base64", "K1,K2,...", "new: the root keys"},
            {"--root-threshold", "M", "new: how many root keys must sign the next root"},
            {"--release-key-base64", "K1,K2,...", "new: the release keys"},
            {"--release-threshold", "T", "new: how many release keys must sign a release"},
            {"--expires-days", "D", "new: days until players stop updating with this root (1 to 36500)"},
            {"--release-floor", "V", "new: the release players are put back to when the release keys change"},
            {"--out", "FILE|DIR", "new: the new root file; install: the folder served (DIR/ov/root/N.json)", false,
             true},
            {"--key", "KEYFILE", "sign: the private key that signs", false, true},
            {"--previous", "PREVIOUS.json|DIR.app", "check: the root before (a bundle: its built-in keys)", false,
             true},
        }};
    return kCommand;
}

// Expects at least one word, as front() needs it. A known sub-command with a missing option or a
// wrong number of words falls through to the same usage text as an unknown one.
int RootCommands::run(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const std::string sub = line.words().front();
    const bool withFile = line.words().size() == 2;
    if (sub == "new" && !withFile && line.has("--out") && line.has("--expires-days")) return rootNew(line, out, err);
    if (sub == "sign" && withFile && line.has("--key")) return rootSign(line, out, err);
    if (sub == "check" && withFile) return rootCheck(line, out, err);
    if (sub == "install" && withFile && line.has("--out")) return rootInstall(line, out, err);
    return usage(err, "root new --out ROOT.json --expires-days D ..., root sign ROOT.json --key KEYFILE, "
                      "root check ROOT.json [--previous P], root install ROOT.json --out DIR");
}

bool RootCommands::checkChain(const std::string& manifestLocation, const std::string& builtInKeys,
                              std::ostream& report) {
    const bool remote = manifestLocation.rfind("https://", 0) == 0;
    // For DIR/ov/launcher.json this is DIR/ov, so root 2 is looked for at DIR/ov/root/2.json,
    // where rootInstall puts it.
    const fs::path folder = remote ? fs::path() : fs::path(manifestLocation).parent_path();
    RootFetch fetch(manifestLocation, ManifestFetchLimits::updater(true), nullptr);
    RootWalk::Source source = fetch.source();
    // Gives folder and server the same three outcomes, so the loop below need not know which it
    // walks. Missing must stay apart from Failed: the first ends the chain normally, the second
    // fails the check.
    auto get = [&](unsigned long long version) {
        if (remote) return source(version);
        RootWalk::Fetched fetched;
        const std::string path = (folder / "root" / (std::to_string(version) + ".json")).string();
        const host::SafeFile::Status status = host::readSafeFile(path, TrustRoot::kMaxFileBytes, fetched.body);
        fetched.outcome = status == host::SafeFile::Status::Ok        ? RootWalk::Fetched::Outcome::Found
                          : status == host::SafeFile::Status::Missing ? RootWalk::Fetched::Outcome::Missing
                                                                      : RootWalk::Fetched::Outcome::Failed;
        fetched.failure = path + ": " + host::describe(status);
        return fetched;
    };
    std::vector<std::string> keys = ManifestKeys::parseList(builtInKeys);
    TrustRoot trusted = TrustRoot::builtIn(keys);
    bool ok = true, first = true;
    // Version 1 is the built-in root and is never fetched. The walk has no upper bound of its own
    // and stops at the first missing version, so with 2 and 4 present but not 3, root 4 is not
    // looked at. With no root at all the result is true and no line is written.
    for (unsigned long long version = 2;; ++version) {
        RootWalk::Fetched fetched = get(version);
        if (fetched.outcome == RootWalk::Fetched::Outcome::Missing) break;
        if (fetched.outcome == RootWalk::Fetched::Outcome::Failed) {
            report << "FAILED: root " << version << ": " << fetched.failure << "\n";
            return false;
        }
        TrustRoot next;
        std::vector<std::string> reasons;
        std::vector<TrustRoot::Signature> signatures;
        std::string problem;
        if (first && keys.empty() && TrustRoot::read(fetched.body, next, signatures, problem)) {
            // Without the built-in keys the first root is checked by its own keys only.
            trusted = next;
            trusted.version = version - 1;
            trusted.rootKeys = next.rootKeys;
            trusted.rootThreshold = next.rootThreshold;
        }
        first = false;
        if (!RootWalk::follows(trusted, fetched.body, next, reasons)) {
            std::string text;
            for (const std::string& reason : reasons) text += (text.empty() ? "" : "; ") + reason;
            report << "FAILED: root " << version << ": " << text << "\n";
            ok = false;
            break;
        }
        // Looks one version ahead because only the last root's expiry counts; an earlier one may
        // have passed its date once a successor exists. If this look fails, the root is not taken
        // as last, and the next turn fetches that version again and reports any failure.
        const bool last = get(version + 1).outcome == RootWalk::Fetched::Outcome::Missing;
        const bool expired = last && next.expiredAt(nowSeconds());
        report << (expired ? "FAILED: " : "ok: ") << "root " << version << " follows root " << trusted.version
               << (last ? ", the last: expires " + next.expiresText() + (expired ? ": passed" : "") : "") << "\n";
        ok = ok && !expired;
        // Must come after the report line, which still names the root before.
        trusted = next;
    }
    report.flush();
    return ok;
}
