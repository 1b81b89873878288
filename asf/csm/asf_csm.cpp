/*
** The CSM glue of the connection layer: it loads the CSM configuration once
** per process, opens an association's chain (client after its connect
** request, server while the accepted connection is authenticated), runs
** the association's writes and reads through the chain by the context's
** state, and closes or aborts it. The chain reaches the peer through three
** transport callbacks over the session layer; a chain output longer than a
** session packet goes out in pieces (the modules' own records put it back
** together), and a send cut short by a time-out is resumed only from
** within the very buffer it was cut from.
*/
#include "asf/csm/asf_csm.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "asf/net/drv_iface.h"
#include "asf/ns/ns_server.h"
#include "asf/ns/ns_trust.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/pf_connrec.h"
#include "asf/pfslsqi/pf_request.h"
#include "asf/tl/tl_api.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_msgcat.h"

#define CSM_SRC "asf_csm"

namespace {

// Largest payload of one session packet, so that header and payload together fill SL_FRAME_MAX
// exactly.
constexpr int32_t PIECE = SL_FRAME_MAX - SL_HEADER_SIZE;

// One table serves every association; asf_csm_params hands its address to the modules, so it must
// outlive the chains.
CsmHostCallbacks host_callbacks = {trust_check_user, msg_get_nolen};

// Always returns -1, so a caller can set the error and leave in one statement. The line passed in
// is the caller's, not this function's.
int32_t fail(AsfStatus *status, int32_t code, int32_t line)
{
    asf_set_error(status, code, 0, CSM_SRC, line);
    return -1;
}

// Null covers an invalid association, one without a connect request and one without a context, so
// callers test a single result.
CsmContext *context_of(asf_assoc *a)
{
    return asf_assoc_valid(a) && a->creq != nullptr ? a->creq->csm : nullptr;
}

// Unhooks the context before freeing it. The chain is not closed here, so csm_close or csm_abort
// has to run first.
void detach(asf_assoc *a)
{
    CsmContext *ctx = context_of(a);
    if (ctx == nullptr) return;
    a->creq->csm = nullptr;
    csm_context_free(ctx);
}

/* Fills the descriptor the reader receives from a chain output. */
rscbufctl *describe(CsmContext *ctx, CsmBuffer *o)
{
    // The descriptor lives in the context: there is one per association, the next delivery
    // overwrites it, and it dies with the context.
    rscbufctl *r = &ctx->reply;
    memset(r, 0, sizeof *r);
    r->p = o != nullptr ? o->data : nullptr;
    r->buff = r->p;
    r->size = o != nullptr ? o->len : 0;
    r->lbuff = r->size;
    // The type comes from the wire buffer, so asf_csm_read must call this before it clears
    // ctx->received.
    r->type = ctx->received != nullptr ? ctx->received->type : 0;
    return r;
}

} // namespace

/* ================= context and transport callbacks ================= */

CsmContext *csm_context_new(void)
{
    return (CsmContext *)csm_calloc(sizeof(CsmContext));
}

// Also frees the staging packet that csm_io_write allocated on its first use. Null is accepted.
void csm_context_free(CsmContext *ctx)
{
    if (ctx == nullptr) return;
    csm_free(ctx->rec.stage_mem);
    csm_free(ctx);
}

