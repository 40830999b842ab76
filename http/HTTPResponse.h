#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Outcome of one fetch: status, HTTP status code, why it failed and, unless
// the bytes were redirected to a caller's stream, the body.
class HTTPResponse {
public:
    enum Status : int32_t { Idle = 0, Sending = 1, Finished = 2, Aborted = 3, Failed = 4 };
    // The limit that ended the last try, when one did.
    enum class Limit { None, Silence, ConnectionSetUp, WholeTry, SpeedFloor };
    // The in-memory body holds at most this much; a try that brings more
    // fails. A caller's stream has no limit.
    static constexpr size_t kMaxBodyBytes = 1024 * 1024;

    HTTPResponse();
    // The body stream lives inside this object; a copy would dangle.
    HTTPResponse(const HTTPResponse&) = delete;
    HTTPResponse& operator=(const HTTPResponse&) = delete;

    Status getStatus() const;
    void setStatus(Status status);
    // -100 until a try has finished.
    int getResponseCode() const;
    void setResponseCode(int code);
    std::ostream& getOutputStream();
    // Not owned; must outlive the fetch.
    void setOutputStream(std::ostream& stream);
    // Everything written to the in-memory body; empty after a redirection.
    std::string getBody() const;
    // Why the last try failed, in words: libcurl's message, or the limit
    // reached. Empty unless the status is Failed.
    const std::string& getError() const { return mError; }
    Limit getLimit() const { return mLimit; }
    // Whether the last try failed because the proxy asked for credentials
    // or refused them (HTTP 407).
    bool proxyRefused() const { return mProxyRefused; }
    // The outcome in words, for a log line: "HTTP status 404", "aborted",
    // the error of a failed fetch.
    std::string describe() const;
    // The value of the last try's header field of that name (any case);
    // empty when it sent none.
    std::string getHeader(const std::string& name) const;
    // The URL the response came from after followed redirects; empty when
    // it came from the URL asked for.
    std::string getFinalUrl() const;
    void setHeaders(std::vector<std::pair<std::string, std::string>> headers);

private:
    friend class IOSHttpRequestGlue;
    // Empties the in-memory body before a retry, so that it holds one try's
    // bytes; a caller's stream is left alone.
    void discardBody();
    // Whether received bytes go to the in-memory body, and how many it holds.
    bool writesToBody() const { return mOutputStream == &mBody; }
    size_t bodySize();
    void setFailure(Limit limit, const std::string& error, bool proxyRefused = false) {
        mLimit = limit;
        mError = error;
        mProxyRefused = proxyRefused;
    }

    int mResponseCode;
    Status mStatus;
    std::stringstream mBody;
    std::ostream* mOutputStream;
    Limit mLimit = Limit::None;
    std::string mError;
    bool mProxyRefused = false;
    std::vector<std::pair<std::string, std::string>> mHeaders;
};
