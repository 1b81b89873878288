/* Tests of the server side of the session layer over real loopback
** sockets: a listening session, the accept of a transport and the reading
** of the connect packet, and the answer to it. The client is the layer's
** own client open (sl_connect) running against the server in another
** thread, or a plain socket that writes bytes no client of ours would. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "asf/net/tests/drv_test_util.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/pf_request.h"
#include "asf/pfslsqi/tests/sl_test_util.h"
#include "oslib/os_thread.h"

using namespace drvtest;
using namespace sltest;

namespace
{

class SlServerTest : public NetTest
{
};

/* "sq" and the 8 characters of a header of length and type. */
std::string text_header(int32_t length, uint8_t type)
{
    std::string raw = frame(type, 61, "", length);
    char text[9] = {0};
    asf_b64_encode((const uint8_t *)raw.data(), text, 6);
    return "sq" + std::string(text, 8);
}

/* A listening session on 127.0.0.1 and a port the system picks. */
struct Listener {
    Side side{ASF_KIND_LISTENER};
    Params params{"127.0.0.1|0|soctcp"};
    int32_t rc = -1;
    int port = -1;
    explicit Listener(int32_t version = 61, int32_t bufsize = 0)
    {
        params.opt.buffer_size = bufsize;
        if (asf_assoc_set_request(&side.st, 0, "ol", "soctcp") != 0) return;
        SlListenParams lp = {0, version};
        rc = sl_listen(&side.st, &params.p, &lp);
        if (rc == 0) port = port_of(side.fd());
    }
    ~Listener()
    {
        if (s() != nullptr && s()->mux != nullptr) sl_release(&side.st, 10, nullptr);
    }
    SlSession *s() { return side.a->session; }
    AsfStatus &st() { return side.st; }
};

/* An association that a listener accepts into. */
struct Server {
    Side side{ASF_KIND_SERVER};
    rscbufctl *request = nullptr;
    DrvPeerAddress *peer = nullptr;
    Server() { asf_assoc_set_request(&side.st, 0, "ol", "soctcp"); }
    ~Server()
    {
        asf_free(nullptr, request);
        if (s() == nullptr || s()->mux == nullptr) return;
        sl_release(&side.st, 10, nullptr);
    }
    SlSession *s() { return side.a->session; }
    AsfStatus &st() { return side.st; }
    std::string text()
    {
        return request != nullptr ? std::string((const char *)request->p, (size_t)request->size) : "<none>";
    }
    int32_t accept(Listener &l) { return sl_accept_request(&l.st(), side.a, &request, &peer); }
    int32_t receive(Listener &l)
    {
        asf_free(nullptr, request);
        return sl_receive_request(&l.st(), side.a, &request);
    }
    int32_t reply(int32_t form, int32_t code, const std::string &body)
    {
        rscbufctl b;
        memset(&b, 0, sizeof b);
        b.p = b.buff = (uint8_t *)body.data();
        b.size = b.lbuff = (int32_t)body.size();
        return sl_send_reply(&side.st, form, code, &b);
    }
    int32_t send(const std::string &text) { return send_text(side, text); }
    std::string receive_data(int32_t *rc) { return receive_text(side, rc); }
};

/* The layer's own client, with a time-out that bounds the test should the
** server side fail to answer. */
struct BoundedClient : Client {
    explicit BoundedClient(int port, int32_t bufsize = 0) : Client(port, bufsize) { side.st.timeout = 20000; }
};

const std::string kReplyRec = "ACCEPTRECORD-OF-THE-SERVER";

/* ---------------- accept against the client open ---------------- */

struct VersionRow {
    const char *name;
    int32_t client_version;
    int32_t open_flags;
    std::string request;
    int32_t form;
    uint32_t negotiated;
};

