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
#include <thread>
#include <vector>

#include "asf/al/al_internal.h"
#include "asf/ns/ns_server.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/pf_accept.h"
#include "asf/pfslsqi/pf_connect.h"
#include "asf/pfslsqi/tests/pf_test_util.h"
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

std::string text_request()
{
    pft::Request rq;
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

/* A server entry on 127.0.0.1 and port for family, as the name service
** makes it. */
struct Entry {
    ServerEntry e;
    Entry(const char *family, int port)
    {
        memset(&e, 0, sizeof e);
        snprintf(e.family, sizeof e.family, "%s", family);
        memcpy(e.protocol, "soctcp", 7);
        e.server = asf_strdup(nullptr, "srv");
        e.database = asf_strdup(nullptr, "");
        e.address_kind = 1;
        e.address = asf_strdup(nullptr, ("127.0.0.1|" + std::to_string(port) + "|soctcp").c_str());
        e.login_kind = 1;
        e.user = asf_strdup(nullptr, "marta");
        e.password = asf_strdup(nullptr, "s3cret");
        e.options.security = 3;
        e.options.flags2 = 1;
        e.options.link_flags = 1;
    }
    ~Entry() { asf_server_entry_free(nullptr, &e, 0); }
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;
};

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

} // namespace
