/*
** The connection-level calls: the break and authentication callbacks, the
** busy check and the fetch mark against the thread's state; the interrupt,
** the owner name and the database list over a real association to a
** scripted loopback server; naming and switching connections by name with
** the names handed back as the thread's own copies; the name order.
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sqlclient/core/rt_conncalls.h"
#include "sqlclient/core/rt_namecmp.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"

namespace
{

using sqlitest::bytes;
using sqlitest::counted;
using sqlitest::s16;
const std::string END = s16(12);

int32_t cb1(int32_t) { return 0; }
int32_t cb2(int32_t, void *) { return 0; }
int32_t auth(const char *, char *, int32_t) { return 0; }

/* A record made current for the test's time, with no association. */
class Current
{
  public:
    explicit Current(const char *name)
    {
        state = rt_sql_state();
        saved = state->connection;
        conn = rt_conn_new("@srv", name, nullptr, 0, rt_thread_state());
        state->connection = conn;
    }
    ~Current()
    {
        state->connection = saved;
        rt_conn_free(conn);
    }
    rt_sql_state_t *state;
    rt_connection_t *saved;
    rt_connection_t *conn;
};

TEST(ConnCalls, WithoutAConnection)
{
    rt_sql_state_t *state = rt_sql_state();
    ASSERT_NE(state, nullptr);
    rt_connection_t *saved = state->connection;
    state->connection = nullptr;
    EXPECT_EQ(rt_send_interrupt(), 1);
    EXPECT_EQ(rt_set_break_callback_ex(-1, nullptr, nullptr), -437);
    EXPECT_EQ(rt_sqlca()->sqlcode, -437);
    EXPECT_EQ(rt_set_break_callback(5, cb1), -437);
    EXPECT_EQ(rt_current_connection(nullptr), nullptr);
    EXPECT_EQ(rt_disconnect_named(nullptr), nullptr);
    state->connection = saved;
}

