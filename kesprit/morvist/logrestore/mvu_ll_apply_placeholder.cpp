/*
** PLACEHOLDER until the log applier's operations on a target table are
** built: each apply operation, the command file's load and the table open
** refuse with "Applying log records is not available." (-1, code -1) and
** touch nothing; the close and the exit have nothing to do (0).
*/
#include "kesprit/morvist/logrestore/mvu_ll_main.h"

#include "kesprit/morvist/arc_msg.h"

namespace
{

int refuse(int32_t *code)
{
    msg_write(MSG_ERROR, "Applying log records is not available.");
    if (code != nullptr) *code = -1;
    return -1;
}

} // namespace


int MVU_LL_Insert(la_table_t *, la_record_t *, int32_t *code) { return refuse(code); }
int MVU_LL_Delete(struct ll_table_t *, la_record_t *, int32_t *code) { return refuse(code); }
int MVU_LL_Update(la_table_t *, la_record_t *, int32_t *code) { return refuse(code); }
int MVU_LL_Truncate(la_table_t *, la_record_t *, int32_t *code) { return refuse(code); }
int MVU_LL_CompDictAdd(la_table_t *, la_record_t *, int32_t *code) { return refuse(code); }
int MVU_LL_Rollback(la_table_t *, la_record_t *, int32_t *code) { return refuse(code); }
int MVU_LL_Init(const char *, struct mvu_command **commands, int32_t *code)
{
    if (commands != nullptr) *commands = nullptr;
    return refuse(code);
}
int MVU_LL_Open(la_table_t *, void *, const char *, const char *, const char *, int32_t *code) { return refuse(code); }
int MVU_LL_Close(struct ll_table_t **, int32_t *) { return 0; }
int MVU_LL_Exit(int32_t *code)
{
    if (code != nullptr) *code = 0;
    return 0;
}

