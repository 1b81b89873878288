/*
** The CSM chain's cost: 256 MiB sent one way in 32 KB calls through a
** client chain and read back through a server chain (one thread, the wire
** an in-memory hand-over), against the same work without the chain:
** - a module that takes part in neither direction, against no chain;
** - csmzip, against zlib's deflate (sync flush) and inflate called directly
**   on the same buffers at the same level;
** - csmseal, against libcrypto's AES-256-GCM sealing and opening the same
**   records directly.
** Each pair runs ROUNDS times (default 3, at least 3) in one run; it prints
** every round, the median and minimum of both sides and their ratio.
**   csm_bench [MIB] [ROUNDS]
*/
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "asf/csm/csm.h"
#include "testsupport/trv_paths.h"

namespace {

/* The handshake's wire: a socket pair, each message as length and bytes. */
struct SockIo {
    int fd;
    // The bytes of the last message read; cb points into them, so they stay valid only until the
    // next read on this end.
    std::vector<uint8_t> in;
    CsmBuffer cb;
    static int32_t write(void *u, CsmBuffer *b)
    {
        auto *s = (SockIo *)u;
        uint32_t n = (uint32_t)b->len;
        // The length goes out in host byte order, which is enough as both ends live in one
        // process. A short write counts as a failure.
        if (::write(s->fd, &n, 4) != 4 || ::write(s->fd, b->data, n) != (ssize_t)n) return -1;
        return b->len;
    }
    static int32_t read(void *u, CsmBuffer **b)
    {
        auto *s = (SockIo *)u;
        uint32_t n = 0;
        if (::read(s->fd, &n, 4) != 4) return -1;
        s->in.resize(n);
        size_t got = 0;
        // A stream socket may give a message in pieces, so the loop reads until all n bytes are
        // there; end of file or an error inside a message fails the read.
        while (got < n) {
            ssize_t r = ::read(s->fd, s->in.data() + got, n - got);
            if (r <= 0) return -1;
            got += (size_t)r;
        }
        s->cb.data = s->in.data();
        s->cb.len = (int32_t)n;
        *b = &s->cb;
        return (int32_t)n;
    }
    static int32_t release(void *, CsmBuffer *b)
    {
        // Nothing is freed here: the memory belongs to the vector in SockIo.
        b->len = 0;
        return 1;
    }
};

// Both ends of one connection. open_pair puts the addresses of cio and sio into cops and sops, so
// a Pair must not be copied or moved once it is open.
struct Pair {
    CsmOpenContext cli{}, srv{};
    SockIo cio{}, sio{};
    CsmIoOps cops{}, sops{};
};

// Opens both ends under the configuration entry named by text; true only when both succeed.
bool open_pair(CsmConfig *cfg, const char *text, Pair &p)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
    p.cio.fd = sv[0];
    p.sio.fd = sv[1];
    p.cops = {&p.cio, SockIo::release, SockIo::read, SockIo::write};
    p.sops = {&p.sio, SockIo::release, SockIo::read, SockIo::write};
    CsmConnParams params{};
    int32_t cf = 0, sf = 0, crc = -1, src = -1;
    CsmErrorBlock ceb{}, seb{};
    // The two opens talk to each other over blocking sockets, so the server runs in a thread of
    // its own; on one thread the first open would wait for a peer that has not started. src, sf
    // and seb may be looked at only after the join.
    std::thread s([&] { src = csm_server_open(&p.srv, cfg, &p.sops, &params, text, &sf, &seb); });
    crc = csm_client_open(&p.cli, cfg, &p.cops, &params, text, 0, &cf, &ceb);
    s.join();
    // The sockets carry the handshake only; run_chain hands the buffers over in memory.
    close(sv[0]);
    close(sv[1]);
    if (crc != 0 || src != 0) fprintf(stderr, "open %s: %d %s / %d %s\n", text, ceb.code, ceb.msg, seb.code, seb.msg);
    return crc == 0 && src == 0;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/* Through the chains: write, read back what came out, give both back. */
double run_chain(Pair &p, const std::vector<uint8_t> &data, size_t total)
{
    CsmErrorBlock eb{};
    auto t0 = std::chrono::steady_clock::now();
    // Counts in whole buffers: 1 MiB in 32 KB buffers makes 32 turns.
    for (size_t done = 0; done < total; done += data.size()) {
        CsmBuffer in{(uint8_t *)data.data(), (int32_t)data.size()};
        CsmBuffer *wire = nullptr;
        if (csm_write(p.cli.chain, &in, &wire, &eb) != 0) abort();
        // The reading side gets its own descriptor of the same bytes, so wire itself is unchanged
        // when it goes back to the client chain.
        CsmBuffer copy = *wire;
        int32_t got = 0;
        // One wire buffer may give its data in several reads. The loop passes the same copy again
        // while eb.result is 1, and got adds up the lengths of what came out.
        for (;;) {
            CsmBuffer *app = nullptr;
            if (csm_read(p.srv.chain, &copy, &app, &eb) != 0) abort();
            if (app != nullptr) got += app->len;
            if (app != nullptr) csm_release_buffer(p.srv.chain, app, 0, &eb);
            if (eb.result != 1) break;
        }
        // Only now, as copy still pointed at these bytes during the reads.
        csm_release_buffer(p.cli.chain, wire, 1, &eb);
        if (got != (int32_t)data.size()) abort();
    }
    return seconds_since(t0);
}

// The direct side for the passive module: one memcpy for each buffer, with the target allocated
// before the clock starts.
double run_plain(const std::vector<uint8_t> &data, size_t total)
{
    std::vector<uint8_t> out(data.size());
    auto t0 = std::chrono::steady_clock::now();
    for (size_t done = 0; done < total; done += data.size()) memcpy(out.data(), data.data(), data.size());
    return seconds_since(t0);
}

double run_zlib(const std::vector<uint8_t> &data, size_t total, int level)
{
    // Both streams live through the whole run, so later buffers can refer back to earlier ones;
    // they have to be inflated in the order they were deflated.
    z_stream d{}, i{};
    deflateInit(&d, level);
    inflateInit(&i);
    std::vector<uint8_t> wire(deflateBound(&d, data.size()) + 16), back(32 * 1024);
    auto t0 = std::chrono::steady_clock::now();
    for (size_t done = 0; done < total; done += data.size()) {
        d.next_in = (Bytef *)data.data();
        d.avail_in = (uInt)data.size();
        d.next_out = wire.data();
        d.avail_out = (uInt)wire.size();
        // The sync flush pushes out everything taken in so far, so inflate can give back the full
        // buffer before the next one is written.
        deflate(&d, Z_SYNC_FLUSH);
        i.next_in = wire.data();
        i.avail_in = (uInt)(wire.size() - d.avail_out);
        size_t got = 0;
        // A full output buffer may mean that more is waiting. With 32768 bytes of data the first
        // call fills back exactly, avail_out is 0, and a second call adds 0 bytes and ends the
        // loop.
        do {
            i.next_out = back.data();
            i.avail_out = (uInt)back.size();
            inflate(&i, Z_SYNC_FLUSH);
            got += back.size() - i.avail_out;
        } while (i.avail_out == 0);
        if (got != data.size()) abort();
    }
    double s = seconds_since(t0);
    deflateEnd(&d);
    inflateEnd(&i);
    return s;
}

double run_gcm(const std::vector<uint8_t> &data, size_t total)
{
    uint8_t key[32] = {1}, iv[12] = {0}, tag[16];
    EVP_CIPHER_CTX *e = EVP_CIPHER_CTX_new(), *d = EVP_CIPHER_CTX_new();
    // The key is set up once, outside the timing; the calls inside the loop pass null for cipher
    // and key, which keeps them and changes only the IV.
    EVP_EncryptInit_ex(e, EVP_aes_256_gcm(), nullptr, key, nullptr);
    EVP_DecryptInit_ex(d, EVP_aes_256_gcm(), nullptr, key, nullptr);
    // 12 bytes of header, the ciphertext, and 16 bytes more, the size of a tag: 32768 + 28 =
    // 32796.
    std::vector<uint8_t> rec(data.size() + 28), back(data.size());
    uint64_t seq = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (size_t done = 0; done < total; done += data.size(), seq++) {
        // The record number fills the last 8 bytes of the IV, so each record of a run has its own.
        memcpy(iv + 4, &seq, 8);
        int len = 0;
        EVP_EncryptInit_ex(e, nullptr, nullptr, nullptr, iv);
        // With a null output the 12 header bytes are authenticated but not encrypted; the opening
        // side must feed the same bytes in the same order.
        EVP_EncryptUpdate(e, nullptr, &len, rec.data(), 12);
        EVP_EncryptUpdate(e, rec.data() + 12, &len, data.data(), (int)data.size());
        EVP_EncryptFinal_ex(e, rec.data() + 12 + data.size(), &len);
        EVP_CIPHER_CTX_ctrl(e, EVP_CTRL_GCM_GET_TAG, 16, tag);
        EVP_DecryptInit_ex(d, nullptr, nullptr, nullptr, iv);
        EVP_DecryptUpdate(d, nullptr, &len, rec.data(), 12);
        EVP_DecryptUpdate(d, back.data(), &len, rec.data() + 12, (int)data.size());
        // The expected tag has to be in place before the final call, which returns 1 only if it
        // matches.
        EVP_CIPHER_CTX_ctrl(d, EVP_CTRL_GCM_SET_TAG, 16, tag);
        if (EVP_DecryptFinal_ex(d, back.data() + len, &len) != 1) abort();
    }
    double s = seconds_since(t0);
    EVP_CIPHER_CTX_free(e);
    EVP_CIPHER_CTX_free(d);
    return s;
}

// Takes copies, as sorting would otherwise disturb the caller's vectors; the rounds are printed
// first, while they are still in running order.
void report(const char *name, std::vector<double> a, std::vector<double> b)
{
    for (size_t r = 0; r < a.size(); r++) printf("%s round %zu: chain %.3f s, direct %.3f s\n", name, r + 1, a[r], b[r]);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    // With 3 rounds this is element 1; with an even number it is the upper of the two middle ones.
    // A ratio above 1 means the chain is slower: 0.6 s against 0.4 s gives 1.50.
    double ma = a[a.size() / 2], mb = b[b.size() / 2];
    printf("%s median: chain %.3f s, direct %.3f s, ratio %.2f\n", name, ma, mb, ma / mb);
    printf("%s minimum: chain %.3f s, direct %.3f s, ratio %.2f\n", name, a[0], b[0], a[0] / b[0]);
}

} // namespace

