/*
** The wire side of fetch_bench (see fetch_bench_wire.h): the recording
** relay and the replays, on plain loopback sockets with the C library's
** send and recv. The sockets' set-up is sqli_bench_plain.cpp's.
*/
#include "bench/fetch_bench_wire.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

int plain_listen(int *port);
int plain_connect(int port);
bool plain_pair(int *client, int *server);
bool plain_send_all(int fd, const void *bytes, size_t n);

namespace
{

/* Reads exactly n bytes into out (dropped when out is null); false when the
** stream ends first. */
bool recv_exact(int fd, char *out, size_t n)
{
    char sink[65536];
    while (n > 0) {
        char *to = out != nullptr ? out : sink;
        size_t want = out != nullptr || n < sizeof sink ? n : sizeof sink;
        ssize_t k = recv(fd, to, want, 0);
        if (k <= 0) return false;
        n -= (size_t)k;
        if (out != nullptr) out += k;
    }
    return true;
}

bool in_phases(const WireChunk &c, int from, int to) { return c.phase >= from && c.phase <= to; }

/* One side of a replay: the client sends its pieces and reads the replies'
** sizes; the server the other way round, comparing what it reads when
** check is set. */
bool replay_side(int fd, const std::vector<WireChunk> &chunks, int from, int to, bool server, bool check)
{
    std::string got;
    for (const WireChunk &c : chunks) {
        if (!in_phases(c, from, to)) continue;
        bool mine = server == c.to_client;
        if (mine) {
            if (!plain_send_all(fd, c.bytes.data(), c.bytes.size())) return false;
            continue;
        }
        if (!check) {
            if (!recv_exact(fd, nullptr, c.bytes.size())) return false;
            continue;
        }
        got.resize(c.bytes.size());
        if (!recv_exact(fd, got.data(), got.size()) || got != c.bytes) return false;
    }
    return true;
}

} // namespace

WireRelay::~WireRelay()
{
    if (thread_.joinable()) thread_.join();
}

int WireRelay::start(int server_port)
{
    int port = 0;
    int l = plain_listen(&port);
    if (l < 0) return -1;
    thread_ = std::thread([this, l, server_port] { run(l, server_port); });
    return port;
}

void WireRelay::run(int listener, int server_port)
{
    int client = accept(listener, nullptr, nullptr);
    close(listener);
    if (client < 0) return;
    int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int server = plain_connect(server_port);
    if (server < 0) {
        close(client);
        return;
    }
    std::vector<char> buf(1 << 17);
    bool client_open = true, server_open = true, ok = true;
    while (ok && server_open) {
        pollfd fds[2] = {{client, (short)(client_open ? POLLIN : 0), 0}, {server, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            ok = false;
            break;
        }
        for (int i = 0; i < 2 && ok; i++) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            int from = i == 0 ? client : server, to = i == 0 ? server : client;
            ssize_t k = recv(from, buf.data(), buf.size(), 0);
            if (k <= 0) {
                /* an end on one side is passed on to the other */
                if (i == 0) {
                    client_open = false;
                    shutdown(server, SHUT_WR);
                } else {
                    server_open = false;
                    shutdown(client, SHUT_WR);
                }
                continue;
            }
            chunks_.push_back({i == 1, phase_.load(), std::string(buf.data(), (size_t)k)});
            /* the client may be gone already at its end */
            if (!plain_send_all(to, buf.data(), (size_t)k) && i == 0) ok = false;
        }
    }
    close(client);
    close(server);
    ok_ = ok;
}

bool WireRelay::finish(std::vector<WireChunk> *out)
{
    if (thread_.joinable()) thread_.join();
    *out = std::move(chunks_);
    return ok_;
}

bool wire_serve(int fd, const std::vector<WireChunk> &chunks, int from, int to)
{
    return replay_side(fd, chunks, from, to, true, true);
}

/* Times client_side (given the client's descriptor) against a thread
** replaying the server's side of the phases on a fresh plain pair; the
** server side is cut off when the client side fails. Seconds, or -1. */
static double replay_timed(const std::vector<WireChunk> &chunks, int from, int to,
                           const std::function<bool(int)> &client_side)
{
    int c = -1, s = -1;
    if (!plain_pair(&c, &s)) return -1;
    bool served = false;
    auto t0 = std::chrono::steady_clock::now();
    std::thread peer([&] { served = replay_side(s, chunks, from, to, true, false); });
    bool ok = client_side(c);
    if (!ok) shutdown(s, SHUT_RDWR);
    peer.join();
    auto t1 = std::chrono::steady_clock::now();
    close(c);
    close(s);
    return ok && served ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

double wire_replay_plain(const std::vector<WireChunk> &chunks, int from, int to)
{
    return replay_timed(chunks, from, to, [&](int c) { return replay_side(c, chunks, from, to, false, false); });
}

double wire_replay_taken(const std::vector<WireChunk> &chunks, int from, int to,
                         const std::function<bool(const uint8_t *, size_t)> &take)
{
    size_t most = 0, reply = 0;
    for (const WireChunk &c : chunks) {
        if (!in_phases(c, from, to)) continue;
        reply = c.to_client ? reply + c.bytes.size() : 0;
        most = std::max(most, reply);
    }
    std::vector<uint8_t> buf(most + 1);
    return replay_timed(chunks, from, to, [&](int c) {
        bool ok = true;
        size_t got = 0;
        for (const WireChunk &k : chunks) {
            if (!ok) break;
            if (!in_phases(k, from, to)) continue;
            if (k.to_client) {
                ok = recv_exact(c, reinterpret_cast<char *>(buf.data() + got), k.bytes.size());
                got += k.bytes.size();
                continue;
            }
            if (got > 0) ok = take(buf.data(), got);
            got = 0;
            ok = ok && plain_send_all(c, k.bytes.data(), k.bytes.size());
        }
        if (ok && got > 0) ok = take(buf.data(), got);
        return ok;
    });
}

size_t wire_bytes(const std::vector<WireChunk> &chunks, int from, int to, bool to_client)
{
    size_t n = 0;
    for (const WireChunk &c : chunks)
        if (in_phases(c, from, to) && c.to_client == to_client) n += c.bytes.size();
    return n;
}

void wire_abort(int fd) { shutdown(fd, SHUT_RDWR); }
