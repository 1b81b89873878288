/*
** The socket address layer: the process's address family, socket address
** sizes and contents, numeric address texts, and host and service lookups
** with their retry rules. IPv6 works through getaddrinfo, getnameinfo and
** the WSA address text calls; IPv4 through the OS layer's host and service
** entries, inet_addr and inet_ntoa.
*/
#include "asf/net/net_addr.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "asf/net/wsk_shim.h"
#include "locale/core/gl_ctype.h"
#include "oslib/nt_filio.h"
#include "oslib/os_net.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_env.h"

// Static storage starts both arrays at zero, so the any-address already has its final value before
// addr_init_constants runs. The loopback gets its closing 1 only there, and decide_family makes
// that call only when it settles on IPv6.
uint8_t addr_in6_any[16];
uint8_t addr_in6_loopback[16];

namespace {

// Shared by the host and service retry loops. Failures 1 to 16 are retried at once, failures 17 to
// 30 each sleep first, and the 31st gives up, so a lookup that keeps failing sleeps 14 times.
const int32_t k_max_attempts = 31;
const int32_t k_pause_after = 17;

std::once_flag family_once;
// Written only by decide_family under family_once. Read it through addr_family, because the 0 it
// holds before the decision is no valid family.
int32_t family_in_use = 0;

// The cast to uint8_t keeps bytes above 127 from becoming negative indexes: a char holding 0xA0
// reads entry 161. The added 1 skips the entry in front of character 0.
bool is_blank(char c) { return (ascii_class_table[1 + (uint8_t)c] & ASCII_SPACE) != 0; }

/* Copies at most 255 characters of name into the record's name. */
void set_name(AddrHostRecord *rec, const char *name)
{
    // strnlen stops at 255, which leaves the last byte for the terminator even when name is
    // longer. Bytes after the terminator keep their old contents.
    size_t n = strnlen(name, sizeof rec->name - 1);
    memmove(rec->name, name, n);
    rec->name[n] = '\0';
}

// Runs inside call_once, so nothing called from here may call addr_family, which would wait on
// itself. The socket is only a probe: it shows whether this computer can make IPv6 stream sockets
// and is closed at once.
void decide_family()
{
    if (addr_ipv6_disabled()) {
        family_in_use = OS_AF_INET;
        return;
    }
    SOCKET s = wsk_socket(AF_INET6, SOCK_STREAM, 0);
    // Only "not initialised" is worth a second try, since starting Winsock can cure it. Other
    // errors fall through to IPv4. The startup is not undone here, so Winsock remains started for
    // the sockets that follow.
    if (s == INVALID_SOCKET && WSAGetLastError() == WSANOTINITIALISED) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) == 0) s = wsk_socket(AF_INET6, SOCK_STREAM, 0);
    }
    if (s == INVALID_SOCKET) {
        family_in_use = OS_AF_INET;
        return;
    }
    wsk_closesocket(s);
    // The constants are filled before family_in_use is set and before call_once lets waiting
    // threads go on, so whoever sees family 23 also sees a finished loopback address.
    addr_init_constants();
    family_in_use = OS_AF_INET6;
}

} // namespace

int32_t addr_family(void)
{
    std::call_once(family_once, decide_family);
    return family_in_use;
}

int32_t addr_ipv6_disabled(void)
{
    if (rt_getenv("QRV_DISABLE_IPV6", RT_ENV_QRV_DISABLE_IPV6) != nullptr) return 1;
    const char *dir = rt_getenv("DIZUROZAVOR", RT_ENV_DIZUROZAVOR);
    if (dir == nullptr) return 0;
    // With DIZUROZAVOR set to C:\app the marker is C:\app\etc\QRV_DISABLE_IPV6. Only its existence
    // counts; the contents are not read.
    std::string marker = std::string(dir) + "\\etc\\QRV_DISABLE_IPV6";
    nt_stat_t st;
    // A missing marker is the ordinary case, and the failed NT_stat may change errno, so the
    // caller's value is put back.
    int saved = errno;
    int32_t found = NT_stat(marker.c_str(), &st) == 0 ? 1 : 0;
    errno = saved;
    return found;
}

