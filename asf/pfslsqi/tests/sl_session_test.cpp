/* Tests of the session layer: the session header on its own, and client
** sessions opened through the socket driver against a scripted server on
** loopback (the reply table, how the connect packet goes out, data both
** ways, the interrupt, release, inquiry, hand-over and the frame-size
** guard). */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asf/net/tests/drv_test_util.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/pf_request.h"
#include "asf/pfslsqi/sl_internal.h"
#include "asf/pfslsqi/tests/sl_test_util.h"
#include "oslib/os_thread.h"
#include "testsupport/loopback_peer.h"

using namespace drvtest;
using trvtest::LoopbackPeer;
using namespace sltest;

namespace
{

// These tests work on bytes in memory only, so unlike the session tests they do without the
// NetTest fixture.
class SlHeaderTest : public ::testing::Test
{
};
class SlSessionTest : public NetTest
{
};

/* A framed reply is at least 16 bytes long: a body of 10 bytes or more. */
const std::string kRec = "REPLYRECORD";

/* ---------------- header ---------------- */

TEST_F(SlHeaderTest, EncodesInFrontOfTheData)
{
    // Six bytes in front of the 100 data bytes are left free, because the encoder writes the
    // header into the space before p and does not move the data.
    uint8_t area[6 + 100] = {0};
    rscbufctl b;
    memset(&b, 0, sizeof b);
    b.buff = area;
    b.p = area + 6;
    b.size = 100;
    SlHeader h;
    memset(&h, 0, sizeof h);
    h.length = 106;
    h.type = 2;
    h.flags = 0xBD;
    h.field = 0x1234;
    // Operation 1 encodes: p steps back by 6 to the start of the area and size grows from 100 to
    // 106. The caller supplies the length with the header already counted, and both 16-bit numbers
    // go out high byte first, so 106 becomes 00 6A and 0x1234 becomes 12 34.
    ASSERT_EQ(sl_header(nullptr, 1, &b, &h), 0);
    EXPECT_EQ(b.p, area);
    EXPECT_EQ(b.size, 106);
    EXPECT_EQ(std::string((char *)area, 6), bytes({0x00, 0x6A, 2, 0xBD, 0x12, 0x34}));
    /* No room left in front of p. */
    EXPECT_EQ(sl_header(nullptr, 1, &b, &h), -1);
    // Operation 3 is neither the encode (1) nor the decode (2) used in these tests, and gives -1.
    EXPECT_EQ(sl_header(nullptr, 3, &b, &h), -1);
}

TEST_F(SlHeaderTest, SplitDecodeEqualsWholeDecode)
{
    // Both 16-bit numbers are read back as signed: 80 00 is -32768 and FF FE is -2. The three
    // bytes after the header have to remain in the buffer once it is decoded.
    std::string wire = bytes({0x80, 0x00, 14, 0x3D, 0xFF, 0xFE}) + "xyz";
    AsfStatus st;
    memset(&st, 0, sizeof st);
    /* Whole: the fast path, with more bytes than the (negative) length. */
    rscbufctl b;
    memset(&b, 0, sizeof b);
    b.p = b.buff = (uint8_t *)wire.data();
    b.size = (int32_t)wire.size();
    SlHeader whole;
    memset(&whole, 0, sizeof whole);
    ASSERT_EQ(sl_header(&st, 2, &b, &whole), 0);
    EXPECT_EQ(whole.length, -32768);
    EXPECT_EQ(whole.type, 14);
    EXPECT_EQ(whole.flags, 0x3D);
    EXPECT_EQ(whole.field, -2);
    EXPECT_EQ(b.size, 3);
    // The buffer held 9 bytes against a length of -32768, so the decoder reports that more is
    // waiting.
    EXPECT_EQ(st.pending_request, 1u);

    /* Pieces of 2, 3 and 1 bytes: the first two calls want more, and the
    ** pending flag is never set this way. */
    st.pending_request = 7;
    // The partly read header lives in this record between calls, so it has to be zeroed once
    // before the first piece and then left alone. The flag was set to 7 because the whole-header
    // decode writes 0 or 1; a 7 at the end shows that the piecewise path did not touch it.
    SlHeader part;
    memset(&part, 0, sizeof part);
    // The count in the header goes 2, 5, 6. Until it reaches 6 the decoder returns -1, here
    // meaning that more bytes are needed, and each piece is still used up completely.
    const int sizes[] = {2, 3, 1};
    const int want[] = {-1, -1, 0};
    size_t at = 0;
    for (int i = 0; i < 3; i++) {
        rscbufctl piece;
        memset(&piece, 0, sizeof piece);
        piece.p = piece.buff = (uint8_t *)wire.data() + at;
        piece.size = sizes[i];
        EXPECT_EQ(sl_header(&st, 2, &piece, &part), want[i]) << i;
        EXPECT_EQ(piece.size, 0);
        at += (size_t)sizes[i];
    }
    EXPECT_EQ(part.count, 6);
    EXPECT_EQ(part.length, whole.length);
    EXPECT_EQ(part.type, whole.type);
    EXPECT_EQ(part.flags, whole.flags);
    EXPECT_EQ(part.field, whole.field);
    EXPECT_EQ(st.pending_request, 7u);

    /* A single type-14 request in the buffer clears the flag. */
    std::string one = frame(14, 0x3D, "abc");
    // This packet is 6 + 3 = 9 bytes and its length field also says 9, so nothing follows it in
    // the buffer. That is the difference from the first decode, which left the flag at 1.
    memset(&b, 0, sizeof b);
    b.p = b.buff = (uint8_t *)one.data();
    b.size = (int32_t)one.size();
    memset(&whole, 0, sizeof whole);
    ASSERT_EQ(sl_header(&st, 2, &b, &whole), 0);
    EXPECT_EQ(st.pending_request, 0u);
}

/* ---------------- the reply table ---------------- */

struct ReplyRow {
    const char *name;
    std::string answer;
    bool close_after;
    int32_t kind;
    int32_t timeout;
    int32_t asfcode;
    int32_t state;
    std::string body;
    bool peer_sees_close;
};

TEST_F(SlSessionTest, ReplyTable)
{
    const std::string rec = "REPLYRECORD";
    // The length field claims 2057, one more than the 2056 bytes of the largest connect packet,
    // while only 10 bytes are sent. The reply has to be refused on its length alone.
    std::string big = frame(2, 0x3D, "", 2057);
    // A length below 16, taken as signed, makes the reply a legacy one that starts with a 16-bit
    // code, where 15 accepts. Length 15 is thus read as an accept and its two bytes are dropped
    // from the body; lengths 0 and 0x8000 are read as rejects and the whole reply is kept. Kind 1
    // carries two codes: 15, 15 accepts, while 15, 14 rejects with a body that starts at the
    // second code.
    const ReplyRow rows[] = {
        {"accept 0x3D", frame(2, 0x3D, rec), false, 2, -1, 0, SL_ST_ESTABLISHED, rec, false},
        {"accept 0xBD", frame(2, 0xBD, rec), false, 2, -1, 0, SL_ST_ESTABLISHED, rec, false},
        {"reject", frame(3, 0x3D, rec), false, 2, -1, ASF_REJECTED, SL_ST_REFUSED, rec, true},
        {"redirect", frame(13, 0x3D, rec), false, 2, -1, ASF_REDIRECTED, SL_ST_REFUSED, rec, true},
        {"session reject", frame(12, 0x80, std::string(16, '\0')), false, 2, -1, ASF_MUX_REJECT,
         SL_ST_REFUSED, std::string(16, '\0'), true},
        {"type 7", frame(7, 0x3D, rec), false, 2, -1, SL_E_FRAME, SL_ST_FAILED, "<none>", false},
        {"length 2057", big + "tail", false, 2, -1, SL_E_FRAME, SL_ST_FAILED, "<none>", false},
        {"length 15", frame(2, 0x3D, rec, 15), false, 2, -1, 0, SL_ST_ESTABLISHED,
         frame(2, 0x3D, rec, 15).substr(2), false},
        {"length 0", frame(2, 0x3D, rec, 0), false, 2, -1, ASF_REJECTED, SL_ST_REFUSED,
         frame(2, 0x3D, rec, 0), true},
        {"length 0x8000", frame(2, 0x3D, rec, 0x8000), false, 2, -1, ASF_REJECTED, SL_ST_REFUSED,
         frame(2, 0x3D, rec, 0x8000), true},
        {"legacy kind 1 accept", bytes({0, 15, 0, 15}) + rec, false, 1, -1, 0, SL_ST_ESTABLISHED, rec,
         false},
        {"legacy kind 1 reject", bytes({0, 15, 0, 14}) + rec, false, 1, -1, ASF_REJECTED,
         SL_ST_REFUSED, bytes({0, 14}) + rec, true},
        {"legacy kind 2", bytes({0, 15}) + rec, false, 2, -1, 0, SL_ST_ESTABLISHED, rec, false},
        {"legacy kind 4", bytes({0, 15}), false, 4, -1, 0, SL_ST_ESTABLISHED, "", false},
        {"peer closes", "", true, 2, -1, DRV_E_CLOSED, SL_ST_FAILED, "<none>", false},
        {"silent peer", "", false, 2, 200, SL_E_NOREPLY, SL_ST_FAILED, "<none>", false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        LoopbackPeer peer;
        ASSERT_GT(peer.port(), 0);
        const std::string request = pattern(40);
        // The peer answers once the whole connect packet is in: 6 header bytes and 40 request
        // bytes. The later tests write the same sum as 46.
        peer.set_script({request.size() + 6, r.answer, r.close_after});
        Client c(peer.port());
        c.st().timeout = r.timeout;
        // The kind travels in the same flags word as the form of the header, and decides how a
        // legacy reply is taken apart.
        int32_t rc = c.connect(request, SL_FORM_BINARY | r.kind);
        EXPECT_EQ(rc, r.asfcode == 0 ? 0 : -1);
        EXPECT_EQ(c.st().asfcode, r.asfcode) << c.st().errstr;
        EXPECT_EQ(c.s()->state, r.state);
        EXPECT_EQ(c.body(), r.body);
        std::string got;
        ASSERT_TRUE(peer.wait_request(&got));
        EXPECT_EQ(got.substr(6), request);
        // After a refusal the transport is already gone when connect returns. After a bad frame or
        // a missing reply it is still there, and the release below has to close it. The row where
        // the peer itself closes is in neither group, so its transport is not checked.
        if (r.peer_sees_close) {
            EXPECT_TRUE(peer.wait_eof());
            EXPECT_EQ(c.side.a->transport, nullptr);
        } else if (!r.close_after) {
            EXPECT_FALSE(peer.eof());
            EXPECT_NE(c.side.a->transport, nullptr);
        }
        /* Whatever the accept's flags, the session stays unframed. */
        if (r.state == SL_ST_ESTABLISHED) {
            EXPECT_EQ(c.s()->flags, SL_CLIENT);
        }
        // Release type 10 is the abort. It is used here because it has to succeed from each state
        // the rows end in: established, refused and failed.
        EXPECT_EQ(sl_release(&c.st(), 10, nullptr), 0);
        EXPECT_EQ(c.s()->state, SL_ST_RELEASED);
        if (!r.close_after) {
            EXPECT_TRUE(peer.wait_eof());
        }
        // A refused or failed open must not have led to a second connection.
        EXPECT_EQ(peer.accepts(), 1);
    }
}

TEST_F(SlSessionTest, AcceptNegotiatesTheVersion)
{
    // The low seven bits of the accept's flags are the peer's version, and the session uses the
    // lower of that and the offered one. 0x3D is 61 and 0x3C is 60; 0xBD without its top bit is 61
    // again; an offer of 70 against 61 gives 61.
    struct {
        uint8_t flags;
        int32_t offered;
        uint32_t version;
    } rows[] = {{0x3D, 61, 61}, {0xBD, 61, 61}, {0x3C, 61, 60}, {0x3D, 70, 61}};
    for (auto &r : rows) {
        SCOPED_TRACE(r.flags);
        LoopbackPeer peer;
        peer.set_script({46, frame(2, r.flags, kRec), false});
        Client c(peer.port());
        ASSERT_EQ(c.connect(pattern(40), SL_FORM_BINARY | 2, r.offered), 0) << c.st().errstr;
        EXPECT_EQ(c.s()->mux->version, r.version);
        EXPECT_EQ(c.s()->mux->peer_version, (uint32_t)(r.flags & 0x7F));
        EXPECT_EQ(c.s()->flags, SL_CLIENT);
    }
}

TEST_F(SlSessionTest, DataThatCameWithTheReplyIsNotLost)
{
    LoopbackPeer peer;
    // The reply's length field covers 17 bytes, and the 9 bytes of data behind it can arrive in
    // the same read. They belong to the session and must come out of the first receive, not end up
    // in the reply body.
    peer.set_script({46, frame(2, 0x3D, kRec) + "FIRSTDATA", false});
    Client c(peer.port());
    ASSERT_EQ(c.connect(pattern(40)), 0) << c.st().errstr;
    EXPECT_EQ(c.body(), kRec);
    int32_t rc;
    EXPECT_EQ(c.receive(&rc), "FIRSTDATA");
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(peer.send("MORE"));
    EXPECT_EQ(c.receive(&rc), "MORE");
}

/* Between receives the buffer rests, emptied, in the receive slot, where
** the next receive reads into it; a channel that holds its buffer out of the
** slot goes the general way (the buffer parked, then read into). Both give
** the same bytes and the same failures, and leave the buffer resting alike. */
TEST_F(SlSessionTest, ReceivesAreAlikeWhereverTheBufferRests)
{
    // The failure codes of both runs are collected and compared at the end, since the test asks
    // for equal codes and not for a particular one.
    std::vector<int32_t> codes[2];
    for (int held = 0; held < 2; held++) {
        SCOPED_TRACE(held ? "buffer held by the channel" : "buffer resting in the slot");
        LoopbackPeer peer;
        peer.set_script({46, frame(2, 0x3D, kRec), false});
        Client c(peer.port());
        ASSERT_EQ(c.connect(pattern(40)), 0) << c.st().errstr;
        SlChannel *ch = &c.s()->mux->recv;
        // At rest, the channel records the association that holds its buffer, the buffer is empty,
        // and a peek at the receive slot finds that same buffer. The peek flag is there so that
        // the check does not itself take the buffer out of the slot.
        auto rests = [&] {
            rscbufctl *slot = nullptr;
            return ch->parked == c.side.a && ch->buf != nullptr && ch->buf->size == 0 &&
                   asf_assoc_take_buffer(c.side.a, DRV_SLOT_RECV | ASF_BUF_PEEK, &slot) == 0 && slot == ch->buf;
        };
        // The pieces cover a single byte, a text that may need several receives, a zero byte
        // inside the data, and data directly followed by the end of the stream. The explicit
        // length 3 keeps the zero byte in the string.
        const std::string pieces[] = {"A", pattern(3000, 3), std::string("x\0y", 3), "END"};
        for (const std::string &piece : pieces) {
            // The buffer has to be claimed again before each piece, because each receive puts it
            // back in the slot.
            if (held) sl_impl::claim_receive_buffer(ch);
            ASSERT_TRUE(piece == "END" ? peer.send_and_end(piece) : peer.send(piece));
            std::string got;
            int32_t rc = 0;
            // TCP may split a piece, so receives are added up until it is complete. The limit of
            // 100 ends the loop should only empty pieces arrive.
            for (int i = 0; i < 100 && got.size() < piece.size() && rc == 0; i++) got += c.receive(&rc);
            EXPECT_EQ(got, piece);
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(rests());
        }
        /* The end of the peer's data: each later receive fails, the buffer
        ** still resting, empty, for a receive after it. */
        for (int i = 0; i < 2; i++) {
            if (held) sl_impl::claim_receive_buffer(ch);
            int32_t rc = 0;
            EXPECT_EQ(c.receive(&rc), "");
            EXPECT_EQ(rc, -1);
            EXPECT_NE(c.st().asfcode, 0);
            codes[held].push_back(c.st().asfcode);
            EXPECT_TRUE(rests());
        }
    }
    EXPECT_EQ(codes[0], codes[1]);
}

/* ---------------- how the connect packet goes out ---------------- */

TEST_F(SlSessionTest, LongRequestGoesOutAsOneHeaderAndContinuations)
{
    LoopbackPeer peer;
    const std::string request = pattern(SL_REQUEST_MAX, 3);
    peer.set_script({2056, frame(2, 0x3D, kRec), false});
    Client c(peer.port(), 140);
    ASSERT_EQ(c.connect(request), 0) << c.st().errstr;
    std::string got;
    ASSERT_TRUE(peer.wait_request(&got));
    ASSERT_EQ(got.size(), 2056u);
    // The length 0x0808 is 2056, the 2050 request bytes plus 6. It covers the entire request
    // although the 140-byte buffer sends it in parts, so no further header may appear in the
    // continuations; the next check compares them byte for byte.
    EXPECT_EQ(got.substr(0, 6), bytes({0x08, 0x08, 1, 0x3D, 0, 0}));
    EXPECT_EQ(got.substr(6), request);
}

TEST_F(SlSessionTest, TextFormSendsTheHeaderAsCharacters)
{
    LoopbackPeer peer;
    /* 140 bytes of buffer: 10 header characters and 130 request bytes. */
    const std::string request = pattern(130, 5);
    peer.set_script({140, frame(2, 0x3D, kRec), false});
    Client c(peer.port(), 140);
    ASSERT_EQ(c.connect(request, SL_FORM_TEXT | 2), 0) << c.st().errstr;
    std::string got;
    ASSERT_TRUE(peer.wait_request(&got));
    ASSERT_EQ(got.size(), 140u);
    EXPECT_EQ(got.substr(0, 2), "sq");
    uint8_t hdr[6];
    // After the two characters "sq" come 8 base64 characters, which hold exactly the 6 bytes of
    // the binary header.
    asf_b64_decode(got.data() + 2, hdr, 8);
    // The length is 130 + 6 = 136 and not the 140 bytes on the wire: it counts the header in its
    // binary size, whatever form it is sent in.
    EXPECT_EQ(std::string((char *)hdr, 6), bytes({0, 136, 1, 0x3D, 0, 0}));
    EXPECT_EQ(got.substr(10), request);
}

TEST_F(SlSessionTest, OldVersionSendsNoHeader)
{
    LoopbackPeer peer;
    // The script waits for just the 5 bytes of "hello", since an offer of 59 sends the request
    // bare. The answer is in the legacy form, and the session's version stays 0.
    peer.set_script({5, bytes({0, 15}) + "OLDREC", false});
    Client c(peer.port());
    ASSERT_EQ(c.connect("hello", SL_FORM_BINARY | 2, 59), 0) << c.st().errstr;
    std::string got;
    ASSERT_TRUE(peer.wait_request(&got));
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(c.s()->mux->version, 0u);
    EXPECT_EQ(c.body(), "OLDREC");
}

TEST_F(SlSessionTest, RequestSizeIsCheckedBeforeTheTransport)
{
    // Nobody listens on this port, so an attempt to connect would end in DRV_E_CONNECT. Getting
    // SL_E_FRAME for 0 and 2051 bytes shows that the size was checked first.
    int port = free_port();
    for (size_t n : {(size_t)0, (size_t)SL_REQUEST_MAX + 1}) {
        SCOPED_TRACE(n);
        Client c(port);
        std::string r = pattern(n);
        EXPECT_EQ(c.connect(n == 0 ? std::string() : r), -1);
        EXPECT_EQ(c.st().asfcode, SL_E_FRAME);
        EXPECT_EQ(c.s()->state, SL_ST_FAILED);
        EXPECT_EQ(c.side.a->transport, nullptr);
    }
    /* The largest request does reach the transport, and finds nobody. */
    Client c(port);
    EXPECT_EQ(c.connect(pattern(SL_REQUEST_MAX)), -1);
    EXPECT_EQ(c.st().asfcode, DRV_E_CONNECT);
}

/* ---------------- data and end ---------------- */

TEST_F(SlSessionTest, DataBothWaysInterruptAndOrderlyRelease)
{
    LoopbackPeer peer;
    peer.set_script({46, frame(2, 0x3D, kRec), false});
    Client c(peer.port());
    ASSERT_EQ(c.connect(pattern(40)), 0) << c.st().errstr;
    std::string sent = pattern(3000, 9);
    // A zero byte in the middle shows that the data goes by its length in both directions and is
    // not cut like a C string.
    sent[5] = '\0';
    ASSERT_EQ(c.send(sent), 0) << c.st().errstr;
    std::string got;
    ASSERT_TRUE(peer.wait_data(sent.size(), &got));
    EXPECT_EQ(got, sent);
    ASSERT_TRUE(peer.send(sent));
    std::string back;
    int32_t rc = 0;
    for (int i = 0; i < 100 && back.size() < sent.size() && rc == 0; i++) back += c.receive(&rc);
    EXPECT_EQ(back, sent);

    ASSERT_EQ(sl_interrupt(&c.st(), nullptr), 0);
    std::string oob;
    ASSERT_TRUE(peer.wait_oob(1, &oob));
    // The interrupt is one out-of-band byte. It must stay out of the normal data, which the later
    // check for "LAST" directly behind the first 3000 bytes confirms.
    EXPECT_EQ(oob, "B");

    DrvInquiry inq;
    SlSessionAnswer ans = {nullptr, nullptr};
    inq.code = SL_INQ_SESSIONS;
    // For this inquiry the answer is a structure of two pointers and not an integer, hence the
    // cast. The pointers start as null so that the check below shows they were filled in.
    inq.answer = (int32_t *)(void *)&ans;
    ASSERT_EQ(sl_inquire(&c.st(), &inq), 0);
    ASSERT_NE(ans.count, nullptr);
    EXPECT_EQ(*ans.count, 1);
    EXPECT_EQ(*ans.flags & SL_MUX, 0);

    rscbufctl *last = nullptr;
    ASSERT_EQ(asf_assoc_take_buffer(c.side.a, DRV_SLOT_SEND, &last), 0);
    memcpy(last->p, "LAST", 4);
    last->size = 4;
    // The last buffer has to go out before the connection is closed: the peer gets 3000 + 4 bytes
    // and only then the end.
    ASSERT_EQ(sl_release(&c.st(), 0x8000, last), 0) << c.st().errstr;
    EXPECT_EQ(c.s()->state, SL_ST_RELEASED);
    ASSERT_TRUE(peer.wait_data(sent.size() + 4, &got));
    EXPECT_EQ(got.substr(sent.size()), "LAST");
    EXPECT_TRUE(peer.wait_eof());
    EXPECT_EQ(c.side.a->transport, nullptr);
    // The release gives up the mux but leaves the session record, so state can still be read,
    // while anything that goes through mux needs a check for null.
    EXPECT_EQ(c.s()->mux, nullptr);
    /* A second release does nothing. */
    EXPECT_EQ(sl_release(&c.st(), 0, nullptr), 0);
    EXPECT_EQ(sl_release(&c.st(), 10, nullptr), 0);
    /* Nor is an interrupt sent on a released session. */
    EXPECT_EQ(sl_interrupt(&c.st(), nullptr), -1);
    EXPECT_EQ(c.st().asfcode, ASF_E_BADASSOC);
}

// The callback counts here because it ignores both its arguments. A test that uses it has to set
// the count to 0 first.
int g_completions = 0;
void count_completion(AsfStatus *, AsfRequest *)
{
    g_completions++;
}

TEST_F(SlSessionTest, ReleaseDuringTheOpenIsRefused)
{
    LoopbackPeer peer;
    peer.set_script({46, frame(2, 0x3D, kRec), false});
    Client c(peer.port());
    c.st().flags = ASF_ASYNC;
    c.st().asyncfunc = count_completion;
    g_completions = 0;
    /* The asynchronous open returns once the transport is connected. */
    ASSERT_EQ(c.connect(pattern(40)), 0) << c.st().errstr;
    // The connect packet is still to be sent at this point. Both the orderly release and the abort
    // are refused in this state, and the open must be able to carry on as if neither had been
    // tried.
    EXPECT_EQ(c.s()->state, SL_ST_SEND_CONNECT);
    EXPECT_EQ(sl_release(&c.st(), 0, nullptr), -1);
    EXPECT_EQ(c.st().asfcode, ASF_E_STATE);
    EXPECT_EQ(sl_release(&c.st(), 10, nullptr), -1);
    EXPECT_EQ(c.st().asfcode, ASF_E_STATE);
    // Clears the code left by the two refused releases before the open goes on.
    c.st().asfcode = 0;
    /* Each completion runs one step. */
    for (int i = 0; i < 10 && g_completions == 0; i++) c.st().asyncfunc(&c.st(), nullptr);
    EXPECT_EQ(g_completions, 1);
    EXPECT_EQ(c.s()->state, SL_ST_ESTABLISHED);
    // While the open runs, asyncfunc holds the step that continues it, which is why the loop calls
    // through it. The caller's own function has to be back in place when the open ends.
    EXPECT_EQ(c.st().asyncfunc, count_completion);
    EXPECT_EQ(c.body(), kRec);
}

TEST_F(SlSessionTest, AbortAfterAFailureSucceeds)
{
    LoopbackPeer peer;
    peer.set_script({46, frame(7, 0x3D, kRec), false});
    Client c(peer.port());
    ASSERT_EQ(c.connect(pattern(40)), -1);
    ASSERT_EQ(c.s()->state, SL_ST_FAILED);
    /* An orderly release wants an established session. */
    EXPECT_EQ(sl_release(&c.st(), 0, nullptr), -1);
    EXPECT_EQ(c.st().asfcode, ASF_E_BADARG);
    // 0x800A is 10 with the 0x8000 bit added, and it still aborts a failed session.
    EXPECT_EQ(sl_release(&c.st(), 0x800A, nullptr), 0);
    EXPECT_EQ(c.s()->state, SL_ST_RELEASED);
    EXPECT_TRUE(peer.wait_eof());
    EXPECT_EQ(sl_release(&c.st(), 10, nullptr), 0);
}

TEST_F(SlSessionTest, PackAndUnpackRestoreTheSession)
{
    LoopbackPeer peer;
    peer.set_script({46, frame(2, 0xBC, kRec), false});
    Client c(peer.port());
    ASSERT_EQ(c.connect(pattern(40)), 0) << c.st().errstr;
    // The pool is built over this memory, so the packed record outlives the pool and a second pool
    // can read it for the child.
    std::vector<uint32_t> area(64, 0);
    asf_pool *pool = asf_pool_new(0, nullptr, area.data(), (int32_t)(area.size() * 4));
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(sl_pack(&c.st(), pool), 0) << c.st().errstr;
    EXPECT_EQ(c.s()->state, SL_ST_PACKED);
    asf_pool_free(pool);
    /* The parent lets the connection go without closing it. */
    tl_close(&c.st(), 0);
    // The parent's parts are freed by hand and the state set to released, so that the destructor
    // of Client does not call sl_release on a connection the child is about to use.
    sl_mux_free(c.s()->mux);
    c.s()->mux = nullptr;
    asf_cond_free(c.s()->recv.cond);
    c.s()->recv.cond = nullptr;
    c.s()->state = SL_ST_RELEASED;

    Side child(ASF_KIND_CLIENT);
    asf_assoc_set_request(&child.st, 0, "ol", "soctcp");
    pool = asf_pool_new(0, nullptr, area.data(), (int32_t)(area.size() * 4));
    ASSERT_EQ(sl_unpack(&child.st, pool), 0) << child.st.errstr;
    asf_pool_free(pool);
    SlSession *s = child.a->session;
    EXPECT_EQ(s->state, SL_ST_ESTABLISHED);
    EXPECT_EQ(s->mux->version, 60u);
    EXPECT_EQ(s->mux->peer_version, 60u);
    // The client flag is not carried over by the packing, so code that looks at SL_CLIENT sees a
    // difference after an unpack.
    EXPECT_EQ(s->flags, 0);
    rscbufctl *b = nullptr;
    ASSERT_EQ(asf_assoc_take_buffer(child.a, DRV_SLOT_SEND, &b), 0);
    memcpy(b->p, "child", 5);
    b->size = 5;
    ASSERT_EQ(sl_send_data(&child.st, b), 0) << child.st.errstr;
    std::string got;
    // The peer that accepted the parent receives the child's bytes, so it is still the same
    // connection.
    ASSERT_TRUE(peer.wait_data(5, &got));
    EXPECT_EQ(got, "child");
    EXPECT_EQ(sl_release(&child.st, 0, nullptr), 0);
    EXPECT_TRUE(peer.wait_eof());

    /* A record no session of ours can be in is refused. */
    SlPackRecord bad = {20, 61, 200};
    // Only the start of the area is overwritten with the bad record. The refusal has to come
    // before a mux is attached to the session.
    memcpy(area.data(), &bad, sizeof bad);
    Side other(ASF_KIND_CLIENT);
    asf_assoc_set_request(&other.st, 0, "ol", "soctcp");
    pool = asf_pool_new(0, nullptr, area.data(), (int32_t)(area.size() * 4));
    EXPECT_EQ(sl_unpack(&other.st, pool), -1);
    EXPECT_EQ(other.st.asfcode, ASF_E_BADARG);
    EXPECT_EQ(other.a->session->mux, nullptr);
    asf_pool_free(pool);
}

TEST_F(SlSessionTest, FramedPacketsStayWithinTheSignedLength)
{
    LoopbackPeer peer;
    peer.set_script({46, frame(2, 0x3D, kRec), false});
    Client c(peer.port());
    ASSERT_EQ(c.connect(pattern(40)), 0) << c.st().errstr;
    // Framing is switched on by hand, because an accept leaves the session unframed.
    c.s()->flags |= SL_FRAMED;
    // The length field is a signed 16-bit number that counts the header: 32761 + 6 = 32767 is the
    // largest that fits, and 32762 + 6 = 32768 would turn negative. The area has room for the
    // larger case, so that only the length check can refuse it.
    std::vector<uint8_t> area(6 + 32762);
    for (size_t i = 0; i < area.size(); i++) area[i] = (uint8_t)(i % 251);
    auto caller_buffer = [&](int32_t n) {
        rscbufctl b;
        memset(&b, 0, sizeof b);
        b.buff = area.data();
        b.lbuff = (int32_t)area.size();
        // The header is written into the 6 bytes in front of p, so a framed send needs this room
        // before the data.
        b.p_offset = 6;
        b.p = area.data() + 6;
        b.size = n;
        b.type = -2;
        return b;
    };
    rscbufctl ok = caller_buffer(32761);
    ASSERT_EQ(sl_send_data(&c.st(), &ok), 0) << c.st().errstr;
    std::string got;
    ASSERT_TRUE(peer.wait_data(32767, &got));
    EXPECT_EQ(got.substr(0, 6), bytes({0x7F, 0xFF, 6, 0, 0, 0}));
    rscbufctl tooBig = caller_buffer(32762);
    EXPECT_EQ(sl_send_data(&c.st(), &tooBig), -1);
    EXPECT_EQ(c.st().asfcode, SL_E_FRAME);
    /* Nothing of it went out: the next bytes the peer sees are these. */
    c.s()->flags &= (uint8_t)~SL_FRAMED;
    c.st().asfcode = 0;
    // With framing off again the three bytes go out without a header, which makes the total
    // exactly 32767 + 3.
    ASSERT_EQ(c.send("end"), 0);
    ASSERT_TRUE(peer.wait_data(32767 + 3, &got));
    EXPECT_EQ(got.size(), 32767u + 3);
    EXPECT_EQ(got.substr(32767), "end");
}

TEST_F(SlSessionTest, FramedReceiveTakesPacketsApart)
{
    LoopbackPeer peer;
    peer.set_script({46, frame(2, 0x3D, kRec), false});
    Client c(peer.port());
    ASSERT_EQ(c.connect(pattern(40)), 0) << c.st().errstr;
    c.s()->flags |= SL_FRAMED;
    // Both packets go out in one write, so one read may take them together. The first receive has
    // to stop at the end of its packet and keep the rest for the next.
    ASSERT_TRUE(peer.send(frame(6, 0, "one", -1, 0) + frame(6, 0, "two", -1, 0)));
    int32_t rc;
    EXPECT_EQ(c.receive(&rc), "one");
    EXPECT_EQ(c.receive(&rc), "two");
    /* A packet larger than the receive buffer comes out in pieces; the
    ** next packet starts with a new header. */
    const std::string large = pattern(6000, 1);
    ASSERT_TRUE(peer.send(frame(6, 0, large, -1, 0) + frame(6, 0, "after", -1, 0)));
    std::string got;
    int pieces = 0;
    // The packet is 6000 bytes and a piece is at most 4096, so at least two receives are needed.
    // Only the first piece has a header in front of it; the remaining length has to be carried
    // from one receive to the next.
    for (rc = 0; got.size() < large.size() && rc == 0 && pieces < 100; pieces++) {
        std::string piece = c.receive(&rc);
        EXPECT_LE(piece.size(), 4096u);
        got += piece;
    }
    EXPECT_EQ(got, large);
    EXPECT_GE(pieces, 2);
    EXPECT_EQ(c.receive(&rc), "after");
    /* Data for another session: this transport carries only one. */
    ASSERT_TRUE(peer.send(frame(6, 5, "x", -1, 0)));
    // The packet names session 5 in its field, where the accepted packets above had 0. This fails
    // the session as a whole, not just the one packet.
    EXPECT_EQ(c.receive(&rc), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(c.st().asfcode, SL_E_FRAME);
    EXPECT_EQ(c.s()->state, SL_ST_FAILED);
}

/* The transport reads into the caller's memory directly only on a session
** without framing or multiplexing: on a framed or multiplexed one it is
** refused with nothing read, and the bytes then come as usual. */
TEST_F(SlSessionTest, CallersMemoryOnlyWithoutFraming)
{
    LoopbackPeer peer;
    peer.set_script({46, frame(2, 0x3D, kRec), false});
    Client c(peer.port());
    ASSERT_EQ(c.connect(pattern(40)), 0) << c.st().errstr;
    char mem[8];
    // Each receive gets a fresh descriptor over the same 8 bytes, because a receive changes the
    // descriptor's size.
    auto callers = [&] {
        rscbufctl b;
        memset(&b, 0, sizeof b);
        b.p = b.buff = reinterpret_cast<uint8_t *>(mem);
        b.lbuff = sizeof mem;
        b.type = -2;
        return b;
    };
    // The data is sent before the refused attempts, so that a read on a refused path would show:
    // the dots in the memory would change, or the bytes would be missing at the end.
    ASSERT_TRUE(peer.send("in"));
    for (uint8_t flags : {(uint8_t)SL_FRAMED, (uint8_t)SL_MUX}) {
        SCOPED_TRACE(flags);
        c.s()->flags |= flags;
        memset(mem, '.', sizeof mem);
        rscbufctl in = callers();
        EXPECT_EQ(sl_receive_into(&c.st(), &in), -1);
        EXPECT_EQ(c.st().asfcode, ASF_E_BADARG);
        EXPECT_EQ(std::string(mem, sizeof mem), std::string(sizeof mem, '.'));
        c.s()->flags &= (uint8_t)~flags;
        c.st().asfcode = 0;
    }
    /* unframed: the bytes arrive as they were sent */
    rscbufctl in = callers();
    ASSERT_EQ(sl_receive_into(&c.st(), &in), 0) << c.st().errstr;
    // The data has to be in the caller's own memory, and p must not have been turned to another
    // buffer.
    EXPECT_EQ(in.p, reinterpret_cast<uint8_t *>(mem));
    ASSERT_GE(in.size, 1);
    std::string arrived(mem, (size_t)in.size);
    // TCP may deliver the two bytes one at a time, in which case a second receive fetches the
    // other.
    if (in.size == 1) {
        rscbufctl more = callers();
        ASSERT_EQ(sl_receive_into(&c.st(), &more), 0);
        arrived += std::string(mem, 1);
    }
    EXPECT_EQ(arrived, "in");
}

TEST_F(SlSessionTest, UnknownPacketTypeLeavesTheState)
{
    // An unknown type, 7, gives -408 and leaves the session established. The other three are
    // errors in the framing and fail the session: types 11 and 10 with the flags shown, and a data
    // packet of length 6, which is a header with no data behind it.
    struct {
        std::string packet;
        int32_t asfcode;
        int32_t state;
    } rows[] = {
        {frame(7, 0, "x", -1, 0), -408, SL_ST_ESTABLISHED},
        {frame(11, 0x81, "x", -1, 0), SL_E_FRAME, SL_ST_FAILED},
        {frame(10, 1, "x", -1, 0), SL_E_FRAME, SL_ST_FAILED},
        {frame(6, 0, "", 6, 0), SL_E_FRAME, SL_ST_FAILED},
    };
    for (auto &r : rows) {
        // Each row opens a session of its own, since three of the four leave theirs failed.
        LoopbackPeer peer;
        peer.set_script({46, frame(2, 0x3D, kRec), false});
        Client c(peer.port());
        ASSERT_EQ(c.connect(pattern(40)), 0) << c.st().errstr;
        c.s()->flags |= SL_FRAMED;
        ASSERT_TRUE(peer.send(r.packet));
        int32_t rc;
        c.receive(&rc);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(c.st().asfcode, r.asfcode);
        EXPECT_EQ(c.s()->state, r.state);
    }
}

} // namespace
