/*
** Tests of the date and time formats of a locale state: the DBDATE
** translation, the date format in force at set-up (DBDATE, GL_DATE, the
** US English default), the month and era name lists of real locales and
** the DATETIME format cache under USE_DTENV. Set-ups run in child
** processes whose locale variables are only those given.
*/
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_loctime.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/tests/types_child.h"

namespace {

/* The value types' child runner: the same locale variables, an own
** platform root. */
using typestest::in_child;

/* Every name of a chain, head node first. */
std::vector<std::string> names(const rt_time_name_list_t *node)
{
    std::vector<std::string> out;
    for (; node != nullptr; node = node->next)
        for (int32_t i = 0; i < node->count; i++) out.emplace_back(node->names[i]);
    return out;
}

int32_t nodes(const rt_time_name_list_t *node)
{
    int32_t n = 0;
    for (; node != nullptr; node = node->next) n++;
    return n;
}

rt_locale_time_part_t &time_part() { return rt_thread_locale()->state->time; }

} // namespace

/* The DBDATE forms and what they translate to; refused ones give -1212,
** including one whose translation would not fit the 19-byte buffer. */
TEST(RtLocTime, DbdateTranslation)
{
    struct Case {
        const char *dbdate;
        int32_t rc;
        const char *format;
        int32_t order[3];
        int32_t era;
    } cases[] = {
        {"MDY4/", 0, "%m/%d/%iY", {2, 1, 3}, 0},
        {"DMY2.", 0, "%d.%m.%iy", {1, 2, 3}, 0},
        {"Y4MD-", 0, "%iY-%m-%d", {3, 2, 1}, 0},
        {"MDY40", 0, "%m%d%iY", {2, 1, 3}, 0},
        {"GY2MD/", 0, "%Eg%02.2Ey/%m/%d", {3, 2, 1}, 3},
        {"Y2MD/C1", 0, "%Eg%03.3Ey/%m/%d", {3, 2, 1}, 2},
        {"Y4MD/C2", 0, "%EC%04.4Ey/%m/%d", {3, 2, 1}, 2},
        {"NY2MD/", 0, "%Eg%02.2Ey/%m/%d", {3, 2, 1}, 1},
        {"mdyy,", 0, "%m,%d,%iy", {2, 1, 3}, 0},
        {"EYMD/", 0, "%EC%02.2Ey/%m/%d", {3, 2, 1}, 3},
        {"MDY4xJ2", 0, "%m/%d/%EC%04.4Ey", {2, 1, 3}, 1},
        {"MD", 0, "%m/%d/", {2, 1, 0}, 0},
        /* One era year fits (16 characters); two never do. */
        {"EY4DM/", 0, "%EC%04.4Ey/%d/%m", {3, 1, 2}, 3},
        {"DMY", -1212, nullptr, {}, 0},
        {"", -1212, nullptr, {}, 0},
        {"Y3MD/", -1212, nullptr, {}, 0},
        {"MDY4C1", -1212, nullptr, {}, 0},
        {"MDY4/C3", -1212, nullptr, {}, 0},
        {"MDY4/X", -1212, nullptr, {}, 0},
        {"NyMD/", -1212, nullptr, {}, 0},
        {"MQY4/", -1212, nullptr, {}, 0},
        /* Three era years would write 32 characters. */
        {"EY4EY4EY4", -1212, nullptr, {}, 0},
        {"EY4EY4D", -1212, nullptr, {}, 0},
    };
    for (const Case &c : cases) {
        for (int given = 0; given < 2; given++) {
            char buf[RT_DBDATE_FORMAT_SIZE];
            memset(buf, 'z', sizeof buf);
            char *format = nullptr;
            int32_t era = -1;
            int32_t order[3] = {9, 9, 9};
            int32_t rc = rt_dbdate_to_gl_date(c.dbdate, &format, &era, order, given ? buf : nullptr);
            ASSERT_EQ(rc, c.rc) << c.dbdate;
            if (rc != 0) {
                EXPECT_EQ(format, nullptr) << c.dbdate;
                continue;
            }
            EXPECT_STREQ(format, c.format) << c.dbdate;
            EXPECT_EQ(era, c.era) << c.dbdate;
            for (int i = 0; i < 3; i++) EXPECT_EQ(order[i], c.order[i]) << c.dbdate << " " << i;
            if (given) { EXPECT_EQ(format, buf); }
            else free(format);
        }
    }
    char *format = nullptr;
    int32_t era = 0;
    EXPECT_EQ(rt_dbdate_to_gl_date("MDY4/", nullptr, &era, nullptr, nullptr), -1218);
    EXPECT_EQ(rt_dbdate_to_gl_date("MDY4/", &format, nullptr, nullptr, nullptr), -1218);
    EXPECT_EQ(rt_dbdate_to_gl_date(nullptr, &format, &era, nullptr, nullptr), -1212);
}

