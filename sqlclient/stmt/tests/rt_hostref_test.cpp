/*
** By-reference field conversions: every host type code 201 to 242 read
** into a value and written back over several length words, the layouts'
** edge cases byte for byte, NULL indicators both ways, the overflow and
** bound decisions (scale above the digit count, the most negative 16- and
** 32-bit integers, 4-byte absolute and native fields beyond SMALLINT), the
** host sqlca, the thread's scratch buffer, the value functions' padding
** and qualifier parsing, and path_base_name.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_hostref_iface.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_as.h"
#include "sqlclient/types/rt_value_deps.h"
#include "testsupport/trv_test.h"

namespace
{

using bytes = std::vector<uint8_t>;

bytes B(const std::string &s) { return bytes(s.begin(), s.end()); }

/* The value of a DECIMAL text, for comparisons. */
rt_value_t dec_value(const char *text)
{
    dec_t d;
    EXPECT_EQ(dec_from_text(text, (int32_t)strlen(text), &d), 0) << text;
    rt_value_t v;
    host_to_value(&d, HOST_DECIMAL, &v, 0x2000, nullptr);
    return v;
}

rt_value_t int_value(int32_t x)
{
    rt_value_t v;
    host_to_value(&x, HOST_INT, &v, 4, nullptr);
    return v;
}

double as_double(const rt_value_t &v) { return value_as_double(&v); }

class HostRef : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};

    void SetUp() override
    {
        ASSERT_EQ(rt_library_init(), 0);
        ASSERT_NE(rt_thread_state(), nullptr);
    }

    /* Reads a field (an exact-size heap copy) into a value. */
    int32_t in(int32_t type, const bytes &field, int32_t word, rt_value_t *v, const int16_t *ind = nullptr)
    {
        /* A character value points into the field: the copy lives as long
        ** as the test. */
        kept.emplace_back(field);
        bytes &copy = kept.back();
        return hostref_to_value(copy.empty() ? nullptr : copy.data(), type, v, word, ind);
    }
    std::list<bytes> kept;
    /* Writes a value into a field of n bytes preset to fill. */
    int32_t out(const rt_value_t &v, int32_t type, int32_t word, size_t n, bytes *field, int16_t *ind = nullptr,
                uint8_t fill = 0)
    {
        field->assign(n, fill);
        int16_t local = 0;
        return value_to_hostref(&v, field->data(), type, word, ind != nullptr ? ind : &local);
    }
};

/* Edge cases of the numeric text, packed and binary layouts. */
TEST_F(HostRef, EdgeCasesOfTheLayouts)
{
    rt_value_t v;
    bytes f;
    ASSERT_EQ(in(213, B("1234J"), 0x0502, &v), 0);
    EXPECT_DOUBLE_EQ(as_double(v), -123.41);
    ASSERT_EQ(out(v, 213, 0x0502, 5, &f), 0);
    EXPECT_EQ(f, B("1234J"));

    ASSERT_EQ(in(212, B("}00"), 0x0300, &v), 0);
    EXPECT_DOUBLE_EQ(as_double(v), 0.0);
    ASSERT_EQ(out(int_value(-10), 212, 0x0200, 2, &f), 0);
    EXPECT_EQ(f, B("J0"));

    ASSERT_EQ(out(int_value(5), 224, 0x0400, 4, &f), 0);
    EXPECT_EQ(f, B("+005"));
    ASSERT_EQ(out(int_value(5), 225, 0x0400, 4, &f), 0);
    EXPECT_EQ(f, B("005+"));

    ASSERT_EQ(out(int_value(-5), 204, 0x0300, 3, &f), 0);
    EXPECT_EQ(f, (bytes{0x60, 0xF0, 0xF5}));
    ASSERT_EQ(in(204, f, 0x0300, &v), 0);
    EXPECT_DOUBLE_EQ(as_double(v), -5);

    ASSERT_EQ(in(207, bytes{0x12, 0x34, 0x5D}, 0x0302, &v), 0);
    EXPECT_DOUBLE_EQ(as_double(v), -123.45);

    ASSERT_EQ(in(208, bytes{0x12, 0x34}, 0x0200, &v), 0);
    EXPECT_DOUBLE_EQ(as_double(v), 1234);
    EXPECT_EQ(out(int_value(-1), 208, 0x0200, 2, &f), HOSTREF_E_FIT);

    ASSERT_EQ(in(218, bytes{0xFF, 0xFE}, 0x0400, &v), 0);
    EXPECT_EQ(v.type, SQL_INTEGER);
    EXPECT_EQ(v.v.i32, -2);
    EXPECT_EQ(out(int_value(32768), 218, 0x0400, 2, &f), HOSTREF_E_FIT);
    ASSERT_EQ(out(int_value(-32768), 218, 0x0400, 2, &f), 0);
    EXPECT_EQ(f, (bytes{0x80, 0x00}));

    EXPECT_EQ(in(217, bytes(8, 0), 0x1300, &v), HOSTREF_E_BIN_SIZE);
    EXPECT_EQ(out(int_value(1), 217, 0x1300, 8, &f), HOSTREF_E_BIN_SIZE);

    for (int32_t code : {209, 239, 200, 243}) {
        EXPECT_EQ(in(code, bytes(4, 0), 4, &v), HOSTREF_E_IN_TYPE) << code;
        EXPECT_EQ(out(int_value(1), code, 4, 4, &f), HOSTREF_E_OUT_TYPE) << code;
    }
    EXPECT_EQ(*rt_sqlcode(), HOSTREF_E_OUT_TYPE);
}

