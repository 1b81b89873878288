/*
** Loopback throughput of the transport layer and socket driver against the
** C library's own send and recv: ping-pong of 64-byte and 4 KB messages and
** a one-way stream, through tl_send/tl_receive with no time-out and with a
** 5000 ms time-out (one readiness wait per call), and the same stream
** through a raw connection of the connection layer (asf_raw_send and
** asf_raw_receive in 32 KB calls, the other side on the transport layer)
** against the transport layer and the plain calls; the raw send stream also
** against the transport sending the same calls in pieces of the raw send
** buffer's room (what the raw send cost while it copied each call into the
** lent buffer piece by piece; it now writes a call above the room whole).
** The stream's floor is the plain calls timed against themselves in the
** same rounds. Prints each round, the median and minimum of each side and
** their ratios, and the processor time of each side (both threads).
**
**   tl_bench [ROUNDS] [STREAM_MIB]       default 3 rounds, 256 MiB
**
** TL_BENCH_ROWS, when set, runs only the rows whose name begins with one of
** its comma-separated prefixes (e.g. "ping-pong 64 B (no" for one row, to
** count its system calls alone); unset, every row runs.
*/
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "asf/al/asf_raw.h"
#include "asf/ns/ns_sqlhosts.h"
#include "asf/tl/tl_api.h"
#include "oslib/nt_security.h"
#include "sqlclient/core/rt_thread.h"
#include "platform/win_winsock.h"

/* The initialise request's protocol choice, not the socket call. */
#undef select

bool glibc_pingpong(size_t size, int count);
bool glibc_stream(size_t total, size_t chunk);
void bench_pin_thread(int which);
void bench_unpin_thread();

