/*
** The result status of the client runtime's calls: setting, clearing and
** reading the calling thread's sqlca, SQLCODE cell and SQLSTATE, the first
** result kept across a deferred reply, the dumps, and the named descriptor
** areas of a SQL state.
*/
#include "sqlclient/core/rt_sqlca.h"

#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/stmt_scan.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/* Shared by every thread without client state; only ever given the
** constants -406 and "S1001". */
rt_sqlca_t g_fallback_sqlca;
int32_t g_fallback_sqlcode;
char g_fallback_sqlstate[6];

/* A named descriptor area: one allocation, the name behind the header. */
struct DescrItem {
    char *key; /* points at name */
    void *descriptor;
    char name[1];
};

} // namespace

static rt_sqlca_t *fallback_sqlca()
{
    g_fallback_sqlca.sqlcode = RT_ENOSTATE;
    return &g_fallback_sqlca;
}

static int32_t *fallback_sqlcode()
{
    g_fallback_sqlcode = RT_ENOSTATE;
    return &g_fallback_sqlcode;
}

static char *fallback_sqlstate()
{
    memcpy(g_fallback_sqlstate, "S1001", 6);
    return g_fallback_sqlstate;
}

/* The SQL state whose places a reader returns: the block's, else (while the
** block is being completed) the part as stored; null when it has none of
** the places yet. */
static rt_sql_state_t *reader_state(rt_thread_block_t *block)
{
    if (block == nullptr) return nullptr;
    rt_sql_state_t *st = block->sql_state != nullptr ? block->sql_state : rt_sql_state_part();
    if (st == nullptr || st->sqlca == nullptr || st->sqlcode == nullptr || st->sqlstate == nullptr)
        return nullptr;
    return st;
}

/* The SQL state that a setter writes, when its places exist. */
static rt_sql_state_t *ready_state(rt_thread_block_t *block)
{
    if (block == nullptr) return nullptr;
    rt_sql_state_t *st = block->sql_state;
    if (st == nullptr || st->sqlca == nullptr || st->sqlcode == nullptr || st->sqlstate == nullptr)
        return nullptr;
    return st;
}

/* ---- readers ---- */

rt_sqlca_t *rt_sqlca_of(rt_thread_block_t *block)
{
    if (block == nullptr) block = rt_thread_state();
    rt_sql_state_t *st = reader_state(block);
    return st != nullptr ? st->sqlca : fallback_sqlca();
}

rt_sqlca_t *rt_sqlca(void) { return rt_sqlca_of(rt_thread_state()); }

int32_t *rt_sqlcode_of(rt_thread_block_t *block)
{
    rt_sql_state_t *st = reader_state(block);
    return st != nullptr ? st->sqlcode : fallback_sqlcode();
}

int32_t *rt_sqlcode(void) { return rt_sqlcode_of(rt_thread_state()); }

char *rt_sqlstate_of(rt_thread_block_t *block)
{
    rt_sql_state_t *st = reader_state(block);
    return st != nullptr ? st->sqlstate : fallback_sqlstate();
}

char *rt_sqlstate(void) { return rt_sqlstate_of(rt_thread_state()); }

uint8_t *rt_stmt_scratch(void)
{
    rt_sql_state_t *st = rt_sql_state();
    if (st == nullptr) return nullptr;
    st->scratch_state = RT_SCRATCH_HANDED_OUT;
    return st->stmt_scratch;
}

/* ---- setters ---- */

/* Adds a diagnostics record for code while SQLCODE keeps its value. */
void rt_diag_record_code(int32_t code, rt_sql_state_t *st)
{
    if (code == 0 || st == nullptr || st->sqlcode == nullptr) return;
    int32_t saved = *st->sqlcode;
    *st->sqlcode = code;
    rt_diag_record(st);
    *st->sqlcode = saved;
}

/* The first result after a clear, kept for the end of a deferred reply. */
static void rt_keep_first_result(rt_sql_state_t *st)
{
    st->first_result = *st->sqlca;
    /* The SQLSTATE goes with the result's record; a condition given by its
    ** own SQLSTATE (code 0) keeps it. */
    rt_diag_area_t *area = rt_diag_area(st);
    if (area != nullptr && area->count > 0 && st->sqlstate[0] != '*') {
        rt_diag_record_t *last = &area->records[area->count - 1];
        if (last->code != 0 || last->sqlstate[0] == '\0') memcpy(last->sqlstate, st->sqlstate, 6);
    }
    st->first_result_flag = 1;
}

