/* Tests of locale creation, selection and sharing with the shipped locale
** objects: contexts from the default object, from locale object names,
** long forms and the environment; the errors of a missing or damaged
** object; the shared list; the ICU bridge's choice per category (with the
** stand-in wrapper library, in child processes); and the list written to
** the library log. */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "locale/core/gl_create.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_glu.h"
#include "locale/core/gl_registry.h"
#include "locale/core/gl_spec.h"
#include "locale/core/tests/gl_gluicu_fixture.h"
#include "locale/core/tests/gl_test_util.h"
#include "platform/windows.h"
#include "testsupport/trv_test.h"

#include "testsupport/trv_asan.h"

namespace
{

namespace fs = std::filesystem;
using gltest::EnvGuard;
using gltest::HookGuard;

const std::string PRODUCT = TRV_PRODUCT_DIR;
const std::string REGISTRY = PRODUCT + "/roz/cm3/registry";
const char *const CATS[6] = {"GL_CTYPE",    "GL_COLLATE", "GL_NUMERIC",
                             "GL_MONETARY", "GL_TIME",    "GL_MESSAGES"};

/* The category-spec text of category 1 with these six names. */
std::string catspec(const std::string (&names)[6])
{
    std::string s;
    for (int i = 0; i < 6; i++)
        s += std::string(CATS[i]) + " = " + names[i] + " ; ";
    return s;
}

std::string catspec_all(const std::string &name)
{
    std::string names[6] = {name, name, name, name, name, name};
    return catspec(names);
}

/* A long form naming each category's object. */
std::string long_form(const std::string (&names)[6])
{
    std::string s;
    for (int i = 0; i < 6; i++)
        s += std::string(i ? " ; " : "") + CATS[i] + " = " + names[i];
    return s;
}

/* Owns a text handed out by the library. */
std::string take(char *text)
{
    std::string s = text != nullptr ? text : "<null>";
    gl_destroystring(text);
    return s;
}

struct Unload {
    void operator()(GlLocale *loc) const { gl_lc_unload(loc); }
};
using LocPtr = std::unique_ptr<GlLocale, Unload>;

LocPtr null_context()
{
    GlLocale *loc = nullptr;
    EXPECT_EQ(gl_create_null_locale_4(&loc), 0);
    return LocPtr(loc);
}

class GlCreate : public ::testing::Test
{
  protected:
    void SetUp() override { gl_free_registry_cache(); }
    void TearDown() override { gl_free_registry_cache(); }

    /* The code-set number of a category's object. */
    static uint16_t cs_of(const GlLocale *loc, int32_t category)
    {
        int32_t cell = 0;
        return gl_cs_name2cs_num(&cell, loc->cs_name[category - 2], REGISTRY.c_str());
    }
    static std::string spec_of(const GlLocale *loc, int32_t category)
    {
        return loc->spec[category - 2];
    }

