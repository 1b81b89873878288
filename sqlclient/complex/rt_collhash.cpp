/*
** The hash of a collection or row value, the equality of two values
** (ordered for LIST and ROW, as multisets for SET and MULTISET) and the
** search for an element equal to a given one, which keeps a SET free of
** duplicates.
**
** Hashes only order and pre-filter: two elements are equal only when the
** typed comparison says so, and a collision between unequal elements falls
** back to matching without hashes. Element images are read through
** position records, which check them against the image; the sort is an
** introsort, so neither time nor stack grows worse than n log n whatever
** order the hashes come in.
*/
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
/* Eight text hashes in one vector of eight lanes need AVX2, which the
** baseline build does not assume: that kernel is compiled for it apart and
** used only when the processor says it has it. */
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define COLL_HASH_WIDE 1
#include <immintrin.h>
#define COLL_KERNEL_WIDE __attribute__((target("avx2")))
#else
#define COLL_HASH_WIDE 0
#endif

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/rt_colledit.h"
#include "sqlclient/types/stored_form.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_stored.h"
#include "sqlclient/types/rt_valop.h"

namespace
{

bool is_varlen(int32_t t)
{
    t = sql_base_type(t);
    return t == SQL_UDTVAR || t == SQL_UDTFIXED || t == SQL_LVARCHAR || t == SQL_BOOLEAN;
}
bool is_decimal_family(int32_t t)
{
    t = sql_base_type(t);
    return t == SQL_DECIMAL || t == SQL_MONEY || t == SQL_DATETIME || t == SQL_INTERVAL;
}
uint32_t be32(const uint8_t *p) { return (uint32_t)ld_int4_be(p); }

bool is_null_desc(const coll_desc_t *d) { return (d->cl_flags & COLL_ISNULL) != 0; }

bool is_row_desc(const coll_desc_t *d)
{
    const coll_typeinfo_t *ti = coll_typeinfo_of(d);
    return ti != nullptr && ti->ti_count > 0 && sql_base_type(ti->ti_entries[0].type) == SQL_ROW;
}

/* Type, and declared length, of the element at a position: a ROW's field,
** else the element. COLL_E_NOSUBTREE for a missing entry. */
int32_t type_at(const coll_desc_t *d, int32_t pos, int32_t *type, int32_t *length)
{
    int32_t l = 0;
    int32_t rc = coll_field_info(d, is_row_desc(d) ? pos : 0, type, nullptr, nullptr, &l);
    if (length != nullptr) *length = l;
    if (rc == -1 || *type < 0) return COLL_E_NOSUBTREE;
    return rc;
}

/* The hash word a nested element carries; 0 for a NULL one. */
uint32_t nested_hash(const uint8_t *p, int32_t len)
{
    if (len < 3 || p[2] == 1) return 0;
    int32_t pad = coll_elem_pad(p);
    if (len < pad + 8) return 0;
    return be32(p + pad + 4);
}

/* A scalar element image into a value record; the DECIMAL family takes its
** declared length, anything else the image's. */
int32_t load_scalar(int32_t type, int32_t declared, const uint8_t *p, int32_t len, rt_value_t *v)
{
    int32_t length = is_decimal_family(type) ? declared : len;
    return value_from_stored_bounded(p, len, sql_base_type(type), length, v);
}

int32_t truth(int32_t rc, const rt_value_t &res)
{
    if (rc != 0) return rc;
    return res.indicator >= 0 && res.v.i32 != 0 ? 0 : -1;
}

/* Element compare with the declared length of field n of each side. */
int32_t elem_compare_at(int32_t type, coll_desc_t *ld, int32_t ln, const uint8_t *l, int32_t ll, coll_desc_t *rd,
                        int32_t rn, const uint8_t *r, int32_t rl, coll_compare_fn fn, void *ctx)
{
    if (is_varlen(type)) return -1;
    int32_t ldecl = 0, rdecl = 0, t;
    if (ld != nullptr) coll_field_info(ld, is_row_desc(ld) ? ln : 0, &t, nullptr, nullptr, &ldecl);
    if (rd != nullptr) coll_field_info(rd, is_row_desc(rd) ? rn : 0, &t, nullptr, nullptr, &rdecl);
    rt_value_t a, b, res;
    memset(&res, 0, sizeof res);
    int32_t rc = load_scalar(type, ldecl, l, ll, &a);
    if (rc != 0) return rc;
    rc = load_scalar(type, rdecl, r, rl, &b);
    if (rc != 0) return rc;
    return truth(fn(OP_EQ, &a, &b, &res, ctx), res);
}

/* A position record attached for the length of one walk. */
struct Walk {
    coll_desc_t *desc;
    coll_cursor_t cur;
    bool attached = false;
    explicit Walk(coll_desc_t *d) : desc(d)
    {
        memset(&cur, 0, sizeof cur);
        attached = coll_cursor_attach(d, &cur) == 0;
    }
    ~Walk()
    {
        if (attached) coll_cursor_detach(desc, &cur);
    }
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;
    /* 0 with the next element, 100 at the end, or an error. */
    int32_t next(uint8_t **p, int32_t *len)
    {
        *p = nullptr;
        return qrv_coll_next(desc, &cur, p, len);
    }
};

/* A scratch descriptor over an extracted type description, released on
** every way out. */
struct Scratch {
    coll_desc_t d;
    coll_typeinfo_t *ti = nullptr;
    Scratch() { memset(&d, 0, sizeof d); }
    ~Scratch()
    {
        d.cl_curs = nullptr;
        coll_desc_reset(&d);
        free(ti);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
};

int32_t nested_equal(coll_desc_t *ld, int32_t ln, const uint8_t *l, coll_desc_t *rd, int32_t rn, const uint8_t *r)
{
    Scratch a, b;
    int32_t rc = coll_elem_to_desc(ld, ln, l, &a.d, &a.ti);
    if (rc != 0) return rc;
    rc = coll_elem_to_desc(rd, rn, r, &b.d, &b.ti);
    if (rc != 0) return rc;
    return coll_equal(&a.d, &b.d);
}

} // namespace

int32_t coll_value_compare(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result, void *context)
{
    rt_thread_block_t *b = context != nullptr ? static_cast<rt_thread_block_t *>(context) : rt_thread_state();
    if (b == nullptr) return COLL_E_NOTHREAD;
    return value_compare(op, left, right, result, b);
}

namespace
{

/* One byte of the text hash: the byte (signed) added to the hash moved up
** four bits, whose top four bits are folded into bits 4 to 7 and cleared
** (without a branch: a no-op when they are 0). */
inline uint32_t text_step(uint32_t h, uint8_t b)
{
    h = h * 16 + (uint32_t)(int32_t)(int8_t)b;
    return (h & 0x0FFFFFFFu) ^ ((h >> 24) & 0xF0u);
}

/* The text hash of bytes[i..len) onwards from h, up to a 0 byte. */
inline uint32_t text_rest(uint32_t h, const uint8_t *bytes, int32_t i, int32_t len)
{
    for (; i < len && bytes[i] != 0; i++) h = text_step(h, bytes[i]);
    return h;
}

} // namespace

uint32_t coll_hash_text(const uint8_t *bytes, int32_t len) { return text_rest(0, bytes, 0, len) % 211; }

#if defined(__SSE2__)
namespace
{

/* Four text hashes side by side, one 32-bit lane each, every lane holding
** its hash moved up four bits (H = h * 16, exact: h stays below 2^28).
** text_step is then H' = (x << 4) ^ ((x >> 28) << 8) with x = H + byte:
** the fold of the top four bits into bits 4 to 7, moved up with the rest,
** one operation shorter than taking h itself. */
struct Lanes4 {
    __m128i h = _mm_setzero_si128();
    /* b: one byte of each text, sign-extended to its lane. */
    void step(__m128i b)
    {
        __m128i x = _mm_add_epi32(h, b);
        h = _mm_xor_si128(_mm_slli_epi32(x, 4), _mm_slli_epi32(_mm_srli_epi32(x, 28), 8));
    }
    /* x: four positions, byte 4j + k the byte at position j of text k. */
    void four(__m128i x)
    {
        __m128i lo = _mm_unpacklo_epi8(x, x), hi = _mm_unpackhi_epi8(x, x);
        step(_mm_srai_epi32(_mm_unpacklo_epi16(lo, lo), 24));
        step(_mm_srai_epi32(_mm_unpackhi_epi16(lo, lo), 24));
        step(_mm_srai_epi32(_mm_unpacklo_epi16(hi, hi), 24));
        step(_mm_srai_epi32(_mm_unpackhi_epi16(hi, hi), 24));
    }
    /* Sixteen positions of four texts, a to d. */
    void sixteen(__m128i a, __m128i b, __m128i c, __m128i d)
    {
        __m128i ab = _mm_unpacklo_epi8(a, b), cd = _mm_unpacklo_epi8(c, d);
        four(_mm_unpacklo_epi16(ab, cd));
        four(_mm_unpackhi_epi16(ab, cd));
        ab = _mm_unpackhi_epi8(a, b);
        cd = _mm_unpackhi_epi8(c, d);
        four(_mm_unpacklo_epi16(ab, cd));
        four(_mm_unpackhi_epi16(ab, cd));
    }
    /* Four positions of four texts, each text's four bytes in the low 4 bytes of its vector. */
    void four_of(__m128i a, __m128i b, __m128i c, __m128i d)
    {
        four(_mm_unpacklo_epi16(_mm_unpacklo_epi8(a, b), _mm_unpacklo_epi8(c, d)));
    }
    void store(uint32_t *out) const
    {
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), h);
        for (int k = 0; k < 4; k++) out[k] = lanes[k] >> 4;
    }
};

