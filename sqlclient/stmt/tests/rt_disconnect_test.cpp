/*
** SET CONNECTION, DISCONNECT and the end of a thread over real
** associations: each connection record runs over its own association to a
** scripted server on loopback and is registered in the process-wide list
** (or as the default connection) as a connect would register it. The
** server's answers (84 to the leave check, 56's code, a rollback's end) are
** played before the client asks, so that a test never waits on a reply
** that is not there; what the client sent is read back from the server's
** side, and an ended association shows as the client's end of stream.
**
** Claims between threads are shown with two threads that wait for each
** other on latches.
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sqlclient/core/rt_conncalls.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/sqli_reply.h"

namespace
{

using namespace sqlitest;

const std::string END = s16(12);
/* The server's answer to the leave check: transaction open (1) or not. */
std::string answer84(int open) { return s16(84) + s16(open) + END; }
/* The server's code after the client's 56. */
const std::string BYE_ANSWER = s16(0);
/* What the client sends for the leave check, for 56 and for the rollback. */
const std::string ASK84 = s16(84) + END;
const std::string BYE = s16(56);
const std::string ROLLBACK = s16(20) + s16(0) + END;

/* One scripted server and the record whose stream runs over an
** association to it. */
struct Server {
    LoopbackPeer peer;
    pft::Request rq;
    std::string target;
    asf_link_status link = {0, 0};
    size_t base = 0; /* bytes of the connect packet */
    size_t seen = 0; /* bytes of the client's messages read so far */
    rt_connection_t *conn = nullptr;
};

/* The stream tests' world (platform root, hosts, the layer initialised);
** its own peer and record are not used here. */
class Disconnect : public SqliStream
{
  protected:
    std::vector<std::unique_ptr<Server>> servers;
    rt_sql_state_t *state = nullptr;

    void SetUp() override
    {
        SqliStream::SetUp();
        state = rt_sql_state();
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(rt_conn_list, nullptr);
        ASSERT_EQ(rt_default_conn, nullptr);
        rt_clear_sqlca(state);
    }

    /* Whatever a test left is aborted and freed, so that the next one
    ** starts with an empty list. */
    void TearDown() override
    {
        rt_conn_make_current(nullptr, state);
        rt_conn_list_lock();
        rt_connection_t *c = rt_conn_list;
        while (c != nullptr) {
            rt_connection_t *next = c->next;
            if (c == rt_default_conn) rt_default_conn = nullptr;
            end_association_of(c);
            rt_conn_free(c);
            c = next;
        }
        if (rt_default_conn != nullptr) {
            end_association_of(rt_default_conn);
            rt_conn_free(rt_default_conn);
        }
        rt_conn_list = nullptr;
        rt_default_conn = nullptr;
        rt_default_conn_kind = 0;
        rt_conn_state = 0;
        rt_conn_list_unlock();
        SqliStream::TearDown();
    }

    static void end_association_of(rt_connection_t *c)
    {
        if (c->stream == nullptr || !asf_assoc_valid(c->stream->status.ascid)) return;
        AsfRequest q;
        req_init(ASF_REQ_ABORT, &q);
        q.p.value.value = ASF_ABORT_USUAL;
        AsfStatus st = altest::fresh_status(c->stream->status.ascid);
        asf_request(&st, &q);
    }

    /* A record named name, connected to a new scripted server, with the
    ** concurrent-transaction option opt and capability byte 0 caps0. */
    Server *connect(const char *name, int32_t opt, uint8_t caps0 = 0x80)
    {
        servers.push_back(std::make_unique<Server>());
        Server *srv = servers.back().get();
        srv->peer.set_script({0, accept_reply(), false});
        asf_assoc *handle = connect_peer(srv->peer, srv->rq, srv->target, srv->link, &srv->base);
        if (handle == nullptr) return srv;
        srv->conn = rt_conn_new(srv->target.c_str(), name, nullptr, opt, state->back);
        EXPECT_NE(srv->conn, nullptr);
        srv->conn->caps[0] = caps0;
        srv->conn->stream->status.ascid = handle;
        EXPECT_EQ(sqli_stream_reset(srv->conn->stream), 0);
        return srv;
    }

