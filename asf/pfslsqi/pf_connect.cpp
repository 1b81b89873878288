/*
** The connect-request layer between the association layer and the session
** layer. pf_connect turns one server entry and the caller's connect area
** into a connect request, opens a session with it and decodes the reply;
** the families "raw", "dr" and "ux" get a bare transport instead. After the
** connect the data, interrupt, inquiry and close requests of an
** association pass through here on their way to the CSM chain, the session
** layer or the transport. The password scrambling of stored entry copies
** lives here too.
*/
#include "asf/pfslsqi/pf_connect.h"

#include <cstring>

#include "asf/al/asfassoc_driver.h"
#include "asf/csm/asf_csm.h"
#include "asf/ns/ns_server.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/tl/tl_api.h"
#include "oslib/os_thread.h"

namespace
{

// Clears oserr along with setting the code; callers that must report a system error number call
// asf_set_error themselves.
int32_t fail(AsfStatus *status, int32_t code, int32_t line)
{
    asf_set_error(status, code, 0, PF_SRC, line);
    return -1;
}

bool bare_family(const char *prefix)
{
    return strcmp(prefix, "raw") == 0 || strcmp(prefix, "dr") == 0 || strcmp(prefix, "ux") == 0;
}

/* Copies at most n - 1 characters of src into the n-byte field dst. */
void copy_field(char *dst, const char *src, size_t n)
{
    // The tail is filled with NULs and a null src gives an all-zero field. An 8-byte field holds
    // at most 7 characters, so "abcdefgh" is stored as "abcdefg".
    size_t i = 0;
    for (; src != nullptr && i + 1 < n && src[i] != '\0'; i++) dst[i] = src[i];
    for (; i < n; i++) dst[i] = '\0';
}

bool has_any(const char *text, const char *chars)
{
    return text != nullptr && strpbrk(text, chars) != nullptr;
}

// Null means the request carries no open payload. pf_connect uses that to skip lending server and
// database and to stay with the binary form.
OpenParams *open_params(const AsfConnectParams *area)
{
    if (area->options == nullptr || area->options->kind != PF_PAYLOAD_OPEN) return nullptr;
    return (OpenParams *)area->options->record;
}

/* The transport parameters of entry. */
void fill_params(DrvParams *params, ServerEntry *entry, const ClientIdentity *identity)
{
    // The parameters hold pointers into entry and identity, not copies, so both must outlive the
    // transport or session call that uses them.
    memset(params, 0, sizeof *params);
    params->login_kind = entry->login_kind;
    params->user = entry->user;
    params->password = entry->password;
    params->computer = identity != nullptr ? identity->computer : nullptr;
    params->address.kind = entry->address_kind;
    params->address.text = entry->address;
    params->server = entry->server;
    params->entry = entry;
    params->options = &entry->options;
}

/* The protocol type after the second '|' of address, or null. */
const char *address_protocol(const char *address)
{
    // "a|b|tcp" gives "tcp", while "a|b" gives null. The result points into address and runs to
    // its end, further bars included.
    const char *bar = address != nullptr ? strchr(address, '|') : nullptr;
    if (bar != nullptr) bar = strchr(bar + 1, '|');
    return bar != nullptr ? bar + 1 : nullptr;
}

/* Connection kind flag of the session open. */
int32_t kind_flag(const OpenParams *op)
{
    // The flag is combined with the form bits in the sl_connect call. Kind 11 depends on the
    // database: none or an empty one gives 4, a named one gives 1. pf_connect has put the entry's
    // database into op by then, so that is the one tested.
    if (op == nullptr) return 1;
    if (op->kind == 6) return 4;
    if (op->kind == 7) return 2;
    if (op->kind == 11 && (op->database == nullptr || op->database[0] == '\0')) return 4;
    return 1;
}

/* oserr of a rejection: the error number of a ReplyStatus reply. */
void reject_oserr(AsfStatus *status, const ConnectPayload *reply)
{
    // For any other payload, or none, oserr keeps the value it already has.
    if (reply != nullptr && reply->kind == PF_PAYLOAD_REPLY && reply->record != nullptr &&
        ((const ReplyStatus *)reply->record)->subkind == PF_REPLY_STATUS)
        status->oserr = ((const ReplyStatus *)reply->record)->error;
}

/* The stored 15-byte key of the password scrambling. Every byte has its
** top bit set, so that no character of a 7-bit password scrambles to a
** zero byte. */
const uint8_t kScrambleKey[15] = {0xA7, 0xC3, 0x9E, 0xD1, 0x8B, 0xF4, 0xB6, 0xE9,
                                  0x95, 0xCA, 0x83, 0xDD, 0xAF, 0xF1, 0x9C};

} // namespace

