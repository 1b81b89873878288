/*
** The chosen server entry of an association as the lower layers see it:
** the transport and the drivers read the parsed options of the entry that
** connected (buffer size, link flags, the client bind address ...) through
** the association instead of keeping a copy of their own.
*/
#include "asf/al/al_internal.h"
#include "asf/ns/ns_server.h"

/* The options of a's chosen entry; null for a handle that names no live
** association and for an association without a chosen entry. The record
** lives as long as the chosen entry. */
EntryOptions *asf_assoc_entry_options(asf_assoc *a)
{
    if (!asf_assoc_valid(a) || a->body == nullptr || a->body->entry == nullptr) return nullptr;
    return &a->body->entry->options;
}
