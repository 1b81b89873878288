/*
** Tests of the accept side of the connect-request layer: the host name a
** peer record gives, what one received packet is, and listeners on
** loopback that accept real connections (a raw listener against a plain
** socket client; session listeners against the layer's own client,
** pf_connect, running on a second thread, and against a socket that
** writes packets by hand). Nothing sleeps to wait: each side waits for the
** other's bytes or for the thread to end.
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "asf/net/tests/drv_test_util.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "asf/al/al_internal.h"
#include "asf/ns/ns_server.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/pf_accept.h"
#include "asf/pfslsqi/pf_connect.h"
#include "asf/pfslsqi/tests/pf_test_util.h"
#include "asf/pfslsqi/tests/sl_test_util.h"
#include "testsupport/trv_test.h"

/* The init request's protocol choice, not the socket call. */
#undef select

using drvtest::port_of;

namespace
{

/* ---------------- host names ---------------- */

struct HostRow {
    const char *what;
    int32_t kind;        /* -1: no peer record */
    const char *text;
    const char *before;  /* identity host before */
    const char *host;    /* after */
    const char *reported;
};

TEST(PfPeerHost, Table)
{
    const HostRow rows[] = {
        {"kind 8 takes the first part", 8, "alpha|1526|soctcp", nullptr, "alpha", nullptr},
        {"kind 8 with a leading bar takes the second part", 8, "|beta|soctcp", nullptr, "beta", nullptr},
        {"kind 8 with two empty parts", 8, "||soctcp", nullptr, PF_UNKNOWN_HOST, nullptr},
        {"kind 8 without a bar", 8, "gamma", nullptr, "gamma", nullptr},
        {"kind 8, empty text", 8, "", nullptr, PF_UNKNOWN_HOST, nullptr},
        {"kind 2 takes the first part", 2, "10.1.2.3|5000|soctcp", nullptr, "10.1.2.3", nullptr},
        {"empty kind 2", 2, "", nullptr, PF_UNKNOWN_HOST, nullptr},
        {"kind 2 never takes the second part", 2, "|delta|x", nullptr, PF_UNKNOWN_HOST, nullptr},
        {"another kind", 5, "eps|1|x", nullptr, PF_UNKNOWN_HOST, nullptr},
        {"no peer record", -1, nullptr, nullptr, PF_UNKNOWN_HOST, nullptr},
        {"a different host moves to the reported host", 8, "alpha|1|x", "client-said", "alpha", "client-said"},
        {"the same host stays alone", 8, "alpha|1|x", "alpha", "alpha", nullptr},
    };
    for (const HostRow &row : rows) {
        SCOPED_TRACE(row.what);
        std::string text = row.text != nullptr ? row.text : "";
        DrvPeerAddress peer = {row.kind, text.data(), nullptr};
        ClientIdentity id;
        memset(&id, 0, sizeof id);
        id.host = pft::dup(row.before);
        AsfStatus st = pft::status0();
        ASSERT_EQ(pf_peer_host(&st, row.kind < 0 ? nullptr : &peer, &id), 0);
        PFT_EXPECT_TEXT(id.host, row.host);
        PFT_EXPECT_TEXT(id.reported_host, row.reported);
        asf_identity_clear(nullptr, &id);
        asf_free(nullptr, id.reported_host);
    }
}

TEST(PfPeerHost, ReplacesAnEarlierReportedHost)
{
    std::string text = "alpha|1|x";
    DrvPeerAddress peer = {8, text.data(), nullptr};
    ClientIdentity id;
    memset(&id, 0, sizeof id);
    id.host = pft::dup("second");
    id.reported_host = pft::dup("first");
    AsfStatus st = pft::status0();
    ASSERT_EQ(pf_peer_host(&st, &peer, &id), 0);
    PFT_EXPECT_TEXT(id.host, "alpha");
    PFT_EXPECT_TEXT(id.reported_host, "second");
    asf_identity_clear(nullptr, &id);
    asf_free(nullptr, id.reported_host);
}

/* ---------------- one packet ---------------- */

std::string u16(int32_t v)
{
    return std::string{(char)((uint32_t)v >> 8), (char)v};
}

/* A 'u' record: 117, the 16-bit length, the text and what follows. */
std::string host_record(int32_t length, const std::string &text, const std::string &after = "x")
{
    return u16(117) + u16(length) + text + after;
}

std::string binary_request(int32_t version = 61)
{
    pft::Request rq;
    rq.version = version;
    rq.open(PF_OPEN_C, 0, "srv", "db");
    pft::Bytes out;
    EXPECT_EQ(pft::encode_message(rq, PF_ENV_REQUEST, out), 0);
    return std::string(out.begin(), out.end());
}

std::string text_request(int32_t version = 61)
{
    pft::Request rq;
    rq.version = version;
    rq.open(PF_OPEN_C, 0, "srv", "db");
    std::vector<char> area(2050, 0);
    rscbufctl b = {};
    b.p = b.buff = (uint8_t *)area.data();
    b.size = b.lbuff = (int32_t)area.size();
    AsfStatus st = pft::status0();
    EXPECT_EQ(pf_text_request(&st, 1, &b, &rq.version, &rq.service, &rq.payload, &rq.env, rq.id(), nullptr), 0);
    return std::string(area.data());
}

struct PacketRow {
    const char *what;
    std::string bytes;
    bool allow_host;
    int32_t result;
    int32_t code;
    const char *host;
};

TEST(PfAcceptPacket, Table)
{
    const PacketRow rows[] = {
        {"a 'u' record", host_record(6, std::string("hostu\0", 6)), true, PF_PACKET_HOST, 0, "hostu"},
        {"its last byte is the terminator", host_record(3, "abc"), true, PF_PACKET_HOST, 0, "ab"},
        {"a 'u' record of length 0 keeps no text", host_record(0, ""), true, PF_PACKET_HOST, 0, nullptr},
        {"a negative length keeps no text", host_record(-3, ""), true, PF_PACKET_HOST, 0, nullptr},
        {"a length running past the packet", host_record(200, "short", ""), true, -1, PF_E_CODEC, nullptr},
        {"a length one past the packet", host_record(6, "hostu", ""), true, -1, PF_E_CODEC, nullptr},
        {"no byte left after the text", host_record(5, "hostu", ""), true, -1, PF_E_CODEC, nullptr},
        {"no byte left after the length", host_record(0, "", ""), true, -1, PF_E_CODEC, nullptr},
        {"a 'u' record without its length", u16(117) + "x", true, -1, PF_E_CODEC, nullptr},
        {"a 'u' record where a request must come", host_record(5, "hostu"), false, -1, PF_E_CODEC, nullptr},
        {"100 without 101", u16(100) + u16(102) + "rest", true, -1, PF_E_CODEC, nullptr},
        {"100 alone", u16(100), true, -1, PF_E_CODEC, nullptr},
        {"one byte", "n", true, -1, PF_E_CODEC, nullptr},
        {"anything else", "hello there", true, -1, PF_E_CODEC, nullptr},
        {"a binary request", binary_request(), true, PF_PACKET_REQUEST, 0, nullptr},
        {"a text request", text_request(), true, PF_PACKET_REQUEST, 0, nullptr},
    };
    for (const PacketRow &row : rows) {
        SCOPED_TRACE(row.what);
        /* Exact size plus the NUL a received packet carries. */
        std::vector<uint8_t> bytes(row.bytes.begin(), row.bytes.end());
        bytes.push_back(0);
        auto *heap = (uint8_t *)malloc(bytes.size());
        memcpy(heap, bytes.data(), bytes.size());
        rscbufctl b = {};
        b.p = b.buff = heap;
        b.size = (int32_t)row.bytes.size();
        b.lbuff = (int32_t)bytes.size();
        AsfStatus st = pft::status0();
        pft::Decoded d;
        char *host = nullptr;
        int32_t rc = pf_accept_packet(&st, &b, row.allow_host, &host, &d.version, &d.service, &d.payload, &d.env,
                                      &d.identity, &d.formats);
        EXPECT_EQ(rc, row.result);
        EXPECT_EQ(st.asfcode, row.code);
        PFT_EXPECT_TEXT(host, row.host);
        if (rc == PF_PACKET_REQUEST) {
            ASSERT_NE(d.service, nullptr);
            PFT_EXPECT_TEXT(d.service->user, "marta");
            ASSERT_NE(d.payload, nullptr);
            ASSERT_EQ(d.payload->kind, PF_PAYLOAD_OPEN);
            EXPECT_EQ(((OpenParams *)d.payload->record)->kind, PF_OPEN_C);
        }
        asf_free(nullptr, host);
        free(heap);
    }
}

/* ---------------- on loopback ---------------- */

using Entry = pft::LoopbackEntry;

AsfStatus sync_status(asf_assoc *a, int32_t timeout_ms = 10000)
{
    AsfStatus st = pft::status0();
    st.flags = ASF_SYNC;
    st.timeout = timeout_ms;
    st.ascid = a;
    return st;
}

/* An association of kind with its status block; closed (abort) and
** destroyed with the object. */
struct Assoc {
    asf_assoc *a = nullptr;
    AsfStatus st;
    explicit Assoc(int32_t kind)
    {
        st = sync_status(nullptr);
        a = asf_assoc_new(&st, kind, nullptr);
        st.ascid = a;
    }
    ~Assoc()
    {
        if (!asf_assoc_valid(a)) return;
        st.ascid = a;
        if (a->creq != nullptr) pf_close(&st, 10, nullptr);
        if (a->transport != nullptr) tl_close(&st, 10);
        asf_assoc_destroy(a);
    }
    Assoc(const Assoc &) = delete;
    Assoc &operator=(const Assoc &) = delete;
    PfConnectState *cs() { return a->creq; }
    int32_t fd()
    {
        return a->transport != nullptr && a->transport->conn.priv != nullptr
                   ? ((SockPriv *)a->transport->conn.priv)->fd
                   : -1;
    }
};

/* A listener of family on a port the system picks. */
struct Listener : Assoc {
    Entry entry;
    int port = -1;
    int32_t rc = -1;
    explicit Listener(const char *family) : Assoc(ASF_KIND_LISTENER), entry(family, 0)
    {
        AsfListenParams lp;
        memset(&lp, 0, sizeof lp);
        lp.value = -1;
        rc = pf_listen(&st, &entry.e, &lp);
        if (rc == 0) port = port_of(fd());
    }
};

/* What an accept fills, freed with the object. */
struct Accepted {
    AsfAcceptParams req;
    ClientIdentity id;
    Accepted()
    {
        memset(&req, 0, sizeof req);
        memset(&id, 0, sizeof id);
    }
    ~Accepted() { drop(); }
    void drop()
    {
        asf_service_free(nullptr, req.service);
        asf_payload_free(nullptr, req.payload);
        asf_env_free(nullptr, req.env);
        req.service = nullptr;
        req.payload = nullptr;
        req.env = nullptr;
        asf_identity_clear(nullptr, &id);
        asf_free(nullptr, id.reported_host);
        id.reported_host = nullptr;
    }
    Accepted(const Accepted &) = delete;
    Accepted &operator=(const Accepted &) = delete;
};

/* A plain socket connected to 127.0.0.1:port, reads bounded by a time-out. */
struct RawClient {
    SOCKET s = INVALID_SOCKET;
    explicit RawClient(int port)
    {
        s = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)port);
        sa.sin_addr.S_un.S_addr = htonl(0x7f000001);
        if (connect(s, (struct sockaddr *)&sa, sizeof sa) != 0) {
            closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    ~RawClient()
    {
        if (s != INVALID_SOCKET) closesocket(s);
    }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;
    bool write(const std::string &bytes)
    {
        return send(s, bytes.data(), (int)bytes.size(), 0) == (int)bytes.size();
    }
    /* Exactly n bytes, or what came before the peer closed. */
    std::string read(size_t n)
    {
        std::string got;
        for (int i = 0; i < 1000 && got.size() < n; i++) {
            char chunk[512];
            int r = recv(s, chunk, (int)std::min(sizeof chunk, n - got.size()), 0);
            if (r <= 0) break;
            got.append(chunk, (size_t)r);
        }
        return got;
    }
};

class PfAcceptNet : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    trvtest::EnvVar dbg{"VIZURURIASFDBG", nullptr};

