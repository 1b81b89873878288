/*
** Locale objects: the text files of kind "lc", version "11", from which a
** context's six categories are loaded. The header check, the two load
** drivers (a whole file, or one category), the readers of the six sections
** with the initialisation that follows each of the last four, the
** collation data built from the collation section, and the finishing step
** that every load, category setting and copy ends with (flags, byte maps,
** string-conversion and collation methods, code-set agreement).
**
** Readers report through the context's error cell (or an error out):
** GL_EBADFILE (11) a file not of the expected form, GL_EVERSION (51)
** another format version, GL_ENOMEM (3) no memory, GL_ECSCTYPE (58) a
** category of another code set, GL_ECSMIX (12) categories that disagree,
** GL_ENOCHARS (57) an empty character-type table, GL_EGROUPING (4) a
** grouping list of more than 15 values, GL_ENOFILE (8) a text field
** without its newline, GL_EERA (49) a bad era, GL_ECALENDAR (50) an
** unknown calendar, GL_EILSEQ (1) a character not of the code set.
*/
#ifndef LOCALE_CORE_GL_LCOBJECT_H
#define LOCALE_CORE_GL_LCOBJECT_H

#include <cstdint>
#include <cstdio>

#include "locale/core/gl_collate.h" /* the methods the collation choice installs */
#include "locale/core/gl_locale.h"
#include "locale/core/gl_thai.h"

/* Buffers of the text form. */
#define GL_LC_LINE 128   /* header lines, the factor line, section search by category */
#define GL_LC_PIECE 32   /* section search of a whole-file load */
#define GL_LC_CALENDAR 32

/* Bounds on what a locale object may declare; beyond them the file is
** refused with GL_EBADFILE rather than trusted with an allocation or an
** index. */
#define GL_LC_TEXT_MAX 65535     /* bytes of one text field */
#define GL_LC_LIST_MAX 10000     /* entries of one list of texts */
#define GL_LC_CLASS_MAX 32       /* locale-defined classes */
#define GL_LC_CLASS_NUMBER_MAX 20 /* 0x800 << 20 is the last bit of a 32-bit mask */
#define GL_LC_PAIR_MAX 65535     /* case pairs: the case table holds 16-bit indexes */
#define GL_LC_POSITION_MAX 65535 /* weight positions are 16-bit */
#define GL_LC_ELEMENT_MAX 65536
#define GL_LC_EXPANSION_MAX 0x4000 /* a weight refers to one in 14 bits */

/* Weight value bits. */
#define GL_WEIGHT_IGNORE 1
#define GL_WEIGHT_EXPANSION 0x4000
#define GL_WEIGHT_WITH_CODE 0x8000
#define GL_WEIGHT_VALUE 0x3FFF

extern "C" {

/* ---- drivers and the header ---- */

/* Reads a whole locale object into a context fresh from
** gl_create_null_locale_4: 0, or 1 with the reason in the context's cell.
** The caller closes the stream and runs gl_finish_locale. */
int32_t gl_read_locale_object(FILE *stream, GlLocale *loc);

/* Reads the header and the section of one category (2 to 7) into a context
** whose category was just freed and set to null: 0, or 1 with the reason in
** the cell (GL_ERANGE for another category number). */
int32_t gl_read_category(GlLocale *loc, int32_t category, FILE *stream);

/* Reads the header: 1 with the code-set name (at most 19 characters) in
** csname (21 bytes); 0 with GL_EBADFILE or GL_EVERSION in *err. */
int32_t gl_check_locale_header(FILE *stream, char *csname, int32_t *err);

/* ---- character type and the finishing step ---- */

/* The character-type section: 0, or -1 with the reason in the cell. */
int32_t gl_read_ctype(FILE *stream, GlLocale *loc);

/* The finishing step: single-byte and code-order flags, the ICU collation
** flag copy, methods and byte maps, then the code-set agreement of the
** character-type, collation, numeric, monetary and time categories. 0 with
** the cell cleared, or -1 (GL_ENOMEM, GL_ECSMIX). */
int32_t gl_finish_locale(GlLocale *loc);

/* Installs the string-conversion and collation methods and, in a
** single-byte context, the byte case maps and class table (existing case
** maps are kept): 0, or -1 with GL_ENOMEM (the old maps stay). */
int32_t gl_install_methods(GlLocale *loc);

/* ---- numeric, monetary, messages and time ---- */

/* A text field: a new text with four NUL bytes after it, or null with
** GL_ENOMEM, GL_ENOFILE (no newline after the bytes) or GL_EBADFILE (a
** negative or over-long length) in *err. */
char *gl_read_hex_string(FILE *stream, int32_t *err);

/* A grouping list into list (count, then up to 15 values): 0, or -1 with
** GL_EGROUPING (more than 15) or GL_EBADFILE (no newline) in *err unless
** *err already holds a number. */
int32_t gl_read_int_list(FILE *stream, int32_t *list, int32_t *err);

/* The section readers: 0, or -1 with the reason in *err. */
int32_t gl_read_numeric(FILE *stream, GlCatTexts *texts, int32_t *err);
int32_t gl_read_monetary(FILE *stream, GlCatTexts *texts, int32_t *err);
int32_t gl_read_messages(FILE *stream, GlCatTexts *texts, int32_t *err);
int32_t gl_read_time(FILE *stream, GlTimePart *time, int32_t *err);

/* The initialisations after each section: 1; 0 with GL_ENOCHARS when the
** character-type table holds no characters; -1 with the reason in the cell. */
int32_t gl_init_numeric(GlLocale *loc);
int32_t gl_init_monetary(GlLocale *loc);
int32_t gl_init_messages(GlLocale *loc);
int32_t gl_init_time(GlLocale *loc);

/* The wide twin of a text into *result (what it held is freed; a null text
** gives null): 0, or -1 with the twin null (GL_ENOMEM, or the conversion's
** error). */
int32_t gl_widen(GlLocale *loc, gl_wchar_t **result, const char *text);

/* Parses era definition number n of the time category into era: 0, or -1
** with GL_EERA (bad form), GL_ENOMEM (also a name without its ':', or a
** character that does not convert) or the conversion's error in the cell. */
int32_t gl_parse_era(GlLocale *loc, GlEra *era, int32_t n);

/* ---- collation ---- */

/* The collation section: 0, or -1 with the reason in the cell. */
int32_t gl_read_collate(FILE *stream, GlLocale *loc);

/* Fills the three collation method slots from the collation kind, the
** counts and the level flags. */
void gl_choose_collation(GlLocale *loc);

/* The collation methods of a category served by the ICU bridge. */
int gl_icu_coll(GlLocale *loc, const char *a, const char *b);
int gl_icu_fcoll(GlLocale *loc, const char *a, int32_t alen, const char *b, int32_t blen);
int gl_icu_xfrm(GlLocale *loc, char *dst, const char *src, int32_t size);

/* Writes the code-set bytes of a wide character, walked through the
** collation table, to out (4 bytes): their count, or -1 with GL_EILSEQ. */
int32_t _gl_sl_wctomb(GlLocale *loc, char *out, gl_wchar_t wc);

/* ---- shared by the readers ---- */

/* The table value reader of locale objects: 4 hexadecimal digits as a
** 16-bit value. Always 0. */
int _gl_lc_read_u16(FILE *stream, void *slot, int32_t value_size);

/* 1 when every key of the table, and its default, has a 16-bit value of at
** most limit; else 0. */
int32_t _gl_lc_table_within(const MbTable *t, uint32_t limit);

} /* extern "C" */

#endif
