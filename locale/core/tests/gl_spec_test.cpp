/* Tests of locale specifications: short and long forms to locale object
** names and back, message directories, conversion object names, pieces and
** the normal form, against the installed code-set registry. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_registry.h"
#include "locale/core/gl_spec.h"
#include "locale/core/tests/gl_test_util.h"
#include "testsupport/trv_paths.h"

namespace {

using gltest::EnvGuard;
using gltest::HookGuard;

// Fixture for the specification tests: each test gets its own error cell, output buffer and
// registry path, and the functions under test are handed the path explicitly instead of finding
// one themselves.
class GlSpec : public ::testing::Test {
  protected:
    // The cache is dropped before and after each test, so that a test naming another registry, as
    // LookupErrorsKeptOnlyForBareNames does, leaves nothing behind for the next one and takes
    // nothing over.
    void SetUp() override { gl_free_registry_cache(); }
    void TearDown() override { gl_free_registry_cache(); }

    HookGuard hooks;
    EnvGuard gl_path{"GL_PATH", std::nullopt};
    // Must stay declared before r: members are initialised in declaration order and r points into
    // this string's storage, which is const and so does not move during the test.
    const std::string reg = std::string(TRV_PRODUCT_DIR) + "/roz/cm3/registry";
    const char *r = reg.c_str();
    // Receives the error code. Tests set it back to 0 before a call whose code they check, since a
    // value left by an earlier failure would otherwise pass for the new one.
    int32_t cell = 0;
    // Large enough to be used as two halves of 256 bytes, which NormalForms does to hold two
    // results side by side.
    char out[512] = {};
};

TEST_F(GlSpec, CategoryNames)
{
    // Receives the length of the category name alone: for "GL_MESSAGES = en_us.819" that is 11,
    // without the " = " that follows.
    int32_t len = 0;
    EXPECT_EQ(gl_category_from_name("GL_MESSAGES = en_us.819", &len), 6);
    EXPECT_EQ(len, 11);
    EXPECT_EQ(gl_category_from_name("GL_TIME", &len), 3);
    EXPECT_EQ(len, 7);
    EXPECT_EQ(gl_category_from_name("GL_NUMERICS", &len), 5); /* a text that begins with the name */
    // Category names are matched by case, and GL_ALL is not a category that a specification can
    // name; both give 0.
    EXPECT_EQ(gl_category_from_name("gl_ctype = en_us.819", &len), 0);
    EXPECT_EQ(gl_category_from_name("GL_ALL", &len), 0);
}

TEST_F(GlSpec, ShortSpecsToFileNames)
{
    // The file name is the locale in lower case, a backslash, the code-set number as four
    // hexadecimal digits, then the modifier without its '@'. 8859-1, latin-1 and 819 all resolve
    // to 819, which is 0x0333; utf8 is 57372, 0xe01c; cp1252 is 0x04e4.
    struct Case {
        const char *spec;
        const char *fname;
    } cases[] = {
        {"en_us.8859-1", "en_us\\0333.lco"},
        {"EN_US.UTF8", "en_us\\e01c.lco"},
        {"en_us.latin-1", "en_us\\0333.lco"},
        {"en_us.819", "en_us\\0333.lco"},
        {"fra_ca.819", "fra_ca\\0333.lco"},
        {"de_de.cp1252@euro", "de_de\\04e4euro.lco"},
        {"DE_DE.cp1252@Eu1", "de_de\\04e4Eu1.lco"}, /* the modifier as written */
    };
    for (const auto &c : cases) {
        cell = 0;
        // A directory is passed on purpose: a short specification yields a bare name whatever
        // directory is given, while a long one puts it before each name (see
        // LongSpecsToFileNames).
        EXPECT_EQ(gl_lc_spec2lc_fname(&cell, c.spec, out, r, "/ignored"), 0) << c.spec;
        EXPECT_STREQ(out, c.fname) << c.spec;
        EXPECT_EQ(cell, 0) << c.spec;
    }
}

