/*
** The connection layer's one entry, asf_request: it checks a request,
** finds or creates the association it concerns, checks the request against
** the association's state, runs the handler and completion of the request
** type, and copies the outcome back into the caller's status block. Also
** the request and state tables and asf_set_error, through which every layer
** of the connection stack records a failure.
*/
#include "asf/al/al_internal.h"

#include <cerrno>
#include <cstring>

#include "oslib/os_string.h"
#include "oslib/os_thread.h"

/* ---- tables ---- */

#define CAT_C 2
#define CAT_O 4
#define DIR_I 0
#define DIR_O 1
#define DIR_NA 2

const AsfRequestRow asf_request_table[ASF_REQ_MAX + 1] = {
    {al_init, nullptr, CAT_O, DIR_NA},
    {al_listen, nullptr, CAT_C, DIR_I},
    {al_lookup, nullptr, CAT_O, DIR_NA},
    {al_connect, al_connect_done, CAT_C, DIR_O},
    {al_accept_request, al_accept_done, CAT_C, DIR_I},
    {al_reply, al_reply_done, CAT_C, DIR_O},
    {al_send, nullptr, CAT_O, DIR_O},
    {al_receive, nullptr, CAT_O, DIR_I},
    {al_interrupt, al_interrupt_done, CAT_O, DIR_NA},
    {al_disconnect, al_disconnect_done, CAT_C, DIR_O},
    {al_abort, nullptr, CAT_C, DIR_O},
    {al_release, nullptr, CAT_O, DIR_NA},
    {al_inquire, nullptr, CAT_O, DIR_NA},
    {al_exec_prepare, nullptr, CAT_O, DIR_NA},
    {al_nop, nullptr, CAT_O, DIR_NA},
    {al_nop, nullptr, CAT_O, DIR_NA},
    {al_get_send_buffer, nullptr, CAT_O, DIR_NA},
    {al_release_buffer, nullptr, CAT_O, DIR_NA},
    {nullptr, nullptr, CAT_O, DIR_NA},
    {nullptr, nullptr, CAT_O, DIR_NA},
    {al_service_accept, al_service_accept_done, CAT_O, DIR_NA},
    {al_receive_request, al_accept_done, CAT_C, DIR_I},
    {al_accept_transport, nullptr, CAT_C, DIR_I},
};

/* A cell that lets the request through (Y) or refuses it (N). */
#define Y(s) {s, 0}
#define N(s) {s, -1}
#define PASS_ROW {Y(0), Y(1), Y(2), Y(3), Y(4), Y(5), Y(6), Y(7), Y(8)}

const AsfStateCell asf_state_table[20][9] = {
    /* 3 connect */ {Y(2), N(1), N(2), N(3), N(4), N(5), N(6), N(7), N(8)},
    /* 4 accept */ {Y(2), N(1), N(2), N(3), N(4), N(5), N(6), N(7), N(8)},
    /* 5 reply */ {N(0), N(1), Y(1), N(3), N(4), N(5), N(6), N(7), N(8)},
    /* 6 send */ {N(0), Y(1), Y(2), N(3), N(4), N(5), N(6), N(7), N(8)},
    /* 7 receive */ {N(0), Y(1), Y(2), N(3), N(4), N(5), N(6), N(7), N(8)},
    /* 8 interrupt */ {N(0), Y(1), N(2), N(3), N(4), N(5), N(6), N(7), N(8)},
    /* 9 disconnect */ {N(0), Y(5), N(2), N(3), N(4), N(5), N(6), N(8), N(8)},
    /* 10 abort */ {N(0), Y(4), Y(4), Y(4), N(4), Y(4), N(6), N(8), Y(4)},
    /* 11 .. 20 */ PASS_ROW, PASS_ROW, PASS_ROW, PASS_ROW, PASS_ROW,
    PASS_ROW, PASS_ROW, PASS_ROW, PASS_ROW, PASS_ROW,
    /* 21 receive request */ {Y(2), N(1), Y(2), N(3), N(4), N(5), N(6), N(7), N(8)},
    /* 22 accept transport */ {Y(2), N(1), N(2), N(3), N(4), N(5), N(6), N(7), N(8)},
};

