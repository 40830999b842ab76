#pragma once

#include <cstddef>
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
// response: its status, code and, for a failed fetch, the reason in words.
// Owns its transport.
class HTTPRequest {
public:
    enum Verb : int32_t { Get = 0, Post = 1, Put = 2, Delete = 3 };
    using ProgressCallback = std::function<void(unsigned long long received,
                                                unsigned long long expected)>;
    // How many whole seconds the rate has been below the speed floor; 0
    // once it is back above it.
    using SlownessCallback = std::function<void(unsigned int seconds)>;
    // Every try fails once its rate has stayed below this floor this long,
    // unless setSpeedFloor() says otherwise.
    static constexpr unsigned int kSpeedFloorBytesPerSecond = 1024;
    static constexpr unsigned int kSpeedFloorSeconds = 30;
    // Called once per try before its first body byte (the response's code
    // and header fields are set; expectedLength is -1 when none was
    // announced). False ends the try at once as Failed.
    using ResponseCallback = std::function<bool(int statusCode, long long expectedLength)>;
    // Takes the body's bytes in place of the output stream. False ends the
    // try at once as Failed: the sender's next byte is never read.
    using DataCallback = std::function<bool(const char* bytes, size_t length)>;

    explicit HTTPRequest(const std::string& url);
    ~HTTPRequest();
    HTTPRequest(const HTTPRequest&) = delete;
    HTTPRequest& operator=(const HTTPRequest&) = delete;

    void setNumberOfDownloadTries(int tries);
    int getNumberOfTries() const;
    // A try fails once it has seen no progress for this long (30 s).
    void setTimeOut(unsigned int milliseconds);
    // Each try's connection set-up (name lookup, TCP, TLS) and the whole
    // try within these limits; 0 (the default) for none.
    void setConnectTimeOut(unsigned int milliseconds);
    void setTryTimeOut(unsigned int milliseconds);
    // A try fails when its rate stays below bytesPerSecond for seconds,
    // even while bytes still trickle in; 0 for no floor.
    void setSpeedFloor(unsigned int bytesPerSecond, unsigned int seconds);
    void setOutputStream(std::ostream& stream);
    void setOnProgress(const ProgressCallback& callback);
    // Called on the transport's thread about once a second while a try
    // runs below the speed floor, and once when it recovers.
    void setOnSlowness(const SlownessCallback& callback);
    void setOnResponse(const ResponseCallback& callback);
    void setOnData(const DataCallback& callback);
    // Sends the header field with every try (replacing one of that name).
    void setRequestHeader(const std::string& name, const std::string& value);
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
    void onSlownessCallback(unsigned int seconds);
    bool onResponseCallback(int statusCode, long long expectedLength);
    bool hasDataCallback() const { return static_cast<bool>(mOnData); }
    bool onDataCallback(const char* bytes, size_t length);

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
    SlownessCallback mOnSlowness;
    ResponseCallback mOnResponse;
    DataCallback mOnData;
    int mNumberOfTries;
};
