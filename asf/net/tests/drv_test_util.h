/*
** Helpers of the driver and transport tests: a platform root with hosts
** and services files for the whole test process, associations with their
** status blocks, transport parameters for an address text, and the port a
** listening transport got from the system.
*/
#ifndef ASF_NET_TESTS_DRV_TEST_UTIL_H
#define ASF_NET_TESTS_DRV_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "asf/net/drv_iface.h"
#include "asf/net/net_addr.h"
#include "asf/ns/ns_sqlhosts.h"
#include "asf/tl/tl_api.h"
#include "testsupport/trv_test.h"

namespace drvtest
{

/* The service name the test services file holds, and its port. */
constexpr const char *kService = "trvsvc";
constexpr int kServicePort = 1526;

/* Hosts and services files under a private platform root, and Winsock
** started (1.1, as the driver's initialisation asks), once per process;
** each test fixture below calls it first. */
inline void net_setup()
{
    static bool done = false;
    if (done) return;
    done = true;
    static trvtest::TempDir dir;
    trvtest::TempDir *root = &dir;
    std::string etc = root->path() + "/windows/system32/drivers/etc";
    std::filesystem::create_directories(etc);
    trvtest::write_file(etc + "/hosts", "127.0.0.1 localhost\n::1 localhost\n");
    trvtest::write_file(etc + "/services",
                        std::string(kService) + " " + std::to_string(kServicePort) + "/tcp\n");
    setenv("TRV_PLATFORM_ROOT", root->path().c_str(), 1);
    AsfStatus st;
    memset(&st, 0, sizeof st);
    ASSERT_EQ(sock_init(&st, nullptr, DRV_PROTO_TCP, "soctcp"), 0);
}

class NetTest : public ::testing::Test
{
  protected:
    void SetUp() override { net_setup(); }
};

inline AsfStatus fresh_status(asf_assoc *a) { return asf_sync_status(a); }

/* An association and its status block; its transport is closed and the
** association destroyed with the object. */
struct Side {
    asf_assoc *a = nullptr;
    AsfStatus st;
    explicit Side(int32_t kind = ASF_KIND_CLIENT)
    {
        st = asf_sync_status(nullptr);
        a = asf_assoc_new(&st, kind, nullptr);
        st.ascid = a;
    }
    ~Side()
    {
        if (!asf_assoc_valid(a)) return;
        if (a->transport != nullptr) {
            st.ascid = a;
            tl_close(&st, 0);
        }
        asf_assoc_destroy(a);
    }
    Side(const Side &) = delete;
    Side &operator=(const Side &) = delete;
    DriverConn &conn() { return a->transport->conn; }
    int32_t fd()
    {
        return a->transport != nullptr && conn().priv != nullptr ? ((SockPriv *)conn().priv)->fd
                                                                 : -1;
    }
};

/* Transport parameters for an address text (kind 1 unless told), with
** default options that tests may change. */
struct Params {
    EntryOptions opt;
    std::string text;
    DrvParams p;
    explicit Params(const std::string &address, int32_t kind = 1) : text(address)
    {
        memset(&opt, 0, sizeof opt);
        opt.link_flags = 1;
        memset(&p, 0, sizeof p);
        p.address.kind = kind;
        p.address.text = text.data();
        p.options = &opt;
    }
};

/* The local port of a socket (host order), or -1. */
inline int port_of(int32_t fd)
{
    struct sockaddr_storage ss;
    int len = (int)sizeof ss;
    if (getsockname((SOCKET)fd, (struct sockaddr *)&ss, &len) != 0) return -1;
    return ntohs(((struct sockaddr_in *)&ss)->sin_port);
}

/* A loopback port nobody listens on: bound to port 0, read back, closed. */
inline int free_port()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.S_un.S_addr = htonl(0x7f000001);
    if (bind(s, (struct sockaddr *)&sa, sizeof sa) != 0) return -1;
    int port = port_of((int32_t)s);
    closesocket(s);
    return port;
}

inline std::string address(const std::string &host, int port, const char *proto = "soctcp")
{
    return host + "|" + std::to_string(port) + "|" + proto;
}

/* Number of open descriptors of this process. */
inline int open_descriptors()
{
    int n = 0;
    for (auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        n++;
    }
    return n;
}

} // namespace drvtest

#endif
