/*
** What the row path calls of the rebuild of rows of older table versions
** (after an in-place alter): one row rebuilt to the table's current
** version, and the end of a handle's rebuild state.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_IPA_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_IPA_H

#include <cstdint>

struct mvu_ipa_handle;

/* Rebuilds row (length bytes, of version) of partnum into the current
** version: 0 with *out (valid until the next call on slot) and *outlen, or
** -1 (reported). */
int MVU_RowAlter(struct mvu_ipa_handle **slot, const uint8_t *row, int32_t length, uint32_t partnum, uint32_t rowid,
                 int32_t version, uint8_t **out, int32_t *outlen);
/* Frees the rebuild state of slot: 0. */
int MVU_IPAClose(struct mvu_ipa_handle **slot);

#endif
