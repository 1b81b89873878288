/*
** FETCH (see rt_fetch.h): the body that checks the cursor and carries out
** an OPTOFC-deferred OPEN, the sequential fetch that hands out buffered
** rows and asks for the next batch (message 4, [100], 9) when the buffer is
** used up, the array fetch with its BYTE/TEXT exchange (92, 4, 38...), the
** receiving-types description, and the process-wide fetch settings.
**
** What is distrusted: the rows the server sent. The row pointer only ever
** moves inside the bytes the last reply stored, by a positive fixed length
** or by entries of the row-length table that are 0 or more; anything else
** empties the buffer with -403, so no later FETCH serves bytes from a wrong
** place. Every reply may give the connection up and free the statement, so
** after a reply the statement is touched only while the registry lists it.
** The program's receivers are put back where the program left them on
** every exit of an array fetch.
*/
#include "sqlclient/stmt/rt_fetch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sqlclient/complex/rt_blob.h"
#include "sqlclient/complex/rt_collstmt.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_describe.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_rowsize.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/stmt/sqli_vardesc.h"
#include "sqlclient/types/rt_types.h"

// The three settings start at values that change nothing: array size 0 means one row per FETCH,
// and rt_fetch_first_size takes a buffer setting only when it is above 4096.
int16_t rt_fetch_array_size = 0;
int16_t rt_fetch_buffer_size = 4096;
int32_t rt_big_fetch_buffer_size = 4096;

namespace
{

constexpr int32_t NO_MORE_ROWS = 100;
constexpr int32_t E_NOT_OPEN = -400;
constexpr int32_t E_ROW_LENGTH = -403;
constexpr int32_t E_NOMEM = -406;
constexpr int32_t E_NOT_PREPARED = -410;
constexpr int32_t E_NO_DESCRIPTOR = -469;
constexpr int32_t E_DIRECTION = -482;
constexpr int32_t E_ELEMENT_SIZE = -486;
constexpr int32_t E_NOT_SELECT = -488;
constexpr int32_t E_AUTOFREE_PREPARED = -276;
constexpr int32_t E_ROWMAP = -1812;
constexpr int32_t E_ARRAY_SHORT = -1831;

constexpr int32_t MSG_BLOB_EXCHANGE = 92;
constexpr int32_t MAX_BLOB_VALUES = 32767;
// The largest int16_t, so an array size worked out by dividing it by a row length of 1 or more
// still fits the 16-bit array size.
constexpr int32_t MAX_ARRAY_BUFFER = 32767;
constexpr int32_t HOST_LVARCHAR_119 = 119;
constexpr int32_t SQL_LVARCHAR = 43;

std::atomic<void *(*)(size_t)> g_alloc_hook{nullptr};

void set_code(rt_sql_state_t *state, int32_t code) { rt_state_set_code(state, code); }
int32_t sqlcode_of(const rt_sql_state_t *state) { return rt_state_sqlcode(state); }
int32_t result_of(const rt_sql_state_t *state) { return rt_state_result(state); }

// The buffers made here are released with free(), so an installed hook has to return memory that
// free() accepts, or null to report that there is none.
void *buffer_alloc(size_t n)
{
    void *(*fn)(size_t) = g_alloc_hook.load(std::memory_order_acquire);
    return fn != nullptr ? fn(n) : malloc(n);
}

/* The end of the bytes a reply stored: the kept end when it lies in the
** buffer, else the buffer's end. */
const uint8_t *received_end(const rt_statement_t *stmt)
{
    // A negative size counts as 0. A kept end equal to the buffer start is valid and means that no
    // bytes are held, while a null end means the whole buffer; rt_fetch_bad_rows depends on that
    // difference.
    const uint8_t *limit = stmt->stmt_buf + (stmt->stmt_bufsize > 0 ? stmt->stmt_bufsize : 0);
    const uint8_t *e = stmt->stmt_recv_end;
    if (e == nullptr || e < stmt->stmt_buf || e > limit) return limit;
    return e;
}

// Both conditions are needed: with the mode set but no table, index updates do nothing and
// rt_fetch_row_length answers -1, so such rows end in -403 rather than being read at a guessed
// length.
bool with_lengths(const rt_statement_t *stmt) { return stmt->stmt_rowlens_mode != 0 && stmt->stmt_putlens != nullptr; }

/* One element of an array receiver, or 0 when it has none. */
int32_t element_size(int32_t type, int32_t len)
{
    // Only the low byte of the type is the type code; the higher bits are dropped before the size
    // is looked up.
    int32_t n = rt_host_var_size(type & 0xFF, len);
    return n > 0 ? n : 0;
}

/* Where the program put its receivers: restored on every exit of an array
** fetch. */
struct saved_pointers {
    sqlvar *vars = nullptr;
    int32_t count = 0;
    std::vector<char *> value;
    std::vector<int16_t *> null;
    std::vector<char *> ind;

    // When memory runs out, count goes back to 0, so a later restore() touches nothing.
    bool save(sqlvar *v, int32_t n)
    {
        vars = v;
        count = v != nullptr && n > 0 ? n : 0;
        try {
            value.resize((size_t)count);
            null.resize((size_t)count);
            ind.resize((size_t)count);
        } catch (...) {
            count = 0;
            return false;
        }
        for (int32_t i = 0; i < count; i++) {
            value[(size_t)i] = v[i].sqlvalue;
            null[(size_t)i] = v[i].sqlnull;
            ind[(size_t)i] = v[i].sqlindvalue;
        }
        return true;
    }
    // The saved values are kept, so this may be called repeatedly. blob_exchange does so before
    // each decoding, because a decoding moves the receivers.
    void restore()
    {
        for (int32_t i = 0; i < count; i++) {
            vars[i].sqlvalue = value[(size_t)i];
            vars[i].sqlnull = null[(size_t)i];
            vars[i].sqlindvalue = ind[(size_t)i];
        }
    }
};

/* While it lives, the statement's buffer and length table begin at the
** first row of this FETCH, so that the BYTE/TEXT exchange (which counts
** rows from the buffer start and from table index 0) sees this FETCH's
** rows. */
struct row_view {
    rt_statement_t *stmt;
    uint8_t *buf;
    int32_t bufsize;
    int32_t *lens;
    int32_t *copy = nullptr;
    bool ok = true;

