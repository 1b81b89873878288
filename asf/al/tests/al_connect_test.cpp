/*
** Tests of connecting through the layer's entry: initialise, connect,
** data, interrupt and disconnect against a scripted server on loopback;
** the outcomes of a connect, failover over a group, the back-off of a
** redirecting server, the request form, two threads at once, the debug
** dump, and the tables of the back-off schedule and of the outcome
** classes. Budgets are small (1 to 3 s); nothing sleeps to wait: the tests
** wait for the server's events or the call's return.
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "asf/net/tests/drv_test_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "asf/al/al_connect.h"
#include "asf/al/al_internal.h"
#include "asf/ns/ns_server.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/pf_connect.h"
#include "asf/pfslsqi/pf_request.h"
#include "asf/pfslsqi/tests/pf_test_util.h"
#include "registry/reg_layer.h"
#include "sqlclient/core/rt_thread.h"
#include "testsupport/loopback_peer.h"
#include "testsupport/trv_test.h"

/* The init request's protocol choice, not the socket call. */
#undef select

using trvtest::LoopbackPeer;

namespace
{

// Wraps a body in the 6-byte packet header: total length with the header counted in, high byte
// first, then type, flags and two more bytes. A 300-byte body gives 306 = 0x0132, so the packet
// starts 01 32; an empty body gives 00 06. The length has 16 bits, so a body above 65529 bytes
// would be announced too short.
std::string frame(uint8_t type, const std::string &body)
{
    int32_t len = (int32_t)body.size() + 6;
    std::string h;
    h.push_back((char)(len >> 8));
    h.push_back((char)len);
    h.push_back((char)type);
    h.push_back((char)0x3D);
    h.push_back((char)0x10);
    h.push_back((char)0);
    return h + body;
}

/* A binary reply body; payload_kind 0 none, 1 a ReplyStatus with error,
** 2 a list with item. */
std::string reply_body(int payload_kind, int32_t error = 0, const char *item = nullptr)
{
    // Kind 0 leaves the request without a payload, which is how the tests make an accept that
    // carries no reply status. Both error and item are ignored unless the kind selects them, and
    // kind 2 needs a non-null item.
    pft::Request rq;
    if (payload_kind == 1) rq.status_reply(error, 0, 0, {});
    if (payload_kind == 2) rq.list({item});
    pft::Bytes out;
    EXPECT_EQ(pft::encode_message(rq, PF_ENV_REQUEST, out), 0);
    return std::string(out.begin(), out.end());
}

// The status payload with error 0 matters: the same packet type with payload kind 0 ends a "tr"
// connect in AL_E_NOREPLYDATA, as a row of Outcomes shows.
std::string accept_reply()
{
    return frame(SL_T_ACCEPT, reply_body(1, 0));
}

using drvtest::free_port;

std::string inline_target(int port, const char *family = "tr")
{
    return std::string("@srv|") + family + "soctcp|127.0.0.1|" + std::to_string(port);
}

/* The records of one connect request, owned by the object. */
struct Conn {
    // The request r points into this object, at the target's characters and at link. A copied or
    // moved Conn would keep pointers into the old one, and target must not be changed after
    // construction.
    pft::Request rq;
    std::string target;
    asf_link_status link = {0, 0};
    AsfRequest r;
    AsfStatus st;
    Conn(const std::string &t, int32_t timeout_ms = 2000, int32_t retry = 0) : target(t)
    {
        rq.open(PF_OPEN_C, 0, nullptr, nullptr);
        memset(rq.service->family.prefix, 0, 8);
        memset(rq.service->family.type, 0, 8);
        rq.service->family.version = -1;
        rq.service->family.word3 = -1;
        req_init(ASF_REQ_CONNECT, &r);
        r.p.connect.target.kind = NS_TARGET_TEXT;
        r.p.connect.target.text = target.data();
        r.p.connect.retry = retry;
        r.p.connect.link = &link;
        memset(&st, 0, sizeof st);
        st.flags = ASF_SYNC;
        st.timeout = timeout_ms;
    }
    // Fills in the service, options and environment at call time, so a test may still change rq
    // after constructing the Conn. The outcome is left in st, and the association in the request's
    // handle.
    int32_t connect()
    {
        r.p.connect.service = rq.service;
        r.p.connect.options = rq.payload;
        r.p.connect.env = rq.env;
        // No association is passed in; the layer makes one and hands it back through the request,
        // where a() picks it up.
        st.ascid = nullptr;
        int32_t rc = asf_request(&st, &r);
        /* The replies belong to the association from here on. */
        r.p.connect.reply_service = nullptr;
        r.p.connect.reply_payload = nullptr;
        return rc;
    }
    // Meaningful after connect(). A failed connect can leave an association here too: after a
    // rejection it is still set and the caller has to abort it.
    asf_assoc *a() { return r.p.connect.handle; }
    // Runs one synchronous request on the connected association with a 2 s time-out. Without q it
    // builds an empty request of the given type. With q the type argument is not used, so the
    // caller must have run req_init on q with the right type. The result fields of q can be read
    // afterwards.
    int32_t simple(int32_t type, AsfRequest *q = nullptr)
    {
        AsfRequest local;
        if (q == nullptr) q = &local;
        if (q == &local) req_init(type, q);
        AsfStatus s;
        memset(&s, 0, sizeof s);
        s.flags = ASF_SYNC;
        s.timeout = 2000;
        s.ascid = a();
        int32_t rc = asf_request(&s, q);
        // Kept apart from st, so the connect's own outcome stays readable after later requests.
        last = s;
        return rc;
    }
    // Status of the latest simple() call; it has no defined content before the first one.
    AsfStatus last;
};

// Gives each test a private platform root and a freshly initialised layer, with the variables that
// would influence a connect unset. Tests which need one of those variables set it in their own
// scope and, where it is read at initialise, run init() again.
class AlConnect : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;
    // Must be declared after dir, whose path it takes; members are built in declaration order.
    // Destruction runs the other way, so the variable is given up before the directory goes.
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    trvtest::EnvVar failover{"VIZURURIFAILOVERTIME", nullptr};
    trvtest::EnvVar dbg{"VIZURURIASFDBG", nullptr};
    trvtest::EnvVar server{"VIZURURISERVER", nullptr};
    trvtest::EnvVar sqlhosts{"VIZURURISQLHOSTS", nullptr};

