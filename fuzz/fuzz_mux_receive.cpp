/*
** What the client sessions of one multiplexed transport read: the input
** after its first byte, an exact-size heap copy, is everything the
** transport delivers to three client sessions (slots 0, 1 and 2 of one
** multiplexing record), and the sessions receive in an order the first byte
** chooses until each of them has failed. Packets for a sibling are set
** aside in its inbox, open packets are refused, anything else fails. Every
** piece handed out must lie inside the input copy or inside the inbox
** packet it came from. There is no transport: a read past the input fails,
** and so does the session reject's write.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "asf/al/al_internal.h"
#include "asf/pfslsqi/asfslsqi.h"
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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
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
    return 0;
}
