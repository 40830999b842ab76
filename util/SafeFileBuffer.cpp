/*
 * Passes bytes between a stream and the file it owns through two fixed arrays: overflow(), sync()
 * and close() share writeGathered() for output, and underflow() refills the input once it is used
 * up.
 */
#include "util/SafeFileBuffer.h"

#include <utility>

SafeFileBuffer::SafeFileBuffer(host::SafeFile file) : mFile(std::move(file)) {
    setp(mOutput, mOutput + kOutputBytes);
    // An empty get area, so the first read calls underflow().
    setg(mInput, mInput, mInput);
}

SafeFileBuffer::~SafeFileBuffer() {
    close();
}

bool SafeFileBuffer::close() {
    // Before the close, which happens even when this write failed.
    bool written = writeGathered();
    return mFile.close() && written;
}

bool SafeFileBuffer::writeGathered() {
    const size_t gathered = static_cast<size_t>(pptr() - pbase());
    // Bytes of a failed write are dropped, not written again later.
    setp(mOutput, mOutput + kOutputBytes);
    return gathered == 0 || mFile.write(mOutput, gathered);
}

SafeFileBuffer::int_type SafeFileBuffer::overflow(int_type c) {
    if (!writeGathered()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int SafeFileBuffer::sync() {
    return writeGathered() ? 0 : -1;
}

SafeFileBuffer::int_type SafeFileBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    long long n = mFile.read(mInput, kInputBytes);
    if (n < 0) mReadFailed = true;
    if (n <= 0) return traits_type::eof();
    setg(mInput, mInput, mInput + n);
    return traits_type::to_int_type(*gptr());
}