/* True when one of the loaded vectors holds a zero byte among the bytes
** selected by mask (a movemask of 16 bits). */
inline bool any_zero(const __m128i *v, int n, int mask)
{
    __m128i z = _mm_setzero_si128(), m = _mm_cmpeq_epi8(v[0], z);
    for (int k = 1; k < n; k++) m = _mm_or_si128(m, _mm_cmpeq_epi8(v[k], z));
    return (_mm_movemask_epi8(m) & mask) != 0;
}

inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

inline __m128i load4(const uint8_t *p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

} // namespace
#endif

#if COLL_HASH_WIDE
namespace
{

/* text_step on eight lanes at once, each holding its hash moved up four
** bits as in Lanes4. */
COLL_KERNEL_WIDE inline __m256i wide_step(__m256i h, __m256i b)
{
    __m256i x = _mm256_add_epi32(h, b);
    return _mm256_xor_si256(_mm256_slli_epi32(x, 4), _mm256_slli_epi32(_mm256_srli_epi32(x, 28), 8));
}

/* Steps h by the four bytes each lane holds (positions 4j to 4j + 3 of
** its text, the first in the low byte), each taken out signed by shifts:
** no shuffle a step, since the shuffles are what the block is short of. */
COLL_KERNEL_WIDE inline __m256i wide_four(__m256i h, __m256i d)
{
    h = wide_step(h, _mm256_srai_epi32(_mm256_slli_epi32(d, 24), 24));
    h = wide_step(h, _mm256_srai_epi32(_mm256_slli_epi32(d, 16), 24));
    h = wide_step(h, _mm256_srai_epi32(_mm256_slli_epi32(d, 8), 24));
    return wide_step(h, _mm256_srai_epi32(d, 24));
}

/* Sixteen bytes of eight texts, y[k] holding text k in its low half and
** text k + 4 in its high half, into four vectors of eight lanes (lane k:
** text k), vector j holding positions 4j to 4j + 3 (a transpose of 32-bit
** words within each half). */
COLL_KERNEL_WIDE inline void transpose_words(const __m256i *y, __m256i *a)
{
    __m256i t0 = _mm256_unpacklo_epi32(y[0], y[1]), t1 = _mm256_unpackhi_epi32(y[0], y[1]);
    __m256i t2 = _mm256_unpacklo_epi32(y[2], y[3]), t3 = _mm256_unpackhi_epi32(y[2], y[3]);
    a[0] = _mm256_unpacklo_epi64(t0, t2);
    a[1] = _mm256_unpackhi_epi64(t0, t2);
    a[2] = _mm256_unpacklo_epi64(t1, t3);
    a[3] = _mm256_unpackhi_epi64(t1, t3);
}

/* h % 211 of each lane (h below 2^28), XORed together: q = (h *
** 2605477791) >> 39 exactly (2605477791 * 211 - 2^39 = 13, less than
** 2^39 / 2^28). */
COLL_KERNEL_WIDE inline uint32_t wide_mod_xor(__m256i hv)
{
    const __m256i magic = _mm256_set1_epi64x(2605477791LL);
    __m256i qe = _mm256_srli_epi64(_mm256_mul_epu32(hv, magic), 39);
    __m256i qo = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(hv, 32), magic), 39);
    __m256i quo = _mm256_blend_epi32(qe, _mm256_slli_epi64(qo, 32), 0xAA);
    __m256i rem = _mm256_sub_epi32(hv, _mm256_mullo_epi32(quo, _mm256_set1_epi32(211)));
    __m128i x = _mm_xor_si128(_mm256_castsi256_si128(rem), _mm256_extracti128_si256(rem, 1));
    x = _mm_xor_si128(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_xor_si128(x, _mm_shuffle_epi32(x, 0xB1));
    return (uint32_t)_mm_cvtsi128_si32(x);
}

