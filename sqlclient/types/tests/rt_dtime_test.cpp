/*
** DATETIME and INTERVAL values: the edge cases of the text form as one
** table; random values of every valid qualifier through text and back and
** through the packed stored form; the field checks against the civil
** calendar; qualifiers that are refused by every operation (and never
** make one write outside its area); the qualifier's names; EXTEND with
** leading fields from the clock; DATE to DATETIME and back.
*/
#include "sqlclient/types/rt_dtime.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/tests/dtime_text.h"
#include "sqlclient/types/tests/types_child.h"

namespace {

using typestest::dt_text;
using typestest::iv_text;

// A refusal comes back as "rc N" instead of text, so a failed write shows its code in the
// comparison that follows. The digits carry no sign: callers compare the result for a negative
// value with its unsigned text.
std::string iv_digits(const dec_t &d, int32_t q)
{
    char buf[INTV_TEXT_SIZE];
    int32_t rc = rt_interval_digits_to_text(&d, q, buf);
    return rc == 0 ? std::string(buf) : "rc " + std::to_string(rc);
}

/* Today's date as 'yyyy-mm-dd' from the clock. */
std::string clock_date()
{
    // The clock is read at YEAR TO FRACTION(5) and cut to the day by the same EXTEND that the
    // tests use, so a broken EXTEND already fails here.
    dec_t now, ymd;
    rt_dtime_now(&now);
    EXPECT_EQ(rt_dtime_extend(&now, TU_YEAR_TO_F5, &ymd, TU_YEAR_TO_DAY), 0);
    return dt_text(ymd, TU_YEAR_TO_DAY);
}

// One row of the text table. The flag datetime picks the reader and the writer: nonzero for
// DATETIME, 0 for INTERVAL. Refused rows leave out null, which is never compared because the loop
// moves on first.
struct TextCase {
    const char *text;
    int32_t q;
    int32_t datetime;
    int32_t rc;
    const char *out; /* the value's text when rc is 0 */
};

// A qualifier packs total digits, start code and end code as 0xDDSE. Here that is 5 digits, start
// 4 (DAY) and end 6 (HOUR). The first field has digits + start - end places, so 5 + 4 - 6 = 3
// digits for the day.
const int32_t k_day3_hour = 0x0546;
const int32_t k_month_day = TU_QUAL(4, TU_MONTH, TU_DAY);
// Three digits, start code 12 (TU_FRAC) and end code 13 (TU_F3): a value that is nothing but a
// fraction.
const int32_t k_frac3 = 0x03CD;

} // namespace

