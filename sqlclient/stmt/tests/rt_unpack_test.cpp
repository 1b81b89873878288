/*
** The row unpacker over real statement state: a describe reply written by
** hand from the reply layout is played by the scripted server on loopback
** and read into a statement, then row images (made with the stored-form
** encoders, each in a heap buffer of exactly its size, so that a read past
** the row is an AddressSanitizer failure) are unpacked into receivers of
** the host types the fast and generic paths name. Covered: the column
** types into every receiver kind with NULLs, indicators and truncation;
** the character rules (CHAR(5) into 6, 4 and 1; types 108 and 109); the
** count rule (-485); DECIMAL into another precision; BYTE into a text
** receiver; a system descriptor area; rows cut at every byte and lengths
** past the row (-1219 with the column record and the receiver put back);
** rows of the no-padding setting with an error in the middle; a long
** LVARCHAR cut into CHAR (indicator 32767); receivers beyond the
** description sent to the server (-1820).
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/complex/tests/loc_make.h"
#include "sqlclient/core/rt_blobdesc.h"
#include "sqlclient/complex/tests/coll_images.h"
#include "sqlclient/core/rt_conncalls.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_rowsize.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/rt_sysdesc.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_vardesc.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_stored.h"
#include "sqlclient/types/rt_types.h"
#include "testsupport/trv_cat.h"

namespace
{

using namespace sqlitest;

const std::string END = s16(12);

/* A column of the describe reply: the type word the server sends, its
** extended id and type name (LVARCHAR and BOOLEAN travel as 40 and 41),
** its declared length. */
struct ColSpec {
    int tw;
    int32_t len;
    int32_t extid = 0;
    const char *tname = "";
};

const int DT_Y2S = (14 << 8) | (TU_YEAR << 4) | TU_SECOND;   /* DATETIME YEAR TO SECOND */
const int IV_D2M = (7 << 8) | (TU_DAY << 4) | TU_MINUTE;     /* INTERVAL DAY(3) TO MINUTE */
const int DEC_10_2 = (10 << 8) | 2;
const int DEC_12_2 = (12 << 8) | 2;

ColSpec col_of(int tw, int32_t len)
{
    if (tw == 43) return {40, len, 1, "lvarchar"};
    if (tw == 45) return {41, 1, 5, "boolean"};
    return {tw, len};
}

std::string new_col(int32_t name_off, int32_t col_off, const ColSpec &c)
{
    return s16(name_off) + s32(col_off) + s16(c.tw) + s32(c.extid) + counted("") + counted(c.tname) + s16(0) +
           s16(0) + s32(0) + s32(c.len);
}

/* A stored image of a value given as text (null: the NULL image). */
std::string image(int type, int32_t len, const char *text)
{
    rt_value_t v;
    memset(&v, 0, sizeof v);
    if (text == nullptr) {
        value_init_null(&v, type);
    } else {
        EXPECT_EQ(host_to_value(text, HOST_CHAR, &v, (int32_t)strlen(text) + 1, nullptr), 0);
    }
    int32_t room = value_stored_size(type, len);
    if (room < 0) room = 64;
    std::string out((size_t)room, '\0');
    EXPECT_EQ(value_to_stored(&v, out.data(), type, len), 0) << type << " " << (text ? text : "NULL");
    if (type == SQL_LVARCHAR || type == SQL_BOOLEAN) {
        int32_t n = (int32_t)((uint8_t)out[1] << 24 | (uint8_t)out[2] << 16 | (uint8_t)out[3] << 8 | (uint8_t)out[4]);
        out.resize((size_t)n + 5);
    }
    return out;
}

/* A variable-length item: flag byte, 32-bit length, bytes. */
std::string varlen(const std::string &bytes, bool null = false)
{
    return std::string(1, null ? '\1' : '\0') + s32((int32_t)bytes.size()) + bytes;
}

/* A receiver with room of its own. */
struct Recv {
    std::vector<char> buf;
    int16_t ind = 77;
    sqlvar var{};
    Recv(int type, int32_t len, int32_t room = 0)
    {
        if (room == 0) room = len > 0 ? len : 64;
        if (room < 64 && (type & 0xFF) != HOST_FIXCHAR && (type & 0xFF) != HOST_CHAR && (type & 0xFF) != HOST_STRING &&
            (type & 0xFF) != HOST_VARCHAR)
            room = 64;
        buf.assign((size_t)room, '#');
        var.sqltype = (int16_t)type;
        var.sqllen = len;
        var.sqlvalue = buf.data();
        var.sqlnull = &ind;
    }
    std::string text() const { return std::string(buf.data(), strnlen(buf.data(), buf.size())); }
};

/* The receiver's value as text, by its host type. */
std::string render(const sqlvar &v)
{
    const char *p = v.sqlvalue;
    char out[96];
    switch (v.sqltype & 0xFF) {
    case SQL_SMALLINT: case HOST_SHORT: { int16_t x; memcpy(&x, p, 2); return std::to_string(x); }
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: case HOST_INT: case HOST_DATE: { int32_t x; memcpy(&x, p, 4); return std::to_string(x); }
    case HOST_LONG: case SQL_BIGINT: case HOST_BIGINT: { int64_t x; memcpy(&x, p, 8); return std::to_string(x); }
    case SQL_SMALLFLOAT: case HOST_FLOAT: { float x; memcpy(&x, p, 4); snprintf(out, sizeof out, "%g", (double)x); return out; }
    case SQL_FLOAT: case HOST_DOUBLE: { double x; memcpy(&x, p, 8); snprintf(out, sizeof out, "%.10g", x); return out; }
    case SQL_DECIMAL: case SQL_MONEY: case HOST_DECIMAL: case HOST_MONEY: {
        dec_t d; memcpy(&d, p, sizeof d);
        double x = 0;
        if (d.sign == -1) return "NULL";
        dec_to_double(&d, &x);
        snprintf(out, sizeof out, "%.10g", x);
        return out;
    }
    case SQL_INT8: case HOST_INT8: {
        qrv_int8_t x; memcpy(&x, p, sizeof x);
        if (x.sign == 0) return "NULL";
        int64_t m = (int64_t)(((uint64_t)x.high << 32) | x.low);
        return std::to_string(x.sign < 0 ? -m : m);
    }
    case HOST_FIXCHAR: return std::string(p, (size_t)v.sqllen);
    case HOST_BOOLEAN: return std::to_string((int)(uint8_t)p[0]);
    default: return std::string(p, strnlen(p, 4096));
    }
}

class RtUnpack : public SqliCurrent
{
  protected:
    std::unique_ptr<uint8_t[]> row;
    size_t rowsize = 0;

    void SetUp() override
    {
        SqliCurrent::SetUp();
        conn->caps[0] = 0x20; /* column records of the new form */
    }
    void TearDown() override
    {
        stmt.stmt_bufpos = stmt.stmt_buf;
        stmt.stmt_rowend = nullptr;
        rt_stmt_reset(&stmt, state);
        state->flags &= (uint16_t) ~(RT_SF_NO_PAD_VARCHAR | RT_SF_BLANK_NOT_NULL);
        rt_set_fetch_mark(0, state->back);
        SqliCurrent::TearDown();
    }

    /* The describe reply of a SELECT of these columns, read into stmt. */
    void describe(const std::vector<ColSpec> &cols)
    {
        std::string recs, names;
        int32_t off = 0;
        for (size_t i = 0; i < cols.size(); i++) {
            recs += new_col((int32_t)names.size(), off, cols[i]);
            names += trvtest::cat("c", i, '\0');
            int32_t n = rt_stored_length(cols[i].tw == 40 ? 43 : cols[i].tw == 41 ? 45 : cols[i].tw, cols[i].len);
            off += n > 0 ? n : 5;
        }
        int32_t t = (int32_t)names.size();
        std::string reply = s16(8) + s16(2) + s16(1) + s32(0) + s16(off) + s16((int)cols.size()) + s16(t) + recs +
                            padded(names) + END;
        ASSERT_TRUE(peer.send(reply));
        ASSERT_EQ(sqli_read_reply(&stmt, 0, state), 0);
        EXPECT_EQ(client_sent(2), END);
        ASSERT_EQ(stmt.stmt_ncols, (int)cols.size());
        rt_clear_sqlca(state);
    }
    void describe_types(std::initializer_list<std::pair<int, int32_t>> cols)
    {
        std::vector<ColSpec> v;
        for (auto &c : cols) v.push_back(col_of(c.first, c.second));
        describe(v);
    }
    rt_colrec_t *col(int i) { return static_cast<rt_colrec_t *>(stmt.stmt_coldesc) + i; }

    /* Puts the row bytes in a heap buffer of exactly their size and the row
    ** pointer on them; the row ends at the buffer's end. */
    void put_row(const std::string &bytes)
    {
        rowsize = bytes.size();
        row.reset(new uint8_t[rowsize > 0 ? rowsize : 1]);
        memcpy(row.get(), bytes.data(), rowsize);
        stmt.stmt_bufpos = row.get();
        stmt.stmt_rowend = row.get() + rowsize;
        stmt.stmt_rowlen = (int32_t)rowsize;
    }
    void unpack(std::vector<Recv *> recvs, int32_t flags = 0)
    {
        std::vector<sqlvar> vars;
        for (Recv *r : recvs) vars.push_back(r->var);
        unpack_vars(vars, flags);
        for (size_t i = 0; i < recvs.size(); i++) recvs[i]->var = vars[i];
    }
    void unpack_vars(std::vector<sqlvar> &vars, int32_t flags = 0)
    {
        rt_clear_sqlca(state);
        rt_fetch_unpack_row(&stmt, (int32_t)vars.size(), vars.data(), nullptr, flags, state);
    }
    int32_t sqlcode() { return rt_sqlca()->sqlcode; }
    char warn(int i) { return rt_sqlca()->sqlwarn[i]; }
};

