/*
** Server routines called by handle: the thread's table of routine handles,
** the lookup and execution exchanges (requests 101, 102, 5 and 104) and the
** readers of replies 101, 103 and 104.
**
** Distrusted: everything the server sends. Reply 103's count is checked
** against the outputs the call gave, and every value of the reply is read
** (into a scratch entry when it has no place) so that the stream stays in
** step; a body's length is checked before its bytes are taken and the
** buffer grows as the bytes arrive, never to a length the server merely
** declares; a negative 32-bit body length is a protocol error. Reply 104's
** list counts are unsigned and its entries are read one by one. The
** readers act only on the reply context of an exchange of this thread:
** a routine reply that arrives for any other request is a protocol error.
*/
#include "sqlclient/complex/rt_udr.h"

#include <cstdlib>
#include <cstring>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/rt_lo.h"
#include "sqlclient/complex/rt_vardesc.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_csconv.h"
#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_fetchconv.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/stmt/sqli_values.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"

// These texts are also the keys under which the routines are cached, compared as written. A lookup
// spelled differently, say with int for integer, would make a separate entry that
// rt_lo_forget_routines does not find.
const char *const rt_lo_signatures[RT_LO_ROUTINE_COUNT] = {
    "function vizururi.qrv_lo_col_sbinfo(lvarchar,qrv_lo_spec)",
    "function vizururi.qrv_lo_create(qrv_lo_spec,integer,blob)",
    "function vizururi.qrv_lo_release(blob)",
    "function vizururi.qrv_lo_open(blob,integer)",
    "function vizururi.qrv_lo_close(integer)",
    "function vizururi.qrv_lo_seek(integer,int8,integer,int8)",
    "function vizururi.qrv_lo_lock(integer,int8,integer,int8,integer)",
    "function vizururi.qrv_lo_unlock(integer,int8,integer,int8)",
    "function vizururi.qrv_lo_tell(int,int8)",
    "function vizururi.qrv_lo_truncate(integer,int8)",
    "function vizururi.qrv_lo_from_file(int,lvarchar,int,int,int)",
    "function vizururi.qrv_lo_to_file(blob,lvarchar,int,int)",
    "function vizururi.qrv_lo_filename(blob,lvarchar)",
    "function vizururi.qrv_lo_alter(blob,qrv_lo_spec)",
    "function vizururi.qrv_lo_stat(int,qrv_lo_stat)",
};