TEST_F(GlSpec, MalformedShortSpecsAreRefused)
{
    const char *bad[] = {
        "en_us",                        /* no code set */
        "en_us.",                       /* empty code-set name */
        "en_us.#819",                   /* a name may not start with '#' */
        "e1_us.819",                    /* language of letters only */
        "en_usa.819",                   /* territory of two letters */
        "enus.819",                     /* no '_' */
        "en_us.nosuchset",              /* a code set the registry does not know */
        "en_us.8859-1@euros",           /* a modifier of five characters */
        "en_us.8859-1@eu-x",            /* text left over */
        "en_us.8859-1 ",                /* text left over */
        "en_us.abcdefghijklmnopqrstuv", /* a 22-character code-set name */
        "",
    };
    // Each text breaks one rule of the short form, and all are reported alike, with -1 and
    // GL_EINVAL, including the code set that the registry does not know.
    for (const char *spec : bad) {
        cell = 0;
        EXPECT_EQ(gl_lc_spec2lc_fname(&cell, spec, out, r, nullptr), -1) << spec;
        EXPECT_EQ(cell, GL_EINVAL) << spec;
    }
    /* A null error object receives no report. */
    EXPECT_EQ(gl_lc_spec2lc_fname(nullptr, "en_us", out, r, nullptr), -1);
}

TEST_F(GlSpec, OneShortSpecStopsWhereItEnds)
{
    // The same text is refused as a whole specification because of the "-x" left over. The
    // single-specification parser instead stops at the first character that cannot belong to the
    // modifier and leaves the rest to its caller.
    const char *spec = "en_us.8859-1@eu-x";
    const char *p = spec;
    char *o = out;
    uint16_t cs = 0;
    // Returns 1 on success and moves both pointers: p to the first unread character, o to the end
    // of what was written. No terminator is written, hence the one stored by hand before out is
    // compared.
    ASSERT_EQ(gl_lc_spec_to_fname(&cell, &p, &o, &cs, r), 1);
    *o = '\0';
    EXPECT_STREQ(out, "en_us\\0333eu.lco");
    EXPECT_STREQ(p, "-x");
    EXPECT_EQ(cs, 819);
}

TEST_F(GlSpec, CodeSetOfASpec)
{
    // A bare code-set name, a short form and a long form are all accepted. In a long form the
    // entries must agree on the number, not on the spelling, so 8859-1 with latin-1 passes and
    // 8859-1 with utf8 does not. The spaces around '=' and ';' are required, a category may not
    // repeat, and one final " ; " is allowed.
    struct Case {
        const char *spec;
        uint16_t cs;
        int32_t error;
    } cases[] = {
        {"utf8", 57372, 0},
        {"819", 819, 0},
        {"en_us.8859-1", 819, 0},
        {"GL_CTYPE = en_us.8859-1 ; GL_COLLATE = en_us.latin-1", 819, 0},
        {"GL_TIME = fr_fr.utf8 ; ", 57372, 0},
        {"GL_CTYPE = en_us.8859-1 ; GL_COLLATE = en_us.utf8", GL_CS_NONE, GL_EINVAL},
        {"GL_CTYPE = en_us.819 ; GL_CTYPE = en_us.819", GL_CS_NONE, GL_EINVAL},
        {"GL_CTYPE=en_us.819", GL_CS_NONE, GL_EINVAL},
        {"GL_CTYPE = en_us.819 ;GL_TIME = en_us.819", GL_CS_NONE, GL_EINVAL},
        {"GL_CTYPE = en_us.819 ; en_us.819", GL_CS_NONE, GL_EINVAL},
        {"en_us.8859-1@eu-x", GL_CS_NONE, GL_EINVAL},
        {"nosuchset", GL_CS_NONE, GL_EINVAL},
    };
    for (const auto &c : cases) {
        cell = 0;
        EXPECT_EQ(gl_lc_spec2cs_num(&cell, c.spec, r), c.cs) << c.spec;
        EXPECT_EQ(cell, c.error) << c.spec;
    }
}

TEST_F(GlSpec, LookupErrorsKeptOnlyForBareNames)
{
    /* A registry that is not there: the bare name keeps the lookup's
    ** error, a file-name operation reports a malformed specification. */
    const char *missing = "/nonexistent/registry";
    // The bare name has no other form to be tried as, so the caller sees GL_ENOTFOUND; the same
    // failed lookup inside "en_us.utf8" below comes out as GL_EINVAL.
    EXPECT_EQ(gl_lc_spec2cs_num(&cell, "utf8", missing), GL_CS_NONE);
    EXPECT_EQ(cell, GL_ENOTFOUND);
    cell = 0;
    EXPECT_EQ(gl_lc_spec2lc_fname(&cell, "en_us.utf8", out, missing, nullptr), -1);
    EXPECT_EQ(cell, GL_EINVAL);
}

