/*
** Statement-text scanning: the marker count that PREPARE sends, the
** collection-literal test that keeps the braces of SET{...} from being
** read as a comment, the reserved-word test of cursor names, the tokenizer
** and the masking of secret literals in the protocol trace's copy of a
** message.
**
** The locale-aware scanners step one whole character at a time in the
** thread's client locale: in a multibyte code set a trail byte may have the
** value of a quote, a brace or a '?', and a byte walk would count markers
** that are not there (or miss ones that are). Without a client context yet
** the scanners fall back to the ASCII classes, byte by byte.
*/
#include "sqlclient/stmt/stmt_scan.h"

#include <cstdlib>
#include <cstring>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_nav.h"
#include "locale/core/gl_string.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_nls.h"
#include "sqlclient/types/stored_form.h"

namespace {

/* ---- stepping through the client locale's characters ---- */

/* The thread's client context, readied on first use as the case
** conversion does; null when no locale can be had. */
GlLocale *scan_context()
{
    GlLocale *ctx = rt_thread_locale()->context;
    if (ctx == nullptr && rt_locale_ready() == 0) ctx = rt_thread_locale()->context;
    return ctx;
}

bool steps_bytes(const GlLocale *ctx) { return ctx == nullptr || ctx->single_byte != 0; }

/* The position after the character at p (p is not at the terminator). A
** byte that starts no valid character is passed alone, so that a broken
** text still ends the walk. */
const char *next_char(GlLocale *ctx, const char *p)
{
    if (steps_bytes(ctx)) return p + 1;
    const char *q = gl_full_mbsnext(ctx, p);
    return q != nullptr && q > p ? q : p + 1;
}

/* The ASCII byte at p when the character there is that one byte; 0 for a
** character of several bytes, which is none of the marks a scanner seeks. */
char single_char(const char *p, const char *next) { return next - p == 1 ? *p : '\0'; }

bool is_blank(GlLocale *ctx, const char *p)
{
    if (ctx == nullptr) return (ascii_class_table[1 + static_cast<uint8_t>(*p)] & ASCII_SPACE) != 0;
    return gl_mbclass(ctx, p, GL_CLASS_SPACE) != 0;
}

/* The next '{' character at or after from; null when there is none. */
const char *find_brace(GlLocale *ctx, const char *from)
{
    if (steps_bytes(ctx)) return strchr(from, '{');
    return gl_full_mbschr(ctx, from, "{");
}

/* The bytes that end a run of the marker count outside quotes and
** comments, the terminator among them: strcspn's answer for a fixed set,
** by table. */
struct StopBytes {
    bool stop[256];
};

constexpr StopBytes make_stops(const char *set)
{
    StopBytes s{};
    s.stop[0] = true;
    for (; *set != '\0'; set++) s.stop[static_cast<unsigned char>(*set)] = true;
    return s;
}

constexpr StopBytes k_plain_stops = make_stops("\"'-/?");
constexpr StopBytes k_brace_stops = make_stops("\"'-/?{smlSML");

size_t run_to_stop(const char *p, const StopBytes &s)
{
    const unsigned char *q = reinterpret_cast<const unsigned char *>(p);
    while (!s.stop[*q]) q++;
    return static_cast<size_t>(q - reinterpret_cast<const unsigned char *>(p));
}

bool starts_literal_letter(char c)
{
    return c == 's' || c == 'm' || c == 'l' || c == 'S' || c == 'M' || c == 'L';
}

/* ---- the reserved words, in ascending byte order ---- */

const char *const k_reserved[] = {
    "all",        "and",       "any",        "as",       "asc",        "authorization",
    "avg",        "begin",     "between",    "by",       "char",       "character",
    "check",      "close",     "cobol",      "commit",   "continue",   "count",
    "create",     "current",   "cursor",     "dec",      "decimal",    "declare",
    "default",    "delete",    "desc",       "distinct", "double",     "end",
    "escape",     "exec",      "exists",     "fetch",    "float",      "for",
    "foreign",    "fortran",   "found",      "from",     "go",         "goto",
    "grant",      "group",     "having",     "in",       "indicator",  "insert",
    "int",        "integer",   "into",       "is",       "key",        "language",
    "like",       "max",       "min",        "module",   "not",        "null",
    "numeric",    "of",        "on",         "open",     "option",     "or",
    "order",      "pascal",    "pli",        "precision", "primary",   "privileges",
    "procedure",  "public",    "real",       "references", "rollback", "schema",
    "section",    "select",    "set",        "smallint", "some",       "sql",
    "sqlcode",    "sqlerror",  "sum",        "table",    "to",         "union",
    "unique",     "update",    "user",       "values",   "view",       "whenever",
    "where",      "with",      "work",
};
static_assert(sizeof k_reserved / sizeof k_reserved[0] == 99, "99 reserved words");

/* ---- tokens ---- */

int ascii_class(char c) { return ascii_class_table[1 + static_cast<uint8_t>(c)]; }
bool is_digit(char c) { return (ascii_class(c) & ASCII_DIGIT) != 0; }
bool is_word_start(char c) { return c == '_' || (ascii_class(c) & ASCII_ALPHA_TEST) != 0; }
bool is_word_char(char c) { return c == '_' || (ascii_class(c) & ASCII_ALNUM_TEST) != 0; }

/* Equal to word (lower case) ignoring ASCII case over exactly n bytes. */
bool token_is(const char *tok, size_t n, const char *word)
{
    if (strlen(word) != n) return false;
    for (size_t i = 0; i < n; i++)
        if (ascii_lower_map[static_cast<uint8_t>(tok[i])] != static_cast<uint8_t>(word[i])) return false;
    return true;
}

/* The end of the number that starts at p (a digit, or '.' and a digit). */
const char *number_end(const char *p)
{
    while (is_digit(*p)) p++;
    if (*p == '.') {
        p++;
        while (is_digit(*p)) p++;
    }
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        if (*q == '+' || *q == '-') q++;
        if (is_digit(*q)) {
            while (is_digit(*q)) q++;
            p = q;
        }
    }
    return p;
}

