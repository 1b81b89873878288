/*
** Routine-text scanning: whether a CREATE [DBA] PROCEDURE or FUNCTION text
** is still open (its END PROCEDURE or END FUNCTION and the final ';' not
** yet seen, or a function without EXTERNAL NAME), and the word after the
** first parenthesised group or the OF TYPE clause of a statement.
**
** What it distrusts: the text and its length. A counted scanner stops at
** the length or at the terminator, whichever comes first, and never looks
** at a byte beyond: keywords are compared character by character within
** the bound, a multibyte character is only read when it ends within the
** bound, and comments, quotes and parentheses that never close end the
** scan at the end of the text rather than past it. The terminated scanners
** stop at the terminator.
**
** Characters are read in the thread's client locale (a trail byte is never
** taken for a quote or a brace); without a client context, byte by byte
** with the ASCII classes.
*/
#include <climits>
#include <cstring>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/stmt/stmt_scan.h"
#include "sqlclient/types/stored_form.h"

namespace
{

/* The thread's client context, readied on first use; null when none. */
GlLocale *routine_context()
{
    GlLocale *ctx = rt_thread_locale()->context;
    if (ctx == nullptr && rt_locale_ready() == 0) ctx = rt_thread_locale()->context;
    return ctx;
}

/* One character of a text: its bytes (0 at the end), wide value and the
** classes the scanners ask about. */
struct Char {
    int32_t len;
    gl_wchar_t wc;
    bool blank, alnum, upper;
};

/* The character at p with at most avail bytes to read (the bound or the
** terminator first). A byte that starts no valid character within the
** bound is read alone, with no class. */
Char read_char(GlLocale *ctx, const char *p, ptrdiff_t avail)
{
    Char c = {0, 0, false, false, false};
    if (p == nullptr || avail <= 0 || *p == '\0') return c;
    uint8_t b = static_cast<uint8_t>(*p);
    if (ctx == nullptr) {
        int cls = ascii_class_table[1 + b];
        c = {1, b, (cls & ASCII_SPACE) != 0, (cls & ASCII_ALNUM_TEST) != 0, (cls & 0x01) != 0};
        return c;
    }
    int32_t n = avail > INT32_MAX ? INT32_MAX : (int32_t)avail;
    gl_wchar_t wc = 0;
    int32_t len = _qrv_gl_full_mbtowc(ctx, &wc, p, n);
    if (len <= 0 || len > n) return {1, b, false, false, false};
    c.len = len;
    c.wc = wc;
    c.blank = gl_wcclass(ctx, wc, GL_CLASS_SPACE) != 0;
    c.alnum = gl_wcclass(ctx, wc, GL_CLASS_ALNUM) != 0;
    c.upper = gl_wcclass(ctx, wc, GL_CLASS_UPPER) != 0;
    return c;
}

gl_wchar_t lower_of(GlLocale *ctx, const Char &c)
{
    if (!c.upper) return c.wc;
    if (ctx == nullptr) return c.wc <= 0xFF ? ascii_lower_map[c.wc] : c.wc;
    return gl_wclower(ctx, c.wc);
}

/* Bytes left before end (null end: only the terminator bounds). */
ptrdiff_t avail_of(const char *p, const char *end) { return end == nullptr ? PTRDIFF_MAX : end - p; }

/* When the lower-case ASCII keyword stands at p (any case) within the
** bound: true, and *after is the position after it. */
bool keyword_at(GlLocale *ctx, const char *p, const char *end, const char *word, const char **after)
{
    for (const char *w = word; *w != '\0'; w++) {
        Char c = read_char(ctx, p, avail_of(p, end));
        if (c.len == 0 || lower_of(ctx, c) != static_cast<uint8_t>(*w)) return false;
        p += c.len;
    }
    if (after != nullptr) *after = p;
    return true;
}

/* The position after n characters from p, stopping at the bound. */
const char *pass_chars(GlLocale *ctx, const char *p, const char *end, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        Char c = read_char(ctx, p, avail_of(p, end));
        if (c.len == 0) break;
        p += c.len;
    }
    return p;
}

bool ascii_space(char c) { return (ascii_class_table[1 + static_cast<uint8_t>(c)] & ASCII_SPACE) != 0; }

/* A character that continues a word: letter, digit, '_' or '$'. */
bool word_char(const Char &c) { return c.len > 0 && (c.alnum || c.wc == '_' || c.wc == '$'); }

/* When the (lower-case) word stands at p as a whole word of the text. */
bool whole_word_at(GlLocale *ctx, const char *p, const char *word, int32_t n)
{
    if (stmt_word_equal(word, p, n) != 0) return false;
    const char *after = pass_chars(ctx, p, nullptr, n);
    return !word_char(read_char(ctx, after, PTRDIFF_MAX));
}

/* The number of characters of a terminated word. */
int32_t char_count(GlLocale *ctx, const char *word)
{
    int32_t n = 0;
    for (;;) {
        Char c = read_char(ctx, word, PTRDIFF_MAX);
        if (c.len == 0) return n;
        word += c.len;
        n++;
    }
}

} // namespace

