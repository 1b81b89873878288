/*
** The module interface of the CSM framework: adding a configured CSM to a
** chain (loading and initialising each module library once, under the
** configuration's lock, since server connections open chains on several
** threads), each module's client or server handshake with the peer, the
** closing exchanges and the abort. A module's answers are checked: a state
** outside 1 to 5 is -14506, an output that describes no memory is -5000,
** and a table whose version csm_init changed is never used.
*/
#include "asf/csm/csm.h"

#include <cstring>

namespace {

char *dup_text(const char *s)
{
    size_t n = strlen(s);
    auto *d = (char *)csm_calloc(n + 1);
    if (d != nullptr) memcpy(d, s, n);
    return d;
}

/* The definition's one load and initialisation; the caller holds the
** configuration's lock. */
int32_t load_definition(CsmDefinition *def, CsmErrorBlock *eb)
{
    // load_state is 0 before the first attempt, 1 once the init function is known and 2 when the
    // definition can no longer be used.
    if (def->load_state == 2) return -1;
    if (def->load_state == 1) return 0;
    // The conditions run in order: an init function already present needs no lookup, and
    // csm_module_resolve, which fills in eb, is tried only after the built-in lookup has failed.
    if (def->init == nullptr && csm_builtin_lookup(def) != 0 && csm_module_resolve(def, eb) != 0) {
        def->load_state = 2;
        return -1;
    }
    def->load_state = 1;
    auto *ops = (CsmModuleOps *)csm_calloc(sizeof(CsmModuleOps));
    if (ops == nullptr) {
        // Running out of memory is not held against the module: state 0 lets a later connection
        // try again, and def->init is kept, so the library is not loaded a second time.
        def->load_state = 0;
        return csm_error_set(eb, CSM_E_NOMEM);
    }
    // The version is written before csm_init runs and compared afterwards, so a module signals a
    // different table layout by changing it.
    ops->version = CSM_OPS_VERSION;
    CsmStatus st;
    memset(&st, 0, sizeof st);
    void *global = nullptr;
    int32_t flags = 0;
    if (def->init(&global, csm_service(), ops, def->global_options, &flags, &st) != 0) {
        csm_error_from_status(eb, &st);
        /* Every later use repeats the failure, even one that gave no code. */
        def->init_code = st.code != 0 ? st.code : CSM_MOD_ERROR;
        csm_free(ops);
        return -1;
    }
    if (ops->version != CSM_OPS_VERSION) {
        def->load_state = 2;
        csm_error_set(eb, CSM_E_VERSION, (long)ops->version, def->name);
        csm_free(ops);
        return -1;
    }
    // ops and global are published only after init and the version check have passed, so a
    // non-null def->ops means a usable table.
    def->ops = ops;
    def->global = global;
    def->init_flags = flags;
    return 0;
}

// Steps to the neighbouring module, towards the tail for 1 and towards the head otherwise, passing
// over instances of other kinds such as the chain's ends. Null means there is no further module on
// that side.
CsmInstance *next_module(CsmInstance *inst, int32_t toward)
{
    for (;;) {
        CsmListNode *n = inst->node != nullptr ? (toward == 1 ? inst->node->next : inst->node->prev) : nullptr;
        if (n == nullptr) return nullptr;
        inst = (CsmInstance *)n->data;
        if (inst->kind == CSM_KIND_MODULE) return inst;
    }
}

// Carries the output waiting in inst's frame back through the modules before it to the head, then
// sends what arrived there to the peer.
int32_t run_to_head(CsmChain *chain, CsmInstance *inst, CsmErrorBlock *eb)
{
    CsmCursor c = csm_cursor_at(chain, inst, 2);
    if (csm_run_outgoing(&c, inst, chain->head, eb) != 0) return -1;
    return csm_chain_send(chain, eb);
}

// The reverse of run_to_head: reads from the peer and runs the data from the head up to inst.
// Success does not mean that inst got anything, since a module on the way may have kept the data;
// callers therefore look at the out field of inst's frame and repeat.
int32_t receive_into(CsmChain *chain, CsmInstance *inst, CsmErrorBlock *eb)
{
    if (csm_chain_receive(chain, eb) != 0) return -1;
    CsmCursor c;
    csm_cursor_init(&c, &chain->instances, 1);
    return csm_run_incoming(&c, chain->head, inst, eb);
}

/* The handshake of one module is done: it becomes active and its flags
** join the connection's. */
int32_t finish_module(CsmInstance *inst, int32_t *flags, CsmErrorBlock *eb)
{
    inst->phase = CSM_PHASE_ACTIVE;
    // The flags are asked for only now, since what a module reports may depend on what its
    // handshake agreed.
    if (csm_query_flags(inst, eb) != 0) return -1;
    /* Bits 16 and 17 count only when the module's csm_init declared them;
    ** the mask is the module's own, so a later module that declares none
    ** does not take away what an earlier one reported. */
    *flags |= inst->flags & (inst->def->init_flags | ~(CSM_FLAG_AUTHENTICATED | CSM_FLAG_CAP17));
    return 0;
}

/* A failed open: modules that made a per-connection handle hear of it
** through their abort entry, so that they can free it. */
void abort_handles(CsmChain *chain)
{
    static CsmAbortReason reason = {0, "open failed"};
    // Goes from last to first, the opposite of the order in which the modules were opened. Modules
    // the open never reached still have a null handle and are passed over.
    for (CsmListNode *n = chain->instances.last; n != nullptr; n = n->prev) {
        auto *inst = (CsmInstance *)n->data;
        if (inst->kind != CSM_KIND_MODULE || inst->handle == nullptr || inst->def->ops == nullptr ||
            inst->def->ops->abort == nullptr)
            continue;
        inst->def->ops->abort(&inst->handle, &reason, &inst->status);
    }
}

void drop_chain(CsmOpenContext *ctx, CsmChain *chain)
{
    csm_chain_free(chain);
    // Without this the context would keep a pointer to freed memory; csm_close and csm_abort take
    // a null chain to mean that nothing is open.
    if (ctx != nullptr) ctx->chain = nullptr;
}

/* The chain of an open, attached to the context; null on failure (the
** chain made so far freed). */
CsmChain *begin_open(CsmOpenContext *ctx, CsmConfig *cfg, const CsmIoOps *io, const char *text, int32_t side,
                     int32_t *flags, CsmErrorBlock *eb)
{
    if (ctx == nullptr || flags == nullptr) return csm_error_set(eb, CSM_E_NOCHAIN), nullptr;
    // csm_chain_new gets the address of this local cursor, so the option text can be consumed
    // while the caller's pointer stays where it is.
    const char *pos = text;
    CsmChain *chain = nullptr;
    if (csm_chain_new(&chain, cfg, io, &pos, side, eb) != 0) {
        drop_chain(ctx, chain);
        return nullptr;
    }
    ctx->chain = chain;
    *flags = 0;
    // The result starts at 0 and becomes 1 during the open only if a module still holds data for
    // the application.
    eb->result = 0;
    return chain;
}

} // namespace

