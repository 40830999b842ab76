#pragma once

#include <cstdint>
#include <string>

// Keeps what one writer adds to a file system within the free space minus a
// reserve, so that an archive cannot fill the disk that the player's other
// programs need. Ask fits() before writing a declared size; count every
// write with spend(). Not thread-safe; one writer per budget. Where the file
// system cannot be asked for its free space, nothing is refused (write
// errors still stop the writer).
class DiskBudget {
public:
    // What stays free on the disk: enough for the system and the player's
    // programs to go on, small enough for a modest disk to hold a runtime.
    static constexpr uint64_t kDefaultReserve = 32ull << 20;

    // path names the file or folder whose file system is written (an
    // existing one: a missing path's file system cannot be asked).
    explicit DiskBudget(std::string path, uint64_t reserve = kDefaultReserve);

    // a + b, or the largest size where the sum would wrap: announced and
    // declared sizes are added with it, so that no sum of them slips under
    // a budget.
    static uint64_t total(uint64_t a, uint64_t b);

    // Whether size more bytes fit now, the reserve left free.
    bool fits(uint64_t size) const;
    // Counts bytes just written. The free space is asked again after every
    // few MiB (others may write the same disk meanwhile); false once it has
    // fallen under the reserve.
    bool spend(uint64_t bytes);
    // Starts counting afresh (the writer removed what it wrote).
    void reset();

private:
    std::string mPath;
    uint64_t mReserve;
    uint64_t mUnchecked = 0;  // bytes spent since the free space was last asked
    uint64_t mAllowance;      // what may be spent before asking again
};