    /* Registered as a named connection, or as the explicit default. */
    void list_add(Server *srv)
    {
        rt_conn_list_lock();
        srv->conn->next = rt_conn_list;
        rt_conn_list = srv->conn;
        rt_conn_state = 2;
        rt_conn_list_unlock();
    }
    void set_default(Server *srv)
    {
        rt_conn_list_lock();
        rt_default_conn = srv->conn;
        rt_default_conn_kind = 2;
        rt_conn_state = 2;
        rt_conn_list_unlock();
    }
    /* Claimed and made the thread's current connection, as a connect
    ** leaves it. */
    void make_current(Server *srv)
    {
        rt_conn_list_lock();
        EXPECT_EQ(rt_conn_take_busy(srv->conn), 0);
        rt_conn_list_unlock();
        rt_conn_make_current(srv->conn, state);
    }

    /* The next n bytes the client sent to srv. */
    static std::string client_sent(Server *srv, size_t n)
    {
        std::string got;
        size_t at = srv->base + srv->seen;
        EXPECT_TRUE(srv->peer.wait_tail(at, n, &got)) << at + got.size();
        srv->seen += n;
        return got.substr(0, n);
    }
    /* The association ended with nothing more sent than read so far. */
    static void ended_quietly(Server *srv)
    {
        EXPECT_TRUE(srv->peer.wait_eof());
        std::string got;
        EXPECT_TRUE(srv->peer.wait_data(0, &got));
        EXPECT_EQ(got.size(), srv->base + srv->seen);
    }
    static bool listed(const rt_connection_t *conn)
    {
        rt_conn_list_lock();
        bool found = false;
        for (rt_connection_t *c = rt_conn_list; c != nullptr; c = c->next)
            if (c == conn) found = true;
        rt_conn_list_unlock();
        return found;
    }
    static int32_t in_use(const rt_connection_t *conn)
    {
        rt_conn_list_lock();
        int32_t mark = conn->in_use;
        rt_conn_list_unlock();
        return mark;
    }

    std::string warn() { return std::string(rt_sqlca()->sqlwarn, 8); }
};

/* SET CONNECTION by name, to the default and to the current connection,
** between connections made with the concurrent-transaction option (no
** question to the server); the claims move with the thread; the warning
** bits of the target; the refusals leave the thread where it was. */
TEST_F(Disconnect, SetConnectionKinds)
{
    Server *a = connect("a", 1);
    Server *b = connect("b", 1);
    Server *d = connect("d", 1);
    list_add(a);
    list_add(b);
    set_default(d);
    make_current(a);
    b->conn->sqlwarn1 = 1;
    b->conn->sqlwarn2 = 1;
    b->conn->sqlwarn6 = 1;
    rt_ansiwarn_on();

    EXPECT_EQ(rt_set_connection(RT_SETCONN_NAMED, "b", 0), 0);
    EXPECT_EQ(state->connection, b->conn);
    EXPECT_EQ(in_use(a->conn), 0);
    EXPECT_EQ(in_use(b->conn), 1);
    EXPECT_STREQ(state->connection_name, "b");
    /* 0x01 sqlwarn1, 0x02 sqlwarn2, 0x10 always, 0x20 sqlwarn6. */
    EXPECT_EQ(warn(), "WWW  WW ");

    EXPECT_EQ(rt_set_connection(RT_SETCONN_DEFAULT, nullptr, 0), 0);
    EXPECT_EQ(state->connection, d->conn);
    EXPECT_EQ(in_use(b->conn), 0);
    EXPECT_EQ(in_use(d->conn), 1);
    EXPECT_STREQ(state->connection_name, "");
    EXPECT_EQ(warn(), "W    W  ");

    EXPECT_EQ(rt_set_connection(RT_SETCONN_CURRENT, nullptr, 0), 0);
    EXPECT_EQ(state->connection, d->conn);
    EXPECT_EQ(in_use(d->conn), 1);

    struct Refusal {
        int32_t kind;
        const char *name;
        int32_t code;
    } refusals[] = {
        {RT_SETCONN_NAMED, "zz", -1803},
        {RT_SETCONN_NAMED, "", -1805},
        {RT_SETCONN_NAMED, nullptr, -1805},
        {2, "a", -1812},
        {7, "a", -1812},
    };
    for (const Refusal &r : refusals) {
        EXPECT_EQ(rt_set_connection(r.kind, r.name, 0), r.code) << r.kind;
        EXPECT_EQ(state->connection, d->conn) << r.kind;
        EXPECT_EQ(in_use(d->conn), 1) << r.kind;
    }

    /* Inside an XA association nothing moves. */
    state->xa_assoc = 1;
    EXPECT_EQ(rt_set_connection(RT_SETCONN_NAMED, "a", 0), -701);
    state->xa_assoc = 0;
    EXPECT_EQ(state->connection, d->conn);

    /* No default connection, no current connection. */
    rt_conn_list_lock();
    rt_default_conn = nullptr;
    rt_conn_list_unlock();
    EXPECT_EQ(rt_set_connection(RT_SETCONN_DEFAULT, nullptr, 0), -1803);
    rt_conn_make_current(nullptr, state);
    EXPECT_EQ(rt_set_connection(RT_SETCONN_CURRENT, nullptr, 0), -1803);
    rt_conn_list_lock();
    rt_default_conn = d->conn;
    rt_conn_list_unlock();
}

