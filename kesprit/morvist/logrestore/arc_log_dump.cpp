/*
** The log dump of morvist -L: every record of the log backups from a given
** log on, as text, in the message log. The stream is set up in dump mode
** (stream 0, from the start of the log, no stop), so the devices ask the
** name interface nothing and the reader keeps the current position that
** names the next log file or tape.
*/
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/logrestore/arc_log_read.h"
#include "kesprit/morvist/logrestore/arc_log_text.h"

int32_t arc_log_dump(int32_t logid)
{
    static arc_log_info_t li;
    li = arc_log_info_t{};
    li.li_oldestlog = logid;
    li.start_logid = logid;
    li.cur.logid = logid;
    li.stream = 0;
    arc_log_info = &li;
    arc_log_dump_mode = 1;
    arc_log_header_reset();
    int32_t errors = msg_error_count();
    int32_t rc = arc_log_scan(arc_log_print_record);
    arc_log_reader_free();
    arc_log_dump_mode = 0;
    arc_log_info = nullptr;
    return rc < 0 || msg_error_count() != errors ? 3 : 0;
}
