/*
** Small parsers of number text: SMALLINT- and INTEGER-range decimal
** integers (also the exponents inside other number texts) and doubles,
** through the locale-aware reader or digit by digit. text_to_double is
** declared with the other value-type dependencies in rt_value_deps.h.
*/
#ifndef SQLCLIENT_TYPES_RT_NUMTEXT_H
#define SQLCLIENT_TYPES_RT_NUMTEXT_H

#include <cstdint>

extern "C" {
/* Blank text gives -32768 (the SMALLINT NULL). 0, -1213 not a number,
** -1214 beyond +-32767. Nothing stored on failure. */
int32_t text_to_short(const char *text, int32_t *out);
/* Blank text gives -2147483648 (the INTEGER NULL). 0, -1213, -1215 beyond
** +-2147483647. */
int32_t text_to_long(const char *text, int64_t *out);
/* A double read digit by digit in the conventions' decimal point; blank
** text gives the FLOAT NULL. 0, -1213, -1216 bad exponent, -1223 a
** decimal exponent beyond +-308 or a result that is not finite, or the
** client locale's failure code. */
int32_t text_to_double_plain(const char *text, double *out);
}

#endif
