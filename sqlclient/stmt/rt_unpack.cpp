/*
** The row unpacker (see rt_fetch.h): one fetched row, as the server sent it
** into the statement's row buffer, stored column by column into the
** receivers of a program's descriptor area, a system descriptor area or
** the statement's bound output list.
**
** Distrusted: every byte of the row. The row ends where the caller says it
** does (`stmt_rowend`, else `stmt_bufpos` + `stmt_rowlen`; never past the
** row buffer), and each column image is measured against that end before
** a byte of it is read: fixed sizes from the column record, a VARCHAR's
** length byte, the 32-bit lengths of variable-length items and of
** collection images, negative lengths included. An image that does not fit
** ends the row with -1219. Receivers come from the program: a write goes
** through the conversion layer or is bounded by the receiver's `sqllen`
** when the receiver says how long it is. Whatever a column changes for its
** own sake (the column record, the receiver's type, the allocate-receivers
** mark) is put back before the next column and on every early end.
*/
#include "sqlclient/stmt/rt_fetch.h"

#include <cstdlib>
#include <cstring>

#include "locale/core/gl_cvo.h"
#include "sqlclient/complex/rt_blob.h"
#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/core/rt_conncalls.h"
#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_fetchconv.h"
#include "sqlclient/stmt/rt_rowsize.h"
#include "sqlclient/stmt/rt_sysdesc.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_values.h"
#include "sqlclient/stmt/sqli_vardesc.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_stored.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_text.h"
#include "sqlclient/types/stored_form.h"

namespace
{

constexpr int32_t kIndMax = 32767;
constexpr int32_t E_NOMEM = -406;
constexpr int32_t E_NO_VALUE = -402;
constexpr int32_t E_IND_REQUIRED = -467;
constexpr int32_t E_COUNTS = -485;
constexpr int32_t E_ELEMENT = -486;
constexpr int32_t E_NOT_BLOB = -608;
constexpr int32_t E_TRUNCATED = -1207;
/* A code that ends the row and is already the thread's sqlcode. */
constexpr int32_t kAlreadySet = 1;
/* The BYTE/TEXT descriptor image. */
constexpr int32_t kBlobDescSize = 56;

int16_t cut_indicator(int64_t n) { return (int16_t)(n > kIndMax ? kIndMax : n < 0 ? 0 : n); }

uint32_t be32(const uint8_t *p) { return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]; }

int32_t sqlcode_of(const rt_sql_state_t *state) { return state->sqlca != nullptr ? state->sqlca->sqlcode : 0; }

void warn(rt_sql_state_t *state, int32_t which)
{
    if (state->sqlca != nullptr) {
        state->sqlca->sqlwarn[which] = 'W';
        state->sqlca->sqlwarn[0] = 'W';
    }
    if (state->back != nullptr) rt_diag_add_warning_code(which, state->back);
}

bool is_char_sql(int32_t t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_NCHAR || t == SQL_NVARCHAR; }
bool is_varlen_sql(int32_t t) { return t == SQL_UDTVAR || t == SQL_UDTFIXED || t == SQL_LVARCHAR || t == SQL_BOOLEAN; }
bool simple_column(int32_t t) { return (t >= 0 && t <= 18) || t == 42 || t == 51 || t == 52 || t == 53; }
bool lvarchar_host(int32_t h) { return h == SQL_LVARCHAR || h == HOST_LVARCHAR || h == HOST_LVARCHAR_PTR; }

bool collection_receiver(int32_t h) { return h == HOST_COLLECTION || h == SQL_SET || h == SQL_MULTISET || h == SQL_LIST || h == SQL_COLLECTION; }
bool row_receiver(int32_t h) { return h == HOST_ROW || h == SQL_ROW; }

/* The receiver (host type h) or the column (type ct) takes the variable
** path's reading. */
inline bool variable_form(int32_t ct, int32_t h)
{
    switch (h) {
    case 40: case 41: case 43: case 45: case 119: case 120: case 121: case 122: case 124: return true;
    default: return is_varlen_sql(ct);
    }
}

/* The common case: a column of a plain form into a plain receiver is read
** as its record says, nothing rewritten. */
inline bool plain_form(int32_t ct, int32_t h) { return !variable_form(ct, h) && !sql_is_collection(ct); }

/* VARCHAR values travel without padding: the connection says so, or the
** thread's QRV_PAD_VARCHAR is 0. */
bool compact_varchar(const rt_sql_state_t *state)
{
    if (state->flags & RT_SF_NO_PAD_VARCHAR) return true;
    return state->connection != nullptr && state->connection->varchar_pad != 0;
}

/* Bytes of the image of a column of type t and record length len at p,
** with room bytes of the row left; -1 when the image does not fit (or a
** length in it is negative). */
inline int64_t image_size(int32_t t, int32_t len, const uint8_t *p, int64_t room, bool compact)
{
    int64_t n;
    /* the common fixed forms without a call; the rest by the table */
    switch (t) {
    case SQL_CHAR: case SQL_NCHAR: n = len > 0 ? len : 0; break;
    case SQL_SMALLINT: n = 2; break;
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: case SQL_SMALLFLOAT: n = 4; break;
    case SQL_FLOAT: case SQL_BIGINT: case SQL_BIGSERIAL: n = 8; break;
    case SQL_DECIMAL: case SQL_MONEY: n = dec_stored_len(len); break;
    case SQL_VARCHAR: case SQL_NVARCHAR:
        if (!compact) {
            n = rt_stored_length(t, len);
            break;
        }
        if (room < 1) return -1;
        n = (int64_t)p[0] + 1;
        break;
    default:
        if (sql_is_collection(t)) {
            if (room < 4) return -1;
            n = (int64_t)(int32_t)be32(p);
            if (n < 0) return -1;
            n += 4;
        } else if (is_varlen_sql(t)) {
            if (room < 5) return -1;
            n = (int64_t)(int32_t)be32(p + 1);
            if (n < 0) return -1;
            n += 5;
        } else {
            n = rt_stored_length(t, len);
        }
        break;
    }
    return n <= room ? n : -1;
}

/* Copies n bytes of text from the database into dst: through the DBAPICODE
** hook when that translation is on (it writes a terminator after the
** bytes, so it works in scratch memory), else a plain copy. */
int32_t copy_from_db(char *dst, const uint8_t *src, int32_t n)
{
    if (n <= 0) return 0;
    if (sqli_dbapicode_active == 0) {
        memcpy(dst, src, (size_t)n);
        return 0;
    }
    char *tmp = static_cast<char *>(malloc((size_t)n + 1));
    if (tmp == nullptr) return E_NOMEM;
    sqli_dbapicode_from_db(reinterpret_cast<const char *>(src), tmp, n);
    memcpy(dst, tmp, (size_t)n);
    free(tmp);
    return 0;
}