int32_t addr_init_constants(void)
{
    memset(addr_in6_any, 0, sizeof addr_in6_any);
    memset(addr_in6_loopback, 0, sizeof addr_in6_loopback);
    addr_in6_loopback[15] = 1;
    return 0;
}

struct sockaddr *addr_sockaddr_new(void)
{
    // Sized by the process's family, not by the address to be stored. With IPv6 in use the 28
    // bytes also hold an IPv4 address; with IPv4 in use the 16 bytes are too few for an IPv6 one,
    // and addr_init_sockaddr refuses that by its length check.
    return (struct sockaddr *)asf_calloc(nullptr, (size_t)addr_sockaddr_len());
}

void addr_sockaddr_free(struct sockaddr *sa) { asf_free(nullptr, sa); }

int32_t addr_sockaddr_len(void)
{
    return addr_family() == OS_AF_INET6 ? (int32_t)sizeof(sockaddr_in6) : (int32_t)sizeof(sockaddr_in);
}

int32_t addr_sockaddr_len_for(int32_t family)
{
    return addr_family() == OS_AF_INET6 && family == OS_AF_INET6 ? (int32_t)sizeof(sockaddr_in6)
                                                                  : (int32_t)sizeof(sockaddr_in);
}

int32_t addr_init_sockaddr(struct sockaddr *sa, int32_t family, int32_t any, int32_t port, int32_t length)
{
    int32_t need = family == OS_AF_INET6 ? (int32_t)sizeof(sockaddr_in6) : (int32_t)sizeof(sockaddr_in);
    if (sa == nullptr || length < need) return -1;
    // Clears the caller's whole length, not just the structure, so spare bytes in a larger buffer
    // are zero too.
    memset(sa, 0, (size_t)length);
    if (family == OS_AF_INET6) {
        // The address is built in a local and copied over as bytes, so sa needs no particular
        // alignment.
        sockaddr_in6 a;
        memset(&a, 0, sizeof a);
        a.sin6_family = (uint16_t)family;
        if (any == 1) memcpy(a.sin6_addr.s6_addr, addr_in6_any, 16);
        a.sin6_port = htons((uint16_t)port);
        memcpy(sa, &a, sizeof a);
    } else {
        sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = (int16_t)family;
        if (any == 1) a.sin_addr.s_addr = htonl(INADDR_ANY);
        // Only the low 16 bits of port are kept. Port 1521 (0x05F1) is stored as the bytes 05 F1.
        a.sin_port = htons((uint16_t)port);
        memcpy(sa, &a, sizeof a);
    }
    return 0;
}

int32_t addr_parse_numeric(const char *text, uint8_t *addr)
{
    if (text == nullptr || addr == nullptr) return -1;
    if (addr_family() == OS_AF_INET6) {
        sockaddr_in6 sa;
        memset(&sa, 0, sizeof sa);
        INT len = (INT)sizeof sa;
        // WSAStringToAddressA takes a writable string, so it gets a copy and the caller's text
        // stays const.
        std::string copy(text);
        int r = WSAStringToAddressA(copy.data(), OS_AF_INET6, nullptr, (LPSOCKADDR)&sa, &len);
        // The call may leave sa partly filled when it fails. Clearing it makes the 16 bytes handed
        // back all zero, not remains of a bad literal.
        if (r != 0) memset(&sa, 0, sizeof sa);
        memcpy(addr, sa.sin6_addr.s6_addr, 16);
        return r == 0 ? 0 : -1;
    }
    uint32_t a = wsk_inet_addr(text);
    // Only 4 bytes are written here, against 16 in the IPv6 branch; the rest of the caller's
    // buffer keeps its contents.
    memcpy(addr, &a, 4);
    return 0;
}

