/* Tests of the OS layer's host and service names over the Winsock
** stand-in: the host name cut to the buffer, and service entries with
** errno 0 or the Winsock error. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "oslib/os_net.h"
#include "testsupport/trv_test.h"

namespace {

TEST(OsNet, HostNameIsCutToTheBuffer)
{
    // The full name is fetched first as the reference, so the cut copies are checked against
    // whatever the host is called.
    char full[256];
    ASSERT_EQ(os_gethostname(full, sizeof full), 0);
    ASSERT_GT(strlen(full), 0u);
    // The size counts the terminator, so 1 leaves an empty string and 4 leaves at most three
    // characters. A cut name still answers 0. The fill with 'x' keeps a leftover zero byte from
    // standing in for a terminator the call did not write.
    for (int size : {1, 2, 4}) {
        char buf[8];
        memset(buf, 'x', sizeof buf);
        ASSERT_EQ(os_gethostname(buf, size), 0);
        EXPECT_EQ(std::string(buf), std::string(full).substr(0, (size_t)size - 1)) << size;
    }
    char one[1];
    errno = 0;
    EXPECT_EQ(os_gethostname(one, 0), -1);
    EXPECT_NE(errno, 0);
}

TEST(OsNet, ServicesAndHostsCarryTheWinsockError)
{
    trvtest::TempDir root;
    std::string etc = root.path() + "/windows/system32/drivers/etc";
    std::filesystem::create_directories(etc);
    trvtest::write_file(etc + "/services", "trvsvc 1526/tcp\n");
    trvtest::write_file(etc + "/hosts", "10.0.0.9 nine.test\n");
    trvtest::EnvVar env("TRV_PLATFORM_ROOT", root.path().c_str());
    WSADATA d;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &d), 0);

    // The odd starting value shows that a successful lookup stores 0 in errno rather than leaving
    // it alone.
    errno = 77;
    servent *s = os_getservbyname("trvsvc", "tcp");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(errno, 0);
    // The port in the entry is in network byte order, so it is turned round before it is compared
    // with 1526.
    EXPECT_EQ(ntohs((uint16_t)s->s_port), 1526);
    EXPECT_EQ(os_getservbyname("nosuch", "tcp"), nullptr);
    EXPECT_EQ(errno, WSANO_DATA);

    hostent *h = os_gethostbyname("nine.test");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "nine.test"); /* no domain appended */
    const uint8_t nine[4] = {10, 0, 0, 9};
    h = os_gethostbyaddr((const char *)nine, 4, AF_INET);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "nine.test");
    errno = 0;
    // The same four bytes were found just above, so only the address family 99 can cause this
    // failure.
    EXPECT_EQ(os_gethostbyaddr((const char *)nine, 4, 99), nullptr);
    EXPECT_EQ(errno, WSAEAFNOSUPPORT);
    WSACleanup();
}

} // namespace