namespace
{

constexpr int32_t kCodeLookup = 101;
constexpr int32_t kCodeExecute = 102;
constexpr int32_t kCodeInfo = 104;
constexpr int32_t kCodeValues = 5;
constexpr int32_t kTableBuckets = 13;
/* Bytes taken from the stream per step while a body arrives. */
constexpr int32_t kBodyStep = 65536;

/* The exchange of this thread whose replies are being read. */
struct UdrExchange {
    // Both pointers are borrowed. The object lives on the stack of the function running the
    // exchange, and ctx serves as the identity by which a reply is matched to it.
    rt_statement_t *ctx;
    rt_udr_pending_t *pending;
};
// Each exchange saves the previous pointer and puts it back before it returns, so exchanges may
// nest. A return without that step would leave this pointing into a dead stack frame.
thread_local UdrExchange *active_exchange = nullptr;

// Null means that no exchange is running on this thread or that the reply belongs to another
// statement; the readers turn that into a protocol error.
rt_udr_pending_t *pending_of(rt_statement_t *stmt)
{
    UdrExchange *ex = active_exchange;
    return ex != nullptr && ex->ctx == stmt ? ex->pending : nullptr;
}

sqli_stream_t *stream_of(rt_sql_state_t *state)
{
    rt_connection_t *c = state != nullptr ? state->connection : nullptr;
    return c != nullptr ? c->stream : nullptr;
}

/* Whether the stream's last receive failed (the connection is gone): the
** rest would only read as 0xFF. */
bool stream_failed(const sqli_stream_t *s)
{
    return s == nullptr || (s->recv_count <= 0 && s->status.asfcode != 0 && s->status.asfcode != ASF_TIMEOUT);
}

// Without a connection the result is sixteen zero bytes, so every capability test comes out as
// absent and callers need no null check.
const uint8_t *caps_of(rt_sql_state_t *state)
{
    static const uint8_t none[16] = {0};
    rt_connection_t *c = state != nullptr ? state->connection : nullptr;
    return c != nullptr ? c->caps : none;
}

void record(rt_sql_state_t *state, int32_t code)
{
    if (state != nullptr && state->back != nullptr) rt_set_sqlcode(code, state->back);
}

// A missing sqlca reads as 0, the same as no error.
int32_t sqlcode_of(rt_sql_state_t *state)
{
    return state != nullptr && state->sqlca != nullptr ? state->sqlca->sqlcode : 0;
}

// The parameter is a reference to the array, so sizeof yields 256 and not a pointer's size. At
// most 255 characters are kept, and the field is always terminated.
void copy_name(char (&dst)[256], const char *src)
{
    memset(dst, 0, sizeof dst);
    if (src != nullptr) strncpy(dst, src, sizeof dst - 1);
}

const char *conn_name(rt_sql_state_t *state)
{
    rt_connection_t *c = state != nullptr ? state->connection : nullptr;
    return c != nullptr && c->name != nullptr ? c->name : "";
}

const char *server_name(rt_sql_state_t *state)
{
    rt_connection_t *c = state != nullptr ? state->connection : nullptr;
    return c != nullptr && c->server_name != nullptr ? c->server_name : "";
}

/* Whether entry was made on the thread's current connection. */
bool entry_is_current(const rt_udr_cache_entry_t *e, rt_sql_state_t *state)
{
    // The current names are cut to 255 characters in the same way as copy_name cut the stored
    // ones. Comparing the full text would make a 300-character name never match its own entry.
    char cn[256], sn[256];
    memset(cn, 0, sizeof cn);
    memset(sn, 0, sizeof sn);
    strncpy(cn, conn_name(state), sizeof cn - 1);
    strncpy(sn, server_name(state), sizeof sn - 1);
    return strcmp(e->connection_name, cn) == 0 && strcmp(e->server_name, sn) == 0;
}

/* Frees what replies out of place (a describe, rows) left in the reply
** context of an exchange; the caller's value lists are not its own. */
void release_ctx(rt_statement_t *ctx, rt_sql_state_t *state)
{
    // The lists are detached before the reset so that it can't free the caller's entries. Whoever
    // needs them afterwards has to save them first, as rt_udr_read_exchange does.
    ctx->stmt_inlist = nullptr;
    ctx->stmt_outlist = nullptr;
    ctx->stmt_nin = 0;
    ctx->stmt_nout = 0;
    rt_stmt_reset(ctx, state);
}

// Accepts null and an entry without a signature, so callers can use it on half-built entries and
// on the result of a removal that found nothing.
void free_entry(rt_udr_cache_entry_t *e)
{
    if (e == nullptr) return;
    free(e->signature);
    free(e);
}

/* ---- reply 104 ---- */

/* Reads one list of reply 104. Entries are stored only while sqlcode is 0
** and the arrays were made; else read and dropped. 0, or -1 when the
** stream failed. */
int32_t read_list(uint16_t *count_out, rt_udr_param_t **list, uint8_t **bytes, bool wide, rt_sql_state_t *state)
{
    sqli_stream_t *s = stream_of(state);
    // The count is 16 bits wide, so the arrays below have at most 65535 entries whatever the
    // server sends.
    int32_t count = sqli_get_ushort(s);
    if (count > 0 && sqlcode_of(state) == 0) {
        *bytes = static_cast<uint8_t *>(calloc((size_t)count, 1));
        *list = static_cast<rt_udr_param_t *>(calloc((size_t)count, sizeof(rt_udr_param_t)));
        // If just one array was made it stays in place for the caller: the recorded code leads
        // rt_udr_read_info to release both. The count is set only when both arrays exist.
        if (*bytes == nullptr || *list == nullptr) record(state, RT_UDR_E_NOMEM);
        else *count_out = (uint16_t)count;
    }
    // A short entry is 1 + 2 + 4 = 7 bytes. A wide one adds a further 4 + 2 + 2, which makes 15.
    const int32_t size = wide ? 15 : 7;
    for (int32_t i = 0; i < count; i++) {
        uint8_t e[15];
        // The bytes are taken even when the entry will be dropped, since the next field starts
        // right after the last entry.
        if (sqli_get_bytes(e, size, s) != 0) return -1;
        if (sqlcode_of(state) != 0 || *list == nullptr) continue;
        (*bytes)[i] = e[0];
        rt_udr_param_t *p = &(*list)[i];
        // The fields arrive high byte first: 0x01 0x02 gives 258 and 0xFF 0xFE gives -2. The
        // 32-bit fields are widened to unsigned before shifting, so a high byte of 0x80 or more
        // does not shift into a sign bit.
        p->p_short = (int16_t)(uint16_t)((e[1] << 8) | e[2]);
        p->p_word = (int32_t)(((uint32_t)e[3] << 24) | ((uint32_t)e[4] << 16) | ((uint32_t)e[5] << 8) | e[6]);
        if (wide) {
            p->p_word2 = (int32_t)(((uint32_t)e[7] << 24) | ((uint32_t)e[8] << 16) | ((uint32_t)e[9] << 8) | e[10]);
            p->p_short2 = (int16_t)(uint16_t)((e[11] << 8) | e[12]);
            p->p_short3 = (int16_t)(uint16_t)((e[13] << 8) | e[14]);
        }
    }
    return 0;
}

/* An INT8 of the wire narrowed to 32 bits (-1284 recorded when it does not
** fit). */
int64_t read_narrowed_int8(rt_sql_state_t *state)
{
    // The value has left the stream before it is tested for range, so after a failure the reply
    // can still be read on; the caller gets 0 and finds the error in the sqlca.
    qrv_int8_t v;
    memset(&v, 0, sizeof v);
    sqli_get_int8(&v, stream_of(state));
    int32_t n = 0;
    int32_t rc = int8_to_long(&v, &n);
    if (rc != 0) {
        record(state, rc);
        return 0;
    }
    return n;
}

/* ---- reply 103 ---- */

enum BodyKind { B_NONE, B_CHAR, B_SMALL, B_INT, B_FLOAT, B_SMALLFLOAT, B_DEC, B_INT8, B_COLL, B_VAR, B_BIGINT };

// Sorts wire types by how their body is laid out, since several types share one layout. For a type
// not listed no body is read at all, so a new type that has one must be added here or the stream
// falls out of step.
BodyKind body_kind(int32_t low)
{
    switch (low) {
    case 0: case 13: case 15: case 16: case 43: return B_CHAR;
    case 1: return B_SMALL;
    case 2: case 6: case 7: return B_INT;
    case 3: return B_FLOAT;
    case 4: return B_SMALLFLOAT;
    case 5: case 8: case 10: case 14: return B_DEC;
    case 17: case 18: return B_INT8;
    case 19: case 20: case 21: case 22: case 23: return B_COLL;
    case 40: case 41: case 45: return B_VAR;
    case 52: case 53: return B_BIGINT;
    default: return B_NONE;
    }
}

// The same five numbers as the B_CHAR case of body_kind; keep the two alike. This one is asked
// about the type of the caller's entry, body_kind about the type on the wire.
bool is_char_type(int32_t t) { return t == 0 || t == 13 || t == 15 || t == 16 || t == 43; }

/* n bytes of a body (and its pad) into a new buffer of n + 1 bytes that
** grows as they arrive. *buf null with 0: no memory (the bytes were read
** past); -1: the stream failed. */
int32_t read_body_bytes(int32_t n, char **buf, sqli_stream_t *s)
{
    *buf = nullptr;
    char *b = nullptr;
    int32_t have = 0;
    bool nomem = false;
    while (have < n) {
        // A body of 150000 bytes is taken in steps of 65536, 65536 and 18928. The buffer grows by
        // one step at a time, so a large declared length costs no more memory than the data that
        // really came, plus one step.
        int32_t step = n - have < kBodyStep ? n - have : kBodyStep;
        if (!nomem) {
            // The extra byte leaves room for the terminator written at the end. The result goes to
            // a second pointer because a failed realloc keeps the old block, which must still be
            // freed.
            char *g = static_cast<char *>(realloc(b, (size_t)have + (size_t)step + 1));
            if (g == nullptr) {
                free(b);
                b = nullptr;
                nomem = true;
            } else {
                b = g;
            }
        }
        // After memory runs out the rest is read into a small stack buffer, so that the next value
        // is found where it belongs.
        if (nomem) {
            char scratch[512];
            int32_t k = step < (int32_t)sizeof scratch ? step : (int32_t)sizeof scratch;
            if (sqli_get_bytes(scratch, k, s) != 0) return -1;
            have += k;
            continue;
        }
        if (sqli_get_bytes(b + have, step, s) != 0) {
            free(b);
            return -1;
        }
        have += step;
    }
    // Bodies are padded to an even length: for n = 5 six bytes are taken from the stream. The pad
    // is not counted in n.
    if ((n & 1) != 0) {
        char pad;
        if (sqli_get_bytes(&pad, 1, s) != 0) {
            free(b);
            return -1;
        }
    }
    if (nomem) return 0;
    // For n = 0 the loop never ran. One byte is made so that an empty body comes back as an empty
    // string, and null keeps its single meaning of no memory.
    if (b == nullptr) b = static_cast<char *>(malloc(1));
    if (b == nullptr) return 0;
    b[n] = '\0';
    *buf = b;
    return 0;
}

/* The entry's value: the exact-size rule of the large-object handles. */
bool is_lo_handle_entry(const sqlvar *var)
{
    // The three names are the ones that the bind functions of the large-object handles put into
    // the entry; a change of spelling there has to be made here too.
    if (var->sqlextname == nullptr || (var->sqltype & 0xFF) != HOST_VARBIN) return false;
    return strcmp(var->sqlextname, "qrv_lo_spec") == 0 || strcmp(var->sqlextname, "qrv_lo_stat") == 0 ||
           strcmp(var->sqlextname, "blob") == 0;
}

// An entry can have two indicator places, a plain short and a typed one. Each is filled if it is
// present.
void store_indicator(sqlvar *var, int16_t ind)
{
    if (var->sqlnull != nullptr) *var->sqlnull = ind;
    if (var->sqlindvalue != nullptr) rt_indicator_store(ind, var->sqlindtype, var->sqlindvalue, var->sqlindlen);
}

/* A collection or row value (its 32-bit length already read as n) into
** var, or dropped. */
int32_t read_collection(sqlvar *var, int32_t n, int32_t target, int32_t preset, rt_sql_state_t *state)
{
    char *body = nullptr;
    // The whole body is taken before anything is judged, so each later return leaves the stream at
    // the next value, whether or not the entry can be used.
    if (read_body_bytes(n, &body, stream_of(state)) != 0) return -1;
    if (var == nullptr) {
        free(body);
        return 0;
    }
    if (body == nullptr) {
        record(state, RT_UDR_E_NOMEM);
        return 0;
    }
    // The error found by the caller wins over the type mismatch. Past this test the target is one
    // of the types 19 to 23, which is what allows sqlvalue to be read as a collection descriptor.
    if (preset != 0 || target < 19 || target > 23) {
        record(state, preset != 0 ? preset : RT_UDR_E_COLLTYPE);
        free(body);
        return 0;
    }
    coll_desc_t *desc = reinterpret_cast<coll_desc_t *>(var->sqlvalue);
    int32_t rc = coll_typeinfo_decode(reinterpret_cast<uint8_t *>(body), n, desc, 0, rt_lo_long_idents(state) != 0, 0,
                                      nullptr);
    free(body);
    if (rc != 0) {
        /* the decoder's own code: a malformed or cut image is not a type
        ** that differs from the target's */
        record(state, rc);
        return 0;
    }
    // The comparison applies if the program declared a type for its descriptor. When the declared
    // and the server type are the same object there is nothing to compare.
    coll_typeinfo_t *declared = desc->cl_typed ? desc->cl_typeinfo : nullptr;
    if (declared != nullptr && declared != desc->cl_svr_typeinfo &&
        rt_rowdesc_compatible(declared, desc->cl_svr_typeinfo) != 0) {
        record(state, RT_UDR_E_COLLTYPE);
        return 0;
    }
    if ((desc->cl_flags & COLL_ISNULL) == 0) store_indicator(var, 0);
    return 0;
}

} // namespace

