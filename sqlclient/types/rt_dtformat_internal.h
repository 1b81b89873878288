/*
** What the DATETIME and INTERVAL format code shares inside the value
** types: the reader of one '%' directive, the locale library's error cell
** mapped to runtime codes, and the locale check with its code.
*/
#ifndef SQLCLIENT_TYPES_RT_DTFORMAT_INTERNAL_H
#define SQLCLIENT_TYPES_RT_DTFORMAT_INTERNAL_H

#include <cstdint>

/* One directive: '%', an optional '-', width digits, an optional '.' with
** precision digits, an optional modifier ('i', 'E', 'O' before a letter)
** and the conversion character. The ranges point into the format. */
struct dtf_directive_t {
    const char *start; /* the '%' */
    int32_t minus;
    const char *width_b, *width_e;
    int32_t dot;
    const char *prec_b, *prec_e;
    char mod;
    char letter;
};

/* Reads the directive whose '%' is at p (format ends at end): the position
** after its conversion character, or null when the format ends first (the
** ranges read so far are filled). */
const char *dtf_read_directive(const char *p, const char *end, dtf_directive_t *d);
/* The single digit 1 to 5 of a width or precision range, else 0. */
int32_t dtf_spec_digit(const char *b, const char *e);
/* The locale library's time-engine error cell as a runtime code. */
int32_t dtf_map_gl_error(int32_t cell);
/* 0 when the client locale is ready with a context, else its code or
** -23108. */
int32_t dtf_locale_code(void);

#endif
