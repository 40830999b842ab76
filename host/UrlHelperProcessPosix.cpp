#include "host/UrlHelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/ProxyChoice.h"
#include "host/UrlHelperFrames.h"

extern char** environ;

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHelperVariable = "ORVANTA_URL_HELPER";
// The descriptor that carries the secret to the helper.
constexpr int kSecretDescriptor = 3;
// Random bytes in a secret; it travels as twice as many hex digits.
constexpr size_t kSecretBytes = 16;
// How much longer than the request's own limits the parent waits for a
// helper that has gone silent; the helper's limits end a try first.
constexpr unsigned int kGraceMs = 5000;

// Set once, before other threads run (enable()).
bool gEnabled = false;
std::string gExecutable;

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Writes the events of the helper's connection on standard output and
// tells serve() when the fetch has ended or the parent is gone.
class EventWriter : public UrlConnectionDelegate {
public:
    void didReceiveResponse(int statusCode, long long expectedContentLength) override {
        send(UrlHelperFrames::response(statusCode, expectedContentLength), false);
    }
    void didReceiveData(const char* bytes, size_t length) override {
        for (size_t offset = 0; offset < length; offset += UrlHelperFrames::kDataChunk) {
            if (!send(UrlHelperFrames::data(bytes + offset, length - offset), false)) return;
        }
    }
    void didFinishLoading() override { send(UrlHelperFrames::finished(), true); }
    void didFailWithError(const UrlFailure& failure) override { send(UrlHelperFrames::failed(failure), true); }
    void didStayBelowSpeedFloor(unsigned int seconds) override {
        send(UrlHelperFrames::belowFloor(seconds), false);
    }
    void didReceiveHeaders(const std::vector<std::pair<std::string, std::string>>& headers) override {
        send(UrlHelperFrames::headers(headers), false);
    }

    // Blocks until the fetch has ended or the events can no longer be
    // written; true for the former.
    bool awaitEnd() {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mEnded || mBroken; });
        return !mBroken;
    }

private:
    bool send(const std::string& frame, bool last) {
        bool written = writeAll(STDOUT_FILENO, frame);
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!written) mBroken = true;
            if (last) mEnded = true;
        }
        if (!written || last) mChanged.notify_all();
        return written;
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mEnded = false;
    bool mBroken = false;
};

