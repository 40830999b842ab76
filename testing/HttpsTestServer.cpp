/*
 * Runs an HTTP or HTTPS server on a loopback port inside the calling process, answering with
 * planned responses or files from a folder. Starting it makes a throw-away CA, a server
 * certificate and a listening socket, then an accept thread that gives each connection its own
 * thread. Such a thread reads one request, records it and chooses the answer under mMutex, and
 * writes it without the lock. Stopping shuts the open sockets down, wakes the polls through a pipe
 * and joins the threads before it closes the descriptors they use.
 */
#include "testing/HttpsTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

using PKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The pointer is null when key generation fails; start checks for that.
PKeyPtr makeKey() {
    return PKeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
}

// Takes the value in OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context names
// both certificates because "hash" is computed from the subject's public key, while "keyid" is
// taken from the issuer's key identifier.
bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) return false;
    // X509_add_ext stores a copy, so the extension is freed here whether it was added or not.
    bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

// A certificate for `key` named `commonName`, signed by issuerKey; self-signed
// when issuer is null.
X509Ptr makeCertificate(EVP_PKEY* key, const std::string& commonName, long serial, X509* issuer,
                        EVP_PKEY* issuerKey,
                        const std::vector<std::pair<int, std::string>>& extensions) {
    X509Ptr cert(X509_new(), &X509_free);
    if (!cert) return cert;
    // The field counts from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, which tolerates a clock that runs a little behind, until two days
    // from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // A self-signed certificate takes its issuer name from its own subject, so the subject has to
    // be filled in before this point.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    for (const auto& [nid, value] : extensions) {
        if (!addExtension(cert.get(), signer, nid, value)) return X509Ptr(nullptr, &X509_free);
    }
    // The signature covers all fields, so nothing may be changed after this.
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) return X509Ptr(nullptr, &X509_free);
    return cert;
}

// The regular file that serves the request path below root; empty when the
// path names nothing there or leads outside it.
// The path as a server reads it: each "%XX" is the byte XX. Empty when an
// escape is cut or stands for "/" or a NUL byte.
std::string percentDecoded(const std::string& path) {
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            decoded += path[i];
            continue;
        }
        // Both digits must lie inside the path: "/a%41" becomes "/aA", while in "/a%4" the index i
        // + 2 equals the size and the path is refused.
        if (i + 2 >= path.size() || !std::isxdigit(static_cast<unsigned char>(path[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(path[i + 2])))
            return "";
        const char byte = static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
        // A decoded slash would add a folder level that the path as sent did not have, and a NUL
        // would end the name early in system calls.
        if (byte == '/' || byte == '\0') return "";
        decoded += byte;
        i += 2;
    }
    return decoded;
}

