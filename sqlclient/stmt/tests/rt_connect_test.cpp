/*
** CONNECT over the real connection layer: servers are sqlhosts entries in
** the registry stand-in pointing at scripted servers on loopback (or at a
** loopback port nobody listens on). A scripted server answers the connect
** packet and, in the same write, every reply the client will read
** afterwards (the session layer hands out what arrived with the accept),
** so a connect runs to its end on the test's own thread. What the client
** asked for is read back from the connect packet the server received, or
** from the connection record.
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "oslib/nt_security.h"
#include "oslib/os_thread.h"
#include "registry/reg_layer.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_names.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_connenv.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "testsupport/listener_child.h"
#include "testsupport/sqlidebug_reader.h"
#include "testsupport/server_security.h"
#include "testsupport/sqlhosts_entry.h"
#include "testsupport/trv_paths.h"

namespace
{

using namespace sqlitest;

const std::string END = s16(12);

/* A session frame of the given type around body. */
std::string frame(int type, const std::string &body, int flags = 0x3D)
{
    int32_t len = (int32_t)body.size() + 6;
    return bytes({(len >> 8) & 0xFF, len & 0xFF, type, flags, 0x10, 0}) + body;
}

/* The binary reply body of a server of protocol level level: its status
** (error, ISAM code, warning bits, extra details), or a list when
** list_item is given. */
std::string reply_body(int32_t level, int32_t error, int32_t isam = 0, int32_t warn = 0,
                       const std::vector<std::pair<int32_t, std::string>> &details = {},
                       const char *list_item = nullptr)
{
    pft::Request rq;
    rq.service->level = level;
    if (list_item != nullptr)
        rq.list({list_item});
    else
        rq.status_reply(error, isam, warn, details);
    pft::Bytes out;
    EXPECT_EQ(pft::encode_message(rq, PF_ENV_REQUEST, out), 0);
    return std::string(out.begin(), out.end());
}

std::string accept_frame(int32_t level = 316, int32_t warn = 0)
{
    return frame(SL_T_ACCEPT, reply_body(level, 0, 0, warn));
}

/* The server's capability answer (message 126 with 16 bytes). */
std::string caps_reply(const std::vector<int> &caps)
{
    std::string b;
    for (int c : caps) b.push_back((char)c);
    b.resize(16, '\0');
    return s16(126) + s16(16) + b + END;
}

/* The server's answers to n leave checks (message 84): no transaction
** open. Each check costs the client 4 bytes (84 and the end code). */
std::string leave_answers(int n)
{
    std::string a;
    for (int i = 0; i < n; i++) a += s16(84) + s16(0) + END;
    return a;
}

/* Capability bytes of a server that takes the environment message. */
const std::vector<int> kCaps80 = {0x80, 0x10};

/* The client's first message after the connect packet at level 316. */
const std::string kClientCaps =
    s16(126) + s16(8) + bytes({0xff, 0xfe, 0x9f, 0xfe, 0x74, 0xaa, 0x72, 0x93}) + END;

/* The server name the security layer is started for; the implicit
** default connection goes to the entry of this name. */
const char kServer[] = "trv_conn";

/* Everything a connecting thread runs against: the platform root with the
** registry stand-in, the variables the connect reads cleared, and the
** process-wide connection state given back after each test. */
class Connect : public ::testing::Test
{
  public:
    trvtest::TempDir dir;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    trvtest::EnvVar server{"VIZURURISERVER", kServer};
    std::vector<std::unique_ptr<trvtest::EnvVar>> cleared;
    rt_sql_state_t *state = nullptr;

    void SetUp() override
    {
        for (const char *v : {"VIZURURIFAILOVERTIME", "VIZURURISQLHOSTS", "VIZURURICONTIME",
                              "VIZURURICONRETRY", "OPTOFC", "OPTMSG", "DBAPICODE", "SQLIDEBUG", "VIZURURIASFDBG",
                              "BLANK_STRINGS_NOT_NULL", "W1", "W2"})
            cleared.push_back(std::make_unique<trvtest::EnvVar>(v, nullptr));
        trvtest::write_host_files(dir.path());
        ASSERT_NE(rt_thread_state(), nullptr);
        state = rt_sql_state();
        ASSERT_NE(state, nullptr);
        ASSERT_NO_FATAL_FAILURE(trvtest::start_server_security(kServer));
        /* Every connect request carries the server list, which the lookup
        ** of the default server gives: kServer has an entry from the start
        ** (port 1 until a test seeds its own). */
        ASSERT_NO_FATAL_FAILURE(seed({{kServer, 1}}));
        drop_all();
    }

    void TearDown() override
    {
        drop_all();
        if (state != nullptr) state->state_callback = nullptr;
    }

    /* Every record of the process aborted and freed, the state back to no
    ** connection and the layer released. */
    void drop_all()
    {
        if (state == nullptr) return;
        rt_conn_make_current(nullptr, state);
        rt_session_set_open(0, state->back);
        std::vector<rt_connection_t *> recs;
        for (rt_connection_t *c = rt_conn_list; c != nullptr; c = c->next) recs.push_back(c);
        if (rt_default_conn != nullptr && std::find(recs.begin(), recs.end(), rt_default_conn) == recs.end())
            recs.push_back(rt_default_conn);
        rt_conn_list = nullptr;
        rt_default_conn = nullptr;
        rt_default_conn_kind = 0;
        rt_conn_state = 0;
        for (rt_connection_t *c : recs) {
            asf_assoc *a = c->stream != nullptr ? c->stream->status.ascid : nullptr;
            if (asf_assoc_valid(a)) {
                AsfRequest ab;
                req_init(ASF_REQ_ABORT, &ab);
                ab.p.value.value = ASF_ABORT_NOW;
                AsfStatus st = altest::fresh_status(a);
                asf_request(&st, &ab);
            }
            rt_conn_free(c);
        }
        rt_asf_exec_prepare();
        altest::free_layer();
    }

    /* The entries of servers, and one for kServer (the default server,
    ** which the server list of every connect starts from) unless given. */
    static void seed(std::vector<std::pair<std::string, int>> servers, const char *protocol = "trsoctcp",
                     const char *options = "")
    {
        bool has_default = false;
        for (const auto &sv : servers) has_default = has_default || sv.first == kServer;
        if (!has_default) servers.emplace_back(kServer, servers.empty() ? 1 : servers.front().second);
        std::vector<SqlhostsRecord> recs;
        for (const auto &[name, port] : servers) {
            recs.push_back(trvtest::sqlhosts_record(name, protocol, std::to_string(port), "127.0.0.1",
                                                    name != kServer ? options : ""));
        }
        ASSERT_EQ(0, QrvnRegSqlHostsEx2(nullptr, REG_MODE_WRITE, REG_ID_SQLHOSTS, (DWORD)recs.size(), recs.data()));
    }

    int32_t sqlcode() { return rt_sqlca()->sqlcode; }

    /* The connect packet the server received (its session frame included)
    ** and how many of the bytes after it belong to it. */
    static std::string whole_request(LoopbackPeer &peer, size_t *spill)
    {
        std::string got;
        *spill = 0;
        EXPECT_TRUE(peer.wait_request(&got));
        if (got.size() < 2) return got;
        size_t want = got.compare(0, 2, "sq") == 0 ? 0 : (size_t)(((uint8_t)got[0] << 8) | (uint8_t)got[1]);
        std::string rest;
        if (want == 0) {
            /* The text form: a line ended by a zero byte. */
            for (int i = 0; i < 64 && got.back() != '\0'; i++) {
                EXPECT_TRUE(peer.wait_data(rest.size() + 1, &rest));
                size_t z = rest.find('\0');
                if (z != std::string::npos) {
                    *spill = z + 1;
                    return got + rest.substr(0, z + 1);
                }
            }
            return got;
        }
        if (got.size() < want) {
            EXPECT_TRUE(peer.wait_data(want - got.size(), &rest));
            *spill = want - got.size();
            got += rest.substr(0, *spill);
        }
        return got;
    }

    /* The open options of the connect packet the server received. */
    static bool received_open(LoopbackPeer &peer, OpenParams *out, std::string *server = nullptr)
    {
        size_t spill = 0;
        std::string got = whole_request(peer, &spill);
        if (got.size() < 8) return false;
        pft::Decoded d;
        AsfStatus ds = pft::status0();
        std::vector<uint8_t> area;
        rscbufctl b = {};
        int32_t rc;
        if (got.compare(0, 2, "sq") == 0) {
            std::string line = got.substr(10);
            area.assign(line.begin(), line.end());
            area.push_back('\0');
            b.p = b.buff = area.data();
            b.size = (int32_t)line.size();
            b.lbuff = (int32_t)area.size();
            while (b.size > 0 && b.p[b.size - 1] == '\0') b.size--;
            rc = pf_text_request(&ds, 2, &b, &d.version, &d.service, &d.payload, &d.env, &d.identity, &d.formats);
        } else {
            area.assign(got.begin() + 6, got.end());
            b.p = b.buff = area.data();
            b.size = b.lbuff = (int32_t)area.size();
            int32_t tag = 0;
            rc = pf_reply_decode(&ds, 1, &b, &tag, &d.version, &d.service, &d.payload, &d.env, &d.identity,
                                 &d.formats);
        }
        EXPECT_EQ(rc, 0) << ds.asfcode;
        if (rc != 0 || d.payload == nullptr || d.payload->kind != PF_PAYLOAD_OPEN) return false;
        const OpenParams *op = (const OpenParams *)d.payload->record;
        *out = *op;
        out->server = out->database = out->text3 = out->text4 = out->text5 = out->text6 = nullptr;
        if (server != nullptr) *server = op->server != nullptr ? op->server : "";
        return true;
    }

