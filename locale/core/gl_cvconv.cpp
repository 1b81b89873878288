/*
** Conversion with a loaded converter. The plain routines share one
** contract: advance the caller's pointers and counts character by
** character, write a character only when all of it fits, and stop at the
** first character that cannot be converted. The general and byte routines
** read the entry table through direct tables made at load from the table
** itself: a per-byte summary of the root (output bytes packed, validity and
** flags), and, for a first byte whose keys all end one or two bytes later,
** the summary of the node the key ends in, reached by indexing with the
** following bytes. They give exactly what the walk of the table gives, error
** for error; only keys of four bytes (and any node that mixes ends and longer
** keys) still walk the trie. Runs of ASCII that map to themselves are copied
** sixteen or eight bytes at a time, and Latin text between UTF-8 and a
** one-byte code set whose table maps it to itself goes through two SSSE3
** kernels, block by block. Nothing here allocates while converting.
*/
#include "locale/core/gl_cvconv.h"

#include <bit>
#include <climits>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
/* The shuffles of the Latin kernels need SSSE3 (and POPCNT), which the
** baseline build does not assume: they are compiled for it apart and used
** only when the processor says it has both. */
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define CV_LATIN_KERNELS 1
#include <tmmintrin.h>
#else
#define CV_LATIN_KERNELS 0
#endif

#include "locale/core/gl_ext.h"
#include "locale/core/gl_file.h"
#include "locale/core/gl_glu.h"

/* What the table's root says of one byte, made at load. */
struct CvDirect {
    uint32_t out; /* output bytes, the first in the low byte */
    uint8_t len;  /* how many */
    uint8_t kind; /* K_* below; 0 is a plain character */
    uint8_t pad[2];
};
static_assert(sizeof(CvDirect) == 8, "CvDirect layout");

struct CvAccel {
    CvDirect root[256];       /* by the root's state map: the general routine */
    CvDirect bytes[256];      /* by the root's value page alone: the byte routine */
    const MbNode *child[256]; /* the node a longer key goes on in */
    /* A first byte whose keys all have two bytes: the summary of its node,
    ** by the second byte. */
    const CvDirect *second[256];
    /* A first byte whose keys all have three bytes: by the second byte, the
    ** summary of the node the key ends in (null: no key goes on). */
    const CvDirect *const *third[256];
    int32_t ascii_identity;   /* root: bytes 00 to 7F are plain characters of themselves */
    int32_t bytes_identity;   /* the same of the byte routine's summary */
    int32_t single_keys;      /* every key has one byte: no root byte goes on */
    int32_t tgt_max_ok;       /* no entry has more than four output bytes */
    /* The byte routine maps 00-7F and same_from-FF each to itself as plain
    ** characters (same_from 0x81 to 0x100; 0x100: ASCII alone, or 0 when
    ** not even ASCII is). */
    int32_t same_from;
    /* The byte routine's summary packed for blocks of eight: the output
    ** byte, and above it the kind a counted input sees. */
    uint16_t byte_kind[256];
    /* By first byte, for the loop over keys of several bytes: the root's
    ** summary with the kind K_TWO (next: that byte's second-byte page) or
    ** K_THREE (next: its third-byte index) where the tables above have them. */
    struct {
        const void *next;
        CvDirect d;
    } steps[256];
    CvDirect *pages;          /* the node summaries, page_count times 256 */
    const CvDirect **mids;    /* the third-byte indexes, mid_count times 256 */
    int32_t page_count, mid_count;
    /* Latin kernels (0: not for this table, or not on this processor).
    ** latin_decode: a UTF-8 source whose characters U+0000-U+007F and
    ** latin_decode-U+00FF (0x80 to 0xC0) are plain characters of the one
    ** byte of the same value. latin_encode: a one-byte source whose bytes
    ** 00-7F are themselves and latin_encode-FF (0x80 to 0xC0) the UTF-8 of
    ** the code point of the same value. */
    int32_t latin_decode;
    int32_t latin_encode;
};

namespace {

enum : uint8_t {
    K_SUBST = 1, /* a replacement character */
    K_END = 2,   /* the terminator's entry */
    K_WALK = 4,  /* the first byte of a longer key */
    K_NOKEY = 8, /* no key starts with this byte */
    K_BAD = 16,  /* a key whose entry is not a valid character */
    K_TWO = 32,  /* steps only: index the second byte's page */
    K_THREE = 64, /* steps only: index the third-byte index, then the page */
};

const char MSG_LOOKUP[] = "Error in Translation.";
const char MSG_EILSEQ[] = "Error in Translation (GL_EILSEQ)";
const char MSG_E2BIG[] = "Error in Translation (GL_E2BIG)";


uint32_t pack(const uint8_t *bytes, uint32_t len)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < len; i++) v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return v;
}

CvDirect direct_of(const uint8_t *entry)
{
    CvDirect d{};
    uint8_t ctl = entry[0];
    if ((ctl & CV_VALID_BITS) == 0) {
        d.kind = K_BAD;
        return d;
    }
    d.len = static_cast<uint8_t>(ctl & CV_OUT_COUNT);
    d.out = pack(entry + 1, d.len);
    d.kind = static_cast<uint8_t>(((ctl & CV_SUBST) != 0 ? K_SUBST : 0) | ((ctl & CV_END) != 0 ? K_END : 0));
    return d;
}

inline void put(uint8_t *o, uint32_t out, uint32_t len)
{
    switch (len) {
    case 4: o[3] = static_cast<uint8_t>(out >> 24); [[fallthrough]];
    case 3: o[2] = static_cast<uint8_t>(out >> 16); [[fallthrough]];
    case 2: o[1] = static_cast<uint8_t>(out >> 8); [[fallthrough]];
    case 1: o[0] = static_cast<uint8_t>(out); [[fallthrough]];
    default: break;
    }
}

/* The rest of a key whose first byte led to node: the entry, or null with
** *err GL_EINVAL (the input ends inside the key) or GL_EILSEQ. The same
** walk as the table's own lookup, without the call. */
inline const uint8_t *walk_rest(const MbTable *t, const MbNode *node, const uint8_t *p, int32_t left, int32_t *used,
                                int32_t *err)
{
    for (int32_t i = 1;; i++) {
        if (i >= left) {
            *err = GL_EINVAL;
            return nullptr;
        }
        if (i == MBT_MAX_KEY) {
            *err = GL_EILSEQ;
            return nullptr;
        }
        uint8_t b = p[i];
        uint8_t state = node->state_map != nullptr ? node->state_map[b] : MBT_NONE;
        if (state == MBT_INNER) {
            node = &node->children[node->child_index[b]];
            continue;
        }
        if (state == MBT_END) {
            *used = i + 1;
            if (node->value_page == nullptr) return t->default_value;
            return node->value_page + (static_cast<size_t>(b) << t->slot_shift);
        }
        *err = GL_EILSEQ;
        return nullptr;
    }
}

/* The caller's arguments, taken apart for a conversion loop. */
struct Io {
    const uint8_t *p;
    int32_t left;   /* input bytes left; INT32_MAX for a terminated input */
    bool term;      /* terminated input */
    uint8_t *o;     /* null: count only */
    int32_t room;
    int32_t subst;
};