/* ---- column types into receivers ---- */

TEST_F(RtUnpack, ColumnTypesIntoHostTypes)
{
    struct Row {
        int ct;
        int32_t clen;
        const char *value; /* null: NULL */
        int host;
        int32_t hlen;
        const char *expect;
        int16_t ind;
    } rows[] = {
        {SQL_CHAR, 8, "abc", HOST_CHAR, 9, "abc     ", 0},
        {SQL_CHAR, 8, "abc", SQL_CHAR, 9, "abc     ", 0},
        {SQL_CHAR, 8, "abc", HOST_STRING, 9, "abc", 0},
        {SQL_CHAR, 8, "abc", HOST_VARCHAR, 9, "abc     ", 0},
        {SQL_CHAR, 8, "12", HOST_INT, 4, "12", 0},
        {SQL_CHAR, 8, nullptr, HOST_CHAR, 9, "", -1},
        {SQL_NCHAR, 6, "xy", HOST_CHAR, 7, "xy    ", 0},
        {SQL_VARCHAR, 20, "hello", HOST_VARCHAR, 10, "hello", 0},
        {SQL_VARCHAR, 20, "hello", HOST_CHAR, 10, "hello    ", 0},
        {SQL_VARCHAR, 20, "hello", SQL_VARCHAR, 21, "hello", 0},
        {SQL_VARCHAR, 20, "hello world", HOST_VARCHAR, 6, "hello", 11},
        {SQL_VARCHAR, 20, nullptr, HOST_VARCHAR, 10, "", -1},
        {SQL_NVARCHAR, 20, "nv", HOST_VARCHAR, 10, "nv", 0},
        {SQL_SMALLINT, 2, "-123", HOST_SHORT, 2, "-123", 0},
        {SQL_SMALLINT, 2, "-123", HOST_INT, 4, "-123", 0},
        {SQL_SMALLINT, 2, "-123", HOST_CHAR, 10, "-123     ", 0},
        {SQL_SMALLINT, 2, nullptr, HOST_SHORT, 2, "-32768", -1},
        {SQL_INTEGER, 4, "123456", HOST_INT, 4, "123456", 0},
        {SQL_INTEGER, 4, "-7", HOST_LONG, 8, "-7", 0},
        {SQL_INTEGER, 4, "123456", HOST_DOUBLE, 8, "123456", 0},
        {SQL_INTEGER, 4, "123456", HOST_DECIMAL, 0, "123456", 0},
        {SQL_INTEGER, 4, "123456", HOST_CHAR, 3, "**", 1},
        {SQL_INTEGER, 4, nullptr, HOST_INT, 4, "-2147483648", -1},
        {SQL_INTEGER, 4, nullptr, HOST_LONG, 8, "-2147483648", -1},
        {SQL_SERIAL, 4, "99", HOST_INT, 4, "99", 0},
        {SQL_SERIAL, 4, "99", SQL_SERIAL, 4, "99", 0},
        {SQL_INT8, 10, "-5000000000", HOST_INT8, 0, "-5000000000", 0},
        {SQL_INT8, 10, "-5000000000", HOST_BIGINT, 8, "-5000000000", 0},
        {SQL_INT8, 10, "42", HOST_CHAR, 5, "42  ", 0},
        {SQL_INT8, 10, nullptr, HOST_INT8, 0, "NULL", -1},
        {SQL_BIGINT, 8, "9000000000", HOST_BIGINT, 8, "9000000000", 0},
        {SQL_BIGINT, 8, "9000000000", HOST_INT8, 0, "9000000000", 0},
        {SQL_BIGINT, 8, "77", HOST_INT, 4, "77", 0},
        {SQL_BIGINT, 8, nullptr, HOST_BIGINT, 8, "-9223372036854775808", -1},
        {SQL_SMALLFLOAT, 4, "1.5", HOST_FLOAT, 4, "1.5", 0},
        {SQL_SMALLFLOAT, 4, "1.5", HOST_DOUBLE, 8, "1.5", 0},
        {SQL_SMALLFLOAT, 4, nullptr, HOST_FLOAT, 4, nullptr, -1},
        {SQL_FLOAT, 8, "2.25", HOST_DOUBLE, 8, "2.25", 0},
        {SQL_FLOAT, 8, "2.25", HOST_FLOAT, 4, "2.25", 0},
        {SQL_FLOAT, 8, "2.25", HOST_CHAR, 10, "2.2500000", 0},
        {SQL_FLOAT, 8, nullptr, HOST_DOUBLE, 8, nullptr, -1},
        {SQL_DECIMAL, DEC_10_2, "12.34", HOST_DECIMAL, DEC_10_2, "12.34", 0},
        {SQL_DECIMAL, DEC_10_2, "12.34", HOST_DOUBLE, 8, "12.34", 0},
        {SQL_DECIMAL, DEC_10_2, "12.34", HOST_CHAR, 6, "12.34", 0},
        {SQL_DECIMAL, DEC_10_2, nullptr, HOST_DECIMAL, DEC_10_2, "NULL", -1},
        {SQL_MONEY, DEC_10_2, "7.5", HOST_MONEY, DEC_10_2, "7.5", 0},
        {SQL_MONEY, DEC_10_2, "7.5", HOST_DECIMAL, DEC_10_2, "7.5", 0},
        {SQL_DATE, 4, "01/02/2024", HOST_DATE, 4, "45292", 0},
        {SQL_DATE, 4, "01/02/2024", HOST_CHAR, 11, "01/02/2024", 0},
        {SQL_DATE, 4, nullptr, HOST_DATE, 4, "-2147483648", -1},
        {SQL_DATETIME, DT_Y2S, "2024-01-02 03:04:05", HOST_CHAR, 20, "2024-01-02 03:04:05", 0},
        {SQL_DATETIME, DT_Y2S, "2024-01-02 03:04:05", HOST_CHAR, 11, "**********", 1},
        {SQL_DATETIME, DT_Y2S, nullptr, HOST_CHAR, 30, "", -1},
        {SQL_INTERVAL, IV_D2M, "5 03:04", HOST_CHAR, 11, "   5 03:04", 0},
        {SQL_LVARCHAR, 2048, "long text", HOST_LVARCHAR, 20, "long text", 0},
        {SQL_LVARCHAR, 2048, "long text", HOST_CHAR, 12, "long text  ", 0},
        {SQL_LVARCHAR, 2048, "long text", HOST_CHAR, 5, "long", 9},
        {SQL_LVARCHAR, 2048, nullptr, HOST_CHAR, 20, "", -1},
        {SQL_BOOLEAN, 1, "t", HOST_BOOLEAN, 1, "1", 0},
        /* receivers of the column's own SQL type */
        {SQL_NCHAR, 6, "xy", SQL_NCHAR, 7, "xy    ", 0},
        {SQL_NVARCHAR, 20, "nv", SQL_NVARCHAR, 21, "nv", 0},
        {SQL_SMALLINT, 2, "5", SQL_SMALLINT, 2, "5", 0},
        {SQL_INTEGER, 4, "5", SQL_INTEGER, 4, "5", 0},
        {SQL_DATE, 4, "01/02/2024", SQL_DATE, 4, "45292", 0},
        {SQL_INT8, 10, "5", SQL_INT8, 0, "5", 0},
        {SQL_BIGINT, 8, "5", SQL_BIGINT, 8, "5", 0},
        {SQL_SMALLFLOAT, 4, "1.5", SQL_SMALLFLOAT, 4, "1.5", 0},
        {SQL_FLOAT, 8, "2.25", SQL_FLOAT, 8, "2.25", 0},
        {SQL_DECIMAL, DEC_10_2, "1.5", SQL_DECIMAL, DEC_10_2, "1.5", 0},
        {SQL_MONEY, DEC_10_2, "1.5", SQL_MONEY, DEC_10_2, "1.5", 0},
        /* an LVARCHAR receiver of a simple column reads it as text */
        {SQL_INTEGER, 4, "42", HOST_LVARCHAR, 12, "42         ", 0},
        {SQL_CHAR, 4, "abcd", HOST_LVARCHAR, 12, "abcd       ", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.ct) + " into " + std::to_string(r.host) + " " + (r.value ? r.value : "NULL"));
        describe_types({{r.ct, r.clen}});
        put_row(image(r.ct, r.clen, r.value));
        int32_t hlen = r.hlen;
        if (hlen == 0) hlen = rt_host_var_size(r.host, 0);
        Recv a(r.host, hlen);
        unpack({&a});
        EXPECT_EQ(sqlcode(), 0);
        EXPECT_EQ(a.ind, r.ind);
        if (r.expect != nullptr) {
            EXPECT_EQ(render(a.var), r.expect);
        }
        EXPECT_EQ(warn(1), r.ind > 0 ? 'W' : ' ');
        EXPECT_EQ(col(0)->type, r.ct) << "column record put back";
        EXPECT_EQ(a.var.sqltype, r.host) << "receiver type put back";
        rt_stmt_reset(&stmt, state);
    }
}

/* ---- the character rules ---- */