/* One byte of each of eight texts at position i, sign-extended; false when
** one of them is 0. */
COLL_KERNEL_WIDE inline bool wide_bytes(const uint8_t *const *p, int32_t i, __m256i *out)
{
    int8_t b[8];
    bool zero = false;
    for (int k = 0; k < 8; k++) {
        b[k] = (int8_t)p[k][i];
        zero |= b[k] == 0;
    }
    __m128i x;
    memcpy(&x, b, 8);
    *out = _mm256_cvtepi8_epi32(x);
    return !zero;
}

/* The steps in common of sixteen texts of lengths len (the shortest m), as
** two vectors of eight whose chains overlap: the position reached (a zero
** byte in any text stops them before it) and the sixteen hashes so far in
** h; or, when every text ends there (its length, or a zero byte), -1 with
** their text hashes (mod 211) XORed into *hash. */
COLL_KERNEL_WIDE int32_t text16_wide(const uint8_t *const p[16], const int32_t len[16], int32_t m, uint32_t h[16],
                                     uint32_t *hash)
{
    __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
    __m256i y[8], a[4], b[4];
    int32_t i = 0;
    for (; i + 16 <= m; i += 16) {
        for (int k = 0; k < 4; k++) {
            y[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p[k + 4] + i),
                                       reinterpret_cast<const __m128i *>(p[k] + i));
            y[k + 4] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p[k + 12] + i),
                                           reinterpret_cast<const __m128i *>(p[k + 8] + i));
        }
        __m256i zero = _mm256_setzero_si256(), z = _mm256_cmpeq_epi8(y[0], zero);
        for (int k = 1; k < 8; k++) z = _mm256_or_si256(z, _mm256_cmpeq_epi8(y[k], zero));
        if (_mm256_movemask_epi8(z) != 0) break;
        transpose_words(y, a);
        transpose_words(y + 4, b);
        for (int j = 0; j < 4; j++) {
            acc0 = wide_four(acc0, a[j]);
            acc1 = wide_four(acc1, b[j]);
        }
    }
    for (; i < m; i++) {
        __m256i b0, b1;
        bool go = wide_bytes(p, i, &b0);
        if (!wide_bytes(p + 8, i, &b1) || !go) break;
        acc0 = wide_step(acc0, b0);
        acc1 = wide_step(acc1, b1);
    }
    __m256i h0 = _mm256_srli_epi32(acc0, 4), h1 = _mm256_srli_epi32(acc1, 4);
    bool done = true;
    for (int k = 0; k < 16 && done; k++) done = len[k] <= i || p[k][i] == 0;
    if (done) {
        *hash ^= wide_mod_xor(h0) ^ wide_mod_xor(h1);
        return -1;
    }
    alignas(32) uint32_t lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), h0);
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes + 8), h1);
    for (int k = 0; k < 16; k++) h[k] = lanes[k];
    return i;
}

