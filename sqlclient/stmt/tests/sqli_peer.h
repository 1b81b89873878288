/*
** The world of the SQLI tests over a real association: the connection
** layer initialised, a connection record whose stream runs over an
** association to a scripted server on loopback (trvtest::LoopbackPeer)
** that accepts the connect packet, then plays the server's bytes and keeps
** what the client sent.
*/
#ifndef SQLCLIENT_STMT_TESTS_SQLI_PEER_H
#define SQLCLIENT_STMT_TESTS_SQLI_PEER_H

#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "asf/net/tests/drv_test_util.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "asf/al/al_internal.h"
#include "asf/ns/ns_server.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/tests/pf_test_util.h"
#include "locale/core/gl_cvo.h"
#include "sqlclient/core/rt_blobdesc.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "testsupport/loopback_peer.h"
#include "testsupport/trv_test.h"

#undef select

/* After the socket names: the initialise request has a field named select. */
#include "asf/al/tests/al_test_util.h"

namespace sqlitest
{

using trvtest::LoopbackPeer;

/* A case's last step against a real server, so that the next case of the
** same process starts clean: every connection the runtime keeps is ended,
** then the connection layer. The orderly DISCONNECT ALL refuses while a
** case left a transaction open; the layer's exec preparation would then
** free those connections' buffers under records the runtime keeps, and
** the next case's connect would write into them. What the orderly
** disconnect left is therefore dropped by abort first. */
inline void end_connections_and_layer()
{
    rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
    rt_disconnect(RT_DISC_ALL, nullptr, 1, 0);
    rt_asf_exec_prepare();
    altest::free_layer();
}

inline std::string bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v) s.push_back((char)b);
    return s;
}

/* Wire forms of the server's fields: big-endian 16 and 32 bits, bytes
** with their pad, a counted field. */
inline std::string s16(int v) { return bytes({(v >> 8) & 0xFF, v & 0xFF}); }
inline std::string s32(int32_t v)
{
    uint32_t u = (uint32_t)v;
    return bytes({(int)(u >> 24), (int)((u >> 16) & 0xFF), (int)((u >> 8) & 0xFF), (int)(u & 0xFF)});
}
inline std::string padded(const std::string &t) { return t.size() % 2 ? t + std::string(1, '\0') : t; }
inline std::string counted(const std::string &t) { return s16((int)t.size()) + padded(t); }

/* The accept packet of a family "tr" server: a session frame around a
** reply carrying a status without error. */
inline std::string accept_reply()
{
    pft::Request rq;
    rq.status_reply(0, 0, 0, {});
    pft::Bytes out;
    EXPECT_EQ(pft::encode_message(rq, PF_ENV_REQUEST, out), 0);
    std::string body(out.begin(), out.end());
    int32_t len = (int32_t)body.size() + 6;
    return bytes({len >> 8, len & 0xFF, SL_T_ACCEPT, 0x3D, 0x10, 0}) + body;
}

/* The hosts and services files of the per-test platform root. */
inline void write_loopback_hosts(const std::string &root)
{
    std::string etc = root + "/windows/system32/drivers/etc";
    std::filesystem::create_directories(etc);
    trvtest::write_file(etc + "/hosts", "127.0.0.1 localhost\n");
    trvtest::write_file(etc + "/services", "trvsvc 1526/tcp\n");
}

/* Connects with request type 3 to the peer (entry options such as "b=140"
** after the address), the peer having been given the accept packet as its
** script. The association, or null after a failure (reported). *base gets
** the bytes of the connect packet among the data the peer records. */
inline asf_assoc *connect_peer(LoopbackPeer &peer, pft::Request &rq, std::string &target,
                               asf_link_status &link, size_t *base, const std::string &options = "")
{
    *base = 0;
    rq.open(PF_OPEN_C, 0, nullptr, nullptr);
    memset(rq.service->family.prefix, 0, 8);
    memset(rq.service->family.type, 0, 8);
    rq.service->family.version = -1;
    rq.service->family.word3 = -1;
    target = "@srv|trsoctcp|127.0.0.1|" + std::to_string(peer.port());
    if (!options.empty()) target += "|" + options;
    AsfRequest r;
    req_init(ASF_REQ_CONNECT, &r);
    r.p.connect.target.kind = NS_TARGET_TEXT;
    r.p.connect.target.text = target.data();
    r.p.connect.link = &link;
    r.p.connect.service = rq.service;
    r.p.connect.options = rq.payload;
    r.p.connect.env = rq.env;
    AsfStatus st = altest::fresh_status();
    st.timeout = 3000;
    EXPECT_EQ(asf_request(&st, &r), 0) << st.asfcode << " " << st.errstr;
    if (r.p.connect.handle == nullptr) return nullptr;
    /* The peer takes its first read as the request; the connect packet (a
    ** text line ended by a zero byte) may not all be in it. */
    std::string request;
    if (!peer.wait_request(&request) || request.empty()) {
        ADD_FAILURE() << "no connect packet";
        return nullptr;
    }
    if (request.back() != '\0') {
        std::string rest;
        size_t want = 1, end = std::string::npos;
        for (int i = 0; i < 4096 && end == std::string::npos; i++) {
            if (!peer.wait_data(want, &rest)) break;
            end = rest.find('\0');
            want = rest.size() + 1;
        }
        if (end == std::string::npos) {
            ADD_FAILURE() << "connect packet not ended";
            return nullptr;
        }
        *base = end + 1;
    }
    return r.p.connect.handle;
}