TEST_F(RtUnpack, CharacterEdgeCases)
{
    describe_types({{SQL_CHAR, 5}});
    put_row("ab   ");
    struct Row {
        int host;
        int32_t len;
        const char *expect;
        int16_t ind;
    } rows[] = {
        {HOST_CHAR, 6, "ab   ", 0},
        {HOST_CHAR, 4, "ab ", 5},   /* trailing blanks count */
        {HOST_CHAR, 1, "", 5},
        {HOST_STRING, 6, "ab", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.host) + "/" + std::to_string(r.len));
        Recv a(r.host, r.len, r.len);
        unpack({&a});
        EXPECT_EQ(sqlcode(), 0);
        EXPECT_EQ(a.text(), r.expect);
        EXPECT_EQ(a.ind, r.ind);
        EXPECT_EQ(warn(1), r.ind > 0 ? 'W' : ' ');
        EXPECT_EQ(warn(0), r.ind > 0 ? 'W' : ' ');
    }

    /* Host type 108: five bytes, blank-padded, no terminator (the buffer
    ** holds exactly five). */
    Recv f(HOST_FIXCHAR, 5, 5);
    unpack({&f});
    EXPECT_EQ(std::string(f.buf.data(), 5), "ab   ");
    EXPECT_EQ(f.ind, 0);

    /* A VARCHAR of three letters into host type 114 of length 10: the
    ** letters and a terminator, no padding. */
    describe_types({{SQL_VARCHAR, 10}});
    put_row(image(SQL_VARCHAR, 10, "abc"));
    Recv v(HOST_VARCHAR, 10, 10);
    unpack({&v});
    EXPECT_EQ(std::string(v.buf.data(), 5), std::string("abc\0#", 5));

    /* An all-blank CHAR into host type 109: one blank with
    ** BLANK_STRINGS_NOT_NULL, the generic conversion's empty text without. */
    describe_types({{SQL_CHAR, 5}});
    put_row("     ");
    Recv b1(HOST_STRING, 6, 6);
    unpack({&b1});
    EXPECT_EQ(b1.text(), "");
    state->flags |= RT_SF_BLANK_NOT_NULL;
    Recv b2(HOST_STRING, 6, 6);
    unpack({&b2});
    EXPECT_EQ(b2.text(), " ");
    EXPECT_EQ(b2.ind, 0);
    put_row("xy   ");
    Recv b3(HOST_STRING, 6, 6);
    unpack({&b3});
    EXPECT_EQ(b3.text(), "xy");
}

/* ---- NULLs and indicators ---- */

TEST_F(RtUnpack, NullsAndIndicators)
{
    describe_types({{SQL_INTEGER, 4}, {SQL_CHAR, 4}, {SQL_SMALLINT, 2}});
    put_row(image(SQL_INTEGER, 4, nullptr) + "wxyz" + image(SQL_SMALLINT, 2, nullptr));

    /* 16-bit indicators */
    Recv i(HOST_INT, 4), c(HOST_CHAR, 3, 3), s(HOST_SHORT, 2);
    unpack({&i, &c, &s});
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(i.ind, -1);
    EXPECT_EQ(c.ind, 4);
    EXPECT_EQ(c.text(), "wx");
    EXPECT_EQ(s.ind, -1);
    EXPECT_EQ(warn(1), 'W');

    /* separate indicators of other host types */
    int32_t ind32 = 5;
    int64_t ind64 = 5;
    Recv i2(HOST_INT, 4), c2(HOST_CHAR, 3, 3), s2(HOST_SHORT, 2);
    i2.var.sqlnull = nullptr;
    i2.var.sqlindtype = HOST_INT;
    i2.var.sqlindlen = 4;
    i2.var.sqlindvalue = reinterpret_cast<char *>(&ind32);
    c2.var.sqlnull = nullptr;
    c2.var.sqlindtype = HOST_LONG;
    c2.var.sqlindlen = 8;
    c2.var.sqlindvalue = reinterpret_cast<char *>(&ind64);
    unpack({&i2, &c2, &s2});
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(ind32, -1);
    EXPECT_EQ(ind64, 4);

    /* no indicator: nothing without the flag; -467 with it, and the
    ** columns after are still stored */
    Recv i3(HOST_INT, 4), c3(HOST_CHAR, 5, 5), s3(HOST_SHORT, 2);
    i3.var.sqlnull = nullptr;
    unpack({&i3, &c3, &s3});
    EXPECT_EQ(sqlcode(), 0);
    Recv i4(HOST_INT, 4), c4(HOST_CHAR, 5, 5), s4(HOST_SHORT, 2);
    i4.var.sqlnull = nullptr;
    unpack({&i4, &c4, &s4}, RT_UNPACK_IND_REQUIRED);
    EXPECT_EQ(sqlcode(), -467);
    EXPECT_EQ(c4.text(), "wxyz");
    EXPECT_EQ(c4.ind, 0);
    EXPECT_EQ(s4.ind, -1);
}

/* ---- the count rule ---- */

TEST_F(RtUnpack, ReceiverCountDiffers)
{
    describe_types({{SQL_INTEGER, 4}, {SQL_SMALLINT, 2}});
    put_row(image(SQL_INTEGER, 4, "7") + image(SQL_SMALLINT, 2, "8"));
    for (int sqlwarn2 = 0; sqlwarn2 < 2; sqlwarn2++) {
        SCOPED_TRACE(sqlwarn2);
        conn->sqlwarn2 = (int16_t)sqlwarn2;
        Recv a(HOST_INT, 4), b(HOST_SHORT, 2), c(HOST_INT, 4);
        unpack({&a, &b, &c});
        EXPECT_EQ(render(a.var), "7");
        EXPECT_EQ(render(b.var), "8");
        EXPECT_EQ(c.ind, 77) << "the third receiver is not touched";
        EXPECT_EQ(warn(3), 'W');
        EXPECT_EQ(warn(0), 'W');
        EXPECT_EQ(sqlcode(), sqlwarn2 ? -485 : 0);
        /* fewer receivers than columns */
        Recv d(HOST_INT, 4);
        unpack({&d});
        EXPECT_EQ(render(d.var), "7");
        EXPECT_EQ(warn(3), 'W');
        EXPECT_EQ(sqlcode(), sqlwarn2 ? -485 : 0);
    }
    conn->sqlwarn2 = 0;
}

/* DECIMAL(10,2) into a DECIMAL receiver described as (12,2): the generic
** path converts; BYTE into a text receiver: -608. */
TEST_F(RtUnpack, DecimalOtherPrecisionAndByteIntoText)
{
    describe_types({{SQL_DECIMAL, DEC_10_2}});
    put_row(image(SQL_DECIMAL, DEC_10_2, "-12345678.91"));
    Recv d(HOST_DECIMAL, DEC_12_2);
    unpack({&d});
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(render(d.var), "-12345678.91");
    EXPECT_EQ(d.ind, 0);

    describe_types({{SQL_BYTE, 56}, {SQL_INTEGER, 4}});
    put_row(std::string(56, '\0') + image(SQL_INTEGER, 4, "3"));
    Recv t(HOST_CHAR, 20), i(HOST_INT, 4);
    unpack({&t, &i});
    EXPECT_EQ(sqlcode(), -608);
    EXPECT_EQ(i.ind, 77) << "the row ended at the BYTE column";
}

/* VARCHAR into CHAR receivers and DECIMAL into receivers of a whole dec_t
** take quick paths of their own; what they store is what the generic
** conversion stores, for the cases they take and the ones they leave to it
** (a cut value, a one-byte receiver, VARCHAR padding off). */
TEST_F(RtUnpack, VarcharIntoCharAndWholeDecimals)
{
    rt_general_block_t *g = state->back->general;
    ASSERT_NE(g, nullptr);
    int32_t pad_before = g->last_word;
    describe_types({{SQL_VARCHAR, 10}});
    struct Text {
        const char *value; /* null: NULL */
        int32_t len;
        int pad;           /* the thread's VARCHAR padding */
        std::string expect; /* the receiver's bytes, up to len */
        int16_t ind;
        int32_t code;
    } texts[] = {
        {"abc", 6, 1, std::string("abc  \0", 6), 0, 0},
        {"abc", 4, 1, std::string("abc\0", 4), 0, 0},
        {"", 4, 1, std::string("   \0", 4), 0, 0},       /* empty, not NULL */
        {"abc", 6, 0, std::string("abc\0#\0", 6), 0, 0},
        {"abcd", 5, 0, std::string("abcd\0", 5), 0, 0},
        {"abcdef", 4, 1, std::string("abc\0", 4), 6, 0},  /* cut: the value's length */
        {nullptr, 6, 1, std::string("\0#####", 6), -1, 0},
        {"abc", 1, 1, std::string("\0", 1), 77, -1235}, /* no room but the terminator */
    };
    for (const Text &t : texts) {
        SCOPED_TRACE(std::string(t.value ? t.value : "NULL") + " into " + std::to_string(t.len) + " pad " +
                     std::to_string(t.pad));
        g->last_word = t.pad;
        put_row(t.value != nullptr && t.value[0] == '\0' ? std::string(11, '\0') : image(SQL_VARCHAR, 10, t.value));
        Recv a(HOST_CHAR, t.len, t.len);
        unpack({&a});
        EXPECT_EQ(sqlcode(), t.code);
        EXPECT_EQ(std::string(a.buf.data(), (size_t)t.len), t.expect);
        EXPECT_EQ(a.ind, t.ind);
        EXPECT_EQ(warn(1), t.code == 0 && t.ind > 0 ? 'W' : ' ');
    }
    g->last_word = pad_before;

    const int DEC_16_2 = (16 << 8) | 2;
    describe_types({{SQL_DECIMAL, DEC_16_2}, {SQL_MONEY, DEC_16_2}});
    for (int32_t len : {(int32_t)sizeof(dec_t), 0, DEC_16_2}) {
        SCOPED_TRACE("receiver length " + std::to_string(len));
        put_row(image(SQL_DECIMAL, DEC_16_2, "-1234.56") + image(SQL_MONEY, DEC_16_2, "0.07"));
        Recv d(HOST_DECIMAL, len), m(HOST_MONEY, len);
        unpack({&d, &m});
        EXPECT_EQ(sqlcode(), 0);
        EXPECT_EQ(render(d.var), "-1234.56");
        EXPECT_EQ(render(m.var), "0.07");
        EXPECT_EQ(d.ind, 0);
        EXPECT_EQ(m.ind, 0);
        dec_t got;
        memcpy(&got, d.buf.data(), sizeof got);
        EXPECT_EQ(got.ndigits, 3);

        /* NULL: the receiver's dec_t says so and keeps its digits */
        put_row(image(SQL_DECIMAL, DEC_16_2, nullptr) + image(SQL_MONEY, DEC_16_2, nullptr));
        unpack({&d, &m});
        EXPECT_EQ(sqlcode(), 0);
        EXPECT_EQ(d.ind, -1);
        EXPECT_EQ(m.ind, -1);
        dec_t after;
        memcpy(&after, d.buf.data(), sizeof after);
        EXPECT_EQ(after.sign, -1);
        if (len != DEC_16_2) {
            EXPECT_EQ(memcmp(after.digits, got.digits, sizeof got.digits), 0);
        }
    }
    /* a DECIMAL into a MONEY dec_t goes through the generic path */
    describe_types({{SQL_DECIMAL, DEC_16_2}});
    put_row(image(SQL_DECIMAL, DEC_16_2, "3.25"));
    Recv m(HOST_MONEY, (int32_t)sizeof(dec_t));
    unpack({&m});
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(render(m.var), "3.25");
}