    HookGuard hooks;
    EnvGuard gl_path{"GL_PATH", std::nullopt};
    EnvGuard product{"DIZUROZAVOR", PRODUCT};
    EnvGuard useglu{"GL_USEGLU", std::nullopt};
    EnvGuard all{"GL_ALL", std::nullopt}, ctype{"GL_CTYPE", std::nullopt},
        collate{"GL_COLLATE", std::nullopt}, numeric{"GL_NUMERIC", std::nullopt},
        monetary{"GL_MONETARY", std::nullopt}, time{"GL_TIME", std::nullopt},
        messages{"GL_MESSAGES", std::nullopt}, lang{"GL_LANG", std::nullopt};
    const char *r = REGISTRY.c_str();
};

TEST_F(GlCreate, ContextFromTheDefaultObject)
{
    GlLocale *raw = nullptr;
    ASSERT_EQ(gl_createlocale_4(&raw), 0);
    LocPtr loc(raw);
    EXPECT_EQ(loc->error_cell, 0);
    for (int32_t c = GL_CTYPE; c <= GL_MESSAGES; c++) {
        EXPECT_EQ(spec_of(loc.get(), c), "default.lco");
        EXPECT_EQ(loc->wspec[c - 2][0], static_cast<gl_wchar_t>('d'));
        EXPECT_EQ(cs_of(loc.get(), c), 1252);
    }
    EXPECT_EQ(loc->single_byte, 1);
    EXPECT_NE(loc->texts.decimal_point, nullptr);
    EXPECT_EQ(take(gl_setlocale_4(loc.get(), GL_ALL, nullptr)), catspec_all("default.lco"));
}

TEST_F(GlCreate, DefaultObjectInAGivenDirectory)
{
    trvtest::TempDir dir;
    /* A directory that holds none falls back on the search. */
    GlLocale *raw = nullptr;
    ASSERT_EQ(gl_createlocale2_4(&raw, (dir.path() + "/").c_str()), 0);
    gl_lc_unload(raw);

    /* The name is put right after the directory text. */
    trvtest::write_file(dir.file("xdefault.lco"), "FILE_TYPE=something_else\n");
    ASSERT_EQ(gl_createlocale2_4(&raw, dir.file("x").c_str()), -1);
    ASSERT_FALSE(gl_is_static_locale(raw));
    EXPECT_EQ(raw->error_cell, GL_EBADFILE);
    gl_lc_unload(raw);

    fs::copy_file(PRODUCT + "/roz/lc11/en_us/0333.lco", dir.file("default.lco"));
    ASSERT_EQ(gl_createlocale2_4(&raw, (dir.path() + "/").c_str()), 0);
    EXPECT_EQ(cs_of(raw, GL_CTYPE), 819);
    EXPECT_EQ(spec_of(raw, GL_TIME), "default.lco");
    gl_lc_unload(raw);

    std::string longest(116, 'd'), too_long(117, 'd');
    raw = nullptr;
    ASSERT_EQ(gl_createlocale2_4(&raw, too_long.c_str()), -1);
    EXPECT_EQ(raw, GL_STATIC_NOFILE);
    EXPECT_EQ(raw->error_cell, GL_ENOFILE);
    ASSERT_EQ(gl_createlocale2_4(&raw, longest.c_str()), 0); /* not there: the search finds it */
    gl_lc_unload(raw);
}

TEST_F(GlCreate, NoDefaultObjectGivesTheNoFileContext)
{
    trvtest::TempDir empty;
    EnvGuard elsewhere("DIZUROZAVOR", empty.path());
    GlLocale *raw = nullptr;
    EXPECT_EQ(gl_createlocale_4(&raw), -1);
    EXPECT_EQ(raw, GL_STATIC_NOFILE);
    EXPECT_EQ(raw->error_cell, GL_ENOFILE);
    gl_lc_unload(raw); /* ignored */
}

TEST_F(GlCreate, AllCategoriesFromOneObject)
{
    LocPtr loc = null_context();
    EXPECT_EQ(take(gl_setlocale_4(loc.get(), GL_ALL, "en_us\\0333.lco")),
              catspec_all("en_us\\0333.lco"));
    EXPECT_EQ(loc->error_cell, 0);
    for (int32_t c = GL_CTYPE; c <= GL_MESSAGES; c++) {
        EXPECT_EQ(spec_of(loc.get(), c), "en_us\\0333.lco");
        EXPECT_EQ(cs_of(loc.get(), c), 819);
    }
    EXPECT_EQ(loc->wspec[GL_TIME - 2][5], static_cast<gl_wchar_t>('\\'));
    EXPECT_EQ(loc->single_byte, 1);
    EXPECT_NE(loc->time.day[0], nullptr);

    /* A null spec reports and changes nothing. */
    EXPECT_EQ(take(gl_setlocale_4(loc.get(), GL_TIME, nullptr)), "en_us\\0333.lco");
    EXPECT_EQ(take(gl_setlocale_4(loc.get(), GL_ALL, nullptr)), catspec_all("en_us\\0333.lco"));

    /* Another code set everywhere replaces everything. */
    EXPECT_EQ(take(gl_setlocale_4(loc.get(), GL_ALL, "ja_jp\\e007.lco")),
              catspec_all("ja_jp\\e007.lco"));
    EXPECT_EQ(loc->single_byte, 0);
    EXPECT_EQ(cs_of(loc.get(), GL_COLLATE), 0xe007);
}

TEST_F(GlCreate, OneCategoryFromALongForm)
{
    GlLocale *raw = nullptr;
    ASSERT_EQ(gl_createlocale_4(&raw), 0);
    LocPtr loc(raw);
    std::string names[6] = {"default.lco", "en_us\\04e4.lco", "default.lco",
                            "default.lco", "en_us\\04e4.lco", "default.lco"};
    EXPECT_EQ(take(gl_setlocale_4(loc.get(), GL_COLLATE, long_form(names).c_str())),
              "en_us\\04e4.lco");
    EXPECT_EQ(spec_of(loc.get(), GL_COLLATE), "en_us\\04e4.lco");
    EXPECT_EQ(spec_of(loc.get(), GL_TIME), "default.lco"); /* only the category asked for */
    EXPECT_EQ(loc->error_cell, 0);
    /* The name is what follows '=' and blanks, up to a blank. */
    EXPECT_EQ(take(gl_setlocale_4(loc.get(), GL_TIME, "GL_TIME=   en_us\\04e4.lco   trailing")),
              "en_us\\04e4.lco");
}

TEST_F(GlCreate, CategoriesMixedUnderALongForm)
{
    LocPtr loc = null_context();
    std::string names[6] = {"en_us\\04e4.lco", "default.lco", "en_us\\04e4.lco",
                            "native",          "default.lco", "en_us\\04e4.lco"};
    EXPECT_EQ(take(gl_setlocale_4(loc.get(), GL_ALL, long_form(names).c_str())), catspec(names));
    EXPECT_EQ(loc->error_cell, 0);
    for (int32_t c = GL_CTYPE; c <= GL_MESSAGES; c++) {
        EXPECT_EQ(spec_of(loc.get(), c), names[c - 2]);
        EXPECT_EQ(cs_of(loc.get(), c), 1252);
    }

    /* Objects of two code sets cannot be mixed: the first category of
    ** another code set fails, those before it stay set. */
    LocPtr mixed = null_context();
    std::string bad[6] = {"en_us\\e01c.lco", "en_us\\e01c.lco", "ja_jp\\03a4.lco",
                          "en_us\\e01c.lco", "en_us\\e01c.lco", "en_us\\e01c.lco"};
    EXPECT_EQ(gl_setlocale_4(mixed.get(), GL_ALL, long_form(bad).c_str()), nullptr);
    EXPECT_EQ(mixed->error_cell, GL_ECSCTYPE);
    EXPECT_EQ(spec_of(mixed.get(), GL_COLLATE), "en_us\\e01c.lco");
    EXPECT_EQ(spec_of(mixed.get(), GL_NUMERIC), "");
}

TEST_F(GlCreate, OneCategoryOfAnotherCodeSetFails)
{
    LocPtr loc = null_context();
    ASSERT_NE(take(gl_setlocale_4(loc.get(), GL_ALL, "en_us\\e01c.lco")), "<null>");
    EXPECT_EQ(gl_setlocale_4(loc.get(), GL_TIME, "en_us\\0333.lco"), nullptr);
    EXPECT_EQ(loc->error_cell, GL_ECSCTYPE);
}

TEST_F(GlCreate, SettingErrors)
{
    struct Case {
        int32_t category;
        std::string spec;
        int32_t error;
    } cases[] = {
        {GL_ALL, "xx_yy\\0333.lco", GL_ENOFILE}, /* no such object */
        {GL_TIME, "xx_yy\\0333.lco", GL_ENOFILE},
        {GL_ALL, std::string(33, 'a'), GL_ENOFILE}, /* a name too long */
        {GL_ALL, "GL_CTYPE = ", GL_ENOFILE},        /* an entry without a name */
        {0, "default.lco", GL_ERANGE},
        {8, "default.lco", GL_ERANGE},
        {8, "", GL_ERANGE},
        {GL_ALL, "GL_CTYPE = default.lco" + std::string(290, ' '), GL_ERANGE}, /* 312 characters */
    };
    for (const auto &c : cases) {
        LocPtr loc = null_context();
        EXPECT_EQ(gl_setlocale_4(loc.get(), c.category, c.spec.c_str()), nullptr) << c.spec;
        EXPECT_EQ(loc->error_cell, c.error) << c.category << " " << c.spec;
    }
    LocPtr loc = null_context();
    EXPECT_EQ(gl_setlocale_4(loc.get(), 9, nullptr), nullptr);
    EXPECT_EQ(loc->error_cell, GL_ERANGE);
    /* 311 characters are taken (and the long form's name used). */
    std::string ok = "GL_CTYPE = default.lco" + std::string(289, ' ');
    EXPECT_EQ(take(gl_setlocale_4(loc.get(), GL_CTYPE, ok.c_str())), "default.lco");
    EXPECT_EQ(gl_setlocale_4(nullptr, GL_ALL, "default.lco"), nullptr);
}

TEST_F(GlCreate, CategoriesFromTheEnvironment)
{
    const char *vars[] = {"GL_ALL",      "GL_CTYPE", "GL_COLLATE",  "GL_NUMERIC",
                          "GL_MONETARY", "GL_TIME",  "GL_MESSAGES", "GL_LANG"};
    for (const char *var : vars) {
        EnvGuard set(var, std::string("en_us\\04e4.lco"));
        LocPtr loc = null_context();
        ASSERT_NE(take(gl_setlocale_4(loc.get(), GL_ALL, "")), "<null>") << var;
        for (int32_t c = GL_CTYPE; c <= GL_MESSAGES; c++) {
            bool from_var = var == std::string("GL_ALL") || var == std::string("GL_LANG") ||
                            var == std::string(CATS[c - 2]);
            EXPECT_EQ(spec_of(loc.get(), c), from_var ? "en_us\\04e4.lco" : "default.lco")
                << var << " " << CATS[c - 2];
        }
    }
    /* GL_ALL before the category's variable, which comes before GL_LANG. */
    {
        EnvGuard a("GL_ALL", std::string("en_us\\04e4.lco")), t("GL_TIME", std::string("native")),
            l("GL_LANG", std::string("native"));
        LocPtr loc = null_context();
        EXPECT_EQ(take(gl_setlocale_4(loc.get(), GL_ALL, "")), catspec_all("en_us\\04e4.lco"));
    }
    {
        EnvGuard a("GL_ALL", std::string("")), t("GL_TIME", std::string("en_us\\04e4.lco")),
            l("GL_LANG", std::string("native"));
        LocPtr loc = null_context();
        std::string names[6] = {"native", "native",          "native",
                                "native", "en_us\\04e4.lco", "native"};
        EXPECT_EQ(take(gl_setlocale_4(loc.get(), GL_ALL, "")), catspec(names));
        EXPECT_EQ(take(gl_setlocale_4(loc.get(), GL_TIME, "")), "en_us\\04e4.lco");
    }
    {
        EnvGuard a("GL_ALL", std::string(33, 'x'));
        LocPtr loc = null_context();
        EXPECT_EQ(gl_setlocale_4(loc.get(), GL_ALL, ""), nullptr);
        EXPECT_EQ(loc->error_cell, GL_ENOFILE);
    }
}

TEST_F(GlCreate, NativeIsTheDefaultObject)
{
    LocPtr loc = null_context();
    EXPECT_EQ(take(gl_setlocale_4(loc.get(), GL_ALL, "native")), catspec_all("native"));
    EXPECT_EQ(cs_of(loc.get(), GL_CTYPE), 1252);
    /* In a given directory, "native" is a file of that name. */
    trvtest::TempDir dir;
    EXPECT_EQ(take(set_categories(loc.get(), GL_TIME, "native", dir.path().c_str())), "<null>");
    EXPECT_EQ(loc->error_cell, GL_ENOFILE);
    fs::copy_file(PRODUCT + "/roz/lc11/en_us/04e4.lco", dir.file("native"));
    EXPECT_EQ(take(set_categories(loc.get(), GL_TIME, "native", dir.path().c_str())), "native");
}

TEST_F(GlCreate, SameSpecificationSharesOneContext)
{
    GlLocale *a = nullptr, *b = nullptr;
    ASSERT_EQ(gl_lc_load(&a, "en_us.8859-1", r, nullptr), 0);
    EXPECT_EQ(spec_of(a, GL_MESSAGES), "en_us\\0333.lco");
    EXPECT_EQ(a->error_cell, 0);
    ASSERT_EQ(gl_lc_load(&b, "EN_US.latin-1", r, nullptr), 0); /* another spelling, one object */
    EXPECT_EQ(a, b);
    GlLcNode *node = gl_lc_find_node("en_us\\0333.lco");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->count, 2);
    EXPECT_EQ(node->loc, a);

