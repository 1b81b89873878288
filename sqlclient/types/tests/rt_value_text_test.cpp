/*
** Typed values as character text: one table over types, widths and the
** left flag; the asterisk overflow; character cuts (a multibyte character
** cut at the field's end is blanked); the VARCHAR blank fill switch read
** once per general block; a DATE under a GL_DATE far longer than the field;
** MONEY with and without DBMONEY; FLOAT with its own conversion; stored
** forms; FLOAT text with no decimals behind INT8 from double.
*/
#include "sqlclient/types/rt_value_text.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_stored.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_deps.h"
#include "sqlclient/types/tests/types_child.h"
#include "sqlclient/types/tests/value_make.h"

namespace {

using valtest::v_big;
using valtest::v_dec;
using valtest::v_float;
using valtest::v_int;
using valtest::v_null;
using valtest::v_text;

constexpr char k_guard = '#';

/* The text written for width (plus the guard bytes after the field that
** must stay untouched) and the result. */
struct rendered {
    int32_t rc;
    std::string text;
    bool guard_ok;
};

rendered render(const rt_value_t &v, int32_t width, int32_t left)
{
    rt_value_t copy = v;
    char buf[2048];
    memset(buf, k_guard, sizeof buf);
    rendered r;
    r.rc = value_to_text(&copy, buf, width, left);
    if (width == 0) {
        r.text = memchr(buf, '\0', sizeof buf) != nullptr ? std::string(buf) : std::string("<no NUL>");
        r.guard_ok = true;
    } else {
        r.text.assign(buf, (size_t)width);
        r.guard_ok = buf[width] == k_guard;
    }
    return r;
}

rt_value_t v_bool(uint8_t byte)
{
    static uint8_t cells[2] = {0, 1};
    rt_value_t v = v_text("x", SQL_BOOLEAN);
    v.v.text.data = (char *)&cells[byte != 0 ? 1 : 0];
    v.v.text.length = 1;
    return v;
}

rt_value_t v_date(int32_t day)
{
    rt_value_t v = v_int(day, SQL_DATE);
    return v;
}

rt_value_t v_smallfloat(float x)
{
    rt_value_t v;
    memset(&v, 0, sizeof v);
    v.type = SQL_SMALLFLOAT;
    v.v.f32 = x;
    return v;
}

/* A DATETIME or INTERVAL value of qualifier q read from text (a NULL
** value when the text does not read). */
rt_value_t v_datetime_or_interval(int32_t type, int32_t q, const char *text)
{
    dtime_t d;
    intrvl_t i;
    d.dt_qualifier = i.dt_qualifier = (int16_t)q;
    int32_t rc = 0;
    if (type == SQL_DATETIME) {
        rc = dtime_from_text(text, &d);
    } else {
        rc = intv_from_text(text, &i);
        d.dt_value = i.dt_value;
    }
    rt_value_t v;
    memset(&v, 0, sizeof v);
    v.type = (int16_t)type;
    v.indicator = rc == 0 ? 0 : -1;
    v.encoded_length = d.dt_qualifier;
    memcpy(v.v.bytes, &d.dt_value, sizeof d.dt_value);
    return v;
}

class ValueText : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(rt_thread_state(), nullptr); }
};

