/*
** The DBAPICODE translation: an application that works in a character code
** of its own names a file (found in the message directories like a message
** catalog) holding two 256-byte tables, one for the bytes received from the
** database and one for the bytes sent to it. The tables and their loaded
** flag are process-wide; a mutex keeps a load from being seen half done by
** a thread that translates at the same time.
**
** The file is "crtc00", the incoming table, the outgoing table: 518 bytes.
** A shorter file is refused like a file of the wrong kind: loading it would
** leave entries of the tables zero, and every byte they translate would
** then become a NUL that cuts the statement text or the received value.
*/
#include "sqlclient/core/rt_names.h"

#include "oslib/os_const.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_sqlca.h"

#include <cstring>
#include <mutex>

namespace {

constexpr int32_t kEnvDbapicode = 82;
constexpr int32_t kMagicSize = 6;

std::mutex g_lock;
bool g_loaded = false;
uint8_t g_incoming[256];
uint8_t g_outgoing[256];

/* Reads up to n bytes: the count read (short only at the end of the file),
** or -1 when a read fails. */
int32_t read_upto(int32_t fd, uint8_t *buf, int32_t n)
{
    int32_t got = 0;
    while (got < n) {
        int32_t r = os_file_read(fd, buf + got, (uint32_t)(n - got));
        if (r < 0) return -1;
        if (r == 0) break;
        got += r;
    }
    return got;
}

/* The load itself, under g_lock: 0 or the error code. */
int32_t load_locked(void)
{
    const char *name = rt_getenv("DBAPICODE", kEnvDbapicode);
    if (name == nullptr || *name == '\0') return RT_E_DBAPICODE_UNSET;
    const char *path = msg_find_file(name);
    if (path == nullptr || *path == '\0') return RT_E_DBAPICODE_UNSET;
    int32_t fd = os_file_open(path, OS_O_RDONLY | OS_O_BINARY, 0);
    if (fd < 0) return RT_E_DBAPICODE_OPEN;
    /* One byte more than the file needs: a longer file is accepted, its
    ** tail unread, as before. */
    uint8_t file[RT_DBAPICODE_FILE_SIZE + 1];
    memset(file, 0, sizeof file);
    int32_t got = read_upto(fd, file, RT_DBAPICODE_FILE_SIZE);
    os_file_close(fd);
    /* A file that opens but cannot be read (a directory of that name) is
    ** as unusable as one that does not open. */
    if (got < 0) return RT_E_DBAPICODE_OPEN;
    char magic[kMagicSize + 1] = {0};
    memcpy(magic, file, kMagicSize);
    if (strcmp(magic, RT_DBAPICODE_MAGIC) != 0 || got < RT_DBAPICODE_FILE_SIZE) return RT_E_DBAPICODE_MAGIC;
    memcpy(g_incoming, file + kMagicSize, 256);
    memcpy(g_outgoing, file + kMagicSize + 256, 256);
    g_loaded = true;
    return 0;
}

/* Loads when not loaded yet; 0 or -1 with the error recorded. */
int32_t ensure_locked(rt_sql_state_t *state)
{
    if (g_loaded) return 0;
    int32_t rc = load_locked();
    if (rc == 0) return 0;
    rt_set_runtime_error(rc, state);
    return -1;
}

int32_t translate(const char *src, char *dst, int32_t len, const uint8_t *table)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr || src == nullptr || dst == nullptr || len < 0) return -1;
    std::lock_guard<std::mutex> hold(g_lock);
    if (ensure_locked(state) != 0) return -1;
    rt_translate_bytes(src, len, dst, table);
    return 0;
}

} // namespace

int32_t dbapicode_load(void)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    std::lock_guard<std::mutex> hold(g_lock);
    int32_t rc = load_locked();
    if (rc == 0) return 0;
    rt_set_runtime_error(rc, state);
    return -1;
}

void dbapicode_unload(void)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_loaded = false;
    memset(g_incoming, 0, sizeof g_incoming);
    memset(g_outgoing, 0, sizeof g_outgoing);
}

int32_t dbapicode_to_db(const char *src, char *dst, int32_t len) { return translate(src, dst, len, g_outgoing); }

int32_t dbapicode_from_db(const char *src, char *dst, int32_t len) { return translate(src, dst, len, g_incoming); }

void rt_translate_bytes(const char *src, int32_t len, char *dst, const uint8_t table[256])
{
    for (int32_t i = 0; i < len; i++) dst[i] = (char)table[(uint8_t)src[i]];
    dst[len < 0 ? 0 : len] = '\0';
}
