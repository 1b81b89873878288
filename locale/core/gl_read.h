/*
** Token readers for the library's text data files (decimal and hexadecimal
** numbers, reals, words, line ends), which read one character at a time
** through the hook table and push back the character that ends a token; and
** the small routines other parts share: line-end handling, digit counts, the
** all-white-space test, the assertion printer, powers and counted byte
** strings.
*/
#ifndef LOCALE_CORE_GL_READ_H
#define LOCALE_CORE_GL_READ_H

#include <cstdint>
#include <cstdio>

#include "locale/core/gl_ctype.h" /* the ASCII class table: 0x08 marks white space */

/* Longest decimal integer field gl_read_int keeps (sign included). */
#define GL_INT_FIELD 40
/* Longest real number gl_read_real reads. */
#define GL_REAL_FIELD 80

extern "C" {


/* Skips white space (standard isspace); the first other character is
** pushed back. */
void gl_skip_space(FILE *stream);
/* Consumes one blank; anything else is pushed back. */
void gl_skip_blank(FILE *stream);
/* 1 when the next character is '\n' (consumed); else 0, the character
** pushed back (end of input: 0). */
int gl_read_newline(FILE *stream);
/* One character as a hexadecimal digit (0 when it is none); never pushed back. */
int gl_read_hex_digit(FILE *stream);
/* Two hexadecimal digits: first * 16 + second. */
int gl_read_hex_byte(FILE *stream);
/* Exactly min(count, 8) characters as hexadecimal digits, most significant
** first (other characters count as 0); none pushed back. */
uint32_t gl_read_hex(FILE *stream, int32_t count);
/* Skips one blank, then reads an optionally signed decimal integer of which
** the first 40 characters count (further digits are dropped) and pushes back
** the first character after it. A character that starts no number is pushed
** back and gives 0; a value outside 32 bits gives the nearest limit. */
int32_t gl_read_int(FILE *stream);
/* Reads up to 80 characters of digits, 'E', 'e', '.', '-' and '+' and
** converts them with atof; the first other character is pushed back. */
double gl_read_real(FILE *stream);
/* Reads a word of at most size - 1 characters into buf (always terminated
** when size > 0). 0 when a white-space character (pushed back) ended it; -1
** when end of input or the size did, or when size < 1 (nothing written). */
int gl_read_word(char *buf, int32_t size, FILE *stream);

/* 1 when the text does not end in '\n' (empty or null texts too), else 0. */
int gl_line_truncated(const char *text);
/* Removes a final '\n' and returns 0; 1 when there is none (text unchanged). */
int gl_chop_newline(char *text);

/* Digits of value written in base (2 or more; a smaller base gives 1):
** 0..9 give 1, -100 gives 3 in base 10. */
int32_t gl_digit_count(int32_t value, int32_t base);
int32_t gl_digit_count_u(uint32_t value, uint32_t base);

/* 1 when every byte of the text is white space in ascii_class_table (an
** empty or null text too); else 0. */
int gl_str_all_space(const char *text);

/* Prints "Assert in <file> at line <line> failed." on standard error and
** ends the process with status 1. */
[[noreturn]] void gl_assert_fail(const char *file, int32_t line);

/* base ** exp by repeated multiplication (32-bit wrap-around); 1 for exp <= 0. */
int32_t gl_int_power(int32_t base, int32_t exp);
/* base ** exp; a negative exp divides repeatedly. */
double gl_real_power(double base, int32_t exp);

/* Counted byte strings: a 32-bit length in host order followed by that many
** bytes, most significant first. */
/* dst (of room for src's length) becomes src plus n, with carry or borrow
** between bytes and the carry out of the first byte dropped. 0, or -1 when
** the length is negative or a pointer is null. */
int gl_cbytes_add(const void *src, int32_t n, void *dst);
/* 1 when both have the same length and bytes, else 0. */
int gl_cbytes_equal(const void *a, const void *b);
/* The bytes shifted into an unsigned 32-bit value from the first on. */
uint32_t gl_cbytes_to_uint(const void *s);

} /* extern "C" */

#endif
