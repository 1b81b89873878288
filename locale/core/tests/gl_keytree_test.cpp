/* Tests of keyword trees: shared prefixes, case folding, the empty keyword,
** replaced values, multibyte keywords, failures while adding (the nodes made
** before stay and are freed with the tree) and the byte lower map's limit. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locale/core/gl_keytree.h"
#include "locale/core/tests/gl_locale_fixture.h"
#include "locale/core/tests/gl_test_util.h"

namespace
{

using glfix::Ctx;
using glfix::wide;

/* A tree freed at the end of the test. */
struct Tree {
    explicit Tree(GlLocale *l) : loc(l) {}
    ~Tree() { gl_wkeytree_free(loc, root); }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
    int32_t add(const char *kw, int32_t value) { return gl_wkeytree_add(loc, &root, kw, value); }
    /* "value/length", or "none". */
    std::string match(const std::vector<gl_wchar_t> &input) const
    {
        int32_t len = -7, value = -7;
        if (gl_wkeytree_match(loc, root, input.data(), &len, &value) != 0) return "none";
        return std::to_string(value) + "/" + std::to_string(len);
    }
    std::string match(const std::string &input) const { return match(wide(input)); }
    GlLocale *loc;
    GlKeyNode *root = nullptr;
};

class GlKeytree : public ::testing::Test
{
  protected:
    Ctx latin = glfix::ctype_context(glfix::latin_table(), "8859-1");
    Ctx euc = glfix::ctype_context(glfix::euc_table(), "euc");
};

TEST_F(GlKeytree, SharedPrefixesMatchTheFirstKeywordThatEnds)
{
    for (GlLocale *loc : {latin.get(), euc.get()}) {
        Tree t(loc);
        ASSERT_EQ(t.add("Jan", 0), 0);
        ASSERT_EQ(t.add("January", 10), 0);
        ASSERT_EQ(t.add("Jun", 5), 0);
        ASSERT_EQ(t.add("Mar", 2), 0);
        ASSERT_EQ(t.add("May", 4), 0);
        ASSERT_EQ(t.add("March", 12), 0);
        EXPECT_EQ(t.match("January 5"), "0/3");
        EXPECT_EQ(t.match("Jun"), "5/3");
        EXPECT_EQ(t.match("March"), "2/3");
        EXPECT_EQ(t.match("May 1"), "4/3");
        EXPECT_EQ(t.match("MAY"), "4/3");
        EXPECT_EQ(t.match("mAy"), "4/3");
        EXPECT_EQ(t.match("Ja"), "none");
        EXPECT_EQ(t.match("Jx"), "none");
        EXPECT_EQ(t.match("Apr"), "none");
        EXPECT_EQ(t.match(""), "none");
        /* The tree's shape: first characters J and M as siblings, J's
        ** children a and u. */
        ASSERT_NE(t.root, nullptr);
        EXPECT_EQ(t.root->ch, static_cast<uint32_t>('j'));
        ASSERT_NE(t.root->sibling, nullptr);
        EXPECT_EQ(t.root->sibling->ch, static_cast<uint32_t>('m'));
        EXPECT_EQ(t.root->sibling->sibling, nullptr);
        EXPECT_EQ(t.root->child->ch, static_cast<uint32_t>('a'));
        EXPECT_EQ(t.root->child->sibling->ch, static_cast<uint32_t>('u'));
    }
}

TEST_F(GlKeytree, EmptyKeywordMatchesWhenNothingElseDoes)
{
    Tree t(latin.get());
    ASSERT_EQ(t.add("AM", 0), 0);
    ASSERT_EQ(t.add("PM", 1), 0);
    EXPECT_EQ(t.match("xyz"), "none");
    ASSERT_EQ(t.add("", 9), 0);
    EXPECT_EQ(t.match("xyz"), "9/0");
    EXPECT_EQ(t.match("A"), "9/0"); /* a proper prefix falls back to it */
    EXPECT_EQ(t.match(""), "9/0");
    EXPECT_EQ(t.match("pm"), "1/2");
}

