/*
** Row compression dictionaries: the loaded halves of a dictionary image
** (row_dict_t), the loader, the compressor and the expander of compressed
** rows and BYTE/TEXT pieces. The image and the compressed bytes come from
** archived pages, work tables and log records; their lengths are passed
** with them and nothing outside those lengths is read.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_ROWDICT_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_ROWDICT_H

#include <cstdint>

/* Header forms of a compressed row: codes from byte 1 (every caller of
** this system) or from byte 3 (bytes 1-2: the total length, big-endian). */
#define ROW_FORM_SHORT 0
#define ROW_FORM_LONG 1

/* Byte 0 of every compressed row. */
#define ROW_COMPRESSED_MARK 2

/* The areas the two halves are loaded into: the largest images. */
#define ROW_DICT_COMP_AREA 205312 /* 512-byte root table + 25600 blocks of 8 */
#define ROW_DICT_EXP_AREA 32768   /* 4096 slots of 8 bytes */
#define ROW_DICT_ROOT_TABLE 512
#define ROW_DICT_MAX_BLOCKS 25600
#define ROW_DICT_MAX_STRING 15
#define ROW_DICT_CODES 4096
#define ROW_DICT_NONE 0xFFFF

/* One half of a loaded dictionary. The image area belongs to the holder:
** ROW_DICT_COMP_AREA bytes filled with 0xCB for the compression half,
** ROW_DICT_EXP_AREA zeroed bytes for the expansion half; only its first
** length bytes came from the image. */
typedef struct row_dict {
    uint16_t id;       /* identifier of the half (kept, not checked) */
    int32_t length;    /* image length */
    uint8_t *image;    /* the area */
    uint32_t kept;     /* the word kept with the half (not checked) */
    uint32_t checksum; /* row_dict_xor of the image */
} row_dict_t;

/* Fills both halves from a dictionary image of length bytes: 0, or -1
** (no memory, a length beyond its area or past the image's end, a
** compression image shorter than its root table, a checksum mismatch) with
** both halves left empty. Whatever the holders held before is not freed. */
int row_dict_load(const uint8_t *image, int32_t length, row_dict_t *compression, row_dict_t *expansion);

/* The XOR of the whole little-endian 32-bit words of data, with 1 to 3
** trailing bytes placed at the start of a zeroed word. */
uint32_t row_dict_xor(const uint8_t *data, int32_t length);

/* Expands the compressed bytes row (length bytes, header of the given form
** included) with the expansion half into out (size bytes): the total length
** of the strings of all codes, which is above size when they did not fit
** (nothing is written past size: the caller's error). -1 when the row is
** damaged: a code whose slot holds length 0 or above 15 or whose string
** passes the image's length, a torn code (code area of 3n + 1 bytes), a
** header longer than the row. Nothing is reported: the caller names the
** row. */
int32_t row_expand(int32_t form, const row_dict_t *expansion, const uint8_t *row, int32_t length, uint8_t *out,
                   int32_t size);

/* Compresses row (length bytes) with the compression half into out, an
** area of at least length bytes: the compressed length, header included,
** or 0 when the row stays uncompressed (4 bytes or fewer, or codes that
** would not save at least 3 bytes). Reads nothing outside the loaded image:
** a damaged record is taken as no match. */
int32_t row_compress(int32_t form, const row_dict_t *compression, const uint8_t *row, int32_t length, uint8_t *out);

/* Empty holders: the compression half with its 0xCB-filled area, the
** expansion half with its zeroed area, length 0; 0, or -1 without memory
** (the holder is then cleared). */
int row_dict_init_compression(row_dict_t *dict);
int row_dict_init_expansion(row_dict_t *dict);
/* Frees the holder's area and clears it; a cleared holder may be released
** again. */
void row_dict_release(row_dict_t *dict);

#endif