TEST_F(SlServerTest, AcceptsClientsOfEachVersion)
{
    const VersionRow rows[] = {
        {"61 binary", 61, SL_FORM_BINARY | 2, pattern(300), 1, 61},
        {"60", 60, SL_FORM_BINARY | 2, pattern(200, 1), 1, 60},
        {"59 prefix form 1", 59, SL_FORM_BINARY | 1, "norvald " + pattern(80, 2), 1, 0},
        {"59 prefix form 2", 59, SL_FORM_BINARY | 2, "norvald " + pattern(80, 3), 2, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Listener l;
        ASSERT_EQ(l.rc, 0) << l.st().asfcode;
        EXPECT_EQ(l.s()->state, SL_ST_LISTENING);
        Server srv;
        int32_t accept_rc = -9, reply_rc = -9, state_after_read = -1;
        std::thread t([&] {
            accept_rc = srv.accept(l);
            state_after_read = srv.s()->state;
            if (accept_rc == 0) reply_rc = srv.reply(r.form, 0, kReplyRec);
        });
        BoundedClient c(l.port);
        int32_t rc = c.connect(r.request, r.open_flags, r.client_version);
        t.join();
        ASSERT_EQ(accept_rc, 0) << l.st().asfcode << " " << l.st().errstr;
        EXPECT_EQ(state_after_read, SL_ST_REQUEST_RECEIVED);
        EXPECT_EQ(srv.text(), r.request);
        EXPECT_EQ(srv.request->buff[srv.request->size], 0);
        EXPECT_EQ(reply_rc, 0) << srv.st().asfcode;
        EXPECT_EQ(srv.s()->state, SL_ST_ESTABLISHED);
        EXPECT_EQ(srv.s()->mux->version, r.negotiated);
        EXPECT_EQ(srv.s()->flags, 0);
        /* The listener's status block names the listener again. */
        EXPECT_EQ(l.st().ascid, l.side.a);
        EXPECT_EQ(l.st().timeout, -1);
        ASSERT_EQ(rc, 0) << c.st().asfcode << " " << c.st().errstr;
        EXPECT_EQ(c.s()->state, SL_ST_ESTABLISHED);
        EXPECT_EQ(c.body(), kReplyRec);
        if (r.negotiated != 0) {
            EXPECT_EQ(c.s()->mux->version, r.negotiated);
        }

        /* Data both ways on the open session. */
        ASSERT_EQ(c.send("from the client"), 0) << c.st().errstr;
        int32_t drc = -1;
        EXPECT_EQ(srv.receive_data(&drc), "from the client");
        EXPECT_EQ(drc, 0) << srv.st().asfcode;
        ASSERT_EQ(srv.send("from the server"), 0) << srv.st().errstr;
        EXPECT_EQ(c.receive(&drc), "from the server");
        EXPECT_EQ(drc, 0) << c.st().asfcode;
        /* An established session is answered once only. */
        EXPECT_EQ(srv.reply(1, 0, kReplyRec), -1);
        EXPECT_EQ(srv.st().asfcode, ASF_E_STATE);
        EXPECT_EQ(srv.s()->state, SL_ST_ESTABLISHED);
    }
}

TEST_F(SlServerTest, PeerRecordAndAddressOfTheAcceptedTransport)
{
    Listener l;
    ASSERT_EQ(l.rc, 0);
    RawClient raw(l.port);
    ASSERT_NE(raw.s, INVALID_SOCKET);
    Server srv;
    rscbufctl dummy;
    rscbufctl *req = &dummy; /* must be cleared */
    DrvPeerAddress *peer = nullptr;
    ASSERT_EQ(sl_accept_transport(&l.st(), srv.side.a, &req, &peer), 0) << l.st().asfcode;
    EXPECT_EQ(req, nullptr);
    EXPECT_EQ(srv.s()->state, SL_ST_ACCEPTED);
    EXPECT_EQ(l.s()->flags, SL_FRAMED);
    EXPECT_EQ(srv.s()->flags, 0);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer, srv.s()->mux->peer);
    ASSERT_NE(peer->text, nullptr);
    EXPECT_STREQ(srv.s()->mux->address, peer->text);
    EXPECT_EQ(srv.s()->mux->address_kind, peer->kind);
    EXPECT_NE(std::string(peer->text).find("soctcp"), std::string::npos) << peer->text;
    EXPECT_EQ(srv.s()->mux->slots[0], srv.side.a);
    EXPECT_EQ(srv.s()->mux->version, 61u);
    EXPECT_NE(srv.side.a->transport, nullptr);
}

