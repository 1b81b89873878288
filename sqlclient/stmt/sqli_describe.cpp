/*
** Describe replies (code 8) and input descriptions (code 125): column
** records, the name table, the input description and the row buffer (see
** sqli_describe.h).
**
** The reply is distrusted: counts, lengths and offsets are checked before
** they size or index anything, and one that no reply can carry is a
** protocol error. Everything is read into new memory first and only then
** installed in the statement, so a protocol error (which gives the
** connection up and may free the statement) never leaves a half-built
** statement, and a pointer that the statement's partner still holds is
** replaced, never freed.
*/
#include "sqlclient/stmt/sqli_describe.h"

#include <cstdlib>
#include <cstring>

#include "sqlclient/core/rt_csconv.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/core/rt_util.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"

/* Capability bits read here. */
#define CAP0_NEW_FORM 0x20      /* byte 0: the long column record */
#define CAP2_BIG_FETCH 0x20     /* byte 2: 32-bit fetch sizes */
#define CAP6_LONG_NAMES 0x20    /* byte 6: 32-bit name-table lengths and offsets */
#define CAP6_SHORT_BUILTIN 0x40 /* byte 6: built-in columns without the extended fields */
#define CAP7_BIG_FETBUF 0x01    /* byte 7: FET_BUF_SIZE above 32,767 */

#define E_NOMEM (-406)
#define E_NAME_CONVERT (-768)
#define ROWS_MAX 32767

enum { ENV_BIG_FET_BUF_SIZE = 19, ENV_FET_BUF_SIZE = 136 };

/* ---- column-record arrays: a header with the count before the records ---- */

typedef struct colrecs_head_t {
    // Kept in front of the records so that a bare record pointer is enough to count or free the
    // array. Callers hold the address just past this header, never the start of the block.
    int64_t count;
    int64_t spare;
} colrecs_head_t;

// Steps back over the header. The pointer must come from rt_colrecs_new and must not be null; both
// callers test for null first.
static colrecs_head_t *head_of(const void *records)
{
    return (colrecs_head_t *)((uint8_t *)const_cast<void *>(records) - sizeof(colrecs_head_t));
}

// The old array goes first, even when count is below 1 and the result is null. Zeroed memory
// matters: records not yet filled have null name pointers, so an array abandoned half way through
// a reply can still go through rt_colrecs_free.
void *rt_colrecs_new(void *old, int32_t count)
{
    if (old != nullptr) rt_colrecs_free(old, 0, 1);
    if (count < 1) return nullptr;
    void *block = rt_zeroed_alloc(1, sizeof(colrecs_head_t) + (size_t)count * sizeof(rt_colrec_t));
    if (block == nullptr) return nullptr;
    static_cast<colrecs_head_t *>(block)->count = count;
    return static_cast<uint8_t *>(block) + sizeof(colrecs_head_t);
}

int32_t rt_colrecs_count(const void *records)
{
    return records != nullptr ? (int32_t)head_of(records)->count : 0;
}

/* The count passed is not trusted: the array frees the records it was
** made with (a reply overwrites stmt_ncols before the old ones go). */
void rt_colrecs_free(void *records, int32_t count, int32_t new_form)
{
    (void)count;
    (void)new_form;
    if (records == nullptr) return;
    colrecs_head_t *h = head_of(records);
    rt_colrec_t *r = static_cast<rt_colrec_t *>(records);
    // Each record owns its two texts, so they are released before the block that holds the records
    // and the header.
    for (int64_t i = 0; i < h->count; i++) {
        free(r[i].type_name);
        free(r[i].owner_name);
    }
    free(h);
}

/* ---- small helpers ---- */

int32_t sqli_builtin_type(int32_t type)
{
    // Accepts 0 to 18, 42 and 51 to 53. Callers pass the low byte of the type word, so flag bits
    // above it have to be masked off first.
    return (type >= 0 && type <= 18) || type == 42 || type == 51 || type == 52 || type == 53 ? 1 : 0;
}

/* The locale error of the thread, or fallback when none is recorded. */
static int32_t locale_error(rt_sql_state_t *state, int32_t fallback)
{
    // Only a negative value counts as a recorded error; zero or a positive one gives the fallback.
    int32_t e = state != nullptr && state->back != nullptr ? rt_get_locale_error_state(state->back) : 0;
    return e < 0 ? e : fallback;
}

/* Field readers that remember a failed stream. */
typedef struct reader_t {
    // The flag is only ever set, not cleared, so several fields can be read in a row and tested
    // once afterwards. A value read after a failure means nothing.
    sqli_stream_t *s;
    bool failed;
} reader_t;