    /* The bytes the client sent after the connect packet, once n arrived. */
    static std::string after_request(LoopbackPeer &peer, size_t spill, size_t n)
    {
        std::string got;
        EXPECT_TRUE(peer.wait_data(spill + n, &got)) << got.size();
        return got.size() >= spill ? got.substr(spill) : std::string();
    }

    /* The size of the environment message the client sends with the
    ** variables as they are set (known variables have defaults). */
    static size_t env_message_size()
    {
        rt_connenv_t *full = nullptr;
        EXPECT_EQ(rt_connenv_full(&full), 0);
        if (full == nullptr) return 0;
        int32_t item = 2 + 2 + 2;
        for (int32_t i = 0; i < full->count; i++)
            if (full->values[i] != nullptr)
                item += 4 + (int32_t)((strlen(full->names[i]) + 1) & ~1u) +
                        (int32_t)((strlen(full->values[i]) + 1) & ~1u);
        int32_t count = full->count;
        rt_connenv_free(full);
        return count > 0 ? 6 + (size_t)item + 4 : 0;
    }

    /* Test listeners (the accept side of the layer in a child process) on
    ** loopback ports the system picks as the entries of the servers named:
    ** the entries are written with port 0, each listener is waited for until
    ** its ready line names the port it bound, and the entries are written
    ** again with those ports; the default server's entry is added as seed
    ** adds it. */
    void listen_on(const std::vector<std::pair<std::string, trvtest::ListenerChild *>> &servers)
    {
        ASSERT_EQ(rt_asf_init(state), 0);
        std::vector<std::pair<std::string, int>> entries;
        for (const auto &sv : servers) entries.emplace_back(sv.first, 0);
        ASSERT_NO_FATAL_FAILURE(seed(entries));
        for (size_t i = 0; i < servers.size(); i++) {
            trvtest::ListenerChild *listener = servers[i].second;
            ASSERT_TRUE(listener->start(servers[i].first));
            ASSERT_TRUE(listener->wait_ready()) << listener->out() << listener->err();
            entries[i].second = listener->port();
            ASSERT_GT(entries[i].second, 0) << listener->out();
        }
        ASSERT_NO_FATAL_FAILURE(seed(entries));
    }

    /* testlisten (with options, then -D data and --mux trv_mux) on a
    ** loopback port the system picks as the entry trv_listen, which offers multiplexing
    ** (option m), with its multiplexing listener on the entry trv_mux
    ** (protocol "sqlmux"); waited for until it listens. The data directory
    ** is the test's own: the default one, under the product directory, is
    ** shared with every other test's listener of this name. */
    void start_mux_listener(trvtest::ListenerChild &listener, const std::string &data,
                            std::vector<std::string> options = {})
    {
        ASSERT_EQ(rt_asf_init(state), 0);
        /* Written with port 0 for the listener, then with the port it bound. */
        auto write = [](int port) {
            std::vector<SqlhostsRecord> recs;
            for (const auto &[name, proto, service, opts] :
                 std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
                     {"trv_listen", "trsoctcp", std::to_string(port), "m=1"},
                     {"trv_mux", "trsqlmux", "0", ""},
                     {kServer, "trsoctcp", std::to_string(port), ""}}) {
                recs.push_back(trvtest::sqlhosts_record(name, proto, service, "127.0.0.1", opts));
            }
            ASSERT_EQ(0, QrvnRegSqlHostsEx2(nullptr, REG_MODE_WRITE, REG_ID_SQLHOSTS, (DWORD)recs.size(),
                                            recs.data()));
        };
        ASSERT_NO_FATAL_FAILURE(write(0));
        for (const char *o : {"-D", data.c_str(), "--mux", "trv_mux"}) options.emplace_back(o);
        ASSERT_TRUE(listener.start("trv_listen", {}, options));
        ASSERT_TRUE(listener.wait_ready()) << listener.out() << listener.err();
        EXPECT_NE(listener.out().find("testlisten: multiplexing for @trv_mux\n"), std::string::npos);
        ASSERT_GT(listener.port(), 0) << listener.out();
        ASSERT_NO_FATAL_FAILURE(write(listener.port()));
    }

    /* Makes name's connection current and sends it a message the test
    ** listener does not serve: its error reply comes back on that
    ** connection's own session. */
    void ask(const char *name)
    {
        SCOPED_TRACE(name);
        ASSERT_EQ(rt_set_connection(RT_SETCONN_NAMED, name, 0), 0) << rt_sqlca()->sqlerrm;
        rt_connection_t *conn = state->connection;
        ASSERT_NE(conn, nullptr);
        EXPECT_STREQ(conn->name, name);
        ASSERT_EQ(sqli_put_short(99, conn->stream), 0);
        EXPECT_EQ(sqli_send_end_read(state), SQLI_REPLY_END);
        EXPECT_EQ(sqlcode(), -554);
        EXPECT_STREQ(rt_sqlca()->sqlerrm, "testlisten does not serve message 99");
        rt_clear_sqlca(state);
    }

    /* The transport of name's connection, or null. */
    static const void *transport_of(const char *name)
    {
        rt_connection_t *c = rt_conn_find_locked(name);
        if (c == nullptr || c->stream == nullptr || !asf_assoc_valid(c->stream->status.ascid)) return nullptr;
        return c->stream->status.ascid->transport;
    }

    /* A connect, named name, to a server that accepts at level 316 with
    ** caps and answers an environment message. */
    int32_t full_connect(LoopbackPeer &peer, const char *server, const char *name,
                         const std::vector<int> &caps = kCaps80, const std::string &extra = "",
                         const std::string &after = "")
    {
        peer.set_script({0, accept_frame() + caps_reply(caps) + extra + END + after, false});
        seed({{server, peer.port()}});
        std::string target = std::string("@") + server;
        rt_connect(0, RT_CONNECT_NAMED, target.c_str(), name, nullptr, 0);
        return sqlcode();
    }
};

/* The start-up probe: nothing listens on the entry's port. */
TEST_F(Connect, ProbeFindsNoServer)
{
    trvtest::EnvVar retry{"VIZURURICONRETRY", "0"};
    ASSERT_EQ(rt_asf_init(state), 0) << "the socket layer picks the free port";
    int port = drvtest::free_port();
    ASSERT_GT(port, 0);
    seed({{"trv_probe", port}});
    rt_asf_exec_prepare();
    ASSERT_EQ(rt_asf_initialised, 0);
    rt_connect(1, RT_CONNECT_NAMED, "@trv_probe", nullptr, nullptr, 0);
    EXPECT_EQ(sqlcode(), -908);
    EXPECT_EQ(rt_conn_list, nullptr);
    EXPECT_EQ(rt_conn_state, 0);
    EXPECT_EQ(state->connection, nullptr);
    EXPECT_EQ(rt_default_conn, nullptr);
    EXPECT_EQ(rt_asf_initialised, 1) << "the first connect initialised the layer";

    /* A server without an entry fails in the name service: the named
    ** server is not found. */
    rt_connect(1, RT_CONNECT_NAMED, "@no_such_server", nullptr, nullptr, 0);
    EXPECT_EQ(sqlcode(), -25555);
    EXPECT_EQ(rt_conn_list, nullptr);
    EXPECT_EQ(rt_conn_state, 0);
    EXPECT_EQ(state->connection, nullptr);
}

/* VIZURURICONTIME and VIZURURICONRETRY as the connect request carries them
** (left in the record's stream status block): a refusing server answers
** each request at once. */
TEST_F(Connect, TimeOutAndRetryTables)
{
    LoopbackPeer peer;
    peer.set_script({0, frame(SL_T_REJECT, reply_body(316, -951, 0)), false});
    seed({{"srv", peer.port()}});
    ASSERT_EQ(rt_asf_init(state), 0);
    struct Row {
        const char *time, *retry;
        int32_t want_ms, want_retry;
    } rows[] = {
        {nullptr, nullptr, 60000, 1},
        {"30", "0", 30000, 0},
        {"0", "5", 60000, 5},
        {"-5", "-3", -1, 1},
        {"-1", "x", -1, 1},
        {"99999999999", "00", INT32_MAX, 1},
        {"2147484", "7", INT32_MAX, 7},
        {"2147483", "2147483648", 2147483000, INT32_MAX},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.time ? row.time : "unset") + " / " + (row.retry ? row.retry : "unset"));
        trvtest::EnvVar t{"VIZURURICONTIME", row.time};
        trvtest::EnvVar r{"VIZURURICONRETRY", row.retry};
        rt_connection_t *conn = rt_conn_new("@srv", "c", nullptr, 0, state->back);
        ASSERT_NE(conn, nullptr);
        rt_clear_sqlca(state);
        EXPECT_EQ(rt_conn_open_request(conn, nullptr, 0, state, 0), -1);
        EXPECT_EQ(sqlcode(), -951);
        EXPECT_EQ(conn->stream->status.timeout, row.want_ms);
        EXPECT_EQ(conn->stream->status.asyncid, row.want_retry);
        rt_conn_free(conn);
    }
}

