/*
** The wide-string members of the string families (see gl_string.h): code
** comparisons, copies, appends, searches and spans over terminated and
** counted wide strings. The terminated paths do no bookkeeping beyond their
** argument checks.
*/
#include "locale/core/gl_string.h"

#include <cstring>
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "locale/core/gl_mbwc.h"

namespace
{

/* The length check of a counted string (-1: terminated): 0, or -1 with
** GL_ERANGE. */
bool bad_length(void *errobj, int32_t len)
{
    if (len >= -1) return false;
    _gl_set_error(errobj, GL_ERANGE);
    return true;
}

/* Both strings' checks: non-null, lengths of -1 or more, and of one mode. */
bool bad_pair(void *errobj, const void *a, int32_t alen, const void *b, int32_t blen)
{
    if (a == nullptr || b == nullptr) {
        _gl_set_error(errobj, GL_ENULLARG);
        return true;
    }
    if (bad_length(errobj, alen) || bad_length(errobj, blen)) return true;
    if ((alen == -1) != (blen == -1)) {
        _gl_set_error(errobj, GL_ELENMODE);
        return true;
    }
    return false;
}

/* A not-found result: null, and error 0 so the caller can tell it from a
** failure. */
gl_wchar_t *not_found(void *errobj)
{
    _gl_set_error(errobj, 0);
    return nullptr;
}

/* wc among the first n characters of set. */
bool in_set(const gl_wchar_t *set, int32_t n, gl_wchar_t wc)
{
    for (int32_t i = 0; i < n; i++)
        if (set[i] == wc) return true;
    return false;
}

/* Length of a string of mode len (-1: up to its 0). */
int32_t length_of(const gl_wchar_t *ws, int32_t len)
{
    return len == -1 ? gl_wcslen(ws) : len;
}

void copy_chars(gl_wchar_t *dst, const gl_wchar_t *src, int32_t n)
{
    if (n > 0) memmove(dst, src, static_cast<size_t>(n) * sizeof(gl_wchar_t));
}

/* The sum of two lengths, or -1 with GL_ERANGE when it passes 32 bits. */
int32_t joined(void *errobj, int32_t a, int32_t b)
{
    if (b > INT32_MAX - a) {
        _gl_set_error(errobj, GL_ERANGE);
        return -1;
    }
    return a + b;
}

/* The shared walk of spn (want true) and cspn (want false). */
int32_t span(void *errobj, const gl_wchar_t *ws, int32_t len, const gl_wchar_t *set,
             int32_t setlen, bool want)
{
    if (bad_pair(errobj, ws, len, set, setlen)) return -1;
    int32_t n = length_of(set, setlen);
    int32_t i = 0;
    if (len == -1) {
        while (ws[i] != 0 && in_set(set, n, ws[i]) == want)
            i++;
    } else {
        while (i < len && in_set(set, n, ws[i]) == want)
            i++;
    }
    return i;
}

#if defined(__GNUC__) && defined(__x86_64__)
/* The blocks of same_run read up to a block past the terminator, never
** into the next page (a page is all readable or all not): the sanitizers'
** checks of each read's object would see that as an overflow. */
#define WIDE_BLOCKS __attribute__((target("avx2"), no_sanitize("address", "thread")))
constexpr uintptr_t PAGE = 4096;

/* Characters from the start that are equal and not 0 in both, 8 at a time;
** stops at the block that holds a difference or a 0, or near a page end,
** leaving the rest to the walk of one character at a time. */
WIDE_BLOCKS size_t blocks_same(const gl_wchar_t *a, const gl_wchar_t *b)
{
    const __m256i zero = _mm256_setzero_si256();
    size_t k = 0;
    for (;;) {
        /* Blocks of 32 bytes that stay within both pages. */
        uintptr_t ra = PAGE - (reinterpret_cast<uintptr_t>(a + k) & (PAGE - 1));
        uintptr_t rb = PAGE - (reinterpret_cast<uintptr_t>(b + k) & (PAGE - 1));
        size_t blocks = (ra < rb ? ra : rb) / 32;
        if (blocks == 0) return k;
        for (; blocks > 0; blocks--, k += 8) {
            __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + k));
            __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + k));
            __m256i stop = _mm256_or_si256(_mm256_xor_si256(_mm256_cmpeq_epi32(x, y), _mm256_set1_epi32(-1)),
                                           _mm256_cmpeq_epi32(x, zero));
            if (!_mm256_testz_si256(stop, stop)) return k;
        }
        /* Across the page end of either string one character at a time. */
        for (size_t end = k + 8; k < end; k++)
            if (a[k] != b[k] || a[k] == 0) return k;
    }
}

size_t same_run(const gl_wchar_t *a, const gl_wchar_t *b)
{
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide ? blocks_same(a, b) : 0;
}
#else
size_t same_run(const gl_wchar_t *, const gl_wchar_t *)
{
    return 0;
}
#endif

} // namespace

