/* Tests of the socket driver's own functions on real loopback sockets:
** address texts to addresses, readiness waits, failed connects and what
** they leave behind, and the small classification helpers. */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "asf/net/tests/drv_test_util.h"

using namespace drvtest;

namespace
{

// The three empty fixtures add nothing to NetTest's set-up; they only give address, wait and
// connect tests their own suite names, so that each group can be filtered separately.
class SockResolve : public NetTest
{
};
class SockWait : public NetTest
{
};
class SockConnect : public NetTest
{
};

// The result is a view into the area, not a copy: it changes when the same area is resolved into
// again and must not outlive it.
const SockAddrForm &form(const DrvAddrArea &a)
{
    return *(const SockAddrForm *)(const void *)a.bytes;
}

// The form keeps its port in network byte order, so it is swapped here before tests compare it
// with ordinary numbers.
int port(const DrvAddrArea &a)
{
    return ntohs((uint16_t)form(a).port);
}

/* Whether the host's resolver answers a name it does not know at once
** (not found) rather than "try again" (no resolver reachable). */
bool resolver_answers()
{
    // The .invalid domain is reserved and never exists, so a working resolver can only say "not
    // found" or "no data". Any other outcome, including a lookup that succeeds, counts as not
    // answering, and the caller then skips its test.
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    int rc = getaddrinfo("trv-no-such-host.invalid", nullptr, &hints, &res);
    if (res != nullptr) freeaddrinfo(res);
    return rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA;
}

TEST_F(SockResolve, AddressTexts)
{
    // The plain text has 21 characters, so 378 blanks bring it to 399, the longest one accepted.
    // The extra blank in too_long makes 400, which is refused. Blanks before the port are
    // otherwise ignored.
    std::string spaces(399 - strlen("127.0.0.1|1526|soctcp"), ' ');
    std::string longest = "127.0.0.1|" + spaces + "1526|soctcp";
    ASSERT_EQ(longest.size(), 399u);
    std::string too_long = "127.0.0.1| " + spaces + "1526|soctcp";
    // In rows that fail, port and family are -1 as mere fillers, never compared. A port above
    // 65535 is not refused but cut to 16 bits: 70000 becomes 4464. Family 2 is IPv4 and 23 is
    // IPv6, which "*" resolves to.
    struct Row {
        std::string text;
        int32_t rc;
        int32_t asfcode;
        int port;
        int family;
        const char *errstr;
    } rows[] = {
        {"127.0.0.1|1526|soctcp", 0, 0, 1526, 2, ""},
        {"127.0.0.1| 1526|soctcp", 0, 0, 1526, 2, ""},
        {"127.0.0.1||soctcp", 0, 0, 0, 2, ""},
        {"127.0.0.1|70000|soctcp", 0, 0, 70000 & 0xffff, 2, ""},
        {"127.0.0.1|1526", -1, DRV_E_ADDRESS, -1, -1, ""},
        {"127.0.0.11526", -1, DRV_E_ADDRESS, -1, -1, ""},
        {longest, 0, 0, 1526, 2, ""},
        {too_long, -1, DRV_E_ADDRESS, -1, -1, ""},
        {std::string("127.0.0.1|") + kService + "|soctcp", 0, 0, kServicePort, 2, ""},
        {"127.0.0.1|nosuchsvc|soctcp", -1, DRV_E_SERVICE, -1, -1, "nosuchsvc"},
        {"*|1526|soctcp", 0, 0, 1526, 23, ""},
        {"localhost|1526|soctcp", 0, 0, 1526, addr_family(), ""},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.text);
        AsfStatus st = fresh_status(nullptr);
        DrvAddrArea area;
        // A non-zero fill exposes fields the resolver forgets to write: with a zeroed area, the
        // row with an empty port would pass its expected 0 by chance.
        memset(&area, 0x5a, sizeof area);
        EXPECT_EQ(sock_resolve(r.text.c_str(), &area, &st, nullptr, 0), r.rc);
        EXPECT_EQ(st.asfcode, r.asfcode);
        EXPECT_STREQ(st.errstr, r.errstr);
        if (r.rc != 0) continue;
        EXPECT_EQ(port(area), r.port);
        EXPECT_EQ(form(area).family, r.family);
        if (r.family == 2 && r.text[0] != 'l') {
            EXPECT_EQ(memcmp(form(area).addr, "\x7f\0\0\x01", 4), 0);
        }
    }
    AsfStatus st = fresh_status(nullptr);
    DrvAddrArea area;
    EXPECT_EQ(sock_resolve(nullptr, &area, &st, nullptr, 0), -1);
    EXPECT_EQ(st.asfcode, DRV_E_ADDRESS);
}

