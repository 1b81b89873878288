/*
** The cursor the connect-request codecs read and write through. Every
** integer on these wires is big-endian; 16-bit values are read back
** sign-extended. A writer refuses any field that would pass its capacity
** (and, in the binary form, any field after which no byte would stay
** free); a reader refuses any field that reaches past the bytes it was
** given. Both remember the first refusal, so a codec can write its fields
** one after the other and look once at the end.
*/
#ifndef ASF_PFSLSQI_PF_WIRE_H
#define ASF_PFSLSQI_PF_WIRE_H

#include <cstdint>
#include <cstring>

#include "asf/pfslsqi/pf_request.h"
#include "oslib/os_thread.h"

/* The most a 16-bit count can say before it reads back negative. */
#define PF_COUNT_MAX 32767

static inline int32_t pf_ld16(const uint8_t *p)
{
    return (int16_t)(uint16_t)((uint16_t)p[0] << 8 | p[1]);
}

static inline void pf_st16(int32_t v, uint8_t *p)
{
    p[0] = (uint8_t)((uint32_t)v >> 8);
    p[1] = (uint8_t)v;
}

static inline int32_t pf_ld32(const uint8_t *p)
{
    return (int32_t)((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]);
}

static inline void pf_st32(int32_t v, uint8_t *p)
{
    uint32_t u = (uint32_t)v;
    p[0] = (uint8_t)(u >> 24);
    p[1] = (uint8_t)(u >> 16);
    p[2] = (uint8_t)(u >> 8);
    p[3] = (uint8_t)u;
}

/* slack is the number of bytes that must stay free after every field: 1
** in the binary form, 0 in the legacy record. */
struct PfWriter {
    uint8_t *p;
    int32_t used;
    int32_t cap;
    int32_t slack;
    bool ok;

    PfWriter(uint8_t *pos, int32_t already, int32_t capacity, int32_t keep)
        : p(pos), used(already), cap(capacity), slack(keep), ok(true) {}

    /* n bytes of room, or false (and the writer stays failed). */
    uint8_t *room(int64_t n)
    {
        if (!ok || n < 0 || (int64_t)cap - used < n + slack) {
            ok = false;
            return nullptr;
        }
        uint8_t *at = p;
        p += n;
        used += (int32_t)n;
        return at;
    }
    void u16(int32_t v)
    {
        if (uint8_t *at = room(2)) pf_st16(v, at);
    }
    void u32(int32_t v)
    {
        if (uint8_t *at = room(4)) pf_st32(v, at);
    }
    void raw(const void *src, int32_t n)
    {
        uint8_t *at = room(n);
        if (at != nullptr && n > 0) memcpy(at, src, (size_t)n);
    }
    /* A 16-bit count then the bytes; a count that would read back negative
    ** is refused. The count and its bytes go together or not at all. */
    void run(const void *src, int64_t n)
    {
        if (src == nullptr || n < 0) n = 0;
        if (n > PF_COUNT_MAX) {
            ok = false;
            return;
        }
        if (uint8_t *at = room(2 + n)) {
            pf_st16((int32_t)n, at);
            if (n > 0) memcpy(at + 2, src, (size_t)n);
        }
    }
    /* A counted text: its length plus the NUL, or 0 for an absent text. */
    void text(const char *t)
    {
        if (t == nullptr)
            run(nullptr, 0);
        else
            run(t, (int64_t)strlen(t) + 1);
    }
};

/* after is whether a byte must remain after each field (the binary form's
** rule) or the field may end exactly at the end. */
struct PfReader {
    const uint8_t *p;
    int32_t left;
    bool ok;
    bool nomem;

    PfReader(const uint8_t *pos, int32_t n) : p(pos), left(n < 0 ? 0 : n), ok(true), nomem(false) {}

    const uint8_t *take(int64_t n, bool after)
    {
        if (!ok || n < 0 || n > left || (after && left - n <= 0)) {
            ok = false;
            return nullptr;
        }
        const uint8_t *at = p;
        p += n;
        left -= (int32_t)n;
        return at;
    }
    int32_t i16(bool after = true)
    {
        const uint8_t *at = take(2, after);
        return at ? pf_ld16(at) : 0;
    }
    int32_t i32(bool after = true)
    {
        const uint8_t *at = take(4, after);
        return at ? pf_ld32(at) : 0;
    }
    void raw(void *dst, int32_t n, bool after = true)
    {
        const uint8_t *at = take(n, after);
        if (at != nullptr) memcpy(dst, at, (size_t)n);
    }
    /* A counted text into *out (null for a count of 0 or less, nothing
    ** skipped then); the last byte becomes the NUL whatever was sent. */
    void text(char **out, bool after = true)
    {
        *out = nullptr;
        int32_t n = i16(false);
        if (!ok) return;
        if (n <= 0) {
            if (after && left <= 0) ok = false;
            return;
        }
        const uint8_t *at = take(n, after);
        if (at == nullptr) return;
        char *t = (char *)asf_calloc(nullptr, (size_t)n);
        if (t == nullptr) {
            ok = false;
            nomem = true;
            return;
        }
        memcpy(t, at, (size_t)n);
        t[n - 1] = '\0';
        *out = t;
    }
};

/* Records -408 when no code is recorded yet; returns -1. */
int32_t pf_fail(AsfStatus *status, const char *file, int32_t line);
/* Records code (always); returns -1. */
int32_t pf_error(AsfStatus *status, int32_t code, const char *file, int32_t line);
/* A heap copy of n bytes with a NUL after them, or null. */
char *pf_strndup(const char *text, size_t n);
/* Frees *t (through asf_free) and nulls it. */
void pf_free_text(char **t);
/* Resets a peer identity before it is filled: its texts freed, zeros, with
** the process id, the word after it, uid and gid -1. */
void pf_identity_restart(ClientIdentity *id);

/* The items of a body, on a cursor (pfutl_binary_fields without the
** position bookkeeping). */
int32_t pf_items_write(AsfStatus *status, PfWriter &w, ConnectPayload *payload, rt_connenv_t *env,
                       ClientIdentity *identity);
int32_t pf_items_read(AsfStatus *status, PfReader &r, ConnectPayload **payload, rt_connenv_t **env,
                      ClientIdentity *identity);

#endif
