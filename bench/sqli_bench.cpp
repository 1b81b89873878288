/*
** Loopback throughput of the SQLI stream against the C library's send and
** recv: STREAM_MIB MiB written through sqli_put_bytes (and flushed) to a
** plain server that reads it, and read through sqli_get_bytes from a plain
** server that writes it, in 32 KB calls, over an association opened with a
** connect request (buffers of 32 KB, entry option b); the plain side makes
** the same exchange between two plain sockets. The put's floor is the
** plain put with each chunk copied once into a buffer before its send.
** Prints each round, the
** median and minimum of each side and their ratios (stream / plain).
**
**   sqli_bench [ROUNDS] [STREAM_MIB]       default 3 rounds, 256 MiB
*/
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "asf/al/asfapi.h"
#include "asf/ns/ns_server.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/pf_request.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "bench/sqli_bench_link.h"
#include "testsupport/trv_paths.h"


namespace
{

const size_t kChunk = 32768;

/* Seconds for total bytes through the stream (put: to a reading server,
** flushed; get: from a writing server), connect and set-up not counted;
** -1 on failure. */
double stream_exchange(bool put, size_t total)
{
    BenchLink k;
    if (!k.ok) return -1;
    sqli_stream_t *s = k.conn->stream;
    bool peer_ok = false, ok = true;
    std::vector<uint8_t> m(kChunk, 'q');
    auto t0 = std::chrono::steady_clock::now();
    std::thread peer([&] {
        peer_ok = put ? plain_sink(k.server_fd, total, kChunk) : plain_source(k.server_fd, total, kChunk);
    });
    for (size_t done = 0; done < total && ok; done += kChunk)
        ok = (put ? sqli_put_bytes(m.data(), (int32_t)kChunk, s) : sqli_get_bytes(m.data(), (int32_t)kChunk, s)) == 0;
    if (put && ok) ok = sqli_flush(s) == 0;
    peer.join();
    auto t1 = std::chrono::steady_clock::now();
    return ok && peer_ok ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    size_t mib = argc > 2 ? (size_t)atoll(argv[2]) : 256;
    if (rounds < 1 || mib < 1) {
        fprintf(stderr, "usage: sqli_bench [ROUNDS] [STREAM_MIB]\n");
        return 2;
    }
    setenv("DIZUROZAVOR", TRV_PRODUCT_DIR, 0);
    if (rt_thread_state() == nullptr) {
        fprintf(stderr, "no client state\n");
        return 1;
    }
    if (bench_layer_init() != 0) return 1;
    size_t total = mib << 20;
    bench_compare_cpu("sqli_put_bytes", rounds, "stream", [&] { return stream_exchange(true, total); }, "plain",
                      [&] { return plain_exchange(true, total, kChunk); });
    /* The put's floor: the same sends, each chunk copied once into a
    ** buffer first, as the stream copies the caller's bytes into its own;
    ** against the plain sends, and the stream against it. */
    bench_compare_cpu("sqli_put_bytes floor", rounds, "floor", [&] { return plain_exchange_copied(total, kChunk); },
                  "plain", [&] { return plain_exchange(true, total, kChunk); });
    bench_compare_cpu("sqli_put_bytes/floor", rounds, "stream", [&] { return stream_exchange(true, total); }, "floor",
                  [&] { return plain_exchange_copied(total, kChunk); });
    bench_compare("sqli_get_bytes", rounds, "stream", [&] { return stream_exchange(false, total); }, "plain",
            [&] { return plain_exchange(false, total, kChunk); });
    return 0;
}
