/*
** Formatted DATETIME and INTERVAL text: which strftime-style format is in
** force (the caller's, DBTIME, GL_DATETIME, the locale's or the built-in
** "%iY-%m-%d %H:%M:%S"), the rewrite of the runtime's format dialect into
** the locale library's, the qualifier a format describes, a format cut to
** the fields of a qualifier, DATETIME digits to and from the locale
** library's time record, and DATETIME values read and written through the
** locale library's time engine. INTERVAL values use the same formats with
** their own reader and writer (rt_intvformat.cpp), which can hold a leading
** field beyond any calendar.
**
** Every format this module hands back is a malloc'd block sized from the
** text actually written, never from an estimate.
*/
#ifndef SQLCLIENT_TYPES_RT_DTFORMAT_H
#define SQLCLIENT_TYPES_RT_DTFORMAT_H

#include <cstdint>

#include "locale/core/gl_ext.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_value_deps.h" /* rt_dtime_format_width, built here */

struct rt_thread_block_t;

/* The codes of formatted time text. */
#define DTF_E_EMPTY (-1272)    /* empty text or a missing argument */
#define DTF_E_BUFFER (-1273)   /* no output buffer, or output that does not fit */
#define DTF_E_FRACTION (-1275) /* a bad fraction digit or width */
#define DTF_E_DIRECTIVE (-1276) /* a directive not allowed, or a format ending in '%' */
#define DTF_E_NOMATCH (-1277)  /* text that does not match the format */
#define DTF_E_NOLOCALE (-23108)

extern "C" {

/* Picks the DATETIME format in force and rewrites it. *format: a malloc'd
** format given by the caller, or null; on success it is replaced by the
** new malloc'd format (the old one freed). output 1 for formatting, 0 for
** parsing; dot 1 asks for the fraction's point (kept for a caller's format
** only under QRV_DATETIME_DOT_IN_FRACTION). 0, -23108, -1211, or the
** rewrite's code (then *format is left as it was). */
int32_t rt_dtime_format_resolve(char **format, int32_t output, int32_t dot);
/* The format in force for output with the dot flag, malloc'd into *out
** (null on failure); 0 or a code. */
int32_t rt_dtime_format_in_force(char **out);
/* The dialect rewrite of format into a new malloc'd *out; *calendar gets
** 0, or 1 or 2 when an era suffix ('c1' 'C1' 'j1' 'J1' 'j2' 'J2') ends
** the format. 0, -1272 (missing argument), -1275, -1276 or -1211. */
int32_t rt_dtime_format_rewrite(const char *format, int32_t output, char **out, int32_t *calendar, int32_t dot);
/* The qualifier a format describes; 0 when it names no field; -1275 for a
** bad fraction digit; the locale's code when it cannot be made ready. */
int32_t rt_format_qualifier(const char *format);
/* The format with its composites (%D %R %T, %c %x %X %r and their era
** forms) replaced, written into out (size bytes, always terminated when
** size > 0). The length of the whole expansion without the terminator,
** which may exceed size - 1 (then out holds a cut copy), or -1276 for a
** missing format. */
int32_t rt_dtime_format_expand(const char *format, char *out, int32_t size);
/* The format given (null: the one in force) cut to the fields of q: a new
** malloc'd format the caller frees, or null. */
char *rt_dtime_format_for_qual(int32_t q, const char *format);

/* Time record and DATETIME digits under q (fields from the start to
** SECOND and the fraction). From: 0, or -1 for a year 0 or a field the
** digits cannot hold. To: 0 (weekday and later words cleared). */
int32_t dtime_from_gltime(const GlTime *rec, dec_t *out, int32_t q);
int32_t dtime_to_gltime(GlTime *rec, const dec_t *value, int32_t q);

/* DATETIME text read through format (null: the format in force) into
** value, converted to value's qualifier. 0 or a code. The _century form
** resolves two-digit years by letter ('C' 'F' 'P' 'R', else DBCENTURY)
** for this call only. */
int32_t dtime_from_formatted_text(const char *text, const char *format, dtime_t *value);
int32_t dtime_from_formatted_text_century(const char *text, const char *format, dtime_t *value, int32_t letter);
/* value written through format (null: the format in force) into buf, which
** holds length characters and a NUL. A NULL value writes "". 0 or a code.
** The letter of the _century form is checked like the reader's; writing
** needs no century, so it changes nothing in the text. */
int32_t dtime_to_formatted_text(const dtime_t *value, char *buf, int32_t length, const char *format);
int32_t dtime_to_formatted_text_century(const dtime_t *value, char *buf, int32_t length, const char *format,
                                        int32_t letter);
/* The restore engines' pair: 0, or -1 with the locale library's error cell
** set. The reader stores YEAR TO the format's last field; the writer reads
** the value as YEAR TO the format's last field (buf holds length bytes). */
int32_t dtime_from_formatted_text_gl(dtime_t *out, const char *text, const char *format);
int32_t dtime_to_formatted_text_gl(char *buf, int32_t length, const dtime_t *value, const char *format);

/* INTERVAL text through a format (null: DBTIME, else
** "%Y-%m-%d %H:%M:%S"). intv_format_in_force replaces a null *format by a
** pointer to the format in force (not a copy; 0 always). */
int32_t intv_format_in_force(const char **format);
int32_t intv_from_formatted_text(const char *text, const char *format, intrvl_t *value);
/* buf holds length bytes: at most length - 1 characters and the NUL. */
int32_t intv_to_formatted_text(const intrvl_t *value, char *buf, int32_t length, const char *format);
/* The reading step: formatted text to the unformatted INTERVAL text of the
** fields s..e (out holds INTV_PARSE_SIZE bytes). The writing step: the
** unformatted text laid out by format into buf (length bytes). 0 or a
** code; -406 without thread state. */
#define INTV_PARSE_SIZE 64
int32_t intv_parse_with_format(const char *text, char *out, const char *format, int32_t s, int32_t e,
                               struct rt_thread_block_t *block);
int32_t intv_print_with_format(const char *text, const char *format, char *buf, int32_t length, int32_t s,
                               int32_t e, struct rt_thread_block_t *block);
}

#endif
