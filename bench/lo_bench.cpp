/*
** Large-object throughput on loopback: MIB MiB written with qrv_lo_write
** and read with qrv_lo_read through the connection layer against a
** responder thread that answers request 97 with plain recv and send; and
** the client file transfer of reply 98 moving a file of MIB MiB to the
** server (operation 2) and from it (operation 3) against the same kind of
** responder. Peers in the same run: the same wire bytes between two plain
** loopback sockets in 32 KB calls, and for the files read plus send and
** recv plus write of the same file. Prints each round, the median and
** minimum of each side and their ratios (runtime / plain).
**
**   lo_bench [ROUNDS] [MIB]       default 3 rounds, 256 MiB
*/
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
bool skip(int fd, size_t n)
{
    static std::vector<uint8_t> sink(1 << 16);
    while (n > 0) {
        size_t k = n < sink.size() ? n : sink.size();
        if (!recv_all(fd, sink.data(), k)) return false;
        n -= k;
    }
    return true;
}
int get16(int fd)
{
    uint8_t b[2];
    return recv_all(fd, b, 2) ? (int16_t)((b[0] << 8) | b[1]) : -99999;
}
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
    if (!skip(fd, 12)) return false;
    int32_t got = 0;
    while (got < total) {
        int n = get16(fd);
        if (n <= 0 || !skip(fd, (size_t)n + (n & 1))) return false;
        got += n;
    }
    if (get16(fd) != 12) return false;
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
    if (!skip(fd, 14)) return false;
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

double lo_exchange(bool write, size_t total)
{
    BenchLink k;
    if (!k.ok) return -1;
    rt_sql_state_t *state = rt_sql_state();
    rt_connection_t *saved = state->connection;
    state->connection = k.conn;
    std::vector<char> data(total, 'w');
    bool peer_ok = false;
    auto t0 = std::chrono::steady_clock::now();
    std::thread peer([&] {
        peer_ok = write ? respond_write(k.server_fd, (int32_t)total) : respond_read(k.server_fd, (int32_t)total);
    });
    int32_t err = 0;
    int32_t n = write ? qrv_lo_write(1, data.data(), (int32_t)total, &err)
                      : qrv_lo_read(1, data.data(), (int32_t)total, &err);
    peer.join();
    auto t1 = std::chrono::steady_clock::now();
    state->connection = saved;
    return peer_ok && n == (int32_t)total && err == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

/* Reply 98 requests for a file of the client: open, send (op 2) or receive
** (op 3, the pieces following), close, the end of the reply. */
bool respond_file(int fd, bool to_server, int32_t total)
{
    if (get16(fd) != 12) return false; /* the client's request */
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
    if (get16(fd) != 12) return false;
    if (to_server) {
        if (get16(fd) != 106 || !skip(fd, 4)) return false;
        int32_t got = 0;
        while (got < total) {
            if (get16(fd) != 106) return false;
            int n = get16(fd);
            if (n <= 0 || !skip(fd, (size_t)n + (n & 1))) return false;
            got += n;
        }
        if (get16(fd) != 12) return false;
        put16(o, 98);
        put16(o, 1);
        put16(o, 12);
        put16(o, 12);
        if (!plain_send_all(fd, o.data(), o.size())) return false;
        return get16(fd) == 12;
    }
    if (get16(fd) != 107 || !skip(fd, 4)) return false;
    return get16(fd) == 12 && get16(fd) == 12;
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
    auto t0 = std::chrono::steady_clock::now();
    std::thread peer([&] { peer_ok = respond_file(k.server_fd, to_server, (int32_t)total); });
    rt_statement_t ctx;
    memset(&ctx, 0, sizeof ctx);
    rt_lo_file_operation_enter();
    int32_t rc = sqli_read_reply(&ctx, 0, state);
    rt_lo_file_operation_leave();
    peer.join();
    auto t1 = std::chrono::steady_clock::now();
    state->connection = saved;
    return peer_ok && rc == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

/* The plain file peers: read plus send, recv plus write, 32 KB calls. */
double plain_file(bool to_server, size_t total)
{
    int c = -1, s = -1;
    if (!plain_pair(&c, &s)) return -1;
    bool peer_ok = false, ok = true;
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
    size_t wire = wire_size(total);
    bench_compare("qrv_lo_write", rounds, "runtime", [&] { return lo_exchange(true, total); }, "plain",
                  [&] { return plain_exchange(true, wire, kChunk); });
    bench_compare("qrv_lo_read", rounds, "runtime", [&] { return lo_exchange(false, total); }, "plain",
                  [&] { return plain_exchange(false, wire, kChunk); });
    bench_compare("file to server (op 2)", rounds, "runtime", [&] { return file_exchange(true, total); }, "plain",
                  [&] { return plain_file(true, total); });
    bench_compare("file from server (op 3)", rounds, "runtime", [&] { return file_exchange(false, total); }, "plain",
                  [&] { return plain_file(false, total); });
    unlink(g_file.c_str());
    return 0;
}