    // The files and the thread state have to be in place before init(), which is therefore the
    // last step. A failed ASSERT here makes gtest skip the test body.
    void SetUp() override
    {
        std::string etc = dir.path() + "/windows/system32/drivers/etc";
        std::filesystem::create_directories(etc);
        trvtest::write_file(etc + "/hosts", "127.0.0.1 localhost\n");
        trvtest::write_file(etc + "/services", "trvsvc 1526/tcp\n");
        ASSERT_NE(rt_thread_state(), nullptr) << "the client locale the name service reads targets in";
        // A layer left over from an earlier test would carry that test's settings, so it is
        // dropped to let init() start from nothing.
        if (asf_global_get(0) != nullptr) al_global_free(nullptr);
        ASSERT_EQ(init(), 0) << st.asfcode;
    }
    void TearDown() override
    {
        // The check is needed because a test may have ended the layer itself, as
        // ExecPrepareThenConnect does. The exec request goes out without flag 1, the form which
        // ends the layer.
        if (asf_global_get(0) != nullptr) {
            AsfRequest x;
            req_init(ASF_REQ_EXEC, &x);
            AsfStatus s;
            memset(&s, 0, sizeof s);
            s.flags = ASF_SYNC;
            asf_request(&s, &x);
        }
    }
    // Separate from SetUp so that DebugSettings can initialise again under another environment. It
    // clears st first, so st.asfcode afterwards belongs to this call alone.
    int32_t init()
    {
        // Static, so the pointer placed in the request stays valid after this function has
        // returned.
        static AsfProtocolSelect all = {"", -1, "", -1, 1};
        AsfRequest r;
        req_init(ASF_REQ_INIT, &r);
        r.p.init.flags = 0x11;
        r.p.init.nselect = 1;
        r.p.init.select = &all;
        memset(&st, 0, sizeof st);
        st.flags = ASF_SYNC;
        return asf_request(&st, &r);
    }
    // Returns void because the ASSERT macros return from the function without a value. A failure
    // here ends seed() but not the calling test, which would go on with the records missing. The
    // vector is taken by value since the registry call wants a writable array.
    static void seed(std::vector<SqlhostsRecord> recs)
    {
        ASSERT_EQ(0, QrvnRegSqlHostsEx2(nullptr, REG_MODE_WRITE, REG_ID_SQLHOSTS, (DWORD)recs.size(), recs.data()));
    }
    // Builds one sqlhosts record from zeroed memory. snprintf cuts a value that is too long for
    // its field and still terminates it, so a long name would be shortened without an error.
    static SqlhostsRecord record(const std::string &server, const std::string &host, const std::string &service,
                                 const std::string &protocol, const std::string &options = "")
    {
        SqlhostsRecord r;
        memset(&r, 0, sizeof r);
        r.stamp = SQLHOSTS_RECORD_STAMP;
        snprintf(r.server, sizeof r.server, "%s", server.c_str());
        snprintf(r.host, sizeof r.host, "%s", host.c_str());
        snprintf(r.service, sizeof r.service, "%s", service.c_str());
        snprintf(r.protocol, sizeof r.protocol, "%s", protocol.c_str());
        snprintf(r.options, sizeof r.options, "%s", options.c_str());
        return r;
    }
    AsfStatus st;
};

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

} // namespace

/* Initialise, connect, lend, send, receive, release, interrupt, disconnect. */
TEST_F(AlConnect, TheRoad)
{
    LoopbackPeer peer;
    peer.set_script({0, accept_reply(), false});
    Conn c(inline_target(peer.port()));
    ASSERT_EQ(c.connect(), 0) << c.st.asfcode << " " << c.st.errstr;
    asf_assoc *a = c.a();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->body->state, ASF_ST_OPEN);
    EXPECT_EQ(c.link.down, 0);
    ASSERT_NE(a->body->payload, nullptr) << "the reply is kept";
    ASSERT_NE(a->body->entry, nullptr);
    ASSERT_NE(a->body->entry->password, nullptr);
    // The conversion reads the stored password up to its first zero byte, which is enough to show
    // that the clear text is not there.
    EXPECT_NE(std::string(a->body->entry->password), "s3cret") << "the chosen entry's password is scrambled";
    // Seven bytes: the six characters of the password plus the terminator that unscrambling adds.
    char clear[7];
    ASSERT_EQ(asf_scramble_password(clear, a->body->entry->password, 6, 1), 0);
    EXPECT_STREQ(clear, "s3cret");

    // The layer lends the buffer: the test writes at b->p and sets size to the bytes used, then
    // sends that same descriptor. It does not touch b once the send has been made.
    AsfRequest q;
    req_init(ASF_REQ_GETBUF, &q);
    ASSERT_EQ(c.simple(ASF_REQ_GETBUF, &q), 0);
    rscbufctl *b = q.p.buffer.buf;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->type, -1);
    memcpy(b->p, "hello", 5);
    b->size = 5;
    req_init(ASF_REQ_SEND, &q);
    q.p.data.buf = b;
    q.p.data.value16 = -1;
    ASSERT_EQ(c.simple(ASF_REQ_SEND, &q), 0) << c.last.asfcode;
    std::string got;
    ASSERT_TRUE(peer.wait_data(5, &got));
    EXPECT_NE(got.find("hello"), std::string::npos) << got.size();

    /* A connection of kind 1 exchanges its data unframed. */
    EXPECT_EQ(got, "hello");
    // The reply goes out as bare bytes, without frame(), because the connection is past its
    // connect exchange and carries unframed data in both directions.
    ASSERT_TRUE(peer.send("world"));
    req_init(ASF_REQ_RECEIVE, &q);
    ASSERT_EQ(c.simple(ASF_REQ_RECEIVE, &q), 0) << c.last.asfcode;
    ASSERT_NE(q.p.data.buf, nullptr);
    EXPECT_EQ(std::string((char *)q.p.data.buf->p, (size_t)q.p.data.buf->size), "world");
    EXPECT_EQ(q.p.data.buf->type, -1);
    // Sent without naming a buffer, so the request applies to the association alone; the received
    // data has to be compared before this point.
    EXPECT_EQ(c.simple(ASF_REQ_RELBUF), 0);

    EXPECT_EQ(c.simple(ASF_REQ_INTERRUPT), 0) << c.last.asfcode;
    // The interrupt arrives as a single out-of-band byte, and so is waited for separately from the
    // ordinary data.
    ASSERT_TRUE(peer.wait_oob(1, &got));
    EXPECT_EQ(got, "B");

    EXPECT_EQ(c.simple(ASF_REQ_DISCONNECT), 0) << c.last.asfcode;
    EXPECT_TRUE(peer.wait_eof());
    // The layer reports the end of the connection through the link pointer given at connect: 0
    // after connecting, 1 now. The Conn therefore has to outlive its association.
    EXPECT_EQ(c.link.down, 1);
}

