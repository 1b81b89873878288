/*
** The workspace of the table-level restore: the dbspaces that SET
** WORKSPACE names for the restore's own work tables, kept sorted and
** without duplicates, the storage clause that spreads a work table over
** them, and their check against the server before the restore starts. The
** names come from the command file and are spliced bare into CREATE TABLE
** texts, so only storage-space names ever enter the list.
*/
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/mvu_ll_esql.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "kesprit/morvist/tablerestore/mvu_sqlopt.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"

namespace
{
mvu_name_list_t *g_workspace = nullptr;
char *g_clause = nullptr;
} // namespace

int MVU_Temp_Storage_Add(const char *name)
{
    MVU_DBG(DBG_MVU | DBG_MEDIUM, "MVU_Temp_Storage_Add(%s)", name != nullptr ? name : "");
    return mvu_name_list_add(&g_workspace, name);
}

int MVU_Temp_Storage_Release(void)
{
    MVU_DBG(DBG_MVU | DBG_MEDIUM, "MVU_Temp_Storage_Release()");
    free(g_clause);
    g_clause = nullptr;
    while (g_workspace != nullptr) {
        mvu_name_list_t *next = g_workspace->next;
        free(g_workspace);
        g_workspace = next;
    }
    return 0;
}

int MVU_Temp_Storage_Count(int32_t *count, int32_t *total_length)
{
    int32_t n = 0, total = 0;
    for (const mvu_name_list_t *w = g_workspace; w != nullptr; w = w->next) {
        n++;
        total += (int32_t)strlen(w->name);
    }
    if (count != nullptr) *count = n;
    if (total_length != nullptr) *total_length = total;
    return n;
}

const mvu_name_list_t *MVU_Temp_Storage_List(void) { return g_workspace; }

const char *MVU_Temp_Storage_Clause(const char *column)
{
    int32_t n = 0, total = 0;
    MVU_Temp_Storage_Count(&n, &total);
    /* Room for the whole clause: per fragment its fixed text, the column,
    ** two numbers and the name. */
    size_t size = 32;
    if (n > 0) size += (size_t)total + (size_t)n * (48 + (column != nullptr ? strlen(column) : 0));
    free(g_clause);
    g_clause = (char *)malloc(size);
    if (g_clause == nullptr) {
        msg_write(MSG_ERROR, "Unable to allocate memory, error %d", errno);
        return " ";
    }
    if (n == 0) {
        snprintf(g_clause, size, "  ");
    } else if (n == 1 || column == nullptr) {
        snprintf(g_clause, size, " IN %s ", g_workspace->name);
    } else {
        size_t used = (size_t)snprintf(g_clause, size, " FRAGMENT BY EXPRESSION ");
        int32_t i = 0;
        for (const mvu_name_list_t *w = g_workspace; w != nullptr && used < size; w = w->next, i++) {
            const char *fmt = w->next != nullptr ? " MOD( ABS(%s) ,%d)=%d IN %s," : " MOD( ABS(%s), %d)=%d IN %s";
            used += (size_t)snprintf(g_clause + used, size - used, fmt, column, (int)n, (int)i, w->name);
        }
    }
    MVU_DBG(DBG_MVU | DBG_MEDIUM, "Storage expression [%s]", g_clause);
    return g_clause;
}

int MVU_WorkSpace_Validate(void)
{
    int rc = 0;
    if (!MVU_SQLHasConnection() && ll_current_connection() == nullptr && mvu_admin_set_connection() != 0)
        return -1;
    for (const mvu_name_list_t *w = g_workspace; w != nullptr; w = w->next) {
        if (MVU_Storage_Validate(w->name) != 0) {
            msg_write(MSG_ERROR, "Invalid workspace [%s], dbspace may not exist or is a temp dbspace.",
                      w->name);
            MVU_Temp_Storage_Release();
            rc = -1;
            break;
        }
    }
    MVU_DBG(DBG_MVU | DBG_MEDIUM, "MVU_WorkSpace_Validate( %s )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}
