/*
** SQL type codes and host (program variable) type codes, the per-type
** tables that every other part of the value types looks up (names, display
** widths, memory sizes, alignment, operation classes, the maps between the
** two code sets), the NULL patterns of program memory, the DATETIME and
** INTERVAL qualifier check, and the BYTE/TEXT value descriptor record.
** Everything here is a lookup over constant tables, except the display
** width, which reads the calling thread's locale conventions.
*/
#ifndef SQLCLIENT_TYPES_RT_TYPES_H
#define SQLCLIENT_TYPES_RT_TYPES_H

#include <cstddef>
#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_value.h"

/* ---- SQL type codes (low byte of a sql_type_code) ---- */
enum {
    SQL_CHAR = 0, SQL_SMALLINT = 1, SQL_INTEGER = 2, SQL_FLOAT = 3, SQL_SMALLFLOAT = 4,
    SQL_DECIMAL = 5, SQL_SERIAL = 6, SQL_DATE = 7, SQL_MONEY = 8, SQL_NULL = 9,
    SQL_DATETIME = 10, SQL_BYTE = 11, SQL_TEXT = 12, SQL_VARCHAR = 13, SQL_INTERVAL = 14,
    SQL_NCHAR = 15, SQL_NVARCHAR = 16, SQL_INT8 = 17, SQL_SERIAL8 = 18, SQL_SET = 19,
    SQL_MULTISET = 20, SQL_LIST = 21, SQL_ROW = 22, SQL_COLLECTION = 23,
    SQL_UDTVAR = 40, SQL_UDTFIXED = 41, SQL_LVARCHAR = 43, SQL_SENDRECV = 44, SQL_BOOLEAN = 45,
    SQL_IMPEXP = 46, SQL_IMPEXPBIN = 47, SQL_BIGINT = 52, SQL_BIGSERIAL = 53,
    SQL_TYPE_COUNT = 54
};

/* A type code without the flag bits above its low byte. */
inline int32_t sql_base_type(int32_t type) { return type & 0xff; }

/* SET, MULTISET, LIST, ROW or COLLECTION: the types whose values are
** collection images. Flag bits above the low byte are ignored. */
inline bool sql_is_collection(int32_t type)
{
    int32_t t = sql_base_type(type);
    return t >= SQL_SET && t <= SQL_COLLECTION;
}

/* Flag bits above the low byte. */
#define SQL_FLAG_NOTNULL 0x100 /* column declared NOT NULL */
#define SQL_FLAG_XID 0x800     /* the value record's extended type id applies */

/* ---- host type codes ---- */
enum {
    HOST_CHAR = 100, HOST_SHORT = 101, HOST_INT = 102, HOST_LONG = 103, HOST_FLOAT = 104,
    HOST_DOUBLE = 105, HOST_NONE106 = 106, HOST_DECIMAL = 107, HOST_FIXCHAR = 108,
    HOST_STRING = 109, HOST_DATE = 110, HOST_MONEY = 111, HOST_DATETIME = 112,
    HOST_LOCATOR = 113, HOST_VARCHAR = 114, HOST_INTERVAL = 115, HOST_LOB_STRING = 116,
    HOST_INT8 = 117, HOST_COLLECTION = 118, HOST_LVARCHAR = 119, HOST_FIXBIN = 120,
    HOST_VARBIN = 121, HOST_BOOLEAN = 122, HOST_ROW = 123, HOST_LVARCHAR_PTR = 124,
    HOST_BIGINT = 125
};
#define HOST_FIRST 100
#define HOST_LAST 125
#define HOST_COUNT 26

/* Operation classes (sql_type_op_class). */
#define OPC_CHAR 0x1
#define OPC_SMALLINT 0x2
#define OPC_INTEGER 0x4
#define OPC_FLOAT 0x8
#define OPC_MONEY 0x10
#define OPC_DATE 0x20
#define OPC_DECIMAL 0x40
#define OPC_DATETIME 0x80
#define OPC_INTERVAL 0x100
#define OPC_SMALLFLOAT 0x200
#define OPC_NCHAR 0x400
#define OPC_INT8 0x800
#define OPC_BIGINT 0x1000

/* Bits of the general block's flags word owned by the value types: the
** USE_DTENV switch (read, on) and the QRV_USE_PREC_16 switch (on, read). */
#define RT_GF_DTENV_READ 0x20
#define RT_GF_DTENV_ON 0x40
#define RT_GF_PREC16_ON 0x80
#define RT_GF_PREC16_READ 0x100