    gl_lc_unload(a);
    ASSERT_EQ(gl_lc_find_node("en_us\\0333.lco"), node);
    EXPECT_EQ(node->count, 1);
    EXPECT_EQ(cs_of(b, GL_CTYPE), 819); /* still usable */
    gl_lc_unload(b);
    EXPECT_EQ(gl_lc_find_node("en_us\\0333.lco"), nullptr);
}

TEST_F(GlCreate, LongSpecificationsAreSharedByTheirObjectNames)
{
    std::string shorts[6] = {"en_us.utf8", "en_us.utf8", "EN_US.57372",
                             "en_us.utf8", "en_us.utf8", "en_us.utf8"};
    GlLocale *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(gl_lc_load(&a, long_form(shorts).c_str(), r, nullptr), 0);
    for (int32_t cat = GL_CTYPE; cat <= GL_MESSAGES; cat++)
        EXPECT_EQ(spec_of(a, cat), "en_us\\e01c.lco");
    std::string fnames[6] = {"en_us\\e01c.lco", "en_us\\e01c.lco", "en_us\\e01c.lco",
                             "en_us\\e01c.lco", "en_us\\e01c.lco", "en_us\\e01c.lco"};
    ASSERT_NE(gl_lc_find_node(long_form(fnames).c_str()), nullptr);
    shorts[2] = "en_us.utf8";
    ASSERT_EQ(gl_lc_load(&b, long_form(shorts).c_str(), r, nullptr), 0);
    EXPECT_EQ(b, a);
    /* The short form is another key. */
    ASSERT_EQ(gl_lc_load(&c, "en_us.utf8", r, nullptr), 0);
    EXPECT_NE(c, a);
    gl_lc_unload(a);
    gl_lc_unload(b);
    gl_lc_unload(c);
    EXPECT_EQ(gl_lc_find_node("en_us\\e01c.lco"), nullptr);
    EXPECT_EQ(gl_lc_find_node(long_form(fnames).c_str()), nullptr);
}