/* ---- the table ---- */

int32_t rt_udr_cache_find(const char *signature, rt_sql_state_t *state)
{
    // The result 0 stands for not found, so 0 can't be used as a real handle. The entry's
    // connection is not checked here; rt_udr_lookup is the one that does that.
    if (state == nullptr || signature == nullptr || state->routine_cache == nullptr) return 0;
    auto *e = static_cast<rt_udr_cache_entry_t *>(rt_hash_find(state->routine_cache, signature));
    return e != nullptr ? e->handle : 0;
}

// Returns 1 when the entry was added. An existing entry for the signature is not looked for, so
// callers test with a find first, as rt_udr_lookup does.
int32_t rt_udr_cache_add(const char *signature, const char *connection_name, const char *server_name_text,
                         int32_t handle, rt_sql_state_t *state)
{
    if (state == nullptr || signature == nullptr) return RT_UDR_E_NOMEM;
    if (state->routine_cache == nullptr) state->routine_cache = rt_hash_new(kTableBuckets);
    auto *e = static_cast<rt_udr_cache_entry_t *>(calloc(1, sizeof(rt_udr_cache_entry_t)));
    if (e != nullptr) e->signature = strdup(signature);
    // All three allocations are tested together; free_entry copes with whichever of them is
    // missing. A new table stays in the state even when the entry fails, ready for the next call.
    if (state->routine_cache == nullptr || e == nullptr || e->signature == nullptr) {
        free_entry(e);
        record(state, RT_UDR_E_NOMEM);
        return RT_UDR_E_NOMEM;
    }
    e->handle = handle;
    copy_name(e->connection_name, connection_name);
    copy_name(e->server_name, server_name_text);
    // With any result but 1 the entry is still ours and is freed here; after 1 it belongs to the
    // table until it is removed.
    if (rt_hash_add(state->routine_cache, e) != 1) {
        free_entry(e);
        record(state, RT_UDR_E_NOMEM);
        return RT_UDR_E_NOMEM;
    }
    return 1;
}

