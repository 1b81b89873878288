/* Tests of multiplexed sessions over real loopback sockets: client
** sessions of the layer's own sl_connect joining one transport, against an
** in-process server whose transports and joined sessions are each served on
** a thread of their own (a multiplexing listener "sqlmux" takes the opens);
** crafted packets from a scripted peer or a plain socket for what no peer
** of ours sends; the owner-thread rule; the receive channel under waiting
** server threads. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>
#include <vector>

#include "asf/al/tests/al_test_util.h"
#include "asf/net/tests/drv_test_util.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/tests/sl_test_util.h"
#include "oslib/os_thread.h"
#include "testsupport/loopback_peer.h"

using namespace drvtest;
using namespace sltest;
using trvtest::LoopbackPeer;

namespace
{

const std::string kRec = "REPLYRECORD-OF-THE-SERVER";

/* A layer record (the listener list and the owner live in it); the test
** thread owns the client connections. */
class SlMuxTest : public NetTest
{
  protected:
    void SetUp() override
    {
        NetTest::SetUp();
        altest::free_layer();
        AsfStatus st = altest::fresh_status();
        ASSERT_EQ(altest::init_layer(&st), 0);
        ASSERT_EQ(asf_owner_set(), 0);
    }
    void TearDown() override { altest::free_layer(); }
};

/* A listening association: on a transport ("soctcp", a port the system
** picks) or a multiplexing listener ("sqlmux"). */
struct Listen {
    Side side{ASF_KIND_LISTENER};
    Params params;
    int port = -1;
    int32_t rc = -1;
    explicit Listen(const char *protocol, int32_t bufsize = 0)
        : params(std::string("127.0.0.1|0|") + protocol)
    {
        params.opt.buffer_size = bufsize;
        if (asf_assoc_set_request(&side.st, 0, "ol", protocol) != 0) return;
        SlListenParams lp = {0, 61};
        rc = sl_listen(&side.st, &params.p, &lp);
        if (rc == 0 && side.a->transport != nullptr) port = port_of(side.fd());
    }
    ~Listen() { release(); }
    void release()
    {
        SlSession *s = side.a->session;
        if (s != nullptr && s->mux != nullptr) sl_release(&side.st, 10, nullptr);
    }
};

/* One served session: its association and status block. */
struct Served {
    Side side{ASF_KIND_SERVER};
    rscbufctl *request = nullptr;
    Served() { asf_assoc_set_request(&side.st, 0, "ol", "soctcp"); }
    ~Served() { asf_free(nullptr, request); }
};

/*
** The in-process server: a thread accepts transports (as many as told), a
** thread takes opens from the multiplexing listener (as many as told), and
** each accepted session runs on a thread of its own that answers every
** piece of data with "<slot>:" and the piece, until its receive fails. The
** log names the slot of each joined session; join_reply is the reply code
** given to joins (0 accepts, 7 rejects).
*/
struct MuxServer {
    Listen tcp{"soctcp"};
    Listen mux{"sqlmux"};
    std::mutex mu;
    std::vector<int32_t> joined;      /* slots, in accept order */
    std::vector<int32_t> end_codes;   /* asfcode of each session's last receive */
    int transports = 0;
    std::atomic<int32_t> join_reply{0};
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<Served>> sessions;

    void serve(Served *sv)
    {
        for (;;) {
            rscbufctl *d = nullptr;
            if (sl_receive_data(&sv->side.st, &d) != 0 || d == nullptr) break;
            std::string text = std::to_string(sv->side.a->session->id) + ":" +
                               std::string((const char *)d->p, (size_t)d->size);
            if (send_text(sv->side, text) != 0) break;
        }
        {
            std::lock_guard<std::mutex> g(mu);
            end_codes.push_back(sv->side.st.asfcode);
        }
        sl_release(&sv->side.st, 10, nullptr);
    }
    Served *add()
    {
        std::lock_guard<std::mutex> g(mu);
        sessions.push_back(std::make_unique<Served>());
        return sessions.back().get();
    }
    void start(int ntransports, int njoins)
    {
        threads.emplace_back([this, ntransports] {
            std::vector<std::thread> own;
            for (int i = 0; i < ntransports; i++) {
                Served *sv = add();
                if (sl_accept_request(&tcp.side.st, sv->side.a, &sv->request, nullptr) != 0) break;
                rscbufctl body;
                memset(&body, 0, sizeof body);
                body.p = body.buff = (uint8_t *)kRec.data();
                body.size = body.lbuff = (int32_t)kRec.size();
                if (sl_send_reply(&sv->side.st, 1, 0, &body) != 0) break;
                {
                    std::lock_guard<std::mutex> g(mu);
                    transports++;
                }
                own.emplace_back([this, sv] { serve(sv); });
            }
            for (auto &t : own) t.join();
        });
        threads.emplace_back([this, njoins] {
            std::vector<std::thread> own;
            for (int i = 0; i < njoins; i++) {
                Served *sv = add();
                if (sl_accept_request(&mux.side.st, sv->side.a, &sv->request, nullptr) != 0) {
                    sl_release(&sv->side.st, 10, nullptr);
                    continue;
                }
                rscbufctl body;
                memset(&body, 0, sizeof body);
                body.p = body.buff = (uint8_t *)kRec.data();
                body.size = body.lbuff = (int32_t)kRec.size();
                int32_t code = join_reply.load();
                if (sl_send_reply(&sv->side.st, 1, code, &body) != 0 || code != 0) {
                    sl_release(&sv->side.st, 10, nullptr);
                    continue;
                }
                {
                    std::lock_guard<std::mutex> g(mu);
                    joined.push_back(sv->side.a->session->id);
                }
                own.emplace_back([this, sv] { serve(sv); });
            }
            for (auto &t : own) t.join();
        });
    }
    /* Waits for every thread: the clients must have closed by then. */
    void finish()
    {
        for (auto &t : threads) t.join();
        threads.clear();
    }
    ~MuxServer() { finish(); }
};