int32_t addr_to_text(int32_t family, const uint8_t *addr, char *out, int32_t size)
{
    if (addr == nullptr || out == nullptr || size < 1) return -1;
    if (addr_family() == OS_AF_INET6 && family == OS_AF_INET6) {
        sockaddr_in6 sa;
        // Port and scope id stay zero, so the text is the bare address without a port or scope
        // suffix.
        memset(&sa, 0, sizeof sa);
        sa.sin6_family = OS_AF_INET6;
        memcpy(sa.sin6_addr.s6_addr, addr, 16);
        DWORD n = (DWORD)size;
        return WSAAddressToStringA((LPSOCKADDR)&sa, sizeof sa, nullptr, out, &n) == 0 ? 0 : -1;
    }
    in_addr ia;
    memcpy(&ia.s_addr, addr, 4);
    snprintf(out, (size_t)size, "%s", inet_ntoa(ia));
    return 0;
}

int32_t addr_resolve_host(char *name, AddrHostRecord *out, int32_t family)
{
    for (int32_t attempt = 1;; attempt++) {
        int32_t err = 0;
        if (addr_lookup_host(name, out, &err, family) != nullptr) return 0;
        // The IPv4 path of addr_lookup_host leaves err at 0, so there a failure ends the loop
        // after the first attempt. Only an IPv6-mode lookup can report "try again" and go round.
        if (err != WSATRY_AGAIN || attempt >= k_max_attempts) return -1;
        if (attempt >= k_pause_after) asf_sleep(1);
    }
}

// Writes to out only once the lookup has succeeded, so a failed call leaves an earlier result
// whole. addr_host_retry relies on this when it passes its own record as out.
AddrHostRecord *addr_lookup_host(char *name, AddrHostRecord *out, int32_t *err, int32_t family)
{
    *err = 0;
    if (name == nullptr || out == nullptr) return nullptr;
    if (addr_family() == OS_AF_INET6) {
        AddrHostRecord *rec = addr_getaddrinfo(name, family, err);
        if (rec == nullptr) {
            /* A lookup that was never made (no name) has no Winsock error of
            ** its own; a stale "try again" must not make the caller retry. */
            if (*err == 0) *err = WSAHOST_NOT_FOUND;
            else if (*err > 0) *err = WSAGetLastError();
            // Winsock codes are positive. The -1 for lack of memory is passed by, so the errno
            // that addr_getaddrinfo set for it survives.
            if (*err > 0) errno = *err;
            return nullptr;
        }
        set_name(out, name);
        out->family = rec->family;
        out->addr_len = rec->addr_len;
        memcpy(out->addr, rec->addr, sizeof out->addr);
        out->scope_id = rec->scope_id;
        asf_free(nullptr, rec);
        return out;
    }
    struct hostent *h = os_gethostbyname(name);
    if (h == nullptr) return nullptr;
    // The length is checked against the 16-byte field before the copy below, and a host entry
    // without an address counts as not found.
    if (h->h_addr_list == nullptr || h->h_addr_list[0] == nullptr || h->h_length < 0 ||
        h->h_length > (int16_t)sizeof out->addr)
        return nullptr;
    set_name(out, name);
    out->family = h->h_addrtype;
    out->addr_len = h->h_length;
    // An IPv4 address fills 4 of the 16 bytes; clearing first keeps the other 12 from holding an
    // earlier address.
    memset(out->addr, 0, sizeof out->addr);
    memcpy(out->addr, h->h_addr_list[0], (size_t)h->h_length);
    out->scope_id = 0;
    return out;
}

