#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The test JDK's runtime version as its release file names it
// (JAVA_RUNTIME_VERSION): the part of a class-data archive's name that says
// which runtime it belongs to.
std::string testRuntimeVersion();

// The names in folder that begin with "classdata-" (archives and their
// temporary names), sorted.
std::vector<std::string> classDataEntries(const std::string& folder);

// The full path of the one class-data archive (classdata-*.jsa) in folder;
// "" when there is none or more than one.
std::string classDataArchiveIn(const std::string& folder);

}  // namespace testing_support
