/*
** The public entries of the value library: DECIMAL, DATE, DATETIME,
** INTERVAL, INT8, number and date masks, stored forms and type
** information. Each runs its body unchanged; the bodies check their own
** arguments, these entries trust them and add nothing.
*/
#include "sqlclient/stmt/qrv_api.h"

#include <cstdint>

/* ---- Value library ---- */

int qrv_byte_compare(const void *a, const void *b, int32_t n) { return byte_compare(a, b, n); }

// Works on d in place. The column image code calls the same body on a copy, with the column's
// length word as target, and reads non-zero as a value that cannot fit; a caller who still needs
// the original must copy it first too.
int32_t qrv_dec_fit_precision(dec_t *d, int32_t target) { return dec_fit_precision(d, target); }

int32_t qrv_dec_add(const dec_t *a, const dec_t *b, dec_t *out) { return dec_add(a, b, out); }

int32_t qrv_dec_compare(const dec_t *a, const dec_t *b) { return dec_compare(a, b); }

void qrv_dec_copy(const dec_t *from, dec_t *to) { dec_copy(from, to); }

// The length travels beside the text here, while qrv_dtime_from_text and qrv_intv_from_text take
// none and depend on the text to show its own end.
int32_t qrv_dec_from_text(const char *text, int32_t len, struct dec_t *out)
{ return dec_from_text(text, len, out); }

int32_t qrv_dec_from_double(double x, dec_t *out) { return dec_from_double(x, out); }

// The parameter is a double, so a float argument is widened before the body sees it: 0.1f arrives
// as about 0.100000001490116, not as 0.1. It goes to a different body from qrv_dec_from_double, so
// the two are not interchangeable.
int32_t qrv_dec_from_float(double x, dec_t *out) { return dec_from_float(x, out); }

// The parameter is 32 bits wide, so 40000 reaches the body as 40000; nothing is narrowed to a
// short on the way in.
int32_t qrv_dec_from_short(int32_t v, dec_t *out) { return dec_from_short(v, out); }

int32_t qrv_dec_from_long(int32_t v, dec_t *out) { return dec_from_long(v, out); }

int32_t qrv_dec_div(const dec_t *a, const dec_t *b, dec_t *out) { return dec_div(a, b, out); }

// The pointer goes back exactly as the body returned it. Nothing is copied or allocated here, so
// the lifetime of the digits is the one that body gives them.
char *qrv_dec_to_digits(const struct dec_t *value, int32_t count, int32_t *dp, int32_t *neg)
{ return dec_to_digits(value, count, dp, neg); }

char *qrv_dec_to_digits_frac(const struct dec_t *value, int32_t count, int32_t *dp, int32_t *neg)
{ return dec_to_digits_frac(value, count, dp, neg); }

int32_t qrv_dec_mul(const dec_t *a, const dec_t *b, dec_t *out) { return dec_mul(a, b, out); }

int32_t qrv_dec_precision_scale(const dec_t *d) { return dec_precision_scale(d); }

// Overwrites d and reports no status; keep the unrounded number with qrv_dec_copy if it is still
// needed. qrv_dec_trunc has the same shape.
void qrv_dec_round(dec_t *d, int32_t places) { dec_round(d, places); }

int32_t qrv_dec_sub(const dec_t *a, const dec_t *b, dec_t *out) { return dec_sub(a, b, out); }

int32_t qrv_dec_to_text(const struct dec_t *value, char *field, int32_t width, int32_t places)
{ return dec_to_text(value, field, width, places); }

int32_t qrv_dec_to_double(const dec_t *d, double *out) { return dec_to_double(d, out); }

// The target is a 4-byte integer even for the short form, so the address of an int16_t must not be
// passed.
int32_t qrv_dec_to_short(const dec_t *d, int32_t *out) { return dec_to_short(d, out); }

int32_t qrv_dec_to_long(const dec_t *d, int32_t *out) { return dec_to_long(d, out); }

void qrv_dec_trunc(dec_t *d, int32_t places) { dec_trunc(d, places); }

int32_t qrv_dtime_current(dtime_t *value) { return dtime_current(value); }

int32_t qrv_dtime_from_text(const char *text, dtime_t *out) { return dtime_from_text(text, out); }

int32_t qrv_dtime_from_formatted_text(const char *text, const char *format, dtime_t *value)
{ return dtime_from_formatted_text(text, format, value); }

// No qualifier is passed, unlike qrv_dtime_digits_extend, so whatever the body needs to know about
// the wanted result must already stand in *out before the call.
int32_t qrv_dtime_extend(const dtime_t *in, dtime_t *out) { return dtime_extend(in, out); }