#undef Y
#undef N
#undef PASS_ROW

/* Sizes of the parameter areas by request type; 0 for 18 and 19. */
static const int32_t g_area_size[ASF_REQ_MAX + 1] = {
    112, 88, 56, 144, 88, 72, 24, 24, 16, 24, 16, 16, 16, 16, 24, 24, 16, 16, 0, 0, 56, 88, 88,
};

int32_t al_pending_index(int32_t type)
{
    /* Every request looks its record up twice: by table. */
    constexpr int8_t S = ASF_PEND_SEND, R = ASF_PEND_RECV, I = ASF_PEND_INTR, A = ASF_PEND_ABORT;
    static constexpr int8_t by_type[ASF_REQ_MAX + 1] = {
        -1, R, -1, S, R, S, S, R, I, S, A, -1, I, -1, -1, -1, S, R, -1, -1, R, R, R,
    };
    if (type < 0 || type > ASF_REQ_MAX) return -1;
    return by_type[type];
}

AsfPending *al_pending_slot(AsfAssocBody *body, int32_t type)
{
    int32_t i = al_pending_index(type);
    if (body == nullptr || i < 0) return nullptr;
    return &body->pending[i];
}

int32_t al_pending_busy(const AsfPending *pend) { return __atomic_load_n(&pend->busy, __ATOMIC_ACQUIRE); }

void al_pending_set_busy(AsfPending *pend, int32_t busy) { __atomic_store_n(&pend->busy, busy, __ATOMIC_RELEASE); }

/* Request types whose handlers never drop their association (send, receive,
** lend and give back a buffer): the only ones a completion may let go of
** without the association's mutex. */
static bool al_quiet_type(int32_t type)
{
    return type == ASF_REQ_SEND || type == ASF_REQ_RECEIVE || type == ASF_REQ_GETBUF || type == ASF_REQ_RELBUF;
}

void al_pending_mark_abort(AsfAssocBody *body)
{
    if (body == nullptr) return;
    for (int32_t i = 0; i < 4; i++) {
        int32_t quiet = AL_BUSY_QUIET;
        __atomic_compare_exchange_n(&body->pending[i].busy, &quiet, AL_BUSY_LOCKED, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST);
    }
}

int32_t al_state_get(const AsfAssocBody *body) { return __atomic_load_n(&body->state, __ATOMIC_SEQ_CST); }

void al_state_set(AsfAssocBody *body, int32_t state) { __atomic_store_n(&body->state, state, __ATOMIC_SEQ_CST); }

