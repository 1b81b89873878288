/* Tests of the collation section: the simple and full forms of the
** weights, ignore and equivalence lists, elements and expansions, byte
** expansion tables and element start flags, the choice of methods, the
** encoder of wide characters, and the refusals of sections the context
** cannot hold. Objects are small single-byte locales built by the test. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locale/core/gl_lcobject.h"
#include "locale/core/tests/gl_lcobject_util.h"
#include "testsupport/trv_cat.h"

namespace
{

using namespace gllc;

/* A collation section over the object's single-byte code set: every byte
** at position 0 unless positions says otherwise. */
std::string section(const std::vector<std::pair<std::string, uint16_t>> &positions, int plain,
                    const std::string &counts, const std::string &rest)
{
    return "as_specified\n" + table_text(positions) + std::to_string(plain) + "\n" + counts + "\n" + rest;
}

Loaded load_collate(const std::string &collate)
{
    Obj o;
    o.collate = collate;
    return load_whole(o.str());
}

std::string wide_chars(const std::string &s)
{
    std::string out = hex(static_cast<uint32_t>(s.size()), 1);
    for (unsigned char c : s) out += hex(c, 8);
    return out + "\n";
}

/* Positions: 0 every other byte, 1 'a', 2 'b', 3 'c', 4 '-', 5 'd'. Two
** levels; 'a' and 'b' weigh the same, '-' is ignored, 'd' is expansion 0
** ("ae") at both levels, and the element "ch" weighs as 'b'. */
std::string full_section(const std::string &flags = "00010001")
{
    return section({{"a", 1}, {"b", 2}, {"c", 3}, {"-", 4}, {"d", 5}}, 0, "5 2 1 1 3",
                   flags + "\n" + "2" + hex(2, 4) + hex('c', 8) + hex('h', 8) + "\n" + wide_chars("ae") +
                       "80028002\n"
                       "00020002\n"
                       "00020002\n"
                       "00030003\n"
                       "00010001\n"
                       "40004000\n");
}

std::vector<std::pair<std::string, std::string>> equiv_pairs(const GlLocale *loc)
{
    std::vector<std::pair<std::string, std::string>> out;
    if (loc->equiv_list == nullptr) return out;
    for (const GlEquivPair *p = loc->equiv_list; p->member != nullptr; p++)
        out.emplace_back(text_of(p->member), text_of(p->representative));
    return out;
}

TEST(LcCollate, FullFormBuildsTheListsAndTables)
{
    Loaded l = load_collate(full_section());
    ASSERT_EQ(l.read, 0) << l.error;
    ASSERT_EQ(l.finish, 0);
    GlLocale *loc = l.ctx.get();
    EXPECT_EQ(loc->coll_kind, 1);
    EXPECT_EQ(loc->level_count, 2);
    EXPECT_EQ(loc->last_position, 5);
    EXPECT_EQ(loc->largest_weight, 3);
    EXPECT_EQ(loc->level_flags[1], 1u);
    EXPECT_EQ(loc->weights[0][3], 3);
    EXPECT_EQ(loc->weights[1][5], 0x4000);
    EXPECT_EQ(loc->plain_coll, 0);
    EXPECT_EQ(loc->code_order, 0);

    ASSERT_EQ(loc->element_count, 1);
    EXPECT_EQ(loc->elements[0].position, 2);
    ASSERT_EQ(loc->elements[0].count, 2);
    EXPECT_EQ(loc->elements[0].chars[1], static_cast<gl_wchar_t>('h'));
    ASSERT_EQ(loc->expansion_count, 1);
    EXPECT_EQ(loc->expansions[0].count, 2);
    EXPECT_EQ(loc->coll_factor, 2.0);

    /* The ignored position's character, and the classes: the element and
    ** 'a' paired with 'b'; the expansion's characters with 'd'. */
    ASSERT_NE(loc->ignore_list, nullptr);
    EXPECT_EQ(text_of(loc->ignore_list[0]), "-");
    EXPECT_EQ(loc->ignore_list[1], nullptr);
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(equiv_pairs(loc), (std::vector<P>{{"ch", "b"}, {"a", "b"}, {"ae", "d"}}));

    /* Byte expansion tables: 'd' refers to expansion 0 at both levels. */
    EXPECT_EQ(loc->byte_expansions[0][(uint8_t)'d'], &loc->expansions[0]);
    EXPECT_EQ(loc->byte_expansions[1][(uint8_t)'d'], &loc->expansions[0]);
    EXPECT_EQ(loc->byte_expansions[0][(uint8_t)'a'], nullptr);
    EXPECT_EQ(loc->byte_expansions[2], nullptr);
    ASSERT_NE(loc->element_start, nullptr);
    EXPECT_EQ(loc->element_start[(uint8_t)'c'], 1);
    EXPECT_EQ(loc->element_start[(uint8_t)'h'], 0);

    /* Elements and expansions, all levels forward. */
    EXPECT_EQ(loc->coll, _gl_is_mbscoll_exp_elem);
    EXPECT_EQ(loc->fcoll, _qrv_gl_is_mbfscoll_exp_elem);
    EXPECT_EQ(loc->xfrm, gl_full_mbsxfrm);
}

