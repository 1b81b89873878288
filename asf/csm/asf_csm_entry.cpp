/*
** Whether a server entry goes through communication support modules: the
** connect loop asks before it presents the entry's login, and after the
** connect it loads the modules and opens the chain.
*/
#include "asf/csm/asf_csm.h"

#include "asf/ns/ns_server.h"

int32_t asf_entry_has_csm(const ServerEntry *entry)
{
    return entry != nullptr && entry->options.csm != nullptr && entry->options.csm[0] != '\0' ? 1 : 0;
}
