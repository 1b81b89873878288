/*
** Names as the statement layer handles them: the keyword lookup, checking
** and quoting identifiers, splitting qualified object names
** (database@server:owner.qualifier.name), shortening names for servers with
** short limits, and case changes in the client locale.
**
** Names are classified as wide characters of the client locale, so a
** letter of any script counts as a letter. Every output buffer has a fixed
** size that the header names; a name whose form would not fit is cut at a
** whole character or refused, never written past the buffer, since a name's
** byte length in a multibyte code set is not bounded by its character count.
*/
#include "sqlclient/core/rt_names.h"

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_mbwc.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/core/rt_util.h"
#include "sqlclient/types/rt_nls.h"

#include <cstring>

namespace {

constexpr int32_t kEnvDelimident = 122;
/* Characters a name may have when it is classified. */
constexpr int32_t kWideMax = 256;

bool delimident_set(void) { return rt_getenv("DELIMIDENT", kEnvDelimident) != nullptr; }

/* The client locale's context of the calling thread, readied; null without
** client state or when the locale cannot be readied. */
GlLocale *client_context(void)
{
    /* rt_locale_ready and rt_thread_locale_context on the one block that
    ** both would look up. */
    rt_thread_block_t *b = rt_thread_state();
    if (b == nullptr || rt_locale_ensure(b) != 0) return nullptr;
    rt_locale_handle_t *h = b->locale != nullptr ? static_cast<rt_locale_handle_t *>(b->locale) : &rt_default_locale;
    return h->context;
}

/* Converts s to wide characters in ctx into out (kWideMax + 1 values and a
** terminator); the count, or -1 for an invalid text or one of more than
** kWideMax characters. */
int32_t to_wide(GlLocale *ctx, const char *s, gl_wchar_t out[kWideMax + 2])
{
    GlMbstowcsFn conv = ctx->mbstowcs != nullptr ? ctx->mbstowcs
                                                 : (ctx->single_byte ? _gl_is_mbstowcs : _gl_im_mbstowcs);
    int n = conv(ctx, out, s, kWideMax + 1);
    if (n < 0 || n > kWideMax) return -1;
    out[n] = 0;
    return n;
}

/* Appends the character wc to out (used bytes in *used, size bytes in all,
** one kept for the terminator): false when it does not fit or has no
** character in ctx. */
bool put_char(GlLocale *ctx, gl_wchar_t wc, char *out, int32_t size, int32_t *used)
{
    char tmp[8];
    int32_t k;
    if (ctx->single_byte) {
        if (wc > 0xFF) return false;
        tmp[0] = (char)wc;
        k = 1;
    } else {
        k = gl_full_wctomb(ctx, tmp, wc);
        if (k <= 0 || k > 4) return false;
    }
    if (*used + k > size - 1) return false;
    memcpy(out + *used, tmp, (size_t)k);
    *used += k;
    out[*used] = '\0';
    return true;
}

bool is_class(GlLocale *ctx, gl_wchar_t wc, int32_t mask) { return gl_wcclass(ctx, wc, mask) != 0; }

/* Copies the NUL-terminated text into out of size bytes, cut at a whole
** character of the client locale; true when all of it fit. */
bool copy_whole(const char *text, char *out, int32_t size)
{
    size_t len = strlen(text);
    if (len < (size_t)size) {
        memcpy(out, text, len + 1);
        return true;
    }
    int32_t n = rt_mb_prefix_bytes(nullptr, text, size - 1);
    if (n < 0 || n > size - 1) n = 0;
    memcpy(out, text, (size_t)n);
    out[n] = '\0';
    return false;
}

/* The keyword comparison: text against a row, letters of the text in any
** case; '_' compares by its own code. */
int32_t keyword_compare(const char *text, const char *row)
{
    for (int32_t i = 0;; i++) {
        signed char t = (signed char)text[i];
        signed char r = (signed char)row[i];
        if (t == r) {
            if (r == '\0') return 0;
            continue;
        }
        int32_t diff = t == '_' ? t - r : (signed char)(t | 0x20) - r;
        if (diff != 0) return diff;
        /* Equal after folding: a row's NUL can never match a folded text
        ** character, so the row goes on. */
    }
}

} // namespace

