/*
** The record filter of the logical-log restore: the list of restored
** tables read from the name interface, the positions of the current log
** stream (arc_log_info_t, shared with the archive devices), the drop list of
** tables dropped, renamed, altered or truncated in the log, and the decision
** for every record whether it is handed on to the executor.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_ARC_LOG_FILTER_H
#define KESPRIT_MORVIST_LOGRESTORE_ARC_LOG_FILTER_H

#include <cstdint>

#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/logrestore/arc_log_read.h"
#include "sqlclient/types/rt_dtime.h"

struct row_dict;

#define LOG_FILTER_NAME_SIZE 129
/* Dropping xid of a table whose drop committed: out of the filter for good. */
#define LOG_DROP_COMMITTED (-2)

/* A checkpoint triple: a word (0 at set-up), log id, log position. */
typedef struct log_filter_acp {
    int32_t word;
    int32_t logid;
    int32_t pos;
} log_filter_acp_t;

/* One restored table, in ascending partnum order. */
typedef struct log_filter_entry {
    int32_t partnum;       /* 0 while the table is on the drop list */
    int32_t saved_partnum; /* the table's partnum, whatever the drop list says */
    int32_t drop_xid;      /* 0 none, LOG_DROP_COMMITTED, else the dropping xid */
    int32_t drop_kind;     /* the record type that dropped it */
    log_filter_acp_t acp[2];
    char database[LOG_FILTER_NAME_SIZE];
    char owner[LOG_FILTER_NAME_SIZE];
    char table[LOG_FILTER_NAME_SIZE];
    char rsc_status; /* 'U' none, 'C' dictionaries read, 'D' dictionary partition copied */
    char rsc_table[LOG_FILTER_NAME_SIZE];
    int32_t rsc_rowid;
    int32_t max_rsize;
    struct row_dict *expansion;
    struct row_dict *compression;
} log_filter_entry_t;

/*
** Builds the filter from the name interface's rows (once per process; a
** second call changes nothing and returns 0). pit, when given, is the point
** in time: records after it are not staged. Returns the number of tables,
** 0 when there are none, -1 on failure (the point in time cannot be
** converted, the table cannot be read, memory, a failed dictionary copy).
*/
int32_t arc_log_filter_setup(const dtime_t *pit);
/*
** Builds the filter from n entries (partnum, names and dictionary status
** filled; the rest is set here) without SQL: the table-restore tests and
** the fuzzing harness use it. Entries whose partnum is not above 0 are left
** out; the others are sorted. 0 with arc_log_info set, or -1.
*/
int32_t log_filter_setup_entries(const log_filter_entry_t *entries, int32_t n);
/* Releases the filter built by either set-up and clears arc_log_info. */
void arc_log_filter_free(void);

/* 0 hand the record on, 1 drop it; fills the ref's partnum, rowid and link. */
int32_t partn_dropped(log_record_ref_t *ref);
/* 0 when the record's partnum (offset 36) is a table of the filter and not
** on the drop list, else 1 (also without a filter, with an error line). */
int32_t partn_in_filter(const log_record_ref_t *ref);
/* Sets or clears lh_flags bit 0x40000000 by the ref's position against the
** archive checkpoint of the ref partnum's storage space: 0, or 1 when the
** space has no descriptor. Passing the common rollforward point clears it
** and leaves the record unchanged. */
int32_t partn_mark_before_acp(log_record_ref_t *ref);
/* Puts the table of partnum on the drop list for xid; returns 1. */
int32_t partn_drop_add(int32_t partnum, int32_t xid, int32_t kind);
/* Ends the drops of xid at its commit (for good) or rollback (the tables
** come back): 0. */
int32_t arc_partn_dropped_commit(int32_t xid);
int32_t arc_partn_dropped_rollback(int32_t xid);
/* "Rename Table", "Reset Table", "Alter Table" or "Drop Table". */
const char *partn_drop_kind_name(int32_t kind);
/* The filter's log stream; -1 without a filter. */
int32_t log_filter_stream(void);

/* Position tests, lexicographic on (log id, position); 0 without a filter. */
int32_t log_before_min_acp(uint32_t logid, uint32_t pos);
int32_t log_before_crp(uint32_t logid, uint32_t pos);
int32_t log_before_space_acp(int32_t partnum, uint32_t logid, uint32_t pos);
int32_t log_after_space_acp(int32_t partnum, uint32_t logid, uint32_t pos);

/* A record's type and lh_flags; -1 for no record. */
int32_t log_record_type(const log_record_ref_t *ref);
int64_t log_record_flags(const log_record_ref_t *ref);

/* The filter's entries and their number (tests, the harness). */
const log_filter_entry_t *log_filter_entries(int32_t *count);

#endif