int32_t stmt_skip_comments(const char **text, const char *end)
{
    if (text == nullptr || *text == nullptr) return 0;
    GlLocale *ctx = routine_context();
    const char *p = *text;
    for (;;) {
        Char c = read_char(ctx, p, avail_of(p, end));
        while (c.len > 0 && c.blank) {
            p += c.len;
            c = read_char(ctx, p, avail_of(p, end));
        }
        if (c.len == 0) break;
        const char *close;
        if (c.wc == '{') {
            close = "}";
            p += c.len;
        } else if (c.wc == '-' && c.len == 1 && avail_of(p, end) > 1 && p[1] == '-') {
            close = "\n";
            p += 2;
        } else {
            break;
        }
        for (;;) {
            c = read_char(ctx, p, avail_of(p, end));
            if (c.len == 0) {
                *text = p;
                return 1;
            }
            p += c.len;
            if (c.wc == static_cast<uint8_t>(close[0])) break;
        }
    }
    *text = p;
    return 0;
}

int32_t stmt_routine_token(const char *text, int32_t length, int32_t *pos)
{
    if (text == nullptr || pos == nullptr) return STMT_TOKEN_END;
    int32_t i = *pos < 0 ? 0 : *pos;
    if (i >= length) return STMT_TOKEN_END;
    while (i < length && text[i] != '\0' && ascii_space(text[i])) i++;
    *pos = i;
    if (i >= length || text[i] == '\0') return STMT_TOKEN_END;

    const char *end = text + length;
    char q = text[i];
    if (q == '"' || q == '\'') {
        int32_t j = i + 1;
        while (j < length && text[j] != '\0' && text[j] != q) j++;
        if (j >= length || text[j] == '\0') {
            *pos = j;
            return STMT_TOKEN_UNCLOSED;
        }
        *pos = j + 1;
        return STMT_TOKEN_OTHER;
    }

    const char *p = text + i;
    if (stmt_skip_comments(&p, end) != 0) {
        *pos = (int32_t)(p - text);
        return STMT_TOKEN_UNCLOSED;
    }
    i = (int32_t)(p - text);
    *pos = i;
    if (i >= length || text[i] == '\0') return STMT_TOKEN_OTHER;

    GlLocale *ctx = routine_context();
    const char *after = nullptr;
    if (text[i] == ';') {
        *pos = i + 1;
        return STMT_TOKEN_SEMICOLON;
    }
    /* keywords are prefixes: a word that begins with one counts as it */
    if (keyword_at(ctx, p, end, "end", &after)) {
        *pos = (int32_t)(after - text);
        return STMT_TOKEN_END_WORD;
    }
    if (keyword_at(ctx, p, end, "procedure", &after)) {
        *pos = (int32_t)(after - text);
        return STMT_TOKEN_PROCEDURE;
    }
    if (keyword_at(ctx, p, end, "function", &after)) {
        *pos = (int32_t)(after - text);
        return STMT_TOKEN_FUNCTION;
    }
    if (keyword_at(ctx, p, end, "external", &after)) {
        /* "name" begins 9 characters after the start of "external" */
        const char *name = p;
        int32_t passed = 0;
        for (Char c = read_char(ctx, name, end - name); passed < 9 && c.len > 0; c = read_char(ctx, name, end - name)) {
            name += c.len;
            passed++;
        }
        if (passed == 9 && keyword_at(ctx, name, end, "name", nullptr)) {
            *pos = (int32_t)(after - text);
            return STMT_TOKEN_EXTERNAL_NAME;
        }
    }
    /* any other token: whole characters up to a space, ';', '{', "--" or a quote */
    for (;;) {
        Char c = read_char(ctx, p, end - p);
        if (c.len == 0) break;
        if (c.len == 1) {
            char b = *p;
            if (ascii_space(b) || b == ';' || b == '{' || b == '"' || b == '\'') break;
            if (b == '-' && end - p > 1 && p[1] == '-') break;
        }
        p += c.len;
    }
    *pos = (int32_t)(p - text);
    return STMT_TOKEN_OTHER;
}

