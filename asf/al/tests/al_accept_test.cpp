/*
** Tests of the server side of the layer's entry, end to end: a listener
** made with request 1 on an sqlhosts entry accepts (4), or accepts a
** transport (22) and reads its request (21), and answers (5) the layer's
** own client side, which connects (3) from a second thread over loopback;
** then data both ways and the release. Who may connect is decided by the
** trusted-host and password check over this test's own hosts and
** hosts.equiv files below its platform root; peers other than localhost
** connect from other loopback addresses (the entry's cltbind option) that
** the hosts file names. Nothing sleeps: each side waits for the other's
** request to return or for the client thread to end.
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "asf/net/tests/drv_test_util.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "asf/al/al_connect.h"
#include "asf/al/al_internal.h"
#include "asf/ns/ns_server.h"
#include "asf/ns/ns_trust.h"
#include "asf/pfslsqi/pf_accept.h"
#include "asf/pfslsqi/pf_connect.h"
#include "asf/pfslsqi/tests/pf_test_util.h"
#include "oslib/nt_security.h"
#include "oslib/os_net.h"
#include "platform/windows.h"
#include "registry/reg_layer.h"
#include "sqlclient/core/rt_thread.h"
#include "testsupport/trv_test.h"

/* The init request's protocol choice, not the socket call. */
#undef select

#include "asf/al/tests/al_peer_util.h"
#include "asf/al/tests/al_test_util.h"

namespace
{

using namespace alpeer;

std::string me()
{
    char name[257] = "";
    EXPECT_EQ(asf_current_user(name, sizeof name), 0);
    return name;
}

std::string this_host()
{
    char host[258] = "";
    EXPECT_EQ(os_gethostname(host, 257), 0);
    return host;
}

class AlAccept : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    trvtest::EnvVar failover{"VIZURURIFAILOVERTIME", nullptr};
    trvtest::EnvVar dbg{"VIZURURIASFDBG", nullptr};
    /* The security layer, which names the current user, starts for a server. */
    trvtest::EnvVar server{"VIZURURISERVER", "trv_acc"};
    trvtest::EnvVar sqlhosts{"VIZURURISQLHOSTS", nullptr};
    std::string etc;
    int port = 0;

    void SetUp() override
    {
        etc = dir.path() + "/windows/system32/drivers/etc";
        std::filesystem::create_directories(etc);
        /* 127.0.0.2 is a far host, 127.0.0.3 this machine under its name. */
        trvtest::write_file(etc + "/hosts", "127.0.0.1 localhost\n127.0.0.2 farhost\n127.0.0.3 " + this_host() + "\n");
        trvtest::write_file(etc + "/services", "trvsvc 1526/tcp\n");
        ASSERT_NE(rt_thread_state(), nullptr) << "the client locale the name service reads targets in";
        ASSERT_NO_FATAL_FAILURE(altest::seed_security("trv_acc"));
        if (asf_global_get(0) != nullptr) al_global_free(nullptr);
        static AsfProtocolSelect all = {"", -1, "", -1, 1};
        AsfRequest r;
        req_init(ASF_REQ_INIT, &r);
        r.p.init.flags = 0x11;
        r.p.init.nselect = 1;
        r.p.init.select = &all;
        AsfStatus st = sync_status(nullptr);
        ASSERT_EQ(asf_request(&st, &r), 0) << st.asfcode;
        /* Port 0 until the first listen binds one the system picks. */
        port = 0;
        entry_options.clear();
        seed({record("trv_acc", "127.0.0.1", port)});
    }
    void TearDown() override
    {
        if (asf_global_get(0) != nullptr) {
            AsfRequest x;
            req_init(ASF_REQ_EXEC, &x);
            AsfStatus s = sync_status(nullptr);
            asf_request(&s, &x);
        }
    }
    static SqlhostsRecord record(const std::string &name, const std::string &host, int p,
                                 const std::string &options = "")
    {
        SqlhostsRecord r;
        memset(&r, 0, sizeof r);
        r.stamp = SQLHOSTS_RECORD_STAMP;
        snprintf(r.server, sizeof r.server, "%s", name.c_str());
        snprintf(r.host, sizeof r.host, "%s", host.c_str());
        snprintf(r.service, sizeof r.service, "%d", p);
        snprintf(r.protocol, sizeof r.protocol, "%s", "trsoctcp");
        snprintf(r.options, sizeof r.options, "%s", options.c_str());
        return r;
    }
    static void seed(std::vector<SqlhostsRecord> recs)
    {
        ASSERT_EQ(0, QrvnRegSqlHostsEx2(nullptr, REG_MODE_WRITE, REG_ID_SQLHOSTS, (DWORD)recs.size(), recs.data()));
    }
    /* Re-seeds trv_acc, the listener's entry, with options. */
    void options(const std::string &o)
    {
        entry_options = o;
        seed({record("trv_acc", "127.0.0.1", port, o)});
    }
    /* An inline entry for the listener's port whose client binds to the
    ** loopback address from before connecting. */
    std::string from(const char *address) const
    {
        return "@trv_from|trsoctcp|127.0.0.1|" + std::to_string(port) + "|cltbind=" + address;
    }