int main(int argc, char **argv)
{
    size_t mib = argc > 1 ? (size_t)atoi(argv[1]) : 256;
    int rounds = argc > 2 ? std::max(3, atoi(argv[2])) : 3;
    std::string dir = "/tmp/trv-csm-bench-" + std::to_string(getpid());
    std::string mkdir_cmd = "mkdir -p " + dir;
    if (system(mkdir_cmd.c_str()) != 0) return 1;
    FILE *f = fopen((dir + "/secret").c_str(), "w");
    if (f == nullptr) {
        perror((dir + "/secret").c_str());
        return 1;
    }
    fputs("bench secret\n", f);
    fclose(f);
    std::string lib = std::string(TRV_PRODUCT_DIR) + "/lib/";
    f = fopen((dir + "/concsm.cfg").c_str(), "w");
    if (f == nullptr) {
        perror((dir + "/concsm.cfg").c_str());
        return 1;
    }
    // The entry names must match those in cases below, and ZIP's level must match the one given to
    // run_zlib.
    fprintf(f, "NONE(\"%s/passive.so\")\nZIP(\"%scsmzip.so\", \"level=1\")\nSEAL(\"%scsmseal.so\", \"secret=%s/secret\")\n",
            TRV_CSMTEST_DIR, lib.c_str(), lib.c_str(), dir.c_str());
    fclose(f);
    CsmConfig *cfg = nullptr;
    CsmErrorBlock eb{};
    if (csm_config_load(&cfg, (dir + "/concsm.cfg").c_str(), &eb) != 0) {
        fprintf(stderr, "configuration: %d %s\n", eb.code, eb.msg);
        return 1;
    }
    /* Text-like data: compressible, as SQL traffic is. */
    std::vector<uint8_t> data(32 * 1024);
    // The literal's 43 characters and its terminating zero make the period of 44. The added 0, 1
    // or 2 changes every 997 bytes: at i = 997 the index is 29, an 'r', and 1 is added, giving
    // 's'.
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)("select name, amount from orders where id = "[i % 44] + (i / 997) % 3);
    size_t total = mib * 1024 * 1024;
    struct {
        const char *name;
        // Picks the direct side: 0 run_plain, 1 run_zlib, 2 run_gcm.
        int kind;
    } cases[] = {{"NONE", 0}, {"ZIP", 1}, {"SEAL", 2}};
    for (auto &c : cases) {
        Pair p;
        if (!open_pair(cfg, c.name, p)) return 1;
        std::vector<double> a, b;
        for (int r = 0; r < rounds; r++) {
            // Chain and direct runs alternate, so a slow spell of the machine tends to touch both
            // sides. All rounds of a case use the same open pair.
            a.push_back(run_chain(p, data, total));
            b.push_back(c.kind == 0 ? run_plain(data, total) : c.kind == 1 ? run_zlib(data, total, 1) : run_gcm(data, total));
        }
        report(c.name, a, b);
        CsmAbortReason reason{0, "bench"};
        csm_abort(&p.cli, &reason, &eb);
        csm_abort(&p.srv, &reason, &eb);
    }
    // Comes after the loop, since every pair was opened from this configuration.
    csm_config_free(&cfg, &eb);
    std::string rm = "rm -rf " + dir;
    return system(rm.c_str()) == 0 ? 0 : 1;
}
