/*
** The plain side of sqli_bench and its scripted server: loopback sockets
** used directly with the C library's send and recv. Kept apart from the
** Winsock stand-in's header, which must not meet the host's socket headers.
*/
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

/* Writes all n bytes with send: false when the socket fails. */
bool plain_send_all(int fd, const void *bytes, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    while (n > 0) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

namespace
{

void nodelay(int fd)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

/* A listening loopback socket on a port the system picks; -1 on failure. */
int plain_listen(int *port)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (l < 0 || bind(l, (sockaddr *)&sa, sizeof sa) != 0 || listen(l, 4) != 0 ||
        getsockname(l, (sockaddr *)&sa, &len) != 0) {
        if (l >= 0) close(l);
        return -1;
    }
    *port = ntohs(sa.sin_port);
    return l;
}

/* Accepts one connection, reads its connect packet (the first read) and
** writes answer; the connection, or -1. */
int plain_accept_connect(int l, const std::string &answer)
{
    int fd = accept(l, nullptr, nullptr);
    if (fd < 0) return -1;
    nodelay(fd);
    uint8_t b[4096];
    if (recv(fd, b, sizeof b, 0) <= 0 || !plain_send_all(fd, (const uint8_t *)answer.data(), answer.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Reads total bytes in chunk-byte reads; false when the stream ends first. */
bool plain_sink(int fd, size_t total, size_t chunk)
{
    std::vector<uint8_t> b(chunk);
    size_t got = 0;
    while (got < total) {
        ssize_t k = recv(fd, b.data(), chunk, 0);
        if (k <= 0) return false;
        got += (size_t)k;
    }
    return true;
}

/* Writes total bytes in chunk-byte sends. */
bool plain_source(int fd, size_t total, size_t chunk)
{
    std::vector<uint8_t> m(chunk, 's');
    for (size_t sent = 0; sent < total; sent += chunk)
        if (!plain_send_all(fd, m.data(), chunk)) return false;
    return true;
}

/* A loopback connection to port with TCP_NODELAY; -1 on failure. */
int plain_connect(int port)
{
    int c = socket(AF_INET, SOCK_STREAM, 0);
    if (c < 0) return -1;
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)port);
    if (connect(c, (sockaddr *)&sa, sizeof sa) != 0) {
        close(c);
        return -1;
    }
    nodelay(c);
    return c;
}

/* A connected loopback pair, both ends with TCP_NODELAY: false on failure. */
bool plain_pair(int *client, int *server)
{
    int port = 0;
    int l = plain_listen(&port);
    if (l < 0) return false;
    int c = plain_connect(port);
    int s = c >= 0 ? accept(l, nullptr, nullptr) : -1;
    close(l);
    if (s < 0) {
        if (c >= 0) close(c);
        return false;
    }
    nodelay(s);
    *client = c;
    *server = s;
    return true;
}

/* The same exchange with a plain client: total bytes client to server
** (put) or server to client (get) in chunk-byte calls. Seconds, set-up
** not counted; -1 on failure. */
double plain_exchange(bool put, size_t total, size_t chunk)
{
    int c = -1, s = -1;
    if (!plain_pair(&c, &s)) return -1;
    bool peer_ok = false, ok = false;
    auto t0 = std::chrono::steady_clock::now();
    std::thread peer([&] { peer_ok = put ? plain_sink(s, total, chunk) : plain_source(s, total, chunk); });
    ok = put ? plain_source(c, total, chunk) : plain_sink(c, total, chunk);
    peer.join();
    auto t1 = std::chrono::steady_clock::now();
    close(c);
    close(s);
    return ok && peer_ok ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

double plain_exchange_memory(bool put, unsigned char *image, size_t total, size_t chunk)
{
    int c = -1, s = -1;
    if (!plain_pair(&c, &s)) return -1;
    bool peer_ok = false, ok = true;
    auto t0 = std::chrono::steady_clock::now();
    std::thread peer([&] { peer_ok = put ? plain_sink(s, total, chunk) : plain_source(s, total, chunk); });
    if (put) {
        for (size_t sent = 0; ok && sent < total; sent += chunk)
            ok = plain_send_all(c, image + sent, std::min(chunk, total - sent));
    } else {
        for (size_t got = 0; ok && got < total;) {
            ssize_t k = recv(c, image + got, std::min(chunk, total - got), 0);
            if (k <= 0) ok = false;
            else got += (size_t)k;
        }
    }
    peer.join();
    auto t1 = std::chrono::steady_clock::now();
    close(c);
    close(s);
    return ok && peer_ok ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

double plain_exchange_copied(size_t total, size_t chunk, const unsigned char *image)
{
    int c = -1, s = -1;
    if (!plain_pair(&c, &s)) return -1;
    bool peer_ok = false, ok = true;
    std::vector<uint8_t> caller(image == nullptr ? chunk : 0, 'q'), buffer(chunk);
    auto t0 = std::chrono::steady_clock::now();
    std::thread peer([&] { peer_ok = plain_sink(s, total, chunk); });
    for (size_t sent = 0; ok && sent < total; sent += chunk) {
        size_t n = std::min(chunk, total - sent);
        memcpy(buffer.data(), image != nullptr ? image + sent : caller.data(), n);
        ok = plain_send_all(c, buffer.data(), n);
    }
    peer.join();
    auto t1 = std::chrono::steady_clock::now();
    close(c);
    close(s);
    return ok && peer_ok ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

double bench_thread_cpu()
{
    struct rusage u;
    if (getrusage(RUSAGE_THREAD, &u) != 0) return 0;
    return (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec +
           (double)u.ru_stime.tv_usec / 1e6;
}
