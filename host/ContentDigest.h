#pragma once

#include <string>

namespace host {

// The SHA-256 of some bytes as 64 lower-case hexadecimal digits, through
// the system's crypto library, loaded on the first call like the signature
// checks' (host/Ed25519Verifier.h), so that a start that needs no digest
// loads nothing. False when the library cannot be loaded. Thread-safe.
bool sha256Hex(const std::string& bytes, std::string& hex);

}  // namespace host
