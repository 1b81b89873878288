/*
** Wildcard matching of the table-level restore. The rule is recursive (at
** an any-string run the rest of the pattern is tried from each remaining
** text character, never against the empty rest); a direct recursive matcher
** is exponential on patterns such as '*a*a*a*b' and needs a stack frame per
** run. This matcher gives the rule's answers without recursion: the
** pattern is cut into items once and walked with one backtracking point
** (the latest any-string run), so a match costs O(text x pattern) time
** and no space beyond the pattern's items.
** It distrusts the pattern (unclosed classes, escapes at the end) and the
** value lengths it is given: nothing is read past a terminator or a length.
*/
#include "kesprit/morvist/tablerestore/mvu_match.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "oslib/os_string.h"

namespace {

const char *const k_op_names[] = {
    "OP_NOOP", "OP_CONS", "OP_COL", "OP_CB", "OP_VALS", "OP_AGG", "OP_PCOL", "OP_ANY", "OP_ALL", "OP_TODAY",
    "OP_ROWID", "OP_PROWID", "OP_VAR", "OP_PROC", "<SKIP>", "OP_FRAGID", "OP_DCOL", "OP_SHAREDCB", "OP_NOT",
    "OP_NEG", "OP_ISNULL", "OP_NOTNULL", "OP_EXISTS", "OP_NEXISTS", "OP_AND", "OP_OR", "OP_EQ", "OP_NE",
    "OP_LE", "OP_LT", "OP_GE", "OP_GT", "OP_MATCH", "OP_NMATCH", "OP_IN", "OP_NIN", "OP_LIKE", "OP_NLIKE",
    "OP_ADD", "OP_SUB", "OP_MUL", "OP_DIV", "OP_AVG", "OP_ESCAPE", "OP_MOD", "OP_EXP", "OP_BETWEEN",
    "OP_STRCAT", "OP_SPECIAL", "OP_DAY", "OP_MONTH", "OP_YEAR", "OP_YM", "OP_YMD", "OP_TODATE", "OP_TOEDATE",
    "OP_TOYDATE", "OP_WEEKDAY", "OP_MDY", "OP_PARM", "OP_TIME", "OP_HOUR", "OP_MINUTE", "OP_SECOND",
    "OP_DSECOND", "OP_HSECOND", "OP_MSECOND", "OP_SDAY", "OP_SHOUR", "OP_SMINUTE", "OP_CV", "OP_USER",
    "OP_SERVERNAME", "OP_LENGTH", "OP_SUBRANGE", "OP_CURRENT", "OP_EXTEND", "OP_UNITS", "OP_ENGLISH",
    "OP_LBEQ", "OP_LBGT", "OP_LBGE", "OP_LBLT", "OP_LBLE", "OP_LBLUB", "OP_LBGLB", "OP_FAMILY", "OP_VOLUME",
    "OP_DESCR", "OP_DBSPACE", "OP_LSTSERIAL", "OP_RWSPRCSD", "OP_EMATCH", "OP_NEMATCH", "OP_TRIM_B",
    "OP_TRIM_L", "OP_TRIM_T", "OP_TO_DATETIME", "OP_UTC_CURRENT", "OP_GET_TZ", "OP_CASE", "OP_RANGE",
    "OP_OCTETLENGTH", "OP_CHARLENGTH", "OP_SESSIONID", "OP_GET_HOSTNAME", "OP_GET_VERS_SRV",
    "OP_GET_VERS_MAJ", "OP_GET_VERS_MIN", "OP_GET_VERS_OS", "OP_GET_VERS_LEV", "OP_GET_VERS_ALL",
    "OP_COSERVERID", "OP_LB2ST", "OP_ST2LB",
};
static_assert(sizeof k_op_names / sizeof k_op_names[0] == 115, "115 operator names");

/* Item kinds of a cut pattern. */
enum item_kind : uint8_t {
    IT_LIT,      /* one character, or the one-character wildcard (c == one) */
    IT_ONE,      /* the one-character wildcard */
    IT_ANY,      /* a run of any-string characters */
    IT_ESC,      /* escape and the escaped character */
    IT_ESC_END,  /* an escape ending the pattern: the rest matches */
    IT_CLASS,    /* a closed class */
    IT_OPEN,     /* a class with no closing ']': decides on the spot */
    IT_CARET_END, /* '[' '^' ending the pattern */
    IT_BAD,      /* '[' followed by NUL or ']': no match */
};

struct item {
    item_kind kind;
    int8_t negated;
    char c;            /* IT_LIT, IT_ESC */
    const char *members; /* IT_CLASS, IT_OPEN: first member */
    const char *end;     /* one past the last member */
};

/* 1 when c belongs to the members [m, end): single characters and ranges
** a-b (neither bound NUL nor ']'), compared as signed bytes. */
bool class_has(const char *m, const char *end, signed char c)
{
    while (m < end) {
        if (m + 2 < end && m[1] == '-') {
            signed char lo = static_cast<signed char>(m[0]), hi = static_cast<signed char>(m[2]);
            if (c >= lo && c <= hi) return true;
            m += 3;
        } else {
            if (static_cast<signed char>(*m) == c) return true;
            m++;
        }
    }
    return false;
}

/* Cuts the next item of the pattern at *p into it and steps past it: false
** at the end of the pattern. */
bool cut_one(const char *&p, char any, char one, char escape, item &it)
{
    if (*p == '\0') return false;
    it = item{};
    if (*p == escape) {
        if (p[1] == '\0') {
            it.kind = IT_ESC_END;
            p++;
            return true;
        }
        it.kind = IT_ESC;
        it.c = p[1];
        p += 2;
    } else if (*p == any) {
        it.kind = IT_ANY;
        while (*p == any) p++;
    } else if (any == '*' && *p == '[') {
        const char *q = p + 1;
        if (*q == '\0' || *q == ']') {
            it.kind = IT_BAD;
            p = q;
            return true;
        }
        if (*q == '^') {
            it.negated = 1;
            q++;
            if (*q == '\0') {
                it.kind = IT_CARET_END;
                p = q;
                return true;
            }
        }
        it.members = q;
        /* Members run to ']'; a range's second bound is never ']'. */
        while (*q != '\0' && *q != ']') {
            if (q[1] == '-' && q[2] != '\0' && q[2] != ']') q += 3;
            else q++;
        }
        it.end = q;
        it.kind = *q == '\0' ? IT_OPEN : IT_CLASS;
        p = *q == '\0' ? q : q + 1;
    } else if (*p == one) {
        it.kind = IT_ONE;
        p++;
    } else {
        it.kind = IT_LIT;
        it.c = *p;
        p++;
    }
    return true;
}

/* The pattern's items, cut as the walk needs them (a pattern whose first
** character already fails costs one item), in a local area that spills
** into a per-thread one for long patterns. A pointer from at() is good
** until the next call of at(). */
struct item_list {
    static constexpr size_t k_local = 48;
    item local[k_local];
    item *data = local;
    size_t cap = k_local;
    size_t have = 0;
    bool ended = false;
    const char *cp;
    char any, one, escape;

