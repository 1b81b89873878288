/*
** sqliseeds DIR [BLOBDIR]: writes seed inputs of the SQLI stream's fuzzing
** harness, byte streams made by the stream's own writers: each field form
** after the 16-bit code whose low four bits name it to the harness (the
** next four the float data mode), as runs of several fields and one file
** per form. With BLOBDIR also the replies of the BYTE/TEXT transfer tests
** for the value reader's harness (fuzz_blob_reply.cpp: four bytes of mode,
** flags and size, then the server's bytes). The writers put into a plain
** memory buffer, so no connection is needed. With PUTDIR also inputs of
** the insert-cursor harness (fuzz_put_rows.cpp): capability bits, a
** describe reply of an INSERT in the form the test server sends it (old
** column records), then PUTs of host values. With XADIR also the replies
** and open strings of the XA tests for the XA harness (fuzz_xa_reply.cpp:
** a mode byte and a count byte, then the server's bytes or the string).
*/
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "sqlclient/complex/tests/coll_images.h"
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
    begin(), blob_head(1, 0x28, 3000), blob_pieces(v, {1, 1027, 1500, 472}), sqli_put_short(12, &s);
    ok = save(dir, "large_buffer") && ok;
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

/* ---- insert-cursor inputs ---- */

std::string w16(int v) { return std::string{(char)(v >> 8), (char)v}; }
std::string w32(int v) { return w16(v >> 16) + w16(v & 0xFFFF); }
std::string pad(std::string t) { return t.size() % 2 ? t + std::string(1, '\0') : t; }

/* An INSERT's describe reply after its code: old records (name offset,
** column offset, type word, length). */
std::string insert_describe(int rowlen, const std::string &cols, int ncols, const std::string &names)
{
    return w16(6) + w16(7) + w32(0) + w16(rowlen) + w16(ncols) + w16((int)names.size()) + cols + pad(names);
}
std::string col(int name_off, int off, int type, int len) { return w16(name_off) + w16(off) + w16(type) + w16(len); }

/* Header (capability byte 0, other bits, little-endian length), the reply,
** then the values: host-type index, indicator mode, length, bytes. */
std::string put_input(int cap0, int bits, const std::string &desc, const std::string &puts)
{
    std::string h{(char)cap0, (char)bits, (char)(desc.size() & 0xFF), (char)(desc.size() >> 8)};
    return h + desc + puts;
}
std::string value(int host_index, int ind, const std::string &bytes)
{
    return std::string{(char)host_index, (char)ind, (char)bytes.size()} + bytes;
}

