#include "release/ReleaseTool.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "release/BundleKeys.h"
#include "release/CommandLine.h"
#include "release/KeyPlacement.h"
#include "release/PublishOptions.h"
#include "release/ReleaseChecks.h"
#include "release/ReleasePublisher.h"
#include "release/ReleaseVerifier.h"
#include "release/RootCommands.h"
#include "release/SigningKey.h"
#include "host/TerminationSignals.h"
#include "util/Base64.h"

namespace {

const CommandLine::Command kKeygen = {
    "keygen", "KEYFILE", 1, 1, true,
    "makes a new Ed25519 signing key: writes its private half to the new file KEYFILE (mode 0600; "
    "refused where git would track it) and prints its public half last, for ORVANTA_MANIFEST_KEYS",
    {}};
const CommandLine::Command kPubkey = {
    "pubkey", "KEYFILE", 1, 1, true, "prints the public key of the private key in KEYFILE", {}};
const CommandLine::Command kInspect = {
    "inspect", "DIR.app", 1, 1, true,
    "prints the keys, the manifest host and the configuration built into a bundle's launcher and updater, read from their files",
    {}};
const CommandLine::Command kVerify = {
    "verify", "DIR/ov/launcher.json|https://HOST/ov/launcher.json", 1, 1, true,
    "checks a release folder, or what a server serves, as players will meet it (fetched over HTTPS with "
    "the launcher's transport and trust, ORVANTA_CA_BUNDLE included) and prints one line per check",
    {{"--key-base64", "KEY", "the public key the release must be signed with", true},
     {"--timeout", "S", "seconds the whole verify may take (default 300); past them it gives up"},
     {"--built-in-keys", "K1,K2", "the keys built into players: the roots served beside the manifest are "
      "checked from them"}}};

const CommandLine::Command* const kCommands[] = {&kKeygen, &kPubkey, &kInspect, &PublishOptions::command(),
                                                 &kVerify, &RootCommands::command()};

std::string usageOfAll() {
    std::string text;
    for (const CommandLine::Command* command : kCommands)
        text += (text.empty() ? "usage: " : "       ") + CommandLine::usage(*command, false);
    return text + "       orvanta-release COMMAND --help\n";
}

int usage(std::ostream& err, const std::string& problem) {
    err << "orvanta-release: " << problem << "\n" << usageOfAll();
    return 2;
}

int failed(std::ostream& err, const std::string& error) {
    err << "orvanta-release: " << error << std::endl;
    return 1;
}

int keygen(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const std::string& path = line.words().front();
    SigningKey key;
    std::string error;
    if (!KeyPlacement::check(path, error)) return failed(err, "keygen refused: " + error);
    if (!SigningKey::generate(path, key, error)) return failed(err, error);
    out << "private key written to " << path
        << " (mode 0600): keep the primary where releases are made, readable by you only, and the "
           "backup offline; keep a copy of each\n";
    out << "public key (for ORVANTA_MANIFEST_KEYS):\n";
    out << key.publicKeyBase64() << std::endl;
    return 0;
}

int pubkey(const CommandLine& line, std::ostream& out, std::ostream& err) {
    SigningKey key;
    std::string error;
    if (!SigningKey::load(line.words().front(), key, error)) return failed(err, error);
    out << key.publicKeyBase64() << std::endl;
    return 0;
}

int inspect(const CommandLine& line, std::ostream& out, std::ostream& err) {
    std::vector<BundleKeys::Executable> executables;
    std::string error;
    if (!BundleKeys::read(line.words().front(), executables, error)) return failed(err, error);
    for (const BundleKeys::Executable& e : executables) {
        std::string keys;
        for (const std::string& key : e.record.keys) keys += (keys.empty() ? "" : ",") + key;
        const std::string host =
            e.record.manifestHost.empty() ? std::string("none recorded") : e.record.manifestHost;
        out << e.role << " " << e.path << "\n  keys: " << (keys.empty() ? "none" : keys) << "\n  manifest host: "
            << host
            << (e.record.hasManifestHost() ? " (players fetch " + e.record.manifestUrl() + ")"
                                           : " (no server: players never update)")
            << "\n  "
            << e.record.configuration() << (e.record.isRelease() ? " (built for shipping)" : " (not for shipping)")
            << "\n";
    }
    // Each runtime the bundle brings, and whether it lacks the base archive.
    std::error_code code;
    const std::filesystem::path runtimes = std::filesystem::path(line.words().front()) / "Contents/runtime/jre-x64";
    for (const std::filesystem::directory_entry& runtime : std::filesystem::directory_iterator(runtimes, code)) {
        const std::string version = runtime.path().filename().string();
        const std::string warning = ReleaseChecks::baseArchiveWarning(line.words().front(), version);
        out << "runtime Contents/runtime/jre-x64/" << version << "\n";
        if (!warning.empty()) out << "  " << warning << "\n";
    }
    out.flush();
    return 0;
}

int publish(const CommandLine& line, std::ostream& out, std::ostream& err) {
    ReleasePublisher::Options options;
    std::string problem;
    if (!PublishOptions::read(line, options, problem)) return usage(err, problem);
    std::string error;
    if (!ReleasePublisher::publish(options, err, error)) return failed(err, "publish refused: " + error);
    out << options.out << std::endl;
    return 0;
}

int verify(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const std::string key = line.value("--key-base64");
    std::string raw;
    if (!Base64::decode(key, raw) || raw.size() != 32)
        return usage(err, "--key-base64 \"" + key + "\" is not base64 of a 32-byte public key");
    unsigned long long seconds = VerifyLimits::kDefaultTimeout.count();
    if (line.has("--timeout") &&
        (!CommandLine::parseNumber(line.value("--timeout"), seconds) || seconds == 0 || seconds > 86400))
        return usage(err, "--timeout must be a whole number of seconds (1 to 86400), not \"" +
                              line.value("--timeout") + "\"");
    const std::string& manifest = line.words().front();
    // An interrupt or a termination ends the run at its next step, so that
    // its scratch folder is removed; then the signal ends the process.
    host::TerminationSignals signals;
    const VerifyLimits limits(std::chrono::seconds(seconds), [&signals] { return signals.received(); });
    // The roots first: the release's own lines end with its summary line.
    const bool roots = RootCommands::checkChain(manifest, line.value("--built-in-keys"), out);
    const bool passed = ReleaseVerifier::verify(key, manifest, out, limits, std::chrono::system_clock::now(),
                                                line.has("--built-in-keys"));
    if (const int signal = signals.received()) {
        err << "orvanta-release: verify stopped by signal " << signal << "; its scratch folder is removed"
            << std::endl;
        signals.endBySignal(signal);
    }
    if (!passed || !roots) return failed(err, manifest + " fails the checks above");
    return 0;
}

int runCommand(const CommandLine::Command& command, const CommandLine& line, std::ostream& out,
               std::ostream& err) {
    if (&command == &kKeygen) return keygen(line, out, err);
    if (&command == &kPubkey) return pubkey(line, out, err);
    if (&command == &kVerify) return verify(line, out, err);
    if (&command == &kInspect) return inspect(line, out, err);
    if (&command == &RootCommands::command()) return RootCommands::run(line, out, err);
    return publish(line, out, err);
}

}  // namespace

int ReleaseTool::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.empty()) return usage(err, "no command");
    std::string name = arguments.front();
    const bool helpCommand = name == "help" || name == "--help" || name == "-h";
    if (helpCommand && arguments.size() == 1) {
        out << usageOfAll();
        return 0;
    }
    if (helpCommand) name = arguments[1];
    for (const CommandLine::Command* command : kCommands) {
        if (name != command->name) continue;
        CommandLine line;
        std::string problem;
        if (helpCommand || (line.parse(*command, arguments, 1, problem) && line.helpAsked())) {
            out << "usage: " << CommandLine::usage(*command, true);
            return 0;
        }
        if (!problem.empty()) return usage(err, problem);
        return runCommand(*command, line, out, err);
    }
    return usage(err, "unknown command " + name);
}
