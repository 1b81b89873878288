/* Tests of the stand-in's Winsock over real loopback sockets: start-up
** counting, the connect outcomes that select and SO_ERROR show, resets,
** time-outs, options, lingering closes, select above descriptor 1023, and
** names from the hosts and services files of the test's own platform root. */
#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/windows.h"
#include "platform/win_winsock.h"
#include "testsupport/trv_test.h"

namespace {

/* Winsock started for the life of a test. */
class Winsock : public ::testing::Test {
  protected:
    // Start-up is counted, so this one pairs with the single cleanup in TearDown. A test that adds
    // its own must balance it, or the count is wrong for later tests.
    void SetUp() override
    {
        WSADATA d;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &d), 0);
    }
    void TearDown() override { EXPECT_EQ(WSACleanup(), 0); }
};

// Finds out by making a socket, so Winsock must already be started: before start-up it would
// answer false on a host that has IPv6.
bool ipv6_here()
{
    SOCKET s = socket(AF_INET6, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return false;
    closesocket(s);
    return true;
}

/* A loopback address of the family with the port (host order). */
sockaddr_storage loopback(int family, uint16_t port)
{
    sockaddr_storage ss;
    // Zeroed in full, so that the bytes beyond the smaller IPv4 or IPv6 address have a defined
    // value when the whole storage is returned by copy.
    memset(&ss, 0, sizeof ss);
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        memcpy(&ss, &a, sizeof a);
    } else {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        // With the other 15 bytes zero, a last byte of 1 is the address ::1.
        a.sin6_addr.s6_addr[15] = 1;
        memcpy(&ss, &a, sizeof a);
    }
    return ss;
}

int addr_len(int family) { return family == AF_INET ? (int)sizeof(sockaddr_in) : (int)sizeof(sockaddr_in6); }

/* A socket bound to a free loopback port (listening when asked); *port gets
** the port. */
SOCKET bound_socket(int family, bool listening, uint16_t *port)
{
    // Checked with EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and
    // cannot be used in a function that returns one.
    SOCKET s = socket(family, SOCK_STREAM, 0);
    EXPECT_NE(s, INVALID_SOCKET) << WSAGetLastError();
    // Port 0 lets the system choose a free port, so tests do not collide on a fixed number.
    // getsockname then tells which one it was.
    sockaddr_storage a = loopback(family, 0);
    EXPECT_EQ(bind(s, (sockaddr *)&a, addr_len(family)), 0) << WSAGetLastError();
    if (listening) {
        EXPECT_EQ(listen(s, 8), 0) << WSAGetLastError();
    }
    int len = (int)sizeof a;
    // The address is overwritten with the bound one. The port sits at the same offset in the IPv4
    // and IPv6 structures, so the IPv4 cast below reads it for both.
    EXPECT_EQ(getsockname(s, (sockaddr *)&a, &len), 0);
    *port = ntohs(((sockaddr_in *)&a)->sin_port);
    return s;
}

/* A connected pair over loopback: client and accepted server socket. */
void connected_pair(int family, SOCKET *client, SOCKET *server)
{
    uint16_t port;
    SOCKET l = bound_socket(family, true, &port);
    *client = socket(family, SOCK_STREAM, 0);
    sockaddr_storage a = loopback(family, port);
    // One thread can play both sides: the system completes the connection in the listener's queue
    // before accept is called.
    ASSERT_EQ(connect(*client, (sockaddr *)&a, addr_len(family)), 0) << WSAGetLastError();
    *server = accept(l, nullptr, nullptr);
    ASSERT_NE(*server, INVALID_SOCKET) << WSAGetLastError();
    // The listener is no longer needed, and closing it does not affect the accepted connection.
    // The caller closes the two sockets it gets.
    closesocket(l);
}

/* Waits (bounded) until s is readable. */
bool wait_readable(SOCKET s, int seconds)
{
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s, &r);
    timeval tv = {seconds, 0};
    // Winsock ignores the first argument of select, so 0 will do. A time-out (0) and an error both
    // come out as false.
    return select(0, &r, nullptr, nullptr, &tv) == 1;
}

// IPv4 is always in the list, so the loops over families run at least once on hosts without IPv6.
std::vector<int> families()
{
    std::vector<int> f = {AF_INET};
    if (ipv6_here()) f.push_back(AF_INET6);
    return f;
}

