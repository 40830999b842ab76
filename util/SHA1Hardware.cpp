#include "util/SHA1Hardware.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

#include <utility>

// Only transform() and its helpers use the SHA and SSE4.1 instructions; the
// rest of this unit, the CPU check included, is built for the baseline.
#define ORVANTA_SHA_TARGET __attribute__((target("sha,sse4.1")))

namespace {

struct Registers {
    __m128i abcd;
    __m128i e0;
    __m128i e1;
    __m128i msg[4];
};

// Rounds 4*I .. 4*I+3. The message words for later groups are prepared
// while these rounds run: sha1msg1 three groups ahead, the xor two groups
// ahead and sha1msg2 one group ahead. The first four groups' words are in
// r.msg already, in the order the instructions want them: first word highest.
template <int I>
ORVANTA_SHA_TARGET inline void roundGroup(Registers& r) {
    constexpr int kFunction = I / 5;
    __m128i& msg = r.msg[I % 4];
    // The E operand alternates between two registers from group to group.
    __m128i& e = (I % 2 == 0) ? r.e0 : r.e1;
    __m128i& other = (I % 2 == 0) ? r.e1 : r.e0;
    if constexpr (I == 0)
        e = _mm_add_epi32(e, msg);
    else
        e = _mm_sha1nexte_epu32(e, msg);
    other = r.abcd;
    if constexpr (I >= 3 && I <= 18) r.msg[(I + 1) % 4] = _mm_sha1msg2_epu32(r.msg[(I + 1) % 4], msg);
    r.abcd = _mm_sha1rnds4_epu32(r.abcd, e, kFunction);
    if constexpr (I >= 1 && I <= 16) r.msg[(I + 3) % 4] = _mm_sha1msg1_epu32(r.msg[(I + 3) % 4], msg);
    if constexpr (I >= 2 && I <= 17) r.msg[(I + 2) % 4] = _mm_xor_si128(r.msg[(I + 2) % 4], msg);
}

template <int... I>
ORVANTA_SHA_TARGET inline void allRounds(Registers& r, std::integer_sequence<int, I...>) {
    (roundGroup<I>(r), ...);
}

// The digest words a..d with a in the highest lane; e in the highest lane of e0.
ORVANTA_SHA_TARGET inline void loadDigest(Registers& r, const uint32_t digest[5]) {
    r.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digest)), 0x1b);
    r.e0 = _mm_set_epi32(static_cast<int>(digest[4]), 0, 0, 0);
}

ORVANTA_SHA_TARGET inline void storeDigest(const Registers& r, uint32_t digest[5]) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digest), _mm_shuffle_epi32(r.abcd, 0x1b));
    digest[4] = static_cast<uint32_t>(_mm_extract_epi32(r.e0, 3));
}

// One block whose words are in r.msg, on the digest in r.
ORVANTA_SHA_TARGET inline void compress(Registers& r) {
    const __m128i abcdSaved = r.abcd;
    const __m128i eSaved = r.e0;
    r.e1 = _mm_setzero_si128();
    allRounds(r, std::make_integer_sequence<int, 20>());
    // After group 19 (odd) the next E sits in e0.
    r.e0 = _mm_sha1nexte_epu32(r.e0, eSaved);
    r.abcd = _mm_add_epi32(r.abcd, abcdSaved);
}

}  // namespace

namespace {

// SSE4.1 is leaf 1 ECX bit 19, SHA leaf 7 EBX bit 29; asked through cpuid
// because not every compiler knows "sha" for __builtin_cpu_supports.
bool processorHasShaInstructions() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_SSE4_1) == 0) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & bit_SHA) != 0;
}

}  // namespace

bool SHA1Hardware::isSupported() {
    static const bool supported = processorHasShaInstructions();
    return supported;
}

ORVANTA_SHA_TARGET void SHA1Hardware::transform(uint32_t digest[5], const uint32_t block[16]) {
    Registers r;
    loadDigest(r, digest);
    for (int i = 0; i < 4; ++i)
        r.msg[i] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 4 * i)), 0x1b);
    compress(r);
    storeDigest(r, digest);
}

ORVANTA_SHA_TARGET void SHA1Hardware::transformBlocks(uint32_t digest[5], const char* bytes, size_t blocks) {
    // Big-endian words, first word highest: every byte of the 16 reversed.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    Registers r;
    loadDigest(r, digest);
    for (size_t b = 0; b < blocks; ++b, bytes += 64) {
        for (int i = 0; i < 4; ++i)
            r.msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i)), reverse);
        compress(r);
    }
    storeDigest(r, digest);
}

#else

bool SHA1Hardware::isSupported() {
    return false;
}

void SHA1Hardware::transform(uint32_t[5], const uint32_t[16]) {}

void SHA1Hardware::transformBlocks(uint32_t[5], const char*, size_t) {}

#endif