AddrHostRecord *addr_getaddrinfo(char *name, int32_t family, int32_t *err)
{
    *err = 0;
    if (name == nullptr) return nullptr;
    char *p = name;
    while (*p != '\0' && is_blank(*p)) p++;
    // A name of blanks only returns with *err still 0 and the text unchanged. addr_lookup_host
    // turns that 0 into "host not found".
    if (*p == '\0') return nullptr;
    // Blanks at the end are cut in the caller's own buffer, while blanks in front are only stepped
    // over. "  db1 " is looked up as "db1", and the caller is left with "  db1".
    char *end = p + strlen(p);
    while (end > p && is_blank(end[-1])) end--;
    *end = '\0';

    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = family;
    struct addrinfo *res = nullptr;
    if (getaddrinfo(p, nullptr, &hints, &res) != 0) {
        // Any family other than IPv4 falls back to IPv4, and IPv4 falls back to IPv6. When both
        // lookups fail, the error reported is the second one's.
        hints.ai_family = family == OS_AF_INET ? OS_AF_INET6 : OS_AF_INET;
        if (getaddrinfo(p, nullptr, &hints, &res) != 0) {
            *err = WSAGetLastError();
            return nullptr;
        }
    }
    auto *rec = (AddrHostRecord *)asf_calloc(nullptr, sizeof(AddrHostRecord));
    if (rec == nullptr) {
        freeaddrinfo(res);
        *err = -1;
        errno = OS_ENOMEM;
        return nullptr;
    }
    set_name(rec, p);
    // The branch follows the family of the result, not the one asked for, since the fallback may
    // have switched it. Only the first address of the list is used.
    if (res->ai_family == OS_AF_INET) {
        sockaddr_in a;
        memcpy(&a, res->ai_addr, sizeof a);
        rec->family = OS_AF_INET;
        rec->addr_len = 4;
        memcpy(rec->addr, &a.sin_addr, 4);
    } else {
        sockaddr_in6 a;
        memcpy(&a, res->ai_addr, sizeof a);
        rec->family = OS_AF_INET6;
        rec->addr_len = 16;
        memcpy(rec->addr, a.sin6_addr.s6_addr, 16);
        rec->scope_id = a.sin6_scope_id;
    }
    freeaddrinfo(res);
    return rec;
}

int32_t addr_lookup_name(const uint8_t *addr, int32_t length, int32_t family, uint32_t scope_id,
                         AddrHostRecord *out)
{
    return addr_name_info(addr, length, family, scope_id, out) != nullptr ? 0 : -1;
}

AddrHostRecord *addr_name_info(const uint8_t *addr, int32_t length, int32_t family, uint32_t scope_id,
                               AddrHostRecord *out)
{
    // The length is bounded here because it sizes the copy into the 16-byte local below.
    if (addr == nullptr || out == nullptr || length < 0 || length > (int32_t)sizeof out->addr) return nullptr;
    uint8_t bytes[16];
    memcpy(bytes, addr, (size_t)length); /* addr may lie inside out */
    if (addr_family() == OS_AF_INET6) {
        int32_t err = 0;
        AddrHostRecord *rec = addr_getnameinfo(bytes, length, family, scope_id, &err);
        if (rec == nullptr) {
            // A failure for lack of memory is marked by err -1 and has no Winsock error, so errno
            // is set from the marker instead.
            errno = err == -1 ? OS_ENOMEM : WSAGetLastError();
            return nullptr;
        }
        memcpy(out->addr, bytes, (size_t)length);
        out->addr_len = length;
        out->family = family;
        set_name(out, rec->name);
        out->scope_id = rec->scope_id;
        asf_free(nullptr, rec);
        return out;
    }
    // Taken when the process uses IPv4. This path sets no scope id, so out->scope_id keeps
    // whatever the caller had there.
    struct hostent *h = os_gethostbyaddr((const char *)bytes, length, family);
    if (h == nullptr || h->h_name == nullptr) return nullptr;
    memcpy(out->addr, bytes, (size_t)length);
    out->addr_len = length;
    out->family = family;
    set_name(out, h->h_name);
    return out;
}

