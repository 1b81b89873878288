/*
** Reading and writing the metadata file of a stored object (see
** xbsadir_meta.h). The file is read as it lies on disk, which anyone may
** have changed: lines are split inside the bytes given, texts are copied
** only when they fit, numbers are plain decimals inside their range.
*/
#include "platform/xbsadir/xbsadir_meta.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Converts between the metadata struct and its text form: a first line that names the format, then
// one line per field made of a key, a space and a value. The parser walks the bytes line by line,
// picks the field by its key and marks it in a bit set, which refuses repeats at once and missing
// fields at the end. Field lines may come in any order, and the info line may be absent. The
// formatter writes the same lines in a fixed order.
const char kMagic[] = "xbsadir 1";

/* A plain decimal (digits only) up to max into *out. */
bool parse_u64(const char *s, size_t n, uint64_t max, uint64_t *out)
{
    // UINT64_MAX has 20 digits, so a longer text is refused unread; leading zeros count toward
    // that limit.
    if (n == 0 || n > 20) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        uint64_t d = (uint64_t)(s[i] - '0');
        // Tested before multiplying, so that v * 10 + d cannot pass max or wrap. With max
        // 4294967295 and v 429496729, a digit 5 gives the bound 429496729 and passes, a digit 6
        // gives 429496728 and fails. max must be at least 9, or max - d could wrap.
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

/* Copies a text of n bytes into a field of size bytes when it fits and
** holds no NUL. */
bool copy_text(char *dst, size_t size, const char *s, size_t n)
{
    // A text of exactly size bytes is refused too, since the closing NUL needs one.
    if (n >= size || memchr(s, '\0', n) != nullptr) return false;
    memcpy(dst, s, n);
    dst[n] = '\0';
    return true;
}

// Takes lower case only, the form xbsadir_meta_format writes; -1 marks any other character.
int hexval(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

int xbsadir_meta_parse(const char *text, size_t len, xbsadir_meta_t *m)
{
    if (text == nullptr || m == nullptr || len > XBSADIR_META_MAX) return -1;
    memset(m, 0, sizeof *m);
    enum { SPACE = 1, PATH = 2, RESOURCE = 4, COPY = 8, SIZE = 16, INFO = 32 };
    unsigned seen = 0;
    size_t pos = 0;
    bool first = true;
    while (pos < len) {
        const char *line = text + pos;
        const char *nl = static_cast<const char *>(memchr(line, '\n', len - pos));
        if (nl == nullptr) return -1; /* every line ends with a newline */
        size_t n = (size_t)(nl - line);
        pos += n + 1;
        if (first) {
            if (n != sizeof kMagic - 1 || memcmp(line, kMagic, n) != 0) return -1;
            first = false;
            continue;
        }
        const char *sp = static_cast<const char *>(memchr(line, ' ', n));
        if (sp == nullptr) return -1;
        size_t kn = (size_t)(sp - line);
        const char *v = sp + 1;
        // For "size 42" n is 7 and kn is 4, which leaves vn 2. Only the first space splits, so a
        // value may hold spaces itself.
        size_t vn = n - kn - 1;
        auto key = [&](const char *k) { return kn == strlen(k) && memcmp(line, k, kn) == 0; };
        unsigned bit;
        if (key("space")) {
            bit = SPACE;
            if ((seen & bit) || !copy_text(m->space, sizeof m->space, v, vn)) return -1;
        } else if (key("path")) {
            bit = PATH;
            if ((seen & bit) || !copy_text(m->path, sizeof m->path, v, vn)) return -1;
        } else if (key("resource")) {
            bit = RESOURCE;
            if ((seen & bit) || !copy_text(m->resource, sizeof m->resource, v, vn)) return -1;
        } else if (key("copy")) {
            bit = COPY;
            const char *sp2 = static_cast<const char *>(memchr(v, ' ', vn));
            uint64_t hi, lo;
            if ((seen & bit) || sp2 == nullptr || !parse_u64(v, (size_t)(sp2 - v), UINT32_MAX, &hi) ||
                !parse_u64(sp2 + 1, vn - (size_t)(sp2 - v) - 1, UINT32_MAX, &lo))
                return -1;
            m->copy_high = (uint32_t)hi;
            m->copy_low = (uint32_t)lo;
        } else if (key("size")) {
            bit = SIZE;
            if ((seen & bit) || !parse_u64(v, vn, INT64_MAX, &m->size)) return -1;
        } else if (key("info")) {
            bit = INFO;
            // The exact length keeps the index 2 * i + 1 below inside this line.
            if ((seen & bit) || vn != 2 * BSA_OBJINFO_LEN) return -1;
            for (size_t i = 0; i < BSA_OBJINFO_LEN; i++) {
                int a = hexval(v[2 * i]), b = hexval(v[2 * i + 1]);
                if (a < 0 || b < 0) return -1;
                m->info[i] = (unsigned char)(a << 4 | b);
            }
            m->has_info = 1;
        } else {
            return -1;
        }
        seen |= bit;
    }
    // An empty file leaves first set and is refused here; INFO is left out of the mask because
    // that line is optional.
    if (first || (seen & (SPACE | PATH | RESOURCE | COPY | SIZE)) != (SPACE | PATH | RESOURCE | COPY | SIZE)) return -1;
    if (m->space[0] != '/' || m->path[0] != '/') return -1;
    return 0;
}

int xbsadir_meta_format(const xbsadir_meta_t *m, char *out, size_t size)
{
    int n = snprintf(out, size, "%s\nspace %s\npath %s\nresource %s\ncopy %u %u\nsize %llu\n", kMagic, m->space,
                     m->path, m->resource, (unsigned)m->copy_high, (unsigned)m->copy_low,
                     (unsigned long long)m->size);
    // snprintf returns the length the whole text needs, so n at or above size means it was cut
    // short.
    if (n < 0 || (size_t)n >= size) return -1;
    if (m->has_info) {
        // The 6 counts "info " and the newline, the 1 the closing NUL.
        if ((size_t)n + 6 + 2 * BSA_OBJINFO_LEN + 1 >= size) return -1;
        static const char hex[] = "0123456789abcdef";
        memcpy(out + n, "info ", 5);
        n += 5;
        for (size_t i = 0; i < BSA_OBJINFO_LEN; i++) {
            out[n++] = hex[m->info[i] >> 4];
            out[n++] = hex[m->info[i] & 15];
        }
        out[n++] = '\n';
        out[n] = '\0';
    }
    return n;
}
