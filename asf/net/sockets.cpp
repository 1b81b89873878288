/*
** The socket driver: TCP connections over IPv4 or IPv6 for "soctcp" and,
** through the SSL layer, "socssl". It fills every slot of the operation
** vector: connect with a bounded non-blocking wait and an IPv4 fallback,
** listen and accept, whole-buffer writes and single reads with time-outs,
** urgent data, close by code, and the hand-over of a socket to a child.
** Winsock is reached through the shim only; each wrapped call is repeated
** while it is interrupted, with errno cleared first so that a stale 4 left
** by an earlier call never makes the repeat endless. Failures are recorded
** with the source name "sockets".
*/
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "asf/net/drv_iface.h"
#include "asf/net/net_addr.h"
#include "asf/net/wsk_shim.h"
#include "asf/ns/ns_sqlhosts.h"
#include "asf/tl/tl_transport.h"
#include "oslib/nt_sig.h"
#include "oslib/os_const.h"
#include "oslib/os_thread.h"
#include "platform/win_system.h"

// Connect, listen and accept each open or take a socket and store its descriptor in a private
// record at dc->priv; read, write, close, query and hand-over start from that record and treat a
// null one as no open connection. Connect and listen fill the operation vector first, because
// resolving, address conversion and socket options go through it. Data moves in buffers taken from
// and returned to per-association slots, except those the caller supplies. A set-up step that
// fails after the socket exists jumps to a shared exit that undoes what was done so far.
#define SOCK_SRC "sockets"

/* Default connect wait when the caller gives none, in milliseconds. */
#define SOCK_CONNECT_WAIT 20000
#define SOCK_BACKLOG 512
#define SOCK_SIGURGENT 16

namespace
{

/* Process-wide urgent-data target (the last connection that set it up). */
asf_assoc *urgent_assoc;
// The handler sock_interrupt receives nothing but a signal number, so it finds its connection
// through this pair. sock_interrupt_setup overwrites both, which moves urgent data from the
// earlier connection to the newer one.
DriverConn *urgent_conn;

/* Runs call until it is not interrupted; errno is cleared before each try
** so that only this call's own interruption repeats it. */
template <typename F> auto repeat(F call)
{
    for (;;) {
        errno = 0;
        auto r = call();
        // Casting -1 to the result type lets one template serve calls that return int and calls
        // that return SOCKET, whose INVALID_SOCKET has the same bits as (SOCKET)-1. On return
        // errno is still the one of the last try, and callers read it.
        if (!(r == (decltype(r))-1 && errno == OS_EINTR)) return r;
    }
}

// Expects errno as saved right after the failed call, since a later library call may change it.
bool would_block(int err)
{
    return err == 35 || err == OS_EAGAIN;
}

// A view of the same bytes, not a copy: writing through the result, as map_v4 does, changes the
// address area itself.
SockAddrForm *form_of(DrvAddrArea *a)
{
    return (SockAddrForm *)(void *)a->bytes;
}

// A null result covers both a missing connection and one without a record, such as after
// sock_close, so callers need one check for the two cases.
SockPriv *priv_of(DriverConn *dc)
{
    return dc != nullptr ? (SockPriv *)dc->priv : nullptr;
}

// Descriptors of 0 or below are skipped, so the failure exits can pass their initial -1 when no
// socket was opened yet.
void close_socket(int32_t fd)
{
    if (fd > 0) repeat([&] { return wsk_closesocket((SOCKET)fd); });
}

int32_t new_socket(int32_t family)
{
    SOCKET s = repeat([&] { return wsk_socket(family, SOCK_STREAM, 0); });
    // The failure value is tested before the narrowing to 32 bits; callers then test for a
    // negative number and take the reason from errno.
    if (s == INVALID_SOCKET) return -1;
    return (int32_t)s;
}

void set_timeout_option(int32_t fd, int name, int32_t seconds)
{
    // Winsock takes these two time-outs as a DWORD in milliseconds, while the entry options hold
    // seconds: 5 becomes 5000. A refused option is not reported, and the connection goes on
    // without the time-out.
    DWORD ms = (DWORD)seconds * 1000u;
    repeat(
        [&] { return wsk_setsockopt((SOCKET)fd, SOL_SOCKET, name, (const char *)&ms, sizeof ms); });
}

/* The entry options of a connect or listen (null: every default). */
const EntryOptions *options_of(const DrvParams *params)
{
    return params != nullptr ? params->options : nullptr;
}

int32_t buffer_size_of(const EntryOptions *o)
{
    // A size of zero or below counts as not given and yields the default, just like absent
    // options.
    return o != nullptr && o->buffer_size > 0 ? o->buffer_size : DRV_BUFSIZE_DEFAULT;
}

uint32_t link_flags_of(const EntryOptions *o)
{
    // The fallback of 1 sets the bit that sock_option_bits turns into keep-alive, so a connection
    // without options has it requested.
    return o != nullptr ? o->link_flags : 1;
}

/* Rewrites an IPv4 form as the IPv4-mapped IPv6 address ::ffff:a.b.c.d. */
void map_v4(SockAddrForm *f)
{
    if (f->family != OS_AF_INET) return;
    uint8_t v4[4];
    memcpy(v4, f->addr, 4);
    memset(f->addr, 0, 16);
    f->addr[10] = f->addr[11] = 0xff;
    memcpy(f->addr + 12, v4, 4);
    f->family = OS_AF_INET6;
}

/* Allocates the private record or records -406; null then. */
SockPriv *priv_new(AsfStatus *st)
{
    auto *p = (SockPriv *)asf_calloc(nullptr, sizeof(SockPriv));
    if (p == nullptr)
        asf_set_error(st, ASF_E_NOMEM, errno != 0 ? errno : OS_ENOMEM, SOCK_SRC, __LINE__);
    return p;
}

/* Gives a buffer back to its slot unless it belongs to the caller. */
void give_back(DriverConn *, AsfStatus *st, int32_t flags, rscbufctl *b, bool callers)
{
    // The slot is reached through the association in the status, so without a status there is
    // nowhere to return the buffer.
    if (b == nullptr || callers || st == nullptr) return;
    asf_assoc_put_buffer(st->ascid, flags, b);
}

/* The time-out step shared by read and write: 0 to go on, or -1 with the
** status written and the buffer given back. */
int32_t wait_ready(DriverConn *dc, int32_t fd, AsfStatus *st, int32_t mode, int32_t slot,
                   rscbufctl *b, bool callers)
{
    // The time-out picks the socket mode. Negative means wait without limit: a non-blocking socket
    // is switched back to blocking. Zero means do not wait: the socket is made non-blocking. A
    // positive value waits up to that many milliseconds and leaves the mode alone.
    bool nonblocking = (dc->flags & DRV_NONBLOCKING) != 0;
    if (st->timeout >= 0) {
        // Readiness does not promise room for a whole buffer; on a blocking socket a large send
        // could still wait although the caller asked for no wait at all.
        if (st->timeout == 0 && !nonblocking && drv_set_nonblocking(dc, fd, st) != 0) {
            give_back(dc, st, slot, b, callers);
            return -1;
        }
        int32_t n = drv_wait(fd, 0, st->timeout, mode);
        if (n <= 0) {
            // Saved before recording the status and returning the buffer, since both are calls
            // that may change errno.
            int err = errno;
            asf_set_error(st, n == 0 ? ASF_TIMEOUT : DRV_E_OS, err, SOCK_SRC, __LINE__);
            give_back(dc, st, slot, b, callers);
            return -1;
        }
    } else if (nonblocking && drv_set_blocking(dc, fd, st) != 0) {
        give_back(dc, st, slot, b, callers);
        return -1;
    }
    return 0;
}

} // namespace