    row_view(rt_statement_t *s, uint8_t *first, int32_t first_index, int32_t n)
        : stmt(s), buf(s->stmt_buf), bufsize(s->stmt_bufsize), lens(s->stmt_putlens)
    {
        // With a 4096-byte buffer and the first row at offset 1000, the view is 3096 bytes long.
        // The end address stays the same, so stmt_recv_end, an absolute pointer, remains valid
        // inside the view.
        int64_t off = first - buf;
        s->stmt_buf = first;
        s->stmt_bufsize = (int32_t)(bufsize - off);
        // With first index 0 the table already begins at the right row and is used directly.
        // Otherwise the entries are copied down: with first index 5, entry 5 becomes entry 0.
        // Index changes made through the copy vanish with it, so array_fetch sets the real index
        // again afterwards.
        if (with_lengths(s) && first_index > 0) {
            copy = static_cast<int32_t *>(calloc((size_t)RT_PUTLENS_FIRST + (size_t)n + 1, sizeof(int32_t)));
            if (copy == nullptr) {
                ok = false;
                return;
            }
            copy[RT_PUTLENS_LAST] = 0;
            copy[RT_PUTLENS_CAPACITY] = n;
            for (int32_t i = 0; i < n; i++) copy[RT_PUTLENS_FIRST + i] = lens[RT_PUTLENS_FIRST + first_index + i];
            s->stmt_putlens = copy;
        }
    }
    // Frees only the copy, never the statement's own table. When the copy could not be made it is
    // null and the statement's table was never exchanged.
    ~row_view()
    {
        stmt->stmt_buf = buf;
        stmt->stmt_bufsize = bufsize;
        stmt->stmt_putlens = lens;
        free(copy);
    }
};

/* The table index of the row under the row pointer (0 without a table). */
int32_t table_index(const rt_statement_t *stmt)
{
    return with_lengths(stmt) ? stmt->stmt_putlens[RT_PUTLENS_LAST] : 0;
}
void set_table_index(rt_statement_t *stmt, int32_t i)
{
    if (with_lengths(stmt)) stmt->stmt_putlens[RT_PUTLENS_LAST] = i;
}

/* Moves the row pointer past the row just delivered (by its table entry,
** the index then one further): 0 or -1 (-403, buffer emptied). */
int32_t step_past_row(rt_statement_t *stmt, rt_sql_state_t *state)
{
    int32_t index = table_index(stmt);
    int64_t len = rt_fetch_row_length(stmt, index);
    // rt_fetch_move has already emptied the buffer when it fails. Doing it again changes nothing,
    // and the same call covers a row without a usable length.
    if (len < 0 || rt_fetch_move(stmt, len, state) != 0) {
        rt_fetch_bad_rows(stmt, state);
        return -1;
    }
    set_table_index(stmt, index + 1);
    return 0;
}

/* The first receiver is an LVARCHAR: an array fetch may then leave rows
** buffered. */
bool lvarchar_first(int32_t count, const sqlvar *vars)
{
    if (count <= 0 || vars == nullptr) return false;
    int32_t t = vars[0].sqltype & 0xFF;
    return t == SQL_LVARCHAR || t == HOST_LVARCHAR_119;
}

/* Grows the fetch buffer for the array size (lowered when the rows would
** pass 32767 bytes): 0 or -406. */
int32_t size_array_buffer(rt_statement_t *stmt, int16_t *array_size, rt_sql_state_t *state)
{
    int32_t rowlen = stmt->stmt_rowlen;
    // Without a usable row length, or with a row longer than the limit, neither the buffer nor the
    // array size is changed. This also keeps the division below away from 0 and its result at 1 or
    // more.
    if (rowlen <= 0 || rowlen > MAX_ARRAY_BUFFER) return 0;
    int64_t want = (int64_t)*array_size * rowlen;
    // For example, 100 rows of 500 bytes would need 50000 bytes, so the buffer becomes 32767 bytes
    // and the array size 32767 / 500 = 65.
    if (want > MAX_ARRAY_BUFFER) {
        want = MAX_ARRAY_BUFFER;
        *array_size = (int16_t)(MAX_ARRAY_BUFFER / rowlen);
        rt_fetch_array_size_set(*array_size);
    }
    rt_statement_t *partner = stmt->stmt_link;
    if (stmt->stmt_buf == nullptr || stmt->stmt_bufsize < want) {
        // Compared before the free, because afterwards the partner's pointer would be the only
        // trace that both statements used the same buffer.
        bool shared = partner != nullptr && partner->stmt_buf == stmt->stmt_buf;
        // The old bytes are not carried over. request_rows comes here only after it has set the
        // row count to 0, so no undelivered row is lost.
        free(stmt->stmt_buf);
        uint8_t *buf = static_cast<uint8_t *>(buffer_alloc((size_t)want));
        stmt->stmt_buf = buf;
        stmt->stmt_bufpos = buf;
        stmt->stmt_recv_end = nullptr;
        if (buf == nullptr) stmt->stmt_bufsize = 0;
        if (partner != nullptr && (shared || buf == nullptr)) {
            // A partner that shared the old buffer gets the new one, or null on failure; otherwise
            // it would keep a pointer to freed memory.
            if (shared) {
                partner->stmt_buf = buf;
                partner->stmt_bufpos = buf;
                partner->stmt_recv_end = nullptr;
            }
            if (buf == nullptr && shared) partner->stmt_bufsize = 0;
        }
        if (buf == nullptr) {
            set_code(state, E_NOMEM);
            return E_NOMEM;
        }
        if (partner != nullptr && partner->stmt_buf == buf) partner->stmt_bufsize = (int32_t)want;
    }
    // Set even when the buffer was larger already, because this is the size request_rows puts into
    // the request: 10 rows of 100 bytes ask for 1000 bytes.
    stmt->stmt_bufsize = (int32_t)want;
    return 0;
}

/* A request for the next batch: 0 (rows arrived), 1 (sqlcode 100, no row)
** or -1 (the sqlcode is returned). */
int32_t request_rows(rt_statement_t *stmt, int32_t count, sqlvar *vars, sqlda *receivers, int32_t desc_given,
                     int16_t *array_size, bool *end_after, rt_sql_state_t *state)
{
    // Decided once, before anything is sent, so that the checks and the buffer size below go by
    // the same answer.
    bool chained = rt_fetch_chained(stmt, state);
    // Everything that describes the old batch is reset first. A reply that stores nothing then
    // leaves a row count of 0, which is read below as the end of the rows.
    stmt->stmt_rows = 0;
    stmt->stmt_bufpos = stmt->stmt_buf;
    stmt->stmt_recv_end = nullptr;
    if (with_lengths(stmt)) {
        stmt->stmt_putlens[RT_PUTLENS_LAST] = -1;
        stmt->stmt_putlens[RT_PUTLENS_TOTAL] = 0;
    }
    if (stmt->stmt_rowlens_mode != 0 && stmt->stmt_putlens == nullptr && rt_putlens_grow(stmt, state) != 0) {
        /* rows with lengths of their own are kept only with their table */
        set_code(state, E_NOMEM);
        return -1;
    }
    // Comes before the request is written, since it may change both the buffer size and the array
    // size that the request carries. With a named descriptor the buffer keeps its size.
    if (*array_size > 0 && !desc_given && size_array_buffer(stmt, array_size, state) != 0) return -1;
    if (rt_ensure_connection(nullptr, state) != 0 || state->connection == nullptr) return -1;
    if (!chained) {
        rt_statement_t *p = stmt->stmt_link;
        // The linked statement's prepare is still deferred and this statement has none of its own,
        // so outside the chained case there is nothing to fetch from and the result is -410.
        if (rt_optofc_holds(stmt, state) && p != nullptr && (p->stmt_flags & RT_STMT_LINKED) &&
            (p->stmt_flags & RT_STMT_DEFERRED_PREPARE) && !(stmt->stmt_flags & RT_STMT_HAS_STATEMENT)) {
            set_code(state, E_NOT_PREPARED);
            return -1;
        }
    }
    rt_fetch_put_stmt_id(stmt, state);
    int32_t extra = desc_given ? 0x20 : (receivers != nullptr ? 0x40 : 0);
    if (rt_fetch_output_types_step(stmt, count, vars, extra, state) != 0) return -1;
    // A chained FETCH may arrive here with no buffer size chosen yet. A size of 0 is replaced
    // before it goes into the request.
    if (chained && stmt->stmt_bufsize == 0) stmt->stmt_bufsize = rt_fetch_first_size(state);
    if (sqli_put_fetch(stmt->stmt_bufsize, state, *array_size > 0 ? *array_size : 0) != 0) {
        if (sqlcode_of(state) == 0) set_code(state, E_ROW_LENGTH);
        return -1;
    }
    // The map is reset before the reply is read, because the reader marks rows in it.
    rt_stmt_rowmap_t *map = rt_stmt_rowmap(stmt, state);
    if (map != nullptr) {
        map->next = 0;
        map->initialised = 0;
    }
    // Read before the reply, so that the test for -276 goes by the flag as it was when the request
    // was made.
    bool autofree = (stmt->stmt_flags & RT_STMT_AUTOFREE) != 0;
    sqli_read_reply(stmt, 0, state);
    // The statement may be gone now. If the reply left no code, -400 is recorded so that the
    // caller does not take the missing statement for success.
    if (!rt_stmt_listed(stmt, state)) {
        if (sqlcode_of(state) == 0) set_code(state, E_NOT_OPEN);
        return -1;
    }
    int32_t code = sqlcode_of(state);
    if (code < 0) {
        if (code == E_AUTOFREE_PREPARED && autofree) rt_cursor_autofree_local(state, stmt);
        return -1;
    }
    // No rows and no error is the end of the data. The array count in sqlerrd[2] is cleared, so a
    // program that reads it does not process rows of an earlier FETCH again.
    if (stmt->stmt_rows <= 0) {
        stmt->stmt_rows = 0;
        set_code(state, NO_MORE_ROWS);
        if (*array_size > 0 && state->sqlca != nullptr) state->sqlca->sqlerrd[2] = 0;
        return 1;
    }
    // Has to come directly after the reply, while the row pointer still marks where the stored
    // bytes end.
    rt_fetch_rewind(stmt);
    /* delivery starts at the first row of the map, whatever the reply's
    ** reader counted while it marked rows */
    map = rt_stmt_rowmap(stmt, state);
    if (map != nullptr) map->next = 0;
    *end_after = (stmt->stmt_flags & RT_STMT_END_OF_ROWS) != 0;
    return 0;
}

/* The BYTE/TEXT values of the n rows from the row pointer: 0, or -1 (the
** sqlcode is the result). n may be lowered so that one exchange carries at
** most 32767 values; *h gets the count of values asked for. */
int32_t blob_exchange(rt_statement_t *stmt, sqlda *area, int32_t *n, int32_t ind_required, saved_pointers &saved,
                      int32_t *h_out, rt_sql_state_t *state)
{
    // Taken before the view is made: the view turns this row into the buffer start, and its
    // destructor puts the buffer, size and table back on each return below.
    uint8_t *first = stmt->stmt_bufpos;
    int32_t first_index = table_index(stmt);
    row_view view(stmt, first, first_index, *n);
    if (!view.ok) {
        set_code(state, E_NOMEM);
        return -1;
    }
    set_table_index(stmt, 0);
    /* the decoding prepares the locators and leaves each BYTE/TEXT
    ** receiver's indicator at the last row's slot, where the receiving
    ** expects it */
    int32_t h = rt_fetch_decode_blob_columns(stmt, area, *n);
    // A decoding that fails without an error code of its own is reported as -1219, since the
    // caller takes its result from the sqlcode.
    if (h < 0) {
        if (sqlcode_of(state) >= 0) set_code(state, -1219);
        return -1;
    }
    if (h > MAX_BLOB_VALUES) {
        /* the most rows whose values fit one exchange */
        int32_t lo = 1, hi = *n - 1;
        // A binary search that keeps lo as the largest row count known to fit and starts from one
        // row. Rounding mid up makes the range shrink even when hi is lo + 1. With two values in
        // each of 20000 rows, 40000 are too many; the first probe, 10000 rows, fits, and the
        // search ends at 16383 rows with 32766 values.
        while (lo < hi) {
            int32_t mid = lo + (hi - lo + 1) / 2;
            // The previous decoding moved the receivers, so each probe has to begin at the
            // program's own addresses.
            saved.restore();
            int32_t c = rt_fetch_decode_blob_columns(stmt, area, mid);
            if (c >= 0 && c <= MAX_BLOB_VALUES) lo = mid;
            else hi = mid - 1;
        }
        *n = lo;
        saved.restore();
        // Decoded once more for the chosen count, because the last probe may have been for another
        // number of rows and the locators and indicators have to match the rows exchanged.
        h = rt_fetch_decode_blob_columns(stmt, area, *n);
    }
    *h_out = h;
    // Without values to ask for, no message is sent and no reply is waited for.
    if (h <= 0) return 0;
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    int32_t count = area->sqld;
    sqlvar *vars = area->sqlvarp;
    // The count goes out as a short, which is why the values were limited to 32767 above.
    if (sqli_put_code(MSG_BLOB_EXCHANGE, state) != 0 || sqli_put_short(h, s) != 0) return -1;
    sqli_put_stmt_id(stmt->stmt_id, state);
    stmt->stmt_bufpos = stmt->stmt_buf;
    set_table_index(stmt, 0);
    // The first pass over the rows only writes the requests. The lengths are added without a
    // bounds check here because array_fetch has already stepped past these same rows through
    // rt_fetch_move.
    for (int32_t k = 0; k < *n; k++) {
        if (rt_fetch_request_blobs(stmt, count, vars, area, state) < 0 || sqlcode_of(state) < 0) return -1;
        int64_t len = rt_fetch_row_length(stmt, table_index(stmt));
        if (len < 0) return -1;
        stmt->stmt_bufpos += len;
        set_table_index(stmt, table_index(stmt) + 1);
    }
    if (sqli_send_end(state, s) != 0) return -1;
    // The second pass starts again at the first row, so that values are received in the order in
    // which they were requested.
    stmt->stmt_bufpos = stmt->stmt_buf;
    set_table_index(stmt, 0);
    int32_t read = 0;
    for (int32_t k = 0; k < *n; k++) {
        int32_t r = rt_fetch_receive_blobs(stmt, count, vars, area, ind_required, k, state);
        // After an error the values still on their way are skipped, so that the end of the reply
        // can be found. With 10 asked for, 4 read earlier and 1 in this row, 5 are skipped. A
        // negative r ends the exchange at once.
        if (sqlcode_of(state) < 0) {
            if (r < 0) return -1;
            int32_t left = h - read - r;
            if (left > 0) sqli_skip_blocks(left, s);
            break;
        }
        if (r > 0) read += r;
        int64_t len = rt_fetch_row_length(stmt, table_index(stmt));
        if (len < 0) break;
        stmt->stmt_bufpos += len;
        set_table_index(stmt, table_index(stmt) + 1);
    }
    if (rt_fetch_end_reply(state, stmt) != 0) return -1;
    return sqlcode_of(state) < 0 ? -1 : 0;
}

/* The array fetch of rows from the buffer: the sqlcode. */
int32_t array_fetch(rt_statement_t *stmt, int32_t count, sqlvar *vars, int32_t desc_given, int32_t ind_required,
                    int16_t array_size, rt_sql_state_t *state)
{
    int32_t n = stmt->stmt_rows;
    // More rows are buffered than the program's arrays can take. Unless the first receiver is an
    // LVARCHAR this is -1831, and the rows stay in the buffer because nothing has been consumed.
    if (array_size < n) {
        n = array_size;
        if (!lvarchar_first(count, vars)) {
            set_code(state, E_ARRAY_SHORT);
            return result_of(state);
        }
    }
    // All receivers are checked before the first row is delivered, so a bad one leaves the arrays
    // and the row position unchanged. The separate indicator needs a size only when sqlnull is not
    // used.
    for (int32_t i = 0; i < count; i++) {
        bool bad = element_size(vars[i].sqltype, vars[i].sqllen) <= 0;
        if (vars[i].sqlnull == nullptr && vars[i].sqlindvalue != nullptr &&
            element_size(vars[i].sqlindtype, vars[i].sqlindlen) <= 0)
            bad = true;
        if (bad) {
            set_code(state, E_ELEMENT_SIZE);
            return result_of(state);
        }
    }
    saved_pointers saved;
    if (!saved.save(vars, count)) {
        set_code(state, E_NOMEM);
        return result_of(state);
    }
    sqlda area;
    memset(&area, 0, sizeof area);
    area.sqld = (int16_t)count;
    area.sqlvarp = vars;
    area.sqldalloc = (int16_t)count;

    // The starting position is kept because the rows are walked twice: first for delivery, then
    // for the BYTE/TEXT values.
    uint8_t *first = stmt->stmt_bufpos;
    int32_t first_index = table_index(stmt);
    int32_t rows_before = stmt->stmt_rows;
    // Holds the position behind each row, so that the row pointer can be set correctly if the
    // exchange covers fewer rows than were delivered.
    std::vector<uint8_t *> ends;
    try {
        ends.resize((size_t)n);
    } catch (...) {
        set_code(state, E_NOMEM);
        return result_of(state);
    }
    // 0x08 is set only by the array fetch, 0x02 and 0x04 repeat the caller's two switches, and
    // 0x10 is added for each row after the first.
    int32_t flags = 0x08 | (desc_given ? 0x02 : 0) | (ind_required ? 0x04 : 0);
    for (int32_t k = 0; k < n; k++) {
        if (rt_fetch_deliver(stmt, count, vars, nullptr, flags | (k > 0 ? 0x10 : 0), state) != 0) {
            saved.restore();
            return result_of(state);
        }
        // Lowered before the step, because a failed step sets the count to 0 and lowering it
        // afterwards would give -1.
        stmt->stmt_rows--;
        if (step_past_row(stmt, state) != 0 || sqlcode_of(state) < 0) {
            saved.restore();
            return result_of(state);
        }
        ends[(size_t)k] = stmt->stmt_bufpos;
    }
    // Back to the first array elements, since the exchange fills the same receivers from row 0
    // again.
    saved.restore();
    uint8_t *after = stmt->stmt_bufpos;
    int32_t after_index = table_index(stmt);
    stmt->stmt_bufpos = first;
    set_table_index(stmt, first_index);
    int32_t m = n, h = 0;
    int32_t rc = blob_exchange(stmt, &area, &m, ind_required, saved, &h, state);
    saved.restore();
    // The exchange may have read a reply, so the row position is set again only while the
    // statement is still listed.
    if (!rt_stmt_listed(stmt, state)) return result_of(state);
    // For example, with 12 rows buffered, 10 delivered and 6 exchanged, the pointer goes behind
    // the sixth row, the index rises by 6 and 6 rows remain. The next FETCH delivers the other
    // four again, this time with their values.
    if (m < n) {
        /* the rows after those whose values fit one exchange stay buffered */
        stmt->stmt_bufpos = ends[(size_t)m - 1];
        set_table_index(stmt, first_index + m);
        stmt->stmt_rows = rows_before - m;
    } else {
        stmt->stmt_bufpos = after;
        set_table_index(stmt, after_index);
    }
    if (rc != 0) return result_of(state);
    // The program learns from sqlerrd[2] how many array elements are valid, which may be fewer
    // than it asked for.
    if (state->sqlca != nullptr) state->sqlca->sqlerrd[2] = m;
    return result_of(state);
}

/* One row into the receivers with the fetched-row map check: the sqlcode,
** or -1 when the map is missing where it is needed. */
int32_t single_row(rt_statement_t *stmt, int32_t count, sqlvar *vars, int32_t desc_given, int32_t ind_required,
                   const char *descname, rt_sql_state_t *state)
{
    // May replace count and vars, so it has to come before the delivery that uses them.
    if (desc_given && rt_fetch_describe_chained(stmt, descname, &count, &vars, state) != 0) return result_of(state);
    int32_t rows_left = stmt->stmt_rows;
    if (rt_fetch_deliver(stmt, count, vars, nullptr, (desc_given ? 0x02 : 0) | (ind_required ? 0x04 : 0), state) != 0)
        return result_of(state);
    rt_stmt_rowmap_t *map = rt_stmt_rowmap(stmt, state);
    if (map != nullptr && map->initialised) {
        if (map->bits == nullptr) {
            set_code(state, E_ROWMAP);
            return -1;
        }
        int32_t i = map->next;
        // One bit for each row, lowest bit first: row 10 is bit 2 of byte 1. A marked row sets two
        // warning flags; a row beyond the map's capacity counts as unmarked.
        if (i >= 0 && i < map->capacity && (map->bits[i / 8] & (1u << (i % 8))) && state->sqlca != nullptr) {
            state->sqlca->sqlwarn[0] = 'W';
            state->sqlca->sqlwarn[4] = 'W';
        }
        map->next++;
    } else if (map == nullptr && !((state->flags & RT_SF_ROWMAP_MISSING) && rows_left == 1)) {
        set_code(state, E_ROWMAP);
        return -1;
    }
    stmt->stmt_rows--;
    step_past_row(stmt, state);
    return result_of(state);
}

} // namespace

