/*
** The association of the SQLI benchmarks (see sqli_bench_link.h).
*/
#include "bench/sqli_bench_link.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "asf/ns/ns_server.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/pf_request.h"
#include "oslib/os_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_stream.h"

// Opens a real client association to a plain loopback server in the same process, and runs two or
// three timed functions against each other, printing their clock and processor times. BenchLink's
// constructor builds the server's reply, answers the connect request with it from a helper thread,
// and hands the resulting association to a connection record's stream. The layer has to be
// initialised by bench_layer_init before a link is made. The comparison functions share the checks
// on row names and failures, collect one entry per side and round, and reduce these to medians,
// minimums and ratios. Two environment variables narrow what they run.
extern "C" int close(int fd);
extern "C" int shutdown(int fd, int how);
#ifndef SHUT_RDWR
// Defined only when the headers above have not brought it in, as the socket calls are declared by
// hand here.
#define SHUT_RDWR 2
#endif

AsfStatus bench_status0()
{
    AsfStatus st;
    memset(&st, 0, sizeof st);
    st.flags = ASF_SYNC;
    // The connect in BenchLink replaces this with 5000, so that a server that does not answer
    // cannot hold the benchmark for ever.
    st.timeout = -1;
    return st;
}

/* A service block as a client of family "tr" fills it. */
static ServiceBlock *make_service()
{
    ServiceBlock *sb = (ServiceBlock *)asf_calloc(nullptr, sizeof(ServiceBlock));
    // The byte counts of these copies include the ending zero: 6 for the five letters here, 3 for
    // "ol" and 7 for "soctcp" below.
    memcpy(sb->name, "bench", 6);
    sb->client_version = asf_strdup(nullptr, "9.410");
    sb->service_text = asf_strdup(nullptr, "svc");
    sb->protocol = asf_strdup(nullptr, "sqli");
    sb->level = 316;
    sb->user_kind = 1;
    sb->user = asf_strdup(nullptr, "bench");
    sb->password = asf_strdup(nullptr, "bench");
    memcpy(sb->family.prefix, "ol", 3);
    sb->family.version = 61;
    memcpy(sb->family.type, "soctcp", 7);
    sb->family.word3 = 1;
    return sb;
}

/* The accept packet of a family "tr" server: a session frame around a
** reply whose payload is a status without error. */
static std::string accept_reply()
{
    ReplyStatus *rs = (ReplyStatus *)asf_calloc(nullptr, sizeof(ReplyStatus));
    ConnectPayload *pl = (ConnectPayload *)asf_calloc(nullptr, sizeof(ConnectPayload));
    pl->kind = PF_PAYLOAD_REPLY;
    pl->record = rs;
    rs->subkind = PF_REPLY_STATUS;
    int32_t version = 61;
    ServiceBlock *sb = make_service();
    rt_connenv_t *env = nullptr;
    std::vector<uint8_t> out(2050);
    rscbufctl b = {};
    b.p = b.buff = out.data();
    // size goes in as the room in the buffer and is read after the call as the length of the
    // message, which is why the body is cut to b.size and not to out.size().
    b.size = b.lbuff = (int32_t)out.size();
    AsfStatus st = bench_status0();
    int32_t rc = pf_binary_message(&st, PF_ENV_REQUEST, 0, &b, &version, &sb, &pl, &env, nullptr);
    asf_payload_free(nullptr, pl);
    asf_service_free(nullptr, sb);
    // An empty string tells the caller that no reply could be built; both structures are already
    // freed at this point.
    if (rc != 0) return "";
    std::string body((char *)out.data(), (size_t)b.size);
    // The length counts the 6 header bytes too and goes out high byte first: a body of 300 bytes
    // gives 306, sent as 1 and 50.
    int32_t len = (int32_t)body.size() + 6;
    std::string h = {(char)(len >> 8), (char)len, (char)SL_T_ACCEPT, 0x3D, 0x10, 0};
    return h + body;
}

