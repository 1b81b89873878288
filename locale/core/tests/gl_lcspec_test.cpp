/* Tests of the per-category locale specifications: short to six-category
** form and back, the long-form test, one category's value and file names
** back to specifications, against the installed code-set registry and real
** locale object files (in a directory of the test's own and the shipped
** ones found by the data-file search). */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_lcspec.h"
#include "locale/core/gl_registry.h"
#include "locale/core/gl_spec.h"
#include "locale/core/tests/gl_test_util.h"
#include "testsupport/trv_paths.h"

namespace
{

using gltest::EnvGuard;
using gltest::HookGuard;

/* spec with the value of one category (2 to 7) replaced. */
std::string with_value(std::string spec, int32_t category, const std::string &value)
{
    // The names carry their " = " so that a match ends exactly where the value begins. Category 2
    // is index 0 and category 7 is index 5; a number outside that range would read past the array.
    const char *names[] = {"GL_CTYPE = ",    "GL_COLLATE = ", "GL_NUMERIC = ",
                           "GL_MONETARY = ", "GL_TIME = ",    "GL_MESSAGES = "};
    // The category must be present in spec, since a failed find is not checked here. In
    // all_six("en_us.utf8") with category 3, GL_COLLATE starts at 24, its 13-character prefix puts
    // at at 37, and end is 47.
    size_t at = spec.find(names[category - 2]) + strlen(names[category - 2]);
    // The last category has no separator after it, so npos means that the value runs to the end of
    // the string.
    size_t end = spec.find(" ; ", at);
    return spec.replace(at, (end == std::string::npos ? spec.size() : end) - at, value);
}

/* The six-category form with one value everywhere. */
std::string all_six(const std::string &value)
{
    // The tests compare whole strings with this, so the order of the categories and the blanks
    // around '=' and ';' are part of what is expected from the conversions.
    return "GL_CTYPE = " + value + " ; GL_COLLATE = " + value + " ; GL_NUMERIC = " + value +
           " ; GL_MONETARY = " + value + " ; GL_TIME = " + value + " ; GL_MESSAGES = " + value;
}

// The registry cache is emptied before and after each test, so that no result rests on a code set
// looked up by an earlier one. Tests that check an error clear the cell again between calls,
// because a successful call is not relied on to clear it.
class GlLcSpec : public ::testing::Test
{
  protected:
    void SetUp() override { gl_free_registry_cache(); }
    void TearDown() override { gl_free_registry_cache(); }

