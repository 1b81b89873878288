/*
** The recovery state of one target table of the logical-log restore: its
** recovery connection, its prepared statements and the buffers of the
** update read-back. The state is created by the applier's table open and
** filled by the per-table recovery statements' set-up; the statements,
** the read-back and the row images built from it are declared here.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_LL_TABLE_H
#define KESPRIT_MORVIST_LOGRESTORE_LL_TABLE_H

#include <cstdint>

#include "kesprit/morvist/logrestore/mvu_ll_esql.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_handle.h"

struct sqlda;

/* Statement names: 128 bytes and the NUL. */
#define LL_STMT_NAME_SIZE 129
/* Index numbers start here, one more with every attempt. */
#define LL_INDEX_FIRST 727
/* Attempts at a free index name. */
#define LL_INDEX_ATTEMPTS 10
/* Flags of update_read_row. */
#define LL_READ_IMAGE 0x1      /* build the row image */
#define LL_READ_MISSING_NULL 0x2 /* a missing row reads as all NULL */
#define LL_READ_COMPRESSED 0x4 /* the row is compressed */

struct ll_table_t {
    ll_conn_t *tab_conn;                         /* the recovery connection (null once closed) */
    ll_conn_t *tab_home;                         /* the connection its statements live on */
    char tab_delete[LL_STMT_NAME_SIZE];          /* "%.32s_delete_%d" */
    char tab_truncate[2][LL_STMT_NAME_SIZE];     /* DROP STORAGE, REUSE STORAGE */
    char tab_trunc_others[LL_STMT_NAME_SIZE];    /* a row of another partition? */
    char tab_trunc_part[LL_STMT_NAME_SIZE];      /* delete of one partition's rows */
    int32_t tab_inserted;
    int32_t tab_deleted;
    int32_t tab_updated;
    int32_t tab_truncated;
    mvu_command_t *tab_command;
    mvu_handle_t *tab_handle;
    int32_t tab_upd_colcount;                    /* the update column list */
    mvu_column_t *tab_upd_cols;                  /* copies, by column number; names not owned */
    int32_t tab_upd_row_bufsize;                 /* the row image */
    uint8_t *tab_upd_row;
    char *tab_upd_text;                          /* the update select */
    char tab_upd_name[LL_STMT_NAME_SIZE];        /* "%.32s_update_%d" */
    char tab_rowid_name[LL_STMT_NAME_SIZE];      /* "%.32s_update_rowid_%d" */
    struct sqlda *tab_upd_sqlda;                 /* described update select */
    char *tab_upd_data;                          /* its data area */
    int16_t *tab_upd_ind;                        /* its indicators */
    int32_t tab_diff_count;                      /* differences of a partial update */
    uint8_t *tab_diffs;
    int32_t tab_diff_bytes;                      /* bytes of the list in tab_diffs */
    int32_t tab_diff_room;                       /* room of tab_diffs */
};
typedef struct ll_table_t ll_table_t;

/* ---- recovery statements ---- */

/* On the current (recovery) connection: SET PDQPRIORITY, then CREATE INDEX
** "zez<table part><n>" on the rowid tracking column of handle's target
** (owner-qualified when owner is non-empty), moving to the next number on
** -316 for at most ten names (all ten taken: a warning, no index, 0);
** -350 counts as built; statistics refreshed; SET PDQPRIORITY OFF. 0, or
** -1 with *code set (-564: no room to build it). A name that cannot go
** into the statement is refused before anything is sent. */
int ll_create_index(mvu_handle_t *handle, const char *owner, const char *table, int32_t *code);
/* Prepares every statement of tab in turn (delete, truncates, the insert
** path, update select, rowid update, the work tables' statements), after
** making tab's connection current when it has one: 0, or -1 with *code
** set (-1 when nothing more precise was known). */
int ll_prepare_setup(ll_table_t *tab, const char *database, const char *owner, const char *table,
                     uint32_t blob_partnum, int32_t *code);
/* Prepares the delete by tracking values under a new name written into
** name (LL_STMT_NAME_SIZE bytes): 0 / -1 with *code. */
int ll_prepare_delete(char *name, const char *database, const char *owner, const char *table,
                      const char *partnum_col, const char *rowid_col, int32_t *code);
