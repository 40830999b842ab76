/*
 * One-shot digest: a fresh hash takes s whole and finishes it.
 */
#include "util/SHA256.h"

std::string sha256(const std::string& s) {
    SHA256 hash;
    hash.update(s);
    return hash.final();
}