/* Open kind and flags as the server receives them; the targets the
** connect refuses. */
TEST_F(Connect, TargetForms)
{
    LoopbackPeer peer;
    peer.set_script({0, frame(SL_T_REJECT, reply_body(316, -951, 0)), false});
    seed({{"srv", peer.port()}});
    ASSERT_EQ(rt_asf_init(state), 0);
    struct Row {
        const char *target;
        int32_t implicit, options;
        int32_t kind;
        uint32_t flags;
        const char *server;
    } rows[] = {
        {"@srv", 0, 0, 11, 3, "srv"},
        {"stores@srv", 0, 0, 11, 3, "srv"},
        {"a/b@srv", 0, 0, 11, 2, "srv"},
        {"stores@srv", 0, 2, 11, 0x4000003, "srv"},
        {"stores@srv", 1, 0, 2, 3, "srv"},
        {"@srv", 1, 0, 6, 3, "srv"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.target) + (row.implicit ? " implicit" : ""));
        rt_connection_t *conn = rt_conn_new(row.target, "c", nullptr, row.options, state->back);
        ASSERT_NE(conn, nullptr);
        rt_clear_sqlca(state);
        EXPECT_EQ(rt_conn_open_request(conn, nullptr, row.implicit, state, 0), -1);
        OpenParams op;
        std::string server;
        ASSERT_TRUE(received_open(peer, &op, &server));
        EXPECT_EQ(op.kind, row.kind);
        EXPECT_EQ(op.flags, row.flags);
        EXPECT_EQ(server, row.server);
        rt_conn_free(conn);
    }

    /* Refused before anything is sent. */
    std::string long_db(261, 'd'), ok_db(260, 'd'), long_srv(129, 's');
    struct Bad {
        int32_t kind;
        std::string target;
        const char *name;
        int32_t code;
    } bad[] = {
        {RT_CONNECT_NAMED, "", nullptr, -1804},
        {RT_CONNECT_NAMED, "//srv/db", nullptr, -1804},
        {RT_CONNECT_NAMED, "stores@", nullptr, -1804},
        {RT_CONNECT_NAMED, long_db + "@srv", nullptr, -1804},
        {RT_CONNECT_NAMED, "db@" + long_srv, nullptr, -1804},
        {RT_CONNECT_NAMED, "@srv", "", -1805},
        {7, "@srv", nullptr, -1812},
    };
    int accepts = peer.accepts();
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.target.substr(0, 20));
        rt_connect(0, b.kind, b.kind == RT_CONNECT_NAMED && b.target.empty() ? nullptr : b.target.c_str(), b.name,
                   nullptr, 0);
        EXPECT_EQ(sqlcode(), b.code);
        EXPECT_EQ(rt_conn_list, nullptr);
        EXPECT_EQ(rt_conn_state, 0);
    }
    EXPECT_EQ(peer.accepts(), accepts) << "nothing reached the server";

    /* The bounds of the parts themselves. */
    char srv[129], db[261];
    int32_t slash = -1, ss = -1;
    EXPECT_EQ(rt_conn_split_target((ok_db + "@" + std::string(128, 's')).c_str(), srv, sizeof srv, db, sizeof db,
                                   &slash, &ss),
              0);
    EXPECT_EQ(strlen(db), 260u);
    EXPECT_EQ(strlen(srv), 128u);
    EXPECT_EQ(rt_conn_split_target("//host/x/y", srv, sizeof srv, db, sizeof db, &slash, &ss), 0);
    EXPECT_STREQ(srv, "host");
    EXPECT_STREQ(db, "/x/y");
    EXPECT_EQ(slash, 1);
    EXPECT_EQ(ss, 1);
    EXPECT_EQ(rt_conn_split_target("//host", srv, sizeof srv, db, sizeof db, &slash, &ss), 0);
    EXPECT_EQ(slash, 0);
    EXPECT_EQ(rt_conn_split_target("///db", srv, sizeof srv, db, sizeof db, &slash, &ss), -1);
    EXPECT_EQ(rt_conn_split_target("plain", srv, sizeof srv, db, sizeof db, &slash, &ss), 0);
    EXPECT_STREQ(srv, "");
    EXPECT_STREQ(db, "plain");
    EXPECT_EQ(ss, 0);
}

/* A whole connect at level 316: the capability exchange, the names, the
** environment message, the record current and listed. */
TEST_F(Connect, FullConnectAtLevel316)
{
    trvtest::EnvVar w1{"W1", "on"};
    LoopbackPeer peer;
    std::vector<int> caps = {0x80, 0x34, 0x20, 0, 0, 0x80, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(full_connect(peer, "srv316", "first", caps), 0) << rt_sqlca()->sqlerrm;
    rt_connection_t *conn = state->connection;
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(rt_conn_list, conn);
    EXPECT_EQ(rt_conn_state, 2);
    EXPECT_STREQ(conn->name, "first");
    EXPECT_EQ(conn->server_level, 316u);
    for (int i = 0; i < 16; i++) EXPECT_EQ(conn->caps[i], caps[(size_t)i]) << i;
    EXPECT_STREQ(conn->server_name, "srv316");
    EXPECT_STREQ(conn->host_name, "127.0.0.1");
    EXPECT_EQ(conn->edition, 'T');
    EXPECT_EQ(conn->sqlwarn4, 0);
    EXPECT_EQ(conn->db_open, 0) << "the target names no database";
    EXPECT_EQ(conn->stream->data_mode, 1);
    EXPECT_EQ(rt_session_is_open(state->back), 1);

    size_t spill = 0;
    whole_request(peer, &spill);
    std::string sent = after_request(peer, spill, kClientCaps.size() + env_message_size());
    EXPECT_EQ(sent.substr(0, kClientCaps.size()), kClientCaps);
    std::string env = sent.substr(kClientCaps.size());
    EXPECT_EQ(env.substr(0, 4), s16(81) + s16(6));
    EXPECT_NE(env.find(counted("W1") + counted("on")), std::string::npos);
    EXPECT_EQ(env.substr(env.size() - 6), s16(0) + s16(0) + END);
}

/* The session settings of the CONNECT, byte for byte: with every connect
** and locale variable unset but DELIMIDENT, the pairs item ('j') holds
** DBPATH, the two defaults, DELIMIDENT and CLNT_PAM_CAPABLE in the
** connect list's order; without DELIMIDENT the others alone. The server reads double quotes
** as delimiters from these pairs. */
TEST_F(Connect, DelimidentGoesWithTheConnect)
{
    std::vector<std::unique_ptr<trvtest::EnvVar>> unset;
    for (int32_t i = 0; i < RT_CONNENV_CONNECT_NAMES; i++)
        if (strcmp(rt_connenv_connect_names[i], "VIZURURISERVER") != 0)
            unset.push_back(std::make_unique<trvtest::EnvVar>(rt_connenv_connect_names[i], nullptr));
    for (int32_t i = 0; i < RT_CONNENV_LOCALE_NAMES; i++)
        unset.push_back(std::make_unique<trvtest::EnvVar>(rt_connenv_locale_names[i], nullptr));
    auto text = [](const std::string &t) { return s16((int)t.size() + 1) + t + std::string(1, '\0'); };
    const struct {
        const char *delimident; /* null: unset */
        const char *name;
    } cases[] = {{"y", "dy"}, {nullptr, "dn"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        trvtest::EnvVar d{"DELIMIDENT", c.delimident};
        LoopbackPeer peer;
        ASSERT_EQ(full_connect(peer, "srvdelim", c.name), 0) << rt_sqlca()->sqlerrm;
        size_t spill = 0;
        std::string got = whole_request(peer, &spill);
        ASSERT_GT(got.size(), 8u);
        ASSERT_NE(got.compare(0, 2, "sq"), 0) << "the binary form";
        /* DBMONEY and CLIENT_LOCALE carry their known defaults. */
        std::string want = s16('j') + s16(c.delimident != nullptr ? 5 : 4) + text("DBPATH") + text("//trv_conn") +
                           text("DBMONEY") + text("$.") + text("CLIENT_LOCALE") + text("en_US.CP1252");
        if (c.delimident != nullptr) want += text("DELIMIDENT") + text(c.delimident);
        want += text("CLNT_PAM_CAPABLE") + text("1");
        EXPECT_NE(got.find(want), std::string::npos) << testing::PrintToString(got);
        EXPECT_EQ(got.find("DELIMIDENT") != std::string::npos, c.delimident != nullptr);
        EXPECT_STREQ(state->connection->delimident, c.delimident);
        drop_all();
    }
}

/* A whole connect to the test listener, over the real accept side of the
** layer: the accept at level 316, the listener's own capability bytes, the
** environment message as the listener read it; a message it does not serve
** gets an error reply; DISCONNECT asks whether a transaction is open (84),
** ends with 56 and releases. A second connect is
** served after the first, then SIGTERM ends the listener with status 0. */
TEST_F(Connect, AgainstTheTestListener)
{
    trvtest::EnvVar w1{"W1", "on"};
    trvtest::ListenerChild listener;
    ASSERT_NO_FATAL_FAILURE(listen_on({{"trv_listen", &listener}}));

    const uint8_t caps[16] = {0xEA, 0x7A, 0xA0, 0x00, 0x24, 0x22, 0x56, 0x03, 'T', 'L', 'S', 'N', 0, 0, 2, 0};
    for (const char *name : {"first", "second"}) {
        SCOPED_TRACE(name);
        rt_connect(0, RT_CONNECT_NAMED, "@trv_listen", name, nullptr, 0);
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << "\n" << listener.out() << listener.err();
        rt_connection_t *conn = state->connection;
        ASSERT_NE(conn, nullptr);
        EXPECT_STREQ(conn->name, name);
        EXPECT_EQ(conn->server_level, 316u);
        for (int i = 0; i < 16; i++) EXPECT_EQ(conn->caps[i], caps[i]) << i;
        EXPECT_EQ(conn->sqlwarn4, 0);
        EXPECT_STREQ(conn->server_name, "trv_listen");
        /* The listener logs the pairs before it answers the message. */
        EXPECT_NE(listener.out().find("request 126\nrequest 81\n"), std::string::npos) << listener.out();
        EXPECT_NE(listener.out().find("  env W1=on\n"), std::string::npos) << listener.out();
        /* A loopback client of this user is trusted as "localhost". */
        EXPECT_NE(listener.out().find(", host localhost, protocol sqli, level 316, "), std::string::npos)
            << listener.out();

        /* A message the listener does not serve: its error reply, then 12. */
        ASSERT_EQ(sqli_put_short(99, conn->stream), 0);
        EXPECT_EQ(sqli_send_end_read(state), SQLI_REPLY_END);
        EXPECT_EQ(sqlcode(), -554);
        EXPECT_STREQ(rt_sqlca()->sqlerrm, "testlisten does not serve message 99");
        EXPECT_EQ(state->connection, conn) << "the connection stays";
        rt_clear_sqlca(state);

        EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, name, 0, 0), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(state->connection, nullptr);
        size_t round = std::string(name) == "first" ? 1 : 2;
        EXPECT_TRUE(listener.wait_count("request 99\nrequest 84\nrequest 56\nreleased\n", round)) << listener.out();
    }
    EXPECT_EQ(listener.count("accepted: "), 2u);
    EXPECT_EQ(listener.stop(), 0) << listener.err();
    EXPECT_NE(listener.out().find("testlisten: stopped\n"), std::string::npos);
    EXPECT_EQ(listener.err(), "");
}

/* The same over "socssl": the listener has its own product directory whose
** etc holds its conssl.cfg and key store (its key encrypted, with a stash);
** this process trusts the issuer through etc/client.kdb of its own product
** directory. The connect is accepted with the listener's capability bytes
** over the secure connection, and DISCONNECT releases it. Once more with a
** chain of csmseal over the secure connection (both sides' entries naming
** it): the chain authenticates the user. */
TEST_F(Connect, AgainstTheTestListenerOverSecureSockets)
{
    auto mk = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv = {std::string(TRV_BIN_DIR) + "/mkkeystore"};
        argv.insert(argv.end(), args.begin(), args.end());
        trvtest::ChildResult r = trvtest::run_program(argv);
        ASSERT_EQ(r.status, 0) << r.err;
    };
    std::string ca = dir.file("ca"), srv = dir.file("srv");
    std::string mine = dir.file("client-product"), theirs = dir.file("listener-product");
    for (const std::string &p : {mine, theirs}) {
        std::filesystem::create_directories(p + "/etc");
        for (const char *d : {"roz", "msg"})
            std::filesystem::create_directory_symlink(std::string(TRV_PRODUCT_DIR) + "/" + d, p + "/" + d);
    }
    ASSERT_NO_FATAL_FAILURE(mk({"issuer", ca}));
    ASSERT_NO_FATAL_FAILURE(mk({"cert", srv, "--signed-by", ca, "--name", "localhost", "--ip", "127.0.0.1"}));
    ASSERT_NO_FATAL_FAILURE(mk({"store", mine + "/etc/client.kdb", "--trust", ca}));
    ASSERT_NO_FATAL_FAILURE(mk({"store", theirs + "/etc/server.kdb", "--key", srv, "--stash", theirs + "/etc/server.sth"}));
    trvtest::write_file(theirs + "/etc/conssl.cfg", "SSL_KEYSTORE_FILE " + theirs + "/etc/server.kdb\n"
                                                     "SSL_KEYSTORE_STH " + theirs + "/etc/server.sth\n");
    std::string path = std::string(TRV_PRODUCT_DIR) + "/lib:" + getenv("PATH");
    trvtest::EnvVar pv("PATH", path.c_str());
    trvtest::EnvVar dv("DIZUROZAVOR", mine.c_str());
    std::string secret = dir.file("csm.secret");
    trvtest::write_file(secret, "a shared secret over secure sockets\n");
    std::string cfg = dir.file("concsm.cfg");
    trvtest::write_file(cfg,
                        "SEAL(\"" + std::string(TRV_PRODUCT_DIR) + "/lib/csmseal.so\", \"secret=" + secret + "\")\n");
    trvtest::EnvVar cv("VIZURURICONCSMCFG", cfg.c_str());

    for (const char *options : {"", "csm=(SEAL,\"mode=seal\")"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(rt_asf_init(state), 0);
        ASSERT_NO_FATAL_FAILURE(seed({{"trv_listen", 0}}, "trsocssl", options));
        trvtest::ListenerChild listener;
        ASSERT_TRUE(listener.start("trv_listen", {{"DIZUROZAVOR", theirs}}));
        ASSERT_TRUE(listener.wait_ready()) << listener.out() << listener.err();
        ASSERT_GT(listener.port(), 0) << listener.out();
        ASSERT_NO_FATAL_FAILURE(seed({{"trv_listen", listener.port()}}, "trsocssl", options));

        const uint8_t caps[16] = {0xEA, 0x7A, 0xA0, 0x00, 0x24, 0x22, 0x56, 0x03, 'T', 'L', 'S', 'N', 0, 0, 2, 0};
        rt_connect(0, RT_CONNECT_NAMED, "@trv_listen", "secure", nullptr, 0);
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << "\n" << listener.out() << listener.err();
        rt_connection_t *conn = state->connection;
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(conn->server_level, 316u);
        for (int i = 0; i < 16; i++) EXPECT_EQ(conn->caps[i], caps[i]) << i;
        EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "secure", 0, 0), 0) << rt_sqlca()->sqlerrm;
        EXPECT_TRUE(listener.wait_for("request 56\nreleased\n")) << listener.out();
        bool chain = options[0] != '\0';
        EXPECT_EQ(listener.out().find("chain open: user authenticated by the chain\n") != std::string::npos, chain)
            << listener.out();
        EXPECT_EQ(listener.stop(), 0) << listener.err();
        EXPECT_EQ(listener.err(), "");
        drop_all();
    }
}

