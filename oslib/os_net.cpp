/*
** Host and service names of the OS layer for the connection layer and the
** network drivers: Winsock look-ups with errno set from the Winsock error,
** and the machine's DNS domain added to bare host names. A domain is added
** whole or not at all: a cut domain would name another host.
*/
#include "oslib/os_net.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/windows.h"

namespace {

const char kTcpip[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
const size_t kNameMax = 255;

/* -1 until the first call raises it; that call starts Winsock 1.1. */
std::atomic<int> g_wsa_starts{-1};

char g_computer[16];
char g_entry_name[kNameMax + 1];
struct hostent g_entry;

/* The domain, read from the registry when needed; empty when none. */
std::string domain()
{
    char buf[kNameMax + 1];
    uint32_t size = sizeof buf;
    return os_read_tcpip_domain(buf, &size) ? std::string(buf) : std::string();
}

/* Adds "." and the domain to a name without a dot when the whole of it
** fits within name_max characters. */
void add_domain(char *name, size_t name_max)
{
    if (strchr(name, '.') != nullptr) return;
    std::string d = domain();
    size_t len = strlen(name);
    if (d.empty() || len + 1 + d.size() > name_max) return;
    name[len] = '.';
    memcpy(name + len + 1, d.c_str(), d.size() + 1);
}

bool lowered_computer_name(char *out, size_t size)
{
    const char *c = os_computer_name();
    if (c == nullptr) return false;
    size_t n = strnlen(c, size - 1);
    for (size_t i = 0; i < n; i++) out[i] = (char)tolower((unsigned char)c[i]);
    out[n] = '\0';
    return true;
}

} // namespace

int32_t os_read_tcpip_domain(char *buf, uint32_t *size)
{
    if (buf == nullptr || size == nullptr || *size == 0) return 0;
    buf[0] = '\0';
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTcpip, 0, KEY_READ, &k) != ERROR_SUCCESS) return 0;
    DWORD type = 0, len = *size;
    LSTATUS rc = RegQueryValueExA(k, "Domain", nullptr, &type, reinterpret_cast<LPBYTE>(buf), &len);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || type != REG_SZ || len == 0 || len > *size) {
        buf[0] = '\0';
        return 0;
    }
    buf[len - 1] = '\0';
    *size = len;
    return 1;
}

char *os_computer_name(void)
{
    DWORD size = sizeof g_computer;
    if (!GetComputerNameA(g_computer, &size)) return nullptr;
    return g_computer;
}

int32_t os_gethostname(char *buffer, int32_t size)
{
    char name[kNameMax + 1] = "";
    bool have = false;
    int expected = -1;
    if (g_wsa_starts.compare_exchange_strong(expected, 0)) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
            /* No Winsock: the computer name, and no domain. */
            if (!lowered_computer_name(name, sizeof name)) {
                errno = WSAEFAULT;
                return -1;
            }
            have = true;
        }
    }
    if (!have) {
        if (gethostname(name, (int)kNameMax) != 0) {
            if (!lowered_computer_name(name, sizeof name)) {
                errno = WSAGetLastError();
                return -1;
            }
        }
        name[kNameMax] = '\0';
        add_domain(name, kNameMax);
    }
    if (buffer == nullptr || size < 1) {
        errno = WSAEFAULT;
        return -1;
    }
    size_t n = strnlen(name, (size_t)size - 1);
    memcpy(buffer, name, n);
    buffer[n] = '\0';
    return 0;
}

struct hostent *os_gethostbyaddr(const char *addr, int32_t length, int32_t family)
{
    struct hostent *h = gethostbyaddr(addr, length, family);
    if (h == nullptr) {
        errno = WSAGetLastError();
        return nullptr;
    }
    size_t n = h->h_name != nullptr ? strnlen(h->h_name, kNameMax) : 0;
    if (n > 0) memcpy(g_entry_name, h->h_name, n);
    g_entry_name[n] = '\0';
    add_domain(g_entry_name, kNameMax);
    g_entry = *h;
    g_entry.h_name = g_entry_name;
    return &g_entry;
}

struct hostent *os_gethostbyname(const char *name)
{
    struct hostent *h = gethostbyname(name);
    if (h == nullptr) errno = WSAGetLastError();
    return h;
}

struct servent *os_getservbyname(const char *name, const char *proto)
{
    struct servent *s = getservbyname(name, proto);
    errno = s == nullptr ? WSAGetLastError() : 0;
    return s;
}

char *os_inet_ntoa(struct in_addr addr) { return inet_ntoa(addr); }
uint32_t os_htonl(uint32_t v) { return htonl(v); }
uint16_t os_htons(uint16_t v) { return htons(v); }
int32_t os_WSAGetLastError(void) { return WSAGetLastError(); }