/* ---- shared with the scroll fetch ---- */

void rt_fetch_alloc_hook_set(void *(*fn)(size_t size)) { g_alloc_hook.store(fn, std::memory_order_release); }

// Decides the form of the request: while it holds, no receiving types are sent and the statement
// id is usually left out.
bool rt_fetch_chained(const rt_statement_t *stmt, const rt_sql_state_t *state)
{
    return state != nullptr && state->connection != nullptr && (state->flags & RT_SF_DEFERRED_PREPARE) != 0 &&
           rt_optofc_holds(stmt, state) != 0;
}

bool rt_fetch_unkept_lengths(const rt_statement_t *stmt, const rt_sql_state_t *state)
{
    return stmt->stmt_rowlens_mode == 0 && state != nullptr && (state->flags & RT_SF_NO_PAD_VARCHAR) != 0;
}

// In the chained case the FETCH that carries out the deferred OPEN (open state 2) sends no id;
// later ones (open state 3) do.
void rt_fetch_put_stmt_id(rt_statement_t *stmt, rt_sql_state_t *state)
{
    if (!rt_fetch_chained(stmt, state) || stmt->stmt_open_state == 3) sqli_put_stmt_id(stmt->stmt_id, state);
}

int32_t rt_fetch_output_types_step(rt_statement_t *stmt, int32_t count, sqlvar *vars, int32_t extra_flags,
                                   rt_sql_state_t *state)
{
    // The description goes out once for each statement: the flag 0x01 within 0x1D makes
    // rt_fetch_save_output_types set RT_STMT_VALDESC_SENT, which ends this step early the next
    // time.
    if (!rt_conn_cap(state, 0, 0x20) || (stmt->stmt_flags & RT_STMT_VALDESC_SENT) || count < 1 ||
        rt_fetch_chained(stmt, state))
        return 0;
    return rt_fetch_save_output_types(stmt, state, count, vars, 0x1D | extra_flags);
}

