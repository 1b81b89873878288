/*
** The binary connect body: who the client is (service block), then the
** tagged items. The same body behind another envelope code is the server's
** binary reply. The encoder keeps a byte free after every field so that
** the sender's end tag always has its first byte; the decoder refuses any
** field that would leave no byte for the end tag.
*/
#include <cstring>

#include "asf/pfslsqi/pf_request.h"
#include "asf/pfslsqi/pf_wire.h"

#define PF_SRC "pfslsqi/binary"

/* The float format this system sends. */
static const char own_float_format[] = "IEEEI";

// Writes the fields in the exact order decode_body reads them back, so a change here needs the
// same change there. buf->size is the capacity on entry and the encoded length on success; a
// failure leaves it as it was.
static int32_t encode_body(AsfStatus *status, rscbufctl *buf, int32_t version, ServiceBlock *sb,
                           ConnectPayload **payload, rt_connenv_t **env, ClientIdentity *identity)
{
    PfWriter w(buf->p, 0, buf->size, 1);
    w.u16(PF_TAG_BODY);
    w.u32(version);
    w.text(own_float_format);
    if (sb == nullptr) return pf_fail(status, PF_SRC, __LINE__);
    w.u16(PF_TAG_SERVICE);
    // The name goes out as 12 raw bytes, so its terminator is forced first. This writes into the
    // caller's block and cuts a 12-character name to 11.
    sb->name[11] = '\0';
    w.raw(sb->name, 12);
    w.text(sb->client_version);
    w.text(sb->service_text);
    w.text(sb->protocol);
    w.u32(sb->level);
    w.u32(sb->word1);
    w.u32(sb->word2);
    w.u16(sb->user_kind);
    // With user kind 0 both texts are sent as null instead of being skipped, because the decoder
    // reads user and password whatever the kind is.
    w.text(sb->user_kind != 0 ? sb->user : nullptr);
    w.text(sb->user_kind != 0 ? sb->password : nullptr);
    w.raw(sb->family.prefix, 8);
    w.u32(sb->family.version);
    w.raw(sb->family.type, 8);
    w.u32(sb->family.word3);
    if (!w.ok) return pf_fail(status, PF_SRC, __LINE__);
    if (pf_items_write(status, w, payload != nullptr ? *payload : nullptr, env != nullptr ? *env : nullptr,
                       identity) != 0)
        return -1;
    if (w.used > buf->size) return pf_fail(status, PF_SRC, __LINE__);
    buf->size = w.used;
    return 0;
}