/* Multiplexed sessions through the SQL client: the listener's entry offers
** multiplexing (option m, QRV_SESSION_MUX set) and testlisten registers a
** multiplexing listener on a second entry (protocol "sqlmux"). Three
** CONNECTs share one transport (one accepted line, slots 1 and 2); SET
** CONNECTION between them sends each connection's leave check (84) on its
** own session and every connection answers its own requests; DISCONNECT of
** one leaves the others working; DISCONNECT ALL closes the transport, so
** the next CONNECT opens a new one. */
TEST_F(Connect, MultiplexedSessionsOverOneTransport)
{
    trvtest::EnvVar mux{"QRV_SESSION_MUX", "1"};
    trvtest::TempDir data;
    trvtest::ListenerChild listener;
    ASSERT_NO_FATAL_FAILURE(start_mux_listener(listener, data.path()));

    const char *names[] = {"m0", "m1", "m2"};
    for (const char *name : names) {
        rt_connect(0, RT_CONNECT_NAMED, "@trv_listen", name, nullptr, 0);
        ASSERT_EQ(sqlcode(), 0) << name << ": " << rt_sqlca()->sqlerrm << "\n" << listener.out() << listener.err();
    }
    ASSERT_TRUE(listener.wait_for("joined: slot 2\n")) << listener.out() << listener.err();
    EXPECT_EQ(listener.count("accepted: "), 1u) << listener.out();
    EXPECT_EQ(listener.count("joined: slot 1\n"), 1u) << listener.out();
    EXPECT_EQ(listener.count("joined: "), 2u) << listener.out();
    /* Every session shares the first connection's transport. */
    asf_assoc *first = nullptr;
    for (rt_connection_t *c = rt_conn_list; c != nullptr; c = c->next) {
        ASSERT_NE(c->stream, nullptr);
        asf_assoc *a = c->stream->status.ascid;
        ASSERT_TRUE(asf_assoc_valid(a));
        if (first == nullptr) first = a;
        EXPECT_EQ(a->transport, first->transport) << c->name;
    }

    /* SET CONNECTION round the three, twice: each leave check is answered
    ** (the connection made current works at once). */
    size_t checks = listener.count("request 84\n");
    for (int round = 0; round < 2; round++)
        for (const char *name : {"m0", "m2", "m1"}) ASSERT_NO_FATAL_FAILURE(ask(name));
    EXPECT_GE(listener.count("request 84\n"), checks + 5) << listener.out();

    /* DISCONNECT of the middle one: the others keep their sessions. */
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "m1", 0, 0), 0) << rt_sqlca()->sqlerrm;
    EXPECT_TRUE(listener.wait_count("released\n", 1)) << listener.out();
    ASSERT_NO_FATAL_FAILURE(ask("m2"));
    ASSERT_NO_FATAL_FAILURE(ask("m0"));
    ASSERT_NO_FATAL_FAILURE(ask("m2"));

    /* DISCONNECT ALL: the transport goes with its last session. */
    EXPECT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 0, 0), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(state->connection, nullptr);
    EXPECT_TRUE(listener.wait_count("released\n", 3)) << listener.out();
    rt_connect(0, RT_CONNECT_NAMED, "@trv_listen", "again", nullptr, 0);
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << "\n" << listener.out();
    EXPECT_TRUE(listener.wait_count("accepted: ", 2)) << listener.out();
    EXPECT_EQ(listener.count("joined: "), 2u) << listener.out();
    ASSERT_NO_FATAL_FAILURE(ask("again"));
    EXPECT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 0, 0), 0) << rt_sqlca()->sqlerrm;
    EXPECT_TRUE(listener.wait_count("released\n", 4)) << listener.out();
    EXPECT_EQ(listener.stop(), 0) << listener.err();
    EXPECT_EQ(listener.err(), "");
}

