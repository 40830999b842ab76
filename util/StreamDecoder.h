#pragma once

#include <cstddef>
#include <string>

// A decoder of a file fed as its bytes arrive, writing what it decodes to a
// file of its own and hashing each byte as it writes it, so that nothing is
// read back to be hashed. Feed every byte in order with feed(), then
// finish(): only a finish() that answers true means the decoded file is
// whole on disk, and only then does sha1() give its SHA-1. restart() starts
// over for input fed again from its first byte; discard() removes the file.
// Implemented by the LZMA-alone decoder and the patch applier; one thread at
// a time; failure by results, nothing throws.
class StreamDecoder {
public:
    virtual ~StreamDecoder() = default;

    // False once decoding has failed.
    virtual bool feed(const void* data, size_t size) = 0;
    virtual bool finish() = 0;
    // False when the file cannot be made anew.
    virtual bool restart() = 0;
    virtual void discard() = 0;
    // Whether it stopped for want of disk space.
    virtual bool outOfSpace() const = 0;
    // After a finish() that answered true: the SHA-1 of the decoded file,
    // 40 lower-case hexadecimal digits.
    virtual const std::string& sha1() const = 0;
    // And its SHA-256, where the decoder computes one (the patch applier;
    // the LZMA-alone decoder, which the launcher uses without OpenSSL,
    // does not): empty otherwise.
    virtual const std::string& sha256() const = 0;
};