// Returns the payload bytes of buf that went out, or -1. A time-out also gives a count that is not
// negative, so the caller must look at rec->state: 2 means complete, 3 cut short.
int32_t csm_io_write(void *record, CsmBuffer *buf)
{
    auto *rec = (CsmIoRecord *)record;
    if (rec == nullptr || buf == nullptr) return -1;
    // An empty buffer sends no packet and leaves rec->state as it was.
    if (buf->len == 0) return 0;
    if (buf->len < 0 || buf->data == nullptr) return -1;
    AsfStatus *status = rec->status;
    uint8_t *pos = buf->data;
    int32_t rem = buf->len;
    if (rec->state == 3) {
        /* Resume only a remainder that lies wholly inside this buffer. */
        uint8_t *end = buf->data + buf->len;
        // A position at the very end with remaining 0 is valid: all pieces were staged already and
        // just the tail of the last packet is left to send.
        if (rec->position < buf->data || rec->position > end || rec->remaining < 0 ||
            rec->remaining > end - rec->position) {
            asf_set_error(status, CSM_E_OTHERBUF, 0, CSM_SRC, __LINE__);
            return -1;
        }
        pos = rec->position;
        rem = rec->remaining;
    } else {
        // A new write drops what an earlier one left staged; otherwise the loop would send those
        // old bytes first.
        rec->stage.size = 0;
    }
    if (rec->stage_mem == nullptr) {
        // Allocated once and kept for the life of the context, since a packet cut short has to
        // survive between calls.
        rec->stage_mem = (uint8_t *)csm_calloc(SL_HEADER_SIZE + PIECE);
        if (rec->stage_mem == nullptr) {
            rec->state = 1;
            asf_set_error(status, ASF_E_NOMEM, 12, CSM_SRC, __LINE__);
            return -1;
        }
    }
    for (;;) {
        int32_t rc;
        if (rec->stage.size > 0) {
            /* The rest of a packet cut short: its header is already in it. */
            rc = tl_send(status, &rec->stage);
        } else {
            // Reached with an empty stage, so rem 0 means that the last packet is out as well.
            if (rem == 0) break;
            int32_t n = rem < PIECE ? rem : PIECE;
            memcpy(rec->stage_mem + SL_HEADER_SIZE, pos, (size_t)n);
            memset(&rec->stage, 0, sizeof rec->stage);
            rec->stage.buff = rec->stage_mem;
            rec->stage.lbuff = SL_HEADER_SIZE + PIECE;
            rec->stage.p_offset = SL_HEADER_SIZE;
            rec->stage.p = rec->stage_mem + SL_HEADER_SIZE;
            rec->stage.size = n;
            rec->stage.type = -2;
            // Kept apart from stage.size, which no longer equals the payload once the header is
            // added and part of the packet is sent.
            rec->stage_piece = n;
            // Advanced before the send, so after a time-out pos and rem describe what was not yet
            // staged, while the unsent part of this piece stays in the stage.
            pos += n;
            rem -= n;
            rc = sl_send_data(status, &rec->stage);
        }
        if (rc == 0) {
            rec->stage.size = 0;
            continue;
        }
        // A time-out with bytes left over is the one failure that can be resumed. Any other drops
        // the staged packet and ends in state 1.
        if (status != nullptr && status->asfcode == ASF_TIMEOUT && rec->stage.size > 0) {
            rec->state = 3;
            rec->position = pos;
            rec->remaining = rem;
            // The stage may still hold header bytes, which are not payload, hence the cap. With a
            // PIECE of 1000, a len of 2500 and 400 bytes left of the second packet, rem is 500 and
            // the result is 2500 - 500 - 400 = 1600.
            int32_t unsent = rec->stage.size < rec->stage_piece ? rec->stage.size : rec->stage_piece;
            return buf->len - rem - unsent;
        }
        rec->stage.size = 0;
        rec->state = 1;
        return -1;
    }
    rec->state = 2;
    return buf->len;
}

// The session layer's descriptor is passed on by a cast, so the fields the chain uses must lie at
// the same place in rscbufctl and CsmBuffer. asf_csm_write relies on the same match.
int32_t csm_io_read(void *record, CsmBuffer **buf)
{
    auto *rec = (CsmIoRecord *)record;
    if (rec == nullptr || buf == nullptr) return -1;
    rscbufctl *d = nullptr;
    if (sl_receive_data(rec->status, &d) != 0 || d == nullptr) return -1;
    *buf = (CsmBuffer *)d;
    // A packet of size 0 is a valid result; the reader treats only negative values as failure.
    return d->size;
}

// Marks the buffer empty without freeing its storage. Success is 1 here, not 0.
int32_t csm_io_release(void *user, CsmBuffer *buf)
{
    if (user == nullptr || buf == nullptr) return -1;
    buf->len = 0;
    return 1;
}

/* ================= configuration ================= */

int32_t asf_csm_error(AsfStatus *status, const CsmErrorBlock *eb, int32_t line)
{
    if (status == nullptr || eb == nullptr) return -1;
    // A block that carries no code is reported as lack of memory, so a failure cannot end up with
    // code 0.
    asf_set_error(status, eb->code != 0 ? eb->code : ASF_E_NOMEM, eb->oserr, CSM_SRC, line);
    // The bound comes from the source field, so status->errstr must be at least as large as
    // eb->msg. The text is copied last so that the framework's message is the one that stays.
    size_t n = strnlen(eb->msg, sizeof eb->msg - 1);
    memcpy(status->errstr, eb->msg, n);
    status->errstr[n] = '\0';
    return -1;
}