    /* Listen (request 1) on target with accept kind; the handle, or null
    ** with the outcome in *out. The first listen on trv_acc binds a port the
    ** system picks (its entry names 0), which trv_acc's entry then names for
    ** the clients and the later listens. */
    asf_assoc *listen(const char *target, uint32_t kind, AsfStatus *out = nullptr)
    {
        AsfRequest r;
        req_init(ASF_REQ_LISTEN, &r);
        r.p.listen.link = &listen_link;
        r.p.listen.accept_kind = kind;
        r.p.listen.target.kind = NS_TARGET_TEXT;
        std::string t = target != nullptr ? target : "";
        std::vector<char> text(t.begin(), t.end());
        text.push_back('\0');
        r.p.listen.target.text = target != nullptr ? text.data() : nullptr;
        AsfStatus s = sync_status(nullptr);
        int32_t rc = asf_request(&s, &r);
        if (out != nullptr) *out = s;
        if (rc == 0 && port == 0 && t == "trv_acc") {
            port = bound_port(r.p.listen.handle);
            EXPECT_GT(port, 0);
            seed({record("trv_acc", "127.0.0.1", port, entry_options)});
        }
        return rc == 0 ? r.p.listen.handle : nullptr;
    }
    /* Accept (request 4) on the listener; the new association or null. */
    asf_assoc *accept(asf_assoc *listener, AsfStatus *out, AsfRequest *r)
    {
        req_init(ASF_REQ_ACCEPT, r);
        r->p.accept.link = &server_link;
        AsfStatus s = sync_status(listener);
        int32_t rc = asf_request(&s, r);
        *out = s;
        if (rc != 0 && s.asfcode < 0) return nullptr;
        return r->p.accept.newassoc;
    }
    /* The final reply (request 5): kind 0 accepts, 7 rejects with error. */
    int32_t reply(asf_assoc *a, int32_t kind, int32_t error = 0, int32_t version = -1, AsfStatus *out = nullptr)
    {
        answer.status_reply(error, 0, 0, {});
        AsfRequest r;
        req_init(ASF_REQ_REPLY, &r);
        r.p.reply.kind = kind;
        r.p.reply.version = version;
        r.p.reply.word3 = -1;
        r.p.reply.service = answer.service;
        r.p.reply.payload = answer.payload;
        return request(a, &r, out);
    }
    asf_link_status listen_link = {0, 0};
    asf_link_status server_link = {0, 0};
    pft::Request answer;
    std::string entry_options; /* trv_acc's, as options() set them */
};

} // namespace