// Turns the state a module answered into the frame the callers act on: out says that there is
// output to pass on, in says that the module is to be called again before anything is read, and
// obj tells a finished exchange from one that goes on.
int32_t csm_frame_from_status(CsmInstance *inst, int32_t after_close, CsmErrorBlock *eb)
{
    CsmFrame *f = csm_top(inst);
    switch (inst->status.state) {
    case CSM_ST_DONE:
    case CSM_ST_MORE:
        f->obj = CSM_OBJ_DONE;
        f->out = CSM_NO;
        f->in = CSM_NO;
        // After a close there is no application read left to announce, so only an open sets the
        // result.
        if (inst->status.state == CSM_ST_MORE && !after_close) eb->result = 1;
        return 0;
    case CSM_ST_EXCHANGE:
    case CSM_ST_SEND_AGAIN:
        f->obj = CSM_OBJ_CALL;
        f->out = CSM_YES;
        // Both states send; they differ in what follows. EXCHANGE waits for the peer's answer,
        // while SEND_AGAIN calls the module once more at once.
        f->in = inst->status.state == CSM_ST_SEND_AGAIN ? CSM_YES : CSM_NO;
        return 0;
    case CSM_ST_CALL:
        f->obj = CSM_OBJ_CALL;
        f->out = CSM_NO;
        f->in = CSM_NO;
        return 0;
    default:
        return csm_error_set(eb, CSM_E_STATE, inst->def != nullptr ? inst->def->name : "",
                             (long)inst->status.state);
    }
}

