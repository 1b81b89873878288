/*
** Helpers of the formatting tests: contexts loaded from the shipped locale
** objects or from a shipped object whose numeric section a test replaces,
** the host C library's locales made by the build (LOCPATH), and calls of
** the library's and the host's printf forms that hand back text, result
** and error number together.
*/
#ifndef LOCALE_FORMAT_TESTS_GL_FMT_TEST_UTIL_H
#define LOCALE_FORMAT_TESTS_GL_FMT_TEST_UTIL_H

#include <gtest/gtest.h>

#include <iconv.h>
#include <locale.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "testsupport/trv_asan.h"

#include "locale/core/gl_ext.h"
#include "locale/core/gl_locale.h"
#include "locale/format/gl_calendar.h"
#include "locale/core/tests/gl_lcobject_util.h"
#include "locale/format/gl_numfield.h"
#include "locale/format/gl_printf.h"
#include "testsupport/trv_cat.h"
#include "testsupport/trv_paths.h"

namespace glfmt
{

/* A shipped locale object as a context (kept for the whole test run). */
inline GlLocale *shipped_context(const std::string &file)
{
    static std::map<std::string, gllc::Ctx> loaded;
    auto it = loaded.find(file);
    if (it != loaded.end()) return it->second.get();
    gllc::Loaded l = gllc::load_whole(gllc::shipped(file));
    EXPECT_EQ(l.read, 0) << file;
    EXPECT_EQ(l.finish, 0) << file;
    GlLocale *loc = l.ctx.get();
    loaded.emplace(file, std::move(l.ctx));
    return loc;
}

inline GlLocale *en_us_cp1252() { return shipped_context("en_us/04e4.lco"); }
inline GlLocale *en_us_utf8() { return shipped_context("en_us/e01c.lco"); }
inline GlLocale *en_in_utf8() { return shipped_context("en_in/e01c.lco"); }
inline GlLocale *he_il_utf8() { return shipped_context("he_il/e01c.lco"); }
inline GlLocale *ar_sa_utf8() { return shipped_context("ar_sa/e01c.lco"); }
inline GlLocale *en_us_8859() { return shipped_context("en_us/0333.lco"); }
inline GlLocale *ja_jp_ujis() { return shipped_context("ja_jp/e007.lco"); }
inline GlLocale *ja_jp_sjis() { return shipped_context("ja_jp/03a4.lco"); }
inline GlLocale *th_th_thai620() { return shipped_context("th_th/e01d.lco"); }

/* The numeric section of a locale object's text form. */
inline std::string numeric_section(const std::string &point, const std::string &sep,
                                   const std::vector<int> &grouping, const std::string &plus,
                                   const std::string &minus)
{
    std::string g = std::to_string(grouping.size());
    for (int n : grouping) g += trvtest::cat(" ", n);
    return gllc::field(point) + gllc::field(sep) + g + "\n" + gllc::field(plus) + gllc::field(minus);
}

/* The text of a locale object with its numeric section replaced. */
inline std::string with_numeric(const std::string &text, const std::string &numeric)
{
    size_t from = text.find("### LC_NUMERIC\n");
    size_t to = text.find("### LC_MONETARY\n");
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(to, std::string::npos);
    if (from == std::string::npos || to == std::string::npos) return text;
    from += std::string("### LC_NUMERIC\n").size();
    return text.substr(0, from) + numeric + text.substr(to);
}

/* A fixture locale: the shipped en_us.utf8 object (or the small 8859-1
** object of the locale object tests) with the given numeric section. */
inline gllc::Ctx utf8_fixture(const std::string &numeric)
{
    gllc::Loaded l = gllc::load_whole(with_numeric(gllc::shipped("en_us/e01c.lco"), numeric));
    EXPECT_EQ(l.read, 0);
    EXPECT_EQ(l.finish, 0);
    return std::move(l.ctx);
}

inline gllc::Ctx single_byte_fixture(const std::string &numeric)
{
    gllc::Obj obj;
    obj.numeric = numeric;
    gllc::Loaded l = gllc::load_whole(obj.str());
    EXPECT_EQ(l.read, 0);
    EXPECT_EQ(l.finish, 0);
    return std::move(l.ctx);
}

/* What one call gave. */
struct Out {
    int32_t result = 0;
    std::string text;
    int32_t error = 0;
};

inline bool operator==(const Out &a, const Out &b)
{
    return a.result == b.result && a.text == b.text && a.error == b.error;
}

inline std::ostream &operator<<(std::ostream &os, const Out &o)
{
    return os << "{" << o.result << ", \"" << o.text << "\", error " << o.error << "}";
}

/* gl_mbsprintf into a buffer of capacity bytes (a guard zone after it is
** checked by the sanitizers); the text is what the buffer holds up to its
** terminator. */
inline Out mbs(GlLocale *loc, int32_t capacity, const char *format, ...)
{
    std::vector<char> buf(capacity > 0 ? static_cast<size_t>(capacity) : 1, '\x7f');
    loc->error_cell = 0;
    va_list ap;
    va_start(ap, format);
    Out o;
    o.result = gl_mbsprintf_core(loc, capacity > 0 ? buf.data() : buf.data(), capacity, format, ap);
    va_end(ap);
    o.error = loc->error_cell;
    if (capacity > 0) o.text.assign(buf.data(), strnlen(buf.data(), buf.size()));
    return o;
}

/* The wide engine; the text is the wide result as UTF-32 code values packed
** into a string of their low bytes when all are ASCII. */
inline std::vector<gl_wchar_t> wide(const std::string &ascii)
{
    std::vector<gl_wchar_t> w(ascii.begin(), ascii.end());
    w.push_back(0);
    return w;
}

/* The host C library in a locale made by the build (LOCPATH), or in "C". */
class HostLocale {
  public:
    explicit HostLocale(const char *name)
    {
        if (std::string(name) == "C") {
            loc_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        } else {
            setenv("LOCPATH", TRV_HOST_LOCALE_DIR, 1);
            /* The host library keeps a copy of LOCPATH's list that it never
            ** frees; it is not ours to report. */
#if TRV_TEST_ASAN
            __lsan_disable();
#endif
            loc_ = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
#if TRV_TEST_ASAN
            __lsan_enable();
#endif
        }
        EXPECT_NE(loc_, static_cast<locale_t>(nullptr)) << name << " under " << TRV_HOST_LOCALE_DIR;
    }
    ~HostLocale()
    {
        if (loc_ != static_cast<locale_t>(nullptr)) freelocale(loc_);
    }
    HostLocale(const HostLocale &) = delete;
    HostLocale &operator=(const HostLocale &) = delete;

