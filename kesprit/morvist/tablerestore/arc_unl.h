/*
** The table extraction's records that the row path reads: the blob
** compression dictionaries of a fragment, one entry per compressed
** BYTE/TEXT column offset, kept in a list beside the fragment's row
** dictionary.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_ARC_UNL_H
#define KESPRIT_MORVIST_TABLERESTORE_ARC_UNL_H

#include <cstdint>

struct row_dict;

typedef struct arc_blob_dict {
    int32_t coloffset;               /* column offset of the BYTE/TEXT column */
    int32_t dictid;                  /* row id of the dictionary's copy */
    char state;                      /* 'C' current, 'M' to be read again */
    struct row_dict *expansion;
    struct row_dict *compression;
    struct arc_blob_dict *next;
} arc_blob_dict_t;

#endif
