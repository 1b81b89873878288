/*
** DESCRIBE: the column records of a statement's describe reply (or its
** input description, asked for with message 124) become `sqlvar` entries,
** in a new `sqlda` block or in a named system descriptor area.
**
** What is distrusted: the sizes of a new block are summed in 64 bits from
** names that lie inside the statement's name table (the describe reader
** checked every offset and keeps a 0 byte after the table); a block above
** 2^31 - 1 bytes is refused. A named area is changed only when everything
** it will hold could be allocated, so a failed DESCRIBE leaves it as it
** was.
*/
#include "sqlclient/stmt/rt_describe.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sqlclient/complex/rt_collstmt.h"
#include "sqlclient/core/rt_csconv.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_sysdesc.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"

namespace
{

// E_NOMEM also reports a block that would be too large or would need more entries than an int16_t
// can count, not only a failed allocation.
constexpr int32_t E_NOMEM = -406;
constexpr int32_t E_NOT_PREPARED = -410;
constexpr int32_t E_NO_DESCRIPTOR = -469;
constexpr int32_t E_TOO_FEW = -479;
// Set by common_checks while the PREPARE behind the statement has not been sent, as there are no
// column records to read yet.
constexpr int32_t E_DEFERRED = -1826;
constexpr int32_t E_NO_INPUT_DESCRIBE = -22558;

constexpr int32_t MSG_DESCRIBE_INPUT = 124;

/* sqlvflags bits of a system descriptor entry. */
constexpr int32_t VF_VALUE = 0x1;
// The one flag that survives a refill of an entry: fill_area masks the old flags with it and
// builds the others again.
constexpr int32_t VF_INDVALUE = 0x2;
constexpr int32_t VF_NAME = 0x4;
constexpr int32_t VF_OWNER = 0x8;
constexpr int32_t VF_TYPENAME = 0x10;
constexpr int32_t VF_LENGTH_FOLLOWS = 0x20;
// Lives in sqlvflags. The same value 0x100 is also or'ed into sqltype by fill_area, so check which
// field is being read.
constexpr int32_t VF_NOT_NULL = 0x100;

constexpr int64_t BLOCK_MAX = INT32_MAX;

void set_code(rt_sql_state_t *state, int32_t code) { rt_state_set_code(state, code); }

int32_t result_of(const rt_sql_state_t *state) { return rt_state_result(state); }

bool listed(const rt_statement_t *stmt, rt_sql_state_t *state) { return rt_stmt_listed(stmt, state); }

// Rounds up to a multiple of 8: 20 gives 24, and 24 stays 24.
int64_t round8(int64_t n) { return (n + 7) & ~(int64_t)7; }

// Only the low byte counts, so type bits above it do not matter: 0x10D is tested as 13.
bool char_type(int32_t type)
{
    int32_t low = type & 0xFF;
    return low == 0 || low == 13 || low == 15 || low == 16;
}

/* The type, length and type bits of one entry from its parts. */
void entry_type(int32_t type, int32_t length, int32_t flags, int32_t alternate, sqlvar *var, rt_sql_state_t *)
{
    // Bit 0x400 fixes type and length on its own and skips the flag bits below. The second byte of
    // the length chooses: 0x0810 gives type 4 with length 4, other values give type 3 with length
    // 8.
    if (type & 0x400) {
        bool small = ((length & 0xFFFF) >> 8) == 8;
        var->sqltype = small ? 4 : 3;
        var->sqllen = small ? 4 : 8;
        return;
    }
    int32_t t = (flags & RT_COL_BUILTIN_AS_40) ? alternate : type;
    int32_t len = length;
    CvoConverter *cv = sqli_incoming_converter();
    // Text may grow when converted, so character types get the expanded length. A negative result
    // keeps the length as described.
    if (cv != nullptr && char_type(t)) {
        int32_t wide = rt_cs_expanded_length(cv, length);
        if (wide >= 0) len = wide;
    }
    // Only one of these three bits is set, in this order of precedence: 43 (0x2B) with
    // RT_COL_X2000 becomes 0x202B. Bit 0x1000 is independent and can join any of them.
    if (flags & RT_COL_X4000) t |= 0x4000;
    else if (flags & RT_COL_X2000) t |= 0x2000;
    else if (flags & RT_COL_DISTINCT) t |= 0x800;
    if (flags & (RT_COL_OPAQUE_X1000 | RT_COL_X1000)) t |= 0x1000;
    var->sqltype = (int16_t)t;
    var->sqllen = len;
}

/* Source type and id from the flags: alternate is the low 16 bits of the
** record's 32-bit source word, id the whole word. */
void entry_source(int32_t type, int32_t flags, int32_t alternate, int32_t id, sqlvar *var)
{
    // DISTINCT is tested first here but last in entry_type. An entry with both DISTINCT and X4000
    // therefore has type bit 0x4000, while its source type comes from the base type and not from
    // 45.
    if (flags & RT_COL_DISTINCT) {
        var->sqlsrctype = (int16_t)((flags & RT_COL_BUILTIN_AS_40) ? alternate : type);
        var->sqlsrcid = id;
    } else if (flags & RT_COL_X2000) {
        var->sqlsrctype = 43;
        var->sqlsrcid = id;
    } else if (flags & RT_COL_X4000) {
        var->sqlsrctype = 45;
        var->sqlsrcid = id;
    } else {
        var->sqlsrctype = 0;
        var->sqlsrcid = 0;
    }
}

/* One entry's parts, from a column record or an input entry. */
struct part_t {
    int32_t type;
    int32_t length;
    int32_t flags;
    // Used in place of type when RT_COL_BUILTIN_AS_40 is set, by entry_type and for the source
    // type of DISTINCT entries.
    int32_t alternate;
    int32_t srcid;
    int32_t extid;
    const char *name;       /* null for input entries */
    // The two texts below are borrowed from the statement's description and are null when the
    // recorded length is 0. Parts must be used up before that description is replaced or freed.
    const char *typename_;
    const char *owner;
};

// Finds a column's name by its offset, in the converted table if code conversion is active and
// such a table exists. Without a table or with a negative offset it gives an empty string, not
// null, because build_block calls strlen on the result.
const char *column_name(const rt_statement_t *stmt, const rt_colrec_t *rec)
{
    const char *table = static_cast<const char *>(
        sqli_dbapicode_active != 0 && stmt->stmt_colnames_cv != nullptr ? stmt->stmt_colnames_cv
                                                                        : stmt->stmt_colnames);
    if (table == nullptr || rec->name_offset < 0) return "";
    return table + rec->name_offset;
}

std::vector<part_t> column_parts(const rt_statement_t *stmt)
{
    std::vector<part_t> v;
    const rt_colrec_t *recs = static_cast<const rt_colrec_t *>(stmt->stmt_coldesc);
    int32_t n = recs != nullptr ? stmt->stmt_ncols : 0;
    int32_t have = rt_colrecs_count(recs);
    // The smaller of the statement's column count and the number of records wins: 5 columns with 3
    // records give 3 parts, so the loop stays inside the array.
    if (n > have) n = have;
    for (int32_t i = 0; i < n; i++) {
        const rt_colrec_t *r = &recs[i];
        // The source word is split here: 0x0001002B gives alternate 43 from its low 16 bits, while
        // srcid keeps the whole word.
        v.push_back({r->type, r->length, r->col_flags, (int16_t)(r->src_type & 0xFFFF), r->src_type, r->extid,
                     column_name(stmt, r), r->typename_len > 0 ? r->type_name : nullptr,
                     r->owner_len > 0 ? r->owner_name : nullptr});
    }
    return v;
}

// Input entries have no separate 32-bit source word, so sqlsrctype serves as both alternate and
// srcid. A missing description gives an empty vector.
std::vector<part_t> input_parts(const rt_statement_t *stmt)
{
    std::vector<part_t> v;
    const sqlda *in = static_cast<const sqlda *>(stmt->stmt_indesc);
    if (in == nullptr || in->sqlvarp == nullptr) return v;
    for (int32_t i = 0; i < in->sqld; i++) {
        const sqlvar *e = &in->sqlvarp[i];
        v.push_back({e->sqltype, e->sqllen, e->sqlvflags, e->sqlsrctype, e->sqlsrctype, e->sqlextid, nullptr,
                     e->sqlextnamelen > 0 ? e->sqlextname : nullptr, e->sqlextownerlen > 0 ? e->sqlextowner : nullptr});
    }
    return v;
}

// Must agree with put_text: "abc" takes 4 bytes with its 0 byte, a null or empty text takes none
// in both.
int64_t text_room(const char *t) { return t != nullptr && *t != '\0' ? (int64_t)strlen(t) + 1 : 0; }

// Copies a text to *at and moves *at past its 0 byte. There is no bounds check; the space was
// counted beforehand with text_room.
char *put_text(char **at, const char *t)
{
    if (t == nullptr || *t == '\0') return nullptr;
    size_t n = strlen(t) + 1;
    memcpy(*at, t, n);
    char *r = *at;
    *at += n;
    return r;
}

/* A new block: header, entries, then the texts. names: the entries carry
** their column names. */
int32_t build_block(const std::vector<part_t> &parts, bool names, sqlda **out, rt_sql_state_t *state)
{
    // The header is padded to 8 bytes so that the sqlvar array after it is aligned for its
    // pointers.
    int64_t head = round8(sizeof(sqlda));
    int64_t n = (int64_t)parts.size();
    int64_t total = head + n * (int64_t)sizeof(sqlvar);
    for (const part_t &p : parts) {
        if (names) total += (int64_t)strlen(p.name) + 1;
        total += text_room(p.typename_) + text_room(p.owner);
        // Stopping at the first excess keeps the sum small; the test after the loop then refuses
        // the block.
        if (total > BLOCK_MAX) break;
    }
    // The entry count is also limited because sqld and sqldalloc are 16-bit fields.
    if (total > BLOCK_MAX || n > INT16_MAX) {
        set_code(state, E_NOMEM);
        return E_NOMEM;
    }
    // Zeroed memory matters: fields not set below, such as sqlvalue, stay null or 0. Entries and
    // texts all lie in this one allocation, so they are released with the header and must not be
    // freed one by one.
    uint8_t *block = static_cast<uint8_t *>(calloc(1, (size_t)total));
    if (block == nullptr) {
        set_code(state, E_NOMEM);
        return E_NOMEM;
    }
    sqlda *da = reinterpret_cast<sqlda *>(block);
    sqlvar *vars = reinterpret_cast<sqlvar *>(block + head);
    char *at = reinterpret_cast<char *>(vars + n);
    da->sqld = (int16_t)n;
    da->sqldalloc = (int16_t)n;
    da->sqlvarp = n > 0 ? vars : nullptr;
    for (int64_t i = 0; i < n; i++) {
        const part_t &p = parts[(size_t)i];
        sqlvar *v = &vars[i];
        entry_type(p.type, p.length, p.flags, p.alternate, v, state);
        // The description flags nullable columns, the entry flags the opposite. Here NOT NULL goes
        // only to sqlvflags and the type stays unchanged, unlike in fill_area.
        if ((p.flags & RT_COL_NULLABLE) == 0) v->sqlvflags = VF_NOT_NULL;
        // An empty column name is still stored as a single 0 byte, so sqlname is not null. Type
        // and owner names go through put_text, which leaves null for an empty text.
        if (names) {
            size_t len = strlen(p.name) + 1;
            memcpy(at, p.name, len);
            v->sqlname = at;
            at += len;
        }
        v->sqlextname = put_text(&at, p.typename_);
        v->sqlextnamelen = (int16_t)(v->sqlextname != nullptr ? strlen(v->sqlextname) : 0);
        v->sqlextowner = put_text(&at, p.owner);
        v->sqlextownerlen = (int16_t)(v->sqlextowner != nullptr ? strlen(v->sqlextowner) : 0);
        v->sqlextid = p.extid;
        entry_source(p.type, p.flags, p.alternate, p.srcid, v);
    }
    *out = da;
    return 0;
}

/* What one entry of a named area will hold, allocated before the area is
** touched. */
struct fill_t {
    sqlvar shape;            /* type, length, ids, source */
    // Holds only the NOT NULL and length bits. The ownership bits for texts and value are added
    // when the entry is moved into the area.
    int32_t vflags;
    char *name = nullptr;
    char *typename_ = nullptr;
    char *owner = nullptr;
    char *value = nullptr;
    // Set only when descr_item_alloc_value succeeded. This flag, not the pointer, decides whether
    // the value is released or handed over.
    bool has_value = false;
};

// Copies a text for the area to own. *failed is set but not cleared here, so one flag can collect
// the result of several calls; null for an empty text is not a failure.
char *dup_text(const char *t, bool *failed)
{
    if (t == nullptr || *t == '\0') return nullptr;
    char *c = strdup(t);
    if (c == nullptr) *failed = true;
    return c;
}

// Undoes a partly finished preparation. Entries the loop did not reach still have null pointers
// and has_value false, so they need no special case.
void fills_free(std::vector<fill_t> &fills, rt_sql_state_t *state)
{
    for (fill_t &f : fills) {
        free(f.name);
        free(f.typename_);
        free(f.owner);
        if (f.has_value) {
            /* A value buffer goes the way it was made (a holder with its
            ** data, or plain memory). */
            sqlvar v;
            // A temporary entry carries the type, length and source type the buffer was allocated
            // with, since descr_item_free_value works on a sqlvar.
            memset(&v, 0, sizeof v);
            v.sqltype = f.shape.sqltype;
            v.sqllen = f.shape.sqllen;
            v.sqlsrctype = f.shape.sqlsrctype;
            v.sqlvalue = f.value;
            v.sqlvflags = VF_VALUE;
            descr_item_free_value(&v, state->back);
        }
        f.name = f.typename_ = f.owner = f.value = nullptr;
        f.has_value = false;
    }
}

/* Fills the named area from parts: input entries (no names, no value
** buffers, NOT NULL always in the type) or columns. */
int32_t fill_area(const std::vector<part_t> &parts, const char *descname, bool input, bool empty,
                  rt_sql_state_t *state)
{
    sqlda *area = static_cast<sqlda *>(rt_descr_name_find(descname, state));
    if (area == nullptr) {
        set_code(state, E_NO_DESCRIPTOR);
        return E_NO_DESCRIPTOR;
    }
    // An empty description needs no room and changes only sqld; the entries themselves keep their
    // old contents.
    int32_t n = empty ? 0 : (int32_t)parts.size();
    // The area is not enlarged: 5 columns for an area allocated with 3 entries end with E_TOO_FEW
    // before anything is changed.
    if (area->sqldalloc < n || (n > 0 && area->sqlvarp == nullptr)) {
        set_code(state, E_TOO_FEW);
        return E_TOO_FEW;
    }
    bool lvarchar_sizes = rt_conn_cap(state, 4, 0x4) != 0;
    std::vector<fill_t> fills((size_t)n);
    bool failed = false;
    int32_t code = 0;
    for (int32_t i = 0; i < n && !failed && code == 0; i++) {
        const part_t &p = parts[(size_t)i];
        fill_t &f = fills[(size_t)i];
        memset(&f.shape, 0, sizeof f.shape);
        entry_type(p.type, p.length, p.flags, p.alternate, &f.shape, state);
        bool not_null = (p.flags & RT_COL_NULLABLE) == 0;
        bool lvarchar = (f.shape.sqltype & 0xFF) == 43;
        f.vflags = 0;
        if (not_null) {
            // Columns whose low type byte is 43 report NOT NULL in sqlvflags. Others, and input
            // entries of every type, carry it in the type: 2 becomes 0x102.
            if (lvarchar && !input) f.vflags |= VF_NOT_NULL;
            else f.shape.sqltype = (int16_t)(f.shape.sqltype | 0x100);
        }
        if (lvarchar && lvarchar_sizes) f.vflags |= VF_LENGTH_FOLLOWS;
        f.shape.sqlextid = p.extid;
        entry_source(p.type, p.flags, p.alternate, p.srcid, &f.shape);
        // Columns get an allocated name even if it is empty, so a null pointer here can only mean
        // a failed allocation.
        if (!input) f.name = strdup(p.name != nullptr ? p.name : "");
        if (!input && f.name == nullptr) failed = true;
        f.typename_ = dup_text(p.typename_, &failed);
        f.owner = dup_text(p.owner, &failed);
        // Type 43 and types with bit 0x2000 get no buffer here, so their sqlvalue stays null after
        // the fill.
        if (!input && !failed && !lvarchar && (f.shape.sqltype & 0x2000) == 0) {
            void *value = nullptr;
            code = descr_item_alloc_value(&value, f.shape.sqltype, f.shape.sqllen, f.shape.sqlsrctype);
            f.value = static_cast<char *>(value);
            f.has_value = code == 0;
        }
    }
    // Nothing in the area has changed up to this point. A failed text copy is reported as E_NOMEM;
    // otherwise the code of the value allocation is passed on.
    if (failed || code != 0) {
        fills_free(fills, state);
        if (failed) code = E_NOMEM;
        set_code(state, code);
        return code;
    }

    /* Everything is at hand: the old owned texts and buffers go, the new
    ** ones come. */
    for (int32_t i = 0; i < n; i++) {
        sqlvar *v = &area->sqlvarp[i];
        fill_t &f = fills[(size_t)i];
        // A text is freed only if its flag says the entry owns it; a pointer without the flag
        // belongs to someone else and is just dropped. These tests need the old flags, so they
        // come before the mask below.
        if (v->sqlvflags & VF_NAME) free(v->sqlname);
        if (v->sqlvflags & VF_TYPENAME) free(v->sqlextname);
        if (v->sqlvflags & VF_OWNER) free(v->sqlextowner);
        v->sqlname = nullptr;
        v->sqlextname = nullptr;
        v->sqlextowner = nullptr;
        // Must run while sqltype, sqllen and sqlsrctype still describe the old buffer, because the
        // way it is released depends on them.
        if (v->sqlvflags & VF_VALUE) descr_item_free_value(v, state->back);
        v->sqlvalue = nullptr;
        v->sqlvflags &= VF_INDVALUE;
        v->sqltype = f.shape.sqltype;
        v->sqllen = f.shape.sqllen;
        v->sqlvflags |= f.vflags;
        if (f.name != nullptr) v->sqlvflags |= VF_NAME;
        v->sqlname = f.name;
        v->sqlextname = f.typename_;
        v->sqlextnamelen = (int16_t)(f.typename_ != nullptr ? strlen(f.typename_) : 0);
        if (f.typename_ != nullptr) v->sqlvflags |= VF_TYPENAME;
        v->sqlextowner = f.owner;
        v->sqlextownerlen = (int16_t)(f.owner != nullptr ? strlen(f.owner) : 0);
        if (f.owner != nullptr) v->sqlvflags |= VF_OWNER;
        v->sqlfmt = nullptr;
        v->sqlextid = f.shape.sqlextid;
        v->sqlsrctype = f.shape.sqlsrctype;
        v->sqlsrcid = f.shape.sqlsrcid;
        if (f.has_value) {
            v->sqlvalue = f.value;
            v->sqlvflags |= VF_VALUE;
        }
        // The area owns the memory now. fill_t has no destructor, so the vector frees nothing when
        // it goes out of scope.
        f.name = f.typename_ = f.owner = f.value = nullptr;
    }
    // sqldalloc is left alone: the area keeps its full capacity, and entries from n on are not
    // touched.
    area->sqld = (int16_t)n;
    return 0;
}

// Statement types for which DESCRIBE OUTPUT reports columns; with other types the two output
// builders give an empty description.
bool output_shape(int32_t type) { return type == 2 || type == 3 || type == 56; }

/* The checks every DESCRIBE makes: 1 to go on, else 0 (the call returns
** SQLCODE). which: 0 DESCRIBE, 1 OUTPUT, 2 INPUT. */
bool common_checks(rt_statement_t *s, int32_t which, rt_sql_state_t *state)
{
    if (s == nullptr || rt_clear_sqlca(state) != 0) return false;
    state->sqlca->sqlerrd[2] = 0;
    // Only DESCRIBE INPUT depends on this server capability; the other two forms pass.
    if (which == 2 && !rt_conn_cap(state, 4, 0x20)) {
        set_code(state, E_NO_INPUT_DESCRIBE);
        return false;
    }
    if (s->stmt_flags & RT_STMT_DEFERRED_PREPARE) {
        rt_statement_t *p = s->stmt_link;
        // For a cursor paired with a prepared statement the partner's RT_STMT_OPEN flag decides;
        // without a partner, the missing id does.
        bool unsent = (p != nullptr && (p->stmt_flags & RT_STMT_OPEN) == 0) || (p == nullptr && s->stmt_id == -1);
        // An OPTOFC statement in open state 2 is let through although its PREPARE is unsent. If
        // its own id is still -1, the next check stops it with E_NOT_PREPARED.
        if (unsent && !(rt_optofc_holds(s, state) && s->stmt_open_state == 2)) {
            set_code(state, E_DEFERRED);
            return false;
        }
    }
    if (s->stmt_id == -1) {
        set_code(state, E_NOT_PREPARED);
        return false;
    }
    // On success SQLCODE is the statement type, except that type 2 leaves 0. Callers must
    // therefore treat only negative values as errors.
    if (s->stmt_type != 2) {
        state->sqlca->sqlcode = s->stmt_type;
        *state->sqlcode = s->stmt_type;
    }
    // Types 32 and 33 also raise a warning, in the SQLCA and in the diagnostics, but not for
    // DESCRIBE OUTPUT.
    if (which != 1 && (s->stmt_type == 32 || s->stmt_type == 33)) {
        state->sqlca->sqlwarn[0] = 'W';
        state->sqlca->sqlwarn[4] = 'W';
        rt_diag_add_warning_code(4, state->back);
    }
    return true;
}

/* The send buffer holds a request not yet sent (a deferred PREPARE or
** OPEN waiting for the next request). */
bool request_waiting(rt_sql_state_t *state)
{
    rt_connection_t *conn = state->connection;
    if (conn == nullptr || conn->stream == nullptr) return false;
    const sqli_stream_t *s = conn->stream;
    // A send cursor beyond the start of the buffer means that bytes have been written but not yet
    // sent.
    return s->send_start != nullptr && s->send_cursor > s->send_start;
}

} // namespace