TEST_F(SlServerTest, AcceptTransportThenReceiveRequest)
{
    Listener l;
    ASSERT_EQ(l.rc, 0);
    Server srv;
    int32_t arc = -9, rrc = -9, reply_rc = -9;
    std::thread t([&] {
        arc = sl_accept_transport(&l.st(), srv.side.a, &srv.request, &srv.peer);
        if (arc == 0) rrc = srv.receive(l);
        if (rrc == 0) reply_rc = srv.reply(1, 0, kReplyRec);
    });
    BoundedClient c(l.port);
    const std::string request = pattern(500, 4);
    int32_t rc = c.connect(request);
    t.join();
    ASSERT_EQ(arc, 0) << l.st().asfcode;
    ASSERT_EQ(rrc, 0) << l.st().asfcode;
    EXPECT_EQ(srv.text(), request);
    EXPECT_EQ(reply_rc, 0);
    EXPECT_EQ(rc, 0) << c.st().asfcode;
    EXPECT_EQ(c.body(), kReplyRec);
}

/* ---------------- refusals ---------------- */

TEST_F(SlServerTest, RejectAndRedirectReachTheClient)
{
    struct {
        const char *name;
        int32_t code;
        int32_t client_code;
    } rows[] = {{"reject", 7, ASF_REJECTED}, {"other code rejects", 3, ASF_REJECTED},
                {"redirect", 128, ASF_REDIRECTED}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Listener l;
        ASSERT_EQ(l.rc, 0);
        Server srv;
        int32_t reply_rc = -9;
        std::thread t([&] {
            if (srv.accept(l) == 0) reply_rc = srv.reply(1, r.code, "REFUSAL-RECORD");
        });
        BoundedClient c(l.port);
        int32_t rc = c.connect(pattern(64));
        t.join();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(c.st().asfcode, r.client_code);
        EXPECT_EQ(c.s()->state, SL_ST_REFUSED);
        EXPECT_EQ(c.body(), "REFUSAL-RECORD");
        /* The server waited for the client to go, then failed the session
        ** without a code. */
        EXPECT_EQ(reply_rc, 0);
        EXPECT_EQ(srv.st().asfcode, 0);
        EXPECT_EQ(srv.s()->state, SL_ST_FAILED);
        EXPECT_EQ(srv.st().timeout, -1);
        EXPECT_EQ(sl_release(&srv.st(), 10, nullptr), 0);
        EXPECT_EQ(srv.side.a->transport, nullptr);
    }
}

/* A client that reads the reject and stays: with no time-out of the
** caller's the wait for it ends by itself. */
TEST_F(SlServerTest, RejectWaitForAPeerThatStaysEnds)
{
    Listener l;
    ASSERT_EQ(l.rc, 0);
    RawClient raw(l.port);
    const std::string body = pattern(30);
    ASSERT_TRUE(raw.write(frame(1, 61, body)));
    Server srv;
    ASSERT_EQ(srv.accept(l), 0) << l.st().asfcode;
    EXPECT_EQ(srv.text(), body);
    ASSERT_EQ(srv.st().timeout, -1);
    EXPECT_EQ(srv.reply(1, 7, "NO"), 0);
    EXPECT_EQ(srv.s()->state, SL_ST_FAILED);
    EXPECT_EQ(srv.st().asfcode, 0);
    EXPECT_EQ(srv.st().timeout, -1);
    std::string got = raw.read(8);
    /* Framed reject: length 8, type 3, the version, the buffer size. */
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got.substr(0, 4), bytes({0, 8, 3, 61}));
    EXPECT_EQ(got.substr(4, 2), bytes({0x10, 0x00}));
    EXPECT_EQ(got.substr(6), "NO");
}

/* ---------------- how the request arrives ---------------- */

