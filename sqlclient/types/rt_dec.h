/*
** DECIMAL and MONEY values in memory: dec_t, a floating decimal of up to
** 32 significant digits held as 16 base-100 digit pairs, its normal form,
** the packed stored form used on disk pages and on the wire, comparison,
** rounding, conversions to and from integers and floating point, and the
** four arithmetic operations. Every producer leaves through dec_build, so
** every result is in normal form and reports exponent overflow (-1200) and
** underflow (-1201) the same way. Records are plain values owned by their
** callers; nothing here allocates or locks.
*/
#ifndef SQLCLIENT_TYPES_RT_DEC_H
#define SQLCLIENT_TYPES_RT_DEC_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"

#define DEC_MAX_PAIRS 16
#define DEC_MIN_EXP (-64)
#define DEC_MAX_EXP 63
#define DEC_NULL_SIGN (-1)
/* Longest stored form: an exponent byte and 17 digit bytes. */
#define DEC_STORED_MAX 18

/* Value = 0.d1 d2 ... dn x 100^exponent, negated when sign is 0; NULL when
** sign is -1. Normal form: first and last pair in use not 0, ndigits 0..16;
** zero is exponent -64, ndigits 0, sign 1. */
typedef struct dec_t {
    int16_t exponent;
    int16_t sign;
    int16_t ndigits;
    uint8_t digits[DEC_MAX_PAIRS];
} dec_t;
static_assert(sizeof(dec_t) == 22, "dec_t is 22 bytes");

/* Errors. */
#define DEC_E_OVERFLOW (-1200)
#define DEC_E_UNDERFLOW (-1201)
#define DEC_E_DIVZERO (-1202)
#define DEC_E_DOUBLE (-1223)
/* A stored DECIMAL field that no valid value has: shorter than two bytes,
** or a digit byte above 99. */
#define DEC_E_BADFORM (-1219)

/* The precision-and-scale word of a floating DECIMAL(p) has scale 255. */
#define DEC_FLOATING_SCALE 255

/* Makes a NULL record: sign -1, exponent 0, no pairs. */
inline void dec_set_null(dec_t *d)
{
    d->exponent = 0;
    d->sign = DEC_NULL_SIGN;
    d->ndigits = 0;
}

/* Bytes of the stored form of a column with precision-and-scale word w. */
inline int32_t dec_stored_len(int32_t w) { return (((w >> 8) & 0xff) + ((w & 0xff) & 1) + 3) / 2; }

extern "C" {

/* Builds out in normal form from sign (1, 0, -1 NULL), the exponent and
** count pairs (count may exceed 16: the 17th pair rounds half up).
** 0; -1200 with the exponent left at 63 or -1201 left at -64 (pairs kept). */
int32_t dec_build(dec_t *out, int32_t sign, int32_t exponent, const uint8_t *pairs, int32_t count);
/* Reads a stored field of n bytes (at most 18 used). As dec_build; a field
** of one byte whose top bit is set (a head byte without pairs, 0x80 for a
** zero) reads as zero; any other field of fewer than 2 bytes, or one with
** a digit byte above 99, gives -1219 and a NULL record. */
int32_t dec_load(const uint8_t *bytes, int32_t n, dec_t *out);
/* Writes value into n bytes, rounding half away from zero at the last byte.
** A rounding carry out of exponent 63 stores all pairs 99 at exponent 63.
** 0, or -1200 for a value that is not NULL whose form would read as NULL
** (negative, exponent 63, first pair 99 after rounding, more pairs): the
** form has no room for it, and the caller must refuse it, never send or
** keep the bytes. */
int32_t dec_store(const dec_t *value, uint8_t *bytes, int32_t n);
/* Base-100 complement of count digit bytes, in place (its own inverse). */
void dec_complement(uint8_t *bytes, int32_t count);
void dec_copy(const dec_t *from, dec_t *to);
/* -2 when either is NULL, else -1, 0 or 1. */
int32_t dec_compare(const dec_t *a, const dec_t *b);
int32_t dec_is_zero(const dec_t *d);
/* 0 valid, -1 invalid (a null pointer too). */
int32_t dec_is_valid(const dec_t *d);
/* Round half away from zero, or truncate, to places decimals (negative:
** tens, hundreds, ...), in place. */
void dec_round(dec_t *d, int32_t places);
void dec_trunc(dec_t *d, int32_t places);
/* (precision << 8) + scale the value needs; 0 for zero or NULL. The
** second form raises the precision to the scale. */
int32_t dec_precision_scale_raw(const dec_t *d);
int32_t dec_precision_scale(const dec_t *d);

int32_t dec_from_short(int32_t v, dec_t *out);
int32_t dec_from_long(int32_t v, dec_t *out);
/* 0 or -1200; NULL gives the type's NULL (-32768, 0x80000000) and 0. */
int32_t dec_to_short(const dec_t *d, int32_t *out);
int32_t dec_to_long(const dec_t *d, int32_t *out);
/* Through the locale's number text; 0, -1223 or the locale layer's code. */
int32_t dec_to_double(const dec_t *d, double *out);
int32_t dec_to_float(const dec_t *d, float *out);
int32_t dec_from_double(double x, dec_t *out);
int32_t dec_from_float(double x, dec_t *out);
int32_t dec_from_double_digits(double x, dec_t *out, int32_t digits);
/* Non-zero when QRV_USE_PREC_16 is exactly "1" for the calling thread
** (read once per thread). */
int32_t use_prec_16(void);
int32_t use_prec_16_state(rt_thread_block_t *block);
/* Two ASCII digits per pair into out, then a NUL; returns the NUL. */
char *dec_pairs_to_ascii(const uint8_t *pairs, int32_t count, char *out);

/* out = a op b; out may be either operand. 0, -1200, -1201; dec_div also
** -1202 (result zero). A NULL operand gives a NULL result and 0. */
int32_t dec_add(const dec_t *a, const dec_t *b, dec_t *out);
int32_t dec_sub(const dec_t *a, const dec_t *b, dec_t *out);
int32_t dec_mul(const dec_t *a, const dec_t *b, dec_t *out);
int32_t dec_div(const dec_t *a, const dec_t *b, dec_t *out);
/* Adds (subtract 0) or subtracts the magnitude of small from that of large,
** which must not be smaller; the result has large's sign. */
int32_t dec_add_core(const dec_t *large, const dec_t *small, dec_t *out, int32_t subtract);
}

#endif
