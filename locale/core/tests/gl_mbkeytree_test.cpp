/* Tests of the multibyte keyword trees over the shipped single-byte, UTF-8
** and EUC-JP locale objects: the cases of the wide trees again (prefixes,
** case, the empty keyword), full-width and accented keywords, letters whose
** case forms differ in byte length, undecodable bytes, freeing what a
** failed add made, and agreement with the wide tree for every keyword set
** (the same value, the length counted in input bytes). */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locale/core/gl_create.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_keytree.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_registry.h"
#include "locale/core/tests/gl_test_util.h"
#include "testsupport/trv_paths.h"

namespace
{

using gltest::EnvGuard;

const std::string PRODUCT = TRV_PRODUCT_DIR;
const std::string REGISTRY = PRODUCT + "/roz/cm3/registry";

/* A multibyte tree freed at the end of the test. */
struct MbTree {
    explicit MbTree(GlLocale *l) : loc(l) {}
    ~MbTree() { gl_mbkeytree_free(loc, root); }
    MbTree(const MbTree &) = delete;
    MbTree &operator=(const MbTree &) = delete;
    int32_t add(const char *kw, int32_t value) { return gl_mbkeytree_add(loc, &root, kw, value); }
    /* "value/bytes", or "none". */
    std::string match(const std::string &input) const
    {
        int32_t len = -7, value = -7;
        if (gl_mbkeytree_match(loc, root, input.c_str(), &len, &value) != 0) return "none";
        return std::to_string(value) + "/" + std::to_string(len);
    }
    GlLocale *loc;
    GlMbKeyNode *root = nullptr;
};

struct WTree {
    explicit WTree(GlLocale *l) : loc(l) {}
    ~WTree() { gl_wkeytree_free(loc, root); }
    WTree(const WTree &) = delete;
    WTree &operator=(const WTree &) = delete;
    GlLocale *loc;
    GlKeyNode *root = nullptr;
};

/* The input as wide characters up to its end or its first undecodable
** byte, and the byte offset of each character's end. */
struct Wide {
    std::vector<gl_wchar_t> chars;
    std::vector<int32_t> ends;
};

Wide widen(GlLocale *loc, const std::string &s)
{
    Wide w;
    size_t pos = 0;
    while (pos < s.size()) {
        gl_wchar_t wc = 0;
        int32_t n = loc->single_byte ? 1 : gl_full_mbtowc(loc, &wc, s.c_str() + pos, 4);
        if (loc->single_byte) wc = static_cast<uint8_t>(s[pos]);
        if (n <= 0) break;
        w.chars.push_back(wc);
        pos += static_cast<size_t>(n);
        w.ends.push_back(static_cast<int32_t>(pos));
    }
    w.chars.push_back(0);
    return w;
}

/* The wide tree's answer in the multibyte tree's terms: its value and the
** bytes of the characters it used. */
std::string wide_match(GlLocale *loc, const GlKeyNode *tree, const std::string &input)
{
    Wide w = widen(loc, input);
    int32_t len = -7, value = -7;
    if (gl_wkeytree_match(loc, tree, w.chars.data(), &len, &value) != 0) return "none";
    int32_t bytes = len == 0 ? 0 : w.ends[static_cast<size_t>(len) - 1];
    return std::to_string(value) + "/" + std::to_string(bytes);
}

class GlMbKeytree : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        gl_free_registry_cache();
        for (const char *spec : {"en_us.8859-1", "en_us.utf8", "ja_jp.ujis"}) {
            GlLocale *loc = nullptr;
            ASSERT_EQ(gl_lc_load(&loc, spec, REGISTRY.c_str(), nullptr), 0) << spec;
            locs.push_back(loc);
        }
        ASSERT_TRUE(latin()->single_byte);
        ASSERT_NE(latin()->lower_map, nullptr);
        ASSERT_FALSE(utf8()->single_byte);
        ASSERT_FALSE(ujis()->single_byte);
    }
    void TearDown() override
    {
        for (GlLocale *loc : locs) gl_lc_unload(loc);
        gl_free_registry_cache();
    }
    GlLocale *latin() { return locs[0]; }
    GlLocale *utf8() { return locs[1]; }
    GlLocale *ujis() { return locs[2]; }

    /* Builds both trees from the keywords (value = position) and checks
    ** each input against both; returns the multibyte answers. */
    std::vector<std::string> both(GlLocale *loc, const std::vector<std::string> &keywords,
                                  const std::vector<std::string> &inputs)
    {
        MbTree mb(loc);
        WTree wt(loc);
        for (size_t i = 0; i < keywords.size(); i++) {
            EXPECT_EQ(mb.add(keywords[i].c_str(), static_cast<int32_t>(i)), 0) << keywords[i];
            EXPECT_EQ(gl_wkeytree_add(loc, &wt.root, keywords[i].c_str(), static_cast<int32_t>(i)), 0)
                << keywords[i];
        }
        std::vector<std::string> out;
        for (const std::string &in : inputs) {
            std::string got = mb.match(in);
            EXPECT_EQ(got, wide_match(loc, wt.root, in)) << "input '" << in << "'";
            out.push_back(got);
        }
        return out;
    }

    gltest::HookGuard hooks;
    EnvGuard product{"DIZUROZAVOR", PRODUCT};
    EnvGuard useglu{"GL_USEGLU", std::nullopt};
    std::vector<GlLocale *> locs;
};

