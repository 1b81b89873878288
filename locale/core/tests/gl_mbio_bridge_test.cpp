/* Tests of whole characters on streams in a context whose LC_CTYPE the ICU
** bridge serves (the real wrapper library from a copy of the staged
** product, en_US UTF-8: wide characters are code points): reading one
** character, lines and wide lines from files in a temporary directory, and
** writing wide characters. The bridge is process-wide, so each case runs in
** its own child process. */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "locale/core/gl_create.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_glu.h"
#include "locale/core/gl_mbio.h"
#include "locale/core/tests/gl_gluicu_fixture.h"
#include "testsupport/trv_test.h"

namespace
{

namespace fs = std::filesystem;

class GlMbioBridge : public gltest::GluIcuProduct
{
  protected:
    /* Runs fn in a child with the bridge on and a context whose LC_CTYPE it
    ** serves; fails the test unless fn returns 0. */
    void with_bridge_context(const std::function<int(GlLocale *)> &fn)
    {
        in_child([&] {
            int32_t cell = 0;
            gl_useglu(1);
            CHILD_CHECK(gl_init_glu(&cell) == 0 && _gl_glu_on());
            GlLocale *loc = nullptr;
            CHILD_CHECK(gl_create_null_locale_4(&loc) == 0);
            char *text = gl_setlocale_4(loc, GL_CTYPE, "en_us\\e01c.lco");
            CHILD_CHECK(text != nullptr);
            gl_destroystring(text);
            CHILD_CHECK(loc->icu.flag[GL_CTYPE - 2] == 1);
            /* The other categories' code set differs (12): not what is tested. */
            loc->error_cell = 0;
            int rc = fn(loc);
            gl_lc_unload(loc);
            gl_unload_glu();
            return rc;
        });
    }

