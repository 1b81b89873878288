/*
** The DATE and DATETIME functions of expression evaluation over typed
** values: conversion to DATE, EXTEND, a number as an INTERVAL, CURRENT, a
** DATETIME from a time in seconds, DAY, MONTH, YEAR, WEEKDAY and MDY.
**
** DAY, MONTH, YEAR and MDY depend on the calendar of the thread's locale:
** in the plain calendar (Gregorian, DBDATE without an era year) the parts
** are plain arithmetic on the day number; otherwise they go through the
** DATE text of the format in force, so that era years and other calendars
** count the way the user writes dates.
**
** Every function reads its operands completely before it writes the
** result, since the evaluator may pass an operand as the result.
*/
#include "sqlclient/types/rt_valfn.h"

#include <cstdio>
#include <cstring>

#include "genlib/rdatefmt.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_clock.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_datefields.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_valop.h"
#include "sqlclient/types/rt_valop_deps.h"
#include "sqlclient/types/rt_value_as.h"

namespace {

const int32_t k_date_word = 0x0A00;
const int32_t k_weekday_word = 0x0100;
const int32_t k_year_word = 0x0400;
const int32_t k_day_month_word = 0x0200;

inline bool is_null(const rt_value_t *v) { return v->indicator < 0; }

/* A fresh result record: type, indicator, precision word, zero storage. */
void set_result(rt_value_t *r, int32_t type, int32_t indicator, int32_t word)
{
    memset(r, 0, sizeof *r);
    r->type = (int16_t)type;
    r->indicator = (int16_t)indicator;
    r->encoded_length = (int16_t)word;
}

void set_dec_result(rt_value_t *r, int32_t type, const dec_t &d, int32_t word)
{
    set_result(r, type, d.sign == DEC_NULL_SIGN ? -1 : 0, word);
    memcpy(r->v.bytes, &d, sizeof d);
}

void set_date_result(rt_value_t *r, int32_t day)
{
    set_result(r, SQL_DATE, day == DATE_NULL ? -1 : 0, k_date_word);
    r->v.i32 = day;
}

/* The date part of the thread's locale that the functions consult. */
struct date_part_t {
    bool plain;        /* Gregorian calendar, no era year */
    int32_t order[3];  /* 1 day, 2 month, 3 year; all 0 when unknown */
};

/* Without a locale (none can be readied) the built-in calendar is the
** only one there is: the plain one. */
date_part_t date_part(void)
{
    date_part_t p = {true, {0, 0, 0}};
    if (rt_locale_ready() != 0) return p;
    rt_locale_handle_t *h = rt_thread_locale();
    if (h == nullptr || h->state == nullptr) return p;
    const rt_locale_time_part_t &t = h->state->time;
    p.plain = t.era_kind == 0 && t.gregorian != 0;
    memcpy(p.order, t.order, sizeof p.order);
    return p;
}

/* A DATETIME whose qualifier does not reach from YEAR to DAY or beyond is
** extended to YEAR TO DAY from the current date before it is split. Only
** DATETIME values are read this way: other types keep other things in
** their precision word (an INTEGER from a program variable has 0x0500). */
bool needs_extension(const rt_value_t *v)
{
    int32_t w = (uint16_t)v->encoded_length;
    if ((v->type & 0xff) != SQL_DATETIME || w == 0) return false;
    return ((w >> 4) & 0xf) != TU_YEAR || w < 0x0800;
}

/* Month, day and year of a value that is not NULL; 0 or an error. */
int32_t parts_of(const rt_value_t *v, date_mdy_t *mdy)
{
    *mdy = date_mdy_t{0, 0, 0};
    date_part_t dp = date_part();
    if (dp.plain && needs_extension(v)) {
        value_as_mdy(v, &mdy->month, &mdy->day, &mdy->year);
        return 0;
    }
    int32_t day = value_as_date(v);
    int32_t rc = rt_get_conv_error();
    if (rc != 0) return rc;
    return dp.plain ? date_to_mdy(day, mdy) : date_to_calendar_mdy(day, mdy);
}

} // namespace

int32_t value_to_date(const rt_value_t *operand, rt_value_t *result)
{
    rt_set_conv_error(0);
    int32_t day = is_null(operand) ? DATE_NULL : value_as_date(operand);
    set_date_result(result, day);
    return rt_get_conv_error();
}

int32_t value_extend_st(const rt_value_t *operand, const rt_value_t *q, rt_value_t *result, rt_thread_block_t *block)
{
    int32_t qual = q->v.i32;
    if (is_null(operand)) {
        set_result(result, SQL_DATETIME, -1, qual);
        return 0;
    }
    dtime_t conv;
    memset(&conv, 0, sizeof conv);
    value_as_datetime(operand, &conv, qual);
    int32_t rc = rt_get_conv_error_state(block);
    dec_t out;
    if (rc == 0) rc = rt_dtime_extend_state(&conv.dt_value, conv.dt_qualifier, &out, qual, block);
    if (rc != 0) {
        /* No digits of a failed conversion are left to be read as a value. */
        set_result(result, SQL_DATETIME, -1, qual);
        return rc;
    }
    set_dec_result(result, SQL_DATETIME, out, qual);
    return 0;
}

