/*
** The scroll fetch (see rt_fetch.h): a move of a scroll cursor is served
** from the rows already buffered when the wanted row is among them, and
** otherwise by a scroll request (4, [100], 23 direction position size)
** that refills the buffer from the wanted row. A request that finds no row
** keeps the old buffer, so the cursor keeps its position.
**
** What is distrusted: the row numbers and lengths the server sent. Wanted
** positions are reckoned in 64 bits; every move of the row pointer stays
** inside the bytes the last reply stored (else -403 and an empty buffer).
** Rows whose lengths are not kept (the no-padding setting) cannot be
** stepped over backward, so such moves are asked of the server.
*/
#include "sqlclient/stmt/rt_fetch.h"

#include <cstdlib>
#include <cstring>

#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_vardesc.h"
#include "sqlclient/types/rt_value_as.h"

namespace
{

constexpr int32_t NO_MORE_ROWS = 100;
constexpr int32_t E_NO_STMT = -404;
constexpr int32_t E_NOMEM = -406;
constexpr int32_t E_NO_CURRENT = -423;
constexpr int32_t HOST_INT64_OF_32 = 103;

void set_code(rt_sql_state_t *state, int32_t code) { rt_state_set_code(state, code); }
int32_t sqlcode_of(const rt_sql_state_t *state) { return rt_state_sqlcode(state); }
int32_t result_of(const rt_sql_state_t *state) { return rt_state_result(state); }

bool with_lengths(const rt_statement_t *stmt) { return stmt->stmt_rowlens_mode != 0 && stmt->stmt_putlens != nullptr; }
int32_t index_of(const rt_statement_t *stmt) { return with_lengths(stmt) ? stmt->stmt_putlens[RT_PUTLENS_LAST] : 0; }
void set_index(rt_statement_t *stmt, int32_t i)
{
    if (with_lengths(stmt)) stmt->stmt_putlens[RT_PUTLENS_LAST] = i;
}

/* The length of row index, or -1 after emptying the buffer (-403). */
int64_t length_or_bad(rt_statement_t *stmt, int32_t index, rt_sql_state_t *state)
{
    int64_t len = rt_fetch_row_length(stmt, index);
    if (len < 0) rt_fetch_bad_rows(stmt, state);
    return len;
}

/* The position the program gave: the first entry of the position values,
** else the one the fetch description carries. */
int32_t wanted_position(const sqlda *pos_values, const rt_fetch_spec_t *spec, rt_sql_state_t *state)
{
    if (pos_values == nullptr || pos_values->sqld < 1 || pos_values->sqlvarp == nullptr) return spec->position;
    const sqlvar *v = &pos_values->sqlvarp[0];
    if ((v->sqltype & 0xFF) == HOST_INT64_OF_32) {
        int32_t n = 0;
        if (v->sqlvalue != nullptr) memcpy(&n, v->sqlvalue, sizeof n);
        return n;
    }
    rt_hostvar_t hv = rt_hostvar_of(v);
    rt_value_t value;
    memset(&value, 0, sizeof value);
    if (rt_hostvar_get_value(&hv, &value, state->back) != 0) return spec->position;
    return value_as_int(&value);
}

/* The absolute move to row n (first <= n <= last) from current row c. */
int32_t serve_absolute(rt_statement_t *stmt, int64_t n, int64_t c, rt_sql_state_t *state)
{
    bool unkept = rt_fetch_unkept_lengths(stmt, state);
    if (n == c + 1) {
        /* the next row: the pointer is on it already */
        if (stmt->stmt_rows <= 0) return 1;
        set_index(stmt, index_of(stmt) + 1);
        return 0;
    }
    if (unkept && n != c) return 1;
    int32_t index = index_of(stmt);
    int64_t delta = 0;
    if (n <= c) {
        for (int64_t k = 0; k < c - n + 1; k++) {
            int64_t len = length_or_bad(stmt, (int32_t)(index - k), state);
            if (len < 0) return -1;
            delta -= len;
        }
    } else {
        for (int64_t k = 1; k < n - c; k++) {
            int64_t len = length_or_bad(stmt, (int32_t)(index + k), state);
            if (len < 0) return -1;
            delta += len;
        }
    }
    if (rt_fetch_move(stmt, delta, state) != 0) return -1;
    stmt->stmt_rows = (int32_t)(stmt->stmt_rows + c - n + 1);
    set_index(stmt, (int32_t)(index + n - c));
    return 0;
}

/* The scroll request of direction and position: 0 (rows arrived), 1 (no
** row: the old buffer serves on, sqlcode 100) or -1 (the SQLCODE). */
int32_t scroll_request(rt_statement_t *stmt, int32_t direction, int32_t position, int32_t count, sqlvar *vars,
                       int32_t desc_given, rt_sql_state_t *state)
{
    set_code(state, 0);
    int32_t old_rows = stmt->stmt_rows;
    uint8_t *old_pos = stmt->stmt_bufpos;
    uint8_t *old_end = stmt->stmt_recv_end;
    int32_t old_fetchpos[2] = {stmt->stmt_fetchpos[0], stmt->stmt_fetchpos[1]};
    int32_t *old_table = stmt->stmt_putlens;
    bool lengths = stmt->stmt_rowlens_mode != 0;
    stmt->stmt_bufpos = stmt->stmt_buf;
    stmt->stmt_rows = 0;
    stmt->stmt_fetchpos[0] = 0;
    stmt->stmt_fetchpos[1] = 0;
    auto put_back = [&]() {
        if (lengths && stmt->stmt_putlens != old_table) {
            free(stmt->stmt_putlens);
            stmt->stmt_putlens = old_table;
        }
        stmt->stmt_rows = old_rows;
        stmt->stmt_bufpos = old_pos;
        stmt->stmt_recv_end = old_end;
        stmt->stmt_fetchpos[0] = old_fetchpos[0];
        stmt->stmt_fetchpos[1] = old_fetchpos[1];
    };
    if (lengths) {
        stmt->stmt_putlens = nullptr;
        if (rt_putlens_grow(stmt, state) != 0 || stmt->stmt_putlens == nullptr) {
            stmt->stmt_putlens = old_table;
            put_back();
            set_code(state, E_NOMEM);
            return -1;
        }
    }
    if (rt_ensure_connection(nullptr, state) != 0 || state->connection == nullptr) {
        if (rt_stmt_listed(stmt, state)) put_back();
        return -1;
    }
    rt_fetch_put_stmt_id(stmt, state);
    if (rt_fetch_output_types_step(stmt, count, vars, desc_given ? 0x20 : 0, state) != 0) {
        put_back();
        return -1;
    }
    if (rt_fetch_chained(stmt, state) && stmt->stmt_bufsize == 0) stmt->stmt_bufsize = rt_fetch_first_size(state);
    if (sqli_put_scroll_fetch(direction, position, stmt->stmt_bufsize, state) != 0) {
        put_back();
        if (sqlcode_of(state) == 0) set_code(state, -403);
        return -1;
    }
    sqli_read_reply(stmt, 0, state);
    if (!rt_stmt_listed(stmt, state)) return -1;
    if (sqlcode_of(state) < 0) {
        if (stmt->stmt_rows > 0) {
            /* the new rows overwrote the old ones: nothing is served */
            if (lengths && old_table != stmt->stmt_putlens) free(old_table);
            stmt->stmt_rows = 0;
            stmt->stmt_bufpos = stmt->stmt_buf;
            stmt->stmt_recv_end = stmt->stmt_buf;
            stmt->stmt_fetchpos[0] = 0;
            stmt->stmt_fetchpos[1] = 0;
        } else {
            put_back();
        }
        return -1;
    }
    if (stmt->stmt_rows <= 0) {
        /* no row at the wanted place: the cursor stays where it was */
        put_back();
        set_code(state, NO_MORE_ROWS);
        return 1;
    }
    if (lengths && old_table != stmt->stmt_putlens) free(old_table);
    rt_fetch_rewind(stmt);
    if (with_lengths(stmt)) stmt->stmt_putlens[RT_PUTLENS_TOTAL] = 0;
    return 0;
}

} // namespace

