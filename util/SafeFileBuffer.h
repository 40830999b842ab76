#pragma once

#include <streambuf>

#include "host/SafeFile.h"

// The stream buffer behind File's stream: reads and writes of a std::iostream
// on a host::SafeFile that it owns, so that every stream on our files opens
// under the host layer's rule. Output is gathered in 4 KiB and written when
// full and at every flush; a failed write makes the stream bad. Reading and
// writing are not mixed on one buffer, and it does not seek. One thread.
class SafeFileBuffer : public std::streambuf {
public:
    explicit SafeFileBuffer(host::SafeFile file);
    // Writes what is gathered; its failure is lost (call close() to see it).
    ~SafeFileBuffer() override;
    SafeFileBuffer(const SafeFileBuffer&) = delete;
    SafeFileBuffer& operator=(const SafeFileBuffer&) = delete;

    bool isOpen() const { return mFile.isOpen(); }
    // Whether a read failed (the stream sees only its end).
    bool readFailed() const { return mReadFailed; }
    // Writes what is gathered and closes the file; false when either fails.
    bool close();

protected:
    int_type overflow(int_type c) override;
    int sync() override;
    int_type underflow() override;

private:
    bool writeGathered();

    static constexpr size_t kOutputBytes = 4096;
    static constexpr size_t kInputBytes = 64 * 1024;

    host::SafeFile mFile;
    bool mReadFailed = false;
    char mOutput[kOutputBytes];
    char mInput[kInputBytes];
};
