/*
** DATE text: formatting and reading under the date format in force
** (DBDATE, GL_DATE or the built-in default), date masks such as
** 'mm/dd/yyyy', the letter-token formats ('YYYY-MM-DD HH24:MI:SS'), the
** day and month names of the message catalog, and the per-call century
** letter.
**
** Day numbers are DATE values: day 1 is 1 January 1900, NULL 0x80000000.
** Formatting writes at most DATE_TEXT_MAX bytes including the terminator.
*/
#ifndef TREVASK_GENLIB_RDATEFMT_H
#define TREVASK_GENLIB_RDATEFMT_H

#include <cstdint>

extern "C" {

enum { DATE_TEXT_MAX = 1024 };

/* The date format in force; order (1 day, 2 month, 3 year) and era kind
** are written only when the field order is known. 0 or -1212. */
int32_t date_format_in_force(char **format, int32_t order[3], int32_t *era_kind);

/* A day under the format in force into buf, which holds DATE_TEXT_MAX
** bytes; date_to_text_cap takes the capacity. 0 or an error. */
int32_t date_to_text(int32_t day, char *buf);
int32_t date_to_text_cap(int32_t day, char *buf, int32_t capacity);
int32_t date_to_text_mask(int32_t day, const char *mask, char *buf);

/* Text to DATE under the format in force / with a mask; letter forms take
** a per-call century letter ('C', 'F', 'P', 'R'; anything else: DBCENTURY). */
int32_t date_from_text(const char *text, int32_t *out);
int32_t date_from_text_mask(int32_t *out, const char *mask, const char *text);
int32_t date_from_text_century(const char *text, int32_t *out, int32_t letter);
int32_t date_from_text_mask_century(int32_t *out, const char *mask, const char *text, int32_t letter);

/* A mask to a locale-library format (allocated into *format; the caller
** frees it), its era kind and field order; mode 1 parse, 0 format.
** 0, -1211 or -1212. */
int32_t date_mask_to_format(const char *mask, char **format, int32_t *era_kind, int32_t order[3], int32_t mode);

/* Formatting and parsing through a locale-library format; the parse's
** century letter is 0 for DBCENTURY. 0 or an SQL error. */
int32_t date_format_with_format(int32_t day, const char *format, char *buf, int32_t capacity);
int32_t date_parse_with_format(int32_t *out, const char *format, const char *text);
int32_t date_parse_with_format_century(int32_t *out, const char *format, const char *text, int32_t letter);
/* The SQL error of a locale-library error number from the time formatter
** or parser (27 and 37 -1206, 9 and unknown numbers -1218, ...). */
int32_t date_gl_error_to_sql(int32_t gl_error);

/* The caller's letter when it is 'C', 'F', 'P' or 'R', else default. */
int32_t rt_century_letter_override(int32_t letter, int32_t default_letter);

/* Day and month names from the message catalog (1200, 1201, 1206, 1207).
** date_names_load: loads the four messages again, each '|'-separated, into
** the process-wide lists; the new load count, 0 without thread state, or
** the first message's failure (also the thread's conversion error).
** date_names_load_one: message msgno split into list[0..n); a list entry
** the message has no name for becomes the empty text. n when the message
** holds more than n names, else 0; or the conversion error (-1211, the
** catalog's code). date_month_from_name: the month (1..12) whose name's
** first three characters appear in text, in any case; loads the lists
** when they were never loaded. 0, -1 no month, -406 no thread state. */
int32_t date_names_load(void);
int32_t date_names_load_one(int32_t msgno, char **list, int32_t n);
int32_t date_month_from_name(const char *text, int16_t *month);
/* The loaded names (never null once loaded; null before the first load
** or for an index out of range) and the count of completed loads. */
const char *date_day_name(int32_t index);        /* 0..6, Sunday first */
const char *date_month_name(int32_t index);      /* 0..11 */
const char *date_month_abbrev(int32_t index);    /* 0..11 */
int32_t date_names_load_count(void);

/* The locale library's way: 0 or -1 with its error cell set. */
int32_t date_from_text_gl(int32_t *out, const char *text, const char *format);
int32_t date_to_text_gl(char *buf, int32_t capacity, const int32_t *day, const char *format);

/* 'YYYY-MM-DD HH24:MI:SS' to '%iY-%m-%e %H:%M:%S'; 0, -1, -5853..-5855. */
int32_t date_format_translate(const char *format, char *buf, int32_t length);
}

#endif