TEST(LcCollate, SimpleFormReadsPositionByPosition)
{
    Loaded l = load_collate(section({{"a", 1}}, 1, "1 2 0 0 5", "00010001\n 0002 0003 0004 0005\n"));
    ASSERT_EQ(l.read, 0) << l.error;
    GlLocale *loc = l.ctx.get();
    EXPECT_EQ(loc->weights[0][0], 2);
    EXPECT_EQ(loc->weights[1][0], 3);
    EXPECT_EQ(loc->weights[0][1], 4);
    EXPECT_EQ(loc->weights[1][1], 5);
    EXPECT_EQ(loc->code_order, 1);
    EXPECT_EQ(loc->ignore_list, nullptr);
    EXPECT_EQ(loc->element_start, nullptr);
    EXPECT_EQ(loc->coll, _gl_is_mbscoll_back);
}

TEST(LcCollate, MethodChoice)
{
    /* Table: expansion count, element count, level flags; the methods. */
    const struct {
        const char *what;
        int elements, expansions;
        const char *flags;
        GlCollFn coll;
        GlCollCountedFn fcoll;
    } cases[] = {
        {"plain", 0, 0, "0001", _gl_is_mbscoll_back, _qrv_gl_is_mbfscoll_back},
        {"backward level only", 0, 0, "0002", _gl_is_mbscoll_back, _qrv_gl_is_mbfscoll_back},
        {"expansions", 0, 1, "0001", _gl_is_mbscoll_exp, _qrv_gl_is_mbfscoll_exp},
        {"elements", 1, 0, "0001", _gl_is_mbscoll_elem, _qrv_gl_is_mbfscoll_elem},
        {"both", 1, 1, "0001", _gl_is_mbscoll_exp_elem, _qrv_gl_is_mbfscoll_exp_elem},
        {"expansions and backward", 0, 1, "0002", _gl_im_mbscoll, _qrv_gl_im_mbfscoll},
        {"all three", 1, 1, "0002", _gl_im_mbscoll, _qrv_gl_im_mbfscoll},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string lines = std::string(c.flags) + "\n";
        if (c.elements) lines += trvtest::cat("2", hex(0, 4), hex('c', 8), hex('h', 8), "\n");
        if (c.expansions) lines += wide_chars("ss");
        lines += " 0002\n";
        std::string counts = "0 1 " + std::to_string(c.elements) + " " + std::to_string(c.expansions) + " 2";
        Loaded l = load_collate(section({}, 1, counts, lines));
        ASSERT_EQ(l.read, 0) << l.error;
        EXPECT_EQ(l.ctx->coll, c.coll);
        EXPECT_EQ(l.ctx->fcoll, c.fcoll);
    }
    /* A multibyte context always gets the general methods. */
    Loaded utf8 = load_whole(shipped("ja_jp/e007.lco"));
    ASSERT_EQ(utf8.read, 0);
    EXPECT_EQ(utf8.ctx->coll, _gl_im_mbscoll);
    /* A category handed to the bridge gets the bridge's methods. */
    GlLocale *loc = utf8.ctx.get();
    loc->coll_kind = 3;
    gl_choose_collation(loc);
    EXPECT_EQ(loc->coll, gl_icu_coll);
    EXPECT_EQ(loc->fcoll, gl_icu_fcoll);
    EXPECT_EQ(loc->xfrm, gl_icu_xfrm);
    /* With no bridge loaded, the call says so. */
    loc->error_cell = 0;
    EXPECT_EQ(gl_icu_coll(loc, "a", "b"), 0);
    EXPECT_EQ(loc->error_cell, GL_ENOFILE);
}

TEST(LcCollate, ElementOfThreeRaisesTheFactor)
{
    std::string lines = "0001\n3" + hex(0, 4) + hex('a', 8) + hex('b', 8) + hex('c', 8) + "\n 0002\n";
    Loaded l = load_collate(section({}, 1, "0 1 1 0 2", lines));
    ASSERT_EQ(l.read, 0) << l.error;
    EXPECT_EQ(l.ctx->coll_factor, 3.0);
    EXPECT_EQ(l.ctx->elements[0].count, 3);
}

