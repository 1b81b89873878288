/*
** The by-reference statement interface: a host program whose arguments are
** all addresses and whose names and texts are blank-padded fields declares
** its host variables into the thread's input and output lists, builds item
** lists for the descriptor statements, and runs statements, cursors,
** transactions and connections by name. Also the path base name, the
** WHENEVER STOP report and the fatal runtime-error exit.
** Every length comes from the program: negative lengths count as 0, names
** are bounded (128 characters) before they are copied, and list entries
** are only read within the count the list was reserved for.
*/
#include "sqlclient/stmt/rt_hostref_stmt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "locale/core/gl_mbwc.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_describe.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_put.h"
#include "sqlclient/stmt/rt_static.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/rt_txn.h"
#include "sqlclient/types/rt_types.h"

namespace {

// Longest name accepted, without the NUL: the work buffers have k_name_max + 1 bytes, so exactly
// 128 characters still fit.
constexpr int32_t k_name_max = 128;
constexpr int32_t k_e_nomem = -406;
constexpr int32_t k_e_stmt_name = -484;
constexpr int32_t k_e_desc_name = -483;
constexpr int32_t k_e_list_full = -428;
constexpr int32_t k_e_int_len = -430;
constexpr int32_t k_e_float_len = -431;
constexpr int32_t k_e_date_len = -432;
// Index and mask of the capability bit that current_has_bigint tests in the connection's caps:
// byte 6, bit 0x02.
constexpr uint8_t k_bigint_byte = 6;
constexpr uint8_t k_bigint_bit = 0x02;

/* A host-variable list of the SQL state: the input list in desc_a, the
** output list in desc_b; rest holds the reserved count and the array's
** capacity, desc_counts the fill counters. */
struct list_ref {
    // Its rest bytes hold two 32-bit words: word 0 the reserved count, word 1 the capacity of
    // entries.
    rt_desc_area_t *area;
    // Entries bound since the last reserve. It must stay at or below word 0, which bind_one checks
    // before it takes an entry.
    int32_t *fill;
};

// Both members point into the thread's state, so a write through the returned pair changes the
// list itself.
list_ref list_of(rt_sql_state_t *st, bool input)
{
    return input ? list_ref{&st->desc_a, &st->desc_counts[0]} : list_ref{&st->desc_b, &st->desc_counts[1]};
}

int32_t list_word(const rt_desc_area_t *a, int32_t i)
{
    int32_t w;
    // Copied bytewise, so the word needs no alignment inside rest.
    memcpy(&w, a->rest + 4 * i, sizeof w);
    return w;
}

void list_set_word(rt_desc_area_t *a, int32_t i, int32_t w) { memcpy(a->rest + 4 * i, &w, sizeof w); }

/* The list as an sqlda header for one statement call. */
sqlda list_header(rt_sql_state_t *st, bool input)
{
    list_ref l = list_of(st, input);
    sqlda h;
    memset(&h, 0, sizeof h);
    // The header borrows the list's array, it does not copy it. It goes stale when list_reserve
    // replaces the array.
    h.sqlvarp = static_cast<sqlvar *>(l.area->entries);
    // The count is the reserved one, not the fill counter: with 3 reserved and 2 bound, the call
    // sees 3 entries, the last one zeroed. The narrowing loses nothing because list_reserve caps
    // the count at INT16_MAX.
    h.sqld = (int16_t)(h.sqlvarp != nullptr ? list_word(l.area, 0) : 0);
    h.sqldalloc = (int16_t)list_word(l.area, 1);
    return h;
}

// The first error wins: a later failure does not replace a code still pending, so the cause of a
// chain of failed binds stays visible.
void record_pending(rt_sql_state_t *st, int32_t code)
{
    if (st->pending_error == 0) st->pending_error = code;
}

// Empties the list and makes room for n entries. An array that is large enough is reused: with
// capacity 10 and n = 4, word 0 becomes 4, word 1 stays 10 and the first four entries are zeroed.
int32_t list_reserve(rt_sql_state_t *st, bool input, int32_t n)
{
    list_ref l = list_of(st, input);
    if (n < 0) n = 0;
    // The counts end up in the 16-bit sqld and sqldalloc of an sqlda.
    if (n > INT16_MAX) n = INT16_MAX;
    int32_t cap = list_word(l.area, 1);
    if (n > cap || l.area->entries == nullptr) {
        // A new block instead of realloc, as the old entries are not carried over. With n = 0 and
        // no array yet nothing is allocated.
        void *grown = n > 0 ? calloc((size_t)n, sizeof(sqlvar)) : nullptr;
        // On failure the old array goes too and both words become 0, so later binds find nothing
        // reserved and are turned away instead of writing into a list that is too small.
        if (n > 0 && grown == nullptr) {
            free(l.area->entries);
            l.area->entries = nullptr;
            list_set_word(l.area, 0, 0);
            list_set_word(l.area, 1, 0);
            *l.fill = 0;
            record_pending(st, k_e_nomem);
            return k_e_nomem;
        }
        if (grown != nullptr) {
            free(l.area->entries);
            l.area->entries = grown;
            // The capacity changes only together with the array, so word 1 matches what was
            // allocated.
            list_set_word(l.area, 1, n);
        }
    }
    /* The reserved entries start empty: one reserved but never bound is an
    ** entry without data, not a stale variable. */
    if (n > 0 && l.area->entries != nullptr) memset(l.area->entries, 0, (size_t)n * sizeof(sqlvar));
    // Without an array the count must be 0, since list_header and bind_one take word 0 as the
    // number of readable entries.
    list_set_word(l.area, 0, l.area->entries != nullptr ? n : 0);
    *l.fill = 0;
    return 0;
}

int32_t current_has_bigint(rt_sql_state_t *st)
{
    // Without a state or a connection the answer is 0, and an 8-byte HOST_BIGINT is then turned
    // into HOST_LONG by fix_one.
    rt_connection_t *c = st != nullptr ? st->connection : nullptr;
    return c != nullptr && (c->caps[k_bigint_byte] & k_bigint_bit) != 0;
}

// Makes the type code agree with the variable's real length, or returns an error and leaves the
// code alone. The switch looks at the low byte, but a rewritten code is stored bare, so any higher
// bits of *type are lost in that case.
int32_t fix_one(int16_t *type, int32_t len, int32_t bigint)
{
    int32_t t = *type & 0xff;
    switch (t) {
    case HOST_SHORT:
    case HOST_INT:
    case HOST_LONG:
        // The length decides, not the declared type: HOST_LONG with length 4 becomes HOST_INT and
        // with length 2 HOST_SHORT. Any other length, 8 included, gives -430.
        if (len == 4) *type = HOST_INT;
        else if (len == 2) *type = HOST_SHORT;
        else return k_e_int_len;
        return 0;
    case HOST_FLOAT:
    case HOST_DOUBLE:
        // The same rule for floating point: HOST_FLOAT with length 8 becomes HOST_DOUBLE, and a
        // length other than 8 or 4 gives -431.
        if (len == 8) *type = HOST_DOUBLE;
        else if (len == 4) *type = HOST_FLOAT;
        else return k_e_float_len;
        return 0;
    case HOST_DATE:
        // A date has one valid size, so the type is checked and never rewritten.
        return len == 4 ? 0 : k_e_date_len;
    case HOST_BIGINT:
        // An 8-byte integer keeps its type when the connection has the capability. Without it the
        // chain below stores HOST_LONG, and a second pass over that entry would fail with -430, as
        // the HOST_LONG case takes lengths 4 and 2 alone.
        if (bigint && len == 8) return 0;
        if (len == 4) *type = HOST_INT;
        else if (len == 2) *type = HOST_SHORT;
        else if (!bigint && len == 8) *type = HOST_LONG;
        else return k_e_int_len;
        return 0;
    default:
        // Other types pass unchecked, whatever their length.
        return 0;
    }
}

// Fills the next free entry of the input or output list. The list must have been reserved first:
// without a reserve the count is 0 and the first bind already counts as one too many.
int32_t bind_one(bool input, int32_t type, void *addr, int32_t len, int32_t ind_type, void *ind_addr,
                 int32_t ind_len)
{
    rt_sql_state_t *st = rt_sql_state();
    // There is no state to record the error on, so the return value is the sole report.
    if (st == nullptr) return k_e_nomem;
    list_ref l = list_of(st, input);
    int32_t reserved = l.area->entries != nullptr ? list_word(l.area, 0) : 0;
    if (*l.fill >= reserved) {
        // The code returned is the one pending before this call. A first bind past the end returns
        // 0 if nothing was pending and leaves -428 in pending_error; the next one returns that
        // -428.
        int32_t before = st->pending_error;
        record_pending(st, k_e_list_full);
        return before;
    }
    // The counter advances before the entry is checked, so a rejected variable still uses up its
    // position and the following ones keep theirs.
    sqlvar *e = static_cast<sqlvar *>(l.area->entries) + (*l.fill)++;
    return hostvar_list_set(e, type, addr, len, ind_type, ind_addr, ind_len, nullptr, nullptr, nullptr, 0, 0);
}

/* The name of a blank-padded field into a work copy; -1 when it is longer
** than 128 characters. */
int32_t take_name(const char *field, const int32_t *length, char *out)
{
    int32_t n = field_text_length(field, length);
    // Checked before the copy, because out has room for 129 bytes. An empty or all-blank field is
    // not an error: it gives an empty string and 0.
    if (n > k_name_max) return -1;
    if (n > 0) memcpy(out, field, (size_t)n);
    out[n] = '\0';
    return 0;
}

/* A name check's failure set on the thread, returned. */
int32_t refuse(int32_t code)
{
    // Sets the code on the thread and hands it back, so a caller can refuse and return in one
    // statement.
    rt_set_error(code);
    return code;
}

/* A text field into the thread's scratch buffer, NUL-terminated; with
** trim its trailing blanks dropped. Null with -406 set. */
const char *take_text(const char *field, const int32_t *length, bool trim)
{
    // Without trim the full declared length is taken, trailing blanks included; a missing or
    // negative length counts as 0.
    int32_t n = trim ? field_text_length(field, length) : (length != nullptr && *length > 0 ? *length : 0);
    // The sum is formed in 64 bits: a length of 2147483647 gives 2147483648, which hostref_scratch
    // refuses, where 32 bits would overflow. The buffer is one per thread, so the next call that
    // uses it may overwrite or move this text. That is why names go into local arrays.
    char *buf = hostref_scratch((int64_t)n + 1);
    if (buf == nullptr) return nullptr;
    if (n > 0 && field != nullptr) memcpy(buf, field, (size_t)n);
    buf[n] = '\0';
    return buf;
}

// For runtime calls whose outcome is read from the thread's sqlcode; -1 stands in when there is no
// state or no sqlcode to read.
int32_t result_of(rt_sql_state_t *st) { return st != nullptr && st->sqlcode != nullptr ? *st->sqlcode : -1; }

// Adds RT_LOCATE_HOSTVAR to the kind. The two declare functions call rt_stmt_locate directly,
// without this flag.
rt_statement_t *locate(const char *name, int32_t kind)
{
    return rt_stmt_locate(0, name, kind | RT_LOCATE_HOSTVAR);
}

/* The frame of a statement on a named cursor or statement with an
** optional descriptor name: both names taken (the descriptor's checked
** first), the thread's state, the object located with the kind. */
struct named_call {
    // Both names are copies inside the frame, so they stay valid for the whole call while the
    // scratch buffer is reused.
    char name[k_name_max + 1];
    char desc[k_name_max + 1];
    rt_sql_state_t *st;
    rt_statement_t *obj;
};

/* 0 with the frame filled, else the call's result (the error set). */
int32_t named_begin(named_call *c, const char *name, const int32_t *name_len, const char *desc,
                    const int32_t *desc_len, int32_t kind)
{
    // Preset, so that a call without a descriptor argument ends up with an empty name and
    // desc_or_null gives null.
    c->desc[0] = '\0';
    // A bad descriptor name gives -483 and a bad cursor or statement name -484. With both bad,
    // -483 is reported.
    if (desc != nullptr && take_name(desc, desc_len, c->desc) != 0) return refuse(k_e_desc_name);
    if (take_name(name, name_len, c->name) != 0) return refuse(k_e_stmt_name);
    c->st = rt_sql_state();
    if (c->st == nullptr) return k_e_nomem;
    c->obj = locate(c->name, kind);
    if (c->obj == nullptr) {
        // The lookup may fail with an sqlcode of 0. Returning that would look like success and the
        // caller would go on with a null object, hence -1.
        int32_t rc = result_of(c->st);
        return rc != 0 ? rc : -1;
    }
    return 0;
}

// An all-blank descriptor field has become an empty string by now, so it counts as no descriptor.
const char *desc_or_null(const named_call &c) { return c.desc[0] != '\0' ? c.desc : nullptr; }

/* A copy of the first count entries of a list, marked as the runtime's. */
sqlda *list_copy(rt_sql_state_t *st, bool input, int32_t count, sqlda *room)
{
    sqlda h = list_header(st, input);
    // The program's count is cut to the reserved one: asking for 5 of 3 entries copies 3, which
    // keeps the memcpy inside the array.
    if (count > h.sqld) count = h.sqld;
    // Null means no variables. It is also the result of a failed allocation, which can be told
    // apart by the pending error alone.
    if (count <= 0) return nullptr;
    auto *vars = static_cast<sqlvar *>(malloc((size_t)count * sizeof(sqlvar)));
    if (vars == nullptr) {
        record_pending(st, k_e_nomem);
        return nullptr;
    }
    // A shallow copy: the entries are new, but their value and indicator pointers still lead to
    // the program's own variables, which must outlive the cursor's use of them.
    memcpy(vars, h.sqlvarp, (size_t)count * sizeof(sqlvar));
    // One mark, in the first entry, stands for the whole array.
    vars[0].sqlvflags |= RT_SQLVAR_RUNTIME_OWNED;
    memset(room, 0, sizeof *room);
    room->sqld = (int16_t)count;
    room->sqldalloc = (int16_t)count;
    room->sqlvarp = vars;
    return room;
}

/* Frees a statement's value lists that the runtime owns and forgets them. */
void drop_lists(rt_statement_t *s, rt_sql_state_t *st)
{
    sqlda_free_owned(s->stmt_inlist, st->cached_desc[0]);
    sqlda_free_owned(s->stmt_outlist, st->cached_desc[1]);
    // Cleared right after the frees, so the statement keeps neither a pointer nor a count for
    // memory that is gone.
    s->stmt_inlist = nullptr;
    s->stmt_outlist = nullptr;
    s->stmt_nin = 0;
    s->stmt_nout = 0;
}

/* The item list of the calling thread in area_b: owned array, capacity and
** count in rest. */
descr_item_t *items_of(rt_sql_state_t *st, int32_t *cap, int32_t *count)
{
    // The capacity is at offset 0 and the count at offset 4, the layout items_store writes. The
    // array is null until hostref_items_begin has allocated it.
    memcpy(cap, st->area_b.rest, sizeof *cap);
    memcpy(count, st->area_b.rest + 4, sizeof *count);
    return static_cast<descr_item_t *>(st->area_b.owned);
}

void items_store(rt_sql_state_t *st, int32_t cap, int32_t count)
{
    memcpy(st->area_b.rest, &cap, sizeof cap);
    memcpy(st->area_b.rest + 4, &count, sizeof count);
}

descr_item_t *items_for_call(rt_sql_state_t *st)
{
    // Passed when no list was ever begun, so the descriptor calls get one zeroed item instead of
    // null. It is static and shared by the threads, so nothing may write to it.
    static descr_item_t empty[1] = {};
    int32_t cap = 0, count = 0;
    descr_item_t *items = items_of(st, &cap, &count);
    return items != nullptr ? items : empty;
}

} // namespace