void rt_udr_cache_drop(const char *signature, rt_sql_state_t *state)
{
    if (state == nullptr || signature == nullptr || state->routine_cache == nullptr) return;
    free_entry(static_cast<rt_udr_cache_entry_t *>(rt_hash_remove(state->routine_cache, signature)));
}

// Removes the large-object routines alone; other cached routines keep their handles. The next
// rt_udr_lookup of a removed signature asks the server again.
void rt_lo_forget_routines(rt_sql_state_t *state)
{
    if (state == nullptr || state->routine_cache == nullptr) return;
    for (const char *sig : rt_lo_signatures) {
        /* an entry is entered once per signature, but drop every copy */
        void *e;
        while ((e = rt_hash_remove(state->routine_cache, sig)) != nullptr)
            free_entry(static_cast<rt_udr_cache_entry_t *>(e));
    }
}

// Returns 0 when the cached handle served, 1 when a new one was fetched from the server, and
// otherwise an error code with *handle unchanged.
int32_t rt_udr_lookup(const char *signature, int32_t *handle, rt_sql_state_t *state)
{
    if (state == nullptr || signature == nullptr || handle == nullptr) return -1;
    rt_udr_cache_entry_t *e = nullptr;
    // The entry is found before the exchange and written after it, so nothing that runs while the
    // reply is read may drop it from the table.
    if (state->routine_cache != nullptr)
        e = static_cast<rt_udr_cache_entry_t *>(rt_hash_find(state->routine_cache, signature));
    // A handle is a number of the connection it came from. An entry made on another connection or
    // server is therefore not used, though its signature matches.
    if (e != nullptr && e->handle != 0 && entry_is_current(e, state)) {
        *handle = e->handle;
        return 0;
    }
    int32_t h = 0;
    int32_t rc = rt_udr_get_handle(signature, nullptr, &h, state);
    if (rc != 0) return rc;
    // A stale entry is renewed in place. Adding a new one would leave two under the same
    // signature, and a find could return the old number.
    if (e != nullptr) {
        /* made on another connection: its number named another routine */
        e->handle = h;
        copy_name(e->connection_name, conn_name(state));
        copy_name(e->server_name, server_name(state));
        *handle = h;
        return 1;
    }
    // If the entry can't be stored, the call fails and the handle just received is not passed on.
    rc = rt_udr_cache_add(signature, conn_name(state), server_name(state), h, state);
    if (rc < 0) return rc;
    *handle = h;
    return rc;
}

/* ---- encoders ---- */

int32_t rt_udr_send_lookup(const char *signature, int32_t describe, rt_sql_state_t *state)
{
    // The text is converted and its length checked before the first byte is put, so a failure
    // leaves no partial request in the stream.
    sqli_stream_t *s = stream_of(state);
    if (s == nullptr || signature == nullptr) return -1;
    const char *text = signature;
    int32_t n = (int32_t)strlen(signature);
    char *owned = nullptr;
    rt_locale_state_t *ls = rt_thread_locale_state();
    if (sqli_dbapicode_active != 0) {
        // This conversion works with the same byte count for source and target, so n stays as it
        // is. The spare byte needs no terminator, since n is passed along with the text.
        owned = static_cast<char *>(malloc((size_t)n + 1));
        if (owned == nullptr) {
            record(state, RT_UDR_E_NOMEM);
            return RT_UDR_E_NOMEM;
        }
        sqli_dbapicode_to_db(signature, owned, n);
        text = owned;
    } else if (ls != nullptr && ls->client_to_db != nullptr) {
        // Here the converted text can have another length, so n is measured again below.
        if (rt_cs_convert_alloc(ls->client_to_db, signature, nullptr, &owned) < 0 || owned == nullptr) {
            free(owned);
            int32_t code = rt_get_locale_error_state(state->back);
            record(state, code);
            return code;
        }
        text = owned;
        n = (int32_t)strlen(owned);
    }
    const uint8_t *caps = caps_of(state);
    // Lengths above 65535 need the long-length capability. Without it 65536 is refused here,
    // before it could be cut to 16 bits.
    if (n > 65535 && (caps[7] & SQLI_CAP7_LONG_LENGTH) == 0) {
        free(owned);
        record(state, RT_UDR_E_TOOLONG);
        return RT_UDR_E_TOOLONG;
    }
    sqli_put_short(kCodeLookup, s);
    sqli_put_length(state, caps, n);
    sqli_put_padded(text, n, s);
    sqli_put_short(describe, s);
    free(owned);
    return 0;
}

