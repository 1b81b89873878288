/*
** Tests of truth values and three-valued logic over typed values, IS NULL
** and IS NOT NULL, and the DATE and DATETIME value functions: DAY, MONTH,
** YEAR and WEEKDAY against the C++ civil calendar, DAY, MONTH and YEAR of
** values that are not DATETIMEs, the extension of a partial DATETIME from
** today under DBTODAY, MDY in the plain calendar and through the DATE text
** of an era DBDATE, EXTEND, a number as an INTERVAL, CURRENT under a fixed
** current time, and the evaluator's helpers. Each case runs in a child
** process, since the locale, DBDATE and DBTODAY are read once.
**
** The calendar sweep visits a sample of days; with TRV_VALFN_SWEEP=full it
** visits every day from 0001-01-01 to 9999-12-31 (the Release-only ctest
** label release_sweep).
*/
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "sqlclient/types/rt_clock.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_valfn.h"
#include "sqlclient/types/rt_valop.h"
#include "sqlclient/types/tests/typed_values.h"
#include "sqlclient/types/tests/types_child.h"

namespace {

using typestest::in_child;
using namespace typedvals;

int32_t day_of(int y, int m, int d)
{
    date_mdy_t mdy = {(int16_t)m, (int16_t)d, (int16_t)y};
    int32_t out = 0;
    EXPECT_EQ(date_from_mdy(&mdy, &out), 0) << y << "-" << m << "-" << d;
    return out;
}

rt_value_t qual(int32_t q) { return v_int(SQL_INTEGER, q); }

/* A truth value: 'T', 'F' or 'N'. */
rt_value_t truth(char c)
{
    rt_value_t v = v_int(SQL_SMALLINT, c == 'T' ? 1 : 0);
    if (c == 'N') v.indicator = -1;
    return v;
}

char tri(const rt_value_t &v)
{
    EXPECT_EQ(v.type, SQL_SMALLINT);
    if (v.indicator < 0) {
        EXPECT_EQ(v.v.i32, 0) << "a NULL truth value holds 0";
        return 'N';
    }
    EXPECT_EQ(v.indicator, 0);
    return v.v.i32 == 1 ? 'T' : v.v.i32 == 0 ? 'F' : '?';
}

std::string dtime_text(const rt_value_t &v)
{
    char buf[DTIME_TEXT_SIZE] = {};
    dec_t d;
    memcpy(&d, v.v.bytes, sizeof d);
    EXPECT_EQ(rt_dtime_to_text(&d, v.encoded_length, buf), 0);
    return buf;
}

} // namespace

/* The nine rows of AND and OR, NOT, IS NULL and IS NOT NULL; the operands
** are left as SMALLINT truth values, also when they came as other types. */
TEST(ValueTruth, LogicTables)
{
    in_child({}, [] {
        const struct {
            char l, r, a, o;
        } rows[] = {{'T', 'T', 'T', 'T'}, {'T', 'F', 'F', 'T'}, {'T', 'N', 'N', 'T'},
                    {'F', 'T', 'F', 'T'}, {'F', 'F', 'F', 'F'}, {'F', 'N', 'F', 'N'},
                    {'N', 'T', 'N', 'T'}, {'N', 'F', 'F', 'N'}, {'N', 'N', 'N', 'N'}};
        for (const auto &row : rows) {
            rt_value_t l = truth(row.l), r = truth(row.r), res = v_int(SQL_CHAR, 77);
            EXPECT_EQ(value_and(&l, &r, &res), 0);
            EXPECT_EQ(tri(res), row.a) << row.l << " AND " << row.r;
            l = truth(row.l), r = truth(row.r);
            EXPECT_EQ(value_or(&l, &r, &res), 0);
            EXPECT_EQ(tri(res), row.o) << row.l << " OR " << row.r;
        }
        const struct {
            char in, out;
        } nots[] = {{'T', 'F'}, {'F', 'T'}, {'N', 'N'}};
        for (const auto &n : nots) {
            rt_value_t o = truth(n.in), res = {};
            EXPECT_EQ(value_not(&o, &res), 0);
            EXPECT_EQ(tri(res), n.out) << "NOT " << n.in;
        }

        /* Operands of other types are turned into truth values in place. */
        rt_value_t text = v_char("abc", SQL_VARCHAR), date = v_int(SQL_DATE, 0), big = v_big(7);
        rt_value_t nul = v_null(SQL_DECIMAL), res = {};
        value_and(&text, &date, &res);
        EXPECT_EQ(tri(res), 'F');
        EXPECT_EQ(tri(text), 'T');
        EXPECT_EQ(tri(date), 'F');
        value_or(&big, &nul, &res);
        EXPECT_EQ(tri(res), 'T');
        EXPECT_EQ(tri(big), 'T');
        EXPECT_EQ(tri(nul), 'N');
        rt_value_t i = v_int(SQL_INTEGER, -5);
        value_not(&i, &i);
        EXPECT_EQ(tri(i), 'F') << "the result may be the operand";

        for (const bool null : {false, true}) {
            rt_value_t v = null ? v_null(SQL_INTEGER) : v_int(SQL_INTEGER, 0), r = {};
            EXPECT_EQ(value_null_test(&v, &r, OP_IS_NULL), 0);
            EXPECT_EQ(tri(r), null ? 'T' : 'F');
            EXPECT_EQ(value_null_test(&v, &r, OP_IS_NOT_NULL), 0);
            EXPECT_EQ(tri(r), null ? 'F' : 'T');
            EXPECT_EQ(value_null_test(&v, &r, OP_EQ), 0);
            EXPECT_EQ(tri(r), 'F') << "another operator gives a non-NULL 0";
        }
    });
}