bool has_wide()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

} // namespace
#endif

namespace
{

/* The steps in common of eight texts (the shortest m bytes) without wide
** vectors: the position reached and the eight hashes so far in h. */
int32_t text8_narrow(const uint8_t *const p[8], int32_t m, uint32_t h[8])
{
    int32_t i = 0;
#if defined(__SSE2__)
    Lanes4 lo, hi;
    __m128i v[8];
    for (; i + 16 <= m; i += 16) {
        for (int k = 0; k < 8; k++) v[k] = load16(p[k] + i);
        if (any_zero(v, 8, 0xFFFF)) break;
        lo.sixteen(v[0], v[1], v[2], v[3]);
        hi.sixteen(v[4], v[5], v[6], v[7]);
    }
    for (; i + 4 <= m; i += 4) {
        for (int k = 0; k < 8; k++) v[k] = load4(p[k] + i);
        if (any_zero(v, 8, 0xF)) break;
        lo.four_of(v[0], v[1], v[2], v[3]);
        hi.four_of(v[4], v[5], v[6], v[7]);
    }
    for (; i < m; i++) {
        __m128i a = _mm_setr_epi32((int8_t)p[0][i], (int8_t)p[1][i], (int8_t)p[2][i], (int8_t)p[3][i]);
        __m128i b = _mm_setr_epi32((int8_t)p[4][i], (int8_t)p[5][i], (int8_t)p[6][i], (int8_t)p[7][i]);
        __m128i z = _mm_setzero_si128();
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi32(a, z), _mm_cmpeq_epi32(b, z))) != 0) break;
        lo.step(a);
        hi.step(b);
    }
    lo.store(h);
    hi.store(h + 4);
#else
    (void)p;
    (void)m;
    for (int k = 0; k < 8; k++) h[k] = 0;
#endif
    return i;
}

int32_t shortest(const int32_t *len, int n)
{
    int32_t m = len[0];
    for (int j = 1; j < n; j++) m = len[j] < m ? len[j] : m;
    return m;
}

/* Each text finished alone from position i on, from its hash so far. */
uint32_t finish_texts(const uint8_t *const *p, const int32_t *len, const uint32_t *h, int n, int32_t i)
{
    uint32_t x = 0;
    for (int k = 0; k < n; k++) x ^= text_rest(h[k], p[k], i, len[k]) % 211;
    return x;
}

} // namespace

void coll_hash_text16_lanes(const uint8_t *const p[16], const int32_t len[16], uint32_t *hash, bool wide)
{
    /* In step while no text has ended (two vectors of eight lanes, or four
    ** groups of four, whose chains overlap); each then finishes alone.
    ** Bytes are read only below the shortest length. */
    uint32_t h[16];
#if COLL_HASH_WIDE
    if (wide && has_wide()) {
        int32_t i = text16_wide(p, len, shortest(len, 16), h, hash);
        if (i >= 0) *hash ^= finish_texts(p, len, h, 16, i);
        return;
    }
#else
    (void)wide;
#endif
    for (int g = 0; g < 16; g += 8) {
        int32_t i = text8_narrow(p + g, shortest(len + g, 8), h);
        *hash ^= finish_texts(p + g, len + g, h, 8, i);
    }
}

