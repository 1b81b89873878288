/*
** The insert cursor's quick way (tl_types.h): rows of plain columns read
** from their images and bound without the general value records. For
** every pair of a sent type and a column type the quick way takes, it must
** store what the general way stores (tl_read_image, tl_to_storage,
** tl_bind) and refuse what it refuses, with the same code: both ways bind
** the same image to a parameter of SQLite's "SELECT ?1" and the values
** SQLite gives back are compared, over a table of edge cases and random
** images. Distrusts the quick way alone; the general way is the reference.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/stored_form.h"
#include "tools/testlisten/tl_types.h"

namespace
{

using namespace testlisten;

/* What one way made of an image: a bad row, a conversion error, or the
** value SQLite holds for the bound parameter. */
struct Outcome {
    bool bad = false;
    int32_t rc = 0;
    int type = 0;
    int64_t i = 0;
    double d = 0;
    std::string bytes;

    bool operator==(const Outcome &o) const
    {
        return bad == o.bad && rc == o.rc && type == o.type && i == o.i && bytes == o.bytes &&
               memcmp(&d, &o.d, sizeof d) == 0;
    }
};

std::string show(const Outcome &o)
{
    if (o.bad) return "bad row";
    if (o.rc != 0) return "error " + std::to_string(o.rc);
    return "type " + std::to_string(o.type) + " i " + std::to_string(o.i) + " d " + std::to_string(o.d) + " text '" +
           o.bytes + "'";
}

class TlQuickPut : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ASSERT_EQ(sqlite3_prepare_v2(db_, "SELECT ?1", -1, &ps_, nullptr), SQLITE_OK);
    }
    void TearDown() override
    {
        sqlite3_finalize(ps_);
        sqlite3_close(db_);
    }

    /* The bound parameter as SQLite gives it back. */
    Outcome bound(int32_t rc)
    {
        Outcome o;
        o.rc = rc;
        if (rc != 0) return o;
        EXPECT_EQ(sqlite3_step(ps_), SQLITE_ROW);
        o.type = sqlite3_column_type(ps_, 0);
        if (o.type == SQLITE_INTEGER) o.i = sqlite3_column_int64(ps_, 0);
        if (o.type == SQLITE_FLOAT) o.d = sqlite3_column_double(ps_, 0);
        if (o.type == SQLITE_TEXT)
            o.bytes.assign((const char *)sqlite3_column_text(ps_, 0), (size_t)sqlite3_column_bytes(ps_, 0));
        sqlite3_reset(ps_);
        sqlite3_clear_bindings(ps_);
        return o;
    }

    Outcome general(const std::string &image, const TlType &sent, const TlType &col, bool ansi)
    {
        TlWireValue w;
        TlValue v;
        if (tl_read_image((const uint8_t *)image.data(), (int32_t)image.size(), sent, forms_, &w) < 0) {
            Outcome o;
            o.bad = true;
            return o;
        }
        int32_t rc = tl_to_storage(w, col, ansi, &v);
        if (rc == 0) tl_bind(ps_, 1, v, true);
        return bound(rc);
    }

    Outcome quick(const std::string &image, const TlType &sent, const TlType &col, bool ansi)
    {
        TlQuickColumn q = tl_quick_column(sent, col);
        EXPECT_NE(q.kind, TlQuickColumn::NONE);
        TlQuickValue v;
        std::string room = "left from an earlier row";
        if (tl_quick_read((const uint8_t *)image.data(), (int32_t)image.size(), &q, 1, forms_, &v) < 0) {
            Outcome o;
            o.bad = true;
            return o;
        }
        return bound(tl_quick_bind(ps_, 1, q, v, ansi, &room));
    }

    void same(const std::string &image, const TlType &sent, const TlType &col, bool ansi)
    {
        Outcome g = general(image, sent, col, ansi);
        Outcome q = quick(image, sent, col, ansi);
        EXPECT_TRUE(g == q) << "sent " << sent.type << "/" << sent.length << " into " << col.type << "/"
                            << col.length << (col.notnull ? " not null" : "") << (ansi ? " ansi" : "")
                            << ", image of " << image.size() << " bytes: general " << show(g) << ", quick "
                            << show(q);
    }

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *ps_ = nullptr;
    TlForms forms_;
};

