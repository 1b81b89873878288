/*
** Multiplexed sessions: the receive channel that the server sessions of one
** transport pass between them (only the holder reads the transport), the
** process's list of multiplexing listeners with the queue of open packets
** each one accepts from, and the join of an accepted secondary session to
** the transport that carried its open packet.
**
** Distrusted: the session id of an open packet (the client chose it) and
** every association reference taken from a packet; a transport that fails
** under waiting sessions must wake all of them, and the channel never stays
** with a listener that went before taking the packet it was given with. Lock order: asf_global's
** lock before a listener node's lock and before a receive lock; a receive
** lock before the control lock; nothing is taken under the send lock.
** Every wait re-checks what it waits for, so a wake-up that finds nothing
** to do is harmless.
*/
#include <atomic>
#include <cstring>

#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/sl_internal.h"
#include "oslib/os_thread.h"

using namespace sl_impl;

namespace
{

/* The session of a live association, or null. */
SlSession *session_of_assoc(asf_assoc *a)
{
    return asf_assoc_valid(a) ? a->session : nullptr;
}

/* The multiplexing record of status->ascid, or null with -25546. */
SlMux *mux_of(AsfStatus *status, SlSession **s)
{
    *s = session_of(status);
    if (*s == nullptr || (*s)->mux == nullptr) {
        fail(status, ASF_E_BADASSOC, __LINE__);
        return nullptr;
    }
    return (*s)->mux;
}

/* The lowest slot in wait state 1, or -1; under the control lock. */
int32_t lowest_waiting(SlMux *mux)
{
    for (int32_t i = 0; i < SL_MAX_SESSIONS; i++)
        if (mux->wait[i] == 1 && mux->slots[i] != nullptr) return i;
    return -1;
}

/* Signals a's receive condition when a is a live session. */
void signal_assoc(asf_assoc *a)
{
    SlSession *s = session_of_assoc(a);
    if (s != nullptr && s->recv.cond != nullptr) asf_cond_signal(s->recv.cond);
}

/* A queued open packet whose listener went before taking it: the receive
** channel, which the listener was given with the packet, goes back to the
** session that read it, with the packet's header, and that session is
** woken; no listener takes the packet now, so it refuses the open and
** drops its body as for any open nobody takes. The channel never stays
** with a listener that is gone. Under the listener node's lock. */
void give_back_channel(SlQueuedOpen *q, asf_assoc *listener)
{
    SlSession *from = session_of_assoc(q->from);
    if (from == nullptr || from->mux == nullptr) return;
    SlChannel *ch = &from->mux->recv;
    if (asf_mutex_lock(ch->lock) != 0) return;
    if (ch->holder == listener) {
        ch->header = q->header;
        ch->holder = q->from;
        signal_assoc(q->from);
    }
    asf_mutex_unlock(ch->lock);
}

/* The test hook of the receive channel (sl_mux_hook_set). */
std::atomic<void (*)(SlMux *, int32_t, int32_t)> g_hook{nullptr};

/* Calls the test hook, if any, with event and id. */
void hook(SlMux *mux, int32_t event, int32_t id)
{
    void (*fn)(SlMux *, int32_t, int32_t) = g_hook.load(std::memory_order_acquire);
    if (fn != nullptr) fn(mux, event, id);
}

} // namespace

/* ================= receive channel ================= */

