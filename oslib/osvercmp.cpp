/*
** Dotted version comparison, as the SSL driver uses it to require a toolkit
** of a given version or later. Numeric fields compare by value ("9" is older
** than "27"), text fields by their bytes.
*/
#include "oslib/osvercmp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool is_sep(char c) { return c == '.' || c == '-' || c == '_'; }

const char *next_sep(const char *p)
{
    while (*p != '\0' && !is_sep(*p)) p++;
    return *p != '\0' ? p : nullptr;
}

int sign(long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

/* Compares the text fields at *p and *q. Returns true with *result when the
** comparison is decided; otherwise both positions move past their
** separators. */
bool compare_text(const char **p, const char **q, int *result)
{
    const char *ep = next_sep(*p), *eq = next_sep(*q);
    if (ep == nullptr || eq == nullptr) {
        *result = sign(strcmp(*p, *q));
        return true;
    }
    size_t lp = (size_t)(ep - *p), lq = (size_t)(eq - *q);
    int c = strncmp(*p, *q, lp < lq ? lp : lq);
    if (c != 0) {
        *result = sign(c);
        return true;
    }
    if (lp != lq) {
        *result = lp > lq ? 1 : -1;
        return true;
    }
    *p = ep + 1;
    *q = eq + 1;
    return false;
}

/* A decimal number at p as strtol reads it; false when p starts none. */
bool read_number(const char *p, long *v, const char **end)
{
    char *e = nullptr;
    errno = 0;
    *v = strtol(p, &e, 10);
    *end = e;
    return e != p;
}

} // namespace

int os_version_compare(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) return 0;
    const char *p = a, *q = b;
    int result = 0;
    while (*p != '\0' && *q != '\0') {
        long x, y;
        const char *ep, *eq;
        bool nx = read_number(p, &x, &ep), ny = read_number(q, &y, &eq);
        if (!nx || !ny) {
            if (compare_text(&p, &q, &result)) return result;
            continue;
        }
        if (x != y) return x < y ? -1 : 1;
        p = ep;
        q = eq;
        bool end_p = *p == '\0', end_q = *q == '\0';
        if (end_p && end_q) return 0;
        if (end_p != end_q) return end_p ? -1 : 1;
        bool sp = is_sep(*p), sq = is_sep(*q);
        if (sp && sq) {
            p++;
            q++;
            continue;
        }
        if (sp) return -1;
        if (sq) return 1;
        if (compare_text(&p, &q, &result)) return result;
    }
    if (*p == '\0' && *q == '\0') return 0;
    return *p != '\0' ? 1 : -1;
}
