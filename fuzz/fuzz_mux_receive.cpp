/*
** What the sessions of one multiplexed transport read, client and server.
**
** Client half: the input after its first byte, an exact-size heap copy, is
** everything the transport delivers to three client sessions (slots 0, 1
** and 2 of one multiplexing record), and the sessions receive in an order
** the first byte chooses until each of them has failed. Packets for a
** sibling are set aside in its inbox, open packets are refused, anything
** else fails. Every piece handed out must lie inside the input copy or
** inside the inbox packet it came from.
**
** Server half: the same bytes (a fresh copy) are what the transport
** delivers to four server sessions in slots 0 to 3, each receiving on a
** thread of its own as a server's sessions do, with a multiplexing
** listener registered: its thread accepts every open packet the sessions
** queue (the joined session takes the slot the packet names, or is
** refused) and each accepted session receives on a thread of its own too.
** A session whose receive fails is released, as a server releases it.
** Every piece handed out must lie inside the input copy; every thread must
** end (a hang is a finding). The record is the harness's own to free.
**
** There is no transport in either half: a read past the input fails, and
** so does every write (the server's transport record fails its writes as
** a closed connection's do, giving the buffer back to the writer's slot).
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "asf/al/al_internal.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/net/drv_conn.h"
#include "asf/net/drv_iface.h"
#include "asf/pfslsqi/sl_internal.h"
#include "asf/tl/tl_transport.h"
#include "oslib/os_thread.h"

namespace
{

constexpr int kSessions = 3;
asf_assoc *g_assoc[kSessions];

/* Aborts unless the piece lies within [start, start + len). */
void check_piece(const rscbufctl *v, const uint8_t *start, size_t len)
{
    if (v->size <= 0 || v->p < start || v->p + v->size > start + len) abort();
}

/* ---- the server half ---- */

constexpr int kServerSlots = 4;
asf_assoc *g_listener;


/* The server transport's write: fails as a write on a closed connection
** does, the driver's buffer back in the writer's send slot. */
int32_t closed_write(DriverConn *, rscbufctl *buf, AsfStatus *st)
{
    if (buf != nullptr && buf->type != -2) asf_assoc_put_buffer(st->ascid, DRV_SLOT_SEND, buf);
    return drv_not_supported(st, "transport closed", "fuzz_mux", __LINE__);
}

/* A server association with a session record, or abort. */
asf_assoc *server_assoc()
{
    AsfStatus st = asf_sync_status(nullptr);
    asf_assoc *a = asf_assoc_new(&st, ASF_KIND_SERVER, nullptr);
    st.ascid = a;
    if (a == nullptr || asf_assoc_set_request(&st, 0, "ol", "soctcp") != 0) abort();
    return a;
}

/* Frees a server association after its session was released; the input's
** buffer, wherever it rests, is the harness's. */
void drop_assoc(asf_assoc *a, const rscbufctl *in)
{
    rscbufctl *b = nullptr;
    asf_assoc_take_buffer(a, DRV_SLOT_RECV, &b);
    if (b != nullptr && b != in) abort();
    a->transport = nullptr;
    asf_assoc_destroy(a);
}

/* One input's server: the input copy its pieces must lie in, and the
** listener thread's stop request. */
struct Server {
    const uint8_t *copy;
    size_t n;
    const rscbufctl *in;
    std::mutex mu;
    bool stop = false;

    /* Receives on a until the receive fails, checking each piece, then
    ** releases it (an abort, as a server ends a failed session). */
    void serve(asf_assoc *a)
    {
        AsfStatus st = asf_sync_status(a);
        /* Each receive takes at least one byte or fails. */
        for (size_t k = 0; k < 4 * n + 16; k++) {
            rscbufctl *v = nullptr;
            if (sl_receive_data(&st, &v) != 0) break;
            if (v == nullptr) abort();
            check_piece(v, copy, n);
        }
        sl_release(&st, 10, nullptr);
    }

