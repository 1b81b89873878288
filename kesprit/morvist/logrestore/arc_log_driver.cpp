/*
** The logical-restore driver: the log mode word that the command line (-l)
** or the command file's RESTORE command chooses, and the logical phase that
** follows the physical one: the check that a physical restore left work,
** the stager's set-up, then the print of the log, the stager, the applier,
** or both at once in two processes (this one applies, a second copy of the
** program started with "-l stage" stages). Also the clean-up of the work
** tables and the report of the oldest log a restore needs.
**
** Distrusted: the "-l" value (items are matched by their first letters,
** anything else is ignored with a warning), the started stager (it may fail
** to start, fail in its set-up or be killed: its end and exit code are
** taken into this run's verdict), and the length of every path built here.
*/
#include "kesprit/morvist/logrestore/arc_log_driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/archive/arc_process.h"
#include "kesprit/morvist/archive/arc_reader.h"
#include "kesprit/morvist/logrestore/arc_log_filter.h"
#include "kesprit/morvist/logrestore/arc_log_read.h"
#include "kesprit/morvist/logrestore/arc_log_text.h"
#include "kesprit/morvist/logrestore/mvu_log_apply.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_name.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"
#include "kesprit/morvist/logrestore/mvu_tx_cleanup.h"
#include "kesprit/morvist/tablerestore/mvu_datetime.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"
#include "oslib/nt_security.h"
#include "platform/win_sync.h"
#include "sqlclient/core/rt_env.h"

namespace
{

/* The log mode word: 0 until a mode is set. */
uint32_t g_log_mode = 0;

constexpr uint32_t kLog = DBG_LOG | DBG_LOW;
constexpr uint32_t kApply = DBG_APPLY | DBG_LOW;
/* The tape/file and storage-manager devices, the only ones logs are read
** from. */
constexpr uint32_t kLogDevices = ARC_F_TAPE | ARC_F_SM;
/* The stopwatch of the applier. */
constexpr int32_t kApplyWatch = 1;

/* The "-l" keywords and their bits, matched by as many characters as the
** keyword has. */
struct Keyword {
    const char *word;
    uint32_t bits;
};
const Keyword kKeywords[] = {
    {"APPLY", ARC_LOG_APPLY}, {"STAGE", ARC_LOG_STAGE}, {"PHYS", ARC_LOG_PHYS},
    {"PRINT", ARC_LOG_PRINT}, {"RESTORE", ARC_LOG_RESTORE},
};

/* Resets the work-database connections; a failure is reported with cls and
** the phase goes on. */
void reset_connections(uint32_t cls)
{
    if (mvu_admin_reset() != 0) msg_write(cls, "Failed to dissonnect, attempting to continue");
}

/* The stager started by this process has ended or is waited for: writes
** its exit code, an error when it is not 0. Nothing when no stager was
** started here. */
void reap_stager(void)
{
    DWORD pid = 0, code = 0;
    int r = arc_stager_wait(INFINITE, &pid, &code);
    if (r != 1) code = (DWORD)-1; /* its end cannot be read: a failure */
    msg_write(code != 0 ? MSG_ERROR : MSG_STATUS, "Log Stager (pid = %d) ended with exit code %d", (int)pid,
              (int)code);
    arc_stager_forget();
}

/* The engine logs in to its database server as the process user, whom only
** the security layer knows; a run without a physical phase has not started
** it yet. 0 / -1 (reported). */
int32_t start_security(void)
{
    if (security_init() == 0) return 0;
    msg_write(MSG_CRITICAL, "Could not initialize the security subsystem.");
    return -1;
}

/* Runs the stager over the logs: statements, scan, close. -1 when one of
** them failed. */
int32_t stage_logs(void)
{
    if (mvu_stage_prepare() != 0) return -1;
    /* The recovery positions of the stream stay those of the physical
    ** restore: a stager that takes the stream over reads it as this one. */
    mvu_name_hold_positions(1);
    int32_t rc = arc_log_scan(arc_log_stage_record) < 0 ? -1 : 0;
    mvu_name_hold_positions(0);
    if (mvu_stage_close(rc == 0 ? 1 : 0) != 0) rc = -1;
    return rc;
}

/* The stream a print run took: given back for a later stager. */
void give_back_stream(void)
{
    int32_t stream = log_filter_stream();
    if (stream > 0) mvu_name_give_back_stream(stream);
}

} // namespace

