/*
** Placeholder for the date and time formats of a locale state, until they
** are built: the set-up only clears the state's date part (no date format,
** no month or era names) and succeeds; freeing a name chain frees its
** nodes. No format is ever worked out here.
*/
#include <cstdlib>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_locale_deps.h"

struct rt_time_name_list_t {
    int32_t count;
    struct rt_time_name_list_t *next;
};

int32_t rt_locale_time_init(void)
{
    rt_locale_time_part_t &t = rt_thread_locale_state()->time;
    free(t.date_format);
    t.date_format = nullptr;
    t.format_set = 0;
    t.order[0] = t.order[1] = t.order[2] = 0;
    t.era_kind = 0;
    t.order_known = 0;
    return 0;
}

void rt_time_name_list_free(struct rt_time_name_list_t *node)
{
    while (node != nullptr) {
        rt_time_name_list_t *next = node->next;
        free(node);
        node = next;
    }
}