/* A connection made without the option is left only after the server said
** no transaction is open, even when the thread "moves" to it again. */
TEST_F(Disconnect, LeaveCheckOnItsOwnConnection)
{
    Server *a = connect("a", 0);
    list_add(a);
    make_current(a);

    ASSERT_TRUE(a->peer.send(answer84(0)));
    EXPECT_EQ(rt_set_connection(RT_SETCONN_NAMED, "a", 0), 0);
    EXPECT_EQ(client_sent(a, 4), ASK84);
    EXPECT_EQ(state->connection, a->conn);

    ASSERT_TRUE(a->peer.send(answer84(1)));
    EXPECT_EQ(rt_set_connection(RT_SETCONN_CURRENT, nullptr, 0), -1801);
    EXPECT_EQ(client_sent(a, 4), ASK84);
    EXPECT_EQ(state->connection, a->conn);
    EXPECT_EQ(in_use(a->conn), 1);
}

/* -1801: the thread keeps its connection, the target is not claimed, and
** the locale switched to the target's for the check is given back. */
TEST_F(Disconnect, RefusedLeaveGivesTheLocaleBack)
{
    Server *a = connect("a", 0);
    Server *b = connect("b", 0);
    list_add(a);
    list_add(b);
    make_current(a);
    static rt_locale_handle_t other_locale;
    rt_thread_block_t *block = state->back;
    void *saved = block->locale;
    a->conn->locale_state = &rt_default_locale;
    b->conn->locale_state = &other_locale;
    block->locale = &rt_default_locale;

    ASSERT_TRUE(a->peer.send(answer84(1)));
    EXPECT_EQ(rt_set_connection(RT_SETCONN_NAMED, "b", 0), -1801);
    EXPECT_EQ(client_sent(a, 4), ASK84);
    EXPECT_EQ(block->locale, &rt_default_locale);
    EXPECT_EQ(state->connection, a->conn);
    EXPECT_EQ(in_use(a->conn), 1);
    EXPECT_EQ(in_use(b->conn), 0);

    /* Once the server says no transaction is open, the thread moves and
    ** takes the target's locale (none: the default). */
    b->conn->locale_state = nullptr;
    ASSERT_TRUE(a->peer.send(answer84(0)));
    EXPECT_EQ(rt_set_connection(RT_SETCONN_NAMED, "b", 0), 0);
    EXPECT_EQ(client_sent(a, 4), ASK84);
    EXPECT_EQ(block->locale, nullptr);
    EXPECT_EQ(state->connection, b->conn);
    EXPECT_EQ(in_use(a->conn), 0);
    block->locale = saved;
}

