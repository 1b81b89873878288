/*
** Column images of host values: a table of host types into column types
** with the bytes each image must have (direct pairs cross-checked against
** the general conversion), NULL images, cut texts, the refused cases, an
** image never written past the room it is given, and the three small
** conversion entries.
*/
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_colimage.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"

namespace
{

// High nibble first, two lowercase digits a byte, so 0x2A becomes "2a" and n bytes give 2n
// characters. A count of 0 or less gives an empty string.
std::string hex(const uint8_t *p, int n)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; i++) {
        s.push_back(d[p[i] >> 4]);
        s.push_back(d[p[i] & 15]);
    }
    return s;
}

// Makes a private connection current in the thread's SQL state for the length of a test, so that a
// test can set a connection option such as varchar_pad without touching the connection that was
// current before. image() turns a result or a refusal into one string, which lets the tests
// compare both outcomes with the same EXPECT_EQ.
class ColImage : public ::testing::Test
{
  protected:
    rt_sql_state_t *state = nullptr;
    rt_connection_t *conn = nullptr;
    rt_connection_t *saved = nullptr;

    void SetUp() override
    {
        ASSERT_NE(rt_thread_state(), nullptr);
        state = rt_sql_state();
        ASSERT_NE(state, nullptr);
        // Taken before the new connection is made: gtest runs TearDown even after a fatal failure
        // in SetUp, and TearDown writes this value back.
        saved = state->connection;
        conn = rt_conn_new("srv", "img", nullptr, 0, nullptr);
        ASSERT_NE(conn, nullptr);
        state->connection = conn;
        rt_clear_sqlca(state);
    }
    void TearDown() override
    {
        // The old connection goes back before the test's own is freed, so the state is not left
        // pointing at freed memory.
        state->connection = saved;
        rt_conn_free(conn);
    }

    /* The image of var for the column as hex, or "rc=N" when refused. The
    ** image is written into an exact-size heap buffer of room bytes. */
    std::string image(sqlvar var, int coltype, int collen, int room = 64)
    {
        // Clears the previous call's sqlcode, since the refusal string below reports whatever code
        // stands in the sqlca after this call.
        rt_clear_sqlca(state);
        // Eight guard bytes follow the room the routine is told about. With the default room of 64
        // the buffer has 72 bytes, and indexes 64 to 71 must still hold 0xEE afterwards.
        std::vector<uint8_t> buf((size_t)room + 8, 0xEE);
        // A success that failed to store its length would leave -1 here, which prints as an empty
        // string and so fails the comparison.
        int32_t used = -1;
        int32_t rc = rt_put_value_image(nullptr, &var, buf.data(), room, coltype, collen, state, nullptr, &used);
        for (int i = room; i < room + 8; i++)
            EXPECT_EQ(buf[(size_t)i], 0xEE) << "written past the room at " << i;
        // The return value and the sqlcode are shown apart because they can differ: "rc=-1/0" is a
        // refusal that sets no code, "rc=-1/-403" one that does, and "rc=-1226/-1226" returns the
        // code itself.
        if (rc != 0) return "rc=" + std::to_string(rc) + "/" + std::to_string(rt_sqlca()->sqlcode);
        return hex(buf.data(), used);
    }
};

// Stores the addresses, not the values, so data and ind must outlive the sqlvar. The zeroed fields
// include sqlindvalue and sqlindtype, so a typed indicator has to be set by hand afterwards. The
// data pointer comes before the length here.
sqlvar var_of(int type, void *data, int len, int16_t *ind = nullptr)
{
    sqlvar v;
    memset(&v, 0, sizeof v);
    v.sqltype = (int16_t)type;
    v.sqlvalue = static_cast<char *>(data);
    v.sqllen = len;
    v.sqlnull = ind;
    return v;
}