TEST_F(SockResolve, RetryLooksANameUpForIPv4)
{
    AsfStatus st = fresh_status(nullptr);
    DrvAddrArea area;
    // The last argument 1 marks the retry, which must give an IPv4 address even where IPv6 is
    // available. This part needs no IPv6, so it runs before the skip below.
    ASSERT_EQ(sock_resolve("localhost|9|soctcp", &area, &st, nullptr, 1), 0);
    EXPECT_EQ(form(area).family, 2);
    EXPECT_EQ(memcmp(form(area).addr, "\x7f\0\0\x01", 4), 0);
    if (addr_family() != OS_AF_INET6) GTEST_SKIP() << "IPv6 is not available here";
    ASSERT_EQ(sock_resolve("::1|9|soctcp", &area, &st, nullptr, 0), 0);
    EXPECT_EQ(form(area).family, 23);
    EXPECT_EQ(form(area).addr[15], 1);
    // Same text as the first call, but with 0 as last argument: that argument alone turns the
    // result from IPv4 to IPv6.
    ASSERT_EQ(sock_resolve("localhost|9|soctcp", &area, &st, nullptr, 0), 0);
    EXPECT_EQ(form(area).family, 23);
}

TEST_F(SockResolve, UnknownHostIsNamed)
{
    if (!resolver_answers()) GTEST_SKIP() << "the host's resolver is unreachable";
    AsfStatus st = fresh_status(nullptr);
    DrvAddrArea area;
    EXPECT_EQ(sock_resolve("trv-no-such-host.invalid|1526|soctcp", &area, &st, nullptr, 0), -1);
    EXPECT_EQ(st.asfcode, DRV_E_HOST);
    // A name that is not found is reported by asfcode alone, with no system error, and errstr
    // holds just the host part of the text.
    EXPECT_EQ(st.oserr, 0);
    EXPECT_STREQ(st.errstr, "trv-no-such-host.invalid");
}

TEST(SockHelpers, ClassesAndBits)
{
    // Empty text counts as all digits, so a caller that needs a number must test for emptiness
    // itself.
    EXPECT_EQ(asf_all_digits(""), 1);
    EXPECT_EQ(asf_all_digits("0123"), 1);
    EXPECT_EQ(asf_all_digits("12a"), 0);
    EXPECT_EQ(asf_all_digits(" 1"), 0);
    // The kinds are 1 for dotted IPv4, 2 for IPv6 or empty text, and 0 for a name to look up.
    // Colons alone do not make an address: "g::1" is a name because g is no hex digit.
    EXPECT_EQ(sock_host_kind(""), 2);
    EXPECT_EQ(sock_host_kind("10.1.2.3"), 1);
    EXPECT_EQ(sock_host_kind("fe80::1"), 2);
    EXPECT_EQ(sock_host_kind("::ffff:1.2.3.4"), 2);
    EXPECT_EQ(sock_host_kind("host1"), 0);
    EXPECT_EQ(sock_host_kind("g::1"), 0);
    // Bits 13 are set for every input here, and input 1 adds 2, giving 15. Input 4 adds 0x20, but
    // together with input 2 it adds 0x10 instead.
    EXPECT_EQ(sock_option_bits(0), 13u);
    EXPECT_EQ(sock_option_bits(1), 15u);
    EXPECT_EQ(sock_option_bits(2 | 4), 13u | 0x10);
    EXPECT_EQ(sock_option_bits(4), 13u | 0x20);
    const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    const uint8_t compat[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1};
    // ::1 also starts with twelve zero bytes, so a check of those alone would take it for the IPv4
    // address 0.0.0.1.
    const uint8_t loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_TRUE(sock_is_v4mapped(mapped));
    EXPECT_FALSE(sock_is_v4mapped(compat));
    EXPECT_TRUE(sock_is_v4compat(compat));
    EXPECT_FALSE(sock_is_v4compat(loop));
    EXPECT_EQ(sock_os_major_version(), 10);
}

