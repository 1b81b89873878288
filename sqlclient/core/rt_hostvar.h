/*
** Host-variable value transfer for the statement layer: reading a host
** variable with its indicator into a typed value, writing a typed value
** back, reading and storing indicator variables of any host type,
** converting between any two host or SQL type codes in one call, storing
** a value as a column's row image, the storage length of a column by type,
** and the length at which a multibyte character value may be cut.
*/
#ifndef SQLCLIENT_CORE_RT_HOSTVAR_H
#define SQLCLIENT_CORE_RT_HOSTVAR_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_value.h"

/* A host variable as the statement layer describes it. */
typedef struct rt_hostvar_t {
    int16_t type;        /* low byte: the host or SQL type code (200 and up: by reference) */
    int32_t length;
    void *data;
    int16_t *indicator;  /* a 16-bit indicator variable, or null */
    int16_t ind_type;    /* an indicator that is itself a typed variable */
    int16_t ind_length;
    void *ind_data;
} rt_hostvar_t;

#define RT_HOSTREF_FIRST 200
#define RT_E_IND_RANGE (-456)
#define RT_E_CONVERT_ANY (-486)

/* The variable with its indicator as a typed value: 0 or a negative error;
** -1 for a by-reference type while the by-reference switch is off (and, in
** the _api form, without client state). */
int32_t rt_hostvar_get_value(const rt_hostvar_t *hv, rt_value_t *value, rt_thread_block_t *block);
int32_t rt_hostvar_get_value_api(const rt_hostvar_t *hv, rt_value_t *value);
/* Writes value into the variable; *indicator (may be null) receives the
** indicator. 0 or a negative error, also left as the conversion error; the
** _api form gives -1 without client state. */
int32_t rt_value_to_hostvar(const rt_value_t *value, const rt_hostvar_t *hv, int16_t *indicator,
                            rt_thread_block_t *block);
int32_t rt_value_to_hostvar_api(const rt_value_t *value, const rt_hostvar_t *hv, int16_t *indicator);
/* An indicator held in a variable of any host type and length, as a 16-bit
** value into *out; nothing when length is 0 (or, _api, without state). */
void rt_indicator_read(int32_t type, const void *data, int32_t length, int16_t *out, rt_thread_block_t *block);
void rt_indicator_read_api(int32_t type, const void *data, int32_t length, int16_t *out);
/* Stores an indicator value into a variable of the host type: 0, -456 when
** it does not fit, another conversion error, -1 without client state; a
** length of 0 stores nothing. */
int32_t rt_indicator_store(int32_t value, int32_t type, void *addr, int32_t length);
/* Converts between two host or SQL typed variables: 0, or a negative error
** that is also recorded as the sqlcode (-486 for a type -1, a by-reference
** type while the switch is off, or a source that cannot be read). */
int32_t rt_convert_any(const void *src, int32_t src_type, int32_t src_len, void *dst, int32_t dst_type,
                       int32_t dst_len, rt_thread_block_t *block);
/* The same, with the indicator the conversion gives into *indicator: 0, -1
** for a NULL, or a character value's full length when it was cut to fit. */
int32_t rt_convert_any_ind(const void *src, int32_t src_type, int32_t src_len, void *dst, int32_t dst_type,
                           int32_t dst_len, int16_t *indicator, rt_thread_block_t *block);
/* Stores value as the row image of a column (type with 0x100, length a),
** choosing the stored type and computing the length word for opaque,
** LVARCHAR, collection and padded VARCHAR columns. 0 or the error of
** value_to_stored, also left as the conversion error. */
int32_t rt_value_to_column_image(rt_value_t *value, void *dst, int32_t column_type, int32_t a,
                                 int32_t length_rule, int32_t declared_type, int32_t declared_length,
                                 int32_t char_length, rt_sql_state_t *state);
/* Bytes a value of type t takes in a row image; *word receives the length
** word stored with the column. */
int32_t rt_type_storage_length(int32_t use_declared, int32_t declared_type, int32_t t, int32_t declared_length,
                               int32_t char_length, int32_t qualifier, int32_t *word);
/* The length to keep of n bytes of text under the limit m, never splitting
** a character of the database locale: 0 with the length in *out, or the
** sqlcode after recording -1279 when the connection refuses truncation. */
int32_t rt_mb_truncate_length(const char *text, int32_t n, int32_t m, int32_t *out, rt_sql_state_t *state);
/* For a NULL host value only: its old length into *old_length and its
** length set to new_value; for DATETIME and INTERVAL with data the leading
** qualifier too. 0, or -1 (nothing changed) when the value is not NULL. */
int32_t rt_null_hostvar_relength(void *unused, int32_t *old_length, int16_t *old_qualifier, int32_t new_value,
                                 int32_t type, rt_hostvar_t *hv);

#endif