/* Lets go of pend without the mutex when its request is of a quiet type and
** no abort or drop has begun on the association since it started (its mark
** is still AL_BUSY_QUIET); true when it did. Once this succeeds the
** association may be dropped and destroyed by an abort at any moment. */
static bool al_pending_release_quiet(AsfPending *pend)
{
    int32_t quiet = AL_BUSY_QUIET;
    return __atomic_compare_exchange_n(&pend->busy, &quiet, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

void al_pending_fill(AsfPending *pend, AsfStatus *status, AsfRequest *req, AsfAsyncFunc fn)
{
    pend->caller_status = status;
    pend->caller_req = req;
    /* Field by field rather than clearing the whole block (most of it the
    ** error text) at every request: every writer of the texts ends them with
    ** a NUL, and the completion reads them only up to it. */
    AsfStatus *w = &pend->work;
    w->asfcode = 0;
    w->oserr = 0;
    w->errstr[0] = '\0';
    w->ascid = status->ascid;
    w->flags = status->flags;
    w->timeout = status->timeout;
    w->asyncfunc = fn;
    w->asyncid = 0;
    w->pending_request = 0;
    w->file[0] = '\0';
    w->line = 0;
}

/* ---- small services ---- */

int32_t asf_set_error(AsfStatus *status, int32_t asfcode, int32_t oserr, const char *file, int32_t line)
{
    if (status == nullptr) return asfcode;
    status->asfcode = asfcode;
    status->oserr = oserr;
    if (file != nullptr) {
        int32_t n = str_length_bounded(file, 15);
        memcpy(status->file, file, (size_t)n);
        status->file[n] = '\0';
    }
    status->line = (int16_t)line;
    return asfcode;
}

int32_t sl_timeout_setting(int32_t *seconds)
{
    (void)seconds;
    return -1;
}

int32_t req_init(int32_t type, AsfRequest *req)
{
    if (req == nullptr || type < 0 || type > ASF_REQ_MAX || g_area_size[type] == 0) return -1;
    req->type = type;
    memset(req->p.bytes, 0, (size_t)g_area_size[type]);
    return 0;
}

/* Destroys a and clears the caller's handle when it names a: a handle the
** caller keeps must never name freed memory. */
static void destroy_for(AsfStatus *caller, asf_assoc *a)
{
    if (a == nullptr) return;
    if (caller != nullptr && caller->ascid == a) caller->ascid = nullptr;
    asf_assoc_destroy(a);
}

/* Applies the state table's row for type to the association's state; the
** allowed mark (0 or -1). */
static int32_t apply_state(AsfAssocBody *body, int32_t type)
{
    int32_t st = al_state_get(body);
    if (st < 0 || st > 8 || type < 3 || type > ASF_REQ_MAX) return -1;
    const AsfStateCell *cell = &asf_state_table[type - 3][st];
    al_state_set(body, cell->next);
    return cell->allowed;
}

int32_t asf_assoc_first(AsfStatus *status, AsfRequest *req)
{
    int32_t type = req->type;
    asf_assoc *a;
    if (type == ASF_REQ_LISTEN) {
        a = asf_assoc_new(status, ASF_KIND_LISTENER, nullptr);
        if (a == nullptr) return -1;
        req->p.listen.handle = a;
    } else if (type == ASF_REQ_CONNECT) {
        a = asf_assoc_new(status, ASF_KIND_CLIENT, req->p.connect.link);
        if (a == nullptr) return -1;
        req->p.connect.handle = a;
    } else {
        asf_set_error(status, ASF_E_BADASSOC, 0, ASF_SRC, __LINE__);
        return -1;
    }
    status->ascid = a;
    return 0;
}

/*
** asf_request_begin for a quiet request (send, receive, buffer) on an
** association without the lock flag, without the mutex. The record is
** claimed by swapping its mark from 0 to 1 (a running one: -25552), then the
** state is read. The claim and the state read pair with an abort's state
** change and sweep (all sequentially consistent): when the abort's sweep
** found the record free, this read sees the abort's state. A request that
** the state refuses after its claim completes like any other request, so
** that an abort which counted the claim as a running request is finished
** by it (dropped, and destroyed when nothing else runs). The states a send
** or receive may start in (1, 2) are left unchanged by the table, as are all
** states for the buffer requests, so nothing is written to the state.
*/
static AsfAssocBody *begin_quiet(AsfStatus *status, AsfRequest *req, AsfAsyncFunc fn, AsfStatus **work,
                                 asf_assoc *a, AsfPending *pend)
{
    int32_t type = req->type;
    int32_t idle = 0;
    if (!__atomic_compare_exchange_n(&pend->busy, &idle, AL_BUSY_QUIET, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST)) {
        asf_set_error(status, ASF_E_BUSY, 0, ASF_SRC, __LINE__);
        return nullptr;
    }
    int32_t st = al_state_get(a->body);
    al_pending_fill(pend, status, req, fn);
    /* On an association that aborts or lies dropped the record is let go
    ** under the mutex: this request may be the last one the abort waits for. */
    if (st == ASF_ST_ABORTING || st == ASF_ST_DROPPED) al_pending_set_busy(pend, AL_BUSY_LOCKED);
    if ((type == ASF_REQ_SEND || type == ASF_REQ_RECEIVE) && st != ASF_ST_OPEN && st != ASF_ST_OPENING) {
        asf_set_error(&pend->work, ASF_E_STATE, 0, ASF_SRC, __LINE__);
        asf_request_complete(type, &pend->work);
        /* Refused whatever the completion found to finish. */
        status->asfcode = ASF_E_STATE;
        status->oserr = 0;
        return nullptr;
    }
    *work = &pend->work;
    return a->body;
}

AsfAssocBody *asf_request_begin(AsfStatus *status, AsfRequest *req, AsfAsyncFunc fn, AsfStatus **work)
{
    int32_t type = req->type;
    bool created = false;
    bool locked = false;
    bool claimed = false;
    AsfAssocBody *result = nullptr;
    AsfPending *pend = nullptr;
    asf_assoc *a;

    *work = status;
    if (status->ascid == nullptr) {
        if (asf_assoc_first(status, req) != 0) return nullptr;
        created = true;
    }
    a = status->ascid;
    if (!asf_assoc_valid(a)) {
        asf_set_error(status, ASF_E_BADASSOC, 0, ASF_SRC, __LINE__);
        goto done;
    }
    status->asfcode = 0;
    pend = al_pending_slot(a->body, type);
    if (pend == nullptr) {
        asf_set_error(status, ASF_E_BADASSOC, 0, ASF_SRC, __LINE__);
        goto done;
    }
    if (!created && al_quiet_type(type) && (a->flags & ASF_ASSOC_LOCK) == 0)
        return begin_quiet(status, req, fn, work, a, pend);
    /* The check, the state change and the busy mark are made under the
    ** association's mutex whatever its lock flag: a completing request on
    ** another thread reads them under the same mutex to decide who drops an
    ** aborting association. */
    if (asf_mutex_lock(a->mutex) != 0) {
        asf_set_error(status, ASF_E_MUTEX, 0, ASF_SRC, __LINE__);
        goto done;
    }
    locked = true;
    /* Claimed with a swap, as a quiet request claims its record without the
    ** mutex: of the two, one is refused (-25552). */
    if (!created) {
        int32_t idle = 0;
        if (!__atomic_compare_exchange_n(&pend->busy, &idle, AL_BUSY_LOCKED, false, __ATOMIC_SEQ_CST,
                                         __ATOMIC_SEQ_CST)) {
            asf_set_error(status, ASF_E_BUSY, 0, ASF_SRC, __LINE__);
            goto done;
        }
        claimed = true;
    }
    if (type == ASF_REQ_LISTEN) {
        al_state_set(a->body, ASF_ST_NEW);
    } else if (type == ASF_REQ_CONNECT || type == ASF_REQ_ACCEPT || type == ASF_REQ_ACCEPT_TRANSPORT ||
               (type >= ASF_REQ_REPLY && type <= ASF_REQ_ABORT)) {
        if (type == ASF_REQ_CONNECT || type == ASF_REQ_ACCEPT || type == ASF_REQ_ACCEPT_TRANSPORT)
            al_state_set(a->body, ASF_ST_NEW);
        if (apply_state(a->body, type) != 0) {
            asf_set_error(status, ASF_E_STATE, 0, ASF_SRC, __LINE__);
            goto done;
        }
    }
    status->asfcode = 0;
    /* An abort (state 4) marks every running request of its association so
    ** that each completes under the mutex; a request let through while the
    ** association aborts or lies dropped is marked so from the start. */
    {
        int32_t st = al_state_get(a->body);
        if (type == ASF_REQ_ABORT || st == ASF_ST_ABORTING) al_pending_mark_abort(a->body);
        al_pending_set_busy(pend, al_quiet_type(type) && st != ASF_ST_ABORTING && st != ASF_ST_DROPPED
                                      ? AL_BUSY_QUIET
                                      : AL_BUSY_LOCKED);
    }
    al_pending_fill(pend, status, req, fn);
    *work = &pend->work;
    result = a->body;

done:
    /* A refused request lets go of its claim before the mutex: no
    ** completion under the mutex ever counts it as running. */
    if (claimed && result == nullptr) al_pending_set_busy(pend, 0);
    if (locked && asf_mutex_unlock(a->mutex) != 0 && result != nullptr) {
        /* The request cannot run while its association stays locked. */
        al_pending_set_busy(pend, 0);
        pend->work.flags = 0;
        *work = status;
        result = nullptr;
        asf_set_error(status, ASF_E_MUTEX, 0, ASF_SRC, __LINE__);
    }
    if (result == nullptr && created) {
        destroy_for(status, status->ascid);
        if (type == ASF_REQ_LISTEN) req->p.listen.handle = nullptr;
        if (type == ASF_REQ_CONNECT) req->p.connect.handle = nullptr;
    }
    return result;
}

/* The association a request of type named in its parameter area. */
static asf_assoc *request_handle(const AsfRequest *req, int32_t type)
{
    switch (type) {
    case ASF_REQ_LISTEN:
        return req->p.listen.handle;
    case ASF_REQ_CONNECT:
        return req->p.connect.handle;
    case ASF_REQ_ACCEPT:
    case ASF_REQ_RECV_REQUEST:
    case ASF_REQ_ACCEPT_TRANSPORT:
        return req->p.accept.newassoc;
    default:
        return nullptr;
    }
}

static void clear_request_handle(AsfRequest *req, int32_t type)
{
    switch (type) {
    case ASF_REQ_LISTEN:
        req->p.listen.handle = nullptr;
        break;
    case ASF_REQ_CONNECT:
        req->p.connect.handle = nullptr;
        break;
    case ASF_REQ_ACCEPT:
    case ASF_REQ_RECV_REQUEST:
    case ASF_REQ_ACCEPT_TRANSPORT:
        req->p.accept.newassoc = nullptr;
        break;
    default:
        break;
    }
}

void asf_request_complete(int32_t type, AsfStatus *work)
{
    asf_assoc *a = work->ascid;
    if (!asf_assoc_valid(a)) {
        asf_set_error(work, ASF_E_BADASSOC, 0, ASF_SRC, __LINE__);
        return;
    }
    AsfAssocBody *body = a->body;
    AsfPending *pend = al_pending_slot(body, type);
    if (pend == nullptr || pend->work.flags == 0) {
        asf_set_error(work, ASF_E_MUTEX, 0, ASF_SRC, __LINE__);
        return;
    }

    /* Step 3: the outcome goes back to the caller; the record is let go. */
    AsfStatus *caller = pend->caller_status;
    AsfRequest *req = pend->caller_req;
    int32_t asfcode = work->asfcode;
    caller->asfcode = work->asfcode;
    caller->oserr = work->oserr;
    if (work->errstr[0] != '\0') {
        int32_t n = str_length_bounded(work->errstr, ASF_ERRSTR_COPY);
        memcpy(caller->errstr, work->errstr, (size_t)n);
        caller->errstr[n] = '\0';
    }
    if (work->file[0] != '\0') {
        memcpy(caller->file, work->file, 15);
        caller->file[15] = '\0';
        caller->line = work->line;
    }
    AsfAsyncFunc fn = nullptr;
    if ((caller->flags & ASF_SYNC) == 0 && caller->flags != 0) fn = caller->asyncfunc;
    pend->caller_status = nullptr;
    pend->caller_req = nullptr;
    pend->work.flags = 0;

    /* Step 4, without the mutex: a quiet request that no abort or drop
    ** marked has nothing to decide; the association is not touched again. */
    if (al_pending_release_quiet(pend)) {
        if (fn != nullptr) fn(caller, req);
        return;
    }

    /* Step 4: who drops an aborting association is decided under its
    ** mutex, so that of two requests completing at once exactly one does. */
    bool dropped = false;
    bool drop_now = false;
    bool drop_with_abort = false;
    bool others_busy = false;
    if (asf_mutex_lock(a->mutex) != 0) {
        asf_set_error(caller, ASF_E_MUTEX, 0, ASF_SRC, __LINE__);
        return;
    }
    al_pending_set_busy(pend, 0);
    int32_t state_now = al_state_get(body);
    /* A quiet request may have claimed its record since the abort began:
    ** marked now, it completes under this mutex and finishes the abort. */
    if (state_now == ASF_ST_ABORTING) al_pending_mark_abort(body);
    for (int32_t i = 0; i < 4; i++)
        if (al_pending_busy(&body->pending[i]) != 0) others_busy = true;
    if (state_now == ASF_ST_ABORTING) {
        bool now = type == ASF_REQ_ABORT && req->p.value.value == ASF_ABORT_NOW;
        if (now) req->p.value.value = ASF_ABORT_USUAL;
        if (!others_busy || now) {
            dropped = true;
            drop_now = true;
            drop_with_abort = type == ASF_REQ_ABORT;
        } else if (type == ASF_REQ_ABORT) {
            /* Left to the last request to complete, which drops with this
            ** abort: kept here too, for a request its handler did not see. */
            body->saved_abort_req = *req;
            body->saved_abort_status = *caller;
        }
        if (type != ASF_REQ_ABORT && asfcode != 0) {
            caller->asfcode = ASF_ABORTED;
            caller->oserr = 0;
        }
    } else if (state_now == ASF_ST_DROPPED && type != ASF_REQ_ABORT) {
        /* Dropped at once by an abort while this request ran: the last
        ** request to leave destroys it (the abort could not, as this
        ** request's working block lies in the association). */
        if (asfcode != 0) {
            caller->asfcode = ASF_ABORTED;
            caller->oserr = 0;
        }
        dropped = !others_busy;
    }
    /* The drop runs before the mutex is let go, so that a request that
    ** completes meanwhile (after an immediate abort) finds it dropped and
    ** does not drop it again. It takes the layer's or the parent's mutex
    ** inside this one; nothing takes them the other way round. */
    if (drop_now) {
        if (drop_with_abort)
            al_assoc_drop(caller, body, req);
        else
            al_assoc_drop(&body->saved_abort_status, body, &body->saved_abort_req);
    }
    int32_t state_after = al_state_get(body);
    /* From here on, when another request still runs, it may destroy the
    ** association at any moment: only a request that dropped it with
    ** nothing else running touches it again. */
    if (asf_mutex_unlock(a->mutex) != 0) asf_set_error(caller, ASF_E_MUTEX, 0, ASF_SRC, __LINE__);

    /* Step 5: the associations the request ended. */
    switch (type) {
    case ASF_REQ_LISTEN:
        if (asfcode != 0 || dropped) {
            destroy_for(caller, request_handle(req, type));
            clear_request_handle(req, type);
        }
        break;
    case ASF_REQ_CONNECT:
        if (asfcode < 0 || dropped) {
            destroy_for(caller, request_handle(req, type));
            clear_request_handle(req, type);
        }
        break;
    case ASF_REQ_ACCEPT:
    case ASF_REQ_RECV_REQUEST:
    case ASF_REQ_ACCEPT_TRANSPORT:
        if (dropped) destroy_for(caller, a);
        if (asfcode < 0 && request_handle(req, type) != a) {
            destroy_for(caller, request_handle(req, type));
            clear_request_handle(req, type);
        }
        break;
    case ASF_REQ_REPLY:
        if (req->p.reply.kind == ASF_REJECTED || asfcode < 0 || dropped) destroy_for(caller, a);
        break;
    case ASF_REQ_DISCONNECT:
        if (asfcode == 0 || dropped) destroy_for(caller, a);
        break;
    case ASF_REQ_ABORT:
        if (dropped && state_after == ASF_ST_DROPPED) {
            /* A request still running on it destroys it when it leaves. */
            if (others_busy)
                caller->ascid = nullptr;
            else
                destroy_for(caller, a);
        }
        break;
    default:
        if (dropped) destroy_for(caller, a);
        break;
    }

    /* Step 6. */
    if (fn != nullptr) fn(caller, req);
}

int32_t asf_request(AsfStatus *status, AsfRequest *req)
{
    if (status == nullptr || req == nullptr) {
        if (status != nullptr) asf_set_error(status, ASF_E_BADARG, 0, ASF_SRC, __LINE__);
        return -1;
    }
    status->asfcode = 1;
    status->oserr = 0;
    status->errstr[0] = '\0';

    int32_t type = req->type;
    if (type < 0 || type > ASF_REQ_MAX) {
        asf_set_error(status, ASF_E_BADTYPE, 0, ASF_SRC, __LINE__);
        return -1;
    }
    if (type != ASF_REQ_INIT && asf_global_get(0) == nullptr) {
        asf_set_error(status, ASF_E_NOTINIT, 0, ASF_SRC, __LINE__);
        return -1;
    }
    /* Only an interrupt may stay asynchronous. An interrupt whose flags are
    ** 0 (synchronous) says so with flag 1: the working copy's flags mark its
    ** pending record in use, and 0 would leave it looking unused. */
    if (type != ASF_REQ_INTERRUPT) {
        status->flags &= ~(uint32_t)ASF_ASYNC;
        status->flags |= ASF_SYNC;
    } else if (status->flags == 0) {
        status->flags = ASF_SYNC;
    }
    /* A plain listen and a connect make a new association. */
    if ((type == ASF_REQ_LISTEN && (req->p.listen.flags & ~(uint32_t)ASF_ASSOC_LOCK) == 0) ||
        type == ASF_REQ_CONNECT)
        status->ascid = nullptr;
    AsfAsyncFunc fn = nullptr;
    if ((status->flags & ASF_SYNC) == 0 && status->flags != 0) fn = status->asyncfunc;

    AsfStatus *work = status;
    AsfAssocBody *body = nullptr;
    bool no_assoc = type == ASF_REQ_INIT || type == ASF_REQ_LOOKUP || type == ASF_REQ_RELEASE ||
                    type == ASF_REQ_EXEC || type == ASF_REQ_NOP14 || type == ASF_REQ_NOP15 ||
                    (type == ASF_REQ_INQUIRE &&
                     (req->p.inquire.code == 4 || req->p.inquire.code == 0x104));
    if (no_assoc) {
        /* the handler runs on the caller's block */
    } else if (type == ASF_REQ_RECV_REQUEST) {
        asf_assoc *named = req->p.accept.newassoc;
        if (!asf_assoc_valid(status->ascid) || !asf_assoc_valid(named)) {
            asf_set_error(status, ASF_E_BADASSOC, 0, ASF_SRC, __LINE__);
            return -1;
        }
        status->asfcode = apply_state(named->body, type);
    } else {
        body = asf_request_begin(status, req, fn, &work);
        if (body == nullptr) return -1;
    }

    const AsfRequestRow *row = &asf_request_table[type];
    errno = 0;
    int32_t rc = row->handler(work, body, req);
    int32_t result = rc;
    /* An asynchronous interrupt has run to its end in its handler like any
    ** other request: it completes here too, and the caller's completion
    ** function is called from the completion step. */
    bool finish = (work->flags & ASF_SYNC) != 0 || type == ASF_REQ_INTERRUPT;
    if ((rc == -1 || finish) && row->completion != nullptr) {
        AsfAssocBody *cbody = body;
        if (type == ASF_REQ_ACCEPT || type == ASF_REQ_RECV_REQUEST || type == ASF_REQ_ACCEPT_TRANSPORT) {
            asf_assoc *n = req->p.accept.newassoc;
            cbody = asf_assoc_valid(n) ? n->body : nullptr;
        }
        if (row->completion(work, cbody) == -1) result = -1;
    }
    if (type == ASF_REQ_RECV_REQUEST && work->asfcode < 0) {
        asf_assoc *named = req->p.accept.newassoc;
        req->p.accept.newassoc = nullptr;
        destroy_for(status, named);
    }
    if (body != nullptr && finish) {
        asf_request_complete(type, work);
    } else if (body == nullptr && result == 0 && status->asfcode == 1) {
        /* Nothing recorded an outcome: the request simply succeeded. */
        status->asfcode = 0;
    }
    return result;
}