int32_t csm_query_flags(CsmInstance *inst, CsmErrorBlock *eb)
{
    if (inst == nullptr || inst->def == nullptr || inst->def->ops == nullptr)
        return csm_error_set(eb, CSM_E_NOINSTANCE);
    if (inst->def->ops->query == nullptr) {
        // A module without a query entry is taken to work on data in both directions.
        inst->flags = CSM_FLAG_OUT | CSM_FLAG_IN;
        return 0;
    }
    int32_t flags = 0;
    if (inst->def->ops->query(inst->handle, &flags, &inst->status) != 0)
        return csm_error_from_status(eb, &inst->status);
    inst->flags = flags;
    return 0;
}

int32_t csm_chain_add(CsmChain *chain, CsmDefinition *def, CsmList *instances, const char **text,
                      CsmErrorBlock *eb)
{
    if (chain == nullptr || def == nullptr || instances == nullptr) return csm_error_set(eb, CSM_E_NOCHAIN);
    // A group adds its members in order, recursively, all reading from the same text cursor. For a
    // group of A and B, the text "x","y" gives x to A and y to B.
    if (def->members.count > 0) {
        for (CsmListNode *n = def->members.first; n != nullptr; n = n->next)
            if (csm_chain_add(chain, (CsmDefinition *)n->data, instances, text, eb) != 0) return -1;
        return 0;
    }
    void *lock = chain->config != nullptr ? chain->config->lock : nullptr;
    // The lock covers only the load and initialisation of the shared definition; the instance made
    // afterwards belongs to this chain alone.
    if (csm_lock(lock) != 0) return csm_error_set(eb, CSM_E_NOLOCK);
    int32_t rc = 0;
    // init_code has to be tested first: a definition whose csm_init failed keeps load_state 1,
    // which load_definition would take for success although ops is null.
    if (def->init_code != 0) {
        csm_error_set(eb, def->init_code);
        rc = -1;
    } else {
        rc = load_definition(def, eb);
    }
    csm_unlock(lock);
    if (rc != 0) return -1;

    CsmInstance *inst = csm_instance_new(chain, def, CSM_KIND_MODULE);
    if (inst == nullptr) return csm_error_set(eb, CSM_E_NOMEM);
    if (csm_list_append(instances, inst) != 0) {
        csm_instance_free(inst);
        return csm_error_set(eb, CSM_E_NOMEM);
    }
    // next_module moves along the chain through this back pointer; an instance without it would
    // look like the end of the chain.
    inst->node = instances->last;
    const char *empty = "";
    const char **pos = text != nullptr && *text != nullptr ? text : &empty;
    CsmToken tok;
    int32_t trc = csm_token_next(pos, &tok);
    // No string in the text leaves inst->options null, and the opens then fall back to the
    // definition's conn_options.
    if (trc == 0 && tok.kind == 0) return 0;
    if (trc != 0 || tok.kind != CSM_TOKEN_STRING) {
        // The instance is already in the list, so it is unlinked by pointer identity and freed in
        // one step. The lambda returns 0 for a match, like def_matches.
        csm_list_remove(instances, [](const void *e, const void *k) { return e == k ? 0 : 1; }, inst,
                        [](void *e) { csm_instance_free((CsmInstance *)e); }, 1);
        return csm_error_set(eb, CSM_E_OPTIONS);
    }
    inst->options = dup_text(tok.text);
    // Nothing is freed here because the list owns the instance since the append.
    if (inst->options == nullptr) return csm_error_set(eb, CSM_E_NOMEM);
    if (tok.next == ',') (*pos)++;
    return 0;
}