bool begin(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom, int32_t *subst, Io *io)
{
    if (subst != nullptr) *subst = 0;
    if (in == nullptr || outroom == nullptr || *outroom < 0 || (inlen != nullptr && *inlen < 0) ||
        (*in == nullptr && (inlen == nullptr || *inlen > 0))) {
        _gl_set_error(cv, GL_EINVAL);
        return false;
    }
    io->p = reinterpret_cast<const uint8_t *>(*in);
    io->term = inlen == nullptr;
    io->left = io->term ? INT32_MAX : *inlen;
    io->o = out != nullptr ? reinterpret_cast<uint8_t *>(*out) : nullptr;
    io->room = *outroom;
    io->subst = 0;
    return true;
}

/* Writes the progress back; err 0 or the failure's code (already logged;
** 0 with failed set when a lookup stored its own code). */
int32_t finish(CvoConverter *cv, const Io &io, const char **in, int32_t *inlen, char **out, int32_t *outroom,
               int32_t *subst, int32_t err)
{
    *in = reinterpret_cast<const char *>(io.p);
    if (inlen != nullptr) *inlen = io.left;
    if (out != nullptr && io.o != nullptr) *out = reinterpret_cast<char *>(io.o);
    *outroom = io.room;
    if (subst != nullptr && io.subst) *subst = 1;
    if (err == 0) return 0;
    _gl_set_error(cv, err);
    return -1;
}

/* Checks an entry found by a walk: its code, with the message logged. */
int32_t entry_error(const uint8_t *e)
{
    if ((e[0] & CV_VALID_BITS) != 0) return 0;
    gl_log_message(MSG_EILSEQ);
    return GL_EILSEQ;
}

int32_t no_room()
{
    gl_log_message(MSG_E2BIG);
    return GL_E2BIG;
}

constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;

/* Copies the run of bytes below 0x80 at p (at most lim bytes, which both the
** input and the output room hold) to o when WRITE; returns its length. The
** block that ends the run is merged into the output with the bytes beyond
** the run put back as they were, so that nothing past the converted text
** changes. */
template <bool WRITE> inline int32_t ascii_run(const uint8_t *p, uint8_t *o, int32_t lim)
{
    int32_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= lim; k += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
        auto high = static_cast<uint32_t>(_mm_movemask_epi8(v));
        if (high != 0) {
            int32_t n = std::countr_zero(high);
            if constexpr (WRITE) {
                const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
                __m128i keep = _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(n)));
                __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i *>(o + k));
                __m128i merged = _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, old));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + k), merged);
            }
            return k + n;
        }
        if constexpr (WRITE) _mm_storeu_si128(reinterpret_cast<__m128i *>(o + k), v);
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; k + 8 <= lim; k += 8) {
            uint64_t w;
            memcpy(&w, p + k, 8);
            uint64_t high = w & HIGH_BITS;
            if (high != 0) {
                int32_t n = std::countr_zero(high) >> 3;
                if constexpr (WRITE) {
                    uint64_t keep = (uint64_t{1} << (8 * n)) - 1, old;
                    memcpy(&old, o + k, 8);
                    uint64_t merged = (w & keep) | (old & ~keep);
                    memcpy(o + k, &merged, 8);
                }
                return k + n;
            }
            if constexpr (WRITE) memcpy(o + k, &w, 8);
        }
    }
    for (; k < lim && p[k] < 0x80; k++)
        if constexpr (WRITE) o[k] = p[k];
    return k;
}

/* 1 when the sixteen bytes at p are all below 0x80 (copied to o when
** WRITE); 0 otherwise, nothing written. */
template <bool WRITE> inline bool ascii16(const uint8_t *p, uint8_t *o)
{
#if defined(__SSE2__)
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    if (_mm_movemask_epi8(v) != 0) return false;
    if constexpr (WRITE) _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
    return true;
#else
    uint64_t a, b;
    memcpy(&a, p, 8);
    memcpy(&b, p + 8, 8);
    if (((a | b) & HIGH_BITS) != 0) return false;
    if constexpr (WRITE) memcpy(o, p, 16);
    return true;
#endif
}

/* 1 when each of the sixteen bytes at p is below 0x80 or from same_from
** (0x81 to 0x100) up, the bytes that map to themselves (copied to o when
** WRITE); 0 otherwise, nothing written. */
template <bool WRITE> inline bool same16(const uint8_t *p, uint8_t *o, int32_t same_from)
{
#if defined(__SSE2__)
    if (same_from < 0x100) {
        /* As signed bytes, 00-7F and same_from-FF are exactly those above
        ** same_from - 1. */
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i ok = _mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(same_from - 1)));
        if (_mm_movemask_epi8(ok) != 0xFFFF) return false;
        if constexpr (WRITE) _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
        return true;
    }
#endif
    (void)same_from;
    return ascii16<WRITE>(p, o);
}

/* Converts whole blocks of eight one-byte keys at p while every character
** of a block is plain (or a replacement), its output fits in room with
** four bytes to spare, and left allows; returns the input bytes taken and
** adds the output to *o and *room. Each character's output is stored as a
** four-byte word, the next one overwriting what lies past it; the four
** bytes past the block's output are saved before and put back after, so
** nothing past the converted text changes. With one set, stops after
** the first block. */
template <bool WRITE> inline int32_t single_blocks(const CvAccel *a, const uint8_t *p, int32_t left, uint8_t *&o,
                                                   int32_t &room, int32_t &subst, bool one = false)
{
    int32_t i = 0;
    const bool ascii = a->ascii_identity != 0;
    while (left - i >= 16) {
        if (ascii && room >= 16 && ascii16<WRITE>(p + i, o)) {
            i += 16;
            if constexpr (WRITE) o += 16;
            room -= 16;
            if (one) break;
            continue;
        }
        int32_t total = 0;
        uint8_t kinds = 0;
        for (int j = 0; j < 8; j++) {
            const CvDirect &d = a->root[p[i + j]];
            total += d.len;
            kinds |= d.kind;
        }
        if ((kinds & static_cast<uint8_t>(~(K_SUBST | K_END))) != 0 || total + 4 > room) break;
        if ((kinds & K_SUBST) != 0) subst = 1;
        if constexpr (WRITE) {
            uint8_t *end = o + total;
            uint32_t saved;
            memcpy(&saved, end, 4);
            for (int j = 0; j < 8; j++) {
                const CvDirect &d = a->root[p[i + j]];
                memcpy(o, &d.out, 4);
                o += d.len;
            }
            memcpy(end, &saved, 4);
        }
        room -= total;
        i += 8;
        if (one) break;
    }
    return i;
}

#if CV_LATIN_KERNELS
/* Byte shuffles of the Latin kernels (0x80: a zero byte). */
struct LatinShuffles {
    uint8_t keep[256][16];   /* by an 8-bit mask: the positions of its set bits, in order */
    uint8_t up[17][16];      /* by n: byte i takes byte i - n (zero below n) */
    uint8_t down[17][16];    /* by n: byte i takes byte i + n (zero from 16 - n) */
    uint8_t expand[256][16]; /* by the high bits of eight bytes: each byte, then byte 8 + i after a high one */
};

constexpr LatinShuffles make_latin_shuffles()
{
    LatinShuffles s{};
    for (int m = 0; m < 256; m++) {
        int k = 0, e = 0;
        for (int i = 0; i < 8; i++) {
            if ((m >> i) & 1) s.keep[m][k++] = static_cast<uint8_t>(i);
            s.expand[m][e++] = static_cast<uint8_t>(i);
            if ((m >> i) & 1) s.expand[m][e++] = static_cast<uint8_t>(8 + i);
        }
        for (; k < 16; k++) s.keep[m][k] = 0x80;
        for (; e < 16; e++) s.expand[m][e] = 0x80;
    }
    for (int n = 0; n <= 16; n++)
        for (int i = 0; i < 16; i++) {
            s.up[n][i] = i >= n ? static_cast<uint8_t>(i - n) : 0x80;
            s.down[n][i] = i + n < 16 ? static_cast<uint8_t>(i + n) : 0x80;
        }
    return s;
}

