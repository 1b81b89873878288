/*
** The CSM chain and its state pump: per connection the instances HEAD (the
** peer side), one per configured module, TAIL (the application side), and
** the runs that carry a buffer from one end to the other through each
** module's outgoing or incoming entry, with the peer exchanges a module may
** ask for in the middle of a run. Modules are foreign code: their output
** is checked (no negative length, no length without data) before it moves
** on, and a failure is reported with the module's code and text.
*/
#include "asf/csm/csm.h"

#include <cstdio>
#include <cstring>

namespace {

/* Direction toward TAIL (1) or toward HEAD (2) of a walk from inst. */
CsmInstance *neighbour(const CsmInstance *inst, int32_t toward)
{
    if (inst == nullptr || inst->node == nullptr) return nullptr;
    CsmListNode *n = toward == 1 ? inst->node->next : inst->node->prev;
    return n != nullptr ? (CsmInstance *)n->data : nullptr;
}

// Pushes onto every instance strictly past cur; cur's own stack is untouched. A matching
// pop_beyond in the same direction brings the earlier frames back to the top.
int32_t push_beyond(CsmInstance *cur, int32_t toward, CsmErrorBlock *eb)
{
    for (CsmInstance *x = neighbour(cur, toward); x != nullptr; x = neighbour(x, toward))
        if (csm_frame_push(x, eb) != 0) return -1;
    return 0;
}

// Takes one frame from each instance past cur. csm_frame_pop leaves a bottom frame in place, so no
// stack is emptied here.
void pop_beyond(CsmInstance *cur, int32_t toward)
{
    for (CsmInstance *x = neighbour(cur, toward); x != nullptr; x = neighbour(x, toward)) csm_frame_pop(x);
}

// Tells whether an instance past cur answered CSM_ST_MORE and still has output to fetch. The pump
// asks this toward the run's start, to decide whether the run must be continued.
int32_t any_in_beyond(CsmInstance *cur, int32_t toward)
{
    for (CsmInstance *x = neighbour(cur, toward); x != nullptr; x = neighbour(x, toward))
        if (csm_top(x)->in == CSM_YES) return CSM_YES;
    return CSM_NO;
}

/* A module's release of a buffer it produced; nothing for the ends. */
int32_t module_release(CsmInstance *inst, CsmBuffer *buf, CsmErrorBlock *eb)
{
    if (inst == nullptr) return csm_error_set(eb, CSM_E_NOINSTANCE);
    // A module without a release entry counts as success, as do HEAD, TAIL and a null buffer, so
    // callers need not test for them.
    if (inst->kind != CSM_KIND_MODULE || inst->def == nullptr || inst->def->ops == nullptr ||
        inst->def->ops->release == nullptr || buf == nullptr)
        return 0;
    if (inst->def->ops->release(inst->handle, buf, &inst->status) != 0)
        return csm_error_from_status(eb, &inst->status);
    return 0;
}

// A module needs both the entry for the direction and its capability bit. HEAD and TAIL have no
// definition and so never take part.
bool takes_part(const CsmInstance *inst, int32_t dir)
{
    if (inst->def == nullptr || inst->def->ops == nullptr) return false;
    if (dir == CSM_DIR_OUT) return inst->def->ops->outgoing != nullptr && (inst->flags & CSM_FLAG_OUT) != 0;
    return inst->def->ops->incoming != nullptr && (inst->flags & CSM_FLAG_IN) != 0;
}

const char *def_name(const CsmInstance *inst)
{
    return inst != nullptr && inst->def != nullptr ? inst->def->name : "";
}

} // namespace

// Setting cur and started by hand makes the first csm_cursor_next return the neighbour of inst
// instead of the end of the list. inst must already be linked, since its node is read here.
CsmCursor csm_cursor_at(CsmChain *chain, CsmInstance *inst, int32_t dir)
{
    CsmCursor c;
    csm_cursor_init(&c, &chain->instances, dir);
    c.cur = inst->node;
    c.started = 1;
    return c;
}