    void SetUp() override
    {
        std::string etc = dir.path() + "/windows/system32/drivers/etc";
        std::filesystem::create_directories(etc);
        trvtest::write_file(etc + "/hosts", "127.0.0.1 localhost\n");
        trvtest::write_file(etc + "/services", "trvsvc 1526/tcp\n");
        if (asf_global_get(0) != nullptr) al_global_free(nullptr);
        static AsfProtocolSelect all = {"", -1, "", -1, 1};
        AsfRequest r;
        req_init(ASF_REQ_INIT, &r);
        r.p.init.flags = 0x11;
        r.p.init.nselect = 1;
        r.p.init.select = &all;
        AsfStatus st = sync_status(nullptr);
        ASSERT_EQ(asf_request(&st, &r), 0) << st.asfcode;
    }
    void TearDown() override
    {
        if (asf_global_get(0) == nullptr) return;
        AsfRequest x;
        req_init(ASF_REQ_EXEC, &x);
        AsfStatus s = sync_status(nullptr);
        asf_request(&s, &x);
    }
};

/* Sends text from the association's own send buffer as data. */
int32_t send_text(Assoc &side, const std::string &text)
{
    rscbufctl *b = nullptr;
    if (asf_assoc_take_buffer(side.a, DRV_SLOT_SEND, &b) != 0) return -2;
    memcpy(b->p, text.data(), text.size());
    b->size = (int32_t)text.size();
    AsfDataParams p;
    memset(&p, 0, sizeof p);
    p.value16 = -1;
    p.buf = b;
    side.st.ascid = side.a;
    return pf_send(&side.st, &p);
}

