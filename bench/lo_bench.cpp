/*
** Large-object throughput on loopback: MIB MiB written with qrv_lo_write
** and read with qrv_lo_read through the connection layer against a
** responder thread that answers request 97 with plain recv and send; and
** the client file transfer of reply 98 moving a file of MIB MiB to the
** server (operation 2) and from it (operation 3) against the same kind of
** responder. Peers in the same run: the same wire bytes between two plain
** loopback sockets in 32 KB calls, and for the files read plus send and
** recv plus write of the same file. Prints each round, the median and
** minimum of each side and their ratios (runtime / plain), and the
** processor time (user and system) the calling thread spent on each side:
** the client's own work, which other loads on the machine disturb less
** than the clock. The write and the read have a third side in the same
** rounds, their floor: plain sockets that send the pieces' wire image from
** memory and receive it into memory, the one pass over the value's memory
** that the plain peer (which holds no value) never makes. The read
** straight into the program's buffer is compared once more with the read
** through the layer's receive buffer.
**
**   lo_bench [ROUNDS] [MIB]       default 3 rounds, 256 MiB
*/
#include <fcntl.h>
#include <unistd.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/sqli_bench_link.h"
#include "sqlclient/complex/rt_lo.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "testsupport/trv_paths.h"

namespace
{

const size_t kChunk = 32768;
const int32_t kPiece = 32000;
std::string g_file;
/* The calling thread's processor time over the timed part of the last
** exchange of this file (-1: not measured there). */
double g_cpu = -1;



bool recv_all(int fd, void *buf, size_t n)
{
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        ssize_t k = read(fd, p, n);
        if (k <= 0) return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}
/* The responder's reading side: plain recv calls of up to 32 KB (the
** plain peer's call size) into one buffer, the fields taken from it, as a
** server reads its requests. It receives only when the bytes it needs are
** not there yet, so it never waits for bytes the client has not sent. */
struct Reader {
    int fd;
    std::vector<uint8_t> buf = std::vector<uint8_t>(kChunk);
    size_t at = 0, end = 0;

