/*
** Tests of the raw connections against a scripted loopback peer
** (trvtest::LoopbackPeer on 127.0.0.1): the nettype of the connect, sends
** longer than one send buffer, receives into capacities smaller than what
** arrived, the receive time-out, the close; and the layer's small
** utilities (connect time-out setting, hex dump, connection directory).
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asf/al/al_internal.h"
#include "asf/al/asf_raw.h"
#include "asf/al/tests/al_test_util.h"
#include "asf/net/drv_iface.h"
#include "asf/ns/ns_sqlhosts.h"
#include "asf/tl/tl_transport.h"
#include "sqlclient/core/rt_thread.h"
#include "testsupport/loopback_peer.h"
#include "testsupport/trv_test.h"

namespace
{

class AsfRaw : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    trvtest::EnvVar contime{"VIZURURICONTIME", nullptr};
    trvtest::EnvVar dbg{"VIZURURIASFDBG", nullptr};
    trvtest::EnvVar server{"VIZURURISERVER", "trv_raw"};
    trvtest::LoopbackPeer peer;
    asf_assoc *a = nullptr;

    void SetUp() override
    {
        ASSERT_NE(rt_thread_state(), nullptr);
        ASSERT_GT(peer.port(), 0);
        ASSERT_NO_FATAL_FAILURE(altest::seed_security("trv_raw"));
        if (asf_global_get(0) != nullptr) al_global_free(nullptr);
        static AsfProtocolSelect all = {"", -1, "", -1, 1};
        AsfRequest r;
        req_init(ASF_REQ_INIT, &r);
        r.p.init.flags = 0x11;
        r.p.init.nselect = 1;
        r.p.init.select = &all;
        AsfStatus st;
        memset(&st, 0, sizeof st);
        st.flags = ASF_SYNC;
        ASSERT_EQ(asf_request(&st, &r), 0);
    }
    void TearDown() override
    {
        if (a != nullptr) asf_raw_abort(a);
        if (asf_global_get(0) != nullptr) al_global_free(nullptr);
    }
    void connect(const trvtest::LoopbackPeer::Script &script)
    {
        peer.set_script(script);
        ASSERT_EQ(asf_raw_connect_tcp("127.0.0.1", std::to_string(peer.port()).c_str(), &a), 0);
        ASSERT_NE(a, nullptr);
    }
};

TEST_F(AsfRaw, ConnectsWithTheRawNettypeAndSendsInFullBuffers)
{
    std::string big(100000, '\0');
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)('a' + i % 23);
    ASSERT_NO_FATAL_FAILURE(connect({big.size(), "", false}));
    EXPECT_STREQ(a->family, "raw");
    EXPECT_STREQ(a->protocol, "soctcp");
    int32_t room = a->transport->conn.bufsize;
    ASSERT_GT(room, 0);
    ASSERT_LT(room, (int32_t)big.size()) << "the send must take several buffers";
    EXPECT_EQ(asf_raw_send(a, big.data(), (int32_t)big.size()), (int32_t)big.size());
    std::string got;
    ASSERT_TRUE(peer.wait_request(&got));
    EXPECT_EQ(got, big);
    EXPECT_EQ(asf_raw_send(a, big.data(), 0), 0);
    EXPECT_EQ(asf_raw_send(a, nullptr, 5), -1);
    EXPECT_EQ(asf_raw_disconnect(a), 0);
    a = nullptr;
    EXPECT_TRUE(peer.wait_eof());
}

/* Calls around the send buffer's room (the usual copy into the lent buffer
** up to the room, the caller's memory written straight above it), one after
** another on one connection: the bytes arrive whole and in order, and after
** each call the parked send descriptor is back at its own memory and room. */
TEST_F(AsfRaw, SendsAroundTheBufferRoomArriveInOrder)
{
    const int32_t room_probe = DRV_BUFSIZE_DEFAULT - 6;
    const int32_t lengths[] = {1, room_probe - 1, room_probe, room_probe + 1, 32768, 3, 100000, room_probe};
    std::string all;
    for (int32_t n : lengths)
        for (int32_t i = 0; i < n; i++) all += (char)('A' + (all.size() * 7 + (size_t)n) % 53);
    ASSERT_NO_FATAL_FAILURE(connect({all.size(), "", false}));
    rscbufctl *b = a->sendbuf;
    ASSERT_NE(b, nullptr);
    const int32_t room = b->lbuff - b->p_offset;
    ASSERT_EQ(room, room_probe) << "the table's lengths straddle the default buffer's room";
    size_t at = 0;
    for (int32_t n : lengths) {
        SCOPED_TRACE(n);
        EXPECT_EQ(asf_raw_send(a, all.data() + at, n), n);
        at += (size_t)n;
        ASSERT_EQ(a->sendbuf, b);
        EXPECT_EQ(b->p, b->buff + b->p_offset) << "the descriptor is back at the buffer's own memory";
        EXPECT_EQ(b->size, room);
    }
    std::string got;
    ASSERT_TRUE(peer.wait_request(&got));
    EXPECT_EQ(got, all);
    EXPECT_EQ(asf_raw_disconnect(a), 0);
    a = nullptr;
    EXPECT_TRUE(peer.wait_eof());
}

