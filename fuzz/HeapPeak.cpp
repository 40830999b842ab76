/*
 * Two allocator hooks feed a running byte total and its maximum, both process-wide atomics; the
 * constructor installs the hooks once, zeroes both and starts the counting.
 */
#include "fuzz/HeapPeak.h"

#include <sanitizer/allocator_interface.h>

#include <atomic>

#include "fuzz/FuzzRun.h"

namespace {

// The hooks are the allocator's, for the whole process; they count only
// while a HeapPeak is alive.
std::atomic<bool> counting{false};
std::atomic<int64_t> held{0};
std::atomic<int64_t> highest{0};

void onAllocation(const volatile void*, size_t size) {
    if (!counting.load(std::memory_order_relaxed)) return;
    const int64_t now = held.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) +
                        static_cast<int64_t>(size);
    int64_t seen = highest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once highest is at least now, whichever
    // thread raised it.
    while (now > seen && !highest.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void onRelease(const volatile void* pointer) {
    if (!counting.load(std::memory_order_relaxed) || pointer == nullptr) return;
    // Blocks older than the count are subtracted too, so held may go negative: freeing 100 and
    // then allocating 60 gives -40, and highest stays 0.
    held.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(pointer)), std::memory_order_relaxed);
}

bool installHooks() {
    return __sanitizer_install_malloc_and_free_hooks(onAllocation, onRelease) != 0;
}

}  // namespace

HeapPeak::HeapPeak() {
    static const bool installed = installHooks();
    if (!installed) FuzzRun::fault("the allocator's hooks cannot be installed");
    held = 0;
    highest = 0;
    counting = true;
}

HeapPeak::~HeapPeak() { counting = false; }

uint64_t HeapPeak::bytes() const { return static_cast<uint64_t>(highest.load()); }
