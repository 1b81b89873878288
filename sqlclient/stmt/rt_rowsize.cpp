/*
** Column image sizes and host variable element sizes (see rt_rowsize.h).
** The declared lengths come from column records and program descriptors:
** they are taken as given, but a negative or absurd one never yields a
** negative image size here.
*/
#include "sqlclient/stmt/rt_rowsize.h"

#include "sqlclient/types/rt_stored.h"
#include "sqlclient/types/rt_types.h"

int32_t rt_stored_length(int32_t type, int32_t length)
{
    switch (type & 0xff) {
    case SQL_SET: case SQL_MULTISET: case SQL_LIST: case SQL_ROW: case SQL_COLLECTION:
    case SQL_UDTVAR: case SQL_UDTFIXED: case SQL_LVARCHAR: case SQL_BOOLEAN:
        /* The image's own header says how long it is. */
        return 0;
    default: break;
    }
    int32_t n = value_stored_size(type & 0xff, length);
    return n > 0 ? n : 0;
}

int32_t rt_host_var_size(int32_t type, int32_t length)
{
    int32_t t = type & 0xff;
    switch (t) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_NCHAR: case SQL_NVARCHAR:
    case HOST_CHAR: case HOST_STRING: case HOST_VARCHAR: case HOST_LOB_STRING:
        return length;
    default: return sql_type_mem_size(t, length);
    }
}
