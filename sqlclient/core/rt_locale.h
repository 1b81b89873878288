/*
** The client runtime's locale state of a thread or connection, as far as
** the layers below the runtime read it: the client locale context and
** whether its code set has one-byte characters only.
*/
#ifndef SQLCLIENT_CORE_RT_LOCALE_H
#define SQLCLIENT_CORE_RT_LOCALE_H

#include <cstdint>

#include "locale/core/gl_locale_fwd.h"

typedef struct rt_locale_state {
    GlLocale *context;   /* client locale context; null when none */
    int32_t single_byte; /* non-zero when every character is one byte */
} rt_locale_state_t;

/* The calling thread's current locale state: the process-wide default
   until a connection installs its own. Never null. */
rt_locale_state_t *rt_thread_locale(void);

#endif
