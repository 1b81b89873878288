/*
** Eras and alternative digits of time formatting: which era holds a date,
** the year of a date within its era and back, and the E and O directives
** of the time engine written into (or measured for) its output cursor.
** Era years are worked out in 64 bits: offsets and start years read from a
** locale object may sit at the 32-bit limits.
*/
#ifndef LOCALE_FORMAT_GL_ERA_H
#define LOCALE_FORMAT_GL_ERA_H

#include <cstdint>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_locale.h"
#include "locale/format/gl_ftime_fields.h"
#include "locale/format/gl_numfield.h"

extern "C" {

/* 0 when the era holds day d, month m (1 to 12), full year y; else -1. */
int32_t gl_era_contains(const GlEra *era, int32_t d, int32_t m, int64_t y);

/* The index of the first era of the list (count entries, null entries
** skipped) that holds the record's date, or -1. */
int32_t gl_era_find(GlEra *const *eras, int32_t count, const GlCalTime *work);

/* The year number of the record's date within era index (it advances on
** each anniversary of the era's start). In 64 bits: callers treat a value
** outside 32 bits as no era. */
int64_t gl_era_year(GlEra *const *eras, int32_t index, const GlCalTime *work);

/* Sets the record's year field from era year era_year of era index (or,
** when that era does not hold the date, of the nearest earlier era of the
** same name that does) and the record's day and month. 0; -1 with error 42
** (no such era holds it, or the year does not fit the record). */
int32_t gl_era_to_year(GlLocale *loc, int32_t index, int32_t era_year, GlCalTime *work);

/* The E directive of letter (C g y Y x X c). With chars or bytes given it
** measures (adds the field's largest size to each counter given, from
** max) and writes nothing. 0; -1 with the error in the context: 9 no era
** holds the date, 14 no room, 22 another letter, 27/30/31 a day, month or
** year out of range; a sub-format's error is passed on. justification is
** 0 or -1 ('-'), pad ' ' or '0'. */
int32_t gl_ftime_era_field(GlLocale *loc, gl_wchar_t letter, GlOutCursor *cur, GlCalTime *work, int32_t width,
                           int32_t precision, int32_t justification, gl_wchar_t pad, int32_t *chars,
                           int32_t *bytes, const GlNameMaxima *max);

/* The O directive of letter (C D d e H I j m M R S T u w y), the same way;
** errors 22 and 24 to 31, 9 for %Oy in an era-less date, 14. */
int32_t gl_ftime_alt_field(GlLocale *loc, gl_wchar_t letter, GlOutCursor *cur, GlCalTime *work, int32_t width,
                           int32_t precision, int32_t justification, gl_wchar_t pad, int32_t *chars,
                           int32_t *bytes, const GlNameMaxima *max);

/* Writes value in the context's alternative digits (base: their count)
** with precision (least digits, -1 none), width (display columns),
** justification and pad: pad '0' pads with the zero digit, blanks filling
** what whole zero digits cannot (and all of it when the zero digit takes
** no column). 0; -1 with 14 (does not fit; nothing written) or 9 (a
** negative value, or a context with fewer than two alternative digits). */
int32_t gl_ftime_put_alt_number(GlLocale *loc, int32_t value, GlOutCursor *cur, int32_t width, int32_t precision,
                                int32_t justification, gl_wchar_t pad);

} /* extern "C" */

#endif
