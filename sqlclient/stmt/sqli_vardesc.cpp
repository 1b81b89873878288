/*
** The host-variable description, message 100 (see sqli_vardesc.h).
**
** The variables come from the program: a type of -1 is refused, a character
** length is measured within the variable's own data, and the message is
** built whole in scratch memory before it reaches the send buffer.
*/
#include "sqlclient/stmt/sqli_vardesc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_hostref.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_values.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_types.h"

// Describes a program's host variables to the server as message 100 and keeps the statement's own
// record of them. sqli_put_var_description first looks for a reason to say nothing, by comparing
// the variables with the statement's columns. Otherwise one walk over the variables fills the
// scratch message and a separate record array. The statement takes the record only after the walk
// succeeds, then its length table is made ready, and the send comes last. The walk may also change
// the caller's variables (length, type name, flags), and those changes stay when the call fails.
#define E_NOMEM (-406)
#define PUTLENS_STEP 10

/* The tests' stand-in for realloc (rt_putlens_alloc_hook_set); null is
** realloc itself. */
static std::atomic<void *(*)(void *, size_t)> putlens_realloc{nullptr};

void rt_putlens_alloc_hook_set(void *(*hook)(void *block, size_t size))
{
    putlens_realloc.store(hook, std::memory_order_relaxed);
}

static void *putlens_alloc(void *block, size_t size)
{
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // changes the hook between them.
    void *(*hook)(void *, size_t) = putlens_realloc.load(std::memory_order_relaxed);
    return hook != nullptr ? hook(block, size) : realloc(block, size);
}

// The table is one int32_t array: header entries, then capacity + 1 slots from RT_PUTLENS_FIRST
// on. A last index of -1 means no slot is used. With capacity 10 the table grows when the last
// index reaches 10. A refused growth leaves stmt_putlens pointing at the old table.
int32_t rt_putlens_grow(rt_statement_t *stmt, rt_sql_state_t *state)
{
    (void)state;
    if (stmt == nullptr) return -1;
    int32_t *t = stmt->stmt_putlens;
    if (t == nullptr) {
        size_t bytes = (RT_PUTLENS_FIRST + PUTLENS_STEP + 1) * sizeof(int32_t);
        t = static_cast<int32_t *>(putlens_alloc(nullptr, bytes));
        if (t == nullptr) return E_NOMEM;
        memset(t, 0, bytes);
        t[RT_PUTLENS_LAST] = -1;
        t[RT_PUTLENS_CAPACITY] = PUTLENS_STEP;
        stmt->stmt_putlens = t;
        return 0;
    }
    if (t[RT_PUTLENS_LAST] < t[RT_PUTLENS_CAPACITY]) return 0;
    int64_t capacity = (int64_t)t[RT_PUTLENS_CAPACITY] + PUTLENS_STEP;
    if (capacity > INT32_MAX - RT_PUTLENS_FIRST - 1) return E_NOMEM;
    int32_t *n = static_cast<int32_t *>(putlens_alloc(t, (size_t)(RT_PUTLENS_FIRST + capacity + 1) * sizeof(int32_t)));
    if (n == nullptr) return E_NOMEM;
    // The header still holds the old capacity here, so this loop must run before the new one is
    // stored. Growing from 10 to 20 clears slots 11 to 20.
    for (int64_t i = RT_PUTLENS_FIRST + n[RT_PUTLENS_CAPACITY] + 1; i < RT_PUTLENS_FIRST + capacity + 1; i++) n[i] = 0;
    n[RT_PUTLENS_CAPACITY] = (int32_t)capacity;
    stmt->stmt_putlens = n;
    return 0;
}

static bool is_char(int32_t t) { return t == 0 || t == 13 || t == 15 || t == 16; }
static bool is_varchar(int32_t t) { return t == 13 || t == 16; }
static bool is_coll(int32_t t) { return t >= 19 && t <= 23; }

/* The SQL type of a variable for the quick match; -1 when it has none. */
static int32_t var_sql_type(const sqlvar *v)
{
    int32_t host = v->sqltype & 0xFF;
    return host >= 200 ? -1 : sql_type_from_ctype(host);
}