int32_t csm_client_open(void *context, CsmConfig *cfg, const CsmIoOps *io, CsmConnParams *params,
                        const char *text, int32_t, int32_t *flags, CsmErrorBlock *eb)
{
    auto *ctx = (CsmOpenContext *)context;
    CsmChain *chain = begin_open(ctx, cfg, io, text, 0, flags, eb);
    if (chain == nullptr) return -1;
    CsmBuffer *input = nullptr;
    CsmInstance *input_owner = nullptr;
    // Handshakes run one module at a time from the head outwards, so a later module's tokens
    // travel through the earlier ones, which have finished theirs.
    for (CsmInstance *inst = next_module(chain->head, 1); inst != nullptr; inst = next_module(inst, 1)) {
        CsmModuleOps *ops = inst->def->ops;
        const char *opts = inst->options != nullptr ? inst->options : inst->def->conn_options;
        bool sent = false;
        input = nullptr;
        // A module without a client_open entry has no handshake and goes straight to
        // finish_module. Otherwise input is null on the first call and then holds the peer's
        // latest answer.
        while (ops->client_open != nullptr) {
            CsmFrame *f = csm_top(inst);
            f->out_buf = nullptr;
            if (ops->client_open(&inst->handle, inst->def->global, params, input, &f->out_buf, 0, opts,
                                 &inst->status) != 0) {
                csm_error_from_status(eb, &inst->status);
                goto fail;
            }
            if (csm_check_output(inst, f->out_buf, eb) != 0 || csm_frame_from_status(inst, 0, eb) != 0) goto fail;
            if (f->out == CSM_NO) {
                if (input != nullptr && csm_give_back(chain, input_owner, input, eb) != 0) goto fail;
                input = nullptr;
                if (f->obj == CSM_OBJ_DONE) break;
                // The module wants to go on without having produced output. That is allowed only
                // after something was sent; otherwise the client would wait for an answer to
                // nothing.
                if (!sent) {
                    csm_error_set(eb, CSM_E_NOTSENT);
                    goto fail;
                }
            } else {
                f->owner = inst;
                // One run may not carry everything out, so it repeats while the head's frame still
                // asks for another.
                do {
                    if (run_to_head(chain, inst, eb) != 0) goto fail;
                    sent = true;
                } while (csm_top(chain->head)->in == CSM_YES);
                // The module is called again with the same input, which is why it has not been
                // given back yet.
                if (f->in == CSM_YES) continue;
            }
            if (input != nullptr && csm_give_back(chain, input_owner, input, eb) != 0) goto fail;
            input = nullptr;
            if (receive_into(chain, inst, eb) != 0) goto fail;
            // Data arrived but none of it reached this module. The head's buffer is returned and
            // its frame cleared before the next read, so that the same bytes are not run through
            // again.
            while (csm_top(inst)->out == CSM_NO) {
                CsmFrame *hf = csm_top(chain->head);
                if (hf->out_buf != nullptr && csm_give_back(chain, chain->head, hf->out_buf, eb) != 0) goto fail;
                hf->out_buf = nullptr;
                hf->out = CSM_NO;
                if (receive_into(chain, inst, eb) != 0) goto fail;
            }
            // The buffer moves from the frame to this loop together with its owner, since
            // csm_give_back needs to know whose buffer it is.
            input = csm_top(inst)->out_buf;
            input_owner = csm_top(inst)->owner;
            csm_top(inst)->out = CSM_NO;
        }
        if (finish_module(inst, flags, eb) != 0) goto fail;
    }
    /* A module that still holds input from the peer's last answer (it
    ** answered state 2 inside the handshake's runs) has data for the
    ** application: the first read decodes before it reads the wire. */
    for (CsmListNode *n = chain->instances.first; n != nullptr; n = n->next)
        if (csm_top((CsmInstance *)n->data)->in == CSM_YES) eb->result = 1;
    return 0;
fail:
    if (input != nullptr && chain->io.release != nullptr && chain->io.release(chain->io.user, input) < 0)
        csm_error_set(eb, CSM_E_RELEASE, (long)-1);
    // The abort entries use the handle and status inside the instances, so they must run before
    // the chain is freed.
    abort_handles(chain);
    drop_chain(ctx, chain);
    return -1;
}

