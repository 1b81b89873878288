/*
** The connection environment: the connect lists against the process
** environment (unset names, client locale mode, DB_LOCALE and the DBNLS
** mode), the full list, the edits and lookups, the conversion into the
** database code set, the defaults, and the environment message as the bytes
** a loopback server receives, with the reply read to its end.
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "locale/core/gl_cvo.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/stmt/rt_connenv.h"

namespace
{

using sqlitest::bytes;
using sqlitest::counted;
using sqlitest::s16;

struct ListFree {
    void operator()(rt_connenv_t *l) const { rt_connenv_free(l); }
};
using List = std::unique_ptr<rt_connenv_t, ListFree>;

/* Every name a connect or full list can hold, unset for the test's time, so
** the outcome depends on what the test sets only. */
class Unset
{
  public:
    Unset()
    {
        for (const char *n : rt_connenv_connect_names) vars.emplace_back(new trvtest::EnvVar(n, nullptr));
        for (const char *n : rt_connenv_locale_names) vars.emplace_back(new trvtest::EnvVar(n, nullptr));
        for (const char *n : rt_connenv_server_names) vars.emplace_back(new trvtest::EnvVar(n, nullptr));
        vars.emplace_back(new trvtest::EnvVar("DBPATH", nullptr));
    }

  private:
    std::vector<std::unique_ptr<trvtest::EnvVar>> vars;
};

/* The calling thread's locale state with its mode and DBNLS mode set for the
** test's time. */
class LocaleModes
{
  public:
    LocaleModes(int16_t mode, int32_t dbnls) : ls(rt_thread_locale_state())
    {
        saved_mode = ls->mode;
        saved_dbnls = ls->dbnls_mode;
        ls->mode = mode;
        ls->dbnls_mode = dbnls;
    }
    ~LocaleModes()
    {
        ls->mode = saved_mode;
        ls->dbnls_mode = saved_dbnls;
    }

  private:
    rt_locale_state_t *ls;
    int16_t saved_mode;
    int32_t saved_dbnls;
};

std::vector<std::string> names_of(const rt_connenv_t *l)
{
    std::vector<std::string> v;
    for (int32_t i = 0; i < l->count; i++) v.emplace_back(l->names[i]);
    return v;
}

class ConnEnv : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    void SetUp() override { ASSERT_NE(rt_sql_state(), nullptr); }
};

TEST_F(ConnEnv, ConnectListShapes)
{
    Unset unset;
    std::vector<std::string> base = {"DBPATH"};
    for (const char *n : rt_connenv_connect_names) base.emplace_back(n);
    std::vector<std::string> all_locale = base;
    for (const char *n : rt_connenv_locale_names) all_locale.emplace_back(n);
    std::vector<std::string> db_locale = base;
    db_locale.emplace_back("DB_LOCALE");

    struct Case {
        const char *what;
        int16_t mode;
        int32_t dbnls;
        const char *db_locale_value;
        std::vector<std::string> names;
    } cases[] = {
        {"client mode, nothing set", 1, 0, nullptr, base},
        {"client mode, DB_LOCALE set", 1, 0, "en_us.8859-1", db_locale},
        {"client mode, DBNLS mode", 1, 1, nullptr, all_locale},
        {"client mode, DBNLS mode, DB_LOCALE set", 1, 2, "en_us.8859-1", all_locale},
        {"not client mode", 2, 1, "en_us.8859-1", base},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LocaleModes modes(c.mode, c.dbnls);
        trvtest::EnvVar dbl("DB_LOCALE", c.db_locale_value);
        rt_connenv_t *raw = nullptr;
        ASSERT_EQ(rt_connenv_new(&raw), 0);
        List l(raw);
        EXPECT_EQ(names_of(l.get()), c.names);
        EXPECT_LE(l->count, RT_CONNENV_CONNECT_CAPACITY);
        /* Each value is what the settings lookup gives (the locale state
        ** supplies a few, such as CLIENT_LOCALE); DBPATH is the connect's. */
        EXPECT_EQ(l->values[0], nullptr);
        for (int32_t i = 1; i < l->count; i++) {
            const char *want = rt_getenv(l->names[i], -1);
            if (want == nullptr) {
                EXPECT_EQ(l->values[i], nullptr) << l->names[i];
            } else {
                EXPECT_STREQ(l->values[i], want) << l->names[i];
            }
        }
        if (c.db_locale_value != nullptr && c.mode == 1) {
            EXPECT_STREQ(connenv_get("DB_LOCALE", l.get()), c.db_locale_value);
        }
    }
}