/* ---- the same receivers row after row ---- */

/* The unpacker keeps, per thread, how each column went into its receiver
** and reuses it for the next row: every change of a receiver's type or
** length, of the receivers' array, of the statement's columns or of the
** receiver's data pointer between rows must read as if it were the first
** row. */
TEST_F(RtUnpack, ReusedReceiversChangedBetweenRows)
{
    const int DEC_16_2 = (16 << 8) | 2;
    describe_types({{SQL_INTEGER, 4}, {SQL_VARCHAR, 10}, {SQL_DECIMAL, DEC_16_2}});
    std::string row1 = image(SQL_INTEGER, 4, "42") + image(SQL_VARCHAR, 10, "hello") +
                       image(SQL_DECIMAL, DEC_16_2, "-12.5");
    Recv i(HOST_INT, 4), v(HOST_CHAR, 11, 11), d(HOST_DECIMAL, (int32_t)sizeof(dec_t));
    std::vector<sqlvar> vars = {i.var, v.var, d.var};
    auto again = [&](const std::string &bytes) {
        put_row(bytes);
        unpack_vars(vars);
    };

    /* the same receivers twice, then another row into them */
    for (int k = 0; k < 2; k++) {
        again(row1);
        EXPECT_EQ(sqlcode(), 0);
        EXPECT_EQ(render(vars[0]), "42");
        EXPECT_EQ(std::string(v.buf.data(), 11), std::string("hello     \0", 11));
        EXPECT_EQ(render(vars[2]), "-12.5");
    }
    again(image(SQL_INTEGER, 4, nullptr) + image(SQL_VARCHAR, 10, nullptr) + image(SQL_DECIMAL, DEC_16_2, "7"));
    EXPECT_EQ(i.ind, -1);
    EXPECT_EQ(v.ind, -1);
    EXPECT_EQ(v.buf[0], '\0');
    EXPECT_EQ(render(vars[2]), "7");
    EXPECT_EQ(d.ind, 0);

    /* each receiver changes type or length in place */
    std::vector<char> wide(16, '#'), text(8, '#');
    vars[0].sqltype = HOST_LONG;
    vars[0].sqlvalue = wide.data();
    vars[1].sqltype = HOST_CHAR;
    vars[1].sqllen = 4; /* cut now: 3 bytes and the terminator */
    vars[1].sqlvalue = text.data();
    vars[2].sqltype = HOST_CHAR;
    vars[2].sqllen = 8;
    std::vector<char> dtext(8, '#');
    vars[2].sqlvalue = dtext.data();
    again(row1);
    EXPECT_EQ(sqlcode(), 0);
    int64_t l = 0;
    memcpy(&l, wide.data(), sizeof l);
    EXPECT_EQ(l, 42);
    EXPECT_EQ(std::string(text.data(), 4), std::string("hel\0", 4));
    EXPECT_EQ(v.ind, 5);
    EXPECT_EQ(warn(1), 'W');
    EXPECT_EQ(std::string(dtext.data()), "-12.50 "); /* the column's scale, blank-filled */

    /* a DECIMAL receiver of another precision takes the general path */
    vars[2].sqltype = HOST_DECIMAL;
    vars[2].sqllen = DEC_10_2;
    vars[2].sqlvalue = d.buf.data();
    again(row1);
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(render(vars[2]), "-12.5");

    /* a receiver without data: -402 as on a first row */
    vars[0].sqlvalue = nullptr;
    again(row1);
    EXPECT_EQ(sqlcode(), -402);
    vars[0].sqlvalue = wide.data();

    /* another array of receivers, then the first one again */
    Recv i2(HOST_SHORT, 2), v2(HOST_VARCHAR, 11, 11), d2(HOST_DOUBLE, 8);
    std::vector<sqlvar> other = {i2.var, v2.var, d2.var};
    put_row(row1);
    unpack_vars(other);
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(render(other[0]), "42");
    EXPECT_EQ(v2.text(), "hello");
    EXPECT_EQ(render(other[2]), "-12.5");
    again(row1);
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(render(vars[2]), "-12.5");

    /* the statement is described again with other columns: the same
    ** receivers read the new forms */
    describe_types({{SQL_SMALLFLOAT, 4}, {SQL_CHAR, 6}, {SQL_BIGINT, 8}});
    vars[0].sqltype = HOST_FLOAT;
    vars[1].sqltype = HOST_CHAR;
    vars[1].sqllen = 8;
    vars[2].sqltype = HOST_BIGINT;
    vars[2].sqllen = 8;
    again(image(SQL_SMALLFLOAT, 4, "1.5") + "abcdef" + image(SQL_BIGINT, 8, "-9000000000"));
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(render(vars[0]), "1.5");
    EXPECT_EQ(std::string(text.data(), 8), std::string("abcdef \0", 8));
    EXPECT_EQ(render(vars[2]), "-9000000000");
    /* and a row cut inside its last column still ends with -1219 */
    again(image(SQL_SMALLFLOAT, 4, "1.5") + "abcdef" + std::string(7, '\1'));
    EXPECT_EQ(sqlcode(), -1219);
}

/* ---- rows cut short and lengths past the row ---- */

struct CutKind {
    const char *what;
    int ct;
    int32_t clen;
    std::string img;
    int host;
    int32_t hlen;
    int32_t flags = 0;
    bool compact = false;
};

std::string set_of_ints(bool null = false)
{
    colltest::Type t{{{0, 19}, {1, 2, 4}}};
    return colltest::image(t, false, true, null ? std::string() : colltest::ints({1, 2, 3}), null ? COLL_ISNULL : 0);
}

std::vector<CutKind> cut_kinds()
{
    return {
        {"CHAR", SQL_CHAR, 5, "abcde", HOST_CHAR, 6},
        {"CHAR generic", SQL_CHAR, 5, "12345", HOST_INT, 4},
        {"VARCHAR padded", SQL_VARCHAR, 10, image(SQL_VARCHAR, 10, "abc"), HOST_VARCHAR, 11},
        {"VARCHAR compact", SQL_VARCHAR, 10, "\3abc", HOST_VARCHAR, 11, 0, true},
        {"VARCHAR compact generic", SQL_VARCHAR, 10, "\0032.5", HOST_DOUBLE, 8, 0, true},
        {"SMALLINT", SQL_SMALLINT, 2, image(SQL_SMALLINT, 2, "9"), HOST_SHORT, 2},
        {"INTEGER as text", SQL_INTEGER, 4, image(SQL_INTEGER, 4, "9"), HOST_CHAR, 10},
        {"INT8", SQL_INT8, 10, image(SQL_INT8, 10, "9"), HOST_INT8, (int32_t)sizeof(qrv_int8_t)},
        {"BIGINT", SQL_BIGINT, 8, image(SQL_BIGINT, 8, "9"), HOST_BIGINT, 8},
        {"SMALLFLOAT", SQL_SMALLFLOAT, 4, image(SQL_SMALLFLOAT, 4, "1.5"), HOST_FLOAT, 4},
        {"FLOAT as text", SQL_FLOAT, 8, image(SQL_FLOAT, 8, "1.5"), HOST_CHAR, 10},
        {"DECIMAL", SQL_DECIMAL, DEC_10_2, image(SQL_DECIMAL, DEC_10_2, "1.5"), HOST_DECIMAL, DEC_10_2},
        {"DECIMAL generic", SQL_DECIMAL, DEC_10_2, image(SQL_DECIMAL, DEC_10_2, "1.5"), HOST_DOUBLE, 8},
        {"DATETIME", SQL_DATETIME, DT_Y2S, image(SQL_DATETIME, DT_Y2S, "2024-01-02 03:04:05"), HOST_CHAR, 30},
        {"INTERVAL", SQL_INTERVAL, IV_D2M, image(SQL_INTERVAL, IV_D2M, "  5 03:04"), HOST_CHAR, 30},
        {"LVARCHAR as CHAR", SQL_LVARCHAR, 2048, varlen("lvtext"), HOST_CHAR, 10},
        {"LVARCHAR", SQL_LVARCHAR, 2048, varlen("lvtext"), HOST_LVARCHAR, 10},
        {"BOOLEAN", SQL_BOOLEAN, 1, varlen("\1"), HOST_BOOLEAN, 1},
        {"BYTE of an array row", SQL_BYTE, 56, std::string(56, '\0'), HOST_LOCATOR, (int32_t)sizeof(loc_t),
         RT_UNPACK_ARRAY_ROW},
        {"SET", SQL_SET, 0, set_of_ints(), HOST_COLLECTION, (int32_t)sizeof(coll_desc_t)},
    };
}