/* ---- keywords ---- */

int32_t rt_sql_keyword_lookup(const char *text, int32_t *flag1, int32_t *flag2)
{
    if (flag1 != nullptr) *flag1 = 0;
    if (text == nullptr) return -1;
    int16_t low = 0, high = RT_SQL_KEYWORD_COUNT - 1;
    while (low <= high) {
        int16_t mid = (int16_t)((low + high) / 2);
        int32_t diff = keyword_compare(text, rt_sql_keywords[mid].text);
        if (diff == 0) {
            if (flag1 != nullptr) *flag1 = rt_sql_keywords[mid].flag1;
            if (flag2 != nullptr) {
                int16_t f = rt_sql_keywords[mid].flag2;
                *flag2 = f == 1 || f == 2 ? 0 : f;
            }
            return mid;
        }
        if (diff < 0) high = (int16_t)(mid - 1);
        else low = (int16_t)(mid + 1);
    }
    return -1;
}

/* ---- identifiers ---- */

int32_t rt_ident_check(const char *name, int32_t delimited, char *out)
{
    if (name == nullptr || out == nullptr) return -1;
    size_t len = strlen(name);
    if (len == 0 || len > RT_IDENT_MAX) return -1;
    GlLocale *ctx = client_context();
    if (ctx == nullptr) return -1;
    memcpy(out, name, len + 1);
    size_t whole = len;
    while (len > 0 && out[len - 1] == ' ') out[--len] = '\0';
    gl_wchar_t wide[kWideMax + 2];
    int32_t n = to_wide(ctx, name, wide);
    if (n <= 0) return -1;
    /* The first character is judged on the name as given (a delimited name
    ** may begin with a blank); the rest on the trimmed copy, which is the
    ** name itself when it had no trailing blank (converted once then: a
    ** statement or cursor name is checked on every lookup). */
    gl_wchar_t first = wide[0];
    if (delimited ? !is_class(ctx, first, GL_CLASS_ALNUM | GL_CLASS_PUNCT | GL_CLASS_SPACE)
                  : !(is_class(ctx, first, GL_CLASS_ALPHA) || first == '_'))
        return -1;
    if (len != whole) n = to_wide(ctx, out, wide);
    if (n < 0) return -1;
    for (int32_t i = 0; i < n; i++) {
        gl_wchar_t c = wide[i];
        bool ok = delimited ? is_class(ctx, c, GL_CLASS_ALNUM | GL_CLASS_PUNCT | GL_CLASS_SPACE)
                            : is_class(ctx, c, GL_CLASS_ALNUM) || c == '_' || (c == '$' && i > 0);
        if (!ok) return -1;
    }
    return 0;
}

int32_t rt_ident_quote(const char *name, char *out)
{
    if (name == nullptr || out == nullptr) return -1;
    GlLocale *ctx = client_context();
    int32_t rc = 0;
    /* The trimmed copy first: it is the result when the name cannot be
    ** classified. */
    if (!copy_whole(name, out, RT_IDENT_QUOTE_SIZE)) rc = -1;
    size_t trimmed = strlen(out);
    while (trimmed > 0 && out[trimmed - 1] == ' ') out[--trimmed] = '\0';
    gl_wchar_t wide[kWideMax + 2];
    int32_t n = ctx != nullptr && rc == 0 ? to_wide(ctx, out, wide) : -1;
    if (n < 0) return -1;
    bool quote = false;
    for (int32_t i = 0; i < n && !quote; i++) {
        gl_wchar_t c = wide[i];
        bool plain = c == '_' || is_class(ctx, c, GL_CLASS_LOWER) ||
                     (i > 0 && (c == '$' || is_class(ctx, c, GL_CLASS_DIGIT)));
        if (!plain) quote = true;
    }
    if (!quote && rt_sql_keyword_lookup(name, nullptr, nullptr) >= 0) quote = true;
    if (quote && delimident_set()) {
        char buf[RT_IDENT_QUOTE_SIZE];
        int32_t used = 0;
        bool fits = put_char(ctx, '"', buf, sizeof buf, &used);
        for (int32_t i = 0; i < n && fits; i++) {
            fits = put_char(ctx, wide[i], buf, sizeof buf, &used);
            if (fits && wide[i] == '"') fits = put_char(ctx, '"', buf, sizeof buf, &used);
        }
        if (fits) fits = put_char(ctx, '"', buf, sizeof buf, &used);
        if (fits) {
            memcpy(out, buf, (size_t)used + 1);
            return 0;
        }
        rc = -1;
    }
    /* The name as passed in, trailing blanks included. */
    if (!copy_whole(name, out, RT_IDENT_QUOTE_SIZE)) rc = -1;
    return rc;
}