/* A client session of an entry with option m, joining shared when given. */
struct MuxClient : Client {
    explicit MuxClient(int port) : Client(port)
    {
        params.opt.multiplex = 1;
        side.st.timeout = 20000;
    }
    int32_t open(asf_assoc *shared, const std::string &r = pattern(60))
    {
        request = r;
        req.p = (uint8_t *)request.data();
        req.size = (int32_t)request.size();
        asf_free(nullptr, reply);
        reply = nullptr;
        return sl_connect(&side.st, SL_FORM_BINARY | 2, &params.p, 61, &req, &reply, shared);
    }
    /* The next piece of data, or "<rc code>". */
    std::string next()
    {
        int32_t rc = 0;
        std::string got = receive(&rc);
        return rc == 0 ? got : "<rc " + std::to_string(st().asfcode) + ">";
    }
};

/* ---------------- offer, grant, listen ---------------- */

/* The entry's multiplexing setting offers multiplexing (0x80 in the
** connect packet); the accept's 0x80 grants it. A shared association that
** is not a multiplexed session is not joined. */
TEST_F(SlMuxTest, OfferAndGrantOfMultiplexing)
{
    struct {
        uint8_t multiplex;
        int32_t version;
        uint8_t accept_flags;
        int sent_flags;
        uint8_t session_flags;
    } rows[] = {
        {0, 61, 0x3D, 0x3D, SL_CLIENT},
        {0, 61, 0xBD, 0x3D, SL_CLIENT},
        {1, 61, 0xBD, 0xBD, SL_CLIENT | SL_FRAMED | SL_MUX},
        {1, 61, 0x3D, 0xBD, SL_CLIENT},
        /* An unframed exchange cannot carry the offer. */
        {1, 59, 0x3D, -1, SL_CLIENT},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "multiplex " << (int)r.multiplex << " accept " << (int)r.accept_flags);
        LoopbackPeer peer;
        if (r.version >= 60)
            peer.set_script({46, frame(2, r.accept_flags, kRec), false});
        else
            peer.set_script({40, bytes({0, 15}) + kRec, false});
        Client c(peer.port());
        c.params.opt.multiplex = r.multiplex;
        Side other;
        c.request = pattern(40);
        c.req.p = (uint8_t *)c.request.data();
        c.req.size = 40;
        ASSERT_EQ(sl_connect(&c.st(), SL_FORM_BINARY | 2, &c.params.p, r.version, &c.req, &c.reply, other.a), 0)
            << c.st().errstr;
        std::string got;
        ASSERT_TRUE(peer.wait_request(&got));
        if (r.sent_flags >= 0)
            EXPECT_EQ(got.substr(0, 6), bytes({0, 46, 1, r.sent_flags, 0, 0}));
        else
            EXPECT_EQ(got, c.request);
        EXPECT_EQ(c.s()->flags, r.session_flags);
        EXPECT_EQ(c.s()->id, 0);
        EXPECT_EQ(c.s()->mux->count, 1);
        EXPECT_EQ(sl_mux_free_slot(c.side.a), 1);
        EXPECT_EQ(other.a->transport, nullptr);
    }
}

/* "sqlmux" opens no transport: it registers a multiplexing listener until
** its release. */
TEST_F(SlMuxTest, SqlmuxListenRegistersAListener)
{
    EXPECT_EQ(sl_mux_listening(), 0);
    {
        Listen l("sqlmux");
        ASSERT_EQ(l.rc, 0) << l.side.st.asfcode;
        EXPECT_EQ(l.side.a->session->state, SL_ST_LISTENING);
        EXPECT_EQ(l.side.a->session->flags, SL_FRAMED | SL_MUX);
        EXPECT_EQ(l.side.a->transport, nullptr);
        EXPECT_EQ(sl_mux_listening(), 1);
    }
    EXPECT_EQ(sl_mux_listening(), 0);
}

/* ---------------- sessions sharing a transport ---------------- */

