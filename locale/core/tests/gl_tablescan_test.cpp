/* Tests of the byte scans of multibyte contexts whose bytes below 0x80 are
** characters of their own (the shipped Shift-JIS and EUC-JP objects): the
** table check over the shipped objects, gl_table_prefix's stopping points,
** and the string families of each context against the same context with
** the scans turned off (the general walk of its table), over texts with
** invalid, cut and straddling characters at the start, the middle, block
** edges and the end, and finds that fall inside a character (a Shift-JIS
** trail byte can be 0x40 to 0x7E): the same results and the same error in
** the cell. Texts are heap arrays of exactly their size, so that a read past
** them is caught by the address sanitizer. */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "locale/core/gl_string.h"
#include "locale/core/gl_utf8scan.h"
#include "locale/core/tests/gl_lcobject_util.h"
#include "locale/core/tests/gl_scan_pair.h"

namespace
{

TEST(AsciiTable, ShippedObjects)
{
    struct Case {
        const char *file;
        int32_t ascii;
    } cases[] = {
        {"ja_jp/03a4.lco", 1}, {"ja_jp/e007.lco", 1}, {"en_us/e01c.lco", 1},
        {"en_us/0333.lco", 0}, /* single-byte: the C library's byte ways serve it */
    };
    for (const auto &c : cases)
        EXPECT_EQ(gllc::load_finished(c.file)->ascii_table, c.ascii) << c.file;
    EXPECT_EQ(gl_table_has_ascii(nullptr), 0);
}

TEST(TablePrefix, StopsAtInvalidStraddlingAndEnd)
{
    gllc::Ctx sjis = gllc::load_finished("ja_jp/03a4.lco");
    const MbNode *root = &sjis->ctype->root;
    struct Case {
        std::string text;
        size_t upto, stop, past;
    } cases[] = {
        {"abc\x83\x65xyz", 8, 8, 0},             /* whole */
        {"abc\x83\x65xyz", 4, 3, 2},             /* upto inside a character */
        {"abc\x83\x65xyz", 3, 3, 0},             /* upto at a start */
        {"abc\xB1\x83\x65", 4, 4, 0},            /* a one-byte half-width kana */
        {"abc\x85\x40", 5, 3, 0},                /* 85: no character begins with it */
        {"abc\x81\x7F", 5, 3, 0},                /* 7F is no trail */
        {std::string("ab\x81\0", 4), 2, 2, 0},   /* at upto: not looked at */
        {std::string("ab\x81\0x", 5), 3, 2, 0},  /* a 0 after a lead: left to the walk */
        {std::string(40, 'q') + "\x81\x5C", 41, 40, 2},
    };
    for (const auto &c : cases) {
        gllc::Text t(c.text);
        size_t past = 99;
        EXPECT_EQ(gl_table_prefix(root, reinterpret_cast<const uint8_t *>(t.get()), c.upto, &past), c.stop)
            << c.text;
        EXPECT_EQ(past, c.past) << c.text;
    }
}

/* One context with its scans and the same context without them. */
class TableFamilies : public ::testing::TestWithParam<const char *>, protected gllc::ScanPair
{
  protected:
    TableFamilies()
    {
        fast = gllc::load_finished(GetParam());
        walk = gllc::load_finished(GetParam());
    }
    void SetUp() override
    {
        ASSERT_EQ(fast->ascii_table, 1);
        walk->ascii_table = 0;
    }

    bool euc() const { return std::string(GetParam()) == "ja_jp/e007.lco"; }



