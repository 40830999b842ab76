#pragma once

// Polymorphic base of the transports that perform a request's fetch.
class HTTPRequestInternal {
public:
    virtual ~HTTPRequestInternal() = default;
};
