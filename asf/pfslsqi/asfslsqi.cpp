/*
** The session layer between the connect-request layer and the transport:
** the 6-byte session header, the client open of a session (connect packet
** out, reply in, with the unframed exchanges of older servers), data both
** ways, the out-of-band interrupt, inquiry, release and the hand-over of a
** session to a child process.
**
** A transport's sessions share its multiplexing record. Multiplexing is not
** offered yet, so every transport carries one session, in slot 0, whose
** packets after the open are unframed unless a framed exchange was agreed.
**
** Buffers: the association's receive buffer doubles as the receive
** channel's buffer. Between operations it sits in the receive slot and the
** channel points at it with its unread bytes, so that bytes that arrived
** with the reply are handed out by the first receive.
*/
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/sl_internal.h"

#include <cstring>

#include "asf/csm/asf_csm.h"
#include "asf/ns/ns_sqlhosts.h"
#include "asf/pfslsqi/pf_request.h"
#include "asf/tl/tl_api.h"
#include "oslib/os_thread.h"

namespace sl_impl
{

int32_t fail(AsfStatus *status, int32_t code, int32_t line)
{
    asf_set_error(status, code, 0, SL_SRC, line);
    return -1;
}

SlSession *session_of(AsfStatus *status)
{
    if (status == nullptr || !asf_assoc_valid(status->ascid)) return nullptr;
    return status->ascid->session;
}

/* An operation record reset keeps the receive condition. */
void reset_ops(SlSession *s)
{
    void *cond = s->recv.cond;
    memset(&s->send, 0, sizeof s->send);
    memset(&s->recv, 0, sizeof s->recv);
    s->recv.cond = cond;
}

void claim_receive_buffer(SlChannel *ch)
{
    asf_assoc *at = ch->parked;
    ch->parked = nullptr;
    if (at == nullptr) return;
    rscbufctl *cur = nullptr;
    if (asf_assoc_take_buffer(at, DRV_SLOT_RECV | ASF_BUF_PEEK, &cur) != 0) return;
    if (ch->buf != nullptr && cur != ch->buf) return;
    asf_assoc_take_buffer(at, DRV_SLOT_RECV, &cur);
    ch->buf = cur;
}

int32_t rest_receive_buffer(asf_assoc *a, SlChannel *ch)
{
    if (ch->buf == nullptr) return 0;
    rscbufctl *cur = nullptr;
    if (ch->parked != a || asf_assoc_take_buffer(a, DRV_SLOT_RECV | ASF_BUF_PEEK, &cur) != 0 ||
        cur != ch->buf) {
        if (ch->parked != a) claim_receive_buffer(ch);
        /* Into the slot, unless it holds the buffer already: a slot that
        ** holds another buffer refuses it. */
        ch->buf->type = -1;
        if (asf_assoc_put_buffer(a, DRV_SLOT_RECV, ch->buf) != 0) {
            cur = nullptr;
            if (asf_assoc_take_buffer(a, DRV_SLOT_RECV | ASF_BUF_PEEK, &cur) != 0 || cur != ch->buf) return -1;
        }
    }
    ch->buf->type = -1;
    ch->parked = a;
    return 0;
}

/* Parks the channel's buffer in the receive slot (unless it is already
** there) and forgets it, so that the driver reads into it next. */
int32_t park_receive_buffer(asf_assoc *a, SlChannel *ch)
{
    if (ch->buf == nullptr) return 0;
    if (rest_receive_buffer(a, ch) != 0) return -1;
    ch->buf = nullptr;
    return 0;
}

/* The transport read of receive_more once the buffer prev (or none) lies
** parked in a's receive slot and the channel has let go of it. */
static int32_t read_parked(AsfStatus *status, asf_assoc *a, SlChannel *ch, rscbufctl *prev)
{
    ch->buf = nullptr;
    ch->parked = nullptr;
    if (tl_receive(status, &ch->buf) == 0) return 0;
    /* The driver gave the buffer back to a's slot. */
    ch->parked = a;
    ch->buf = prev;
    if (prev != nullptr) {
        prev->p = prev->buff;
        prev->size = 0;
    }
    return -1;
}

/* Reads the next bytes of the transport into the receive channel. On a
** failed read the driver has parked the buffer again; the channel keeps
** pointing at it (empty) so that a later receive can try again. */
int32_t receive_more(AsfStatus *status, asf_assoc *a, SlChannel *ch)
{
    if (ch->buf == nullptr) claim_receive_buffer(ch);
    rscbufctl *prev = ch->buf;
    if (prev != nullptr && park_receive_buffer(a, ch) != 0) return fail(status, SL_E_SLOT, __LINE__);
    return read_parked(status, a, ch, prev);
}

/* Whether the channel's buffer rests, emptied, in a's own receive slot, as
** a receive of a's leaves it: the driver may read into it where it lies. */
static bool rests_empty_in(asf_assoc *a, SlChannel *ch)
{
    rscbufctl *b = ch->buf;
    if (ch->parked != a || b == nullptr || b->size > 0 || ch->skip != 0) return false;
    rscbufctl *cur = nullptr;
    return asf_assoc_take_buffer(a, DRV_SLOT_RECV | ASF_BUF_PEEK, &cur) == 0 && cur == b;
}

namespace
{

void drop_buffer(asf_assoc *a, int32_t slot, bool with_area)
{
    rscbufctl *b = nullptr;
    if (asf_assoc_take_buffer(a, slot, &b) != 0 || b == nullptr) return;
    if (with_area) asf_free(nullptr, b->buff);
    asf_free(nullptr, b);
}

} // namespace

int32_t own_buffers(AsfStatus *status, asf_assoc *a)
{
    if (!asf_assoc_valid(a) || a->transport == nullptr) return -1;
    /* The driver's four, as large as the transport's; the receive buffer
    ** is the transport's channel's, so the new one goes again. */
    if (drv_alloc_buffers(&a->transport->conn, a, status) != 0) return -1;
    drop_buffer(a, DRV_SLOT_RECV, true);
    return 0;
}

void leave_transport(asf_assoc *a, SlMux *mux)
{
    if (mux->recv.parked == a) claim_receive_buffer(&mux->recv);
    free_own_buffers(a);
    /* The receive buffer belongs to the channel, that is, to the others. */
    rscbufctl *left = nullptr;
    asf_assoc_take_buffer(a, DRV_SLOT_RECV, &left);
    if (left != nullptr && left != mux->recv.buf) asf_assoc_put_buffer(a, DRV_SLOT_RECV, left);
    a->transport = nullptr;
    a->transport_size = 0;
}

void free_own_buffers(asf_assoc *a)
{
    if (!asf_assoc_valid(a)) return;
    drop_buffer(a, DRV_SLOT_SEND, true);
    drop_buffer(a, DRV_SLOT_OOB_SEND, true);
    drop_buffer(a, DRV_SLOT_OOB_RECV, false);
}

int32_t new_receive_condition(SlSession *s)
{
    /* A session opened again on the same record gives its old one back. */
    asf_cond_free(s->recv.cond);
    s->recv.cond = nullptr;
    return asf_cond_create(&s->recv.cond, "sl_mux_recv");
}

void move_bytes(rscbufctl *from, rscbufctl *to, int32_t n)
{
    if (n <= 0) return;
    memcpy(to->buff + to->size, from->p, (size_t)n);
    memset(from->p, 0, (size_t)n);
    from->p += n;
    from->size -= n;
    to->size += n;
}

SlMux *attach_new_mux(asf_assoc *a, SlSession *s)
{
    auto *mux = (SlMux *)asf_calloc(nullptr, sizeof(SlMux));
    if (mux == nullptr || sl_mux_new(mux) != 0) {
        asf_free(nullptr, mux);
        return nullptr;
    }
    s->mux = mux;
    s->id = 0;
    mux->slots[0] = a;
    mux->recv.holder = a;
    return mux;
}

} // namespace sl_impl

