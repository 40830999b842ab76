#include "host/Workspace.h"

#include "host/SafeFile.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace host {

namespace {

// Far more than a bundle's property list holds.
constexpr size_t kInfoPlistBytes = 1024 * 1024;

// Skips white space and XML comments from pos on.
size_t skipInsignificant(const std::string& text, size_t pos) {
    while (pos < text.size()) {
        char c = text[pos];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++pos;
        } else if (text.compare(pos, 4, "<!--") == 0) {
            size_t end = text.find("-->", pos + 4);
            if (end == std::string::npos) return text.size();
            pos = end + 3;
        } else {
            break;
        }
    }
    return pos;
}

// Replaces the five predefined XML entities; false on any other "&".
bool decodeEntities(const std::string& raw, std::string& out) {
    static const struct {
        const char* entity;
        char character;
    } entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    out.clear();
    for (size_t i = 0; i < raw.size();) {
        if (raw[i] != '&') {
            out += raw[i++];
            continue;
        }
        bool known = false;
        for (const auto& e : entities) {
            std::string entity(e.entity);
            if (raw.compare(i, entity.size(), entity) == 0) {
                out += e.character;
                i += entity.size();
                known = true;
                break;
            }
        }
        if (!known) return false;
    }
    return true;
}

// Where text holds what outside any XML comment; npos when nowhere.
size_t findOutsideComments(const std::string& text, const std::string& what) {
    for (size_t pos = 0;;) {
        const size_t found = text.find(what, pos);
        const size_t comment = text.find("<!--", pos);
        if (found == std::string::npos || comment == std::string::npos || found < comment) return found;
        const size_t end = text.find("-->", comment + 4);
        if (end == std::string::npos) return std::string::npos;
        pos = end + 3;
    }
}

bool isSafeFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

void writeErrno(int fd, int error) {
    ssize_t ignored = write(fd, &error, sizeof error);
    (void)ignored;
}

}  // namespace

std::string bundleExecutableName(const std::string& infoPlistText) {
    const std::string key = "<key>CFBundleExecutable</key>";
    size_t keyPos = findOutsideComments(infoPlistText, key);
    if (keyPos == std::string::npos) return "";
    size_t pos = skipInsignificant(infoPlistText, keyPos + key.size());
    const std::string open = "<string>";
    if (infoPlistText.compare(pos, open.size(), open) != 0) return "";
    pos += open.size();
    size_t end = infoPlistText.find('<', pos);
    if (end == std::string::npos || infoPlistText.compare(end, 9, "</string>") != 0) return "";
    std::string name;
    if (!decodeEntities(infoPlistText.substr(pos, end - pos), name)) return "";
    return isSafeFileName(name) ? name : "";
}

std::string bundleExecutablePath(const std::string& bundlePath) {
    // A property list of a few KiB; a link, FIFO or device there is never
    // followed or opened, and there is nothing to start.
    std::string text;
    if (readSafeFile(bundlePath + "/Contents/Info.plist", kInfoPlistBytes, text) != SafeFile::Status::Ok)
        return "";
    std::string name = bundleExecutableName(text);
    if (name.empty()) return "";
    return bundlePath + "/Contents/MacOS/" + name;
}

bool launchApplication(const std::string& bundlePath, const std::vector<std::string>& arguments) {
    std::string executable = bundleExecutablePath(bundlePath);
    if (executable.empty()) return false;

    // Everything the children need is built before fork: after it only
    // async-signal-safe calls are allowed, since other threads may run.
    std::vector<std::string> argvStrings;
    argvStrings.push_back(executable);
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a close
    // without data (close-on-exec) means it runs.
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) return false;

    pid_t intermediate = fork();
    if (intermediate < 0) {
        close(errorPipe[0]);
        close(errorPipe[1]);
        return false;
    }
    if (intermediate == 0) {
        close(errorPipe[0]);
        setsid();
        pid_t application = fork();
        if (application < 0) {
            writeErrno(errorPipe[1], errno);
            _exit(1);
        }
        if (application == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            execv(executable.c_str(), argv.data());
            writeErrno(errorPipe[1], errno);
            _exit(127);
        }
        // The application is adopted by the system once we are gone.
        _exit(0);
    }

    close(errorPipe[1]);
    int status = 0;
    while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    int childError = 0;
    ssize_t got;
    do {
        got = read(errorPipe[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    close(errorPipe[0]);
    return got == 0;
}

}  // namespace host