int32_t csm_server_open(void *context, CsmConfig *cfg, const CsmIoOps *io, CsmConnParams *params,
                        const char *text, int32_t *flags, CsmErrorBlock *eb)
{
    auto *ctx = (CsmOpenContext *)context;
    CsmChain *chain = begin_open(ctx, cfg, io, text, 1, flags, eb);
    if (chain == nullptr) return -1;
    CsmBuffer *input = nullptr;
    CsmInstance *input_owner = nullptr;
    for (CsmInstance *inst = next_module(chain->head, 1); inst != nullptr; inst = next_module(inst, 1)) {
        CsmModuleOps *ops = inst->def->ops;
        const char *opts = inst->options != nullptr ? inst->options : inst->def->conn_options;
        input = nullptr;
        /* A module without a server handshake is done before anything is
        ** read for it: the client sends it nothing to wait for. */
        while (ops->server_open != nullptr) {
            // After SEND_AGAIN in is still set and the module is called without a read. In the
            // other cases the loop reads until the client's token has come through to this module.
            if (csm_top(inst)->in != CSM_YES) {
                while (csm_top(inst)->out != CSM_YES)
                    if (receive_into(chain, inst, eb) != 0) goto fail;
            }
            CsmFrame *f = csm_top(inst);
            // input is still set when the module asked to be called again, and the same client
            // token is then passed once more; only an empty input is filled from the frame.
            if (input == nullptr) {
                input = f->out_buf;
                input_owner = f->owner;
            }
            f->out_buf = nullptr;
            f->out = CSM_NO;
            if (ops->server_open(&inst->handle, inst->def->global, params, input, &f->out_buf, opts,
                                 &inst->status) != 0) {
                csm_error_from_status(eb, &inst->status);
                goto fail;
            }
            if (csm_check_output(inst, f->out_buf, eb) != 0 || csm_frame_from_status(inst, 0, eb) != 0) goto fail;
            if (f->out == CSM_NO) {
                if (input != nullptr && csm_give_back(chain, input_owner, input, eb) != 0) goto fail;
                input = nullptr;
                // With nothing to send, the head's frame is put back to idle, so the next receive
                // starts from a clean state.
                CsmFrame *hf = csm_top(chain->head);
                hf->obj = CSM_OBJ_DONE;
                hf->out = CSM_NO;
                hf->in = CSM_NO;
                if (f->obj == CSM_OBJ_DONE) break;
                continue;
            }
            f->owner = inst;
            // The head and the modules between it and inst may still be holding state from the
            // incoming run. The outgoing run gets fresh frames on top of theirs, and popping them
            // afterwards brings that state back.
            if (csm_frame_push(chain->head, eb) != 0) goto fail;
            for (CsmInstance *x = next_module(inst, 2); x != nullptr; x = next_module(x, 2))
                if (csm_frame_push(x, eb) != 0) goto fail;
            f->base = 0;
            // The result is kept until the extra frames are popped, so the stacks are level again
            // on failure too.
            int32_t rc = run_to_head(chain, inst, eb);
            for (CsmInstance *x = next_module(inst, 2); x != nullptr; x = next_module(x, 2)) csm_frame_pop(x);
            csm_frame_pop(chain->head);
            f->base = 1;
            if (rc != 0) goto fail;
            if (f->in == CSM_YES) continue;
            if (input != nullptr && csm_give_back(chain, input_owner, input, eb) != 0) goto fail;
            input = nullptr;
        }
        if (finish_module(inst, flags, eb) != 0) goto fail;
    }
    return 0;
fail:
    if (input != nullptr && chain->io.release != nullptr) {
        /* The first failure stays the one reported. */
        chain->io.release(chain->io.user, input);
    }
    abort_handles(chain);
    drop_chain(ctx, chain);
    return -1;
}

