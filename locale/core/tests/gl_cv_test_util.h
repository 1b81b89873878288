/*
** Helpers of the converter tests: the shipped code sets with the host
** iconv's names for them, opening a shipped converter, one-call conversion
** into a string, and conversion objects written from a list of entries for
** the cases that no shipped object has (stateful sides, fixed units, holes).
*/
#ifndef LOCALE_CORE_TESTS_GL_CV_TEST_UTIL_H
#define LOCALE_CORE_TESTS_GL_CV_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "locale/core/gl_cvconv.h"
#include "locale/core/gl_cvo.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_mbtable.h"
#include "testsupport/trv_test.h"

namespace cvtest {

struct CodeSet {
    const char *name; /* registry name */
    const char *host; /* the host iconv's name */
    std::string subst;
};

inline const CodeSet CODE_SETS[] = {
    {"8859-1", "ISO-8859-1", "?"},
    {"cp1252", "CP1252", "?"},
    {"utf8", "UTF-8", "\xEF\xBF\xBD"},
    {"sjis", "CP932", "?"},
    {"thai620", "TIS-620", "?"},
    {"ujis", "EUC-JP", "?"},
};
constexpr int N_SETS = 6;
constexpr int L1 = 0, CP1252 = 1, UTF8 = 2, SJIS = 3, THAI = 4, EUCJP = 5;

inline std::string cv9_dir()
{
    return std::string(TRV_PRODUCT_DIR) + "/roz/cv9";
}

/* The shipped converter from code set s to code set t. */
inline CvoConverter *open_shipped(int s, int t)
{
    CvoConverter *cv = nullptr;
    int32_t rc = gl_cv_load(&cv, CODE_SETS[t].name, CODE_SETS[s].name, nullptr, nullptr);
    EXPECT_EQ(rc, 1) << CODE_SETS[s].name << " to " << CODE_SETS[t].name;
    if (rc != 1) {
        gl_cv_unload(cv);
        return nullptr;
    }
    return cv;
}

struct Conv {
    int32_t rc = 0;
    int32_t error = 0;
    int32_t subst = 0;
    std::string out;
    size_t consumed = 0; /* input bytes taken */
};

/* Converts in with one call; room: output room, -1 for what the
** converter's expansion asks for. */
inline Conv convert(CvoConverter *cv, const std::string &in, int32_t room = -1, CvShiftState *state = nullptr)
{
    Conv r;
    if (room < 0) room = gl_cv_outbuflen(cv, static_cast<int32_t>(in.size()));
    std::string buf(static_cast<size_t>(room) + 1, '\x7F');
    const char *ip = in.data();
    int32_t inlen = static_cast<int32_t>(in.size());
    char *op = buf.data();
    int32_t left = room;
    _gl_set_error(cv, 0);
    r.rc = gl_cv_mconv(cv, state, &ip, &inlen, &op, &left, &r.subst);
    r.error = _gl_get_error(cv);
    r.consumed = static_cast<size_t>(ip - in.data());
    EXPECT_EQ(static_cast<size_t>(inlen), in.size() - r.consumed);
    EXPECT_EQ(op - buf.data(), room - left);
    r.out.assign(buf.data(), static_cast<size_t>(op - buf.data()));
    /* Nothing past the converted text changes, in the room or beyond. */
    EXPECT_EQ(buf.find_first_not_of('\x7F', r.out.size()), std::string::npos) << "written past the output";
    return r;
}

inline std::string hex(const std::string &s)
{
    std::string r;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02x", c);
        r += b;
    }
    return r;
}

/* One entry: the control byte and its output bytes. */
inline std::string entry(uint8_t ctl, const std::string &out = "")
{
    return std::string(1, static_cast<char>(ctl)) + out;
}

/* What a conversion object says, written by object_text(). */
struct ObjectSpec {
    int header_lines = 3;
    std::string stateful = "0 0";
    std::string shifts = "0000";
    int tgt_min = 1, tgt_max = 1, src_min = 1, src_max = 1;
    int no_byte_map = 0;
    std::string expansion = "1.0";
    std::vector<std::pair<std::string, std::string>> first; /* key, entry */
    std::vector<std::pair<std::string, std::string>> second;
};

inline void write_entry(FILE *s, const void *value)
{
    auto *v = static_cast<const uint8_t *>(value);
    int n = v[0] & 7;
    for (int i = 0; i <= n; i++) fprintf(s, "%02x", v[i]);
}

/* A table in the text form, through the library's own writer. */
inline std::string table_text(const std::vector<std::pair<std::string, std::string>> &entries, int tgt_max)
{
    MbTable *t = mbt_create(tgt_max + 1, 0, nullptr);
    for (const auto &[key, e] : entries) {
        MbKey k{static_cast<uint32_t>(key.size()), {}};
        memcpy(k.bytes, key.data(), key.size());
        std::string value = e;
        value.resize(static_cast<size_t>(tgt_max) + 1, '\0');
        EXPECT_EQ(mbt_insert(t, &k, value.data()), 0) << hex(key);
    }
    FILE *f = tmpfile();
    mbt_write(f, t, write_entry);
    mbt_free(t);
    std::string text;
    rewind(f);
    for (int c; (c = fgetc(f)) != EOF;) text += static_cast<char>(c);
    fclose(f);
    return text;
}

inline std::string object_text(const ObjectSpec &o)
{
    std::string s = "FILE_TYPE=codeset_conversion_object\nCOMPILER_VERSION=9\nHEADER_LINES=" +
                     std::to_string(o.header_lines) + "\n";
    for (int i = 3; i < o.header_lines; i++) s += "COMMENT=" + std::to_string(i) + "\n";
    s += o.stateful + "\n" + o.shifts + "\n";
    s += std::to_string(o.tgt_min) + " " + std::to_string(o.tgt_max) + " 0 0 " + std::to_string(o.src_min) + " " +
         std::to_string(o.src_max) + "\n";
    s += std::to_string(o.no_byte_map) + "\n" + o.expansion + "\n";
    s += table_text(o.first, o.tgt_max);
    if (!o.second.empty()) s += table_text(o.second, o.tgt_max);
    return s;
}

/* Loads a conversion object from its text; the converter (or failure
** record) in *cv, the open's result returned. */
inline int32_t load_text(const trvtest::TempDir &dir, const std::string &name, const std::string &text,
                         CvoConverter **cv)
{
    std::string path = dir.file(name);
    trvtest::write_file(path, text);
    return gl_iconv_open1(cv, path.c_str());
}

} // namespace cvtest

#endif