// Column types and lengths are given as plain numbers, and the wanted images are written out in
// hex, high byte first for numbers: 300 is 012c, and the date 45000 is 0000afc8. The LVARCHAR
// image is a flag byte, a four-byte length and the bytes, so "abc" gives 00 00000003 616263, and
// NULL gives 01 with length 0. BOOLEAN takes the same form with length 1.
TEST_F(ColImage, TableOfDirectPairs)
{
    char abc[] = "abc";
    // The zero first byte means different things depending on the indicator: with an indicator of
    // 0 it is an empty text and gives five blanks, with no indicator it is NULL and gives 00
    // followed by four blanks. The letters after it must not reach the image in either case.
    char nul5[6] = {0, 'x', 'y', 0, 0, 0};
    char fix[] = "abcdefg";
    char hi[] = "hi";
    // -32768 is 0x8000, the same two bytes as the SMALLINT NULL image, so this value reads as NULL
    // without any indicator.
    int16_t s = -7, s_null = -32768;
    // 70000 is above 32767 and so cannot become a SMALLINT, while 300 fits and shows the narrowing
    // from four bytes to two.
    int32_t i300 = 300, i70000 = 70000, date = 45000;
    int64_t l = 45000, big = -2;
    int16_t zero = 0, minus = -1;
    char boolv = 't';

    // The sqlvars point at the locals above, so those must keep their values until the loop at the
    // end has run.
    struct Case {
        const char *what;
        sqlvar var;
        int coltype, collen;
        std::string want;
    } cases[] = {
        {"CHAR 3 letters into CHAR(5)", var_of(HOST_CHAR, abc, 4), 0, 5, "6162632020"},
        {"host 100, indicator 0, first byte 0: blanks, not NULL", var_of(HOST_CHAR, nul5, 6, &zero), 0, 5,
         "2020202020"},
        {"host 100 with first byte 0 and no indicator: NULL", var_of(HOST_CHAR, nul5, 6), 0, 5, "0020202020"},
        {"NULL CHAR", var_of(HOST_CHAR, abc, 4, &minus), 0, 5, "0020202020"},
        {"fixed text cut to the column", var_of(HOST_FIXCHAR, fix, 7), 0, 5, "6162636465"},
        {"text read no further than a positive length", var_of(HOST_CHAR, fix, 3), 0, 5, "6162632020"},
        {"SMALLINT", var_of(HOST_SHORT, &s, 2), 1, 2, "fff9"},
        {"SMALLINT NULL pattern", var_of(HOST_SHORT, &s_null, 2), 1, 2, "8000"},
        {"SMALLINT from a 4-byte int", var_of(HOST_INT, &i300, 4), 1, 2, "012c"},
        {"INTEGER from an 8-byte long", var_of(HOST_LONG, &l, 8), 2, 4, "0000afc8"},
        {"INTEGER NULL", var_of(HOST_LONG, &l, 8, &minus), 2, 4, "80000000"},
        {"INTEGER through the general conversion", var_of(HOST_INT, &i300, 4), 2, 4, "0000012c"},
        {"INTEGER from an SQL INTEGER", var_of(SQL_INTEGER, &i300, 4), 2, 4, "0000012c"},
        {"DATE", var_of(HOST_DATE, &date, 4), 7, 4, "0000afc8"},
        {"BIGINT", var_of(HOST_BIGINT, &big, 8), 52, 8, "fffffffffffffffe"},
        {"BIGINT NULL", var_of(HOST_BIGINT, &big, 8, &minus), 52, 8, "8000000000000000"},
        {"VARCHAR(10) without the padding flag", var_of(HOST_VARCHAR, hi, 3), 13, 10, "026869" + std::string(16, '0')},
        {"VARCHAR NULL without the padding flag", var_of(HOST_VARCHAR, hi, 3, &minus), 13, 10,
         "01" + std::string(20, '0')},
        {"LVARCHAR", var_of(HOST_LVARCHAR, abc, 4), 43, 0, "0000000003616263"},
        {"LVARCHAR NULL", var_of(HOST_LVARCHAR, abc, 4, &minus), 43, 0, "0100000000"},
        {"BOOLEAN", var_of(HOST_BOOLEAN, &boolv, 1), 45, 0, "000000000174"},
        {"SMALLINT out of range goes to the general conversion", var_of(HOST_INT, &i70000, 4), 1, 2, "rc=-1/0"},
        {"host code 60", var_of(60, &i300, 4), 2, 4, "rc=-1/0"},
        {"host code 99", var_of(99, &i300, 4), 2, 4, "rc=-1/0"},
        {"image past the room", var_of(HOST_CHAR, abc, 4), 0, 100, "rc=-1/-403"},
    };
    for (Case &c : cases) EXPECT_EQ(image(c.var, c.coltype, c.collen), c.want) << c.what;
}