// Copies exactly n bytes and adds a terminator. Null comes back both for a null source and for a
// failed allocation, so callers must look at the source to tell them apart.
static char *copy_text(const char *t, int32_t n)
{
    if (t == nullptr) return nullptr;
    char *c = static_cast<char *>(malloc((size_t)n + 1));
    if (c != nullptr) {
        memcpy(c, t, (size_t)n);
        c[n] = '\0';
    }
    return c;
}

int32_t sqli_send_wire_type(const sqlvar *v, rt_sql_state_t *state, int16_t *wire, int32_t *described)
{
    int32_t host = v->sqltype & 0xFF;
    if (described != nullptr) *described = -1;
    // If hostref_value_type gives a negative type, control falls through to the variable's own
    // type, with *described still -1.
    if (host >= RT_HOSTREF_FIRST && state != nullptr && state->byref_switch != 0) {
        int32_t n = 0;
        int32_t t = hostref_value_type(host, v->sqllen, &n);
        if (t >= 0) {
            *wire = (int16_t)(t | (v->sqltype & 0x8000));
            if (described != nullptr) *described = n;
            return t;
        }
    }
    return sqli_wire_type_of(v->sqltype, v->sqlextid, state, wire);
}

int32_t sqli_put_var_description(rt_statement_t *stmt, int32_t count, sqlvar *vars, int32_t flags,
                                 int32_t *no_message, rt_sql_state_t *state)
{
    int32_t dummy = 0;
    if (no_message == nullptr) no_message = &dummy;
    *no_message = 0;
    if (stmt == nullptr || state == nullptr) return -1;
    // SQLI_VD_RECORDED replaces the caller's count and vars only together with SQLI_VD_WRITE.
    bool recorded = (flags & SQLI_VD_WRITE) && (flags & SQLI_VD_RECORDED);
    if (recorded) {
        count = stmt->stmt_nvaldesc;
        vars = static_cast<sqlvar *>(stmt->stmt_valdesc);
    }
    if (count <= 0 || vars == nullptr) {
        *no_message = 1;
        return 0;
    }
    const rt_colrec_t *cols = static_cast<const rt_colrec_t *>(stmt->stmt_coldesc);
    int32_t ncols = cols != nullptr ? stmt->stmt_ncols : 0;
    bool varchar_flag = state->connection != nullptr && state->connection->varchar_pad != 0;

    /* Quick match: every variable a plain column of its own plain type. */
    bool all = true;
    // The loop goes on after a mismatch because later variables must still be tested for -1. That
    // test needs the whole sqltype, since var_sql_type keeps only the low byte and would see 255.
    for (int32_t i = 0; i < count && i < ncols; i++) {
        if (vars[i].sqltype == -1) {
            *no_message = 1;
            rt_state_set_code(state, SQLI_E_HOSTVAR_UNSET);
            return SQLI_E_HOSTVAR_UNSET;
        }
        int32_t vt = var_sql_type(&vars[i]);
        int32_t ct = cols[i].type;
        // The two types need not be equal; it is enough that both are built in. With varchar_pad
        // set, a varchar on either side forces the message.
        bool match = vt >= 0 && (vars[i].sqltype & 0x800) == 0 && sqli_builtin_type(vt) &&
                     sqli_builtin_type(ct) && (cols[i].col_flags & RT_COL_BUILTIN_AS_40) == 0 &&
                     !(varchar_flag && (is_varchar(vt) || is_varchar(ct)));
        if (!match) all = false;
    }
    // Two matching variables against three columns still go on to the message. Returning here also
    // skips recording, so an earlier stmt_valdesc stays as it was.
    if (all && count == ncols) {
        *no_message = 1;
        return 0;
    }

    bool write = (flags & SQLI_VD_WRITE) != 0;
    bool record = (flags & SQLI_VD_RECORD) != 0 && !recorded;
    sqli_scratch_t e = {nullptr, 0, 0, 0, 0, nullptr, 0};
    if (write) {
        sqli_scratch_short(&e, 100);
        sqli_scratch_short(&e, (flags & SQLI_VD_RECEIVE) ? 1 : 0);
        sqli_scratch_short(&e, count);
    }
    sqlvar *rec = nullptr;
    if (record) {
        // Zeroed memory matters: rt_coldesc_free may get this array half filled, and sqlvalue
        // stays null, so a later description from the record uses the stored length instead of
        // measuring data.
        rec = static_cast<sqlvar *>(calloc((size_t)count, sizeof(sqlvar)));
        if (rec == nullptr) {
            rt_state_set_code(state, E_NOMEM);
            return E_NOMEM;
        }
    }
    int32_t result = 0, per_row = 0;
    for (int32_t i = 0; i < count; i++) {
        sqlvar *v = &vars[i];
        int32_t host = v->sqltype & 0xFF;
        if (!rt_state_cap(state, 4, RT_CAP4_LVARCHAR_SIZES) && (host == 118 || host == 123 || is_coll(host)) &&
            v->sqlextname != nullptr) {
            // The call gets the address of the name pointer and can change the text, so the length
            // is taken again.
            sqli_strip_lvarchar_size(&v->sqlextname);
            v->sqlextnamelen = (int16_t)strlen(v->sqlextname);
        }
        int16_t wire = 0;
        /* Values sent are recorded as the types they travel in: a
        ** by-reference field as the values it carries. */
        int32_t described = -1;
        int32_t t = (flags & SQLI_VD_RECORD) && !(flags & SQLI_VD_RECEIVE)
                        ? sqli_send_wire_type(v, state, &wire, &described)
                        : sqli_wire_type_of(v->sqltype, v->sqlextid, state, &wire);
        if (write) sqli_scratch_short(&e, wire);
        if ((flags & SQLI_VD_RECEIVE) && (flags & SQLI_VD_LVARCHAR) && rt_state_cap(state, 4, RT_CAP4_LVARCHAR_SIZES) &&
            t == 43 && v->sqllen > 0) {
            // The zero is written to the caller's variable and steers the measuring below: a
            // length of 2048 with "abc" in the buffer is described as 3, while a null value is
            // described as 0.
            if (v->sqlvalue == nullptr || (!(flags & SQLI_VD_FULL_CHAR) && v->sqllen == 2048)) v->sqllen = 0;
        }
        int32_t len = described >= 0 ? described : t == 11 ? 56 : v->sqllen;
        bool measured = false, shortened = false;
        if ((is_char(t) || t == 43) && len == 0 && v->sqlvalue != nullptr && described < 0) {
            if (host == 124) {
                const rt_var_desc_t *d = reinterpret_cast<const rt_var_desc_t *>(v->sqlvalue);
                // The search stops at the capacity, so this buffer needs no terminator; the strlen
                // branch does need one.
                len = d->buffer != nullptr && d->capacity > 0 ? (int32_t)strnlen(d->buffer, (size_t)d->capacity) : 0;
            } else {
                len = (int32_t)strlen(v->sqlvalue);
            }
            measured = true;
        }
        // The cap comes first and excludes the shortening: a varchar of 300 becomes 255, one of 21
        // becomes 20. Measured lengths already leave the terminator out, and recorded ones were
        // settled when recorded, so neither loses another byte.
        if (is_varchar(t) && len > 255) {
            len = 255;
        } else if (!measured && !(flags & (SQLI_VD_RECORDED | SQLI_VD_FULL_CHAR)) && is_char(t) && host != 108 &&
                   len > 0) {
            len -= 1;
            shortened = true;
        }
        // The fields go out in the order type, owner, name, length, with a null text sent as
        // length 0. A failure is kept in result, the first one winning, and the walk continues.
        if (write && (!sqli_builtin_type(wire & 0xFF) || (wire & 0x800))) {
            int32_t rc = sqli_scratch_text(&e, v->sqlextowner, v->sqlextowner != nullptr ? v->sqlextownerlen : 0, state);
            if (rc != 0 && result == 0) result = rc;
            rc = sqli_scratch_text(&e, v->sqlextname, v->sqlextname != nullptr ? v->sqlextnamelen : 0, state);
            if (rc != 0 && result == 0) result = rc;
        }
        if (write) sqli_scratch_long(&e, len);
        if (!recorded && (is_coll(t) || host == 40 || host == 41 || host == 43 || host == 45 ||
                          (host >= 119 && host <= 122) || host == 124))
            per_row++;
        bool has_col = i < ncols;
        // When a record is being made, the shortened mark goes on its entry; the branches below
        // put it on the caller's variable instead.
        if (rec != nullptr && has_col) {
            sqlvar *r = &rec[i];
            int32_t ct = cols[i].type;
            r->sqltype = wire;
            r->sqllen = len;
            r->sqlextowner = copy_text(v->sqlextowner, v->sqlextownerlen > 0 ? v->sqlextownerlen : 0);
            r->sqlextownerlen = v->sqlextowner != nullptr ? v->sqlextownerlen : 0;
            r->sqlextname = copy_text(v->sqlextname, v->sqlextnamelen > 0 ? v->sqlextnamelen : 0);
            r->sqlextnamelen = v->sqlextname != nullptr ? v->sqlextnamelen : 0;
            if ((v->sqlextowner != nullptr && r->sqlextowner == nullptr) ||
                (v->sqlextname != nullptr && r->sqlextname == nullptr))
                if (result == 0) result = E_NOMEM;
            if (shortened) r->sqlvflags |= SQLI_VFLAG_SHORTENED;
            bool opaque_t = t == 40 || t == 41 || t == 45 || is_coll(t);
            bool opaque_c = ct == 40 || ct == 41 || ct == 45 || is_coll(ct);
            if (opaque_t || opaque_c) r->sqlindtype = 1;
            else if (t == 43 && !(sqli_builtin_type(ct) && (cols[i].col_flags & RT_COL_BUILTIN_AS_40) == 0))
                r->sqlindtype = 1;
        } else if ((flags & SQLI_VD_CHECK) && has_col && shortened) {
            v->sqlvflags |= SQLI_VFLAG_SHORTENED;
        } else if (!(flags & (SQLI_VD_RECORD | SQLI_VD_CHECK)) && (stmt->stmt_flags & RT_STMT_STATIC_RUN) && shortened) {
            v->sqlvflags |= SQLI_VFLAG_SHORTENED;
        }
        // The qualifier is checked only where the column has the same type, 10 or 14.
        if ((flags & SQLI_VD_CHECK) && has_col && (t == 10 || t == 14) && cols[i].type == t) {
            if (rt_qualifier_check(t == 14 ? 1 : 0, v->sqllen) != 0 && result == 0) result = -1268;
        }
    }
    // The results of the short and long appends are not tested one by one; their errors are picked
    // up here, after any earlier failure.
    if (result == 0 && e.error != 0) result = e.error;
    if (result != 0) {
        rt_coldesc_free(rec, count);
        sqli_scratch_free(&e);
        rt_state_set_code(state, result);
        return result;
    }
    if (rec != nullptr) {
        // The old record is freed only once the new one is complete, and the statement then owns
        // the new array.
        rt_coldesc_free(static_cast<sqlvar *>(stmt->stmt_valdesc), stmt->stmt_nvaldesc);
        stmt->stmt_valdesc = rec;
        stmt->stmt_nvaldesc = (int16_t)count;
    }
    if (!recorded) {
        // A static run stores the count afresh, even 0; other statements only ever have the mode
        // switched to 1 here. If the table cannot grow, the new record stays but no message is
        // sent.
        if (stmt->stmt_flags & RT_STMT_STATIC_RUN)
            stmt->stmt_rowlens_mode = (int16_t)per_row;
        else if (per_row != 0)
            stmt->stmt_rowlens_mode = 1;
        if (stmt->stmt_rowlens_mode != 0) result = rt_putlens_grow(stmt, state);
    }
    if (write && result == 0 && sqli_scratch_send(&e, state) != 0) result = -1;
    sqli_scratch_free(&e);
    // A failed send returns -1 without storing a code here.
    if (result != 0 && result != -1) rt_state_set_code(state, result);
    return result;
}
