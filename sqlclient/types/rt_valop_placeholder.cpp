/*
** Placeholder for what the typed value operators call and is not built
** yet; each refuses, so an operator that needs it fails with a code and
** never produces a made-up value:
** - rt_dtime_sub_dtime: -1266, out NULL (rt_dtime_add_interval is the
**   DATETIME arithmetic placeholder's, refusing the same way);
** - intv_to_units gives a NULL count; intv_from_units leaves out NULL with
**   -1266 in the thread's conversion status.
** So DATETIME + and - INTERVAL, DATETIME - DATETIME and every INTERVAL
** arithmetic return -1266 until the DATETIME arithmetic is built.
*/
#include "sqlclient/types/rt_valop_deps.h"

#include "sqlclient/core/rt_thread.h"

namespace {
const int32_t k_refused_dtime = -1266;
} // namespace

int32_t rt_dtime_sub_dtime(const dec_t *, int32_t, const dec_t *, int32_t, dec_t *out, int32_t)
{
    dec_set_null(out);
    return k_refused_dtime;
}

void intv_to_units(const dec_t *, int32_t, dec_t *out) { dec_set_null(out); }

void intv_from_units(const dec_t *, dec_t *out, int32_t)
{
    dec_set_null(out);
    rt_set_conv_error(k_refused_dtime);
}