// Big-endian and signed: bytes FF FE give -2 here, while rdu16 masks the same bytes to 65534.
// Counts that come through here can therefore be negative and need a check.
static int32_t rd16(reader_t *r)
{
    uint8_t b[2];
    if (sqli_get_fixed(b, 2, r->s) != 0) r->failed = true;
    return (int16_t)((b[0] << 8) | b[1]);
}
static int32_t rdu16(reader_t *r) { return rd16(r) & 0xFFFF; }
static int32_t rd32(reader_t *r)
{
    uint8_t b[4];
    if (sqli_get_fixed(b, 4, r->s) != 0) r->failed = true;
    return (int32_t)(((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3]);
}

/* The name-table length or a name offset: i32 or unsigned 16 bits. */
static int64_t rd_namefield(reader_t *r, bool long_names)
{
    // The 16-bit form cannot be negative, but the 32-bit one can, so callers test the result for a
    // value below 0 before using it.
    return long_names ? (int64_t)rd32(r) : (int64_t)rdu16(r);
}

/* ---- texts ---- */

/* n bytes and the pad of a text whose length was read: into a new buffer
** converted for the client. Always consumes the bytes. */
static int32_t read_text_body(int32_t n, int32_t *len, char **text, rt_sql_state_t *state, sqli_stream_t *s)
{
    *len = 0;
    *text = nullptr;
    // An empty text stays a null pointer with length 0, not an allocated empty string.
    if (n == 0) return 0;
    char *buf = static_cast<char *>(malloc((size_t)n + 1));
    if (buf == nullptr) {
        // Running out of memory is not a stream failure. The bytes are still skipped, so the next
        // field is read from the right place and the caller can carry on with E_NOMEM; -1 is kept
        // for a stream that failed.
        if (sqli_skip(n, s) != 0) return -1;
        return E_NOMEM;
    }
    if (sqli_get_padded(buf, n, s) != 0) {
        free(buf);
        return -1;
    }
    buf[n] = '\0';
    // The dbapicode translation takes precedence over the converter. Its output buffer is the size
    // of the input, and the reported length comes from strlen, so a 0 byte inside the text ends it
    // there.
    if (sqli_dbapicode_active != 0) {
        char *out = static_cast<char *>(malloc((size_t)n + 1));
        if (out == nullptr) {
            free(buf);
            return E_NOMEM;
        }
        sqli_dbapicode_from_db(buf, out, n);
        out[n] = '\0';
        free(buf);
        *text = out;
        *len = (int32_t)strlen(out);
        return 0;
    }
    CvoConverter *cv = sqli_incoming_converter();
    if (cv != nullptr) {
        int32_t in = n;
        char *out = nullptr;
        // The input length goes in through a copy, so n keeps its value. A negative result or a
        // null buffer becomes the thread's locale error, or -768 when none is recorded.
        int32_t w = rt_cs_convert_alloc(cv, buf, &in, &out);
        free(buf);
        if (w < 0 || out == nullptr) {
            free(out);
            return locale_error(state, E_NAME_CONVERT);
        }
        *text = out;
        *len = (int32_t)strlen(out);
        return 0;
    }
    *text = buf;
    *len = (int32_t)strlen(buf);
    return 0;
}

// For a text standing alone in the stream: a 16-bit length, then the body. On success the caller
// owns the text and frees it; both outputs are cleared before anything is read, so they are valid
// on failure too.
int32_t sqli_read_text_alloc(int32_t *len, char **text, rt_sql_state_t *state)
{
    if (len == nullptr || text == nullptr) return -1;
    *len = 0;
    *text = nullptr;
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    int32_t n = sqli_get_ushort(s);
    if (n < 0) return -1;
    return read_text_body(n, len, text, state, s);
}

/* ---- dropping columns ---- */

/* One text of a column record read and dropped. */
static void skip_text(reader_t *r)
{
    // The unsigned length allows up to 65535 bytes. After a failed read the length is meaningless,
    // so nothing is skipped with it.
    int32_t n = rdu16(r);
    if (!r->failed && sqli_skip(n, r->s) != 0) r->failed = true;
}

// Must consume exactly the fields that read_column reads, in the same order, or everything after
// the record is misread. With long name offsets, a short built-in record in the long form is 4 + 4
// + 2 + 4 = 14 bytes; an old-form record with 16-bit offsets is 8.
static void skip_column(reader_t *r, bool new_form, bool long_names, bool short_builtin)
{
    rd_namefield(r, long_names);
    if (!new_form) {
        rd16(r);
        rd16(r);
        rd16(r);
        return;
    }
    rd32(r);
    int32_t tw = rdu16(r);
    // The extended fields are absent only when all three hold: the capability is on, the low byte
    // is a built-in type and bit 0x800 is clear. The same test stands in read_column and in the
    // input description, and the three must agree.
    if (!(short_builtin && sqli_builtin_type(tw & 0xFF) && (tw & 0x800) == 0)) {
        rd32(r);
        skip_text(r);
        skip_text(r);
        rd16(r);
        rd16(r);
        rd32(r);
    }
    rd32(r);
}

// Drops count records and then table_len bytes of names. A table_len of 0 drops records only,
// which lets sqli_read_describe discard the rest of the columns and deal with the table itself.
int32_t sqli_skip_columns(int32_t count, int32_t new_form, int64_t table_len, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || count < 0 || table_len < 0) return -1;
    reader_t r = {s, false};
    bool long_names = rt_state_cap(state, 6, CAP6_LONG_NAMES);
    bool short_builtin = rt_state_cap(state, 6, CAP6_SHORT_BUILTIN);
    for (int32_t i = 0; i < count && !r.failed; i++) skip_column(&r, new_form != 0, long_names, short_builtin);
    if (r.failed) return -1;
    return table_len > INT32_MAX ? -1 : sqli_skip((int32_t)table_len, s);
}