std::string be(int64_t v, int n)
{
    std::string s((size_t)n, '\0');
    for (int k = n - 1; k >= 0; k--, v >>= 8) s[(size_t)k] = (char)(v & 0xFF);
    return s;
}

std::string dec_image(const char *text, int32_t length)
{
    dec_t d;
    EXPECT_EQ(tl_dec_from_text(text, &d), 0) << text;
    std::string s((size_t)dec_stored_len(length), '\0');
    dec_store(&d, (uint8_t *)&s[0], (int32_t)s.size());
    return s;
}

std::string null_dec_image(int32_t length)
{
    dec_t d;
    dec_set_null(&d);
    std::string s((size_t)dec_stored_len(length), '\0');
    dec_store(&d, (uint8_t *)&s[0], (int32_t)s.size());
    return s;
}

const TlType kChar6(TL_CHAR, 6), kChar3(TL_CHAR, 3), kVarchar8(TL_VARCHAR, 8), kVarchar4(TL_VARCHAR, 4);
const TlType kSmall(TL_SMALLINT, 2), kInt(TL_INTEGER, 4), kSerial(TL_SERIAL, 4), kBig(TL_BIGINT, 8);
const TlType kDate(TL_DATE, 4), kFloat(TL_FLOAT, 8), kSmallFloat(TL_SMALLFLOAT, 4);
const TlType kDec82(TL_DECIMAL, (8 << 8) | 2), kDec40(TL_DECIMAL, (4 << 8) | 0), kDecFloat(TL_DECIMAL, (10 << 8) | 255);
const TlType kMoney(TL_MONEY, (10 << 8) | 2);

TlType not_null(TlType t)
{
    t.notnull = true;
    return t;
}

/* The edge cases of each kind: NULL images, blanks and truncation of
** texts, the ranges of the integer and date columns, DECIMAL rounding
** and overflow, a row too short for its image. */
TEST_F(TlQuickPut, EdgeCasesAsTheGeneralWay)
{
    struct Case {
        const char *what;
        std::string image;
        TlType sent, col;
    } cases[] = {
        {"char", "ab c  ", kChar6, kChar6},
        {"char all blanks", "      ", kChar6, kChar6},
        {"char null", std::string("\0bc   ", 6), kChar6, kChar6},
        {"char null into not null", std::string("\0bc   ", 6), kChar6, not_null(kChar6)},
        {"char cut to a shorter column", "abcdef", kChar6, kChar3},
        {"char blanks past a shorter column", "ab    ", kChar6, kChar3},
        {"char into varchar keeps its blanks", "ab    ", kChar6, kVarchar8},
        {"char into a short varchar", "abcdef", kChar6, kVarchar4},
        {"varchar", std::string("\3xyz\0\0\0\0\0", 9), kVarchar8, kVarchar8},
        {"varchar empty", std::string("\0\0\0\0\0\0\0\0\0", 9), kVarchar8, kVarchar8},
        {"varchar null", std::string("\1\0\0\0\0\0\0\0\0", 9), kVarchar8, kVarchar8},
        {"varchar of one NUL byte into not null", std::string("\1\0\0\0\0\0\0\0\0", 9), kVarchar8, not_null(kVarchar8)},
        {"varchar count past its image", std::string("\x50xyzxyzxy", 9), kVarchar8, kVarchar8},
        {"varchar into a shorter one", std::string("\7abcdefg\0", 9), kVarchar8, kVarchar4},
        {"varchar into char drops blanks", std::string("\5ab   \0\0\0", 9), kVarchar8, kChar6},
        {"smallint", be(-32767, 2), kSmall, kSmall},
        {"smallint null", be(-32768, 2), kSmall, kSmall},
        {"integer", be(2147483647, 4), kInt, kInt},
        {"integer null", be(INT32_MIN, 4), kInt, not_null(kInt)},
        {"integer into smallint", be(32768, 4), kInt, kSmall},
        {"integer into smallint, fits", be(-32767, 4), kInt, kSmall},
        {"bigint into integer", be(2147483648LL, 8), kBig, kInt},
        {"bigint into serial", be(-2147483648LL, 8), kBig, kSerial},
        {"bigint", be(INT64_MIN + 1, 8), kBig, kBig},
        {"bigint null", be(INT64_MIN, 8), kBig, kBig},
        {"date into integer", be(45000, 4), kDate, kInt},
        {"date", be(45000, 4), kDate, kDate},
        {"date first day", be(-693594, 4), kDate, kDate},
        {"date before the first day", be(-693595, 4), kDate, kDate},
        {"date after the last day", be(2958465, 4), kDate, kDate},
        {"integer into date", be(1, 4), kInt, kDate},
        {"smallint into date", be(-5, 2), kSmall, kDate},
        {"bigint into date", be(2958464, 8), kBig, kDate},
        {"date null", be(INT32_MIN, 4), kDate, not_null(kDate)},
        {"float", be(0x400921FB54442D18LL, 8), kFloat, kFloat},
        {"float into smallfloat", be(0x400921FB54442D18LL, 8), kFloat, kSmallFloat},
        {"smallfloat into float", be(0x40490FDB, 4), kSmallFloat, kFloat},
        {"float null", std::string(8, '\xff'), kFloat, kFloat},
        {"decimal", dec_image("123456.78", kDec82.length), kDec82, kDec82},
        {"decimal negative", dec_image("-0.05", kDec82.length), kDec82, kDec82},
        {"decimal zero", dec_image("0", kDec82.length), kDec82, kDec82},
        {"decimal rounded", dec_image("1.235", (10 << 8) | 3), TlType(TL_DECIMAL, (10 << 8) | 3), kDec82},
        {"decimal too large after rounding", dec_image("999999.995", (10 << 8) | 3), TlType(TL_DECIMAL, (10 << 8) | 3),
         kDec82},
        {"decimal too large", dec_image("12345", kDec82.length), kDec82, kDec40},
        {"decimal floating", dec_image("-1.5e-7", kDec82.length), kDec82, kDecFloat},
        {"decimal into money", dec_image("77.1", kDec82.length), kDec82, kMoney},
        {"decimal null", null_dec_image(kDec82.length), kDec82, not_null(kDec82)},
        {"decimal bad", std::string("\x42\xff\xff\xff\xff", 5), kDec82, kDec82},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        for (bool ansi : {false, true}) {
            same(k.image, k.sent, k.col, ansi);
            /* the same image one byte short: a bad row both ways */
            same(k.image.substr(0, k.image.size() - 1), k.sent, k.col, ansi);
        }
    }
}