/* ---- lists ---- */

int32_t field_text_length(const char *field, const int32_t *length)
{
    // A NUL counts as empty in the first byte alone; one further on is kept as part of the text.
    // "AB" and two blanks with length 4 give 2, and four blanks give 0.
    if (field == nullptr || length == nullptr || *length <= 0 || field[0] == '\0') return 0;
    int32_t n = *length;
    while (n > 0 && field[n - 1] == ' ') n--;
    return n;
}

int32_t hostvar_fix_type(sqlvar *entry, int32_t length, rt_sql_state_t *state)
{
    // Looked up once and used for both the value and the indicator.
    int32_t big = current_has_bigint(state);
    int32_t rc = fix_one(&entry->sqltype, length, big);
    if (rc != 0) return rc;
    // Without an indicator address the indicator's type is not checked. When the check fails here,
    // the value's type may already have been rewritten.
    if (entry->sqlindvalue != nullptr) return fix_one(&entry->sqlindtype, entry->sqlindlen, big);
    return 0;
}

int32_t hostvar_fix_type_cur(sqlvar *entry, int32_t length)
{
    return hostvar_fix_type(entry, length, rt_sql_state());
}

// Stores addresses, not contents: the value, the indicator and the type and owner names must stay
// valid as long as the entry is used. The entry is filled even when the type check fails.
int32_t hostvar_list_set(sqlvar *e, int32_t type, void *addr, int32_t len, int32_t ind_type, void *ind_addr,
                         int32_t ind_len, char *type_name, char *owner_name, char *type_name2, int32_t src_type,
                         int32_t src_id)
{
    memset(e, 0, sizeof *e);
    e->sqltype = (int16_t)type;
    // A negative length becomes 0, which the check below refuses for integer, floating-point and
    // date types: HOST_INT with length -1 gives -430.
    e->sqllen = len < 0 ? 0 : len;
    e->sqlvalue = static_cast<char *>(addr);
    // Without an address the indicator's type and length stay 0 from the memset, whatever the
    // caller passed.
    if (ind_addr != nullptr) {
        e->sqlindtype = (int16_t)ind_type;
        e->sqlindlen = (int16_t)(ind_len < 0 ? 0 : ind_len);
        e->sqlindvalue = static_cast<char *>(ind_addr);
    }
    // type_name wins over type_name2, and an owner is taken with type_name only.
    char *tn = type_name != nullptr ? type_name : type_name2;
    if (tn != nullptr) {
        e->sqlextname = tn;
        // The bound keeps the length within the 16-bit field; a longer name is recorded as 32767
        // characters.
        e->sqlextnamelen = (int16_t)strnlen(tn, INT16_MAX);
        if (type_name != nullptr && owner_name != nullptr) {
            e->sqlextowner = owner_name;
            e->sqlextownerlen = (int16_t)strnlen(owner_name, INT16_MAX);
        }
    }
    e->sqlsrctype = (int16_t)src_type;
    e->sqlsrcid = src_id;
    rt_sql_state_t *st = rt_sql_state();
    int32_t rc = hostvar_fix_type(e, e->sqllen, st);
    // Also recorded as pending, because a host program may ignore the result of a single bind.
    if (rc != 0 && st != nullptr) record_pending(st, rc);
    return rc;
}