/* What a module handed out must describe memory it owns. */
int32_t csm_check_output(const CsmInstance *inst, const CsmBuffer *out, CsmErrorBlock *eb)
{
    // No buffer at all passes, and so does length 0 without data; length -1, or length 5 with null
    // data, is refused.
    if (out == nullptr || (out->len >= 0 && (out->data != nullptr || out->len == 0))) return 0;
    csm_error_set(eb, CSM_MOD_ERROR);
    // Written after csm_error_set because that call fills msg itself; the module's name and the
    // length must replace its text.
    snprintf(eb->msg, sizeof eb->msg, "%s: output of length %d refused", def_name(inst), (int)out->len);
    return -1;
}

// The owner decides the way back: a module gets its buffer through its own release entry, HEAD and
// TAIL through the io callback. For the two ends a missing callback is an error even when buf is
// null, because it is tested first.
int32_t csm_give_back(CsmChain *chain, CsmInstance *owner, CsmBuffer *buf, CsmErrorBlock *eb)
{
    if (owner == nullptr) return csm_error_set(eb, CSM_E_NOPRODUCER);
    if (owner->kind == CSM_KIND_MODULE) return module_release(owner, buf, eb);
    if (chain == nullptr || chain->io.release == nullptr) return csm_error_set(eb, CSM_E_NORELEASE);
    if (buf == nullptr) return 0;
    int32_t n = chain->io.release(chain->io.user, buf);
    if (n < 0) return csm_error_set(eb, CSM_E_RELEASE, (long)n);
    return 0;
}

// Closes the frame pushed for a peer exchange, and does nothing in any other phase. The peer's
// answer in in_buf goes back to its producer, and the module's latest output is carried to the
// frame below, since the pop would lose it.
int32_t csm_end_exchange(CsmInstance *inst, CsmErrorBlock *eb)
{
    if (inst == nullptr || inst->phase != CSM_PHASE_EXCHANGE) return 0;
    CsmFrame *f = csm_top(inst);
    if (f->in_buf != nullptr && csm_give_back(inst->chain, f->owner, f->in_buf, eb) != 0) return -1;
    CsmBuffer *keep = f->out_buf;
    csm_frame_pop(inst);
    csm_top(inst)->out_buf = keep;
    inst->phase = CSM_PHASE_ACTIVE;
    return 0;
}

// Writes what a run left on HEAD. The write must report the full length: 100 returned for a
// 120-byte buffer fails with -14563. The buffer goes back to its owner before the owner field is
// cleared, because csm_give_back needs it.
int32_t csm_chain_send(CsmChain *chain, CsmErrorBlock *eb)
{
    CsmFrame *hf = csm_top(chain->head);
    if (hf->out != CSM_YES) return 0;
    if (chain->io.write == nullptr) return csm_error_set(eb, CSM_E_NOWRITE);
    int32_t want = hf->out_buf != nullptr ? hf->out_buf->len : 0;
    int32_t n = chain->io.write(chain->io.user, hf->out_buf);
    if (n < 0 || n != want) return csm_error_set(eb, CSM_E_WRITE);
    if (csm_give_back(chain, hf->owner, hf->out_buf, eb) != 0) return -1;
    hf->out = CSM_NO;
    hf->out_buf = nullptr;
    hf->owner = nullptr;
    return 0;
}

// Reads from the peer only when HEAD holds nothing unconsumed. HEAD becomes the owner, so the
// buffer later returns through the io release callback.
int32_t csm_chain_receive(CsmChain *chain, CsmErrorBlock *eb)
{
    CsmFrame *hf = csm_top(chain->head);
    if (hf->out == CSM_YES) return 0;
    if (chain->io.read == nullptr) return csm_error_set(eb, CSM_E_NOREAD);
    CsmBuffer *b = nullptr;
    int32_t n = chain->io.read(chain->io.user, &b);
    if (n < 0 || b == nullptr) return csm_error_set(eb, CSM_E_READ);
    hf->out_buf = b;
    hf->owner = chain->head;
    hf->obj = CSM_OBJ_DONE;
    hf->out = CSM_YES;
    hf->in = CSM_NO;
    return 0;
}

