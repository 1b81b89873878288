/*
** INT8 values (a sign word and a 63-bit magnitude in two 32-bit halves),
** their 10-byte stored form, and 8-byte integers (BIGINT, plain signed
** 64-bit values whose NULL is 0x8000000000000000): conversions between
** them, the smaller integers, DECIMAL, double, float and text; INT8
** arithmetic with overflow detection and comparison. Integer paths never
** allocate; text paths use fixed areas of at most 26 bytes.
*/
#ifndef SQLCLIENT_TYPES_RT_INT8_H
#define SQLCLIENT_TYPES_RT_INT8_H

#include <cstdint>

struct dec_t;
struct rt_thread_block_t;
struct rt_value_t;

/* Value = (high * 2^32 + low), negated for sign -1; sign 0 is NULL (both
** halves 0). Zero has sign 1. */
typedef struct qrv_int8_t {
    uint32_t low;
    uint32_t high;
    int16_t sign;
} qrv_int8_t;

#define INT8_LONG8_NULL INT64_MIN
#define INT8_STORED_LEN 10

#define INT8_E_RANGE (-1284)
#define INT8_E_SMALL (-1214)
#define INT8_E_TEXT (-1213)
#define INT8_E_DIVZERO (-1202)
#define INT8_E_WIDTH (-1207)
#define INT8_E_FLOAT (-1222)
#define INT8_E_DOUBLE (-1223)

extern "C" {

/* The 10-byte stored form: sign (16 bits), low, high, all big-endian. */
void int8_store(const qrv_int8_t *v, uint8_t *bytes);
void int8_load(const uint8_t *bytes, qrv_int8_t *out);
/* 8 bytes big-endian. */
void ld_long8_be(int64_t *out, const void *bytes);
void st_long8_be(int64_t value, void *bytes);

void int8_copy(const qrv_int8_t *from, qrv_int8_t *to);
void int8_set_null(qrv_int8_t *v);
int32_t int8_is_null(const qrv_int8_t *v);

/* Integer conversions. Results 0, -1284 (range) or -1214 (SMALLINT);
** the out value is untouched on failure. */
int32_t int8_from_long(int32_t v, qrv_int8_t *out);
int32_t int8_from_short(int32_t v, qrv_int8_t *out);
int32_t int8_to_long(const qrv_int8_t *v, int32_t *out);
int32_t int8_to_long_2(const qrv_int8_t *v, int32_t *out);
int32_t int8_to_smallint(const qrv_int8_t *v, int32_t *out);
int32_t int8_to_short(const qrv_int8_t *v, int16_t *out);
int32_t int8_low_half(const qrv_int8_t *v, int32_t *out);
int32_t int8_high_half(const qrv_int8_t *v, int32_t *out);
int32_t int8_to_long8(const qrv_int8_t *v, int64_t *out);
int32_t int8_to_long8_2(const qrv_int8_t *v, int64_t *out);
int32_t int8_as_long8(const qrv_int8_t *v, int64_t *out);
int32_t int8_from_long8(int64_t v, qrv_int8_t *out);
int32_t int8_from_long8_2(int64_t v, qrv_int8_t *out);
int32_t int8_set_long8(int64_t v, qrv_int8_t *out);
int32_t long8_to_short(int64_t v, int16_t *out);
int32_t long8_from_short(int32_t v, int64_t *out);
int32_t long8_to_long(int64_t v, int32_t *out);
int32_t long8_from_long(int32_t v, int64_t *out);

/* Arithmetic: NULL operand gives NULL and 0; -1284 on overflow (out
** untouched); division by zero -1202. */
int32_t int8_add(const qrv_int8_t *a, const qrv_int8_t *b, qrv_int8_t *out);
int32_t int8_sub(const qrv_int8_t *a, const qrv_int8_t *b, qrv_int8_t *out);
int32_t int8_mul(const qrv_int8_t *a, const qrv_int8_t *b, qrv_int8_t *out);
int32_t int8_div(const qrv_int8_t *a, const qrv_int8_t *b, qrv_int8_t *out);
int32_t int8_div_rem(const qrv_int8_t *a, const qrv_int8_t *b, qrv_int8_t *quot, qrv_int8_t *rem);
int32_t int8_add_core(const qrv_int8_t *a, const qrv_int8_t *b, qrv_int8_t *out, int32_t check);
int32_t int8_sub_core(const qrv_int8_t *a, const qrv_int8_t *b, qrv_int8_t *out, int32_t check);
int32_t int8_mul_core(const qrv_int8_t *a, const qrv_int8_t *b, qrv_int8_t *out, int32_t check);
/* a + 1; NULL gives NULL and -2; past the largest value the sequence
** wraps to 1 (return 0). */
int32_t int8_increment(const qrv_int8_t *a, qrv_int8_t *out);
/* Remainder of two typed values as an INT8 typed value; -647 on a zero
** divisor, or the accessor's error. */
int32_t value_int8_remainder(const struct rt_value_t *a, const struct rt_value_t *b, struct rt_value_t *out);

/* -2 when either is NULL, else -1, 0, 1. */
int32_t int8_compare(const qrv_int8_t *a, const qrv_int8_t *b);
int32_t int8_compare_nulls_first(const qrv_int8_t *a, const qrv_int8_t *b);
int32_t int8_magnitude_compare(const qrv_int8_t *a, const qrv_int8_t *b);
int32_t int8_is_zero(const qrv_int8_t *v);

/* Text in: len -1 reads to the NUL. 0 (NULL for blank text), -1213, -1284. */
int32_t int8_parse_text(const char *text, int32_t len, int64_t *out);
int32_t int8_from_text(const char *text, int32_t len, qrv_int8_t *out);
/* Text out into width bytes (radix 10 or 16; others count as 10). NULL:
** width blanks. Too long: width '*' and -1207. The NUL is written only
** when it fits in width. */
int32_t long8_to_text(int64_t v, char *out, int32_t width, int32_t radix);
int32_t int8_to_cstring_radix(const qrv_int8_t *v, char *out, int32_t width, int32_t radix);
int32_t int8_to_cstring(const qrv_int8_t *v, char *out, int32_t width);
/* As int8_to_cstring, then blank-padded to width without a NUL. */
int32_t int8_to_text_radix(const qrv_int8_t *v, char *out, int32_t width, int32_t radix);
int32_t int8_to_text(const qrv_int8_t *v, char *out, int32_t width);

/* DECIMAL. */
int32_t int8_to_dec(const qrv_int8_t *v, struct dec_t *out);
int32_t int8_to_dec_2(const qrv_int8_t *v, struct dec_t *out);
int32_t int8_from_dec(const struct dec_t *d, qrv_int8_t *out);
int32_t long8_to_dec(int64_t v, struct dec_t *out);
int32_t long8_from_dec(const struct dec_t *d, int64_t *out);

/* Floating point. */
int32_t int8_from_double(double x, qrv_int8_t *out);
int32_t int8_from_double_state(double x, qrv_int8_t *out, struct rt_thread_block_t *block);
int32_t int8_from_float(double x, qrv_int8_t *out);
int32_t int8_to_double(const qrv_int8_t *v, double *out);
int32_t int8_to_float(const qrv_int8_t *v, float *out);
int32_t long8_to_double(int64_t v, double *out);
int32_t long8_to_float(int64_t v, float *out);
int32_t long8_from_double(double x, int64_t *out);
int32_t long8_from_float(double x, int64_t *out);
}

#endif