/* The truth of a value of each type. */
TEST(ValueTruth, TruthOfEachType)
{
    in_child({}, [] {
        const char t1 = 1, t0 = 0;
        rt_value_t bool_true = v_char(&t1, SQL_BOOLEAN, 1), bool_false = v_char(&t0, SQL_BOOLEAN, 1);
        rt_value_t udt_true = v_char(&t1, SQL_UDTFIXED, 1), udt_false = v_char(&t0, SQL_UDTFIXED, 1);
        udt_true.xid = udt_false.xid = SQL_XID_BOOLEAN;
        const struct {
            const char *what;
            rt_value_t v;
            char want;
        } rows[] = {
            {"'abc'", v_char("abc"), 'T'},
            {"' 1'", v_char(" 1"), 'T'},
            {"'0'", v_char("0"), 'F'},
            {"'00'", v_char("00", SQL_VARCHAR), 'F'},
            {"'12'", v_char("12", SQL_NCHAR), 'T'},
            {"'0' NVARCHAR", v_char("0", SQL_NVARCHAR), 'F'},
            {"NaN", v_float(std::nan("")), 'T'},
            {"0.0", v_float(0.0), 'F'},
            {"-0.5", v_float(-0.5), 'T'},
            {"SMALLFLOAT 0", v_float(0.0, SQL_SMALLFLOAT), 'F'},
            {"DECIMAL 0", v_dec("0"), 'F'},
            {"DECIMAL 0.001", v_dec("0.001"), 'T'},
            {"MONEY 0", v_dec("0", SQL_MONEY), 'F'},
            {"INT8 0", v_int8(0), 'F'},
            {"INT8 -4294967296", v_int8(-4294967296LL), 'T'},
            {"BIGINT 0", v_big(0), 'F'},
            {"BIGINT 1<<40", v_big(1LL << 40), 'T'},
            {"BOOLEAN t", bool_true, 'T'},
            {"BOOLEAN f", bool_false, 'F'},
            {"BOOLEAN type t", udt_true, 'T'},
            {"BOOLEAN type f", udt_false, 'F'},
            {"LVARCHAR '0'", v_char("0", SQL_LVARCHAR), 'F'},
            {"flag 0x4000, word 0", v_int(SQL_INTEGER | SQL_FLAG_BOOLEAN_LIKE, 0), 'F'},
            {"flag 0x4000, word 1", v_int(SQL_INTEGER | SQL_FLAG_BOOLEAN_LIKE, 1), 'T'},
            {"INTERVAL 0", v_time(SQL_INTERVAL, "0", TU_QUAL(2, TU_DAY, TU_DAY)), 'F'},
            {"INTEGER 3", v_int(SQL_INTEGER, 3), 'T'},
            {"DATE 0", v_int(SQL_DATE, 0), 'F'},
            {"NULL", v_null(SQL_CHAR), 'N'},
        };
        for (const auto &row : rows) {
            rt_value_t v = row.v;
            value_is_true(&v);
            EXPECT_EQ(tri(v), row.want) << row.what;
        }
        rt_value_t blob = v_null(SQL_BYTE);
        blob.indicator = 0;
        value_is_true(&blob);
        EXPECT_EQ(tri(blob), 'F');
        EXPECT_EQ(rt_get_conv_error(), -1260) << "BYTE has no truth";
    });
}