/* Random images of every pair the quick way takes, each column type also
** NOT NULL, in both logging modes; the pairs it must take and some it must
** leave to the general way. */
TEST_F(TlQuickPut, RandomImagesAsTheGeneralWay)
{
    const TlType types[] = {kChar6,   kChar3,  TlType(TL_NCHAR, 5), kVarchar8, kVarchar4, TlType(TL_NVARCHAR, 6),
                            kSmall,   kInt,    kSerial,             kBig,      TlType(TL_BIGSERIAL, 8), kDate,
                            kFloat,   kSmallFloat, kDec82,          kDec40,    kDecFloat, kMoney,
                            TlType(TL_INT8, 10), TlType(TL_LVARCHAR, 20), TlType(TL_BOOLEAN, 1)};
    std::mt19937 rng(20261215);
    int pairs = 0;
    for (const TlType &sent : types) {
        for (const TlType &plain : types) {
            if (tl_quick_column(sent, plain).kind == TlQuickColumn::NONE) continue;
            pairs++;
            for (const TlType &col : {plain, not_null(plain)}) {
                int32_t n = tl_image_length(sent);
                for (int k = 0; k < 300; k++) {
                    std::string image((size_t)n, '\0');
                    for (char &c : image) c = (char)(rng() & 0xFF);
                    /* values near the usual ones, not only noise */
                    if (k % 3 == 0 && (sent.type == TL_DECIMAL || sent.type == TL_MONEY)) {
                        std::string t = std::to_string((int64_t)(rng() % 2000000) - 1000000) + "." +
                                        std::to_string(rng() % 1000);
                        image = dec_image(t.c_str(), sent.length);
                    }
                    if (k % 3 == 1 && (sent.type == TL_CHAR || sent.type == TL_NCHAR))
                        for (char &c : image) c = "ab  "[rng() % 4];
                    if (k % 3 == 1 && (sent.type == TL_VARCHAR || sent.type == TL_NVARCHAR))
                        image[0] = (char)(rng() % (size_t)(n + 1));
                    if (k % 3 == 1 && sent.type == TL_DATE) image = be((int64_t)(rng() % 4000000) - 1000000, 4);
                    bool ansi = (k & 1) != 0;
                    same(image, sent, col, ansi);
                    if (k % 10 == 0) same(image.substr(0, rng() % (size_t)n), sent, col, ansi);
                }
            }
        }
    }
    EXPECT_GE(pairs, 60);
    EXPECT_EQ(tl_quick_column(kInt, kInt).kind, TlQuickColumn::INT);
    EXPECT_EQ(tl_quick_column(kInt, kSmall).kind, TlQuickColumn::INT);
    EXPECT_EQ(tl_quick_column(kChar6, kVarchar8).kind, TlQuickColumn::TEXT);
    EXPECT_EQ(tl_quick_column(kDec82, kMoney).kind, TlQuickColumn::DEC);
    EXPECT_EQ(tl_quick_column(kDate, kDate).kind, TlQuickColumn::DATE);
    EXPECT_EQ(tl_quick_column(kFloat, kSmallFloat).kind, TlQuickColumn::REAL);
    /* the general way: conversions across kinds, and types with images of
    ** their own lengths or readers */
    EXPECT_EQ(tl_quick_column(kChar6, kInt).kind, TlQuickColumn::NONE);
    EXPECT_EQ(tl_quick_column(kInt, kChar6).kind, TlQuickColumn::NONE);
    EXPECT_EQ(tl_quick_column(kFloat, kInt).kind, TlQuickColumn::NONE);
    EXPECT_EQ(tl_quick_column(kSerial, kDate).kind, TlQuickColumn::NONE);
    EXPECT_EQ(tl_quick_column(TlType(TL_INT8, 10), TlType(TL_INT8, 10)).kind, TlQuickColumn::NONE);
    EXPECT_EQ(tl_quick_column(TlType(TL_LVARCHAR, 20), TlType(TL_LVARCHAR, 20)).kind, TlQuickColumn::NONE);
    EXPECT_EQ(tl_quick_column(TlType(TL_BYTE, 56), TlType(TL_BYTE, 56)).kind, TlQuickColumn::NONE);
    EXPECT_EQ(tl_quick_column(TlType(TL_CHAR, 0), TlType(TL_CHAR, 0)).kind, TlQuickColumn::NONE);
}

