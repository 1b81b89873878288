/*
** The records of a connect request and reply: freeing them, the helpers
** every codec of them shares, and the 64-character encoding that carries
** binary bytes inside the text form.
*/
#include <cstring>

#include "asf/pfslsqi/pf_request.h"
#include "asf/pfslsqi/pf_wire.h"

// Returns -1 in every case, so a caller can end with it. It fills in PF_E_CODEC only while asfcode
// is still 0, so the first recorded failure survives later ones, and it hands oserr back
// unchanged, which keeps a server error number stored there earlier.
int32_t pf_fail(AsfStatus *status, const char *file, int32_t line)
{
    if (status != nullptr && status->asfcode == 0) asf_set_error(status, PF_E_CODEC, status->oserr, file, line);
    return -1;
}

// Unlike pf_fail, this passes its code on without looking at asfcode first, and passes 0 in the
// place where pf_fail keeps oserr.
int32_t pf_error(AsfStatus *status, int32_t code, const char *file, int32_t line)
{
    asf_set_error(status, code, 0, file, line);
    return -1;
}

// Copies exactly n bytes without stopping at a NUL, so text must have n readable bytes. The extra
// byte, zeroed by the allocation, terminates the copy; n of 0 gives an empty string, and null
// means only that memory ran out.
char *pf_strndup(const char *text, size_t n)
{
    char *t = (char *)asf_calloc(nullptr, n + 1);
    if (t != nullptr && n > 0) memcpy(t, text, n);
    return t;
}

void pf_free_text(char **t)
{
    if (*t != nullptr) asf_free(nullptr, *t);
    *t = nullptr;
}

void pf_identity_restart(ClientIdentity *id)
{
    asf_identity_clear(nullptr, id);
    asf_identity_reset(id);
}

void asf_service_free(void *ctx, ServiceBlock *service)
{
    if (service == nullptr) return;
    // The wipe has to precede the loop below, which frees the password; it covers at most the
    // first 128 bytes.
    if (service->password != nullptr) {
        size_t n = strlen(service->password);
        memset(service->password, 0, n < 128 ? n : 128);
    }
    char **texts[] = {&service->user, &service->password, &service->protocol, &service->client_version,
                      &service->service_text};
    for (char **t : texts) {
        if (*t != nullptr) asf_free(ctx, *t);
        *t = nullptr;
    }
    asf_free(ctx, service);
}

// The record is taken as OpenParams without a look at kind, so callers holding another payload
// must go through asf_payload_free.
void asf_peer_free(void *ctx, ConnectPayload *payload)
{
    if (payload == nullptr) return;
    auto *open = (OpenParams *)payload->record;
    if (open != nullptr) {
        char **texts[] = {&open->server, &open->database, &open->text3, &open->text4, &open->text5, &open->text6};
        for (char **t : texts)
            if (*t != nullptr) asf_free(ctx, *t);
        asf_free(ctx, open);
    }
    asf_free(ctx, payload);
}

void asf_reply_free(void *ctx, ConnectPayload *payload)
{
    if (payload == nullptr) return;
    if (payload->record != nullptr) {
        // Both reply records begin with their subkind. The readers set it right after allocating,
        // so a record abandoned halfway through decoding is still freed by its real type.
        if (*(int32_t *)payload->record == PF_REPLY_STATUS) {
            auto *rs = (ReplyStatus *)payload->record;
            for (int32_t i = 0; rs->entries != nullptr && i < rs->count; i++)
                if (rs->entries[i].bytes != nullptr) asf_free(ctx, rs->entries[i].bytes);
            if (rs->entries != nullptr) asf_free(ctx, rs->entries);
        } else {
            auto *tl = (TextList *)payload->record;
            for (int32_t i = 0; tl->texts != nullptr && i < tl->count; i++)
                if (tl->texts[i] != nullptr) asf_free(ctx, tl->texts[i]);
            if (tl->texts != nullptr) asf_free(ctx, tl->texts);
        }
        asf_free(ctx, payload->record);
    }
    asf_free(ctx, payload);
}

void asf_env_free(void *ctx, rt_connenv_t *env)
{
    if (env == nullptr) return;
    for (int32_t i = 0; i < env->count; i++) {
        if (env->names != nullptr && env->names[i] != nullptr) asf_free(ctx, env->names[i]);
        if (env->values != nullptr && env->values[i] != nullptr) asf_free(ctx, env->values[i]);
    }
    if (env->names != nullptr) asf_free(ctx, env->names);
    if (env->values != nullptr) asf_free(ctx, env->values);
    asf_free(ctx, env);
}