TEST_F(GlMbKeytree, TheWideTreesCasesInEveryLocale)
{
    const std::vector<std::string> months = {"Jan", "January", "Jun", "Mar", "May", "March"};
    const std::vector<std::string> inputs = {"January 5", "Jun", "March", "May 1", "MAY", "mAy",
                                             "Ja",        "Jx",  "Apr",   ""};
    const std::vector<std::string> want = {"0/3", "2/3", "3/3", "4/3", "4/3", "4/3",
                                           "none", "none", "none", "none"};
    for (GlLocale *loc : locs) EXPECT_EQ(both(loc, months, inputs), want);

    /* The tree's shape: first bytes j and m as siblings, j's children a
    ** and u. */
    MbTree t(utf8());
    for (const char *kw : {"Jan", "Jun", "Mar"}) ASSERT_EQ(t.add(kw, 1), 0);
    ASSERT_NE(t.root, nullptr);
    EXPECT_EQ(t.root->byte, 'j');
    ASSERT_NE(t.root->sibling, nullptr);
    EXPECT_EQ(t.root->sibling->byte, 'm');
    EXPECT_EQ(t.root->sibling->sibling, nullptr);
    EXPECT_EQ(t.root->child->byte, 'a');
    EXPECT_EQ(t.root->child->sibling->byte, 'u');
}

TEST_F(GlMbKeytree, EmptyKeywordAndReplacedValues)
{
    for (GlLocale *loc : locs) {
        MbTree t(loc);
        ASSERT_EQ(t.add("AM", 0), 0);
        ASSERT_EQ(t.add("PM", 1), 0);
        EXPECT_EQ(t.match("xyz"), "none");
        ASSERT_EQ(t.add("", 9), 0);
        EXPECT_EQ(t.match("xyz"), "9/0");
        EXPECT_EQ(t.match("A"), "9/0"); /* a proper prefix falls back to it */
        EXPECT_EQ(t.match(""), "9/0");
        EXPECT_EQ(t.match("pm"), "1/2");
        ASSERT_EQ(t.add("am", 5), 0);
        EXPECT_EQ(t.match("Am"), "5/2");
        EXPECT_EQ(t.root->child->sibling, nullptr) << "no second node for the same keyword";
    }
    /* Agreement with the wide tree, the empty keyword included. */
    for (GlLocale *loc : locs)
        both(loc, {"AM", "PM", ""}, {"xyz", "A", "", "pm", "AMx"});
}

TEST_F(GlMbKeytree, AccentedAndFullWidthKeywords)
{
    /* Upper-case E acute, in each code set's bytes. */
    EXPECT_EQ(both(latin(), {"\xC9t\xC9", "\xE9l\xE8ve"}, {"\xE9T\xE9!", "\xC9L\xC8VE", "\xC9T"}),
              (std::vector<std::string>{"0/3", "1/5", "none"}));
    EXPECT_EQ(both(utf8(), {"\xC3\x89t\xC3\x89", "\xC3\xA9l\xC3\xA8ve"},
                   {"\xC3\xA9T\xC3\xA9!", "\xC3\x89L\xC3\x88VE", "\xC3\x89T"}),
              (std::vector<std::string>{"0/5", "1/7", "none"}));
    /* A two-byte character takes two levels. */
    MbTree t(utf8());
    ASSERT_EQ(t.add("\xC3\x89", 1), 0);
    EXPECT_EQ(t.root->byte, 0xC3);
    ASSERT_NE(t.root->child, nullptr);
    EXPECT_EQ(t.root->child->byte, 0xA9);
    EXPECT_EQ(t.root->child->end, 1);

    /* Full-width JAN against full-width jan (and Greek alpha beta). */
    EXPECT_EQ(both(ujis(), {"\xA3\xCA\xA3\xC1\xA3\xCE", "\xA6\xA1\xA6\xA2"},
                   {"\xA3\xEA\xA3\xE1\xA3\xEE\xA1\xA1", "\xA6\xC1\xA6\xC2", "\xA3\xEA\xA3\xE1", "JAN"}),
              (std::vector<std::string>{"0/6", "1/4", "none", "none"}));
    EXPECT_EQ(both(utf8(), {"\xEF\xBC\xAA\xEF\xBC\xA1\xEF\xBC\xAE"},
                   {"\xEF\xBD\x8A\xEF\xBD\x81\xEF\xBD\x8E", "JAN"}),
              (std::vector<std::string>{"0/9", "none"}));
}