/* ---- entry types ---- */

void rt_coldesc_to_sqlvar(const rt_colrec_t *rec, sqlvar *var, rt_sql_state_t *state)
{
    if (rec == nullptr || var == nullptr) return;
    entry_type(rec->type, rec->length, rec->col_flags, (int16_t)(rec->src_type & 0xFFFF), var, state);
}

// The entry's sqlvflags are read here as column flags (RT_COL_*), not as the VF_* bits of a system
// descriptor.
void rt_indesc_to_sqlvar(const sqlvar *in, sqlvar *var, rt_sql_state_t *state)
{
    if (in == nullptr || var == nullptr) return;
    entry_type(in->sqltype, in->sqllen, in->sqlvflags, in->sqlsrctype, var, state);
}

/* ---- builders ---- */

int32_t rt_desc_build_sqlda(rt_statement_t *stmt, sqlda **out, int32_t mode, rt_sql_state_t *state)
{
    if (stmt == nullptr || out == nullptr) return -1;
    std::vector<part_t> parts;
    // A statement without output columns still gets a block: a header with sqld 0 and a null
    // sqlvarp.
    if (!(mode == RT_DESCRIBE_OUTPUT && !output_shape(stmt->stmt_type))) parts = column_parts(stmt);
    return build_block(parts, true, out, state);
}

