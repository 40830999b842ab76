#pragma once

#include <string>
#include <vector>

// The checks that a release is one every player can install and run, made
// by publish before anything is written and by verify on what it fetched:
// the launcher archive can start, and the bundle trusts the signing key,
// was built for shipping, brings the runtime the manifest names and holds
// only real files (a link to a file inside the bundle counts as that file:
// BundleZipper stores it as a copy). Files are opened without following links and never
// block on a FIFO. Stateless.
class ReleaseChecks {
public:
    // One check: what was looked at, and why it failed (empty: it passed).
    struct Check {
        std::string what;
        std::string problem;
        bool passed() const { return problem.empty(); }
    };

    static const unsigned long long kMaxJarBytes = 2ULL << 30;
    // The bundle zip a release may name: players fetch it whole.
    static const unsigned long long kMaxBundleZipBytes = 4ULL << 30;

    // The launcher archive: a regular file of at most 2 GiB, a zip holding
    // net/orvanta/launcher/Main.class, which declares public static void
    // main(String[]). what names the file in the lines ("--jar FILE").
    static void jar(const std::string& path, const std::string& what, std::vector<Check>& checks);
    // The bundle: every item a regular file, a folder or a link to a file
    // inside the bundle; its launcher and
    // updater executables built in the release configuration with keys that
    // include publicKeyBase64; Contents/runtime/jre-x64/<runtimeVersion>
    // with an executable bin/java and the runtime library the launcher loads.
    // modesKept: false for a tree unpacked as the updater unpacks it, whose
    // installation marks bin/ executable itself.
    static void bundle(const std::string& path, const std::string& runtimeVersion,
                       const std::string& publicKeyBase64, std::vector<Check>& checks, bool modesKept = true);
    // (An empty publicKeyBase64: the release keys of a root given decide; only
    // that keys are built in is checked.)

    // A warning line when the runtime Contents/runtime/jre-x64/<version> of
    // the bundle lacks the base class-data archive (lib/server/classes.jsa,
    // made by jlink --generate-cds-archive): players can run it, but the
    // launcher makes no class-data archive of the game from it, so the
    // faster start is off. Empty when it has one (or there is no runtime).
    static std::string baseArchiveWarning(const std::string& bundle, const std::string& runtimeVersion);

    // The first failed check's problem; empty when every one passed.
    static std::string firstProblem(const std::vector<Check>& checks);
};