// The later sources override the earlier ones. With a setting of 8192 and FET_BUF_SIZE 40000 the
// result is 32767, or 40000 if the connection has capability (7, 0x01). With capability (2, 0x20),
// BIG_FET_BUF_SIZE 16384 then replaces that value although it is smaller, and the big buffer
// setting, if above 4096, replaces even this.
int32_t rt_fetch_first_size(rt_sql_state_t *state)
{
    int64_t size = 4096;
    int16_t small = rt_fetch_buffer_size_get();
    if (small > 4096) size = small;
    int64_t fet = sqli_fetch_env_size("FET_BUF_SIZE", SQLI_ENV_FET_BUF_SIZE);
    if (fet > 32767 && !rt_conn_cap(state, 7, 0x01)) fet = 32767;
    if (fet > size) size = fet;
    if (rt_conn_cap(state, 2, 0x20)) {
        int64_t big = sqli_fetch_env_size("BIG_FET_BUF_SIZE", SQLI_ENV_BIG_FET_BUF_SIZE);
        if (big > 4096) size = big;
        int32_t setting = rt_big_fetch_buffer_size_get();
        if (setting > 4096) size = setting;
    }
    return (int32_t)size;
}

// Call it once after each reply. The row pointer is saved as the end before it is reset; a second
// call would save the buffer start and so declare the buffer empty.
void rt_fetch_rewind(rt_statement_t *stmt)
{
    stmt->stmt_recv_end = stmt->stmt_bufpos;
    stmt->stmt_bufpos = stmt->stmt_buf;
    set_table_index(stmt, 0);
}

