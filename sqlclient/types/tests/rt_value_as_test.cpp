/*
** Value accessors: one table of source value by accessor (result, NULL
** result, error left in the conversion status, value returned unchanged
** or not); the DATETIME, INTERVAL and BOOLEAN accessors; the month, day
** and year of a DATETIME; the digit pairs copied no further than the
** qualifier's; fitting a DECIMAL to a precision; INT8 access and the
** remainder of two typed values.
*/
#include "sqlclient/types/rt_value_as.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/tests/dec_text.h"
#include "sqlclient/types/tests/types_child.h"
#include "sqlclient/types/tests/typed_values.h"

namespace {

using namespace typedvals;

// These bytes live at file level because v_bool stores their address. k_two is neither 0 nor 1,
// which gives the BOOLEAN table a byte it expects to be refused with -1260.
const uint8_t k_true = 1, k_two = 2;

// Points the value at the caller's byte instead of copying it, so the byte must outlive the value.
// A BOOLEAN travels in the text member here, as one byte of data with length 1.
rt_value_t v_bool(const uint8_t *b)
{
    rt_value_t v = {};
    v.type = SQL_BOOLEAN;
    v.v.text.data = (char *)b;
    v.v.text.length = 1;
    return v;
}

// k_ymd and k_ys qualify the DATETIME cases below, k_d3h the INTERVAL ones.
const int32_t k_ymd = TU_YEAR_TO_DAY, k_ys = TU_YEAR_TO_SECOND, k_d3h = 0x0546;

} // namespace