TEST(Dtime, TextEdgeCases)
{
    // The body runs in a child process with an empty set of environment overrides, because the
    // locale conventions load once per process and a case must not inherit what another one
    // loaded.
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        // The century is asked of the runtime for month 3, day 5, year 24 rather than written
        // down, so the expected text follows the rule in force. With 20 it makes "2024-03-05".
        const std::string century = std::to_string(rt_century_of(3, 5, 24));
        // Things to read from the rows: a three-digit year is taken as it stands (024 is year 24),
        // while a missing fraction is filled with zeros. INTERVAL output puts the sign next to the
        // number and pads on the left to the first field's width plus one sign place, so day 5 of
        // a three-digit field gives "   5 03". Empty or blank text is accepted as NULL and written
        // as empty text. A lone "-" is a negative zero, not an error.
        const TextCase cases[] = {
            {"2024-03-05 10:20:30.12345", TU_YEAR_TO_F5, 1, 0, "2024-03-05 10:20:30.12345"},
            {"2024-03-05 10:20:30.12345", TU_YEAR_TO_SECOND, 1, DT_E_EXTRA, nullptr},
            {"2024-03-05 10:20:30", TU_YEAR_TO_F3, 1, 0, "2024-03-05 10:20:30.000"},
            {"  2024-3-5 1:2:3.4  ", TU_YEAR_TO_F3, 1, 0, "2024-03-05 01:02:03.400"},
            {"2024-02-30", TU_YEAR_TO_DAY, 1, DT_E_RANGE, nullptr},
            {"02-29", k_month_day, 1, 0, "02-29"},
            {"02-30", k_month_day, 1, DT_E_RANGE, nullptr},
            {"2023-02-29", TU_YEAR_TO_DAY, 1, DT_E_RANGE, nullptr},
            {"2024-02-29", TU_YEAR_TO_DAY, 1, 0, "2024-02-29"},
            {"024-03-05", TU_YEAR_TO_DAY, 1, 0, "0024-03-05"},
            {"0000-03-05", TU_YEAR_TO_DAY, 1, DT_E_RANGE, nullptr},
            {"12024-03-05", TU_YEAR_TO_DAY, 1, DT_E_FIRSTWIDTH, nullptr},
            {"2024-13-05", TU_YEAR_TO_DAY, 1, DT_E_RANGE, nullptr},
            {"2024-03-05x", TU_YEAR_TO_DAY, 1, DT_E_EXTRA, nullptr},
            {"2024/03/05", TU_YEAR_TO_DAY, 1, DT_E_SEPARATOR, nullptr},
            {"2024-033-05", TU_YEAR_TO_DAY, 1, DT_E_RANGE, nullptr},
            {"2024-03-05 25", TU_QUAL(10, TU_YEAR, TU_HOUR), 1, DT_E_RANGE, nullptr},
            {"10:20:30", TU_QUAL(6, TU_HOUR, TU_SECOND), 1, 0, "10:20:30"},
            {"10:60:30", TU_QUAL(6, TU_HOUR, TU_SECOND), 1, DT_E_RANGE, nullptr},
            {"12345 10", k_day3_hour, 0, DT_E_FIRSTWIDTH, nullptr},
            {"5 24", k_day3_hour, 0, DT_E_RANGE, nullptr},
            {"5 3", k_day3_hour, 0, 0, "   5 03"},
            {"  -5 03", k_day3_hour, 0, 0, "  -5 03"},
            {"-123 23", k_day3_hour, 0, 0, "-123 23"},
            {"-", k_day3_hour, 0, 0, "  -0 00"},
            {"5 x", k_day3_hour, 0, DT_E_SEPARATOR, nullptr},
            {"99-11", TU_QUAL(6, TU_YEAR, TU_MONTH), 0, 0, "   99-11"},
            {"99-12", TU_QUAL(6, TU_YEAR, TU_MONTH), 0, DT_E_RANGE, nullptr},
            {"99-11", TU_QUAL(4, TU_YEAR, TU_MONTH), 0, 0, " 99-11"},
            {".5", k_frac3, 1, 0, ".500"},
            {"00.5", k_frac3, 1, 0, ".500"},
            {"1.5", k_frac3, 1, DT_E_RANGE, nullptr},
            {"x.5", k_frac3, 1, DT_E_FRACFIRST, nullptr},
            {"", TU_YEAR_TO_SECOND, 1, 0, ""},
            {" \t\n", TU_YEAR_TO_SECOND, 1, 0, ""},
            {"2024-03-05", TU_YEAR_TO_DAY, 0, DT_E_BADQUAL, nullptr}, /* nor YEAR TO DAY an INTERVAL */
        };
        for (const TextCase &c : cases) {
            dec_t d;
            // The conversion error outlives a call, so it is cleared first. Otherwise the check
            // for DT_E_BADQUAL below could pass on a code left by an earlier row.
            rt_set_conv_error(0);
            int32_t rc = c.datetime ? rt_datetime_from_text(c.text, &d, c.q) : rt_interval_from_text(c.text, &d, c.q);
            EXPECT_EQ(rc, c.rc) << "'" << c.text << "'";
            if (c.rc == DT_E_BADQUAL) {
                EXPECT_EQ(rt_get_conv_error(), DT_E_BADQUAL);
            }
            // The value is looked at only when the read succeeded and was meant to. A wrong return
            // code has already been reported, and d may then hold nothing usable.
            if (rc != 0 || c.rc != 0) continue;
            EXPECT_EQ(c.datetime ? dt_text(d, c.q) : iv_text(d, c.q), c.out) << "'" << c.text << "'";
        }

        /* A two-digit year takes its century from the century rule. */
        dec_t d;
        ASSERT_EQ(rt_datetime_from_text("24-03-05", &d, TU_YEAR_TO_DAY), 0);
        EXPECT_EQ(dt_text(d, TU_YEAR_TO_DAY), century + "24-03-05");

        /* The digit layout: pairs of the fields, the point after SECOND. */
        ASSERT_EQ(rt_datetime_from_text("2024-03-05 10:20:30", &d, TU_YEAR_TO_SECOND), 0);
        // Digits are stored in base 100, and the exponent counts the pairs before the point. YEAR
        // TO SECOND has 14 decimal digits, which makes 7 pairs, so the point falls right after the
        // seconds.
        EXPECT_EQ(d.exponent, 7);
        ASSERT_EQ(d.ndigits, 7);
        // The year takes two pairs, 20 and 24; each later field takes one.
        const uint8_t ymdhms[] = {20, 24, 3, 5, 10, 20, 30};
        EXPECT_EQ(memcmp(d.digits, ymdhms, 7), 0);
        ASSERT_EQ(rt_interval_from_text("5 3", &d, k_day3_hour), 0);
        // A three-digit day needs two pairs, so "5 3" unpacks to 0, 5 for the day and 3 for the
        // hour. Unpacking gives back the leading zero pair by position, so a field's index depends
        // on the qualifier and not on the value.
        uint8_t pairs[DTIME_PAIRS];
        ASSERT_EQ(dtime_unpack_digits(&d, k_day3_hour, pairs), 0);
        EXPECT_EQ(pairs[0], 0);
        EXPECT_EQ(pairs[1], 5);
        EXPECT_EQ(pairs[2], 3);
        EXPECT_EQ(d.sign, 1);
        // Zero has no digit pairs at all, so the sign field alone keeps the minus of this value: 0
        // is negative, 1 is positive.
        ASSERT_EQ(rt_interval_from_text("-", &d, k_day3_hour), 0);
        EXPECT_EQ(d.sign, 0);
        EXPECT_EQ(d.ndigits, 0);

        /* The record forms. */
        dtime_t rec;
        // The record's qualifier is an input to the reader and must be set before the call. It
        // also decides how the text is written back: one fraction digit read under FRACTION(3)
        // comes out as three.
        rec.dt_qualifier = TU_YEAR_TO_F3;
        ASSERT_EQ(dtime_from_text("2024-03-05 10:20:30.5", &rec), 0);
        char buf[DTIME_TEXT_SIZE];
        ASSERT_EQ(dtime_to_text(&rec, buf), 0);
        EXPECT_STREQ(buf, "2024-03-05 10:20:30.500");
        // The form with a century argument must give the same year as the plain reader did above.
        // The text has no fraction, so the qualifier's three digits come out as zeros.
        ASSERT_EQ(dtime_from_text_century("24-03-05 10:20:30", &rec, 'R'), 0);
        ASSERT_EQ(dtime_to_text(&rec, buf), 0);
        EXPECT_EQ(std::string(buf), century + "24-03-05 10:20:30.000");
        intrvl_t iv;
        iv.dt_qualifier = (int16_t)k_day3_hour;
        ASSERT_EQ(intv_from_text("-7 08", &iv), 0);
        ASSERT_EQ(intv_to_text(&iv, buf), 0);
        EXPECT_STREQ(buf, "  -7 08");
    });
}