/* The date format in force after set-up, from each source. */
TEST(RtLocTime, DateFormatAtSetUp)
{
    in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        rt_locale_time_part_t &t = time_part();
        EXPECT_STREQ(t.date_format, "%m/%d/%iY");
        EXPECT_EQ(t.format_set, 1);
        EXPECT_EQ(t.order_known, 1);
        EXPECT_EQ(t.order[0], 2);
        EXPECT_EQ(t.order[1], 1);
        EXPECT_EQ(t.order[2], 3);
        EXPECT_EQ(t.era_kind, 0);
        EXPECT_EQ(t.gregorian, 1);
    });
    in_child({{"GL_DATE", "%d %B %Y"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        rt_locale_state_t *st = rt_thread_locale()->state;
        EXPECT_STREQ(st->time.date_format, "%d %B %Y");
        EXPECT_EQ(st->time.order_known, 0);
        EXPECT_STREQ(st->overrides[RT_OVR_GL_DATE], "%d %B %Y");
        EXPECT_NE(st->overrides[RT_OVR_GL_DATE], st->time.date_format) << "a copy of its own";
    });
    in_child({{"GL_DATE", "%d %B %Y"}, {"DBDATE", "Y4MD-"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        rt_locale_state_t *st = rt_thread_locale()->state;
        EXPECT_STREQ(st->time.date_format, "%iY-%m-%d") << "DBDATE wins";
        EXPECT_EQ(st->time.order_known, 1);
        EXPECT_EQ(st->time.order[0], 3);
        EXPECT_STREQ(st->overrides[RT_OVR_DBDATE], "Y4MD-");
    });
    /* A locale whose TIME category is not US English: its own format, order
    ** unknown. */
    in_child({{"CLIENT_LOCALE", "ja_jp.ujis"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        EXPECT_STREQ(time_part().date_format, "%Y/%m/%d");
        EXPECT_EQ(time_part().order_known, 0);
    });
    /* A malformed DBDATE keeps the locale from becoming ready, every time. */
    for (const char *bad : {"EY4EY4EY4", "DMY", "Y3MD/", ""}) {
        in_child({{"DBDATE", bad}}, [&] {
            EXPECT_NE(rt_locale_ready(), 0) << bad;
            EXPECT_NE(rt_locale_ready(), 0) << bad;
            int32_t created = 0;
            void *part = nullptr;
            ASSERT_EQ(rt_tls_block_get(&created, RT_SLOT_GENERAL, &part), 0);
            EXPECT_EQ(static_cast<rt_general_block_t *>(part)->locale_error, -1212) << bad;
        });
    }
}

/* Month and era names of real locales, lower-cased; English names first
** for a Gregorian calendar. */
TEST(RtLocTime, NameLists)
{
    static const std::vector<std::string> k_short = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
    in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        rt_locale_time_part_t &t = time_part();
        ASSERT_EQ(nodes(t.months_short), 2);
        std::vector<std::string> all = names(t.months_short);
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 12), k_short);
        EXPECT_EQ(std::vector<std::string>(all.begin() + 12, all.end()), k_short) << "the locale's, lower-cased";
        std::vector<std::string> full = names(t.months_full);
        ASSERT_EQ(full.size(), 24u);
        EXPECT_EQ(full[8], "september");
        EXPECT_EQ(full[20], "september");
        EXPECT_EQ(t.eras_a, nullptr);
        EXPECT_EQ(t.eras_b, nullptr);
    });
    /* A multibyte code set: the ASCII letters of the era names are
    ** lowered, the two-byte characters kept. */
    in_child({{"CLIENT_LOCALE", "ja_jp.ujis"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        rt_locale_time_part_t &t = time_part();
        EXPECT_EQ(names(t.eras_a), (std::vector<std::string>{"m", "t", "s", "h", "r"}));
        std::vector<std::string> eras_b = names(t.eras_b);
        ASSERT_EQ(eras_b.size(), 5u);
        EXPECT_EQ(eras_b[4], "\xCE\xE1\xCF\xC2");
        std::vector<std::string> short_names = names(t.months_short);
        ASSERT_EQ(short_names.size(), 24u);
        EXPECT_EQ(short_names[0], "jan");
        EXPECT_EQ(short_names[12], "1\xB7\xEE");
        EXPECT_EQ(short_names[23], "12\xB7\xEE");
    });
    in_child({{"CLIENT_LOCALE", "th_th.thai620"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        rt_locale_time_part_t &t = time_part();
        std::vector<std::string> full = names(t.months_full);
        ASSERT_EQ(full.size(), 24u);
        EXPECT_EQ(full[0], "january");
        EXPECT_EQ(full[12], "\xC1\xA1\xC3\xD2\xA4\xC1");
        EXPECT_STREQ(t.date_format, "%d/%m/%Y");
        EXPECT_EQ(t.eras_a, nullptr);
    });
}

/* Lower-casing in place, single-byte and multibyte. */
TEST(RtLocTime, MbsLower)
{
    struct Case {
        const char *locale;
        const char *in;
        const char *out;
    } cases[] = {
        {"en_US.1252", "JANUAR\xC4", "januar\xE4"},
        {"en_US.1252", "", ""},
        {"ja_jp.ujis", "ABC\xB7\xEE", "abc\xB7\xEE"},
        {"en_US.utf8", "\xC3\x84PRIL", "\xC3\xA4pril"},
    };
    for (const Case &c : cases) {
        in_child({{"CLIENT_LOCALE", c.locale}}, [&] {
            ASSERT_EQ(rt_locale_ready(), 0);
            std::string buf(4 * strlen(c.in) + 1, '\0');
            memcpy(buf.data(), c.in, strlen(c.in));
            EXPECT_EQ(rt_mbs_lower(buf.data()), (int32_t)strlen(c.out)) << c.in;
            EXPECT_STREQ(buf.c_str(), c.out) << c.locale;
        });
    }
    /* A text that does not convert stays as it was. */
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        char buf[32] = "AB\xC3";
        EXPECT_EQ(rt_mbs_lower(buf), -1);
        EXPECT_STREQ(buf, "AB\xC3");
    });
}

