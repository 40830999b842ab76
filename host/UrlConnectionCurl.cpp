#include "host/UrlConnection.h"

#include "host/CurlLibrary.h"
#include "host/ProxyChoice.h"
#include "host/TrustStore.h"
#include "host/UrlHelperProcess.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

namespace host {

namespace {

using Clock = std::chrono::steady_clock;
using EasyPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using MultiPtr = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using SlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Body bytes handed over per read; large enough for fast local transfers.
constexpr long kBufferSize = 256 * 1024;
constexpr long kMaxRedirects = 10;

// libcurl's result as the platform's error code.
int errorCodeFor(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return kUrlErrorTimedOut;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return kUrlErrorUnsupportedURL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return kUrlErrorCannotFindHost;
        case CURLE_COULDNT_CONNECT: return kUrlErrorCannotConnectToHost;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING: return kUrlErrorNetworkConnectionLost;
        case CURLE_TOO_MANY_REDIRECTS: return kUrlErrorTooManyRedirects;
        case CURLE_WEIRD_SERVER_REPLY: return kUrlErrorBadServerResponse;
        case CURLE_PEER_FAILED_VERIFICATION: return kUrlErrorServerCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE: return kUrlErrorSecureConnectionFailed;
        case CURLE_ABORTED_BY_CALLBACK: return kUrlErrorCancelled;
        default: return kUrlErrorUnknown;
    }
}

bool isHttpsUrl(const CurlLibrary& curl, const std::string& url) {
    UrlPtr parsed(curl.url(), curl.url_cleanup);
    char* scheme = nullptr;
    if (!parsed || curl.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl.url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return false;
    bool https = strcasecmp(scheme, "https") == 0;
    curl.free(scheme);
    return https;
}

}  // namespace

bool UrlConnection::isCancelled() {
    std::lock_guard<std::mutex> lock(mDeliveryMutex);
    return mCancelled;
}

template <typename Event>
bool UrlConnection::deliver(Event&& event) {
    {
        std::lock_guard<std::mutex> lock(mDeliveryMutex);
        if (mCancelled) return false;
        mEventInFlight = true;
        mEventThread = std::this_thread::get_id();
    }
    event();
    {
        std::lock_guard<std::mutex> lock(mDeliveryMutex);
        mEventInFlight = false;
    }
    mEventEnded.notify_all();
    return true;
}

// The libcurl handles of one fetch and what the connection's thread keeps
// while it runs; touched only by that thread once started.
struct UrlConnection::Transfer {
    Transfer(UrlConnection& connection, const CurlLibrary* library)
        : owner(connection),
          curl(library),
          headers(nullptr, curl != nullptr ? curl->slist_free_all : nullptr),
          easy(curl != nullptr ? curl->easy_init() : nullptr, curl != nullptr ? curl->easy_cleanup : nullptr),
          multi(curl != nullptr ? curl->multi_init() : nullptr, curl != nullptr ? curl->multi_cleanup : nullptr) {}

    UrlConnection& owner;
    const CurlLibrary* curl;  // null when libcurl could not be loaded
    SlistPtr headers;         // outlives the handle that uses it
    EasyPtr easy;
    MultiPtr multi;
    CURLcode setup = CURLE_OK;  // first option that could not be set
    char errorText[CURL_ERROR_SIZE] = {};  // libcurl's words for a failure
    bool https = false;
    ProxyRoute route;
    bool proxyRefused = false;  // the proxy answered 407
    std::chrono::milliseconds timeout{0};
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds tryTimeout{0};
    unsigned int floorBytesPerSecond = 0;
    unsigned int floorSeconds = 0;
    // The speed floor's report: bytes received in all, at the last tick,
    // and since when the rate has been below the floor.
    unsigned long long receivedBytes = 0;
    unsigned long long bytesAtTick = 0;
    Clock::time_point floorTick;
    std::optional<Clock::time_point> belowFloorSince;
    Clock::time_point lastProgress;
    curl_off_t lastUploaded = 0;
    bool responseDelivered = false;
    // The header fields of the response being read (a redirect's are dropped
    // when the next status line comes).
    std::vector<std::pair<std::string, std::string>> responseHeaders;
    std::string requestUrl;

    template <typename T>
    void set(CURLoption option, T value) {
        CURLcode result = curl->easy_setopt(easy.get(), option, value);
        if (setup == CURLE_OK) setup = result;
    }