TEST_F(RtUnpack, RowsCutAtEveryByte)
{
    for (const CutKind &k : cut_kinds()) {
        SCOPED_TRACE(k.what);
        conn->varchar_pad = k.compact ? 1 : 0;
        describe_types({{SQL_INTEGER, 4}, {k.ct, k.clen}});
        std::string full = image(SQL_INTEGER, 4, "5") + k.img;
        for (size_t cut = 0; cut <= full.size(); cut++) {
            SCOPED_TRACE(cut);
            put_row(full.substr(0, cut));
            /* rows of one length: every other time the end from stmt_rowlen */
            if (cut % 2 && stmt.stmt_rowlens_mode == 0) stmt.stmt_rowend = nullptr;
            coll_desc_t coll = {};
            Recv a(HOST_INT, 4), b(k.host, k.hlen, k.hlen < 64 ? 64 : k.hlen);
            if (k.host == HOST_COLLECTION) b.var.sqlvalue = reinterpret_cast<char *>(&coll);
            unpack({&a, &b}, k.flags);
            if (cut < full.size()) {
                EXPECT_EQ(sqlcode(), -1219);
            } else {
                EXPECT_EQ(sqlcode(), 0);
                EXPECT_EQ(render(a.var), "5");
                EXPECT_EQ(b.ind, k.host == HOST_LOCATOR ? 77 : 0);
            }
            EXPECT_EQ(col(1)->type, k.ct);
            EXPECT_EQ(col(1)->length, k.ct == SQL_SET ? col(1)->length : k.clen);
            EXPECT_EQ(b.var.sqltype, k.host);
            EXPECT_EQ(state->unpack_mark, 0);
            if (k.host == HOST_COLLECTION) coll_desc_reset(&coll);
        }
    }
    conn->varchar_pad = 0;
}

TEST_F(RtUnpack, LengthsPastTheRow)
{
    struct Row {
        const char *what;
        int ct;
        int32_t clen;
        std::string img;
        int host;
        bool compact;
    } rows[] = {
        {"VARCHAR length byte past the image", SQL_VARCHAR, 10, std::string("\xC8") + std::string(10, 'a'), HOST_VARCHAR, false},
        {"VARCHAR length byte past the image, generic", SQL_VARCHAR, 10, std::string("\xC8") + std::string(10, '1'), HOST_INT, false},
        {"compact VARCHAR past the row", SQL_VARCHAR, 10, std::string("\xFF") + "abc", HOST_VARCHAR, true},
        {"LVARCHAR of 2^31 - 1", SQL_LVARCHAR, 2048, std::string("\0\x7F\xFF\xFF\xFF", 5) + "abc", HOST_CHAR, false},
        {"LVARCHAR of -1", SQL_LVARCHAR, 2048, std::string("\0\xFF\xFF\xFF\xFF", 5) + "abc", HOST_LVARCHAR, false},
        {"LVARCHAR of 1000", SQL_LVARCHAR, 2048, std::string("\0\0\0\x03\xE8", 5) + "abc", HOST_LVARCHAR, false},
        {"BOOLEAN of 5", SQL_BOOLEAN, 1, std::string("\0\0\0\0\5", 5) + "t", HOST_BOOLEAN, false},
        {"SET of -4", SQL_SET, 0, std::string("\xFF\xFF\xFF\xFC", 4) + set_of_ints().substr(4), HOST_COLLECTION, false},
        {"SET past the row", SQL_SET, 0, s32(5000) + set_of_ints().substr(4), HOST_COLLECTION, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        conn->varchar_pad = r.compact ? 1 : 0;
        describe_types({{r.ct, r.clen}, {SQL_INTEGER, 4}});
        put_row(r.img + image(SQL_INTEGER, 4, "5"));
        coll_desc_t coll = {};
        Recv a(r.host, 10, 64), b(HOST_INT, 4);
        if (r.host == HOST_COLLECTION) a.var.sqlvalue = reinterpret_cast<char *>(&coll);
        unpack({&a, &b});
        EXPECT_EQ(sqlcode(), -1219);
        EXPECT_EQ(b.ind, 77);
        EXPECT_EQ(col(0)->type, r.ct);
        EXPECT_EQ(a.var.sqltype, r.host);
    }
    conn->varchar_pad = 0;
}

/* A cut value longer than a 16-bit indicator holds: indicator 32767, on
** the fast path (an LVARCHAR of 40000 bytes read as CHAR) and on the
** generic one (the same into a VARCHAR receiver). */
TEST_F(RtUnpack, LongValueCutIndicator)
{
    std::string text(40000, 'q');
    describe_types({{SQL_LVARCHAR, 2048}});
    put_row(varlen(text));
    Recv a(HOST_CHAR, 10, 10);
    unpack({&a});
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(a.text(), "qqqqqqqqq");
    EXPECT_EQ(a.ind, 32767);
    EXPECT_EQ(warn(1), 'W');
    EXPECT_EQ(col(0)->type, SQL_LVARCHAR);

    Recv v(HOST_VARCHAR, 10, 10);
    unpack({&v});
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(v.ind, 32767);
    EXPECT_EQ(v.text(), "qqqqqqqqq");

    /* 65541 bytes would wrap to 5 */
    describe_types({{SQL_LVARCHAR, 2048}});
    put_row(varlen(std::string(65541, 'r')));
    Recv w(HOST_VARCHAR, 10, 10);
    unpack({&w});
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(w.ind, 32767);
}

/* The copy of the receiving descriptions sent with message 100 holds two
** entries; a third receiver has none to be checked against: -1820, the two
** before it stored. */
TEST_F(RtUnpack, ReceiverBeyondTheDescriptionSent)
{
    describe_types({{SQL_INTEGER, 4}, {SQL_INTEGER, 4}, {SQL_INTEGER, 4}});
    char t0[12], t1[12];
    std::vector<sqlvar> sent(2);
    sent[0].sqltype = HOST_CHAR;
    sent[0].sqllen = 12;
    sent[0].sqlvalue = t0;
    sent[1].sqltype = HOST_CHAR;
    sent[1].sqllen = 12;
    sent[1].sqlvalue = t1;
    int32_t none = 0;
    ASSERT_EQ(sqli_put_var_description(&stmt, 2, sent.data(), SQLI_VD_RECORD, &none, state), 0);
    ASSERT_EQ(stmt.stmt_nvaldesc, 2);
    stmt.stmt_flags |= RT_STMT_VALDESC_SENT;
    put_row(image(SQL_INTEGER, 4, "1") + image(SQL_INTEGER, 4, "2") + image(SQL_INTEGER, 4, "3"));
    Recv a(HOST_CHAR, 12, 12), b(HOST_CHAR, 12, 12), c(HOST_INT, 4);
    unpack({&a, &b, &c});
    EXPECT_EQ(sqlcode(), -1820);
    EXPECT_EQ(a.text(), trvtest::cat("1", std::string(10, ' ')));
    EXPECT_EQ(b.text(), trvtest::cat("2", std::string(10, ' ')));
    EXPECT_EQ(c.ind, 77);

    /* two receivers as described: no error */
    Recv d(HOST_CHAR, 12, 12), e(HOST_CHAR, 12, 12);
    unpack({&d, &e});
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(e.text(), trvtest::cat("2", std::string(10, ' ')));
}

/* The no-padding setting: three rows of different lengths back to back,
** the middle one with a value its receiver cannot take. Every row is
** measured whole, so the third row is read from its own start. */
TEST_F(RtUnpack, NoPaddingRowsWithAnErrorInTheMiddle)
{
    state->flags |= RT_SF_NO_PAD_VARCHAR;
    describe_types({{SQL_INTEGER, 4}, {SQL_VARCHAR, 20}, {SQL_SMALLINT, 2}});
    auto vc = [](const std::string &t) { return std::string(1, (char)t.size()) + t; };
    std::string r1 = image(SQL_INTEGER, 4, "1") + vc("12") + image(SQL_SMALLINT, 2, "2");
    std::string r2 = image(SQL_INTEGER, 4, "3") + vc("not a number") + image(SQL_SMALLINT, 2, "4");
    std::string r3 = image(SQL_INTEGER, 4, "5") + vc("678") + image(SQL_SMALLINT, 2, "6");
    put_row(r1 + r2 + r3);
    const uint8_t *end = stmt.stmt_rowend;
    std::vector<std::string> got;
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        Recv a(HOST_INT, 4), b(HOST_INT, 4), c(HOST_SHORT, 2);
        unpack({&a, &b, &c});
        if (i == 1) {
            EXPECT_NE(sqlcode(), 0);
            EXPECT_EQ(c.ind, 77);
        } else {
            EXPECT_EQ(sqlcode(), 0);
            got.push_back(render(a.var) + "," + render(b.var) + "," + render(c.var));
        }
        EXPECT_EQ(stmt.stmt_rowlen, (int32_t)(i == 0 ? r1 : i == 1 ? r2 : r3).size());
        stmt.stmt_bufpos += stmt.stmt_rowlen;
    }
    EXPECT_EQ(stmt.stmt_bufpos, end);
    EXPECT_EQ(got, (std::vector<std::string>{"1,12,2", "5,678,6"}));

    /* an error before anything is read (no value buffer), and fewer
    ** receivers than columns: still the whole row */
    put_row(r2 + r3);
    Recv a(HOST_INT, 4);
    a.var.sqlvalue = nullptr;
    unpack({&a});
    EXPECT_EQ(sqlcode(), -402);
    EXPECT_EQ(stmt.stmt_rowlen, (int32_t)r2.size());
    put_row(r3);
    Recv b(HOST_INT, 4);
    unpack({&b});
    EXPECT_EQ(render(b.var), "5");
    EXPECT_EQ(stmt.stmt_rowlen, (int32_t)r3.size());

    /* a row that cannot be measured takes all the bytes left */
    put_row(image(SQL_INTEGER, 4, "5") + std::string("\x30") + "abc");
    Recv c(HOST_INT, 4), d(HOST_CHAR, 30), e(HOST_SHORT, 2);
    unpack({&c, &d, &e});
    EXPECT_EQ(sqlcode(), -1219);
    EXPECT_EQ(stmt.stmt_rowlen, 8);
}

