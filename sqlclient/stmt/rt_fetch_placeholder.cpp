/*
** Placeholder for FETCH, until it is built: it only defines the
** process-wide fetch array size, at its start value 0 (row by row, no
** arrays), which the fetch request (message 9) sends to servers that take
** one, and the two program-set fetch-buffer sizes at their start value
** 4096, which the describe reply's row-buffer sizing reads. Nothing
** changes them yet.
*/
#include "sqlclient/stmt/rt_fetch.h"

int16_t rt_fetch_array_size = 0;
int16_t rt_fetch_buffer_size = 4096;
int32_t rt_big_fetch_buffer_size = 4096;