int32_t sl_recv_acquire(AsfStatus *status)
{
    SlSession *s = nullptr;
    SlMux *mux = mux_of(status, &s);
    if (mux == nullptr) return -1;
    asf_assoc *a = status->ascid;
    SlChannel *ch = &mux->recv;
    int32_t id = s->id;
    if (id < 0 || id >= SL_MAX_SESSIONS) return fail(status, SL_E_FRAME, __LINE__);
    if (asf_mutex_lock(ch->lock) != 0) return fail(status, SL_E_FRAME, __LINE__);
    int32_t rc = 0;
    for (;;) {
        if (asf_mutex_lock(mux->ctl) != 0) {
            rc = fail(status, SL_E_FRAME, __LINE__);
            break;
        }
        bool broken = mux->broken != 0 || mux->wait[id] == 2;
        bool mine = ch->holder == nullptr || ch->holder == a;
        mux->wait[id] = broken ? 2 : mine ? 0 : 1;
        asf_mutex_unlock(mux->ctl);
        if (broken) {
            rc = fail(status, SL_E_FRAME, __LINE__);
            break;
        }
        if (mine) {
            ch->holder = a;
            break;
        }
        if (s->recv.cond == nullptr || asf_cond_wait(s->recv.cond, ch->lock) != 0) {
            if (asf_mutex_lock(mux->ctl) == 0) {
                mux->wait[id] = 0;
                asf_mutex_unlock(mux->ctl);
            }
            rc = fail(status, SL_E_FRAME, __LINE__);
            break;
        }
    }
    asf_mutex_unlock(ch->lock);
    if (rc == 0) hook(mux, SL_HOOK_TAKEN, id);
    return rc;
}

int32_t sl_recv_handover(AsfStatus *status, asf_assoc *other)
{
    SlSession *s = nullptr;
    SlMux *mux = mux_of(status, &s);
    if (mux == nullptr) return -1;
    SlChannel *ch = &mux->recv;
    if (asf_mutex_lock(ch->lock) != 0) return fail(status, SL_E_FRAME, __LINE__);
    int32_t rc = 0;
    if (ch->holder != status->ascid)
        rc = fail(status, SL_E_NOCHANNEL, __LINE__);
    else
        ch->holder = other;
    asf_mutex_unlock(ch->lock);
    return rc;
}

int32_t sl_session_signal(AsfStatus *status, asf_assoc *other)
{
    if (other != nullptr) {
        signal_assoc(other);
        return 0;
    }
    SlSession *s = nullptr;
    SlMux *mux = mux_of(status, &s);
    if (mux == nullptr) return -1;
    if (asf_mutex_lock(mux->ctl) != 0) return fail(status, SL_E_FRAME, __LINE__);
    int32_t i = lowest_waiting(mux);
    asf_assoc *w = i >= 0 ? mux->slots[i] : nullptr;
    if (w != nullptr) signal_assoc(w);
    asf_mutex_unlock(mux->ctl);
    return 0;
}

int32_t sl_recv_pass_on(AsfStatus *status)
{
    SlSession *s = nullptr;
    SlMux *mux = mux_of(status, &s);
    if (mux == nullptr) return -1;
    SlChannel *ch = &mux->recv;
    if (asf_mutex_lock(ch->lock) != 0) return fail(status, SL_E_FRAME, __LINE__);
    if (ch->holder != status->ascid) {
        asf_mutex_unlock(ch->lock);
        return fail(status, SL_E_NOCHANNEL, __LINE__);
    }
    asf_assoc *next = nullptr;
    if (asf_mutex_lock(mux->ctl) == 0) {
        int32_t i = lowest_waiting(mux);
        next = i >= 0 ? mux->slots[i] : nullptr;
        asf_mutex_unlock(mux->ctl);
    }
    ch->holder = next;
    /* Signalled under the receive lock: the waiter cannot be gone. */
    if (next != nullptr) signal_assoc(next);
    asf_mutex_unlock(ch->lock);
    return 0;
}

int32_t sl_mux_wake_all(AsfStatus *status)
{
    SlSession *s = nullptr;
    SlMux *mux = mux_of(status, &s);
    if (mux == nullptr) return -1;
    if ((s->flags & SL_MUX) == 0 || (s->flags & SL_CLIENT) != 0) return 0;
    /* Under the receive lock, as a waiter decides to wait and registers
    ** its wait under it: a session between the two would otherwise miss
    ** the signal and wait for good. */
    hook(mux, SL_HOOK_WAKE_LOCKING, s->id);
    if (asf_mutex_lock(mux->recv.lock) != 0) return fail(status, SL_E_FRAME, __LINE__);
    if (asf_mutex_lock(mux->ctl) != 0) {
        asf_mutex_unlock(mux->recv.lock);
        return fail(status, SL_E_FRAME, __LINE__);
    }
    mux->broken = 1;
    if (s->id >= 0 && s->id < SL_MAX_SESSIONS) mux->wait[s->id] = 2;
    for (int32_t i = 0; i < SL_MAX_SESSIONS; i++) {
        if (mux->wait[i] != 1) continue;
        mux->wait[i] = 2;
        signal_assoc(mux->slots[i]);
    }
    asf_mutex_unlock(mux->ctl);
    asf_mutex_unlock(mux->recv.lock);
    hook(mux, SL_HOOK_WAKE_SENT, s->id);
    return 0;
}