TEST_F(ConnEnv, ConnectSetsPamAndPath)
{
    Unset unset;
    LocaleModes modes(1, 0);
    rt_connenv_t *raw = nullptr;
    ASSERT_EQ(rt_connenv_new(&raw), 0);
    List l(raw);
    ASSERT_EQ(l->count, 25);
    int32_t supplied = 0; /* by the locale state, not the environment */
    for (int32_t i = 0; i < l->count; i++) supplied += l->values[i] != nullptr;
    EXPECT_EQ(rt_connenv_set("CLNT_PAM_CAPABLE", "1", l.get()), 0);
    EXPECT_EQ(rt_connenv_set("DBPATH", "//srv", l.get()), 0);
    int32_t with_value = 0;
    for (int32_t i = 0; i < l->count; i++) with_value += l->values[i] != nullptr;
    EXPECT_EQ(with_value, supplied + 2);
    EXPECT_STREQ(connenv_get("CLNT_PAM_CAPABLE", l.get()), "1");
    EXPECT_STREQ(connenv_get("DBPATH", l.get()), "//srv");
    /* A name without value reads as a name not listed. */
    EXPECT_EQ(connenv_get("DBDATE", l.get()), nullptr);
    EXPECT_EQ(connenv_get("NOT_LISTED", l.get()), nullptr);
    EXPECT_EQ(connenv_get("DBPATH", nullptr), nullptr);
    /* A name not in the list is refused and nothing changes. */
    EXPECT_EQ(rt_connenv_set("NOT_LISTED", "x", l.get()), -1);
    EXPECT_EQ(l->count, 25);
    /* Replacing and unsetting: the name stays listed. */
    EXPECT_EQ(rt_connenv_set("DBPATH", "/other", l.get()), 0);
    EXPECT_STREQ(connenv_get("DBPATH", l.get()), "/other");
    EXPECT_EQ(rt_connenv_unset("DBPATH", l.get()), 0);
    EXPECT_EQ(connenv_get("DBPATH", l.get()), nullptr);
    EXPECT_STREQ(l->names[0], "DBPATH");
    EXPECT_EQ(rt_connenv_unset("NOT_LISTED", l.get()), -1);
    EXPECT_EQ(rt_connenv_set("DBPATH", nullptr, l.get()), 0);
    EXPECT_EQ(rt_connenv_unset("DBPATH", nullptr), -1);
}

TEST_F(ConnEnv, DatabaseListAndFullList)
{
    Unset unset;
    LocaleModes modes(1, 0);
    trvtest::EnvVar date("DBDATE", "Y4MD-");
    trvtest::EnvVar server("VIZURURISERVER", "srv1");
    trvtest::EnvVar tz("TZ", "UTC0");
    trvtest::EnvVar conretry("VIZURURICONRETRY", "0");
    rt_connenv_t *raw = nullptr;
    ASSERT_EQ(rt_connenv_new_db(&raw, "/db/path", 0), 0);
    List db(raw);
    /* The names the settings lookup gives a value, in the table's order
    ** (the locale state and the settings table supply a few). */
    auto set_names = [](const char *const *table, int n, std::vector<std::string> v) {
        for (int i = 0; i < n; i++)
            if (rt_getenv(table[i], -1) != nullptr) v.emplace_back(table[i]);
        return v;
    };
    std::vector<std::string> want =
        set_names(rt_connenv_connect_names, RT_CONNENV_CONNECT_NAMES, {"DBPATH"});
    EXPECT_EQ(names_of(db.get()), want);
    EXPECT_STREQ(connenv_get("DBDATE", db.get()), "Y4MD-");
    EXPECT_STREQ(connenv_get("DBPATH", db.get()), "/db/path");
    EXPECT_STREQ(connenv_get("VIZURURISERVER", db.get()), "srv1");

    ASSERT_EQ(rt_connenv_full(&raw), 0);
    List full(raw);
    /* Only what is set, in the table's order. */
    EXPECT_EQ(names_of(full.get()), set_names(rt_connenv_server_names, RT_CONNENV_SERVER_NAMES, {}));
    EXPECT_STREQ(connenv_get("TZ", full.get()), "UTC0");
    EXPECT_STREQ(connenv_get("VIZURURICONRETRY", full.get()), "0");
}

