/*
** Small routines of the client runtime: the string vector that the settings
** store build uses, multibyte measures over the locale library's character
** calls, the packed form of typed values, and two integer-text parsers.
*/
#include "sqlclient/core/rt_util.h"

#include "locale/core/gl_locale.h"

#include "locale/core/gl_ext.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_locale.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#define RT_STRVEC_STEP 16

/* ---- string vector ---- */

rt_strvec_t *rt_strvec_new(void)
{
    auto *vec = static_cast<rt_strvec_t *>(calloc(1, sizeof(rt_strvec_t)));
    if (vec == nullptr) return nullptr;
    vec->items = static_cast<char **>(calloc(RT_STRVEC_STEP, sizeof(char *)));
    if (vec->items == nullptr) {
        free(vec);
        return nullptr;
    }
    vec->capacity = RT_STRVEC_STEP;
    return vec;
}

void rt_strvec_destroy(rt_strvec_t *vec)
{
    if (vec == nullptr) return;
    for (int32_t i = 0; i < vec->count; i++) free(vec->items[i]);
    free(vec->items);
    free(vec);
}

/* A failed growth keeps the strings already held: the caller gets -1 and a
** vector it can still use and release. */
int32_t rt_strvec_add(rt_strvec_t *vec, const char *text)
{
    if (vec == nullptr || text == nullptr) return -1;
    if (vec->count >= vec->capacity) {
        if (vec->capacity > INT32_MAX - RT_STRVEC_STEP) return -1;
        int32_t cap = vec->capacity + RT_STRVEC_STEP;
        auto *items = static_cast<char **>(realloc(vec->items, (size_t)cap * sizeof(char *)));
        if (items == nullptr) return -1;
        vec->items = items;
        vec->capacity = cap;
    }
    char *copy = strdup(text);
    if (copy == nullptr) return -1;
    vec->items[vec->count] = copy;
    return vec->count++;
}

int32_t rt_strvec_find(const rt_strvec_t *vec, const char *text)
{
    if (vec == nullptr) return -1;
    for (int32_t i = 0; i < vec->count; i++) {
        const char *s = vec->items[i];
        if (s == nullptr || text == nullptr) {
            if (s == text) return i;
        } else if (strcmp(s, text) == 0) {
            return i;
        }
    }
    return -1;
}

/* ---- multibyte measures ---- */

/* Length of the character at s: in a single-byte context (or with none) 1
** for any byte but the terminator, else the library's answer for at most
** 4 bytes. */
static int32_t char_len(GlLocale *ctx, const char *s)
{
    if (ctx == nullptr || ctx->single_byte) return *s == '\0' ? 0 : 1;
    return gl_full_mblen(ctx, s, 4);
}

int32_t rt_mb_fit_width(const char *text, int32_t columns, GlLocale *ctx)
{
    if (text == nullptr || *text == '\0' || columns <= 0) return 0;
    int32_t total = 0;
    int32_t result = 0;
    const char *p = text;
    while (*p != '\0') {
        int32_t len = char_len(ctx, p);
        int32_t width = gl_mbwidth(ctx, p);
        if (len < 1 || width < 1) break;
        total += width;
        if (total > columns) break;
        result += len;
        p += len;
    }
    return result;
}

void *rt_zeroed_alloc(size_t count, size_t size)
{
    /* Called through a pointer the compiler cannot follow: it would turn
    ** malloc and memset back into calloc. */
    static void *(*volatile clear)(void *, int, size_t) = memset;
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    size_t n = count * size;
    /* Above this the thread's cache holds nothing, and calloc may hand out
    ** fresh pages that need no clearing. */
    if (n > 1024) return calloc(count, size);
    void *p = malloc(n);
    if (p != nullptr) clear(p, 0, n);
    return p;
}

int32_t rt_has_8bit(const char *text)
{
    if (text == nullptr) return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++)
        if (*p & 0x80) return 1;
    return 0;
}

int32_t rt_wcs_trim_len(const uint32_t *text, int32_t limit)
{
    if (text == nullptr || limit <= 0) return 0;
    int32_t n = 0;
    while (n < limit && text[n] != 0) n++;
    while (n > 0 && text[n - 1] == 32) n--;
    return n;
}