TEST_F(HostRef, DatesCharactersAndNativeBinaries)
{
    rt_value_t v;
    bytes f;
    ASSERT_EQ(in(226, B("12/31/2024"), 10, &v), 0);
    int32_t day = v.v.i32;
    int16_t ind = 0;
    ASSERT_EQ(out(v, 226, 6, 6, &f, &ind), 0);
    EXPECT_EQ(f, B("12/31/"));
    EXPECT_EQ(ind, 10);
    ASSERT_EQ(out(int_value(day), 226, 10, 10, &f), 0);
    EXPECT_EQ(f, B("12/31/2024"));
    EXPECT_EQ(in(226, B("12/31/20245"), 11, &v), HOSTREF_E_DATE_LONG);
    EXPECT_EQ(in(226, B("31/12/2024"), 10, &v), HOSTREF_E_DATE_TEXT);

    rt_value_t ab;
    ASSERT_EQ(in(233, B("ab"), 2, &ab), 0);
    ind = 0;
    ASSERT_EQ(out(ab, 234, 5, 5, &f, &ind), 0);
    EXPECT_EQ(f, B("   ab"));
    rt_value_t g;
    ASSERT_EQ(in(233, B("abcdefg"), 7, &g), 0);
    ind = 0;
    ASSERT_EQ(out(g, 234, 5, 5, &f, &ind), 0);
    EXPECT_EQ(f, B("cdefg"));
    EXPECT_EQ(ind, 7);
    /* An empty text leaves the right-justified field blank. */
    rt_value_t empty;
    ASSERT_EQ(in(234, B("    "), 4, &empty), 0);
    EXPECT_EQ(empty.v.text.length, 0);
    ASSERT_EQ(out(empty, 234, 3, 3, &f, nullptr, 'x'), 0);
    EXPECT_EQ(f, B("   "));
    /* 234 in drops blanks on both sides; 240 keeps one blank of a blank field. */
    ASSERT_EQ(in(234, B("  ab  "), 6, &v), 0);
    EXPECT_EQ(std::string(v.v.text.data, (size_t)v.v.text.length), "ab");
    ASSERT_EQ(in(240, B("   "), 3, &v), 0);
    EXPECT_EQ(v.v.text.length, 1);
    /* A NUL first byte is a value, not NULL. */
    ASSERT_EQ(in(233, bytes{0, 'a'}, 2, &v), 0);
    EXPECT_EQ(v.indicator, 0);
    EXPECT_EQ(v.v.text.length, 2);
    /* 240 with more than 256 characters before its trailing blanks. */
    std::string longtext(300, 'q');
    longtext += "  ";
    ASSERT_EQ(in(240, B(longtext), (int32_t)longtext.size(), &v), 0);
    EXPECT_EQ(v.v.text.length, 300);

    int32_t big = 100000;
    ASSERT_EQ(out(int_value(big), 242, 4, 4, &f), 0);
    int32_t back;
    memcpy(&back, f.data(), 4);
    EXPECT_EQ(back, 100000);
    ASSERT_EQ(out(int_value(-big), 228, 4, 4, &f), 0);
    memcpy(&back, f.data(), 4);
    EXPECT_EQ(back, 100000);
    EXPECT_EQ(out(int_value(1), 242, 3, 3, &f), HOSTREF_E_OUT_BINLEN);
    EXPECT_EQ(in(242, bytes(3, 0), 3, &v), HOSTREF_E_IN_BINLEN);

    double x = 2.5;
    bytes dbl(8);
    memcpy(dbl.data(), &x, 8);
    ASSERT_EQ(in(241, dbl, 8, &v), 0);
    EXPECT_DOUBLE_EQ(v.v.f64, 2.5);
    ASSERT_EQ(in(216, bytes{0, 1, 0, 0}, 4, &v), 0);
    EXPECT_EQ(v.v.i32, 65536);
}

