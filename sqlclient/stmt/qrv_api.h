/*
** The public entry layer of the client runtime: the flat set of qrv_
** functions that programs call, each running one body of the runtime (its
** name with a leading rt_ dropped). Plain entries take their body's
** arguments and return its result unchanged; the by-reference entries run
** their body with the thread's by-reference mode flag set; the stream
** entries work on the SQLI stream of the thread's current connection; the
** address entries hand out process-wide settings and records. What each
** kind does, and the entries with rules of their own, are listed in
** docs/public-entries.md. The entries trust their bodies to check their
** arguments; they add no checks of their own beyond the state they need.
*/
#ifndef SQLCLIENT_STMT_QRV_API_H
#define SQLCLIENT_STMT_QRV_API_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "asf/al/asfapi.h"
#include "genlib/rdatefmt.h"
#include "oslib/nt_uid.h"
#include "oslib/os_string.h"
#include "registry/reg_layer.h"
#include "sqlclient/complex/rt_blob.h"
#include "sqlclient/complex/rt_collstmt.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/complex/rt_xa.h"
#include "sqlclient/core/rt_blobdesc.h"
#include "sqlclient/core/rt_conncalls.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_msgcat.h"
#include "sqlclient/core/rt_settings_record.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_colimage.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_hostref_iface.h"
#include "sqlclient/stmt/rt_hostref_stmt.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/rt_static.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/stmt/stmt_scan.h"
#include "sqlclient/types/rt_clock.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dec_text.h"
#include "sqlclient/types/rt_dtarith.h"
#include "sqlclient/types/rt_dtformat.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_floattext.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_match.h"
#include "sqlclient/types/rt_nls.h"
#include "sqlclient/types/rt_numfmt.h"
#include "sqlclient/types/rt_numtext.h"
#include "sqlclient/types/rt_stored.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_valfn.h"
#include "sqlclient/types/rt_value_as.h"
#include "sqlclient/types/rt_value_deps.h"
#include "sqlclient/types/rt_value_text.h"
#include "sqlclient/types/stored_form.h"