// Takes no lock and does not look for a configuration already loaded; asf_csm_load_once does both
// around it.
int32_t asf_csm_load_config(AsfStatus *status)
{
    asf_global *g = asf_global_get(0);
    if (g == nullptr) return fail(status, ASF_E_NOTINIT, __LINE__);
    std::string path;
    // A variable that is set but empty counts as not set, here and for the directory below.
    const char *named = rt_getenv("VIZURURICONCSMCFG", -1);
    if (named != nullptr && named[0] != '\0') {
        path = named;
    } else {
        const char *dir = rt_getenv("DIZUROZAVOR", RT_ENV_DIZUROZAVOR);
        path = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/usr/vizururi") + "/etc/concsm.cfg";
    }
    CsmErrorBlock eb;
    memset(&eb, 0, sizeof eb);
    CsmConfig *cfg = nullptr;
    if (csm_config_load(&cfg, path.c_str(), &eb) != 0) return asf_csm_error(status, &eb, __LINE__);
    // Stored only after a successful load, so a failed one leaves the global pointer unchanged.
    g->csm_config = cfg;
    return 0;
}

// The pointer is tested under the mutex, so two threads cannot both load. A failed load leaves it
// null and the next call tries again.
int32_t asf_csm_load_once(AsfStatus *status)
{
    asf_global *g = asf_global_get(0);
    if (g == nullptr) return fail(status, ASF_E_NOTINIT, __LINE__);
    if (asf_mutex_lock(g->mutex) != 0) return fail(status, ASF_E_MUTEX, __LINE__);
    int32_t rc = g->csm_config != nullptr ? 0 : asf_csm_load_config(status);
    // An unlock failure is reported only when the load succeeded, so that it does not hide the
    // load's own error.
    if (asf_mutex_unlock(g->mutex) != 0 && rc == 0) rc = fail(status, ASF_E_MUTEX, __LINE__);
    return rc;
}

int32_t asf_csm_loaded(void)
{
    asf_global *g = asf_global_get(0);
    return g != nullptr && g->csm_config != nullptr ? 1 : 0;
}

// With nothing loaded this is a successful no-op. Clearing the pointer afterwards lets
// asf_csm_load_once load anew.
int32_t asf_csm_unload(AsfStatus *)
{
    asf_global *g = asf_global_get(0);
    if (g == nullptr || g->csm_config == nullptr) return 0;
    CsmErrorBlock eb;
    auto *cfg = (CsmConfig *)g->csm_config;
    csm_config_free(&cfg, &eb);
    g->csm_config = nullptr;
    return 0;
}

/* ================= small queries ================= */

int32_t asf_csm_active(AsfStatus *status)
{
    // The context decides, not its chain pointer, so the answer is already 1 while an open is
    // still running.
    return status != nullptr && context_of(status->ascid) != nullptr ? 1 : 0;
}

// The flags are zero from allocation until the framework's open fills them, so before that neither
// direction counts as going through the chain.
int32_t asf_csm_writes(AsfStatus *status)
{
    CsmContext *ctx = status != nullptr ? context_of(status->ascid) : nullptr;
    return ctx != nullptr && (ctx->flags & CSM_FLAG_OUT) != 0 ? 1 : 0;
}

int32_t asf_csm_reads(AsfStatus *status)
{
    CsmContext *ctx = status != nullptr ? context_of(status->ascid) : nullptr;
    return ctx != nullptr && (ctx->flags & CSM_FLAG_IN) != 0 ? 1 : 0;
}

// A zero flag means the caller does not need a chain, and then even a null status passes.
int32_t asf_csm_check(AsfStatus *status, int32_t flag)
{
    if (flag == 0) return 0;
    if (status == nullptr || !asf_assoc_valid(status->ascid)) return fail(status, ASF_E_BADARG, __LINE__);
    if (context_of(status->ascid) == nullptr) return fail(status, CSM_E_NOCONTEXT, __LINE__);
    return 0;
}