// Up to size bytes, until the end, an error or (non-blocking) nothing more
// waiting; the count.
size_t readUpTo(int fd, void* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, static_cast<char*>(buffer) + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// A fresh secret as hex digits; "" when the system gives no random bytes.
std::string newSecret() {
    unsigned char bytes[kSecretBytes];
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    const size_t got = readUpTo(fd, bytes, sizeof bytes);
    ::close(fd);
    if (got < sizeof bytes) return "";
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Whether the inherited descriptor is a pipe that holds exactly the secret
// and a line feed, already written: nothing here waits.
bool descriptorHoldsSecret(const std::string& secret) {
    struct stat info {};
    if (::fstat(kSecretDescriptor, &info) != 0 || !S_ISFIFO(info.st_mode)) return false;
    int flags = ::fcntl(kSecretDescriptor, F_GETFL);
    if (flags < 0 || ::fcntl(kSecretDescriptor, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    char buffer[2 * kSecretBytes + 2];
    const size_t got = readUpTo(kSecretDescriptor, buffer, sizeof buffer);
    const std::string expected = secret + "\n";
    if (got != expected.size()) return false;
    // Compared in full, whatever differs first.
    unsigned char difference = 0;
    for (size_t i = 0; i < got; ++i) difference |= static_cast<unsigned char>(buffer[i] ^ expected[i]);
    return difference == 0;
}

std::string statusText(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace

void UrlHelperProcess::enable(const std::string& executable) {
    gExecutable = executable.empty() ? "/proc/self/exe" : executable;
    gEnabled = true;
}

void UrlHelperProcess::disable() { gEnabled = false; }

bool UrlHelperProcess::enabled() { return gEnabled; }

UrlHelperProcess::Start UrlHelperProcess::checkStart() {
    const char* value = std::getenv(kHelperVariable);
    if (value == nullptr) return Start::Normal;
    const std::string secret = value;
    bool wellFormed = secret.size() == 2 * kSecretBytes &&
                      secret.find_first_not_of("0123456789abcdef") == std::string::npos;
    const bool helper = wellFormed && descriptorHoldsSecret(secret);
    // Read or not, the descriptor is no business of the program otherwise.
    struct stat info {};
    if (::fstat(kSecretDescriptor, &info) == 0 && S_ISFIFO(info.st_mode)) ::close(kSecretDescriptor);
    if (helper) return Start::Helper;
    ::unsetenv(kHelperVariable);
    return Start::Ignored;
}

const char* UrlHelperProcess::ignoredLine() {
    return "ORVANTA_URL_HELPER is set, but this process was not started as a URL helper: the variable is ignored";
}

int UrlHelperProcess::serve() {
    // A parent that is gone makes a write fail instead of ending the helper
    // halfway through a frame.
    ::signal(SIGPIPE, SIG_IGN);
    std::string frame;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return 2;
        if (got == 0) break;
        frame.append(buffer, static_cast<size_t>(got));
        if (frame.size() > UrlHelperFrames::kMaxFrame) return 2;
    }
    UrlRequest request;
    std::string credentialsFile;
    if (!UrlHelperFrames::readRequest(frame, request, credentialsFile)) return 2;
    ProxyChoice::useCredentialsFile(credentialsFile);
    EventWriter writer;
    UrlConnection connection(request, writer);
    // The route is chosen: what it noted goes to the parent's log first.
    for (const std::string& note : ProxyChoice::takeNotes()) {
        if (!writeAll(STDOUT_FILENO, UrlHelperFrames::note(note))) return 3;
    }
    connection.start();
    return writer.awaitEnd() ? 0 : 3;
}

std::unique_ptr<UrlHelperClient> UrlHelperClient::start(const UrlRequest& request) {
    if (!gEnabled) return nullptr;
    int toHelper[2];
    int fromHelper[2];
    int wake[2];
    if (::pipe2(toHelper, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(fromHelper, O_CLOEXEC) != 0) {
        ::close(toHelper[0]);
        ::close(toHelper[1]);
        return nullptr;
    }
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        for (int fd : {toHelper[0], toHelper[1], fromHelper[0], fromHelper[1]}) ::close(fd);
        return nullptr;
    }

    // The secret, written before the helper starts, on a descriptor of its
    // own (never one of the numbers the actions below take).
    const std::string secret = newSecret();
    int secretPipe[2];
    if (secret.empty() || ::pipe2(secretPipe, O_CLOEXEC) != 0) {
        for (int fd : {toHelper[0], toHelper[1], fromHelper[0], fromHelper[1], wake[0], wake[1]}) ::close(fd);
        return nullptr;
    }
    const bool secretWritten = writeAll(secretPipe[1], secret + "\n");
    ::close(secretPipe[1]);
    const int secretSource = ::fcntl(secretPipe[0], F_DUPFD_CLOEXEC, 10);
    ::close(secretPipe[0]);
    if (!secretWritten || secretSource < 0) {
        if (secretSource >= 0) ::close(secretSource);
        for (int fd : {toHelper[0], toHelper[1], fromHelper[0], fromHelper[1], wake[0], wake[1]}) ::close(fd);
        return nullptr;
    }

    // This environment, marked as a helper's.
    std::string mark = std::string(kHelperVariable) + "=" + secret;
    std::vector<char*> environment;
    size_t nameLength = std::strlen(kHelperVariable);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, kHelperVariable, nameLength) == 0 && (*entry)[nameLength] == '=') continue;
        environment.push_back(*entry);
    }
    environment.push_back(mark.data());
    environment.push_back(nullptr);
    std::string name = "orvanta-url-helper";
    char* argv[] = {name.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toHelper[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromHelper[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, secretSource, kSecretDescriptor);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, gExecutable.c_str(), &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(secretSource);
    ::close(toHelper[0]);
    ::close(fromHelper[1]);
    if (spawned != 0) {
        for (int fd : {toHelper[1], fromHelper[0], wake[0], wake[1]}) ::close(fd);
        return nullptr;
    }
    std::unique_ptr<UrlHelperClient> client(new UrlHelperClient(pid, fromHelper[0], wake[0], request));
    client->mWakeWrite = wake[1];
    // The helper reads the whole request before it answers, so this cannot
    // wait on it; a helper that is already gone makes the write fail.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    bool sent = writeAll(toHelper[1], UrlHelperFrames::request(request, ProxyChoice::credentialsFile()));
    // A SIGPIPE of the failed write is taken here, not by the process.
    if (!sent) {
        struct timespec none = {0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(toHelper[1]);
    if (!sent) return nullptr;  // the destructor kills and reaps it
    return client;
}

UrlHelperClient::UrlHelperClient(pid_t pid, int events, int wake, const UrlRequest& request)
    : mPid(pid),
      mEvents(events),
      mWakeRead(wake),
      mWakeWrite(-1),
      mSilenceMs(request.timeoutMs),
      mTryMs(request.tryTimeoutMs) {}

UrlHelperClient::~UrlHelperClient() {
    reap(true);
    closeFd(mEvents);
    closeFd(mWakeRead);
    closeFd(mWakeWrite);
}

void UrlHelperClient::reap(bool kill) {
    if (mReaped) return;
    if (kill) ::kill(mPid, SIGKILL);
    int status = 0;
    while (::waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
    mExitStatus = status;
    mReaped = true;
}

void UrlHelperClient::cancel() {
    char byte = 1;
    // Nonblocking: one byte waiting is enough.
    ssize_t ignored = ::write(mWakeWrite, &byte, 1);
    (void)ignored;
}

void UrlHelperClient::run(UrlConnectionDelegate& delegate) {
    const Clock::time_point start = Clock::now();
    Clock::time_point lastFrame = start;
    std::string pending;
    char buffer[64 * 1024];
    auto fail = [&](int code, UrlLimit limit, const std::string& reason) {
        reap(true);
        delegate.didFailWithError(UrlFailure{code, limit, reason});
    };
    for (;;) {
        // Every complete frame received so far.
        for (;;) {
            const UrlHelperFrames::Next next = UrlHelperFrames::deliverNext(pending, delegate);
            if (next == UrlHelperFrames::Next::Incomplete) break;
            if (next == UrlHelperFrames::Next::TooLong) {
                fail(kUrlErrorUnknown, UrlLimit::None, "the helper process sent a frame too long to read");
                return;
            }
            if (next == UrlHelperFrames::Next::Unreadable) {
                fail(kUrlErrorUnknown, UrlLimit::None, "the helper process sent a frame that could not be read");
                return;
            }
            if (next == UrlHelperFrames::Next::Ended) {
                // Its work is done: ended now rather than waited for.
                reap(true);
                return;
            }
        }

        // The helper keeps the request's limits; these only catch a helper
        // that has stopped answering.
        Clock::time_point now = Clock::now();
        Clock::time_point deadline = lastFrame + std::chrono::milliseconds(mSilenceMs + kGraceMs);
        if (mTryMs > 0) deadline = std::min(deadline, start + std::chrono::milliseconds(mTryMs + kGraceMs));
        if (now >= deadline) {
            fail(kUrlErrorTimedOut, UrlLimit::Silence, "the helper process stopped answering");
            return;
        }
        auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        pollfd fds[2] = {{mEvents, POLLIN, 0}, {mWakeRead, POLLIN, 0}};
        int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(waitMs, 1000)));
        if (ready < 0 && errno != EINTR) {
            fail(kUrlErrorUnknown, UrlLimit::None, "the helper process could not be waited for");
            return;
        }
        if (ready <= 0) continue;
        if (fds[1].revents != 0) {
            // Cancelled: nothing more is reported.
            reap(true);
            return;
        }
        ssize_t got = ::read(mEvents, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            reap(false);
            fail(kUrlErrorUnknown, UrlLimit::None,
                 "the helper process ended without an answer (" + statusText(mExitStatus) + ")");
            return;
        }
        lastFrame = Clock::now();
        pending.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace host
