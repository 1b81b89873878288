/*
** Placeholder for the sqlca readers and setters, until the result-status
** module exists. Readers give the calling thread's places or the static
** fallbacks (-406, "S1001"); rt_set_error writes the code into sqlcode and
** the SQLCODE cell only; rt_clear_sqlca zeroes the sqlca and the cell, sets
** SQLSTATE "00000" and the cleared flag. No diagnostics area, no SQLSTATE
** from codes, no deferred replies, no first-result copy.
*/
#include "sqlclient/core/rt_core_calls.h"

#include <cstring>

static rt_sqlca_t g_fallback_sqlca;
static int32_t g_fallback_sqlcode;
static char g_fallback_sqlstate[6];

static rt_sql_state_t *ready_state()
{
    rt_sql_state_t *st = rt_sql_state();
    return st != nullptr && st->sqlca != nullptr ? st : nullptr;
}

rt_sqlca_t *rt_sqlca(void)
{
    if (rt_sql_state_t *st = ready_state()) return st->sqlca;
    g_fallback_sqlca.sqlcode = -406;
    return &g_fallback_sqlca;
}

int32_t *rt_sqlcode(void)
{
    if (rt_sql_state_t *st = ready_state()) return st->sqlcode;
    g_fallback_sqlcode = -406;
    return &g_fallback_sqlcode;
}

char *rt_sqlstate(void)
{
    if (rt_sql_state_t *st = ready_state()) return st->sqlstate;
    memcpy(g_fallback_sqlstate, "S1001", 6);
    return g_fallback_sqlstate;
}

void rt_set_error(int32_t code)
{
    rt_sql_state_t *st = ready_state();
    if (st == nullptr) return;
    st->sqlca->sqlcode = code;
    *st->sqlcode = code;
    st->flags = (uint16_t)(st->flags & ~RT_SF_SQLCA_CLEARED);
}

int32_t rt_clear_sqlca(rt_sql_state_t *st)
{
    if (st == nullptr || st->sqlca == nullptr) return -406;
    memset(st->sqlca, 0, sizeof *st->sqlca);
    memset(st->sqlca->sqlwarn, ' ', sizeof st->sqlca->sqlwarn);
    *st->sqlcode = 0;
    memcpy(st->sqlstate, "00000", 6);
    st->pending_error = 0;
    st->flags |= RT_SF_SQLCA_CLEARED;
    return 0;
}