// Makes one pass from prev to last. Each module taking part gets the output of the instance before
// it, and its status state decides the frame flags: out means a buffer is ready, in means the
// module must be called again for more, obj CALL means it wants further input. At the end of the
// walk the last output moves into last's frame. The cursor must stand on prev, so that its first
// step is prev's neighbour.
int32_t csm_pump(CsmCursor *cursor, CsmInstance *prev, CsmInstance *last, CsmErrorBlock *eb)
{
    if (cursor == nullptr || prev == nullptr || last == nullptr) return csm_error_set(eb, CSM_E_NOINSTANCE);
    int32_t dir = cursor->dir == 1 ? CSM_DIR_IN : CSM_DIR_OUT;
    int32_t start = dir == CSM_DIR_IN ? 2 : 1; /* toward the run's start */
    int32_t onward = dir == CSM_DIR_IN ? 1 : 2;
    for (;;) {
        auto *cur = (CsmInstance *)csm_cursor_next(cursor);
        CsmFrame *pf = csm_top(prev);
        // The walk ends at the list's end or at an instance that is not active. This also stops an
        // exchange run at the module that asked for it, because its phase is then
        // CSM_PHASE_EXCHANGE.
        if (cur == nullptr || cur->phase != CSM_PHASE_ACTIVE) {
            if (prev == last) return 0;
            CsmFrame *lf = csm_top(last);
            if (pf->out == CSM_YES) {
                // The pointer moves and the bytes are not copied; recording prev as owner lets
                // csm_release_buffer and csm_end_exchange find the producer later.
                lf->out_buf = pf->out_buf;
                lf->owner = prev;
                lf->out = CSM_YES;
                pf->out = CSM_NO;
            } else {
                lf->out_buf = nullptr;
                lf->owner = nullptr;
                lf->out = CSM_NO;
            }
            return 0;
        }
        if (!takes_part(cur, dir)) continue;
        CsmFrame *cf = csm_top(cur);
        // No new input and no pending output: the module is not called, but it becomes the
        // predecessor whose frame the next one looks at.
        if (pf->out == CSM_NO && cf->in == CSM_NO) {
            prev = cur;
            continue;
        }
        // A module with in set is continued with the input it already has; only otherwise does it
        // take the predecessor's buffer.
        if (cf->in == CSM_NO) {
            cf->in_buf = pf->out_buf;
            cf->owner = prev;
        }
        // Repeats for the same module as long as it asks for peer exchanges. The top frame is
        // fetched anew each time because an exchange pushes and pops frames.
        for (;;) {
            cf = csm_top(cur);
            CsmModuleOps *ops = cur->def->ops;
            auto entry = dir == CSM_DIR_OUT ? ops->outgoing : ops->incoming;
            if (entry == nullptr) return csm_error_set(eb, CSM_E_DIRECTION);
            int32_t rc = entry(cur->handle, cf->in_buf, &cf->out_buf, &cur->status);
            if (rc != 0) {
                // -5008 is the one failure that is not an error here: the module has ended its
                // part in the connection.
                if (cur->status.code != CSM_MOD_ENDED) return csm_error_from_status(eb, &cur->status);
                // A module may end only when those between it and TAIL have ended or have neither
                // direction bit. The search goes toward TAIL whichever way the run goes.
                for (CsmInstance *x = neighbour(cur, 1); x != nullptr; x = neighbour(x, 1))
                    if (x->kind == CSM_KIND_MODULE && x->phase != CSM_PHASE_ENDED && (x->flags & 3) != 0)
                        return csm_error_set(eb, CSM_E_ACTIVE_BEYOND);
                for (CsmInstance *x = neighbour(cur, 1); x != nullptr; x = neighbour(x, 1))
                    if (x->kind == CSM_KIND_MODULE) x->phase = CSM_PHASE_ENDED;
                cur->phase = CSM_PHASE_ENDED;
                // Treated as CSM_ST_CALL, so the steps below pass no output on and release the
                // input.
                cur->status.state = CSM_ST_CALL;
            } else if (csm_check_output(cur, cf->out_buf, eb) != 0) {
                return -1;
            }
            int32_t state = cur->status.state;
            if (state == CSM_ST_DONE || state == CSM_ST_MORE || state == CSM_ST_CALL) {
                if (csm_end_exchange(cur, eb) != 0) return -1;
                cf = csm_top(cur);
                pf = csm_top(prev);
                CsmFrame *lf;
                if (state == CSM_ST_DONE) {
                    cf->obj = CSM_OBJ_DONE;
                    cf->out = CSM_YES;
                    cf->in = CSM_NO;
                    // base 0 means this frame has pushes outstanding beyond it; they are made
                    // once, however often the module answers MORE, and so are undone once.
                    if (cf->base == 0) {
                        /* Undo the pushes of the exchange this frame began. */
                        pop_beyond(cur, cf->pushed_dir != 0 ? cf->pushed_dir : 1);
                        cf->base = 1;
                        cf->pushed_dir = 0;
                    }
                    // Fetched again because the pop may have uncovered prev's earlier frame, the
                    // one that still holds the consumed input with out set.
                    pf = csm_top(prev);
                    if (pf->out == CSM_YES) {
                        pf->out = CSM_NO;
                        // The input is used up and returns to the module that made it. For HEAD or
                        // TAIL this does nothing, so a buffer the caller passed in stays with the
                        // caller.
                        if (module_release(prev, pf->out_buf, eb) != 0) return -1;
                    }
                    lf = csm_top(last);
                    lf->obj = pf->obj;
                    lf->out = CSM_YES;
                    // A finished module does not finish the run. With HEAD, A, B, TAIL on a read,
                    // if A answered MORE and B is done, TAIL gets in set and csm_read reports 1.
                    lf->in = any_in_beyond(cur, start);
                } else if (state == CSM_ST_MORE) {
                    cf->obj = CSM_OBJ_DONE;
                    cf->out = CSM_YES;
                    cf->in = CSM_YES;
                    // The instances toward the start get fresh frames, so that the frame holding
                    // this module's unfinished input is kept aside. The input is not released yet,
                    // because the next call uses it again.
                    if (cf->base == 1) {
                        if (push_beyond(cur, start, eb) != 0) return -1;
                        cf->base = 0;
                        cf->pushed_dir = start;
                    }
                    lf = csm_top(last);
                    lf->obj = CSM_OBJ_DONE;
                    lf->out = CSM_YES;
                    lf->in = CSM_YES;
                } else {
                    cf->obj = CSM_OBJ_CALL;
                    cf->out = CSM_NO;
                    cf->in = CSM_NO;
                    if (pf->out == CSM_YES) {
                        pf->out = CSM_NO;
                        if (module_release(prev, pf->out_buf, eb) != 0) return -1;
                    }
                    // After a CALL the fresh frames go on the onward side instead; pushed_dir
                    // remembers which side to pop when the module reports done.
                    if (cf->base == 1) {
                        if (push_beyond(cur, onward, eb) != 0) return -1;
                        cf->base = 0;
                        cf->pushed_dir = onward;
                    }
                    lf = csm_top(last);
                    lf->obj = CSM_OBJ_CALL;
                    lf->out = CSM_NO;
                    lf->in = any_in_beyond(cur, start);
                }
                prev = cur;
                break;
            }
            if (state != CSM_ST_EXCHANGE && state != CSM_ST_SEND_AGAIN)
                return csm_error_set(eb, CSM_E_STATE, def_name(cur), (long)state);

            /* A peer exchange in the middle of the run. */
            CsmBuffer *kept = cf->out_buf;
            // A module may ask for several exchanges in a row. The previous exchange frame is
            // closed first, which is why its output pointer was saved before.
            if (csm_end_exchange(cur, eb) != 0) return -1;
            if (csm_frame_push(cur, eb) != 0) return -1;
            cf = csm_top(cur);
            cf->out_buf = kept;
            cf->owner = nullptr;
            cf->obj = CSM_OBJ_CALL;
            cf->out = CSM_YES;
            cf->in = state == CSM_ST_SEND_AGAIN ? CSM_YES : CSM_NO;
            cur->phase = CSM_PHASE_EXCHANGE;
            CsmChain *chain = cur->chain;
            // Always toward HEAD, even on an outgoing run, since the peer is there. The fresh
            // frames keep the exchange apart from the state of the interrupted run.
            int32_t xrc = push_beyond(cur, 2, eb);
            cf->base = 0;
            if (xrc == 0) {
                CsmCursor c = csm_cursor_at(chain, cur, 2);
                // The message passes through the modules nearer to HEAD before it is sent, as
                // ordinary output would.
                xrc = csm_run_outgoing(&c, cur, chain->head, eb);
                if (xrc == 0) xrc = csm_chain_send(chain, eb);
            }
            // One read may not be enough: if a module nearer to HEAD takes the first buffer and
            // answers CALL, nothing reaches cur and another buffer is read. With CSM_ST_SEND_AGAIN
            // no answer is awaited.
            while (xrc == 0 && state == CSM_ST_EXCHANGE && csm_top(cur)->out == CSM_NO) {
                xrc = csm_chain_receive(chain, eb);
                if (xrc == 0) {
                    CsmCursor c;
                    csm_cursor_init(&c, &chain->instances, 1);
                    xrc = csm_run_incoming(&c, chain->head, cur, eb);
                }
            }
            // When a module on the way turned the received buffer into another, the received one
            // is no longer needed and is released. When cur got that very buffer, it is kept as
            // input and csm_end_exchange returns it. This must precede the pop, which drops the
            // HEAD frame holding the pointer.
            if (xrc == 0 && csm_top(cur)->out_buf != csm_top(chain->head)->out_buf &&
                csm_top(chain->head)->out_buf != nullptr) {
                CsmFrame *hf = csm_top(chain->head);
                if (chain->io.release != nullptr && chain->io.release(chain->io.user, hf->out_buf) < 0)
                    xrc = csm_error_set(eb, CSM_E_RELEASE, (long)-1);
                hf->out_buf = nullptr;
                hf->out = CSM_NO;
            }
            // Done before xrc is tested, so that a failed exchange removes its frames too.
            pop_beyond(cur, 2);
            cf = csm_top(cur);
            cf->base = 1;
            if (xrc != 0) return -1;
            if (state == CSM_ST_SEND_AGAIN) {
                /* Sent: the module is called again at once, with no input;
                ** the exchange frame has served and goes. */
                csm_frame_pop(cur);
                cur->phase = CSM_PHASE_ACTIVE;
                cf = csm_top(cur);
                cf->in_buf = nullptr;
                cf->in = CSM_NO;
            } else {
                // The answer becomes the input of the next call, while the exchange frame stays
                // until csm_end_exchange.
                cf->in_buf = cf->out_buf;
                cf->out_buf = nullptr;
                cf->out = CSM_NO;
            }
        }
    }
}

