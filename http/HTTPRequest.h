#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "http/HTTPRequestInternal.h"
#include "http/HTTPResponse.h"

// Blocking fetch of one URL. Build one per fetch; send() may be called
// once and returns when the fetch has ended; abort() may be called from any
// thread while send() blocks. Received bytes and the progress callback are
// delivered on the transport's own thread. Failures show only in the
// response's status and code. Owns its transport.
class HTTPRequest {
public:
    enum Verb : int32_t { Get = 0, Post = 1, Put = 2, Delete = 3 };
    using ProgressCallback = std::function<void(unsigned long long received,
                                                unsigned long long expected)>;

    explicit HTTPRequest(const std::string& url);
    ~HTTPRequest();
    HTTPRequest(const HTTPRequest&) = delete;
    HTTPRequest& operator=(const HTTPRequest&) = delete;

    void setNumberOfDownloadTries(int tries);
    int getNumberOfTries() const;
    void setTimeOut(unsigned int milliseconds);
    void setOutputStream(std::ostream& stream);
    void setOnProgress(const ProgressCallback& callback);
    void send();
    void abort();

    const HTTPResponse& getResponse() const;
    HTTPResponse& getResponseModify();
    const std::string& getURL() const;
    const std::string& getRequestBody() const;
    const std::string& getRequestContentType() const;
    Verb getRequestMethod() const;
    std::string getVerbAsString() const;
    std::string getCookieDataAsString() const;
    // The wire name of a method value, "None" for a value without one.
    static std::string verbName(Verb verb);
    // "a=1; b=2;" in ascending order of name; empty for no cookies.
    static std::string cookieString(const std::map<std::string, std::string>& cookies);

    // For the transport only.
    void setResponseStatus(HTTPResponse::Status status);
    void setResponse(int code);
    void onProgressCallback(unsigned long long received, unsigned long long expected);

    template <typename T>
    T& castRequestAs() {
        return static_cast<T&>(*mInternal);
    }

private:
    std::string mURL;
    std::string mRequestBody;
    std::string mContentType;
    Verb mMethod;
    HTTPResponse mResponse;
    std::unique_ptr<HTTPRequestInternal> mInternal;
    std::map<std::string, std::string> mCookies;
    ProgressCallback mOnProgress;
    int mNumberOfTries;
};
