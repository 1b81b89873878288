/*
** PLACEHOLDER until prepare and execute are built: rt_optmsg_defer, the
** process-wide request to defer a reply under OPTMSG, is 0 and is changed
** only by tests (no public accessor hands its address out yet).
*/
#include "sqlclient/stmt/rt_stmt.h"

int16_t rt_optmsg_defer = 0;