sqlda *hostvar_inputs_begin_cur(int32_t n)
{
    // One header per thread, overwritten by the next call. Its sqlvarp is the thread's list
    // itself, so variables bound after this call show up through the returned pointer.
    static thread_local sqlda header;
    rt_sql_state_t *st = rt_sql_state();
    if (st == nullptr) return nullptr;
    // The result is not tested: after a failed reserve the header has no entries and a count of 0,
    // and -406 is pending.
    list_reserve(st, true, n);
    header = list_header(st, true);
    return &header;
}

sqlda *hostvar_outputs_begin_cur(int32_t n)
{
    // Separate from the input header, so a caller can hold both pointers at once.
    static thread_local sqlda header;
    rt_sql_state_t *st = rt_sql_state();
    if (st == nullptr) return nullptr;
    list_reserve(st, false, n);
    header = list_header(st, false);
    return &header;
}

// A null address counts as 0, which empties the list but keeps its array for later use.
void hostref_inputs_begin(const int32_t *n) { hostvar_inputs_begin_cur(n != nullptr ? *n : 0); }
void hostref_outputs_begin(const int32_t *n) { hostvar_outputs_begin_cur(n != nullptr ? *n : 0); }

// The type and length addresses are read at once and must not be null, those of the indicator
// included, even when ind_addr is null. The addresses of the variable and the indicator are only
// stored.
int32_t hostref_bind_input(const int32_t *type, void *addr, const int32_t *len, const int32_t *ind_type,
                           void *ind_addr, const int32_t *ind_len)
{
    return bind_one(true, *type, addr, *len, *ind_type, ind_addr, *ind_len);
}

