#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/TempDir.h"

namespace testing_support {

// One request as the server received it.
struct RecordedRequest {
    std::string requestLine;  // "GET /path HTTP/1.1"
    std::string method;       // "GET"
    std::string path;         // "/path", query included
    // In the order received, names as sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Whether a header of that name (any case) was received.
    bool hasHeader(const std::string& name) const;
    // The first value of the header (any case); empty when missing.
    std::string header(const std::string& name) const;
};

// What the server does for one path. Build with the factories below and
// adjust fields as needed.
struct Response {
    static constexpr long long kBodyLength = -1;  // announce body.size() (or the file's size)
    static constexpr long long kNoLength = -2;    // no Content-Length; the close ends the body

    int status = 200;
    std::string body;
    // Extra header lines sent after the status line, e.g. {"Location", "/b"}.
    std::vector<std::pair<std::string, std::string>> headers;
    // Content-Length announced: kBodyLength, kNoLength or any value.
    long long announcedLength = kBodyLength;
    // Body in pieces of these sizes, each written and flushed on its own
    // (TLS: one record each); the rest of the body follows as one piece.
    // Empty: the body in one go.
    std::vector<size_t> chunkSizes;
    // Pause before every piece after the first (of a file body: before
    // every 256 KiB after the first).
    std::chrono::milliseconds chunkDelay{0};
    // Called on the server's thread before piece i is sent (i from 0);
    // a test may block here until its client has seen piece i - 1.
    std::function<void(size_t index)> beforeChunk;
    // Read the request, then send nothing until the client goes away or
    // the server stops.
    bool stall = false;
    // >= 0: send the headers and this many body bytes, then close.
    long long closeAfterBodyBytes = -1;
    // Non-empty: stream the body from this file instead of `body`.
    std::string bodyFile;
    // A "Range: bytes=N-" request is answered 206 with the body's bytes from
    // N (416 past its end) unless its If-Range differs from this response's
    // ETag or Last-Modified; a cut (closeAfterBodyBytes) stays at its place
    // in the whole body. Not for file bodies.
    bool honourRanges = false;
    // No Content-Length; the body (or 64 KiB of "e" when it is empty) sent
    // again and again until the peer goes away or the server stops.
    bool endless = false;

    static Response text(int status, const std::string& body);
    // Answers `status` with "Location: location" (a path or a full URL).
    static Response redirect(const std::string& location, int status = 302);
    // Announces `body.size()` and sends it in the given pieces with a pause.
    static Response chunked(const std::string& body, std::vector<size_t> sizes,
                            std::chrono::milliseconds delay);
    static Response stalling();
    // Announces `body.size()` and sends it one byte at a time, pausing
    // `every` before each byte after the first: a trickling peer.
    static Response trickling(const std::string& body, std::chrono::milliseconds every);
    // Announces the whole body, sends `bytes` of it, closes.
    static Response closingAfter(const std::string& body, long long bytes);
    static Response fromFile(const std::string& path);
    // The body with an ETag, answering ranges, cut after `cutAt` bytes (or
    // whole, with -1).
    static Response resumable(const std::string& body, const std::string& etag, long long cutAt = -1);
    static Response endlessBody();
    // 503 with "Retry-After: retryAfter": a busy server.
    static Response busy(const std::string& retryAfter);
};

// A small HTTP/1.1 server for tests, on 127.0.0.1 with an ephemeral port,
// TLS by default with a certificate issued at start by a throw-away CA
// (subjectAltName IP:127.0.0.1 and DNS:localhost unless Options say
// otherwise). One thread accepts, one thread serves each connection; every
// response closes its connection. The constructor starts it; the
// destructor stops it, joins every thread and removes its files. All
// operations are thread-safe. Unknown paths answer 404. A server that failed
// to start has port() 0.
class HttpsTestServer {
public:
    enum class ConnectionMode {
        Serve,          // read requests and answer them
        CloseOnAccept,  // count the connection, then close it at once
        // Count the connection, then read and drop what comes, answer
        // nothing (no TLS handshake) until the peer closes or the server stops.
        StallOnAccept,
    };

    struct Options {
        bool tls = true;
        // Names the server certificate is issued for.
        std::vector<std::string> subjectAltNames{"IP:127.0.0.1", "DNS:localhost"};
    };

    explicit HttpsTestServer(bool tls = true);
    explicit HttpsTestServer(const Options& options);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    int port() const { return mPort; }
    // "127.0.0.1:PORT"
    std::string hostAndPort() const;
    // "https://127.0.0.1:PORT" + path ("http://" without TLS).
    std::string url(const std::string& path) const;
    // PEM file of the throw-away CA; empty without TLS.
    std::string caBundlePath() const { return mCaBundlePath; }
    // A folder that holds only the throw-away CA, under its hash-link name,
    // laid out like a system's hashed CA folder; empty without TLS.
    std::string hashedCaFolder() const { return mHashedCaFolder; }

    void setResponse(const std::string& path, int status, const std::string& body);
    void setResponse(const std::string& path, const Response& response);
    // The n-th request for path gets responses[n]; later ones the last.
    void setResponseSequence(const std::string& path, const std::vector<Response>& responses);
    void setConnectionMode(ConnectionMode mode);
    // Paths without a response of their own are answered from the files
    // below this folder, read when the request arrives ("/a/b" is
    // folder/a/b; "%20" in a path is a space, as servers decode it). A name with "..", a query, or a link that leads out of
    // the folder stays 404. Empty: no folder is served. A pause makes the
    // files arrive at a pace a person can watch (chunkDelay).
    void setDocumentRoot(const std::string& folder,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(0));

    // Every request received so far, in order of arrival.
    std::vector<RecordedRequest> requests() const;
    size_t requestCount(const std::string& path) const;
    // Connections accepted so far.
    size_t connectionCount() const;
    // Block until that many requests for path (or connections) have been
    // received or the time has passed; true when they have.
    bool waitForRequests(const std::string& path, size_t count,
                         std::chrono::milliseconds timeout) const;
    bool waitForConnections(size_t count, std::chrono::milliseconds timeout) const;

    class Channel;  // one connection's reads and writes; internal

private:
    struct Tls;

    void start(const Options& options);
    void stop();
    void acceptLoop();
    void serveConnection(int fd);
    // Records the request and picks its response.
    Response recordAndChoose(const RecordedRequest& request);
    bool sendResponse(Channel& channel, const Response& response);
    void closeConnection(int fd);
    bool waitForStopOr(int fd, int timeoutMs) const;
    void waitForStopOrClose(int fd) const;

    TempDir mDir;
    std::unique_ptr<Tls> mTls;  // null without TLS
    std::string mCaBundlePath;
    std::string mHashedCaFolder;
    bool mUseTls = true;
    int mListenFd = -1;
    int mPort = 0;
    int mWakeRead = -1;   // readable once stop() has begun
    int mWakeWrite = -1;
    std::thread mAcceptThread;

    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    // Guarded by mMutex:
    bool mStopping = false;
    ConnectionMode mMode = ConnectionMode::Serve;
    std::string mDocumentRoot;
    std::chrono::milliseconds mDocumentPause{0};
    std::map<std::string, std::vector<Response>> mResponses;
    std::vector<RecordedRequest> mRequests;
    size_t mConnections = 0;
    std::set<int> mOpenFds;
    std::vector<std::thread> mConnectionThreads;
};

}  // namespace testing_support
