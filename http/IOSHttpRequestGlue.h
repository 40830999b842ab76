#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/UrlConnection.h"
#include "http/HTTPResponse.h"

class HTTPRequestInternalOSX;

// The transport's connection delegate: holds the URL request that every
// try sends, makes the tries, and turns each connection's events into the
// request's status, response code, body bytes and progress calls. Owned by
// its HTTPRequestInternalOSX. send() blocks its caller; the event handlers
// run on the connection's thread; abort() may come from any thread, an
// event handler included, and returns once no event of the try runs any
// more (from an event handler: once no further one can begin). The running
// connection and the try's end are guarded by the transport's mutex. A
// try whose in-memory body would exceed HTTPResponse::kMaxBodyBytes fails.
class IOSHttpRequestGlue : public host::UrlConnectionDelegate {
public:
    IOSHttpRequestGlue(HTTPRequestInternalOSX& parent, const std::string& url);
    ~IOSHttpRequestGlue() override;
    IOSHttpRequestGlue(const IOSHttpRequestGlue&) = delete;
    IOSHttpRequestGlue& operator=(const IOSHttpRequestGlue&) = delete;

    // Building the URL request. Header names compare in any case.
    void addValueForHTTPHeaderField(const std::string& value, const std::string& field);
    void setValueForHTTPHeaderField(const std::string& value, const std::string& field);
    void setHTTPMethod(const std::string& method);
    void setHTTPBody(const std::string& body);
    void setTimeout(unsigned int milliseconds);
    void setConnectTimeout(unsigned int milliseconds);
    void setTryTimeout(unsigned int milliseconds);
    void setSpeedFloor(unsigned int bytesPerSecond, unsigned int seconds);
    const host::UrlRequest& getURLRequest() const { return mRequest; }

    // Makes the request's tries; returns when the fetch has ended.
    void send();
    // Ends the running try as Aborted and cancels its connection; does
    // nothing outside a running try.
    void abort();

    void didReceiveResponse(int statusCode, long long expectedContentLength) override;
    void didReceiveData(const char* bytes, size_t length) override;
    void didFinishLoading() override;
    void didFailWithError(const host::UrlFailure& failure) override;
    void didStayBelowSpeedFloor(unsigned int seconds) override;
    void didReceiveHeaders(const std::vector<std::pair<std::string, std::string>>& headers) override;

private:
    // Sets the status (and the response code when it is not kNoCode) if the
    // running try has not ended yet, marks it ended and wakes send().
    void recordEndOfTry(HTTPResponse::Status status, int responseCode,
                        HTTPResponse::Limit limit = HTTPResponse::Limit::None,
                        const std::string& error = std::string(), bool proxyRefused = false);
    // From an event handler: ends the running try as Failed, empties the
    // in-memory body and cancels the connection.
    void failOversizedTry();
    // From an event handler: ends the running try as Failed for the reason
    // and cancels the connection, so that no further byte is read.
    void failTryFromEvent(const std::string& reason);
    static constexpr int kNoCode = -100;

    host::UrlRequest mRequest;
    std::unique_ptr<host::UrlConnection> mRestConnection;  // guarded by the parent's mutex
    int mStatusCode;
    int64_t mTotalReadBytes;
    HTTPRequestInternalOSX& mParentRequest;
    int64_t mResponseSize;
    bool mTryRunning;       // guarded by the parent's mutex
    int mCancelsInFlight;   // aborts cancelling outside the lock; guarded likewise
};
