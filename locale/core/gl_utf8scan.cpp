/*
** Direct scanning of UTF-8 text (see gl_utf8scan.h): the check that a
** context's character table holds every well-formed UTF-8 character, made
** once when the context is finished, and the scans of well-formed text;
** and the walk of other multibyte tables whose bytes below 0x80 are
** characters of their own, with runs of those taken in blocks.
** The scans trust nothing about their input but its length: every byte
** they accept has been checked against the well-formed forms, and they
** never read past the length they are given.
*/
#include "locale/core/gl_utf8scan.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
/* The block check needs SSSE3's byte shuffles (AVX2's for blocks of 32),
** which the baseline build does not assume: it is compiled for them apart
** and used only when the processor says it has them. */
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define UTF8_BLOCKS 1
#include <immintrin.h>
#include <tmmintrin.h>
#define UTF8_KERNEL __attribute__((target("ssse3")))
#define UTF8_KERNEL_WIDE __attribute__((target("avx2")))
#else
#define UTF8_BLOCKS 0
#endif

namespace
{

/* The child reached through byte b of n, or null when b does not go on. */
const MbNode *inner(const MbNode *n, uint8_t b)
{
    if (n == nullptr || n->state_map == nullptr || n->state_map[b] != MBT_INNER || n->children == nullptr ||
        n->child_index == nullptr)
        return nullptr;
    return &n->children[n->child_index[b]];
}

bool ends(const MbNode *n, uint8_t b)
{
    return n != nullptr && n->state_map != nullptr && n->state_map[b] == MBT_END;
}

/* Every run of more bytes after n, the first from lo to hi and the others
** continuation bytes, is a key. *leaf: a state map already found to end
** every continuation byte (shared tables keep one such map for all). */
bool tails(const MbNode *n, int more, uint8_t lo, uint8_t hi, const uint8_t **leaf)
{
    if (n == nullptr || n->state_map == nullptr) return false;
    if (more == 1) {
        if (lo == 0x80 && hi == 0xBF && n->state_map == *leaf) return true;
        for (int b = lo; b <= hi; b++)
            if (!ends(n, static_cast<uint8_t>(b))) return false;
        if (lo == 0x80 && hi == 0xBF) *leaf = n->state_map;
        return true;
    }
    for (int b = lo; b <= hi; b++)
        if (!tails(inner(n, static_cast<uint8_t>(b)), more - 1, 0x80, 0xBF, leaf)) return false;
    return true;
}

constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;

/* Bytes below 0x80 from p, at most n. */
inline size_t ascii_run(const uint8_t *p, size_t n)
{
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
        auto high = static_cast<uint32_t>(_mm_movemask_epi8(v));
        if (high != 0) return k + static_cast<size_t>(std::countr_zero(high));
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; k + 8 <= n; k += 8) {
            uint64_t w;
            memcpy(&w, p + k, 8);
            uint64_t high = w & HIGH_BITS;
            if (high != 0) return k + static_cast<size_t>(std::countr_zero(high) >> 3);
        }
    }
    while (k < n && p[k] < 0x80)
        k++;
    return k;
}

inline bool cont(uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

/* The scan one byte at a time, with runs below 0x80 taken in blocks. */
size_t prefix_bytes(const uint8_t *p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        uint8_t b = p[i];
        if (b < 0x80) {
            i += ascii_run(p + i, n - i);
            continue;
        }
        size_t left = n - i;
        if (b < 0xC2) break;
        if (b < 0xE0) {
            if (left < 2 || !cont(p[i + 1])) break;
            i += 2;
            continue;
        }
        uint8_t c1 = left > 1 ? p[i + 1] : 0;
        if (b < 0xF0) {
            uint8_t lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
            if (left < 3 || c1 < lo || c1 > hi || !cont(p[i + 2])) break;
            i += 3;
            continue;
        }
        if (b < 0xF5) {
            uint8_t lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
            if (left < 4 || c1 < lo || c1 > hi || !cont(p[i + 2]) || !cont(p[i + 3])) break;
            i += 4;
            continue;
        }
        break;
    }
    return i;
}

