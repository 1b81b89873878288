/*
** What the table-level restore calls of the row compression dictionaries:
** loading a stored dictionary image into its compression and expansion
** halves, and expanding a compressed row or BYTE/TEXT piece. The image and
** the compressed bytes come from archived pages and work tables; their
** lengths are passed with them.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_ROWDICT_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_ROWDICT_H

#include <cstdint>

struct row_dict;

/* Header forms of a compressed row: codes from byte 1 (every caller of
** this system) or from byte 3. */
#define ROW_FORM_SHORT 0
#define ROW_FORM_LONG 1

/* Fills both halves from a dictionary image of length bytes: 0, or -1 with
** both halves left empty. */
int row_dict_load(const uint8_t *image, int32_t length, struct row_dict *compression, struct row_dict *expansion);
/* Expands the compressed bytes row (length bytes) with the expansion half
** into out (size bytes): the total length of the expanded data (above size
** when it did not fit: the caller's error), or -1 when it cannot be
** expanded (reported). */
int32_t row_expand(int32_t form, const struct row_dict *expansion, const uint8_t *row, int32_t length, uint8_t *out,
                   int32_t size);

#endif
