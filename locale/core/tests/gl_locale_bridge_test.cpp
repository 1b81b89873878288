/* Tests of contexts whose LC_CTYPE the ICU bridge serves, over the real
** wrapper library on a copy of the staged product: wide characters are
** UCS-4 code points, the wrapper's status reaches the error cell, and a
** bridge handle shared by two categories is closed once, by the last of
** them (a second close is a double release and an early one a use after
** release, both caught by the sanitizer; a handle never closed is a leak,
** caught by the child's leak check). */
#include <gtest/gtest.h>

#include <string>

#include "locale/core/gl_glu.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_query.h"
#include "locale/core/tests/gl_gluicu_fixture.h"

namespace
{

using GlLocaleBridge = gltest::GluIcuProduct;

TEST_F(GlLocaleBridge, WideCharactersAreCodePoints)
{
    with_bridge_context("en_us.utf8", nullptr, [](GlLocale *loc) {
        gl_wchar_t wc = 0;
        CHILD_CHECK(gl_full_mbtowc(loc, &wc, "\xC3\xA9", 2) == 2 && wc == 0xE9);
        CHILD_CHECK(_qrv_gl_full_mbtowc(loc, &wc, "\xF0\x9D\x84\x9E", -1) == 4 && wc == 0x1D11E);
        CHILD_CHECK(gl_full_mbtowc(loc, &wc, "", 1) == 0);
        char out[8] = {};
        CHILD_CHECK(gl_full_wctomb(loc, out, 0x20AC) == 3 && std::string(out) == "\xE2\x82\xAC");
        CHILD_CHECK(gl_wclen(loc, 0x20AC) == 3);
        gl_wchar_t ws[8] = {};
        CHILD_CHECK(_gl_im_mbstowcs(loc, ws, "a\xC3\xA9z", 8) == 3);
        CHILD_CHECK(ws[0] == 'a' && ws[1] == 0xE9 && ws[2] == 'z' && ws[3] == 0);
        CHILD_CHECK(_qrv_gl_im_mbfstowcfs(loc, ws, "\xC3\xA9\xC3\xA9", 2, 8) == 1);
        CHILD_CHECK(gl_full_mblen(loc, "\xE2\x82\xAC", 4) == 3);
        CHILD_CHECK(gl_mbsbytes(loc, "a\xC3\xA9") == 4);
        CHILD_CHECK(_gl_im_mbslen(loc, "a\xC3\xA9") == 2);
        GlMbl rec{};
        CHILD_CHECK(_qrv_gl_getmbl(loc, &rec) == 1);
        CHILD_CHECK(_qrv_gl_fast_mblen(&rec, "\xC3\xA9") == 2);
        int32_t cls = 0;
        CHILD_CHECK(_qrv_gl_full_mbdescribe(loc, &wc, "Q", &cls, 0x1 | 0x8, 1) == 1 && cls == 0x1 &&
                    wc == 'Q');
        CHILD_CHECK(gl_mb_loc_max(loc) == 4 && gl_mb_loc_min(loc) == 1);
        const gl_wchar_t ascii[] = {'o', 'k', 0};
        CHILD_CHECK(gl_full_wcstombs(loc, out, ascii, 8) == 2 && std::string(out) == "ok");
        CHILD_CHECK(loc->error_cell == 0);
        /* The wrapper's status goes to the cell as it comes: an invalid
        ** sequence, a cut one, a value no code set has. */
        CHILD_CHECK(gl_full_mbtowc(loc, &wc, "\xC3\x41", 2) == -1 && loc->error_cell == GL_EILSEQ);
        loc->error_cell = 0;
        CHILD_CHECK(gl_full_mbtowc(loc, &wc, "\xE2\x82", 2) == -1 && loc->error_cell == GL_EINVAL);
        loc->error_cell = 0;
        CHILD_CHECK(gl_full_wctomb(loc, out, 0x110000) == -1 && loc->error_cell == GL_EILSEQ);
        /* Switched off, the context uses its own (empty) table. */
        CHILD_CHECK(gl_toggle_glu(loc, 1) == 0);
        loc->error_cell = 0;
        CHILD_CHECK(gl_full_mbtowc(loc, &wc, "a", 1) == -1 && loc->error_cell == GL_EILSEQ);
        CHILD_CHECK(gl_toggle_glu(loc, 0) == 0);
        return 0;
    });
}

TEST_F(GlLocaleBridge, SharedHandleIsClosedByTheLastCategory)
{
    with_bridge_context("en_us.utf8", nullptr, [](GlLocale *loc) {
        void *h = loc->icu.handle[GL_CTYPE - 2];
        loc->icu.handle[GL_TIME - 2] = h;
        loc->icu.flag[GL_TIME - 2] = 1;
        gl_free_category(loc, GL_CTYPE);
        CHILD_CHECK(loc->icu.handle[GL_CTYPE - 2] == nullptr && loc->icu.flag[GL_CTYPE - 2] == 0);
        CHILD_CHECK(loc->icu.handle[GL_TIME - 2] == h);
        /* Still open: the wrapper reads it. */
        CHILD_CHECK(std::string(glx_getICULocName(h)) == "en_US.57372");
        gl_make_null_category(loc, GL_CTYPE);
        gl_free_category(loc, GL_TIME);
        CHILD_CHECK(loc->icu.handle[GL_TIME - 2] == nullptr);
        gl_make_null_category(loc, GL_TIME);

        /* A handle of its own is closed when the context is freed; the
        ** fixture frees the context, then a character-type handle again. */
        int16_t status = 0;
        loc->icu.handle[GL_MESSAGES - 2] = glx_lc_open(glx_gluMap(), "ja_jp.ujis", &status);
        CHILD_CHECK(status == 0 && loc->icu.handle[GL_MESSAGES - 2] != nullptr);
        loc->icu.flag[GL_MESSAGES - 2] = 1;
        loc->icu.handle[GL_CTYPE - 2] = glx_lc_open(glx_gluMap(), "en_us.utf8", &status);
        loc->icu.flag[GL_CTYPE - 2] = 1;
        return 0;
    });
}

} // namespace
