/*
** Placeholder for what the client locale layer calls of the value types,
** until they are built: today's date comes from the local clock without
** DBTODAY.
*/
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale_deps.h"
#include "sqlclient/types/rt_localtime.h"

int32_t rt_today_mdy(int16_t *month, int16_t *day, int16_t *year)
{
    int64_t now = (int64_t)time(nullptr);
    struct tm tm;
    if (rt_localtime(&now, &tm) == nullptr) return -1;
    *month = (int16_t)(tm.tm_mon + 1);
    *day = (int16_t)tm.tm_mday;
    *year = (int16_t)(tm.tm_year + 1900);
    return 0;
}
