/*
** The named pipe driver ("ipcnmp"): a connection over a named pipe
** \\HOST\PIPE\NAME, "." for this computer. The client opens the pipe and
** waits out busy pipes a bounded number of times; the server side creates
** one pipe instance per accept and waits for its client on it.
**
** What it distrusts: the address text (host and pipe name are bounded
** before they are copied, and a name too long is refused, never cut: a cut
** name is another pipe), the two environment variables that shape the
** retries (decimal digits only, the pause saturating), and the peer (a read
** of nothing is its end). Every handle is opened and created without the
** overlapped flag, since no call here passes an OVERLAPPED record. Source
** name "nt_pipe".
*/
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asf/net/drv_pipes.h"
#include "asf/ns/ns_sqlhosts.h"
#include "asf/tl/tl_transport.h"
#include "oslib/nt_api.h"
#include "oslib/os_const.h"
#include "oslib/os_thread.h"
#include "platform/win_file.h"
#include "platform/win_npipe.h"
#include "platform/win_security.h"

#define NPIPE_SRC "nt_pipe"

/* Defaults of the busy-pipe retries: seconds between tries, and tries. */
#define NPIPE_PAUSE_DEFAULT 3
#define NPIPE_TRIES_DEFAULT 60
/* The most a read takes at once. */
#define NPIPE_READ_MAX 4096
#define NPIPE_BUFSIZE_MIN 32768
#define NPIPE_TIMEOUT_MS 30000
/* Open flags of the client end: not overlapped (0x40000000 never set). */
#define NPIPE_OPEN_FLAGS 0x20000u

