/*
** The legacy reply record: how a server that predates the binary reply
** answers a connect request, as a few 16-bit message codes. An error
** record (13) carries the server's error number and one text; a done
** record (15) accepts; a list of texts answers a request of open kind 7.
**
** Every length in a received record is checked against the bytes received
** before it is used; an empty text travels as 0xFFFF, a 0 length ends a
** list.
*/
#include <cstring>

#include "asf/pfslsqi/pf_request.h"
#include "asf/pfslsqi/pf_wire.h"

#define PF_SRC "pfslsqi/legacy"

/* Message codes of the record. */
#define LG_EOT 12
#define LG_ERROR 13
#define LG_DONE 15
#define LG_EXTRA 55
#define LG_REJECT 56
#define LG_EMPTY_TEXT (-1) /* 0xFFFF */

static const uint8_t zeros[4] = {0, 0, 0, 0};

static int32_t write_record(AsfStatus *status, int32_t open_kind, rscbufctl *buf, ConnectPayload *payload)
{
    if (payload == nullptr || payload->kind != PF_PAYLOAD_REPLY || payload->record == nullptr)
        return pf_error(status, PF_E_NOTKIND2, PF_SRC, __LINE__);
    PfWriter w(buf->p, 0, buf->size, 0);
    if (*(const int32_t *)payload->record == PF_REPLY_STATUS) {
        auto *rs = (const ReplyStatus *)payload->record;
        if (rs->error != 0) {
            w.u16(LG_ERROR);
            w.u16(rs->error);
            w.u16(rs->second);
            if (rs->entries != nullptr && rs->count > 0) {
                const ReplyEntry *e = &rs->entries[0];
                int32_t n = e->bytes != nullptr && e->length > 0 ? e->length : 0;
                if (n >= PF_COUNT_MAX) return pf_fail(status, PF_SRC, __LINE__);
                w.u16(e->id);
                w.u16(n + 1);
                w.raw(e->bytes, n);
                /* The NUL, and a pad byte that keeps the record even. */
                w.raw(zeros, n % 2 == 0 ? 2 : 1);
            } else {
                w.u16(0);
                w.u16(0);
            }
            w.u16(LG_EOT);
        } else if (open_kind != PF_OPEN_P) {
            w.u16(LG_DONE);
            w.u16(rs->third);
            w.raw(zeros, 4);
            w.raw(zeros, 4);
            w.raw(zeros, 4);
            w.u16(LG_EOT);
        }
    } else {
        auto *tl = (const TextList *)payload->record;
        int32_t count = tl->texts != nullptr && tl->count > 0 ? tl->count : 0;
        if (count > PF_LIST_MAX) count = PF_LIST_MAX;
        for (int32_t i = 0; i < count; i++) {
            const char *t = tl->texts[i];
            size_t n = t != nullptr ? strlen(t) : 0;
            if (n == 0) {
                w.u16(LG_EMPTY_TEXT);
                continue;
            }
            if (n > PF_COUNT_MAX) return pf_fail(status, PF_SRC, __LINE__);
            w.u16((int32_t)n);
            w.raw(t, (int32_t)n);
            if (n % 2 != 0) w.raw(zeros, 1);
        }
    }
    if (!w.ok) return pf_fail(status, PF_SRC, __LINE__);
    buf->size = w.used;
    return 0;
}

