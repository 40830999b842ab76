#include "release/ReleaseFetcher.h"

#include <functional>

#include "host/SafeFile.h"
#include "http/HTTPRequest.h"

namespace {

// Connection set-up as the updater's manifest check allows it; a stalled or
// crawling transfer ends by the transport's own floor. One try: what
// failed is reported, not hidden by a second one.
const unsigned kConnectMs = 10000;

bool get(const std::string& url, unsigned long long maxBytes,
         const std::function<bool(const char*, size_t)>& sink, std::string& error) {
    if (url.rfind("https://", 0) != 0) {
        error = url + ": not an https:// URL";
        return false;
    }
    unsigned long long received = 0;
    bool tooLong = false;
    HTTPRequest request(url);
    request.setNumberOfDownloadTries(1);
    request.setConnectTimeOut(kConnectMs);
    request.setOnData([&](const char* bytes, size_t length) {
        received += length;
        if (received > maxBytes) {
            tooLong = true;
            return false;
        }
        return sink(bytes, length);
    });
    request.send();
    const HTTPResponse& response = request.getResponse();
    if (tooLong) {
        error = url + ": more than the " + std::to_string(maxBytes) + " bytes expected";
        return false;
    }
    if (response.getStatus() != HTTPResponse::Finished || response.getResponseCode() != 200) {
        error = url + ": " + response.describe();
        return false;
    }
    return true;
}

}  // namespace

bool ReleaseFetcher::fetch(const std::string& url, unsigned long long maxBytes, std::string& bytes,
                           std::string& error) {
    std::string body;
    bool ok = get(
        url, maxBytes,
        [&body](const char* data, size_t length) {
            body.append(data, length);
            return true;
        },
        error);
    if (ok) bytes = body;
    return ok;
}

bool ReleaseFetcher::fetchToFile(const std::string& url, unsigned long long maxBytes, const std::string& path,
                                 std::string& error) {
    host::SafeFile file = host::SafeFile::create(path, 0600);
    if (!file.isOpen()) {
        error = file.error();
        return false;
    }
    bool written = true;
    bool ok = get(
        url, maxBytes,
        [&](const char* data, size_t length) {
            written = file.write(data, length);
            return written;
        },
        error);
    if (!written) error = "cannot write " + path;
    return ok && written && file.close();
}