namespace {

bool full_sweep()
{
    const char *v = getenv("TRV_VALFN_SWEEP");
    return v != nullptr && strcmp(v, "full") == 0;
}

} // namespace

/* DAY, MONTH, YEAR and WEEKDAY of every day number from 0001-01-01 to
** 9999-12-31 (a sample outside the full sweep) against the civil calendar
** of <chrono>; the values come as DATEs, as INTEGER day numbers from a
** program variable (precision word 0x0500) and as DATETIME YEAR TO DAY. */
TEST(ValueDates, PartsAgainstCivilCalendar)
{
    in_child({}, [] {
        using namespace std::chrono;
        const sys_days base = sys_days{year{1899} / December / 31};
        const int32_t first = day_of(1, 1, 1), last = day_of(9999, 12, 31);
        std::vector<int32_t> days;
        if (full_sweep()) {
            for (int32_t n = first; n <= last; n++) days.push_back(n);
        } else {
            for (int32_t n = first; n < first + 800; n++) days.push_back(n);
            for (int32_t n = last - 800; n <= last; n++) days.push_back(n);
            for (int32_t n = day_of(1899, 12, 1); n <= day_of(1900, 3, 31); n++) days.push_back(n);
            std::mt19937 gen(20261212u);
            std::uniform_int_distribution<int32_t> pick(first, last);
            for (int i = 0; i < 20000; i++) days.push_back(pick(gen));
        }
        int wrong = 0;
        for (const int32_t n : days) {
            const year_month_day ymd{base + std::chrono::days{n}};
            const int want[3] = {(int)(unsigned)ymd.day(), (int)(unsigned)ymd.month(), (int)ymd.year()};
            const int32_t want_wd = (int32_t)weekday{base + std::chrono::days{n}}.c_encoding();
            rt_value_t as_date = v_int(SQL_DATE, n), as_int = v_int(SQL_INTEGER, n, 0x0500), r;
            for (int32_t op : {OP_DAY, OP_MONTH, OP_YEAR}) {
                for (const rt_value_t *v : {&as_date, &as_int}) {
                    if (value_date_part(op, v, &r) != 0 || r.indicator != 0 || r.v.i32 != want[op - OP_DAY] ||
                        r.type != SQL_SMALLINT || r.encoded_length != (op == OP_YEAR ? 0x0400 : 0x0200)) {
                        if (wrong++ < 10) ADD_FAILURE() << "day " << n << " op " << op << " got " << r.v.i32;
                    }
                }
            }
            if (value_weekday(&as_date, &r) != 0 || r.v.i32 != want_wd || r.encoded_length != 0x0100) {
                if (wrong++ < 10) ADD_FAILURE() << "weekday of " << n << " got " << r.v.i32;
            }
        }
        EXPECT_EQ(wrong, 0);
        /* A DATETIME YEAR TO DAY and YEAR TO SECOND take the DATE path. */
        rt_value_t r;
        rt_value_t dt = v_time(SQL_DATETIME, "2024-03-07", TU_YEAR_TO_DAY);
        ASSERT_EQ(value_date_part(OP_YEAR, &dt, &r), 0);
        EXPECT_EQ(r.v.i32, 2024);
        dt = v_time(SQL_DATETIME, "0987-11-30 23:59:59", TU_YEAR_TO_SECOND);
        ASSERT_EQ(value_date_part(OP_MONTH, &dt, &r), 0);
        EXPECT_EQ(r.v.i32, 11);
        ASSERT_EQ(value_date_part(OP_DAY, &dt, &r), 0);
        EXPECT_EQ(r.v.i32, 30);
        /* WEEKDAY of day 0, 1899-12-31, is Sunday. */
        rt_value_t zero = v_int(SQL_DATE, 0);
        ASSERT_EQ(value_weekday(&zero, &r), 0);
        EXPECT_EQ(r.v.i32, 0);
        rt_value_t nul = v_null(SQL_DATE);
        EXPECT_EQ(value_weekday(&nul, &r), 0);
        EXPECT_LT(r.indicator, 0);
        EXPECT_EQ(value_date_part(OP_YEAR, &nul, &r), 0);
        EXPECT_LT(r.indicator, 0);
        EXPECT_EQ(r.encoded_length, 0x0400) << "a NULL YEAR keeps its precision word";
    });
}