/* The stream test's world: the connection layer initialised, one record
** whose stream runs over an association to the peer. */
class SqliStream : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    trvtest::EnvVar failover{"VIZURURIFAILOVERTIME", nullptr};
    trvtest::EnvVar server{"VIZURURISERVER", nullptr};
    trvtest::EnvVar sqlhosts{"VIZURURISQLHOSTS", nullptr};
    LoopbackPeer peer;
    pft::Request rq;
    std::string target;
    asf_link_status link = {0, 0};
    rt_connection_t *conn = nullptr;
    sqli_stream_t *s = nullptr;
    int16_t mark = 0;
    size_t base = 0; /* bytes of the connect packet among the peer's data */

    void SetUp() override
    {
        write_loopback_hosts(dir.path());
        ASSERT_NE(rt_thread_state(), nullptr);
        altest::free_layer();
        AsfStatus st = altest::fresh_status();
        ASSERT_EQ(altest::init_layer(&st), 0) << st.asfcode;
        peer.set_script({0, accept_reply(), false});
    }

    void TearDown() override
    {
        if (current_state != nullptr) current_state->connection = saved_connection;
        forget();
        if (s != nullptr && asf_assoc_valid(s->status.ascid)) {
            AsfRequest q;
            req_init(ASF_REQ_DISCONNECT, &q);
            AsfStatus st = altest::fresh_status(s->status.ascid);
            st.timeout = 2000;
            asf_request(&st, &q);
        }
        rt_conn_free(conn);
        AsfRequest x;
        req_init(ASF_REQ_EXEC, &x);
        AsfStatus st = altest::fresh_status();
        asf_request(&st, &x);
    }

    /* Connects with request type 3 to the peer (entry options such as
    ** "b=140" after the address) and readies the record's stream. */
    void open(const std::string &options = "")
    {
        asf_assoc *handle = connect_peer(peer, rq, target, link, &base, options);
        ASSERT_NE(handle, nullptr);
        conn = rt_conn_new("srv", "c1", nullptr, 0, nullptr);
        ASSERT_NE(conn, nullptr);
        s = conn->stream;
        s->status.ascid = handle;
        s->pending = &mark;
        ASSERT_EQ(sqli_stream_reset(s), 0) << s->status.asfcode;
        ASSERT_NE(s->send_buf, nullptr);
    }

    /* Lists the record as a connect does, so that the disconnect that
    ** gives the connection up after a protocol error finds it: that
    ** disconnect ends the association and frees the record. */
    void register_conn()
    {
        rt_conn_list_lock();
        conn->next = rt_conn_list;
        rt_conn_list = conn;
        rt_conn_list_unlock();
        registered = true;
    }
    bool registered = false;

    /* A registered record that is still listed is taken out with its
    ** association ended; one that is not was freed by its disconnect. */
    void forget()
    {
        if (!registered) return;
        rt_conn_list_lock();
        rt_connection_t **link = &rt_conn_list;
        while (*link != nullptr && *link != conn) link = &(*link)->next;
        if (*link != nullptr) {
            *link = conn->next;
            end_association();
            rt_conn_free(conn);
        }
        if (rt_conn_list == nullptr && rt_default_conn == nullptr) rt_conn_state = 0;
        rt_conn_list_unlock();
        conn = nullptr;
        s = nullptr;
        registered = false;
    }

    /* After the connection was given up: a new association to the peer and
    ** a new record (registered when listed), made the thread's current
    ** connection. */
    void reopen(rt_sql_state_t *state, bool listed = true)
    {
        if (registered) {
            forget();
        } else if (conn != nullptr) {
            end_association();
            rt_conn_free(conn);
            conn = nullptr;
            s = nullptr;
        }
        peer.set_script({0, accept_reply(), false});
        base = 0;
        client_seen = 0;
        ASSERT_NO_FATAL_FAILURE(open());
        if (listed) register_conn();
        rt_conn_make_current(conn, state);
    }

    void end_association()
    {
        if (s == nullptr || !asf_assoc_valid(s->status.ascid)) return;
        AsfRequest q;
        req_init(ASF_REQ_ABORT, &q);
        q.p.value.value = ASF_ABORT_USUAL;
        AsfStatus st = altest::fresh_status(s->status.ascid);
        asf_request(&st, &q);
    }

    /* The n bytes the client sent after connecting, once all arrived. */
    std::string received(size_t n)
    {
        std::string got;
        EXPECT_TRUE(peer.wait_data(base + n, &got)) << got.size();
        return got.size() >= base ? got.substr(base) : std::string();
    }

    /* Flushes and returns the next n bytes the peer received. */
    std::string sent(size_t n, size_t *seen)
    {
        EXPECT_EQ(sqli_flush(s), 0) << s->status.asfcode;
        std::string mine;
        EXPECT_TRUE(peer.wait_tail(*seen, n, &mine)) << *seen + mine.size();
        *seen += n;
        return mine;
    }

    /* The next n bytes the client sent after the connect packet; the
    ** bytes read so far are counted in client_seen. */
    std::string client_sent(size_t n)
    {
        std::string mine;
        size_t at = base + client_seen;
        EXPECT_TRUE(peer.wait_tail(at, n, &mine)) << at + mine.size();
        client_seen += n;
        return mine.substr(0, n);
    }
    size_t client_seen = 0;

    /* Makes the record the thread's current connection until the test
    ** ends, for the request encoders; the thread's SQL state. */
    rt_sql_state_t *use_connection()
    {
        rt_sql_state_t *state = rt_sql_state();
        EXPECT_NE(state, nullptr);
        if (state == nullptr) return nullptr;
        if (current_state == nullptr) saved_connection = state->connection;
        current_state = state;
        state->connection = conn;
        return state;
    }
    rt_sql_state_t *current_state = nullptr;
    rt_connection_t *saved_connection = nullptr;

    void clear_sqlca() { rt_clear_sqlca(rt_sql_state()); }
    int32_t sqlcode() { return rt_sqlca()->sqlcode; }
};

