/*
** Helpers of the locale object tests: loading a shipped object or a text
** as a whole or category by category, editing copies of a text, and a
** small single-byte locale object built section by section, whose parts a
** test replaces to make the case it needs.
*/
#ifndef LOCALE_CORE_TESTS_GL_LCOBJECT_UTIL_H
#define LOCALE_CORE_TESTS_GL_LCOBJECT_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "locale/core/gl_lcobject.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbtable.h"
#include "testsupport/trv_test.h"

namespace gllc
{

inline const std::string LC_DIR = std::string(TRV_PRODUCT_DIR) + "/roz/lc11/";

struct LocaleDeleter {
    void operator()(GlLocale *loc) const { gl_free_locale(loc); }
};
using Ctx = std::unique_ptr<GlLocale, LocaleDeleter>;

inline Ctx null_context()
{
    GlLocale *loc = nullptr;
    EXPECT_EQ(gl_create_null_locale_4(&loc), 0);
    return Ctx(loc);
}

inline std::string shipped(const std::string &file)
{
    return trvtest::read_file(LC_DIR + file);
}

/* A stream over the bytes of text itself (a memory stream: no file per
** case), which must outlive it: no copy per load of an object of half a
** megabyte, where a test loads hundreds of changed copies. A memory stream
** opened for reading never writes to its buffer; one cannot be empty, so
** an empty text reads as a stream at its end. */
class ViewStream {
  public:
    explicit ViewStream(const std::string &text)
    {
        if (text.empty()) {
            f_ = fopen("/dev/null", "r");
        } else {
            f_ = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
        }
    }
    ~ViewStream()
    {
        if (f_ != nullptr) fclose(f_);
    }
    ViewStream(const ViewStream &) = delete;
    ViewStream &operator=(const ViewStream &) = delete;
    FILE *get() const { return f_; }

  private:
    FILE *f_ = nullptr;
};

/* The same over its own copy of text, for a text that does not outlive the
** stream (a literal, a temporary). */
class MemStream {
  public:
    explicit MemStream(const std::string &text) : buf_(text), view_(buf_) {}
    FILE *get() const { return view_.get(); }

  private:
    std::string buf_; /* before view_: made first, ended last */
    ViewStream view_;
};

struct Loaded {
    Ctx ctx;
    int32_t read = -1;   /* the reader's result */
    int32_t finish = -1; /* the finishing step's, when the read succeeded */
    int32_t error = 0;   /* the cell afterwards */
};

/* Loads text as a whole locale object and, when that succeeds, finishes it. */
inline Loaded load_whole(const std::string &text)
{
    Loaded l;
    l.ctx = null_context();
    ViewStream in(text);
    l.read = gl_read_locale_object(in.get(), l.ctx.get());
    if (l.read == 0) l.finish = gl_finish_locale(l.ctx.get());
    l.error = l.ctx->error_cell;
    return l;
}

/* Sets one category of ctx from text as a category setting does: free,
** null, read. Returns the reader's result. */
inline int32_t load_category(GlLocale *loc, int32_t category, const std::string &text)
{
    gl_free_category(loc, category);
    gl_make_null_category(loc, category);
    ViewStream in(text);
    return gl_read_category(loc, category, in.get());
}

/* Loads the six categories of text one after another and finishes. */
inline Loaded load_by_category(const std::string &text)
{
    Loaded l;
    l.ctx = null_context();
    for (int32_t c = GL_CTYPE; c <= GL_MESSAGES; c++) {
        l.read = load_category(l.ctx.get(), c, text);
        if (l.read != 0) break;
    }
    if (l.read == 0) l.finish = gl_finish_locale(l.ctx.get());
    l.error = l.ctx->error_cell;
    return l;
}

/* text with the first occurrence of from at or after start replaced. */
inline std::string replaced(const std::string &text, const std::string &from, const std::string &to,
                            size_t start = 0)
{
    size_t at = text.find(from, start);
    EXPECT_NE(at, std::string::npos) << "no \"" << from << "\" in the text";
    if (at == std::string::npos) return text;
    return text.substr(0, at) + to + text.substr(at + from.size());
}

/* Where the section's header line starts. */
inline size_t section_at(const std::string &text, const char *name)
{
    size_t at = text.find(std::string("### ") + name + "\n");
    EXPECT_NE(at, std::string::npos) << name;
    return at;
}

/* ---- the text form ---- */

inline std::string hex_bytes(const std::string &bytes)
{
    std::string out;
    char h[3];
    for (unsigned char c : bytes) {
        snprintf(h, sizeof h, "%02x", c);
        out += h;
    }
    return out;
}

inline std::string field(const std::string &bytes)
{
    return std::to_string(bytes.size()) + " " + hex_bytes(bytes) + "\n";
}

inline std::string list(const std::vector<std::string> &texts)
{
    std::string out = std::to_string(texts.size()) + "\n";
    for (const auto &t : texts) out += field(t);
    return out;
}

inline std::string hex(uint32_t v, int digits)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%0*x", digits, v);
    return buf;
}

inline void write_u16(FILE *s, const void *v)
{
    uint16_t x;
    memcpy(&x, v, sizeof x);
    fprintf(s, "%04x", x);
}

