/*
** Byte and string routines that the whole system uses in place of the
** standard library's: copies that tolerate overlap and null pointers,
** null-safe comparisons, and the blank-aware routines with which the SQL
** layers handle fixed-length CHAR fields.
*/
#include "oslib/os_string.h"

#include <array>
#include <cstring>

#include "locale/core/gl_nav.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/stored_form.h"

namespace {

constexpr std::array<unsigned char, 256> make_fold_table()
{
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; c++)
        t[c] = (c >= 'A' && c <= 'Z') ? (unsigned char)(c - 'A' + 'a') : (unsigned char)c;
    return t;
}

/* Folds "A" to "Z" onto "a" to "z" and leaves every other byte alone, so
   that case-blind compares do not depend on the host's locale. */
constexpr std::array<unsigned char, 256> fold_table = make_fold_table();

int sign_of_bytes(unsigned char a, unsigned char b)
{
    return a > b ? 1 : -1;
}

bool is_word_end(char c)
{
    return c == '\0' || c == ' ';
}

} // namespace

extern "C" {

/* Copies byte by byte from the first byte upward, so that a destination
   just above the source repeats the source's first bytes. */
void block_copy_bytewise(const void *src, void *dst, int32_t len)
{
    if (src == nullptr || dst == nullptr || len <= 0)
        return;
    const auto *s = static_cast<const unsigned char *>(src);
    auto *d = static_cast<unsigned char *>(dst);
    for (int32_t i = 0; i < len; i++)
        d[i] = s[i];
}

void mem_fill(void *dst, int32_t len, int value)
{
    if (dst == nullptr || len <= 0)
        return;
    std::memset(dst, value, (size_t)len);
}

/* 1 when every byte, read as a signed character, equals value; 0 for a
   null pointer. */
int mem_all_equal(const void *bytes, int32_t len, int value)
{
    if (bytes == nullptr)
        return 0;
    const auto *b = static_cast<const signed char *>(bytes);
    for (int32_t i = 0; i < len; i++)
        if (b[i] != value)
            return 0;
    return 1;
}

void str_append(const char *src, char *dst)
{
    if (src == nullptr || dst == nullptr)
        return;
    std::strcpy(dst + std::strlen(dst), src);
}

void str_copy(const char *src, char *dst)
{
    if (dst == nullptr)
        return;
    if (src == nullptr) {
        dst[0] = '\0';
        return;
    }
    std::strcpy(dst, src);
}

/* Copies at most n bytes of src and always ends dst with a zero byte at
   n - 1. Returns dst; does nothing when a pointer is null or n < 1. */
char *str_copy_bounded(const char *src, char *dst, int32_t n)
{
    if (src == nullptr || dst == nullptr || n < 1)
        return dst;
    int32_t i = 0;
    for (; i < n && src[i] != '\0'; i++)
        dst[i] = src[i];
    if (i < n)
        dst[i] = '\0';
    dst[n - 1] = '\0';
    return dst;
}

int32_t str_length(const char *s)
{
    if (s == nullptr)
        return 0;
    return (int32_t)std::strlen(s);
}

int32_t str_length_bounded(const char *s, int32_t n)
{
    if (s == nullptr || n <= 0)
        return 0;
    const void *end = std::memchr(s, '\0', (size_t)n);
    return end ? (int32_t)(static_cast<const char *>(end) - s) : n;
}

/* The first byte before the terminator that, read as a signed character,
   equals value; null when there is none. */
char *str_find_char(const char *s, int value)
{
    if (s == nullptr)
        return nullptr;
    for (const signed char *p = reinterpret_cast<const signed char *>(s); *p != 0; p++)
        if (*p == value)
            return const_cast<char *>(reinterpret_cast<const char *>(p));
    return nullptr;
}

/* Both null: 0; one null: -1; else -1, 0 or 1 by the first differing byte
   as an unsigned value. */
int str_compare(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return (a == nullptr && b == nullptr) ? 0 : -1;
    const auto *pa = reinterpret_cast<const unsigned char *>(a);
    const auto *pb = reinterpret_cast<const unsigned char *>(b);
    while (*pa == *pb) {
        if (*pa == 0)
            return 0;
        pa++;
        pb++;
    }
    return sign_of_bytes(*pa, *pb);
}

int str_compare_nocase(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return (a == nullptr && b == nullptr) ? 0 : -1;
    const auto *pa = reinterpret_cast<const unsigned char *>(a);
    const auto *pb = reinterpret_cast<const unsigned char *>(b);
    while (fold_table[*pa] == fold_table[*pb]) {
        if (*pa == 0)
            return 0;
        pa++;
        pb++;
    }
    return sign_of_bytes(fold_table[*pa], fold_table[*pb]);
}

/* 0 when a and b hold the same first word (ended by a blank or the
   terminator), or agree in their first n bytes; -1 otherwise. */
int str_compare_to_blank(const char *a, const char *b, int32_t n)
{
    if (a == nullptr || b == nullptr)
        return (a == nullptr && b == nullptr) ? 0 : -1;
    while (n > 0 && !is_word_end(*a) && !is_word_end(*b)) {
        if (*a != *b)
            return -1;
        a++;
        b++;
        n--;
    }
    if (n <= 0)
        return 0;
    return (is_word_end(*a) && is_word_end(*b)) ? 0 : -1;
}

/* Compares two fixed fields as blank-padded values: the shorter one counts
   as if filled with blanks up to the longer one's length. */
int str_compare_padded(const char *a, int32_t alen, const char *b, int32_t blen)
{
    if (a == nullptr || b == nullptr)
        return (a == nullptr && b == nullptr) ? 0 : -1;
    if (alen < 0)
        alen = 0;
    if (blen < 0)
        blen = 0;
    int32_t common = alen < blen ? alen : blen;
    int r = byte_compare(a, b, common);
    if (r != 0 || alen == blen)
        return r;

    const char *tail = alen > blen ? a : b;
    int32_t tail_len = alen > blen ? alen : blen;
    int longer_side = alen > blen ? 1 : -1;
    for (int32_t i = common; i < tail_len; i++) {
        auto c = static_cast<unsigned char>(tail[i]);
        if (c != ' ')
            return c > ' ' ? longer_side : -longer_side;
    }
    return 0;
}

/* The length of the len-byte field without its trailing blanks. */
int32_t trimmed_length(const char *field, int32_t len)
{
    if (field == nullptr)
        return 0;
    while (len > 0 && field[len - 1] == ' ')
        len--;
    return len > 0 ? len : 0;
}

/* As trimmed_length, measured in whole characters of the calling thread's
   client locale when that locale has characters of more than one byte. */
int32_t trimmed_length_locale(const char *field, int32_t len)
{
    if (field == nullptr || len <= 0)
        return 0;
    GlLocale *ctx = rt_thread_locale()->context;
    if (ctx != nullptr && !rt_context_single_byte(ctx)) {
        int32_t n = _qrv_gl_mbsntsbytes(ctx, field, len);
        /* A field that is not valid text in the locale still has a length:
           fall back to the byte count rather than hand a negative length
           to a caller that copies with it. */
        if (n >= 0 && n <= len)
            return n;
    }
    return trimmed_length(field, len);
}

/* Ends s after its last non-blank byte within the first len bytes (len < 0:
   the whole string). */
void str_trim_trailing(char *s, int32_t len)
{
    if (s == nullptr)
        return;
    if (len < 0)
        len = str_length(s);
    int32_t n = trimmed_length(s, len);
    if (n < len)
        s[n] = '\0';
}

} // extern "C"
