/* Tests of the transport layer over the socket driver on loopback: binding
** by protocol row and the refusals (an address naming no row, a driver that
** cannot reach the address, an unbound transport, a slot a driver leaves
** empty), connections made through listen, connect and accept carrying data both ways, time-outs,
** closes by code, listen modes, the hand-over record, and whole transfers. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "asf/net/tests/drv_test_util.h"
#include "testsupport/trv_paths.h"

using namespace drvtest;

namespace
{

/* The SSL rows load the real toolkit (product/lib on PATH) in a product
** directory of the test's own that has no key store. */
class TlRows : public NetTest
{
  protected:
    // These two come first because the variables below take c_str() of prod's path and of path.
    // C++ initialises members in order of declaration, so placing them lower would read strings
    // that are not built yet.
    trvtest::TempDir prod;
    // The toolkit directory goes in front, so its libraries are found before others of the same
    // name. A missing PATH is replaced by empty text because a null pointer cannot be added to a
    // std::string.
    std::string path = std::string(TRV_PRODUCT_DIR) + "/lib:" + (getenv("PATH") ? getenv("PATH") : "");
    trvtest::EnvVar dir_var{"DIZUROZAVOR", prod.path().c_str()};
    trvtest::EnvVar path_var{"PATH", path.c_str()};
    // gtest runs TearDown before it destroys the fixture, so the SSL side is ended while the
    // product directory and both variables still exist.
    void TearDown() override { ssl_term(); }
};
class TlConn : public NetTest
{
};
class TlHandOver : public NetTest
{
};

/* A listener on 127.0.0.1 with a connected client and the accepted server. */
struct Link {
    Side l{ASF_KIND_LISTENER}, c, s{ASF_KIND_SERVER};
    // Port 0 lets the system pick a free port; the constructor reads the real one back with
    // port_of once the listener is bound.
    Params lp{"127.0.0.1|0|soctcp"};
    DrvPeerAddress *peer = nullptr;
    int port = -1;
    // The link flags go to the listener and rto to the client. A failed step ends the set-up early
    // and leaves the later sides without a descriptor, so a test must check up() before it uses
    // the link.
    explicit Link(uint32_t listen_link_flags = 1, int32_t rto = 0)
    {
        lp.opt.link_flags = listen_link_flags;
        if (tl_listen(&l.st, &lp.p, 0) != 0) return;
        port = port_of(l.fd());
        Params cp(address("127.0.0.1", port));
        cp.opt.rto = rto;
        if (tl_connect(&c.st, &cp.p) != 0) return;
        // The result is not looked at here: a failed accept shows as up() being false, and its
        // error code is in the listener's status, not in that of s.
        tl_accept(&l.st, s.a, &peer);
    }
    // The peer text made by the accept belongs to the Link. The pointer is still null when the
    // set-up stopped before the accept.
    ~Link() { drv_peer_free(peer); }
    bool up() { return c.fd() > 0 && s.fd() > 0; }
};

/* Sends text through tl_send from the association's own send buffer. */
int32_t send_text(Side &side, const std::string &text)
{
    rscbufctl *b = nullptr;
    // -2 tells a missing send buffer from the -1 of a failed tl_send. The text must fit the
    // association's send buffer; the callers pass a few bytes.
    if (asf_assoc_take_buffer(side.a, DRV_SLOT_SEND, &b) != 0) return -2;
    memcpy(b->p, text.data(), text.size());
    b->size = (int32_t)text.size();
    return tl_send(&side.st, b);
}

/* Receives once into the association's receive buffer and gives it back. */
std::string receive_text(Side &side, int32_t *rc)
{
    rscbufctl *b = nullptr;
    *rc = tl_receive(&side.st, &b);
    // After a failed read there is nothing to give back here: the driver has already returned the
    // buffer, which the time-out test checks through recvbuf.
    if (*rc != 0) return "";
    std::string got((const char *)b->p, (size_t)b->size);
    // The bytes are copied out first, because from here on the association owns the buffer again
    // and the next read may fill it anew.
    asf_assoc_put_buffer(side.a, DRV_SLOT_RECV, b);
    return got;
}