/* Every byte arrives once and in order whatever the capacities. */
TEST_F(AsfRaw, SmallCapacitiesDeliverEveryByteOnce)
{
    std::string answer;
    for (int i = 0; i < 3000; i++) answer += (char)(i % 251);
    ASSERT_NO_FATAL_FAILURE(connect({1, answer, false}));
    ASSERT_EQ(asf_raw_send(a, "?", 1), 1);
    const int32_t caps[] = {1, 7, 100, 3, 1000, 5};
    std::string got;
    for (size_t k = 0; got.size() < answer.size(); k++) {
        char buf[1000];
        int32_t count = -1, code = 0;
        int32_t cap = caps[k % 6];
        ASSERT_EQ(asf_raw_receive(a, buf, cap, &count, &code, 5000), 0) << code;
        ASSERT_GE(count, 0);
        ASSERT_LE(count, cap);
        got.append(buf, (size_t)count);
    }
    EXPECT_EQ(got, answer);
    /* Nothing more arrives: the receive times out with the layer's code. */
    char buf[16];
    int32_t count = -1, code = 0;
    EXPECT_EQ(asf_raw_receive(a, buf, sizeof buf, &count, &code, 100), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(code, ASF_TIMEOUT);
    /* A capacity of 0 asks nothing of the layer. */
    EXPECT_EQ(asf_raw_receive(a, buf, 0, &count, &code, 100), 0);
    EXPECT_EQ(count, 0);
}

/* Receives around the room of the receive buffer the layer lends: a
** capacity within it reads through the buffer (what does not fit is kept),
** a larger one straight into the caller's memory, and kept bytes always
** come first, alone. The peer's bytes are queued on the loopback socket
** before each read (a write there returns once the bytes are in the
** receiving socket), so each read's count is known: a count above the
** room shows the read that went straight into the caller's memory. */
TEST_F(AsfRaw, ReceivesAroundTheBufferRoomKeepEveryByteInOrder)
{
    const int32_t room = DRV_BUFSIZE_DEFAULT;
    /* A step: the peer sends (send > 0), ends its stream after sending
    ** (end), or the client reads with capacity cap and time-out ms and
    ** expects rc with count bytes, or code when rc is -1. */
    struct Step {
        int32_t send;
        bool end;
        int32_t cap;
        int32_t ms;
        int32_t rc;
        int32_t count;
        int32_t code;
    };
    auto sends = [](int32_t n) { return Step{n, false, 0, 0, 0, 0, 0}; };
    auto ends = [](int32_t n) { return Step{n, true, 0, 0, 0, 0, 0}; };
    auto reads = [](int32_t cap, int32_t count) { return Step{0, false, cap, -1, 0, count, 0}; };
    auto fails = [](int32_t cap, int32_t ms, int32_t code) { return Step{0, false, cap, ms, -1, 0, code}; };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"kept bytes first, then straight into the caller's memory",
         {sends(3000), reads(10, 10), reads(32768, 2990), sends(5000), reads(32768, 5000)}},
        {"capacities under, at and over the room",
         {sends(20000), reads(room - 1, room - 1), reads(room + 1, 1), reads(room, room), reads(room + 1, room + 1),
          reads(100000, 20000 - (room - 1) - 1 - room - (room + 1)), sends(9),
          reads(room + 1, 9)}},
        {"end of stream within a large read", {ends(6000), reads(32768, 6000), fails(32768, -1, DRV_E_CLOSED)}},
        {"end of stream after kept bytes",
         {ends(6000), reads(100, 100), reads(32768, room - 100), reads(32768, 6000 - room),
          fails(32768, 5000, DRV_E_CLOSED)}},
        {"end of stream through the buffer", {ends(50), reads(10, 10), reads(room, 40), fails(10, -1, DRV_E_CLOSED)}},
        {"time-out of a large read, then its bytes",
         {fails(32768, 100, ASF_TIMEOUT), sends(70), reads(32768, 70), fails(room + 1, 0, ASF_TIMEOUT)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        /* A peer of its own for each case: its wait for the request is
        ** then this connection's, never the one before. */
        trvtest::LoopbackPeer own;
        ASSERT_GT(own.port(), 0);
        own.set_script({1, "", false});
        ASSERT_EQ(asf_raw_connect_tcp("127.0.0.1", std::to_string(own.port()).c_str(), &a), 0);
        ASSERT_EQ(asf_raw_send(a, "?", 1), 1);
        std::string request;
        ASSERT_TRUE(own.wait_request(&request));
        ASSERT_EQ(a->recvbuf != nullptr ? a->recvbuf->lbuff : -1, room) << "the table's capacities straddle it";
        std::string sent, got;
        std::vector<char> buf(100000);
        size_t k = 0;
        for (const Step &s : c.steps) {
            SCOPED_TRACE(k++);
            if (s.cap == 0) {
                std::string bytes;
                for (int32_t i = 0; i < s.send; i++) bytes += (char)((sent.size() + (size_t)i) * 13 % 251);
                sent += bytes;
                ASSERT_TRUE(s.end ? own.send_and_end(bytes) : own.send(bytes));
                continue;
            }
            int32_t count = -1, code = 0;
            int32_t rc = asf_raw_receive(a, buf.data(), s.cap, &count, &code, s.ms);
            ASSERT_EQ(rc, s.rc) << code;
            if (rc == 0) {
                EXPECT_EQ(count, s.count);
                ASSERT_GT(count, 0);
                ASSERT_LE(count, s.cap);
                got.append(buf.data(), (size_t)count);
            } else {
                EXPECT_EQ(count, 0);
                EXPECT_EQ(code, s.code);
            }
        }
        EXPECT_TRUE(got == sent) << "every byte once and in order: " << got.size() << " of " << sent.size();
        EXPECT_EQ(asf_raw_disconnect(a), 0);
        a = nullptr;
    }
}

TEST_F(AsfRaw, FailedConnectIsNeverSuccess)
{
    /* A port nothing listens on. */
    int port = peer.port();
    asf_assoc *h = reinterpret_cast<asf_assoc *>(1);
    {
        trvtest::LoopbackPeer other;
        port = other.port();
    }
    trvtest::EnvVar quick{"VIZURURICONTIME", "1"};
    int32_t rc = asf_raw_connect_tcp("127.0.0.1", std::to_string(port).c_str(), &h);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(asf_raw_connect(nullptr, "1", "soctcp", &h), ASF_E_BADARG);
    EXPECT_EQ(asf_raw_abort(nullptr), 0);
    EXPECT_EQ(asf_raw_release_buffer(nullptr, nullptr), 0);
}

TEST_F(AsfRaw, DisconnectFallsBackToTheAbort)
{
    ASSERT_NO_FATAL_FAILURE(connect({1, "", false}));
    /* An association still opening refuses the orderly disconnect; the
    ** abort is allowed and closes it. */
    a->body->state = ASF_ST_OPENING;
    EXPECT_EQ(asf_raw_disconnect(a), 0);
    EXPECT_FALSE(asf_assoc_valid(a));
    a = nullptr;
    EXPECT_TRUE(peer.wait_eof());
}

TEST(AsfRawSettings, ConnectTimeOut)
{
    struct Case {
        const char *value;
        int32_t ms;
    } cases[] = {
        {nullptr, 60000}, {"0", 60000},          {"-5", -1},           {"abc", 60000},
        {"12", 12000},    {"99999999999", INT32_MAX}, {"2147484", INT32_MAX}, {"2147483", 2147483000},
    };
    for (const Case &c : cases) {
        trvtest::EnvVar v{"VIZURURICONTIME", c.value};
        EXPECT_EQ(asf_raw_timeout(), c.ms) << (c.value ? c.value : "unset");
    }
}

TEST(AsfRawSettings, HexDumpRows)
{
    uint8_t bytes[41];
    for (int i = 0; i < 41; i++) bytes[i] = (uint8_t)(i * 7);
    bytes[0] = 'A';
    testing::internal::CaptureStdout();
    int32_t rows = asf_hexdump(bytes, 0x40, 41);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rows, 3);
    char addr[32];
    snprintf(addr, sizeof addr, "%#llx\n", (unsigned long long)(uintptr_t)bytes);
    ASSERT_EQ(out.rfind(addr, 0), 0u) << out;
    std::string body = out.substr(strlen(addr));
    /* Row one: offset, 20 bytes in five groups, then the characters. */
    std::string first = body.substr(0, body.find('\n'));
    EXPECT_EQ(first.substr(0, 6), "  40: ");
    EXPECT_EQ(first.substr(6, 9), "41070E15 ");
    EXPECT_EQ(first[first.size() - 20], 'A');
    /* The last row holds one byte and blanks for the other nineteen. */
    std::string last = body.substr(body.rfind('\n', body.size() - 2) + 1);
    EXPECT_EQ(last.substr(0, 6), "  68: ");
    EXPECT_EQ(last.substr(6, 9), "18       ");
    EXPECT_EQ(last.size(), (size_t)(6 + 5 * 9 + 1 + 1 + 1));
    testing::internal::CaptureStdout();
    EXPECT_EQ(asf_hexdump(bytes, 0, 0), 0);
    EXPECT_EQ(asf_hexdump(bytes, 0, -4), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(AsfRawSettings, TempDir)
{
    EntryOptions o;
    memset(&o, 0, sizeof o);
    DrvParams p;
    memset(&p, 0, sizeof p);
    p.options = &o;
    char out[64];
    EXPECT_STREQ(asf_temp_dir(&p, out, sizeof out), "QRVNTMP");
    char abs[] = "/var/conn";
    o.cfd = abs;
    EXPECT_STREQ(asf_temp_dir(&p, out, sizeof out), "/var/conn");
    char rel[] = "conn";
    o.cfd = rel;
    std::string want = std::string(asf_install_dir()) + "/conn";
    char big[4096];
    EXPECT_EQ(std::string(asf_temp_dir(&p, big, sizeof big)), want);
    char tiny[5];
    EXPECT_EQ(asf_temp_dir(&p, tiny, sizeof tiny), nullptr) << "a path that does not fit is not cut";
    EXPECT_EQ(asf_temp_dir(nullptr, out, sizeof out), std::string("QRVNTMP"));
    EXPECT_EQ(asf_use_sockets(), 1);
}

} // namespace
