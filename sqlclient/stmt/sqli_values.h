/*
** Input values on the wire: the body of message 5 (and of message 33), one
** encoded value from a host variable or from an SQL value record, the wire
** type of a host variable, texts in the database code set, variable-length
** data, the checks that run before values are sent, the size stripping of
** LVARCHAR type names and the type-support test.
**
** A message of values is encoded whole into scratch memory and handed to
** the stream only when every value is checked and converted: a value that
** fails leaves no byte of its message in the send buffer.
*/
#ifndef SQLCLIENT_STMT_SQLI_VALUES_H
#define SQLCLIENT_STMT_SQLI_VALUES_H

#include <cstdint>

struct CvoConverter;

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_value.h"

#define SQLI_E_SMALLFLOAT_VALUE (-1222)
#define SQLI_E_FLOAT_VALUE (-1223)
#define SQLI_E_CHAR_TOO_LONG (-1279)
#define SQLI_E_BAD_HOSTVAR (-486)
#define SQLI_E_INT_RANGE (-1215)
#define SQLI_CHAR_LIMIT 32767

/* The thread's count of BYTE/TEXT input values of the last values message
** (not NULL): message 41 sends that many values' data after the request. */
#define SQLI_BLOB_INPUTS(st) ((st)->stmt_w2)

/* Message 5 when code is 5, else the body only (count and values): from
** list's entries, or, when list has a count but no entries, from records
** (count of them). The thread's sqlcode: 0, or the error that stopped the
** encoding, in which case nothing was written. */
int32_t sqli_put_bind_values(int32_t code, const sqlda *list, rt_value_t *records, rt_sql_state_t *state);

/* Message 33: the caller's i16 value, the count and the values of records. */
int32_t sqli_put_values_request(int32_t value, int32_t count, rt_value_t *records, rt_sql_state_t *state);
/* Test hook: with on 0, lists of the common host types take the general
** loop too (1, the default: the quick loop), so that tests hold the quick
** loop's messages to the general loop's. */
void sqli_values_quick_set(int32_t on);

/* One value from a host variable (indicator may be null), or from a value
** record, written to the stream: 0 or the error (nothing written then). */
int32_t sqli_put_hostvar(sqlvar *var, int32_t type, const int16_t *indicator, rt_sql_state_t *state);
int32_t sqli_put_value(rt_value_t *value, int32_t dfloat, rt_sql_state_t *state);
int32_t sqli_put_value_record(rt_value_t *value, int32_t dfloat, rt_sql_state_t *state);

/* The SQL type of a host type word (-1 for none); *wire gets the type the
** server is to see, also written as i16 when write is set. */
int32_t sqli_put_wire_type(int32_t type_word, const void *data, int16_t *wire, int32_t write, int32_t extid,
                           rt_sql_state_t *state);

/* A text in the database code set: without len_flag an i16 length, the
** bytes and the pad; with it an i32 (flag32) or i16 length and, when the
** length is not 0, the bytes and pad. char_flag applies the CHAR limit.
** 0, or the locale error (the text then goes unconverted). */
int32_t sqli_put_text_value(const char *bytes, int32_t len, int32_t len_flag, int32_t flag32,
                            rt_sql_state_t *state, int32_t char_flag);

/* i32 length and the bytes with pad of a variable-length descriptor: 0 or
** -486 for a length below 0 or above its size (nothing written). */
int32_t sqli_put_vardata(const rt_var_desc_t *desc, rt_sql_state_t *state);

/* 0, or -1222 / -1223 (also set as sqlcode) for a SMALLFLOAT / FLOAT value
** that is not finite. */
int32_t sqli_check_float_values(int32_t count, const sqlvar *vars, rt_sql_state_t *state);

/* Removes the size that follows each "lvarchar" (found without regard to
** ASCII case) written as blanks, '(', blanks and digits, ')'. */
void sqli_strip_lvarchar_size(char **name);

/* 1 when the server's capability bytes take the type, else 0. */
int32_t sqli_type_supported(const uint8_t *caps, int32_t type_word, int32_t extid);

/* ---- scratch messages (for the encoders of messages 5, 33 and 100) ----
** A message is built in scratch memory and handed to the stream whole, so
** that a value that fails midway leaves nothing in the send buffer (the
** values messages are built behind the send cursor when the buffer has the
** room, and the cursor moves only once the message is whole). */
typedef struct sqli_scratch_t {
    uint8_t *data;
    int64_t len;
    int64_t cap;
    int32_t error;     /* -406 once memory ran out; nothing more is added */
    int32_t ctx_ready; /* 1 once to_db is looked up for this message */
    struct CvoConverter *to_db; /* the client-to-database converter, or null */
    int32_t borrowed;  /* 1 while data is the stream's send buffer at its cursor
                       ** (the values messages only; see sqli_values.cpp) */
} sqli_scratch_t;
void sqli_scratch_short(sqli_scratch_t *e, int32_t value);
void sqli_scratch_long(sqli_scratch_t *e, int32_t value);
/* A text converted to the database code set: i16 length, bytes, pad. 0 or
** the locale error (the text then goes unconverted). */
int32_t sqli_scratch_text(sqli_scratch_t *e, const char *bytes, int32_t len, rt_sql_state_t *state);
/* Hands the message to the stream of state's connection: 0 or -1. */
int32_t sqli_scratch_send(sqli_scratch_t *e, rt_sql_state_t *state);
void sqli_scratch_free(sqli_scratch_t *e);
/* The SQL type of a host type word (-1 for none) and, in *wire, the type
** the server is to see; nothing written. */
int32_t sqli_wire_type_of(int32_t type_word, int32_t extid, rt_sql_state_t *state, int16_t *wire);

/* Checks of collection and row values before they are sent (the
** collection layer's): 0 or the sqlcode; and a variable's type text (a new
** string the caller frees, or null). */
int32_t rt_coll_check_values(int32_t count, const sqlvar *vars, rt_sql_state_t *state);
int32_t rt_coll_check_short_idents(int32_t count, const sqlvar *vars, rt_sql_state_t *state);
char *rt_coll_type_text(const sqlvar *var, rt_sql_state_t *state);

#endif
