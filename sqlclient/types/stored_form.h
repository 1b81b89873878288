/*
** Load and store routines for the stored forms of column values: the bytes a
** value has on disk pages, in archived rows and on the wire. Integers are
** big-endian whatever the host; floating-point numbers follow the float
** order flag; character fields are blank-padded or length-prefixed.
** None of these routines allocates, keeps state or fails.
*/
#ifndef SQLCLIENT_TYPES_STORED_FORM_H
#define SQLCLIENT_TYPES_STORED_FORM_H

#include <cstdint>

/* Float order flag value: most significant byte first ("IEEEM"). Every
   other value means the host's own order. */
#define FLOAT_ORDER_MSB_FIRST 1

extern "C" {
/* 32-bit and 64-bit two's complement integers, most significant byte first. */
int32_t ld_int4_be(const void *src);
void st_int4_be(int32_t value, void *dst);
int64_t ld_long8_be2(const void *src);
void st_long8_be2(int64_t value, void *dst);

/* The low 16 bits of value, in host order. */
void st_short_host(int value, void *dst);

/* SMALLFLOAT (4 bytes) and FLOAT (8 bytes). The plain forms use host order;
   the _ord forms reverse the bytes when order is FLOAT_ORDER_MSB_FIRST and
   the host stores least significant byte first. */
double ld_float(const void *src);
void st_float(double value, void *dst);
double ld_float_ord(const void *src, int32_t order);
void st_float_ord(double value, void *dst, int32_t order);
double ld_double(const void *src);
void st_double(double value, void *dst);
double ld_double_ord(const void *src, int32_t order);
void st_double_ord(double value, void *dst, int32_t order);

/* NULL-aware forms: the NULL pattern is all bytes 0xff. The loads set
   *is_null to 1 or 0 (is_null may be null). ld_float_or_null returns the
   double whose eight bytes are all 0xff for a NULL; ld_double_or_null always
   returns the stored bytes. The stores write the pattern when is_null is
   non-zero. */
double ld_float_or_null(const void *src, int16_t *is_null);
double ld_float_or_null_ord(const void *src, int16_t *is_null, int32_t order);
void st_float_or_null(double value, void *dst, int16_t is_null);
void st_float_or_null_ord(double value, void *dst, int16_t is_null, int32_t order);
double ld_double_or_null(const void *src, int16_t *is_null);
double ld_double_or_null_ord(const void *src, int16_t *is_null, int32_t order);
void st_double_or_null(double value, void *dst, int16_t is_null);
void st_double_or_null_ord(double value, void *dst, int16_t is_null, int32_t order);

/* ld_fixchar: the len-byte CHAR field without its trailing blanks into out,
   followed by a NUL; out needs len + 1 bytes and may be field itself.
   st_fixchar: text (cut at len bytes) then blanks into exactly len bytes, no
   NUL; a null text gives len blanks. */
void ld_fixchar(const char *field, int32_t len, char *out);
void st_fixchar(const char *text, char *field, int32_t len);

/* ld_varchar: the characters of a length-prefixed field, at most max of
   them, into out followed by a NUL (out needs max + 1 bytes).
   st_varchar: a field of 1 + n bytes: the length byte, then the text and
   blanks up to n bytes. The text is cut at n and at 255 bytes. A null text
   writes the NULL form: length byte 1 and one 0x00 byte. */
void ld_varchar(const void *field, int32_t max, char *out);
void st_varchar(const char *text, void *field, int32_t n);

/* Compares n bytes as unsigned values: -1, 0 or 1; 0 when n <= 0. */
int byte_compare(const void *a, const void *b, int32_t n);
}

#endif