// Sends just the head of the request. Exactly count values must follow, which is why
// rt_udr_execute takes the count from the same list that it then sends.
int32_t rt_udr_send_execute(int32_t handle, int32_t count, int32_t describe, rt_sql_state_t *state)
{
    sqli_stream_t *s = stream_of(state);
    if (s == nullptr) return -1;
    sqli_put_short(kCodeExecute, s);
    sqli_put_long(handle, s);
    sqli_put_short(count, s);
    sqli_put_short(describe, s);
    return 0;
}

int32_t rt_udr_send_info(const rt_udr_info_t *info, rt_sql_state_t *state)
{
    sqli_stream_t *s = stream_of(state);
    if (s == nullptr || info == nullptr) return 0;
    // The identifier is kept in 64 bits but sent from a 32-bit one, so 2147483648 is refused
    // instead of being wrapped to a negative number. The test stands before the first put, so
    // nothing has been sent when it fails.
    if (info->ident < INT32_MIN || info->ident > INT32_MAX) return INT8_E_RANGE;
    qrv_int8_t v;
    int32_t rc = int8_from_long((int32_t)info->ident, &v);
    if (rc != 0) return rc;
    // The order of int8, long and byte is the same as in the first three fields that
    // rt_udr_read_info takes from a reply.
    sqli_put_short(kCodeInfo, s);
    sqli_put_int8(&v, s);
    sqli_put_long(info->ident_word, s);
    sqli_put_byte(info->ident_byte, s);
    return 0;
}

/* ---- exchanges ---- */

int32_t rt_udr_get_handle(const char *signature, rt_udr_info_t *info, int32_t *handle, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return sqlcode_of(state);
    if (state->connection == nullptr) {
        record(state, RT_UDR_E_NOCONN);
        return RT_UDR_E_NOCONN;
    }
    rt_statement_t ctx;
    // A zeroed statement on the stack stands in as the reply context. It has no value lists, so
    // its main use is to be the address that pending_of compares.
    memset(&ctx, 0, sizeof ctx);
    auto *pending = static_cast<rt_udr_pending_t *>(calloc(1, sizeof(rt_udr_pending_t)));
    if (pending == nullptr) {
        record(state, RT_UDR_E_NOMEM);
        return RT_UDR_E_NOMEM;
    }
    rt_udr_info_t local;
    memset(&local, 0, sizeof local);
    // The description is gathered in a local, so the caller's info changes only if the whole
    // exchange succeeded. With no info wanted the pointer stays null, and a description that comes
    // anyway is read and dropped.
    if (info != nullptr) pending->info = &local;
    UdrExchange ex{&ctx, pending};
    UdrExchange *outer = active_exchange;
    active_exchange = &ex;
    // The reply is awaited only if a request went out; a failed lookup request has put nothing, so
    // there would be no answer to read.
    if (rt_udr_send_lookup(signature, info != nullptr ? 1 : 0, state) == 0) sqli_read_reply(&ctx, 0, state);
    active_exchange = outer;
    release_ctx(&ctx, state);
    if (sqlcode_of(state) == 0) {
        if (handle != nullptr) *handle = pending->handle;
        // The assignment hands the list arrays over to the caller, who frees them with
        // rt_udr_info_release. The old contents are overwritten without being released, so *info
        // must not own lists on entry.
        if (info != nullptr) *info = local;
        else rt_udr_info_release(&local);
    } else {
        rt_udr_info_release(&local);
    }
    free(pending);
    return sqlcode_of(state);
}

int32_t rt_udr_execute(int32_t handle, sqlda *in, sqlda *out, rt_udr_info_t *info, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return sqlcode_of(state);
    if (state->connection == nullptr) {
        record(state, RT_UDR_E_NOCONN);
        return RT_UDR_E_NOCONN;
    }
    auto *pending = static_cast<rt_udr_pending_t *>(calloc(1, sizeof(rt_udr_pending_t)));
    if (pending == nullptr) {
        record(state, RT_UDR_E_NOMEM);
        return RT_UDR_E_NOMEM;
    }
    sqlda none;
    memset(&none, 0, sizeof none);
    // A missing input list becomes an empty one on the stack, so the count in the request and the
    // values after it come from the same place in both cases.
    sqlda *inputs = in != nullptr ? in : &none;
    rt_statement_t ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.stmt_nin = inputs->sqld;
    ctx.stmt_inlist = inputs->sqlvarp;
    ctx.stmt_nout = out != nullptr ? out->sqld : 0;
    // The output list is lent to the context; rt_udr_read_values finds it there and writes the
    // results into the caller's entries.
    ctx.stmt_outlist = out != nullptr ? out->sqlvarp : nullptr;
    if (info != nullptr) {
        // info serves both ways: its identifier is sent, and then the reply is read into it. The
        // reader first releases what it holds, so it must be zeroed or properly filled on entry.
        // The short form means that the reply stops after the first three fields.
        pending->info = info;
        pending->short_form = 1;
    }
    UdrExchange ex{&ctx, pending};
    UdrExchange *outer = active_exchange;
    active_exchange = &ex;
    rt_udr_send_execute(handle, inputs->sqld, info != nullptr ? 1 : 0, state);
    int32_t c = sqli_put_bind_values(kCodeValues, inputs, nullptr, state);
    if (c != 0) {
        // The head of the request is already in the stream, so the reply is read even though the
        // values failed; left unread, it would be taken for the answer to the next request. The
        // local error is recorded afterwards so that the reply doesn't replace it.
        sqli_read_reply(&ctx, 0, state);
        record(state, c);
    } else {
        int32_t ic = info != nullptr ? rt_udr_send_info(info, state) : 0;
        sqli_read_reply(&ctx, 0, state);
        // Recorded after the reply for the same reason as the error of the values.
        if (ic != 0) record(state, ic);
    }
    active_exchange = outer;
    release_ctx(&ctx, state);
    free(pending);
    return sqlcode_of(state);
}