/* A row of several columns: each value read where the general way reads
** it, the bytes used counted alike, and a row that ends inside any of its
** images is bad. */
TEST_F(TlQuickPut, RowsOfSeveralColumns)
{
    std::vector<TlType> sent = {kInt, kChar6, kVarchar8, kDec82, kDate};
    std::vector<TlQuickColumn> q;
    for (const TlType &t : sent) q.push_back(tl_quick_column(t, t));
    std::string row = be(7, 4) + "xy    " + std::string("\2pq\0\0\0\0\0\0", 9) + dec_image("-12.5", kDec82.length) +
                      be(45000, 4) + "tail";
    std::vector<TlQuickValue> got(q.size());
    for (size_t cut = 0; cut <= row.size(); cut++) {
        SCOPED_TRACE(cut);
        int32_t used = tl_quick_read((const uint8_t *)row.data(), (int32_t)cut, q.data(), q.size(), forms_, got.data());
        int32_t at = 0;
        for (const TlType &t : sent) {
            TlWireValue w;
            int32_t k = tl_read_image((const uint8_t *)row.data() + at, (int32_t)cut - at, t, forms_, &w);
            if (k < 0) {
                at = -1;
                break;
            }
            at += k;
        }
        EXPECT_EQ(used, at);
    }
    ASSERT_EQ(tl_quick_read((const uint8_t *)row.data(), (int32_t)row.size(), q.data(), q.size(), forms_, got.data()),
              (int32_t)row.size() - 4);
    EXPECT_EQ(got[0].i, 7);
    EXPECT_EQ(std::string(got[1].p, got[1].len), "xy    ");
    EXPECT_EQ(std::string(got[2].p, got[2].len), "pq");
    std::string room;
    ASSERT_EQ(tl_quick_bind(ps_, 1, q[3], got[3], false, &room), 0);
    EXPECT_EQ(bound(0).bytes, "-12.50");
    ASSERT_EQ(tl_quick_bind(ps_, 1, q[4], got[4], false, &room), 0);
    EXPECT_EQ(bound(0).bytes, "2023-03-16");
}

