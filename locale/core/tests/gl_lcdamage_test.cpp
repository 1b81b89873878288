/* Damaged copies of the shipped locale objects: cut at every section
** boundary and at points all through the file, bytes overwritten, over-long
** lines and counts out of range. Every such load must fail with a reason
** (or, for a harmless change, succeed) without reading or writing outside
** what it allocated, which the sanitizers of the test build watch. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locale/core/gl_lcobject.h"
#include "locale/core/tests/gl_lcobject_util.h"

namespace
{

using namespace gllc;

const char *const SECTIONS[] = {"LC_CTYPE", "LC_COLLATE", "LC_NUMERIC", "LC_MONETARY", "LC_TIME", "LC_MESSAGES"};

/* Cut points around every section header line. */
std::vector<size_t> section_cuts(const std::string &text)
{
    std::vector<size_t> cuts;
    for (const char *s : SECTIONS) {
        size_t at = section_at(text, s);
        size_t len = 5 + strlen(s);
        for (size_t c : {at - 2, at - 1, at, at + 1, at + len - 1, at + len, at + len + 1, at + len + 2})
            if (c < text.size()) cuts.push_back(c);
    }
    return cuts;
}

void expect_refused(const Loaded &l, const std::string &what)
{
    EXPECT_EQ(l.read, 1) << what;
    EXPECT_NE(l.error, 0) << what;
}

class Damaged : public ::testing::TestWithParam<const char *>
{
};

TEST_P(Damaged, CutAtEverySectionBoundary)
{
    std::string text = shipped(GetParam());
    for (size_t cut : section_cuts(text)) {
        std::string part = text.substr(0, cut);
        expect_refused(load_whole(part), "whole, cut at " + std::to_string(cut));
        expect_refused(load_by_category(part), "by category, cut at " + std::to_string(cut));
    }
}

TEST_P(Damaged, CutAllThrough)
{
    std::string text = shipped(GetParam());
    size_t step = text.size() / 500 + 1;
    for (size_t cut = 0; cut < text.size(); cut += step)
        expect_refused(load_whole(text.substr(0, cut)), "cut at " + std::to_string(cut));
    /* The last newline too. */
    expect_refused(load_whole(text.substr(0, text.size() - 1)), "without the last newline");
}

TEST_P(Damaged, BytesOverwritten)
{
    std::string text = shipped(GetParam());
    const char garbage[] = {'\xFF', '9', ' ', 'z', '\n', '\0', '-', 'f'};
    size_t step = text.size() / 400 + 1;
    size_t n = 0;
    for (size_t at = 0; at < text.size(); at += step, n++) {
        std::string t = text;
        t[at] = garbage[n % sizeof garbage];
        Loaded l = load_whole(t);
        if (l.read != 0) {
            EXPECT_NE(l.error, 0) << "byte " << at;
        }
    }
}

TEST_P(Damaged, OverLongLines)
{
    std::string text = shipped(GetParam());
    std::string long_line(100000, '7');
    /* Between sections a long line is only skipped. */
    Loaded between = load_whole(replaced(text, "### LC_NUMERIC\n", long_line + "\n### LC_NUMERIC\n"));
    EXPECT_EQ(between.read, 0) << between.error;
    /* Inside a section it is a number, text or table line of no sense. */
    for (const char *s : SECTIONS) {
        size_t at = section_at(text, s) + 5 + strlen(s);
        std::string t = text.substr(0, at) + long_line + text.substr(at);
        expect_refused(load_whole(t), std::string("a long line opening ") + s);
        expect_refused(load_by_category(t), std::string("a long line opening ") + s);
    }
}

INSTANTIATE_TEST_SUITE_P(LcDamage, Damaged,
                         ::testing::Values("en_us/0333.lco", "ja_jp/03a4.lco", "ja_jp/e007.lco", "th_th/e01d.lco"));

TEST(LcDamage, Utf8ObjectCutAtSectionBoundaries)
{
    std::string text = shipped("en_us/e01c.lco");
    for (size_t cut : section_cuts(text))
        expect_refused(load_whole(text.substr(0, cut)), "cut at " + std::to_string(cut));
    /* Inside the shared tables. */
    for (size_t cut : {size_t{200}, size_t{5000}, text.size() / 4, text.size() / 3})
        expect_refused(load_whole(text.substr(0, cut)), "cut at " + std::to_string(cut));
}

