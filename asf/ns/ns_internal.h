/*
** What the name service's own files share and nobody else calls.
*/
#ifndef ASF_NS_NS_INTERNAL_H
#define ASF_NS_NS_INTERNAL_H

#include "asf/ns/ns_sqlhosts.h"

/* The machine a VIZURURISQLHOSTS value names: the value when it begins
** with two backslashes, else null (the local machine). */
const char *ns_sqlhosts_machine(const char *value);
/* VIZURURISQLHOSTS of the local machine's registry environment settings,
** read within size bytes into buf (empty when absent or longer). */
void ns_registry_sqlhosts(char *buf, DWORD size);
/* Fills entry from a registry record and splits its nettype; false when
** the record's protocol is over 16 characters (the nettype left empty). */
bool ns_entry_from_record(SqlhostsEntry *entry, const SqlhostsRecord *rec);
/* Reads server, nettype, host and service of a line at *cursor into entry
** (cursor left after the service). 0 when all four were there and fit;
** 1 when one is over its width (read cut); 2 when a field is missing (it and
** the rest left empty). */
int ns_read_entry_fields(const char **cursor, SqlhostsEntry *entry);

#endif
