/*
** PLACEHOLDER until the rebuild of rows of older table versions is built.
** MVU_RowAlter refuses with "Rows of older table versions cannot be
** rebuilt yet." (-1), so such a row fails its page with "IPA row alter
** failed for rowid 0x%08x" and the other tables go on; MVU_IPAClose has
** nothing to free (0).
*/
#include "kesprit/morvist/tablerestore/mvu_ipa.h"

#include "kesprit/morvist/arc_msg.h"

int MVU_RowAlter(struct mvu_ipa_handle **, const uint8_t *, int32_t, uint32_t, uint32_t, int32_t, uint8_t **out,
                 int32_t *outlen)
{
    if (out != nullptr) *out = nullptr;
    if (outlen != nullptr) *outlen = 0;
    msg_write(MSG_ERROR, "Rows of older table versions cannot be rebuilt yet.");
    return -1;
}

int MVU_IPAClose(struct mvu_ipa_handle **) { return 0; }