/* The end of the word that starts at p; set, list and multiset take the
** blanks after them and a '{' after those. */
const char *word_end(const char *p)
{
    const char *e = p;
    while (is_word_char(*e)) e++;
    size_t n = static_cast<size_t>(e - p);
    if (n <= 15 && (token_is(p, n, "set") || token_is(p, n, "list") || token_is(p, n, "multiset"))) {
        while (*e != '\0' && (ascii_class(*e) & ASCII_SPACE) != 0) e++;
        if (*e == '{') e++;
    }
    return e;
}

/* The end of the quoted string that starts at p (a doubled quote stays
** inside); null when it is not closed. */
const char *quote_end(const char *p)
{
    char q = *p;
    for (const char *s = p + 1; *s != '\0'; s++) {
        if (*s != q) continue;
        if (s[1] != q) return s + 1;
        s++;
    }
    return nullptr;
}

bool is_quoted(const char *tok, const char *end)
{
    return end - tok >= 2 && (*tok == '\'' || *tok == '"') && end[-1] == *tok;
}

void mask_quoted(char *tok, const char *end)
{
    if (!is_quoted(tok, end)) return;
    for (char *p = tok + 1; p < end - 1; p++) *p = 'X';
}

bool is_secret_function(const char *tok, size_t n)
{
    return n < 32 && (token_is(tok, n, "encrypt_aes") || token_is(tok, n, "encrypt_tdes") ||
                      token_is(tok, n, "decrypt_binary") || token_is(tok, n, "decrypt_char"));
}

} // namespace

int32_t stmt_is_coll_literal(const char *pos, const char *brace)
{
    if (pos == nullptr || brace == nullptr || brace < pos || !starts_literal_letter(*pos)) return 0;
    size_t n = static_cast<size_t>(brace - pos) + 1;
    char local[100];
    char *copy = n < sizeof local ? local : static_cast<char *>(malloc(n + 1));
    if (copy == nullptr) return 0;
    memcpy(copy, pos, n);
    copy[n] = '\0';
    rt_lowercase(copy);
    /* the lower-cased copy may be shorter, never longer */
    size_t len = strlen(copy);
    size_t keyword = 0;
    if (len >= 3 && byte_compare(copy, "set", 3) == 0)
        keyword = 3;
    else if (len >= 4 && byte_compare(copy, "list", 4) == 0)
        keyword = 4;
    else if (len >= 8 && byte_compare(copy, "multiset", 8) == 0)
        keyword = 8;
    int32_t result = 0;
    if (keyword != 0 && *stmt_skip_blanks(copy + keyword) == '{') result = 1;
    if (copy != local) free(copy);
    return result;
}

