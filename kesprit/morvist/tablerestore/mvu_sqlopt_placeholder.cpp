/*
** PLACEHOLDER until the target-table schema changes and restore options are
** built. The option setters keep their values (no status lines are
** written) and the getters give them back; MVU_Storage_Validate refuses
** every name with "The storage-space check is not available." (-1), so a
** named workspace fails its check.
*/
#include "kesprit/morvist/tablerestore/mvu_sqlopt.h"

#include "kesprit/morvist/arc_msg.h"

namespace
{
int g_violations = 0;
int g_triggers = 0;
int g_indexes = 0;
int g_truncate = 0;
int g_final_alter_skipped = 0;
} // namespace

int MVU_SQLSetViolations(int value)
{
    g_violations = value;
    return 0;
}

int MVU_SQLSetTriggers(int value)
{
    g_triggers = value;
    return 0;
}

int MVU_SQLSetIndexes(int value)
{
    g_indexes = value;
    return 0;
}

int MVU_SQLSetTruncate(int value)
{
    g_truncate = value;
    return 0;
}

int MVU_SQLSetFinalAlter(int value)
{
    g_final_alter_skipped = value == 0 ? 1 : 0;
    return 0;
}

int MVU_SQLGetTruncate(void) { return g_truncate; }

int MVU_SQLGetViolations(void) { return g_violations; }

int MVU_Storage_Validate(const char *)
{
    msg_write(MSG_ERROR, "The storage-space check is not available.");
    return -1;
}