TEST(RtLocTime, NameListPush)
{
    rt_time_name_list_t *head = nullptr;
    char a[] = "one", b[] = "two";
    char *two[] = {a, b};
    char *first_null[] = {nullptr, a};
    EXPECT_EQ(rt_time_name_list_push(&head, nullptr, 2), -1);
    EXPECT_EQ(rt_time_name_list_push(&head, first_null, 2), -1);
    EXPECT_EQ(head, nullptr);
    ASSERT_EQ(rt_time_name_list_push(&head, two, 2), 0);
    char *one[] = {b};
    ASSERT_EQ(rt_time_name_list_push(&head, one, 1), 0);
    a[0] = 'X'; /* the node holds copies */
    EXPECT_EQ(names(head), (std::vector<std::string>{"two", "one", "two"}));
    EXPECT_EQ(nodes(head), 2);
    rt_time_name_list_free(head);
}

/* With USE_DTENV off the cache is emptied and left for users to fill. */
TEST(RtLocTime, FormatCacheEmptyWithoutUseDtenv)
{
    in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        rt_locale_handle_t *h = rt_thread_locale();
        char held[] = "%Y";
        h->format_cache[0][5] = held;
        h->format_cache[10][10] = held;
        rt_dtime_format_cache_init();
        for (auto &row : h->format_cache)
            for (char *slot : row) EXPECT_EQ(slot, nullptr);
    });
}
