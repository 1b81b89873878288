/*
** Eras and alternative digits: the Japanese eras of the shipped ja_jp
** objects around every era start, fixture eras (running backwards, open
** towards the past, overlapping, sharing a name, at the 32-bit limits),
** the E and O directives written into a cursor in Thai and Japanese
** digits, their range errors, a cursor one character short, and their
** measures.
*/
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "locale/core/gl_ext.h"
#include "locale/core/tests/gl_lcobject_util.h"
#include "locale/format/gl_era.h"
#include "locale/format/gl_ftime_fields.h"
#include "locale/format/gl_timeinfo.h"
#include "locale/format/tests/gl_fmt_test_util.h"

namespace
{

using W = std::vector<gl_wchar_t>;

GlLocale *ja_jp() { return glfmt::shipped_context("ja_jp/e007.lco"); }
GlLocale *ja_jp_sjis() { return glfmt::shipped_context("ja_jp/03a4.lco"); }
GlLocale *th_th() { return glfmt::shipped_context("th_th/e01d.lco"); }

// Takes the year in full and the month from 1, and stores them as the library's fields hold them:
// 2024, 3, 5 becomes year 124, mon 2, mday 5. The weekday and the day of the year are fixed, not
// worked out from the date, so tests expect the same %Ou, %Ow and %Oj output whatever date they
// pass.
GlCalTime record(int y, int m, int d)
{
    GlCalTime t{};
    t.year = y - 1900;
    t.mon = m - 1;
    t.name_mon = m - 1;
    t.mday = d;
    t.hour = 7;
    t.min = 25;
    t.sec = 9;
    t.wday = 0;
    // Day 99 counted from 0, which %Oj writes as 100.
    t.yday = 99;
    return t;
}

// Goes through the locale's own mbstowcs, so the expected text follows the encoding of the object
// under test. Holds at most 64 characters.
W widen(GlLocale *loc, const char *s)
{
    W w(64, 0);
    int32_t n = loc->mbstowcs(loc, w.data(), s, 64);
    EXPECT_GE(n, 0);
    // Cuts the buffer to the converted length, since leftover zeros would break the comparisons. A
    // failed conversion gives an empty text after the expectation above has reported it.
    w.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return w;
}

// Each number is an index into the locale's digit list, not a decimal digit: 25 is written {2, 5}
// with Thai's ten digits but {25} with Japanese's hundred. An index must be below alt_digit_count,
// as nothing here checks it.
W alt(GlLocale *loc, std::initializer_list<int> ks)
{
    W out;
    for (int k : ks)
        for (const gl_wchar_t *p = loc->time.walt_digits[k]; *p != 0; p++) out.push_back(*p);
    return out;
}

// Widens byte by byte, so it suits ASCII text only; names in a locale's encoding go through widen.
W ascii(const std::string &s) { return W(s.begin(), s.end()); }

W cat(std::initializer_list<W> parts)
{
    W out;
    for (const W &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The outcome of one call: its return code, the characters written without the terminator, and
// what the call left in error_cell.
struct Field {
    int32_t rc = 0;
    W text;
    int32_t error = 0;
};

/* A directive (E or O) written into a cursor of capacity characters
** (terminator's place included). */
Field field(GlLocale *loc, char kind, char letter, const GlCalTime &t, int32_t width = 0, int32_t precision = -1,
            int32_t just = 0, gl_wchar_t pad = ' ', int32_t capacity = 256)
{
    // One cell more than the cursor is told about. It keeps the fill value unless the call writes
    // past its capacity, which the last check looks for.
    W buf(static_cast<size_t>(capacity) + 1, 0x7f7f);
    GlOutCursor cur;
    gl_out_cursor_init(&cur, buf.data(), capacity);
    GlCalTime work = t;
    // The contexts are used for many calls, so the cell is cleared first; otherwise an earlier
    // error would be read as this call's.
    loc->error_cell = 0;
    Field f;
    // The three null arguments belong to measuring, which the Measures test uses with a null
    // cursor instead.
    f.rc = kind == 'E' ? gl_ftime_era_field(loc, letter, &cur, &work, width, precision, just, pad, nullptr, nullptr,
                                            nullptr)
                       : gl_ftime_alt_field(loc, letter, &cur, &work, width, precision, just, pad, nullptr, nullptr,
                                            nullptr);
    f.error = loc->error_cell;
    // count includes the terminator's place, so an empty text has count 1 and the length is count
    // - 1.
    f.text.assign(buf.begin(), buf.begin() + (cur.count - 1));
    EXPECT_EQ(cur.pos, buf.data() + (cur.count - 1));
    EXPECT_EQ(buf[static_cast<size_t>(capacity)], 0x7f7fu) << "written past the capacity";
    return f;
}

// Like field, but calls the number writer directly: there is no directive letter and no range
// check of a date field, so values such as 1234 or -1 reach it.
Field number(GlLocale *loc, int32_t v, int32_t width, int32_t precision, int32_t just, gl_wchar_t pad,
             int32_t capacity = 256)
{
    W buf(static_cast<size_t>(capacity) + 1, 0x7f7f);
    GlOutCursor cur;
    gl_out_cursor_init(&cur, buf.data(), capacity);
    loc->error_cell = 0;
    Field f;
    f.rc = gl_ftime_put_alt_number(loc, v, &cur, width, precision, just, pad);
    f.error = loc->error_cell;
    f.text.assign(buf.begin(), buf.begin() + (cur.count - 1));
    return f;
}

// The index of the era in list order, or -1 when no era holds the date.
int32_t era_at(GlLocale *loc, int y, int m, int d)
{
    GlCalTime t = record(y, m, d);
    return gl_era_find(loc->time.eras, loc->time.era_count, &t);
}

int64_t era_year_at(GlLocale *loc, int y, int m, int d)
{
    GlCalTime t = record(y, m, d);
    int32_t i = gl_era_find(loc->time.eras, loc->time.era_count, &t);
    // -999 stands for no era, a value no test expects as an era year. The result is 64 bits wide
    // because the Max fixture era gives years beyond 32 bits.
    return i < 0 ? -999 : gl_era_year(loc->time.eras, i, &t);
}

/* The full year that era year y of era index gives on month m, day d, or
** minus the error number. */
int64_t to_year(GlLocale *loc, int32_t index, int32_t y, int m, int d)
{
    // Year 1 is only a placeholder: on success the call puts the resulting year in t, while month
    // and day are read to decide on which side of the era's anniversary the date falls.
    GlCalTime t = record(1, m, d);
    loc->error_cell = 0;
    if (gl_era_to_year(loc, index, y, &t) != 0) return -loc->error_cell;
    // Widened before 1900 is added, so a year near the 32-bit limit can't overflow.
    return int64_t{t.year} + 1900;
}

TEST(Era, JapaneseErasAroundEveryStart)
{
    for (GlLocale *loc : {ja_jp(), ja_jp_sjis()}) {
        ASSERT_EQ(loc->time.era_count, 5);
        ASSERT_TRUE(gl_time_has_eras(loc));
        struct Start {
            int y, m, d;
        };
        const Start starts[] = {{1868, 9, 8}, {1912, 7, 30}, {1926, 12, 25}, {1989, 1, 8}, {2019, 5, 1}};
        EXPECT_EQ(era_at(loc, 1868, 9, 7), -1);
        EXPECT_EQ(era_at(loc, 1600, 1, 1), -1);
        for (int i = 0; i < 5; i++) {
            const Start &s = starts[i];
            EXPECT_EQ(era_at(loc, s.y, s.m, s.d), i) << s.y;
            EXPECT_EQ(era_year_at(loc, s.y, s.m, s.d), 1) << s.y;
            // A start on the first of a month has no earlier day in that month. The 1 here only
            // keeps the record valid, and the check below is skipped for it (1 May 2019).
            GlCalTime before = record(s.y, s.m, s.d - 1 > 0 ? s.d - 1 : 1);
            if (s.d > 1) {
                // For the first era i - 1 is -1, which is also the answer for no era, so the same
                // check covers 7 September 1868.
                EXPECT_EQ(gl_era_find(loc->time.eras, 5, &before), i - 1) << s.y;
            }
        }
        /* The era year turns on the anniversary of the start. */
        EXPECT_EQ(era_year_at(loc, 1990, 1, 7), 1);
        EXPECT_EQ(era_year_at(loc, 1990, 1, 8), 2);
        EXPECT_EQ(era_year_at(loc, 2024, 6, 1), 6);
        // The last anniversary before this date is 25 December 1988, and 1988 - 1926 + 1 = 63.
        EXPECT_EQ(era_year_at(loc, 1989, 1, 7), 63); /* Showa turns on 25 December */
        /* Back from an era year; 1989-01-07 is Showa. */
        EXPECT_EQ(to_year(loc, 3, 2, 1, 8), 1990);
        // 1989 + 2 - 1 is 1990, but 7 January comes before the anniversary on the 8th, so that day
        // of era year 2 falls in 1991.
        EXPECT_EQ(to_year(loc, 3, 2, 1, 7), 1991);
        // Era year 0 on 7 January works out as 1989, the day before the era starts. The era that
        // holds that day has another name, so the call is refused with 42.
        EXPECT_EQ(to_year(loc, 3, 0, 1, 7), -42);
        /* The directives. */
        Field f = field(loc, 'E', 'C', record(1990, 1, 8));
        EXPECT_EQ(f.rc, 0);
        EXPECT_EQ(f.text, widen(loc, loc->time.eras[3]->name));
        f = field(loc, 'E', 'g', record(2024, 6, 1));
        EXPECT_EQ(f.text, widen(loc, loc->time.eras[4]->name2));
        EXPECT_EQ(field(loc, 'E', 'y', record(1990, 1, 8)).text, ascii("02"));
        f = field(loc, 'E', 'C', record(1868, 9, 7));
        EXPECT_EQ(f.rc, -1);
        EXPECT_EQ(f.error, 9);
        f = field(loc, 'E', 'Y', record(1868, 9, 7));
        EXPECT_EQ(f.rc, -1);
        EXPECT_EQ(f.error, 9);
        EXPECT_TRUE(f.text.empty());
        // In a locale with eras %Oy writes the era year, here 2, and not the 90 of 1990. Thai has
        // no eras, and there 1895 gives 95.
        f = field(loc, 'O', 'y', record(1990, 1, 8));
        EXPECT_EQ(f.text, alt(loc, {0, 2}));
    }
}

TEST(Era, NameFieldWidthPrecisionAndCapacity)
{
    GlLocale *loc = ja_jp();
    const GlCalTime heisei = record(2000, 1, 1);
    W name = widen(loc, loc->time.eras[3]->name); /* two characters, two columns each */
    ASSERT_EQ(name.size(), 2u);
    W first(name.begin(), name.begin() + 1);
    // Width counts columns, not characters: the name fills four of the six, so two blanks are
    // added. Justification 0 puts them in front, -1 behind.
    EXPECT_EQ(field(loc, 'E', 'C', heisei, 6).text, cat({ascii("  "), name}));
    EXPECT_EQ(field(loc, 'E', 'C', heisei, 6, -1, -1).text, cat({name, ascii("  ")}));
    // Precision is in columns too. The second character would end in column 4, past the limit of
    // 3, so it is dropped whole.
    EXPECT_EQ(field(loc, 'E', 'C', heisei, 0, 3).text, first);
    EXPECT_EQ(field(loc, 'E', 'C', heisei, 4, 3, 0, '0').text, cat({ascii("00"), first}));
    // Capacity 3 is just enough for two characters and the terminator. With 2 the call fails with
    // 14 and leaves no part of the name.
    Field f = field(loc, 'E', 'C', heisei, 0, -1, 0, ' ', 3);
    EXPECT_EQ(f.rc, 0);
    f = field(loc, 'E', 'C', heisei, 0, -1, 0, ' ', 2);
    EXPECT_EQ(f.rc, -1);
    EXPECT_EQ(f.error, 14);
    EXPECT_TRUE(f.text.empty());
    f = field(loc, 'E', 'y', heisei, 5, -1, 0, '0');
    EXPECT_EQ(f.text, ascii("00011")); /* Heisei 12 from 8 January */
    f = field(loc, 'E', 'q', heisei);
    EXPECT_EQ(f.error, 22);
}

TEST(Era, ThaiAndJapaneseDigits)
{
    GlLocale *th = th_th();
    ASSERT_EQ(th->time.alt_digit_count, 10);
    ASSERT_TRUE(gl_time_has_alt_digits(th));
    EXPECT_FALSE(gl_time_has_eras(th));
    GlCalTime t = record(1895, 1, 5);
    EXPECT_EQ(field(th, 'O', 'H', t).text, alt(th, {0, 7}));
    EXPECT_EQ(field(th, 'O', 'M', t).text, alt(th, {2, 5}));
    EXPECT_EQ(field(th, 'O', 'j', t).text, alt(th, {1, 0, 0}));
    // %Oe fills with a blank where %Od would use the zero digit.
    EXPECT_EQ(field(th, 'O', 'e', t).text, cat({ascii(" "), alt(th, {5})}));
    EXPECT_EQ(field(th, 'O', 'm', t).text, alt(th, {0, 1}));
    EXPECT_EQ(field(th, 'O', 'y', t).text, alt(th, {9, 5}));
    EXPECT_EQ(field(th, 'O', 'C', t).text, alt(th, {1, 8}));
    // Inside %OD, %OT and %OR the numbers aren't filled to two digits: 5 January 1895 is 1/5/95
    // and 07:25:09 is 7:25:9.
    EXPECT_EQ(field(th, 'O', 'D', t).text, cat({alt(th, {1}), ascii("/"), alt(th, {5}), ascii("/"), alt(th, {9, 5})}));
    EXPECT_EQ(field(th, 'O', 'T', t).text, cat({alt(th, {7}), ascii(":"), alt(th, {2, 5}), ascii(":"), alt(th, {9})}));
    EXPECT_EQ(field(th, 'O', 'R', t).text, cat({alt(th, {7}), ascii(":"), alt(th, {2, 5})}));
    // Weekday 0 is written as 7 by %Ou and as 0 by %Ow.
    EXPECT_EQ(field(th, 'O', 'u', t).text, alt(th, {0, 7}));
    EXPECT_EQ(field(th, 'O', 'w', t).text, alt(th, {0, 0}));
    GlCalTime noon = t;
    // Hour 0 reads as 12 on the 12-hour clock.
    noon.hour = 0;
    EXPECT_EQ(field(th, 'O', 'I', noon).text, alt(th, {1, 2}));
    /* Width, precision, pad and '-'. */
    EXPECT_EQ(number(th, 7, 4, -1, 0, '0').text, alt(th, {0, 0, 0, 7}));
    EXPECT_EQ(number(th, 7, 4, -1, 0, ' ').text, cat({ascii("   "), alt(th, {7})}));
    // Precision is the least number of digits, so 7 becomes 07; the width of 4 then adds two
    // blanks behind it.
    EXPECT_EQ(number(th, 7, 4, 2, -1, ' ').text, cat({alt(th, {0, 7}), ascii("  ")}));
    EXPECT_EQ(number(th, 1234, 0, -1, 0, ' ').text, alt(th, {1, 2, 3, 4}));

    GlLocale *ja = ja_jp();
    ASSERT_EQ(ja->time.alt_digit_count, 100);
    EXPECT_EQ(number(ja, 25, 0, -1, 0, ' ').text, alt(ja, {25}));
    // The count of digits is the base: 125 = 1 * 100 + 25, so digit 1 is followed by digit 25.
    EXPECT_EQ(number(ja, 125, 0, -1, 0, ' ').text, alt(ja, {1, 25}));
    // The minimum of two counts digits of the locale, not decimal places, so 25 still gets a zero
    // digit in front.
    EXPECT_EQ(field(ja, 'O', 'M', t).text, alt(ja, {0, 25}));
    /* The zero digit is two columns: width 5 takes one zero and a blank. */
    EXPECT_EQ(number(ja, 1, 5, -1, 0, '0').text, cat({ascii(" "), alt(ja, {0, 1})}));
    // Left-justified, the zero fill goes behind the number: two columns for 1, two for the zero
    // and one blank.
    EXPECT_EQ(number(ja, 1, 5, -1, -1, '0').text, cat({alt(ja, {1, 0}), ascii(" ")}));
}

TEST(Era, RangeErrorsAndCapacity)
{
    GlLocale *th = th_th();
    struct Case {
        char letter;
        int field; /* 0 sec 1 min 2 hour 3 mday 4 mon 5 year 6 wday 7 yday */
        int32_t value, error;
    };
    const Case cases[] = {
        {'S', 0, 61, 24},   {'M', 1, 60, 25},   {'H', 2, 24, 26},   {'I', 2, -1, 26},  {'d', 3, 0, 27},
        {'e', 3, 100, 27},  {'m', 4, 12, 30},   {'C', 5, 8100, 31}, {'y', 5, -1901, 31}, {'u', 6, 7, 28},
        {'w', 6, -1, 28},   {'j', 7, 366, 29},  {'D', 4, -1, 30},   {'D', 3, 0, 27},   {'D', 5, 8100, 31},
        {'R', 1, 60, 25},   {'R', 2, 24, 26},   {'T', 0, 61, 24},   {'T', 2, 24, 26},  {'T', 1, -1, 25}};
    for (const Case &c : cases) {
        GlCalTime t = record(2024, 3, 5);
        // The order must match the numbering in Case::field, which indexes this array.
        int32_t *slots[] = {&t.sec, &t.min, &t.hour, &t.mday, &t.mon, &t.year, &t.wday, &t.yday};
        *slots[c.field] = c.value;
        // Everything but the changed slot is valid, so the error can come only from that field.
        Field f = field(th, 'O', c.letter, t);
        EXPECT_EQ(f.rc, -1) << c.letter;
        EXPECT_EQ(f.error, c.error) << c.letter;
        EXPECT_TRUE(f.text.empty()) << c.letter;
    }
    EXPECT_EQ(field(th, 'O', 'q', record(2024, 3, 5)).error, 22);
    EXPECT_EQ(field(th, 'O', 0, record(2024, 3, 5)).error, 22);
    /* The E checks come before the era lookup. */
    GlLocale *ja = ja_jp();
    GlCalTime t = record(2024, 3, 5);
    // The year lies in an era, so error 30 shows the month being checked rather than a failed
    // lookup, which gives 9.
    t.mon = 12;
    EXPECT_EQ(field(ja, 'E', 'C', t).error, 30);
    t = record(2024, 3, 5);
    t.mday = 0;
    EXPECT_EQ(field(ja, 'E', 'y', t).error, 27);
    t = record(2024, 3, 5);
    t.year = 8100;
    EXPECT_EQ(field(ja, 'E', 'g', t).error, 31);
    /* One character short: 14 and nothing written. */
    for (int32_t width : {0, 3}) {
        Field whole = number(th, 42, width, -1, 0, '0');
        // The length without the terminator, measured in an ample buffer. A capacity of need + 1
        // therefore fits exactly, and need is one short.
        int32_t need = static_cast<int32_t>(whole.text.size());
        EXPECT_EQ(number(th, 42, width, -1, 0, '0', need + 1).rc, 0);
        Field shy = number(th, 42, width, -1, 0, '0', need);
        EXPECT_EQ(shy.rc, -1);
        EXPECT_EQ(shy.error, 14);
        EXPECT_TRUE(shy.text.empty());
    }
    EXPECT_EQ(field(th, 'O', 'H', record(2024, 3, 5), 0, -1, 0, ' ', 2).error, 14);
    /* Negative values are refused. */
    Field neg = number(th, -1, 0, -1, 0, ' ');
    EXPECT_EQ(neg.rc, -1);
    EXPECT_EQ(neg.error, 9);
}

/* The fixture eras, in list order. */
const std::vector<std::string> FIXTURE_ERAS = {
    "+:1:2000/01/01:2009/12/31:Alpha:A:%Ey",
    "+:1:2005/06/15:+*:Beta:B:%Ey",
    "-:1:1899/12/31:-*:Old:O:%Ey",
    "+:1:0/0/0:-*:Never:N:%Ey",
    "+:100:2020/01/01:+*:Alpha:A2:%Ey",
    "+:2147483647:-2147483647/01/01:+*:Max:M:%Ey",
};

// Builds a locale object in memory with the given eras and digits and loads it. Callers keep the
// returned context in a local for as long as they use the pointer from get().
gllc::Ctx fixture(const std::vector<std::string> &eras, const std::vector<std::string> &digits)
{
    gllc::Obj obj;
    obj.time = gllc::Obj::time_section(eras, digits);
    gllc::Loaded l = gllc::load_whole(obj.str());
    EXPECT_EQ(l.read, 0);
    EXPECT_EQ(l.finish, 0);
    // A member of a local isn't moved implicitly on return, hence the std::move.
    return std::move(l.ctx);
}

TEST(Era, FixtureEras)
{
    gllc::Ctx ctx = fixture(FIXTURE_ERAS, {});
    GlLocale *loc = ctx.get();
    ASSERT_EQ(loc->time.era_count, 6);
    ASSERT_NE(loc->time.eras, nullptr);
    /* The first of overlapping eras wins. */
    EXPECT_EQ(era_at(loc, 2007, 1, 1), 0);
    // The last day before Beta starts; from 15 June 2005 to the end of 2009 both eras hold the
    // date and index 0 is found.
    EXPECT_EQ(era_at(loc, 2005, 6, 14), 0);
    EXPECT_EQ(era_at(loc, 2010, 1, 1), 1);
    /* Backwards from 1899-12-31, open towards the past. */
    EXPECT_EQ(era_at(loc, 1899, 12, 31), 2);
    EXPECT_EQ(era_at(loc, 1850, 3, 1), 2);
    EXPECT_EQ(era_at(loc, 1, 1, 1), 2);
    EXPECT_EQ(era_year_at(loc, 1899, 12, 31), 1);
    EXPECT_EQ(era_year_at(loc, 1899, 1, 1), 1);
    EXPECT_EQ(era_year_at(loc, 1898, 12, 31), 2);
    // The era counts backwards from its start: 1899 - 1850 + 1 = 50. Its year changes on 31
    // December, so 1 January 1899 is still year 1.
    EXPECT_EQ(era_year_at(loc, 1850, 3, 1), 50);
    EXPECT_EQ(to_year(loc, 2, 50, 3, 1), 1850);
    /* End kind -1 with direction +1 holds no date of a year above 0. */
    for (int y : {1, 1900, 2024, 9999}) EXPECT_EQ(gl_era_contains(loc->time.eras[3], 1, 1, y), -1);
    // gl_era_contains returns 0 when the date is in the era and -1 when it isn't, so its result
    // can't be used as a truth value.
    EXPECT_EQ(gl_era_contains(loc->time.eras[3], 0, 0, 0), 0);
    /* An era year of the later Alpha that falls before it: the earlier
    ** Alpha. Beta is not named Alpha: no fallback. */
    EXPECT_EQ(to_year(loc, 4, 5, 6, 1), 2004);
    // The later Alpha starts at year 100 in 2020, so 101 is 2021. Year 5 above would be 1925,
    // before that start, and counts from the earlier Alpha instead: 2000 + 5 - 1 = 2004.
    EXPECT_EQ(to_year(loc, 4, 101, 6, 1), 2021);
    // 1 June 2005 comes before Beta's start on 15 June, so that day of its first year falls in
    // 2006.
    EXPECT_EQ(to_year(loc, 1, 1, 6, 1), 2006);
    EXPECT_EQ(to_year(loc, 1, -10, 6, 1), -42);
    EXPECT_EQ(to_year(loc, -1, 1, 6, 1), -42);
    // Six eras have indexes 0 to 5, so 6 is refused just like -1.
    EXPECT_EQ(to_year(loc, 6, 1, 6, 1), -42);
    /* 32-bit extremes: 1950 lies in Max, whose year leaves 32 bits. */
    EXPECT_EQ(era_at(loc, 1950, 1, 1), 5);
    EXPECT_EQ(era_year_at(loc, 1950, 1, 1), int64_t{1950} + 2147483647 + 2147483647);
    Field f = field(loc, 'E', 'y', record(1950, 1, 1));
    EXPECT_EQ(f.rc, -1);
    EXPECT_EQ(f.error, 9);
    // The name needs no era year, so %EC still works where %Ey fails.
    f = field(loc, 'E', 'C', record(1950, 1, 1));
    EXPECT_EQ(f.text, ascii("Max"));
    for (int32_t y : {INT32_MIN, INT32_MAX, 0}) EXPECT_EQ(to_year(loc, 5, y, 1, 1), -42) << y;
    /* Eras without their parsed list count as none. */
    GlEra **parsed = loc->time.eras;
    // era_count stays at 6, so these checks show that the count alone isn't enough.
    loc->time.eras = nullptr;
    EXPECT_FALSE(gl_time_has_eras(loc));
    f = field(loc, 'E', 'C', record(2007, 1, 1));
    EXPECT_EQ(f.error, 9);
    char **list = nullptr;
    int32_t count = 0;
    EXPECT_EQ(gl_mbstimeinfo(loc, 5, &list, &count), -1);
    EXPECT_EQ(to_year(loc, 0, 1, 6, 1), -42);
    // Restored while ctx is still alive, so the context is released with the list it was loaded
    // with.
    loc->time.eras = parsed;
}

TEST(Era, OneDigitAndEmptyZeroFixtures)
{
    gllc::Ctx one = fixture({}, {"0"});
    EXPECT_EQ(one->time.alt_digit_count, 1);
    // A single digit gives no base to write numbers in, so it doesn't count as having alternative
    // digits and the writer reports 9.
    EXPECT_FALSE(gl_time_has_alt_digits(one.get()));
    Field f = number(one.get(), 5, 0, -1, 0, ' ');
    EXPECT_EQ(f.rc, -1);
    EXPECT_EQ(f.error, 9);

    gllc::Ctx empty_zero = fixture({}, {"", "1", "2"});
    GlLocale *loc = empty_zero.get();
    ASSERT_TRUE(gl_time_has_alt_digits(loc));
    // The zero digit has no text and so can't fill any columns; the width is made up with blanks
    // even though the pad is '0'.
    EXPECT_EQ(number(loc, 0, 3, -1, 0, '0').text, ascii("   "));
    EXPECT_EQ(number(loc, 0, 3, 5, -1, '0').text, ascii("   "));
    EXPECT_EQ(number(loc, 5, 0, -1, 0, ' ').text, ascii("12")); /* base 3 */
    // 3 is 10 in base 3, and both its zero and the ones added by the precision are empty, so only
    // the 1 shows behind three blanks.
    EXPECT_EQ(number(loc, 3, 4, 4, 0, '0').text, ascii("   1"));
    // 9 is 100 in base 3, again with empty zeros.
    EXPECT_EQ(field(loc, 'O', 'd', record(2024, 1, 9)).text, ascii("1"));
}

TEST(Era, Measures)
{
    GlLocale *ja = ja_jp();
    GlNameMaxima max;
    gl_time_name_maxima(ja, &max);
    EXPECT_EQ(max.digits, 10);
    EXPECT_EQ(max.chars[GL_TL_ERA], 2);
    EXPECT_EQ(max.bytes[GL_TL_ERA], 4);
    EXPECT_EQ(max.chars[GL_TL_DAY], 3);
    // The longest text of one alternative digit, in characters and in bytes. The %O bounds below
    // are multiples of it.
    const int32_t l_chars = max.chars[GL_TL_ALT_DIGITS], l_bytes = max.bytes[GL_TL_ALT_DIGITS];
    ASSERT_GT(l_chars, 1);
    struct Case {
        char kind, letter;
        int32_t width, precision, chars, bytes;
    };
    // Each bound is the longest text the directive could write. %OD without a width allows three
    // numbers of ten digits each and two separators, giving 30 digits and 2. A width or precision
    // above the default takes its place, and the larger of the two counts.
    const Case cases[] = {
        {'E', 'C', 0, -1, 2, 4},
        {'E', 'C', 9, -1, 9, 9},
        {'E', 'g', 0, -1, max.chars[GL_TL_ERA2], max.bytes[GL_TL_ERA2]},
        {'E', 'y', 0, -1, 4, 4}, /* Reiwa 7981 in the year 9999 */
        {'E', 'y', 3, 5, 5, 5},
        {'O', 'D', 0, -1, 30 * l_chars + 2, 30 * l_bytes + 2},
        /* A width is columns, each at most one digit's text; %OD, %OT and
        ** %OR give every number the width. */
        {'O', 'D', 400, -1, 1200 * l_chars + 2, 1200 * l_bytes + 2},
        {'O', 'T', 0, 90, 270 * l_chars + 2, 270 * l_bytes + 2},
        {'O', 'R', 20, -1, 40 * l_chars + 1, 40 * l_bytes + 1},
        {'O', 'H', 0, -1, 10 * l_chars, 10 * l_bytes},
        {'O', 'j', 0, 40, 40 * l_chars, 40 * l_bytes},
        {'O', 'e', 5000, -1, 5000 * l_chars, 5000 * l_bytes}, /* 31 is one digit of 100 */
    };
    for (const Case &c : cases) {
        // Starting from 1 and 2 instead of zero shows that measuring adds to the totals and
        // doesn't overwrite them.
        int32_t chars = 1, bytes = 2;
        // An all-zero record has day 0, which is refused with 27 when writing. Measuring accepts
        // it because the bound doesn't depend on the date.
        GlCalTime t{};
        ja->error_cell = 0;
        int32_t rc = c.kind == 'E' ? gl_ftime_era_field(ja, c.letter, nullptr, &t, c.width, c.precision, 0, ' ',
                                                        &chars, &bytes, &max)
                                   : gl_ftime_alt_field(ja, c.letter, nullptr, &t, c.width, c.precision, 0, ' ',
                                                        &chars, &bytes, &max);
        EXPECT_EQ(rc, 0) << c.kind << c.letter;
        EXPECT_EQ(chars, 1 + c.chars) << c.kind << c.letter;
        EXPECT_EQ(bytes, 2 + c.bytes) << c.kind << c.letter;
    }
}

} // namespace