/* The integer text of a character value into an integer column: the
** usual texts are read by hand, and must give what the reading with
** strtoll gave (the reference below, as the conversion read them before),
** over a table of forms and random texts of digits, signs and blanks. */
TEST(TlQuickIntegerText, UsualTextsAsStrtoll)
{
    auto reference = [](const std::string &text, int64_t *out) -> int32_t {
        const char *p = text.c_str();
        while (*p == ' ') p++;
        char *end = nullptr;
        errno = 0;
        long long v = strtoll(p, &end, 10);
        if (end == p) return -1213;
        while (*end == ' ') end++;
        if (*end != '\0') {
            dec_t d;
            if (tl_dec_from_text(text, &d) != 0) return -1213;
            double x = 0;
            dec_to_double(&d, &x);
            if (!(x < 9223372036854775808.0 && x >= -9223372036854775808.0)) return -1284;
            *out = (int64_t)x;
            return *out == INT64_MIN ? -1284 : 0;
        }
        if (errno == ERANGE || v == INT64_MIN) return -1284;
        *out = v;
        return 0;
    };
    auto ours = [](const std::string &text, int64_t *out) -> int32_t {
        TlWireValue w;
        w.type = TL_CHAR;
        w.s = text;
        TlValue v;
        int32_t rc = tl_to_storage(w, TlType(TL_BIGINT, 8), false, &v);
        if (rc == 0) {
            EXPECT_EQ(v.kind, TlValue::INT) << text;
            *out = v.i;
        }
        return rc;
    };
    std::vector<std::string> texts = {"0", "-0", "+7", "  42  ", "123456789012345678", "1234567890123456789",
                                      "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                                      "-9223372036854775807", "99999999999999999999", "-", "+", "", " ", "1 2",
                                      "9280067622297279642.", "-9280067622297279642.5", "9223372036854775807.5",
                                      "12a", "\t5", "5\t", "- 5", "+-5", "007", "1.9", "-1.9", "1e3",
                                      std::string("12\0" "34", 5)};
    std::mt19937 rng(151226);
    for (int k = 0; k < 20000; k++) {
        std::string t;
        int n = (int)(rng() % 24);
        for (int i = 0; i < n; i++) t += "0123456789012345678901234567890123456789 -+."[rng() % 44];
        texts.push_back(t);
    }
    for (const std::string &t : texts) {
        int64_t a = 11, b = 11;
        int32_t ra = reference(t, &a), rb = ours(t, &b);
        EXPECT_EQ(rb, ra) << "'" << t << "'";
        if (ra == 0 && rb == 0) {
            EXPECT_EQ(b, a) << "'" << t << "'";
        }
    }
}

/* A FLOAT or a decimal text into an integer column just past the 64-bit
** range is out of range (-1284), never the undefined cast's number; just
** inside it is taken. */
TEST(TlQuickIntegerText, NumbersPastTheRangeAreRangeErrors)
{
    struct Case {
        double d;
        const char *text;
        int32_t rc;
    } cases[] = {
        {9.25e18, "9250000000000000000.5", -1284},
        {-9.25e18, "-9250000000000000000.5", -1284},
        {9223372036854775808.0, "9223372036854775808.0", -1284},
        {-9223372036854775808.0, "-9223372036854775808.0", -1284},
        {9.2e18, "9200000000000000000.5", 0},
        {-9.2e18, "-9200000000000000000.5", 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        TlWireValue f;
        f.type = TL_FLOAT;
        f.d = k.d;
        TlWireValue t;
        t.type = TL_CHAR;
        t.s = k.text;
        TlValue v;
        EXPECT_EQ(tl_to_storage(f, TlType(TL_BIGINT, 8), false, &v), k.rc);
        EXPECT_EQ(tl_to_storage(t, TlType(TL_BIGINT, 8), false, &v), k.rc);
        if (k.rc == 0) {
            EXPECT_EQ(v.i, (int64_t)k.d);
        }
    }
}

} // namespace
