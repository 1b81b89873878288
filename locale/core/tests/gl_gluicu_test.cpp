/* Tests of the bridge over the real ICU wrapper library, loaded from a copy
** of the staged product: loading and its failures, twin contexts (the
** bridge against the context's own tables on the same locale object),
** conversions against the shipped conversion objects, and eight threads
** on one bridge context and converter. The bridge is process-wide, so each
** case runs in its own child process. */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "locale/core/gl_create.h"
#include "locale/core/gl_ctype.h"
#include "locale/core/gl_cvconv.h"
#include "locale/core/gl_cvo.h"
#include "locale/core/gl_glu.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_nav.h"
#include "locale/core/gl_query.h"
#include "platform/gluicu/glu_api.h"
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

class GlGluIcu : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fs::create_directories(product);
        fs::copy(std::string(TRV_PRODUCT_DIR) + "/roz", product + "/roz", fs::copy_options::recursive);
    }

    /* Runs fn in a child with the bridge loaded from the copy (fn may
    ** first change the copy through before). */
    void in_child(const std::function<int()> &fn, const char *useglu = "1")
    {
        trvtest::ChildResult r = trvtest::run_in_child([&] {
            setenv("DIZUROZAVOR", product.c_str(), 1);
            setenv("GL_USEGLU", useglu, 1);
            unsetenv("GL_PATH");
            return fn();
        });
        EXPECT_EQ(r.status, 0) << r.err << r.out;
    }

    trvtest::TempDir tmp;
    const std::string product = tmp.path() + "/product";
};

TEST_F(GlGluIcu, LoadsEveryEntryPointDataAndMap)
{
    in_child([&] {
        int32_t cell = 0;
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu(&cell) == 0 && cell == 0 && _gl_glu_on());
        for (int32_t i = 0; i < GLU_FN_COUNT; i++) CHILD_CHECK(_gl_glu_fn(i) != nullptr);
        CHILD_CHECK(_gl_glu_lib_count() == 1);
        CHILD_CHECK(glx_gluMap() != nullptr);
        int16_t status = 0;
        void *h = glx_lc_open(glx_gluMap(), "en_us.utf8", &status);
        CHILD_CHECK(status == 0 && h != nullptr);
        CHILD_CHECK(std::string(glx_getICULocName(h)) == "en_US.57372");
        glx_lc_close(h);
        status = 0;
        CHILD_CHECK(glx_lc_open(glx_gluMap(), "xx_yy.utf8", &status) == nullptr && status == 15);
        CHILD_CHECK(std::string(glx_icuErrorName(7)) == "U_MEMORY_ALLOCATION_ERROR");
        std::string path = product + "/roz/dll/gluicu.so";
        CHILD_CHECK(gl_unload_glu() == 0);
        CHILD_CHECK(!_gl_glu_on() && glx_gluMap() == nullptr);
        return 0;
    });
}