using namespace sl_impl;

namespace
{

bool is_async(const AsfStatus *status)
{
    return (status->flags & ASF_SYNC) == 0 && (status->flags & ASF_ASYNC) != 0;
}

int32_t get16(const uint8_t *b)
{
    return (int16_t)(uint16_t)((b[0] << 8) | b[1]);
}

} // namespace

/* ================= header ================= */

int32_t sl_header(AsfStatus *status, int32_t mode, rscbufctl *buf, SlHeader *h)
{
    if (buf == nullptr || h == nullptr || buf->p == nullptr) return -1;
    if (mode == 1) {
        if (buf->buff == nullptr || buf->p - buf->buff < SL_HEADER_SIZE) return -1;
        buf->p -= SL_HEADER_SIZE;
        buf->size += SL_HEADER_SIZE;
        uint8_t *b = buf->p;
        b[0] = (uint8_t)((uint32_t)h->length >> 8);
        b[1] = (uint8_t)h->length;
        b[2] = h->type;
        b[3] = h->flags;
        b[4] = (uint8_t)((uint32_t)h->field >> 8);
        b[5] = (uint8_t)h->field;
        return 0;
    }
    if (mode != 2 || h->count < 0 || h->count > SL_HEADER_SIZE) return -1;
    if (h->count == 0 && buf->size >= SL_HEADER_SIZE) {
        memcpy(h->raw, buf->p, SL_HEADER_SIZE);
        h->length = get16(h->raw);
        h->type = h->raw[2];
        h->flags = h->raw[3];
        h->field = get16(h->raw + 4);
        buf->p += SL_HEADER_SIZE;
        buf->size -= SL_HEADER_SIZE;
        h->count = SL_HEADER_SIZE;
        if (status != nullptr)
            status->pending_request = h->type == SL_T_CONNECT2 && buf->size > h->length ? 1 : 0;
        return 0;
    }
    while (h->count < SL_HEADER_SIZE && buf->size > 0) {
        uint8_t byte = *buf->p++;
        buf->size--;
        h->raw[h->count] = byte;
        switch (h->count) {
        case 1: h->length = get16(h->raw); break;
        case 2: h->type = byte; break;
        case 3: h->flags = byte; break;
        case 5: h->field = get16(h->raw + 4); break;
        default: break;
        }
        h->count++;
    }
    return h->count == SL_HEADER_SIZE ? 0 : -1;
}

/* ================= multiplexing record ================= */

int32_t sl_channel_init(SlChannel *ch, const char *name)
{
    memset(ch, 0, sizeof *ch);
    return asf_mutex_create(&ch->lock, name, 0) == 0 && ch->lock != nullptr ? 0 : -1;
}

void sl_channel_free(SlChannel *ch)
{
    if (ch->lock != nullptr) asf_mutex_free(ch->lock);
    ch->lock = nullptr;
}

namespace sl_impl
{

void free_inbox(SlMux *mux, int32_t slot)
{
    for (SlInboxPacket *p = mux->inbox[slot]; p != nullptr;) {
        SlInboxPacket *next = p->next;
        asf_free(nullptr, p);
        p = next;
    }
    mux->inbox[slot] = nullptr;
    asf_free(nullptr, mux->delivered[slot]);
    mux->delivered[slot] = nullptr;
}

} // namespace sl_impl

int32_t sl_mux_new(SlMux *mux)
{
    if (mux == nullptr) return -1;
    memset(mux, 0, sizeof *mux);
    if (asf_mutex_create(&mux->ctl, "slcommon_ctl", 0) != 0 || mux->ctl == nullptr ||
        sl_channel_init(&mux->send, "slcommon_send") != 0 ||
        sl_channel_init(&mux->recv, "slcommon_recv") != 0 ||
        sl_channel_init(&mux->xsend, "slcommon_xsend") != 0 ||
        sl_channel_init(&mux->xrecv, "slcommon_xrecv") != 0) {
        if (mux->ctl != nullptr) asf_mutex_free(mux->ctl);
        sl_channel_free(&mux->send);
        sl_channel_free(&mux->recv);
        sl_channel_free(&mux->xsend);
        sl_channel_free(&mux->xrecv);
        memset(mux, 0, sizeof *mux);
        return -1;
    }
    mux->count = 1;
    return 0;
}

void sl_mux_free(SlMux *mux)
{
    if (mux == nullptr) return;
    if (mux->ctl != nullptr) asf_mutex_free(mux->ctl);
    asf_free(nullptr, mux->address);
    drv_peer_free((DrvPeerAddress *)mux->peer);
    for (int32_t i = 0; i < SL_MAX_SESSIONS; i++) free_inbox(mux, i);
    sl_channel_free(&mux->send);
    sl_channel_free(&mux->recv);
    sl_channel_free(&mux->xsend);
    sl_channel_free(&mux->xrecv);
    asf_free(nullptr, mux);
}

int32_t sl_mux_free_slot(asf_assoc *a)
{
    if (!asf_assoc_valid(a) || a->session == nullptr || a->session->mux == nullptr) return -1;
    SlMux *mux = a->session->mux;
    for (int32_t i = 1; i < SL_MAX_SESSIONS; i++)
        if (mux->slots[i] == nullptr) return i;
    return -1;
}

