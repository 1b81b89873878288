/*
** The command model of the table-level restore: the dictionary of table
** descriptions (every CREATE TABLE of the command file) with their columns
** and storage spaces, the list of commands (one per INSERT or RESTORE, and
** the internal compression-dictionary copy), references to tables by name,
** the duplicate-table check and the column map that pairs source columns
** with target columns for each restored table.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_DICT_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_DICT_H

#include <cstdint>

#include "kesprit/morvist/tablerestore/mvu_datetime.h"
#include "sqlclient/types/rt_int8.h"

struct mvu_handle;
struct mvu_filter_node;
struct arc_unl_table;

/* Kind flags of a table. */
#define MVU_TAB_EXTERNAL 0x16u
#define MVU_TAB_DELIMITED 0x200u
#define MVU_TAB_RAW 0x400u
/* Attribute flags of a table. */
#define MVU_ATTR_BLOB_IN_TABLE 0x2u
#define MVU_ATTR_BLOB_IN_SPACE 0x4u
#define MVU_ATTR_SBLOB 0x8u
#define MVU_ATTR_ANSI 0x200u
#define MVU_ATTR_EXISTED 0x400u
#define MVU_ATTR_ROWIDS 0x1000u
#define MVU_ATTR_CRCOLS 0x2000u
#define MVU_ATTR_TRACK_NEEDED 0x4000u
#define MVU_ATTR_TRACK_ADDED 0x8000u
#define MVU_ATTR_ORDER_DIFFERS 0x10000u
/* Command flags. */
#define MVU_CMD_TO_TABLE 0x1u
#define MVU_CMD_TO_EXTERNAL 0x2u
#define MVU_CMD_EXTRACTS 0x3u
#define MVU_CMD_NO_VIOLATIONS 0x40u
#define MVU_CMD_RESTORE 0x8000u
#define MVU_CMD_NO_LOG 0x10000u
#define MVU_CMD_DISABLED 0x20000u
/* Command state flags. */
#define MVU_STATE_HANDLE 0x1u
#define MVU_STATE_COMPRESS_COPY 0x2u
#define MVU_STATE_TARGET_SQL 0x4u

/* Longest column-reference name (bytes, without the NUL). */
#define MVU_COLREF_MAX 135
/* Column name in a column-map entry. */
#define MVU_MAP_NAME_SIZE 132

typedef struct mvu_storage {
    char *name;
    struct mvu_storage *next;
} mvu_storage_t;

typedef struct mvu_column {
    char *name;          /* the grammar's text, owned */
    char *type_owner;
    int16_t number;      /* from 1 */
    int16_t type;        /* SQL type; -2 rowid, -1 partnum tracking column */
    int16_t xtype;       /* 10 BLOB, 11 CLOB, else 0 */
    int16_t marker;      /* -1 on tracking columns */
    int16_t length;      /* length word */
    int16_t storage;     /* BYTE/TEXT: 2 in the table, 1 in a blob space */
    struct mvu_column *next;
} mvu_column_t;

/* A point in time: kinds 1 and 2 (the grammar makes 2). */
typedef struct mvu_pit {
    int32_t kind;
    dtime_t value;
} mvu_pit_t;

typedef struct mvu_table {
    char *server;        /* "" when the DATABASE statement named none */
    char *database;
    char *owner;         /* or null */
    char *name;
    uint32_t kind;
    int16_t column_count;
    mvu_column_t *columns;
    int32_t total_length;
    int32_t storage_count;
    mvu_storage_t *storage;
    int32_t sblob_space_count;
    mvu_storage_t *sblob_spaces;
    uint32_t first_extent;
    uint32_t next_extent;
    int32_t lock_mode;   /* 0 none, 1 PAGE, 2 ROW */
    uint32_t attributes;
    mvu_pit_t *pit;      /* attached by MVU_StorePIT (not owned) */
    char *create_text;
    int32_t column_list_start;
    char *column_list_text;
    struct mvu_table *next;
} mvu_table_t;

typedef struct mvu_object {
    char *server;
    char *database;
    char *owner;
    char *table;
    char *extra;         /* never set by the command file */
    int32_t word1;
    int32_t word2;
    int32_t version;     /* -1 at creation */
    char *extra2;
} mvu_object_t;

typedef struct mvu_colref {
    char name[MVU_COLREF_MAX + 1];
    struct mvu_colref *next;
} mvu_colref_t;