/* Value errors of this file. */
#define RT_E_BADQUAL (-1268)

/* Where the large-object layer's records keep what the NULL patterns
** touch: the locator's 32-bit NULL indicator (after the 16-bit kind and its
** 32-byte per-kind part), the collection descriptor's 32-bit flags word, and
** the 16-bit flags that lead a variable-length data descriptor. */
#define RT_LOC_NULL_IND_OFFSET 40
#define RT_COLL_FLAGS_OFFSET 32
/* Bytes of a collection or row descriptor: what a program's variable holds,
** so what is copied between it and a value record (no more). */
#define RT_COLL_DESC_SIZE 96
#define RT_COLL_FLAG_NULL 0x4
#define RT_VARBIN_FLAG_NULL 0x2

/* The BYTE/TEXT value descriptor in host order; on the wire and on disk the
** same fields, big-endian, in 56 bytes. The fourth 16-bit field (offset 38)
** holds the flags: 0x1 NULL, 0x10 passed on to the receiving locator. */
typedef struct blob_desc_t {
    int16_t f16a[2];
    int32_t f32a[7];
    int16_t f16b[4];
    int32_t f32b[4];
} blob_desc_t;
#define BLOB_FLAG_NULL 0x1
static_assert(sizeof(blob_desc_t) == 56, "blob_desc_t is 56 bytes");
static_assert(offsetof(blob_desc_t, f16b) + 3 * sizeof(int16_t) == 38, "blob_desc_t flags at 38");

extern "C" {

/* Constant per-type tables: the host type of each SQL type (-1: none), the
** SQL type of each host type (indexed by code - 100) and the operation
** class of each SQL type. */
extern const int32_t sql_to_ctype_map[SQL_TYPE_COUNT];
extern const int16_t ctype_to_sql_map[HOST_COUNT];
extern const int32_t sql_type_op_class[SQL_TYPE_COUNT];

/* The type's name by the low byte of code; "" for codes without a name and
** above 53. */
const char *sql_type_name(int32_t code);
/* sql_type_name, or when that is empty the name of a built-in extended
** type by the low byte of xid; "" when neither names one. */
const char *sql_type_name_ext(int32_t code, int32_t xid);
/* The code of a type name, which is upper-cased in place; -1 for an
** unknown name or a null pointer. */
int32_t sql_type_from_name(char *name);
/* Display width of a value of type code with declared length (or
** precision-and-scale word, or qualifier); 0 when the client locale cannot
** be readied. */
int32_t sql_type_width(int32_t code, int32_t length);
/* Width of a DATE in the date format in force; 0 when there is none. */
int32_t sql_date_text_width(void);
/* Bytes a program variable of the SQL or host type occupies. */
int32_t sql_type_mem_size(int32_t code, int32_t length);
/* offset rounded up to the type's alignment; 0 for codes 40, 41, 120, 121. */
int32_t sql_type_align(int32_t offset, int32_t code);
/* 0..53 unchanged, 102 gives 2, other host codes their SQL type, else -1. */
int32_t sql_type_from_ctype(int32_t code);
/* 102 gives 103, 0..53 their host type, anything else unchanged. */
int32_t sql_type_to_ctype(int32_t code);
/* 1 when the program memory at p holds the type's NULL pattern, else 0. */
int32_t is_null_value(int32_t code, const void *p);
/* Stores the type's NULL pattern at p; 0. */
int32_t set_null_value(int32_t code, void *p);
/* Clears v and makes it a NULL of the code's low byte (the large-object
** descriptor's NULL flag set; the _collection form sets the collection
** descriptor's NULL flag instead). */
void value_init_null(rt_value_t *v, int32_t code);
void value_init_null_collection(rt_value_t *v, int32_t code);
/* 0 when qual is a valid qualifier (interval 1: INTERVAL, 0: DATETIME);
** else -1268, also stored as the thread's conversion error. */
int32_t rt_qualifier_check(int32_t interval, int32_t qual);

/* The USE_DTENV switch of the calling thread (read once per thread; on when
** the variable is exactly "1"); 0 without thread state. */
int32_t rt_use_dtenv(void);
int32_t rt_use_dtenv_state(rt_thread_block_t *block);
}

#endif
