/*
** The log applier's records: one table entry per restored partition (its
** names, largest row size, dictionaries and the target's recovery state)
** and the applier context (the transaction being applied, the command
** list, the sorted table entries and the work record, the staged row
** being applied with its record image in a BYTE locator). The record
** image comes from the work database and is distrusted by every reader.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_MVU_LOG_APPLY_H
#define KESPRIT_MORVIST_LOGRESTORE_MVU_LOG_APPLY_H

#include <cstdint>

#include "sqlclient/complex/rt_loc.h"

struct row_dict;
struct arc_blob_dict;
struct mvu_command;
struct ll_table_t;

/* A name of the name table: up to 128 bytes and a zero. */
#define LA_NAME_SIZE 129
/* lc_state: up to 3 characters and a zero. */
#define LA_STATE_SIZE 4

/* Dictionary states of a table entry. */
#define LA_DICT_CURRENT 'C'
#define LA_DICT_MODIFIED 'M'
#define LA_DICT_COPY 'D'

/* One restored partition, as mvu_restore holds it. */
typedef struct la_table {
    int32_t partnum; /* the dbspace is partnum >> 20 */
    int32_t blobptnum;
    char server[LA_NAME_SIZE];
    char database[LA_NAME_SIZE];
    char owner[LA_NAME_SIZE];
    char table[LA_NAME_SIZE];
    int32_t max_rsize;
    char dict_state; /* LA_DICT_*, or 0 without a dictionary */
    char dict_table[LA_NAME_SIZE];
    int32_t dict_rowid;
    struct row_dict *expansion;
    struct row_dict *compression;
    struct arc_blob_dict *blobdicts;
    struct ll_table_t *recovery; /* shared by entries naming one target */
} la_table_t;

/* The staged row being applied (the columns of mvu_log_stage). */
typedef struct la_record {
    int32_t ls_cnt;
    int32_t ls_id;
    int32_t ls_xid;
    int32_t ls_logstream;
    int32_t ls_loguniqid;
    int32_t ls_logpos;
    int32_t ls_flags;
    int32_t ls_type;
    int32_t ls_partnum;
    int32_t ls_rowid;
    int32_t ls_link;
    loc_t ls_record; /* memory kind; mem_buffer holds value_size bytes */
} la_record_t;

/* One applier. */
typedef struct la_context {
    int32_t lc_id;
    int32_t lc_xid;
    int32_t lc_logstream;
    int32_t lc_start_loguid;
    int32_t lc_start_logpos;
    int32_t lc_stop_loguid;
    int32_t lc_stop_logpos;
    char lc_state[LA_STATE_SIZE];
    struct mvu_command *commands;
    int32_t ntables;
    la_table_t *tables; /* sorted by partnum */
    la_record_t work;
} la_context_t;

/* ls_flags of a record to be undone: BEFORE without SPAN_LOW. */
inline bool la_record_undo(int32_t ls_flags)
{
    return (ls_flags & 0x40000000) != 0 && (ls_flags & 0x10000000) == 0;
}

/* The bytes of a staged record's image and their count (null and 0 when
** it holds none). */
inline const uint8_t *la_record_bytes(const la_record_t *r, int32_t *length)
{
    const loc_t *l = &r->ls_record;
    if (l->mem_buffer == nullptr || l->value_size <= 0 || l->null_ind < 0 ||
        (l->mem_size >= 0 && l->value_size > l->mem_size)) {
        *length = 0;
        return nullptr;
    }
    *length = l->value_size;
    return reinterpret_cast<const uint8_t *>(l->mem_buffer);
}

/* ---- the applier's run ----
** The driver's order: mvu_admin_set_connection, mvu_name_start_applier,
** arc_la_init; while Find_Next_TX answers non-zero: la_begin_tx, then
** la_apply_tx when the status is 0, then CleanUP_TX; then Exit_TX. */