int32_t sock_nop(void)
{
    return 0;
}

int32_t sock_release(DriverConn *, int32_t, AsfStatus *)
{
    return 0;
}

uint32_t sock_option_bits(uint32_t link_flags)
{
    // The base 13 is 8+4+1, none of which sock_set_options tests; it looks at 0x2, 0x10 and 0x20.
    // Link flags 1 give 15, 3 give 31 and 5 give 47. Flag 0x2 wins over 0x4, so 7 gives 31 as
    // well.
    uint32_t bits = 13;
    if (link_flags & 0x1) bits |= 0x2;
    if (link_flags & 0x2)
        bits |= 0x10;
    else if (link_flags & 0x4)
        bits |= 0x20;
    return bits;
}

int32_t sock_os_major_version(void)
{
    OSVERSIONINFOA v;
    memset(&v, 0, sizeof v);
    // GetVersionExA reads this size to learn which structure it was given and fails if it is not
    // set. A failure yields 0, which sock_listen treats like an old system.
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(&v)) return 0;
    return (int32_t)v.dwMajorVersion;
}

int32_t sock_init(AsfStatus *st, AsfInitParams *init, int32_t protocol_id, const char *)
{
    // When this is part of initialising everything, the SSL layer is left alone here; sock_connect
    // and sock_listen call ssl_init themselves before they use a secure connection.
    if (protocol_id == DRV_PROTO_SSL && !drv_init_is_all(init) && ssl_init(st) != 0) return -1;
    WSADATA d;
    if (WSAStartup(MAKEWORD(1, 1), &d) != 0) return -1;
    // WSAStartup can succeed and still offer another version than the one asked for. That success
    // counts as a start, so it has to be balanced by WSACleanup before refusing.
    if (LOBYTE(d.wVersion) != 1 || HIBYTE(d.wVersion) != 1) {
        WSACleanup();
        return -1;
    }
    return 0;
}

int32_t sock_term(AsfStatus *, void *)
{
    // Called for plain TCP too, as nothing here tells the protocols apart. Winsock counts its
    // starts, so this call balances one successful sock_init.
    ssl_term();
    return WSACleanup() != 0 ? -1 : 0;
}

int32_t sock_addr_to_sockaddr(DrvAddrArea *addr, void *endpoint)
{
    const SockAddrForm *f = form_of(addr);
    // The IPv6 layout needs both the process setting and the form to say IPv6; otherwise the first
    // four address bytes go out as IPv4. The port is held in network order and is copied without
    // conversion. The endpoint must have room for the larger structure.
    if (addr_family() == OS_AF_INET6 && f->family == OS_AF_INET6) {
        auto *sa = (struct sockaddr_in6 *)endpoint;
        memset(sa, 0, sizeof *sa);
        sa->sin6_family = OS_AF_INET6;
        sa->sin6_port = (uint16_t)f->port;
        memcpy(sa->sin6_addr.u.Byte, f->addr, 16);
        sa->sin6_scope_id = f->scope_id;
    } else {
        auto *sa = (struct sockaddr_in *)endpoint;
        memset(sa, 0, sizeof *sa);
        sa->sin_family = OS_AF_INET;
        sa->sin_port = (uint16_t)f->port;
        memcpy(&sa->sin_addr.S_un.S_addr, f->addr, 4);
    }
    return 0;
}

