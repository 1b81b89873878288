/*
** The socket driver's address half: address texts host|service|protocol
** resolved into the driver's socket address form, the peer address record
** built back from a form, the classification of host texts, and the
** address comparisons. Failures are recorded with the source name "tcp".
*/
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asf/net/drv_iface.h"
#include "asf/net/net_addr.h"
#include "asf/net/wsk_shim.h"
#include "locale/core/gl_ctype.h"
#include "oslib/os_const.h"
#include "oslib/os_net.h"
#include "oslib/os_thread.h"

// Converts address texts into SockAddrForm values and back, and decides whether two addresses name
// the same endpoint. sock_resolve is the hub: it splits the text, asks sock_host_kind whether the
// host is IPv4 digits, IPv6 digits or a name, and fills the form accordingly. The text comparisons
// reach it through resolve_host_only and then compare forms. sock_address_text goes the other way,
// from a form to a peer record. Ports stay in network order inside a form, and addr_family()
// decides whether IPv6 is in play.
#define TCP_SRC "tcp"

namespace
{

// The cast keeps characters above 0x7f from giving a negative index, and the + 1 skips the table's
// first entry: 'A' (65) reads entry 66. With several bits given, one match is enough.
bool has_class(char c, uint8_t bits)
{
    return (ascii_class_table[1 + (uint8_t)c] & bits) != 0;
}

const uint8_t v6_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const uint8_t v6_any[16] = {};

// A view into the area's bytes, not a copy: writing through it changes the area, and it lives no
// longer than the area does.
SockAddrForm *form_of(DrvAddrArea *a)
{
    return (SockAddrForm *)(void *)a->bytes;
}

/* The numeric text of a form's address. */
void numeric_text(const SockAddrForm *f, char *out, int32_t size)
{
    // The "?" leaves a terminated text in out when the conversion fails, so callers need no check.
    if (addr_to_text(f->family, f->addr, out, size) != 0) snprintf(out, (size_t)size, "?");
}

/* A form's address of its family: 16 bytes for IPv6, 4 for IPv4. */
bool same_address(const SockAddrForm *a, const SockAddrForm *b)
{
    // Ports are not compared, and an IPv4 address never equals its IPv4-mapped IPv6 form here,
    // unlike in sock_address_equal.
    if (a->family != b->family) return false;
    return memcmp(a->addr, b->addr, a->family == OS_AF_INET6 ? 16 : 4) == 0;
}

/* Resolves "host|0|soctcp" into form with a scratch status; 0 or -1. */
int32_t resolve_host_only(const char *host, SockAddrForm *form)
{
    char text[SOCK_ADDRESS_MAX + 1];
    // snprintf returns the full length it wanted, so a result of the buffer size or more means the
    // host was cut. Service "0" gives port 0 without a service lookup.
    if (snprintf(text, sizeof text, "%s|0|soctcp", host) >= (int)sizeof text) return -1;
    AsfStatus scratch;
    memset(&scratch, 0, sizeof scratch);
    scratch.flags = ASF_SYNC;
    scratch.timeout = -1;
    DrvAddrArea area;
    memset(&area, 0, sizeof area);
    if (sock_resolve(text, &area, &scratch, nullptr, 0) != 0) return -1;
    *form = *form_of(&area);
    return 0;
}

} // namespace

int32_t sock_host_kind(const char *host)
{
    if (host == nullptr || host[0] == '\0') return 2;
    if (strchr(host, ':') == nullptr) {
        for (const char *c = host; *c; c++)
            if (*c != '.' && !has_class(*c, ASCII_DIGIT)) return 0;
        return 1;
    }
    for (const char *c = host; *c; c++)
        if (*c != '.' && *c != ':' && !has_class(*c, ASCII_DIGIT | ASCII_HEXLETTER)) return 0;
    return 2;
}

// Matches ::ffff:a.b.c.d, whose IPv4 address sits in bytes 12 to 15.
int32_t sock_is_v4mapped(const uint8_t *a)
{
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return a != nullptr && memcmp(a, prefix, 12) == 0;
}

// Matches ::a.b.c.d, twelve zero bytes and then an IPv4 address. The addresses :: and ::1 start
// the same way but have meanings of their own, so they are excluded.
int32_t sock_is_v4compat(const uint8_t *a)
{
    static const uint8_t zero[12] = {};
    if (a == nullptr || memcmp(a, zero, 12) != 0) return 0;
    return memcmp(a, v6_any, 16) != 0 && memcmp(a, v6_loopback, 16) != 0;
}