int32_t value_extend(const rt_value_t *operand, const rt_value_t *q, rt_value_t *result)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return VALOP_E_NOTHREAD;
    return value_extend_st(operand, q, result, block);
}

int32_t value_to_interval(const rt_value_t *operand, const rt_value_t *q, rt_value_t *result)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return VALOP_E_NOTHREAD;
    int32_t qual = q->v.i32;
    /* A count cannot start inside the fraction: FRACTION TO FRACTION(n)
    ** becomes SECOND TO FRACTION(n), digit count and end kept. */
    if (((qual >> 4) & 0xf) > TU_SECOND) qual = (qual & 0xff00) | (TU_SECOND << 4) | (qual & 0xf);
    if (is_null(operand)) {
        set_result(result, SQL_INTERVAL, -1, qual);
        return 0;
    }
    dec_t count, out;
    int32_t rc = value_as_decimal(operand, &count);
    if (rc == 0) rc = rt_get_conv_error_state(block);
    if (rc != 0) {
        set_result(result, SQL_INTERVAL, -1, qual);
        return rc;
    }
    rt_set_conv_error_state(0, block);
    intv_from_units(&count, &out, qual);
    /* A count that does not fit leaves its error in the status and a NULL
    ** INTERVAL; the call itself succeeds. */
    if (rt_get_conv_error_state(block) != 0) dec_set_null(&out);
    set_dec_result(result, SQL_INTERVAL, out, qual);
    return 0;
}

int32_t value_current(const rt_value_t *q, rt_value_t *result)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return VALOP_E_NOTHREAD;
    dec_t now, f3;
    rt_dtime_now_state(&now, block);
    int32_t rc = rt_dtime_extend_state(&now, TU_YEAR_TO_F5, &f3, TU_YEAR_TO_F3, block);
    rt_value_t cur;
    if (rc != 0)
        set_result(&cur, SQL_DATETIME, -1, TU_YEAR_TO_F3);
    else
        set_dec_result(&cur, SQL_DATETIME, f3, TU_YEAR_TO_F3);
    if (q == nullptr) {
        *result = cur;
        return rc;
    }
    return value_extend_st(&cur, q, result, block);
}

int32_t value_datetime_from_time(int64_t t, int32_t q, rt_value_t *result)
{
    dec_t d;
    dec_set_null(&d);
    int32_t rc = rt_dtime_from_time(t, q, &d);
    if (rc != 0) dec_set_null(&d);
    set_dec_result(result, SQL_DATETIME, d, q);
    return rc;
}

int32_t value_date_part(int32_t op, const rt_value_t *operand, rt_value_t *result)
{
    int32_t word = op == OP_YEAR ? k_year_word : k_day_month_word;
    if (is_null(operand)) {
        set_result(result, SQL_SMALLINT, -1, word);
        return 0;
    }
    date_mdy_t mdy;
    int32_t rc = parts_of(operand, &mdy);
    if (rc != 0) {
        set_result(result, SQL_SMALLINT, -1, word);
        return rc;
    }
    set_result(result, SQL_SMALLINT, 0, word);
    result->v.i32 = op == OP_DAY ? mdy.day : op == OP_MONTH ? mdy.month : mdy.year;
    return 0;
}

int32_t value_weekday(const rt_value_t *operand, rt_value_t *result)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return VALOP_E_NOTHREAD;
    rt_set_conv_error_state(0, block);
    int32_t day = is_null(operand) ? DATE_NULL : value_as_date(operand);
    set_result(result, SQL_SMALLINT, day == DATE_NULL ? -1 : 0, k_weekday_word);
    if (day != DATE_NULL) result->v.i32 = date_weekday(day);
    return rt_get_conv_error_state(block);
}

int32_t value_mdy(const rt_value_t *month, const rt_value_t *day, const rt_value_t *year, rt_value_t *result)
{
    if (is_null(month) || is_null(day) || is_null(year)) {
        set_date_result(result, DATE_NULL);
        return 0;
    }
    const int32_t m = value_as_smallint(month), d = value_as_smallint(day), y = value_as_smallint(year);
    int32_t out = DATE_NULL, rc;
    date_part_t dp = date_part();
    if (dp.plain) {
        date_mdy_t mdy = {(int16_t)m, (int16_t)d, (int16_t)y};
        /* Numbers outside 16 bits are refused rather than wrapped into a
        ** valid date. */
        if ((int16_t)m != m) return DATE_E_MONTH;
        if ((int16_t)d != d) return DATE_E_DAY;
        if ((int16_t)y != y) return DATE_E_YEAR;
        rc = date_from_mdy(&mdy, &out);
    } else {
        /* Written in the format's field order and read back as DATE text,
        ** so that era years and the locale's calendar apply; a format
        ** without a field order takes month, day, year. */
        int32_t order[3] = {2, 1, 3};
        if (dp.order[0] != 0 || dp.order[1] != 0 || dp.order[2] != 0) memcpy(order, dp.order, sizeof order);
        int32_t n[3];
        for (int32_t i = 0; i < 3; i++) n[i] = order[i] == 1 ? d : order[i] == 2 ? m : y;
        char text[48];
        snprintf(text, sizeof text, "%d %d %d", n[0], n[1], n[2]);
        rc = date_from_text(text, &out);
    }
    if (rc != 0) return rc;
    set_date_result(result, out);
    return 0;
}