// Has to run again at the start of each operation: the callbacks report through rec.status, and a
// pointer kept from an earlier call may no longer be valid.
int32_t asf_csm_bind_io(AsfStatus *status)
{
    CsmContext *ctx = status != nullptr ? context_of(status->ascid) : nullptr;
    if (ctx == nullptr) return fail(status, CSM_E_NOCONTEXT, __LINE__);
    ctx->io.user = &ctx->rec;
    ctx->io.release = csm_io_release;
    ctx->io.read = csm_io_read;
    ctx->io.write = csm_io_write;
    ctx->rec.status = status;
    // The chain holds its own copy of the callbacks. During an open there is no chain yet, so the
    // open calls receive &ctx->io instead.
    if (ctx->chain != nullptr) ctx->chain->io = ctx->io;
    return 0;
}

// Stores pointers only and copies no record, so whatever is passed in must stay alive as long as
// params is used.
int32_t asf_csm_params(void *login, void *service, ClientIdentity *client, void *reply_login, void *reply,
                       ClientIdentity *peer, const char *server, const char *address, ServerEntry *entry,
                       CsmConnParams *params)
{
    if (params == nullptr) return -1;
    memset(params, 0, sizeof *params);
    params->records[CSM_P_LOGIN] = login;
    params->records[CSM_P_SERVICE] = service;
    params->records[CSM_P_IDENTITY] = client;
    params->records[CSM_P_REPLY_LOGIN] = reply_login;
    params->records[CSM_P_REPLY] = reply;
    params->records[CSM_P_PEER] = peer;
    params->records[CSM_P_SERVER] = (void *)server;
    params->records[CSM_P_ADDRESS] = (void *)address;
    params->records[CSM_P_ENTRY] = entry;
    params->host = &host_callbacks;
    return 0;
}