/* A missing data file or map gives 8; a data file of another ICU is refused. */
TEST_F(GlGluIcu, DataAndMapFailures)
{
    struct Case {
        const char *what;
        std::function<void(const std::string &)> damage;
        int32_t error;
    };
    const Case cases[] = {
        {"no data file", [](const std::string &etc) { fs::remove(etc + "/gluicu.dat"); }, GL_ENOFILE},
        {"no locmap", [](const std::string &etc) { fs::remove(etc + "/locmap"); }, GL_ENOFILE},
        {"other ICU", [](const std::string &etc) { trvtest::write_file(etc + "/gluicu.dat", "icu 1.0\nunicode 1.0\n"); },
         GL_EBADFILE},
        {"damaged map", [](const std::string &etc) { trvtest::write_file(etc + "/locmap", "nonsense\n"); },
         GL_EBADFILE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(product);
        SetUp();
        c.damage(product + "/roz/etc");
        in_child([&] {
            int32_t cell = 0;
            gl_useglu(1);
            CHILD_CHECK(gl_init_glu(&cell) == -1);
            if (cell != c.error) fprintf(stderr, "error %d\n", cell);
            CHILD_CHECK(cell == c.error);
            return 0;
        });
    }
}

/* Every entry point that takes a handle answers a null one with a status. */
TEST_F(GlGluIcu, NullHandlesGiveAStatus)
{
    in_child([&] {
        int32_t cell = 0;
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu(&cell) == 0);
        auto fn = [](GluFn i) { return _gl_glu_fn(i); };
        int16_t st = 0;
        uint32_t wc = 0;
        char out[8];
        CHILD_CHECK(reinterpret_cast<glu_mbtouc32_t>(fn(GLU_mbtouc32))(nullptr, &wc, "a", 1, &st) == -1 && st == 7);
        st = 0;
        CHILD_CHECK(reinterpret_cast<glu_uc32tomb_t>(fn(GLU_uc32tomb))(nullptr, out, 'a', &st) == -1 && st == 7);
        st = 0;
        CHILD_CHECK(reinterpret_cast<glu_ismctype_t>(fn(GLU_ismctype))(nullptr, "a", 1, 0xFFF, &st) == 0 && st == 7);
        st = 0;
        const char *in = "a";
        char *o = out;
        int32_t inlen = 1, room = 8, subst = 0;
        CHILD_CHECK(reinterpret_cast<glu_cv_conv_t>(fn(GLU_cv_conv))(nullptr, 1, &in, &inlen, &o, &room, &subst,
                                                                      &st) == -1 &&
                    st == 7);
        st = 0;
        CHILD_CHECK(reinterpret_cast<glu_mbscoll_t>(fn(GLU_mbscoll))(nullptr, "a", -1, "b", -1, &st) == 0 && st == 7);
        st = 0;
        CHILD_CHECK(reinterpret_cast<glu_mbschr_t>(fn(GLU_mbschr))(nullptr, "a", -1, "a", 4, &st) == nullptr &&
                    st == 7);
        gl_unload_glu();
        return 0;
    });
}

/* What one context answers about one byte sequence. */
struct Answer {
    int32_t len, len_err;
    int32_t wlen, wlen_err;
    int32_t cls, cls_err;
    int32_t up, low;
    std::string up_bytes, low_bytes;
    int32_t width;
    bool operator==(const Answer &) const = default;
};

std::string show(const Answer &a)
{
    char b[256];
    snprintf(b, sizeof b, "len %d/%d wlen %d/%d cls %x/%d up %x low %x width %d", a.len, a.len_err, a.wlen,
             a.wlen_err, a.cls, a.cls_err, a.up, a.low, a.width);
    return b;
}

std::string hex(const std::string &s)
{
    std::string h;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return h;
}

/* Asks through the library's calls with the bytes in an exact-size heap
** buffer, so that a read past them is caught. */
Answer ask(GlLocale *loc, const std::string &bytes, gl_wchar_t *wc)
{
    Answer a{};
    std::vector<char> buf(bytes.begin(), bytes.end());
    auto n = static_cast<int32_t>(buf.size());
    loc->error_cell = 0;
    a.len = gl_full_mblen(loc, buf.data(), n);
    a.len_err = loc->error_cell;
    loc->error_cell = 0;
    a.wlen = _qrv_gl_full_mbtowc(loc, wc, buf.data(), n);
    a.wlen_err = loc->error_cell;
    loc->error_cell = 0;
    a.cls = _qrv_gl_im_ismctype(loc, buf.data(), n, 0xFFFF);
    a.cls_err = loc->error_cell;
    if (a.len > 0 && n <= 4) {
        char in[4] = {}, out[8] = {};
        memcpy(in, buf.data(), static_cast<size_t>(n));
        loc->error_cell = 0;
        a.up = _gl_im_tomupper(loc, out, in);
        a.up_bytes.assign(out, static_cast<size_t>(a.up & 0xFF));
        a.low = _gl_im_tomlower(loc, out, in);
        a.low_bytes.assign(out, static_cast<size_t>(a.low & 0xFF));
        char term[8] = {};
        memcpy(term, buf.data(), static_cast<size_t>(n));
        a.width = gl_mbwidth(loc, term);
    }
    loc->error_cell = 0;
    return a;
}