// No capacity goes with buf, so the caller must provide room for the longest text. The formatted
// entry below takes a length instead.
int32_t qrv_dtime_to_text(const dtime_t *value, char *buf) { return dtime_to_text(value, buf); }

int32_t qrv_dtime_to_formatted_text(const dtime_t *value, char *buf, int32_t length,
    const char *format)
{ return dtime_to_formatted_text(value, buf, length, format); }

int32_t qrv_intv_from_text(const char *text, intrvl_t *out) { return intv_from_text(text, out); }

int32_t qrv_intv_from_formatted_text(const char *text, const char *format, intrvl_t *value)
{ return intv_from_formatted_text(text, format, value); }

int32_t qrv_intv_to_text(const intrvl_t *value, char *buf) { return intv_to_text(value, buf); }

int32_t qrv_intv_to_formatted_text(const intrvl_t *value, char *buf, int32_t length,
    const char *format)
{ return intv_to_formatted_text(value, buf, length, format); }

// In both fixed-field entries len belongs to the field, but the order differs: loading takes the
// field first, qrv_st_fixchar takes the text first.
void qrv_ld_fixchar(const char *field, int32_t len, char *out) { ld_fixchar(field, len, out); }

// The return value is the number itself, so NULL can only be told through is_null; test that
// before using the result.
double qrv_ld_double_or_null(const void *src, int16_t *is_null)
{
    return ld_double_or_null(src, is_null);
}

// The column images write a NULL DECIMAL as zero bytes over its whole stored size, so n should be
// that stored size and not a count of digits.
int32_t qrv_dec_load(const uint8_t *bytes, int32_t n, dec_t *out)
{
    return dec_load(bytes, n, out);
}

double qrv_ld_float_or_null(const void *src, int16_t *is_null)
{
    return ld_float_or_null(src, is_null);
}

int32_t qrv_ld_int4_be(const void *src) { return ld_int4_be(src); }

void qrv_value_init_null(rt_value_t *v, int32_t code) { value_init_null(v, code); }

// Zero is success. rt_hostvar_to_stored hands the same body an uninitialised value, so none has to
// be prepared, and afterwards reads a negative indicator inside the value as NULL.
int32_t qrv_host_to_value(const void *data, int32_t type, rt_value_t *value, int32_t length,
    const int16_t *indicator)
{ return host_to_value(data, type, value, length, indicator); }

int32_t qrv_date_to_text(int32_t day, char *buf) { return date_to_text(day, buf); }

int32_t qrv_date_weekday(int32_t day) { return date_weekday(day); }

// The result comes first and the mask before the text, the reverse of qrv_date_from_text. Mask and
// text have the same type, so swapping them still compiles.
int32_t qrv_date_from_text_mask(int32_t *out, const char *mask, const char *text)
{ return date_from_text_mask(out, mask, text); }

// Changes the text where it stands, so it must be writable; a string literal will not do.
void qrv_lowercase(char *text) { rt_lowercase(text); }

// Takes bare digits with q beside them, where qrv_dtime_to_text takes a whole dtime_t. The
// qrv_dtime_digits and qrv_intv_digits entries follow this pattern.
int32_t qrv_dtime_digits_to_text(const dec_t *value, int32_t q, char *buf)
{ return rt_dtime_to_text(value, q, buf); }

int32_t qrv_date_to_text_mask(int32_t day, const char *mask, char *buf)
{ return date_to_text_mask(day, mask, buf); }

int32_t qrv_dec_to_text_mask(const struct dec_t *value, const char *mask, char *buffer)
{ return dec_to_text_mask(value, mask, buffer); }

int32_t qrv_double_to_text_mask(double value, const char *mask, char *buffer)
{ return double_to_text_mask(value, mask, buffer); }

// The value is 32 bits wide, so a larger one is narrowed at the call: 4294967297 would be
// formatted as 1.
int32_t qrv_long_to_text_mask(int32_t value, const char *mask, char *buffer)
{ return long_to_text_mask(value, mask, buffer); }

// Non-zero means NULL. The column image code passes a host type as the code, and for text types it
// lets a non-negative indicator overrule this answer.
int32_t qrv_is_null_value(int32_t code, const void *p) { return is_null_value(code, p); }

int32_t qrv_date_to_mdy(int32_t day, date_mdy_t *out) { return date_to_mdy(day, out); }

int32_t qrv_dbnls_init(void) { return rt_dbnls_init(); }

int32_t qrv_date_is_leap_year(int32_t year) { return date_is_leap_year(year); }