int32_t csm_close(void *context, CsmErrorBlock *eb)
{
    auto *ctx = (CsmOpenContext *)context;
    CsmChain *chain = ctx != nullptr ? ctx->chain : nullptr;
    if (chain == nullptr) return csm_error_set(eb, CSM_E_NOCHAIN);
    int32_t rc = 0;
    CsmBuffer *input = nullptr;
    // Modules close from the tail towards the head, so a module's closing tokens can still pass
    // through the earlier modules, which are open until their own turn. The first failure ends the
    // walk.
    for (CsmInstance *inst = next_module(chain->tail, 2); inst != nullptr && rc == 0; inst = next_module(inst, 2)) {
        CsmModuleOps *ops = inst->def->ops;
        /* A module that already ended has nothing left to say; a handle it
        ** still holds is given back through its abort entry, the only one
        ** that frees it without an exchange. */
        if (inst->phase == CSM_PHASE_ENDED) {
            if (inst->handle != nullptr && ops != nullptr && ops->abort != nullptr) {
                static CsmAbortReason ended = {0, "closed after the module ended"};
                ops->abort(&inst->handle, &ended, &inst->status);
            }
            continue;
        }
        while (ops->close != nullptr) {
            CsmFrame *f = csm_top(inst);
            f->out_buf = nullptr;
            if (ops->close(&inst->handle, input, &f->out_buf, &inst->status) != 0) {
                rc = csm_error_from_status(eb, &inst->status);
                break;
            }
            if (csm_check_output(inst, f->out_buf, eb) != 0 || csm_frame_from_status(inst, 1, eb) != 0) {
                rc = -1;
                break;
            }
            if (f->out == CSM_NO && f->obj == CSM_OBJ_DONE) break;
            if (f->out == CSM_YES) {
                f->owner = inst;
                if (run_to_head(chain, inst, eb) != 0) {
                    rc = -1;
                    break;
                }
            }
            // As in the opens, in means that the module has more to send, so it is called again
            // before the peer's reply is read.
            if (f->in == CSM_YES) continue;
            if (input != nullptr && chain->io.release != nullptr) chain->io.release(chain->io.user, input);
            input = nullptr;
            inst->flags ^= CSM_FLAG_IN;
            int32_t rrc = 0;
            while (rrc == 0 && csm_top(inst)->out == CSM_NO) rrc = receive_into(chain, inst, eb);
            inst->flags |= CSM_FLAG_IN;
            if (rrc != 0) {
                rc = -1;
                break;
            }
            input = csm_top(inst)->out_buf;
            csm_top(inst)->out = CSM_NO;
        }
        if (rc == 0) inst->phase = CSM_PHASE_ENDED;
    }
    // Failed and finished walks both end here. The last buffer is released while chain->io can
    // still be read, and the chain is freed whatever rc says, so a second csm_close on the context
    // reports CSM_E_NOCHAIN.
    if (input != nullptr && chain->io.release != nullptr) chain->io.release(chain->io.user, input);
    drop_chain(ctx, chain);
    return rc;
}

int32_t csm_abort(void *context, CsmAbortReason *reason, CsmErrorBlock *eb)
{
    auto *ctx = (CsmOpenContext *)context;
    CsmChain *chain = ctx != nullptr ? ctx->chain : nullptr;
    if (chain == nullptr) return csm_error_set(eb, CSM_E_NOCHAIN);
    int32_t rc = 0;
    // Unlike csm_close, this exchanges nothing with the peer: each abort entry is called locally
    // with the caller's reason, from the tail towards the head.
    for (CsmInstance *inst = next_module(chain->tail, 2); inst != nullptr; inst = next_module(inst, 2)) {
        CsmModuleOps *ops = inst->def->ops;
        if (ops == nullptr || ops->abort == nullptr) continue;
        if (ops->abort(&inst->handle, reason, &inst->status) != 0) {
            rc = csm_error_from_status(eb, &inst->status);
            break;
        }
    }
    drop_chain(ctx, chain);
    return rc;
}
