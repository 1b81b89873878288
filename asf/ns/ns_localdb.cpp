/*
** Databases of local "ky" entries. A "ky" entry on this machine reaches a
** server program that runs here, in a working directory of its own, so a
** database named relative to the client's current directory is turned
** into the full path of its "<name>.dbs" directory before it is sent. The
** full path is read by changing into the directory and asking for the
** current directory; that happens only under the runtime's cwd mutex, and
** the previous directory is always restored before the mutex is released,
** whatever fails on the way.
*/
#include <cstring>

#include "asf/ns/ns_calls.h"
#include "asf/ns/ns_server.h"
#include "locale/core/gl_nav.h"
#include "oslib/os_net.h"
#include "oslib/os_thread.h"
#include "platform/win_crt_fs.h"
#include "sqlclient/core/rt_files.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"

namespace {

const char kDbsSuffix[] = ".dbs";
const size_t kDbsLen = sizeof kDbsSuffix - 1;

/* True when the last byte of name is a '/' that is a whole character of
** the client locale (not the trail byte of a wider character). */
bool ends_in_slash(const char *name)
{
    size_t n = strlen(name);
    if (n == 0 || name[n - 1] != '/') return false;
    GlLocale *ctx = rt_thread_locale()->context;
    if (rt_context_single_byte(ctx)) return true;
    int32_t len = 0;
    int32_t off = gl_full_charoffset(ctx, name, name + n - 1, &len);
    return off == 0 && len == 1;
}

/* The full path of directory dir into full (NS_DB_MAX + 1 bytes). 1 when
** found; 0 when dir does not exist or cannot be entered (a file, no search
** permission); -1 when its full path is over NS_DB_MAX characters;
** NS_ERR_CWD when the current directory cannot be read or restored. The
** process's current directory is the same afterwards in every case. */
int32_t full_dir_path(const char *dir, char *full)
{
    /* A relative name means something else while another thread stands
    ** in a directory it is reading: the test of existence too is made
    ** under the mutex. */
    if (rt_cwd_mutex == nullptr || asf_mutex_lock(rt_cwd_mutex) != 0) return NS_ERR_CWD;
    /* Kept in the system's code set: changing back needs no conversion
    ** that could fail. */
    char saved[RT_CS_CWD_BUF];
    char here[RT_CS_CWD_BUF];
    int32_t rc;
    if (rt_cs_access(dir, CRT_ACCESS_EXISTS) != 0) {
        rc = 0;
    } else if (_getcwd(saved, (int)sizeof saved) == nullptr) {
        rc = NS_ERR_CWD;
    } else if (rt_cs_chdir(dir) != 0) {
        rc = 0;
    } else {
        rc = rt_cs_getcwd(here) == 0 ? 1 : NS_ERR_CWD;
        if (_chdir(saved) != 0) rc = NS_ERR_CWD;
    }
    asf_mutex_unlock(rt_cwd_mutex);
    if (rc == 1) {
        size_t n = strlen(here);
        if (n > NS_DB_MAX) return -1;
        memcpy(full, here, n + 1);
    }
    return rc;
}

/* Resolves name (lower-cased last component already) into out: the full
** path of "<name>.dbs", or of a name ending in '/' itself; else the full
** path of its directory followed by the last component. 1 found, 0 not
** found (out untouched), -1 or NS_ERR_CWD. */
int32_t find_database(const char *name, char *out)
{
    char dir[NS_DB_MAX + kDbsLen + 3];
    bool added = false;
    if (name[0] == '\0') {
        memcpy(dir, "./", 3);
    } else if (ends_in_slash(name)) {
        memcpy(dir, name, strlen(name) + 1);
    } else {
        size_t n = strlen(name);
        memcpy(dir, name, n);
        memcpy(dir + n, kDbsSuffix, kDbsLen + 1);
        added = true;
    }
    char full[NS_DB_MAX + 1];
    int32_t rc = full_dir_path(dir, full);
    if (rc == 1) {
        memcpy(out, full, strlen(full) + 1);
        return 1;
    }
    if (rc != 0 || !added) return rc;

    /* No "<name>.dbs": the directory the name lies in, with the last
    ** component after it (a database about to be made there). */
    const char *slash = strrchr(name, '/');
    char parent[NS_DB_MAX + 2];
    const char *last;
    if (slash == nullptr) {
        memcpy(parent, ".", 2);
        last = name;
    } else {
        size_t n = (size_t)(slash - name) + 1;
        memcpy(parent, name, n);
        parent[n] = '\0';
        last = slash + 1;
    }
    rc = full_dir_path(parent, full);
    if (rc != 1) return rc;
    size_t fl = strlen(full);
    bool sep = fl == 0 || full[fl - 1] != '/';
    if (fl + (sep ? 1 : 0) + strlen(last) > NS_DB_MAX) return -1;
    memcpy(out, full, fl);
    if (sep) out[fl++] = '/';
    memcpy(out + fl, last, strlen(last) + 1);
    return 1;
}

} // namespace

extern "C" int32_t ns_is_local_ky(const SqlhostsEntry *entry)
{
    if (entry == nullptr || strcmp(entry->family, "ky") != 0) return 0;
    char host[SQLHOSTS_HOST_MAX + 1];
    if (os_gethostname(host, sizeof host) != 0) return 0;
    return strcmp(host, entry->host) == 0 ? 1 : 0;
}

extern "C" int32_t ns_db_dir_exists(const char *name)
{
    if (name == nullptr || name[0] == '\0') return 1;
    size_t n = strlen(name);
    if (n > NS_DB_MAX) return 0;
    char dir[NS_DB_MAX + kDbsLen + 1];
    memcpy(dir, name, n + 1);
    if (dir[n - 1] != '/') {
        rt_downshift(path_base_name(dir));
        memcpy(dir + n, kDbsSuffix, kDbsLen + 1);
    } else if (n > 1) {
        dir[n - 1] = '\0';
    }
    /* Under the cwd mutex, when there is one: a thread resolving a local
    ** database may stand in another directory for a moment. */
    bool locked = rt_cwd_mutex != nullptr && asf_mutex_lock(rt_cwd_mutex) == 0;
    int32_t found = _access(dir, CRT_ACCESS_EXISTS) == 0 ? 1 : 0;
    if (locked) asf_mutex_unlock(rt_cwd_mutex);
    return found;
}

extern "C" int32_t ns_find_local_db(const char *database, char *out)
{
    if (database == nullptr || out == nullptr) return -1;
    size_t n = strlen(database);
    if (n > NS_DB_MAX) return -1;
    if (rt_locale_ready() != 0) return NS_ERR_LOCALE;
    char name[NS_DB_MAX + 1];
    memcpy(name, database, n + 1);
    rt_downshift(path_base_name(name));

    char found[NS_DB_MAX + 1];
    int32_t rc = find_database(name, found);
    if (rc < 0) return rc;
    const char *result = rc == 1 ? found : database;
    size_t rl = strlen(result);
    memmove(out, result, rl + 1);
    if (rc == 1 && rl >= kDbsLen && strcmp(out + rl - kDbsLen, kDbsSuffix) == 0)
        out[rl - kDbsLen] = '\0';
    return 0;
}