/* A connect accepted as the current user from localhost, data both ways,
** then the client's release reaches the server. */
TEST_F(AlAccept, AcceptedFromLocalhostExchangesDataAndReleases)
{
    AsfStatus ls;
    asf_assoc *l = listen("trv_acc", 1, &ls);
    ASSERT_NE(l, nullptr) << ls.asfcode << " " << ls.errstr;
    EXPECT_EQ(listen_link.down, 0);
    ASSERT_NE(l->body->entry, nullptr) << "the listener keeps a copy of its entry";
    EXPECT_STREQ(l->body->entry->server, "trv_acc");

    Client c("trv_acc");
    c.start();
    AsfRequest ar;
    AsfStatus as;
    asf_assoc *s = accept(l, &as, &ar);
    ASSERT_NE(s, nullptr) << as.asfcode << " " << as.oserr << " " << as.errstr;
    ASSERT_EQ(as.asfcode, 0) << as.oserr << " " << as.errstr;
    ASSERT_NE(ar.p.accept.service, nullptr);
    EXPECT_STREQ(ar.p.accept.service->name, "norvald");
    EXPECT_EQ(ar.p.accept.service->user_kind, NS_LOGIN_USER);
    EXPECT_STREQ(ar.p.accept.service->user, me().c_str());
    EXPECT_EQ(s->body->service, ar.p.accept.service) << "the association keeps the request";
    ASSERT_NE(s->body->entry, nullptr);
    EXPECT_STREQ(s->body->entry->server, "trv_acc") << "and serves the listener's entry";
    ASSERT_NE(s->body->peer.host, nullptr);
    EXPECT_STREQ(s->body->peer.host, "localhost");
    EXPECT_EQ(s->body->login_ids[1], 1) << "the check answered";
    EXPECT_EQ(s->body->state, ASF_ST_OPENING);

    ASSERT_EQ(reply(s, 0), 0);
    c.join();
    ASSERT_EQ(c.rc, 0) << c.st.asfcode << " " << c.st.oserr << " " << c.st.errstr;
    EXPECT_EQ(c.link.down, 0);
    EXPECT_EQ(s->body->state, ASF_ST_OPEN);

    ASSERT_EQ(send_text(c.a(), "ping"), 0);
    EXPECT_EQ(receive_text(s), "ping");
    ASSERT_EQ(send_text(s, "pong"), 0);
    EXPECT_EQ(receive_text(c.a()), "pong");

    AsfRequest d;
    req_init(ASF_REQ_DISCONNECT, &d);
    AsfStatus ds;
    EXPECT_EQ(request(c.a(), &d, &ds), 0) << ds.asfcode;
    EXPECT_EQ(c.link.down, 1);
    EXPECT_NE(receive_text(s).rfind("<failed", 0), std::string::npos) << "the server sees the release";
}