// A fixed length has to be positive, or the row pointer would never advance. A table entry may be
// 0, since there the index advances as well. Anything unusable gives -1.
int64_t rt_fetch_row_length(const rt_statement_t *stmt, int32_t index)
{
    if (stmt->stmt_rowlens_mode == 0) return stmt->stmt_rowlen > 0 ? stmt->stmt_rowlen : -1;
    const int32_t *t = stmt->stmt_putlens;
    if (t == nullptr || index < 0 || index > t[RT_PUTLENS_CAPACITY]) return -1;
    int32_t len = t[RT_PUTLENS_FIRST + index];
    return len >= 0 ? len : -1;
}

// Works with offsets, so no pointer outside the buffer is ever formed. With 300 bytes stored and
// the pointer at 200, a move by 100 is allowed and lands just behind the last row, while 101 gives
// -403. A negative delta moves back, at most to the start.
int32_t rt_fetch_move(rt_statement_t *stmt, int64_t delta, rt_sql_state_t *state)
{
    const uint8_t *pos = stmt->stmt_bufpos;
    if (stmt->stmt_buf == nullptr || pos == nullptr || pos < stmt->stmt_buf) {
        rt_fetch_bad_rows(stmt, state);
        return -1;
    }
    int64_t at = (pos - stmt->stmt_buf) + delta;
    if (at < 0 || at > received_end(stmt) - stmt->stmt_buf) {
        rt_fetch_bad_rows(stmt, state);
        return -1;
    }
    stmt->stmt_bufpos = stmt->stmt_buf + at;
    return 0;
}