// Checks twice: the decoded text must not climb above the root, and the file found after following
// links must lie under the resolved root. "/ov/../../secret.txt" normalises to "../secret.txt" and
// fails the first check; a link that points outside passes it and fails the second. A link to a
// file inside the root is served.
std::string fileBelowRoot(const std::string& root, const std::string& requestPath) {
    namespace fs = std::filesystem;
    if (root.empty() || requestPath.empty() || requestPath[0] != '/') return "";
    if (requestPath.find('?') != std::string::npos) return "";
    const std::string decoded = percentDecoded(requestPath);
    if (decoded.empty()) return "";
    // Without its leading slash the path is relative; base / relative would otherwise drop base.
    // "//x" is still absolute after this and is left to the comparison with base below.
    fs::path relative = fs::path(decoded.substr(1)).lexically_normal();
    for (const fs::path& part : relative) {
        if (part == "..") return "";
    }
    std::error_code error;
    // canonical needs an existing path, so a missing root or file ends here as an error and not as
    // an exception.
    fs::path base = fs::canonical(root, error);
    if (error) return "";
    fs::path file = fs::canonical(base / relative, error);
    if (error || !fs::is_regular_file(file, error)) return "";
    // Compares whole path components, not characters, so "/srv/site2/a" does not count as lying
    // below "/srv/site".
    auto mismatch = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    if (mismatch.first != base.end()) return "";
    return file.string();
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

// Codes without a case, such as the 206 and 416 of answerRange, go out with the word "Status";
// clients go by the number.
const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string trimmed(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    // The carriage return is trimmed because std::getline splits at the line feed and leaves it at
    // the end.
    size_t end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

}  // namespace

// Reads and writes one connection, plain or TLS. Failures end the
// connection: every operation returns false once the peer is gone.
class HttpsTestServer::Channel {
public:
    // Borrows the descriptor: SSL_set_fd does not make the SSL object close it, so closing stays
    // with closeConnection. A null context makes a plain connection.
    Channel(int fd, SSL_CTX* ctx) : mFd(fd), mSsl(nullptr, &SSL_free) {
        if (ctx != nullptr) {
            mSsl.reset(SSL_new(ctx));
            if (mSsl) SSL_set_fd(mSsl.get(), fd);
        }
    }
    bool tls() const { return mSsl != nullptr; }

    bool handshake() { return !tls() || SSL_accept(mSsl.get()) == 1; }

    // Returns a positive count, or -1 for an error and an orderly close alike. The size is capped
    // because SSL_read takes an int.
    long read(char* buffer, size_t size) {
        if (tls()) {
            int n = SSL_read(mSsl.get(), buffer, static_cast<int>(std::min<size_t>(size, 1 << 30)));
            return n > 0 ? n : -1;
        }
        ssize_t n;
        do {
            n = recv(mFd, buffer, size, 0);
        } while (n < 0 && errno == EINTR);
        return n > 0 ? static_cast<long>(n) : -1;
    }

    bool writeAll(const char* data, size_t size) {
        while (size > 0) {
            long n;
            if (tls()) {
                int chunk = static_cast<int>(std::min<size_t>(size, 1 << 30));
                n = SSL_write(mSsl.get(), data, chunk);
            } else {
                // MSG_NOSIGNAL covers plain sockets only. OpenSSL does its own writing without
                // that flag, which is why serveConnection blocks SIGPIPE for its thread.
                n = send(mFd, data, size, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
            }
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    bool writeAll(const std::string& s) { return writeAll(s.data(), s.size()); }

    // Tells a TLS client that the stream ended on purpose. serveConnection calls it only after a
    // complete response, so a planned cut looks like a lost connection.
    void closeNotify() {
        if (tls()) SSL_shutdown(mSsl.get());
    }

private:
    int mFd;
    SslPtr mSsl;
};

namespace {

using Channel = HttpsTestServer::Channel;

// Reads one request (headers and a Content-Length body); false when the
// peer closed or sent something that is not HTTP.
bool readRequest(Channel& channel, std::string& pending, RecordedRequest& request) {
    // pending keeps bytes that arrived beyond the part being parsed. The limit is tested before
    // each read, so an unfinished header can grow to at most 64 KiB plus one 16 KiB buffer before
    // the request is given up.
    const size_t kMaxHeader = 64 * 1024;
    size_t end;
    char buffer[16 * 1024];
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (pending.size() > kMaxHeader) return false;
        long n = channel.read(buffer, sizeof buffer);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
    std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);

    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    request.requestLine = trimmed(line);
    std::istringstream parts(request.requestLine);
    // The path is kept as sent, with escapes and query, and is compared in that form with the
    // paths given to setResponse and requestCount.
    parts >> request.method >> request.path;
    if (request.method.empty() || request.path.empty()) return false;
    long long contentLength = 0;
    while (std::getline(lines, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::string value = trimmed(line.substr(colon + 1));
        // The last Content-Length counts if there are several. Text that is no number gives 0, and
        // a negative value is treated as 0 below, so either means an empty body.
        if (equalsIgnoringCase(name, "Content-Length")) contentLength = std::atoll(value.c_str());
        request.headers.emplace_back(name, value);
    }
    // Part of the body may already have come with the header, so only the rest is read.
    while (pending.size() < static_cast<size_t>(std::max(0LL, contentLength))) {
        long n = channel.read(buffer, sizeof buffer);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
    request.body = pending.substr(0, static_cast<size_t>(std::max(0LL, contentLength)));
    pending.erase(0, request.body.size());
    return true;
}

// The announced length may differ from the body on purpose: kBodyLength sends the real size,
// kNoLength leaves the header out so that the close marks the end, and other values go out as they
// are. Each connection serves one request, hence "Connection: close".
std::string responseHead(const Response& response, long long bodySize) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
    long long announced = response.announcedLength == Response::kBodyLength ? bodySize : response.announcedLength;
    if (announced != Response::kNoLength) head += "Content-Length: " + std::to_string(announced) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    return head + "Connection: close\r\n\r\n";
}

// The part of a ranged response that the request asks for, or the response
// itself when it asks for none or for another version of the body.
Response answerRange(const RecordedRequest& request, Response response) {
    // Sends the body from the first requested byte to its end: "bytes=4-" on 10 bytes gives status
    // 206, "Content-Range: bytes 4-9/10" and the last 6 bytes.
    const std::string range = request.header("Range");
    if (range.rfind("bytes=", 0) != 0) return response;
    const std::string ifRange = request.header("If-Range");
    // With If-Range the client wants the rest only if its part is of the same version. Without an
    // equal ETag or Last-Modified it gets the whole body with the original status.
    if (!ifRange.empty()) {
        bool same = std::any_of(response.headers.begin(), response.headers.end(), [&](const auto& h) {
            return (equalsIgnoringCase(h.first, "ETag") || equalsIgnoringCase(h.first, "Last-Modified")) &&
                   h.second == ifRange;
        });
        if (!same) return response;
    }
    unsigned long long first = std::strtoull(range.c_str() + 6, nullptr, 10);
    const size_t size = response.body.size();
    if (first >= size) {
        Response refused = Response::text(416, "");
        refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return refused;
    }
    response.status = 206;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                       std::to_string(size - 1) + "/" + std::to_string(size));
    response.body = response.body.substr(static_cast<size_t>(first));
    // The cut is counted from the start of the full body: with a cut at 8, a request from byte 4
    // gets 4 more bytes and one from byte 8 gets none. The lower bound of 0 matters, because a
    // negative value means no cut.
    if (response.closeAfterBodyBytes >= 0)
        response.closeAfterBodyBytes = std::max(0LL, response.closeAfterBodyBytes - static_cast<long long>(first));
    return response;
}

}  // namespace

bool RecordedRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return equalsIgnoringCase(h.first, name); });
}

