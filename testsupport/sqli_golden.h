/*
** Golden bytes of the SQLI protocol, written by hand from the message
** layouts of the client's request encoders and reply readers (never made
** by the code under test): requests a client sends and the replies the
** test server answers, in sessions of steps, each step named by its
** message and case. Shared by the test server's tests, the client's tests
** (through the scripted loopback peer) and the test server's fuzzing seeds.
*/
#ifndef TESTSUPPORT_SQLI_GOLDEN_H
#define TESTSUPPORT_SQLI_GOLDEN_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sqligolden
{

using Bytes = std::string;

inline Bytes s16(int v) { return Bytes{(char)((v >> 8) & 0xFF), (char)(v & 0xFF)}; }
inline Bytes s32(int32_t v)
{
    uint32_t u = (uint32_t)v;
    return Bytes{(char)(u >> 24), (char)(u >> 16), (char)(u >> 8), (char)u};
}
inline Bytes pad(const Bytes &t) { return t.size() % 2 ? t + Bytes(1, '\0') : t; }
inline Bytes counted(const Bytes &t) { return s16((int)t.size()) + pad(t); }
inline Bytes hex(const char *h)
{
    Bytes b;
    for (size_t i = 0; h[i] != '\0';) {
        if (h[i] == ' ') {
            i++;
            continue;
        }
        b += (char)strtol(std::string(h + i, 2).c_str(), nullptr, 16);
        i += 2;
    }
    return b;
}
inline const Bytes END = s16(12);

/* The test server's capability bytes: the default, and the plain forms of
** today's listener (old records, 16-bit lengths and offsets). */
inline const uint8_t kDefaultCaps[16] = {0xEA, 0x7A, 0xA0, 0x00, 0x24, 0x22, 0x56, 0x03,
                                         'T',  'L',  'S',  'N',  0x00, 0x00, 0x02, 0x00};
inline const uint8_t kPlainCaps[16] = {0x80, 0x30, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       'T',  'L',  'S',  'N',  0x00, 0x00, 0x02, 0x00};

/* ---- requests ---- */
/* Message 2: marker count, length (i32 with byte 7 bit 0x02), text, pad. */
inline Bytes prepare(const Bytes &text, bool wide = true)
{
    return s16(2) + s16(0) + (wide ? s32((int32_t)text.size()) : s16((int)text.size())) + pad(text);
}
/* A statement run to its end: 2, 49, 7, 11, 12. */
inline Bytes exec_text(const Bytes &text, bool wide = true) { return prepare(text, wide) + s16(49) + s16(7) + s16(11) + END; }
/* Message 126 with the client's eight bytes. */
inline Bytes caps_request() { return s16(126) + s16(8) + hex("fffe9ffe74aa7293") + END; }
/* Values of message 5 (built-in types, no names). */
inline Bytes v_int(int32_t v) { return s16(2) + s16(0) + s16(0x0A00) + s32(v); }
inline Bytes v_char(const Bytes &t, int type = 0) { return s16(type) + s16(0) + s16(0) + counted(t); }
inline Bytes v_null(int type) { return s16(type) + s16(-1) + s16(0); }

/* ---- replies ---- */
inline Bytes done(int warn = 0, int rows = 0, int rowid = 0) { return s16(15) + s16(warn) + s32(rows) + s32(rowid) + s32(0); }
inline Bytes error(int code, int isam, int offset, const Bytes &text, bool wide = true)
{
    return s16(13) + s16(code) + s16(isam) + (wide ? s32(offset) : s16(offset)) + counted(text);
}
inline Bytes row(const Bytes &image, bool wide = true)
{
    return s16(14) + s16(0) + (wide ? s32((int32_t)image.size()) : s16((int)image.size())) + pad(image);
}

/* One step: a request and the reply it gets. */
struct Step {
    const char *name;
    Bytes request;
    Bytes reply;
};

/* A session: the capability bytes it runs under and its steps in order
** (one request after the other on one connection). */
struct Session {
    const char *name;
    const uint8_t *caps;
    std::vector<Step> steps;
};

/* The row of every T1 type, its NULL row, and their describe. */
inline Session types_session()
{
    Bytes create = "create table t (c char(3), v varchar(5), s smallint, i integer, e int8, b bigint, d date,"
                   " f float, sf smallfloat, m decimal(10,2), l lvarchar(10), o boolean)";
    Bytes values = s16(5) + s16(12) + v_char("ab") + v_char("xyz", 13) + s16(1) + s16(0) + s16(0x500) + s16(-2) +
                   v_int(7) + s16(17) + s16(0) + s16(0x1300) + hex("00010000000500000000") + s16(52) + s16(0) +
                   s16(0x1300) + hex("0000000000000009") + s16(7) + s16(0) + s16(0xA00) + s32(2) + s16(3) + s16(0) +
                   s16(0) + hex("3FF0000000000000") + s16(4) + s16(0) + s16(0) + hex("3FC00000") + s16(5) + s16(0) +
                   s16(0x0402) + s16(3) + pad(hex("C10C32")) + s16(40) + counted("") + counted("lvarchar") + s16(0) +
                   s16(0) + s32(3) + pad("abc") + s16(41) + counted("") + counted("boolean") + s16(0) + s16(0) + s32(1) +
                   pad(hex("01"));
    Bytes nulls = s16(5) + s16(12);
    for (int ty : {0, 13, 1, 2, 17, 52, 7, 3, 4, 5}) nulls += v_null(ty);
    nulls += s16(40) + counted("") + counted("lvarchar") + v_null(0).substr(2);
    nulls += s16(41) + counted("") + counted("boolean") + v_null(0).substr(2);
    /* describe: new records, compact built-ins, extended ids 1 and 5 */
    Bytes names = Bytes("c\0v\0s\0i\0e\0b\0d\0f\0sf\0m\0l\0o\0", 25);
    struct Col {
        int word, len, image;
        const char *n;
    } cols[] = {{0, 3, 3, "c"},   {13, 5, 6, "v"},  {1, 2, 2, "s"},  {2, 4, 4, "i"},
                {17, 10, 10, "e"}, {52, 8, 8, "b"},  {7, 4, 4, "d"},  {3, 8, 8, "f"},
                {4, 4, 4, "sf"},  {5, 0x0A02, 6, "m"}, {40, 10, 15, "l"}, {41, 1, 6, "o"}};
    Bytes recs;
    int32_t at = 0, name_at = 0, rowlen = 0;
    for (const Col &c : cols) rowlen += c.image;
    for (const Col &c : cols) {
        recs += s16(name_at) + s32(at) + s16(c.word);
        if (c.word == 40) recs += s32(1) + counted("") + counted("lvarchar") + s16(0) + s16(0) + s32(0);
        if (c.word == 41) recs += s32(5) + counted("") + counted("boolean") + s16(0) + s16(0) + s32(0);
        recs += s32(c.len);
        at += c.image;
        name_at += (int32_t)strlen(c.n) + 1;
    }
    Bytes desc = s16(8) + s16(2) + s16(4) + s32(0) + s16(rowlen) + s16(12) + s16((int)names.size()) + recs + pad(names);
    /* DECIMAL 12.50 in DECIMAL(10,2): C1 0C 32 00 00 00; FLOAT 1.0; INT8 5 */
    Bytes row1 = Bytes("ab ") + hex("03") + "xyz" + Bytes(2, '\0') + s16(-2) + s32(7) + hex("00010000000500000000") +
                 hex("0000000000000009") + s32(2) + hex("3FF0000000000000") + hex("3FC00000") + hex("C10C32000000") +
                 hex("00") + s32(3) + "abc" + hex("00") + s32(1) + hex("01");
    /* the NULL forms: CHAR first byte 0, VARCHAR 1 0, the integer
    ** minimums, INT8 sign 0, floats all 0xFF, DECIMAL sign -1 (first byte
    ** 0), LVARCHAR 01 00 00 00 00, BOOLEAN 01 00 00 00 01 00 */
    Bytes row2 = Bytes(1, '\0') + Bytes(2, ' ') + hex("01") + Bytes(5, '\0') + s16(-32768) + s32(INT32_MIN) +
                 Bytes(10, '\0') + hex("8000000000000000") + s32(INT32_MIN) + Bytes(12, '\xff') + Bytes(6, '\0') +
                 hex("01") + s32(0) + hex("01") + s32(1) + hex("00");
    return {"types",
            kDefaultCaps,
            {{"CREATE DATABASE", exec_text("create database types"), done() + END},
             {"CREATE TABLE of every type", exec_text(create), done() + END},
             {"INSERT with values and with NULLs",
              prepare("insert into t values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") + s16(49) + values + s16(7) + nulls +
                  s16(7) + s16(11) + END,
              done(0, 1, 1) + done(0, 1, 2) + END},
             {"describe of a SELECT", prepare("select * from t order by rowid") + s16(22) + s16(49) + END, desc + END},
             {"OPEN", s16(4) + s16(4) + s16(6) + END, END},
             {"FETCH: the rows and the end", s16(4) + s16(4) + s16(9) + s32(4096) + s16(1) + END,
              row(row1) + row(row2) + done(0, 2, 0) + END},
             {"CLOSE and release", s16(4) + s16(4) + s16(10) + s16(11) + END, END}}};
}

/* Replies every server state gives. */
inline Session basics_session()
{
    Bytes pairs = s16(2) + s16(2) + counted("W1") + counted("on") + s16(0);
    return {"basics",
            kDefaultCaps,
            {{"126 capabilities", caps_request(),
              s16(126) + s16(16) + hex("EA7AA00024225603") + "TLSN" + hex("00000200") + END},
             {"81 environment", s16(81) + s16(6) + s16((int)pairs.size()) + pairs + s16(0) + END, END},
             {"81 server information", s16(81) + s16(1) + s16(0) + s16(0),
              s16(81) + s16(2) + s16(14) + s32(316) + "testlisten" + s16(3) + s16(4) + s32(0) + s16(4) + s16(4) +
                  s32(0) + s16(0)},
             {"84 without a transaction", s16(84) + END, s16(84) + s16(0) + END},
             {"first message fails: the rest read, 11 still releases",
              prepare("select * from t") + s16(49) + s16(7) + s16(11) + END, error(-349, 0, 0, "") + END},
             {"unknown code", s16(99) + s16(0) + END, error(-554, 0, 0, "testlisten does not serve message 99") + END},
             {"84 inside a transaction",
              exec_text("create database g with log") + exec_text("begin work").substr(0) + s16(84) + END,
              done(0x01) + END + done() + END + s16(84) + s16(1) + END},
             {"13 with an i32 offset", exec_text("select 1; select 2"), error(-201, 0, 8, "") + END},
             {"PUT: 18 after a failing third row",
              exec_text("create table p (a integer not null)") + prepare("insert into p values (?)") + s16(49) +
                  s16(6) + s16(17) + s32(4) + s32(3) + s32(1) + s32(2) + s32(INT32_MIN) + s16(10) + s16(11) + END,
              done() + END + s16(18) + s32(2) + s16(-391) + s16(0) + s32(0) + counted("a") + END},
             {"56 end", s16(56), s16(56)}}};
}

/* The plain forms of today's listener bytes. */
inline Session plain_session()
{
    return {"plain",
            kPlainCaps,
            {{"CREATE DATABASE", exec_text("create database o", false), done() + END},
             {"CREATE TABLE", exec_text("create table t (a smallint not null, b lvarchar)", false), done() + END},
             {"describe in the old records",
              prepare("select a from t", false) + s16(22) + s16(49) + END,
              s16(8) + s16(2) + s16(3) + s32(0) + s16(2) + s16(1) + s16(2) + s16(0) + s16(0) + s16(0x101) + s16(2) +
                  Bytes("a\0", 2) + END},
             {"an LVARCHAR in the old records: its own code 43",
              prepare("select b from t", false) + s16(22) + s16(49) + END,
              s16(8) + s16(2) + s16(4) + s32(0) + s16(5 + 2048) + s16(1) + s16(2) + s16(0) + s16(0) + s16(43) +
                  s16(2048) + Bytes("b\0", 2) + END},
             {"13 with an i16 offset", exec_text("select 1; select 2", false), error(-201, 0, 8, "", false) + END},
             {"row in a 16-bit length",
              exec_text("insert into t values (5, 'x')", false) + prepare("select a from t", false) + s16(49) + s16(16) +
                  s16(11) + END,
              done(0, 1, 1) + END + row(s16(5), false) + done(0, 1, 0) + END},
             /* an LVARCHAR column is fixed-length under the old records:
             ** rows in slots of the row length (2 + 5 + 2048, each padded
             ** to even), the count 32 bits under byte 2 bit 0x20 */
             {"PUT rows of an LVARCHAR table in the old records",
              prepare("insert into t values (?, ?)", false) + s16(49) + s16(6) + s16(17) + s16(2055) + s32(2) +
                  s16(6) + Bytes("\0\0\0\0\x01y", 6) + Bytes(2055 - 8 + 1, '\0') + s16(7) +
                  Bytes("\0\0\0\0\x02yz", 7) + Bytes(2055 - 9 + 1, '\0') + s16(10) + s16(11) + END,
              done(0, 2, 3) + END},
             {"CREATE TABLE with a BOOLEAN", exec_text("create table u (c boolean)", false), done() + END},
             {"a BOOLEAN needs new records", prepare("select c from u", false) + s16(22) + s16(49) + END,
              error(-554, 0, 0, "testlisten sends boolean columns only in new records", false) + END}}};
}

/* BYTE and TEXT: the input descriptor of message 5 and PUT rows (zero but
** its flags), a value's pieces 39 (n, bytes, pad) ending with an empty
** piece, the client's 40, 92 and 38, and the NULL descriptor a row
** carries. A descriptor of a value that is there holds the server's check
** word and is not golden: the loopback tests read it. */
inline Bytes blob_desc(int flags) { return Bytes(38, '\0') + s16(flags) + Bytes(16, '\0'); }
inline Bytes v_blob(int type) { return s16(type) + s16(0) + s16(0) + blob_desc(0); }
inline Bytes piece(const Bytes &data) { return s16(39) + s16((int)data.size()) + pad(data); }

inline Session blob_session()
{
    Bytes ins = prepare("insert into b values (?, ?, ?)") + s16(49);
    return {"blob",
            kDefaultCaps,
            {{"CREATE DATABASE", exec_text("create database bl with log"), done(0x01) + END},
             {"CREATE TABLE with BYTE and TEXT", exec_text("create table b (id integer, v byte in table, t text)"),
              done() + END},
             {"41 and the pieces of one value",
              ins + s16(5) + s16(3) + v_int(1) + v_blob(11) + v_null(12) + s16(41) + s16(1) + piece("abc") + piece("") +
                  s16(7) + s16(11) + END,
              done(0, 1, 1) + END},
             {"40 part-way: no row, no error",
              ins + s16(5) + s16(3) + v_int(2) + v_blob(11) + v_blob(12) + s16(41) + s16(2) + piece("xy") + piece("") +
                  piece("z") + s16(40) + s16(7) + END,
              END},
             {"a PUT row with its pieces after it",
              ins + s16(6) + s16(17) + s32(116) + s32(1) + s32(3) + blob_desc(1) + blob_desc(0) + piece("text") +
                  piece("") + s16(10) + s16(11) + END,
              done(0, 1, 2) + END},
             {"a NULL value's descriptor",
              prepare("select v from b where id = 3") + s16(49) + s16(16) + s16(11) + END,
              row(blob_desc(1)) + done(0, 1, 0) + END},
             {"a forged descriptor", s16(38) + Bytes(56, '\0') + END,
              error(-554, 0, 0, "unknown BYTE/TEXT descriptor") + END},
             {"92 with no value", s16(92) + s16(0) + END, END},
             {"a piece that is no piece",
              ins + s16(5) + s16(3) + v_int(4) + v_blob(11) + v_null(12) + s16(41) + s16(1) + s16(7) + END,
              error(-554, 0, 0, "testlisten expected a BYTE or TEXT piece") + END}}};
}

/* Routines by handle and smart large objects: an INT8 in its wire form
** (sign, low and high halves), the routine lookup (101: length, text,
** pad, describe flag) and its replies (104's full form: identity, our own
** words, two empty lists; 101: the handle), the call by handle (102,
** then 5 and 12), and message 97's replies: a write's count (with the
** partial count after a refusal under capability byte 1 bit 0x02), a
** read's total and pieces (i32 lengths under that bit, else i16). A
** handle holds the server's check word and is not golden: the loopback
** tests read it. */
inline Bytes int8_wire(int32_t v) { return s16(v < 0 ? -1 : 1) + s32(v < 0 ? -v : v) + s32(0); }
inline Bytes lo_lookup(const Bytes &signature, int describe)
{
    return s16(101) + s32((int32_t)signature.size()) + pad(signature) + s16(describe) + END;
}
inline Bytes lo_lookup_described(int32_t handle)
{
    return s16(104) + int8_wire(handle) + s32(0) + Bytes(1, '\0') + s32(0) + int8_wire(0) + s32(0) + s16(0) + s16(0) +
           s16(101) + s32(handle) + END;
}
inline Bytes lo_call(int32_t handle, const std::vector<Bytes> &values)
{
    Bytes b = s16(102) + s32(handle) + s16((int)values.size()) + s16(0) + s16(5) + s16((int)values.size());
    for (const Bytes &v : values) b += v;
    return b + END;
}
inline Bytes lo_write_reply(int32_t count, int32_t partial = -1)
{
    return s16(97) + s16(0) + s32(count) + (partial >= 0 ? s32(partial) : Bytes()) + END;
}
inline Bytes lo_read_reply(const std::vector<Bytes> &pieces, bool wide)
{
    Bytes b;
    int32_t total = 0;
    for (const Bytes &p : pieces) {
        b += (wide ? s32((int32_t)p.size()) : s16((int)p.size())) + pad(p);
        total += (int32_t)p.size();
    }
    if (pieces.empty()) b = wide ? s32(0) : s16(0);
    return s16(97) + s16(0) + s32(total) + b + END;
}
inline Bytes lo_write(int desc, const Bytes &data) { return s16(97) + s16(2) + s16(desc) + s32((int32_t)data.size()) + s16(32000) + counted(data) + END; }
inline Bytes lo_read(int desc, int32_t n) { return s16(97) + s16(0) + s16(desc) + s32(n) + s16(32000) + END; }

inline Session lo_session()
{
    Bytes forged = s16(40) + counted("") + counted("blob") + s16(0) + s16(0) + s32(72) + Bytes(72, 'x');
    return {"lo",
            kDefaultCaps,
            {{"101 with the full description", lo_lookup("function vizururi.qrv_lo_open(blob,integer)", 1),
              lo_lookup_described(4)},
             {"101 with blanks and capitals", lo_lookup("FUNCTION vizururi.qrv_lo_close ( integer )", 0),
              s16(101) + s32(5) + END},
             {"101 of an unknown signature", lo_lookup("function f(x)", 0),
              error(-674, 0, 0, "function f(x)") + END},
             {"102 of an unknown handle", lo_call(16, {v_int(1)}), error(-9810, -12010, 0, "") + END},
             {"102 with a count other than the routine's", lo_call(5, {v_int(1), v_int(2)}),
              error(-254, 0, 0, "") + END},
             {"CREATE DATABASE", exec_text("create database lo with log"), done(0x01) + END},
             {"a forged handle", lo_call(4, {forged, v_int(4)}), error(-9810, -12001, 0, "") + END},
             {"a descriptor not open", lo_call(5, {v_int(7)}), error(-9810, -12002, 0, "") + END},
             {"97 write on a descriptor not open", lo_write(3, "abc"), lo_write_reply(-12002, 0)},
             {"97 read on a descriptor not open", lo_read(3, 10),
              s16(97) + s16(0) + s32(-12002) + s16(-12002) + END}}};
}

/* ---- collection and row values ---- */
/* One entry of a value image's type description, name fields of 128
** bytes (long identifiers): seqno, level, parent, field name (length and
** 128 bytes), field number, type word, length, extended id, flags,
** extended name, owner name, alignment, source type. */
inline Bytes coll_entry(int seq, int level, int parent, const Bytes &field, int field_no, int type, int length,
                        int flags)
{
    auto name = [](const Bytes &n) { return n + Bytes(128 - n.size(), '\0'); };
    return s16(seq) + s16(level) + s16(parent) + s16((int)field.size()) + name(field) + s16(field_no) + s16(type) +
           s16(length) + s32(0) + s16(flags) + s16(0) + name("") + s16(0) + name("") + s16(0) + s32(0);
}
/* A value image, its length word first: type id 0, no type name, the
** entries, handle 0, data length, flags, data. */
inline Bytes coll_image(const std::vector<Bytes> &entries, const Bytes &data, int flags = 0)
{
    Bytes body = s32(0) + s16(0) + Bytes(128, '\0') + s16((int)entries.size());
    for (const Bytes &e : entries) body += e;
    body += s32(0) + s32((int32_t)data.size()) + s32(flags) + data;
    return s32((int32_t)body.size()) + body;
}
/* Message 5's value of a collection or row: wire type 44, owner and type
** names, indicator, precision word, the image and its pad; NULL by its
** indicator. */
inline Bytes v_coll(const Bytes &type_name, const Bytes &image)
{
    return s16(44) + counted("") + counted(type_name) + s16(0) + s16(0) + pad(image);
}
inline Bytes v_coll_null(const Bytes &type_name) { return s16(44) + counted("") + counted(type_name) + s16(-1) + s16(0); }

/* SET(INTEGER NOT NULL) holding 1 and 2. */
inline Bytes set_of_two()
{
    return coll_image({coll_entry(0, 0, 0, "", 0, 19, 0, 0), coll_entry(1, 1, 0, "", 0, 0x102, 4, 0)}, s32(1) + s32(2));
}
/* The NULL value of ROW(a INTEGER, b LIST(CHAR(5) NOT NULL)) as the
** server builds it from the column's type text: the type description,
** handle 0, no data, flags 0x04. */
inline Bytes null_row()
{
    return coll_image({coll_entry(0, 0, 0, "", 0, 22, 0, 0), coll_entry(1, 1, 0, "a", 1, 2, 4, 0),
                       coll_entry(2, 1, 0, "b", 2, 21, 0, 0x8000), coll_entry(3, 2, 2, "", 0, 0x100, 5, 0)},
                      "", 0x04);
}

inline Session coll_session()
{
    Bytes ins = prepare("insert into c values (?, ?, ?)") + s16(49);
    Bytes set_type = "set(integer not null)", row_type = "row(a integer, b list(char(5) not null))";
    Bytes good = set_of_two();
    /* the outer length says two bytes more than the image's own lengths */
    Bytes body = good.substr(4) + "zz";
    Bytes lying = s32((int32_t)body.size()) + body;
    Bytes list = coll_image({coll_entry(0, 0, 0, "", 0, 21, 0, 0), coll_entry(1, 1, 0, "", 0, 0x102, 4, 0)}, s32(1));
    /* a NULL value in an insert-cursor row: entry count 0, one all-zero
    ** entry, handle, data length, flags 0x04 (length word 550 + 12) */
    Bytes null_shape = s32(562) + s32(0) + s16(0) + Bytes(128, '\0') + s16(0) + Bytes(414, '\0') + s32(0) + s32(0) +
                       s32(0x04);
    return {"coll",
            kDefaultCaps,
            {{"CREATE DATABASE", exec_text("create database co with log"), done(0x01) + END},
             {"CREATE TABLE with SET and ROW", exec_text("create table c (id integer, s " + set_type + ", r " + row_type + ")"),
              done() + END},
             {"a SET image and a NULL ROW",
              ins + s16(5) + s16(3) + v_int(1) + v_coll(set_type, good) + v_coll_null(row_type) + s16(7) + s16(11) + END,
              done(0, 1, 1) + END},
             {"the image comes back byte for byte",
              prepare("select s from c where id = 1") + s16(49) + s16(16) + s16(11) + END,
              row(good) + done(0, 1, 0) + END},
             {"a NULL ROW's image from its type text",
              prepare("select r from c where id = 1") + s16(49) + s16(16) + s16(11) + END,
              row(null_row()) + done(0, 1, 0) + END},
             {"an image whose outer length lies",
              ins + s16(5) + s16(3) + v_int(2) + v_coll(set_type, lying) + v_coll_null(row_type) + s16(7) + s16(11) + END,
              error(-554, 0, 0, "testlisten refused a collection or row image whose lengths do not agree") + END},
             {"a LIST image for a SET column",
              ins + s16(5) + s16(3) + v_int(3) + v_coll("list(integer not null)", list) + v_coll_null(row_type) +
                  s16(7) + s16(11) + END,
              error(-1260, 0, 0, "") + END},
             {"a collection-derived table", exec_text("select * from table(select s from c where id = 1)"),
              error(-554, 0, 0, "testlisten does not query collection elements") + END},
             {"IN on a collection", exec_text("select id from c where 1 in s"),
              error(-554, 0, 0, "testlisten does not query collection elements") + END},
             {"PUT rows (133): the first row in, the second's SET image in the ROW column refused",
              ins + s16(6) + s16(133) + s16(2) + s32((int32_t)(4 + good.size() + null_shape.size())) +
                  pad(s32(5) + good + null_shape) + s32((int32_t)(4 + null_shape.size() + good.size())) +
                  pad(s32(6) + null_shape + good) + s16(10) + s16(11) + END,
              s16(18) + s32(1) + s16(-1260) + s16(0) + s32(0) + counted("") + END},
             {"PUT rows (133) into the columns of their kinds",
              prepare("insert into c (id, r, s) values (?, ?, ?)") + s16(49) + s16(6) + s16(133) + s16(1) +
                  s32((int32_t)(4 + null_shape.size() + good.size())) + pad(s32(6) + null_shape + good) + s16(10) +
                  s16(11) + END,
              done(0, 1, 3) + END},
             {"105 releases nothing", s16(105) + s32(9) + END, END}}};
}

/* The messages the engines send without a statement text (DATABASE and
** CLOSE DATABASE by code, BEGIN WORK's second form, savepoints), DESCRIBE
** INPUT, and an auto-freed cursor opened by 87. */
inline Session messages_session()
{
    Bytes fetch = s16(9) + s32(4096) + s16(1);
    return {"messages",
            kDefaultCaps,
            {{"CREATE DATABASE", exec_text("create database gr with log"), done(0x01) + END},
             {"CREATE TABLE", exec_text("create table t (a integer, v varchar(8))"), done() + END},
             {"37 CLOSE DATABASE", s16(37) + END, done() + END},
             {"37 with no database", s16(37) + END, error(-349, 0, 0, "") + END},
             {"36 DATABASE: a logged one's warning", s16(36) + counted("gr") + s16(0) + END, done(0x01) + END},
             {"115 BEGIN WORK", s16(115) + END, done() + END},
             {"36 inside a transaction", s16(36) + counted("gr") + s16(0) + END, error(-759, 0, 0, "") + END},
             {"137 SAVEPOINT", s16(137) + counted("s1") + s16(0) + END, done() + END},
             {"a row after it", exec_text("insert into t values (1, 'a')"), done(0, 1, 1) + END},
             {"139 ROLLBACK TO SAVEPOINT", s16(139) + counted("s1") + END, done() + END},
             /* the catalog text's %s is the savepoint's name */
             {"139 to a savepoint never set", s16(139) + counted("zz") + END, error(-26076, 0, 0, "zz") + END},
             {"138 RELEASE SAVEPOINT", s16(138) + counted("s1") + END, done() + END},
             {"19 COMMIT WORK", s16(19) + END, done() + END},
             {"19 outside a transaction", s16(19) + END, error(-255, 0, 0, "") + END},
             /* compact records (byte 6 bit 0x40): built-in types go as
             ** their type word and length only */
             {"124 DESCRIBE INPUT: 125",
              prepare("insert into t values (?, ?)") + s16(49) + s16(124) + s16(11) + END,
              s16(125) + s16(2) + s16(2) + s32(4) + s16(13) + s32(8) + END},
             {"rows", exec_text("insert into t values (2, 'b')") + exec_text("insert into t values (3, 'c')"),
              done(0, 1, 1) + END + done(0, 1, 2) + END},
             {"108 and 87: OPEN of an auto-freed cursor",
              prepare("select a from t order by a") + s16(49) + s16(108) + s16(87) + END, END},
             {"FETCH past the end: 10 after the 15, the statement released", s16(4) + s16(7) + fetch + END,
              row(s32(2)) + row(s32(3)) + done(0, 2, 0) + s16(10) + END},
             {"the released statement", s16(4) + s16(7) + s16(6) + END, error(-410, 0, 0, "") + END}}};
}

/* The describe of an INSERT with a literal among its markers, a scroll
** cursor's FETCHes with the first row's number after the rows, and the
** singleton with one row and with two. */
inline Session cursors_session()
{
    auto ins = [](int a, const char *b) {
        return exec_text("insert into u values (" + std::to_string(a) + ", '" + b + "', " + std::to_string(a) + ")");
    };
    Bytes scroll = s16(4) + s16(7) + s16(23);
    return {"cursors",
            kDefaultCaps,
            {{"CREATE DATABASE", exec_text("create database sc with log"), done(0x01) + END},
             {"CREATE TABLE", exec_text("create table u (a integer, b varchar(5) not null, c smallint)"), done() + END},
             {"three rows", ins(1, "x") + ins(2, "y") + ins(3, "z"),
              done(0, 1, 1) + END + done(0, 1, 2) + END + done(0, 1, 3) + END},
             /* one column per marker, the marker's target column: a
             ** INTEGER at 0, c SMALLINT at 4; names a and c */
             {"describe of an INSERT with a literal among its markers",
              prepare("insert into u values (?, 'x', ?)") + s16(22) + s16(49) + s16(11) + END,
              s16(8) + s16(6) + s16(6) + s32(0) + s16(6) + s16(2) + s16(4) + s16(0) + s32(0) + s16(2) + s32(4) + s16(2) +
                  s32(4) + s16(1) + s32(2) + Bytes("a\0c\0", 4) + END},
             {"24 and OPEN: a scroll cursor",
              prepare("select a from u order by a") + s16(49) + s16(24) + s16(6) + END, END},
             {"23 absolute 2: the rows to the end, 25 after them, then 15",
              scroll + s16(6) + s32(2) + s32(4096) + END,
              row(s32(2)) + row(s32(3)) + s16(25) + s32(2) + done(0, 2, 0) + END},
             {"23 first in a size of one row: the row and 25, no 15", scroll + s16(3) + s32(0) + s32(4) + END,
              row(s32(1)) + s16(25) + s32(1) + END},
             {"23 previous before the first row: no row, no 25", scroll + s16(2) + s32(0) + s32(4096) + END,
              done() + END},
             {"23 last", scroll + s16(4) + s32(0) + s32(4096) + END,
              row(s32(3)) + s16(25) + s32(3) + done(0, 1, 0) + END},
             {"CLOSE and release", s16(4) + s16(7) + s16(10) + s16(11) + END, END},
             {"16 with two rows", prepare("select a from u") + s16(49) + s16(16) + s16(11) + END,
              error(-284, 0, 0, "") + END},
             {"16 with one row", prepare("select b from u where a = 2") + s16(49) + s16(16) + s16(11) + END,
              row(hex("01") + "y" + Bytes(4, '\0')) + done(0, 1, 0) + END}}};
}

/* An ANSI database: its warning bits, and text longer than its CHAR,
** VARCHAR or LVARCHAR column refused with -1279 instead of being cut (the
** rows that fit go in). */
inline Session ansi_session()
{
    auto ins = [](const Bytes &v) {
        return prepare("insert into c values (?)") + s16(49) + s16(5) + s16(1) + v + s16(7) + s16(11) + END;
    };
    return {"ansi",
            kDefaultCaps,
            {{"CREATE DATABASE ... MODE ANSI", exec_text("create database an with log mode ansi"), done(0x03) + END},
             {"CREATE TABLE", exec_text("create table c (a char(3))"), done() + END},
             {"text that fits", ins(v_char("abc")), done(0, 1, 1) + END},
             {"text longer than its CHAR column", ins(v_char("abcd")), error(-1279, 0, 0, "") + END},
             {"CREATE TABLE with VARCHAR and LVARCHAR", exec_text("create table v (a varchar(3), b lvarchar(4))"),
              done() + END},
             /* a literal's error: its offset in the statement's text */
             {"text longer than its VARCHAR column",
              exec_text("insert into v values ('abcd', 'x')"), error(-1279, 0, 22, "") + END},
             {"text longer than its LVARCHAR column",
              exec_text("insert into v values ('x', 'abcde')"), error(-1279, 0, 27, "") + END}}};
}

/* ---- receiving types (message 100, mode 1) ---- */
/* A built-in variable of message 100: wire type, i32 length. */
inline Bytes recv_var(int wire, int32_t length) { return s16(wire) + s32(length); }
/* Text in a CHAR image of n bytes, blank-padded; in a VARCHAR image of
** maximum m: length byte, bytes, zeros up to m + 1. */
inline Bytes char_image(const Bytes &text, size_t n) { return text + Bytes(n - text.size(), ' '); }
inline Bytes varchar_image(const Bytes &text, size_t m)
{
    return Bytes(1, (char)text.size()) + text + Bytes(m - text.size(), '\0');
}
/* A nested element at an offset a of its holder's data image (the image
** starts on an 8-byte boundary): length of what follows, null byte 0, zeros
** up to the 8-byte boundary, form word 1 (inline), hash 0, the data. */
inline Bytes nested_element(size_t a, const Bytes &data)
{
    size_t r = (a + 3) % 8, p = r == 0 ? 3 : 11 - r;
    Bytes head = s16((int)(p + 6 + data.size())) + Bytes(1, '\0') + Bytes(p - 3, '\0');
    return head + s32(1) + s32(0) + data;
}
/* A large object's 72-byte handle: bytes 0 to 71; message 5's value of
** the fixed opaque type named blob. */
inline Bytes lo_handle()
{
    Bytes h;
    for (int k = 0; k < 72; k++) h += (char)k;
    return h;
}
inline Bytes v_lo_handle() { return s16(41) + counted("") + counted("blob") + s16(0) + s16(0) + s32(72) + lo_handle(); }

/* Message 100 both ways. Mode 0: values described as LVARCHAR for a
** VARCHAR column and as an opaque type for a CHAR column make the insert
** cursor's rows carry their own lengths (17, i32 length, a 16-bit count of
** 1, the row, its pad), the opaque value in its own form (flag, i32
** length, bytes). Mode 1: a BOOLEAN column in its built-in receivers'
** types (CHAR one byte longer than described, SMALLINT, VARCHAR, a floating
** DECIMAL of 32 digits). */
inline Session hostdesc_session()
{
    auto own_row = [](const Bytes &image) { return s16(17) + s32((int32_t)image.size()) + s16(1) + pad(image); };
    auto named = [](int wire, const Bytes &name, int32_t length) {
        return s16(wire) + counted("") + counted(name) + s32(length);
    };
    auto v_bool = [](int b) {
        return s16(41) + counted("") + counted("boolean") + s16(0) + s16(0) + s32(1) + pad(Bytes(1, (char)b));
    };
    Bytes sent = s16(100) + s16(0) + s16(3) + recv_var(2, 4) + named(43, "lvarchar", 0) + named(44, "udt", 2);
    Bytes r1 = s32(1) + hex("03") + "abc" + Bytes(7, '\0') + hex("00") + s32(2) + "xy";
    Bytes r2 = s32(2) + hex("01") + Bytes(10, '\0') + hex("01") + s32(0);
    Bytes recv = s16(100) + s16(1) + s16(5) + recv_var(2, 4) + recv_var(0, 9) + recv_var(1, 2) + recv_var(13, 19) +
                 recv_var(5, 0x1002);
    Bytes t_row = s32(1) + "t" + Bytes(9, ' ') + s16(1) + hex("01") + "t" + Bytes(19, '\0') + hex("C101") + Bytes(16, '\0');
    return {"hostdesc",
            kDefaultCaps,
            {{"CREATE DATABASE", exec_text("create database hd with log"), done(0x01) + END},
             {"CREATE TABLE", exec_text("create table t (a integer, v varchar(10), c char(4), b boolean)"), done() + END},
             {"an insert cursor", prepare("insert into t (a, v, c) values (?, ?, ?)") + s16(49) + s16(6) + END, END},
             {"mode 0 and two rows of their own lengths", s16(4) + s16(3) + sent + own_row(r1) + own_row(r2) + END,
              done(0, 1, 1) + done(0, 1, 2) + END},
             {"the form stays for the statement's later rows",
              s16(4) + s16(3) + own_row(s32(3) + hex("01") + "z" + Bytes(9, '\0') + hex("00") + s32(1) + "q") + s16(10) +
                  s16(11) + END,
              done(0, 1, 3) + END},
             {"a BOOLEAN value",
              prepare("update t set b = ? where a = 1") + s16(49) + s16(5) + s16(1) + v_bool(1) + s16(7) + s16(11) + END,
              done(0, 1, 0) + END},
             {"OPEN", prepare("select a, b, b, b, b from t where a = 1") + s16(49) + s16(6) + END, END},
             {"mode 1: a BOOLEAN in its receivers' types", s16(4) + s16(5) + recv + s16(9) + s32(4096) + s16(1) + END,
              row(t_row) + done(0, 1, 0) + END},
             {"CLOSE and release", s16(4) + s16(5) + s16(10) + s16(11) + END, END}}};
}

/* Collections and rows fetched into character receivers come in those
** receivers' types at the described lengths, holding the value's text; a
** large object's handle goes as hex text into a character receiver and
** into no other built-in one. */
inline Session recv_session()
{
    Bytes types = "l list(integer not null), r row(a integer, b varchar(10)), m multiset(decimal(8,2) not null),"
                  " s set(char(5) not null), n list(row(x integer, y set(integer not null)) not null)";
    Bytes list123 = coll_image({coll_entry(0, 0, 0, "", 0, 21, 0, 0), coll_entry(1, 1, 0, "", 0, 0x102, 4, 0)},
                               s32(1) + s32(2) + s32(3));
    /* fields a 7 and b x'y: a row's fields are variable-size elements,
    ** the offset table last (-1, then field 2's offset, field 1's) */
    Bytes row7 = coll_image({coll_entry(0, 0, 0, "", 0, 22, 0, 0), coll_entry(1, 1, 0, "a", 1, 2, 4, 0),
                             coll_entry(2, 1, 0, "b", 2, 13, 10, 0)},
                            s32(7) + Bytes("\x03x'y", 4) + s32(-1) + s32(4) + s32(0));
    /* DECIMAL(8,2) 12.34 and 5: five bytes each */
    Bytes decs = coll_image({coll_entry(0, 0, 0, "", 0, 20, 0, 0), coll_entry(1, 1, 0, "", 0, 0x105, 0x802, 0)},
                            hex("c10c220000c105000000"));
    Bytes chars = coll_image({coll_entry(0, 0, 0, "", 0, 19, 0, 0), coll_entry(1, 1, 0, "", 0, 0x100, 5, 0)},
                             "ab   cde  ");
    /* LIST{ROW(5, SET{1,2})}: the row a nested element of the list, the
    ** set a nested element of the row at offset 4 */
    Bytes row_data = s32(5) + nested_element(4, s32(1) + s32(2));
    row_data += s32(-1) + s32(4) + s32(0);
    Bytes nested = coll_image({coll_entry(0, 0, 0, "", 0, 21, 0, 0), coll_entry(1, 1, 0, "", 0, 0x116, 0, 0x8000),
                               coll_entry(2, 2, 1, "x", 1, 2, 4, 0), coll_entry(3, 2, 1, "y", 2, 19, 0, 0x8000),
                               coll_entry(4, 3, 3, "", 0, 0x102, 4, 0)},
                              nested_element(0, row_data) + s32(-1) + s32(0));
    Bytes ins = prepare("insert into c values (?, ?, ?, ?, ?, ?)") + s16(49) + s16(5) + s16(6);
    Bytes desc = s16(100) + s16(1) + s16(6) + recv_var(2, 4) + recv_var(0, 20) + recv_var(13, 30) + recv_var(0, 30) +
                 recv_var(0, 8) + recv_var(13, 40);
    Bytes fetch = s16(9) + s32(4096) + s16(1);
    Bytes row1 = s32(1) + char_image("LIST{1,2,3}", 20) + varchar_image("ROW(7,'x''y')", 30) +
                 char_image("MULTISET{12.34,5.00}", 30) + "SET{'ab'" + varchar_image("LIST{ROW(5,SET{1,2})}", 40);
    /* NULL forms: CHAR first byte 0, VARCHAR length 1 and a zero byte */
    Bytes row2 = s32(2) + char_image(Bytes(1, '\0'), 20) + varchar_image(Bytes(1, '\0'), 30) +
                 char_image(Bytes(1, '\0'), 30) + char_image(Bytes(1, '\0'), 8) + varchar_image(Bytes(1, '\0'), 40);
    Bytes hex_handle;
    for (int k = 0; k < 72; k++) {
        static const char d[] = "0123456789abcdef";
        hex_handle += d[k >> 4];
        hex_handle += d[k & 15];
    }
    return {"recv",
            kDefaultCaps,
            {{"CREATE DATABASE", exec_text("create database rv with log"), done(0x01) + END},
             {"CREATE TABLE with collections and rows", exec_text("create table c (id integer, " + types + ")"),
              done() + END},
             {"a row of values",
              ins + v_int(1) + v_coll("list(integer not null)", list123) + v_coll("row(a integer, b varchar(10))", row7) +
                  v_coll("multiset(decimal(8,2) not null)", decs) + v_coll("set(char(5) not null)", chars) +
                  v_coll("list(row(x integer, y set(integer not null)) not null)", nested) + s16(7) + s16(11) + END,
              done(0, 1, 1) + END},
             {"a row of NULLs",
              ins + v_int(2) + v_coll_null("list(integer not null)") + v_coll_null("row(a integer, b varchar(10))") +
                  v_coll_null("multiset(decimal(8,2) not null)") + v_coll_null("set(char(5) not null)") +
                  v_coll_null("list(row(x integer, y set(integer not null)) not null)") + s16(7) + s16(11) + END,
              done(0, 1, 2) + END},
             {"OPEN", prepare("select id, l, r, m, s, n from c order by id") + s16(49) + s16(6) + END, END},
             {"character receivers: the values' text, cut to the described length",
              s16(4) + s16(5) + desc + fetch + END, row(row1) + row(row2) + done(0, 2, 0) + END},
             {"CLOSE and release", s16(4) + s16(5) + s16(10) + s16(11) + END, END},
             {"CREATE TABLE with a BLOB", exec_text("create table b (id integer, o blob)"), done() + END},
             {"a BLOB handle",
              prepare("insert into b values (?, ?)") + s16(49) + s16(5) + s16(2) + v_int(1) + v_lo_handle() + s16(7) +
                  s16(11) + END,
              done(0, 1, 1) + END},
             {"OPEN a BLOB query", prepare("select o, o from b") + s16(49) + s16(6) + END, END},
             {"a BLOB into CHAR and VARCHAR receivers: its handle in hex",
              s16(4) + s16(8) + s16(100) + s16(1) + s16(2) + recv_var(0, 144) + recv_var(13, 20) + fetch + END,
              row(hex_handle + varchar_image(hex_handle.substr(0, 20), 20)) + done(0, 1, 0) + END},
             {"a BLOB into an INTEGER receiver",
              s16(4) + s16(8) + s16(10) + s16(6) + s16(100) + s16(1) + s16(2) + recv_var(2, 4) + recv_var(0, 144) +
                  fetch + END,
              error(-1260, 0, 0, "") + END},
             {"CLOSE and release the BLOB query", s16(4) + s16(8) + s16(10) + s16(11) + END, END}}};
}

/* ---- XA ---- */
/* An XID: format id, global id and branch qualifier lengths, the 128
** data bytes (global id, then qualifier, then zeros). */
inline Bytes xid(int format, const Bytes &gtrid, const Bytes &bqual)
{
    Bytes d = gtrid + bqual;
    d.resize(128, '\0');
    return s32(format) + s32((int32_t)gtrid.size()) + s32((int32_t)bqual.size()) + d;
}
/* 65, 67, 68, 69, 70, 72: XID, resource-manager id, flags. */
inline Bytes xa(int code, const Bytes &x, int flags = 0) { return s16(code) + x + s32(1) + s32(flags); }
/* 66, 82: information text, resource-manager id, flags. */
inline Bytes xa_text(int code, const Bytes &text) { return s16(code) + counted(text) + s32(1) + s32(0); }
inline Bytes xa_result(int r) { return s16(73) + s16(r); }

inline Session xa_session()
{
    const int SUCCESS = 0x4000000, FAIL = 0x20000000, ONEPHASE = 0x40000000, JOIN = 0x200000, SUSPEND = 0x2000000,
              RESUME = 0x8000000;
    const int SCAN = 0x1000000 | 0x800000;
    Bytes x1 = xid(7, "gtrid-1", "b1"), x2 = xid(7, "gtrid-2", ""), x3 = xid(7, "gtrid-3", "b"),
          x4 = xid(7, "gtrid-4", "b"), x5 = xid(7, "gtrid-5", "b"), x6 = xid(7, "gtrid-6", "b"),
          x7 = xid(7, "gtrid-7", "b"), x8 = xid(7, "gtrid-8", "b");
    Bytes ins = exec_text("insert into x values (1)");
    return {"xa",
            kDefaultCaps,
            {{"CREATE DATABASE", exec_text("create database xa with log"), done(0x01) + END},
             {"CREATE TABLE", exec_text("create table x (i integer)"), done() + END},
             {"start before open", xa(72, x1) + END, xa_result(-6) + END},
             {"open names the database", xa_text(82, "xa") + END, xa_result(0) + END},
             {"start", xa(72, x1) + END, xa_result(0) + END},
             {"work in the branch", ins, done(0, 1, 1) + END},
             {"start of a known XID", xa(72, x1) + END, xa_result(-8) + END},
             {"join of an active branch", xa(72, x1, JOIN) + END, xa_result(-6) + END},
             {"end", xa(68, x1, SUCCESS) + END, xa_result(0) + END},
             {"no statement on an ended branch", ins,
              error(-554, 0, 0, "testlisten runs no statement on a connection whose XA branch is not active") + END},
             {"prepare of an unknown XID", xa(70, x2) + END, xa_result(-4) + END},
             {"prepare", xa(70, x1) + END, xa_result(0) + END},
             {"recover lists the prepared branch", s16(71) + s32(5) + s32(1) + s32(SCAN) + END,
              xa_result(1) + x1 + END},
             {"recover asking for none", s16(71) + s32(0) + s32(1) + s32(SCAN) + END, xa_result(0) + END},
             {"one-phase commit of a prepared branch", xa(67, x1, ONEPHASE) + END, xa_result(-6) + END},
             {"query of a known XID", s16(74) + x1 + END, xa_result(0) + END},
             {"two-phase commit", xa(67, x1) + END, xa_result(0) + END},
             {"commit again", xa(67, x1) + END, xa_result(-4) + END},
             {"forget", xa(69, x1) + END, xa_result(-4) + END},
             {"query of a finished XID", s16(74) + x1 + END, xa_result(-4) + END},
             {"one-phase commit", xa(72, x3) + END + ins + xa(68, x3, SUCCESS) + END + xa(67, x3, ONEPHASE) + END,
              xa_result(0) + END + done(0, 1, 2) + END + xa_result(0) + END + xa_result(0) + END},
             {"a rollback-only branch prepares to 100",
              xa(72, x4) + END + ins + xa(68, x4, FAIL) + END + xa(70, x4) + END,
              xa_result(0) + END + done(0, 1, 3) + END + xa_result(0) + END + xa_result(100) + END},
             {"prepare of an active branch, then its rollback",
              xa(72, x5) + END + xa(70, x5) + END + xa(65, x5) + END,
              xa_result(0) + END + xa_result(-6) + END + xa_result(0) + END},
             {"a branch that wrote nothing prepares read-only",
              xa(72, x6) + END + xa(68, x6, SUCCESS) + END + xa(70, x6) + END,
              xa_result(0) + END + xa_result(0) + END + xa_result(3) + END},
             {"a global id of 65 bytes", xa(72, xid(7, Bytes(65, 'g'), "")) + END, xa_result(-5) + END},
             {"end without a flag", xa(72, x2) + END + xa(68, x2, 0) + END + xa(65, x2) + END,
              xa_result(0) + END + xa_result(-5) + END + xa_result(0) + END},
             {"suspend: no statement, another branch starts beside it, close refused",
              xa(72, x7) + END + xa(68, x7, SUSPEND) + END + ins + xa(72, x8) + END + xa(68, x8, SUCCESS) + END +
                  xa(65, x8) + END + xa_text(66, "") + END,
              xa_result(0) + END + xa_result(0) + END +
                  error(-554, 0, 0, "testlisten runs no statement on a connection whose XA branch is not active") + END +
                  xa_result(0) + END + xa_result(0) + END + xa_result(0) + END + xa_result(-6) + END},
             {"resume of a suspended branch, not of an active one; join of an ended one",
              xa(72, x7, RESUME) + END + xa(72, x7, RESUME) + END + ins + xa(68, x7, SUCCESS) + END +
                  xa(72, x7, JOIN) + END + xa(68, x7, SUCCESS) + END + xa(65, x7) + END,
              xa_result(0) + END + xa_result(-6) + END + done(0, 1, 3) + END + xa_result(0) + END + xa_result(0) + END +
                  xa_result(0) + END + xa_result(0) + END},
             {"COMMIT WORK inside an active branch", xa(72, x8) + END + s16(19) + END + xa(65, x8) + END,
              xa_result(0) + END + error(-554, 0, 0, "testlisten ends an XA branch only through its XA messages") + END +
                  xa_result(0) + END},
             {"close", xa_text(66, "") + END, xa_result(0) + END},
             {"after close", xa(72, x8) + END + xa(69, x8) + END, xa_result(-6) + END + xa_result(-4) + END}}};
}

inline std::vector<Session> sessions()
{
    return {basics_session(), types_session(), plain_session(), blob_session(), lo_session(), coll_session(),
            hostdesc_session(), recv_session(), messages_session(), cursors_session(),
            ansi_session(), xa_session()};
}

} // namespace sqligolden

#endif