/* ---- qualified object names ---- */

namespace {

/* One scan of a qualified name from its right end. */
struct NameScan {
    GlLocale *ctx;
    const gl_wchar_t *w;
    int32_t pos; /* characters [0, pos) are still to be read */
    bool delim_on;

    void skip_blanks()
    {
        while (pos > 0 && w[pos - 1] == ' ') pos--;
    }
    bool member(gl_wchar_t c) const { return c == '_' || c == '$' || gl_wcclass(ctx, c, GL_CLASS_ALNUM) != 0; }
    bool punct_or_space(gl_wchar_t c) const { return gl_wcclass(ctx, c, GL_CLASS_PUNCT | GL_CLASS_SPACE) != 0; }
};

constexpr gl_wchar_t kSeparator[4] = {'.', '.', ':', '@'};

/* How a part ended. */
enum PartEnd { END_TEXT, END_SEPARATOR, END_COLON, END_OTHER };

/* Writes the part's characters (content, count) into buf in the form its
** kind asks for. */
void store_part(GlLocale *ctx, const gl_wchar_t *content, int32_t count, bool plain, int32_t part,
                int32_t upper_owner, char *buf)
{
    gl_wchar_t conv[kWideMax + 1];
    for (int32_t i = 0; i < count; i++) {
        gl_wchar_t c = content[i];
        if (plain && part == 2) {
            if (upper_owner && gl_wcclass(ctx, c, GL_CLASS_LOWER)) c = gl_wcupper(ctx, c);
        } else if (plain && gl_wcclass(ctx, c, GL_CLASS_UPPER)) {
            c = gl_wclower(ctx, c);
        }
        conv[i] = c;
    }
    if (plain && part == 2 && count == 8) {
        static const char kServerOwner[] = "vizururi";
        bool same = true;
        for (int32_t i = 0; i < 8 && same; i++) same = conv[i] < 0x80 && (conv[i] | 0x20) == (gl_wchar_t)kServerOwner[i];
        if (same)
            for (int32_t i = 0; i < 8; i++) conv[i] = (gl_wchar_t)kServerOwner[i];
    }
    int32_t used = 0;
    buf[0] = '\0';
    for (int32_t i = 0; i < count; i++)
        if (!put_char(ctx, conv[i], buf, RT_OBJNAME_BUF_SIZE, &used)) break;
}

} // namespace