/* Integer accessors: value, the error left behind, and the result. */
TEST(ValueAs, IntegerTable)
{
    typestest::in_child({}, [] {
        // A failed ASSERT returns from this lambda, so no conversion runs when the locale did not
        // load.
        ASSERT_EQ(rt_locale_ready(), 0);
        enum Acc { SMALL, INT, BIG };
        // The result column is 64 bits wide so that one table holds the NULL markers of all three
        // accessors: -32768, INT32_MIN and INT64_MIN. Each marker is also the lowest number of its
        // width, so a source holding exactly that number is an error: BIGINT -2147483648 through
        // value_as_int returns the same bits but leaves -1215. A true NULL returns the marker with
        // status 0, so the result alone cannot tell the two apart. Decimals and floats lose their
        // fraction toward zero: -12.9 gives -12.
        const struct {
            Acc acc;
            const char *what;
            rt_value_t v;
            int64_t result;
            int32_t err;
        } cases[] = {
            {SMALL, "INTEGER 40000 (unchanged)", v_int(SQL_INTEGER, 40000), 40000, -1214},
            {SMALL, "INTEGER -40000", v_int(SQL_INTEGER, -40000), -40000, -1214},
            {SMALL, "INTEGER NULL", v_null(SQL_INTEGER), -32768, 0},
            {SMALL, "SMALLINT NULL", v_null(SQL_SMALLINT), -32768, 0},
            {SMALL, "char 12", v_char("12"), 12, 0},
            {SMALL, "SMALLINT -32768", v_int(SQL_SMALLINT, -32768), -32768, -1214},
            {SMALL, "SMALLINT 7", v_int(SQL_SMALLINT, 7), 7, 0},
            {SMALL, "DECIMAL 12.9", v_dec("12.9"), 12, 0},
            {SMALL, "BOOLEAN", v_bool(&k_true), -32768, -1260},
            {SMALL, "BYTE", v_int(SQL_BYTE, 0), -32768, -608},
            {SMALL, "char abc", v_char("abc"), -32768, -1213},
            {INT, "BIGINT -2147483648", v_big(-2147483648LL), -2147483648LL, -1215},
            {INT, "BIGINT 2147483647", v_big(2147483647LL), 2147483647LL, 0},
            {INT, "DECIMAL 12.9", v_dec("12.9"), 12, 0},
            {INT, "DECIMAL -12.9", v_dec("-12.9"), -12, 0},
            {INT, "DECIMAL 1e10", v_dec("10000000000"), INT32_MIN, -1215},
            {INT, "char abc", v_char("abc"), INT32_MIN, -1213},
            {INT, "VARCHAR 123", v_char("123", SQL_VARCHAR), 123, 0},
            {INT, "INTEGER 0x80000000", v_int(SQL_INTEGER, INT32_MIN), INT32_MIN, -1215},
            {INT, "DATE 45000", v_int(SQL_DATE, 45000), 45000, 0},
            {INT, "INT8 5e9", v_int8(5000000000LL), INT32_MIN, -1215},
            {INT, "INT8 -77", v_int8(-77), -77, 0},
            {INT, "FLOAT 3.75", v_float(3.75), 3, 0},
            {INT, "DATETIME", v_time(SQL_DATETIME, "2024-03-05", k_ymd), INT32_MIN, -1260},
            {INT, "TEXT", v_int(SQL_TEXT, 0), INT32_MIN, -608},
            {INT, "UDT", v_int(SQL_UDTVAR, 0), INT32_MIN, -1260},
            {INT, "NULL DECIMAL", v_null(SQL_DECIMAL), INT32_MIN, 0},
            {BIG, "INT8 -5e15", v_int8(-5000000000000000LL), -5000000000000000LL, 0},
            {BIG, "INTEGER -5", v_int(SQL_INTEGER, -5), -5, 0},
            {BIG, "BIGINT min+1", v_big(INT64_MIN + 1), INT64_MIN + 1, 0},
            {BIG, "DECIMAL 1e20", v_dec("100000000000000000000"), INT64_MIN, -1215},
            {BIG, "DECIMAL 123456789012.7", v_dec("123456789012.7"), 123456789012LL, 0},
            {BIG, "NULL BIGINT", v_null(SQL_BIGINT), INT64_MIN, 0},
            {BIG, "BOOLEAN", v_bool(&k_true), INT64_MIN, -1260},
        };
        for (const auto &c : cases) {
            // The status starts at a code that no row expects, so a row wanting 0 proves that the
            // accessor clears the status itself.
            rt_set_conv_error(12345);
            // The conditional brings the three return types to a common one before the assignment.
            // value_as_smallint hands back 40000 whole, so its result must not be narrowed to 16
            // bits before the status is looked at.
            int64_t r = c.acc == SMALL ? value_as_smallint(&c.v) : c.acc == INT ? value_as_int(&c.v) : value_as_bigint(&c.v);
            EXPECT_EQ(r, c.result) << c.what;
            EXPECT_EQ(rt_get_conv_error(), c.err) << c.what;
        }
    });
}