// Each row connects by one address. The protocol number tells how far the call came: it is set as
// soon as the address names a row, even if the driver then fails (19, 9, 16), and stays 0 when no
// row was found.
TEST_F(TlRows, AddressToDriver)
{
    Side l(ASF_KIND_LISTENER);
    Params lp("127.0.0.1|0|soctcp");
    ASSERT_EQ(tl_listen(&l.st, &lp.p, 0), 0);
    int port = port_of(l.fd());
    struct Row {
        std::string address;
        int32_t rc;
        int32_t asfcode;
        const char *errstr_has;
        int32_t protocol_id;
    } rows[] = {
        {address("127.0.0.1", port, "soctcp"), 0, 0, "", 1},
        {address("127.0.0.1", port, "socssl"), -1, DRV_E_SSL_TOOLKIT, "The key store cannot be opened", 19},
        /* Both pipe drivers reach this computer only: another host fails
        ** in the driver the row names, nothing left open. */
        {"prog|srv|ipcpip", -1, DRV_E_CONNECT, "", 9},
        {"host|pipe|ipcnmp", -1, DRV_E_OS, "", 16},
        {address("127.0.0.1", port, "sqlmux"), -1, DRV_E_NOROW, "", 0},
        {"127.0.0.1|1526|", -1, DRV_E_NOROW, "", 0},
        {"127.0.0.1", -1, DRV_E_NOROW, "", 0},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.address);
        // The count is taken before the inner block opens and compared after it has closed. By
        // then the destructors of both sides have run, so a higher number means that a connect,
        // failed or not, left something open.
        int before = open_descriptors();
        {
            Side c;
            Params p(r.address);
            EXPECT_EQ(tl_connect(&c.st, &p.p), r.rc);
            EXPECT_EQ(c.st.asfcode, r.asfcode);
            EXPECT_NE(strstr(c.st.errstr, r.errstr_has), nullptr) << c.st.errstr;
            // A failed connect leaves its transport on the association, which is why the state and
            // the protocol number can still be read below.
            ASSERT_NE(c.a->transport, nullptr);
            EXPECT_EQ(c.conn().protocol_id, r.protocol_id);
            EXPECT_EQ(c.a->transport->state, r.rc == 0 ? TL_ST_OPEN : TL_ST_FAILED);
            if (r.rc != 0) {
                EXPECT_EQ(c.conn().priv, nullptr);
                EXPECT_EQ(c.a->sendbuf, nullptr);
            }
            // The pending connection is taken off the listener's queue, and both ends are closed
            // within this block, before the descriptors are counted again.
            if (r.rc == 0) {
                Side s(ASF_KIND_SERVER);
                EXPECT_EQ(tl_accept(&l.st, s.a, nullptr), 0);
            }
        }
        EXPECT_EQ(open_descriptors(), before);
    }
    // The results are positions in the table, not protocol numbers: "soctcp" is row 2 with
    // protocol 1, "ipcpip" row 0 with protocol 9. The parts before the last bar are not looked at.
    EXPECT_EQ(tl_protocol_row("h|s|soctcp"), 2);
    EXPECT_EQ(tl_protocol_row("h|s|ipcpip"), 0);
}

TEST_F(TlRows, UnboundTransportRefusesEveryOperation)
{
    Side c;
    // An address of a kind other than 1 is not resolved. tl_connect then returns 0 with no driver
    // bound, so the state stays at connecting and the slots stay empty.
    Params p("ready address", 3);
    ASSERT_EQ(tl_connect(&c.st, &p.p), 0);
    EXPECT_EQ(c.a->transport->state, TL_ST_CONNECTING);
    rscbufctl b;
    memset(&b, 0, sizeof b);
    rscbufctl *bp = &b;
    EXPECT_EQ(tl_send(&c.st, &b), -1);
    EXPECT_EQ(c.st.asfcode, ASF_E_NOTSUPP);
    // The code is cleared between calls, so that the next check cannot pass on the value the
    // previous refusal left behind.
    c.st.asfcode = 0;
    EXPECT_EQ(tl_receive(&c.st, &bp), -1);
    EXPECT_EQ(c.st.asfcode, ASF_E_NOTSUPP);
    c.st.asfcode = 0;
    // Mode 2 works on the transport that is there, and the empty slot is found before the null
    // parameters could be used. Mode 0 would make a new transport instead.
    EXPECT_EQ(tl_listen(&c.st, nullptr, 2), -1);
    EXPECT_EQ(c.st.asfcode, ASF_E_NOTSUPP);
    int32_t answer[2] = {7, 7};
    DrvInquiry inq = {5, answer};
    EXPECT_EQ(tl_inquire(&c.st, &inq), -1);
    // This code is answered by the transport layer itself, so it succeeds without a driver and
    // overwrites the two sevens. Code 5 above needs the driver's query slot and fails.
    inq.code = TL_INQ_CLEAR;
    EXPECT_EQ(tl_inquire(&c.st, &inq), 0);
    EXPECT_EQ(answer[0], 0);
    // With no driver bound the close just frees the transport. The send after it is therefore
    // refused for the association (ASF_E_BADASSOC), no longer for an empty slot.
    EXPECT_EQ(tl_close(&c.st, 0), 0);
    EXPECT_EQ(c.a->transport, nullptr);
    EXPECT_EQ(tl_send(&c.st, &b), -1);
    EXPECT_EQ(c.st.asfcode, ASF_E_BADASSOC);
}