alignas(16) constexpr LatinShuffles SHUF = make_latin_shuffles();

#define CV_KERNEL __attribute__((target("ssse3,popcnt")))

CV_KERNEL inline __m128i shuf_row(const uint8_t (&row)[16])
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(row));
}

/* The kernels store sixteen bytes at a time at the output point, past the
** block's own output; what lies there must read as before when they stop.
** orig holds the caller's bytes at [w, w + 16): after a block of n output
** bytes it moves down n and takes the caller's bytes that follow, read at
** w + 16 where no store has reached yet; the last store puts it back. */
CV_KERNEL inline __m128i next_orig(__m128i orig, const uint8_t *w, int32_t n)
{
    __m128i ahead = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + 16));
    return _mm_or_si128(_mm_shuffle_epi8(orig, shuf_row(SHUF.down[n])),
                        _mm_shuffle_epi8(ahead, shuf_row(SHUF.up[16 - n])));
}

/* Stores a block's output (n of its sixteen bytes) at w and moves w on. */
CV_KERNEL inline void put_block(__m128i out, int32_t n, uint8_t *&w, __m128i &orig)
{
    __m128i following = next_orig(orig, w, n);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w), out);
    orig = following;
    w += n;
}

/* Puts the caller's bytes back past the output; the input bytes taken. */
CV_KERNEL inline int32_t end_blocks(const uint8_t *p, const uint8_t *q, const uint8_t *o, uint8_t *w, __m128i orig,
                                    int32_t *written)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w), orig);
    *written = static_cast<int32_t>(w - o);
    return static_cast<int32_t>(q - p);
}

/* UTF-8 into a Latin one-byte code set (see CvAccel::latin_decode, c2_min):
** converts blocks of sixteen input bytes that hold only ASCII and complete
** two-byte characters of U+0080-U+00FF the table maps to themselves (a
** first byte that ends a block waits for the next), while sixteen input
** bytes and 32 of room are left. Stops at the first block that holds
** anything else, which the caller's loops then take character by
** character. Returns the input bytes taken; *written: the output bytes. */
CV_KERNEL int32_t latin_decode(const uint8_t *p, int32_t left, uint8_t *o, int32_t room, int32_t c2_min,
                               int32_t *written)
{
    *written = 0;
    if (left < 16 || room < 32) return 0;
    const uint8_t *q = p, *const q_last = p + left - 16;
    uint8_t *w = o, *const w_last = o + room - 32;
    const __m128i c3 = _mm_set1_epi8(static_cast<char>(0xC3)), c2 = _mm_set1_epi8(static_cast<char>(0xC2));
    const __m128i below_c0 = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i c2_low = _mm_set1_epi8(static_cast<char>(c2_min));
    __m128i orig = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w));
    while (q <= q_last && w <= w_last) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)), out = v;
        auto high = static_cast<uint32_t>(_mm_movemask_epi8(v));
        int32_t n_in = 16, n_out = 16;
        if (high != 0) {
            __m128i is_c2 = _mm_cmpeq_epi8(v, c2);
            __m128i lead = _mm_or_si128(_mm_cmpeq_epi8(v, c3), is_c2);
            /* As signed bytes, 80-BF are those below C0. */
            __m128i cont = _mm_cmplt_epi8(v, below_c0);
            auto leads = static_cast<uint32_t>(_mm_movemask_epi8(lead));
            auto conts = static_cast<uint32_t>(_mm_movemask_epi8(cont));
            uint32_t last = leads >> 15;
            /* Every continuation byte right after a first byte, every first
            ** byte but a last one followed by one, nothing else above 7F. */
            if (conts != ((leads << 1) & 0xFFFF) || (high & ~(leads | conts)) != 0) break;
            __m128i next = _mm_srli_si128(v, 1);
            if (c2_min > 0x80 &&
                (_mm_movemask_epi8(_mm_and_si128(is_c2, _mm_cmplt_epi8(next, c2_low))) & 0x7FFF) != 0)
                break;
            __m128i code = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi8(3)), 6),
                                        _mm_and_si128(next, _mm_set1_epi8(0x3F)));
            __m128i chars = _mm_or_si128(_mm_and_si128(lead, code), _mm_andnot_si128(lead, v));
            uint32_t keep = ~conts & (0xFFFFu >> last);
            uint32_t k0 = keep & 0xFF, k1 = keep >> 8;
            __m128i a = _mm_shuffle_epi8(chars, shuf_row(SHUF.keep[k0]));
            __m128i b = _mm_shuffle_epi8(_mm_srli_si128(chars, 8), shuf_row(SHUF.keep[k1]));
            auto n0 = static_cast<int32_t>(__builtin_popcount(k0));
            out = _mm_or_si128(a, _mm_shuffle_epi8(b, shuf_row(SHUF.up[n0])));
            n_in = 16 - static_cast<int32_t>(last);
            n_out = n0 + static_cast<int32_t>(__builtin_popcount(k1));
        }
        put_block(out, n_out, w, orig);
        q += n_in;
    }
    return end_blocks(p, q, o, w, orig, written);
}

/* A Latin one-byte code set into UTF-8 (see CvAccel::latin_encode, from):
** converts blocks of eight input bytes (sixteen when all are ASCII) that
** hold only ASCII and bytes from `from` up, while the block and 32 bytes of
** room are left; stops at the first block that holds anything else.
** Returns the input bytes taken; *written: the output bytes. */
CV_KERNEL int32_t latin_encode(const uint8_t *p, int32_t left, uint8_t *o, int32_t room, int32_t from,
                               int32_t *written)
{
    *written = 0;
    if (left < 8 || room < 32) return 0;
    const uint8_t *q = p, *const q_end = p + left;
    uint8_t *w = o, *const w_last = o + room - 32;
    const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi8(static_cast<char>(from));
    __m128i orig = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w));
    while (q_end - q >= 8 && w <= w_last) {
        __m128i out;
        int32_t n_in = 8, n_out = 16;
        if (q_end - q >= 16 &&
            _mm_movemask_epi8(out = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q))) == 0) {
            n_in = 16;
        } else {
            __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(q));
            __m128i high = _mm_cmplt_epi8(x, zero);
            auto m = static_cast<uint32_t>(_mm_movemask_epi8(high));
            if (from > 0x80 && _mm_movemask_epi8(_mm_and_si128(high, _mm_cmplt_epi8(x, low))) != 0) break;
            __m128i lead = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 6), _mm_set1_epi8(3)),
                                        _mm_set1_epi8(static_cast<char>(0xC0)));
            __m128i first = _mm_or_si128(_mm_and_si128(high, lead), _mm_andnot_si128(high, x));
            __m128i cont = _mm_or_si128(_mm_and_si128(x, _mm_set1_epi8(0x3F)),
                                        _mm_set1_epi8(static_cast<char>(0x80)));
            out = _mm_shuffle_epi8(_mm_unpacklo_epi64(first, cont), shuf_row(SHUF.expand[m]));
            n_out = 8 + static_cast<int32_t>(__builtin_popcount(m));
        }
        put_block(out, n_out, w, orig);
        q += n_in;
    }
    return end_blocks(p, q, o, w, orig, written);
}

