#include "delta/FilePatchFormat.h"

#include <algorithm>

#include "delta/PatchFormat.h"

const char* FilePatchFormat::nameOf(Method method) {
    switch (method) {
    case Method::Zstd: return "zstd";
    case Method::ZstdRef: return "zstd-ref";
    case Method::OvDiff: return "ovdiff";
    }
    return "";
}

bool FilePatchFormat::methodFromName(const std::string& name, Method& method) {
    for (Method known : {Method::Zstd, Method::ZstdRef, Method::OvDiff}) {
        if (name == nameOf(known)) {
            method = known;
            return true;
        }
    }
    return false;
}

int FilePatchFormat::referenceWindowLog(uint64_t referenceSize, uint64_t targetSize) {
    return std::min(kMaxWindowLog, PatchHeader::windowLogFor(referenceSize + targetSize));
}

uint64_t FilePatchFormat::zigzag(int64_t value) {
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

int64_t FilePatchFormat::unzigzag(uint64_t value) {
    return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

int FilePatchFormat::getNumber(const char* bytes, size_t size, size_t& at, uint64_t& value) {
    uint64_t result = 0;
    size_t i = at;
    for (int shift = 0; shift < 64; shift += 7, ++i) {
        if (i >= size) return 0;
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (shift == 63 && byte > 1) return -1;
        result |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) {
            at = i + 1;
            value = result;
            return 1;
        }
    }
    return -1;
}