    /* Characters, invalid and cut forms of the code set. */
    std::vector<std::string> pieces() const
    {
        if (euc())
            return {"a", "\x7F", "\xA4\xA2", "\xB0\xA1", "\xA1\xBC", "\x8E\xB1", "\x8F\xB0\xA1", "\x8F\xA2\xAF",
                    "\xA9\xA1", "\xA2\xFE", "\xFF\xA1", "\x80", "\xA4", "\x8E", "\x8F\xB0", "\xA4\x41",
                    "\x8E\x41", "\x8F\xB0\x41"};
        return {"a", "\x7F", "\x83\x65", "\x81\x5C", "\x93\x7E", "\xB1", "\xDF", "\x88\x9F", "\xFC\x4B",
                "\x85\x40", "\x80", "\xA0", "\xFD", "\x81\x7F", "\x83", "\x81\x20", "\xFC\x4C"};
    }
};

TEST_P(TableFamilies, PiecesAtStartMiddleBlockEdgesAndEnd)
{
    const std::string body = euc() ? "caf\xA4\xA2 na\xB0\xA1ve \xA5\xC6\xA5\xB9 12 \x8E\xB1\x8E\xB2 r\\sum~ "
                                    : "caf\x83\x65 na\x81\x5Cve \x83\x65\x83\x58 12 \xB1\xB2 r\\sum~ ";
    std::string base;
    while (base.size() < 90)
        base += body;
    /* Finds that begin or end inside a character: a trail byte alone, a
    ** trail and the next lead, a byte also an ASCII one. */
    const std::vector<std::string> subs =
        euc() ? std::vector<std::string>{"\xA4\xA2", "\xA2", "\xA2 ", "s", "\xA2\xA5", "\xA5\xC6\xA5", "zz",
                                         "\xA4", "\x8E\xB1", "\xB1\x8E", "\xA9\xA1", "~ "}
              : std::vector<std::string>{"\x83\x65", "\x65", "\x5C", "s", "\x65\x83", "\x5Cve", "zz", "\x83",
                                         "\xB1", "\x58 ", "\x85\x40", "~ "};
    const std::vector<std::string> sets =
        euc() ? std::vector<std::string>{"acf\xA4\xA2 ", "abcdefghijklmnopqrstuvwxyz \xA4\xA2\xB0\xA1\xA5\xC6\xA5\xB9",
                                         "\x8E\xB1\x8E\xB2 12", "", "\xA4", "\x8F\xB0\xA1"}
              : std::vector<std::string>{"acf\x83\x65 ", "abcdefghijklmnopqrstuvwxyz \x83\x65\x81\x5C\x83\x58",
                                         "\xB1\xB2 12", "", "\x83", "\\e"};
    pieces_everywhere(base, pieces(), subs, sets);
}

TEST_P(TableFamilies, RandomTextsOfPieces)
{
    std::mt19937 rng(11);
    const auto p = pieces();
    for (int round = 0; round < 400; round++) {
        std::string s;
        size_t want = 60 + rng() % 200;
        while (s.size() < want) {
            unsigned r = rng() % 20;
            s += r < 6 ? std::string(rng() % 40, 'k') : r < 19 ? p[rng() % 9] : p[rng() % p.size()];
        }
        std::string sub = p[rng() % 9];
        if (rng() % 2 == 0) sub = sub.substr(sub.size() - 1) + "k";
        std::string other = s;
        other[rng() % other.size()] ^= static_cast<char>(1 + rng() % 0x7F);
        if (other.find('\0') != std::string::npos) other.resize(other.find('\0'));
        all(s, other, sub, p[2] + p[5] + "k", "round " + std::to_string(round));
    }
}

TEST_P(TableFamilies, TextsAroundTheLengthTheScansStartAt)
{
    const std::string whole = euc() ? "\xA4\xA2" : "\x83\x65";
    for (size_t n : {61, 62, 63, 64, 65, 66}) {
        for (const std::string &last : {whole, whole.substr(0, 1), std::string("\x80"), std::string("\xFF")}) {
            std::string text = std::string(n > last.size() ? n - last.size() : 0, 'e') + last;
            std::string other = text;
            other.back() = 'e';
            all(text, other, last, "e" + last, "length " + std::to_string(n));
            all(text, text, "e" + last, "e", "length " + std::to_string(n));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ShippedJapanese, TableFamilies, ::testing::Values("ja_jp/03a4.lco", "ja_jp/e007.lco"));

} // namespace
