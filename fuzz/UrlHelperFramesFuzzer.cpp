// The frames a URL helper process sends its parent, and the request frame
// the helper reads. Input: the bytes on the pipe.
// Checks: the events are the same whatever the pieces the bytes arrive in;
// every event delivered encodes back to the bytes it came from; nothing is
// delivered after the last event or from a refused frame; a request that
// reads encodes back to the same frame.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzRun.h"
#include "host/UrlHelperFrames.h"

namespace {

using host::UrlHelperFrames;

// Keeps each event as the frame that would carry it.
class Recorder : public host::UrlConnectionDelegate {
public:
    void didReceiveResponse(int statusCode, long long expected) override {
        frames.push_back(UrlHelperFrames::response(statusCode, expected));
    }
    void didReceiveData(const char* bytes, size_t length) override {
        // A data frame on the pipe may be longer than the pieces the helper sends.
        std::string frame = UrlHelperFrames::data(bytes, 0);
        for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
        frames.push_back(frame + std::string(bytes, length));
    }
    void didFinishLoading() override { frames.push_back(UrlHelperFrames::finished()); }
    void didFailWithError(const host::UrlFailure& failure) override {
        frames.push_back(UrlHelperFrames::failed(failure));
    }
    void didStayBelowSpeedFloor(unsigned int seconds) override {
        frames.push_back(UrlHelperFrames::belowFloor(seconds));
    }
    void didReceiveHeaders(const std::vector<std::pair<std::string, std::string>>& headers) override {
        frames.push_back(UrlHelperFrames::headers(headers));
    }
    void didNoteRoute(const std::string& note) override { frames.push_back(UrlHelperFrames::note(note)); }

    std::vector<std::string> frames;
};

struct Reading {
    std::vector<std::string> frames;
    UrlHelperFrames::Next last = UrlHelperFrames::Next::Incomplete;
    std::string consumed;
};

// Delivers the stream in pieces as the parent does, up to the last event
// or the first refused frame.
Reading readInPieces(const std::string& stream, size_t piece) {
    Reading reading;
    Recorder recorder;
    std::string pending;
    size_t removed = 0;
    for (size_t at = 0; at < stream.size(); at += piece) {
        pending.append(stream, at, piece);
        for (;;) {
            const size_t before = pending.size();
            reading.last = UrlHelperFrames::deliverNext(pending, recorder);
            if (reading.last != UrlHelperFrames::Next::Delivered && reading.last != UrlHelperFrames::Next::Ended) {
                if (pending.size() != before) FuzzRun::fault("a refused or partial frame was consumed");
                break;
            }
            removed += before - pending.size();
            if (reading.last == UrlHelperFrames::Next::Ended) break;
        }
        if (reading.last != UrlHelperFrames::Next::Incomplete) break;
    }
    reading.frames = recorder.frames;
    reading.consumed = stream.substr(0, removed);
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FuzzRun run;
    const size_t piece = data[0] % 16 + 1;
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

    const Reading whole = readInPieces(stream, stream.size() + 1);
    const Reading pieces = readInPieces(stream, piece);
    if (whole.frames != pieces.frames || whole.last != pieces.last)
        FuzzRun::fault("the events depend on the pieces the bytes arrive in");
    std::string encoded;
    for (const std::string& frame : whole.frames) encoded += frame;
    if (encoded != whole.consumed) FuzzRun::fault("an event does not encode back to its frame");
    if (whole.last == UrlHelperFrames::Next::Ended && whole.frames.empty()) FuzzRun::fault("ended without an event");

    host::UrlRequest request;
    std::string credentialsFile;
    if (host::UrlHelperFrames::readRequest(stream, request, credentialsFile) &&
        UrlHelperFrames::request(request, credentialsFile) != stream)
        FuzzRun::fault("a request does not encode back to its frame");
    return 0;
}