    // The peers' certificates are checked against one store per process
    // rather than files parsed anew for every transfer.
    void trustSystemStore() {
        TrustSources sources = currentTrustSources();
        if (curl->openSsl != nullptr) {
            set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
            set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
            set(CURLOPT_SSL_CTX_FUNCTION, &Transfer::onSslContext);
            set(CURLOPT_SSL_CTX_DATA, TrustStore::storeFor(sources));
            return;
        }
        // Another TLS library loads the files itself, one file at most: the
        // extra one only beside a hashed folder, never in place of the
        // system's bundle.
        if (!sources.directory.empty()) {
            set(CURLOPT_CAPATH, sources.directory.c_str());
            set(CURLOPT_CAINFO, sources.extraFile.empty() ? static_cast<const char*>(nullptr)
                                                          : sources.extraFile.c_str());
        } else {
            set(CURLOPT_CAINFO, sources.bundleFile.c_str());
        }
    }

    static CURLcode onSslContext(CURL*, void* context, void* store) {
        const CurlLibrary* curl = CurlLibrary::get();
        if (store == nullptr || curl == nullptr || curl->openSsl == nullptr) return CURLE_SSL_CACERT_BADFILE;
        curl->openSsl->setCertStore(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
        return CURLE_OK;
    }

    // Reports the response once, before its first byte or its end.
    bool deliverResponse() {
        if (responseDelivered) return true;
        responseDelivered = true;
        long status = 0;
        curl_off_t length = -1;
        curl->easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        curl->easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // Through a proxy, a plain http fetch hears the proxy's 407 as its
        // response: it is the proxy's failure, not the URL's answer.
        if (status == 407 && route.source != ProxyRoute::Source::None) {
            proxyRefused = true;
            return false;
        }
        // After followed redirects, the URL the answer came from.
        char* effective = nullptr;
        if (curl->easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr &&
            requestUrl != effective)
            responseHeaders.emplace_back(kFinalUrlField, effective);
        return owner.deliver([&] { owner.mDelegate.didReceiveHeaders(responseHeaders); }) &&
               owner.deliver([&] {
                   owner.mDelegate.didReceiveResponse(static_cast<int>(status), static_cast<long long>(length));
               });
    }

    // The failure that libcurl's result stands for, with the limit it
    // reached, if any, and its words.
    UrlFailure failureFor(CURLcode result) {
        if (refusedByProxy()) return proxyFailure();
        UrlFailure failure;
        failure.code = errorCodeFor(result);
        std::string words = curl != nullptr ? curl->easy_strerror(result) : "libcurl could not be loaded";
        if (errorText[0] != '\0') words += " (" + std::string(errorText) + ")";
        if (result == CURLE_OPERATION_TIMEDOUT) {
            if (!connected()) {
                failure.limit = UrlLimit::ConnectionSetUp;
                words = (connectTimeout.count() > 0 ? "the connection set-up took longer than " +
                                                             std::to_string(connectTimeout.count()) + " ms: "
                                                       : std::string("the connection set-up timed out: ")) +
                        words;
            } else if (floorBytesPerSecond > 0) {
                failure.limit = UrlLimit::SpeedFloor;
                words = "the rate stayed below " + std::to_string(floorBytesPerSecond) +
                        " bytes/s for " + std::to_string(floorSeconds) + " s: " + words;
            }
        }
        failure.reason = ProxyChoice::withoutCredentialsIn(words, route, requestUrl);
        return failure;
    }

    // Whether the proxy answered 407, to the tunnel's CONNECT or to a
    // plain http request.
    bool refusedByProxy() {
        if (proxyRefused) return true;
        long connectCode = 0;
        if (easy && curl->easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode) == CURLE_OK &&
            connectCode == 407)
            proxyRefused = true;
        return proxyRefused;
    }

    // The failure of a proxy that answered 407, noted for the player's
    // message; its credentials are never part of it.
    UrlFailure proxyFailure() {
        UrlFailure failure;
        failure.code = kUrlErrorBadProxyCredentials;
        failure.proxy = route.shown.empty() ? "the proxy" : route.shown;
        failure.reason = "the proxy " + failure.proxy +
                         (route.hasCredentials ? " refused the user name and password (HTTP 407)"
                                               : " asks for a user name and password (HTTP 407)");
        ProxyChoice::noteRefusal(failure.proxy);
        return failure;
    }