/* A record another thread holds: -1802 before anything is asked; the
** thread keeps its connection and its locale, and the holder keeps its
** claim. */
TEST_F(Disconnect, SetConnectionToAHeldRecord)
{
    Server *a = connect("a", 0);
    Server *b = connect("b", 1);
    list_add(a);
    list_add(b);
    make_current(a);
    rt_thread_block_t *block = state->back;
    void *saved = block->locale;
    static rt_locale_handle_t other_locale;
    b->conn->locale_state = &other_locale;
    block->locale = &rt_default_locale;

    std::latch held(1), go(1);
    int32_t taken = 1;
    std::thread t([&] {
        taken = rt_set_connection(RT_SETCONN_NAMED, "b", 0);
        held.count_down();
        go.wait();
    });
    held.wait();
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(rt_set_connection(RT_SETCONN_NAMED, "b", 0), -1802);
    EXPECT_EQ(state->connection, a->conn);
    EXPECT_EQ(block->locale, &rt_default_locale);
    EXPECT_EQ(in_use(b->conn), 1);
    go.count_down();
    t.join();
    EXPECT_EQ(in_use(b->conn), 0);
    block->locale = saved;

    /* Nothing was asked: the first question the server sees is this one. */
    ASSERT_TRUE(a->peer.send(answer84(0)));
    EXPECT_EQ(rt_set_connection(RT_SETCONN_CURRENT, nullptr, 0), 0);
    EXPECT_EQ(client_sent(a, 4), ASK84);
}

/* DORMANT: only of the current connection (-1813), refused while a
** transaction is open (-1800), else the thread is left without one and the
** record stays listed, unclaimed, with no warning raised. */
TEST_F(Disconnect, Dormant)
{
    Server *a = connect("a", 0);
    Server *b = connect("b", 0);
    list_add(a);
    list_add(b);
    make_current(a);
    a->conn->sqlwarn1 = 1;

    EXPECT_EQ(rt_set_connection(RT_SETCONN_NAMED, "b", 1), -1813);
    EXPECT_EQ(state->connection, a->conn);

    ASSERT_TRUE(a->peer.send(answer84(1)));
    EXPECT_EQ(rt_set_connection(RT_SETCONN_CURRENT, nullptr, 1), -1800);
    EXPECT_EQ(client_sent(a, 4), ASK84);
    EXPECT_EQ(state->connection, a->conn);

    ASSERT_TRUE(a->peer.send(answer84(0)));
    EXPECT_EQ(rt_set_connection(RT_SETCONN_NAMED, "a", 1), 0);
    EXPECT_EQ(client_sent(a, 4), ASK84);
    EXPECT_EQ(state->connection, nullptr);
    EXPECT_EQ(in_use(a->conn), 0);
    EXPECT_TRUE(listed(a->conn));
    EXPECT_EQ(warn(), std::string(8, ' '));

    /* Made current again by name, no question asked (no current one). */
    EXPECT_EQ(rt_set_connection(RT_SETCONN_NAMED, "a", 0), 0);
    EXPECT_EQ(state->connection, a->conn);
}

/* DISCONNECT by name: leave check, 56, release; the record goes, the
** thread keeps its own connection. Then DISCONNECT of the current one
** through the core's call, whose answer is the thread's own copy of the
** name (the record it named is freed by then), leaves the thread without a
** connection, its session not open, and the state at 0. */
TEST_F(Disconnect, ByNameAndTheNameCopy)
{
    Server *a = connect("a", 0);
    Server *b = connect("b", 0);
    list_add(a);
    list_add(b);
    make_current(a);
    rt_ansiwarn_on();

    ASSERT_TRUE(b->peer.send(answer84(0) + BYE_ANSWER));
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "b", 0, 0), 0);
    EXPECT_EQ(client_sent(b, 6), ASK84 + BYE);
    ended_quietly(b);
    EXPECT_FALSE(listed(b->conn));
    b->conn = nullptr;
    EXPECT_EQ(state->connection, a->conn);
    EXPECT_STREQ(state->connection_name, "a");
    EXPECT_EQ(warn(), "W    W  ");
    EXPECT_EQ(rt_conn_state, 2);

    rt_session_set_open(1, state->back);
    ASSERT_TRUE(a->peer.send(answer84(0) + BYE_ANSWER));
    const char *before = rt_disconnect_named("a");
    EXPECT_EQ(sqlcode(), 0);
    ASSERT_NE(before, nullptr);
    EXPECT_STREQ(before, "a");
    EXPECT_EQ(client_sent(a, 6), ASK84 + BYE);
    ended_quietly(a);
    a->conn = nullptr;
    EXPECT_EQ(state->connection, nullptr);
    EXPECT_EQ(rt_session_is_open(state->back), 0);
    EXPECT_EQ(rt_conn_list, nullptr);
    EXPECT_EQ(rt_conn_state, 0);
    EXPECT_EQ(rt_current_connection(nullptr), nullptr);
}