bool put_seeds(const std::string &dir)
{
    /* host indexes of the harness's table: 0 CHAR, 3 VARCHAR, 6 LONG, 8
    ** DOUBLE, 9 DECIMAL, 13 LVARCHAR, 17 type 60; 0xFE a collection, 0xFF
    ** a row */
    std::string fixed = insert_describe(14, col(0, 0, 2, 4) + col(2, 4, 0, 10), 2, std::string("a\0b\0", 4));
    std::string row = std::string(1, '\2') + value(6, 0, std::string("\x2a\0\0\0\0\0\0\0", 8)) + value(0, 0, "hello");
    std::string nullrow = std::string(1, '\2') + value(6, 3, "") + value(0, 3, "");
    /* the row length covers the LVARCHAR column's offset, or the describe
    ** reader refuses the reply before any PUT */
    std::string varying = insert_describe(8, col(0, 0, 2, 4) + col(2, 4, 43, 2048), 2, std::string("a\0b\0", 4));
    std::string lrow = std::string(1, '\2') + value(6, 0, std::string("\1\0\0\0\0\0\0\0", 8)) + value(13, 0, "lvarchar");
    std::string vc = insert_describe(45, col(0, 0, 2, 4) + col(2, 4, 13, 40), 2, std::string("a\0b\0", 4));
    std::string vrow = std::string(1, '\2') + value(8, 0, std::string("\0\0\0\0\0\0\xf0\x3f", 8)) + value(3, 0, "text");
    std::string dec = insert_describe(9, col(0, 0, 5, (16 << 8) | 2), 1, std::string("e\0", 2));
    std::string drow = std::string(1, '\1') + value(9, 0, std::string("\0\0\0\0\0\x4a\x93\x40", 8));
    std::string bad = std::string(1, '\2') + value(17, 0, "abcd") + value(0, 0, "x");
    /* a SET and a ROW column in rows of their own lengths: a collection
    ** (0xFE) and a row value (0xFF); NULL by the indicator and by the mark
    ** (0x40); an element more through the change log (a length of 6) */
    std::string colls =
        insert_describe(8, col(0, 0, 2, 4) + col(2, 4, 19, 0) + col(4, 4, 22, 0), 3, std::string("a\0s\0r\0", 6));
    std::string crow = std::string(1, '\3') + value(6, 0, std::string("\7\0\0\0\0\0\0\0", 8)) +
                       value(0xFE, 0, std::string("\0\0\0\1\0\0\0\2\0\0\0\3", 12)) +
                       value(0xFF, 0, std::string("\0\0\0\4\0\0\0\5", 8));
    std::string cnull = std::string(1, '\3') + value(6, 0, std::string("\10\0\0\0\0\0\0\0", 8)) +
                        value(0xFE, 3, std::string("\0\0\0\1", 4)) + value(0xFF, 0x40, "");
    std::string clog = std::string(1, '\3') + value(6, 0, std::string("\11\0\0\0\0\0\0\0", 8)) +
                       value(0xFE, 0, std::string("\0\0\0\1\0\11", 6)) + value(0xFF, 1, std::string("\0\0\0\6", 4));
    struct { const char *name; std::string input; } seeds[] = {
        {"fixed_rows", put_input(0, 0, fixed, row + row + nullrow + row)},
        {"fixed_rows_wide", put_input(0x08, 0x01, fixed, row + nullrow)},
        {"short_rowlen", put_input(0, 0, insert_describe(6, col(0, 0, 2, 4) + col(2, 4, 0, 10), 2, std::string("a\0b\0", 4)), row)},
        {"lvarchar_per_row", put_input(0, 0, varying, lrow + lrow + lrow)},
        {"lvarchar_133", put_input(0, 0x02, varying, lrow + nullrow + lrow)},
        {"varchar_flag", put_input(0, 0x08 | 0x20, vc, vrow + vrow)},
        {"decimal", put_input(0, 0, dec, drow + drow)},
        {"bad_type", put_input(0, 0, fixed, bad + row)},
        {"empty_list", put_input(0, 0, fixed, row + std::string(1, '\0'))},
        {"collections", put_input(0, 0x20, colls, crow + cnull + clog + crow)},
        {"collections_long_ids", put_input(0, 0x20 | 0x10 | 0x02, colls, crow + clog + cnull)},
    };
    bool ok = true;
    for (auto &sd : seeds) {
        std::string path = dir + "/" + sd.name;
        FILE *f = fopen(path.c_str(), "wb");
        if (f == nullptr) {
            ok = false;
            continue;
        }
        ok = fwrite(sd.input.data(), 1, sd.input.size(), f) == sd.input.size() && ok;
        ok = fclose(f) == 0 && ok;
    }
    return ok;
}

/* A seed of the XA harness: mode, count, then what begin() started. */
bool save_xa(const std::string &dir, const char *name, uint8_t mode, uint8_t count, const std::string &tail = "")
{
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    uint8_t head[2] = {mode, count};
    size_t n = (size_t)(s.send_cursor - area);
    bool ok = fwrite(head, 1, 2, f) == 2 && fwrite(area, 1, n, f) == n;
    ok = fwrite(tail.data(), 1, tail.size(), f) == tail.size() && ok;
    return fclose(f) == 0 && ok;
}

void xa_xid(int32_t format, const char *gtrid, const char *bqual, int32_t glen = -1)
{
    uint8_t data[128] = {};
    size_t g = strlen(gtrid), b = strlen(bqual);
    memcpy(data, gtrid, g);
    memcpy(data + g, bqual, b);
    sqli_put_long(format, &s);
    sqli_put_long(glen >= 0 ? glen : (int32_t)g, &s);
    sqli_put_long((int32_t)b, &s);
    sqli_put_raw(data, 128, &s);
}

