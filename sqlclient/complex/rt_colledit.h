/*
** Position-record helpers the element operations and the edits share
** inside the collection core; nothing outside sqlclient/complex calls them.
*/
#ifndef SQLCLIENT_COMPLEX_RT_COLLEDIT_H
#define SQLCLIENT_COMPLEX_RT_COLLEDIT_H

#include "sqlclient/complex/rt_coll.h"

/* Forgets cur's log entry, run offset and image location (its number
** stays): a record in that state is sought from the start of the value. */
void coll_cursor_drop(coll_cursor_t *cur);
/* Seeks cur from the start to element pos; when there is none, cur keeps
** the number and drops its pointers. keep_flags keeps cur's flags (a
** record that deleted its element still stays on the next step). */
void coll_cursor_reseek(coll_cursor_t *cur, int32_t pos, bool keep_flags);
/* Drops the pointers of every record attached to desc. */
void coll_cursors_drop(coll_desc_t *desc);
/* True when cur's pointers were dropped while it has a number. */
inline bool coll_cursor_dropped(const coll_cursor_t *cur)
{
    return cur->cur_pos > 0 && cur->cur_log == nullptr && cur->cur_loc == nullptr;
}

#endif
