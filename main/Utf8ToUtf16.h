#pragma once

#include <string>

// Decodes UTF-8 into UTF-16, characters outside the Basic Multilingual
// Plane as surrogate pairs. Each maximal ill-formed subsequence (a stray or
// truncated byte, an overlong form, an encoded surrogate, a value beyond
// U+10FFFF) becomes one U+FFFD.
std::u16string utf8ToUtf16(const std::string& text);
