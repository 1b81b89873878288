/*
** The engine's shared utilities: file and stream opening through the OS
** layer and the stand-in, directory creation, moves and tree removal, line
** counting, the time text, bitmaps, table-name comparison and sleeps.
*/
#include "kesprit/morvist/arc_util.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "oslib/nt_api.h"
#include "oslib/nt_filio.h"
#include "oslib/os_string.h"
#include "platform/windows.h"
#include "sqlclient/types/rt_localtime.h"

/* errno (system numbering) from the stand-in's last error. */
static void set_errno_from_last_error(void)
{
    int e = w32err_to_errno(GetLastError());
    // A last error that maps to 0 becomes OS_EINVAL, so a failure never leaves errno at 0;
    // arc_rename_file returns errno and would otherwise report success.
    errno = e != 0 ? e : OS_EINVAL;
}

int64_t arc_open(const char *path, int flags, int)
{
    int64_t fd;
    do {
        // A signal can interrupt the open before it completes, so only OS_EINTR is retried; any
        // other failure goes back with errno as NT_open left it.
        fd = NT_open(path, flags);
    } while (fd < 0 && errno == OS_EINTR);
    return fd;
}

FILE *arc_fopen(const char *path, const char *mode)
{
    /* As with a creation mask of 2: no write access for others. */
    FILE *f = plat_fopen_ex(path, mode, 0, 0664);
    if (f == nullptr) set_errno_from_last_error();
    return f;
}

int arc_fclose(FILE *stream)
{
    if (stream != nullptr) fclose(stream);
    return 0;
}

int arc_access(const char *path)
{
    int rc;
    do {
        rc = NT_access(path, 1);
    } while (rc != 0 && errno == OS_EINTR);
    return rc == 0 ? 0 : -1;
}

int arc_mkdir(const char *path, int)
{
    if (CreateDirectoryA(path, nullptr)) return 0;
    set_errno_from_last_error();
    return -1;
}

int arc_rename_file(const char *from, const char *to)
{
    if (MoveFileA(from, to)) return 0;
    set_errno_from_last_error();
    return errno;
}

int Remove_Directory(const char *path)
{
    MSGW(DBG_LOW | DBG_PARTITION, "Remove_Directory(%s)\n", path ? path : "");
    // An empty path would turn the search pattern below into "\*", the root of the current drive.
    if (path == nullptr || *path == '\0') return -1;
    int rc = 0;
    char pattern[MAX_PATH];
    // snprintf returns the length it needed, so a result of MAX_PATH or more means the pattern was
    // cut and could match another directory.
    if (snprintf(pattern, sizeof pattern, "%s\\*", path) >= (int)sizeof pattern) {
        MSGW(MSG_ERROR, "Path too long to remove: %s", path);
        return -1;
    }
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) {
        MSGW(MSG_ERROR, "Invalid File Handle. Get Last Error reports %d\n", (int)GetLastError());
        rc = -1;
    } else {
        do {
            // Following these two entries would recurse into the same directory or climb into its
            // parent.
            if (strcmp(fd.cFileName, ".") == 0 || strcmp(fd.cFileName, "..") == 0) continue;
            char entry[MAX_PATH];
            if (snprintf(entry, sizeof entry, "%s\\%s", path, fd.cFileName) >= (int)sizeof entry) {
                MSGW(MSG_ERROR, "Path too long to remove: %s\\%s", path, fd.cFileName);
                rc = -1;
                // In a do-while loop this jumps to FindNextFileA, so the remaining entries are
                // still removed while rc keeps the failure.
                continue;
            }
            // The attributes are compared whole, not bit by bit: an entry with a further bit set,
            // such as a reparse point, is not descended into but goes to NT_unlink.
            if (fd.dwFileAttributes == FILE_ATTRIBUTE_DIRECTORY) {
                if (Remove_Directory(entry) != 0) {
                    MSGW(MSG_ERROR, "Failed to remove directory %d\n", (int)GetLastError());
                    rc = -1;
                }
            } else if (NT_unlink(entry) != 0) {
                MSGW(MSG_ERROR, "Failed to delete file %d\n", (int)GetLastError());
                rc = -1;
            }
        } while (FindNextFileA(h, &fd));
        // The search handle must be closed first, since Windows does not finish removing a
        // directory while a handle to it is open.
        FindClose(h);
    }
    if (!RemoveDirectoryA(path)) {
        MSGW(MSG_ERROR, "Failed to remove directory(%s) %d\n", path, (int)GetLastError());
        rc = -1;
    }
    return rc;
}