void coll_hash_text16(const uint8_t *const p[16], const int32_t len[16], uint32_t *hash)
{
    coll_hash_text16_lanes(p, len, hash, true);
}

void coll_hash_words(const uint8_t *bytes, int32_t len, uint32_t *hash)
{
    int32_t i = 0;
    for (; i + 4 <= len; i += 4) *hash ^= be32(bytes + i);
    if (i < len) {
        uint8_t last[4] = {0, 0, 0, 0};
        memcpy(last, bytes + i, (size_t)(len - i));
        *hash ^= be32(last);
    }
}

void coll_elem_hash(int32_t type, const uint8_t *p, int32_t len, uint32_t *h)
{
    switch (sql_base_type(type)) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_NCHAR:
    case SQL_NVARCHAR:
    case SQL_LVARCHAR: *h ^= coll_hash_text(p, len); break;
    case SQL_SET:
    case SQL_MULTISET:
    case SQL_LIST:
    case SQL_ROW: *h ^= nested_hash(p, len); break;
    case SQL_UDTVAR:
    case SQL_UDTFIXED:
        if (len >= 1 && p[0] != 1 && len > 5) coll_hash_words(p + 5, len - 5, h);
        break;
    default: coll_hash_words(p, len, h); break;
    }
}

int32_t coll_compute_hash(coll_desc_t *desc)
{
    if (desc == nullptr) return COLL_E_NOSUBTREE;
    /* A value taken as received (not counted) has data and keeps the hash
    ** it came with. */
    if (is_null_desc(desc) || (desc->cl_cardinality <= 0 && desc->cl_len <= 0)) {
        desc->cl_hashvalue = 0;
        desc->cl_flags |= COLL_HASH_CURRENT;
        return 0;
    }
    if ((desc->cl_flags & COLL_HASH_CURRENT) != 0) return 0;
    uint32_t h = 0;
    Walk w(desc);
    if (!w.attached) return COLL_E_TWICE;
    int32_t rc;
    uint8_t *p;
    int32_t len;
    while ((rc = w.next(&p, &len)) == 0) {
        int32_t type;
        rc = type_at(desc, w.cur.cur_pos, &type, nullptr);
        if (rc != 0) break;
        coll_elem_hash(type, p, len, &h);
    }
    if (rc != 100) return rc;
    desc->cl_hashvalue = h;
    desc->cl_flags |= COLL_HASH_CURRENT;
    return 0;
}

int32_t coll_elem_compare(int32_t type, coll_desc_t *ldesc, const uint8_t *left, int32_t llen, coll_desc_t *rdesc,
                          const uint8_t *right, int32_t rlen, coll_compare_fn fn, void *context)
{
    return elem_compare_at(type, ldesc, 0, left, llen, rdesc, 0, right, rlen, fn, context);
}

int32_t coll_elem_to_desc(coll_desc_t *desc, int32_t n, const uint8_t *elem, coll_desc_t *scratch,
                          coll_typeinfo_t **ti)
{
    int32_t rc = coll_typeinfo_extract(desc, ti, n);
    if (rc != 0) return rc;
    coll_desc_init(scratch, *ti, desc->cl_typed, nullptr, 0);
    return qrv_coll_put_col(scratch, elem);
}

void coll_hash_sort(coll_sort_item_t **items, int32_t first, int32_t last)
{
    if (items == nullptr || first < 0 || first >= last) return;
    std::sort(items + first, items + last + 1,
              [](const coll_sort_item_t *a, const coll_sort_item_t *b) { return a->hash < b->hash; });
}

