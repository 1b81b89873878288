/*
** Insert-cursor rows as request messages 17 and 133. The row buffer and
** its length table are the runtime's own, but they are checked before a
** byte is written: a message whose count or lengths disagree with the bytes
** that follow would leave the server reading rows out of step, so a
** statement whose fields contradict each other writes nothing at all.
*/
#include "sqlclient/stmt/sqli_rows.h"

#include <cstdint>
#include <cstdlib>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"

namespace
{

constexpr int64_t kShortMax = 0x7FFF;

/* The rows as the checks found them: where they start, how many, and
** either one length for all or the table's lengths. */
struct Rows {
    const uint8_t *data = nullptr;
    int32_t count = 0;
    int32_t rowlen = 0;              /* fixed length; unused with lengths */
    const int32_t *lengths = nullptr; /* per-row lengths, or null */
    int32_t longest = 0;
};

/* Bytes stored in the row buffer, or -1 when the position lies before it. */
int64_t stored_bytes(const rt_statement_t *stmt)
{
    if (stmt->stmt_buf == nullptr || stmt->stmt_bufpos == nullptr) return stmt->stmt_bufpos == stmt->stmt_buf ? 0 : -1;
    if (stmt->stmt_bufpos < stmt->stmt_buf) return -1;
    return stmt->stmt_bufpos - stmt->stmt_buf;
}

/* The rows of the length table; false when the table is missing or does
** not fit the bytes stored. */
bool table_rows(const rt_statement_t *stmt, Rows *out)
{
    const int32_t *t = stmt->stmt_putlens;
    int64_t stored = stored_bytes(stmt);
    if (t == nullptr || stored < 0) return false;
    int32_t last = t[RT_PUTLENS_LAST];
    if (last < -1 || last > t[RT_PUTLENS_CAPACITY]) return false;
    int64_t sum = 0;
    for (int32_t i = 0; i <= last; i++) {
        int32_t n = t[RT_PUTLENS_FIRST + i];
        if (n < 0) return false;
        sum += n;
        if (n > out->longest) out->longest = n;
    }
    if (sum > stored) return false;
    out->data = stmt->stmt_buf;
    out->count = last + 1;
    out->lengths = t + RT_PUTLENS_FIRST;
    return true;
}

/* Runs the writes of one row message with the outstanding-request mark
** set, and clears it afterwards whatever the outcome. */
struct BusyMark {
    rt_sql_state_t *state;
    explicit BusyMark(rt_sql_state_t *st) : state(st) { state->busy = 1; }
    ~BusyMark() { state->busy = 0; }
    BusyMark(const BusyMark &) = delete;
    BusyMark &operator=(const BusyMark &) = delete;
};

/* Row bytes with their pad, through the DBAPICODE hook when it is on. */
class RowWriter
{
  public:
    RowWriter(sqli_stream_t *s, rt_sql_state_t *state) : s_(s), state_(state) {}
    ~RowWriter() { free(scratch_); }
    RowWriter(const RowWriter &) = delete;
    RowWriter &operator=(const RowWriter &) = delete;

    /* Readies the translation for rows of up to longest bytes: 0, or -406
    ** (set as sqlcode) without memory. */
    int32_t prepare(int32_t longest)
    {
        if (sqli_dbapicode_active == 0) return 0;
        scratch_ = static_cast<char *>(malloc((size_t)longest + 1));
        if (scratch_ == nullptr) {
            rt_set_sqlcode(-406, state_->back);
            return -406;
        }
        return 0;
    }

    int32_t put(const uint8_t *row, int32_t n)
    {
        const void *bytes = row;
        if (scratch_ != nullptr && n > 0) {
            sqli_dbapicode_to_db(reinterpret_cast<const char *>(row), scratch_, n);
            bytes = scratch_;
        }
        return sqli_put_padded(bytes, n, s_);
    }