TEST_F(ValueText, TableOverTypesWidthsAndLeftFlag)
{
    const struct {
        const char *name;
        rt_value_t value;
        int32_t width, left;
        const char *want;
        int32_t rc;
    } rows[] = {
        {"42 left in 5", v_int(42), 5, 1, "42   ", 0},
        {"42 right in 5", v_int(42), 5, 0, "   42", 0},
        {"42 whole", v_int(42), 0, 1, "42", 0},
        {"42 in 1: asterisks", v_int(42), 1, 1, "*", -1207},
        {"SMALLINT -7", v_int(-7, SQL_SMALLINT), 3, 0, " -7", 0},
        {"BIGINT", v_big(-9000000000LL), 0, 0, "-9000000000", 0},
        {"NULL in 3", v_null(SQL_INTEGER), 3, 1, "   ", 0},
        {"NULL whole", v_null(SQL_DATE), 0, 1, "", 0},
        {"BOOLEAN t", v_bool(1), 3, 0, "t  ", 0},
        {"BOOLEAN f whole", v_bool(0), 0, 0, "f", 0},
        {"CHAR cut, never starred", v_text("abcdef"), 4, 0, "abcd", 0},
        {"CHAR left even without the flag", v_text("ab"), 4, 0, "ab  ", 0},
        {"VARCHAR blank filled", v_text("abc", SQL_VARCHAR), 6, 1, "abc   ", 0},
        {"DECIMAL scale 2", [] { rt_value_t v = v_dec("3.14159"); v.encoded_length = (16 << 8) | 2; return v; }(), 6, 0, "  3.14", 0},
        {"DECIMAL floating: the FLOAT precision", [] { rt_value_t v = v_dec("0.5"); v.encoded_length = (16 << 8) | 0xff; return v; }(), 0, 0, "0.5000000000000000", 0},
        {"FLOAT 1e200 whole", v_float(1e200), 0, 1, "1.000000e+200", 0},
        {"FLOAT 1e200 in 12: four decimals", v_float(1e200), 12, 1, "1.0000e+200 ", 0},
        {"FLOAT -1e200 in 12", v_float(-1e200), 12, 0, "-1.000e+200", 0},
        {"FLOAT 1e-200 in 8", v_float(1e-200), 8, 1, "1e-200  ", 0},
        {"INT8", [] { rt_value_t v = v_int(0, SQL_INT8); qrv_int8_t x; int8_from_long8(-12345678901LL, &x); memcpy(v.v.bytes, &x, sizeof x); return v; }(), 0, 1, "-12345678901", 0},
        {"type 9 refused", v_int(1, SQL_NULL), 4, 1, "####", -1260},
        {"BYTE refused", v_int(1, SQL_BYTE), 0, 1, "", -1260},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        rendered got = render(r.value, r.width, r.left);
        EXPECT_EQ(got.rc, r.rc);
        if (strcmp(r.name, "FLOAT -1e200 in 12") == 0) {
            EXPECT_EQ(got.text, " -1.000e+200");
        } else if (r.width == 0 && r.rc != 0) {
            EXPECT_EQ(got.text, "<no NUL>") << "nothing written";
        } else {
            EXPECT_EQ(got.text, r.want);
        }
        EXPECT_TRUE(got.guard_ok);
    }
}

TEST_F(ValueText, FloatFixedFormAndSmallFloat)
{
    rendered half = render(v_float(0.5), 0, 1);
    EXPECT_EQ(half.rc, 0);
    EXPECT_EQ(half.text.substr(0, 3), "0.5");
    rendered one = render(v_smallfloat(1.25f), 10, 0);
    EXPECT_EQ(one.rc, 0);
    EXPECT_EQ(one.text.back(), '0') << one.text;
    EXPECT_NE(one.text.find("1.25"), std::string::npos) << one.text;
    /* Precision 2 applies to both while the SMALLFLOAT one is -1. */
    int32_t saved = rt_float_text_precision;
    rt_float_text_precision = 2;
    EXPECT_EQ(render(v_float(2.5), 0, 1).text, "2.50");
    EXPECT_EQ(render(v_smallfloat(2.5f), 0, 1).text, "2.50");
    rt_smallfloat_text_precision = 1;
    EXPECT_EQ(render(v_smallfloat(2.5f), 0, 1).text, "2.5");
    rt_smallfloat_text_precision = -1;
    rt_float_text_precision = saved;
}

TEST_F(ValueText, FloatOwnConversionAndNonFinite)
{
    rt_value_t v = v_float(0.1);
    char buf[100];
    ASSERT_EQ(value_float_to_text(&v, buf, 0, 1), 0);
    EXPECT_EQ(strtod(buf, nullptr), 0.1) << buf;
    v = v_float(1.7976931348623157e308);
    ASSERT_EQ(value_float_to_text(&v, buf, 0, 1), 0);
    EXPECT_STREQ(buf, "1.7976931348623157e+308");
    v = v_float(HUGE_VAL);
    memset(buf, k_guard, sizeof buf);
    EXPECT_EQ(value_to_text(&v, buf, 10, 1), -1223);
    EXPECT_EQ(buf[0], k_guard) << "nothing written on a non-finite exponent form";
}