/* The slots of a multiplexed transport through the SQL client, against
** testlisten -n 128 (each joined session counts as one of its
** connections): 64 CONNECTs fill slots 0 to 63 of one transport; once the
** listener has released slot 3's DISCONNECT, the next CONNECT takes slot 3
** again on the same transport; a CONNECT finding the transport full opens a
** new one, and the sessions of both work side by side. */
TEST_F(Connect, MultiplexedSlotsFillAndAreTakenAgain)
{
    trvtest::EnvVar mux{"QRV_SESSION_MUX", "1"};
    trvtest::TempDir data;
    trvtest::ListenerChild listener;
    ASSERT_NO_FATAL_FAILURE(start_mux_listener(listener, data.path(), {"-n", "128"}));
    auto connect = [&](const std::string &name) {
        rt_connect(0, RT_CONNECT_NAMED, "@trv_listen", name.c_str(), nullptr, 0);
        ASSERT_EQ(sqlcode(), 0) << name << ": " << rt_sqlca()->sqlerrm << "\n" << listener.out() << listener.err();
    };
    for (int i = 0; i < 64; i++) ASSERT_NO_FATAL_FAILURE(connect("s" + std::to_string(i)));
    ASSERT_TRUE(listener.wait_for("joined: slot 63\n")) << listener.out() << listener.err();
    EXPECT_EQ(listener.count("accepted: "), 1u) << listener.out();
    EXPECT_EQ(listener.count("joined: "), 63u) << listener.out();
    const void *first = transport_of("s0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(transport_of("s63"), first);
    ASSERT_NO_FATAL_FAILURE(ask("s63"));
    ASSERT_NO_FATAL_FAILURE(ask("s0"));

    /* Slot 3 free on both sides: the next join takes it. */
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "s3", 0, 0), 0) << rt_sqlca()->sqlerrm;
    ASSERT_TRUE(listener.wait_count("released\n", 1)) << listener.out();
    ASSERT_NO_FATAL_FAILURE(connect("again3"));
    ASSERT_TRUE(listener.wait_count("joined: slot 3\n", 2)) << listener.out();
    EXPECT_EQ(listener.count("accepted: "), 1u) << listener.out();
    EXPECT_EQ(transport_of("again3"), first);
    ASSERT_NO_FATAL_FAILURE(ask("again3"));

    /* The transport is full: the 65th session opens a new one. */
    ASSERT_NO_FATAL_FAILURE(connect("s64"));
    ASSERT_TRUE(listener.wait_count("accepted: ", 2)) << listener.out();
    EXPECT_EQ(listener.count("joined: "), 64u) << listener.out();
    const void *second = transport_of("s64");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    for (const char *name : {"s64", "again3", "s63", "s64", "s1"}) ASSERT_NO_FATAL_FAILURE(ask(name));

    EXPECT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 0, 0), 0) << rt_sqlca()->sqlerrm;
    EXPECT_TRUE(listener.wait_count("released\n", 66)) << listener.out();
    EXPECT_EQ(listener.count("aborted\n"), 0u) << listener.out();
    EXPECT_EQ(listener.stop(), 0) << listener.err();
    EXPECT_EQ(listener.err(), "");
}

/* The test listener's own refusals: a wrong command line, and a server
** without a sqlhosts entry, whose listen fails. */
TEST_F(Connect, TestListenerStartFailures)
{
    std::string bin = std::string(TRV_BIN_DIR) + "/testlisten";
    const char *kUsage = "usage: testlisten [-D DIR] [-C HEX] [-n COUNT] [-s NAME,...] [-t NAME,...] [-b NAME,...]"
                         " [-L FILE] [-F FILE] [-W ROW[:FLAGS],...] [--flagged-open DB] [--busy] [--delimident]"
                         " [--log-blocks]"
                         " [--mux SERVER2] [--linger] [-v] SERVER\n";
    struct Row {
        std::vector<std::string> argv;
        int status;
        const char *err;
    } rows[] = {
        {{bin}, 2, kUsage},
        {{bin, "a", "b"}, 2, kUsage},
        {{bin, ""}, 2, kUsage},
        {{bin, "trv_no_entry"}, 1, "testlisten: listen failed: asfcode -25555"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.argv.size() > 1 ? row.argv[1] : "no server");
        trvtest::ChildResult r = trvtest::run_program(row.argv);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_EQ(r.err.rfind(row.err, 0), 0u) << r.err;
        EXPECT_EQ(r.out.find("testlisten: listening"), std::string::npos) << r.out;
    }
}

/* A server without capability byte 0 bit 0x80: sqlwarn4, and nothing is
** sent after the capability exchange. */
TEST_F(Connect, WithoutByte0Bit80NoEnvironment)
{
    trvtest::EnvVar w1{"W1", "on"};
    LoopbackPeer peer;
    ASSERT_EQ(full_connect(peer, "old", nullptr, {0x20}), 0);
    rt_connection_t *conn = state->connection;
    ASSERT_NE(conn, nullptr);
    EXPECT_STREQ(conn->name, "@old");
    EXPECT_EQ(conn->sqlwarn4, 1);
    EXPECT_EQ(rt_sqlca()->sqlwarn[4], 'W');
    size_t spill = 0;
    whole_request(peer, &spill);
    ASSERT_EQ(sqli_put_short(0x4242, conn->stream), 0);
    ASSERT_EQ(sqli_flush(conn->stream), 0);
    EXPECT_EQ(after_request(peer, spill, kClientCaps.size() + 2), kClientCaps + "BB");
}

/* OPTOFC and OPTMSG as the record keeps them after a connect to the test
** listener, which serves the connects one after the other. */
TEST_F(Connect, OptofcAndOptmsg)
{
    trvtest::ListenerChild listener;
    ASSERT_NO_FATAL_FAILURE(listen_on({{"srv", &listener}}));
    struct Row {
        const char *optofc, *optmsg;
        int16_t ofc, msg;
    } rows[] = {
        {"1", "1", 1, 1}, {"4", "11", 1, 0}, {"7", nullptr, 1, 0}, {"0", "0", 0, 0},
        {"8", nullptr, 0, 0}, {"12", nullptr, 0, 0}, {nullptr, nullptr, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.optofc ? row.optofc : "-") + "/" + (row.optmsg ? row.optmsg : "-"));
        trvtest::EnvVar a{"OPTOFC", row.optofc};
        trvtest::EnvVar b{"OPTMSG", row.optmsg};
        rt_connect(0, RT_CONNECT_NAMED, "@srv", "c", nullptr, 0);
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.err();
        ASSERT_NE(state->connection, nullptr);
        EXPECT_EQ(state->connection->optofc, row.ofc);
        EXPECT_EQ(state->connection->optmsg, row.msg);
        drop_all();
    }
    EXPECT_EQ(listener.count("accepted: "), std::size(rows));
    EXPECT_EQ(listener.stop(), 0) << listener.err();
}

/* The file exchange and the callback exchange after connect; a failing
** one removes the connection with -1809. */
namespace
{
int32_t give_password(const char *, char *answer, int32_t kind)
{
    if (kind == 1) snprintf(answer, 512, "pw1");
    return 0;
}
} // namespace

TEST_F(Connect, ConnectTimeExchanges)
{
    std::string request_file = dir.path() + "/request.txt", target_file = dir.path() + "/answer.txt";
    trvtest::write_file(request_file, target_file + "\nthe secret line\n");
    {
        LoopbackPeer peer;
        std::string file_ex = s16(129) + counted(request_file) + END + s16(127) + END;
        ASSERT_EQ(full_connect(peer, "fx", "f", {0x80, 0, 0, 0, 0, 0, 0, 0x10}, file_ex), 0);
        EXPECT_EQ(trvtest::read_file(target_file), "the secret line\n");
        size_t spill = 0;
        whole_request(peer, &spill);
        std::string answer = s16(130) + counted(target_file) + END;
        EXPECT_EQ(after_request(peer, spill, kClientCaps.size() + 4 + answer.size())
                      .substr(0, kClientCaps.size() + 4 + answer.size()),
                  kClientCaps + s16(128) + END + answer);
    }
    drop_all();
    {
        state->state_callback = reinterpret_cast<void *>(&give_password);
        LoopbackPeer peer;
        std::string cb_ex = s16(129) + s16(1) + counted("Password: ") + s16(0) + s16(127) + s16(0);
        ASSERT_EQ(full_connect(peer, "cx", "c", {0x80, 0, 0, 0, 0, 0x08}, cb_ex), 0);
        size_t spill = 0;
        whole_request(peer, &spill);
        std::string answer = s16(130) + counted("pw1") + END;
        EXPECT_EQ(after_request(peer, spill, kClientCaps.size() + 4 + answer.size())
                      .substr(0, kClientCaps.size() + 4 + answer.size()),
                  kClientCaps + s16(128) + END + answer);
    }
    drop_all();
    state->state_callback = nullptr;
    for (int which : {7, 5}) {
        SCOPED_TRACE(which == 7 ? "file exchange fails" : "callback exchange fails");
        LoopbackPeer peer;
        std::vector<int> caps = {0x80, 0, 0, 0, 0, 0, 0, 0};
        caps[(size_t)which] = which == 7 ? 0x10 : 0x08;
        std::string fail = which == 7 ? s16(129) + counted(dir.path() + "/missing") + END
                                      : s16(129) + s16(1) + counted("P") + s16(0);
        EXPECT_EQ(full_connect(peer, "bad", "b", caps, fail), -1809);
        EXPECT_EQ(rt_conn_list, nullptr);
        EXPECT_EQ(rt_conn_state, 0);
        EXPECT_EQ(state->connection, nullptr);
        EXPECT_TRUE(peer.wait_eof()) << "the association was ended";
        drop_all();
    }
}

