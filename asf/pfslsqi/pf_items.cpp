/*
** The tagged items at the end of a binary connect body (the payload, the
** environment pairs, the client identity), the 'm' record that carries in
** a text request what its words cannot, and the text-safe form that wraps
** a body or an 'm' record into one word of printable characters.
**
** Every count read from the wire is checked against the bytes left before
** anything is allocated or copied for it.
*/
#include <cstring>

#include "asf/pfslsqi/pf_request.h"
#include "asf/pfslsqi/pf_wire.h"

#define PF_SRC "pfslsqi/items"

/* Item tags. */
#define TAG_OPEN 'h'
#define TAG_BYTES 'i'
#define TAG_STATUS 'f'
#define TAG_LIST 'g'
#define TAG_ENV 'j'
#define TAG_IDENT 'k'
#define TAG_UMASK 'n'
#define TAG_PROGRAM 't'

/* The fixed bytes of a 't' item after its length: uid, gid, the path's count. */
#define PROGRAM_FIXED 10

// Both passes over the environment in pf_items_write use this test, so the count written ahead of
// the pairs equals the number of pairs that follow. A pair is left out when its name or value is
// null, or when the name is exactly VIZURURISERVER (case matters).
static bool env_pair_qualifies(const rt_connenv_t *env, int32_t i)
{
    const char *name = env->names[i];
    const char *value = env->values[i];
    return name != nullptr && value != nullptr && strcmp(name, "VIZURURISERVER") != 0;
}