TEST(ValueAs, DoubleDecimalDateTable)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        // The comparison below is exact, so the numbers are ones a double holds without rounding,
        // such as -0.125, 2^40 = 1099511627776 and -2^50. Refused types return 0.0, which is also
        // a valid result; only the status separates them.
        const struct {
            const char *what;
            rt_value_t v;
            double x;
            int32_t err;
        } doubles[] = {
            {"char 2.5", v_char("2.5"), 2.5, 0},
            {"SMALLINT -3", v_int(SQL_SMALLINT, -3), -3.0, 0},
            {"FLOAT", v_float(1e300), 1e300, 0},
            {"DECIMAL", v_dec("-0.125"), -0.125, 0},
            {"INT8", v_int8(1LL << 40), 1099511627776.0, 0},
            {"BIGINT", v_big(-(1LL << 50)), -1125899906842624.0, 0},
            {"DATETIME", v_time(SQL_DATETIME, "2024-03-05", k_ymd), 0.0, -1260},
            {"BYTE", v_int(SQL_BYTE, 0), 0.0, -608},
        };
        for (const auto &c : doubles) {
            // Any nonzero code serves as the seed: rows that expect 0 then fail if the accessor
            // leaves the status alone.
            rt_set_conv_error(1);
            EXPECT_EQ(value_as_double(&c.v), c.x) << c.what;
            EXPECT_EQ(rt_get_conv_error(), c.err) << c.what;
        }
        // 9 is neither of the two flag values, so the first call must write the flag itself.
        int16_t null_flag = 9;
        // Text of blanks alone counts as NULL and not as a conversion error: the result is 0.0 and
        // the flag 1.
        rt_value_t blanks = v_char("   ");
        EXPECT_EQ(value_as_double_null(&blanks, &null_flag), 0.0);
        EXPECT_EQ(null_flag, 1);
        rt_value_t empty = v_char("");
        value_as_double_null(&empty, &null_flag);
        EXPECT_EQ(null_flag, 1);
        rt_value_t nul = v_null(SQL_FLOAT);
        value_as_double_null(&nul, &null_flag);
        EXPECT_EQ(null_flag, 1);
        // Blanks around a number are ignored. The flag still holds 1 from the NULL cases, so this
        // call also shows that it is set back to 0 for a real value.
        rt_value_t one = v_char(" 1 ");
        EXPECT_EQ(value_as_double_null(&one, &null_flag), 1.0);
        EXPECT_EQ(null_flag, 0);

        // money chooses between value_as_money and value_as_decimal. Text that does not parse and
        // a type that is refused end differently: "abc" gives -1213 with a text of "0" listed,
        // while BYTE and DATETIME give a NULL decimal along with their error.
        const struct {
            const char *what;
            rt_value_t v;
            bool money;
            const char *text; /* null: NULL decimal */
            int32_t err;
        } decs[] = {
            {"char 12.5", v_char("12.5"), false, "12.5", 0},
            {"char abc", v_char("abc"), false, "0", -1213},
            {"money char 12.50", v_char("12.50"), true, "12.5", 0},
            {"money char abc", v_char("abc"), true, "0", -1213},
            {"SMALLINT", v_int(SQL_SMALLINT, -7), false, "-7", 0},
            {"DATE", v_int(SQL_DATE, 45000), false, "45000", 0},
            {"FLOAT", v_float(0.5), false, "0.5", 0},
            {"MONEY", v_dec("3.25", SQL_MONEY), false, "3.25", 0},
            {"INT8", v_int8(-123456789012345LL), false, "-123456789012345", 0},
            {"BIGINT", v_big(99), true, "99", 0},
            {"NULL INTEGER", v_null(SQL_INTEGER), false, nullptr, 0},
            {"BYTE", v_int(SQL_BYTE, 0), false, nullptr, -608},
            {"DATETIME", v_time(SQL_DATETIME, "2024-03-05", k_ymd), false, nullptr, -1260},
        };
        for (const auto &c : decs) {
            dec_t d;
            rt_set_conv_error(1);
            // Both functions return the same code they leave in the conversion status, so one err
            // column checks both.
            int32_t rc = c.money ? value_as_money(&c.v, &d) : value_as_decimal(&c.v, &d);
            EXPECT_EQ(rc, c.err) << c.what;
            EXPECT_EQ(rt_get_conv_error(), c.err) << c.what;
            if (c.text == nullptr) {
                EXPECT_EQ(d.sign, DEC_NULL_SIGN) << c.what;
            } else if (c.err == 0) {
                // The expected text is parsed and printed again like the result, so 12.50 and 12.5
                // compare by value and not by spelling. Rows with both a text and an error stop at
                // the two code checks above.
                EXPECT_EQ(dectest::text_of(d), dectest::text_of(dectest::dec(c.text))) << c.what;
            }
        }
        /* Character text without a pointer leaves the output as it was. */
        rt_value_t nop = v_char(nullptr);
        // 42 is set beforehand so that an untouched output differs from both zero and NULL.
        dec_t keep = dectest::dec("42");
        EXPECT_EQ(value_as_decimal(&nop, &keep), 0);
        EXPECT_EQ(dectest::text_of(keep), dectest::text_of(dectest::dec("42")));

        // The expected day for the TODAY rows is known only at run time, so it is fetched before
        // the table is built.
        int32_t today = 0;
        date_today(&today);
        // Day numbers count from 1900-01-01 as day 1, and a DATETIME loses its time of day:
        // 1900-01-01 10:00 gives 1. The INTEGER rows sit on both sides of each limit: -693594 and
        // 2958464 are accepted, one step further out gives -1210. Refused values and NULL both
        // return INT32_MIN, so again the status decides.
        const struct {
            const char *what;
            rt_value_t v;
            int32_t day, err;
        } dates[] = {
            {"char TODAY", v_char("TODAY"), today, 0},
            {"char 'today  '", v_char("today  "), today, 0},
            {"INTEGER 2958465", v_int(SQL_INTEGER, 2958465), INT32_MIN, -1210},
            {"INTEGER 2958464", v_int(SQL_INTEGER, 2958464), 2958464, 0},
            {"INTEGER -693594", v_int(SQL_INTEGER, -693594), -693594, 0},
            {"INTEGER -693595", v_int(SQL_INTEGER, -693595), INT32_MIN, -1210},
            {"DATETIME", v_time(SQL_DATETIME, "1900-01-01 10:00", TU_QUAL(12, TU_YEAR, TU_MINUTE)), 1, 0},
            {"DECIMAL 31.9", v_dec("31.9"), 31, 0},
            {"NULL DATE", v_null(SQL_DATE), INT32_MIN, 0},
            {"BOOLEAN", v_bool(&k_true), INT32_MIN, -1260},
        };
        for (const auto &c : dates) {
            rt_set_conv_error(1);
            EXPECT_EQ(value_as_date(&c.v), c.day) << c.what;
            EXPECT_EQ(rt_get_conv_error(), c.err) << c.what;
        }
    });
}