// Repeats the pass while to received nothing but an earlier module has more. For example, the
// first module answers MORE and the next one CALL: the first must be called again to feed the
// second. The copied cursor restarts each pass at the same place.
int32_t csm_run_outgoing(CsmCursor *cursor, CsmInstance *from, CsmInstance *to, CsmErrorBlock *eb)
{
    int32_t rc;
    do {
        CsmCursor c = *cursor;
        rc = csm_pump(&c, from, to, eb);
    } while (rc == 0 && csm_top(to)->out == CSM_NO && csm_top(to)->in == CSM_YES);
    return rc;
}

int32_t csm_run_incoming(CsmCursor *cursor, CsmInstance *from, CsmInstance *to, CsmErrorBlock *eb)
{
    int32_t rc;
    do {
        CsmCursor c = *cursor;
        // Callers pass an unstarted cursor, so this step puts it on HEAD; csm_run_outgoing expects
        // one already standing on from.
        csm_cursor_next(&c);
        rc = csm_pump(&c, from, to, eb);
    } while (rc == 0 && csm_top(to)->out == CSM_NO && csm_top(to)->in == CSM_YES);
    if (rc != 0) return rc;
    // Reaching TAIL means that every module has ended, which is reported as -14507. One module not
    // yet ended stops the search.
    for (CsmInstance *x = neighbour(from->chain->head, 1); x != nullptr; x = neighbour(x, 1)) {
        if (x->kind == CSM_KIND_TAIL) return csm_error_set(eb, CSM_E_ENDED);
        if (x->kind == CSM_KIND_MODULE && x->phase != CSM_PHASE_ENDED) break;
    }
    return 0;
}

