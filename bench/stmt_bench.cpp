/*
** PREPARE, EXECUTE and FREE through the statement calls, over a loopback
** association to a server thread that answers each request with fixed
** reply bytes (a describe reply for PREPARE, a done reply and 12 for
** EXECUTE, 12 for FREE), against plain sockets that send the same request
** bytes and read the same reply bytes with send and recv, one round trip
** per statement. Two workloads: one PREPARE and then CALLS EXECUTEs of an
** INSERT with three values, and CALLS / 4 rounds of PREPARE, EXECUTE and
** FREE. A warm-up round of both sides runs first and is not counted; then
** the sides' rounds alternate, every second round with the plain side
** first, so that the machine's drift falls on both. Prints each round with
** the calling thread's processor time (user and system) of its timed loop
** beside the clock, the median and minimum of each side and their ratios
** (statements / plain), then the same of the processor time, which a
** loaded machine disturbs far less than the clock: the server thread is
** the same plain code on both sides, so the difference is what the
** statement calls and the connection layer cost on the client.
**
**   stmt_bench [ROUNDS] [CALLS] [all|execute|pef]
**                                      default 15 rounds, 20,000 calls, all
*/
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/sqli_bench_link.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/stmt/sqli_values.h"
#include "sqlclient/types/rt_types.h"
#include "testsupport/trv_paths.h"