void rt_fetch_bad_rows(rt_statement_t *stmt, rt_sql_state_t *state)
{
    stmt->stmt_rows = 0;
    stmt->stmt_bufpos = stmt->stmt_buf;
    // The end is set to the buffer start, not to null, because received_end reads null as a full
    // buffer.
    stmt->stmt_recv_end = stmt->stmt_buf;
    stmt->stmt_fetchpos[0] = 0;
    stmt->stmt_fetchpos[1] = 0;
    set_code(state, E_ROW_LENGTH);
}

int32_t rt_fetch_deliver(rt_statement_t *stmt, int32_t count, sqlvar *vars, sqlda *area, int32_t flags,
                         rt_sql_state_t *state)
{
    uint8_t *end = const_cast<uint8_t *>(received_end(stmt));
    if (stmt->stmt_bufpos == nullptr || stmt->stmt_bufpos < stmt->stmt_buf || stmt->stmt_bufpos > end) {
        rt_fetch_bad_rows(stmt, state);
        return -1;
    }
    // A row with a length of its own is unpacked only up to its own end; a row of fixed length has
    // the end of all received bytes as its limit.
    if (stmt->stmt_rowlens_mode != 0) {
        int64_t len = rt_fetch_row_length(stmt, table_index(stmt));
        if (len < 0 || len > end - stmt->stmt_bufpos) {
            rt_fetch_bad_rows(stmt, state);
            return -1;
        }
        end = stmt->stmt_bufpos + len;
    }
    stmt->stmt_rowend = end;
    // A code set while unpacking does not change the result 0. Callers look at the sqlcode
    // themselves, and the row counts as consumed.
    rt_fetch_unpack_row(stmt, count, vars, area, flags, state);
    stmt->stmt_rowend = nullptr;
    return 0;
}