/* Peers that pass the check and peers that do not: localhost, this host by
** its name, a hosts.equiv line; a far host nobody trusts, and a wrong
** password, refused with 8, the check's code and the display name. */
TEST_F(AlAccept, TrustedHostCheck)
{
    struct Row {
        const char *what;
        const char *from;       /* the client's address, null: 127.0.0.1 */
        const char *equiv;      /* hosts.equiv, null: none */
        const char *user;       /* with a password; null: the process's user without one */
        int32_t oserr;          /* 0: accepted */
        const char *peer;
    };
    const std::string user = me();
    const std::string equiv_line = "farhost " + user + "\n";
    const std::string self = this_host();
    const std::string refusing = "farhost -" + user + "\n+\n";
    const Row rows[] = {
        {"localhost", nullptr, nullptr, nullptr, 0, "localhost"},
        {"this host by its name", "127.0.0.3", nullptr, nullptr, 0, self.c_str()},
        {"a hosts.equiv line", "127.0.0.2", equiv_line.c_str(), nullptr, 0, "farhost"},
        {"a far host without hosts.equiv", "127.0.0.2", nullptr, nullptr, TRUST_ERR_NOT_TRUSTED, "farhost"},
        {"a far host hosts.equiv refuses", "127.0.0.2", refusing.c_str(), nullptr, TRUST_ERR_NOT_TRUSTED,
         "farhost"},
        {"a password that does not log on", nullptr, nullptr, "trv_nosuch_user", TRUST_ERR_BAD_PASSWORD,
         "localhost"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(etc + "/hosts.equiv");
        if (row.equiv != nullptr) trvtest::write_file(etc + "/hosts.equiv", row.equiv);
        AsfStatus ls;
        asf_assoc *l = listen("trv_acc", 1, &ls);
        ASSERT_NE(l, nullptr) << ls.asfcode;
        Client c(row.from != nullptr ? from(row.from) : "trv_acc", "norvald", row.user,
                 row.user != nullptr ? "pw" : nullptr);
        c.start();
        AsfRequest ar;
        AsfStatus as;
        asf_assoc *s = accept(l, &as, &ar);
        ASSERT_NE(s, nullptr) << as.asfcode << " " << as.errstr;
        ASSERT_NE(s->body->peer.host, nullptr);
        EXPECT_STREQ(s->body->peer.host, row.peer);
        if (row.oserr == 0) {
            EXPECT_EQ(as.asfcode, 0) << as.oserr;
            EXPECT_EQ(reply(s, 0), 0);
            c.join();
            EXPECT_EQ(c.rc, 0) << c.st.asfcode << " " << c.st.oserr;
        } else {
            EXPECT_EQ(as.asfcode, ASF_LISTEN_FAILED);
            EXPECT_EQ(as.oserr, row.oserr);
            std::string who = std::string(row.user != nullptr ? row.user : user) + "@" + row.peer;
            EXPECT_EQ(std::string(as.errstr).rfind(who, 0), 0u) << as.errstr;
            /* The server turns the refusal into a reject. */
            EXPECT_EQ(reply(s, ASF_REJECTED, row.oserr), 0);
            c.join();
            EXPECT_EQ(c.rc, -1);
            EXPECT_EQ(c.st.asfcode, ASF_REJECTED);
            EXPECT_EQ(c.st.oserr, row.oserr);
        }
        AsfRequest x;
        req_init(ASF_REQ_ABORT, &x);
        request(l, &x);
        if (c.a() != nullptr) {
            req_init(ASF_REQ_ABORT, &x);
            request(c.a(), &x);
        }
    }
}

/* A reject (reply kind 7) reaches the client as 7 with the reply's code. */
TEST_F(AlAccept, RejectReachesTheClient)
{
    asf_assoc *l = listen("trv_acc", 0);
    ASSERT_NE(l, nullptr);
    Client c("trv_acc");
    c.start();
    AsfRequest ar;
    AsfStatus as;
    asf_assoc *s = accept(l, &as, &ar);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(as.asfcode, 0);
    EXPECT_EQ(s->body->login_ids[0], -1) << "kind 0 checks nobody";
    EXPECT_EQ(s->body->login_ids[1], -1);
    AsfStatus rs;
    EXPECT_EQ(reply(s, ASF_REJECTED, -387, -1, &rs), 0) << rs.asfcode;
    EXPECT_EQ(rs.ascid, nullptr) << "a rejecting reply ends the association";
    c.join();
    EXPECT_EQ(c.rc, -1);
    EXPECT_EQ(c.st.asfcode, ASF_REJECTED);
    EXPECT_EQ(c.st.oserr, -387);
}

/* Option s=6 lets only the named accept services in; the others are
** refused by the service accept (request 20) with 8 and -25539. */
TEST_F(AlAccept, ServiceAcceptOfAnSEqualsSixEntry)
{
    options("s=6");
    struct Row {
        const char *service;
        int32_t asfcode;
        int32_t oserr;
    };
    const Row rows[] = {{"norvald", ASF_LISTEN_FAILED, -25539}, {"zyraccept", 0, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.service);
        asf_assoc *l = listen("trv_acc", 0x1000000);
        ASSERT_NE(l, nullptr);
        ASSERT_NE(l->body->entry, nullptr);
        EXPECT_EQ(l->body->entry->options.security, 8);
        Client c("trv_acc", row.service);
        c.start();
        AsfRequest ar;
        AsfStatus as;
        asf_assoc *s = accept(l, &as, &ar);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(as.asfcode, 0) << "chosen per connection: the accept checks nothing";

        pft::Request own;
        asf_free(nullptr, own.service->user);
        own.service->user = nullptr;
        own.service->user_kind = 0;
        AsfRequest q;
        req_init(ASF_REQ_SERVICE_ACCEPT, &q);
        q.p.service.version = -1;
        q.p.service.word3 = -1;
        q.p.service.service = own.service;
        AsfStatus ss;
        request(s, &q, &ss);
        EXPECT_EQ(ss.asfcode, row.asfcode);
        EXPECT_EQ(ss.oserr, row.oserr);
        EXPECT_EQ(own.service->user_kind, NS_LOGIN_CURRENT) << "the service's own login is the current user";
        ASSERT_NE(own.service->user, nullptr);
        EXPECT_EQ(std::string(own.service->user), me());
        EXPECT_EQ(own.service->password, nullptr);
        if (row.asfcode == 0) {
            EXPECT_EQ(reply(s, 0), 0);
            c.join();
            EXPECT_EQ(c.rc, 0) << c.st.asfcode;
        } else {
            EXPECT_EQ(reply(s, ASF_REJECTED, row.oserr), 0);
            c.join();
            EXPECT_EQ(c.st.asfcode, ASF_REJECTED);
            EXPECT_EQ(c.st.oserr, row.oserr);
        }
        AsfRequest x;
        req_init(ASF_REQ_ABORT, &x);
        request(l, &x);
    }
}

/* A reply may lower the association's version, never raise it: a higher
** one fails before anything is sent, and the connection is still there to
** be answered. */
TEST_F(AlAccept, ReplyVersions)
{
    asf_assoc *l = listen("trv_acc", 1);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->body->version, 61);
    struct Row {
        int32_t version;
        int32_t after;
    };
    for (Row row : {Row{60, 60}, Row{-1, 61}}) {
        SCOPED_TRACE(row.version);
        Client c("trv_acc");
        c.start();
        AsfRequest ar;
        AsfStatus as;
        asf_assoc *s = accept(l, &as, &ar);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->body->version, 61) << "the peer's version capped by the listener's";
        EXPECT_EQ(ar.p.accept.family.version, 61);

        AsfReplyParams higher;
        memset(&higher, 0, sizeof higher);
        higher.version = 62;
        AsfStatus hs = sync_status(s);
        EXPECT_EQ(al_do_reply(&hs, s->body, &higher), -1);
        EXPECT_EQ(hs.asfcode, -25549);
        EXPECT_EQ(s->body->version, 61);

        AsfStatus rs;
        EXPECT_EQ(reply(s, 0, 0, row.version, &rs), 0) << rs.asfcode;
        EXPECT_EQ(s->body->version, row.after);
        c.join();
        EXPECT_EQ(c.rc, 0) << c.st.asfcode;
    }
}

