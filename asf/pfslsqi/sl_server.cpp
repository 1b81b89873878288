/*
** The server side of the session layer: a listening session, the accept of
** a transport into a new association, the reading of the packet that opens
** a session on it (framed, with its header in the text form, or the
** unframed request of an older client), and the answer to it: an accept, a
** reject or a redirect, framed, or with the short prefix an older client
** looks for.
**
** A listen on "sqlmux" registers a multiplexing listener instead of
** listening on a transport: its accepts take the open packets that server
** sessions of multiplexed transports queue for it, and join the new
** session to the packet's transport in the slot the client chose. While
** one is registered, a client that offers multiplexing is granted it.
**
** Everything here runs on the caller's thread and waits in the transport's
** reads. The status block of the accept and receive calls names the
** listener; reads of the new association borrow it with the session
** time-out and give it back, with the caller's association and time-out,
** before returning.
*/
#include <cstdio>
#include <cstring>

#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/pf_request.h"
#include "asf/pfslsqi/sl_internal.h"
#include "asf/tl/tl_api.h"
#include "oslib/os_thread.h"

using namespace sl_impl;

namespace
{

/* The wait for the peer after a reject or redirect when the caller gives
** no time-out. */
constexpr int32_t kRefusalWaitMs = 1000;

/* The time-out of a connect-request read, in milliseconds. */
int32_t session_timeout_ms()
{
    int32_t seconds = 0;
    if (sl_timeout_setting(&seconds) < 0 || seconds < 0) return SL_REQUEST_TIMEOUT_MS;
    return seconds > INT32_MAX / 1000 ? INT32_MAX : seconds * 1000;
}

/* The session of a live association, or null. */
SlSession *session_of_assoc(asf_assoc *a)
{
    return asf_assoc_valid(a) ? a->session : nullptr;
}

/* Fails the session: state 100 and code recorded; -1. */
int32_t fail_session(AsfStatus *status, SlSession *s, int32_t code, int32_t line)
{
    if (s != nullptr) s->state = SL_ST_FAILED;
    return fail(status, code, line);
}

/* A listen that failed holds nothing: its condition goes too. */
int32_t fail_listen(AsfStatus *status, SlSession *s, int32_t code, int32_t line)
{
    asf_cond_free(s->recv.cond);
    s->recv.cond = nullptr;
    return fail_session(status, s, code, line);
}

/* One read on newassoc with the session time-out; the status block names
** the caller's association with the caller's time-out again afterwards. A
** read that timed out becomes -27001; other failures keep the transport's
** code. */
int32_t read_request_bytes(AsfStatus *status, asf_assoc *a, SlChannel *ch)
{
    asf_assoc *caller = status->ascid;
    int32_t timeout = status->timeout;
    status->ascid = a;
    status->timeout = session_timeout_ms();
    int32_t rc = receive_more(status, a, ch);
    status->ascid = caller;
    status->timeout = timeout;
    if (rc != 0 && status->asfcode == ASF_TIMEOUT)
        asf_set_error(status, SL_E_NOREPLY, status->oserr, SL_SRC, __LINE__);
    return rc;
}

/* Recognises the connect packet at the start of b (the first bytes of the
** request) and leaves its header in h and b at its body: a framed header;
** the text form, "sq" and the 8 characters of the header; or, when the
** first four bytes are "norv", an unframed request of an older client
** whose body is everything in b. Only type 1 is taken, and type 14 as well
** with second_form. 0, or -1 with -408. */
int32_t recognise(AsfStatus *status, rscbufctl *b, SlHeader *h, bool second_form)
{
    memset(h, 0, sizeof *h);
    if (sl_header(status, 2, b, h) != 0 || b->size <= 2 || h->length <= SL_HEADER_SIZE)
        return fail(status, SL_E_PACKET, __LINE__);
    if (h->length > SL_PACKET_MAX) {
        /* No header can be that long: the six bytes were something else. */
        b->p -= SL_HEADER_SIZE;
        b->size += SL_HEADER_SIZE;
        if (memcmp(b->p, "norv", 4) == 0) {
            memset(h, 0, sizeof *h);
            h->count = SL_HEADER_SIZE;
            h->length = b->size + SL_HEADER_SIZE;
            h->type = SL_T_CONNECT;
        } else {
            if (b->size < SL_TEXT_HEADER_SIZE) return fail(status, SL_E_PACKET, __LINE__);
            uint8_t raw[SL_HEADER_SIZE];
            asf_b64_decode((const char *)b->p + 2, raw, SL_TEXT_HEADER_SIZE - 2);
            rscbufctl text;
            memset(&text, 0, sizeof text);
            text.buff = text.p = raw;
            text.size = SL_HEADER_SIZE;
            memset(h, 0, sizeof *h);
            sl_header(status, 2, &text, h);
            b->p += SL_TEXT_HEADER_SIZE;
            b->size -= SL_TEXT_HEADER_SIZE;
        }
    }
    bool type_ok = h->type == SL_T_CONNECT || (second_form && h->type == SL_T_CONNECT2);
    if (!type_ok || h->length <= SL_HEADER_SIZE || h->length > SL_PACKET_MAX)
        return fail(status, SL_E_PACKET, __LINE__);
    return 0;
}

/* Copies the body of the packet in ch->header out of the receive channel,
** reading on a while it is incomplete, into a new buffer (one block, the
** body and a zero byte). The buffer that holds what follows the body stays
** the channel's and goes back into a's receive slot. 0 with *request set,
** or -1 (the buffer freed). */
int32_t collect_request(AsfStatus *status, asf_assoc *a, SlSession *s, rscbufctl **request)
{
    SlChannel *ch = &s->mux->recv;
    int32_t body = ch->header.length - SL_HEADER_SIZE;
    s->flags &= (uint8_t)~SL_CLIENT;
    auto *out = (rscbufctl *)asf_calloc(nullptr, sizeof(rscbufctl) + (size_t)body + 1);
    if (out == nullptr) {
        park_receive_buffer(a, ch);
        return fail_session(status, s, ASF_E_NOMEM, __LINE__);
    }
    out->buff = out->p = (uint8_t *)(out + 1);
    out->lbuff = body + 1;
    /* Each pass takes at least one byte, so the body bounds the loop. */
    for (;;) {
        rscbufctl *b = ch->buf;
        int32_t need = body - out->size;
        int32_t n = b->size < need ? b->size : need;
        move_bytes(b, out, n);
        if (out->size == body) break;
        if (read_request_bytes(status, a, ch) != 0) {
            asf_free(nullptr, out);
            s->state = SL_ST_FAILED;
            return -1;
        }
        /* A continuation read brings the rest of this body and no more. */
        if (ch->buf->size > body - out->size) {
            park_receive_buffer(a, ch);
            asf_free(nullptr, out);
            return fail_session(status, s, SL_E_FRAME, __LINE__);
        }
    }
    if (rest_receive_buffer(a, ch) != 0) {
        ch->buf = nullptr;
        asf_free(nullptr, out);
        return fail_session(status, s, SL_E_SLOT, __LINE__);
    }
    memset(&ch->header, 0, sizeof ch->header);
    out->buff[body] = 0;
    reset_ops(s);
    s->state = SL_ST_REQUEST_RECEIVED;
    *request = out;
    return 0;
}

/* Reads the connect packet of newassoc (state 16) from its transport and
** returns its body; ls is the listener's session. */
int32_t read_request(AsfStatus *status, SlSession *ls, asf_assoc *newassoc, rscbufctl **request,
                     bool second_form)
{
    SlSession *s = newassoc->session;
    if (s->mux == nullptr || ls->mux == nullptr) return fail_session(status, s, ASF_E_BADASSOC, __LINE__);
    SlMux *mux = s->mux;
    SlChannel *ch = &mux->recv;
    memset(&ch->header, 0, sizeof ch->header);
    /* Bytes that came behind the previous packet (a second packet of the
    ** second form, announced by the pending-request flag, or anything else)
    ** are read before the transport: a read would write over them. */
    status->pending_request = 0;
    bool buffered = ch->buf != nullptr && ch->buf->size > 0;
    if (!buffered && read_request_bytes(status, newassoc, ch) != 0) {
        s->state = SL_ST_FAILED;
        return -1;
    }
    if (recognise(status, ch->buf, &ch->header, second_form) != 0) {
        park_receive_buffer(newassoc, ch);
        s->state = SL_ST_FAILED;
        return -1;
    }
    uint32_t client = ch->header.flags & 0x7F;
    mux->peer_version = client;
    mux->version = client < ls->mux->version ? client : ls->mux->version;
    /* Granted when offered while a multiplexing listener takes the opens;
    ** an unframed exchange cannot carry it. */
    bool offered = (ch->header.flags & 0x80) != 0 && mux->version >= 60;
    s->flags = offered && sl_mux_listening() ? (uint8_t)(SL_FRAMED | SL_MUX) : 0;
    return collect_request(status, newassoc, s, request);
}

/* Reads the request of newassoc from the open packet it was accepted from
** (a multiplexing listener's accept): the session takes the slot the packet
** names. An open naming a slot of 64 or more is -408; one naming a slot in
** use is answered with a session reject and fails with -408, leaving that
** slot's session alone. */
int32_t read_queued_request(AsfStatus *status, asf_assoc *newassoc, rscbufctl **request)
{
    SlSession *s = newassoc->session;
    SlQueuedOpen *q = s->queued;
    s->queued = nullptr;
    SlMux *mux = s->mux;
    if (q == nullptr || mux == nullptr) {
        asf_free(nullptr, q);
        return fail_session(status, s, SL_E_NOCHANNEL, __LINE__);
    }
    SlChannel *ch = &mux->recv;
    claim_receive_buffer(ch);
    ch->header = q->header;
    if (ch->buf == nullptr) ch->buf = q->buf;
    int32_t id = q->header.flags;
    bool open_ok = q->header.type == SL_T_OPEN && q->header.length > SL_HEADER_SIZE &&
                   q->header.length <= SL_PACKET_MAX;
    asf_free(nullptr, q);
    asf_assoc *caller = status->ascid;
    status->ascid = newassoc;
    int32_t rc = 0;
    bool taken = false;
    if (open_ok && id < SL_MAX_SESSIONS && asf_mutex_lock(mux->ctl) == 0) {
        taken = mux->slots[id] != nullptr;
        if (!taken) {
            mux->slots[id] = newassoc;
            mux->wait[id] = 0;
        }
        asf_mutex_unlock(mux->ctl);
    }
    if (!open_ok || id >= SL_MAX_SESSIONS || taken) {
        /* No slot of its own: the session's id names nothing. */
        s->id = -1;
        s->flags = SL_FRAMED | SL_MUX;
        if (open_ok && taken && own_buffers(status, newassoc) == 0) {
            skip_body(ch);
            send_session_reject(status, newassoc, (uint8_t)(id | 0x80), 0);
        } else {
            memset(&ch->header, 0, sizeof ch->header);
        }
        status->ascid = caller;
        return fail_session(status, s, SL_E_PACKET, __LINE__);
    }
    s->id = id;
    s->flags = SL_FRAMED | SL_MUX;
    if (own_buffers(status, newassoc) != 0) rc = -1;
    status->ascid = caller;
    if (rc != 0) return fail_session(status, s, ASF_E_NOMEM, __LINE__);
    return collect_request(status, newassoc, s, request);
}

/* Starts the session of newassoc as a copy of the listener's session ls
** and accepts the listener's next transport into it (state 15). */
int32_t accept_transport(AsfStatus *status, SlSession *ls, asf_assoc *newassoc, DrvPeerAddress **peer)
{
    SlSession *s = newassoc->session;
    *s = *ls;
    s->state = SL_ST_ACCEPTED;
    s->mux = nullptr;
    s->queued = nullptr;
    /* Framing is the connect packet's to decide: a session answered before
    ** its request is read must not frame data its client does not expect. */
    s->flags = 0;
    memset(&s->send, 0, sizeof s->send);
    memset(&s->recv, 0, sizeof s->recv);
    if (new_receive_condition(s) != 0)
        return fail_session(status, s, ASF_E_NOMEM, __LINE__);
    if (ls->flags & SL_MUX) {
        /* The next open packet queued for this listener, from any
        ** transport; waits while there is none. */
        SlQueuedOpen *q = nullptr;
        if (sl_mux_listener_take(status->ascid, &q) != 0 || sl_mux_attach(q, newassoc) != 0) {
            asf_free(nullptr, q);
            s->mux = nullptr;
            return fail_session(status, s, SL_E_NOCHANNEL, __LINE__);
        }
        s->state = SL_ST_READING_REQUEST;
        s->queued = q;
        SlMux *mux = s->mux;
        if (peer != nullptr) *peer = (DrvPeerAddress *)mux->peer;
        return 0;
    }
    SlMux *mux = attach_new_mux(newassoc, s);
    if (mux == nullptr) return fail_session(status, s, ASF_E_NOMEM, __LINE__);
    mux->version = ls->mux != nullptr ? ls->mux->version : 0;
    DrvPeerAddress *got = nullptr;
    if (tl_accept(status, newassoc, &got) != 0) {
        s->state = SL_ST_FAILED;
        return -1;
    }
    mux->peer = got;
    if (got != nullptr) {
        mux->address_kind = got->kind;
        if (got->text != nullptr) {
            mux->address = asf_strdup(nullptr, got->text);
            if (mux->address == nullptr) return fail_session(status, s, ASF_E_NOMEM, __LINE__);
        }
    }
    if (peer != nullptr) *peer = got;
    return 0;
}

/* The listener's session and newassoc's, or -25546 for either missing. */
int32_t both_sessions(AsfStatus *status, asf_assoc *newassoc, SlSession **ls)
{
    *ls = session_of(status);
    if (*ls == nullptr || session_of_assoc(newassoc) == nullptr)
        return fail(status, ASF_E_BADASSOC, __LINE__);
    return 0;
}

/* The packet type of an answer: code 0 accepts, 128 redirects, any other
** code rejects; a secondary session has types of its own. */
uint8_t reply_type_for(int32_t code, int32_t id)
{
    if (code == 0) return id != 0 ? SL_T_SESSION_ACCEPT : SL_T_ACCEPT;
    if (code == ASF_REDIRECTED) return SL_T_REDIRECT;
    return id != 0 ? SL_T_SESSION_REJECT : SL_T_REJECT;
}

/* Sends b through the transport of status->ascid; a buffer of the
** caller's own (type -2) goes back into the send slot, as the driver puts
** back only its own. */
int32_t write_reply_piece(AsfStatus *status, asf_assoc *a, rscbufctl *b)
{
    bool callers = b->type == -2;
    int32_t rc = tl_send(status, b);
    if (callers) {
        b->p = b->buff + b->p_offset;
        b->size = b->lbuff - b->p_offset;
        asf_assoc_put_buffer(a, DRV_SLOT_SEND, b);
    }
    return rc;
}

/* The body of sl_receive_request and sl_receive_first_request. */
int32_t receive_request(AsfStatus *status, asf_assoc *newassoc, rscbufctl **request, bool second_form)
{
    if (request != nullptr) *request = nullptr;
    SlSession *ls = nullptr;
    if (both_sessions(status, newassoc, &ls) != 0) return -1;
    SlSession *s = newassoc->session;
    if (request == nullptr) return fail_session(status, s, ASF_E_BADARG, __LINE__);
    if (ls->flags & SL_MUX) return read_queued_request(status, newassoc, request);
    s->state = SL_ST_READING_REQUEST;
    return read_request(status, ls, newassoc, request, second_form);
}

} // namespace