    // The route's proxy and its authentication.
    void useRoute() {
        if (route.source == ProxyRoute::Source::System) set(CURLOPT_PROXY, route.proxy.c_str());
        if (route.source == ProxyRoute::Source::None) return;
        if (!route.username.empty()) {
            set(CURLOPT_PROXYUSERNAME, route.username.c_str());
            set(CURLOPT_PROXYPASSWORD, route.password.c_str());
        }
        if (route.hasCredentials) {
            set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
            return;
        }
        // Without credentials only the system's own ticket can answer; the
        // empty user name tells libcurl to offer it.
        const curl_version_info_data* version = curl->version_info(CURLVERSION_NOW);
        if (version != nullptr && (version->features & CURL_VERSION_SPNEGO) != 0) {
            set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_NEGOTIATE));
            set(CURLOPT_PROXYUSERPWD, ":");
        }
    }

    // Whether the connection (TLS included, for https) has been made.
    bool connected() {
        curl_off_t tcp = 0;
        curl_off_t tls = 0;
        curl->easy_getinfo(easy.get(), CURLINFO_CONNECT_TIME_T, &tcp);
        curl->easy_getinfo(easy.get(), CURLINFO_APPCONNECT_TIME_T, &tls);
        return tcp > 0 && (!https || tls > 0);
    }

    // Once a second with a floor set: tells the delegate how long the rate
    // has been below it, and once when it is back above. False when
    // cancelled.
    bool reportSpeed(Clock::time_point now) {
        if (floorBytesPerSecond == 0 || now - floorTick < std::chrono::seconds(1)) return true;
        double seconds = std::chrono::duration<double>(now - floorTick).count();
        bool below = static_cast<double>(receivedBytes - bytesAtTick) < floorBytesPerSecond * seconds;
        floorTick = now;
        bytesAtTick = receivedBytes;
        if (below) {
            if (!belowFloorSince) belowFloorSince = now - std::chrono::duration_cast<Clock::duration>(
                                                              std::chrono::duration<double>(seconds));
            auto slow = std::chrono::duration_cast<std::chrono::seconds>(now - *belowFloorSince).count();
            unsigned int report = static_cast<unsigned int>(std::max<long long>(slow, 1));
            return owner.deliver([&] { owner.mDelegate.didStayBelowSpeedFloor(report); });
        }
        if (!belowFloorSince) return true;
        belowFloorSince.reset();
        return owner.deliver([&] { owner.mDelegate.didStayBelowSpeedFloor(0); });
    }

    static size_t onHeader(char* bytes, size_t size, size_t count, void* user) {
        Transfer& t = *static_cast<Transfer*>(user);
        t.lastProgress = Clock::now();
        t.keepHeader(std::string(bytes, size * count));
        return size * count;
    }

    // One header line as libcurl hands it over: a status line starts a new
    // response, "Name: value" is kept with the value's outer blanks removed.
    void keepHeader(const std::string& line) {
        if (line.compare(0, 5, "HTTP/") == 0) {
            responseHeaders.clear();
            return;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) return;
        size_t first = line.find_first_not_of(" \t", colon + 1);
        size_t last = line.find_last_not_of(" \t\r\n");
        std::string value = first == std::string::npos || last < first ? "" : line.substr(first, last - first + 1);
        responseHeaders.emplace_back(line.substr(0, colon), value);
    }

    static size_t onData(char* bytes, size_t size, size_t count, void* user) {
        Transfer& t = *static_cast<Transfer*>(user);
        size_t length = size * count;
        t.lastProgress = Clock::now();
        t.receivedBytes += length;
        if (!t.deliverResponse()) return 0;
        if (!t.owner.deliver([&] { t.owner.mDelegate.didReceiveData(bytes, length); })) return 0;
        return length;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
        Transfer& t = *static_cast<Transfer*>(user);
        if (uploaded != t.lastUploaded) {
            t.lastUploaded = uploaded;
            t.lastProgress = Clock::now();
        }
        return 0;
    }
};

