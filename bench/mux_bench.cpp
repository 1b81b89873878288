/*
** Multiplexed sessions against separate transports and plain sockets: 8
** client sessions on one multiplexed transport (slot 0 and 7 joined
** sessions), 8 sessions on 8 transports, and 8 plain TCP connections
** (send/recv), each making COUNT round trips of 64 bytes and of 4 KB on the
** owner thread (the sessions take turns, one round trip each), against an
** in-process server that echoes every piece on a thread per session (a
** multiplexing listener takes the joins). Prints each round, the median
** and minimum of each side and the ratios multiplexed / 8 transports and
** multiplexed / plain. Trusts nothing it reads: an echo that differs stops
** the run with status 1.
**
**   mux_bench [ROUNDS] [COUNT]       default 3 rounds, 20000 round trips
*/
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asf/al/al_internal.h"
#include "asf/ns/ns_sqlhosts.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/tl/tl_api.h"
#include "oslib/os_thread.h"
#include "platform/win_winsock.h"

#undef select

namespace
{

// Eight client sessions and their in-process echo server run in one process. Each run builds a
// server, opens the clients one after another, times the round trips on the calling thread and
// then tears the clients down before the server's threads are joined. A run reports failure as -1
// seconds, which main turns into exit status 1.
constexpr int kSessions = 8;
constexpr int32_t kBuffer = 8192;
const std::string kReply = "MUX-BENCH-REPLY";

// Builds a fresh synchronous status block for a. Side calls it first with null, because the
// association does not exist until asf_assoc_new returns, and again once there is one to name.
AsfStatus status_for(asf_assoc *a)
{
    AsfStatus st;
    memset(&st, 0, sizeof st);
    st.flags = ASF_SYNC;
    st.timeout = 30000;
    st.ascid = a;
    return st;
}

/* An association with a session record, and its status block. */
struct Side {
    asf_assoc *a = nullptr;
    AsfStatus st;
    explicit Side(int32_t kind)
    {
        st = status_for(nullptr);
        a = asf_assoc_new(&st, kind, nullptr);
        st = status_for(a);
        asf_assoc_set_request(&st, 0, "ol", "soctcp");
    }
    ~Side()
    {
        if (asf_assoc_valid(a)) asf_assoc_destroy(a);
    }
};

/* Transport parameters of an address text. */
struct Params {
    EntryOptions opt;
    std::string text;
    DrvParams p;
    // p points into this object's own opt and text, so a Params must stay where it was built: a
    // copy would still point into its source.
    explicit Params(const std::string &address, uint8_t multiplex = 0) : text(address)
    {
        memset(&opt, 0, sizeof opt);
        opt.link_flags = 1;
        opt.buffer_size = kBuffer;
        opt.multiplex = multiplex;
        memset(&p, 0, sizeof p);
        p.address.kind = 1;
        p.address.text = text.data();
        p.options = &opt;
    }
};

// The listeners ask for port 0, so the number in use is known only from the bound socket. Returns
// it in host byte order, or -1 when the socket cannot be asked.
int port_of_fd(int32_t fd)
{
    struct sockaddr_in sa;
    int len = (int)sizeof sa;
    if (getsockname((SOCKET)fd, (struct sockaddr *)&sa, &len) != 0) return -1;
    return ntohs(sa.sin_port);
}

/* Sends size bytes of data as one data packet from a's own send buffer. */
bool send_bytes(Side &s, const char *data, size_t size)
{
    rscbufctl *b = nullptr;
    // On return from the take, b->size is the room in the buffer; below it becomes the number of
    // bytes to send. A message larger than the room is refused before the copy.
    if (asf_assoc_take_buffer(s.a, DRV_SLOT_SEND, &b) != 0 || b == nullptr || (size_t)b->size < size) return false;
    memcpy(b->p, data, size);
    b->size = (int32_t)size;
    return sl_send_data(&s.st, b) == 0;
}

/* The in-process server: accepts transports and joins, echoes every piece. */
struct Server {
    Side tcp{ASF_KIND_LISTENER};
    Side mux{ASF_KIND_LISTENER};
    Params tcp_params{"127.0.0.1|0|soctcp"};
    Params mux_params{"127.0.0.1|0|sqlmux"};
    int port = -1;
    // Guards sessions: in a multiplexed run two accepting threads, one per listener, add to it at
    // the same time.
    std::mutex mu;
    // Held through pointers so that a Side keeps its address while the vector grows; the echo
    // threads work on raw Side pointers.
    std::vector<std::unique_ptr<Side>> sessions;
    std::vector<std::thread> threads;
    bool ok = false;