// Gives one value in two host types to the same column and wants equal images. Equality alone
// would also hold for two identical refusals, so the last check pins the DECIMAL image to 18 hex
// characters.
TEST_F(ColImage, DirectPairsMatchTheGeneralConversion)
{
    double d = 1234.5;
    // 2.25 is exact in both float and double, so the two sources hold the same number; a value
    // such as 0.1 would differ between the widths before any conversion.
    float f = 2.25f;
    double f2 = 2.25;
    dec_t dec;
    ASSERT_EQ(dec_from_double(1234.5, &dec), 0);
    qrv_int8_t i8;
    // 5000000000 is beyond 32 bits, so an image that lost the upper half of the number would not
    // match.
    int8_from_long8(5000000000LL, &i8);
    int64_t b8 = 5000000000LL;
    // The precision sits in the high byte and the scale in the low one: 16 * 256 + 2 = 4098 for
    // DECIMAL(16,2).
    int32_t w162 = (16 << 8) | 2;
    EXPECT_EQ(image(var_of(HOST_DECIMAL, &dec, sizeof dec), 5, w162), image(var_of(HOST_DOUBLE, &d, 8), 5, w162));
    EXPECT_EQ(image(var_of(HOST_DOUBLE, &f2, 8), 3, 8), image(var_of(HOST_FLOAT, &f, 4), 3, 8));
    EXPECT_EQ(image(var_of(HOST_FLOAT, &f, 4), 4, 4), image(var_of(HOST_DOUBLE, &f2, 8), 4, 4));
    EXPECT_EQ(image(var_of(HOST_INT8, &i8, sizeof i8), 17, 10), image(var_of(HOST_BIGINT, &b8, 8), 17, 10));
    EXPECT_EQ(image(var_of(HOST_DECIMAL, &dec, sizeof dec), 5, w162).size(), 18u) << "9 bytes for DECIMAL(16,2)";
}

TEST_F(ColImage, DecimalThatDoesNotFitAndBadDigitCounts)
{
    dec_t dec;
    ASSERT_EQ(dec_from_double(12345.678, &dec), 0);
    // DECIMAL(5,2) leaves three digits before the point and 12345.678 needs five, so the value is
    // refused with -1226.
    EXPECT_EQ(image(var_of(HOST_DECIMAL, &dec, sizeof dec), 5, (5 << 8) | 2), "rc=-1226/-1226");
    // The same number with an impossible digit count now gives a different refusal, so the digit
    // count takes precedence over the missing fit.
    dec.ndigits = 17;
    EXPECT_EQ(image(var_of(HOST_DECIMAL, &dec, sizeof dec), 5, (5 << 8) | 2), "rc=-1/0")
        << "-415 goes through the cursor's failure routine, none here";
    dec_t null_dec;
    dec_set_null(&null_dec);
    // A NULL decimal needs no indicator: its image is zero bytes over the full column width, four
    // for DECIMAL(5,2).
    EXPECT_EQ(image(var_of(HOST_DECIMAL, &null_dec, sizeof null_dec), 5, (5 << 8) | 2), "00000000");
}

// With the flag set, the VARCHAR image stops after its text, three bytes for "hi". Without it, the
// table test wants the same text filled with zeros to 11 bytes, the length byte plus the column's
// 10. NULL is length 1 followed by a zero byte in both forms, and again just the unfilled part is
// kept here.
TEST_F(ColImage, VarcharWithThePaddingFlag)
{
    conn->varchar_pad = 1;
    char hi[] = "hi";
    int16_t minus = -1;
    EXPECT_EQ(image(var_of(HOST_VARCHAR, hi, 3), 13, 10), "026869");
    EXPECT_EQ(image(var_of(HOST_VARCHAR, hi, 3, &minus), 13, 10), "0100");
}