// Returns the first match. An absent header and an empty one both give "", and hasHeader tells
// them apart.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& h : headers) {
        if (equalsIgnoringCase(h.first, name)) return h.second;
    }
    return "";
}

Response Response::text(int status, const std::string& body) {
    Response r;
    r.status = status;
    r.body = body;
    return r;
}

Response Response::redirect(const std::string& location, int status) {
    Response r;
    r.status = status;
    r.headers.emplace_back("Location", location);
    return r;
}

// The sizes are those of separate writes, not of HTTP's chunked transfer coding. What they leave
// of the body follows as one last piece.
Response Response::chunked(const std::string& body, std::vector<size_t> sizes,
                           std::chrono::milliseconds delay) {
    Response r;
    r.body = body;
    r.chunkSizes = std::move(sizes);
    r.chunkDelay = delay;
    return r;
}

// One byte per piece with a pause before each but the first: 5 bytes at 100 ms take at least 400
// ms.
Response Response::trickling(const std::string& body, std::chrono::milliseconds every) {
    return chunked(body, std::vector<size_t>(body.size(), 1), every);
}

Response Response::stalling() {
    Response r;
    r.stall = true;
    return r;
}

// The head is still built from the full body, so the client can see that bytes are missing.
Response Response::closingAfter(const std::string& body, long long bytes) {
    Response r;
    r.body = body;
    r.closeAfterBodyBytes = bytes;
    return r;
}