TEST_F(SockResolve, AddressComparisons)
{
    SockAddrForm a, b;
    memset(&a, 0, sizeof a);
    memset(&b, 0, sizeof b);
    a.family = 2;
    memcpy(a.addr, "\x7f\0\0\x01", 4);
    a.port = htons(80);
    b.family = 23;
    const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    memcpy(b.addr, mapped, 16);
    b.port = htons(80);
    // These comparisons give 0 for equal and -1 for different, so they must not be used as truth
    // values. An IPv4 address equals its mapped IPv6 form, provided the ports agree as well.
    EXPECT_EQ(sock_address_equal(&a, &b), 0);
    b.port = htons(81);
    EXPECT_EQ(sock_address_equal(&a, &b), -1);
    char text[70];
    EXPECT_EQ(sock_address_display(&b, text), 0);
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_EQ(sock_address_texts_equal("127.0.0.1", "127.0.0.1"), 0);
    // "*" stands for whichever address is on the other side.
    EXPECT_EQ(sock_address_texts_equal("*", "10.0.0.1"), 0);
    EXPECT_EQ(sock_address_texts_equal("127.0.0.1", "127.0.0.2"), -1);
    EXPECT_EQ(sock_address_matches("127.0.0.1", &a), 0);
    EXPECT_EQ(sock_address_matches(nullptr, &a), -1);
}

/* A connected pair of plain sockets on loopback. */
struct Pair {
    // The destructor closes all three handles and copying is not prevented, so a copied Pair would
    // close them twice; keep it as a local object.
    SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET, server = INVALID_SOCKET;
    Pair()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_addr.S_un.S_addr = htonl(0x7f000001);
        // The port is still 0 here, so the system picks a free one, which port_of reads back once
        // the socket listens.
        bind(listener, (struct sockaddr *)&sa, sizeof sa);
        listen(listener, 4);
        sa.sin_port = htons((uint16_t)port_of((int32_t)listener));
        client = socket(AF_INET, SOCK_STREAM, 0);
        // One thread can connect before it accepts because the system completes the connection in
        // the listen queue.
        connect(client, (struct sockaddr *)&sa, sizeof sa);
        server = accept(listener, nullptr, nullptr);
    }
    ~Pair()
    {
        closesocket(client);
        closesocket(server);
        closesocket(listener);
    }
};

TEST_F(SockWait, ReadinessPerMode)
{
    Pair p;
    ASSERT_NE(p.server, INVALID_SOCKET);
    int32_t c = (int32_t)p.client, s = (int32_t)p.server;
    EXPECT_EQ(drv_wait(s, 0, 0, 1), 0); /* nothing to read */
    EXPECT_EQ(drv_wait(s, 0, 0, 4), 0);
    EXPECT_EQ(drv_wait(c, 0, 0, 2), 1); /* room to write */
    EXPECT_EQ(drv_wait(c, 0, 0, 5), 1);
    ASSERT_EQ(send(p.client, "x", 1, 0), 1);
    // Unlike the checks before it, this one allows some time for the byte to arrive. Nothing reads
    // the byte, so the socket stays readable for the next two waits.
    EXPECT_EQ(drv_wait(s, 0, 2000, 1), 1);
    EXPECT_EQ(drv_wait(s, 1, 0, 4), 1);
    // The result counts the conditions that hold, not sockets: one socket that is both readable
    // and writable gives 2.
    EXPECT_EQ(drv_wait(s, 0, 0, 3), 2); /* readable and writable */
    /* A stale "interrupted" in errno is not taken for this wait's own. */
    errno = OS_EINTR;
    EXPECT_EQ(drv_wait(-5, 0, 10, 1), -1);
}

TEST_F(SockWait, RefusedConnectShowsAmongTheExceptions)
{
    int port = free_port();
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ULONG on = 1;
    // Non-blocking mode makes the connect below return before its outcome is known, so its result
    // is ignored and the waits have to show the refusal.
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.S_un.S_addr = htonl(0x7f000001);
    sa.sin_port = htons((uint16_t)port);
    connect(s, (struct sockaddr *)&sa, sizeof sa);
    EXPECT_EQ(drv_wait((int32_t)s, 0, 50, 2), 0); /* never writable */
    EXPECT_EQ(drv_wait((int32_t)s, 10, 0, 5), 1); /* but exceptional at once */
    closesocket(s);
}

