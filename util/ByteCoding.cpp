/*
 * Converts between integers or raw bytes and their stored forms. The wider fixed-width reads are
 * built from the narrower ones, and nextNumber() reduces the three results of readNumber() to
 * success or failure. The parsers of variable input store their results only after success, so a
 * caller's position and output survive bad input.
 */
#include "util/ByteCoding.h"

namespace {

const char kDigits[] = "0123456789abcdef";

int digitValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

}  // namespace

namespace ByteCoding {

uint16_t le16(const char* bytes) {
    // Going through unsigned char stops a byte such as 0x88 from being sign-extended over the
    // higher bits where char is signed.
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8);
}

uint32_t le32(const char* bytes) {
    return static_cast<uint32_t>(le16(bytes)) | static_cast<uint32_t>(le16(bytes + 2)) << 16;
}

uint64_t le64(const char* bytes) {
    return static_cast<uint64_t>(le32(bytes)) | static_cast<uint64_t>(le32(bytes + 4)) << 32;
}

void putLe64(std::string& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

void putNumber(std::string& out, uint64_t value) {
    // The high bit marks that more bytes follow: 300 gives 0xAC (0x2C with the bit set), then
    // 0x02.
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

int readNumber(const char* bytes, size_t size, size_t& at, uint64_t& value) {
    uint64_t result = 0;
    size_t i = at;
    for (int shift = 0; shift < 64; shift += 7, ++i) {
        if (i >= size) return 0;
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        // Nine bytes have filled 63 bits, so the tenth may add only one; a larger byte would
        // overflow or ask for an eleventh.
        if (shift == 63 && byte > 1) return -1;
        result |= static_cast<uint64_t>(byte & 0x7f) << shift;
        // Padded forms are accepted too: 0x80 0x00 reads as 0.
        if ((byte & 0x80) == 0) {
            at = i + 1;
            value = result;
            return 1;
        }
    }
    return -1;
}

bool nextNumber(const std::string& bytes, size_t& at, uint64_t& value) {
    return readNumber(bytes.data(), bytes.size(), at, value) == 1;
}

std::string hex(const void* bytes, size_t length) {
    const unsigned char* data = static_cast<const unsigned char*>(bytes);
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 15]);
    }
    return text;
}

bool appendFromHex(const std::string& digits, std::string& out) {
    if (digits.size() % 2 != 0) return false;
    // Collected apart from out, since a bad digit may follow good pairs.
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = digitValue(digits[i]);
        const int low = digitValue(digits[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    out += bytes;
    return true;
}

}  // namespace ByteCoding