extern "C" {

int32_t gl_wcscmp(const gl_wchar_t *ws1, const gl_wchar_t *ws2)
{
    if (ws1 == nullptr || ws2 == nullptr) return 0;
    size_t same = same_run(ws1, ws2);
    ws1 += same;
    ws2 += same;
    while (*ws1 == *ws2 && *ws1 != 0) {
        ws1++;
        ws2++;
    }
    return *ws1 == *ws2 ? 0 : *ws1 < *ws2 ? -1 : 1;
}

int32_t _qrv_gl_wcfscmp(const gl_wchar_t *ws1, int32_t count1, const gl_wchar_t *ws2,
                        int32_t count2)
{
    if (count1 < 0) count1 = 0;
    if (count2 < 0) count2 = 0;
    int32_t n = count1 < count2 ? count1 : count2;
    for (int32_t i = 0; i < n; i++)
        if (ws1[i] != ws2[i]) return ws1[i] < ws2[i] ? -1 : 1;
    return count1 - count2;
}

int32_t gl_wcsncmp(const gl_wchar_t *ws1, const gl_wchar_t *ws2, int32_t n)
{
    if (ws1 == nullptr || ws2 == nullptr) return 0;
    for (int32_t i = 0; i < n; i++) {
        gl_wchar_t c1 = ws1[i], c2 = ws2[i];
        if (c1 != c2 || c1 == 0) {
            /* Values of 0x80000000 and above (four-byte characters packed
            ** as bytes) would give a 32-bit difference of the wrong sign. */
            int64_t d = static_cast<int64_t>(c1) - static_cast<int64_t>(c2);
            if (d > INT32_MAX) return 1;
            if (d < INT32_MIN) return -1;
            return static_cast<int32_t>(d);
        }
    }
    return 0;
}

int32_t _qrv_gl_wcscat(void *errobj, gl_wchar_t *dst, int32_t dstlen, const gl_wchar_t *src,
                       int32_t srclen)
{
    if (bad_pair(errobj, dst, dstlen, src, srclen)) return -1;
    if (dstlen == -1) {
        dstlen = gl_wcslen(dst);
        srclen = gl_wcslen(src);
        int32_t total = joined(errobj, dstlen, srclen);
        if (total < 0) return -1;
        if (srclen > 0) copy_chars(dst + dstlen, src, srclen + 1);
        return total;
    }
    int32_t total = joined(errobj, dstlen, srclen);
    if (total < 0) return -1;
    copy_chars(dst + dstlen, src, srclen);
    return total;
}

int32_t _qrv_gl_wcscpy(void *errobj, gl_wchar_t *dst, const gl_wchar_t *src, int32_t srclen)
{
    if (dst == nullptr || src == nullptr) {
        _gl_set_error(errobj, GL_ENULLARG);
        return -1;
    }
    if (bad_length(errobj, srclen)) return -1;
    if (srclen == -1) {
        srclen = gl_wcslen(src);
        copy_chars(dst, src, srclen + 1);
        return srclen;
    }
    copy_chars(dst, src, srclen);
    return srclen;
}

int32_t _qrv_gl_wcsncpy(void *errobj, gl_wchar_t *dst, const gl_wchar_t *src, int32_t srclen,
                        int32_t n)
{
    if (dst == nullptr || src == nullptr) {
        _gl_set_error(errobj, GL_ENULLARG);
        return -1;
    }
    if (bad_length(errobj, srclen)) return -1;
    if (n < 0) {
        _gl_set_error(errobj, GL_ENEGATIVE);
        return -1;
    }
    int32_t taken = 0;
    if (srclen == -1) {
        while (taken < n && src[taken] != 0)
            taken++;
        copy_chars(dst, src, taken);
        for (int32_t i = taken; i < n; i++)
            dst[i] = 0;
        return taken;
    }
    taken = n < srclen ? n : srclen;
    copy_chars(dst, src, taken);
    return taken;
}

int32_t _qrv_gl_wcsncat(void *errobj, gl_wchar_t *dst, int32_t dstlen, const gl_wchar_t *src,
                        int32_t srclen, int32_t n)
{
    if (bad_pair(errobj, dst, dstlen, src, srclen)) return -1;
    bool terminated = dstlen == -1;
    if (terminated) dstlen = gl_wcslen(dst);
    int32_t taken = 0;
    if (terminated) {
        while (taken < n && src[taken] != 0)
            taken++;
    } else {
        taken = n < srclen ? n : srclen;
    }
    if (taken <= 0) return dstlen;
    int32_t total = joined(errobj, dstlen, taken);
    if (total < 0) return -1;
    copy_chars(dst + dstlen, src, taken);
    if (terminated) dst[total] = 0;
    return total;
}

gl_wchar_t *_qrv_gl_wcschr(void *errobj, const gl_wchar_t *ws, int32_t len, gl_wchar_t wc)
{
    if (ws == nullptr) {
        _gl_set_error(errobj, GL_ENULLARG);
        return nullptr;
    }
    if (bad_length(errobj, len)) return nullptr;
    if (len == -1) {
        for (const gl_wchar_t *p = ws;; p++) {
            if (*p == wc) return const_cast<gl_wchar_t *>(p);
            if (*p == 0) return not_found(errobj);
        }
    }
    for (int32_t i = 0; i < len; i++)
        if (ws[i] == wc) return const_cast<gl_wchar_t *>(ws + i);
    return not_found(errobj);
}

gl_wchar_t *_qrv_gl_wcsrchr(void *errobj, const gl_wchar_t *ws, int32_t len, gl_wchar_t wc)
{
    if (ws == nullptr) {
        _gl_set_error(errobj, GL_ENULLARG);
        return nullptr;
    }
    if (bad_length(errobj, len)) return nullptr;
    const gl_wchar_t *last = nullptr;
    if (len == -1) {
        for (const gl_wchar_t *p = ws;; p++) {
            if (*p == wc) last = p;
            if (*p == 0) break;
        }
    } else {
        for (int32_t i = len - 1; i >= 0 && last == nullptr; i--)
            if (ws[i] == wc) last = ws + i;
    }
    return last != nullptr ? const_cast<gl_wchar_t *>(last) : not_found(errobj);
}

int32_t _qrv_gl_wcsspn(void *errobj, const gl_wchar_t *ws, int32_t len, const gl_wchar_t *set,
                       int32_t setlen)
{
    return span(errobj, ws, len, set, setlen, true);
}

int32_t _qrv_gl_wcscspn(void *errobj, const gl_wchar_t *ws, int32_t len, const gl_wchar_t *set,
                        int32_t setlen)
{
    return span(errobj, ws, len, set, setlen, false);
}

gl_wchar_t *_qrv_gl_wcspbrk(void *errobj, const gl_wchar_t *ws, int32_t len,
                            const gl_wchar_t *set, int32_t setlen)
{
    int32_t at = span(errobj, ws, len, set, setlen, false);
    if (at < 0) return nullptr;
    if (len == -1 ? ws[at] == 0 : at >= len) return not_found(errobj);
    return const_cast<gl_wchar_t *>(ws + at);
}

gl_wchar_t *_qrv_gl_wcswcs(void *errobj, const gl_wchar_t *ws, int32_t len,
                           const gl_wchar_t *sub, int32_t sublen)
{
    if (bad_pair(errobj, ws, len, sub, sublen)) return nullptr;
    int32_t n = length_of(sub, sublen);
    if (n == 0) return const_cast<gl_wchar_t *>(ws);
    if (len == -1) {
        /* The compare stops at ws's 0, so no start reads past it. */
        for (const gl_wchar_t *p = ws; *p != 0; p++)
            if (*p == sub[0] && gl_wcsncmp(p, sub, n) == 0) return const_cast<gl_wchar_t *>(p);
        return not_found(errobj);
    }
    /* Only starts where the whole of sub lies inside the counted string: a
    ** later one would compare characters past its end. */
    for (int32_t i = 0; i <= len - n; i++)
        if (ws[i] == sub[0] && gl_wcsncmp(ws + i, sub, n) == 0)
            return const_cast<gl_wchar_t *>(ws + i);
    return not_found(errobj);
}

gl_wchar_t *gl_wcscat(gl_wchar_t *dst, const gl_wchar_t *src)
{
    return _qrv_gl_wcscat(nullptr, dst, -1, src, -1) < 0 ? nullptr : dst;
}

gl_wchar_t *gl_wcscpy(gl_wchar_t *dst, const gl_wchar_t *src)
{
    return _qrv_gl_wcscpy(nullptr, dst, src, -1) < 0 ? nullptr : dst;
}

gl_wchar_t *gl_wcsncpy(gl_wchar_t *dst, const gl_wchar_t *src, int32_t n)
{
    return _qrv_gl_wcsncpy(nullptr, dst, src, -1, n) < 0 ? nullptr : dst;
}

gl_wchar_t *gl_wcsncat(gl_wchar_t *dst, const gl_wchar_t *src, int32_t n)
{
    return _qrv_gl_wcsncat(nullptr, dst, -1, src, -1, n) < 0 ? nullptr : dst;
}

gl_wchar_t *gl_wcschr(void *errobj, const gl_wchar_t *ws, gl_wchar_t wc)
{
    return _qrv_gl_wcschr(errobj, ws, -1, wc);
}

gl_wchar_t *gl_wcsrchr(void *errobj, const gl_wchar_t *ws, gl_wchar_t wc)
{
    return _qrv_gl_wcsrchr(errobj, ws, -1, wc);
}

int32_t gl_wcsspn(void *errobj, const gl_wchar_t *ws, const gl_wchar_t *set)
{
    return _qrv_gl_wcsspn(errobj, ws, -1, set, -1);
}

int32_t gl_wcscspn(void *errobj, const gl_wchar_t *ws, const gl_wchar_t *set)
{
    return _qrv_gl_wcscspn(errobj, ws, -1, set, -1);
}

gl_wchar_t *gl_wcswcs(void *errobj, const gl_wchar_t *ws, const gl_wchar_t *sub)
{
    return _qrv_gl_wcswcs(errobj, ws, -1, sub, -1);
}

gl_wchar_t *gl_wcspbrk(void *errobj, const gl_wchar_t *ws, const gl_wchar_t *set)
{
    return _qrv_gl_wcspbrk(errobj, ws, -1, set, -1);
}

} /* extern "C" */
