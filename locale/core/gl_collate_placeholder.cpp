/*
** Placeholder until collation lands: every collation method that the
** finishing step installs (the table methods of single-byte and multibyte
** contexts, the Thai methods and the sort-key method) compares in code-set
** order, that is by the strings' bytes as unsigned values, and a sort key
** is a copy of the string's bytes. No weight, level, element, expansion or
** Thai rule of the context is used, and no error is reported.
*/
#include <cstring>

#include "locale/core/gl_lcobject.h"

namespace
{

size_t length_of(const char *s, int32_t len)
{
    if (s == nullptr) return 0;
    return len < 0 ? strlen(s) : static_cast<size_t>(len);
}

int compare(const char *a, int32_t alen, const char *b, int32_t blen)
{
    size_t na = length_of(a, alen);
    size_t nb = length_of(b, blen);
    size_t n = na < nb ? na : nb;
    int r = n > 0 ? memcmp(a, b, n) : 0;
    if (r != 0) return r < 0 ? -1 : 1;
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

/* The key's length; the key and its NUL are written only when they fit. */
int key(char *dst, const char *src, int32_t size)
{
    size_t n = length_of(src, -1);
    if (dst != nullptr && size > 0 && n < static_cast<size_t>(size)) memcpy(dst, src, n + 1);
    return static_cast<int>(n);
}

} // namespace

extern "C" {

int _gl_thaismocoll(GlLocale *, const char *a, const char *b)
{
    return compare(a, -1, b, -1);
}

int _qrv_gl_thaismoncoll(GlLocale *, const char *a, int32_t alen, const char *b, int32_t blen)
{
    return compare(a, alen, b, blen);
}

int _gl_thaismoxfrm(GlLocale *, char *dst, const char *src, int32_t size)
{
    return key(dst, src, size);
}

int gl_full_mbsxfrm(GlLocale *, char *dst, const char *src, int32_t size)
{
    return key(dst, src, size);
}

int _gl_is_mbscoll_exp(GlLocale *, const char *a, const char *b)
{
    return compare(a, -1, b, -1);
}

int _qrv_gl_is_mbfscoll_exp(GlLocale *, const char *a, int32_t alen, const char *b, int32_t blen)
{
    return compare(a, alen, b, blen);
}

int _gl_is_mbscoll_elem(GlLocale *, const char *a, const char *b)
{
    return compare(a, -1, b, -1);
}

int _qrv_gl_is_mbfscoll_elem(GlLocale *, const char *a, int32_t alen, const char *b, int32_t blen)
{
    return compare(a, alen, b, blen);
}

int _gl_is_mbscoll_back(GlLocale *, const char *a, const char *b)
{
    return compare(a, -1, b, -1);
}

int _qrv_gl_is_mbfscoll_back(GlLocale *, const char *a, int32_t alen, const char *b, int32_t blen)
{
    return compare(a, alen, b, blen);
}

int _gl_is_mbscoll_exp_elem(GlLocale *, const char *a, const char *b)
{
    return compare(a, -1, b, -1);
}

int _qrv_gl_is_mbfscoll_exp_elem(GlLocale *, const char *a, int32_t alen, const char *b, int32_t blen)
{
    return compare(a, alen, b, blen);
}

int _gl_im_mbscoll(GlLocale *, const char *a, const char *b)
{
    return compare(a, -1, b, -1);
}

int _qrv_gl_im_mbfscoll(GlLocale *, const char *a, int32_t alen, const char *b, int32_t blen)
{
    return compare(a, alen, b, blen);
}

} /* extern "C" */
