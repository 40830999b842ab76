#include "release/ReleaseTool.h"

#include <map>

#include "host/PrivateFile.h"
#include "release/ReleasePublisher.h"
#include "release/ReleaseVerifier.h"
#include "release/SigningKey.h"

namespace {

const char kUsage[] =
    "usage: orvanta-release keygen KEYFILE\n"
    "       orvanta-release publish --jar FILE [--bundle DIR.app] [--runtime-version V]\n"
    "                               --base-url URL --key KEYFILE --version N --expires-days D --out DIR\n"
    "       orvanta-release verify --key-base64 KEY DIR/ov/launcher.json\n";

int usage(std::ostream& err, const std::string& problem) {
    err << "orvanta-release: " << problem << "\n" << kUsage;
    return 2;
}

// Decimal digits only, within range.
bool parseNumber(const std::string& text, unsigned long long& value) {
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    return true;
}

// "--name value" pairs and the words that are no option, in order. False
// when an option lacks its value, is not known or is given twice.
bool parseOptions(const std::vector<std::string>& arguments, size_t from,
                  const std::vector<std::string>& known, std::map<std::string, std::string>& options,
                  std::vector<std::string>& words, std::string& problem) {
    for (size_t i = from; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.rfind("--", 0) != 0) {
            words.push_back(argument);
            continue;
        }
        bool isKnown = false;
        for (const std::string& name : known) isKnown = isKnown || name == argument;
        if (!isKnown) {
            problem = "unknown option " + argument;
            return false;
        }
        if (i + 1 >= arguments.size()) {
            problem = argument + " needs a value";
            return false;
        }
        if (!options.emplace(argument, arguments[i + 1]).second) {
            problem = argument + " is given twice";
            return false;
        }
        ++i;
    }
    return true;
}

int keygen(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.size() != 2) return usage(err, "keygen takes one KEYFILE");
    SigningKey key;
    std::string error;
    if (!SigningKey::generate(arguments[1], key, error)) {
        err << "orvanta-release: " << error << std::endl;
        return 1;
    }
    out << "private key written to " << arguments[1] << " (mode 0600): keep it offline and backed up\n";
    out << "public key (for ORVANTA_MANIFEST_KEYS):\n";
    out << key.publicKeyBase64() << std::endl;
    return 0;
}

int publish(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    std::map<std::string, std::string> options;
    std::vector<std::string> words;
    std::string problem;
    if (!parseOptions(arguments, 1,
                      {"--jar", "--bundle", "--runtime-version", "--base-url", "--key", "--version",
                       "--expires-days", "--out"},
                      options, words, problem))
        return usage(err, problem);
    if (!words.empty()) return usage(err, "publish takes no argument " + words.front());
    for (const char* needed : {"--jar", "--base-url", "--key", "--version", "--expires-days", "--out"}) {
        if (!options.count(needed)) return usage(err, std::string("publish needs ") + needed);
    }
    ReleasePublisher::Options publishing;
    publishing.jar = options["--jar"];
    publishing.bundle = options["--bundle"];
    publishing.runtimeVersion = options["--runtime-version"];
    publishing.baseUrl = options["--base-url"];
    publishing.keyFile = options["--key"];
    publishing.out = options["--out"];
    if (!parseNumber(options["--version"], publishing.version))
        return usage(err, "--version must be a whole number, not \"" + options["--version"] + "\"");
    if (!parseNumber(options["--expires-days"], publishing.expiresDays) || publishing.expiresDays > 36500)
        return usage(err, "--expires-days must be a whole number of days (1 to 36500), not \"" +
                              options["--expires-days"] + "\"");
    if (host::isReadableByOthers(publishing.keyFile))
        err << "orvanta-release: warning: " << publishing.keyFile
            << " can be read by others than its owner (chmod 600 it)" << std::endl;
    std::string error;
    if (!ReleasePublisher::publish(publishing, err, error)) {
        err << "orvanta-release: publish failed: " << error << std::endl;
        return 1;
    }
    out << publishing.out << std::endl;
    return 0;
}

int verify(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    std::map<std::string, std::string> options;
    std::vector<std::string> words;
    std::string problem;
    if (!parseOptions(arguments, 1, {"--key-base64"}, options, words, problem)) return usage(err, problem);
    if (!options.count("--key-base64")) return usage(err, "verify needs --key-base64");
    if (words.size() != 1) return usage(err, "verify takes one manifest path");
    if (!ReleaseVerifier::verify(options["--key-base64"], words.front(), out)) {
        err << "orvanta-release: " << words.front() << " fails the checks above" << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace

int ReleaseTool::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.empty()) return usage(err, "no command");
    const std::string& command = arguments.front();
    if (command == "keygen") return keygen(arguments, out, err);
    if (command == "publish") return publish(arguments, out, err);
    if (command == "verify") return verify(arguments, out, err);
    if (command == "--help" || command == "help") {
        out << kUsage;
        return 0;
    }
    return usage(err, "unknown command " + command);
}