// Hands a helper's events to the delegate as this connection's own.
struct UrlConnection::Relay : UrlConnectionDelegate {
    explicit Relay(UrlConnection& connection) : owner(connection) {}
    void didReceiveResponse(int statusCode, long long expectedContentLength) override {
        owner.deliver([&] { owner.mDelegate.didReceiveResponse(statusCode, expectedContentLength); });
    }
    void didReceiveData(const char* bytes, size_t length) override {
        owner.deliver([&] { owner.mDelegate.didReceiveData(bytes, length); });
    }
    void didFinishLoading() override {
        owner.deliver([&] { owner.mDelegate.didFinishLoading(); });
    }
    void didFailWithError(const UrlFailure& failure) override {
        // The helper's refusal is this process's, for the player's message.
        if (failure.code == kUrlErrorBadProxyCredentials) ProxyChoice::noteRefusal(failure.proxy);
        owner.deliver([&] { owner.mDelegate.didFailWithError(failure); });
    }
    void didStayBelowSpeedFloor(unsigned int seconds) override {
        owner.deliver([&] { owner.mDelegate.didStayBelowSpeedFloor(seconds); });
    }
    void didReceiveHeaders(const std::vector<std::pair<std::string, std::string>>& headers) override {
        owner.deliver([&] { owner.mDelegate.didReceiveHeaders(headers); });
    }
    // The helper's route is this process's to log.
    void didNoteRoute(const std::string& note) override { ProxyChoice::keepNote(note); }
    UrlConnection& owner;
};

