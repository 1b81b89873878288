/*
** MATCHES and LIKE over plain text: one matcher, written once over the
** character type, serves counted byte strings and terminated wide strings;
** the multibyte entry widens its strings first.
**
** The rule the patterns follow is recursive: a run of many-wildcards tries
** the rest of the pattern at every later text position but the end. Done
** that way, '*a*a*a*a*a*a*a*a*a*b' against a few hundred 'a's takes
** exponential time, and one level of recursion per run lets a long pattern
** exhaust the stack. The matcher below gives the same answers with one
** backtracking point, at the last many-wildcard reached, in time
** O(text x pattern) and constant space. Why that is exact (and the one
** case it must look at separately: an earlier wildcard's tries that run
** into the end of the text) is in docs/matching.md.
**
** Every path through a pattern walks its items in order, so an invalid
** escape sequence is reached by a path exactly when the first one is; and
** every successful path reaches the end of the pattern or an invalid
** escape. The side effects of invalid escapes (warning word, or -1278 in
** database mode) therefore follow from two answers of the pure matcher:
** with invalid escapes matched as their character, and with the first
** invalid escape counted as success ("can it be reached at all").
*/
#include "sqlclient/types/rt_match.h"

#include <cstdlib>
#include <cstring>

#include "locale/core/gl_mbwc.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_nls.h"