TEST_F(GlSpec, LongSpecsToFileNames)
{
    const char *spec = "GL_CTYPE = en_us.8859-1 ; GL_COLLATE = en_us.latin-1";
    // With a null directory each entry keeps its category and only the specification after " = "
    // is replaced by a file name.
    ASSERT_EQ(gl_lc_spec2lc_fname(&cell, spec, out, r, nullptr), 0);
    EXPECT_STREQ(out, "GL_CTYPE = en_us\\0333.lco ; GL_COLLATE = en_us\\0333.lco");

    ASSERT_EQ(gl_lc_spec2lc_fname(&cell, spec, out, r, "/d"), 0);
    // Byte 0xFF separates the directory from the name. The literals are split after it because a
    // hexadecimal escape takes in all hexadecimal digits that follow, and the 'e' of "en_us" is
    // one.
    EXPECT_EQ(std::string(out), "GL_CTYPE = /d\xFF"
                                "en_us\\0333.lco ; GL_COLLATE = /d\xFF"
                                "en_us\\0333.lco");

    // An empty directory counts as none, so no 0xFF appears, and the final " ; " is carried over
    // to the output.
    ASSERT_EQ(gl_lc_spec2lc_fname(&cell, "GL_MESSAGES = de_de.cp1252@euro ; ", out, r, ""), 0);
    EXPECT_STREQ(out, "GL_MESSAGES = de_de\\04e4euro.lco ; ");

    cell = 0;
    EXPECT_EQ(gl_lc_spec2lc_fname(&cell, "GL_CTYPE = en_us.8859-1 ; GL_TIME = en_us.utf8", out, r, nullptr),
              -1);
    EXPECT_EQ(cell, GL_EINVAL);
}

TEST_F(GlSpec, MessageDirectories)
{
    // The directory name is the file name without modifier and ".lco". Of a long specification
    // only the GL_MESSAGES entry supplies it: in the third case de_de is used and fr_fr is not.
    struct Case {
        const char *spec;
        const char *dir;
        std::string dname;
    } cases[] = {
        {"en_us.8859-1", nullptr, "en_us\\0333"},
        {"de_de.cp1252@euro", nullptr, "de_de\\04e4"},
        {"GL_CTYPE = fr_fr.819 ; GL_MESSAGES = de_de.latin-1@euro", nullptr, "de_de\\0333"},
        {"GL_MESSAGES = de_de.819", "c:\\msg\\dir", "c:\\msg\\dir\xFF"
                                                    "de_de\\0333"},
    };
    for (const auto &c : cases) {
        cell = 0;
        ASSERT_EQ(gl_lc_spec2msg_dname(&cell, c.spec, out, r, c.dir), 0) << c.spec;
        EXPECT_EQ(std::string(out), c.dname) << c.spec;
    }
    cell = 0;
    // A long specification without a GL_MESSAGES entry is refused; no other category stands in for
    // it.
    EXPECT_EQ(gl_lc_spec2msg_dname(&cell, "GL_CTYPE = en_us.819", out, r, nullptr), -1);
    EXPECT_EQ(cell, GL_EINVAL);
    cell = 0;
    EXPECT_EQ(gl_lc_spec2msg_dname(&cell, "en_us", out, r, nullptr), -1);
    EXPECT_EQ(cell, GL_EINVAL);
}

TEST_F(GlSpec, ConversionObjectNames)
{
    // The source number comes first, then the target, each as four hexadecimal digits: 819 to
    // 57372 gives 0333e01c, and a conversion out of 57372 begins with e01c.
    gl_cs_nums2cv_fname(nullptr, 819, 57372, out, "D");
    EXPECT_EQ(std::string(out), "D\xFF"
                                "0333e01c.cvo");
    gl_cs_nums2cv_fname(nullptr, 819, 57372, out, nullptr);
    EXPECT_STREQ(out, "0333e01c.cvo");
    gl_cs_nums2cv_fname(nullptr, 57372, 1252, out, "");
    EXPECT_STREQ(out, "e01c04e4.cvo");
}