AddrHostRecord *addr_getnameinfo(const uint8_t *addr, int32_t length, int32_t family, uint32_t scope_id,
                                 int32_t *err)
{
    *err = 0;
    if (addr == nullptr || length < 0 || length > 16) {
        *err = WSAHOST_NOT_FOUND;
        return nullptr;
    }
    // Both forms are declared outside the branch because sa points at one of them until
    // getnameinfo has run.
    sockaddr_in6 sa6;
    sockaddr_in sa4;
    const struct sockaddr *sa;
    int salen;
    if (family == OS_AF_INET6) {
        memset(&sa6, 0, sizeof sa6);
        sa6.sin6_family = OS_AF_INET6;
        memcpy(sa6.sin6_addr.s6_addr, addr, (size_t)length);
        sa6.sin6_scope_id = scope_id;
        sa = (const struct sockaddr *)&sa6;
        salen = (int)sizeof sa6;
    } else {
        memset(&sa4, 0, sizeof sa4);
        sa4.sin_family = (int16_t)family;
        // At most 4 bytes go into the IPv4 address, however long the input; a shorter input leaves
        // the remaining bytes zero.
        memcpy(&sa4.sin_addr, addr, (size_t)(length < 4 ? length : 4));
        sa = (const struct sockaddr *)&sa4;
        salen = (int)sizeof sa4;
    }
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    // The port is zero and of no interest, so NI_NUMERICSERV spares a service lookup. Without
    // NI_NAMEREQD, an address that has no name succeeds with its numeric text, so the "name" found
    // may be digits.
    if (getnameinfo(sa, salen, host, sizeof host, serv, sizeof serv, NI_NUMERICSERV) != 0) {
        *err = WSAHOST_NOT_FOUND;
        return nullptr;
    }
    auto *rec = (AddrHostRecord *)asf_calloc(nullptr, sizeof(AddrHostRecord));
    if (rec == nullptr) {
        *err = -1;
        errno = OS_ENOMEM;
        return nullptr;
    }
    set_name(rec, host);
    rec->family = family;
    rec->addr_len = length;
    rec->scope_id = scope_id;
    memcpy(rec->addr, addr, (size_t)length);
    return rec;
}

int32_t addr_resolve_service(const char *name, const char *proto, AddrServiceRecord *out)
{
    if (out == nullptr) return -1;
    for (int32_t attempt = 1;; attempt++) {
        // Cleared before each attempt, so that a nonzero errno afterwards belongs to this lookup
        // and not to an earlier call. The test below retries only while it is still 0.
        errno = 0;
        struct servent *s = os_getservbyname(name, proto);
        if (s != nullptr) {
            // s_port is a signed short in network order, so the widening can give a negative
            // number: port 1521 is read as 0xF105 on a little-endian machine and becomes -3835.
            // Cast it to 16 bits before ntohs to get 1521 back.
            out->port = (int32_t)s->s_port;
            size_t n = s->s_name != nullptr ? strnlen(s->s_name, sizeof out->name - 1) : 0;
            memmove(out->name, s->s_name, n);
            out->name[n] = '\0';
            memcpy(out->protocol, "tcp", 4);
            return 0;
        }
        if (errno != 0 || attempt >= k_max_attempts) return -1;
        if (attempt >= k_pause_after) asf_sleep(1);
    }
}

struct servent *addr_getservbyname(const char *name, const char *proto) { return os_getservbyname(name, proto); }

/* ---- accessors ---- */

int32_t addr_get_port(const struct sockaddr *sa)
{
    if (sa == nullptr) return 0;
    // Both the IPv4 and the IPv6 socket address keep the port at offset 2, right after the 16-bit
    // family. That is why the _fam twins can ignore their family.
    uint16_t p;
    memcpy(&p, (const char *)sa + 2, sizeof p);
    return ntohs(p);
}

void addr_set_family(uint16_t *out, int32_t family)
{
    if (out != nullptr) *out = (uint16_t)family;
}

void addr_set_port(struct sockaddr *sa, int32_t port)
{
    if (sa == nullptr) return;
    // Bits above the low 16 are dropped, so 65537 is stored as port 1.
    uint16_t p = htons((uint16_t)port);
    memcpy((char *)sa + 2, &p, sizeof p);
}

