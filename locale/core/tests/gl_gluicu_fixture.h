/*
** Fixture of the tests that run the bridge over the real ICU wrapper
** library: a copy of the staged product (roz/ with the wrapper, its data
** file, locale map, locale and conversion objects) in a temporary
** directory, and a child process per case with the bridge on over that
** copy. The bridge is process-wide, so each case runs in a child of its
** own. Leaks are looked for while the wrapper is still loaded: unloading it
** unmaps ICU, whose process-wide caches then look lost.
*/
#ifndef LOCALE_CORE_TESTS_GL_GLUICU_FIXTURE_H
#define LOCALE_CORE_TESTS_GL_GLUICU_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "locale/core/gl_create.h"
#include "locale/core/gl_glu.h"
#include "locale/core/gl_locale.h"
#include "testsupport/trv_test.h"

#include "testsupport/trv_asan.h"

#ifndef CHILD_CHECK
#define CHILD_CHECK(cond)                                                                          \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)
#endif

namespace gltest {

class GluIcuProduct : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::filesystem::create_directories(product);
        std::filesystem::copy(std::string(TRV_PRODUCT_DIR) + "/roz", product + "/roz",
                              std::filesystem::copy_options::recursive);
    }

    /* Runs fn in a child whose environment names the copy, with GL_USEGLU
    ** useglu; fn returns 0 for a pass. */
    void in_child(const std::function<int()> &fn, const char *useglu = "1")
    {
        trvtest::ChildResult r = trvtest::run_in_child([&] {
            setenv("DIZUROZAVOR", product.c_str(), 1);
            setenv("GL_USEGLU", useglu, 1);
            for (const char *v : {"GL_PATH", "GL_ALL", "GL_LANG", "GL_CTYPE", "GL_TIME", "QRV_PUA_DISPLAY_MAPPING"})
                unsetenv(v);
            return fn();
        });
        EXPECT_EQ(r.status, 0) << r.err << r.out;
    }

    /* 0, or 99 when the leak checker finds a block nothing points to. */
    static int leaks()
    {
#if TRV_TEST_ASAN
        if (__lsan_do_recoverable_leak_check() != 0) return 99;
#endif
        return 0;
    }

    /* In a child with the bridge loaded: a context whose LC_CTYPE the
    ** bridge serves with a handle of the wrapper's locale ctype (a name the
    ** map serves), and, when coll is not null, whose LC_COLLATE it serves
    ** with a handle of that locale. fn gets the context; the context, its
    ** handles and the bridge are released after it. */
    void with_bridge_context(const char *ctype, const char *coll, const std::function<int(GlLocale *)> &fn)
    {
        in_child([&] {
            int32_t cell = 0;
            gl_useglu(1);
            CHILD_CHECK(gl_init_glu(&cell) == 0 && _gl_glu_on());
            GlLocale *loc = nullptr;
            CHILD_CHECK(gl_create_null_locale_4(&loc) == 0);
            int16_t status = 0;
            loc->icu.handle[GL_CTYPE - 2] = glx_lc_open(glx_gluMap(), ctype, &status);
            CHILD_CHECK(status == 0 && loc->icu.handle[GL_CTYPE - 2] != nullptr);
            loc->icu.flag[GL_CTYPE - 2] = 1;
            if (coll != nullptr) {
                loc->icu.handle[GL_COLLATE - 2] = glx_lc_open(glx_gluMap(), coll, &status);
                CHILD_CHECK(status == 0 && loc->icu.handle[GL_COLLATE - 2] != nullptr);
                loc->icu.flag[GL_COLLATE - 2] = 1;
            }
            int rc = fn(loc);
            gl_free_locale(loc);
            if (rc == 0) rc = leaks();
            CHILD_CHECK(gl_unload_glu() == 0);
            return rc;
        });
    }

    trvtest::TempDir tmp;
    const std::string product = tmp.path() + "/product";
};

} // namespace gltest

#endif