bool latin_kernels_usable()
{
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
}
#else
int32_t latin_decode(const uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t *written)
{
    *written = 0;
    return 0;
}
int32_t latin_encode(const uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t *written)
{
    *written = 0;
    return 0;
}
bool latin_kernels_usable()
{
    return false;
}
#endif

/* Writes len (0 to 4) output bytes packed in out, first byte lowest. */
inline void put_le(uint8_t *o, uint32_t out, uint32_t len)
{
    if constexpr (std::endian::native == std::endian::little) {
        switch (len) {
        case 1: *o = static_cast<uint8_t>(out); return;
        case 2: {
            auto v = static_cast<uint16_t>(out);
            memcpy(o, &v, 2);
            return;
        }
        case 3: {
            auto v = static_cast<uint16_t>(out);
            memcpy(o, &v, 2);
            o[2] = static_cast<uint8_t>(out >> 16);
            return;
        }
        case 4: memcpy(o, &out, 4); return;
        default: return;
        }
    } else {
        put(o, out, len);
    }
}

/* Converts characters of up to three bytes through the steps while at
** least three input bytes and four bytes of room are left, so that no
** count needs checking inside; stops before anything that is not a plain
** character or a replacement (an error, a key that walks), which the
** careful loop then takes. Advances p, left, o and room past what it did. */
template <bool WRITE> inline void multi_steps(const CvAccel *a, const uint8_t *&p, int32_t &left, uint8_t *&o,
                                              int32_t &room, int32_t &subst)
{
    if (left < 3 || room < 4) return;
    const bool ascii = a->ascii_identity != 0;
    const uint8_t plain = static_cast<uint8_t>(~(K_SUBST | K_END));
    /* The loop runs while three input bytes and four of room are left:
    ** pointer bounds, with the counts made good at the end. */
    const uint8_t *q = p, *q_end = p + left - 2;
    int32_t out = 0;
    const int32_t out_end = room - 3;
    while (q < q_end && out < out_end) {
        uint32_t b0 = *q;
        if (ascii && b0 < 0x80) {
            int32_t n = 1;
            if (q[1] < 0x80) {
                int32_t in_left = left - static_cast<int32_t>(q - p), room_left = room - out;
                n = ascii_run<WRITE>(q, WRITE ? o + out : nullptr, in_left < room_left ? in_left : room_left);
            } else if constexpr (WRITE) {
                o[out] = static_cast<uint8_t>(b0);
            }
            q += n;
            out += n;
            continue;
        }
        const auto &st = a->steps[b0];
        const CvDirect *d = &st.d;
        const uint8_t *next = q + 1;
        if (d->kind == K_TWO) {
            d = &static_cast<const CvDirect *>(st.next)[q[1]];
            next = q + 2;
        } else if (d->kind == K_THREE) {
            const CvDirect *page = static_cast<const CvDirect *const *>(st.next)[q[1]];
            if (page == nullptr) break;
            d = &page[q[2]];
            next = q + 3;
        }
        if (d->kind != 0) {
            if ((d->kind & plain) != 0) break;
            if ((d->kind & K_SUBST) != 0) subst = 1;
        }
        if constexpr (WRITE) put_le(o + out, d->out, d->len);
        out += d->len;
        q = next;
    }
    left -= static_cast<int32_t>(q - p);
    p = q;
    room -= out;
    if constexpr (WRITE) o += out;
}

/* multi_steps writing, for targets of characters up to four bytes: the
** same loop on output pointers. */
inline void multi_steps_w(const CvAccel *a, const uint8_t *&p, int32_t &left, uint8_t *&o, int32_t &room,
                          int32_t &subst)
{
    if (left < 3 || room < 4) return;
    const bool ascii = a->ascii_identity != 0;
    const uint8_t plain = static_cast<uint8_t>(~(K_SUBST | K_END));
    const uint8_t *q = p, *const q_end = p + left - 2;
    uint8_t *w = o, *const w_end = o + room - 3;
    while (q < q_end && w < w_end) {
        uint32_t b0 = *q;
        if (ascii && b0 < 0x80) {
            int32_t n = 1;
            if (q[1] < 0x80) {
                int32_t in_left = left - static_cast<int32_t>(q - p), room_left = room - static_cast<int32_t>(w - o);
                n = ascii_run<true>(q, w, in_left < room_left ? in_left : room_left);
            } else {
                *w = static_cast<uint8_t>(b0);
            }
            q += n;
            w += n;
            continue;
        }
        const auto &st = a->steps[b0];
        const CvDirect *d = &st.d;
        const uint8_t *next = q + 1;
        if (d->kind == K_TWO) {
            d = &static_cast<const CvDirect *>(st.next)[q[1]];
            next = q + 2;
        } else if (d->kind == K_THREE) {
            const CvDirect *page = static_cast<const CvDirect *const *>(st.next)[q[1]];
            if (page == nullptr) break;
            d = &page[q[2]];
            next = q + 3;
        }
        if (d->kind != 0) {
            if ((d->kind & plain) != 0) break;
            if ((d->kind & K_SUBST) != 0) subst = 1;
        }
        put_le(w, d->out, d->len);
        w += d->len;
        q = next;
    }
    left -= static_cast<int32_t>(q - p);
    p = q;
    room -= static_cast<int32_t>(w - o);
    o = w;
}

/* multi_steps writing to a target of one-byte characters: every character
** takes at least one input byte and writes at most one, so one bound on the
** input keeps both counts; characters without exactly one output byte go
** to the careful loop. Characters start only in the first limit bytes
** (an ASCII run that starts there runs on). */
inline void multi_steps_1(const CvAccel *a, const uint8_t *&p, int32_t &left, uint8_t *&o, int32_t &room,
                          int32_t &subst, int32_t limit = INT32_MAX)
{
    int32_t bound = left - 2 < room ? left - 2 : room;
    if (limit < bound) bound = limit;
    if (bound <= 0) return;
    const bool ascii = a->ascii_identity != 0;
    const uint8_t plain = static_cast<uint8_t>(~(K_SUBST | K_END));
    const uint8_t *q = p, *const q_end = p + bound;
    uint8_t *w = o;
    while (q < q_end) {
        uint32_t b0 = *q;
        if (ascii && b0 < 0x80) {
            int32_t n = 1;
            if (q[1] < 0x80) {
                int32_t in_left = left - static_cast<int32_t>(q - p), room_left = room - static_cast<int32_t>(w - o);
                n = ascii_run<true>(q, w, in_left < room_left ? in_left : room_left);
            } else {
                *w = static_cast<uint8_t>(b0);
            }
            q += n;
            w += n;
            continue;
        }
        const auto &st = a->steps[b0];
        const CvDirect *d = &st.d;
        const uint8_t *next = q + 1;
        if (d->kind == K_TWO) {
            d = &static_cast<const CvDirect *>(st.next)[q[1]];
            next = q + 2;
        } else if (d->kind == K_THREE) {
            const CvDirect *page = static_cast<const CvDirect *const *>(st.next)[q[1]];
            if (page == nullptr) break;
            d = &page[q[2]];
            next = q + 3;
        }
        if ((d->kind | (d->len ^ 1)) != 0) {
            if ((d->kind & plain) != 0 || d->len != 1) break;
            if ((d->kind & K_SUBST) != 0) subst = 1;
        }
        *w++ = static_cast<uint8_t>(d->out);
        q = next;
    }
    left -= static_cast<int32_t>(q - p);
    p = q;
    room -= static_cast<int32_t>(w - o);
    o = w;
}

