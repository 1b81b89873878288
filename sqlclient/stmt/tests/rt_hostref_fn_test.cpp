/*
** By-reference value functions and the list side of the statement
** interface: padding, the qualifier table and its errors, dates beyond 16
** bits, error-message texts with long parameters, the interrupt callback,
** the host-variable lists (reservation, appends beyond it, type settling,
** entries reserved but not bound), the per-thread item list and scratch
** buffer of two threads at once, names that are too long, and the
** WHENEVER STOP report byte for byte.
*/
#include <gtest/gtest.h>

#include <vector>

#include <cstring>
#include <string>
#include <thread>

#include "sqlclient/core/rt_msgcat.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_hostref_stmt.h"
#include "genlib/rdatefmt.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dtarith.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_numfmt.h"
#include "sqlclient/types/rt_types.h"
#include "testsupport/trv_test.h"

namespace
{

// Calls the by-reference value functions and the list functions directly, with no server and no
// connection. Before each fixture test the library is initialised and the thread's SQLCA cleared,
// so a code read later comes from that test's own calls. Arguments go in by pointer with text
// lengths counted apart; results come back as a return value or through a status variable, which
// several tests preset to 1 so that a call leaving it untouched is noticed. Host-variable lists
// are begun with a count and then filled one entry per call. The last test needs no fixture,
// because the call it checks ends the process.
class HostRefFn : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;
    // Must stay declared after dir: members are initialised in declaration order and this one
    // reads dir.path(). Destruction runs the other way, so the variable object goes before the
    // directory it names.
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};

    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so the tests can use the state
        // without checking it again.
        ASSERT_EQ(rt_library_init(), 0);
        ASSERT_NE(rt_sql_state(), nullptr);
        rt_clear_sqlca(rt_sql_state());
    }
};

TEST_F(HostRefFn, PadString)
{
    char f[5];
    // The field is filled to its full width with no terminator, which is why it is compared as
    // std::string(f, 5). The newline that ends the text does not reach the field: 3 bytes "ab\n"
    // give two letters and three blanks.
    EXPECT_EQ(host_pad_string("ab\n", 3, f, 5), 0);
    EXPECT_EQ(std::string(f, 5), "ab   ");
    // Seven bytes into five: the first five are still stored and the code reports the cut, so a
    // nonzero return does not mean the field is unset.
    EXPECT_EQ(host_pad_string("abcdefg", 7, f, 5), -22234);
    EXPECT_EQ(std::string(f, 5), "abcde");
    EXPECT_EQ(host_pad_string("", 0, f, 5), 0);
    EXPECT_EQ(std::string(f, 5), "     ");
    EXPECT_EQ(host_pad_string("abc", -4, f, 5), 0); /* a negative length counts as 0 */
    EXPECT_EQ(std::string(f, 5), "     ");
}