// The vectors are bound by hand, without a connection. For the first row an expected 1234 means
// that the status keeps the value planted before the call: that driver fails without recording an
// error, while the other one reports ASF_E_NOTSUPP.
TEST_F(TlRows, PipeVectorsRefuseTheirOwnWay)
{
    struct Row {
        int32_t protocol_id;
        int32_t asfcode;
    } rows[] = {{DRV_PROTO_PIPE, 1234}, {DRV_PROTO_NPIPE, ASF_E_NOTSUPP}};
    for (auto &r : rows) {
        SCOPED_TRACE(r.protocol_id);
        Side c;
        ASSERT_EQ(asf_assoc_new_transport(&c.st), 0);
        c.conn().protocol_id = r.protocol_id;
        ASSERT_EQ(drv_set_ops(&c.conn()), 0);
        uint8_t byte = 1;
        rscbufctl b;
        memset(&b, 0, sizeof b);
        b.p = b.buff = &byte;
        b.size = b.lbuff = 1;
        c.st.asfcode = 1234;
        EXPECT_EQ(tl_send_urgent(&c.st, &b), -1);
        EXPECT_EQ(c.st.asfcode, r.asfcode);
        c.st.asfcode = 1234;
        int32_t answer[2];
        DrvInquiry inq = {5, answer};
        EXPECT_EQ(tl_inquire(&c.st, &inq), -1);
        EXPECT_EQ(c.st.asfcode, r.asfcode);
    }
    DriverConn dc;
    memset(&dc, 0, sizeof dc);
    // 2 is the table position of "soctcp", whose protocol number is 1. drv_set_ops goes by the
    // protocol number and has no vector for 2.
    dc.protocol_id = 2;
    EXPECT_EQ(drv_set_ops(&dc), -1);
}

/* The initialise request's field shares its name with the socket wait,
** which the Winsock header maps. */
#pragma push_macro("select")
#undef select
void choose(AsfInitParams &init, int32_t n, AsfProtocolSelect *sel)
{
    init.nselect = n;
    init.select = sel;
}
#pragma pop_macro("select")

TEST_F(TlRows, InitialisesEveryRowOrTheNamedOnes)
{
    AsfStatus st = fresh_status(nullptr);
    AsfProtocolSelect all = {"", -1, "", -1, 1};
    AsfInitParams init;
    // Zeroed flags leave bit 0x10 off, so tl_init does not set up the global record here and goes
    // straight to the choices.
    memset(&init, 0, sizeof init);
    choose(init, 1, &all);
    // This passes although there is no key store, so initialising the whole table does not load
    // the SSL toolkit. Naming "socssl" below does, and fails.
    EXPECT_EQ(tl_init(&st, &init), 0);
    // No row is called "sqlmux", as the address test shows, yet tl_init passes over that name
    // before it looks for a row, so the pair succeeds.
    AsfProtocolSelect named[2] = {{"", -1, "soctcp", -1, 1}, {"", -1, "sqlmux", -1, 1}};
    choose(init, 2, named);
    EXPECT_EQ(tl_init(&st, &init), 0);
    /* "socssl" by name loads the toolkit at once: without a key store the
    ** load fails. */
    AsfProtocolSelect ssl = {"", -1, "socssl", -1, 1};
    choose(init, 1, &ssl);
    EXPECT_EQ(tl_init(&st, &init), -1);
    EXPECT_EQ(st.asfcode, DRV_E_SSL_TOOLKIT);
    // One letter off a real name: names are compared by length and by all their bytes, so a near
    // miss finds no row.
    AsfProtocolSelect unknown = {"", -1, "soctcq", -1, 1};
    choose(init, 1, &unknown);
    EXPECT_EQ(tl_init(&st, &init), -1);
    EXPECT_EQ(st.asfcode, DRV_E_NOROW);
    // A count of 0 is refused before the choice is read, hence the different code for the same
    // unknown name.
    choose(init, 0, &unknown);
    EXPECT_EQ(tl_init(&st, &init), -1);
    EXPECT_EQ(st.asfcode, DRV_E_NOPROTO);
}