int32_t sl_send_acquire(AsfStatus *status)
{
    SlSession *s = session_of(status);
    if (s == nullptr || s->mux == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    SlChannel *ch = &s->mux->send;
    if (asf_mutex_lock(ch->lock) != 0) return fail(status, SL_E_FRAME, __LINE__);
    if (ch->holder != nullptr) {
        asf_mutex_unlock(ch->lock);
        return fail(status, SL_E_FRAME, __LINE__);
    }
    ch->holder = status->ascid;
    return 0;
}

int32_t sl_send_release(AsfStatus *status)
{
    SlSession *s = session_of(status);
    if (s == nullptr || s->mux == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    SlChannel *ch = &s->mux->send;
    ch->holder = nullptr;
    if (asf_mutex_unlock(ch->lock) != 0) return fail(status, SL_E_FRAME, __LINE__);
    return 0;
}

/* ================= client open ================= */

namespace
{

void connect_resume(AsfStatus *status, AsfRequest *)
{
    sl_connect_state(status);
}

/* State 10: the connect packet with as much of the request as the first
** send buffer holds. */
int32_t send_connect(AsfStatus *status, asf_assoc *a, SlSession *s)
{
    if (status->asfcode != 0) {
        s->state = SL_ST_FAILED;
        return -1;
    }
    s->state = SL_ST_SEND_REST;
    SlMux *mux = s->mux;
    rscbufctl *b = nullptr;
    if (asf_assoc_take_buffer(a, DRV_SLOT_SEND, &b) != 0) {
        s->state = SL_ST_FAILED;
        return fail(status, SL_E_SLOT, __LINE__);
    }
    int32_t hdr = 0;
    if (mux->version >= 60) {
        if (sl_header(status, 1, b, &mux->send_header) != 0 ||
            (s->send.form == SL_FORM_TEXT && b->size < SL_TEXT_HEADER_SIZE)) {
            asf_assoc_put_buffer(a, DRV_SLOT_SEND, b);
            s->state = SL_ST_FAILED;
            return fail(status, SL_E_FRAME, __LINE__);
        }
        hdr = SL_HEADER_SIZE;
        /* Unframed data after the open needs no header room. */
        if ((s->flags & SL_FRAMED) == 0 && b->p_offset >= SL_HEADER_SIZE)
            b->p_offset -= SL_HEADER_SIZE;
        if (s->send.form == SL_FORM_TEXT) {
            if (asf_b64_length(SL_HEADER_SIZE) != SL_TEXT_HEADER_SIZE - 2) {
                asf_assoc_put_buffer(a, DRV_SLOT_SEND, b);
                s->state = SL_ST_FAILED;
                return fail(status, SL_E_FRAME, __LINE__);
            }
            uint8_t raw[SL_HEADER_SIZE];
            memcpy(raw, b->p, sizeof raw);
            b->p[0] = 's';
            b->p[1] = 'q';
            asf_b64_encode(raw, (char *)b->p + 2, SL_HEADER_SIZE);
            hdr = SL_TEXT_HEADER_SIZE;
        }
    }
    rscbufctl *req = s->send.buf;
    int32_t room = b->size - hdr;
    int32_t left = req->size - s->send.sent;
    int32_t n = left < room ? left : room;
    if (n < 0) n = 0;
    memcpy(b->p + hdr, req->p + s->send.sent, (size_t)n);
    s->send.sent += n;
    b->size = hdr + n;
    return tl_send(status, b);
}

/* State 11: continuation writes without header, then the first read of
** the reply. */
int32_t send_rest(AsfStatus *status, asf_assoc *a, SlSession *s)
{
    if (status->asfcode != 0) {
        s->state = SL_ST_FAILED;
        return -1;
    }
    rscbufctl *req = s->send.buf;
    if (s->send.sent < req->size) {
        rscbufctl *b = nullptr;
        if (asf_assoc_take_buffer(a, DRV_SLOT_SEND, &b) != 0 || b->size <= 0) {
            if (b != nullptr) asf_assoc_put_buffer(a, DRV_SLOT_SEND, b);
            s->state = SL_ST_FAILED;
            return fail(status, SL_E_SLOT, __LINE__);
        }
        int32_t left = req->size - s->send.sent;
        int32_t n = left < b->size ? left : b->size;
        memcpy(b->p, req->p + s->send.sent, (size_t)n);
        s->send.sent += n;
        b->size = n;
        return tl_send(status, b);
    }
    s->state = SL_ST_READ_REPLY;
    SlChannel *ch = &s->mux->recv;
    /* On a shared transport the buffer rests in another session's slot. */
    claim_receive_buffer(ch);
    if (ch->buf != nullptr && ch->buf->size > 0) return 0;
    /* A failed read is judged by the reply step from asfcode. */
    return receive_more(status, a, ch);
}

bool reply_type(uint8_t type)
{
    switch (type) {
    case SL_T_ACCEPT: case SL_T_REJECT: case SL_T_LEGACY_ACCEPT: case SL_T_LEGACY_REJECT:
    case SL_T_SESSION_ACCEPT: case SL_T_SESSION_REJECT: case SL_T_REDIRECT:
        return true;
    default:
        return false;
    }
}

/* Takes the header just decoded as the start of an unframed reply of an
** older server: classifies it as a legacy accept (8) or reject (9) by the
** reply kind and gives the header bytes that belong to the body back to
** the receive buffer. before: header bytes decoded before this read. A
** reply whose body would reach into an earlier read cannot be taken apart
** and becomes type 0 (malformed). */
void classify_legacy(SlHeader *h, rscbufctl *b, int32_t before, int32_t kind)
{
    bool prefix = h->raw[0] == 0 && h->raw[1] == 15;
    uint8_t type;
    if (kind == 1)
        type = prefix && h->count >= 4 && h->raw[3] == 15 ? SL_T_LEGACY_ACCEPT : SL_T_LEGACY_REJECT;
    else if (kind == 2 || kind == 4)
        type = prefix ? SL_T_LEGACY_ACCEPT : SL_T_LEGACY_REJECT;
    else
        type = 0;
    int32_t consumed = h->count - before;
    int32_t back = 0;
    if (type == SL_T_LEGACY_ACCEPT && kind == 4) {
        b->p = b->buff + 2;
        b->size = 0;
    } else if (type == SL_T_LEGACY_ACCEPT) {
        back = kind == 1 ? h->count - 4 : h->count - 2;
    } else if (type == SL_T_LEGACY_REJECT) {
        back = prefix ? h->count - 2 : h->count;
    }
    if (back > consumed || back < 0) type = 0;
    if (type == 0) {
        h->type = 0;
        h->length = 0;
        return;
    }
    b->p -= back;
    b->size += back;
    h->type = type;
    h->length = b->size + SL_HEADER_SIZE;
    h->flags = 0;
    h->field = 0;
}

int32_t close_refused(AsfStatus *status, SlSession *s, int32_t code, int32_t line)
{
    s->state = SL_ST_REFUSED;
    asf_set_error(status, code, 0, SL_SRC, line);
    /* The driver's close frees the buffers the channel points into. */
    s->mux->recv.buf = nullptr;
    int32_t rc = tl_close(status, 10);
    status->asfcode = code;
    return rc;
}

/* A reply that cannot be taken: the receive buffer goes back to its slot,
** where the transport's close finds it. */
int32_t reply_failed(AsfStatus *status, asf_assoc *a, SlSession *s, int32_t code, int32_t line)
{
    park_receive_buffer(a, &s->mux->recv);
    s->state = SL_ST_FAILED;
    return fail(status, code, line);
}

/* Client: the packet whose header the receive channel just decoded (type
** 6) belongs to another session of the transport. Its body, as much as is
** still to come, is copied whole into that session's inbox, reading on as
** needed; the header state is then clear for the next packet. 0, or -1
** with -25595 for a session id of 64 or more or of an empty slot, or the
** read's failure. */
int32_t route_to_inbox(AsfStatus *status, asf_assoc *a, SlSession *s)
{
    SlMux *mux = s->mux;
    SlChannel *ch = &mux->recv;
    SlHeader *h = &ch->header;
    int32_t id = h->flags;
    if (id >= SL_MAX_SESSIONS || id == s->id || mux->slots[id] == nullptr)
        return fail(status, SL_E_FRAME, __LINE__);
    int32_t body = h->length - SL_HEADER_SIZE;
    if (body <= 0) return fail(status, SL_E_FRAME, __LINE__);
    auto *p = (SlInboxPacket *)asf_calloc(nullptr, sizeof(SlInboxPacket) + (size_t)body);
    if (p == nullptr) return fail(status, ASF_E_NOMEM, __LINE__);
    p->type = h->type;
    p->flags = h->flags;
    p->size = body;
    p->body = (uint8_t *)(p + 1);
    while (p->filled < body) {
        if (ch->buf == nullptr || ch->buf->size <= 0) {
            if (receive_more(status, a, ch) != 0) {
                asf_free(nullptr, p);
                return -1;
            }
            continue;
        }
        int32_t n = ch->buf->size < body - p->filled ? ch->buf->size : body - p->filled;
        memcpy(p->body + p->filled, ch->buf->p, (size_t)n);
        ch->buf->p += n;
        ch->buf->size -= n;
        p->filled += n;
    }
    SlInboxPacket **tail = &mux->inbox[id];
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = p;
    memset(h, 0, sizeof *h);
    return 0;
}

/* One pass of state 12; 1 asks for another pass at once (a packet for
** another session was moved out of the way). */
int32_t read_reply_pass(AsfStatus *status, asf_assoc *a, SlSession *s);

/* State 12: decode and classify the reply and collect its body. */
int32_t read_reply(AsfStatus *status, asf_assoc *a, SlSession *s)
{
    for (;;) {
        int32_t rc = read_reply_pass(status, a, s);
        if (rc != 1) return rc;
    }
}

int32_t read_reply_pass(AsfStatus *status, asf_assoc *a, SlSession *s)
{
    SlMux *mux = s->mux;
    SlChannel *ch = &mux->recv;
    SlHeader *h = &ch->header;
    if (status->asfcode != 0 || ch->buf == nullptr) {
        s->state = SL_ST_FAILED;
        int32_t code = status->asfcode;
        if (code != SL_E_FRAME && code != DRV_E_CLOSED && code != DRV_E_PIPEWRITE &&
            code != DRV_E_PIPEREAD)
            asf_set_error(status, SL_E_NOREPLY, status->oserr, SL_SRC, __LINE__);
        return -1;
    }
    rscbufctl *b = ch->buf;
    rscbufctl *out = nullptr;
    if (h->count < SL_HEADER_SIZE) {
        int32_t before = h->count;
        bool legacy = false;
        if (sl_header(status, 2, b, h) != 0) {
            if (h->count >= 2 && h->raw[0] == 0 && h->raw[1] == 15 && s->recv.reply_kind == 4)
                legacy = true;
            else if (receive_more(status, a, ch) != 0)
                return 1;
            else
                return 0;
        } else if (s->id != 0 && h->type == SL_T_DATA) {
            /* The server answered another session of the transport first. */
            if (route_to_inbox(status, a, s) != 0) return reply_failed(status, a, s, status->asfcode, __LINE__);
            return 1;
        } else if (h->length < 16 && s->id == 0) {
            legacy = true;
        }
        if (legacy) classify_legacy(h, b, before, s->recv.reply_kind);
        if (h->length < 1 || h->length > SL_PACKET_MAX || !reply_type(h->type))
            return reply_failed(status, a, s, SL_E_FRAME, __LINE__);
        if ((h->flags & 0x80) == 0) s->flags &= (uint8_t)~(SL_FRAMED | SL_MUX);
        if (h->type != SL_T_SESSION_ACCEPT && h->type != SL_T_SESSION_REJECT) {
            mux->peer_version = h->flags & 0x7F;
            if (mux->peer_version < mux->version) mux->version = mux->peer_version;
        }
        int32_t body = h->length - SL_HEADER_SIZE;
        out = (rscbufctl *)asf_calloc(nullptr, sizeof(rscbufctl) + (size_t)body);
        if (out == nullptr) return reply_failed(status, a, s, ASF_E_NOMEM, __LINE__);
        out->buff = body > 0 ? (uint8_t *)(out + 1) : nullptr;
        out->p = out->buff;
        out->lbuff = body;
        *s->recv.out = out;
    } else {
        out = *s->recv.out;
        if (out == nullptr) return reply_failed(status, a, s, SL_E_NOREPLY, __LINE__);
    }
    int32_t need = out->lbuff - out->size;
    int32_t n = b->size < need ? b->size : need;
    if (n < 0 || out->size + n > out->lbuff) return reply_failed(status, a, s, SL_E_FRAME, __LINE__);
    move_bytes(b, out, n);
    if (out->size < out->lbuff) {
        if (receive_more(status, a, ch) != 0) return 1;
        return 0;
    }
    b->p_offset = a->header_room;
    b->type = -1;
    if (rest_receive_buffer(a, ch) != 0) {
        s->state = SL_ST_FAILED;
        ch->buf = nullptr;
        return fail(status, SL_E_SLOT, __LINE__);
    }
    switch (h->type) {
    case SL_T_ACCEPT: case SL_T_LEGACY_ACCEPT: case SL_T_SESSION_ACCEPT:
        s->state = SL_ST_ESTABLISHED;
        return 0;
    case SL_T_REJECT: case SL_T_LEGACY_REJECT:
        return close_refused(status, s, ASF_REJECTED, __LINE__);
    case SL_T_SESSION_REJECT:
        /* A joining session leaves the transport to the others and tries
        ** again elsewhere; a first session has no transport to go back to,
        ** so its open ends here. */
        if (s->id != 0) {
            s->state = SL_ST_REFUSED;
            return fail(status, ASF_MUX_REJECT, __LINE__);
        }
        return close_refused(status, s, ASF_MUX_REJECT, __LINE__);
    default:
        return close_refused(status, s, ASF_REDIRECTED, __LINE__);
    }
}

} // namespace

namespace
{

/* Joins s (of a) to the multiplexed transport of shared in slot: the
** record, the transport and buffers of its own; the open packet is type
** 10 with the session id. 0, or -1 with -406 (nothing changed). */
int32_t join_transport(AsfStatus *status, asf_assoc *a, SlSession *s, asf_assoc *shared, int32_t slot)
{
    SlMux *mux = shared->session->mux;
    if (asf_assoc_share_transport(shared, a) != 0) return fail(status, ASF_E_NOMEM, __LINE__);
    if (own_buffers(status, a) != 0) {
        a->transport = nullptr;
        a->transport_size = 0;
        return fail(status, ASF_E_NOMEM, __LINE__);
    }
    s->mux = mux;
    s->flags = SL_FRAMED | SL_MUX;
    s->id = slot;
    /* The owner-thread rule keeps joins and releases of client sessions
    ** to one thread; the control lock keeps the server's view sound. */
    if (asf_mutex_lock(mux->ctl) == 0) {
        mux->slots[slot] = a;
        mux->wait[slot] = 0;
        mux->count++;
        asf_mutex_unlock(mux->ctl);
    } else {
        mux->slots[slot] = a;
        mux->count++;
    }
    mux->send_header.type = SL_T_OPEN;
    mux->send_header.flags = (uint8_t)slot;
    status->asfcode = 0;
    return 0;
}

/* Undoes the join of s after a session reject, leaving the transport to
** its other sessions. */
void undo_join(AsfStatus *status, asf_assoc *a, SlSession *s)
{
    SlMux *mux = s->mux;
    claim_receive_buffer(&mux->recv);
    bool locked = asf_mutex_lock(mux->ctl) == 0;
    mux->count--;
    if (s->id > 0 && s->id < SL_MAX_SESSIONS && mux->slots[s->id] == a) {
        mux->slots[s->id] = nullptr;
        mux->wait[s->id] = 0;
        free_inbox(mux, s->id);
    }
    if (locked) asf_mutex_unlock(mux->ctl);
    memset(&mux->send_header, 0, sizeof mux->send_header);
    memset(&mux->recv.header, 0, sizeof mux->recv.header);
    if (mux->recv.holder == a) mux->recv.holder = nullptr;
    if (mux->send.holder == a) mux->send.holder = nullptr;
    sl_session_signal(status, nullptr);
    s->flags = 0;
    s->id = 0;
    leave_transport(a, mux);
    s->mux = nullptr;
    status->asfcode = 0;
    status->oserr = 0;
}

} // namespace

namespace
{

/* One attempt of the open recorded in s->open: in slot of shared's
** transport when slot > 0, else on a new transport. The packet then goes
** out through the state machine: at once for a synchronous open and for a
** join (which starts no transport connect whose completion would run it),
** from the transport's completions otherwise. A failure before the state
** machine ends the open through it as well, so an asynchronous caller
** hears of it in its completion. The state machine's result, or 0 for an
** asynchronous open under way. */
int32_t open_attempt(AsfStatus *status, asf_assoc *a, SlSession *s, asf_assoc *shared, int32_t slot)
{
    SlOpenArgs *o = &s->open;
    SlMux *mux = nullptr;
    if (slot > 0) {
        if (join_transport(status, a, s, shared, slot) != 0) {
            s->state = SL_ST_FAILED;
            return sl_connect_state(status);
        }
        mux = s->mux;
    } else {
        mux = attach_new_mux(a, s);
        if (mux == nullptr) {
            s->state = SL_ST_FAILED;
            fail(status, ASF_E_NOMEM, __LINE__);
            return sl_connect_state(status);
        }
        s->flags = 0;
        if (o->params->address.text != nullptr) {
            mux->address = asf_strdup(nullptr, o->params->address.text);
            if (mux->address == nullptr) {
                s->state = SL_ST_FAILED;
                fail(status, ASF_E_NOMEM, __LINE__);
                return sl_connect_state(status);
            }
        }
        mux->address_kind = o->params->address.kind;
        mux->version = o->version >= 60 ? (uint32_t)o->version : 0;
        mux->send_header.type = SL_T_CONNECT;
        mux->send_header.flags = (uint8_t)(mux->version & 0x7F);
        /* The entry's multiplexing setting offers it; a framed version is
        ** needed to carry the offer at all. */
        if (o->params->options != nullptr && o->params->options->multiplex != 0 && mux->version >= 60) {
            s->flags = SL_FRAMED | SL_MUX;
            mux->send_header.flags |= 0x80;
        }
        tl_connect(status, o->params);
    }
    s->flags |= SL_CLIENT;
    mux->recv.holder = a;
    mux->send.holder = nullptr;
    mux->send.buf = nullptr;
    s->send.buf = o->request;
    s->send.sent = 0;
    s->send.form = s->id != 0 ? SL_FORM_BINARY : o->flags & (SL_FORM_TEXT | SL_FORM_BINARY);
    mux->send_header.length = o->request->size + SL_HEADER_SIZE;
    mux->send_header.field = 0;
    s->send.func = s->recv.func = o->caller;
    s->recv.out = o->reply;
    s->recv.reply_kind = o->flags & SL_REPLY_KIND_MASK;
    if (status->asfcode != 0 || !is_async(status) || s->id != 0) return sl_connect_state(status);
    return 0;
}

/* A join the server refused with a session reject leaves the transport to
** its other sessions and opens once more on a new one (whose session id
** is 0, so this happens once per open). */
int32_t reopen(AsfStatus *status, asf_assoc *a, SlSession *s)
{
    asf_free(nullptr, *s->open.reply);
    *s->open.reply = nullptr;
    undo_join(status, a, s);
    reset_ops(s);
    s->state = SL_ST_SEND_CONNECT;
    return open_attempt(status, a, s, nullptr, -1);
}

} // namespace

int32_t sl_connect(AsfStatus *status, int32_t flags, DrvParams *params, int32_t version,
                   rscbufctl *request, rscbufctl **reply, asf_assoc *shared)
{
    SlSession *s = session_of(status);
    if (s == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    asf_assoc *a = status->ascid;
    s->state = SL_ST_SEND_CONNECT;
    reset_ops(s);
    memset(&s->open, 0, sizeof s->open);
    if (new_receive_condition(s) != 0) {
        s->state = SL_ST_FAILED;
        return fail(status, ASF_E_NOMEM, __LINE__);
    }
    if (reply == nullptr || params == nullptr || request == nullptr || request->p == nullptr) {
        s->state = SL_ST_FAILED;
        return fail(status, ASF_E_BADARG, __LINE__);
    }
    *reply = nullptr;
    /* A receiver takes a length above 2056 for no header at all. */
    if (request->size < 1 || request->size > SL_REQUEST_MAX) {
        s->state = SL_ST_FAILED;
        return fail(status, SL_E_FRAME, __LINE__);
    }
    int32_t slot = -1;
    if (shared != nullptr && (shared == a || !asf_assoc_valid(shared) || shared->session == nullptr ||
                              shared->session->mux == nullptr || (shared->session->flags & SL_MUX) == 0 ||
                              shared->session->state != SL_ST_ESTABLISHED || shared->transport == nullptr))
        shared = nullptr;
    if (shared != nullptr) slot = sl_mux_free_slot(shared);
    s->open.params = params;
    s->open.request = request;
    s->open.reply = reply;
    s->open.version = version;
    s->open.flags = flags;
    if (is_async(status)) {
        s->open.caller = status->asyncfunc;
        status->asyncfunc = connect_resume;
    }
    return open_attempt(status, a, s, shared, slot);
}

int32_t sl_connect_state(AsfStatus *status)
{
    SlSession *s = session_of(status);
    if (s == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    asf_assoc *a = status->ascid;
    bool async = is_async(status);
    SlCompletion saved = s->send.func;
    for (bool done = false; !done;) {
        int32_t rc = -1;
        switch (s->state) {
        case SL_ST_SEND_CONNECT: rc = send_connect(status, a, s); break;
        case SL_ST_SEND_REST: rc = send_rest(status, a, s); break;
        case SL_ST_READ_REPLY: rc = read_reply(status, a, s); break;
        case SL_ST_ESTABLISHED:
            reset_ops(s);
            memset(&s->mux->recv.header, 0, sizeof s->mux->recv.header);
            done = true;
            break;
        case SL_ST_REFUSED:
        case SL_ST_FAILED:
            done = true;
            break;
        default:
            s->state = SL_ST_FAILED;
            asf_set_error(status, ASF_E_NOTOWNER, 0, SL_SRC, __LINE__);
            done = true;
            break;
        }
        if (!done && async && rc == 0) return 0;
    }
    if (status->asfcode == ASF_MUX_REJECT && s->id != 0 && s->mux != nullptr && s->open.params != nullptr)
        return reopen(status, a, s);
    memset(&s->open, 0, sizeof s->open);
    if (async) {
        status->asyncfunc = saved;
        if (saved != nullptr) saved(status, nullptr);
    }
    if (status->asfcode == ASF_MUX_REJECT && s->mux != nullptr) {
        reset_ops(s);
        memset(&s->mux->recv.header, 0, sizeof s->mux->recv.header);
    }
    return status->asfcode == 0 ? 0 : -1;
}

/* ================= data ================= */

int32_t sl_send_data(AsfStatus *status, rscbufctl *buf)
{
    SlSession *s = session_of(status);
    if (s == nullptr || s->mux == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    if (buf == nullptr || buf->p == nullptr || buf->size < 0) return fail(status, ASF_E_BADARG, __LINE__);
    SlMux *mux = s->mux;
    if (s->flags & SL_FRAMED) {
        /* The receiver reads the length back as a signed 16-bit number. */
        if (buf->size > SL_FRAME_MAX - SL_HEADER_SIZE) return fail(status, SL_E_FRAME, __LINE__);
        SlHeader h;
        memset(&h, 0, sizeof h);
        h.length = buf->size + SL_HEADER_SIZE;
        h.type = SL_T_DATA;
        h.flags = (s->flags & SL_MUX) ? (uint8_t)s->id : 0;
        mux->send_header = h;
        if (sl_header(status, 1, buf, &mux->send_header) != 0) return fail(status, SL_E_FRAME, __LINE__);
    }
    if (s->flags & SL_MUX) {
        if ((s->flags & SL_CLIENT) && asf_owner_check() != 0) return fail(status, ASF_E_NOTOWNER, __LINE__);
        if (sl_send_acquire(status) != 0) {
            s->state = SL_ST_FAILED;
            return -1;
        }
    }
    int32_t rc = tl_send(status, buf);
    if (rc == 0) {
        memset(&s->send, 0, sizeof s->send);
        memset(&mux->send_header, 0, sizeof mux->send_header);
    }
    if ((s->flags & SL_MUX) && sl_send_release(status) != 0) s->state = SL_ST_FAILED;
    return rc;
}

namespace sl_impl
{

int32_t send_session_reject(AsfStatus *status, asf_assoc *a, uint8_t flags, int32_t field)
{
    SlSession *s = a->session;
    rscbufctl *b = nullptr;
    if (asf_assoc_take_buffer(a, DRV_SLOT_SEND, &b) != 0 || b->size < 16)
        return fail(status, SL_E_SLOT, __LINE__);
    /* 16 bytes of no meaning follow the header. */
    memset(b->p, 0, 16);
    b->size = 16;
    SlHeader h;
    memset(&h, 0, sizeof h);
    h.length = 16 + SL_HEADER_SIZE;
    h.type = SL_T_SESSION_REJECT;
    h.flags = flags;
    h.field = field;
    if (sl_header(status, 1, b, &h) != 0) {
        asf_assoc_put_buffer(a, DRV_SLOT_SEND, b);
        return fail(status, SL_E_FRAME, __LINE__);
    }
    /* Held like every packet, so that it never lands inside another
    ** session's packet. */
    bool muxed = s != nullptr && (s->flags & SL_MUX) != 0;
    if (muxed && sl_send_acquire(status) != 0) {
        asf_assoc_put_buffer(a, DRV_SLOT_SEND, b);
        return -1;
    }
    int32_t timeout = status->timeout;
    status->timeout = -1;
    int32_t rc = tl_send(status, b);
    status->timeout = timeout;
    if (muxed && sl_send_release(status) != 0) rc = -1;
    return rc;
}

void skip_body(SlChannel *ch)
{
    int32_t body = ch->header.length - SL_HEADER_SIZE;
    if (body < 0) body = 0;
    int32_t n = ch->buf != nullptr && ch->buf->size < body ? ch->buf->size : body;
    if (ch->buf != nullptr && n > 0) {
        ch->buf->p += n;
        ch->buf->size -= n;
    }
    /* What the buffer does not hold yet is dropped from later reads. */
    ch->skip = body - n;
    memset(&ch->header, 0, sizeof ch->header);
}

} // namespace sl_impl

namespace
{

/* Client: hands out the oldest packet another session's read left in the
** inbox of s, whole. True when there was one. */
bool deliver_inbox(SlSession *s, rscbufctl **data)
{
    SlMux *mux = s->mux;
    int32_t id = s->id;
    if (id < 0 || id >= SL_MAX_SESSIONS || mux->inbox[id] == nullptr) return false;
    SlInboxPacket *p = mux->inbox[id];
    mux->inbox[id] = p->next;
    p->next = nullptr;
    asf_free(nullptr, mux->delivered[id]);
    mux->delivered[id] = p;
    rscbufctl *v = &s->recv.view;
    memset(v, 0, sizeof *v);
    v->p = v->buff = p->body;
    v->size = v->lbuff = p->size;
    v->type = -1;
    if (data != nullptr) *data = v;
    return true;
}

/* Between two receives the channel's buffer rests in the receive slot of
** the session that read last; on a server's multiplexed transport it
** stays with the channel alone, since only the channel's holder may touch
** it and the others' threads release their sessions at any time. */
int32_t rest_after_receive(asf_assoc *a, SlSession *s)
{
    SlChannel *ch = &s->mux->recv;
    if (rest_receive_buffer(a, ch) != 0) return -1;
    if ((s->flags & SL_MUX) != 0 && (s->flags & SL_CLIENT) == 0) claim_receive_buffer(ch);
    return 0;
}

/* The end of a receive that does not deliver: the buffer rests (the
** channel keeps pointing at it); -1. A transport failure other than a
** time-out wakes the other sessions as broken. */
/* Wakes the other sessions of status's multiplexed transport as broken;
** the status block keeps the failure it holds. */
void wake_others(AsfStatus *status)
{
    int32_t code = status->asfcode;
    int32_t oserr = status->oserr;
    sl_mux_wake_all(status);
    status->asfcode = code;
    status->oserr = oserr;
}

int32_t receive_failed(AsfStatus *status, asf_assoc *a, SlSession *s, bool wake)
{
    rest_after_receive(a, s);
    if (wake && (s->flags & SL_MUX) != 0) wake_others(status);
    return -1;
}

/* A framed failure: state 100, code recorded, others woken; -1. */
int32_t receive_broken(AsfStatus *status, asf_assoc *a, SlSession *s, int32_t code, int32_t line)
{
    s->state = SL_ST_FAILED;
    fail(status, code, line);
    return receive_failed(status, a, s, true);
}

} // namespace

int32_t sl_receive_data(AsfStatus *status, rscbufctl **data)
{
    SlSession *s = session_of(status);
    if (s == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    if (data != nullptr) *data = nullptr;
    s->recv.out = data;
    asf_assoc *a = status->ascid;
    SlMux *mux = s->mux;
    if (mux == nullptr) {
        s->state = SL_ST_FAILED;
        return fail(status, ASF_E_MUTEX, __LINE__);
    }
    bool muxed = (s->flags & SL_MUX) != 0;
    bool client = (s->flags & SL_CLIENT) != 0;
    if (muxed && client && asf_owner_check() != 0) return fail(status, ASF_E_NOTOWNER, __LINE__);
    if (muxed && client) {
        /* The packet a sibling's read set aside comes before the channel. */
        if (s->id >= 0 && s->id < SL_MAX_SESSIONS) {
            asf_free(nullptr, mux->delivered[s->id]);
            mux->delivered[s->id] = nullptr;
        }
        if (deliver_inbox(s, data)) return 0;
    }
    SlChannel *ch = &mux->recv;
    SlHeader *h = &ch->header;
    int32_t n = 0;
    for (bool acquire = muxed && !client;;) {
        if (acquire) {
            if (sl_recv_acquire(status) != 0) {
                s->state = SL_ST_FAILED;
                sl_mux_wake_all(status);
                return -1;
            }
            acquire = false;
        }
        rscbufctl *b = ch->buf;
        if (!muxed && rests_empty_in(a, ch)) {
            /* The buffer lies, empty, where the driver reads: taking it out
            ** of the slot and parking it again would leave all as it is. */
            b->type = -1;
            if (read_parked(status, a, ch, b) != 0)
                return receive_failed(status, a, s, status->asfcode != ASF_TIMEOUT);
            b = ch->buf;
            if (b->size <= 0) continue;
        } else {
            claim_receive_buffer(ch);
            rscbufctl *slot = nullptr;
            asf_assoc_take_buffer(a, DRV_SLOT_RECV, &slot);
            if (ch->buf == nullptr && slot == nullptr && !muxed) {
                s->state = SL_ST_FAILED;
                return fail(status, SL_E_SLOT, __LINE__);
            }
            if (ch->buf == nullptr) ch->buf = slot;
            if (slot != nullptr && ch->buf != slot) {
                /* The slot holds another buffer: give it back before it is
                ** lost. The session holds the channel and fails: the other
                ** sessions of its transport are woken now, as broken, not
                ** when it is released. */
                asf_assoc_put_buffer(a, DRV_SLOT_RECV, slot);
                s->state = SL_ST_FAILED;
                fail(status, ASF_E_MUTEX, __LINE__);
                if (muxed) wake_others(status);
                return -1;
            }
            if (ch->buf == nullptr) {
                s->state = SL_ST_FAILED;
                fail(status, SL_E_NOCHANNEL, __LINE__);
                if (muxed) sl_mux_wake_all(status);
                return -1;
            }
            b = ch->buf;
            if (b->size <= 0 || ch->skip > 0) {
                if (b->size <= 0 && receive_more(status, a, ch) != 0)
                    return receive_failed(status, a, s, status->asfcode != ASF_TIMEOUT);
                b = ch->buf;
                /* The rest of a refused open packet's body. */
                int32_t drop = ch->skip < b->size ? ch->skip : b->size;
                b->p += drop;
                b->size -= drop;
                ch->skip -= drop;
                if (b->size <= 0) continue;
            }
        }
        if ((s->flags & SL_FRAMED) == 0) {
            n = b->size;
            break;
        }
        if (h->count < SL_HEADER_SIZE && sl_header(status, 2, b, h) != 0) continue;
        /* Checked whoever decoded it: a header another session of the
        ** transport failed on stays in the channel. */
        if (h->length <= SL_HEADER_SIZE) return receive_broken(status, a, s, SL_E_FRAME, __LINE__);
        if (h->type == SL_T_DATA && h->flags == (uint8_t)s->id) {
            if (b->size <= 0) continue;
            int32_t rest = h->length - SL_HEADER_SIZE;
            n = b->size < rest ? b->size : rest;
            h->length -= n;
            if (h->length == SL_HEADER_SIZE) memset(h, 0, sizeof *h);
            break;
        }
        if (h->type == SL_T_DATA) {
            int32_t id = h->flags;
            /* Only a multiplexed transport carries other sessions' data. */
            if (!muxed || id >= SL_MAX_SESSIONS || mux->slots[id] == nullptr)
                return receive_broken(status, a, s, SL_E_FRAME, __LINE__);
            if (client) {
                if (route_to_inbox(status, a, s) != 0) return receive_broken(status, a, s, status->asfcode, __LINE__);
                continue;
            }
            /* The channel goes to the session the packet is for. */
            asf_assoc *other = mux->slots[id];
            if (sl_recv_handover(status, other) != 0)
                return receive_broken(status, a, s, SL_E_NOCHANNEL, __LINE__);
            sl_session_signal(status, other);
            acquire = true;
            continue;
        }
        if (h->type == SL_T_OPEN && muxed) {
            if (!client && sl_mux_queue_open(status) == 0) {
                /* The listener's accept reads the body and hands the
                ** channel on; this session waits for its turn. */
                acquire = true;
                continue;
            }
            /* Nobody takes it: a session reject, and the body is dropped. */
            send_session_reject(status, a, 0x80, 0);
            skip_body(ch);
            memset(&mux->send_header, 0, sizeof mux->send_header);
            status->asfcode = 0;
            status->oserr = 0;
            continue;
        }
        if ((h->type == SL_T_OPEN || h->type == SL_T_SESSION_ACCEPT) && !muxed)
            return receive_broken(status, a, s, SL_E_FRAME, __LINE__);
        if (h->type == SL_T_SESSION_ACCEPT && client) {
            /* No session of this transport can be waiting for its accept:
            ** opens run to their end on the owner thread. */
            return receive_broken(status, a, s, SL_E_FRAME, __LINE__);
        }
        /* Any other type: the state stays, the packet stays. */
        fail(status, SL_E_PACKET, __LINE__);
        return receive_failed(status, a, s, false);
    }
    rscbufctl *b = ch->buf;
    rscbufctl *v = &s->recv.view;
    memset(v, 0, sizeof *v);
    v->p = b->p;
    v->size = n;
    v->type = -1;
    v->buff = b->buff;
    v->lbuff = b->lbuff;
    v->p_offset = a->header_room;
    b->p += n;
    b->size -= n;
    b->type = -1;
    if (rest_after_receive(a, s) != 0) {
        s->state = SL_ST_FAILED;
        return fail(status, SL_E_SLOT, __LINE__);
    }
    if (data != nullptr) *data = v;
    return 0;
}

int32_t sl_receive_into(AsfStatus *status, rscbufctl *into)
{
    SlSession *s = session_of(status);
    if (s == nullptr || s->mux == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    if (into == nullptr || into->type != -2) return fail(status, ASF_E_BADARG, __LINE__);
    SlChannel *ch = &s->mux->recv;
    /* Framed or shared bytes, and bytes the channel still holds, go
    ** through the channel. */
    if ((s->flags & (SL_FRAMED | SL_MUX)) != 0 || ch->skip > 0 || (ch->buf != nullptr && ch->buf->size > 0))
        return fail(status, ASF_E_BADARG, __LINE__);
    if (ch->buf == nullptr && ch->parked != nullptr) {
        rscbufctl *rest = nullptr;
        if (asf_assoc_take_buffer(ch->parked, DRV_SLOT_RECV | ASF_BUF_PEEK, &rest) == 0 && rest != nullptr &&
            rest->size > 0)
            return fail(status, ASF_E_BADARG, __LINE__);
    }
    rscbufctl *b = into;
    if (tl_receive(status, &b) != 0) return -1;
    /* A driver that read into a buffer of its own has not filled the caller's. */
    if (b != into) return fail(status, ASF_E_BADARG, __LINE__);
    return 0;
}

/* ================= interrupt, inquiry, release ================= */

int32_t sl_interrupt(AsfStatus *status, void *)
{
    SlSession *s = session_of(status);
    asf_assoc *a = s != nullptr ? status->ascid : nullptr;
    bool ux = a != nullptr && a->creq != nullptr && strncmp(a->creq->family.prefix, "ux", 8) == 0;
    if (s == nullptr || (s->state != SL_ST_ESTABLISHED && !ux)) return fail(status, ASF_E_BADASSOC, __LINE__);
    if (s->id != 0) return 0;
    if (asf_assoc_kind(a, nullptr) != ASF_KIND_CLIENT) return -1;
    rscbufctl *b = nullptr;
    if (asf_assoc_take_buffer(a, DRV_SLOT_OOB_SEND, &b) != 0 || b->p == nullptr) return -1;
    b->p[0] = 'B';
    b->size = 1;
    return tl_send_urgent(status, b);
}

int32_t sl_inquire(AsfStatus *status, DrvInquiry *inq)
{
    SlSession *s = session_of(status);
    if (s == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    if (inq == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    if (inq->code == 2 || inq->code == 258) return 0;
    if (inq->code == SL_INQ_SESSIONS) {
        auto *ans = (SlSessionAnswer *)(void *)inq->answer;
        if (ans == nullptr || s->mux == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
        ans->count = &s->mux->count;
        ans->flags = &s->flags;
        return 0;
    }
    return tl_inquire(status, inq);
}

int32_t al_release_hook(asf_assoc *)
{
    return -1;
}

int32_t sl_release(AsfStatus *status, int32_t code, rscbufctl *last)
{
    int32_t bare = code & ~0x8000;
    bool abort = bare == 10;
    int32_t close_code = abort ? code : bare;
    SlSession *s = session_of(status);
    if (s == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    asf_assoc *a = status->ascid;
    int32_t rc = 0;
    bool mux_listener = s->state == SL_ST_LISTENING && (s->flags & SL_MUX) != 0;
    if (s->state == SL_ST_REFUSED && s->id == 0) {
        /* The transport went when the refusal was read. */
        sl_mux_free(s->mux);
        s->mux = nullptr;
        s->state = SL_ST_RELEASED;
    } else {
        if ((s->flags & SL_MUX) && (s->flags & SL_CLIENT) && asf_owner_check() != 0)
            return fail(status, ASF_E_NOTOWNER, __LINE__);
        if (s->state == SL_ST_RELEASED) return 0;
        /* A server session whose request was read but not answered must be
        ** abortable too: nothing else would ever close its transport. */
        bool unanswered = s->state == SL_ST_READING_REQUEST || s->state == SL_ST_REQUEST_RECEIVED ||
                          s->state == SL_ST_REPLYING || (s->state == SL_ST_REFUSED && s->id != 0);
        /* A session handed to a child is dropped here by an abort, which
        ** leaves its transport (handed over too) to the child. */
        unanswered = unanswered || s->state == SL_ST_PACKED;
        if (s->state != SL_ST_ESTABLISHED && s->state != SL_ST_FAILED &&
            s->state != SL_ST_ACCEPTED && s->state != SL_ST_LISTENING && !(abort && unanswered))
            return fail(status, ASF_E_STATE, __LINE__);
        if (abort) {
            s->state = SL_ST_RELEASED;
            if (asf_csm_active(status)) asf_csm_abort(status);
        } else {
            if (s->state != SL_ST_ESTABLISHED) return fail(status, ASF_E_BADARG, __LINE__);
            if (last != nullptr) {
                s->state = SL_ST_RELEASING;
                if (asf_csm_active(status) && asf_csm_writes(status)) {
                    if (asf_csm_write(status, last) != 0) {
                        s->state = SL_ST_FAILED;
                        if (status->asfcode != ASF_TIMEOUT) asf_csm_return_buffer(status, last);
                        return -1;
                    }
                    asf_csm_return_buffer(status, last);
                } else if (tl_send(status, last) != 0) {
                    s->state = SL_ST_FAILED;
                    return -1;
                }
            }
            s->state = SL_ST_RELEASED;
            if (asf_csm_active(status) && asf_csm_close(status) != 0) {
                s->state = SL_ST_FAILED;
                return -1;
            }
        }
        SlMux *mux = s->mux;
        if (mux_listener) unregister_listener(a);
        if (mux != nullptr) {
            if (asf_mutex_lock(mux->ctl) != 0) return fail(status, SL_E_FRAME, __LINE__);
            TlTransport *transport = a->transport;
            bool last = mux->count <= 1;
            if (!last) {
                /* The transport stays for the other sessions: the slot and
                ** a's own buffers go under the control lock, and the count
                ** only drops once the channel is passed on, so that the
                ** record outlives this session's last use of it. */
                bool broken = false;
                if (s->id >= 0 && s->id < SL_MAX_SESSIONS && mux->slots[s->id] == a) {
                    mux->slots[s->id] = nullptr;
                    broken = mux->wait[s->id] == 2;
                    mux->wait[s->id] = 0;
                    free_inbox(mux, s->id);
                }
                leave_transport(a, mux);
                asf_mutex_unlock(mux->ctl);
                if (!broken) sl_recv_pass_on(status);
                status->asfcode = 0;
                status->oserr = 0;
                if (asf_mutex_lock(mux->ctl) != 0) return fail(status, SL_E_FRAME, __LINE__);
                /* The others may have left meanwhile: then a closes. */
                last = mux->count <= 1;
                if (last) a->transport = transport;
            }
            mux->count--;
            if (last) {
                al_release_hook(a);
                /* The driver's close frees the buffers of a's slots: the
                ** channel's buffer joins them. */
                park_receive_buffer(a, &mux->recv);
                mux->recv.buf = nullptr;
                rc = a->transport != nullptr ? tl_close(status, close_code) : 0;
                asf_mutex_unlock(mux->ctl);
                sl_mux_free(mux);
            } else {
                asf_mutex_unlock(mux->ctl);
            }
            s->mux = nullptr;
        }
    }
    if (rc == 0 || abort) {
        if (asf_cond_free(s->recv.cond) != 0) return fail(status, ASF_E_MUTEX, __LINE__);
        s->recv.cond = nullptr;
    }
    return rc;
}

/* ================= hand-over ================= */

int32_t sl_pack(AsfStatus *status, asf_pool *pool)
{
    SlSession *s = session_of(status);
    if (s == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    /* The record carries no session flags or id: the child's session is
    ** unframed, so a framed or multiplexed one cannot go (a listener's frame
    ** mark is its answers' business, not its own data's). */
    if ((s->flags & SL_MUX) != 0 || ((s->flags & SL_FRAMED) != 0 && s->state != SL_ST_LISTENING)) {
        snprintf(status->errstr, sizeof status->errstr, "%s", "a framed or multiplexed session cannot be handed over");
        return fail(status, ASF_E_HANDOVER, __LINE__);
    }
    int32_t off = 0;
    auto *rec = (uint8_t *)asf_pool_alloc(pool, (int32_t)sizeof(SlPackRecord), &off);
    if (rec == nullptr) return fail(status, ASF_E_NOTOWNER, __LINE__);
    SlPackRecord r;
    r.state = s->state;
    r.version = s->mux != nullptr ? (int32_t)s->mux->version : 0;
    r.peer_version = s->mux != nullptr ? (int32_t)s->mux->peer_version : 0;
    memcpy(rec, &r, sizeof r);
    int32_t rc = tl_pack(status, pool);
    if (rc == 0) s->state = SL_ST_PACKED;
    return rc;
}

namespace
{

/* A state a parent can have packed: an open or failed session. */
bool packable_state(int32_t state)
{
    return state == SL_ST_ESTABLISHED || state == SL_ST_FAILED || state == SL_ST_ACCEPTED ||
           state == SL_ST_LISTENING || state == 17;
}

} // namespace

int32_t sl_unpack(AsfStatus *status, asf_pool *pool)
{
    int32_t off = 0;
    auto *rec = (uint8_t *)asf_pool_alloc(pool, (int32_t)sizeof(SlPackRecord), &off);
    if (rec == nullptr) return fail(status, ASF_E_NOTOWNER, __LINE__);
    SlSession *s = session_of(status);
    if (s == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    SlPackRecord r;
    memcpy(&r, rec, sizeof r);
    /* The record comes from another process: take only what a session of
    ** ours can be in. */
    if (!packable_state(r.state) || r.version < 0 || r.version > 0x7F || r.peer_version < 0 ||
        r.peer_version > 0x7F || (r.version != 0 && r.version < 60))
        return fail(status, ASF_E_BADARG, __LINE__);
    asf_assoc *a = status->ascid;
    s->state = SL_ST_UNPACKING;
    auto *mux = (SlMux *)asf_calloc(nullptr, sizeof(SlMux));
    if (mux == nullptr || sl_mux_new(mux) != 0) {
        asf_free(nullptr, mux);
        s->state = SL_ST_FAILED;
        return fail(status, ASF_E_NOMEM, __LINE__);
    }
    sl_mux_free(s->mux);
    s->mux = mux;
    s->id = 0;
    s->flags = 0;
    mux->slots[0] = a;
    mux->recv.holder = a;
    mux->send.holder = a;
    mux->version = (uint32_t)r.version;
    mux->peer_version = (uint32_t)r.peer_version;
    reset_ops(s);
    if (new_receive_condition(s) != 0) {
        s->state = SL_ST_FAILED;
        return fail(status, ASF_E_NOMEM, __LINE__);
    }
    if (tl_unpack(status, pool) != 0) {
        s->state = SL_ST_FAILED;
        return -1;
    }
    s->state = r.state;
    asf_assoc_take_buffer(a, DRV_SLOT_RECV | ASF_BUF_PEEK, &mux->recv.buf);
    if (mux->recv.buf != nullptr) mux->recv.buf->size = 0;
    return 0;
}
