/*
 * Converts between bytes and Base64 text, packing three bytes or four characters into one 24-bit
 * group. decode() collects its result in a local string and hands it over only after the last
 * group has passed.
 */
#include "util/Base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The padding sign gives -1 like any foreign character, so "=" is refused wherever decode() has
// not counted it as padding.
int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string Base64::encode(const std::string& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t left = bytes.size() - i;
        // Without the cast to unsigned char, bytes from 0x80 up could be negative and spill ones
        // into the higher bits.
        unsigned long group = static_cast<unsigned char>(bytes[i]) << 16;
        if (left > 1) group |= static_cast<unsigned long>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        // One byte "f" (0x66) gives the values 25 and 32, then two padding signs: "Zg==".
        text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return text;
}

bool Base64::decode(const std::string& text, std::string& bytes) {
    if (text.size() % 4 != 0) return false;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int padding = 0;
        if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        unsigned long group = 0;
        for (size_t j = 0; j < 4; ++j) {
            // Padded places count as zero bits. In "Z===" padding is at most 2, so the second
            // character is still looked up and refused.
            int value = j >= 4 - static_cast<size_t>(padding) ? 0 : valueOf(text[i + j]);
            if (value < 0) return false;
            group = (group << 6) | static_cast<unsigned long>(value);
        }
        out += static_cast<char>((group >> 16) & 0xff);
        if (padding < 2) out += static_cast<char>((group >> 8) & 0xff);
        if (padding < 1) out += static_cast<char>(group & 0xff);
        // The bits that padding leaves unused must be zero, so that one
        // text names one byte string.
        if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0))
            return false;
    }
    bytes = out;
    return true;
}
