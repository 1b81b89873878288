/* Tests of the Winsock shim over real loopback sockets: one table of
** wrapper, situation, result and errno, the situations made for real. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "asf/net/wsk_shim.h"
#include "testsupport/trv_test.h"

namespace {

// Checks the return value and errno that the wsk_ wrappers give for socket failures provoked on
// the loopback interface. A table row's lambda builds its situation, mostly from the helpers here,
// presets errno to this sentinel, calls one wrapper and hands the result back; the loop at the end
// of the table test compares both values. A row that expects the sentinel itself therefore asserts
// that the wrapper left errno alone. Errno is the shared state throughout, so clean-up after the
// wrapper call must not disturb it. Two further tests cover successful calls and calls made before
// WSAStartup.
const int k_sentinel = 7777; /* errno before each call */

// Takes the port in host byte order and converts it here. Port 0 is valid for bind and lets the
// system pick a free one.
sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

/* A socket bound to a free loopback port, listening when asked. */
SOCKET bound(bool listening, uint16_t *port)
{
    // The caller owns the returned socket and must close it.
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    EXPECT_EQ(bind(s, (sockaddr *)&a, sizeof a), 0);
    if (listening) {
        EXPECT_EQ(listen(s, 8), 0);
    }
    int len = sizeof a;
    // The bind asked for port 0, so the real number is known only now; getsockname overwrites the
    // zero port in a.
    EXPECT_EQ(getsockname(s, (sockaddr *)&a, &len), 0);
    *port = ntohs(a.sin_port);
    return s;
}

// Owns both ends of a connection. In rows that return a wrapper's result directly, the destructor
// runs after that result is computed but before the loop reads errno. Winsock's closesocket
// reports through WSAGetLastError, so the wrapper's errno is still there to be read.
struct Pair {
    SOCKET client = INVALID_SOCKET, server = INVALID_SOCKET;
    ~Pair()
    {
        if (client != INVALID_SOCKET) closesocket(client);
        if (server != INVALID_SOCKET) closesocket(server);
    }
};

void connect_pair(Pair *p)
{
    uint16_t port;
    SOCKET l = bound(true, &port);
    p->client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    // One thread can play both sides: the system completes the handshake into the listener's
    // backlog, so this blocking connect returns before accept is called.
    ASSERT_EQ(connect(p->client, (sockaddr *)&a, sizeof a), 0);
    p->server = accept(l, nullptr, nullptr);
    // The accepted socket is independent of the listener, which can go now.
    closesocket(l);
}

/* The client's peer resets the connection; returns once the reset arrived. */
void reset_by_peer(Pair *p)
{
    connect_pair(p);
    // Linger switched on with a time of 0 makes closesocket abort the connection with a reset
    // instead of closing it gracefully.
    linger l = {1, 0};
    ASSERT_EQ(setsockopt(p->server, SOL_SOCKET, SO_LINGER, (const char *)&l, sizeof l), 0);
    closesocket(p->server);
    // Marks the end as already closed, so that ~Pair does not close the same handle value again.
    p->server = INVALID_SOCKET;
    fd_set r;
    FD_ZERO(&r);
    FD_SET(p->client, &r);
    timeval tv = {30, 0};
    // A reset makes the client readable, so select returns 1 as soon as it arrives, or 0 after 30
    // seconds. Without the wait, a send could run ahead of the reset and succeed.
    ASSERT_EQ(select(0, &r, nullptr, nullptr, &tv), 1);
}

// Returns a handle value that is no longer open. Use it before creating another socket, since
// Windows may hand the same value out again.
SOCKET closed_socket()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    closesocket(s);
    return s;
}

// Winsock counts start-ups, so SetUp and TearDown must stay paired around a test.
class WskShim : public ::testing::Test {
  protected:
    void SetUp() override
    {
        WSADATA d;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &d), 0);
    }
    void TearDown() override { WSACleanup(); }
};

struct Row {
    const char *what;
    /* Makes the situation, presets errno to the sentinel (the wrapper's
    ** call must come right after), calls the wrapper, returns its result. */
    std::function<int64_t()> call;
    // 64 bits wide so that -1 and an unsigned 4294967295 stay different; the inet_addr row depends
    // on that.
    int64_t result;
    int err;
};

