/*
 * Maps methods to their names and back, sizes windows, and folds signed numbers into unsigned
 * ones.
 */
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

// The sign moves to bit 0, so small negatives stay short: 0, -1, 1, -2 become 0, 1, 2, 3.
uint64_t FilePatchFormat::zigzag(int64_t value) {
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

// The low bit becomes a mask of zeros or ones: 3 gives 1 ^ -1, which is -2.
int64_t FilePatchFormat::unzigzag(uint64_t value) {
    return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}