/* What the receiver's type makes of the column: the form of its image in
** the row (type and record length) and how it is read. */
enum Route {
    ROUTE_PLAIN,        /* fast path or generic path by the column's form */
    ROUTE_TEXT,         /* an LVARCHAR receiver of a simple column: as text (host 100) */
    ROUTE_VARLEN,       /* the variable-length reader */
    ROUTE_LVARCHAR_CHAR /* an LVARCHAR column read as CHAR after its header */
};

struct Form {
    int32_t type = 0;   /* the image's type */
    int32_t length = 0; /* the record length it is read with */
    Route route = ROUTE_PLAIN;
    bool rewritten = false;     /* the column record takes type and length */
    int32_t qualifier_fix = 0;  /* DATETIME/INTERVAL: a qualifier to give the receiver's value */
    int32_t code = 0;           /* an error found while working it out (-1820) */
};

/* The column plan: for each column, the way its image goes into the
** receiver, worked out once from the column's record and the receiver's
** type and length, and reused for every row while those four stay as they
** were (each row compares them first, so a plan made for other receivers,
** another statement or changed host variables is never followed; such a
** column takes the full path and the plan is made again). Only pairs
** whose reading needs nothing but the image and the receiver are planned;
** every check the full path makes for them still runs here, or is one
** that cannot fail for them. */
enum PlanOp : uint8_t {
    OP_FULL = 0,     /* the full path (column()) */
    OP_CHAR,         /* CHAR/NCHAR into a character receiver: char_column */
    OP_VARCHAR,      /* VARCHAR/NVARCHAR into a VARCHAR receiver: varchar_column */
    OP_VARCHAR_CHAR, /* VARCHAR/NVARCHAR into CHAR: varchar_into_char, else generic */
    OP_SMALLINT,
    OP_INT4,         /* INTEGER, SERIAL or DATE into a 4-byte receiver */
    OP_INT4_LONG,    /* the same into HOST_LONG */
    OP_INT8,
    OP_BIGINT,
    OP_SMALLFLOAT,
    OP_FLOAT,
    OP_DEC_EXACT,    /* DECIMAL/MONEY into a receiver of its precision and scale */
    OP_DEC_WHOLE     /* DECIMAL/MONEY into a whole dec_t of its kind */
};

struct PlanCol {
    int16_t rtype = -1;  /* the column record's type ... */
    int16_t vtype = -1;  /* ... and the receiver's, as planned */
    int32_t rlen = 0;
    int32_t vlen = 0;
    int32_t size = 0;    /* the image's size (VARCHAR: the padded size) */
    PlanOp op = OP_FULL;
};

constexpr int32_t kPlanColumns = 32;
constexpr int32_t kPlans = 4;

/* A thread's plans, a few statements' worth, replaced in turn. */
struct Plan {
    const void *stmt = nullptr;
    const sqlvar *vars = nullptr;
    int32_t n = 0;
    PlanCol cols[kPlanColumns];
};
struct PlanCache {
    Plan plans[kPlans];
    int32_t next = 0;
};
thread_local PlanCache t_plans;

/* The op for column record (ct, clen) into a receiver (h, vlen) whose form
** is plain (see plain_form). */
PlanOp plan_op(int32_t ct, int32_t clen, int32_t h, int32_t vlen)
{
    switch (ct) {
    case SQL_CHAR: case SQL_NCHAR:
        if (h == SQL_CHAR || h == HOST_CHAR || h == SQL_NCHAR || h == HOST_FIXCHAR) return OP_CHAR;
        return OP_FULL;
    case SQL_VARCHAR: case SQL_NVARCHAR:
        if (h == SQL_VARCHAR || h == HOST_VARCHAR || h == SQL_NVARCHAR) return OP_VARCHAR;
        if (h == HOST_CHAR) return OP_VARCHAR_CHAR;
        return OP_FULL;
    case SQL_SMALLINT: return h == SQL_SMALLINT || h == HOST_SHORT ? OP_SMALLINT : OP_FULL;
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE:
        if (h == ct || h == HOST_INT || h == HOST_DATE) return OP_INT4;
        return h == HOST_LONG ? OP_INT4_LONG : OP_FULL;
    case SQL_INT8: case SQL_SERIAL8: return h == ct || h == HOST_INT8 ? OP_INT8 : OP_FULL;
    case SQL_BIGINT: case SQL_BIGSERIAL: return h == ct || h == HOST_BIGINT ? OP_BIGINT : OP_FULL;
    case SQL_SMALLFLOAT: return h == SQL_SMALLFLOAT || h == HOST_FLOAT ? OP_SMALLFLOAT : OP_FULL;
    case SQL_FLOAT: return h == SQL_FLOAT || h == HOST_DOUBLE ? OP_FLOAT : OP_FULL;
    case SQL_DECIMAL: case SQL_MONEY:
        if ((h == ct || h == HOST_DECIMAL || h == HOST_MONEY) && vlen == clen) return OP_DEC_EXACT;
        if ((ct == SQL_DECIMAL ? h == HOST_DECIMAL : h == HOST_MONEY) &&
            (vlen == 0 || vlen == (int32_t)sizeof(dec_t)))
            return OP_DEC_WHOLE;
        return OP_FULL;
    default: return OP_FULL;
    }
}

/* The plan of column record rec for receiver v. */
PlanCol plan_column(const rt_colrec_t *rec, const sqlvar *v)
{
    PlanCol pc;
    pc.rtype = rec->type;
    pc.rlen = rec->length;
    pc.vtype = v->sqltype;
    pc.vlen = v->sqllen;
    int32_t ct = rec->type & 0xFF;
    int32_t h = v->sqltype & 0xFF;
    if (!plain_form(ct, h)) return pc;
    pc.op = plan_op(ct, rec->length, h, v->sqllen);
    if (pc.op == OP_FULL) return pc;
    /* the fixed image sizes, as image_size gives them */
    int64_t n;
    switch (ct) {
    case SQL_CHAR: case SQL_NCHAR: n = rec->length > 0 ? rec->length : 0; break;
    case SQL_DECIMAL: case SQL_MONEY: n = dec_stored_len(rec->length); break;
    case SQL_SMALLINT: n = 2; break;
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: case SQL_SMALLFLOAT: n = 4; break;
    case SQL_FLOAT: case SQL_BIGINT: case SQL_BIGSERIAL: n = 8; break;
    default: n = rt_stored_length(ct, rec->length); break;
    }
    if (n < 0 || n > INT32_MAX) pc.op = OP_FULL;
    pc.size = (int32_t)n;
    return pc;
}