/* One receive of data on the association. */
std::string receive_text(Assoc &side, int32_t *rc)
{
    AsfDataParams p;
    memset(&p, 0, sizeof p);
    side.st.ascid = side.a;
    *rc = pf_receive(&side.st, &p);
    std::string got = *rc == 0 && p.buf != nullptr ? std::string((const char *)p.buf->p, (size_t)p.buf->size) : "";
    if (*rc == 0 && p.buf != nullptr) asf_assoc_put_buffer(side.a, DRV_SLOT_RECV, p.buf);
    return got;
}

AsfReplyParams reply_of(int32_t kind, ServiceBlock *service, ConnectPayload *payload = nullptr)
{
    AsfReplyParams r;
    memset(&r, 0, sizeof r);
    r.kind = kind;
    r.version = -1;
    r.word3 = -1;
    r.service = service;
    r.payload = payload;
    return r;
}

/* A raw listener reads nothing: the accepted association is in state 17
** with an empty login, the host comes from the transport, a named accept
** service answers without sending, and the first bytes the client reads
** are the server's data. */
TEST_F(PfAcceptNet, RawListenerReadsAndSendsNothingOfItsOwn)
{
    Listener l("raw");
    ASSERT_EQ(l.rc, 0) << l.st.asfcode;
    RawClient c(l.port);
    ASSERT_NE(c.s, INVALID_SOCKET);
    Assoc s(ASF_KIND_SERVER);
    Accepted acc;
    acc.id.host = pft::dup("stale");
    ASSERT_EQ(pf_accept_request(&l.st, s.a, &acc.req, &acc.id), 0) << l.st.asfcode;
    EXPECT_EQ(l.st.ascid, l.a);
    EXPECT_EQ(s.cs()->state, PF_ST_RECEIVED_OLD);
    EXPECT_EQ(s.cs()->version, -1);
    EXPECT_EQ(acc.req.family.version, -1);
    EXPECT_EQ(std::string(acc.req.family.prefix), "raw");
    ASSERT_NE(acc.req.service, nullptr);
    EXPECT_EQ(acc.req.service->user_kind, 0);
    EXPECT_EQ(acc.req.payload, nullptr);
    EXPECT_EQ(acc.req.env, nullptr);
    PFT_EXPECT_TEXT(acc.id.host, "localhost");
    PFT_EXPECT_TEXT(acc.id.reported_host, nullptr) << "the identity starts afresh";
    EXPECT_EQ(acc.id.node, (void *)s.a->transport);

    AsfAcceptParams again;
    memset(&again, 0, sizeof again);
    EXPECT_EQ(pf_receive_request(&l.st, s.a, &again, &acc.id), 0) << "nothing to read";
    EXPECT_EQ(again.service, nullptr);

    AsfReplyParams r = reply_of(0, nullptr);
    ASSERT_EQ(pf_accept(&s.st, &r, nullptr), 0) << s.st.asfcode;
    EXPECT_EQ(s.cs()->state, PF_ST_ESTABLISHED);
    ASSERT_EQ(send_text(s, "hello"), 0) << s.st.asfcode;
    EXPECT_EQ(c.read(5), "hello");
}