/* The most negative integers through the absolute-value and big-endian
** codes: no overflow, no wrapped number. */
TEST_F(HostRef, MostNegativeIntegers)
{
    rt_value_t v;
    bytes f;
    int16_t m16 = INT16_MIN;
    bytes h16(2);
    memcpy(h16.data(), &m16, 2);
    EXPECT_EQ(in(227, h16, 2, &v), HOSTREF_E_INT2);
    EXPECT_EQ(in(231, bytes{0x80, 0x00}, 2, &v), HOSTREF_E_INT2);
    int32_t m32 = INT32_MIN;
    bytes h32(4);
    memcpy(h32.data(), &m32, 4);
    EXPECT_EQ(in(228, h32, 4, &v), HOSTREF_E_INT4);
    EXPECT_EQ(in(232, bytes{0x80, 0, 0, 0}, 4, &v), HOSTREF_E_INT4_BE);
    ASSERT_EQ(in(232, bytes{0xFF, 0xFF, 0xFF, 0xFE}, 4, &v), 0);
    EXPECT_EQ(v.v.i32, 2);
    /* -2^31 is no INTEGER value (its NULL pattern); as a DECIMAL it fails
    ** the INTEGER conversion, and the largest negative INTEGER is written
    ** as its absolute value. */
    rt_value_t most = dec_value("-2147483648");
    EXPECT_NE(out(most, 228, 4, 4, &f), 0);
    EXPECT_NE(out(most, 232, 4, 4, &f), 0);
    ASSERT_EQ(out(int_value(-2147483647), 228, 4, 4, &f), 0);
    int32_t back;
    memcpy(&back, f.data(), 4);
    EXPECT_EQ(back, 2147483647);
    ASSERT_EQ(out(int_value(-2147483647), 232, 4, 4, &f), 0);
    EXPECT_EQ(f, (bytes{0x7F, 0xFF, 0xFF, 0xFF}));
    /* -32768 is no SMALLINT (its NULL pattern): refused, nothing wrapped. */
    EXPECT_NE(out(int_value(-32767 - 1), 227, 2, 2, &f), 0);
    EXPECT_EQ(out(int_value(-40000), 227, 4, 4, &f), 0);
    ASSERT_EQ(out(int_value(-7), 231, 2, 2, &f), 0);
    EXPECT_EQ(f, (bytes{0x00, 0x07}));
}