int32_t hostref_bind_input_noind(const int32_t *type, void *addr, const int32_t *len)
{
    // The null indicator address makes hostvar_list_set leave the indicator fields at 0.
    return bind_one(true, *type, addr, *len, 0, nullptr, 0);
}

// As hostref_bind_input, but into the output list, which has its own reserve and fill counter. The
// two lists can be bound in any order.
int32_t hostref_bind_output(const int32_t *type, void *addr, const int32_t *len, const int32_t *ind_type,
                            void *ind_addr, const int32_t *ind_len)
{
    return bind_one(false, *type, addr, *len, *ind_type, ind_addr, *ind_len);
}

int32_t hostref_bind_output_noind(const int32_t *type, void *addr, const int32_t *len)
{
    return bind_one(false, *type, addr, *len, 0, nullptr, 0);
}

// Starts a new item list for GET and SET DESCRIPTOR and GET DIAGNOSTICS. Items are then added one
// by one and stay in place after a call, until the next list is begun.
void hostref_items_begin(const int32_t *n)
{
    rt_sql_state_t *st = rt_sql_state();
    if (st == nullptr) return;
    int32_t want = n != nullptr && *n > 0 ? *n : 0;
    int32_t cap = 0, count = 0;
    descr_item_t *items = items_of(st, &cap, &count);
    if (items == nullptr || want > cap) {
        // One item more than asked for: with want = 3 four are allocated and the capacity is 3.
        // The extra one stays zeroed behind the last, which matters because the descriptor calls
        // get no count.
        void *grown = realloc(items, ((size_t)want + 1) * sizeof(descr_item_t));
        if (grown == nullptr) {
            // A failed realloc leaves the old block allocated, so it is freed here and the list
            // forgotten.
            free(items);
            st->area_b.owned = nullptr;
            items_store(st, 0, 0);
            rt_set_error(k_e_nomem);
            return;
        }
        st->area_b.owned = grown;
        items = static_cast<descr_item_t *>(grown);
        cap = want;
    }
    // The whole capacity is cleared, not just the part wanted, so no item of an earlier, longer
    // list remains behind the new ones.
    memset(items, 0, ((size_t)cap + 1) * sizeof(descr_item_t));
    items_store(st, cap, 0);
}

