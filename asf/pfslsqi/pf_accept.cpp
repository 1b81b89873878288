/*
** The server half of the connect-request layer. A listening association
** accepts a transport into a new association, reads the connect request
** that arrives on it (binary or text form, possibly after 'u' records
** naming the client's host), and answers it: with an accept reply of a
** named accept service first (envelope 110) when the server program uses
** one, then with the final accept or reject. The peer's host name comes
** from the accepted transport's peer record and may be overridden by what
** the client reports.
**
** The connect record's state tells how far an accepted association got:
** 12 accepted, 13 request read from a peer of version 61 or more, 17 from
** an older peer (or a raw association, which has no session layer), 14 and
** 15 around an accept-service reply, 16 and 18 while the final reply goes
** out, 20 established, 100 failed.
*/
#include "asf/pfslsqi/pf_accept.h"

#include <cstring>

#include "asf/csm/asf_csm.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/pf_connect.h"
#include "asf/pfslsqi/pf_wire.h"
#include "asf/tl/tl_api.h"
#include "oslib/os_thread.h"

namespace
{

/* The first two characters of the server program's name, read as one
** big-endian 16-bit value: the mark of a text request. */
constexpr int32_t kTextMark = ('n' << 8) | 'o';
/* A record naming the client's host. */
constexpr int32_t kHostRecord = 117;
/* A rejected legacy open of kind 7 is aborted this long after its accept,
** so that the client reads the accept before the connection goes. */
constexpr int32_t kRejectPauseSeconds = 3;

int32_t fail(AsfStatus *status, int32_t code, int32_t line)
{
    asf_set_error(status, code, 0, PF_SRC, line);
    return -1;
}

PfConnectState *record_of(asf_assoc *a)
{
    return asf_assoc_valid(a) ? a->creq : nullptr;
}

/* A request that cannot be taken fails the association and its session,
** so that the caller's release finds a session it may abort. */
void request_failed(asf_assoc *a)
{
    a->creq->state = PF_ST_FAILED;
    if (a->session != nullptr) a->session->state = SL_ST_FAILED;
}

/* The records a decode hands over, freed unless the caller takes them. */
struct Decoded {
    int32_t version = 0;
    ServiceBlock *service = nullptr;
    ConnectPayload *payload = nullptr;
    rt_connenv_t *env = nullptr;

