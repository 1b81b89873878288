/*
** BYTE/TEXT value descriptors between the host record and the big-endian
** 56-byte form the server exchanges. The field layout is walked in record
** order, so the offsets are those of blob_desc_t (checked at compile time).
*/
#include "sqlclient/core/rt_blobdesc.h"

#include <cstddef>
#include <cstring>

// Copies a descriptor record to and from its wire form one array at a time, both directions
// running the same four loops with positions taken from offsetof. The arrays pack without gaps: 4
// bytes of f16a, 28 of f32a, 8 of f16b and 16 of f32b make 56, so a field change that moves an
// offset must break the build here.
static_assert(offsetof(blob_desc_t, f32a) == 4 && offsetof(blob_desc_t, f16b) == 32 &&
                  offsetof(blob_desc_t, f32b) == 40,
              "blob_desc_t wire offsets");

namespace {

void put16(uint8_t *p, int16_t v)
{
    // Shifting the unsigned pattern keeps negative values intact on any host: -2 is 0xFFFE and
    // goes out as FF FE.
    auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u >> 8);
    p[1] = static_cast<uint8_t>(u);
}

void put32(uint8_t *p, int32_t v)
{
    auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u >> 24);
    p[1] = static_cast<uint8_t>(u >> 16);
    p[2] = static_cast<uint8_t>(u >> 8);
    p[3] = static_cast<uint8_t>(u);
}

int16_t get16(const uint8_t *p) { return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1])); }

int32_t get32(const uint8_t *p)
{
    // Each byte is widened to uint32_t first, because a plain uint8_t promotes to signed int and a
    // top byte of 0x80 or more would be shifted into the sign bit.
    return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                                (static_cast<uint32_t>(p[2]) << 8) | p[3]);
}

} // namespace

void blob_desc_encode(const blob_desc_t *rec, uint8_t *out)
{
    memset(out, 0, BLOB_DESC_WIRE_SIZE);
    for (int i = 0; i < 2; i++) put16(out + offsetof(blob_desc_t, f16a) + 2 * i, rec->f16a[i]);
    for (int i = 0; i < 7; i++) put32(out + offsetof(blob_desc_t, f32a) + 4 * i, rec->f32a[i]);
    for (int i = 0; i < 4; i++) put16(out + offsetof(blob_desc_t, f16b) + 2 * i, rec->f16b[i]);
    for (int i = 0; i < 4; i++) put32(out + offsetof(blob_desc_t, f32b) + 4 * i, rec->f32b[i]);
}

void blob_desc_decode(blob_desc_t *rec, const uint8_t *in)
{
    for (int i = 0; i < 2; i++) rec->f16a[i] = get16(in + offsetof(blob_desc_t, f16a) + 2 * i);
    for (int i = 0; i < 7; i++) rec->f32a[i] = get32(in + offsetof(blob_desc_t, f32a) + 4 * i);
    for (int i = 0; i < 4; i++) rec->f16b[i] = get16(in + offsetof(blob_desc_t, f16b) + 2 * i);
    for (int i = 0; i < 4; i++) rec->f32b[i] = get32(in + offsetof(blob_desc_t, f32b) + 4 * i);
}