TEST(ValueAs, DatetimeIntervalBoolean)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        // Uses EXPECT because a fatal ASSERT needs a void function and this lambda returns a
        // string. The qualifier stored in the result selects the fields that are printed.
        auto dt_text = [](const dtime_t &d) {
            char buf[DTIME_TEXT_SIZE];
            EXPECT_EQ(rt_dtime_to_text(&d.dt_value, d.dt_qualifier, buf), 0);
            return std::string(buf);
        };
        // A q of 0 asks for the source's own qualifier. Going to a narrower qualifier drops fields
        // at both ends: 2024-03-05 10:20:30 as hour to minute is 10:20. A DATE going to seconds
        // gains a time of midnight. One stray character after valid text refuses the whole value.
        const struct {
            const char *what;
            rt_value_t v;
            int32_t q;
            int32_t err;
            const char *text; /* null: NULL */
        } dts[] = {
            {"char", v_char("2024-03-05 10:20:30"), k_ys, 0, "2024-03-05 10:20:30"},
            {"char bad", v_char("2024-03-05 10:20:30x"), k_ys, -1264, nullptr},
            {"DATE", v_int(SQL_DATE, 1), k_ys, 0, "1900-01-01 00:00:00"},
            {"DATETIME narrower", v_time(SQL_DATETIME, "2024-03-05 10:20:30", k_ys), TU_QUAL(4, TU_HOUR, TU_MINUTE),
             0, "10:20"},
            {"DATETIME own qualifier", v_time(SQL_DATETIME, "2024-03-05", k_ymd), 0, 0, "2024-03-05"},
            {"DATETIME bad target", v_time(SQL_DATETIME, "2024-03-05", k_ymd), 0x1A0A, -1268, nullptr},
            {"INTEGER", v_int(SQL_INTEGER, 5), k_ys, -1260, nullptr},
            {"TEXT", v_int(SQL_TEXT, 0), k_ys, -608, nullptr},
            {"NULL DATETIME", v_null(SQL_DATETIME), k_ys, 0, nullptr},
        };
        for (const auto &c : dts) {
            dtime_t out;
            rt_set_conv_error(1);
            // For q 0 the expected qualifier is the one the source carries in encoded_length.
            int32_t want_q = c.q != 0 ? c.q : c.v.encoded_length;
            // The return value is the qualifier even when the conversion fails, so callers cannot
            // use it to detect an error; they need the status or the NULL sign.
            EXPECT_EQ(value_as_datetime(&c.v, &out, c.q), want_q) << c.what;
            EXPECT_EQ(out.dt_qualifier, (int16_t)want_q) << c.what;
            EXPECT_EQ(rt_get_conv_error(), c.err) << c.what;
            if (c.text == nullptr) {
                EXPECT_EQ(out.dt_value.sign, DEC_NULL_SIGN) << c.what;
            } else {
                EXPECT_EQ(dt_text(out), c.text) << c.what;
            }
        }
        /* Stored digits that are no valid DATETIME are refused. */
        rt_value_t bad = v_time(SQL_DATETIME, "2024-03-05", k_ymd);
        dec_t d;
        // The value holds its decimal as raw bytes, so it is copied out, changed and copied back
        // instead of being accessed through a cast pointer.
        memcpy(&d, bad.v.bytes, sizeof d);
        // Digits are stored as base-100 pairs, 20 24 03 05 for this date, so index 2 is the month
        // and becomes 13.
        d.digits[2] = 13;
        memcpy(bad.v.bytes, &d, sizeof d);
        dtime_t out;
        value_as_datetime(&bad, &out, k_ys);
        EXPECT_EQ(rt_get_conv_error(), -1263);
        EXPECT_EQ(out.dt_value.sign, DEC_NULL_SIGN);

        /* INTERVAL. */
        intrvl_t iv;
        char buf[INTV_TEXT_SIZE];
        rt_value_t c5 = v_char("-5 03");
        EXPECT_EQ(value_as_interval(&c5, &iv, k_d3h), k_d3h);
        ASSERT_EQ(intv_to_text(&iv, buf), 0);
        EXPECT_STREQ(buf, "  -5 03");
        // As base-100 pairs 5030000 is 5, 03, 00, 00. Under k_d3h the first two print as 5 and 03,
        // and the trailing pairs do not show.
        rt_value_t dec = v_dec("5030000");
        EXPECT_EQ(value_as_interval(&dec, &iv, k_d3h), k_d3h);
        EXPECT_EQ(rt_get_conv_error(), 0);
        ASSERT_EQ(intv_to_text(&iv, buf), 0);
        EXPECT_STREQ(buf, "   5 03"); /* the decimal's digits as they are */
        // Qualifier 0 keeps the source's own, as for DATETIME, and the call returns k_d3h.
        rt_value_t same = v_time(SQL_INTERVAL, "7 08", k_d3h);
        EXPECT_EQ(value_as_interval(&same, &iv, 0), k_d3h);
        ASSERT_EQ(intv_to_text(&iv, buf), 0);
        EXPECT_STREQ(buf, "   7 08");
        // A DECIMAL was taken above, but an INTEGER is refused and leaves a NULL interval.
        rt_value_t integer = v_int(SQL_INTEGER, 5);
        value_as_interval(&integer, &iv, k_d3h);
        EXPECT_EQ(rt_get_conv_error(), -1260);
        EXPECT_EQ(iv.dt_value.sign, DEC_NULL_SIGN);
        rt_value_t mixed = v_time(SQL_INTERVAL, "7 08", k_d3h);
        // Year-month intervals do not convert from day-time ones, as a month has no fixed number
        // of days. The test asks for some error and a NULL result, not for a particular code.
        value_as_interval(&mixed, &iv, TU_QUAL(6, TU_YEAR, TU_MONTH));
        EXPECT_NE(rt_get_conv_error(), 0);
        EXPECT_EQ(iv.dt_value.sign, DEC_NULL_SIGN);

        /* BOOLEAN. */
        const struct {
            const char *what;
            rt_value_t v;
            uint8_t out;
            int32_t err;
        } bools[] = {
            {"t", v_char("t"), 1, 0},         {"T", v_char("T"), 1, 0},
            {"f", v_char("f"), 0, 0},         {"F", v_char("F", SQL_NCHAR), 0, 0},
            {"tt", v_char("tt"), 0xff, -1260}, {"x", v_char("x"), 0xff, -1260},
            {"byte 1", v_bool(&k_true), 1, 0}, {"byte 2", v_bool(&k_two), 0xff, -1260},
            {"NULL", v_null(SQL_BOOLEAN), 0xff, 0}, {"INTEGER", v_int(SQL_INTEGER, 1), 0xff, -1260},
            {"BYTE", v_int(SQL_BYTE, 1), 0xff, -608},
        };
        for (const auto &c : bools) {
            // 77 is none of the possible outputs, so each row proves that the byte was written.
            // The status is not seeded here: the NULL row expects 0 right after the -1260 of "byte
            // 2", so a leftover code would show.
            uint8_t b = 77;
            EXPECT_EQ(value_as_boolean(&c.v, &b), c.err) << c.what;
            EXPECT_EQ(rt_get_conv_error(), c.err) << c.what;
            EXPECT_EQ(b, c.out) << c.what;
        }
    });
}

