#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

// Outcome of one fetch: status, HTTP status code and, unless the bytes were
// redirected to a caller's stream, the body.
class HTTPResponse {
public:
    enum Status : int32_t { Idle = 0, Sending = 1, Finished = 2, Aborted = 3, Failed = 4 };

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

private:
    friend class IOSHttpRequestGlue;
    // Empties the in-memory body before a retry, so that it holds one try's
    // bytes; a caller's stream is left alone.
    void discardBody();

    int mResponseCode;
    Status mStatus;
    std::stringstream mBody;
    std::ostream* mOutputStream;
};