    HookGuard hooks;
    EnvGuard gl_path{"GL_PATH", std::nullopt};
    EnvGuard product{"DIZUROZAVOR", std::string(TRV_PRODUCT_DIR)};
    // The path must be declared before r: members are initialised in order of declaration, and r
    // points into this string for the life of the fixture.
    const std::string reg = std::string(TRV_PRODUCT_DIR) + "/roz/cm3/registry";
    const char *r = reg.c_str();
    int32_t cell = 0;
    // One buffer takes the short form, a single value and the six-category form alike, so it has
    // the size of the file-name form.
    char out[GL_LC_FNAME_SPEC_SIZE] = {};
};

// The value is folded to lower case, the modifier included, and then repeated for the six
// categories. The code-set name is kept as an alias and not replaced by its number: "8859-1" stays
// "8859-1".
TEST_F(GlLcSpec, ShortToLong)
{
    struct Case {
        const char *spec, *value;
    } cases[] = {
        {"EN_us.UTF8", "en_us.utf8"},
        {"en_us.8859-1", "en_us.8859-1"},
        {"De_DE.CP1252@EURO", "de_de.cp1252@euro"},
        {"de_de.cp1252@euro ; GL_TIME = x", "de_de.cp1252@euro"}, /* the rest is not the value's */
        {"ja_jp.sjis-s", "ja_jp.sjis-s"},
    };
    for (const auto &c : cases) {
        cell = 0;
        // A failure ends the test here, as out could still hold the value of the case before.
        ASSERT_EQ(gl_lc_short2lc_long(&cell, c.spec, out, r), 0) << c.spec;
        EXPECT_EQ(std::string(out), all_six(c.value)) << c.spec;
        EXPECT_EQ(cell, 0);
    }
}

// The registry path does not exist, so success shows that a spec with no code set is converted
// without a lookup.
TEST_F(GlLcSpec, ShortToLongWithoutCodeSetNeedsNoRegistry)
{
    ASSERT_EQ(gl_lc_short2lc_long(&cell, "EN_US", out, "/nonexistent/registry"), 0);
    EXPECT_EQ(std::string(out), all_six("en_us"));
}

TEST_F(GlLcSpec, ShortToLongRefusesMalformedSpecs)
{
    // The accepted shape is two letters, '_', two letters, then optionally '.' with a code-set
    // name and '@' with a modifier of one to four characters. The entries break it at one place
    // after another, from left to right.
    const char *bad[] = {
        "",
        "en_usa",                       /* three-letter territory */
        "fra_ca.819",                   /* three-letter language */
        "en_us;",                       /* ';' after the territory */
        "en_us .utf8",                  /* white space after the territory */
        "en_us.",                       /* no code-set name */
        "en_us.#utf8",                  /* a name starting with '#' */
        "en_us.utf8;x",                 /* ';' after the name */
        "en_us.utf8 ; GL_TIME",         /* only '@' or the end after the name */
        "en_us.utf8@",                  /* an empty modifier */
        "en_us.utf8@euros",             /* a five-character modifier */
        "en_us.utf8@eu;",               /* ';' after the modifier */
        "en_us.utf8@eu x",              /* white space that is no separator */
        "en_us.abcdefghijklmnopqrstuv", /* a 22-character code-set name */
    };
    for (const char *spec : bad) {
        // Without the reset, GL_EINVAL left by the previous spec would hide a call that fails
        // without setting the cell.
        cell = 0;
        EXPECT_EQ(gl_lc_short2lc_long(&cell, spec, out, r), -1) << spec;
        EXPECT_EQ(cell, GL_EINVAL) << spec;
    }
    EXPECT_EQ(gl_lc_short2lc_long(&cell, nullptr, out, r), -1);
    EXPECT_EQ(gl_lc_short2lc_long(&cell, "en_us", nullptr, r), -1);
    // The spec is malformed on purpose: the call has an error to report and must manage without a
    // cell to put it in.
    EXPECT_EQ(gl_lc_short2lc_long(nullptr, "en_usa", out, r), -1);
}

// Two failures are told apart: a name that the registry does not know gives GL_EINVAL, while a
// registry that cannot be found gives GL_ENOTFOUND. The three conversions must pass on the second
// one and not turn it into GL_EINVAL.
TEST_F(GlLcSpec, UnknownCodeSetKeepsTheLookupsError)
{
    EXPECT_EQ(gl_lc_short2lc_long(&cell, "en_us.nosuchset", out, r), -1);
    EXPECT_EQ(cell, GL_EINVAL);
    cell = 0;
    EXPECT_EQ(gl_lc_short2lc_long(&cell, "en_us.utf8", out, "/nonexistent/registry"), -1);
    EXPECT_EQ(cell, GL_ENOTFOUND);
    cell = 0;
    EXPECT_EQ(
        gl_lc_spec2lc_short(&cell, all_six("en_us.utf8").c_str(), out, "/nonexistent/registry"),
        -1);
    EXPECT_EQ(cell, GL_ENOTFOUND);
    // The output buffer is therefore no sign of success; a caller has to look at the return value.
    EXPECT_STREQ(out, "en_us.utf8"); /* written before the lookup */
    cell = 0;
    EXPECT_EQ(gl_lc_spec2category(&cell, all_six("en_us.nosuchset").c_str(), 4, out, r), -1);
    EXPECT_EQ(cell, GL_EINVAL);
    cell = 0;
    EXPECT_EQ(
        gl_lc_spec2category(&cell, all_six("en_us.utf8").c_str(), 4, out, "/nonexistent/registry"),
        -1);
    EXPECT_EQ(cell, GL_ENOTFOUND);
}

// This is a test of form alone: no registry is passed, and a code set such as "x" is accepted. A
// subset of the categories in any order will do, and one separator may end the spec, but a second
// one after it is an error.
TEST_F(GlLcSpec, LongSpecTest)
{
    struct Case {
        const char *spec;
        int32_t rc;
    } cases[] = {
        {"GL_CTYPE = en_us.8859-1 ; GL_TIME = fr_fr.8859-1", 0}, /* code sets are not compared */
        {"GL_CTYPE = en_us.8859-1 ; GL_TIME = fr_fr.utf8 ; ", 0},
        {"GL_MESSAGES = en_us", 0},
        {"GL_COLLATE = de_de.cp1252@euro ; GL_CTYPE = de_de.x", 0},
        {"GL_CTYPE = en_us.8859-1 ; GL_CTYPE = en_us.8859-1", -1}, /* named twice */
        {"en_us.8859-1", -1},                                      /* a short spec */
        {"", -1},
        {"GL_ALL = en_us.utf8", -1},
        {"GL_CTYPE=en_us.utf8", -1},
        {"GL_CTYPE = fra_ca.utf8", -1},
        {"GL_CTYPE = en_us;utf8", -1},
        {"GL_CTYPE = en_us#", -1},
        {"GL_CTYPE = en_us .utf8", -1},
        {"GL_CTYPE = en_us.utf8;", -1},
        {"GL_CTYPE = en_us.utf8  ; GL_TIME = en_us", -1},
        {"GL_CTYPE = en_us.utf8@eu-x", -1},
        {"GL_CTYPE = en_us.utf8 ;GL_TIME = en_us", -1},
        {"GL_CTYPE = en_us.utf8 ; en_us", -1},
        {"GL_CTYPE = en_us.utf8 ; ; ", -1},
    };
    for (const auto &c : cases) {
        cell = 0;
        EXPECT_EQ(gl_is_lc_spec(&cell, c.spec), c.rc) << c.spec;
        EXPECT_EQ(cell, c.rc == 0 ? 0 : GL_EINVAL) << c.spec;
    }
    EXPECT_EQ(gl_is_lc_spec(&cell, nullptr), -1);
}

TEST_F(GlLcSpec, ShortLongRoundTrip)
{
    const char *shorts[] = {"EN_US", "En_Us.UTF8", "de_de.cp1252@Euro", "ja_jp.sjis-s",
                            "th_th.thai620"};
    for (const char *s : shorts) {
        // The long form needs a buffer of its own, because it is the input of the calls below that
        // write to out and one.
        char lng[GL_LC_LONG_SIZE];
        ASSERT_EQ(gl_lc_short2lc_long(&cell, s, lng, r), 0) << s;
        ASSERT_EQ(gl_is_lc_spec(&cell, lng), 0) << lng;
        ASSERT_EQ(gl_lc_spec2lc_short(&cell, lng, out, r), 0) << lng;
        std::string lower(s);
        // The expected text is in lower case because the first conversion folds the spec. The cast
        // below keeps the argument of tolower in the range of unsigned char, outside which its
        // behaviour is undefined.
        for (char &ch : lower)
            ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        EXPECT_STREQ(out, lower.c_str());
        // With the same value in all six categories, asking for any one of them must give the
        // short spec again.
        for (int32_t cat = 2; cat <= 7; cat++) {
            char one[GL_LC_VALUE_SIZE];
            ASSERT_EQ(gl_lc_spec2category(&cell, lng, cat, one, r), 0) << lng << " " << cat;
            EXPECT_STREQ(one, lower.c_str());
        }
    }
}

// A short spec can stand for a long one only if the six categories are present and have the same
// language, territory, code set and modifier.
TEST_F(GlLcSpec, LongToShortNeedsAgreement)
{
    /* Any order and any case agree. */
    const char *agree =
        "GL_TIME = EN_US.utf8 ; GL_CTYPE = en_us.UTF8 ; GL_COLLATE = en_us.utf8 ; "
        "GL_MESSAGES = en_US.utf8 ; GL_NUMERIC = en_us.utf8 ; GL_MONETARY = en_us.utf8";
    ASSERT_EQ(gl_lc_spec2lc_short(&cell, agree, out, r), 0);
    EXPECT_STREQ(out, "en_us.utf8");

    std::string base = all_six("en_us.utf8");
    // The substr from the first " ; " keeps that separator and drops only the GL_CTYPE part, which
    // is then put back with another value. In the replace, 11 is the length of "GL_CTYPE = " and
    // 13 that of "en_us.utf8@eu", so only the first modifier changes.
    const std::string bad[] = {
        "GL_CTYPE = en_gb.utf8" + base.substr(base.find(" ; ")),    /* another territory */
        base.substr(0, base.rfind(" ; ")),                          /* GL_MESSAGES missing */
        "GL_CTYPE = en_us.8859-1" + base.substr(base.find(" ; ")),  /* another code set */
        "GL_CTYPE = en_us.utf8@eu" + base.substr(base.find(" ; ")), /* a modifier in one */
        "GL_CTYPE = en_us" + base.substr(base.find(" ; ")),         /* a code set missing */
        all_six("en_us.utf8@eu").replace(11, 13, "en_us.utf8@de"),  /* modifiers differ */
        all_six("en_us.utf8 x"),
    };
    for (const std::string &s : bad) {
        cell = 0;
        EXPECT_EQ(gl_lc_spec2lc_short(&cell, s.c_str(), out, r), -1) << s;
        EXPECT_EQ(cell, GL_EINVAL) << s;
    }
}

TEST_F(GlLcSpec, OneCategory)
{
    // The names 8859-1, 819 and latin-1 differ but lead to one code set in the registry, which is
    // what counts; languages and modifiers are free to differ. The value comes back with language,
    // territory and code set in lower case, but the modifier keeps its case, as in "@Eu".
    std::string mixed =
        "GL_CTYPE = en_us.8859-1 ; GL_COLLATE = de_DE.819 ; GL_NUMERIC = EN_US.latin-1 ; "
        "GL_MONETARY = en_us.819@Eu ; GL_TIME = fr_ca.8859-1 ; GL_MESSAGES = en_us.819";
    struct Case {
        int32_t cat;
        const char *value;
    } cases[] = {
        {2, "en_us.8859-1"}, {3, "de_de.819"},    {4, "en_us.latin-1"},
        {5, "en_us.819@Eu"}, {6, "fr_ca.8859-1"}, {7, "en_us.819"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(gl_lc_spec2category(&cell, mixed.c_str(), c.cat, out, r), 0) << c.cat;
        EXPECT_STREQ(out, c.value);
    }

    /* A value without a code set is given without reading the others. */
    std::string t = "GL_CTYPE = en_us.utf8 ; GL_COLLATE = en_us.utf8 ; GL_NUMERIC = en_us.utf8 ; "
                    "GL_MONETARY = en_us.nosuchset ; GL_TIME = FR_FR ; GL_MESSAGES = en_us.8859-1";
    // GL_MONETARY still names an unknown code set here, so success for category 6 proves that it
    // was not looked up.
    ASSERT_EQ(gl_lc_spec2category(&cell, t.c_str(), 6, out, r), 0);
    EXPECT_STREQ(out, "fr_fr");
    /* Otherwise all six must name one code set. */
    cell = 0;
    t.replace(t.find("en_us.nosuchset"), 15, "en_us.utf8");
    t.replace(t.find("FR_FR"), 5, "fr_fr.utf8");
    // The five other values now name utf8, and GL_MESSAGES alone names 8859-1. The call fails
    // although the category asked for, GL_CTYPE, is well formed and known.
    EXPECT_EQ(gl_lc_spec2category(&cell, t.c_str(), 2, out, r), -1);
    EXPECT_EQ(cell, GL_EINVAL);
}

TEST_F(GlLcSpec, OneCategoryRefusals)
{
    std::string base = all_six("en_us.utf8");
    struct Case {
        // The specs are built from temporaries, so the case must own its string; a pointer would
        // dangle once the array is initialised.
        std::string spec;
        int32_t cat;
    } cases[] = {
        {base, 1}, /* not one category: a failure, not a silent success */
        {base, 8},
        {base, 0},
        {" " + base, 2},                        /* must begin with a name */
        {base.substr(0, base.rfind(" ; ")), 2}, /* GL_MESSAGES missing */
        {with_value(base, 3, "xx"), 2},         /* every language and territory is read */
        {"GL_CTYPE = en_us" + base.substr(base.find(" ; ")), 3}, /* one without a code set */
        {"GL_CTYPE = en_us x" + base.substr(base.find(" ; ")), 2},
        {"GL_CTYPE = en_us.#x" + base.substr(base.find(" ; ")), 3},
        {"GL_CTYPE = en_us.utf8@toolong" + base.substr(base.find(" ; ")), 2},
    };
    for (const auto &c : cases) {
        cell = 0;
        strcpy(out, "untouched");
        EXPECT_EQ(gl_lc_spec2category(&cell, c.spec.c_str(), c.cat, out, r), -1)
            << c.spec << " " << c.cat;
        EXPECT_EQ(cell, GL_EINVAL) << c.spec;
    }
}

class GlLcFnameSpec : public GlLcSpec
{
  protected:
    trvtest::TempDir dir;
    // The name is relative to dir and uses '/', whereas the specs under test separate directory
    // and file with a backslash. Several files may share a directory, since creating an existing
    // one is no error.
    void add(const std::string &name)
    {
        std::filesystem::path p = dir.path() + "/" + name;
        std::filesystem::create_directories(p.parent_path());
        trvtest::write_file(p.string(), "FILE_TYPE=locale_object\n");
    }
};

// The first four characters of a file name are the code-set number in hexadecimal and the rest, up
// to ".lco", is the modifier: 0333 is 819, 04e4euro is 1252 with "@euro", and e01c is 57372.
TEST_F(GlLcFnameSpec, FileNamesToSpec)
{
    add("en_us/0333.lco");
    // The spec asks for EN_US\0333AB.lco, so the object is found under its lower-case name while
    // the modifier is given back as "@AB".
    add("en_us/0333ab.lco");
    add("de_de/04e4euro.lco");
    // A three-letter language is accepted in a file name, though the short form refuses
    // "fra_ca.819".
    add("fra_ca/e01c.lco");
    std::string in = "GL_CTYPE = en_us\\0333.lco ; GL_COLLATE = EN_US\\0333AB.lco ; GL_NUMERIC = "
                     "en_us\\0333.lco ; GL_MONETARY = de_de\\04e4euro.lco ; GL_TIME = "
                     "fra_ca\\e01c.lco ; GL_MESSAGES = en_us\\0333.lco";
    ASSERT_EQ(gl_lc_fname2lc_spec(&cell, in.c_str(), out, dir.path().c_str()), 0);
    EXPECT_STREQ(
        out, "GL_CTYPE = en_us.819 ; GL_COLLATE = en_us.819@AB ; GL_NUMERIC = en_us.819 ; "
             "GL_MONETARY = de_de.1252@euro ; GL_TIME = fra_ca.57372 ; GL_MESSAGES = en_us.819");
    EXPECT_EQ(cell, 0);

    /* One object missing: not found. */
    std::string missing = in;
    // Only GL_TIME changes, to an object that was not added. The other five exist, and still the
    // whole conversion fails.
    missing.replace(missing.find("fra_ca\\e01c"), 11, "fra_ca\\e01d");
    EXPECT_EQ(gl_lc_fname2lc_spec(&cell, missing.c_str(), out, dir.path().c_str()), -1);
    EXPECT_EQ(cell, GL_ENOTFOUND);
}

TEST_F(GlLcFnameSpec, FileNamesFoundByTheSearch)
{
    std::string in = all_six("ja_jp\\03a4.lco");
    // With a null directory the objects come from the data-file search and not from dir. 03a4 is
    // 932 in decimal.
    ASSERT_EQ(gl_lc_fname2lc_spec(&cell, in.c_str(), out, nullptr), 0);
    EXPECT_EQ(std::string(out), all_six("ja_jp.932"));
    cell = 0;
    in = all_six("ja_jp\\03a5.lco");
    EXPECT_EQ(gl_lc_fname2lc_spec(&cell, in.c_str(), out, nullptr), -1);
    EXPECT_EQ(cell, GL_ENOTFOUND);
}

TEST_F(GlLcFnameSpec, MalformedFileNameSpecs)
{
    // The object exists, so the failures below come from the form of the spec: GL_EINVAL, where a
    // missing object would give GL_ENOTFOUND.
    add("en_us/0333.lco");
    std::string base = all_six("en_us\\0333.lco");
    const std::string bad[] = {
        base.substr(0, base.rfind(" ; ")),                           /* a category missing */
        "GL_CTYPE = en_us.0333.lco" + base.substr(base.find(" ; ")), /* no backslash */
        "GL_CTYPE = e1_us\\0333.lco" + base.substr(base.find(" ; ")),
        "GL_CTYPE = en_us\\0333.lco ; " + base, /* GL_CTYPE twice */
        base + " ; x",
    };
    for (const std::string &s : bad) {
        cell = 0;
        EXPECT_EQ(gl_lc_fname2lc_spec(&cell, s.c_str(), out, dir.path().c_str()), -1) << s;
        EXPECT_EQ(cell, GL_EINVAL) << s;
    }
    /* A path of 1024 characters or more is not found. */
    std::string deep(1100, 'd');
    cell = 0;
    EXPECT_EQ(gl_lc_fname2lc_spec(&cell, base.c_str(), out, deep.c_str()), -1);
    EXPECT_EQ(cell, GL_ENOTFOUND);
}

/* A short spec through its locale object names and back: what a host that
** stores per-category names gets back is the normal code-set number. */
TEST_F(GlLcFnameSpec, RoundTripThroughFileNames)
{
    char lng[GL_LC_LONG_SIZE];
    // The alias is lost on the way: latin-1 is looked up as 819, written as 0333 in the file name
    // and read back as "819". The two names mean the same code set, but the strings must not be
    // compared.
    ASSERT_EQ(gl_lc_short2lc_long(&cell, "EN_US.latin-1", lng, r), 0);
    char fnames[GL_LC_LONG_FNAME_SIZE(0)];
    ASSERT_EQ(gl_lc_spec2lc_fname(&cell, lng, fnames, r, nullptr), 0);
    EXPECT_EQ(std::string(fnames), all_six("en_us\\0333.lco"));
    ASSERT_EQ(gl_lc_fname2lc_spec(&cell, fnames, out, nullptr), 0);
    EXPECT_EQ(std::string(out), all_six("en_us.819"));
    char back[GL_LC_VALUE_SIZE];
    // The six-category text in out is the input now, so the short form goes to a separate buffer.
    ASSERT_EQ(gl_lc_spec2lc_short(&cell, out, back, r), 0);
    EXPECT_STREQ(back, "en_us.819");
}

} // namespace