// Runs one direction and turns the end's frame into a result: 2 when more input is wanted, 1 when
// more output is waiting, 0 when finished. The result is kept per direction, and a failed run
// leaves it as it was. eb must not be null, since success writes to it too.
int32_t csm_chain_run(CsmChain *chain, CsmCursor *cursor, int32_t dir, CsmInstance *from, CsmInstance *to,
                      CsmBuffer **out, CsmErrorBlock *eb)
{
    int32_t *result = dir == CSM_DIR_IN ? &chain->in_result : &chain->out_result;
    // The end is recorded only when a new run begins; csm_release_buffer looks up the buffer's
    // owner there.
    if (*result == 0) {
        if (dir == CSM_DIR_IN)
            chain->in_end = to;
        else
            chain->out_end = to;
    }
    int32_t rc = dir == CSM_DIR_IN ? csm_run_incoming(cursor, from, to, eb) : csm_run_outgoing(cursor, from, to, eb);
    if (rc != 0) return -1;
    CsmFrame *tf = csm_top(to);
    if (out != nullptr) *out = tf->out_buf;
    int32_t r = tf->obj == CSM_OBJ_CALL ? 2 : tf->in == CSM_YES ? 1 : 0;
    eb->result = r;
    *result = r;
    return 0;
}

int32_t csm_write(CsmChain *chain, CsmBuffer *in, CsmBuffer **out, CsmErrorBlock *eb)
{
    if (chain == nullptr) return csm_error_set(eb, CSM_E_NOCHAIN);
    if (csm_lock(chain->lock) != 0) return csm_error_set(eb, CSM_E_NOLOCK);
    CsmCursor c;
    csm_cursor_init(&c, &chain->instances, 2);
    csm_cursor_next(&c);
    // in is taken only after a finished run. After a nonzero result it is not looked at, and the
    // run goes on from the state in the frames.
    if (chain->out_result == 0) {
        CsmFrame *tf = csm_top(chain->tail);
        tf->out_buf = in;
        tf->owner = chain->tail;
        tf->obj = CSM_OBJ_DONE;
        tf->out = CSM_YES;
        tf->in = CSM_NO;
    }
    int32_t rc = csm_chain_run(chain, &c, CSM_DIR_OUT, chain->tail, chain->head, out, eb);
    csm_unlock(chain->lock);
    return rc;
}

