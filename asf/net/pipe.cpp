/*
** The local pipe driver ("ipcpip"): a connection to a server program that
** the client starts itself, <DIZUROZAVOR>/lib/norvald.exe, whose standard
** input and output are two anonymous pipes; the started program, on its
** side, takes its one connection from its own standard input and output.
**
** What it distrusts: the address text and DIZUROZAVOR (both bounded before
** they are copied, never cut), the command line (every word that the
** platform would split is quoted), and the child (it gets its two pipe ends
** and standard error, nothing else of this process). The texts a resolve
** makes belong to the connection, so concurrent connects never share them.
** Every failure is recorded with a code: a failure that leaves asfcode 0
** reads as success above. Source name "pipe".
*/
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "asf/net/drv_pipes.h"
#include "asf/tl/tl_transport.h"
#include "oslib/os_const.h"
#include "oslib/os_thread.h"
#include "oslib/os_net.h"
#include "oslib/nt_api.h"
#include "platform/win_crt_fs.h"
#include "platform/win_security.h"
#include "platform/win_spawn.h"
#include "platform/win_system.h"
#include "platform/win_winsock.h"
#include "sqlclient/core/rt_env.h"

#define PIPE_SRC "pipe"

namespace
{

static_assert(sizeof(PipeAddrForm) <= sizeof(DrvAddrArea), "local pipe form fits an address area");

/* A resolve without a connection of this driver (a caller checking an
** address) writes into its own thread's texts. */
thread_local PipePriv loose_names;

/* One accept per process: standard input and output carry one connection. */
std::atomic<bool> accepted_once{false};

PipePriv *priv_of(DriverConn *dc)
{
    return dc != nullptr ? (PipePriv *)dc->priv : nullptr;
}

PipeAddrForm *form_of(DrvAddrArea *a)
{
    return (PipeAddrForm *)(void *)a->bytes;
}

void close_handle(HANDLE *h)
{
    if (*h != nullptr && *h != INVALID_HANDLE_VALUE) CloseHandle(*h);
    *h = nullptr;
}

void close_both(PipePriv *p)
{
    close_handle(&p->read_handle);
    close_handle(&p->write_handle);
}

int32_t last_errno(void)
{
    return w32err_to_errno(GetLastError());
}

/* Gives a buffer back to its slot unless it is the caller's. */
void give_back(AsfStatus *st, int32_t slot, rscbufctl *b, bool callers)
{
    if (b != nullptr && !callers && st != nullptr) asf_assoc_put_buffer(st->ascid, slot, b);
}

bool peer_gone(DWORD err)
{
    return err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA;
}

/* Appends word to line as the platform's command-line rules read it back:
** quoted when it is the program (always) or holds a blank, a tab or a
** quote; inside quotes a quote is escaped and the backslashes before it
** (or before the closing quote) are doubled. */
void append_word(std::string *line, const char *word, bool program)
{
    if (!line->empty()) line->push_back(' ');
    bool quote = program || *word == '\0' || strpbrk(word, " \t\"") != nullptr;
    if (!quote) {
        line->append(word);
        return;
    }
    line->push_back('"');
    size_t backslashes = 0;
    for (const char *c = word; *c != '\0'; c++) {
        if (*c == '\\') {
            backslashes++;
            continue;
        }
        if (*c == '"') {
            line->append(backslashes * 2 + 1, '\\');
        } else {
            line->append(backslashes, '\\');
        }
        backslashes = 0;
        line->push_back(*c);
    }
    line->append(backslashes * 2, '\\');
    line->push_back('"');
}

} // namespace

int32_t pipe_run_program(char *command_line, int32_t *pid, HANDLE std_in, HANDLE std_out, HANDLE std_err)
{
    /* Only the child's two pipe ends and standard error go to it. */
    HANDLE list[3] = {std_in, std_out, std_err};
    SIZE_T nlist = std_err != nullptr && std_err != INVALID_HANDLE_VALUE ? 3 : 2;
    PROC_THREAD_ATTRIBUTE_LIST attrs;
    SIZE_T size = sizeof attrs;
    if (!InitializeProcThreadAttributeList(&attrs, 1, 0, &size) ||
        !UpdateProcThreadAttribute(&attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list, nlist * sizeof(HANDLE),
                                   nullptr, nullptr))
        return -1;
    STARTUPINFOEXA si;
    memset(&si, 0, sizeof si);
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = std_in;
    si.StartupInfo.hStdOutput = std_out;
    si.StartupInfo.hStdError = std_err;
    si.lpAttributeList = &attrs;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    BOOL ok = CreateProcessA(nullptr, command_line, nullptr, nullptr, TRUE,
                             DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                             &si.StartupInfo, &pi);
    DWORD err = GetLastError();
    DeleteProcThreadAttributeList(&attrs);
    if (!ok) {
        SetLastError(err);
        return -1;
    }
    /* Started detached: never waited for here. */
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    *pid = (int32_t)pi.dwProcessId;
    return 0;
}