/* Runs the delete: 0 with *code the rows removed (0 is no failure), or -1
** with *code -1. */
int ll_exec_delete(const char *name, int32_t partnum, int32_t rowid, int32_t *code);
/* Runs tab's delete of the row that the caller's next statement on tab's
** connection, an insert, replaces. Inside a transaction the delete's reply
** travels with that insert when the connection defers replies (OPTMSG):
** its error is then the insert's, which fails the record and rolls the
** transaction back, and the rows removed are not known. Outside one the
** reply is read at once. 0 / -1. */
int ll_exec_delete_before_insert(ll_table_t *tab, int32_t partnum, int32_t rowid);
/* The INSERT of the row tab's handle holds (MVU_LL_Next). Inside a
** transaction begun here on the work database's connection, when that is
** the only connection, its reply travels with the connection's next
** request when the connection defers replies (OPTMSG): its error is then
** that request's (the next statement's, or the COMMIT's or ROLLBACK's),
** which fails the transaction all the same. Read at once otherwise, and
** right after ll_exec_delete_before_insert (the delete's failure is then
** the insert's). 0 / -1. */
int ll_exec_insert(ll_table_t *tab);
/* Prepares the DROP STORAGE and REUSE STORAGE truncates, the look for a
** row whose partnum tracking value is not a given one (or NULL), and the
** delete of the rows of one partnum tracking value: 0 / -1. */
int ll_prepare_truncate(ll_table_t *tab, const char *database, const char *owner, const char *table, int32_t *code);
/* Empties the rows of source partition partnum from tab's target. When
** the target holds no other row (no row of another partnum tracking value,
** none without one) the table is truncated, REUSE STORAGE when reuse is
** non-zero, else DROP STORAGE; otherwise (a fragment of a fragmented
** table, another source in the same target) only the rows whose partnum
** tracking value is partnum are deleted. 0 / -1 with *code; *whole 1 when
** the table was truncated, 0 when rows were deleted (or that failed), -1
** when the look for other rows failed (nothing was removed). */
int ll_exec_truncate(ll_table_t *tab, int32_t partnum, int32_t reuse, int32_t *code, int32_t *whole = nullptr);
/* Opens the command's table-restore handle into tab and gives its blob
** slots blob_partnum: 0 / -1 with *code -1. */
int ll_prepare_insert(ll_table_t *tab, uint32_t blob_partnum, int32_t *code);
/* Builds the update column list, prepares the select of a row by its
** tracking values and lays out its descriptor area and the row image:
** 0 / -1 with *code. */
int ll_prepare_update_select(ll_table_t *tab, int32_t *code);
/* Prepares the update of a row's rowid tracking value: 0 / -1. */
int ll_prepare_update_rowid(ll_table_t *tab, int32_t *code);
/* Moves the row (partnum, old_rowid) to new_rowid: 0 / -1. */
int ll_exec_rowid_update(ll_table_t *tab, int32_t partnum, int32_t old_rowid, int32_t new_rowid);
/* The first extracting, enabled command whose source names database (when
** both are given) and table: 0 with *command, or -1 with none. owner is
** not compared. */
int mvu_locate_command(mvu_command_t **command, const char *database, const char *owner, const char *table);
/* Copies the source table's columns, less the two tracking columns when
** they close its list, into tab's update column list sorted by number:
** 0 / -1 ("Unable to create update column list."). */
int create_column_list(ll_table_t *tab);
/* Executes handle's prepared INSERT with its input values: 0 / -1. */
int MVU_LL_Next(mvu_handle_t *handle);
/* Restarts the process-wide statement and index numbers (a new applier
** run; the tests). */
void ll_stmt_counters_reset(void);

/* ---- read-back and row images ---- */

/* Describes the update select into tab's descriptor area (values in the
** source's types), lays out its data and indicators and sizes the row
** image: 0 / -1. */
int update_allocate_sqlda(ll_table_t *tab);
/* Reads the row (partnum, rowid) back into the descriptor area; flags are
** LL_READ_*: 0 / -1. */
int update_read_row(ll_table_t *tab, int32_t partnum, int32_t rowid, int32_t flags);
/* Builds tab's row image from the values read back; incomplete non-zero
** refuses a row with columns the target does not carry: 0 / -1. */
int CompressTuple(ll_table_t *tab, int32_t incomplete);
/* The stored-form bytes a column of type and length takes at row offset
** offset, or -1 for a type that has none. */
int32_t mvu_stored_column_size(int32_t type, int32_t length, int32_t offset);
/* Writes the stored form of the value (its indicator -1: NULL) of type and
** length at *row and advances *row and *offset by its size
** (mvu_stored_column_size bytes are written). -1 without advancing for a
** type without a stored form or a value that cannot be placed. */
int CompressColumn(int32_t type, int32_t length, const char *value, int16_t indicator, uint8_t **row,
                   int32_t *offset);
/* The bytes of a row image of the source columns (cols, count entries). */
int32_t mvu_row_image_size(const mvu_column_t *cols, int32_t count);

/* The before image of the BYTE/TEXT value at column (an entry of the
** table's update select, counted from 0) of the row last read back:
** copied into buffer (size bytes of room), *length its bytes. 0; 100 when
** the value is NULL; -1 on failure (index out of range, buffer too small). */
int mvu_get_blob_before_image(struct ll_table_t *table, int32_t column, uint8_t *buffer, int32_t *length,
                              int32_t size);

/* Frees what the statements' set-up and the read-back allocated in tab
** (column list, texts, descriptor area, data, indicators, row image,
** difference list); the handle, command and connection stay. */
void ll_table_release(ll_table_t *tab);

#endif