/* The text form of a table of 16-bit values: every byte is a key (value
** def) unless keys name it, or keys of several bytes make it an inner byte. */
inline std::string table_text(const std::vector<std::pair<std::string, uint16_t>> &keys, uint16_t def = 0)
{
    MbTable *t = mbt_create(2, 0, nullptr);
    bool single = true;
    for (const auto &k : keys) single = single && k.first.size() == 1;
    if (single) {
        for (int b = 0; b < 256; b++) {
            MbKey key{1, {static_cast<uint8_t>(b), 0, 0, 0}};
            mbt_insert(t, &key, &def);
        }
    }
    for (const auto &k : keys) {
        MbKey key{};
        key.len = static_cast<uint32_t>(k.first.size());
        memcpy(key.bytes, k.first.data(), k.first.size());
        mbt_insert(t, &key, &k.second);
    }
    FILE *f = tmpfile();
    mbt_write(f, t, write_u16);
    mbt_free(t);
    std::string out;
    rewind(f);
    int c;
    while ((c = fgetc(f)) != EOF) out.push_back(static_cast<char>(c));
    fclose(f);
    return out;
}

/* A single-byte locale object in 8859-1 whose sections a test replaces. */
struct Obj {
    std::string header = "FILE_TYPE=locale_object\nCOMPILER_VERSION=11\nHEADER_LINES=3\n8859-1\n";
    std::string ctype;
    std::string collate;
    std::string numeric = field(".") + field(",") + "2 3 3\n" + field("+") + field("-");
    std::string monetary = field("EUR ") + field("E") + field(",") + field(".") + "1 3\n" + field("") +
                           field("-") + "2\n2\n1\n0\n1\n0\n1\n1\n";
    std::string time = "gregorian\n" + days(3) + days(0) + list(months(3)) + list(months(0)) +
                       field("%a %d %b %Y") + field("%d.%m.%Y") + field("%H:%M:%S") + field("AM") +
                       field("PM") + field("%I:%M:%S %p") + list({}) + field("") + field("") + field("") +
                       list({});
    std::string messages = field("^[yY]") + field("^[nN]") + field("yes") + field("no");

    Obj()
    {
        /* Classes of ASCII; the case pairs of a-z. */
        std::vector<std::pair<std::string, uint16_t>> classes, cases;
        for (int c = 0; c < 256; c++) {
            uint16_t cls = c < 0x20 ? 0x20 : 0x180;
            if (c >= 'A' && c <= 'Z') cls = 0x185;
            if (c >= 'a' && c <= 'z') cls = 0x186;
            if (c >= '0' && c <= '9') cls = 0x388;
            classes.emplace_back(std::string(1, static_cast<char>(c)), cls);
        }
        for (int c = 0; c < 26; c++) {
            cases.emplace_back(std::string(1, static_cast<char>('A' + c)), static_cast<uint16_t>(c + 1));
            cases.emplace_back(std::string(1, static_cast<char>('a' + c)), static_cast<uint16_t>(c + 1));
        }
        ctype = table_text(classes) + "1\n0 full_width\n" + table_text(cases) + "26";
        for (int c = 0; c < 26; c++) {
            /* Appended piece by piece: g++ 12 at -O2 reports a false overlap
            ** (-Wrestrict) inside std::string's operator+ of a literal and a
            ** temporary string. */
            ctype += '\n';
            ctype += hex('A' + c, 8);
            ctype += hex('a' + c, 8);
        }
        ctype += " 1\n";
        collate = "as_specified\n" + table_text({}) + "1\n0 1 0 0 2\n0001\n 8002\n";
    }

    static std::string days(size_t len)
    {
        static const char *names[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
        std::string out;
        for (const char *n : names) out += field(len == 0 ? std::string(n) : std::string(n, len));
        return out;
    }
    static std::vector<std::string> months(size_t len)
    {
        static const char *names[12] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
        std::vector<std::string> out;
        for (const char *n : names) out.push_back(len == 0 ? std::string(n) : std::string(n, len));
        return out;
    }

    /* A time section of this object with era definitions ("+:offset:
    ** start:end:name:name2:format"), alternative digits and a calendar. */
    static std::string time_section(const std::vector<std::string> &eras, const std::vector<std::string> &alt,
                                    const std::string &calendar = "gregorian")
    {
        return calendar + "\n" + days(3) + days(0) + list(months(3)) + list(months(0)) + field("%a %d %b %Y") +
               field("%d.%m.%Y") + field("%H:%M:%S") + field("AM") + field("PM") + field("%I:%M:%S %p") +
               list(eras) + field("%EY%m") + field("%EY %X") + field("%H") + list(alt);
    }

    std::string str() const
    {
        return header + "### LC_CTYPE\n" + ctype + "### LC_COLLATE\n" + collate + "### LC_NUMERIC\n" + numeric +
               "### LC_MONETARY\n" + monetary + "### LC_TIME\n" + time + "### LC_MESSAGES\n" + messages;
    }
};

/* A text held by a context, up to its four NUL bytes. */
inline std::string text_of(const char *t)
{
    return t == nullptr ? std::string("(null)") : std::string(t, _gl_text_len(t));
}

inline std::vector<gl_wchar_t> wide_of(const gl_wchar_t *w)
{
    std::vector<gl_wchar_t> out;
    if (w != nullptr)
        for (; *w != 0; w++) out.push_back(*w);
    return out;
}

/* The wide characters of an ASCII text. */
inline std::vector<gl_wchar_t> ascii_wide(const std::string &s)
{
    return std::vector<gl_wchar_t>(s.begin(), s.end());
}

/* The value of a key of a table, or -1. */
inline int32_t value_of(const MbTable *t, const std::string &bytes)
{
    MbKey key{};
    key.len = static_cast<uint32_t>(bytes.size());
    memcpy(key.bytes, bytes.data(), bytes.size());
    const void *v = mbt_find(t, &key);
    if (v == nullptr) return -1;
    uint16_t x;
    memcpy(&x, v, sizeof x);
    return x;
}

} // namespace gllc

#endif
