/*
** PLACEHOLDER until the row compression dictionaries are built. A
** dictionary image cannot be loaded (-1), and a compressed row or
** BYTE/TEXT piece cannot be expanded: row_expand writes "Compressed rows
** cannot be expanded yet" and refuses (-1), so the row fails its page and
** the other rows and tables go on. mvu_rsc_build_dictionaries, which makes
** the two dictionary records of a stored image (a record this placeholder
** does not declare), reports that the dictionaries cannot be built (-1).
*/
#include "kesprit/morvist/tablerestore/mvu_rowdict.h"

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"

int row_dict_load(const uint8_t *, int32_t, struct row_dict *, struct row_dict *) { return -1; }

int32_t row_expand(int32_t, const struct row_dict *, const uint8_t *, int32_t, uint8_t *, int32_t)
{
    msg_write(MSG_ERROR, "Compressed rows cannot be expanded yet");
    return -1;
}

int mvu_rsc_build_dictionaries(const uint8_t *, int32_t, struct row_dict **expansion, struct row_dict **compression)
{
    if (expansion != nullptr) *expansion = nullptr;
    if (compression != nullptr) *compression = nullptr;
    msg_write(MSG_ERROR, "%s: Cannot build the compression/expansion dictionaries.", "mvu_rsc_build_dictionaries");
    return -1;
}
