/*
** The plain side of tl_bench: the same loopback exchanges made directly
** with the C library's socket calls. Kept apart from the Winsock stand-in's
** header, which must not meet the host's socket headers.
*/
#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

bool send_all(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

bool recv_all(int fd, uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t k = recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

/* A connected loopback pair with the options the driver sets. */
bool pair(int *client, int *server)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(l, (sockaddr *)&sa, sizeof sa) != 0 || listen(l, 4) != 0 ||
        getsockname(l, (sockaddr *)&sa, &len) != 0)
        return false;
    *client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(*client, (sockaddr *)&sa, sizeof sa) != 0) return false;
    *server = accept(l, nullptr, nullptr);
    close(l);
    int on = 1;
    setsockopt(*client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(*server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return *server >= 0;
}

} // namespace

namespace
{
/* The calling thread's processors before its last bench_pin_thread. */
thread_local cpu_set_t pinned_from;
thread_local bool pinned = false;
} // namespace

/* With TL_BENCH_PIN set to "A,B", puts the calling thread on processor A
** (which 0: the side that times the round trips) or B (which 1: its echo
** thread), the same for the transport's and the plain ping-pong, so both
** sides are measured with the same placement; unset, the scheduler places
** them. A malformed value or a refused placement leaves the thread where it
** is. bench_unpin_thread gives the thread back its processors. */
void bench_pin_thread(int which)
{
    const char *pin = getenv("TL_BENCH_PIN");
    int cpu[2];
    if (pin == nullptr || sscanf(pin, "%d,%d", &cpu[0], &cpu[1]) != 2) return;
    int c = cpu[which != 0 ? 1 : 0];
    if (c < 0 || c >= CPU_SETSIZE) return;
    if (pthread_getaffinity_np(pthread_self(), sizeof pinned_from, &pinned_from) != 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(c, &set);
    pinned = pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

void bench_unpin_thread()
{
    if (pinned) pthread_setaffinity_np(pthread_self(), sizeof pinned_from, &pinned_from);
    pinned = false;
}

/* count round trips of size-byte messages; false on a failure. */
bool glibc_pingpong(size_t size, int count)
{
    int c, s;
    if (!pair(&c, &s)) return false;
    bench_pin_thread(0);
    std::thread echo([&] {
        bench_pin_thread(1);
        std::vector<uint8_t> b(size);
        for (int i = 0; i < count; i++)
            if (!recv_all(s, b.data(), size) || !send_all(s, b.data(), size)) break;
    });
    std::vector<uint8_t> m(size, 'p');
    bool ok = true;
    for (int i = 0; i < count && ok; i++)
        ok = send_all(c, m.data(), size) && recv_all(c, m.data(), size);
    echo.join();
    bench_unpin_thread();
    close(c);
    close(s);
    return ok;
}

/* total bytes streamed one way in chunk-byte sends; false on a failure. */
bool glibc_stream(size_t total, size_t chunk)
{
    int c, s;
    if (!pair(&c, &s)) return false;
    std::thread reader([&] {
        std::vector<uint8_t> b(chunk);
        size_t got = 0;
        while (got < total) {
            ssize_t k = recv(s, b.data(), chunk, 0);
            if (k <= 0) break;
            got += (size_t)k;
        }
    });
    std::vector<uint8_t> m(chunk, 's');
    bool ok = true;
    for (size_t sent = 0; sent < total && ok; sent += chunk)
        ok = send_all(c, m.data(), chunk);
    reader.join();
    close(c);
    close(s);
    return ok;
}