TEST_F(WskShim, TranslatesEachWrappersCodes)
{
    const int64_t fail = -1;
    std::vector<Row> rows = {
        {"connect, non-blocking, to a listener",
         [] {
             uint16_t port;
             SOCKET l = bound(true, &port);
             SOCKET s = wsk_socket(AF_INET, SOCK_STREAM, 0);
             // In blocking mode the connect would wait and succeed. Non-blocking, Winsock answers
             // 10035 at once, which this row expects as OS_EINPROGRESS, while the full-buffer send
             // row expects OS_EWOULDBLOCK.
             wsk_set_fionbio(s, 1);
             sockaddr_in a = loopback(port);
             errno = k_sentinel;
             int r = wsk_connect(s, (sockaddr *)&a, sizeof a);
             // Saved before the closes and put back after them, so the loop sees what the wrapper
             // left.
             int e = errno;
             closesocket(s);
             closesocket(l);
             errno = e;
             return (int64_t)r;
         },
         fail, OS_EINPROGRESS},
        {"connect, non-blocking, to a closed port",
         [] {
             uint16_t port;
             // Keeping the port bound also stops another process from listening on it. The refusal
             // is not what the row sees: the non-blocking call returns before the outcome is
             // known.
             SOCKET b = bound(false, &port); /* bound, not listening: refuses */
             SOCKET s = wsk_socket(AF_INET, SOCK_STREAM, 0);
             wsk_set_fionbio(s, 1);
             sockaddr_in a = loopback(port);
             errno = k_sentinel;
             int r = wsk_connect(s, (sockaddr *)&a, sizeof a);
             int e = errno;
             closesocket(s);
             closesocket(b);
             errno = e;
             return (int64_t)r;
         },
         fail, OS_EINPROGRESS},
        {"connect to the any address",
         [] {
             SOCKET s = wsk_socket(AF_INET, SOCK_STREAM, 0);
             sockaddr_in a = loopback(1526);
             // Windows rejects address 0 as a destination, so nothing has to listen on the port.
             a.sin_addr.s_addr = 0;
             errno = k_sentinel;
             int r = wsk_connect(s, (sockaddr *)&a, sizeof a);
             int e = errno;
             closesocket(s);
             errno = e;
             return (int64_t)r;
         },
         fail, OS_EADDRNOTAVAIL},
        {"send to a reset peer",
         [] {
             Pair p;
             reset_by_peer(&p);
             errno = k_sentinel;
             return (int64_t)wsk_send(p.client, "x", 1, 0);
         },
         fail, OS_ECONNRESET},
        {"recv from a reset peer",
         [] {
             Pair p;
             reset_by_peer(&p);
             char b[4];
             errno = k_sentinel;
             return (int64_t)wsk_recv(p.client, b, sizeof b, 0);
         },
         fail, OS_ECONNRESET},
        {"send into a full buffer",
         [] {
             Pair p;
             connect_pair(&p);
             wsk_set_fionbio(p.client, 1);
             static char chunk[65536];
             int r = 0;
             // The server end never reads, so the buffers fill and a send finally returns -1,
             // which ends the loop. The limit, 100000 sends of 65536 bytes, keeps the test finite;
             // reaching it leaves r positive and the row fails.
             for (int i = 0; i < 100000 && r >= 0; i++) {
                 // Preset on each pass, so the errno checked belongs to the send that failed.
                 errno = k_sentinel;
                 r = wsk_send(p.client, chunk, sizeof chunk, 0);
             }
             return (int64_t)r;
         },
         fail, OS_EWOULDBLOCK},
        {"send while the connect is pending",
         [] {
             uint16_t port;
             // A port that refuses keeps the socket unconnected. With a listener, the connect
             // might finish first and the send succeed.
             SOCKET b = bound(false, &port);
             SOCKET s = wsk_socket(AF_INET, SOCK_STREAM, 0);
             wsk_set_fionbio(s, 1);
             sockaddr_in a = loopback(port);
             wsk_connect(s, (sockaddr *)&a, sizeof a);
             errno = k_sentinel;
             int r = wsk_send(s, "x", 1, 0);
             int e = errno;
             closesocket(s);
             closesocket(b);
             errno = e;
             return (int64_t)r;
         },
         fail, OS_ENOTCONN},
        {"set_fionbio on a closed socket",
         [] {
             SOCKET s = closed_socket();
             errno = k_sentinel;
             // Failure is 1 here, not -1, and the errno differs from the OS_EBADF that the ioctl
             // row below expects for the same kind of dead handle.
             return (int64_t)wsk_set_fionbio(s, 1);
         },
         1, OS_ENOTSOCK},
        {"ioctl FIONBIO on a closed socket",
         [] {
             SOCKET s = closed_socket();
             ULONG on = 1;
             errno = k_sentinel;
             return (int64_t)wsk_ioctl(s, FIONBIO, &on);
         },
         fail, OS_EBADF},
        {"ioctl with the urgent-owner command 1",
         [] {
             Pair p;
             // A live connection, so the failure can only come from the command.
             connect_pair(&p);
             ULONG pid = 1;
             errno = k_sentinel;
             return (int64_t)wsk_ioctl(p.client, 1, &pid);
         },
         fail, OS_EINVAL},
        {"recv time-out (10060 is not in recv's list)",
         [] {
             Pair p;
             connect_pair(&p);
             // Windows takes this time-out as a DWORD of milliseconds. The server sends nothing,
             // so the recv gives up after about 50 ms.
             DWORD ms = 50;
             setsockopt(p.client, SOL_SOCKET, SO_RCVTIMEO, (const char *)&ms, sizeof ms);
             char b[4];
             errno = k_sentinel;
             return (int64_t)wsk_recv(p.client, b, sizeof b, 0);
         },
         fail, k_sentinel},
        {"recv with an unsupported flag (10045)",
         [] {
             Pair p;
             connect_pair(&p);
             char b[4];
             errno = k_sentinel;
             return (int64_t)wsk_recv(p.client, b, sizeof b, 0x4000);
         },
         fail, OS_EBADF},
        {"accept, non-blocking, with nobody connecting",
         [] {
             uint16_t port;
             SOCKET l = bound(true, &port);
             wsk_set_fionbio(l, 1);
             errno = k_sentinel;
             SOCKET r = wsk_accept(l, nullptr, nullptr);
             int e = errno;
             closesocket(l);
             errno = e;
             // SOCKET is unsigned and pointer-sized: in a 32-bit build a plain cast of
             // INVALID_SOCKET would give 4294967295, not -1.
             return r == INVALID_SOCKET ? (int64_t)-1 : (int64_t)r;
         },
         fail, OS_EWOULDBLOCK},
        {"socket of an unknown family (10047)",
         [] {
             errno = k_sentinel;
             SOCKET s = wsk_socket(99, SOCK_STREAM, 0);
             return s == INVALID_SOCKET ? (int64_t)-1 : (int64_t)s;
         },
         fail, OS_EACCES},
        {"bind to an address in use",
         [] {
             uint16_t port;
             // The listener stays open across the wsk_bind call, which keeps the port taken.
             SOCKET l = bound(true, &port);
             SOCKET s = wsk_socket(AF_INET, SOCK_STREAM, 0);
             sockaddr_in a = loopback(port);
             errno = k_sentinel;
             int r = wsk_bind(s, (sockaddr *)&a, sizeof a);
             int e = errno;
             closesocket(s);
             closesocket(l);
             errno = e;
             return (int64_t)r;
         },
         fail, OS_EADDRINUSE},
        {"listen on an unbound socket",
         [] {
             SOCKET s = wsk_socket(AF_INET, SOCK_STREAM, 0);
             errno = k_sentinel;
             int r = wsk_listen(s, 5);
             int e = errno;
             closesocket(s);
             errno = e;
             return (int64_t)r;
         },
         fail, OS_EINVAL},
        {"setsockopt with a short length (10014)",
         [] {
             Pair p;
             connect_pair(&p);
             // SO_KEEPALIVE takes a four-byte BOOL; one byte is too short.
             char one = 1;
             errno = k_sentinel;
             return (int64_t)wsk_setsockopt(p.client, SOL_SOCKET, SO_KEEPALIVE, &one, 1);
         },
         fail, OS_EFAULT},
        {"setsockopt of an unknown option (10042)",
         [] {
             Pair p;
             connect_pair(&p);
             int one = 1;
             errno = k_sentinel;
             // The length is right for an int, so the option number is what gets refused.
             return (int64_t)wsk_setsockopt(p.client, SOL_SOCKET, 0x7777, (const char *)&one, sizeof one);
         },
         fail, OS_ENOPROTOOPT},
        {"shutdown with a bad direction",
         [] {
             Pair p;
             connect_pair(&p);
             errno = k_sentinel;
             // Winsock defines directions 0, 1 and 2 only.
             return (int64_t)wsk_shutdown(p.client, 7);
         },
         fail, OS_EINVAL},
        {"select with no sockets",
         [] {
             fd_set r;
             // Winsock refuses a select whose sets are all empty, where POSIX would treat it as a
             // plain sleep.
             FD_ZERO(&r);
             timeval tv = {0, 0};
             errno = k_sentinel;
             return (int64_t)wsk_select(0, &r, nullptr, nullptr, &tv);
         },
         fail, OS_EINVAL},
        {"select on a closed socket (10038 gives 9)",
         [] {
             fd_set r;
             FD_ZERO(&r);
             FD_SET(closed_socket(), &r);
             timeval tv = {0, 0};
             errno = k_sentinel;
             return (int64_t)wsk_select(0, &r, nullptr, nullptr, &tv);
         },
         fail, OS_EBADF},
        {"closesocket of a closed socket",
         [] {
             SOCKET s = closed_socket();
             errno = k_sentinel;
             return (int64_t)wsk_closesocket(s);
         },
         fail, OS_EBADF},
        {"getsockname of an unbound socket",
         [] {
             SOCKET s = wsk_socket(AF_INET, SOCK_STREAM, 0);
             sockaddr_in a;
             int len = sizeof a;
             errno = k_sentinel;
             int r = wsk_getsockname(s, (sockaddr *)&a, &len);
             int e = errno;
             closesocket(s);
             errno = e;
             // Folds any non-zero result to -1, so the row checks only that the call failed.
             return (int64_t)(r != 0 ? -1 : 0);
         },
         fail, OS_EINVAL},
        {"gethostbyname without winsock.dll",
         [] {
             errno = k_sentinel;
             // The name would normally resolve, so the row holds only where the library cannot be
             // loaded. The errno expected is a Windows system error code, not one of the OS_
             // values.
             return wsk_gethostbyname("localhost") == nullptr ? (int64_t)-1 : (int64_t)0;
         },
         fail, ERROR_MOD_NOT_FOUND},
        {"getservbyname without winsock.dll",
         [] {
             errno = k_sentinel;
             return wsk_getservbyname("x", "tcp") == nullptr ? (int64_t)-1 : (int64_t)0;
         },
         fail, ERROR_MOD_NOT_FOUND},
        {"inet_addr of a bad text touches no errno",
         [] {
             errno = k_sentinel;
             return (int64_t)wsk_inet_addr("1.2.x");
         },
         (int64_t)INADDR_NONE, k_sentinel},
    };
    for (const auto &row : rows) {
        int64_t r = row.call();
        // Read before the EXPECT macros, whose own work may change errno.
        int e = errno;
        EXPECT_EQ(r, row.result) << row.what;
        EXPECT_EQ(e, row.err) << row.what;
    }
}