int32_t qrv_date_from_mdy(const date_mdy_t *mdy, int32_t *out) { return date_from_mdy(mdy, out); }

int32_t qrv_dbmoney_load(void) { return dbmoney_load(); }

int32_t qrv_set_null_value(int32_t code, void *p) { return set_null_value(code, p); }

int32_t qrv_date_from_text(const char *text, int32_t *out) { return date_from_text(text, out); }

int32_t qrv_dtime_digits_from_text(const char *text, dec_t *out, int32_t q)
{ return rt_datetime_from_text(text, out, q); }

int32_t qrv_date_today(int32_t *out) { return date_today(out); }

int32_t qrv_sql_type_from_ctype(int32_t code) { return sql_type_from_ctype(code); }

const char *qrv_qualifier_field_name(int32_t code) { return rt_qualifier_field_name(code); }

// The offset precedes the type code, while the size and width entries take the code first; both
// are int32_t, so a swap compiles unnoticed.
int32_t qrv_sql_type_align(int32_t offset, int32_t code) { return sql_type_align(offset, code); }

int32_t qrv_sql_type_mem_size(int32_t code, int32_t length)
{
    return sql_type_mem_size(code, length);
}

const char *qrv_sql_type_name(int32_t code) { return sql_type_name(code); }

int32_t qrv_sql_type_width(int32_t code, int32_t length) { return sql_type_width(code, length); }

void qrv_uppercase(char *text) { rt_uppercase(text); }

// The caller chooses the two wildcards, for example % and _ for LIKE or * and ? for MATCHES. They
// share one type, so their order needs care.
int32_t qrv_wildcard_match_mb(const char *text, const char *pattern, gl_wchar_t many,
    gl_wchar_t one)
{ return wildcard_match_mb(text, pattern, many, one); }

void qrv_st_fixchar(const char *text, char *field, int32_t len) { st_fixchar(text, field, len); }

// The NULL flag is passed by value here but by pointer when loading. No byte order is given; the
// column images call the _ord form instead, because they follow the connection's data mode.
void qrv_st_double(double value, void *dst, int16_t is_null)
{
    st_double_or_null(value, dst, is_null);
}

// Non-zero means the value was not stored: the column image code then reports DEC_E_OVERFLOW,
// since the form would read back as NULL.
int32_t qrv_dec_store(const dec_t *value, uint8_t *bytes, int32_t n) { return dec_store(value, bytes, n); }

void qrv_st_float(double value, void *dst, int16_t is_null)
{
    st_float_or_null(value, dst, is_null);
}

void qrv_st_int4_be(int32_t value, void *dst) { st_int4_be(value, dst); }

void qrv_st_long8_be(int64_t value, void *bytes) { st_long8_be(value, bytes); }

/* The 64-bit value itself rather than through an out argument. */
int64_t qrv_ld_long8_be(const void *bytes)
{
    // Starting from zero keeps the returned number defined whatever the loader does with its
    // target.
    int64_t v = 0;
    // The target comes first here, whereas qrv_st_long8_be takes the value first and the bytes
    // second.
    ld_long8_be(&v, bytes);
    return v;
}

// The return value is the day itself, not a status as in entries that fill an out argument.
int32_t qrv_value_as_date(const rt_value_t *value) { return value_as_date(value); }

int32_t qrv_value_as_datetime(const rt_value_t *value, dtime_t *out, int32_t q)
{ return value_as_datetime(value, out, q); }

double qrv_value_as_double_null(const rt_value_t *value, int16_t *is_null)
{ return value_as_double_null(value, is_null); }

int32_t qrv_value_as_interval(const rt_value_t *value, intrvl_t *out, int32_t q)
{ return value_as_interval(value, out, q); }

// Nothing is returned and value is not const, so an answer can only be left in *value; copy the
// input first if it is needed later.
void qrv_value_is_true(rt_value_t *value) { value_is_true(value); }

void qrv_dbdate_mask(char *buf) { dbdate_mask(buf); }

int32_t qrv_dtime_digits_extend(const dec_t *in, int32_t q_in, dec_t *out, int32_t q_out)
{ return rt_dtime_extend(in, q_in, out, q_out); }

int32_t qrv_dtime_to_date(const dec_t *value, int32_t q, int32_t *day)
{ return dtime_to_date(value, q, day); }

int32_t qrv_intv_digits_extend(const dec_t *in, int32_t q_in, dec_t *out, int32_t q_out)
{ return rt_interval_extend(in, q_in, out, q_out); }

int32_t qrv_text_to_double(const char *text, double *out) { return text_to_double(text, out); }

