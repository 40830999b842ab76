// The command line the launcher and the updater are started with: the
// settings read from it (Settings) and the hand-over between the two
// (HandOver). Input: the arguments, each a word from the places of a real
// bundle (the options, the bundle, its Contents, its executable, a link to
// it, a file outside) or a text of the input's own.
// Checks: the settings keep the list's length, give the folders after
// "--workDir" and "--tmpDir" as full paths and the Java arguments as the
// list from the first "--" on, and report a start folder that cannot be one;
// the marker is removed wherever it stands, and only it; the updater's
// arguments are the three places, then the launcher's own without its
// program path, and a second hand-over from the updater's list gives the
// same list; a hand-over is accepted only when --nativePath names a bundle
// whose Info.plist names an existing executable other than the running
// one, --nativeStartupPath its Contents and --nativeExecutable a file
// inside them, each as the file system resolves them.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "fuzz/FuzzRun.h"
#include "settings/HandOver.h"
#include "settings/Settings.h"
#include "testing/StubPlatform.h"

namespace fs = std::filesystem;

namespace {

const char* const kPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "  <key>CFBundleExecutable</key>\n  <string>launcher</string>\n</dict>\n</plist>\n";

bool isPlace(const std::string& argument) {
    return argument == "--nativePath" || argument == "--nativeStartupPath" || argument == "--nativeExecutable";
}

// The value after the first occurrence of option, or "".
std::string valueOf(const std::list<std::string>& arguments, const std::string& option) {
    auto found = std::find(arguments.begin(), arguments.end(), option);
    return found == arguments.end() || std::next(found) == arguments.end() ? "" : *std::next(found);
}

std::string canonical(const std::string& path) {
    std::error_code error;
    const fs::path resolved = fs::canonical(path, error);
    return error ? "" : resolved.string();
}

// Whether the hand-over may be accepted, as the file system resolves its places.
bool acceptable(const std::list<std::string>& arguments, const std::string& running) {
    const std::string bundle = valueOf(arguments, "--nativePath");
    if (bundle.empty()) return false;
    const std::string executable = canonical(bundle + "/Contents/MacOS/launcher");
    std::error_code error;
    if (executable.empty() || fs::is_directory(executable, error) || executable == canonical(running)) return false;
    const std::string contents = canonical(bundle + "/Contents");
    const std::string given = canonical(valueOf(arguments, "--nativeExecutable"));
    return !valueOf(arguments, "--nativeStartupPath").empty() &&
           canonical(valueOf(arguments, "--nativeStartupPath")) == contents && !given.empty() &&
           given.rfind(contents + "/", 0) == 0;
}

void checkHandOver(const FuzzRun& run, const std::list<std::string>& arguments, const std::string& running) {
    const std::string problem = HandOver::problemOf(arguments, running);
    if (problem.empty() != acceptable(arguments, running))
        FuzzRun::fault(problem.empty() ? "a hand-over accepted whose places do not resolve to the bundle"
                                       : "a hand-over to the bundle refused: " + problem);

    std::list<std::string> marked = arguments;
    const bool hadMarker = std::count(arguments.begin(), arguments.end(), HandOver::kStartInstalled) != 0;
    if (HandOver::takeStartInstalledMarker(marked) != hadMarker) FuzzRun::fault("the marker's answer is wrong");
    std::list<std::string> others = arguments;
    others.remove(HandOver::kStartInstalled);
    if (marked != others) FuzzRun::fault("removing the marker changed the other arguments");

    const std::string bundle = run.file("Orvanta.app");
    const std::string executable = bundle + "/Contents/MacOS/launcher";
    const std::vector<std::string> places = {"--nativePath", bundle, "--nativeStartupPath", bundle + "/Contents",
                                             "--nativeExecutable", executable};
    const std::vector<std::string> first = HandOver::updaterArguments(bundle, executable, arguments);
    if (first.size() < places.size() || !std::equal(places.begin(), places.end(), first.begin()))
        FuzzRun::fault("the updater's arguments do not begin with the three places");
    const bool plain = std::none_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return isPlace(argument) || argument == HandOver::kStartInstalled;
    });
    if (plain && !arguments.empty() &&
        !std::equal(first.begin() + 6, first.end(), std::next(arguments.begin()), arguments.end()))
        FuzzRun::fault("the updater's arguments do not carry the launcher's own");
    // The launcher the updater starts again hands over again.
    std::list<std::string> again = {executable, run.file("nativeUpdater")};
    again.insert(again.end(), first.begin(), first.end());
    again.push_back(HandOver::kStartInstalled);
    if (HandOver::updaterArguments(bundle, executable, again) != first)
        FuzzRun::fault("a second hand-over gives another list");
}