#if UTF8_BLOCKS
/* The ways a byte and the three before it can be ill-formed, one bit each
** (a byte's class by its high nibble, the byte before it by both nibbles:
** where all three lookups share a bit, the pair is ill-formed). */
constexpr uint8_t TOO_SHORT = 1 << 0;      /* a lead not followed by a continuation */
constexpr uint8_t TOO_LONG = 1 << 1;       /* a continuation after a one-byte character */
constexpr uint8_t OVERLONG_3 = 1 << 2;     /* E0 80-9F */
constexpr uint8_t TOO_LARGE = 1 << 3;      /* F4 90-BF, F5-FF */
constexpr uint8_t SURROGATE = 1 << 4;      /* ED A0-BF */
constexpr uint8_t OVERLONG_2 = 1 << 5;     /* C0, C1 */
constexpr uint8_t TOO_LARGE_1000 = 1 << 6; /* F5-FF 80-8F */
constexpr uint8_t OVERLONG_4 = 1 << 6;     /* F0 80-8F */
constexpr uint8_t TWO_CONTS = 1 << 7;      /* a continuation after a continuation */
constexpr uint8_t CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

inline char c8(uint8_t v)
{
    return static_cast<char>(v);
}

/* The three lookups, by nibble. */
alignas(16) const uint8_t BYTE1_HIGH[16] = {
    TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG,
    TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT,
    TOO_SHORT | OVERLONG_3 | SURROGATE, TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4};
alignas(16) const uint8_t BYTE1_LOW[16] = {
    CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY, CARRY | TOO_LARGE,
    CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE, CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000};
alignas(16) const uint8_t BYTE2_HIGH[16] = {
    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT};
/* A block's last three bytes may not begin characters longer than what
** remains of it (the check of a block after one of all bytes below 0x80). */
alignas(16) const uint8_t LAST_MAX[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xDF, 0xBF};

/* Where the scan one byte at a time takes over when every byte before k
** passed the block check with the three before it: at the last character
** begun before k (the characters before it are whole and well-formed). */
size_t resume_at(const uint8_t *p, size_t k)
{
    if (k == 0) return 0;
    size_t floor = k > 4 ? k - 4 : 0;
    size_t start = k - 1;
    while (start > floor && cont(p[start]))
        start--;
    return cont(p[start]) ? 0 : start;
}

/* Whole characters from the start of p within n bytes, 16 bytes at a time:
** each block is checked whole (with the three bytes before it), and the
** scan one byte at a time takes over at the start of the last character
** begun before the first block found ill-formed, or before the end. */
UTF8_KERNEL size_t prefix_blocks(const uint8_t *p, size_t n)
{
    const __m128i byte1_high = _mm_load_si128(reinterpret_cast<const __m128i *>(BYTE1_HIGH));
    const __m128i byte1_low = _mm_load_si128(reinterpret_cast<const __m128i *>(BYTE1_LOW));
    const __m128i byte2_high = _mm_load_si128(reinterpret_cast<const __m128i *>(BYTE2_HIGH));
    const __m128i last_max = _mm_load_si128(reinterpret_cast<const __m128i *>(LAST_MAX + 16));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i zero = _mm_setzero_si128();
    __m128i before = zero; /* the block before, zeros before the first */
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
        __m128i err;
        if (_mm_movemask_epi8(in) == 0) {
            /* All below 0x80: ill-formed only when the block before ends
            ** inside a character. */
            err = _mm_subs_epu8(before, last_max);
        } else {
            __m128i prev1 = _mm_alignr_epi8(in, before, 15);
            __m128i prev2 = _mm_alignr_epi8(in, before, 14);
            __m128i prev3 = _mm_alignr_epi8(in, before, 13);
            __m128i b1h = _mm_shuffle_epi8(byte1_high, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble));
            __m128i b1l = _mm_shuffle_epi8(byte1_low, _mm_and_si128(prev1, nibble));
            __m128i b2h = _mm_shuffle_epi8(byte2_high, _mm_and_si128(_mm_srli_epi16(in, 4), nibble));
            __m128i special = _mm_and_si128(_mm_and_si128(b1h, b1l), b2h);
            /* Third and fourth bytes of three- and four-byte characters
            ** must be continuations (the pair lookups see them as
            ** TWO_CONTS, which this cancels). */
            __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(c8(0xE0 - 0x80)));
            __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(c8(0xF0 - 0x80)));
            __m128i must23 = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(c8(0x80)));
            err = _mm_xor_si128(must23, special);
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(err, zero)) != 0xFFFF) break;
        before = in;
    }
    size_t start = resume_at(p, k);
    return start + prefix_bytes(p + start, n - start);
}

