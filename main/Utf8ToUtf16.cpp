/*
 * Decodes in a single forward pass. Each lead byte is looked up for the number of bytes that must
 * follow and the range of the first of them, and the loop gathers payload bits until the sequence
 * is whole or a byte does not fit. Malformed input does not stop the pass: it leaves a replacement
 * unit, and decoding goes on at the first byte not consumed.
 */
#include "main/Utf8ToUtf16.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The allowed range of the second byte after a lead byte; the bytes after
// it are always 0x80-0xBF.
struct Lead {
    int continuation;  // bytes after the lead; 0 for an invalid lead
    unsigned char low, high;
};

Lead describe(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
    if (lead == 0xE0) return {2, 0xA0, 0xBF};                   // no overlong forms
    // Has to come before the E1-EF line, which also covers ED and would let surrogates through.
    if (lead == 0xED) return {2, 0x80, 0x9F};                   // no surrogates
    if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
    if (lead == 0xF0) return {3, 0x90, 0xBF};                   // no overlong forms
    if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
    if (lead == 0xF4) return {3, 0x80, 0x8F};                   // up to U+10FFFF
    return {0, 0, 0};
}

}  // namespace

std::u16string utf8ToUtf16(const std::string& text) {
    std::u16string out;
    // Enough for any input, since no sequence gives more units than it has bytes.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        Lead form = describe(lead);
        if (form.continuation == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // The mask is 0x1F, 0x0F or 0x07 for one, two or three continuation bytes. E2 82 AC gives
        // 2, then 0x82, then 0x20AC.
        char32_t code = lead & (0x3F >> form.continuation);
        size_t used = 1;
        bool complete = true;
        for (int k = 0; k < form.continuation; ++k) {
            if (i + used >= text.size()) {
                complete = false;
                break;
            }
            unsigned char next = static_cast<unsigned char>(text[i + used]);
            unsigned char low = k == 0 ? form.low : 0x80;
            unsigned char high = k == 0 ? form.high : 0xBF;
            if (next < low || next > high) {
                complete = false;
                break;
            }
            code = (code << 6) | (next & 0x3F);
            ++used;
        }
        // A byte that did not fit is not counted, so it is examined again as a lead. At least the
        // lead is consumed, which keeps the loop moving.
        i += used;
        if (!complete) {
            out += kReplacement;
        } else if (code < 0x10000) {
            out += static_cast<char16_t>(code);
        } else {
            // U+1F3AE leaves 0xF3AE: the upper ten bits 0x3C give D83C, the lower ten 0x3AE give
            // DFAE.
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        }
    }
    return out;
}
