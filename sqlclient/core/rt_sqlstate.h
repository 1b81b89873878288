/*
** SQLSTATE and the diagnostics area of the client runtime: the condition
** records of a thread that GET DIAGNOSTICS reads back, the SQLSTATE of an
** SQL error number from the error-to-SQLSTATE map file ("cvembmsg.pam" for
** the client, "vembmsg.pam" for the server), the warning SQLSTATEs of
** replies and operations, and conditions a server reports with its own
** SQLSTATE.
*/
#ifndef SQLCLIENT_CORE_RT_SQLSTATE_H
#define SQLCLIENT_CORE_RT_SQLSTATE_H

#include <cstddef>
#include <cstdint>

#include "sqlclient/core/rt_thread.h"

#define RT_DIAG_MSG_MAX 8192
#define RT_E_DIAG_INVALID (-489)  /* GET DIAGNOSTICS: bad item or record number */
#define RT_E_MAP_MAGIC (-498)     /* map file not of the expected layout */
#define RT_E_CLIENT_MAP (-1829)   /* client map file not found or not opened */
#define RT_E_SERVER_MAP (-1833)   /* server map file not found or not opened */
#define RT_E_SERVER_STATE (-937)  /* the server sends this error's SQLSTATE separately */

/* Flag of the SQL state's flags word: the current statement is a REVOKE. */
#define RT_SF_REVOKE 0x40

/* One condition record. */
typedef struct rt_diag_record_t {
    char sqlstate[12];     /* empty when the code gives the SQLSTATE */
    int32_t code;          /* 0 for a condition given by SQLSTATE alone */
    char server[256];
    char connection[256];
    int32_t msg_len;       /* a server's own message text */
    char msg[RT_DIAG_MSG_MAX];
    char sqlerrm[256];     /* sqlerrm when the record was made */
} rt_diag_record_t;

/* The diagnostics area: header and records in one allocation; the capacity
** (a multiple of 8) is kept in the SQL state. */
typedef struct rt_diag_area_t {
    int32_t count;
    rt_diag_record_t *records;
    /* The most records the area held since it was last cleared, when the
    ** count fell back below it (the warnings that gave way to an error stay
    ** written behind the count): a clear wipes max(used, count, 1) records,
    ** every one behind them being untouched since the clear before. */
    int32_t used;
} rt_diag_area_t;

static_assert(offsetof(rt_diag_record_t, code) == 12, "rt_diag_record_t");
static_assert(sizeof(rt_diag_record_t) == 8980, "rt_diag_record_t size");

/* An entry of the error-to-SQLSTATE map. */
typedef struct rt_sqlstate_entry_t {
    int32_t code;
    char sqlstate[6];
    int32_t msgno;   /* message number of the condition's text */
} rt_sqlstate_entry_t;

/* Map file layout: "vemb00", a 4-byte big-endian count, then 13-byte
** records (code, message number, five SQLSTATE characters), codes
** descending. */
#define RT_MAP_MAGIC "vemb00"
#define RT_MAP_HEADER 10
#define RT_MAP_RECORD 13

/* An item of GET DIAGNOSTICS, built by the statement layer; item 0 ends a
** list. */
typedef struct rt_diag_item_t {
    void *address;      /* the host variable */
    int16_t item;       /* item code */
    int16_t host_type;  /* host_type_code of the variable */
    int32_t length;     /* the variable's length */
    void *reserved[2];
} rt_diag_item_t;

/* Statement items and condition items. */
enum {
    RT_DI_NUMBER = 1, RT_DI_MORE = 2, RT_DI_RETURNED_SQLSTATE = 3, RT_DI_CLASS_ORIGIN = 4,
    RT_DI_SUBCLASS_ORIGIN = 5, RT_DI_MESSAGE_TEXT = 6, RT_DI_MESSAGE_LENGTH = 7, RT_DI_ROW_COUNT = 8,
    RT_DI_SERVER_NAME = 9, RT_DI_CONNECTION_NAME = 10, RT_DI_CODE = 11
};

