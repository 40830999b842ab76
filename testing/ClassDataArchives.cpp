/*
 * Reads the runtime version out of the test JDK's release file and finds class-data archives in a
 * folder by name. The archive search filters the sorted listing, so both go by the same prefix.
 */
#include "testing/ClassDataArchives.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "testing/LauncherBundle.h"

namespace testing_support {

namespace fs = std::filesystem;

std::string testRuntimeVersion() {
    std::ifstream release(testJavaHome() + "/release");
    const std::string key = "JAVA_RUNTIME_VERSION=\"";
    std::string line;
    while (std::getline(release, line)) {
        // The last character is the closing quote and is cut off: JAVA_RUNTIME_VERSION="21+35"
        // gives 21+35.
        if (line.rfind(key, 0) == 0 && line.size() > key.size())
            return line.substr(key.size(), line.size() - key.size() - 1);
    }
    return "";
}

std::vector<std::string> classDataEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened gives no entries instead of an exception, so callers see an
    // empty list.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("classdata-", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string classDataArchiveIn(const std::string& folder) {
    std::string found;
    for (const std::string& name : classDataEntries(folder)) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".jsa") != 0) continue;
        if (!found.empty()) return "";
        found = folder + "/" + name;
    }
    return found;
}

}  // namespace testing_support