    /* The listener's thread: accepts the queued opens until the end
    ** marker, each accepted session served on a thread of its own. */
    void listen()
    {
        std::vector<std::thread> served;
        std::vector<asf_assoc *> joined;
        for (;;) {
            asf_assoc *na = server_assoc();
            AsfStatus lst = asf_sync_status(g_listener);
            rscbufctl *request = nullptr;
            int32_t rc = sl_accept_request(&lst, na, &request, nullptr);
            asf_free(nullptr, request);
            if (rc == 0) {
                joined.push_back(na);
                served.emplace_back([this, na] { serve(na); });
                continue;
            }
            /* A session that got the channel hands it on. */
            bool attached = na->session != nullptr && na->session->mux != nullptr;
            AsfStatus st = asf_sync_status(na);
            sl_release(&st, 10, nullptr);
            drop_assoc(na, in);
            std::lock_guard<std::mutex> g(mu);
            if (!attached && stop) break;
        }
        for (auto &t : served) t.join();
        for (asf_assoc *a : joined) drop_assoc(a, in);
    }
};

/* The node of the harness's listener (nodes live for the process). */
SlMuxListener *listener_node()
{
    asf_global *g = asf_global_get(0);
    if (g == nullptr || asf_mutex_lock(g->mutex) != 0) abort();
    auto *node = (SlMuxListener *)g->mux_listeners;
    while (node != nullptr && node->listener != g_listener) node = node->next;
    asf_mutex_unlock(g->mutex);
    if (node == nullptr) abort();
    return node;
}

/* Queues an open packet from no association: the listener's accept of it
** fails, which ends its thread once the harness asked it to stop. Packets
** still queued (a holder may queue one after the transport broke) are
** dropped first. */
void queue_end_marker()
{
    SlMuxListener *node = listener_node();
    auto *end = (SlQueuedOpen *)asf_calloc(nullptr, sizeof(SlQueuedOpen));
    if (end == nullptr || asf_mutex_lock(node->lock) != 0) abort();
    for (SlQueuedOpen *q = node->head; q != nullptr;) {
        SlQueuedOpen *next = q->next;
        asf_free(nullptr, q);
        q = next;
    }
    node->head = node->tail = end;
    asf_cond_signal(node->cond);
    asf_mutex_unlock(node->lock);
}