// Appends up to three groups in a fixed order: payload, environment, identity. A null argument
// leaves its group out. The end tag is not written here; b64_encode_request, for one, adds it
// afterwards. Single writes are not checked: the writer's ok flag is tested once at the end, so
// after a failure part of the items may already be in the buffer.
int32_t pf_items_write(AsfStatus *status, PfWriter &w, ConnectPayload *payload, rt_connenv_t *env,
                       ClientIdentity *identity)
{
    if (payload != nullptr) {
        if (payload->kind == PF_PAYLOAD_OPEN && payload->record != nullptr) {
            auto *op = (const OpenParams *)payload->record;
            w.u16(TAG_OPEN);
            w.u16(op->kind);
            // The flags and the six texts carry no tags of their own, so their order is the
            // format. read_payload must take them in this same order.
            w.u32((int32_t)op->flags);
            w.text(op->server);
            w.text(op->database);
            w.text(op->text3);
            w.text(op->text4);
            w.text(op->text5);
            w.text(op->text6);
        } else if (payload->kind == PF_PAYLOAD_BYTES) {
            auto *b = (const PayloadBytes *)payload->record;
            w.u16(TAG_BYTES);
            // A null record is still sent, as a run of length zero, unlike an open or reply
            // payload, where a null record is refused below.
            w.run(b != nullptr ? b->data : nullptr, b != nullptr ? b->length : 0);
        } else if (payload->kind == PF_PAYLOAD_REPLY && payload->record != nullptr &&
                   *(const int32_t *)payload->record == PF_REPLY_STATUS) {
            // The first int32_t of a reply record is its subkind, which decides whether the record
            // is read as ReplyStatus or as TextList. Both structs depend on that field staying
            // first.
            auto *rs = (const ReplyStatus *)payload->record;
            int32_t count = rs->entries != nullptr && rs->count > 0 ? rs->count : 0;
            // Too many entries is an error here, whereas the text list below is cut to PF_LIST_MAX
            // and sent.
            if (count > PF_COUNT_MAX) return pf_fail(status, PF_SRC, __LINE__);
            w.u16(TAG_STATUS);
            w.raw(rs->raw, 6);
            w.u16(rs->error);
            w.u16(rs->second);
            w.u16(rs->third);
            w.u16(count);
            for (int32_t i = 0; i < count; i++) {
                w.u16(rs->entries[i].id);
                w.run(rs->entries[i].bytes, rs->entries[i].length);
            }
        } else if (payload->kind == PF_PAYLOAD_REPLY && payload->record != nullptr) {
            // Any reply subkind other than PF_REPLY_STATUS ends up here and is read as a TextList.
            auto *tl = (const TextList *)payload->record;
            int32_t count = tl->texts != nullptr && tl->count > 0 ? tl->count : 0;
            if (count > PF_LIST_MAX) count = PF_LIST_MAX;
            w.u16(TAG_LIST);
            w.u16(count);
            for (int32_t i = 0; i < count; i++) w.text(tl->texts[i]);
        } else {
            // Reached for an unknown payload kind and for an open or reply payload without a
            // record.
            return pf_error(status, ASF_E_BADARG, PF_SRC, __LINE__);
        }
    }

    if (env != nullptr && env->count > 0 && env->names != nullptr && env->values != nullptr) {
        // The pairs are counted first because the count goes ahead of them in a 16-bit field. With
        // five pairs, one of them having a null value, n is 4 and the second loop writes four.
        // When nothing qualifies, the whole item is left out.
        int32_t n = 0;
        for (int32_t i = 0; i < env->count; i++)
            if (env_pair_qualifies(env, i)) n++;
        if (n > PF_COUNT_MAX) return pf_fail(status, PF_SRC, __LINE__);
        if (n > 0) {
            w.u16(TAG_ENV);
            w.u16(n);
            for (int32_t i = 0; i < env->count; i++) {
                if (!env_pair_qualifies(env, i)) continue;
                w.text(env->names[i]);
                w.text(env->values[i]);
            }
        }
    }

    if (identity != nullptr) {
        w.u16(TAG_IDENT);
        // Only the low 32 bits of ident travel. This item has no length after its tag, so a reader
        // has to know its layout to get past it.
        w.u32((int32_t)(uint32_t)identity->ident);
        w.u32(identity->pid);
        w.u32(identity->word);
        w.text(identity->host);
        w.text(identity->computer);
        w.text(identity->cwd);
        // This item and the program item carry a byte length right after the tag. That is the
        // layout the default branch of pf_items_read relies on to step over a tag it does not
        // know.
        w.u16(TAG_UMASK);
        w.u16(4);
        w.u32((int32_t)identity->umask);
        // The length covers uid, gid and the path's count (10 bytes) plus the path and one more
        // byte. For "/bin/sh" that is 7 + 11 = 18; without a program it is just 10. It is computed
        // in 64 bits and checked before it is narrowed to the 16-bit field.
        int64_t len = identity->program != nullptr ? (int64_t)strlen(identity->program) + 11 : PROGRAM_FIXED;
        if (len > PF_COUNT_MAX) return pf_fail(status, PF_SRC, __LINE__);
        w.u16(TAG_PROGRAM);
        w.u16((int32_t)len);
        w.u32(identity->uid);
        w.u32(identity->gid);
        w.text(identity->program);
    }
    return w.ok ? 0 : pf_fail(status, PF_SRC, __LINE__);
}