namespace {

/* Random valid field values of a qualifier as text (zero-padded, no
** blanking), the text the digits writer gives back. */
std::string random_text(std::mt19937 &rng, int32_t q, bool datetime)
{
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    // Takes the qualifier apart again: total digits in the high byte, then start code, then end
    // code.
    int32_t d = (q >> 8) & 0xff, s = (q >> 4) & 0xf, e = q & 0xf;
    std::string out;
    char buf[32];
    if (s != TU_FRAC) {
        // Width of the first field, the total less the digits of the later fields. Field codes go
        // up by 2 for two digits, and the fraction codes by 1 for one digit, so start - end is
        // minus the later digits. For YEAR TO FRACTION(5) that is 19 + 0 - 15 = 4.
        int32_t w = d + s - e;
        int64_t first;
        if (datetime) {
            // Upper bounds indexed by start code / 2. Days stop at 28, so that a random day is
            // valid in any month and year and no combination has to be thrown away.
            const int64_t hi[] = {9999, 12, 28, 23, 59, 59};
            // Year, month and day start at 1 and the clock fields at 0; a year of 0 is a range
            // error for DATETIME.
            first = pick(s == TU_YEAR ? 1 : s == TU_MONTH || s == TU_DAY ? 1 : 0, hi[s / 2]);
        } else {
            int64_t top = 1;
            // Builds 10 to the power w, so three places give values from 0 to 999. The limit of 18
            // keeps the product within 64 bits.
            for (int32_t i = 0; i < w && i < 18; i++) top *= 10;
            first = pick(0, top - 1);
        }
        // Zero padding to the full width makes the text comparable byte for byte with what the
        // digits writer returns. It also keeps a small year at four digits, for example 0024, so
        // the two-digit century rule is not applied.
        snprintf(buf, sizeof buf, "%0*lld", (int)w, (long long)first);
        out += buf;
        const char sep[] = {'-', '-', ' ', ':', ':', '.'};
        // An INTERVAL month goes only to 11, since twelve months are carried as a year; a DATETIME
        // month goes to 12. Entry 0 is a filler, as the loop starts at the field after the first.
        const int64_t hi[] = {0, datetime ? 12 : 11, 28, 23, 59, 59};
        // Steps through the whole fields after the first, two codes at a time, and stops at SECOND
        // because fraction digits are written separately. For DAY TO HOUR, f is 6 only: separator
        // entry 6 / 2 - 1 = 2, a blank, then two digits.
        for (int32_t f = s + 2; f <= e && f <= TU_SECOND; f += 2) {
            int64_t lo = datetime && (f == TU_MONTH || f == TU_DAY) ? 1 : 0;
            snprintf(buf, sizeof buf, "%c%02lld", sep[f / 2 - 1], (long long)pick(lo, hi[f / 2]));
            out += buf;
        }
    }
    // End codes 11 to 15 stand for 1 to 5 fraction digits, so e - 10 digits follow the point. With
    // FRACTION as first field this is the whole text, such as ".500".
    if (e > TU_SECOND) {
        out += '.';
        for (int32_t i = 0; i < e - 10; i++) out += (char)('0' + pick(0, 9));
    }
    return out;
}

/* Every valid qualifier: DATETIME with its fixed widths, INTERVAL with
** leading precisions 1 to 9, and the FRACTION-first ones. */
std::vector<int32_t> all_qualifiers(bool datetime)
{
    std::vector<int32_t> qs;
    const int32_t ends[] = {0, 2, 4, 6, 8, 10, 11, 12, 13, 14, 15};
    for (int32_t s = 0; s <= 10; s += 2) {
        for (int32_t e : ends) {
            if (e < s) continue;
            // An INTERVAL may not cross from months to days, since a month has no fixed number of
            // days. Start and end must both be YEAR or MONTH, or both be DAY or later.
            if (!datetime && ((s <= 2) != (e <= 2))) continue;
            // Digits after the first field: two for each later whole field and one for each
            // fraction place. HOUR TO FRACTION(3) has (10 - 6) + 3 = 7.
            int32_t rest = (e > 10 ? (10 - s) + (e - 10) : e - s);
            if (datetime) {
                qs.push_back(TU_QUAL((s == 0 ? 4 : 2) + rest, s, e));
            } else {
                for (int32_t p = 1; p <= 9; p++) qs.push_back(TU_QUAL(p + rest, s, e));
            }
        }
    }
    // FRACTION as first field has one form per number of digits. Its start code is TU_FRAC
    // whatever the end, so it does not fit the stepping of the loop above.
    for (int32_t n = 1; n <= 5; n++) qs.push_back(TU_QUAL(n, TU_FRAC, 10 + n));
    return qs;
}

} // namespace