int32_t pipe_read_first(DriverConn *dc, rscbufctl *b, AsfStatus *st)
{
    PipePriv *p = priv_of(dc);
    DWORD got = 0;
    if (p == nullptr || !ReadFile(p->read_handle, b->buff, (DWORD)b->lbuff, &got, nullptr)) {
        asf_set_error(st, -932, p != nullptr ? last_errno() : OS_EBADF, PIPE_SRC, __LINE__);
        if (st != nullptr) snprintf(st->errstr, sizeof st->errstr, "read");
        return -1;
    }
    b->size = (int32_t)got;
    b->p = b->buff;
    return 0;
}

int32_t pipe_is_local_host(const char *text)
{
    char name[400];
    if (gethostname(name, (int)sizeof name) != 0) return 1;
    name[sizeof name - 1] = '\0';
    size_t n = strcspn(name, ".");
    size_t h = text != nullptr ? strcspn(text, "|") : 0;
    return h == n && (n == 0 || strncasecmp(text, name, n) == 0) ? 1 : 0;
}

int32_t pipe_init(AsfStatus *, AsfInitParams *, int32_t, const char *)
{
    return 0;
}

int32_t pipe_term(AsfStatus *, void *)
{
    return 0;
}

int32_t pipe_server_path(const char *text, DrvAddrArea *out, AsfStatus *st, DriverConn *dc, int32_t)
{
    if (text == nullptr || out == nullptr || strlen(text) >= PIPE_HOST_MAX) {
        if (st != nullptr) st->asfcode = DRV_E_ADDRESS;
        return -1;
    }
    const char *dir = rt_getenv("DIZUROZAVOR", RT_ENV_DIZUROZAVOR);
    static const char tail[] = "/lib/norvald.exe";
    if (dir == nullptr || strlen(dir) + sizeof tail > PIPE_PATH_MAX) {
        if (st != nullptr) st->asfcode = DRV_E_ADDRESS;
        return -1;
    }
    PipePriv *p = priv_of(dc);
    PipePriv *names = p != nullptr ? p : &loose_names;
    size_t h = strcspn(text, "|");
    memcpy(names->host, text, h);
    names->host[h] = '\0';
    size_t d = strlen(dir);
    for (size_t i = 0; i < d; i++) names->path[i] = dir[i] == '\\' ? '/' : dir[i];
    memcpy(names->path + d, tail, sizeof tail);
    PipeAddrForm *f = form_of(out);
    f->program = names->path;
    f->argv[0] = names->path;
    f->argv[1] = (char *)"";
    f->argv[2] = names->host;
    f->argv[3] = nullptr;
    return 0;
}