/* ---- readers ---- */

int32_t rt_udr_read_handle(rt_statement_t *stmt, rt_sql_state_t *state)
{
    rt_udr_pending_t *p = pending_of(stmt);
    if (p == nullptr) {
        sqli_protocol_error(state, SQLI_REPLY_UDR_HANDLE);
        return -1;
    }
    // The handle waits in pending; rt_udr_get_handle passes it on only if the rest of the reply
    // set no error.
    p->handle = sqli_get_long(stream_of(state));
    return 0;
}

int32_t rt_udr_read_info(rt_statement_t *stmt, rt_sql_state_t *state)
{
    rt_udr_pending_t *p = pending_of(stmt);
    if (p == nullptr) {
        sqli_protocol_error(state, SQLI_REPLY_UDR_INFO);
        return -1;
    }
    rt_udr_info_t scratch;
    memset(&scratch, 0, sizeof scratch);
    // With no place for the description the fields still have to be consumed, so they go into a
    // scratch object that is released at the end.
    rt_udr_info_t *info = p->info != nullptr ? p->info : &scratch;
    // Frees the lists of an earlier reply and zeroes the object, so the counts and pointers start
    // clean before the fields are filled.
    rt_udr_info_release(info);
    info->stamp = RT_UDR_INFO_STAMP;

    sqli_stream_t *s = stream_of(state);
    info->ident = read_narrowed_int8(state);
    info->ident_word = sqli_get_long(s);
    info->ident_byte = (int8_t)sqli_get_byte(s);
    int32_t rc = 0;
    if (p->short_form == 0) {
        info->word2 = sqli_get_long(s);
        info->ident2 = read_narrowed_int8(state);
        info->word3 = sqli_get_long(s);
        // The capability bit decides between 15-byte and 7-byte entries. A wrong choice would
        // shift everything after the first entry.
        bool wide = (caps_of(state)[0] & 0x10) != 0;
        rc = read_list(&info->list1_count, &info->list1, &info->list1_bytes, wide, state);
        if (rc == 0) rc = read_list(&info->list2_count, &info->list2, &info->list2_bytes, wide, state);
    }
    // After any error the caller's info comes back all zero, stamp included, and not partly
    // filled.
    if (sqlcode_of(state) != 0 || rc != 0 || info == &scratch) rt_udr_info_release(info);
    if (info == &scratch) memset(info, 0, sizeof *info);
    return rc;
}

int32_t rt_udr_read_values(rt_statement_t *stmt, rt_sql_state_t *state)
{
    rt_udr_pending_t *p = pending_of(stmt);
    if (p == nullptr) {
        sqli_protocol_error(state, SQLI_REPLY_UDR_VALUES);
        return -1;
    }
    int32_t count = sqli_get_ushort(stream_of(state));
    auto *outs = static_cast<sqlvar *>(stmt->stmt_outlist);
    int32_t nout = outs != nullptr ? stmt->stmt_nout : 0;
    // The counts must be equal; a server that sends fewer values is refused as well. With no
    // values a missing list is accepted.
    bool fits = count == stmt->stmt_nout && (count == 0 || outs != nullptr);
    if (!fits) record(state, RT_UDR_E_COUNT);
    for (int32_t i = 0; i < count; i++) {
        // Once an error is recorded the later values are read without a target. If the third of
        // five fails, the fourth and fifth are consumed and their entries stay as they were.
        sqlvar *target = fits && i < nout && sqlcode_of(state) == 0 ? &outs[i] : nullptr;
        // The stream is tested after each value because the plain get calls give no error here;
        // without the test a broken connection would be read on for up to 65535 values.
        if (rt_udr_read_value(target, state) != 0 || stream_failed(stream_of(state))) return -1;
    }
    // 0 says that the stream is in step, not that the values are good: a wrong count or a failed
    // conversion is found in the sqlca.
    return 0;
}