int32_t rt_objname_parse(GlLocale *ctx, const char *name, int32_t upper_owner, char *bufs[RT_ON_PARTS],
                         int32_t starts[RT_ON_PARTS], int32_t lengths[RT_ON_PARTS], int32_t *quoted_owner)
{
    for (int32_t b = 0; b < RT_ON_PARTS; b++) {
        if (bufs != nullptr && bufs[b] != nullptr) bufs[b][0] = '\0';
        if (starts != nullptr) starts[b] = -1;
        if (lengths != nullptr) lengths[b] = 0;
    }
    if (quoted_owner != nullptr) *quoted_owner = 0;
    if (ctx == nullptr || name == nullptr) return RT_ON_ECONVERT;
    gl_wchar_t wide[kWideMax + 2];
    int32_t n = to_wide(ctx, name, wide);
    if (n < 0) return RT_ON_ECONVERT;
    NameScan s{ctx, wide, n, delimident_set()};
    auto has_buf = [&](int32_t p) { return bufs != nullptr && bufs[RT_ON_NAME - p] != nullptr; };

    bool pending_separator = false; /* a separator read, its part not yet */
    int32_t stop = 5;               /* the part at which the text ran out */
    int32_t p = 0;
    while (p <= 4) {
        if (!has_buf(p)) {
            p++;
            continue;
        }
        s.skip_blanks();
        if (s.pos == 0) {
            stop = p;
            break;
        }
        const int32_t limit = p == 2 ? RT_OBJNAME_OWNER_CHARS : RT_OBJNAME_PART_CHARS;
        gl_wchar_t content[kWideMax + 1];
        int32_t count = 0;
        int32_t end = s.pos, begin;
        bool plain = true, quoted = false;
        PartEnd how = END_TEXT;
        gl_wchar_t last = wide[s.pos - 1];
        if (last == '"' || (last == '\'' && p == 2)) {
            if (last == '"' && !s.delim_on && p != 2) return RT_ON_EQUOTE;
            plain = false;
            quoted = last == '\'';
            end = --s.pos;
            bool closed = false;
            while (s.pos > 0) {
                gl_wchar_t c = wide[s.pos - 1];
                if (c == last) {
                    if (!quoted && s.pos >= 2 && wide[s.pos - 2] == '"') {
                        if (!s.delim_on) return RT_ON_EINVALID;
                        s.pos -= 2;
                    } else {
                        s.pos--;
                        closed = true;
                        break;
                    }
                } else if (s.member(c) || s.punct_or_space(c)) {
                    s.pos--;
                } else {
                    return RT_ON_EQUOTE;
                }
                if (++count > limit) return RT_ON_ETOOLONG;
                content[kWideMax - count] = c;
            }
            if (!closed) return RT_ON_EQUOTE;
            begin = s.pos + 1;
            if (quoted && quoted_owner != nullptr) *quoted_owner = 1;
            how = END_OTHER;
        } else {
            if (last == '\'' && p != 0) return RT_ON_EQUOTE;
            while (s.pos > 0) {
                gl_wchar_t c = wide[s.pos - 1];
                if (s.member(c) || (p == 0 && (c == '\'' || c == '(' || c == ')'))) {
                    if (++count > limit) return RT_ON_ETOOLONG;
                    content[kWideMax - count] = c;
                    s.pos--;
                    continue;
                }
                if (p == 1 && c == ':') how = END_COLON;
                else if (p < 4 && c == kSeparator[p]) how = END_SEPARATOR;
                else if (c == ' ') how = END_OTHER;
                else return RT_ON_EINVALID;
                break;
            }
            begin = s.pos;
            if (count == 0) return RT_ON_EINVALID;
            gl_wchar_t first = content[kWideMax - count];
            if (!(gl_wcclass(ctx, first, GL_CLASS_ALPHA) || first == '_' || (p == 0 && first == '\'')))
                return RT_ON_EINVALID;
            if (how == END_SEPARATOR || how == END_COLON) s.pos--; /* the separator */
        }
        if (how == END_OTHER) {
            /* After a quoted part or a blank: the separator, or the end. */
            s.skip_blanks();
            if (s.pos > 0) {
                gl_wchar_t c = wide[s.pos - 1];
                if (p == 1 && c == ':') how = END_COLON;
                else if (p < 4 && c == kSeparator[p]) how = END_SEPARATOR;
                else return RT_ON_EQUOTE;
                s.pos--;
            } else {
                how = END_TEXT;
            }
        }
        pending_separator = how == END_SEPARATOR || how == END_COLON;
        /* A server part with nothing on its left is the database. */
        int32_t b = RT_ON_NAME - p;
        if (p == 3) {
            int32_t rest = s.pos;
            while (rest > 0 && wide[rest - 1] == ' ') rest--;
            if (rest == 0 && !pending_separator) b = RT_ON_DATABASE;
        }
        if (bufs[b] != nullptr) {
            store_part(ctx, content + kWideMax - count, count, plain, p, upper_owner, bufs[b]);
            if (starts != nullptr) starts[b] = begin;
            if (lengths != nullptr) lengths[b] = end - begin;
        }
        p = how == END_COLON ? 3 : p + 1;
    }
    s.skip_blanks();
    if (stop == 1) return RT_ON_EINVALID;
    if (s.pos > 0) return RT_ON_EQUOTE; /* text left over with no part to take it */
    if (pending_separator) return RT_ON_EINVALID;
    return 0;
}