int32_t stmt_routine_text_check(const char *text, int32_t length)
{
    if (text == nullptr || length <= 0) return 0;
    int32_t len = (int32_t)strnlen(text, (size_t)length);
    const char *end = text + len;
    GlLocale *ctx = routine_context();
    const char *p = nullptr;
    if (!keyword_at(ctx, text, end, "create", &p)) return 0;
    p = pass_chars(ctx, p, end, 1);
    if (stmt_skip_comments(&p, end) != 0) return 1;
    const char *after = nullptr;
    if (keyword_at(ctx, p, end, "dba", &after)) {
        p = after;
        if (stmt_skip_comments(&p, end) != 0) return 1;
    }
    bool function;
    if (keyword_at(ctx, p, end, "procedure", &after))
        function = false;
    else if (keyword_at(ctx, p, end, "function", &after))
        function = true;
    else
        return 0;

    int32_t pos = (int32_t)(after - text);
    int32_t code = STMT_TOKEN_OTHER, prev = STMT_TOKEN_OTHER;
    bool ended = false, external = false;
    int32_t still = 0; /* calls in a row that did not move: a guard, never reached */
    while (pos < len) {
        int32_t before = pos;
        code = stmt_routine_token(text, len, &pos);
        if (code == STMT_TOKEN_EXTERNAL_NAME && function) external = true;
        if (prev == STMT_TOKEN_END_WORD && (code == STMT_TOKEN_PROCEDURE || code == STMT_TOKEN_FUNCTION))
            ended = true;
        prev = code;
        if (code < 0) break;
        still = pos == before ? still + 1 : 0;
        if (still > 2) break;
    }
    if (external || (ended && code == STMT_TOKEN_SEMICOLON)) return 0;
    return 1;
}

const char *stmt_skip_quoted(const char *text)
{
    if (text == nullptr || *text == '\0') return text;
    GlLocale *ctx = routine_context();
    char q = *text;
    const char *p = text + 1;
    for (;;) {
        Char c = read_char(ctx, p, PTRDIFF_MAX);
        if (c.len == 0) return p;
        if (c.len == 1 && *p == q) {
            if (p[1] != q) return p;
            p += 2;
            continue;
        }
        p += c.len;
    }
}

const char *stmt_skip_word(const char *text)
{
    if (text == nullptr) return nullptr;
    GlLocale *ctx = routine_context();
    Char c = read_char(ctx, text, PTRDIFF_MAX);
    if (c.len == 0) return text;
    if (!(c.alnum || c.wc == '_')) {
        const char *p = text;
        if (c.len == 1 && (*p == '\'' || *p == '"')) {
            p = stmt_skip_quoted(p);
            c = read_char(ctx, p, PTRDIFF_MAX);
            if (c.len == 0) return p;
        }
        return p + c.len;
    }
    const char *p = text + c.len;
    for (;;) {
        c = read_char(ctx, p, PTRDIFF_MAX);
        if (!word_char(c)) return p;
        p += c.len;
    }
}

int32_t stmt_word_equal(const char *word, const char *text, int32_t n)
{
    if (word == nullptr || text == nullptr) return 1;
    GlLocale *ctx = routine_context();
    for (int32_t i = 0; i < n; i++) {
        Char w = read_char(ctx, word, PTRDIFF_MAX);
        Char t = read_char(ctx, text, PTRDIFF_MAX);
        if (w.len == 0 && t.len == 0) return 0;
        if (w.len == 0 || t.len == 0) return 1;
        if (w.wc != lower_of(ctx, t)) return 1;
        word += w.len;
        text += t.len;
    }
    return 0;
}

const char *stmt_find_word_after_type(const char *text, const char *word)
{
    if (text == nullptr) return nullptr;
    if (word == nullptr) word = "";
    GlLocale *ctx = routine_context();

    /* the ')' that closes the first group at depth 1 */
    const char *p = text;
    const char *close = nullptr;
    int32_t depth = 0;
    for (;;) {
        Char c = read_char(ctx, p, PTRDIFF_MAX);
        if (c.len == 0) break;
        if (c.len == 1 && *p == '\'') {
            p = stmt_skip_quoted(p);
            if (*p == '\0') return p; /* a quote never closed: the end */
            p++;
            continue;
        }
        if (c.len == 1 && *p == '(') depth++;
        if (c.len == 1 && *p == ')') {
            if (depth == 1) {
                close = p;
                break;
            }
            if (depth > 0) depth--;
        }
        p += c.len;
    }

    if (close != nullptr) {
        p = stmt_skip_blanks(close + 1);
    } else {
        /* OF TYPE, word by word up to ';' or the end */
        p = stmt_skip_blanks(text);
        bool found = false;
        while (*p != '\0' && *p != ';') {
            if (whole_word_at(ctx, p, "of", 2)) {
                const char *q = stmt_skip_blanks(stmt_skip_word(p));
                if (whole_word_at(ctx, q, "type", 4)) {
                    p = stmt_skip_blanks(stmt_skip_word(q));
                    found = true;
                    break;
                }
            }
            p = stmt_skip_blanks(stmt_skip_word(p));
        }
        if (!found) return p;
    }

    int32_t n = char_count(ctx, word);
    while (*p != '\0' && *p != ';') {
        if (n > 0 && whole_word_at(ctx, p, word, n)) return p;
        p = stmt_skip_blanks(stmt_skip_word(p));
    }
    return p;
}

char *stmt_shift_right(char *start, char *last, int32_t n)
{
    if (start == nullptr || last == nullptr || n <= 0 || last < start) return start;
    for (char *p = last;; p--) {
        p[n] = *p;
        if (p == start) break;
    }
    return start;
}