void run_server_half(const uint8_t *data, size_t n)
{
    auto *copy = (uint8_t *)malloc(n == 0 ? 1 : n);
    auto *mux = (SlMux *)asf_calloc(nullptr, sizeof(SlMux));
    if (copy == nullptr || mux == nullptr || sl_mux_new(mux) != 0) abort();
    memcpy(copy, data, n);
    rscbufctl in;
    memset(&in, 0, sizeof in);
    in.buff = in.p = copy;
    in.size = in.lbuff = (int32_t)n;
    in.type = -1;
    mux->recv.buf = &in;
    mux->version = 61;
    /* The slots and the harness's own hold: no release frees the record. */
    mux->count = kServerSlots + 1;
    asf_assoc *slot[kServerSlots];
    asf_assoc *keeper = server_assoc();
    for (int i = 0; i < kServerSlots; i++) {
        slot[i] = server_assoc();
        AsfStatus st = asf_sync_status(slot[i]);
        if (i == 0 ? asf_assoc_new_transport(&st) != 0 : asf_assoc_share_transport(slot[0], slot[i]) != 0) abort();
        SlSession *s = slot[i]->session;
        memset(s, 0, sizeof *s);
        s->state = SL_ST_ESTABLISHED;
        s->mux = mux;
        s->id = i;
        s->flags = SL_FRAMED | SL_MUX;
        if (sl_impl::new_receive_condition(s) != 0) abort();
        mux->slots[i] = slot[i];
    }
    TlTransport *transport = slot[0]->transport;
    transport->conn.ops.write = closed_write;
    SlSession *ks = keeper->session;
    memset(ks, 0, sizeof *ks);
    ks->state = SL_ST_ESTABLISHED;
    ks->mux = mux;
    ks->id = -1;
    ks->flags = SL_FRAMED | SL_MUX;

    Server srv;
    srv.copy = copy;
    srv.n = n;
    srv.in = &in;
    std::thread listener([&srv] { srv.listen(); });
    std::vector<std::thread> threads;
    for (asf_assoc *a : slot) threads.emplace_back([&srv, a] { srv.serve(a); });
    for (auto &t : threads) t.join();
    /* The slots are gone; the sessions the listener joined end as the
    ** transport breaks, and it takes no more. */
    AsfStatus kst = asf_sync_status(keeper);
    sl_mux_wake_all(&kst);
    {
        std::lock_guard<std::mutex> g(srv.mu);
        srv.stop = true;
    }
    queue_end_marker();
    listener.join();
    ks->mux = nullptr;
    drop_assoc(keeper, &in);
    for (asf_assoc *a : slot) drop_assoc(a, &in);
    mux->recv.buf = nullptr;
    sl_mux_free(mux);
    asf_free(nullptr, transport);
    free(copy);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static AsfProtocolSelect all = {"", -1, "", -1, 1};
    AsfStatus st;
    memset(&st, 0, sizeof st);
    st.flags = ASF_SYNC;
    st.timeout = -1;
    AsfRequest r;
    req_init(ASF_REQ_INIT, &r);
    r.p.init.flags = 0x11;
    r.p.init.value_a = 10;
    r.p.init.value_c = 100;
    r.p.init.nselect = 1;
    r.p.init.select = &all;
    if (asf_request(&st, &r) != 0 || asf_owner_set() != 0) abort();
    for (auto &a : g_assoc) {
        memset(&st, 0, sizeof st);
        a = asf_assoc_new(&st, ASF_KIND_CLIENT, nullptr);
        st.ascid = a;
        if (a == nullptr || asf_assoc_set_request(&st, 0, "ol", "soctcp") != 0) abort();
    }
    /* The multiplexing listener, registered once: its node lives for the
    ** process. */
    memset(&st, 0, sizeof st);
    g_listener = asf_assoc_new(&st, ASF_KIND_LISTENER, nullptr);
    st.ascid = g_listener;
    if (g_listener == nullptr || asf_assoc_set_request(&st, 0, "ol", "sqlmux") != 0) abort();
    SlSession *ls = g_listener->session;
    memset(ls, 0, sizeof *ls);
    ls->state = SL_ST_LISTENING;
    ls->flags = SL_FRAMED | SL_MUX;
    if (sl_impl::register_listener(&st, g_listener) != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 1 || size > 65536) return 0;
    uint8_t order = data[0];
    size_t n = size - 1;
    auto *copy = (uint8_t *)malloc(n == 0 ? 1 : n);
    auto *mux = (SlMux *)asf_calloc(nullptr, sizeof(SlMux));
    if (copy == nullptr || mux == nullptr || sl_mux_new(mux) != 0) abort();
    memcpy(copy, data + 1, n);
    rscbufctl in;
    memset(&in, 0, sizeof in);
    in.buff = in.p = copy;
    in.size = in.lbuff = (int32_t)n;
    in.type = -1;
    mux->recv.buf = &in;
    mux->version = 61;
    mux->count = kSessions;
    AsfStatus st[kSessions];
    for (int i = 0; i < kSessions; i++) {
        SlSession *s = g_assoc[i]->session;
        memset(s, 0, sizeof *s);
        s->state = SL_ST_ESTABLISHED;
        s->mux = mux;
        s->id = i;
        s->flags = SL_FRAMED | SL_MUX | SL_CLIENT;
        mux->slots[i] = g_assoc[i];
        memset(&st[i], 0, sizeof st[i]);
        st[i].flags = ASF_SYNC;
        st[i].timeout = -1;
        st[i].ascid = g_assoc[i];
    }
    /* Each receive takes at least one byte or fails; the bound is only a
    ** guard against a reader that loops. */
    bool failed[kSessions] = {false, false, false};
    for (size_t k = 0; k < 4 * n + 16; k++) {
        int i = ((order >> ((k % 4) * 2)) & 3) % kSessions;
        if (failed[0] && failed[1] && failed[2]) break;
        if (failed[i]) i = !failed[0] ? 0 : !failed[1] ? 1 : 2;
        rscbufctl *v = nullptr;
        if (sl_receive_data(&st[i], &v) != 0) {
            failed[i] = true;
            continue;
        }
        SlInboxPacket *p = mux->delivered[i];
        if (v == nullptr) abort();
        if (p != nullptr && v->p >= p->body && v->p < p->body + p->size)
            check_piece(v, p->body, (size_t)p->size);
        else
            check_piece(v, copy, n);
    }
    /* The input's buffer rests in whichever slot read last. */
    for (auto *a : g_assoc) {
        rscbufctl *b = nullptr;
        asf_assoc_take_buffer(a, DRV_SLOT_RECV, &b);
        if (b != nullptr && b != &in) abort();
        a->session->mux = nullptr;
    }
    sl_mux_free(mux);
    free(copy);
    run_server_half(data + 1, n);
    return 0;
}
