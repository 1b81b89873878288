/* Wildcard matching: the matching rules' edge cases, an exhaustive and a
** random comparison with a straightforward recursive matcher as the
** reference, and the adversarial patterns. */
#include "kesprit/morvist/tablerestore/mvu_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

/* A straightforward recursive matcher (the reference). */
int ref_class(const char *&p, signed char c, bool &unclosed, bool &in_class_ok)
{
    /* p at '['; returns -1 when the class gives 0 at once. */
    const char *q = p + 1;
    // A '^' negates only as the first character after '['; later it is an ordinary member, so
    // "[a^]" holds 'a' and '^'.
    bool neg = false;
    if (*q == '^') {
        neg = true;
        q++;
    }
    bool in = false;
    while (*q != '\0' && *q != ']') {
        // A range takes three characters and needs an end that is neither the NUL nor ']': "[a-c]"
        // moves q by 3, while in "[b-]" the 'b' and the '-' are two single members. The
        // comparisons are signed, so bytes from 0x80 up sort below ASCII.
        if (q[1] == '-' && q[2] != '\0' && q[2] != ']') {
            if (c >= static_cast<signed char>(q[0]) && c <= static_cast<signed char>(q[2])) in = true;
            q += 3;
        } else {
            if (static_cast<signed char>(*q) == c) in = true;
            q++;
        }
    }
    unclosed = *q == '\0';
    in_class_ok = in != neg;
    // p is the caller's own position: it ends on the NUL of an unclosed class and otherwise just
    // past ']', also when the character is not in the class.
    p = unclosed ? q : q + 1;
    return 0;
}

// Walks text and pattern together and calls itself only after a run of the any-wildcard, trying
// the rest of the pattern from each remaining start in the text. The cost grows steeply with the
// number of runs, so it suits short strings only.
int ref_wild(const char *t, const char *p, char any, char one, char esc)
{
    // Classes exist only in the MATCHES form, told by its '*'; in the LIKE form a '[' falls
    // through to the literal comparison.
    bool matches = any == '*';
    while (*t != '\0') {
        // The escape is tested before the wildcards, so an escaped wildcard stands for itself. As
        // the last pattern character it accepts whatever text is left: "abcdef" against "ab\"
        // gives 1.
        if (*p == esc) {
            if (p[1] == '\0') return 1;
            if (p[1] == *t) {
                t++;
                p += 2;
                continue;
            }
            return 0;
        }
        if (*p == any) {
            while (*p == any) p++;
            if (*p == '\0') return 1;
            // The loop stops before the NUL, so what follows the run has to start on a real
            // character. "ab" against "* " therefore gives 0: the blank fits neither 'a' nor 'b'
            // and is not tried against the empty rest.
            for (const char *u = t; *u != '\0'; u++)
                if (ref_wild(u, p, any, one, esc)) return 1;
            return 0;
        }
        if (matches && *p == '[') {
            if (p[1] == '\0' || p[1] == ']') return 0;
            // "[^" at the end of the pattern takes exactly one last character: "ab[^" matches
            // "abc" but not "abcd".
            if (p[1] == '^' && p[2] == '\0') return t[1] == '\0' ? 1 : 0;
            if (p[1] == '^' && p[2] == ']') {
                t++;
                p += 3;
                continue;
            }
            bool unclosed, ok;
            ref_class(p, static_cast<signed char>(*t), unclosed, ok);
            if (!ok) return 0;
            // An unclosed class can match only the last character of the text, since no pattern is
            // left after it.
            if (unclosed) return t[1] == '\0' ? 1 : 0;
            t++;
            continue;
        }
        if (*p == '\0') return 0;
        if (*p == one || *p == *t) {
            t++;
            p++;
            continue;
        }
        return 0;
    }
    // The text is used up, and the rest of the pattern must be able to stand for nothing or for
    // blank padding: any-wildcards, blanks, escaped blanks, or classes that hold a blank. A
    // one-character wildcard does not qualify, so "a?" fails on "a".
    while (*p != '\0') {
        if (*p == any || *p == ' ') {
            p++;
        } else if (*p == esc) {
            if (p[1] == '\0') return 1;
            if (p[1] != ' ') return 0;
            p += 2;
        } else if (matches && *p == '[') {
            if (p[1] == '^' && p[2] == '\0') return 1;
            bool unclosed, ok;
            ref_class(p, ' ', unclosed, ok);
            if (!ok) return 0;
            if (unclosed) return 1;
        } else {
            return 0;
        }
    }
    return 1;
}

struct Case {
    const char *text;
    const char *pattern;
    int32_t op;
    int expect;
};