// Keeps only the path; sendResponse opens the file when it answers.
Response Response::fromFile(const std::string& path) {
    Response r;
    r.bodyFile = path;
    return r;
}

// A negative cutAt sends the body whole. Otherwise the connection breaks at that byte of the full
// body, also for a later ranged request.
Response Response::resumable(const std::string& body, const std::string& etag, long long cutAt) {
    Response r;
    r.body = body;
    r.headers.emplace_back("ETag", etag);
    r.honourRanges = true;
    r.closeAfterBodyBytes = cutAt;
    return r;
}

Response Response::busy(const std::string& retryAfter) {
    Response r = text(503, "busy");
    r.headers.emplace_back("Retry-After", retryAfter);
    return r;
}

Response Response::endlessBody() {
    Response r;
    r.endless = true;
    r.announcedLength = kNoLength;
    return r;
}

struct HttpsTestServer::Tls {
    SslCtxPtr ctx{nullptr, &SSL_CTX_free};
};

HttpsTestServer::HttpsTestServer(bool tls) {
    Options options;
    options.tls = tls;
    start(options);
}

HttpsTestServer::HttpsTestServer(const Options& options) { start(options); }

HttpsTestServer::~HttpsTestServer() { stop(); }

// Fills in the TLS context, the wake pipe and the listening socket before the port and the accept
// thread, so no thread sees a half-made server. A failure returns early with mPort not assigned,
// and stop copes with whatever exists by then.
void HttpsTestServer::start(const Options& options) {
    mUseTls = options.tls;
    if (mUseTls) {
        PKeyPtr caKey = makeKey();
        PKeyPtr serverKey = makeKey();
        if (!caKey || !serverKey) return;
        // A name of its own per server: a store that meets two CAs of one
        // name may try the wrong one.
        unsigned char nonce[8];
        if (RAND_bytes(nonce, sizeof nonce) != 1) return;
        std::string caName = "Orvanta Test CA ";
        for (unsigned char byte : nonce) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", byte);
            caName += hex;
        }
        // The server certificate's "keyid" is taken from this subject key identifier, so the CA
        // must carry one.
        X509Ptr ca = makeCertificate(caKey.get(), caName, 1, nullptr, caKey.get(),
                                     {{NID_basic_constraints, "critical,CA:TRUE"},
                                      {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                      {NID_subject_key_identifier, "hash"}});
        if (!ca) return;
        std::vector<std::pair<int, std::string>> serverExtensions = {
            {NID_basic_constraints, "critical,CA:FALSE"},
            {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
            {NID_ext_key_usage, "serverAuth"},
            {NID_authority_key_identifier, "keyid"}};
        if (!options.subjectAltNames.empty())
            serverExtensions.emplace_back(NID_subject_alt_name, joined(options.subjectAltNames));
        X509Ptr cert = makeCertificate(serverKey.get(), "Orvanta Test Server", 2, ca.get(),
                                       caKey.get(), serverExtensions);
        if (!cert) return;

        std::string caPath = mDir.file("ca.pem");
        BioPtr out(BIO_new_file(caPath.c_str(), "w"), &BIO_free);
        if (!out || PEM_write_bio_X509(out.get(), ca.get()) != 1) return;
        // Frees the BIO and so closes the file, which writes out what is still buffered before
        // anyone opens the path.
        out.reset();
        // The same certificate under its subject-hash name, as a system's
        // hashed CA folder holds it ("openssl rehash" would name it so).
        char hashName[32];
        // OpenSSL looks for eight hex digits and a counter for equal hashes: hash 1a2b gives
        // "00001a2b.0".
        std::snprintf(hashName, sizeof hashName, "%08lx.0",
                      X509_NAME_hash_ex(X509_get_subject_name(ca.get()), nullptr, nullptr, nullptr));
        std::string hashed = mDir.file("hashed");
        if (mkdir(hashed.c_str(), 0700) != 0) return;
        out.reset(BIO_new_file((hashed + "/" + hashName).c_str(), "w"));
        if (!out || PEM_write_bio_X509(out.get(), ca.get()) != 1) return;
        out.reset();
        mHashedCaFolder = hashed;

        auto tls = std::make_unique<Tls>();
        tls->ctx.reset(SSL_CTX_new(TLS_server_method()));
        // The context takes its own references to the certificate and key, so the local pointers
        // may release theirs when start returns.
        if (!tls->ctx || SSL_CTX_use_certificate(tls->ctx.get(), cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(tls->ctx.get(), serverKey.get()) != 1)
            return;
        mTls = std::move(tls);
        mCaBundlePath = caPath;
    }

    // stop writes one byte to this pipe and nobody reads it, so the read end stays readable and
    // wakes every poll that includes it, however many threads wait.
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) return;
    mWakeRead = wake[0];
    mWakeWrite = wake[1];

    mListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mListenFd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one; getsockname then reads back which.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(mListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(mListenFd, 64) != 0 ||
        getsockname(mListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(mListenFd);
        // Marks the descriptor as closed, so that stop does not close it a second time.
        mListenFd = -1;
        return;
    }
    mPort = ntohs(address.sin_port);
    mAcceptThread = std::thread([this] { acceptLoop(); });
}

void HttpsTestServer::stop() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
        // shutdown wakes a thread blocked on the socket but keeps the descriptor number taken
        // until that thread closes it. Under the same lock, a connection accepted meanwhile is
        // either in the set already or meets mStopping in acceptLoop.
        for (int fd : mOpenFds) shutdown(fd, SHUT_RDWR);
    }
    mChanged.notify_all();
    if (mWakeWrite >= 0) {
        char byte = 1;
        ssize_t ignored = write(mWakeWrite, &byte, 1);
        (void)ignored;
    }
    // The accept thread is the only one that adds connection threads, so once it has ended the
    // list is final.
    if (mAcceptThread.joinable()) mAcceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        threads.swap(mConnectionThreads);
    }
    // Joined without the lock, because each thread still takes mMutex in closeConnection and
    // holding it here would deadlock.
    for (std::thread& t : threads) t.join();
    if (mListenFd >= 0) close(mListenFd);
    if (mWakeRead >= 0) close(mWakeRead);
    if (mWakeWrite >= 0) close(mWakeWrite);
}