TEST(WinsockStartup, CountedVersionsAndNotStartedInAFreshProcess)
{
    // The start-up count belongs to the process, so the state before any start-up can only be seen
    // in a fresh one. The lambda's result is 1 after any failed check, and its printed lines
    // become the failure message.
    auto r = trvtest::run_in_child([] {
        int bad = 0;
        // Notes a failure and carries on, so one run lists all failed checks instead of stopping
        // at the first.
        auto expect = [&](bool ok, const char *what) {
            if (!ok) {
                printf("failed: %s (last error %d)\n", what, WSAGetLastError());
                bad = 1;
            }
        };
        WSASetLastError(0);
        expect(socket(AF_INET, SOCK_STREAM, 0) == INVALID_SOCKET && WSAGetLastError() == WSANOTINITIALISED,
               "socket before start-up");
        char name[256];
        WSASetLastError(0);
        expect(gethostname(name, sizeof name) == SOCKET_ERROR && WSAGetLastError() == WSANOTINITIALISED,
               "gethostname before start-up");
        addrinfo *res = nullptr;
        // getaddrinfo returns its error code directly; the calls around it return a failure value
        // and leave the code in the last error.
        expect(getaddrinfo("localhost", nullptr, nullptr, &res) == WSANOTINITIALISED, "getaddrinfo");
        expect(gethostbyname("localhost") == nullptr && WSAGetLastError() == WSANOTINITIALISED,
               "gethostbyname");
        expect(WSACleanup() == SOCKET_ERROR && WSAGetLastError() == WSANOTINITIALISED, "cleanup");
        // Pure text conversion, so it needs no start-up. The result is in network order, hence the
        // htonl around 0x01020304.
        expect(inet_addr("1.2.3.4") == htonl(0x01020304), "inet_addr works before start-up");

        // MAKEWORD takes the major version first. A request above 2.2, such as 3.0 or 2.9, is
        // granted 2.2, a lower one such as 1.1 is granted as asked, and 0.5 is refused.
        struct Case {
            WORD asked;
            int result;
            WORD granted;
        } cases[] = {
            {MAKEWORD(1, 1), 0, MAKEWORD(1, 1)},
            {MAKEWORD(2, 2), 0, MAKEWORD(2, 2)},
            {MAKEWORD(3, 0), 0, MAKEWORD(2, 2)},
            {MAKEWORD(2, 9), 0, MAKEWORD(2, 2)},
            {MAKEWORD(0, 5), WSAVERNOTSUPPORTED, 0},
        };
        // Only successful start-ups are counted. Four of the five rows succeed, so four cleanups
        // follow and a fifth must fail.
        int started = 0;
        for (const auto &c : cases) {
            WSADATA d;
            // Filled with a pattern so that version fields the call did not write cannot pass by
            // chance.
            memset(&d, 0xee, sizeof d);
            int rc = WSAStartup(c.asked, &d);
            expect(rc == c.result, "start-up result");
            if (rc == 0) {
                started++;
                expect(d.wVersion == c.granted && d.wHighVersion == MAKEWORD(2, 2), "versions");
            }
        }
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        // Numbers 0 to 2 are the standard descriptors, which a socket must not take.
        expect(s != INVALID_SOCKET && s > 2, "socket after start-up is above 2");
        closesocket(s);
        for (int i = 0; i < started; i++) expect(WSACleanup() == 0, "cleanup of each start-up");
        expect(WSACleanup() == SOCKET_ERROR && WSAGetLastError() == WSANOTINITIALISED, "one cleanup too many");
        expect(socket(AF_INET, SOCK_STREAM, 0) == INVALID_SOCKET && WSAGetLastError() == WSANOTINITIALISED,
               "socket after the last cleanup");
        return bad;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(Winsock, NonBlockingConnectShowsItsOutcomeInSelectAndSoError)
{
    for (int family : families()) {
        for (bool listening : {true, false}) {
            SCOPED_TRACE(testing::Message() << "family " << family << (listening ? " listener" : " closed port"));
            /* A bound socket that does not listen refuses connections. */
            uint16_t port;
            SOCKET target = bound_socket(family, listening, &port);
            SOCKET s = socket(family, SOCK_STREAM, 0);
            ULONG on = 1;
            ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
            sockaddr_storage a = loopback(family, port);
            // Even over loopback, where the outcome may be known at once, a non-blocking connect
            // reports only "would block". Success or refusal shows up later.
            ASSERT_EQ(connect(s, (sockaddr *)&a, addr_len(family)), SOCKET_ERROR);
            EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

            fd_set w, e;
            FD_ZERO(&w);
            FD_ZERO(&e);
            FD_SET(s, &w);
            FD_SET(s, &e);
            timeval tv = {30, 0};
            // Exactly one of the two sets is hit: a finished connect makes the socket writable, a
            // failed one puts it in the exception set. Plain POSIX select would mark a failed
            // connect writable as well.
            ASSERT_EQ(select(0, nullptr, &w, &e, &tv), 1);
            EXPECT_EQ(FD_ISSET(s, &w) != 0, listening);
            EXPECT_EQ(FD_ISSET(s, &e) != 0, !listening);

            // The -1 is neither of the expected codes, so a call that stored nothing would be
            // noticed.
            int err = -1, len = sizeof err;
            ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&err, &len), 0);
            EXPECT_EQ(err, listening ? 0 : WSAECONNREFUSED);
            sockaddr_storage peer;
            int plen = sizeof peer;
            // Only a connected socket has a peer, so this gives a second view of the same outcome.
            EXPECT_EQ(getpeername(s, (sockaddr *)&peer, &plen) == 0, listening);
            if (!listening) {
                EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
                /* Waiting for writability alone never sees the failure. */
                FD_ZERO(&w);
                FD_SET(s, &w);
                // The zero time-out makes this a single poll. The error was already fetched
                // through SO_ERROR, yet the socket must still not count as writable, and select
                // must leave the set empty.
                timeval zero = {0, 0};
                EXPECT_EQ(select(0, nullptr, &w, nullptr, &zero), 0);
                EXPECT_EQ(w.fd_count, 0u);
            }
            closesocket(s);
            closesocket(target);
        }
    }
}

TEST_F(Winsock, FinishedConnectIsUsableWithoutSelect)
{
    uint16_t port;
    SOCKET l = bound_socket(AF_INET, true, &port);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ULONG on = 1;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
    sockaddr_storage a = loopback(AF_INET, port);
    // The outcome of this connect is never asked for on s itself. The later send and getpeername
    // have to notice on their own that it has finished.
    ASSERT_EQ(connect(s, (sockaddr *)&a, addr_len(AF_INET)), SOCKET_ERROR);
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    /* A listener with a connection waiting is readable; it holds the
    ** connection only once the client's side is up. */
    EXPECT_TRUE(wait_readable(l, 30));
    SOCKET srv = accept(l, nullptr, nullptr);
    ASSERT_NE(srv, INVALID_SOCKET);
    // Comes after the listener has shown the connection, so a failure here cannot mean that the
    // connect is still under way.
    EXPECT_EQ(send(s, "ok", 2, 0), 2) << WSAGetLastError();
    sockaddr_storage peer;
    int plen = sizeof peer;
    EXPECT_EQ(getpeername(s, (sockaddr *)&peer, &plen), 0);
    closesocket(srv);
    closesocket(s);
    closesocket(l);
}

TEST_F(Winsock, ConnectToTheAnyAddressIsRefused)
{
    for (int family : families()) {
        for (bool nonblocking : {false, true}) {
            SOCKET s = socket(family, SOCK_STREAM, 0);
            ULONG v = nonblocking;
            ASSERT_EQ(ioctlsocket(s, FIONBIO, &v), 0);
            // Starts from the loopback address and clears what makes it one: the whole IPv4
            // address, or the final 1 of ::1. The port does not matter, since the refusal is about
            // the address.
            sockaddr_storage a = loopback(family, 1526);
            if (family == AF_INET)
                ((sockaddr_in *)&a)->sin_addr.s_addr = 0;
            else
                ((sockaddr_in6 *)&a)->sin6_addr.s6_addr[15] = 0;
            EXPECT_EQ(connect(s, (sockaddr *)&a, addr_len(family)), SOCKET_ERROR);
            // The non-blocking socket gets the final error at once, not "would block".
            EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL) << family << " " << nonblocking;
            closesocket(s);
        }
    }
}

