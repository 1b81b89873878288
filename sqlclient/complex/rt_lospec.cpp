/*
** The create-spec and status handles of smart large objects: the default
** create-spec, the accessors, the compact forms sent to servers without
** the long-identifier capability, and the binding of these handles (and
** of the 72-byte large-object handle) as routine arguments and results.
**
** Distrusted: the program's handle pointers (null, or a handle of the other
** kind: every accessor checks the magic and changes nothing on a mismatch)
** and its lengths (name buffers). A compact form is expanded into the
** caller's handle only when all of it came back (the value's length is
** checked where it is received).
*/
#include "sqlclient/complex/rt_lo.h"

#include <cstdlib>
#include <cstring>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/types/rt_types.h"

namespace
{

// Null is tested before the magic is read, so the accessors can pass on whatever pointer the
// program gave them.
bool spec_ok(const qrv_lo_create_spec_t *spec) { return spec != nullptr && spec->magic == QRV_LO_SPEC_MAGIC; }
bool stat_ok(const qrv_lo_stat_t *stat) { return stat != nullptr && stat->magic == QRV_LO_STAT_MAGIC; }

// An int8 here is a magnitude in two words with a separate sign, so -1 is low 1, high 0, sign -1
// and not a pattern of all ones.
void int8_minus_one(qrv_int8_t *v)
{
    v->low = 1;
    v->high = 0;
    v->sign = -1;
}

/* Places of the compact create-spec. */
constexpr int kCompactHead = 40;
// The four name slots start 24 bytes apart. The first three are each followed, 20 bytes on, by
// their 32-bit value: 40 + 20 = 60, then 84 and 108. The fourth has no such value, so 112 + 20 =
// 132 is where the 8-byte value starts, and the tail follows at 132 + 8 = 140. These places are
// the layout exchanged with the server; compacting and expanding both rely on them.
constexpr int kCompactName[4] = {40, 64, 88, 112};
constexpr int kCompactValue[3] = {60, 84, 108};
constexpr int kCompactValue64 = 132;
constexpr int kCompactTail = 140;

// Without a state, or without its back pointer, the code is dropped silently; callers still have
// to return their own failure.
void record(rt_sql_state_t *state, int32_t code)
{
    if (state != nullptr && state->back != nullptr) rt_set_sqlcode(code, state->back);
}

// The entry's value is the descriptor, and the descriptor's buffer is the data. Nothing is copied,
// so desc, data and name must all outlive the call that uses var. Capacity is set to the exact
// size because rt_udr_read_value refuses a large-object value whose length differs from it, and
// the name given here is what marks the entry as such a handle there.
void bind_common(sqlvar *var, var_desc_t *desc, void *data, int32_t size, const char *name)
{
    desc->flags = 0;
    desc->used = size;
    desc->capacity = size;
    desc->buffer = static_cast<char *>(data);
    var->sqltype = HOST_VARBIN;
    var->sqllen = size;
    var->sqlvalue = reinterpret_cast<char *>(desc);
    var->sqlextname = const_cast<char *>(name);
    var->sqlextnamelen = (int16_t)strlen(name);
}

// The compact status is the first 40 bytes unchanged, the compact create-spec from 40 up to 204,
// and the 8-byte value at 204. rt_lo_unbind_stat undoes it with the same places, so the two must
// change together.
void stat_compact(const qrv_lo_stat_t *stat, uint8_t *out)
{
    memcpy(out, stat, 40);
    rt_lo_spec_compact(&stat->stat_cspec, out + 40);
    memcpy(out + 204, stat->stat_value64, 8);
}

} // namespace

// A null state is passed on as a null connection, so rt_conn_long_idents decides what holds when
// there is none.
int32_t rt_lo_long_idents(const rt_sql_state_t *state)
{
    return rt_conn_long_idents(state != nullptr ? state->connection : nullptr);
}