/* Round trips of every numeric layout over sizes and scales: a field
** written from a value reads back equal. */
TEST_F(HostRef, RoundTripsOfEveryNumericCode)
{
    const char *values[] = {"0", "7", "-7", "123.45", "-123.45", "0.05", "99999"};
    const int32_t words[] = {0x0600, 0x0602, 0x0A03, 0x1305};
    for (int32_t code = 201; code <= 238; code++) {
        if (code == 209 || code == 216 || code == 226 || (code >= 227 && code <= 234)) continue;
        bool is_bin = (code >= 217 && code <= 220) || code >= 235;
        bool unsigned_only = code == 201 || code == 206 || code == 208 || code == 210 || code == 221 ||
                             code == 217 || code == 219 || code == 235 || code == 237;
        for (int32_t word : words) {
            int32_t size = (word >> 8) & 0xff;
            if (is_bin && (size > 18 || hostbin_size(code, size) == 0)) continue;
            size_t nbytes = is_bin ? (size_t)hostbin_size(code, size) : (size_t)size;
            for (const char *text : values) {
                rt_value_t v = dec_value(text);
                bool neg = text[0] == '-';
                bytes f;
                int16_t ind = 0;
                int32_t rc = out(v, code, word, nbytes, &f, &ind);
                if (neg && unsigned_only) {
                    EXPECT_EQ(rc, HOSTREF_E_FIT) << code << " " << text;
                    continue;
                }
                if (rc != 0) continue; /* too small a field for this value */
                rt_value_t back;
                ASSERT_EQ(in(code, f, word, &back), 0) << code << " " << std::hex << word << " " << text;
                double want = as_double(v);
                double scaled = want;
                for (int32_t i = 0; i < (word & 0xff); i++) scaled *= 10;
                if (scaled != (double)(int64_t)scaled) continue; /* rounded on the way out */
                EXPECT_NEAR(as_double(back), want, 1e-9) << code << " " << std::hex << word << " " << text;
            }
        }
    }
}

TEST_F(HostRef, NullIndicatorsBothWays)
{
    rt_value_t v;
    bytes f;
    int16_t minus = -1;
    for (int32_t code : {201, 207, 213, 218, 226, 228, 233, 241}) {
        ASSERT_EQ(in(code, bytes(8, '1'), code == 226 ? 8 : (code >= 227 && code <= 232) ? 4 : 0x0400, &v, &minus), 0)
            << code;
        EXPECT_LT(v.indicator, 0) << code;
    }
    rt_value_t null_int = int_value(0);
    null_int.indicator = -1;
    int16_t ind = 0;
    ASSERT_EQ(out(null_int, 233, 4, 4, &f, &ind, 'x'), 0);
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(f, B("    "));
    ind = 0;
    /* After a NULL the encoding pass writes the positive sign over the old
    ** content. */
    f = B("12J");
    ASSERT_EQ(value_to_hostref(&null_int, f.data(), 213, 0x0300, &ind), 0);
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(f, B("12z"));
    ind = 0;
    ASSERT_EQ(out(null_int, 224, 0x0300, 3, &f, &ind), 0);
    EXPECT_EQ(f[0], '+');
}

/* Scale above the digit count: implied leading zeros. */
TEST_F(HostRef, ScaleAboveDigitCountReadsLeadingZeros)
{
    rt_value_t v;
    ASSERT_EQ(in(221, B("12"), 0x0203, &v), 0);
    EXPECT_DOUBLE_EQ(as_double(v), 0.012);
    ASSERT_EQ(in(208, bytes{0x12}, 0x0104, &v), 0);
    EXPECT_DOUBLE_EQ(as_double(v), 0.0012);
    bytes f;
    ASSERT_EQ(out(dec_value("0.012"), 221, 0x0203, 2, &f), 0);
    EXPECT_EQ(f, B("12"));
}

TEST_F(HostRef, DigitsAreBounded)
{
    char digits[256];
    int32_t sign = 0;
    rt_value_t big = dec_value("1e100");
    EXPECT_EQ(value_to_digits(&big, digits, 200, &sign), HOSTREF_E_FIT);
    ASSERT_EQ(value_to_digits(&big, digits, 100, &sign), 0);
    EXPECT_EQ(strlen(digits), 201u);
    rt_value_t neg = dec_value("-0.5");
    ASSERT_EQ(value_to_digits(&neg, digits, 2, &sign), 0);
    EXPECT_STREQ(digits, "50");
    EXPECT_EQ(sign, HOSTNUM_SIGN_NEG);
    rt_value_t dt;
    memset(&dt, 0, sizeof dt);
    dt.type = SQL_DATETIME;
    EXPECT_EQ(value_to_digits(&dt, digits, 0, &sign), HOSTREF_E_NO_DIGITS);
    uint8_t copy[256];
    std::vector<uint8_t> field(256, '1');
    EXPECT_EQ(hostnum_copy_normalize(field.data(), 221, copy, 256, &sign), HOSTREF_E_NUM_LONG);
    EXPECT_EQ(in(206, bytes(128, 0), 0x8000, &big), HOSTREF_E_PACKED_LONG);
}

