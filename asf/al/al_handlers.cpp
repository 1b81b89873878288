/*
** The request handlers and completions of the connection layer. Handlers
** are thin: they set the association's kind, call the body of the request
** (the connect loop, the connect-request layer, the transport layer or the
** server-side bodies) and, when a half-open association is left behind,
** abort and drop it. Completions link associations into the layer's lists
** and set their states. Also the layer's initialise and exec-prepare
** sequences, the dynamic listener and the inquire codes.
*/
#include "asf/al/al_internal.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "asf/al/al_connect.h"
#include "asf/csm/asf_csm.h"
#include "asf/ns/ns_server.h"
#include "asf/pfslsqi/pf_connect.h"
#include "asf/tl/tl_api.h"
#include "oslib/os_const.h"
#include "oslib/os_net.h"
#include "oslib/os_thread.h"

/* The dynamic listener writes its address into the caller's target text,
** whose size the request does not carry: callers give this many bytes. */
#define AL_LISTENER_TEXT_MAX 390

namespace
{

// Returns -1 so that a caller can record the error and leave in one statement. The line is a
// parameter because __LINE__ written in here would name this helper and not the place that failed.
int32_t fail(AsfStatus *status, int32_t code, int32_t line)
{
    asf_set_error(status, code, 0, ASF_SRC, line);
    return -1;
}

/* Aborts (mode 0) and drops the association of status, as every failed
** open does; the caller's time-out goes with the abort. */
void abort_and_drop(AsfStatus *status, AsfAssocBody *body)
{
    AsfRequest abort_req;
    req_init(ASF_REQ_ABORT, &abort_req);
    // The abort works on a status of its own because al_do_disconnect zeroes asfcode and oserr in
    // the one it is given. The caller's status thus still holds the error that led here.
    AsfStatus st;
    memset(&st, 0, sizeof st);
    st.flags = ASF_SYNC;
    st.timeout = status->timeout;
    st.ascid = status->ascid;
    al_assoc_drop(&st, body, &abort_req);
}

/* A new server association for an accept (types 4 and 22). */
int32_t new_server_assoc(AsfStatus *status, AsfRequest *req, asf_assoc **out)
{
    AsfAcceptParams *p = &req->p.accept;
    // The caller's link area reads as down while the association is half open; al_reply_done sets
    // it back to 0 once the reply has gone out.
    if (p->link != nullptr) p->link->down = 1;
    asf_assoc *n = asf_assoc_new(status, ASF_KIND_SERVER, p->link);
    if (n == nullptr) return -1;
    if (!asf_assoc_valid(n)) return fail(status, ASF_E_BADASSOC, __LINE__);
    asf_assoc *listener = status->ascid;
    AsfAssocBody *b = n->body;
    // The new association borrows the status and request of the receive pending on the listener,
    // together with the listener's state. al_accept_done clears the borrowed pair again when the
    // accept has succeeded.
    if (asf_assoc_valid(listener)) {
        AsfPending *lp = &listener->body->pending[ASF_PEND_RECV];
        b->pending[ASF_PEND_RECV].caller_status = lp->caller_status;
        b->pending[ASF_PEND_RECV].caller_req = lp->caller_req;
        al_state_set(b, al_state_get(listener->body));
    }
    b->kind = ASF_KIND_SERVER;
    if ((p->flags & ASF_ASSOC_LOCK) != 0) n->flags |= ASF_ASSOC_LOCK;
    p->newassoc = n;
    *out = n;
    return 0;
}

// Shared by both accept handlers. status->ascid stays the listener throughout, while the new
// association travels as its body, so the two must not be mixed up when something fails.
int32_t accept_common(AsfStatus *status, AsfRequest *req, bool transport)
{
    asf_assoc *n = nullptr;
    if (new_server_assoc(status, req, &n) != 0) return -1;
    /* The body accepts on the listener (status->ascid) into n. */
    int32_t rc = transport ? al_do_accept_transport(status, n->body, &req->p.accept)
                           : al_do_accept_request(status, n->body, &req->p.accept);
    // Both conditions are needed: a non-zero result with asfcode at 0 or above leaves the new
    // association in place for the caller.
    if (rc != 0 && status->asfcode < 0) {
        AsfStatus st = *status;
        // The copied status is pointed at the new association so that the abort hits it and not
        // the listener, which goes on serving. After a transport accept the abort runs with
        // time-out -1 instead of the caller's.
        st.ascid = n;
        st.timeout = transport ? -1 : status->timeout;
        abort_and_drop(&st, n->body);
    }
    return rc;
}

} // namespace