int32_t asf_csm_release(AsfStatus *status, CsmBuffer *buf, int32_t which)
{
    if (buf == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    if (status == nullptr || !asf_assoc_valid(status->ascid)) return fail(status, ASF_E_BADASSOC, __LINE__);
    CsmContext *ctx = context_of(status->ascid);
    if (ctx == nullptr) return fail(status, CSM_E_NOCONTEXT, __LINE__);
    CsmErrorBlock eb;
    memset(&eb, 0, sizeof eb);
    if (csm_release_buffer(ctx->chain, buf, which, &eb) != 0) return asf_csm_error(status, &eb, __LINE__);
    return 0;
}

int32_t asf_csm_release_if_any(AsfStatus *status, CsmBuffer *buf)
{
    return buf != nullptr ? asf_csm_release(status, buf, 0) : 0;
}

int32_t asf_csm_return_buffer(AsfStatus *status, rscbufctl *buf)
{
    if (buf == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    return asf_assoc_put_buffer(status != nullptr ? status->ascid : nullptr, DRV_SLOT_SEND, buf);
}

/* ================= open ================= */

namespace {

/* Steps common to both opens up to the framework's call: a fresh context
** attached and bound. Null with the status set. */
CsmContext *begin_open(AsfStatus *status, const void *login, const char *csm)
{
    if (status == nullptr) return nullptr;
    asf_assoc *a = status->ascid;
    if (!asf_assoc_valid(a) || a->creq == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__), nullptr;
    if (login == nullptr) return fail(status, ASF_E_BADARG, __LINE__), nullptr;
    if (csm == nullptr || csm[0] == '\0') return fail(status, CSM_E_NOTEXT, __LINE__), nullptr;
    // Opening twice is an error, yet the old context is removed too, so the following open starts
    // clean.
    if (a->creq->csm != nullptr) {
        /* The context goes, and with it its chain: detaching it alone would
        ** lose the chain and whatever its modules hold. */
        asf_csm_abort(status);
        return fail(status, CSM_E_HASCONTEXT, __LINE__), nullptr;
    }
    CsmContext *ctx = csm_context_new();
    if (ctx == nullptr) return fail(status, ASF_E_NOMEM, __LINE__), nullptr;
    // Attached before binding, because asf_csm_bind_io finds the context through status->ascid.
    a->creq->csm = ctx;
    asf_csm_bind_io(status);
    csm_error_clear(&ctx->eb);
    // end_open reads result to learn whether a reply is waiting, so it must not hold a stale
    // value.
    ctx->eb.result = 0;
    ctx->state = 1;
    return ctx;
}

// Completes both opens: failure removes the context, success moves it to state 2, where reads and
// writes may start.
int32_t end_open(AsfStatus *status, CsmContext *ctx, int32_t rc, int32_t line)
{
    if (rc != 0) {
        // The error block is part of the context, so it must be copied to the status before detach
        // frees it.
        asf_csm_error(status, &ctx->eb, line);
        detach(status->ascid);
        return -1;
    }
    // Result 1 says the chain already holds output for the reader. The first asf_csm_read then
    // asks the chain before it waits for the wire.
    if (ctx->eb.result == 1) ctx->flags2 |= 1;
    ctx->state = 2;
    return 0;
}

} // namespace

int32_t asf_csm_client_open(AsfStatus *status, ServerEntry *entry_login, ClientIdentity *client, void *service,
                            void *reply_login, ClientIdentity *peer, void *reply, const char *server,
                            const char *address, ServerEntry *entry, const char *csm, int32_t reserved,
                            CsmConnParams *params)
{
    CsmContext *ctx = begin_open(status, entry_login, csm);
    if (ctx == nullptr) return -1;
    CsmConnParams local;
    // A caller that does not want the parameters may pass null; the local copy then lasts for this
    // call only.
    if (params == nullptr) params = &local;
    asf_csm_params(entry_login, service, client, reply_login, reply, peer, server, address, entry, params);
    asf_global *g = asf_global_get(0);
    int32_t rc = csm_client_open(ctx, g != nullptr ? (CsmConfig *)g->csm_config : nullptr, &ctx->io, params, csm,
                                 reserved, &ctx->flags, &ctx->eb);
    return end_open(status, ctx, rc, __LINE__);
}

int32_t asf_csm_server_open(AsfStatus *status, ServiceBlock *request, ClientIdentity *client, ClientIdentity *peer,
                            ServerEntry *entry, const char *csm, AsfCsmAnswer *answer)
{
    // Cleared before anything can fail, so a caller finds authenticated 0 after an error too.
    if (answer != nullptr) memset(answer, 0, sizeof *answer);
    CsmContext *ctx = begin_open(status, request, csm);
    if (ctx == nullptr) return -1;
    CsmConnParams params;
    // The request fills three records here: login, service and reply login. There is no separate
    // reply record.
    asf_csm_params(request, request, client, request, nullptr, peer, entry != nullptr ? entry->server : nullptr,
                   entry != nullptr ? entry->address : nullptr, entry, &params);
    asf_global *g = asf_global_get(0);
    int32_t rc = csm_server_open(ctx, g != nullptr ? (CsmConfig *)g->csm_config : nullptr, &ctx->io, &params, csm,
                                 &ctx->flags, &ctx->eb);
    if (end_open(status, ctx, rc, __LINE__) != 0) return -1;
    // Both are needed: without a user name the answer stays zero even if the chain reports the
    // authentication flag.
    if (answer != nullptr && (ctx->flags & CSM_FLAG_AUTHENTICATED) != 0 && request->user != nullptr) {
        answer->authenticated = 1;
        answer->ids[0] = 1;
        answer->ids[1] = 1;
        // Borrowed from the request, so it is valid only as long as the request's user string.
        answer->name = request->user;
    }
    return 0;
}

/* ================= data ================= */

int32_t asf_csm_write(AsfStatus *status, rscbufctl *buf)
{
    if (status == nullptr) return -1;
    if (!asf_assoc_valid(status->ascid) || buf == nullptr || buf->p == nullptr)
        return fail(status, ASF_E_BADARG, __LINE__);
    CsmContext *ctx = context_of(status->ascid);
    if (ctx == nullptr) return fail(status, CSM_E_NOCONTEXT, __LINE__);
    asf_csm_bind_io(status);
    // State machine of a write: 2 starts, 3 asks the chain for output, 4 sends it, 6 waits for a
    // resume. One output runs 2, 3, 4, 2; two outputs run 2, 3, 4, 3, 4, 2.
    for (;;) {
        switch (ctx->state) {
        case 2:
            // The memory and its length identify the write, not the descriptor's address, so a
            // resume may come with another descriptor for the same buffer.
            ctx->caller_buff = buf->buff;
            ctx->caller_lbuff = buf->lbuff;
            ctx->state = 3;
            break;
        case 3: {
            csm_error_clear(&ctx->eb);
            CsmBuffer *out = nullptr;
            // While more output follows, the chain is called again with the same caller buffer,
            // and each round is sent before the next is fetched.
            if (csm_write(ctx->chain, (CsmBuffer *)buf, &out, &ctx->eb) != 0) {
                ctx->pending = 0;
                ctx->state = 2;
                return asf_csm_error(status, &ctx->eb, __LINE__);
            }
            // Result 2 asks for more wire input, which a write cannot supply.
            if (ctx->eb.result == 2) return fail(status, CSM_E_RESULT, __LINE__);
            ctx->pending = ctx->eb.result == 1 ? 2 : 0;
            ctx->saved = out;
            // Makes csm_io_write start at the front of the new output instead of trying to resume
            // an older one.
            ctx->rec.state = 0;
            ctx->state = 4;
            break;
        }
        case 4: {
            int32_t n = ctx->saved != nullptr ? csm_io_write(&ctx->rec, ctx->saved) : 0;
            if (n < 0) {
                // If more output was to follow, the peer would miss part of the series, so the
                // chain counts as broken. Otherwise the association returns to state 2.
                if (ctx->pending == 2) {
                    ctx->state = 10;
                    // The release works on a copy of the status so that its error cannot replace
                    // that of the failed send.
                    AsfStatus scratch = *status;
                    asf_csm_release(&scratch, ctx->saved, 1);
                } else {
                    ctx->state = 2;
                }
                ctx->saved = nullptr;
                return -1;
            }
            if (ctx->rec.state == 3) {
                asf_set_error(status, ASF_TIMEOUT, status->oserr, CSM_SRC, __LINE__);
                // The output stays in ctx->saved. The caller has to repeat the write with the same
                // buffer before anything else can use the chain.
                ctx->state = 6;
                return -1;
            }
            if (ctx->saved != nullptr && asf_csm_release(status, ctx->saved, 1) != 0) {
                ctx->saved = nullptr;
                ctx->state = 10;
                return -1;
            }
            ctx->saved = nullptr;
            ctx->rec.state = 0;
            if (ctx->pending == 2) {
                ctx->state = 3;
                break;
            }
            ctx->state = 2;
            return 0;
        }
        case 6:
            // A different buffer here breaks the chain for good, since the rest of the earlier
            // output would never reach the peer.
            if (buf->buff != ctx->caller_buff || buf->lbuff != ctx->caller_lbuff) {
                ctx->state = 10;
                return fail(status, CSM_E_OTHERBUF, __LINE__);
            }
            // rec.state is still 3, so csm_io_write continues from the cut and the chain is not
            // asked for this output again.
            ctx->state = 4;
            break;
        default:
            // Also reached in state 8: a reader must take all pending output before a write is
            // accepted. The state is left unchanged.
            return fail(status, CSM_E_CTXSTATE, __LINE__);
        }
    }
}

int32_t asf_csm_read(AsfStatus *status, rscbufctl **outp)
{
    if (status == nullptr) return -1;
    if (outp == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    CsmContext *ctx = context_of(status->ascid);
    if (ctx == nullptr) return fail(status, CSM_E_NOCONTEXT, __LINE__);
    asf_csm_bind_io(status);
    CsmBuffer *input = nullptr;
    if (ctx->state == 2) {
        // The chain holds a reply from the open, so it is called with null input and no packet is
        // read first.
        if (ctx->flags2 & 1) {
            ctx->flags2 &= ~1u;
            ctx->state = 8;
        } else {
            // The previous output is given back only now, so what the reader received stays valid
            // until its next read.
            if (ctx->delivered != nullptr && asf_csm_release(status, ctx->delivered, 0) != 0) return -1;
            ctx->delivered = nullptr;
            ctx->state = 7;
        }
    } else if (ctx->state == 8) {
        if (ctx->delivered != nullptr && asf_csm_release(status, ctx->delivered, 0) != 0) return -1;
        ctx->delivered = nullptr;
        // More output comes from the same wire buffer, which is therefore handed to the chain
        // again. It is null when the series began with a reply from the open.
        input = (CsmBuffer *)ctx->received;
    } else if (ctx->state != 7) {
        // This includes state 6: reading while a cut-short write waits to be resumed breaks the
        // chain.
        ctx->state = 10;
        return fail(status, CSM_E_CTXSTATE, __LINE__);
    }
    for (;;) {
        if (ctx->state == 7) {
            CsmBuffer *b = nullptr;
            if (csm_io_read(&ctx->rec, &b) < 0) {
                // The chain has not seen any of this input, so after a failure such as a time-out
                // the caller can simply read again.
                ctx->state = 2;
                return -1;
            }
            ctx->received = (rscbufctl *)b;
            input = b;
            ctx->state = 8;
        }
        csm_error_clear(&ctx->eb);
        CsmBuffer *o = nullptr;
        if (csm_read(ctx->chain, input, &o, &ctx->eb) != 0) {
            ctx->received = nullptr;
            // State 9 means the chain has ended: asf_csm_close still accepts it, while writes are
            // refused and a further read leads to state 10.
            ctx->state = ctx->eb.code == CSM_E_ENDED ? 9 : 2;
            return asf_csm_error(status, &ctx->eb, __LINE__);
        }
        switch (ctx->eb.result) {
        case 0:
        case 1:
            ctx->delivered = o;
            *outp = describe(ctx, o);
            // Result 0 finishes the wire buffer. Result 1 keeps it in ctx->received, and state 8
            // makes the next read continue with it.
            if (ctx->eb.result == 0) {
                ctx->received = nullptr;
                ctx->pending = 0;
                ctx->state = 2;
            } else {
                ctx->pending = 2;
                ctx->state = 8;
            }
            return 0;
        // The chain needs another packet before it can deliver, so the loop reads on within the
        // same call. Results 2, 2, 0 mean three packets read and one return to the caller.
        case 2:
            ctx->received = nullptr;
            ctx->pending = 1;
            ctx->state = 7;
            break;
        default:
            return fail(status, CSM_E_RESULT, __LINE__);
        }
    }
}

/* ================= close and abort ================= */

int32_t asf_csm_close(AsfStatus *status)
{
    if (status == nullptr) return -1;
    if (!asf_assoc_valid(status->ascid)) return fail(status, ASF_E_BADARG, __LINE__);
    CsmContext *ctx = context_of(status->ascid);
    if (ctx == nullptr) return fail(status, CSM_E_NOCONTEXT, __LINE__);
    // Without a chain there is nothing to close; the context stays attached.
    if (ctx->chain == nullptr) return 0;
    // Undelivered output (8) or a write cut short (6) makes an orderly close impossible. The
    // context turns to 10, and asf_csm_abort is what still removes it.
    if (ctx->state != 2 && ctx->state != 9) {
        ctx->state = 10;
        return fail(status, CSM_E_CTXSTATE, __LINE__);
    }
    // The closing exchanges travel through the transport callbacks, which need the current status.
    asf_csm_bind_io(status);
    csm_error_clear(&ctx->eb);
    if (csm_close(ctx, &ctx->eb) != 0) {
        // The context stays attached after a failed close, so the caller must follow with
        // asf_csm_abort to free it.
        ctx->state = 10;
        return asf_csm_error(status, &ctx->eb, __LINE__);
    }
    detach(status->ascid);
    return 0;
}

// Accepts every state and succeeds without a context, so it also serves as clean-up after a failed
// close.
int32_t asf_csm_abort(AsfStatus *status)
{
    if (status == nullptr) return -1;
    if (!asf_assoc_valid(status->ascid)) return fail(status, ASF_E_BADARG, __LINE__);
    CsmContext *ctx = context_of(status->ascid);
    if (ctx == nullptr) return 0;
    // The output goes back while the chain still exists, again on a status copy so that an error
    // here does not show.
    if (ctx->delivered != nullptr) {
        AsfStatus scratch = *status;
        asf_csm_release(&scratch, ctx->delivered, 0);
        ctx->delivered = nullptr;
    }
    if (ctx->chain != nullptr) {
        ctx->state = 10;
        asf_csm_bind_io(status);
        static CsmAbortReason reason = {0, "ASF_ASSOCABORT service request.\n"};
        csm_error_clear(&ctx->eb);
        // A failing abort leaves its error in the status, but the context is removed and 0
        // returned all the same.
        if (csm_abort(ctx, &reason, &ctx->eb) != 0) asf_csm_error(status, &ctx->eb, __LINE__);
    }
    detach(status->ascid);
    return 0;
}