TEST_F(ColImage, NegativeLengthsOfOpaqueValuesAreRefused)
{
    char bytes[8] = "abcdefg";
    // A good length first, so that the refusal after it can be put down to the sign: flag 00,
    // length 00000004, then the four bytes.
    EXPECT_EQ(image(var_of(HOST_FIXBIN, bytes, 4), 41, 4), "0000000004" "61626364");
    EXPECT_EQ(image(var_of(HOST_FIXBIN, bytes, -3), 41, 4), "rc=-1/0");
    rt_var_desc_t vd = {0, -5, 8, bytes};
    // For HOST_VARBIN the sqlvar's length is the size of the descriptor; the length of the value
    // comes from the descriptor. With used set to 2 the same descriptor gives length 2 and the
    // bytes 6162.
    EXPECT_EQ(image(var_of(HOST_VARBIN, &vd, (int)sizeof vd), 40, 0), "rc=-1/0");
    vd.used = 2;
    EXPECT_EQ(image(var_of(HOST_VARBIN, &vd, (int)sizeof vd), 40, 0), "00000000026162");
}

TEST_F(ColImage, HostvarToStoredClearsAStaleConversionError)
{
    // An error left by an earlier conversion must not be taken for this call's result, so both the
    // return value and the sqlcode have to come out 0.
    rt_set_conv_error(-1207);
    int32_t v = 7;
    uint8_t out[4] = {};
    EXPECT_EQ(rt_hostvar_to_stored(&v, HOST_INT, 4, nullptr, out, 2, 4, 0), 0);
    EXPECT_EQ(rt_sqlca()->sqlcode, 0);
    EXPECT_EQ(hex(out, 4), "00000007");
    /* A NULL text becomes an empty one with the flag. */
    char t[] = "x";
    int16_t minus = -1;
    // One length byte plus the column's 10 characters.
    uint8_t vc[11] = {};
    // The final argument is the flag that changes how NULL is stored. The negative indicator would
    // otherwise give a VARCHAR starting with length 1.
    EXPECT_EQ(rt_hostvar_to_stored(t, SQL_VARCHAR, 2, &minus, vc, 13, 10, 1), 0);
    EXPECT_EQ(vc[0], 0) << "an empty VARCHAR, not the NULL length byte 1";
}

