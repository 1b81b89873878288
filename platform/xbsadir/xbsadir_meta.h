/*
** The metadata file that our directory storage manager keeps beside each
** object's data file: the object's names, resource type, copy id, size and
** object information, as lines of text. The parser takes the file as
** untrusted bytes: every field must fit its field and every number its
** range, or the file is refused whole.
*/
#ifndef PLATFORM_XBSADIR_XBSADIR_META_H
#define PLATFORM_XBSADIR_XBSADIR_META_H

#include <cstddef>
#include <cstdint>

#include "platform/xbsadir/xbsa.h"

/* Largest metadata file read. */
#define XBSADIR_META_MAX 4096

typedef struct xbsadir_meta {
    char space[BSA_NAME_LEN];
    char path[BSA_NAME_LEN];
    char resource[BSA_RESOURCE_LEN];
    uint32_t copy_high;
    uint32_t copy_low;
    uint64_t size;
    int32_t has_info;
    unsigned char info[BSA_OBJINFO_LEN];
} xbsadir_meta_t;

/* Reads the len bytes of a metadata file into *m: 0, or -1 when anything
** is missing, repeated, unknown, too long or out of range. */
int xbsadir_meta_parse(const char *text, size_t len, xbsadir_meta_t *m);
/* Writes *m as a metadata file into out (size bytes): the length, or -1
** when it does not fit. */
int xbsadir_meta_format(const xbsadir_meta_t *m, char *out, size_t size);

#endif
