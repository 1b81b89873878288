/*
** BYTE/TEXT descriptors: the wire bytes of a known record, the round trip
** and the NULL flag at offset 38.
*/
#include <gtest/gtest.h>

#include <cstring>

#include "sqlclient/core/rt_blobdesc.h"

namespace {

TEST(BlobDesc, WireBytesAndRoundTrip)
{
    blob_desc_t rec;
    memset(&rec, 0, sizeof rec);
    rec.f16a[0] = 0x0102;
    rec.f16a[1] = -2;
    for (int i = 0; i < 7; i++) rec.f32a[i] = 0x10203040 + i;
    rec.f16b[3] = BLOB_FLAG_NULL;
    rec.f32b[0] = -1;
    rec.f32b[3] = 0x7FFFFFFF;
    uint8_t wire[BLOB_DESC_WIRE_SIZE];
    // A byte the encoder leaves unwritten stays 0xAA, so the zero checks at 32 and 38 fail.
    memset(wire, 0xAA, sizeof wire);
    blob_desc_encode(&rec, wire);
    const uint8_t head[] = {0x01, 0x02, 0xFF, 0xFE, 0x10, 0x20, 0x30, 0x40, 0x10, 0x20, 0x30, 0x41};
    EXPECT_EQ(memcmp(wire, head, sizeof head), 0);
    // The fields before f16b take 2 * 2 + 7 * 4 = 32 bytes, so f16b[3] sits at 32 + 3 * 2 = 38,
    // high byte first.
    EXPECT_EQ(wire[38], 0x00);
    EXPECT_EQ(wire[39], 0x01);
    const uint8_t tail[] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(memcmp(wire + 40, tail, 4), 0);
    EXPECT_EQ(wire[52], 0x7F);
    EXPECT_EQ(wire[55], 0xFF);
    EXPECT_EQ(wire[32], 0);
    blob_desc_t back;
    // The comparison below covers the whole struct, so a field the decoder does not set keeps 0x55
    // and differs from rec.
    memset(&back, 0x55, sizeof back);
    blob_desc_decode(&back, wire);
    EXPECT_EQ(memcmp(&back, &rec, sizeof rec), 0);
    EXPECT_TRUE(back.f16b[3] & BLOB_FLAG_NULL);
}

} // namespace