/* ---- the log mode word ---- */

void arc_log_set_default_mode(void)
{
    arc_flags |= ARC_F_LOGICAL;
    g_log_mode = ARC_LOG_RESTORE;
}

void arc_log_set_mode(uint32_t bits)
{
    if (bits & 0x4u)
        arc_flags &= ~ARC_F_LOGICAL;
    else
        arc_flags |= ARC_F_LOGICAL;
    g_log_mode = bits;
}

uint32_t arc_log_test_mode(uint32_t mask) { return g_log_mode & mask; }

void arc_log_set_logical_phase(void) { g_log_mode |= ARC_LOG_LOGICAL_PHASE; }

int32_t arc_log_is_logical_phase(void) { return (g_log_mode & ARC_LOG_LOGICAL_PHASE) != 0 ? 1 : 0; }

int32_t arc_log_phys_requested(void)
{
    if (arc_flags & ARC_F_LOGICAL) return (int32_t)(g_log_mode & ARC_LOG_PHYS);
    return 1;
}

int32_t arc_log_args(const char *list)
{
    if (list == nullptr) list = "";
    MVU_DBG(kLog, "log args (%s)", list);
    std::string value(list);
    size_t start = 0;
    for (;;) {
        size_t comma = value.find(',', start);
        std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        MVU_DBG(kLog, "log item (%s)", item.c_str());
        bool known = false;
        for (const Keyword &k : kKeywords) {
            size_t n = strlen(k.word);
            if (item.size() >= n && strncasecmp(item.c_str(), k.word, n) == 0) {
                g_log_mode |= k.bits;
                known = true;
                break;
            }
        }
        if (!known) msg_write(MSG_WARNING, "Argument ignored (%s)", item.c_str());
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (arc_flags & ARC_F_CLEANUP) {
        if ((g_log_mode & (ARC_LOG_STAGE | ARC_LOG_PHYS)) == ARC_LOG_STAGE) {
            msg_write(MSG_ERROR, "Inconsistent arguments, cleanup(-d) and standalone stager (-lstage)");
            return -1;
        }
        if ((g_log_mode & (ARC_LOG_APPLY | ARC_LOG_PHYS)) == ARC_LOG_APPLY) {
            msg_write(MSG_ERROR, "Inconsistent arguments, cleanup(-d) and standalone apply (-lapply)");
            return -1;
        }
    }
    return 0;
}

int arc_log_stream_dir(char *buf, size_t size, int32_t stream)
{
    if (buf == nullptr || size == 0) return -1;
    int n = stream >= 0 ? snprintf(buf, size, "%s/%s/logstream%d", arc_config.work_dir, ARC_CHUNK_BM_DIR, (int)stream)
                        : snprintf(buf, size, "%s/%s", arc_config.work_dir, ARC_CHUNK_BM_DIR);
    if (n < 0 || (size_t)n >= size) {
        buf[0] = '\0';
        return -1;
    }
    return 0;
}

/* ---- the logical phase ---- */

int32_t arc_log_stage_setup(void)
{
    msg_set_operation("staging");
    mvu_stage_setup();
    if ((arc_flags & kLogDevices) == 0) {
        msg_write(MSG_ERROR, "Device not supported");
        return -1;
    }
    dtime_t *pit = nullptr;
    bool own_pit = false;
    if (arc_log_test_mode(ARC_LOG_PHYS) == 0) {
        /* A stager on its own reads the command file for the workspace and
        ** the point in time; without them it could stage past the time the
        ** restore asks for. */
        if (MVU_Init_Stage() != 0) {
            msg_write(MSG_ERROR, "Unable to read schema to get workspace, PIT info");
            return -1;
        }
    }
    if (arc_config.point_in_time != nullptr) {
        MVU_DBG(kLog, "Using time from config file.");
        pit = arc_config.point_in_time;
    } else if (MVU_GetPIT(&pit) != 0) {
        msg_write(MSG_ERROR, "Unable to retrieve restore time, using latest.");
        pit = nullptr;
    } else {
        own_pit = pit != nullptr;
    }
    int32_t tables = arc_log_filter_setup(pit);
    if (own_pit) dt_free(pit);
    return tables > 0 ? 0 : -1;
}

int32_t arc_log_apply(int32_t start_stager)
{
    MVU_DBG(kApply, "Entering arc_log_apply(%d)", (int)start_stager);
    DWORD stager = 0;
    if (start_stager) {
        MVU_DBG(kApply, "Starting async applier");
        do {
            errno = 0;
            stager = arc_start_stager();
        } while (stager == 0 && errno == EINTR);
        if (stager == 0) {
            /* Here the stager is a new process: 0 is a start that failed,
            ** never "this process stages". */
            msg_write(MSG_ERROR, "Error forking log applier process %d", errno != 0 ? errno : -1);
            return -1;
        }
        msg_set_operation("applying");
        msg_write(MSG_TIME, "Log Stager started (pid = %d)", (int)stager);
        msg_write(MSG_TIME, "Log Applier started (pid = %d)", (int)GetCurrentProcessId());
        if (mvu_admin_disconnect_all() != 0) msg_write(MSG_ERROR | MSG_END_RUN, "Applier failed to detach, terminating");
    }
    /* Each transaction's records are read by a cursor opened, read to its
    ** end and closed: unless the user chose otherwise, its OPEN goes with
    ** the first FETCH and the server closes it at its last row, which
    ** spares two exchanges a transaction. */
    if (rt_getenv("OPTOFC", -1) == nullptr) rt_setenv("OPTOFC", "1");
    /* Likewise the connections defer the replies the applier asks to
    ** (OPTMSG): a transaction's BEGIN WORK travels with its first
    ** statement, and the work database's deletes and the cursor's CLOSE
    ** with its COMMIT WORK. */
    if (rt_getenv("OPTMSG", -1) == nullptr) rt_setenv("OPTMSG", "1");
    int32_t result = 0;
    if (mvu_admin_set_connection() != 0 || MVU_ResetCommands() != 0) {
        msg_write(MSG_ERROR, "Applier failed to connected");
        result = -1;
    } else if (mvu_name_start_applier() != 0) {
        msg_write(MSG_ERROR | MSG_END_RUN, "Applier already running");
    } else {
        mvu_timer_start(kApplyWatch);
        la_context_t *context = nullptr;
        if (arc_la_init(&context, arc_config.command_file) != 0)
            msg_write(MSG_ERROR | MSG_END_RUN, "Failed to initialize log subsystem, terminating");
        int32_t status = 0;
        /* A transaction that was not applied (marked E) leaves its tables
        ** short of its records: the restore then fails. */
        bool failed = false;
        int found = 0;
        while ((found = Find_Next_TX(context, &status)) > 0) {
            la_begin_tx(context, &status);
            if (status < 0) {
                msg_write(MSG_ERROR, "Failed(%d) to compress transaction(%d), skipping\n", (int)status, -1);
                failed = true;
            } else if (status == 0 && la_apply_tx(context, &status) != 0) {
                msg_write(MSG_ERROR, "Failed(%d) to process transaction %d\n", (int)status, -1);
                failed = true;
            }
            /* A transaction whose end the work database did not take stays
            ** staged, and nothing after it may be applied before it. */
            if (CleanUP_TX(context, &status) != 0 && status == LA_TX_KEPT) {
                result = -1;
                break;
            }
        }
        if (found < 0) failed = true;
        if (result == 0 && status == 0 && !failed) {
            /* Transactions the stager could not stage whole, or that an
            ** earlier applier could not apply. */
            int32_t left = mvu_stage_count_failed();
            if (left != 0) {
                if (left > 0)
                    msg_write(MSG_ERROR, "%d staged transaction(s) in state E were not applied", (int)left);
                failed = true;
            }
        }
        if (failed && status == 0) status = -1;
        if (Exit_TX(&context, status) != 0) {
            msg_write(MSG_ERROR, "The logical restore did not complete: no table is logically recovered");
            result = -1;
        }
        mvu_timer_stop(kApplyWatch);
        char elapsed[64] = "";
        mvu_timer_format(kApplyWatch, elapsed, (int32_t)sizeof elapsed);
        msg_write(MSG_STATUS, "Log applier processing time %s", elapsed);
    }
    /* The stager's end is part of this run's verdict. */
    if (stager != 0) reap_stager();
    if (result != 0) return -1;
    return (int32_t)stager;
}

int32_t arc_log_restore(void)
{
    arc_log_set_logical_phase();
    if (start_security() != 0) return -1;
    reset_connections(MSG_WARNING);
    mvu_admin_set_connection();
    if (arc_log_test_mode(ARC_LOG_PRINT | ARC_LOG_STAGE | ARC_LOG_APPLY) == 0) {
        if (arc_flags & ARC_F_TAPE) arc_log_oldest_id();
        MVU_DBG(kLog, "Stopping by command line request");
        return 0;
    }
    if (CheckLogSetup() != 0) return -1;
    if (arc_session == nullptr || arc_session->max_dbspace == 0) {
        MVU_DBG(kLog, "Reloding morvist globals");
        /* Only the spaces of the restored tables: probing every number
        ** would look for 2,047 files that mostly are not there. */
        if (mvu_name_read_tape_control() < 0)
            msg_write(MSG_ERROR, "Reloading of control pages from MV_STORAGE failed");
    }
    /* A print reads the logs as a stager does: it needs the stager's record
    ** filter and log positions. */
    if (arc_log_test_mode(ARC_LOG_STAGE | ARC_LOG_PRINT) && arc_log_stage_setup() != 0) return -1;
    /* The applier's table opens need the table restore's cache tables,
    ** which the physical run dropped at its end: made here, on the work
    ** connection, before any target connection exists. */
    if (arc_log_test_mode(ARC_LOG_APPLY) && MVU_SQLSetupCache(nullptr) != 0) {
        msg_write(MSG_ERROR, "Failed in MVU_SQLSetupCache.");
        return -1;
    }
    reset_connections(MSG_ERROR);
    if (arc_log_test_mode(ARC_LOG_PRINT)) {
        /* The stager's set-up named the run "staging": a print stages
        ** nothing. */
        msg_set_operation("printing");
        /* Nothing is staged, so the stream's staged position stays. */
        mvu_name_hold_positions(1);
        int32_t rc = arc_log_scan(arc_log_print_record) < 0 ? -1 : 0;
        mvu_name_hold_positions(0);
        give_back_stream();
        return rc;
    }
    bool stage = arc_log_test_mode(ARC_LOG_STAGE) != 0, apply = arc_log_test_mode(ARC_LOG_APPLY) != 0;
    if (stage && apply) {
        int32_t r = arc_log_apply(1);
        if (r != 0) return r < 0 ? -1 : 0;
        msg_log_close();
    } else if (apply) {
        /* This process is the applier, as when it starts the stager. */
        msg_set_operation("applying");
        return arc_log_apply(0) < 0 ? -1 : 0;
    }
    return stage_logs();
}

int32_t arc_log_cleanup(void)
{
    int32_t rc = start_security();
    if (rc == 0) rc = mvu_admin_set_connection();
    if (rc == 0) rc = mvu_stage_drop_tables();
    if (rc == 0) rc = mvu_name_cleanup();
    if (rc == 0) rc = MVU_SQLCleanupCache();
    if (rc == 0) rc = mvu_admin_reset();
    if (rc != 0) {
        msg_write(MSG_ERROR, "Failed in log cleanup");
        return -1;
    }
    return 0;
}

void arc_log_oldest_id(void)
{
    int32_t oldest = 0, uid = 0, pos = 0;
    if (mvu_name_oldest_log(1, 'P', &oldest, &uid, &pos) != 0 || oldest == 0)
        msg_write(MSG_STATUS, "Unable to get oldest log info from dizazevo:mvu_restore.");
    else
        msg_write(MSG_STATUS, "Oldest logid needed for logical restore: %d", (int)oldest);
}

int arc_log_stager_ended(int32_t *exit_code)
{
    DWORD code = 0;
    if (arc_stager_wait(0, nullptr, &code) != 1) return 0;
    if (exit_code != nullptr) *exit_code = (int32_t)code;
    return 1;
}

int arc_log_stager_running(void)
{
    DWORD code = 0;
    return arc_stager_wait(0, nullptr, &code) == 0 ? 1 : 0;
}
