/*
** Placeholder until the client locale layer is built: every thread uses one
** process-wide default locale state that has no client locale context, so
** that callers such as trimmed_length_locale take their byte-wise path, and
** no converter or variable override unless a caller stores one there. No
** locale is ever set up here.
*/
#include "sqlclient/core/rt_locale.h"

namespace {
rt_locale_state_t default_locale_state = {nullptr, 0, nullptr, {}};
}

rt_locale_state_t *rt_thread_locale(void)
{
    return &default_locale_state;
}