// A host fd_set has room for descriptors 0 to 1023 only, so a select that copied the set bit by
// bit would fail on a number such as 1100.
TEST_F(Winsock, SelectWaitsOnADescriptorAbove1023)
{
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    const rlim_t want = 1200;
    // The soft limit can be raised only up to the hard one, so the test is skipped where 1200 is
    // out of reach. Infinity is checked first, as it is no ordinary number to compare with.
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < want) GTEST_SKIP() << "hard descriptor limit too low";
    rlimit raised = old;
    // Only raised, never lowered. 1200 leaves room for a descriptor at 1100 or a little above.
    if (raised.rlim_cur < want) raised.rlim_cur = want;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

    SOCKET c, srv;
    connected_pair(AF_INET, &c, &srv);
    // F_DUPFD gives the lowest free descriptor from 1100 on. The copy refers to the same
    // connection, which therefore survives the close of the original.
    int high = fcntl((int)c, F_DUPFD, 1100);
    ASSERT_GE(high, 1100);
    closesocket(c);
    SOCKET hs = (SOCKET)high;

    fd_set r;
    FD_ZERO(&r);
    FD_SET(hs, &r);
    timeval zero = {0, 0};
    // Nothing has been sent, so the poll finds nothing and leaves the set empty. That is why the
    // set is filled again before the next select.
    EXPECT_EQ(select(0, &r, nullptr, nullptr, &zero), 0);
    ASSERT_EQ(send(srv, "ping", 4, 0), 4);
    FD_ZERO(&r);
    FD_SET(hs, &r);
    timeval tv = {30, 0};
    ASSERT_EQ(select(0, &r, nullptr, nullptr, &tv), 1);
    EXPECT_TRUE(FD_ISSET(hs, &r));
    char buf[8];
    EXPECT_EQ(recv(hs, buf, sizeof buf, 0), 4);
    closesocket(hs);
    closesocket(srv);
    // The limit applies to the whole process, so it is put back for the tests that follow, after
    // the high descriptor is closed.
    setrlimit(RLIMIT_NOFILE, &old);
}

