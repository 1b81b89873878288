/*
** BYTE and TEXT transfer: a value of MIB MiB sent from a memory locator
** (rt_blob_send_locator) to a responder thread that reads the wire bytes
** with recv, and received into a runtime memory locator
** (rt_blob_receive_locator) from a responder that writes the pieces with
** send, over a loopback association with 32 KB buffers; against the same
** wire bytes (1,024-byte pieces and their headers) between two plain
** loopback sockets in 32 KB calls. Beside it a TEXT value sent through the
** cp1252 to UTF-8 converter, against the converter alone over the same
** bytes in the same 1,024-byte chunks. The plain side sends the wire bytes
** from memory and receives them into memory, as a program that holds the
** value does; rows marked "sockets only" compare with plain sockets that
** move the bytes through one 32 KB buffer and hold no value, and time in
** the same rounds the floor against them (the wire bytes sent from and
** received into memory: the pass over the value's memory those sockets
** never make). Prints each round, the median and minimum of each side and
** their ratios.
**
**   blob_bench [ROUNDS] [MIB]          default 3 rounds, 256 MiB
*/
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/sqli_bench_link.h"
#include "locale/core/gl_cvconv.h"
#include "locale/core/gl_cvo.h"
#include "sqlclient/complex/rt_blob.h"
#include "sqlclient/core/rt_blobdesc.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "testsupport/trv_paths.h"

