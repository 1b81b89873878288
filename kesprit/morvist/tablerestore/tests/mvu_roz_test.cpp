/* Locale checks over the real locale library: each case runs in a new
** process (not a fork), since the client locale and the database locale are
** fixed by their first use in a process. */
#include "kesprit/morvist/tablerestore/mvu_roz.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kesprit/morvist/arc_msg.h"
#include "sqlclient/types/rt_dtformat.h"
#include "testsupport/trv_test.h"

namespace {

#define CHILD_EXPECT(cond)                                                                                  \
    do {                                                                                                    \
        if (!(cond)) {                                                                                      \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond);                                     \
            return 1;                                                                                       \
        }                                                                                                   \
    } while (0)

void expect_child(const std::function<int()> &fn)
{
    /* The engine's message log in a directory of the test, not the
    ** default /tmp/debug.out. */
    trvtest::TempDir logs;
    trvtest::ChildResult r = trvtest::run_in_new_process([&] {
        msg_set_log_path(logs.file("debug.out").c_str());
        return fn();
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(MvuRoz, DatabaseLocaleDefaultAndCut)
{
    expect_child([] {
        unsetenv("DB_LOCALE");
        CHILD_EXPECT(std::string(mvu_default_locale()) == "en_US.819");
        setenv("DB_LOCALE", "fr_FR.819", 1); /* fixed after the first call */
        CHILD_EXPECT(std::string(mvu_default_locale()) == "en_US.819");
        return 0;
    });
    expect_child([] {
        std::string name(200, 'x');
        setenv("DB_LOCALE", name.c_str(), 1);
        CHILD_EXPECT(std::string(mvu_default_locale()) == std::string(128, 'x'));
        return 0;
    });
}

TEST(MvuRoz, CodeSetPairs)
{
    expect_child([] {
        unsetenv("DB_LOCALE");
        CHILD_EXPECT(MVU_ROZ_SameCodeset("en_US.819", "de_DE.819") == 0);
        CHILD_EXPECT(MVU_ROZ_SameCodeset("en_US.819", "en_US.utf8") == -23197);
        CHILD_EXPECT(MVU_ROZ_SameCodeset("zz_ZZ.nosuch", "yy_YY.nosuch") == -23197);
        CHILD_EXPECT(MVU_ROZ_SameCodeset(nullptr, "en_US.819") == 0);
        CHILD_EXPECT(MVU_ROZ_SameCodeset(nullptr, nullptr) == 0);
        CHILD_EXPECT(mvu_same_db_codeset("fr_FR.819") == 0);
        CHILD_EXPECT(mvu_same_db_codeset("ja_JP.ujis") == -23197);
        return 0;
    });
}

TEST(MvuRoz, TrimInUtf8)
{
    expect_child([] {
        setenv("CLIENT_LOCALE", "en_US.utf8", 1);
        const char *three = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"; /* three 3-byte characters */
        CHILD_EXPECT(MVU_ROZ_trim_string_length(three, 7) == 6);
        CHILD_EXPECT(MVU_ROZ_trim_string_length(three, 9) == 9);
        CHILD_EXPECT(MVU_ROZ_trim_string_length(three, 100) == 9);
        CHILD_EXPECT(MVU_ROZ_trim_string_length(three, 2) == 0);
        CHILD_EXPECT(MVU_ROZ_trim_string_length("", 5) == 0);
        /* A text ending in a cut character: the whole characters before it. */
        CHILD_EXPECT(MVU_ROZ_trim_string_length("ab\xE2\x82", 10) == 2);
        /* A byte that is no character stops the walk. */
        CHILD_EXPECT(MVU_ROZ_trim_string_length("a\xFF" "bc", 10) == 1);
        return 0;
    });
}

TEST(MvuRoz, TrimInSingleByteLocale)
{
    expect_child([] {
        setenv("CLIENT_LOCALE", "en_US.819", 1);
        CHILD_EXPECT(MVU_ROZ_trim_string_length("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 7) == 7);
        CHILD_EXPECT(MVU_ROZ_trim_string_length("abc", 7) == 3);
        CHILD_EXPECT(MVU_ROZ_trim_string_length("", 7) == 0);
        CHILD_EXPECT(MVU_ROZ_trim_string_length("abc", 0) == 0);
        return 0;
    });
}

TEST(MvuRoz, TimeStampInTheLocaleFormat)
{
    expect_child([] {
        setenv("CLIENT_LOCALE", "en_US.819", 1);
        /* The locale's own DATETIME text, written by the library, reads back. */
        dtime_t in{};
        in.dt_qualifier = 3594;
        CHILD_EXPECT(dtime_from_text("2024-03-05 10:07:09", &in) == 0);
        char own[128];
        CHILD_EXPECT(dtime_to_formatted_text_gl(own, sizeof own, &in, nullptr) == 0);
        dtime_t v{};
        int32_t rc = mvu_create_time_stamp_text(&v, own);
        if (rc != 0) fprintf(stderr, "[%s] %d\n", own, rc);
        CHILD_EXPECT(rc == 0);
        char text[DTIME_TEXT_SIZE];
        CHILD_EXPECT(dtime_to_text(&v, text) == 0);
        CHILD_EXPECT(std::string(text) == "2024-03-05 10:07:09");
        CHILD_EXPECT(mvu_create_time_stamp_text(&v, "not a time") < 0);
        /* The model's time stamp: a new YEAR TO SECOND value, or none. */
        dtime_t *stamp = nullptr;
        CHILD_EXPECT(MVU_CreateTimeStamp(&stamp, own) == 0 && stamp != nullptr);
        CHILD_EXPECT(stamp->dt_qualifier == 3594 && dec_compare(&stamp->dt_value, &in.dt_value) == 0);
        dt_free(stamp);
        CHILD_EXPECT(MVU_CreateTimeStamp(&stamp, "not a time") == -1 && stamp == nullptr);
        return 0;
    });
}

} // namespace