/* The external-output description of an extracting command: the format
** flags (0x200 delimited, 0x400 raw) and an owned copy of the data file
** name. */
typedef struct mvu_external {
    uint32_t format;
    char *file;
} mvu_external_t;

typedef struct mvu_command {
    uint32_t flags;
    uint32_t state;
    struct mvu_handle *handle;
    mvu_object_t *target;
    mvu_object_t *source;
    mvu_object_t *third;
    struct arc_unl_table *extraction;
    /* Why the extraction refused a partition of the source table (a static
    ** text), or null: the table's rows there were not restored. */
    const char *unl_refused;
    int32_t span;
    mvu_colref_t *source_columns;
    mvu_colref_t *target_columns;
    struct mvu_filter_node *filter;
    mvu_pit_t *pit;
    mvu_external_t *external;
    struct mvu_command *next;
    /* Rows the logical restore applied to the target (its tables' close
    ** adds them). */
    int64_t ll_inserted;
    int64_t ll_deleted;
    int64_t ll_updated;
} mvu_command_t;

/* One pair of the column map (272 bytes). */
typedef struct mvu_colmap {
    uint32_t src_colno;
    char src_name[MVU_MAP_NAME_SIZE];
    uint32_t dst_colno;
    char dst_name[MVU_MAP_NAME_SIZE];
} mvu_colmap_t;
static_assert(sizeof(mvu_colmap_t) == 272, "a column-map entry is 272 bytes");

/* The command-file context: dictionary and command list in order, the
** ANSI flag of the parse and the current SET COMMIT span. */
extern mvu_table_t *mvu_dictionary;
extern mvu_command_t *mvu_commands;
extern int32_t mvu_parse_ansi;
extern int32_t mvu_commit_span;

/* Builders: 0, or -1 with the message ("Out of memory" ...). On success
** the record takes over the texts passed as char * (owner, name) and the
** objects and value given to MVU_AddCommand; on failure they stay the
** caller's. server and database are copied. */
int MVU_AddTable(mvu_table_t **out, const char *server, const char *database, char *owner, char *name);
int MVU_AddColumn(mvu_table_t *table, mvu_column_t **out, char *name);
int MVU_AddStorage(mvu_table_t *table, mvu_storage_t **out, const char *name, int which);
/* value: the filter when flags & 3 and not disabled, else the point in time
** when flags & 0x8000. */
int MVU_AddCommand(uint32_t flags, mvu_command_t **out, mvu_object_t *source, mvu_object_t *target, void *value);
int MVU_CreateObject(mvu_object_t **out, const char *server, const char *database, const char *owner,
                     const char *table);
void MVU_DestroyObject(mvu_object_t **object);
int MVU_CopyObject(const mvu_object_t *object, mvu_object_t **out);
/* Names of more than 135 bytes are refused (-1). */
int MVU_AddColumnReference(mvu_colref_t **list, const char *name);
void MVU_DestroyColumnReference(mvu_colref_t **list);
int MVU_GetDictionaryEntry(const mvu_object_t *object, mvu_table_t **out);
int MVU_ExistInDictionary(const char *database, const char *table);
int MVU_GetColumnByName(const mvu_table_t *table, const char *name, mvu_column_t **out);
int MVU_GetColumnByNumber(const mvu_table_t *table, int32_t number, mvu_column_t **out);
int MVU_CreatePIT(mvu_pit_t **out, int32_t kind, const dtime_t *value);
int MVU_CreateTimeStamp(dtime_t **out, const char *text);
int MVU_ExternalSetType(const char *format, uint32_t *kind);
int MVU_DuplicateTargetTableCheck(void);
/* 0 built, 2 tracking columns needed, -1 failure. */
int MVU_CreateColumnMap(struct mvu_handle *handle);
int MVU_CreateDestColMap(struct mvu_handle *handle);
void MVU_DestroyColumnMap(mvu_colmap_t **map);
int MVU_AddCompressDictTarget(const char *dbspace, const char *work_table);
/* The 10-byte row form of an INT8 (sign, low and high halves, big-endian). */
void mvu_int8_to_row(const qrv_int8_t *value, uint8_t *bytes, int null_flag);
void mvu_int8_from_row(const uint8_t *bytes, qrv_int8_t *out);
int32_t mvu_sqlda_align(int32_t offset, int32_t type);

/* Frees the dictionary, the command list, their objects, columns, storage
** lists, points in time and filter trees, and empties both lists. */
void mvu_model_free(void);

#endif
