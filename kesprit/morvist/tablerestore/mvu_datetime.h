/*
** DATETIME routines of the table-level restore: allocation, copy,
** comparison and text conversion of DATETIME values, loading DATETIME,
** INTERVAL and DECIMAL values from their stored (packed) form, the
** conversion of a DATETIME to seconds since the epoch through a minimal
** time parser, and the eleven stopwatches the engine times its phases with.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_DATETIME_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_DATETIME_H

#include <cstdint>
#include <ctime>

#include "sqlclient/types/rt_dtime.h"

static_assert(sizeof(dtime_t) == 24, "a DATETIME value is 24 bytes");

/* Qualifiers the engine uses. */
#define MVU_QUAL_YEAR_TO_SECOND 3594 /* 0x0E0A */
#define MVU_QUAL_YEAR_TO_F3 4365     /* 0x110D */
#define MVU_QUAL_YEAR_TO_F5 4879     /* 0x130F */
#define MVU_QUAL_DAY4_TO_F3 3405     /* 0x0D4D, the stopwatches' span */
/* Stopwatch slots 0 .. MVU_TIMER_SLOTS - 1. */
#define MVU_TIMER_SLOTS 11
/* Longest stored form a loader takes. */
#define MVU_STORED_MAX 32

/* A new zeroed DATETIME YEAR TO SECOND (free with dt_free), or null with
** "Unable to allocate memory %d". */
dtime_t *dt_malloc(void);
/* Frees value when present. */
void dt_free(dtime_t *value);
/* Copies the 24 bytes of src into dst; -1 with an error when either is
** missing, else 0. */
int dt_copy(const dtime_t *src, dtime_t *dst);
/* -2 when the qualifiers differ (or a value is missing or NULL), else -1,
** 0 or 1 by the digits. */
int dt_compare(const dtime_t *a, const dtime_t *b);
/* Text into value under the value's own qualifier: 0 or the conversion's
** code; -2 ("Destinaton object is NULL") without a value. */
int dt_cvasc(const char *text, dtime_t *value);
/* A new value (dt_malloc) read from text: 0, or -1 with the message and
** *out null. */
int mvu_dt_from_text(const char *text, dtime_t **out);

/* Loaders of a stored value: exactly (digits + (word & 1) + 3) / 2 bytes of
** bytes are read, digits = word >> 8. 0, or -1 with the value NULL when the
** value library refuses the qualifier (precision word) or the length is
** above MVU_STORED_MAX, or the bytes are no packed value. */
int mvu_dtime_from_stored(const uint8_t *bytes, int32_t qualifier, dtime_t *value);
int mvu_intv_from_stored(const uint8_t *bytes, int32_t qualifier, intrvl_t *value);
int mvu_dec_from_stored(const uint8_t *bytes, int32_t precision_scale, dec_t *value);
/* Bytes of the stored form for a qualifier or precision word. */
int32_t mvu_stored_length(int32_t word);

/* value := now as YEAR TO FRACTION(5); nothing for a missing value; 0. */
int mvu_dt_set_current(dtime_t *value);
/* EXTEND of src to tgt's qualifier into tgt: 0 or the library's code. */
int mvu_dt_extend(const dtime_t *src, dtime_t *tgt);
/* Sets the qualifier from a start and an end code; returns value. */
dtime_t *mvu_dt_set_qualifier(dtime_t *value, int32_t start, int32_t end);
/* value through format into buf of size bytes (NUL included). */
int mvu_dt_format(const dtime_t *value, char *buf, int32_t size, const char *format);
/* The DATE day number of value: 0, or -1 with the message. */
int mvu_dt_to_date(const dtime_t *value, int32_t *day);
/* Seconds since the epoch of value read as local time: 0 or -1. */
int dt_to_time_t(const dtime_t *value, int64_t *seconds);
/* Minimal parser of %Y %m %d %e %X: the rest of text after the whole
** format, or null. A conversion needs at least one digit and refuses a
** number above its field's range of int. */
const char *mvu_strptime(const char *text, const char *format, struct tm *out);

/* Stopwatches: slots outside 0..10 are refused (-1, or ignored by start and
** stop). */
void mvu_timer_start(int32_t slot);
void mvu_timer_stop(int32_t slot);
/* Elapsed time as "%H H %M M %S%F3 S" (days not shown) into buf: 0 / -1. */
int mvu_timer_format(int32_t slot, char *buf, int32_t size);
/* The seconds field of the elapsed time (0..59), or -1. */
int mvu_timer_seconds(int32_t slot);
/* The seconds field in tenths of a second, or -1. */
int mvu_timer_tenths(int32_t slot);
/* Moves the first '.' of text two places right when two characters follow
** it ("3.500" becomes "350.0"). */
void mvu_point_two_places(char *text);

#endif