// Each value is read from text, written, validated, packed, loaded and written again, and must
// match the original text at both ends.
TEST(Dtime, EveryQualifierThroughTextAndStoredForm)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        // A fixed seed repeats the same values for a given library, so a failing text can be
        // reproduced.
        std::mt19937 rng(20261212);
        for (int datetime = 1; datetime >= 0; datetime--) {
            std::vector<int32_t> qs = all_qualifiers(datetime != 0);
            // Guards the generator itself. DATETIME has 11 + 10 + 9 + 8 + 7 + 6 = 51 start and end
            // pairs plus 5 fraction forms. INTERVAL has 3 pairs of year and month and 30 of day to
            // fraction, each with 9 precisions, plus the same 5.
            EXPECT_EQ(qs.size(), datetime ? 56u : 9u * 33u + 5u);
            int failures = 0;
            for (int32_t q : qs) {
                ASSERT_EQ(rt_qualifier_check(datetime ? 0 : 1, q), 0) << std::hex << q;
                // After ten counted failures the remaining values of this kind are skipped, so
                // that one broken rule does not flood the log. The count starts again for
                // INTERVAL.
                for (int round = 0; round < 40 && failures < 10; round++) {
                    std::string text = random_text(rng, q, datetime != 0);
                    // Odd rounds of INTERVAL are negative. The minus is put in front for the
                    // reader only; text stays unsigned, to compare with the digits writer.
                    bool negative = !datetime && (round & 1);
                    dec_t d, back;
                    int32_t rc = datetime ? rt_datetime_from_text(text.c_str(), &d, q)
                                          : rt_interval_from_text(((negative ? "-" : "") + text).c_str(), &d, q);
                    if (rc != 0) {
                        ADD_FAILURE() << std::hex << q << " '" << text << "' rc " << std::dec << rc;
                        failures++;
                        continue;
                    }
                    // The two kinds need different writers: the ordinary INTERVAL text is padded
                    // with blanks and signed, so the plain digits are compared here and the shown
                    // form is tested separately.
                    std::string out = datetime ? dt_text(d, q) : iv_digits(d, q);
                    if (out != text) {
                        ADD_FAILURE() << std::hex << q << " '" << text << "' gave '" << out << "'";
                        failures++;
                    }
                    if (!datetime) {
                        /* The blanked and signed text reads back as the same value. */
                        std::string shown = iv_text(d, q);
                        EXPECT_EQ(rt_interval_from_text(shown.c_str(), &back, q), 0) << shown;
                        EXPECT_EQ(iv_digits(back, q), text) << shown;
                    }
                    EXPECT_EQ(rt_dtime_validate(&d, q, datetime), 0) << std::hex << q << " " << text;
                    uint8_t stored[DEC_STORED_MAX];
                    // The stored length comes from the qualifier and not from the value, so the
                    // same n serves to store and to load. It is checked against the buffer before
                    // anything is packed.
                    int32_t n = dec_stored_len(q);
                    ASSERT_LE(n, DEC_STORED_MAX);
                    dec_store(&d, stored, n);
                    ASSERT_EQ(dec_load(stored, n, &back), 0);
                    EXPECT_EQ(datetime ? dt_text(back, q) : iv_digits(back, q), text) << std::hex << q;
                    // The digits writer shows no sign, so the sign has to be checked on its own
                    // after loading. Zero is left out: no claim is made here about a minus on zero
                    // in the stored form.
                    if (negative && !dec_is_zero(&d)) {
                        EXPECT_EQ(back.sign, 0) << text;
                    }
                }
            }
        }
    });
}

