/*
** What the typed value operators call of the parts around them: the
** MATCHES and LIKE predicates over typed values (rt_pattern_pred.cpp), and
** the DATETIME and INTERVAL field arithmetic (DATETIME plus INTERVAL, DATETIME
** minus DATETIME, INTERVAL to and from a count of its end field's units).
** rt_dtarith.cpp builds the last.
*/
#ifndef SQLCLIENT_TYPES_RT_VALOP_DEPS_H
#define SQLCLIENT_TYPES_RT_VALOP_DEPS_H

#include <cstdint>

#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_value.h"

extern "C" {

/* MATCHES, NOT MATCHES, LIKE, NOT LIKE (op) of left against the pattern
** right into result, escape '\'; clears the status first. 0 or an error. */
int32_t value_match_st(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result,
                       struct rt_thread_block_t *block);
/* DATETIME (dt under qa) plus INTERVAL (iv under qb) into out, under qa.
** 0 or an error. */
int32_t rt_dtime_add_interval(const dec_t *dt, int32_t qa, const dec_t *iv, int32_t qb, dec_t *out);
/* DATETIME left (ql) minus DATETIME right (qr) into out under qc. 0 or an
** error. */
int32_t rt_dtime_sub_dtime(const dec_t *left, int32_t ql, const dec_t *right, int32_t qr, dec_t *out,
                           int32_t qc);
/* The INTERVAL in (under q) as a count of q's end-field units (NULL sign
** for a NULL INTERVAL). */
void intv_to_units(const dec_t *in, int32_t q, dec_t *out);
/* A count of q's end-field units as an INTERVAL under q; a failure goes to
** the thread's conversion status and leaves out NULL. */
void intv_from_units(const dec_t *count, dec_t *out, int32_t q);
}

#endif
