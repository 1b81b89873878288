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
#include <string>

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
    int32_t n = MVU_Temp_Storage_Count(nullptr, nullptr);
    std::string text;
    if (n == 0) {
        text = "  ";
    } else if (n == 1 || column == nullptr) {
        text = std::string(" IN ") + g_workspace->name + " ";
    } else {
        text = " FRAGMENT BY EXPRESSION ";
        int32_t i = 0;
        for (const mvu_name_list_t *w = g_workspace; w != nullptr; w = w->next, i++) {
            char part[64];
            bool last = w->next == nullptr;
            snprintf(part, sizeof part, last ? ", %d)=%d IN " : " ,%d)=%d IN ", (int)n, (int)i);
            text += std::string(" MOD( ABS(") + column + ")" + part + w->name + (last ? "" : ",");
        }
    }
    free(g_clause);
    g_clause = strdup(text.c_str());
    if (g_clause == nullptr) {
        msg_write(MSG_ERROR, "Unable to allocate memory, error %d", errno);
        return " ";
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
