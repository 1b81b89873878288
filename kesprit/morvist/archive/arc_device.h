/*
** The archive devices: the device handle (`gfd`) in its tape form (the
** volume being read, the block size, the volume numbers and block counts
** that the volume-header checks compare against and update) and its pipe
** form, the table of open, read and close per device kind, the current
** device the scans call through, and the tape, pipe and null drivers.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_ARC_DEVICE_H
#define KESPRIT_MORVIST_ARCHIVE_ARC_DEVICE_H

#include <cstdint>

typedef struct gfd {
    int32_t fd;                  /* open volume; -1 none; 0 standard input */
    char device[260];            /* path of the volume being read */
    uint64_t total_blocks;       /* blocks read from all finished volumes */
    int32_t block_size;          /* bytes per read */
    uint32_t volume;             /* number of the volume expected or open */
    int32_t prev_volume;         /* number of the last volume closed (0 none) */
    int64_t blocks_read;         /* blocks read from this volume; -1 refused */
    uint64_t prev_blocks;        /* blocks read from the last volume closed */
    int64_t remaining;           /* blocks left on a log volume; -1 unknown; -2 filtered */
    uint64_t tape_size;          /* volume size in KB from the header; 0 = to the end */
    uint8_t *buffer;             /* the block buffer handed to the caller */
    char label[132];             /* "Phys Tape %d" or "Log Tape %d_%d" */
    uint32_t pending;            /* bytes of a block already read by the open */
    uint32_t next_logid;         /* log id of the next directory-mode log file */
    char prefix[128];            /* prefix of directory-mode file names */
    char dir[128];               /* directory of directory-mode files */
    uint32_t flags;              /* 1 filtered reads, 2 device-I/O thread, 8 filter configured */
    uint32_t local_filter_flags; /* 1 while the device-I/O thread reads through it */
    uint32_t filter_id;          /* id of the running restore filter */
    char filter[512];            /* the RESTORE_FILTER command line */
} gfd;

/* Handle flags. 0x10 is ours: the filtered stream has ended, so the next
** open finds no further volume. */
#define GFD_F_FILTERED 0x1u
#define GFD_F_IO_THREAD 0x2u
#define GFD_F_FILTER 0x8u
#define GFD_F_FILTER_ENDED 0x10u
/* The first volume of a restarted read: the volume before it was read by the
** earlier run, so its block count is not known here. */
#define GFD_F_RESUMED 0x20u

/* The pipe form of the handle. */
typedef struct gfd_pipe {
    int64_t handle;       /* -1 closed */
    char name[136];       /* pipe name */
    int32_t block_size;   /* bytes per read */
    int32_t blocks_read;
} gfd_pipe;

/* Device operations; the handle is the driver's own form. open: > 0 a
** volume is open, 0 no volume left, < 0 failure. read: bytes in the block,
** 0 at the end of the data, -1 failure. close: 0 or -1. */
typedef int32_t (*arc_open_fn)(void **handle, uint8_t **buf);
typedef int32_t (*arc_read_fn)(void *handle, uint8_t *buf);
typedef int32_t (*arc_close_fn)(void *handle);

#define ARC_DEV_TAPE 0
#define ARC_DEV_PIPE 1
#define ARC_DEV_SM 2
#define ARC_DEV_NULL 3

/* Three rows of four: the opens, the reads, the closes, by device kind. */
typedef struct arc_device_ops_t {
    arc_open_fn open[4];
    arc_read_fn read[4];
    arc_close_fn close[4];
} arc_device_ops_t;

extern const arc_device_ops_t arc_device_ops;
/* The current device; set by arc_select_device, not changed during a scan. */
extern arc_open_fn arc_dev_open;
extern arc_read_fn arc_dev_read;
extern arc_close_fn arc_dev_close;

/* The device kind that arc_flags selects (tape 0x400, pipe 0x200, storage
** manager 0x800, else null). */
int32_t arc_device_kind(void);
/* Sets the current device operations by the kind and, for a physical read,
** the current device path and block size from TAPEDEV and TAPEBLK. */
void arc_select_device(void);

int32_t arc_tape_open(void **handle, uint8_t **buf);
int32_t arc_tape_read(void *handle, uint8_t *buf);
int32_t arc_tape_close(void *handle);
int32_t arc_pipe_open(void **handle, uint8_t **buf);
int32_t arc_pipe_read(void *handle, uint8_t *buf);
int32_t arc_pipe_close(void *handle);
int32_t arc_null_open(void **handle, uint8_t **buf);
int32_t arc_null_read(void *handle, uint8_t *buf);
int32_t arc_null_close(void *handle);
int32_t arc_belquad_open(void **handle, uint8_t **buf);
int32_t arc_belquad_read(void *handle, uint8_t *buf);
int32_t arc_belquad_close(void *handle);

/*
** One block of the tape handle's volume into buf: the byte count; 0 at the
** end of the volume (no bytes at a block boundary, the end of the medium,
** the clean end of the filtered stream); -1 on a failed read, a torn block
** written to the end of the medium, or a failure of the restore filter.
*/
int32_t tape_read(gfd *fd, uint8_t *buf);
/* Stops the handle's restore filter: the filter's result (0 or -1). */
int32_t stop_filter(gfd *fd);
/* The device-I/O routine of a restore filter (see filterlib.h). */
int read_filter_from_dev(int32_t filter_id, void *start);

/* The volume label, or "unknown" for no handle or an empty label. */
const char *arc_tape_label(const gfd *fd);
/* The label when the tape kind is selected, else the storage-manager
** object name ("unknown" when empty). */
const char *arc_volume_name(const void *handle);
/* The file or device a volume is read from (a tape device's path; the
** object name of the storage manager's). */
const char *arc_volume_file(const void *handle);

/* The catalogue name of a storage-manager handle's object (arc_belquad.cpp). */
const char *arc_belquad_object_name(const void *handle);

#endif