void hostref_item_add(const int16_t *item, const int32_t *host_type, const int16_t *qualifier, void *host_addr,
                      const int32_t *host_len)
{
    rt_sql_state_t *st = rt_sql_state();
    if (st == nullptr) return;
    int32_t cap = 0, count = 0;
    descr_item_t *items = items_of(st, &cap, &count);
    // An item beyond the capacity is dropped and no error is set. Writing it would use up the
    // zeroed item at the end.
    if (items == nullptr || count >= cap) return;
    descr_item_t *it = &items[count];
    it->item = *item;
    it->host_type = (int16_t)*host_type;
    it->host_addr = host_addr;
    it->host_len = *host_len;
    // The low byte decides whether the qualifier is read, so its address may be null for other
    // types.
    int32_t t = *host_type & 0xff;
    it->qualifier = (t == HOST_DATETIME || t == HOST_INTERVAL) && qualifier != nullptr ? *qualifier : 0;
    items_store(st, cap, count + 1);
}

/* ---- statements ---- */

int32_t hostref_prepare(const char *name, const char *text, const int32_t *name_len, const int32_t *text_len)
{
    char nm[k_name_max + 1];
    // The name is checked before the text is copied, so a refused name leaves the scratch buffer
    // as it was.
    if (take_name(name, name_len, nm) != 0) return refuse(k_e_stmt_name);
    const char *t = take_text(text, text_len, true);
    if (t == nullptr) return k_e_nomem;
    // The return value is not used; the outcome comes from the sqlcode that the call left on the
    // thread.
    rt_prepare(0, nm, t, nullptr, nullptr, -1, nullptr, 0);
    return result_of(rt_sql_state());
}

int32_t hostref_execute(const char *name, const int32_t *in_count, const char *in_desc, const int32_t *out_count,
                        const char *out_desc, const int32_t *name_len, const int32_t *in_desc_len,
                        const int32_t *out_desc_len, const int32_t *ind_required)
{
    char nm[k_name_max + 1], din[k_name_max + 1], dout[k_name_max + 1];
    // Descriptor names first, as in named_begin: -483 comes before -484 when several names are too
    // long.
    if (take_name(in_desc, in_desc_len, din) != 0 || take_name(out_desc, out_desc_len, dout) != 0)
        return refuse(k_e_desc_name);
    if (take_name(name, name_len, nm) != 0) return refuse(k_e_stmt_name);
    rt_sql_state_t *st = rt_sql_state();
    if (st == nullptr) return k_e_nomem;
    rt_statement_t *s = locate(nm, 1);
    if (s == nullptr) return result_of(st);
    sqlda in = list_header(st, true), out = list_header(st, false);
    // A named descriptor takes the place of the bound list. The count is merely a switch: with 3
    // variables reserved and *in_count = 1, all 3 are passed.
    bool use_in = din[0] == '\0' && *in_count > 0;
    bool use_out = dout[0] == '\0' && *out_count > 0;
    return rt_execute_st(s, use_in ? &in : nullptr, din[0] != '\0' ? din : nullptr, nullptr,
                         use_out ? &out : nullptr, dout[0] != '\0' ? dout : nullptr, *ind_required, st);
}

int32_t hostref_exec_immediate(const char *text, const int32_t *text_len)
{
    // Trailing blanks are kept here, whereas hostref_prepare drops them.
    const char *t = take_text(text, text_len, false);
    if (t == nullptr) return k_e_nomem;
    return rt_execute_immediate(t);
}

int32_t hostref_declare_text(const char *text, const char *cursor, const int32_t *in_count, const int32_t *out_count,
                             const int32_t *kind_bits, const int32_t *text_len, const int32_t *cursor_len)
{
    char nm[k_name_max + 1];
    if (take_name(cursor, cursor_len, nm) != 0) return refuse(k_e_stmt_name);
    rt_sql_state_t *st = rt_sql_state();
    if (st == nullptr) return k_e_nomem;
    const char *t = take_text(text, text_len, true);
    if (t == nullptr) return k_e_nomem;
    // Kind 0 is used for cursors throughout, kind 1 for statements.
    rt_statement_t *c = rt_stmt_locate(0, nm, 0);
    if (c == nullptr) return result_of(st);
    // The name may belong to a cursor declared earlier. It is reset and its lists are freed before
    // the new ones are attached, which would otherwise overwrite the old pointers.
    rt_stmt_reset(c, st);
    drop_lists(c, st);
    sqlda in_room, out_room;
    // The cursor outlives this call while the thread's lists are reused by the next reserve, so it
    // gets copies. The sqlda headers themselves are locals; the allocated arrays are what can be
    // kept.
    sqlda *in = list_copy(st, true, *in_count, &in_room);
    sqlda *out = list_copy(st, false, *out_count, &out_room);
    // A statement text is passed as a list of pieces that ends with null; here there is a single
    // piece.
    const char *pieces[2] = {t, nullptr};
    // The cursor pointer goes by address and may come back changed, which is why it is tested for
    // null afterwards.
    int32_t rc = rt_stmt_build_cursor(&c, nm, pieces, in, out, *kind_bits, nullptr, nullptr, nullptr, -1, 0, st);
    if (rc != 0) {
        /* The copies are the runtime's; the cursor keeps them only when
        ** DECLARE succeeded. */
        if (c != nullptr && (c->stmt_inlist == (in ? in->sqlvarp : nullptr) ||
                             c->stmt_outlist == (out ? out->sqlvarp : nullptr))) {
            drop_lists(c, st);
        } else {
            if (in != nullptr) free(in->sqlvarp);
            if (out != nullptr) free(out->sqlvarp);
        }
    }
    return rc;
}