/* Refusals and failures of the connect request while a connection of the
** thread stays as it was: no failure ever leaves a sqlcode of 0 or above. */
TEST_F(Connect, RefusalsLeaveTheCurrentConnectionAlone)
{
    LoopbackPeer first;
    const int kRows = 6; /* each connect below first asks c1's server message 84 */
    ASSERT_EQ(full_connect(first, "one", "c1", kCaps80, "", leave_answers(kRows)), 0);
    rt_connection_t *c1 = state->connection;
    ASSERT_NE(c1, nullptr);
    asf_assoc *a1 = c1->stream->status.ascid;
    size_t spill = 0;
    whole_request(first, &spill);
    size_t before = kClientCaps.size() + env_message_size();
    after_request(first, spill, before);

    trvtest::EnvVar time{"VIZURURICONTIME", "1"};
    trvtest::EnvVar retry{"VIZURURICONRETRY", "0"};
    struct Row {
        const char *what;
        std::string answer;
        int32_t code, isam;
        const char *sqlerrm;
    } rows[kRows] = {
        {"refused with -951", frame(SL_T_REJECT, reply_body(316, -951, -111, 0, {{77, "marta@host"}})), -951, -111,
         "marta@host"},
        {"refused with 0", frame(SL_T_REJECT, reply_body(316, 0)), -27001, 0, nullptr},
        {"refused with 5", frame(SL_T_REJECT, reply_body(316, 5)), -27001, 0, nullptr},
        {"malformed reply", frame(SL_T_ACCEPT, reply_body(316, 0, 0, 0, {}, "x=1")), -408, 0, nullptr},
        {"type-12 reject", frame(SL_T_SESSION_REJECT, std::string(16, '\0'), 0x80), -27001, 0, nullptr},
        {"redirected until the budget ends", frame(SL_T_REDIRECT, reply_body(316, 0)), -27001, 0, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        LoopbackPeer peer;
        peer.set_script({0, row.answer, false});
        seed({{"one", first.port()}, {"two", peer.port()}});
        rt_connect(0, RT_CONNECT_NAMED, "@two", "c2", nullptr, 0);
        EXPECT_EQ(sqlcode(), row.code) << rt_sqlca()->sqlerrm;
        if (row.isam != 0) {
            EXPECT_EQ(rt_sqlca()->sqlerrd[1], row.isam);
        }
        if (row.sqlerrm != nullptr) {
            EXPECT_STREQ(rt_sqlca()->sqlerrm, row.sqlerrm);
            EXPECT_EQ(rt_sqlca()->sqlerrd[4], 77);
        }
        EXPECT_EQ(state->connection, c1);
        EXPECT_EQ(rt_conn_list, c1);
        EXPECT_EQ(c1->next, nullptr);
        EXPECT_EQ(rt_conn_state, 2);
        EXPECT_EQ(c1->in_use, 1);
        EXPECT_EQ(c1->stream->status.ascid, a1);
        EXPECT_TRUE(asf_assoc_valid(a1));
        if (peer.accepts() > 0 && row.code != -27001) {
            EXPECT_TRUE(peer.wait_eof()) << "the refused association ended";
        }
    }
    /* The first connection still talks to its server. */
    ASSERT_EQ(sqli_put_short(0x4242, c1->stream), 0);
    ASSERT_EQ(sqli_flush(c1->stream), 0);
    std::string asked;
    for (int i = 0; i < kRows; i++) asked += s16(84) + END;
    EXPECT_EQ(after_request(first, spill, before + asked.size() + 2).substr(before), asked + "BB");
}

/* The name checks of the connection state. */
TEST_F(Connect, NameAndStateChecks)
{
    trvtest::ListenerChild listener;
    ASSERT_NO_FATAL_FAILURE(listen_on({{"srv", &listener}}));
    rt_connect(0, RT_CONNECT_NAMED, "@srv", "a", nullptr, 0);
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.err();
    rt_connection_t *a = state->connection;
    rt_connect(0, RT_CONNECT_NAMED, "@srv", "a", nullptr, 0);
    EXPECT_EQ(sqlcode(), -1802);
    EXPECT_EQ(state->connection, a);
    EXPECT_EQ(rt_conn_list, a);
    EXPECT_EQ(a->next, nullptr);
    rt_connect(0, RT_CONNECT_IMPLICIT, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(sqlcode(), -1811);
    EXPECT_EQ(rt_default_conn, nullptr);
    EXPECT_EQ(state->connection, a);
    EXPECT_EQ(listener.count("accepted: "), 1u) << "the refused connects made no connection";
    EXPECT_EQ(listener.count("request 84\n"), 2u) << "each asked a's server first whether it may leave";

    /* Before a statement: this thread has a connection; without one, the
    ** implicit default is refused while explicit connections exist. */
    rt_clear_sqlca(state);
    EXPECT_EQ(rt_ensure_connection(nullptr, state), 0);
    rt_conn_make_current(nullptr, state);
    EXPECT_EQ(rt_ensure_connection(nullptr, state), -1811);
}

/* The implicit default connection (no target: the default server) and
** CONNECT TO DEFAULT while it exists. */
TEST_F(Connect, ImplicitDefaultConnection)
{
    trvtest::ListenerChild listener;
    ASSERT_NO_FATAL_FAILURE(listen_on({{kServer, &listener}}));
    rt_clear_sqlca(state);
    EXPECT_EQ(rt_ensure_connection(nullptr, state), 0) << rt_sqlca()->sqlerrm;
    ASSERT_NE(state->connection, nullptr);
    EXPECT_EQ(rt_default_conn, state->connection);
    EXPECT_EQ(rt_default_conn_kind, 1);
    EXPECT_EQ(rt_conn_state, 1);
    EXPECT_EQ(rt_conn_list, nullptr);
    EXPECT_EQ(state->connection->db_open, 1);
    /* The open kind of an implicit connect without a database. */
    EXPECT_NE(listener.out().find("open: kind 6, "), std::string::npos) << listener.out();
    rt_connect(0, RT_CONNECT_DEFAULT, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(sqlcode(), -1802);
    EXPECT_EQ(listener.count("accepted: "), 1u);
}

/* DBAPICODE: a connect with it set switches the statement layer's
** translation to its tables; one without it puts the plain copy back. Run
** in a new process that sets the product directory before the runtime
** first looks at it, as the product directory, where the tables are
** found, is fixed once per process (a fork of a process that ran other
** cases would inherit the staged one). */
struct ConnectWorld : Connect {
    void TestBody() override {}
};

TEST(ConnectDbapicode, SwitchesTheTranslation)
{
    trvtest::TempDir product;
    ASSERT_EQ(symlink((trvtest::product_dir() + "/roz").c_str(), product.file("roz").c_str()), 0);
    std::string msgdir = product.path() + "/msg/en_us/04E4";
    std::filesystem::create_directories(msgdir);
    /* The shipped catalogs beside the table, for the texts of errors. */
    for (const auto &e : std::filesystem::directory_iterator(trvtest::product_dir() + "/msg/en_us/04E4"))
        std::filesystem::create_symlink(e.path(), msgdir + "/" + e.path().filename().string());
    std::string table = RT_DBAPICODE_MAGIC;
    for (int i = 0; i < 256; i++) table += (char)(isalpha(i) ? i ^ 0x20 : i);
    for (int i = 0; i < 256; i++) table += (char)(i == 'a' ? 'b' : i);
    table.resize(RT_DBAPICODE_FILE_SIZE, '\x7f');
    trvtest::write_file(msgdir + "/app.tbl", table);
    trvtest::ChildResult r = trvtest::run_in_new_process([&] {
        setenv("DIZUROZAVOR", product.path().c_str(), 1);
        ConnectWorld w;
        w.SetUp();
        trvtest::ListenerChild with, without;
        w.listen_on({{"with", &with}, {"without", &without}});
        for (bool on : {true, false}) {
            if (::testing::Test::HasFatalFailure()) break;
            if (on)
                setenv("DBAPICODE", "app.tbl", 1);
            else
                unsetenv("DBAPICODE");
            rt_connect(0, RT_CONNECT_NAMED, on ? "@with" : "@without", on ? "w" : "o", nullptr, 0);
            EXPECT_EQ(w.sqlcode(), 0) << rt_sqlca()->sqlerrm;
            EXPECT_EQ(sqli_dbapicode_active, on ? 1 : 0);
            char out[8];
            sqli_dbapicode_to_db("aaa", out, 3);
            EXPECT_STREQ(out, on ? "bbb" : "aaa");
            sqli_dbapicode_from_db("Hi", out, 2);
            EXPECT_STREQ(out, on ? "hI" : "Hi");
            w.drop_all();
        }
        w.TearDown();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

/* Two threads connect at the same time, each to its own server: the layer
** is initialised once and both connections are made. */
TEST_F(Connect, TwoThreadsAtOnce)
{
    trvtest::ListenerChild l1, l2;
    ASSERT_NO_FATAL_FAILURE(listen_on({{"s1", &l1}, {"s2", &l2}}));
    /* The connects below initialise the layer themselves. */
    rt_asf_exec_prepare();
    ASSERT_EQ(rt_asf_initialised, 0);
    std::latch start(2);
    int32_t code[2] = {-1, -1};
    std::string said[2];
    rt_connection_t *made[2] = {nullptr, nullptr};
    auto run = [&](int i) {
        start.arrive_and_wait();
        rt_connect(0, RT_CONNECT_NAMED, i == 0 ? "@s1" : "@s2", nullptr, nullptr, 0);
        code[i] = rt_sqlca()->sqlcode;
        said[i] = "sqlerrd[1] " + std::to_string(rt_sqlca()->sqlerrd[1]) + ", sqlerrm \"" + rt_sqlca()->sqlerrm + "\"";
        made[i] = rt_current_conn();
        rt_conn_make_current(nullptr, rt_sql_state());
    };
    std::thread t1(run, 0), t2(run, 1);
    t1.join();
    t2.join();
    /* A failure here was seen once and not since: whatever fails below
    ** says what the two connects and their servers said. */
    SCOPED_TRACE("@s1: " + said[0] + "\n@s2: " + said[1] + "\nserver s1:\n" + l1.out() + l1.err() + "server s2:\n" +
                 l2.out() + l2.err());
    EXPECT_EQ(code[0], 0);
    EXPECT_EQ(code[1], 0);
    ASSERT_NE(made[0], nullptr);
    ASSERT_NE(made[1], nullptr);
    EXPECT_STREQ(made[0]->name, "@s1");
    EXPECT_STREQ(made[1]->name, "@s2");
    EXPECT_EQ(rt_conn_state, 2);
    int listed = 0;
    for (rt_connection_t *c = rt_conn_list; c != nullptr; c = c->next) listed++;
    EXPECT_EQ(listed, 2);
    asf_global *g = asf_global_get(0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->nclients, 2) << "both associations in one layer record";
}

/* Two threads make the first connects of a layer at once to an entry that
** names a CSM: the layer's CSM configuration is loaded once, by whichever
** comes first, and both connections are made through the chain. Three
** rounds, the layer started afresh for each. */
TEST_F(Connect, TwoThreadsLoadTheCsmConfigurationAtOnce)
{
    std::string cfg = dir.file("concsm.cfg");
    trvtest::write_file(cfg, "ZIP(\"" + std::string(TRV_PRODUCT_DIR) + "/lib/csmzip.so\", \"level=6\")\n");
    trvtest::EnvVar cv("VIZURURICONCSMCFG", cfg.c_str());
    trvtest::ListenerChild listener;
    ASSERT_EQ(rt_asf_init(state), 0);
    ASSERT_NO_FATAL_FAILURE(seed({{"trv_csm", 0}}, "trsoctcp", "csm=(ZIP)"));
    ASSERT_TRUE(listener.start("trv_csm"));
    ASSERT_TRUE(listener.wait_ready()) << listener.out() << listener.err();
    ASSERT_GT(listener.port(), 0) << listener.out();
    ASSERT_NO_FATAL_FAILURE(seed({{"trv_csm", listener.port()}}, "trsoctcp", "csm=(ZIP)"));
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        drop_all();
        ASSERT_EQ(rt_asf_initialised, 0);
        std::latch start(2);
        int32_t code[2] = {-1, -1};
        auto run = [&](int i) {
            start.arrive_and_wait();
            rt_connect(0, RT_CONNECT_NAMED, "@trv_csm", i == 0 ? "a" : "b", nullptr, 0);
            code[i] = rt_sqlca()->sqlcode;
            rt_conn_make_current(nullptr, rt_sql_state());
        };
        std::thread t1(run, 0), t2(run, 1);
        t1.join();
        t2.join();
        EXPECT_EQ(code[0], 0) << listener.out() << listener.err();
        EXPECT_EQ(code[1], 0) << listener.out() << listener.err();
        asf_global *g = asf_global_get(0);
        ASSERT_NE(g, nullptr);
        EXPECT_NE(g->csm_config, nullptr);
        EXPECT_EQ(g->nclients, 2);
    }
    drop_all();
    EXPECT_EQ(listener.stop(), 0) << listener.err();
}

/* The extra initialisation flags, taken only before the layer starts. */
TEST_F(Connect, InitFlagsBeforeTheLayerStarts)
{
    EXPECT_EQ(rt_set_asf_init_flags(0), state);
    EXPECT_EQ(state->asf_init_flags, 4);
    EXPECT_EQ(rt_set_asf_init_flags(1), state);
    EXPECT_EQ(state->asf_init_flags, 0);
    EXPECT_EQ(rt_set_asf_init_flags(2), state);
    EXPECT_EQ(state->asf_init_flags, 4);
    ASSERT_EQ(rt_asf_init(state), 0);
    EXPECT_NE(asf_global_get(0), nullptr);
    EXPECT_EQ(rt_set_asf_init_flags(1), nullptr);
    EXPECT_EQ(rt_set_asf_init_flags(0), state);
    EXPECT_EQ(state->asf_init_flags, 4) << "unchanged once the layer runs";
    state->asf_init_flags = 0;
    rt_asf_exec_prepare();
    EXPECT_EQ(rt_asf_initialised, 0);
    EXPECT_EQ(asf_global_get(0), nullptr);
}

/* CONNECT, SET CONNECTION and DISCONNECT to the test listener under
** SQLIDEBUG, binary and text, each in a child process (the trace is set up
** once per process, when the layer starts): the connect event, the client
** messages in the order the listener logs them, the server's answers, the
** level record, the events of SET CONNECTION and DISCONNECT, and a later
** thread's file that repeats the level. */
TEST_F(Connect, TracedAgainstTheTestListener)
{
    for (const char *mode : {"2:", "1:"}) {
        SCOPED_TRACE(mode);
        trvtest::TempDir tdir;
        std::string setting = std::string(mode) + tdir.path() + "/tr";
        bool binary = mode[0] == '2';
        trvtest::ChildResult r = trvtest::run_in_child([&] {
            setenv("SQLIDEBUG", setting.c_str(), 1);
            EXPECT_EQ(rt_asf_init(state), 0);
            unsetenv("SQLIDEBUG"); /* the listener traces nothing of its own */
            trvtest::ListenerChild listener;
            listen_on({{"trv_listen", &listener}});
            if (::testing::Test::HasFailure()) return 1;
            std::string name90(90, 'c');
            rt_connect(0, RT_CONNECT_NAMED, "@trv_listen", name90.c_str(), nullptr, 0);
            EXPECT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
            EXPECT_EQ(rt_set_connection(RT_SETCONN_NAMED, name90.c_str(), 0), 0) << rt_sqlca()->sqlerrm;
            EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, name90.c_str(), 0, 0), 0) << rt_sqlca()->sqlerrm;
            EXPECT_TRUE(listener.wait_count("released\n", 1)) << listener.out();
            std::thread later([&] {
                ASSERT_NE(rt_thread_state(), nullptr);
                rt_connect(0, RT_CONNECT_NAMED, "@trv_listen", "later", nullptr, 0);
                EXPECT_EQ(rt_sqlca()->sqlcode, 0) << rt_sqlca()->sqlerrm;
                EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "later", 0, 0), 0);
            });
            later.join();
            EXPECT_TRUE(listener.wait_count("released\n", 2)) << listener.out();

            /* the codes the listener read, in order */
            std::vector<int> logged;
            std::string out = listener.out();
            for (size_t at = out.find("request "); at != std::string::npos; at = out.find("request ", at + 1))
                logged.push_back(atoi(out.c_str() + at + 8));

            /* the main thread's file and the later thread's */
            std::string mine = "tr_" + std::to_string(getpid()) + "_";
            std::vector<std::pair<std::string, std::string>> msgs; /* (kind, bytes) */
            std::vector<std::pair<std::string, std::string>> later_msgs;
            bool later_level = false;
            int32_t tid = 0;
            thr_self(&tid);
            char own_name[64];
            snprintf(own_name, sizeof own_name, "tr_%d_%d_%x", (int)getpid(), (int)tid,
                     (unsigned)(uintptr_t)rt_session_block());
            int files = 0;
            for (const auto &e : std::filesystem::directory_iterator(tdir.path())) {
                std::string n = e.path().filename().string();
                EXPECT_EQ(n.rfind(mine, 0), 0u) << n;
                files++;
                std::string bytes = trvtest::read_file(e.path().string());
                std::vector<std::pair<std::string, std::string>> got;
                bool level = false;
                if (binary) {
                    trvtest::TraceFile f = trvtest::read_sqlidebug(bytes);
                    EXPECT_TRUE(f.ok) << n << ": " << f.error;
                    level = f.has_level && f.level == 316;
                    for (const auto &rec : f.records) got.emplace_back(rec.kind, rec.data);
                } else {
                    for (const auto &[head, data] : trvtest::read_sqlidebug_text(bytes))
                        got.emplace_back(head.substr(1, 4) == "C->S" ? "CS" : "SC", data);
                }
                if (n == own_name) {
                    msgs = got;
                } else {
                    later_msgs = got;
                    later_level = level;
                }
            }
            EXPECT_EQ(files, 2);
            if (binary) {
                EXPECT_TRUE(later_level) << "a later thread's file repeats the level";
            }

            auto code_of = [](const std::string &d) { return d.size() < 2 ? -1 : (uint8_t)d[0] << 8 | (uint8_t)d[1]; };
            /* every logged request of the first connection, in order, begins a client record */
            size_t next = 0, client = 0, server = 0;
            std::string level = bytes({0, 0x6e, 0x01, 0x3c});
            bool saw_level = false;
            std::vector<int> events;
            for (const auto &[kind, data] : msgs) {
                if (kind == "SC") {
                    server++;
                    continue;
                }
                client++;
                if (data == level) saw_level = true;
                int code = code_of(data);
                if (code >= 0x70 && code <= 0x72) events.push_back(code);
                if (next < logged.size() && code == logged[next]) next++;
            }
            EXPECT_GE(next, 4u) << "126, 81, 84 and 56 in the listener's order";
            EXPECT_TRUE(saw_level);
            EXPECT_GT(server, 0u);
            EXPECT_EQ(events, (std::vector<int>{0x70, 0x71, 0x72}));
            for (const auto &[kind, data] : msgs) {
                if (kind != "CS" || code_of(data) != 0x70) continue;
                EXPECT_EQ(data, s16(0x70) + s16(RT_CONNECT_NAMED) + counted("@trv_listen") +
                                    counted(std::string(80, 'c')));
            }
            int later_events = 0;
            for (const auto &[kind, data] : later_msgs) later_events += kind == "CS" && code_of(data) == 0x70;
            EXPECT_EQ(later_events, 1);
            EXPECT_EQ(listener.stop(), 0);
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }

    /* A binary trace whose file cannot be made is switched off with its
    ** message; the connection works all the same. */
    trvtest::TempDir tdir;
    std::string plain = tdir.file("plain");
    trvtest::write_file(plain, "");
    std::string setting = "2:" + plain + "/tr";
    trvtest::ChildResult r = trvtest::run_in_child([&] {
        setenv("SQLIDEBUG", setting.c_str(), 1);
        EXPECT_EQ(rt_asf_init(state), 0);
        unsetenv("SQLIDEBUG");
        trvtest::ListenerChild listener;
        listen_on({{"trv_listen", &listener}});
        if (::testing::Test::HasFailure()) return 1;
        rt_connect(0, RT_CONNECT_NAMED, "@trv_listen", "c", nullptr, 0);
        EXPECT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "c", 0, 0), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(listener.stop(), 0);
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("SQLIDEBUG: Can't open file " + plain + "/tr_", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("SQLIDEBUG", 1), std::string::npos) << r.err;
}

/* CONNECT over the two pipe drivers to the test listener: "ipcpip" starts
** the staged lib/norvald.exe, which serves the one connection on its
** standard input and output and logs to standard error (this process's,
** a pipe of the test's while it starts); "ipcnmp" reaches a test listener
** listening on a named pipe. Both connect with sqlcode 0 and disconnect. */
TEST_F(Connect, OverLocalAndNamedPipes)
{
    ASSERT_EQ(rt_asf_init(state), 0);
    char name[256];
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    std::string host(name);
    host = host.substr(0, host.find('.'));
    struct Entry {
        const char *server, *service, *protocol;
    } entries[] = {{"trv_pip", "-", "tripcpip"}, {"trv_nmp", "trv_npipe", "tripcnmp"}, {kServer, "1", "trsoctcp"}};
    std::vector<SqlhostsRecord> recs;
    for (const Entry &e : entries) {
        recs.push_back(trvtest::sqlhosts_record(e.server, e.protocol, e.service,
                                                std::string(e.protocol) == "trsoctcp" ? "127.0.0.1" : host));
    }
    ASSERT_EQ(0, QrvnRegSqlHostsEx2(nullptr, REG_MODE_WRITE, REG_ID_SQLHOSTS, (DWORD)recs.size(), recs.data()));

    /* ipcpip: the started program's log comes through our standard error. */
    int saved = dup(2), logp[2];
    ASSERT_EQ(pipe2(logp, O_CLOEXEC), 0);
    dup2(logp[1], 2);
    rt_connect(0, RT_CONNECT_NAMED, "@trv_pip", "p", nullptr, 0);
    dup2(saved, 2);
    close(saved);
    close(logp[1]);
    int32_t code = sqlcode();
    std::string why = rt_sqlca()->sqlerrm;
    if (code == 0) {
        EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "p", 0, 0), 0) << rt_sqlca()->sqlerrm;
    }
    /* The program ends after the client's end: its log ends with it. */
    std::string log;
    char buf[4096];
    for (ssize_t n; (n = read(logp[0], buf, sizeof buf)) > 0;) log.append(buf, (size_t)n);
    close(logp[0]);
    ASSERT_EQ(code, 0) << why << "\n" << log;
    EXPECT_NE(log.find("norvald: server trv_pip, host " + host + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("request 56\nreleased\nnorvald: ended\n"), std::string::npos) << log;

    /* ipcnmp: a test listener on the named pipe. */
    trvtest::ListenerChild listener;
    ASSERT_TRUE(listener.start("trv_nmp"));
    ASSERT_TRUE(listener.wait_ready()) << listener.out() << listener.err();
    rt_connect(0, RT_CONNECT_NAMED, "@trv_nmp", "n", nullptr, 0);
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << "\n" << listener.out() << listener.err();
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "n", 0, 0), 0) << rt_sqlca()->sqlerrm;
    EXPECT_TRUE(listener.wait_for("request 56\nreleased\n")) << listener.out();
    EXPECT_EQ(listener.stop(), 0) << listener.err();
}

} // namespace