TEST_F(SlServerTest, TextFormHeader)
{
    Listener l;
    ASSERT_EQ(l.rc, 0);
    Server srv;
    int32_t arc = -9;
    std::thread t([&] {
        arc = srv.accept(l);
        if (arc == 0) srv.reply(1, 0, kReplyRec);
    });
    BoundedClient c(l.port);
    const std::string request = pattern(120, 6);
    int32_t rc = c.connect(request, SL_FORM_TEXT | 2);
    t.join();
    ASSERT_EQ(arc, 0) << l.st().asfcode;
    EXPECT_EQ(srv.text(), request);
    EXPECT_EQ(rc, 0) << c.st().asfcode;
    EXPECT_EQ(c.body(), kReplyRec);
}

TEST_F(SlServerTest, RequestLargerThanOneReceiveBuffer)
{
    /* 140-byte buffers on both sides: the request arrives in pieces, and
    ** the reply goes out in pieces too. */
    Listener l(61, 140);
    ASSERT_EQ(l.rc, 0);
    Server srv;
    const std::string reply = pattern(900, 8);
    int32_t arc = -9, reply_rc = -9;
    std::thread t([&] {
        arc = srv.accept(l);
        if (arc == 0) reply_rc = srv.reply(1, 0, reply);
    });
    BoundedClient c(l.port, 140);
    const std::string request = pattern(SL_REQUEST_MAX, 7);
    int32_t rc = c.connect(request);
    t.join();
    ASSERT_EQ(arc, 0) << l.st().asfcode;
    EXPECT_EQ(srv.text(), request);
    EXPECT_EQ(reply_rc, 0);
    EXPECT_EQ(rc, 0) << c.st().asfcode;
    EXPECT_EQ(c.body(), reply);
}

struct RawRow {
    const char *name;
    std::string wire;
    bool second_form; /* read with sl_receive_request */
    int32_t asfcode;
};