/* The row packer's plain path against rt_put_value_image, value by value:
** for every case, every room from none to past the image and both VARCHAR
** forms, either the same bytes, length and sqlcode, or the same refusal,
** or (a value that is not plain) nothing written and nothing reported. */
TEST_F(ColImage, PlainRowPackerMatchesTheValueByValueImages)
{
    char abc[] = "abc", longer[] = "abcdefghijkl", empty[] = "", nul5[6] = {0, 'x', 'y', 0, 0, 0};
    char fix[] = "abcdefg", boolv = 't';
    // The values named null carry the lowest number of a type instead of relying on an indicator.
    // The indicators cover the three signs, so a positive one is tried as well.
    int16_t s = -7, s_null = INT16_MIN, zero = 0, minus = -1, plus = 1;
    int32_t i300 = 300, i70000 = 70000, i_null = INT32_MIN, date = 45000;
    // l_null is the lowest 32-bit number held in 64 bits: an ordinary host value that turns into
    // the INTEGER NULL pattern once narrowed. l_big does not fit the four-byte column at all.
    int64_t l = 45000, l_big = 5000000000LL, l_null = INT32_MIN, big = -2, big_null = INT64_MIN;
    double d = 1234.5, d_inf = INFINITY;
    float f = 2.25f;
    // All bits set is a NaN in IEEE float and double alike, so one buffer serves both widths.
    uint8_t ones[8];
    memset(ones, 0xFF, sizeof ones);
    dec_t dec, dec_wide, dec_null, dec_bad;
    ASSERT_EQ(dec_from_double(1234.5, &dec), 0);
    ASSERT_EQ(dec_from_double(12345.678, &dec_wide), 0);
    dec_set_null(&dec_null);
    // A copy of a good decimal that differs in its digit count alone, which keeps the refusal
    // apart from the fit of the value.
    dec_bad = dec;
    dec_bad.ndigits = 17;
    qrv_int8_t i8;
    int8_from_long8(5000000000LL, &i8);
    rt_var_desc_t vd = {0, 3, 8, abc};
    int32_t ind_word = -1;

    // NULL by its indicator, with no address for the value.
    sqlvar no_data = var_of(HOST_INT, nullptr, 4, &minus);
    // The indicator is a four-byte integer reached through sqlindvalue, and sqlnull stays null.
    // Code that looked at sqlnull alone would take this NULL for the value 300.
    sqlvar by_ind_type = var_of(HOST_INT, &i300, 4);
    by_ind_type.sqlindvalue = reinterpret_cast<char *>(&ind_word);
    by_ind_type.sqlindtype = HOST_INT;
    by_ind_type.sqlindlen = 4;
    loc_t loc;
    memset(&loc, 0, sizeof loc);

    struct Case {
        sqlvar var;
        int coltype, collen;
    } cases[] = {
        {var_of(HOST_CHAR, abc, 4), SQL_CHAR, 5},
        {var_of(HOST_CHAR, longer, 13), SQL_CHAR, 5},
        {var_of(HOST_CHAR, nul5, 6, &zero), SQL_CHAR, 5},
        {var_of(HOST_CHAR, nul5, 6), SQL_CHAR, 5},
        {var_of(HOST_CHAR, abc, 4, &minus), SQL_CHAR, 5},
        {var_of(HOST_CHAR, abc, 4, &plus), SQL_NCHAR, 3},
        {var_of(HOST_FIXCHAR, fix, 7), SQL_CHAR, 5},
        {var_of(HOST_STRING, empty, 1), SQL_CHAR, 0},
        {var_of(SQL_CHAR, abc, 4), SQL_CHAR, 5},
        {var_of(HOST_SHORT, &s, 2), SQL_SMALLINT, 2},
        {var_of(HOST_SHORT, &s_null, 2), SQL_SMALLINT, 2},
        {var_of(HOST_INT, &i300, 4), SQL_SMALLINT, 2},
        {var_of(HOST_INT, &i70000, 4), SQL_SMALLINT, 2},
        {var_of(HOST_LONG, &l, 8), SQL_INTEGER, 4},
        {var_of(HOST_LONG, &l_big, 8), SQL_INTEGER, 4},
        {var_of(HOST_LONG, &l_null, 8), SQL_INTEGER, 4},
        {var_of(HOST_LONG, &l, 8, &minus), SQL_SERIAL, 4},
        {var_of(HOST_INT, &i300, 4), SQL_INTEGER, 4},
        {var_of(SQL_INTEGER, &i_null, 4), SQL_INTEGER, 4},
        {var_of(HOST_DATE, &date, 4), SQL_DATE, 4},
        {var_of(HOST_DATE, &i_null, 4, &zero), SQL_DATE, 4},
        {var_of(HOST_DOUBLE, &d, 8), SQL_FLOAT, 8},
        {var_of(HOST_DOUBLE, &d_inf, 8), SQL_FLOAT, 8},
        {var_of(HOST_DOUBLE, ones, 8), SQL_FLOAT, 8},
        {var_of(HOST_DOUBLE, &d, 8, &minus), SQL_FLOAT, 8},
        {var_of(HOST_FLOAT, &f, 4), SQL_SMALLFLOAT, 4},
        {var_of(HOST_FLOAT, ones, 4, &zero), SQL_SMALLFLOAT, 4},
        {var_of(HOST_FLOAT, &f, 4), SQL_FLOAT, 8},
        {var_of(HOST_DECIMAL, &dec, sizeof dec), SQL_DECIMAL, (16 << 8) | 2},
        {var_of(HOST_DECIMAL, &dec_wide, sizeof dec), SQL_DECIMAL, (5 << 8) | 2},
        {var_of(HOST_DECIMAL, &dec_null, sizeof dec), SQL_DECIMAL, (16 << 8) | 2},
        {var_of(HOST_DECIMAL, &dec_bad, sizeof dec), SQL_DECIMAL, (16 << 8) | 2},
        {var_of(HOST_DECIMAL, &dec, sizeof dec, &minus), SQL_MONEY, (16 << 8) | 2},
        {var_of(HOST_DECIMAL, &dec, sizeof dec), SQL_DECIMAL, (16 << 8) | 0xFF},
        {var_of(HOST_VARCHAR, abc, 4), SQL_VARCHAR, 10},
        {var_of(HOST_VARCHAR, longer, 13), SQL_VARCHAR, 5},
        {var_of(HOST_VARCHAR, abc, 4, &minus), SQL_NVARCHAR, 10},
        {var_of(HOST_VARCHAR, nul5, 6), SQL_VARCHAR, 10},
        {var_of(HOST_BIGINT, &big, 8), SQL_BIGINT, 8},
        {var_of(HOST_BIGINT, &big_null, 8), SQL_BIGSERIAL, 8},
        {var_of(HOST_INT8, &i8, sizeof i8), SQL_INT8, 10},
        {var_of(HOST_INT8, &i8, sizeof i8, &minus), SQL_SERIAL8, 10},
        {var_of(HOST_LVARCHAR, abc, 4), SQL_LVARCHAR, 0},
        {var_of(HOST_LVARCHAR, abc, 4, &minus), SQL_LVARCHAR, 0},
        {var_of(HOST_LVARCHAR_PTR, &vd, (int)sizeof vd), SQL_LVARCHAR, 0},
        {var_of(HOST_BOOLEAN, &boolv, 1), SQL_BOOLEAN, 0},
        {var_of(HOST_FIXBIN, fix, 4), SQL_UDTFIXED, 4},
        {var_of(HOST_FIXBIN, fix, -3), SQL_UDTFIXED, 4},
        /* not plain: the general conversion, a missing value, an indicator
        ** of its own type, a locator, unknown host codes */
        {var_of(HOST_INT, &i300, 4), SQL_DECIMAL, (16 << 8) | 2},
        {var_of(HOST_DOUBLE, &d, 8), SQL_INTEGER, 4},
        {no_data, SQL_INTEGER, 4},
        {by_ind_type, SQL_INTEGER, 4},
        {var_of(HOST_LOCATOR, &loc, (int)sizeof loc), SQL_TEXT, 56},
        {var_of(60, &i300, 4), SQL_INTEGER, 4},
        {var_of(99, &i300, 4), SQL_INTEGER, 4},
        {var_of(230, &i300, 4), SQL_INTEGER, 4},
    };
    rt_colrec_t col;
    memset(&col, 0, sizeof col);
    int plain = 0;
    for (int pad = 0; pad < 2; pad++) {
        conn->varchar_pad = pad;
        for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
            const Case &c = cases[k];
            col.type = (int16_t)c.coltype;
            col.length = c.collen;
            // Stepping a byte at a time hits the exact fit as well as both sides of it. The
            // five-byte CHAR(5) image is refused for rooms 0 to 4 and accepted for 5 to 40.
            for (int room = 0; room <= 40; room++) {
                std::string where = "case " + std::to_string(k) + ", room " + std::to_string(room) + ", pad " +
                                    std::to_string(pad);
                rt_clear_sqlca(state);
                std::vector<uint8_t> want((size_t)room + 8, 0xEE);
                int32_t want_used = -1;
                // The reference result, taken first and kept in its own buffer. Its sqlcode is
                // copied at once because the next call works on a cleared sqlca.
                int32_t want_rc =
                    rt_put_value_image(nullptr, &c.var, want.data(), room, c.coltype, c.collen, state, nullptr, &want_used);
                int32_t want_code = rt_sqlca()->sqlcode;

                rt_clear_sqlca(state);
                std::vector<uint8_t> got((size_t)room + 8, 0xEE);
                uint8_t *pos = got.data();
                // Starts at a value that is not a valid answer. If the packer left it alone, a
                // packed value would fail the check for 0 and an unpacked one would fail the
                // comparison with want_rc.
                int32_t failed = 7;
                // A row of one column. The packer moves pos past what it wrote and returns how
                // many values it packed; the end pointer stops at the room, short of the eight
                // guard bytes.
                int32_t n = rt_put_plain_images(nullptr, &c.var, &col, 1, true, &pos, got.data() + room, state, &failed);
                int32_t got_code = rt_sqlca()->sqlcode;
                ASSERT_TRUE(n == 0 || n == 1) << where;
                if (n == 1) {
                    plain++;
                    EXPECT_EQ(failed, 0) << where;
                    ASSERT_EQ(want_rc, 0) << where;
                    EXPECT_EQ(pos - got.data(), want_used) << where;
                    // Compares the whole buffer, guards included, so a stray write behind the
                    // image shows up even when the image itself is right.
                    EXPECT_EQ(hex(got.data(), room + 8), hex(want.data(), room + 8)) << where;
                    EXPECT_EQ(got_code, want_code) << where;
                } else if (failed != 0) {
                    EXPECT_EQ(failed, want_rc) << where;
                    EXPECT_EQ(got_code, want_code) << where;
                    // A refused value must not move the position, so the caller can still tell
                    // where the row stood.
                    EXPECT_EQ(pos, got.data()) << where;
                } else {
                    EXPECT_EQ(got_code, 0) << where << ": a value left to the general path reports nothing";
                    // 0xEE prints as "ee", so an untouched buffer is a run of the letter e, two
                    // for each of its room + 8 bytes.
                    EXPECT_EQ(hex(got.data(), room + 8), std::string((size_t)(room + 8) * 2, 'e')) << where;
                }
            }
        }
    }
    // Guards against a packer that passes by declining everything. One case runs 41 rooms twice,
    // and CHAR(5) succeeds in 36 of the 41, adding 72, so the total needs well over a dozen such
    // cases.
    EXPECT_GT(plain, 1000) << "the plain path takes most of the table";

    /* A row: the plain values up to the first other one, at the same
    ** offsets as one value after another; texts not as is stop at once. */
    sqlvar row[4] = {var_of(HOST_LONG, &l, 8), var_of(HOST_CHAR, abc, 4), var_of(HOST_DOUBLE, &d, 8), no_data};
    rt_colrec_t cols[4];
    memset(cols, 0, sizeof cols);
    int types[4] = {SQL_INTEGER, SQL_CHAR, SQL_FLOAT, SQL_INTEGER}, lens[4] = {4, 5, 8, 4};
    for (int i = 0; i < 4; i++) {
        cols[i].type = (int16_t)types[i];
        cols[i].length = lens[i];
    }
    uint8_t buf[64];
    uint8_t *pos = buf;
    int32_t failed = 0;
    // The fourth value has no address, so the packer stops after three without a refusal. The
    // images take 4 + 5 + 8 = 17 bytes with no gaps between them.
    EXPECT_EQ(rt_put_plain_images(nullptr, row, cols, 4, true, &pos, buf + sizeof buf, state, &failed), 3);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(hex(buf, (int)(pos - buf)), image(row[0], SQL_INTEGER, 4) + image(row[1], SQL_CHAR, 5) +
                                              image(row[2], SQL_FLOAT, 8));
    pos = buf;
    // With the text argument false the CHAR column ends the run, leaving just the four bytes of
    // the INTEGER.
    EXPECT_EQ(rt_put_plain_images(nullptr, row, cols, 4, false, &pos, buf + sizeof buf, state, &failed), 1);
    EXPECT_EQ(pos - buf, 4);
    /* a refusal stops the row at its value, with the value's answer */
    pos = buf;
    // Six bytes hold the INTEGER and leave two, too few for CHAR(5). The count still reports the
    // value packed before the refusal.
    EXPECT_EQ(rt_put_plain_images(nullptr, row, cols, 3, true, &pos, buf + 6, state, &failed), 1);
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(rt_sqlca()->sqlcode, -403);
}

