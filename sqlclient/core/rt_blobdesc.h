/*
** The BYTE/TEXT value descriptor on the wire: 56 bytes, every field
** big-endian at the offset of the in-memory record (blob_desc_t).
*/
#ifndef SQLCLIENT_CORE_RT_BLOBDESC_H
#define SQLCLIENT_CORE_RT_BLOBDESC_H

#include <cstdint>

#include "sqlclient/types/rt_types.h"

#define BLOB_DESC_WIRE_SIZE 56

/* Writes rec into the 56 bytes at out, zeroed first, big-endian. */
void blob_desc_encode(const blob_desc_t *rec, uint8_t *out);
/* Reads the 56 bytes at in into rec. */
void blob_desc_decode(blob_desc_t *rec, const uint8_t *in);

#endif
