/* Tests of classes, case, navigation and widths in a context whose LC_CTYPE
** the ICU bridge serves (the stand-in wrapper library: UTF-8, a private-use
** area that does not print), and of the private-use widths read from the
** product's roz/etc/pua.map. The bridge is process-wide, so each case runs
** in its own child process. */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_glu.h"
#include "locale/core/gl_nav.h"
#include "testsupport/trv_test.h"

namespace
{

namespace fs = std::filesystem;

#define CHILD_CHECK(cond)                                                                          \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

const char *const pua_e000 = "\xEE\x80\x80";
const char *const pua_e001 = "\xEE\x80\x81";
const char *const pua_e002 = "\xEE\x80\x82";
const char *const pua_e003 = "\xEE\x80\x83";
const char *const pua_e004 = "\xEE\x80\x84";

class GlNavBridge : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fs::create_directories(product + "/roz/etc");
        fs::create_directories(product + "/roz/dll");
        fs::copy_file(std::string(TRV_GLUTEST_DIR) + "/glutest.so",
                      product + "/roz/dll/glutest.so");
        trvtest::write_file(product + "/roz/etc/64-dllregistry.48", "glutest.dll\n");
        trvtest::write_file(product + "/roz/etc/glutest.dat", "data\n");
        trvtest::write_file(product + "/roz/etc/locmap", "map\n");
    }

    /* Runs fn in a child with the bridge on and a context whose LC_CTYPE it
    ** serves; fails the test unless fn returns 0. */
    void with_bridge_context(const std::function<int(GlLocale *)> &fn)
    {
        trvtest::ChildResult r = trvtest::run_in_child([&] {
            setenv("DIZUROZAVOR", product.c_str(), 1);
            setenv("GL_USEGLU", "1", 1);
            unsetenv("GL_PATH");
            unsetenv("QRV_PUA_DISPLAY_MAPPING");
            int32_t cell = 0;
            gl_useglu(1);
            CHILD_CHECK(gl_init_glu(&cell) == 0 && _gl_glu_on());
            GlLocale *loc = nullptr;
            CHILD_CHECK(gl_create_null_locale_4(&loc) == 0);
            int16_t status = 0;
            loc->icu.handle[GL_CTYPE - 2] = glx_lc_open(glx_gluMap(), "en_us.utf8", &status);
            CHILD_CHECK(status == 0 && loc->icu.handle[GL_CTYPE - 2] != nullptr);
            loc->icu.flag[GL_CTYPE - 2] = 1;
            int rc = fn(loc);
            gl_free_locale(loc);
            gl_unload_glu();
            return rc;
        });
        EXPECT_EQ(r.status, 0) << r.err << r.out;
    }

    trvtest::TempDir tmp;
    const std::string product = tmp.path() + "/product";
};