/* The thread's plan for n receivers vars of stmt (at most kPlanColumns of
** them), made when there is none; its columns are checked against the
** records and receivers by the caller, column by column. */
Plan *plan_for(const rt_statement_t *stmt, const sqlvar *vars, int32_t n, const rt_colrec_t *recs)
{
    PlanCache &cache = t_plans;
    if (n > kPlanColumns) n = kPlanColumns;
    Plan *plan = nullptr;
    for (Plan &p : cache.plans) {
        if (p.stmt == stmt && p.vars == vars && p.n == n) {
            plan = &p;
            break;
        }
    }
    if (plan == nullptr) {
        plan = &cache.plans[cache.next];
        cache.next = (cache.next + 1) % kPlans;
        plan->stmt = stmt;
        plan->vars = vars;
        plan->n = n;
        for (int32_t c = 0; c < n; c++) plan->cols[c] = plan_column(&recs[c], &vars[c]);
    }
    return plan;
}

/* Column c of plan, planned again when its record or receiver is no longer
** the one it was planned for. */
inline const PlanCol &plan_checked(Plan *plan, int32_t c, const rt_colrec_t *rec, const sqlvar *v)
{
    PlanCol &pc = plan->cols[c];
    /* one test of the four, most rows find all of them as planned */
    if ((pc.rtype != rec->type) | (pc.rlen != rec->length) | (pc.vtype != v->sqltype) | (pc.vlen != v->sqllen))
        pc = plan_column(rec, v);
    return pc;
}

/* The one unpacking of a row. */
class Unpacker
{
  public:
    Unpacker(rt_statement_t *stmt, int32_t flags, rt_sql_state_t *state)
        : stmt_(stmt), flags_(flags), state_(state), compact_(compact_varchar(state)),
          nopad_((state->flags & RT_SF_NO_PAD_VARCHAR) != 0), sysdesc_((flags & RT_UNPACK_SYSDESC) != 0),
          blank_not_null_((state->flags & RT_SF_BLANK_NOT_NULL) != 0), cv_(sqli_incoming_converter())
    {
    }

    void run(int32_t count, sqlvar *vars, sqlda *receivers);

  private:
    /* Saved by a column and put back when it ends, however it ends. */
    struct Undo {
        rt_colrec_t *rec = nullptr;
        int16_t type = 0;
        int32_t length = 0;
        sqlvar *var = nullptr;
        int16_t sqltype = 0;
        bool mark = false;
    };

    Form form_of(const rt_colrec_t *rec, const sqlvar *v, const sqlvar *copy, bool check) const;
    int32_t column(int32_t c, sqlvar *v, const sqlvar *copy, const uint8_t *p, int64_t *stored, Undo *undo, int16_t *ind,
                   bool *skip);
    void restore(Undo *undo);
    int32_t char_column(int32_t clen, const uint8_t *img, sqlvar *v, int32_t h, int16_t *ind);
    int32_t varchar_column(int32_t clen, const uint8_t *img, int64_t size, sqlvar *v, int32_t h, int16_t *ind);
    int32_t fast_number(int32_t ct, int32_t clen, int32_t h, const uint8_t *img, int64_t size, sqlvar *v, int16_t *ind,
                        bool *done);
    int32_t generic(int32_t ct, int32_t clen, const uint8_t *img, int64_t room, sqlvar *v, int16_t *ind);
    int32_t blob_column(int32_t ct, const uint8_t *img, sqlvar *v, int16_t *ind);
    int32_t coll_column(int32_t ct, const uint8_t *img, int64_t size, sqlvar *v, int16_t *ind);
    void terminate(char *dst, int32_t n, int32_t h, const sqlvar *v) const;
    bool varchar_into_char(int32_t ct, int32_t clen, const uint8_t *img, sqlvar *v, int16_t *ind);
    int32_t planned(const PlanCol &pc, const uint8_t *p, sqlvar *v, int64_t *stored, int16_t *ind);
    /* The thread's float format and VARCHAR padding, looked up once a row. */
    int32_t float_format()
    {
        if (float_format_ == kUnknown) float_format_ = rt_float_format_state(state_->back);
        return float_format_;
    }
    int32_t pad_varchar()
    {
        if (pad_varchar_ == kUnknown) pad_varchar_ = rt_pad_varchar_state(state_->back);
        return pad_varchar_;
    }
    static constexpr int32_t kUnknown = INT32_MIN;
    int32_t float_format_ = kUnknown;
    int32_t pad_varchar_ = kUnknown;
    void measure_rest(int32_t from, const uint8_t *p, int64_t sum, int32_t count, sqlvar *vars, const sqlvar *copy);
    void end_row(int32_t rc, int32_t c, const uint8_t *p, int64_t stored, int64_t sum, int32_t count, sqlvar *vars,
                 const sqlvar *copy);
    void deliver_indicator(sqlvar *v, int16_t ind);

    rt_statement_t *stmt_;
    int32_t flags_;
    rt_sql_state_t *state_;
    bool compact_;
    bool nopad_;
    bool sysdesc_;
    bool blank_not_null_;
    CvoConverter *cv_;
    bool given_area_ = false;    /* the receivers came in a descriptor area */
    rt_colrec_t *recs_ = nullptr;
    const uint8_t *row_ = nullptr;
    const uint8_t *end_ = nullptr;
    int32_t ncopy_ = 0;
};

/* The form of column rec's image for receiver v (null: the column's own).
** With check, a conflict is reported in the form's code. */
Form Unpacker::form_of(const rt_colrec_t *rec, const sqlvar *v, const sqlvar *copy, bool check) const
{
    Form f;
    int32_t ct = rec->type & 0xFF;
    f.type = ct;
    f.length = rec->length;
    if (v == nullptr) return f;
    int32_t h = v->sqltype & 0xFF;
    if (plain_form(ct, h)) return f;
    bool variable = variable_form(ct, h);
    int32_t s = sql_type_from_ctype(h);
    bool shortened = (v->sqlvflags & SQLI_VFLAG_SHORTENED) || (copy != nullptr && (copy->sqlvflags & SQLI_VFLAG_SHORTENED));
    int32_t c = v->sqllen - (shortened ? 1 : 0);
    int32_t word = 0;

    if (sql_is_collection(ct) && is_char_sql(s)) {
        rt_type_storage_length(0, 0, s, 0, c, 0, &word);
        f.type = s;
        f.length = word;
        f.rewritten = true;
        return f;
    }
    if (!variable) return f;
    bool unmarked = stmt_->stmt_valdesc != nullptr && (stmt_->stmt_flags & RT_STMT_VALDESC_SENT) &&
                    (copy == nullptr || copy->sqlindtype != 1);
    if (s == SQL_UDTVAR || s == SQL_UDTFIXED || s == SQL_BOOLEAN || (s == SQL_LVARCHAR && !simple_column(ct))) {
        if (check && unmarked) f.code = RT_E_RECV_CHANGED;
        f.route = ROUTE_VARLEN;
        if (!is_varlen_sql(ct)) f.type = SQL_UDTVAR; /* a header form whatever the record says */
        return f;
    }
    if (s == SQL_LVARCHAR) {
        f.route = ROUTE_TEXT;
        return f;
    }
    if (!collection_receiver(h) && !row_receiver(h) && ct == SQL_LVARCHAR) {
        f.route = ROUTE_LVARCHAR_CHAR;
        return f;
    }
    if (check && unmarked) f.code = RT_E_RECV_CHANGED;
    int16_t wire = 0;
    sqli_wire_type_of(v->sqltype, v->sqlextid, state_, &wire);
    int32_t w = wire & 0xFF;
    if (w != s && w == SQL_DECIMAL) s = SQL_DECIMAL;
    if (s == SQL_BYTE) s = w;
    int32_t q = 0;
    if (s == SQL_DATETIME || s == SQL_INTERVAL) {
        int16_t held = 0;
        if (v->sqlvalue != nullptr) memcpy(&held, v->sqlvalue, sizeof held);
        q = held;
        if (q != v->sqllen) {
            if (q == 0) {
                q = v->sqllen;
                f.qualifier_fix = q;
            } else if (v->sqllen != 0) {
                if (check) f.code = RT_E_RECV_CHANGED;
                q = v->sqllen;
            }
        }
    }
    if (s < 0) s = ct;
    rt_type_storage_length(0, 0, s, 0, ct == SQL_BOOLEAN ? v->sqllen : c, q, &word);
    f.type = s;
    f.length = word;
    f.rewritten = true;
    return f;
}