/* SQLSTATE "00000", the per-statement flags cleared and, unless the sqlca
** is still cleared, the area made when missing and emptied. 0, or -1 when
** the area cannot be made (-406 recorded). */
int32_t rt_diag_reset(rt_sql_state_t *state);
/* Adds or merges the record of the current SQLCODE; 0 or -1. */
int32_t rt_diag_record(rt_sql_state_t *state);
/* Adds a condition given by SQLSTATE alone (once per SQLSTATE); 0 or -1. */
int32_t rt_diag_add(const char *sqlstate, rt_sql_state_t *state);
/* A server's error reply with its SQLSTATE and optional text, on the
** calling thread; 0, or -1 without SQL state or room. */
int32_t rt_diag_add_server_error(const char *sqlstate, int32_t length, const char *text);
/* The warning conditions of a reply's warning bits (0x1 to 0x20). */
void rt_diag_add_warnings(int32_t bits, rt_sql_state_t *state);
/* One warning: 1 "01004", 3 "01I09", 4 "01I07", 5 "01I08"; others add
** nothing. 0, or -1 without SQL state. */
int32_t rt_diag_add_warning_code(int32_t code, rt_thread_block_t *block);
int32_t rt_add_warning(int32_t code);
/* SQLSTATE from SQLCODE; 0 or -1. A map file that cannot be read leaves
** SQLCODE alone: SQLSTATE becomes "QV001" and a record of the map's error
** is added. */
int32_t rt_sqlstate_update(rt_sql_state_t *state);
/* Writes the SQLSTATE of code into out (6 bytes) and returns the message
** number of its text, 0 when there is none, -1 when the map cannot be
** loaded (out "QV001"; with a state, the failure is recorded as in
** rt_sqlstate_update). given: the condition's own SQLSTATE, for code 0. */
int32_t rt_sqlstate_of_error(char *out, int32_t code, const char *given, rt_sql_state_t *state);
/* 's' selects "vembmsg.pam", 'c' "cvembmsg.pam" (dropping a loaded table
** when the name changes); 0, or -1 for another letter. */
int32_t rt_sqlstate_map_select(int32_t letter);
/* Reads the current map file into a new table (freed with free) and its
** count; 0, or -1 with the failure recorded for the block's SQL state. */
int32_t rt_sqlstate_map_load(rt_sqlstate_entry_t **table, int32_t *count, rt_thread_block_t *block);
/* Frees the loaded table; the next lookup loads the map again. */
void rt_sqlstate_map_free(void);
/* Index of code in a table sorted by code descending, or -1. */
int32_t rt_sqlstate_map_index(int32_t code, int32_t count, const rt_sqlstate_entry_t *table);
/* Message number of a warning SQLSTATE, else 0. */
int32_t rt_warning_msgno(const char *sqlstate);
/* Record index (from 0): its code and, for code 0, its SQLSTATE into out
** (6 bytes). 0, or -1 with -489 recorded for an index outside the
** records. */
int32_t rt_diag_get_code(int32_t index, char *out, int32_t *code, rt_sql_state_t *state);
/* The message text of code with its first placeholder ('%' and the letter
** after it) replaced by insert, into out of size bytes (at most 360 are
** used); the length written. */
int32_t rt_msg_with_insert(int32_t code, char *out, int32_t size, const char *insert);
/* The same for a given text instead of the catalog's. */
int32_t rt_msg_insert_text(const char *text, char *out, int32_t size, const char *insert);
/* GET DIAGNOSTICS: record -1 fills statement items, 1 to the record count
** condition items. Returns SQLCODE, or -1 (-489 recorded for a bad item or
** record number; no SQL state). */
int32_t rt_get_diagnostics(void *unused, const rt_diag_item_t *items, int32_t record, rt_thread_block_t *block);
int32_t rt_get_diagnostics_api(void *unused, const rt_diag_item_t *items, int32_t record);
void rt_mark_nonansi_stmt(rt_sql_state_t *state);
void rt_mark_revoke_stmt(rt_sql_state_t *state);
void rt_mark_connect_stmt(rt_sql_state_t *state);
/* Copies the server and connection names (null: empty) into the state. */
void rt_set_diag_conn_names(const char *server, const char *connection, rt_sql_state_t *state);

/* The records of the calling thread's area (null and 0 without one), for
** readers in the runtime. */
rt_diag_area_t *rt_diag_area(rt_sql_state_t *state);

#endif
