/* Tests of the multibyte string family in a context whose LC_CTYPE the ICU
** bridge serves (the stand-in wrapper library, UTF-8): the character search
** handed to the wrapper with the collation handle when the bridge serves
** the collation too and with the character-type handle when it does not,
** and the terminator offsets that cat, ncat and the terminated compare
** measure through the bridge. The bridge is process-wide, so each case runs
** in its own child process. */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "locale/core/gl_glu.h"
#include "locale/core/gl_string.h"
#include "locale/core/tests/glulib/glutest_state.h"
#include "platform/windows.h"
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

class GlStringBridge : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fs::create_directories(product + "/roz/etc");
        fs::create_directories(product + "/roz/dll");
        fs::copy_file(std::string(TRV_GLUTEST_DIR) + "/glutest.so", product + "/roz/dll/glutest.so");
        trvtest::write_file(product + "/roz/etc/64-dllregistry.48", "glutest.dll\n");
        trvtest::write_file(product + "/roz/etc/glutest.dat", "data\n");
        trvtest::write_file(product + "/roz/etc/locmap", "map\n");
    }

    /* Runs fn in a child with the bridge on and a context whose LC_CTYPE it
    ** serves (handle "ctype.utf8"); with coll, its LC_COLLATE too (handle
    ** "coll.utf8"). fn gets the wrapper's record of its calls. */
    void with_bridge_context(bool coll, const std::function<int(GlLocale *, GlutestState *)> &fn)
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
            loc->icu.handle[GL_CTYPE - 2] = glx_lc_open(glx_gluMap(), "ctype.utf8", &status);
            CHILD_CHECK(status == 0 && loc->icu.handle[GL_CTYPE - 2] != nullptr);
            loc->icu.flag[GL_CTYPE - 2] = 1;
            if (coll) {
                loc->icu.handle[GL_COLLATE - 2] = glx_lc_open(glx_gluMap(), "coll.utf8", &status);
                CHILD_CHECK(status == 0 && loc->icu.handle[GL_COLLATE - 2] != nullptr);
                loc->icu.flag[GL_COLLATE - 2] = 1;
            }
            int rc = fn(loc, state_fn());
            gl_free_locale(loc);
            FreeLibrary(h);
            gl_unload_glu();
            return rc;
        });
        EXPECT_EQ(r.status, 0) << r.err << r.out;
    }

    trvtest::TempDir tmp;
    const std::string product = tmp.path() + "/product";
};

/* The search cases both contexts share; handle is the name the wrapper
** must have been given. */
int search_through_bridge(GlLocale *loc, GlutestState *st, const char *handle)
{
    const char *s = "a\xC3\xA9" "b\xE3\x81\x82\xC3\xA9";
    int32_t before = st->mbschr_calls;
    CHILD_CHECK(gl_full_mbschr(loc, s, "\xC3\xA9") == s + 1);
    CHILD_CHECK(st->mbschr_calls == before + 1);
    CHILD_CHECK(strcmp(st->mbschr_locale, handle) == 0);
    CHILD_CHECK(gl_full_mbschr(loc, s, "\xE3\x81\x82") == s + 4);
    loc->error_cell = 9;
    CHILD_CHECK(gl_full_mbschr(loc, s, "z") == nullptr && loc->error_cell == 0);
    /* The last occurrence searches on after each match. */
    CHILD_CHECK(gl_full_mbsrchr(loc, s, "\xC3\xA9") == s + 7);
    CHILD_CHECK(loc->error_cell == 0);
    /* The wrapper's status reaches the cell. */
    CHILD_CHECK(gl_full_mbschr(loc, "a\xC3\x41", "z") == nullptr && loc->error_cell == 10);
    loc->error_cell = 0;
    CHILD_CHECK(gl_full_mbsrchr(loc, "\xC3\xA9\xC3\x41", "\xC3\xA9") == nullptr && loc->error_cell == 10);
    return 0;
}