TEST(ConnCalls, BreakCallbacks)
{
    ASSERT_NE(rt_sql_state(), nullptr);
    Current cur("c1");
    ASSERT_NE(cur.conn, nullptr);
    rt_connection_t *c = cur.conn;
    int user = 7;
    struct Case {
        const char *what;
        int32_t timeout;
        bool callback;
        int32_t result;
    } cases[] = {
        {"remove", -1, false, 0},
        {"callback with -1", -1, true, -438},
        {"below -1", -2, true, -435},
        {"no callback", 5, false, -436},
        {"install", 5, true, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(rt_set_break_callback_ex(k.timeout, k.callback ? cb2 : nullptr, &user), k.result);
        EXPECT_EQ(rt_sqlca()->sqlcode, k.result);
        EXPECT_EQ(rt_set_break_callback(k.timeout, k.callback ? cb1 : nullptr), k.result);
    }
    /* The extended form installs with the user data; the plain form's
    ** removal leaves user data and call form in place. */
    ASSERT_EQ(rt_set_break_callback_ex(250, cb2, &user), 0);
    EXPECT_EQ(c->break_timeout, 250);
    EXPECT_EQ(c->break_callback, (void *)cb2);
    EXPECT_EQ(c->break_user_data, &user);
    EXPECT_NE(c->break_form, 0);
    ASSERT_EQ(rt_set_break_callback(-1, nullptr), 0);
    EXPECT_EQ(c->break_timeout, -1);
    EXPECT_EQ(c->break_callback, nullptr);
    EXPECT_EQ(c->break_user_data, &user);
    EXPECT_NE(c->break_form, 0);
    ASSERT_EQ(rt_set_break_callback_ex(-1, nullptr, &user), 0);
    EXPECT_EQ(c->break_user_data, nullptr);
    EXPECT_EQ(c->break_form, 0);
}

TEST(ConnCalls, StateCallbackBusyAndFetchMark)
{
    rt_sql_state_t *state = rt_sql_state();
    ASSERT_NE(state, nullptr);
    rt_set_error(-201);
    EXPECT_EQ(rt_set_state_callback(auth), 0);
    EXPECT_EQ(rt_sqlca()->sqlcode, 0);
    EXPECT_EQ(*rt_sqlcode(), 0);
    EXPECT_EQ(state->state_callback, (void *)auth);
    rt_set_state_callback(nullptr);

    EXPECT_EQ(rt_busy_check(), 0);
    state->busy = 1;
    EXPECT_EQ(rt_busy_check(), -439);
    state->busy = 0;

    EXPECT_EQ(rt_set_fetch_mark_api(3), 0);
    EXPECT_EQ(state->unpack_mark, 3);
    EXPECT_EQ(rt_set_fetch_mark(0, rt_thread_state()), 0);
    EXPECT_EQ(state->unpack_mark, 0);
    EXPECT_EQ(rt_set_fetch_mark(1, nullptr), -1);
}

TEST(ConnCalls, NameOrder)
{
    std::vector<const char *> v = {"beta", "\xe9t\xe9", nullptr, "alpha", "Zulu", "alpha"};
    qsort(v.data(), v.size(), sizeof(char *), rt_name_compare);
    EXPECT_EQ(v[0], nullptr);
    EXPECT_STREQ(v[1], "Zulu");
    EXPECT_STREQ(v[2], "alpha");
    EXPECT_STREQ(v[3], "alpha");
    EXPECT_STREQ(v[4], "beta");
    EXPECT_STREQ(v[5], "\xe9t\xe9"); /* bytes compare unsigned */
}

/* Names by connection: the thread's copy survives the record. */
TEST(ConnCalls, CurrentConnectionByName)
{
    rt_sql_state_t *state = rt_sql_state();
    ASSERT_NE(state, nullptr);
    rt_connection_t *saved = state->connection;
    rt_connection_t *a = rt_conn_new("@srv", "first", nullptr, 0, rt_thread_state());
    rt_connection_t *b = rt_conn_new("@srv", "second", nullptr, 0, rt_thread_state());
    rt_connection_t *d = rt_conn_new(nullptr, "the-default", nullptr, 0, rt_thread_state());
    ASSERT_TRUE(a != nullptr && b != nullptr && d != nullptr);
    rt_connection_t *saved_default = rt_default_conn;
    rt_conn_list_lock();
    d->next = rt_conn_list;
    b->next = d;
    a->next = b;
    rt_conn_list = a;
    rt_default_conn = d;
    rt_conn_list_unlock();
    rt_conn_make_current(a, state);
    a->in_use = 1;

    const char *before = rt_current_connection("second");
    ASSERT_NE(before, nullptr);
    EXPECT_STREQ(before, "first");
    EXPECT_NE(before, a->name);
    EXPECT_EQ(state->connection, b);
    before = rt_current_connection("DEFAULT");
    EXPECT_STREQ(before, "second");
    EXPECT_EQ(state->connection, d);
    EXPECT_STREQ(rt_current_connection(nullptr), "default");
    rt_clear_sqlca(state);
    before = rt_current_connection("nowhere");
    EXPECT_STREQ(before, "default");
    EXPECT_EQ(rt_sqlca()->sqlcode, -1803);
    EXPECT_EQ(state->connection, d);

    /* The copy stays readable once the record it named is gone. */
    rt_current_connection("first");
    before = rt_disconnect_named(nullptr);
    rt_conn_list_lock();
    rt_default_conn = saved_default;
    rt_conn_unlink(a);
    rt_conn_unlink(b);
    rt_conn_unlink(d);
    rt_conn_list_unlock();
    state->connection = saved;
    EXPECT_STREQ(before, "first");

    /* Another thread's copy is its own. */
    std::string other;
    rt_conn_make_current(nullptr, state);
    std::thread t([&] {
        if (rt_sql_state() != nullptr) {
            const char *r = rt_current_connection(nullptr);
            other = r == nullptr ? "(none)" : r;
        }
    });
    t.join();
    EXPECT_EQ(other, "(none)");
    EXPECT_STREQ(before, "first");
    state->connection = saved;
}

TEST(ConnCalls, DefaultConnectAndDisconnectWithoutServer)
{
    rt_sql_state_t *state = rt_sql_state();
    ASSERT_NE(state, nullptr);
    rt_connection_t *saved = state->connection;
    state->connection = nullptr;
    rt_session_set_open(0, rt_thread_state());
    /* No server is configured for the default connection: the connect
    ** fails (in the name service) and leaves nothing behind. */
    EXPECT_LT(rt_default_connect(), 0);
    EXPECT_EQ(rt_session_is_open(rt_thread_state()), 0);
    EXPECT_EQ(rt_implicit_connect(), nullptr);
    rt_session_set_open(1, rt_thread_state());
    EXPECT_EQ(rt_disconnect_current(), 0);
    EXPECT_EQ(rt_session_is_open(rt_thread_state()), 0);
    state->connection = saved;
}

/* ---- over a real association ---- */

class ConnCallsWire : public sqlitest::SqliStream
{
  protected:
    size_t seen = 0;
    /* The next n bytes the client sent. */
    std::string next(size_t n)
    {
        std::string got = received(seen + n);
        seen += n;
        return got.size() >= seen ? got.substr(seen - n) : std::string();
    }
};

TEST_F(ConnCallsWire, Interrupt)
{
    open();
    ASSERT_NE(use_connection(), nullptr);
    rt_set_error(-201);
    EXPECT_EQ(rt_send_interrupt(), 0);
    EXPECT_EQ(sqlcode(), 0);
    std::string oob;
    ASSERT_TRUE(peer.wait_oob(1, &oob));
    EXPECT_EQ(oob.size(), 1u);
}

TEST_F(ConnCallsWire, OwnerName)
{
    open();
    rt_sql_state_t *state = use_connection();
    ASSERT_NE(state, nullptr);
    char buf[RT_OWNER_NAME_SIZE];

    /* Capability byte 0 without 0x20: the fixed name, nothing sent. */
    conn->caps[0] = 0x80;
    EXPECT_EQ(rt_server_owner_name(buf), 0);
    EXPECT_STREQ(buf, "vizururi");

    conn->caps[0] = 0x20;
    ASSERT_TRUE(peer.send(s16(109) + counted("owner") + END));
    EXPECT_EQ(rt_server_owner_name(buf), 0);
    EXPECT_STREQ(buf, "owner");
    EXPECT_EQ(next(4), s16(109) + END); /* the first thing the server saw */
    EXPECT_EQ(state->busy, 0);

    /* A name longer than the buffer: 128 bytes kept, the rest read past,
    ** and the next reply still reads in step. A length above 32767 is a
    ** count, not a negative number. */
    const std::string longer(201, 'n');
    ASSERT_TRUE(peer.send(s16(109) + counted(longer) + END));
    EXPECT_EQ(rt_server_owner_name(buf), 0);
    EXPECT_EQ(std::string(buf), longer.substr(0, 128));
    EXPECT_EQ(next(4), s16(109) + END);
    const std::string huge(40001, 'h');
    ASSERT_TRUE(peer.send(s16(109) + counted(huge) + END));
    EXPECT_EQ(rt_server_owner_name(buf), 0);
    EXPECT_EQ(std::string(buf), huge.substr(0, 128));
    EXPECT_EQ(next(4), s16(109) + END);

    /* Any other reply is a protocol error: -408, the connection given up. */
    ASSERT_TRUE(peer.send(s16(15) + END));
    clear_sqlca();
    EXPECT_EQ(rt_server_owner_name(buf), -1);
    EXPECT_EQ(sqlcode(), -408);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(state->connection, nullptr);
    EXPECT_EQ(state->busy, 0);
}

TEST_F(ConnCallsWire, DatabaseList)
{
    open();
    rt_sql_state_t *state = use_connection();
    ASSERT_NE(state, nullptr);
    conn->server_name = strdup("srv");
    char *names[8];
    char area[128];
    int32_t count = -1;
    std::string list = s16(26) + counted("zeta") + counted("alpha") + counted("zeta") + s16(0);
    ASSERT_TRUE(peer.send(list + END));
    EXPECT_EQ(rt_list_databases(&count, names, 8, area, sizeof area), 0);
    EXPECT_EQ(next(4), s16(26) + END);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(names[0], "alpha@srv");
    EXPECT_STREQ(names[1], "zeta@srv");

    /* A list that fails leaves the count 0. */
    ASSERT_TRUE(peer.send(s16(13) + s16(-329 & 0xFFFF) + s16(0) + s16(0) + counted("x") + END));
    count = -1;
    EXPECT_EQ(rt_list_databases(&count, names, 8, area, sizeof area), -329);
    EXPECT_EQ(count, 0);
}

/* Two threads listing at once each fill their own arrays: one waits for
** its server's answer while the other lists without a connection. */
TEST_F(ConnCallsWire, DatabaseListsOfTwoThreads)
{
    open();
    conn->server_name = strdup("srv");
    char *names_a[4] = {nullptr, nullptr, nullptr, nullptr};
    char area_a[64];
    int32_t count_a = -1, rc_a = -1;
    std::thread a([&] {
        rt_sql_state_t *st = rt_sql_state();
        if (st == nullptr) return;
        st->connection = conn;
        rc_a = rt_list_databases(&count_a, names_a, 4, area_a, sizeof area_a);
        st->connection = nullptr;
    });
    /* The request reached the server: thread a now waits for the reply. */
    std::string got = next(4);
    EXPECT_EQ(got, s16(26) + END);
    rt_sql_state_t *state = rt_sql_state();
    ASSERT_NE(state, nullptr);
    rt_connection_t *saved = state->connection;
    state->connection = nullptr;
    char *names_b[4] = {nullptr, nullptr, nullptr, nullptr};
    char area_b[16] = "untouched";
    int32_t count_b = -1;
    EXPECT_EQ(rt_list_databases(&count_b, names_b, 4, area_b, sizeof area_b), 0);
    state->connection = saved;
    EXPECT_TRUE(peer.send(s16(26) + counted("db") + s16(0) + END));
    a.join();
    EXPECT_EQ(rc_a, 0);
    ASSERT_EQ(count_a, 1);
    EXPECT_STREQ(names_a[0], "db@srv");
    EXPECT_EQ(names_a[1], nullptr);
    EXPECT_EQ(count_b, 0);
    EXPECT_EQ(names_b[0], nullptr);
    EXPECT_STREQ(area_b, "untouched");
}

} // namespace