int32_t hostref_declare_stmt(const char *cursor, const char *stmt, const int32_t *kind_bits, const int32_t *cursor_len,
                             const int32_t *stmt_len)
{
    char cn[k_name_max + 1], sn[k_name_max + 1];
    if (take_name(cursor, cursor_len, cn) != 0 || take_name(stmt, stmt_len, sn) != 0) return refuse(k_e_stmt_name);
    rt_sql_state_t *st = rt_sql_state();
    if (st == nullptr) return k_e_nomem;
    rt_statement_t *c = rt_stmt_locate(0, cn, 0);
    // The statement is looked up only once the cursor is found, so a failure for the cursor is not
    // overwritten by a second lookup before result_of reads it.
    rt_statement_t *p = c != nullptr ? rt_stmt_locate(0, sn, 1) : nullptr;
    if (c == nullptr || p == nullptr) return result_of(st);
    return rt_cursor_declare_st(c, cn, p, *kind_bits, 0, st);
}

int32_t hostref_open(const char *cursor, const int32_t *count, const char *desc, const int32_t *mode,
                     const int32_t *cursor_len, const int32_t *desc_len, const int32_t *variant)
{
    named_call c;
    int32_t rc = named_begin(&c, cursor, cursor_len, desc, desc_len, 0);
    if (rc != 0) return rc;
    sqlda in = list_header(c.st, true);
    // Unlike in hostref_execute, the list and the descriptor name do not exclude each other here:
    // both are passed on if both are given.
    return rt_cursor_open_st(c.obj, *count > 0 ? &in : nullptr, desc_or_null(c), nullptr, *mode, *variant, c.st);
}

int32_t hostref_fetch(const char *cursor, const int32_t *out_count, const int32_t *pos_count,
                      const int32_t *direction, const int32_t *position, const int32_t *ind_required,
                      const char *desc, const int32_t *cursor_len, const int32_t *desc_len)
{
    named_call c;
    int32_t rc = named_begin(&c, cursor, cursor_len, desc, desc_len, 0);
    if (rc != 0) return rc;
    // The input list serves the fetch position and is used when *pos_count is positive; the output
    // list receives the row.
    sqlda in = list_header(c.st, true), out = list_header(c.st, false);
    rt_fetch_spec_t spec;
    spec.position = *position;
    spec.direction = *direction;
    spec.ind_required = *ind_required;
    return rt_cursor_fetch_st(0, c.obj, *pos_count > 0 ? &in : nullptr, *out_count > 0 ? &out : nullptr,
                              desc_or_null(c), &spec, c.st);
}

int32_t hostref_put(const char *cursor, const int32_t *count, const char *desc, const int32_t *cursor_len,
                    const int32_t *desc_len)
{
    named_call c;
    int32_t rc = named_begin(&c, cursor, cursor_len, desc, desc_len, 0);
    if (rc != 0) return rc;
    sqlda in = list_header(c.st, true);
    // This call takes no state argument, so the one in the frame serves for the lookup and the
    // list header.
    return rt_cursor_put(0, c.obj, *count > 0 ? &in : nullptr, desc_or_null(c));
}

int32_t hostref_close(const char *cursor, const int32_t *length)
{
    named_call c;
    // Without a descriptor argument the frame's descriptor name stays empty.
    int32_t rc = named_begin(&c, cursor, length, nullptr, nullptr, 0);
    return rc != 0 ? rc : rt_cursor_close(0, c.obj);
}

int32_t hostref_flush(const char *cursor, const int32_t *length)
{
    named_call c;
    int32_t rc = named_begin(&c, cursor, length, nullptr, nullptr, 0);
    return rc != 0 ? rc : rt_cursor_flush(0, c.obj);
}

int32_t hostref_free(const char *name, const int32_t *length)
{
    named_call c;
    // Kind 2 is used here alone; the cursor calls pass 0 and the statement calls 1.
    int32_t rc = named_begin(&c, name, length, nullptr, nullptr, 2);
    if (rc != 0) return rc;
    rt_stmt_reset(c.obj, c.st);
    // Reads and clears fields of the object, so it must run before the object is freed below.
    drop_lists(c.obj, c.st);
    return rt_cursor_free_st(c.obj, c.st);
}

int32_t hostref_describe_into(const char *stmt, const char *desc, const int32_t *stmt_len, const int32_t *desc_len)
{
    named_call c;
    int32_t rc = named_begin(&c, stmt, stmt_len, desc, desc_len, 1);
    if (rc != 0) return rc;
    // The name is passed as it stands, so a blank field arrives as an empty string and not as
    // null.
    return rt_describe_st(c.obj, nullptr, c.desc, c.st);
}

int32_t hostref_exec_static(const char *text, const int32_t *in_count, const int32_t *text_len)
{
    rt_sql_state_t *st = rt_sql_state();
    if (st == nullptr) return k_e_nomem;
    const char *t = take_text(text, text_len, true);
    if (t == nullptr) return k_e_nomem;
    const char *pieces[2] = {t, nullptr};
    // A local slot, so nothing stored in it carries over to the next call.
    rt_stmt_slot_t slot = {-1, -1};
    sqlda in = list_header(st, true);
    bool use = *in_count > 0;
    // The header is taken apart into a count and an array. If the list is not used, both are
    // passed as empty.
    return rt_execute_static_st(&slot, pieces, use ? in.sqld : 0, use ? in.sqlvarp : nullptr, nullptr, nullptr,
                                nullptr, nullptr, 0, 0, st);
}

