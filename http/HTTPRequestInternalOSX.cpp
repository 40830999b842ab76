/*
 * Fills the glue with the request's cookies, content type, method and body and lets it run the
 * fetch, with the time-out and abort() forwarded to it as well.
 */
#include "http/HTTPRequestInternalOSX.h"

#include "http/HTTPRequest.h"
#include "http/IOSHttpRequestGlue.h"

HTTPRequestInternalOSX::HTTPRequestInternalOSX(HTTPRequest& request)
    : mHttpRequest(request), mTimeOut(30000) {
    mGlue = std::make_unique<IOSHttpRequestGlue>(*this, mHttpRequest.getURL());
    // Needs mGlue, so it follows its creation.
    setTimeOut(mTimeOut);
}

HTTPRequestInternalOSX::~HTTPRequestInternalOSX() = default;

void HTTPRequestInternalOSX::setTimeOut(unsigned int milliseconds) {
    mTimeOut = milliseconds;
    mGlue->setTimeout(milliseconds);
}

void HTTPRequestInternalOSX::send() {
    mHttpRequest.setResponseStatus(HTTPResponse::Sending);
    mGlue->setValueForHTTPHeaderField(mHttpRequest.getCookieDataAsString(), "Cookie");
    mGlue->addValueForHTTPHeaderField(mHttpRequest.getRequestContentType(), "Content-Type");
    mGlue->setHTTPMethod(mHttpRequest.getVerbAsString());
    // No body is set for an empty one; the default GET request goes out without a Content-Length.
    if (!mHttpRequest.getRequestBody().empty()) mGlue->setHTTPBody(mHttpRequest.getRequestBody());
    mGlue->send();
}

void HTTPRequestInternalOSX::abort() {
    if (mGlue) mGlue->abort();
}