bool xa_seeds(const std::string &dir)
{
    bool ok = true;
    begin(), sqli_put_short(73, &s), sqli_put_short(0, &s), sqli_put_short(12, &s);
    ok = save_xa(dir, "ok", 0, 0) && ok;
    begin(), sqli_put_short(99, &s), sqli_put_short(1, &s), sqli_put_short(2, &s), sqli_put_short(3, &s);
    sqli_put_short(73, &s), sqli_put_short(-4, &s), sqli_put_short(12, &s);
    ok = save_xa(dir, "after_99", 0, 0) && ok;
    begin(), sqli_put_short(73, &s), sqli_put_short(3, &s), sqli_put_short(13, &s), sqli_put_short(-239, &s);
    sqli_put_short(0, &s), sqli_put_short(0, &s), sqli_put_counted("", 0, &s), sqli_put_short(12, &s);
    ok = save_xa(dir, "server_error", 0, 0) && ok;
    begin(), sqli_put_short(15, &s);
    ok = save_xa(dir, "other_code", 0, 0) && ok;
    for (int n : {0, 1, 3}) {
        begin(), sqli_put_short(73, &s), sqli_put_short(n, &s);
        for (int i = 0; i < n; i++) xa_xid(77, "global-1", i == 0 ? "b1" : "b2");
        sqli_put_short(12, &s);
        std::string name = "recover_" + std::to_string(n);
        ok = save_xa(dir, name.c_str(), 1, 2) && ok;
    }
    begin(), sqli_put_short(73, &s), sqli_put_short(1, &s), xa_xid(4, "g", "", 65), sqli_put_short(12, &s);
    ok = save_xa(dir, "recover_gtrid_65", 1, 3) && ok;
    begin(), sqli_put_short(73, &s), sqli_put_short(-4, &s), sqli_put_short(12, &s);
    ok = save_xa(dir, "query", 2, 0) && ok;
    const char *strings[] = {"DB=inventory@srv1;USER=me;PASSWD=pw", "inventory", "inventory@srv1", "DB=inv@;USER=u",
                             "CON=tm1;RM=srv2", "  DB=xatest ;  USER=me ;\tPASSWD=pw  "};
    int k = 0;
    for (const char *str : strings) {
        begin();
        std::string name = "open_" + std::to_string(k++);
        ok = save_xa(dir, name.c_str(), 3, 0, str) && ok;
        ok = save_xa(dir, (name + "_utf8").c_str(), 4, 0, str) && ok;
    }
    std::string e;
    for (int i = 0; i < 129; i++) e += "\xc3\xa9";
    begin();
    ok = save_xa(dir, "open_utf8_258", 4, 0, "DB=" + e) && ok;
    return ok;
}

} // namespace