// Takes no action and reports success; al_abort calls it after saving a request and ignores the
// result.
int32_t al_abort_hook(asf_assoc *)
{
    return 0;
}

int64_t al_time_now(void)
{
    return (int64_t)time(nullptr);
}

// Brings the layer up in a fixed order: global record, identity, the pf hook, the transport layer,
// then the take-over of inherited associations. Each stage runs only while rc is still 0, so the
// first failure skips the rest.
int32_t al_init(AsfStatus *status, AsfAssocBody *, AsfRequest *req)
{
    status->ascid = nullptr;
    int32_t rc = 0;
    uint32_t flags = req->p.init.flags;
    // Flag 0x10 asks for the process-wide record. A second initialise in the same process finds
    // the record and skips this block, so its mutex and lists are not replaced under running
    // associations.
    if ((flags & 0x10) != 0 && asf_global_get(0) == nullptr) {
        auto *g = (asf_global *)asf_calloc(nullptr, sizeof(asf_global));
        if (g == nullptr) return fail(status, ASF_E_NOMEM, __LINE__);
        if (asf_mutex_create(&g->mutex, "asf_global", 0) != 0) {
            // The record is not published yet, so nobody else can hold it and a plain free is
            // enough.
            asf_free(nullptr, g);
            asf_set_error(status, ASF_E_NOMEM, OS_ENOMEM, ASF_SRC, __LINE__);
            return -1;
        }
        g->dbg_stream = stderr;
        // Published after the mutex and the debug stream are set, so whoever fetches the record
        // finds both ready.
        al_global_publish(g);
        if (asf_debug_init() != 0) return fail(status, ASF_E_DEBUG, __LINE__);
        if (al_global_init(&req->p.init, status) != 0) rc = -1;
    }
    if (rc == 0 && al_identity_init(status, flags) != 0) rc = -1;
    if (rc == 0 && pf_init_hook(status, flags) != 0) rc = -1;
    if (rc == 0 && tl_init(status, &req->p.init) != 0) rc = -1;
    // Inheriting needs both bits, so flags 0x10010 qualifies while 0x10000 alone does not. Global
    // data comes first, then servers, listeners and clients; a failure skips the kinds still to
    // come and abandons the take-over.
    if (rc == 0 && (flags & 0x10) != 0 && (flags & 0x10000) != 0) {
        static const int32_t order[] = {ASF_KIND_SERVER, ASF_KIND_LISTENER, ASF_KIND_CLIENT};
        if (al_inherit_global(status) != 0) rc = -1;
        for (int32_t kind : order)
            if (rc == 0 && al_inherit_assocs(kind, status, &req->p.init) != 0) rc = -1;
        if (rc != 0) al_inherit_abandon();
        // al_exec_prepare sets this mark when it gives the record up; a completed take-over makes
        // this process the owner again.
        if (rc == 0 && asf_global_get(0) != nullptr) asf_global_get(0)->handed_over = 0;
    }
    status->ascid = nullptr;
    return rc;
}