namespace
{

const size_t kChunk = 32768;

AsfStatus status_for(asf_assoc *a, int32_t timeout)
{
    AsfStatus st;
    memset(&st, 0, sizeof st);
    st.flags = ASF_SYNC;
    st.timeout = timeout;
    st.ascid = a;
    return st;
}

struct Conn {
    asf_assoc *l = nullptr, *c = nullptr, *s = nullptr;
    AsfStatus ls, cs, ss;
    bool ok = false;
    explicit Conn(int32_t timeout)
    {
        AsfStatus st = status_for(nullptr, -1);
        l = asf_assoc_new(&st, ASF_KIND_LISTENER, nullptr);
        c = asf_assoc_new(&st, ASF_KIND_CLIENT, nullptr);
        s = asf_assoc_new(&st, ASF_KIND_SERVER, nullptr);
        ls = status_for(l, -1);
        cs = status_for(c, timeout);
        ss = status_for(s, timeout);
        EntryOptions o;
        memset(&o, 0, sizeof o);
        o.link_flags = 1;
        o.buffer_size = (int32_t)kChunk;
        std::string lt = "127.0.0.1|0|soctcp";
        DrvParams p;
        memset(&p, 0, sizeof p);
        p.address.kind = 1;
        p.address.text = lt.data();
        p.options = &o;
        if (tl_listen(&ls, &p, 0) != 0) return;
        struct sockaddr_in sa;
        int len = sizeof sa;
        getsockname((SOCKET)((SockPriv *)l->transport->conn.priv)->fd, (struct sockaddr *)&sa,
                    &len);
        std::string ct = "127.0.0.1|" + std::to_string(ntohs(sa.sin_port)) + "|soctcp";
        p.address.text = ct.data();
        if (tl_connect(&cs, &p) != 0) return;
        ok = tl_accept(&ls, s, nullptr) == 0;
    }
    ~Conn()
    {
        for (auto [a, st] : {std::pair{c, &cs}, std::pair{s, &ss}, std::pair{l, &ls}}) {
            if (a->transport != nullptr) tl_close(st, 0);
            asf_assoc_destroy(a);
        }
    }
};

bool tl_send_all(AsfStatus *st, uint8_t *p, size_t n)
{
    rscbufctl b;
    memset(&b, 0, sizeof b);
    b.p = b.buff = p;
    b.size = b.lbuff = (int32_t)n;
    b.type = -2;
    return tl_send(st, &b) == 0;
}

bool tl_recv_all(AsfStatus *st, uint8_t *p, size_t n)
{
    while (n > 0) {
        rscbufctl b;
        memset(&b, 0, sizeof b);
        b.p = b.buff = p;
        b.size = b.lbuff = (int32_t)n;
        b.type = -2;
        rscbufctl *bp = &b;
        if (tl_receive(st, &bp) != 0) return false;
        p += b.size;
        n -= (size_t)b.size;
    }
    return true;
}

bool tl_pingpong(size_t size, int count, int32_t timeout)
{
    Conn k(timeout);
    if (!k.ok) return false;
    bench_pin_thread(0);
    std::thread echo([&] {
        bench_pin_thread(1);
        std::vector<uint8_t> b(size);
        for (int i = 0; i < count; i++)
            if (!tl_recv_all(&k.ss, b.data(), size) || !tl_send_all(&k.ss, b.data(), size)) break;
    });
    std::vector<uint8_t> m(size, 'p');
    bool ok = true;
    for (int i = 0; i < count && ok; i++)
        ok = tl_send_all(&k.cs, m.data(), size) && tl_recv_all(&k.cs, m.data(), size);
    echo.join();
    bench_unpin_thread();
    return ok;
}

/* The room of a raw connection's lent send buffer (the driver's default
** buffer less its header room), learned at the first raw connect. */
size_t g_raw_room = 0;

/* total bytes one way in 32 KB calls, each sent with tl_send in pieces of
** at most piece bytes (kChunk: one call each). */
bool tl_stream(size_t total, int32_t timeout, size_t piece = kChunk)
{
    Conn k(timeout);
    if (!k.ok) return false;
    std::thread reader([&] {
        std::vector<uint8_t> b(kChunk);
        size_t got = 0;
        while (got < total) {
            rscbufctl rb;
            memset(&rb, 0, sizeof rb);
            rb.p = rb.buff = b.data();
            rb.size = rb.lbuff = (int32_t)kChunk;
            rb.type = -2;
            rscbufctl *bp = &rb;
            if (tl_receive(&k.ss, &bp) != 0) break;
            got += (size_t)rb.size;
        }
    });
    std::vector<uint8_t> m(kChunk, 's');
    bool ok = true;
    for (size_t sent = 0; sent < total && ok; sent += kChunk)
        for (size_t at = 0; at < kChunk && ok; at += piece)
            ok = tl_send_all(&k.cs, m.data() + at, std::min(piece, kChunk - at));
    reader.join();
    return ok;
}

/* total bytes one way between a raw connection and a transport accepted
** on the transport layer: raw_sends, the raw side writes with asf_raw_send
** in 32 KB calls; else it reads with asf_raw_receive_wait into 32 KB. */
bool raw_stream(size_t total, bool raw_sends)
{
    AsfStatus st = status_for(nullptr, -1);
    asf_assoc *l = asf_assoc_new(&st, ASF_KIND_LISTENER, nullptr);
    asf_assoc *s = asf_assoc_new(&st, ASF_KIND_SERVER, nullptr);
    AsfStatus ls = status_for(l, -1), ss = status_for(s, -1);
    EntryOptions o;
    memset(&o, 0, sizeof o);
    o.link_flags = 1;
    o.buffer_size = (int32_t)kChunk;
    std::string lt = "127.0.0.1|0|soctcp";
    DrvParams p;
    memset(&p, 0, sizeof p);
    p.address.kind = 1;
    p.address.text = lt.data();
    p.options = &o;
    asf_assoc *c = nullptr;
    bool ok = tl_listen(&ls, &p, 0) == 0;
    if (ok) {
        struct sockaddr_in sa;
        int len = sizeof sa;
        getsockname((SOCKET)((SockPriv *)l->transport->conn.priv)->fd, (struct sockaddr *)&sa, &len);
        std::string port = std::to_string(ntohs(sa.sin_port));
        /* A raw connect that fails (no client locale or user in the product
        ** directory, a refused name) must still end the accept below: a
        ** plain connection does, and the row fails instead of hanging. */
        std::thread raw_connect([&] {
            ok = asf_raw_connect_tcp("127.0.0.1", port.c_str(), &c) == 0;
            if (ok) return;
            fprintf(stderr, "raw rows: the raw connect failed\n");
            SOCKET x = socket(AF_INET, SOCK_STREAM, 0);
            if (x == INVALID_SOCKET) return;
            connect(x, (struct sockaddr *)&sa, sizeof sa);
            closesocket(x);
        });
        bool accepted = tl_accept(&ls, s, nullptr) == 0;
        raw_connect.join();
        ok = ok && accepted;
        rscbufctl *b = nullptr;
        if (ok && g_raw_room == 0 && asf_assoc_take_buffer(c, DRV_SLOT_SEND | ASF_BUF_PEEK, &b) == 0 &&
            b != nullptr && b->size > 0)
            g_raw_room = (size_t)b->size;
    }
    std::vector<uint8_t> m(kChunk, 'r');
    if (ok && raw_sends) {
        std::thread reader([&] {
            std::vector<uint8_t> b(kChunk);
            size_t got = 0;
            while (got < total) {
                rscbufctl rb;
                memset(&rb, 0, sizeof rb);
                rb.p = rb.buff = b.data();
                rb.size = rb.lbuff = (int32_t)kChunk;
                rb.type = -2;
                rscbufctl *bp = &rb;
                if (tl_receive(&ss, &bp) != 0) break;
                got += (size_t)rb.size;
            }
        });
        for (size_t sent = 0; sent < total && ok; sent += kChunk)
            ok = asf_raw_send(c, m.data(), (int32_t)kChunk) == (int32_t)kChunk;
        reader.join();
    } else if (ok) {
        std::thread writer([&] {
            std::vector<uint8_t> b(kChunk, 'w');
            for (size_t sent = 0; sent < total; sent += kChunk)
                if (!tl_send_all(&ss, b.data(), kChunk)) break;
        });
        size_t got = 0;
        while (got < total && ok) {
            int32_t n = 0, code = 0;
            ok = asf_raw_receive_wait(c, m.data(), (int32_t)kChunk, &n, &code) == 0;
            got += (size_t)n;
        }
        writer.join();
    }
    if (c != nullptr) asf_raw_disconnect(c);
    for (auto [a, stp] : {std::pair{s, &ss}, std::pair{l, &ls}}) {
        if (a->transport != nullptr) tl_close(stp, 0);
        asf_assoc_destroy(a);
    }
    return ok;
}

/* Wall-clock seconds of fn; *cpu gets the processor seconds the whole
** process (both threads of the exchange) spent meanwhile. */
double seconds(const std::function<bool()> &fn, double *cpu)
{
    std::clock_t c0 = std::clock();
    auto t0 = std::chrono::steady_clock::now();
    if (!fn()) {
        fprintf(stderr, "a run failed\n");
        exit(1);
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    *cpu = (double)(std::clock() - c0) / CLOCKS_PER_SEC;
    return wall;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/* Whether the row name is chosen by TL_BENCH_ROWS (every row when unset). */
bool row_chosen(const char *name)
{
    const char *rows = getenv("TL_BENCH_ROWS");
    if (rows == nullptr || *rows == '\0') return true;
    std::string all(rows);
    for (size_t at = 0; at <= all.size();) {
        size_t end = all.find(',', at);
        if (end == std::string::npos) end = all.size();
        std::string prefix = all.substr(at, end - at);
        if (!prefix.empty() && strncmp(name, prefix.c_str(), prefix.size()) == 0) return true;
        at = end + 1;
    }
    return false;
}

void compare(const char *name, int rounds, const std::function<bool()> &ours,
             const std::function<bool()> &plain, const char *ours_name = "transport",
             const char *plain_name = "plain")
{
    if (!row_chosen(name)) return;
    std::vector<double> a, b, pa, pb;
    for (int r = 1; r <= rounds; r++) {
        double ca = 0, cb = 0;
        b.push_back(seconds(plain, &cb));
        a.push_back(seconds(ours, &ca));
        pa.push_back(ca);
        pb.push_back(cb);
        printf("%-28s round %d: %s %.3f s, %s %.3f s (processor %.3f s, %.3f s)\n", name, r, ours_name, a.back(),
               plain_name, b.back(), ca, cb);
    }
    double ma = median(a), mb = median(b);
    double na = *std::min_element(a.begin(), a.end()), nb = *std::min_element(b.begin(), b.end());
    double qa = median(pa), qb = median(pb);
    printf("%-28s median: %s %.3f s, %s %.3f s, ratio %.2f\n", name, ours_name, ma, plain_name, mb, ma / mb);
    printf("%-28s minimum: %s %.3f s, %s %.3f s, ratio %.2f\n", name, ours_name, na, plain_name, nb, na / nb);
    printf("%-28s processor median: %s %.3f s, %s %.3f s, ratio %.2f\n", name, ours_name, qa, plain_name, qb,
           qb > 0 ? qa / qb : 0.0);
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    size_t mib = argc > 2 ? (size_t)atol(argv[2]) : 256;
    if (rounds < 1 || mib < 1) return 2;
    AsfStatus st = status_for(nullptr, -1);
    if (sock_init(&st, nullptr, DRV_PROTO_TCP, "soctcp") != 0) return 1;
    const int pings = 20000;
    for (int32_t timeout : {-1, 5000}) {
        std::string t = timeout < 0 ? " (no time-out)" : " (5000 ms)";
        compare(("ping-pong 64 B" + t).c_str(), rounds,
                [&] { return tl_pingpong(64, pings, timeout); },
                [&] { return glibc_pingpong(64, pings); });
        /* The round trip's floor: the plain calls against themselves, as
        ** the stream's below; a round trip's clock moves tenfold with
        ** whether the two threads share a core. */
        if (timeout < 0)
            compare("ping-pong 64 B floor (plain twice)", rounds, [&] { return glibc_pingpong(64, pings); },
                    [&] { return glibc_pingpong(64, pings); }, "plain", "plain");
        compare(("ping-pong 4 KB" + t).c_str(), rounds,
                [&] { return tl_pingpong(4096, pings, timeout); },
                [&] { return glibc_pingpong(4096, pings); });
        compare(("stream" + t).c_str(), rounds, [&] { return tl_stream(mib << 20, timeout); },
                [&] { return glibc_stream(mib << 20, kChunk); });
        /* The stream's floor: the same sends and receives of the same
        ** sizes (the plain calls, the system calls the transport makes),
        ** timed twice in each round as if they were two sides; the spread
        ** of its ratio is what the clock alone can tell here. */
        if (timeout < 0)
            compare("stream floor (plain twice)", rounds, [&] { return glibc_stream(mib << 20, kChunk); },
                    [&] { return glibc_stream(mib << 20, kChunk); }, "plain", "plain");
    }
    if (!row_chosen("raw send stream") && !row_chosen("raw receive stream")) return 0;
    /* The raw connection's connect goes through the name service, which
    ** reads the client locale and the process user. */
    if (rt_thread_state() == nullptr || security_init_local() != 0) {
        fprintf(stderr, "raw rows: no client locale or user (set DIZUROZAVOR to the product)\n");
        return 1;
    }
    static AsfProtocolSelect all = {"", -1, "", -1, 1};
    AsfRequest init;
    req_init(ASF_REQ_INIT, &init);
    init.p.init.flags = 0x11;
    init.p.init.nselect = 1;
    init.p.init.select = &all;
    if (asf_request(&st, &init) != 0) return 1;
    for (bool sends : {true, false}) {
        std::string what = sends ? "raw send stream" : "raw receive stream";
        compare(what.c_str(), rounds, [&] { return raw_stream(mib << 20, sends); },
                [&] { return tl_stream(mib << 20, -1); }, "raw", "transport");
        compare(what.c_str(), rounds, [&] { return raw_stream(mib << 20, sends); },
                [&] { return glibc_stream(mib << 20, kChunk); }, "raw", "plain");
        /* The raw send buffer's room is the driver's default buffer, not
        ** the transport row's 32 KB: the same 32 KB calls sent by the
        ** transport in pieces of that room make the system calls that the
        ** raw send made while it copied every call piece by piece. */
        if (sends && g_raw_room > 0 && g_raw_room < kChunk) {
            std::string same = what + " (transport in " + std::to_string(g_raw_room) + "-byte pieces)";
            compare(same.c_str(), rounds, [&] { return raw_stream(mib << 20, sends); },
                    [&] { return tl_stream(mib << 20, -1, g_raw_room); }, "raw", "transport");
        }
    }
    return 0;
}