/* The other kinds: the current connection (refused while a transaction is
** open, then by abort), the default one (with and without the caller
** holding the list mutex), a tape-tool connection without a name, and the
** refusals. */
TEST_F(Disconnect, Kinds)
{
    Server *a = connect("a", 0);
    Server *d = connect("d", 0);
    Server *t = connect("__NULL_VORSEL__", 1);
    Server *d2 = connect("d2", 1);
    list_add(a);
    list_add(t);
    set_default(d);
    make_current(a);

    /* An open transaction: nothing is closed. */
    ASSERT_TRUE(a->peer.send(answer84(1)));
    EXPECT_EQ(rt_disconnect(RT_DISC_CURRENT, nullptr, 0, 0), -1800);
    EXPECT_EQ(client_sent(a, 4), ASK84);
    EXPECT_EQ(state->connection, a->conn);
    EXPECT_TRUE(listed(a->conn));
    EXPECT_TRUE(asf_assoc_valid(a->conn->stream->status.ascid));

    /* The default one, not current: claimed, asked, closed. */
    ASSERT_TRUE(d->peer.send(answer84(0) + BYE_ANSWER));
    EXPECT_EQ(rt_disconnect(RT_DISC_DEFAULT, nullptr, 0, 0), 0);
    EXPECT_EQ(client_sent(d, 6), ASK84 + BYE);
    ended_quietly(d);
    d->conn = nullptr;
    EXPECT_EQ(rt_default_conn, nullptr);
    EXPECT_EQ(state->connection, a->conn);
    EXPECT_EQ(rt_disconnect(RT_DISC_DEFAULT, nullptr, 0, 0), -1803);

    /* The implicit default, the caller holding the mutex; by abort. */
    set_default(d2);
    ASSERT_EQ(rt_conn_list_lock(), 0);
    EXPECT_EQ(rt_disconnect_st(RT_DISC_IMPLICIT, nullptr, 1, 0, state), 0);
    EXPECT_EQ(rt_conn_list_unlock(), 0);
    ended_quietly(d2);
    d2->conn = nullptr;
    EXPECT_EQ(rt_default_conn, nullptr);

    /* A tape-tool connection without a name, by abort. */
    EXPECT_EQ(rt_disconnect(RT_DISC_TAPE, nullptr, 1, 0), 0);
    ended_quietly(t);
    EXPECT_FALSE(listed(t->conn));
    t->conn = nullptr;

    struct Refusal {
        int32_t kind;
        const char *name;
        int32_t code;
    } refusals[] = {
        {6, "a", -1812},
        {-1, "a", -1812},
        {RT_DISC_NAMED, "", -1805},
        {RT_DISC_NAMED, nullptr, -1805},
        {RT_DISC_TAPE, "", -1805},
        {RT_DISC_NAMED, "zz", -1803},
        {RT_DISC_TAPE, nullptr, -1803},
    };
    for (const Refusal &r : refusals) {
        EXPECT_EQ(rt_disconnect(r.kind, r.name, 1, 0), r.code) << r.kind;
        EXPECT_EQ(state->connection, a->conn) << r.kind;
        EXPECT_TRUE(listed(a->conn)) << r.kind;
    }
    state->xa_assoc = 1;
    EXPECT_EQ(rt_disconnect(RT_DISC_CURRENT, nullptr, 1, 0), -701);
    state->xa_assoc = 0;

    /* The current one by abort: no question, no 56. */
    EXPECT_EQ(rt_disconnect(RT_DISC_CURRENT, nullptr, 1, 0), 0);
    ended_quietly(a);
    a->conn = nullptr;
    EXPECT_EQ(state->connection, nullptr);
    EXPECT_EQ(rt_conn_state, 0);
    EXPECT_EQ(rt_disconnect(RT_DISC_CURRENT, nullptr, 1, 0), -1803);
}