  private:
    sqli_stream_t *s_;
    rt_sql_state_t *state_;
    char *scratch_ = nullptr;
};

/* A length or count of message 17: i32 when wide, else i16. */
int32_t put_width(int32_t value, bool wide, sqli_stream_t *s)
{
    return wide ? sqli_put_long(value, s) : sqli_put_short(value, s);
}

bool fits(int64_t value, bool wide) { return value >= 0 && value <= (wide ? (int64_t)INT32_MAX : kShortMax); }

} // namespace

int32_t sqli_put_rows_each(rt_statement_t *stmt, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    Rows rows;
    if (s == nullptr || stmt == nullptr || !table_rows(stmt, &rows)) return -1;
    bool wide_len = (state->connection->caps[0] & SQLI_CAP0_LONG_ROWLEN) != 0;
    if (!fits(rows.longest, wide_len)) return -1;
    RowWriter w(s, state);
    int32_t rc = w.prepare(rows.longest);
    if (rc != 0) return rc;
    BusyMark mark(state);
    const uint8_t *row = rows.data;
    for (int32_t i = 0; i < rows.count; i++) {
        int32_t n = rows.lengths[i];
        if (sqli_put_short(17, s) != 0 || put_width(n, wide_len, s) != 0 || sqli_put_short(1, s) != 0 ||
            w.put(row, n) != 0)
            return -1;
        row += n;
    }
    return 0;
}

int32_t sqli_put_rows_counted(rt_statement_t *stmt, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    Rows rows;
    if (s == nullptr || stmt == nullptr || !table_rows(stmt, &rows)) return -1;
    if (!fits(rows.count, false)) return -1;
    RowWriter w(s, state);
    int32_t rc = w.prepare(rows.longest);
    if (rc != 0) return rc;
    BusyMark mark(state);
    if (sqli_put_short(133, s) != 0 || sqli_put_short(rows.count, s) != 0) return -1;
    const uint8_t *row = rows.data;
    for (int32_t i = 0; i < rows.count; i++) {
        int32_t n = rows.lengths[i];
        if (sqli_put_long(n, s) != 0 || w.put(row, n) != 0) return -1;
        row += n;
    }
    return 0;
}

int32_t sqli_put_rows(rt_statement_t *stmt, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr || stmt == nullptr) return -1;
    const uint8_t *caps = state->connection->caps;
    /* rows with lengths of their own go by their table whenever it holds a
    ** row, even rows of no bytes: the fixed form would count them from the
    ** stored bytes and send none of them */
    if (stmt->stmt_rowlens_mode != 0 && stmt->stmt_putlens != nullptr && stmt->stmt_putlens[RT_PUTLENS_LAST] >= 0)
        return (caps[5] & SQLI_CAP5_COUNTED_ROWS) != 0 ? sqli_put_rows_counted(stmt, state)
                                                       : sqli_put_rows_each(stmt, state);

    bool wide_len = (caps[0] & SQLI_CAP0_LONG_ROWLEN) != 0;
    bool wide_count = (caps[2] & SQLI_CAP2_LONG_COUNT) != 0;
    int32_t len = stmt->stmt_rowlen;
    int64_t stored = stored_bytes(stmt);
    if (stored < 0 || !fits(len, wide_len)) return -1;
    /* a partly written row at the end is not a row yet */
    int64_t count = len > 0 ? stored / len : stmt->stmt_rows;
    if (!fits(count, wide_count)) return -1;
    RowWriter w(s, state);
    int32_t rc = w.prepare(len);
    if (rc != 0) return rc;
    BusyMark mark(state);
    if (sqli_put_short(17, s) != 0 || put_width(len, wide_len, s) != 0 || put_width((int32_t)count, wide_count, s) != 0)
        return -1;
    const uint8_t *row = stmt->stmt_buf;
    for (int64_t i = 0; len > 0 && i < count; i++, row += len)
        if (w.put(row, len) != 0) return -1;
    return 0;
}