/* cv_conv_general's loop over the direct tables. */
template <bool WRITE, bool TERM> int32_t general_loop(const CvoConverter *cv, Io &io)
{
    const CvAccel *a = cv->accel;
    const MbTable *t = cv->first_table;
    /* A counted input ignores the terminator's mark. */
    const uint8_t mask = TERM ? 0xFF : static_cast<uint8_t>(~K_END);
    const bool ascii = !TERM && a->ascii_identity != 0;
    const uint8_t *p = io.p;
    uint8_t *o = io.o;
    int32_t left = io.left, room = io.room, err = 0;
    const bool blocks = !TERM && a->single_keys != 0 && std::endian::native == std::endian::little;
    const bool steps = !TERM && a->single_keys == 0 && a->tgt_max_ok != 0;
    while (left > 0) {
        if (blocks) {
            if (WRITE && a->latin_encode != 0) {
                /* The kernel while it takes the blocks, one block the
                ** table's way when it does not. */
                for (;;) {
                    int32_t written = 0, n = latin_encode(p, left, o, room, a->latin_encode, &written);
                    p += n;
                    left -= n;
                    if constexpr (WRITE) o += written;
                    room -= written;
                    n = single_blocks<WRITE>(a, p, left, o, room, io.subst, true);
                    p += n;
                    left -= n;
                    if (n == 0) break;
                }
            }
            int32_t n = single_blocks<WRITE>(a, p, left, o, room, io.subst);
            p += n;
            left -= n;
            if (left == 0) break;
        } else if (steps) {
            if (WRITE && a->latin_decode != 0 && cv->tgt_max == 1) {
                /* The kernel while it takes the blocks, one character the
                ** table's way when it does not. */
                for (;;) {
                    int32_t written = 0, n = latin_decode(p, left, o, room, a->latin_decode, &written);
                    p += n;
                    left -= n;
                    if constexpr (WRITE) o += written;
                    room -= written;
                    const int32_t before = left;
                    multi_steps_1(a, p, left, o, room, io.subst, 1);
                    if (left == before) break;
                }
            }
            if (WRITE && cv->tgt_max == 1)
                multi_steps_1(a, p, left, o, room, io.subst);
            else if (WRITE)
                multi_steps_w(a, p, left, o, room, io.subst);
            else
                multi_steps<WRITE>(a, p, left, o, room, io.subst);
            if (left == 0) break;
        }
        if (ascii && *p < 0x80) {
            int32_t n = ascii_run<WRITE>(p, o, left < room ? left : room);
            p += n;
            left -= n;
            room -= n;
            if constexpr (WRITE) o += n;
            if (left == 0) break;
        }
        const CvDirect *d = &a->root[*p];
        int32_t used = 1;
        uint8_t kind = d->kind & mask;
        if (kind != 0) {
            if ((kind & K_WALK) != 0) {
                /* The key goes on: index the node it ends in, or walk. */
                const CvDirect *page = a->second[*p];
                const CvDirect *const *mid = a->third[*p];
                if (page != nullptr || mid != nullptr) {
                    if (left < 2) {
                        gl_log_message(MSG_LOOKUP);
                        err = GL_EINVAL;
                        break;
                    }
                    used = 2;
                    if (page == nullptr) {
                        page = mid[p[1]];
                        if (page == nullptr) {
                            gl_log_message(MSG_LOOKUP);
                            err = GL_EILSEQ;
                            break;
                        }
                        if (left < 3) {
                            gl_log_message(MSG_LOOKUP);
                            err = GL_EINVAL;
                            break;
                        }
                        used = 3;
                    }
                    d = &page[p[used - 1]];
                    kind = d->kind & mask;
                } else {
                    const uint8_t *e = walk_rest(t, a->child[*p], p, left, &used, &err);
                    if (e == nullptr) {
                        gl_log_message(MSG_LOOKUP);
                        break;
                    }
                    if ((err = entry_error(e)) != 0) break;
                    uint32_t len = e[0] & CV_OUT_COUNT;
                    kind = static_cast<uint8_t>(((e[0] & CV_SUBST) != 0 ? K_SUBST : 0) |
                                                (TERM && (e[0] & CV_END) != 0 ? K_END : 0));
                    if (room < static_cast<int32_t>(len)) {
                        err = no_room();
                        break;
                    }
                    if constexpr (WRITE) {
                        memcpy(o, e + 1, len);
                        o += len;
                    }
                    room -= static_cast<int32_t>(len);
                    p += used;
                    left -= used;
                    if ((kind & K_SUBST) != 0) io.subst = 1;
                    if (TERM && (kind & K_END) != 0) break;
                    continue;
                }
            }
            if ((kind & K_NOKEY) != 0) {
                gl_log_message(MSG_LOOKUP);
                err = GL_EILSEQ;
                break;
            }
            if ((kind & K_BAD) != 0) {
                gl_log_message(MSG_EILSEQ);
                err = GL_EILSEQ;
                break;
            }
        }
        uint32_t out = d->out, len = d->len;
        if (room < static_cast<int32_t>(len)) {
            err = no_room();
            break;
        }
        if constexpr (WRITE) {
            put(o, out, len);
            o += len;
        }
        room -= static_cast<int32_t>(len);
        p += used;
        left -= used;
        if ((kind & K_SUBST) != 0) io.subst = 1;
        if (TERM && (kind & K_END) != 0) break;
    }
    io.p = p;
    io.o = o;
    io.left = left;
    io.room = room;
    return err;
}

/* cv_conv_bytes's loop: one input byte, one output byte. */
template <bool WRITE, bool TERM> int32_t bytes_loop(const CvoConverter *cv, Io &io)
{
    const CvDirect *map = cv->accel->bytes;
    const uint8_t mask = TERM ? 0xFF : static_cast<uint8_t>(~K_END);
    const bool ascii = !TERM && cv->accel->bytes_identity != 0;
    const uint8_t *p = io.p;
    uint8_t *o = io.o;
    int32_t left = io.left, room = io.room, err = 0;
    while (left > 0) {
        if (!TERM) {
            /* As many plain bytes as both counts allow, without checks:
            ** sixteen of ASCII, or eight through the table, at a time. */
            int32_t n = left < room ? left : room, i = 0;
            if constexpr (std::endian::native == std::endian::little) {
                const uint16_t *packed = cv->accel->byte_kind;
                const int32_t same = cv->accel->same_from;
                while (n - i >= 16) {
                    if (same != 0 && same16<WRITE>(p + i, WRITE ? o + i : nullptr, same)) {
                        i += 16;
                        continue;
                    }
                    uint64_t w = 0;
                    uint32_t kinds = 0;
                    for (int j = 0; j < 8; j++) {
                        uint32_t e = packed[p[i + j]];
                        kinds |= e;
                        w |= static_cast<uint64_t>(e & 0xFF) << (8 * j);
                    }
                    kinds >>= 8;
                    if ((kinds & ~static_cast<uint32_t>(K_SUBST)) != 0) break;
                    if (kinds != 0) io.subst = 1;
                    if constexpr (WRITE) memcpy(o + i, &w, 8);
                    i += 8;
                }
            }
            while (i < n) {
                if (ascii && p[i] < 0x80) {
                    i += ascii_run<WRITE>(p + i, WRITE ? o + i : nullptr, n - i);
                    if (i == n) break;
                }
                const CvDirect &d = map[p[i]];
                if ((d.kind & mask) != 0) break;
                if constexpr (WRITE) o[i] = static_cast<uint8_t>(d.out);
                i++;
            }
            p += i;
            left -= i;
            room -= i;
            if constexpr (WRITE) o += i;
            if (left == 0) break;
        }
        const CvDirect &d = map[*p];
        uint8_t kind = d.kind & mask;
        if ((kind & K_BAD) != 0) {
            gl_log_message(MSG_EILSEQ);
            err = GL_EILSEQ;
            break;
        }
        if (room < 1) {
            err = no_room();
            break;
        }
        if constexpr (WRITE) *o++ = static_cast<uint8_t>(d.out);
        room--;
        p++;
        left--;
        if ((kind & K_SUBST) != 0) io.subst = 1;
        if (TERM && (kind & K_END) != 0) break;
    }
    io.p = p;
    io.o = o;
    io.left = left;
    io.room = room;
    return err;
}

