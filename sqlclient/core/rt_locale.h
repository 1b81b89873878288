/*
** The client runtime's locale state of a thread or connection, as far as
** the layers below the runtime read it: the client locale context, whether
** its code set has one-byte characters only, the converter of
** operating-system text into the client code set, and the locale-variable
** overrides that the settings lookup consults.
*/
#ifndef SQLCLIENT_CORE_RT_LOCALE_H
#define SQLCLIENT_CORE_RT_LOCALE_H

#include <cstdint>

#include "locale/core/gl_locale_fwd.h"

struct CvoConverter;

/* Positions of the locale-variable overrides. */
enum {
    RT_OVR_CLIENT_LOCALE, RT_OVR_DB_LOCALE, RT_OVR_DBNLS, RT_OVR_DBLANG, RT_OVR_LANG,
    RT_OVR_LC_CTYPE, RT_OVR_LC_COLLATE, RT_OVR_LC_NUMERIC, RT_OVR_LC_MONETARY, RT_OVR_LC_TIME,
    RT_OVR_DBTIME, RT_OVR_DBMONEY, RT_OVR_DBDATE, RT_OVR_GL_DATE, RT_OVR_GL_DATETIME,
    RT_OVR_COUNT
};

typedef struct rt_locale_state {
    GlLocale *context;   /* client locale context; null when none */
    int32_t single_byte; /* non-zero when every character is one byte */
    struct CvoConverter *sys_to_client; /* operating-system text to client; null: same code set */
    char *overrides[RT_OVR_COUNT];      /* values this state holds for the variables; null: none */
} rt_locale_state_t;

/* The calling thread's current locale state: the process-wide default
   until a connection installs its own. Never null. */
rt_locale_state_t *rt_thread_locale(void);

#endif