void Unpacker::restore(Undo *undo)
{
    if (undo->rec != nullptr) {
        undo->rec->type = undo->type;
        undo->rec->length = undo->length;
        undo->rec = nullptr;
    }
    if (undo->var != nullptr) {
        undo->var->sqltype = undo->sqltype;
        undo->var = nullptr;
    }
    if (undo->mark) {
        rt_set_fetch_mark(0, state_->back);
        undo->mark = false;
    }
}

/* The terminator after n bytes of text in v, by the rules of the host
** type; never past a receiver that says how long it is. */
void Unpacker::terminate(char *dst, int32_t n, int32_t h, const sqlvar *v) const
{
    if (h == HOST_FIXCHAR) return;
    if (h == HOST_STRING && blank_not_null_) {
        while (n > 1 && dst[n - 1] == ' ') n--;
    }
    if (v->sqllen > 0 && n >= v->sqllen) return;
    dst[n] = '\0';
}

int32_t Unpacker::char_column(int32_t clen, const uint8_t *img, sqlvar *v, int32_t h, int16_t *ind)
{
    char *dst = v->sqlvalue;
    if (clen > 0 && img[0] == 0) {
        /* NULL: an empty text */
        if (v->sqllen != 0 || h != HOST_FIXCHAR) dst[0] = '\0';
        *ind = -1;
        return 0;
    }
    int32_t n = v->sqllen;
    if (!sysdesc_ && h != HOST_FIXCHAR) {
        if (n > 1) {
            n -= 1;
        } else if (n == 1) {
            dst[0] = '\0';
            *ind = cut_indicator(clen);
            return 0;
        }
    }
    if (n <= 0) n = clen;
    if (cv_ != nullptr) {
        int32_t cut = 0;
        if (rt_fetch_convert_text(cv_, reinterpret_cast<const char *>(img), clen, dst, n, &cut, ' ') < 0)
            return sqlcode_of(state_) != 0 ? sqlcode_of(state_) : RT_E_CONV_OTHER;
        if (cut > 0) *ind = cut_indicator(clen);
    } else if (clen > n) {
        *ind = cut_indicator(clen);
        if (copy_from_db(dst, img, n) != 0) return E_NOMEM;
    } else {
        if (copy_from_db(dst, img, clen) != 0) return E_NOMEM;
        if (n > clen) memset(dst + clen, ' ', (size_t)(n - clen));
    }
    terminate(dst, n, h, v);
    return 0;
}

int32_t Unpacker::varchar_column(int32_t clen, const uint8_t *img, int64_t size, sqlvar *v, int32_t h, int16_t *ind)
{
    char *dst = v->sqlvalue;
    int32_t len = img[0];
    if (len + 1 > size) return RT_E_CUT_IMAGE;
    if (len == 1 && img[1] == 0) {
        if (v->sqllen != 0) dst[0] = '\0';
        *ind = -1;
        return 0;
    }
    int32_t n = v->sqllen;
    if (n <= 0)
        n = clen & 0xFF;
    else if (!sysdesc_)
        n -= 1;
    const uint8_t *text = img + 1;
    int32_t copied;
    if (cv_ != nullptr) {
        int32_t cut = 0;
        /* room for n bytes and the terminator the converter writes, within
        ** the receiver */
        int32_t room = n + 1;
        if (v->sqllen > 0 && room > v->sqllen) room = v->sqllen;
        int32_t w = rt_fetch_convert_text(cv_, reinterpret_cast<const char *>(text), len, dst, room, &cut, -1);
        if (w < 0) return sqlcode_of(state_) != 0 ? sqlcode_of(state_) : RT_E_CONV_OTHER;
        if (cut > 0) *ind = cut_indicator(len);
        copied = w;
    } else if (len > n) {
        *ind = cut_indicator(len);
        if (copy_from_db(dst, text, n) != 0) return E_NOMEM;
        copied = n;
    } else {
        if (copy_from_db(dst, text, len) != 0) return E_NOMEM;
        copied = len;
    }
    terminate(dst, copied, h, v);
    return 0;
}

/* A VARCHAR column into a CHAR receiver, as the generic path stores it
** (its bytes as they came, blank-filled to the receiver's length less the
** terminator unless VARCHAR padding is off, NULL as an empty text), for a
** receiver of two bytes or more, no code-set conversion and a value that
** fits; false, with nothing written, for every other case, which the
** generic path takes. */
bool Unpacker::varchar_into_char(int32_t ct, int32_t clen, const uint8_t *img, sqlvar *v, int16_t *ind)
{
    (void)ct;
    if (cv_ != nullptr || v->sqllen < 2) return false;
    int32_t len = img[0];
    int32_t m = clen & 0xFF;
    if (m != 0 && len > m) len = m;
    char *dst = v->sqlvalue;
    if (len == 1 && img[1] == 0) {
        dst[0] = '\0';
        *ind = -1;
        return true;
    }
    int32_t width = v->sqllen - 1;
    if (len > width) return false;
    int32_t pad = pad_varchar();
    if (len > 0) memcpy(dst, img + 1, (size_t)len);
    if (pad == 1)
        memset(dst + len, ' ', (size_t)(width - len));
    else if (len < width)
        dst[len] = '\0';
    dst[width] = '\0';
    return true;
}