void asf_payload_free(void *ctx, ConnectPayload *payload)
{
    if (payload == nullptr) return;
    if (payload->kind == PF_PAYLOAD_OPEN) {
        asf_peer_free(ctx, payload);
    } else if (payload->kind == PF_PAYLOAD_REPLY) {
        asf_reply_free(ctx, payload);
    } else {
        auto *b = (PayloadBytes *)payload->record;
        if (b != nullptr) {
            if (b->data != nullptr) asf_free(ctx, b->data);
            asf_free(ctx, b);
        }
        asf_free(ctx, payload);
    }
}

// Frees only the texts and nulls them; the struct itself stays with the caller, and a second call
// does nothing.
void pf_m_record_free(PfMRecord *m)
{
    if (m == nullptr) return;
    pf_free_text(&m->protocol);
    pf_free_text(&m->server);
}

/* ---- the 64-character encoding ---- */

static constexpr char b64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";

/* Character to value, fixed by the alphabet; every other character is 0. */
struct B64Reverse {
    uint8_t v[256];
    // The v() initialiser zeroes the table first, so 'A' and any character outside the alphabet
    // both read as 0.
    constexpr B64Reverse() : v()
    {
        for (int i = 0; i < 64; i++) v[(uint8_t)b64_alphabet[i]] = (uint8_t)i;
    }
};
static constexpr B64Reverse b64_reverse{};

// Characters needed without padding or a NUL: 3 bytes give 4, 4 bytes give 5 + 1 = 6. The product
// is 64-bit because count * 4 could overflow an int32_t.
int32_t asf_b64_length(int32_t count)
{
    if (count <= 0) return 0;
    return (int32_t)((int64_t)count * 4 / 3 + (count % 3 != 0 ? 1 : 0));
}

// The caller provides asf_b64_length(count) characters and adds any NUL itself. Bytes 1, 2, 3 form
// 0x010203, which splits into 0, 16, 8, 3 and gives "AQID".
void asf_b64_encode(const uint8_t *bytes, char *text, int32_t count)
{
    int32_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t g = (uint32_t)bytes[i] << 16 | (uint32_t)bytes[i + 1] << 8 | bytes[i + 2];
        *text++ = b64_alphabet[g >> 18 & 63];
        *text++ = b64_alphabet[g >> 12 & 63];
        *text++ = b64_alphabet[g >> 6 & 63];
        *text++ = b64_alphabet[g & 63];
    }
    // One byte fills two characters, its low two bits leading the second: 0xFF gives 63 and 48,
    // "_w".
    if (count - i == 1) {
        uint32_t g = (uint32_t)bytes[i] << 16;
        *text++ = b64_alphabet[g >> 18 & 63];
        *text++ = b64_alphabet[g >> 12 & 63];
    } else if (count - i == 2) {
        uint32_t g = (uint32_t)bytes[i] << 16 | (uint32_t)bytes[i + 1] << 8;
        *text++ = b64_alphabet[g >> 18 & 63];
        *text++ = b64_alphabet[g >> 12 & 63];
        *text++ = b64_alphabet[g >> 6 & 63];
    }
}

// Here count is the number of characters, not bytes. Nothing reports a bad character, so a caller
// that cares must check beforehand.
void asf_b64_decode(const char *text, uint8_t *bytes, int32_t count)
{
    // The unsigned view keeps characters from 0x80 up as indexes 128 to 255 where char is signed.
    const uint8_t *t = (const uint8_t *)text;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint32_t g = (uint32_t)b64_reverse.v[t[i]] << 18 | (uint32_t)b64_reverse.v[t[i + 1]] << 12 |
                     (uint32_t)b64_reverse.v[t[i + 2]] << 6 | b64_reverse.v[t[i + 3]];
        *bytes++ = (uint8_t)(g >> 16);
        *bytes++ = (uint8_t)(g >> 8);
        *bytes++ = (uint8_t)g;
    }
    // Two leftover characters yield one byte and three yield two; a single one carries just 6 bits
    // and is dropped. "_w" gives 63 << 18 | 48 << 12 = 0xFF0000, so 0xFF comes back.
    int32_t rest = count - i;
    if (rest >= 2) {
        uint32_t g = (uint32_t)b64_reverse.v[t[i]] << 18 | (uint32_t)b64_reverse.v[t[i + 1]] << 12;
        if (rest == 3) g |= (uint32_t)b64_reverse.v[t[i + 2]] << 6;
        *bytes++ = (uint8_t)(g >> 16);
        if (rest == 3) *bytes++ = (uint8_t)(g >> 8);
    }
}
