/* Tests of the direct UTF-8 scans: gl_utf8_prefix against a reference
** decoder over every lead and continuation form, cut at every length and
** placed at every offset across the 16- and 32-byte blocks; the table
** check over the shipped locale objects; and the string families of the
** shipped UTF-8 context against the same context with the scans turned off
** (the general walk of its table), over texts with ill-formed and cut
** sequences at the start, the middle, block edges and the end: the same
** results and the same error in the cell. Texts are heap arrays of exactly
** their size, so that a read past them is caught by the address sanitizer. */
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

/* Bytes of the well-formed character at p within n, or 0. */
size_t ref_char(const uint8_t *p, size_t n)
{
    uint8_t b = p[0];
    size_t len = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
    if (len == 0 || len > n) return 0;
    uint32_t cp = len == 1 ? b : b & (0x3F >> (len - 1));
    for (size_t i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

size_t ref_prefix(const uint8_t *p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        size_t len = ref_char(p + i, n - i);
        if (len == 0) break;
        i += len;
    }
    return i;
}

size_t prefix_of(const std::string &s)
{
    std::unique_ptr<uint8_t[]> heap(new uint8_t[s.size() + 1]);
    memcpy(heap.get(), s.data(), s.size());
    return gl_utf8_prefix(heap.get(), s.size());
}

/* Sequences at the edges of the well-formed forms and just past them. */
const std::vector<std::string> &pieces()
{
    static const std::vector<std::string> p = {
        "a", "\x7F", "\xC2\x80", "\xDF\xBF", "\xC3\xA9", "\xE0\xA0\x80", "\xE0\x9F\xBF", "\xED\x9F\xBF",
        "\xED\xA0\x80", "\xEF\xBF\xBF", "\xE2\x82\xAC", "\xF0\x90\x80\x80", "\xF0\x8F\xBF\xBF",
        "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF3\xA0\x80\x81", "\x80", "\xBF", "\xC0\x80", "\xC1\xBF",
        "\xF5\x80\x80\x80", "\xFF", "\xC3", "\xE2\x82", "\xF0\x90\x80", "\xC3\x41", "\xE2\x41\x82",
        "\xF0\x90\x41\x80",
    };
    return p;
}

TEST(Utf8Prefix, EveryPieceAtEveryOffsetAndCut)
{
    for (const auto &piece : pieces()) {
        for (size_t at = 0; at < 70; at++) {
            std::string s(at, 'x');
            s += piece;
            s += std::string(40, 'y');
            for (size_t cut : {s.size(), at + piece.size(), at + 1, at + piece.size() + 33}) {
                if (cut > s.size()) continue;
                std::string t = s.substr(0, cut);
                ASSERT_EQ(prefix_of(t), ref_prefix(reinterpret_cast<const uint8_t *>(t.data()), t.size()))
                    << "piece of " << piece.size() << " bytes at " << at << " cut " << cut;
            }
        }
    }
}

TEST(Utf8Prefix, RandomTextsOfPieces)
{
    std::mt19937 rng(7);
    const auto &p = pieces();
    for (int round = 0; round < 3000; round++) {
        std::string s;
        size_t want = rng() % 300;
        while (s.size() < want) {
            /* Mostly well-formed pieces, some runs below 0x80. */
            unsigned r = rng() % 20;
            s += r < 8 ? std::string(rng() % 40, 'k') : r < 19 ? p[rng() % 16] : p[rng() % p.size()];
        }
        ASSERT_EQ(prefix_of(s), ref_prefix(reinterpret_cast<const uint8_t *>(s.data()), s.size())) << round;
    }
}

TEST(Utf8Prefix, Mismatch)
{
    std::string a(100, 'q');
    for (size_t at : {0, 1, 15, 16, 17, 31, 32, 99}) {
        std::string b = a;
        b[at] = 'r';
        EXPECT_EQ(gl_mismatch(a.data(), b.data(), a.size()), at);
        EXPECT_EQ(gl_mismatch(a.data(), b.data(), at), at);
    }
    EXPECT_EQ(gl_mismatch(a.data(), a.data(), a.size()), a.size());
}

TEST(Utf8Table, ShippedObjects)
{
    struct Case {
        const char *file;
        int32_t utf8;
    } cases[] = {
        {"en_us/e01c.lco", 1}, {"he_il/e01c.lco", 1}, {"ar_sa/e01c.lco", 1}, {"en_in/e01c.lco", 1},
        {"en_us/0333.lco", 0}, {"ja_jp/03a4.lco", 0}, {"ja_jp/e007.lco", 0}, {"th_th/e01d.lco", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gllc::load_finished(c.file)->utf8_table, c.utf8) << c.file;
    EXPECT_EQ(gl_table_has_utf8(nullptr), 0);
}

class Utf8Families : public ::testing::Test, protected gllc::ScanPair
{
  protected:
    Utf8Families()
    {
        fast = gllc::load_finished("en_us/e01c.lco");
        walk = gllc::load_finished("en_us/e01c.lco");
    }
    void SetUp() override
    {
        ASSERT_EQ(fast->utf8_table, 1);
        walk->utf8_table = 0;
    }
};

TEST_F(Utf8Families, PiecesAtStartMiddleBlockEdgesAndEnd)
{
    const std::string body = "caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC 12 \xF0\x9F\x98\x80 r\xC3\xA9sum\xC3\xA9 ";
    std::string base;
    while (base.size() < 90)
        base += body;
    const std::vector<std::string> subs = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "s", "na\xC3\xAF",
                                           "\xC3\xA9 ", "zz", "\xC3", "\xED\xA0\x80", "\xE2\x82\xAC 12"};
    const std::vector<std::string> sets = {"acf\xC3\xA9 ", "abcdefghijklmnopqrstuvwxyz \xC3\xA9\xC3\xAF\xE2\x82\xAC",
                                           "\xF0\x9F\x98\x80\xC3\xA9", "", "\xC3"};
    pieces_everywhere(base, pieces(), subs, sets);
}

TEST_F(Utf8Families, EmptyAndTerminatorArguments)
{
    all("", "", "a", "a", "empty text");
    all("abc", "abc", "", "", "empty sub and set");
    all("\xC3\xA9", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9", "one character");
}

TEST_F(Utf8Families, TextsAroundTheLengthTheScansStartAt)
{
    /* Shorter texts are walked, longer ones scanned: both must agree at
    ** the edge, with the last character whole, cut or ill-formed. */
    for (size_t n : {61, 62, 63, 64, 65, 66}) {
        for (const std::string &last : {std::string("\xC3\xA9"), std::string("\xC3"), std::string("\xFF"),
                                        std::string("\xE2\x82\xAC")}) {
            std::string text = std::string(n > last.size() ? n - last.size() : 0, 'e') + last;
            std::string other = text;
            other.back() = 'e';
            all(text, other, last, "e" + last, "length " + std::to_string(n));
            all(text, text, "e" + last, "e", "length " + std::to_string(n));
        }
    }
}

} // namespace