namespace
{

struct NpipePriv {
    HANDLE handle;
    int32_t busy;
};

NpipePriv *priv_of(DriverConn *dc)
{
    return dc != nullptr ? (NpipePriv *)dc->priv : nullptr;
}

NpipeAddrForm *form_of(DrvAddrArea *a)
{
    return (NpipeAddrForm *)(void *)a->bytes;
}

NpipePriv *priv_new(AsfStatus *st)
{
    auto *p = (NpipePriv *)asf_calloc(nullptr, sizeof(NpipePriv));
    if (p == nullptr) asf_set_error(st, ASF_E_NOMEM, errno != 0 ? errno : OS_ENOMEM, NPIPE_SRC, __LINE__);
    return p;
}

void priv_drop(DriverConn *dc)
{
    NpipePriv *p = priv_of(dc);
    if (p == nullptr) return;
    if (p->handle != nullptr && p->handle != INVALID_HANDLE_VALUE) CloseHandle(p->handle);
    asf_free(nullptr, p);
    dc->priv = nullptr;
}

int32_t bufsize_of(const DrvParams *params)
{
    int32_t want = params != nullptr && params->options != nullptr ? params->options->buffer_size : 0;
    return want > NPIPE_BUFSIZE_MIN ? want : NPIPE_BUFSIZE_MIN;
}

/* A variable of the process environment as a non-negative decimal, or
** fallback when it is unset, empty or anything else (signs, blanks, other
** characters, a value past 2^31 - 1). */
int64_t env_count(const char *name, int64_t fallback)
{
    const char *v = getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    int64_t n = 0;
    for (const char *c = v; *c != '\0'; c++) {
        if (*c < '0' || *c > '9') return fallback;
        n = n * 10 + (*c - '0');
        if (n > INT32_MAX) return fallback;
    }
    return n;
}

/* Whether text has the two separators an address needs. */
bool two_bars(const char *text)
{
    const char *bar = text != nullptr ? strchr(text, '|') : nullptr;
    return bar != nullptr && strchr(bar + 1, '|') != nullptr;
}

HANDLE open_pipe(const char *path, DWORD flags)
{
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

void refuse_directly(AsfStatus *st)
{
    if (st != nullptr) st->asfcode = ASF_E_NOTSUPP;
}

} // namespace

int32_t npipe_init(AsfStatus *, AsfInitParams *, int32_t, const char *)
{
    return 0;
}

int32_t npipe_term(AsfStatus *, void *)
{
    return 0;
}

int32_t npipe_resolve(const char *text, DrvAddrArea *out, AsfStatus *st, DriverConn *, int32_t)
{
    char copy[400];
    if (text == nullptr || out == nullptr || *text == '\0' || !two_bars(text) || strlen(text) >= sizeof copy) {
        if (st != nullptr) st->asfcode = DRV_E_ADDRESS;
        return -1;
    }
    memcpy(copy, text, strlen(text) + 1);
    char *bar1 = strchr(copy, '|');
    char *bar2 = strchr(bar1 + 1, '|');
    *bar1 = '\0';
    *bar2 = '\0';
    const char *host = copy, *name = bar1 + 1;
    if (strlen(host) >= NPIPE_HOST_MAX || strlen(name) >= NPIPE_NAME_MAX) {
        if (st != nullptr) st->asfcode = DRV_E_ADDRESS;
        return -1;
    }
    NpipeAddrForm *f = form_of(out);
    memset(f->host, 0, sizeof f->host);
    memset(f->name, 0, sizeof f->name);
    memcpy(f->host, host, strlen(host));
    memcpy(f->name, name, strlen(name));
    return 0;
}

int32_t npipe_build_name(DrvAddrArea *addr, void *endpoint)
{
    if (addr == nullptr || endpoint == nullptr) return -1;
    const NpipeAddrForm *f = form_of(addr);
    char host[NPIPE_HOST_MAX], name[NPIPE_NAME_MAX];
    memcpy(host, f->host, sizeof host);
    host[sizeof host - 1] = '\0';
    memcpy(name, f->name, sizeof name);
    name[sizeof name - 1] = '\0';
    char computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = sizeof computer;
    /* An empty host is this computer too; a name that cannot be read
    ** leaves the host as the address gives it. */
    bool here = host[0] == '\0' || (GetComputerNameA(computer, &n) && strcasecmp(computer, host) == 0);
    int len = snprintf((char *)endpoint, NPIPE_PATH_MAX, "\\\\%s\\PIPE\\%s", here ? "." : host, name);
    return len > 0 && len < NPIPE_PATH_MAX ? 0 : -1;
}

int32_t npipe_open_retry(const char *path, void *priv, AsfStatus *st, HANDLE *handle)
{
    auto *p = (NpipePriv *)priv;
    int64_t pause = env_count("QRVN_NPIPE_CONN_TIMEOUT", NPIPE_PAUSE_DEFAULT);
    int64_t tries = env_count("QRVN_NPIPE_CONN_RETRY", NPIPE_TRIES_DEFAULT);
    /* Never the endless wait of 0xFFFFFFFF. */
    uint64_t ms = (uint64_t)pause * 1000u;
    if (ms > 0xFFFFFFFEu) ms = 0xFFFFFFFEu;
    *handle = INVALID_HANDLE_VALUE;
    int64_t done = 0;
    do {
        if (p != nullptr) p->busy = 1;
        os_sleep_ms((uint32_t)ms);
        HANDLE h = open_pipe(path, 0);
        if (h != INVALID_HANDLE_VALUE) {
            if (p != nullptr) p->busy = 0;
            *handle = h;
            return 0;
        }
        DWORD err = GetLastError();
        if (err != ERROR_PIPE_BUSY) {
            asf_set_error(st, DRV_E_OS, w32err_to_errno(err), NPIPE_SRC, __LINE__);
            return -1;
        }
    } while (++done < tries);
    return -1;
}

int32_t npipe_connect(DriverConn *dc, DrvParams *params, AsfStatus *st)
{
    if (dc == nullptr || params == nullptr || st == nullptr)
        return asf_set_error(st, ASF_E_BADARG, 0, NPIPE_SRC, __LINE__), -1;
    dc->flags |= DRV_CLIENT;
    if (drv_set_ops(dc) != 0) return asf_set_error(st, DRV_E_BIND_OPS, 0, NPIPE_SRC, __LINE__), -1;
    NpipePriv *p = priv_new(st);
    if (p == nullptr) return -1;
    dc->priv = p;
    char path[NPIPE_PATH_MAX];
    /* Resolve and path first: nothing is opened for an address that does
    ** not name a pipe. */
    if (params->address.kind == 1 && dc->ops.resolve(params->address.text, &dc->addr, st, dc, 0) != 0) {
        /* A host or pipe name too long keeps its -25591. */
        if (!two_bars(params->address.text)) asf_set_error(st, DRV_E_CONNECT, 0, NPIPE_SRC, __LINE__);
        priv_drop(dc);
        return -1;
    }
    if (dc->ops.to_endpoint(&dc->addr, path) != 0) {
        asf_set_error(st, DRV_E_ADDRESS, OS_ENAMETOOLONG, NPIPE_SRC, __LINE__);
        priv_drop(dc);
        return -1;
    }
    HANDLE h = open_pipe(path, NPIPE_OPEN_FLAGS);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (err != ERROR_PIPE_BUSY) {
            asf_set_error(st, DRV_E_OS, w32err_to_errno(err), NPIPE_SRC, __LINE__);
            priv_drop(dc);
            return -1;
        }
        if (npipe_open_retry(path, p, st, &h) != 0) {
            asf_set_error(st, DRV_E_CONNECT, st->oserr, NPIPE_SRC, __LINE__);
            priv_drop(dc);
            return -1;
        }
    }
    p->handle = h;
    dc->bufsize = bufsize_of(params);
    if (drv_alloc_buffers(dc, st->ascid, st) != 0) {
        priv_drop(dc);
        return -1;
    }
    return 0;
}

