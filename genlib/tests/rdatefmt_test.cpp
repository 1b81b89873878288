/*
** Tests of the DATE text formats: date masks and letter-token formats
** translated into the locale library's directives, formatting and reading
** through a format with the library's errors mapped, DATE text under the
** format in force and through masks, the per-call century letter, and the
** day and month names of the message catalog. Each case that depends on the
** locale set-up (DBDATE, GL_DATE, DBCENTURY) runs in a child process of its
** own, as a process sets its date format up once.
*/
#include "genlib/rdatefmt.h"

#include <barrier>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "locale/core/gl_ext.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_msgcat.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/tests/types_child.h"
#include "testsupport/trv_cat.h"
#include "testsupport/trv_test.h"

namespace {

using typestest::in_child;

// Takes year, month, day, although date_mdy_t is filled month first, so the initializer reorders
// them. A failed conversion is recorded as a test failure and the function still returns, so the
// caller goes on with whatever day then holds.
int32_t day_of(int16_t y, int16_t m, int16_t d)
{
    date_mdy_t mdy = {m, d, y};
    int32_t day = 0;
    EXPECT_EQ(date_from_mdy(&mdy, &day), 0);
    return day;
}

// With day 1 on 1 January 1900, the 124 years to 2024 give 124 * 365 + 30 leap days = 45290, so 1
// January 2024 is day 45291. Adding 31 + 29 + 6 reaches 7 March, day 45357.
const int32_t k_march7 = 45357; /* 2024-03-07, checked below */

TEST(DateFmt, DayOfReference) { EXPECT_EQ(day_of(2024, 3, 7), k_march7); }

/* ---- masks ---- */

struct MaskCase {
    const char *mask;
    // mode is 1 for a mask used to parse and 0 for one used to format; some masks are accepted in
    // only one of the two. rc is the expected return code, and the fields after it are compared
    // only when it is 0.
    int32_t mode, rc;
    const char *format;
    // order lists day 1, month 2, year 3 in the sequence the mask names them, with 0 in positions
    // the mask does not fill.
    int32_t order[3], era;
};

// An ASSERT here leaves only this helper, so a caller looping over a table still goes on to its
// next row.
void check_mask(const MaskCase &c)
{
    char *format = nullptr;
    // -7 is neither a field code nor an era kind, so an output the call left alone can be told
    // from one it set to 0.
    int32_t order[3] = {-7, -7, -7}, era = -7;
    int32_t rc = date_mask_to_format(c.mask, &format, &era, order, c.mode);
    std::string what = std::string(c.mask ? c.mask : "(null)") + " mode " + std::to_string(c.mode);
    ASSERT_EQ(rc, c.rc) << what;
    if (rc != 0) {
        // After an error the pointer must still be null, which is why this branch returns without
        // freeing anything.
        EXPECT_EQ(format, nullptr) << what;
        EXPECT_EQ(era, -7) << what << ": nothing written on an error";
        EXPECT_EQ(order[0], -7) << what;
        return;
    }
    EXPECT_STREQ(format, c.format) << what;
    EXPECT_EQ(era, c.era) << what;
    // The zero positions are compared too: 'mm/yyyy' must give 2, 3, 0, so the call has to
    // overwrite the -7 in the unused third place.
    for (int i = 0; i < 3; i++) EXPECT_EQ(order[i], c.order[i]) << what << " position " << i;
    free(format);
}

TEST(DateFmt, MaskToFormatTable)
{
    in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        // Some rows pin down how tokens are cut. 'mmmm' is the month-name token 'mmm' followed by
        // a literal 'm', and 'x%c1z' passes through whole because its 'c1' is not at the end.
        // 'mm/yyyy' can format but not parse, since parsing wants three fields. 'dd/dd/mm/yy' does
        // parse, but its order keeps just the first three fields, 1, 1, 2, and the year falls off
        // the end.
        const MaskCase cases[] = {
            {"mm/dd/yyyy", 0, 0, "%m/%d/%iY", {2, 1, 3}, 0},
            {"dd.mm.yy", 1, 0, "%d.%m.%iy", {1, 2, 3}, 0},
            {"ddd, mmm dd yyyy", 0, 0, "%a, %b %d %iY", {2, 1, 3}, 0},
            {"ww dd/mm/yyy", 1, 0, "%a %d/%m/%iY", {1, 2, 3}, 0},
            {"mmmm", 0, 0, "%bm", {2, 0, 0}, 0},
            {"Mm/DD/YyYy", 1, 0, "%m/%d/%iY", {2, 1, 3}, 0},
            {"mm/yyyy", 0, 0, "%m/%iY", {2, 3, 0}, 0},
            {"mm/yyyy", 1, -1212, nullptr, {0, 0, 0}, 0},
            {"yyyymmdd", 1, 0, "%iY%m%d", {3, 2, 1}, 0},
            {"dd/dd/mm/yy", 1, 0, "%d/%d/%m/%iy", {1, 1, 2}, 0},
            {"mm/dd/yyc1", 1, 0, "%m/%d/%Eg%02.2Ey", {2, 1, 3}, 2},
            {"mm/dd/yyyyC1", 1, 0, "%m/%d/%Eg%04.4Ey", {2, 1, 3}, 2},
            {"yyyyj2", 0, 0, "%EC%04.4Ey", {3, 0, 0}, 1},
            {"dd/mm/yyyj2", 0, 0, "%d/%m/%EC%04.4Ey", {1, 2, 3}, 1},
            {"dd/mm/yyyj1", 0, 0, "%d/%m/%Eg%03.3Ey", {1, 2, 3}, 1},
            {"dd/mm/yyJ1", 0, 0, "%d/%m/%Eg%02.2Ey", {1, 2, 3}, 1},
            {"gyyyy.mm.dd", 1, 0, "%Eg%04.4Ey.%m.%d", {3, 2, 1}, 0},
            {"nyy mm dd", 1, 0, "%Eg%02.2Ey %m %d", {3, 2, 1}, 0},
            {"nnnnyyyy-mm-dd", 1, 0, "%EC%04.4Ey-%m-%d", {3, 2, 1}, 0},
            {"nnnnyy-mm-dd", 1, 0, "%EC%02.2Ey-%m-%d", {3, 2, 1}, 0},
            {"eyyyy/mm/dd", 1, 0, "%EC%04.4Ey/%m/%d", {3, 2, 1}, 0},
            {"eyy/mm/ddc1", 1, 0, "%EC%02.2Ey/%m/%d", {3, 2, 1}, 2},
            {"c1", 0, 0, "", {0, 0, 0}, 2},
            {"", 0, 0, "", {0, 0, 0}, 0},
            {"", 1, -1212, nullptr, {0, 0, 0}, 0},
            {"x%c1z", 0, 0, "x%c1z", {0, 0, 0}, 0},
            {nullptr, 0, -1212, nullptr, {0, 0, 0}, 0},
        };
        for (const MaskCase &c : cases) check_mask(c);
        char *format = nullptr;
        int32_t order[3], era;
        // Each of the three outputs is required: a null in any one of them gives -1212 even though
        // the mask itself is good.
        EXPECT_EQ(date_mask_to_format("mm/dd/yyyy", nullptr, &era, order, 0), -1212);
        EXPECT_EQ(date_mask_to_format("mm/dd/yyyy", &format, nullptr, order, 0), -1212);
        EXPECT_EQ(date_mask_to_format("mm/dd/yyyy", &format, &era, nullptr, 0), -1212);
    });
    /* An era token takes the era kind of the date set-up when its field
    ** order is known (DBDATE with an era), else 1 (GL_DATE: no order). */
    in_child({{"DBDATE", "Y4MD/C1"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        // The mask has no 'c1' ending of its own, so the 2 expected here comes from the C1 in
        // DBDATE.
        check_mask({"eyy/mm/dd", 1, 0, "%EC%02.2Ey/%m/%d", {3, 2, 1}, 2});
    });
    in_child({{"GL_DATE", "%d %m %iY"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        check_mask({"eyy/mm/dd", 1, 0, "%EC%02.2Ey/%m/%d", {3, 2, 1}, 1});
        // Without an era token the era kind is 0, so the fallback to 1 in the row above belongs to
        // era masks and not to GL_DATE in general.
        check_mask({"yy/mm/dd", 1, 0, "%iy/%m/%d", {3, 2, 1}, 0});
    });
}

/* In a multibyte code set a mask's literal characters are taken whole: a
** Shift-JIS character whose second byte is 'd' is no day token. Era masks
** format the era and read back to the same day. */
TEST(DateFmt, MasksInJapaneseLocales)
{
    in_child({{"CLIENT_LOCALE", "ja_JP.sjis-s"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        // The literal is split because 'd' is a hexadecimal digit and would otherwise be taken
        // into the \x64 escape. The character's second byte is itself 'd', so a byte-by-byte scan
        // would see it and the next letter as the day token 'dd'. Read by characters, the lone 'd'
        // is a literal and the order is month, year.
        check_mask({"mm/\x89\x64" "d/yyyy", 0, 0, "%m/\x89\x64" "d/%iY", {2, 3, 0}, 0});
        // The same mask in parse mode proves the point again: with a false 'dd' it would have
        // three fields and succeed, while with two it must give -1212.
        check_mask({"mm/\x89\x64" "d/yyyy", 1, -1212, nullptr, {0, 0, 0}, 0});
    });
    in_child({{"CLIENT_LOCALE", "ja_jp.ujis"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        for (const char *mask : {"gyyyy/mm/dd", "eyy/mm/dd", "mm/dd/yyyyj2"}) {
            char buf[DATE_TEXT_MAX];
            ASSERT_EQ(date_to_text_mask(k_march7, mask, buf), 0) << mask;
            EXPECT_EQ(strstr(buf, "2024"), nullptr) << mask << ": an era year, not the Gregorian one: " << buf;
            char *format = nullptr;
            int32_t order[3], era = 0;
            // The mask is translated again in parse mode because date_to_text_mask keeps its own
            // format to itself. Writing through one path and reading through the other checks that
            // both agree on the era text.
            ASSERT_EQ(date_mask_to_format(mask, &format, &era, order, 1), 0) << mask;
            int32_t day = 0;
            EXPECT_EQ(date_parse_with_format(&day, format, buf), 0) << mask << " " << buf;
            EXPECT_EQ(day, k_march7) << mask << " " << buf;
            free(format);
        }
    });
}

/* ---- letter-token formats ---- */

TEST(DateFmt, FormatTranslateTable)
{
    in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        // The codes split three ways: -5853 for a known token with no counterpart here, -5854 for
        // text that is no token or an unclosed quote, and -5855 for lack of room. Length counts
        // the terminator: 'YYYY-MM' becomes '%iY-%m', six characters, so lengths 5 and 6 fail and
        // 7 is enough. Quoted text is copied without its quotes and is not searched for tokens, so
        // "YYYY" in quotes stays YYYY.
        struct Case {
            const char *format;
            int32_t length, rc;
            const char *out;
        } cases[] = {
            {"YYYY-MM-DD HH24:MI:SS", 64, 0, "%iY-%m-%e %H:%M:%S"},
            {"yyyy", 64, 0, "%iY"},
            {"Month DD, YYYY", 64, 0, "%B %e, %iY"},
            {"DAY DY D MON", 64, 0, "%A %a %w %b"},
            {"HH12:MI AM / HH PM", 64, 0, "%I:%M %p / %I %p"},
            {"RR-YY", 64, 0, "%iy-%iy"},
            {"\"at\" HH", 64, 0, "at %I"},
            {"\"YYYY\"\"-\"MM", 64, 0, "YYYY-%m"},
            {"YYY", 64, -5853, nullptr},
            {"Q", 64, -5853, nullptr},
            {"CC", 64, -5853, nullptr},
            {"B.C.", 64, -5853, nullptr},
            {"DDD", 64, -5853, nullptr},
            {"YYYY SSSSS", 64, -5853, nullptr},
            {"ad", 64, -5853, nullptr},
            {"X", 64, -5854, nullptr},
            {"YYYY A1", 64, -5854, nullptr},
            {"\"open", 64, -5854, nullptr},
            {"YYYY-MM", 5, -5855, nullptr},
            {"YYYY-MM", 6, -5855, nullptr},
            {"YYYY-MM", 7, 0, "%iY-%m"},
            {"YYYY", 0, -5855, nullptr},
            {"", 8, 0, ""},
            {nullptr, 8, 0, ""},
        };
        for (const Case &c : cases) {
            char buf[64];
            // The fill makes a partial write visible: after an error the first byte must still be
            // '#', so the result may reach the caller's buffer only once the whole format has been
            // translated.
            memset(buf, '#', sizeof buf);
            int32_t rc = date_format_translate(c.format, buf, c.length);
            ASSERT_EQ(rc, c.rc) << (c.format ? c.format : "(null)") << " length " << c.length;
            if (rc == 0) { EXPECT_STREQ(buf, c.out) << c.format; }
            else EXPECT_EQ(buf[0], '#') << c.format << ": nothing written on an error";
        }
        EXPECT_EQ(date_format_translate("YYYY", nullptr, 8), -5855);
        /* A result past the 1,016-byte working buffer: -5855, whatever the
        ** caller's buffer holds. */
        std::string many, fits;
        // Each 'D ' turns into the three bytes '%w ', so 400 of them need 1200 bytes and overflow
        // the working buffer, while 300 need 900 and fit. The caller's 4096 bytes are enough for
        // both, so the caller's length cannot be the cause of the error.
        for (int i = 0; i < 400; i++) many += "D ";
        for (int i = 0; i < 300; i++) fits += "D ";
        std::vector<char> big(4096);
        EXPECT_EQ(date_format_translate(many.c_str(), big.data(), (int32_t)big.size()), -5855);
        ASSERT_EQ(date_format_translate(fits.c_str(), big.data(), (int32_t)big.size()), 0);
        EXPECT_EQ(strlen(big.data()), 900u);
    });
}

/* ---- formatting and parsing through a format ---- */

TEST(DateFmt, ErrorTable)
{
    // Several library errors share one SQL error, so the mapping cannot be turned back. The last
    // entries, 99, 0 and -1, check that numbers outside the known set, including 'no error', still
    // give -1218 and not 0.
    const std::map<int32_t, int32_t> table = {
        {15, -1276}, {22, -1276}, {14, -1273}, {3, -1211},  {12, -23108}, {9, -1218},  {23, -1237},
        {43, -1237}, {24, -1263}, {25, -1263}, {26, -1263}, {28, -1263},  {29, -1263}, {32, -1263},
        {27, -1206}, {37, -1206}, {30, -1205}, {40, -1205}, {31, -1204},  {41, -1204}, {42, -1236},
        {33, -1218}, {34, -1218}, {35, -1218}, {36, -1218}, {38, -1218},  {39, -1218}, {99, -1218},
        {0, -1218},  {-1, -1218},
    };
    for (const auto &[gl, sql] : table) EXPECT_EQ(date_gl_error_to_sql(gl), sql) << gl;
}

TEST(DateFmt, FormatAndParseWithFormat)
{
    // DBCENTURY F puts a two-digit year in the future century, so '99' reads as 2099. That differs
    // from the 1999 a 'P' gives, which lets the checks at the end tell the two apart.
    in_child({{"DBCENTURY", "F"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        char buf[64];
        ASSERT_EQ(date_format_with_format(k_march7, "%iY-%m-%d", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "2024-03-07");
        ASSERT_EQ(date_format_with_format(k_march7, "%a %b %d %iY", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "Thu Mar 07 2024");
        ASSERT_EQ(date_format_with_format(DATE_MIN, "%iY-%m-%d", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "0001-01-01");
        // One day past the last valid DATE is refused with its own code, -1210.
        EXPECT_EQ(date_format_with_format(DATE_MAX + 1, "%iY", buf, sizeof buf), -1210);
        EXPECT_EQ(date_format_with_format(k_march7, "%iY-%m-%d", buf, 5), -1273) << "too small: error 14";
        EXPECT_EQ(date_format_with_format(k_march7, nullptr, buf, sizeof buf), -1276) << "no format: error 15";

        struct Case {
            const char *format, *text;
            int32_t rc, day;
        } cases[] = {
            {"%m/%d/%iY", "03/07/2024", 0, k_march7},
            {"%m/%d/%iY", "  03/07/2024", 0, k_march7},
            {"%d.%m.%iY", "7.3.2024", 0, k_march7},
            {"%m/%d", "03/07", 0, day_of(1900, 3, 7)},   /* no year: 1900 */
            {"%iY", "2024", 0, day_of(2024, 1, 1)},     /* day 1, January */
            {"%m/%d/%iY", "", 0, DATE_NULL},
            {"%m/%d/%iY", " \t ", 0, DATE_NULL},
            {"%m/%d/%iY", "03/xx/2024", -1206, -5},   /* error 37: no day */
            {"%m/%d/%iY", "xx/07/2024", -1205, -5},   /* error 40: no month */
            {"%m/%d/%y", "1/1/99", 0, day_of(2099, 1, 1)}, /* DBCENTURY F */
        };
        for (const Case &c : cases) {
            // -5 is a valid day number that no row expects from a good read. It must survive the
            // two failing rows, while a blank text counts as success and replaces it with the NULL
            // DATE.
            int32_t day = -5;
            EXPECT_EQ(date_parse_with_format(&day, c.format, c.text), c.rc) << c.format << " " << c.text;
            EXPECT_EQ(day, c.day) << c.format << " " << c.text;
        }
        /* The per-call letter applies to its call; a letter outside the
        ** four leaves DBCENTURY's. */
        int32_t day = 0;
        ASSERT_EQ(date_parse_with_format_century(&day, "%m/%d/%y", "1/1/99", 'P'), 0);
        EXPECT_EQ(day, day_of(1999, 1, 1));
        ASSERT_EQ(date_parse_with_format_century(&day, "%m/%d/%y", "1/1/99", 'x'), 0);
        EXPECT_EQ(day, day_of(2099, 1, 1));
        // Run after the 'P' and 'x' calls, this shows that a letter does not outlast its call: the
        // plain form is back to 2099.
        ASSERT_EQ(date_parse_with_format(&day, "%m/%d/%y", "1/1/99"), 0);
        EXPECT_EQ(day, day_of(2099, 1, 1));
        EXPECT_EQ(date_parse_with_format(nullptr, "%iY", "2024"), -1218);
        EXPECT_EQ(date_parse_with_format(&day, "%iY", nullptr), -1218);
    });
}

TEST(DateFmt, CenturyLetterOverride)
{
    struct Case {
        int32_t letter, def, want;
    } cases[] = {
        {'P', 'R', 'P'}, {'F', 'C', 'F'}, {'C', 'P', 'C'}, {'R', 'F', 'R'}, {0, 'F', 'F'},
        {'x', 'C', 'C'}, {'p', 'R', 'R'}, {-1, 'P', 'P'}, {'C', 'z', 'C'}, {'z', 0, 'R'},
    };
    // The comparison is case-sensitive, so 'p' leaves the default in place. The default is checked
    // as well: 'z' with default 0 has no valid letter on either side and ends as 'R', while a
    // valid 'C' wins over the bad default 'z'.
    for (const Case &c : cases) EXPECT_EQ(rt_century_letter_override(c.letter, c.def), c.want) << c.letter;
}

/* Two threads parse the same two-digit year at the same moments, one with
** its own letter: the other always gets DBCENTURY's century. */
TEST(DateFmt, PerCallCenturyStaysWithItsCall)
{
    in_child({{"DBCENTURY", "F"}, {"GL_DATE", "%m/%d/%y"}}, [] {
        // The two expected days are 1999 for the thread that passes 'P' and 2099 for the one that
        // relies on DBCENTURY F, so a letter leaking from one thread to the other shows up as the
        // wrong century.
        const int32_t past = day_of(1999, 1, 1), future = day_of(2099, 1, 1);
        constexpr int k_rounds = 200;
        std::barrier sync(2);
        int bad_default = 0, bad_own = 0, failed = 0;
        std::thread own([&] {
            if (rt_locale_ready() != 0) failed++;
            for (int i = 0; i < k_rounds; i++) {
                // Both loops must arrive here the same number of times. Failures are therefore
                // counted and the loop goes on, since a thread that left early would keep the
                // other waiting at the barrier for good.
                sync.arrive_and_wait();
                int32_t day = 0;
                if (date_from_text_century("1/1/99", &day, 'P') != 0 || day != past) bad_own++;
            }
        });
        std::thread plain([&] {
            if (rt_locale_ready() != 0) failed++;
            for (int i = 0; i < k_rounds; i++) {
                sync.arrive_and_wait();
                int32_t day = 0;
                if (date_from_text("1/1/99", &day) != 0 || day != future) bad_default++;
            }
        });
        // Both threads are joined before the counters are read, so the checks below see their
        // final values.
        own.join();
        plain.join();
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(bad_own, 0);
        EXPECT_EQ(bad_default, 0);
    });
}

/* ---- the format in force ---- */

TEST(DateFmt, FormatInForceAndDateToText)
{
    in_child({}, [] {
        char *format = nullptr;
        int32_t order[3] = {0, 0, 0}, era = -1;
        ASSERT_EQ(rt_locale_ready(), 0);
        ASSERT_EQ(date_format_in_force(&format, order, &era), 0);
        EXPECT_STREQ(format, "%m/%d/%iY");
        EXPECT_EQ(order[0], 2);
        EXPECT_EQ(order[1], 1);
        EXPECT_EQ(order[2], 3);
        EXPECT_EQ(era, 0);
        char buf[DATE_TEXT_MAX];
        ASSERT_EQ(date_to_text(k_march7, buf), 0);
        EXPECT_STREQ(buf, "03/07/2024");
        /* Too small a capacity: the formatter's error, an empty buffer. */
        char small[8] = "xxxxxxx";
        // The text '03/07/2024' needs 11 bytes with its terminator. The array really has 8, so the
        // refusal must come from the capacity passed, 5, and not from the array's size.
        EXPECT_EQ(date_to_text_cap(k_march7, small, 5), -1273);
        EXPECT_EQ(small[0], '\0');
        EXPECT_EQ(date_to_text_cap(k_march7, nullptr, 5), -1218);
    });
    in_child({{"DBDATE", "Y4MD."}}, [] {
        char buf[DATE_TEXT_MAX];
        // No rt_locale_ready call comes first in this block, yet the text must already follow
        // DBDATE: four-digit year, month, day, with '.' between them.
        ASSERT_EQ(date_to_text(k_march7, buf), 0);
        EXPECT_STREQ(buf, "2024.03.07");
        char *format = nullptr;
        int32_t order[3] = {0, 0, 0}, era = -1;
        ASSERT_EQ(date_format_in_force(&format, order, &era), 0);
        EXPECT_EQ(order[0], 3);
        EXPECT_EQ(order[1], 2);
        EXPECT_EQ(order[2], 1);
    });
    /* GL_DATE: no field order (order and era kind untouched); a format far
    ** longer than 96 bytes is formatted whole. */
    std::string long_format;
    // Each repeat is 10 bytes of format and 11 bytes of text, so the format is 300 bytes long and
    // the result 330, well inside DATE_TEXT_MAX.
    for (int i = 0; i < 30; i++) long_format += "%d.%m.%iY ";
    in_child({{"GL_DATE", long_format}}, [&] {
        char *format = nullptr;
        int32_t order[3] = {-7, -7, -7}, era = -7;
        ASSERT_EQ(rt_locale_ready(), 0);
        ASSERT_EQ(date_format_in_force(&format, order, &era), 0);
        EXPECT_EQ(std::string(format), long_format);
        // With GL_DATE the field order is not known, so a caller must set order and era itself
        // beforehand or not rely on them after the call.
        EXPECT_EQ(order[0], -7);
        EXPECT_EQ(era, -7);
        char buf[DATE_TEXT_MAX];
        ASSERT_EQ(date_to_text(k_march7, buf), 0);
        std::string want;
        for (int i = 0; i < 30; i++) want += "07.03.2024 ";
        EXPECT_EQ(std::string(buf), want);
        /* Read back under the same format. */
        int32_t day = 0;
        EXPECT_EQ(date_from_text(buf, &day), 0);
        EXPECT_EQ(day, k_march7);
        EXPECT_EQ(date_from_text("  ", &day), 0);
        EXPECT_EQ(day, DATE_NULL);
        // The blank read just before left DATE_NULL here. Without a fresh value, the check after
        // the failed read would pass even if that read wrote nothing.
        day = 5;
        EXPECT_NE(date_from_text("31.02.2024", &day), 0);
        EXPECT_EQ(day, DATE_NULL) << "a failed read leaves the NULL DATE";
    });
    /* A locale that cannot be readied: the locale error, never 0. */
    in_child({{"CLIENT_LOCALE", "xx_yy.nowhere"}}, [] {
        char buf[DATE_TEXT_MAX];
        int32_t day = 0;
        // Just the sign is checked here, while the translator and the locale library's form below
        // must return exactly -1.
        EXPECT_LT(date_to_text(k_march7, buf), 0);
        EXPECT_LT(date_from_text("03/07/2024", &day), 0);
        EXPECT_EQ(date_format_translate("YYYY", buf, 8), -1);
        EXPECT_EQ(date_to_text_gl(buf, 8, &day, "%iY"), -1);
    });
}

/* ---- masks in and out ---- */

TEST(DateFmt, ToTextMask)
{
    in_child({}, [] {
        struct Case {
            const char *mask;
            int32_t rc;
            const char *out; /* null: the buffer untouched */
        } cases[] = {
            {"mm/dd/yyyy", 0, "03/07/2024"},
            {"ddd, mmm dd yyyy", 0, "Thu, Mar 07 2024"},
            {"dd.mm.yy", 0, "07.03.24"},
            {"mm/yyyy", 0, "03/2024"},
            {"", 0, nullptr},
            {"   ", 0, nullptr},
            {nullptr, -1212, nullptr},
        };
        for (const Case &c : cases) {
            char buf[DATE_TEXT_MAX];
            // The marker separates 'wrote nothing' from 'wrote an empty text'. An empty or
            // all-blank mask returns 0 and leaves the buffer alone, so a caller must not expect a
            // terminated string in it after such a mask.
            strcpy(buf, "untouched");
            EXPECT_EQ(date_to_text_mask(k_march7, c.mask, buf), c.rc) << (c.mask ? c.mask : "(null)");
            EXPECT_STREQ(buf, c.out ? c.out : "untouched") << (c.mask ? c.mask : "(null)");
        }
    });
}

TEST(DateFmt, FromTextMaskEmptyFields)
{
    in_child({}, [] {
        // The code names the empty field: -1206 day, -1205 month, -1204 year. The field's place in
        // the mask decides, so an empty first field is the day under 'dd/mm/yyyy', the month under
        // 'mm-dd-yyyy' and the year under 'yyyy-mm-dd'. A field of blanks counts as empty. Masks
        // without all three fields give -1212 even though their texts match them.
        struct Case {
            const char *mask, *text;
            int32_t rc;
        } cases[] = {
            {"dd/mm/yyyy", "/03/2024", -1206},
            {"dd/mm/yyyy", " /03/2024", -1206},
            {"dd/mm/yyyy", "07//2024", -1205},
            {"dd/mm/yyyy", "07 / /2024", -1205},
            {"mm-dd-yyyy", "-07-2024", -1205},
            {"yyyy-mm-dd", "-03-07", -1204},
            {"yyyy-mm-dd", "2024--07", -1205},
            {"mm/yyyy", "03/2024", -1212},
            {"mm/dd", "03/07", -1212},
        };
        for (const Case &c : cases) {
            // Unlike a failed date_from_text, which leaves the NULL DATE, these refusals must keep
            // the caller's value.
            int32_t day = 12345;
            EXPECT_EQ(date_from_text_mask(&day, c.mask, c.text), c.rc) << c.mask << " " << c.text;
            EXPECT_EQ(day, 12345) << c.mask << " " << c.text << ": refused before any reader";
        }
        int32_t day = 0;
        EXPECT_EQ(date_from_text_mask(&day, nullptr, "03/07/2024"), -1212);
        /* The numeric form reads a plain four-digit-year text. */
        ASSERT_EQ(date_from_text_mask(&day, "yyyy/mm/dd", "2024/03/07"), 0);
        EXPECT_EQ(day, k_march7);
        // The century letter has nothing to decide when the year has four digits, so 'P' still
        // gives 2024.
        ASSERT_EQ(date_from_text_mask_century(&day, "dd/mm/yyyy", "07/03/2024", 'P'), 0);
        EXPECT_EQ(day, k_march7);
    });
}

/* ---- the locale library's way ---- */

TEST(DateFmt, GlEntries)
{
    in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        // The error cell belongs to the thread's locale context, so it is looked up after
        // rt_locale_ready. The pointer is kept for the whole test, and the cell is cleared before
        // the checks that expect an exact number, so that an older error cannot satisfy them.
        int32_t *cell = _gl_ext_errno(rt_thread_locale()->context);
        int32_t day = 0;
        ASSERT_EQ(date_from_text_gl(&day, "07.03.2024", "%d.%m.%iY"), 0);
        EXPECT_EQ(day, k_march7);
        day = 77;
        EXPECT_EQ(date_from_text_gl(&day, "07.xx.2024", "%d.%m.%iY"), -1);
        // This reader leaves the output alone on failure, where date_from_text would store the
        // NULL DATE.
        EXPECT_EQ(day, 77);
        EXPECT_NE(*cell, 0);
        *cell = 0;
        EXPECT_EQ(date_from_text_gl(nullptr, "07.03.2024", "%d.%m.%iY"), -1);
        EXPECT_EQ(*cell, 22);

        char buf[64];
        // %j is the day of the year in three digits: 31 + 29 + 7 = 67 in the leap year 2024, hence
        // '067'. The next check uses 2023, a common year, whose last day is 365.
        ASSERT_EQ(date_to_text_gl(buf, sizeof buf, &k_march7, "%j %a %d %b %iY"), 0);
        EXPECT_STREQ(buf, "067 Thu 07 Mar 2024");
        const int32_t dec31 = day_of(2023, 12, 31);
        ASSERT_EQ(date_to_text_gl(buf, sizeof buf, &dec31, "%j"), 0);
        EXPECT_STREQ(buf, "365");
        // A null format is not an error here, unlike in date_format_with_format, which answers
        // -1276.
        ASSERT_EQ(date_to_text_gl(buf, sizeof buf, &k_march7, nullptr), 0);
        EXPECT_STREQ(buf, "03/07/2024") << "the format in force";
        const int32_t null_day = DATE_NULL, past = DATE_MAX + 1;
        *cell = 0;
        // The NULL DATE and a day past the maximum get the same error, 9, and the buffer is
        // emptied so that the previous text is not mistaken for a result.
        EXPECT_EQ(date_to_text_gl(buf, sizeof buf, &null_day, "%iY"), -1);
        EXPECT_EQ(*cell, 9);
        EXPECT_EQ(buf[0], '\0');
        *cell = 0;
        EXPECT_EQ(date_to_text_gl(buf, sizeof buf, &past, "%iY"), -1);
        EXPECT_EQ(*cell, 9);
        EXPECT_EQ(date_to_text_gl(buf, 3, &k_march7, "%iY"), -1) << "too small";
    });
}

/* ---- day and month names ---- */

TEST(DateFmt, NamesFromTheCatalog)
{
    in_child({}, [] {
        // This relies on a fresh child process, because the lists and their load count are
        // process-wide and an earlier load would make the count nonzero.
        EXPECT_EQ(date_names_load_count(), 0);
        EXPECT_EQ(date_month_name(0), nullptr);
        /* Never loaded: the month matcher loads the lists itself. */
        int16_t month = 0;
        ASSERT_EQ(date_month_from_name("15 March 2024", &month), 0);
        EXPECT_EQ(month, 3);
        EXPECT_EQ(date_names_load_count(), 1);
        EXPECT_STREQ(date_day_name(0), "Sunday");
        EXPECT_STREQ(date_day_name(6), "Saturday");
        EXPECT_STREQ(date_month_name(0), "January");
        EXPECT_STREQ(date_month_name(11), "December");
        EXPECT_STREQ(date_month_abbrev(0), "Jan");
        EXPECT_STREQ(date_month_abbrev(5), "Jun");
        EXPECT_STREQ(date_month_abbrev(6), "Jul");
        EXPECT_STREQ(date_month_abbrev(11), "Dec");
        EXPECT_EQ(date_month_abbrev(12), nullptr);
        EXPECT_EQ(date_day_name(-1), nullptr);
        // The pointer is taken before the reload on purpose. Callers may hold on to a name, so a
        // reload must not free or overwrite the texts it replaces.
        const char *before = date_month_name(4);
        EXPECT_EQ(date_names_load(), 2);
        EXPECT_STREQ(before, "May") << "an earlier text stays allocated";

        // The name's first three letters may stand anywhere in the text, even inside a word:
        // 'mayday' is May and 'xJULy' is July. 'ma' has too few letters for any month.
        struct Case {
            const char *text;
            int32_t rc, month;
        } cases[] = {
            {"DEC", 0, 12}, {"june 1", 0, 6}, {"mayday", 0, 5}, {"xJULy", 0, 7},
            {"sept", 0, 9}, {"xyz", -1, 0},   {"", -1, 0},      {"ma", -1, 0},
        };
        for (const Case &c : cases) {
            // Reset for each row so that a failing row shows month untouched at 0 and not the
            // month found by the row before.
            month = 0;
            EXPECT_EQ(date_month_from_name(c.text, &month), c.rc) << c.text;
            EXPECT_EQ(month, c.month) << c.text;
        }
        EXPECT_EQ(date_month_from_name(nullptr, &month), -1);
    });
}

std::string compiler() { return trvtest::product_dir() + "/../tools/mkmsgcat"; }

/* A catalog with fewer names than a list, more names than a list, and a
** text longer than the first fetch's 120 bytes. */
TEST(DateFmt, NamesLoadOneShapes)
{
    trvtest::TempDir dir;
    std::string longest;
    // Nine names of 14 characters, three of 15 and 11 separators make 182 bytes, which the check
    // below confirms is past the 120 that would fit the first fetch.
    for (int i = 1; i <= 12; i++) longest += trvtest::cat(i > 1 ? "|" : "", "Month-number-", i);
    ASSERT_GT(longest.size(), 120u);
    std::string src = dir.file("names.txt"), cat = dir.file("names.qem");
    // Message 1200 has three names for a list of seven, 1206 has eight for a list of six, and 1207
    // is left out so that loading it fails.
    trvtest::write_file(src, "1200 Sun|Mon|Tue\n1201 " + longest + "\n1206 a|b|c|d|e|f|g|h\n");
    trvtest::ChildResult r = trvtest::run_program({compiler(), "-o", cat, src});
    ASSERT_EQ(r.status, 0) << r.err;
    in_child({}, [&] {
        ASSERT_EQ(msg_force_catalog(cat.c_str()), 0);
        // The lists start as nulls, so an entry filled with the empty text can be told from one
        // that was never written.
        char *days[7] = {nullptr};
        EXPECT_EQ(date_names_load_one(1200, days, 7), 0);
        EXPECT_STREQ(days[0], "Sun");
        EXPECT_STREQ(days[2], "Tue");
        for (int i = 3; i < 7; i++) {
            ASSERT_NE(days[i], nullptr) << i;
            EXPECT_STREQ(days[i], "") << i;
        }
        char *months[12] = {nullptr};
        EXPECT_EQ(date_names_load_one(1201, months, 12), 0);
        EXPECT_STREQ(months[0], "Month-number-1");
        EXPECT_STREQ(months[11], "Month-number-12");
        // A short list is no error: neither load so far may leave a conversion error behind.
        EXPECT_EQ(rt_get_conv_error(), 0);
        char *six[6] = {nullptr};
        // The return value is the list's size, 6, not the eight names in the message; the two
        // extra names are dropped.
        EXPECT_EQ(date_names_load_one(1206, six, 6), 6);
        EXPECT_STREQ(six[5], "f");
        char *none[6] = {nullptr};
        EXPECT_EQ(date_names_load_one(1207, none, 6), -1228);
        EXPECT_EQ(rt_get_conv_error(), -1228);
        EXPECT_EQ(none[0], nullptr);
        /* The whole load stops at the missing message and counts nothing;
        ** the lists keep what was filled. */
        EXPECT_EQ(date_names_load(), -1228);
        EXPECT_EQ(date_names_load_count(), 0);
        // Names set before the failure stay in use although the load count is still 0, so a count
        // of 0 does not mean that the lists are empty. Day 5 is the empty text because message
        // 1200 names just three days.
        EXPECT_STREQ(date_month_name(11), "Month-number-12");
        EXPECT_STREQ(date_day_name(5), "");
        msg_force_catalog(nullptr);
    });
}

} // namespace