int32_t sl_listen(AsfStatus *status, DrvParams *params, SlListenParams *listen)
{
    SlSession *s = session_of(status);
    if (s == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    asf_assoc *a = status->ascid;
    reset_ops(s);
    if (new_receive_condition(s) != 0)
        return fail_session(status, s, ASF_E_NOMEM, __LINE__);
    if (params == nullptr || listen == nullptr || params->address.text == nullptr)
        return fail_listen(status, s, ASF_E_BADARG, __LINE__);
    if (listen->flags != 0 && listen->flags != 0x10)
        return fail_listen(status, s, ASF_E_NOTOWNER, __LINE__);
    const char *bar = strrchr(params->address.text, '|');
    bool muxlisten = bar != nullptr && strcmp(bar + 1, "sqlmux") == 0;
    if (s->mux != nullptr) return fail_listen(status, s, ASF_E_STATE, __LINE__);
    SlMux *mux = attach_new_mux(a, s);
    if (mux == nullptr) return fail_listen(status, s, ASF_E_NOMEM, __LINE__);
    s->state = SL_ST_LISTENING;
    int32_t version = listen->version > 0 ? listen->version : 61;
    mux->version = (uint32_t)(version > 0x7F ? 0x7F : version);
    s->flags |= SL_FRAMED;
    if (muxlisten) {
        /* No transport: the listener takes the opens that sessions of
        ** multiplexed transports queue. */
        s->flags |= SL_MUX;
        if (register_listener(status, a) != 0) {
            s->state = SL_ST_FAILED;
            return -1;
        }
        return 0;
    }
    if (tl_listen(status, params, 0) != 0) {
        s->state = SL_ST_FAILED;
        return -1;
    }
    return 0;
}

int32_t sl_accept_transport(AsfStatus *status, asf_assoc *newassoc, rscbufctl **request, DrvPeerAddress **peer)
{
    if (request != nullptr) *request = nullptr;
    SlSession *ls = nullptr;
    if (both_sessions(status, newassoc, &ls) != 0) return -1;
    return accept_transport(status, ls, newassoc, peer);
}

int32_t sl_receive_request(AsfStatus *status, asf_assoc *newassoc, rscbufctl **request)
{
    return receive_request(status, newassoc, request, true);
}

int32_t sl_receive_first_request(AsfStatus *status, asf_assoc *newassoc, rscbufctl **request)
{
    return receive_request(status, newassoc, request, false);
}

int32_t sl_accept_request(AsfStatus *status, asf_assoc *newassoc, rscbufctl **request, DrvPeerAddress **peer)
{
    if (request != nullptr) *request = nullptr;
    SlSession *ls = nullptr;
    if (both_sessions(status, newassoc, &ls) != 0) return -1;
    SlSession *s = newassoc->session;
    if (request == nullptr) return fail_session(status, s, ASF_E_BADARG, __LINE__);
    if (accept_transport(status, ls, newassoc, peer) != 0) return -1;
    if (ls->flags & SL_MUX) return read_queued_request(status, newassoc, request);
    s->state = SL_ST_READING_REQUEST;
    return read_request(status, ls, newassoc, request, false);
}

int32_t sl_send_reply(AsfStatus *status, int32_t form, int32_t code, rscbufctl *body)
{
    SlSession *s = session_of(status);
    if (s == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    if (s->state != SL_ST_REQUEST_RECEIVED && s->state != SL_ST_ACCEPTED)
        return fail(status, ASF_E_STATE, __LINE__);
    asf_assoc *a = status->ascid;
    SlMux *mux = s->mux;
    if (mux == nullptr) return fail_session(status, s, ASF_E_BADASSOC, __LINE__);
    if (body == nullptr || body->size < 0 || (body->size > 0 && body->p == nullptr))
        return fail_session(status, s, ASF_E_BADARG, __LINE__);
    /* The client reads no reply longer than a connect packet. */
    if (body->size > SL_REQUEST_MAX) return fail_session(status, s, SL_E_FRAME, __LINE__);
    s->send.buf = body;
    s->send.sent = 0;
    rscbufctl *b = nullptr;
    if (asf_assoc_take_buffer(a, DRV_SLOT_SEND, &b) != 0 || b->p == nullptr || b->size <= 0) {
        if (b != nullptr) asf_assoc_put_buffer(a, DRV_SLOT_SEND, b);
        return fail_session(status, s, SL_E_SLOT, __LINE__);
    }
    int32_t n = body->size < b->size ? body->size : b->size;
    if (n > 0) memcpy(b->p, body->p, (size_t)n);
    s->send.sent = n;
    b->size = n;
    if (mux->version >= 60) {
        SlHeader h;
        memset(&h, 0, sizeof h);
        h.length = body->size + SL_HEADER_SIZE;
        h.type = reply_type_for(code, s->id);
        h.flags = (uint8_t)(s->id != 0 ? s->id : (int32_t)(mux->version & 0x7F));
        if (s->flags & SL_FRAMED) h.flags |= 0x80;
        h.field = b->lbuff;
        if (sl_header(status, 1, b, &h) != 0) {
            asf_assoc_put_buffer(a, DRV_SLOT_SEND, b);
            return fail_session(status, s, SL_E_FRAME, __LINE__);
        }
        /* Data after an unframed open needs no header room. */
        if ((s->flags & SL_FRAMED) == 0 && b->p_offset >= SL_HEADER_SIZE) b->p_offset -= SL_HEADER_SIZE;
    } else if (code == 0 && (form == 1 || form == 2)) {
        int32_t k = form == 1 ? 4 : 2;
        if (b->p - b->buff < k) {
            asf_assoc_put_buffer(a, DRV_SLOT_SEND, b);
            return fail_session(status, s, SL_E_FRAME, __LINE__);
        }
        b->p -= k;
        b->size += k;
        for (int32_t i = 0; i < k; i += 2) {
            b->p[i] = 0x00;
            b->p[i + 1] = 0x0F;
        }
    }
    s->state = SL_ST_REPLYING;
    /* On a multiplexed transport the whole reply is one packet of the
    ** transport: the send channel is held until its last piece. */
    bool muxed = (s->flags & SL_MUX) != 0;
    if (muxed && sl_send_acquire(status) != 0) {
        asf_assoc_put_buffer(a, DRV_SLOT_SEND, b);
        s->state = SL_ST_FAILED;
        return -1;
    }
    /* Each pass sends at least one body byte, so the body bounds the loop. */
    for (;;) {
        if (write_reply_piece(status, a, b) != 0) {
            s->state = SL_ST_FAILED;
            if (muxed) sl_send_release(status);
            return -1;
        }
        if (s->send.sent >= body->size) break;
        b = nullptr;
        if (asf_assoc_take_buffer(a, DRV_SLOT_SEND, &b) != 0 || b->p == nullptr || b->size <= 0) {
            if (b != nullptr) asf_assoc_put_buffer(a, DRV_SLOT_SEND, b);
            if (muxed) sl_send_release(status);
            return fail_session(status, s, SL_E_SLOT, __LINE__);
        }
        int32_t left = body->size - s->send.sent;
        n = left < b->size ? left : b->size;
        memcpy(b->p, body->p + s->send.sent, (size_t)n);
        s->send.sent += n;
        b->size = n;
    }
    if (muxed && sl_send_release(status) != 0) {
        s->state = SL_ST_FAILED;
        return -1;
    }
    memset(&s->send, 0, sizeof s->send);
    if (code == 0) {
        s->state = SL_ST_ESTABLISHED;
        return 0;
    }
    s->state = SL_ST_REFUSED;
    if (s->id == 0) {
        /* Give the client the time to read the refusal and close first;
        ** what the read brings, or that it fails, does not matter. */
        int32_t timeout = status->timeout;
        if (status->timeout == -1) status->timeout = kRefusalWaitMs;
        SlChannel *ch = &mux->recv;
        receive_more(status, a, ch);
        park_receive_buffer(a, ch);
        status->timeout = timeout;
        status->asfcode = 0;
        s->state = SL_ST_FAILED;
    }
    return 0;
}