    item_list(const char *pattern, char a, char o, char e) : cp(pattern), any(a), one(o), escape(e) {}

    /* The items already cut are handed out inline; only cutting calls out. */
    const item *at(size_t i) { return i < have ? &data[i] : cut_to(i); }

    __attribute__((noinline)) const item *cut_to(size_t i)
    {
        while (have <= i) {
            if (ended) return nullptr;
            if (have == cap) grow();
            if (!cut_one(cp, any, one, escape, data[have])) {
                ended = true;
                return nullptr;
            }
            item_kind k = data[have++].kind;
            if (k == IT_ESC_END || k == IT_BAD || k == IT_OPEN || k == IT_CARET_END) ended = true;
        }
        return &data[i];
    }

    void grow()
    {
        static thread_local std::vector<item> spill;
        if (data == local) spill.assign(local, local + have);
        spill.resize(cap * 2);
        data = spill.data();
        cap *= 2;
    }
};

/* 1 when the items from i on match the used-up text (padded with blanks). */
int tail_matches(item_list &items, size_t i)
{
    for (;; i++) {
        const item *it = items.at(i);
        if (it == nullptr) return 1;
        switch (it->kind) {
        case IT_ANY: break;
        case IT_LIT:
        case IT_ESC:
            if (it->c != ' ') return 0;
            break;
        case IT_ESC_END:
        case IT_CARET_END: return 1;
        case IT_CLASS:
        case IT_OPEN:
            if (class_has(it->members, it->end, ' ') == (it->negated != 0)) return 0;
            if (it->kind == IT_OPEN) return 1;
            break;
        default: return 0;
        }
    }
}

/* 1 when text character c passes item it (a one-character item). */
bool item_takes(const item &it, signed char c)
{
    switch (it.kind) {
    case IT_LIT:
    case IT_ESC: return static_cast<signed char>(it.c) == c;
    case IT_ONE: return true;
    case IT_CLASS:
    case IT_OPEN: return class_has(it.members, it.end, c) != (it.negated != 0);
    default: return false;
    }
}

/* The tries of an abandoned any-run whose items run into the end of the
** text: from each u in [from, n) with fewer than seg items of text left,
** the items from anchor on must take the rest of the text and the pattern
** then match the used-up text. 1 when one of them matches. */
int end_tries(const char *text, int32_t &n, item_list &items, size_t anchor, size_t seg, int32_t from)
{
    if (n < 0) n = static_cast<int32_t>(strlen(text + from)) + from;
    int32_t first = n - static_cast<int32_t>(seg);
    if (first < from) first = from;
    for (int32_t u = first; u < n; u++) {
        size_t i = anchor;
        int32_t t = u;
        for (;;) {
            if (t == n) {
                if (tail_matches(items, i)) return 1;
                break;
            }
            const item &it = *items.at(i);
            signed char c = static_cast<signed char>(text[t]);
            if (it.kind == IT_ESC_END) return 1;
            if (it.kind == IT_CARET_END) {
                if (t + 1 == n) return 1;
                break;
            }
            if (!item_takes(it, c)) break;
            if (it.kind == IT_OPEN) {
                if (t + 1 == n) return 1;
                break;
            }
            t++;
            i++;
        }
    }
    return 0;
}

} // namespace