/* The same over random values, indicators and rooms of the plain pairs. */
TEST_F(ColImage, PlainRowPackerMatchesOnRandomValues)
{
    // A fixed seed gives the same sequence on each run, so the round number in a failure message
    // is enough to reproduce it.
    std::mt19937 rng(20261215);
    struct Pair {
        // size is the host length given to the sqlvar, collen the length of the column; for the
        // texts the host side is the longer one, so cutting is exercised.
        int host, coltype, collen, size;
    } pairs[] = {
        {HOST_SHORT, SQL_SMALLINT, 2, 2},   {HOST_INT, SQL_SMALLINT, 2, 4},     {HOST_INT, SQL_INTEGER, 4, 4},
        {HOST_LONG, SQL_INTEGER, 4, 8},     {HOST_DATE, SQL_DATE, 4, 4},        {HOST_DOUBLE, SQL_FLOAT, 8, 8},
        {HOST_FLOAT, SQL_SMALLFLOAT, 4, 4}, {HOST_BIGINT, SQL_BIGINT, 8, 8},    {HOST_CHAR, SQL_CHAR, 7, 12},
        {HOST_VARCHAR, SQL_VARCHAR, 9, 12}, {HOST_FIXCHAR, SQL_CHAR, 5, 8},     {HOST_STRING, SQL_NCHAR, 6, 12},
    };
    int16_t inds[] = {-1, 0, 1, -2, 5};
    for (int round = 0; round < 20000; round++) {
        const Pair &p = pairs[rng() % (sizeof pairs / sizeof pairs[0])];
        uint8_t value[16];
        for (uint8_t &b : value) b = (uint8_t)rng();
        // About a quarter of the rounds use all-zero or all-one bytes, patterns that random bytes
        // would hardly ever produce in a wide value.
        if (rng() % 4 == 0) memset(value, rng() % 2 ? 0xFF : 0x00, sizeof value);
        if (p.host == HOST_CHAR || p.host == HOST_VARCHAR || p.host == HOST_STRING) {
            for (uint8_t &b : value) b = (uint8_t)('a' + rng() % 26);
            // The terminator falls at 0 to 12. At 0 the text starts with a zero byte, and at 12 it
            // lies just past the 12-byte host length, so the length alone has to end the reading.
            value[rng() % 13] = 0;
            value[15] = 0;
        }
        int16_t ind = inds[rng() % 5];
        // About a third of the rounds pass no indicator, which leaves NULL to be told from the
        // value's own bytes.
        sqlvar v = var_of(p.host, value, p.size, rng() % 3 == 0 ? nullptr : &ind);
        conn->varchar_pad = (int)(rng() % 2);
        // Rooms of 0 to 15 lie on both sides of the longest image here, the VARCHAR one of 1 + 9 =
        // 10 bytes.
        int room = (int)(rng() % 16);
        rt_clear_sqlca(state);
        std::vector<uint8_t> want((size_t)room + 8, 0xEE), got((size_t)room + 8, 0xEE);
        int32_t want_used = -1;
        int32_t want_rc = rt_put_value_image(nullptr, &v, want.data(), room, p.coltype, p.collen, state, nullptr, &want_used);
        int32_t want_code = rt_sqlca()->sqlcode;
        rt_clear_sqlca(state);
        rt_colrec_t col;
        memset(&col, 0, sizeof col);
        col.type = (int16_t)p.coltype;
        col.length = p.collen;
        uint8_t *pos = got.data();
        int32_t failed = 0;
        int32_t n = rt_put_plain_images(nullptr, &v, &col, 1, true, &pos, got.data() + room, state, &failed);
        std::string where = "round " + std::to_string(round);
        if (n == 1) {
            ASSERT_EQ(want_rc, 0) << where;
            ASSERT_EQ(pos - got.data(), want_used) << where;
            ASSERT_EQ(got, want) << where;
        } else if (failed != 0) {
            ASSERT_EQ(failed, want_rc) << where;
        } else {
            ASSERT_EQ(got, std::vector<uint8_t>((size_t)room + 8, 0xEE)) << where;
            // Skips the sqlcode comparison below: a value left to the general path reports nothing
            // from the packer, while the reference call may well have set a code.
            continue;
        }
        ASSERT_EQ(rt_sqlca()->sqlcode, want_code) << where;
    }
}

// The argument has 400 taken from it, so 5 gives -395. INT32_MIN + 10 would pass below the 32-bit
// range, and the result has to stop at INT32_MIN instead of wrapping to a positive code.
TEST_F(ColImage, SqlcodeMinus400WithoutOverflow)
{
    rt_set_sqlcode_minus400(5);
    EXPECT_EQ(rt_sqlca()->sqlcode, -395);
    rt_set_sqlcode_minus400(INT32_MIN + 10);
    EXPECT_EQ(rt_sqlca()->sqlcode, INT32_MIN);
}

TEST_F(ColImage, ConvertAnyForTheCallingThread)
{
    char src[] = "N";
    char dst[20];
    // The target length of 20 counts the terminator: one letter, 18 blanks and the zero byte.
    EXPECT_EQ(rt_convert_any_api(src, HOST_CHAR, 2, dst, HOST_CHAR, 20), 0);
    EXPECT_EQ(std::string(dst), "N" + std::string(18, ' ')) << "a CHAR target is blank-padded";
    // An unknown source type is reported through the return value, -486.
    EXPECT_EQ(rt_convert_any_api(src, -1, 2, dst, HOST_CHAR, 20), -486);
}

} // namespace