BenchLink::BenchLink()
{
    int port = 0;
    int l = plain_listen(&port);
    if (l < 0) return;
    std::string answer = accept_reply();
    // The accept needs its own thread because asf_request below blocks this one until the server
    // has answered. The thread writes server_fd, so nothing here may read that field before the
    // join.
    std::thread server([&] { server_fd = plain_accept_connect(l, answer); });
    ServiceBlock *sb = make_service();
    // The client sends its block with the family blanked and the numbers at -1, while the block in
    // the server's reply keeps the values of make_service.
    memset(sb->family.prefix, 0, 8);
    memset(sb->family.type, 0, 8);
    sb->family.version = -1;
    sb->family.word3 = -1;
    ConnectPayload *pl = (ConnectPayload *)asf_calloc(nullptr, sizeof(ConnectPayload));
    pl->kind = PF_PAYLOAD_OPEN;
    pl->record = asf_calloc(nullptr, sizeof(OpenParams));
    ((OpenParams *)pl->record)->kind = PF_OPEN_C;
    // The request keeps only a pointer to this text, so the string has to outlive the asf_request
    // call, as do link, sb and pl.
    std::string target = "@srv|trsoctcp|127.0.0.1|" + std::to_string(port) + "|b=32768";
    asf_link_status link = {0, 0};
    AsfRequest r;
    req_init(ASF_REQ_CONNECT, &r);
    r.p.connect.target.kind = NS_TARGET_TEXT;
    r.p.connect.target.text = target.data();
    r.p.connect.link = &link;
    r.p.connect.service = sb;
    r.p.connect.options = pl;
    AsfStatus st = bench_status0();
    st.timeout = 5000;
    int32_t rc = asf_request(&st, &r);
    /* A failed connect may never have reached the server. */
    if (rc != 0) shutdown(l, SHUT_RDWR);
    // The join comes before the close so that the listening socket is not closed, and its number
    // perhaps reused, while the thread still works on it. It also makes server_fd readable here.
    server.join();
    close(l);
    asf_service_free(nullptr, sb);
    asf_payload_free(nullptr, pl);
    // Either half can fail alone. The constructor still returns normally, so the destructor runs
    // later and closes server_fd if it was set; callers see only that ok stayed false.
    if (rc != 0 || server_fd < 0) {
        fprintf(stderr, "connect failed: %d %s\n", st.asfcode, st.errstr);
        return;
    }
    conn = rt_conn_new("srv", "bench", nullptr, 0, nullptr);
    if (conn == nullptr) return;
    // From here the record's stream carries the association's handle, and the destructor takes it
    // from there to disconnect.
    conn->stream->status.ascid = r.p.connect.handle;
    ok = sqli_stream_reset(conn->stream) == 0;
}
BenchLink::~BenchLink()
{
    // Tests conn and not ok, because a failed stream reset leaves an open association with ok
    // false. The disconnect must precede rt_conn_free, which ends the record the handle is read
    // from.
    if (conn != nullptr) {
        AsfRequest q;
        req_init(ASF_REQ_DISCONNECT, &q);
        AsfStatus st = bench_status0();
        st.ascid = conn->stream->status.ascid;
        asf_request(&st, &q);
        rt_conn_free(conn);
    }
    if (server_fd >= 0) close(server_fd);
}


int bench_layer_init()
{
    // Static, so that the pointer put into the request stays valid after this function returns.
    static AsfProtocolSelect all = {"", -1, "", -1, 1};
    AsfRequest r;
    req_init(ASF_REQ_INIT, &r);
    r.p.init.flags = 0x11;
    r.p.init.nselect = 1;
    r.p.init.select = &all;
    AsfStatus st = bench_status0();
    if (asf_request(&st, &r) != 0) {
        fprintf(stderr, "initialise failed: %d\n", st.asfcode);
        return -1;
    }
    return 0;
}

static double checked(double secs)
{
    // Ending the program here keeps a failed run's -1 out of the medians and minimums. A time of
    // exactly 0 passes.
    if (secs < 0) {
        fprintf(stderr, "a run failed\n");
        exit(1);
    }
    return secs;
}

