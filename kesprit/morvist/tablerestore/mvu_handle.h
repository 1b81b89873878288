/*
** The per-table handle of the table-level restore: one record per
** extracting command, joining the source table as the archive describes it,
** the target table, the column map, the insert statement and cursor, the
** connection, the transaction span, the filter, the row-version state and
** the output buffers. Declared here because the column map and the filter
** live in it; the functions that set it up and use it belong to the engine
** API.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_HANDLE_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_HANDLE_H

#include <cstdint>

#include "kesprit/morvist/tablerestore/mvu_dict.h"

struct sqlda;
struct mvu_ipa_handle;
struct mvu_tuple;
struct mvu_conn;
struct mvu_sblob_info;
struct mvu_filter_node;

/* Handle flags. */
#define MVU_AH_COMPRESS_COPY 0x1u
/* Statement and cursor names: 128 characters and the NUL. */
#define MVU_AH_NAME_SIZE 129

typedef struct mvu_handle {
    int32_t ah_number;                   /* from 1, process-wide counter */
    int32_t ah_outfd;                    /* external output file, -1 none */
    uint32_t ah_cmdflags;                /* copy of the command's flags */
    int32_t ah_errcode;                  /* 0 = no error */
    int32_t ah_errline;                  /* source line recorded with the error */
    uint32_t ah_flags;                   /* MVU_AH_COMPRESS_COPY */
    mvu_object_t *ah_srcobj;             /* copy of the source object; version = current row version */
    mvu_colref_t *ah_srccols;            /* taken over from the command */
    mvu_table_t *ah_srctab;              /* dictionary entry (not owned) */
    mvu_object_t *ah_dstobj;
    mvu_colref_t *ah_dstcols;
    mvu_table_t *ah_dsttab;
    int32_t ah_colmapsize;
    mvu_colmap_t *ah_colmap;             /* sorted by source column number */
    mvu_colmap_t *ah_dstmap;             /* the map sorted by target column number */
    int32_t *ah_dstmap_sqlda;            /* per target-ordered entry: its SQLDA index */
    mvu_column_t **ah_dstmap_src;        /* per target-ordered entry: its source column */
    mvu_object_t *ah_thirdobj;
    uint8_t *ah_altrow;                  /* last row rebuilt to the current version */
    int32_t ah_altrowlen;
    struct mvu_ipa_handle *ah_ipa;
    struct sqlda *ah_sqlda;              /* described insert statement */
    char *ah_coldata;                    /* data area of the SQLDA's values */
    int16_t *ah_indicators;              /* indicator area of the SQLDA */
    int32_t ah_blobcount;
    uint32_t ah_replay_partnum;
    struct mvu_tuple *ah_blobs;          /* ah_blobcount slots of 64 bytes */
    struct mvu_filter_node *ah_filter;
    char *ah_insert;                     /* "INSERT INTO %s (%s) VALUES (%s)" */
    char ah_stmtname[MVU_AH_NAME_SIZE];  /* "ah_sqlstmp_%05d" */
    char ah_cursorname[MVU_AH_NAME_SIZE]; /* "ah_sqlcsrp_%05d" */
    int32_t ah_span;
    struct mvu_conn *ah_conn;
    void *ah_logrec;                     /* log record being applied */
    struct mvu_handle *ah_next;          /* next handle sharing the connection */
    double ah_rows_delivered;
    double ah_rows_put;
    double ah_rows_filter_failed; /* rows left out because their filter failed */
    mvu_external_t ah_external;          /* format flags and file name */
    uint8_t *ah_outbuf;
    int32_t ah_outbufsize;
    uint8_t *ah_outpos;
    int32_t ah_outleft;
    int32_t ah_sblobcount;
    struct mvu_sblob_info *ah_sblobs;
    uint32_t ah_rowoffset;
} mvu_handle_t;

#endif