TEST(Dtime, FieldChecksAgainstCalendar)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        using namespace std::chrono;
        // The years cover both sides of the leap rule: 1900 and 2100 are not leap years, 2000 and
        // 2400 are, and 1 and 9999 are the ends of the range.
        const int years[] = {1, 4, 100, 1900, 2000, 2023, 2024, 2100, 2400, 9999};
        for (int y : years) {
            for (int m = 1; m <= 12; m++) {
                // Days 27 to 32 straddle the end of every month, including both lengths of
                // February, and 32 is wrong everywhere.
                for (int day = 27; day <= 32; day++) {
                    char text[32];
                    snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, day);
                    dec_t d;
                    // The standard library's calendar is the independent judge. The day type is
                    // written with its full name because the loop variable is also called day.
                    bool ok = year_month_day(year(y), month((unsigned)m), std::chrono::day((unsigned)day)).ok();
                    EXPECT_EQ(rt_datetime_from_text(text, &d, TU_YEAR_TO_DAY), ok ? 0 : DT_E_RANGE) << text;
                }
            }
        }
        /* Without a year February has 29 days; without a month a day has 31. */
        const struct {
            const char *text;
            int32_t q, rc;
        } more[] = {
            {"02-29", k_month_day, 0},         {"02-30", k_month_day, DT_E_RANGE},
            {"04-31", k_month_day, DT_E_RANGE}, {"12-31", k_month_day, 0},
            {"31", TU_QUAL(2, TU_DAY, TU_DAY), 0}, {"32", TU_QUAL(2, TU_DAY, TU_DAY), DT_E_RANGE},
            {"00", TU_QUAL(2, TU_DAY, TU_DAY), DT_E_RANGE}, {"00-05", k_month_day, DT_E_RANGE},
            {"23:59:59", TU_QUAL(6, TU_HOUR, TU_SECOND), 0}, {"24:00:00", TU_QUAL(6, TU_HOUR, TU_SECOND), DT_E_RANGE},

        };
        for (const auto &c : more) {
            dec_t d;
            EXPECT_EQ(rt_datetime_from_text(c.text, &d, c.q), c.rc) << c.text;
        }
        /* Digits that no text makes: a pair above 99, a fraction pair of
        ** 100, an INTERVAL month of 12. */
        uint8_t p[DTIME_PAIRS] = {20, 24, 3, 5, 10, 20, 30, 12, 0};
        dec_t d;
        // Packing lays out pairs without judging the fields, which is what lets the next steps
        // build values that the text readers would refuse.
        ASSERT_EQ(dtime_pack_digits(&d, TU_YEAR_TO_F3, p, 1), 0);
        EXPECT_EQ(rt_dtime_validate(&d, TU_YEAR_TO_F3, 1), 0);
        // Index 7 is the first fraction pair, after the seven pairs of YEAR TO SECOND. A base 100
        // pair can hold at most 99.
        d.digits[7] = 100;
        EXPECT_EQ(rt_dtime_validate(&d, TU_YEAR_TO_F3, 1), DT_E_RANGE);
        // Year 5 in two pairs, then month 12. The same digits are out of range as an INTERVAL and
        // valid as a DATETIME, so validation must know the kind as well as the qualifier.
        uint8_t ym[DTIME_PAIRS] = {0, 5, 12};
        ASSERT_EQ(dtime_pack_digits(&d, TU_QUAL(6, TU_YEAR, TU_MONTH), ym, 1), 0);
        EXPECT_EQ(rt_dtime_validate(&d, TU_QUAL(6, TU_YEAR, TU_MONTH), 0), DT_E_RANGE);
        EXPECT_EQ(rt_dtime_validate(&d, TU_QUAL(6, TU_YEAR, TU_MONTH), 1), 0); /* December as DATETIME */
    });
}