/* ---- the type rules shared by columns and input entries ---- */

typedef struct coltype_t {
    int16_t type;
    int16_t flags;
    int16_t wire_type; /* before the LVARCHAR and BOOLEAN rewrite: what counts as variable-length */
    bool builtin_as_40;
} coltype_t;

// Splits a type word into a type code and flags. For 0x0028 with extid 1, the low byte is 40, bit
// 0x100 is clear so the column is nullable, and the type becomes 43 while wire_type stays 40.
static coltype_t column_type(int32_t tw, int32_t extid)
{
    coltype_t t = {0, 0, 0, false};
    int32_t low = tw & 0xFF;
    int32_t type = low;
    // A built-in code with bit 0x800 is presented as type 40. For 0x0802 the low byte 2 is
    // replaced by 40, and the caller recovers the 2 from the type word for src_type.
    if (sqli_builtin_type(low) && (tw & 0x800) != 0) {
        type = 40;
        t.builtin_as_40 = true;
        t.flags |= RT_COL_BUILTIN_AS_40;
    }
    // Taken after the change to 40 but before the change to 43 or 45, since the row-length and
    // variable-length counts in read_column depend on the code at this point.
    t.wire_type = (int16_t)type;
    // The bit means the opposite of the flag: 0x100 set marks a column that is not nullable.
    if ((tw & 0x100) == 0) t.flags |= RT_COL_NULLABLE;
    if (tw & 0x2000)
        t.flags |= RT_COL_X2000;
    else if (tw & 0x4000)
        t.flags |= RT_COL_X4000;
    // Bit 0x800 counts as distinct only when neither 0x2000 nor 0x4000 is present; those two were
    // handled just above, with 0x2000 winning when both are set.
    if ((tw & 0x800) && !(tw & (0x2000 | 0x4000))) t.flags |= RT_COL_DISTINCT;
    if (tw & 0x1000) {
        t.flags |= RT_COL_X1000;
        if (type == 40 || type == 41) t.flags |= RT_COL_OPAQUE_X1000;
    }
    if (type == 40 || type == 41) {
        // The rewrite looks at the extended id, so only columns that carry the extended fields can
        // get there with a nonzero one. Bit 0x2000 keeps extid 1 at its type, and bit 0x4000 does
        // the same for extid 5 when the low byte is itself 40 or 41.
        if (extid == 1 && (tw & 0x2000) == 0)
            type = 43;
        else if (extid == 5 && !((tw & 0x4000) && (low == 40 || low == 41)))
            type = 45;
    }
    t.type = (int16_t)type;
    return t;
}

static bool is_varchar(int32_t type) { return type == 13 || type == 16; }

/* ---- the describe reply ---- */

/* The statement types whose describe carries row length, columns and names. */
static bool carries_columns(const rt_statement_t *stmt, int32_t type)
{
    // These three carry columns whatever the flags say; the four below do so unless the statement
    // is marked RT_STMT_NO_COLUMNS. The answer selects the branch of sqli_read_describe, so it has
    // to match what the reply contains.
    if (type == 2 || type == 3 || type == 56) return true;
    if (type == 4 || type == 6 || type == 7 || type == 33) return (stmt->stmt_flags & RT_STMT_NO_COLUMNS) == 0;
    return false;
}

/* A decimal number from 1 to 2^31 - 1, else 0 (unset). */
int64_t sqli_fetch_env_size(const char *name, int32_t id)
{
    const char *v = rt_getenv(name, id);
    if (v == nullptr || *v == '\0') return 0;
    int64_t n = 0;
    for (const char *p = v; *p != '\0'; p++) {
        // Digits only: a sign, a blank or a suffix such as in "8k" makes the whole value unset.
        // The range test inside the loop stops long digit strings before the 64-bit number can
        // overflow.
        if (*p < '0' || *p > '9') return 0;
        n = n * 10 + (*p - '0');
        if (n > INT32_MAX) return 0;
    }
    return n;
}

/* The row buffer's size for a row of rowlen bytes. */
static int64_t row_buffer_size(int64_t rowlen, rt_sql_state_t *state)
{
    int64_t d = rowlen > 4096 ? rowlen : 4096;
    int64_t size = 0;
    int16_t fetch_size = rt_fetch_buffer_size_get();
    int32_t big_size = rt_big_fetch_buffer_size_get();
    int16_t array_size = rt_fetch_array_size_get();
    if (fetch_size > d) size = fetch_size;
    int64_t fet = sqli_fetch_env_size("FET_BUF_SIZE", ENV_FET_BUF_SIZE);
    // Without the capability a larger setting is cut, not ignored: 60000 becomes 32767.
    if (fet > 32767 && !rt_state_cap(state, 7, CAP7_BIG_FETBUF)) fet = 32767;
    if (fet > size) size = fet;
    if (rt_state_cap(state, 2, CAP2_BIG_FETCH)) {
        int64_t big = sqli_fetch_env_size("BIG_FET_BUF_SIZE", ENV_BIG_FET_BUF_SIZE);
        // These two replace the size found so far instead of raising it, provided they exceed the
        // larger of the row length and 4096. The value set through the program is tested last and
        // so wins over the environment.
        if (big > d) size = big;
        if (big_size > d) size = big_size;
    }
    if (size == 0) size = d;
    // The array size counts rows, not bytes, and can only enlarge the buffer. With 100-byte rows
    // and nothing else set, an array size of 50 needs 5000 bytes and replaces the 4096, while 20
    // needs 2000 and changes nothing.
    if (array_size > 0 && (int64_t)array_size * rowlen > size) size = (int64_t)array_size * rowlen;
    return size;
}