namespace
{

/* A relay between the client and a listener on loopback: it accepts one
** client, connects to the listener and copies both directions, recording
** each. With flip set, the last byte of the listener's second piece (the
** end of a packet after the session's accept: a handshake answer or a
** record) is flipped on its way. */
class Relay
{
  public:
    int port = -1;
    std::string c2s, s2c;
    bool flip = false;

    bool start(int target)
    {
        lsock_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_addr.S_un.S_addr = htonl(0x7f000001);
        if (bind(lsock_, (struct sockaddr *)&sa, sizeof sa) != 0 || listen(lsock_, 1) != 0) return false;
        port = drvtest::port_of((int32_t)lsock_);
        th_ = std::thread([this, target] { run(target); });
        return port > 0;
    }
    ~Relay()
    {
        /* A relay still waiting for its client stops waiting. */
        if (lsock_ != INVALID_SOCKET) {
            shutdown(lsock_, 2);
            closesocket(lsock_);
        }
        if (th_.joinable()) th_.join();
    }
    /* Waits for both directions to end (the connection's close). */
    void join()
    {
        if (th_.joinable()) th_.join();
    }

  private:
    SOCKET lsock_ = INVALID_SOCKET;
    std::thread th_;

    static void copy(SOCKET from, SOCKET to, std::string *rec, bool flip)
    {
        char buf[65536];
        for (int piece = 1;; piece++) {
            int n = recv(from, buf, sizeof buf, 0);
            if (n <= 0) break;
            if (flip && piece == 2) buf[n - 1] ^= 0x01;
            rec->append(buf, (size_t)n);
            if (send(to, buf, n, 0) != n) break;
        }
        shutdown(to, 1);
    }
    void run(int target)
    {
        SOCKET c = accept(lsock_, nullptr, nullptr);
        if (c == INVALID_SOCKET) return;
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)target);
        sa.sin_addr.S_un.S_addr = htonl(0x7f000001);
        if (connect(s, (struct sockaddr *)&sa, sizeof sa) != 0) {
            closesocket(c);
            closesocket(s);
            return;
        }
        std::thread up([&] { copy(c, s, &c2s, false); });
        copy(s, c, &s2c, flip);
        up.join();
        closesocket(c);
        closesocket(s);
    }
};

} // namespace

