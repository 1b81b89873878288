/*
** The applier's side of the name interface: claiming mvu_restore for one
** applier, counting the streams not yet staged, and telling whether the
** stager that serves this applier is gone. Distrusted: the process ids the
** table holds (a process may have ended, or its id may name another
** process now: a stager counts as gone only when two looks agree).
*/
#include <cstring>
#include <string>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/archive/arc_reader.h"
#include "kesprit/morvist/archive/arc_process.h"
#include "kesprit/morvist/logrestore/mvu_log_apply.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_name.h"
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "kesprit/morvist/tablerestore/mvu_sqlname.h"
#include "platform/win_sync.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_stmt.h"

namespace
{

constexpr uint32_t kApply1 = DBG_APPLY | DBG_LOW;
// SQL code 100 means that no row was found or that a cursor has run out. It is tested apart from
// MVU_SQL_CHECK because here it is an answer, not a failure.
constexpr int32_t kNotFound = 100;

int32_t sqlcode() { return rt_sqlca()->sqlcode; }
int32_t my_pid() { return (int32_t)GetCurrentProcessId(); }

} // namespace

// Claims the table in two steps: it reads the distinct nt_applier values until one names a running
// process, then, if none did, writes this process's id. Returns 0 when claimed, -1 when another
// applier runs or a checked SQL step fails.
int32_t mvu_name_start_applier(void)
{
    int32_t rc = 0;
    int32_t alive = 0;
    mvu_switch_to_admin();
    rt_statement_t *s = nullptr, *c = nullptr;
    if (stage_prepare("lg_name_start_app", mvu_sql_fmt("SELECT UNIQUE nt_applier FROM %s ", MVU_NAME_TABLE),
                      "Prepare (lg_name_start_app)") != 0) {
        rc = -1;
    } else {
        s = rt_stmt_locate(0, "lg_name_start_app", 1);
        c = rt_stmt_locate(0, "lg_name_start_app_cursor", 0);
        if (s != nullptr && c != nullptr) rt_cursor_declare(0, c, "lg_name_start_app_cursor", s, 0, 0);
        if (s == nullptr || c == nullptr || MVU_SQL_CHECK("Declare (lg_name_start_app_cursor)") != 0) {
            rc = -1;
        } else {
            rt_cursor_open(0, c, nullptr, nullptr, nullptr, RT_OPEN_PLAIN, 0);
            if (MVU_SQL_CHECK("Open (lg_name_start_app_cursor)") != 0) rc = -1;
        }
        // An empty table ends this loop at the first fetch with rc and alive both 0, so the claim
        // goes on.
        while (rc == 0) {
            int32_t pid = 0;
            int16_t ind = 0;
            sqlvar out = stage_int(&pid, &ind);
            rt_cursor_fetch_args(c, 1, &out, nullptr, RT_FETCH_NEXT, 0, 0, nullptr, nullptr, 0);
            if (MVU_SQL_CHECK("Fetch (lg_name_start_app_cursor)") != 0) {
                rc = -1;
                break;
            }
            if (sqlcode() == kNotFound) break;
            /* This process's own id is no other applier (a run again in
            ** the same process). */
            if (ind < 0 || pid == 0 || pid == my_pid()) continue;
            // An id whose process has ended is passed over, so an applier that died does not block
            // the next one. With rows holding NULL, 0 and 4120, just 4120 is looked up.
            if (arc_process_gone((DWORD)pid) == 0) {
                alive = pid;
                break;
            }
        }
        if (c != nullptr) {
            rt_cursor_close(0, c);
            rt_cursor_free(0, c);
        }
        stage_free("lg_name_start_app");
    }
    // Judged after the cursor and statement are released, so that a refused claim leaves neither
    // behind.
    if (alive != 0) {
        msg_write(MSG_ERROR, "Applier %d already running and alive", (int)alive);
        rc = -1;
    }
    if (rc == 0) {
        // The UPDATE has no WHERE clause: each row gets this id, whatever its state.
        // mvu_name_stager_abort depends on it, since it picks its rows by nt_applier.
        std::string text = mvu_sql_fmt("UPDATE %s SET nt_applier = %d ", MVU_NAME_TABLE, (int)my_pid());
        MVU_DBG(kApply1, "%s", text.c_str());
        rt_execute_immediate(text.c_str());
        if (MVU_SQL_CHECK("Execute (update log applier)") != 0) rc = -1;
    }
    // Each path comes down to this line, which pairs with mvu_switch_to_admin; a return added
    // above it would skip the switch back.
    mvu_switch_back();
    MVU_DBG(kApply1, "mvu_name_start_applier( %s )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

// Returns a count, not a yes or no: the rows in state 'P' or 'I', so 0 means done and a positive
// number means streams remain. -1 means that the count could not be had and must not be read as
// done.
int32_t mvu_name_is_done(void)
{
    int32_t count = 0;
    int16_t ind = 0;
    int32_t rc = 0;
    mvu_switch_to_admin();
    if (stage_prepare("lg_name_is_done",
                      mvu_sql_fmt("SELECT COUNT(*) FROM %s  WHERE nt_state = \"%c\"  OR nt_state = \"%c\" ",
                                  MVU_NAME_TABLE, 'P', 'I'),
                      "Prepare (lg_name_is_done)") != 0) {
        rc = -1;
    } else {
        sqlvar out = stage_int(&count, &ind);
        stage_execute("lg_name_is_done", nullptr, 0, &out, 1);
        if (MVU_SQL_CHECK("Execute (lg_name_is_done)") != 0) rc = -1;
        stage_free("lg_name_is_done");
    }
    mvu_switch_back();
    if (rc != 0) return -1;
    return ind < 0 ? 0 : count;
}

// Returns -1 when the stager is judged gone and 0 otherwise. A failed prepare or execute also
// gives 0, so an SQL error does not by itself shut the applier down.
int32_t mvu_name_stager_abort(void)
{
    int32_t rc = 0;
    mvu_switch_to_admin();
    if (stage_prepare("lg_name_is_abort",
                      mvu_sql_fmt("SELECT FIRST 1 nt_stager FROM %s  WHERE nt_state = \"%c\"  AND nt_stager > 0 AND "
                                  "nt_applier = %d",
                                  MVU_NAME_TABLE, 'I', (int)my_pid()),
                      "Prepare (lg_name_is_abort)") == 0) {
        int32_t pid = 0;
        int16_t ind = 0;
        sqlvar out = stage_int(&pid, &ind);
        stage_execute("lg_name_is_abort", nullptr, 0, &out, 1);
        bool found = MVU_SQL_CHECK("Execute (lg_name_is_abort)") == 0 && sqlcode() != kNotFound && ind >= 0;
        if (found && pid != 0 && arc_process_gone((DWORD)pid) == 1) {
            /* Ask again: the stager may have finished that stream and
            ** ended between the two. */
            int32_t again = 0;
            int16_t ind2 = 0;
            sqlvar out2 = stage_int(&again, &ind2);
            // The same prepared statement is run a second time, so it sees the table as it is now.
            // If both looks give 4120, the stager died with a stream in hand; if the second gives
            // no row or 5300, the result stays 0 and a later call decides.
            stage_execute("lg_name_is_abort", nullptr, 0, &out2, 1);
            if (MVU_SQL_CHECK("Execute2 (lg_name_is_abort)") == 0 && sqlcode() != kNotFound && ind2 >= 0 &&
                again == pid) {
                msg_write(MSG_ERROR, "Stager(pid=%d) has aborted.", (int)pid);
                msg_write(MSG_STATUS, "Applier(pid=%d) is shutting down.", (int)my_pid());
                rc = -1;
            }
        }
        stage_free("lg_name_is_abort");
    }
    mvu_switch_back();
    MVU_DBG(kApply1, "mvu_name_stager_abort( %s )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

// Collects the distinct space numbers and returns how many there are, which may exceed room: the
// surplus is counted but not stored. Returns -1 when the cursor ends with anything but "no more
// rows".
int32_t mvu_name_spaces(int32_t *spaces, int32_t room)
{
    bool seen[ARC_MAX_DBSPACES] = {};
    int32_t n = 0, rc = 0;
    int mode = MVU_NAME_CURSOR_OPEN | MVU_NAME_CURSOR_FETCH;
    for (;;) {
        int32_t partnum = 0, blob = 0;
        rc = mvu_name_data_cursor(mode, &partnum, &blob, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr);
        mode = MVU_NAME_CURSOR_FETCH;
        if (rc != 0) break;
        /* A partition's space is partnum >> 20; its blobs may lie in another. */
        for (int32_t p : {partnum, blob}) {
            // For example 0x00300005 gives space 3. Zero and negative values give 0, which the
            // range test below drops before seen is indexed.
            int32_t space = p > 0 ? (int32_t)((uint32_t)p >> 20) : 0;
            if (space < 1 || space >= ARC_MAX_DBSPACES || seen[space]) continue;
            seen[space] = true;
            if (n < room) spaces[n] = space;
            n++;
        }
    }
    // The cursor is closed after an error as well as after the last row; rc still holds the
    // fetch's result, as the close's own result is not kept.
    mvu_name_data_cursor(MVU_NAME_CURSOR_CLOSE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
    return rc == kNotFound ? n : -1;
}

int32_t mvu_name_read_tape_control(void)
{
    int32_t spaces[ARC_MAX_DBSPACES];
    int32_t n = mvu_name_spaces(spaces, ARC_MAX_DBSPACES);
    if (n < 0) return -1;
    MVU_DBG(kApply1, "Control pages of %d storage space(s) of the restored tables", (int)n);
    // Spaces run from 1 to ARC_MAX_DBSPACES - 1 and each is counted once, so the array holds them
    // all.
    return arc_read_tape_control_of(spaces, n < ARC_MAX_DBSPACES ? n : ARC_MAX_DBSPACES);
}