const char *mvu_op_name(int32_t op)
{
    if (op < 0 || op >= static_cast<int32_t>(sizeof k_op_names / sizeof k_op_names[0])) return "<UNKNOWN>";
    return k_op_names[op];
}

int mvu_match_wild(const char *text, const char *pattern, char any, char one, char escape)
{
    if (text == nullptr || pattern == nullptr) return 0;
    /* A leading run of plain characters and one-character wildcards is
    ** compared directly: before the first any-string run, class or escape
    ** there is no other path to try. */
    while (*pattern != '\0' && *text != '\0' && *pattern != any && *pattern != escape &&
           !(any == '*' && *pattern == '[')) {
        if (*pattern != one && *text != *pattern) return 0;
        text++;
        pattern++;
    }
    if (*pattern == '\0') return *text == '\0' ? 1 : 0;
    item_list items(pattern, any, one, escape);
    /* One backtracking point: the latest any-run (the item after it and the
    ** text position of its current try). Reaching a later run abandons the
    ** earlier one: the items between two runs take one character each, so
    ** any later try of the earlier run that gets through them reaches the
    ** later run further on, where the later run's own tries cover it. The
    ** tries that instead run into the end of the text are checked when the
    ** run is abandoned (end_tries). */
    size_t i = 0;
    int32_t t = 0;
    bool have_star = false;
    size_t star_i = 0;
    int32_t star_t = 0;
    char star_ch = '\0'; /* the literal that every try of the run must start with, or NUL */
    int32_t n = -1;       /* the text's length, once end_tries needed it */
    bool looked_ahead = false; /* the last run's character was looked for */
    for (;;) {
        bool ok = false;
        if (text[t] == '\0') {
            if (tail_matches(items, i)) return 1;
        } else if (const item *p = items.at(i)) {
            const item &it = *p;
            signed char c = static_cast<signed char>(text[t]);
            switch (it.kind) {
            case IT_ANY: {
                /* it is not used past here: at() may move the items. */
                const item *next = items.at(i + 1);
                if (next == nullptr) return 1;
                if (have_star && end_tries(text, n, items, star_i, i - star_i, star_t + 1)) return 1;
                if (have_star && !looked_ahead) {
                    /* From the second run on the walk can go back and forth;
                    ** once, look at the character after the pattern's last
                    ** run. A match takes every non-blank literal after this
                    ** run at a text position from t on (the tails and the
                    ** end tries take only blanks), so when that one is not
                    ** in the rest of the text nothing can match. */
                    looked_ahead = true;
                    size_t last = i;
                    for (size_t k = i + 1; const item *q = items.at(k); k++)
                        if (q->kind == IT_ANY) last = k;
                    const item *after = last > i ? items.at(last + 1) : nullptr;
                    if (after != nullptr && (after->kind == IT_LIT || after->kind == IT_ESC) && after->c != ' ' &&
                        strchr(text + t, after->c) == nullptr)
                        return 0;
                    next = items.at(i + 1);
                }
                have_star = true;
                star_i = i + 1;
                star_ch = next->kind == IT_LIT || next->kind == IT_ESC ? next->c : '\0';
                star_t = t;
                if (star_ch != '\0') {
                    /* Tries at other characters fail at their first item. */
                    const char *hit = strchr(text + t, star_ch);
                    if (hit == nullptr) return 0;
                    star_t = static_cast<int32_t>(hit - text);
                }
                t = star_t;
                i++;
                continue;
            }
            case IT_ESC_END: return 1;
            case IT_BAD: break;
            case IT_CARET_END:
                if (text[t + 1] == '\0') return 1;
                break;
            case IT_OPEN:
                if (item_takes(it, c) && text[t + 1] == '\0') return 1;
                break;
            default: ok = item_takes(it, c); break;
            }
            if (ok) {
                t++;
                i++;
                continue;
            }
        }
        /* This try failed: the latest run tries the next character (never
        ** the empty rest). */
        if (!have_star || text[star_t + 1] == '\0') return 0;
        star_t++;
        if (star_ch != '\0') {
            const char *hit = strchr(text + star_t, star_ch);
            if (hit == nullptr) return 0;
            star_t = static_cast<int32_t>(hit - text);
        }
        t = star_t;
        i = star_i;
    }
}

