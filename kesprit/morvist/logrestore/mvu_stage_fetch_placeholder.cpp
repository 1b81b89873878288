/*
** PLACEHOLDER until the staged-record fetch of the logical-log restore is
** built: no staged record is found (100) and the outputs are zeroed.
*/
#include "kesprit/morvist/logrestore/mvu_stage_fetch.h"

int32_t mvu_name_get_logpos_lr(int32_t, int32_t, int32_t, int32_t *ls_cnt, int32_t *ls_flags, uint8_t **record,
                               int32_t *length)
{
    if (ls_cnt != nullptr) *ls_cnt = 0;
    if (ls_flags != nullptr) *ls_flags = 0;
    if (record != nullptr) *record = nullptr;
    if (length != nullptr) *length = 0;
    return 100;
}

int32_t mvu_get_next_ls_cnt(int32_t, int32_t, int32_t *next)
{
    if (next != nullptr) *next = 0;
    return 100;
}