    /* snprintf in this locale. */
    Out print(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        char buf[4096];
        locale_t old = uselocale(loc_);
        va_list ap;
        va_start(ap, format);
        Out o;
        o.result = vsnprintf(buf, sizeof buf, format, ap);
        va_end(ap);
        uselocale(old);
        o.text = buf;
        return o;
    }
    bool ok() const { return loc_ != static_cast<locale_t>(nullptr); }
    locale_t get() const { return loc_; }

  private:
    locale_t loc_ = static_cast<locale_t>(nullptr);
};

/* Text in another code set, from UTF-8, through the host's iconv. */
inline std::string in_code_set(const char *code_set, const std::string &utf8)
{
    iconv_t cd = iconv_open(code_set, "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << code_set;
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    std::string in = utf8, out(utf8.size() * 4 + 4, '\0');
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << utf8;
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

/* A Gregorian moment with its weekday and day of the year. */
inline GlTime moment(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0, int fraction = 0)
{
    GlTime t{};
    t.year = y - 1900;
    t.mon = m - 1;
    t.mday = d;
    t.hour = hh;
    t.min = mm;
    t.sec = ss;
    t.fraction = fraction;
    if (y >= 1) {
        t.wday = gl_greg_weekday(d, m - 1, y);
        t.yday = gl_greg_yday(d, m - 1, y);
    }
    return t;
}

} // namespace glfmt

#endif