/* Outcomes of a connect to one entry. */
TEST_F(AlConnect, Outcomes)
{
    // answer is what the peer sends back to the connect request. listening false aims the connect
    // at a port nobody listens on, and no_password strips the password from the request. The last
    // three fields are the expected return value and status codes.
    struct Row {
        const char *what;
        std::string answer;
        const char *family;
        bool listening;
        bool no_password;
        int32_t rc, asfcode, oserr;
    };
    // The rows differ in one thing at a time. The rejected row shows that the error in the
    // server's status payload, -951, surfaces as oserr while asfcode says ASF_REJECTED. The user
    // without a password fails although the peer stands ready to accept.
    const Row rows[] = {
        {"nothing listening", "", "tr", false, false, -1, DRV_E_CONNECT, 0},
        {"rejected", frame(SL_T_REJECT, reply_body(1, -951)), "tr", true, false, -1, ASF_REJECTED, -951},
        {"tr without reply payload", frame(SL_T_ACCEPT, reply_body(0)), "tr", true, false, -1, AL_E_NOREPLYDATA, 0},
        {"user without password", accept_reply(), "tr", true, true, -1, AL_E_NOPASSWORD, 0},
        {"accepted", accept_reply(), "tr", true, false, 0, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        LoopbackPeer peer;
        peer.set_script({0, row.answer, false});
        int port = row.listening ? peer.port() : free_port();
        Conn c(inline_target(port, row.family), 1000);
        if (row.no_password) {
            // Freed with the layer's own allocator and then set to null, so that the request's
            // clean-up does not free it a second time.
            asf_free(nullptr, c.rq.service->password);
            c.rq.service->password = nullptr;
        }
        EXPECT_EQ(c.connect(), row.rc);
        EXPECT_EQ(c.st.asfcode, row.asfcode) << c.st.errstr;
        EXPECT_EQ(c.st.oserr, row.oserr);
        EXPECT_EQ(c.st.timeout, 1000) << "the caller's time-out is restored";
        // For a refused connection errstr carries the server name from the target text, "srv".
        if (row.asfcode == DRV_E_CONNECT) { EXPECT_STREQ(c.st.errstr, "srv"); }
        if (row.rc == 0) { EXPECT_EQ(c.simple(ASF_REQ_DISCONNECT), 0); }
        // Here the caller has to dispose of the association. The abort's result is not checked,
        // since there is no accepted connection behind it.
        if (row.asfcode == ASF_REJECTED) {
            ASSERT_NE(c.a(), nullptr) << "a rejected association stays for the caller";
            EXPECT_EQ(c.a()->body->state, ASF_ST_FAILED);
            AsfRequest ab;
            req_init(ASF_REQ_ABORT, &ab);
            ab.p.value.value = ASF_ABORT_NOW;
            c.simple(ASF_REQ_ABORT, &ab);
        }
    }
}

/* A redirection with an item goes straight on to the address it names. */
TEST_F(AlConnect, RedirectWithAnItemConnectsThere)
{
    // The target of the redirection is created first because its port has to be written into the
    // script of the other peer.
    LoopbackPeer second;
    second.set_script({0, accept_reply(), false});
    std::string item = "other=127.0.0.1|" + std::to_string(second.port());
    LoopbackPeer first;
    first.set_script({0, frame(SL_T_REDIRECT, reply_body(2, 0, item.c_str())), false});
    // Made with a retry count of 0, so going on to the named address does not use up a retry.
    Conn c(inline_target(first.port()), 2000);
    ASSERT_EQ(c.connect(), 0) << c.st.asfcode;
    EXPECT_EQ(first.accepts(), 1);
    EXPECT_EQ(second.accepts(), 1);
    ASSERT_NE(c.a()->body->entry, nullptr);
    // The association's chosen entry is the one built from the item, no longer the "srv" of the
    // original target.
    EXPECT_STREQ(c.a()->body->entry->server, "other");
    EXPECT_EQ(c.simple(ASF_REQ_DISCONNECT), 0);
}

/* Failover over a group: a member that does not listen or cannot be used
** (an SSL member) is passed over; all members refusing end at once. */
TEST_F(AlConnect, FailoverOverAGroup)
{
    LoopbackPeer peer;
    peer.set_script({0, accept_reply(), false});
    std::string live = std::to_string(peer.port());
    std::string dead = std::to_string(free_port());
    std::string dead2 = std::to_string(free_port());
    // A group is a record of protocol "group" with "-" as host and service; members name it in
    // their options with g=. In g1 the first member refuses, in g2 the first is an SSL entry, and
    // in g3 neither port is listened on. The live port is the second member of both g1 and g2.
    seed({record("g1", "-", "-", "group"), record("g2", "-", "-", "group"), record("g3", "-", "-", "group"),
          record("a1", "127.0.0.1", dead, "trsoctcp", "g=g1"), record("a2", "127.0.0.1", live, "trsoctcp", "g=g1"),
          record("b1", "127.0.0.1", dead, "trsocssl", "g=g2"), record("b2", "127.0.0.1", live, "trsoctcp", "g=g2"),
          record("c1", "127.0.0.1", dead, "trsoctcp", "g=g3"), record("c2", "127.0.0.1", dead2, "trsoctcp", "g=g3")});
    for (const char *g : {"@g1", "@g2"}) {
        SCOPED_TRACE(g);
        Conn c(g, 2000);
        ASSERT_EQ(c.connect(), 0) << c.st.asfcode << " " << c.st.errstr;
        EXPECT_EQ(c.simple(ASF_REQ_DISCONNECT), 0);
        // One peer serves both groups in turn, so the first connection must have ended before the
        // next connect starts.
        EXPECT_TRUE(peer.wait_eof());
    }
    Conn c("@g3", 2000);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.connect(), -1);
    double took = ms_between(t0, std::chrono::steady_clock::now());
    EXPECT_EQ(c.st.asfcode, DRV_E_CONNECT);
    EXPECT_STREQ(c.st.errstr, "c1") << "later passes end at the restart entry";
    // The shortest pause the schedule makes is 1 s, so a single pause between members would
    // already break this bound.
    EXPECT_LT(took, 1000.0) << "failover does not pause between refusing members";
}

/* A server redirecting every attempt is retried at the schedule's
** intervals and the connect ends with 128 once the budget is spent; an
** item naming the same address is no reason to retry at once. The budget
** leaves room for a second attempt however slowly a loaded machine makes
** the first one. */
TEST_F(AlConnect, BackOffOfARedirectingServer)
{
    const double budget = 6000.0;
    for (bool item : {false, true}) {
        SCOPED_TRACE(item ? "item naming itself" : "no item");
        LoopbackPeer peer;
        // Names the very address being connected to, under the same server name. Following it like
        // an ordinary item would loop without a pause, which the interval checks below would
        // catch.
        std::string self = "srv=127.0.0.1|" + std::to_string(peer.port());
        peer.set_script({0, frame(SL_T_REDIRECT, item ? reply_body(2, 0, self.c_str()) : reply_body(1, 0)), false});
        Conn c(inline_target(peer.port()), (int)budget, 1);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(c.connect(), -1);
        double took = ms_between(t0, std::chrono::steady_clock::now());
        EXPECT_EQ(c.st.asfcode, ASF_REDIRECTED);
        std::vector<std::chrono::steady_clock::time_point> at = peer.accept_times();
        // An ASSERT, because the first two entries are indexed next.
        ASSERT_GE(at.size(), 2u);
        /* The first pause is the doubled starting interval, 2 s; none after
        ** it is shorter than 1 s; the whole stays within the budget plus
        ** one interval, so there are at most the attempts those pauses
        ** allow. */
        EXPECT_GE(ms_between(at[0], at[1]), 2000.0 - 50);
        for (size_t i = 2; i < at.size(); i++) EXPECT_GE(ms_between(at[i - 1], at[i]), 1000.0 - 50);
        EXPECT_LE(took, budget + 2000.0 + 500);
        // The largest count that fits: the first attempt, the second after 2 s, then one per 0.95
        // s in the remaining 4 s. 4000 / 950 is 4.2, plus 2 is 6.2, cut to 6 attempts.
        EXPECT_LE(at.size(), (size_t)(2 + (budget - 2000.0) / 950.0));
    }
}