// Returns 0 when the text form can carry the request and 1 when it has to go binary. A user such
// as "a b" or an environment value containing "=" is enough for 1, as is a missing service block.
int32_t pf_binary_allowed(const AsfConnectParams *area)
{
    if (area == nullptr || area->service == nullptr) return 1;
    const ServiceBlock *s = area->service;
    if (has_any(s->password, " ") || has_any(s->user, " ")) return 1;
    if (area->env != nullptr) {
        for (int32_t i = 0; i < area->env->count; i++) {
            if (area->env->names != nullptr && has_any(area->env->names[i], " =")) return 1;
            if (area->env->values != nullptr && has_any(area->env->values[i], " =")) return 1;
        }
    }
    /* What the text form cannot carry back word for word goes binary. */
    return pf_text_form_check(s, area->options, area->env, nullptr) != 0 ? 1 : 0;
}

// Works in stages: lend the entry's values to the caller's blocks, attach a connect record,
// connect, decode the reply, give the values back. Bare families stop after the transport connect.
// Once the values are lent, every exit has to go through done. For the other families peer must be
// given, since without it the reply is not decoded and the call fails.
int32_t pf_connect(AsfStatus *status, ServerEntry *entry, AsfConnectParams *area, ClientIdentity *identity,
                   ClientIdentity *peer, asf_assoc *shared)
{
    if (status == nullptr) return -1;
    status->asfcode = 0;
    status->oserr = 0;
    if (area == nullptr || area->service == nullptr || entry == nullptr) return fail(status, ASF_E_BADARG, __LINE__);

    ServiceBlock *svc = area->service;
    OpenParams *op = open_params(area);
    /* What is borrowed from the entry for this attempt goes back at the end. */
    AsfFamilyArea saved_family = svc->family;
    int32_t saved_kind = svc->user_kind;
    char *saved_user = svc->user;
    char *saved_password = svc->password;
    char *saved_server = op != nullptr ? op->server : nullptr;
    char *saved_database = op != nullptr ? op->database : nullptr;

    // These start as null because the early exits reach the frees at done before anything is
    // allocated.
    rscbufctl *request = nullptr;
    rscbufctl *reply = nullptr;
    PfConnectState *cs = nullptr;
    int32_t rc = -1;
    int32_t form = SL_FORM_BINARY;
    bool fallback = false;
    bool retried = false;
    DrvParams params;
    asf_assoc *a = status->ascid;
    (void)shared;

    // Fields the caller left open are filled in: an empty prefix or type from the entry, version
    // -1 as 61, word3 -1 as 1. The change to svc->family is temporary; the values used are
    // reported in area->family.
    if (svc->family.prefix[0] == '\0') copy_field(svc->family.prefix, entry->family, 8);
    if (svc->family.version == -1) svc->family.version = 61;
    if (svc->family.type[0] == '\0') copy_field(svc->family.type, entry->protocol, 8);
    if (svc->family.word3 == -1) svc->family.word3 = 1;
    // Login, server and database are lent as pointers into the entry. Without the restore at done
    // the caller's blocks would go on pointing into it.
    svc->user_kind = entry->login_kind;
    svc->user = entry->user;
    svc->password = entry->password;
    if (op != nullptr) {
        op->server = entry->server;
        op->database = entry->database;
    }

    rc = asf_assoc_set_request(status, 1, svc->family.prefix, svc->family.type);
    if (rc != 0) goto done;
    // The connect record is checked after asf_assoc_set_request, because that is the call that
    // attaches it.
    if (!asf_assoc_valid(a) || a->creq == nullptr) {
        rc = fail(status, ASF_E_BADASSOC, __LINE__);
        goto done;
    }
    cs = a->creq;
    // Clears just the fields in front of csm, so the security context and what follows it in the
    // record survive a new connect attempt.
    memset(cs, 0, offsetof(PfConnectState, csm));
    cs->state = PF_ST_SENDING;
    cs->version = svc->family.version;
    cs->family = svc->family;
    {
        // A protocol type in the address overrides the one filled in above, and area->family
        // reports it on return.
        const char *proto = address_protocol(entry->address);
        if (proto != nullptr) copy_field(svc->family.type, proto, 8);
    }
    fill_params(&params, entry, identity);

    if (bare_family(svc->family.prefix)) {
        rc = tl_connect(status, &params);
        if (rc != 0) {
            cs->state = PF_ST_FAILED;
            /* A failed bare connect keeps no transport: the next attempt
            ** makes its own, and nothing above would close this one. */
            if (a->transport != nullptr) {
                // The close works on a copy of status, so its own outcome cannot replace the error
                // of the failed connect.
                AsfStatus quiet = *status;
                tl_close(&quiet, 0x800A);
            }
            goto done;
        }
        cs->state = PF_ST_ESTABLISHED;
        // Version -1 marks the association as raw. pf_send, pf_receive and pf_close test it to go
        // to the transport instead of the session layer.
        cs->version = -1;
        memset(&cs->formats, 0, sizeof cs->formats);
        // A bare transport returns no reply, so results left from an earlier attempt are released
        // and cleared here, and the peer identity is emptied below.
        asf_service_free(nullptr, area->reply_service);
        area->reply_service = nullptr;
        asf_payload_free(nullptr, area->reply_payload);
        area->reply_payload = nullptr;
        area->result = 0;
        if (peer != nullptr) {
            asf_identity_clear(nullptr, peer);
            asf_identity_reset(peer);
        }
        goto done;
    }

    // Control block and data area are one allocation with the area right behind the block, so the
    // single free at done releases both.
    request = (rscbufctl *)asf_calloc(nullptr, sizeof(rscbufctl) + PF_REQUEST_AREA);
    if (request == nullptr) {
        cs->state = PF_ST_FAILED;
        asf_set_error(status, ASF_E_NOMEM, 12, PF_SRC, __LINE__);
        rc = -1;
        goto done;
    }
    request->buff = (uint8_t *)(request + 1);
    request->lbuff = PF_REQUEST_AREA;
    if (area->options != nullptr && area->options->kind != PF_PAYLOAD_OPEN && area->options->kind != PF_PAYLOAD_BYTES) {
        cs->state = PF_ST_FAILED;
        rc = fail(status, ASF_E_BADARG, __LINE__);
        goto done;
    }
    // Only an open request for one of these two services can use the text form. One that starts as
    // text leaves fallback false and is therefore sent once; everything else is binary.
    if (op != nullptr && (strcmp(svc->name, "norvald") == 0 || strcmp(svc->name, "srvqrvn") == 0)) {
        if (pf_binary_allowed(area) == 0) {
            form = SL_FORM_TEXT;
        } else {
            /* A text retry after a silent server only when the text form
            ** carries this request word for word. */
            fallback = pf_text_form_check(svc, area->options, area->env, nullptr) == 0;
        }
    }
    // Kept in the record because pf_reply_decode needs the open kind to read a legacy reply.
    cs->kind = op != nullptr ? op->kind : 0;

    // Runs at most twice: retried is set before the only continue, so a second silence ends the
    // connect with an error.
    for (;;) {
        // The request is rebuilt from nothing on each pass. The encoder replaced size with the
        // encoded length, and without the reset a retry would see that as its capacity.
        memset(request->buff, 0, PF_REQUEST_AREA);
        request->p = request->buff;
        request->size = SL_REQUEST_MAX;
        request->p_offset = 0;
        int32_t version = svc->family.version;
        // The encoders take references to these pointers, so they get local copies and the
        // caller's area is left alone.
        ServiceBlock *sp = svc;
        ConnectPayload *pp = area->options;
        rt_connenv_t *ep = area->env;
        if (form == SL_FORM_BINARY)
            rc = pf_binary_message(status, PF_ENV_REQUEST, 0, request, &version, &sp, &pp, &ep, identity);
        else
            rc = pf_text_request(status, 1, request, &version, &sp, &pp, &ep, identity, &cs->formats);
        if (rc != 0) {
            cs->state = PF_ST_FAILED;
            goto done;
        }
        cs->state = PF_ST_SENDING;
        rc = sl_connect(status, form | kind_flag(op), &params, svc->family.version, request, &reply, shared);
        // A rejection or redirection leaves the loop like a success, because its reply still has
        // to be decoded for the caller.
        if (rc == 0 || status->asfcode == ASF_REJECTED || status->asfcode == ASF_REDIRECTED) break;
        if (status->asfcode == SL_E_NOREPLY && fallback && !retried) {
            retried = true;
            form = SL_FORM_TEXT;
            status->asfcode = 0;
            status->oserr = 0;
            // The unanswered session is released before the text request opens a new one. The
            // error fields are cleared again afterwards, so that neither the first failure nor the
            // release shows up in the result of the second pass.
            if (a->session != nullptr && a->session->state != 0) sl_release(status, 10, nullptr);
            status->asfcode = 0;
            status->oserr = 0;
            asf_free(nullptr, reply);
            reply = nullptr;
            continue;
        }
        cs->state = PF_ST_FAILED;
        // When the transport could not connect, errstr names the server that was tried, cut to
        // ASF_ERRSTR_COPY characters plus the terminator.
        if (status->asfcode == DRV_E_CONNECT && op != nullptr && op->server != nullptr && op->server[0] != '\0') {
            size_t n = strnlen(op->server, ASF_ERRSTR_COPY);
            memcpy(status->errstr, op->server, n);
            status->errstr[n] = '\0';
        }
        goto done;
    }

    {
        /* Decode what came back, also for a rejection or a redirection. */
        int32_t sl_rc = rc;
        int32_t code = status->asfcode;
        int32_t oserr = status->oserr;
        int32_t tag = PF_ENV_REQUEST;
        int32_t version = 0;
        rt_connenv_t *renv = nullptr;
        asf_service_free(nullptr, area->reply_service);
        area->reply_service = nullptr;
        asf_payload_free(nullptr, area->reply_payload);
        area->reply_payload = nullptr;
        int32_t drc = -1;
        if (reply != nullptr && peer != nullptr) {
            // The decoder advances the view, not the reply itself, which is freed at done.
            rscbufctl view = *reply;
            view.p = reply->buff;
            drc = pf_reply_decode(status, cs->kind, &view, &tag, &version, &area->reply_service,
                                  &area->reply_payload, &renv, peer, &cs->formats);
        } else {
            // Without a reply or a peer to fill, the session layer's code stands. If it reported
            // none, the connect still fails, with PF_E_CODEC.
            asf_set_error(status, code != 0 ? code : PF_E_CODEC, oserr, PF_SRC, __LINE__);
        }
        asf_env_free(nullptr, renv);
        area->result = 0;
        // An undecodable reply fails the connect even when the session layer had reported success.
        if (drc != 0) {
            cs->state = PF_ST_FAILED;
            rc = -1;
            goto done;
        }
        cs->version = version;
        if (code == ASF_REJECTED || code == ASF_REDIRECTED) {
            cs->state = PF_ST_FAILED;
            // The saved code goes back first, then reject_oserr may replace oserr with the
            // server's error number. The decoded reply blocks stay in area, so the caller can read
            // the reason.
            status->asfcode = code;
            status->oserr = oserr;
            reject_oserr(status, area->reply_payload);
            rc = -1;
        } else {
            cs->state = PF_ST_ESTABLISHED;
            rc = sl_rc;
        }
        // Set last so that it overrides the state chosen above. The final reply is still to come
        // as data, and pf_receive_reply insists on this state.
        if (tag == PF_ENV_ACCEPT) cs->state = PF_ST_CSM_REPLY;
    }

done:
    asf_free(nullptr, request);
    asf_free(nullptr, reply);
    // The family in use must be copied out before the next line puts the caller's own back.
    area->family = svc->family;
    svc->family = saved_family;
    svc->user_kind = saved_kind;
    svc->user = saved_user;
    svc->password = saved_password;
    if (op != nullptr) {
        op->server = saved_server;
        op->database = saved_database;
    }
    return rc;
}

