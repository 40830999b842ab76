/*
 * Carries zlib's running checksum from call to call, splitting inputs longer than uInt can count,
 * so no length is cut short.
 */
#include "util/Crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

void Crc32::update(const char* bytes, size_t length) {
    while (length > 0) {
        size_t piece = std::min<size_t>(length, std::numeric_limits<uInt>::max());
        mValue = static_cast<uint32_t>(
            crc32(mValue, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(piece)));
        bytes += piece;
        length -= piece;
    }
}