namespace {

constexpr gl_wchar_t kBlank = 0x20;

/* Answers of collation range tests already made in one match, for the
** characters below 256 and the last range asked about: a collation test
** is dear, and a wildcard before a class asks it of the same few
** characters over and over. Left uninitialised until a range needs it. */
struct RangeMemo {
    bool ready;
    gl_wchar_t lo, hi;
    int8_t answer[256]; /* -1 not asked yet */
};

/* One match of text against pattern, with no side effects. Ch is the
** unsigned character type of both strings. */
template <typename Ch> struct Matcher {
    const Ch *t;
    int32_t tn;
    const Ch *p;
    int32_t pn;
    Ch many, one, esc;
    bool classes;         /* M is '*' */
    bool invalid_success; /* an invalid escape ends the path as a match */
    rt_thread_block_t *block;
    GlLocale *ctx = nullptr; /* for collation ranges; looked up once */
    bool ctx_known = false;
    int32_t e2 = -1;         /* see end_from; -1 until computed */
    RangeMemo *memo = nullptr;

    bool valid_escape(Ch q) const
    {
        return q == esc || q == many || q == one || (one == '?' && (q == '[' || q == ']'));
    }

    bool in_range(gl_wchar_t c, gl_wchar_t lo, gl_wchar_t hi, bool by_code)
    {
        if (!by_code) {
            if (!ctx_known) {
                ctx_known = true;
                if (rt_locale_ensure(block) == 0) {
                    auto *h = block != nullptr && block->locale != nullptr
                                  ? static_cast<rt_locale_handle_t *>(block->locale)
                                  : rt_thread_locale();
                    ctx = h->context;
                }
            }
            if (ctx != nullptr && !ctx->code_order) {
                if (memo == nullptr || c > 0xFF) return rt_nls_in_range_ctx(ctx, c, lo, hi) != 0;
                if (!memo->ready || memo->lo != lo || memo->hi != hi) {
                    memset(memo->answer, -1, sizeof memo->answer);
                    memo->ready = true;
                    memo->lo = lo;
                    memo->hi = hi;
                }
                if (memo->answer[c] < 0) memo->answer[c] = (int8_t)(rt_nls_in_range_ctx(ctx, c, lo, hi) != 0);
                return memo->answer[c] != 0;
            }
        }
        return lo <= c && c <= hi;
    }

    /* Walks the class members from i; *next is past the closing ']' or pn
    ** when the pattern ends inside the class. True when c is a member. */
    bool class_walk(int32_t i, gl_wchar_t c, bool by_code, int32_t *next)
    {
        bool hit = false;
        for (;;) {
            gl_wchar_t m = p[i];
            if (i + 2 < pn && p[i + 1] == '-' && p[i + 2] != 0 && p[i + 2] != ']') {
                if (!hit && (c == m || in_range(c, m, p[i + 2], by_code))) hit = true;
                i += 2;
            } else if (c == m) {
                hit = true;
            }
            i++;
            if (i >= pn) {
                *next = pn;
                return hit;
            }
            if (p[i] == ']') {
                *next = i + 1;
                return hit;
            }
        }
    }

    /* The class item at i ('[' with classes on) against c: 1 c is taken, 0
    ** not, -1 the class never matches ('[]', or '[' followed by NUL or by
    ** nothing). Otherwise *next is past the item. */
    int class_item(int32_t i, gl_wchar_t c, bool by_code, int32_t *next)
    {
        if (i + 1 >= pn || p[i + 1] == 0 || p[i + 1] == ']') return -1;
        int32_t ms = i + 1;
        bool neg = p[ms] == '^';
        if (neg) {
            ms++;
            /* '[^' at the end takes the last character; '[^]' any one. */
            if (ms >= pn) {
                *next = pn;
                return 1;
            }
            if (p[ms] == ']') {
                *next = ms + 1;
                return 1;
            }
        }
        return class_walk(ms, c, by_code, next) != neg ? 1 : 0;
    }

    /* The pattern item at *pi (not a many-wildcard) against text character
    ** c: 1 matched (*pi moved past it), 0 failed, 2 the path matches at once
    ** (a final escape, or an invalid one counted as success). */
    int step(int32_t *pi, Ch c)
    {
        int32_t i = *pi;
        Ch x = p[i];
        if (x == esc) {
            if (i + 1 >= pn) return 2;
            Ch q = p[i + 1];
            if (invalid_success && !valid_escape(q)) return 2;
            if (c != q) return 0;
            *pi = i + 2;
            return 1;
        }
        if (x == '[' && classes) {
            int32_t next;
            if (class_item(i, c, false, &next) <= 0) return 0;
            *pi = next;
            return 1;
        }
        if (x == one || x == c) {
            *pi = i + 1;
            return 1;
        }
        return 0;
    }

    /* The text is used up: the rest of the pattern from pi matches exactly
    ** when pi >= end_from(). Blanks, many-wildcards, classes that take the
    ** blank and '[^]' let the end through; anything else stops it; the
    ** scan stops early at an item that matches at once. */
    int32_t end_from()
    {
        if (e2 >= 0) return e2;
        int32_t from = 0, i = 0;
        while (i < pn) {
            Ch x = p[i];
            if (x == esc) {
                if (i + 1 >= pn || (invalid_success && !valid_escape(p[i + 1]))) break;
                if (p[i + 1] != kBlank) from = i + 2;
                i += 2;
            } else if (x == '[' && classes) {
                int32_t next;
                int taken = class_item(i, kBlank, true, &next);
                if (taken < 0) {
                    from = INT32_MAX; /* no path gets past '[]' */
                    break;
                }
                if (taken == 0) from = next;
                i = next;
            } else if (x == many || x == kBlank) {
                i++;
            } else {
                from = ++i;
            }
        }
        e2 = from;
        return from;
    }

    /* The tries of an abandoned many-wildcard that reach the end of the
    ** text inside its segment: the wildcard's rest begins at pattern
    ** position sp, its segment of seg items ends at seg_end (the next
    ** wildcard run), and the tries left are text positions from on. */
    bool tail(int32_t sp, int32_t seg_end, int32_t from, int32_t seg)
    {
        int32_t lo = tn - seg > from ? tn - seg : from;
        if (lo >= tn || end_from() > seg_end) return false;
        for (int32_t j = tn - 1; j >= lo; j--) {
            int32_t pi = sp;
            int32_t ti = j;
            for (; ti < tn; ti++)
                if (pi >= seg_end || step(&pi, t[ti]) != 1) break;
            if (ti == tn && pi >= end_from()) return true;
        }
        return false;
    }

    /* The number of items from i to the end of the pattern when no
    ** many-wildcard and no item that matches at once is among them, else
    ** -1. A wildcard followed by such a last segment of n items can only
    ** succeed from the last n text positions: an earlier try uses up the
    ** pattern with text left. */
    int32_t last_segment_items(int32_t i)
    {
        int32_t n = 0;
        while (i < pn) {
            Ch x = p[i];
            if (x == esc) {
                if (i + 1 >= pn || (invalid_success && !valid_escape(p[i + 1]))) return -1;
                i += 2;
            } else if (x == many) {
                return -1;
            } else if (x == '[' && classes) {
                if (class_item(i, 0, true, &i) < 0) return -1; /* never matches anyway */
            } else {
                i++;
            }
            n++;
        }
        return n;
    }

    /* The first try at or after j whose text character can start the rest
    ** at pattern position sp; tn when none can. Only a plain literal rest
    ** lets tries be skipped: every skipped one fails at its first item. */
    int32_t next_try(int32_t sp, int32_t j) const
    {
        Ch x = p[sp];
        if (x == esc || x == one || (x == '[' && classes)) return j;
        if constexpr (sizeof(Ch) == 1) {
            const void *hit = memchr(t + j, x, (size_t)(tn - j));
            return hit != nullptr ? (int32_t)(static_cast<const Ch *>(hit) - t) : tn;
        } else {
            while (j < tn && t[j] != x) j++;
            return j;
        }
    }

    /* The match from text and pattern position start, where both begin
    ** after items that took one character each without choice. */
    int32_t run(int32_t start = 0)
    {
        int32_t ti = start, pi = start;
        int32_t star_p = -1, star_t = 0;
        for (;;) {
            if (ti >= tn) {
                if (pi >= end_from()) return 1;
            } else if (pi < pn) {
                Ch x = p[pi];
                if (x == many && x != esc) {
                    int32_t run_start = pi;
                    do
                        pi++;
                    while (pi < pn && p[pi] == many);
                    if (pi >= pn) return 1;
                    if (star_p >= 0 && tail(star_p, run_start, star_t + 1, ti - star_t)) return 1;
                    star_p = pi;
                    int32_t last = last_segment_items(pi);
                    star_t = next_try(pi, last >= 0 && tn - last > ti ? tn - last : ti);
                    if (star_t >= tn) return 0;
                    ti = star_t;
                    continue;
                }
                int r = step(&pi, t[ti]);
                if (r == 2) return 1;
                if (r == 1) {
                    ti++;
                    continue;
                }
            }
            /* This try failed: the last wildcard takes one more character. */
            if (star_p < 0) return 0;
            star_t = next_try(star_p, star_t + 1);
            if (star_t >= tn) return 0;
            ti = star_t;
            pi = star_p;
        }
    }
};

/* Is there an invalid escape sequence that a path can reach, going
** through the pattern's items in order? Stops at '[]', which ends every
** path. */
template <typename Ch> bool has_invalid_escape(Matcher<Ch> &m)
{
    int32_t i = 0;
    while (i < m.pn) {
        Ch x = m.p[i];
        if (x == m.esc) {
            if (i + 1 >= m.pn || !m.valid_escape(m.p[i + 1])) return true;
            i += 2;
        } else if (x == '[' && m.classes) {
            if (m.class_item(i, 0, true, &i) < 0) return false;
        } else {
            i++;
        }
    }
    return false;
}

/* The match with the side effects of invalid escapes on block. */
template <typename Ch>
int32_t match_with_escapes(const Ch *t, int32_t tn, const Ch *p, int32_t pn, Ch many, Ch one, Ch esc,
                           rt_thread_block_t *block, bool may_have_escape, int32_t start)
{
    bool db_mode = rt_db_mode_on();
    RangeMemo memo;
    memo.ready = false;
    Matcher<Ch> m{t, tn, p, pn, many, one, esc, many == '*', db_mode, block};
    m.memo = &memo;
    int32_t r = m.run(start);
    if (!may_have_escape || !has_invalid_escape(m)) return r;
    if (db_mode) {
        /* r is 1 exactly when a path reached the first invalid escape. */
        if (r == 1) rt_set_conv_error_state(RT_E_BADESCAPE, block);
        return r;
    }
    bool reached = r == 1;
    if (!reached) {
        Matcher<Ch> reach{t, tn, p, pn, many, one, esc, many == '*', true, block};
        reach.memo = &memo;
        reached = reach.run(start) == 1;
    }
    if (reached && block != nullptr && block->general != nullptr) block->general->escape_warning = 1;
    return r;
}

template <typename Ch> int32_t wide_length(const Ch *s)
{
    int32_t n = 0;
    while (n < INT32_MAX && s[n] != 0) n++;
    return n;
}

} // namespace