// Reads the final reply that follows a PF_ENV_ACCEPT answer, through the security module when one
// is active. It moves the association to established or failed, and a rejection returns -1 with
// ASF_REJECTED although its blocks were decoded.
int32_t pf_receive_reply(AsfStatus *status, ConnectPayload **reply_payload, int32_t *result,
                         ClientIdentity *peer, AsfConnectParams *area)
{
    if (status == nullptr) return -1;
    asf_assoc *a = status->ascid;
    if (!asf_assoc_valid(a) || a->creq == nullptr || a->creq->state != PF_ST_CSM_REPLY)
        return fail(status, ASF_E_BADASSOC, __LINE__);
    PfConnectState *cs = a->creq;
    if (cs->version == -1) {
        cs->state = PF_ST_ESTABLISHED;
        return 0;
    }
    rscbufctl *data = nullptr;
    int32_t rc = asf_csm_active(status) ? asf_csm_read(status, &data) : sl_receive_data(status, &data);
    ServiceBlock *svc = nullptr;
    if (rc == 0) {
        // The message starts with the envelope 111 (00 6F) and a two-byte reject flag, high byte
        // first. 00 6F 00 00 accepts and 00 6F 00 01 rejects; the body starts at offset 4.
        if (data == nullptr || data->size < 4 || data->p[0] != 0x00 || data->p[1] != 0x6F) {
            rc = fail(status, PF_E_CODEC, __LINE__);
        } else {
            bool rejected = (data->p[2] != 0 || data->p[3] != 0);
            rscbufctl view = *data;
            view.p += 4;
            view.size -= 4;
            int32_t version = 0;
            rt_connenv_t *renv = nullptr;
            rc = pf_binary_request(status, 2, &view, &version, &svc, reply_payload, &renv, peer, &cs->formats);
            asf_env_free(nullptr, renv);
            if (result != nullptr) *result = 0;
            if (rc != 0) {
                cs->state = PF_ST_FAILED;
            } else {
                cs->version = version;
                if (rejected) {
                    cs->state = PF_ST_FAILED;
                    asf_set_error(status, ASF_REJECTED, 0, PF_SRC, __LINE__);
                    reject_oserr(status, reply_payload != nullptr ? *reply_payload : nullptr);
                    rc = -1;
                } else {
                    cs->state = PF_ST_ESTABLISHED;
                }
            }
        }
    }
    // The service block goes to area or is freed, so it has one owner on every path. If nothing
    // was decoded svc is null, and area loses its earlier block as well.
    if (area != nullptr) {
        asf_service_free(nullptr, area->reply_service);
        area->reply_service = svc;
    } else {
        asf_service_free(nullptr, svc);
    }
    return rc;
}