int32_t npipe_listen(DriverConn *dc, DrvParams *params, int32_t mode, AsfStatus *st)
{
    if (mode != 0 && mode != 2) return 0;
    if (dc == nullptr || st == nullptr) return asf_set_error(st, ASF_E_BADARG, 0, NPIPE_SRC, __LINE__), -1;
    /* Mode 2 after a close with code 512: the address is still held. */
    if (mode == 2 && dc->priv != nullptr) return 0;
    dc->flags |= DRV_LISTENING;
    NpipePriv *p = priv_new(st);
    if (p == nullptr) return -1;
    dc->priv = p;
    if (drv_set_ops(dc) != 0) {
        priv_drop(dc);
        return asf_set_error(st, DRV_E_BIND_OPS, 0, NPIPE_SRC, __LINE__), -1;
    }
    if (mode == 0 && params != nullptr && params->address.kind == 1 &&
        dc->ops.resolve(params->address.text, &dc->addr, st, dc, 0) != 0) {
        priv_drop(dc);
        return -1;
    }
    if (mode == 0) dc->bufsize = bufsize_of(params);
    return 0;
}

int32_t npipe_create(DriverConn *dc, HANDLE *handle, const char *path)
{
    if (path == nullptr) {
        errno = OS_ENOENT;
        return -1;
    }
    SECURITY_DESCRIPTOR sd;
    /* No DACL: every account may open the pipe. */
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE)) {
        errno = OS_EACCES;
        return -1;
    }
    SECURITY_ATTRIBUTES sa;
    memset(&sa, 0, sizeof sa);
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = &sd;
    sa.bInheritHandle = FALSE;
    DWORD size = dc != nullptr && dc->bufsize > 0 ? (DWORD)dc->bufsize : NPIPE_BUFSIZE_MIN;
    HANDLE h = CreateNamedPipeA(path, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                PIPE_UNLIMITED_INSTANCES, size, size, NPIPE_TIMEOUT_MS, &sa);
    if (h == INVALID_HANDLE_VALUE) {
        errno = w32err_to_errno(GetLastError());
        return -1;
    }
    *handle = h;
    return 0;
}

int32_t npipe_accept(DriverConn *dc, asf_assoc *newassoc, DrvPeerAddress **, AsfStatus *st)
{
    if (dc == nullptr || !asf_assoc_valid(newassoc) || newassoc->transport == nullptr)
        return asf_set_error(st, ASF_E_BADASSOC, 0, NPIPE_SRC, __LINE__), -1;
    DriverConn *ndc = &newassoc->transport->conn;
    newassoc->transport->urgent_count = 0;
    char path[NPIPE_PATH_MAX];
    if (ndc->ops.to_endpoint(&dc->addr, path) != 0)
        return asf_set_error(st, DRV_E_ADDRESS, OS_ENAMETOOLONG, NPIPE_SRC, __LINE__), -1;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (npipe_create(ndc, &h, path) != 0) return asf_set_error(st, DRV_E_ACCEPT, errno, NPIPE_SRC, __LINE__), -1;
    /* A client that came before the wait is connected already. */
    if (!ConnectNamedPipe(h, nullptr)) {
        DWORD err = GetLastError();
        if (err != ERROR_PIPE_CONNECTED) {
            CloseHandle(h);
            return asf_set_error(st, DRV_E_OS, w32err_to_errno(err), NPIPE_SRC, __LINE__), -1;
        }
    }
    NpipePriv *p = priv_new(st);
    if (p == nullptr) {
        CloseHandle(h);
        return -1;
    }
    p->handle = h;
    ndc->priv = p;
    ndc->flags |= DRV_ACCEPTED;
    ndc->ops.set_options(ndc, -1, 0);
    if (drv_alloc_buffers(ndc, newassoc, st) != 0) {
        priv_drop(ndc);
        return -1;
    }
    return 0;
}