void rt_lo_spec_compact(const qrv_lo_create_spec_t *full, uint8_t *compact)
{
    const uint8_t *f = reinterpret_cast<const uint8_t *>(full);
    // The target may be fresh from malloc, so it is cleared first and no stray heap bytes are sent
    // in places the copies below don't cover.
    memset(compact, 0, QRV_LO_SPEC_COMPACT_SIZE);
    memcpy(compact, f, kCompactHead);
    const char *names[4] = {full->spec_name1, full->spec_name2, full->spec_name3, full->spec_name4};
    const int32_t values[3] = {full->spec_value1, full->spec_value2, full->spec_value3};
    // Each name is cut to its first QRV_LO_SHORT_NAME bytes, with no terminator added and no error
    // for a longer one.
    for (int i = 0; i < 4; i++) memcpy(compact + kCompactName[i], names[i], QRV_LO_SHORT_NAME);
    for (int i = 0; i < 3; i++) memcpy(compact + kCompactValue[i], &values[i], 4);
    memcpy(compact + kCompactValue64, full->spec_value64, 8);
    memcpy(compact + kCompactTail, full->spec_tail, sizeof full->spec_tail);
}

void rt_lo_spec_expand(qrv_lo_create_spec_t *full, const uint8_t *compact)
{
    memcpy(full, compact, kCompactHead);
    char *names[4] = {full->spec_name1, full->spec_name2, full->spec_name3, full->spec_name4};
    int32_t *values[3] = {&full->spec_value1, &full->spec_value2, &full->spec_value3};
    for (int i = 0; i < 4; i++) {
        // The compact form holds just the start of a name, so the whole field is cleared first;
        // otherwise the end of an earlier, longer name would remain behind the new one.
        memset(names[i], 0, 128);
        memcpy(names[i], compact + kCompactName[i], QRV_LO_SHORT_NAME);
    }
    for (int i = 0; i < 3; i++) memcpy(values[i], compact + kCompactValue[i], 4);
    memcpy(full->spec_value64, compact + kCompactValue64, 8);
    memcpy(full->spec_tail, compact + kCompactTail, sizeof full->spec_tail);
}

// Unlike rt_lo_def_create_spec this leaves the magic zero and sets no defaults, and a failure is
// returned but not recorded in the sqlca.
int32_t rt_lo_spec_alloc_zeroed(qrv_lo_create_spec_t **spec)
{
    if (spec == nullptr) return -406;
    *spec = static_cast<qrv_lo_create_spec_t *>(calloc(1, sizeof(qrv_lo_create_spec_t)));
    return *spec != nullptr ? 0 : -406;
}

// The new spec belongs to the caller, who releases it with qrv_lo_spec_free. *spec is written on
// success alone, so after an error it still holds its old value.
int32_t rt_lo_def_create_spec(qrv_lo_create_spec_t **spec, rt_thread_block_t *block)
{
    rt_sql_state_t *state = block != nullptr ? block->sql_state : nullptr;
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return state->sqlca->sqlcode;
    state->sqlca->sqlerrd[2] = 0;
    auto *s = static_cast<qrv_lo_create_spec_t *>(calloc(1, sizeof(qrv_lo_create_spec_t)));
    if (s == nullptr) {
        record(state, -406);
        return state->sqlca->sqlcode;
    }
    s->magic = QRV_LO_SPEC_MAGIC;
    // The fields set to -1 here differ from the zero that calloc gives the rest; the names stay
    // all zero bytes until they are set.
    int8_minus_one(&s->estbytes);
    int8_minus_one(&s->spec_size2);
    s->spec_word3 = -1;
    s->spec_tail[0] = -1;
    s->spec_tail[1] = -1;
    if (spec != nullptr) *spec = s;
    else free(s);
    rt_diag_record(state);
    return state->sqlca->sqlcode;
}

int32_t qrv_lo_def_create_spec(qrv_lo_create_spec_t **spec)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -1;
    return rt_lo_def_create_spec(spec, block);
}

int32_t qrv_lo_spec_free(qrv_lo_create_spec_t *spec)
{
    if (spec == nullptr) return -1;
    // The magic is changed before the block goes back to the heap, so it no longer reads as a live
    // spec.
    spec->magic = QRV_LO_SPEC_FREED;
    free(spec);
    return 0;
}

// The getters return -1 for a bad handle, but -1 can also be the stored value: spec_word3 is -1 in
// a default create-spec. A caller can't tell the two apart from the result.
#define SPEC_WORD(set, get, field)                                                                                  \
    int32_t set(qrv_lo_create_spec_t *spec, int32_t value)                                                         \
    {                                                                                                              \
        if (!spec_ok(spec)) return -1;                                                                             \
        spec->field = value;                                                                                       \
        return 0;                                                                                                  \
    }                                                                                                              \
    int32_t get(qrv_lo_create_spec_t *spec) { return spec_ok(spec) ? spec->field : -1; }

