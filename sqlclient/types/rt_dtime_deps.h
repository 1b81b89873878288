/*
** What the DATETIME and INTERVAL values and the value accessors call of
** the parts around them: the clock and the century rule, INTERVAL
** conversion to another qualifier, the formatted DATETIME text and the
** monetary text normaliser. The DATE text reader, the DATE mask reader
** and the per-call century letter are genlib/rdatefmt.h's.
*/
#ifndef SQLCLIENT_TYPES_RT_DTIME_DEPS_H
#define SQLCLIENT_TYPES_RT_DTIME_DEPS_H

#include <cstdint>

#include "genlib/rdatefmt.h"
#include "sqlclient/types/rt_dtime.h"

extern "C" {

/* The current date and time as YEAR TO FRACTION(5); nothing written
** without thread state. */
void rt_dtime_now(dec_t *out);
void rt_dtime_now_state(dec_t *out, struct rt_thread_block_t *block);
/* The century (e.g. 20) of a two-digit year with its month and day by the
** DBCENTURY rule, or by letter when it is not 0; -1204..-1206, -1218. */
int32_t rt_century_of(int32_t month, int32_t day, int32_t year);
int32_t rt_century_of_letter(int32_t month, int32_t day, int32_t year, int32_t letter);
/* The process-wide DBCENTURY letter, read on first use. */
int32_t rt_dbcentury_letter(void);
/* INTERVAL in (q_in) to out (q_out); the result is the conversion status. */
int32_t rt_interval_extend(const dec_t *in, int32_t q_in, dec_t *out, int32_t q_out);
/* Formatted DATETIME text in and out (format null: the format in force);
** letter 0 for the DBCENTURY rule. */
int32_t dtime_from_formatted_text(const char *text, const char *format, dtime_t *value);
int32_t dtime_from_formatted_text_century(const char *text, const char *format, dtime_t *value, int32_t letter);
int32_t dtime_to_formatted_text(const dtime_t *value, char *buf, int32_t length, const char *format);
/* The DATETIME format in force as a new block in *out (the caller frees
** it): 0 or a code, *out null on failure. The format cut to the fields of
** qualifier q (format null: the one in force): a new block, or null. */
int32_t rt_dtime_format_in_force(char **out);
char *rt_dtime_format_for_qual(int32_t q, const char *format);
/* DATETIME plus INTERVAL into out, in the DATETIME's qualifier; left minus
** right as the out record's INTERVAL qualifier. 0 or a code. */
int32_t rt_dtime_add_interval(const dec_t *dt, int32_t q_dt, const dec_t *iv, int32_t q_iv, dec_t *out);
int32_t dtime_subtract(const dtime_t *left, const dtime_t *right, intrvl_t *out);
/* Monetary text made plain: symbols removed, monetary separators made the
** ones in use; out is terminated and its end returned. */
char *money_text_strip(const char *text, int32_t length, char *out);
}

#endif