/* A server without capability byte 0 bit 0x80 is asked nothing and gets no
** 56: the leave check fails only while a database is open. */
TEST_F(Disconnect, ServerWithoutSessionEnd)
{
    Server *a = connect("a", 0, 0x00);
    Server *b = connect("b", 0, 0x00);
    list_add(a);
    list_add(b);
    make_current(a);
    EXPECT_EQ(rt_disconnect(RT_DISC_CURRENT, nullptr, 0, 0), 0);
    ended_quietly(a);
    a->conn = nullptr;

    b->conn->db_open = 1;
    EXPECT_EQ(rt_set_connection(RT_SETCONN_NAMED, "b", 0), 0);
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "b", 0, 0), -1800);
    EXPECT_EQ(state->connection, b->conn);
    b->conn->db_open = 0;
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "b", 0, 0), 0);
    ended_quietly(b);
    b->conn = nullptr;
}

/* DISCONNECT ALL with nothing connected: -1807 when orderly, no error by
** abort. */
TEST_F(Disconnect, AllWithNothing)
{
    EXPECT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 0, 0), -1807);
    EXPECT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 1, 0), 0);
}

/* Orderly DISCONNECT ALL: the current connection is asked, those left
** without the option are not; each gets 56 and is released; nothing
** remains. */
TEST_F(Disconnect, AllOrderly)
{
    Server *a = connect("a", 0);
    Server *b = connect("b", 0);
    Server *d = connect("d", 0);
    list_add(a);
    list_add(b);
    set_default(d);
    make_current(a);
    ASSERT_TRUE(a->peer.send(answer84(0) + BYE_ANSWER));
    ASSERT_TRUE(b->peer.send(BYE_ANSWER));
    ASSERT_TRUE(d->peer.send(BYE_ANSWER));
    EXPECT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 0, 0), 0);
    EXPECT_EQ(client_sent(a, 6), ASK84 + BYE);
    EXPECT_EQ(client_sent(b, 2), BYE);
    EXPECT_EQ(client_sent(d, 2), BYE);
    for (Server *s : {a, b, d}) {
        ended_quietly(s);
        s->conn = nullptr;
    }
    EXPECT_EQ(rt_conn_list, nullptr);
    EXPECT_EQ(rt_default_conn, nullptr);
    EXPECT_EQ(rt_conn_state, 0);
    EXPECT_EQ(state->connection, nullptr);
}

/* A connection left with an open transaction under the option fails the
** check (-1800): nothing is closed and the thread keeps its connection. */
TEST_F(Disconnect, AllRefusedClosesNothing)
{
    Server *a = connect("a", 0);
    Server *b = connect("b", 1);
    list_add(a);
    list_add(b);
    make_current(a);
    /* b, the newest, is checked first and stops the check. */
    ASSERT_TRUE(b->peer.send(answer84(1)));
    EXPECT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 0, 0), -1800);
    EXPECT_EQ(client_sent(b, 4), ASK84);
    EXPECT_TRUE(listed(a->conn));
    EXPECT_TRUE(listed(b->conn));
    EXPECT_EQ(state->connection, a->conn);
    EXPECT_EQ(in_use(a->conn), 1);
    EXPECT_EQ(in_use(b->conn), 0);
    EXPECT_TRUE(asf_assoc_valid(a->conn->stream->status.ascid));
    EXPECT_TRUE(asf_assoc_valid(b->conn->stream->status.ascid));
}