int32_t csm_read(CsmChain *chain, CsmBuffer *in, CsmBuffer **out, CsmErrorBlock *eb)
{
    if (chain == nullptr) return csm_error_set(eb, CSM_E_NOCHAIN);
    if (csm_lock(chain->lock) != 0) return csm_error_set(eb, CSM_E_NOLOCK);
    CsmCursor c;
    csm_cursor_init(&c, &chain->instances, 1);
    // Unlike csm_write, every call loads HEAD with in, whatever the previous result was.
    CsmFrame *hf = csm_top(chain->head);
    hf->out_buf = in;
    hf->owner = chain->head;
    hf->obj = CSM_OBJ_DONE;
    hf->out = CSM_YES;
    hf->in = CSM_NO;
    int32_t rc = csm_chain_run(chain, &c, CSM_DIR_IN, chain->head, chain->tail, out, eb);
    csm_unlock(chain->lock);
    return rc;
}

// which is 0 for the buffer of the last read and 1 for that of the last write. The owner is
// cleared afterwards, so releasing a second time without a new run gives -14510.
int32_t csm_release_buffer(CsmChain *chain, CsmBuffer *buf, int32_t which, CsmErrorBlock *eb)
{
    if (chain == nullptr) return csm_error_set(eb, CSM_E_NOCHAIN);
    if (which != 0 && which != 1) return csm_error_set(eb, CSM_E_NOLOCK);
    CsmInstance *end = which == 0 ? chain->in_end : chain->out_end;
    if (end == nullptr) return csm_error_set(eb, CSM_E_NORUN);
    CsmFrame *f = csm_top(end);
    int32_t rc = csm_give_back(chain, f->owner, buf, eb);
    f->owner = nullptr;
    return rc;
}

void csm_chain_free(CsmChain *chain)
{
    if (chain == nullptr) return;
    /* HEAD and TAIL outside the list (a chain whose build stopped). */
    bool head_out = chain->head != nullptr && chain->head->node == nullptr;
    // Both flags are taken before the loop, which frees HEAD and TAIL when they are listed;
    // reading node after it would touch freed memory.
    bool tail_out = chain->tail != nullptr && chain->tail->node == nullptr;
    CsmListNode *n = chain->instances.first;
    while (n != nullptr) {
        CsmListNode *next = n->next;
        csm_instance_free((CsmInstance *)n->data);
        csm_free(n);
        n = next;
    }
    if (head_out) csm_instance_free(chain->head);
    if (tail_out) csm_instance_free(chain->tail);
    csm_lock_free(chain->lock);
    csm_free(chain);
}