std::string HttpsTestServer::hostAndPort() const { return "127.0.0.1:" + std::to_string(mPort); }

std::string HttpsTestServer::url(const std::string& path) const {
    return (mUseTls ? "https://" : "http://") + hostAndPort() + path;
}

void HttpsTestServer::setResponse(const std::string& path, int status, const std::string& body) {
    setResponse(path, Response::text(status, body));
}

void HttpsTestServer::setResponse(const std::string& path, const Response& response) {
    setResponseSequence(path, {response});
}

// An empty list removes the plan, and the path falls back to the document root or 404. Stored
// lists are therefore never empty, which recordAndChoose relies on when it takes the last index.
void HttpsTestServer::setResponseSequence(const std::string& path, const std::vector<Response>& responses) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (responses.empty()) {
        mResponses.erase(path);
    } else {
        mResponses[path] = responses;
    }
}

// Affects connections whose thread has not yet read the mode; those already being served keep
// theirs.
void HttpsTestServer::setConnectionMode(ConnectionMode mode) {
    std::lock_guard<std::mutex> lock(mMutex);
    mMode = mode;
}

// Files are used only for paths without a planned response. The pause applies between pieces of a
// file.
void HttpsTestServer::setDocumentRoot(const std::string& folder, std::chrono::milliseconds pause) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDocumentRoot = folder;
    mDocumentPause = pause;
}

std::vector<RecordedRequest> HttpsTestServer::requests() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
}

