/*
** Wildcard matching of the table-level restore. The rule is recursive (at
** an any-string run the rest of the pattern is tried from each remaining
** text character, never against the empty rest); followed literally it is
** exponential on patterns such as '*a*a*a*b' and needs a stack frame per
** run. This matcher gives the rule's answers without recursion: the
** pattern is cut into items once, and for each any-string run the set of
** text positions from which the rest matches is computed backwards, one
** run at a time, so a match costs O(text x pattern) time and O(text) space.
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

/* Cuts the pattern into items. */
void cut(const char *p, char any, char one, char escape, std::vector<item> &items)
{
    bool matches = any == '*';
    while (*p != '\0') {
        item it{};
        if (*p == escape) {
            if (p[1] == '\0') {
                it.kind = IT_ESC_END;
                items.push_back(it);
                return;
            }
            it.kind = IT_ESC;
            it.c = p[1];
            p += 2;
        } else if (*p == any) {
            it.kind = IT_ANY;
            while (*p == any) p++;
        } else if (matches && *p == '[') {
            const char *q = p + 1;
            if (*q == '\0' || *q == ']') {
                it.kind = IT_BAD;
                items.push_back(it);
                return;
            }
            if (*q == '^') {
                it.negated = 1;
                q++;
                if (*q == '\0') {
                    it.kind = IT_CARET_END;
                    items.push_back(it);
                    return;
                }
            }
            it.members = q;
            /* Members run to ']'; a range's second bound is never ']'. */
            while (*q != '\0' && *q != ']') {
                if (q[1] == '-' && q[2] != '\0' && q[2] != ']') q += 3;
                else q++;
            }
            it.end = q;
            if (*q == '\0') {
                it.kind = IT_OPEN;
                items.push_back(it);
                return;
            }
            it.kind = IT_CLASS;
            p = q + 1;
        } else if (*p == one) {
            it.kind = IT_ONE;
            p++;
        } else {
            it.kind = IT_LIT;
            it.c = *p;
            p++;
        }
        items.push_back(it);
    }
}

struct matcher {
    const char *text;
    int32_t n;
    const std::vector<item> &items;
    const std::vector<uint8_t> &tail_ok; /* rest of the pattern from item i matches the used-up text */

    /* The result of the rule from text position t and item i, given the
    ** positions from which the next any-run's rest matches (next_row: 1 at
    ** t when some u >= t matches, row of n + 1 entries), or null when the
    ** segment holds no further any-run. */
    int scan(int32_t t, size_t i, const uint8_t *next_row, size_t *reached) const
    {
        for (;;) {
            if (t == n) return tail_ok[i];
            if (i == items.size()) return 0;
            const item &it = items[i];
            signed char c = static_cast<signed char>(text[t]);
            switch (it.kind) {
            case IT_ANY:
                if (i + 1 == items.size()) return 1;
                if (reached != nullptr) *reached = i + 1;
                return next_row != nullptr ? next_row[t] : -1;
            case IT_ESC_END:
                return 1;
            case IT_ESC:
            case IT_LIT:
                if (static_cast<signed char>(it.c) != c) return 0;
                break;
            case IT_ONE:
                break;
            case IT_BAD:
                return 0;
            case IT_CARET_END:
                return t + 1 == n ? 1 : 0;
            case IT_CLASS:
            case IT_OPEN: {
                bool in = class_has(it.members, it.end, c);
                if (in == (it.negated != 0)) return 0;
                if (it.kind == IT_OPEN) return t + 1 == n ? 1 : 0;
                break;
            }
            }
            t++;
            i++;
        }
    }
};

} // namespace

const char *mvu_op_name(int32_t op)
{
    if (op < 0 || op >= static_cast<int32_t>(sizeof k_op_names / sizeof k_op_names[0])) return "<UNKNOWN>";
    return k_op_names[op];
}

int mvu_match_wild(const char *text, const char *pattern, char any, char one, char escape)
{
    if (text == nullptr || pattern == nullptr) return 0;
    /* Work areas kept between calls: no allocation once they have grown. */
    static thread_local std::vector<item> items;
    static thread_local std::vector<uint8_t> tail_ok;
    static thread_local std::vector<size_t> anchors;
    static thread_local std::vector<uint8_t> row, next_row;
    items.clear();
    cut(pattern, any, one, escape, items);

    size_t count = items.size();
    tail_ok.assign(count + 1, 0);
    tail_ok[count] = 1;
    for (size_t k = count; k-- > 0;) {
        const item &it = items[k];
        uint8_t r = 0;
        switch (it.kind) {
        case IT_ANY: r = tail_ok[k + 1]; break;
        case IT_LIT: r = it.c == ' ' ? tail_ok[k + 1] : 0; break;
        case IT_ONE: r = 0; break;
        case IT_ESC: r = it.c == ' ' ? tail_ok[k + 1] : 0; break;
        case IT_ESC_END: r = 1; break;
        case IT_CARET_END: r = 1; break;
        case IT_BAD: r = 0; break;
        case IT_CLASS:
        case IT_OPEN: {
            bool in = class_has(it.members, it.end, ' ');
            bool takes = in != (it.negated != 0);
            r = !takes ? 0 : it.kind == IT_OPEN ? 1 : tail_ok[k + 1];
            break;
        }
        }
        tail_ok[k] = r;
    }

    matcher m{text, static_cast<int32_t>(strlen(text)), items, tail_ok};
    int32_t n = m.n;

    /* The any-runs, in pattern order: the item index after each. */
    anchors.clear();
    for (size_t k = 0; k < count; k++)
        if (items[k].kind == IT_ANY && k + 1 < count) anchors.push_back(k + 1);

    /* Rows of the anchors after the first, last to second: row[t] = 1 when
    ** the rest from that anchor matches from some u >= t. */
    for (size_t a = anchors.size(); a-- > 1;) {
        row.assign(static_cast<size_t>(n) + 1, 0);
        const uint8_t *next = a + 1 < anchors.size() ? next_row.data() : nullptr;
        for (int32_t u = n - 1; u >= 0; u--) {
            int r = m.scan(u, anchors[a], next, nullptr);
            row[static_cast<size_t>(u)] = static_cast<uint8_t>((r == 1) | row[static_cast<size_t>(u) + 1]);
        }
        next_row.swap(row);
    }
    const uint8_t *second = anchors.size() > 1 ? next_row.data() : nullptr;

    /* The prefix, then the first anchor's tries forward until one matches. */
    size_t reached = 0;
    int r = m.scan(0, 0, nullptr, &reached);
    if (r != -1) return r;
    /* The prefix ran into the first any-run; the prefix items take one
    ** character each, so the run stands at text position reached - 1. */
    int32_t t0 = static_cast<int32_t>(reached) - 1;
    for (int32_t u = t0; u < n; u++)
        if (m.scan(u, reached, second, nullptr) == 1) return 1;
    return 0;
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
