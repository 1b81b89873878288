/*
** Collation by weights: the weight streams of a string per level (with
** expansions, collating elements, ignored characters and backward levels),
** the general comparison over wide characters, the sort key, and the fast
** comparisons of single-byte code sets that read bytes and the byte tables
** built at load time. Every path reads the same data in the same way, so
** that a fast method, the general method and a sort key order strings
** alike.
*/
#include "locale/core/gl_collate.h"

#include <cstring>
#include <initializer_list>

#include "locale/core/gl_glu.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_query.h"
#include "locale/core/gl_string.h"
#include "locale/core/gl_thai.h"

namespace
{

/* Conversions and element maps of up to this many characters live on the
** stack. */
constexpr int32_t STACK_CHARS = 128;
/* Multibyte forms for the Thai rules: this many bytes on the stack. */
constexpr int32_t STACK_BYTES = 512;

typedef int32_t (*glu_ucs32coll_t)(void *loc, const uint32_t *ws1, int32_t len1,
                                   const uint32_t *ws2, int32_t len2, int16_t *status);
typedef int32_t (*glu_ucs32xfrm_t)(void *loc, char *out, int32_t size, const uint32_t *ws,
                                   int16_t *status);

/* A buffer of n elements: on the stack up to N, else from the library's
** allocator; ok() is false when that failed. */
template <typename T, int32_t N> class Buffer
{
  public:
    explicit Buffer(int32_t n)
    {
        if (n > N) {
            heap_ = static_cast<T *>(gl_mem_alloc(sizeof(T) * static_cast<size_t>(n)));
            data_ = heap_;
        }
    }
    ~Buffer() { gl_mem_free(heap_); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    bool ok() const { return data_ != nullptr; }
    T *get() { return data_; }

  private:
    T local_[N];
    T *heap_ = nullptr;
    T *data_ = local_;
};

/* ---- the collation data, read defensively ---- */

/* A weight names an expansion when it has the expansion bit and not the
** code bit; with both it is a weight with code, as the reader builds the
** byte expansion tables. */
bool is_expansion(uint16_t w)
{
    return (w & (GL_COLL_EXPANSION | GL_COLL_WITH_CODE)) == GL_COLL_EXPANSION;
}

/* The weight position of a wide character; false (GL_EILSEQ) when the
** collation table does not hold it or names a position beyond the weights. */
bool position_of(GlLocale *loc, gl_wchar_t wc, uint16_t *pos)
{
    if (loc->coll_table == nullptr) {
        _gl_set_error(loc, GL_EILSEQ);
        return false;
    }
    const void *v = mbt_lookup_wc(loc, loc->coll_table, wc);
    if (v == nullptr) return false;
    memcpy(pos, v, sizeof *pos);
    if (*pos > loc->last_position) {
        _gl_set_error(loc, GL_EILSEQ);
        return false;
    }
    return true;
}

/* The position of one byte of a single-byte code set. */
bool position_of_byte(GlLocale *loc, uint8_t b, uint16_t *pos)
{
    if (loc->coll_table == nullptr) {
        _gl_set_error(loc, GL_EILSEQ);
        return false;
    }
    const void *v = mbt_lookup_counted(loc, loc->coll_table, &b, 1);
    if (v == nullptr) return false;
    memcpy(pos, v, sizeof *pos);
    if (*pos > loc->last_position) {
        _gl_set_error(loc, GL_EILSEQ);
        return false;
    }
    return true;
}

/* The level's weight at a position already checked against the weights'
** size; false when the level has no weights. */
bool weight_at(GlLocale *loc, int32_t level, uint16_t pos, uint16_t *w)
{
    if (loc->weights[level] == nullptr) {
        _gl_set_error(loc, GL_EILSEQ);
        return false;
    }
    *w = loc->weights[level][pos];
    return true;
}

/* The expansion an expansion weight names, or null (GL_EILSEQ) when the
** locale has no such expansion. */
const GlCollExpansion *expansion_of(GlLocale *loc, uint16_t w)
{
    int32_t n = w & GL_COLL_VALUE;
    if (loc->expansions == nullptr || n >= loc->expansion_count ||
        (loc->expansions[n].count > 0 && loc->expansions[n].chars == nullptr)) {
        _gl_set_error(loc, GL_EILSEQ);
        return nullptr;
    }
    return &loc->expansions[n];
}

int32_t level_count(const GlLocale *loc)
{
    int32_t n = loc->level_count;
    if (n < 0) return 0;
    return n > GL_MAX_LEVELS ? GL_MAX_LEVELS : n;
}

/* ---- general method: element maps and weight streams ---- */

/* The collating element a character belongs to (-1 none) and its place. */
struct ElemMark {
    int32_t element;
    int32_t place;
};

/* Greedy, first in table order (not the longest): the element map of n
** characters. */
void build_map(const GlLocale *loc, const gl_wchar_t *s, int32_t n, ElemMark *map)
{
    int32_t i = 0;
    while (i < n) {
        int32_t found = -1;
        bool may_start = loc->element_start == nullptr || s[i] > 0xFF || loc->element_start[s[i]];
        for (int32_t e = 0; may_start && e < loc->element_count; e++) {
            const GlCollElement &el = loc->elements[e];
            if (el.count < 1 || el.chars == nullptr || el.count > n - i) continue;
            if (memcmp(el.chars, s + i, sizeof(gl_wchar_t) * static_cast<size_t>(el.count)) == 0) {
                found = e;
                break;
            }
        }
        if (found < 0) {
            map[i++] = {-1, 0};
            continue;
        }
        for (int32_t k = 0; k < loc->elements[found].count; k++)
            map[i + k] = {found, k};
        i += loc->elements[found].count;
    }
}

/* Expansions within expansions are followed this deep, and one unit of a
** string yields at most this many expanded characters: beyond either the
** data holds a cycle, and the rest of the unit is dropped at that level. */
constexpr int32_t EXP_DEPTH = 8;
constexpr int32_t EXP_BUDGET = 1024;

/* One string's weights at one level, in the level's direction. */
struct WeightStream {
    GlLocale *loc;
    int32_t level;
    const gl_wchar_t *s;
    int32_t n;
    const ElemMark *map; /* null without elements */
    int32_t dir;         /* +1 forward, -1 backward */
    int32_t pos;
    bool ended;
    /* The expansions being read, innermost last, and the next character
    ** of each. */
    const GlCollExpansion *exp[EXP_DEPTH];
    int32_t exp_next[EXP_DEPTH];
    int32_t depth;
    int32_t step;   /* characters of the unit the expansions stand for */
    int32_t budget; /* expanded characters the unit may still yield */
};

void stream_start(WeightStream *st, GlLocale *loc, int32_t level, const gl_wchar_t *s, int32_t n,
                  const ElemMark *map)
{
    st->loc = loc;
    st->level = level;
    st->s = s;
    st->n = n;
    st->map = map;
    st->dir = (loc->level_flags[level] & 1u) != 0 ? 1 : -1;
    st->pos = st->dir > 0 ? 0 : n - 1;
    st->ended = n <= 0;
    st->depth = 0;
    st->step = 1;
    st->budget = EXP_BUDGET;
}

/* The next weight of the stream and the code that breaks ties of a weight
** with the code bit; 0 (code 0) once the stream has ended. A character
** whose weight is an expansion is replaced by the expansion's characters
** (in the level's direction), each weighed on its own. */
uint16_t stream_next(WeightStream *st, uint32_t *code)
{
    GlLocale *loc = st->loc;
    *code = 0;
    for (;;) {
        if (st->ended) return 0;
        if (st->depth > 0 && st->budget <= 0) {
            st->depth = 0;
            st->pos += st->dir * st->step;
            if (st->pos < 0 || st->pos >= st->n) st->ended = true;
            continue;
        }
        uint16_t pos = 0;
        uint32_t unit_code;
        bool ok;
        if (st->depth > 0) {
            int32_t top = st->depth - 1;
            gl_wchar_t wc = st->exp[top]->chars[st->exp_next[top]];
            st->exp_next[top] += st->dir;
            /* Leave every expansion that this character ends. */
            while (st->depth > 0) {
                int32_t t = st->depth - 1;
                if (st->exp_next[t] >= 0 && st->exp_next[t] < st->exp[t]->count) break;
                st->depth--;
            }
            st->budget--;
            unit_code = wc;
            ok = position_of(loc, wc, &pos);
        } else {
            const ElemMark *m = st->map != nullptr ? &st->map[st->pos] : nullptr;
            int32_t last =
                m != nullptr && m->element >= 0 ? loc->elements[m->element].count - 1 : 0;
            if (m != nullptr && m->element >= 0 && m->place == (st->dir > 0 ? 0 : last)) {
                unit_code = 1;
                pos = loc->elements[m->element].position;
                st->step = last + 1;
                ok = pos <= loc->last_position;
                if (!ok) _gl_set_error(loc, GL_EILSEQ);
            } else {
                unit_code = st->s[st->pos];
                st->step = 1;
                ok = position_of(loc, st->s[st->pos], &pos);
            }
            st->budget = EXP_BUDGET;
        }
        uint16_t w = 0;
        if (!ok || !weight_at(loc, st->level, pos, &w) || w == 0) {
            /* A character the collation cannot weigh ends the string here. */
            st->ended = true;
            return 0;
        }
        if (is_expansion(w)) {
            const GlCollExpansion *x = expansion_of(loc, w);
            if (x == nullptr) {
                st->ended = true;
                return 0;
            }
            if (st->depth == EXP_DEPTH || st->budget <= 0) {
                st->depth = 0;
            } else if (x->count > 0) {
                st->exp[st->depth] = x;
                st->exp_next[st->depth] = st->dir > 0 ? 0 : x->count - 1;
                st->depth++;
            }
            w = GL_COLL_IGNORE;
        }
        if (st->depth == 0) {
            st->pos += st->dir * st->step;
            if (st->pos < 0 || st->pos >= st->n) st->ended = true;
        }
        if (w == GL_COLL_IGNORE) continue;
        *code = unit_code;
        return w;
    }
}

/* Element maps of two strings (or one), on the stack when short. */
class Maps
{
  public:
    Maps(const GlLocale *loc, int32_t n1, int32_t n2)
        : use_(loc->element_count > 0 && loc->elements != nullptr), a_(use_ ? n1 : 0),
          b_(use_ ? n2 : 0)
    {
    }
    bool ok() const { return a_.ok() && b_.ok(); }
    const ElemMark *first(const GlLocale *loc, const gl_wchar_t *s, int32_t n)
    {
        if (!use_) return nullptr;
        build_map(loc, s, n, a_.get());
        return a_.get();
    }
    const ElemMark *second(const GlLocale *loc, const gl_wchar_t *s, int32_t n)
    {
        if (!use_) return nullptr;
        build_map(loc, s, n, b_.get());
        return b_.get();
    }

  private:
    bool use_;
    Buffer<ElemMark, STACK_CHARS> a_;
    Buffer<ElemMark, STACK_CHARS> b_;
};

int32_t weights_compare(GlLocale *loc, const gl_wchar_t *s1, int32_t n1, const gl_wchar_t *s2,
                        int32_t n2)
{
    Maps maps(loc, n1, n2);
    if (!maps.ok()) {
        _gl_set_error(loc, GL_ENOMEM);
        return 0;
    }
    const ElemMark *m1 = maps.first(loc, s1, n1);
    const ElemMark *m2 = maps.second(loc, s2, n2);
    int32_t levels = level_count(loc);
    for (int32_t l = 0; l < levels; l++) {
        WeightStream a, b;
        stream_start(&a, loc, l, s1, n1, m1);
        stream_start(&b, loc, l, s2, n2, m2);
        for (;;) {
            uint32_t c1, c2;
            uint16_t w1 = stream_next(&a, &c1);
            uint16_t w2 = stream_next(&b, &c2);
            if (w1 == 0 && w2 == 0) break;
            uint16_t v1 = w1 & GL_COLL_VALUE, v2 = w2 & GL_COLL_VALUE;
            if (v1 != v2) return v1 < v2 ? -1 : 1;
            if ((w1 & GL_COLL_WITH_CODE) && c1 != c2) return c1 < c2 ? -1 : 1;
        }
    }
    return 0;
}

/* ---- sort keys ---- */

/* Writes key bytes while they fit and counts them all. */
struct KeyOut {
    uint8_t *out;
    int64_t size;
    int64_t count;
    void put(uint8_t b)
    {
        if (count < size) out[count] = b;
        count++;
    }
};

/* Digits (bytes 2 to 255) that a value takes against a maximum. */
int32_t digit_count(uint64_t max)
{
    int32_t n = 1;
    for (uint64_t bound : {254ull, 64516ull, 16387064ull, 4162314256ull})
        if (max >= bound) n++;
    return n;
}

/* u in base 254, most significant first, each digit plus 2. A value too
** large for the digits (a weight above the declared largest) is held at
** the largest they write, so that no byte of a key is ever 0 or 1. */
void put_digits(KeyOut *k, uint64_t u, int32_t digits)
{
    uint64_t limit = 1;
    for (int32_t i = 0; i < digits; i++)
        limit *= 254;
    if (u >= limit) u = limit - 1;
    uint64_t div = limit / 254;
    for (int32_t i = 0; i < digits; i++) {
        k->put(static_cast<uint8_t>(u / div + 2));
        u %= div;
        div /= 254;
    }
}

int32_t weights_key(GlLocale *loc, KeyOut *k, const gl_wchar_t *ws, int32_t n)
{
    Maps maps(loc, n, 0);
    if (!maps.ok()) {
        _gl_set_error(loc, GL_ENOMEM);
        return -1;
    }
    const ElemMark *map = maps.first(loc, ws, n);
    int32_t max_len = gl_mb_loc_max(loc);
    uint64_t code_max = max_len <= 1   ? 0xFFull
                        : max_len == 2 ? 0xFFFFull
                        : max_len == 3 ? 0xFFFFFFull
                                       : 0xFFFFFFFFull;
    int32_t weight_digits = digit_count(loc->largest_weight > 0 ? loc->largest_weight : 0);
    int32_t code_digits = digit_count(code_max);
    int32_t levels = level_count(loc);
    for (int32_t l = 0; l < levels; l++) {
        if (l > 0) k->put(1);
        WeightStream st;
        stream_start(&st, loc, l, ws, n, map);
        for (;;) {
            uint32_t code;
            uint16_t w = stream_next(&st, &code);
            if (w == 0) break;
            uint16_t v = w & GL_COLL_VALUE;
            put_digits(k, v >= 2 ? v - 2u : 0u, weight_digits);
            /* Codes are written as they are: codes 0 (a NUL character of a
            ** counted string) and 1 (a collating element) must stay below
            ** the others, as the comparison has them. */
            if (w & GL_COLL_WITH_CODE) put_digits(k, code, code_digits);
        }
    }
    return 0;
}

/* A code-order key of a multibyte code set: each character's wide value as
** digits, so that keys order as the characters' values do (the bytes of
** characters of different lengths do not). */
int32_t code_order_key(GlLocale *loc, KeyOut *k, const gl_wchar_t *ws)
{
    int32_t max_len = gl_mb_loc_max(loc);
    uint64_t code_max = max_len <= 1   ? 0xFFull
                        : max_len == 2 ? 0xFFFFull
                        : max_len == 3 ? 0xFFFFFFull
                                       : 0xFFFFFFFFull;
    int32_t digits = digit_count(code_max);
    for (const gl_wchar_t *p = ws; *p != 0; p++) {
        if (gl_wclen(loc, *p) < 0) return -1;
        put_digits(k, *p, digits);
    }
    return 0;
}

int32_t key_result(KeyOut *k)
{
    if (k->count < k->size) k->out[k->count] = 0;
    return k->count <= INT32_MAX ? static_cast<int32_t>(k->count) : INT32_MAX;
}

/* ---- Thai rules through multibyte forms ---- */

/* The multibyte form of n wide characters into buf (cap bytes), ended by
** a 0; false when a character does not convert. */
bool thai_bytes(GlLocale *loc, const gl_wchar_t *ws, int32_t n, char *buf, int32_t cap)
{
    int32_t r = loc->single_byte ? _qrv_gl_is_wcstombs(loc, buf, ws, n, cap - 1)
                                 : _qrv_gl_full_wcstombs(loc, buf, ws, n, cap - 1);
    if (r < 0) return false;
    buf[r] = 0;
    return true;
}

/* ---- length rules ---- */

/* Both lengths -1 or both 0 and more: true; else the error, false. */
bool lengths_agree(GlLocale *loc, int32_t len1, int32_t len2)
{
    if (len1 < -1 || len2 < -1) {
        _gl_set_error(loc, GL_ERANGE);
        return false;
    }
    if ((len1 == -1) != (len2 == -1)) {
        _gl_set_error(loc, GL_ELENMODE);
        return false;
    }
    return true;
}

/* ---- fast methods ---- */

enum FastKind { FAST_BACK = 0, FAST_EXP = 1, FAST_ELEM = 2, FAST_EXP_ELEM = 3 };

/* One string's units at one level. */
struct ByteStream {
    GlLocale *loc;
    int32_t level;
    int kind;
    const uint8_t *s;
    int32_t n;
    int32_t dir;
    int32_t pos;
    bool ended;
    const GlCollExpansion *exp;
    int32_t exp_next;
};

void bytes_start(ByteStream *st, GlLocale *loc, int32_t level, int kind, const uint8_t *s,
                 int32_t n)
{
    st->loc = loc;
    st->level = level;
    st->kind = kind;
    st->s = s;
    st->n = n;
    st->dir = kind == FAST_BACK && loc->level_flags[level] != 1 ? -1 : 1;
    st->pos = st->dir > 0 ? 0 : n - 1;
    st->ended = n <= 0;
    st->exp = nullptr;
    st->exp_next = 0;
}

/* The first element (table order) whose characters are the bytes at pos,
** or -1. */
int32_t element_at(const GlLocale *loc, const uint8_t *s, int32_t n, int32_t pos)
{
    for (int32_t e = 0; e < loc->element_count; e++) {
        const GlCollElement &el = loc->elements[e];
        if (el.count < 1 || el.chars == nullptr || el.count > n - pos) continue;
        int32_t k = 0;
        while (k < el.count && el.chars[k] == s[pos + k])
            k++;
        if (k == el.count) return e;
    }
    return -1;
}

/* The next weight (0 at the end) and its unit's code. *unfit is set when
** the unit is an expansion this method cannot read whole. */
uint16_t bytes_next(ByteStream *st, uint32_t *code, bool *unfit)
{
    GlLocale *loc = st->loc;
    *code = 0;
    for (;;) {
        if (st->ended) return 0;
        uint16_t pos = 0;
        uint32_t unit_code;
        bool ok;
        if (st->exp != nullptr) {
            gl_wchar_t wc = st->exp->chars[st->exp_next++];
            if (st->exp_next >= st->exp->count) st->exp = nullptr;
            unit_code = wc;
            ok = wc <= 0xFF ? position_of_byte(loc, static_cast<uint8_t>(wc), &pos)
                            : position_of(loc, wc, &pos);
            if (st->exp == nullptr && st->pos >= st->n) st->ended = true;
        } else {
            if (st->pos < 0 || st->pos >= st->n) {
                st->ended = true;
                return 0;
            }
            uint8_t b = st->s[st->pos];
            const GlCollExpansion *x = nullptr;
            if ((st->kind & FAST_EXP) && loc->byte_expansions[st->level] != nullptr)
                x = loc->byte_expansions[st->level][b];
            if (x != nullptr) {
                if (x->count > GL_COLL_FAST_EXPANSION || (x->count > 0 && x->chars == nullptr)) {
                    *unfit = true;
                    return 0;
                }
                st->pos++;
                if (x->count > 0) {
                    st->exp = x;
                    st->exp_next = 0;
                } else if (st->pos >= st->n) {
                    st->ended = true;
                }
                continue;
            }
            int32_t e = -1;
            if ((st->kind & FAST_ELEM) && loc->element_start != nullptr && loc->element_start[b] &&
                loc->elements != nullptr)
                e = element_at(loc, st->s, st->n, st->pos);
            unit_code = b;
            if (e >= 0) {
                pos = loc->elements[e].position;
                ok = pos <= loc->last_position;
                if (!ok) _gl_set_error(loc, GL_EILSEQ);
                st->pos += loc->elements[e].count;
            } else {
                ok = position_of_byte(loc, b, &pos);
                st->pos += st->dir;
            }
        }
        uint16_t w = 0;
        if (!ok || !weight_at(loc, st->level, pos, &w) || w == 0) {
            st->ended = true;
            return 0;
        }
        if (is_expansion(w)) {
            /* An expansion the byte tables do not hand over (one inside an
            ** expansion, or one of an element) is the general method's. */
            *unfit = true;
            return 0;
        }
        if (w == GL_COLL_IGNORE) continue;
        *code = unit_code;
        return w;
    }
}

int fast_compare(GlLocale *loc, int kind, const char *a, int32_t alen, const char *b, int32_t blen)
{
    if (a == nullptr || b == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return 0;
    }
    if (!lengths_agree(loc, alen, blen)) return 0;
    int32_t n1 = alen, n2 = blen;
    if (alen == -1) {
        size_t l1 = strlen(a), l2 = strlen(b);
        if (l1 > INT32_MAX || l2 > INT32_MAX) {
            _gl_set_error(loc, GL_ERANGE);
            return 0;
        }
        n1 = static_cast<int32_t>(l1);
        n2 = static_cast<int32_t>(l2);
    }
    const auto *s1 = reinterpret_cast<const uint8_t *>(a);
    const auto *s2 = reinterpret_cast<const uint8_t *>(b);
    int32_t levels = level_count(loc);
    for (int32_t l = 0; l < levels; l++) {
        ByteStream x, y;
        bytes_start(&x, loc, l, kind, s1, n1);
        bytes_start(&y, loc, l, kind, s2, n2);
        for (;;) {
            uint32_t c1, c2;
            bool unfit = false;
            uint16_t w1 = bytes_next(&x, &c1, &unfit);
            uint16_t w2 = bytes_next(&y, &c2, &unfit);
            if (unfit) return _qrv_gl_im_mbfscoll(loc, a, n1, b, n2);
            if (w1 == 0 && w2 == 0) break;
            if (w1 == 0) return -1;
            if (w2 == 0) return 1;
            uint16_t v1 = w1 & GL_COLL_VALUE, v2 = w2 & GL_COLL_VALUE;
            if (v1 != v2) return v1 < v2 ? -1 : 1;
            if ((w1 & GL_COLL_WITH_CODE) && c1 != c2) return c1 < c2 ? -1 : 1;
        }
    }
    return 0;
}

} // namespace

extern "C" {

int32_t _qrv_gl_full_wcscoll(GlLocale *loc, const gl_wchar_t *ws1, int32_t len1,
                             const gl_wchar_t *ws2, int32_t len2)
{
    if (loc->icu_coll) {
        auto fn = reinterpret_cast<glu_ucs32coll_t>(_gl_glu_fn(GLU_ucs32coll));
        if (fn == nullptr) {
            _gl_set_error(loc, GL_ENOFILE);
            return 0;
        }
        int16_t status = 0;
        int32_t r = fn(loc->icu.handle[GL_COLLATE - 2], ws1, len1, ws2, len2, &status);
        if (status > 0) _gl_set_error(loc, status);
        return r;
    }
    if (ws1 == nullptr || ws2 == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return 0;
    }
    if (!lengths_agree(loc, len1, len2)) return 0;
    if (len1 == 0 && len2 == 0) return 0;
    if (len1 == -1) {
        len1 = gl_wcslen(ws1);
        len2 = gl_wcslen(ws2);
    }
    if (loc->coll_kind == 2) {
        /* Four bytes a character at most, and the 0 that ends the form. */
        int64_t need1 = 4 * static_cast<int64_t>(len1) + 4;
        int64_t need2 = 4 * static_cast<int64_t>(len2) + 4;
        if (need1 > INT32_MAX || need2 > INT32_MAX) {
            _gl_set_error(loc, GL_ENOMEM);
            return 0;
        }
        Buffer<char, STACK_BYTES> b1(static_cast<int32_t>(need1));
        Buffer<char, STACK_BYTES> b2(static_cast<int32_t>(need2));
        if (!b1.ok() || !b2.ok()) {
            _gl_set_error(loc, GL_ENOMEM);
            return 0;
        }
        if (!thai_bytes(loc, ws1, len1, b1.get(), static_cast<int32_t>(need1)) ||
            !thai_bytes(loc, ws2, len2, b2.get(), static_cast<int32_t>(need2)))
            return 0;
        return _qrv_gl_thaismoncoll(loc, b1.get(), -1, b2.get(), -1);
    }
    return weights_compare(loc, ws1, len1, ws2, len2);
}

int32_t gl_full_wcscoll(GlLocale *loc, const gl_wchar_t *ws1, const gl_wchar_t *ws2)
{
    return _qrv_gl_full_wcscoll(loc, ws1, -1, ws2, -1);
}

int32_t gl_wcsxfrm(GlLocale *loc, char *out, const gl_wchar_t *ws, int32_t size)
{
    if (out == nullptr || size < 0) size = 0;
    if (loc->icu_coll) {
        auto fn = reinterpret_cast<glu_ucs32xfrm_t>(_gl_glu_fn(GLU_ucs32xfrm));
        if (fn == nullptr) {
            _gl_set_error(loc, GL_ENOFILE);
            return -1;
        }
        int16_t status = 0;
        int32_t r = fn(loc->icu.handle[GL_COLLATE - 2], out, size, ws, &status);
        if (status > 0) _gl_set_error(loc, status);
        return r;
    }
    if (ws == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    KeyOut k{reinterpret_cast<uint8_t *>(out), size, 0};
    if (loc->code_order) {
        if (!loc->single_byte) {
            if (code_order_key(loc, &k, ws) < 0) return -1;
            return key_result(&k);
        }
        /* Single-byte: the string itself is the key. */
        int32_t total = 0;
        for (const gl_wchar_t *p = ws; *p != 0; p++) {
            int32_t len = gl_wclen(loc, *p);
            if (len < 0) return -1;
            total += len;
        }
        if (size > 0 && _gl_is_wcstombs(loc, out, ws, size) < 0) return -1;
        return total;
    }
    int32_t n = gl_wcslen(ws);
    if (loc->coll_kind == 2) {
        int64_t need = 4 * static_cast<int64_t>(n) + 4;
        if (need > INT32_MAX) {
            _gl_set_error(loc, GL_ENOMEM);
            return -1;
        }
        Buffer<char, STACK_BYTES> buf(static_cast<int32_t>(need));
        if (!buf.ok()) {
            _gl_set_error(loc, GL_ENOMEM);
            return -1;
        }
        if (!thai_bytes(loc, ws, n, buf.get(), static_cast<int32_t>(need))) return -1;
        return _gl_thaismoxfrm(loc, out, buf.get(), size);
    }
    if (weights_key(loc, &k, ws, n) < 0) return -1;
    return key_result(&k);
}

int gl_full_mbsxfrm(GlLocale *loc, char *out, const char *src, int32_t size)
{
    if (src == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    int32_t count;
    if (loc->single_byte) {
        size_t len = strlen(src);
        if (len >= INT32_MAX) {
            _gl_set_error(loc, GL_ERANGE);
            return -1;
        }
        count = static_cast<int32_t>(len);
    } else {
        count = _gl_im_mbslen(loc, src);
        if (count < 0) {
            _gl_set_error(loc, GL_EILSEQ);
            return -1;
        }
    }
    if (count == 0) {
        if (out != nullptr && size > 0) out[0] = 0;
        return 0;
    }
    Buffer<gl_wchar_t, STACK_CHARS> wide(count + 1);
    if (!wide.ok()) {
        _gl_set_error(loc, GL_ENOMEM);
        return -1;
    }
    GlMbstowcsFn conv = loc->mbstowcs != nullptr
                            ? loc->mbstowcs
                            : (loc->single_byte ? _gl_is_mbstowcs : _gl_im_mbstowcs);
    int r = conv(loc, wide.get(), src, count + 1);
    if (r < 0 || r > count) return -1;
    wide.get()[r] = 0;
    return gl_wcsxfrm(loc, out, wide.get(), size);
}

int _qrv_gl_im_mbfscoll(GlLocale *loc, const char *a, int32_t alen, const char *b, int32_t blen)
{
    if (a == nullptr || b == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return 0;
    }
    if (!lengths_agree(loc, alen, blen)) return 0;
    int32_t n1, n2; /* characters */
    if (alen == -1) {
        int32_t min = gl_mb_loc_min(loc);
        alen = gl_mbsbytes(loc, a) - min;
        blen = gl_mbsbytes(loc, b) - min;
        n1 = loc->single_byte ? alen : _gl_im_mbslen(loc, a);
        n2 = loc->single_byte ? blen : _gl_im_mbslen(loc, b);
    } else if (loc->single_byte) {
        n1 = alen;
        n2 = blen;
    } else {
        n1 = _qrv_gl_im_mbfslen(loc, a, alen);
        n2 = _qrv_gl_im_mbfslen(loc, b, blen);
    }
    if (n1 < 0 || n2 < 0 || alen < 0 || blen < 0) {
        _gl_set_error(loc, GL_EILSEQ);
        return 0;
    }
    Buffer<gl_wchar_t, STACK_CHARS> w1(n1 + 1), w2(n2 + 1);
    if (!w1.ok() || !w2.ok()) {
        _gl_set_error(loc, GL_ENOMEM);
        return 0;
    }
    GlMbfstowcfsFn conv = loc->mbfstowcfs != nullptr
                              ? loc->mbfstowcfs
                              : (loc->single_byte ? _qrv_gl_is_mbfstowcfs : _qrv_gl_im_mbfstowcfs);
    if ((n1 > 0 && conv(loc, w1.get(), a, alen, n1) != n1) ||
        (n2 > 0 && conv(loc, w2.get(), b, blen, n2) != n2)) {
        _gl_set_error(loc, GL_EILSEQ);
        return 0;
    }
    if (loc->code_order) return _qrv_gl_wcfscmp(w1.get(), n1, w2.get(), n2);
    int32_t r = _qrv_gl_full_wcscoll(loc, w1.get(), n1, w2.get(), n2);
    return r;
}

int _gl_im_mbscoll(GlLocale *loc, const char *a, const char *b)
{
    return _qrv_gl_im_mbfscoll(loc, a, -1, b, -1);
}

int _qrv_gl_is_mbfscoll_back(GlLocale *loc, const char *a, int32_t alen, const char *b,
                             int32_t blen)
{
    return fast_compare(loc, FAST_BACK, a, alen, b, blen);
}

int _gl_is_mbscoll_back(GlLocale *loc, const char *a, const char *b)
{
    return fast_compare(loc, FAST_BACK, a, -1, b, -1);
}

int _qrv_gl_is_mbfscoll_exp(GlLocale *loc, const char *a, int32_t alen, const char *b, int32_t blen)
{
    return fast_compare(loc, FAST_EXP, a, alen, b, blen);
}

int _gl_is_mbscoll_exp(GlLocale *loc, const char *a, const char *b)
{
    return fast_compare(loc, FAST_EXP, a, -1, b, -1);
}

int _qrv_gl_is_mbfscoll_elem(GlLocale *loc, const char *a, int32_t alen, const char *b,
                             int32_t blen)
{
    return fast_compare(loc, FAST_ELEM, a, alen, b, blen);
}

int _gl_is_mbscoll_elem(GlLocale *loc, const char *a, const char *b)
{
    return fast_compare(loc, FAST_ELEM, a, -1, b, -1);
}

int _qrv_gl_is_mbfscoll_exp_elem(GlLocale *loc, const char *a, int32_t alen, const char *b,
                                 int32_t blen)
{
    return fast_compare(loc, FAST_EXP_ELEM, a, alen, b, blen);
}

int _gl_is_mbscoll_exp_elem(GlLocale *loc, const char *a, const char *b)
{
    return fast_compare(loc, FAST_EXP_ELEM, a, -1, b, -1);
}

int32_t _gl_coll_fast_fits(const GlLocale *loc)
{
    int32_t levels = level_count(loc);
    for (int32_t l = 0; l < levels; l++) {
        if (loc->byte_expansions[l] == nullptr) continue;
        for (int32_t b = 0; b < 256; b++) {
            const GlCollExpansion *x = loc->byte_expansions[l][b];
            if (x != nullptr && x->count > GL_COLL_FAST_EXPANSION) return 0;
        }
    }
    return 1;
}

} /* extern "C" */
