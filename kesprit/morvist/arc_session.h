/*
** The engine session: its record, the working directory with its SAVE and
** INFO sections, the labelled listings of chunks, log files and storage
** spaces (INFO files and message log), the reading of archive control pages
** and the removal of an earlier run's working files.
*/
#ifndef KESPRIT_MORVIST_ARC_SESSION_H
#define KESPRIT_MORVIST_ARC_SESSION_H

#include <cstdint>
#include <cstdio>

#include "kesprit/morvist/arc_reserve.h"

/* One record per process, allocated zeroed by arc_init. The archive reader's
** own fields (chunk map records, open bits, statistics) follow these. */
typedef struct arc_session {
    int32_t max_chunk;         /* highest chunk number seen */
    int32_t rsv_flags;         /* 0x1 | 0x2 once a reserve-area control page was saved */
    int32_t last_cp_flags;     /* page flags of the last archive control page */
    int32_t dbspaces_read;     /* 1 once a storage-space reserve page was read */
    int32_t chunks_read;       /* 1 once a chunk or storage-space reserve page was read */
    int32_t max_dbspace;       /* highest storage-space number seen */
    int32_t scan_flags;        /* 0x10 blob space, 0x8000 smart-blob space being scanned */
    dbspace_desc_t *cur_dbspace; /* the space whose control pages are being read */
    int32_t max_log;           /* highest log number seen */
    int32_t chunk_lrus;        /* chunk-map LRU count from the configuration */
    int32_t counter0;          /* 0 at allocation */
    int32_t counter1;          /* 1 at allocation */
    int64_t device_handle;     /* the open archive pipe (the pipe driver); 0 none */
} arc_session_t;

#define ARC_INFO_DIR "INFO"
#define ARC_CHUNK_BM_DIR "CHUNK_BM"
#define ARC_STATUS_FILE "mv_status"

/* The session record, or null before arc_init. */
extern arc_session_t *arc_session;

/* Sets up the engine: the session record and empty descriptor tables; outside
** restore-point mode also the working directory and its sections. The
** record, or null (reported in the message log). */
arc_session_t *arc_init(int restart_flag);
int arc_session_dir_init(void);
/* name with every punctuation character replaced by '_' into out (256
** bytes); -1 when the name has 256 characters or more. */
int arc_session_clean_name(const char *name, char *out);
int arc_save_section_init(void);
int arc_info_init(void);

FILE *arc_info_open_read(const char *name);
/* INFO/name opened with "w" when truncate is set, else "a"; null on failure. */
FILE *arc_info_open(const char *name, int truncate);
void arc_info_close(FILE **stream);

/* One listing into stream; no stream, no output. */
void arc_list_chunk(FILE *stream, const chunk_desc_t *c);
void arc_list_logfile(FILE *stream, const logfile_t *l);
void arc_list_dbspace(FILE *stream, const dbspace_desc_t *d);

int arc_info_write_chunks(void);
int arc_info_write_logs(void);
int arc_info_write_dbspaces(void);
int arc_info_write_all(void);

int arc_tcp_read_all(void);
int arc_trailer_check(void);

int arc_validation_reset(void);
int arc_remove_validation_files(void);

#endif