SPEC_WORD(qrv_lo_specset_flags, qrv_lo_specget_flags, flags)
SPEC_WORD(qrv_lo_specset_word2, qrv_lo_specget_word2, spec_word2)
SPEC_WORD(qrv_lo_specset_word3, qrv_lo_specget_word3, spec_word3)
#undef SPEC_WORD

int32_t qrv_lo_specset_estbytes(qrv_lo_create_spec_t *spec, const qrv_int8_t *value)
{
    if (!spec_ok(spec) || value == nullptr) return -1;
    spec->estbytes = *value;
    return 0;
}

int32_t qrv_lo_specget_estbytes(qrv_lo_create_spec_t *spec, qrv_int8_t *value)
{
    if (!spec_ok(spec) || value == nullptr) return -1;
    *value = spec->estbytes;
    return 0;
}

int32_t qrv_lo_specset_size2(qrv_lo_create_spec_t *spec, const qrv_int8_t *value)
{
    if (!spec_ok(spec) || value == nullptr) return -1;
    spec->spec_size2 = *value;
    return 0;
}

int32_t qrv_lo_specget_size2(qrv_lo_create_spec_t *spec, qrv_int8_t *value)
{
    if (!spec_ok(spec) || value == nullptr) return -1;
    *value = spec->spec_size2;
    return 0;
}

int32_t qrv_lo_specset_name(qrv_lo_create_spec_t *spec, const char *name)
{
    if (!spec_ok(spec) || name == nullptr) return -1;
    // The length is bounded by the field, so a longer name is cut without error. A shorter one is
    // filled up with blanks: "abc" is stored as three letters and then blanks. A name that fills
    // the field has no terminator, so the field must not be read as a C string.
    size_t n = strnlen(name, sizeof spec->spec_name1);
    memset(spec->spec_name1, ' ', sizeof spec->spec_name1);
    memcpy(spec->spec_name1, name, n);
    return 0;
}

int32_t qrv_lo_specget_name(qrv_lo_create_spec_t *spec, char *buf, int32_t length)
{
    if (length < 1) return -1;
    if (!spec_ok(spec) || buf == nullptr) return -1;
    // The copy always ends in a terminator, which costs one byte: length 20 gives 19 characters,
    // and 200 is held to 128, giving 127. Blank filling is copied too and is not trimmed.
    int32_t n = length > 127 ? 128 : length;
    memcpy(buf, spec->spec_name1, (size_t)n);
    buf[n - 1] = '\0';
    return 0;
}

int32_t qrv_lo_stat_free(qrv_lo_stat_t *stat)
{
    if (stat == nullptr) return -1;
    stat->magic = QRV_LO_STAT_FREED;
    free(stat);
    return 0;
}

int32_t qrv_lo_stat_int8(qrv_lo_stat_t *stat, qrv_int8_t *out)
{
    if (!stat_ok(stat) || out == nullptr) return -1;
    *out = stat->stat_int8;
    return 0;
}

// As with the create-spec words, -1 means either a bad handle or a stored -1.
int32_t qrv_lo_stat_word1(qrv_lo_stat_t *stat) { return stat_ok(stat) ? stat->stat_word[0] : -1; }
int32_t qrv_lo_stat_word2(qrv_lo_stat_t *stat) { return stat_ok(stat) ? stat->stat_word[1] : -1; }
int32_t qrv_lo_stat_word3(qrv_lo_stat_t *stat) { return stat_ok(stat) ? stat->stat_word[2] : -1; }
int32_t qrv_lo_stat_word4(qrv_lo_stat_t *stat) { return stat_ok(stat) ? stat->stat_word[3] : -1; }
int32_t qrv_lo_stat_word5(qrv_lo_stat_t *stat) { return stat_ok(stat) ? stat->stat_word[4] : -1; }
int32_t qrv_lo_stat_word6(qrv_lo_stat_t *stat) { return stat_ok(stat) ? stat->stat_word[5] : -1; }