/* What was read of one reply before it is installed. */
typedef struct described_t {
    // Owned here until sqli_read_describe hands it to the statement and clears this pointer; the
    // same goes for names. described_free releases whatever is still held.
    rt_colrec_t *recs;
    int32_t ncols;
    char *names;       /* table_len bytes and one 0 byte */
    char *names_cv;
    int64_t table_len;
    // Starts as the length sent and shrinks for variable-length columns in read_column, so it is
    // only final after the last record.
    int64_t rowlen;
    int32_t varcols;
    int32_t error;     /* -406 or a locale error: set as sqlcode, nothing installed but the counts */
    bool name_error;   /* error came from a name: -768 goes with "_sqg_desc" */
} described_t;

static void described_free(described_t *d)
{
    // Pointers are cleared after release, so calling it twice does no harm.
    rt_colrecs_free(d->recs, 0, 1);
    free(d->names);
    free(d->names_cv);
    d->recs = nullptr;
    d->names = nullptr;
    d->names_cv = nullptr;
}

/* Reads one column record; false for a malformed one (protocol error). */
static bool read_column(reader_t *r, rt_colrec_t *c, bool new_form, bool long_names, bool short_builtin,
                        bool varchar_flag, int64_t rowlen_sent, described_t *d, rt_sql_state_t *state)
{
    int64_t name_off = rd_namefield(r, long_names);
    int32_t col_off, tw, extid = 0, src_type = 0, length;
    int16_t x1 = 0, x2 = 0;
    char *owner = nullptr, *tname = nullptr;
    int32_t owner_len = 0, tname_len = 0;
    if (new_form) {
        col_off = rd32(r);
        tw = rdu16(r);
        if (!(short_builtin && sqli_builtin_type(tw & 0xFF) && (tw & 0x800) == 0)) {
            extid = rd32(r);
            if (r->failed) return false;
            int32_t n = rdu16(r);
            if (r->failed) return false;
            // Memory and conversion errors are noted in d and reading goes on, so the record is
            // consumed to its end. Only a stream failure stops it.
            int32_t rc = read_text_body(n, &owner_len, &owner, state, r->s);
            if (rc == -1) r->failed = true;
            else if (rc < 0 && d->error == 0) d->error = rc, d->name_error = true;
            if (r->failed) return false;
            n = rdu16(r);
            if (r->failed) {
                // The owner text is not attached to the record yet, so described_free could not
                // reach it and it has to be freed here.
                free(owner);
                return false;
            }
            rc = read_text_body(n, &tname_len, &tname, state, r->s);
            if (rc == -1) r->failed = true;
            else if (rc < 0 && d->error == 0) d->error = rc, d->name_error = true;
            x1 = (int16_t)rd16(r);
            x2 = (int16_t)rd16(r);
            src_type = rd32(r);
        }
        length = rd32(r);
    } else {
        col_off = rd16(r);
        tw = rdu16(r);
        length = rd16(r);
    }
    // Attached before the failure test below on purpose: once the record holds the texts, the
    // caller's cleanup frees them along with the array.
    c->type_name = tname;
    c->owner_name = owner;
    c->typename_len = (int16_t)tname_len;
    c->owner_len = (int16_t)owner_len;
    if (r->failed) return false;
    // The offset is compared with the row length as sent, not with d->rowlen, which earlier
    // columns may already have reduced. An offset equal to the row length is accepted.
    if (name_off < 0 || col_off < 0 || length < 0 || col_off > rowlen_sent) return false;
    /* An offset past the table names the extra 0 byte kept after it. */
    c->name_offset = name_off > d->table_len ? (int32_t)d->table_len : (int32_t)name_off;
    c->col_offset = col_off;
    c->extid = extid;
    c->xattr1 = x1;
    c->xattr2 = x2;
    c->length = length;
    c->src_type = src_type;
    coltype_t t = column_type(tw, extid);
    c->type = t.type;
    c->col_flags = t.flags;
    if (t.builtin_as_40) {
        // For a built-in sent as type 40, the low byte of the type word overrides the source type
        // read from the reply: 0x0802 gives src_type 2.
        c->src_length = length;
        c->src_type = tw & 0xFF;
    }
    // Takes the column's full room and one more byte off the row. A row of 50 with one such column
    // of length 20 becomes 29; the result is checked for a negative value after all columns.
    if (varchar_flag && is_varchar(t.wire_type)) d->rowlen -= (int64_t)length + 1;
    int32_t w = t.wire_type;
    // Uses the code from before the rewrite, so a column now typed 43 or 45 still counts as
    // variable-length.
    if ((w >= 19 && w <= 23) || w == 40 || w == 41 || (varchar_flag && is_varchar(w))) d->varcols++;
    return true;
}