int32_t rt_indesc_build_sqlda(rt_statement_t *stmt, sqlda **out, rt_sql_state_t *state)
{
    if (stmt == nullptr || out == nullptr) return -1;
    // No input description is not an error: the caller gets 0 and a null *out, so it must test the
    // pointer before using it.
    if (stmt->stmt_indesc == nullptr) {
        *out = nullptr;
        return 0;
    }
    return build_block(input_parts(stmt), false, out, state);
}

int32_t rt_desc_fill_sysdesc(rt_statement_t *stmt, const char *descname, int32_t mode, rt_sql_state_t *state)
{
    if (stmt == nullptr) return -1;
    bool empty = mode == RT_DESCRIBE_OUTPUT && !output_shape(stmt->stmt_type);
    return fill_area(column_parts(stmt), descname, false, empty, state);
}

int32_t rt_indesc_fill_sysdesc(rt_statement_t *stmt, const char *descname, rt_sql_state_t *state)
{
    if (stmt == nullptr) return -1;
    // Without an input description the named area is neither looked up nor changed, so even an
    // unknown name gives 0.
    if (stmt->stmt_indesc == nullptr) return 0;
    return fill_area(input_parts(stmt), descname, true, false, state);
}

/* ---- the three statements ---- */

int32_t rt_describe(int32_t version, rt_statement_t *stmt, sqlda **out, const char *descname)
{
    (void)version;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_describe_st(stmt, out, descname, state);
}