/* Qualifiers from column descriptions and program records are checked by
** every operation that lays a value out: none of them writes a pair. */
TEST(Dtime, RefusedQualifiersWriteNothing)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        // Each entry breaks a different rule of the 0xDDSE layout. For 0x020A the first field
        // would have 2 + 0 - 10 = -8 places, and 0xFFCB would claim 255 digits for one fraction
        // place. Laid out unchecked, such widths would lead outside the pair area.
        const int32_t bad[] = {
            0, -5, 0x0A40,    /* end before start */
            0x1A0A,           /* 26 digits */
            0xFFCB,           /* FRACTION TO FRACTION(1) with 255 digits */
            0x7FCB, 0x02CB,   /* ... with 127 or 2 digits */
            0x01BB,           /* start code 11 */
            0x020A,           /* YEAR TO SECOND in 2 digits */
            0x05F5,
        };
        for (int32_t q : bad) {
            // The area has 8 bytes more than the largest layout and is filled with a pattern, so a
            // stray write shows up whether it falls inside the proper size or just past it.
            uint8_t area[DTIME_PAIRS + 8];
            memset(area, 0xAB, sizeof area);
            dec_t d, out;
            uint8_t full[DTIME_PAIRS] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
            ASSERT_EQ(dec_build(&d, 1, 5, full, 16), 0);
            // Starts as a copy of d, so that the comparison after the refused pack proves the
            // target was left as it was.
            out = d;
            char buf[DTIME_TEXT_SIZE] = "untouched";
            // Cleared for each qualifier, so the code read back after the unpack was set by that
            // call.
            rt_set_conv_error(0);
            EXPECT_EQ(dtime_unpack_digits(&d, q, area), DT_E_BADQUAL) << std::hex << q;
            EXPECT_EQ(rt_get_conv_error(), DT_E_BADQUAL);
            for (uint8_t b : area) ASSERT_EQ(b, 0xAB) << std::hex << q;
            EXPECT_EQ(dtime_pack_digits(&out, q, full, 1), DT_E_BADQUAL);
            EXPECT_EQ(dec_compare(&out, &d), 0);
            EXPECT_EQ(rt_dtime_validate(&d, q, 1), DT_E_BADQUAL);
            EXPECT_EQ(rt_dtime_validate(&d, q, 0), DT_E_BADQUAL);
            EXPECT_EQ(rt_datetime_from_text("1", &out, q), DT_E_BADQUAL);
            EXPECT_EQ(rt_interval_from_text("1", &out, q), DT_E_BADQUAL);
            EXPECT_EQ(rt_dtime_to_text(&d, q, buf), DT_E_BADQUAL);
            EXPECT_EQ(rt_interval_to_text(&d, q, buf), DT_E_BADQUAL);
            EXPECT_STREQ(buf, "untouched");
            // EXTEND has two qualifiers, and each is tried as the bad one beside a valid partner,
            // since checking just the source or just the target would let the other through.
            EXPECT_EQ(rt_dtime_extend(&d, q, &out, TU_YEAR_TO_SECOND), DT_E_BADQUAL);
            EXPECT_EQ(rt_dtime_extend(&d, TU_YEAR_TO_SECOND, &out, q), DT_E_BADQUAL);
            // This function returns a length and not an error code, so a refusal is 0 with the
            // buffer untouched; the reason goes into the conversion error.
            EXPECT_EQ(rt_qualifier_text(SQL_DATETIME, q, buf), 0);
            EXPECT_EQ(rt_qualifier_text(SQL_INTERVAL, q, buf), 0);
            EXPECT_STREQ(buf, "untouched");
        }
        /* A DATETIME first field has its fixed width (its text fits 26
        ** bytes); the pair layout alone takes any width. */
        const int32_t odd_widths[] = {0x0B0A, 0x1804, TU_QUAL(19, TU_YEAR, TU_YEAR), TU_QUAL(6, TU_MONTH, TU_DAY),
                                      TU_QUAL(1, TU_HOUR, TU_HOUR)};
        // The first fields here have wrong widths: 0x0B0A gives the year 11 - 10 = 1 digit and
        // 0x1804 gives it 24 - 4 = 20. Packing and unpacking must still succeed, while the
        // operations that treat the value as a DATETIME must refuse it.
        for (int32_t q : odd_widths) {
            dec_t d, out;
            char buf[DTIME_TEXT_SIZE] = "untouched";
            uint8_t pairs[DTIME_PAIRS] = {0, 0, 1, 1};
            ASSERT_EQ(dtime_pack_digits(&d, q, pairs, 1), 0) << std::hex << q;
            EXPECT_EQ(dtime_unpack_digits(&d, q, pairs), 0);
            EXPECT_EQ(rt_datetime_from_text("2024", &out, q), DT_E_BADQUAL) << std::hex << q;
            EXPECT_EQ(rt_dtime_to_text(&d, q, buf), DT_E_BADQUAL);
            EXPECT_EQ(rt_dtime_validate(&d, q, 1), DT_E_BADQUAL);
            EXPECT_EQ(rt_dtime_extend(&d, q, &out, TU_YEAR_TO_DAY), DT_E_BADQUAL);
            EXPECT_EQ(rt_dtime_extend(&d, TU_YEAR_TO_DAY, &out, q), DT_E_BADQUAL);
            EXPECT_EQ(rt_qualifier_text(SQL_DATETIME, q, buf), 0);
            EXPECT_STREQ(buf, "untouched");
        }

        /* An INTERVAL YEAR TO DAY is refused by the INTERVAL operations. */
        dec_t d;
        char buf[INTV_TEXT_SIZE] = "untouched";
        rt_set_conv_error(0);
        EXPECT_EQ(rt_qualifier_text(SQL_INTERVAL, TU_YEAR_TO_DAY, buf), 0);
        EXPECT_EQ(rt_get_conv_error(), DT_E_BADQUAL);
        EXPECT_STREQ(buf, "untouched");
        // The refused read leaves d without a value, so the two calls after it have to answer from
        // the qualifier alone.
        EXPECT_EQ(rt_interval_from_text("1-01-01", &d, TU_YEAR_TO_DAY), DT_E_BADQUAL);
        EXPECT_EQ(rt_interval_to_text(&d, TU_YEAR_TO_DAY, buf), DT_E_BADQUAL);
        EXPECT_EQ(rt_dtime_validate(&d, TU_YEAR_TO_DAY, 0), DT_E_BADQUAL);
    });
}

