/*
** DATETIME and INTERVAL arithmetic, record forms: an INTERVAL converted to
** another qualifier, a DATETIME plus or minus an INTERVAL, the INTERVAL
** between two DATETIMEs, an INTERVAL times or divided by a number and the
** ratio of two INTERVALs. The field-level operations they rest on
** (intv_to_units, intv_from_units, rt_interval_extend,
** rt_dtime_add_interval, rt_dtime_sub_dtime) are declared with their
** callers in rt_dtime_deps.h and rt_valop_deps.h.
**
** Every INTERVAL computation goes through one count of the INTERVAL's
** smallest unit, so carries between fields are never done by hand twice.
** A NULL operand gives a NULL result and 0.
*/
#ifndef SQLCLIENT_TYPES_RT_DTARITH_H
#define SQLCLIENT_TYPES_RT_DTARITH_H

#include <cstdint>

#include "sqlclient/types/rt_dtime.h"

/* Errors of the arithmetic. */
#define DT_E_FIRSTOVER (-1265)  /* the result's first field overflows its width */
#define DT_E_QUALMIX (-1266)    /* qualifiers not compatible for the operation */
#define DT_E_BADDTIME (-1267)   /* the result is not a valid DATETIME */

extern "C" {
/* d, a whole number (fraction pairs are ignored), divided in place by
** divisor (1 .. 10000); the remainder in *rem. The quotient is in normal
** form (leading zero pairs dropped). 0, or -1202 for a divisor out of
** range (d untouched). A NULL d stays NULL with remainder 0. */
int32_t dec_divmod_small(dec_t *d, int32_t divisor, int32_t *rem);
/* in converted to out's qualifier. 0, -1266, -1268 or -1265 (the thread's
** conversion status, which it also leaves). */
int32_t intv_extend(const intrvl_t *in, intrvl_t *out);
/* dt plus (minus) iv into out, which takes dt's qualifier. 0, -1204,
** -1266, -1267, -1268. */
int32_t dtime_add_intv(const dtime_t *dt, const intrvl_t *iv, dtime_t *out);
int32_t dtime_sub_intv(const dtime_t *dt, const intrvl_t *iv, dtime_t *out);
/* left minus right as out's INTERVAL qualifier. 0 or the first code. */
int32_t dtime_subtract(const dtime_t *left, const dtime_t *right, intrvl_t *out);
/* iv times (divided by) a number into out under out's qualifier; a
** fraction of the smallest unit is dropped. 0, -1202, -1265, -1266, -1268
** or the DECIMAL operation's code. */
int32_t intv_mul_dec(const intrvl_t *iv, const dec_t *factor, intrvl_t *out);
int32_t intv_mul_double(const intrvl_t *iv, double factor, intrvl_t *out);
int32_t intv_div_dec(const intrvl_t *iv, const dec_t *divisor, intrvl_t *out);
int32_t intv_div_double(const intrvl_t *iv, double divisor, intrvl_t *out);
/* left / right as a double. 0, -1202, -1268 (a year-month and a day-time
** operand), the locale's or the double conversion's code. */
int32_t intv_div_intv(const intrvl_t *left, const intrvl_t *right, double *out);
}

#endif