TEST_F(SlServerTest, MalformedConnectPackets)
{
    const std::string body = pattern(40);
    const RawRow rows[] = {
        {"short first read", "abc", false, -408},
        {"header only", frame(1, 61, "", 46), false, -408},
        {"two body bytes", frame(1, 61, "xy", 46), false, -408},
        {"length 6", frame(1, 61, body, 6), false, -408},
        {"type 7", frame(7, 61, body), false, -408},
        {"type 14 to accept", frame(14, 61, body), false, -408},
        {"type 2", frame(2, 61, body), true, -408},
        {"bad text header", "sq!!!!!!!!" + body, false, -408},
        {"legacy request too long", "norvald" + pattern(2050), false, -408},
        {"text header of length 2057", text_header(2057, 1) + body, false, -408},
        {"text header of type 14", text_header(46, 14) + body, false, -408},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Listener l;
        ASSERT_EQ(l.rc, 0);
        RawClient raw(l.port);
        ASSERT_TRUE(raw.write(r.wire));
        Server srv;
        int32_t rc;
        if (r.second_form) {
            ASSERT_EQ(sl_accept_transport(&l.st(), srv.side.a, &srv.request, &srv.peer), 0);
            rc = srv.receive(l);
        } else {
            rc = srv.accept(l);
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(l.st().asfcode, r.asfcode) << l.st().errstr;
        EXPECT_EQ(srv.request, nullptr);
        EXPECT_EQ(srv.s()->state, SL_ST_FAILED);
        EXPECT_EQ(l.st().ascid, l.side.a);
        EXPECT_EQ(sl_release(&srv.st(), 10, nullptr), 0);
        EXPECT_TRUE(raw.closed_by_server());
    }
}

TEST_F(SlServerTest, ContinuationReadsMustFitTheBody)
{
    /* 64-byte buffers: the first read takes 64 bytes of the packet, and the
    ** next brings 64 more where 36 are missing. */
    Listener l(61, 64);
    ASSERT_EQ(l.rc, 0);
    {
        RawClient raw(l.port);
        ASSERT_TRUE(raw.write(frame(1, 61, pattern(94), 100) + pattern(56)));
        Server srv;
        EXPECT_EQ(srv.accept(l), -1);
        EXPECT_EQ(l.st().asfcode, SL_E_FRAME);
        EXPECT_EQ(srv.s()->state, SL_ST_FAILED);
    }
    {
        /* The same packet alone is read whole. */
        RawClient raw(l.port);
        ASSERT_TRUE(raw.write(frame(1, 61, pattern(94), 100)));
        Server srv;
        ASSERT_EQ(srv.accept(l), 0) << l.st().asfcode;
        EXPECT_EQ(srv.text(), pattern(94));
    }
}

TEST_F(SlServerTest, UnframedLegacyRequestIsTheWholeFirstRead)
{
    Listener l;
    ASSERT_EQ(l.rc, 0);
    RawClient raw(l.port);
    const std::string request = "norvald -x " + pattern(300);
    ASSERT_TRUE(raw.write(request));
    Server srv;
    ASSERT_EQ(srv.accept(l), 0) << l.st().asfcode;
    EXPECT_EQ(srv.text(), request);
    EXPECT_EQ(srv.s()->mux->version, 0u);
    EXPECT_EQ(srv.s()->mux->peer_version, 0u);
    /* Below version 60 an accept of form 1 has the four-byte prefix and no
    ** header; a reject has neither. */
    ASSERT_EQ(srv.reply(1, 0, "OLD"), 0);
    EXPECT_EQ(raw.read(7), bytes({0, 15, 0, 15}) + "OLD");

    RawClient refused(l.port);
    ASSERT_TRUE(refused.write(request));
    Server other;
    ASSERT_EQ(other.accept(l), 0) << l.st().asfcode;
    ASSERT_EQ(other.reply(1, 7, "REFUSED"), 0);
    EXPECT_EQ(refused.read(7), "REFUSED");
}

TEST_F(SlServerTest, ConnectPacketThatNeverArrives)
{
    Listener l;
    ASSERT_EQ(l.rc, 0);
    RawClient raw(l.port);
    ASSERT_NE(raw.s, INVALID_SOCKET);
    Server srv;
    /* No time-out of the caller's: the session's own ends the read. */
    ASSERT_EQ(l.st().timeout, -1);
    EXPECT_EQ(srv.accept(l), -1);
    EXPECT_EQ(l.st().asfcode, SL_E_NOREPLY);
    EXPECT_EQ(srv.s()->state, SL_ST_FAILED);
    EXPECT_EQ(l.st().timeout, -1);
    EXPECT_EQ(l.st().ascid, l.side.a);
}

TEST_F(SlServerTest, SecondPacketBufferedBehindTheFirst)
{
    Listener l;
    ASSERT_EQ(l.rc, 0);
    RawClient raw(l.port);
    const std::string first = "u-record " + pattern(20), second = pattern(50, 3);
    ASSERT_TRUE(raw.write(frame(14, 61, first) + frame(14, 61, second)));
    Server srv;
    ASSERT_EQ(sl_accept_transport(&l.st(), srv.side.a, &srv.request, &srv.peer), 0);
    ASSERT_EQ(srv.receive(l), 0) << l.st().asfcode;
    EXPECT_EQ(srv.text(), first);
    EXPECT_EQ(l.st().pending_request, 1u);
    /* The second comes out of the buffer: the peer has sent nothing more. */
    ASSERT_EQ(srv.receive(l), 0) << l.st().asfcode;
    EXPECT_EQ(srv.text(), second);
    EXPECT_EQ(l.st().pending_request, 0u);
    EXPECT_EQ(srv.s()->state, SL_ST_REQUEST_RECEIVED);
    ASSERT_EQ(srv.reply(1, 0, kReplyRec), 0);
    std::string got = raw.read(6 + kReplyRec.size());
    EXPECT_EQ(got.substr(0, 4), bytes({0, (int)(6 + kReplyRec.size()), 2, 61}));
    EXPECT_EQ(got.substr(6), kReplyRec);
}

/* The pending-request flag lives in the caller's status block: left set by
** one association, it does not fail the next one's read. */
TEST_F(SlServerTest, StalePendingFlagOfAnotherAssociation)
{
    Listener l;
    ASSERT_EQ(l.rc, 0);
    RawClient raw(l.port);
    const std::string body = pattern(25, 9);
    ASSERT_TRUE(raw.write(frame(1, 61, body)));
    l.st().pending_request = 1;
    Server srv;
    ASSERT_EQ(srv.accept(l), 0) << l.st().asfcode;
    EXPECT_EQ(srv.text(), body);
    EXPECT_EQ(l.st().pending_request, 0u);
}

/* A request that the layer above cannot use is dropped by aborting the
** session before any answer: the client sees the connection end. */
TEST_F(SlServerTest, AbortOfAnUnansweredSession)
{
    Listener l;
    ASSERT_EQ(l.rc, 0);
    RawClient raw(l.port);
    ASSERT_TRUE(raw.write(frame(1, 61, pattern(30))));
    Server srv;
    ASSERT_EQ(srv.accept(l), 0) << l.st().asfcode;
    ASSERT_EQ(srv.s()->state, SL_ST_REQUEST_RECEIVED);
    /* An orderly release still wants an established session. */
    EXPECT_EQ(sl_release(&srv.st(), 0, nullptr), -1);
    EXPECT_EQ(srv.st().asfcode, ASF_E_STATE);
    EXPECT_EQ(sl_release(&srv.st(), 10, nullptr), 0) << srv.st().asfcode;
    EXPECT_EQ(srv.s()->state, SL_ST_RELEASED);
    EXPECT_EQ(srv.side.a->transport, nullptr);
    EXPECT_EQ(srv.s()->mux, nullptr);
    EXPECT_TRUE(raw.closed_by_server());
}

/* ---------------- the listen itself ---------------- */

TEST_F(SlServerTest, ListenRefusals)
{
    {
        Side l(ASF_KIND_LISTENER);
        ASSERT_EQ(asf_assoc_set_request(&l.st, 0, "ol", "soctcp"), 0);
        Params p("127.0.0.1|0|soctcp");
        SlListenParams lp = {0x20, 61};
        EXPECT_EQ(sl_listen(&l.st, &p.p, &lp), -1);
        EXPECT_EQ(l.st.asfcode, ASF_E_NOTOWNER);
        EXPECT_EQ(l.a->session->state, SL_ST_FAILED);
    }
    {
        /* No connect record, so no session. */
        Side l(ASF_KIND_LISTENER);
        Params p("127.0.0.1|0|soctcp");
        SlListenParams lp = {0, 61};
        EXPECT_EQ(sl_listen(&l.st, &p.p, &lp), -1);
        EXPECT_EQ(l.st.asfcode, ASF_E_BADASSOC);
    }
    {
        /* Flags 0x10 listen; the accept needs a session on both sides. */
        Side l(ASF_KIND_LISTENER);
        ASSERT_EQ(asf_assoc_set_request(&l.st, 0, "ol", "soctcp"), 0);
        Params p("127.0.0.1|0|soctcp");
        SlListenParams lp = {0x10, 61};
        ASSERT_EQ(sl_listen(&l.st, &p.p, &lp), 0) << l.st.asfcode;
        Side bare(ASF_KIND_SERVER);
        rscbufctl *req = nullptr;
        EXPECT_EQ(sl_accept_request(&l.st, bare.a, &req, nullptr), -1);
        EXPECT_EQ(l.st.asfcode, ASF_E_BADASSOC);
        EXPECT_EQ(sl_release(&l.st, 10, nullptr), 0);
        EXPECT_EQ(l.a->transport, nullptr);
    }
}

TEST_F(SlServerTest, ReplyOutsideItsStates)
{
    Server srv;
    srv.s()->state = SL_ST_ESTABLISHED;
    EXPECT_EQ(srv.reply(1, 0, "x"), -1);
    EXPECT_EQ(srv.st().asfcode, ASF_E_STATE);
    Side bare(ASF_KIND_SERVER);
    rscbufctl b;
    memset(&b, 0, sizeof b);
    EXPECT_EQ(sl_send_reply(&bare.st, 1, 0, &b), -1);
    EXPECT_EQ(bare.st.asfcode, ASF_E_BADASSOC);
}

} // namespace