TEST_F(GlCreate, SharedLoadFailures)
{
    /* A missing object: the new context is not shared; the caller frees it. */
    GlLocale *loc = nullptr;
    ASSERT_EQ(gl_lc_load(&loc, "fr_fr.8859-1", r, nullptr), -1);
    ASSERT_FALSE(gl_is_static_locale(loc));
    EXPECT_EQ(loc->error_cell, GL_ENOFILE);
    EXPECT_EQ(gl_lc_find_node("fr_fr\\0333.lco"), nullptr);
    gl_lc_unload(loc);

    /* A damaged object in the given directory. */
    trvtest::TempDir dir;
    fs::create_directories(dir.file("en_us"));
    trvtest::write_file(dir.file("en_us/0333.lco"),
                        "FILE_TYPE=locale_object\nCOMPILER_VERSION=10\n");
    ASSERT_EQ(gl_lc_load(&loc, "en_us.819", r, dir.path().c_str()), -1);
    EXPECT_EQ(loc->error_cell, GL_EVERSION);
    gl_lc_unload(loc);

    /* A spec that names no object is taken as a name. */
    ASSERT_EQ(gl_lc_load(&loc, "nosuch.lco", r, nullptr), -1);
    EXPECT_EQ(loc->error_cell, GL_ENOFILE);
    gl_lc_unload(loc);
}