int32_t rt_fetch_scroll_position(rt_statement_t *stmt, int32_t *direction, int32_t *position)
{
    rt_sql_state_t *state = rt_sql_state();
    if (stmt == nullptr || direction == nullptr || position == nullptr) {
        set_code(state, E_NO_STMT);
        return -1;
    }
    int64_t first = stmt->stmt_fetchpos[0];
    int64_t last = stmt->stmt_fetchpos[1];
    int64_t c = last - stmt->stmt_rows;
    switch (*direction) {
    case RT_FETCH_NEXT:
        if (stmt->stmt_rows <= 0) return 1;
        set_index(stmt, index_of(stmt) + 1);
        return 0;
    case RT_FETCH_PREVIOUS: {
        if (rt_fetch_unkept_lengths(stmt, state)) return 1;
        int32_t index = index_of(stmt);
        if (stmt->stmt_buf == nullptr || stmt->stmt_bufpos == stmt->stmt_buf) return 1;
        int64_t first_len = rt_fetch_row_length(stmt, 0);
        if (first_len >= 0 && stmt->stmt_bufpos == stmt->stmt_buf + first_len) return 1;
        int64_t cur = length_or_bad(stmt, index, state);
        if (cur < 0) return -1;
        int64_t prev = length_or_bad(stmt, with_lengths(stmt) ? index - 1 : index, state);
        if (prev < 0) return -1;
        if (rt_fetch_move(stmt, -(cur + prev), state) != 0) return -1;
        stmt->stmt_rows += 2;
        if (with_lengths(stmt)) set_index(stmt, index - 1);
        return 0;
    }
    case RT_FETCH_FIRST:
        *direction = RT_FETCH_ABSOLUTE;
        *position = 1;
        break;
    case RT_FETCH_LAST:
        return 1;
    case RT_FETCH_CURRENT:
        break;
    case RT_FETCH_ABSOLUTE:
        break;
    case RT_FETCH_RELATIVE: {
        if (*position == 0) {
            *direction = RT_FETCH_CURRENT;
            break;
        }
        int64_t n = c + *position;
        *direction = RT_FETCH_ABSOLUTE;
        if (n < 1 || n > INT32_MAX) {
            set_code(state, NO_MORE_ROWS);
            return -1;
        }
        *position = (int32_t)n;
        break;
    }
    default:
        return 1;
    }
    if (*direction == RT_FETCH_CURRENT) {
        if (first == 0) {
            set_code(state, E_NO_CURRENT);
            return 0;
        }
        int64_t len = length_or_bad(stmt, index_of(stmt), state);
        if (len < 0 || rt_fetch_move(stmt, -len, state) != 0) return -1;
        stmt->stmt_rows++;
        return 0;
    }
    int64_t n = *position;
    if (n < 1) {
        set_code(state, NO_MORE_ROWS);
        return -1;
    }
    if (first == 0 || n < first || n > last) return 1;
    if (first == last) {
        if (stmt->stmt_flags & RT_STMT_END_OF_ROWS) return 1;
        int64_t len = length_or_bad(stmt, index_of(stmt), state);
        if (len < 0 || rt_fetch_move(stmt, -len, state) != 0) return -1;
        stmt->stmt_rows++;
        return 0;
    }
    return serve_absolute(stmt, n, c, state);
}

