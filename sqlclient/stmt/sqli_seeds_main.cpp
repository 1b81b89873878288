/*
** sqliseeds DIR: writes seed inputs of the SQLI stream's fuzzing harness,
** byte streams made by the stream's own writers: each field form after the
** 16-bit code whose low four bits name it to the harness (the next four the
** float data mode), as runs of several fields and one file per form. The
** writers put into a plain memory buffer, so no connection is needed.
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

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: sqliseeds DIR\n");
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
    return ok ? 0 : 1;
}
