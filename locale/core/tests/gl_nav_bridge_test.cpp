/* Tests of classes, case, navigation and widths in a context whose LC_CTYPE
** the ICU bridge serves (the real wrapper library on a copy of the staged
** product, en_US UTF-8), and of the widths read from the product's
** roz/etc/pua.map for multibyte characters that do not print. Private-use
** characters print in the wrapper as in the shipped objects, so the map's
** cases use unassigned code points and a C1 control, which do not. */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_glu.h"
#include "locale/core/gl_nav.h"
#include "locale/core/tests/gl_gluicu_fixture.h"
#include "testsupport/trv_paths.h"

namespace
{

namespace fs = std::filesystem;

/* Multibyte characters that do not print: U+0378, U+0379, U+0380, U+0381
** (unassigned) and U+0085 (a control). */
const char *const np_0378 = "\xCD\xB8";
const char *const np_0379 = "\xCD\xB9";
const char *const np_0380 = "\xCE\x80";
const char *const np_0381 = "\xCE\x81";
const char *const np_0085 = "\xC2\x85";

class GlNavBridge : public gltest::GluIcuProduct
{
  protected:
    void with_bridge(const std::function<int(GlLocale *)> &fn) { with_bridge_context("en_us.utf8", nullptr, fn); }
};

TEST_F(GlNavBridge, ClassesCaseAndNavigationGoThroughTheBridge)
{
    with_bridge([](GlLocale *loc) {
        CHILD_CHECK(gl_mbclass(loc, "Q", GL_CLASS_UPPER | GL_CLASS_DIGIT) == GL_CLASS_UPPER);
        CHILD_CHECK(_qrv_gl_im_ismctype(loc, "\xC3\xA9", 2, GL_CLASS_ALPHA) == GL_CLASS_ALPHA);
        CHILD_CHECK(gl_wcclass(loc, 0x3000, GL_CLASS_BLANK) == GL_CLASS_BLANK);
        CHILD_CHECK(_gl_im_towupper(loc, 0xE9) == 0xC9 && _gl_im_towlower(loc, 'Q') == 'q');
        CHILD_CHECK(gl_case_conv_outbuflen(loc, 5) == 9); /* a case form may take 3 bytes for 2 */
        CHILD_CHECK(gl_ctype(loc, "digit") == GL_CLASS_DIGIT);
        const char *s = "\xC3\xA9x";
        CHILD_CHECK(gl_full_mbsnext(loc, s) == s + 2);
        CHILD_CHECK(loc->error_cell == 0);
        /* The wrapper's status reaches the cell. */
        CHILD_CHECK(_gl_im_ismctype(loc, "\xC3\x41", GL_CLASS_ALPHA) == 0 && loc->error_cell == GL_EILSEQ);
        loc->error_cell = 0;

        /* Trailing blanks measured through the bridge: U+3000 is a blank. */
        const char *padded = "a\xC3\xA9 \xE3\x80\x80";
        CHILD_CHECK(_qrv_gl_mbsntsbytes(loc, padded, -1) == 3);
        CHILD_CHECK(_qrv_gl_mbsntsbytes(loc, padded, 7) == 3);
        CHILD_CHECK(_qrv_gl_mbsntsbytes(loc, padded, 2) == -1 && loc->error_cell == GL_EINVAL);
        loc->error_cell = 0;
        CHILD_CHECK(gl_mbsntslen(loc, padded) == 2);
        /* The terminated byte form is the wrapper's own walk; a tab is a
        ** blank but a control, so it stays. */
        CHILD_CHECK(gl_mbsntsbytes(loc, padded) == 3);
        CHILD_CHECK(gl_mbsntsbytes(loc, "a\t \xE3\x80\x80 ") == 2);
        CHILD_CHECK(loc->error_cell == 0);

        /* Steps back and offsets inside a character. */
        const char *mixed = "a\xE2\x82\xAC\xF0\x9F\x98\x80z";
        CHILD_CHECK(gl_full_mbsprev(loc, mixed, mixed + 8) == mixed + 4);
        CHILD_CHECK(gl_full_mbsprev(loc, mixed, mixed + 4) == mixed + 1);
        int32_t len = 0;
        CHILD_CHECK(gl_full_charoffset(loc, mixed, mixed + 6, &len) == 2 && len == 4);
        CHILD_CHECK(gl_mbswidth(loc, "a\xE4\xB8\x80\xC3\xA9", 3) == 4 && gl_mbswidth(loc, "a\xE4\xB8\x80", 9) == 3);
        CHILD_CHECK(loc->error_cell == 0);

        /* Widths: the bridge answers for printable characters. */
        CHILD_CHECK(gl_mbwidth(loc, "\xE4\xB8\x80") == 2 && gl_mbwidth(loc, "a") == 1);
        CHILD_CHECK(gl_wcwidth(loc, 0x4E00) == 2);
        CHILD_CHECK(gl_mbwidth(loc, "\x07") == 1);
        CHILD_CHECK(gl_wcwidth(loc, 0xE000) == 1); /* private use prints */
        CHILD_CHECK(gl_wcwidth(loc, 0x378) == -1 && loc->error_cell == GL_EINVAL);
        loc->error_cell = 0;
        /* Without QRV_PUA_DISPLAY_MAPPING the map is not read. */
        CHILD_CHECK(gl_mbwidth(loc, np_0378) == -1 && loc->error_cell == GL_EINVAL);
        return 0;
    });
}

TEST_F(GlNavBridge, PrivateUseWidthsFromTheMap)
{
    std::string map = "Widths of characters that do not print, one per character\n";
    map += std::string(np_0379) + " 1\n";
    map += std::string(np_0378) + " \n 2 columns\n";
    map += std::string(np_0380) + "0\n";
    map += "\x01\x02 stray controls are skipped\n";
    map += np_0381;
    trvtest::write_file(product + "/roz/etc/pua.map", map);

    with_bridge([&](GlLocale *loc) {
        setenv("QRV_PUA_DISPLAY_MAPPING", "1", 1);
        struct {
            const char *ch;
            int32_t width, err;
        } cases[] = {
            {np_0378, 2, 0},          {np_0379, 1, 0},
            {np_0380, -1, GL_EINVAL}, /* a width of 0 is not used */
            {np_0381, 1, 0},          /* the file ends after it */
            {np_0085, -1, GL_EINVAL}, /* not in the map */
        };
        for (const auto &c : cases) {
            loc->error_cell = 0;
            CHILD_CHECK(gl_mbwidth(loc, c.ch) == c.width);
            CHILD_CHECK(loc->error_cell == c.err);
        }
        CHILD_CHECK(gl_mbwidth_PUA(loc, np_0378) == 2);
        CHILD_CHECK(gl_mbwidth_PUA(loc, np_0085) == -1);

        unsetenv("DIZUROZAVOR");
        CHILD_CHECK(gl_mbwidth_PUA(loc, np_0378) == -1);
        loc->error_cell = 0;
        CHILD_CHECK(gl_mbwidth(loc, np_0378) == -1 && loc->error_cell == GL_EINVAL);
        return 0;
    });

    /* The product's own map lists nothing; a missing map gives nothing. */
    fs::copy_file(std::string(TRV_PRODUCT_DIR) + "/roz/etc/pua.map", product + "/roz/etc/pua.map",
                  fs::copy_options::overwrite_existing);
    for (int missing = 0; missing < 2; missing++) {
        if (missing) fs::remove(product + "/roz/etc/pua.map");
        with_bridge([&](GlLocale *loc) {
            setenv("QRV_PUA_DISPLAY_MAPPING", "1", 1);
            CHILD_CHECK(gl_mbwidth_PUA(loc, np_0378) == -1);
            CHILD_CHECK(gl_mbwidth(loc, np_0378) == -1 && loc->error_cell == GL_EINVAL);
            return 0;
        });
    }
}

} // namespace
