#pragma once

#include <string>

// Base64 of RFC 4648 (standard alphabet, "=" padding), as keys and
// signatures are written. Stateless; never throws.
class Base64 {
public:
    static std::string encode(const std::string& bytes);
    // Strict: the length a multiple of four, only the alphabet, padding only
    // at the end and its unused bits zero. False, with bytes untouched, for
    // anything else (white space included).
    static bool decode(const std::string& text, std::string& bytes);
};