TEST(MvuMatch, EdgeCasesOfTheRules)
{
    // Besides the reference's own corner cases, the table pins that the negated operators turn the
    // answer round, that '[' is literal under LIKE, and that an unknown operator (99) gives 0 even
    // for equal strings.
    const Case cases[] = {
        {"abc", "a%", MVU_OP_LIKE, 1},     {"abc", "a*", MVU_OP_MATCH, 1},   {"abc", "a?c", MVU_OP_MATCH, 1},
        {"abc", "a_", MVU_OP_LIKE, 0},     {"abc", "abc  ", MVU_OP_MATCH, 1}, {"b", "[a-c]", MVU_OP_MATCH, 1},
        {"d", "[^a-c]", MVU_OP_MATCH, 1},  {"b", "[^a-c]", MVU_OP_MATCH, 0},  {"a_c", "a\\_c", MVU_OP_LIKE, 1},
        {"abc", "a\\_c", MVU_OP_LIKE, 0},  {"abcdef", "ab\\", MVU_OP_MATCH, 1}, {"abc", "ab%", MVU_OP_NLIKE, 0},
        {"", "%", MVU_OP_LIKE, 1},         {"", "*", MVU_OP_MATCH, 1},       {"", "   ", MVU_OP_MATCH, 1},
        {"ab", "* ", MVU_OP_MATCH, 0},     {"ab", "*", MVU_OP_MATCH, 1},     {"abc", "abd", MVU_OP_NMATCH, 1},
        {"abc", "[", MVU_OP_MATCH, 0},     {"abc", "a[]c", MVU_OP_MATCH, 0},  {"abc", "a[^]c", MVU_OP_MATCH, 1},
        {"abc", "ab[^", MVU_OP_MATCH, 1},  {"abcd", "ab[^", MVU_OP_MATCH, 0}, {"abc", "ab[c", MVU_OP_MATCH, 1},
        {"a-c", "a[-]c", MVU_OP_MATCH, 1}, {"abc", "a[b-]c", MVU_OP_MATCH, 1}, {"a[c", "a[c", MVU_OP_LIKE, 1},
        {"abc", "abc", 99, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mvu_match_op(c.text, c.pattern, c.op), c.expect) << c.text << " / " << c.pattern << " / " << c.op;
    EXPECT_EQ(mvu_match_pattern("abc", "a*c"), 1);
    EXPECT_EQ(mvu_match_pattern("abc", "a*d"), 0);
}

TEST(MvuMatch, TrimmedValueIsNeverReadPastItsLength)
{
    /* A CHAR(10) value: "abc" and blanks, not terminated. */
    char value[10];
    // The blanks have to be trimmed for the next line to hold: "abc" has no pattern left for the
    // seven blanks after it.
    memcpy(value, "abc       ", 10);
    EXPECT_EQ(mvu_match_op_trimmed(value, 10, "abc", 3, MVU_OP_LIKE), 1);
    EXPECT_EQ(mvu_match_op_trimmed(value, 10, "abc", 3, MVU_OP_MATCH), 1);
    EXPECT_EQ(mvu_match_op_trimmed(value, 10, "abc*", 4, MVU_OP_MATCH), 1);
    // With length 2 the 'c' that follows in the buffer must not be seen, or "ab" would not match.
    EXPECT_EQ(mvu_match_op_trimmed(value, 2, "ab", 2, MVU_OP_MATCH), 1);
    EXPECT_EQ(mvu_match_op_trimmed(value, 10, "abc_", 4, MVU_OP_LIKE), 0);
    /* An embedded NUL ends the value. */
    char nul[6] = {'a', 'b', '\0', 'x', 'y', 'z'};
    EXPECT_EQ(mvu_match_op_trimmed(nul, 6, "ab", 2, MVU_OP_MATCH), 1);
    // A zero length and a null value both count as the empty text, the null one whatever length
    // comes with it.
    EXPECT_EQ(mvu_match_op_trimmed(value, 0, "", 0, MVU_OP_MATCH), 1);
    EXPECT_EQ(mvu_match_op_trimmed(nullptr, 5, "*", 1, MVU_OP_MATCH), 1);
    // A long value: 5000 letters and 3 blanks match "*q" only if the blanks are dropped and the
    // last 'q' ends the text.
    std::string longv(5000, 'q');
    longv += "   ";
    EXPECT_EQ(mvu_match_op_trimmed(longv.data(), static_cast<int32_t>(longv.size()), "*q", 2, MVU_OP_MATCH), 1);
    /* The value is left as it was. */
    EXPECT_EQ(std::string(value, 10), "abc       ");
}

// Appends the strings over alphabet of length 0 to max, shortest first. out must be empty on
// entry, because [from, to) is taken to hold the strings of the previous length, each of which is
// extended by one character.
void all_strings(const std::string &alphabet, size_t max, std::vector<std::string> &out)
{
    out.push_back("");
    size_t from = 0;
    for (size_t len = 1; len <= max; len++) {
        // The end is fixed before the inner loop, which makes out grow while it is being read.
        size_t to = out.size();
        for (size_t k = from; k < to; k++)
            for (char c : alphabet) out.push_back(out[k] + c);
        from = to;
    }
}

TEST(MvuMatch, SameAsRecursiveRuleExhaustively)
{
    std::vector<std::string> texts, like_patterns, match_patterns;
    all_strings("ab ", 4, texts);
    all_strings("ab %_\\", 4, like_patterns);
    all_strings("ab *?\\[]^-", 4, match_patterns);
    size_t checked = 0;
    for (const std::string &p : match_patterns)
        for (const std::string &t : texts) {
            ASSERT_EQ(mvu_match_wild(t.c_str(), p.c_str(), '*', '?', '\\'),
                      ref_wild(t.c_str(), p.c_str(), '*', '?', '\\'))
                << "[" << t << "] MATCHES [" << p << "]";
            checked++;
        }
    for (const std::string &p : like_patterns)
        for (const std::string &t : texts) {
            ASSERT_EQ(mvu_match_wild(t.c_str(), p.c_str(), '%', '_', '\\'),
                      ref_wild(t.c_str(), p.c_str(), '%', '_', '\\'))
                << "[" << t << "] LIKE [" << p << "]";
            checked++;
        }
    // Shows that the loops really ran: 121 texts against 11111 MATCHES and 1555 LIKE patterns make
    // 1532586 comparisons.
    EXPECT_GT(checked, 1000000u);
}

TEST(MvuMatch, SameAsRecursiveRuleRandomly)
{
    // The fixed seed gives the same strings on each run, so a failure can be repeated.
    std::mt19937 rng(20261213);
    const std::string talpha = "ab c", palpha = "ab *?\\[]^-c";
    for (int round = 0; round < 200000; round++) {
        std::string t, p;
        size_t tl = rng() % 12, pl = rng() % 10;
        for (size_t k = 0; k < tl; k++) t += talpha[rng() % talpha.size()];
        for (size_t k = 0; k < pl; k++) p += palpha[rng() % palpha.size()];
        ASSERT_EQ(mvu_match_wild(t.c_str(), p.c_str(), '*', '?', '\\'), ref_wild(t.c_str(), p.c_str(), '*', '?', '\\'))
            << "[" << t << "] MATCHES [" << p << "]";
        // The same pattern in LIKE form, where brackets, '^' and '-' left in it become literals.
        std::string lp = p;
        for (char &c : lp) c = c == '*' ? '%' : c == '?' ? '_' : c;
        ASSERT_EQ(mvu_match_wild(t.c_str(), lp.c_str(), '%', '_', '\\'), ref_wild(t.c_str(), lp.c_str(), '%', '_', '\\'))
            << "[" << t << "] LIKE [" << lp << "]";
    }
}

TEST(MvuMatch, AdversarialPatternsFinish)
{
    // The reference is left out here: its recursion over several runs would not end in useful time
    // on 100000 characters, so the answers are written by hand.
    std::string text(100000, 'a');
    EXPECT_EQ(mvu_match_wild(text.c_str(), "*a*a*a*a*a*a*a*a*a*b", '*', '?', '\\'), 0);
    EXPECT_EQ(mvu_match_wild(text.c_str(), "%a%a%a%a%a%a%a%a%a%a", '%', '_', '\\'), 1);
    std::string runs;
    for (int k = 0; k < 50; k++) runs += "*a";
    runs += "*b";
    EXPECT_EQ(mvu_match_wild(text.c_str(), runs.c_str(), '*', '?', '\\'), 0);
    // A single 'b' at the very end turns the same 51-run pattern into a match, so the 0 above is
    // not just an early refusal.
    std::string tb = text + "b";
    EXPECT_EQ(mvu_match_wild(tb.c_str(), runs.c_str(), '*', '?', '\\'), 1);
}

/* Patterns of several runs whose last run is followed by a literal, an
** escaped one, a blank (which the used-up text's padding may take), a
** class or a one-character wildcard, over texts with and without that
** character, against the recursive rule. */
TEST(MvuMatch, SeveralRunsAgainstRecursiveRule)
{
    const char *patterns[] = {"*a*a*b",  "*a*?*b",  "a*a*\\b", "*a*b*",    "*a* ",   "*a*b ",  "*a*[b]",
                              "*a*[^a]", "**b",     "*a*a*a",  "*b*a*?b",  "?*a*b*a", "*a*\\ ", "*a*b*b"};
    const char *texts[] = {"aaaa", "aaab", "aaba", "a a ", "aaa ", "baaa", "ab", "aab b", "", "b", "aaaaaaaaab "};
    for (const char *p : patterns)
        for (const char *t : texts) {
            // EXPECT rather than ASSERT, so that a failing pair does not hide the others.
            EXPECT_EQ(mvu_match_wild(t, p, '*', '?', '\\'), ref_wild(t, p, '*', '?', '\\'))
                << "[" << t << "] MATCHES [" << p << "]";
            std::string lp = p;
            for (char &c : lp) c = c == '*' ? '%' : c == '?' ? '_' : c;
            EXPECT_EQ(mvu_match_wild(t, lp.c_str(), '%', '_', '\\'), ref_wild(t, lp.c_str(), '%', '_', '\\'))
                << "[" << t << "] LIKE [" << lp << "]";
        }
}

} // namespace
