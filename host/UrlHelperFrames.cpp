#include "host/UrlHelperFrames.h"

#include <algorithm>

namespace host {

namespace {

enum Kind : char {
    kRequest = 'Q',
    kResponse = 'R',
    kData = 'D',
    kFinished = 'F',
    kFailed = 'E',
    kBelowFloor = 'S',
    kHeaders = 'H',
    kNote = 'N',
};

class Writer {
public:
    void u32(uint32_t value) {
        for (int i = 0; i < 4; ++i) mBytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    void u64(uint64_t value) {
        for (int i = 0; i < 8; ++i) mBytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    void text(const std::string& value) {
        u32(static_cast<uint32_t>(value.size()));
        mBytes += value;
    }
    void raw(const char* bytes, size_t length) { mBytes.append(bytes, length); }
    // The frame of this kind around what was written.
    std::string frame(Kind kind) const {
        // The length counts the payload without the five header bytes: the data payload abc
        // becomes D, 03 00 00 00, abc, 8 bytes in all.
        Writer header;
        header.mBytes.push_back(kind);
        header.u32(static_cast<uint32_t>(mBytes.size()));
        return header.mBytes + mBytes;
    }

private:
    std::string mBytes;
};

class Reader {
public:
    Reader(const char* bytes, size_t length) : mBytes(bytes), mLeft(length) {}
    bool u32(uint32_t& value) {
        if (mLeft < 4) return false;
        value = 0;
        // Without the step through unsigned char, a byte such as 0xc8 would be sign-extended where
        // char is signed, and would set the higher bits of value too.
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(mBytes[i])) << (8 * i);
        skip(4);
        return true;
    }
    bool u64(uint64_t& value) {
        if (mLeft < 8) return false;
        value = 0;
        for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(mBytes[i])) << (8 * i);
        skip(8);
        return true;
    }
    bool text(std::string& value) {
        uint32_t length = 0;
        if (!u32(length) || mLeft < length) return false;
        value.assign(mBytes, length);
        skip(length);
        return true;
    }
    bool headers(std::vector<std::pair<std::string, std::string>>& headers) {
        uint32_t count = 0;
        if (!u32(count)) return false;
        headers.clear();
        // The count is not used to reserve memory: one too large for the payload fails at the
        // first text that is missing.
        for (uint32_t i = 0; i < count; ++i) {
            std::string name, value;
            if (!text(name) || !text(value)) return false;
            headers.emplace_back(std::move(name), std::move(value));
        }
        return true;
    }
    bool done() const { return mLeft == 0; }

private:
    void skip(size_t count) {
        mBytes += count;
        mLeft -= count;
    }
    const char* mBytes;
    size_t mLeft;
};

void writeHeaders(Writer& w, const std::vector<std::pair<std::string, std::string>>& headers) {
    w.u32(static_cast<uint32_t>(headers.size()));
    for (const auto& [name, value] : headers) {
        w.text(name);
        w.text(value);
    }
}

// The event of one whole frame, delivered when its payload reads as that
// event's, to its last byte.
bool deliver(char kind, Reader r, const char* payload, uint32_t length, UrlConnectionDelegate& delegate) {
    switch (kind) {
    case kResponse: {
        uint32_t status = 0;
        uint64_t expected = 0;
        if (!r.u32(status) || !r.u64(expected) || !r.done()) return false;
        delegate.didReceiveResponse(static_cast<int>(status), static_cast<long long>(expected));
        return true;
    }
    case kData:
        delegate.didReceiveData(payload, length);
        return true;
    case kFinished:
        if (!r.done()) return false;
        delegate.didFinishLoading();
        return true;
    case kFailed: {
        uint32_t code = 0, limit = 0;
        std::string reason, proxy;
        if (!r.u32(code) || !r.u32(limit) || !r.text(reason) || !r.text(proxy) || !r.done() ||
            limit > static_cast<uint32_t>(UrlLimit::SpeedFloor))
            return false;
        delegate.didFailWithError(
            UrlFailure{static_cast<int>(code), static_cast<UrlLimit>(limit), reason, proxy});
        return true;
    }
    case kHeaders: {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!r.headers(headers) || !r.done()) return false;
        delegate.didReceiveHeaders(headers);
        return true;
    }
    case kNote: {
        std::string note;
        if (!r.text(note) || !r.done()) return false;
        delegate.didNoteRoute(note);
        return true;
    }
    case kBelowFloor: {
        uint32_t seconds = 0;
        if (!r.u32(seconds) || !r.done()) return false;
        delegate.didStayBelowSpeedFloor(seconds);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

std::string UrlHelperFrames::request(const UrlRequest& request, const std::string& credentialsFile) {
    Writer w;
    w.text(request.url);
    w.text(request.method);
    w.text(request.body);
    writeHeaders(w, request.headers);
    for (unsigned int value : {request.timeoutMs, request.connectTimeoutMs, request.tryTimeoutMs,
                               request.speedFloorBytesPerSecond, request.speedFloorSeconds})
        w.u32(value);
    w.text(credentialsFile);
    return w.frame(kRequest);
}

bool UrlHelperFrames::readRequest(const std::string& frame, UrlRequest& request, std::string& credentialsFile) {
    if (frame.size() < kHeaderBytes || frame[0] != kRequest) return false;
    Reader length(frame.data() + 1, 4);
    uint32_t payload = 0;
    if (!length.u32(payload) || payload != frame.size() - kHeaderBytes) return false;
    Reader r(frame.data() + kHeaderBytes, payload);
    if (!r.text(request.url) || !r.text(request.method) || !r.text(request.body) || !r.headers(request.headers))
        return false;
    uint32_t values[5];
    for (uint32_t& value : values) {
        if (!r.u32(value)) return false;
    }
    request.timeoutMs = values[0];
    request.connectTimeoutMs = values[1];
    request.tryTimeoutMs = values[2];
    request.speedFloorBytesPerSecond = values[3];
    request.speedFloorSeconds = values[4];
    return r.text(credentialsFile) && r.done();
}

std::string UrlHelperFrames::response(int statusCode, long long expectedContentLength) {
    Writer w;
    w.u32(static_cast<uint32_t>(statusCode));
    // A negative length survives the trip: -1 travels as eight ff bytes and is cast back to -1 in
    // deliver().
    w.u64(static_cast<uint64_t>(expectedContentLength));
    return w.frame(kResponse);
}

std::string UrlHelperFrames::data(const char* bytes, size_t length) {
    Writer w;
    // Longer input is cut to its first kDataChunk bytes; the caller sends the rest in further
    // frames, stepping by the same constant.
    w.raw(bytes, std::min(length, kDataChunk));
    return w.frame(kData);
}

std::string UrlHelperFrames::finished() { return Writer().frame(kFinished); }

std::string UrlHelperFrames::failed(const UrlFailure& failure) {
    Writer w;
    w.u32(static_cast<uint32_t>(failure.code));
    w.u32(static_cast<uint32_t>(failure.limit));
    w.text(failure.reason);
    w.text(failure.proxy);
    return w.frame(kFailed);
}

std::string UrlHelperFrames::note(const std::string& text) {
    Writer w;
    w.text(text);
    return w.frame(kNote);
}

std::string UrlHelperFrames::belowFloor(unsigned int seconds) {
    Writer w;
    w.u32(seconds);
    return w.frame(kBelowFloor);
}

std::string UrlHelperFrames::headers(const std::vector<std::pair<std::string, std::string>>& headers) {
    Writer w;
    writeHeaders(w, headers);
    return w.frame(kHeaders);
}

UrlHelperFrames::Next UrlHelperFrames::deliverNext(std::string& pending, UrlConnectionDelegate& delegate) {
    if (pending.size() < kHeaderBytes) return Next::Incomplete;
    Reader header(pending.data() + 1, 4);
    uint32_t length = 0;
    header.u32(length);
    // Judged from the header alone, before the payload is there; otherwise a huge announced length
    // would keep the caller gathering bytes.
    if (length > kMaxFrame) return Next::TooLong;
    if (pending.size() - kHeaderBytes < length) return Next::Incomplete;
    // Copied now, since the erase below removes this byte and the return value still depends on
    // it.
    const char kind = pending[0];
    const char* payload = pending.data() + kHeaderBytes;
    if (!deliver(kind, Reader(payload, length), payload, length, delegate)) return Next::Unreadable;
    pending.erase(0, kHeaderBytes + length);
    return kind == kFinished || kind == kFailed ? Next::Ended : Next::Delivered;
}

}  // namespace host
