/*
** PLACEHOLDER until the client locale layer is built: rt_client_locale_check
** initialises nothing and answers that the layer is ready (0), so the
** restore utility's start-up goes on. No locale is set up here.
*/
#include "sqlclient/core/rt_locale_check.h"

int32_t rt_client_locale_check(void)
{
    return 0;
}
