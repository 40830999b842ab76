/*
 * Gives tests a scratch folder with a unique name, plus small helpers for files and shell
 * commands. The folder lives as long as its TempDir, whose destructor first restores owner
 * permissions and then deletes the tree. Errors during that cleanup are dropped, while the helpers
 * report theirs by return value, except realPath, which throws.
 */
#include "testing/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <vector>

namespace testing_support {

TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/orvanta-test-XXXXXX";
    std::vector<char> buffer(base.begin(), base.end());
    // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated buffer.
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) mPath = buffer.data();
}

TempDir::~TempDir() {
    // The path is empty when mkdtemp failed, and then there is nothing to remove.
    if (mPath.empty()) return;
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             mPath, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Changing permissions follows links, so a link is skipped to keep its target, perhaps
        // outside this folder, untouched.
        if (!it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(mPath, ignored);
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> readLines(const std::string& path) {
    std::string text = readFile(path);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a", since start then equals the size
        // and the loop ends.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string realPath(const std::string& path) { return std::filesystem::canonical(path).string(); }

int runCommand(const std::string& commandLine) {
    int status = std::system(commandLine.c_str());
    // A shell ended by a signal has no exit status and also yields -1.
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace testing_support
