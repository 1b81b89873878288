/*
** Placeholder for the DATE text reader and INTERVAL conversion until they
** are built: the century letter override is its one-line rule; DATE text
** is refused (-1212, NULL DATE out); an INTERVAL converts only to its own
** qualifier (a copy), any other target is refused with -1266 and NULL.
*/
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_types.h"

int32_t rt_century_letter_override(int32_t letter, int32_t default_letter)
{
    return letter == 'C' || letter == 'F' || letter == 'P' || letter == 'R' ? letter : default_letter;
}

int32_t date_from_text(const char *, int32_t *out)
{
    *out = DATE_NULL;
    return DATE_E_DBDATE;
}

int32_t rt_interval_extend(const dec_t *in, int32_t q_in, dec_t *out, int32_t q_out)
{
    rt_set_conv_error(0);
    if (rt_qualifier_check(1, q_in) != 0 || rt_qualifier_check(1, q_out) != 0) return rt_get_conv_error();
    if (q_in == q_out) {
        dec_copy(in, out);
        return 0;
    }
    dec_set_null(out);
    rt_set_conv_error(-1266);
    return -1266;
}