TEST_F(PfAcceptNet, RawFinalReplyEstablishesWithoutSending)
{
    Listener l("raw");
    ASSERT_EQ(l.rc, 0) << l.st.asfcode;
    RawClient c(l.port);
    Assoc s(ASF_KIND_SERVER);
    Accepted acc;
    ASSERT_EQ(pf_accept_transport(&l.st, s.a, &acc.req, &acc.id), 0) << l.st.asfcode;
    EXPECT_EQ(s.cs()->state, PF_ST_RECEIVED_OLD);
    AsfReplyParams r = reply_of(7, nullptr);
    ASSERT_EQ(pf_reply(&s.st, &r, nullptr), 0);
    EXPECT_EQ(s.cs()->state, PF_ST_ESTABLISHED);
    ASSERT_TRUE(c.write("ping"));
    int32_t rc = -1;
    EXPECT_EQ(receive_text(s, &rc), "ping");
    EXPECT_EQ(rc, 0);
}

/* The states and records the operations refuse. */
TEST_F(PfAcceptNet, Refusals)
{
    Assoc none(ASF_KIND_SERVER);
    AsfReplyParams r = reply_of(0, nullptr);
    EXPECT_EQ(pf_accept(&none.st, &r, nullptr), -1);
    EXPECT_EQ(none.st.asfcode, ASF_E_BADASSOC);
    EXPECT_EQ(pf_reply(&none.st, &r, nullptr), -1);
    EXPECT_EQ(none.st.asfcode, ASF_E_BADASSOC);
    Accepted acc;
    Assoc other(ASF_KIND_SERVER);
    EXPECT_EQ(pf_accept_request(&none.st, other.a, &acc.req, &acc.id), -1) << "a listener without a record";
    EXPECT_EQ(none.st.asfcode, ASF_E_BADASSOC);

    Listener l("raw");
    ASSERT_EQ(l.rc, 0);
    EXPECT_EQ(pf_receive_request(&l.st, other.a, &acc.req, &acc.id), -1) << "an association without a record";
    EXPECT_EQ(l.st.asfcode, ASF_E_NOTOWNER);

    /* A session association in the states that cannot be answered. */
    ASSERT_EQ(asf_assoc_set_request(&other.st, 1, "tr", "soctcp"), 0);
    other.cs()->version = 61;
    other.cs()->state = PF_ST_RECEIVED_OLD;
    EXPECT_EQ(pf_accept(&other.st, &r, nullptr), -1);
    EXPECT_EQ(other.st.asfcode, ASF_E_LISTENKIND) << "a peer below 61 has no accept service";
    other.cs()->state = PF_ST_ESTABLISHED;
    EXPECT_EQ(pf_accept(&other.st, &r, nullptr), -1);
    EXPECT_EQ(other.st.asfcode, ASF_E_BADASSOC);
    EXPECT_EQ(pf_reply(&other.st, &r, nullptr), -1);
    EXPECT_EQ(other.st.asfcode, ASF_E_BADASSOC);

    /* A legacy reply needs a kind-2 payload; nothing is sent without one. */
    other.cs()->state = PF_ST_RECEIVED_OLD;
    other.cs()->version = 59;
    EXPECT_EQ(pf_reply(&other.st, &r, nullptr), -1);
    EXPECT_EQ(other.st.asfcode, PF_E_NOTKIND2);
    EXPECT_EQ(other.cs()->state, PF_ST_FAILED);
}