/* Replaces what stmt holds in a field, freeing the old pointer only when
** the partner does not hold it. */
static void replace_field(rt_statement_t *stmt, void *rt_statement_t::*field, void *value)
{
    // Two linked statements may hold the same pointer. The last one to let go frees it, because by
    // then the partner's field no longer matches.
    void *old = stmt->*field;
    rt_statement_t *partner = stmt->stmt_link;
    if (old != nullptr && old != value && !(partner != nullptr && partner->*field == old)) free(old);
    stmt->*field = value;
}

static void replace_coldesc(rt_statement_t *stmt, rt_colrec_t *recs)
{
    // Same sharing rule as replace_field, but the array must go through rt_colrecs_free: it starts
    // before the stored pointer and owns texts.
    void *old = stmt->stmt_coldesc;
    rt_statement_t *partner = stmt->stmt_link;
    if (old != nullptr && old != recs && !(partner != nullptr && partner->stmt_coldesc == old))
        rt_colrecs_free(old, 0, 1);
    stmt->stmt_coldesc = recs;
}

/* A new row buffer of size bytes for stmt; the partner's stays. 0 or -406. */
static int32_t renew_buffer(rt_statement_t *stmt, int64_t size)
{
    rt_statement_t *partner = stmt->stmt_link;
    uint8_t *old = stmt->stmt_buf;
    bool shared = old != nullptr && partner != nullptr && partner->stmt_buf == old;
    // A shared buffer is left alone and a separate one is allocated; only a buffer this statement
    // holds alone is passed to rt_buffer_renew.
    uint8_t *buf = static_cast<uint8_t *>(shared ? malloc((size_t)size) : rt_buffer_renew(old, (int32_t)size));
    stmt->stmt_buf = buf;
    stmt->stmt_bufpos = buf;
    if (buf == nullptr) {
        // Keeps the size in step with the null buffer, so the row count worked out later from
        // stmt_bufsize comes to 0.
        stmt->stmt_bufsize = 0;
        return E_NOMEM;
    }
    stmt->stmt_bufsize = (int32_t)size;
    return 0;
}

/* The SELECT's row map sized for the buffer; the partner's bits stay. */
static int32_t size_rowmap(rt_statement_t *stmt, rt_sql_state_t *state)
{
    rt_stmt_rowmap_t *map = rt_stmt_rowmap(stmt, state);
    if (map == nullptr) {
        // A statement without a row map is noted in the state flags and is not an error for the
        // describe.
        state->flags |= RT_SF_ROWMAP_MISSING;
        return 0;
    }
    // Whole rows that fit: 4096 bytes with 100-byte rows give 40, needing 40 / 8 + 1 = 6 bytes of
    // bits. A zero row length would divide by zero, so it gets a fixed 4. Runs after renew_buffer,
    // whose stmt_bufsize it reads.
    int32_t capacity = stmt->stmt_rowlen > 0 ? stmt->stmt_bufsize / stmt->stmt_rowlen : 4;
    rt_statement_t *partner = stmt->stmt_link;
    rt_stmt_rowmap_t *other = partner != nullptr ? rt_stmt_rowmap(partner, state) : nullptr;
    uint8_t *old = map->bits;
    if (old != nullptr && !(other != nullptr && other->bits == old)) free(old);
    map->bits = static_cast<uint8_t *>(calloc((size_t)capacity / 8 + 1, 1));
    map->initialised = 0;
    map->next = 0;
    if (map->bits == nullptr) {
        map->capacity = 0;
        return E_NOMEM;
    }
    map->capacity = capacity;
    return 0;
}

/* The reply's statement type, id and cost; the counters start again. */
static void take_header(rt_statement_t *stmt, int32_t type, int32_t id, int32_t cost, rt_sql_state_t *state)
{
    // Only the recorded size is reset; the buffer pointer stays for renew_buffer to reuse or
    // replace. A reply without columns leaves the size at 0.
    stmt->stmt_bufsize = 0;
    stmt->stmt_rows = 0;
    stmt->stmt_rowlens_mode = 0;
    stmt->stmt_type = (int16_t)type;
    stmt->stmt_id = (int16_t)id;
    state->sqlca->sqlerrd[3] = cost;
}

static int32_t malformed(described_t *d, rt_sql_state_t *state, int32_t code)
{
    // Releases what was read before reporting, since the statement may be gone afterwards. Callers
    // return the -1 at once and do not touch stmt again.
    described_free(d);
    sqli_protocol_error(state, code);
    return -1;
}