TEST(ValueAs, MdyAndDigitPairs)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        int16_t m = 9, d = 9, y = 9;
        rt_value_t v = v_time(SQL_DATETIME, "2024-03-05 10:20", TU_QUAL(12, TU_YEAR, TU_MINUTE));
        EXPECT_EQ(value_as_mdy(&v, &m, &d, &y), 0);
        EXPECT_EQ(m, 3);
        EXPECT_EQ(d, 5);
        EXPECT_EQ(y, 2024);
        v = v_time(SQL_DATETIME, "2024-07", TU_QUAL(6, TU_YEAR, TU_MONTH));
        value_as_mdy(&v, &m, &d, &y);
        // Folds the three results into one number: 7 * 10000 + 1 * 100 + 2024 % 100 = 70124. The
        // source has no day, and 1 is supplied.
        EXPECT_EQ(m * 10000 + d * 100 + y % 100, 70124); /* day 1 */
        /* A value that cannot be extended gives zeros, never an unset record. */
        v.encoded_length = 0x1A0A;
        // Back to 9 so that the zeros checked below must come from this call, which still returns
        // 0.
        m = d = y = 9;
        EXPECT_EQ(value_as_mdy(&v, &m, &d, &y), 0);
        EXPECT_EQ(m, 0);
        EXPECT_EQ(d, 0);
        EXPECT_EQ(y, 0);

        /* The pairs go to the qualifier's positions and no further, however
        ** many the decimal carries. */
        uint8_t full[DTIME_PAIRS] = {20, 24, 3, 5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 11, 22, 33};
        dec_t wide;
        // Builds a positive decimal with all 16 pairs and exponent 5, far more digits than k_ymd
        // has room for.
        ASSERT_EQ(dec_build(&wide, 1, 5, full, 16), 0);
        // Four bytes longer than the largest pair count, so that a write past the end lands in
        // bytes the test can inspect.
        uint8_t out[DTIME_PAIRS + 4];
        memset(out, 0xAB, sizeof out);
        // The first pair goes to position 7 - 5 = 2. Positions 0 and 1 are zeroed, 20 and 24 fill
        // 2 and 3, and k_ymd ends there, so the remaining 14 pairs are dropped and out[4] keeps
        // 0xAB.
        ASSERT_EQ(dtime_to_digit_pairs(&wide, k_ymd, out), 0); /* exponent 5 of 7: position 2 */
        const uint8_t want[] = {0, 0, 20, 24, 0xAB};
        EXPECT_EQ(memcmp(out, want, sizeof want), 0);
        for (size_t i = 4; i < sizeof out; i++) EXPECT_EQ(out[i], 0xAB) << i;
        memset(out, 0xAB, sizeof out);
        dec_t ys;
        ASSERT_EQ(rt_datetime_from_text("2024-03-05 10:20:30", &ys, k_ys), 0);
        // The source stops at seconds, which gives seven pairs. The two positions that the wider
        // qualifier adds are written as zeros, not left as they were, and the tenth byte stays
        // untouched.
        ASSERT_EQ(dtime_to_digit_pairs(&ys, TU_YEAR_TO_F3, out), 0);
        const uint8_t want2[] = {20, 24, 3, 5, 10, 20, 30, 0, 0, 0xAB};
        EXPECT_EQ(memcmp(out, want2, sizeof want2), 0);
        memset(out, 0xAB, sizeof out);
        // A refused qualifier is detected before anything is written, so the first byte keeps its
        // fill.
        EXPECT_EQ(dtime_to_digit_pairs(&ys, 0xFFCB, out), -1268);
        EXPECT_EQ(out[0], 0xAB);
    });
}