namespace
{

const char kText[] = "insert into t values (?, ?, ?)";
const int kId = 7;

/* The calling thread's processor time in seconds. */
double thread_cpu()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* The processor time of the timed loop of the last run (bench_compare_cpu's
** timed figure). */
double loop_cpu = -1;

std::string s16(int v) { return std::string{(char)((v >> 8) & 0xFF), (char)(v & 0xFF)}; }
std::string s32(int32_t v)
{
    uint32_t u = (uint32_t)v;
    return std::string{(char)(u >> 24), (char)((u >> 16) & 0xFF), (char)((u >> 8) & 0xFF), (char)(u & 0xFF)};
}
std::string counted(const std::string &t) { return s16((int)t.size()) + t + (t.size() % 2 ? std::string(1, '\0') : ""); }

/* The three values of each EXECUTE. */
struct Values {
    int32_t a = 42;
    char b[21] = "twenty characters...";
    double c = 2.5;
    sqlvar v[3];
    sqlda da{};
    Values()
    {
        memset(v, 0, sizeof v);
        v[0].sqltype = HOST_INT, v[0].sqllen = 4, v[0].sqlvalue = reinterpret_cast<char *>(&a);
        v[1].sqltype = HOST_CHAR, v[1].sqllen = 21, v[1].sqlvalue = b;
        v[2].sqltype = HOST_DOUBLE, v[2].sqllen = 8, v[2].sqlvalue = reinterpret_cast<char *>(&c);
        da.sqld = 3;
        da.sqlvarp = v;
    }
};

/* The request and reply bytes of each kind of statement. */
struct Wire {
    std::string prepare, execute, free_, prepare_reply, execute_reply, free_reply;
};

Wire make_wire(Values &vals, rt_sql_state_t *state)
{
    Wire w;
    w.prepare = s16(2) + s16(3) + counted(kText) + s16(22) + s16(49) + s16(12);
    w.free_ = s16(4) + s16(kId) + s16(11) + s16(12);
    /* Message 5 as the encoder writes it. */
    BenchLink k;
    if (!k.ok) return w;
    rt_connection_t *saved = state->connection;
    state->connection = k.conn;
    sqli_stream_t *s = k.conn->stream;
    uint8_t *from = s->send_cursor;
    std::string five;
    if (sqli_put_bind_values(5, &vals.da, nullptr, state) == 0) five.assign((const char *)from, (size_t)(s->send_cursor - from));
    state->connection = saved;
    if (five.empty()) return w;
    w.execute = s16(4) + s16(kId) + five + s16(7) + s16(12);
    /* A describe of an INSERT with its three columns (old records). */
    std::string names("a\0b\0c\0", 6);
    std::string cols = s16(0) + s16(0) + s16(2) + s16(4) + s16(2) + s16(4) + s16(0) + s16(20) + s16(4) + s16(24) +
                       s16(3) + s16(8);
    w.prepare_reply = s16(8) + s16(6) + s16(kId) + s32(0) + s16(32) + s16(3) + s16((int)names.size()) + cols + names +
                      s16(12);
    w.execute_reply = s16(15) + s16(0) + s32(1) + s32(0) + s32(0) + s16(12);
    w.free_reply = s16(12);
    return w;
}

bool recv_exact(int fd, size_t n)
{
    static thread_local std::vector<char> buf(1 << 16);
    while (n > 0) {
        ssize_t r = recv(fd, buf.data(), n < buf.size() ? n : buf.size(), 0);
        if (r <= 0) return false;
        n -= (size_t)r;
    }
    return true;
}

bool send_exact(int fd, const std::string &b)
{
    size_t off = 0;
    while (off < b.size()) {
        ssize_t r = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (r <= 0) return false;
        off += (size_t)r;
    }
    return true;
}

/* The script of one workload: request bytes expected, reply sent. */
std::vector<std::pair<const std::string *, const std::string *>> script(const Wire &w, bool rounds, size_t calls)
{
    std::vector<std::pair<const std::string *, const std::string *>> v;
    if (!rounds) {
        v.push_back({&w.prepare, &w.prepare_reply});
        for (size_t i = 0; i < calls; i++) v.push_back({&w.execute, &w.execute_reply});
    } else {
        for (size_t i = 0; i < calls / 4; i++) {
            v.push_back({&w.prepare, &w.prepare_reply});
            v.push_back({&w.execute, &w.execute_reply});
            v.push_back({&w.free_, &w.free_reply});
        }
    }
    return v;
}

bool serve(int fd, const std::vector<std::pair<const std::string *, const std::string *>> &steps)
{
    for (const auto &st : steps)
        if (!recv_exact(fd, st.first->size()) || !send_exact(fd, *st.second)) return false;
    return true;
}

/* The statement calls over the association. */
double run_stmt(bool rounds, size_t calls, const Wire &w, Values &vals, rt_sql_state_t *state)
{
    BenchLink k;
    if (!k.ok) return -1;
    rt_connection_t *saved = state->connection;
    state->connection = k.conn;
    auto steps = script(w, rounds, calls);
    bool served = false, ok = true;
    auto t0 = std::chrono::steady_clock::now();
    double c0 = thread_cpu();
    std::thread peer([&] { served = serve(k.server_fd, steps); });
    if (!rounds) {
        rt_statement_t *p = rt_prepare_st("s", kText, nullptr, nullptr, -1, nullptr, 0, state);
        ok = p != nullptr;
        for (size_t i = 0; i < calls && ok; i++)
            ok = rt_execute_st(p, &vals.da, nullptr, nullptr, nullptr, nullptr, 0, state) == 0;
    } else {
        for (size_t i = 0; i < calls / 4 && ok; i++) {
            rt_statement_t *p = rt_prepare_st("s", kText, nullptr, nullptr, -1, nullptr, 0, state);
            ok = p != nullptr && rt_execute_st(p, &vals.da, nullptr, nullptr, nullptr, nullptr, 0, state) == 0 &&
                 rt_cursor_free_st(p, state) == 0;
        }
    }
    double c1 = thread_cpu();
    if (!ok) shutdown(k.server_fd, SHUT_RDWR);
    peer.join();
    auto t1 = std::chrono::steady_clock::now();
    loop_cpu = c1 - c0;
    rt_conn_stmts_drop(state);
    state->connection = saved;
    if (!ok || !served) fprintf(stderr, "statement side failed: %d\n", rt_sqlca()->sqlcode);
    return ok && served ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

/* The same bytes with send and recv on a loopback TCP pair. */
double run_plain(bool rounds, size_t calls, const Wire &w)
{
    int port = 0;
    int l = plain_listen(&port);
    if (l < 0) return -1;
    int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)port);
    if (c < 0 || connect(c, (sockaddr *)&sa, sizeof sa) != 0) return -1;
    int srv = accept(l, nullptr, nullptr);
    close(l);
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(srv, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto steps = script(w, rounds, calls);
    bool served = false, ok = true;
    auto t0 = std::chrono::steady_clock::now();
    double c0 = thread_cpu();
    std::thread peer([&] { served = serve(srv, steps); });
    for (const auto &st : steps) {
        if (!send_exact(c, *st.first) || !recv_exact(c, st.second->size())) {
            ok = false;
            break;
        }
    }
    loop_cpu = thread_cpu() - c0;
    peer.join();
    auto t1 = std::chrono::steady_clock::now();
    close(c);
    close(srv);
    return ok && served ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 15;
    long long calls = argc > 2 ? atoll(argv[2]) : 20000;
    const char *which = argc > 3 ? argv[3] : "all";
    bool execute = strcmp(which, "all") == 0 || strcmp(which, "execute") == 0;
    bool pef = strcmp(which, "all") == 0 || strcmp(which, "pef") == 0;
    if (rounds < 1 || calls < 4 || (!execute && !pef)) {
        fprintf(stderr, "usage: stmt_bench [ROUNDS] [CALLS] [all|execute|pef]\n");
        return 2;
    }
    setenv("DIZUROZAVOR", TRV_PRODUCT_DIR, 0);
    if (rt_thread_state() == nullptr) {
        fprintf(stderr, "no client state\n");
        return 1;
    }
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr || bench_layer_init() != 0) return 1;
    Values vals;
    Wire w = make_wire(vals, state);
    if (w.execute.empty()) {
        fprintf(stderr, "no message 5\n");
        return 1;
    }
    BenchOrder order;
    order.warmup = 1;
    order.alternate = true;
    if (execute) {
        printf("EXECUTE: 1 PREPARE and %lld EXECUTEs a round\n", calls);
        bench_compare_cpu("EXECUTE", rounds, "stmt", [&] { return run_stmt(false, (size_t)calls, w, vals, state); },
                          "plain", [&] { return run_plain(false, (size_t)calls, w); }, &loop_cpu, order);
    }
    if (pef) {
        printf("PREPARE+EXECUTE+FREE: %lld rounds of the three a round\n", calls / 4);
        bench_compare_cpu("PREPARE+EXECUTE+FREE", rounds, "stmt",
                          [&] { return run_stmt(true, (size_t)calls, w, vals, state); }, "plain",
                          [&] { return run_plain(true, (size_t)calls, w); }, &loop_cpu, order);
    }
    return 0;
}