TEST_F(TlConn, RoundTripAndPeerText)
{
    Link k;
    ASSERT_TRUE(k.up()) << k.c.st.asfcode << " " << k.s.st.asfcode;
    ASSERT_NE(k.peer, nullptr);
    // The port in the peer text is the client's own, chosen by the system at connect, not the port
    // it connected to.
    std::string want = "localhost|" + std::to_string(port_of(k.c.fd())) + "|soctcp";
    EXPECT_EQ(std::string(k.peer->text), want);
    EXPECT_EQ(k.peer->kind, 8);
    EXPECT_EQ(k.s.conn().flags & DRV_ACCEPTED, (uint32_t)DRV_ACCEPTED);
    EXPECT_EQ(k.c.conn().bufsize, DRV_BUFSIZE_DEFAULT);
    int32_t rc;
    ASSERT_EQ(send_text(k.c, "hello server"), 0);
    EXPECT_EQ(receive_text(k.s, &rc), "hello server");
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(send_text(k.s, "hello client"), 0);
    EXPECT_EQ(receive_text(k.c, &rc), "hello client");
    EXPECT_NE(k.c.a->sendbuf, nullptr); /* the send buffer came back */
    int32_t answer[2] = {0, 0};
    // Code 5 goes through to the socket driver, which puts the descriptor into both answers.
    DrvInquiry inq = {5, answer};
    EXPECT_EQ(tl_inquire(&k.c.st, &inq), 0);
    EXPECT_EQ(answer[0], k.c.fd());
    EXPECT_EQ(answer[1], k.c.fd());
}

