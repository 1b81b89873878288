/*
** Placeholder for the DATE text reader until it is built: the century
** letter override is its one-line rule; DATE text is refused (-1212, NULL
** DATE out).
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