void checkSettings(const FuzzRun& run, std::list<std::string> arguments) {
    testing_support::StubPlatform platform;
    platform.executable = run.file("Orvanta.app/Contents/MacOS/launcher");
    platform.applicationDir = run.folder();
    platform.appDataFolder = run.file("data");
    platform.latestJava = "17";
    const std::list<std::string> given = arguments;
    Settings settings(&platform, arguments);
    if (arguments.size() != given.size()) FuzzRun::fault("the settings changed the list's length");
    auto was = given.begin();
    for (auto it = arguments.cbegin(); it != arguments.cend(); ++it, ++was) {
        const auto next = std::next(it);
        if (next == arguments.end()) break;
        if ((*it == "--workDir" || (*it == "--tmpDir" && *std::next(was) != ".")) && !next->empty() &&
            (*next)[0] != '/')
            FuzzRun::fault("the folder after " + *it + " is not a full path: " + *next);
    }
    const auto java = std::find_if(arguments.begin(), arguments.end(),
                                   [](const std::string& argument) { return argument.rfind("--", 0) == 0; });
    if (settings.getJavaArguments() != std::list<std::string>(java, arguments.end()))
        FuzzRun::fault("the Java arguments are not the list from the first option on");
    std::error_code error;
    if (settings.startDirError.empty() && !fs::is_directory(settings.startDir.getPath(), error))
        FuzzRun::fault("a start folder that is none: " + settings.startDir.getPath());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    const std::string bundle = run.file("Orvanta.app");
    for (const std::string& folder : {bundle, bundle + "/Contents", bundle + "/Contents/MacOS", run.file("data")})
        if (mkdir(folder.c_str(), 0755) != 0) FuzzRun::fault("cannot make " + folder);
    run.write("Orvanta.app/Contents/Info.plist", kPlist);
    run.write("Orvanta.app/Contents/MacOS/launcher", "#!/bin/sh\n");
    run.write("outside", "outside");
    if (symlink(bundle.c_str(), run.file("link.app").c_str()) != 0) FuzzRun::fault("cannot make a link");

    // Every path stays inside the run's folder: the settings make the
    // folders they are given.
    const std::vector<std::string> words = {
        "--nativePath", "--nativeStartupPath", "--nativeExecutable", HandOver::kStartInstalled, "--workDir",
        "--tmpDir", ".", bundle, bundle + "/", bundle + "/Contents", bundle + "/Contents/",
        bundle + "/Contents/MacOS/launcher", bundle + "/Contents/MacOS", bundle + "/Contents/Info.plist",
        run.file("link.app"), run.file("link.app/Contents"), run.file("link.app/Contents/MacOS/launcher"),
        run.file("outside"), run.file("missing"), run.file("data/work"), bundle + "/Contents/../Contents",
        "-psn_0_12345", "--javaOption"};
    FuzzedDataProvider input(data, size);
    // The updater runs from its own bundle, or (wrongly) from the one handed over.
    const std::string running = input.ConsumeBool() ? run.file("nativeUpdater") : bundle + "/Contents/MacOS/launcher";
    std::list<std::string> arguments = {run.file("Orvanta.app/Contents/MacOS/launcher")};
    while (input.remaining_bytes() > 0 && arguments.size() < 24) {
        const uint8_t pick = input.ConsumeIntegral<uint8_t>();
        if (pick < words.size() * 8) {
            arguments.push_back(words[pick % words.size()]);
        } else {
            std::string text = input.ConsumeRandomLengthString(32);
            // A text of the input's own names nothing outside: no "..", no "~", no absolute path.
            text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
            if (text.find("..") != std::string::npos || text.find('~') != std::string::npos ||
                (!text.empty() && text[0] == '/'))
                text = "word";
            arguments.push_back(text);
        }
    }
    checkHandOver(run, arguments, running);

    // Relative folders are resolved against the current folder: the run's.
    const std::string current = fs::current_path().string();
    fs::current_path(run.folder());
    checkSettings(run, arguments);
    fs::current_path(current);
    return 0;
}