TEST_F(GlCreate, SharedLoadFromAGivenDirectory)
{
    GlLocale *loc = nullptr;
    ASSERT_EQ(gl_lc_load(&loc, "ja_jp.sjis-s", r, (PRODUCT + "/roz/lc11").c_str()), 0);
    EXPECT_EQ(spec_of(loc, GL_CTYPE), "ja_jp\\03a4.lco");
    EXPECT_EQ(cs_of(loc, GL_TIME), 932);
    EXPECT_EQ(loc->single_byte, 0);
    gl_lc_unload(loc);
}

TEST_F(GlCreate, ReleasingContexts)
{
    /* Unshared contexts are freed at once (the leak check sees the rest). */
    LocPtr plain = null_context();
    plain.reset();
    gl_lc_unload(nullptr);
    gl_lc_unload(GL_STATIC_NOMEM);
    gl_lc_unload(GL_STATIC_NOFILE);
    EXPECT_EQ(GL_STATIC_NOMEM->error_cell, GL_ENOMEM);

    /* Freeing a shared context as a copy destination drops one reference. */
    GlLocale *a = nullptr, *b = nullptr;
    ASSERT_EQ(gl_lc_load(&a, "th_th.thai620", r, nullptr), 0);
    ASSERT_EQ(gl_lc_load(&b, "th_th.thai620", r, nullptr), 0);
    gl_free_nonshared_loc(a);
    GlLcNode *node = gl_lc_find_node("th_th\\e01d.lco");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->count, 1);
    gl_lc_unload(b);
    EXPECT_EQ(gl_lc_find_node("th_th\\e01d.lco"), nullptr);
}

