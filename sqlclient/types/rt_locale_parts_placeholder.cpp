/*
** Placeholder for what the client locale layer calls of the value types,
** until they are built: the monetary conventions are never loaded
** (dbmoney_load does nothing and succeeds) and their records hold nothing;
** the collation trie has nothing to reset; today's date comes from the
** local clock without DBTODAY.
*/
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale_deps.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_localtime.h"

rt_conventions_t rt_default_conventions = {};
rt_conventions_t rt_default_builtin_conventions = {};

int32_t dbmoney_load(void) { return 0; }

rt_conventions_t *dbmoney_reset(rt_conventions_t *conv) { return conv; }

rt_conventions_t *rt_conventions_new(void) { return static_cast<rt_conventions_t *>(calloc(1, sizeof(rt_conventions_t))); }

void rt_conventions_free(rt_conventions_t *conv) { free(conv); }

void rt_coll_trie_reset(void) {}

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