// Returns 0 once the whole reply has been consumed, even if memory or a name conversion failed;
// such errors show only in the sqlcode. -1 means the stream can no longer be followed or an
// argument was missing.
int32_t sqli_read_describe(rt_statement_t *stmt, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || stmt == nullptr || state->sqlca == nullptr) return -1;
    reader_t r = {s, false};
    bool new_form = rt_state_cap(state, 0, CAP0_NEW_FORM);
    bool long_names = rt_state_cap(state, 6, CAP6_LONG_NAMES);
    bool short_builtin = rt_state_cap(state, 6, CAP6_SHORT_BUILTIN);
    bool varchar_flag = state->connection->varchar_pad != 0;
    described_t d;
    memset(&d, 0, sizeof d);

    // Saved now because take_header sets the field to 0 before the new value is worked out.
    int16_t kept_mode = stmt->stmt_rowlens_mode;
    int32_t type = rd16(&r);
    int32_t id = rd16(&r);
    int32_t cost = rd32(&r);
    if (r.failed) return malformed(&d, state, SQLI_REPLY_DESCRIBE);

    if (!carries_columns(stmt, type)) {
        rd16(&r);
        int32_t n = rd16(&r);
        int64_t t = rd_namefield(&r, long_names);
        // The table may take SQLI_COLNAME_ROOM bytes per column, and room for one column is
        // allowed even when the count is 0.
        if (r.failed || n < 0 || t < 0 || t > (int64_t)SQLI_COLNAME_ROOM * (n > 0 ? n : 1))
            return malformed(&d, state, SQLI_REPLY_DESCRIBE);
        if (sqli_skip_columns(n, new_form ? 1 : 0, t, state) != 0) return malformed(&d, state, SQLI_REPLY_DESCRIBE);
        take_header(stmt, type, id, cost, state);
        if (type == 1 || type == 12 || type == 38) rt_mark_nonansi_stmt(state);
        if (type == 19) rt_mark_revoke_stmt(state);
        return 0;
    }

    int64_t rowlen_sent = rd16(&r);
    int32_t n = rd16(&r);
    d.table_len = rd_namefield(&r, long_names);
    if (r.failed || n < 0 || d.table_len < 0 || d.table_len > (int64_t)SQLI_COLNAME_ROOM * (n > 0 ? n : 1))
        return malformed(&d, state, SQLI_REPLY_DESCRIBE);
    d.rowlen = rowlen_sent;
    d.ncols = n;

    if (n > 0) {
        d.recs = static_cast<rt_colrec_t *>(rt_colrecs_new(nullptr, n));
        if (d.recs == nullptr) {
            // With no array to fill, the records and the name table are dropped together, so the
            // block below is not entered for this case.
            if (sqli_skip_columns(n, new_form ? 1 : 0, d.table_len, state) != 0)
                return malformed(&d, state, SQLI_REPLY_DESCRIBE);
            d.error = E_NOMEM;
        }
    }
    if (d.recs != nullptr || n == 0) {
        for (int32_t i = 0; i < n; i++) {
            if (!read_column(&r, &d.recs[i], new_form, long_names, short_builtin, varchar_flag, rowlen_sent, &d,
                             state))
                return malformed(&d, state, SQLI_REPLY_DESCRIBE);
            if (d.error != 0) {
                /* A name that failed: the other columns are read and dropped. */
                if (sqli_skip_columns(n - i - 1, new_form ? 1 : 0, 0, state) != 0)
                    return malformed(&d, state, SQLI_REPLY_DESCRIBE);
                break;
            }
        }
        if (d.rowlen < 0) return malformed(&d, state, SQLI_REPLY_DESCRIBE);
        /* The name table: always read, kept only when the columns were. */
        if (d.error == 0) {
            // The additional byte is what a name offset clamped to table_len points at, so such a
            // column has an empty name.
            d.names = static_cast<char *>(rt_zeroed_alloc((size_t)d.table_len + 1, 1));
            if (d.names == nullptr) d.error = E_NOMEM;
        }
        if (d.names != nullptr) {
            if (sqli_get_padded(d.names, (int32_t)d.table_len, s) != 0) return malformed(&d, state, SQLI_REPLY_DESCRIBE);
            d.names[d.table_len] = '\0';
        } else if (sqli_skip((int32_t)d.table_len, s) != 0) {
            return malformed(&d, state, SQLI_REPLY_DESCRIBE);
        }
    }

    /* Everything is read: the statement takes the new shape. */
    take_header(stmt, type, id, cost, state);
    stmt->stmt_flags &= ~(RT_STMT_VALDESC_SENT | RT_STMT_VALDESC_KEPT);
    if (d.error != 0) {
        described_free(&d);
        // The reply was consumed, so the connection stays usable, but the statement must not keep
        // describing the old columns: it ends with no records, no columns and a zero row length.
        replace_coldesc(stmt, nullptr);
        stmt->stmt_ncols = 0;
        stmt->stmt_rowlen = 0;
        if (d.error == E_NAME_CONVERT && d.name_error)
            rt_set_error_text(E_NAME_CONVERT, 0, "_sqg_desc", state->back);
        else
            rt_state_set_code(state, d.error);
        return 0;
    }
    replace_coldesc(stmt, d.recs);
    d.recs = nullptr;
    stmt->stmt_ncols = (int16_t)n;
    stmt->stmt_rowlen = (int32_t)d.rowlen;

    // A failure is held in rc and not returned here, so that the names are still installed and
    // d.names gets an owner.
    int32_t rc = renew_buffer(stmt, row_buffer_size(d.rowlen, state));

    /* Names: the table (with its extra 0 byte) and, translated, a copy. */
    replace_field(stmt, &rt_statement_t::stmt_colnames, d.names);
    // Cleared even when no translated copy will follow, otherwise a copy of the previous table
    // would remain. It also lets the new copy be stored below without freeing anything.
    replace_field(stmt, &rt_statement_t::stmt_colnames_cv, nullptr);
    d.names = nullptr;
    int32_t name_rc = 0;
    if (stmt->stmt_colnames != nullptr && sqli_dbapicode_active != 0) {
        char *cv = static_cast<char *>(malloc((size_t)d.table_len + 1));
        if (cv == nullptr) {
            name_rc = E_NOMEM;
        } else {
            // This path keeps the table as received and adds a separate translated copy of the
            // same size, so name offsets fit both. The converter path below replaces the table
            // itself and rewrites the offsets.
            sqli_dbapicode_from_db(static_cast<char *>(stmt->stmt_colnames), cv, (int32_t)d.table_len);
            cv[d.table_len] = '\0';
            stmt->stmt_colnames_cv = cv;
        }
    } else if (stmt->stmt_colnames != nullptr && d.table_len > 0 && sqli_incoming_converter() != nullptr) {
        name_rc = rt_colnames_to_client(stmt, (int32_t)d.table_len);
    }
    if (name_rc == E_NAME_CONVERT)
        rt_set_error_text(E_NAME_CONVERT, 0, "_sqg_desc", state->back);
    else if (name_rc != 0)
        rt_state_set_code(state, name_rc);

    // A statement marked RT_STMT_STATIC_RUN adds the value it had before: 2 variable columns on
    // top of a kept 1 give 3. Others store just the count.
    stmt->stmt_rowlens_mode = (int16_t)(d.varcols + ((stmt->stmt_flags & RT_STMT_STATIC_RUN) ? kept_mode : 0));
    if (type == 6) {
        int32_t rows = 0;
        // Fixed-length rows only; one variable column leaves the count at 0. A 4096-byte buffer
        // with 100-byte rows gives 40.
        if (stmt->stmt_rowlen > 0 && d.varcols == 0) rows = stmt->stmt_bufsize / stmt->stmt_rowlen;
        stmt->stmt_rows = rows > ROWS_MAX ? ROWS_MAX : rows;
    } else if (type == 2 && rc == 0) {
        rc = size_rowmap(stmt, state);
    }
    if (rc != 0) rt_state_set_code(state, rc);
    return 0;
}