int32_t rt_udr_read_value(sqlvar *var, rt_sql_state_t *state)
{
    sqli_stream_t *s = stream_of(state);
    if (s == nullptr) return -1;
    int32_t type = sqli_get_ushort(s);
    int32_t low = type & 0xFF;
    // With this capability a type that has the 0x800 flag, or a low byte above 18 other than 42,
    // 51, 52 and 53, is followed by two more shorts. So 0x802 and 41 have them, 2 and 52 do not.
    // They aren't used, but must be taken to reach the indicator.
    if ((caps_of(state)[0] & 0x20) != 0 &&
        ((type & 0x800) != 0 || (low > 18 && low != 42 && low != 51 && low != 52 && low != 53))) {
        sqli_get_short(s);
        sqli_get_short(s);
    }
    int32_t ind = sqli_get_short(s);
    int32_t prec = sqli_get_ushort(s);

    int32_t target = var != nullptr ? sql_type_from_ctype(var->sqltype & 0xFF) : -1;
    int32_t preset = 0;
    // A null buffer is accepted only with length 0 and a character or SQL_UDTVAR target, for which
    // one is made below. Otherwise the error is just noted here: it may be recorded only after the
    // body has been read.
    if (var != nullptr && var->sqlvalue == nullptr &&
        (var->sqllen != 0 || !(is_char_type(target) || target == SQL_UDTVAR)))
        preset = RT_UDR_E_NOBUF;

    // A null value has no body, so nothing more is read. A noted missing buffer is not reported
    // either, since there is nothing to store.
    if (ind < 0) {
        if (var == nullptr) return 0;
        if (preset == 0 && var->sqlvalue == nullptr) {
            if (is_char_type(target)) {
                /* the buffer's length goes with it: a later value of the
                ** same exchange into this entry must not take 0 for "as
                ** long as the text" */
                var->sqlvalue = static_cast<char *>(malloc(1));
                if (var->sqlvalue == nullptr) {
                    record(state, RT_UDR_E_NOMEM);
                } else {
                    var->sqllen = 1;
                    set_null_value(var->sqltype & 0xFF, var->sqlvalue);
                }
            } else if (target == SQL_UDTVAR) {
                var->sqlvalue = static_cast<char *>(calloc(1, sizeof(var_desc_t)));
                // VAR_RTALLOC marks the descriptor as allocated here and not supplied by the
                // program.
                if (var->sqlvalue == nullptr) record(state, RT_UDR_E_NOMEM);
                else reinterpret_cast<var_desc_t *>(var->sqlvalue)->flags = VAR_RTALLOC | VAR_ISNULL;
            }
        } else if (var->sqlvalue != nullptr) {
            set_null_value(var->sqltype & 0xFF, var->sqlvalue);
        }
        if (var->sqlnull != nullptr) *var->sqlnull = -1;
        return 0;
    }

    /* the body */
    rt_value_t value;
    memset(&value, 0, sizeof value);
    value.type = (int16_t)low;
    char *body = nullptr;
    int32_t n = 0;
    switch (body_kind(low)) {
    case B_NONE: break;
    case B_CHAR:
        n = sqli_get_ushort(s);
        if (read_body_bytes(n, &body, s) != 0) return -1;
        break;
    case B_SMALL: value.v.i32 = sqli_get_short(s); value.encoded_length = 0x0500; break;
    case B_INT: value.v.i32 = sqli_get_long(s); value.encoded_length = 0x0A00; break;
    case B_FLOAT: value.v.f64 = sqli_get_double(s); value.encoded_length = 0x10FF; break;
    case B_SMALLFLOAT: value.v.f32 = (float)sqli_get_float(s); value.encoded_length = 0x08FF; break;
    case B_DEC: {
        dec_t d;
        memset(&d, 0, sizeof d);
        int32_t rc = sqli_get_decimal(&d, s);
        // A malformed number ends the exchange, because it isn't known where the next value would
        // begin.
        if (rc == -1) {
            sqli_protocol_error(state, SQLI_REPLY_UDR_VALUES);
            return -1;
        }
        memcpy(value.v.bytes, &d, sizeof d);
        value.encoded_length = (int16_t)prec;
        break;
    }
    case B_INT8: {
        qrv_int8_t v;
        memset(&v, 0, sizeof v);
        sqli_get_int8(&v, s);
        memcpy(value.v.bytes, &v, sizeof v);
        value.encoded_length = 0x1300;
        break;
    }
    case B_BIGINT: sqli_get_bigint(&value.v.i64, s); value.encoded_length = 0x1300; break;
    case B_COLL: {
        // One short precedes the 32-bit length and is skipped. A collection is finished in
        // read_collection and doesn't pass through the conversion below.
        sqli_get_short(s);
        int32_t len = sqli_get_long(s);
        if (len < 0) {
            sqli_protocol_error(state, SQLI_REPLY_UDR_VALUES);
            return -1;
        }
        return read_collection(var, len, target, preset, state);
    }
    case B_VAR:
        n = sqli_get_long(s);
        if (n < 0) {
            sqli_protocol_error(state, SQLI_REPLY_UDR_VALUES);
            return -1;
        }
        if (read_body_bytes(n, &body, s) != 0) return -1;
        break;
    }
    // From here on the body has been consumed, so the returns below with 0 leave the stream at the
    // next value.
    if (var == nullptr) {
        free(body);
        return 0;
    }
    BodyKind kind = body_kind(low);
    // An empty body is not null, so null can mean just one thing here: memory ran out while
    // reading.
    if ((kind == B_CHAR || kind == B_VAR) && body == nullptr) {
        record(state, RT_UDR_E_NOMEM);
        return 0;
    }
    if (preset != 0) {
        free(body);
        record(state, preset);
        return 0;
    }
    /* texts from the database code set */
    rt_locale_state_t *ls = rt_thread_locale_state();
    // Text is converted before the sizes below are worked out, because its length may change. The
    // converter's result becomes the new n, and every later step uses that.
    if (kind == B_CHAR && ls != nullptr && ls->db_to_client != nullptr && sqli_dbapicode_active == 0 && n > 0) {
        char *conv = nullptr;
        int32_t len = n;
        int32_t rc = rt_cs_convert_alloc(ls->db_to_client, body, &len, &conv);
        if (rc < 0 || conv == nullptr) {
            free(conv);
            free(body);
            record(state, rt_get_locale_error_state(state->back));
            return 0;
        }
        free(body);
        body = conv;
        n = rc;
    }
    if (kind == B_CHAR || kind == B_VAR) {
        // value only borrows the body, so it must not be freed until value_to_host is done.
        value.v.text.data = body;
        value.v.text.length = n;
    }
    if (low == SQL_UDTVAR && (target == SQL_LVARCHAR || target == SQL_UDTFIXED)) value.type = (int16_t)target;

    if (var->sqllen == 0) {
        if (var->sqlvalue != nullptr) {
            if (low == 5 || low == 8 || low == 10 || low == 14) var->sqllen = prec;
        } else {
            // Text needs room for its terminator: ten converted bytes ask for a width of 11, and
            // the next test raises any smaller answer to 11. The decimal types ask by the
            // precision sent with the value.
            int32_t arg = kind == B_CHAR ? n + 1 : (low == 5 || low == 8 || low == 10 || low == 14) ? prec
                          : low == SQL_UDTVAR                                                  ? n
                                                                                               : 0;
            int32_t size = sql_type_width(low, arg);
            if (kind == B_CHAR && size < n + 1) size = n + 1;
            if (size != 0) {
                if (target == SQL_UDTVAR) {
                    // For an SQL_UDTVAR target sqlvalue is a descriptor and not the data. It gets
                    // the size needed, while its own buffer is still null at this point.
                    auto *d = static_cast<var_desc_t *>(calloc(1, sizeof(var_desc_t)));
                    if (d != nullptr) {
                        d->flags = VAR_RTALLOC;
                        d->used = size;
                    }
                    var->sqlvalue = reinterpret_cast<char *>(d);
                } else {
                    var->sqlvalue = static_cast<char *>(calloc(1, (size_t)size));
                }
                if (var->sqlvalue == nullptr) {
                    free(body);
                    record(state, RT_UDR_E_NOMEM);
                    return 0;
                }
                // The length is kept with the new buffer, so a later value for the same entry is
                // held to the size that was really allocated.
                var->sqllen = size;
            }
        }
    }
    if (var->sqlvalue == nullptr) {
        free(body);
        record(state, RT_UDR_E_NOBUF);
        return 0;
    }
    if (kind == B_CHAR && n == 0) {
        var->sqlvalue[0] = '\0';
        var->sqllen = 1;
        store_indicator(var, 0);
        free(body);
        return 0;
    }
    if (is_lo_handle_entry(var)) {
        /* a handle of another size would leave the caller's handle half
        ** written: it stays as it was */
        auto *d = reinterpret_cast<var_desc_t *>(var->sqlvalue);
        // The capacity is the exact size that bind_common set, full or compact according to the
        // connection, so a value in the other form is refused too.
        if (kind != B_VAR || d->capacity != n) {
            free(body);
            record(state, -1821);
            return 0;
        }
    }
    int16_t out_ind = 0;
    int32_t blank = (state->flags & RT_SF_BLANK_NOT_NULL) != 0 ? 1 : 0;
    int32_t rc = value_to_host(&value, var->sqlvalue, var->sqltype & 0xFF, var->sqllen, &out_ind, blank);
    // The indicator is stored even when the conversion failed. The failure itself goes into the
    // sqlca, and the result stays 0 because the stream is still in step.
    store_indicator(var, out_ind);
    if (rc != 0) record(state, rc);
    free(body);
    return 0;
}