/* Claims mvu_restore for this applier (nt_applier := this process): 0, or
** -1 when a process other than this one is named there and alive ("Applier
** %d already running and alive") or a statement failed. */
int32_t mvu_name_start_applier(void);
/* The storage spaces of the partitions (and their blob partitions) that
** mvu_restore names, each once, into spaces (room entries): their count,
** or -1 when the table cannot be read. */
int32_t mvu_name_spaces(int32_t *spaces, int32_t room);
/* Loads the saved tape control pages of the storage spaces mvu_restore
** names (mvu_name_spaces), and only those: 0, or negative when the table
** cannot be read or a space's pages fail (reported). */
int32_t mvu_name_read_tape_control(void);
/* Reads the name table into table entries, loads the command file, reads
** the dictionaries, opens every target once and prepares the applier's
** statements: 0 with *context, or -1 with *context null (everything
** freed). A row dictionary in state C that cannot be read fails it. */
int arc_la_init(la_context_t **context, const char *cmdfile);
/* The last step of arc_la_init: reads leave-log mode and the poll setting
** from the environment and, on the current (admin) connection, prepares
** the applier's statements and opens la_next_cursor: 0 / -1. */
int la_prepare_statements(void);
/* The table entry of partnum, or null. */
la_table_t *la_find_table(la_context_t *context, int32_t partnum);
/* Puts the next finished transaction (C or R, by stop position) into the
** context: 1; or 0 when nothing more will come (*status 0 staging is
** complete, 27 the stager ended or died with streams unfinished); -1 on
** failure. Polls with a growing delay while none is ready. */
int Find_Next_TX(la_context_t *context, int32_t *status);
/* The rows of mvu_restore still in state P or I, or -1. */
int32_t mvu_name_is_done(void);
/* -1 when the stager named in this applier's rows in state I is gone
** (asked twice), else 0. */
int32_t mvu_name_stager_abort(void);
/* Begins work on every recovery connection; *status 1 when a rolled-back
** transaction has nothing of the archive to undo (skip it), else 0 for a
** committed one and unchanged for a rolled-back one. 0. */
int la_begin_tx(la_context_t *context, int32_t *status);
/* Applies the records of the context's transaction: 0, or -1 with *status
** -3 (a record failed, or the records could not be read). */
int la_apply_tx(la_context_t *context, int32_t *status);
/* Ends the context's transaction: with *status negative everything is
** rolled back and its control row marked E; otherwise the control row and
** its records are removed (leave-log mode: marked DC or DR). The targets
** commit before the work database. *status becomes the result, 0 / -1,
** or LA_TX_KEPT when the work database's part failed: it is rolled back,
** the transaction stays staged as it was, and the run must stop (going on
** would apply later transactions before it; a later run applies it). */
#define LA_TX_KEPT (-4)
int CleanUP_TX(la_context_t *context, int32_t *status);
/* Closes the targets (status 0 only: the tracking columns go, this
** applier's streams S -> C), prints the counts ("Logically recovered" only
** when status is 0 and the closes succeeded) and frees *context, which
** becomes null. 0 after a clean end, else -1. */
int Exit_TX(la_context_t **context, int32_t status);
/* "Logically recovered ..." for every extracting command of the command
** list when complete is 1; else "Not logically recovered ..." with the
** counts of what the run applied (a warning). */
void mvu_print_cmd_stats(int complete);

/* 1 in leave-log mode (QRVN_LEAVE_LOG was set at start-up), else 0. */
int la_leave_log(void);

/* The wait between two idle polls: fn(tenths, count) instead of sleeping
** tenths of a second (null: sleep). The environment variable
** MVU_APPLY_POLL_TENTHS, when it holds a number, replaces every delay with
** that many tenths. Both are for tests: a stager never counts as dead for
** being slow. */
typedef void (*la_poll_wait_fn)(int32_t tenths, int32_t count);
void la_set_poll_wait(la_poll_wait_fn fn);

/* Applies the staged record (normally context->work) to its target
** table: 0, or -1 when its apply (or its undo) failed. A record of no
** restored table is passed over (0). */
int process_log_record(la_context_t *context, la_record_t *record);

#endif