/* Connect with nothing listening: -908 well before the caller's 60 s, and
** nothing kept. */
void refused(const std::string &host, int last_family)
{
    // Counted before the Side exists and compared while it is still alive, so the check covers
    // what the failed connect itself releases, not what the destructor cleans up.
    int before = open_descriptors();
    Side c;
    Params p(address(host, free_port()));
    c.st.timeout = 60000;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tl_connect(&c.st, &p.p), -1);
    auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_EQ(c.st.asfcode, DRV_E_CONNECT);
    // Finishing in under half the time-out shows that the refusal ended the attempt, not the
    // clock.
    EXPECT_LT(secs, 30);
    // The transport survives the failure in its failed state, so the address of the last attempt
    // can still be read below. This assertion only leaves the helper, not the calling test.
    ASSERT_NE(c.a->transport, nullptr);
    EXPECT_EQ(c.a->transport->state, TL_ST_FAILED);
    EXPECT_EQ(c.conn().priv, nullptr);
    /* the last attempt was made with this family */
    EXPECT_EQ(form(c.conn().addr).family, last_family);
    EXPECT_EQ(c.a->sendbuf, nullptr);
    EXPECT_EQ(c.a->recvbuf, nullptr);
    EXPECT_EQ(c.a->oob_recvbuf, nullptr);
    EXPECT_EQ(c.a->oob_sendbuf, nullptr);
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(SockConnect, NothingListeningOnIPv4Literal)
{
    refused("127.0.0.1", OS_AF_INET);
}

/* With IPv6 in use the name is tried over IPv6, then looked up again for
** IPv4: the address held at the end is the IPv4 one. */
TEST_F(SockConnect, NothingListeningOnLocalhost)
{
    refused("localhost", OS_AF_INET);
}

TEST_F(SockConnect, LocalhostFallsBackToIPv4Listener)
{
    Side l;
    Params lp("127.0.0.1|0|soctcp");
    // The listener is bound to the IPv4 loopback only, so an attempt on ::1 cannot reach it and
    // the connect has to end up on family 2.
    ASSERT_EQ(tl_listen(&l.st, &lp.p, 0), 0) << l.st.asfcode;
    int lport = port_of(l.fd());
    Side c;
    Params cp(address("localhost", lport));
    ASSERT_EQ(tl_connect(&c.st, &cp.p), 0) << c.st.asfcode;
    EXPECT_EQ(form(c.conn().addr).family, 2);
    EXPECT_EQ(c.conn().flags & DRV_CLIENT, (uint32_t)DRV_CLIENT);
    // Whatever mode was used while connecting, the finished connection must be blocking again.
    EXPECT_EQ(c.conn().flags & DRV_NONBLOCKING, 0u);
    EXPECT_EQ(port_of(c.fd()), port(c.conn().local));
}

TEST_F(SockConnect, NumericPeerTextOfABoundClient)
{
    Side l(ASF_KIND_LISTENER);
    Params lp("127.0.0.1|0|soctcp");
    ASSERT_EQ(tl_listen(&l.st, &lp.p, 0), 0);
    Side c, s(ASF_KIND_SERVER);
    Params cp(address("127.0.0.1", port_of(l.fd())));
    snprintf(cp.opt.cltbind, sizeof cp.opt.cltbind, "127.0.0.2");
    ASSERT_EQ(tl_connect(&c.st, &cp.p), 0) << c.st.asfcode;
    // The flag belongs to the listener's status and has to be set before the accept that builds
    // the text.
    l.st.flags |= 0x100; /* numeric peer texts */
    DrvPeerAddress *peer = nullptr;
    ASSERT_EQ(tl_accept(&l.st, s.a, &peer), 0);
    EXPECT_EQ(std::string(peer->text), address("127.0.0.2", port_of(c.fd())));
    EXPECT_EQ(peer->kind, 2);
    // The peer record points into the accepted connection and holds no copy, so area must not be
    // used after s is gone.
    EXPECT_EQ(peer->area, &s.conn().local);
    drv_peer_free(peer);
}

/* The port a listen on port 0 was given, which a connect then reaches; a
** connection's own local port; -1 without a socket. */
TEST_F(SockConnect, BoundPortOfAListenOnPortZero)
{
    DriverConn none;
    memset(&none, 0, sizeof none);
    EXPECT_EQ(sock_bound_port(&none), -1);
    EXPECT_EQ(sock_bound_port(nullptr), -1);
    Side l(ASF_KIND_LISTENER);
    Params lp("127.0.0.1|0|soctcp");
    ASSERT_EQ(tl_listen(&l.st, &lp.p, 0), 0);
    int port = sock_bound_port(&l.conn());
    EXPECT_GT(port, 0);
    EXPECT_EQ(port, port_of(l.fd()));
    Side c;
    Params cp(address("127.0.0.1", port));
    ASSERT_EQ(tl_connect(&c.st, &cp.p), 0) << c.st.asfcode;
    // For a client this is its own local port, not the listener's port it connected to.
    EXPECT_EQ(sock_bound_port(&c.conn()), port_of(c.fd()));
}

} // namespace