/* The stream's world with the record current in the test's thread, the
** sqlca cleared and a zeroed statement object for the reply readers. */
class SqliCurrent : public SqliStream
{
  protected:
    rt_sql_state_t *state = nullptr;
    rt_statement_t stmt;

    void SetUp() override
    {
        SqliStream::SetUp();
        ASSERT_NO_FATAL_FAILURE(open());
        state = rt_sql_state();
        ASSERT_NE(state, nullptr);
        rt_conn_make_current(conn, state);
        /* A describe of a statement without a row map sets this flag on
        ** the thread for good; a case starts as a new thread has it. */
        state->flags &= (uint16_t)~RT_SF_ROWMAP_MISSING;
        memset(&stmt, 0, sizeof stmt);
        rt_clear_sqlca(state);
    }

    void TearDown() override
    {
        rt_conn_make_current(nullptr, state);
        SqliStream::TearDown();
    }

    /* The client sent exactly these bytes next. */
    void expect_sent(const std::string &want) { EXPECT_EQ(client_sent(want.size()), want); }
    /* Nothing more was sent: a marker request (12) and its answer prove it. */
    void nothing_sent()
    {
        const std::string end("\0\x0c", 2);
        ASSERT_TRUE(peer.send(end));
        rt_clear_sqlca(state);
        ASSERT_EQ(sqli_send_end_read(state), 12);
        expect_sent(end);
    }
};

/* While it lives, texts from the database are converted from 8859-1 to
** UTF-8 (the thread's database-to-client converter). */
class Latin1Database
{
  public:
    Latin1Database()
    {
        EXPECT_GE(rt_cv_load(&cv_, "en_US.utf8", "en_US.819"), 0);
        ls_->db_to_client = cv_;
    }
    ~Latin1Database()
    {
        ls_->db_to_client = saved_;
        if (cv_ != nullptr) gl_cv_unload(cv_);
    }
    bool ok() const { return cv_ != nullptr; }

  private:
    rt_locale_state_t *ls_ = rt_thread_locale_state();
    CvoConverter *saved_ = ls_->db_to_client;
    CvoConverter *cv_ = nullptr;
};

/* The 56-byte descriptor image of a BYTE or TEXT value of n bytes (first
** position 1, last n) with flags (1: NULL), as a server sends it in a row. */
inline std::string blob_desc_image(int64_t n, int flags = 0)
{
    blob_desc_t bd;
    memset(&bd, 0, sizeof bd);
    bd.f16a[0] = 7;
    bd.f32a[0] = 0x11223344;
    bd.f32a[1] = 1;
    bd.f32a[2] = (int32_t)n;
    bd.f16b[3] = (int16_t)flags;
    uint8_t b[56];
    blob_desc_encode(&bd, b);
    return std::string(reinterpret_cast<char *>(b), 56);
}

} // namespace sqlitest

#endif
