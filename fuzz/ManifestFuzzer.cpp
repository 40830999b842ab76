// The manifest reader and the update decisions over any fetched document.
// Checks: a document refused says why, and leaves every field as it was;
// the same document read twice gives the same fields; the decisions over
// what was read answer without failing. No manifest host is configured, so
// nothing is fetched.
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>

#include "config/JsonParser.h"
#include "config/LauncherConfiguration.h"
#include "fuzz/FuzzRun.h"
#include "settings/Settings.h"
#include "testing/StubPlatform.h"
#include "testing/TempDir.h"
#include "util/LogFile.h"

namespace {

// What every run shares: the settings of an installation in a folder of
// the process's own, and a log that writes nothing.
struct Installed {
    Installed() {
        platform.executable = folder.file("launcher");
        platform.applicationDir = folder.path();
        platform.appDataFolder = folder.path();
        platform.latestJava = "17";
        settings.manifestUrl = "https://manifest.orvanta.example/ov/launcher.json";
        settings.applicationHash = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
        settings.javaLauncherHash = "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
        settings.javaVersion = "17";
    }
    // Declared first because members are initialised in declaration order and destroyed in
    // reverse: the arguments and the log take paths from this folder, so it must exist before them
    // and outlive them.
    testing_support::TempDir folder;
    testing_support::StubPlatform platform;
    std::list<std::string> arguments{folder.file("launcher")};
    // Takes the platform's address, so the platform must stay declared above. The settings are
    // constructed before the constructor body fills in either object.
    Settings settings{&platform, arguments};
    LogFile log{folder.file("log.txt"), false, true};
};

// A copy of the configuration's values, detached from it, so that a state taken before a parse can
// be compared with the one after. A field added here needs a value in fillWith too.
struct Fields {
    std::string texts[9];
    std::optional<unsigned long long> archiveSize, downloadSize;
    std::string archiveSha256, downloadSha256;

    explicit Fields(const LauncherConfiguration& c)
        : texts{c.mAppHash, c.mAppLink, c.mDownloadHash, c.mRuntimeVersion, c.mRuntimeUrl, c.mRuntimeHash,
                c.mLauncherArchiveUrl, c.mLauncherArchiveHash, c.mLauncherHash},
          archiveSize(c.mLauncherArchiveSize), downloadSize(c.mDownloadSize),
          archiveSha256(c.mLauncherArchiveSha256), downloadSha256(c.mDownloadSha256) {}
    bool operator==(const Fields& o) const {
        for (int i = 0; i < 9; ++i)
            if (texts[i] != o.texts[i]) return false;
        // The sizes compare as optionals, so an absent size differs from a size of 0.
        return archiveSize == o.archiveSize && downloadSize == o.downloadSize &&
               archiveSha256 == o.archiveSha256 && downloadSha256 == o.downloadSha256;
    }
    bool operator!=(const Fields& o) const { return !(*this == o); }
};

// Gives every field that Fields compares a non-empty value, so that a parse which merely clears
// one shows up as a change.
void fillWith(LauncherConfiguration& c, const std::string& value) {
    c.mAppHash = c.mAppLink = c.mDownloadHash = c.mRuntimeVersion = c.mRuntimeUrl = c.mRuntimeHash =
        c.mLauncherArchiveUrl = c.mLauncherArchiveHash = c.mLauncherHash = c.mLauncherArchiveSha256 =
            c.mDownloadSha256 = value;
    c.mLauncherArchiveSize = c.mDownloadSize = 7;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    // Built on the first input and kept for later ones, so whatever varies by input has to be set
    // again below before each parse.
    static Installed installed;
    const std::string document(reinterpret_cast<const char*>(data), size);
    for (bool is64 : {true, false}) {
        installed.settings.is64Bit = is64;
        // The input's length picks the variant without using up a byte of the document: 5 bytes
        // give true, 4 give false.
        installed.settings.useJdk = size % 2 == 1;
        LauncherConfiguration first(&installed.platform, installed.settings, installed.log);
        fillWith(first, "before");
        const Fields before(first);
        std::string problem;
        const bool read =
            JsonParser::parseLauncherConfiguration(document, first, installed.settings, installed.platform, problem);
        if (!read && problem.empty()) FuzzRun::fault("a refused manifest without a reason");
        if (!read && Fields(first) != before) FuzzRun::fault("a refused manifest changed a field");

        // Starts from the same values as the first, so a field that an accepted document leaves
        // alone still compares equal.
        LauncherConfiguration second(&installed.platform, installed.settings, installed.log);
        fillWith(second, "before");
        std::string again;
        if (JsonParser::parseLauncherConfiguration(document, second, installed.settings, installed.platform, again) !=
                read ||
            again != problem || Fields(second) != Fields(first))
            FuzzRun::fault("the same manifest read twice differently");
        if (read) {
            // Set by hand, since the document went straight to the parser. The answers of the two
            // calls below are dropped; it matters only that they return.
            first.mLoaded = true;
            first.needsUpdate();
            first.canRunWithoutConfig();
        }
    }
    return 0;
}
