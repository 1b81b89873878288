/*
** sqliseeds DIR [BLOBDIR]: writes seed inputs of the SQLI stream's fuzzing
** harness, byte streams made by the stream's own writers: each field form
** after the 16-bit code whose low four bits name it to the harness (the
** next four the float data mode), as runs of several fields and one file
** per form. With BLOBDIR also the replies of the BYTE/TEXT transfer tests
** for the value reader's harness (fuzz_blob_reply.cpp: four bytes of mode,
** flags and size, then the server's bytes). The writers put into a plain
** memory buffer, so no connection is needed.
*/
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "sqlclient/core/rt_blobdesc.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"

namespace
{

uint8_t area[1 << 16];
sqli_stream_t s;

void begin()
{
    memset(&s, 0, sizeof s);
    s.send_data = area;
    s.send_start = area;
    s.send_cursor = area;
    s.send_room = (int32_t)sizeof area;
}

bool save(const std::string &dir, const char *name)
{
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    size_t n = (size_t)(s.send_cursor - area);
    bool ok = fwrite(area, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

/* One field of each form, code first. */
void all_forms()
{
    dec_t d;
    uint8_t pairs[3] = {12, 34, 56};
    dec_build(&d, 0, 2, pairs, 3);
    qrv_int8_t i8 = {7, 3, -1};
    blob_desc_t desc;
    memset(&desc, 0, sizeof desc);
    desc.f16a[0] = 1;
    desc.f32a[0] = 4096;
    desc.f16b[3] = BLOB_FLAG_NULL;
    sqli_put_short(0, &s), sqli_put_byte(-5, &s), sqli_put_pad(&s);
    sqli_put_short(1, &s), sqli_put_short(-300, &s);
    sqli_put_short(2, &s), sqli_put_long(123456789, &s);
    sqli_put_short(3, &s), sqli_put_long8(-9876543210LL, &s);
    sqli_put_short(4, &s), sqli_put_int8(&i8, &s);
    sqli_put_short(5, &s), sqli_put_bigint(INT64_MIN, &s);
    sqli_put_short(0x16, &s), s.data_mode = 1, sqli_put_float(1.5, &s);
    sqli_put_short(0x07, &s), s.data_mode = 0, sqli_put_double(-2.25, &s);
    sqli_put_short(8, &s), sqli_put_counted("hello", 5, &s);
    sqli_put_short(9, &s), sqli_put_decimal(&d, &s);
    sqli_put_short(9, &s), sqli_put_ushort(SQLI_NULL_LENGTH, &s);
    sqli_put_short(10, &s), sqli_put_blobdesc(&desc, &s);
    sqli_put_short(11, &s);
    sqli_put_short(SQLI_CODE_BLOB_PIECE, &s), sqli_put_counted("piece", 5, &s);
    sqli_put_short(SQLI_CODE_BLOB_PIECE, &s), sqli_put_ushort(0, &s);
    sqli_put_short(12, &s), sqli_put_short(6, &s), sqli_put_raw("skip-6", 6, &s);
    sqli_put_short(13, &s), sqli_put_short(SQLI_CODE_END, &s);
    sqli_put_short(14, &s), sqli_put_short(3, &s), sqli_put_padded("abc", 3, &s);
    sqli_put_short(15, &s), sqli_put_byte(1, &s), sqli_put_int8(&i8, &s);
}

/* The harness's four leading bytes: mode, flags, descriptor size. */
void blob_head(int mode, int flags, int size)
{
    uint8_t h[4] = {(uint8_t)mode, (uint8_t)flags, (uint8_t)(size & 0xFF), (uint8_t)(size >> 8)};
    sqli_put_raw(h, 4, &s);
}

/* A value as pieces of the given sizes and the empty piece. */
void blob_pieces(const std::string &v, std::initializer_list<int> sizes)
{
    size_t at = 0;
    for (int n : sizes) {
        sqli_put_short(SQLI_CODE_BLOB_PIECE, &s);
        sqli_put_short(n, &s);
        sqli_put_padded(v.data() + at, n, &s);
        at += (size_t)n;
    }
    sqli_put_short(SQLI_CODE_BLOB_PIECE, &s);
    sqli_put_short(0, &s);
}

void blob_error(int code)
{
    sqli_put_short(13, &s), sqli_put_short(code, &s), sqli_put_short(0, &s), sqli_put_short(0, &s);
    sqli_put_counted("", 0, &s);
}

bool blob_seeds(const std::string &dir)
{
    bool ok = true;
    std::string v(3000, '\0');
    for (size_t i = 0; i < v.size(); i++) v[i] = (char)(i * 31 + 7);
    begin(), blob_head(0, 0, 3000), blob_pieces(v, {1, 1027, 1500, 472}), sqli_put_short(12, &s);
    ok = save(dir, "pieces") && ok;
    begin(), blob_head(4, 0x08, 3000), blob_pieces(v, {1029, 1971}), sqli_put_short(12, &s);
    ok = save(dir, "callbacks") && ok;
    begin(), blob_head(3, 0x08, 3000), blob_pieces(v, {3000}), sqli_put_short(12, &s);
    ok = save(dir, "file") && ok;
    begin(), blob_head(2, 0x08, 300), blob_pieces(v, {151, 149}), sqli_put_short(12, &s);
    ok = save(dir, "full_buffer_accept") && ok;
    begin(), blob_head(1, 0x08, 300), blob_pieces(v, {151, 149}), sqli_put_short(12, &s);
    ok = save(dir, "full_buffer") && ok;
    std::string sjis;
    for (int i = 0; i < 400; i++) sjis += "\x93\xfa\x96\x7b"; /* two kanji */
    begin(), blob_head(0, 0x0B, (int)sjis.size() + 1), blob_pieces("x" + sjis, {2, 3, 1200, 396}),
        sqli_put_short(12, &s);
    ok = save(dir, "text_sjis") && ok;
    begin(), blob_head(0, 0x05, 5), blob_pieces("t\xe9xt!", {5}), sqli_put_short(12, &s);
    ok = save(dir, "text_dbapicode") && ok;
    begin(), blob_head(0, 0x08, 3), blob_error(-201), sqli_put_short(12, &s);
    ok = save(dir, "error_in_place") && ok;
    begin(), blob_head(0, 0x08, 3), blob_pieces("abc", {3}), blob_error(-202), sqli_put_short(12, &s);
    ok = save(dir, "error_after") && ok;
    begin(), blob_head(0, 0x08, 3), blob_pieces("abc", {3}), sqli_put_short(10, &s), sqli_put_short(12, &s);
    ok = save(dir, "closed_then_end") && ok;
    begin(), blob_head(0, 0, 10), sqli_put_short(56, &s);
    ok = save(dir, "bye") && ok;
    begin(), blob_head(0, 0, 10), sqli_put_short(39, &s), sqli_put_short(-2, &s);
    ok = save(dir, "negative_piece") && ok;
    begin(), blob_head(3, 0x10, 0), sqli_put_short(12, &s);
    ok = save(dir, "null_file") && ok;

    /* rows for the array walk: INTEGER and BYTE columns of 60-byte rows,
    ** and a collection whose length runs past its row */
    blob_desc_t bd;
    memset(&bd, 0, sizeof bd);
    bd.f32a[1] = 1;
    bd.f32a[2] = 5;
    uint8_t d[56];
    blob_desc_encode(&bd, d);
    begin(), blob_head(5, 0, 0);
    uint8_t walk[4] = {1, 1, 2, 60};
    sqli_put_raw(walk, 4, &s), sqli_put_byte(2, &s);
    for (int r = 0; r < 3; r++) sqli_put_long(r, &s), sqli_put_raw(d, 56, &s);
    ok = save(dir, "array_rows") && ok;
    begin(), blob_head(5, 0, 0);
    uint8_t cut[4] = {1, 5, 2, 60};
    sqli_put_raw(cut, 4, &s), sqli_put_byte(1, &s);
    sqli_put_long(4, &s), sqli_put_raw(d, 56, &s), sqli_put_long(90, &s), sqli_put_raw(d, 56, &s);
    ok = save(dir, "array_cut") && ok;
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: sqliseeds DIR [BLOBDIR]\n");
        return 2;
    }
    std::string dir = argv[1];
    bool ok = true;
    begin();
    all_forms();
    ok = save(dir, "all_forms") && ok;

    begin();
    sqli_put_short(8, &s);
    std::string big(300, 'x');
    sqli_put_counted(big.data(), (int32_t)big.size(), &s);
    ok = save(dir, "counted_over_cap") && ok;

    begin();
    sqli_put_short(9, &s);
    sqli_put_ushort(18, &s);
    sqli_put_raw(big.data(), 18, &s);
    sqli_put_short(1, &s), sqli_put_short(7, &s);
    ok = save(dir, "decimal_18") && ok;

    begin();
    sqli_put_short(2, &s);
    sqli_put_short(1, &s);
    ok = save(dir, "long_cut_short") && ok;
    if (argc == 3) ok = blob_seeds(argv[2]) && ok;
    return ok ? 0 : 1;
}
