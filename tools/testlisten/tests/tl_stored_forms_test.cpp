/*
** The test server's stored texts of DATE and DECIMAL values: the day
** number to and from its text and a DECIMAL to and from its text, as
** every row a cursor reads or an insert cursor writes goes through them.
** The usual forms (YYYY-MM-DD, a plain decimal text) take quick paths of
** their own; these tables hold them to the same answers as the general
** readers give for the same values written otherwise, and hold the
** general readers' refusals where the quick path must step aside.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "sqlclient/types/rt_dec.h"
#include "tools/testlisten/tl_types.h"

namespace
{

using namespace testlisten;

/* Day 1 is 1900-01-01 (day 0 the day before; 1900 has no leap day). */
TEST(TlStoredForms, DayTexts)
{
    struct Case {
        int32_t day;
        const char *text;
    } cases[] = {
        {0, "1899-12-31"},       {1, "1900-01-01"},        {59, "1900-02-28"},       {60, "1900-03-01"},
        {36524, "1999-12-31"},   {36525, "2000-01-01"},    {36584, "2000-02-29"},    {-693594, "0001-01-01"},
        {2958464, "9999-12-31"}, {45000, "2023-03-16"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(tl_day_text(k.day), k.text);
        int32_t day = 12345;
        ASSERT_EQ(tl_day_from_text(k.text, &day), 0);
        EXPECT_EQ(day, k.day);
    }
    /* a day past year 9999 is written as the general form writes it */
    char want[32];
    snprintf(want, sizeof want, "%04d-%02d-%02d", 10000, 1, 1);
    EXPECT_EQ(tl_day_text(2958465), want);
}

/* Texts the quick path must leave to the general reader, and texts both
** refuse: each with the reader's answer. */
TEST(TlStoredForms, DayTextForms)
{
    struct Case {
        const char *text;
        int32_t rc;
        int32_t day;
    } cases[] = {
        {"2000-1-1", 0, 36525},       /* short fields: the general reader */
        {"01/01/2000", 0, 36525},     /* month/day/year */
        {" 2000-01-01", -1218, 0},    /* the dash is not the fifth character */
        {"2000-01-01 ", -1218, 0},    /* a character after the day */
        {"2000-01-01x", -1218, 0},
        {"2000-13-01", -1205, 0},     /* month 13 */
        {"2001-02-29", -1206, 0},     /* no leap day in 2001 */
        {"2000-00-10", -1205, 0},
        {"2000-01-32", -1206, 0},
        {"0000-01-01", -1204, 0},     /* year 0 */
        {"20a0-01-01", -1218, 0},
        {"2000/01/01", -1205, 0},     /* month/day/year: month 2000 */
        {"", -1218, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        int32_t day = 0;
        int32_t rc = tl_day_from_text(k.text, &day);
        EXPECT_EQ(rc, k.rc);
        if (rc == 0) {
            EXPECT_EQ(day, k.day);
        }
    }
}

/* DECIMAL texts read and written back: the digits, their place and the
** sign survive; a value keeps at most 32 significant digits. */
TEST(TlStoredForms, DecimalTexts)
{
    struct Case {
        const char *in;
        int32_t places;
        const char *out;
    } cases[] = {
        {"12345678.00", 2, "12345678.00"},
        {"-0.5", 2, "-0.50"},
        {"0", 2, "0.00"},
        {"000123.4500", -1, "123.45"},
        {"1e3", -1, "1000"},
        {"  7.25  ", 1, "7.2"},
        {"12345678901234567890123456789012", -1, "12345678901234567890123456789012"},
        {"1234567890123456789012345678901234", -1, "1234567890123456789012345678901200"},
        {"123456789012345678901234567890123456", -1, "123456789012345678901234567890120000"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.in);
        dec_t d;
        ASSERT_EQ(tl_dec_from_text(k.in, &d), 0);
        EXPECT_EQ(tl_dec_to_text(d, k.places), k.out);
    }
    for (const char *bad : {"", ".", "1.2.3", "12a", "1e5000", "-"}) {
        SCOPED_TRACE(bad);
        dec_t d;
        EXPECT_EQ(tl_dec_from_text(bad, &d), -1213);
    }
}

/* A DECIMAL column's value whose stored form would read as NULL (negative,
** exponent 63, first pair 99 and more pairs) is refused with -1200 by the
** check every row goes through before its image is built, never sent as a
** NULL; its neighbours (first pair 98, a single pair 99, the positive value,
** exponent 62) and a NULL pass. */
TEST(TlStoredForms, DecimalThatWouldReadAsNullIsRefused)
{
    const std::string zeros(122, '0');
    struct Case {
        std::string text;
        int32_t rc;
    } const cases[] = {
        {"-9901" + zeros, -1200}, {"-9801" + zeros, 0}, {"-99" + zeros + "00", 0},
        {"9901" + zeros, 0},      {"-9901" + zeros.substr(2), 0},
    };
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    const TlType t(TL_DECIMAL, (32 << 8) | 255);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        sqlite3_stmt *q = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ?", -1, &q, nullptr), SQLITE_OK);
        sqlite3_bind_text(q, 1, k.text.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
        EXPECT_EQ(tl_image_check(t, q, 0), k.rc);
        sqlite3_finalize(q);
    }
    sqlite3_stmt *q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT NULL", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(tl_image_check(t, q, 0), 0);
    sqlite3_finalize(q);
    sqlite3_close(db);
}

} // namespace