/* A close that lingers 60 s (the driver's default), with the data already
** delivered or still held up by a peer whose window is full, with and without
** a shutdown first: the peer reads every byte in order and then an orderly
** end, never a reset. Where the data was delivered the close returns before
** the peer reads or closes (its reader starts only afterwards); where it was
** not, the close waits while the peer drains it. */
TEST_F(Winsock, LingeringCloseDeliversEveryByteThenAnOrderlyEnd)
{
    // The two switches are independent, and the four rows cover each combination.
    struct Case {
        const char *name;
        bool shutdown_first, window_full;
    } cases[] = {
        {"delivered, shut down first", true, false},
        {"delivered, no shutdown", false, false},
        {"window full, shut down first", true, true},
        {"window full, no shutdown", false, true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        SOCKET c, srv;
        connected_pair(AF_INET, &c, &srv);
        linger l = {1, 60};
        ASSERT_EQ(setsockopt(c, SOL_SOCKET, SO_LINGER, (const char *)&l, sizeof l), 0);
        // Bounds every receive to 30 s, so a connection that never ends shows up as an error in
        // the reader instead of a hang.
        DWORD ms = 30000;
        ASSERT_EQ(setsockopt(srv, SOL_SOCKET, SO_RCVTIMEO, (const char *)&ms, sizeof ms), 0);
        std::vector<char> piece(65536);
        size_t sent = 0;
        // 251 is prime, so the pattern does not line up with the 65536-byte pieces: the second
        // piece starts at 25, the third at 50. A lost or swapped piece therefore breaks the order
        // check.
        auto byte_at = [](size_t i) { return (char)(i % 251); };
        // Advances only by what the socket took, so after a partial send the next piece starts at
        // the right byte. If 1000 bytes were taken, it starts with 1000 % 251 = 247.
        auto send_piece = [&](size_t n) {
            for (size_t i = 0; i < n; i++) piece[i] = byte_at(sent + i);
            int k2 = send(c, piece.data(), (int)n, 0);
            if (k2 > 0) sent += (size_t)k2;
            return k2;
        };
        if (k.window_full) {
            /* Non-blocking until the peer's window and our send queue are
            ** full, then blocking again for the close. */
            ULONG on = 1, off = 0;
            ASSERT_EQ(ioctlsocket(c, FIONBIO, &on), 0);
            // Stops at the first send that takes nothing. The bound keeps the loop finite should
            // the connection never fill up.
            for (int i = 0; i < 100000 && send_piece(piece.size()) > 0; i++) {
            }
            // Makes sure the loop ended because the queues were full and not for another error or
            // the loop bound.
            EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
            ASSERT_EQ(ioctlsocket(c, FIONBIO, &off), 0);
        } else {
            ASSERT_EQ(send_piece(1000), 1000);
        }
        size_t got = 0;
        // -2 is a value recv does not return, so it means the reader never finished. 0 stands for
        // an orderly end, -1 for an error.
        int end = -2, end_code = 0;
        bool in_order = true;
        // Runs on the reader thread or on this one, depending on the case. It fetches the error
        // code itself, because the last error would be lost to another thread.
        auto drain = [&] {
            std::vector<char> b(65536);
            for (;;) {
                int n = recv(srv, b.data(), (int)b.size(), 0);
                if (n <= 0) {
                    end = n;
                    end_code = n < 0 ? WSAGetLastError() : 0;
                    return;
                }
                // At this point got is the stream position of b[0], so it may be raised only after
                // the comparison.
                for (int i = 0; i < n; i++) in_order = in_order && b[i] == byte_at(got + i);
                got += (size_t)n;
            }
        };
        std::thread reader;
        // With a full window the close waits for the peer to drain the data, so the reader has to
        // run before it. In the delivered cases it starts only after the close, which shows that
        // the close did not depend on it.
        if (k.window_full) reader = std::thread(drain);
        if (k.shutdown_first) {
            EXPECT_EQ(shutdown(c, SD_BOTH), 0);
        }
        EXPECT_EQ(closesocket(c), 0);
        // The join comes before the checks below, since got, end and in_order are plain variables
        // written by the reader.
        if (k.window_full)
            reader.join();
        else
            drain();
        EXPECT_EQ(got, sent);
        EXPECT_TRUE(in_order);
        EXPECT_EQ(end, 0) << end_code;
        closesocket(srv);
    }
}

TEST_F(Winsock, ResetPeerGives10054AndNoSignal)
{
    for (int family : families()) {
        SOCKET c, srv;
        connected_pair(family, &c, &srv);
        linger l = {1, 0}; /* close with a reset */
        ASSERT_EQ(setsockopt(srv, SOL_SOCKET, SO_LINGER, (const char *)&l, sizeof l), 0);
        ASSERT_EQ(closesocket(srv), 0);
        // The reset arrives as a readable event. Without this wait the send could go out before
        // the reset came and succeed.
        ASSERT_TRUE(wait_readable(c, 30));
        /* The process would end here on a host SIGPIPE. */
        EXPECT_EQ(send(c, "x", 1, 0), SOCKET_ERROR);
        // The code has to be the reset itself and not a broken-pipe error, which is how a POSIX
        // host may report a write to a dead connection.
        EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
        closesocket(c);
    }
}

TEST_F(Winsock, UrgentByteShowsInTheExceptionSet)
{
    SOCKET c, srv;
    connected_pair(AF_INET, &c, &srv);
    ULONG on = 1;
    // Non-blocking, so that asking for urgent data when there is none returns at once.
    ASSERT_EQ(ioctlsocket(c, FIONBIO, &on), 0);
    char b[8];
    EXPECT_EQ(recv(c, b, 1, MSG_OOB), SOCKET_ERROR); /* nothing urgent yet */
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    ASSERT_EQ(send(srv, "!", 1, MSG_OOB), 1);
    fd_set e;
    FD_ZERO(&e);
    FD_SET(c, &e);
    timeval tv = {30, 0};
    // The exception set serves two purposes: a failed connect, tested above, and urgent data on a
    // connected socket, as here.
    ASSERT_EQ(select(0, nullptr, nullptr, &e, &tv), 1);
    EXPECT_TRUE(FD_ISSET(c, &e));
    // Preset to the opposite of the expected answer, so that a call that stores nothing is
    // noticed. TRUE means that no urgent byte is pending.
    ULONG mark = TRUE;
    ASSERT_EQ(ioctlsocket(c, SIOCATMARK, &mark), 0);
    EXPECT_EQ(mark, (ULONG)FALSE); /* an urgent byte waits */
    ASSERT_EQ(recv(c, b, 1, MSG_OOB), 1);
    EXPECT_EQ(b[0], '!');
    ASSERT_EQ(ioctlsocket(c, SIOCATMARK, &mark), 0);
    EXPECT_EQ(mark, (ULONG)TRUE);
    // The byte can be taken once; after that the socket answers as it did before anything was
    // sent.
    EXPECT_EQ(recv(c, b, 1, MSG_OOB), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    closesocket(c);
    closesocket(srv);
}

TEST_F(Winsock, ReceiveTimeOutGives10060)
{
    SOCKET c, srv;
    connected_pair(AF_INET, &c, &srv);
    // The option is a count of milliseconds in a DWORD, not a timeval as on POSIX hosts. The value
    // read back must be in the same form.
    DWORD ms = 200;
    ASSERT_EQ(setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, (const char *)&ms, sizeof ms), 0);
    DWORD back = 0;
    int len = sizeof back;
    ASSERT_EQ(getsockopt(c, SOL_SOCKET, SO_RCVTIMEO, (char *)&back, &len), 0);
    EXPECT_EQ(back, 200u);
    char buf[4];
    EXPECT_EQ(recv(c, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    /* Non-blocking, the same wait is "would block". */
    ULONG on = 1;
    // The receive time-out stays set; the non-blocking mode takes precedence and the call returns
    // without waiting for it.
    ASSERT_EQ(ioctlsocket(c, FIONBIO, &on), 0);
    EXPECT_EQ(recv(c, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    closesocket(c);
    closesocket(srv);
}

TEST_F(Winsock, OptionsAndCommands)
{
    SOCKET c, srv;
    connected_pair(AF_INET, &c, &srv);
    // Each value is written and read back. Keep-alive appears twice, on and then off, so a call
    // that always reports 1 fails; 1500 is a time-out in milliseconds.
    struct Case {
        int level, name, value;
    } flags[] = {
        {SOL_SOCKET, SO_KEEPALIVE, 1}, {SOL_SOCKET, SO_REUSEADDR, 1}, {IPPROTO_TCP, TCP_NODELAY, 1},
        {SOL_SOCKET, SO_KEEPALIVE, 0}, {SOL_SOCKET, SO_SNDTIMEO, 1500},
    };
    for (const auto &f : flags) {
        ASSERT_EQ(setsockopt(c, f.level, f.name, (const char *)&f.value, sizeof f.value), 0) << f.name;
        // The length is passed in and out: it gives the buffer's size and returns the number of
        // bytes stored. The -1 matches none of the values in the table.
        int v = -1, len = sizeof v;
        ASSERT_EQ(getsockopt(c, f.level, f.name, (char *)&v, &len), 0) << f.name;
        EXPECT_EQ(v, f.value) << f.name;
        EXPECT_EQ(len, 4);
    }
    linger l = {1, 4}, back = {0, 0};
    int len = sizeof back;
    ASSERT_EQ(setsockopt(c, SOL_SOCKET, SO_LINGER, (const char *)&l, sizeof l), 0);
    ASSERT_EQ(getsockopt(c, SOL_SOCKET, SO_LINGER, (char *)&back, &len), 0);
    EXPECT_EQ(back.l_onoff, 1);
    EXPECT_EQ(back.l_linger, 4);
    int type = 0;
    // Set again because the linger query has stored its own, different size in it.
    len = sizeof type;
    ASSERT_EQ(getsockopt(c, SOL_SOCKET, SO_TYPE, (char *)&type, &len), 0);
    EXPECT_EQ(type, SOCK_STREAM);

    // Each row has one thing wrong: an unknown socket option, a value of 2 bytes where 4 are
    // needed, an unknown level, and an unknown TCP option. Each has its own expected code.
    struct Refusal {
        int level, name, optlen, code;
    } refusals[] = {
        {SOL_SOCKET, 0x7777, 4, WSAENOPROTOOPT}, {SOL_SOCKET, SO_KEEPALIVE, 2, WSAEFAULT},
        {0x1234, SO_KEEPALIVE, 4, WSAEINVAL},    {IPPROTO_TCP, 99, 4, WSAENOPROTOOPT},
    };
    for (const auto &r : refusals) {
        int v = 1;
        EXPECT_EQ(setsockopt(c, r.level, r.name, (const char *)&v, r.optlen), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), r.code) << r.name;
    }

    ASSERT_EQ(send(srv, "hello", 5, 0), 5);
    // The bytes have to arrive before they are counted; asked too early, FIONREAD could still give
    // 0.
    ASSERT_TRUE(wait_readable(c, 30));
    ULONG n = 0;
    ASSERT_EQ(ioctlsocket(c, FIONREAD, &n), 0);
    EXPECT_EQ(n, 5u);
    ULONG mark = 0;
    ASSERT_EQ(ioctlsocket(c, SIOCATMARK, &mark), 0);
    // Only ordinary data is waiting, so the answer is TRUE, the reverse of the case with a pending
    // urgent byte.
    EXPECT_EQ(mark, (ULONG)TRUE);
    ULONG pid = 1;
    // An unknown command number is refused with an error rather than ignored.
    EXPECT_EQ(ioctlsocket(c, 1, &pid), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    if (ipv6_here()) {
        SOCKET s6 = socket(AF_INET6, SOCK_STREAM, 0);
        // A new IPv6 socket must report itself as IPv6-only, which is Winsock's default and not
        // that of a usual Linux host. The 0 makes sure the 1 comes from the call.
        int v6only = 0;
        len = sizeof v6only;
        ASSERT_EQ(getsockopt(s6, IPPROTO_IPV6, IPV6_V6ONLY, (char *)&v6only, &len), 0);
        EXPECT_EQ(v6only, 1);
        closesocket(s6);
    }

    closesocket(c);
    closesocket(srv);
    // The old number is used on purpose. Nothing is opened after the close, so it still belongs to
    // no descriptor in this test.
    ULONG on = 1;
    EXPECT_EQ(ioctlsocket(c, FIONBIO, &on), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    // Descriptor 0 may be open, but it is not a socket. It must be refused, not closed.
    EXPECT_EQ(closesocket(0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

/* send and recv on numbers that are no sockets: a closed descriptor, a pipe
** end and a standard descriptor are each WSAENOTSOCK, and the pipe's byte
** is not taken. */
TEST_F(Winsock, SendAndReceiveOnNoSocket)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(::write(p[1], "x", 1), 1);
    // Opening and closing a copy gives a number that was just freed. Nothing else is opened before
    // the loop, so it stays unused.
    int gone = dup(p[0]);
    ASSERT_GE(gone, 0);
    ::close(gone);
    // Except for the freed number, a plain read or write could work on these descriptors, so the
    // refusal has to come from checking that they are sockets.
    struct Row {
        const char *what;
        SOCKET s;
    } rows[] = {{"closed", (SOCKET)gone}, {"pipe read end", (SOCKET)p[0]}, {"pipe write end", (SOCKET)p[1]},
                {"standard input", (SOCKET)0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        char b[4];
        EXPECT_EQ(recv(r.s, b, sizeof b, 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
        EXPECT_EQ(send(r.s, "y", 1, 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    }
    char c = 0;
    // Had recv taken the byte, the pipe could be empty with its write end still open, and this
    // read would block.
    EXPECT_EQ(::read(p[0], &c, 1), 1);
    EXPECT_EQ(c, 'x');
    ::close(p[0]);
    ::close(p[1]);
}

TEST_F(Winsock, SelectRefusals)
{
    fd_set r;
    FD_ZERO(&r);
    timeval zero = {0, 0};
    // With no socket in any set the call is an error and does not act as a sleep, as it would on a
    // POSIX host.
    EXPECT_EQ(select(0, &r, nullptr, nullptr, &zero), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    FD_SET((SOCKET)0, &r); /* standard input is no socket */
    EXPECT_EQ(select(0, &r, nullptr, nullptr, &zero), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    fd_set full;
    FD_ZERO(&full);
    // FD_SET only records numbers, so they need not be open sockets. The set has FD_SETSIZE
    // places, fewer than the 100 numbers offered, and the surplus is dropped without writing past
    // the array.
    for (SOCKET i = 100; i < 200; i++) FD_SET(i, &full);
    EXPECT_EQ(full.fd_count, (uint32_t)FD_SETSIZE);
}

/* Names from the hosts and services files of a private platform root. */
class WinsockNames : public Winsock {
  protected:
    // The directory must exist before the variable can name it, and the files are written before
    // any lookup runs. TearDown undoes the steps in reverse order.
    void SetUp() override
    {
        Winsock::SetUp();
        root_ = std::make_unique<trvtest::TempDir>();
        env_ = std::make_unique<trvtest::EnvVar>("TRV_PLATFORM_ROOT", root_->path().c_str());
        std::string etc = root_->path() + "/windows/system32/drivers/etc";
        std::filesystem::create_directories(etc);
        // Each line tests one point of the parser: a comment after the names, a tab as separator,
        // a line end with CR, and an entry whose address is not valid.
        trvtest::write_file(etc + "/hosts", "# test hosts\n"
                                            "127.0.0.1   alpha.test alpha   # loopback\n"
                                            "::1\tbeta.test\n"
                                            "10.1.2.3 gamma.test gamma-alias\r\n"
                                            "not-an-address delta.test\n");
        // The file holds an alias with a trailing comment, a service for udp only, and a port
        // above 65535.
        trvtest::write_file(etc + "/services", "trvsvc 4321/tcp svcalias # ours\n"
                                               "udponly 999/udp\n"
                                               "bad 99999/tcp\n");
    }
    void TearDown() override
    {
        // The variable's object goes first, while the directory it names still exists.
        env_.reset();
        root_.reset();
        Winsock::TearDown();
    }
    // Held by pointer so that SetUp can create them after Winsock has started and TearDown can
    // choose the order in which they end.
    std::unique_ptr<trvtest::TempDir> root_;
    std::unique_ptr<trvtest::EnvVar> env_;
};

TEST_F(WinsockNames, WindowsDirectoryIsUnderThePlatformRoot)
{
    char buf[MAX_PATH];
    UINT n = GetWindowsDirectoryA(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), root_->path() + "/windows");
    // Success returns the length without the NUL. A buffer of 3 bytes is too small, and the call
    // returns the size needed with the NUL, hence one more.
    EXPECT_EQ(GetWindowsDirectoryA(buf, 3), n + 1);
}

TEST_F(WinsockNames, HostEntriesFromTheHostsFile)
{
    // Any name on a line finds the entry, in any letter case, and the answer carries the first
    // name as the official one. A literal address is answered as its own name, without an entry in
    // the file.
    struct Case {
        const char *name;
        const char *official; /* null: not found */
        const char *addr;
    } cases[] = {
        {"alpha", "alpha.test", "127.0.0.1"},
        {"ALPHA.TEST", "alpha.test", "127.0.0.1"},
        {"gamma-alias", "gamma.test", "10.1.2.3"},
        {"beta.test", nullptr, nullptr}, /* only an IPv6 address: not found, no DNS */
        {"192.0.2.7", "192.0.2.7", "192.0.2.7"},
    };
    for (const auto &c : cases) {
        // The entry belongs to the library, so the test does not free it. The error is read before
        // another call can change it.
        hostent *h = gethostbyname(c.name);
        if (c.official == nullptr) {
            EXPECT_EQ(h, nullptr) << c.name;
            EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
            continue;
        }
        ASSERT_NE(h, nullptr) << c.name << " " << WSAGetLastError();
        EXPECT_STREQ(h->h_name, c.official);
        EXPECT_EQ(h->h_addrtype, AF_INET);
        EXPECT_EQ(h->h_length, 4);
        in_addr a;
        memcpy(&a, h->h_addr_list[0], 4);
        EXPECT_STREQ(inet_ntoa(a), c.addr);
        // The address list ends with a null pointer, so one address means that the second place is
        // null.
        EXPECT_EQ(h->h_addr_list[1], nullptr);
    }
    uint32_t g = inet_addr("10.1.2.3");
    // The address is passed as 4 raw bytes in network order, which is the form inet_addr returns.
    hostent *h = gethostbyaddr((const char *)&g, 4, AF_INET);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "gamma.test");
    ASSERT_NE(h->h_aliases[0], nullptr);
    // This alias is the last word on the line that ends with CR, so the match also shows that the
    // CR is not taken as part of the name.
    EXPECT_STREQ(h->h_aliases[0], "gamma-alias");
}

TEST_F(WinsockNames, ServicesComeOnlyFromTheServicesFile)
{
    // A null protocol matches any. The udp service is not found for tcp, the line with port 99999
    // is not used, and ssh, common in a host's own services file, is absent from this one.
    struct Case {
        const char *name, *proto;
        int port; /* -1: WSANO_DATA */
    } cases[] = {
        {"trvsvc", "tcp", 4321}, {"SVCALIAS", nullptr, 4321}, {"udponly", "tcp", -1},
        {"udponly", "udp", 999}, {"bad", "tcp", -1},          {"ssh", "tcp", -1},
    };
    for (const auto &c : cases) {
        servent *s = getservbyname(c.name, c.proto);
        if (c.port < 0) {
            EXPECT_EQ(s, nullptr) << c.name;
            EXPECT_EQ(WSAGetLastError(), WSANO_DATA) << c.name;
            continue;
        }
        ASSERT_NE(s, nullptr) << c.name;
        // s_port is in network order, so it is converted before the comparison.
        EXPECT_EQ(ntohs((uint16_t)s->s_port), c.port);
    }
    servent *s = getservbyname("svcalias", "tcp");
    ASSERT_NE(s, nullptr);
    // A lookup by alias returns the official name, not the name that was asked for.
    EXPECT_STREQ(s->s_name, "trvsvc");
    EXPECT_STREQ(s->s_proto, "tcp");
}

TEST_F(WinsockNames, GetaddrinfoAndGetnameinfo)
{
    // The error depends on which part fails: an unknown service, a host without an address of the
    // wanted family, no node and service at all, or an unknown family. A numeric service such as
    // 1526 is taken as the port without a lookup.
    struct Case {
        const char *node, *service;
        int family;
        int result;
        const char *first; /* numeric text of the first answer */
        int port;
    } cases[] = {
        {"gamma.test", "trvsvc", AF_INET, 0, "10.1.2.3", 4321},
        {"gamma.test", "nosuchsvc", AF_INET, WSATYPE_NOT_FOUND, nullptr, 0},
        {"beta.test", nullptr, AF_INET, WSAHOST_NOT_FOUND, nullptr, 0},
        {"alpha", "1526", AF_UNSPEC, 0, "127.0.0.1", 1526},
        {"127.0.0.1", nullptr, AF_INET, 0, "127.0.0.1", 0},
        {nullptr, nullptr, AF_INET, WSAHOST_NOT_FOUND, nullptr, 0},
        {"alpha", nullptr, 99, WSAEAFNOSUPPORT, nullptr, 0},
    };
    for (const auto &c : cases) {
        addrinfo hints{};
        hints.ai_family = c.family;
        hints.ai_flags = AI_CANONNAME;
        addrinfo *res = nullptr;
        int r = getaddrinfo(c.node, c.service, &hints, &res);
        EXPECT_EQ(r, c.result) << (c.node ? c.node : "(null)");
        if (r != 0) {
            // The returned code and the last error must agree, so callers may use either.
            EXPECT_EQ(WSAGetLastError(), c.result);
            continue;
        }
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(res->ai_family, AF_INET);
        EXPECT_EQ(res->ai_addrlen, sizeof(sockaddr_in));
        ASSERT_NE(res->ai_canonname, nullptr);
        sockaddr_in a;
        memcpy(&a, res->ai_addr, sizeof a);
        EXPECT_STREQ(inet_ntoa(a.sin_addr), c.first);
        EXPECT_EQ(ntohs(a.sin_port), c.port);
        freeaddrinfo(res);
    }
    if (ipv6_here()) {
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        addrinfo *res = nullptr;
        // The hosts file gives this name an IPv6 address only, which is why the same name fails in
        // the table above when IPv4 is asked for.
        ASSERT_EQ(getaddrinfo("beta.test", "1", &hints, &res), 0);
        EXPECT_EQ(res->ai_family, AF_INET6);
        EXPECT_EQ(res->ai_addrlen, sizeof(sockaddr_in6));
        freeaddrinfo(res);
    }

    sockaddr_in g{};
    g.sin_family = AF_INET;
    g.sin_port = htons(4321);
    g.sin_addr.s_addr = inet_addr("10.1.2.3");
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    // Without flags both files are searched in reverse, from address to name and from port to
    // service.
    ASSERT_EQ(getnameinfo((sockaddr *)&g, sizeof g, host, sizeof host, serv, sizeof serv, 0), 0);
    EXPECT_STREQ(host, "gamma.test");
    EXPECT_STREQ(serv, "trvsvc");
    ASSERT_EQ(getnameinfo((sockaddr *)&g, sizeof g, host, sizeof host, serv, sizeof serv,
                          NI_NUMERICHOST | NI_NUMERICSERV),
              0);
    EXPECT_STREQ(host, "10.1.2.3");
    EXPECT_STREQ(serv, "4321");
    // "gamma.test" needs 11 bytes with its NUL, so a buffer of 4 is refused rather than filled
    // with a shortened name.
    EXPECT_EQ(getnameinfo((sockaddr *)&g, sizeof g, host, 4, nullptr, 0, 0), WSAEFAULT);
}

TEST_F(Winsock, AddressTexts)
{
    // A port follows a colon, and an IPv6 address needs brackets to carry one. Three-part
    // addresses, ports above 65535 and texts of the other family are refused. The last column
    // shows that a port is printed only if it was given.
    struct Case {
        const char *text;
        int family;
        int result;
        const char *back; /* WSAAddressToStringA of the parsed address */
    } cases[] = {
        {"1.2.3.4", AF_INET, 0, "1.2.3.4"},
        {"1.2.3.4:80", AF_INET, 0, "1.2.3.4:80"},
        {"1.2.3", AF_INET, WSAEINVAL, nullptr},
        {"1.2.3.4:99999", AF_INET, WSAEINVAL, nullptr},
        {"::1", AF_INET6, 0, "::1"},
        {"[::1]:8080", AF_INET6, 0, "[::1]:8080"},
        {"fe80::1%3", AF_INET6, 0, "fe80::1%3"},
        {"zz::1", AF_INET6, WSAEINVAL, nullptr},
        {"1.2.3.4", AF_INET6, WSAEINVAL, nullptr},
    };
    bool v6 = ipv6_here();
    for (const auto &c : cases) {
        if (c.family == AF_INET6 && !v6) continue;
        sockaddr_storage ss;
        INT len = sizeof ss;
        // The function takes a non-const pointer, so it gets a copy of the text it may write to.
        std::string t = c.text;
        int r = WSAStringToAddressA(t.data(), c.family, nullptr, (LPSOCKADDR)&ss, &len);
        // The call returns only 0 or an error marker, so the actual code is read from the last
        // error.
        EXPECT_EQ(r == 0 ? 0 : WSAGetLastError(), c.result) << c.text;
        if (r != 0) continue;
        EXPECT_EQ(len, addr_len(c.family));
        char out[64];
        DWORD n = sizeof out;
        ASSERT_EQ(WSAAddressToStringA((LPSOCKADDR)&ss, (DWORD)len, nullptr, out, &n), 0);
        EXPECT_STREQ(out, c.back);
        EXPECT_EQ(n, strlen(c.back) + 1);
        DWORD small = 2;
        EXPECT_EQ(WSAAddressToStringA((LPSOCKADDR)&ss, (DWORD)len, nullptr, out, &small), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
        // On failure the count is replaced by the size needed, so a caller can enlarge the buffer
        // and try again.
        EXPECT_EQ(small, n);
    }
    sockaddr_in a;
    // 8 bytes cannot hold an IPv4 socket address. The call must refuse and store the 16 that it
    // needs.
    INT small = 8;
    char t[] = "1.2.3.4";
    EXPECT_EQ(WSAStringToAddressA(t, AF_INET, nullptr, (LPSOCKADDR)&a, &small), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(small, 16);
    EXPECT_EQ(inet_addr("not an address"), INADDR_NONE);
}

/* The last error and the host entry are the calling thread's own. */
TEST_F(WinsockNames, ErrorsAndResultsArePerThread)
{
    std::barrier sync(2);
    std::string names[2];
    int errors[2] = {0, 0};
    auto body = [&](int i) {
        hostent *h = gethostbyname(i == 0 ? "alpha" : "gamma-alias");
        if (i == 0)
            closesocket(INVALID_SOCKET); /* WSAENOTSOCK */
        else
            socket(99, SOCK_STREAM, 0); /* WSAEAFNOSUPPORT */
        // Both threads have done their lookup and their failing call before either reads a result.
        // If the error or the host entry were shared, both would see the later one and a check
        // below would fail.
        sync.arrive_and_wait();
        // Each thread writes only its own array element, and the main thread reads them after the
        // joins, so no lock is needed.
        errors[i] = WSAGetLastError();
        names[i] = h != nullptr ? h->h_name : "";
    };
    std::thread a(body, 0), b(body, 1);
    a.join();
    b.join();
    EXPECT_EQ(errors[0], WSAENOTSOCK);
    EXPECT_EQ(errors[1], WSAEAFNOSUPPORT);
    EXPECT_EQ(names[0], "alpha.test");
    EXPECT_EQ(names[1], "gamma.test");
}

} // namespace