// Returns 0, or -1 with out untouched, since out is written only after every step has succeeded.
// The protocol part is cut off and not examined. A non-zero retry makes a host name be looked up
// as IPv4.
int32_t sock_resolve(const char *text, DrvAddrArea *out, AsfStatus *st, DriverConn *, int32_t retry)
{
    /* Malformed texts are marked in asfcode alone: there is no OS error. */
    auto malformed = [st]() {
        if (st != nullptr) st->asfcode = DRV_E_ADDRESS;
        return -1;
    };
    if (text == nullptr || out == nullptr) return malformed();
    /* A longer text would be cut and could name another host: refused. */
    if (strlen(text) > SOCK_ADDRESS_MAX) return malformed();
    char copy[SOCK_ADDRESS_MAX + 1];
    snprintf(copy, sizeof copy, "%s", text);
    // Cutting at the last bar first means a text with a single bar fails the second search.
    // "h|1526|soctcp" becomes "h|1526", then host "h" and service "1526".
    char *last = strrchr(copy, '|');
    if (last == nullptr) return malformed();
    *last = '\0';
    char *first = strchr(copy, '|');
    if (first == nullptr) return malformed();
    *first = '\0';
    char *host = copy, *service = first + 1;

    SockAddrForm form;
    memset(&form, 0, sizeof form);
    while (*service != '\0' && has_class(*service, ASCII_SPACE))
        service++;
    if (asf_all_digits(service)) {
        // Keeping the low 16 bits at each digit means a long number cannot overflow: "67062" ends
        // as 1526.
        uint32_t port = 0;
        for (const char *c = service; *c; c++)
            port = (port * 10 + (uint32_t)(*c - '0')) & 0xffff;
        form.port = htons((uint16_t)port);
    } else {
        AddrServiceRecord srv;
        memset(&srv, 0, sizeof srv);
        if (addr_resolve_service(service, "tcp", &srv) != 0) {
            // Saved first, because the calls below may change errno.
            int err = errno;
            if (st != nullptr) snprintf(st->errstr, sizeof st->errstr, "%s", service);
            asf_set_error(st, DRV_E_SERVICE, err, TCP_SRC, __LINE__);
            return -1;
        }
        // The record's port is already in network order but widened with its sign, so the cast
        // drops the upper half and no htons is applied.
        form.port = (uint16_t)srv.port;
    }

    if (*host == '*') host++;
    switch (sock_host_kind(host)) {
    case 1: {
        uint32_t a = wsk_inet_addr(host);
        memcpy(form.addr, &a, 4);
        form.family = OS_AF_INET;
        break;
    }
    case 2:
        addr_parse_numeric(host, form.addr);
        form.family = OS_AF_INET6;
        break;
    default: {
        int32_t fam = addr_family() == OS_AF_INET6 && retry == 0 ? OS_AF_INET6 : OS_AF_INET;
        AddrHostRecord rec;
        memset(&rec, 0, sizeof rec);
        if (addr_resolve_host(host, &rec, fam) != 0) {
            if (st != nullptr) snprintf(st->errstr, sizeof st->errstr, "%s", host);
            asf_set_error(st, DRV_E_HOST, 0, TCP_SRC, __LINE__);
            return -1;
        }
        // The family found is taken, not the one asked for: a lookup for IPv6 may come back with
        // an IPv4 address.
        form.family = (uint16_t)rec.family;
        // A length outside 0 to 16 is replaced by 16, which bounds the copy.
        int32_t n = rec.addr_len >= 0 && rec.addr_len <= 16 ? rec.addr_len : 16;
        memcpy(form.addr, rec.addr, (size_t)n);
        if (addr_family() == OS_AF_INET6 && rec.family == OS_AF_INET6) form.scope_id = rec.scope_id;
        break;
    }
    }
    memset(out, 0, sizeof *out);
    *form_of(out) = form;
    return 0;
}

// Frees the record and its text but not the address area, which the record only points to.
void drv_peer_free(DrvPeerAddress *peer)
{
    if (peer == nullptr) return;
    asf_free(nullptr, peer->text);
    asf_free(nullptr, peer);
}