int32_t qrv_text_to_short(const char *text, int32_t *out) { return text_to_short(text, out); }

// The target is 8 bytes, unlike the 4-byte one of qrv_dec_to_long and qrv_text_to_short, so an
// int32_t variable is too small for it.
int32_t qrv_text_to_long(const char *text, int64_t *out) { return text_to_long(text, out); }

int32_t qrv_value_from_stored(const void *bytes, int32_t type, int32_t length, rt_value_t *value)
{ return value_from_stored(bytes, type, length, value); }

// Non-zero is failure, and value may be changed since it is not const. rt_hostvar_to_stored clears
// the thread's conversion error beforehand and reads it afterwards; this entry does neither.
int32_t qrv_value_to_stored(rt_value_t *value, void *out, int32_t type, int32_t length)
{ return value_to_stored(value, out, type, length); }

int32_t qrv_dtime_add_intv(const dtime_t *dt, const intrvl_t *iv, dtime_t *out)
{ return dtime_add_intv(dt, iv, out); }

int32_t qrv_dtime_subtract(const dtime_t *left, const dtime_t *right, intrvl_t *out)
{ return dtime_subtract(left, right, out); }

int32_t qrv_dtime_sub_intv(const dtime_t *dt, const intrvl_t *iv, dtime_t *out)
{ return dtime_sub_intv(dt, iv, out); }

int32_t qrv_intv_div_double(const intrvl_t *iv, double divisor, intrvl_t *out)
{ return intv_div_double(iv, divisor, out); }

// The quotient of two intervals is a plain number, hence the double: 3 hours over 90 minutes is 2.
// Dividing by a number, as above, gives an interval again.
int32_t qrv_intv_div_intv(const intrvl_t *left, const intrvl_t *right, double *out)
{ return intv_div_intv(left, right, out); }

int32_t qrv_intv_extend(const intrvl_t *in, intrvl_t *out) { return intv_extend(in, out); }

int32_t qrv_intv_mul_double(const intrvl_t *iv, double factor, intrvl_t *out)
{ return intv_mul_double(iv, factor, out); }

/* The decimal places used when a float, or a DECIMAL without a scale of its
** own, becomes text. */
int32_t *qrv_float_text_scale(void) { return &rt_float_text_precision; }

int32_t qrv_format_number(const rt_value_t *value, const char *mask, char *buffer)
{ return rt_format_number(value, mask, buffer); }

int32_t qrv_intv_digits_to_text(const dec_t *value, int32_t q, char *buf)
{ return rt_interval_to_text(value, q, buf); }

int32_t qrv_intv_digits_from_text(const char *text, dec_t *out, int32_t q)
{ return rt_interval_from_text(text, out, q); }

int32_t qrv_qualifier_text(int32_t type, int32_t q, char *buf)
{
    return rt_qualifier_text(type, q, buf);
}

int32_t qrv_value_to_host_var(const rt_value_t *value, void *dst, int32_t type, int32_t length,
    int16_t *indicator)
{ return value_to_host_var(value, dst, type, length, indicator); }

int32_t qrv_value_to_text(const rt_value_t *value, char *out, int32_t width, int32_t left)
{ return value_to_text(value, out, width, left); }

int32_t qrv_value_as_decimal(const rt_value_t *value, dec_t *out)
{
    return value_as_decimal(value, out);
}

int32_t qrv_value_as_smallint(const rt_value_t *value) { return value_as_smallint(value); }

int32_t qrv_value_as_int(const rt_value_t *value) { return value_as_int(value); }

// The text is rewritten in its own buffer, so capacity must be the room that buffer has, not the
// present length of the text.
int32_t qrv_number_text_localize(char *text, int32_t capacity, int32_t truncate)
{ return number_text_localize(text, capacity, truncate); }

int32_t qrv_dec_to_float(const dec_t *d, float *out) { return dec_to_float(d, out); }

// Differs from qrv_value_to_host_var only by blank_rule, which is left to the caller here.
int32_t qrv_value_to_host(const rt_value_t *value, void *dst, int32_t type, int32_t length,
    int16_t *indicator, int32_t blank_rule)
{ return value_to_host(value, dst, type, length, indicator, blank_rule); }

// count is the number of bytes to read at pairs. The column image code accepts a dec_t only with 0
// to DEC_MAX_PAIRS of them.
int32_t qrv_dec_build(dec_t *out, int32_t sign, int32_t exponent, const uint8_t *pairs,
    int32_t count)
{ return dec_build(out, sign, exponent, pairs, count); }
