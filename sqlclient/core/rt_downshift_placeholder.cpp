/*
** Placeholder for the client locale's lower-casing of a text in place,
** until it exists: in a single-byte client locale it lower-cases the ASCII
** letters A to Z; in a multibyte one it changes nothing (a trail byte may
** look like a letter). -1 without client state, as the real one.
*/
#include "asf/ns/ns_calls.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"

int32_t rt_downshift(char *text)
{
    if (rt_thread_state() == nullptr) return -1;
    if (text == nullptr || !rt_context_single_byte(rt_thread_locale()->context)) return 0;
    for (char *p = text; *p != '\0'; p++)
        if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
    return 0;
}
