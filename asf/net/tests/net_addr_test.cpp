/* Tests of the socket address layer. The address family is decided once per
** process, so every case runs in a child process of its own, with the
** environment, product directory and hosts and services files it needs. */
#include <gtest/gtest.h>

#include <barrier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "asf/net/net_addr.h"
#include "oslib/os_thread.h"
#include "testsupport/trv_test.h"

namespace {

/* Runs fn in a child with the variables set (null value: removed); the
** child's failures are printed and make its exit code non-zero. */
trvtest::ChildResult in_child(const std::vector<std::pair<const char *, const char *>> &env,
                              const std::function<int()> &fn)
{
    // The variables are changed inside the child and before fn runs, so they are in place for its
    // first addr_family() call and this process keeps its own environment. The exit status is what
    // fn returns.
    return trvtest::run_in_child([&] {
        for (auto &[name, value] : env) {
            if (value != nullptr)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        return fn();
    });
}

// Returns 1 from the function it stands in, so it fits only functions and lambdas returning int. A
// gtest assertion would record its failure in the child, where the parent's gtest cannot see it;
// the printed line reaches the parent through the captured output instead.
#define CHECK(cond)                                                                                        \
    do {                                                                                                   \
        if (!(cond)) {                                                                                     \
            printf("line %d: %s\n", __LINE__, #cond);                                                      \
            return 1;                                                                                      \
        }                                                                                                  \
    } while (0)

/* A platform root whose Windows directory holds the given hosts and
** services files. */
struct Root {
    // Tests hand this directory's path to the child as TRV_PLATFORM_ROOT, so the Root object has
    // to live until in_child has returned.
    trvtest::TempDir dir;
    Root(const std::string &hosts, const std::string &services)
    {
        std::string etc = dir.path() + "/windows/system32/drivers/etc";
        std::filesystem::create_directories(etc);
        trvtest::write_file(etc + "/hosts", hosts);
        trvtest::write_file(etc + "/services", services);
    }
};

/* Whether the stand-in gives IPv6 sockets here (asked in a child, so that
** this process never starts Winsock). */
bool ipv6_here()
{
    // Exit status 0 means that a socket was made. The tests use the answer to choose the expected
    // family or to skip cases that need IPv6.
    auto r = trvtest::run_in_child([] {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
        SOCKET s = socket(AF_INET6, SOCK_STREAM, 0);
        return s == INVALID_SOCKET ? 1 : 0;
    });
    return r.status == 0;
}

// Families are written as Winsock's numbers, 2 for AF_INET and 23 for AF_INET6. Each case runs
// addr_family() in a fresh child, because a second case in the same process would only see the
// first decision again.
TEST(NetAddrFamily, DecidedByTheSettingTheMarkerFileAndTheProbe)
{
    bool v6 = ipv6_here();
    trvtest::TempDir product;
    std::filesystem::create_directories(product.path() + "/etc");
    // The file is empty: its presence under etc is what turns IPv6 off.
    trvtest::write_file(product.path() + "/etc/QRV_DISABLE_IPV6", "");
    trvtest::TempDir empty_product;
    std::string real_product = trvtest::product_dir();

    // The setting counts by being present, not by its value, so an empty text and "no" disable
    // IPv6 just as "1" does. The last case points at an empty product directory, so that no marker
    // file can take part and the probe alone decides between 23 and 2.
    struct Case {
        const char *what;
        const char *setting; /* QRV_DISABLE_IPV6, null: not set */
        const char *product; /* DIZUROZAVOR */
        int family;
        int disabled;
    } cases[] = {
        {"setting 1", "1", real_product.c_str(), 2, 1},
        {"setting empty", "", real_product.c_str(), 2, 1},
        {"setting no", "no", real_product.c_str(), 2, 1},
        {"marker file", nullptr, product.path().c_str(), 2, 1},
        {"neither", nullptr, empty_product.path().c_str(), v6 ? 23 : 2, 0},
    };
    for (const auto &c : cases) {
        auto r = in_child({{"QRV_DISABLE_IPV6", c.setting}, {"DIZUROZAVOR", c.product}}, [&] {
            int32_t f = addr_family();
            CHECK(f == c.family);
            CHECK(addr_family() == f);
            CHECK(addr_sockaddr_len() == (f == 23 ? 28 : 16));
            // Asking for the IPv6 length gives 28 only when the process uses IPv6. With family 2
            // in force it gives 16, the same as for IPv4.
            CHECK(addr_sockaddr_len_for(23) == (f == 23 ? 28 : 16));
            CHECK(addr_sockaddr_len_for(2) == 16);
            CHECK(addr_ipv6_disabled() == c.disabled);
            sockaddr *sa = addr_sockaddr_new();
            CHECK(sa != nullptr);
            addr_sockaddr_free(sa);
            /* The setting read later changes nothing. */
            setenv("QRV_DISABLE_IPV6", "1", 1);
            CHECK(addr_family() == f);
            return 0;
        });
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.out << r.err;
    }
}

// With the setting absent the family has to be probed, which needs Winsock, so the first call
// starts it. With the setting at "1" the answer is known without a probe and Winsock stays down.
TEST(NetAddrFamily, FirstCallStartsWinsockWhenNobodyHad)
{
    struct Case {
        const char *setting;
        bool started;
    } cases[] = {{nullptr, true}, {"1", false}};
    for (const auto &c : cases) {
        auto r = in_child({{"QRV_DISABLE_IPV6", c.setting}}, [&] {
            // Shows that nothing in the child had started Winsock before addr_family() was called;
            // without this the later socket would prove nothing.
            CHECK(socket(AF_INET, SOCK_STREAM, 0) == INVALID_SOCKET);
            CHECK(WSAGetLastError() == WSANOTINITIALISED);
            addr_family();
            SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
            CHECK((s != INVALID_SOCKET) == c.started);
            if (c.started) {
                closesocket(s);
                // WSACleanup undoes one successful start each time. The first call succeeding and
                // the second failing shows that the probe left exactly one start in force.
                CHECK(WSACleanup() == 0);            /* started once ... */
                CHECK(WSACleanup() == SOCKET_ERROR); /* ... and only once */
            }
            return 0;
        });
        EXPECT_EQ(r.status, 0) << (c.setting ? c.setting : "(not set)") << ": " << r.out << r.err;
    }
}

// The barrier holds all eight threads until the last has arrived, so their first calls overlap as
// closely as possible. Each thread writes only its own slot of seen, and the slots are read after
// the joins, so no lock is needed.
TEST(NetAddrFamily, RacingFirstCallersSeeOneValue)
{
    auto r = in_child({}, [] {
        const int n = 8;
        std::barrier start(n);
        int32_t seen[n] = {};
        std::vector<std::thread> threads;
        for (int i = 0; i < n; i++)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                seen[i] = addr_family();
            });
        for (auto &t : threads) t.join();
        for (int i = 0; i < n; i++) CHECK(seen[i] == seen[0] && (seen[0] == 2 || seen[0] == 23));
        CHECK(addr_family() == seen[0]);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Each name has an address in one family only. Asking for the other family must still find it, and
// the record must then report the family found: v4only.test asked for with 23 comes back as 2 with
// 4 address bytes.
TEST(NetAddrHosts, NameKnownOnlyForIPv4IsFoundByTheSecondLookup)
{
    if (!ipv6_here()) GTEST_SKIP() << "no IPv6 on loopback: the family is 2";
    Root root("10.9.8.7 v4only.test\n::1 v6only.test\n", "");
    auto r = in_child({{"TRV_PLATFORM_ROOT", root.dir.path().c_str()}, {"QRV_DISABLE_IPV6", nullptr}}, [] {
        CHECK(addr_family() == 23);
        struct Case {
            const char *name;
            int32_t family;
            int32_t found_family;
        } cases[] = {
            {"  v4only.test\t ", 23, 2},
            {"v4only.test", 2, 2},
            {"v6only.test", 2, 23},
            {"v6only.test", 23, 23},
        };
        for (const auto &c : cases) {
            // The table's names are constants, so the call gets a writable copy.
            char name[64];
            snprintf(name, sizeof name, "%s", c.name);
            AddrHostRecord rec;
            memset(&rec, 0, sizeof rec);
            CHECK(addr_resolve_host(name, &rec, c.family) == 0);
            CHECK(rec.family == c.found_family);
            CHECK(rec.addr_len == (c.found_family == 2 ? 4 : 16));
            if (c.found_family == 2) CHECK(memcmp(rec.addr, "\x0a\x09\x08\x07", 4) == 0);
        }
        char blanks[] = " \t v4only.test  ";
        // A value the call has to overwrite, so that the 0 checked below is known to come from
        // addr_getaddrinfo.
        int32_t err = -5;
        AddrHostRecord *rec = addr_getaddrinfo(blanks, 23, &err);
        CHECK(rec != nullptr && err == 0);
        CHECK(strcmp(rec->name, "v4only.test") == 0);
        // The record returned belongs to the caller, who releases it with asf_free.
        asf_free(nullptr, rec);
        char only_blanks[] = "   ";
        // A name of blanks alone gives no record but also no error here, while addr_lookup_host
        // reports the same name as WSAHOST_NOT_FOUND.
        CHECK(addr_getaddrinfo(only_blanks, 23, &err) == nullptr && err == 0);
        AddrHostRecord out;
        CHECK(addr_lookup_host(only_blanks, &out, &err, 23) == nullptr && err == WSAHOST_NOT_FOUND);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(NetAddrHosts, IPv4LookupsGoThroughTheOsLayer)
{
    Root root("10.9.8.7 v4only.test\n::1 v6only.test\n127.0.0.1 me.test\n", "");
    auto r = in_child({{"TRV_PLATFORM_ROOT", root.dir.path().c_str()}, {"QRV_DISABLE_IPV6", "1"}}, [] {
        // With IPv6 disabled addr_family() does not start Winsock, as
        // FirstCallStartsWinsockWhenNobodyHad shows, so the child starts it before the lookups.
        WSADATA d;
        WSAStartup(MAKEWORD(1, 1), &d);
        CHECK(addr_family() == 2);
        char name[] = "v4only.test";
        AddrHostRecord rec;
        CHECK(addr_resolve_host(name, &rec, 2) == 0);
        CHECK(rec.family == 2 && rec.addr_len == 4 && memcmp(rec.addr, "\x0a\x09\x08\x07", 4) == 0);
        CHECK(strcmp(rec.name, "v4only.test") == 0);
        /* Known to the hosts file, but not for IPv4: not found, no retry. */
        char v6name[] = "v6only.test";
        int32_t err = -5;
        // Cleared beforehand so that the code checked next comes from this lookup. On this path
        // the reason arrives in errno, while err is set to 0.
        errno = 0;
        CHECK(addr_lookup_host(v6name, &rec, &err, 2) == nullptr);
        CHECK(err == 0 && errno == WSAHOST_NOT_FOUND);
        CHECK(addr_resolve_host(v6name, &rec, 2) == -1);
        const uint8_t lo[4] = {127, 0, 0, 1};
        CHECK(addr_lookup_name(lo, 4, 2, 0, &rec) == 0);
        CHECK(strcmp(rec.name, "me.test") == 0 && rec.addr_len == 4 && rec.family == 2);
        CHECK(addr_host_name(&rec) == 0 && strcmp(rec.name, "me.test") == 0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// With family 23 in use, addresses of both families must still lead to their names. The length and
// family arguments describe the address given, so the 4-byte loopback is asked for with 2 and the
// 16-byte one with 23.
TEST(NetAddrHosts, NameOfAnAddressWithIPv6)
{
    if (!ipv6_here()) GTEST_SKIP() << "no IPv6 on loopback: the family is 2";
    Root root("127.0.0.1 me.test\n::1 me6.test\n", "");
    auto r = in_child({{"TRV_PLATFORM_ROOT", root.dir.path().c_str()}, {"QRV_DISABLE_IPV6", nullptr}}, [] {
        CHECK(addr_family() == 23);
        AddrHostRecord rec;
        const uint8_t lo[4] = {127, 0, 0, 1};
        CHECK(addr_lookup_name(lo, 4, 2, 0, &rec) == 0);
        CHECK(strcmp(rec.name, "me.test") == 0);
        CHECK(addr_lookup_name(addr_in6_loopback, 16, 23, 0, &rec) == 0);
        CHECK(strcmp(rec.name, "me6.test") == 0 && rec.family == 23 && rec.addr_len == 16);
        CHECK(addr_lookup_name(lo, 17, 2, 0, &rec) == -1); /* longer than any address */
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Runs once with the family left to the probe and once with IPv6 off. Where there is no IPv6 both
// runs use family 2, and the block for IPv6 literals is passed over.
TEST(NetAddrText, ParseAndTextInBothFamilies)
{
    bool v6 = ipv6_here();
    for (const char *setting : {(const char *)nullptr, "1"}) {
        auto r = in_child({{"QRV_DISABLE_IPV6", setting}}, [&] {
            int32_t f = addr_family();
            uint8_t a[16];
            char text[64];
            if (f == 23) {
                // Each literal is already in the form addr_to_text produces, so parsing it and
                // converting it back must give the identical text.
                const char *literals[] = {"::1", "fe80::1234", "2001:db8::a:b", "::ffff:10.1.2.3"};
                for (const char *lit : literals) {
                    // The 0xee filling makes bytes that the parser failed to write show up in the
                    // result.
                    memset(a, 0xee, sizeof a);
                    CHECK(addr_parse_numeric(lit, a) == 0);
                    CHECK(addr_to_text(23, a, text, sizeof text) == 0);
                    CHECK(strcmp(text, lit) == 0);
                }
                const char *bad[] = {"not-an-address", "", "1.2.3.4", "::1::2"};
                for (const char *b : bad) {
                    memset(a, 0xee, sizeof a);
                    addr_parse_numeric(b, a);
                    static const uint8_t zero[16] = {0};
                    CHECK(memcmp(a, zero, 16) == 0);
                }
            }
            memset(a, 0xee, sizeof a);
            // Success is demanded only with family 2; with 23 either result passes, and the bytes
            // are not looked at.
            CHECK(addr_parse_numeric("192.168.1.20", a) == 0 || f == 23);
            const uint8_t v4[4] = {192, 168, 1, 20};
            if (f == 2) CHECK(memcmp(a, v4, 4) == 0);
            CHECK(addr_to_text(2, v4, text, sizeof text) == 0 && strcmp(text, "192.168.1.20") == 0);
            /* With IPv4 in use an IPv6 family still gives the dotted text. */
            if (f == 2) CHECK(addr_to_text(23, v4, text, sizeof text) == 0 && strcmp(text, "192.168.1.20") == 0);
            return 0;
        });
        EXPECT_EQ(r.status, 0) << (setting ? "IPv6 off" : "default") << (v6 ? "" : " (no IPv6)") << ": "
                               << r.out << r.err;
    }
}

// The child starts Winsock itself, and its services file holds one service with an alias and one
// port above 32767.
TEST(NetAddrService, KnownAndUnknownServices)
{
    Root root("", "trvsvc 156/tcp trvalias\nhigh 40000/tcp\n");
    auto r = in_child({{"TRV_PLATFORM_ROOT", root.dir.path().c_str()}}, [] {
        WSADATA d;
        WSAStartup(MAKEWORD(1, 1), &d);
        AddrServiceRecord rec;
        // Filled with 0x55 so that the fields checked later must have been written by a lookup.
        memset(&rec, 0x55, sizeof rec);
        errno = 0;
        CHECK(addr_resolve_service("nosuchsvc", "tcp", &rec) == -1);
        CHECK(errno == WSANO_DATA);
        // Looking up the alias returns the official name, trvsvc, and not the name asked for.
        CHECK(addr_resolve_service("trvalias", "tcp", &rec) == 0);
        CHECK(strcmp(rec.name, "trvsvc") == 0 && strcmp(rec.protocol, "tcp") == 0);
        /* Network order widened with its sign: 156 is 0x9c00 in network order. */
        CHECK(rec.port == (int32_t)(int16_t)htons(156) && rec.port < 0);
        // 40000 is 0x9c40, which is 0x409c in network order. Its top bit is clear, so unlike 156
        // it stays positive when widened.
        CHECK(addr_resolve_service("high", "tcp", &rec) == 0 && rec.port == (int32_t)(int16_t)htons(40000));
        AddrServiceRecord again;
        // The copy supplies the protocol "tcp". With the name replaced and the port zeroed, the
        // retry must find 156 again from what the record itself holds.
        memcpy(&again, &rec, sizeof rec);
        snprintf(again.name, sizeof again.name, "trvsvc");
        again.port = 0;
        CHECK(addr_service_retry(&again) == 0 && again.port == (int32_t)(int16_t)htons(156));
        addr_service_clear(&again);
        CHECK(again.port == 0);
        // Both values are set to non-zero so that the check can tell that addr_service_none resets
        // errno as well as the port.
        errno = 5;
        again.port = 9;
        addr_service_none(&again);
        CHECK(errno == 0 && again.port == 0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The address part starts at byte 8 and holds 16 bytes in the IPv6 layout, and starts at byte 4
// and holds 4 in the IPv4 one. A longer or negative length must be refused without a single byte
// being written.
TEST(NetAddrAccessors, SetBytesRefusesLengthsPastTheAddressPart)
{
    for (const char *setting : {(const char *)nullptr, "1"}) {
        auto r = in_child({{"QRV_DISABLE_IPV6", setting}}, [] {
            int32_t f = addr_family();
            int32_t room = f == 23 ? 16 : 4;
            size_t off = f == 23 ? 8 : 4;
            uint8_t bytes[32];
            // The values 1 to 32 differ from each other and from the 0xaa filling, so a byte that
            // is misplaced or left out is noticed.
            for (int i = 0; i < 32; i++) bytes[i] = (uint8_t)(i + 1);
            // Covers one byte too many, far too many, a negative length, an exact fit, and zero,
            // which succeeds and writes nothing.
            struct Case {
                int32_t length;
                int32_t result;
            } cases[] = {{room + 1, -1}, {32, -1}, {-1, -1}, {room, 0}, {0, 0}};
            for (const auto &c : cases) {
                uint8_t sa[64];
                memset(sa, 0xaa, sizeof sa);
                CHECK(addr_set_bytes(bytes, (sockaddr *)sa, c.length) == c.result);
                for (size_t i = 0; i < sizeof sa; i++) {
                    // Every byte outside the address part must keep its 0xaa, so family, port and
                    // whatever follows the address are shown to be left alone.
                    bool written = c.result == 0 && i >= off && i < off + (size_t)c.length;
                    CHECK(sa[i] == (written ? bytes[i - off] : 0xaa));
                }
            }
            /* The twin takes the IPv4 layout unless the family is 23 too. */
            uint8_t sa[64];
            CHECK(addr_set_bytes_fam(bytes, (sockaddr *)sa, 5, 2) == -1);
            CHECK(addr_set_bytes_fam(bytes, (sockaddr *)sa, 16, 23) == (f == 23 ? 0 : -1));

            /* Socket addresses of each family, and a length too short. */
            uint8_t buf[28];
            // The length passed must cover the whole address form: 16 is too short for family 23,
            // which needs 28, and 8 is too short for family 2, which needs 16.
            CHECK(addr_init_sockaddr((sockaddr *)buf, 23, 1, 1526, 16) == -1);
            CHECK(addr_init_sockaddr((sockaddr *)buf, 23, 1, 1526, 28) == 0);
            // The port reads back in host order, and the family's low byte comes first in memory.
            CHECK(addr_get_port((sockaddr *)buf) == 1526 && buf[0] == 23 && buf[1] == 0);
            CHECK(addr_init_sockaddr((sockaddr *)buf, 2, 0, 80, 8) == -1);
            CHECK(addr_init_sockaddr((sockaddr *)buf, 2, 1, 80, 16) == 0);
            CHECK(addr_get_port((sockaddr *)buf) == 80 && buf[0] == 2);
            // The port sits in bytes 2 and 3 in both layouts, so a port set as family 23 can be
            // read back as family 2.
            addr_set_port_fam((sockaddr *)buf, 23, 4242);
            int32_t port = 0;
            addr_port_fam(&port, (sockaddr *)buf, 2);
            CHECK(port == 4242);
            uint16_t fam = 0;
            addr_set_family(&fam, 23);
            CHECK(fam == 23);
            return 0;
        });
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
}

} // namespace