TEST_F(ConnEnv, AddTableStopsAtCapacity)
{
    Unset unset;
    trvtest::EnvVar a("DBDATE", "DMY4/");
    trvtest::EnvVar b("DBMONEY", "$.");
    char *names[2] = {nullptr, nullptr};
    char *values[2] = {nullptr, nullptr};
    int32_t count = 0;
    /* Three unset-included names into room for two: -1, the two kept. */
    EXPECT_EQ(rt_connenv_add_table(names, values, rt_connenv_connect_names, 3, &count, 1, 2), -1);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(values[0], "DMY4/");
    EXPECT_STREQ(values[1], "$.");
    EXPECT_EQ(rt_connenv_add_locale(names, values, &count, "x", 0, 2), -1);
    EXPECT_EQ(rt_connenv_add_locale(names, values, &count, "x", 7, 9), -1);
    free(values[0]);
    free(values[1]);
    count = 0;
    EXPECT_EQ(rt_connenv_add_locale(names, values, &count, "en_us.utf8", 6, 2), 0);
    EXPECT_STREQ(names[0], "LC_TIME");
    EXPECT_STREQ(values[0], "en_us.utf8");
    free(values[0]);
}

TEST_F(ConnEnv, ValuesConvertedToTheDatabaseCodeSet)
{
    Unset unset;
    LocaleModes modes(1, 0);
    trvtest::EnvVar money("DBMONEY", "\xc2\xa3.");
    rt_locale_state_t *ls = rt_thread_locale_state();
    CvoConverter *to_latin1 = nullptr;
    ASSERT_GE(rt_cv_load(&to_latin1, "en_US.819", "en_US.utf8"), 0);
    ASSERT_NE(to_latin1, nullptr);
    struct Restore {
        rt_locale_state_t *ls;
        CvoConverter *saved, *mine;
        ~Restore()
        {
            ls->client_to_db = saved;
            gl_cv_unload(mine);
        }
    } restore{ls, ls->client_to_db, to_latin1};
    ls->client_to_db = to_latin1;
    rt_connenv_t *raw = nullptr;
    ASSERT_EQ(rt_connenv_new(&raw), 0);
    List l(raw);
    EXPECT_STREQ(connenv_get("DBMONEY", l.get()), "\xa3.");
    EXPECT_EQ(rt_connenv_set("DBPATH", "caf\xc3\xa9", l.get()), 0);
    EXPECT_STREQ(connenv_get("DBPATH", l.get()), "caf\xe9");
    /* A value the converter refuses fails the build; nothing is left. */
    trvtest::EnvVar bad("DBDATE", "\xff");
    raw = reinterpret_cast<rt_connenv_t *>(1);
    EXPECT_EQ(rt_connenv_new(&raw), -1);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(rt_connenv_set("DBPATH", "\xff", l.get()), -1);
    EXPECT_STREQ(connenv_get("DBPATH", l.get()), "caf\xe9");
}

TEST_F(ConnEnv, DefaultsIdentityAndKnownDefaults)
{
    trvtest::EnvVar a("DBNLS", "2"), b("DBMONEY", nullptr), c("DBDATE", nullptr), d("DBPATH", nullptr);
    rt_connenv_set_defaults();
    EXPECT_STREQ(getenv("DBNLS"), "0");
    EXPECT_STREQ(getenv("DBMONEY"), "$.");
    EXPECT_STREQ(getenv("DBDATE"), "MDY4/");
    EXPECT_STREQ(getenv("DBPATH"), ".");

    const char *v = nullptr;
    EXPECT_EQ(rt_connenv_default("DBTEMP", &v), 0);
    EXPECT_STREQ(v, "/tmp");
    EXPECT_EQ(rt_connenv_default("DBDATE", &v), 0);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(rt_connenv_default("NO_SUCH_VARIABLE", &v), -1);

    EXPECT_EQ(rt_client_identity_init(nullptr), -1);
    rt_client_identity_t id;
    memset(&id, 0x55, sizeof id);
    EXPECT_EQ(rt_client_identity_init(&id), 0);
    EXPECT_EQ(id.number, 900);
    EXPECT_EQ(id.word_a, 0);
    EXPECT_EQ(id.word_b, 1);
    EXPECT_GT(strlen(id.banner), 0u);
    EXPECT_LT(strlen(id.banner), sizeof id.banner);
}

