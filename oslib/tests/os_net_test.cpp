/* Tests of the OS layer's host and service names over the Winsock
** stand-in: the host name cut to the buffer, and service entries with
** errno 0 or the Winsock error. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/windows.h"

#include "oslib/os_net.h"
#include "testsupport/trv_test.h"

namespace {

TEST(OsNet, HostNameIsCutToTheBuffer)
{
    char full[256];
    ASSERT_EQ(os_gethostname(full, sizeof full), 0);
    ASSERT_GT(strlen(full), 0u);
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

    errno = 77;
    servent *s = os_getservbyname("trvsvc", "tcp");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(errno, 0);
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
    EXPECT_EQ(os_gethostbyaddr((const char *)nine, 4, 99), nullptr);
    EXPECT_EQ(errno, WSAEAFNOSUPPORT);
    WSACleanup();
}

/* Sets the registry's DNS domain in the current platform root ("" removes
** the key's value by writing an empty text). */
void set_domain(const std::string &d)
{
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(k, "Domain", 0, REG_SZ, reinterpret_cast<const BYTE *>(d.c_str()), (DWORD)d.size() + 1);
    RegCloseKey(k);
}

/* Host names in a child with a UTS namespace of its own (where the host
** allows one), so the test can choose the machine's name. */
TEST(OsNet, DomainIsAddedWholeOrNotAtAll)
{
    struct Row {
        std::string host, domain;
        int size;
        std::string expect;
    } rows[] = {
        {"db1", "example.org", 256, "db1.example.org"},
        {"db1.other", "example.org", 256, "db1.other"},
        {"db1", "", 256, "db1"},
        {"db1", "example.org", 4, "db1"},
        {std::string(63, 'h'), std::string(191, 'd'), 256, std::string(63, 'h') + "." + std::string(191, 'd')},
        {std::string(63, 'h'), std::string(192, 'd'), 256, std::string(63, 'h')},
    };
    for (const Row &r : rows) {
        trvtest::TempDir root;
        trvtest::EnvVar env("TRV_PLATFORM_ROOT", root.path().c_str());
        set_domain(r.domain);
        trvtest::ChildResult c = trvtest::run_in_child([&] {
            if (unshare(CLONE_NEWUTS) != 0) return 77;
            if (sethostname(r.host.c_str(), r.host.size()) != 0) return 78;
            std::vector<char> buf((size_t)r.size, 'x');
            if (os_gethostname(buf.data(), r.size) != 0) return 1;
            fputs(buf.data(), stdout);
            return 0;
        });
        if (c.status == 77) GTEST_SKIP() << "no UTS namespace here";
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.out, r.expect) << r.host << " / " << r.domain;
    }
    /* A host entry's name gets the domain the same way. */
    trvtest::TempDir root;
    std::string etc = root.path() + "/windows/system32/drivers/etc";
    std::filesystem::create_directories(etc);
    std::string long_name(250, 'n');
    trvtest::write_file(etc + "/hosts", "10.9.8.7 db1\n10.9.8.8 " + long_name + "\n");
    trvtest::EnvVar env("TRV_PLATFORM_ROOT", root.path().c_str());
    set_domain("example.org");
    WSADATA d;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &d), 0);
    const uint8_t a[4] = {10, 9, 8, 7}, b[4] = {10, 9, 8, 8};
    hostent *h = os_gethostbyaddr((const char *)a, 4, AF_INET);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "db1.example.org");
    h = os_gethostbyaddr((const char *)b, 4, AF_INET);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h->h_name), long_name); /* the whole domain would not fit */
    WSACleanup();
    EXPECT_NE(os_computer_name(), nullptr);
    uint32_t size = 8;
    char small[8];
    EXPECT_EQ(os_read_tcpip_domain(small, &size), 0); /* does not fit: none */
    EXPECT_STREQ(small, "");
}

} // namespace