UrlConnection::UrlConnection(const UrlRequest& request, UrlConnectionDelegate& delegate)
    : mDelegate(delegate) {
    // In a helper, libcurl is not loaded into this process at all.
    mHelper = UrlHelperClient::start(request);
    if (mHelper) return;
    mTransfer = std::make_unique<Transfer>(*this, CurlLibrary::get());
    Transfer& t = *mTransfer;
    if (t.curl == nullptr) {
        t.setup = CURLE_FAILED_INIT;
        return;
    }
    if (!t.easy || !t.multi) {
        t.setup = CURLE_OUT_OF_MEMORY;
        return;
    }
    t.timeout = std::chrono::milliseconds(request.timeoutMs);
    t.connectTimeout = std::chrono::milliseconds(request.connectTimeoutMs);
    t.tryTimeout = std::chrono::milliseconds(request.tryTimeoutMs);
    t.https = isHttpsUrl(*t.curl, request.url);
    t.requestUrl = request.url;
    t.set(CURLOPT_ERRORBUFFER, t.errorText);
    if (request.connectTimeoutMs > 0)
        t.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
    if (request.speedFloorBytesPerSecond > 0 && request.speedFloorSeconds > 0) {
        t.floorBytesPerSecond = request.speedFloorBytesPerSecond;
        t.floorSeconds = request.speedFloorSeconds;
        t.set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.speedFloorBytesPerSecond));
        t.set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.speedFloorSeconds));
    }

    t.set(CURLOPT_URL, request.url.c_str());
    t.set(CURLOPT_PROTOCOLS_STR, "http,https");
    // A fetch that began on TLS keeps it: its integrity rests on TLS alone.
    t.set(CURLOPT_REDIR_PROTOCOLS_STR, t.https ? "https" : "http,https");
    t.set(CURLOPT_FOLLOWLOCATION, 1L);
    t.set(CURLOPT_MAXREDIRS, kMaxRedirects);
    t.set(CURLOPT_SSL_VERIFYPEER, 1L);
    t.set(CURLOPT_SSL_VERIFYHOST, 2L);
    t.trustSystemStore();
    t.route = ProxyChoice::routeFor(request.url);
    t.useRoute();
    t.set(CURLOPT_NOSIGNAL, 1L);
    t.set(CURLOPT_BUFFERSIZE, kBufferSize);

    if (request.method == "GET") {
        t.set(CURLOPT_HTTPGET, 1L);
    } else {
        t.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!request.body.empty()) {
        t.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        t.set(CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    }
    for (const auto& [name, value] : request.headers) {
        // libcurl sends the line as it is: a line break in it would add
        // lines, a NUL would end it early.
        static const std::string kLineEnds("\r\n\0", 3);
        if ((name + value).find_first_of(kLineEnds) != std::string::npos) continue;
        // libcurl drops "Name:" with nothing after it; "Name;" sends it empty.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* extended = t.curl->slist_append(t.headers.get(), line.c_str());
        if (extended == nullptr) {
            t.setup = CURLE_OUT_OF_MEMORY;
            return;
        }
        if (!t.headers) t.headers.reset(extended);
    }
    t.set(CURLOPT_HTTPHEADER, t.headers.get());

    t.set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    t.set(CURLOPT_HEADERDATA, &t);
    t.set(CURLOPT_WRITEFUNCTION, &Transfer::onData);
    t.set(CURLOPT_WRITEDATA, &t);
    t.set(CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    t.set(CURLOPT_XFERINFODATA, &t);
    t.set(CURLOPT_NOPROGRESS, 0L);
}

UrlConnection::~UrlConnection() {
    cancel();
    if (mThread.joinable()) mThread.join();
}

void UrlConnection::start() {
    if (mThread.joinable()) return;
    mThread = std::thread([this] { run(); });
}

void UrlConnection::cancel() {
    {
        std::unique_lock<std::mutex> lock(mDeliveryMutex);
        mCancelled = true;
        // An event handler that cancels must not wait for itself.
        mEventEnded.wait(lock, [this] {
            return !mEventInFlight || mEventThread == std::this_thread::get_id();
        });
    }
    if (mHelper)
        mHelper->cancel();
    else if (mTransfer->multi)
        mTransfer->curl->multi_wakeup(mTransfer->multi.get());
}

void UrlConnection::run() {
    if (mHelper) {
        Relay relay(*this);
        mHelper->run(relay);
        return;
    }
    Transfer& t = *mTransfer;
    if (t.setup != CURLE_OK) {
        UrlFailure failure = t.failureFor(t.setup);
        deliver([&] { mDelegate.didFailWithError(failure); });
        return;
    }
    CURL* easy = t.easy.get();
    CURLM* multi = t.multi.get();
    const CurlLibrary& curl = *t.curl;
    curl.multi_add_handle(multi, easy);
    const Clock::time_point start = Clock::now();
    t.lastProgress = start;
    t.floorTick = start;

    // Drive the transfer until it ends, is cancelled or reaches one of the
    // limits kept here: the silence (libcurl's own time-outs measure whole
    // transfers or whole seconds, this one the pauses, to the
    // millisecond) and the whole try. libcurl keeps the connection
    // set-up's limit and the speed floor.
    for (;;) {
        if (isCancelled()) break;
        int running = 0;
        if (curl.multi_perform(multi, &running) != CURLM_OK) {
            UrlFailure failure{kUrlErrorUnknown, UrlLimit::None, "the transfer could not be driven"};
            deliver([&] { mDelegate.didFailWithError(failure); });
            break;
        }
        if (running == 0) {
            int pending = 0;
            CURLMsg* message = curl.multi_info_read(multi, &pending);
            CURLcode result = message != nullptr && message->msg == CURLMSG_DONE
                                  ? message->data.result
                                  : CURLE_RECV_ERROR;
            if (result == CURLE_OK) {
                if (t.deliverResponse()) {
                    deliver([&] { mDelegate.didFinishLoading(); });
                } else if (t.proxyRefused) {
                    UrlFailure failure = t.proxyFailure();
                    deliver([&] { mDelegate.didFailWithError(failure); });
                }
            } else {
                UrlFailure failure = t.failureFor(result);
                deliver([&] { mDelegate.didFailWithError(failure); });
            }
            break;
        }
        Clock::time_point now = Clock::now();
        auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - t.lastProgress);
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
        if (idle >= t.timeout) {
            UrlFailure failure{kUrlErrorTimedOut, UrlLimit::Silence,
                               "no progress for " + std::to_string(t.timeout.count()) + " ms"};
            deliver([&] { mDelegate.didFailWithError(failure); });
            break;
        }
        if (t.tryTimeout.count() > 0 && elapsed >= t.tryTimeout) {
            UrlFailure failure{kUrlErrorTimedOut, UrlLimit::WholeTry,
                               "the whole try took longer than " + std::to_string(t.tryTimeout.count()) + " ms"};
            deliver([&] { mDelegate.didFailWithError(failure); });
            break;
        }
        if (!t.reportSpeed(now)) break;
        long long waitMs = std::min<long long>((t.timeout - idle).count(), 1000);
        if (t.tryTimeout.count() > 0) waitMs = std::min<long long>(waitMs, (t.tryTimeout - elapsed).count());
        curl.multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(waitMs, 1)), nullptr);
    }
    curl.multi_remove_handle(multi, easy);
}

}  // namespace host