TEST_F(WskShim, SuccessLeavesErrnoAndFionbioClearsIt)
{
    Pair p;
    connect_pair(&p);
    errno = k_sentinel;
    EXPECT_EQ(wsk_send(p.client, "abc", 3, 0), 3);
    EXPECT_EQ(errno, k_sentinel);
    char b[8];
    EXPECT_EQ(wsk_recv(p.server, b, sizeof b, 0), 3);
    // Errno was preset once, before the send, so this shows that neither call touched it.
    EXPECT_EQ(errno, k_sentinel);
    EXPECT_EQ(wsk_set_fionbio(p.client, 1), 0);
    // Unlike the successful send and recv above, a successful wsk_set_fionbio sets errno to 0.
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(wsk_set_fionbio(p.client, 0), 0);
}

/* Without start-up, 10093 becomes 50 in every wrapper that lists it. A
** process starts the layer once, so the case runs in one where no other
** case did. */
TEST(WskShimNotStarted, NotInitialisedGives50)
{
    // Each check owns one bit, so the value tells which wrappers failed: 5 is 1 | 4, socket and
    // select.
    auto r = trvtest::run_in_new_process([] {
        int bad = 0;
        errno = k_sentinel;
        if (wsk_socket(AF_INET, SOCK_STREAM, 0) != INVALID_SOCKET || errno != OS_ENETDOWN) bad |= 1;
        errno = k_sentinel;
        // The handle 3 was never opened; the expected errno reports the missing start-up, not a
        // bad handle.
        if (wsk_set_fionbio(3, 1) != 1 || errno != OS_ENETDOWN) bad |= 2;
        fd_set set;
        FD_ZERO(&set);
        FD_SET((SOCKET)3, &set);
        timeval tv = {0, 0};
        errno = k_sentinel;
        if (wsk_select(0, &set, nullptr, nullptr, &tv) != -1 || errno != OS_ENETDOWN) bad |= 4;
        return bad;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

} // namespace
