/*
** Placeholder for FETCH, until it is built: it only defines the
** process-wide fetch array size, at its start value 0 (row by row, no
** arrays), which the fetch request (message 9) sends to servers that take
** one. Nothing changes it yet.
*/
#include "sqlclient/stmt/rt_fetch.h"

int16_t rt_fetch_array_size = 0;