namespace
{

/* Elements of one side collected for a SET or MULTISET comparison. */
int32_t collect(coll_desc_t *d, int32_t g, bool &nohash, std::vector<coll_sort_item_t> &items)
{
    Walk w(d);
    if (!w.attached) return COLL_E_TWICE;
    uint8_t *p;
    int32_t len, rc;
    while ((rc = w.next(&p, &len)) == 0) {
        int32_t h = 0;
        if (sql_is_collection(g)) {
            h = (int32_t)nested_hash(p, len);
        } else {
            switch (sql_base_type(g)) {
            case SQL_CHAR:
            case SQL_VARCHAR:
            case SQL_LVARCHAR: {
                int32_t n = len;
                while (n > 0 && p[n - 1] == ' ') n--;
                h = (int32_t)coll_hash_text(p, n);
                break;
            }
            case SQL_NCHAR:
            case SQL_NVARCHAR: nohash = true; break;
            case SQL_UDTVAR:
            case SQL_UDTFIXED:
                if (len >= 1 && (p[0] & 1) == 0) {
                    uint32_t u = 0;
                    coll_hash_words(p, len, &u);
                    h = (int32_t)u;
                }
                break;
            default: {
                uint32_t u = 0;
                coll_hash_words(p, len, &u);
                h = (int32_t)u;
                break;
            }
            }
        }
        items.push_back({h, p, (uint32_t)len});
    }
    return rc == 100 ? 0 : rc;
}

/* Types whose equal element images are equal values unless NULL: the
** integers, DATE and the character types (a comparison is reflexive). */
bool bytes_decide(int32_t g)
{
    switch (sql_base_type(g)) {
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_SERIAL:
    case SQL_DATE:
    case SQL_INT8:
    case SQL_SERIAL8:
    case SQL_BIGINT:
    case SQL_BIGSERIAL:
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_NCHAR:
    case SQL_NVARCHAR: return true;
    default: return false;
    }
}

bool same_bytes(const coll_sort_item_t *a, const coll_sort_item_t *b)
{
    return a->len == b->len && (a->len == 0 || memcmp(a->data, b->data, a->len) == 0);
}

/* Order of a SET or MULTISET comparison: by hash, then by image, so that
** equal images lie side by side within a run of equal hashes. */
struct ItemBefore {
    bool operator()(const coll_sort_item_t &a, const coll_sort_item_t &b) const
    {
        if (a.hash != b.hash) return a.hash < b.hash;
        if (a.len != b.len) return a.len < b.len;
        return a.len != 0 && memcmp(a.data, b.data, a.len) < 0;
    }
};

int32_t item_equal(int32_t g, coll_desc_t *ld, const coll_sort_item_t *a, coll_desc_t *rd,
                   const coll_sort_item_t *b, coll_compare_fn fn, void *ctx)
{
    if (sql_is_collection(g)) return nested_equal(ld, 0, a->data, rd, 0, b->data);
    /* Equal images of such a type are equal values; a NULL equals nothing. */
    if (bytes_decide(g) && same_bytes(a, b) && coll_elem_is_null(a->data, (int32_t)a->len, g) != 0) return 0;
    return elem_compare_at(g, ld, 0, a->data, (int32_t)a->len, rd, 0, b->data, (int32_t)b->len, fn, ctx);
}

int32_t compare_multisets(coll_desc_t *left, coll_desc_t *right, int32_t g, bool nohash, coll_compare_fn fn,
                          void *ctx)
{
    if (sql_base_type(g) == SQL_UDTVAR || sql_base_type(g) == SQL_UDTFIXED) {
        coll_typeinfo_entry_t *e = nullptr;
        coll_typeinfo_field(left, 0, &e);
        if (e == nullptr) return COLL_E_NOSUBTREE;
        if ((e->flags & COLL_TI_NOHASH) != 0) nohash = true;
        g = SQL_UDTFIXED;
    }
    std::vector<coll_sort_item_t> li, ri;
    std::vector<coll_sort_item_t *> lp, rp;
    try {
        li.reserve((size_t)left->cl_cardinality);
        ri.reserve((size_t)right->cl_cardinality);
    } catch (const std::bad_alloc &) {
        return COLL_E_NOMEM;
    }
    int32_t rc = collect(left, g, nohash, li);
    if (rc == 0) rc = collect(right, g, nohash, ri);
    if (rc != 0) return rc;
    if (li.size() != ri.size()) return -1;
    int32_t n = (int32_t)li.size();
    if (!nohash) {
        /* Sorted in place (items, not pointers to them): the order by hash
        ** coll_hash_sort gives, equal images side by side within it. */
        std::sort(li.begin(), li.end(), ItemBefore());
        std::sort(ri.begin(), ri.end(), ItemBefore());
        /* Equal hashes within a side must mean equal values; otherwise the
        ** order by hash does not pair the two sides up. */
        for (int side = 0; side < 2 && !nohash; side++) {
            std::vector<coll_sort_item_t> &v = side == 0 ? li : ri;
            coll_desc_t *d = side == 0 ? left : right;
            for (int32_t k = 1; k < n; k++) {
                if (v[(size_t)k].hash != v[(size_t)k - 1].hash) continue;
                rc = item_equal(g, d, &v[(size_t)k - 1], d, &v[(size_t)k], fn, ctx);
                if (rc == -1) {
                    nohash = true;
                    break;
                }
                if (rc != 0) return rc;
            }
        }
        if (!nohash) {
            for (int32_t k = 0; k < n; k++) {
                rc = item_equal(g, left, &li[(size_t)k], right, &ri[(size_t)k], fn, ctx);
                if (rc != 0) return rc;
            }
            return 0;
        }
    }
    try {
        for (auto &i : li) lp.push_back(&i);
        for (auto &i : ri) rp.push_back(&i);
    } catch (const std::bad_alloc &) {
        return COLL_E_NOMEM;
    }
    std::vector<int16_t> marks;
    try {
        marks.assign((size_t)n, 0);
    } catch (const std::bad_alloc &) {
        return COLL_E_NOMEM;
    }
    for (int32_t a = 0; a < n; a++) {
        bool found = false;
        for (int32_t b = 0; b < n && !found; b++) {
            if (marks[(size_t)b] != 0) continue;
            rc = item_equal(g, left, lp[a], right, rp[b], fn, ctx);
            if (rc == 0) {
                marks[(size_t)b] = 1;
                found = true;
            } else if (rc != -1) {
                return rc;
            }
        }
        if (!found) return -1;
    }
    return 0;
}

int32_t compare_ordered(coll_desc_t *left, coll_desc_t *right, coll_compare_fn fn, void *ctx)
{
    Walk lw(left), rw(right);
    if (!lw.attached || !rw.attached) return COLL_E_TWICE;
    for (int32_t k = 0; k < left->cl_cardinality; k++) {
        uint8_t *a, *b;
        int32_t al, bl;
        int32_t rc = lw.next(&a, &al);
        if (rc == 0) rc = rw.next(&b, &bl);
        if (rc == 100) return -1;
        if (rc != 0) return rc;
        int32_t type;
        rc = type_at(left, lw.cur.cur_pos, &type, nullptr);
        if (rc != 0) return rc;
        if (sql_is_collection(type))
            rc = nested_equal(left, lw.cur.cur_pos, a, right, rw.cur.cur_pos, b);
        else
            rc = elem_compare_at(type, left, lw.cur.cur_pos, a, al, right, rw.cur.cur_pos, b, bl, fn, ctx);
        if (rc != 0) return rc;
    }
    return 0;
}

} // namespace