extern "C" {

/* ---- Value library (108): plain entries, each running the value body of
** its name (a leading rt_ dropped) ---- */

int qrv_byte_compare(const void *a, const void *b, int32_t n);
/* Works on *d itself, so a caller that still needs the unfitted number must take a copy with
   qrv_dec_copy first. */
int32_t qrv_dec_fit_precision(dec_t *d, int32_t target);
int32_t qrv_dec_add(const dec_t *a, const dec_t *b, dec_t *out);
int32_t qrv_dec_compare(const dec_t *a, const dec_t *b);
/* Source first, destination second, the reverse of memcpy. The const on from makes the compiler
   catch a swap only when the real source is a const object. */
void qrv_dec_copy(const dec_t *from, dec_t *to);
int32_t qrv_dec_from_text(const char *text, int32_t len, struct dec_t *out);
int32_t qrv_dec_from_double(double x, dec_t *out);
/* The parameter is a double, so a float argument is widened before the call; the separate entry
   exists beside qrv_dec_from_double with the same signature, and the compiler cannot tell a
   mix-up. */
int32_t qrv_dec_from_float(double x, dec_t *out);
int32_t qrv_dec_from_short(int32_t v, dec_t *out);
int32_t qrv_dec_from_long(int32_t v, dec_t *out);
int32_t qrv_dec_div(const dec_t *a, const dec_t *b, dec_t *out);
/* The number comes back in three parts: digits as the returned text, the decimal point through dp
   and the sign through neg. All three are needed to rebuild it. */
char *qrv_dec_to_digits(const struct dec_t *value, int32_t count, int32_t *dp, int32_t *neg);
char *qrv_dec_to_digits_frac(const struct dec_t *value, int32_t count, int32_t *dp, int32_t *neg);
int32_t qrv_dec_mul(const dec_t *a, const dec_t *b, dec_t *out);
int32_t qrv_dec_precision_scale(const dec_t *d);
/* Changes *d in place and returns nothing, so there is no status to test. qrv_dec_trunc has the
   same shape. */
void qrv_dec_round(dec_t *d, int32_t places);
int32_t qrv_dec_sub(const dec_t *a, const dec_t *b, dec_t *out);
int32_t qrv_dec_to_text(const struct dec_t *value, char *field, int32_t width, int32_t places);
int32_t qrv_dec_to_double(const dec_t *d, double *out);
/* Despite the name, out points at an int32_t. Passing the address of a 16-bit variable through a
   cast would let the store run over the bytes beside it. */
int32_t qrv_dec_to_short(const dec_t *d, int32_t *out);
int32_t qrv_dec_to_long(const dec_t *d, int32_t *out);
void qrv_dec_trunc(dec_t *d, int32_t places);
int32_t qrv_dtime_current(dtime_t *value);
int32_t qrv_dtime_from_text(const char *text, dtime_t *out);
int32_t qrv_dtime_from_formatted_text(const char *text, const char *format, dtime_t *value);
/* No qualifier is passed, so the wanted field range has to be set in *out before the call; out is
   input as well as output. The digits form, qrv_dtime_digits_extend, takes both qualifiers as
   arguments instead. */
int32_t qrv_dtime_extend(const dtime_t *in, dtime_t *out);
/* There is no length argument, so the caller must supply a buffer large enough for the longest
   text of the value's qualifier. The formatted variant below takes the buffer's length. */
int32_t qrv_dtime_to_text(const dtime_t *value, char *buf);
int32_t qrv_dtime_to_formatted_text(const dtime_t *value, char *buf, int32_t length,
    const char *format);
int32_t qrv_intv_from_text(const char *text, intrvl_t *out);
int32_t qrv_intv_from_formatted_text(const char *text, const char *format, intrvl_t *value);
int32_t qrv_intv_to_text(const intrvl_t *value, char *buf);
int32_t qrv_intv_to_formatted_text(const intrvl_t *value, char *buf, int32_t length,
    const char *format);
/* len bounds the fixed-size field that is read, not the output. Nothing tells the body how large
   out is, so size it for the whole field and a terminator. */
void qrv_ld_fixchar(const char *field, int32_t len, char *out);
/* The NULL answer travels apart from the number, so test *is_null before using the returned
   double. */
double qrv_ld_double_or_null(const void *src, int16_t *is_null);
/* n is the size of the stored field and must be the n that qrv_dec_store was given, since the
   bytes are passed without any length of their own. */
int32_t qrv_dec_load(const uint8_t *bytes, int32_t n, dec_t *out);
/* The stored SMALLFLOAT widened to a double, *is_null its NULL flag. */
double qrv_ld_float_or_null(const void *src, int16_t *is_null);
/* Most significant byte first whatever the host's own order: the bytes 0, 0, 1, 2 give 1 * 256 + 2
   = 258. qrv_st_int4_be is the reverse. */
int32_t qrv_ld_int4_be(const void *src);
void qrv_value_init_null(rt_value_t *v, int32_t code);
/* data is untyped, so type and length alone tell how the host variable is read; both must describe
   the variable really passed. */
int32_t qrv_host_to_value(const void *data, int32_t type, rt_value_t *value, int32_t length,
    const int16_t *indicator);
int32_t qrv_date_to_text(int32_t day, char *buf);
int32_t qrv_date_weekday(int32_t day);
/* Here the result comes first and the mask before the text, while qrv_date_from_text takes the
   text first and the result last. Mask and text are both const char *, so a swap compiles. */
int32_t qrv_date_from_text_mask(int32_t *out, const char *mask, const char *text);
/* The text is changed where it stands, so it must be writable and NUL-terminated; a string literal
   will not do. The same holds for qrv_uppercase. */
void qrv_lowercase(char *text);
/* A bare dec_t does not say which fields its digits stand for, so the qualifier q comes beside it.
   The dtime_t entries need no such argument. */
int32_t qrv_dtime_digits_to_text(const dec_t *value, int32_t q, char *buf);
int32_t qrv_date_to_text_mask(int32_t day, const char *mask, char *buf);
/* The decimal, double and long mask entries differ only in the C type of the number. None takes
   the size of buffer, so the caller sizes it from the mask. */
int32_t qrv_dec_to_text_mask(const struct dec_t *value, const char *mask, char *buffer);
int32_t qrv_double_to_text_mask(double value, const char *mask, char *buffer);
int32_t qrv_long_to_text_mask(int32_t value, const char *mask, char *buffer);
/* code alone decides how the bytes at p are read. It must be the code of the object's real type,
   the same one given to qrv_set_null_value, or the test looks at the wrong width or pattern. */
int32_t qrv_is_null_value(int32_t code, const void *p);
int32_t qrv_date_to_mdy(int32_t day, date_mdy_t *out);
int32_t qrv_dbnls_init(void);
int32_t qrv_date_is_leap_year(int32_t year);
int32_t qrv_date_from_mdy(const date_mdy_t *mdy, int32_t *out);
int32_t qrv_dbmoney_load(void);
int32_t qrv_set_null_value(int32_t code, void *p);
int32_t qrv_date_from_text(const char *text, int32_t *out);
int32_t qrv_dtime_digits_from_text(const char *text, dec_t *out, int32_t q);
int32_t qrv_date_today(int32_t *out);
int32_t qrv_sql_type_from_ctype(int32_t code);
const char *qrv_qualifier_field_name(int32_t code);
/* The offset comes first and the type code second, whereas the size, width and name entries begin
   with the code. Both are int32_t, so a swap compiles silently. */
int32_t qrv_sql_type_align(int32_t offset, int32_t code);
int32_t qrv_sql_type_mem_size(int32_t code, int32_t length);
const char *qrv_sql_type_name(int32_t code);
int32_t qrv_sql_type_width(int32_t code, int32_t length);
void qrv_uppercase(char *text);
/* The caller chooses the wildcards: '%' for many and '_' for one give the characters of SQL's
   LIKE. The two share a type, so their order has to be watched. */
int32_t qrv_wildcard_match_mb(const char *text, const char *pattern, gl_wchar_t many,
    gl_wchar_t one);
/* The reverse of qrv_ld_fixchar: len is the size of the field being written, and the field should
   be treated as having no terminator. */
void qrv_st_fixchar(const char *text, char *field, int32_t len);
/* The null flag goes in by value here, while the matching load hands it back through a pointer. */
void qrv_st_double(double value, void *dst, int16_t is_null);
int32_t qrv_dec_store(const dec_t *value, uint8_t *bytes, int32_t n);
void qrv_st_float(double value, void *dst, int16_t is_null);
/* Writes four bytes, high byte first: 258 is stored as 0, 0, 1, 2 on any host. */
void qrv_st_int4_be(int32_t value, void *dst);
void qrv_st_long8_be(int64_t value, void *bytes);
/* The 64-bit integer stored big-endian at bytes. */
int64_t qrv_ld_long8_be(const void *bytes);
/* The day number is the return value itself, not a status. The datetime and interval forms return
   an int32_t result beside the value they write through out. */
int32_t qrv_value_as_date(const rt_value_t *value);
int32_t qrv_value_as_datetime(const rt_value_t *value, dtime_t *out, int32_t q);
double qrv_value_as_double_null(const rt_value_t *value, int16_t *is_null);
int32_t qrv_value_as_interval(const rt_value_t *value, intrvl_t *out, int32_t q);
/* With no return value and a non-const argument, the answer can only be left in *value. Keep a
   copy if the operand is still needed. */
void qrv_value_is_true(rt_value_t *value);
void qrv_dbdate_mask(char *buf);
int32_t qrv_dtime_digits_extend(const dec_t *in, int32_t q_in, dec_t *out, int32_t q_out);
int32_t qrv_dtime_to_date(const dec_t *value, int32_t q, int32_t *day);
int32_t qrv_intv_digits_extend(const dec_t *in, int32_t q_in, dec_t *out, int32_t q_out);
int32_t qrv_text_to_double(const char *text, double *out);
int32_t qrv_text_to_short(const char *text, int32_t *out);
/* The target is 64 bits wide here, while qrv_dec_to_long fills an int32_t. The two pointers are
   not interchangeable, although both names say long. */
int32_t qrv_text_to_long(const char *text, int64_t *out);
int32_t qrv_value_from_stored(const void *bytes, int32_t type, int32_t length, rt_value_t *value);
/* The value is not const, unlike in the other conversions from rt_value_t, so do not count on it
   being unchanged after the call. type and length must be repeated when qrv_value_from_stored
   reads the bytes. */
int32_t qrv_value_to_stored(rt_value_t *value, void *out, int32_t type, int32_t length);
int32_t qrv_dtime_add_intv(const dtime_t *dt, const intrvl_t *iv, dtime_t *out);
/* Two points in time give a span, so out is an interval. As with the extend entries no result
   qualifier is passed; the fields wanted must be in *out beforehand. */
int32_t qrv_dtime_subtract(const dtime_t *left, const dtime_t *right, intrvl_t *out);
int32_t qrv_dtime_sub_intv(const dtime_t *dt, const intrvl_t *iv, dtime_t *out);
int32_t qrv_intv_div_double(const intrvl_t *iv, double divisor, intrvl_t *out);
/* The quotient of two intervals is a plain number: 90 minutes by 30 minutes gives 3.0. Dividing by
   a number gives an interval and has its own entry. */
int32_t qrv_intv_div_intv(const intrvl_t *left, const intrvl_t *right, double *out);
int32_t qrv_intv_extend(const intrvl_t *in, intrvl_t *out);
int32_t qrv_intv_mul_double(const intrvl_t *iv, double factor, intrvl_t *out);
/* Address of the decimal places of FLOAT text (initially 16). */
int32_t *qrv_float_text_scale(void);
int32_t qrv_format_number(const rt_value_t *value, const char *mask, char *buffer);
int32_t qrv_intv_digits_to_text(const dec_t *value, int32_t q, char *buf);
int32_t qrv_intv_digits_from_text(const char *text, dec_t *out, int32_t q);
int32_t qrv_qualifier_text(int32_t type, int32_t q, char *buf);
/* Takes the same leading arguments as qrv_value_to_host, which adds blank_rule at the end; choose
   that one when the caller has to set the rule for blanks. */
int32_t qrv_value_to_host_var(const rt_value_t *value, void *dst, int32_t type, int32_t length,
    int16_t *indicator);
int32_t qrv_value_to_text(const rt_value_t *value, char *out, int32_t width, int32_t left);
int32_t qrv_value_as_decimal(const rt_value_t *value, dec_t *out);
int32_t qrv_value_as_smallint(const rt_value_t *value);
int32_t qrv_value_as_int(const rt_value_t *value);
/* Rewrites the text in its own buffer. capacity is the size of that buffer, not the current text
   length, because a localised text can be longer than the one passed in. */
int32_t qrv_number_text_localize(char *text, int32_t capacity, int32_t truncate);
int32_t qrv_dec_to_float(const dec_t *d, float *out);
int32_t qrv_value_to_host(const rt_value_t *value, void *dst, int32_t type, int32_t length,
    int16_t *indicator, int32_t blank_rule);
/* count is the number of elements in pairs, not of decimal digits: {12, 34} has a count of 2. */
int32_t qrv_dec_build(dec_t *out, int32_t sign, int32_t exponent, const uint8_t *pairs,
    int32_t count);

/* ---- Runtime core (35) ---- */

int32_t qrv_msg_force_catalog(const char *path);
int32_t qrv_clear_sqlca(rt_sql_state_t *state);
/* No buffer is passed, so the text lies in storage the caller did not provide; treat it as
   borrowed and copy it if it must be kept. The entries that follow write to the caller's own
   buffer. */
char *qrv_msg_text_cached(int32_t number);
int32_t qrv_msg_get_current(int32_t number, char *buf, int32_t size, int32_t *length);
int32_t qrv_msg_error_text(int32_t number, char *buf, int32_t size, int32_t *length);
int32_t qrv_msg_get_nolen(int32_t number, char *buf, int32_t size);
int32_t qrv_msg_open_stream(int32_t number, FILE **stream);
int32_t qrv_disconnect_all(void);
void qrv_blob_desc_encode(const blob_desc_t *rec, uint8_t *out);
char *qrv_msg_find_file(const char *name);
/* Two limits apply: capacity counts the pointers in names, size the bytes of buffer. The names
   point into buffer, so it must live as long as they are used. */
int32_t qrv_list_databases(int32_t *count, char **names, int32_t capacity, char *buffer,
    int32_t size);
int32_t qrv_send_interrupt(void);
int32_t qrv_set_break_callback(int32_t timeout, rt_break_fn_t callback);
/* user_data is handed over as a bare pointer, so what it points at must stay valid for as long as
   the callback is installed. */
int32_t qrv_set_break_callback_ex(int32_t timeout, rt_break_ex_fn_t callback, void *user_data);
int32_t qrv_set_state_callback(rt_state_fn_t callback);
int32_t qrv_disconnect_current(void);
int32_t qrv_busy_check(void);
int32_t qrv_default_connect(void);
int32_t qrv_hostvar_get_value_api(const rt_hostvar_t *hv, rt_value_t *value);
/* The indicator's storage is described like a host variable: type and length tell how value is
   written at addr, so they must match the variable there. */
int32_t qrv_indicator_store(int32_t value, int32_t type, void *addr, int32_t length);
int32_t qrv_stmt_block_init_api(struct rt_statement_t *stmt);
int32_t qrv_value_to_hostvar_api(const rt_value_t *value, const rt_hostvar_t *hv,
    int16_t *indicator);
const char *qrv_implicit_connect(void);
const char *qrv_current_connection(const char *name);
const char *qrv_disconnect_named(const char *name);
/* Address of the in-process settings record that rt_putenv fills. */
rt_settings_record_t *qrv_settings_record(void);
/* The money texts after and before an amount, in the calling thread's
** locale state (the conventions loaded first). */
char *qrv_dbmoney_suffix(void);
char *qrv_dbmoney_prefix(void);
/* The thread's number-format conventions (decimal point text first), and
** the thousands-separator text inside them. */
rt_conventions_t *qrv_number_format(void);
char *qrv_thousands_separator(void);
char *qrv_getenv_hook(const char *name);
/* NAME=value into the runtime (rt_putenv) and the process environment (a
** copy kept for the process); the sum of the two results. */
int32_t qrv_putenv(const char *text);
/* The thread's last conversion error and session-open mark; 0 without
** client state. */
int32_t qrv_conv_error(void);
/* A 0 has two meanings, a session that is not open and a thread without client state. */
int32_t qrv_session_is_open(void);
char *qrv_getenv(const char *name, int32_t index);

/* ---- OS layer and standard library (10) ---- */

void qrv_block_copy(const void *src, void *dst, int32_t len);
/* Fills count bytes of dst with value (nothing for count <= 0). */
void qrv_byte_fill(void *dst, int32_t count, int32_t value);
int32_t qrv_trimmed_length_locale(const char *field, int32_t len);
int qrv_str_compare_padded(const char *a, int32_t alen, const char *b, int32_t blen);
/* Append or copy a terminated text, source first; dst must hold the
** result. Both return dst. */
char *qrv_str_append(const char *src, char *dst);
/* Takes a const text but returns a plain char *, as C's strchr does. Do not write through the
   result when the text passed in is constant. */
char *qrv_str_find_char(const char *s, int value);
int qrv_str_compare(const char *a, const char *b);
/* The arguments stand the other way round from strcpy. A call carried over unchanged still
   compiles when both are char *, and copies in the wrong direction. */
char *qrv_str_copy(const char *src, char *dst);
/* Needs a terminator. For a fixed-size field use qrv_trimmed_length_locale, which is told the
   field's length. */
size_t qrv_str_length(const char *text);
/* The OS layer's password record refilled (serialised), its address, or
** null when it could not be filled. */
nt_passwd_t *qrv_passwd(void);

/* ---- Statements (12) ---- */

int32_t qrv_select_into_values(rt_statement_t *stmt, const char *const *pieces, int32_t count,
    struct rt_value_t *values, int32_t out_count, sqlvar *out_vars);
int32_t qrv_ansi_reserved_word(const char *word);
int32_t qrv_ensure_connection(void *ignored, rt_sql_state_t *state);
/* The state stands between the two sizes here, but last in the other request entries. size and
   array_size are both int32_t, so only their place tells them apart. */
int32_t qrv_sqli_put_fetch(int32_t size, rt_sql_state_t *state, int32_t array_size);
int32_t qrv_sqli_put_stmt_id(int32_t id, rt_sql_state_t *state);
int32_t qrv_sqli_put_scroll_fetch(int32_t direction, int32_t position, int32_t size,
    rt_sql_state_t *state);
/* The block's type is lost in the void pointer, so kind must name what was really allocated; it is
   the only guide to how the block is released. */
void qrv_free_kind(void *block, int32_t kind);
/* Addresses of the fetch settings and the reply-deferral switch: the very
** variables the runtime reads, the same on every call. */
int16_t *qrv_fetch_array_size(void);
/* The variable has 16 bits, so the largest size it can hold is 32767. A value such as 40000 would
   wrap to 40000 - 65536 = -25536. */
int16_t *qrv_fetch_buf_size(void);
int16_t *qrv_optmsg_defer(void);
const char *qrv_current_conn_name(void);
/* The result is an int16_t, while qrv_qualifier_text takes its qualifier as an int32_t. kind is
   given by the caller because the text alone is not the whole description. */
int32_t qrv_qualifier_parse(int32_t kind, const char *text, int16_t *out);

/* ---- Stream entries (11): the stream routine of the same name on the SQLI
** stream of the thread's current connection (its arguments without the
** stream). -1 without client state or current connection; the two get
** entries return the value read, the others 0 after the routine. ---- */

int32_t qrv_sqli_get_short(void);
int32_t qrv_sqli_flush(void);
int32_t qrv_sqli_put_bytes(const void *bytes, int32_t n);
/* Covers 0 to 65535, where the signed entry covers -32768 to 32767. The 16 bits sent are the same
   for 65535 and -1; the difference lies in the range the caller may pass. */
int32_t qrv_sqli_put_ushort(uint32_t value);
int32_t qrv_sqli_put_short(int32_t value);
/* The counterpart of qrv_sqli_put_padded. Data written padded must be read padded, or the next
   read starts at the wrong byte. */
int32_t qrv_sqli_get_padded(void *dst, int32_t n);
int32_t qrv_sqli_get_long(void);
int32_t qrv_sqli_put_long(int32_t value);
/* n counts shorts, not bytes: 3 passes over 6 bytes. qrv_sqli_skip takes its distance in bytes. */
int32_t qrv_sqli_skip_shorts(int32_t n);
int32_t qrv_sqli_skip(int32_t n);
int32_t qrv_sqli_put_padded(const void *bytes, int32_t n);

/* ---- BYTE and TEXT values (5) ---- */

int32_t qrv_blob_receive_locator(const uint8_t *desc, int32_t coltype, int32_t desclen, loc_t *loc,
    int32_t *indicator, rt_sql_state_t *state, rt_statement_t *stmt);
void qrv_set_sqlcode_minus400(int32_t n);
/* locs is an array of n locators. Give qrv_loc_remove_files the same array and count, so that the
   files prepared here are the ones removed. */
int32_t qrv_loc_prepare_files(loc_t *locs, int32_t n, struct sqlda *area);
int32_t qrv_loc_remove_files(loc_t *locs, int32_t n);
/* The name is built inside templ, so it must be writable memory and not a string literal. */
char *qrv_mktemp(char *templ);

/* ---- Collections and XA (4) ---- */

/* Address of the XA switch record. */
xa_switch_t *qrv_xa_switch(void);
int32_t qrv_coll_alloc_entry(coll_desc_t **out, const coll_typeinfo_short_entry_t *desc);
/* Takes the address of the pointer that qrv_coll_alloc_entry filled, not the pointer itself. Other
   copies of that pointer must not be used after the call. */
int32_t qrv_coll_free_entry(coll_desc_t **desc);
int32_t qrv_conn_is_xa(void);

/* ---- By-reference entries (75): the body run with the thread's by-reference
** mode flag set, its previous value put back afterwards. Without client
** state: -406 without running the body (nothing for a body without a
** result). ---- */

void qrv_hostref_date_to_text(const int32_t *date, char *field, const int32_t *length);
int32_t qrv_hostref_date_weekday(const int32_t *date, int32_t *weekday);
/* Each text is followed directly by the address of its length. Without client state the body does
   not run and *status is not written, so set it beforehand if the caller tests it. */
void qrv_hostref_date_from_mask(int32_t *date, const char *mask, const int32_t *mask_len,
    const char *text, const int32_t *text_len, int32_t *status);
void qrv_hostref_date_to_mask(const int32_t *date, const char *mask, const int32_t *mask_len,
    char *field, const int32_t *length, int32_t *status);
/* The parts go to a plain int32_t array with room for three numbers, not to the date_mdy_t that
   qrv_date_to_mdy fills. */
void qrv_hostref_date_to_mdy(const int32_t *date, int32_t *mdy, int32_t *status);
void qrv_hostref_date_from_mdy(const int32_t *mdy, int32_t *date, int32_t *status);
void qrv_hostref_date_from_text(const char *text, const int32_t *length, int32_t *date,
    int32_t *status);
/* There is no status at all: without client state *date simply keeps its old content. */
void qrv_hostref_date_today(int32_t *date);
int32_t qrv_hostref_leap_year(const int32_t *year, int32_t *result);
void qrv_hostref_lower(char *field, const int32_t *length);
void qrv_hostref_upper(char *field, const int32_t *length);
void qrv_hostref_get_sqlca_rec(host_sqlca_t *record);
void qrv_hostref_get_sqlca(host_sqlca_t *record, int32_t *sqlcode, int32_t *warning,
    char *sqlstate);
void qrv_hostref_error_message(const host_sqlca_t *record, char *field, const int32_t *length,
    int32_t *status);
/* Arguments run in groups of text, length and qualifier, one for each operand and one for the
   result. rq therefore sets the fields of the resulting interval. */
void qrv_hostref_dtime_diff(const char *a, const int32_t *alen, const int16_t *aq, const char *b,
    const int32_t *blen, const int16_t *bq, char *field, const int32_t *flen, const int16_t *rq,
    int32_t *status);
/* The result has a field and a length but no qualifier of its own, unlike the difference and the
   extend entries. */
void qrv_hostref_dtime_add(const char *dt, const int32_t *dlen, const int16_t *dq, const char *iv,
    const int32_t *ilen, const int16_t *iq, char *field, const int32_t *flen, int32_t *status);
void qrv_hostref_dtime_sub(const char *dt, const int32_t *dlen, const int16_t *dq, const char *iv,
    const int32_t *ilen, const int16_t *iq, char *field, const int32_t *flen, int32_t *status);
void qrv_hostref_dtime_current(char *field, const int32_t *flen, int32_t *status);
void qrv_hostref_dtime_extend(const char *dt, const int32_t *dlen, const int16_t *dq, char *field,
    const int32_t *flen, const int16_t *rq, int32_t *status);
void qrv_hostref_intv_extend(const char *iv, const int32_t *ilen, const int16_t *iq, char *field,
    const int32_t *flen, const int16_t *rq, int32_t *status);
/* number comes without a length, although the other texts here have one; the body gets no bound
   for it from the caller. */
void qrv_hostref_intv_mul(const char *iv, const int32_t *ilen, const int16_t *iq,
    const char *number, char *field, const int32_t *flen, const int16_t *rq, int32_t *status);
void qrv_hostref_intv_div(const char *iv, const int32_t *ilen, const int16_t *iq,
    const char *number, char *field, const int32_t *flen, const int16_t *rq, int32_t *status);
void qrv_hostref_intv_ratio(const char *a, const int32_t *alen, const int16_t *aq, const char *b,
    const int32_t *blen, const int16_t *bq, char *number, int32_t *status);
/* For input the qualifier belongs to the result and follows its field. In the output entry it
   describes the source and follows the text, so the two argument lists cannot be exchanged. */
void qrv_hostref_dtime_fmt_in(const char *text, const int32_t *tlen, const char *fmt,
    const int32_t *fmtlen, char *field, const int32_t *flen, const int16_t *qual, int32_t *status);
void qrv_hostref_dtime_fmt_out(const char *text, const int32_t *tlen, const int16_t *qual,
    const char *fmt, const int32_t *fmtlen, char *field, const int32_t *flen, int32_t *status);
void qrv_hostref_intv_fmt_in(const char *text, const int32_t *tlen, const char *fmt,
    const int32_t *fmtlen, char *field, const int32_t *flen, const int16_t *qual, int32_t *status);
void qrv_hostref_intv_fmt_out(const char *text, const int32_t *tlen, const int16_t *qual,
    const char *fmt, const int32_t *fmtlen, char *field, const int32_t *flen, int32_t *status);
void qrv_hostref_long_fmt(const int32_t *value, const char *mask, const int32_t *mask_len,
    char *field, const int32_t *length, int32_t *status);
/* Reads a float through the pointer. The address of a double does not fit here, since no
   conversion takes place behind a pointer. */
void qrv_hostref_float_fmt(const float *value, const char *mask, const int32_t *mask_len,
    char *field, const int32_t *length, int32_t *status);
int32_t qrv_hostref_default_connect(void);
int32_t qrv_hostref_disconnect_all(int32_t *result);
int32_t qrv_hostref_send_interrupt(void);
void qrv_hostref_set_init_flags(const int16_t *mode);
void qrv_hostref_qualifier_text(const int32_t *interval, const int16_t *qual, char *field,
    const int32_t *length, int32_t *status);
void qrv_hostref_qualifier_parse(const int32_t *interval, const char *text, const int32_t *length,
    int16_t *qual, int32_t *status);
/* The break routine is given by name and name length, where qrv_set_break_callback takes its
   address. */
void qrv_hostref_set_break(const int32_t *timeout, const char *name, const int32_t *name_len,
    int32_t *status);
void qrv_hostref_busy_check(int32_t *result);
/* From here on the lengths of the statement entries stand after the texts, in the order of the
   texts: stmt, desc, then stmt_len, desc_len. */
int32_t qrv_hostref_describe_into(const char *stmt, const char *desc, const int32_t *stmt_len,
    const int32_t *desc_len);
int32_t qrv_hostref_descr_allocate(const char *name, const int32_t *count, const int32_t *length);
int32_t qrv_hostref_descr_deallocate(const char *name, const int32_t *length);
/* Opens a list of *n items. The items are then added one by one with qrv_hostref_item_add, and the
   descriptor get or set call that follows works on that list, so this order must be kept. */
void qrv_hostref_items_begin(const int32_t *n);
void qrv_hostref_item_add(const int16_t *item, const int32_t *host_type, const int16_t *qualifier,
    void *host_addr, const int32_t *host_len);
int32_t qrv_hostref_descr_get(const char *name, const int32_t *index, const int32_t *standard,
    const int32_t *length);
int32_t qrv_hostref_descr_set(const char *name, const int32_t *index, const int32_t *standard,
    const int32_t *length);
int32_t qrv_hostref_database(const char *name, const int32_t *mode, const int32_t *length);
int32_t qrv_hostref_close_database(void);
int32_t qrv_hostref_exec_static(const char *text, const int32_t *in_count, const int32_t *text_len);
/* Has exactly the parameter list of qrv_hostref_exec_static_ex, so calling one for the other goes
   unnoticed by the compiler. */
int32_t qrv_hostref_exec_static_into(const char *text, const int32_t *in_count,
    const int32_t *out_count, const int32_t *ind_required, const int32_t *text_len);
int32_t qrv_hostref_prepare(const char *name, const char *text, const int32_t *name_len,
    const int32_t *text_len);
/* Announces *n inputs before they are bound with the bind_input entries; the statement call comes
   last. Bound addresses must stay valid until that call has used them. */
void qrv_hostref_inputs_begin(const int32_t *n);
void qrv_hostref_outputs_begin(const int32_t *n);
int32_t qrv_hostref_declare_text(const char *text, const char *cursor, const int32_t *in_count,
    const int32_t *out_count, const int32_t *kind_bits, const int32_t *text_len,
    const int32_t *cursor_len);
int32_t qrv_hostref_declare_stmt(const char *cursor, const char *stmt, const int32_t *kind_bits,
    const int32_t *cursor_len, const int32_t *stmt_len);
int32_t qrv_hostref_exec_immediate(const char *text, const int32_t *text_len);
/* Inputs and outputs may be described by a count of bound variables or by a descriptor name.
   ind_required stands after the three lengths here, but before the descriptor name in
   qrv_hostref_fetch. */
int32_t qrv_hostref_execute(const char *name, const int32_t *in_count, const char *in_desc,
    const int32_t *out_count, const char *out_desc, const int32_t *name_len,
    const int32_t *in_desc_len, const int32_t *out_desc_len, const int32_t *ind_required);
int32_t qrv_hostref_open(const char *cursor, const int32_t *count, const char *desc,
    const int32_t *mode, const int32_t *cursor_len, const int32_t *desc_len,
    const int32_t *variant);
/* out_count is for the variables that receive the row, pos_count for the position argument; both
   are plain counts next to each other and easy to exchange. */
int32_t qrv_hostref_fetch(const char *cursor, const int32_t *out_count, const int32_t *pos_count,
    const int32_t *direction, const int32_t *position, const int32_t *ind_required,
    const char *desc, const int32_t *cursor_len, const int32_t *desc_len);
int32_t qrv_hostref_free(const char *name, const int32_t *length);
int32_t qrv_hostref_close(const char *cursor, const int32_t *length);
int32_t qrv_hostref_flush(const char *cursor, const int32_t *length);
int32_t qrv_hostref_put(const char *cursor, const int32_t *count, const char *desc,
    const int32_t *cursor_len, const int32_t *desc_len);
/* Takes no arguments, so the transaction is the one of the thread's current connection; -406 means
   that the body did not run. */
int32_t qrv_hostref_begin_work(void);
int32_t qrv_hostref_commit(void);
int32_t qrv_hostref_rollback(void);
int32_t qrv_hostref_execute_file(const char *file, const int32_t *length);
int32_t qrv_hostref_exec_static_ex(const char *text, const int32_t *in_count,
    const int32_t *out_count, const int32_t *ind_required, const int32_t *text_len);
void qrv_hostref_whenever_stop(void);
int32_t qrv_hostref_get_diagnostics(const int32_t *count);
/* Four texts come first and their four lengths last, in the same order, with options between them.
   A length out of place would cut or overrun another text. */
int32_t qrv_hostref_connect(const int32_t *kind, const char *target, const char *name,
    const char *user, const char *password, const int32_t *options, const int32_t *target_len,
    const int32_t *name_len, const int32_t *user_len, const int32_t *password_len);
int32_t qrv_hostref_disconnect(const int32_t *kind, const char *name, const int32_t *length);
int32_t qrv_hostref_set_connection(const int32_t *kind, const char *name, const int32_t *length);
int32_t qrv_hostref_bind_output_noind(const int32_t *type, void *addr, const int32_t *len);
/* The indicator is described by type, address and length like the variable itself. The noind form
   leaves these three out and suits variables without an indicator. */
int32_t qrv_hostref_bind_output(const int32_t *type, void *addr, const int32_t *len,
    const int32_t *ind_type, void *ind_addr, const int32_t *ind_len);
int32_t qrv_hostref_bind_input(const int32_t *type, void *addr, const int32_t *len,
    const int32_t *ind_type, void *ind_addr, const int32_t *ind_len);
int32_t qrv_hostref_bind_input_noind(const int32_t *type, void *addr, const int32_t *len);

/* ---- Connection layer and registry (2) ---- */

int32_t qrv_asf_request(AsfStatus *status, AsfRequest *req);
/* The registry layer's library entry with three zero arguments: 1. */
int32_t qrv_reg_dll_entry(void);

} /* extern "C" */

#endif
