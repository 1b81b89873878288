/*
** Placeholder for the value types' text and format routines that the type
** tables and DECIMAL values call, until they are built: number text is
** never read (text_to_double and dec_from_text refuse with -1213, so the
** DECIMAL to and from double conversions fail), the decimal point is never
** replaced (-1273), no date format is in force (-1212, so a DATE has
** display width 0) and the DATETIME format in force has width 0.
*/
#include "sqlclient/types/rt_value_deps.h"

#include "sqlclient/types/rt_dec.h"

int32_t text_to_double(const char *, double *) { return -1213; }

int32_t dec_from_text(const char *, int32_t, dec_t *) { return -1213; }

int32_t number_text_replace_point(const char *, const char *, int32_t, const char *, int32_t, char *, int32_t)
{
    return -1273;
}

int32_t date_format_in_force(char **, int32_t[3], int32_t *) { return -1212; }

int32_t rt_dtime_format_width(void) { return 0; }