int32_t rt_fetch_describe_chained(rt_statement_t *stmt, const char *descname, int32_t *count, sqlvar **vars,
                                  rt_sql_state_t *state)
{
    // Needed only in the FETCH that carried out the deferred OPEN. The receivers were looked up
    // before the reply, so the descriptor is filled now and its count and list are read again.
    if (!rt_fetch_chained(stmt, state) || stmt->stmt_open_state != 2) return 0;
    rt_describe_st(stmt, nullptr, descname, state);
    if (sqlcode_of(state) < 0) return -1;
    sqlda *area = static_cast<sqlda *>(rt_descr_name_find(descname, state));
    *count = area != nullptr ? area->sqld : 0;
    *vars = area != nullptr ? area->sqlvarp : nullptr;
    return 0;
}

void rt_fetch_receivers(rt_statement_t *stmt, sqlda *receivers, int32_t *count, sqlvar **vars)
{
    if (receivers != nullptr) {
        *count = receivers->sqld;
        *vars = receivers->sqlvarp;
    } else {
        *count = stmt->stmt_nout;
        *vars = static_cast<sqlvar *>(stmt->stmt_outlist);
    }
    // Without a list the count becomes 0, so later loops over the receivers never touch a null
    // pointer.
    if (*vars == nullptr || *count < 0) *count = 0;
}

/* ---- receiving types ---- */

int32_t rt_fetch_save_output_types(rt_statement_t *stmt, rt_sql_state_t *state, int32_t count, sqlvar *vars,
                                   int32_t flags)
{
    if (stmt == nullptr) return 0;
    if (count <= 0) {
        rt_coldesc_free(static_cast<sqlvar *>(stmt->stmt_valdesc), stmt->stmt_nvaldesc);
        stmt->stmt_valdesc = nullptr;
        stmt->stmt_nvaldesc = 0;
        return 0;
    }
    sqlvar *copy = rt_coldesc_alloc(static_cast<sqlvar *>(stmt->stmt_valdesc), stmt->stmt_nvaldesc, count);
    stmt->stmt_valdesc = copy;
    // The old description has been given up to the allocation, so on failure the count is cleared
    // along with the pointer.
    if (copy == nullptr) {
        stmt->stmt_nvaldesc = 0;
        set_code(state, E_NOMEM);
        return E_NOMEM;
    }
    stmt->stmt_nvaldesc = (int16_t)count;
    int32_t nothing = 0;
    int32_t rc = sqli_put_var_description(stmt, count, vars, flags, &nothing, state);
    if (rc != 0) return rc < 0 && sqlcode_of(state) < 0 ? sqlcode_of(state) : rc;
    if (flags & 0x01) stmt->stmt_flags |= RT_STMT_VALDESC_SENT;
    if (flags & 0x08) stmt->stmt_flags |= RT_STMT_VALDESC_KEPT;
    // The sent mark stays set even though the description is dropped, so the next FETCH does not
    // try again.
    if (nothing) {
        rt_coldesc_free(static_cast<sqlvar *>(stmt->stmt_valdesc), stmt->stmt_nvaldesc);
        stmt->stmt_valdesc = nullptr;
        stmt->stmt_nvaldesc = 0;
    }
    return 0;
}

/* ---- the sequential fetch ---- */

int32_t rt_fetch_request(rt_statement_t *stmt, sqlda *receivers, int32_t desc_given, int32_t ind_required,
                         const char *descname, rt_sql_state_t *state)
{
    if (stmt == nullptr || state == nullptr) return -1;
    // The server has already reported the end, so 100 is answered without a request. A cursor that
    // the server closed is freed here if it is marked for automatic freeing, and the statement is
    // not used after that.
    if (stmt->stmt_rows <= 0 && (stmt->stmt_flags & RT_STMT_END_OF_ROWS)) {
        if (rt_optofc_holds(stmt, state) && (stmt->stmt_flags & RT_STMT_SERVER_CLOSED) &&
            !(stmt->stmt_flags & RT_STMT_SCROLL) && (stmt->stmt_flags & RT_STMT_AUTOFREE))
            rt_cursor_autofree_local(state, stmt);
        set_code(state, NO_MORE_ROWS);
        /* no row delivered: the count of an earlier array fetch must not
        ** read as rows of this one */
        if (rt_fetch_array_size_get() > 0 && state->sqlca != nullptr) state->sqlca->sqlerrd[2] = 0;
        return NO_MORE_ROWS;
    }
    int32_t count = 0;
    sqlvar *vars = nullptr;
    rt_fetch_receivers(stmt, receivers, &count, &vars);
    int16_t array_size = rt_fetch_array_size_get();
    bool requested = false, end_after = false;
    // A request is made only when no row is left in the buffer. It may lower array_size, and the
    // delivery below uses the lowered value.
    if (stmt->stmt_rows <= 0) {
        int32_t rc = request_rows(stmt, count, vars, receivers, desc_given, &array_size, &end_after, state);
        if (rc != 0) return result_of(state);
        requested = true;
    }
    int32_t code;
    if (array_size > 0) {
        code = array_fetch(stmt, count, vars, desc_given, ind_required, array_size, state);
        if (!rt_stmt_listed(stmt, state)) return code;
    } else {
        code = single_row(stmt, count, vars, desc_given, ind_required, descname, state);
        if (code == -1 && sqlcode_of(state) == E_ROWMAP) return -1;
    }
    // Left out when this call's own request brought the end-of-rows mark; a FETCH served from rows
    // already buffered does reach it.
    if (sqlcode_of(state) == 0 && (!requested || !end_after)) rt_diag_record(state);
    return result_of(state);
}