/* A multibyte object's tables are read in shared form, whose pages many
** nodes take: a case index beyond the pairs and a weight position beyond
** the last are refused there too. The rest of each text stays well
** formed (the pairs and weight rows cut to the counts), so only the
** indexes are out of range. */
TEST(LcDamage, Utf8IndexesBeyondTheCounts)
{
    std::string text = shipped("en_us/e01c.lco");
    /* The case pairs: "1452\n" and one line of 16 digits each, the last
    ** followed by the expansion factor. Kept: the first n. */
    size_t count_at = text.find("\n1452\n");
    ASSERT_NE(count_at, std::string::npos);
    size_t first = count_at + 6;
    size_t factor = text.rfind(' ', section_at(text, "LC_COLLATE"));
    ASSERT_EQ(factor - first, 1452u * 17 - 1);
    auto pairs = [&](size_t n) {
        return text.substr(0, count_at) + "\n" + std::to_string(n) + "\n" + text.substr(first, n * 17 - 1) +
               text.substr(factor);
    };
    EXPECT_EQ(load_whole(pairs(1452)).read, 0) << "the text made as the cases are";
    /* The weights: "544 4 0 8 198" and a row of 16 digits per position,
    ** the last before the numeric section. */
    size_t collate = section_at(text, "LC_COLLATE");
    size_t numeric = section_at(text, "LC_NUMERIC");
    std::string fewer_rows = text.substr(0, numeric - 17) + text.substr(numeric);
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"pair count short of the indexes", pairs(1000)},
        {"last position short of the table's", replaced(fewer_rows, "\n544 4 0 8 198\n", "\n543 4 0 8 198\n", collate)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Loaded whole = load_whole(c.text);
        EXPECT_EQ(whole.read, 1);
        EXPECT_EQ(whole.error, GL_EBADFILE);
        Loaded parts = load_by_category(c.text);
        EXPECT_EQ(parts.read, 1);
        EXPECT_EQ(parts.error, GL_EBADFILE);
    }
}

TEST(LcDamage, CountsOutOfRange)
{
    std::string text = shipped("en_us/0333.lco");
    size_t collate = section_at(text, "LC_COLLATE");
    size_t monetary = section_at(text, "LC_MONETARY");
    size_t time = section_at(text, "LC_TIME");
    /* The collation counts line: last position, levels, elements, expansions, largest weight. */
    size_t counts_at = text.find("255 4 0 ", collate);
    std::string counts = text.substr(counts_at, text.find('\n', counts_at) - counts_at);
    const struct {
        const char *what;
        std::string text;
        int32_t err;
    } cases[] = {
        {"class count huge", replaced(text, "0000000\n0\n1 1 1", "0000000\n2147483647\n1 1 1"), GL_EBADFILE},
        {"class count past the classes", replaced(text, "0000000\n0\n1 1 1", "0000000\n3\n1 1 1"), GL_EBADFILE},
        {"class name too long",
         replaced(text, "0000000\n0\n1 1 1", "0000000\n1\n0 " + std::string(128, 'k') + "\n1 1 1"), GL_EBADFILE},
        {"class number too large", replaced(text, "0000000\n0\n1 1 1", "0000000\n1\n21 big\n1 1 1"), GL_EBADFILE},
        {"pair count huge", replaced(text, "\n56\n", "\n2147483647\n"), GL_EBADFILE},
        {"pair count negative", replaced(text, "\n56\n", "\n-1\n"), GL_EBADFILE},
        {"pair count short of the indexes", replaced(text, "\n56\n", "\n10\n"), GL_EBADFILE},
        {"pair count past the pairs", replaced(text, "\n56\n", "\n57\n"), GL_EBADFILE},
        {"table key length 5", replaced(text, "### LC_CTYPE\n1 1 1 0000", "### LC_CTYPE\n5 1 1 0000"), 21},
        {"level count 9", replaced(text, "255 4 0 ", "255 9 0 ", collate), GL_EBADFILE},
        {"largest weight too small", replaced(text, counts, counts.substr(0, counts.rfind(' ')) + " 2", collate),
         GL_EBADFILE},
        {"last position too small", replaced(text, "255 4 0 ", "254 4 0 ", collate), GL_EBADFILE},
        {"grouping of 16", replaced(text, "1 3\n", "16 3\n", monetary), GL_EGROUPING},
        {"monetary text huge", replaced(text, "4 55534420\n", "2147483647 55534420\n", monetary), GL_EBADFILE},
        {"list count huge", replaced(text, "\n12\n", "\n2147483647\n", time), GL_EBADFILE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Loaded whole = load_whole(c.text);
        EXPECT_EQ(whole.read, 1);
        EXPECT_EQ(whole.error, c.err);
        Loaded parts = load_by_category(c.text);
        EXPECT_EQ(parts.read, 1);
        EXPECT_EQ(parts.error, c.err);
    }
}

} // namespace
