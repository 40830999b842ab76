/*
 * Declares the publish command's table of options and turns a parsed command line into the
 * publisher's options. The table supplies the names that read() then looks up, so a row and its
 * lookup have to be changed together. Only the numbers are checked for form here. Paths, URLs and
 * keys are copied as text, and the release itself is not examined.
 */
#include "release/PublishOptions.h"

const CommandLine::Command& PublishOptions::command() {
    // Built on the first call and kept for the life of the program, so the reference returned
    // stays valid. In the rows, the options with a third flag of true are the ones read() takes
    // with values(). A nullptr in place of the value's name marks a bare switch, which read()
    // tests with has().
    static const CommandLine::Command kCommand = {
        "publish", "", 0, 0, false,
        "writes a signed release folder: the launcher archive, the bundle zip, the manifest and its "
        "signature; refuses a release that players could not install and run",
        {
            {"--jar", "FILE", "the Java launcher archive (holds net.orvanta.launcher.Main)", true, true},
            {"--bundle", "DIR.app", "the application bundle, built by scripts/build.sh, with its runtime", true,
             true},
            {"--runtime-version", "V", "the runtime folder Contents/runtime/jre-x64/V the bundle brings", true},
            {"--base-url", "URL", "https:// URL the files are served from", true},
            {"--key", "KEYFILE", "a private signing key (keygen made it); repeatable, once per release key "
             "that signs", true, true, true},
            {"--root", "ROOT.json", "the current root: the keys given must reach its release threshold "
             "(default: the root built into the bundle)", false, true},
            {"--version", "N", "the release's version, higher than the last one", true},
            {"--expires-days", "D", "days until installed launchers stop taking this manifest (1 to 36500)", true},
            {"--out", "DIR", "the new release folder (must not exist)", true, true},
            {"--delta-from", "OLD.jar", "an earlier launcher.jar that players may have installed: a patch from it", false, true, true},
            {"--mirror-url", "URL", "https:// URL of another copy of the files, tried in order after --base-url", false, false, true},
            {"--bundle-from", "PREVIOUS.app", "the previous release's bundle: patches from its files to the new "
             "bundle's, and no download of the files it holds as they are", false, true},
            {"--rollout-days", "D", "offer the release to a share of installed players growing to all after D days"},
            {"--previous", "URL|DIR", "the release players have now (https://HOST/ov/launcher.json, or the folder "
             "publish wrote): its signature checked, a higher --version required, the patch made from its "
             "launcher.jar, its mirrors kept"},
            {"--critical", nullptr, "offer the release to every player at once, whatever --rollout-days says"},
        }};
    return kCommand;
}

bool PublishOptions::read(const CommandLine& line, ReleasePublisher::Options& options, std::string& problem) {
    options.jar = line.value("--jar");
    options.bundle = line.value("--bundle");
    options.runtimeVersion = line.value("--runtime-version");
    options.baseUrl = line.value("--base-url");
    const std::vector<std::string> keys = line.values("--key");
    options.keyFile = keys.empty() ? "" : keys.front();
    // The first key goes to keyFile and the rest here, in the order given: a, b, c gives a, then b
    // and c. With no key the offset must be 0, since begin() + 1 would step past the end of an
    // empty vector.
    options.moreKeyFiles.assign(keys.begin() + (keys.empty() ? 0 : 1), keys.end());
    options.rootFile = line.value("--root");
    options.out = line.value("--out");
    options.deltaFrom = line.values("--delta-from");
    options.bundleFrom = line.value("--bundle-from");
    // The first bad number ends the reading, so after a false return the options are only partly
    // filled and should not be used.
    if (!CommandLine::parseNumber(line.value("--version"), options.version)) {
        problem = "--version must be a whole number, not \"" + line.value("--version") + "\"";
        return false;
    }
    if (!CommandLine::parseNumber(line.value("--expires-days"), options.expiresDays) ||
        options.expiresDays > 36500) {
        problem = "--expires-days must be a whole number of days (1 to 36500), not \"" +
                  line.value("--expires-days") + "\"";
        return false;
    }
    // An absent option leaves rolloutDays as the caller had it. When given, 3650 is accepted and
    // 3651 refused.
    if (line.has("--rollout-days") &&
        (!CommandLine::parseNumber(line.value("--rollout-days"), options.rolloutDays) || options.rolloutDays > 3650)) {
        problem = "--rollout-days must be a whole number of days (0 to 3650), not \"" +
                  line.value("--rollout-days") + "\"";
        return false;
    }
    // Does not clear rolloutDays: both values are handed on as given.
    options.critical = line.has("--critical");
    options.mirrorUrls = line.values("--mirror-url");
    options.previous = line.value("--previous");
    return true;
}