/* A listen kind other than 0, 1 and 0x1000000, or no target, is refused
** and leaves no association. */
TEST_F(AlAccept, BadListens)
{
    struct Row {
        const char *what;
        const char *target;
        uint32_t kind;
        int32_t asfcode;
    };
    const Row rows[] = {
        {"kind 2", "trv_acc", 2, ASF_E_BADARG},
        {"kind 16", "trv_acc", 16, ASF_E_BADARG},
        {"empty target", "", 1, ASF_E_BADARG},
        {"no target text", nullptr, 1, ASF_E_BADARG},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        AsfStatus s;
        EXPECT_EQ(listen(row.target, row.kind, &s), nullptr);
        EXPECT_EQ(s.asfcode, row.asfcode);
        EXPECT_EQ(s.ascid, nullptr);
        EXPECT_EQ(listen_link.down, 1);
        EXPECT_EQ(asf_global_get(0)->nlisteners, 0);
    }
}

/* A connection outlives its listener: closing the listener between the
** accept and the service accept leaves the connection its own entry. */
TEST_F(AlAccept, ConnectionOutlivesItsListener)
{
    options("s=6");
    asf_assoc *l = listen("trv_acc", 0x1000000);
    ASSERT_NE(l, nullptr);
    Client c("trv_acc", "zyraccept");
    c.start();
    AsfRequest ar;
    AsfStatus as;
    asf_assoc *s = accept(l, &as, &ar);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(as.asfcode, 0);
    EXPECT_NE(s->body->entry, l->body->entry) << "a copy of its own";

    AsfRequest x;
    req_init(ASF_REQ_ABORT, &x);
    AsfStatus xs;
    EXPECT_EQ(request(l, &x, &xs), 0) << xs.asfcode;
    EXPECT_EQ(xs.ascid, nullptr) << "the listener is gone";

    ASSERT_NE(s->body->entry, nullptr);
    EXPECT_STREQ(s->body->entry->server, "trv_acc");
    EXPECT_EQ(s->body->entry->options.security, 8);
    pft::Request own;
    AsfRequest q;
    req_init(ASF_REQ_SERVICE_ACCEPT, &q);
    q.p.service.version = -1;
    q.p.service.word3 = -1;
    q.p.service.service = own.service;
    AsfStatus ss;
    EXPECT_EQ(request(s, &q, &ss), 0) << ss.asfcode << " " << ss.oserr;
    EXPECT_EQ(reply(s, 0), 0);
    c.join();
    EXPECT_EQ(c.rc, 0) << c.st.asfcode;
}

