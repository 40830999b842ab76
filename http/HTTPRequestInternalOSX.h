#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "http/HTTPRequestInternal.h"

class HTTPRequest;
class IOSHttpRequestGlue;

// The transport every HTTPRequest creates and owns: makes the request's
// tries over host connections and blocks send() until the fetch has ended.
// abort() may be called from any thread while send() blocks; the
// connection's events arrive on a thread of their own.
class HTTPRequestInternalOSX : public HTTPRequestInternal {
public:
    explicit HTTPRequestInternalOSX(HTTPRequest& request);
    ~HTTPRequestInternalOSX() override;
    HTTPRequestInternalOSX(const HTTPRequestInternalOSX&) = delete;
    HTTPRequestInternalOSX& operator=(const HTTPRequestInternalOSX&) = delete;

    void send();
    void abort();
    void setTimeOut(unsigned int milliseconds);

    HTTPRequest& getRequest() { return mHttpRequest; }
    IOSHttpRequestGlue& getGlue() { return *mGlue; }

private:
    // The glue records the end of each try under mMutex.
    friend class IOSHttpRequestGlue;

    std::mutex mMutex;                   // guards the glue's end-of-try record
    std::condition_variable mCondition;  // signalled when a try has ended
    HTTPRequest& mHttpRequest;
    unsigned int mTimeOut;
    std::unique_ptr<IOSHttpRequestGlue> mGlue;
};