    ~Decoded() { drop(); }
    void drop()
    {
        asf_service_free(nullptr, service);
        asf_payload_free(nullptr, payload);
        asf_env_free(nullptr, env);
        service = nullptr;
        payload = nullptr;
        env = nullptr;
    }
};

/* The open kind of a kind-1 payload, else -1. */
int32_t open_kind_of(const ConnectPayload *payload)
{
    if (payload == nullptr || payload->kind != PF_PAYLOAD_OPEN || payload->record == nullptr) return -1;
    return ((const OpenParams *)payload->record)->kind;
}

/* Hands the decoded records to the request block and finishes the
** association's record: version, area, open kind and state 13 or 17. */
void settle(asf_assoc *a, AsfAcceptParams *req, Decoded &d)
{
    PfConnectState *cs = a->creq;
    cs->version = d.version;
    cs->family.version = d.version;
    cs->kind = open_kind_of(d.payload);
    cs->state = d.version >= 61 ? PF_ST_RECEIVED : PF_ST_RECEIVED_OLD;
    req->service = d.service;
    req->payload = d.payload;
    req->env = d.env;
    req->family = cs->family;
    d.service = nullptr;
    d.payload = nullptr;
    d.env = nullptr;
}

/* A peer record made of the session's copy of the accepted connection's
** address when the session kept no record of its own. */
const DrvPeerAddress *session_peer(asf_assoc *a, DrvPeerAddress *scratch)
{
    if (a->session == nullptr || a->session->mux == nullptr) return nullptr;
    SlMux *mux = a->session->mux;
    if (mux->peer != nullptr) return (const DrvPeerAddress *)mux->peer;
    memset(scratch, 0, sizeof *scratch);
    scratch->kind = mux->address_kind;
    scratch->text = mux->address;
    return scratch;
}

/* Whether the request's own host name stays: the association layer's hook
** may ask for the transport's name alone. */
void apply_accept_hook(asf_assoc *a, ClientIdentity *identity)
{
    if (al_accept_hook(a)) pf_free_text(&identity->host);
}

/* Accepts a transport of the listener status->ascid into newassoc and, with
** read_request, reads and decodes its connect packet. */
int32_t accept_common(AsfStatus *status, asf_assoc *newassoc, AsfAcceptParams *req, ClientIdentity *identity,
                      bool read_request)
{
    if (status == nullptr) return -1;
    status->asfcode = 0;
    status->oserr = 0;
    asf_assoc *listener = status->ascid;
    PfConnectState *ls = record_of(listener);
    if (ls == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    if (req == nullptr || !asf_assoc_valid(newassoc)) return fail(status, ASF_E_BADARG, __LINE__);

    status->ascid = newassoc;
    int32_t rc = asf_assoc_set_request(status, 1, ls->family.prefix, ls->family.type);
    status->ascid = listener;
    if (rc != 0) return -1;
    PfConnectState *cs = record_of(newassoc);
    if (cs == nullptr) return fail(status, ASF_E_NOTOWNER, __LINE__);
    /* The new association starts as a copy of the listener, without its
    ** CSM chain. */
    memcpy(cs, ls, offsetof(PfConnectState, csm));
    cs->state = PF_ST_ACCEPTING;

    ClientIdentity local;
    memset(&local, 0, sizeof local);
    ClientIdentity *id = identity != nullptr ? identity : &local;
    Decoded d;
    rscbufctl *packet = nullptr;
    DrvPeerAddress *peer = nullptr;
    rc = -1;

    if (ls->version == -1) {
        /* A raw listener: the peer says nothing before the server answers. */
        if (tl_accept(status, newassoc, &peer) != 0) {
            cs->state = PF_ST_FAILED;
            goto done;
        }
        cs->state = PF_ST_RECEIVED_OLD;
        cs->version = -1;
        cs->family.version = -1;
        cs->kind = -1;
        memset(&cs->formats, 0, sizeof cs->formats);
        d.service = (ServiceBlock *)asf_calloc(nullptr, sizeof(ServiceBlock));
        if (d.service == nullptr) {
            cs->state = PF_ST_FAILED;
            fail(status, ASF_E_NOMEM, __LINE__);
            goto done;
        }
        asf_identity_clear(nullptr, id);
        pf_free_text(&id->reported_host);
        memset(id, 0, sizeof *id);
        if (pf_peer_host(status, peer, id) != 0) {
            cs->state = PF_ST_FAILED;
            goto done;
        }
        id->node = newassoc->transport;
        req->service = d.service;
        req->payload = nullptr;
        req->env = nullptr;
        req->family = cs->family;
        d.service = nullptr;
        rc = 0;
        goto done;
    }

    if (read_request)
        rc = sl_accept_request(status, newassoc, &packet, &peer);
    else
        rc = sl_accept_transport(status, newassoc, &packet, &peer);
    if (rc != 0) {
        cs->state = PF_ST_FAILED;
        goto done;
    }
    if (!read_request) {
        /* The request is read later with pf_receive_request. */
        rc = pf_peer_host(status, peer, id);
        id->node = newassoc->transport;
        if (rc != 0) cs->state = PF_ST_FAILED;
        peer = nullptr; /* the session's */
        goto done;
    }
    {
        rscbufctl view = *packet;
        status->ascid = newassoc;
        int32_t kind = pf_accept_packet(status, &view, false, nullptr, &d.version, &d.service, &d.payload,
                                        &d.env, id, &cs->formats);
        status->ascid = listener;
        if (kind != PF_PACKET_REQUEST) {
            request_failed(newassoc);
            rc = -1;
            peer = nullptr;
            goto done;
        }
    }
    apply_accept_hook(newassoc, id);
    rc = pf_peer_host(status, peer, id);
    peer = nullptr; /* the session's */
    if (rc != 0) {
        request_failed(newassoc);
        goto done;
    }
    id->node = newassoc->transport;
    settle(newassoc, req, d);

done:
    if (ls->version == -1) drv_peer_free(peer);
    asf_free(nullptr, packet);
    if (id == &local) {
        asf_identity_clear(nullptr, &local);
        pf_free_text(&local.reported_host);
    }
    return rc;
}

/* The reply block's version and word 3 against the association's area: -1
** takes the association's value, anything else is stored into it; the
** area then goes into the reply's service block (blank, zeroed, stands in
** for a reply without one). Returns the block to send. */
ServiceBlock *reconcile(PfConnectState *cs, AsfReplyParams *reply, ServiceBlock *blank)
{
    if (reply->version == -1)
        reply->version = cs->family.version;
    else
        cs->family.version = reply->version;
    if (reply->word3 == -1)
        reply->word3 = cs->family.word3;
    else
        cs->family.word3 = reply->word3;
    memset(blank, 0, sizeof *blank);
    ServiceBlock *service = reply->service != nullptr ? reply->service : blank;
    service->family = cs->family;
    return service;
}

/* The connect record of the association an answer is for, with the
** status's outcome cleared; null with -25546 recorded when it has none. */
PfConnectState *answered_record(AsfStatus *status)
{
    if (status == nullptr) return nullptr;
    status->asfcode = 0;
    status->oserr = 0;
    PfConnectState *cs = record_of(status->ascid);
    if (cs == nullptr) fail(status, ASF_E_BADASSOC, __LINE__);
    return cs;
}

/* A 2056-byte reply buffer, or null with -406 recorded. */
rscbufctl *reply_buffer(AsfStatus *status)
{
    auto *b = (rscbufctl *)asf_calloc(nullptr, sizeof(rscbufctl) + PF_REQUEST_AREA);
    if (b == nullptr) {
        asf_set_error(status, ASF_E_NOMEM, 12, PF_SRC, __LINE__);
        return nullptr;
    }
    b->buff = (uint8_t *)(b + 1);
    b->p = b->buff;
    b->lbuff = PF_REQUEST_AREA;
    b->size = PF_REQUEST_AREA;
    return b;
}

/* Gives a legacy open of kind 7 that was rejected time to read its accept,
** then aborts the session. */
void abort_after_pause(AsfStatus *status)
{
    os_sleep_seconds(kRejectPauseSeconds);
    int32_t code = status->asfcode;
    int32_t oserr = status->oserr;
    sl_release(status, 10, nullptr);
    status->asfcode = code;
    status->oserr = oserr;
}

/* The final reply of state 15: the association's send buffer carries 111,
** the reject flag and the body as data, through the CSM chain when the
** association writes through one. */
int32_t send_as_data(AsfStatus *status, AsfReplyParams *reply, ServiceBlock *service, ClientIdentity *identity)
{
    asf_assoc *a = status->ascid;
    rscbufctl *buf = nullptr;
    if (asf_assoc_take_buffer(a, DRV_SLOT_SEND, &buf) != 0 || buf == nullptr) return fail(status, SL_E_SLOT, __LINE__);
    buf->size = buf->lbuff - (int32_t)(buf->p - buf->buff);
    int32_t version = reply->version;
    ServiceBlock *sp = service;
    ConnectPayload *pp = reply->payload;
    if (pf_binary_message(status, PF_ENV_CSM, reply->kind == ASF_REJECTED ? 1 : 0, buf, &version, &sp, &pp,
                          nullptr, identity) != 0) {
        asf_assoc_put_buffer(a, DRV_SLOT_SEND, buf);
        return -1;
    }
    a->creq->state = PF_ST_FINAL_DATA;
    int32_t rc;
    if (asf_csm_active(status) && asf_csm_writes(status)) {
        rc = asf_csm_write(status, buf);
        if (!(rc != 0 && status->asfcode == ASF_TIMEOUT)) asf_csm_return_buffer(status, buf);
    } else {
        rc = sl_send_data(status, buf);
        /* The driver parks the buffer itself once it wrote; a refusal
        ** before that leaves it with us. */
        if (rc != 0) asf_assoc_put_buffer(a, DRV_SLOT_SEND, buf);
    }
    if (rc == 0 && reply->kind == ASF_REJECTED) abort_after_pause(status);
    return rc;
}

} // namespace

int32_t pf_accept_packet(AsfStatus *status, rscbufctl *buf, bool allow_host, char **host, int32_t *version,
                         ServiceBlock **service, ConnectPayload **payload, rt_connenv_t **env,
                         ClientIdentity *identity, PeerFormats *formats)
{
    if (buf == nullptr || buf->p == nullptr || buf->size < 2) return fail(status, PF_E_CODEC, __LINE__);
    int32_t first = pf_ld16(buf->p);
    if (first == kHostRecord && allow_host && host != nullptr) {
        pf_free_text(host);
        PfReader r(buf->p + 2, buf->size - 2);
        int32_t n = r.i16(false);
        if (!r.ok) return fail(status, PF_E_CODEC, __LINE__);
        if (n > 0) {
            /* The length comes from the peer: it must stay inside the
            ** packet before anything is copied. */
            const uint8_t *text = r.take(n, false);
            if (text == nullptr) return fail(status, PF_E_CODEC, __LINE__);
            *host = pf_strndup((const char *)text, (size_t)n - 1);
            if (*host == nullptr) return fail(status, ASF_E_NOMEM, __LINE__);
        }
        /* A record must leave at least one byte after its text. */
        if (r.left <= 0) {
            pf_free_text(host);
            return fail(status, PF_E_CODEC, __LINE__);
        }
        return PF_PACKET_HOST;
    }
    if (first == PF_ENV_REQUEST) {
        if (buf->size < 4 || pf_ld16(buf->p + 2) != PF_TAG_BODY) return fail(status, PF_E_CODEC, __LINE__);
        rscbufctl body = *buf;
        body.p += 2;
        body.size -= 2;
        if (pf_binary_request(status, 2, &body, version, service, payload, env, identity, formats) != 0) return -1;
        return PF_PACKET_REQUEST;
    }
    if (first == kTextMark) {
        if (pf_text_request(status, 2, buf, version, service, payload, env, identity, formats) != 0) return -1;
        return PF_PACKET_REQUEST;
    }
    return fail(status, PF_E_CODEC, __LINE__);
}

int32_t pf_peer_host(AsfStatus *status, const DrvPeerAddress *peer, ClientIdentity *identity)
{
    if (identity == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    int32_t kind = peer != nullptr ? peer->kind : 0;
    const char *text = peer != nullptr && peer->text != nullptr ? peer->text : "";
    const char *bar = strchr(text, '|');
    size_t first_len = bar != nullptr ? (size_t)(bar - text) : strlen(text);
    const char *host = nullptr;
    size_t len = 0;
    if ((kind == 8 || kind == 2) && first_len > 0) {
        host = text;
        len = first_len;
    } else if (kind == 8 && bar != nullptr) {
        const char *second = bar + 1;
        const char *end = strchr(second, '|');
        size_t n = end != nullptr ? (size_t)(end - second) : strlen(second);
        if (n > 0) {
            host = second;
            len = n;
        }
    }
    if (host == nullptr) {
        host = PF_UNKNOWN_HOST;
        len = strlen(PF_UNKNOWN_HOST);
    }
    if (identity->host != nullptr && strlen(identity->host) == len && memcmp(identity->host, host, len) == 0)
        return 0;
    char *copy = pf_strndup(host, len);
    if (copy == nullptr) return fail(status, ASF_E_NOMEM, __LINE__);
    if (identity->host != nullptr) {
        pf_free_text(&identity->reported_host);
        identity->reported_host = identity->host;
    }
    identity->host = copy;
    return 0;
}

bool al_accept_hook(asf_assoc *)
{
    return false;
}

int32_t pf_accept_transport(AsfStatus *status, asf_assoc *newassoc, AsfAcceptParams *req, ClientIdentity *identity)
{
    return accept_common(status, newassoc, req, identity, false);
}

int32_t pf_accept_request(AsfStatus *status, asf_assoc *newassoc, AsfAcceptParams *req, ClientIdentity *identity)
{
    return accept_common(status, newassoc, req, identity, true);
}

int32_t pf_receive_request(AsfStatus *status, asf_assoc *assoc, AsfAcceptParams *req, ClientIdentity *identity)
{
    if (status == nullptr) return -1;
    status->asfcode = 0;
    status->oserr = 0;
    if (record_of(status->ascid) == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    PfConnectState *cs = record_of(assoc);
    if (cs == nullptr) return fail(status, ASF_E_NOTOWNER, __LINE__);
    if (cs->version == -1) return 0;
    if (req == nullptr) return fail(status, ASF_E_BADARG, __LINE__);

    ClientIdentity local;
    memset(&local, 0, sizeof local);
    ClientIdentity *id = identity != nullptr ? identity : &local;
    /* The decode replaces the identity's texts; the host held before comes
    ** back when nothing names another. */
    char *before = id->host != nullptr ? pf_strndup(id->host, strlen(id->host)) : nullptr;
    char *reported = nullptr;
    Decoded d;
    int32_t rc = -1;
    asf_assoc *listener = status->ascid;
    DrvPeerAddress scratch;
    /* The first form takes what request 4 takes: one type-1 packet and no
    ** 'u' record. */
    bool first_form = (req->flags & ASF_ACCEPT_FIRST_FORM) != 0;

    /* Each 'u' record is one packet; a request ends the reading. A peer
    ** that only ever names its host is refused after a few records rather
    ** than read for as long as it keeps sending. */
    for (int32_t records = 0;; records++) {
        if (records > PF_HOST_RECORDS_MAX) {
            request_failed(assoc);
            fail(status, PF_E_CODEC, __LINE__);
            goto done;
        }
        rscbufctl *packet = nullptr;
        int32_t got = first_form ? sl_receive_first_request(status, assoc, &packet)
                                 : sl_receive_request(status, assoc, &packet);
        if (got != 0) {
            asf_free(nullptr, packet);
            cs->state = PF_ST_FAILED;
            goto done;
        }
        rscbufctl view = *packet;
        status->ascid = assoc;
        int32_t kind = pf_accept_packet(status, &view, !first_form, &reported, &d.version, &d.service, &d.payload,
                                        &d.env, id, &cs->formats);
        status->ascid = listener;
        asf_free(nullptr, packet);
        if (kind == PF_PACKET_HOST) continue;
        if (kind != PF_PACKET_REQUEST) {
            request_failed(assoc);
            goto done;
        }
        break;
    }
    apply_accept_hook(assoc, id);
    if (pf_peer_host(status, session_peer(assoc, &scratch), id) != 0) {
        request_failed(assoc);
        goto done;
    }
    if (reported != nullptr && reported[0] != '\0') {
        pf_free_text(&id->reported_host);
        id->reported_host = id->host;
        id->host = reported;
        reported = nullptr;
    }
    if (id->host == nullptr) {
        id->host = before;
        before = nullptr;
    }
    id->node = assoc->transport;
    settle(assoc, req, d);
    rc = 0;

done:
    pf_free_text(&before);
    pf_free_text(&reported);
    if (id == &local) {
        asf_identity_clear(nullptr, &local);
        pf_free_text(&local.reported_host);
    }
    return rc;
}

int32_t pf_accept(AsfStatus *status, AsfReplyParams *reply, ClientIdentity *identity)
{
    PfConnectState *cs = answered_record(status);
    if (cs == nullptr) return -1;
    if (cs->version == -1) {
        /* A raw association has no session to answer through. */
        cs->state = PF_ST_ESTABLISHED;
        return 0;
    }
    if (cs->state == PF_ST_RECEIVED_OLD) return fail(status, ASF_E_LISTENKIND, __LINE__);
    if (cs->state != PF_ST_RECEIVED) return fail(status, ASF_E_BADASSOC, __LINE__);
    if (reply == nullptr) return fail(status, ASF_E_BADARG, __LINE__);

    ServiceBlock blank;
    ServiceBlock *service = reconcile(cs, reply, &blank);
    rscbufctl *buf = reply_buffer(status);
    int32_t rc = -1;
    int32_t version = reply->version;
    ConnectPayload *none = nullptr;
    if (buf != nullptr &&
        pf_binary_message(status, PF_ENV_ACCEPT, 0, buf, &version, &service, &none, nullptr, identity) == 0) {
        cs->state = PF_ST_SERVICE_SENDING;
        rc = sl_send_reply(status, 1, 0, buf);
    }
    cs->state = rc == 0 ? PF_ST_SERVICE_SENT : PF_ST_FAILED;
    asf_free(nullptr, buf);
    return rc;
}

int32_t pf_reply(AsfStatus *status, AsfReplyParams *reply, ClientIdentity *identity)
{
    PfConnectState *cs = answered_record(status);
    if (cs == nullptr) return -1;
    if (cs->state != PF_ST_ACCEPTING && cs->state != PF_ST_RECEIVED && cs->state != PF_ST_SERVICE_SENT &&
        cs->state != PF_ST_RECEIVED_OLD)
        return fail(status, ASF_E_BADASSOC, __LINE__);
    if (cs->version == -1) {
        cs->state = PF_ST_ESTABLISHED;
        return 0;
    }
    if (reply == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    /* An older peer reads the legacy reply record, made of a kind-2 payload. */
    bool legacy = cs->state != PF_ST_SERVICE_SENT && cs->version < 60;
    ConnectPayload *pp = reply->payload;
    if (legacy && (pp == nullptr || pp->kind != PF_PAYLOAD_REPLY || pp->record == nullptr)) {
        cs->state = PF_ST_FAILED;
        return fail(status, PF_E_NOTKIND2, __LINE__);
    }

    ServiceBlock blank;
    ServiceBlock *service = reconcile(cs, reply, &blank);
    reply->env = nullptr;
    int32_t code = reply->kind;
    int32_t version = reply->version;
    int32_t rc = -1;
    rscbufctl *buf = nullptr;

    if (cs->state == PF_ST_SERVICE_SENT) {
        rc = send_as_data(status, reply, service, identity);
    } else if ((buf = reply_buffer(status)) == nullptr) {
        rc = -1;
    } else if (legacy) {
        rt_connenv_t *none = nullptr;
        PeerFormats formats = cs->formats;
        if (pf_reply_record(status, cs->kind, 1, buf, &version, &service, &pp, &none, identity, &formats) == 0) {
            bool list = ((const TextList *)pp->record)->subkind != PF_REPLY_STATUS;
            int32_t form = list || cs->kind == PF_OPEN_P || cs->kind == PF_OPEN_L ? 2 : 1;
            /* A rejected open of kind 7 reads an accept; the abort that
            ** follows tells it the rest. */
            bool late_abort = code == ASF_REJECTED && cs->kind == PF_OPEN_L;
            cs->state = PF_ST_REPLYING;
            rc = sl_send_reply(status, form, late_abort ? 0 : code, buf);
            if (rc == 0 && late_abort) abort_after_pause(status);
        }
    } else if (pf_binary_message(status, PF_ENV_REQUEST, 0, buf, &version, &service, &pp, nullptr, identity) == 0) {
        cs->state = PF_ST_REPLYING;
        rc = sl_send_reply(status, 1, code, buf);
    }
    asf_free(nullptr, buf);
    cs->state = rc == 0 && code == 0 ? PF_ST_ESTABLISHED : PF_ST_FAILED;
    return rc;
}