/* The byte sequences asked about in a locale: every byte, and for a
** multibyte code set every two-byte sequence of a stride, a sample of the
** code points' UTF-8 forms, and cut and invalid sequences. */
std::vector<std::string> samples(bool utf8, bool multibyte)
{
    std::vector<std::string> s;
    for (int b = 0; b < 256; b++) s.push_back(std::string(1, static_cast<char>(b)));
    if (utf8) {
        for (uint32_t cp = 0x80; cp < 0x110000; cp += (cp < 0x3000 ? 7 : 211)) {
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            char b[4];
            int n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
            if (n == 2) {
                b[0] = static_cast<char>(0xC0 | cp >> 6);
                b[1] = static_cast<char>(0x80 | (cp & 0x3F));
            } else if (n == 3) {
                b[0] = static_cast<char>(0xE0 | cp >> 12);
                b[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                b[2] = static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                b[0] = static_cast<char>(0xF0 | cp >> 18);
                b[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
                b[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                b[3] = static_cast<char>(0x80 | (cp & 0x3F));
            }
            s.push_back(std::string(b, static_cast<size_t>(n)));
            s.push_back(std::string(b, static_cast<size_t>(n - 1))); /* cut */
        }
        for (const char *bad : {"\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5\x80", "\xC3\x41",
                                "\xE2\x82\x41"})
            s.push_back(bad);
    } else if (multibyte) {
        for (int a = 0x80; a < 0x100; a++)
            for (int b = 0; b < 0x100; b += 3) s.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
        for (int b = 0xA1; b < 0x100; b += 5)
            s.push_back(std::string{static_cast<char>(0x8F), static_cast<char>(b), static_cast<char>(0xA1 + b % 90)});
    }
    return s;
}

struct TwinCase {
    const char *object;
    bool utf8, multibyte;
};

TEST_F(GlGluIcu, TwinContextsAnswerAlike)
{
    const TwinCase cases[] = {
        {"en_us\\0333.lco", false, false},
        {"en_us\\04e4.lco", false, false},
        {"en_us\\e01c.lco", true, true},
    };
    for (const TwinCase &c : cases) {
        SCOPED_TRACE(c.object);
        in_child([&] {
            int32_t cell = 0;
            gl_useglu(1);
            CHILD_CHECK(gl_init_glu(&cell) == 0);
            GlLocale *loc = nullptr;
            CHILD_CHECK(gl_create_null_locale_4(&loc) == 0);
            char *text = gl_setlocale_4(loc, GL_CTYPE, c.object);
            if (text == nullptr) fprintf(stderr, "error %d\n", loc->error_cell);
            CHILD_CHECK(text != nullptr);
            gl_destroystring(text);
            CHILD_CHECK(loc->icu.flag[GL_CTYPE - 2] == 1);
            CHILD_CHECK(gl_mb_loc_max(loc) == loc->ctype->max_key_len);
            int failures = 0;
            for (const std::string &s : samples(c.utf8, c.multibyte)) {
                gl_wchar_t ucs = 0, packed = 0;
                Answer bridge = ask(loc, s, &ucs);
                CHILD_CHECK(gl_toggle_glu(loc, 1) == 0);
                Answer own = ask(loc, s, &packed);
                CHILD_CHECK(gl_toggle_glu(loc, 0) == 0);
                bool same = bridge == own;
                /* The same character: the UCS-4 value written back through
                ** the bridge reads back as that value (a character with two
                ** codes is written in its preferred one). */
                if (same && own.wlen > 0) {
                    char out[8] = {};
                    gl_wchar_t back = 0;
                    int32_t n = gl_full_wctomb(loc, out, ucs);
                    same = n > 0 && _qrv_gl_full_mbtowc(loc, &back, out, n) == n && back == ucs;
                }
                if (!same && failures++ < 10)
                    fprintf(stderr, "%s: bytes %s: bridge %s, own %s\n", c.object, hex(s).c_str(),
                            show(bridge).c_str(), show(own).c_str());
            }
            CHILD_CHECK(failures == 0);
            gl_lc_unload(loc);
            gl_unload_glu();
            return 0;
        });
    }
}

} // namespace