int32_t npipe_write(DriverConn *dc, rscbufctl *buf, AsfStatus *st)
{
    NpipePriv *p = priv_of(dc);
    if (p == nullptr || buf == nullptr || st == nullptr)
        return asf_set_error(st, DRV_E_PIPEWRITE, OS_EBADF, NPIPE_SRC, __LINE__), -1;
    bool callers = buf->type == -2;
    while (buf->size > 0) {
        DWORD done = 0;
        if (!WriteFile(p->handle, buf->p, (DWORD)buf->size, &done, nullptr)) {
            int err = w32err_to_errno(GetLastError());
            if (!callers) asf_assoc_put_buffer(st->ascid, DRV_SLOT_SEND, buf);
            return asf_set_error(st, DRV_E_PIPEWRITE, err, NPIPE_SRC, __LINE__), -1;
        }
        buf->p += done;
        buf->size -= (int32_t)done;
    }
    if (!callers) {
        buf->p = buf->buff + buf->p_offset;
        buf->size = buf->lbuff - buf->p_offset;
        asf_assoc_put_buffer(st->ascid, DRV_SLOT_SEND, buf);
    }
    return 0;
}

int32_t npipe_read(DriverConn *dc, rscbufctl **bufp, AsfStatus *st)
{
    NpipePriv *p = priv_of(dc);
    if (p == nullptr || bufp == nullptr || st == nullptr)
        return asf_set_error(st, DRV_E_OS, OS_EBADF, NPIPE_SRC, __LINE__), -1;
    bool taken = *bufp == nullptr;
    rscbufctl *b = *bufp;
    if (taken && (asf_assoc_take_buffer(st->ascid, DRV_SLOT_RECV, &b) != 0 || b == nullptr))
        return asf_set_error(st, DRV_E_NOBUF, OS_ENOMEM, NPIPE_SRC, __LINE__), -1;
    DWORD want = b->lbuff < NPIPE_READ_MAX ? (DWORD)b->lbuff : NPIPE_READ_MAX;
    DWORD got = 0;
    BOOL ok = ReadFile(p->handle, b->buff, want, &got, nullptr);
    b->p = b->buff;
    if (ok && got > 0) {
        b->size = (int32_t)got;
        *bufp = b;
        return 0;
    }
    b->size = 0;
    int err = ok ? OS_EPIPE : w32err_to_errno(GetLastError());
    if (taken) asf_assoc_put_buffer(st->ascid, DRV_SLOT_RECV, b);
    return asf_set_error(st, DRV_E_OS, err, NPIPE_SRC, __LINE__), -1;
}

int32_t npipe_close(DriverConn *dc, int32_t, AsfStatus *st)
{
    NpipePriv *p = priv_of(dc);
    if (p == nullptr) return 0;
    if (p->handle != nullptr && p->handle != INVALID_HANDLE_VALUE) CloseHandle(p->handle);
    p->handle = nullptr;
    dc->flags |= DRV_CLOSED;
    /* The caller's asfcode stays: a close after a failure must not report
    ** success. */
    drv_free_buffers(dc, st != nullptr ? st->ascid : nullptr, st);
    dc->priv = nullptr;
    return 0;
}

int32_t npipe_import(DriverConn *, asf_pool *, AsfStatus *st)
{
    refuse_directly(st);
    return -1;
}

int32_t npipe_unsupported(DriverConn *, int32_t, AsfStatus *st)
{
    return drv_not_supported(st, "ipcnmp", NPIPE_SRC, __LINE__);
}

/* The slots the driver does not offer (urgent write, urgent take, export,
** query): -25592 stored directly. */
int32_t npipe_refuse_write(DriverConn *, rscbufctl *, AsfStatus *st)
{
    refuse_directly(st);
    return -1;
}

int32_t npipe_refuse_take(DriverConn *, rscbufctl **, AsfStatus *st)
{
    refuse_directly(st);
    return -1;
}

int32_t npipe_refuse_export(DriverConn *, asf_pool *, AsfStatus *st)
{
    refuse_directly(st);
    return -1;
}

int32_t npipe_refuse_query(DriverConn *, DrvInquiry *, AsfStatus *st)
{
    refuse_directly(st);
    return -1;
}
