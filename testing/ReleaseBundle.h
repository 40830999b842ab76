#pragma once

#include <string>

namespace testing_support {

// What a build record says (config/BuildRecord.h), for files that stand in
// for built executables.
struct BuildSettings {
    std::string keys;  // comma-separated base64 public keys
    std::string buildType = "Release";
    bool faultInjection = false;
    bool sanitizers = false;
    // Empty: a record written before the host was recorded.
    std::string manifestHost = "manifest.orvanta.test";
};

// The record text as the build writes it into an executable.
std::string buildRecordText(const BuildSettings& settings);

// A small executable file (a shell script) that holds a build record, as
// the publisher's tool reads it from a built launcher or updater.
bool writeRecordedExecutable(const std::string& path, const BuildSettings& settings);

// A bundle that the publisher's tool takes: the launcher and the updater
// (with their Info.plists) holding the record, and a runtime folder
// Contents/runtime/jre-x64/<runtimeVersion> with an executable bin/java,
// the runtime library and (baseArchive) the base class-data archive beside
// it. Stand-ins, not programs that run.
bool writePublishableBundle(const std::string& bundle, const BuildSettings& settings,
                            const std::string& runtimeVersion = "17", bool baseArchive = true);

}  // namespace testing_support