int mvu_match_op(const char *text, const char *pattern, int32_t op)
{
    int result;
    switch (op) {
    case MVU_OP_LIKE:
    case MVU_OP_NLIKE:
        result = mvu_match_wild(text, pattern, '%', '_', '\\');
        break;
    case MVU_OP_MATCH:
    case MVU_OP_NMATCH:
        result = mvu_match_wild(text, pattern, '*', '?', '\\');
        break;
    default:
        return 0;
    }
    if (op == MVU_OP_NLIKE || op == MVU_OP_NMATCH) result = !result;
    MVU_DBG(DBG_LOW | DBG_EVAL, "result = %d left %s %s right %s", result, text != nullptr ? text : "",
            mvu_op_name(op), pattern != nullptr ? pattern : "");
    return result;
}

int mvu_match_op_trimmed(const char *value, int32_t len, const char *pattern, int32_t, int32_t op)
{
    if (value == nullptr || len < 0) len = 0;
    int32_t used = value != nullptr ? static_cast<int32_t>(strnlen(value, static_cast<size_t>(len))) : 0;
    used = used > 0 ? trimmed_length(value, used) : 0;
    char small[256];
    std::unique_ptr<char[]> big;
    char *copy = small;
    if (used >= static_cast<int32_t>(sizeof small)) {
        big.reset(new (std::nothrow) char[static_cast<size_t>(used) + 1]);
        if (!big) return 0;
        copy = big.get();
    }
    if (used > 0) memcpy(copy, value, static_cast<size_t>(used));
    copy[used] = '\0';
    return mvu_match_op(copy, pattern, op);
}

int mvu_match_pattern(const char *text, const char *pattern) { return mvu_match_op(text, pattern, MVU_OP_MATCH); }