/* The payload item at the reader into a new payload stored in *out at once
** (so that a later failure leaves it to the caller). */
static int32_t read_payload(AsfStatus *status, PfReader &r, int32_t tag, ConnectPayload **out)
{
    auto *pl = (ConnectPayload *)asf_calloc(nullptr, sizeof(ConnectPayload));
    if (pl == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    // The last case takes whatever is not open, bytes or list as a status reply, so the function
    // must be called with one of the four payload tags only, as pf_items_read does.
    size_t size = tag == TAG_OPEN    ? sizeof(OpenParams)
                  : tag == TAG_BYTES ? sizeof(PayloadBytes)
                  : tag == TAG_LIST  ? sizeof(TextList)
                                     : sizeof(ReplyStatus);
    pl->kind = tag == TAG_OPEN ? PF_PAYLOAD_OPEN : tag == TAG_BYTES ? PF_PAYLOAD_BYTES : PF_PAYLOAD_REPLY;
    pl->record = asf_calloc(nullptr, size);
    if (pl->record == nullptr) {
        // The payload is not yet stored in *out, so it has to be freed here. After the store
        // below, every error path simply returns and leaves it to the caller.
        asf_free(nullptr, pl);
        return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    }
    *out = pl;

    if (tag == TAG_OPEN) {
        auto *op = (OpenParams *)pl->record;
        op->kind = r.i16();
        op->flags = (uint32_t)r.i32();
        // Same order as the w.text calls in pf_items_write; a change in one needs the same change
        // in the other.
        char **texts[] = {&op->server, &op->database, &op->text3, &op->text4, &op->text5, &op->text6};
        for (char **t : texts) r.text(t);
    } else if (tag == TAG_BYTES) {
        auto *b = (PayloadBytes *)pl->record;
        int32_t n = r.i16(false);
        // A negative length is treated as an empty run, not as an error; data then stays null and
        // length 0.
        if (n < 0) n = 0;
        const uint8_t *at = r.take(n, true);
        if (at != nullptr && n > 0) {
            b->data = (uint8_t *)asf_calloc(nullptr, (size_t)n);
            if (b->data == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
            memcpy(b->data, at, (size_t)n);
            // Set only after the copy, so the record does not claim bytes it lacks when the
            // allocation fails.
            b->length = n;
        }
    } else if (tag == TAG_STATUS) {
        auto *rs = (ReplyStatus *)pl->record;
        rs->subkind = PF_REPLY_STATUS;
        r.raw(rs->raw, 6);
        rs->error = r.i16();
        rs->second = r.i16();
        rs->third = r.i16();
        int32_t count = r.i16();
        // The count must not be used before this test, because it sizes the allocation. A count of
        // 300 with 1000 bytes left is refused below, since 300 entries need at least 1200.
        if (!r.ok) return pf_fail(status, PF_SRC, __LINE__);
        if (count > 0) {
            /* Each entry takes at least its id and length. */
            if ((int64_t)count * 4 > r.left) return pf_fail(status, PF_SRC, __LINE__);
            rs->entries = (ReplyEntry *)asf_calloc(nullptr, (size_t)count * sizeof(ReplyEntry));
            if (rs->entries == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
            // Set once the array exists. The array is zeroed, so if the loop stops early the
            // entries it did not reach have null bytes and length 0.
            rs->count = count;
            for (int32_t i = 0; i < count && r.ok; i++) {
                ReplyEntry *e = &rs->entries[i];
                e->id = r.i16();
                int32_t n = r.i16(false);
                if (n < 0) n = 0;
                const uint8_t *at = r.take(n, true);
                // An empty entry keeps its id with null bytes. After a failed read the loop
                // condition ends the loop, and the final return reports the error.
                if (at == nullptr || n == 0) continue;
                e->bytes = (uint8_t *)pf_strndup((const char *)at, (size_t)n);
                if (e->bytes == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
                e->length = n;
            }
        }
    } else {
        auto *tl = (TextList *)pl->record;
        tl->subkind = PF_REPLY_LIST;
        // The same scheme as for the status entries, with 2 bytes as the least size of a text: 600
        // texts need at least 1200 bytes left.
        int32_t count = r.i16();
        if (!r.ok) return pf_fail(status, PF_SRC, __LINE__);
        if (count > 0) {
            /* Each text takes at least its count. */
            if ((int64_t)count * 2 > r.left) return pf_fail(status, PF_SRC, __LINE__);
            tl->texts = (char **)asf_calloc(nullptr, (size_t)count * sizeof(char *));
            if (tl->texts == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
            tl->count = count;
            for (int32_t i = 0; i < count && r.ok; i++) r.text(&tl->texts[i]);
        }
    }
    return r.ok ? 0 : pf_fail(status, PF_SRC, __LINE__);
}

// Reads the count and then name and value in turn, as pf_items_write lays them down. The new
// record goes into *out before the arrays are allocated, so a failure from then on leaves a partly
// filled record for the caller to free.
static int32_t read_env(AsfStatus *status, PfReader &r, rt_connenv_t **out)
{
    int32_t count = r.i16();
    if (!r.ok) return pf_fail(status, PF_SRC, __LINE__);
    /* Each pair takes at least its two counts. */
    if (count > 0 && (int64_t)count * 4 > r.left) return pf_fail(status, PF_SRC, __LINE__);
    auto *env = (rt_connenv_t *)asf_calloc(nullptr, sizeof(rt_connenv_t));
    if (env == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    *out = env;
    // Zero or a negative count is not an error: the record is returned without arrays and keeps
    // the count as received, so users must test for count > 0 and not for count != 0.
    if (count <= 0) {
        env->count = count;
        return 0;
    }
    env->names = (char **)asf_calloc(nullptr, (size_t)count * sizeof(char *));
    env->values = (char **)asf_calloc(nullptr, (size_t)count * sizeof(char *));
    // The record is already in *out, but its count is still 0, so it does not promise pairs when
    // one of the arrays is missing.
    if (env->names == nullptr || env->values == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    env->count = count;
    for (int32_t i = 0; i < count && r.ok; i++) {
        r.text(&env->names[i]);
        r.text(&env->values[i]);
    }
    return r.ok ? 0 : pf_fail(status, PF_SRC, __LINE__);
}

// Reads tagged items in whatever order they come until the end tag; running out of bytes before
// that tag is an error. *payload and *env are overwritten with null without being freed, so they
// must not own anything on entry. On failure they may hold partly decoded records, which the
// caller has to free. identity is required, even when no identity item is expected.
int32_t pf_items_read(AsfStatus *status, PfReader &r, ConnectPayload **payload, rt_connenv_t **env,
                      ClientIdentity *identity)
{
    if (identity == nullptr) return pf_error(status, ASF_E_MUTEX, PF_SRC, __LINE__);
    /* Records the caller gave no reference for are decoded and dropped. */
    ConnectPayload *own_payload = nullptr;
    rt_connenv_t *own_env = nullptr;
    if (payload == nullptr) payload = &own_payload;
    if (env == nullptr) env = &own_env;
    *payload = nullptr;
    *env = nullptr;
    pf_identity_restart(identity);
    // Stays at all ones when no umask item arrives, which keeps a missing umask apart from a umask
    // of 0.
    identity->umask = (uint32_t)-1;

    int32_t rc = 0;
    while (rc == 0) {
        int32_t tag = r.i16(false);
        if (!r.ok) {
            rc = pf_fail(status, PF_SRC, __LINE__);
            break;
        }
        if (tag == PF_TAG_END) {
            /* The end tag stays for the caller. */
            r.p -= 2;
            r.left += 2;
            break;
        }
        switch (tag) {
        case TAG_OPEN:
        case TAG_BYTES:
        case TAG_STATUS:
        case TAG_LIST:
            // The four payload tags share one slot. A second payload item is refused, since
            // storing it would lose the pointer to the first.
            rc = *payload != nullptr ? pf_fail(status, PF_SRC, __LINE__) : read_payload(status, r, tag, payload);
            break;
        case TAG_ENV:
            rc = *env != nullptr ? pf_fail(status, PF_SRC, __LINE__) : read_env(status, r, env);
            break;
        case TAG_IDENT:
            identity->ident = (uint32_t)r.i32();
            identity->pid = r.i32();
            identity->word = r.i32();
            // Identity items may repeat, unlike payload and environment. The last one wins, and
            // the earlier texts are released first so that they do not leak.
            pf_free_text(&identity->host);
            pf_free_text(&identity->computer);
            pf_free_text(&identity->cwd);
            r.text(&identity->host);
            r.text(&identity->computer);
            r.text(&identity->cwd);
            break;
        case TAG_UMASK:
            (void)r.i16();
            identity->umask = (uint32_t)r.i32();
            break;
        case TAG_PROGRAM: {
            int32_t len = r.i16(false);
            // The two 32-bit loads below read from the item directly, so its length must cover at
            // least the fixed bytes.
            if (len < PROGRAM_FIXED) {
                rc = pf_fail(status, PF_SRC, __LINE__);
                break;
            }
            const uint8_t *item = r.take(len, true);
            if (item == nullptr) break;
            identity->uid = pf_ld32(item);
            identity->gid = pf_ld32(item + 4);
            pf_free_text(&identity->program);
            // With a length of 18 the inner reader gets the 10 bytes after uid and gid: the path's
            // count and 8 bytes of text. A length of exactly 10 means no path, and the count is
            // not looked at.
            if (len > PROGRAM_FIXED) {
                /* The path lies inside the item or the item is malformed. */
                PfReader path(item + 8, len - 8);
                path.text(&identity->program, false);
                if (!path.ok) r.ok = false;
            }
            break;
        }
        default: {
            // An unknown tag is skipped by its length, so a peer may send further items as long as
            // they follow the tag and length layout.
            int32_t len = r.i16(false);
            if (len < 0) r.ok = false;
            r.take(len, true);
            break;
        }
        }
        // The cases do not check their own reads. A break there leaves only the switch, and this
        // test turns a failed read into the error that ends the loop.
        if (rc == 0 && !r.ok) rc = pf_fail(status, PF_SRC, __LINE__);
    }
    if (rc == 0 && r.left < 1) rc = pf_fail(status, PF_SRC, __LINE__);
    // These are null unless the caller passed no reference and such an item was decoded.
    asf_payload_free(nullptr, own_payload);
    asf_env_free(nullptr, own_env);
    return rc;
}

// Wraps the item writer and reader for callers that hold a plain position. The meaning of *used
// depends on the mode: in mode 1 it is the number of bytes already in the buffer, in any other
// mode the number of bytes left to read, and capacity is then ignored. Mode 1 moves *pos and *used
// only on success; reading moves them even on failure.
int32_t pfutl_binary_fields(AsfStatus *status, int32_t mode, uint8_t **pos, int32_t *used,
                            int32_t capacity, ConnectPayload **payload, rt_connenv_t **env,
                            ClientIdentity *identity)
{
    if (pos == nullptr || *pos == nullptr || used == nullptr) return pf_error(status, ASF_E_BADARG, PF_SRC, __LINE__);
    int32_t rc;
    if (mode == 1) {
        PfWriter w(*pos, *used, capacity, 1);
        rc = pf_items_write(status, w, payload != nullptr ? *payload : nullptr, env != nullptr ? *env : nullptr,
                            identity);
        if (rc == 0 && w.used > capacity) rc = pf_fail(status, PF_SRC, __LINE__);
        if (rc == 0) {
            *pos = w.p;
            *used = w.used;
        }
    } else {
        PfReader r(*pos, *used);
        rc = pf_items_read(status, r, payload, env, identity);
        *pos = (uint8_t *)r.p;
        *used = r.left;
    }
    return rc;
}

/* ---- the 'm' record ---- */

int32_t pfutl_m_record(AsfStatus *status, int32_t mode, uint8_t **pos, int32_t *used, int32_t capacity,
                       PfMRecord *m)
{
    if (m == nullptr || pos == nullptr || *pos == nullptr || used == nullptr)
        return pf_error(status, ASF_E_MUTEX, PF_SRC, __LINE__);
    // The fields have no tags of their own, so writer and reader must list them in the same order.
    // The part up to and including the name is fixed at 54 bytes, tag included; from the protocol
    // text on, positions depend on the text lengths.
    if (mode == 1) {
        PfWriter w(*pos, *used, capacity, 1);
        // The name is terminated in a copy, so the caller's record is not changed and a name that
        // fills all 12 bytes goes out as its first 11.
        char name[12];
        memcpy(name, m->name, sizeof name);
        name[11] = '\0';
        w.u16(PF_TAG_M);
        w.u32(m->version);
        w.raw(m->family.prefix, 8);
        w.u32(m->family.version);
        w.raw(m->family.type, 8);
        w.u32(m->family.word3);
        w.u32(m->level);
        w.u32(m->word1);
        w.u32(m->word2);
        w.raw(name, 12);
        w.text(m->protocol);
        w.u16(m->open_kind);
        w.u32((int32_t)m->open_flags);
        w.text(m->server);
        if (!w.ok) return pf_fail(status, PF_SRC, __LINE__);
        *pos = w.p;
        *used = w.used;
        return 0;
    }

    /* Every field must lie within the bytes; the items that follow are the
    ** caller's to read. */
    ClientIdentity *identity = m->identity;
    // The texts of the old contents are released first, so m must be zeroed or hold an earlier
    // record, not raw memory. Its identity pointer belongs to the caller and is carried across the
    // clearing.
    pf_m_record_free(m);
    memset(m, 0, sizeof *m);
    m->identity = identity;
    PfReader r(*pos, *used);
    // A wrong tag does not return at once; it marks the reader as failed, and the return at the
    // end reports it together with any short field.
    if (r.i16(false) != PF_TAG_M) r.ok = false;
    m->version = r.i32(false);
    r.raw(m->family.prefix, 8, false);
    m->family.version = r.i32(false);
    r.raw(m->family.type, 8, false);
    m->family.word3 = r.i32(false);
    m->level = r.i32(false);
    m->word1 = r.i32(false);
    m->word2 = r.i32(false);
    r.raw(m->name, 12, false);
    m->name[11] = '\0';
    r.text(&m->protocol, false);
    m->open_kind = r.i16(false);
    m->open_flags = (uint32_t)r.i32(false);
    r.text(&m->server, false);
    *pos = (uint8_t *)r.p;
    *used = r.left;
    return r.ok ? 0 : pf_fail(status, PF_SRC, __LINE__);
}

/* ---- the text-safe form ---- */

static int32_t b64_encode_request(AsfStatus *status, rscbufctl *buf, int32_t form, PfMRecord *m,
                                  int32_t *version, ServiceBlock **service, ConnectPayload **payload,
                                  rt_connenv_t **env, ClientIdentity *identity, PeerFormats *formats)
{
    // On entry size is the room in the buffer; on success it becomes the number of characters. The
    // binary form is first built in the same buffer, so its contents are lost even when a later
    // step fails.
    int32_t cap = buf->size;
    if (cap <= 0) return pf_fail(status, PF_SRC, __LINE__);
    int32_t n;
    if (form == PF_TAG_BODY) {
        // A copy of the descriptor is passed because the call reports the body's length in size,
        // while buf->size must still hold the capacity.
        rscbufctl body = *buf;
        if (pf_binary_request(status, 1, &body, version, service, payload, env, identity, formats) != 0) return -1;
        n = body.size;
    } else {
        uint8_t *pos = buf->p;
        n = 0;
        if (pfutl_m_record(status, 1, &pos, &n, cap, m) != 0) return -1;
        PfWriter w(pos, n, cap, 1);
        // An 'm' record takes only the identity with it, and from m->identity, not from the
        // identity argument. Payload and environment are not sent in this form.
        if (pf_items_write(status, w, nullptr, nullptr, m->identity) != 0) return -1;
        n = w.used;
    }
    // The end tag is what stops pf_items_read on the other side; without it the decoder would run
    // into the end of the bytes and fail.
    PfWriter end(buf->p + n, n, cap, 1);
    end.u16(PF_TAG_END);
    if (!end.ok) return pf_fail(status, PF_SRC, __LINE__);
    n = end.used;

    int32_t chars = asf_b64_length(n);
    // The text is longer than its source, about four characters for three bytes, so a request that
    // fitted in binary can still be refused here.
    if (chars > cap) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    // Encoding goes through a second block because the longer output would overwrite source bytes
    // not yet read.
    char *text = (char *)asf_calloc(nullptr, (size_t)chars);
    if (text == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    asf_b64_encode(buf->p, text, n);
    memcpy(buf->p, text, (size_t)chars);
    asf_free(nullptr, text);
    buf->size = chars;
    return 0;
}

// The text ends at the first zero byte or at buf->size. Its first two decoded bytes choose the
// decoder and set *form, which stays at PF_TAG_M when the text cannot be decoded. For an 'm'
// record the identity goes into m->identity, which must not be null, and version, service and
// formats are left alone. With an unknown tag, payload and env are not touched, so the caller
// should set them to null beforehand.
static int32_t b64_decode_request(AsfStatus *status, rscbufctl *buf, int32_t *form, PfMRecord *m,
                                  int32_t *version, ServiceBlock **service, ConnectPayload **payload,
                                  rt_connenv_t **env, ClientIdentity *identity, PeerFormats *formats)
{
    *form = PF_TAG_M;
    const char *text = (const char *)buf->p;
    int32_t count = 0;
    while (count < buf->size && text[count] != '\0') count++;
    // Four characters give 3 bytes, enough for the two-byte tag read below.
    if (count < 4) return pf_fail(status, PF_SRC, __LINE__);

    // Four characters carry three bytes: 80 characters give 60. The product is taken in 64 bits
    // because count * 3 would overflow 32 bits for very large counts.
    int32_t n = (int32_t)((int64_t)count * 3 / 4);
    auto *bytes = (uint8_t *)asf_calloc(nullptr, (size_t)n);
    if (bytes == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    asf_b64_decode(text, bytes, count);

    int32_t rc;
    int32_t first = pf_ld16(bytes);
    if (first == PF_TAG_BODY) {
        *form = PF_TAG_BODY;
        rscbufctl body = {};
        body.p = bytes;
        body.size = n;
        rc = pf_binary_request(status, 2, &body, version, service, payload, env, identity, formats);
    } else if (first == PF_TAG_M) {
        uint8_t *pos = bytes;
        int32_t left = n;
        rc = pfutl_m_record(status, 2, &pos, &left, n, m);
        if (rc == 0) {
            PfReader r(pos, left);
            rc = pf_items_read(status, r, payload, env, m->identity);
        }
    } else {
        rc = pf_fail(status, PF_SRC, __LINE__);
    }
    // The decoded bytes are only a working copy, released on success and failure alike.
    asf_free(nullptr, bytes);
    return rc;
}

// Mode 1 encodes in place and takes *form as input; any other mode decodes and returns the form
// found in *form. m must be given in both modes, even for a body, because a decoder learns the
// form only from the text.
int32_t pfutl_b64_request(AsfStatus *status, int32_t mode, rscbufctl *buf, int32_t *form, PfMRecord *m,
                          int32_t *version, ServiceBlock **service, ConnectPayload **payload,
                          rt_connenv_t **env, ClientIdentity *identity, PeerFormats *formats)
{
    if (form == nullptr || m == nullptr) return pf_error(status, ASF_E_MUTEX, PF_SRC, __LINE__);
    if (buf == nullptr || buf->p == nullptr) return pf_fail(status, PF_SRC, __LINE__);
    if (mode == 1) {
        if (*form != PF_TAG_BODY && *form != PF_TAG_M) return pf_error(status, ASF_E_MUTEX, PF_SRC, __LINE__);
        return b64_encode_request(status, buf, *form, m, version, service, payload, env, identity, formats);
    }
    return b64_decode_request(status, buf, form, m, version, service, payload, env, identity, formats);
}