/* The node list on the library log: the test executable run again with
** GLC_DUMP_CHILD set and the log echoed on standard output. */
int dump_child_main()
{
    GlLocale *a = nullptr, *b = nullptr;
    gl_lc_dump_nodes();
    if (gl_lc_load(&a, "en_us.819", REGISTRY.c_str(), nullptr) != 0) return 2;
    if (gl_lc_load(&b, "en_us.819", REGISTRY.c_str(), nullptr) != 0) return 3;
    printf("address %p\n", static_cast<void *>(a));
    gl_lc_dump_nodes();
    gl_lc_unload(a);
    gl_lc_unload(b);
    fflush(stdout); /* the child ends with _exit */
    return 0;
}

const bool dump_child_mode = [] {
    if (getenv("GLC_DUMP_CHILD") != nullptr) _exit(dump_child_main());
    return false;
}();

TEST(GlCreateLog, NodeListIsWrittenToTheLog)
{
    trvtest::ChildResult run = trvtest::run_program({"/proc/self/exe"}, {{"GLC_DUMP_CHILD", "1"},
                                                                         {"ROZDEBUG", "On"},
                                                                         {"ROZLOG", ""},
                                                                         {"GL_PATH", ""},
                                                                         {"GL_USEGLU", ""},
                                                                         {"DIZUROZAVOR", PRODUCT}});
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    size_t at = run.out.find("address 0x");
    ASSERT_NE(at, std::string::npos) << run.out;
    std::string addr = run.out.substr(at + 8, run.out.find('\n', at) - at - 8);
    EXPECT_NE(run.out.find("ROZ: *** No lc nodes saved\n"), std::string::npos) << run.out;
    std::string list = "ROZ: *** The lc node list\nROZ:     0\nROZ:         name: en_us\\0333.lco\n"
                       "ROZ:         loc:  " +
                       addr + "\nROZ:         count:  2\n";
    EXPECT_NE(run.out.find(list), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ROZ: locale_name = en_us\\0333.lco\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ROZ: lc_norm = en_US.819\n"), std::string::npos) << run.out;
}

/* The ICU bridge over the real wrapper library, on a copy of the staged
** product. Whether a handle is closed once and last is judged by the
** sanitizer: a second close is a double release, an early one a use after
** release when the handle is read again, and one never closed a leak. */
class GlCreateBridge : public gltest::GluIcuProduct
{
  protected:
    void with_bridge(const std::function<int()> &fn)
    {
        in_child([&] {
            gl_useglu(1);
            int32_t cell = 0;
            CHILD_CHECK(gl_init_glu(&cell) == 0 && _gl_glu_on());
            int rc = fn();
            if (rc == 0) {
                gl_free_registry_cache();
                rc = leaks();
                CHILD_CHECK(gl_unload_glu() == 0);
            }
            return rc;
        });
    }
};

TEST_F(GlCreateBridge, UnicodeCategoriesShareOneBridgeLocale)
{
    with_bridge([] {
        GlLocale *loc = nullptr;
        CHILD_CHECK(gl_create_null_locale_4(&loc) == 0);
        char *text = gl_setlocale_4(loc, GL_ALL, "en_us\\e01c.lco");
        CHILD_CHECK(text != nullptr);
        gl_destroystring(text);
        CHILD_CHECK(loc->error_cell == 0);
        void *h = loc->icu.handle[0];
        CHILD_CHECK(h != nullptr && std::string(glx_getICULocName(h)) == "en_US.57372");
        for (int i = 0; i < GL_NCATEGORIES; i++)
            CHILD_CHECK(loc->icu.flag[i] == 1 && loc->icu.handle[i] == h);
        CHILD_CHECK(loc->coll_kind == 3 && loc->icu_coll == 1 && loc->code_order == 0);

        /* Set again from the same object: the others' handle is reused. */
        text = gl_setlocale_4(loc, GL_TIME, "en_us\\e01c.lco");
        CHILD_CHECK(text != nullptr);
        gl_destroystring(text);
        CHILD_CHECK(loc->icu.handle[GL_TIME - 2] == h);
        for (int i = 0; i < GL_NCATEGORIES; i++) CHILD_CHECK(loc->icu.handle[i] == h);
        CHILD_CHECK(std::string(glx_getICULocName(h)) == "en_US.57372");

        /* Locales the map serves in other code sets: Shift-JIS and Thai. */
        text = gl_setlocale_4(loc, GL_ALL, "ja_jp\\03a4.lco");
        CHILD_CHECK(text != nullptr);
        gl_destroystring(text);
        CHILD_CHECK(loc->icu.flag[GL_CTYPE - 2] == 1 && loc->icu_coll == 1);
        CHILD_CHECK(std::string(glx_getICULocName(loc->icu.handle[GL_CTYPE - 2])) == "ja_JP.932");
        text = gl_setlocale_4(loc, GL_ALL, "th_th\\e01d.lco");
        CHILD_CHECK(text != nullptr);
        gl_destroystring(text);
        CHILD_CHECK(loc->icu.flag[GL_COLLATE - 2] == 1 && loc->coll_kind == 3);

        /* A locale the map does not serve: the context's own tables again,
        ** every handle closed. */
        text = gl_setlocale_4(loc, GL_ALL, "en_in\\e01c.lco");
        CHILD_CHECK(text != nullptr);
        gl_destroystring(text);
        for (int i = 0; i < GL_NCATEGORIES; i++)
            CHILD_CHECK(loc->icu.flag[i] == 0 && loc->icu.handle[i] == nullptr);
        CHILD_CHECK(loc->coll_kind != 3);
        gl_lc_unload(loc);
        return 0;
    });
}

TEST_F(GlCreateBridge, NativeAndSharedContexts)
{
    with_bridge([] {
        GlLocale *loc = nullptr;
        /* "native" is never served by the bridge. */
        CHILD_CHECK(gl_create_null_locale_4(&loc) == 0);
        char *text = gl_setlocale_4(loc, GL_ALL, "native");
        CHILD_CHECK(text != nullptr);
        gl_destroystring(text);
        for (int i = 0; i < GL_NCATEGORIES; i++)
            CHILD_CHECK(loc->icu.flag[i] == 0);
        gl_lc_unload(loc);

        GlLocale *a = nullptr, *b = nullptr;
        CHILD_CHECK(gl_lc_load(&a, "en_us.utf8", nullptr, nullptr) == 0);
        CHILD_CHECK(gl_lc_load(&b, "EN_US.UTF8", nullptr, nullptr) == 0 && a == b);
        CHILD_CHECK(a->icu.flag[GL_CTYPE - 2] == 1);
        void *h = a->icu.handle[GL_CTYPE - 2];
        gl_lc_unload(a);
        /* The second user still reads the handle. */
        CHILD_CHECK(b->icu.handle[GL_CTYPE - 2] == h && std::string(glx_getICULocName(h)) == "en_US.57372");
        gl_lc_unload(b);
        return 0;
    });
}

} // namespace