/* The numeric fast paths; *done false when the pair is not one of them. */
int32_t Unpacker::fast_number(int32_t ct, int32_t clen, int32_t h, const uint8_t *img, int64_t size, sqlvar *v,
                              int16_t *ind, bool *done)
{
    *done = true;
    char *dst = v->sqlvalue;
    switch (ct) {
    case SQL_SMALLINT: {
        if (h != SQL_SMALLINT && h != HOST_SHORT) break;
        int16_t x = (int16_t)(((uint16_t)img[0] << 8) | img[1]);
        memcpy(dst, &x, sizeof x);
        if (x == INT16_MIN) *ind = -1;
        return 0;
    }
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: {
        int32_t x = (int32_t)be32(img);
        if (h == ct || h == HOST_INT || h == HOST_DATE) {
            memcpy(dst, &x, sizeof x);
        } else if (h == HOST_LONG) {
            int64_t y = x;
            memcpy(dst, &y, sizeof y);
        } else {
            break;
        }
        if (x == INT32_MIN) *ind = -1;
        return 0;
    }
    case SQL_INT8: case SQL_SERIAL8: {
        if (h != ct && h != HOST_INT8) break;
        qrv_int8_t x;
        int8_load(img, &x);
        memcpy(dst, &x, sizeof x);
        if (x.sign == 0) *ind = -1;
        return 0;
    }
    case SQL_BIGINT: case SQL_BIGSERIAL: {
        if (h != ct && h != HOST_BIGINT) break;
        uint64_t u = ((uint64_t)be32(img) << 32) | be32(img + 4);
        int64_t x = (int64_t)u;
        memcpy(dst, &x, sizeof x);
        if (x == INT64_MIN) *ind = -1;
        return 0;
    }
    case SQL_SMALLFLOAT: {
        if (h != SQL_SMALLFLOAT && h != HOST_FLOAT) break;
        int16_t is_null = 0;
        float x = (float)ld_float_or_null_ord(img, &is_null, float_format());
        memcpy(dst, &x, sizeof x);
        if (is_null) *ind = -1;
        return 0;
    }
    case SQL_FLOAT: {
        if (h != SQL_FLOAT && h != HOST_DOUBLE) break;
        int16_t is_null = 0;
        double x = ld_double_or_null_ord(img, &is_null, float_format());
        memcpy(dst, &x, sizeof x);
        if (is_null) *ind = -1;
        return 0;
    }
    case SQL_DECIMAL: case SQL_MONEY: {
        /* when the receiver's precision and scale are the column's, or a
        ** dec_t of the column's own kind that keeps any precision (length
        ** 0 or the size of a dec_t: the generic path copies the value as
        ** it is then, and a NULL marks only the sign, exponent and digit
        ** count of the receiver) */
        bool exact = (h == ct || h == HOST_DECIMAL || h == HOST_MONEY) && v->sqllen == clen;
        bool whole = (ct == SQL_DECIMAL ? h == HOST_DECIMAL : h == HOST_MONEY) &&
                     (v->sqllen == 0 || v->sqllen == (int32_t)sizeof(dec_t));
        if (!exact && !whole) break;
        dec_t x;
        memset(&x, 0, sizeof x);
        dec_load(img, (int32_t)size, &x);
        if (x.sign == -1) {
            *ind = -1;
            if (!exact) {
                memcpy(&x, dst, sizeof x);
                dec_set_null(&x);
            }
        }
        memcpy(dst, &x, sizeof x);
        return 0;
    }
    default: break;
    }
    *done = false;
    return 0;
}

/* The generic path: the image as a typed value (never read past its own
** size), converted to the client code set for character columns, stored
** by the conversion layer. */
int32_t Unpacker::generic(int32_t ct, int32_t clen, const uint8_t *img, int64_t size, sqlvar *v, int16_t *ind)
{
    rt_value_t val;
    memset(&val, 0, sizeof val);
    int32_t rc = value_from_stored_bounded(img, (int32_t)(size > INT32_MAX ? INT32_MAX : size), ct, clen, &val);
    if (rc != 0) return rc;
    char *converted = nullptr;
    bool char_src = is_char_sql(ct);
    if (char_src && val.indicator >= 0 && cv_ != nullptr) {
        int32_t len = val.v.text.length > 0 ? val.v.text.length : 0;
        int32_t room = gl_cv_outbuflen(cv_, len);
        if (room < 0) room = 0;
        converted = static_cast<char *>(malloc((size_t)room + 1));
        if (converted == nullptr) return E_NOMEM;
        int32_t w = rt_fetch_convert_text(cv_, val.v.text.data, len, converted, room + 1, nullptr, -1);
        if (w < 0) {
            free(converted);
            return sqlcode_of(state_) != 0 ? sqlcode_of(state_) : RT_E_CONV_OTHER;
        }
        val.v.text.data = converted;
        val.v.text.length = w;
    }
    rt_hostvar_t hv = {v->sqltype, v->sqllen, v->sqlvalue, nullptr, 0, 0, nullptr};
    int16_t got = 0;
    rt_set_conv_error_state(0, state_->back);
    rt_value_to_hostvar(&val, &hv, &got, state_->back);
    int32_t err = rt_get_conv_error_state(state_->back);
    if (val.indicator >= 0) {
        /* A cut value longer than a 16-bit indicator holds reports 32767,
        ** never a wrapped length that would read as NULL or as another
        ** length. */
        if (char_src && val.v.text.length > kIndMax && got != 0) got = kIndMax;
        if (got < 0) got = kIndMax;
    }
    free(converted);
    if (sql_is_collection(ct)) coll_desc_reset(reinterpret_cast<coll_desc_t *>(val.v.bytes));
    if (err != 0 && err != E_TRUNCATED) return err;
    *ind = got;
    return 0;
}

int32_t Unpacker::blob_column(int32_t ct, const uint8_t *img, sqlvar *v, int16_t *ind)
{
    int32_t h = v->sqltype & 0xFF;
    int32_t s = sql_type_from_ctype(h);
    if (s != SQL_BYTE && s != SQL_TEXT) return E_NOT_BLOB;
    int32_t got = 0;
    int32_t rc;
    if (h == HOST_LOB_STRING)
        rc = rt_blob_receive_file(img, kBlobDescSize, v->sqlvalue, v->sqllen, &got, ct, state_, stmt_);
    else
        rc = rt_blob_receive_locator(img, ct, kBlobDescSize, reinterpret_cast<loc_t *>(v->sqlvalue), &got,
                                     state_, stmt_);
    if (rc != 0) return kAlreadySet;
    *ind = cut_indicator(got < 0 ? 0 : got);
    if (got < 0) *ind = -1;
    return 0;
}