/* A listen on an entry naming CSMs loads their configuration first; when
** that fails the listen fails with 8 and the load's code. */
TEST_F(AlAccept, ListenOnACsmEntryNeedsItsConfiguration)
{
    options("csm=(C1)");
    trvtest::TempDir cfgdir;
    trvtest::EnvVar cfg("VIZURURICONCSMCFG", cfgdir.file("concsm.cfg").c_str());
    AsfStatus s;
    EXPECT_EQ(listen("trv_acc", 1, &s), nullptr);
    EXPECT_EQ(s.asfcode, ASF_LISTEN_FAILED);
    EXPECT_EQ(s.oserr, -14589);
    EXPECT_EQ(asf_global_get(0)->nlisteners, 0);
}

/* A transport accepted alone (22); its request read with 21, synchronously
** through the entry and asynchronously, where the caller's completion is
** called with the request. */
TEST_F(AlAccept, ReceiveRequestOnAnAcceptedTransport)
{
    static int calls;
    static AsfRequest *called_with;
    static int32_t called_code;
    calls = 0;
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        asf_assoc *l = listen("trv_acc", 1);
        ASSERT_NE(l, nullptr);
        Client c("trv_acc");
        c.start();
        AsfRequest tr;
        req_init(ASF_REQ_ACCEPT_TRANSPORT, &tr);
        tr.p.accept.link = &server_link;
        AsfStatus ts;
        ASSERT_EQ(request(l, &tr, &ts), 0) << ts.asfcode << " " << ts.errstr;
        asf_assoc *s = tr.p.accept.newassoc;
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->body->entry, nullptr);
        EXPECT_STREQ(s->body->entry->server, "trv_acc");
        EXPECT_EQ(s->body->accept_kind, 1);

        AsfRequest rr;
        req_init(ASF_REQ_RECV_REQUEST, &rr);
        rr.p.accept.newassoc = s;
        AsfStatus rs = sync_status(l);
        if (!async) {
            ASSERT_EQ(asf_request(&rs, &rr), 0) << rs.asfcode << " " << rs.errstr;
        } else {
            rs.flags = ASF_ASYNC;
            rs.asyncfunc = [](AsfStatus *st, AsfRequest *req) {
                calls++;
                called_with = req;
                called_code = st->asfcode;
            };
            ASSERT_EQ(al_do_receive_request(&rs, s, &rr.p.accept), 0) << rs.asfcode << " " << rs.errstr;
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(called_with, &rr);
            EXPECT_EQ(called_code, 0);
            EXPECT_EQ(s->body->saved_accept_func, nullptr);
        }
        ASSERT_NE(rr.p.accept.service, nullptr);
        EXPECT_EQ(s->body->service, rr.p.accept.service);
        EXPECT_STREQ(s->body->peer.host, "localhost");
        EXPECT_EQ(s->body->login_ids[1], 1);
        EXPECT_EQ(reply(s, 0), 0);
        c.join();
        EXPECT_EQ(c.rc, 0) << c.st.asfcode;
        AsfRequest x;
        req_init(ASF_REQ_ABORT, &x);
        request(l, &x);
    }
}