// On success buf is moved past the body to the bytes that follow it. On failure buf stays put, but
// *service may already hold a partly filled block, which belongs to the caller.
static int32_t decode_body(AsfStatus *status, rscbufctl *buf, int32_t *version, ServiceBlock **service,
                           ConnectPayload **payload, rt_connenv_t **env, ClientIdentity *identity,
                           PeerFormats *formats)
{
    *service = nullptr;
    // Old pointers in the outputs are overwritten, not freed, so the caller must have released
    // them before. Clearing them ahead of the first check leaves no stale pointer after an early
    // failure.
    if (payload != nullptr) *payload = nullptr;
    if (env != nullptr) *env = nullptr;
    pf_identity_restart(identity);

    PfReader r(buf->p, buf->size);
    if (r.i16() != PF_TAG_BODY) return pf_fail(status, PF_SRC, __LINE__);
    *version = r.i32();
    char *format = nullptr;
    r.text(&format);
    if (!r.ok) return pf_fail(status, PF_SRC, __LINE__);
    // The peer's float format is reduced to a code: 0 for "IEEEI", 1 when no text came, 16 for any
    // other text. The text itself is then freed.
    formats->float_format = format == nullptr ? 1 : strcmp(format, own_float_format) == 0 ? 0 : 16;
    pf_free_text(&format);
    formats->int_format[0] = formats->int_format[1] = formats->int_format[2] = 16;
    formats->last = 0;
    if (r.i16(false) != PF_TAG_SERVICE || !r.ok) return pf_fail(status, PF_SRC, __LINE__);

    // The block is stored in *service before its fields are read, so a body that breaks off in the
    // middle leaves it reachable for freeing.
    auto *sb = (ServiceBlock *)asf_calloc(nullptr, sizeof(ServiceBlock));
    if (sb == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    *service = sb;
    r.raw(sb->name, 12);
    // The peer's 12 bytes need not contain a NUL, and the name is used as a string later.
    sb->name[11] = '\0';
    r.text(&sb->client_version);
    r.text(&sb->service_text);
    r.text(&sb->protocol);
    sb->level = r.i32();
    sb->word1 = r.i32();
    sb->word2 = r.i32();
    sb->user_kind = r.i16();
    r.text(&sb->user);
    r.text(&sb->password);
    r.raw(sb->family.prefix, 8);
    sb->family.version = r.i32();
    r.raw(sb->family.type, 8);
    sb->family.word3 = r.i32();
    if (!r.ok) return pf_fail(status, PF_SRC, __LINE__);

    if (pf_items_read(status, r, payload, env, identity) != 0) return -1;
    if (r.left < 1) return pf_fail(status, PF_SRC, __LINE__);
    buf->p = (uint8_t *)r.p;
    buf->size = r.left;
    return 0;
}

// Mode 1 encodes and any other mode decodes. Encoding takes *version as input and ignores formats;
// decoding needs both identity and formats and writes *version.
int32_t pf_binary_request(AsfStatus *status, int32_t mode, rscbufctl *buf, int32_t *version,
                          ServiceBlock **service, ConnectPayload **payload, rt_connenv_t **env,
                          ClientIdentity *identity, PeerFormats *formats)
{
    if (buf == nullptr || buf->p == nullptr || version == nullptr)
        return pf_error(status, ASF_E_MUTEX, PF_SRC, __LINE__);
    if (mode == 1) return encode_body(status, buf, *version, service != nullptr ? *service : nullptr, payload, env, identity);

    if (identity == nullptr || formats == nullptr) return pf_error(status, ASF_E_MUTEX, PF_SRC, __LINE__);
    /* A block the caller gave no reference for is decoded and dropped. */
    ServiceBlock *own = nullptr;
    int32_t rc = decode_body(status, buf, version, service != nullptr ? service : &own, payload, env, identity,
                             formats);
    // Runs after a failed decode too, since decode_body can leave a partly filled block behind.
    // own is still null when the caller passed a reference.
    asf_service_free(nullptr, own);
    return rc;
}

// Frames a body with its envelope and end tag inside the capacity buf->size, which becomes the
// total length on success. For PF_ENV_CSM a reject flag of 0 or 1 follows the envelope, so the
// body starts at offset 4 instead of 2.
int32_t pf_binary_message(AsfStatus *status, int32_t envelope, int32_t reject, rscbufctl *buf,
                          int32_t *version, ServiceBlock **service, ConnectPayload **payload,
                          rt_connenv_t **env, ClientIdentity *identity)
{
    if (buf == nullptr || buf->p == nullptr) return pf_error(status, ASF_E_BADARG, PF_SRC, __LINE__);
    PfWriter head(buf->p, 0, buf->size, 0);
    head.u16(envelope);
    if (envelope == PF_ENV_CSM) head.u16(reject != 0 ? 1 : 0);
    if (!head.ok) return pf_fail(status, PF_SRC, __LINE__);

    rscbufctl body = *buf;
    body.p = head.p;
    body.size = buf->size - head.used;
    if (pf_binary_request(status, 1, &body, version, service, payload, env, identity, nullptr) != 0) return -1;

    /* The body always leaves one byte; the end tag needs two. */
    PfWriter end(head.p + body.size, head.used + body.size, buf->size, 0);
    // With a capacity of 1000, a 2-byte head and a 300-byte body, the tag goes to offset 302 and
    // buf->size becomes 304. A body that ends at offset 999 passes its own check but fails here.
    end.u16(PF_TAG_END);
    if (!end.ok) return pf_fail(status, PF_SRC, __LINE__);
    buf->size = end.used;
    return 0;
}

// Chooses the decoder by the first two bytes. A legacy record is also reported as PF_ENV_REQUEST
// in *tag, so the tag tells a caller just whether the reply was PF_ENV_ACCEPT.
int32_t pf_reply_decode(AsfStatus *status, int32_t open_kind, rscbufctl *buf, int32_t *tag,
                        int32_t *version, ServiceBlock **service, ConnectPayload **payload,
                        rt_connenv_t **env, ClientIdentity *identity, PeerFormats *formats)
{
    if (buf == nullptr || buf->p == nullptr) return pf_error(status, ASF_E_BADARG, PF_SRC, __LINE__);
    // A reply shorter than two bytes counts as 0 and takes the legacy path, which keeps pf_ld16
    // inside the buffer.
    int32_t first = buf->size >= 2 ? pf_ld16(buf->p) : 0;
    if (tag != nullptr) *tag = PF_ENV_REQUEST;
    if (first != PF_ENV_REQUEST && first != PF_ENV_ACCEPT)
        return pf_reply_record(status, open_kind, 2, buf, version, service, payload, env, identity, formats);
    if (tag != nullptr) *tag = first;
    // Decoding works on a copy, so buf keeps its position when the body is refused.
    rscbufctl body = *buf;
    body.p += 2;
    body.size -= 2;
    int32_t rc = pf_binary_request(status, 2, &body, version, service, payload, env, identity, formats);
    if (rc == 0) {
        buf->p = body.p;
        buf->size = body.size;
    }
    return rc;
}