int32_t rt_describe_sqlda(rt_statement_t *stmt, sqlda **out)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_describe_st(stmt, out, nullptr, state);
}

int32_t rt_describe_st(rt_statement_t *stmt, sqlda **out, const char *descname, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    // Collection statements have their own describe and skip common_checks, so the SQLCA is
    // cleared here instead.
    if (stmt != nullptr && stmt->stmt_coll == 1) {
        if (rt_clear_sqlca(state) != 0) return result_of(state);
        return rt_coll_describe(stmt, out, descname, state);
    }
    if (!common_checks(stmt, 0, state)) return result_of(state);
    // The builder's return value can be dropped because its failures after the argument checks are
    // also set as SQLCODE, which result_of reads.
    if (out != nullptr) rt_desc_build_sqlda(stmt, out, RT_DESCRIBE_ALL, state);
    else rt_desc_fill_sysdesc(stmt, descname, RT_DESCRIBE_ALL, state);
    if (rt_state_sqlcode(state) == 0) rt_diag_record(state);
    return result_of(state);
}

int32_t rt_describe_output(int32_t version, rt_statement_t *stmt, sqlda **out, const char *descname)
{
    (void)version;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_describe_output_st(stmt, out, descname, state);
}

int32_t rt_describe_output_st(rt_statement_t *stmt, sqlda **out, const char *descname, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (!common_checks(stmt, 1, state)) return result_of(state);
    /* A PREPARE or OPEN still in the send buffer delivers its description
    ** with its reply; with nothing waiting no request is sent. */
    bool deferred = (state->flags & RT_SF_DEFERRED_PREPARE) != 0;
    // A thread that defers PREPARE reads the reply here only for a statement held by OPTOFC; a
    // thread that does not defer reads it whenever something is waiting.
    if ((!deferred || rt_optofc_holds(stmt, state)) && request_waiting(state)) {
        int32_t kept = stmt->stmt_type;
        // Reading the reply can release the statement. Its place in the list is noted first and
        // tested again before stmt is used.
        bool was = listed(stmt, state);
        sqli_read_reply(stmt, 0, state);
        if (was && !listed(stmt, state)) return result_of(state);
        // A reply without error leaves SQLCODE 0, so the type code from common_checks is set
        // again. The type is read afresh, as the reply may have changed it: a statement that is
        // now type 2 gives 0.
        if (rt_state_sqlcode(state) == 0 && kept != 2) {
            state->sqlca->sqlcode = stmt->stmt_type != 2 ? stmt->stmt_type : 0;
            *state->sqlcode = state->sqlca->sqlcode;
        }
        if (rt_state_sqlcode(state) < 0) return result_of(state);
    }
    if (out != nullptr) rt_desc_build_sqlda(stmt, out, RT_DESCRIBE_OUTPUT, state);
    else rt_desc_fill_sysdesc(stmt, descname, RT_DESCRIBE_OUTPUT, state);
    if (rt_state_sqlcode(state) == 0) rt_diag_record(state);
    return result_of(state);
}