/* A system descriptor area as receiver: CHAR keeps no byte for a
** terminator there, and an LVARCHAR entry without a buffer gets one from
** the runtime (a text buffer for a simple column, a var_desc_t for an
** LVARCHAR column), freed with the area. */
TEST_F(RtUnpack, SystemDescriptorArea)
{
    ASSERT_EQ(rt_descr_allocate("unpack_d", 3), 0);
    auto *sd = static_cast<rt_sysdesc_t *>(rt_descr_name_find("unpack_d", state));
    ASSERT_NE(sd, nullptr);
    sqlda *area = &sd->sd_area;
    area->sqld = 3;
    std::vector<char> five(5, '#');
    sqlvar *e = area->sqlvarp;
    e[0].sqltype = SQL_CHAR;
    e[0].sqllen = 5;
    e[0].sqlvalue = five.data();
    e[1].sqltype = SQL_LVARCHAR;
    e[1].sqllen = 0;
    e[1].sqlvalue = nullptr;
    e[2].sqltype = SQL_LVARCHAR;
    e[2].sqllen = 0;
    e[2].sqlvalue = nullptr;

    describe_types({{SQL_CHAR, 5}, {SQL_INTEGER, 4}, {SQL_LVARCHAR, 2048}});
    put_row("abcde" + image(SQL_INTEGER, 4, "42") + varlen("lvtext"));
    rt_clear_sqlca(state);
    rt_fetch_unpack_row(&stmt, 0, nullptr, area, RT_UNPACK_SYSDESC, state);
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(std::string(five.data(), 5), "abcde");
    EXPECT_EQ(*e[0].sqlnull, 0);
    ASSERT_NE(e[1].sqlvalue, nullptr);
    EXPECT_STREQ(e[1].sqlvalue, "42         "); /* as host type 100, blank-padded */
    EXPECT_EQ(e[1].sqltype, SQL_LVARCHAR);
    EXPECT_TRUE(e[1].sqlvflags & RT_SD_OWN_VALUE);
    ASSERT_NE(e[2].sqlvalue, nullptr);
    EXPECT_TRUE(e[2].sqlvflags & RT_SD_VARDESC);
    auto *d = reinterpret_cast<rt_var_desc_t *>(e[2].sqlvalue);
    ASSERT_NE(d->buffer, nullptr);
    EXPECT_STREQ(d->buffer, "lvtext");
    EXPECT_EQ(state->unpack_mark, 0);

    /* the LVARCHAR image cut: -1219, the mark set for the column cleared */
    rt_var_desc_t *made = d;
    e[2].sqlvalue = nullptr;
    e[2].sqlvflags = 0;
    put_row("abcde" + image(SQL_INTEGER, 4, "42") + varlen("lvtext").substr(0, 8));
    rt_clear_sqlca(state);
    rt_fetch_unpack_row(&stmt, 0, nullptr, area, RT_UNPACK_SYSDESC, state);
    EXPECT_EQ(sqlcode(), -1219);
    EXPECT_EQ(state->unpack_mark, 0);
    EXPECT_EQ(e[2].sqlvalue, nullptr) << "nothing made for a value that was not read";
    free(made->buffer);
    free(made);
    e[0].sqlvalue = nullptr;
    EXPECT_EQ(rt_descr_deallocate("unpack_d"), 0);
}

/* The array step (flag 0x10): each receiver moves to its next element
** before it is stored into; an element size of 0 is -486. */
TEST_F(RtUnpack, ArrayStep)
{
    describe_types({{SQL_INTEGER, 4}, {SQL_CHAR, 3}});
    put_row(image(SQL_INTEGER, 4, "9") + "xyz");
    int32_t ints[2] = {0, 0};
    char texts[2][4] = {"", ""};
    int16_t inds[2] = {5, 5};
    int32_t tinds[2] = {5, 5};
    std::vector<sqlvar> vars(2);
    vars[0].sqltype = HOST_INT;
    vars[0].sqllen = 4;
    vars[0].sqlvalue = reinterpret_cast<char *>(&ints[0]);
    vars[0].sqlnull = &inds[0];
    vars[1].sqltype = HOST_CHAR;
    vars[1].sqllen = 4;
    vars[1].sqlvalue = texts[0];
    vars[1].sqlindtype = HOST_INT;
    vars[1].sqlindlen = 4;
    vars[1].sqlindvalue = reinterpret_cast<char *>(&tinds[0]);
    unpack_vars(vars, RT_UNPACK_ARRAY_STEP);
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(ints[1], 9);
    EXPECT_EQ(ints[0], 0);
    EXPECT_EQ(inds[1], 0);
    EXPECT_STREQ(texts[1], "xyz");
    EXPECT_EQ(tinds[1], 0);
    EXPECT_EQ(vars[0].sqlvalue, reinterpret_cast<char *>(&ints[1]));

    std::vector<sqlvar> bad(2);
    bad[0] = vars[0];
    bad[0].sqlvalue = reinterpret_cast<char *>(&ints[0]);
    bad[0].sqlnull = &inds[0];
    bad[1] = vars[1];
    bad[1].sqllen = 0;
    unpack_vars(bad, RT_UNPACK_ARRAY_STEP);
    EXPECT_EQ(sqlcode(), -486);
}

/* A collection image into a collection receiver, a ROW receiver (-1818)
** and a NULL collection. */
TEST_F(RtUnpack, CollectionColumns)
{
    describe_types({{SQL_SET, 0}});
    put_row(set_of_ints());
    coll_desc_t coll = {};
    Recv a(HOST_COLLECTION, (int32_t)sizeof coll);
    a.var.sqlvalue = reinterpret_cast<char *>(&coll);
    unpack({&a});
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(a.ind, 0);
    EXPECT_EQ(coll.cl_cardinality, 3);
    coll_desc_reset(&coll);

    Recv r(HOST_ROW, (int32_t)sizeof coll);
    r.var.sqlvalue = reinterpret_cast<char *>(&coll);
    unpack({&r});
    EXPECT_EQ(sqlcode(), -1818);

    put_row(set_of_ints(true));
    Recv n(HOST_COLLECTION, (int32_t)sizeof coll);
    n.var.sqlvalue = reinterpret_cast<char *>(&coll);
    unpack({&n});
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(n.ind, -1);
    coll_desc_reset(&coll);
}

/* ---- BYTE and TEXT ---- */

/* A descriptor image of a value of n bytes, flags. */
std::string blob_desc(int64_t n, int flags = 0)
{ return blob_desc_image(n, flags); }

/* A BYTE column into a locator and a TEXT column into a named file: each
** value is asked for (4, id, 38, descriptor) and received; a NULL
** descriptor is -1 without traffic; the column after is stored. */
TEST_F(RtUnpack, ByteAndTextColumns)
{
    register_conn();
    describe_types({{SQL_BYTE, 56}, {SQL_TEXT, 56}, {SQL_INTEGER, 4}});
    std::string d1 = blob_desc(5), d2 = blob_desc(3);
    put_row(d1 + d2 + image(SQL_INTEGER, 4, "8"));
    ASSERT_TRUE(peer.send(s16(39) + s16(5) + padded("hello") + s16(39) + s16(0) + END + s16(39) + s16(3) +
                          padded("txt") + s16(39) + s16(0) + END));
    std::string path = dir.path() + "/text.out";
    loc_t loc = locmake::memory(-1, nullptr);
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    Recv b(HOST_LOCATOR, (int32_t)sizeof loc), t(HOST_LOB_STRING, 0), i(HOST_INT, 4);
    b.var.sqlvalue = reinterpret_cast<char *>(&loc);
    t.var.sqlvalue = name.data();
    unpack({&b, &t, &i});
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(b.ind, 0);
    ASSERT_NE(loc.mem_buffer, nullptr);
    EXPECT_EQ(std::string(loc.mem_buffer, 5), "hello");
    EXPECT_EQ(locmake::slurp(path), "txt");
    EXPECT_EQ(t.ind, 0);
    EXPECT_EQ(render(i.var), "8");
    std::string id = s16(stmt.stmt_id);
    std::string q1 = s16(4) + id + s16(38) + d1 + END, q2 = s16(4) + id + s16(38) + d2 + END;
    EXPECT_EQ(client_sent(q1.size()), q1);
    EXPECT_EQ(client_sent(q2.size()), q2);
    free(loc.mem_buffer);

    /* NULL values: indicator -1, nothing asked */
    put_row(blob_desc(0, 1) + blob_desc(0, 1) + image(SQL_INTEGER, 4, "9"));
    loc_t loc2 = locmake::memory(-1, nullptr);
    Recv b2(HOST_LOCATOR, (int32_t)sizeof loc2), t2(SQL_TEXT, (int32_t)sizeof loc2), i2(HOST_INT, 4);
    loc_t loc3 = locmake::memory(-1, nullptr, 12);
    b2.var.sqlvalue = reinterpret_cast<char *>(&loc2);
    t2.var.sqlvalue = reinterpret_cast<char *>(&loc3);
    unpack({&b2, &t2, &i2});
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(b2.ind, -1);
    EXPECT_EQ(t2.ind, -1);
    EXPECT_EQ(render(i2.var), "9");

    /* in a row of an array fetch the columns are left to the exchange */
    Recv b3(HOST_LOCATOR, (int32_t)sizeof loc2), t3(HOST_LOCATOR, (int32_t)sizeof loc2), i3(HOST_INT, 4);
    unpack({&b3, &t3, &i3}, RT_UNPACK_ARRAY_ROW);
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(b3.ind, 77);
    EXPECT_EQ(render(i3.var), "9");
}

