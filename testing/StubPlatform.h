#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Installation.h"
#include "platform/Platform.h"
#include "util/LogFile.h"

namespace testing_support {

// A Platform for tests of the manifest reader and the update decisions:
// fixed answers from its public fields, no effect on the process (setRunDir
// does not change the current directory), message boxes recorded.
class StubPlatform : public Platform {
public:
    std::string getPlatformName() const override { return platformName; }
    std::string getAppDataFolder() override { return appDataFolder; }
    std::string getApplicationExecutableName(const std::vector<std::string>&) override {
        return executable;
    }
    std::string getApplicationDir(const std::vector<std::string>&) override {
        return applicationDir;
    }
    bool is64Compatible() override { return is64; }
    File getJavaDir(bool jdk, bool x64, const std::string& base) override;
    std::string getLatestJava(bool, bool, const std::string&) override { return latestJava; }
    void showMessageBox(std::string message, Settings&) override { messages.push_back(message); }
    void clearTmpFiles(Settings&) override {}
    void setRunDir(const std::string&) override {}
    void clearOldJREs(const std::string&, Settings&) override {}
    std::string getOSFriendlyName() override { return "Stub 1.0"; }
    void printProxyInformation() override {}
    bool unpackLZMA(const std::string&, const std::string&, std::string&) override { return false; }
    bool unpackZip(const std::string&, const std::string&) override { return false; }
    void closeWindow() override {}
    UnpackUpdaterResult unpackUpdater(const File&, Settings&, Window&, const std::string& = "") override {
        return UnpackUpdaterResult::NothingChanged;
    }
    std::string getJavaExecutablePath() override { return "lib/server/libjvm.so"; }
    bool isWindows() override { return false; }
    bool isOSX() override { return osx; }
    // Of a disabled log; copies of the stub share it.
    Installation& installation() override { return *mInstallation; }

    std::string platformName = "osx";
    bool osx = true;
    bool is64 = true;
    std::string appDataFolder;
    std::string executable;
    std::string applicationDir;
    std::string latestJava;
    std::vector<std::string> messages;

private:
    std::shared_ptr<LogFile> mLog = std::make_shared<LogFile>("", false, true);
    std::shared_ptr<Installation> mInstallation = std::make_shared<Installation>(*mLog);
};

}  // namespace testing_support