int arc_remove_dir(const char *path)
{
    int rc = Remove_Directory(path);
    if (rc != 0) MSGW(MSG_ERROR, "Unable to remove directory [%s]", path ? path : "");
    return rc;
}

int32_t arc_count_lines(const char *path)
{
    FILE *f = arc_fopen(path, "r");
    if (f == nullptr) {
        errno = OS_ENOENT;
        return -1;
    }
    int32_t lines = 0;
    // An int keeps EOF apart from a 0xFF byte. Only newlines count, so "a\nb" gives 1.
    int c;
    while ((c = fgetc(f)) != EOF)
        if (c == '\n') lines++;
    fclose(f);
    return lines;
}

const char *arc_time_string(int64_t t)
{
    static thread_local char buf[64];
    struct tm tmv;
    /* The runtime's time mutex, shared with every local-time conversion. */
    if (rt_localtime(&t, &tmv) == nullptr) {
        // The year is padded with blanks, not zeros: "   0-00-00 00:00:00" keeps the 19 characters
        // of a normal time.
        snprintf(buf, sizeof buf, "%4d-%02d-%02d %02d:%02d:%02d", 0, 0, 0, 0, 0, 0);
        return buf;
    }
    snprintf(buf, sizeof buf, "%4d-%02d-%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
             tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return buf;
}

// Bit 13 lies in byte 1 under mask 0x20. The map's size is not known here, so the caller keeps n
// in range.
void arc_bit_set(uint8_t *map, uint32_t n) { map[n >> 3] |= (uint8_t)(1u << (n & 7)); }

void arc_bit_clear(uint8_t *map, uint32_t n) { map[n >> 3] &= (uint8_t) ~(1u << (n & 7)); }

int arc_bit_test(const uint8_t *map, uint32_t n) { return map[n >> 3] & (1u << (n & 7)); }

int arc_same_table(int compare_db, const char *owner_a, const char *db_a, const char *table_a,
                   const char *owner_b, const char *db_b, const char *table_b)
{
    // An owner missing on either side matches any owner; the database test below works the same
    // way.
    if (owner_a != nullptr && owner_b != nullptr && strncmp(owner_a, owner_b, 128) != 0) return 0;
    if (compare_db && db_a != nullptr && db_b != nullptr && strncmp(db_a, db_b, 32) != 0) return 0;
    // Two missing table names are equal; one missing name differs from any given one.
    if (table_a == nullptr || table_b == nullptr) return table_a == table_b;
    return strncmp(table_a, table_b, 128) == 0;
}

const char *arc_trim_trailing(char *text)
{
    if (text == nullptr) return "<NULL>";
    size_t n = strlen(text);
    while (n > 1 && (text[n - 1] == ' ' || text[n - 1] == '\n' || text[n - 1] == '\t')) n--;
    // The text is written to only when something was trimmed.
    if (n < strlen(text)) text[n] = '\0';
    return text;
}

void arc_dbspace_log_position(int32_t space, int32_t n, int32_t *id, int32_t *pos)
{
    int32_t v_id = 0, v_pos = 0;
    const dbspace_desc_t *d = arc_dbspace_get(space);
    /* Entry n's two words lie at 44 + 16n and 48 + 16n; both within the record. */
    if (d != nullptr && n >= 0 && 48 + 16 * n + 4 <= (int32_t)sizeof(dbspace_desc_t)) {
        const uint8_t *b = (const uint8_t *)d;
        // memcpy reads the words at any alignment; entry 2 has its id at 76 and its position at
        // 80.
        memcpy(&v_id, b + 44 + 16 * n, 4);
        memcpy(&v_pos, b + 48 + 16 * n, 4);
    }
    if (id != nullptr) *id = v_id;
    if (pos != nullptr) *pos = v_pos;
}

int arc_page_slot_check(const void *) { return 0; }

void arc_copy_word(const char *src, int32_t len, char *dst)
{
    // A NUL also ends the copy, and len is tested before src is read, so src needs no terminator
    // within len characters.
    for (int32_t i = 0; i < len && src[i] != ' ' && src[i] != '\0'; i++) dst[i] = src[i];
}

void arc_sleep_hundredths(int32_t n)
{
    // A count of 25 sleeps 250 ms; zero or less still sleeps 1 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(n > 0 ? (int64_t)n * 10 : 1));
}

void arc_sleep_tenths(int32_t n) { arc_sleep_hundredths(n * 10); }

void arc_sleep_seconds(int32_t n)
{
    // Unlike the two sleeps above, zero or less returns at once.
    if (n > 0) std::this_thread::sleep_for(std::chrono::milliseconds((int64_t)n * 1000));
}