/* ---- text from the database code set ---- */

TEST_F(RtUnpack, TextConvertedFromTheDatabaseCodeSet)
{
    Latin1Database latin1;
    ASSERT_TRUE(latin1.ok());
    describe_types({{SQL_CHAR, 4}, {SQL_VARCHAR, 10}, {SQL_VARCHAR, 10}, {SQL_CHAR, 4}});
    put_row(std::string("caf\xE9") + image(SQL_VARCHAR, 10, "\xE9t\xE9") + image(SQL_VARCHAR, 10, "\xE0la") +
            std::string("\xE9\xE9\xE9\xE9"));
    Recv a(HOST_CHAR, 10, 10), b(HOST_VARCHAR, 10, 10), c(HOST_CHAR, 10, 10), d(HOST_CHAR, 5, 5);
    unpack({&a, &b, &c, &d});
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(a.text(), "caf\xC3\xA9    ");     /* fast path, blank-padded */
    EXPECT_EQ(b.text(), "\xC3\xA9t\xC3\xA9");   /* fast path, no padding */
    EXPECT_EQ(c.text(), "\xC3\xA0la     ");    /* generic path: nine bytes */
    EXPECT_EQ(d.text(), "\xC3\xA9\xC3\xA9");    /* two of four characters fit */
    EXPECT_EQ(d.ind, 4);
    EXPECT_EQ(warn(1), 'W');
}

/* ---- receivers against the description sent ---- */

TEST_F(RtUnpack, ReceiversChangedSinceTheyWereDescribed)
{
    describe_types({{SQL_LVARCHAR, 2048}, {SQL_INTEGER, 4}});
    std::vector<char> lv(20);
    char num[12];
    std::vector<sqlvar> sent(2);
    sent[0].sqltype = HOST_LVARCHAR;
    sent[0].sqllen = 20;
    sent[0].sqlvalue = lv.data();
    sent[1].sqltype = HOST_CHAR;
    sent[1].sqllen = 12;
    sent[1].sqlvalue = num;
    int32_t none = 0;
    ASSERT_EQ(sqli_put_var_description(&stmt, 2, sent.data(), SQLI_VD_RECORD, &none, state), 0);
    stmt.stmt_flags |= RT_STMT_VALDESC_SENT;
    const sqlvar *copy = static_cast<const sqlvar *>(stmt.stmt_valdesc);
    ASSERT_EQ(copy[0].sqlindtype, 1) << "the LVARCHAR entry carries the extended-description mark";
    ASSERT_NE(copy[1].sqlindtype, 1);
    put_row(varlen("abc") + image(SQL_INTEGER, 4, "6"));

    Recv a(HOST_LVARCHAR, 20, 20), b(HOST_CHAR, 12, 12);
    unpack({&a, &b});
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(a.text(), "abc");

    /* the LVARCHAR receiver grew since: -1820 before anything is stored */
    Recv a2(HOST_LVARCHAR, 30, 30), b2(HOST_CHAR, 12, 12);
    unpack({&a2, &b2});
    EXPECT_EQ(sqlcode(), -1820);
    EXPECT_EQ(a2.ind, 77);

    /* a variable-length receiver on an entry without the mark */
    Recv a3(HOST_LVARCHAR, 20, 20), b3(HOST_BOOLEAN, 1);
    unpack({&a3, &b3});
    EXPECT_EQ(sqlcode(), -1820);
    EXPECT_EQ(a3.text(), "abc");
    EXPECT_EQ(b3.ind, 77);
}

/* A DATETIME receiver of a column the server sends in the receiver's
** type: its value's qualifier and sqllen must agree, one of them 0 taking
** the other. */
TEST_F(RtUnpack, DatetimeQualifierOfAVariablePathReceiver)
{
    describe(std::vector<ColSpec>{{40, 10, 7, "dt"}});
    put_row(image(SQL_DATETIME, DT_Y2S, "2024-01-02 03:04:05"));
    dtime_t dt;
    memset(&dt, 0, sizeof dt);
    Recv a(HOST_DATETIME, DT_Y2S, (int32_t)sizeof dt);
    a.var.sqlvalue = reinterpret_cast<char *>(&dt);
    unpack({&a});
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(dt.dt_qualifier, DT_Y2S);
    EXPECT_EQ(a.ind, 0);
    EXPECT_EQ(col(0)->type, 40);
    EXPECT_EQ(col(0)->length, 10);

    dt.dt_qualifier = (int16_t)IV_D2M;
    unpack({&a});
    EXPECT_EQ(sqlcode(), -1820);
}

/* An LVARCHAR receiver without a buffer in a program's descriptor area:
** accepted while the allocate-receivers mark is set (the runtime makes the
** buffer), -402 otherwise. */
TEST_F(RtUnpack, AllocateReceiversMark)
{
    describe_types({{SQL_INTEGER, 4}, {SQL_LVARCHAR, 2048}});
    put_row(image(SQL_INTEGER, 4, "42") + varlen("lvalue"));
    std::vector<sqlvar> vars(2);
    int16_t inds[2] = {5, 5};
    for (int i = 0; i < 2; i++) {
        vars[i].sqltype = HOST_LVARCHAR;
        vars[i].sqlnull = &inds[i];
    }
    sqlda area{};
    area.sqld = 2;
    area.sqlvarp = vars.data();
    rt_clear_sqlca(state);
    rt_fetch_unpack_row(&stmt, 0, nullptr, &area, 0, state);
    EXPECT_EQ(sqlcode(), -402);

    rt_set_fetch_mark(1, state->back);
    rt_clear_sqlca(state);
    rt_fetch_unpack_row(&stmt, 0, nullptr, &area, 0, state);
    EXPECT_EQ(sqlcode(), 0);
    ASSERT_NE(vars[0].sqlvalue, nullptr);
    EXPECT_EQ(std::string(vars[0].sqlvalue), "42" + std::string(9, ' '));
    EXPECT_EQ(vars[0].sqltype, HOST_LVARCHAR);
    ASSERT_NE(vars[1].sqlvalue, nullptr);
    EXPECT_STREQ(vars[1].sqlvalue, "lvalue");
    EXPECT_EQ(inds[1], 0);
    EXPECT_EQ(state->unpack_mark, 1) << "a mark the program set stays";
    rt_set_fetch_mark(0, state->back);
    free(vars[0].sqlvalue);
    free(vars[1].sqlvalue);
}

/* Variable-length receivers: a fixed user-defined type into host type
** 120, a variable one and an LVARCHAR into var_desc_t receivers (the
** runtime sizes a buffer it may reallocate), BOOLEAN NULL. */
TEST_F(RtUnpack, VariableLengthReceivers)
{
    describe(std::vector<ColSpec>{{41, 4, 99, "fixedudt"}, {40, 100, 98, "varudt"}, col_of(SQL_LVARCHAR, 2048),
                                  col_of(SQL_BOOLEAN, 1)});
    ASSERT_EQ(col(0)->type, 41);
    ASSERT_EQ(col(1)->type, 40);
    put_row(varlen(std::string("\1\2\3\4", 4)) + varlen("variable") + varlen("lv") + varlen("", true));
    Recv f(HOST_FIXBIN, 4, 4);
    rt_var_desc_t vd = {RT_VARDESC_REALLOC, 0, 0, nullptr};
    rt_var_desc_t ld = {RT_VARDESC_REALLOC, 0, 0, nullptr};
    Recv v(HOST_VARBIN, (int32_t)sizeof vd), l(HOST_LVARCHAR_PTR, (int32_t)sizeof ld), b(HOST_BOOLEAN, 1);
    v.var.sqlvalue = reinterpret_cast<char *>(&vd);
    l.var.sqlvalue = reinterpret_cast<char *>(&ld);
    unpack({&f, &v, &l, &b});
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(std::string(f.buf.data(), 4), std::string("\1\2\3\4", 4));
    ASSERT_NE(vd.buffer, nullptr);
    EXPECT_EQ(std::string(vd.buffer, (size_t)vd.used), "variable");
    ASSERT_NE(ld.buffer, nullptr);
    EXPECT_STREQ(ld.buffer, "lv");
    EXPECT_EQ(b.ind, -1);
    free(vd.buffer);
    free(ld.buffer);

    /* a fixed type longer than its receiver: -1821, the row ends */
    put_row(varlen("12345") + varlen("variable") + varlen("lv") + varlen("", true));
    Recv f2(HOST_FIXBIN, 4, 4), b2(HOST_BOOLEAN, 1);
    rt_var_desc_t vd2 = {RT_VARDESC_REALLOC, 0, 0, nullptr};
    Recv v2(HOST_VARBIN, (int32_t)sizeof vd2), l2(HOST_LVARCHAR, 10);
    v2.var.sqlvalue = reinterpret_cast<char *>(&vd2);
    unpack({&f2, &v2, &l2, &b2});
    EXPECT_EQ(sqlcode(), -1821);
    EXPECT_EQ(vd2.buffer, nullptr);
}