TEST_F(HostRef, SqlTypesOfTheCodes)
{
    EXPECT_EQ(hostref_sql_type(201), SQL_DECIMAL);
    EXPECT_EQ(hostref_sql_type(216), SQL_INTEGER);
    EXPECT_EQ(hostref_sql_type(226), SQL_INTEGER);
    EXPECT_EQ(hostref_sql_type(227), SQL_SMALLINT);
    EXPECT_EQ(hostref_sql_type(228), SQL_INTEGER);
    EXPECT_EQ(hostref_sql_type(240), SQL_VARCHAR);
    EXPECT_EQ(hostref_sql_type(241), SQL_FLOAT);
    EXPECT_EQ(hostref_sql_type(242), SQL_SMALLINT);
    EXPECT_EQ(hostref_sql_type(209), -1);
    EXPECT_EQ(hostref_sql_type(239), -1);
    EXPECT_EQ(hostref_sql_type(300), -1);
}

TEST_F(HostRef, HostSqlcaAfterAnErrorWithALongMessage)
{
    rt_sqlca_t *ca = rt_sqlca();
    ASSERT_NE(ca, nullptr);
    ca->sqlcode = -201;
    memset(ca->sqlerrm, 'm', sizeof ca->sqlerrm); /* 72 characters, no NUL */
    memcpy(ca->sqlerrp, "ABCDEFGH", 8);
    for (int i = 0; i < 6; i++) ca->sqlerrd[i] = i + 1;
    memcpy(ca->sqlwarn, "W       ", 8);
    host_sqlca_t rec;
    memset(&rec, 0, sizeof rec);
    int32_t code = 0, warn = 0;
    char state[5];
    hostref_get_sqlca(&rec, &code, &warn, state);
    EXPECT_EQ(rec.sqlcode, -201);
    EXPECT_EQ(code, -201);
    EXPECT_EQ(warn, 1);
    EXPECT_EQ(rec.sqlerrml, 70);
    EXPECT_EQ(std::string(rec.sqlerrmc, 70), std::string(70, 'm'));
    EXPECT_EQ(std::string(rec.sqlerrp, 8), "ABCDEFGH");
    EXPECT_EQ(rec.sqlerrd[5], 6);
    ca->sqlerrm[0] = 'x';
    ca->sqlerrm[1] = '\0';
    hostref_get_sqlca_rec(&rec);
    EXPECT_EQ(rec.sqlerrml, 1);
    EXPECT_EQ(std::string(rec.sqlerrmc, 3), "x  ");
}

TEST_F(HostRef, ScratchGrowsInSteps)
{
    char *a = hostref_scratch(10);
    ASSERT_NE(a, nullptr);
    memset(a, 'a', 10);
    char *b = hostref_scratch(1000);
    ASSERT_NE(b, nullptr);
    memset(b, 'b', 1000);
    EXPECT_EQ(hostref_scratch((int64_t)1 << 32), nullptr);
    EXPECT_EQ(*rt_sqlcode(), -406);
    EXPECT_NE(hostref_scratch(5), nullptr);
}

/* The plain cases (the default client locale); a Shift-JIS character whose
** second byte is 0x5C is in asf/ns's LocalDb.ShiftJisNameIsWhole. */
TEST_F(HostRef, PathBaseName)
{
    struct Case {
        const char *path, *base;
    } cases[] = {
        {"C:\\a\\b/c.txt", "c.txt"},
        {"name.dat", "name.dat"},
        {"", ""},
        {"/", ""},
        {"dir/", ""},
        {"/usr/db/stores", "stores"},
        {"a\\b", "b"},
        {"c:name", "name"}, /* a drive letter and colon */
        {"1:name", "1:name"}, /* no drive letter */
        {"x/c:name", "c:name"},
    };
    for (const Case &c : cases) {
        std::string path = c.path;
        std::vector<char> buf(path.begin(), path.end());
        buf.push_back('\0');
        char *base = path_base_name(buf.data());
        ASSERT_NE(base, nullptr) << c.path;
        EXPECT_STREQ(base, c.base) << c.path;
        EXPECT_EQ(base - buf.data(), (long)(path.size() - strlen(c.base))) << c.path;
    }
    EXPECT_EQ(path_base_name(nullptr), nullptr);
}

} // namespace
