/*
** Server lists, database lists and redirection over the real layers: the
** connection layer's lookup over sqlhosts entries seeded in the registry
** stand-in (VIZURURISERVER and DBPATH name the servers), reply 86 played by
** the scripted server on loopback and read through the reply loop, and the
** follow-up of a redirection with the thread's connections as they stand.
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <thread>

#include "asf/ns/ns_server.h"
#include "oslib/nt_security.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_serverlist.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/sqli_reply.h"

namespace
{

using namespace sqlitest;
using trvtest::EnvVar;

SqlhostsRecord record(const std::string &server, int port)
{
    SqlhostsRecord r;
    memset(&r, 0, sizeof r);
    r.stamp = SQLHOSTS_RECORD_STAMP;
    snprintf(r.server, sizeof r.server, "%s", server.c_str());
    snprintf(r.host, sizeof r.host, "%s", "127.0.0.1");
    snprintf(r.service, sizeof r.service, "%d", port);
    snprintf(r.protocol, sizeof r.protocol, "%s", "trsoctcp");
    return r;
}

void seed(std::vector<SqlhostsRecord> recs)
{
    ASSERT_EQ(0, QrvnRegSqlHostsEx2(nullptr, REG_MODE_WRITE, REG_ID_SQLHOSTS, (DWORD)recs.size(), recs.data()));
}


/* In a child: a failed check prints itself and ends the child with 1. */
#define CHILD_CHECK(cond)                                                          \
    do {                                                                           \
        if (!(cond)) {                                                             \
            printf("check failed at line %d: %s\n", __LINE__, #cond);              \
            fflush(stdout);                                                        \
            return 1;                                                              \
        }                                                                          \
    } while (0)

bool reg_value(const std::string &path, const char *name, DWORD type, const void *data, DWORD size)
{
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool ok = name == nullptr || RegSetValueExA(k, name, 0, type, (const BYTE *)data, size) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

/* The security layer started for server's keys, so that a lookup without a
** user name finds the process user (the layer keeps process-wide state:
** only in a child). 0, or what failed. */
int start_security(const char *server)
{
    char computer[64];
    DWORD n = sizeof computer;
    if (!GetComputerNameA(computer, &n)) return 2;
    std::string base = std::string("SOFTWARE\\Vizururi\\Tarrow\\") + server;
    DWORD seed = 1000;
    const char *none = "trv_no_such_group", *users = "users";
    bool ok = reg_value(base + "\\Environment", nullptr, 0, nullptr, 0) &&
              reg_value(base + "\\Security\\Users", "UIDSeed", REG_DWORD, &seed, sizeof seed) &&
              reg_value(base + "\\Security\\Users\\Usernames", nullptr, 0, nullptr, 0) &&
              reg_value(base + "\\Security\\QVDBSA Group", "Name", REG_SZ, none, (DWORD)strlen(none) + 1) &&
              reg_value(base + "\\Security\\QVDBSA Group", "Domain", REG_SZ, computer, (DWORD)strlen(computer) + 1) &&
              reg_value(base + "\\Security\\QVDBSSO Group", "Name", REG_SZ, none, (DWORD)strlen(none) + 1) &&
              reg_value(base + "\\Security\\QVAAO Group", "Name", REG_SZ, none, (DWORD)strlen(none) + 1) &&
              reg_value(base + "\\Security\\QVUSERS Group", "Name", REG_SZ, users, (DWORD)strlen(users) + 1);
    if (!ok) return 3;
    return security_init() == 0 ? 0 : 4;
}

/* Waits until the client's bytes on peer's current connection hold message
** code and end with the end code 12; false when they do not in time. */
bool wait_message(LoopbackPeer &peer, int code)
{
    std::string got, want = s16(code), end = s16(12);
    if (!peer.wait_request(&got)) return false;
    std::string data;
    for (size_t n = 1; n < 65536; n = data.size() + 1) {
        if (!peer.wait_data(n, &data)) return false;
        size_t at = data.rfind(want);
        if (at != std::string::npos && data.size() >= at + 4 && data.compare(data.size() - 2, 2, end) == 0)
            return true;
    }
    return false;
}

/* The server's answer to the capability exchange: 16 bytes, byte 0 without
** 0x80 (so no environment message follows). */
std::string caps_reply() { return s16(126) + counted(std::string(16, '\0')) + s16(12); }

std::vector<std::string> names_of(const rt_server_name_t *list)
{
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next) out.push_back(list->name);
    return out;
}

/* A platform root of its own, the thread's state ready, no server named. */
class ServerList_ : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;
    EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    EnvVar server{"VIZURURISERVER", nullptr};
    EnvVar sqlhosts{"VIZURURISQLHOSTS", nullptr};
    EnvVar dbpath{"DBPATH", nullptr};
    rt_sql_state_t *state = nullptr;

    void SetUp() override
    {
        ASSERT_NE(rt_thread_state(), nullptr);
        state = rt_sql_state();
        ASSERT_NE(state, nullptr);
        rt_clear_sqlca(state);
    }
};

} // namespace

