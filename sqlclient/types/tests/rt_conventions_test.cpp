/*
** Tests of the monetary and numeric conventions: DBMONEY's front symbol,
** separator and back symbol (a table of cases, each in a child process of
** its own since a state loads once), the en_US default, multibyte symbols
** cut at 28 bytes, a crafted localeconv record, the DECIMAL and MONEY
** display widths, the record's independence from later DBMONEY changes and
** the publication of a loaded state to other threads.
*/
#include "sqlclient/types/rt_conventions.h"

#include <cstring>
#include <gtest/gtest.h>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "locale/core/gl_locale.h"
#include "locale/core/gl_query.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/tests/types_child.h"

namespace {

rt_locale_state_t *state() { return rt_thread_locale_state(); }
rt_conventions_t *conv() { return state()->money.conventions; }

struct MoneyCase {
    const char *client_locale; /* null: the default */
    const char *dbmoney;       /* null: unset */
    const char *front, *back, *point, *thousands, *currency;
    int8_t precedes;
    int32_t state;
    int32_t money_width; /* of MONEY(8,2) */
};

const char *const k_euro9 = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
                            "\xE2\x82\xAC\xE2\x82\xAC";

const MoneyCase k_cases[] = {
    /* The en_US default "$." with no DBMONEY. */
    {nullptr, nullptr, "$", "", ".", ",", "$", 1, 1, 11},
    {"en_US.utf8", nullptr, "$", "", ".", ",", "$", 1, 1, 11},
    /* Front, "," and back: the back symbol is the currency symbol. */
    {nullptr, "DM,Euro", "DM", "Euro", ",", ".", "Euro", 1, 1, 16},
    /* Starting with the separator: no front symbol. */
    {nullptr, ".USD", "", "USD", ".", ",", "USD", 0, 1, 13},
    {nullptr, "$", "$", "", ".", ",", "$", 1, 1, 11},
    /* 30 letters: 28 make the front symbol, the 29th the decimal point. */
    {nullptr, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd", "ABCDEFGHIJKLMNOPQRSTUVWXYZab", "d", "c", ",", "d", 1, 1, 39},
    /* Digits: "*" in the front symbol, dropped from the back. */
    {nullptr, "1$2.3E4", "*$*", "E", ".", ",", "E", 1, 1, 14},
    /* UTF-8: nine euro signs (27 bytes); the tenth does not fit in 28 bytes
    ** and is counted, not stored; what follows is the back symbol. */
    {"en_US.utf8", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
                   "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC,X",
     k_euro9, ",X", ".", ",", ",X", 1, 1, 8 + 1 + 27 + 2 + 1},
    /* Exactly 28 bytes, then the separator. */
    {"en_US.utf8", "A\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
                   "\xE2\x82\xAC\xE2\x82\xAC,",
     "A\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
     "", ",", ".", "A\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
                   "\xE2\x82\xAC\xE2\x82\xAC",
     1, 1, 8 + 1 + 28 + 0 + 1},
    /* A byte that starts no character: counted as one, not stored; in the
    ** back symbol it ends the symbol. */
    {"en_US.utf8", "\xFF$.kr\xFFzz", "$", "kr", ".", ",", "kr", 1, 1, 8 + 1 + 1 + 2 + 1},
};

} // namespace

TEST(RtConventions, DbmoneyTable)
{
    for (const MoneyCase &c : k_cases) {
        std::map<std::string, std::string> env;
        if (c.client_locale != nullptr) env["CLIENT_LOCALE"] = c.client_locale;
        if (c.dbmoney != nullptr) env["DBMONEY"] = c.dbmoney;
        typestest::in_child(env, [&] {
            SCOPED_TRACE(c.dbmoney != nullptr ? c.dbmoney : "(unset)");
            ASSERT_EQ(rt_locale_ready(), 0);
            EXPECT_EQ(dbmoney_load(), c.state) << "loaded with the locale";
            EXPECT_EQ(rt_conventions_state(state()), c.state);
            EXPECT_STREQ(state()->money.front_symbol, c.front);
            EXPECT_STREQ(state()->money.back_symbol, c.back);
            EXPECT_STREQ(conv()->decimal_point, c.point);
            EXPECT_STREQ(conv()->mon_decimal_point, c.point);
            EXPECT_EQ(conv()->decimal_point_len, (int32_t)strlen(c.point));
            EXPECT_EQ(conv()->decimal_point_width, 1);
            EXPECT_STREQ(conv()->thousands_sep, c.thousands);
            EXPECT_STREQ(conv()->mon_thousands_sep, c.thousands);
            EXPECT_EQ(conv()->thousands_sep_len, 1);
            EXPECT_STREQ(conv()->currency_symbol, c.currency);
            EXPECT_EQ(conv()->p_cs_precedes, c.precedes);
            EXPECT_STREQ(conv()->locale_decimal_point, ".");
            EXPECT_EQ(sql_type_width(SQL_MONEY, 0x0802), c.money_width);
            EXPECT_EQ(sql_type_width(SQL_DECIMAL, 0x0802), 8 + (int32_t)strlen(c.point) + 1);
            if (c.dbmoney == nullptr) {
                EXPECT_STREQ(state()->overrides[RT_OVR_DBMONEY], "$.");
                EXPECT_EQ(state()->supplied & 0x800, 0x800);
                EXPECT_STREQ(rt_getenv("DBMONEY", -1), "$.") << "the thread's lookups see the default";
            } else {
                EXPECT_STREQ(state()->overrides[RT_OVR_DBMONEY], c.dbmoney);
                EXPECT_EQ(state()->supplied & 0x800, 0);
            }
            /* The built-in record is reset at the end of every load. */
            const rt_conventions_t *b = state()->money.builtin_conventions;
            EXPECT_STREQ(b->decimal_point, ".");
            EXPECT_STREQ(b->grouping, "3");
            EXPECT_STREQ(b->negative_sign, "-");
        });
    }
}

/* A locale that is not en_US without DBMONEY: the locale's own symbol on
** the side its record says; state 2. A later DBMONEY is not read. */
TEST(RtConventions, LocaleOnlyAndLaterChanges)
{
    typestest::in_child({{"CLIENT_LOCALE", "en_IN.utf8"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        EXPECT_EQ(dbmoney_load(), RT_CONV_LOCALE);
        const GlLconv *lc = gl_localeconv(rt_thread_locale()->context);
        ASSERT_NE(lc, nullptr);
        ASSERT_NE(lc->currency_symbol, nullptr);
        const char *front = state()->money.front_symbol, *back = state()->money.back_symbol;
        EXPECT_STREQ(lc->p_cs_precedes ? front : back, lc->currency_symbol);
        EXPECT_STREQ(lc->p_cs_precedes ? back : front, "");
        EXPECT_EQ(state()->overrides[RT_OVR_DBMONEY], nullptr);
        EXPECT_EQ(rt_money_frac_digits(), lc->frac_digits);
        setenv("DBMONEY", "XX,YY", 1);
        EXPECT_EQ(dbmoney_load(), RT_CONV_LOCALE);
        EXPECT_STREQ(lc->p_cs_precedes ? front : back, lc->currency_symbol) << "DBMONEY read once per state";
    });
    typestest::in_child({}, [] {
        ASSERT_EQ(dbmoney_load(), RT_CONV_DBMONEY);
        setenv("DBMONEY", "XX,YY", 1);
        EXPECT_EQ(dbmoney_load(), RT_CONV_DBMONEY);
        EXPECT_STREQ(state()->money.front_symbol, "$");
        EXPECT_STREQ(conv()->decimal_point, ".");
    });
}

/* A crafted localeconv record: the currency after the amount, no monetary
** decimal point (the plain one stands in), a grouping longer than its
** field, and more fraction digits than a value holds. */
TEST(RtConventions, CraftedLocaleconvRecord)
{
    typestest::in_child({{"CLIENT_LOCALE", "en_IN.utf8"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        GlLconv *lc = gl_localeconv(rt_thread_locale()->context);
        ASSERT_NE(lc, nullptr);
        GlLconv saved = *lc;
        char point[] = ",", sep[] = ".", empty[] = "", kr[] = "kr", grouping[] = "1234567890123456789",
             plus[] = "", minus[] = "-";
        lc->decimal_point = point;
        lc->thousands_sep = sep;
        lc->mon_decimal_point = empty;
        lc->mon_thousands_sep = empty;
        lc->currency_symbol = kr;
        lc->grouping = grouping;
        lc->mon_grouping = grouping;
        lc->positive_sign = plus;
        lc->negative_sign = minus;
        lc->p_cs_precedes = 0;
        lc->frac_digits = 40;
        /* Load again from the crafted record, as after a new context. */
        __atomic_store_n(&state()->money.conventions_state, (int8_t)0, __ATOMIC_RELEASE);
        EXPECT_EQ(dbmoney_load(), 0);
        EXPECT_EQ(rt_conventions_state(state()), RT_CONV_LOCALE);
        EXPECT_STREQ(state()->money.back_symbol, "kr");
        EXPECT_STREQ(state()->money.front_symbol, "");
        EXPECT_STREQ(conv()->decimal_point, ",");
        EXPECT_STREQ(conv()->mon_decimal_point, ",") << "the plain decimal point stands in";
        EXPECT_STREQ(conv()->mon_thousands_sep, ".");
        EXPECT_STREQ(conv()->grouping, "123456789012345") << "cut at 15 bytes";
        EXPECT_STREQ(conv()->mon_grouping, "123456789012345");
        EXPECT_EQ(conv()->positive_sign_len, 0);
        EXPECT_STREQ(conv()->negative_sign, "-");
        EXPECT_EQ(rt_money_frac_digits(), 32);
        EXPECT_EQ(sql_type_width(SQL_MONEY, 0x0802), 8 + 1 + 0 + 2 + 1);
        /* A null record changes nothing. */
        rt_conventions_from_lconv(nullptr);
        EXPECT_STREQ(conv()->decimal_point, ",");
        *lc = saved;
        rt_conventions_from_lconv(lc);
        EXPECT_STREQ(conv()->decimal_point, ".");
        /* Back to the built-in values. */
        EXPECT_EQ(rt_conventions_reset_current(), conv());
        EXPECT_STREQ(conv()->grouping, "3");
        EXPECT_STREQ(conv()->positive_sign, "+");
        EXPECT_EQ(conv()->frac_digits, 0);
        EXPECT_EQ(dbmoney_reset(nullptr), nullptr);
    });
}

/* Threads that find the state unloaded load it once; none sees a state
** without its record and symbols. */
TEST(RtConventions, PublishedOnlyWhenComplete)
{
    typestest::in_child({{"DBMONEY", "DM,Euro"}}, [] {
        constexpr int k_threads = 6;
        /* Ready the locale without its conventions, as a state that another
        ** thread is about to load. */
        ASSERT_EQ(rt_locale_ready(), 0);
        for (int round = 0; round < 20; round++) {
            __atomic_store_n(&state()->money.conventions_state, (int8_t)0, __ATOMIC_RELEASE);
            std::latch start(k_threads);
            std::vector<std::thread> threads;
            std::vector<std::string> seen(k_threads);
            rt_locale_state_t *st = state();
            for (int i = 0; i < k_threads; i++) {
                threads.emplace_back([&, i] {
                    start.arrive_and_wait();
                    if (i % 2 == 0) {
                        dbmoney_load();
                    } else {
                        /* A reader that does not load: it may read only
                        ** after seeing the state non-zero. */
                        while (rt_conventions_state(st) == 0) std::this_thread::yield();
                    }
                    seen[i] = std::string(st->money.front_symbol) + "|" + st->money.back_symbol + "|" +
                              st->money.conventions->decimal_point + "|" + st->money.conventions->thousands_sep;
                });
            }
            for (std::thread &t : threads) t.join();
            for (const std::string &s : seen) EXPECT_EQ(s, "DM|Euro|,|.");
        }
    });
}
