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

/* count round trips of size-byte messages; false on a failure. */
bool glibc_pingpong(size_t size, int count)
{
    int c, s;
    if (!pair(&c, &s)) return false;
    std::thread echo([&] {
        std::vector<uint8_t> b(size);
        for (int i = 0; i < count; i++)
            if (!recv_all(s, b.data(), size) || !send_all(s, b.data(), size)) break;
    });
    std::vector<uint8_t> m(size, 'p');
    bool ok = true;
    for (int i = 0; i < count && ok; i++)
        ok = send_all(c, m.data(), size) && recv_all(c, m.data(), size);
    echo.join();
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
