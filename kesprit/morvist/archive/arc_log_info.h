/*
** What the archive devices share with the logical-log restore: the record
** of the log positions of a logical restore (its presence means one runs),
** the log stream set-up and completion, the positioning of a log volume at
** the log where the restore starts, and the name interface and log reader
** calls these make.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_ARC_LOG_INFO_H
#define KESPRIT_MORVIST_ARCHIVE_ARC_LOG_INFO_H

#include <cstdint>

#include "kesprit/morvist/archive/arc_device.h"

/* A log position: stream, log id, page << 12 | byte offset. */
typedef struct arc_log_pos {
    int32_t stream;
    int32_t logid;
    int32_t pos;
} arc_log_pos_t;

struct log_filter_entry;

/* The record filter's state, one per process; the fields the devices use
** are the oldest log id, the current, stop and common rollforward positions
** and the stream. */
typedef struct arc_log_info {
    int32_t li_oldestlog;
    int32_t start_logid;        /* oldest recovery position; also arc_set_start_log */
    int32_t start_pos;
    arc_log_pos_t cur;          /* the record being filtered */
    arc_log_pos_t stop;         /* log id INT32_MAX at set-up */
    arc_log_pos_t crp;          /* common rollforward point */
    arc_log_pos_t crp_copy;     /* kept copy of it */
    arc_log_pos_t min_acp;      /* minimum archive checkpoint */
    int64_t stop_time;          /* seconds since the epoch; 0 none */
    int32_t stream;             /* -1 at set-up */
    struct log_filter_entry *entries;
    int32_t nentries;
    int32_t ndropped;
    int32_t max_partnum;
    int32_t min_partnum;
} arc_log_info_t;

/* Non-null while a logical restore or a log dump runs. */
extern arc_log_info_t *arc_log_info;
/* Non-zero during a log dump (morvist -L): the stream is set up without the
** name interface, nothing is recorded through it, and the log reader keeps
** arc_log_info's current position itself. */
extern int32_t arc_log_dump_mode;

/* The log stream set-up, once per process: 0; -1 failure ("Unable to get
** logstream" written); -2 no stream left. */
int32_t arc_log_stream_start(void);
/* Records the current log id and position of the stream. */
void complete_log_stream(void);
void arc_set_start_log(int32_t logid);
void arc_set_stop_log(int32_t logid);
/* Positions a log volume whose header passed (its block is the pending
** read): 0 with the block where positioning stopped pending; -1 when the
** volume holds no log to start at. */
int32_t arc_log_position(gfd *fd);

/* The volume number of the last volume recorded as completed on the restart
** page, reported when report is set; -1 when there is no restart page. */
int32_t arc_restart_tapes(int report);

/* The name interface and the log reader (logical-log restore). */
int32_t mvu_name_get_stream(char state, char new_state, int32_t *stream);
int32_t mvu_name_check_streams(char state);
int32_t mvu_name_recovery_pos(int32_t stream, arc_log_info_t *li);
int32_t mvu_name_update_position(int32_t stream, int32_t logid, int32_t pos);
int32_t arc_log_stream_setup(int32_t stream, int32_t logid, int32_t pos, int32_t stop_logid, int32_t stop_pos);

#endif