// Code 10 ends the association in any state, while other codes need an established one unless it
// is raw. The connect record is freed at the end, so the association cannot send or receive
// afterwards.
int32_t pf_close(AsfStatus *status, int32_t code, AsfDisconnectParams *info)
{
    if (status == nullptr) return -1;
    asf_assoc *a = status->ascid;
    // Closing with code 10 where no connect record exists counts as done, so cleanup code may call
    // it again.
    if (!asf_assoc_valid(a) || a->creq == nullptr) return code == 10 ? 0 : fail(status, ASF_E_MUTEX, __LINE__);
    PfConnectState *cs = a->creq;
    int32_t flag = info != nullptr ? (info->code & 0x8000) : 0;
    int32_t rc = 0;
    if (cs->version == -1) {
        cs->state = PF_ST_CLOSED;
        if (asf_csm_active(status)) asf_csm_abort(status);
        rc = a->transport != nullptr ? tl_close(status, code | flag) : 0;
    } else if (code == 10) {
        // The state is changed before the release, and a session already closed is not released a
        // second time.
        if (cs->state != PF_ST_CLOSED) {
            cs->state = PF_ST_CLOSED;
            /* A session that never started has nothing to release. */
            if (a->session != nullptr && a->session->state != 0) rc = sl_release(status, code | flag, nullptr);
        }
    } else if (cs->state == PF_ST_ESTABLISHED) {
        cs->state = PF_ST_CLOSED;
        // Here info can carry a last buffer, marked by value16 -1, which is handed to the release.
        rscbufctl *last = info != nullptr && info->value16 == -1 ? (rscbufctl *)info->ptr : nullptr;
        rc = sl_release(status, code, last);
    } else {
        // The connect record is kept on this path; the caller still has to close with code 10 to
        // get rid of it.
        if (cs->state == PF_ST_FAILED)
            asf_set_error(status, ASF_ABORTED, 0, PF_SRC, __LINE__);
        else
            asf_set_error(status, ASF_E_BADARG, 0, PF_SRC, __LINE__);
        return -1;
    }
    // After a failure an ordinary close keeps the record, so it can be followed by code 10. Code
    // 10 frees the record regardless and then returns the first error.
    if (rc != 0 && code != 10) return rc;
    int32_t frc = asf_assoc_free_request(a);
    return rc != 0 ? rc : (frc != 0 ? -1 : 0);
}