/* Rows of random bytes, cut and mutated from real images, into receivers
** of random host types whose buffers hold exactly their size: whatever the
** bytes say, nothing is read outside the row or written outside a
** receiver (AddressSanitizer), every result is a known code, and what the
** unpacker changes for a column is always put back. */
TEST_F(RtUnpack, RandomRowsIntoExactReceivers)
{
    const std::vector<ColSpec> cols = {
        col_of(SQL_CHAR, 6), col_of(SQL_VARCHAR, 12), col_of(SQL_SMALLINT, 2), col_of(SQL_INTEGER, 4),
        col_of(SQL_INT8, 10), col_of(SQL_BIGINT, 8), col_of(SQL_FLOAT, 8), col_of(SQL_SMALLFLOAT, 4),
        col_of(SQL_DECIMAL, DEC_10_2), col_of(SQL_DATETIME, DT_Y2S), col_of(SQL_INTERVAL, IV_D2M),
        col_of(SQL_LVARCHAR, 2048), col_of(SQL_BOOLEAN, 1), col_of(SQL_SET, 0), col_of(SQL_BYTE, 56),
        col_of(SQL_DATE, 4)};
    describe(cols);
    std::string valid = "abc   " + image(SQL_VARCHAR, 12, "hello") + image(SQL_SMALLINT, 2, "7") +
                        image(SQL_INTEGER, 4, "8") + image(SQL_INT8, 10, "9") + image(SQL_BIGINT, 8, "10") +
                        image(SQL_FLOAT, 8, "1.25") + image(SQL_SMALLFLOAT, 4, "2.5") +
                        image(SQL_DECIMAL, DEC_10_2, "3.75") + image(SQL_DATETIME, DT_Y2S, "2024-01-02 03:04:05") +
                        image(SQL_INTERVAL, IV_D2M, "5 03:04") + varlen("lvarchar value") + varlen("\1") +
                        set_of_ints() + blob_desc(0, 1) + image(SQL_DATE, 4, "01/02/2024");
    std::vector<int16_t> saved_types;
    std::vector<int32_t> saved_lens;
    for (size_t i = 0; i < cols.size(); i++) {
        saved_types.push_back(col(i)->type);
        saved_lens.push_back(col(i)->length);
    }
    const int hosts[] = {HOST_CHAR, HOST_SHORT, HOST_INT, HOST_LONG, HOST_FLOAT, HOST_DOUBLE, HOST_DECIMAL,
                         HOST_FIXCHAR, HOST_STRING, HOST_DATE, HOST_MONEY, HOST_DATETIME, HOST_VARCHAR, HOST_INTERVAL,
                         HOST_INT8, HOST_LVARCHAR, HOST_BOOLEAN, HOST_BIGINT, SQL_CHAR, SQL_INTEGER};
    /* the unpacker's own codes, then those of the value conversions and
    ** of the collection decoder that it passes on */
    const std::vector<int32_t> known = {0,     -402,  -467,  -485,  -486,  -608,  -1219, -1818, -1820, -1821,
                                        -1204, -1205, -1206, -1207, -1210, -1211, -1212, -1213, -1214, -1215,
                                        -1222, -1223, -1226, -1235, -1260, -1262, -1263, -1264, -1265, -1266,
                                        -1267, -1268, -1269, -1284, -9986, -23103};
    std::mt19937 rng(2026);
    for (int round = 0; round < 2000; round++) {
        std::string bytes = valid;
        int mutations = (int)(rng() % 4);
        for (int m = 0; m < mutations && !bytes.empty(); m++) bytes[rng() % bytes.size()] = (char)(rng() & 0xFF);
        if (rng() % 2) bytes.resize(rng() % (bytes.size() + 1));
        put_row(bytes);
        if (rng() % 4 == 0) state->flags |= RT_SF_NO_PAD_VARCHAR;
        else state->flags &= (uint16_t)~RT_SF_NO_PAD_VARCHAR;
        conn->varchar_pad = (int32_t)(rng() % 2);
        size_t n = rng() % (cols.size() + 2);
        std::vector<std::unique_ptr<char[]>> bufs;
        std::vector<std::unique_ptr<int16_t>> inds;
        std::vector<sqlvar> vars(n);
        for (size_t i = 0; i < n; i++) {
            int h = hosts[rng() % (sizeof hosts / sizeof hosts[0])];
            bool text = h == HOST_CHAR || h == HOST_FIXCHAR || h == HOST_STRING || h == HOST_VARCHAR ||
                        h == HOST_LVARCHAR || h == SQL_CHAR;
            int32_t len = text ? 1 + (int32_t)(rng() % 12)
                               : (h == HOST_DECIMAL || h == HOST_MONEY) ? DEC_10_2
                               : h == HOST_DATETIME ? DT_Y2S : h == HOST_INTERVAL ? IV_D2M : 0;
            int32_t size = text ? len : rt_host_var_size(h, len);
            if (size <= 0) size = 1;
            bufs.emplace_back(new char[(size_t)size]());
            if (h == HOST_DATETIME || h == HOST_INTERVAL) {
                int16_t q = (int16_t)len;
                memcpy(bufs.back().get(), &q, sizeof q);
            }
            vars[i].sqltype = (int16_t)h;
            vars[i].sqllen = len;
            vars[i].sqlvalue = bufs.back().get();
            if (rng() % 3) {
                inds.emplace_back(new int16_t(0));
                vars[i].sqlnull = inds.back().get();
            }
        }
        std::vector<sqlvar> before = vars;
        int32_t flags = RT_UNPACK_ARRAY_ROW | ((rng() % 2) ? RT_UNPACK_IND_REQUIRED : 0);
        unpack_vars(vars, flags);
        int32_t code = sqlcode();
        EXPECT_NE(std::find(known.begin(), known.end(), code), known.end()) << "round " << round << " code " << code;
        for (size_t i = 0; i < cols.size(); i++) {
            ASSERT_EQ(col(i)->type, saved_types[i]) << "round " << round;
            ASSERT_EQ(col(i)->length, saved_lens[i]) << "round " << round;
        }
        for (size_t i = 0; i < n; i++) {
            ASSERT_EQ(vars[i].sqltype, before[i].sqltype) << "round " << round;
            ASSERT_EQ(vars[i].sqlvalue, before[i].sqlvalue) << "round " << round;
        }
        ASSERT_EQ(state->unpack_mark, 0);
        if (state->flags & RT_SF_NO_PAD_VARCHAR) {
            ASSERT_GE(stmt.stmt_rowlen, 0);
            ASSERT_LE((size_t)stmt.stmt_rowlen, bytes.size());
        }
    }
    state->flags &= (uint16_t)~RT_SF_NO_PAD_VARCHAR;
    conn->varchar_pad = 0;
}

/* Where a row ends: stmt_rowend when set, else by the kind of rows; rows
** of one length never past stmt_rowlen, no row past the row buffer. */
TEST(RtFetchRowEnd, TheRulesOfTheRowsEnd)
{
    rt_sql_state_t *state = rt_sql_state();
    ASSERT_NE(state, nullptr);
    uint16_t flags = state->flags;
    std::vector<uint8_t> buf(100);
    rt_statement_t st;
    memset(&st, 0, sizeof st);
    st.stmt_buf = buf.data();
    st.stmt_bufsize = 100;
    st.stmt_bufpos = buf.data() + 40;
    st.stmt_rowlen = 20;
    state->flags &= (uint16_t)~RT_SF_NO_PAD_VARCHAR;

    EXPECT_EQ(rt_fetch_row_end(&st, state), buf.data() + 60) << "one length: bufpos + rowlen";
    st.stmt_rowend = buf.data() + 50;
    EXPECT_EQ(rt_fetch_row_end(&st, state), buf.data() + 50) << "the end set, within the row";
    st.stmt_rowend = buf.data() + 90;
    EXPECT_EQ(rt_fetch_row_end(&st, state), buf.data() + 60) << "never past the fixed length";
    st.stmt_rowend = buf.data() + 10;
    EXPECT_EQ(rt_fetch_row_end(&st, state), buf.data() + 60) << "an end before the row is not one";
    st.stmt_rowend = nullptr;
    st.stmt_rowlen = 500;
    EXPECT_EQ(rt_fetch_row_end(&st, state), buf.data() + 100) << "never past the buffer";
    st.stmt_rowlen = -3;
    EXPECT_EQ(rt_fetch_row_end(&st, state), buf.data() + 40) << "a negative length holds nothing";

    /* rows with lengths of their own, and the no-padding setting */
    st.stmt_rowlen = 20;
    st.stmt_rowlens_mode = 1;
    EXPECT_EQ(rt_fetch_row_end(&st, state), buf.data() + 100);
    st.stmt_rowend = buf.data() + 70;
    EXPECT_EQ(rt_fetch_row_end(&st, state), buf.data() + 70) << "the table's entry, as the caller set it";
    st.stmt_rowlens_mode = 0;
    state->flags |= RT_SF_NO_PAD_VARCHAR;
    st.stmt_rowend = buf.data() + 95;
    EXPECT_EQ(rt_fetch_row_end(&st, state), buf.data() + 95) << "the received bytes, past stmt_rowlen";
    st.stmt_rowend = buf.data() + 150;
    EXPECT_EQ(rt_fetch_row_end(&st, state), buf.data() + 100);
    st.stmt_bufpos = nullptr;
    EXPECT_EQ(rt_fetch_row_end(&st, state), nullptr);
    state->flags = flags;
}

} // namespace