int32_t coll_compare(coll_desc_t *left, coll_desc_t *right, coll_compare_fn fn, int32_t *isnull)
{
    if (isnull != nullptr) *isnull = 0;
    if (left == nullptr || right == nullptr || is_null_desc(left) || is_null_desc(right)) {
        if (isnull != nullptr) *isnull = 1;
        return -1;
    }
    const coll_typeinfo_t *lt = coll_typeinfo_of(left), *rt = coll_typeinfo_of(right);
    if (coll_typeinfo_match(lt, rt) != 0) return COLL_E_MISMATCH;
    if (left->cl_cardinality != right->cl_cardinality) return -1;
    int32_t rc = coll_compute_hash(left);
    if (rc == 0) rc = coll_compute_hash(right);
    if (rc != 0) return rc;
    if (left->cl_cardinality == 0) return 0;
    int32_t g = coll_elem_type(left);
    int32_t gl = sql_base_type(g);
    bool nohash = gl == SQL_NCHAR || gl == SQL_NVARCHAR || sql_is_collection(g) ||
                  ((gl == SQL_UDTVAR || gl == SQL_UDTFIXED) && (lt->ti_entries[0].flags & COLL_TI_NOHASH) != 0);
    if (lt->ti_count == 2 && !nohash && gl != SQL_CHAR && gl != SQL_VARCHAR && gl != SQL_NCHAR &&
        gl != SQL_NVARCHAR && !((gl == SQL_UDTVAR || gl == SQL_UDTFIXED) && lt->ti_entries[1].xid == 1) &&
        left->cl_hashvalue != right->cl_hashvalue)
        return -1;
    int32_t kind = sql_base_type(lt->ti_entries[0].type);
    if (kind == SQL_ROW || kind == SQL_LIST) return compare_ordered(left, right, fn, nullptr);
    return compare_multisets(left, right, g, nohash, fn, nullptr);
}

int32_t coll_equal(coll_desc_t *left, coll_desc_t *right)
{
    int32_t isnull;
    return coll_compare(left, right, coll_value_compare, &isnull);
}

int32_t coll_find_equal_nested(int32_t type, coll_desc_t *desc, rt_value_t *value, int32_t skip)
{
    (void)type;
    Scratch s;
    int32_t rc = coll_typeinfo_extract(desc, &s.ti, 0);
    if (rc != 0) return rc;
    coll_desc_init(&s.d, s.ti, desc->cl_typed, nullptr, 0);
    coll_desc_t held;
    memcpy(&held, value->v.bytes, sizeof held);
    Walk w(desc);
    if (!w.attached) return COLL_E_TWICE;
    uint8_t *p;
    int32_t len;
    int32_t result = -1;
    while ((rc = w.next(&p, &len)) == 0) {
        if (w.cur.cur_pos == skip) continue;
        rc = qrv_coll_put_col(&s.d, p);
        if (rc != 0) break;
        if (coll_equal(&s.d, &held) == 0) {
            result = 0;
            break;
        }
    }
    /* coll_equal may have computed the held value's hash. */
    memcpy(value->v.bytes, &held, sizeof held);
    if (result == 0) return 0;
    return rc == 100 ? -1 : rc;
}

