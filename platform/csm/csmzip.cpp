/*
** csmzip: a communication support module that compresses a connection's
** data with zlib, one stream per direction. Each buffer the application
** sends is flushed whole (a sync flush), so the peer can inflate it as soon
** as it arrives; a one-exchange handshake agrees on the format and level.
** The peer's bytes are not trusted: the handshake is checked byte for byte,
** inflate output is bounded (32 KB per call, more with state 2) and a zlib
** error ends the connection with -5003 and zlib's text. The library
** exports only csm_init.
*/
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asf/csm/csm.h"

namespace {

// The code for what is refused here: a malformed level option, a handshake that differs, a zlib
// error, a call without a started stream. Running out of memory is told apart by -5001. The
// functions themselves return only -1; the code travels in the status.
constexpr int32_t REJECT = -5003;
// Also the test value in zip_incoming: output room equal to it means nothing was produced, room of
// 0 means the chunk is full. The buffer sits inside each ZipConn, so a larger value costs every
// connection that much more memory.
constexpr int32_t OUT_CHUNK = 32 * 1024;
// Both ends compare it for equality, so a changed value makes them refuse a peer that still sends
// the old one.
constexpr uint8_t FORMAT = 1;

struct ZipGlobal {
    int level;
};

// Zeroed by calloc and released by free, so its members must need no constructor. The buffers
// handed out point into it or into memory it owns, and zlib's inner state points back to the two
// z_stream members, so it must stay at one address until conn_free.
struct ZipConn {
    z_stream def;
    z_stream inf;
    bool def_ready;
    bool inf_ready;
    int level;
    int step;               /* handshake calls made */
    bool cont;              /* the last incoming call left output behind */
    uint8_t hello[4];
    CsmBuffer hs;
    uint8_t *dout;          /* deflate output, grown as needed */
    uLong dcap;
    CsmBuffer dbuf;
    uint8_t iout[OUT_CHUNK];
    CsmBuffer ibuf;
    /* Received bytes not yet inflated: a handshake message in pieces, or
    ** the stream's first bytes behind it. */
    uint8_t *pre;
    size_t pre_len, pre_cap;
    // True while inf.next_in points into pre. The bytes must then stay put through the
    // continuation calls; the next call that starts on fresh input drops them.
    bool pre_in_use;
};

/* Appends in to the kept bytes; false without memory. */
bool keep(ZipConn *c, const CsmBuffer *in)
{
    if (in == nullptr || in->len <= 0) return true;
    size_t need = c->pre_len + (size_t)in->len;
    if (need > c->pre_cap) {
        // A failed realloc leaves the old block in c->pre, where conn_free still finds it.
        auto *p = (uint8_t *)realloc(c->pre, need);
        if (p == nullptr) return false;
        c->pre = p;
        c->pre_cap = need;
    }
    memcpy(c->pre + c->pre_len, in->data, (size_t)in->len);
    c->pre_len = need;
    return true;
}

/* The 4-byte handshake message at the front of the kept bytes into msg. */
bool take_hello(ZipConn *c, uint8_t msg[4])
{
    // Too few bytes stay kept, so a message that arrives as 1 + 3 bytes is completed by the next
    // call's keep.
    if (c->pre_len < 4) return false;
    memcpy(msg, c->pre, 4);
    // The ranges can overlap, hence memmove. With 10 bytes kept, 6 move to the front and become
    // the start of the compressed stream.
    memmove(c->pre, c->pre + 4, c->pre_len - 4);
    c->pre_len -= 4;
    return true;
}

// Copies the text, cut to the size of the message field, so a caller may pass zlib's own msg and
// free the stream afterwards.
int32_t failure(CsmStatus *st, int32_t code, const char *text)
{
    st->code = code;
    st->oserr = 0;
    snprintf(st->msg, sizeof st->msg, "%s", text != nullptr ? text : "");
    return -1;
}

int32_t done(CsmStatus *st, int32_t state)
{
    st->state = state;
    st->code = 0;
    st->msg[0] = '\0';
    return 0;
}

/* "level=N" in an option text; def when absent, -2 when malformed. */
int parse_level(const char *opts, int def)
{
    if (opts == nullptr) return def;
    const char *p = strstr(opts, "level=");
    if (p == nullptr) return def;
    p += 6;
    // Exactly one digit: "level=6" gives 6, "level=10" and "level=" give -2. The second character
    // is looked at only when the first is a digit, so the read never passes the terminator.
    if (*p < '0' || *p > '9' || (p[1] >= '0' && p[1] <= '9')) return -2;
    return *p - '0';
}

void conn_free(ZipConn *c)
{
    if (c == nullptr) return;
    // Each stream is ended only if its init succeeded, so a connection that start_streams left
    // half started can be passed here.
    if (c->def_ready) deflateEnd(&c->def);
    if (c->inf_ready) inflateEnd(&c->inf);
    free(c->dout);
    free(c->pre);
    free(c);
}

ZipConn *conn_new(int level)
{
    auto *c = (ZipConn *)calloc(1, sizeof(ZipConn));
    if (c == nullptr) return nullptr;
    c->level = level;
    return c;
}

// On failure the status is already filled in and the connection is still the caller's to free.
int32_t start_streams(ZipConn *c, CsmStatus *st)
{
    if (deflateInit(&c->def, c->level) != Z_OK) return failure(st, REJECT, c->def.msg ? c->def.msg : "deflateInit");
    c->def_ready = true;
    if (inflateInit(&c->inf) != Z_OK) return failure(st, REJECT, c->inf.msg ? c->inf.msg : "inflateInit");
    c->inf_ready = true;
    return 0;
}

int32_t zip_terminate(void **global, CsmStatus *)
{
    free(*global);
    *global = nullptr;
    return 0;
}

// Works across calls through c->step: the first makes the connection and sends the hello, later
// ones collect the answer until its 4 bytes are there.
int32_t zip_client_open(void **handle, void *global, CsmConnParams *, CsmBuffer *in, CsmBuffer **out, int32_t,
                        const char *options, CsmStatus *st)
{
    auto *c = (ZipConn *)*handle;
    if (c == nullptr) {
        int level = parse_level(options, ((ZipGlobal *)global)->level);
        if (level < 0) return failure(st, REJECT, "csmzip: bad level option");
        c = conn_new(level);
        if (c == nullptr) return failure(st, -5001, "csmzip: out of memory");
        *handle = c;
    }
    if (c->step++ == 0) {
        c->hello[0] = 'C';
        c->hello[1] = 'Z';
        c->hello[2] = FORMAT;
        c->hello[3] = (uint8_t)c->level;
        // Points into the connection, not at a local, because the caller reads the buffer after
        // the return.
        c->hs.data = c->hello;
        c->hs.len = 4;
        *out = &c->hs;
        return done(st, CSM_ST_EXCHANGE);
    }
    uint8_t m[4];
    if (!keep(c, in)) return failure(st, -5001, "csmzip: out of memory");
    if (!take_hello(c, m)) {
        // Takes back the count made above: step stays 1, so the next call waits for the answer
        // again.
        c->step--;
        *out = nullptr;
        return done(st, CSM_ST_CALL);
    }
    // The server echoes the hello unchanged, so the level must come back as it was sent.
    if (m[0] != 'C' || m[1] != 'Z' || m[2] != FORMAT || m[3] != c->level) {
        conn_free(c);
        *handle = nullptr;
        return failure(st, REJECT, "csmzip: the peer answered no csmzip handshake");
    }
    if (start_streams(c, st) != 0) {
        conn_free(c);
        *handle = nullptr;
        return -1;
    }
    *out = nullptr;
    /* Stream bytes behind the answer are read before the wire (state 2). */
    return done(st, c->pre_len > 0 ? CSM_ST_MORE : CSM_ST_DONE);
}

int32_t zip_server_open(void **handle, void *global, CsmConnParams *, CsmBuffer *in, CsmBuffer **out,
                        const char *, CsmStatus *st)
{
    auto *c = (ZipConn *)*handle;
    if (c == nullptr) {
        // Level 0 only holds the place until the client's hello names one; the global default
        // plays no part on this side.
        c = conn_new(0);
        if (c == nullptr) return failure(st, -5001, "csmzip: out of memory");
        (void)global;
        *handle = c;
    }
    if (c->step == 0) {
        uint8_t m[4];
        if (!keep(c, in)) return failure(st, -5001, "csmzip: out of memory");
        if (!take_hello(c, m)) {
            *out = nullptr;
            return done(st, CSM_ST_CALL);
        }
        c->step = 1;
        if (m[0] != 'C' || m[1] != 'Z' || m[2] != FORMAT || m[3] > 9) {
            conn_free(c);
            *handle = nullptr;
            return failure(st, REJECT, "csmzip: the peer sent no csmzip handshake");
        }
        // Must precede start_streams, which hands it to deflateInit. Both directions thus compress
        // at the client's level.
        c->level = m[3];
        if (start_streams(c, st) != 0) {
            conn_free(c);
            *handle = nullptr;
            return -1;
        }
        memcpy(c->hello, m, 4);
        c->hs.data = c->hello;
        c->hs.len = 4;
        *out = &c->hs;
        return done(st, CSM_ST_SEND_AGAIN);
    }
    *out = nullptr;
    return done(st, CSM_ST_DONE);
}

int32_t zip_outgoing(void *handle, CsmBuffer *in, CsmBuffer **out, CsmStatus *st)
{
    auto *c = (ZipConn *)handle;
    if (c == nullptr || !c->def_ready) return failure(st, REJECT, "csmzip: no stream");
    uLong len = in != nullptr && in->len > 0 ? (uLong)in->len : 0;
    // The bound is meant for a single finishing pass; the 16 extra bytes leave room for the empty
    // stored block that a sync flush appends.
    uLong need = deflateBound(&c->def, len) + 16;
    if (need > c->dcap) {
        auto *p = (uint8_t *)realloc(c->dout, need);
        if (p == nullptr) return failure(st, -5001, "csmzip: out of memory");
        c->dout = p;
        c->dcap = need;
    }
    c->def.next_in = len > 0 ? in->data : nullptr;
    c->def.avail_in = (uInt)len;
    c->def.next_out = c->dout;
    c->def.avail_out = (uInt)c->dcap;
    int rc = deflate(&c->def, Z_SYNC_FLUSH);
    // Input left over or a full output buffer would mean that part of the message may still be
    // inside zlib, where the peer cannot get at it.
    if (rc != Z_OK || c->def.avail_in != 0 || c->def.avail_out == 0)
        return failure(st, REJECT, c->def.msg != nullptr ? c->def.msg : zError(rc));
    c->dbuf.data = c->dout;
    c->dbuf.len = (int32_t)(c->dcap - c->def.avail_out);
    *out = &c->dbuf;
    return done(st, CSM_ST_DONE);
}

int32_t zip_incoming(void *handle, CsmBuffer *in, CsmBuffer **out, CsmStatus *st)
{
    auto *c = (ZipConn *)handle;
    if (c == nullptr || !c->inf_ready) return failure(st, REJECT, "csmzip: no stream");
    // A continuation call ignores in and resumes where inf.next_in stands, so input given without
    // kept bytes must stay valid until state 2 is over.
    if (!c->cont) {
        if (c->pre_in_use) {
            c->pre_len = 0;
            c->pre_in_use = false;
        }
        if (c->pre_len > 0) {
            /* Kept bytes first, then this input, as one. */
            if (!keep(c, in)) return failure(st, -5001, "csmzip: out of memory");
            c->pre_in_use = true;
            c->inf.next_in = c->pre;
            c->inf.avail_in = (uInt)c->pre_len;
        } else {
            c->inf.next_in = in != nullptr && in->len > 0 ? in->data : nullptr;
            c->inf.avail_in = in != nullptr && in->len > 0 ? (uInt)in->len : 0;
        }
    }
    c->inf.next_out = c->iout;
    c->inf.avail_out = OUT_CHUNK;
    while (c->inf.avail_out == OUT_CHUNK && c->inf.avail_in > 0) {
        int rc = inflate(&c->inf, Z_SYNC_FLUSH);
        // zip_outgoing only flushes and never finishes a stream, so an end mark does not belong to
        // this protocol.
        if (rc == Z_STREAM_END) return failure(st, REJECT, "csmzip: the peer ended its stream");
        if (rc != Z_OK && rc != Z_BUF_ERROR) return failure(st, REJECT, c->inf.msg != nullptr ? c->inf.msg : zError(rc));
        if (rc == Z_BUF_ERROR) break;
    }
    if (c->cont && c->inf.avail_out > 0) {
        /* Output that filled the last call may still be inside zlib. */
        int rc = inflate(&c->inf, Z_SYNC_FLUSH);
        if (rc != Z_OK && rc != Z_BUF_ERROR) return failure(st, REJECT, c->inf.msg != nullptr ? c->inf.msg : zError(rc));
    }
    int32_t produced = OUT_CHUNK - (int32_t)c->inf.avail_out;
    *out = nullptr;
    if (produced == 0) {
        // Reached, for example, when the data was exactly 32768 bytes: that call reported more,
        // and this one finds nothing left and asks for input.
        c->cont = false;
        return done(st, CSM_ST_CALL);
    }
    c->ibuf.data = c->iout;
    c->ibuf.len = produced;
    *out = &c->ibuf;
    // A full chunk may hide more output. 100000 inflated bytes leave as three chunks of 32768 with
    // state 2, then 1696 as done.
    c->cont = c->inf.avail_out == 0;
    return done(st, c->cont ? CSM_ST_MORE : CSM_ST_DONE);
}

int32_t zip_close(void **handle, CsmBuffer *, CsmBuffer **out, CsmStatus *st)
{
    conn_free((ZipConn *)*handle);
    *handle = nullptr;
    *out = nullptr;
    return done(st, CSM_ST_DONE);
}

int32_t zip_abort(void **handle, CsmAbortReason *, CsmStatus *st)
{
    conn_free((ZipConn *)*handle);
    *handle = nullptr;
    return done(st, CSM_ST_DONE);
}

int32_t zip_release(void *, CsmBuffer *, CsmStatus *st)
{
    // Nothing to give back: output buffers belong to the connection and are reused by its next
    // call.
    return done(st, CSM_ST_DONE);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t csm_init(void **global, CsmService *, CsmModuleOps *ops,
                                                                    const char *global_options, int32_t *init_flags,
                                                                    CsmStatus *st)
{
    // zlib's default constant is -1, which the check below would take for a malformed option, so 6
    // stands in for it.
    int level = parse_level(global_options, Z_DEFAULT_COMPRESSION < 0 ? 6 : Z_DEFAULT_COMPRESSION);
    if (level < 0) return failure(st, REJECT, "csmzip: bad level option");
    auto *g = (ZipGlobal *)calloc(1, sizeof(ZipGlobal));
    if (g == nullptr) return failure(st, -5001, "csmzip: out of memory");
    g->level = level;
    *global = g;
    *init_flags = 0;
    ops->terminate = zip_terminate;
    ops->client_open = zip_client_open;
    ops->server_open = zip_server_open;
    ops->outgoing = zip_outgoing;
    ops->incoming = zip_incoming;
    ops->close = zip_close;
    ops->abort = zip_abort;
    ops->release = zip_release;
    return done(st, CSM_ST_DONE);
}