int32_t wildcard_match(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len, char many,
                       char one, char escape, rt_thread_block_t *block)
{
    if (text == nullptr || text_len < 0) text_len = 0;
    if (pattern == nullptr || pattern_len < 0) pattern_len = 0;
    const auto *t = reinterpret_cast<const uint8_t *>(text);
    const auto *p = reinterpret_cast<const uint8_t *>(pattern);
    /* Literals and one-wildcards before anything else leave no choice: a
    ** text that differs there fails on the only path there is, before any
    ** escape is reached. */
    int32_t start = 0;
    for (; start < pattern_len && start < text_len; start++) {
        uint8_t x = p[start];
        if (x == (uint8_t)escape || x == (uint8_t)many || (x == '[' && many == '*')) break;
        if (x != (uint8_t)one && x != t[start]) return 0;
    }
    bool may_have_escape = false;
    for (int32_t i = start; i < pattern_len && !may_have_escape; i++) may_have_escape = p[i] == (uint8_t)escape;
    return match_with_escapes<uint8_t>(t, text_len, p, pattern_len, (uint8_t)many, (uint8_t)one, (uint8_t)escape,
                                       block, may_have_escape, start);
}

int32_t wildcard_match_counted(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len,
                               char many, char one, char escape)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) {
        rt_set_conv_error(RT_ENOSTATE);
        return 0;
    }
    return wildcard_match(text, text_len, pattern, pattern_len, many, one, escape, block);
}