void sl_mux_hook_set(void (*fn)(SlMux *mux, int32_t event, int32_t id)) { g_hook.store(fn, std::memory_order_release); }

/* ================= multiplexing listeners ================= */

int32_t sl_global_init(SlMuxListener *node, asf_assoc *listener)
{
    if (node == nullptr) return -1;
    memset(node, 0, sizeof *node);
    if (asf_mutex_create(&node->lock, "slglobal_lock", 0) != 0 || node->lock == nullptr) return -1;
    if (asf_cond_create(&node->cond, "muxcon_available") != 0) {
        asf_mutex_free(node->lock);
        node->lock = nullptr;
        return -1;
    }
    node->listener = listener;
    return 0;
}

void sl_mux_listeners_free(void *head)
{
    for (auto *n = (SlMuxListener *)head; n != nullptr;) {
        SlMuxListener *next = n->next;
        for (SlQueuedOpen *q = n->head; q != nullptr;) {
            SlQueuedOpen *qn = q->next;
            asf_free(nullptr, q);
            q = qn;
        }
        asf_cond_free(n->cond);
        if (n->lock != nullptr) asf_mutex_free(n->lock);
        asf_free(nullptr, n);
        n = next;
    }
}

int32_t sl_mux_listener_signal(AsfStatus *status, SlMuxListener *node)
{
    if (node == nullptr || asf_cond_signal(node->cond) != 0) return fail(status, SL_E_FRAME, __LINE__);
    return 0;
}

int32_t sl_mux_listening(void)
{
    asf_global *g = asf_global_get(0);
    if (g == nullptr || asf_mutex_lock(g->mutex) != 0) return 0;
    int32_t live = 0;
    for (auto *n = (SlMuxListener *)g->mux_listeners; n != nullptr && live == 0; n = n->next)
        if (n->listener != nullptr) live = 1;
    asf_mutex_unlock(g->mutex);
    return live;
}

namespace sl_impl
{

int32_t register_listener(AsfStatus *status, asf_assoc *listener)
{
    asf_global *g = asf_global_get(0);
    if (g == nullptr || asf_mutex_lock(g->mutex) != 0) return fail(status, SL_E_NOCHANNEL, __LINE__);
    int32_t rc = 0;
    auto *node = (SlMuxListener *)asf_calloc(nullptr, sizeof(SlMuxListener));
    if (node == nullptr) {
        rc = fail(status, ASF_E_NOMEM, __LINE__);
    } else if (sl_global_init(node, listener) != 0) {
        asf_free(nullptr, node);
        rc = fail(status, SL_E_NOCHANNEL, __LINE__);
    } else {
        auto **tail = (SlMuxListener **)&g->mux_listeners;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = node;
    }
    asf_mutex_unlock(g->mutex);
    return rc;
}

void unregister_listener(asf_assoc *listener)
{
    asf_global *g = asf_global_get(0);
    if (g == nullptr || asf_mutex_lock(g->mutex) != 0) return;
    for (auto *n = (SlMuxListener *)g->mux_listeners; n != nullptr; n = n->next) {
        if (n->listener != listener) continue;
        /* The node stays for the process; packets still queued give the
        ** channel back to the sessions that read them, which refuse them. */
        if (asf_mutex_lock(n->lock) == 0) {
            n->listener = nullptr;
            for (SlQueuedOpen *q = n->head; q != nullptr;) {
                SlQueuedOpen *next = q->next;
                give_back_channel(q, listener);
                asf_free(nullptr, q);
                q = next;
            }
            n->head = n->tail = nullptr;
            asf_cond_signal(n->cond);
            asf_mutex_unlock(n->lock);
        }
    }
    asf_mutex_unlock(g->mutex);
}

} // namespace sl_impl