int32_t Unpacker::coll_column(int32_t ct, const uint8_t *img, int64_t size, sqlvar *v, int16_t *ind)
{
    int32_t h = v->sqltype & 0xFF;
    if (ct == SQL_ROW ? !row_receiver(h) : !collection_receiver(h)) return RT_E_ROWTYPE;
    coll_desc_t *d = reinterpret_cast<coll_desc_t *>(v->sqlvalue);
    int32_t rc = coll_typeinfo_decode(img, (int32_t)size, d, 1, rt_conn_long_idents(state_->connection), 0, nullptr);
    if (rc != 0) return rc;
    if (d->cl_typeinfo != nullptr && rt_rowdesc_compatible(d->cl_typeinfo, d->cl_svr_typeinfo) != 0)
        return RT_E_ROWTYPE;
    if (d->cl_flags & RT_COLL_FLAG_NULL) *ind = -1;
    return 0;
}

/* One column: 0 with *stored its image's size (and *ind its indicator,
** *skip set when the indicator is left alone), or the code that ends the
** row (kAlreadySet: the code is already the sqlcode); *stored is -1 when
** the image was not measured. */
int32_t Unpacker::column(int32_t c, sqlvar *v, const sqlvar *copy, const uint8_t *p, int64_t *stored, Undo *undo,
                         int16_t *ind, bool *skip)
{
    rt_colrec_t *rec = &recs_[c];
    int32_t ct = rec->type & 0xFF;
    int32_t h = v->sqltype & 0xFF;
    int64_t room = end_ - p;
    *stored = -1;

    /* receiver checks */
    bool sd_missing = false;
    if (v->sqlvalue == nullptr) {
        bool accepted = false;
        if (lvarchar_host(h) && given_area_) {
            if (h == HOST_LVARCHAR_PTR) v->sqlvflags |= RT_SD_VARDESC;
            if ((v->sqllen != 0 && !rt_state_cap(state_, 4, RT_CAP4_LVARCHAR_SIZES)) || v->sqllen < 0) {
                accepted = true;
            } else if (sysdesc_) {
                /* set for this column only; a mark the program set stays */
                if (state_->unpack_mark == 0) {
                    rt_set_fetch_mark(1, state_->back);
                    undo->mark = true;
                }
                sd_missing = true;
                accepted = true;
            } else if (state_->unpack_mark != 0) {
                accepted = true;
            }
        }
        if (!accepted) return E_NO_VALUE;
    }

    /* array step */
    if ((flags_ & RT_UNPACK_ARRAY_STEP) && ct != SQL_BYTE && ct != SQL_TEXT) {
        int32_t size = rt_host_var_size(v->sqltype, v->sqllen);
        if (size <= 0) return E_ELEMENT;
        if (v->sqlvalue != nullptr) v->sqlvalue += size;
        if (v->sqlnull != nullptr) {
            v->sqlnull++;
        } else if (v->sqlindvalue != nullptr) {
            int32_t isize = rt_host_var_size(v->sqlindtype, v->sqlindlen);
            if (isize <= 0) return E_ELEMENT;
            v->sqlindvalue += isize;
        }
    }

    /* the receiver against the description sent to the server */
    if (copy != nullptr && copy->sqlindtype == 1) {
        int16_t wire = 0;
        sqli_wire_type_of(v->sqltype, v->sqlextid, state_, &wire);
        if (rt_recv_check(v, copy, wire, h, state_) != 0) return kAlreadySet;
    }

    Form f;
    if (plain_form(ct, h)) {
        f.type = ct;
        f.length = rec->length;
    } else {
        f = form_of(rec, v, copy, true);
    }
    if (f.code != 0) return f.code;
    if (f.rewritten) {
        undo->rec = rec;
        undo->type = rec->type;
        undo->length = rec->length;
        rec->type = (int16_t)f.type;
        rec->length = f.length;
    }
    if (f.qualifier_fix != 0 && v->sqlvalue != nullptr) {
        int16_t q = (int16_t)f.qualifier_fix;
        memcpy(v->sqlvalue, &q, sizeof q);
    }

    if (f.route == ROUTE_VARLEN) {
        int64_t size = image_size(SQL_UDTVAR, 0, p, room, compact_);
        if (size < 0) return RT_E_CUT_IMAGE;
        *stored = size;
        if (sd_missing) {
            /* the runtime's own var_desc_t, sized by the reader; the area
            ** owns it (freed with the entry's value) */
            rt_var_desc_t *d = static_cast<rt_var_desc_t *>(calloc(1, sizeof(rt_var_desc_t)));
            if (d == nullptr) return E_NOMEM;
            d->flags = RT_VARDESC_REALLOC;
            v->sqlvalue = reinterpret_cast<char *>(d);
            v->sqlvflags |= RT_SD_VARDESC | RT_SD_OWN_VALUE;
        }
        int32_t st = 0;
        int32_t rc = rt_unpack_varlen_value(h, p, (int32_t)size, &st, ind, v, state_);
        if (rc != 0) return rc;
        if (*ind > kIndMax) *ind = kIndMax;
        return 0;
    }

    const uint8_t *img = p;
    static const uint8_t kNullChar[1] = {0};
    int64_t size;
    bool text = false;
    if (f.route == ROUTE_LVARCHAR_CHAR) {
        size = image_size(SQL_LVARCHAR, 0, p, room, compact_);
        if (size < 0) return RT_E_CUT_IMAGE;
        *stored = size;
        int32_t n = (int32_t)(size - 5);
        undo->rec = rec;
        undo->type = rec->type;
        undo->length = rec->length;
        rec->type = SQL_CHAR;
        if (p[0] & 0x01) {
            /* NULL: an empty text of one zero byte */
            img = kNullChar;
            rec->length = 1;
        } else {
            img = p + 5;
            rec->length = n;
        }
        size = rec->length;
    } else {
        size = image_size(rec->type & 0xFF, rec->length, p, room, compact_);
        if (size < 0) return RT_E_CUT_IMAGE;
        *stored = size;
        /* a padded VARCHAR whose length byte says more than its image
        ** holds is cut as well, whichever path reads it */
        int32_t t = rec->type & 0xFF;
        if ((t == SQL_VARCHAR || t == SQL_NVARCHAR) && (size < 1 || (int64_t)p[0] + 1 > size)) return RT_E_CUT_IMAGE;
    }
    ct = rec->type & 0xFF;
    int32_t clen = rec->length;

    if (f.route == ROUTE_TEXT) {
        if (state_->unpack_mark != 0) {
            int32_t need = sql_type_width(ct, clen) + 1;
            if (v->sqlvalue == nullptr || v->sqllen < need) {
                bool own = v->sqlvalue == nullptr || (v->sqlvflags & RT_SD_OWN_VALUE);
                char *buf = static_cast<char *>(rt_buffer_ensure(v->sqlvalue, v->sqllen > 0 ? v->sqllen : 0, need));
                v->sqlvalue = buf;
                if (buf == nullptr) {
                    v->sqllen = 0;
                    return E_NOMEM;
                }
                v->sqllen = need;
                if (sysdesc_ && own) v->sqlvflags |= RT_SD_OWN_VALUE;
            }
        }
        undo->var = v;
        undo->sqltype = v->sqltype;
        v->sqltype = HOST_CHAR;
        h = HOST_CHAR;
        text = true;
    }
    if (v->sqlvalue == nullptr) return E_NO_VALUE;
    if (text) return generic(ct, clen, img, size, v, ind);

    bool bnn_string = h == HOST_STRING && blank_not_null_;
    switch (ct) {
    case SQL_CHAR: case SQL_NCHAR:
        if (h == SQL_CHAR || h == HOST_CHAR || h == SQL_NCHAR || h == HOST_FIXCHAR || bnn_string)
            return char_column(clen, img, v, h, ind);
        break;
    case SQL_VARCHAR: case SQL_NVARCHAR:
        if (h == SQL_VARCHAR || h == HOST_VARCHAR || h == SQL_NVARCHAR || bnn_string)
            return varchar_column(clen, img, size, v, h, ind);
        if (h == HOST_CHAR && varchar_into_char(ct, clen, img, v, ind)) return 0;
        break;
    case SQL_BYTE: case SQL_TEXT:
        if (flags_ & RT_UNPACK_ARRAY_ROW) {
            *skip = true;
            return 0;
        }
        return blob_column(ct, img, v, ind);
    default:
        if (sql_is_collection(ct)) return coll_column(ct, img, size, v, ind);
        bool done = false;
        int32_t rc = fast_number(ct, clen, h, img, size, v, ind, &done);
        if (done) return rc;
        break;
    }
    return generic(ct, clen, img, size, v, ind);
}