// The result points into the status handle. It lives until qrv_lo_stat_free and must not be passed
// to qrv_lo_spec_free, as it is no heap block of its own.
qrv_lo_create_spec_t *qrv_lo_stat_cspec(qrv_lo_stat_t *stat) { return stat_ok(stat) ? &stat->stat_cspec : nullptr; }

/* ---- binding ---- */

int32_t rt_lo_bind_spec(sqlvar *var, var_desc_t *desc, qrv_lo_create_spec_t *spec, rt_sql_state_t *state)
{
    desc->flags = 0;
    // With long identifiers the caller's spec is bound in place, so a returned value lands in it
    // directly. Otherwise a compact heap copy is bound, and rt_lo_unbind_spec must follow to bring
    // the result back and free it.
    if (rt_lo_long_idents(state)) {
        bind_common(var, desc, spec, QRV_LO_SPEC_SIZE, "qrv_lo_spec");
        return 0;
    }
    auto *compact = static_cast<uint8_t *>(malloc(QRV_LO_SPEC_COMPACT_SIZE));
    // On this path desc->buffer has not been set, so the descriptor must not go to
    // rt_lo_unbind_spec unless its buffer was null beforehand.
    if (compact == nullptr) {
        record(state, -406);
        return -1;
    }
    rt_lo_spec_compact(spec, compact);
    bind_common(var, desc, compact, QRV_LO_SPEC_COMPACT_SIZE, "qrv_lo_spec");
    return 0;
}

int32_t rt_lo_bind_stat(sqlvar *var, var_desc_t *desc, qrv_lo_stat_t *stat, rt_sql_state_t *state)
{
    desc->flags = 0;
    if (rt_lo_long_idents(state)) {
        bind_common(var, desc, stat, QRV_LO_STAT_SIZE, "qrv_lo_stat");
        return 0;
    }
    auto *compact = static_cast<uint8_t *>(malloc(QRV_LO_STAT_COMPACT_SIZE));
    if (compact == nullptr) {
        record(state, -406);
        return -1;
    }
    stat_compact(stat, compact);
    bind_common(var, desc, compact, QRV_LO_STAT_COMPACT_SIZE, "qrv_lo_stat");
    return 0;
}

// The large-object handle has one form for all servers, so it is bound in place and needs no
// unbinding.
void rt_lo_bind_handle(sqlvar *var, var_desc_t *desc, void *handle)
{
    bind_common(var, desc, handle, QRV_LO_HANDLE_SIZE, "blob");
}

void rt_lo_unbind_spec(rt_sql_state_t *state, var_desc_t *desc, qrv_lo_create_spec_t *spec)
{
    // A buffer that is the caller's own handle was bound in place and must not be freed here. The
    // pointer comparison catches that even if the capability reads differently now than when the
    // binding was made, for example after the connection is gone.
    if (rt_lo_long_idents(state) || desc == nullptr || desc->buffer == nullptr ||
        desc->buffer == reinterpret_cast<char *>(spec))
        return;
    // Any other used length means that no whole compact spec is there; the caller's spec then
    // keeps its contents, while the copy is still freed.
    if (spec != nullptr && desc->used == QRV_LO_SPEC_COMPACT_SIZE)
        rt_lo_spec_expand(spec, reinterpret_cast<const uint8_t *>(desc->buffer));
    free(desc->buffer);
    // Clearing the buffer makes a second unbind return at the top.
    desc->buffer = nullptr;
}

void rt_lo_unbind_stat(rt_sql_state_t *state, var_desc_t *desc, qrv_lo_stat_t *stat)
{
    if (rt_lo_long_idents(state) || desc == nullptr || desc->buffer == nullptr ||
        desc->buffer == reinterpret_cast<char *>(stat))
        return;
    if (stat != nullptr && desc->used == QRV_LO_STAT_COMPACT_SIZE) {
        const uint8_t *c = reinterpret_cast<const uint8_t *>(desc->buffer);
        // The inverse of stat_compact: the head, the spec from 40, and the 8-byte value from 204.
        memcpy(stat, c, 40);
        rt_lo_spec_expand(&stat->stat_cspec, c + 40);
        memcpy(stat->stat_value64, c + 204, 8);
    }
    free(desc->buffer);
    desc->buffer = nullptr;
}
