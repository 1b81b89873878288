/*
** Thai collation of TIS-620 text (see gl_thai.h). Both functions walk the
** strings once; the sort key is written straight into the caller's output,
** so it needs no work area and a long string has a whole key.
*/
#include "locale/core/gl_thai.h"

#include <cstring>

#include "locale/core/gl_collate.h"

namespace
{

/* 0xE0-0xE4: vowels written before the consonant they follow in speech. */
bool is_leading_vowel(uint8_t c)
{
    return c >= 0xE0 && c <= 0xE4;
}

/* Tone marks and diacritics as the comparison sees them. */
bool is_compare_mark(uint8_t c)
{
    return c >= 0xE7 && c <= 0xEC;
}

/* The sort key also moves 0xED and 0xEE into its mark part. */
bool is_key_mark(uint8_t c)
{
    return c >= 0xE7 && c <= 0xEE;
}

/* The key of the mark part: 0xE7-0xEE become 0x8E-0x95. */
uint8_t mark_image(uint8_t c)
{
    return static_cast<uint8_t>(c - 0xE7 + 0x8E);
}

/* A string that ends at its length (n >= 0) or at its first 0 byte. */
struct Text {
    const uint8_t *s;
    int32_t n;
    bool ended(int32_t i) const { return (n >= 0 && i >= n) || s[i] == 0; }
};

int32_t skip_vowels_and_marks(const Text &t, int32_t i)
{
    while (!t.ended(i) && (is_leading_vowel(t.s[i]) || is_compare_mark(t.s[i])))
        i++;
    return i;
}

/* Only blanks left from i on. */
bool only_blanks(const Text &t, int32_t i)
{
    while (!t.ended(i) && t.s[i] == ' ')
        i++;
    return t.ended(i);
}

int thai_compare(const Text &x, const Text &y)
{
    int32_t p = 0, q = 0;
    int r = 0;
    for (;;) {
        while (!x.ended(p) && !y.ended(q) && x.s[p] == y.s[q]) {
            p++;
            q++;
        }
        bool e1 = x.ended(p), e2 = y.ended(q);
        if (e1 && e2) return r;
        bool m1 = !e1 && is_compare_mark(x.s[p]);
        bool m2 = !e2 && is_compare_mark(y.s[q]);
        if (m1 && m2) {
            if (r == 0) r = x.s[p] - y.s[q];
            p++;
            q++;
            continue;
        }
        if (m1) {
            if (r == 0) r = 1;
            p++;
            continue;
        }
        if (m2) {
            if (r == 0) r = -1;
            q++;
            continue;
        }
        if (e1) return only_blanks(y, q) ? r : -1;
        if (e2) return only_blanks(x, p) ? r : 1;
        uint8_t a = x.s[p], b = y.s[q];
        bool v1 = is_leading_vowel(a), v2 = is_leading_vowel(b);
        if (!v1 && !v2) return a - b;
        if (v1 && v2) {
            int d = a - b;
            p = skip_vowels_and_marks(x, p);
            q = skip_vowels_and_marks(y, q);
            e1 = x.ended(p);
            e2 = y.ended(q);
            if (e1 && e2) return d;
            if (!e1 && !e2) return x.s[p] == y.s[q] ? d : x.s[p] - y.s[q];
            return e2 ? 1 : -1;
        }
        if (v1) {
            p = skip_vowels_and_marks(x, p);
            if (x.ended(p)) return -1;
            return x.s[p] == b ? 1 : x.s[p] - b;
        }
        q = skip_vowels_and_marks(y, q);
        if (y.ended(q)) return 1;
        return a == y.s[q] ? -1 : a - y.s[q];
    }
}

/* Stores key bytes that fit in the output and counts them all. */
struct KeyWriter {
    uint8_t *out;
    int64_t size;
    void put(int64_t i, uint8_t b)
    {
        if (i < size) out[i] = b;
    }
};

} // namespace

extern "C" {

int _qrv_gl_thaismoncoll(GlLocale *loc, const char *a, int32_t alen, const char *b, int32_t blen)
{
    if (a == nullptr || b == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return 0;
    }
    if (alen < -1 || blen < -1) {
        _gl_set_error(loc, GL_ERANGE);
        return 0;
    }
    if ((alen == -1) != (blen == -1)) {
        _gl_set_error(loc, GL_ELENMODE);
        return 0;
    }
    Text x{reinterpret_cast<const uint8_t *>(a), alen};
    Text y{reinterpret_cast<const uint8_t *>(b), blen};
    return thai_compare(x, y);
}

int _gl_thaismocoll(GlLocale *loc, const char *a, const char *b)
{
    return _qrv_gl_thaismoncoll(loc, a, -1, b, -1);
}

int _gl_thaismoxfrm(GlLocale *loc, char *out, const char *src, int32_t size)
{
    if (src == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    if (out == nullptr || size < 0) size = 0;
    const auto *s = reinterpret_cast<const uint8_t *>(src);
    /* The main part comes first: its length places the mark part. */
    int64_t main_len = 0, marks = 0;
    for (const uint8_t *p = s; *p != 0; p++)
        (is_key_mark(*p) ? marks : main_len)++;
    /* The mark part opens with a 1, below the letters of a longer main
    ** part, so that the marks decide only between equal main parts. */
    int64_t total = main_len + (marks > 0 ? 1 + 2 * marks : 0);

    KeyWriter k{reinterpret_cast<uint8_t *>(out), size};
    int64_t mi = 0, ki = main_len;
    if (marks > 0) k.put(ki++, 1);
    /* The position counter. A mark earlier in the string sorts after one
    ** later (as in the comparison, where a mark meets a letter of the other
    ** string), so the key holds 256 - counter; past 255 it stays at 1. */
    int32_t counter = 1;
    auto advance = [&counter]() {
        if (counter < 255) counter++;
    };
    uint8_t held = 0;
    for (const uint8_t *p = s; *p != 0; p++) {
        uint8_t c = *p;
        if (is_leading_vowel(c)) {
            advance();
            if (held == 0) {
                held = c;
            } else {
                k.put(mi++, c);
                k.put(mi++, held);
                held = 0;
                advance();
            }
        } else if (is_key_mark(c)) {
            k.put(ki++, static_cast<uint8_t>(256 - counter));
            k.put(ki++, mark_image(c));
        } else {
            k.put(mi++, c);
            if (held != 0) {
                k.put(mi++, held);
                held = 0;
            }
            advance();
        }
    }
    if (held != 0) k.put(mi++, held);

    if (total < size) {
        /* The 0 after the key, and zeros over the rest of the first 256
        ** bytes, as callers that compare whole fixed-size keys expect. */
        int64_t fill_end = size < 256 ? size : 256;
        if (fill_end <= total) fill_end = total + 1;
        memset(out + total, 0, static_cast<size_t>(fill_end - total));
    }
    return total <= INT32_MAX ? static_cast<int>(total) : INT32_MAX;
}

} /* extern "C" */