/* A refused DISCONNECT ALL from a thread without a current connection
** leaves no claim behind: another thread and the thread itself can make
** each record current afterwards. */
TEST_F(Disconnect, RefusedAllDropsItsClaims)
{
    Server *a = connect("a", 1);
    Server *b = connect("b", 0);
    list_add(a);
    list_add(b); /* checked first: claimed, not asked */
    ASSERT_TRUE(a->peer.send(answer84(1)));
    EXPECT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 0, 0), -1800);
    EXPECT_EQ(client_sent(a, 4), ASK84);
    EXPECT_EQ(in_use(a->conn), 0);
    EXPECT_EQ(in_use(b->conn), 0);

    int32_t other = 1;
    ASSERT_TRUE(b->peer.send(answer84(0))); /* the other thread's end */
    std::thread t([&] { other = rt_set_connection(RT_SETCONN_NAMED, "b", 0); });
    t.join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(client_sent(b, 4), ASK84);
    EXPECT_EQ(in_use(b->conn), 0);
    EXPECT_EQ(rt_set_connection(RT_SETCONN_NAMED, "a", 0), 0);
    EXPECT_EQ(rt_set_connection(RT_SETCONN_NAMED, "b", 0), 0);
}

/* DISCONNECT ALL by abort never frees a record another thread holds: it
** claims every record first and stops with -1802, dropping the claims it
** took. Once the other thread has ended, everything goes. */
TEST_F(Disconnect, AbortAllLeavesAHeldRecord)
{
    Server *a = connect("a", 1);
    Server *b = connect("b", 1);
    list_add(a);
    list_add(b);
    std::latch held(1), go(1);
    int32_t first = 1, second = 1;
    std::thread t([&] {
        first = rt_set_connection(RT_SETCONN_NAMED, "a", 0);
        held.count_down();
        go.wait();
        second = rt_set_connection(RT_SETCONN_CURRENT, nullptr, 0);
    });
    held.wait();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 1, 0), -1802);
    EXPECT_TRUE(listed(a->conn));
    EXPECT_TRUE(listed(b->conn));
    EXPECT_EQ(in_use(b->conn), 0);
    EXPECT_TRUE(asf_assoc_valid(a->conn->stream->status.ascid));
    go.count_down();
    t.join();
    EXPECT_EQ(second, 0);
    EXPECT_EQ(in_use(a->conn), 0);

    EXPECT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 1, 0), 0);
    for (Server *s : {a, b}) {
        ended_quietly(s);
        s->conn = nullptr;
    }
    EXPECT_EQ(rt_conn_list, nullptr);
    EXPECT_EQ(rt_conn_state, 0);
}

/* A record whose close fails is still freed with its savepoints (the leak
** checker of the sanitizer build sees any left), the others are closed, and
** DISCONNECT ALL reports -1810. */
TEST_F(Disconnect, AllGoesOnAfterAFailedClose)
{
    Server *a = connect("a", 1);
    Server *b = connect("b", 1);
    list_add(a);
    list_add(b);
    make_current(a);
    ASSERT_EQ(rt_savepoint_add("s1"), 0);
    ASSERT_EQ(rt_savepoint_add("s2"), 0);
    ASSERT_NE(a->conn->savepoints, nullptr);
    /* a's association ends under it. */
    end_association_of(a->conn);
    ASSERT_TRUE(a->peer.wait_eof());
    EXPECT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 1, 0), -1810);
    ended_quietly(b);
    a->conn = nullptr;
    b->conn = nullptr;
    EXPECT_EQ(rt_conn_list, nullptr);
    EXPECT_EQ(state->connection, nullptr);
    EXPECT_EQ(rt_conn_state, 0);
}

/* Closing gives the association's buffers back before it ends and forgets
** the association after: nothing of it stays in the stream. */
TEST_F(Disconnect, CloseEmptiesTheStream)
{
    Server *a = connect("a", 0);
    list_add(a);
    ASSERT_TRUE(a->peer.send(BYE_ANSWER));
    EXPECT_EQ(rt_conn_close(a->conn, 0, state), 0);
    EXPECT_EQ(client_sent(a, 2), BYE);
    ended_quietly(a);
    sqli_stream_t *s = a->conn->stream;
    EXPECT_EQ(s->status.ascid, nullptr);
    EXPECT_EQ(s->recv_buf, nullptr);
    EXPECT_EQ(s->recv_cursor, nullptr);
    EXPECT_EQ(s->recv_count, 0);
    EXPECT_EQ(s->send_buf, nullptr);
    EXPECT_EQ(s->send_cursor, nullptr);
    EXPECT_EQ(s->send_room, 0);
    EXPECT_EQ(state->connection, nullptr);
    /* A later put is refused rather than written into the ended one. */
    EXPECT_EQ(sqli_put_short(1, s), -1);
}

