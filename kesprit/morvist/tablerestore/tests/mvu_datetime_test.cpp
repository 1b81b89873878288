/* DATETIME routines and stopwatches of the table-level restore, over the
** real value library with the clock fixed. */
#include "kesprit/morvist/tablerestore/mvu_datetime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "sqlclient/types/rt_clock.h"
#include "testsupport/trv_test.h"

namespace {

// The qualifier goes into the value before the parse, because it tells dtime_from_text which
// fields to expect. A text that does not parse fails the test with that text printed, but the
// value is still returned.
dtime_t make_dt(int32_t q, const char *text)
{
    dtime_t v{};
    v.dt_qualifier = static_cast<int16_t>(q);
    EXPECT_EQ(dtime_from_text(text, &v), 0) << text;
    return v;
}

std::string dt_text(const dtime_t &v)
{
    char buf[DTIME_TEXT_SIZE];
    EXPECT_EQ(dtime_to_text(&v, buf), 0);
    return buf;
}

// Gives one test a message log of its own. path is built from dir, so dir must stay declared
// first. The destructor's body runs before the members are destroyed, so the log is closed while
// dir still exists.
struct LogFile {
    trvtest::TempDir dir;
    std::string path = dir.file("msg.log");
    LogFile()
    {
        msg_log_close();
        msg_set_log_path(path.c_str());
    }
    ~LogFile() { msg_log_close(); }
    std::string text()
    {
        // The log is closed before it is read back. If no file was written the result is an empty
        // string, so a search for a message fails cleanly instead of failing on a missing file.
        msg_log_close();
        return trvtest::file_exists(path) ? trvtest::read_file(path) : "";
    }
};

TEST(MvuDatetime, AllocCopyCompareQualifiers)
{
    dtime_t *v = dt_malloc();
    ASSERT_NE(v, nullptr);
    // 3594 is 0x0E0A: 14 digits in the high byte, then start code 0 and end code 10 in the low
    // nibbles, which is YEAR TO SECOND. dt_malloc sets it without being asked.
    EXPECT_EQ(v->dt_qualifier, 3594);
    EXPECT_EQ(dt_cvasc("2024-03-05 10:07:09", v), 0);
    EXPECT_EQ(dt_text(*v), "2024-03-05 10:07:09");

    dtime_t copy{};
    EXPECT_EQ(dt_copy(v, &copy), 0);
    EXPECT_EQ(dt_compare(v, &copy), 0);
    dtime_t later = make_dt(3594, "2024-03-05 10:07:10");
    EXPECT_EQ(dt_compare(v, &later), -1);
    EXPECT_EQ(dt_compare(&later, v), 1);
    dtime_t day = make_dt(TU_YEAR_TO_DAY, "2024-03-05");
    EXPECT_EQ(dt_compare(v, &day), -2); /* qualifiers differ, whatever the values */

    dtime_t q{};
    // The digit count follows from the two codes, with four digits for a leading year and two for
    // another leading field. Codes 0 to 13 give 13 + 4 = 17 digits, so 0x110D or 4365; codes 4 to
    // 10 give 6 + 2 = 8 digits, so 0x084A or 2122.
    EXPECT_EQ(mvu_dt_set_qualifier(&q, 0, 13)->dt_qualifier, 4365);
    EXPECT_EQ(mvu_dt_set_qualifier(&q, 4, 10)->dt_qualifier, 2122);
    dt_free(v);
    dt_free(nullptr);
}

TEST(MvuDatetime, ErrorsAreReported)
{
    LogFile log;
    dtime_t v{};
    EXPECT_EQ(dt_copy(nullptr, &v), -1);
    EXPECT_EQ(dt_copy(&v, nullptr), -1);
    EXPECT_EQ(dt_cvasc("2024-01-01 00:00:00", nullptr), -2);
    // out starts at a live value, so the null checked after the refused date must have been
    // written by the call.
    dtime_t *out = reinterpret_cast<dtime_t *>(&v);
    EXPECT_EQ(mvu_dt_from_text("2024-02-30 00:00:00", &out), -1);
    EXPECT_EQ(out, nullptr);
    // 2024 is a leap year, so February 29 parses where February 30 did not. The value handed back
    // here is released with dt_free below.
    EXPECT_EQ(mvu_dt_from_text("2024-02-29 23:59:59", &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(dt_text(*out), "2024-02-29 23:59:59");
    int32_t day = 0;
    EXPECT_EQ(mvu_dt_to_date(out, &day), 0);
    dt_free(out);
    std::string text = log.text();
    EXPECT_NE(text.find("copying a variable with invalid ptr(src)"), std::string::npos) << "[" << text << "]";
    EXPECT_NE(text.find("copying a variable with invalid ptr(dst)"), std::string::npos);
    EXPECT_NE(text.find("Destinaton object is NULL"), std::string::npos);
    EXPECT_NE(text.find("Unable to convert date 2024-02-30 00:00:00 error (-1263)"), std::string::npos) << text;
}

/* Stored lengths, and a round trip against dec_store byte for byte. */
TEST(MvuDatetime, StoredFormsLoadBack)
{
    EXPECT_EQ(mvu_stored_length(3594), 8);          /* 14 digits, end code 10 */
    EXPECT_EQ(mvu_stored_length((16 << 8) | 2), 9); /* DECIMAL(16,2) */
    EXPECT_EQ(mvu_stored_length((32 << 8) | 1), 18); /* DECIMAL(32,1) */

    dtime_t in = make_dt(3594, "2024-03-05 10:07:09");
    uint8_t bytes[MVU_STORED_MAX + 8];
    // 0xEE is 238, which is no valid digit pair. A loader that read past the eight stored bytes
    // would meet it instead of a harmless zero.
    memset(bytes, 0xEE, sizeof bytes);
    dec_store(&in.dt_value, bytes, 8);
    dtime_t out{};
    EXPECT_EQ(mvu_dtime_from_stored(bytes, 3594, &out), 0);
    EXPECT_EQ(out.dt_qualifier, 3594);
    EXPECT_EQ(dt_compare(&in, &out), 0);
    uint8_t again[8];
    dec_store(&out.dt_value, again, 8);
    EXPECT_EQ(memcmp(bytes, again, 8), 0);

    // The words cover an even scale, an odd scale, scale 0 and the floating scale 255. -1234.5
    // needs the pairs 12, 34 and 50. Comparing the bytes after a second dec_store also catches a
    // value that is equal but normalised differently.
    for (int32_t w : {(16 << 8) | 2, (32 << 8) | 1, (5 << 8) | 0, (8 << 8) | 255}) {
        dec_t d{}, back{};
        ASSERT_EQ(dec_from_double(-1234.5, &d), 0);
        int32_t n = mvu_stored_length(w);
        uint8_t b[MVU_STORED_MAX];
        dec_store(&d, b, n);
        ASSERT_EQ(mvu_dec_from_stored(b, w, &back), 0) << w;
        uint8_t b2[MVU_STORED_MAX];
        dec_store(&back, b2, n);
        EXPECT_EQ(memcmp(b, b2, static_cast<size_t>(n)), 0) << w;
    }

    intrvl_t iv{};
    iv.dt_qualifier = TU_QUAL(4, TU_DAY, TU_SECOND) + (2 << 8); /* DAY(4)? built below */
    intrvl_t src{};
    src.dt_qualifier = static_cast<int16_t>(MVU_QUAL_DAY4_TO_F3);
    ASSERT_EQ(intv_from_text("12 01:02:03.456", &src), 0);
    int32_t n = mvu_stored_length(MVU_QUAL_DAY4_TO_F3);
    dec_store(&src.dt_value, bytes, n);
    EXPECT_EQ(mvu_intv_from_stored(bytes, MVU_QUAL_DAY4_TO_F3, &iv), 0);
    EXPECT_EQ(dec_compare(&iv.dt_value, &src.dt_value), 0);
}

/* The loader's own decoding of the packed form gives the value library's
** value (dec_load's) for every precision word: a table of forms, then
** random bytes mostly of valid digits. */
TEST(MvuDatetime, StoredDecimalIsTheLibrarysValue)
{
    // Loads the same bytes through both decoders and compares return code, sign, exponent and
    // digits. The library's failure codes are folded to -1 and its value set to NULL, since that
    // is what the loader must give for bytes it refuses.
    auto expect_same = [](const uint8_t *b, int32_t w) {
        dec_t want{}, got{};
        int32_t len = mvu_stored_length(w);
        int want_rc = dec_load(b, len, &want) == 0 ? 0 : -1;
        if (want_rc != 0) dec_set_null(&want);
        // The result is filled with 0x5A first, so a field the loader forgets to set shows up as a
        // difference.
        memset(&got, 0x5A, sizeof got);
        int got_rc = mvu_dec_from_stored(b, w, &got);
        std::string form;
        for (int32_t i = 0; i < len; i++) form += std::to_string(b[i]) + " ";
        SCOPED_TRACE("word " + std::to_string(w) + ": " + form);
        EXPECT_EQ(got_rc, want_rc);
        EXPECT_EQ(got.sign, want.sign);
        EXPECT_EQ(got.exponent, want.exponent);
        // The count must agree before the digits are compared, because it is the length of the
        // memcmp. ASSERT leaves just the lambda, so the caller goes on.
        ASSERT_EQ(got.ndigits, want.ndigits);
        EXPECT_EQ(memcmp(got.digits, want.digits, (size_t)want.ndigits), 0);
    };
    const int32_t d10_2 = (10 << 8) | 2;
    // A DECIMAL(10,2) takes six bytes: a head byte and five digit pairs. A head with the high bit
    // set is positive and its low seven bits are the exponent plus 64, so 0xC3 means exponent 3.
    // Negative values complement the head and the pairs: 0x3C, 87, 65, 43, 21, 22 reads as
    // exponent 3 with pairs 12, 34, 56, 78, 78, or -123456.7878.
    const std::vector<uint8_t> forms[] = {
        {0, 0, 0, 0, 0, 0},          /* NULL */
        {0, 0, 7, 0, 0, 0},          /* NULL: only the first two bytes count */
        {0xC0, 0, 0, 0, 0, 0},       /* zero */
        {0x3F, 0, 0, 0, 0, 0},       /* negative zero */
        {0xC3, 0, 12, 34, 56, 78},   /* a leading zero pair */
        {0xC3, 12, 34, 0, 0, 0},     /* trailing zero pairs */
        {0x3C, 87, 65, 43, 21, 22},  /* negative */
        {0x3C, 99, 99, 43, 21, 0},   /* negative, leading pairs complement to 0 */
        {0x3C, 0, 0, 0, 0, 1},       /* negative, last pair 1 */
        {0x00, 1, 0, 0, 0, 0},       /* negative, exponent 63 */
        {0xFF, 99, 99, 99, 99, 99},  /* exponent 63 */
        {0x80, 1, 2, 3, 4, 5},       /* exponent -64 */
        {0x80, 0, 2, 3, 4, 5},       /* below -64 */
        {0x7F, 99, 2, 3, 4, 5},      /* negative, below -64 */
        {0xC3, 12, 100, 56, 78, 90}, /* a digit byte above 99 */
        {0x3C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x80, 0, 0, 0, 0, 0},       /* zero at -64 */
    };
    for (const auto &f : forms) expect_same(f.data(), d10_2);
    // The seed is fixed, so a failing case comes back on the next run. The shift drops the low
    // bits of the generator, which repeat after short periods.
    uint32_t x = 4242;
    auto next = [&x](uint32_t mod) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % mod;
    };
    for (int k = 0; k < 200000; k++) {
        int32_t precision = 1 + (int32_t)next(32);
        // About one word in eight is floating; the others take a scale from 0 up to the precision
        // itself.
        int32_t scale = next(8) == 0 ? DEC_FLOATING_SCALE : (int32_t)next((uint32_t)precision + 1);
        int32_t w = (precision << 8) | scale;
        uint8_t b[MVU_STORED_MAX];
        int32_t len = mvu_stored_length(w);
        b[0] = (uint8_t)next(256);
        for (int32_t i = 1; i < len; i++) {
            // Out of 16 draws, one gives 0, one gives 99, one gives an arbitrary byte and thirteen
            // give 0 to 99. The values 0 and 99 are favoured because they are where the complement
            // of a negative number borrows or vanishes.
            uint32_t kind = next(16);
            b[i] = kind == 0 ? 0 : kind == 1 ? 99 : kind == 2 ? (uint8_t)next(256) : (uint8_t)next(100);
        }
        // NULL needs the first two bytes both zero, which chance alone would rarely give. These
        // two draws produce it in at least one case out of 256.
        if (next(16) == 0) b[1] = 0;
        if (next(16) == 0) b[0] = 0;
        expect_same(b, w);
        // Stops at the first failing case, so the output holds one trace and not thousands.
        if (HasFailure()) break;
    }
}

/* Refused words and lengths give -1 and a NULL value, never stale digits. */
TEST(MvuDatetime, StoredFormsRefused)
{
    // 0x11 is 17, a valid digit pair, so the refusals in the two loops below come from the word
    // and not from the bytes.
    uint8_t bytes[64];
    memset(bytes, 0x11, sizeof bytes);
    dtime_t v = make_dt(3594, "2024-03-05 10:07:09");
    // No digits at all, 14 digits where codes 0 to 15 need 19, 10 digits where 0 to 10 need 14,
    // 255 digits, and two words that do not fit in 16 unsigned bits.
    const int32_t bad_dt[] = {0x0000, 0x0E0F, 0x0A0A /* digits do not fit */, 0xFF0A, 0x12345, -1};
    for (int32_t q : bad_dt) {
        // The value is made good again each time, so the NULL sign must come from this very call.
        v = make_dt(3594, "2024-03-05 10:07:09");
        EXPECT_EQ(mvu_dtime_from_stored(bytes, q, &v), -1) << q;
        EXPECT_EQ(v.dt_value.sign, DEC_NULL_SIGN) << q;
    }
    intrvl_t iv{};
    EXPECT_EQ(mvu_intv_from_stored(bytes, 0x0E0A + (40 << 8), &iv), -1);
    EXPECT_EQ(iv.dt_value.sign, DEC_NULL_SIGN);
    dec_t d{};
    // Precision 0, precision 33, a scale above the precision, a word wider than 16 bits, and
    // precision 255.
    for (int32_t w : {0, (33 << 8), (10 << 8) | 11, 0x1FFFF, (255 << 8) | 255}) {
        ASSERT_EQ(dec_from_long(7, &d), 0);
        EXPECT_EQ(mvu_dec_from_stored(bytes, w, &d), -1) << w;
        EXPECT_EQ(d.sign, DEC_NULL_SIGN) << w;
    }
    /* A digit byte above 99 is no packed value. */
    uint8_t junk[8] = {0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(mvu_dtime_from_stored(junk, 3594, &v), -1);
    EXPECT_EQ(v.dt_value.sign, DEC_NULL_SIGN);
    EXPECT_EQ(mvu_dtime_from_stored(nullptr, 3594, &v), -1);
}

TEST(MvuDatetime, StrptimeAndEpoch)
{
    struct tm tm;
    const char *rest = mvu_strptime("2024-03-05 10:07:09", "%Y-%m-%d %X", &tm);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(*rest, '\0');
    // struct tm counts years from 1900 and months from 0, so 2024 is 124 and March is 2. A
    // tm_isdst of -1 leaves it to mktime to find out whether daylight time applies.
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 2);
    EXPECT_EQ(tm.tm_mday, 5);
    EXPECT_EQ(tm.tm_hour, 10);
    EXPECT_EQ(tm.tm_min, 7);
    EXPECT_EQ(tm.tm_sec, 9);
    EXPECT_EQ(tm.tm_isdst, -1);
    rest = mvu_strptime("2024-03-05 10:07:09.12345", "%Y-%m-%d %X", &tm);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, ".12345");
    // Missing seconds, wrong separators, a year and a second too long for an int, and an empty
    // month.
    const char *bad[] = {"2024-03-05 10:07", "2024/03/05 10:07:09", "99999999999-03-05 10:07:09",
                         "2024-03-05 10:07:99999999999", "2024--05 10:07:09"};
    for (const char *t : bad) EXPECT_EQ(mvu_strptime(t, "%Y-%m-%d %X", &tm), nullptr) << t;
    EXPECT_EQ(mvu_strptime("2024", "%Q", &tm), nullptr);
    EXPECT_NE(mvu_strptime("5", "%e", &tm), nullptr);
    EXPECT_EQ(tm.tm_mday, 5);

    // The epoch value depends on the local zone, so TZ is set and tzset called before the
    // conversion. In UTC, March 5 2024 is day 19787, and 19787 * 86400 + 36429 = 1709633229.
    trvtest::EnvVar tz("TZ", "UTC");
    tzset();
    dtime_t v = make_dt(3594, "2024-03-05 10:07:09");
    int64_t secs = 0;
    EXPECT_EQ(dt_to_time_t(&v, &secs), 0);
    EXPECT_EQ(secs, 1709633229);
    v.dt_value.sign = DEC_NULL_SIGN; /* a NULL value has an empty text */
    EXPECT_EQ(dt_to_time_t(&v, &secs), -1);
}

TEST(MvuDatetime, CurrentAndExtendFollowTheFixedClock)
{
    dtime_t now = make_dt(MVU_QUAL_YEAR_TO_F5, "2024-03-05 10:07:09.12345");
    rt_set_fixed_now(&now.dt_value);
    dtime_t v = make_dt(3594, "2000-01-01 00:00:00");
    EXPECT_EQ(mvu_dt_set_current(&v), 0);
    // The call replaces the qualifier too: 3594 becomes 4879, or 0x130F, with 19 digits and end
    // code 15, so the five fraction digits are kept.
    EXPECT_EQ(v.dt_qualifier, 4879);
    EXPECT_EQ(dt_text(v), "2024-03-05 10:07:09.12345");
    EXPECT_EQ(mvu_dt_set_current(nullptr), 0);
    dtime_t day{};
    // The target's qualifier must be set beforehand, since it decides which fields mvu_dt_extend
    // keeps.
    day.dt_qualifier = TU_YEAR_TO_DAY;
    EXPECT_EQ(mvu_dt_extend(&v, &day), 0);
    EXPECT_EQ(dt_text(day), "2024-03-05");
    char buf[64];
    EXPECT_EQ(mvu_dt_format(&v, buf, sizeof buf, "%Y/%m/%d"), 0);
    EXPECT_STREQ(buf, "2024/03/05");
    // The fixed time is global to the library, so it is lifted here; later tests would otherwise
    // still see it.
    rt_set_fixed_now(nullptr);
}

TEST(MvuDatetime, Stopwatches)
{
    dtime_t t0 = make_dt(MVU_QUAL_YEAR_TO_F5, "2024-03-05 10:00:00.00000");
    dtime_t t1 = make_dt(MVU_QUAL_YEAR_TO_F5, "2024-03-05 11:02:03.50000");
    dtime_t t2 = make_dt(MVU_QUAL_YEAR_TO_F5, "2024-03-06 12:00:00.00000");
    char buf[80];
    rt_set_fixed_now(&t0.dt_value);
    // Slots 3 and 10 run at the same time, and stopping one must not disturb the other. Slot 10 is
    // the highest that works, as the refusals of 11 below show.
    mvu_timer_start(3);
    mvu_timer_start(10);
    rt_set_fixed_now(&t1.dt_value);
    mvu_timer_stop(3);
    ASSERT_EQ(mvu_timer_format(3, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "01 H 02 M 03.500 S");
    // Both calls look at the seconds field, not at the whole span: 1 h 2 min 3.5 s gives 3 and 35,
    // not 3723 and 37235.
    EXPECT_EQ(mvu_timer_seconds(3), 3);
    EXPECT_EQ(mvu_timer_tenths(3), 35);
    /* 26 hours show as 2: the days are not printed. */
    rt_set_fixed_now(&t2.dt_value);
    mvu_timer_stop(10);
    ASSERT_EQ(mvu_timer_format(10, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf).substr(0, 4), "02 H");
    rt_set_fixed_now(nullptr);
    for (int32_t slot : {11, -1, 1000}) {
        mvu_timer_start(slot);
        mvu_timer_stop(slot);
        EXPECT_EQ(mvu_timer_format(slot, buf, sizeof buf), -1);
        EXPECT_EQ(mvu_timer_seconds(slot), -1);
        EXPECT_EQ(mvu_timer_tenths(slot), -1);
    }
    // The point moves two places to the right, so 3.500 becomes 350.0. With a single digit after
    // the point there is no room to move, and the text stays as it was.
    char text[16] = "3.500";
    mvu_point_two_places(text);
    EXPECT_STREQ(text, "350.0");
    char shorter[16] = "3.5";
    mvu_point_two_places(shorter);
    EXPECT_STREQ(shorter, "3.5");
}

} // namespace