namespace
{

/* A client entry of family "tr" for the peer's port. */
struct Entry : pft::LoopbackEntry {
    explicit Entry(int port) : pft::LoopbackEntry("tr", port) {}
};

/* One pf_connect of a request to the peer; the requests the peer saw. */
struct OneAttempt {
    // Calls pf_connect directly, below the loop that picks entries, retries and scrambles. What
    // the peer sees is thus the doing of a single attempt. The association is made by hand and
    // must be in st.ascid before run().
    asf_assoc *a = nullptr;
    AsfStatus st;
    ClientIdentity peer_id;
    AsfConnectParams area;
    OneAttempt()
    {
        memset(&st, 0, sizeof st);
        st.flags = ASF_SYNC;
        st.timeout = 1000;
        a = asf_assoc_new(&st, ASF_KIND_CLIENT, nullptr);
        st.ascid = a;
        memset(&peer_id, 0, sizeof peer_id);
        memset(&area, 0, sizeof area);
    }
    ~OneAttempt()
    {
        // Closing comes first, while st.ascid still names a live association. The replies are
        // freed here because in this direct call they remain in area, unlike in Conn, where the
        // association takes them over.
        pf_close(&st, 10, nullptr);
        asf_service_free(nullptr, area.reply_service);
        asf_payload_free(nullptr, area.reply_payload);
        asf_identity_clear(nullptr, &peer_id);
        asf_assoc_destroy(a);
    }
    int32_t run(pft::Request &rq, ServerEntry *e)
    {
        // The request's records are only borrowed: the destructor frees the replies and leaves
        // these three alone. The layer must be initialised, since its global identity is passed
        // on. Use an object for one run, as a second would overwrite the reply pointers of the
        // first.
        area.service = rq.service;
        area.options = rq.payload;
        area.env = rq.env;
        return pf_connect(&st, e, &area, &asf_global_get(0)->identity, &peer_id, nullptr);
    }
};

} // namespace