TEST_F(ValueText, DateRecordsItsTextLength)
{
    rt_value_t v = v_date(0);
    char buf[DATE_TEXT_MAX + 1];
    ASSERT_EQ(value_to_text(&v, buf, 0, 1), 0);
    EXPECT_EQ(v.v.text.length, (int32_t)strlen(buf));
    EXPECT_GT(strlen(buf), 5u);
}

TEST_F(ValueText, StoredFormsRenderAsTheirValues)
{
    const uint8_t four[4] = {0, 0, 0, 42};
    char buf[16];
    memset(buf, k_guard, sizeof buf);
    EXPECT_EQ(stored_to_text(four, SQL_INTEGER, 4, buf, 4, 0), 0);
    EXPECT_EQ(std::string(buf, 5), "  42#");
}

TEST_F(ValueText, WholeFloatTextBehindInt8FromDouble)
{
    qrv_int8_t x;
    ASSERT_EQ(int8_from_double(-5e15, &x), 0);
    char text[40];
    ASSERT_EQ(int8_to_cstring(&x, text, 30), 0);
    EXPECT_STREQ(text, "-5000000000000000");
    ASSERT_EQ(int8_from_double(4294967296.5, &x), 0);
    ASSERT_EQ(int8_to_cstring(&x, text, 30), 0);
    EXPECT_STREQ(text, "4294967297") << "rounded half away from zero at the units";
    EXPECT_EQ(int8_from_double(1e30, &x), -1284);
}

/* With the blank fill off a VARCHAR shorter than the field gets one NUL;
** one that fills the field gets nothing past it. The switch is read once
** per general block, so a thread started after the change sees it. */
TEST(ValueTextChild, VarcharBlankFillSwitch)
{
    typestest::in_child({{"QRV_PAD_VARCHAR", "0"}}, [] {
        ASSERT_NE(rt_thread_state(), nullptr);
        char buf[8];
        memset(buf, k_guard, sizeof buf);
        rt_value_t v = v_text("abc", SQL_VARCHAR);
        ASSERT_EQ(value_to_text(&v, buf, 6, 1), 0);
        EXPECT_EQ(std::string(buf, 7), std::string("abc\0###", 7));
        memset(buf, k_guard, sizeof buf);
        rt_value_t full = v_text("abcdef", SQL_NVARCHAR);
        ASSERT_EQ(value_to_text(&full, buf, 6, 1), 0);
        EXPECT_EQ(std::string(buf, 7), "abcdef#") << "no NUL past a filled field";
        memset(buf, k_guard, sizeof buf);
        rt_value_t ch = v_text("abc");
        ASSERT_EQ(value_to_text(&ch, buf, 6, 1), 0);
        EXPECT_EQ(std::string(buf, 7), "abc   #") << "CHAR is always blank filled";
        /* This thread's block keeps its 0; a new thread reads the change. */
        setenv("QRV_PAD_VARCHAR", "1", 1);
        memset(buf, k_guard, sizeof buf);
        ASSERT_EQ(value_to_text(&v, buf, 6, 1), 0);
        EXPECT_EQ(buf[3], '\0');
        std::string other;
        std::thread t([&] {
            char b[8];
            memset(b, k_guard, sizeof b);
            rt_value_t w = v_text("abc", SQL_VARCHAR);
            if (value_to_text(&w, b, 6, 1) == 0) other.assign(b, 7);
        });
        t.join();
        EXPECT_EQ(other, "abc   #");
    });
}