size_t HttpsTestServer::requestCount(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<size_t>(std::count_if(mRequests.begin(), mRequests.end(),
                                             [&](const RecordedRequest& r) { return r.path == path; }));
}

size_t HttpsTestServer::connectionCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mConnections;
}

// Counts from the server's start, so requests that came before the call count too. A request is
// recorded before its answer is written, so true does not mean that the client has the response.
bool HttpsTestServer::waitForRequests(const std::string& path, size_t count,
                                      std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count_if(mRequests.begin(), mRequests.end(),
                                                 [&](const RecordedRequest& r) { return r.path == path; })) >= count;
    });
}

bool HttpsTestServer::waitForConnections(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] { return mConnections >= count; });
}

// Waits until fd (when >= 0) is readable or closed, the server stops, or
// timeoutMs (-1: no limit) has passed. True when the server stops.
bool HttpsTestServer::waitForStopOr(int fd, int timeoutMs) const {
    pollfd fds[2] = {{mWakeRead, POLLIN, 0}, {fd, POLLIN, 0}};
    int count = fd >= 0 ? 2 : 1;
    int n;
    do {
        n = poll(fds, static_cast<nfds_t>(count), timeoutMs);
    } while (n < 0 && errno == EINTR);
    // Reports only the wake pipe: on false the caller cannot tell a readable fd from a time-out. A
    // time-out of 0 makes this a plain check for stopping.
    return (fds[0].revents & POLLIN) != 0;
}

// Reads and drops whatever the peer sends (a TLS client hello included)
// until it closes the connection or the server stops.
void HttpsTestServer::waitForStopOrClose(int fd) const {
    char buffer[4096];
    while (!waitForStopOr(fd, -1)) {
        ssize_t n;
        do {
            // MSG_DONTWAIT keeps the thread from blocking in recv, where the wake pipe would not
            // reach it; with nothing to read it goes back to poll.
            n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return;
    }
}

void HttpsTestServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{mWakeRead, POLLIN, 0}, {mListenFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        int fd = accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Held until the thread is stored: the descriptor is in mOpenFds before serveConnection
        // can remove it, and stop cannot run its shutdown loop in between. Finished threads stay
        // in the list until stop joins them.
        std::lock_guard<std::mutex> lock(mMutex);
        if (mStopping) {
            close(fd);
            return;
        }
        ++mConnections;
        mOpenFds.insert(fd);
        mConnectionThreads.emplace_back([this, fd] { serveConnection(fd); });
        mChanged.notify_all();
    }
}

// Removing and closing happen under one lock. Otherwise the kernel could give the number to a new
// socket while stop still finds it in the set and shuts down the wrong one.
void HttpsTestServer::closeConnection(int fd) {
    std::lock_guard<std::mutex> lock(mMutex);
    mOpenFds.erase(fd);
    close(fd);
}

void HttpsTestServer::serveConnection(int fd) {
    // A write to a vanished peer must fail with EPIPE, not end the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    ConnectionMode mode;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mode = mMode;
    }
    if (mode == ConnectionMode::StallOnAccept) waitForStopOrClose(fd);
    // A mode that is neither of these two goes straight to closeConnection, so the client is cut
    // off before any byte is exchanged.
    if (mode == ConnectionMode::Serve) {
        // The channel lives in this inner block, so its SSL object is freed before the descriptor
        // is closed below.
        Channel channel(fd, mTls ? mTls->ctx.get() : nullptr);
        std::string pending;
        RecordedRequest request;
        if (channel.handshake() && readRequest(channel, pending, request)) {
            Response response = recordAndChoose(request);
            if (response.stall) {
                waitForStopOrClose(fd);
            } else if (sendResponse(channel, response)) {
                channel.closeNotify();
            }
        }
    }
    closeConnection(fd);
}