// Kinds 1 and 2 go straight to the transport layer. Kinds 0 and 3 are linked into the global
// listener list and opened by al_do_listen; kind 3 first makes up its own address and afterwards
// publishes it in a file.
int32_t al_listen(AsfStatus *status, AsfAssocBody *body, AsfRequest *req)
{
    AsfListenParams *p = &req->p.listen;
    if (body == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    body->kind = ASF_KIND_LISTENER;
    p->handle = status->ascid;
    // The lock bit shares the flag word with the listen kind and has to be masked off first:
    // ASF_ASSOC_LOCK | 3 still means kind 3.
    uint32_t kind = p->flags & ~(uint32_t)ASF_ASSOC_LOCK;
    asf_global *g = asf_global_get(0);
    asf_assoc *a = status->ascid;
    if (kind == 1 || kind == 2) return tl_listen(status, nullptr, (int32_t)kind);
    if (kind != 0 && kind != 3) return fail(status, ASF_E_LISTENKIND, __LINE__);

    char target[AL_LISTENER_TEXT_MAX];
    if (kind == 3) {
        char host[258];
        if (os_gethostname(host, 257) != 0) return fail(status, ASF_E_NOMEM, __LINE__);
        char server[NS_INLINE_MAX + 1] = "";
        char database[NS_DB_MAX + 1] = "";
        if (p->target.kind == 3 && p->target.text != nullptr &&
            ns_split_db_server(p->target.text, server, database) != 0) {
            // A text that cannot be split is no error here; the address is then built with an
            // empty server name.
            server[0] = '\0';
        }
        char proto[9] = "ipcshm";
        if (p->protocol[0] != '\0') {
            // The protocol field is copied as eight raw bytes that may fill it without a
            // terminator, hence the ninth byte set by hand.
            memcpy(proto, p->protocol, 8);
            proto[8] = '\0';
        }
        int n;
        // The transport is read from the fourth character on. The default ipcshm has shm there and
        // so takes the other branch, which writes port 0 and the server name.
        if (strncmp(proto + 3, "tcp", 3) == 0) {
            // The port is derived from the clock. The mask 0x4fff keeps bit 14 and the low twelve
            // bits, so the result lies in 20480 to 24575 or 36864 to 40959. Time 1000000 (0xF4240)
            // gives 0x4240 = 16960 and port 37440; two calls within the same second get the same
            // port.
            int port = 20480 + (int)((int64_t)time(nullptr) & 0x4fff);
            n = snprintf(target, sizeof target, "%s%s%d%s%s%c", host, "|", port, "|", proto, '\n');
        } else {
            n = snprintf(target, sizeof target, "%s|0|%s\n", host, server);
        }
        // snprintf returns the length it needed, so n at or above the buffer size means a cut-off
        // address, which is refused. The caller must also supply a target text, since the address
        // is handed back through it.
        if (n < 0 || n >= (int)sizeof target || p->target.text == nullptr)
            return fail(status, ASF_E_BADARG, __LINE__);
        // The extra byte carries the terminator. With the kind set to 1 the target now reads as an
        // ordinary address, and al_do_listen works from it like one the caller had supplied.
        memcpy(p->target.text, target, (size_t)n + 1);
        p->target.kind = 1;
    }
    body->link = p->link;
    if (p->link != nullptr) a->link = p->link;
    // Linked before the listen is tried, so that the drop after a failure finds the association in
    // the listener list. body->kind must already be ASF_KIND_LISTENER by then, as the drop picks
    // the list by kind.
    if (g == nullptr || al_list_insert(a, &body->next, g->mutex, &g->listeners, &g->nlisteners) != 0)
        return fail(status, ASF_E_BADASSOC, __LINE__);
    if (al_do_listen(status, body, p) != 0) {
        abort_and_drop(status, body);
        // Set after the drop, which leaves the state at ASF_ST_DROPPED; in the opposite order the
        // failure would be overwritten.
        al_state_set(body, ASF_ST_FAILED);
        if (a->link != nullptr) a->link->down = 1;
        return -1;
    }
    if (a->link != nullptr) a->link->down = 0;
    if (kind == 3) {
        int32_t fd;
        do {
            errno = 0;
            // O_EXCL turns an address file that already exists into a failure instead of
            // overwriting it. The open is repeated only when a signal interrupted it, and errno is
            // cleared first so that an old value cannot keep the loop going.
            fd = os_file_open("QRVNTMP/.dynamic_listener", O_RDWR | O_APPEND | O_CREAT | O_EXCL, 0664);
        } while (fd < 0 && errno == OS_EINTR);
        if (fd < 0) return -1;
        os_file_write(fd, p->target.text, (uint32_t)strlen(p->target.text));
        os_file_close(fd);
    }
    return 0;
}

int32_t al_lookup(AsfStatus *status, AsfAssocBody *, AsfRequest *req)
{
    AsfLookupParams *p = &req->p.lookup;
    // Any mode but 0 succeeds without resolving anything and leaves p->list as it was.
    if (p->mode != 0) return 0;
    LoginRequest login;
    // The resolver is given a zeroed login, so no user or password takes part in a plain lookup.
    memset(&login, 0, sizeof login);
    ConnectTarget target = {p->target.kind, p->target.text};
    uint32_t flags = 0;
    return ns_resolve(status, 0, &login, &target, &p->list, p->env, &flags);
}

int32_t al_connect(AsfStatus *status, AsfAssocBody *body, AsfRequest *req)
{
    if (body == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    body->kind = ASF_KIND_CLIENT;
    asf_assoc *a = status->ascid;
    // The link stays marked down until al_connect_done reports the outcome.
    if (asf_assoc_valid(a) && a->link != nullptr) a->link->down = 1;
    return al_do_connect(status, &req->p.connect);
}

int32_t al_accept_request(AsfStatus *status, AsfAssocBody *, AsfRequest *req)
{
    return accept_common(status, req, false);
}

int32_t al_accept_transport(AsfStatus *status, AsfAssocBody *, AsfRequest *req)
{
    return accept_common(status, req, true);
}

int32_t al_reply(AsfStatus *status, AsfAssocBody *body, AsfRequest *req)
{
    if (body == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    body->kind = ASF_KIND_SERVER;
    return al_do_reply(status, body, &req->p.reply);
}

int32_t al_service_accept(AsfStatus *status, AsfAssocBody *body, AsfRequest *req)
{
    if (body == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    body->kind = ASF_KIND_SERVER;
    return al_do_service_accept(status, body, &req->p.service);
}

int32_t al_receive_request(AsfStatus *status, AsfAssocBody *, AsfRequest *req)
{
    // The association at work is the one named in the request, not status->ascid. On an error it
    // is therefore the named one that is aborted and dropped, through a status copy aimed at it.
    asf_assoc *named = req->p.accept.newassoc;
    int32_t rc = al_do_receive_request(status, named, &req->p.accept);
    if (rc != 0 && status->asfcode < 0 && asf_assoc_valid(named)) {
        AsfStatus st = *status;
        st.ascid = named;
        abort_and_drop(&st, named->body);
    }
    return rc;
}

// Sends from the association's own send buffer and refuses any other. The caller gets that buffer
// from al_get_send_buffer.
int32_t al_send(AsfStatus *status, AsfAssocBody *, AsfRequest *req)
{
    asf_assoc *a = status->ascid;
    rscbufctl *parked = a->sendbuf;
    rscbufctl *given = req->p.data.buf;
    if (parked != nullptr && parked == given) {
        if (given->size > 0) return pf_send(status, &req->p.data);
        // With nothing to send the buffer is just rewound for filling: p goes behind the reserved
        // head and size becomes the room left. With lbuff 4096 and p_offset 64, size becomes 4032.
        // The call counts as a success.
        given->p = given->buff + given->p_offset;
        given->size = given->lbuff - given->p_offset;
        return 0;
    }
    if (parked != nullptr) {
        // A foreign or null buffer is rejected, but the association's own one is rewound as well,
        // so whatever was put into it is given up.
        parked->p = parked->buff + parked->p_offset;
        parked->size = parked->lbuff - parked->p_offset;
    }
    return fail(status, ASF_E_BADARG, __LINE__);
}

int32_t al_receive(AsfStatus *status, AsfAssocBody *, AsfRequest *req)
{
    int32_t rc = pf_receive(status, &req->p.data);
    /* The caller's own memory stays marked as the caller's. */
    if (rc == 0 && req->p.data.buf != nullptr && req->p.data.value16 != ASF_DATA_CALLERS)
        req->p.data.buf->type = -1;
    return rc;
}

int32_t al_interrupt(AsfStatus *status, AsfAssocBody *, AsfRequest *req)
{
    return pf_interrupt(status, &req->p.value);
}

int32_t al_disconnect(AsfStatus *status, AsfAssocBody *body, AsfRequest *req)
{
    return al_do_disconnect(status, body, ASF_REQ_DISCONNECT, &req->p);
}

// Saves the abort rather than carrying it out: with a send, receive or interrupt pending, the
// request and status are kept in the body. With nothing pending, or no body, it returns 0 and
// changes nothing.
int32_t al_abort(AsfStatus *status, AsfAssocBody *body, AsfRequest *req)
{
    if (body == nullptr) return 0;
    bool busy = al_pending_busy(&body->pending[ASF_PEND_SEND]) != 0 ||
                al_pending_busy(&body->pending[ASF_PEND_RECV]) != 0 ||
                al_pending_busy(&body->pending[ASF_PEND_INTR]) != 0;
    if (busy) {
        // Stored by value, so the caller's request and status need not outlive this call.
        body->saved_abort_req = *req;
        body->saved_abort_status = *status;
        al_abort_hook(status->ascid);
    }
    return 0;
}

int32_t al_release(AsfStatus *status, AsfAssocBody *, AsfRequest *)
{
    int32_t rc = tl_release(status, status->timeout);
    // Cleared whatever tl_release returned, so the caller cannot go on using the handle through
    // this status; rc is the sole sign of a failed release.
    status->ascid = nullptr;
    return rc;
}

// Codes come in pairs: the plain code reads and the same code with 0x100 added sets, as with 8 and
// 0x108. Codes 4 and 0x104 are handled before the association check and so work without one; 0x104
// is accepted without effect.
int32_t al_inquire(AsfStatus *status, AsfAssocBody *body, AsfRequest *req)
{
    AsfInquireParams *p = &req->p.inquire;
    asf_global *g = asf_global_get(0);
    if (p->code == 4) {
        p->value = g != nullptr ? &g->value_a : nullptr;
        return 0;
    }
    if (p->code == 0x104) return 0;
    asf_assoc *a = status->ascid;
    if (body == nullptr || !asf_assoc_valid(a)) return fail(status, ASF_E_BADASSOC, __LINE__);
    switch (p->code) {
    case 8:
        // Hands out a pointer to the live flags, not a copy; it is good only as long as the
        // association exists.
        p->value = &a->flags;
        return 0;
    case 0x108:
        if (p->value == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
        a->flags = *(uint32_t *)p->value;
        return 0;
    case 0x10:
        p->value = a->link;
        return 0;
    case 0x110: {
        // Without an area from the caller the association falls back on its built-in one. A
        // caller's area must stay in place as long as it is attached, because both the association
        // and its body keep the pointer.
        asf_link_status *area = p->value != nullptr ? (asf_link_status *)p->value : &a->own_link;
        area->down = 0;
        area->oob = 0;
        a->link = area;
        body->link = area;
        // The out-of-band receive buffer points straight into the link area. It has to move along
        // with the area, or arriving data would land in the old one. Its length of 1 leaves room
        // for a single byte.
        if (a->oob_recvbuf != nullptr) {
            a->oob_recvbuf->buff = &area->oob;
            a->oob_recvbuf->p = &area->oob;
            a->oob_recvbuf->lbuff = 1;
            a->oob_recvbuf->p_offset = 0;
        }
        return 0;
    }
    default:
        return al_do_inquire(status, p);
    }
}

int32_t al_exec_prepare(AsfStatus *status, AsfAssocBody *, AsfRequest *req)
{
    asf_global *g = asf_global_get(0);
    int32_t rc = 0;
    if (g == nullptr) return fail(status, ASF_E_NOTINIT, __LINE__);
    // Bit 0 chooses between handing the associations over and aborting them. The abort goes
    // through clients, listeners and servers and stops at the first list that fails.
    if ((req->p.value.value & 1) != 0) {
        if (al_handover_prepare(status) != 0) rc = -1;
    } else {
        if (al_abort_list(g->clients, status) != 0 || al_abort_list(g->listeners, status) != 0 ||
            al_abort_list(g->servers, status) != 0)
            rc = -1;
    }
    if (rc == 0 && al_exec_hook(status, nullptr) != 0) rc = -1;
    if (rc == 0 && pf_exec_hook(status, nullptr) != 0) rc = -1;
    if (rc == 0 && tl_exec_cleanup(status, nullptr) != 0) rc = -1;
    if (rc == 0) {
        // The global record is marked and freed only after the unload succeeded. If the unload
        // fails, the record is kept, its mark is untouched and the request still returns 0.
        if (asf_csm_unload(status) == 0) {
            g->handed_over = 1;
            rc = al_global_free(status);
        } else {
            rc = 0;
        }
    }
    status->ascid = nullptr;
    return rc;
}

int32_t al_get_send_buffer(AsfStatus *status, AsfAssocBody *, AsfRequest *req)
{
    asf_assoc *a = status->ascid;
    if (a->sendbuf == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    // The buffer is lent, not given away: the association keeps its pointer, and al_send compares
    // against it.
    a->sendbuf->type = -1;
    req->p.buffer.buf = a->sendbuf;
    return 0;
}

int32_t al_release_buffer(AsfStatus *, AsfAssocBody *, AsfRequest *)
{
    return 0;
}

// Closes the connection and frees what the body owns, but leaves the lists, the state and the
// association itself alone. al_disconnect_done or al_assoc_drop does the unlinking.
int32_t al_do_disconnect(AsfStatus *status, AsfAssocBody *body, int32_t type, AsfRequestArea *p)
{
    if (status == nullptr) return -1;
    status->asfcode = 0;
    status->oserr = 0;
    if (body == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    int32_t code = type == ASF_REQ_ABORT ? 10 : type;
    AsfDisconnectParams info;
    memset(&info, 0, sizeof info);
    if (p != nullptr) {
        // The request area holds different parameters by request type, so type decides which
        // member may be read. Anything but a disconnect supplies just its value as the code; a
        // null area leaves info zeroed.
        if (type == ASF_REQ_DISCONNECT)
            info = p->disconnect;
        else
            info.code = p->value.value;
    }
    int32_t rc = pf_close(status, code, &info);
    // A failed ordinary disconnect stops here with everything still owned by the body. An abort
    // (code 10) frees it all regardless and reports the close error at the end.
    if (rc != 0 && code != 10) return rc;
    if (body->kind == ASF_KIND_CLIENT) {
        asf_service_free(nullptr, body->service);
        body->service = nullptr;
        asf_payload_free(nullptr, body->payload);
        body->payload = nullptr;
    } else if (body->kind == ASF_KIND_SERVER || body->kind == ASF_KIND_LISTENER) {
        asf_service_free(nullptr, body->service);
        // Each pointer is cleared after its free because this body can run twice on one
        // association, a disconnect followed by a drop; the second pass must not meet a stale
        // pointer.
        body->service = nullptr;
        asf_payload_free(nullptr, body->payload);
        body->payload = nullptr;
        asf_env_free(nullptr, body->env);
        body->env = nullptr;
    }
    asf_identity_clear(nullptr, &body->peer);
    asf_free(nullptr, body->login_name);
    body->login_name = nullptr;
    /* A server association keeps a copy of its listener's entry (it may
    ** outlive the listener): every kind frees its own. */
    if (body->entry != nullptr) {
        asf_server_entry_free(nullptr, body->entry, 1);
        body->entry = nullptr;
    }
    return rc;
}

/* ---- completions ---- */

int32_t al_connect_done(AsfStatus *status, AsfAssocBody *body)
{
    asf_assoc *a = status->ascid;
    if (body == nullptr || !asf_assoc_valid(a)) return -1;
    AsfRequest *req = body->pending[ASF_PEND_SEND].caller_req;
    // A rejection is let through: the association is still linked and its handle returned, but it
    // ends in state ASF_ST_FAILED with result -1. Other errors drop the association at once.
    if (status->asfcode != 0 && status->asfcode != ASF_REJECTED) {
        abort_and_drop(status, body);
        al_state_set(body, ASF_ST_FAILED);
        if (a->link != nullptr) a->link->down = 1;
        return -1;
    }
    asf_global *g = asf_global_get(0);
    asf_assoc *parent = req != nullptr ? req->p.connect.parent : nullptr;
    int32_t rc;
    // A client with a parent is linked into the parent's children under the parent's mutex;
    // without one it joins the global client list under the global mutex.
    if (parent != nullptr) {
        if (!asf_assoc_valid(parent)) return fail(status, ASF_E_BADASSOC, __LINE__);
        body->parent = parent;
        rc = al_list_insert(a, &body->next, parent->mutex, &parent->body->children, &parent->body->nchildren);
    } else {
        rc = g != nullptr ? al_list_insert(a, &body->next, g->mutex, &g->clients, &g->nclients) : -1;
    }
    if (rc != 0) return fail(status, ASF_E_BADASSOC, __LINE__);
    if (req != nullptr) req->p.connect.handle = a;
    al_state_set(body, status->asfcode == ASF_REJECTED ? ASF_ST_FAILED : ASF_ST_OPEN);
    if (a->link != nullptr) a->link->down = 0;
    return status->asfcode == 0 ? 0 : -1;
}

int32_t al_accept_done(AsfStatus *status, AsfAssocBody *body)
{
    if (status->asfcode != 0 || body == nullptr) return status->asfcode == 0 ? 0 : -1;
    asf_global *g = asf_global_get(0);
    asf_assoc *a = al_body_assoc(body);
    if (g == nullptr || al_list_insert(a, &body->next, g->mutex, &g->servers, &g->nservers) != 0)
        return fail(status, ASF_E_BADASSOC, __LINE__);
    // The association is accepted but not yet answered; al_reply_done moves it on to ASF_ST_OPEN.
    al_state_set(body, ASF_ST_OPENING);
    body->pending[ASF_PEND_RECV].caller_status = nullptr;
    body->pending[ASF_PEND_RECV].caller_req = nullptr;
    return 0;
}

int32_t al_reply_done(AsfStatus *status, AsfAssocBody *body)
{
    if (body == nullptr) return -1;
    asf_assoc *a = al_body_assoc(body);
    AsfRequest *req = body->pending[ASF_PEND_SEND].caller_req;
    // A reply that was sent without error but carried a rejection does not open the association.
    // It is dropped below, and the result is still 0 because the sending itself worked.
    if (status->asfcode == 0 && (req == nullptr || req->p.reply.kind != ASF_REJECTED)) {
        al_state_set(body, ASF_ST_OPEN);
        if (a->link != nullptr) a->link->down = 0;
        return 0;
    }
    abort_and_drop(status, body);
    return status->asfcode == 0 ? 0 : -1;
}

int32_t al_interrupt_done(AsfStatus *, AsfAssocBody *)
{
    return 0;
}

int32_t al_disconnect_done(AsfStatus *status, AsfAssocBody *body)
{
    if (body == nullptr) return -1;
    if (status->asfcode != 0) {
        // After a failed disconnect the association stays in its list, merely marked as failed.
        al_state_set(body, ASF_ST_FAILED);
        return 0;
    }
    asf_assoc *a = al_body_assoc(body);
    asf_global *g = asf_global_get(0);
    asf_assoc *parent = body->parent;
    // Stays -1 when no branch applies, such as without a global record; state and link are then
    // left untouched.
    int32_t rc = -1;
    if (body->kind == ASF_KIND_CLIENT && asf_assoc_valid(parent) && parent->body->kind == ASF_KIND_SERVER)
        rc = al_list_remove(parent->mutex, &parent->body->children, a, &parent->body->nchildren);
    else if (g != nullptr && body->kind == ASF_KIND_CLIENT)
        rc = al_list_remove(g->mutex, &g->clients, a, &g->nclients);
    else if (g != nullptr && body->kind == ASF_KIND_LISTENER)
        rc = al_list_remove(g->mutex, &g->listeners, a, &g->nlisteners);
    else if (g != nullptr)
        rc = al_list_remove(g->mutex, &g->servers, a, &g->nservers);
    if (rc == 0) {
        al_state_set(body, ASF_ST_RELEASED);
        if (a->link != nullptr) a->link->down = 1;
    }
    return rc;
}

int32_t al_service_accept_done(AsfStatus *, AsfAssocBody *)
{
    return 0;
}
int32_t al_nop(AsfStatus *status, AsfAssocBody *body, AsfRequest *req)
{
    (void)status;
    (void)body;
    (void)req;
    return 0;
}

// Takes an association out of service: pending requests are marked, the connection closed, the
// list entry removed and any handover descriptor closed. Later steps run even if earlier ones
// failed. The association's own memory is not freed here, so callers may still set its state, as
// al_listen does.
int32_t al_assoc_drop(AsfStatus *status, AsfAssocBody *body, AsfRequest *req)
{
    if (body == nullptr || req == nullptr) return asf_set_error(status, ASF_E_BADARG, 0, ASF_SRC, __LINE__), -1;
    asf_assoc *a = al_body_assoc(body);
    /* A request still running on it must see the drop when it completes. */
    al_pending_mark_abort(body);
    int32_t rc_disc = al_do_disconnect(status, body, req->type, &req->p);
    al_state_set(body, ASF_ST_ABORTING);

    int32_t rc_unlink = 0;
    asf_global *g = asf_global_get(0);
    asf_assoc *parent = body->parent;
    // A client below a valid server parent comes off that parent's children list under the
    // parent's mutex. This case is tested first because the kind alone would lead to the global
    // client list.
    if (body->kind == ASF_KIND_CLIENT && asf_assoc_valid(parent) && parent->body->kind == ASF_KIND_SERVER) {
        rc_unlink = al_list_remove(parent->mutex, &parent->body->children, a, &parent->body->nchildren);
    } else if (body->kind == ASF_KIND_CLIENT || body->kind == ASF_KIND_LISTENER || body->kind == ASF_KIND_SERVER) {
        if (g == nullptr) {
            rc_unlink = -1;
        } else if (body->kind == ASF_KIND_CLIENT) {
            rc_unlink = al_list_remove(g->mutex, &g->clients, a, &g->nclients);
        } else if (body->kind == ASF_KIND_LISTENER) {
            rc_unlink = al_list_remove(g->mutex, &g->listeners, a, &g->nlisteners);
        } else {
            rc_unlink = al_list_remove(g->mutex, &g->servers, a, &g->nservers);
        }
    }

    al_state_set(body, ASF_ST_DROPPED);
    if (body->handover_valid == 1) {
        int32_t rc;
        do {
            errno = 0;
            rc = os_file_close(body->handover_fd);
        } while (rc != 0 && errno == OS_EINTR);
        // Cleared so that a second drop does not close the same descriptor number, which may
        // belong to another file by then.
        body->handover_valid = 0;
    }
    // The disconnect error wins over the unlink error: with rc_disc 0 and rc_unlink -1 the result
    // is -1, but a failed close hides what the unlink returned.
    return rc_disc != 0 ? rc_disc : rc_unlink;
}
