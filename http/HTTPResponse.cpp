/*
 * Keeps the outcome of one fetch and decides where its bytes go. The output stream pointer starts
 * at the in-memory body, and comparing it with that body tells whether the bytes are kept here or
 * in a caller's stream. Nothing here takes a lock.
 */
#include "http/HTTPResponse.h"

#include <strings.h>

#include "host/UrlConnection.h"

HTTPResponse::HTTPResponse() : mResponseCode(-100), mStatus(Idle), mOutputStream(&mBody) {}

HTTPResponse::Status HTTPResponse::getStatus() const { return mStatus; }

void HTTPResponse::setStatus(Status status) { mStatus = status; }

int HTTPResponse::getResponseCode() const { return mResponseCode; }

void HTTPResponse::setResponseCode(int code) { mResponseCode = code; }

std::ostream& HTTPResponse::getOutputStream() { return *mOutputStream; }

void HTTPResponse::setOutputStream(std::ostream& stream) { mOutputStream = &stream; }

std::string HTTPResponse::getBody() const { return mBody.str(); }

void HTTPResponse::discardBody() {
    if (mOutputStream != &mBody) return;
    // Both calls are needed: str() replaces the content, while clear() only resets the error
    // flags, which would make the stream refuse the next try's writes.
    mBody.str(std::string());
    mBody.clear();
}

size_t HTTPResponse::bodySize() {
    // The write position equals the size because bytes are only appended. It is -1 on a failed
    // stream, which counts as 0.
    std::streamoff size = mBody.tellp();
    return size > 0 ? static_cast<size_t>(size) : 0;
}

std::string HTTPResponse::describe() const {
    switch (mStatus) {
        case Idle: return "not sent";
        case Sending: return "not ended";
        case Finished: return "HTTP status " + std::to_string(mResponseCode);
        case Aborted: return "aborted";
        case Failed: return mError.empty() ? "failed" : mError;
    }
    return "unknown";
}

std::string HTTPResponse::getHeader(const std::string& name) const {
    // The first match wins when a field was sent more than once.
    for (const auto& [field, value] : mHeaders)
        if (strcasecmp(field.c_str(), name.c_str()) == 0) return value;
    return "";
}

// The final URL travels among the header fields, so setHeaders() replaces it with them.
std::string HTTPResponse::getFinalUrl() const { return getHeader(host::kFinalUrlField); }

void HTTPResponse::setHeaders(std::vector<std::pair<std::string, std::string>> headers) {
    mHeaders = std::move(headers);
}