// Chooses by the number of earlier requests for the same path, so the new one is added only
// afterwards. With two planned responses, requests one, two and three get the first, the second
// and the second again. The count covers the server's whole life: a plan set after one request
// begins with its second response.
Response HttpsTestServer::recordAndChoose(const RecordedRequest& request) {
    std::lock_guard<std::mutex> lock(mMutex);
    Response response = Response::text(404, "Not found\n");
    auto it = mResponses.find(request.path);
    if (it != mResponses.end()) {
        size_t earlier = static_cast<size_t>(std::count_if(
            mRequests.begin(), mRequests.end(), [&](const RecordedRequest& r) { return r.path == request.path; }));
        response = it->second[std::min(earlier, it->second.size() - 1)];
    } else {
        std::string file = fileBelowRoot(mDocumentRoot, request.path);
        if (!file.empty()) {
            response = Response::fromFile(file);
            response.chunkDelay = mDocumentPause;
        }
    }
    mRequests.push_back(request);
    mChanged.notify_all();
    if (response.honourRanges) return answerRange(request, response);
    return response;
}

// Writes the response; false when it was cut short, by plan or by the peer.
bool HttpsTestServer::sendResponse(Channel& channel, const Response& response) {
    // Writes until the client goes away or the server stops. The result is false either way, so no
    // orderly TLS end is sent.
    if (response.endless) {
        const std::string piece = response.body.empty() ? std::string(64 * 1024, 'e') : response.body;
        bool ok = channel.writeAll(responseHead(response, 0));
        while (ok && !waitForStopOr(-1, 0)) ok = channel.writeAll(piece);
        return false;
    }
    if (!response.bodyFile.empty()) {
        // Opened at its end so that tellg gives the size for the head; the position goes back to
        // the start before reading.
        std::ifstream file(response.bodyFile, std::ios::binary | std::ios::ate);
        long long size = file ? static_cast<long long>(file.tellg()) : 0;
        file.seekg(0);
        bool ok = channel.writeAll(responseHead(response, size));
        std::vector<char> buffer(256 * 1024);
        // End of file shows only when a read falls short, so a file of exactly 1 MiB takes a fifth
        // pass, pause included, that sends nothing. The client has all its bytes after the third
        // pause.
        for (bool first = true; ok && file; first = false) {
            if (!first && response.chunkDelay.count() > 0 &&
                waitForStopOr(-1, static_cast<int>(response.chunkDelay.count())))
                return false;
            file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            if (file.gcount() > 0) ok = channel.writeAll(buffer.data(), static_cast<size_t>(file.gcount()));
        }
        return ok;
    }

    std::string body = response.body;
    bool complete = true;
    if (response.closeAfterBodyBytes >= 0 && static_cast<size_t>(response.closeAfterBodyBytes) < body.size()) {
        body.resize(static_cast<size_t>(response.closeAfterBodyBytes));
        complete = false;
    }
    // The pieces to write: the planned sizes within the body, then the rest.
    std::vector<size_t> pieces;
    size_t planned = 0;
    for (size_t size : response.chunkSizes) {
        // A body of 10 with sizes 4 and 4 becomes 4, 4 and 2; with 4 and 20 it becomes 4 and 6. A
        // size of 0 or a used-up body ends the plan.
        size_t n = std::min(size, body.size() - planned);
        if (n == 0) break;
        pieces.push_back(n);
        planned += n;
    }
    // An empty body still gets one piece of length 0, since the head is sent only along with a
    // piece.
    if (planned < body.size() || pieces.empty()) pieces.push_back(body.size() - planned);

    // The head goes out with the first piece.
    std::string head = responseHead(response, static_cast<long long>(response.body.size()));
    size_t offset = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && response.chunkDelay.count() > 0 &&
            waitForStopOr(-1, static_cast<int>(response.chunkDelay.count())))
            return false;
        // Runs on the connection's thread after the pause and without mMutex, so the callback may
        // call the server's own methods.
        if (response.beforeChunk) response.beforeChunk(i);
        if (!channel.writeAll((i == 0 ? head : std::string()) + body.substr(offset, pieces[i]))) return false;
        offset += pieces[i];
    }
    return complete;
}

}  // namespace testing_support