int32_t rt_count_markers(const char *text)
{
    if (text == nullptr) return 0;
    GlLocale *ctx = scan_context();
    int32_t count = 0;
    char close = '\0'; /* what ends the current quote or comment */
    bool prev_star = false;
    const char *brace = find_brace(ctx, text);
    const char *p = text;
    const bool bytes = steps_bytes(ctx);
    while (*p != '\0') {
        if (bytes) {
            /* One byte per character: a run of bytes that none of the
            ** rules below looks at is passed at once. A star ends no such
            ** run, so after one the previous character is no star. */
            size_t run;
            if (close == '\0')
                run = run_to_stop(p, brace != nullptr ? k_brace_stops : k_plain_stops);
            else {
                const char stops[] = {close, '*', '{', '\0'};
                run = strcspn(p, stops);
            }
            if (run > 0) {
                p += run;
                prev_star = false;
                continue;
            }
        }
        const char *q = next_char(ctx, p);
        char c = single_char(p, q);
        if (close != '\0') {
            /* star-slash needs the star just before; "/" "*" "/" opens and closes */
            if (c == close && (close != '/' || prev_star))
                close = '\0';
            else if (c == '{' && brace != nullptr)
                brace = find_brace(ctx, q);
        } else if (c == '"' || c == '\'') {
            close = c;
        } else if (c == '-' && *q == '-') {
            close = '\n';
        } else if (c == '/' && *q == '*') {
            close = '/';
        } else if (c == '?') {
            count++;
        } else if (c == '{' && brace != nullptr) {
            close = '}';
            brace = find_brace(ctx, q);
        } else if (brace != nullptr && starts_literal_letter(c) && stmt_is_coll_literal(p, brace) != 0) {
            /* the literal's brace is passed without opening a comment */
            q = brace + 1;
            c = '{';
            brace = find_brace(ctx, q);
        }
        prev_star = c == '*';
        p = q;
    }
    return count;
}

const char *stmt_skip_blanks(const char *text)
{
    if (text == nullptr) return nullptr;
    GlLocale *ctx = scan_context();
    const char *p = text;
    while (*p != '\0' && is_blank(ctx, p)) p = next_char(ctx, p);
    return p;
}

namespace {

/* Widens at most 256 characters of s into out (257 values), ended by 0:
** the context's conversion, or one value per byte without a context or
** when the text does not convert (so a broken text still compares). */
void widen(GlLocale *ctx, const char *s, gl_wchar_t *out)
{
    int n = -1;
    if (ctx != nullptr && ctx->mbstowcs != nullptr) n = ctx->mbstowcs(ctx, out, s, 256);
    if (n < 0) {
        for (n = 0; n < 256 && s[n] != '\0'; n++) out[n] = static_cast<uint8_t>(s[n]);
    }
    out[n] = 0;
}

bool is_letter(GlLocale *ctx, gl_wchar_t wc)
{
    if (ctx == nullptr) return wc <= 0xFF && (ascii_class_table[1 + wc] & ASCII_ALPHA_TEST) != 0;
    return gl_wcclass(ctx, wc, GL_CLASS_ALPHA) != 0;
}

gl_wchar_t to_lower(GlLocale *ctx, gl_wchar_t wc)
{
    if (ctx == nullptr) return wc <= 0xFF ? ascii_lower_map[wc] : wc;
    return gl_wclower(ctx, wc);
}

} // namespace

int32_t stmt_word_compare(const char *text, const char *word, int32_t n)
{
    if (text == nullptr) text = "";
    if (word == nullptr) word = "";
    GlLocale *ctx = scan_context();
    gl_wchar_t a[257], b[257];
    widen(ctx, text, a);
    widen(ctx, word, b);
    for (int32_t i = 0; i < n && i < 257; i++) {
        if (a[i] == 0 && b[i] == 0) return 0;
        if (a[i] == 0) return -1;
        if (b[i] == 0) return 1;
        if (a[i] == b[i]) continue;
        if (!is_letter(ctx, a[i]) || !is_letter(ctx, b[i])) return a[i] < b[i] ? -1 : 1;
        gl_wchar_t la = to_lower(ctx, a[i]), lb = to_lower(ctx, b[i]);
        if (la != lb) return la < lb ? -1 : 1;
    }
    return 0;
}