/* One column by its plan (a receiver with a value, no array step, no
** receiver check against the sent description): what column() gives for
** the same pair, without working the pair out again. */
[[gnu::always_inline]] inline int32_t Unpacker::planned(const PlanCol &pc, const uint8_t *p, sqlvar *v, int64_t *stored, int16_t *ind)
{
    int64_t room = end_ - p;
    int64_t size = pc.size;
    int32_t ct = pc.rtype & 0xFF;
    int32_t h = pc.vtype & 0xFF;
    int32_t clen = pc.rlen;
    if (pc.op == OP_VARCHAR || pc.op == OP_VARCHAR_CHAR) {
        if (compact_) {
            if (room < 1) return RT_E_CUT_IMAGE;
            size = (int64_t)p[0] + 1;
        }
        if (size > room) return RT_E_CUT_IMAGE;
        *stored = size;
        if (size < 1 || (int64_t)p[0] + 1 > size) return RT_E_CUT_IMAGE;
    } else {
        if (size > room) return RT_E_CUT_IMAGE;
        *stored = size;
    }
    char *dst = v->sqlvalue;
    switch (pc.op) {
    case OP_CHAR: return char_column(clen, p, v, h, ind);
    case OP_VARCHAR: return varchar_column(clen, p, size, v, h, ind);
    case OP_VARCHAR_CHAR:
        if (varchar_into_char(ct, clen, p, v, ind)) return 0;
        return generic(ct, clen, p, size, v, ind);
    case OP_SMALLINT: {
        int16_t x = (int16_t)(((uint16_t)p[0] << 8) | p[1]);
        memcpy(dst, &x, sizeof x);
        if (x == INT16_MIN) *ind = -1;
        return 0;
    }
    case OP_INT4: {
        int32_t x = (int32_t)be32(p);
        memcpy(dst, &x, sizeof x);
        if (x == INT32_MIN) *ind = -1;
        return 0;
    }
    case OP_INT4_LONG: {
        int32_t x = (int32_t)be32(p);
        int64_t y = x;
        memcpy(dst, &y, sizeof y);
        if (x == INT32_MIN) *ind = -1;
        return 0;
    }
    case OP_INT8: {
        qrv_int8_t x;
        int8_load(p, &x);
        memcpy(dst, &x, sizeof x);
        if (x.sign == 0) *ind = -1;
        return 0;
    }
    case OP_BIGINT: {
        uint64_t u = ((uint64_t)be32(p) << 32) | be32(p + 4);
        int64_t x = (int64_t)u;
        memcpy(dst, &x, sizeof x);
        if (x == INT64_MIN) *ind = -1;
        return 0;
    }
    case OP_SMALLFLOAT: {
        int16_t is_null = 0;
        float x = (float)ld_float_or_null_ord(p, &is_null, float_format());
        memcpy(dst, &x, sizeof x);
        if (is_null) *ind = -1;
        return 0;
    }
    case OP_FLOAT: {
        int16_t is_null = 0;
        double x = ld_double_or_null_ord(p, &is_null, float_format());
        memcpy(dst, &x, sizeof x);
        if (is_null) *ind = -1;
        return 0;
    }
    case OP_DEC_EXACT:
    case OP_DEC_WHOLE: {
        dec_t x;
        memset(&x, 0, sizeof x);
        dec_load(p, (int32_t)size, &x);
        if (x.sign == -1) {
            *ind = -1;
            if (pc.op == OP_DEC_WHOLE) {
                memcpy(&x, dst, sizeof x);
                dec_set_null(&x);
            }
        }
        memcpy(dst, &x, sizeof x);
        return 0;
    }
    case OP_FULL: break;
    }
    return generic(ct, clen, p, size, v, ind);
}

/* Under the no-padding setting: the sizes of the columns from column from
** on (at p, after sum bytes), so that stmt_rowlen is the row's real length
** even when storing ended early. A column that cannot be measured makes
** the row run to the end of the bytes: no later row is read from inside
** this one. */
void Unpacker::measure_rest(int32_t from, const uint8_t *p, int64_t sum, int32_t count, sqlvar *vars,
                            const sqlvar *copy)
{
    int32_t ncols = stmt_->stmt_ncols;
    int32_t made = rt_colrecs_count(recs_);
    if (ncols > made) ncols = made;
    for (int32_t c = from; c < ncols; c++) {
        const sqlvar *v = c < count ? &vars[c] : nullptr;
        const sqlvar *ce = copy != nullptr && c < ncopy_ ? &copy[c] : nullptr;
        Form f = form_of(&recs_[c], v, ce, false);
        int32_t t = f.route == ROUTE_TEXT ? (recs_[c].type & 0xFF) : f.type;
        int32_t len = f.route == ROUTE_TEXT ? recs_[c].length : f.length;
        if (f.route == ROUTE_LVARCHAR_CHAR) t = SQL_LVARCHAR;
        int64_t n = image_size(t, len, p, end_ - p, compact_);
        if (n < 0) {
            sum = end_ - row_;
            break;
        }
        p += n;
        sum += n;
    }
    stmt_->stmt_rowlen = (int32_t)(sum > INT32_MAX ? INT32_MAX : sum);
}

