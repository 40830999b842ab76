#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The byte coding shared by the zip reader, the patch format and the
// digests: little-endian numbers of fixed width, unsigned LEB128 numbers and
// lower-case hexadecimal. Stateless. Reads of fixed width take the bytes at
// the offset as they are: their callers check the bounds.
namespace ByteCoding {

uint16_t le16(const char* bytes);
uint32_t le32(const char* bytes);
uint64_t le64(const char* bytes);
inline uint16_t le16(const std::string& bytes, size_t at) { return le16(bytes.data() + at); }
inline uint32_t le32(const std::string& bytes, size_t at) { return le32(bytes.data() + at); }
inline uint64_t le64(const std::string& bytes, size_t at) { return le64(bytes.data() + at); }
void putLe64(std::string& out, uint64_t value);

// Appends the value as an unsigned LEB128 number (7 bits a byte, low first).
void putNumber(std::string& out, uint64_t value);
// The LEB128 number at bytes[at] of size bytes: 1 with at moved past it; 0
// when the bytes end within it; -1 when it passes 64 bits. Only 1 moves at.
int readNumber(const char* bytes, size_t size, size_t& at, uint64_t& value);
// The LEB128 number at bytes[at], moving at past it; false when the bytes end
// within it or it passes 64 bits.
bool nextNumber(const std::string& bytes, size_t& at, uint64_t& value);

// Two lower-case hexadecimal digits a byte.
std::string hex(const void* bytes, size_t length);
// Hexadecimal digits (lower-case, two a byte) as bytes appended to out;
// false, with out unchanged, for anything else.
bool appendFromHex(const std::string& digits, std::string& out);

}  // namespace ByteCoding
