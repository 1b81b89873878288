/*
** Helpers shared by the files of the statements on collection and row
** variables (not for other modules): the sqlcode of the calling thread,
** type-code mapping, the row-variable rule and the reading of a column
** list's slots, which come from the program and are read one slot wide.
*/
#ifndef TREVASK_SQLCLIENT_COMPLEX_RT_COLLSTMT_INT_H
#define TREVASK_SQLCLIENT_COMPLEX_RT_COLLSTMT_INT_H

#include <cstring>

#include "sqlclient/complex/rt_collstmt.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/types/rt_types.h"

namespace collstmt
{

/* The thread's sqlcode (0 without state or sqlca). */
inline int32_t sqlcode_of(rt_sql_state_t *state)
{
    return state != nullptr && state->sqlca != nullptr ? state->sqlca->sqlcode : 0;
}

/* Sets code as the sqlcode and gives the sqlcode back. */
inline int32_t fail(rt_sql_state_t *state, int32_t code)
{
    if (state != nullptr) rt_set_sqlcode(code, state->back);
    return sqlcode_of(state);
}

/* The SQL type of a host or SQL type code. */
inline int32_t mapped(int32_t sqltype) { return sql_type_from_ctype(sqltype & 0xFF); }

/* A row variable: entry 0 a ROW of level 0. */
inline bool is_row_ti(const coll_typeinfo_t *ti)
{
    return ti != nullptr && ti->ti_count > 0 && (ti->ti_entries[0].type & 0xFF) == SQL_ROW &&
           ti->ti_entries[0].level_no == 0;
}

/* Name i of a column list without trailing blanks: its bytes, *len. */
inline const char *column_name(const void *columns, int32_t i, int32_t *len)
{
    const char *s = static_cast<const char *>(columns) + (size_t)i * COLL_COLUMN_SLOT;
    int32_t n = (int32_t)strnlen(s, COLL_COLUMN_SLOT);
    while (n > 0 && s[n - 1] == ' ') n--;
    *len = n;
    return s;
}

} // namespace collstmt

#endif
