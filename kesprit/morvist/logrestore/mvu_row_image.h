/*
** Whole images from staged log records: the row of an insert or delete
** with its remainder pieces, the before or after image of an update, the
** difference list of a partial update, and the data of a BYTE/TEXT
** column. A row or blob logged in pieces is followed through the next
** staged records of its transaction, taken from one record source: the
** staged-record fetches in the product, a list in the fuzzer and tests.
**
** Work buffers belong to the caller: each function grows *buffer by
** reallocation (*size its room) and sets the bytes used; the caller keeps
** the buffer for the next call and frees it.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_MVU_ROW_IMAGE_H
#define KESPRIT_MORVIST_LOGRESTORE_MVU_ROW_IMAGE_H

#include <cstdint>

#include "kesprit/morvist/logrestore/mvu_log_apply.h"
#include "sqlclient/types/rt_types.h"

/* Where records after the one in hand come from; each answers as the
** staged-record fetch of the same name (0 found, 100 none, negative
** failure; the record stays valid until that function is called again). */
typedef struct row_image_source {
    int32_t (*next)(int32_t ls_id, int32_t *ls_cnt, uint8_t **record, int32_t *length);
    int32_t (*before)(int32_t loguniqid, int32_t logpos, int32_t ls_id, int32_t partnum, int32_t rowid,
                      uint8_t **record, int32_t *length, int32_t *ls_cnt);
    int32_t (*after)(int32_t loguniqid, int32_t logpos, int32_t ls_id, int32_t partnum, int32_t rowid,
                     uint8_t **record, int32_t *length, int32_t *ls_cnt);
} row_image_source_t;

/* Sets the record source (null: the staged-record fetches again). */
void row_image_set_source(const row_image_source_t *source);

/* Error code of a memory shortage. */
#define ROW_IMAGE_ENOMEM 12

/* The row image of an insert or delete (types 40, 41) and its remainder
** pieces: 0, or -1 (*error 12 when memory ran out). */
int get_ins_rem(const la_record_t *record, uint8_t **buffer, int32_t *length, int32_t *size, int32_t *error);

/* The before (undo: RUPBEF) or after (RUPAFT) image of an update of table
** from its pieces, expanded with the table's dictionary when compressed:
** 0, or -1. The image never grows past the table's largest row size. */
int get_hupdbefaft(const la_table_t *table, const la_record_t *record, uint8_t **buffer, int32_t *length,
                   int32_t *size, int32_t *error);

/* The difference list of a partial update (73) and its continuations
** (74): entries {16-bit big-endian offset, 16-bit big-endian length n, n
** bytes before, n bytes after} in *buffer (*length bytes), *count of them,
** *row_change the change of the row length: 0, or -1. */
int arc_get_rupdate(const la_record_t *record, uint8_t **buffer, int32_t *length, int32_t *size, int32_t *count,
                    int32_t *row_change, int32_t *error);

#endif