int32_t pipe_connect(DriverConn *dc, DrvParams *params, AsfStatus *st)
{
    if (dc == nullptr || params == nullptr || st == nullptr)
        return asf_set_error(st, ASF_E_BADARG, 0, PIPE_SRC, __LINE__), -1;
    dc->flags |= DRV_CLIENT;
    if (drv_set_ops(dc) != 0) return asf_set_error(st, DRV_E_BIND_OPS, 0, PIPE_SRC, __LINE__), -1;
    /* Another computer cannot be reached: the next entry may be tried. */
    if (!pipe_is_local_host(params->address.text))
        return asf_set_error(st, DRV_E_CONNECT, 0, PIPE_SRC, __LINE__), -1;

    /* The record comes first: the resolve's texts live in it. */
    auto *p = (PipePriv *)asf_calloc(nullptr, sizeof(PipePriv));
    if (p == nullptr) return asf_set_error(st, ASF_E_NOMEM, errno != 0 ? errno : OS_ENOMEM, PIPE_SRC, __LINE__), -1;
    dc->priv = p;
    HANDLE a_read = nullptr, a_write = nullptr, b_read = nullptr, b_write = nullptr;
    HANDLE self = GetCurrentProcess();
    PipeAddrForm *f = form_of(&dc->addr);
    std::string line;
    SECURITY_ATTRIBUTES sa;
    memset(&sa, 0, sizeof sa);
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;

    if (dc->ops.resolve(params->address.text, &dc->addr, st, dc, 0) != 0) goto fail;
    dc->bufsize = DRV_BUFSIZE_DEFAULT;
    if (_access(f->program, CRT_ACCESS_READ) != 0) {
        int err = errno;
        snprintf(st->errstr, sizeof st->errstr, "%.428s", f->program);
        asf_set_error(st, DRV_E_NOSERVER, err, PIPE_SRC, __LINE__);
        goto fail;
    }
    f->argv[1] = params->server != nullptr ? params->server : (char *)"";

    if (!CreatePipe(&a_read, &a_write, &sa, 0) || !CreatePipe(&b_read, &b_write, &sa, 0)) {
        asf_set_error(st, DRV_E_START, last_errno(), PIPE_SRC, __LINE__);
        goto fail;
    }
    /* The parent's ends, not inherited. */
    if (!DuplicateHandle(self, a_read, self, &p->read_handle, 0, FALSE, DUPLICATE_SAME_ACCESS) ||
        !DuplicateHandle(self, b_write, self, &p->write_handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        asf_set_error(st, DRV_E_START, last_errno(), PIPE_SRC, __LINE__);
        goto fail;
    }
    close_handle(&a_read);
    close_handle(&b_write);

    append_word(&line, f->argv[0], true);
    append_word(&line, f->argv[1], false);
    append_word(&line, f->argv[2], false);
    {
        int32_t pid = -1;
        int32_t rc = pipe_run_program(line.data(), &pid, b_read, a_write, GetStdHandle(STD_ERROR_HANDLE));
        int err = last_errno();
        /* The child's ends are the child's now, or nobody's. */
        close_handle(&b_read);
        close_handle(&a_write);
        if (rc != 0) {
            asf_set_error(st, DRV_E_START, err, PIPE_SRC, __LINE__);
            goto fail;
        }
        p->pid = pid;
    }
    if (drv_alloc_buffers(dc, st->ascid, st) != 0) goto fail;
    return 0;

fail:
    close_handle(&a_read);
    close_handle(&a_write);
    close_handle(&b_read);
    close_handle(&b_write);
    close_both(p);
    asf_free(nullptr, p);
    dc->priv = nullptr;
    return -1;
}

int32_t pipe_listen(DriverConn *dc, DrvParams *, int32_t, AsfStatus *st)
{
    if (drv_set_ops(dc) != 0) return asf_set_error(st, DRV_E_BIND_OPS, 0, PIPE_SRC, __LINE__), -1;
    dc->bufsize = DRV_BUFSIZE_DEFAULT;
    return 0;
}

int32_t pipe_accept(DriverConn *, asf_assoc *newassoc, DrvPeerAddress **peer, AsfStatus *st)
{
    if (!asf_assoc_valid(newassoc) || newassoc->transport == nullptr)
        return asf_set_error(st, ASF_E_BADASSOC, 0, PIPE_SRC, __LINE__), -1;
    DriverConn *ndc = &newassoc->transport->conn;
    if (drv_set_ops(ndc) != 0) return asf_set_error(st, DRV_E_BIND_OPS, 0, PIPE_SRC, __LINE__), -1;
    if (accepted_once.exchange(true))
        return asf_set_error(st, DRV_E_ACCEPT, OS_EBUSY, PIPE_SRC, __LINE__), -1;
    auto *p = (PipePriv *)asf_calloc(nullptr, sizeof(PipePriv));
    if (p == nullptr) {
        accepted_once = false;
        return asf_set_error(st, ASF_E_NOMEM, errno != 0 ? errno : OS_ENOMEM, PIPE_SRC, __LINE__), -1;
    }
    p->read_handle = GetStdHandle(STD_INPUT_HANDLE);
    p->write_handle = GetStdHandle(STD_OUTPUT_HANDLE);
    p->pid = -1;
    ndc->priv = p;
    if (peer != nullptr && ndc->ops.address_text(&ndc->addr, peer, ndc, st) != 0) goto fail;
    ndc->flags |= DRV_ACCEPTED;
    if (drv_alloc_buffers(ndc, newassoc, st) != 0) goto fail;
    ndc->start_mark = 0x3;
    if (ndc->ops.interrupt_setup(newassoc, ndc) == 0) ndc->flags |= DRV_URGENT_HANDLER;
    return 0;

fail:
    asf_free(nullptr, p);
    ndc->priv = nullptr;
    accepted_once = false;
    return -1;
}

int32_t pipe_address_text(DrvAddrArea *addr, DrvPeerAddress **peer, DriverConn *, AsfStatus *st)
{
    if (peer == nullptr) return asf_set_error(st, ASF_E_BADARG, 0, PIPE_SRC, __LINE__), -1;
    bool made = *peer == nullptr;
    DrvPeerAddress *rec = made ? (DrvPeerAddress *)asf_calloc(nullptr, sizeof *rec) : *peer;
    char *text = (char *)asf_calloc(nullptr, DRV_PEER_TEXT_MAX);
    char host[257];
    bool named = os_gethostname(host, (int32_t)sizeof host) == 0;
    if (rec == nullptr || text == nullptr || !named) {
        int err = named ? OS_ENOMEM : errno;
        if (made) asf_free(nullptr, rec);
        asf_free(nullptr, text);
        return asf_set_error(st, ASF_E_NOMEM, err, PIPE_SRC, __LINE__), -1;
    }
    memset(rec, 0, sizeof *rec);
    /* The service field stays empty: a local pipe has none. */
    snprintf(text, DRV_PEER_TEXT_MAX, "%s||ipcpip", host);
    rec->kind = 8;
    rec->text = text;
    rec->area = addr;
    *peer = rec;
    return 0;
}

int32_t pipe_write(DriverConn *dc, rscbufctl *buf, AsfStatus *st)
{
    PipePriv *p = priv_of(dc);
    if (p == nullptr || buf == nullptr || st == nullptr)
        return asf_set_error(st, DRV_E_PIPEWRITE, OS_EBADF, PIPE_SRC, __LINE__), -1;
    bool callers = buf->type == -2;
    /* Until the whole buffer is gone: a pipe may take less at once. */
    while (buf->size > 0) {
        DWORD done = 0;
        if (p->write_handle == nullptr || !WriteFile(p->write_handle, buf->p, (DWORD)buf->size, &done, nullptr)) {
            DWORD err = p->write_handle == nullptr ? ERROR_BROKEN_PIPE : GetLastError();
            close_both(p);
            give_back(st, DRV_SLOT_SEND, buf, callers);
            if (peer_gone(err))
                asf_set_error(st, DRV_E_CLOSED, OS_EPIPE, PIPE_SRC, __LINE__);
            else
                asf_set_error(st, DRV_E_PIPEWRITE, w32err_to_errno(err), PIPE_SRC, __LINE__);
            return -1;
        }
        buf->p += done;
        buf->size -= (int32_t)done;
    }
    if (!callers) {
        buf->p = buf->buff + buf->p_offset;
        buf->size = buf->lbuff - buf->p_offset;
        give_back(st, DRV_SLOT_SEND, buf, false);
    }
    return 0;
}

int32_t pipe_read(DriverConn *dc, rscbufctl **bufp, AsfStatus *st)
{
    PipePriv *p = priv_of(dc);
    if (p == nullptr || bufp == nullptr || st == nullptr)
        return asf_set_error(st, DRV_E_PIPEREAD, OS_EBADF, PIPE_SRC, __LINE__), -1;
    bool callers = *bufp != nullptr;
    rscbufctl *b = *bufp;
    if (!callers && asf_assoc_take_buffer(st->ascid, DRV_SLOT_RECV, &b) != 0)
        return asf_set_error(st, DRV_E_PIPEREAD, OS_ENOMEM, PIPE_SRC, __LINE__), -1;
    if ((dc->flags & DRV_ACCEPTED) && (dc->start_mark & 0x2)) {
        dc->start_mark = 0;
        if (pipe_read_first(dc, b, st) != 0) {
            asf_set_error(st, DRV_E_ADDRESS, st->oserr, PIPE_SRC, __LINE__);
            give_back(st, DRV_SLOT_RECV, b, callers);
            return -1;
        }
        *bufp = b;
        return 0;
    }
    DWORD got = 0;
    DWORD err = ERROR_BROKEN_PIPE;
    bool read_ok = p->read_handle != nullptr && ReadFile(p->read_handle, b->buff, (DWORD)b->lbuff, &got, nullptr);
    if (p->read_handle != nullptr && !read_ok) err = GetLastError();
    /* No byte from a pipe means its other end is closed: a read that keeps
    ** answering nothing would otherwise be taken again and again. */
    if (!read_ok || (got == 0 && b->lbuff > 0)) {
        close_both(p);
        give_back(st, DRV_SLOT_RECV, b, callers);
        if (peer_gone(err))
            asf_set_error(st, DRV_E_CLOSED, OS_EPIPE, PIPE_SRC, __LINE__);
        else
            asf_set_error(st, DRV_E_PIPEREAD, w32err_to_errno(err), PIPE_SRC, __LINE__);
        return -1;
    }
    b->size = (int32_t)got;
    b->p = b->buff;
    *bufp = b;
    return 0;
}

int32_t pipe_close(DriverConn *dc, int32_t code, AsfStatus *st)
{
    PipePriv *p = priv_of(dc);
    if (p == nullptr) return 0;
    if ((code & 0x100) == 0) {
        dc->flags |= DRV_CLOSED;
        close_both(p);
    }
    drv_free_buffers(dc, st != nullptr ? st->ascid : nullptr, st);
    dc->priv = nullptr;
    return 0;
}

int32_t pipe_import(DriverConn *, asf_pool *, AsfStatus *)
{
    return -1;
}

int32_t pipe_unsupported(DriverConn *, int32_t, AsfStatus *st)
{
    return drv_not_supported(st, "ipcpip", PIPE_SRC, __LINE__);
}

int32_t pipe_interrupt_setup(asf_assoc *, DriverConn *)
{
    return -1;
}
