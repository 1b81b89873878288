/* Tests of contexts whose LC_CTYPE the ICU bridge serves, with the stand-in
** wrapper library: wide characters are UCS-4 code points, the bridge's
** status reaches the error cell, widths come from the wrapper, and a bridge
** handle shared by two categories is closed once, by the last of them. The
** bridge is process-wide, so each case runs in its own child process. */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "locale/core/gl_glu.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_query.h"
#include "locale/core/tests/glulib/glutest_state.h"
#include "platform/windows.h"
#include "testsupport/trv_test.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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

class GlLocaleBridge : public ::testing::Test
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
    ** serves, which fn frees; fails the test unless fn returns 0. */
    void with_bridge_context(const std::function<int(GlLocale *, GlutestState *)> &fn)
    {
        trvtest::ChildResult r = trvtest::run_in_child([&] {
            setenv("DIZUROZAVOR", product.c_str(), 1);
            setenv("GL_USEGLU", "1", 1);
            unsetenv("GL_PATH");
            int32_t cell = 0;
            gl_useglu(1);
            CHILD_CHECK(gl_init_glu(&cell) == 0 && _gl_glu_on());
            HMODULE h = LoadLibraryA((product + "/roz/dll/glutest.so").c_str());
            auto state_fn = reinterpret_cast<glutest_state_fn>(
                reinterpret_cast<void (*)(void)>(GetProcAddress(h, "glutest_state")));
            CHILD_CHECK(state_fn != nullptr);
            GlLocale *loc = nullptr;
            CHILD_CHECK(gl_create_null_locale_4(&loc) == 0);
            int16_t status = 0;
            loc->icu.handle[GL_CTYPE - 2] = glx_lc_open(glx_gluMap(), "en_us.utf8", &status);
            CHILD_CHECK(status == 0 && loc->icu.handle[GL_CTYPE - 2] != nullptr);
            loc->icu.flag[GL_CTYPE - 2] = 1;
            int rc = fn(loc, state_fn());
            if (rc == 0) {
                FreeLibrary(h);
                gl_unload_glu();
            }
#if defined(__SANITIZE_ADDRESS__)
            if (rc == 0 && __lsan_do_recoverable_leak_check() != 0) rc = 99;
#endif
            return rc;
        });
        EXPECT_EQ(r.status, 0) << r.err << r.out;
    }

    trvtest::TempDir tmp;
    const std::string product = tmp.path() + "/product";
};

TEST_F(GlLocaleBridge, WideCharactersAreCodePoints)
{
    with_bridge_context([](GlLocale *loc, GlutestState *) {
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
        /* The wrapper's status goes to the cell as it comes. */
        CHILD_CHECK(gl_full_mbtowc(loc, &wc, "\xC3\x41", 2) == -1 && loc->error_cell == 10);
        loc->error_cell = 0;
        CHILD_CHECK(gl_full_wctomb(loc, out, 0x110000) == -1 && loc->error_cell == 10);
        /* Switched off, the context uses its own (empty) table. */
        CHILD_CHECK(gl_toggle_glu(loc, 1) == 0);
        loc->error_cell = 0;
        CHILD_CHECK(gl_full_mbtowc(loc, &wc, "a", 1) == -1 && loc->error_cell == GL_EILSEQ);
        CHILD_CHECK(gl_toggle_glu(loc, 0) == 0);
        gl_free_locale(loc);
        return 0;
    });
}

TEST_F(GlLocaleBridge, SharedHandleIsClosedByTheLastCategory)
{
    with_bridge_context([](GlLocale *loc, GlutestState *st) {
        void *h = loc->icu.handle[GL_CTYPE - 2];
        loc->icu.handle[GL_TIME - 2] = h;
        loc->icu.flag[GL_TIME - 2] = 1;
        int32_t closes = st->lc_closes;
        gl_free_category(loc, GL_CTYPE);
        CHILD_CHECK(st->lc_closes == closes);
        CHILD_CHECK(loc->icu.handle[GL_CTYPE - 2] == nullptr && loc->icu.flag[GL_CTYPE - 2] == 0);
        CHILD_CHECK(loc->icu.handle[GL_TIME - 2] == h);
        gl_make_null_category(loc, GL_CTYPE);
        gl_free_category(loc, GL_TIME);
        CHILD_CHECK(st->lc_closes == closes + 1);
        CHILD_CHECK(loc->icu.handle[GL_TIME - 2] == nullptr);
        gl_make_null_category(loc, GL_TIME);

        /* A handle of its own is closed when the context is freed. */
        int16_t status = 0;
        loc->icu.handle[GL_MESSAGES - 2] = glx_lc_open(glx_gluMap(), "fr_fr.utf8", &status);
        gl_free_locale(loc);
        CHILD_CHECK(st->lc_closes == closes + 2);
        return 0;
    });
}

} // namespace
