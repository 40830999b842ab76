/*
 * Makes the tries of one request over host connections and turns their events into the state of
 * the response. The setters fill one request description, from which send() builds a new
 * connection for each try; it then sleeps on the parent's condition. A try ends when a connection
 * event, a refusal of received data or an abort() records the outcome and clears mTryRunning under
 * the parent's mutex. Whoever clears it first decides the outcome, and later ends of that try are
 * ignored.
 */
#include "http/IOSHttpRequestGlue.h"

#include <strings.h>

#include <algorithm>

#include "http/HTTPRequest.h"
#include "http/HTTPRequestInternalOSX.h"

namespace {

// The sizes are compared first, so "Accept" does not match "Accept-Encoding". Field names differ
// in nothing but case when they are the same field.
bool sameField(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Has no default case, so that a compiler can warn of a limit added to the enum but not here. A
// value outside the enum counts as None.
HTTPResponse::Limit limitOf(host::UrlLimit limit) {
    switch (limit) {
        case host::UrlLimit::None: return HTTPResponse::Limit::None;
        case host::UrlLimit::Silence: return HTTPResponse::Limit::Silence;
        case host::UrlLimit::ConnectionSetUp: return HTTPResponse::Limit::ConnectionSetUp;
        case host::UrlLimit::WholeTry: return HTTPResponse::Limit::WholeTry;
        case host::UrlLimit::SpeedFloor: return HTTPResponse::Limit::SpeedFloor;
    }
    return HTTPResponse::Limit::None;
}

}  // namespace

// These values stand until a setter replaces them. The two header fields can be replaced through
// setValueForHTTPHeaderField(); adding one again would leave both entries in the list.
IOSHttpRequestGlue::IOSHttpRequestGlue(HTTPRequestInternalOSX& parent, const std::string& url)
    : mStatusCode(0), mTotalReadBytes(0), mParentRequest(parent), mResponseSize(0), mTryRunning(false),
      mCancelsInFlight(0) {
    mRequest.url = url;
    mRequest.timeoutMs = 10000;
    mRequest.speedFloorBytesPerSecond = HTTPRequest::kSpeedFloorBytesPerSecond;
    mRequest.speedFloorSeconds = HTTPRequest::kSpeedFloorSeconds;
    addValueForHTTPHeaderField("utf-8", "Charset");
    addValueForHTTPHeaderField("Orvanta/OSX", "User-Agent");
}

IOSHttpRequestGlue::~IOSHttpRequestGlue() = default;

// Appends without looking for an entry of that name. The value comes before the field here, the
// reverse of the stored pair.
void IOSHttpRequestGlue::addValueForHTTPHeaderField(const std::string& value, const std::string& field) {
    mRequest.headers.emplace_back(field, value);
}

// Leaves exactly one entry of that name, at the place of the first and with its spelling. With A:
// 1, B: 2, a: 3, setting A to 9 leaves A: 9, B: 2.
void IOSHttpRequestGlue::setValueForHTTPHeaderField(const std::string& value, const std::string& field) {
    auto& headers = mRequest.headers;
    auto first = std::find_if(headers.begin(), headers.end(),
                              [&](const auto& h) { return sameField(h.first, field); });
    if (first == headers.end()) {
        headers.emplace_back(field, value);
        return;
    }
    first->second = value;
    headers.erase(std::remove_if(std::next(first), headers.end(),
                                 [&](const auto& h) { return sameField(h.first, field); }),
                  headers.end());
}

void IOSHttpRequestGlue::setHTTPMethod(const std::string& method) { mRequest.method = method; }

void IOSHttpRequestGlue::setHTTPBody(const std::string& body) { mRequest.body = body; }

void IOSHttpRequestGlue::setTimeout(unsigned int milliseconds) { mRequest.timeoutMs = milliseconds; }

void IOSHttpRequestGlue::setConnectTimeout(unsigned int milliseconds) {
    mRequest.connectTimeoutMs = milliseconds;
}

void IOSHttpRequestGlue::setTryTimeout(unsigned int milliseconds) { mRequest.tryTimeoutMs = milliseconds; }

void IOSHttpRequestGlue::setSpeedFloor(unsigned int bytesPerSecond, unsigned int seconds) {
    mRequest.speedFloorBytesPerSecond = bytesPerSecond;
    mRequest.speedFloorSeconds = seconds;
}

// Blocks until a try ends other than as Failed or the tries are used up. With a number of tries of
// 0 or less nothing is fetched and the response stays as it was. It must not run on a connection's
// own thread, whose events it waits for.
void IOSHttpRequestGlue::send() {
    HTTPRequest& request = mParentRequest.getRequest();
    for (int tries = 0; tries < request.getNumberOfTries(); ++tries) {
        // A retry starts the in-memory body afresh, so that it holds one
        // complete answer rather than a broken one followed by it.
        if (tries > 0) request.getResponseModify().discardBody();
        // Done for the first try too, so that a try that gets no answer does not show the fields
        // of an earlier one.
        request.getResponseModify().setHeaders({});
        std::unique_ptr<host::UrlConnection> ended;
        {
            std::unique_lock<std::mutex> lock(mParentRequest.mMutex);
            // Set before the start and under the lock. An event that ends the try needs the same
            // lock, so it has to wait until send() sleeps, and its wake-up cannot be missed.
            mTryRunning = true;
            mTotalReadBytes = 0;
            mRestConnection = std::make_unique<host::UrlConnection>(mRequest, *this);
            mRestConnection->start();
            // An abort cancels outside the lock; the connection must outlive it.
            mParentRequest.mCondition.wait(lock, [this] { return !mTryRunning && mCancelsInFlight == 0; });
            // Taken out under the lock, so that no abort() can pick up a connection that is about
            // to be destroyed.
            ended = std::move(mRestConnection);
        }
        // Outside the lock: an event still being delivered may need it, and
        // the destructor waits for the connection's thread.
        ended.reset();
        // Only Failed is tried again. A finished answer ends the loop whatever its status code,
        // and so does an abort.
        if (request.getResponse().getStatus() != HTTPResponse::Failed) break;
    }
}

void IOSHttpRequestGlue::abort() {
    host::UrlConnection* connection = nullptr;
    {
        std::lock_guard<std::mutex> lock(mParentRequest.mMutex);
        if (!mRestConnection) return;
        // A try that has already ended keeps its outcome. Recording Aborted before the cancel also
        // means that the connection's own report of the cancel finds the try over and changes
        // nothing.
        if (mTryRunning) {
            mParentRequest.getRequest().setResponseStatus(HTTPResponse::Aborted);
            mParentRequest.getRequest().getResponseModify().setFailure(HTTPResponse::Limit::None, "");
            mTryRunning = false;
        }
        connection = mRestConnection.get();
        // Counted under the same lock that gave out the pointer, so send() cannot wake in between
        // and destroy the connection.
        ++mCancelsInFlight;
    }
    // Without the lock: the cancel waits for an event in flight, and that
    // event may be recording the end of the try under the lock. send()
    // keeps the connection until the count is back to zero.
    connection->cancel();
    {
        std::lock_guard<std::mutex> lock(mParentRequest.mMutex);
        --mCancelsInFlight;
    }
    mParentRequest.mCondition.notify_all();
}

// Ends a try whose bytes would overfill the in-memory body. The body is emptied even when the try
// was already over, so a cut-off answer is never left to be read as a whole one. Must be called
// without the parent's mutex, which it takes itself and which is not recursive.
void IOSHttpRequestGlue::failOversizedTry() {
    std::lock_guard<std::mutex> lock(mParentRequest.mMutex);
    HTTPRequest& request = mParentRequest.getRequest();
    request.getResponseModify().discardBody();
    if (mTryRunning) {
        request.setResponseStatus(HTTPResponse::Failed);
        request.getResponseModify().setFailure(
            HTTPResponse::Limit::None,
            "the answer is larger than " + std::to_string(HTTPResponse::kMaxBodyBytes) + " bytes");
        mTryRunning = false;
        mParentRequest.mCondition.notify_all();
    }
    // On the connection's own thread: returns at once, no further event.
    if (mRestConnection) mRestConnection->cancel();
}

// Ends the try from inside one of its own events, with the reason as the response's error. Unlike
// failOversizedTry() it leaves the bytes already received in place; if a retry follows, send()
// discards them. The caller must not hold the parent's mutex.
void IOSHttpRequestGlue::failTryFromEvent(const std::string& reason) {
    std::lock_guard<std::mutex> lock(mParentRequest.mMutex);
    if (mTryRunning) {
        mParentRequest.getRequest().setResponseStatus(HTTPResponse::Failed);
        mParentRequest.getRequest().getResponseModify().setFailure(HTTPResponse::Limit::None, reason);
        mTryRunning = false;
        mParentRequest.mCondition.notify_all();
    }
    // Null once send() has taken the connection out, which can happen after an abort while this
    // event is still being delivered.
    if (mRestConnection) mRestConnection->cancel();
}

void IOSHttpRequestGlue::recordEndOfTry(HTTPResponse::Status status, int responseCode,
                                        HTTPResponse::Limit limit, const std::string& error, bool proxyRefused) {
    std::lock_guard<std::mutex> lock(mParentRequest.mMutex);
    // The try was already ended by an abort or a refusal, and that outcome stands.
    if (!mTryRunning) return;
    HTTPRequest& request = mParentRequest.getRequest();
    // With kNoCode the response keeps the code it had.
    if (responseCode != kNoCode) request.setResponse(responseCode);
    request.getResponseModify().setFailure(limit, error, proxyRefused);
    request.setResponseStatus(status);
    mTryRunning = false;
    mParentRequest.mCondition.notify_all();
}

void IOSHttpRequestGlue::didReceiveHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
    mParentRequest.getRequest().getResponseModify().setHeaders(headers);
}