    /* A stream over a file of the temporary directory holding text. */
    FILE *file_with(const std::string &text)
    {
        std::string path = tmp.file("input");
        trvtest::write_file(path, text);
        return fopen(path.c_str(), "r");
    }
};

int plain_get(void *arg)
{
    return fgetc(static_cast<FILE *>(arg));
}

/* Stream hooks of a host: getc fails after a budget of bytes without
** touching the stream; feof and ferror answer as set. Each counts its calls. */
int budget, getc_calls, feof_calls, ferror_calls, feof_answer, ferror_answer;

int budget_getc(FILE *f)
{
    getc_calls++;
    return budget-- > 0 ? getc(f) : -1;
}

int told_feof(FILE *)
{
    feof_calls++;
    return feof_answer;
}

int told_ferror(FILE *)
{
    ferror_calls++;
    return ferror_answer;
}

TEST_F(GlMbioBridge, ReadsCharactersThroughTheWrapper)
{
    with_bridge_context([&](GlLocale *loc) {
        /* One character at a time, as bytes and as code points. */
        FILE *f = file_with("\xC3\xA9\xE2\x82\xAC" "a\xE2\x82");
        CHILD_CHECK(f != nullptr);
        char buf[4];
        CHILD_CHECK(gl_full_fgetmb(loc, buf, f) == 2 && memcmp(buf, "\xC3\xA9", 2) == 0);
        CHILD_CHECK(gl_full_fgetwc(loc, f) == 0x20AC);
        int32_t len = 0;
        CHILD_CHECK(gl_getmb(loc, buf, plain_get, f, &len) == 0 && len == 1 && buf[0] == 'a');
        CHILD_CHECK(loc->error_cell == 0);
        /* The wrapper's statuses: a cut character, then end of input. */
        CHILD_CHECK(gl_full_fgetmb(loc, buf, f) == -1 && loc->error_cell == GL_EINVAL);
        CHILD_CHECK(gl_full_fgetmb(loc, buf, f) == -1 && loc->error_cell == GL_EEND);
        loc->error_cell = 0;
        /* A -1 the wrapper does not explain is explained by the stream. */
        CHILD_CHECK(gl_full_fgetwc(loc, f) == GL_WEOF && loc->error_cell == GL_EEND);
        fclose(f);

        f = file_with("\xC3\x41z");
        loc->error_cell = 0;
        CHILD_CHECK(gl_full_fgetwc(loc, f) == GL_WEOF && loc->error_cell == GL_EILSEQ);
        CHILD_CHECK(fgetc(f) == 'z'); /* the bytes it examined are gone */
        fclose(f);

        /* Lines: the newline is the byte 0A and the wide value 10. */
        f = file_with("a\xC3\xA9\nb\xE2\x82\xAC\n");
        char line[8];
        CHILD_CHECK(gl_fgetmbs(loc, line, 5, f) == line && memcmp(line, "a\xC3\xA9\n\0", 5) == 0);
        gl_wchar_t wline[4];
        CHILD_CHECK(gl_fgetwcs(loc, wline, 4, f) == wline);
        CHILD_CHECK(wline[0] == 'b' && wline[1] == 0x20AC && wline[2] == 10 && wline[3] == 0);
        CHILD_CHECK(gl_fgetwcs(loc, wline, 4, f) == nullptr && loc->error_cell == GL_EEND);
        fclose(f);
        return 0;
    });
}

TEST_F(GlMbioBridge, WritesCodePointsAsTheirBytes)
{
    std::string path = tmp.file("out");
    with_bridge_context([&](GlLocale *loc) {
        FILE *f = fopen(path.c_str(), "w");
        CHILD_CHECK(f != nullptr);
        const gl_wchar_t ws[] = {'a', 0xE9, 0x20AC, 0x1F600, 0};
        CHILD_CHECK(gl_fputwcs(loc, ws, f) == 0);
        CHILD_CHECK(gl_fputmbs(loc, "\xE2\x82\xAC!", f) == 0);
        CHILD_CHECK(gl_fputwc(loc, 0x110000, f) == GL_WEOF && loc->error_cell == GL_EILSEQ);
        CHILD_CHECK(fclose(f) == 0);
        return 0;
    });
    EXPECT_EQ(trvtest::read_file(path), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82\xAC!");
}

/* The wrapper reads through the stream hooks the library handed it and
** tells a failed read apart as the library's own reader does: 16 at the
** end before a character, 7 at the end inside one, 13 for a stream error,
** 17 for neither. */
TEST_F(GlMbioBridge, StreamFailuresAreToldApartThroughTheHandedHooks)
{
    fs::create_directories(tmp.file("a-directory"));
    with_bridge_context([&](GlLocale *loc) {
        /* A real stream error: a directory opened for reading. */
        FILE *d = fopen(tmp.file("a-directory").c_str(), "r");
        CHILD_CHECK(d != nullptr);
        CHILD_CHECK(gl_full_fgetwc(loc, d) == GL_WEOF && loc->error_cell == GL_EIO);
        fclose(d);

        struct Case {
            int budget, eof, error;
            int32_t code;
        } cases[] = {
            {0, 1, 0, GL_EEND}, {1, 1, 0, GL_EINVAL}, {1, 0, 1, GL_EIO},
            {0, 0, 1, GL_EIO},  {2, 0, 0, GL_EREAD}, {0, 0, 0, GL_EREAD},
        };
        int32_t cell = 0;
        gl_setextfunc(&cell, GL_EXT_GETC, reinterpret_cast<gl_extfunc_t>(budget_getc));
        gl_setextfunc(&cell, GL_EXT_FEOF, reinterpret_cast<gl_extfunc_t>(told_feof));
        gl_setextfunc(&cell, GL_EXT_FERROR, reinterpret_cast<gl_extfunc_t>(told_ferror));
        for (const Case &c : cases) {
            FILE *f = file_with("\xE2\x82\xAC");
            CHILD_CHECK(f != nullptr);
            budget = c.budget;
            feof_answer = c.eof;
            ferror_answer = c.error;
            getc_calls = feof_calls = ferror_calls = 0;
            loc->error_cell = 0;
            CHILD_CHECK(gl_full_fgetwc(loc, f) == GL_WEOF);
            if (loc->error_cell != c.code) fprintf(stderr, "budget %d: error %d\n", c.budget, loc->error_cell);
            CHILD_CHECK(loc->error_cell == c.code);
            CHILD_CHECK(getc_calls == c.budget + 1 && feof_calls == 1 && ferror_calls == (c.eof ? 0 : 1));
            fclose(f);
        }
        /* A whole character reads through the hook. */
        FILE *f = file_with("\xE2\x82\xAC");
        budget = 3;
        getc_calls = 0;
        CHILD_CHECK(gl_full_fgetwc(loc, f) == 0x20AC && getc_calls == 3);
        fclose(f);
        for (int slot : {GL_EXT_GETC, GL_EXT_FEOF, GL_EXT_FERROR}) gl_setextfunc(&cell, slot, nullptr);
        return 0;
    });
}

} // namespace