int32_t rt_describe_input(int32_t version, rt_statement_t *stmt, sqlda **out, const char *descname)
{
    (void)version;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_describe_request(stmt, out, descname, state);
}

int32_t rt_describe_input_sqlda(rt_statement_t *stmt, sqlda **out)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_describe_request(stmt, out, nullptr, state);
}

int32_t rt_describe_request(rt_statement_t *stmt, sqlda **out, const char *descname, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (!common_checks(stmt, 2, state)) return result_of(state);
    // The input description is kept on the statement, so a repeated DESCRIBE INPUT is answered
    // without a request.
    if (stmt->stmt_indesc == nullptr) {
        // Remembers the statement type that common_checks set as SQLCODE, to restore it after the
        // reply.
        int32_t kept = result_of(state);
        sqli_put_stmt_id(stmt->stmt_id, state);
        sqli_put_code(MSG_DESCRIBE_INPUT, state);
        bool deferred = (state->flags & RT_SF_DEFERRED_PREPARE) != 0;
        // With deferred PREPARE and no OPTOFC hold, no reply is read here; the builder below works
        // with what stmt_indesc holds at that moment.
        if (!(deferred && !rt_optofc_holds(stmt, state))) {
            bool was = listed(stmt, state);
            /* The reply's end clears nothing: the statement type stays the
            ** SQLCODE unless the reply reports an error. */
            sqli_read_reply(stmt, 0, state);
            if (was && !listed(stmt, state)) return result_of(state);
            if (rt_state_sqlcode(state) < 0) return result_of(state);
            // Restores a type code such as 3 only if the reply ended with 0, so a code set by the
            // reply itself is kept.
            if (kept > 0 && rt_state_sqlcode(state) == 0) {
                state->sqlca->sqlcode = kept;
                *state->sqlcode = kept;
            }
        }
    }
    if (out != nullptr) rt_indesc_build_sqlda(stmt, out, state);
    else rt_indesc_fill_sysdesc(stmt, descname, state);
    // With a type code or an error in SQLCODE no record is added here; only a plain 0 is recorded.
    if (rt_state_sqlcode(state) == 0) rt_diag_record(state);
    return result_of(state);
}
