/*
 * Reads a build record, lines of name=value in a fixed order closed by an end line, and describes
 * the build from it. The built-in body goes through the same parse() as any other text, and the
 * manifest URL is derived from the recorded host.
 */
#include "config/BuildRecord.h"

#include "config/ManifestKeys.h"
#include "settings/ManifestHost.h"

namespace {

// "name=value" at the front of lines[at], on its own line.
bool field(const std::vector<std::string>& lines, size_t at, const std::string& name, std::string& value) {
    if (at >= lines.size() || lines[at].compare(0, name.size() + 1, name + "=") != 0) return false;
    value = lines[at].substr(name.size() + 1);
    return true;
}

bool onOff(const std::string& text, bool& value) {
    if (text != "on" && text != "off") return false;
    value = text == "on";
    return true;
}

}  // namespace

BuildRecord BuildRecord::builtIn() {
    BuildRecord record;
    parse(builtInBody(), record);
    return record;
}

bool BuildRecord::parse(const std::string& body, BuildRecord& record) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Six lines are the most a record has: four fields, the optional host and the end line. Only
    // lines closed by a newline count, and text after them is ignored.
    while (lines.size() < 6) {
        const size_t end = body.find('\n', start);
        if (end == std::string::npos) break;
        lines.push_back(body.substr(start, end - start));
        start = end + 1;
    }
    BuildRecord read;
    std::string keys, faults, sanitizers;
    if (!field(lines, 0, "keys", keys) || !field(lines, 1, "build-type", read.buildType) ||
        !field(lines, 2, "fault-injection", faults) || !field(lines, 3, "sanitizers", sanitizers) ||
        !onOff(faults, read.faultInjection) || !onOff(sanitizers, read.sanitizers))
        return false;
    // Without a host line the end line must be the fifth, so an unknown fifth line fails the
    // comparison below.
    const size_t endLine = field(lines, 4, "manifest-host", read.manifestHost) ? 5 : 4;
    if (endLine >= lines.size() || lines[endLine] != "end of the Orvanta build record" ||
        (endLine == 5 && !isValidManifestHost(read.manifestHost)))
        return false;
    read.keys = ManifestKeys::parseList(keys);
    // Assigned only here, so a refused body leaves the caller's record untouched.
    record = read;
    return true;
}

std::string BuildRecord::configuration() const {
    return "build type " + (buildType.empty() ? std::string("none") : buildType) + ", fault injection " +
           (faultInjection ? "on" : "off") + ", sanitizers " + (sanitizers ? "on" : "off");
}

bool BuildRecord::hasManifestHost() const {
    return !manifestHost.empty() && isConfiguredManifestUrl(manifestUrl());
}

std::string BuildRecord::manifestUrl() const { return "https://" + manifestHost + "/ov/launcher.json"; }