    // Any early return leaves ok false, which run_sessions reads as a failed run.
    Server()
    {
        SlListenParams lp = {0, 61};
        if (sl_listen(&tcp.st, &tcp_params.p, &lp) != 0) return;
        // Side's constructor asked for soctcp; this listener has to ask for sqlmux before it
        // listens.
        asf_assoc_set_request(&mux.st, 0, "ol", "sqlmux");
        if (sl_listen(&mux.st, &mux_params.p, &lp) != 0) return;
        // The port of the transport listener is enough for every client: joining sessions give the
        // same address and name the association they share.
        port = port_of_fd(((SockPriv *)tcp.a->transport->conn.priv)->fd);
        ok = port > 0;
    }
    Side *add()
    {
        std::lock_guard<std::mutex> g(mu);
        sessions.push_back(std::make_unique<Side>(ASF_KIND_SERVER));
        return sessions.back().get();
    }
    // Runs on the session's own thread until a receive or a send fails, or no data comes, and then
    // releases the session. Each piece is copied into the send buffer and sent before the next
    // receive, so echoes keep their order.
    static void serve(Side *sv)
    {
        for (;;) {
            rscbufctl *d = nullptr;
            if (sl_receive_data(&sv->st, &d) != 0 || d == nullptr) break;
            if (!send_bytes(*sv, (const char *)d->p, (size_t)d->size)) break;
        }
        sl_release(&sv->st, 10, nullptr);
    }
    /* Accepts n sessions on listener l (the transport listener or the
    ** multiplexing one), each served on its own thread. */
    void accept(Side *l, int n)
    {
        // l and n are captured by value because accept returns while the thread is still running.
        // The captured this stays valid because finish joins the thread before the server goes
        // away.
        threads.emplace_back([this, l, n] {
            std::vector<std::thread> own;
            for (int i = 0; i < n; i++) {
                Side *sv = add();
                rscbufctl *request = nullptr;
                if (sl_accept_request(&l->st, sv->a, &request, nullptr) != 0) break;
                asf_free(nullptr, request);
                // The reply body borrows the 15 bytes of kReply, a constant that outlives every
                // session, so nothing here is freed.
                rscbufctl body;
                memset(&body, 0, sizeof body);
                body.p = body.buff = (uint8_t *)kReply.data();
                body.size = body.lbuff = (int32_t)kReply.size();
                // The reply goes out before the echo thread starts, so two threads do not work on
                // this association at once.
                if (sl_send_reply(&sv->st, 1, 0, &body) != 0) break;
                own.emplace_back([sv] { serve(sv); });
            }
            // Joining the echo threads here means that finish, by joining the accepting thread,
            // has waited for them too.
            for (auto &t : own) t.join();
        });
    }
    // The threads must end before sessions is cleared, since they use its Sides. Clients have to
    // be gone first, as the echo loops run until their receive fails. A second call, from the
    // destructor, finds both vectors empty and does nothing.
    void finish()
    {
        for (auto &t : threads) t.join();
        threads.clear();
        std::lock_guard<std::mutex> g(mu);
        sessions.clear();
    }
    ~Server()
    {
        finish();
        // Runs in the destructor body, while the listeners' associations still exist; the Side
        // members destroy them afterwards.
        if (mux.a->session != nullptr && mux.a->session->mux != nullptr) sl_release(&mux.st, 10, nullptr);
        if (tcp.a->session != nullptr && tcp.a->session->mux != nullptr) sl_release(&tcp.st, 10, nullptr);
    }
};

/* A client session. */
struct Client {
    Side side{ASF_KIND_CLIENT};
    Params params;
    std::string request = std::string(60, 'r');
    rscbufctl req;
    rscbufctl *reply = nullptr;
    // req points at this object's own request text, so a Client must not move; run_sessions keeps
    // each one behind a unique_ptr.
    Client(int port, uint8_t multiplex) : params("127.0.0.1|" + std::to_string(port) + "|soctcp", multiplex)
    {
        memset(&req, 0, sizeof req);
        req.p = (uint8_t *)request.data();
        req.size = (int32_t)request.size();
    }
    // With shared null the session opens its own transport; otherwise it joins the one shared is
    // on. The reply is kept until the destructor frees it.
    bool open(asf_assoc *shared)
    {
        return sl_connect(&side.st, SL_FORM_BINARY | 2, &params.p, 61, &req, &reply, shared) == 0;
    }
    ~Client()
    {
        asf_free(nullptr, reply);
        if (side.a->session != nullptr && side.a->session->state != SL_ST_RELEASED)
            sl_release(&side.st, 10, nullptr);
    }
    /* One round trip of msg: sent, and its echo read back whole. */
    bool round_trip(const std::string &msg)
    {
        if (!send_bytes(side, msg.data(), msg.size())) return false;
        // The echo may come back in several pieces: 4096 bytes arriving as two of 2048 take got
        // from 0 to 2048 to 4096. Each piece is compared at its own offset.
        size_t got = 0;
        while (got < msg.size()) {
            rscbufctl *d = nullptr;
            if (sl_receive_data(&side.st, &d) != 0 || d == nullptr) return false;
            // The length is tested before memcmp, so a piece running past the message fails
            // instead of being compared beyond its end.
            if (got + (size_t)d->size > msg.size() || memcmp(d->p, msg.data() + got, (size_t)d->size) != 0)
                return false;
            got += (size_t)d->size;
        }
        return true;
    }
};

using Clock = std::chrono::steady_clock;

/* 8 sessions through the session layer, multiplexed on one transport or
** on 8; seconds, or -1 on a failure. */
double run_sessions(bool multiplexed, size_t size, int count)
{
    // Declared before clients, so on an early return the clients are destroyed first and the
    // server's threads can see their sessions end.
    Server server;
    if (!server.ok) return -1;
    // The accept counts must match the clients opened below: 1 transport plus 7 joins when
    // multiplexed, otherwise 8 transports.
    server.accept(&server.tcp, multiplexed ? 1 : kSessions);
    if (multiplexed) server.accept(&server.mux, kSessions - 1);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kSessions; i++) {
        clients.push_back(std::make_unique<Client>(server.port, multiplexed ? 1 : 0));
        if (!clients.back()->open(multiplexed && i > 0 ? clients[0]->side.a : nullptr)) return -1;
    }
    // Without this check a session that had quietly got its own transport would be timed as
    // multiplexed.
    if (multiplexed && clients.back()->side.a->transport != clients[0]->side.a->transport) return -1;
    std::string msg(size, 'm');
    double secs = -1;
    {
        auto t0 = Clock::now();
        bool ok = true;
        for (int k = 0; k < count && ok; k++)
            for (auto &c : clients) {
                // The first byte runs from a to z with the round trip, so an echo left over from
                // the previous one does not match.
                msg[0] = (char)('a' + k % 26);
                if (!c->round_trip(msg)) {
                    ok = false;
                    break;
                }
            }
        if (ok) secs = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    /* Joined sessions go first, the transport with the last. */
    for (int i = kSessions - 1; i >= 0; i--) clients[(size_t)i].reset();
    // Has to follow the client teardown above; joining while clients were still open would wait on
    // echo loops that are still receiving.
    server.finish();
    return secs;
}

/* 8 plain TCP connections, echoed by a thread each; seconds or -1. */
double run_plain(size_t size, int count)
{
    SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.S_un.S_addr = htonl(0x7f000001);
    if (bind(l, (struct sockaddr *)&sa, sizeof sa) != 0 || listen(l, kSessions) != 0) return -1;
    int len = (int)sizeof sa;
    // bind was given port 0; this puts the chosen port into sa, which the connects below use.
    getsockname(l, (struct sockaddr *)&sa, &len);
    std::vector<SOCKET> cs;
    std::vector<std::thread> echo;
    for (int i = 0; i < kSessions; i++) {
        SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
        // connect can finish before accept is called on this same thread, because the listening
        // socket's backlog completes the handshake.
        if (connect(c, (struct sockaddr *)&sa, sizeof sa) != 0) return -1;
        SOCKET s = accept(l, nullptr, nullptr);
        int one = 1;
        // Set on both ends, so that small messages are not held back waiting for more data.
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, (const char *)&one, sizeof one);
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&one, sizeof one);
        cs.push_back(c);
        echo.emplace_back([s] {
            char buf[kBuffer];
            for (;;) {
                int n = recv(s, buf, sizeof buf, 0);
                if (n <= 0) break;
                for (int at = 0; at < n;) {
                    int w = send(s, buf + at, n - at, 0);
                    if (w <= 0) break;
                    at += w;
                }
            }
            closesocket(s);
        });
    }
    closesocket(l);
    std::string msg(size, 'p');
    std::vector<char> buf(size);
    bool ok = true;
    auto t0 = Clock::now();
    for (int k = 0; k < count && ok; k++)
        for (SOCKET c : cs) {
            msg[0] = (char)('a' + k % 26);
            for (size_t at = 0; at < size && ok;) {
                int w = send(c, msg.data() + at, (int)(size - at), 0);
                ok = w > 0;
                // A failed send returns a negative value, which would wrap as size_t, so at moves
                // by positive counts alone.
                at += w > 0 ? (size_t)w : 0;
            }
            for (size_t at = 0; at < size && ok;) {
                int n = recv(c, buf.data() + at, (int)(size - at), 0);
                ok = n > 0;
                at += n > 0 ? (size_t)n : 0;
            }
            ok = ok && memcmp(buf.data(), msg.data(), size) == 0;
        }
    double secs = ok ? std::chrono::duration<double>(Clock::now() - t0).count() : -1;
    // Closing the clients makes each echo thread's recv return 0, which lets the joins below
    // finish.
    for (SOCKET c : cs) closesocket(c);
    for (auto &t : echo) t.join();
    return secs;
}