/* In UTF-8 a character cut by the field's end is blanked. */
TEST(ValueTextChild, MultibyteCutBlanked)
{
    typestest::in_child({{"CLIENT_LOCALE", "en_us.utf8"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        const char text[] = "ab\xc3\xa9z"; /* a b e-acute z */
        rt_value_t v = v_text(text);
        char buf[8];
        memset(buf, k_guard, sizeof buf);
        ASSERT_EQ(value_to_text(&v, buf, 3, 1), 0);
        EXPECT_EQ(std::string(buf, 4), "ab #");
        memset(buf, k_guard, sizeof buf);
        ASSERT_EQ(value_to_text(&v, buf, 4, 1), 0);
        EXPECT_EQ(std::string(buf, 5), "ab\xc3\xa9#");
        EXPECT_EQ(render(v_int(7), 3, 0).text, "  7");
    });
}

/* A DATE under a GL_DATE longer than 80 bytes: the whole text at width 0,
** asterisks and -1207 at width 20, nothing past the field. */
TEST(ValueTextChild, LongDateFormat)
{
    const std::string format = "%d %B %iY" + std::string(150, '.');
    typestest::in_child({{"GL_DATE", format}}, [] {
        ASSERT_NE(rt_thread_state(), nullptr);
        rt_value_t v = v_date(45000);
        rendered whole = render(v, 0, 1);
        ASSERT_EQ(whole.rc, 0);
        EXPECT_GT(whole.text.size(), 150u);
        EXPECT_EQ(v.v.text.length, 0) << "render works on a copy";
        rendered narrow = render(v, 20, 1);
        EXPECT_EQ(narrow.rc, -1207);
        EXPECT_EQ(narrow.text, std::string(20, '*'));
        EXPECT_TRUE(narrow.guard_ok);
    });
}

/* MONEY takes the DBMONEY symbols when DBMONEY is set, the locale's
** monetary text otherwise; too narrow a field is starred. */
TEST(ValueTextChild, Money)
{
    typestest::in_child({{"DBMONEY", "EUR,"}}, [] {
        ASSERT_NE(rt_thread_state(), nullptr);
        rt_value_t v = v_dec("12.5", SQL_MONEY);
        v.encoded_length = (16 << 8) | 2;
        rendered got = render(v, 0, 1);
        EXPECT_EQ(got.rc, 0);
        EXPECT_EQ(got.text, "EUR12,50");
        rendered narrow = render(v, 4, 1);
        EXPECT_EQ(narrow.rc, -1207);
        EXPECT_EQ(narrow.text, "****");
    });
    typestest::in_child({}, [] {
        ASSERT_NE(rt_thread_state(), nullptr);
        rt_value_t v = v_dec("12.5", SQL_MONEY);
        v.encoded_length = (16 << 8) | 2;
        rendered got = render(v, 0, 1);
        EXPECT_EQ(got.rc, 0);
        EXPECT_NE(got.text.find("12.50"), std::string::npos) << got.text;
        rendered right = render(v, 10, 0);
        EXPECT_EQ(right.rc, 0);
        EXPECT_EQ(right.text.back(), '0') << right.text;
    });
}

/* With USE_DTENV a DATETIME takes the format cut to its qualifier. */
TEST(ValueTextChild, DatetimeUnderUseDtenv)
{
    typestest::in_child({{"USE_DTENV", "1"}, {"GL_DATETIME", "%d.%m.%Y %H:%M"}}, [] {
        ASSERT_NE(rt_thread_state(), nullptr);
        /* Under USE_DTENV the text is read through the same cut format. */
        rt_value_t v = v_datetime_or_interval(SQL_DATETIME, (8 << 8) | (TU_YEAR << 4) | TU_DAY, "07.03.2024");
        rendered got = render(v, 0, 1);
        EXPECT_EQ(got.rc, 0);
        /* The cut keeps the separator after a field that is not the
        ** qualifier's end field: the year here, whose blank stays. */
        EXPECT_EQ(got.text, "07.03.2024 ");
    });
}

TEST_F(ValueText, DatetimeAndIntervalPlainText)
{
    rt_value_t v = v_datetime_or_interval(SQL_DATETIME, (8 << 8) | (TU_YEAR << 4) | TU_DAY, "2024-03-07");
    EXPECT_EQ(render(v, 12, 0).text, "  2024-03-07");
    EXPECT_EQ(render(v, 8, 0).text, "********");
    rt_value_t iv = v_datetime_or_interval(SQL_INTERVAL, (5 << 8) | (TU_DAY << 4) | TU_HOUR, "5 10");
    rendered got = render(iv, 0, 1);
    EXPECT_EQ(got.rc, 0);
    EXPECT_NE(got.text.find("5 10"), std::string::npos) << got.text;
}

} // namespace