/* A reply that the connection deferred is read before a new result is
** recorded; true when its error stands instead. */
static bool rt_read_deferred_reply(rt_sql_state_t *st)
{
    rt_connection_t *conn = st->connection;
    if (conn == nullptr || st->busy != 0 || !rt_conn_deferred_pending(conn)) return false;
    rt_statement_t none;
    memset(&none, 0, sizeof none);
    rt_conn_set_deferral(conn, 0);
    sqli_read_reply(&none, 0, st);
    /* A reply that gave the connection up leaves no connection to switch. */
    if (st->connection == conn) rt_conn_set_deferral(conn, 1);
    return *st->sqlcode != 0;
}

void rt_set_sqlcode(int32_t code, rt_thread_block_t *block)
{
    rt_sql_state_t *st = ready_state(block);
    if (st == nullptr) return;
    if (code == 0 && (st->flags & RT_SF_SQLCA_CLEARED)) return;
    st->flags = (uint16_t)(st->flags & ~RT_SF_SQLCA_CLEARED);
    if (rt_read_deferred_reply(st)) return;
    st->sqlca->sqlcode = code;
    *st->sqlcode = code;
    rt_diag_record(st);
    rt_sqlstate_update(st);
    rt_diag_record_code(st->sqlca->sqlerrd[1], st);
    if (st->first_result_flag == 0) rt_keep_first_result(st);
}

void rt_set_error(int32_t code)
{
    rt_thread_block_t *b = rt_thread_state();
    if (b != nullptr) rt_set_sqlcode(code, b);
}

void rt_set_error_text(int32_t code, int32_t secondary, const char *text, rt_thread_block_t *block)
{
    rt_sql_state_t *st = ready_state(block);
    if (st == nullptr) return;
    if (code == 0 && secondary == 0 && text == nullptr && (st->flags & RT_SF_SQLCA_CLEARED)) return;
    if (text != nullptr) {
        size_t n = strnlen(text, sizeof st->sqlca->sqlerrm - 1);
        memcpy(st->sqlca->sqlerrm, text, n);
        st->sqlca->sqlerrm[n] = '\0';
    }
    st->sqlca->sqlcode = code;
    *st->sqlcode = code;
    rt_diag_record(st);
    rt_sqlstate_update(st);
    st->sqlca->sqlerrd[1] = (int16_t)(uint16_t)(secondary & 0xFFFF);
    if (secondary != 0) rt_diag_record_code(st->sqlca->sqlerrd[1], st);
    st->flags = (uint16_t)(st->flags & ~RT_SF_SQLCA_CLEARED);
}

void rt_set_error_text_api(int32_t code, int32_t secondary, const char *text)
{
    rt_thread_block_t *b = rt_thread_state();
    if (b != nullptr) rt_set_error_text(code, secondary, text, b);
}

int32_t rt_clear_sqlca(rt_sql_state_t *st)
{
    if (st == nullptr || st->sqlca == nullptr || st->sqlcode == nullptr || st->sqlstate == nullptr)
        return RT_ENOSTATE;
    st->pending_error = 0;
    st->sqlca->sqlcode = 0;
    *st->sqlcode = 0;
    st->sqlca->sqlerrd[1] = 0;
    memset(st->sqlca->sqlwarn, ' ', sizeof st->sqlca->sqlwarn);
    st->sqlca->sqlerrm[0] = '\0';
    rt_diag_reset(st);
    if (*st->sqlcode != 0) return *st->sqlcode;
    if (st->busy != 0) rt_set_sqlcode(RT_E_REPLY_OUTSTANDING, st->back);
    if (!(st->flags & RT_SF_SQLCA_CLEARED)) {
        st->first_result_flag = 0;
        /* zeroed again only when it may have been written: most calls
        ** (a FETCH of a buffered row) leave it alone */
        if (st->scratch_state != RT_SCRATCH_ZERO) {
            memset(st->stmt_scratch, 0, sizeof st->stmt_scratch);
            if (st->scratch_state == RT_SCRATCH_MAYBE_WRITTEN) st->scratch_state = RT_SCRATCH_ZERO;
        }
    }
    st->flags |= RT_SF_SQLCA_CLEARED;
    return *st->sqlcode;
}