namespace
{

/* Stored size of a type whose values have one stored image each, so that
** two images of it are equal values exactly when their bytes are (NULL
** aside); 0 for any other type. */
int32_t one_image_size(int32_t g)
{
    switch (sql_base_type(g)) {
    case SQL_SMALLINT: return 2;
    case SQL_INTEGER:
    case SQL_SERIAL:
    case SQL_DATE: return 4;
    case SQL_BIGINT:
    case SQL_BIGSERIAL: return 8;
    default: return 0;
    }
}

/* coll_find_equal on a scalar element type. With image (the value's own
** stored image, not NULL, of a one_image_size type, compared by the
** standard comparison) an element of the same size is decided by its
** bytes; any other element is loaded and compared as always. */
int32_t find_equal_scalar(coll_desc_t *desc, int32_t g, rt_value_t *value, int32_t skip, coll_compare_fn fn,
                          void *context, const uint8_t *image, int32_t imagelen)
{
    int32_t decl = 0, t;
    coll_field_info(desc, 0, &t, nullptr, nullptr, &decl);
    Walk w(desc);
    if (!w.attached) return COLL_E_TWICE;
    uint8_t *p;
    int32_t len, rc;
    while ((rc = w.next(&p, &len)) == 0) {
        if (w.cur.cur_pos == skip) continue;
        if (image != nullptr && len == imagelen) {
            if (memcmp(p, image, (size_t)len) == 0) return COLL_E_DUPLICATE;
            continue;
        }
        rt_value_t e, res;
        memset(&res, 0, sizeof res);
        rc = load_scalar(g, decl, p, len, &e);
        if (rc != 0) return rc;
        rc = truth(fn(OP_EQ, &e, value, &res, context), res);
        if (rc == 0) return COLL_E_DUPLICATE;
        if (rc != -1) return rc;
    }
    return rc == 100 ? 0 : rc;
}

} // namespace

int32_t coll_find_equal(coll_desc_t *desc, rt_value_t *value, int32_t skip, coll_compare_fn fn, void *context)
{
    if (desc == nullptr || is_null_desc(desc)) return -1;
    if (desc->cl_cardinality <= 0) return 0;
    int32_t g = coll_elem_type(desc);
    if (sql_is_collection(g)) {
        int32_t rc = coll_find_equal_nested(g, desc, value, skip);
        if (rc == 0) return COLL_E_DUPLICATE;
        return rc == -1 ? 0 : rc;
    }
    if (is_varlen(g)) return 0;
    return find_equal_scalar(desc, g, value, skip, fn, context, nullptr, 0);
}

int32_t coll_find_duplicate(coll_desc_t *desc, const uint8_t *elem, int32_t len, int32_t skip, coll_compare_fn fn,
                            void *context)
{
    if (desc == nullptr || is_null_desc(desc)) return -1;
    if (desc->cl_cardinality <= 0) return 0;
    int32_t g, decl = 0;
    int32_t rc = coll_field_info(desc, 0, &g, nullptr, nullptr, &decl);
    if (rc != 0 || g < 0) return COLL_E_NOSUBTREE;
    rt_value_t v;
    memset(&v, 0, sizeof v);
    if (!sql_is_collection(g)) {
        rc = load_scalar(g, decl, elem, len, &v);
        if (rc != 0) return rc;
        /* The standard comparison of a type with one image per value needs
        ** no load of the elements whose size matches. */
        int32_t size = one_image_size(g);
        if (size > 0 && len == size && v.indicator >= 0 && fn == coll_value_compare &&
            (context != nullptr || rt_thread_state() != nullptr))
            rc = find_equal_scalar(desc, g, &v, skip, fn, context, elem, len);
        else
            rc = coll_find_equal(desc, &v, skip, fn, context);
        return rc == 100 ? 0 : rc;
    }
    if (elem == nullptr || len < 3 || elem[2] == 1) return 0;
    Scratch s;
    rc = coll_typeinfo_extract(desc, &s.ti, 0);
    if (rc != 0) return rc;
    coll_desc_init(&s.d, s.ti, desc->cl_typed, nullptr, 0);
    rc = qrv_coll_put_col(&s.d, elem);
    if (rc != 0) return rc;
    v.type = (int16_t)sql_base_type(g);
    v.xid = (int32_t)s.ti->ti_entries[0].xid;
    memcpy(v.v.bytes, &s.d, sizeof s.d);
    rc = coll_find_equal(desc, &v, skip, fn, context);
    memcpy(&s.d, v.v.bytes, sizeof s.d);
    return rc == 100 ? 0 : rc;
}