/* Column c's code rc ends the row (its image at p measured as stored, or
** -1): the code becomes the sqlcode, and under the no-padding setting the
** rest of the row is measured. */
void Unpacker::end_row(int32_t rc, int32_t c, const uint8_t *p, int64_t stored, int64_t sum, int32_t count,
                       sqlvar *vars, const sqlvar *copy)
{
    if (rc != kAlreadySet) rt_state_set_code(state_, rc);
    if (nopad_) {
        if (stored >= 0) measure_rest(c + 1, p + stored, sum + stored, count, vars, copy);
        else measure_rest(c, p, sum, count, vars, copy);
    }
}

/* A stored column's indicator into the receiver's indicator (a cut value
** raises sqlwarn1); a NULL without one is -467 when indicators are required. */
inline void Unpacker::deliver_indicator(sqlvar *v, int16_t ind)
{
    if (ind > 0) warn(state_, 1);
    if (v->sqlnull != nullptr)
        *v->sqlnull = ind;
    else if (v->sqlindvalue != nullptr)
        rt_indicator_store(ind, v->sqlindtype, v->sqlindvalue, v->sqlindlen);
    else if (ind < 0 && (flags_ & RT_UNPACK_IND_REQUIRED))
        rt_state_set_code(state_, E_IND_REQUIRED);
}

void Unpacker::run(int32_t count, sqlvar *vars, sqlda *receivers)
{
    if (receivers != nullptr) {
        count = receivers->sqld;
        vars = receivers->sqlvarp;
        given_area_ = true;
    }
    if (sysdesc_) given_area_ = true;
    if (vars == nullptr || count < 0) count = 0;
    int32_t ncols = stmt_->stmt_ncols;
    if (count != ncols) {
        warn(state_, 3);
        flags_ |= RT_UNPACK_COUNTS_DIFFER;
    }
    recs_ = static_cast<rt_colrec_t *>(stmt_->stmt_coldesc);
    int32_t made = rt_colrecs_count(recs_);
    int32_t n = count < ncols ? count : ncols;
    if (n > made) n = made;
    if (n < 0) n = 0;

    const sqlvar *copy = nullptr;
    if ((stmt_->stmt_flags & RT_STMT_VALDESC_SENT) && stmt_->stmt_valdesc != nullptr) {
        copy = static_cast<const sqlvar *>(stmt_->stmt_valdesc);
        ncopy_ = stmt_->stmt_nvaldesc > 0 ? stmt_->stmt_nvaldesc : 0;
    }

    row_ = stmt_->stmt_bufpos;
    end_ = rt_fetch_row_end(stmt_, state_);

    const uint8_t *p = row_;
    int64_t sum = 0;
    /* the plan is followed only where nothing of the row or the receivers
    ** asks for the full path's checks */
    Plan *plan = (flags_ & RT_UNPACK_ARRAY_STEP) == 0 && n > 0 ? plan_for(stmt_, vars, n, recs_) : nullptr;
    int32_t planned_n = plan != nullptr ? plan->n : 0;
    int32_t c = 0;
    if (copy == nullptr) {
        /* the planned columns one after another, each as the loop below
        ** takes it, without that loop's choices; the first column that
        ** needs more goes on there */
        for (; c < planned_n; c++) {
            sqlvar *v = &vars[c];
            const PlanCol &pc = plan_checked(plan, c, &recs_[c], v);
            if (pc.op == OP_FULL || v->sqlvalue == nullptr) break;
            int64_t stored = -1;
            int16_t ind = 0;
            int32_t rc = planned(pc, p, v, &stored, &ind);
            if (rc != 0) {
                end_row(rc, c, p, stored, sum, count, vars, copy);
                return;
            }
            deliver_indicator(v, ind);
            p += stored;
            sum += stored;
        }
    }
    for (; c < n; c++) {
        sqlvar *v = &vars[c];
        const sqlvar *ce = copy != nullptr && c < ncopy_ ? &copy[c] : nullptr;
        int64_t stored = -1;
        int16_t ind = 0;
        bool skip = false;
        int32_t rc;
        const PlanCol *pc = c < planned_n ? &plan_checked(plan, c, &recs_[c], v) : nullptr;
        if (pc != nullptr && pc->op != OP_FULL && v->sqlvalue != nullptr &&
            (copy == nullptr || (ce != nullptr && ce->sqlindtype != 1))) {
            rc = planned(*pc, p, v, &stored, &ind);
        } else {
            Undo undo;
            rc = copy != nullptr && ce == nullptr ? RT_E_RECV_CHANGED
                                                  : column(c, v, ce, p, &stored, &undo, &ind, &skip);
            restore(&undo);
        }
        if (rc != 0) {
            end_row(rc, c, p, stored, sum, count, vars, copy);
            return;
        }
        if (!skip) deliver_indicator(v, ind);
        p += stored;
        sum += stored;
    }
    if (nopad_) measure_rest(n, p, sum, count, vars, copy);
    if ((flags_ & RT_UNPACK_COUNTS_DIFFER) && state_->connection != nullptr && state_->connection->sqlwarn2 != 0)
        rt_state_set_code(state_, E_COUNTS);
}

} // namespace

const uint8_t *rt_fetch_row_end(const rt_statement_t *stmt, const rt_sql_state_t *state)
{
    const uint8_t *row = stmt->stmt_bufpos;
    if (row == nullptr) return nullptr;
    bool nopad = state != nullptr && (state->flags & RT_SF_NO_PAD_VARCHAR) != 0;
    const uint8_t *buf_end = stmt->stmt_buf != nullptr && stmt->stmt_bufsize > 0 ? stmt->stmt_buf + stmt->stmt_bufsize
                                                                                 : nullptr;
    bool in_buf = buf_end != nullptr && row >= stmt->stmt_buf && row <= buf_end;
    const uint8_t *end;
    if (stmt->stmt_rowend != nullptr && stmt->stmt_rowend >= row)
        end = stmt->stmt_rowend;
    else if (nopad || stmt->stmt_rowlens_mode != 0)
        end = in_buf ? buf_end : row;
    else
        end = nullptr;
    if (!nopad && stmt->stmt_rowlens_mode == 0) {
        /* a row of the fixed length ends there, whatever else is known */
        int64_t len = stmt->stmt_rowlen > 0 ? stmt->stmt_rowlen : 0;
        if (in_buf && len > buf_end - row) len = buf_end - row;
        if (end == nullptr || end - row > len) end = row + len;
    }
    if (end == nullptr) end = row;
    if (in_buf && end > buf_end) end = buf_end;
    return end;
}

void rt_fetch_unpack_row(rt_statement_t *stmt, int32_t count, sqlvar *vars, sqlda *receivers, int32_t flags,
                         rt_sql_state_t *state)
{
    if (state == nullptr) state = rt_sql_state();
    if (state == nullptr || stmt == nullptr) return;
    Unpacker u(stmt, flags & ~RT_UNPACK_COUNTS_DIFFER, state);
    u.run(count, vars, receivers);
}
