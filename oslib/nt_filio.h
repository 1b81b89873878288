/*
** POSIX-style file calls over Win32 file handles. A descriptor is the Win32
** handle itself carried in a signed 64-bit integer; -1 means none. Failures
** return -1 with errno (system numbering, oslib/os_const.h) set from the
** Win32 error.
*/
#ifndef OSLIB_NT_FILIO_H
#define OSLIB_NT_FILIO_H

#include <cstddef>
#include <cstdint>

/* File status, laid out as the platform's 64-bit status record. */
typedef struct nt_stat {
    uint32_t st_dev;   /* always 0 */
    uint16_t st_ino;   /* always 0 */
    uint16_t st_mode;  /* OS_S_IFDIR / OS_S_IFREG / OS_S_IFCHR and 0x100, 0x80 */
    int16_t st_nlink;  /* 0 */
    int16_t st_uid;    /* 0 */
    int16_t st_gid;    /* 0 */
    uint32_t st_rdev;  /* 0 */
    int64_t st_size;   /* bytes */
    int64_t st_atime_; /* Unix seconds */
    int64_t st_mtime_;
    int64_t st_ctime_; /* the file's creation time */
} nt_stat_t;

static_assert(sizeof(nt_stat_t) == 56, "nt_stat_t size");
static_assert(offsetof(nt_stat_t, st_mode) == 6, "nt_stat_t.st_mode");
static_assert(offsetof(nt_stat_t, st_rdev) == 16, "nt_stat_t.st_rdev");
static_assert(offsetof(nt_stat_t, st_size) == 24, "nt_stat_t.st_size");
static_assert(offsetof(nt_stat_t, st_ctime_) == 48, "nt_stat_t.st_ctime");

struct _OVERLAPPED;

/* Unix seconds of a FILETIME (100 ns units since 1601-01-01 UTC), divided
** toward zero. */
int64_t nt_filetime_to_unix(uint64_t filetime);

extern "C" {
int64_t NT_open(const char *path, int flags);
int64_t NT_creat(const char *path);
int32_t NT_read(int64_t fd, void *buf, uint32_t count);
int32_t NT_write(int64_t fd, const void *buf, uint32_t count);
int NT_close(int64_t fd);
int64_t NT_lseek(int64_t fd, int64_t offset, int whence);
int64_t NT_lseeki64(int64_t fd, int64_t offset, int whence);
int NT_fstat(int64_t fd, nt_stat_t *st);
int NT_stat(const char *path, nt_stat_t *st);
int NT_is_raw_device(const char *path);
int NT_unlink(const char *path);
int NT_access(const char *path, int mode);
int NT_read_overlapped(int64_t fd, void *buf, uint32_t count, uint32_t *done,
                       struct _OVERLAPPED *ov);
int NT_write_overlapped(int64_t fd, const void *buf, uint32_t count, uint32_t *done,
                        struct _OVERLAPPED *ov);
int NT_umask(int mask);
/* Writes the file's data through to stable storage (FlushFileBuffers):
** 0, or -1 with errno set. */
int NT_fsync(int64_t fd);
int64_t NT_time(int64_t *out);
}

#endif