static double median(std::vector<double> v)
{
    // Sorts its own copy, so the caller's entries stay in round order. An even count gives the
    // upper of the two middle values: of 4 entries, index 2, the third smallest. The list must not
    // be empty, so rounds has to be at least 1.
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/* The rounds of bench_compare and bench_compare_cpu: the warm-up rounds,
** then rounds rounds of both sides, each round's line with the processor
** times of ca and cb (filled by the sides as they run; the warm-up's
** entries dropped) when they are given. */
static void compare_rounds(const char *name, int rounds, const char *first, const std::function<double()> &a,
                           const char *second, const std::function<double()> &b, const BenchOrder &order,
                           std::vector<double> *ca, std::vector<double> *cb, std::vector<double> &x,
                           std::vector<double> &y)
{
    for (int w = 1; w <= order.warmup; w++) {
        double wa = checked(a()), wb = checked(b());
        printf("%-22s warm-up %d: %s %.3f s, %s %.3f s (not counted)\n", name, w, first, wa, second, wb);
    }
    // Without this the warm-up's entries would count in the processor medians, while x and y hold
    // counted rounds only.
    if (ca != nullptr) ca->clear();
    if (cb != nullptr) cb->clear();
    for (int r = 1; r <= rounds; r++) {
        // With alternate set, rounds 2, 4, 6 and so on run b first. x still receives a's times and
        // y b's, so the ratios keep their direction.
        bool swapped = order.alternate && r % 2 == 0;
        if (swapped) {
            double vb = checked(b());
            x.push_back(checked(a()));
            y.push_back(vb);
        } else {
            x.push_back(checked(a()));
            y.push_back(checked(b()));
        }
        // back() on an empty vector is undefined, so the processor times are printed only once
        // both sides have filled theirs.
        if (ca != nullptr && cb != nullptr && !ca->empty() && !cb->empty())
            printf("%-22s round %d: %s %.3f s (cpu %.4f s), %s %.3f s (cpu %.4f s)%s\n", name, r, first, x.back(),
                   ca->back(), second, y.back(), cb->back(), swapped ? ", second side ran first" : "");
        else
            printf("%-22s round %d: %s %.3f s, %s %.3f s%s\n", name, r, first, x.back(), second, y.back(),
                   swapped ? ", second side ran first" : "");
    }
}

bool bench_row_wanted(const char *name)
{
    // The match is on the beginning of the name: "sqli_put_bytes" also selects "sqli_put_bytes
    // floor" and "sqli_put_bytes/floor". An empty variable counts as unset.
    const char *only = getenv("TRV_BENCH_ROWS");
    return only == nullptr || *only == '\0' || strncmp(name, only, strlen(only)) == 0;
}

void bench_compare(const char *name, int rounds, const char *first, const std::function<double()> &a,
                   const char *second, const std::function<double()> &b, const BenchOrder &order)
{
    if (!bench_row_wanted(name)) return;
    /* One side alone (TRV_BENCH_SIDE=1 or 2): its rounds, for a profile or
    ** a count of its instructions. */
    const char *side = getenv("TRV_BENCH_SIDE");
    // Only the first character is looked at. Any other value, 3 included, falls through to the
    // full comparison.
    if (side != nullptr && (*side == '1' || *side == '2')) {
        bool one = *side == '1';
        for (int r = 1; r <= rounds; r++)
            printf("%-22s round %d: %s %.3f s\n", name, r, one ? first : second, checked(one ? a() : b()));
        return;
    }
    std::vector<double> x, y;
    compare_rounds(name, rounds, first, a, second, b, order, nullptr, nullptr, x, y);
    // The ratio printed is that of the two medians, not the median of the rounds' ratios: times 1,
    // 2, 6 against 1, 4, 3 give 2 / 3 = 0.67, though the rounds' own ratios have the median 1.
    double mx = median(x), my = median(y);
    double nx = *std::min_element(x.begin(), x.end()), ny = *std::min_element(y.begin(), y.end());
    printf("%-22s median: %s %.3f s, %s %.3f s, ratio %.2f\n", name, first, mx, second, my, mx / my);
    printf("%-22s minimum: %s %.3f s, %s %.3f s, ratio %.2f\n", name, first, nx, second, ny, nx / ny);
}

void bench_compare_cpu(const char *name, int rounds, const char *first, const std::function<double()> &a,
                       const char *second, const std::function<double()> &b, double *timed, const BenchOrder &order)
{
    if (!bench_row_wanted(name)) return;
    // Any setting of the variable leads to bench_compare, which reads it again and prints clock
    // times only.
    if (getenv("TRV_BENCH_SIDE") != nullptr) {
        bench_compare(name, rounds, first, a, second, b);
        return;
    }
    std::vector<double> ca, cb;
    // Wraps a side so that each call also records its processor time. The wrapper holds references
    // to the vector and the function, so both must outlive it; ca, cb, a and b do, as they last
    // until this function returns.
    auto counted = [timed](std::vector<double> &into, const std::function<double()> &f) {
        return [&into, &f, timed] {
            // The reset keeps a value left by the other side from being taken for this one's. If
            // the side leaves it at -1, the time of the whole call counts.
            if (timed != nullptr) *timed = -1;
            double c0 = bench_thread_cpu();
            double r = f();
            double all = bench_thread_cpu() - c0;
            into.push_back(timed != nullptr && *timed >= 0 ? *timed : all);
            return r;
        };
    };
    std::vector<double> x, y;
    compare_rounds(name, rounds, first, counted(ca, a), second, counted(cb, b), order, &ca, &cb, x, y);
    double mx = median(x), my = median(y);
    double nx = *std::min_element(x.begin(), x.end()), ny = *std::min_element(y.begin(), y.end());
    printf("%-22s median: %s %.3f s, %s %.3f s, ratio %.2f\n", name, first, mx, second, my, mx / my);
    printf("%-22s minimum: %s %.3f s, %s %.3f s, ratio %.2f\n", name, first, nx, second, ny, nx / ny);
    // A processor time can come out as 0 for a very short side; the ratio is then printed as 0
    // instead of being divided by it.
    double ma = median(ca), mb = median(cb);
    double na = *std::min_element(ca.begin(), ca.end()), nb = *std::min_element(cb.begin(), cb.end());
    printf("%-22s thread cpu median: %s %.4f s, %s %.4f s, ratio %.2f\n", name, first, ma, second, mb,
           mb > 0 ? ma / mb : 0);
    printf("%-22s thread cpu minimum: %s %.4f s, %s %.4f s, ratio %.2f\n", name, first, na, second, nb,
           nb > 0 ? na / nb : 0);
}

void bench_compare_floor(const char *name, int rounds, const char *first, const std::function<double()> &a,
                         const char *second, const std::function<double()> &b, const char *third,
                         const std::function<double()> &c, double *timed)
{
    if (!bench_row_wanted(name)) return;
    const char *side = getenv("TRV_BENCH_SIDE");
    if (side != nullptr && *side == '3') {
        for (int r = 1; r <= rounds; r++) printf("%-22s round %d: %s %.3f s\n", name, r, third, checked(c()));
        return;
    }
    // Values other than 3 go to bench_compare: 1 or 2 runs that side alone, anything else compares
    // the first two without the floor.
    if (side != nullptr) {
        bench_compare(name, rounds, first, a, second, b);
        return;
    }
    const std::function<double()> *sides[3] = {&a, &b, &c};
    std::vector<double> clock[3], cpu[3];
    for (int r = 1; r <= rounds; r++) {
        for (int k = 0; k < 3; k++) {
            // Round 1 runs sides 0, 1, 2, round 2 runs 1, 2, 0, round 3 runs 2, 0, 1, and round 4
            // starts over. Over three rounds each side has held each place once. Results are
            // stored under i, not k, so the order never mixes the sides.
            int i = (k + r - 1) % 3;
            if (timed != nullptr) *timed = -1;
            double c0 = bench_thread_cpu();
            clock[i].push_back(checked((*sides[i])()));
            double all = bench_thread_cpu() - c0;
            cpu[i].push_back(timed != nullptr && *timed >= 0 ? *timed : all);
        }
        printf("%-22s round %d: %s %.3f s (cpu %.4f s), %s %.3f s (cpu %.4f s), %s %.3f s (cpu %.4f s)\n", name, r,
               first, clock[0].back(), cpu[0].back(), second, clock[1].back(), cpu[1].back(), third,
               clock[2].back(), cpu[2].back());
    }
    double m[3], n[3], cm[3], cn[3];
    for (int i = 0; i < 3; i++) {
        m[i] = median(clock[i]);
        n[i] = *std::min_element(clock[i].begin(), clock[i].end());
        cm[i] = median(cpu[i]);
        cn[i] = *std::min_element(cpu[i].begin(), cpu[i].end());
    }
    auto ratio = [](double x, double y) { return y > 0 ? x / y : 0; };
    printf("%-22s median: %s %.3f s, %s %.3f s, ratio %.2f\n", name, first, m[0], second, m[1], ratio(m[0], m[1]));
    printf("%-22s minimum: %s %.3f s, %s %.3f s, ratio %.2f\n", name, first, n[0], second, n[1], ratio(n[0], n[1]));
    const char *what[2] = {"median", "minimum"};
    for (int w = 0; w < 2; w++) {
        // Index 0 is the first side, 1 the second, 2 the floor. With 3, 1 and 2 seconds the line
        // shows floor / second 2.00, first / second 3.00 and first / floor 1.50.
        const double *v = w == 0 ? m : n;
        printf("%-22s %s %s: %.3f s, %s / %s %.2f (beside %s / %s %.2f), %s / %s %.2f\n", name, third, what[w], v[2],
               third, second, ratio(v[2], v[1]), first, second, ratio(v[0], v[1]), first, third, ratio(v[0], v[2]));
    }
    for (int w = 0; w < 2; w++) {
        const double *v = w == 0 ? cm : cn;
        printf("%-22s thread cpu %s: %s %.4f s, %s %.4f s, %s %.4f s; %s / %s %.2f, %s / %s %.2f, %s / %s %.2f\n",
               name, what[w], first, v[0], second, v[1], third, v[2], first, second, ratio(v[0], v[1]), third, second,
               ratio(v[2], v[1]), first, third, ratio(v[0], v[2]));
    }
}