TEST_F(HostRefFn, QualifierTable)
{
    // Kind 10 is a DATETIME and 14 an INTERVAL. A qualifier holds the digit count in its high byte
    // and the first and last field in the two halves of the low byte. Year to second is
    // 4+2+2+2+2+2 = 14 digits from field 0 to field 10, so 0x0E0A. For an INTERVAL, day(5) to
    // second counts 5+2+2+2 = 11, so 0x0B4A; a DATETIME ignores the (5) and counts 8, so 0x084A.
    struct Case {
        int32_t kind;
        const char *text;
        int32_t rc;
        int32_t qual;
    } cases[] = {
        {10, "year to second", 0, 0x0E0A},
        {10, "year to fraction(5)", 0, 0x130F},
        {10, "fraction to fraction", 0, 0x03CD},
        {14, "day(5) to second", 0, 0x0B4A},
        {10, "day(5) to second", 0, 0x084A},
        {10, "  YEAR   TO   Month  ", 0, 0x0602},
        {14, "year to day", -1268, 0},
        {10, "second to year", -1268, 0},
        {10, "hours to second", -1263, 0},
        {10, "year to month day", -1264, 0},
        {14, "day(0) to hour", -1261, 0},
        {14, "day(x) to hour", -1262, 0},
        {10, "year to fraction(6)", -1261, 0},
        {10, "year to second(2)", -1268, 0},
        {10, "year from second", -1263, 0},
        {10, "yearyearyear to second", -1268, 0},
        {10, "year to fraction(5", -1268, 0},
    };
    for (const Case &c : cases) {
        int16_t q = 0;
        EXPECT_EQ(qualifier_parse(c.kind, c.text, &q), c.rc) << c.text;
        // The qualifier is compared after a success only; for a refused text the table checks just
        // the code, so a caller should not rely on what is left in q.
        if (c.rc == 0) {
            EXPECT_EQ(q, c.qual) << c.text;
        }
    }
    // The by-reference form gets the text as a blank-padded field: the length passed includes the
    // trailing blanks, and they must not disturb the parse. Status starts at 1 so that the 0 below
    // has to be written by the call.
    char text[] = "year to day                   ";
    int32_t len = (int32_t)strlen(text), flag = 0, status = 1;
    int16_t q = 0;
    hostref_qualifier_parse(&flag, text, &len, &q, &status);
    EXPECT_EQ(status, 0);
    // Eight digits, 4+2+2, from field 0 to field 4.
    EXPECT_EQ(q, 0x0804);
    char out[20];
    int32_t olen = 20;
    hostref_qualifier_text(&flag, &q, out, &olen, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(out, 20), "year to day         ");
}

TEST_F(HostRefFn, DatesBeyondSixteenBitsAreRefused)
{
    // 67560 is 65536 + 2024. Cut to 16 bits it would become the valid year 2024, so the range has
    // to be checked on the full 32-bit value before any narrowing.
    int32_t mdy[3] = {12, 31, 67560};
    int32_t date = 0, status = 0;
    hostref_date_from_mdy(mdy, &date, &status);
    EXPECT_EQ(status, -1204);
    mdy[2] = 2024;
    hostref_date_from_mdy(mdy, &date, &status);
    ASSERT_EQ(status, 0);
    int32_t back[3] = {};
    hostref_date_to_mdy(&date, back, &status);
    EXPECT_EQ(back[0], 12);
    EXPECT_EQ(back[1], 31);
    EXPECT_EQ(back[2], 2024);
    int32_t wd = -1;
    // The weekday comes back as the return value; the second argument is a result variable too. 2
    // for a Tuesday means the count starts with 0 on Sunday.
    EXPECT_EQ(hostref_date_weekday(&date, &wd), 2); /* a Tuesday */
    int32_t y = 2024, r = 0;
    EXPECT_EQ(hostref_leap_year(&y, &r), 1);
    // The month gets its own code, -1205, where the year gave -1204. The year is 2024 by now, so
    // the month is the one part that can be refused.
    mdy[0] = 70000;
    hostref_date_from_mdy(mdy, &date, &status);
    EXPECT_EQ(status, -1205);
}