namespace
{

/* The calling thread's processor time over the timed part of the last
** locator exchange (-1: not measured there). */
double g_cpu = -1;

constexpr size_t kPiece = 1024;

/* Wire bytes of a value of n bytes in 1,024-byte pieces and the empty one. */
size_t wire_of(size_t n)
{
    size_t full = n / kPiece, rest = n % kPiece;
    return full * (4 + kPiece) + (rest ? 4 + rest + (rest & 1) : 0) + 4;
}

/* The wire bytes of value: its 1,024-byte pieces, the empty piece and 12
** (n a multiple of 1,024). */
std::string wire_image(const std::string &value)
{
    std::string out;
    out.reserve(wire_of(value.size()) + 2);
    for (size_t at = 0; at < value.size(); at += kPiece)
        out.append("\x00\x27\x04\x00", 4).append(value, at, kPiece);
    return out.append("\x00\x27\x00\x00\x00\x0c", 6);
}

/* The responder of a receive: the request is left in the socket; the
** pieces of a value of n bytes (n a multiple of 1,024), the empty piece and
** 12 go in 32 KB writes, as the plain side writes. */
bool serve_value(int fd, size_t n)
{
    /* the pieces repeat every 1,028 bytes: 32 KB of them start at any
    ** offset of a ring one period longer */
    std::string piece = std::string("\x00\x27\x04\x00", 4) + std::string(kPiece, 'p');
    std::string ring;
    while (ring.size() < 32768 + piece.size()) ring += piece;
    size_t wire = n / kPiece * piece.size();
    for (size_t at = 0; at < wire;) {
        size_t k = std::min<size_t>(32768, wire - at);
        if (!plain_send_all(fd, ring.data() + at % piece.size(), k)) return false;
        at += k;
    }
    return plain_send_all(fd, "\x00\x27\x00\x00\x00\x0c", 6);
}

/* Seconds to send value from a memory locator; -1 on failure. */
double send_value(std::string &value, int32_t type, size_t wire, rt_sql_state_t *state)
{
    BenchLink k;
    if (!k.ok) return -1;
    rt_connection_t *saved = state->connection;
    state->connection = k.conn;
    loc_t l;
    memset(&l, 0, sizeof l);
    l.kind = LOC_MEMORY;
    l.mem_size = (int32_t)value.size();
    l.mem_buffer = value.data();
    l.value_size = (int32_t)value.size();
    l.blob_type = type;
    bool peer_ok = false;
    double c0 = bench_thread_cpu();
    auto t0 = std::chrono::steady_clock::now();
    std::thread peer([&] { peer_ok = plain_sink(k.server_fd, wire, 32768); });
    int32_t rc = rt_blob_send_locator(&l, state);
    peer.join();
    auto t1 = std::chrono::steady_clock::now();
    g_cpu = bench_thread_cpu() - c0;
    state->connection = saved;
    return rc == 0 && peer_ok ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

/* Seconds to receive a value of n bytes into a memory locator: the
** program's buffer when given (already touched), else one the runtime
** allocates (fresh pages, faulted in as the value arrives). */
double receive_value(size_t n, char *program, rt_sql_state_t *state)
{
    BenchLink k;
    if (!k.ok) return -1;
    rt_connection_t *saved = state->connection;
    state->connection = k.conn;
    blob_desc_t bd;
    memset(&bd, 0, sizeof bd);
    bd.f32a[1] = 1;
    bd.f32a[2] = (int32_t)n;
    uint8_t d[56];
    blob_desc_encode(&bd, d);
    loc_t l;
    memset(&l, 0, sizeof l);
    l.kind = LOC_MEMORY;
    l.mem_size = program != nullptr ? (int32_t)n : -1;
    l.mem_buffer = program;
    bool peer_ok = false;
    double c0 = bench_thread_cpu();
    auto t0 = std::chrono::steady_clock::now();
    std::thread peer([&] { peer_ok = serve_value(k.server_fd, n); });
    int32_t ind = 0;
    int32_t rc = rt_blob_receive_locator(d, 11, 56, &l, &ind, state, nullptr);
    peer.join();
    auto t1 = std::chrono::steady_clock::now();
    g_cpu = bench_thread_cpu() - c0;
    state->connection = saved;
    bool whole = rc == 0 && l.value_size == (int32_t)n;
    if (program == nullptr) free(l.mem_buffer);
    return whole && peer_ok ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

/* The converter alone over value in 1,024-byte chunks; *out_total the
** converted bytes. */
double convert_only(CvoConverter *cv, const std::string &value, size_t *out_total)
{
    std::vector<char> out(RT_BLOB_CONV_BUFFER);
    size_t total = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (size_t at = 0; at < value.size(); at += kPiece) {
        const char *ip = value.data() + at;
        int32_t il = (int32_t)std::min(kPiece, value.size() - at);
        char *op = out.data();
        int32_t room = (int32_t)out.size();
        int32_t subst = 0;
        if (gl_miconv(cv, &ip, &il, &op, &room, &subst) != 0) return -1;
        total += (size_t)(op - out.data());
    }
    auto t1 = std::chrono::steady_clock::now();
    *out_total = total;
    return std::chrono::duration<double>(t1 - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    long long mib = argc > 2 ? atoll(argv[2]) : 256;
    if (rounds < 1 || mib < 1 || mib > 1024) {
        fprintf(stderr, "usage: blob_bench [ROUNDS] [MIB]\n");
        return 2;
    }
    setenv("DIZUROZAVOR", TRV_PRODUCT_DIR, 0);
    if (rt_thread_state() == nullptr) {
        fprintf(stderr, "no client state\n");
        return 1;
    }
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr || bench_layer_init() != 0) return 1;
    size_t n = (size_t)mib << 20;
    std::string value(n, '\0');
    for (size_t i = 0; i < n; i++) value[i] = (char)(i * 131 + (i >> 11));
    size_t wire = wire_of(n);
    printf("BYTE %lld MiB, %zu wire bytes\n", mib, wire);
    /* the plain side moves the same wire bytes out of and into memory, as
    ** a program holding the value does */
    std::string image = wire_image(value);
    auto *bytes = reinterpret_cast<unsigned char *>(image.data());
    /* its floor in the same rounds: the same sends, each 32 KB of the wire
    ** image first copied into a send buffer, the one copy a stream that
    ** frames its messages in the connection layer's buffers makes */
    bench_compare_floor("send", rounds, "locator", [&] { return send_value(value, 11, wire, state); }, "plain",
                        [&] { return plain_exchange_memory(true, bytes, wire, 32768); }, "floor",
                        [&] { return plain_exchange_copied(wire, 32768, bytes); }, &g_cpu);
    bench_compare_cpu("receive", rounds, "locator", [&] { return receive_value(n, value.data(), state); }, "plain",
                      [&] { return plain_exchange_memory(false, bytes, wire + 2, 32768); }, &g_cpu);
    bench_compare_cpu("receive (new buffer)", rounds, "locator", [&] { return receive_value(n, nullptr, state); },
                      "plain", [&] {
                          auto *fresh = static_cast<unsigned char *>(malloc(wire + 2));
                          double t = fresh != nullptr ? plain_exchange_memory(false, fresh, wire + 2, 32768) : -1;
                          free(fresh);
                          return t;
                      }, &g_cpu);
    /* beside it, the sockets alone: one 32 KB buffer that never leaves the
    ** caches, no value in memory on either side (the plain peer).
    ** The floor in the same rounds: the wire image sent from memory and
    ** received into it, each byte passing once between memory and the
    ** socket with no per-piece work, the least that moving a value held
    ** in memory takes */
    bench_compare_floor("send (sockets only)", rounds, "locator", [&] { return send_value(value, 11, wire, state); },
                        "plain", [&] { return plain_exchange(true, wire, 32768); }, "floor",
                        [&] { return plain_exchange_memory(true, bytes, wire, 32768); }, &g_cpu);
    bench_compare_floor("receive (sockets only)", rounds, "locator",
                        [&] { return receive_value(n, value.data(), state); }, "plain",
                        [&] { return plain_exchange(false, wire + 2, 32768); }, "floor",
                        [&] { return plain_exchange_memory(false, bytes, wire + 2, 32768); }, &g_cpu);
    std::string().swap(image);

    /* TEXT through the converter: cp1252 text with a share of characters
    ** above 0x7F (two or three bytes in UTF-8) */
    CvoConverter *cv = nullptr;
    if (rt_cv_load(&cv, "en_US.utf8", "en_US.1252") < 0 || cv == nullptr) {
        fprintf(stderr, "no cp1252 converter\n");
        return 1;
    }
    for (size_t i = 0; i < n; i++) value[i] = (i % 16 == 15) ? (char)0xE9 : (char)('a' + i % 26);
    size_t converted = 0;
    if (convert_only(cv, value, &converted) < 0) return 1;
    size_t pieces = (n + kPiece - 1) / kPiece;
    size_t text_wire = converted + pieces * 4 + 4; /* every converted piece is even here */
    rt_locale_state_t *ls = rt_thread_locale_state();
    CvoConverter *saved = ls->client_to_db;
    ls->client_to_db = cv;
    size_t dummy = 0;
    bench_compare("TEXT send", rounds, "locator", [&] { return send_value(value, 12, text_wire, state); },
                  "converter", [&] { return convert_only(cv, value, &dummy); });
    ls->client_to_db = saved;
    gl_cv_unload(cv);
    return 0;
}