TEST_F(GlSpec, PiecesToSpec)
{
    // The pieces are joined as they are written, without changing case or consulting a registry.
    // Overlong pieces are cut, not refused: "123456" to five digits and "eurox" to four
    // characters. Of "en_US.819" only the part before the '.' is used, and a null or empty
    // modifier adds no '@'.
    struct Case {
        const char *lt, *cs, *mod;
        const char *spec; /* null: refused */
    } cases[] = {
        {"en_US", "819", "", "en_US.819"},
        {"en_US", "819", nullptr, "en_US.819"},
        {"de_DE", "1252", "euro", "de_DE.1252@euro"},
        {"fra_CA", "57372", "eurox", "fra_CA.57372@euro"},
        {"en_US.819", "819", nullptr, "en_US.819"},
        {"en_US", "123456", nullptr, "en_US.12345"},
        {"en_US", "", nullptr, nullptr},
        {"en_US", nullptr, nullptr, nullptr},
        {"en_US", "8x9", nullptr, nullptr},
        {"e_US", "819", nullptr, nullptr},
        {"en-US", "819", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        cell = 0;
        int32_t rc = gl_lc_pieces2lc_spec(&cell, c.lt, c.cs, c.mod, out);
        if (c.spec != nullptr) {
            EXPECT_EQ(rc, 0) << c.lt;
            EXPECT_STREQ(out, c.spec) << c.lt;
        } else {
            EXPECT_EQ(rc, -1) << c.lt;
            EXPECT_EQ(cell, GL_EINVAL) << c.lt;
        }
    }
}

TEST_F(GlSpec, FileNameToPieces)
{
    // The inverse of the file-name form: the hexadecimal number becomes decimal and the territory
    // upper case. Either slash separates the parts. At most four digits belong to the number, so
    // in "0333ab" the "ab" is the modifier although both letters are hexadecimal digits.
    struct Case {
        const char *fname;
        const char *lt, *cs, *mod; /* lt null: refused */
    } cases[] = {
        {"de_de\\04e4euro.lco", "de_DE", "1252", "euro"},
        {"en_us/0333.lco", "en_US", "819", ""},
        {"fra_ca\\e01c.lco", "fra_CA", "57372", ""},
        {"EN_us\\0333ab.lco", "en_US", "819", "ab"},
        {"en_us.0333.lco", nullptr, nullptr, nullptr},
        {"en_us\\x333.lco", nullptr, nullptr, nullptr},
        {"en_u\\0333.lco", nullptr, nullptr, nullptr},
        {"en_us", nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        char lt[GL_PIECE_LANG_SIZE] = {}, cs[GL_PIECE_CS_SIZE] = {}, mod[GL_PIECE_MOD_SIZE] = {};
        cell = 0;
        int32_t rc = gl_lc_fname2lc_pieces(&cell, c.fname, lt, cs, mod);
        if (c.lt != nullptr) {
            ASSERT_EQ(rc, 0) << c.fname;
            EXPECT_STREQ(lt, c.lt) << c.fname;
            EXPECT_STREQ(cs, c.cs) << c.fname;
            EXPECT_STREQ(mod, c.mod) << c.fname;
        } else {
            EXPECT_EQ(rc, -1) << c.fname;
            EXPECT_EQ(cell, GL_EINVAL) << c.fname;
        }
    }
    /* A short number ends at the terminator without reading past it. */
    char lt[GL_PIECE_LANG_SIZE], cs[GL_PIECE_CS_SIZE], mod[GL_PIECE_MOD_SIZE];
    // Two digits are enough: 0x33 is 3 * 16 + 3 = 51, and the modifier comes out empty.
    ASSERT_EQ(gl_lc_fname2lc_pieces(&cell, "en_us\\33", lt, cs, mod), 0);
    EXPECT_STREQ(cs, "51");
    EXPECT_STREQ(mod, "");
}

TEST_F(GlSpec, NormalForms)
{
    // The normal form has a lower-case language, an upper-case territory and the code set as its
    // decimal number, so that different spellings of one locale become equal texts.
    struct Case {
        const char *spec;
        const char *norm; /* null: refused */
    } cases[] = {
        {"en_us.8859-1", "en_US.819"},
        {"en_us.8859-1@euro", "en_US.819@euro"},
        {"EN_US.UTF8", "en_US.57372"},
        {"fra_ca.latin-1", "fra_CA.819"},
        {"en_us", nullptr},
        {"en_us.819 x", nullptr},
    };
    for (const auto &c : cases) {
        cell = 0;
        int32_t rc = _gl_lc_short_spec2lc_short_norm(&cell, c.spec, out, r);
        // The general function must agree with the short-form one on a short specification. It
        // writes to the second half of out so that both results can be checked after both calls.
        int32_t rc2 = gl_lc_spec2lc_norm(&cell, c.spec, out + 256, r);
        if (c.norm != nullptr) {
            EXPECT_EQ(rc, 0) << c.spec;
            EXPECT_STREQ(out, c.norm) << c.spec;
            EXPECT_EQ(rc2, 0) << c.spec;
            EXPECT_STREQ(out + 256, c.norm) << c.spec;
        } else {
            EXPECT_EQ(rc, -1) << c.spec;
            EXPECT_EQ(rc2, -1) << c.spec;
            EXPECT_EQ(cell, GL_EINVAL) << c.spec;
        }
    }
}

TEST_F(GlSpec, NormalFormOfLongSpecs)
{
    // The normal form of a long specification needs six entries. This one spells 819 in several
    // ways and carries a modifier on one entry only, which must stay with that entry.
    const std::string six = "GL_CTYPE = en_us.8859-1 ; GL_COLLATE = en_us.latin-1 ; "
                            "GL_NUMERIC = en_us.819 ; GL_MONETARY = en_us.819@euro ; "
                            "GL_TIME = fr_fr.819 ; GL_MESSAGES = EN_US.819";
    const std::string norm = "GL_CTYPE = en_US.819 ; GL_COLLATE = en_US.819 ; "
                             "GL_NUMERIC = en_US.819 ; GL_MONETARY = en_US.819@euro ; "
                             "GL_TIME = fr_FR.819 ; GL_MESSAGES = en_US.819";
    ASSERT_EQ(gl_lc_spec2lc_norm(&cell, six.c_str(), out, r), 0);
    EXPECT_EQ(std::string(out), norm);
    /* A final " ; " is copied, anything after the sixth entry ignored. */
    ASSERT_EQ(gl_lc_spec2lc_norm(&cell, (six + " ; GL_CTYPE = junk").c_str(), out, r), 0);
    EXPECT_EQ(std::string(out), norm + " ; ");
    /* Repeated categories are not refused here. */
    std::string same;
    // The separator goes before all entries but the first, giving six equal entries and no final "
    // ; ".
    for (int i = 0; i < 6; i++) same += std::string(i ? " ; " : "") + "GL_TIME = en_us.819";
    EXPECT_EQ(gl_lc_spec2lc_norm(&cell, same.c_str(), out, r), 0);

    const std::string five = "GL_CTYPE = en_us.819 ; GL_COLLATE = en_us.819 ; GL_NUMERIC = en_us.819 ; "
                             "GL_MONETARY = en_us.819 ; GL_TIME = en_us.819";
    const std::string mixed = "GL_CTYPE = en_us.819 ; GL_COLLATE = en_us.utf8 ; GL_NUMERIC = en_us.819 ; "
                              "GL_MONETARY = en_us.819 ; GL_TIME = en_us.819 ; GL_MESSAGES = en_us.819";
    // Five entries fail with or without a final " ; ", which does not count as an entry, and six
    // fail when one of them is in another code set.
    for (const std::string &bad : {five, five + " ; ", mixed}) {
        cell = 0;
        EXPECT_EQ(gl_lc_spec2lc_norm(&cell, bad.c_str(), out, r), -1) << bad;
        EXPECT_EQ(cell, GL_EINVAL) << bad;
    }
}

TEST_F(GlSpec, OnlyTheFirst285CharactersCount)
{
    /* A long specification whose entries and final " ; " end exactly at
    ** character 285, followed by text that is no entry: the text is never
    ** seen. One character less brings it into view and fails. */
    auto build = [](size_t total) {
        const char *cats[] = {"GL_CTYPE", "GL_COLLATE", "GL_TIME", "GL_MONETARY", "GL_NUMERIC"};
        std::string spec;
        // Eighteen zeros and "819" make a code-set name of 21 characters, one below the length
        // that MalformedShortSpecsAreRefused shows to be too long. The leading zeros do not change
        // the number.
        for (const char *cat : cats) spec += std::string(cat) + " = abc_de." + std::string(18, '0') + "819@abcd ; ";
        size_t fixed = strlen("GL_MESSAGES = abc_de.") + strlen("819@abcd ; ");
        // The last entry's zeros fill up to total. The five entries above take 241 characters and
        // the fixed part 32, so a total of 285 leaves 12 zeros. A total below 273 would wrap the
        // unsigned subtraction.
        spec += "GL_MESSAGES = abc_de." + std::string(total - spec.size() - fixed, '0') + "819@abcd ; ";
        return spec + "junk";
    };
    std::string at_limit = build(GL_SPEC_WORK);
    // The 4 is the length of "junk", which therefore starts at the first character past the limit.
    ASSERT_EQ(at_limit.size(), static_cast<size_t>(GL_SPEC_WORK) + 4);
    EXPECT_EQ(gl_lc_spec2cs_num(&cell, at_limit.c_str(), r), 819);
    EXPECT_EQ(cell, 0);
    EXPECT_EQ(gl_lc_spec2lc_fname(&cell, at_limit.c_str(), out, r, nullptr), 0);

    // Now the entries end at character 284 and the 'j' of "junk" is the 285th, the last one looked
    // at; it starts no valid entry, so the whole specification is refused.
    std::string inside = build(GL_SPEC_WORK - 1);
    EXPECT_EQ(gl_lc_spec2cs_num(&cell, inside.c_str(), r), GL_CS_NONE);
    EXPECT_EQ(cell, GL_EINVAL);
}

} // namespace