namespace
{

/* Whether a's bytes may arrive straight in the caller's memory from its
** socket: a socket driver and no security module (the session layer
** checks its framing itself). */
bool plain_socket(AsfStatus *status, asf_assoc *a)
{
    DriverConn *dc = asf_assoc_driver_conn(a);
    return dc != nullptr && (dc->protocol_id == DRV_PROTO_TCP || dc->protocol_id == DRV_PROTO_SSL) &&
           !asf_csm_active(status);
}

} // namespace

int32_t pf_send(AsfStatus *status, AsfDataParams *p)
{
    if (status == nullptr) return -1;
    asf_assoc *a = status->ascid;
    if (!asf_assoc_valid(a) || a->creq == nullptr ||
        (a->creq->state != PF_ST_ESTABLISHED && a->creq->state != PF_ST_RECEIVED_OLD))
        return fail(status, ASF_E_BADASSOC, __LINE__);
    if (p == nullptr || p->value16 != -1 || p->buf == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    rscbufctl *buf = p->buf;
    // An empty buffer is not transmitted; it is put back at once and the send succeeds.
    if (buf->size == 0) return asf_assoc_put_buffer(a, 9, buf) == 0 ? 0 : fail(status, SL_E_SLOT, __LINE__);
    /* a is checked and has its connect record: a security module is
    ** active on it when the record holds its context (asf_csm_active). */
    if (a->creq->csm != nullptr && asf_csm_writes(status)) {
        int32_t rc = asf_csm_write(status, buf);
        // After a timeout the buffer is not put back; after any other outcome, failures included,
        // it is, and the caller must not use it as its own.
        if (!(rc != 0 && status->asfcode == ASF_TIMEOUT)) asf_assoc_put_buffer(a, 9, buf);
        return rc;
    }
    if (a->creq->version == -1) return tl_send(status, buf);
    return sl_send_data(status, buf);
}

namespace
{

/* A receive straight into the caller's memory (ASF_DATA_CALLERS): over
** a socket, without a security module; the session layer refuses framed
** and multiplexed sessions and bytes it still holds. */
int32_t receive_into_caller(AsfStatus *status, asf_assoc *a, AsfDataParams *p)
{
    // The caller describes its memory with a control block of type -2 that has an address and a
    // positive length; anything else is refused before a read starts.
    rscbufctl *into = p->buf;
    if (into == nullptr || into->type != -2 || into->buff == nullptr || into->lbuff <= 0 || !plain_socket(status, a))
        return fail(status, ASF_E_BADARG, __LINE__);
    if (a->creq->version != -1) return sl_receive_into(status, into);
    rscbufctl *b = into;
    if (tl_receive(status, &b) != 0) return -1;
    // tl_receive may change the pointer. If it comes back with another buffer, the bytes are not
    // in the caller's memory and the call fails.
    return b == into ? 0 : fail(status, ASF_E_BADARG, __LINE__);
}

} // namespace

// Picks the source in a fixed order: security module, bare transport, session layer. The module
// comes first because a raw association can have one too. With ASF_DATA_CALLERS the data goes to
// the caller's own buffer and p is left unchanged.
int32_t pf_receive(AsfStatus *status, AsfDataParams *p)
{
    if (status == nullptr) return -1;
    asf_assoc *a = status->ascid;
    if (!asf_assoc_valid(a) || a->creq == nullptr ||
        (a->creq->state != PF_ST_ESTABLISHED && a->creq->state != PF_ST_RECEIVED_OLD))
        return fail(status, ASF_E_BADASSOC, __LINE__);
    if (p == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    if (p->value16 == ASF_DATA_CALLERS) return receive_into_caller(status, a, p);
    rscbufctl *buf = nullptr;
    int32_t rc;
    if (a->creq->csm != nullptr) { /* asf_csm_active, a being checked */
        rc = asf_csm_read(status, &buf);
    } else if (a->creq->version == -1) {
        rc = tl_receive(status, &buf);
        if (rc == 0) asf_assoc_put_buffer(a, 10, buf);
    } else {
        rc = sl_receive_data(status, &buf);
    }
    if (rc == 0) {
        // value16 -1 says that buf holds a received buffer, the same mark pf_send demands. On
        // failure both fields are reset so that no old buffer is taken for new data.
        p->value16 = -1;
        p->buf = buf;
    } else {
        p->value16 = 0;
        p->buf = nullptr;
    }
    return rc;
}

int32_t pf_interrupt(AsfStatus *status, void *arg)
{
    if (status == nullptr) return -1;
    asf_assoc *a = status->ascid;
    // Stricter than pf_send and pf_receive: the state PF_ST_RECEIVED_OLD is refused here.
    if (!asf_assoc_valid(a) || a->creq == nullptr || a->creq->state != PF_ST_ESTABLISHED)
        return fail(status, ASF_E_BADASSOC, __LINE__);
    return sl_interrupt(status, arg);
}

int32_t pf_inquire(AsfStatus *status, AsfInquireParams *p)
{
    if (status == nullptr) return -1;
    asf_assoc *a = status->ascid;
    if (!asf_assoc_valid(a) || a->creq == nullptr || p == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    if (p->code == 2) {
        // The answer points into the connect record and is valid until pf_close frees that record.
        p->value = &a->creq->family;
        return 0;
    }
    // Succeeds without touching p->value, so the caller must not expect an answer in it.
    if (p->code == 258) return 0;
    DrvInquiry inq;
    inq.code = p->code;
    // For the remaining codes the caller's value must point to an int32_t that takes the answer.
    inq.answer = (int32_t *)p->value;
    return sl_inquire(status, &inq);
}

int32_t pf_listen(AsfStatus *status, ServerEntry *entry, AsfListenParams *area)
{
    if (status == nullptr) return -1;
    if (entry == nullptr || area == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    char family[8];
    char type[8];
    // The listen area's own family and protocol win over the entry's, which fill in for empty
    // ones.
    copy_field(family, area->family[0] != '\0' ? area->family : entry->family, 8);
    copy_field(type, area->protocol[0] != '\0' ? area->protocol : entry->protocol, 8);
    if (asf_assoc_set_request(status, 1, family, type) != 0) return -1;
    asf_assoc *a = status->ascid;
    if (!asf_assoc_valid(a) || a->creq == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    uint32_t kind = area->flags;
    // Flags are compared as a whole, not bit by bit: 0, 3 and 0x10 pass, while 0x13 is refused.
    if (kind != 0 && kind != 0x10 && kind != 3) return fail(status, ASF_E_NOTOWNER, __LINE__);
    PfConnectState *cs = a->creq;
    memset(cs, 0, offsetof(PfConnectState, csm));
    cs->state = PF_ST_LISTENING;
    copy_field(cs->family.prefix, family, 8);
    cs->family.version = area->value == -1 || area->value == 0 ? 61 : area->value;
    cs->family.word3 = 1;
    const char *proto = address_protocol(entry->address);
    // Unlike in pf_connect, the address must have a part after its second bar; without one there
    // is nothing to listen on.
    if (proto == nullptr) {
        cs->state = PF_ST_FAILED;
        return fail(status, ASF_E_BADARG, __LINE__);
    }
    copy_field(cs->family.type, proto, 8);
    DrvParams params;
    fill_params(&params, entry, nullptr);
    int32_t rc;
    if (bare_family(family)) {
        cs->version = -1;
        rc = tl_listen(status, &params, 0);
    } else {
        // Just the 0x10 bit reaches the session layer, so flags of 3 arrive there as 0.
        SlListenParams lp = {area->flags & 0x10, cs->family.version};
        rc = sl_listen(status, &params, &lp);
    }
    if (rc != 0) cs->state = PF_ST_FAILED;
    return rc;
}

// Saves the connect record as 80 bytes, followed by what sl_pack adds: state at 0, version at 4,
// kind at 8, the family at 12 (32 bytes), the formats at 44 (24 bytes), then 12 zero bytes.
// pf_unpack uses the same offsets. The security context is not saved.
int32_t pf_pack(AsfStatus *status, asf_pool *pool)
{
    if (status == nullptr) return -1;
    asf_assoc *a = status->ascid;
    if (!asf_assoc_valid(a) || a->creq == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    int32_t off = 0;
    auto *rec = (uint8_t *)asf_pool_alloc(pool, 80, &off);
    if (rec == nullptr) return fail(status, ASF_E_NOTOWNER, __LINE__);
    PfConnectState *cs = a->creq;
    memcpy(rec, &cs->state, 4);
    memcpy(rec + 4, &cs->version, 4);
    memcpy(rec + 8, &cs->kind, 4);
    memcpy(rec + 12, &cs->family, 32);
    memcpy(rec + 44, &cs->formats, 24);
    memset(rec + 68, 0, 12);
    if (sl_pack(status, pool) != 0) return -1;
    // Set after sl_pack has succeeded, so a failed pack leaves the association in its former
    // state. Once packed, pf_send and pf_receive refuse it.
    cs->state = PF_ST_PACKED;
    return 0;
}

int32_t pf_unpack(AsfStatus *status, asf_pool *pool)
{
    if (status == nullptr) return -1;
    int32_t off = 0;
    // The same pool call that reserved the record in pf_pack returns it here, so the parts must be
    // taken in the order they were written: this record, then the session layer's.
    auto *rec = (uint8_t *)asf_pool_alloc(pool, 80, &off);
    if (rec == nullptr) return fail(status, ASF_E_NOTOWNER, __LINE__);
    AsfFamilyArea fam;
    memcpy(&fam, rec + 12, 32);
    // The packed bytes need not end in a NUL, and both fields are passed on as strings right
    // below.
    fam.prefix[7] = '\0';
    fam.type[7] = '\0';
    if (asf_assoc_set_request(status, 1, fam.prefix, fam.type) != 0) return -1;
    asf_assoc *a = status->ascid;
    if (!asf_assoc_valid(a) || a->creq == nullptr) return fail(status, ASF_E_BADASSOC, __LINE__);
    PfConnectState *cs = a->creq;
    int32_t state = 0;
    memcpy(&state, rec, 4);
    memcpy(&cs->version, rec + 4, 4);
    memcpy(&cs->kind, rec + 8, 4);
    cs->family = fam;
    memcpy(&cs->formats, rec + 44, 24);
    if (sl_unpack(status, pool) != 0) {
        cs->state = PF_ST_FAILED;
        return -1;
    }
    // The saved state is applied last, so the association does not look established before its
    // session has been restored.
    cs->state = state;
    return 0;
}

int32_t pf_init_hook(AsfStatus *, uint32_t)
{
    return 0;
}

int32_t pf_exec_hook(AsfStatus *, void *)
{
    return 0;
}

// Mode 0 scrambles and mode 1 restores. out must have room for length + 1 bytes, since a
// terminator follows the field, and may be the same memory as text.
int32_t asf_scramble_password(char *out, const char *text, int32_t length, int32_t mode)
{
    if (out == nullptr || text == nullptr || length < 0 || (mode != 0 && mode != 1)) return -1;
    if (mode == 0) {
        int32_t n = (int32_t)strnlen(text, (size_t)length);
        // An empty password gets a form of its own, zeros with 0xFE as the last byte: for length 4
        // that is 00 00 00 FE. Mode 1 recognises it before applying the key.
        if (n == 0) {
            memset(out, 0, (size_t)length);
            if (length > 0) out[length - 1] = (char)0xFE;
            out[length] = '\0';
            return 0;
        }
        if (out != text) memmove(out, text, (size_t)n);
        // The rest of the field is a NUL and then 'x' characters. For "ab" and length 5 the field
        // is 'a' 'b' 00 'x' 'x', which the key turns into C6 A1 9E A9 F3. A password that fills
        // the field has no NUL in it.
        for (int32_t i = n; i < length; i++) out[i] = (i == n) ? '\0' : 'x';
        for (int32_t i = 0; i < length; i++) out[i] = (char)((uint8_t)out[i] ^ kScrambleKey[i % 15]);
        out[length] = '\0';
        return 0;
    }
    // The test needs the last byte to be 0xFE and all bytes before it to be zero; a single other
    // byte makes it an ordinary scrambled password.
    bool empty_form = length > 0 && (uint8_t)text[length - 1] == 0xFE;
    for (int32_t i = 0; empty_form && i + 1 < length; i++)
        if (text[i] != '\0') empty_form = false;
    if (empty_form || length == 0) {
        memset(out, 0, (size_t)length + 1);
        return 0;
    }
    if (out != text) memmove(out, text, (size_t)length);
    for (int32_t i = 0; i < length; i++) out[i] = (char)((uint8_t)out[i] ^ kScrambleKey[i % 15]);
    out[length] = '\0';
    // XOR with the same key gives the padded field back, and everything from its first NUL is
    // cleared. C6 A1 9E A9 F3 becomes "ab" followed by zeros, with the 'x' padding gone.
    int32_t n = (int32_t)strnlen(out, (size_t)length);
    memset(out + n, 0, (size_t)(length - n));
    return 0;
}
