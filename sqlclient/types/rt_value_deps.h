/*
** What the type tables and DECIMAL values call of the value types' text
** and format routines: reading a double from number text, reading a
** DECIMAL from text, replacing the decimal point in number text, the date
** format in force, the width of the DATETIME format in force, the float
** text reader and FLOAT text.
*/
#ifndef SQLCLIENT_TYPES_RT_VALUE_DEPS_H
#define SQLCLIENT_TYPES_RT_VALUE_DEPS_H

#include <cstdint>

#include "genlib/rdatefmt.h"

struct dec_t;
struct rt_thread_block_t;
struct rt_value_t;

/* A double from NUL-terminated number text in the thread locale's
** conventions: 0 or the reader's error. */
int32_t text_to_double(const char *text, double *out);
/* A DECIMAL from len bytes of text in the conventions in force: 0 or an
** error. */
int32_t dec_from_text(const char *text, int32_t len, struct dec_t *out);
/* Copies src into dst (at most limit bytes) with every symbol (symbol_len
** bytes) replaced by replacement (replacement_len bytes): 0 or -1273. */
int32_t number_text_replace_point(const char *src, const char *symbol, int32_t symbol_len,
                                  const char *replacement, int32_t replacement_len, char *dst,
                                  int32_t limit);
/* Length of the expanded DATETIME format in force; 0 on failure. */
int32_t rt_dtime_format_width(void);
/* A double from text through a scanf-style format (null: the plain
** conversion); blank text gives the FLOAT NULL. 0 or -1213. */
int32_t text_to_double_format(double *out, const char *text, const char *format);
/* x as the runtime's FLOAT text with no decimals (through a FLOAT typed
** value), NUL-terminated in out: 0 or an error. */
int32_t float_text_whole(double x, char *out, int32_t size, struct rt_thread_block_t *block);

#endif