/* The text of a lookup answer: a path gets its '/' unless it has one, the
** last entry has no ':' after it, an empty answer an empty text. */
TEST_F(ServerList_, TextOfALookupAnswer)
{
    struct Case {
        std::vector<std::pair<const char *, const char *>> entries;
        const char *text;
    } cases[] = {
        {{{"srv1", ""}, {"srv2", "/db"}}, "//srv1://srv2/db"},
        {{{"srv1", nullptr}, {"srv2", "db"}}, "//srv1://srv2/db"},
        {{{"one", "/a/b"}}, "//one/a/b"},
        {{}, ""},
    };
    auto *list = (ServerList *)calloc(1, sizeof(ServerList));
    ASSERT_NE(list, nullptr);
    for (const Case &c : cases) {
        list->count = (int32_t)c.entries.size();
        for (size_t i = 0; i < c.entries.size(); i++) {
            list->entries[i].server = const_cast<char *>(c.entries[i].first);
            list->entries[i].database = const_cast<char *>(c.entries[i].second);
        }
        char *text = rt_server_list_format(list);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.text);
        free(text);
    }
    char *text = rt_server_list_format(nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    free(text);
    free(list);
}

/* The real lookup: the default server first, then DBPATH's servers (the
** layer leaves out elements with a directory when no database is asked
** for); without a default server the layer's error and no text. */
TEST_F(ServerList_, TextFromTheLayersLookup)
{
    seed({record("srv1", 1), record("srv2", 2)});
    EnvVar s("VIZURURISERVER", "srv1");
    EnvVar d("DBPATH", "//srv2");
    auto r = trvtest::run_in_child([] {
        CHILD_CHECK(start_security("srv1") == 0);
        rt_sql_state_t *st = rt_sql_state();
        CHILD_CHECK(st != nullptr && rt_asf_init(st) == 0);
        char *text = rt_server_list_text(st);
        CHILD_CHECK(text != nullptr);
        printf("text=%s code=%d mark=%d\n", text, rt_sqlca()->sqlcode, st->conn_request);
        free(text);
        unsetenv("VIZURURISERVER");
        rt_clear_sqlca(st);
        CHILD_CHECK(rt_server_list_text(st) == nullptr);
        printf("unset: code=%d names=%p\n", rt_sqlca()->sqlcode, (void *)rt_server_names_sorted(st));
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "text=//srv1://srv2 code=0 mark=0\nunset: code=" + std::to_string(NS_ERR_NO_DEFAULT) +
                         " names=(nil)\n");
}

/* Distinct names in ascending order; a path or a second colon cuts the
** name; nothing in the text, no list. */
TEST_F(ServerList_, SortedDistinctNames)
{
    struct Case {
        const char *text;
        std::vector<std::string> names;
    } cases[] = {
        {"//b://a://c://a", {"a", "b", "c"}},
        {"//b/x/y://a/db://b", {"a", "b"}},
        {"//solo", {"solo"}},
        {"", {}},
    };
    for (const Case &c : cases) {
        int32_t failed = -1;
        rt_server_name_t *list = rt_server_names_parse(c.text, &failed);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(names_of(list), c.names) << c.text;
        rt_server_names_free(list);
    }

    seed({record("a", 1), record("b", 2), record("c", 3)});
    EnvVar s("VIZURURISERVER", "b");
    EnvVar d("DBPATH", "//a://c://a/db");
    auto r = trvtest::run_in_child([] {
        CHILD_CHECK(start_security("b") == 0);
        rt_sql_state_t *st = rt_sql_state();
        CHILD_CHECK(st != nullptr && rt_asf_init(st) == 0);
        rt_server_name_t *list = rt_server_names_sorted(st);
        for (const std::string &n : names_of(list)) printf("%s,", n.c_str());
        rt_server_names_free(list);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "a,b,c,");
}

TEST_F(ServerList_, MakeTarget)
{
    char out[64];
    rt_make_target("srv", "db", out);
    EXPECT_STREQ(out, "db@srv");
    rt_make_target(nullptr, "db", out);
    EXPECT_STREQ(out, "db");
    rt_make_target("srv", "", out);
    EXPECT_STREQ(out, "@srv");
}

/* A redirection is followed only from a thread with a connection and only
** once; naming a server while a named connection is current it is refused
** with -1808 and "@" and the server in sqlerrm, and nothing changes. */
TEST_F(ServerList_, RedirectRefusedWithANamedConnection)
{
    EXPECT_EQ(rt_follow_redirect(state), -1) << "no current connection";

    rt_connection_t *conn = rt_conn_new("db@srvA", "named", nullptr, 0, state->back);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(rt_conn_list_lock(), 0);
    rt_connection_t *saved_list = rt_conn_list;
    int32_t saved_state = rt_conn_state;
    conn->next = rt_conn_list;
    rt_conn_list = conn;
    rt_conn_state = 2;
    ASSERT_EQ(rt_conn_take_busy(conn), 0);
    rt_conn_list_unlock();
    rt_conn_make_current(conn, state);

    EXPECT_EQ(rt_follow_redirect(state), 0) << "nothing pending";

    state->redirect.server = strdup("srvB");
    state->redirect.database = strdup("db2");
    state->redirect.open_kind = 1;
    state->redirect_pending = 1;
    EXPECT_EQ(rt_follow_redirect(state), -1808);
    EXPECT_EQ(rt_sqlca()->sqlcode, -1808);
    EXPECT_STREQ(rt_sqlca()->sqlerrm, "@srvB");
    EXPECT_EQ(state->redirect_pending, 0);
    EXPECT_EQ(state->connection, conn);
    EXPECT_EQ(rt_conn_list, conn);
    EXPECT_EQ(rt_conn_state, 2);
    EXPECT_EQ(rt_default_conn, nullptr);
    rt_clear_sqlca(state);
    EXPECT_EQ(rt_follow_redirect(state), 0) << "the mark was consumed";

    rt_conn_make_current(nullptr, state);
    ASSERT_EQ(rt_conn_list_lock(), 0);
    rt_conn_list = saved_list;
    rt_conn_state = saved_state;
    rt_conn_list_unlock();
    rt_conn_free(conn);
}

namespace
{

/* Reply 86 played by the server and read through the reply loop. */
class Redirect : public SqliCurrent
{
  protected:
    void SetUp() override
    {
        SqliCurrent::SetUp();
        if (state != nullptr) state->redirect_pending = 0;
    }
    /* A reply read here leaves the thread a redirection to follow at its
    ** next statement; the connection it was read on is gone after this
    ** case, so the mark goes with it (a later case on this thread would
    ** otherwise follow it). */
    void TearDown() override
    {
        if (state != nullptr) state->redirect_pending = 0;
        SqliCurrent::TearDown();
    }
    static std::string reply(const std::string &server, const std::string &db, int kind, int32_t flags,
                             const std::string &t3, const std::string &t4)
    {
        return s16(86) + counted(server) + counted(db) + s16(kind) + s32(flags) + counted(t3) + counted(t4);
    }
    static std::string text(const char *p) { return p != nullptr ? p : "(none)"; }
};

} // namespace

/* Every field, empty texts left as none, odd lengths with their pads: the
** end code after the reply is found where it lies. */
TEST_F(Redirect, ReplyReadIntoTheThreadsBlock)
{
    struct Case {
        std::string server, db;
        int kind;
        int32_t flags;
        std::string t3, t4;
    } cases[] = {
        {"srv2", "stores", 5, 0x4000003, "abc", "de"},
        {"", "db", 2, 0, "", ""},
        {"odd", "x", 11, -1, "p", "qrs"},
    };
    for (const Case &c : cases) {
        state->redirect_pending = 0;
        ASSERT_TRUE(peer.send(reply(c.server, c.db, c.kind, c.flags, c.t3, c.t4) + s16(12)));
        EXPECT_EQ(sqli_read_reply(&stmt, 0, state), 0);
        EXPECT_EQ(rt_sqlca()->sqlcode, 0);
        EXPECT_EQ(state->connection, conn);
        const rt_redirect_t &rd = state->redirect;
        EXPECT_EQ(state->redirect_pending, 1);
        EXPECT_EQ(text(rd.server), c.server.empty() ? "(none)" : c.server);
        EXPECT_EQ(text(rd.database), c.db);
        EXPECT_EQ(rd.open_kind, c.kind);
        EXPECT_EQ(rd.flags, (uint32_t)c.flags);
        EXPECT_EQ(text(rd.text3), c.t3.empty() ? "(none)" : c.t3);
        EXPECT_EQ(text(rd.text4), c.t4.empty() ? "(none)" : c.t4);
        EXPECT_EQ(rd.null1, nullptr);
        EXPECT_EQ(rd.null2, nullptr);
    }
}

/* A reply cut short (the server ends the stream inside a field): the mark
** stays clear, nothing is read past what came, the loss is in the sqlca. */
TEST_F(Redirect, TruncatedReplyLeavesNothingPending)
{
    std::string whole = reply("srv2", "stores", 3, 7, "abc", "de");
    /* Cut inside the server name, the database's count, the open kind and
    ** the last text. */
    ASSERT_TRUE(peer.send_and_end(whole.substr(0, 5)));
    EXPECT_EQ(sqli_read_reply(&stmt, 0, state), -1);
    EXPECT_EQ(state->redirect_pending, 0);
    EXPECT_LT(rt_sqlca()->sqlcode, 0);
    EXPECT_EQ(state->redirect.server, nullptr);
}

TEST_F(Redirect, TruncatedInTheLastText)
{
    std::string whole = reply("srv2", "stores", 3, 7, "abc", "defg");
    ASSERT_TRUE(peer.send_and_end(whole.substr(0, whole.size() - 2)));
    EXPECT_EQ(sqli_read_reply(&stmt, 0, state), -1);
    EXPECT_EQ(state->redirect_pending, 0);
    EXPECT_LT(rt_sqlca()->sqlcode, 0);
    EXPECT_EQ(state->redirect.text4, nullptr);
}

namespace
{

/* Servers on loopback named in the registry: a world for whole connects,
** each run in a child (the security layer and the connection layer keep
** process-wide state) where a client thread connects while the test's
** own thread plays the servers. */
class ServerWorld : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;
    EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    EnvVar server{"VIZURURISERVER", "srv1"};
    EnvVar sqlhosts{"VIZURURISQLHOSTS", nullptr};
    EnvVar dbpath{"DBPATH", nullptr};
    EnvVar retry{"VIZURURICONRETRY", "0"};
    EnvVar contime{"VIZURURICONTIME", "10"};
    EnvVar failover{"VIZURURIFAILOVERTIME", nullptr};

    void SetUp() override
    {
        std::string etc = dir.path() + "/windows/system32/drivers/etc";
        std::filesystem::create_directories(etc);
        trvtest::write_file(etc + "/hosts", "127.0.0.1 localhost\n");
        trvtest::write_file(etc + "/services", "trvsvc 1526/tcp\n");
    }
};

} // namespace

/* Three servers, the second with nothing listening: the databases of the
** first and third come back, each sorted with its server's suffix, and the
** outcome is -908 naming the second. No connection stays current. */
TEST_F(ServerWorld, DatabasesOfAllServersWhenOneDoesNotAnswer)
{
    EnvVar d("DBPATH", "//srv2://srv3");
    auto r = trvtest::run_in_child([] {
        LoopbackPeer p1, p3;
        CHILD_CHECK(p1.port() > 0 && p3.port() > 0);
        /* A port where nothing listens: a peer's, once the peer is gone. */
        int down = -1;
        {
            LoopbackPeer gone;
            down = gone.port();
        }
        CHILD_CHECK(down > 0);
        std::vector<SqlhostsRecord> recs = {record("srv1", p1.port()), record("srv2", down),
                                            record("srv3", p3.port())};
        CHILD_CHECK(QrvnRegSqlHostsEx2(nullptr, REG_MODE_WRITE, REG_ID_SQLHOSTS, 3, recs.data()) == 0);
        CHILD_CHECK(start_security("srv1") == 0);
        p1.set_script({0, accept_reply(), false});
        p3.set_script({0, accept_reply(), false});

        char *names[8] = {};
        char area[256];
        int32_t count = 0, code = 1, rc = 1;
        std::string errm;
        rt_connection_t *left = nullptr;
        std::thread client([&] {
            rt_sql_state_t *st = rt_sql_state();
            if (st == nullptr) return;
            rt_clear_sqlca(st);
            rc = rt_dblist_all_servers(&count, names, 8, area, (int32_t)sizeof area, st);
            code = rt_sqlca()->sqlcode;
            errm = rt_sqlca()->sqlerrm;
            left = st->connection;
        });
        bool served = wait_message(p1, 26) && p1.send(s16(26) + counted("zeta") + counted("alpha") + s16(0) + s16(12)) &&
                      wait_message(p3, 26) && p3.send(s16(26) + counted("mid") + s16(0) + s16(12));
        client.join();
        CHILD_CHECK(served);
        printf("rc=%d code=%d errm=%s left=%d count=%d:", rc, code, errm.c_str(), left != nullptr, count);
        for (int32_t i = 0; i < count; i++) printf(" %s", names[i]);
        printf("\n");
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "rc=0 code=-908 errm=srv2 left=0 count=3: alpha@srv1 zeta@srv1 mid@srv3\n") << r.err;
}

/* The implicit default connection follows a redirection without a server
** name: a new association for the database alone (resolved by the default
** server, here another one than before) becomes the implicit default; the
** old record is gone. Open kind 5 only probes: the new place is reached
** and dropped, the implicit default stays. */
TEST_F(ServerWorld, ImplicitDefaultFollowsARedirection)
{
    auto r = trvtest::run_in_child([] {
        LoopbackPeer p1, p2, p3;
        CHILD_CHECK(p1.port() > 0 && p2.port() > 0 && p3.port() > 0);
        std::vector<SqlhostsRecord> recs = {record("srv1", p1.port()), record("srv2", p2.port()),
                                            record("srv3", p3.port())};
        CHILD_CHECK(QrvnRegSqlHostsEx2(nullptr, REG_MODE_WRITE, REG_ID_SQLHOSTS, 3, recs.data()) == 0);
        CHILD_CHECK(start_security("srv1") == 0);
        p1.set_script({0, accept_reply(), false});
        p2.set_script({0, accept_reply(), false});
        p3.set_script({0, accept_reply(), false});

        int32_t connected = 1, probe = 1, followed = 1;
        rt_connection_t *first = nullptr, *after_probe = nullptr, *now = nullptr;
        std::string target;
        int32_t kind = -1, cstate = -1, pending = -1;
        std::thread client([&] {
            rt_sql_state_t *st = rt_sql_state();
            if (st == nullptr) return;
            connected = rt_connect_default(st);
            first = st->connection;
            if (connected != 0 || first == nullptr) return;
            /* The default server changes, so that each step reaches a
            ** server of its own. */
            setenv("VIZURURISERVER", "srv2", 1);
            st->redirect.server = nullptr;
            st->redirect.database = strdup("db2");
            st->redirect.open_kind = 5;
            st->redirect.flags = 2;
            st->redirect_pending = 1;
            rt_clear_sqlca(st);
            probe = rt_follow_redirect(st);
            after_probe = st->connection;
            setenv("VIZURURISERVER", "srv3", 1);
            st->redirect.open_kind = 2;
            st->redirect_pending = 1;
            rt_clear_sqlca(st);
            followed = rt_follow_redirect(st);
            now = st->connection;
            pending = st->redirect_pending;
            if (now != nullptr && now->target != nullptr) target = now->target;
            kind = rt_default_conn_kind;
            cstate = rt_conn_state;
        });
        std::string probe_request, request;
        bool served = wait_message(p1, 126) && p1.send(caps_reply()) && p2.wait_request(&probe_request) &&
                      p2.wait_eof() && wait_message(p3, 126) && p3.send(caps_reply());
        client.join();
        CHILD_CHECK(served);
        p3.wait_request(&request);
        printf("connected=%d probe=%d same=%d followed=%d moved=%d default=%d kind=%d state=%d target=%s "
               "pending=%d db2=%d/%d\n",
               connected, probe, after_probe == first, followed, now != nullptr && now != first,
               now != nullptr && now == rt_default_conn, kind, cstate, target.c_str(), pending,
               probe_request.find("db2") != std::string::npos, request.find("db2") != std::string::npos);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "connected=0 probe=0 same=1 followed=0 moved=1 default=1 kind=1 state=1 target=db2 "
                     "pending=0 db2=1/1\n")
        << r.err;
}