/* Only DATETIME values are extended from today: an INTEGER day number
** (precision word 0x0500) and a CHAR date text are read as DATEs, while a
** DATETIME MONTH TO DAY takes its year from DBTODAY's date. */
TEST(ValueDates, PartsOfOtherTypesAndPartialDatetimes)
{
    for (const char *today : {"2024-06-15 12:00:00", "2031-01-02 00:00:00"}) {
        in_child({{"DBTODAY", today}}, [today] {
            rt_value_t r;
            rt_value_t num = v_int(SQL_INTEGER, day_of(1987, 4, 9), 0x0500);
            ASSERT_EQ(value_date_part(OP_YEAR, &num, &r), 0);
            EXPECT_EQ(r.v.i32, 1987) << "YEAR of an INTEGER day number";
            rt_value_t text = v_char("04/09/1987", SQL_CHAR);
            text.encoded_length = 10;
            ASSERT_EQ(value_date_part(OP_YEAR, &text, &r), 0);
            EXPECT_EQ(r.v.i32, 1987) << "YEAR of a DATE text";
            ASSERT_EQ(value_date_part(OP_DAY, &text, &r), 0);
            EXPECT_EQ(r.v.i32, 9);

            rt_value_t md = v_time(SQL_DATETIME, "03-07", TU_QUAL(4, TU_MONTH, TU_DAY));
            ASSERT_EQ(value_date_part(OP_YEAR, &md, &r), 0);
            EXPECT_EQ(r.v.i32, atoi(today)) << "the year of DBTODAY's date";
            ASSERT_EQ(value_date_part(OP_MONTH, &md, &r), 0);
            EXPECT_EQ(r.v.i32, 3);
            ASSERT_EQ(value_date_part(OP_DAY, &md, &r), 0);
            EXPECT_EQ(r.v.i32, 7);

            rt_value_t bad = v_char("not a date");
            bad.encoded_length = 10;
            EXPECT_NE(value_date_part(OP_YEAR, &bad, &r), 0);
            EXPECT_LT(r.indicator, 0) << "a failure leaves no value";
        });
    }
}

/* MDY in the plain calendar, with its errors and NULL operands; under an
** era DBDATE in the Japanese locale the numbers are read as DATE text in
** the format's field order. */
TEST(ValueDates, Mdy)
{
    in_child({}, [] {
        rt_value_t r = v_int(SQL_CHAR, 99);
        rt_value_t m = v_int(SQL_SMALLINT, 3), d = v_dec("7"), y = v_char("2024");
        ASSERT_EQ(value_mdy(&m, &d, &y, &r), 0);
        EXPECT_EQ(r.type, SQL_DATE);
        EXPECT_EQ(r.encoded_length, 0x0A00);
        EXPECT_EQ(r.indicator, 0);
        EXPECT_EQ(r.v.i32, day_of(2024, 3, 7));
        const struct {
            int m, d, y;
            int32_t rc;
        } bad[] = {{2, 30, 2024, -1206}, {13, 1, 2024, -1205}, {2, 29, 2023, -1206}, {65539, 1, 2024, -1205}};
        for (const auto &b : bad) {
            rt_value_t out = v_int(SQL_CHAR, 99);
            m = v_int(SQL_INTEGER, b.m), d = v_int(SQL_INTEGER, b.d), y = v_int(SQL_INTEGER, b.y);
            EXPECT_EQ(value_mdy(&m, &d, &y, &out), b.rc) << b.m << "/" << b.d << "/" << b.y;
            EXPECT_EQ(out.type, SQL_CHAR) << "the result is left unset";
        }
        rt_value_t nul = v_null(SQL_INTEGER);
        m = v_int(SQL_INTEGER, 1);
        ASSERT_EQ(value_mdy(&m, &nul, &m, &r), 0);
        EXPECT_EQ(r.type, SQL_DATE);
        EXPECT_LT(r.indicator, 0);
        EXPECT_EQ(r.v.i32, DATE_NULL);
    });
    /* Under an era DBDATE the numbers are DATE text in the format's order
    ** ('2024 3 5'), and the Japanese locale's era rule wants an era name
    ** before the year: the text reader's error comes back, the result is
    ** left alone. The same locale with a plain DBDATE computes the date. */
    in_child({{"CLIENT_LOCALE", "ja_jp.ujis"}, {"DBDATE", "EY4MD/"}}, [] {
        rt_value_t r = v_int(SQL_CHAR, 99);
        rt_value_t m = v_int(SQL_INTEGER, 3), d = v_int(SQL_INTEGER, 5), y = v_int(SQL_INTEGER, 2024);
        EXPECT_EQ(value_mdy(&m, &d, &y, &r), -1237) << "no era name in '2024 3 5'";
        EXPECT_EQ(r.type, SQL_CHAR);
        /* YEAR in that calendar is the locale's reading of the date. */
        rt_value_t dt = v_int(SQL_DATE, day_of(1993, 3, 7)), part = {};
        ASSERT_EQ(value_date_part(OP_YEAR, &dt, &part), 0);
        EXPECT_EQ(part.v.i32, 5) << "Heisei 5";
        ASSERT_EQ(value_date_part(OP_MONTH, &dt, &part), 0);
        EXPECT_EQ(part.v.i32, 3);
    });
    in_child({{"CLIENT_LOCALE", "ja_jp.ujis"}, {"DBDATE", "Y4MD/"}}, [] {
        rt_value_t r = {};
        rt_value_t m = v_int(SQL_INTEGER, 3), d = v_int(SQL_INTEGER, 5), y = v_int(SQL_INTEGER, 2024);
        ASSERT_EQ(value_mdy(&m, &d, &y, &r), 0);
        EXPECT_EQ(r.v.i32, day_of(2024, 3, 5));
    });
}