int32_t hostref_exec_static_into(const char *text, const int32_t *in_count, const int32_t *out_count,
                                 const int32_t *ind_required, const int32_t *text_len)
{
    rt_sql_state_t *st = rt_sql_state();
    if (st == nullptr) return k_e_nomem;
    // The text keeps its trailing blanks here, unlike in the two neighbouring functions.
    const char *t = take_text(text, text_len, false);
    if (t == nullptr) return k_e_nomem;
    const char *pieces[2] = {t, nullptr};
    sqlda in = list_header(st, true), out = list_header(st, false);
    // Any count other than 0 switches the list on, a negative one included; hostref_exec_static_ex
    // asks for a positive one.
    bool ui = *in_count != 0, uo = *out_count != 0;
    return rt_select_into_static_st(pieces, ui ? in.sqld : 0, ui ? in.sqlvarp : nullptr, uo ? out.sqld : 0,
                                    uo ? out.sqlvarp : nullptr, *ind_required, nullptr, 0, st);
}

int32_t hostref_exec_static_ex(const char *text, const int32_t *in_count, const int32_t *out_count,
                               const int32_t *ind_required, const int32_t *text_len)
{
    rt_sql_state_t *st = rt_sql_state();
    if (st == nullptr) return k_e_nomem;
    const char *t = take_text(text, text_len, true);
    if (t == nullptr) return k_e_nomem;
    const char *pieces[2] = {t, nullptr};
    sqlda in = list_header(st, true), out = list_header(st, false);
    bool ui = *in_count > 0, uo = *out_count > 0;
    return rt_exec_procedure_into_static(0, nullptr, pieces, ui ? in.sqld : 0, ui ? in.sqlvarp : nullptr,
                                         uo ? out.sqld : 0, uo ? out.sqlvarp : nullptr, 0, *ind_required, 1);
}

int32_t hostref_execute_file(const char *file, const int32_t *length)
{
    // The file name goes through the scratch buffer, so the limit of 128 characters for names does
    // not apply.
    const char *t = take_text(file, length, true);
    if (t == nullptr) return k_e_nomem;
    return rt_execute_file(t);
}

int32_t hostref_database(const char *name, const int32_t *mode, const int32_t *length)
{
    char nm[k_name_max + 1];
    if (take_name(name, length, nm) != 0) return refuse(k_e_stmt_name);
    return rt_database_open(nm, *mode);
}

int32_t hostref_begin_work(void) { return rt_begin_work_plain(); }
int32_t hostref_commit(void) { return rt_commit_work(); }
int32_t hostref_rollback(void) { return rt_rollback_work(); }
int32_t hostref_close_database(void) { return rt_database_close(); }

int32_t hostref_connect(const int32_t *kind, const char *target, const char *name, const char *user,
                        const char *password, const int32_t *options, const int32_t *target_len,
                        const int32_t *name_len, const int32_t *user_len, const int32_t *password_len)
{
    // The target may have twice the length of a name, 256 characters, and so cannot go through
    // take_name; the other three fields keep the limit of 128.
    char tg[k_name_max * 2 + 1], nm[k_name_max + 1], us[k_name_max + 1], pw[k_name_max + 1];
    int32_t tl = field_text_length(target, target_len);
    if (tl > (int32_t)sizeof tg - 1) return refuse(k_e_stmt_name);
    if (tl > 0) memcpy(tg, target, (size_t)tl);
    tg[tl] = '\0';
    if (take_name(name, name_len, nm) != 0 || take_name(user, user_len, us) != 0 ||
        take_name(password, password_len, pw) != 0)
        return refuse(k_e_stmt_name);
    rt_credentials_t *cred = nullptr;
    // Either field is enough: a password without a user also makes credentials. With both blank
    // none are passed.
    if (us[0] != '\0' || pw[0] != '\0') {
        cred = rt_credentials_make(us, pw);
        if (cred == nullptr) return refuse(k_e_nomem);
    }
    // The target counts for kind 0 alone; for other kinds it is length-checked but passed as null.
    int32_t rc = rt_connect(0, *kind, *kind == 0 ? tg : nullptr, nm[0] != '\0' ? nm : nullptr, cred, *options);
    memset(pw, 0, sizeof pw);
    // The credentials belong to this function and are released whether or not the connection was
    // made.
    rt_credentials_free(&cred);
    (void)rc;
    // The program gets the sqlcode left on the thread, not rc.
    return result_of(rt_sql_state());
}

int32_t hostref_disconnect(const int32_t *kind, const char *name, const int32_t *length)
{
    char nm[k_name_max + 1];
    if (take_name(name, length, nm) != 0) return refuse(k_e_stmt_name);
    // A blank name becomes null, so *kind alone tells which connection is meant.
    return rt_disconnect(*kind, nm[0] != '\0' ? nm : nullptr, 0, 0);
}

int32_t hostref_set_connection(const int32_t *kind, const char *name, const int32_t *length)
{
    char nm[k_name_max + 1];
    if (take_name(name, length, nm) != 0) return refuse(k_e_stmt_name);
    return rt_set_connection(*kind, nm[0] != '\0' ? nm : nullptr, 0);
}

int32_t hostref_descr_allocate(const char *name, const int32_t *count, const int32_t *length)
{
    char nm[k_name_max + 1];
    // Descriptor names that are too long are refused with -483, where cursor, statement and
    // connection names give -484.
    if (take_name(name, length, nm) != 0) return refuse(k_e_desc_name);
    return rt_descr_allocate(nm, *count);
}

int32_t hostref_descr_deallocate(const char *name, const int32_t *length)
{
    char nm[k_name_max + 1];
    if (take_name(name, length, nm) != 0) return refuse(k_e_desc_name);
    return rt_descr_deallocate(nm);
}

/* GET or SET DESCRIPTOR with the thread's item list. */
static int32_t descr_items(const char *name, const int32_t *index, const int32_t *standard, const int32_t *length,
                           bool set)
{
    char nm[k_name_max + 1];
    if (take_name(name, length, nm) != 0) return refuse(k_e_desc_name);
    rt_sql_state_t *st = rt_sql_state();
    if (st == nullptr) return k_e_nomem;
    // The list is passed without being used up, so one list can serve several calls, for instance
    // with a changing *index.
    descr_item_t *items = items_for_call(st);
    return set ? rt_descr_set(1, nm, *index, items, *standard) : rt_descr_get(1, nm, *index, items, *standard);
}