/* ---------------- session listeners ---------------- */

/* A connect packet with its session header (field 0). */
std::string frame(uint8_t type, uint8_t flags, const std::string &body)
{
    return sltest::frame(type, flags, body, -1, 0);
}

/* The layer's own client: pf_connect of a request for the entry on a
** thread of its own, with the reply records it decodes. */
struct Client {
    Assoc c{ASF_KIND_CLIENT};
    Entry entry;
    pft::Request rq;
    ClientIdentity peer_id;
    AsfConnectParams area;
    int32_t rc = -99;
    std::thread t;

    explicit Client(int port) : entry("tr", port)
    {
        memset(&peer_id, 0, sizeof peer_id);
        memset(&area, 0, sizeof area);
        rq.open(PF_OPEN_C, 0, nullptr, nullptr);
    }
    ~Client()
    {
        if (t.joinable()) t.join();
        asf_service_free(nullptr, area.reply_service);
        asf_payload_free(nullptr, area.reply_payload);
        asf_identity_clear(nullptr, &peer_id);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    /* text: the one-line form (a server program name that allows it);
    ** otherwise the binary form. then runs on the thread after the
    ** connect. */
    void start(int32_t version, bool text, std::function<void()> then = nullptr)
    {
        if (!text) memcpy(rq.service->name, "srvbin", 7);
        rq.service->family.version = version;
        area.service = rq.service;
        area.options = rq.payload;
        area.env = rq.env;
        t = std::thread([this, then] {
            rc = pf_connect(&c.st, &entry.e, &area, &asf_global_get(0)->identity, &peer_id, nullptr);
            if (then) then();
        });
    }
    int32_t finish()
    {
        if (t.joinable()) t.join();
        return rc;
    }
};

/* A server's reply records: a service block and a ReplyStatus or list. */
struct Answer {
    pft::Request r;
    AsfReplyParams params;
    Answer(int32_t kind, int32_t error)
    {
        memcpy(r.service->name, "srvqrvn", 8);
        r.status_reply(error, 0, 0, {});
        params = reply_of(kind, r.service, r.payload);
    }
};

/* A connect accepted in the binary form, data both ways, then released by
** the client: the server reads the end. */
TEST_F(PfAcceptNet, AcceptDataBothWaysThenRelease)
{
    Listener l("tr");
    ASSERT_EQ(l.rc, 0) << l.st.asfcode << " " << l.st.errstr;
    Client cl(l.port);
    cl.start(61, false);
    Assoc s(ASF_KIND_SERVER);
    Accepted acc;
    ASSERT_EQ(pf_accept_request(&l.st, s.a, &acc.req, &acc.id), 0) << l.st.asfcode;
    EXPECT_EQ(s.cs()->state, PF_ST_RECEIVED);
    EXPECT_EQ(s.cs()->version, 61);
    EXPECT_EQ(s.cs()->kind, PF_OPEN_C);
    EXPECT_EQ(acc.req.family.version, 61);
    ASSERT_NE(acc.req.service, nullptr);
    PFT_EXPECT_TEXT(acc.req.service->user, "marta");
    PFT_EXPECT_TEXT(acc.req.service->password, "s3cret");
    ASSERT_NE(acc.req.payload, nullptr);
    EXPECT_EQ(acc.req.payload->kind, PF_PAYLOAD_OPEN);
    PFT_EXPECT_TEXT(acc.id.host, "localhost");
    const char *client_host = asf_global_get(0)->identity.host;
    if (client_host != nullptr && strcmp(client_host, "localhost") != 0) {
        PFT_EXPECT_TEXT(acc.id.reported_host, client_host);
    }
    EXPECT_EQ(acc.id.pid, asf_global_get(0)->identity.pid);
    EXPECT_EQ(acc.id.node, (void *)s.a->transport);

    Answer ans(0, 0);
    ASSERT_EQ(pf_reply(&s.st, &ans.params, nullptr), 0) << s.st.asfcode;
    EXPECT_EQ(s.cs()->state, PF_ST_ESTABLISHED);
    EXPECT_EQ(ans.params.env, nullptr);
    ASSERT_EQ(cl.finish(), 0) << cl.c.st.asfcode;
    EXPECT_EQ(cl.c.cs()->state, PF_ST_ESTABLISHED);
    ASSERT_NE(cl.area.reply_service, nullptr);
    EXPECT_STREQ(cl.area.reply_service->name, "srvqrvn");

    ASSERT_EQ(send_text(cl.c, "to the server"), 0) << cl.c.st.asfcode;
    int32_t rc = -1;
    EXPECT_EQ(receive_text(s, &rc), "to the server");
    EXPECT_EQ(rc, 0) << s.st.asfcode;
    ASSERT_EQ(send_text(s, "to the client"), 0) << s.st.asfcode;
    EXPECT_EQ(receive_text(cl.c, &rc), "to the client");
    EXPECT_EQ(rc, 0) << cl.c.st.asfcode;

    cl.c.st.ascid = cl.c.a;
    EXPECT_EQ(pf_close(&cl.c.st, 0, nullptr), 0) << cl.c.st.asfcode;
    EXPECT_EQ(receive_text(s, &rc), "");
    EXPECT_EQ(rc, -1) << "the server reads the end of the connection";
}

/* A reject reaches the client as asfcode 7 with the reply's error. */
TEST_F(PfAcceptNet, RejectReachesTheClientWithItsError)
{
    Listener l("tr");
    ASSERT_EQ(l.rc, 0) << l.st.asfcode;
    Client cl(l.port);
    cl.start(61, false);
    Assoc s(ASF_KIND_SERVER);
    Accepted acc;
    ASSERT_EQ(pf_accept_request(&l.st, s.a, &acc.req, &acc.id), 0) << l.st.asfcode;
    Answer ans(7, -951);
    EXPECT_EQ(pf_reply(&s.st, &ans.params, nullptr), 0) << s.st.asfcode;
    EXPECT_EQ(s.cs()->state, PF_ST_FAILED);
    EXPECT_EQ(cl.finish(), -1);
    EXPECT_EQ(cl.c.st.asfcode, ASF_REJECTED);
    EXPECT_EQ(cl.c.st.oserr, -951);
}

/* Client versions and request forms: 61 may use a named accept service
** whose final reply follows as data, 60 gets the binary reply but no
** accept service, below 60 the legacy record; the text form goes with an
** "sq" header from 60 on and unframed ("norv") below. */
TEST_F(PfAcceptNet, ClientVersionsAndForms)
{
    struct Row {
        const char *what;
        int32_t version;
        bool text;
        int32_t state;
        bool service;
    };
    const Row rows[] = {
        {"61, binary, accept service", 61, false, PF_ST_RECEIVED, true},
        {"61, text with an sq header, accept service", 61, true, PF_ST_RECEIVED, true},
        {"60, binary", 60, false, PF_ST_RECEIVED_OLD, false},
        {"59, unframed text", 59, true, PF_ST_RECEIVED_OLD, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Listener l("tr");
        ASSERT_EQ(l.rc, 0) << l.st.asfcode;
        Client cl(l.port);
        cl.start(row.version, row.text);
        Assoc s(ASF_KIND_SERVER);
        Accepted acc;
        ASSERT_EQ(pf_accept_request(&l.st, s.a, &acc.req, &acc.id), 0) << l.st.asfcode;
        EXPECT_EQ(s.cs()->state, row.state);
        EXPECT_EQ(s.cs()->version, row.version);
        EXPECT_EQ(acc.req.family.version, row.version);
        ASSERT_NE(acc.req.service, nullptr);
        PFT_EXPECT_TEXT(acc.req.service->user, "marta");
        PFT_EXPECT_TEXT(acc.req.service->password, "s3cret");
        Answer ans(0, 0);
        if (row.service) {
            Answer svc(0, 0);
            ASSERT_EQ(pf_accept(&s.st, &svc.params, nullptr), 0) << s.st.asfcode;
            EXPECT_EQ(s.cs()->state, PF_ST_SERVICE_SENT);
            ASSERT_EQ(cl.finish(), 0) << cl.c.st.asfcode;
            EXPECT_EQ(cl.c.cs()->state, PF_ST_CSM_REPLY) << "the client waits for the final reply";
            ASSERT_EQ(pf_reply(&s.st, &ans.params, nullptr), 0) << s.st.asfcode;
            EXPECT_EQ(s.cs()->state, PF_ST_ESTABLISHED);
            ConnectPayload *final_payload = nullptr;
            int32_t result = -1;
            cl.c.st.ascid = cl.c.a;
            EXPECT_EQ(pf_receive_reply(&cl.c.st, &final_payload, &result, &cl.peer_id, &cl.area), 0)
                << cl.c.st.asfcode;
            EXPECT_EQ(cl.c.cs()->state, PF_ST_ESTABLISHED);
            asf_payload_free(nullptr, final_payload);
        } else {
            Answer svc(0, 0);
            EXPECT_EQ(pf_accept(&s.st, &svc.params, nullptr), -1);
            EXPECT_EQ(s.st.asfcode, ASF_E_LISTENKIND);
            ASSERT_EQ(pf_reply(&s.st, &ans.params, nullptr), 0) << s.st.asfcode;
            EXPECT_EQ(s.cs()->state, PF_ST_ESTABLISHED);
            ASSERT_EQ(cl.finish(), 0) << cl.c.st.asfcode;
            EXPECT_EQ(cl.c.cs()->state, PF_ST_ESTABLISHED);
            ASSERT_NE(cl.area.reply_payload, nullptr);
            EXPECT_EQ(cl.area.reply_payload->kind, PF_PAYLOAD_REPLY);
        }
        int32_t rc = -1;
        ASSERT_EQ(send_text(s, "hello"), 0) << s.st.asfcode;
        EXPECT_EQ(receive_text(cl.c, &rc), "hello");
    }
}

/* Packets written by hand: 'u' records before the request on an accepted
** transport. */
struct HandClient {
    Listener l{"tr"};
    Assoc s{ASF_KIND_SERVER};
    Accepted acc;
    std::unique_ptr<RawClient> c;
    int32_t accepted = -1;
    HandClient()
    {
        if (l.rc != 0) return;
        c = std::make_unique<RawClient>(l.port);
        accepted = pf_accept_transport(&l.st, s.a, &acc.req, &acc.id);
    }
};

TEST_F(PfAcceptNet, HostRecordOverridesTheDerivedHost)
{
    HandClient h;
    ASSERT_EQ(h.accepted, 0) << h.l.st.asfcode;
    EXPECT_EQ(h.s.cs()->state, PF_ST_ACCEPTING);
    PFT_EXPECT_TEXT(h.acc.id.host, "localhost");
    /* The second form of the connect packet tells the reader when the
    ** next packet came in the same read. */
    ASSERT_TRUE(h.c->write(frame(14, 61, host_record(11, std::string("clienthost\0", 11))) +
                           frame(14, 61, binary_request())));
    ASSERT_EQ(pf_receive_request(&h.l.st, h.s.a, &h.acc.req, &h.acc.id), 0) << h.l.st.asfcode;
    EXPECT_EQ(h.s.cs()->state, PF_ST_RECEIVED);
    PFT_EXPECT_TEXT(h.acc.id.host, "clienthost");
    PFT_EXPECT_TEXT(h.acc.id.reported_host, "localhost");
    EXPECT_EQ(h.acc.id.pid, 4242) << "the request's identity";
    ASSERT_NE(h.acc.req.service, nullptr);
    PFT_EXPECT_TEXT(h.acc.req.service->user, "marta");

    /* A reply block without a service block still answers. */
    AsfReplyParams r = reply_of(0, nullptr);
    ASSERT_EQ(pf_reply(&h.s.st, &r, nullptr), 0) << h.s.st.asfcode;
    EXPECT_EQ(h.s.cs()->state, PF_ST_ESTABLISHED);
    std::string head = h.c->read(6);
    ASSERT_EQ(head.size(), 6u);
    EXPECT_EQ(head[2], SL_T_ACCEPT);
    EXPECT_EQ((uint8_t)head[3] & 0x7F, 61);
}

/* A text request written by hand: unframed (it begins "norv") from an old
** client, and behind the text form of the header ("sq" and 8 characters). */
TEST_F(PfAcceptNet, TextRequestsUnframedAndBehindAnSqHeader)
{
    for (bool sq : {false, true}) {
        SCOPED_TRACE(sq ? "sq header" : "unframed");
        std::string line = text_request(sq ? 61 : 59);
        std::string wire = line;
        if (sq) {
            std::string head = frame(1, 61, line).substr(0, 6);
            char chars[9] = {0};
            asf_b64_encode((const uint8_t *)head.data(), chars, 6);
            wire = "sq" + std::string(chars, 8) + line;
        }
        Listener l("tr");
        ASSERT_EQ(l.rc, 0) << l.st.asfcode;
        RawClient c(l.port);
        ASSERT_TRUE(c.write(wire));
        Assoc s(ASF_KIND_SERVER);
        Accepted acc;
        ASSERT_EQ(pf_accept_request(&l.st, s.a, &acc.req, &acc.id), 0) << l.st.asfcode;
        EXPECT_EQ(s.cs()->version, sq ? 61 : 59);
        EXPECT_EQ(s.cs()->state, sq ? PF_ST_RECEIVED : PF_ST_RECEIVED_OLD);
        ASSERT_NE(acc.req.service, nullptr);
        PFT_EXPECT_TEXT(acc.req.service->user, "marta");
        PFT_EXPECT_TEXT(acc.req.service->password, "s3cret");
        ASSERT_NE(acc.req.payload, nullptr);
        EXPECT_EQ(s.cs()->kind, PF_OPEN_C);
        PFT_EXPECT_TEXT(acc.id.host, "localhost");
        PFT_EXPECT_TEXT(acc.id.reported_host, "hostA");
        /* The association is released after a reply. */
        Answer ans(0, 0);
        EXPECT_EQ(pf_reply(&s.st, &ans.params, nullptr), 0) << s.st.asfcode;
    }
}

/* 'u' records that are refused: a length running past the packet, one
** that leaves no byte after the text, and more records than a client
** sends; the most records allowed still lead to the request. */
TEST_F(PfAcceptNet, HostRecordsRefusedAndTheMostAllowed)
{
    std::string many;
    for (int i = 0; i < PF_HOST_RECORDS_MAX; i++) many += frame(14, 61, host_record(5, std::string("host\0", 5)));
    struct Row {
        const char *what;
        std::string wire;
        int32_t rc;
    };
    const Row rows[] = {
        {"length past the packet", frame(14, 61, host_record(200, "short", "")), -1},
        {"no byte after the text", frame(14, 61, host_record(5, "hostu", "")), -1},
        {"one record too many", many + frame(14, 61, host_record(3, "abc")) + frame(14, 61, binary_request()), -1},
        {"the most records", many + frame(14, 61, binary_request()), 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        HandClient h;
        ASSERT_EQ(h.accepted, 0) << h.l.st.asfcode;
        ASSERT_TRUE(h.c->write(row.wire));
        EXPECT_EQ(pf_receive_request(&h.l.st, h.s.a, &h.acc.req, &h.acc.id), row.rc);
        if (row.rc == 0) {
            PFT_EXPECT_TEXT(h.acc.id.host, "host");
            EXPECT_EQ(h.s.cs()->state, PF_ST_RECEIVED);
            continue;
        }
        EXPECT_EQ(h.l.st.asfcode, PF_E_CODEC);
        EXPECT_EQ(h.s.cs()->state, PF_ST_FAILED);
        EXPECT_EQ(h.acc.req.service, nullptr);
    }
}

/* A request read apart from its accept with ASF_ACCEPT_FIRST_FORM takes
** what the accept that reads it at once takes (a server that accepts on
** one thread and reads on others keeps what its wire takes): a type-1
** packet, and neither the second form nor a 'u' record, which the plain
** read takes. */
TEST_F(PfAcceptNet, FirstFormReadTakesWhatTheAcceptTakes)
{
    struct Row {
        const char *what;
        std::string wire;
        int32_t plain_rc;
    };
    const Row rows[] = {
        {"a request of the first form", frame(1, 61, binary_request()), 0},
        {"a request of the second form", frame(14, 61, binary_request()), 0},
        {"a 'u' record first", frame(1, 61, host_record(5, std::string("host\0", 5))) + frame(1, 61, binary_request()),
         0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Listener l("tr");
        ASSERT_EQ(l.rc, 0) << l.st.asfcode;
        RawClient c(l.port);
        ASSERT_TRUE(c.write(row.wire));
        Assoc s(ASF_KIND_SERVER);
        Accepted at_once;
        int32_t accept_rc = pf_accept_request(&l.st, s.a, &at_once.req, &at_once.id);
        int32_t accept_code = l.st.asfcode;
        for (bool first : {false, true}) {
            SCOPED_TRACE(first ? "first form" : "plain");
            HandClient h;
            ASSERT_EQ(h.accepted, 0) << h.l.st.asfcode;
            ASSERT_TRUE(h.c->write(row.wire));
            if (first) h.acc.req.flags |= ASF_ACCEPT_FIRST_FORM;
            int32_t rc = pf_receive_request(&h.l.st, h.s.a, &h.acc.req, &h.acc.id);
            EXPECT_EQ(rc, first ? accept_rc : row.plain_rc) << h.l.st.asfcode;
            if (first) {
                EXPECT_EQ(h.l.st.asfcode, accept_code);
            }
            EXPECT_EQ(h.s.cs()->state, rc == 0 ? PF_ST_RECEIVED : PF_ST_FAILED);
        }
    }
}

/* A legacy open of kind 7 that is rejected reads an accept, and the
** connection is aborted after the pause that lets it read it. */
TEST_F(PfAcceptNet, LegacyKind7RejectIsAnAcceptThenAnAbort)
{
    Listener l("tr");
    ASSERT_EQ(l.rc, 0) << l.st.asfcode;
    Client cl(l.port);
    cl.rq.open(PF_OPEN_L, 0, nullptr, nullptr, "t3");
    int32_t after_rc = -99;
    cl.start(59, true, [&] {
        int32_t rc = -1;
        if (cl.rc == 0) receive_text(cl.c, &rc);
        after_rc = rc;
    });
    Assoc s(ASF_KIND_SERVER);
    Accepted acc;
    ASSERT_EQ(pf_accept_request(&l.st, s.a, &acc.req, &acc.id), 0) << l.st.asfcode;
    EXPECT_EQ(s.cs()->kind, PF_OPEN_L);
    pft::Request r;
    r.list({"db1", "db2"});
    AsfReplyParams rp = reply_of(7, r.service, r.payload);
    EXPECT_EQ(pf_reply(&s.st, &rp, nullptr), 0) << s.st.asfcode;
    EXPECT_EQ(s.cs()->state, PF_ST_FAILED);
    cl.finish();
    EXPECT_EQ(cl.rc, 0) << "the client read an accept: " << cl.c.st.asfcode;
    EXPECT_EQ(after_rc, -1) << "and then the abort";
}

} // namespace