int32_t rt_objname_split(const char *name, char *database, char *server, char *owner, char *qualifier,
                         char *objname, int32_t upper_owner)
{
    GlLocale *ctx = client_context();
    if (ctx == nullptr) return -1;
    char *bufs[RT_ON_PARTS] = {database, server, owner, qualifier, objname};
    return rt_objname_parse(ctx, name, upper_owner, bufs, nullptr, nullptr, nullptr);
}

int32_t rt_name_shorten(char *name, int32_t size, int32_t long_form)
{
    if (name == nullptr || size < 1) return -1;
    const int32_t limit = long_form ? 18 : 8;
    int32_t len = 0;
    while (len < size - 1 && name[len] != '\0') len++;
    int32_t trimmed = len;
    while (trimmed > 0 && name[trimmed - 1] == ' ') trimmed--;
    const bool fits = trimmed <= limit;
    const int32_t walk_end = fits ? trimmed : len;
    GlLocale *ctx = rt_thread_state() != nullptr ? rt_thread_locale_context() : nullptr;
    const bool single = ctx == nullptr || rt_context_single_byte(ctx);
    int32_t pos = 0, chars = 0, last = -1;
    while (chars < limit && pos < walk_end) {
        int32_t k = single ? 1 : gl_full_mblen(ctx, name + pos, walk_end - pos);
        if (k <= 0 || pos + k > walk_end) break; /* an invalid or cut character */
        last = pos;
        pos += k;
        chars++;
    }
    if (fits) {
        name[pos] = '\0';
        return pos;
    }
    /* Too long: the last character kept gives way to '+'. */
    int32_t at = last >= 0 ? last : 0;
    if (at + 1 > size - 1) {
        name[0] = '\0';
        return 0;
    }
    name[at] = '+';
    name[at + 1] = '\0';
    return at + 1;
}

int32_t rt_objname_shorten_owner(char *name)
{
    if (name == nullptr) return -1;
    char db[RT_OBJNAME_BUF_SIZE], server[RT_OBJNAME_BUF_SIZE], owner[RT_OBJNAME_BUF_SIZE],
        table[RT_OBJNAME_BUF_SIZE];
    int32_t rc = rt_objname_split(name, db, server, owner, table, nullptr, 0);
    if (rc != 0) return rc;
    if (strlen(owner) > 8) rt_name_shorten(owner, (int32_t)sizeof owner, 0);
    char out[4 * RT_OBJNAME_BUF_SIZE + 4];
    out[0] = '\0';
    const struct {
        const char *sep;
        const char *text;
    } pieces[] = {{"", db}, {"@", server}, {":", owner}, {".", table}};
    for (const auto &piece : pieces) {
        if (piece.text[0] == '\0') continue;
        if (out[0] != '\0') strcat(out, piece.sep);
        strcat(out, piece.text);
    }
    /* Never longer than the caller's name: its buffer is only known to
    ** hold that much. */
    if (out[0] != '\0' && strlen(out) <= strlen(name)) memcpy(name, out, strlen(out) + 1);
    return 0;
}

/* ---- case ---- */

int32_t rt_downshift_state(char *text, rt_thread_block_t *block)
{
    if (text == nullptr) {
        rt_util_error = RT_ENV_NONAME;
        return -1;
    }
    if (block == nullptr) return -1;
    rt_lowercase_state(text, block);
    rt_util_error = 0;
    return 0;
}

int32_t rt_downshift(char *text)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -1;
    return rt_downshift_state(text, block);
}

int32_t rt_upshift(char *text)
{
    if (text == nullptr) {
        rt_util_error = RT_ENV_NONAME;
        return -1;
    }
    rt_uppercase(text);
    rt_util_error = 0;
    return 0;
}

int32_t rt_c_tolower(int32_t c)
{
    if (c < 0 || c > 255) return c;
    return (ascii_class_table[1 + c] & ASCII_UPPER) != 0 ? ascii_lower_map[c] : c;
}

int32_t rt_c_toupper(int32_t c)
{
    if (c < 0 || c > 255) return c;
    return (ascii_class_table[1 + c] & ASCII_LOWER) != 0 ? ascii_upper_map[c] : c;
}