int32_t rt_fetch_request_api(rt_statement_t *stmt, sqlda *receivers, int32_t desc_given, int32_t ind_required,
                             const char *descname)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_fetch_request(stmt, receivers, desc_given, ind_required, descname, state);
}

/* ---- the FETCH body ---- */

int32_t rt_cursor_fetch_st(int32_t ignored, rt_statement_t *stmt, sqlda *pos_values, sqlda *receivers,
                           const char *descname, rt_fetch_spec_t *spec, rt_sql_state_t *state)
{
    (void)ignored;
    if (state == nullptr) return -1;
    if (stmt == nullptr) return result_of(state);
    if (rt_clear_sqlca(state) != 0) return result_of(state);
    if (stmt->stmt_coll == 1) return rt_coll_cursor_fetch(stmt, receivers, descname, state);
    rt_stmt_block_init(stmt, state->back);
    rt_fetch_spec_t none = {0, RT_FETCH_NEXT, 0};
    if (spec == nullptr) spec = &none;

    // Open state 0 means no OPEN was given, 1 that it was deferred, 2 that this FETCH is carrying
    // it out, and 3 that an earlier FETCH did.
    if (rt_optofc_holds(stmt, state)) {
        if (stmt->stmt_open_state == 0) {
            set_code(state, E_NOT_OPEN);
            return result_of(state);
        }
        if (stmt->stmt_open_state == 1) {
            // Set before the OPEN runs, because the request and describe steps of this same FETCH
            // go by state 2.
            stmt->stmt_open_state = 2;
            rt_cursor_open_st(stmt, static_cast<sqlda *>(stmt->stmt_open_values), stmt->stmt_open_descname, nullptr,
                              RT_OPEN_BY_FETCH, (stmt->stmt_flags & RT_STMT_OPEN_VARIANT) != 0, state);
            // Any code other than 0 ends the FETCH here, and the statement is looked up first
            // because the OPEN may have freed it.
            if (!rt_stmt_listed(stmt, state) || sqlcode_of(state) != 0) return result_of(state);
        } else {
            stmt->stmt_open_state = 3;
        }
    }
    if (!(stmt->stmt_flags & RT_STMT_OPEN)) {
        set_code(state, E_NOT_OPEN);
        return result_of(state);
    }
    if (stmt->stmt_type != 2 && stmt->stmt_type != 56) {
        set_code(state, E_NOT_SELECT);
        return result_of(state);
    }
    int32_t desc_given = 0;
    // A named descriptor takes precedence over receivers passed by the caller.
    if (descname != nullptr) {
        sqlda *area = static_cast<sqlda *>(rt_descr_name_find(descname, state));
        if (area == nullptr) {
            set_code(state, E_NO_DESCRIPTOR);
            return result_of(state);
        }
        receivers = area;
        desc_given = 1;
    }
    // Scroll cursors leave before the direction check, which therefore limits only sequential
    // cursors to NEXT.
    if (stmt->stmt_flags & RT_STMT_SCROLL)
        return rt_fetch_scroll_request(stmt, pos_values, receivers, desc_given, spec, descname, state);
    if (spec->direction != RT_FETCH_NEXT) {
        set_code(state, E_DIRECTION);
        return E_DIRECTION;
    }
    rt_fetch_request(stmt, receivers, desc_given, spec->ind_required, descname, state);
    return result_of(state);
}

int32_t rt_cursor_fetch(int32_t ignored, rt_statement_t *stmt, sqlda *pos_values, sqlda *receivers,
                        const char *descname, rt_fetch_spec_t *spec)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    rt_cursor_fetch_st(ignored, stmt, pos_values, receivers, descname, spec, state);
    return result_of(state);
}

int32_t rt_cursor_fetch_args(rt_statement_t *stmt, int32_t nout, sqlvar *outvars, sqlda *out, int32_t direction,
                             int32_t position, int32_t npos, sqlvar *posvars, sqlda *pos, int32_t ind_required)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    // These areas only wrap the caller's lists for the length of this call. A list takes
    // precedence over the area passed beside it; with neither, rt_fetch_receivers falls back to
    // the statement's own output list.
    sqlda out_room, pos_room;
    memset(&out_room, 0, sizeof out_room);
    memset(&pos_room, 0, sizeof pos_room);
    if (outvars != nullptr) {
        out_room.sqld = (int16_t)nout;
        out_room.sqlvarp = outvars;
        out_room.sqldalloc = (int16_t)nout;
        out = &out_room;
    }
    if (posvars != nullptr) {
        pos_room.sqld = (int16_t)npos;
        pos_room.sqlvarp = posvars;
        pos_room.sqldalloc = (int16_t)npos;
        pos = &pos_room;
    }
    rt_fetch_spec_t spec = {position, direction, ind_required};
    return rt_cursor_fetch_st(0, stmt, pos, out, nullptr, &spec, state);
}
