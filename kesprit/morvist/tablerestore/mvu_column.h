/*
** Column decoding of restored rows: a whole row of a source table (cut from
** archived pages and assembled by the row-piece code) is walked column by
** column in the table's column order, and every column that the handle's
** column map selects is turned into the value and indicator of the insert
** statement's SQLDA. BYTE and TEXT columns are found in the piece cache and
** held in the handle's blob slots until the row has been delivered; smart
** large objects are recorded for their own restore. The row bytes come from
** an archive and are not trusted: every column's stored bytes must lie
** inside the row, and counts that would write past a value slot are
** refused.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_COLUMN_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_COLUMN_H

#include <cstdint>

#include "kesprit/morvist/tablerestore/mvu_handle.h"
#include "kesprit/morvist/tablerestore/mvu_request.h"
#include "sqlclient/types/rt_types.h"

/* Bytes of a stored BYTE/TEXT descriptor and of a smart-large-object
** handle in a row. */
#define MVU_BLOB_DESC_SIZE 56
#define MVU_SBLOB_HANDLE_SIZE 72

/* Flags of a stored BYTE/TEXT descriptor (16-bit field at byte 38). */
#define MVU_BD_NULL 0x1
#define MVU_BD_BLOBSPACE 0x4
#define MVU_BD_COMPRESSED 0x1000

/* Column storage word of a BYTE/TEXT column (mvu_column_t.storage): 1 in
** a blob space, 2 in the table, and the bit kept once the blob-space
** warning was written for the column. */
#define MVU_COL_IN_BLOBSPACE 0x1
#define MVU_COL_WARNED 0x4

/* Where an opaque (user-defined type) value lies in a row. The caller sets
** type, flags and alignment (and the size of a fixed type);
** mvu_udt_locate fills indicator (-1 NULL, else 0), data and size. */
typedef struct mvu_udt_desc {
    int16_t type;
    uint16_t flags;     /* 4: a collection type without the 2-byte count */
    int32_t alignment;  /* a power of two */
    int16_t indicator;
    const uint8_t *data;
    int32_t size;
} mvu_udt_desc_t;

/* Decodes row (complete, the source table's stored form) into handle's
** SQLDA: every column is walked, the mapped ones converted. The row's state
** gains MVU_TS_READY, which a BYTE/TEXT value not yet in the piece cache
** clears again (the row is then stored to wait for it). A compressed row is
** expanded first and replaces row's data. 0, or -1 with the reason written
** (a column that ends outside the row, corrupt column information, a failed
** column). Never ends the process. */
int MVU_ProcessTuple(mvu_handle_t *handle, mvu_tuple_t *row);
/* Converts the stored column at pos (width bytes, inside the row) into
** SQLDA value mapidx: 0 / -1. */
int MVU_ProcessColumn(mvu_handle_t *handle, int32_t mapidx, mvu_column_t *column, mvu_tuple_t *row,
                      const uint8_t *pos, int32_t width);
/* A BYTE/TEXT column: the 56-byte descriptor at pos; the value is found in
** the piece cache, or the row is sent back to wait for it. In the logical
** phase it comes from the log record being applied (the handle's applier
** context), else from the piece cache, where it must be. 0 / -1. */
int MVU_ProcessBlob(mvu_handle_t *handle, int32_t mapidx, mvu_column_t *column, mvu_tuple_t *row,
                    const uint8_t *pos, int32_t width);
/* A smart-large-object column: its handle is recorded and the column
** inserted as NULL (unless the target is external). 0 / -1. */
int MVU_ProcessSblob(mvu_handle_t *handle, int32_t mapidx, mvu_column_t *column, mvu_tuple_t *row,
                     const uint8_t *pos, int32_t width);
/* Copies piece into the first free blob slot of handle (the slot takes
** over the piece's data): 0, or -1 "PBLOB list overflow". */
int MVU_AddPBLOBToList(mvu_handle_t *handle, const mvu_tuple_t *piece);
/* After a delivered row: frees every held blob piece, deletes the stored
** ones and their requests from the work tables: 0 / -1. */
int MVU_ClearPBLOBList(mvu_handle_t *handle);
/* Frees what the blob slots hold without touching the work tables (a row
** that failed or waits, the end of a handle). */
void mvu_pblob_release(mvu_handle_t *handle);

/* The stored width of a column of type and declared length whose bytes
** start at pos, left bytes of the row from there, rowoffset the handle's
** running row offset. When the bytes that give the width (a count) are not
** all inside the row, the bytes needed to read them (more than left); -1
** for a VARCHAR or NVARCHAR count above its maximum or an LVARCHAR count
** below 1. Tracking columns (-1, -2) have their declared width but no
** stored bytes. */
int32_t mvu_column_stored_width(int16_t type, int16_t length, const uint8_t *pos, int32_t left, uint32_t rowoffset);
/* The running row offset's advance for a column (variable-length columns
** at their declared maximum). */
int32_t mvu_column_offset_step(int16_t type, int16_t length, uint32_t rowoffset);
/* Fills udt's indicator, data and size for the value at pos (left bytes of
** the row), with rowoffset the running row offset: 0, or -1 when the flag
** byte, the count or the value would lie outside the row. */
int mvu_udt_locate(mvu_udt_desc_t *udt, const uint8_t *pos, int32_t left, uint32_t rowoffset);
/* The padding before an opaque value at rowoffset (1 to alignment bytes for
** a fixed type). */
int32_t mvu_udt_align_pad(const mvu_udt_desc_t *udt, uint32_t rowoffset);
/* A stored SMALLFLOAT (host order): all four bytes 0xFF set *indicator to
** 1 (NULL), else 0. */
float mvu_load_smallfloat(const uint8_t *pos, int16_t *indicator);
/* The 56 stored bytes of a BYTE/TEXT descriptor (big-endian) and the
** descriptor record. */
void mvu_blob_desc_from_row(const uint8_t *bytes, blob_desc_t *desc);
void mvu_blob_desc_to_row(const blob_desc_t *desc, uint8_t *bytes);

#endif