// Takes a copy, so the caller's order is kept, and needs at least one value. Of 1, 2, 3 and 6 it
// gives (2 + 3) / 2 = 2.5; main's minimum of 3 rounds rules out an empty list.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    int count = argc > 2 ? atoi(argv[2]) : 20000;
    // atoi gives 0 for text that is not a number, so such arguments end here as well.
    if (rounds < 3 || count < 1) {
        fprintf(stderr, "usage: mux_bench [ROUNDS >= 3] [COUNT]\n");
        return 2;
    }
    static AsfProtocolSelect all = {"", -1, "", -1, 1};
    AsfRequest r;
    req_init(ASF_REQ_INIT, &r);
    r.p.init.flags = 0x11;
    r.p.init.value_a = 10;
    r.p.init.value_c = 100;
    r.p.init.nselect = 1;
    r.p.init.select = &all;
    AsfStatus st = status_for(nullptr);
    if (asf_request(&st, &r) != 0 || asf_owner_set() != 0) {
        fprintf(stderr, "mux_bench: the layer could not be initialised: %d\n", st.asfcode);
        return 1;
    }
    printf("8 sessions, %d round trips each, %d rounds (seconds)\n", count, rounds);
    for (size_t size : {(size_t)64, (size_t)4096}) {
        std::vector<double> mux, eight, plain;
        for (int i = 0; i < rounds; i++) {
            /* The sides take turns within each round. */
            double m = run_sessions(true, size, count);
            double e = run_sessions(false, size, count);
            double p = run_plain(size, count);
            // All three sides have run by now; a negative time from any of them ends the program
            // without printing the round.
            if (m < 0 || e < 0 || p < 0) {
                fprintf(stderr, "mux_bench: a run failed (%zu bytes, round %d)\n", size, i + 1);
                return 1;
            }
            printf("%5zu B round %d: multiplexed %.3f  8 transports %.3f  plain %.3f\n", size, i + 1, m, e, p);
            mux.push_back(m);
            eight.push_back(e);
            plain.push_back(p);
        }
        double mm = median(mux), me = median(eight), mp = median(plain);
        double nm = *std::min_element(mux.begin(), mux.end()), ne = *std::min_element(eight.begin(), eight.end()),
               np = *std::min_element(plain.begin(), plain.end());
        printf("%5zu B median: multiplexed %.3f  8 transports %.3f  plain %.3f\n", size, mm, me, mp);
        printf("%5zu B minimum: multiplexed %.3f  8 transports %.3f  plain %.3f\n", size, nm, ne, np);
        // Divides the two medians, not the ratios of single rounds: 2.30 s against 2.00 s prints
        // 1.15. The target is printed for comparison and does not change the exit status.
        printf("%5zu B ratio multiplexed / 8 transports: median %.2f, minimum %.2f (target 1.15)\n", size, mm / me,
               nm / ne);
        printf("%5zu B ratio multiplexed / plain: median %.2f, minimum %.2f (target 1.5)\n", size, mm / mp, nm / np);
    }
    return 0;
}