/* The texts of a list reply: each a length, its bytes and a pad byte after
** an odd length; 0xFFFF an empty text; the list ends at a 0 length, the end
** of the bytes or the last text that is kept. */
static int32_t read_list(AsfStatus *status, PfReader &r, ConnectPayload *pl)
{
    auto *tl = (TextList *)asf_calloc(nullptr, sizeof(TextList));
    if (tl == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    tl->subkind = PF_REPLY_LIST;
    pl->record = tl;
    tl->texts = (char **)asf_calloc(nullptr, PF_LIST_MAX * sizeof(char *));
    if (tl->texts == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    while (tl->count < PF_LIST_MAX && r.left > 0) {
        int32_t n = r.i16(false);
        if (!r.ok || n == 0) break;
        if (n < 0 && n != LG_EMPTY_TEXT) {
            r.ok = false;
            break;
        }
        const uint8_t *at = n > 0 ? r.take(n, false) : (const uint8_t *)"";
        if (at == nullptr) break;
        char *t = pf_strndup((const char *)at, n > 0 ? (size_t)n : 0);
        if (t == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
        tl->texts[tl->count++] = t;
        if (n > 0 && n % 2 != 0 && r.left > 0) r.take(1, false);
    }
    return r.ok ? 0 : pf_fail(status, PF_SRC, __LINE__);
}

/* A done or error record into a ReplyStatus. An error record always fails
** once it is read: the session's own code (7 on a rejected session) stays,
** an accepted session gets -408. */
static int32_t read_status(AsfStatus *status, PfReader &r, ConnectPayload *pl)
{
    auto *rs = (ReplyStatus *)asf_calloc(nullptr, sizeof(ReplyStatus));
    if (rs == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    rs->subkind = PF_REPLY_STATUS;
    pl->record = rs;
    int32_t code = r.i16(false);
    if (!r.ok) return pf_fail(status, PF_SRC, __LINE__);
    if (code == LG_DONE) {
        rs->third = r.i16(false);
        r.take(12, false);
        int32_t end = r.i16(false);
        if (end == LG_EXTRA) {
            r.take(8, false);
            end = r.i16(false);
        }
        if (!r.ok || (end != LG_EOT && end != LG_REJECT)) return pf_fail(status, PF_SRC, __LINE__);
        if (end == LG_REJECT) asf_set_error(status, ASF_REJECTED, 0, PF_SRC, __LINE__);
        return 0;
    }
    if (code != LG_ERROR) return pf_fail(status, PF_SRC, __LINE__);
    rs->error = r.i16(false);
    if (r.ok && status != nullptr) status->oserr = rs->error;
    rs->second = r.i16(false);
    int32_t id = r.i16(false);
    int32_t n = r.i16(false);
    if (r.ok && (id != 0 || n != 0)) {
        const uint8_t *at = n > 0 ? r.take(n, false) : nullptr;
        if (n < 0) r.ok = false;
        if (at != nullptr) {
            rs->entries = (ReplyEntry *)asf_calloc(nullptr, sizeof(ReplyEntry));
            if (rs->entries == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
            rs->count = 1;
            rs->entries[0].id = id;
            /* The text with its NUL; a text sent without one gets one. */
            rs->entries[0].bytes = (uint8_t *)pf_strndup((const char *)at, (size_t)n);
            if (rs->entries[0].bytes == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
            rs->entries[0].length = at[n - 1] == '\0' ? n - 1 : n;
        } else if (r.ok) {
            rs->entries = (ReplyEntry *)asf_calloc(nullptr, sizeof(ReplyEntry));
            if (rs->entries == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
            rs->count = 1;
            rs->entries[0].id = id;
        }
    }
    return pf_fail(status, PF_SRC, __LINE__);
}

/* Whether the bytes answer a request of open kind 7 with a list: anything
** but an error record whose entry id or length is 0. */
static bool is_list_reply(const uint8_t *p, int32_t n)
{
    if (n < 2 || pf_ld16(p) != LG_ERROR) return true;
    int32_t id = n >= 8 ? pf_ld16(p + 6) : 0;
    int32_t len = n >= 10 ? pf_ld16(p + 8) : 0;
    return id != 0 && len != 0;
}

static int32_t read_record(AsfStatus *status, int32_t open_kind, rscbufctl *buf, int32_t *version,
                           ServiceBlock **service, ConnectPayload **payload, rt_connenv_t **env,
                           ClientIdentity *identity, PeerFormats *formats)
{
    int32_t recorded = status != nullptr ? status->asfcode : 0;
    *service = nullptr;
    *payload = nullptr;
    if (env != nullptr) *env = nullptr;
    *version = 0;
    formats->int_format[0] = formats->int_format[1] = formats->int_format[2] = 16;
    formats->float_format = 1;
    formats->last = 0;
    pf_identity_restart(identity);

    auto *sb = (ServiceBlock *)asf_calloc(nullptr, sizeof(ServiceBlock));
    if (sb == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    *service = sb;
    memcpy(sb->name, "srvqrvn", 8);
    sb->client_version = pf_strndup("", 0);
    sb->service_text = pf_strndup("", 0);
    sb->protocol = pf_strndup("", 0);
    sb->family.word3 = 1;
    if (sb->client_version == nullptr || sb->service_text == nullptr || sb->protocol == nullptr)
        return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);

    auto *pl = (ConnectPayload *)asf_calloc(nullptr, sizeof(ConnectPayload));
    if (pl == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    pl->kind = PF_PAYLOAD_REPLY;
    *payload = pl;

    int32_t n = buf->size > 0 && buf->p != nullptr ? buf->size : 0;
    if ((open_kind == PF_OPEN_P || (open_kind == PF_OPEN_XD && n == 0)) && recorded == 0) {
        auto *rs = (ReplyStatus *)asf_calloc(nullptr, sizeof(ReplyStatus));
        if (rs == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
        rs->subkind = PF_REPLY_STATUS;
        pl->record = rs;
        return 0;
    }
    if (n == 0) return pf_fail(status, PF_SRC, __LINE__);
    PfReader r(buf->p, n);
    if (open_kind == PF_OPEN_L && recorded == 0 && is_list_reply(buf->p, n)) {
        if (read_list(status, r, pl) != 0) return -1;
        asf_set_error(status, ASF_REJECTED, 0, PF_SRC, __LINE__);
        return 0;
    }
    return read_status(status, r, pl);
}

int32_t pf_reply_record(AsfStatus *status, int32_t open_kind, int32_t mode, rscbufctl *buf, int32_t *version,
                        ServiceBlock **service, ConnectPayload **payload, rt_connenv_t **env,
                        ClientIdentity *identity, PeerFormats *formats)
{
    if (mode == 1) {
        if (buf == nullptr || buf->p == nullptr) return pf_error(status, ASF_E_BADARG, PF_SRC, __LINE__);
        return write_record(status, open_kind, buf, payload != nullptr ? *payload : nullptr);
    }
    if (version == nullptr || identity == nullptr || formats == nullptr)
        return pf_error(status, ASF_E_MUTEX, PF_SRC, __LINE__);
    if (buf == nullptr) return pf_fail(status, PF_SRC, __LINE__);
    /* Records the caller gave no reference for are decoded and dropped. */
    ServiceBlock *own_service = nullptr;
    ConnectPayload *own_payload = nullptr;
    int32_t rc = read_record(status, open_kind, buf, version, service != nullptr ? service : &own_service,
                             payload != nullptr ? payload : &own_payload, env, identity, formats);
    asf_service_free(nullptr, own_service);
    asf_payload_free(nullptr, own_payload);
    return rc;
}