/* ---- the environment message over a real association ---- */

class EnvMessage : public sqlitest::SqliStream
{
};

TEST_F(EnvMessage, PairsOnTheWireAndReplyRead)
{
    open();
    rt_sql_state_t *state = use_connection();
    ASSERT_NE(state, nullptr);
    const char *names[] = {"ABC", "DBPATH", "TZ", "LONGNAME"};
    char v0[] = "12345", v2[] = "x", v3[] = "";
    char *values[] = {v0, nullptr, v2, v3};
    rt_connenv_t l{4, (char **)names, values};
    /* 3-character name and 5-character value: 4 + 4 + 6 = 14; "TZ"/"x":
    ** 4 + 2 + 2; "LONGNAME"/"": 4 + 8 + 0; DBPATH without value is not sent. */
    const int item = 2 + 2 + 14 + 8 + 12 + 2;
    std::string want = s16(81) + s16(6) + s16(item) + s16(8) + s16(6) + counted("ABC") +
                       counted("12345") + counted("TZ") + counted("x") + counted("LONGNAME") +
                       counted("") + s16(0) + s16(0) + s16(12);
    ASSERT_TRUE(peer.send(s16(12)));
    clear_sqlca();
    EXPECT_EQ(sqli_send_env(&l, state), 0);
    EXPECT_EQ(received(want.size()), want);
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(state->busy, 0);
}

TEST_F(EnvMessage, NothingSentForAnEmptyListAndServerErrorsKept)
{
    open();
    rt_sql_state_t *state = use_connection();
    ASSERT_NE(state, nullptr);
    rt_connenv_t empty{0, nullptr, nullptr};
    EXPECT_EQ(sqli_send_env(&empty, state), 0);
    EXPECT_EQ(sqli_send_env(nullptr, state), 0);
    /* The next message is the first thing the server sees. */
    const char *names[] = {"W1"};
    char v[] = "on";
    char *values[] = {v};
    rt_connenv_t one{1, (char **)names, values};
    ASSERT_TRUE(peer.send(s16(13) + s16(-201 & 0xFFFF) + s16(0) + s16(0) + counted("bad") + s16(12)));
    clear_sqlca();
    EXPECT_EQ(sqli_send_env(&one, state), 0);
    std::string want = s16(81) + s16(6) + s16(14) + s16(2) + s16(2) + counted("W1") + counted("on") +
                       s16(0) + s16(0) + s16(12);
    EXPECT_EQ(received(want.size()), want);
    EXPECT_EQ(sqlcode(), -201);
}

TEST_F(EnvMessage, ItemLengthStaysWithinSixteenBits)
{
    open();
    rt_sql_state_t *state = use_connection();
    ASSERT_NE(state, nullptr);
    std::string big(40000, 'a'), huge(70000, 'b');
    const char *names[] = {"A", "B", "C", "D"};
    char *values[] = {big.data(), big.data(), huge.data(), (char *)"ok"};
    rt_connenv_t l{4, (char **)names, values};
    /* The second 40000-byte value would carry the length past 65535 and the
    ** 70000-byte one cannot be counted: both left out, the rest goes. */
    const int item = 2 + 2 + (4 + 2 + 40000) + (4 + 2 + 2) + 2;
    std::string want = s16(81) + s16(6) + s16(item) + s16(2) + s16(40000) + counted("A") +
                       counted(big) + counted("D") + counted("ok") + s16(0) + s16(0) + s16(12);
    ASSERT_TRUE(peer.send(s16(12)));
    clear_sqlca();
    EXPECT_EQ(sqli_send_env(&l, state), 0);
    EXPECT_EQ(received(want.size()), want);
}

} // namespace
