/*
** Stand-in for the C runtime's path calls (_access, _stat, _creat, _chdir,
** _getcwd, remove, rename) and its setlocale, with the system's numbers:
** errno values OS_E*, mode bits OS_S_*, and the categories 1 collation, 2
** character type, 3 monetary, 4 numeric, 5 time (0 all). Paths take both
** separators. Where the host's C library has a function of the same name
** (remove, rename, setlocale) ours is crt_-prefixed so the host keeps its own.
*/
#ifndef PLATFORM_WIN_CRT_FS_H
#define PLATFORM_WIN_CRT_FS_H

#include <cstddef>
#include <cstdint>

/* Modes of _access. */
#define CRT_ACCESS_EXISTS 0
#define CRT_ACCESS_WRITE 2
#define CRT_ACCESS_READ 4

/* Categories of crt_setlocale, as the system numbers them. */
#define CRT_LC_ALL 0
#define CRT_LC_COLLATE 1
#define CRT_LC_CTYPE 2
#define CRT_LC_MONETARY 3
#define CRT_LC_NUMERIC 4
#define CRT_LC_TIME 5

/* The run-time's file status record (56 bytes; times in seconds since
** 1970). st_mode holds OS_S_IFDIR or OS_S_IFREG (OS_S_IFCHR for other
** kinds) and OS_S_IREAD, OS_S_IWRITE, OS_S_IEXEC of the owner, copied into
** the group and other positions as the system does. */
struct _stat {
    uint32_t st_dev;
    uint16_t st_ino;
    uint16_t st_mode;
    int16_t st_nlink;
    int16_t st_uid;
    int16_t st_gid;
    uint32_t st_rdev;
    int64_t st_size;
    int64_t st_atime;
    int64_t st_mtime;
    int64_t st_ctime;
};
static_assert(sizeof(struct _stat) == 56, "_stat size");
static_assert(offsetof(struct _stat, st_size) == 24, "_stat.st_size");

extern "C" {
/* 0 when path exists and allows mode (0, 2, 4 or 6); -1 with errno
** OS_ENOENT, OS_EACCES or OS_EINVAL (another mode). */
int _access(const char *path, int mode);
/* Fills *buf for path: 0, or -1 with errno (OS_ENOENT, OS_EINVAL for null). */
int _stat(const char *path, struct _stat *buf);
/* Creates or truncates path for reading and writing (shared); pmode
** OS_S_IWRITE gives a writable file, else read-only. A descriptor of the
** run-time's descriptor calls, or -1 with errno. */
int _creat(const char *path, int pmode);
/* Changes the process's working directory: 0 or -1 with errno. */
int _chdir(const char *path);
/* The working directory into buf (size bytes, terminator included): buf, or
** null with errno OS_ERANGE when it does not fit, OS_EINVAL for a null buf
** or a size below 1. */
char *_getcwd(char *buf, int size);
/* Removes a file (not a directory): 0, or -1 with errno. */
int crt_remove(const char *path);
/* Renames a file or directory; an existing new name is refused with
** OS_EACCES as the system does. 0, or -1 with errno. */
int crt_rename(const char *from, const char *to);
/* Sets (name non-null) or queries (null) one category. The name is a
** regional language name ("English", "ENU", "German" ...), "C", "" (the
** user's default, from the process environment) or a host locale name; a
** language maps onto an installed host locale, single-byte code sets
** first. The locale's name, or null when it cannot be set. The text is
** static until the next call. */
const char *crt_setlocale(int category, const char *name);
}

#endif