/* The most node summaries a converter keeps (256 entries of 8 bytes each);
** first bytes beyond them walk the table. */
constexpr int32_t MAX_PAGES = 4096;

const uint8_t *slot_of(const MbTable *t, const MbNode *n, int b)
{
    return n->value_page != nullptr ? n->value_page + (static_cast<size_t>(b) << t->slot_shift) : t->default_value;
}

uint8_t state_of(const MbNode *n, int b)
{
    return n->state_map != nullptr ? n->state_map[b] : MBT_NONE;
}

/* A node where every key ends (no byte goes on to a longer key). */
bool ends_all(const MbNode *n)
{
    for (int b = 0; b < 256; b++)
        if (state_of(n, b) == MBT_INNER) return false;
    return true;
}

/* A node whose keys all go on exactly one byte more. */
bool goes_on_once(const MbNode *n)
{
    bool any = false;
    for (int b = 0; b < 256; b++) {
        uint8_t s = state_of(n, b);
        if (s == MBT_END) return false;
        if (s == MBT_INNER) {
            if (!ends_all(&n->children[n->child_index[b]])) return false;
            any = true;
        }
    }
    return any;
}

/* The summary of a node where every key ends, by its last byte. */
void summarise(const MbTable *t, const MbNode *n, CvDirect *page)
{
    for (int b = 0; b < 256; b++) {
        uint8_t s = state_of(n, b);
        if (s == MBT_END)
            page[b] = direct_of(slot_of(t, n, b));
        else
            page[b] = CvDirect{0, 0, K_NOKEY, {0, 0}};
    }
}

/* Node summaries shared by nodes with the same map and value page (a table
** in shared form repeats them a great deal). */
struct PagePool {
    const MbTable *t;
    CvDirect *pages;
    const uint8_t **keys; /* map, page of each summary made */
    int32_t count, room;
};

const CvDirect *page_for(PagePool &pool, const MbNode *n)
{
    for (int32_t i = 0; i < pool.count; i++)
        if (pool.keys[2 * i] == n->state_map && pool.keys[2 * i + 1] == n->value_page) return pool.pages + 256 * i;
    if (pool.count == pool.room) return nullptr;
    CvDirect *page = pool.pages + 256 * pool.count;
    summarise(pool.t, n, page);
    pool.keys[2 * pool.count] = n->state_map;
    pool.keys[2 * pool.count + 1] = n->value_page;
    pool.count++;
    return page;
}

/* Runs the loop instance for the caller's input and output forms. */
#define CV_RUN(loop, cv, io)                                                                          \
    ((io).o != nullptr ? ((io).term ? loop<true, true>(cv, io) : loop<true, false>(cv, io))           \
                       : ((io).term ? loop<false, true>(cv, io) : loop<false, false>(cv, io)))

/* Sets a's latin_decode and latin_encode where cv's table allows them:
** the lowest value from which every code point up to U+00FF converts to
** (or from) itself, when it is 0xC0 or lower. */
void find_latin(const CvoConverter *cv, CvAccel *a)
{
    if (a->ascii_identity == 0 || cv->tgt_max < 1) return;
    if (a->single_keys == 0 && cv->tgt_max == 1 && a->tgt_max_ok != 0 && a->steps[0xC3].d.kind == K_TWO) {
        /* UTF-8's two-byte characters up to U+00FF: C2 80-BF, C3 80-BF. */
        int32_t from = 0x100;
        for (int32_t cp = 0xFF; cp >= 0x80; cp--) {
            const auto &st = a->steps[0xC0 | (cp >> 6)];
            if (st.d.kind != K_TWO) break;
            const CvDirect &d = static_cast<const CvDirect *>(st.next)[0x80 | (cp & 0x3F)];
            if (d.kind != 0 || d.len != 1 || d.out != static_cast<uint32_t>(cp)) break;
            from = cp;
        }
        if (from <= 0xC0) a->latin_decode = from;
    }
    if (a->single_keys != 0) {
        int32_t from = 0x100;
        for (int32_t b = 0xFF; b >= 0x80; b--) {
            const CvDirect &d = a->root[b];
            const uint32_t utf8 = (0xC0u | static_cast<uint32_t>(b >> 6)) | (0x80u | static_cast<uint32_t>(b & 0x3F)) << 8;
            if (d.kind != 0 || d.len != 2 || d.out != utf8) break;
            from = b;
        }
        if (from <= 0xC0) a->latin_encode = from;
    }
}

/* The general routine without the direct tables: a table walk for every
** character, the loop the tables stand in for. A converter whose aids were
** released converts this way. */
int32_t walk_loop(CvoConverter *cv, Io &io)
{
    int32_t err = 0;
    while (io.left > 0) {
        int32_t used = 0;
        auto e = static_cast<const uint8_t *>(mbt_lookup(cv, cv->first_table, io.p, io.left, &used));
        if (e == nullptr) {
            gl_log_message(MSG_LOOKUP);
            err = _gl_get_error(cv);
            if (err == 0) err = GL_EILSEQ;
            break;
        }
        if ((err = entry_error(e)) != 0) break;
        uint32_t len = e[0] & CV_OUT_COUNT;
        if (io.room < static_cast<int32_t>(len)) {
            err = no_room();
            break;
        }
        if (io.o != nullptr) {
            memcpy(io.o, e + 1, len);
            io.o += len;
        }
        io.room -= static_cast<int32_t>(len);
        io.p += used;
        io.left -= used;
        if ((e[0] & CV_SUBST) != 0) io.subst = 1;
        if (io.term && (e[0] & CV_END) != 0) break;
    }
    return err;
}

/* The byte routine without the direct tables: the root's value page read
** for every byte. */
int32_t walk_bytes(CvoConverter *cv, Io &io)
{
    const MbTable *t = cv->first_table;
    int32_t err = 0;
    while (io.left > 0) {
        const uint8_t *e = slot_of(t, &t->root, *io.p);
        if ((err = entry_error(e)) != 0) break;
        if (io.room < 1) {
            err = no_room();
            break;
        }
        if (io.o != nullptr) *io.o++ = (e[0] & CV_OUT_COUNT) != 0 ? e[1] : 0;
        io.room--;
        io.p++;
        io.left--;
        if ((e[0] & CV_SUBST) != 0) io.subst = 1;
        if (io.term && (e[0] & CV_END) != 0) break;
    }
    return err;
}