// Reads the replies to a request that the caller has already sent. The caller keeps ownership of
// ctx and pending; neither is freed here.
int32_t rt_udr_read_exchange(rt_statement_t *ctx, rt_udr_pending_t *pending, rt_sql_state_t *state)
{
    sqli_stream_t *s = stream_of(state);
    if (s == nullptr || ctx == nullptr || pending == nullptr) return -1;
    UdrExchange ex{ctx, pending};
    UdrExchange *outer = active_exchange;
    active_exchange = &ex;
    int32_t rc = 0;
    for (;;) {
        int32_t code = sqli_get_short(s);
        if (code == SQLI_REPLY_END) break;
        // Dispatching a reply may end the connection, and s would then be stale. That is why the
        // connection is tested before the loop reads from s again.
        if (sqli_reply_dispatch(ctx, code, state) != 0 || state->connection == nullptr) {
            rc = -1;
            break;
        }
    }
    active_exchange = outer;
    state->busy = 0;
    // release_ctx clears the lists to protect them from the reset, so the output list is saved and
    // put back for the caller to read its results. The input list is not restored.
    sqlvar *outs = static_cast<sqlvar *>(ctx->stmt_outlist);
    int16_t nout = ctx->stmt_nout;
    release_ctx(ctx, state);
    ctx->stmt_outlist = outs;
    ctx->stmt_nout = nout;
    return rc;
}

// Frees the four arrays and zeroes the object, so calling it twice does no harm; the object itself
// is not freed. It must have been zeroed or filled before, as any stray pointer in it would be
// freed.
void rt_udr_info_release(rt_udr_info_t *info)
{
    if (info == nullptr) return;
    free(info->list1);
    free(info->list1_bytes);
    free(info->list2);
    free(info->list2_bytes);
    memset(info, 0, sizeof *info);
}

int32_t rt_udr_value_list_init(sqlda *area, int32_t count)
{
    // sqld is a 16-bit count, so more than 32767 entries can't be described and are refused before
    // the cast below could wrap.
    if (area == nullptr || count < 0 || count > INT16_MAX) return -1;
    // A count of 0 still allocates one entry, so sqlvarp is non-null on success and null keeps
    // meaning no memory. The caller frees it. Zeroed entries have no buffer and length 0, which
    // lets rt_udr_read_value allocate for character and SQL_UDTVAR targets once the caller has set
    // the types.
    auto *vars = static_cast<sqlvar *>(calloc(count > 0 ? (size_t)count : 1, sizeof(sqlvar)));
    if (vars == nullptr) return -1;
    area->sqld = (int16_t)count;
    area->sqlvarp = vars;
    return 0;
}