/* The authentication by mode, without a connection. */
TEST_F(AlAccept, AuthenticateByMode)
{
    pft::Request rq;
    asf_free(nullptr, rq.service->user);
    rq.service->user = pft::dup(me().c_str());
    asf_free(nullptr, rq.service->password);
    rq.service->password = nullptr;
    ClientIdentity peer;
    memset(&peer, 0, sizeof peer);
    struct Row {
        const char *what;
        int32_t mode;
        int32_t kind;
        const char *host;
        int32_t rc, asfcode, oserr;
        bool authenticated;
    };
    const Row rows[] = {
        {"none", 0, 1, "farhost", 0, 0, 0, false},
        {"trusted localhost", 1, 1, "LOCALHOST", 0, 0, 0, true},
        {"untrusted host", 1, 1, "farhost", -1, 0, TRUST_ERR_NOT_TRUSTED, false},
        {"no host", 1, 1, "", -1, 0, TRUST_ERR_NO_HOST, false},
        {"login of another kind", 1, 17, "localhost", -1, 0, -25561, false},
        {"unknown mode", 5, 1, "localhost", -1, 0, -25561, false},
        {"CSM mode without its areas", 16, 1, "localhost", -1, ASF_E_BADARG, 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        rq.service->user_kind = row.kind;
        AlLogin login = {rq.service, 0};
        int32_t ids[2] = {7, 7};
        char *name = nullptr;
        AsfStatus st = sync_status(nullptr);
        EXPECT_EQ(al_authenticate(&st, &login, row.host, row.mode, &peer, 3, ids, &name, "norvald", nullptr,
                                  nullptr),
                  row.rc);
        EXPECT_EQ(st.asfcode, row.asfcode);
        EXPECT_EQ(st.oserr, row.oserr);
        EXPECT_EQ((login.flags & AL_LOGIN_AUTHENTICATED) != 0, row.authenticated);
        if (row.mode == 0) {
            EXPECT_EQ(ids[0], -1);
            EXPECT_EQ(ids[1], -1);
            EXPECT_EQ(name, nullptr);
        }
        asf_free(nullptr, name);
    }
}

/* The received password is wiped and dropped. */
TEST(AlAcceptLogin, WipePassword)
{
    pft::Request rq;
    char *pw = rq.service->password;
    ASSERT_NE(pw, nullptr);
    AlLogin login = {rq.service, 0};
    al_wipe_password(&login);
    EXPECT_EQ(rq.service->password, nullptr);
    al_wipe_password(&login); /* nothing left: no-op */
    EXPECT_EQ(rq.service->password, nullptr);
}

/* Through the entry, the failed reply's completion aborts and drops the
** connection (the caller sees the abort, 2), and the client's connect
** fails. */
TEST_F(AlAccept, AHigherReplyVersionDropsTheConnection)
{
    asf_assoc *l = listen("trv_acc", 1);
    ASSERT_NE(l, nullptr);
    Client c("trv_acc");
    c.start();
    AsfRequest ar;
    AsfStatus as;
    asf_assoc *s = accept(l, &as, &ar);
    ASSERT_NE(s, nullptr);
    AsfStatus rs;
    EXPECT_EQ(reply(s, 0, 0, 62, &rs), -1);
    EXPECT_EQ(rs.asfcode, ASF_ABORTED);
    EXPECT_EQ(rs.ascid, nullptr);
    c.join();
    EXPECT_EQ(c.rc, -1);
    EXPECT_LT(c.st.asfcode, 0);
}
