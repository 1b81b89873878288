/*
** The client runtime's start-up locale check, as the restore utility calls
** it before anything else of the runtime.
*/
#ifndef SQLCLIENT_CORE_RT_LOCALE_CHECK_H
#define SQLCLIENT_CORE_RT_LOCALE_CHECK_H

#include <cstdint>

/* Makes sure that the client locale layer (and through it the locale
** library) is initialised. 0 when it is ready; -1 otherwise, with the locale
** library's error number in the error cell of the client locale context. */
int32_t rt_client_locale_check(void);

#endif