/* DATETIME and INTERVAL arithmetic, number masks and date masks give the
** value library's own results, padded into the fields. */
TEST_F(HostRefFn, ArithmeticAndMasksAgreeWithTheValueLibrary)
{
    int16_t ysec = 0, dsec = 0;
    ASSERT_EQ(qualifier_parse(10, "year to second", &ysec), 0);
    ASSERT_EQ(qualifier_parse(14, "day to second", &dsec), 0);
    // The first operand carries three trailing blanks and its length counts them, as a padded
    // field would; the second has none. Both must parse to plain date-times.
    std::string a = "2024-03-05 10:00:00   ", b = "2024-03-04 09:30:00";
    int32_t al = (int32_t)a.size(), bl = (int32_t)b.size();
    char field[30];
    int32_t fl = 30, status = 1;
    hostref_dtime_diff(a.data(), &al, &ysec, b.data(), &bl, &ysec, field, &fl, &dsec, &status);
    ASSERT_EQ(status, 0);
    // The expected text is built with the value library itself: parse both operands, subtract into
    // an INTERVAL with the same day to second qualifier, convert to text and pad to the field's 30
    // characters. The difference is one day and 30 minutes.
    dtime_t x{}, y{};
    x.dt_qualifier = y.dt_qualifier = ysec;
    ASSERT_EQ(dtime_from_text("2024-03-05 10:00:00", &x), 0);
    ASSERT_EQ(dtime_from_text("2024-03-04 09:30:00", &y), 0);
    intrvl_t d{};
    d.dt_qualifier = dsec;
    ASSERT_EQ(dtime_subtract(&x, &y, &d), 0);
    char want[100] = "";
    ASSERT_EQ(intv_to_text(&d, want), 0);
    std::string w(want);
    w.resize(30, ' ');
    EXPECT_EQ(std::string(field, 30), w);

    std::string iv = "1 02:00:00";
    int32_t il = (int32_t)iv.size();
    // 5 March 10:00 plus 1 day 2 hours is 6 March 12:00; the subtraction below gives 4 March
    // 08:00. Just the first 19 characters are compared, the length of a year to second text.
    hostref_dtime_add(a.data(), &al, &ysec, iv.data(), &il, &dsec, field, &fl, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(std::string(field, 19), "2024-03-06 12:00:00");
    hostref_dtime_sub(a.data(), &al, &ysec, iv.data(), &il, &dsec, field, &fl, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(std::string(field, 19), "2024-03-04 08:00:00");

    /* Format conversion without a text, without a field. */
    std::string blank(8, ' '), fmt = "%Y";
    int32_t bl8 = 8, fml = 2, zero = 0;
    // A text of nothing but blanks counts as no text, -1272. The next call has a proper text but a
    // field of length 0, which gets a different code, -1273.
    hostref_intv_fmt_in(blank.data(), &bl8, fmt.data(), &fml, field, &fl, &dsec, &status);
    EXPECT_EQ(status, -1272);
    hostref_intv_fmt_in(iv.data(), &il, fmt.data(), &fml, field, &zero, &dsec, &status);
    EXPECT_EQ(status, -1273);

    int32_t n = 1234567;
    std::string mask = "#,###,###.##";
    int32_t ml = (int32_t)mask.size();
    // The mask is passed with its length, while the library call used for comparison takes a
    // terminated string. Both must give the same text once the expected one is padded to 30.
    hostref_long_fmt(&n, mask.data(), &ml, field, &fl, &status);
    ASSERT_EQ(status, 0);
    char nbuf[100] = "";
    ASSERT_EQ(long_to_text_mask(n, mask.c_str(), nbuf), 0);
    std::string nw(nbuf);
    nw.resize(30, ' ');
    EXPECT_EQ(std::string(field, 30), nw);

    int32_t mdy[3] = {3, 5, 2024}, day = 0;
    hostref_date_from_mdy(mdy, &day, &status);
    ASSERT_EQ(status, 0);
    std::string dmask = "dd.mm.yyyy";
    int32_t dml = (int32_t)dmask.size();
    hostref_date_to_mask(&day, dmask.data(), &dml, field, &fl, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(std::string(field, 12), "05.03.2024  ");
    int32_t back = 0;
    std::string dtext = "05.03.2024";
    int32_t dtl = (int32_t)dtext.size();
    // The reverse conversion with the same mask must return the day number that produced the text,
    // so the pair is checked as a round trip.
    hostref_date_from_mask(&back, dmask.data(), &dml, dtext.data(), &dtl, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(back, day);
    // A mask of 300 characters is refused with -22275, the code that other overlong texts in these
    // tests get, and is not cut to fit.
    std::string longmask(300, 'd');
    int32_t lml = 300;
    hostref_date_to_mask(&day, longmask.data(), &lml, field, &fl, &status);
    EXPECT_EQ(status, -22275);

    // The length counts the four characters without the terminator, so the terminator stays in
    // place and EXPECT_STREQ can read the array after both calls.
    char up[] = "abc ";
    int32_t ul = 4;
    hostref_upper(up, &ul);
    EXPECT_STREQ(up, "ABC ");
    hostref_lower(up, &ul);
    EXPECT_STREQ(up, "abc ");
}

TEST_F(HostRefFn, ErrorMessageWithALongParameter)
{
    host_sqlca_t rec;
    memset(&rec, 0, sizeof rec);
    rec.sqlcode = -206;
    // The stated length is what is refused here, with -22275. Below, the length drops to 5 and
    // just the first five bytes are replaced, so the parameter is bounded by sqlerrml and not by a
    // terminator.
    rec.sqlerrml = 300;
    memset(rec.sqlerrmc, 'p', sizeof rec.sqlerrmc);
    char field[400];
    int32_t len = 400, status = 1;
    hostref_error_message(&rec, field, &len, &status);
    EXPECT_EQ(status, -22275);
    /* 206 has one "%s": the parameter takes its place, copied. */
    rec.sqlerrml = 5;
    memcpy(rec.sqlerrmc, "tab_x", 5);
    hostref_error_message(&rec, field, &len, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(std::string(field, 400).find("tab_x"), std::string::npos) << std::string(field, 80);
    // The finished message does not fit into 10 characters, which gives -1232; the same record
    // worked with 400 just before.
    int32_t short_len = 10;
    hostref_error_message(&rec, field, &short_len, &status);
    EXPECT_EQ(status, -1232);
    /* No conversion of the catalog text is ever read as a format. */
    EXPECT_EQ(std::string(field, 400).find("%s"), std::string::npos);
}

/* A catalog the program forced, whose texts hold other conversions: the
** parameter takes the place of the first "%s" and every other "%" stays as
** the catalog has it; a text without "%s" is given as it is. Nothing is
** read as a format (ASan and the result would show a stray argument). */
TEST_F(HostRefFn, ForcedCatalogWithOtherConversions)
{
    // The catalog is compiled from a text file by the mkmsgcat tool, one line per message number,
    // and then forced by path for the lookups that follow.
    const std::string path = dir.path() + "/forced.qem";
    trvtest::write_file(path + ".txt", "-206 %d %s is not in the database %n.\n-207 %x%% no string %d\n");
    trvtest::ChildResult made =
        trvtest::run_program({trvtest::product_dir() + "/../tools/mkmsgcat", "-o", path, path + ".txt"});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(msg_force_catalog(path.c_str()), 0);
    host_sqlca_t rec;
    memset(&rec, 0, sizeof rec);
    rec.sqlerrml = 5;
    memcpy(rec.sqlerrmc, "tab_x", 5);
    struct Case {
        int32_t code;
        std::string want;
    } cases[] = {
        {-206, "%d tab_x is not in the database %n."},
        {-207, "%x%% no string %d"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        rec.sqlcode = c.code;
        char field[60];
        int32_t len = (int32_t)sizeof field, status = 1;
        hostref_error_message(&rec, field, &len, &status);
        EXPECT_EQ(status, 0);
        std::string got(field, sizeof field);
        EXPECT_EQ(got.substr(0, c.want.size()), c.want);
        // Behind the expected text the field may hold blanks and a newline, nothing else; one
        // extra character from a wrongly read conversion would be found here.
        EXPECT_EQ(got.find_first_not_of(" \n", c.want.size()), std::string::npos) << got;
    }
    // The forced path is process-wide for the tests that follow, so it is taken back and the open
    // catalog closed before the temporary directory goes away.
    msg_force_catalog(nullptr);
    msg_catalog_close_api();
}

TEST_F(HostRefFn, SetBreakBlankAndNamed)
{
    int32_t t = -1, status = 1;
    // A blank name stands for the current connection, and there is none, hence -437. The
    // 129-character name is refused for its length, before any connection could matter.
    char blank[8];
    memset(blank, ' ', sizeof blank);
    int32_t bl = 8;
    hostref_set_break(&t, blank, &bl, &status);
    EXPECT_EQ(status, -437); /* no current connection */
    std::string longname(129, 'n');
    int32_t ll = 129;
    hostref_set_break(&t, longname.data(), &ll, &status);
    EXPECT_EQ(status, -22275);
}

/* A statement's values are counted in 16 bits on the wire (the BYTE/TEXT
** exchange too): a list asked for more than 32,767 holds 32,767, and the
** value past them is refused (-428, pending until the next call), never
** sent with a wrapped count. */
TEST_F(HostRefFn, ListsHoldAtMost32767Values)
{
    int32_t many = 40000;
    hostref_inputs_begin(&many);
    // The second begin starts the list afresh and, unlike the by-reference entry, returns the list
    // so that its count can be read. The binds below fill this new list from its first entry.
    sqlda *h = hostvar_inputs_begin_cur(40000);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->sqld, 32767);
    // Two more than the limit: v[32767] is the value with no entry left, and v[32768] is bound
    // just to collect the error that value left behind.
    std::vector<int32_t> v(32769, 7);
    int32_t t = HOST_INT, l = 4;
    int failed = 0;
    for (int i = 0; i < 32767; i++)
        if (hostref_bind_input_noind(&t, &v[(size_t)i], &l) != 0) failed++;
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(hostref_bind_input_noind(&t, &v[32767], &l), 0);    /* not stored */
    EXPECT_EQ(hostref_bind_input_noind(&t, &v[32768], &l), -428); /* its pending error */
}

TEST_F(HostRefFn, ListsReserveAppendAndSettle)
{
    int32_t three = 3;
    hostref_inputs_begin(&three);
    int32_t a[5] = {};
    int32_t t = HOST_INT, l = 4;
    for (int i = 0; i < 3; i++) EXPECT_EQ(hostref_bind_input_noind(&t, &a[i], &l), 0);
    // A bind beyond the reserved count still returns 0. The caller learns of it one call later, so
    // the result of a last bind alone does not prove that it was stored.
    EXPECT_EQ(hostref_bind_input_noind(&t, &a[3], &l), 0);      /* not stored */
    EXPECT_EQ(hostref_bind_input_noind(&t, &a[4], &l), -428);   /* the pending error of the fourth */
    sqlda *h = hostvar_inputs_begin_cur(2);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->sqld, 2);
    /* A reserved entry not bound is empty. */
    EXPECT_EQ(h->sqlvarp[0].sqlvalue, nullptr);
    int16_t s2 = 0;
    int32_t two = 2, len3 = 3;
    // The length settles the type: HOST_INT with 2 bytes is stored as HOST_SHORT, while 3 bytes
    // match no integer and give -430.
    EXPECT_EQ(hostref_bind_input_noind(&t, &s2, &two), 0);
    EXPECT_EQ(h->sqlvarp[0].sqltype, HOST_SHORT);
    EXPECT_EQ(hostref_bind_input_noind(&t, &s2, &len3), -430);
    int64_t big = 0;
    int32_t bt = HOST_BIGINT, eight = 8;
    hostref_outputs_begin(&three);
    EXPECT_EQ(hostref_bind_output_noind(&bt, &big, &eight), 0);
    sqlda *o = hostvar_outputs_begin_cur(1);
    (void)o;
    /* without a connection the BIGINT capability is absent */
    hostref_outputs_begin(&three);
    hostref_bind_output_noind(&bt, &big, &eight);
    sqlda *o2 = hostvar_outputs_begin_cur(3);
    (void)o2;
    sqlvar e;
    // The length argument decides here as well. With no connection to offer BIGINT the entry
    // becomes HOST_LONG, and a HOST_DOUBLE of 4 bytes becomes HOST_FLOAT. Lengths that fit no form
    // are refused: 8 for a date with -432, 2 for a float with -431.
    hostvar_list_set(&e, HOST_BIGINT, &big, 8, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(e.sqltype, HOST_LONG);
    hostvar_list_set(&e, HOST_DOUBLE, &big, 4, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(e.sqltype, HOST_FLOAT);
    EXPECT_EQ(hostvar_list_set(&e, HOST_DATE, &big, 8, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0), -432);
    EXPECT_EQ(hostvar_list_set(&e, HOST_FLOAT, &big, 2, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0), -431);
}

TEST_F(HostRefFn, NamesLongerThan128AreRefused)
{
    std::string name(129, 'c');
    int32_t len = 129;
    // An overlong cursor name gives -484, both returned and left in the SQLCA. An overlong
    // descriptor name gives -483, even where the cursor name beside it is fine, as in the PUT
    // below.
    EXPECT_EQ(hostref_close(name.data(), &len), -484);
    EXPECT_EQ(*rt_sqlcode(), -484);
    int32_t zero = 0, one = 1;
    std::string desc(130, 'd');
    int32_t dlen = 130, nlen = 3;
    EXPECT_EQ(hostref_put("abc", &zero, desc.data(), &nlen, &dlen), -483);
    EXPECT_EQ(hostref_descr_allocate(desc.data(), &one, &dlen), -483);
    int32_t neg = -5;
    // A negative length counts as 0, trailing blanks are not counted, and a zero byte ends the
    // text even when letters follow it.
    EXPECT_EQ(field_text_length("abc", &neg), 0);
    int32_t six = 6;
    EXPECT_EQ(field_text_length("ab    ", &six), 2);
    EXPECT_EQ(field_text_length("\0ab   ", &six), 0);
}

/* Two threads build different item lists and scratch texts at once; each
** sees only its own. */
TEST_F(HostRefFn, ItemListAndScratchArePerThread)
{
    // Results leave the threads through ok, which the main thread reads after the joins, so no
    // lock is needed. The tag is both item number and fill byte: a buffer shared by the two
    // threads would show the other's letter in the check loop.
    auto work = [](char tag, bool *ok) {
        rt_library_init();
        *ok = rt_sql_state() != nullptr;
        for (int round = 0; round < 200 && *ok; round++) {
            int32_t n = 4;
            hostref_items_begin(&n);
            int16_t item = (int16_t)tag;
            int32_t type = HOST_INT, len = 4;
            int16_t q = 0;
            int32_t var = 0;
            hostref_item_add(&item, &type, &q, &var, &len);
            char *s = hostref_scratch(64);
            if (s == nullptr) {
                *ok = false;
                break;
            }
            memset(s, tag, 64);
            for (int i = 0; i < 64; i++)
                if (s[i] != tag) *ok = false;
        }
        // Each thread gives back its own block before it ends; it has to do so itself, because
        // rt_thread_state() names the calling thread's block.
        rt_thread_block_free(rt_thread_state());
    };
    bool ok1 = false, ok2 = false;
    std::thread t1(work, 'a', &ok1), t2(work, 'b', &ok2);
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

TEST_F(HostRefFn, WheneverStopReport)
{
    rt_sqlca_t *ca = rt_sqlca();
    ca->sqlcode = -100;
    memset(ca->sqlerrm, 0, sizeof ca->sqlerrm);
    strcpy(ca->sqlerrm, "tab");
    // The eight bytes have no terminator, so the report must print this field by its width. The
    // warning flags are eight single bytes too, with just the first and last set, which shows that
    // the report walks the whole array.
    memcpy(ca->sqlerrp, "XY      ", 8);
    for (int i = 0; i < 6; i++) ca->sqlerrd[i] = i;
    memcpy(ca->sqlwarn, "W      W", 8);
    testing::internal::CaptureStderr();
    hostref_whenever_stop();
    std::string got = testing::internal::GetCapturedStderr();
    std::string want = "\nProgram stopped by WHENEVER STOP\nsqlca:\n sqlcode:-100\n sqlerrm: 'tab'\n"
                       " sqlerrp: 'XY      '\n sqlerrd:\n sqlerrd(1)=0\n        (2)=1\n        (3)=2\n"
                       "        (4)=3\n        (5)=4\n        (6)=5\n sqlwarn.sqlwarn0:W\n"
                       "        .sqlwarn1: \n        .sqlwarn2: \n        .sqlwarn3: \n        .sqlwarn4: \n"
                       "        .sqlwarn5: \n        .sqlwarn6: \n        .sqlwarn7:W\n\n";
    EXPECT_EQ(got, want);
}

TEST(HostRefFatal, FatalMessageEndsTheProcess)
{
    // EXPECT_EXIT runs the call in a child process, so the exit with code 1 does not end the test
    // program. Of the 200 letters the pattern wants exactly 130 between the prefix and the line
    // end, which pins where the message is cut.
    EXPECT_EXIT(hostref_fatal_message(std::string(200, 'z').c_str()), ::testing::ExitedWithCode(1),
                "ZANTIQ RUNTIME ERROR\nZANTIQ: z{130}\r\n");
}

} // namespace
