/*
** Describe replies (code 8) and input descriptions (code 125): the readers
** that build a statement's column records, its table of column names, its
** input description and its row buffer, and the column record itself.
**
** Every count, length and offset of these replies is checked before it is
** used; one that no reply can carry is a protocol error (-408, the
** connection given up), as for every malformed reply.
*/
#ifndef SQLCLIENT_STMT_SQLI_DESCRIBE_H
#define SQLCLIENT_STMT_SQLI_DESCRIBE_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_stmt.h"

/* One described column (an array of them is stmt_coldesc). The names are
** owned by the record (new record form only). */
typedef struct rt_colrec_t {
    int32_t name_offset;     /* into stmt_colnames (or stmt_colnames_cv) */
    int16_t type;            /* recorded SQL type (low byte of the type word, or 40, 43, 45) */
    int32_t col_offset;      /* offset of the column in the row */
    int32_t extid;
    int16_t typename_len;
    int16_t owner_len;
    char *type_name;
    char *owner_name;
    int16_t xattr1;
    int16_t xattr2;
    int32_t src_type;
    int32_t length;
    int32_t src_length;
    int16_t col_flags;       /* RT_COL_* */
} rt_colrec_t;

/* Column flags of rt_colrec_t.col_flags (also an input entry's sqlvflags). */
#define RT_COL_NULLABLE 0x01
#define RT_COL_DISTINCT 0x02
#define RT_COL_X2000 0x04
#define RT_COL_X4000 0x08
#define RT_COL_BUILTIN_AS_40 0x10
#define RT_COL_OPAQUE_X1000 0x20
#define RT_COL_X1000 0x40

/* Longest column name the server sends, its terminator counted: a name
** table longer than this many bytes per column (or in all, without
** columns) is a protocol error. */
#define SQLI_COLNAME_ROOM 257

/* Statement flag: an INSERT, DELETE, UPDATE or EXECUTE PROCEDURE whose
** describe carries no columns. */
#define RT_STMT_NO_COLUMNS 0x200

/* 1 for the built-in SQL types (0 to 18, 42, 51, 52, 53), else 0. */
int32_t sqli_builtin_type(int32_t type);

/* Reads the rest of a code-8 message into stmt. 0; -1 after a protocol
** error (the connection is given up and stmt may be gone). Other failures
** (-406, locale errors) are set as sqlcode and the reply read past. */
int32_t sqli_read_describe(rt_statement_t *stmt, rt_sql_state_t *state);
/* Reads the rest of a code-125 message into stmt->stmt_indesc: as above. */
int32_t sqli_read_input_describe(rt_statement_t *stmt, rt_sql_state_t *state);

/* Reads one text (unsigned 16-bit length, bytes, pad) into a new
** NUL-terminated string converted for the client (*text null for length
** 0). The bytes are always read, also when the result is an error: 0,
** -406, or the thread's locale error. *len is the result's length. -1 when
** the stream failed. */
int32_t sqli_read_text_alloc(int32_t *len, char **text, rt_sql_state_t *state);

/* Reads and drops count column records of the given form and a name table
** of table_len bytes with its pad: 0, or -1 (negative count or length,
** failed stream). */
int32_t sqli_skip_columns(int32_t count, int32_t new_form, int64_t table_len, rt_sql_state_t *state);

/* Converts stmt's name table (table_len bytes and the extra 0 byte) to the
** client code set, each name from its record's offset to its terminator;
** the records get the new offsets. 0, -406 or the locale error. */
int32_t rt_colnames_to_client(rt_statement_t *stmt, int32_t table_len);

/* count zeroed records (the array remembers its count); old, when not
** null, is freed first. Null for a count below 1 or when memory runs out. */
void *rt_colrecs_new(void *old, int32_t count);
/* The number of records of an array made by rt_colrecs_new (0 for null). */
int32_t rt_colrecs_count(const void *records);

/* FET_BUF_SIZE / BIG_FET_BUF_SIZE (name and its environment id) as the
** buffer sizing reads them: a decimal number from 1 to 2^31 - 1, else 0
** (unset). */
int64_t sqli_fetch_env_size(const char *name, int32_t id);
enum { SQLI_ENV_BIG_FET_BUF_SIZE = 19, SQLI_ENV_FET_BUF_SIZE = 136 };

#endif