/* DATE, EXTEND, a number as an INTERVAL and a time in seconds. */
TEST(ValueDates, ConversionsAndExtend)
{
    in_child({{"TZ", "UTC"}, {"DBTODAY", "2024-06-15 12:00:00"}}, [] {
        rt_value_t r;
        rt_value_t text = v_char("03/07/2024");
        ASSERT_EQ(value_to_date(&text, &r), 0);
        EXPECT_EQ(r.type, SQL_DATE);
        EXPECT_EQ(r.encoded_length, 0x0A00);
        EXPECT_EQ(r.v.i32, day_of(2024, 3, 7));
        rt_value_t blank = v_char("   ");
        EXPECT_EQ(value_to_date(&blank, &r), 0);
        EXPECT_LT(r.indicator, 0) << "no date: NULL";
        rt_value_t bad = v_char("99/99/2024");
        EXPECT_NE(value_to_date(&bad, &r), 0);

        /* EXTEND of NULL keeps the target qualifier. */
        const int32_t hour_to_minute = TU_QUAL(4, TU_HOUR, TU_MINUTE);
        rt_value_t nul = v_null(SQL_DATE), q = qual(hour_to_minute);
        ASSERT_EQ(value_extend(&nul, &q, &r), 0);
        EXPECT_EQ(r.type, SQL_DATETIME);
        EXPECT_LT(r.indicator, 0);
        EXPECT_EQ(r.encoded_length, hour_to_minute);
        rt_value_t dt = v_time(SQL_DATETIME, "2024-03-07 10:20:30", TU_YEAR_TO_SECOND);
        ASSERT_EQ(value_extend(&dt, &q, &r), 0);
        EXPECT_EQ(r.encoded_length, hour_to_minute);
        EXPECT_EQ(dtime_text(r), "10:20");
        rt_value_t ymd = qual(TU_YEAR_TO_DAY);
        rt_value_t date = v_int(SQL_DATE, day_of(2024, 3, 7));
        ASSERT_EQ(value_extend(&date, &ymd, &date), 0);
        EXPECT_EQ(dtime_text(date), "2024-03-07") << "the result may be the operand";

        /* FRACTION TO FRACTION(3) starts at SECOND with its digit count
        ** kept; three digits cannot hold SECOND and three fraction digits,
        ** so the count does not convert: NULL, -1268 in the status. */
        rt_value_t n = v_dec("1500"), fq = qual(0x03CD);
        ASSERT_EQ(value_to_interval(&n, &fq, &r), 0);
        EXPECT_EQ(r.type, SQL_INTERVAL);
        EXPECT_EQ(r.encoded_length, 0x03AD);
        EXPECT_LT(r.indicator, 0);
        EXPECT_EQ(rt_get_conv_error(), -1268);
        char buf[INTV_TEXT_SIZE] = {};
        dec_t iv;
        rt_value_t sq = qual(TU_QUAL(5, TU_SECOND, TU_F3));
        n = v_dec("1.5");
        ASSERT_EQ(value_to_interval(&n, &sq, &r), 0);
        EXPECT_EQ(r.indicator, 0) << rt_get_conv_error();
        memcpy(&iv, r.v.bytes, sizeof iv);
        ASSERT_EQ(rt_interval_to_text(&iv, r.encoded_length, buf), 0);
        EXPECT_STREQ(buf, "  1.500") << "1.5 seconds";
        rt_value_t nn = v_null(SQL_DECIMAL);
        ASSERT_EQ(value_to_interval(&nn, &fq, &r), 0);
        EXPECT_LT(r.indicator, 0);
        EXPECT_EQ(r.encoded_length, 0x03AD) << "NULL: the adjusted qualifier too";
        rt_value_t days = v_int(SQL_INTEGER, 30), dq = qual(TU_QUAL(4, TU_DAY, TU_HOUR));
        ASSERT_EQ(value_to_interval(&days, &dq, &r), 0);
        memcpy(&iv, r.v.bytes, sizeof iv);
        ASSERT_EQ(rt_interval_to_text(&iv, r.encoded_length, buf), 0);
        EXPECT_STREQ(buf, "  1 06") << "30 hours";

        ASSERT_EQ(value_datetime_from_time(86400 + 3661, TU_YEAR_TO_SECOND, &r), 0);
        EXPECT_EQ(r.type, SQL_DATETIME);
        EXPECT_EQ(r.indicator, 0);
        EXPECT_EQ(dtime_text(r), "1970-01-02 01:01:01");
        EXPECT_EQ(value_datetime_from_time(0, TU_QUAL(4, TU_HOUR, TU_SECOND), &r), -1268);
        EXPECT_LT(r.indicator, 0);
    });
}