TEST_F(TlConn, PeerClosedThenReset)
{
    Link k(1 | 2); /* the server side lingers 0 s: its close resets */
    ASSERT_TRUE(k.up());
    ASSERT_EQ(tl_close(&k.s.st, 0), 0);
    int32_t rc;
    receive_text(k.c, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(k.c.st.asfcode, DRV_E_CLOSED);
    EXPECT_NE(k.c.conn().flags & DRV_NONBLOCKING, 0u);
    /* The peer is gone: writing fails (after at most one accepted send)
    ** and the process lives on. */
    std::vector<uint8_t> data(1000, 'x');
    rscbufctl b;
    memset(&b, 0, sizeof b);
    int32_t last = 0;
    // The first write after the peer's reset may still be accepted, as the failure can show up a
    // call later. The loop therefore goes on until a write fails, at most 20 times.
    for (int i = 0; i < 20 && last == 0; i++) {
        // A write moves p and lowers size as bytes leave (the time-out test checks this), so both
        // are set afresh on each turn.
        b.p = b.buff = data.data();
        b.size = b.lbuff = (int32_t)data.size();
        b.type = -2;
        k.c.st.asfcode = 0;
        last = tl_send(&k.c.st, &b);
    }
    EXPECT_EQ(last, -1);
    EXPECT_EQ(k.c.st.asfcode, DRV_E_OS);
}

TEST_F(TlConn, TimeOutZeroOnFullSendAndEmptyRead)
{
    Link k;
    ASSERT_TRUE(k.up());
    // 64 MiB (67,108,864 bytes) is meant to exceed what the sockets buffer while nobody reads.
    // Part of it leaves, then the zero time-out ends the call.
    std::vector<uint8_t> big(64u << 20, 'y');
    rscbufctl b;
    memset(&b, 0, sizeof b);
    b.p = b.buff = big.data();
    b.size = b.lbuff = (int32_t)big.size();
    b.type = -2;
    k.c.st.timeout = 0;
    EXPECT_EQ(tl_send(&k.c.st, &b), -1);
    EXPECT_EQ(k.c.st.asfcode, ASF_TIMEOUT);
    EXPECT_GT(b.size, 0);
    EXPECT_LT(b.size, (int32_t)big.size());
    // After a partial send p points at the first unsent byte and size counts the rest. If
    // 1,000,000 bytes had left, size would be 66,108,864 and p would be big.data() + 1,000,000, so
    // a caller can go on from there.
    EXPECT_EQ(b.p, big.data() + (big.size() - (size_t)b.size));
    EXPECT_NE(k.c.conn().flags & DRV_NONBLOCKING, 0u);

    k.s.st.timeout = 0;
    Side &s = k.s;
    int32_t rc;
    /* The server has data waiting; a client with nothing to read times out. */
    k.c.st.asfcode = 0;
    receive_text(k.c, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(k.c.st.asfcode, ASF_TIMEOUT);
    EXPECT_NE(k.c.a->recvbuf, nullptr); /* the buffer went back */
    std::string got = receive_text(s, &rc);
    EXPECT_EQ(rc, 0);
    // How much one read returns is not fixed, so the test asks for some data and not for an
    // amount.
    EXPECT_FALSE(got.empty());
}

TEST_F(TlConn, StaleInterruptedErrnoDoesNotRepeatATimedOutRead)
{
    auto r = trvtest::run_in_child(
        [] {
            net_setup();
            Link k(1, 1); /* the client's receives time out after 1 s */
            // The exit codes keep the cases apart: 2 for a link that did not come up, 3 for a
            // wrong result of the read.
            if (!k.up()) return 2;
            // The stale value is planted just before the read. A driver that judged the failure by
            // errno would take the time-out for an interrupted call and read again, time-out after
            // time-out.
            errno = OS_EINTR;
            int32_t rc;
            receive_text(k.c, &rc);
            // The wait ends through the socket's own receive time-out, not through the status
            // block's, so the code is the general system error and not ASF_TIMEOUT.
            if (rc != -1 || k.c.st.asfcode != DRV_E_OS) return 3;
            return 0;
        },
        "", 60);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(TlConn, UrgentWriteOnlyFromTheClientSide)
{
    Link k;
    ASSERT_TRUE(k.up());
    uint8_t byte = '!';
    rscbufctl b;
    memset(&b, 0, sizeof b);
    b.p = b.buff = &byte;
    b.size = b.lbuff = 1;
    // On the server side the call reports success but sends nothing, so the return value alone
    // proves little.
    EXPECT_EQ(tl_send_urgent(&k.s.st, &b), 0);
    // Ordinary data sent afterwards shows that the connection still works and gives the client
    // something to wait for before it looks for urgent data.
    ASSERT_EQ(send_text(k.s, "after"), 0);
    int32_t rc;
    EXPECT_EQ(receive_text(k.c, &rc), "after");
    char oob;
    EXPECT_EQ(recv((SOCKET)k.c.fd(), &oob, 1, MSG_OOB), -1); /* nothing urgent came */
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    rscbufctl *ub = nullptr;
    // Urgent data has a buffer slot of its own, so the ordinary send buffer stays where it is.
    ASSERT_EQ(asf_assoc_take_buffer(k.c.a, DRV_SLOT_OOB_SEND, &ub), 0);
    ub->p[0] = '!';
    ub->size = 1;
    EXPECT_EQ(tl_send_urgent(&k.c.st, ub), 0);
    EXPECT_EQ(k.c.a->oob_sendbuf, ub); /* parked again */
    rscbufctl *got = nullptr;
    EXPECT_EQ(tl_take_urgent(&k.s.st, &got), 0);
    EXPECT_EQ(tl_take_urgent(&k.s.st, &got), -1);
    EXPECT_EQ(k.s.st.asfcode, DRV_E_NOURGENT);
    asf_assoc_put_buffer(k.s.a, DRV_SLOT_OOB_RECV, got);
    // The count is 2 after one successful take and one refused one, because tl_take_urgent counts
    // before it asks the driver.
    EXPECT_EQ(k.s.a->transport->urgent_count, 2);
}

TEST_F(TlConn, CloseCodes)
{
    {
        Link k;
        ASSERT_TRUE(k.up());
        // The descriptor is noted first, since tl_close frees the transport through which fd()
        // finds it. After a close with 0x100 it is up to the test to close it.
        int32_t fd = k.c.fd();
        ASSERT_EQ(tl_close(&k.c.st, 0x100), 0); /* handed over: stays open */
        EXPECT_EQ(send((SOCKET)fd, "kept", 4, 0), 4);
        int32_t rc;
        EXPECT_EQ(receive_text(k.s, &rc), "kept");
        closesocket((SOCKET)fd);
    }
    struct Row {
        int32_t code;
        bool peer_sees_data;
    } rows[] = {{512, true}, {0, false}};
    for (auto &r : rows) {
        SCOPED_TRACE(r.code);
        Link k;
        ASSERT_TRUE(k.up());
        // The copy is made before the close, so the connection has a second descriptor that
        // outlives the client's own.
        int other = dup(k.c.fd());
        ASSERT_EQ(tl_close(&k.c.st, r.code), 0);
        /* Without a shutdown the connection lives on in the copy. */
        int n = send((SOCKET)other, "dup", 3, 0);
        int32_t rc;
        std::string got = receive_text(k.s, &rc);
        if (r.peer_sees_data) {
            EXPECT_EQ(n, 3);
            EXPECT_EQ(got, "dup");
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(k.s.st.asfcode, DRV_E_CLOSED);
        }
        close(other);
    }
}

TEST_F(TlConn, ListenModesCloseAndReopen)
{
    Side l(ASF_KIND_LISTENER);
    // The port is fixed in advance rather than 0, because each re-opening has to come back on the
    // same one.
    int port = free_port();
    Params lp(address("127.0.0.1", port));
    ASSERT_EQ(tl_listen(&l.st, &lp.p, 0), 0);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        Side c, s(ASF_KIND_SERVER);
        Params cp(address("127.0.0.1", port));
        ASSERT_EQ(tl_connect(&c.st, &cp.p), 0) << c.st.asfcode;
        ASSERT_EQ(tl_accept(&l.st, s.a, nullptr), 0);
        // Mode 1 gives up the listening socket but keeps the transport and its vector, which mode
        // 2 needs. The failed state serves here as the mark of a closed listener.
        ASSERT_EQ(tl_listen(&l.st, &lp.p, 1), 0);
        EXPECT_EQ(l.conn().priv, nullptr);
        EXPECT_EQ(l.a->transport->state, TL_ST_FAILED);
        ASSERT_EQ(tl_listen(&l.st, &lp.p, 2), 0) << l.st.asfcode;
        EXPECT_EQ(l.a->transport->state, TL_ST_LISTENING);
        EXPECT_EQ(port_of(l.fd()), port);
    }
    /* Re-opening fails when the port was taken meanwhile; the status says so. */
    ASSERT_EQ(tl_listen(&l.st, &lp.p, 1), 0);
    Side other(ASF_KIND_LISTENER);
    Params op(address("127.0.0.1", port));
    ASSERT_EQ(tl_listen(&other.st, &op.p, 0), 0);
    EXPECT_EQ(tl_listen(&l.st, &lp.p, 2), -1);
    EXPECT_EQ(l.st.asfcode, DRV_E_BIND);
    EXPECT_EQ(l.conn().priv, nullptr);
    // A mode other than 0, 1 and 2 is accepted and does nothing, so the status still holds the
    // bind error.
    EXPECT_EQ(tl_listen(&l.st, &lp.p, 7), 0);
}

TEST_F(TlConn, AcceptIntoAnInvalidAssociation)
{
    Link k;
    ASSERT_TRUE(k.up());
    Side c;
    Params cp(address("127.0.0.1", k.port));
    // A second client is left waiting in the queue, so that the driver's accept has a connection
    // it could take.
    ASSERT_EQ(tl_connect(&c.st, &cp.p), 0);
    Side s(ASF_KIND_SERVER);
    // Making and freeing a transport leaves an association without one. The driver is then called
    // directly, because tl_accept would make a new transport first.
    ASSERT_EQ(asf_assoc_new_transport(&s.st), 0);
    asf_assoc_free_transport(s.a);
    /* the driver refuses a new association without a transport record */
    EXPECT_EQ(sock_accept(&k.l.conn(), s.a, nullptr, &k.l.st), -1);
    EXPECT_EQ(k.l.st.asfcode, ASF_E_BADASSOC);
    EXPECT_NE(strstr(k.l.st.errstr, "sockets#"), nullptr);
}

TEST_F(TlConn, WholeTransfersArriveInOrder)
{
    Link k;
    ASSERT_TRUE(k.up());
    // Five full buffers and 123 bytes more make the transfer run through several pieces and end on
    // a short one.
    std::vector<uint8_t> out(5 * DRV_BUFSIZE_DEFAULT + 123), in(out.size(), 0);
    // i * 7 alone repeats every 256 bytes; adding i / 251 shifts each repeat. Byte 0 is 0 but byte
    // 256 is 1793 modulo 256, which is 1, so swapped or repeated blocks show up in the comparison.
    for (size_t i = 0; i < out.size(); i++)
        out[i] = (uint8_t)(i * 7 + i / 251);
    rscbufctl ob, ib;
    memset(&ob, 0, sizeof ob);
    memset(&ib, 0, sizeof ib);
    ob.p = out.data();
    ob.size = (int32_t)out.size();
    ib.p = in.data();
    ib.size = (int32_t)in.size();
    AsfRequest sreq, rreq;
    req_init(ASF_REQ_SEND, &sreq);
    req_init(ASF_REQ_RECEIVE, &rreq);
    sreq.p.data.buf = &ob;
    rreq.p.data.buf = &ib;
    int32_t recv_rc = -2;
    // The reader runs beside the sender. On one thread the send could wait for room that only the
    // reading makes.
    std::thread reader([&] { recv_rc = asf_recv_all(&k.s.st, &rreq); });
    EXPECT_EQ(asf_send_all(&k.c.st, &sreq), 0);
    reader.join();
    EXPECT_EQ(recv_rc, 0);
    EXPECT_EQ(in, out);
    Side none;
    EXPECT_EQ(asf_send_all(&none.st, &sreq), -1);
    EXPECT_EQ(none.st.asfcode, ASF_E_BADASSOC);
}

/* The hand-over record and handle block for a connected client. */
std::vector<uint8_t> packed(Link &k)
{
    std::vector<uint8_t> area(256, 0);
    // The pool is laid over the vector's own bytes, so the record stays in area after the pool is
    // freed.
    asf_pool *pool = asf_pool_new(0, nullptr, area.data(), (int32_t)area.size());
    EXPECT_EQ(tl_pack(&k.c.st, pool), 0);
    // The fixed record comes first and the driver's private block directly after it; tl_unpack
    // takes them in the same order.
    EXPECT_EQ(pool->used, TL_PACK_SIZE + (int32_t)sizeof(SockPriv));
    asf_pool_free(pool);
    return area;
}

int32_t unpack(Side &side, std::vector<uint8_t> &area)
{
    // A fresh pool over the same bytes starts at the beginning, so its first allocation lands on
    // the record that was packed there.
    asf_pool *pool = asf_pool_new(0, nullptr, area.data(), (int32_t)area.size());
    int32_t rc = tl_unpack(&side.st, pool);
    asf_pool_free(pool);
    return rc;
}

TEST_F(TlHandOver, PackAndUnpackCarryTheSocket)
{
    Link k;
    ASSERT_TRUE(k.up());
    int32_t fd = k.c.fd();
    std::vector<uint8_t> area = packed(k);
    EXPECT_EQ(k.c.a->transport->state, TL_ST_HANDED_OVER);
    Side child;
    // The child side lives in the same process here, so the descriptor number in the record is
    // valid without being passed on.
    ASSERT_EQ(unpack(child, area), 0) << child.st.asfcode;
    EXPECT_EQ(child.fd(), fd);
    EXPECT_EQ(child.a->transport->row, 2);
    EXPECT_EQ(child.conn().protocol_id, 1);
    // The names do not travel in the record; they are taken again from the table by the row
    // number.
    EXPECT_STREQ(child.conn().protocol_name, "soctcp");
    EXPECT_EQ(child.conn().bufsize, DRV_BUFSIZE_DEFAULT);
    ASSERT_EQ(tl_close(&k.c.st, 0), 0); /* the parent lets go, keeping the socket open */
    ASSERT_EQ(send_text(child, "from the child"), 0) << child.st.asfcode;
    int32_t rc;
    EXPECT_EQ(receive_text(k.s, &rc), "from the child");
}

TEST_F(TlHandOver, TamperedRecordsAreRefused)
{
    Link k;
    ASSERT_TRUE(k.up());
    std::vector<uint8_t> good = packed(k);
    // Returns a copy of the good record with one 4-byte field replaced. The offsets are those of
    // tl_pack: 8 is the row, 16 the protocol number, 20 the buffer size.
    auto with = [&](int off, int32_t v) {
        std::vector<uint8_t> a = good;
        memcpy(a.data() + off, &v, 4);
        return a;
    };
    struct Row {
        const char *what;
        std::vector<uint8_t> area;
        int32_t asfcode;
    } rows[] = {
        {"row past the table", with(8, 4), DRV_E_NOROW},
        {"negative row", with(8, -1), DRV_E_NOROW},
        {"unknown protocol", with(16, 7), DRV_E_BIND_OPS},
        {"protocol of another row", with(16, 9), DRV_E_BIND_OPS},
        {"no buffer", with(20, 0), DRV_E_NOPROTO},
        {"huge buffer", with(20, 32769), DRV_E_NOPROTO},
        {"secure socket", with(16, 19), DRV_E_BIND_OPS},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        Side child;
        EXPECT_EQ(unpack(child, r.area), -1);
        EXPECT_EQ(child.st.asfcode, r.asfcode);
        // These records fail the checks that come before a transport is made, so the association
        // stays without one.
        EXPECT_EQ(child.a->transport, nullptr);
    }
    /* A "socssl" record never brings the parent's secure socket along. */
    std::vector<uint8_t> ssl = with(8, 3);
    memcpy(ssl.data() + 16, "\x13\0\0\0", 4);
    Side child;
    EXPECT_EQ(unpack(child, ssl), -1);
    EXPECT_EQ(child.st.asfcode, ASF_E_NOTSUPP);
    EXPECT_EQ(child.conn().priv, nullptr);
    /* A pool too small for the record. */
    std::vector<uint8_t> small(good.begin(), good.begin() + 20);
    Side c2;
    EXPECT_EQ(unpack(c2, small), -1);
    EXPECT_EQ(c2.st.asfcode, -1);
    tl_close(&k.c.st, 0);
}

} // namespace

namespace
{

/* A connection to the listener of address lt, reached at host; the peer
** text the accept built, or "" when something failed. */
std::string connect_through(const std::string &lt, const std::string &host)
{
    Side l(ASF_KIND_LISTENER), c, s(ASF_KIND_SERVER);
    Params lp(lt);
    // Each failure returns a word for the step that failed, so a caller comparing the result with
    // a host name sees in the message where it stopped.
    if (tl_listen(&l.st, &lp.p, 0) != 0) return "listen " + std::to_string(l.st.asfcode);
    int port = port_of(l.fd());
    Params cp(address(host, port));
    if (tl_connect(&c.st, &cp.p) != 0) return "connect " + std::to_string(c.st.asfcode);
    DrvPeerAddress *peer = nullptr;
    if (tl_accept(&l.st, s.a, &peer) != 0) return "accept " + std::to_string(l.st.asfcode);
    std::string text = peer->text;
    drv_peer_free(peer);
    if (send_text(c, "ping") != 0) return "send";
    int32_t rc;
    if (receive_text(s, &rc) != "ping") return "receive";
    /* the port part is the client's */
    std::string want_tail = "|" + std::to_string(port_of(c.fd())) + "|soctcp";
    // The length is compared first, as the subtraction would wrap around for a text shorter than
    // the tail.
    if (text.size() < want_tail.size() ||
        text.compare(text.size() - want_tail.size(), want_tail.size(), want_tail) != 0)
        return "peer " + text;
    // With client port 50123, "localhost|50123|soctcp" loses "|50123|soctcp" and leaves
    // "localhost".
    return text.substr(0, text.size() - want_tail.size());
}

TEST_F(TlConn, IPv6AndWildcardListeners)
{
    if (addr_family() != OS_AF_INET6) GTEST_SKIP() << "IPv6 is not available here";
    EXPECT_EQ(connect_through("::1|0|soctcp", "::1"), "localhost");
    EXPECT_EQ(connect_through("*|0|soctcp", "::1"), "localhost");
    /* the wildcard listener takes IPv4 connections too */
    std::string v4 = connect_through("*|0|soctcp", "127.0.0.1");
    // rfind at position 0 tests whether the text starts with the word. The host name given for an
    // IPv4 peer of this listener is not fixed, so the test excludes failures instead of expecting
    // a name.
    EXPECT_TRUE(v4.rfind("listen", 0) != 0 && v4.rfind("connect", 0) != 0 &&
                v4.rfind("peer", 0) != 0)
        << v4;
}

/* The address family is chosen once per process: the case runs in one
** where no other case chose it. */
TEST_F(TlConn, WildcardListenWithoutIPv6)
{
    auto r = trvtest::run_in_new_process(
        [] {
            // Set before net_setup and before the first addr_family call, because the family, once
            // chosen, stays for the whole process.
            setenv("QRV_DISABLE_IPV6", "1", 1);
            net_setup();
            if (addr_family() != OS_AF_INET) return 2;
            std::string host = connect_through("*|0|soctcp", "127.0.0.1");
            if (host != "localhost") {
                // Printed so that the parent process can show it through r.out when the case
                // fails.
                printf("%s\n", host.c_str());
                return 3;
            }
            return 0;
        },
        60);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(TlConn, ClientBindAndTimeOutOptions)
{
    Side l(ASF_KIND_LISTENER), c, s(ASF_KIND_SERVER);
    Params lp("127.0.0.1|0|soctcp");
    ASSERT_EQ(tl_listen(&l.st, &lp.p, 0), 0);
    Params cp(address("127.0.0.1", port_of(l.fd())));
    snprintf(cp.opt.cltbind, sizeof cp.opt.cltbind, "127.0.0.1");
    // The options are in seconds and the socket reports milliseconds, so 3 and 2 come back as 3000
    // and 2000.
    cp.opt.sto = 3;
    cp.opt.rto = 2;
    cp.opt.link_flags = 1 | 4;
    ASSERT_EQ(tl_connect(&c.st, &cp.p), 0) << c.st.asfcode;
    ASSERT_EQ(tl_accept(&l.st, s.a, nullptr), 0);
    DWORD ms = 0;
    int len = sizeof ms;
    ASSERT_EQ(getsockopt((SOCKET)c.fd(), SOL_SOCKET, SO_RCVTIMEO, (char *)&ms, &len), 0);
    EXPECT_EQ(ms, 2000u);
    ASSERT_EQ(getsockopt((SOCKET)c.fd(), SOL_SOCKET, SO_SNDTIMEO, (char *)&ms, &len), 0);
    EXPECT_EQ(ms, 3000u);
    struct linger lg;
    // getsockopt reads len as the room available. It still holds the size of a DWORD, so it must
    // be set to that of the larger structure.
    len = sizeof lg;
    ASSERT_EQ(getsockopt((SOCKET)c.fd(), SOL_SOCKET, SO_LINGER, (char *)&lg, &len), 0);
    EXPECT_EQ(lg.l_onoff, 1);
    EXPECT_EQ(lg.l_linger, 4);
    uint32_t want = DRV_CLIENT | DRV_KEEPALIVE | DRV_LINGER | DRV_NODELAY;
    EXPECT_EQ(c.conn().flags & want, want);
}

} // namespace