/* ---- converting the name table ---- */

int32_t rt_colnames_to_client(rt_statement_t *stmt, int32_t table_len)
{
    // Needs stmt_coldesc and stmt_ncols already installed, because the names are found through the
    // records. Nothing in the statement changes until all conversions and allocations have
    // succeeded, so a failure leaves the table and its offsets matching.
    if (stmt == nullptr || stmt->stmt_colnames == nullptr || table_len < 0) return 0;
    CvoConverter *cv = sqli_incoming_converter();
    if (cv == nullptr) return 0;
    rt_colrec_t *recs = static_cast<rt_colrec_t *>(stmt->stmt_coldesc);
    int32_t n = recs != nullptr ? stmt->stmt_ncols : 0;
    const char *table = static_cast<const char *>(stmt->stmt_colnames);
    /* Each name converted on its own, then laid out in record order. */
    char **conv = static_cast<char **>(calloc((size_t)(n > 0 ? n : 1), sizeof(char *)));
    int32_t *lens = static_cast<int32_t *>(calloc((size_t)(n > 0 ? n : 1), sizeof(int32_t)));
    int32_t rc = 0;
    // Starts at 1 for the closing 0 byte. Names converted to 2 and 4 bytes need 1 + 3 + 5 = 9,
    // with offsets 0 and 3 and the closing byte at 8.
    int64_t total = 1;
    if (conv == nullptr || lens == nullptr) rc = E_NOMEM;
    for (int32_t i = 0; i < n && rc == 0; i++) {
        int32_t off = recs[i].name_offset;
        if (off < 0 || off > table_len) off = table_len;
        const char *name = table + off;
        // The search stops at the end of the table, so a last name without a terminator is still
        // bounded. An offset at the end gives length 0 and skips conversion.
        int32_t len = (int32_t)strnlen(name, (size_t)(table_len - off));
        if (len > 0) {
            int32_t in = len;
            char *out = nullptr;
            int32_t w = rt_cs_convert_alloc(cv, name, &in, &out);
            if (w < 0) {
                free(out);
                int32_t e = rt_get_locale_error();
                rc = e < 0 ? e : E_NAME_CONVERT;
                break;
            }
            // A nonempty name that yields no buffer or no bytes is treated as a memory failure.
            if (out == nullptr || w == 0) {
                free(out);
                rc = E_NOMEM;
                break;
            }
            conv[i] = out;
            lens[i] = w;
        }
        total += (int64_t)lens[i] + 1;
    }
    char *block = nullptr;
    if (rc == 0) {
        block = static_cast<char *>(malloc((size_t)total));
        if (block == nullptr) rc = E_NOMEM;
    }
    if (rc == 0) {
        int64_t at = 0;
        // Records that shared one offset each get their own copy here, so the new table can be
        // longer than the old one even when the conversion keeps lengths.
        for (int32_t i = 0; i < n; i++) {
            if (lens[i] > 0) memcpy(block + at, conv[i], (size_t)lens[i]);
            block[at + lens[i]] = '\0';
            recs[i].name_offset = (int32_t)at;
            at += (int64_t)lens[i] + 1;
        }
        block[at] = '\0';
        replace_field(stmt, &rt_statement_t::stmt_colnames, block);
    }
    // Runs on success and failure alike. Entries never converted are null from calloc, and the
    // test on conv covers a failed allocation of the array itself.
    for (int32_t i = 0; conv != nullptr && i < n; i++) free(conv[i]);
    free(conv);
    free(lens);
    return rc;
}