uint32_t rt_mb_take_char(GlLocale *ctx, const char *text, char *out, int32_t *length)
{
    int32_t len = char_len(ctx, text);
    if (length != nullptr) *length = len;
    if (len > 1) {
        if (len > 4) len = 4;
        memcpy(out, text, (size_t)len);
        uint32_t wc = 0;
        if (gl_full_mbtowc(ctx, &wc, text, len) > 0) return wc;
        return static_cast<unsigned char>(text[0]);
    }
    out[0] = text[0];
    return static_cast<unsigned char>(text[0]);
}

int32_t rt_mb_count_chars(GlLocale *ctx, const char *text, int32_t n)
{
    int32_t count = 0;
    const char *p = text;
    while (n > 0) {
        int32_t len = char_len(ctx, p);
        if (len < 0) return -1;
        if (len == 0) break;
        n -= len;
        p += len;
        count++;
    }
    return count;
}

int32_t rt_mb_prefix_bytes(void *unused, const char *text, int32_t n)
{
    (void)unused;
    if (text == nullptr || n <= 0) return 0;
    GlLocale *ctx = rt_thread_locale()->context;
    int32_t sum = 0;
    if (ctx == nullptr || ctx->single_byte) {
        while (sum < n && text[sum] != '\0') sum++;
        if (sum == n && ctx != nullptr) *_gl_ext_errno(ctx) = GL_EINVAL;
        return sum;
    }
    for (;;) {
        int32_t len = gl_full_mblen(ctx, text + sum, n - sum);
        if (len <= 0) break;
        sum += len;
    }
    return sum;
}

/* ---- packed values ---- */

/* Fixed-size user-defined types, and collections and rows marked so, are
** packed without the 2-byte length. */
static bool packs_without_length(const rt_value_t *value)
{
    int32_t t = value->type & 0xFF;
    if (t == 41) return true;
    return t >= 19 && t <= 23 && (value->v.text.flags & RT_TEXT_NO_LENGTH) != 0;
}

int32_t rt_pack_offset(const rt_value_t *value, const uint8_t *out)
{
    uintptr_t a = value->v.text.align;
    if (a == 0 || (a & (a - 1)) != 0) a = 1; /* only powers of two align anything */
    uintptr_t h = packs_without_length(value) ? 0 : 2;
    uintptr_t p = reinterpret_cast<uintptr_t>(out);
    return (int32_t)(((p + h + a) & ~(a - 1)) - p);
}

void rt_pack_value(const rt_value_t *value, uint8_t *out)
{
    bool is_null = value->indicator < 0;
    int32_t len = value->v.text.length > 0 ? value->v.text.length : 0;
    int32_t off = rt_pack_offset(value, out);
    if (packs_without_length(value)) {
        if (is_null) {
            out[0] = 1;
            return;
        }
        memset(out, 0, (size_t)off);
        if (len > 0) memcpy(out + off, value->v.text.data, (size_t)len);
        return;
    }
    if (is_null) {
        out[0] = 0;
        out[1] = 1;
        out[2] = 1;
        return;
    }
    memset(out, 0, (size_t)off);
    uint32_t total = (uint32_t)(off + len - 2);
    out[0] = (uint8_t)(total >> 8);
    out[1] = (uint8_t)total;
    out[2] = 0;
    if (len > 0) memcpy(out + off, value->v.text.data, (size_t)len);
}

/* ---- integer text ---- */

int32_t rt_skip_to_number(const char **cursor)
{
    const char *p = *cursor;
    while (*p != '\0' && *p != '-' && !(*p >= '0' && *p <= '9')) p++;
    if (*p == '\0') return RT_E_BADNUM;
    *cursor = p;
    return 0;
}

static bool ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int32_t rt_parse_int(const char **cursor, int32_t *out)
{
    const char *p = *cursor;
    while (*p == ' ') p++;
    if (*p == '\0') {
        *out = INT32_MIN; /* the INTEGER NULL pattern */
        *cursor = p;
        return 0;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!(*p >= '0' && *p <= '9')) return RT_E_BADNUM;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > INT32_MAX) return RT_E_INTRANGE;
    }
    if (*p != '\0' && !ascii_space(*p)) return RT_E_BADNUM;
    *out = (int32_t)(negative ? -v : v);
    *cursor = p;
    return 0;
}