/* A thread that ends with an open transaction on its connection rolls it
** back (message 20) and leaves the connection dormant: listed, unclaimed,
** its stream no longer pointing into the ended thread's state. */
TEST_F(Disconnect, ThreadEndRollsBack)
{
    Server *a = connect("a", 0);
    list_add(a);
    ASSERT_TRUE(a->peer.send(answer84(1) + END));
    int32_t made = 1;
    std::thread t([&] { made = rt_set_connection(RT_SETCONN_NAMED, "a", 0); });
    t.join();
    EXPECT_EQ(made, 0);
    EXPECT_EQ(client_sent(a, 10), ASK84 + ROLLBACK);
    EXPECT_TRUE(listed(a->conn));
    EXPECT_EQ(in_use(a->conn), 0);
    EXPECT_EQ(a->conn->stream->pending, nullptr);
    EXPECT_TRUE(asf_assoc_valid(a->conn->stream->status.ascid));
    EXPECT_EQ(rt_set_connection(RT_SETCONN_NAMED, "a", 0), 0);
    EXPECT_EQ(state->connection, a->conn);
}

/* With the option the ending thread asks nothing and sends nothing. */
TEST_F(Disconnect, ThreadEndWithTheOptionSendsNothing)
{
    Server *a = connect("a", 1);
    list_add(a);
    int32_t made = 1;
    std::thread t([&] { made = rt_set_connection(RT_SETCONN_NAMED, "a", 0); });
    t.join();
    EXPECT_EQ(made, 0);
    EXPECT_EQ(in_use(a->conn), 0);
    make_current(a);
    EXPECT_EQ(rt_disconnect(RT_DISC_CURRENT, nullptr, 1, 0), 0);
    ended_quietly(a);
    a->conn = nullptr;
}


/* The statement after a DISCONNECT: with explicit connections left, a
** thread without a current connection gets -1811 and no implicit connect
** is tried; with only the implicit default connection, put aside while the
** thread's session stays open, it gets -1803. */
TEST_F(Disconnect, NextStatementAfterDisconnect)
{
    Server *a = connect("a", 1);
    Server *b = connect("b", 1);
    list_add(a);
    list_add(b);
    make_current(a);

    EXPECT_EQ(rt_disconnect(RT_DISC_CURRENT, nullptr, 1, 0), 0);
    ended_quietly(a);
    a->conn = nullptr;
    EXPECT_EQ(state->connection, nullptr);
    EXPECT_EQ(rt_conn_state, 2);
    EXPECT_EQ(rt_ensure_connection(nullptr, state), -1811);
    EXPECT_EQ(state->connection, nullptr);
    EXPECT_EQ(rt_conn_list, b->conn);

    rt_clear_sqlca(state);
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "b", 1, 0), 0);
    ended_quietly(b);
    b->conn = nullptr;
    EXPECT_EQ(rt_conn_state, 0);

    Server *c = connect(nullptr, 1);
    rt_conn_list_lock();
    rt_default_conn = c->conn;
    rt_default_conn_kind = 1;
    rt_conn_state = 1;
    rt_conn_list_unlock();
    make_current(c);
    rt_session_set_open(1, state->back);
    EXPECT_EQ(rt_set_connection(RT_SETCONN_CURRENT, nullptr, 1), 0);
    EXPECT_EQ(state->connection, nullptr);
    rt_clear_sqlca(state);
    EXPECT_EQ(rt_ensure_connection(nullptr, state), -1803);
    EXPECT_EQ(state->connection, nullptr);
    EXPECT_EQ(rt_default_conn, c->conn);
}

} // namespace