TEST_F(GlMbKeytree, CaseFormsOfAnotherByteLength)
{
    /* The Kelvin sign (three bytes) folds to k (one byte); capital I with
    ** dot above (two bytes) to i. The length is the input's bytes. */
    EXPECT_EQ(both(utf8(), {"\xE2\x84\xAAm", "\xC4\xB0n"},
                   {"KM", "km", "\xE2\x84\xAAM", "\xE2\x84\xAA\xE2\x84\xAA", "In", "\xC4\xB0N"}),
              (std::vector<std::string>{"0/2", "0/2", "0/4", "none", "1/2", "1/3"}));
    MbTree t(utf8());
    ASSERT_EQ(t.add("\xE2\x84\xAA", 4), 0);
    EXPECT_EQ(t.root->byte, 'k');
    EXPECT_EQ(t.root->child, nullptr);
}

TEST_F(GlMbKeytree, UndecodableBytes)
{
    for (GlLocale *loc : {utf8(), ujis()}) {
        MbTree t(loc);
        ASSERT_EQ(t.add("Jan", 1), 0);
        /* An input byte that does not decode ends the walk. */
        EXPECT_EQ(t.match("Ja\xFF"), "none");
        EXPECT_EQ(t.match("\xFF"), "none");
        ASSERT_EQ(t.add("", 7), 0);
        EXPECT_EQ(t.match("J\xFFn"), "7/0");
        both(loc, {"Jan", ""}, {"Ja\xFF", "J\xFFn", "\xFF"});
        /* A keyword byte that does not decode stops the add; the nodes made
        ** for "Ma" stay and are freed with the tree. */
        loc->error_cell = 0;
        EXPECT_EQ(t.add("Ma\xFFy", 2), -1);
        EXPECT_EQ(loc->error_cell, GL_EILSEQ);
        EXPECT_EQ(t.match("May"), "7/0");
        /* A character cut by the end of the keyword. */
        EXPECT_EQ(t.add(loc == utf8() ? "x\xC3" : "x\xA3", 3), -1);
    }
    /* Every byte is a character of the single-byte code set. */
    MbTree t(latin());
    ASSERT_EQ(t.add("a\x81", 1), 0);
    EXPECT_EQ(t.match("A\x81"), "1/2");
}

TEST_F(GlMbKeytree, NullArgumentsAndNoMemory)
{
    MbTree t(utf8());
    EXPECT_EQ(t.add(nullptr, 1), -1);
    EXPECT_EQ(gl_mbkeytree_add(utf8(), nullptr, "x", 1), -1);
    EXPECT_EQ(t.root, nullptr);
    int32_t len = 0, value = 0;
    EXPECT_EQ(gl_mbkeytree_match(utf8(), nullptr, "x", &len, &value), -1);
    ASSERT_EQ(t.add("x", 1), 0);
    EXPECT_EQ(gl_mbkeytree_match(utf8(), t.root, nullptr, &len, &value), -1);
    gl_mbkeytree_free(utf8(), nullptr);
}

int allowed_mallocs;
void *limited_malloc(size_t n) { return allowed_mallocs-- > 0 ? malloc(n) : nullptr; }

TEST_F(GlMbKeytree, NoMemoryLeavesTheNodesMadeBefore)
{
    MbTree t(utf8());
    int32_t cell = 0;
    allowed_mallocs = 3;
    gl_setextfunc(&cell, GL_EXT_MALLOC, reinterpret_cast<gl_extfunc_t>(limited_malloc));
    utf8()->error_cell = 0;
    EXPECT_EQ(t.add("\xC3\x89t\xC3\x89", 5), -1); /* five bytes: three nodes made */
    EXPECT_EQ(utf8()->error_cell, GL_ENOMEM);
    gl_setextfunc(&cell, GL_EXT_MALLOC, nullptr);
    ASSERT_NE(t.root, nullptr);
    ASSERT_NE(t.root->child, nullptr);
    ASSERT_NE(t.root->child->child, nullptr);
    EXPECT_EQ(t.root->child->child->child, nullptr);
    EXPECT_EQ(t.match("\xC3\xA9t"), "none");
    /* The tree goes on growing from what is there. */
    EXPECT_EQ(t.add("\xC3\x89t\xC3\x89", 5), 0);
    EXPECT_EQ(t.match("\xC3\xA9T\xC3\x89"), "5/5");
}

} // namespace
