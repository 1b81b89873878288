/*
** Placeholder of the server side of the session layer: sl_listen opens no
** listening session; it refuses with -25592 (not supported) and names
** itself in errstr, so a listen of a family with sessions fails.
*/
#include "asf/pfslsqi/asfslsqi.h"

#include <cstdio>

int32_t sl_listen(AsfStatus *status, DrvParams *, int32_t)
{
    if (status != nullptr) snprintf(status->errstr, sizeof status->errstr, "%s", "sl_listen");
    return asf_set_error(status, ASF_E_NOTSUPP, 0, SL_SRC, __LINE__), -1;
}