/* ---- the input description ---- */

int32_t sqli_read_input_describe(rt_statement_t *stmt, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || stmt == nullptr || state->sqlca == nullptr) return -1;
    reader_t r = {s, false};
    bool short_builtin = rt_state_cap(state, 6, CAP6_SHORT_BUILTIN);
    int32_t n = rd16(&r);
    if (r.failed || n < 0) {
        sqli_protocol_error(state, SQLI_REPLY_INPUT_DESCRIBE);
        return -1;
    }
    // An empty description leaves any earlier stmt_indesc in place.
    if (n == 0) return 0;
    // Header and variables share one block, so a single free releases both. The header size is
    // rounded up to the alignment of sqlvar: with a 28-byte header and alignment 8, the variables
    // start at byte 32.
    size_t head = (sizeof(sqlda) + alignof(sqlvar) - 1) / alignof(sqlvar) * alignof(sqlvar);
    sqlda *da = static_cast<sqlda *>(calloc(1, head + (size_t)n * sizeof(sqlvar)));
    int32_t error = 0;
    if (da == nullptr) error = E_NOMEM;
    sqlvar *vars = da != nullptr ? reinterpret_cast<sqlvar *>(reinterpret_cast<uint8_t *>(da) + head) : nullptr;
    if (da != nullptr) {
        da->sqld = (int16_t)n;
        da->sqlvarp = vars;
        da->sqldalloc = (int16_t)n;
    }
    // Runs through all entries even after a memory or conversion error, because the rest of the
    // reply must be consumed for the stream to stay in step. Only a stream failure ends it early.
    for (int32_t i = 0; i < n; i++) {
        int32_t tw = rdu16(&r);
        int32_t extid = 0, src = 0;
        char *owner = nullptr, *tname = nullptr;
        int32_t owner_len = 0, tname_len = 0;
        if (!(short_builtin && sqli_builtin_type(tw & 0xFF) && (tw & 0x800) == 0)) {
            extid = rd32(&r);
            // Two texts in a fixed order, owner first and type name second. Each is stored even
            // when an error was noted, so the code below can free or keep it.
            for (int k = 0; k < 2 && !r.failed; k++) {
                int32_t m = rdu16(&r);
                if (r.failed) break;
                char *t = nullptr;
                int32_t tl = 0;
                int32_t rc = read_text_body(m, &tl, &t, state, s);
                if (rc == -1) r.failed = true;
                else if (rc < 0 && error == 0) error = rc;
                if (k == 0) owner = t, owner_len = tl;
                else tname = t, tname_len = tl;
            }
            rd16(&r);
            rd16(&r);
            src = rd32(&r);
        }
        int32_t length = rd32(&r);
        // Once any error is noted, later entries are parsed only to advance the stream, and their
        // texts are freed at once.
        if (r.failed || error != 0 || vars == nullptr) {
            free(owner);
            free(tname);
            if (r.failed) break;
            continue;
        }
        coltype_t t = column_type(tw, extid);
        sqlvar *v = &vars[i];
        v->sqltype = t.type;
        v->sqllen = length;
        v->sqlextid = extid;
        v->sqlextowner = owner;
        v->sqlextownerlen = (int16_t)owner_len;
        v->sqlextname = tname;
        v->sqlextnamelen = (int16_t)tname_len;
        v->sqlsrctype = (int16_t)(src & 0xFFFF);
        v->sqlvflags = t.flags;
    }
    if (r.failed || error != 0) {
        if (da != nullptr) {
            for (int32_t i = 0; i < n; i++) {
                // Entries that were not filled hold null pointers from calloc, so the loop can
                // cover all n.
                free(vars[i].sqlextowner);
                free(vars[i].sqlextname);
            }
            free(da);
        }
    }
    if (r.failed) {
        sqli_protocol_error(state, SQLI_REPLY_INPUT_DESCRIBE);
        return -1;
    }
    if (error != 0) {
        if (error == E_NAME_CONVERT)
            rt_set_error_text(E_NAME_CONVERT, 0, "_sqg_idesc", state->back);
        else
            rt_state_set_code(state, error);
        return 0;
    }
    // The old description is released only now that the new one is complete, and stays allocated
    // if the partner still points to it.
    rt_statement_t *partner = stmt->stmt_link;
    if (stmt->stmt_indesc != nullptr && !(partner != nullptr && partner->stmt_indesc == stmt->stmt_indesc))
        rt_inputdesc_free(stmt);
    stmt->stmt_indesc = da;
    return 0;
}
