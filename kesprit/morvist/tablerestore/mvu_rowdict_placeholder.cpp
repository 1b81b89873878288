/*
** PLACEHOLDER until the row compression dictionaries are built. A
** dictionary image cannot be loaded (-1), and a compressed row or
** BYTE/TEXT piece cannot be expanded: row_expand writes "Compressed rows
** cannot be expanded yet" and refuses (-1), so the row fails its page and
** the other rows and tables go on.
*/
#include "kesprit/morvist/tablerestore/mvu_rowdict.h"

#include "kesprit/morvist/arc_msg.h"

int row_dict_load(const uint8_t *, int32_t, struct row_dict *, struct row_dict *) { return -1; }

int32_t row_expand(int32_t, const struct row_dict *, const uint8_t *, int32_t, uint8_t *, int32_t)
{
    msg_write(MSG_ERROR, "Compressed rows cannot be expanded yet");
    return -1;
}