namespace {

// Keeps the list node in the instance; neighbour and csm_cursor_at walk from it, and
// csm_chain_free tells by it whether the instance is listed.
int32_t append_instance(CsmChain *chain, CsmInstance *inst, CsmErrorBlock *eb)
{
    if (csm_list_append(&chain->instances, inst) != 0) return csm_error_set(eb, CSM_E_NOMEM);
    inst->node = chain->instances.last;
    return 0;
}

} // namespace

// Builds HEAD, the modules named in text, then TAIL. Once the chain is allocated it is stored in
// out even if a later step fails, so the caller must free it with csm_chain_free after an error as
// well.
int32_t csm_chain_new(CsmChain **out, CsmConfig *cfg, const CsmIoOps *io, const char **text, int32_t side,
                      CsmErrorBlock *eb)
{
    if (out == nullptr) return csm_error_set(eb, CSM_E_NOCHAIN);
    *out = nullptr;
    if (cfg == nullptr) return csm_error_set(eb, CSM_E_NOCONFIG);
    if (side == 1 && io == nullptr) return csm_error_set(eb, CSM_E_NOIO);
    auto *chain = (CsmChain *)csm_calloc(sizeof(CsmChain));
    if (chain == nullptr) return csm_error_set(eb, CSM_E_NOMEM);
    *out = chain;
    chain->lock = csm_lock_new();
    if (chain->lock == nullptr) return csm_error_set(eb, CSM_E_NOMEM);
    csm_list_init(&chain->instances);
    chain->config = cfg;
    if (io != nullptr) chain->io = *io;
    chain->side = side;
    const char *empty = "";
    // A null text is read as an empty one and ends with -14551, as no name is found.
    const char **pos = text != nullptr && *text != nullptr ? text : &empty;
    CsmToken tok;
    if (csm_token_next(pos, &tok) != 0 || tok.kind == CSM_TOKEN_STRING) return csm_error_set(eb, CSM_E_NOMEM);
    if (tok.kind == 0) return csm_error_set(eb, CSM_E_NONAME);
    if (tok.next == ',') (*pos)++;
    chain->head = csm_instance_new(chain, nullptr, CSM_KIND_HEAD);
    chain->tail = csm_instance_new(chain, nullptr, CSM_KIND_TAIL);
    if (chain->head == nullptr || chain->tail == nullptr) return csm_error_set(eb, CSM_E_NOMEM);
    if (append_instance(chain, chain->head, eb) != 0) return -1;
    CsmDefinition *def = csm_config_find(cfg, tok.text);
    if (def == nullptr) return csm_error_set(eb, CSM_E_UNDEFINED, tok.text);
    if (csm_chain_add(chain, def, &chain->instances, pos, eb) != 0) return -1;
    // TAIL goes in last, after all modules. If a name was unknown before this point, HEAD is
    // listed and TAIL is not, the case csm_chain_free provides for.
    return append_instance(chain, chain->tail, eb);
}

void csm_dump(const char *label, const CsmInstance *inst)
{
    printf("\n");
    if (label != nullptr) printf("%s\n", label);
    if (inst == nullptr) {
        printf("CSM: null\n");
    } else {
        if (inst->kind == CSM_KIND_MODULE)
            printf("CSM: %s \"%s\" (%d states)\n", def_name(inst), inst->options != nullptr ? inst->options : "",
                   (int)inst->depth);
        else
            printf("CSM: VIRTUAL (%s)\n", inst->kind == CSM_KIND_HEAD ? "HEAD" : "TAIL");
        const CsmFrame *f = csm_top(inst);
        printf("obj: %s out: %s in: %s\n", f->obj == CSM_OBJ_CALL ? "CALL" : "DONE", f->out ? "YES" : "NO",
               f->in ? "YES" : "NO");
    }
    printf("\n");
    // Flushed so that the dump is not lost in the stdio buffer if the process dies soon after.
    fflush(stdout);
}