TEST(Dtime, QualifierNamesAndText)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        // Even codes up to 10 have a name each. The other codes tried, even ones that belong to no
        // field such as 1 and 99, give "fraction", so the result is always printable here.
        const struct {
            int32_t code;
            const char *name;
        } names[] = {{0, "year"}, {2, "month"}, {4, "day"}, {6, "hour"}, {8, "minute"}, {10, "second"},
                     {11, "fraction"}, {12, "fraction"}, {15, "fraction"}, {1, "fraction"}, {99, "fraction"}};
        for (const auto &n : names) EXPECT_STREQ(rt_qualifier_field_name(n.code), n.name) << n.code;
        // The leading precision is shown for INTERVAL only, and only when it is not the default of
        // 4 for YEAR or 2 for the others. DAY TO HOUR in 7 digits has 7 + 4 - 6 = 5 and shows
        // "day(5)"; in 4 digits it has 2 and shows "day". Flag bits in the type, such as
        // SQL_FLAG_NOTNULL, do not change the text.
        const struct {
            int32_t type, q;
            const char *text;
        } cases[] = {
            {SQL_DATETIME, TU_YEAR_TO_SECOND, "year to second"},
            {SQL_DATETIME, TU_YEAR_TO_F3, "year to fraction(3)"},
            {SQL_DATETIME, k_frac3, "fraction to fraction(3)"},
            {SQL_INTERVAL, TU_QUAL(7, TU_DAY, TU_HOUR), "day(5) to hour"},
            {SQL_INTERVAL, TU_QUAL(4, TU_DAY, TU_HOUR), "day to hour"},
            {SQL_INTERVAL, TU_QUAL(6, TU_YEAR, TU_MONTH), "year to month"},
            {SQL_INTERVAL, TU_QUAL(3, TU_YEAR, TU_MONTH), "year(1) to month"},
            {SQL_INTERVAL, TU_QUAL(14, TU_DAY, TU_HOUR), "day(12) to hour"}, /* above 9: decimal */
            {SQL_INTERVAL, TU_QUAL(24, TU_SECOND, TU_SECOND), "second(24) to second"},
            {SQL_INTERVAL, TU_QUAL(19, TU_MINUTE, TU_F5), "minute(12) to fraction(5)"},
            {SQL_INTERVAL | SQL_FLAG_NOTNULL, TU_QUAL(5, TU_DAY, TU_DAY), "day(5) to day"},
        };
        for (const auto &c : cases) {
            char buf[QUAL_TEXT_SIZE];
            memset(buf, 0, sizeof buf);
            int32_t n = rt_qualifier_text(c.type, c.q, buf);
            // The string is built from the returned length and not up to the NUL, so a length that
            // is one too long or too short fails the comparison too.
            EXPECT_EQ(std::string(buf, (size_t)n), c.text) << std::hex << c.q;
        }
    });
}

