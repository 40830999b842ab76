#pragma once

#include <string>
#include <vector>

namespace testing_support {

// A fresh directory below the system's temporary folder, removed with
// everything in it when the object ends. Not copyable.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Absolute path, without a trailing slash.
    const std::string& path() const { return mPath; }
    // path() + "/" + name.
    std::string file(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// Writes the bytes to the file at path, replacing it; false on failure.
bool writeFile(const std::string& path, const std::string& bytes);
// The whole content of the file at path; empty when it cannot be read.
std::string readFile(const std::string& path);
// The lines of a text file after a leading UTF-8 byte order mark; text after
// the last line feed counts as a line too.
std::vector<std::string> readLines(const std::string& path);
// The absolute path with every link resolved; throws
// std::filesystem::filesystem_error when it does not exist.
std::string realPath(const std::string& path);
// Runs a shell command line; returns its exit status (-1 when it did not run).
int runCommand(const std::string& commandLine);

}  // namespace testing_support
