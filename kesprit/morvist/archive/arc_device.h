/*
** The archive device handle (`gfd`) in its tape form: the volume being read,
** the block size, the volume numbers and block counts that the volume-header
** checks compare against and update. The device drivers own and fill it.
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

#endif