void IOSHttpRequestGlue::didReceiveResponse(int statusCode, long long expectedContentLength) {
    // Kept for didFinishLoading(), which reports it as the code of the finished try.
    mStatusCode = statusCode;
    mResponseSize = expectedContentLength;
    HTTPRequest& request = mParentRequest.getRequest();
    if (!request.onResponseCallback(statusCode, expectedContentLength)) failTryFromEvent("the answer was refused");
}

void IOSHttpRequestGlue::didReceiveData(const char* bytes, size_t length) {
    HTTPRequest& request = mParentRequest.getRequest();
    HTTPResponse& response = request.getResponseModify();
    // Time-outs count only silences, so a server that keeps sending would
    // grow the in-memory body without end.
    if (response.writesToBody() && response.bodySize() + length > HTTPResponse::kMaxBodyBytes) {
        // The piece that would pass the limit is dropped whole. With 1048000 bytes held, a piece
        // of 1000 would make 1049000, more than 1048576, and fails the try; one of 576 just fits.
        failOversizedTry();
        return;
    }
    // With a data callback the output stream gets nothing, so the in-memory body stays empty.
    if (request.hasDataCallback()) {
        if (!request.onDataCallback(bytes, length)) {
            failTryFromEvent("the received bytes were refused");
            return;
        }
    } else {
        std::ostream& stream = response.getOutputStream();
        stream.write(bytes, static_cast<std::streamsize>(length));
        // A byte that could not be kept ends the try; the rest would be lost too.
        if (!stream) {
            failTryFromEvent("the received bytes could not be written");
            return;
        }
    }
    // No progress without an announced length (0, or -1 for none).
    if (mResponseSize > 0) {
        // Counted only after the bytes were taken. For an announced length of 1000, pieces of 400
        // and 600 report 400 of 1000 and then 1000 of 1000.
        mTotalReadBytes += static_cast<int64_t>(length);
        request.onProgressCallback(static_cast<unsigned long long>(mTotalReadBytes),
                                   static_cast<unsigned long long>(mResponseSize));
    }
}

void IOSHttpRequestGlue::didFinishLoading() { recordEndOfTry(HTTPResponse::Finished, mStatusCode); }

void IOSHttpRequestGlue::didFailWithError(const host::UrlFailure& failure) {
    // A cancel made by abort() or by a refusal has recorded its outcome beforehand, so Aborted is
    // dropped in those cases and a refused try stays Failed.
    if (failure.code == host::kUrlErrorCancelled) {
        recordEndOfTry(HTTPResponse::Aborted, kNoCode);
        return;
    }
    // A failure without words still gets a text made from its code, so the response's error is not
    // empty. The last argument marks a proxy that asked for credentials or refused them.
    recordEndOfTry(HTTPResponse::Failed, kNoCode, limitOf(failure.limit),
                   failure.reason.empty() ? "error " + std::to_string(failure.code) : failure.reason,
                   failure.code == host::kUrlErrorBadProxyCredentials);
}

// Only passes the seconds on; the try goes on and its state is not touched.
void IOSHttpRequestGlue::didStayBelowSpeedFloor(unsigned int seconds) {
    mParentRequest.getRequest().onSlownessCallback(seconds);
}
