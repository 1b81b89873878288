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

/* The table entry of partnum, or null. */
la_table_t *la_find_table(la_context_t *context, int32_t partnum);

/* Applies the staged record (normally context->work) to its target
** table: 0, or -1 when its apply (or its undo) failed. A record of no
** restored table is passed over (0). */
int process_log_record(la_context_t *context, la_record_t *record);

#endif
