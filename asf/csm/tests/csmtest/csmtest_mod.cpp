/*
** Test modules of the CSM framework, one source built as several libraries
** (CSMTEST_KIND picks the behaviour): a plain module with only outgoing and
** incoming (each byte xor 0x5A), a passive one that takes part in neither
** direction, one whose csm_init sets version 4, one whose csm_init fails,
** one whose first client_open asks to be called again before it sent
** anything, one whose open ends with state 2, one whose incoming reports
** that it ended (-5008), and one that asks for a peer exchange (state 4) in
** the middle of a write. Each counts its initialisations and the
** terminate calls that end them. They trust nothing and check nothing: they exist
** to drive the framework's edge cases.
*/
#include <cstdlib>
#include <cstring>

#include "asf/csm/csm.h"

#define KIND_PLAIN 1
#define KIND_PASSIVE 2
#define KIND_V4 3
#define KIND_FAILINIT 4
#define KIND_STATE5 5
#define KIND_PENDING 6
#define KIND_ENDER 7
#define KIND_SEND4 8
#define KIND_NOINIT 9

namespace {

struct Conn {
    CsmBuffer out;
    uint8_t *mem;
    int32_t cap;
    int32_t calls;
    CsmBuffer *held;
};

int32_t ok(CsmStatus *st, int32_t state)
{
    st->state = state;
    st->code = 0;
    st->msg[0] = '\0';
    return 0;
}

Conn *conn_of(void **handle)
{
    if (*handle == nullptr) *handle = calloc(1, sizeof(Conn));
    return (Conn *)*handle;
}

void conn_free(void **handle)
{
    auto *c = (Conn *)*handle;
    if (c != nullptr) free(c->mem);
    free(c);
    *handle = nullptr;
}

CsmBuffer *xored(Conn *c, const CsmBuffer *in, const char *prefix)
{
    int32_t pl = prefix != nullptr ? (int32_t)strlen(prefix) : 0;
    int32_t n = (in != nullptr ? in->len : 0) + pl;
    if (n > c->cap) {
        c->mem = (uint8_t *)realloc(c->mem, (size_t)n);
        c->cap = n;
    }
    if (pl > 0) memcpy(c->mem, prefix, (size_t)pl);
    for (int32_t i = pl; i < n; i++) c->mem[i] = in->data[i - pl] ^ 0x5A;
    c->out.data = c->mem;
    c->out.len = n;
    return &c->out;
}

/* A module without open entries has no handle: it works in one record of
** its own. */
Conn shared_conn;

[[maybe_unused]] int32_t t_outgoing(void *handle, CsmBuffer *in, CsmBuffer **out, CsmStatus *st)
{
    auto *c = handle != nullptr ? (Conn *)handle : &shared_conn;
#if CSMTEST_KIND == KIND_SEND4
    if (in != nullptr) {
        c->held = in;
        *out = xored(c, nullptr, "MARK");
        return ok(st, CSM_ST_SEND_AGAIN);
    }
    *out = xored(c, c->held, nullptr);
    c->held = nullptr;
    return ok(st, CSM_ST_DONE);
#else
    *out = xored(c, in, nullptr);
    return ok(st, CSM_ST_DONE);
#endif
}

[[maybe_unused]] int32_t t_incoming(void *handle, CsmBuffer *in, CsmBuffer **out, CsmStatus *st)
{
    auto *c = handle != nullptr ? (Conn *)handle : &shared_conn;
#if CSMTEST_KIND == KIND_ENDER
    if (in != nullptr && in->len == 3 && memcmp(in->data, "END", 3) == 0) {
        st->code = CSM_MOD_ENDED;
        strcpy(st->msg, "ended");
        return -1;
    }
#endif
    *out = xored(c, in, nullptr);
    return ok(st, CSM_ST_DONE);
}

[[maybe_unused]] int32_t t_query(void *, int32_t *flags, CsmStatus *st)
{
#if CSMTEST_KIND == KIND_PASSIVE
    *flags = 0;
#else
    *flags = 3;
#endif
    return ok(st, CSM_ST_DONE);
}

[[maybe_unused]] int32_t t_client_open(void **handle, void *, CsmConnParams *, CsmBuffer *, CsmBuffer **out, int32_t, const char *,
                      CsmStatus *st)
{
    conn_of(handle);
    *out = nullptr;
#if CSMTEST_KIND == KIND_STATE5
    return ok(st, CSM_ST_CALL);
#elif CSMTEST_KIND == KIND_PENDING
    return ok(st, CSM_ST_MORE);
#else
    return ok(st, CSM_ST_DONE);
#endif
}

[[maybe_unused]] int32_t t_close(void **handle, CsmBuffer *, CsmBuffer **out, CsmStatus *st)
{
    conn_free(handle);
    *out = nullptr;
    return ok(st, CSM_ST_DONE);
}

[[maybe_unused]] int32_t t_abort(void **handle, CsmAbortReason *, CsmStatus *st)
{
    conn_free(handle);
    return ok(st, CSM_ST_DONE);
}

} // namespace

/* How many times csm_init and the terminate entry ran in this process
** (tests read them by name). */
extern "C" {
__attribute__((visibility("default"))) int32_t csmtest_inits = 0;
__attribute__((visibility("default"))) int32_t csmtest_terminates = 0;
}

namespace {

/* The module's global record: none to free, only the call counted. */
[[maybe_unused]] int32_t global_mark;

[[maybe_unused]] int32_t t_terminate(void **global, CsmStatus *st)
{
    __atomic_fetch_add(&csmtest_terminates, 1, __ATOMIC_SEQ_CST);
    *global = nullptr;
    return ok(st, CSM_ST_DONE);
}

} // namespace

#if CSMTEST_KIND != KIND_NOINIT
extern "C" __attribute__((visibility("default"))) int32_t csm_init(void **global, CsmService *svc, CsmModuleOps *ops,
                                                                    const char *, int32_t *init_flags, CsmStatus *st)
{
    __atomic_fetch_add(&csmtest_inits, 1, __ATOMIC_SEQ_CST);
    *global = nullptr;
    *init_flags = 0;
#if CSMTEST_KIND == KIND_FAILINIT
    (void)svc;
    (void)ops;
    st->code = -5004;
    strcpy(st->msg, "init refused");
    return -1;
#else
    /* The service record is the framework's: its tables must work. */
    CsmModBuffer *b = svc->buffers->make_sized(8);
    if (b == nullptr || b->size != 8) return -1;
    svc->buffers->destroy(b);
    ops->outgoing = t_outgoing;
    ops->incoming = t_incoming;
    *global = &global_mark;
    ops->terminate = t_terminate;
#if CSMTEST_KIND != KIND_PLAIN
    ops->query = t_query;
    ops->client_open = t_client_open;
    /* No server handshake: the client side sends nothing for one to read. */
    ops->close = t_close;
    ops->abort = t_abort;
#endif
#if CSMTEST_KIND == KIND_V4
    ops->version = 4;
#endif
    return ok(st, CSM_ST_DONE);
#endif
}
#endif