/* CURRENT under a fixed current time: YEAR TO FRACTION(3) without a
** qualifier, extended with one. */
TEST(ValueDates, Current)
{
    in_child({}, [] {
        dec_t fixed;
        ASSERT_EQ(rt_datetime_from_text("2024-06-15 12:34:56.78901", &fixed, TU_YEAR_TO_F5), 0);
        rt_set_fixed_now(&fixed);
        rt_value_t r;
        ASSERT_EQ(value_current(nullptr, &r), 0);
        EXPECT_EQ(r.type, SQL_DATETIME);
        EXPECT_EQ(r.indicator, 0);
        EXPECT_EQ(r.encoded_length, TU_YEAR_TO_F3);
        EXPECT_EQ(dtime_text(r), "2024-06-15 12:34:56.789");
        rt_value_t q = qual(TU_QUAL(4, TU_HOUR, TU_MINUTE));
        ASSERT_EQ(value_current(&q, &r), 0);
        EXPECT_EQ(r.encoded_length, TU_QUAL(4, TU_HOUR, TU_MINUTE));
        EXPECT_EQ(dtime_text(r), "12:34");
        q = qual(TU_YEAR_TO_DAY);
        ASSERT_EQ(value_current(&q, &r), 0);
        EXPECT_EQ(dtime_text(r), "2024-06-15");
        rt_set_fixed_now(nullptr);
    });
}

/* Signed byte comparison and the n-th node, stopping at the list's end. */
TEST(ValueHelpers, CharsAndListNth)
{
    EXPECT_EQ(char_eq(0x80, -128), 1);
    EXPECT_EQ(char_eq('a', 'b'), 0);
    EXPECT_EQ(char_ne(0x141, 'A'), 0) << "only the low byte counts";
    EXPECT_EQ(char_ne('a', 'b'), 1);
    EXPECT_EQ(char_diff(0x80, 1), -129);
    EXPECT_EQ(char_diff('b', 'a'), 1);
    EXPECT_EQ(char_diff(0x7f, 0xff), 128);

    rt_list_link_t n3 = {nullptr}, n2 = {&n3}, n1 = {&n2};
    const struct {
        int32_t count;
        rt_list_link_t *want;
    } rows[] = {{-5, &n1}, {0, &n1}, {1, &n2}, {2, &n3}, {3, nullptr}, {4, nullptr}, {1000000, nullptr}};
    for (const auto &r : rows) EXPECT_EQ(list_nth(r.count, &n1), r.want) << r.count;
    EXPECT_EQ(list_nth(2, nullptr), nullptr);
}