/* prefix_blocks in blocks of 32 bytes. */
UTF8_KERNEL_WIDE size_t prefix_wide(const uint8_t *p, size_t n)
{
    const __m256i byte1_high = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(BYTE1_HIGH)));
    const __m256i byte1_low = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(BYTE1_LOW)));
    const __m256i byte2_high = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(BYTE2_HIGH)));
    const __m256i last_max = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(LAST_MAX));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i before = _mm256_setzero_si256();
    size_t k = 0;
    for (; k + 32 <= n; k += 32) {
        __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + k));
        __m256i err;
        if (_mm256_movemask_epi8(in) == 0) {
            err = _mm256_subs_epu8(before, last_max);
        } else {
            /* The 32 bytes ending one, two and three bytes before in's. */
            __m256i shifted = _mm256_permute2x128_si256(before, in, 0x21);
            __m256i prev1 = _mm256_alignr_epi8(in, shifted, 15);
            __m256i prev2 = _mm256_alignr_epi8(in, shifted, 14);
            __m256i prev3 = _mm256_alignr_epi8(in, shifted, 13);
            __m256i b1h = _mm256_shuffle_epi8(byte1_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
            __m256i b1l = _mm256_shuffle_epi8(byte1_low, _mm256_and_si256(prev1, nibble));
            __m256i b2h = _mm256_shuffle_epi8(byte2_high, _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble));
            __m256i special = _mm256_and_si256(_mm256_and_si256(b1h, b1l), b2h);
            __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(c8(0xE0 - 0x80)));
            __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(c8(0xF0 - 0x80)));
            __m256i must23 = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(c8(0x80)));
            err = _mm256_xor_si256(must23, special);
        }
        if (!_mm256_testz_si256(err, err)) break;
        before = in;
    }
    size_t start = resume_at(p, k);
    return start + prefix_bytes(p + start, n - start);
}

bool has_wide()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

bool has_blocks()
{
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

} // namespace

extern "C" {

int32_t gl_table_has_utf8(const MbTable *t)
{
    if (t == nullptr) return 0;
    const MbNode *root = &t->root;
    if (root->state_map == nullptr) return 0;
    for (int b = 0; b < 0x80; b++)
        if (!ends(root, static_cast<uint8_t>(b))) return 0;
    const uint8_t *leaf = nullptr;
    for (int b = 0xC2; b <= 0xF4; b++) {
        const MbNode *n = inner(root, static_cast<uint8_t>(b));
        int more = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        uint8_t lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        uint8_t hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        if (!tails(n, more, lo, hi, &leaf)) return 0;
    }
    return 1;
}

size_t gl_utf8_prefix(const uint8_t *p, size_t n)
{
#if UTF8_BLOCKS
    if (n >= 64 && has_wide()) return prefix_wide(p, n);
    if (n >= 64 && has_blocks()) return prefix_blocks(p, n);
#endif
    return prefix_bytes(p, n);
}

int32_t gl_table_has_ascii(const MbTable *t)
{
    if (t == nullptr || t->max_key_len < 2 || t->root.state_map == nullptr) return 0;
    for (int b = 0; b < 0x80; b++)
        if (!ends(&t->root, static_cast<uint8_t>(b))) return 0;
    return 1;
}

size_t gl_table_prefix(const MbNode *root, const uint8_t *p, size_t upto, size_t *past)
{
    *past = 0;
    size_t i = 0;
    while (i < upto) {
        if (p[i] < 0x80) {
            i += ascii_run(p + i, upto - i);
            continue;
        }
        /* The table's walk of one character (a 0 byte after its first is
        ** left to the general walk). */
        const MbNode *node = root;
        size_t k = i;
        for (int depth = 0;; depth++) {
            if (depth == MBT_MAX_KEY || node == nullptr || node->state_map == nullptr) return i;
            uint8_t b = p[k++];
            if (b == 0) return i;
            uint8_t state = node->state_map[b];
            if (state == MBT_END) break;
            if (state != MBT_INNER || node->children == nullptr || node->child_index == nullptr) return i;
            node = &node->children[node->child_index[b]];
        }
        if (k > upto) {
            *past = k - i;
            return i;
        }
        i = k;
    }
    return i;
}

size_t gl_mismatch(const char *a, const char *b, size_t n)
{
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + k));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + k));
        auto same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        if (same != 0xFFFF) return k + static_cast<size_t>(std::countr_zero(~same));
    }
#endif
    while (k < n && a[k] == b[k])
        k++;
    return k;
}

} /* extern "C" */
