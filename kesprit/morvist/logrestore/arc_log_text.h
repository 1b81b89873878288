/*
** Log records as text: the PRINT executor, the printer table by record type
** and the hex dump of raw bytes.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_ARC_LOG_TEXT_H
#define KESPRIT_MORVIST_LOGRESTORE_ARC_LOG_TEXT_H

#include <cstdint>
#include <cstdio>

#include "kesprit/morvist/logrestore/arc_log_read.h"

/* The PRINT executor: with verbose on the record's header line, then its
** text, into the message log. Always 0. */
int32_t arc_log_print_record(log_record_ref_t *ref);
/* Prints the record of ref (nothing for a ref without one, 0): 1 when its
** type has a printer of its own, 0 for the default line and the silent
** printers, -1 for a log subsystem other than 0. */
int32_t log_text_dispatch(const log_record_ref_t *ref);
/* The same for a bare record; it must hold the length its header gives. */
int32_t log_text_record(const uint8_t *record);
/* A hex dump of len bytes into stream, each row's address counted from base. */
void arc_log_hexdump(FILE *stream, uint64_t base, const uint8_t *bytes, int32_t len);

/*
** The log dump (morvist -L): reads the log backups from log `logid` on as a
** logical restore's stager does, and prints every record from the first
** page on into the message log; no record filter, no name interface, no
** work database. 0, or 3 when the scan failed or an error was logged.
*/
int32_t arc_log_dump(int32_t logid);

#endif