TEST(LcCollate, EncoderWalksTheCollationTable)
{
    Loaded l = load_collate(full_section());
    ASSERT_EQ(l.read, 0);
    GlLocale *loc = l.ctx.get();
    char out[4] = {};
    EXPECT_EQ(_gl_sl_wctomb(loc, out, 0x41), 1);
    EXPECT_EQ(out[0], 'A');
    /* A single-byte code set has no character above 0xFF. */
    loc->error_cell = 0;
    EXPECT_EQ(_gl_sl_wctomb(loc, out, 0x4141), -1);
    EXPECT_EQ(loc->error_cell, GL_EILSEQ);
}

TEST(LcCollate, FaultsAreRefused)
{
    const struct {
        const char *what;
        std::string collate;
        int32_t err;
    } cases[] = {
        {"unknown kind", "as_written\n", GL_EBADFILE},
        {"kind without newline", "as_specified", GL_EBADFILE},
        {"nine levels", section({}, 1, "0 9 0 0 2", "000100010001000100010001000100010001\n" + std::string(9 * 5, ' ') + "\n"),
         GL_EBADFILE},
        {"negative levels", section({}, 1, "0 -1 0 0 2", "\n"), GL_EBADFILE},
        {"weight above the largest", section({}, 1, "0 1 0 0 2", "0001\n 0003\n"), GL_EBADFILE},
        {"marked weight above the largest", section({}, 1, "0 1 0 0 2", "0001\n 8003\n"), GL_EBADFILE},
        {"reference past the expansions", section({}, 1, "0 1 0 1 2", "0001\n" + wide_chars("ss") + " 4001\n"),
         GL_EBADFILE},
        {"position past the last", section({{"a", 2}}, 1, "1 1 0 0 2", "0001\n 0002 0002\n"), GL_EBADFILE},
        {"element position past the last", section({}, 1, "0 1 1 0 2", "0001\n1" + hex(1, 4) + hex('a', 8) + "\n 0002\n"),
         GL_EBADFILE},
        {"empty element", section({}, 1, "0 1 1 0 2", "0001\n0" + hex(0, 4) + "\n 0002\n"), GL_EBADFILE},
        {"empty expansion", section({}, 1, "0 1 0 1 2", "0001\n0\n 0002\n"), GL_EBADFILE},
        {"last position beyond 16 bits", section({}, 1, "65536 1 0 0 2", "0001\n"), GL_EBADFILE},
        {"too many expansions", section({}, 1, "0 1 0 16385 2", "0001\n"), GL_EBADFILE},
        {"counts without newline", section({}, 1, "0 1 0 0 2 7", "0001\n 0002\n"), GL_EBADFILE},
        {"flags without newline", section({}, 1, "0 1 0 0 2", "00010\n 0002\n"), GL_EBADFILE},
        {"row without newline", section({}, 0, "0 2 0 0 2", "00010001\n00020002 \n"), GL_EBADFILE},
        {"element character not in the code set",
         section({{"a", 1}, {"b", 1}}, 0, "1 1 1 0 2", "0001\n1" + hex(1, 4) + hex(0x4141, 8) + "\n0002\n0002\n"),
         GL_EILSEQ},
        {"table header broken", "as_specified\nx\n", GL_EBADFILE},
        {"table body broken", "as_specified\n1 1 1 0000\n1 1\n00001\n", 3},
        {"table keys too long", "as_specified\n5 1 1 0000\n", 21},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Loaded l = load_collate(c.collate);
        EXPECT_EQ(l.read, 1);
        EXPECT_EQ(l.error, c.err);
    }
}

TEST(LcCollate, EquivalentPositionsWithoutTextsStillPairTheOthers)
{
    /* Positions 1 and 2 weigh alike, and so do 3 and 4, and 5 and 6; no
    ** character sits at 3 to 6, so those classes hold no text. */
    Loaded l = load_collate(section({{"a", 1}, {"b", 2}}, 0, "6 1 0 0 4",
                                    "0001\n8002\n0002\n0002\n0003\n0003\n0004\n0004\n"));
    ASSERT_EQ(l.read, 0) << l.error;
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(equiv_pairs(l.ctx.get()), (std::vector<P>{{"a", "b"}}));
    EXPECT_EQ(l.ctx->ignore_list, nullptr);
}

} // namespace