int32_t sock_addr_from_sockaddr(const void *endpoint, DrvAddrArea *addr, int32_t family)
{
    SockAddrForm *f = form_of(addr);
    if (addr_family() == OS_AF_INET6 && family == OS_AF_INET6) {
        const auto *sa = (const struct sockaddr_in6 *)endpoint;
        memset(f, 0, sizeof *f);
        memcpy(f->addr, sa->sin6_addr.u.Byte, 16);
        f->port = sa->sin6_port;
        f->family = OS_AF_INET6;
        f->scope_id = sa->sin6_scope_id;
    } else {
        const auto *sa = (const struct sockaddr_in *)endpoint;
        // Clearing the full address field first keeps bytes of an earlier IPv6 address from
        // staying behind the four IPv4 bytes.
        memset(f->addr, 0, sizeof f->addr);
        memcpy(f->addr, &sa->sin_addr.S_un.S_addr, 4);
        f->port = sa->sin_port;
        f->family = OS_AF_INET;
        f->scope_id = 0;
    }
    return 0;
}

// Answers 0 even when an option is refused: these are requests, and the flags on the connection
// record which of keep-alive, linger and no-delay took effect. A null connection is allowed and
// just loses that record.
int32_t sock_set_options(DriverConn *dc, int32_t fd, uint32_t bits)
{
    int on = 1;
    auto opt = [&](int level, int name, const void *v, int len) {
        return repeat(
            [&] { return wsk_setsockopt((SOCKET)fd, level, name, (const char *)v, len); });
    };
    // Address reuse affects a bind, so sock_listen has to call this method before it binds.
    opt(SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if ((bits & 0x2) && opt(SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 && dc != nullptr)
        dc->flags |= DRV_KEEPALIVE;
    struct linger lg;
    lg.l_onoff = 1;
    // With lingering on, a time of 0 makes close drop unsent data and reset the connection; 4 and
    // 60 are the seconds close may spend sending the rest. Bit 0x10 is tested first, so 31 gives
    // 0, 47 gives 4 and 15 gives 60. DRV_LINGER is not set for the zero case.
    lg.l_linger = (bits & 0x10) ? 0 : (bits & 0x20) ? 4 : 60;
    if (opt(SOL_SOCKET, SO_LINGER, &lg, sizeof lg) == 0 && lg.l_linger != 0 && dc != nullptr)
        dc->flags |= DRV_LINGER;
    // Turns off the gathering of small writes, which would otherwise delay short messages while an
    // earlier one is unacknowledged.
    if (opt(IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 && dc != nullptr)
        dc->flags |= DRV_NODELAY;
    return 0;
}

int32_t sock_connect(DriverConn *dc, DrvParams *params, AsfStatus *st)
{
    if (dc == nullptr || params == nullptr || st == nullptr)
        return asf_set_error(st, ASF_E_BADARG, 0, SOCK_SRC, __LINE__), -1;
    dc->flags |= DRV_CLIENT;
    if (drv_set_ops(dc) != 0) return asf_set_error(st, DRV_E_BIND_OPS, 0, SOCK_SRC, __LINE__), -1;
    if (dc->protocol_id == DRV_PROTO_SSL && ssl_init(st) != 0) return -1;
    const EntryOptions *o = options_of(params);
    int32_t fd = -1;
    SockPriv *priv = nullptr;
    bool ssl_open = false;
    struct sockaddr_storage remote, local;
    int32_t family = 0;

    // Runs at most twice. The first pass uses the address as resolved; if an IPv6 connect fails,
    // the second passes retry 1 to the resolve. Success leaves by break with fd open, and a second
    // failure goes to the common exit.
    for (int32_t retry = 0;; retry = 1) {
        // A plain return is enough here: no socket is open on the first pass, and the first pass
        // closed its own before going round again.
        if (dc->ops.resolve(params->address.text, &dc->addr, st, dc, retry) != 0) return -1;
        dc->bufsize = buffer_size_of(o);
        SockAddrForm *rf = form_of(&dc->addr);
        family = rf->family;

        DrvAddrArea bind_area;
        memset(&bind_area, 0, sizeof bind_area);
        bool want_bind = false;
        if (o != nullptr && o->cltbind[0] != '\0') {
            char text[SOCK_ADDRESS_MAX + 1];
            // The client bind address is resolved into a status of its own, so a failure there
            // neither overwrites the caller's status nor stops the connect; the socket is then
            // simply not bound. Port 0 lets the system choose, and a text too long for the array
            // is refused rather than used cut.
            AsfStatus scratch;
            memset(&scratch, 0, sizeof scratch);
            scratch.flags = ASF_SYNC;
            scratch.timeout = -1;
            want_bind = snprintf(text, sizeof text, "%s|0|soctcp", o->cltbind) < (int)sizeof text &&
                        dc->ops.resolve(text, &bind_area, &scratch, dc, 0) == 0;
        }
        SockAddrForm *lf = form_of(&bind_area);
        if (want_bind && addr_family() == OS_AF_INET6 && lf->family != rf->family) {
            map_v4(rf);
            map_v4(lf);
            family = OS_AF_INET6;
        }

        dc->ops.to_endpoint(&dc->addr, &remote);
        fd = new_socket(family);
        if (fd < 0) return asf_set_error(st, DRV_E_SOCKET, errno, SOCK_SRC, __LINE__), -1;

        int32_t len = addr_sockaddr_len_for(family);
        addr_init_sockaddr((struct sockaddr *)&local, family, 1, 0, (int32_t)sizeof local);
        if (want_bind) {
            dc->ops.to_endpoint(&bind_area, &local);
            // The result is not checked: connecting an unbound socket makes the system pick the
            // local address, so a failed bind costs the chosen address and not the connection.
            repeat([&] { return wsk_bind((SOCKET)fd, (struct sockaddr *)&local, len); });
        }
        // A blocking connect would wait as long as the system likes; in this mode it returns at
        // once and the wait below sets the limit.
        if (drv_set_nonblocking(dc, fd, st) != 0) goto fail;

        bool connected = false;
        int32_t rc =
            repeat([&] { return wsk_connect((SOCKET)fd, (struct sockaddr *)&remote, len); });
        if (rc == 0) {
            connected = true;
        } else if (errno == 36) {
            // A time-out of 0 or -1 does not mean poll or endless here: both wait 20000
            // milliseconds, while 5000 waits five seconds.
            int32_t wait_ms = st->timeout > 0 ? st->timeout : SOCK_CONNECT_WAIT;
            /* A refused non-blocking connect shows among the exceptions
            ** only: waiting for writability alone would run out the wait. */
            int32_t n = drv_wait(fd, 0, wait_ms, 5);
            if (n >= 0) {
                struct sockaddr_storage peer;
                int plen = (int)sizeof peer;
                // The end of the wait does not tell success from refusal, but getpeername succeeds
                // only on a connected socket. It is asked after an expired wait too, so a connect
                // that completes at the last moment still counts.
                connected = getpeername((SOCKET)fd, (struct sockaddr *)&peer, &plen) == 0;
            }
        }
        if (connected) break;
        int err = errno;
        // A mapped or compatible address already carries an IPv4 target, including one that map_v4
        // made above, so a second pass is kept for true IPv6 addresses.
        if (retry == 0 && family != OS_AF_INET && !sock_is_v4mapped(rf->addr) &&
            !sock_is_v4compat(rf->addr)) {
            close_socket(fd);
            fd = -1;
            // The flag described the socket just closed. The next one starts out blocking, and a
            // stale flag would misstate its mode.
            dc->flags &= ~(uint32_t)DRV_NONBLOCKING;
            continue;
        }
        asf_set_error(st, DRV_E_CONNECT, err, SOCK_SRC, __LINE__);
        goto fail;
    }

    {
        struct sockaddr_storage mine;
        int mlen = (int)sizeof mine;
        // Asked after the connect, when the system has settled the local address and port. If the
        // query fails, dc->local keeps what it held.
        if (wsk_getsockname((SOCKET)fd, (struct sockaddr *)&mine, &mlen) == 0)
            dc->ops.from_endpoint(&mine, &dc->local, family);
    }
    // Non-blocking mode served the bounded connect. The SSL handshake below and later transfers
    // without a time-out work on a blocking socket.
    if (drv_set_blocking(dc, fd, st) != 0) goto fail;
    dc->ops.set_options(dc, fd, sock_option_bits(link_flags_of(o)));
    if (o != nullptr && o->sto > 0) set_timeout_option(fd, SO_SNDTIMEO, o->sto);
    if (o != nullptr && o->rto > 0) set_timeout_option(fd, SO_RCVTIMEO, o->rto);

    priv = priv_new(st);
    if (priv == nullptr) goto fail;
    priv->fd = fd;
    dc->priv = priv;
    if (dc->protocol_id == DRV_PROTO_SSL) {
        if (ssl_connect(priv, fd, params->address.text, st) != 0) goto fail;
        ssl_open = true;
    }
    if (drv_alloc_buffers(dc, st->ascid, st) != 0) goto fail;
    return 0;

fail:
    // The secure layer is closed first, while its record and the socket still exist. ssl_open
    // becomes true only after a completed handshake, so a failed ssl_connect does not lead to
    // ssl_close here.
    if (ssl_open) ssl_close(priv, fd);
    asf_free(nullptr, priv);
    dc->priv = nullptr;
    close_socket(fd);
    dc->flags &= ~(uint32_t)DRV_NONBLOCKING;
    return -1;
}

int32_t sock_listen(DriverConn *dc, DrvParams *params, int32_t mode, AsfStatus *st)
{
    if (mode != 0 && mode != 2) return 0;
    if (dc == nullptr || st == nullptr)
        return asf_set_error(st, ASF_E_BADARG, 0, SOCK_SRC, __LINE__), -1;
    /* Mode 2 opens the endpoint again after a close with code 512; a
    ** listener still open has nothing to re-open. */
    if (mode == 2 && dc->priv != nullptr) return 0;
    const EntryOptions *o = options_of(params);
    const char *text = params != nullptr ? params->address.text : nullptr;
    // Mode 2 needs no address text, because dc->addr still holds what mode 0 resolved.
    if (mode == 0 && text == nullptr) {
        st->asfcode = DRV_E_ADDRESS;
        return -1;
    }
    dc->flags |= DRV_LISTENING;
    // The record is attached to the connection only once the socket is listening, so a failure
    // frees it without having changed dc->priv.
    SockPriv *priv = priv_new(st);
    if (priv == nullptr) return -1;
    int32_t fd = -1;
    if (drv_set_ops(dc) != 0) {
        asf_set_error(st, DRV_E_BIND_OPS, 0, SOCK_SRC, __LINE__);
        goto fail;
    }
    if (dc->protocol_id == DRV_PROTO_SSL && ssl_init(st) != 0) goto fail;
    if (mode == 0) {
        if (dc->ops.resolve(text, &dc->addr, st, dc, 0) != 0) goto fail;
        dc->bufsize = buffer_size_of(o);
    }
    if (dc->protocol_id != DRV_PROTO_TCP && dc->protocol_id != DRV_PROTO_SSL) {
        asf_set_error(st, DRV_E_BIND_OPS, errno, SOCK_SRC, __LINE__);
        goto fail;
    }
    {
        SockAddrForm *f = form_of(&dc->addr);
        /* A wildcard host resolves as an IPv6 literal; without IPv6 in use
        ** it is bound as the IPv4 any-address below, so the socket must be
        ** an IPv4 one too. */
        bool wild = text != nullptr && text[0] == '*';
        bool v6 = addr_family() == OS_AF_INET6 && f->family == OS_AF_INET6;
        fd = new_socket(wild && !v6 ? OS_AF_INET : f->family);
        if (fd < 0) {
            asf_set_error(st, DRV_E_SOCKET, errno, SOCK_SRC, __LINE__);
            goto fail;
        }
        uint32_t bits = sock_option_bits(link_flags_of(o));
        dc->ops.set_options(dc, fd, bits);

        struct sockaddr_storage sa;
        int32_t len = addr_sockaddr_len_for(f->family);
        /* The held address of a wildcard listen is the any-address of its
        ** family, in mode 2 as in mode 0. */
        if (wild) {
            // The form holds the port in network order, while addr_init_sockaddr is given it in
            // host order.
            int32_t port = ntohs((uint16_t)f->port);
            if (v6) {
                addr_init_sockaddr((struct sockaddr *)&sa, OS_AF_INET6, 1, port,
                                   (int32_t)sizeof sa);
                // From Windows version 6 on, an IPv6 socket can also take IPv4 clients once
                // IPV6_V6ONLY is off, so one listener serves both. The option has to be set before
                // the bind; if it is refused, the listener still serves IPv6.
                if (sock_os_major_version() > 5) {
                    int off = 0;
                    repeat([&] {
                        return wsk_setsockopt((SOCKET)fd, IPPROTO_IPV6, IPV6_V6ONLY,
                                              (const char *)&off, sizeof off);
                    });
                }
            } else {
                addr_init_sockaddr((struct sockaddr *)&sa, OS_AF_INET, 1, port, (int32_t)sizeof sa);
                // The length was worked out from the form's family, which may still be IPv6 for a
                // wildcard; 16 is the size of the IPv4 structure built here.
                len = 16;
            }
        } else {
            dc->ops.to_endpoint(&dc->addr, &sa);
        }
        if (repeat([&] { return wsk_bind((SOCKET)fd, (struct sockaddr *)&sa, len); }) != 0) {
            asf_set_error(st, DRV_E_BIND, errno, SOCK_SRC, __LINE__);
            goto fail;
        }
        repeat([&] { return wsk_listen((SOCKET)fd, SOCK_BACKLOG); });
        priv->fd = fd;
        // Kept for sock_accept, which applies the listener's bits to the sockets it accepts.
        priv->option_bits = bits;
        dc->priv = priv;
        return 0;
    }

fail:
    asf_free(nullptr, priv);
    close_socket(fd);
    return -1;
}

int32_t sock_accept(DriverConn *dc, asf_assoc *newassoc, DrvPeerAddress **peer, AsfStatus *st)
{
    if (!asf_assoc_valid(newassoc) || newassoc->transport == nullptr) {
        int err = errno;
        if (st != nullptr) snprintf(st->errstr, sizeof st->errstr, "%s#%d", SOCK_SRC, __LINE__);
        return asf_set_error(st, ASF_E_BADASSOC, err, SOCK_SRC, __LINE__), -1;
    }
    SockPriv *lp = priv_of(dc);
    if (lp == nullptr) return asf_set_error(st, DRV_E_ACCEPT, OS_EBADF, SOCK_SRC, __LINE__), -1;
    DriverConn *ndc = &newassoc->transport->conn;
    // Noted before address_text fills the pointer: on failure a record made during this call is
    // freed, while one the caller brought stays the caller's.
    bool made_peer = peer != nullptr && *peer == nullptr;
    SockPriv *priv = nullptr;
    bool ssl_open = false;
    int32_t family = form_of(&dc->addr)->family;
    struct sockaddr_storage sa;
    memset(&sa, 0, sizeof sa);
    int salen = addr_sockaddr_len();
    SOCKET s = repeat([&] { return wsk_accept((SOCKET)lp->fd, (struct sockaddr *)&sa, &salen); });
    if (s == INVALID_SOCKET) return asf_set_error(st, DRV_E_ACCEPT, errno, SOCK_SRC, __LINE__), -1;
    int32_t fd = (int32_t)s;

    // The new connection's operation vector must be filled before this method is called, as it is
    // used here without drv_set_ops. What accept returned is the client's address; it goes into
    // ndc->local, and address_text makes the peer text from it.
    ndc->ops.from_endpoint(&sa, &ndc->local, family);
    if (peer != nullptr && ndc->ops.address_text(&ndc->local, peer, ndc, st) != 0) goto fail;
    ndc->flags |= DRV_ACCEPTED;
    ndc->ops.set_options(ndc, fd, lp->option_bits);
    priv = priv_new(st);
    if (priv == nullptr) goto fail;
    priv->fd = fd;
    ndc->priv = priv;
    if (ndc->protocol_id == DRV_PROTO_SSL) {
        if (ssl_accept(priv, fd, st) != 0) goto fail;
        ssl_open = true;
    }
    if (drv_alloc_buffers(ndc, newassoc, st) != 0) goto fail;
    return 0;

fail:
    if (ssl_open) ssl_close(priv, fd);
    asf_free(nullptr, priv);
    ndc->priv = nullptr;
    close_socket(fd);
    if (made_peer) {
        drv_peer_free(*peer);
        *peer = nullptr;
    }
    return -1;
}

int32_t sock_write(DriverConn *dc, rscbufctl *buf, AsfStatus *st)
{
    SockPriv *priv = priv_of(dc);
    if (priv == nullptr || buf == nullptr || st == nullptr)
        return asf_set_error(st, DRV_E_OS, OS_EBADF, SOCK_SRC, __LINE__), -1;
    // Type -2 marks a buffer owned by the caller: it is neither returned to a slot nor rewound
    // after the write.
    bool callers = buf->type == -2;
    int32_t fd = priv->fd;
    // Waits once for the whole write. Later rounds of the loop rely on the socket mode, so under a
    // time-out of 0 they can end in would-block.
    if (wait_ready(dc, fd, st, 5, DRV_SLOT_SEND, buf, callers) != 0) return -1;
    while (buf->size > 0) {
        int32_t n;
        if (dc->protocol_id == DRV_PROTO_SSL) {
            if (ssl_write(priv, buf->p, buf->size, &n, st) != 0) {
                /* Would block under a time-out: the caller keeps the buffer
                ** and writes the same bytes again. */
                if (!(st->asfcode == ASF_TIMEOUT && st->timeout >= 0))
                    give_back(dc, st, DRV_SLOT_SEND, buf, callers);
                return -1;
            }
        } else {
            n = repeat([&] { return wsk_send((SOCKET)fd, (const char *)buf->p, buf->size, 0); });
        }
        if (n < 0) {
            int err = errno;
            // Under a time-out this is a pause, not a failure: buf->p and buf->size already point
            // past what was sent, so calling again with the same buffer continues at the right
            // byte.
            if (would_block(err) && st->timeout >= 0) {
                /* The caller keeps the buffer where the partial send left it. */
                asf_set_error(st, ASF_TIMEOUT, err, SOCK_SRC, __LINE__);
                return -1;
            }
            asf_set_error(st, DRV_E_OS, err, SOCK_SRC, __LINE__);
            give_back(dc, st, DRV_SLOT_SEND, buf, callers);
            return -1;
        }
        // Of 1000 bytes with 600 accepted, p moves by 600 and 400 remain for the next round. The
        // last round leaves through this break without moving them, so a caller's buffer still
        // shows a non-zero size after success.
        if (n >= buf->size) break;
        buf->p += n;
        buf->size -= n;
    }
    if (!callers) {
        // Makes the buffer ready for its next user, with the first p_offset bytes left free: a
        // length of 4096 and an offset of 40 give a size of 4056.
        buf->p = buf->buff + buf->p_offset;
        buf->size = buf->lbuff - buf->p_offset;
        give_back(dc, st, DRV_SLOT_SEND, buf, false);
    }
    return 0;
}

int32_t sock_read(DriverConn *dc, rscbufctl **bufp, AsfStatus *st)
{
    SockPriv *priv = priv_of(dc);
    if (priv == nullptr || bufp == nullptr || st == nullptr)
        return asf_set_error(st, DRV_E_OS, OS_EBADF, SOCK_SRC, __LINE__), -1;
    bool callers = *bufp != nullptr;
    rscbufctl *b = *bufp;
    // A null *bufp asks for a buffer from the receive slot. *bufp is set on success alone, so
    // after a failure the caller does not hold a buffer that went back to the slot.
    if (!callers && asf_assoc_take_buffer(st->ascid, DRV_SLOT_RECV, &b) != 0)
        return asf_set_error(st, DRV_E_OS, OS_ENOMEM, SOCK_SRC, __LINE__), -1;
    int32_t fd = priv->fd;
    /* Bytes the secure socket already decrypted are not on the socket: a
    ** readiness wait for them would wait for the peer's next record. */
    bool held = dc->protocol_id == DRV_PROTO_SSL && ssl_held(priv) > 0;
    if (!held && wait_ready(dc, fd, st, 4, DRV_SLOT_RECV, b, callers) != 0) return -1;
    int32_t n;
    if (dc->protocol_id == DRV_PROTO_SSL) {
        if (ssl_read(priv, b->buff, b->lbuff, &n, st) != 0) {
            give_back(dc, st, DRV_SLOT_RECV, b, callers);
            return -1;
        }
    } else {
        n = repeat([&] { return wsk_recv((SOCKET)fd, (char *)b->buff, b->lbuff, 0); });
    }
    int err = errno;
    if (n > 0) {
        // One read delivers whatever has arrived, possibly less than a full message; putting
        // messages together is left to the caller.
        b->size = n;
        b->p = b->buff;
        *bufp = b;
        return 0;
    }
    // Zero bytes from a stream socket mean that the peer ended its sending side in an orderly way,
    // which is reported as a closed connection and not as an empty read.
    if (n == 0) {
        b->size = 0;
        b->p = b->buff;
        dc->flags |= DRV_NONBLOCKING;
        asf_set_error(st, DRV_E_CLOSED, err, SOCK_SRC, __LINE__);
    } else if (would_block(err)) {
        asf_set_error(st, st->timeout >= 0 ? ASF_TIMEOUT : DRV_E_PIPEREAD, 73, SOCK_SRC, __LINE__);
    } else {
        asf_set_error(st, err == 54 ? DRV_E_CLOSED : DRV_E_OS, err, SOCK_SRC, __LINE__);
    }
    give_back(dc, st, DRV_SLOT_RECV, b, callers);
    return -1;
}

int32_t sock_write_urgent(DriverConn *dc, rscbufctl *buf, AsfStatus *st)
{
    // Urgent data goes from client to server only; on an accepted connection the call does nothing
    // and reports success.
    if ((dc->flags & DRV_CLIENT) == 0) return 0;
    SockPriv *priv = priv_of(dc);
    int32_t n = -1;
    if (priv != nullptr && buf != nullptr)
        n = repeat(
            [&] { return wsk_send((SOCKET)priv->fd, (const char *)buf->p, buf->size, MSG_OOB); });
    // Saved before the buffer is returned, since that call may change errno.
    int err = priv != nullptr ? errno : OS_EBADF;
    if (st != nullptr && buf != nullptr) asf_assoc_put_buffer(st->ascid, DRV_SLOT_OOB_SEND, buf);
    if (n < 0) {
        if (st != nullptr) st->oserr = err;
        return -1;
    }
    return 0;
}

int32_t sock_take_urgent(DriverConn *, rscbufctl **buf, AsfStatus *st)
{
    // The other half of sock_interrupt, which leaves its buffer in this slot; nothing is read from
    // the socket here.
    if (st == nullptr || asf_assoc_take_buffer(st->ascid, DRV_SLOT_OOB_RECV, buf) != 0)
        return asf_set_error(st, DRV_E_NOURGENT, errno, SOCK_SRC, __LINE__), -1;
    return 0;
}

int32_t sock_close(DriverConn *dc, int32_t code, AsfStatus *st)
{
    SockPriv *priv = priv_of(dc);
    if (priv == nullptr) return 0;
    int32_t fd = priv->fd;
    if (dc->protocol_id == DRV_PROTO_SSL) ssl_close(priv, fd);
    // These codes release the descriptor without a shutdown. A shutdown would end the connection
    // for every process that shares the socket, whereas a close gives up this process's hold.
    // Other codes mark the connection closed, and with 0x100 the descriptor is left open: 0x100
    // keeps it, 0 shuts it down and closes it.
    if ((code & 0x8000) != 0 || code == 512) {
        close_socket(fd);
    } else {
        dc->flags |= DRV_CLOSED;
        if ((code & 0x100) == 0 && fd > 0) {
            repeat([&] { return wsk_shutdown((SOCKET)fd, SD_BOTH); });
            close_socket(fd);
        }
    }
    drv_free_buffers(dc, st != nullptr ? st->ascid : nullptr, st);
    // Makes a second close return 0 at once, and lets sock_listen in mode 2 open the endpoint
    // again.
    dc->priv = nullptr;
    return 0;
}

int32_t sock_export(DriverConn *dc, asf_pool *pool, AsfStatus *st)
{
    SockPriv *priv = priv_of(dc);
    /* The secure socket lives in this process's memory: refused before the
    ** parent gives the connection up. */
    if (dc != nullptr && dc->protocol_id == DRV_PROTO_SSL)
        return drv_not_supported(st, "socssl: a secure connection cannot be handed over", SOCK_SRC, __LINE__);
    int32_t off = 0;
    errno = 0;
    void *block = priv != nullptr ? asf_pool_alloc(pool, (int32_t)sizeof(SockPriv), &off) : nullptr;
    if (block == nullptr) return asf_set_error(st, -1, errno, SOCK_SRC, __LINE__), -1;
    // The record travels as raw bytes and sock_import copies out the same size, so both processes
    // must agree on the layout of SockPriv.
    memcpy(block, priv, sizeof(SockPriv));
    return 0;
}

int32_t sock_import(DriverConn *dc, asf_pool *pool, AsfStatus *st)
{
    if (dc == nullptr || st == nullptr)
        return asf_set_error(st, ASF_E_BADARG, 0, SOCK_SRC, __LINE__), -1;
    int32_t off = 0;
    errno = 0;
    void *block = asf_pool_alloc(pool, (int32_t)sizeof(SockPriv), &off);
    if (block == nullptr) return asf_set_error(st, -1, errno, SOCK_SRC, __LINE__), -1;
    SockPriv got;
    memcpy(&got, block, sizeof got);
    /* The secure socket lived in the parent's memory: a "socssl"
    ** connection cannot be carried over. */
    if (dc->protocol_id == DRV_PROTO_SSL)
        return drv_not_supported(st, "socssl: a secure connection cannot be handed over", SOCK_SRC,
                                 __LINE__);
    if (got.fd <= 0) return asf_set_error(st, DRV_E_OS, OS_EBADF, SOCK_SRC, __LINE__), -1;
    /* The number came over a pipe: it must name a stream socket open in
    ** this process, or the connection would read and write some other
    ** file that took the number. Such a descriptor is left alone. */
    int32_t type = 0;
    int type_len = (int)sizeof type;
    if (wsk_getsockopt((SOCKET)got.fd, SOL_SOCKET, SO_TYPE, (char *)&type, &type_len) != 0 ||
        type != SOCK_STREAM)
        return asf_set_error(st, -1, OS_ENOTSOCK, SOCK_SRC, __LINE__), -1;
    if (drv_set_ops(dc) != 0)
        return asf_set_error(st, DRV_E_BIND_OPS, errno, SOCK_SRC, __LINE__), -1;
    SockPriv *priv = priv_new(st);
    if (priv == nullptr) return -1;
    // Done before the record is attached, so a failure frees it and leaves dc->priv unchanged. The
    // descriptor stays open in that case.
    if (drv_alloc_buffers(dc, st->ascid, st) != 0) {
        asf_free(nullptr, priv);
        return -1;
    }
    priv->fd = got.fd;
    priv->option_bits = got.option_bits;
    // A pointer from the parent's memory means nothing in this process, so it is not taken over
    // from the copied record.
    priv->secure = nullptr;
    dc->priv = priv;
    if (dc->ops.interrupt_setup(st->ascid, dc) == 0) dc->flags |= DRV_URGENT_HANDLER;
    return 0;
}

int32_t sock_query(DriverConn *dc, DrvInquiry *inq, AsfStatus *st)
{
    SockPriv *priv = priv_of(dc);
    if (priv == nullptr || inq == nullptr || inq->answer == nullptr)
        return asf_set_error(st, ASF_E_BADARG, 0, SOCK_SRC, __LINE__), -1;
    // The answer needs room for two values; a socket has one descriptor for both directions, so
    // both are the same.
    inq->answer[0] = priv->fd;
    inq->answer[1] = priv->fd;
    return 0;
}

int32_t sock_bound_port(DriverConn *dc)
{
    SockPriv *priv = priv_of(dc);
    if (priv == nullptr || priv->fd < 0) return -1;
    struct sockaddr_storage mine;
    int len = (int)sizeof mine;
    // Asks the system rather than the held address, so a listener bound to port 0 reports the port
    // it really got.
    if (wsk_getsockname((SOCKET)priv->fd, (struct sockaddr *)&mine, &len) != 0) return -1;
    return addr_get_port((const struct sockaddr *)&mine);
}

int32_t sock_interrupt_setup(asf_assoc *a, DriverConn *dc)
{
    // Target and handler are in place before the socket is told to report urgent data, as a signal
    // may arrive right after that. Without a record the result is -1, and the handler returns
    // early on such a target.
    urgent_assoc = a;
    urgent_conn = dc;
    nt_signal(SOCK_SIGURGENT, sock_interrupt);
    SockPriv *priv = priv_of(dc);
    if (priv == nullptr) return -1;
    ULONG pid = (ULONG)GetCurrentProcessId();
    return repeat([&] { return wsk_ioctl((SOCKET)priv->fd, 1, &pid); }) == 0 ? 0 : -1;
}

void sock_interrupt(int)
{
    // Registered again on entry: under the C rules for signal, a delivery may reset the handler to
    // the default, and the next urgent byte would then find none.
    nt_signal(SOCK_SIGURGENT, sock_interrupt);
    rscbufctl *b = nullptr;
    asf_assoc *a = urgent_assoc;
    SockPriv *priv = priv_of(urgent_conn);
    if (priv == nullptr || asf_assoc_kind(a, nullptr) < 0) return;
    if (asf_assoc_take_buffer(a, DRV_SLOT_OOB_RECV, &b) != 0) return;
    for (;;) {
        // TCP carries a single byte as urgent data, so one byte is asked for even though the
        // buffer is larger.
        int32_t n = repeat([&] { return wsk_recv((SOCKET)priv->fd, (char *)b->buff, 1, MSG_OOB); });
        if (n >= 0) break;
        if (errno != 35) break;
        /* The urgent byte is behind ordinary data: drop that data and look
        ** again. */
        int32_t m =
            repeat([&] { return wsk_recv((SOCKET)priv->fd, (char *)b->buff, b->lbuff, 0); });
        // A closed or failed connection, or no ordinary data left to drop, ends the search;
        // without this the loop could spin inside the handler.
        if (m <= 0) break;
    }
    b->p = b->buff;
    b->size = 1;
    asf_assoc_put_buffer(a, DRV_SLOT_OOB_RECV, b);
}