rt_sql_state_t *rt_call_begin(rt_thread_block_t *block, int32_t *early)
{
    *early = -1;
    if (block == nullptr || block->sql_state == nullptr) return nullptr;
    rt_sql_state_t *st = block->sql_state;
    int32_t rc = rt_clear_sqlca(st);
    if (rc != 0) {
        *early = st->sqlca != nullptr ? st->sqlca->sqlcode : rc;
        return nullptr;
    }
    st->sqlca->sqlerrd[2] = 0;
    return st;
}

void rt_set_runtime_error(int32_t code, rt_sql_state_t *st)
{
    if (st == nullptr || st->sqlca == nullptr || st->sqlcode == nullptr || st->sqlstate == nullptr) return;
    st->sqlca->sqlcode = code;
    *st->sqlcode = code;
    memcpy(st->sqlstate, "QV001", 6);
}

void rt_first_result_restore(rt_sql_state_t *st)
{
    if (st == nullptr || st->sqlca == nullptr || st->first_result_flag == 0) return;
    *st->sqlca = st->first_result;
    *st->sqlcode = st->first_result.sqlcode;
    /* The SQLSTATE kept with the first result is in the last record; a
    ** record that carries none gets it from the map again. */
    rt_diag_area_t *area = rt_diag_area(st);
    const char *kept = area != nullptr && area->count > 0 ? area->records[area->count - 1].sqlstate : "";
    if (kept[0] != '\0') {
        memcpy(st->sqlstate, kept, 5);
        st->sqlstate[5] = '\0';
    } else {
        rt_sqlstate_of_error(st->sqlstate, st->first_result.sqlcode, "", st);
    }
    st->first_result_flag = 0;
}

void rt_first_result_rows(rt_sql_state_t *st, int32_t rows)
{
    if (st == nullptr || st->sqlca == nullptr) return;
    if (st->first_result_flag != 0)
        st->first_result.sqlerrd[2] = rows;
    else
        st->sqlca->sqlerrd[2] = rows;
}

/* ---- dumps ---- */

static void dump_sqlca_lines(const rt_sqlca_t *ca)
{
    fprintf(stderr, "sqlca:\n");
    fprintf(stderr, " sqlcode:%d\n", ca->sqlcode);
    fprintf(stderr, " sqlerrm: '%.*s'\n", (int)sizeof ca->sqlerrm, ca->sqlerrm);
    fprintf(stderr, " sqlerrp: '%.*s'\n", (int)sizeof ca->sqlerrp, ca->sqlerrp);
    fprintf(stderr, " sqlerrd:\n");
    fprintf(stderr, " sqlerrd(1)=%d\n", ca->sqlerrd[0]);
    for (int i = 1; i < 6; i++) fprintf(stderr, "        (%d)=%d\n", i + 1, ca->sqlerrd[i]);
    fprintf(stderr, " sqlwarn.sqlwarn0:%c\n", ca->sqlwarn[0]);
    for (int i = 1; i < 8; i++) fprintf(stderr, "        .sqlwarn%d:%c\n", i, ca->sqlwarn[i]);
    fprintf(stderr, "\n");
}

int32_t sqlca_dump(rt_thread_block_t *block, const char *caption, int32_t os_errno)
{
    const rt_sqlca_t *ca = rt_sqlca_of(block);
    fprintf(stderr, "\n");
    fprintf(stderr, "%s\n", caption != nullptr ? caption : "");
    fprintf(stderr, "oserrno: %d\n", os_errno);
    dump_sqlca_lines(ca);
    return fflush(stderr);
}

int32_t sqlca_dump_current(const char *caption, int32_t os_errno)
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr ? sqlca_dump(b, caption, os_errno) : 0;
}