/* The text form for a plain login, the binary form for what the text form
** cannot carry; after a silent server one text retry, only when the text
** form can carry the request. */
TEST_F(AlConnect, FormChoice)
{
    // text tells which form the request must take on the wire; the other fields are what makes the
    // text form usable or not.
    struct Row {
        const char *what;
        const char *password;
        const char *service_text;
        bool env_eq;
        bool text;
    };
    const Row rows[] = {
        {"plain login", "s3cret", "svc7", false, true},
        {"blank in the password", "s3 cret", "svc7", false, false},
        {"no service text", "s3cret", nullptr, false, false},
        {"'=' in an environment value", "s3cret", "svc7", true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        LoopbackPeer peer;
        peer.set_script({0, accept_reply(), false});
        Entry en(peer.port());
        asf_free(nullptr, en.e.password);
        // It is the entry's password that changes, not the request's. The first two rows differ in
        // nothing else, so the choice of form depends on the password of the entry.
        en.e.password = asf_strdup(nullptr, row.password);
        pft::Request rq;
        rq.open(PF_OPEN_C, 0, nullptr, nullptr);
        rq.set(&rq.service->service_text, row.service_text);
        if (row.env_eq) rq.environment({{"DBDATE", "a=b"}});
        OneAttempt one;
        ASSERT_EQ(one.run(rq, &en.e), 0) << one.st.asfcode;
        std::string got;
        ASSERT_TRUE(peer.wait_request(&got));
        ASSERT_GT(got.size(), 10u);
        if (row.text) {
            EXPECT_EQ(got.substr(0, 2), "sq");
            // Skips the text header: "sq" and 8 characters, the base64 form of the 6 header bytes.
            std::string line = got.substr(10);
            std::vector<char> area(line.begin(), line.end());
            area.push_back('\0');
            // Descriptor over a writable copy of the line. lbuff counts the added terminator and
            // size does not: a 40-byte line gives 41 and 40. Zero bytes at the end of the line are
            // then taken off size before parsing.
            rscbufctl b = {};
            b.p = b.buff = (uint8_t *)area.data();
            b.size = (int32_t)line.size();
            b.lbuff = (int32_t)area.size();
            while (b.size > 0 && b.p[b.size - 1] == '\0') b.size--;
            pft::Decoded d;
            AsfStatus ds = pft::status0();
            ASSERT_EQ(pf_text_request(&ds, 2, &b, &d.version, &d.service, &d.payload, &d.env, &d.identity, &d.formats),
                      0)
                << ds.asfcode;
            PFT_EXPECT_TEXT(d.service->user, "marta");
            PFT_EXPECT_TEXT(d.service->password, row.password);
        } else {
            // The body begins behind the 6-byte header, and its first two bytes hold the envelope
            // kind, high byte first.
            EXPECT_EQ((uint8_t)got[6], 0);
            EXPECT_EQ((uint8_t)got[7], PF_ENV_REQUEST) << "binary request";
        }
    }

    // The two cases separate preferring the binary form from needing it. An '=' in the environment
    // makes binary the first try but still permits the text retry, so the peer counts 2
    // connections. A blank in the password rules the text form out, so there is 1.
    for (bool blank : {false, true}) {
        SCOPED_TRACE(blank ? "silent server, blank in the password" : "silent server, '=' in the environment");
        LoopbackPeer peer;
        peer.set_script({0, "", false});
        Entry en(peer.port());
        if (blank) {
            asf_free(nullptr, en.e.password);
            en.e.password = asf_strdup(nullptr, "s3 cret");
        }
        pft::Request rq;
        rq.open(PF_OPEN_C, 0, nullptr, nullptr);
        if (!blank) rq.environment({{"DBDATE", "a=b"}});
        OneAttempt one;
        EXPECT_EQ(one.run(rq, &en.e), -1);
        EXPECT_EQ(one.st.asfcode, SL_E_NOREPLY);
        EXPECT_EQ(peer.accepts(), blank ? 1 : 2);
        if (!blank) {
            std::string got;
            ASSERT_TRUE(peer.wait_request(&got));
            EXPECT_EQ(got.substr(0, 2), "sq") << "the retry is the text form";
        }
    }
}

/* Two threads connect at once without multiplexing: both succeed. */
TEST_F(AlConnect, TwoThreadsConnectAtOnce)
{
    LoopbackPeer p1, p2;
    p1.set_script({0, accept_reply(), false});
    p2.set_script({0, accept_reply(), false});
    Conn c1(inline_target(p1.port())), c2(inline_target(p2.port()));
    // Starts at a value that is neither success nor the usual -1, so a thread that stored nothing
    // can be told apart. Both results are read after the joins.
    int32_t r1 = -2, r2 = -2;
    std::thread t1([&] {
        // Per-thread state: the call in SetUp served the main thread only, so each connecting
        // thread sets up its own before using the layer.
        rt_thread_state();
        r1 = c1.connect();
    });
    std::thread t2([&] {
        rt_thread_state();
        r2 = c2.connect();
    });
    t1.join();
    t2.join();
    EXPECT_EQ(r1, 0) << c1.st.asfcode;
    EXPECT_EQ(r2, 0) << c2.st.asfcode;
    // The disconnects run on new threads, so an association need not be ended by the thread that
    // connected it.
    std::thread d1([&] { EXPECT_EQ(c1.simple(ASF_REQ_DISCONNECT), 0); });
    std::thread d2([&] { EXPECT_EQ(c2.simple(ASF_REQ_DISCONNECT), 0); });
    d1.join();
    d2.join();
    EXPECT_TRUE(p1.wait_eof());
    EXPECT_TRUE(p2.wait_eof());
}

/* Without flag 1 an exec prepare ends the layer: a connect then fails. */
TEST_F(AlConnect, ExecPrepareThenConnect)
{
    AsfRequest x;
    req_init(ASF_REQ_EXEC, &x);
    AsfStatus s;
    memset(&s, 0, sizeof s);
    s.flags = ASF_SYNC;
    ASSERT_EQ(asf_request(&s, &x), 0) << s.asfcode;
    EXPECT_EQ(asf_global_get(0), nullptr);
    // Nothing listens on this port, so an attempt that reached the network would end in
    // DRV_E_CONNECT. ASF_E_NOTINIT shows that the call stopped before that.
    Conn c(inline_target(free_port()));
    EXPECT_EQ(c.connect(), -1);
    EXPECT_EQ(c.st.asfcode, ASF_E_NOTINIT);
}

/* The dynamic listener's text must fit the caller's target buffer. */
TEST_F(AlConnect, DynamicListenerTextMustFit)
{
    /* An inline line as the server part: longer than any server name. */
    std::string text = "db@srv|" + std::string(400, 's');
    // The string doubles as the caller's target buffer, in which the layer would write its text.
    // It is 407 characters long, 7 for "db@srv|" and 400 for the rest, and is compared whole
    // afterwards to show it was left alone.
    AsfRequest r;
    req_init(ASF_REQ_LISTEN, &r);
    r.p.listen.flags = 3;
    r.p.listen.target.kind = 3;
    r.p.listen.target.text = text.data();
    memcpy(r.p.listen.protocol, "ipcnmp", 7);
    AsfStatus s;
    memset(&s, 0, sizeof s);
    s.flags = ASF_SYNC;
    /* Kind 3 works on an association the caller made. */
    s.ascid = asf_assoc_new(&s, ASF_KIND_LISTENER, nullptr);
    // Kept in a variable of its own so that the association can be destroyed whatever the failed
    // request leaves in the status.
    asf_assoc *a = s.ascid;
    EXPECT_EQ(asf_request(&s, &r), -1);
    EXPECT_EQ(s.asfcode, ASF_E_BADARG);
    EXPECT_EQ(text, "db@srv|" + std::string(400, 's')) << "nothing written";
    asf_assoc_destroy(a);
}

/* VIZURURIASFDBG read at initialise. */
TEST_F(AlConnect, DebugSettings)
{
    std::string file = dir.path() + "/dump.txt";
    // cats and opts are the category and option bits expected in the layer's global data; to_file
    // tells whether the dump goes to the named file or to standard error.
    struct Row {
        const char *what;
        std::string value;
        int32_t rc;
        int32_t cats;
        uint32_t opts;
        bool to_file;
    };
    // Letters set bits: E is category 1, C is category 2 and t is option 4. A stands for several
    // categories at once, 0x17 = 0x10 + 4 + 2 + 1, including those of E and C. An unknown letter
    // fails the initialise, while a ':' with no name behind it leaves the dump on standard error.
    const Row rows[] = {
        {"unset", "", 0, 0, 0, false},
        {"A", "A", 0, 0x17, 0, false},
        {"Ct and a file", "Ct:" + file, 0, 2, 4, true},
        {"Cx", "Cx", -1, 0, 0, false},
        {"':' alone", "E:", 0, 1, 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The variable is read at initialise, and SetUp has already initialised, so the layer must
        // be dropped before the variable is set and init() runs again.
        al_global_free(nullptr);
        trvtest::EnvVar v("VIZURURIASFDBG", row.value.empty() ? nullptr : row.value.c_str());
        if (row.rc != 0) {
            /* The complaint goes to standard error: catch it in a file. */
            std::string err = dir.path() + "/stderr.txt";
            // Flushed before the descriptor is switched so that earlier output does not land in
            // the file. The second flush, before switching back, pushes the complaint into the
            // file rather than out to the real standard error.
            fflush(stderr);
            int saved = dup(2);
            int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            int32_t rc = init();
            fflush(stderr);
            dup2(saved, 2);
            close(saved);
            close(fd);
            EXPECT_EQ(rc, row.rc);
            EXPECT_EQ(st.asfcode, ASF_E_DEBUG);
            EXPECT_EQ(trvtest::read_file(err), "Error: invalid option or category - x \n");
            continue;
        }
        EXPECT_EQ(init(), row.rc);
        asf_global *g = asf_global_get(0);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->dbg_categories, row.cats);
        EXPECT_EQ(g->dbg_flags, row.opts);
        EXPECT_EQ(g->dbg_stream == stderr, !row.to_file);
        if (row.to_file) {
            // The file is read while the layer still has it open, so the heading must already have
            // been flushed by the time init() returns.
            std::string text = trvtest::read_file(file);
            EXPECT_EQ(text.rfind("ASF Debug Dump  version 6.0\nDump created on: ", 0), 0u) << text;
            EXPECT_NE(text.find("VIZURURIASFDBG = " + row.value + "\n\n"), std::string::npos);

            /* A descriptor claiming more than its memory: only the 16 bytes
            ** it owns are printed (AddressSanitizer watches the rest). */
            auto *mem = (uint8_t *)malloc(16);
            memset(mem, 0xAB, 16);
            rscbufctl b = {};
            b.buff = b.p = mem;
            b.lbuff = 16;
            b.size = 4000;
            EXPECT_EQ(asf_debug_event(ASF_DBG_C, nullptr, 1, 1, &b, "x.cpp", 7), 0);
            // p now stands 4 bytes into the 16-byte block, so 12 bytes are left from there
            // although size claims 100.
            b.p = mem + 4;
            b.size = 100;
            EXPECT_EQ(asf_debug_event(ASF_DBG_C, nullptr, 0, 1, &b, "x.cpp", 8), 0);
            // The row selects category C alone. An event of category E still returns 0 and must
            // leave no trace in the file.
            EXPECT_EQ(asf_debug_event(ASF_DBG_E, nullptr, 0, 0, "not selected", "x.cpp", 9), 0);
            free(mem);
            text = trvtest::read_file(file);
            size_t count = 0;
            // Each dumped byte shows as two spaces and "ab", so the occurrences count bytes. The
            // total is 32: 16 from the first event, then from the second the 4 in front of p and
            // the 12 from p on.
            for (size_t p = text.find("  ab"); p != std::string::npos; p = text.find("  ab", p + 1)) count++;
            EXPECT_EQ(count, 16u + 4u + 12u);
            EXPECT_EQ(text.find("not selected"), std::string::npos);
            EXPECT_NE(text.find("type: buffer"), std::string::npos);
        }
    }
}

/* The back-off schedule. */
TEST(AlSchedule, Table)
{
    // The rows give their start as an offset from this moment: -100 puts the start 100 s in the
    // past, beyond a 60 s budget, and +100000 puts it in the future.
    int64_t start = (int64_t)time(nullptr);
    struct Row {
        int64_t start_offset, budget;
        int32_t retry, entries;
        int64_t interval_in, interval_out, share;
        int32_t rc;
    };
    // Interval and share work together: the interval doubles and is then capped by the share
    // divided by the retries. In the fourth row 60 s over 3 entries is a share of 20; 32 doubles
    // to 64 and is capped at 20 / 2 = 10. With no retries the share is 0, and 1024 is capped by
    // the 60 s left instead.
    const Row rows[] = {
        {0, 60, 1, 1, 0, 1, 60, 0},        /* first: 1 s */
        {0, 60, 1, 1, 4, 8, 60, 0},        /* doubled */
        {0, 60, 1, 1, 32, 60, 60, 0},      /* capped by the share */
        {0, 60, 2, 3, 32, 10, 20, 0},      /* share 20, two retries */
        {0, 60, 0, 1, 512, 60, 0, 0},      /* no retries: capped by the time left */
        {0, 0, 1, 1, 4, 8, 0, 0},          /* no budget: not capped */
        {-100, 60, 1, 1, 4, 0, 0, 0},      /* budget spent: no pause */
        {+100000, 60, 1, 1, 0, 1, 0, AL_E_CLOCK}, /* start in the future */
        {0, INT32_MAX, 1, 1, INT64_MAX / 2, INT64_MAX / 4, INT32_MAX, 0}, /* no overflow */
    };
    for (const Row &r : rows) {
        // interval goes in and comes out through the same variable. share starts at -1, below
        // every accepted value, so a call that left it unset would fail the checks.
        int64_t now = 0, share = -1, interval = r.interval_in;
        int32_t rc = al_retry_schedule(start + r.start_offset, r.budget, r.retry, r.entries, &now, &share, &interval);
        EXPECT_EQ(rc, r.rc) << r.interval_in;
        // After an error the outputs are not compared, so the interval and share columns of the
        // clock row have no effect.
        if (rc != 0) continue;
        // For the huge interval only the range is checked: positive and at most INT32_MAX. The
        // expected interval and share in that row are not compared.
        if (r.budget == INT32_MAX) {
            EXPECT_GT(interval, 0) << "no overflow";
            EXPECT_LE(interval, (int64_t)INT32_MAX);
            continue;
        }
        /* A clock tick during the call may take one second off. */
        EXPECT_LE(interval, r.interval_out);
        EXPECT_GE(interval, r.interval_out - 1);
        EXPECT_LE(share, r.share);
        // A share of 0 must match exactly; the one second of tolerance would otherwise allow a
        // negative share.
        EXPECT_GE(share, r.share == 0 ? 0 : r.share - 1);
    }
    int64_t now, share, interval = 0;
    // The null checks on now and share report through the return value, with a code distinct from
    // the clock error.
    EXPECT_EQ(al_retry_schedule(start, 1, 1, 1, nullptr, &share, &interval), ASF_E_NOTOWNER);
    EXPECT_EQ(al_retry_schedule(start, 1, 1, 1, &now, nullptr, &interval), ASF_E_NOTOWNER);
}

/* Outcome classes. */
TEST(AlClassify, Table)
{
    int64_t now = (int64_t)time(nullptr);
    // last_offset places the start of the measured span relative to now, and share is how many
    // seconds that span may last. cls and rc are the expected class and return value.
    struct Row {
        int32_t asfcode, oserr;
        int64_t last_offset, share;
        int32_t cls, rc;
    };
    // The code -908 shows the time rule: with 0 s gone of a share of 10 it is retried, with 20 s
    // gone the next entry is due, and a start in the future is a clock error. A redirection is
    // retried even 1000 s into a share of 1. Rejections are split by oserr, where -951 ends the
    // connect and the three others move on.
    const Row rows[] = {
        {0, 0, 0, 10, AL_CLASS_CONNECTED, 0},
        {ASF_REJECTED, -329, 0, 10, AL_CLASS_NEXT, 0},
        {ASF_REJECTED, -27009, 0, 10, AL_CLASS_NEXT, 0},
        {ASF_REJECTED, -25539, 0, 10, AL_CLASS_NEXT, 0},
        {ASF_REJECTED, -951, 0, 10, AL_CLASS_FINAL, 0},
        {ASF_REDIRECTED, 0, -1000, 1, AL_CLASS_RETRY, 0},
        {-908, 0, 0, 10, AL_CLASS_RETRY, 0},
        {-27001, 0, 0, 10, AL_CLASS_RETRY, 0},
        {-25580, 0, 0, 10, AL_CLASS_RETRY, 0},
        {-908, 0, -20, 10, AL_CLASS_NEXT, 0},
        {-908, 0, +100000, 10, AL_CLASS_FINAL, AL_E_CLOCK},
        {-27000, 0, 0, 10, AL_CLASS_NEXT, 0},
        {-25599, 0, 0, 10, AL_CLASS_NEXT, 0},
        {-25588, 0, 0, 10, AL_CLASS_NEXT, 0},
        {-406, 0, 0, 10, AL_CLASS_FINAL, 0},
    };
    for (const Row &r : rows) {
        AsfStatus s;
        memset(&s, 0, sizeof s);
        s.asfcode = r.asfcode;
        s.oserr = r.oserr;
        int32_t cls = -1;
        // In the clock row the call returns an error and must set the class all the same, so both
        // results are checked in every row.
        EXPECT_EQ(al_connect_classify(&s, now + r.last_offset, r.share, &cls), r.rc) << r.asfcode;
        EXPECT_EQ(cls, r.cls) << r.asfcode << " " << r.oserr;
    }
}

/* Budget and failover time-out arithmetic. */
TEST(AlBudget, SixtyFourBitsAndCapped)
{
    // Milliseconds become whole seconds, rounded up: 1 gives (1 + 999) / 1000 = 1 and 60000 gives
    // 60. A time-out of -1 yields the default of 80. For INT32_MAX the added 999 no longer fits 32
    // bits, so the sum has to be made in 64.
    EXPECT_EQ(al_connect_budget(-1), 80);
    EXPECT_EQ(al_connect_budget(1), 1);
    EXPECT_EQ(al_connect_budget(60000), 60);
    EXPECT_EQ(al_connect_budget(INT32_MAX), ((int64_t)INT32_MAX + 999) / 1000);
    // The second argument picks the default, 10000 ms for 1 and 3000 ms for 2. A text counts as
    // seconds, so "20" gives 20000, and a number too large is capped. A text with trailing
    // characters is dropped as a whole: "12x" gives the default, not 12000.
    EXPECT_EQ(al_failover_timeout(nullptr, 1), 10000);
    EXPECT_EQ(al_failover_timeout(nullptr, 2), 3000);
    EXPECT_EQ(al_failover_timeout("20", 1), 20000);
    EXPECT_EQ(al_failover_timeout("99999999999999", 1), INT32_MAX);
    EXPECT_EQ(al_failover_timeout("12x", 2), 3000);
}

/* Password scrambling. */
TEST(AlScramble, RoundTripAndEmptyForm)
{
    char buf[16] = "s3cret";
    // Source and destination are the same buffer, so scrambling must work in place. The last
    // argument is 0 to scramble and 1 to restore; any scrambled bytes are compared by length, as
    // they need not end in a zero.
    ASSERT_EQ(asf_scramble_password(buf, buf, 6, 0), 0);
    EXPECT_NE(std::string(buf, 6), "s3cret");
    char out[16];
    ASSERT_EQ(asf_scramble_password(out, buf, 6, 1), 0);
    EXPECT_STREQ(out, "s3cret");
    char e[8];
    ASSERT_EQ(asf_scramble_password(e, "", 4, 0), 0);
    // An empty password has a fixed scrambled form, zeros with 0xFE in the last place. Both
    // strings are built with an explicit length, since a plain conversion would stop at the first
    // zero byte.
    EXPECT_EQ(std::string(e, 4), std::string("\0\0\0\xFE", 4));
    // Prefilled so that a call which wrote nothing could not pass for one that restored the empty
    // password.
    char back[8] = "zzzz";
    ASSERT_EQ(asf_scramble_password(back, e, 4, 1), 0);
    EXPECT_STREQ(back, "");
    char padded[12];
    // The length may exceed the password: "ab" is scrambled into a field of 8. Only 7 are restored
    // below, because back has 8 bytes and one of them is for the terminator.
    ASSERT_EQ(asf_scramble_password(padded, "ab", 8, 0), 0);
    ASSERT_EQ(asf_scramble_password(back, padded, 7, 1) == 0 ? 0 : -1, 0);
    EXPECT_STREQ(back, "ab");
    EXPECT_EQ(asf_scramble_password(out, "x", 1, 2), -1);
}

namespace
{
// Globals, because the completion receives just the status and the request. A test must reset both
// before each connect, or it would count the calls of an earlier one.
int g_done_calls;
int32_t g_done_code;
void note_done(AsfStatus *s, AsfRequest *)
{
    g_done_calls++;
    g_done_code = s->asfcode;
}
} // namespace

/* The asynchronous connect keeps the chosen entry's password scrambled
** too, and calls the caller's completion once. */
TEST_F(AlConnect, AsynchronousConnectScramblesThePassword)
{
    LoopbackPeer peer;
    peer.set_script({0, accept_reply(), false});
    Conn c(inline_target(peer.port()));
    c.r.p.connect.service = c.rq.service;
    c.r.p.connect.options = c.rq.payload;
    AsfStatus s;
    memset(&s, 0, sizeof s);
    s.flags = ASF_ASYNC;
    s.timeout = 2000;
    s.asyncfunc = note_done;
    // al_do_connect is called directly here, so the association that the layer's entry would make
    // has to be created first and put in the status.
    asf_assoc *a = asf_assoc_new(&s, ASF_KIND_CLIENT, nullptr);
    ASSERT_NE(a, nullptr);
    s.ascid = a;
    g_done_calls = 0;
    g_done_code = -1;
    EXPECT_EQ(al_do_connect(&s, &c.r.p.connect), 0);
    // Read straight after the call without waiting, so the completion must have run by the time
    // al_do_connect returns.
    EXPECT_EQ(g_done_calls, 1);
    EXPECT_EQ(g_done_code, 0);
    EXPECT_EQ(s.asyncfunc, note_done) << "the caller's completion is put back";
    ASSERT_NE(a->body->entry, nullptr);
    ASSERT_NE(a->body->entry->password, nullptr);
    EXPECT_NE(std::string(a->body->entry->password), "s3cret");
    char clear[7];
    ASSERT_EQ(asf_scramble_password(clear, a->body->entry->password, 6, 1), 0);
    EXPECT_STREQ(clear, "s3cret");
    // Switched to synchronous so that the disconnect is finished on return and the association can
    // be destroyed.
    s.flags = ASF_SYNC;
    EXPECT_EQ(al_do_disconnect(&s, a->body, ASF_REQ_ABORT, nullptr), 0);
    EXPECT_TRUE(peer.wait_eof());
    asf_assoc_destroy(a);
}

namespace
{

/* A framed packet with the given flags byte. */
std::string frame_flags(uint8_t type, uint8_t flags, const std::string &body)
{
    std::string f = frame(type, body);
    // The flags are the fourth header byte, where frame() puts 0x3D. Passing 0xBD adds the 0x80
    // bit, which stands for multiplexing in the tests below.
    f[3] = (char)flags;
    return f;
}

/* The 6 header bytes of a connect packet, binary or in the text form
** ("sq" and their 8 characters). */
std::string header_of(const std::string &packet)
{
    if (packet.size() >= 10 && packet.compare(0, 2, "sq") == 0) {
        uint8_t raw[6];
        // Eight base64 characters carry 48 bits, exactly the 6 header bytes.
        asf_b64_decode(packet.data() + 2, raw, 6);
        return std::string((const char *)raw, 6);
    }
    return packet.substr(0, 6);
}

/* Connects c's request asynchronously on a new client association; the
** completion must have been called once. */
asf_assoc *connect_async(Conn &c, AsfStatus *s)
{
    // Returns the association, which the caller owns and ends with disconnect(). Both c and the
    // status are still pointed to, so they must live until then.
    c.r.p.connect.service = c.rq.service;
    c.r.p.connect.options = c.rq.payload;
    memset(s, 0, sizeof *s);
    s->flags = ASF_ASYNC;
    s->timeout = 2000;
    s->asyncfunc = note_done;
    asf_assoc *a = asf_assoc_new(s, ASF_KIND_CLIENT, nullptr);
    if (a == nullptr) return nullptr;
    s->ascid = a;
    g_done_calls = 0;
    g_done_code = -1;
    // A return of 0 does not mean connected: it is expected even where the attempt fails. The
    // outcome is in g_done_code and in the status.
    EXPECT_EQ(al_do_connect(s, &c.r.p.connect), 0);
    EXPECT_EQ(g_done_calls, 1);
    EXPECT_EQ(s->asyncfunc, note_done);
    return a;
}

// Ends a connection made by connect_async, whether or not the connect succeeded. The association
// is gone afterwards, so sessions and entries reached through it must not be read any more.
void disconnect(AsfStatus *s, asf_assoc *a)
{
    s->flags = ASF_SYNC;
    EXPECT_EQ(al_do_disconnect(s, a->body, ASF_REQ_ABORT, nullptr), 0);
    asf_assoc_destroy(a);
}

} // namespace

/* The asynchronous connect follows the synchronous loop's multiplexing
** rule: an entry with option m offers multiplexing only for the server
** program's own service. */
TEST_F(AlConnect, AsynchronousConnectOffersMultiplexingOnlyForItsOwnService)
{
    // With the variable set and m=1 in the entry, the service name is the one condition left to
    // vary.
    trvtest::EnvVar mux{"QRV_SESSION_MUX", "1"};
    struct {
        const char *service;
        bool offered;
    } rows[] = {{"norvald", true}, {"othersvc", false}};
    for (auto &row : rows) {
        SCOPED_TRACE(row.service);
        LoopbackPeer peer;
        peer.set_script({0, accept_reply(), false});
        Conn c(inline_target(peer.port()) + "|m=1");
        // Cleared first because memcpy copies the name without its terminator; the zeros left
        // behind it end the string.
        memset(c.rq.service->name, 0, sizeof c.rq.service->name);
        memcpy(c.rq.service->name, row.service, strlen(row.service));
        AsfStatus s;
        asf_assoc *a = connect_async(c, &s);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(g_done_code, 0);
        std::string got;
        ASSERT_TRUE(peer.wait_request(&got));
        std::string h = header_of(got);
        ASSERT_EQ(h.size(), 6u);
        EXPECT_EQ(h[2], (char)SL_T_CONNECT);
        // The offer is the 0x80 bit of the flags byte in the connect packet, independent of the
        // other flags.
        EXPECT_EQ(((uint8_t)h[3] & 0x80) != 0, row.offered) << (int)(uint8_t)h[3];
        disconnect(&s, a);
        EXPECT_TRUE(peer.wait_eof());
    }
}

/* An asynchronous connect to the address of an established multiplexed
** connection joins its transport in the lowest free slot with a type-10
** open, as a synchronous one does. */
TEST_F(AlConnect, AsynchronousConnectJoinsAMultiplexedTransport)
{
    trvtest::EnvVar mux{"QRV_SESSION_MUX", "1"};
    LoopbackPeer peer;
    // The accept must carry the 0x80 bit as well: multiplexing takes an offer by the client and a
    // grant by the server.
    peer.set_script({0, frame_flags(SL_T_ACCEPT, 0xBD, reply_body(1, 0)), false});
    std::string target = inline_target(peer.port()) + "|m=1";
    Conn first(target);
    ASSERT_EQ(first.connect(), 0) << first.st.asfcode << " " << first.st.errstr;
    SlSession *fs = first.a()->session;
    ASSERT_NE(fs, nullptr);
    ASSERT_EQ(fs->flags & SL_MUX, SL_MUX) << "the server granted multiplexing";

    std::string open;
    // connect_async returns only after the answer has come, so the open must be answered from
    // another thread. It waits for the 6 header bytes on the existing connection, then accepts
    // with 0x81, the multiplexing bit plus slot 1.
    std::thread answer([&] {
        if (peer.wait_data(6, &open)) peer.send(frame_flags(SL_T_SESSION_ACCEPT, 0x81, reply_body(1, 0)));
    });
    Conn second(target);
    AsfStatus s;
    asf_assoc *a = connect_async(second, &s);
    // Joined before open is read, and before the ASSERT: a failed ASSERT returns, and destroying a
    // thread that is still joinable would end the whole test program.
    answer.join();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(g_done_code, 0) << s.errstr;
    ASSERT_GE(open.size(), 6u);
    EXPECT_EQ(open[2], (char)SL_T_OPEN);
    EXPECT_EQ(open[3], (char)1);
    EXPECT_EQ(peer.accepts(), 1);
    ASSERT_NE(a->session, nullptr);
    // The first session holds slot 0, so 1 is the lowest free one. It matches the slot byte in the
    // open packet.
    EXPECT_EQ(a->session->id, 1);
    EXPECT_EQ(a->session->mux, fs->mux);
    EXPECT_EQ(fs->mux->count, 2);
    EXPECT_EQ(a->transport, first.a()->transport);

    /* The joined session leaves; the first keeps the transport. */
    disconnect(&s, a);
    // Leaving lowers the count from 2 to 1 and keeps the shared transport open; the peer sees the
    // end only when the first session goes too.
    EXPECT_EQ(fs->mux->count, 1);
    EXPECT_FALSE(peer.eof());
    EXPECT_EQ(first.simple(ASF_REQ_DISCONNECT), 0) << first.last.asfcode;
    EXPECT_TRUE(peer.wait_eof());
}

/* An entry naming CSMs is tried without its password; a configuration
** file that is not there ends the connect at the load, with its name and
** no further entry tried. The asynchronous connect runs the same attempt. */
TEST_F(AlConnect, EntryWithCsmsEndsAtTheLoad)
{
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        LoopbackPeer peer;
        // This accept has no reply payload, which alone would give AL_E_NOREPLYDATA. The code
        // expected here is -14589, so the configuration load fails before the payload is asked
        // for.
        peer.set_script({0, frame(SL_T_ACCEPT, reply_body(0)), false});
        trvtest::TempDir cfgdir;
        // Only the path is formed and no file is written, so the load has a name to report but
        // nothing to open.
        std::string missing = cfgdir.file("concsm.cfg");
        trvtest::EnvVar cfg("VIZURURICONCSMCFG", missing.c_str());
        Conn c(inline_target(peer.port()) + "|csm=(C1)", 2000);
        AsfStatus as;
        asf_assoc *a = nullptr;
        // Lets the checks below serve both ways of connecting; it hides the fixture's status of
        // the same name.
        const AsfStatus *st = &c.st;
        if (async) {
            a = connect_async(c, &as);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(g_done_code, -14589);
            st = &as;
        } else {
            EXPECT_EQ(c.connect(), -1);
        }
        EXPECT_EQ(st->asfcode, -14589) << st->errstr;
        EXPECT_EQ(std::string(st->errstr), missing);
        std::string got;
        ASSERT_TRUE(peer.wait_request(&got));
        // The search is in the raw bytes, so it proves something only if the request is readable.
        // Finding the user name in the next check shows that a password would have been seen as
        // well.
        EXPECT_EQ(got.find("s3cret"), std::string::npos) << "no password on the wire";
        EXPECT_NE(got.find("marta"), std::string::npos);
        EXPECT_EQ(peer.accepts(), 1);
        // A failed asynchronous connect leaves the association made by the test in place, so it is
        // ended here like a connected one.
        if (a != nullptr) disconnect(&as, a);
    }
}