void addr_set_port_fam(struct sockaddr *sa, int32_t family, int32_t port)
{
    (void)family;
    addr_set_port(sa, port);
}

void addr_port(int32_t *out, const struct sockaddr *sa)
{
    // With either pointer null, *out keeps its old value, unlike addr_get_port, which answers 0
    // for a null address.
    if (out != nullptr && sa != nullptr) *out = addr_get_port(sa);
}

void addr_port_fam(int32_t *out, const struct sockaddr *sa, int32_t family)
{
    (void)family;
    addr_port(out, sa);
}

/* The IPv6 form puts the address at offset 8 (16 bytes), the IPv4 form at
** offset 4 (4 bytes). */
static int32_t set_bytes(const uint8_t *bytes, struct sockaddr *sa, int32_t length, bool v6)
{
    size_t off = v6 ? offsetof(sockaddr_in6, sin6_addr) : offsetof(sockaddr_in, sin_addr);
    int32_t room = v6 ? 16 : 4;
    // The limit depends on the form chosen: 16 bytes are accepted for IPv6 and refused for IPv4,
    // where they would run past the 4-byte address. A shorter length is allowed and leaves the
    // remaining address bytes as they were.
    if (bytes == nullptr || sa == nullptr || length < 0 || length > room) return -1;
    memcpy((char *)sa + off, bytes, (size_t)length);
    return 0;
}

int32_t addr_set_bytes(const uint8_t *bytes, struct sockaddr *sa, int32_t length)
{
    // The layout follows the process's family alone. For an IPv4 address in a process using IPv6,
    // the _fam twin is needed: it puts the 4 bytes at offset 4, where this one would use offset 8.
    return set_bytes(bytes, sa, length, addr_family() == OS_AF_INET6);
}

int32_t addr_set_bytes_fam(const uint8_t *bytes, struct sockaddr *sa, int32_t length, int32_t family)
{
    return set_bytes(bytes, sa, length, addr_family() == OS_AF_INET6 && family == OS_AF_INET6);
}

int32_t addr_host_retry(AddrHostRecord *rec)
{
    if (rec == nullptr) return -1;
    // The lookup cuts blanks in the name it is given and then writes the record, so it works on a
    // copy. The forced terminator covers a record whose name fills all 256 bytes. The record's
    // family must already be set.
    char name[sizeof rec->name];
    memcpy(name, rec->name, sizeof name);
    name[sizeof name - 1] = '\0';
    return addr_resolve_host(name, rec, rec->family);
}

int32_t addr_host_name(AddrHostRecord *rec)
{
    if (rec == nullptr) return -1;
    // The record is both input and output. addr_name_info copies the address aside first and
    // stores only after success, so a failure leaves the record unchanged.
    return addr_name_info(rec->addr, rec->addr_len, rec->family, rec->scope_id, rec) != nullptr ? 0 : -1;
}

int32_t addr_service_retry(AddrServiceRecord *rec)
{
    if (rec == nullptr) return -1;
    char name[sizeof rec->name];
    char proto[sizeof rec->protocol];
    memcpy(name, rec->name, sizeof name);
    name[sizeof name - 1] = '\0';
    memcpy(proto, rec->protocol, sizeof proto);
    proto[sizeof proto - 1] = '\0';
    // Resolving into a temporary keeps the record's own name and protocol, and on failure its old
    // port as well.
    AddrServiceRecord tmp;
    if (addr_resolve_service(name, proto, &tmp) != 0) return -1;
    rec->port = tmp.port;
    return 0;
}

void addr_service_clear(AddrServiceRecord *rec)
{
    if (rec != nullptr) rec->port = 0;
}

void addr_service_none(AddrServiceRecord *rec)
{
    // errno is cleared even when rec is null.
    errno = 0;
    if (rec != nullptr) rec->port = 0;
}