bool fixed_units(int32_t min, int32_t max)
{
    return (min == 2 && max == 2) || (min == 4 && max == 4);
}

/* Writes len bytes of an entry in reverse order. */
void put_reversed(uint8_t *o, const uint8_t *bytes, uint32_t len)
{
    for (uint32_t i = 0; i < len; i++) o[i] = bytes[len - 1 - i];
}

bool loaded(CvoConverter *cv)
{
    if (cv->first_table != nullptr && cv->routine != nullptr) return true;
    _gl_set_error(cv, GL_ENOFILE);
    return false;
}

} // namespace

extern "C" {

int32_t cv_build_accel(CvoConverter *cv)
{
    cv_free_accel(cv);
    const MbTable *t = cv->first_table;
    if (t == nullptr) return -1;
    auto *a = static_cast<CvAccel *>(_gl_ext_calloc(1, sizeof(CvAccel)));
    if (a == nullptr) return -1;
    const MbNode *root = &t->root;
    int32_t leaves = 0, mids = 0;
    for (int b = 0; b < 256; b++) {
        a->bytes[b] = direct_of(slot_of(t, root, b));
        uint8_t state = state_of(root, b);
        if (state == MBT_INNER) {
            const MbNode *n = &root->children[root->child_index[b]];
            a->root[b].kind = K_WALK;
            a->child[b] = n;
            if (ends_all(n)) {
                leaves++;
            } else if (goes_on_once(n)) {
                mids++;
                for (int c = 0; c < 256; c++) leaves += state_of(n, c) == MBT_INNER;
            }
        } else if (state == MBT_END) {
            a->root[b] = a->bytes[b];
        } else {
            a->root[b].kind = K_NOKEY;
        }
    }
    a->single_keys = 1;
    for (int b = 0; b < 256; b++) {
        if (a->root[b].kind == K_WALK) a->single_keys = 0;
        const CvDirect &e = a->bytes[b];
        a->byte_kind[b] = static_cast<uint16_t>((e.out & 0xFF) | ((e.kind & ~K_END) << 8));
    }
    a->same_from = 0x100;
    for (int b = 0xFF; b > 0x80; b--) {
        const CvDirect &e = a->bytes[b];
        if (e.kind != 0 || e.len != 1 || e.out != static_cast<uint32_t>(b)) break;
        a->same_from = b;
    }
    a->ascii_identity = 1;
    a->bytes_identity = 1;
    for (int b = 0; b < 0x80; b++) {
        const CvDirect &d = a->root[b], &e = a->bytes[b];
        if ((d.kind & ~K_END) != 0 || d.len != 1 || d.out != static_cast<uint32_t>(b)) a->ascii_identity = 0;
        if ((e.kind & ~K_END) != 0 || e.len != 1 || e.out != static_cast<uint32_t>(b)) a->bytes_identity = 0;
    }
    if (a->bytes_identity == 0) a->same_from = 0;

    /* The nodes that keys of two and three bytes end in. */
    int32_t rc = 0;
    PagePool pool{t, nullptr, nullptr, 0, leaves < MAX_PAGES ? leaves : MAX_PAGES};
    if (leaves > 0) {
        pool.pages = static_cast<CvDirect *>(_gl_ext_calloc(static_cast<size_t>(pool.room) * 256, sizeof(CvDirect)));
        pool.keys = static_cast<const uint8_t **>(_gl_ext_calloc(static_cast<size_t>(pool.room) * 2, sizeof(uint8_t *)));
        if (mids > 0)
            a->mids = static_cast<const CvDirect **>(
                _gl_ext_calloc(static_cast<size_t>(mids) * 256, sizeof(const CvDirect *)));
        if (pool.pages == nullptr || pool.keys == nullptr || (mids > 0 && a->mids == nullptr)) rc = -1;
    }
    a->pages = pool.pages;
    for (int b = 0; rc == 0 && leaves > 0 && b < 256; b++) {
        const MbNode *n = a->child[b];
        if (n == nullptr) continue;
        if (ends_all(n)) {
            a->second[b] = page_for(pool, n);
        } else if (goes_on_once(n)) {
            const CvDirect **mid = a->mids + 256 * a->mid_count;
            bool whole = true;
            for (int c = 0; c < 256 && whole; c++) {
                if (state_of(n, c) != MBT_INNER) continue;
                mid[c] = page_for(pool, &n->children[n->child_index[c]]);
                whole = mid[c] != nullptr;
            }
            /* Out of room for summaries: this first byte walks. */
            if (whole) a->third[b] = mid;
            a->mid_count++;
        }
    }
    a->page_count = pool.count;
    a->tgt_max_ok = cv->tgt_max >= 1 && cv->tgt_max <= 4 ? 1 : 0;
    for (int b = 0; b < 256; b++) {
        a->steps[b].d = a->root[b];
        if (a->second[b] != nullptr) {
            a->steps[b].d.kind = K_TWO;
            a->steps[b].next = a->second[b];
        } else if (a->third[b] != nullptr) {
            a->steps[b].d.kind = K_THREE;
            a->steps[b].next = a->third[b];
        }
    }
    if (rc == 0 && latin_kernels_usable()) find_latin(cv, a);
    if (pool.keys != nullptr) _gl_ext_free(pool.keys);
    cv->accel = a;
    if (rc != 0) cv_free_accel(cv);
    return rc;
}

void cv_free_accel(CvoConverter *cv)
{
    if (cv->accel == nullptr) return;
    /* A host's free hook need not take null. */
    if (cv->accel->pages != nullptr) _gl_ext_free(cv->accel->pages);
    if (cv->accel->mids != nullptr) _gl_ext_free(cv->accel->mids);
    _gl_ext_free(cv->accel);
    cv->accel = nullptr;
}

int32_t cv_conv_general(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom,
                        int32_t *subst)
{
    Io io;
    if (cv == nullptr || !begin(cv, in, inlen, out, outroom, subst, &io)) return -1;
    if (!loaded(cv)) return -1;
    int32_t err = cv->accel != nullptr ? CV_RUN(general_loop, cv, io) : walk_loop(cv, io);
    return finish(cv, io, in, inlen, out, outroom, subst, err);
}

int32_t cv_conv_bytes(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom,
                      int32_t *subst)
{
    Io io;
    if (cv == nullptr || !begin(cv, in, inlen, out, outroom, subst, &io)) return -1;
    if (!loaded(cv)) return -1;
    int32_t err = cv->accel != nullptr ? CV_RUN(bytes_loop, cv, io) : walk_bytes(cv, io);
    return finish(cv, io, in, inlen, out, outroom, subst, err);
}

int32_t cv_conv_src_units(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom,
                          int32_t *subst)
{
    Io io;
    if (cv == nullptr || !begin(cv, in, inlen, out, outroom, subst, &io)) return -1;
    if (!loaded(cv)) return -1;
    const int32_t unit = cv->src_min == 4 && cv->src_max == 4 ? 4 : 2;
    const bool reverse = cv->tgt_stateful == 0 && fixed_units(cv->tgt_min, cv->tgt_max);
    int32_t err = 0;
    while (io.left > 0) {
        auto e = static_cast<const uint8_t *>(
            mbt_lookup_units(cv, cv->first_table, io.p, io.left, cv->src_min, cv->src_max));
        if (e == nullptr) {
            gl_log_message(MSG_LOOKUP);
            err = _gl_get_error(cv);
            if (err == 0) err = GL_EILSEQ;
            break;
        }
        if ((err = entry_error(e)) != 0) break;
        uint32_t len = e[0] & CV_OUT_COUNT;
        if (io.room < static_cast<int32_t>(len)) {
            err = no_room();
            break;
        }
        if (io.o != nullptr) {
            if (reverse)
                put_reversed(io.o, e + 1, len);
            else
                memcpy(io.o, e + 1, len);
            io.o += len;
        }
        io.room -= static_cast<int32_t>(len);
        io.p += unit;
        io.left -= unit;
        if ((e[0] & CV_SUBST) != 0) io.subst = 1;
        if (io.term && (e[0] & CV_END) != 0) break;
    }
    return finish(cv, io, in, inlen, out, outroom, subst, err);
}

int32_t cv_conv_tgt_units(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom,
                          int32_t *subst)
{
    Io io;
    if (cv == nullptr || !begin(cv, in, inlen, out, outroom, subst, &io)) return -1;
    if (!loaded(cv)) return -1;
    const uint32_t unit = cv->tgt_min == 4 && cv->tgt_max == 4 ? 4 : 2;
    int32_t err = 0;
    while (io.left > 0) {
        int32_t used = 0;
        auto e = static_cast<const uint8_t *>(mbt_lookup(cv, cv->first_table, io.p, io.left, &used));
        if (e == nullptr) {
            gl_log_message(MSG_LOOKUP);
            err = _gl_get_error(cv);
            if (err == 0) err = GL_EILSEQ;
            break;
        }
        if ((err = entry_error(e)) != 0) break;
        /* The entry is the unit's value, most significant byte first; it
        ** is written in the host's order, as a whole unit. */
        uint32_t len = e[0] & CV_OUT_COUNT;
        uint32_t size = len == 0 ? 0 : unit;
        if (io.room < static_cast<int32_t>(size)) {
            err = no_room();
            break;
        }
        if (io.o != nullptr && size > 0) {
            memset(io.o, 0, size);
            put_reversed(io.o, e + 1, len);
            io.o += size;
        }
        io.room -= static_cast<int32_t>(size);
        io.p += used;
        io.left -= used;
        if ((e[0] & CV_SUBST) != 0) io.subst = 1;
        if (io.term && (e[0] & CV_END) != 0) break;
    }
    return finish(cv, io, in, inlen, out, outroom, subst, err);
}

int32_t cvo_convert_stateful(CvoConverter *cv, CvShiftState *state, const char **in, int32_t *inlen, char **out,
                             int32_t *outroom, int32_t *subst)
{
    Io io;
    if (cv == nullptr || !begin(cv, in, inlen, out, outroom, subst, &io)) return -1;
    if (state == nullptr) {
        _gl_set_error(cv, GL_EINVAL);
        return -1;
    }
    if (!loaded(cv)) return -1;
    if (state->reset) {
        state->src_state = 0;
        state->tgt_shifted = 0;
    }
    /* The record only ever holds the state after whole characters. */
    int32_t src_state = state->src_state != 0 ? 1 : 0;
    int32_t shifted = state->tgt_shifted != 0 ? 1 : 0;
    int32_t err = 0;
    while (io.left > 0) {
        /* Without a second table there is no other state to switch to. */
        const MbTable *t = src_state == 1 && cv->second_table != nullptr ? cv->second_table : cv->first_table;
        int32_t used = 0;
        auto e = static_cast<const uint8_t *>(mbt_lookup(cv, t, io.p, io.left, &used));
        if (e == nullptr) {
            gl_log_message(MSG_LOOKUP);
            err = _gl_get_error(cv);
            if (err == 0) err = GL_EILSEQ;
            break;
        }
        if ((err = entry_error(e)) != 0) break;
        uint8_t ctl = e[0];
        int32_t next_src = (ctl & CV_SWITCH) != 0 ? src_state ^ 1 : src_state;
        int32_t next_shifted = (ctl & CV_SHIFTED) != 0 ? 1 : 0;
        int before = -1, after = -1;
        if (next_shifted != shifted) before = next_shifted ? CV_SHIFT_OUT : CV_SHIFT_IN;
        bool last = io.term ? (ctl & CV_END) != 0 : io.left - used == 0;
        if (state->final_piece && next_shifted && last) after = CV_SHIFT_IN;
        uint32_t len = ctl & CV_OUT_COUNT;
        int32_t need = static_cast<int32_t>(len) + (before >= 0 ? cv->shift_len[before] : 0) +
                       (after >= 0 ? cv->shift_len[after] : 0);
        if (io.room < need) {
            err = no_room();
            break;
        }
        if (io.o != nullptr) {
            if (before >= 0) {
                memcpy(io.o, cv->shift_seq[before], static_cast<size_t>(cv->shift_len[before]));
                io.o += cv->shift_len[before];
            }
            memcpy(io.o, e + 1, len);
            io.o += len;
            if (after >= 0) {
                memcpy(io.o, cv->shift_seq[after], static_cast<size_t>(cv->shift_len[after]));
                io.o += cv->shift_len[after];
            }
        }
        io.room -= need;
        io.p += used;
        io.left -= used;
        src_state = next_src;
        shifted = next_shifted;
        if ((ctl & CV_SUBST) != 0) io.subst = 1;
        if (io.term && (ctl & CV_END) != 0) break;
    }
    state->src_state = src_state;
    state->tgt_shifted = shifted;
    return finish(cv, io, in, inlen, out, outroom, subst, err);
}

int32_t gl_cv_mconv(CvoConverter *cv, CvShiftState *state, const char **in, int32_t *inlen, char **out,
                    int32_t *outroom, int32_t *subst)
{
    if (cv == nullptr) return -1;
    if (gl_cv_is_failure_record(cv)) {
        /* Nothing to convert with; the record's own code stands. */
        int32_t *cell = _gl_ext_errno(cv);
        if (cell != nullptr && cell != &cv->error) *cell = cv->error;
        return -1;
    }
    if (subst != nullptr) *subst = 0;
    if (cv->is_bridge) {
        auto conv = reinterpret_cast<glu_cv_conv_t>(_gl_glu_fn(GLU_cv_conv));
        if (conv == nullptr) {
            _gl_set_error(cv, GL_ENOFILE);
            return -1;
        }
        int16_t status = 0;
        int32_t rc = conv(cv->bridge_handle, state != nullptr ? state->final_piece : 1, in, inlen, out, outroom,
                          subst, &status);
        if (status > 0) _gl_set_error(cv, status);
        return rc;
    }
    if (cv->src_stateful == 0 && cv->tgt_stateful == 0) {
        if (!loaded(cv)) return -1;
        return cv->routine(cv, in, inlen, out, outroom, subst);
    }
    CvShiftState whole{1, 1, 0, 0};
    return cvo_convert_stateful(cv, state != nullptr ? state : &whole, in, inlen, out, outroom, subst);
}

int32_t gl_miconv(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom,
                  int32_t *subst)
{
    return gl_cv_mconv(cv, nullptr, in, inlen, out, outroom, subst);
}

int32_t gl_mconvlen(CvoConverter *cv, CvShiftState *state, const char **in, int32_t *inlen, int32_t *outroom,
                    int32_t *subst)
{
    return gl_cv_mconv(cv, state, in, inlen, nullptr, outroom, subst);
}

} /* extern "C" */
