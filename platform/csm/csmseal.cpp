/*
** csmseal: a communication support module that seals a connection's data.
** The handshake exchanges two nonces and proves on both sides the
** knowledge of a shared secret read from the file its global options name
** ("secret=PATH"); per-direction keys are derived from the secret and the
** nonces. Every buffer then travels as one record: length (4 bytes, what
** follows it), a 64-bit sequence number, the text and a tag, AES-256-GCM
** sealed (connection option "mode=seal", the default) or clear with an
** HMAC-SHA-256 ("mode=check"). Received bytes are distrusted: records may be
** split across reads or arrive several at once, a record over 1 MiB, a
** sequence out of order or a tag that does not verify is -5003 "record
** rejected". A server side whose peer proved the secret reports capability
** bit 16 (the chain authenticated the user). Exports only csm_init.
*/
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asf/csm/csm.h"

namespace {

constexpr int32_t REJECT = -5003;
constexpr int32_t NOMEM = -5001;
constexpr int32_t RECORD_MAX = 1024 * 1024;
constexpr int32_t HEADER = 12; /* length and sequence */
constexpr int32_t NONCE = 16;
constexpr int32_t MAC = 32;
constexpr int32_t TAG = 16;
constexpr uint8_t MODE_SEAL = 1;
constexpr uint8_t MODE_CHECK = 2;

struct SealGlobal {
    uint8_t secret[4096];
    size_t secret_len;
};

struct Bytes {
    uint8_t *p;
    size_t len;
    size_t cap;
};

bool reserve(Bytes *b, size_t n)
{
    if (n <= b->cap) return true;
    size_t cap = b->cap ? b->cap : 4096;
    while (cap < n) cap *= 2;
    auto *p = (uint8_t *)realloc(b->p, cap);
    if (p == nullptr) return false;
    b->p = p;
    b->cap = cap;
    return true;
}

struct SealConn {
    SealGlobal *g;
    int server;
    uint8_t mode;
    int step;
    uint8_t cn[NONCE], sn[NONCE];
    uint8_t send_key[32], recv_key[32];
    uint64_t send_seq, recv_seq;
    bool authenticated;
    EVP_CIPHER_CTX *enc, *dec;
    uint8_t hs[3 + NONCE + MAC];
    CsmBuffer hsbuf;
    Bytes out;              /* the last sealed record */
    CsmBuffer outbuf;
    Bytes acc;              /* received bytes not yet a whole record */
    size_t rpos;
    Bytes clear;            /* the last opened record's text */
    CsmBuffer clearbuf;
    bool cont;
};

int32_t failure(CsmStatus *st, int32_t code, const char *text)
{
    st->code = code;
    st->oserr = 0;
    snprintf(st->msg, sizeof st->msg, "%s", text);
    return -1;
}

int32_t done(CsmStatus *st, int32_t state)
{
    st->state = state;
    st->code = 0;
    st->msg[0] = '\0';
    return 0;
}

void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

uint32_t get32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void put64(uint8_t *p, uint64_t v)
{
    put32(p, (uint32_t)(v >> 32));
    put32(p + 4, (uint32_t)v);
}

uint64_t get64(const uint8_t *p)
{
    return (uint64_t)get32(p) << 32 | get32(p + 4);
}

/* HMAC-SHA-256 of label, cn and sn under the secret. */
void derive(const SealGlobal *g, const char *label, const uint8_t *cn, const uint8_t *sn, uint8_t out[32])
{
    uint8_t msg[16 + 2 * NONCE];
    size_t l = strlen(label);
    memcpy(msg, label, l);
    memcpy(msg + l, cn, NONCE);
    memcpy(msg + l + NONCE, sn, NONCE);
    unsigned int n = 32;
    HMAC(EVP_sha256(), g->secret, (int)g->secret_len, msg, l + 2 * NONCE, out, &n);
}

uint8_t parse_mode(const char *opts)
{
    if (opts == nullptr || strstr(opts, "mode=") == nullptr) return MODE_SEAL;
    const char *m = strstr(opts, "mode=") + 5;
    if (strncmp(m, "seal", 4) == 0) return MODE_SEAL;
    if (strncmp(m, "check", 5) == 0) return MODE_CHECK;
    return 0;
}

void conn_free(SealConn *c)
{
    if (c == nullptr) return;
    EVP_CIPHER_CTX_free(c->enc);
    EVP_CIPHER_CTX_free(c->dec);
    free(c->out.p);
    free(c->acc.p);
    free(c->clear.p);
    OPENSSL_cleanse(c, sizeof *c);
    free(c);
}

int32_t fail_conn(void **handle, CsmStatus *st, const char *text)
{
    conn_free((SealConn *)*handle);
    *handle = nullptr;
    return failure(st, REJECT, text);
}

int32_t keys(SealConn *c, CsmStatus *st)
{
    uint8_t c2s[32], s2c[32];
    derive(c->g, "c2s", c->cn, c->sn, c2s);
    derive(c->g, "s2c", c->cn, c->sn, s2c);
    memcpy(c->send_key, c->server ? s2c : c2s, 32);
    memcpy(c->recv_key, c->server ? c2s : s2c, 32);
    OPENSSL_cleanse(c2s, sizeof c2s);
    OPENSSL_cleanse(s2c, sizeof s2c);
    if (c->mode == MODE_SEAL) {
        c->enc = EVP_CIPHER_CTX_new();
        c->dec = EVP_CIPHER_CTX_new();
        if (c->enc == nullptr || c->dec == nullptr ||
            EVP_EncryptInit_ex(c->enc, EVP_aes_256_gcm(), nullptr, c->send_key, nullptr) != 1 ||
            EVP_DecryptInit_ex(c->dec, EVP_aes_256_gcm(), nullptr, c->recv_key, nullptr) != 1)
            return failure(st, REJECT, "csmseal: cipher set-up failed");
    }
    return 0;
}

SealConn *conn_new(SealGlobal *g, int server, uint8_t mode)
{
    auto *c = (SealConn *)calloc(1, sizeof(SealConn));
    if (c == nullptr) return nullptr;
    c->g = g;
    c->server = server;
    c->mode = mode;
    return c;
}

/* The session hands data over as a byte stream: a handshake message may
** come in pieces or with the first record behind it. Received bytes are
** kept in acc; true with the next need bytes at *msg once all are there
** (what follows stays in acc for the records). */
bool take_message(SealConn *c, const CsmBuffer *in, size_t need, const uint8_t **msg)
{
    if (in != nullptr && in->len > 0) {
        if (!reserve(&c->acc, c->acc.len + (size_t)in->len)) return false;
        memcpy(c->acc.p + c->acc.len, in->data, (size_t)in->len);
        c->acc.len += (size_t)in->len;
    }
    if (c->acc.len - c->rpos < need) return false;
    *msg = c->acc.p + c->rpos;
    c->rpos += need;
    return true;
}

int32_t seal_terminate(void **global, CsmStatus *)
{
    if (*global != nullptr) OPENSSL_cleanse(*global, sizeof(SealGlobal));
    free(*global);
    *global = nullptr;
    return 0;
}

int32_t seal_query(void *handle, int32_t *flags, CsmStatus *st)
{
    auto *c = (SealConn *)handle;
    *flags = CSM_FLAG_OUT | CSM_FLAG_IN | (c != nullptr && c->authenticated ? CSM_FLAG_AUTHENTICATED : 0);
    return done(st, CSM_ST_DONE);
}

int32_t seal_client_open(void **handle, void *global, CsmConnParams *, CsmBuffer *in, CsmBuffer **out, int32_t,
                         const char *options, CsmStatus *st)
{
    auto *c = (SealConn *)*handle;
    *out = nullptr;
    if (c == nullptr) {
        uint8_t mode = parse_mode(options);
        if (mode == 0) return failure(st, REJECT, "csmseal: unknown mode");
        c = conn_new((SealGlobal *)global, 0, mode);
        if (c == nullptr) return failure(st, NOMEM, "csmseal: out of memory");
        *handle = c;
    }
    switch (c->step++) {
    case 0:
        if (RAND_bytes(c->cn, NONCE) != 1) return fail_conn(handle, st, "csmseal: no random bytes");
        c->hs[0] = 'S';
        c->hs[1] = 'L';
        c->hs[2] = c->mode;
        memcpy(c->hs + 3, c->cn, NONCE);
        c->hsbuf.data = c->hs;
        c->hsbuf.len = 3 + NONCE;
        *out = &c->hsbuf;
        return done(st, CSM_ST_EXCHANGE);
    case 1: {
        const uint8_t *m = nullptr;
        if (!take_message(c, in, 3 + NONCE + MAC, &m)) {
            c->step--;
            return done(st, CSM_ST_CALL);
        }
        if (m[0] != 'S' || m[1] != 'L' || m[2] != c->mode)
            return fail_conn(handle, st, "csmseal: the peer answered no csmseal handshake");
        memcpy(c->sn, m + 3, NONCE);
        uint8_t proof[32];
        derive(c->g, "server", c->cn, c->sn, proof);
        if (CRYPTO_memcmp(proof, m + 3 + NONCE, MAC) != 0)
            return fail_conn(handle, st, "csmseal: the peer did not prove the secret");
        if (keys(c, st) != 0) {
            conn_free(c);
            *handle = nullptr;
            return -1;
        }
        derive(c->g, "client", c->cn, c->sn, c->hs);
        c->hsbuf.data = c->hs;
        c->hsbuf.len = MAC;
        *out = &c->hsbuf;
        return done(st, CSM_ST_EXCHANGE);
    }
    default: {
        /* The server's acknowledgement: nothing of ours follows the proof
        ** before it, so no record arrives mixed with the handshake. */
        const uint8_t *m = nullptr;
        if (!take_message(c, in, 2, &m)) {
            c->step--;
            return done(st, CSM_ST_CALL);
        }
        if (m[0] != 'O' || m[1] != 'K') return fail_conn(handle, st, "csmseal: the peer refused the handshake");
        /* Bytes behind the acknowledgement are the first record: the
        ** connection reads them before the wire (state 2). */
        return done(st, c->acc.len > c->rpos ? CSM_ST_MORE : CSM_ST_DONE);
    }
    }
}

int32_t seal_server_open(void **handle, void *global, CsmConnParams *, CsmBuffer *in, CsmBuffer **out,
                         const char *options, CsmStatus *st)
{
    auto *c = (SealConn *)*handle;
    *out = nullptr;
    if (c == nullptr) {
        uint8_t mode = parse_mode(options);
        if (mode == 0) return failure(st, REJECT, "csmseal: unknown mode");
        c = conn_new((SealGlobal *)global, 1, mode);
        if (c == nullptr) return failure(st, NOMEM, "csmseal: out of memory");
        *handle = c;
    }
    const uint8_t *m = nullptr;
    if (c->step == 2) return done(st, CSM_ST_DONE);
    if (c->step == 0) {
        if (!take_message(c, in, 3 + NONCE, &m)) return done(st, CSM_ST_CALL);
        c->step++;
        if (m[0] != 'S' || m[1] != 'L' || m[2] != c->mode)
            return fail_conn(handle, st, "csmseal: the peer sent no csmseal handshake of this mode");
        memcpy(c->cn, m + 3, NONCE);
        if (RAND_bytes(c->sn, NONCE) != 1) return fail_conn(handle, st, "csmseal: no random bytes");
        c->hs[0] = 'S';
        c->hs[1] = 'L';
        c->hs[2] = c->mode;
        memcpy(c->hs + 3, c->sn, NONCE);
        derive(c->g, "server", c->cn, c->sn, c->hs + 3 + NONCE);
        c->hsbuf.data = c->hs;
        c->hsbuf.len = 3 + NONCE + MAC;
        *out = &c->hsbuf;
        return done(st, CSM_ST_EXCHANGE);
    }
    if (!take_message(c, in, MAC, &m)) return done(st, CSM_ST_CALL);
    uint8_t proof[32];
    derive(c->g, "client", c->cn, c->sn, proof);
    if (CRYPTO_memcmp(proof, m, MAC) != 0) return fail_conn(handle, st, "csmseal: the peer did not prove the secret");
    if (keys(c, st) != 0) {
        conn_free(c);
        *handle = nullptr;
        return -1;
    }
    c->authenticated = true;
    c->step++;
    c->hs[0] = 'O';
    c->hs[1] = 'K';
    c->hsbuf.data = c->hs;
    c->hsbuf.len = 2;
    *out = &c->hsbuf;
    return done(st, CSM_ST_SEND_AGAIN);
}

void nonce_of(uint64_t seq, uint8_t iv[12])
{
    memset(iv, 0, 4);
    put64(iv + 4, seq);
}

int32_t seal_outgoing(void *handle, CsmBuffer *in, CsmBuffer **out, CsmStatus *st)
{
    auto *c = (SealConn *)handle;
    if (c == nullptr) return failure(st, REJECT, "csmseal: no connection");
    int32_t n = in != nullptr && in->len > 0 ? in->len : 0;
    if (n > RECORD_MAX) return failure(st, REJECT, "record rejected");
    int32_t trailer = c->mode == MODE_SEAL ? TAG : MAC;
    size_t total = (size_t)HEADER + (size_t)n + (size_t)trailer;
    if (!reserve(&c->out, total)) return failure(st, NOMEM, "csmseal: out of memory");
    uint8_t *r = c->out.p;
    put32(r, (uint32_t)(total - 4));
    put64(r + 4, c->send_seq);
    if (c->mode == MODE_SEAL) {
        uint8_t iv[12];
        nonce_of(c->send_seq, iv);
        int len = 0;
        if (EVP_EncryptInit_ex(c->enc, nullptr, nullptr, nullptr, iv) != 1 ||
            EVP_EncryptUpdate(c->enc, nullptr, &len, r, HEADER) != 1 ||
            (n > 0 && EVP_EncryptUpdate(c->enc, r + HEADER, &len, in->data, n) != 1) ||
            EVP_EncryptFinal_ex(c->enc, r + HEADER + n, &len) != 1 ||
            EVP_CIPHER_CTX_ctrl(c->enc, EVP_CTRL_GCM_GET_TAG, TAG, r + HEADER + n) != 1)
            return failure(st, REJECT, "csmseal: sealing failed");
    } else {
        if (n > 0) memcpy(r + HEADER, in->data, (size_t)n);
        unsigned int m = MAC;
        HMAC(EVP_sha256(), c->send_key, 32, r, (size_t)HEADER + (size_t)n, r + HEADER + n, &m);
    }
    c->send_seq++;
    c->outbuf.data = r;
    c->outbuf.len = (int32_t)total;
    *out = &c->outbuf;
    return done(st, CSM_ST_DONE);
}

/* The length of the whole record at p (have bytes there) when it is all
** there, 0 when more bytes are needed, -1 when its length is refused. */
long long record_length(const SealConn *c, const uint8_t *p, size_t have)
{
    if (have < 4) return 0;
    uint32_t len = get32(p);
    uint32_t trailer = c->mode == MODE_SEAL ? TAG : MAC;
    if (len < (uint32_t)(HEADER - 4) + trailer || len > (uint32_t)RECORD_MAX + (HEADER - 4) + trailer) return -1;
    return have >= 4 + (size_t)len ? (long long)(4 + len) : 0;
}

/* The same for the record at acc[rpos]. */
long long whole_record(const SealConn *c)
{
    return record_length(c, c->acc.p + c->rpos, c->acc.len - c->rpos);
}

/* Opens the whole record r of total bytes (its length checked by
** record_length) into the connection's clear text; the expected sequence
** number then counts on. */
int32_t open_record(SealConn *c, const uint8_t *r, size_t total, CsmStatus *st)
{
    int32_t trailer = c->mode == MODE_SEAL ? TAG : MAC;
    int32_t n = (int32_t)total - HEADER - trailer;
    if (get64(r + 4) != c->recv_seq) return failure(st, REJECT, "record rejected");
    if (!reserve(&c->clear, (size_t)n + 1)) return failure(st, NOMEM, "csmseal: out of memory");
    if (c->mode == MODE_SEAL) {
        uint8_t iv[12];
        nonce_of(c->recv_seq, iv);
        int len = 0;
        uint8_t tag[TAG];
        memcpy(tag, r + HEADER + n, TAG);
        if (EVP_DecryptInit_ex(c->dec, nullptr, nullptr, nullptr, iv) != 1 ||
            EVP_DecryptUpdate(c->dec, nullptr, &len, r, HEADER) != 1 ||
            (n > 0 && EVP_DecryptUpdate(c->dec, c->clear.p, &len, r + HEADER, n) != 1) ||
            EVP_CIPHER_CTX_ctrl(c->dec, EVP_CTRL_GCM_SET_TAG, TAG, tag) != 1 ||
            EVP_DecryptFinal_ex(c->dec, c->clear.p + n, &len) != 1)
            return failure(st, REJECT, "record rejected");
    } else {
        uint8_t mac[MAC];
        unsigned int m = MAC;
        HMAC(EVP_sha256(), c->recv_key, 32, r, (size_t)HEADER + (size_t)n, mac, &m);
        if (CRYPTO_memcmp(mac, r + HEADER + n, MAC) != 0) return failure(st, REJECT, "record rejected");
        if (n > 0) memcpy(c->clear.p, r + HEADER, (size_t)n);
    }
    c->recv_seq++;
    c->clearbuf.data = c->clear.p;
    c->clearbuf.len = n;
    return 0;
}

int32_t seal_incoming(void *handle, CsmBuffer *in, CsmBuffer **out, CsmStatus *st)
{
    auto *c = (SealConn *)handle;
    *out = nullptr;
    if (c == nullptr) return failure(st, REJECT, "csmseal: no connection");
    if (!c->cont && in != nullptr && in->len > 0) {
        if (c->rpos == c->acc.len) {
            /* Nothing pending: a buffer that is exactly one whole record
            ** (the usual case) is opened where it lies, not copied. */
            c->acc.len = 0;
            c->rpos = 0;
            long long total = record_length(c, in->data, (size_t)in->len);
            if (total < 0) return failure(st, REJECT, "record rejected");
            if (total == (long long)in->len) {
                if (open_record(c, in->data, (size_t)total, st) != 0) return -1;
                *out = &c->clearbuf;
                return done(st, CSM_ST_DONE);
            }
        }
        if (c->rpos > 0) {
            memmove(c->acc.p, c->acc.p + c->rpos, c->acc.len - c->rpos);
            c->acc.len -= c->rpos;
            c->rpos = 0;
        }
        if (!reserve(&c->acc, c->acc.len + (size_t)in->len)) return failure(st, NOMEM, "csmseal: out of memory");
        memcpy(c->acc.p + c->acc.len, in->data, (size_t)in->len);
        c->acc.len += (size_t)in->len;
    }
    long long total = whole_record(c);
    if (total < 0) return failure(st, REJECT, "record rejected");
    if (total == 0) {
        c->cont = false;
        return done(st, CSM_ST_CALL);
    }
    if (open_record(c, c->acc.p + c->rpos, (size_t)total, st) != 0) return -1;
    c->rpos += (size_t)total;
    *out = &c->clearbuf;
    long long next = whole_record(c);
    if (next < 0) return failure(st, REJECT, "record rejected");
    c->cont = next > 0;
    return done(st, c->cont ? CSM_ST_MORE : CSM_ST_DONE);
}

int32_t seal_close(void **handle, CsmBuffer *, CsmBuffer **out, CsmStatus *st)
{
    conn_free((SealConn *)*handle);
    *handle = nullptr;
    *out = nullptr;
    return done(st, CSM_ST_DONE);
}

int32_t seal_abort(void **handle, CsmAbortReason *, CsmStatus *st)
{
    conn_free((SealConn *)*handle);
    *handle = nullptr;
    return done(st, CSM_ST_DONE);
}

int32_t seal_release(void *, CsmBuffer *, CsmStatus *st)
{
    return done(st, CSM_ST_DONE);
}

/* The secret file named by "secret=PATH" (to the end of the text or a
** comma). */
int32_t read_secret(const char *opts, SealGlobal *g, CsmStatus *st)
{
    const char *p = opts != nullptr ? strstr(opts, "secret=") : nullptr;
    if (p == nullptr) return failure(st, -5002, "csmseal: no secret= in the global options");
    p += 7;
    char path[1024];
    size_t n = strcspn(p, ",");
    if (n == 0 || n >= sizeof path) return failure(st, -5002, "csmseal: bad secret path");
    memcpy(path, p, n);
    path[n] = '\0';
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        failure(st, -5002, "csmseal: cannot read the secret file ");
        size_t used = strnlen(st->msg, sizeof st->msg - 1);
        snprintf(st->msg + used, sizeof st->msg - used, "%s", path);
        return -1;
    }
    g->secret_len = fread(g->secret, 1, sizeof g->secret, f);
    /* Past the room only the line ends that close the file may follow: a
    ** longer secret is refused, never cut (both sides would then prove a
    ** different secret than the file holds). */
    bool longer = false;
    int c;
    while (!longer && (c = fgetc(f)) != EOF)
        if (c != '\n' && c != '\r') longer = true;
    fclose(f);
    if (longer) return failure(st, -5002, "csmseal: the secret file is longer than 4096 bytes");
    while (g->secret_len > 0 && (g->secret[g->secret_len - 1] == '\n' || g->secret[g->secret_len - 1] == '\r'))
        g->secret_len--;
    if (g->secret_len == 0) return failure(st, -5002, "csmseal: the secret file is empty");
    return 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t csm_init(void **global, CsmService *, CsmModuleOps *ops,
                                                                    const char *global_options, int32_t *init_flags,
                                                                    CsmStatus *st)
{
    auto *g = (SealGlobal *)calloc(1, sizeof(SealGlobal));
    if (g == nullptr) return failure(st, NOMEM, "csmseal: out of memory");
    if (read_secret(global_options, g, st) != 0) {
        free(g);
        return -1;
    }
    *global = g;
    *init_flags = CSM_FLAG_AUTHENTICATED;
    ops->terminate = seal_terminate;
    ops->query = seal_query;
    ops->client_open = seal_client_open;
    ops->server_open = seal_server_open;
    ops->outgoing = seal_outgoing;
    ops->incoming = seal_incoming;
    ops->close = seal_close;
    ops->abort = seal_abort;
    ops->release = seal_release;
    return done(st, CSM_ST_DONE);
}
