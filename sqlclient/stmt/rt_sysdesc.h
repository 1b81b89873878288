/*
** System descriptor areas: descriptor areas that the runtime allocates and
** names for a program (ALLOCATE, DEALLOCATE, GET and SET DESCRIPTOR), the
** item lists through which the program reads and fills them, and the value
** buffers the runtime owns in their entries. The item lists, counts, names
** and lengths come from the program and are checked before use; what an
** entry owns is written in its sqlvflags and nowhere else.
*/
#ifndef SQLCLIENT_STMT_RT_SYSDESC_H
#define SQLCLIENT_STMT_RT_SYSDESC_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"

/* One system descriptor area, one zeroed allocation: this header, then
** sqldalloc sqlvar entries, then one 16-bit indicator slot per entry
** (each entry's sqlnull points at its slot). */
typedef struct rt_sysdesc_t {
    sqlda sd_area;
} rt_sysdesc_t;

/* The largest count of entries: sqld and sqldalloc are 16 bits. */
#define RT_SYSDESC_MAX 32767

/* sqlvflags of an entry of a system descriptor area. */
#define RT_SD_OWN_VALUE 0x1     /* sqlvalue is the runtime's */
#define RT_SD_OWN_INDVALUE 0x2  /* sqlindvalue is the runtime's */
#define RT_SD_OWN_NAME 0x4      /* sqlname is the runtime's copy */
#define RT_SD_OWN_EXTOWNER 0x8  /* sqlextowner is the runtime's copy */
#define RT_SD_OWN_EXTNAME 0x10  /* sqlextname is the runtime's copy */
#define RT_SD_LEN_FROM_DATA 0x20 /* the next DATA without a length sets sqllen */
#define RT_SD_VARDESC 0x80      /* the value is a var_desc_t (DATA given as host type 124) */
#define RT_SD_NOTNULL_LV 0x100  /* NOT NULL of an LVARCHAR column */

/* One item request of GET or SET DESCRIPTOR. */
typedef struct descr_item_t {
    void *host_addr;    /* the program's variable */
    int16_t item;       /* 1 to 18 */
    int16_t host_type;  /* host or SQL type code, by-reference codes 200 and up */
    int32_t host_len;
    int16_t qualifier;  /* DATETIME or INTERVAL qualifier for host types 112, 115 */
} descr_item_t;

/* The older interface's item: a 16-bit host length. */
typedef struct descr_item_short_t {
    void *host_addr;
    int16_t item;
    int16_t host_type;
    int16_t host_len;
    int16_t qualifier;
} descr_item_short_t;

extern "C" {
/* The four operations. Each clears the sqlca, records its failure there
** and returns the thread's SQLCODE (0 on success); the wrappers return -1
** without client state. name: the program's text (trailing blanks do not
** count, the area is found under the text exactly as given). */

/* ALLOCATE DESCRIPTOR with count entries (1 to 32767, else -470): -471 no
** or empty name, -483 over 128 characters, -480 name in use, -406. */
int32_t rt_descr_allocate(const char *name, int32_t count);
int32_t rt_descr_allocate_st(const char *name, int32_t count, rt_thread_block_t *block);
/* DEALLOCATE DESCRIPTOR: frees every buffer the runtime owns in the area.
** -471, -469 (no such area). */
int32_t rt_descr_deallocate(const char *name);
int32_t rt_descr_deallocate_st(const char *name, rt_thread_block_t *block);
/* GET DESCRIPTOR of entry index (1 to sqldalloc; -1 the count into the
** first item, whose item code must be 0) into the items' variables. The
** list ends before an item code 0. standard: types in the standard SQL
** numbering. The first argument is not read. */
int32_t rt_descr_get(int32_t unused, const char *name, int32_t index, descr_item_t *items, int32_t standard);
int32_t rt_descr_get_st(int32_t unused, const char *name, int32_t index, descr_item_t *items, int32_t standard,
                        rt_thread_block_t *block);
/* SET DESCRIPTOR: as GET, from the items' variables; the list ends before
** a host type 0. */
int32_t rt_descr_set(int32_t unused, const char *name, int32_t index, descr_item_t *items, int32_t standard);
int32_t rt_descr_set_st(int32_t unused, const char *name, int32_t index, descr_item_t *items, int32_t standard,
                        rt_thread_block_t *block);

/* A zeroed value buffer for an entry of that sqltype (flag bits included),
** length and source type into *out: a var_desc_t owned by the runtime for
** a variable-length user-defined type (40) or host type 121, else
** max(memory size, length + 1) bytes. 0, -486 (no size for the type),
** -406. The sqlca is not touched. */
int32_t descr_item_alloc_value(void **out, int32_t sqltype, int32_t length, int32_t srctype);
/* Frees the entry's value when the runtime owns it (RT_SD_OWN_VALUE), by
** what it holds: var_desc_t with its data, collection or row variable,
** BYTE/TEXT locator with the memory buffer the runtime made for it, or a
** plain buffer. sqlvalue becomes null and the bit is cleared. */
void descr_item_free_value(sqlvar *entry, rt_thread_block_t *block);
/* descr_item_free_value for the calling thread; nothing without state. */
void descr_item_free_value_cur(sqlvar *entry);
/* Copies text (null: empty) into the item's variable as a character
** string; -477 recorded when the variable is shorter. 0 or the
** conversion's error. */
int32_t descr_text_to_host(const char *text, const descr_item_t *item, rt_thread_block_t *block);
/* A new text of host_len + 1 bytes holding the item's variable converted
** as a character string into *out. 0, -406 or the conversion's error (the
** SQLCODE). */
int32_t descr_text_from_host(char **out, const descr_item_t *item, rt_sql_state_t *state);
/* A new descr_item_t list (ended by an all-zero entry) from a short list
** (ended before an entry whose item code and host type are both 0). A null
** list: 0 and *out untouched. 0 or -1 (-406 recorded). count_hint unused. */
int32_t descr_items_widen(const descr_item_short_t *list, descr_item_t **out, int32_t count_hint);
}

#endif