    explicit Reader(int f) : fd(f) {}
    /* Receives after the buffered bytes (at least one free byte there). */
    bool fill()
    {
        ssize_t k = recv(fd, buf.data() + end, buf.size() - end, 0);
        if (k <= 0) return false;
        end += (size_t)k;
        return true;
    }
    bool skip(size_t n)
    {
        while (n > 0) {
            if (at == end) {
                at = end = 0;
                if (!fill()) return false;
            }
            size_t k = n < end - at ? n : end - at;
            at += k;
            n -= k;
        }
        return true;
    }
    int get16()
    {
        while (end - at < 2) {
            memmove(buf.data(), buf.data() + at, end - at);
            end -= at;
            at = 0;
            if (!fill()) return -99999;
        }
        int v = (int16_t)((buf[at] << 8) | buf[at + 1]);
        at += 2;
        return v;
    }
};
void put16(std::string &o, int v)
{
    o.push_back((char)((v >> 8) & 0xFF));
    o.push_back((char)(v & 0xFF));
}
void put32(std::string &o, int32_t v)
{
    put16(o, (int)((uint32_t)v >> 16));
    put16(o, v & 0xFFFF);
}

/* The wire bytes of n data bytes in pieces of 32,000 with their lengths. */
size_t wire_size(size_t n) { return n + 2 * ((n + kPiece - 1) / kPiece); }

/* The responder of a write: the request's header, the pieces, 12; the
** reply 97, 0, the count, 12. */
bool respond_write(int fd, int32_t total)
{
    Reader in(fd);
    if (!in.skip(12)) return false;
    int32_t got = 0;
    while (got < total) {
        int n = in.get16();
        if (n <= 0 || !in.skip((size_t)n + (n & 1))) return false;
        got += n;
    }
    if (in.get16() != 12) return false;
    std::string r;
    put16(r, 97);
    put16(r, 0);
    put32(r, total);
    put16(r, 12);
    return plain_send_all(fd, r.data(), r.size());
}

/* The responder of a read: the request (header and 12); the reply with the
** pieces sent from one buffer. */
bool respond_read(int fd, int32_t total)
{
    Reader in(fd);
    if (!in.skip(14)) return false;
    std::string head;
    put16(head, 97);
    put16(head, 0);
    put32(head, total);
    if (!plain_send_all(fd, head.data(), head.size())) return false;
    static std::vector<uint8_t> piece(2 + kPiece, 'r');
    for (int32_t sent = 0; sent < total;) {
        int32_t n = total - sent < kPiece ? total - sent : kPiece;
        piece[0] = (uint8_t)(n >> 8);
        piece[1] = (uint8_t)(n & 0xFF);
        if (!plain_send_all(fd, piece.data(), 2 + (size_t)n)) return false;
        sent += n;
    }
    uint8_t end[2] = {0, 12};
    return plain_send_all(fd, end, 2);
}

/* through_buffer: the stream is told its association refused receiving
** into the caller's memory, so a read goes through the layer's receive
** buffer as before that path (the comparison of the two). */
double lo_exchange(bool write, size_t total, bool through_buffer = false)
{
    BenchLink k;
    if (!k.ok) return -1;
    if (through_buffer) k.conn->stream->direct_refused = k.conn->stream->status.ascid;
    rt_sql_state_t *state = rt_sql_state();
    rt_connection_t *saved = state->connection;
    state->connection = k.conn;
    std::vector<char> data(total, 'w');
    bool peer_ok = false;
    double c0 = bench_thread_cpu();
    auto t0 = std::chrono::steady_clock::now();
    std::thread peer([&] {
        peer_ok = write ? respond_write(k.server_fd, (int32_t)total) : respond_read(k.server_fd, (int32_t)total);
    });
    int32_t err = 0;
    int32_t n = write ? qrv_lo_write(1, data.data(), (int32_t)total, &err)
                      : qrv_lo_read(1, data.data(), (int32_t)total, &err);
    peer.join();
    auto t1 = std::chrono::steady_clock::now();
    g_cpu = bench_thread_cpu() - c0;
    state->connection = saved;
    return peer_ok && n == (int32_t)total && err == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

/* Reply 98 requests for a file of the client: open, send (op 2) or receive
** (op 3, the pieces following), close, the end of the reply. */
bool respond_file(int fd, bool to_server, int32_t total)
{
    Reader in(fd);
    if (in.get16() != 12) return false; /* the client's request */
    std::string o;
    put16(o, 98);
    put16(o, 0);
    put16(o, (int)g_file.size());
    o += g_file;
    if (g_file.size() & 1) o.push_back('\0');
    put32(o, 0644);
    put32(o, to_server ? 0x10 : 0x24);
    put32(o, 0);
    put16(o, 12);
    if (to_server) {
        put16(o, 98);
        put16(o, 2);
        put16(o, kPiece);
        put32(o, -1);
        put16(o, 12);
        if (!plain_send_all(fd, o.data(), o.size())) return false;
        o.clear();
    } else {
        put16(o, 98);
        put16(o, 3);
        if (!plain_send_all(fd, o.data(), o.size())) return false;
        o.clear();
        static std::vector<uint8_t> piece(4 + kPiece, 'f');
        for (int32_t sent = 0; sent < total;) {
            int32_t n = total - sent < kPiece ? total - sent : kPiece;
            piece[0] = 0;
            piece[1] = 107;
            piece[2] = (uint8_t)(n >> 8);
            piece[3] = (uint8_t)(n & 0xFF);
            if (!plain_send_all(fd, piece.data(), 4 + (size_t)n)) return false;
            sent += n;
        }
        put16(o, 12);
    }
    /* the close follows the data: a code waiting from the server would
    ** stop the client's sending at its next flow check */
    if (!to_server) {
        put16(o, 98);
        put16(o, 1);
        put16(o, 12);
        put16(o, 12);
        if (!plain_send_all(fd, o.data(), o.size())) return false;
        o.clear();
    }
    /* the answers */
    if (in.get16() != 12) return false;
    if (to_server) {
        if (in.get16() != 106 || !in.skip(4)) return false;
        int32_t got = 0;
        while (got < total) {
            if (in.get16() != 106) return false;
            int n = in.get16();
            if (n <= 0 || !in.skip((size_t)n + (n & 1))) return false;
            got += n;
        }
        if (in.get16() != 12) return false;
        put16(o, 98);
        put16(o, 1);
        put16(o, 12);
        put16(o, 12);
        if (!plain_send_all(fd, o.data(), o.size())) return false;
        return in.get16() == 12;
    }
    if (in.get16() != 107 || !in.skip(4)) return false;
    return in.get16() == 12 && in.get16() == 12;
}

double file_exchange(bool to_server, size_t total)
{
    BenchLink k;
    if (!k.ok) return -1;
    if (to_server) {
        int f = open(g_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char> b(1 << 20, 'f');
        for (size_t w = 0; w < total; w += b.size())
            if (write(f, b.data(), b.size() < total - w ? b.size() : total - w) < 0) return -1;
        close(f);
    }
    rt_sql_state_t *state = rt_sql_state();
    rt_connection_t *saved = state->connection;
    state->connection = k.conn;
    bool peer_ok = false;
    double c0 = bench_thread_cpu();
    auto t0 = std::chrono::steady_clock::now();
    std::thread peer([&] { peer_ok = respond_file(k.server_fd, to_server, (int32_t)total); });
    rt_statement_t ctx;
    memset(&ctx, 0, sizeof ctx);
    rt_lo_file_operation_enter();
    int32_t rc = sqli_read_reply(&ctx, 0, state);
    rt_lo_file_operation_leave();
    peer.join();
    auto t1 = std::chrono::steady_clock::now();
    g_cpu = bench_thread_cpu() - c0;
    state->connection = saved;
    return peer_ok && rc == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

/* The plain file peers: read plus send, recv plus write, 32 KB calls. */
double plain_file(bool to_server, size_t total)
{
    int c = -1, s = -1;
    if (!plain_pair(&c, &s)) return -1;
    bool peer_ok = false, ok = true;
    double c0 = bench_thread_cpu();
    auto t0 = std::chrono::steady_clock::now();
    std::thread peer([&] {
        std::vector<uint8_t> b(kChunk);
        size_t done = 0;
        peer_ok = true;
        while (done < total && peer_ok) {
            size_t n = total - done < kChunk ? total - done : kChunk;
            peer_ok = to_server ? recv_all(s, b.data(), n) : plain_send_all(s, b.data(), n);
            done += n;
        }
    });
    int f = to_server ? open(g_file.c_str(), O_RDONLY) : open(g_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<uint8_t> b(kChunk);
    for (size_t done = 0; done < total && ok;) {
        size_t n = total - done < kChunk ? total - done : kChunk;
        if (to_server) ok = read(f, b.data(), n) == (ssize_t)n && plain_send_all(c, b.data(), n);
        else ok = recv_all(c, b.data(), n) && write(f, b.data(), n) == (ssize_t)n;
        done += n;
    }
    close(f);
    peer.join();
    auto t1 = std::chrono::steady_clock::now();
    g_cpu = bench_thread_cpu() - c0;
    close(c);
    close(s);
    return ok && peer_ok ? std::chrono::duration<double>(t1 - t0).count() : -1;
}


} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    size_t mib = argc > 2 ? (size_t)atoi(argv[2]) : 256;
    if (rounds < 3) rounds = 3;
    size_t total = mib << 20;
    setenv("DIZUROZAVOR", TRV_PRODUCT_DIR, 0);
    unsetenv("QRV_LOB_XFERSIZE");
    if (rt_thread_state() == nullptr || bench_layer_init() != 0) {
        fprintf(stderr, "lo_bench: no client state or connection layer\n");
        return 1;
    }
    char tmpl[] = "/tmp/lo_bench.XXXXXX";
    int t = mkstemp(tmpl);
    if (t < 0) return 1;
    close(t);
    g_file = tmpl;
    /* a failed run exits from the comparison: the file of MIB MiB goes too */
    atexit([] { unlink(g_file.c_str()); });
    size_t wire = wire_size(total);
    /* The floor of the write and the read: the pieces' wire image in
    ** memory, sent from it and received into it (touched before, as the
    ** program's buffer is) by plain sockets in 32 KB calls. Each byte of the
    ** value passes once between memory and the socket and nothing else is
    ** done (no request, no reply, no per-piece work): whatever moves a value
    ** held in memory does at least this. The target's plain peer holds no
    ** value: its 32 KB buffer never leaves the caches. */
    std::vector<unsigned char> image(wire);
    for (size_t at = 0, left = total; at < wire;) {
        size_t n = left < (size_t)kPiece ? left : (size_t)kPiece;
        image[at] = (unsigned char)(n >> 8);
        image[at + 1] = (unsigned char)(n & 0xFF);
        memset(image.data() + at + 2, 'w', n);
        at += 2 + n;
        left -= n;
    }
    bench_compare_floor("qrv_lo_write", rounds, "runtime", [&] { return lo_exchange(true, total); }, "plain",
                        [&] { return plain_exchange(true, wire, kChunk); }, "floor",
                        [&] { return plain_exchange_memory(true, image.data(), wire, kChunk); }, &g_cpu);
    bench_compare_floor("qrv_lo_read", rounds, "runtime", [&] { return lo_exchange(false, total); }, "plain",
                        [&] { return plain_exchange(false, wire, kChunk); }, "floor",
                        [&] { return plain_exchange_memory(false, image.data(), wire, kChunk); }, &g_cpu);
    bench_compare_cpu("file to server (op 2)", rounds, "runtime", [&] { return file_exchange(true, total); },
                      "plain", [&] { return plain_file(true, total); }, &g_cpu);
    bench_compare_cpu("file from server (op 3)", rounds, "runtime", [&] { return file_exchange(false, total); },
                      "plain", [&] { return plain_file(false, total); }, &g_cpu);
    /* The read straight into the program's buffer against the read through
    ** the layer's receive buffer (the stream's path before it). */
    bench_compare_cpu("qrv_lo_read direct/buffered", rounds, "direct", [&] { return lo_exchange(false, total); },
                      "buffered", [&] { return lo_exchange(false, total, true); }, &g_cpu);
    return 0;
}