TEST_F(GlKeytree, AddingAgainReplacesTheValue)
{
    Tree t(latin.get());
    ASSERT_EQ(t.add("Dec", 11), 0);
    ASSERT_EQ(t.add("DEC", 42), 0);
    EXPECT_EQ(t.match("dec"), "42/3");
    EXPECT_EQ(t.root->child->child->sibling, nullptr); /* no second node */
}

TEST_F(GlKeytree, SingleByteFoldingUsesTheLowerMap)
{
    Tree t(latin.get());
    ASSERT_EQ(t.add("\xC9t\xC9", 3), 0); /* upper-case E acute */
    EXPECT_EQ(t.match(std::vector<gl_wchar_t>{0xE9, 'T', 0xE9, 0}), "3/3");
    /* A wide character of 256 or more has no byte: the match stops. */
    latin->error_cell = 0;
    EXPECT_EQ(t.match(std::vector<gl_wchar_t>{0x1E9, 't', 0}), "none");
    EXPECT_EQ(latin->error_cell, GL_EILSEQ);
}

TEST_F(GlKeytree, MultibyteKeywords)
{
    Tree t(euc.get());
    ASSERT_EQ(t.add("\xA1\xA2\xA1\xA3", 1), 0);
    ASSERT_EQ(t.add("\xA1\xA2\x8E\xA1", 2), 0);
    ASSERT_EQ(t.add("\x8F\xA1\xA1x", 3), 0);
    EXPECT_EQ(t.root->ch, 0xA1A2u);
    EXPECT_EQ(t.match(std::vector<gl_wchar_t>{0xA1A2, 0xA1A3, 0x41, 0}), "1/2");
    EXPECT_EQ(t.match(std::vector<gl_wchar_t>{0xA1A2, 0x8EA1, 0}), "2/2");
    EXPECT_EQ(t.match(std::vector<gl_wchar_t>{0x8FA1A1, 'X', 0}), "3/2");
    EXPECT_EQ(t.match(std::vector<gl_wchar_t>{0xA1A2, 0}), "none");
}

TEST_F(GlKeytree, RefusalsAndNullArguments)
{
    Tree t(euc.get());
    EXPECT_EQ(t.add(nullptr, 1), -1);
    EXPECT_EQ(t.root, nullptr);
    /* A bad character: the nodes made for "ab" stay and are freed later. */
    euc->error_cell = 0;
    EXPECT_EQ(t.add("ab\x80", 1), -1);
    EXPECT_EQ(euc->error_cell, GL_EILSEQ);
    ASSERT_NE(t.root, nullptr);
    EXPECT_EQ(t.match("ab"), "none");
    int32_t len = 0, value = 0;
    EXPECT_EQ(gl_wkeytree_match(euc.get(), nullptr, wide("ab").data(), &len, &value), -1);
    EXPECT_EQ(gl_wkeytree_match(euc.get(), t.root, nullptr, &len, &value), -1);
    gl_wkeytree_free(euc.get(), nullptr);
}

int allowed_mallocs;
void *limited_malloc(size_t n)
{
    return allowed_mallocs-- > 0 ? malloc(n) : nullptr;
}

TEST_F(GlKeytree, NoMemoryLeavesTheNodesMadeBefore)
{
    gltest::HookGuard hooks;
    Tree t(latin.get());
    int32_t cell = 0;
    allowed_mallocs = 2;
    gl_setextfunc(&cell, GL_EXT_MALLOC, reinterpret_cast<gl_extfunc_t>(limited_malloc));
    latin->error_cell = 0;
    EXPECT_EQ(t.add("June", 5), -1);
    EXPECT_EQ(latin->error_cell, GL_ENOMEM);
    gl_setextfunc(&cell, GL_EXT_MALLOC, nullptr);
    ASSERT_NE(t.root, nullptr);
    EXPECT_NE(t.root->child, nullptr);
    EXPECT_EQ(t.root->child->child, nullptr);
    /* The tree goes on growing from what is there. */
    EXPECT_EQ(t.add("June", 5), 0);
    EXPECT_EQ(t.match("JUNE"), "5/4");
}

} // namespace