TEST(ValueAs, FitPrecisionFiniteAndTextDouble)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        // target packs the total digits in the high byte and the decimals in the low one, with 255
        // for floating. (5 << 8) | 2 therefore leaves 5 - 2 = 3 integer digits: 123.456 rounds to
        // 123.46 and fits, 12345.6 does not.
        const struct {
            const char *in;
            int32_t target, rc;
            const char *out;
        } fits[] = {
            {"123.456", (5 << 8) | 2, 0, "123.46"},
            {"12345.6", (5 << 8) | 2, -1, "12345.6"},
            {"999.995", (5 << 8) | 2, -1, "1000"},   /* the rounding carries into a fourth integer digit */
            {"0.001", (5 << 8) | 2, 0, "0"},
            {"123", (3 << 8) | 0, 0, "123"},
            {"1234", (3 << 8) | 0, -1, "1234"},
            {"123.456", (4 << 8) | 255, 0, "123.5"}, /* floating: 4 significant digits */
            {"123456789", (2 << 8) | 255, 0, "120000000"},
            {"0.5", (1 << 8) | 1, 0, "0.5"},
        };
        for (const auto &c : fits) {
            dec_t d = dectest::dec(c.in);
            EXPECT_EQ(dec_fit_precision(&d, c.target), c.rc) << c.in;
            // Checked for failing rows as well: the decimal is changed in place, and after -1 it
            // holds the rounded value, as 999.995 shows with 1000.
            EXPECT_EQ(dectest::text_of(d), dectest::text_of(dectest::dec(c.out))) << c.in;
        }
        EXPECT_EQ(double_is_finite(1.5), 1);
        EXPECT_EQ(double_is_finite(-0.0), 1);
        EXPECT_EQ(double_is_finite(std::numeric_limits<double>::infinity()), 0);
        EXPECT_EQ(double_is_finite(-std::numeric_limits<double>::infinity()), 0);
        EXPECT_EQ(double_is_finite(std::nan("")), 0);
        rt_value_t t = v_char("2.5");
        EXPECT_EQ(value_text_as_double(&t), 2.5);
        EXPECT_EQ(rt_get_conv_error(), 0);
        // The number must use up the whole text. "2.5x" gives 0.0 and an error, not the 2.5 that a
        // prefix parse would return.
        t = v_char("2.5x");
        EXPECT_EQ(value_text_as_double(&t), 0.0);
        EXPECT_EQ(rt_get_conv_error(), -1213);
    });
}