TEST_F(SlMuxTest, SessionsShareOneTransportAndLeaveItOneByOne)
{
    MuxServer srv;
    ASSERT_EQ(srv.tcp.rc, 0);
    ASSERT_EQ(srv.mux.rc, 0);
    srv.start(2, 3);
    MuxClient a(srv.tcp.port), b(srv.tcp.port), c(srv.tcp.port), d(srv.tcp.port);
    ASSERT_EQ(a.open(nullptr), 0) << a.st().asfcode;
    EXPECT_EQ(a.s()->flags, SL_FRAMED | SL_MUX | SL_CLIENT);
    EXPECT_EQ(a.body(), kRec);
    ASSERT_EQ(b.open(a.side.a), 0) << b.st().asfcode;
    ASSERT_EQ(c.open(a.side.a), 0) << c.st().asfcode;
    EXPECT_EQ(b.s()->id, 1);
    EXPECT_EQ(c.s()->id, 2);
    EXPECT_EQ(b.body(), kRec);
    EXPECT_EQ(a.s()->mux, c.s()->mux);
    EXPECT_EQ(a.s()->mux->count, 3);
    EXPECT_EQ(c.side.a->transport, a.side.a->transport);

    /* Requests of all three before any answer: whatever order the server's
    ** threads answer in, each session receives its own. */
    ASSERT_EQ(a.send("alpha"), 0);
    ASSERT_EQ(b.send("beta"), 0);
    ASSERT_EQ(c.send("gamma"), 0);
    EXPECT_EQ(c.next(), "2:gamma");
    EXPECT_EQ(a.next(), "0:alpha");
    EXPECT_EQ(b.next(), "1:beta");

    /* One leaves: its slot empties, the others go on. */
    ASSERT_EQ(sl_release(&b.st(), 0, nullptr), 0) << b.st().asfcode;
    EXPECT_EQ(a.s()->mux->count, 2);
    EXPECT_EQ(a.s()->mux->slots[1], nullptr);
    EXPECT_EQ(b.side.a->transport, nullptr);
    ASSERT_EQ(c.send("again"), 0);
    EXPECT_EQ(c.next(), "2:again");
    /* The lowest free slot is taken again. The server still has the
    ** session that was there (a client's leaving sends nothing), so it
    ** refuses the open with a session reject, and the join opens once more
    ** on a new transport. */
    EXPECT_EQ(sl_mux_free_slot(a.side.a), 1);
    ASSERT_EQ(d.open(a.side.a), 0) << d.st().asfcode;
    EXPECT_EQ(d.s()->id, 0);
    EXPECT_NE(d.s()->mux, a.s()->mux);
    EXPECT_EQ(a.s()->mux->count, 2);
    ASSERT_EQ(d.send("delta"), 0);
    ASSERT_EQ(a.send("more"), 0);
    EXPECT_EQ(a.next(), "0:more");
    EXPECT_EQ(d.next(), "0:delta");

    /* The first session may leave before the others. */
    ASSERT_EQ(sl_release(&a.st(), 0, nullptr), 0) << a.st().asfcode;
    EXPECT_EQ(a.side.a->transport, nullptr);
    EXPECT_EQ(c.s()->mux->count, 1);
    ASSERT_EQ(c.send("still"), 0);
    EXPECT_EQ(c.next(), "2:still");
    /* The last one closes the transport: every server thread ends. */
    ASSERT_EQ(sl_release(&c.st(), 0, nullptr), 0);
    EXPECT_EQ(c.s()->mux, nullptr);
    EXPECT_EQ(c.side.a->transport, nullptr);
    ASSERT_EQ(sl_release(&d.st(), 0, nullptr), 0);
    srv.finish();
    EXPECT_EQ(srv.transports, 2);
    EXPECT_EQ(srv.joined, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(srv.end_codes.size(), 4u);
}

TEST_F(SlMuxTest, FullTransportAndSessionRejectOpenNewTransports)
{
    MuxServer srv;
    srv.start(3, 2);
    MuxClient a(srv.tcp.port), b(srv.tcp.port), c(srv.tcp.port), r(srv.tcp.port);
    ASSERT_EQ(a.open(nullptr), 0) << a.st().asfcode;
    /* Slots 1 to 62 taken: a join takes 63, the next finds none free. */
    SlMux *mux = a.s()->mux;
    for (int i = 1; i < 63; i++) mux->slots[i] = a.side.a;
    ASSERT_EQ(b.open(a.side.a), 0) << b.st().asfcode;
    EXPECT_EQ(b.s()->id, 63);
    EXPECT_EQ(sl_mux_free_slot(a.side.a), -1);
    ASSERT_EQ(c.open(a.side.a), 0) << c.st().asfcode;
    EXPECT_EQ(c.s()->id, 0);
    EXPECT_NE(c.s()->mux, mux);
    EXPECT_NE(c.side.a->transport, a.side.a->transport);
    for (int i = 1; i < 63; i++) mux->slots[i] = nullptr;
    ASSERT_EQ(b.send("x"), 0);
    EXPECT_EQ(b.next(), "63:x");

    /* A session reject leaves the transport to the others and opens once
    ** more on a new one. */
    srv.join_reply = 7;
    ASSERT_EQ(r.open(a.side.a), 0) << r.st().asfcode;
    EXPECT_EQ(r.s()->id, 0);
    EXPECT_NE(r.s()->mux, mux);
    EXPECT_EQ(mux->count, 2);
    EXPECT_EQ(mux->slots[1], nullptr);
    ASSERT_EQ(r.send("y"), 0);
    EXPECT_EQ(r.next(), "0:y");
    ASSERT_EQ(a.send("z"), 0);
    EXPECT_EQ(a.next(), "0:z");
    for (MuxClient *m : {&b, &a, &c, &r}) ASSERT_EQ(sl_release(&m->st(), 0, nullptr), 0);
    srv.finish();
    EXPECT_EQ(srv.transports, 3);
    EXPECT_EQ(srv.joined, (std::vector<int32_t>{63}));
}

/* The completions of one asynchronous open: how many ran, and the code
** each saw. */
struct Completions {
    static std::vector<int32_t> codes;
    static void note(AsfStatus *st, AsfRequest *) { codes.push_back(st->asfcode); }
};
std::vector<int32_t> Completions::codes;

/* Runs the steps of c's asynchronous open, each a call of the status
** block's completion (the transport's reads and writes block with the
** status time-out), until the caller's completion has run; at most 16
** steps, an open that takes more is stuck. */
void drive(MuxClient &c)
{
    for (int i = 0; i < 16 && Completions::codes.empty(); i++) c.st().asyncfunc(&c.st(), nullptr);
    c.st().flags = ASF_SYNC;
}

/* An asynchronous open joins the shared transport as the synchronous one
** does: the open packet goes out at once and the state machine runs from
** the completions; a session reject, met in a completion, leaves the slot
** and opens once more on a new transport, and the caller's completion is
** called once, at the very end. */
TEST_F(SlMuxTest, AsynchronousOpenJoinsAndReopensAfterASessionReject)
{
    MuxServer srv;
    srv.start(2, 2);
    MuxClient a(srv.tcp.port), b(srv.tcp.port), r(srv.tcp.port);
    ASSERT_EQ(a.open(nullptr), 0) << a.st().asfcode;
    SlMux *mux = a.s()->mux;

    for (MuxClient *c : {&b, &r}) {
        c->st().flags = ASF_ASYNC;
        c->st().asyncfunc = Completions::note;
    }
    Completions::codes.clear();
    ASSERT_EQ(b.open(a.side.a), 0) << b.st().asfcode;
    EXPECT_EQ(b.s()->id, 1);
    EXPECT_EQ(mux->count, 2);
    EXPECT_NE(b.s()->state, SL_ST_ESTABLISHED) << "the reply is read in the completions";
    EXPECT_TRUE(Completions::codes.empty());
    drive(b);
    EXPECT_EQ(Completions::codes, (std::vector<int32_t>{0}));
    EXPECT_EQ(b.st().asyncfunc, Completions::note);
    EXPECT_EQ(b.s()->state, SL_ST_ESTABLISHED);
    EXPECT_EQ(b.s()->flags, SL_FRAMED | SL_MUX | SL_CLIENT);
    EXPECT_EQ(b.body(), kRec);
    EXPECT_EQ(b.side.a->transport, a.side.a->transport);
    ASSERT_EQ(b.send("beta"), 0);
    EXPECT_EQ(b.next(), "1:beta");

    srv.join_reply = 7;
    Completions::codes.clear();
    ASSERT_EQ(r.open(a.side.a), 0) << r.st().asfcode;
    EXPECT_EQ(r.s()->id, 2);
    drive(r);
    EXPECT_EQ(Completions::codes, (std::vector<int32_t>{0}));
    EXPECT_EQ(r.st().asyncfunc, Completions::note);
    ASSERT_EQ(r.s()->state, SL_ST_ESTABLISHED);
    ASSERT_EQ(r.s()->id, 0);
    EXPECT_NE(r.s()->mux, mux);
    EXPECT_NE(r.side.a->transport, a.side.a->transport);
    EXPECT_EQ(r.body(), kRec);
    EXPECT_EQ(mux->count, 2);
    EXPECT_EQ(mux->slots[2], nullptr);
    ASSERT_EQ(r.send("rho"), 0);
    EXPECT_EQ(r.next(), "0:rho");
    ASSERT_EQ(a.send("alpha"), 0);
    EXPECT_EQ(a.next(), "0:alpha");
    for (MuxClient *m : {&b, &a, &r}) ASSERT_EQ(sl_release(&m->st(), 0, nullptr), 0);
    srv.finish();
    EXPECT_EQ(srv.transports, 2);
    EXPECT_EQ(srv.joined, (std::vector<int32_t>{1}));
}

/* ---------------- the client's receive ---------------- */

/* A client session granted multiplexing by a scripted peer. */
struct GrantedClient : MuxClient {
    LoopbackPeer &peer;
    explicit GrantedClient(LoopbackPeer &p) : MuxClient(p.port()), peer(p) {}
    bool open_first()
    {
        peer.set_script({66, frame(2, 0xBD, kRec), false});
        return open(nullptr) == 0 && (s()->flags & SL_MUX) != 0;
    }
};

TEST_F(SlMuxTest, ServerAnswersAnotherSessionFirst)
{
    LoopbackPeer peer;
    GrantedClient a(peer);
    ASSERT_TRUE(a.open_first()) << a.st().asfcode;
    std::string got;
    ASSERT_TRUE(peer.wait_request(&got));
    EXPECT_EQ(got.substr(0, 6), bytes({0, 66, 1, 0xBD, 0, 0}));
    /* B's open: the peer answers data for A before B's session accept. */
    std::thread answer([&] {
        std::string open;
        if (!peer.wait_data(66, &open)) return;
        peer.send(frame(6, 0, "for-A", -1, 0) + frame(11, 0x81, kRec, -1, 4096) + frame(6, 1, "for-B", -1, 0) +
                  frame(6, 0, pattern(5000, 4), -1, 0) + frame(6, 1, "B-last", -1, 0));
    });
    MuxClient b(peer.port());
    int32_t rc = b.open(a.side.a);
    answer.join();
    ASSERT_EQ(rc, 0) << b.st().asfcode;
    ASSERT_TRUE(peer.wait_data(66, &got));
    EXPECT_EQ(got.substr(0, 6), bytes({0, 66, 10, 1, 0, 0}));
    EXPECT_EQ(b.body(), kRec);
    EXPECT_EQ(b.s()->id, 1);
    /* B reads A's large packet out of the way, whole, into A's inbox. */
    EXPECT_EQ(b.next(), "for-B");
    EXPECT_EQ(b.next(), "B-last");
    EXPECT_EQ(a.next(), "for-A");
    EXPECT_EQ(a.next(), pattern(5000, 4));
    /* Data for a session id of 64 or more, or an empty slot. */
    ASSERT_TRUE(peer.send(frame(6, 70, "x", -1, 0)));
    a.receive(&rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(a.st().asfcode, SL_E_FRAME);
    EXPECT_EQ(a.s()->state, SL_ST_FAILED);
}

TEST_F(SlMuxTest, OwnerThreadRule)
{
    /* Multiplexed: another thread is refused, before anything is read. */
    {
        LoopbackPeer peer;
        GrantedClient a(peer);
        ASSERT_TRUE(a.open_first());
        ASSERT_TRUE(peer.send(frame(6, 0, "mine", -1, 0)));
        int32_t rc = 0, code = 0;
        std::thread t([&] {
            a.receive(&rc);
            code = a.st().asfcode;
        });
        t.join();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(code, ASF_E_NOTOWNER);
        EXPECT_EQ(a.next(), "mine");
    }
    /* Not multiplexed: any thread may receive. */
    {
        LoopbackPeer peer;
        peer.set_script({66, frame(2, 0x3D, kRec), false});
        MuxClient a(peer.port());
        ASSERT_EQ(a.open(nullptr), 0);
        ASSERT_TRUE(peer.send("plain"));
        int32_t rc = -1;
        std::string got;
        std::thread t([&] { got = a.receive(&rc); });
        t.join();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(got, "plain");
    }
}

/* ---------------- the server's receive ---------------- */

/* A plain socket that opens a multiplexed transport to tcp and answers
** nothing of its own: the server's replies are read back whole. */
struct RawMuxClient : RawClient {
    explicit RawMuxClient(int port) : RawClient(port) {}
    /* A type-1 packet offering multiplexing and its accept. */
    bool open_first()
    {
        if (!write(frame(1, 0xBD, pattern(40), -1, 0))) return false;
        std::string got = read(6 + kRec.size());
        return got.size() == 6 + kRec.size() && (uint8_t)got[2] == 2 && (uint8_t)got[3] == 0xBD;
    }
    /* A type-10 packet for slot id; the answer's type and flags. */
    std::string join(int id)
    {
        if (!write(frame(10, (uint8_t)id, pattern(40, id), -1, 0))) return "";
        std::string got = read(6);
        if (got.size() < 6) return "";
        size_t len = ((size_t)(uint8_t)got[0] << 8) | (uint8_t)got[1];
        if (got.size() < len) got += read(len - got.size());
        return got.substr(2, 2);
    }
};

/* The transport and each session accepted by hand, each session's
** receive on its own thread. */
struct HandServer {
    Listen tcp;
    Listen mux{"sqlmux"};
    std::vector<std::unique_ptr<Served>> sv;
    explicit HandServer(int32_t bufsize = 0) : tcp("soctcp", bufsize) {}
    Served *accept(Listen &l, int32_t code = 0)
    {
        sv.push_back(std::make_unique<Served>());
        Served *s = sv.back().get();
        if (sl_accept_request(&l.side.st, s->side.a, &s->request, nullptr) != 0) return s;
        rscbufctl body;
        memset(&body, 0, sizeof body);
        body.p = body.buff = (uint8_t *)kRec.data();
        body.size = body.lbuff = (int32_t)kRec.size();
        sl_send_reply(&s->side.st, 1, code, &body);
        return s;
    }
    /* Accepts raw's transport while raw opens it. */
    Served *accept_raw(RawMuxClient &raw, bool *ok)
    {
        Served *s = nullptr;
        std::thread t([&] { s = accept(tcp); });
        *ok = raw.open_first();
        t.join();
        return s;
    }
    /* Accepts the join of raw in slot id; the answer's type and flags. */
    Served *accept_join(RawMuxClient &raw, int id, std::string *answer, int32_t code = 0)
    {
        Served *s = nullptr;
        std::thread t([&] { s = accept(mux, code); });
        *answer = raw.join(id);
        t.join();
        return s;
    }
    ~HandServer()
    {
        for (auto &s : sv)
            if (s->side.a->session != nullptr && s->side.a->session->mux != nullptr)
                sl_release(&s->side.st, 10, nullptr);
    }
};

/* Receives on a session's own thread until the receive fails (the
** transport went): what came, and the failure's code. A session keeps the
** receive channel after its data, so every session of a transport keeps
** reading, as a server's sessions do. */
struct Reader {
    std::string got;
    int32_t code = 0;
    std::thread t;
    explicit Reader(Served *sv)
        : t([this, sv] {
              for (;;) {
                  int32_t rc = 0;
                  std::string piece = receive_text(sv->side, &rc);
                  if (rc != 0) break;
                  got += piece;
              }
              code = sv->side.st.asfcode;
          })
    {
    }
    ~Reader()
    {
        if (t.joinable()) t.join();
    }
};

/* The control lock's view of the count, for a record other threads use. */
int32_t locked_count(SlMux *mux)
{
    asf_mutex_lock(mux->ctl);
    int32_t n = mux->count;
    asf_mutex_unlock(mux->ctl);
    return n;
}

TEST_F(SlMuxTest, WaitingServerSessionsGetTheirOwnDataAndWakeOnClose)
{
    HandServer hs;
    RawMuxClient raw(hs.tcp.port);
    bool ok = false;
    Served *s0 = hs.accept_raw(raw, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(s0->side.a->session->state, SL_ST_ESTABLISHED);
    ASSERT_EQ(s0->side.a->session->flags, SL_FRAMED | SL_MUX);
    /* The first session reads the open packets and queues them; the
    ** listener takes them in turn. Each session reads from then on. */
    Reader r0(s0);
    std::string reply1, reply2;
    Served *s1 = hs.accept_join(raw, 1, &reply1);
    EXPECT_EQ(reply1, bytes({11, 0x81}));
    ASSERT_EQ(s1->side.a->session->id, 1);
    Reader r1(s1);
    Served *s2 = hs.accept_join(raw, 2, &reply2);
    EXPECT_EQ(reply2, bytes({11, 0x82}));
    ASSERT_EQ(s2->side.a->session->id, 2);
    Reader r2(s2);
    EXPECT_EQ(locked_count(s0->side.a->session->mux), 3);
    /* Interleaved: each session gets its own bytes in order. */
    ASSERT_TRUE(raw.write(frame(6, 2, "c1", -1, 0) + frame(6, 1, "b1", -1, 0) + frame(6, 0, "a1", -1, 0) +
                          frame(6, 1, "b2", -1, 0) + frame(6, 2, "c2", -1, 0) + frame(6, 0, "a2", -1, 0)));
    /* Then the transport goes under the sessions waiting for it. */
    raw.s = (closesocket(raw.s), INVALID_SOCKET);
    r0.t.join();
    r1.t.join();
    r2.t.join();
    EXPECT_EQ(r0.got, "a1a2");
    EXPECT_EQ(r1.got, "b1b2");
    EXPECT_EQ(r2.got, "c1c2");
    /* One read the end of the transport; the others were woken as broken
    ** (or found it broken). */
    int broken = 0;
    for (int32_t c : {r0.code, r1.code, r2.code}) broken += c == SL_E_FRAME ? 1 : 0;
    EXPECT_GE(broken, 2) << r0.code << " " << r1.code << " " << r2.code;
}

/* What the receive channel of one transport reported to its test hook:
** whether session 0 has taken the channel, and the first event of the
** reader's wake-up (SL_HOOK_WAKE_LOCKING or SL_HOOK_WAKE_SENT). */
struct ChannelEvents {
    std::mutex m;
    std::condition_variable cv;
    SlMux *mux = nullptr;
    bool taken0 = false;
    int32_t wake = 0;
};
std::atomic<ChannelEvents *> g_channel_events{nullptr};

void record_channel_event(SlMux *mux, int32_t event, int32_t id)
{
    ChannelEvents *w = g_channel_events.load();
    if (w == nullptr) return;
    std::lock_guard<std::mutex> g(w->m);
    if (mux != w->mux) return;
    if (event == SL_HOOK_TAKEN && id == 0) w->taken0 = true;
    if (event != SL_HOOK_TAKEN && w->wake == 0) w->wake = event;
    w->cv.notify_all();
}

/* Sets the channel hook for one test and clears it however the test ends. */
struct ChannelHookGuard {
    explicit ChannelHookGuard(ChannelEvents *w)
    {
        g_channel_events = w;
        sl_mux_hook_set(record_channel_event);
    }
    ~ChannelHookGuard()
    {
        sl_mux_hook_set(nullptr);
        g_channel_events = nullptr;
    }
};

/* A session that has found the channel taken and is about to wait for it
** (its wait state 1, the receive lock still held, its wait not yet begun)
** when the transport ends under the session reading it: the wake-up reaches
** it, as the reader's signal to the waiting sessions waits for the receive
** lock. The order is forced through the channel's test hook: the reader
** has taken the channel before the session takes the receive lock, and the
** session begins its wait only once the reader has either come to the
** receive lock or sent its wake-ups. Wake-ups sent while the session holds
** the lock in that window are lost (the session would wait for good): the
** test fails then, at once. */
TEST_F(SlMuxTest, SessionAboutToWaitIsWokenWhenTheTransportEnds)
{
    /* Before the server: its threads end before the hook's events go. */
    ChannelEvents events;
    ChannelHookGuard guard(&events);
    HandServer hs;
    RawMuxClient raw(hs.tcp.port);
    bool ok = false;
    Served *s0 = hs.accept_raw(raw, &ok);
    ASSERT_TRUE(ok);
    SlMux *mux = s0->side.a->session->mux;
    {
        std::lock_guard<std::mutex> g(events.m);
        events.mux = mux;
    }
    /* s0 reads (and queues the open), then waits for the channel, which
    ** the accept leaves with s1. */
    Reader r0(s0);
    std::string reply1;
    Served *s1 = hs.accept_join(raw, 1, &reply1);
    ASSERT_EQ(reply1, bytes({11, 0x81}));
    SlSession *w = s1->side.a->session;
    ASSERT_EQ(w->mux, mux);
    ASSERT_NE(w->recv.cond, nullptr);
    /* The deadlines only bound a reader that never comes. */
    auto wait_for = [&](auto done) {
        std::unique_lock<std::mutex> g(events.m);
        return events.cv.wait_for(g, std::chrono::seconds(60), done);
    };
    /* s1 hands the channel on, and s0 takes it and reads the transport.
    ** (s0 took it once before, for the open.) */
    {
        std::lock_guard<std::mutex> g(events.m);
        events.taken0 = false;
    }
    ASSERT_EQ(sl_recv_pass_on(&s1->side.st), 0);
    ASSERT_TRUE(wait_for([&] { return events.taken0; }));
    /* Then s1 finds it taken, as sl_recv_acquire does, and the transport
    ** ends before its wait begins. */
    ASSERT_EQ(asf_mutex_lock(mux->recv.lock), 0);
    ASSERT_EQ(asf_mutex_lock(mux->ctl), 0);
    mux->wait[1] = 1;
    asf_mutex_unlock(mux->ctl);
    raw.s = (closesocket(raw.s), INVALID_SOCKET);
    wait_for([&] { return events.wake != 0; });
    int32_t first = 0;
    {
        std::lock_guard<std::mutex> g(events.m);
        first = events.wake;
    }
    EXPECT_EQ(first, SL_HOOK_WAKE_LOCKING) << "the wake-ups were sent (event " << first
                                           << ") while the session about to wait held the receive lock: lost";
    if (first == SL_HOOK_WAKE_LOCKING) {
        /* The reader waits for the receive lock, which the wait lets go. */
        for (;;) {
            ASSERT_EQ(asf_mutex_lock(mux->ctl), 0);
            int32_t state = mux->wait[1];
            asf_mutex_unlock(mux->ctl);
            if (state != 1) break;
            ASSERT_EQ(asf_cond_wait(w->recv.cond, mux->recv.lock), 0);
        }
    }
    ASSERT_EQ(asf_mutex_lock(mux->ctl), 0);
    EXPECT_EQ(mux->wait[1], 2);
    EXPECT_EQ(mux->broken, 1);
    asf_mutex_unlock(mux->ctl);
    asf_mutex_unlock(mux->recv.lock);
    r0.t.join();
    EXPECT_NE(r0.code, 0);
    /* Its receive then fails at once, as broken. */
    int32_t rc = 0;
    receive_text(s1->side, &rc);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(s1->side.st.asfcode, SL_E_FRAME);
}

TEST_F(SlMuxTest, OpenForATakenSlotIsRejectedAndTheSlotKept)
{
    HandServer hs;
    RawMuxClient raw(hs.tcp.port);
    bool ok = false;
    Served *s0 = hs.accept_raw(raw, &ok);
    ASSERT_TRUE(ok);
    Reader r0(s0);
    std::string first, second;
    Served *s1 = hs.accept_join(raw, 1, &first);
    EXPECT_EQ(first, bytes({11, 0x81}));
    Reader r1(s1);
    /* The second open names slot 1 again: a session reject, and the
    ** session in slot 1 is left alone. */
    Served *dup = hs.accept_join(raw, 1, &second);
    EXPECT_EQ(second, bytes({12, 0x81}));
    EXPECT_EQ(dup->side.a->session->state, SL_ST_FAILED);
    SlMux *mux = s1->side.a->session->mux;
    ASSERT_EQ(sl_release(&dup->side.st, 10, nullptr), 0);
    EXPECT_EQ(locked_count(mux), 2);
    ASSERT_TRUE(raw.write(frame(6, 1, "still-one", -1, 0) + frame(6, 0, "zero", -1, 0)));
    /* The end of the transport comes after both packets. */
    raw.s = (closesocket(raw.s), INVALID_SOCKET);
    r1.t.join();
    r0.t.join();
    EXPECT_EQ(r1.got, "still-one");
    EXPECT_EQ(r0.got, "zero");
}

TEST_F(SlMuxTest, OpenWithoutListenerIsRefusedAndItsBodySkippedAcrossReads)
{
    /* A small receive buffer: the open's body spans at least three reads. */
    HandServer hs(140);
    RawMuxClient raw(hs.tcp.port);
    bool ok = false;
    Served *s0 = hs.accept_raw(raw, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(s0->side.a->session->flags, SL_FRAMED | SL_MUX);
    /* Granted while the listener was there; now there is none. */
    hs.mux.release();
    ASSERT_EQ(sl_mux_listening(), 0);
    std::string got;
    int32_t rc = -1;
    std::thread r0([&] { got = receive_text(s0->side, &rc); });
    ASSERT_TRUE(raw.write(frame(10, 1, pattern(400, 9), -1, 0)));
    std::string reject = raw.read(22);
    ASSERT_TRUE(raw.write(frame(6, 0, "after", -1, 0)));
    r0.join();
    EXPECT_EQ(reject, bytes({0, 22, 12, 0x80, 0, 0}) + std::string(16, '\0'));
    EXPECT_EQ(rc, 0) << s0->side.st.asfcode;
    EXPECT_EQ(got, "after");
    raw.s = (closesocket(raw.s), INVALID_SOCKET);
}

TEST_F(SlMuxTest, ListenerWaitsForTheNextOpenOfAnyTransport)
{
    HandServer hs;
    RawMuxClient one(hs.tcp.port), two(hs.tcp.port);
    bool ok1 = false, ok2 = false;
    Served *s0 = hs.accept_raw(one, &ok1);
    Served *t0 = hs.accept_raw(two, &ok2);
    ASSERT_TRUE(ok1 && ok2);
    /* The listener waits on an empty queue before any open is sent. */
    Served *j = nullptr;
    std::thread acc([&] { j = hs.accept(hs.mux); });
    Reader r0(s0);
    Reader rt(t0);
    EXPECT_EQ(two.join(5), bytes({11, 0x85}));
    acc.join();
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->side.a->session->id, 5);
    EXPECT_EQ(j->side.a->session->mux, t0->side.a->session->mux);
    Reader rj(j);
    one.s = (closesocket(one.s), INVALID_SOCKET);
    two.s = (closesocket(two.s), INVALID_SOCKET);
}

/* A receive whose session holds the channel and fails on a receive slot
** that holds another buffer: the other sessions of the transport are woken
** at once, as broken, not when the failed session is released. */
TEST_F(SlMuxTest, SessionFailingOnItsSlotWakesTheOthersAtOnce)
{
    HandServer hs;
    RawMuxClient raw(hs.tcp.port);
    bool ok = false;
    Served *s0 = hs.accept_raw(raw, &ok);
    ASSERT_TRUE(ok);
    /* s0 reads the open and waits for the channel, which the accept leaves
    ** with s1. */
    std::promise<int32_t> code0;
    std::future<int32_t> ended0 = code0.get_future();
    std::thread r0([&] {
        int32_t rc = 0;
        for (;;) {
            receive_text(s0->side, &rc);
            if (rc != 0) break;
        }
        code0.set_value(s0->side.st.asfcode);
    });
    std::string reply1;
    Served *s1 = hs.accept_join(raw, 1, &reply1);
    ASSERT_EQ(reply1, bytes({11, 0x81}));
    /* A buffer of no one's in s1's receive slot. */
    uint8_t bytes_of_other[16];
    rscbufctl other;
    memset(&other, 0, sizeof other);
    other.p = other.buff = bytes_of_other;
    other.lbuff = (int32_t)sizeof bytes_of_other;
    rscbufctl *was = nullptr;
    asf_assoc_take_buffer(s1->side.a, DRV_SLOT_RECV, &was);
    ASSERT_EQ(asf_assoc_put_buffer(s1->side.a, DRV_SLOT_RECV, &other), 0);
    int32_t rc = 0;
    receive_text(s1->side, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(s1->side.st.asfcode, ASF_E_MUTEX);
    EXPECT_EQ(s1->side.a->session->state, SL_ST_FAILED);
    bool woken = ended0.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(woken) << "the waiting session was not woken";
    /* The foreign buffer out of the slot, the session's own back. */
    rscbufctl *cur = nullptr;
    asf_assoc_take_buffer(s1->side.a, DRV_SLOT_RECV, &cur);
    EXPECT_EQ(cur, &other);
    if (was != nullptr) asf_assoc_put_buffer(s1->side.a, DRV_SLOT_RECV, was);
    if (!woken) sl_release(&s1->side.st, 10, nullptr); /* lets it go */
    r0.join();
    if (woken) {
        EXPECT_EQ(ended0.get(), SL_E_FRAME);
    }
    raw.s = (closesocket(raw.s), INVALID_SOCKET);
}

/* An open packet queued for a listener that is released before it takes
** it: the channel goes back to the session that read the packet, which
** refuses the open (a session reject) and drops its body, and the
** transport's own data still reaches it. */
TEST_F(SlMuxTest, OpenQueuedForAReleasedListenerIsRefusedAndTheChannelKept)
{
    HandServer hs;
    RawMuxClient raw(hs.tcp.port);
    bool ok = false;
    Served *s0 = hs.accept_raw(raw, &ok);
    ASSERT_TRUE(ok);
    std::string got;
    int32_t rc = -1;
    std::thread r0([&] { got = receive_text(s0->side, &rc); });
    ASSERT_TRUE(raw.write(frame(10, 1, pattern(40, 1), -1, 0)));
    /* Waits for the packet to be queued for the listener, as its accept
    ** would. */
    asf_global *g = asf_global_get(0);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(asf_mutex_lock(g->mutex), 0);
    SlMuxListener *node = (SlMuxListener *)g->mux_listeners;
    while (node != nullptr && node->listener != hs.mux.side.a) node = node->next;
    asf_mutex_unlock(g->mutex);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(asf_mutex_lock(node->lock), 0);
    while (node->head == nullptr) ASSERT_EQ(asf_cond_wait(node->cond, node->lock), 0);
    asf_mutex_unlock(node->lock);
    /* The listener goes without taking it. */
    hs.mux.release();
    std::string reject = raw.read(22);
    EXPECT_EQ(reject, bytes({0, 22, 12, 0x80, 0, 0}) + std::string(16, '\0'));
    ASSERT_TRUE(raw.write(frame(6, 0, "after", -1, 0)));
    r0.join();
    EXPECT_EQ(rc, 0) << s0->side.st.asfcode;
    EXPECT_EQ(got, "after");
    raw.s = (closesocket(raw.s), INVALID_SOCKET);
}

} // namespace
