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
             {"an extended-type column needs new records",
              prepare("select b from t", false) + s16(22) + s16(49) + END,
              error(-554, 0, 0, "testlisten sends lvarchar(2048) columns only in new records", false) + END},
             {"13 with an i16 offset", exec_text("select 1; select 2", false), error(-201, 0, 8, "", false) + END},
             {"row in a 16-bit length",
              exec_text("insert into t values (5, 'x')", false) + prepare("select a from t", false) + s16(49) + s16(16) +
                  s16(11) + END,
              done(0, 1, 1) + END + row(s16(5), false) + done(0, 1, 0) + END}}};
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

inline std::vector<Session> sessions()
{
    return {basics_session(), types_session(), plain_session(), blob_session(), lo_session()};
}

} // namespace sqligolden

#endif