// With *peer null a new record is allocated, to be released with drv_peer_free; otherwise the
// caller's record is refilled. The record keeps the addr pointer, so the area must outlive it.
int32_t sock_address_text(DrvAddrArea *addr, DrvPeerAddress **peer, DriverConn *dc, AsfStatus *st)
{
    if (addr == nullptr || peer == nullptr)
        return asf_set_error(st, ASF_E_BADARG, 0, TCP_SRC, __LINE__), -1;
    const SockAddrForm *f = form_of(addr);
    // Remembers who owns the record, so that error paths free it only if it was allocated here.
    bool made = *peer == nullptr;
    DrvPeerAddress *rec = made ? (DrvPeerAddress *)asf_calloc(nullptr, sizeof *rec) : *peer;
    char *text = (char *)asf_calloc(nullptr, DRV_PEER_TEXT_MAX);
    if (rec == nullptr || text == nullptr) {
        int err = errno;
        if (made) asf_free(nullptr, rec);
        asf_free(nullptr, text);
        return asf_set_error(st, ASF_E_NOMEM, err, TCP_SRC, __LINE__), -1;
    }
    memset(rec, 0, sizeof *rec);

    bool v6 = f->family == OS_AF_INET6 && addr_family() == OS_AF_INET6;
    uint32_t v4;
    memcpy(&v4, f->addr, 4);
    char host[257];
    // Stays 8 when the text carries a name and becomes 2 when it carries a numeric address.
    int32_t kind = 8;
    const SockAddrForm *local = dc != nullptr ? form_of(&dc->local) : nullptr;
    const SockAddrForm *remote = dc != nullptr ? form_of(&dc->addr) : nullptr;
    if ((v6 && memcmp(f->addr, v6_loopback, 16) == 0) ||
        (f->family == OS_AF_INET && v4 == htonl(0x7f000001))) {
        snprintf(host, sizeof host, "localhost");
    } else if ((v6 && memcmp(f->addr, v6_any, 16) == 0) || (f->family == OS_AF_INET && v4 == 0)) {
        snprintf(host, sizeof host, "WILDCARD");
    } else if (local != nullptr && same_address(f, local) && same_address(local, remote)) {
        // Both ends of the connection have this same address, so the peer is on this machine and
        // its own host name is used.
        if (os_gethostname(host, 257) != 0) {
            int err = errno;
            asf_free(nullptr, text);
            if (made) asf_free(nullptr, rec);
            return asf_set_error(st, ASF_E_NOMEM, err, TCP_SRC, __LINE__), -1;
        }
    } else if (st != nullptr && (st->flags & 0x100) != 0) {
        // Flag 0x100 skips the name lookup.
        numeric_text(f, host, sizeof host);
        kind = 2;
    } else {
        AddrHostRecord found;
        memset(&found, 0, sizeof found);
        if (addr_lookup_name(f->addr, f->family == OS_AF_INET6 ? 16 : 4, f->family, f->scope_id,
                             &found) == 0) {
            snprintf(host, sizeof host, "%s", found.name);
        } else {
            // A failed name lookup is no error: the numeric text takes its place.
            numeric_text(f, host, sizeof host);
            kind = 2;
        }
    }
    /* At most 256 + 1 + 5 + 1 + the protocol name: always inside 400. */
    snprintf(text, DRV_PEER_TEXT_MAX, "%s|%u|%s", host, (unsigned)ntohs((uint16_t)f->port),
             dc != nullptr && dc->protocol_name != nullptr ? dc->protocol_name : "soctcp");
    rec->kind = kind;
    rec->text = text;
    rec->area = addr;
    *peer = rec;
    return 0;
}

int32_t sock_address_display(const SockAddrForm *form, char *text)
{
    if (form == nullptr || text == nullptr) return -1;
    if (form->family != OS_AF_INET6) {
        snprintf(text, 23, "%u.%u.%u.%u", form->addr[0], form->addr[1], form->addr[2],
                 form->addr[3]);
    } else if (sock_is_v4mapped(form->addr)) {
        snprintf(text, 23, "%u.%u.%u.%u", form->addr[12], form->addr[13], form->addr[14],
                 form->addr[15]);
    } else {
        char buf[66];
        if (addr_to_text(OS_AF_INET6, form->addr, buf, sizeof buf) != 0) return -1;
        snprintf(text, 66, "%s", buf);
    }
    return 0;
}

int32_t sock_address_equal(const SockAddrForm *a, const SockAddrForm *b)
{
    if (a == nullptr || b == nullptr || a->port != b->port) return -1;
    if (a->family == b->family)
        return memcmp(a->addr, b->addr, a->family == OS_AF_INET6 ? 16 : 4) == 0 ? 0 : -1;
    // Sorts the mixed pair into its IPv4 and IPv6 side; the check after it rejects pairs of other
    // families.
    const SockAddrForm *v4 = a->family == OS_AF_INET ? a : b;
    const SockAddrForm *v6 = a->family == OS_AF_INET ? b : a;
    if (v4->family != OS_AF_INET || v6->family != OS_AF_INET6 || !sock_is_v4mapped(v6->addr))
        return -1;
    return memcmp(v4->addr, v6->addr + 12, 4) == 0 ? 0 : -1;
}

int32_t sock_address_matches(const char *host, SockAddrForm *form)
{
    if (host == nullptr || form == nullptr || strlen(host) >= 257) return -1;
    if (host[0] == '*') return 0;
    SockAddrForm r;
    if (resolve_host_only(host, &r) != 0) return -1;
    // resolve_host_only gives port 0, so copying it makes the comparison depend on the address
    // alone. The caller's form loses its own port.
    form->port = r.port;
    return sock_address_equal(&r, form);
}

int32_t sock_address_texts_equal(const char *text1, const char *text2)
{
    if (text1 == nullptr || text2 == nullptr) return -1;
    // Identical texts are equal without being resolved, even when they are too long for the check
    // below.
    if (strcmp(text1, text2) == 0) return 0;
    if (strlen(text1) > 256 || strlen(text2) > 256) return -1;
    if (text1[0] == '*' || text2[0] == '*') return 0;
    SockAddrForm a, b;
    if (resolve_host_only(text1, &a) != 0 || resolve_host_only(text2, &b) != 0) return -1;
    return sock_address_equal(&a, &b);
}