int32_t sl_mux_queue_open(AsfStatus *status)
{
    SlSession *s = nullptr;
    SlMux *mux = mux_of(status, &s);
    if (mux == nullptr) return -1;
    auto *q = (SlQueuedOpen *)asf_calloc(nullptr, sizeof(SlQueuedOpen));
    if (q == nullptr) return fail(status, ASF_E_NOMEM, __LINE__);
    q->header = mux->recv.header;
    q->buf = mux->recv.buf;
    q->from = status->ascid;
    asf_global *g = asf_global_get(0);
    if (g == nullptr || asf_mutex_lock(g->mutex) != 0) {
        asf_free(nullptr, q);
        return fail(status, SL_E_FRAME, __LINE__);
    }
    SlMuxListener *node = (SlMuxListener *)g->mux_listeners;
    while (node != nullptr && node->listener == nullptr) node = node->next;
    int32_t rc = 0;
    if (node == nullptr || asf_mutex_lock(node->lock) != 0) {
        asf_free(nullptr, q);
        rc = fail(status, SL_E_FRAME, __LINE__);
    } else {
        /* The listener holds the channel before it can take the packet;
        ** the header goes with the packet, and the channel is no longer
        ** this session's to touch once handed over. */
        memset(&mux->recv.header, 0, sizeof mux->recv.header);
        if (sl_recv_handover(status, node->listener) != 0) {
            mux->recv.header = q->header;
            asf_free(nullptr, q);
            rc = -1;
        } else {
            if (node->tail != nullptr)
                node->tail->next = q;
            else
                node->head = q;
            node->tail = q;
            rc = sl_mux_listener_signal(status, node);
        }
        asf_mutex_unlock(node->lock);
    }
    asf_mutex_unlock(g->mutex);
    return rc;
}

int32_t sl_mux_listener_take(asf_assoc *listener, SlQueuedOpen **packet)
{
    if (packet == nullptr) return -1;
    *packet = nullptr;
    asf_global *g = asf_global_get(0);
    if (g == nullptr || listener == nullptr || asf_mutex_lock(g->mutex) != 0) return -1;
    SlMuxListener *node = (SlMuxListener *)g->mux_listeners;
    while (node != nullptr && node->listener != listener) node = node->next;
    asf_mutex_unlock(g->mutex);
    /* Nodes live to the end of the process, so it stays valid unlocked. */
    if (node == nullptr || asf_mutex_lock(node->lock) != 0) return -1;
    int32_t rc = 0;
    while (node->head == nullptr && node->listener == listener) {
        if (asf_cond_wait(node->cond, node->lock) != 0) {
            rc = -1;
            break;
        }
    }
    if (rc == 0 && node->head != nullptr) {
        SlQueuedOpen *q = node->head;
        node->head = q->next;
        if (node->head == nullptr) node->tail = nullptr;
        q->next = nullptr;
        *packet = q;
    } else {
        rc = -1;
    }
    asf_mutex_unlock(node->lock);
    return rc;
}

int32_t sl_mux_attach(SlQueuedOpen *packet, asf_assoc *newassoc)
{
    if (packet == nullptr) return -1;
    SlSession *from = session_of_assoc(packet->from);
    SlSession *s = session_of_assoc(newassoc);
    if (from == nullptr || from->mux == nullptr || s == nullptr) return -1;
    if (asf_assoc_share_transport(packet->from, newassoc) != 0) return -1;
    SlMux *mux = from->mux;
    s->mux = mux;
    if (asf_mutex_lock(mux->recv.lock) != 0) return -1;
    if (asf_mutex_lock(mux->ctl) != 0) {
        asf_mutex_unlock(mux->recv.lock);
        return -1;
    }
    mux->count++;
    asf_mutex_unlock(mux->ctl);
    mux->recv.holder = newassoc;
    asf_mutex_unlock(mux->recv.lock);
    return 0;
}