/* Seeds of the routine-reply and large-object harnesses (fuzz_udr_reply.cpp,
** fuzz_lo_reply.cpp): their option bytes, then replies of the tests. */
bool save_bytes(const std::string &dir, const char *name, const std::string &bytes)
{
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

std::string wpad(const std::string &t) { return t.size() % 2 ? t + std::string(1, '\0') : t; }
std::string wcounted(const std::string &t) { return w16((int)t.size()) + wpad(t); }
std::string wint8(int32_t v) { return w16(v < 0 ? -1 : 1) + w32(v < 0 ? -v : v) + w32(0); }

bool lo_seeds(const std::string &udr, const std::string &lo)
{
    const std::string end = w16(12);
    bool ok = true;
    /* caps 0, caps 1, options, 2 entries (integer with a buffer, char) */
    std::string head = std::string("\x20\x20\x02\x02", 4) + std::string("\x03\x04\x04\x00\x20\x20", 6);
    ok = save_bytes(udr, "handle", head + w16(101) + w32(7) + end) && ok;
    ok = save_bytes(udr, "values", head + w16(103) + w16(2) + w16(2) + w16(0) + w16(0x0A00) + w32(5) + w16(0) +
                                       w16(0) + w16(0) + wcounted("hello") + end) && ok;
    ok = save_bytes(udr, "values_null", head + w16(103) + w16(2) + w16(2) + w16(-1) + w16(0) + w16(0) + w16(-1) +
                                            w16(0) + end) && ok;
    ok = save_bytes(udr, "opaque", head + w16(103) + w16(2) + w16(40) + w16(0) + w16(0) + w16(0) + w16(0) +
                                       w32(3) + wpad("abc") + w16(2) + w16(0) + w16(0) + w32(1) + end) && ok;
    std::string entry = std::string(1, '\x21') + w16(-2) + w32(300) + w32(11) + w16(12) + w16(13);
    ok = save_bytes(udr, "description",
                    std::string("\x30\x20\x02\x00", 4) + w16(104) + wint8(6) + w32(8) + std::string(1, '\x09') +
                        w32(10) + wint8(-11) + w32(12) + w16(1) + entry + w16(1) + entry + w16(101) + w32(6) + end) &&
         ok;
    ok = save_bytes(udr, "error", head + w16(13) + w16(-674) + w16(0) + w16(0) + wcounted("f") + end) && ok;
    /* a fixed opaque into a variable-length descriptor and a row (long
    ** identifiers) into a row entry, each followed by an integer */
    std::string two = std::string("\x20\x20\x00\x02", 4);
    std::string after = w16(2) + w16(0) + w16(0) + w32(9) + end;
    ok = save_bytes(udr, "fixed_opaque", two + std::string("\x09\x00\x00\x03\x04\x04", 6) + w16(103) + w16(2) +
                                             w16(41) + w16(0) + w16(0) + w16(0) + w16(0) + w32(5) + wpad("fixed") +
                                             after) && ok;
    colltest::VarImage fields;
    fields.add(colltest::ints({7}));
    fields.add("hello");
    std::string row = colltest::image({{{0, 22}, {1, 2, 4, "a"}, {1, 0, 5, "b"}}}, true, false, fields.finish());
    ok = save_bytes(udr, "row", two + std::string("\x0b\x00\x00\x03\x04\x04", 6) + w16(103) + w16(2) + w16(22) +
                                    w16(0) + w16(0) + w16(0) + w16(0) + w16(0) + w32((int32_t)row.size()) + wpad(row) +
                                    after) && ok;

    /* mode, caps 1, caps 5, length (little-endian) */
    ok = save_bytes(lo, "write", std::string("\x00\x02\x00\x04\x00", 5) + w16(97) + w16(0) + w32(4) + end) && ok;
    ok = save_bytes(lo, "write_refused", std::string("\x00\x02\x00\x04\x00", 5) + w16(97) + w16(0) + w32(-12005) +
                                             w32(2) + w16(99) + w16(1) + w16(2) + w16(3) + end) && ok;
    ok = save_bytes(lo, "read", std::string("\x01\x00\x00\x64\x00", 5) + w16(97) + w16(0) + w32(40) + w16(40) +
                                    std::string(40, 'r') + end) && ok;
    ok = save_bytes(lo, "read_wide", std::string("\x01\x02\x00\x08\x00", 5) + w16(97) + w16(0) + w32(8) + w32(6) +
                                         "abcdef" + w32(2) + "gh" + end) && ok;
    std::string open = w16(98) + w16(0) + wcounted("f.bin") + w32(0644) + w32(0x24) + w32(0) + end;
    std::string ropen = w16(98) + w16(0) + wcounted("f.bin") + w32(0644) + w32(0x10) + w32(0) + end;
    ok = save_bytes(lo, "files", std::string("\x02\x00\x00\x00\x00", 5) + open + w16(98) + w16(3) + w16(107) +
                                     w16(3) + wpad("abc") + end + w16(98) + w16(1) + end + ropen + w16(98) + w16(2) +
                                     w16(2) + w32(-1) + end + w16(98) + w16(1) + end) && ok;
    return ok;
}

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 7 || argc == 6) {
        fprintf(stderr, "usage: sqliseeds DIR [BLOBDIR [PUTDIR [XADIR [UDRDIR LODIR]]]]\n");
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
    if (argc >= 3) ok = blob_seeds(argv[2]) && ok;
    if (argc >= 4) ok = put_seeds(argv[3]) && ok;
    if (argc >= 5) ok = xa_seeds(argv[4]) && ok;
    if (argc == 7) ok = lo_seeds(argv[5], argv[6]) && ok;
    return ok ? 0 : 1;
}
