/*
** What the name service calls of the SQL client runtime: the connection
** environment list (connenv_get, sqlclient/stmt/rt_connenv.cpp), the path
** helper (sqlclient/stmt/rt_hostref_stmt.cpp) and the client locale's
** lower-casing (sqlclient/core/rt_names.cpp), declared here for asf/.
*/
#ifndef ASF_NS_NS_CALLS_H
#define ASF_NS_NS_CALLS_H

#include <cstdint>

/* The per-connection environment list: count pairs of names and values
** (either may be null). */
typedef struct rt_connenv {
    int32_t count;
    char **names;
    char **values;
} rt_connenv_t;

/* The value of the first pair whose name equals name, or null (also for a
** null list). */
char *connenv_get(const char *name, const rt_connenv_t *list);
/* The path's last component (after a drive letter and the last '/' or
** '\'). */
char *path_base_name(char *path);
/* Lower-cases text in place in the client locale; -1 without client
** state. */
int32_t rt_downshift(char *text);

#endif