int32_t wildcard_match_wide(const gl_wchar_t *text, const gl_wchar_t *pattern, gl_wchar_t many, gl_wchar_t one,
                            gl_wchar_t escape, rt_thread_block_t *block)
{
    int32_t tn = text != nullptr ? wide_length(text) : 0;
    int32_t pn = pattern != nullptr ? wide_length(pattern) : 0;
    return match_with_escapes<gl_wchar_t>(text, tn, pattern, pn, many, one, escape, block, true, 0);
}

int32_t wildcard_match_wchar(const gl_wchar_t *text, const gl_wchar_t *pattern, gl_wchar_t many,
                             gl_wchar_t one, gl_wchar_t escape)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) {
        rt_set_conv_error(RT_ENOSTATE);
        return 2;
    }
    return wildcard_match_wide(text, pattern, many, one, escape, block);
}

/* Widens s (len bytes) into a new buffer of len + 1 characters with ctx's
** conversion method; null when the buffer cannot be had or the conversion
** fails or leaves the context's error cell set. The cell is cleared first,
** so that an earlier call's error is not taken for this one's. */
static gl_wchar_t *widen(GlLocale *ctx, const char *s, size_t len)
{
    auto *out = static_cast<gl_wchar_t *>(malloc((len + 1) * sizeof(gl_wchar_t)));
    if (out == nullptr) return nullptr;
    GlMbstowcsFn conv = ctx->mbstowcs != nullptr ? ctx->mbstowcs
                                                 : (ctx->single_byte ? _gl_is_mbstowcs : _gl_im_mbstowcs);
    ctx->error_cell = 0;
    int r = conv(ctx, out, s, (int32_t)(len + 1));
    if (r < 0 || (size_t)r > len || ctx->error_cell != 0) {
        free(out);
        return nullptr;
    }
    out[r] = 0;
    return out;
}

int32_t wildcard_match_mb_st(const char *text, const char *pattern, gl_wchar_t many, gl_wchar_t one,
                             rt_thread_block_t *block)
{
    if (text == nullptr || pattern == nullptr) return -1;
    size_t tl = strlen(text), pl = strlen(pattern);
    /* The wide buffers' sizes must fit the conversion's 32-bit count. */
    const size_t limit = (size_t)INT32_MAX / sizeof(gl_wchar_t) - 1;
    if (tl > limit || pl > limit) return -1;
    if (rt_locale_ensure(block) != 0) return -1;
    auto *h = block != nullptr && block->locale != nullptr ? static_cast<rt_locale_handle_t *>(block->locale)
                                                           : rt_thread_locale();
    GlLocale *ctx = h->context;
    if (ctx == nullptr) return -1;
    int32_t result = -1;
    gl_wchar_t *wt = widen(ctx, text, tl);
    gl_wchar_t *wp = wt != nullptr ? widen(ctx, pattern, pl) : nullptr;
    if (wp != nullptr) result = wildcard_match_wide(wt, wp, many, one, '\\', block);
    free(wt);
    free(wp);
    return result;
}

int32_t wildcard_match_mb(const char *text, const char *pattern, gl_wchar_t many, gl_wchar_t one)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return RT_ENOSTATE;
    return wildcard_match_mb_st(text, pattern, many, one, block);
}
