/*
** Small routines of the client runtime: a growable vector of owned strings,
** measures of multibyte text in a locale context, the packed form of a
** typed value, and two small integer-text parsers.
*/
#ifndef SQLCLIENT_CORE_RT_UTIL_H
#define SQLCLIENT_CORE_RT_UTIL_H

#include <cstddef>
#include <cstdint>

#include "locale/core/gl_locale_fwd.h"
#include "sqlclient/types/rt_value.h"

/* A vector of owned strings: capacity starts at 16 and grows by 16. */
typedef struct rt_strvec_t {
    int32_t count;
    int32_t capacity;
    char **items;
} rt_strvec_t;

/* A new empty vector; null when memory runs out. */
rt_strvec_t *rt_strvec_new(void);
/* Releases every string, the array and the vector; null is ignored. */
void rt_strvec_destroy(rt_strvec_t *vec);
/* Appends a copy of text; its index, or -1 when memory runs out (a failed
** growth leaves the vector empty with capacity 0). */
int32_t rt_strvec_add(rt_strvec_t *vec, const char *text);
/* Index of the first string equal to text (null equals null), or -1. */
int32_t rt_strvec_find(const rt_strvec_t *vec, const char *text);

/* What calloc gives (count blocks of size bytes, all 0; null when memory
** runs out or the product overflows), released with free. Blocks of up to
** 1 KB are taken with malloc and cleared, so that the small blocks a
** statement makes and frees again come from the thread's cache of freed
** blocks, which calloc passes by. */
void *rt_zeroed_alloc(size_t count, size_t size);

/* Byte length of the longest run of whole leading characters whose display
** widths add up to at most columns. */
int32_t rt_mb_fit_width(const char *text, int32_t columns, GlLocale *ctx);
/* 1 when a byte of text has its top bit set, else 0 (also for null). */
int32_t rt_has_8bit(const char *text);
/* Characters before the trailing blanks (32) of a 32-bit text, looking at
** no more than limit characters and stopping at a 0. */
int32_t rt_wcs_trim_len(const uint32_t *text, int32_t limit);
/* Copies the first character of text into out (at most 4 bytes) and its
** byte length into *length; returns its wide code, or its first byte. */
uint32_t rt_mb_take_char(GlLocale *ctx, const char *text, char *out, int32_t *length);
/* Characters starting within the first n bytes; -1 for an invalid one. */
int32_t rt_mb_count_chars(GlLocale *ctx, const char *text, int32_t n);
/* Bytes of the whole characters that fit in n bytes, in the calling
** thread's client locale. */
int32_t rt_mb_prefix_bytes(void *unused, const char *text, int32_t n);

/* Writes the packed form of value at out: a 2-byte big-endian length (not
** for fixed-size user-defined types and for collections and rows marked
** RT_TEXT_NO_LENGTH), the null flag, zero padding to the value's alignment
** (counted on out's own address) and the value bytes. */
void rt_pack_value(const rt_value_t *value, uint8_t *out);
/* Offset of the value bytes in the packed form written at out. */
int32_t rt_pack_offset(const rt_value_t *value, const uint8_t *out);

#define RT_E_BADNUM (-1213)   /* not a number */
#define RT_E_INTRANGE (-1215) /* outside the INTEGER range */

/* Moves *cursor to the first '-' or digit; 0, or -1213 when the text ends
** first (the cursor stays). */
int32_t rt_skip_to_number(const char **cursor);
/* Reads one decimal integer after blanks into *out and leaves *cursor after
** its digits; blanks alone give 0x80000000 (the INTEGER NULL) and 0.
** 0, -1213 (no digit, or no white space after them) or -1215 (above
** 2147483647 in magnitude). */
int32_t rt_parse_int(const char **cursor, int32_t *out);

#endif
