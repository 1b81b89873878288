/*
** PLACEHOLDER until the table-level restore's engine API is built. Its two
** set-up entries refuse with "The table-restore engine is not available."
** (-1), so the internal compression-dictionary copy cannot be set up; no
** handle is ever created. MVU_GetStorage refuses (-1), so the storage
** expansion writes "Unable to determine storage spaces"; mvu_current_time
** is the engine's current time, set to now at its first call.
** mvu_rsc_build_dictionaries refuses (-1) and builds nothing, so a
** compression dictionary that is found cannot be used.
*/
#include "kesprit/morvist/tablerestore/mvu_engine.h"

#include "kesprit/morvist/arc_msg.h"

int MVU_Setup_Handles(void)
{
    msg_write(MSG_ERROR, "The table-restore engine is not available.");
    return -1;
}

int MVU_Setup_Restore(int)
{
    msg_write(MSG_ERROR, "The table-restore engine is not available.");
    return -1;
}

int MVU_GetStorage(char ***names)
{
    if (names != nullptr) *names = nullptr;
    return -1;
}

const dtime_t *mvu_current_time(void)
{
    static dtime_t now;
    static bool set = false;
    if (!set) {
        mvu_dt_set_current(&now);
        set = true;
    }
    return &now;
}

int mvu_rsc_build_dictionaries(const uint8_t *, int32_t, struct row_dict **expansion, struct row_dict **compression)
{
    if (expansion != nullptr) *expansion = nullptr;
    if (compression != nullptr) *compression = nullptr;
    return -1;
}