int32_t hostref_descr_get(const char *name, const int32_t *index, const int32_t *standard, const int32_t *length)
{
    return descr_items(name, index, standard, length, false);
}

int32_t hostref_descr_set(const char *name, const int32_t *index, const int32_t *standard, const int32_t *length)
{
    return descr_items(name, index, standard, length, true);
}

int32_t hostref_get_diagnostics(const int32_t *count)
{
    rt_sql_state_t *st = rt_sql_state();
    if (st == nullptr) return k_e_nomem;
    int32_t cap = 0, n = 0;
    descr_item_t *items = items_of(st, &cap, &n);
    // One item more than the list holds, zeroed. With an empty list the size is therefore still
    // not 0, and a null result does mean that memory ran out.
    auto *diag = static_cast<rt_diag_item_t *>(calloc((size_t)n + 1, sizeof(rt_diag_item_t)));
    if (diag == nullptr) return refuse(k_e_nomem);
    for (int32_t i = 0; i < n; i++) {
        diag[i].address = items[i].host_addr;
        diag[i].item = items[i].item;
        diag[i].host_type = items[i].host_type;
        diag[i].length = items[i].host_len;
    }
    int32_t rc = rt_get_diagnostics_api(nullptr, diag, *count);
    free(diag);
    return rc;
}

void hostref_whenever_stop(void) { sqlca_dump_stop(); }

/* ---- small runtime functions ---- */

/* The path is read character by character in the client code set: a '/'
** or '\\' byte that is the second byte of a wider character (as in
** Shift-JIS) separates nothing. A byte that starts no valid character
** counts as one character, as in a single-byte code set. */
char *path_base_name(char *path)
{
    // The result points into the path given, nothing is copied. "C:\dir\file" gives "file",
    // "C:file" gives "file", and "dir/" gives the empty string at the end.
    if (path == nullptr) return nullptr;
    char *base = path;
    // Reading path[1] is within the string, because the first byte was found to be a letter and so
    // not the final NUL.
    if (((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':')
        base = path + 2;
    GlLocale *ctx = rt_thread_locale()->context;
    // The thread may not have a locale yet; it is then set up and the context read again.
    if (ctx == nullptr && rt_locale_ready() == 0) ctx = rt_thread_locale()->context;
    bool single = rt_context_single_byte(ctx) != 0;
    for (char *p = base; *p != '\0';) {
        int32_t len = 1;
        if (!single) {
            // At most four bytes are offered and none behind the NUL, so a character cut off at
            // the end of the path cannot carry the scan past it.
            len = gl_full_mblen(ctx, p, (int32_t)strnlen(p, 4));
            if (len < 1) len = 1;
        }
        // In Shift-JIS the bytes 0x83 0x5C are one character whose second byte looks like a
        // backslash. Its length is 2, so it is stepped over as a whole and base does not move.
        if (len == 1 && (*p == '/' || *p == '\\')) base = p + 1;
        p += len;
    }
    return base;
}

void rt_fatal_exit(const char *message)
{
    fprintf(stderr, "\nZANTIQ RUNTIME ERROR\n");
    fprintf(stderr, "ZANTIQ: %s\n", message != nullptr ? message : "");
    // Flushed before the exit, so the message is out before any exit handler runs.
    fflush(stderr);
    exit(1);
}

void rt_whenever_stop(void) { sqlca_dump_stop(); }

rt_thread_block_t *rt_thread_state_api(void) { return rt_thread_state(); }

descr_item_short_t *descr_items_short_alloc(int32_t n)
{
    // Null stands for a count of 0 or less as well as for a failed allocation. The items are not
    // initialized, so each must be filled before use; the caller owns the block.
    if (n <= 0) return nullptr;
    return static_cast<descr_item_short_t *>(malloc((size_t)n * sizeof(descr_item_short_t)));
}

void descr_item_fill(descr_item_t *item, int16_t code, int16_t host_type, int16_t qualifier, void *addr, int32_t len)
{
    item->host_addr = addr;
    item->item = code;
    item->host_type = host_type;
    item->host_len = len;
    // The type is compared whole, without the 0xff mask of hostref_item_add, so a date-time type
    // with higher bits set gets a qualifier of 0.
    item->qualifier = (host_type == HOST_DATETIME || host_type == HOST_INTERVAL) ? qualifier : 0;
}

// The same as descr_item_fill for the short item form, whose length has 16 bits; the caller must
// pass one that fits.
void descr_item_short_fill(descr_item_short_t *item, int16_t code, int16_t host_type, int16_t qualifier, void *addr,
                           int16_t len)
{
    item->host_addr = addr;
    item->item = code;
    item->host_type = host_type;
    item->host_len = len;
    item->qualifier = (host_type == HOST_DATETIME || host_type == HOST_INTERVAL) ? qualifier : 0;
}

int32_t stmtname_describe_input(const char *name, sqlda **out, const char *descname)
{
    rt_statement_t *s = rt_stmt_locate(0, name, 1 | RT_LOCATE_HOSTVAR);
    // When the statement is not found, *out is left untouched and the result is the sqlcode of the
    // lookup.
    return s == nullptr ? result_of(rt_sql_state()) : rt_describe_input(0, s, out, descname);
}

int32_t stmtname_describe_output(const char *name, sqlda **out, const char *descname)
{
    // Looked up the same way as for the input side, with the statement kind and the host-variable
    // flag that locate would add.
    rt_statement_t *s = rt_stmt_locate(0, name, 1 | RT_LOCATE_HOSTVAR);
    return s == nullptr ? result_of(rt_sql_state()) : rt_describe_output(0, s, out, descname);
}