TEST_F(GlStringBridge, CharacterSearchTakesTheCollationHandle)
{
    with_bridge_context(true, [](GlLocale *loc, GlutestState *st) {
        return search_through_bridge(loc, st, "coll.utf8");
    });
}

TEST_F(GlStringBridge, CharacterSearchWithoutBridgedCollationTakesTheCharacterTypeHandle)
{
    with_bridge_context(false, [](GlLocale *loc, GlutestState *st) {
        CHILD_CHECK(loc->icu.handle[GL_COLLATE - 2] == nullptr);
        return search_through_bridge(loc, st, "ctype.utf8");
    });
}

TEST_F(GlStringBridge, TerminatorOffsetsAndWalksThroughTheBridge)
{
    with_bridge_context(false, [](GlLocale *loc, GlutestState *) {
        /* cat and ncat write after the measured string, not one byte
        ** before its end. */
        char dst[16];
        memcpy(dst, "a\xC3\xA9", 4);
        memset(dst + 4, 'x', sizeof dst - 4);
        CHILD_CHECK(gl_full_mbscat(loc, dst, "\xE3\x81\x82") == dst);
        CHILD_CHECK(memcmp(dst, "a\xC3\xA9\xE3\x81\x82", 7) == 0 && dst[7] == 'x');
        CHILD_CHECK(_qrv_gl_mbscat(loc, dst, -1, "b", -1) == 6 + 2);
        CHILD_CHECK(strcmp(dst, "a\xC3\xA9\xE3\x81\x82" "b") == 0);
        CHILD_CHECK(_qrv_gl_mbsncat(loc, dst, -1, "\xC3\xA9z", -1, 1) == 9);
        CHILD_CHECK(strcmp(dst, "a\xC3\xA9\xE3\x81\x82" "b\xC3\xA9") == 0 && dst[10] == 'x');
        CHILD_CHECK(gl_mbsncpy(loc, dst, "\xE3\x81\x82" "cd", 2) == dst && strcmp(dst, "\xE3\x81\x82" "c") == 0);

        /* The terminated compare measures each string without its
        ** terminator; an invalid string is error 10 from the wrapper's
        ** walk, no compare, and cat writes nothing. */
        CHILD_CHECK(_qrv_gl_mbscmp(loc, "ab\xC3\xA9", -1, "ab", -1) == 2);
        CHILD_CHECK(_qrv_gl_mbscmp(loc, "ab", -1, "ab\xC3\xA9", -1) == -2);
        loc->error_cell = 0;
        CHILD_CHECK(_qrv_gl_mbscmp(loc, "ab\xC3", -1, "ab", -1) == 0 && loc->error_cell != 0);
        memcpy(dst, "q", 2);
        loc->error_cell = 0;
        CHILD_CHECK(gl_full_mbscat(loc, dst, "z\xC3") == nullptr && loc->error_cell != 0);
        CHILD_CHECK(strcmp(dst, "q") == 0);

        /* Walks by whole characters through the wrapper. */
        CHILD_CHECK(gl_full_mbscmp(loc, "\xC3\xA9", "z") == 1);
        CHILD_CHECK(gl_full_mbsspn(loc, "\xC3\xA9\xC3\xA9" "a", "\xC3\xA9") == 2);
        const char *s = "x\xE3\x81\x82y";
        CHILD_CHECK(gl_full_mbsmbs(loc, s, "\xE3\x81\x82y") == s + 1);
        CHILD_CHECK(_qrv_gl_mbsmbs(loc, s, 5, "y", 1) == s + 4);
        CHILD_CHECK(_qrv_gl_mbsspn(loc, s, 4, "x\xE3\x81\x82", 4) == 2);
        loc->error_cell = 0;
        CHILD_CHECK(_qrv_gl_mbschr(loc, s, 3, "y", 1) == nullptr && loc->error_cell == 10);
        return 0;
    });
}

} // namespace