TEST_F(GlNavBridge, ClassesCaseAndNavigationGoThroughTheBridge)
{
    with_bridge_context([](GlLocale *loc) {
        CHILD_CHECK(gl_mbclass(loc, "Q", GL_CLASS_UPPER | GL_CLASS_DIGIT) == GL_CLASS_UPPER);
        CHILD_CHECK(_qrv_gl_im_ismctype(loc, "\xC3\xA9", 2, GL_CLASS_ALPHA) == GL_CLASS_ALPHA);
        CHILD_CHECK(gl_wcclass(loc, 0x3000, GL_CLASS_BLANK) == GL_CLASS_BLANK);
        CHILD_CHECK(_gl_im_towupper(loc, 0xE9) == 0xC9 && _gl_im_towlower(loc, 'Q') == 'q');
        CHILD_CHECK(gl_case_conv_outbuflen(loc, 5) == 15);
        CHILD_CHECK(gl_ctype(loc, "digit") == GL_CLASS_DIGIT);
        const char *s = "\xC3\xA9x";
        CHILD_CHECK(gl_full_mbsnext(loc, s) == s + 2);
        CHILD_CHECK(loc->error_cell == 0);
        /* The wrapper's status reaches the cell. */
        CHILD_CHECK(_gl_im_ismctype(loc, "\xC3\x41", GL_CLASS_ALPHA) == 0 && loc->error_cell == 10);
        loc->error_cell = 0;

        /* Trailing blanks measured through the bridge: U+3000 is a blank. */
        const char *padded = "a\xC3\xA9 \xE3\x80\x80";
        CHILD_CHECK(_qrv_gl_mbsntsbytes(loc, padded, -1) == 3);
        CHILD_CHECK(_qrv_gl_mbsntsbytes(loc, padded, 7) == 3);
        CHILD_CHECK(_qrv_gl_mbsntsbytes(loc, padded, 2) == -1 && loc->error_cell == 10);
        loc->error_cell = 0;
        CHILD_CHECK(gl_mbsntslen(loc, padded) == 2);

        /* Widths: the bridge answers for printable characters. */
        CHILD_CHECK(gl_mbwidth(loc, "\xE4\xB8\x80") == 2 && gl_mbwidth(loc, "a") == 1);
        CHILD_CHECK(gl_wcwidth(loc, 0x4E00) == 2);
        CHILD_CHECK(gl_mbwidth(loc, "\x07") == 1);
        CHILD_CHECK(gl_wcwidth(loc, 0xE000) == -1 && loc->error_cell == GL_EINVAL);
        loc->error_cell = 0;
        /* Without QRV_PUA_DISPLAY_MAPPING the map is not read. */
        CHILD_CHECK(gl_mbwidth(loc, pua_e000) == -1 && loc->error_cell == GL_EINVAL);
        return 0;
    });
}

TEST_F(GlNavBridge, PrivateUseWidthsFromTheMap)
{
    std::string map = "Private-use widths, one per character\n";
    map += std::string(pua_e001) + " 1\n";
    map += std::string(pua_e000) + " \n 2 columns\n";
    map += std::string(pua_e002) + "0\n";
    map += "\x01\x02 stray controls are skipped\n";
    map += pua_e003;
    trvtest::write_file(product + "/roz/etc/pua.map", map);

    with_bridge_context([&](GlLocale *loc) {
        setenv("QRV_PUA_DISPLAY_MAPPING", "1", 1);
        struct {
            const char *ch;
            int32_t width, err;
        } cases[] = {
            {pua_e000, 2, 0},          {pua_e001, 1, 0},
            {pua_e002, -1, GL_EINVAL}, /* a width of 0 is not used */
            {pua_e003, 1, 0},          /* the file ends after it */
            {pua_e004, -1, GL_EINVAL}, /* not in the map */
        };
        for (const auto &c : cases) {
            loc->error_cell = 0;
            CHILD_CHECK(gl_mbwidth(loc, c.ch) == c.width);
            CHILD_CHECK(loc->error_cell == c.err);
        }
        CHILD_CHECK(gl_mbwidth_PUA(loc, pua_e000) == 2);
        CHILD_CHECK(gl_mbwidth_PUA(loc, pua_e004) == -1);

        unsetenv("DIZUROZAVOR");
        CHILD_CHECK(gl_mbwidth_PUA(loc, pua_e000) == -1);
        loc->error_cell = 0;
        CHILD_CHECK(gl_mbwidth(loc, pua_e000) == -1 && loc->error_cell == GL_EINVAL);
        return 0;
    });

    /* The product's own map lists nothing; a missing map gives nothing. */
    fs::copy_file(std::string(TRV_PRODUCT_DIR) + "/roz/etc/pua.map", product + "/roz/etc/pua.map",
                  fs::copy_options::overwrite_existing);
    for (int missing = 0; missing < 2; missing++) {
        if (missing) fs::remove(product + "/roz/etc/pua.map");
        with_bridge_context([&](GlLocale *loc) {
            setenv("QRV_PUA_DISPLAY_MAPPING", "1", 1);
            CHILD_CHECK(gl_mbwidth_PUA(loc, pua_e000) == -1);
            CHILD_CHECK(gl_mbwidth(loc, pua_e000) == -1 && loc->error_cell == GL_EINVAL);
            return 0;
        });
    }
}

} // namespace