TEST(Dtime, ExtendAndDate)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        // Fields missing at the end are filled with their lowest value, 1 for month and day and 0
        // for the time, and fields outside the target are dropped. A NULL, read from empty text,
        // stays NULL under the wider qualifier.
        const struct {
            const char *text;
            int32_t from, to;
            const char *out;
        } cases[] = {
            {"2024-03", TU_QUAL(6, TU_YEAR, TU_MONTH), TU_YEAR_TO_DAY, "2024-03-01"},
            {"2024", TU_QUAL(4, TU_YEAR, TU_YEAR), TU_YEAR_TO_DAY, "2024-01-01"},
            {"2024", TU_QUAL(4, TU_YEAR, TU_YEAR), TU_YEAR_TO_SECOND, "2024-01-01 00:00:00"},
            {"2024-03-05 10:20:30", TU_YEAR_TO_SECOND, TU_QUAL(4, TU_HOUR, TU_MINUTE), "10:20"},
            {"2024-03-05 10:20:30.12345", TU_YEAR_TO_F5, TU_YEAR_TO_F3, "2024-03-05 10:20:30.123"},
            {"2024-03-05 10:20:30.12345", TU_YEAR_TO_F5, TU_QUAL(3, TU_FRAC, TU_F3), ".123"},
            {"2024-03-05", TU_YEAR_TO_DAY, TU_YEAR_TO_F5, "2024-03-05 00:00:00.00000"},
            {"03-05 10", TU_QUAL(6, TU_MONTH, TU_HOUR), TU_QUAL(6, TU_DAY, TU_MINUTE), "05 10:00"},
            {"", TU_YEAR_TO_DAY, TU_YEAR_TO_SECOND, ""},
        };
        for (const auto &c : cases) {
            dec_t in, out;
            ASSERT_EQ(rt_datetime_from_text(c.text, &in, c.from), 0) << c.text;
            ASSERT_EQ(rt_dtime_extend(&in, c.from, &out, c.to), 0) << c.text;
            EXPECT_EQ(dt_text(out, c.to), c.out) << c.text;
        }

        /* Leading fields from the clock: read before and after, either day
        ** is right. */
        dec_t in, out;
        dtime_t rec_in, rec_out;
        ASSERT_EQ(rt_datetime_from_text("10:20", &in, TU_QUAL(4, TU_HOUR, TU_MINUTE)), 0);
        // The date is taken on both sides of the call because midnight may pass in between; a
        // single reading would make the test fail now and then.
        std::string before = clock_date();
        ASSERT_EQ(rt_dtime_extend(&in, TU_QUAL(4, TU_HOUR, TU_MINUTE), &out, TU_YEAR_TO_SECOND), 0);
        std::string after = clock_date();
        std::string got = dt_text(out, TU_YEAR_TO_SECOND);
        EXPECT_TRUE(got == before + " 10:20:00" || got == after + " 10:20:00") << got << " " << before;
        // The record form takes both qualifiers from the records, so the target's must be set
        // before the call although its value is still empty.
        rec_in.dt_qualifier = TU_QUAL(2, TU_DAY, TU_DAY);
        rec_out.dt_qualifier = TU_YEAR_TO_DAY;
        ASSERT_EQ(dtime_from_text("17", &rec_in), 0);
        before = clock_date();
        ASSERT_EQ(dtime_extend(&rec_in, &rec_out), 0);
        after = clock_date();
        got = dt_text(rec_out.dt_value, TU_YEAR_TO_DAY);
        // The first 8 characters are "yyyy-mm-", taken from the clock, with the given day put
        // behind them. Day 17 exists in every month, so the test does not depend on when it runs.
        EXPECT_TRUE(got == before.substr(0, 8) + "17" || got == after.substr(0, 8) + "17") << got;

        /* DATETIME and DATE. */
        date_mdy_t mdy = {3, 5, 2024};
        int32_t want, day = 0;
        ASSERT_EQ(date_from_mdy(&mdy, &want), 0);
        // A time of 23:59 shows that the conversion to DATE drops the time and does not round up
        // to the next day.
        ASSERT_EQ(rt_datetime_from_text("2024-03-05 23:59", &in, TU_QUAL(12, TU_YEAR, TU_MINUTE)), 0);
        ASSERT_EQ(dtime_to_date(&in, TU_QUAL(12, TU_YEAR, TU_MINUTE), &day), 0);
        EXPECT_EQ(day, want);
        // The way back has no time to restore, so the clock fields are zero.
        ASSERT_EQ(dtime_from_date(want, &out, TU_YEAR_TO_SECOND), 0);
        EXPECT_EQ(dt_text(out, TU_YEAR_TO_SECOND), "2024-03-05 00:00:00");
        ASSERT_EQ(dtime_from_date(want, &out, k_month_day), 0);
        EXPECT_EQ(dt_text(out, k_month_day), "03-05");
        // Both inputs have their own check: a day number past the last DATE gives the DATE range
        // error, a bad qualifier the DATETIME one.
        EXPECT_EQ(dtime_from_date(DATE_MAX + 1, &out, TU_YEAR_TO_DAY), DATE_E_RANGE);
        EXPECT_EQ(dtime_from_date(want, &out, 0x1A0A), DT_E_BADQUAL);
        // NULL is carried over as DATE_NULL with a return of 0; it is not an error.
        dec_set_null(&in);
        ASSERT_EQ(dtime_to_date(&in, TU_YEAR_TO_DAY, &day), 0);
        EXPECT_EQ(day, DATE_NULL);
    });
}

/* GL_DATETIME sends DATETIME text out through the formatted writer, with
** the 80 characters and NUL of DTIME_TEXT_SIZE that the runtime's callers
** give; USE_DTENV=1 sends DATETIME text in through the formatted reader
** with the format in force cut to the value's qualifier. INTERVAL text is
** never affected. */
TEST(Dtime, FormattedTextSwitches)
{
    static_assert(DTIME_TEXT_SIZE == 81, "room of the GL_DATETIME form");
    // Declared outside the children, but each child fills it before using it: nothing is carried
    // from one to the next.
    dec_t d;
    // The format "%Y" replaces the usual layout altogether, so a YEAR TO DAY value is written as
    // "2024" without month and day.
    typestest::in_child({{"GL_DATETIME", "%Y"}}, [&] {
        ASSERT_EQ(rt_locale_ready(), 0);
        ASSERT_EQ(rt_datetime_from_text("2024-03-05", &d, TU_YEAR_TO_DAY), 0);
        char buf[DTIME_TEXT_SIZE];
        ASSERT_EQ(rt_dtime_to_text(&d, TU_YEAR_TO_DAY, buf), 0);
        EXPECT_STREQ(buf, "2024");
        ASSERT_EQ(rt_interval_from_text("5 03", &d, k_day3_hour), 0);
        EXPECT_EQ(rt_interval_to_text(&d, k_day3_hour, buf), 0);
    });
    // The formatted reader takes the place of the ordinary one and does not fall back to it, so
    // the standard form is refused once DBTIME sets another order.
    typestest::in_child({{"USE_DTENV", "1"}, {"DBTIME", "%d.%m.%Y"}}, [&] {
        ASSERT_EQ(rt_locale_ready(), 0);
        EXPECT_EQ(rt_datetime_from_text("2024-03-05", &d, TU_YEAR_TO_DAY), -1277);
        ASSERT_EQ(rt_datetime_from_text("05.03.2024", &d, TU_YEAR_TO_DAY), 0);
        // The switch concerns input only: the value read as day, month, year is still written in
        // the standard form.
        EXPECT_EQ(dt_text(d, TU_YEAR_TO_DAY), "2024-03-05");
        EXPECT_EQ(rt_interval_from_text("5 03", &d, k_day3_hour), 0);
    });
}
