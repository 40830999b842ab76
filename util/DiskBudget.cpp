#include "util/DiskBudget.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "host/DiskSpace.h"

namespace {

// How much may be written between two questions of the free space. A fresh
// question after every interval keeps the overshoot past the reserve under
// one interval per writer.
constexpr uint64_t kCheckInterval = 4ull << 20;

}  // namespace

DiskBudget::DiskBudget(std::string path, uint64_t reserve)
    : mPath(std::move(path)), mReserve(reserve), mAllowance(0) {}

uint64_t DiskBudget::total(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

bool DiskBudget::fits(uint64_t size) const {
    std::optional<unsigned long long> free = host::freeBytes(mPath);
    if (!free) return true;
    return *free >= mReserve && *free - mReserve >= size;
}

bool DiskBudget::spend(uint64_t bytes) {
    mUnchecked = total(mUnchecked, bytes);
    if (mUnchecked <= mAllowance) return true;
    std::optional<unsigned long long> free = host::freeBytes(mPath);
    mUnchecked = 0;
    if (!free) {
        mAllowance = kCheckInterval;
        return true;
    }
    if (*free < mReserve) return false;
    mAllowance = std::min<uint64_t>(kCheckInterval, *free - mReserve);
    return true;
}

void DiskBudget::reset() {
    mUnchecked = 0;
    mAllowance = 0;
}
