/*
** What sending a large value from the program's memory costs in plain
** sockets, by the way the pieces reach the socket: the question behind
** the SQLI stream's copy into the connection layer's send buffer. A value
** of MIB MiB in memory goes over a loopback TCP pair (TCP_NODELAY, as the
** associations have it) to a thread that reads it in 32 KB calls, cut in
** pieces of PIECE bytes, each with a header of HEAD bytes (2 for the
** large-object write's pieces of 32,000, 4 for the BYTE pieces of 1,024),
** in four ways:
**
**   copy   headers and bytes copied into one 32 KB buffer, sent when full
**          (what the stream does);
**   spans  one sendmsg per run of pieces, each header and each piece of
**          the value a span of its own (at most 64 spans a call), nothing
**          copied in user space;
**   two    one send for the header, one straight from the value (no
**          copy, twice the calls);
**   floor  the same number of wire bytes from one 32 KB buffer that never
**          leaves the caches: no value in memory at all.
**
** Prints, for each way, the median and minimum of the clock and of the
** sending thread's processor time (user and system) over ROUNDS rounds,
** the ways taken in turn each round. Nothing of the runtime is used: it
** calls the host directly, to be the floor.
**
**   piece_send_floor [ROUNDS] [MIB] [PIECE] [HEAD]   default 5 256 32000 2
*/
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

/* The plain side of the SQLI benchmarks (bench/sqli_bench_plain.cpp; the
** declarations of bench/sqli_bench_link.h, whose layer header must not
** meet the host's socket headers). */
bool plain_pair(int *client, int *server);
bool plain_send_all(int fd, const void *bytes, size_t n);
bool plain_sink(int fd, size_t total, size_t chunk);
bool plain_source(int fd, size_t total, size_t chunk);
double bench_thread_cpu();

namespace
{

const size_t kChunk = 32768;

struct Shape {
    size_t total; /* value bytes */
    size_t piece;
    size_t head;
    size_t wire() const { return total + head * ((total + piece - 1) / piece); }
    void header(unsigned char *h, size_t n) const
    {
        memset(h, 0, head);
        if (head == 4) h[1] = 39;
        h[head - 2] = (unsigned char)(n >> 8);
        h[head - 1] = (unsigned char)n;
    }
};

bool send_spans(int fd, iovec *v, int count)
{
    while (count > 0) {
        msghdr m;
        memset(&m, 0, sizeof m);
        m.msg_iov = v;
        m.msg_iovlen = (size_t)count;
        ssize_t k = sendmsg(fd, &m, MSG_NOSIGNAL);
        if (k <= 0) return false;
        size_t done = (size_t)k;
        while (count > 0 && done >= v->iov_len) {
            done -= v->iov_len;
            v++;
            count--;
        }
        if (count > 0) {
            v->iov_base = static_cast<char *>(v->iov_base) + done;
            v->iov_len -= done;
        }
    }
    return true;
}

bool send_copy(int fd, const char *value, const Shape &sh)
{
    std::vector<char> buf(kChunk);
    size_t used = 0;
    auto put = [&](const char *p, size_t n) {
        while (n > 0) {
            size_t k = std::min(n, kChunk - used);
            memcpy(buf.data() + used, p, k);
            used += k;
            p += k;
            n -= k;
            if (used == kChunk) {
                if (!plain_send_all(fd, buf.data(), used)) return false;
                used = 0;
            }
        }
        return true;
    };
    unsigned char h[4];
    for (size_t at = 0; at < sh.total;) {
        size_t n = std::min(sh.piece, sh.total - at);
        sh.header(h, n);
        if (!put(reinterpret_cast<char *>(h), sh.head) || !put(value + at, n)) return false;
        at += n;
    }
    return used == 0 || plain_send_all(fd, buf.data(), used);
}

bool send_by_spans(int fd, const char *value, const Shape &sh)
{
    const int kSpans = 64;
    unsigned char heads[kSpans / 2][4];
    iovec v[kSpans];
    for (size_t at = 0; at < sh.total;) {
        int count = 0;
        while (count < kSpans && at < sh.total) {
            size_t n = std::min(sh.piece, sh.total - at);
            unsigned char *h = heads[count / 2];
            sh.header(h, n);
            v[count++] = {h, sh.head};
            v[count++] = {const_cast<char *>(value + at), n};
            at += n;
        }
        if (!send_spans(fd, v, count)) return false;
    }
    return true;
}

bool send_two(int fd, const char *value, const Shape &sh)
{
    unsigned char h[4];
    for (size_t at = 0; at < sh.total;) {
        size_t n = std::min(sh.piece, sh.total - at);
        sh.header(h, n);
        if (!plain_send_all(fd, h, sh.head) || !plain_send_all(fd, value + at, n)) return false;
        at += n;
    }
    return true;
}

/* One round of one way: the clock, and the sending thread's processor time. */
bool round_of(int way, const char *value, const Shape &sh, double *secs, double *cpu)
{
    int c = -1, s = -1;
    if (!plain_pair(&c, &s)) return false;
    size_t wire = sh.wire();
    bool sink_ok = false, ok = false;
    double c0 = bench_thread_cpu();
    auto t0 = std::chrono::steady_clock::now();
    std::thread sink([&] { sink_ok = plain_sink(s, wire, kChunk); });
    switch (way) {
    case 0: ok = send_copy(c, value, sh); break;
    case 1: ok = send_by_spans(c, value, sh); break;
    case 2: ok = send_two(c, value, sh); break;
    default: ok = plain_source(c, wire, kChunk); break;
    }
    sink.join();
    auto t1 = std::chrono::steady_clock::now();
    *cpu = bench_thread_cpu() - c0;
    *secs = std::chrono::duration<double>(t1 - t0).count();
    close(c);
    close(s);
    return ok && sink_ok;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    long mib = argc > 2 ? atol(argv[2]) : 256;
    long piece = argc > 3 ? atol(argv[3]) : 32000;
    long head = argc > 4 ? atol(argv[4]) : 2;
    if (rounds < 3 || mib < 1 || mib > 1024 || piece < 1 || piece > 0x7fff || (head != 2 && head != 4)) {
        fprintf(stderr, "usage: piece_send_floor [ROUNDS >= 3] [MIB] [PIECE] [HEAD 2|4]\n");
        return 2;
    }
    Shape sh{(size_t)mib << 20, (size_t)piece, (size_t)head};
    std::vector<char> value(sh.total);
    for (size_t i = 0; i < value.size(); i++) value[i] = (char)(i * 131 + (i >> 11));
    const char *names[] = {"copy", "spans", "two", "floor"};
    std::vector<double> secs[4], cpu[4];
    for (int r = 0; r < rounds; r++) {
        for (int w = 0; w < 4; w++) {
            double t = 0, c = 0;
            if (!round_of(w, value.data(), sh, &t, &c)) {
                fprintf(stderr, "%s: a send failed\n", names[w]);
                return 1;
            }
            secs[w].push_back(t);
            cpu[w].push_back(c);
        }
    }
    printf("%ld MiB in pieces of %ld with %ld-byte headers, %zu wire bytes, %d rounds\n", mib, piece, head,
           sh.wire(), rounds);
    for (int w = 0; w < 4; w++)
        printf("%-6s clock median %.3f s, minimum %.3f s; thread cpu median %.3f s, minimum %.3f s\n", names[w],
               median(secs[w]), *std::min_element(secs[w].begin(), secs[w].end()), median(cpu[w]),
               *std::min_element(cpu[w].begin(), cpu[w].end()));
    return 0;
}