int32_t rt_fetch_scroll_request(rt_statement_t *stmt, sqlda *pos_values, sqlda *receivers, int32_t desc_given,
                                rt_fetch_spec_t *spec, const char *descname, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (stmt == nullptr) {
        set_code(state, E_NO_STMT);
        return result_of(state);
    }
    rt_fetch_spec_t none = {0, RT_FETCH_NEXT, 0};
    if (spec == nullptr) spec = &none;
    int32_t position = wanted_position(pos_values, spec, state);
    int32_t direction = spec->direction;
    int32_t count = 0;
    sqlvar *vars = nullptr;
    rt_fetch_receivers(stmt, receivers, &count, &vars);

    int32_t r = rt_fetch_scroll_position(stmt, &direction, &position);
    if (r < 0) return result_of(state);
    if (r == 1) {
        int32_t rc = scroll_request(stmt, direction, position, count, vars, desc_given, state);
        if (rc != 0) return result_of(state);
    }
    if (sqlcode_of(state) == 0 && stmt->stmt_rows > 0) {
        if (desc_given && rt_fetch_describe_chained(stmt, descname, &count, &vars, state) != 0)
            return result_of(state);
        if (rt_fetch_deliver(stmt, count, vars, nullptr,
                             (desc_given ? 0x02 : 0) | (spec->ind_required ? 0x04 : 0), state) != 0)
            return result_of(state);
        stmt->stmt_rows--;
        int64_t len = rt_fetch_row_length(stmt, index_of(stmt));
        if (len < 0 || rt_fetch_move(stmt, len, state) != 0) rt_fetch_bad_rows(stmt, state);
    }
    return result_of(state);
}

int32_t rt_fetch_scroll_request_api(rt_statement_t *stmt, sqlda *pos_values, sqlda *receivers, int32_t desc_given,
                                    rt_fetch_spec_t *spec, const char *descname)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_fetch_scroll_request(stmt, pos_values, receivers, desc_given, spec, descname, state);
}
