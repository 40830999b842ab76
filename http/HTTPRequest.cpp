/*
 * Holds what a caller sets for one fetch and hands the work to the transport it owns. Settings go
 * two ways: the URL, number of tries and callbacks stay in fields here for the transport to read
 * back, while time limits, speed floor and header fields are passed on at once. send() and abort()
 * only forward; the transport reports back through setResponseStatus(), setResponse() and the
 * on...Callback() methods. The fields have no lock, so set them before send().
 */
#include "http/HTTPRequest.h"

#include "http/HTTPRequestInternalOSX.h"
#include "http/IOSHttpRequestGlue.h"

HTTPRequest::HTTPRequest(const std::string& url)
    : mURL(url), mContentType("text/plain"), mMethod(Get), mNumberOfTries(1) {
    // Created last: the transport reads the fields set above.
    mInternal = std::make_unique<HTTPRequestInternalOSX>(*this);
}

HTTPRequest::~HTTPRequest() = default;

void HTTPRequest::setNumberOfDownloadTries(int tries) { mNumberOfTries = tries; }

int HTTPRequest::getNumberOfTries() const { return mNumberOfTries; }

void HTTPRequest::setTimeOut(unsigned int milliseconds) {
    // The unchecked cast holds because the constructor creates exactly this transport type;
    // another type there would need every such cast changed.
    castRequestAs<HTTPRequestInternalOSX>().setTimeOut(milliseconds);
}

void HTTPRequest::setConnectTimeOut(unsigned int milliseconds) {
    castRequestAs<HTTPRequestInternalOSX>().getGlue().setConnectTimeout(milliseconds);
}

void HTTPRequest::setTryTimeOut(unsigned int milliseconds) {
    castRequestAs<HTTPRequestInternalOSX>().getGlue().setTryTimeout(milliseconds);
}

void HTTPRequest::setSpeedFloor(unsigned int bytesPerSecond, unsigned int seconds) {
    castRequestAs<HTTPRequestInternalOSX>().getGlue().setSpeedFloor(bytesPerSecond, seconds);
}

void HTTPRequest::setOutputStream(std::ostream& stream) { mResponse.setOutputStream(stream); }

void HTTPRequest::setOnProgress(const ProgressCallback& callback) { mOnProgress = callback; }

void HTTPRequest::setOnSlowness(const SlownessCallback& callback) { mOnSlowness = callback; }
void HTTPRequest::setOnResponse(const ResponseCallback& callback) { mOnResponse = callback; }

void HTTPRequest::setOnData(const DataCallback& callback) { mOnData = callback; }

void HTTPRequest::setRequestHeader(const std::string& name, const std::string& value) {
    // The glue takes the value first and the name second, the reverse of this method's order; both
    // are strings, so the compiler would not notice a swap.
    castRequestAs<HTTPRequestInternalOSX>().getGlue().setValueForHTTPHeaderField(value, name);
}

void HTTPRequest::send() { castRequestAs<HTTPRequestInternalOSX>().send(); }

void HTTPRequest::abort() { castRequestAs<HTTPRequestInternalOSX>().abort(); }

const HTTPResponse& HTTPRequest::getResponse() const { return mResponse; }

HTTPResponse& HTTPRequest::getResponseModify() { return mResponse; }

const std::string& HTTPRequest::getURL() const { return mURL; }

const std::string& HTTPRequest::getRequestBody() const { return mRequestBody; }

const std::string& HTTPRequest::getRequestContentType() const { return mContentType; }

HTTPRequest::Verb HTTPRequest::getRequestMethod() const { return mMethod; }

std::string HTTPRequest::getVerbAsString() const { return verbName(mMethod); }

std::string HTTPRequest::getCookieDataAsString() const { return cookieString(mCookies); }

std::string HTTPRequest::verbName(Verb verb) {
    switch (verb) {
        case Get: return "GET";
        case Post: return "POST";
        case Put: return "PUT";
        case Delete: return "DELETE";
    }
    // Reached by a Verb made from an integer outside the four enumerators, which the switch lets
    // through.
    return "None";
}

std::string HTTPRequest::cookieString(const std::map<std::string, std::string>& cookies) {
    std::string text;
    for (const auto& [name, value] : cookies) {
        if (!text.empty()) text += " ";
        text += name + "=" + value + ";";
    }
    return text;
}

void HTTPRequest::setResponseStatus(HTTPResponse::Status status) { mResponse.setStatus(status); }

void HTTPRequest::setResponse(int code) { mResponse.setResponseCode(code); }

void HTTPRequest::onProgressCallback(unsigned long long received, unsigned long long expected) {
    if (mOnProgress) mOnProgress(received, expected);
}

void HTTPRequest::onSlownessCallback(unsigned int seconds) {
    if (mOnSlowness) mOnSlowness(seconds);
}
bool HTTPRequest::onResponseCallback(int statusCode, long long expectedLength) {
    // With no callback set the response is accepted, so the body is read.
    return !mOnResponse || mOnResponse(statusCode, expectedLength);
}

// Unlike the callbacks above, not tested for being set: calling an empty std::function throws, so
// hasDataCallback() must be true first.
bool HTTPRequest::onDataCallback(const char* bytes, size_t length) { return mOnData(bytes, length); }