/* Connections through chains of our communication support modules
** (product/lib/csmzip.so and csmseal.so): the listener (whose entry names
** the same CSMs) and the client open their chains, the connect is answered
** and released. A relay records the wire: a long compressible variable
** travels smaller through csmzip, and through csmseal no clear text of it
** shows. One flipped byte of the listener's sealed or checked reply fails
** the connect instead of delivering changed data. */
TEST_F(Connect, ThroughCommunicationSupportModules)
{
    std::string lib = std::string(TRV_PRODUCT_DIR) + "/lib/";
    std::string secret = dir.file("csm.secret");
    trvtest::write_file(secret, "a shared secret of this test\n");
    std::string cfg = dir.file("concsm.cfg");
    trvtest::write_file(cfg, "ZIP(\"" + lib + "csmzip.so\", \"level=6\")\n"
                             "SEAL(\"" + lib + "csmseal.so\", \"secret=" + secret + "\")\n"
                             "CHECK(\"" + lib + "csmseal.so\", \"secret=" + secret + "\", \"mode=seal\")\n"
                             "SEALZIP SEAL, ZIP\n");
    trvtest::EnvVar cv("VIZURURICONCSMCFG", cfg.c_str());
    std::string longvalue(40000, 'q');
    trvtest::EnvVar w1("W1", longvalue.c_str());
    struct {
        const char *option;
        bool zip, seal, auth;
    } cases[] = {
        {"csm=(ZIP)", true, false, false},
        {"csm=(SEAL,\"mode=seal\")", false, true, true},
        {"csm=(CHECK,\"mode=check\")", false, false, true},
        {"csm=(SEALZIP)", true, true, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.option);
        for (bool flip : {false, true}) {
            if (flip && std::string(c.option).find("ZIP") != std::string::npos) continue;
            SCOPED_TRACE(flip ? "one byte flipped" : "as sent");
            ASSERT_EQ(rt_asf_init(state), 0);
            /* The client's entry names the relay; the listener runs on a
            ** copy of the platform root whose entry names port 0, and the
            ** relay forwards to the port it bound. */
            ASSERT_NO_FATAL_FAILURE(seed({{"trv_csm", 0}}, "trsoctcp", c.option));
            std::string theirs = dir.file(std::string("listener-root-") + (flip ? "f" : "p") +
                                          std::to_string(&c - cases));
            std::filesystem::create_directories(theirs);
            for (const auto &e : std::filesystem::directory_iterator(dir.path()))
                if (e.path().filename().string().rfind("listener-root", 0) != 0)
                    std::filesystem::copy(e.path(), theirs + "/" + e.path().filename().string(),
                                          std::filesystem::copy_options::recursive);
            Relay relay; /* goes after the listener: its copying ends with it */
            relay.flip = flip;
            trvtest::ListenerChild listener;
            ASSERT_TRUE(listener.start("trv_csm", {{"TRV_PLATFORM_ROOT", theirs}}));
            ASSERT_TRUE(listener.wait_ready()) << listener.out() << listener.err();
            ASSERT_GT(listener.port(), 0) << listener.out();
            ASSERT_TRUE(relay.start(listener.port()));
            ASSERT_NO_FATAL_FAILURE(seed({{"trv_csm", relay.port}}, "trsoctcp", c.option));

            rt_connect(0, RT_CONNECT_NAMED, "@trv_csm", "c", nullptr, 0);
            if (flip) {
                EXPECT_EQ(sqlcode(), -5003) << "changed data is never delivered";
                if (sqlcode() == 0) rt_disconnect(RT_DISC_NAMED, "c", 0, 0);
            } else {
                ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << "\n" << listener.out() << listener.err();
                EXPECT_TRUE(listener.wait_for("chain open: ")) << listener.out();
                EXPECT_NE(listener.out().find(c.auth ? "chain open: user authenticated by the chain"
                                                     : "chain open: user checked by trusted host"),
                          std::string::npos)
                    << listener.out();
                EXPECT_NE(listener.out().find("  env W1=" + longvalue.substr(0, 100)), std::string::npos)
                    << listener.out();
                EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "c", 0, 0), 0) << rt_sqlca()->sqlerrm;
                EXPECT_TRUE(listener.wait_for("released\n")) << listener.out();
            }
            relay.join();
            if (!flip) {
                if (c.zip) { EXPECT_LT(relay.c2s.size(), longvalue.size()) << "compressed on the wire"; }
                else { EXPECT_GT(relay.c2s.size(), longvalue.size()); }
                bool clear = relay.c2s.find(std::string(64, 'q')) != std::string::npos;
                EXPECT_EQ(clear, !c.zip && !c.seal) << "clear text on the wire";
            }
            EXPECT_EQ(listener.stop(), 0) << listener.err();
            drop_all();
        }
    }
}