void sqlca_dump_stop_state(rt_thread_block_t *block)
{
    const rt_sqlca_t *ca = rt_sqlca_of(block);
    fprintf(stderr, "\n");
    fprintf(stderr, "Program stopped by WHENEVER STOP\n");
    dump_sqlca_lines(ca);
    fflush(stderr);
}

void sqlca_dump_stop(void)
{
    rt_thread_block_t *b = rt_thread_state();
    if (b != nullptr) sqlca_dump_stop_state(b);
}

/* ---- named descriptor areas ---- */

int32_t rt_descr_name_add(const char *name, int32_t length, void *descriptor, rt_sql_state_t *st)
{
    if (name == nullptr || length < 0 || st == nullptr) return 0;
    auto *item = static_cast<DescrItem *>(malloc(offsetof(DescrItem, name) + (size_t)length + 1));
    if (item == nullptr) return 0;
    char *copy = reinterpret_cast<char *>(item) + offsetof(DescrItem, name);
    memcpy(copy, name, (size_t)length);
    copy[length] = '\0';
    item->key = copy;
    item->descriptor = descriptor;
    if (st->descr_names == nullptr) st->descr_names = rt_hash_new(13);
    if (st->descr_names == nullptr || !rt_hash_add(st->descr_names, item)) {
        free(item);
        return 0;
    }
    return 1;
}

void *rt_descr_name_find(const char *name, rt_sql_state_t *st)
{
    if (st == nullptr) return nullptr;
    auto *item = static_cast<DescrItem *>(rt_hash_find(st->descr_names, name));
    return item != nullptr ? item->descriptor : nullptr;
}

void *rt_descr_name_remove(const char *name, rt_sql_state_t *st)
{
    if (st == nullptr) return nullptr;
    auto *item = static_cast<DescrItem *>(rt_hash_remove(st->descr_names, name));
    if (item == nullptr) return nullptr;
    void *descriptor = item->descriptor;
    free(item);
    return descriptor;
}

/* ---- buffers ---- */

void *rt_buffer_renew(void *buf, int32_t length)
{
    free(buf);
    return length > 0 ? malloc((size_t)length) : nullptr;
}

void *rt_buffer_ensure(void *buf, int32_t current, int32_t needed)
{
    if (current >= needed) {
        if (buf != nullptr) return buf;
        return current > 0 ? malloc((size_t)current) : nullptr;
    }
    free(buf);
    return needed > 0 ? malloc((size_t)needed) : nullptr;
}

int32_t rt_stub_fail(int32_t host_type)
{
    (void)host_type;
    return -1;
}

/* ---- statement objects ---- */

int32_t rt_stmt_block_init(rt_statement_t *stmt, rt_thread_block_t *block)
{
    if (stmt == nullptr || stmt->stmt_type != 0) return 0;
    rt_sql_state_t *st = block != nullptr ? block->sql_state : nullptr;
    if (st != nullptr) {
        sqlda_free_owned(stmt->stmt_inlist, st->cached_desc[0]);
        sqlda_free_owned(stmt->stmt_outlist, st->cached_desc[1]);
    }
    memset(stmt, 0, sizeof *stmt);
    stmt->stmt_type = -1;
    stmt->stmt_id = -1;
    return 0;
}

int32_t rt_stmt_block_init_api(rt_statement_t *stmt)
{
    rt_thread_block_t *b = rt_thread_state();
    if (b == nullptr) return -1;
    return rt_stmt_block_init(stmt, b);
}

sqlvar *rt_coldesc_alloc(sqlvar *old, int32_t count, int32_t new_count)
{
    rt_coldesc_free(old, count);
    if (new_count < 0 || (uint64_t)new_count * sizeof(sqlvar) > (uint64_t)INT32_MAX) return nullptr;
    /* Zero entries still give an allocation, so that null means failure. */
    return static_cast<sqlvar *>(calloc(new_count > 0 ? (size_t)new_count : 1, sizeof(sqlvar)));
}

int32_t rt_stmt_marker_count(const char *const *pieces)
{
    if (pieces == nullptr) return 0;
    int32_t total = 0;
    /* The array is the caller's and ends with a null piece. */
    for (const char *const *p = pieces; *p != nullptr; p++) total += rt_count_markers(*p);
    return total;
}