int32_t ansi_reserved_word(const char *word)
{
    if (word == nullptr) return -1;
    /* no reserved word is this long; the copy would not fit */
    size_t len = strnlen(word, STMT_RESERVED_WORD_MAX);
    if (len >= STMT_RESERVED_WORD_MAX) return -1;
    char copy[STMT_RESERVED_WORD_MAX];
    memcpy(copy, word, len + 1);
    rt_lowercase(copy);
    int32_t low = 0, high = 98;
    while (low <= high) {
        int32_t mid = (low + high) / 2;
        int cmp = strcmp(copy, k_reserved[mid]);
        if (cmp == 0) return 0;
        if (cmp < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return -1;
}

const char *sql_next_token(const char *text, const char **end)
{
    const char *p = text;
    const char *e = text;
    while (p != nullptr) {
        while (*p != '\0' && (ascii_class(*p) & ASCII_SPACE) != 0) p++;
        e = p;
        const char *c;
        if (*p == '\0') break;
        /* optimizer hints are tokens */
        if (p[0] == '{' && p[1] == '+') {
            c = strchr(p + 2, '}');
            e = c != nullptr ? c + 1 : p;
            break;
        }
        if (p[0] == '-' && p[1] == '-' && p[2] == '+') {
            c = strchr(p + 3, '\n');
            e = c != nullptr ? c + 1 : p;
            break;
        }
        if (p[0] == '/' && p[1] == '*' && p[2] == '+') {
            c = strstr(p + 3, "*/");
            e = c != nullptr ? c + 2 : p + strlen(p);
            break;
        }
        /* comments are skipped; an unclosed brace or dash comment ends the scan */
        if (p[0] == '{') {
            c = strchr(p + 1, '}');
            if (c == nullptr) break;
            p = c + 1;
            continue;
        }
        if (p[0] == '-' && p[1] == '-') {
            c = strchr(p + 2, '\n');
            if (c == nullptr) break;
            p = c + 1;
            continue;
        }
        if (p[0] == '/' && p[1] == '*') {
            c = strstr(p + 2, "*/");
            p = c != nullptr ? c + 2 : p + strlen(p);
            continue;
        }
        if (p[0] == '\'' || p[0] == '"') {
            c = quote_end(p);
            e = c != nullptr ? c : p;
            break;
        }
        if (is_digit(p[0]) || (p[0] == '.' && is_digit(p[1]))) {
            e = number_end(p);
            break;
        }
        if (is_word_start(p[0])) {
            e = word_end(p);
            break;
        }
        static const char k_pairs[][3] = {"<>", "<=", ">=", "!=", "||", "::"};
        e = p + 1;
        for (const char *pair : k_pairs)
            if (p[0] == pair[0] && p[1] == pair[1]) e = p + 2;
        break;
    }
    if (end != nullptr) *end = e;
    return p;
}

void sqlidebug_mask_literals(char *text)
{
    if (text == nullptr) return;
    const char *end = nullptr;
    char *p = text;
    for (;;) {
        char *tok = const_cast<char *>(sql_next_token(p, &end));
        if (tok == end) return;
        size_t n = static_cast<size_t>(end - tok);
        p = const_cast<char *>(end);
        if (is_secret_function(tok, n)) {
            const char *open_end = nullptr;
            const char *open = sql_next_token(p, &open_end);
            if (open_end - open != 1 || *open != '(') continue;
            p = const_cast<char *>(open_end);
            for (int depth = 1; depth > 0;) {
                tok = const_cast<char *>(sql_next_token(p, &end));
                if (tok == end) return;
                if (*tok == '(' && end - tok == 1) depth++;
                if (*tok == ')' && end - tok == 1) depth--;
                mask_quoted(tok, end);
                p = const_cast<char *>(end);
            }
        } else if (n < 32 && token_is(tok, n, "encryption")) {
            const char *next_end = nullptr;
            const char *next = sql_next_token(p, &next_end);
            if (!token_is(next, static_cast<size_t>(next_end - next), "password")) continue;
            p = const_cast<char *>(next_end);
            for (;;) {
                tok = const_cast<char *>(sql_next_token(p, &end));
                if (tok == end) return;
                mask_quoted(tok, end);
                p = const_cast<char *>(end);
            }
        }
    }
}