TEST(ValueAs, Int8AndRemainder)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        // INT64_MIN can mark NULL in this table because no row expects it as a number. The row
        // with many leading zeros makes the text long while the value stays 42, so it tests length
        // and not range. 9223372036854775808 is one above INT64_MAX and gives -1284.
        const struct {
            const char *what;
            rt_value_t v;
            int32_t rc;
            int64_t x; /* INT64_MIN: NULL (sign 0) */
        } cases[] = {
            {"char", v_char(" -123456789012 "), 0, -123456789012LL},
            {"char too long for the short copy", v_char("0000000000000000000000000000000000000000000000000042"), 0, 42},
            {"char abc", v_char("abc"), -1213, INT64_MIN},
            {"SMALLINT", v_int(SQL_SMALLINT, -5), 0, -5},
            {"SERIAL", v_int(SQL_SERIAL, 70000), 0, 70000},
            {"FLOAT", v_float(1e3), 0, 1000},
            {"SMALLFLOAT", [] { rt_value_t v = {}; v.type = SQL_SMALLFLOAT; v.v.f32 = 2.0f; return v; }(), 0, 2},
            {"DECIMAL", v_dec("-9223372036854775807"), 0, -9223372036854775807LL},
            {"DECIMAL too big", v_dec("9223372036854775808"), -1284, INT64_MIN},
            {"INT8", v_int8(77), 0, 77},
            {"BIGINT", v_big(INT64_MAX), 0, INT64_MAX},
            {"NULL INT8", v_null(SQL_INT8), 0, INT64_MIN},
            {"DATETIME", v_time(SQL_DATETIME, "2024-03-05", k_ymd), -1260, INT64_MIN},
            {"INTERVAL", v_time(SQL_INTERVAL, "5 03", k_d3h), -1260, INT64_MIN},
            {"BYTE", v_int(SQL_BYTE, 0), -608, INT64_MIN},
        };
        for (const auto &c : cases) {
            qrv_int8_t out;
            // Fills the output with a nonzero pattern, so a sign of 0 can only come from the
            // accessor, for refused sources as well as NULL.
            memset(&out, 0x5A, sizeof out);
            EXPECT_EQ(value_as_int8(&c.v, &out), c.rc) << c.what;
            EXPECT_EQ(rt_get_conv_error(), c.rc) << c.what;
            if (c.x == INT64_MIN) {
                EXPECT_EQ(out.sign, 0) << c.what;
            } else {
                int64_t got = 0;
                ASSERT_EQ(int8_to_long8(&out, &got), 0) << c.what;
                EXPECT_EQ(got, c.x) << c.what;
            }
        }

        // The remainder takes the sign of the dividend, as % does in C++: -17 by 5 is -2. Either
        // operand may fail to convert, and its own code is then returned; a zero divisor gives
        // -647. In failing rows r is only a label.
        const struct {
            rt_value_t a, b;
            int32_t rc;
            int64_t r;
        } rems[] = {
            {v_int8(17), v_int(SQL_INTEGER, 5), 0, 2},
            {v_char("-17"), v_int(SQL_SMALLINT, 5), 0, -2},
            {v_dec("1000000000000"), v_int8(7), 0, 1000000000000LL % 7},
            {v_char("17"), v_int(SQL_SMALLINT, 0), -647, 0},
            {v_time(SQL_DATETIME, "2024-03-05", k_ymd), v_int(SQL_INTEGER, 5), -1260, 0},
            {v_int(SQL_INTEGER, 5), v_char("x"), -1213, 0},
        };
        for (const auto &c : rems) {
            rt_value_t out = {};
            EXPECT_EQ(value_int8_remainder(&c.a, &c.b, &out), c.rc) << c.r;
            // After an error the output is not examined, so nothing here fixes what a failed call
            // leaves in it.
            if (c.rc != 0) continue;
            // The result is an INT8 whatever the operand types were, even for text by SMALLINT.
            EXPECT_EQ(out.type, SQL_INT8);
            qrv_int8_t r;
            memcpy(&r, out.v.bytes, sizeof r);
            int64_t got = 0;
            ASSERT_EQ(int8_to_long8(&r, &got), 0);
            EXPECT_EQ(got, c.r);
        }
    });
}
