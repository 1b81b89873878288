/*
** Routines by handle, large-object data transfer and the client file
** requests against a scripted SQLI peer on loopback: the bytes the client
** sends (requests 101, 102, 104, 97, the answers to reply 98) compared with
** golden bytes written from the message tables, and replies malformed on
** purpose read without a byte stored out of place.
*/
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "oslib/os_const.h"
#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/rt_lo.h"
#include "sqlclient/complex/tests/coll_images.h"
#include "sqlclient/complex/rt_udr.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/stmt/sqli_lofile.h"
#include "sqlclient/types/rt_types.h"

namespace
{

using namespace sqlitest;

const std::string END = s16(12);

std::string int8w(int64_t v)
{
    uint64_t m = v < 0 ? (uint64_t)(-v) : (uint64_t)v;
    return s16(v < 0 ? -1 : 1) + s32((int32_t)(uint32_t)m) + s32((int32_t)(uint32_t)(m >> 32));
}
std::string lookup_request(const std::string &sig, int describe, bool wide = false)
{
    return s16(101) + (wide ? s32((int32_t)sig.size()) : s16((int)sig.size())) + padded(sig) + s16(describe) + END;
}
std::string client_error(int code, bool wide = false)
{
    return s16(13) + s16(code) + s16(0) + (wide ? s32(0) : s16(0)) + s16(0);
}

class UdrPeer : public SqliCurrent
{
  protected:
    void SetUp() override
    {
        SqliCurrent::SetUp();
        register_conn();
        if (state->routine_cache != nullptr) rt_lo_forget_routines(state);
    }
    void TearDown() override
    {
        rt_lo_forget_routines(state);
        SqliCurrent::TearDown();
    }
    bool gone() { return state->connection == nullptr; }
};

/* ---- requests 101, 102, 104 and the table ---- */

TEST_F(UdrPeer, LookupIsCachedPerConnection)
{
    const char *sig = rt_lo_signatures[RT_LO_SIG_OPEN];
    ASSERT_TRUE(peer.send(s16(101) + s32(4) + END));
    int32_t h = 0;
    EXPECT_EQ(rt_udr_lookup(sig, &h, state), 1);
    EXPECT_EQ(h, 4);
    expect_sent(lookup_request(sig, 0));
    /* the second lookup sends nothing */
    h = 0;
    EXPECT_EQ(rt_udr_lookup(sig, &h, state), 0);
    EXPECT_EQ(h, 4);
    ASSERT_NO_FATAL_FAILURE(nothing_sent());
    EXPECT_EQ(rt_udr_cache_find(sig, state), 4);

    /* another connection current: the number may name another routine */
    free(conn->name);
    conn->name = strdup("other");
    ASSERT_TRUE(peer.send(s16(101) + s32(9) + END));
    EXPECT_EQ(rt_udr_lookup(sig, &h, state), 1);
    EXPECT_EQ(h, 9);
    expect_sent(lookup_request(sig, 0));
    EXPECT_EQ(rt_udr_lookup(sig, &h, state), 0);
    EXPECT_EQ(h, 9);

    /* an error reply caches nothing */
    const char *bad = "function f(x)";
    ASSERT_TRUE(peer.send(s16(13) + s16(-674) + s16(0) + s16(0) + counted("f") + END));
    EXPECT_EQ(rt_udr_lookup(bad, &h, state), -674);
    EXPECT_EQ(h, 9);
    EXPECT_EQ(rt_udr_cache_find(bad, state), 0);
    expect_sent(lookup_request(bad, 0));
}

TEST_F(UdrPeer, SignatureLengthForms)
{
    std::string sig(65535, 'a');
    ASSERT_TRUE(peer.send(s16(101) + s32(1) + END));
    int32_t h = 0;
    EXPECT_EQ(rt_udr_get_handle(sig.c_str(), nullptr, &h, state), 0);
    expect_sent(lookup_request(sig, 0));
    std::string longer(65536, 'b');
    EXPECT_EQ(rt_udr_get_handle(longer.c_str(), nullptr, &h, state), -460);
    ASSERT_NO_FATAL_FAILURE(nothing_sent());
    conn->caps[7] |= 0x02;
    ASSERT_TRUE(peer.send(s16(101) + s32(2) + END));
    EXPECT_EQ(rt_udr_get_handle(longer.c_str(), nullptr, &h, state), 0);
    EXPECT_EQ(h, 2);
    expect_sent(lookup_request(longer, 0, true));
}

TEST_F(UdrPeer, TheFifteenSignatures)
{
    const char *want[15] = {
        "function vizururi.qrv_lo_col_sbinfo(lvarchar,qrv_lo_spec)",
        "function vizururi.qrv_lo_create(qrv_lo_spec,integer,blob)",
        "function vizururi.qrv_lo_release(blob)",
        "function vizururi.qrv_lo_open(blob,integer)",
        "function vizururi.qrv_lo_close(integer)",
        "function vizururi.qrv_lo_seek(integer,int8,integer,int8)",
        "function vizururi.qrv_lo_lock(integer,int8,integer,int8,integer)",
        "function vizururi.qrv_lo_unlock(integer,int8,integer,int8)",
        "function vizururi.qrv_lo_tell(int,int8)",
        "function vizururi.qrv_lo_truncate(integer,int8)",
        "function vizururi.qrv_lo_from_file(int,lvarchar,int,int,int)",
        "function vizururi.qrv_lo_to_file(blob,lvarchar,int,int)",
        "function vizururi.qrv_lo_filename(blob,lvarchar)",
        "function vizururi.qrv_lo_alter(blob,qrv_lo_spec)",
        "function vizururi.qrv_lo_stat(int,qrv_lo_stat)",
    };
    for (int i = 0; i < 15; i++) EXPECT_STREQ(rt_lo_signatures[i], want[i]) << i;
    /* all fifteen entered, then forgotten; an entry of another signature stays */
    for (int i = 0; i < 15; i++) ASSERT_EQ(rt_udr_cache_add(want[i], "c1", "srv", i + 1, state), 1);
    ASSERT_EQ(rt_udr_cache_add("function other()", "c1", "srv", 99, state), 1);
    rt_lo_forget_routines(state);
    for (int i = 0; i < 15; i++) EXPECT_EQ(rt_udr_cache_find(want[i], state), 0);
    EXPECT_EQ(rt_udr_cache_find("function other()", state), 99);
    rt_udr_cache_drop("function other()", state);
    EXPECT_EQ(rt_udr_cache_find("function other()", state), 0);
}

TEST_F(UdrPeer, ExecuteSendsHandleValuesAndIdentity)
{
    int32_t a = 5, r = 0;
    int16_t ind = 7;
    sqlvar in[1], out[1];
    memset(in, 0, sizeof in);
    memset(out, 0, sizeof out);
    in[0].sqltype = SQL_INTEGER;
    in[0].sqllen = 4;
    in[0].sqlvalue = reinterpret_cast<char *>(&a);
    out[0] = in[0];
    out[0].sqlvalue = reinterpret_cast<char *>(&r);
    out[0].sqlnull = &ind;
    sqlda di, dout;
    memset(&di, 0, sizeof di);
    memset(&dout, 0, sizeof dout);
    di.sqld = 1;
    di.sqlvarp = in;
    dout.sqld = 1;
    dout.sqlvarp = out;
    rt_udr_info_t info;
    memset(&info, 0, sizeof info);
    info.ident = 4;
    info.ident_word = 0x01020304;
    info.ident_byte = 3;
    ASSERT_TRUE(peer.send(s16(103) + s16(1) + s16(2) + s16(0) + s16(0x0A00) + s32(77) + END));
    EXPECT_EQ(rt_udr_execute(9, &di, &dout, &info, state), 0) << sqlcode();
    EXPECT_EQ(r, 77);
    EXPECT_EQ(ind, 0);
    expect_sent(s16(102) + s32(9) + s16(1) + s16(1) + s16(5) + s16(1) + s16(2) + s16(0) + s16(0x0A00) + s32(5) +
                s16(104) + int8w(4) + s32(0x01020304) + std::string(1, '\3') + END);
    /* an identity beyond 32 bits: -1284 after the reply is read */
    info.ident = 0x100000000LL;
    ASSERT_TRUE(peer.send(s16(103) + s16(1) + s16(2) + s16(0) + s16(0x0A00) + s32(78) + END));
    EXPECT_EQ(rt_udr_execute(9, &di, &dout, &info, state), -1284);
    expect_sent(s16(102) + s32(9) + s16(1) + s16(1) + s16(5) + s16(1) + s16(2) + s16(0) + s16(0x0A00) + s32(5) + END);
}

/* Reply 104 in its forms: short (execution with a description), full with
** 7-byte and 15-byte entries. */
TEST_F(UdrPeer, DescriptionForms)
{
    struct Case {
        const char *name;
        bool wide;
    } cases[] = {{"7-byte entries", false}, {"15-byte entries", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        conn->caps[0] = c.wide ? 0x10 : 0;
        std::string entry1 = std::string(1, '\x21') + s16(-2) + s32(300);
        std::string entry2 = std::string(1, '\x22') + s16(7) + s32(-5);
        if (c.wide) {
            entry1 += s32(11) + s16(12) + s16(13);
            entry2 += s32(21) + s16(22) + s16(-23);
        }
        std::string full = s16(104) + int8w(6) + s32(8) + std::string(1, '\x09') + s32(10) + int8w(-11) + s32(12) +
                           s16(1) + entry1 + s16(2) + entry1 + entry2;
        ASSERT_TRUE(peer.send(full + s16(101) + s32(6) + END));
        rt_udr_info_t info;
        memset(&info, 0, sizeof info);
        int32_t h = 0;
        ASSERT_EQ(rt_udr_get_handle("function g()", &info, &h, state), 0) << sqlcode();
        expect_sent(lookup_request("function g()", 1));
        EXPECT_EQ(h, 6);
        EXPECT_EQ(info.stamp, RT_UDR_INFO_STAMP);
        EXPECT_EQ(info.ident, 6);
        EXPECT_EQ(info.ident_word, 8);
        EXPECT_EQ(info.ident_byte, 9);
        EXPECT_EQ(info.word2, 10);
        EXPECT_EQ(info.ident2, -11);
        EXPECT_EQ(info.word3, 12);
        ASSERT_EQ(info.list1_count, 1);
        ASSERT_EQ(info.list2_count, 2);
        EXPECT_EQ(info.list1_bytes[0], 0x21);
        EXPECT_EQ(info.list1[0].p_short, -2);
        EXPECT_EQ(info.list1[0].p_word, 300);
        EXPECT_EQ(info.list2_bytes[1], 0x22);
        EXPECT_EQ(info.list2[1].p_word, -5);
        EXPECT_EQ(info.list2[1].p_word2, c.wide ? 21 : 0);
        EXPECT_EQ(info.list2[1].p_short3, c.wide ? -23 : 0);
        rt_udr_info_release(&info);
    }
    /* the short form during an execution */
    rt_udr_info_t info;
    memset(&info, 0, sizeof info);
    ASSERT_TRUE(peer.send(s16(104) + int8w(3) + s32(4) + std::string(1, '\x05') + s16(103) + s16(0) + END));
    sqlda none;
    memset(&none, 0, sizeof none);
    EXPECT_EQ(rt_udr_execute(2, &none, &none, &info, state), 0) << sqlcode();
    EXPECT_EQ(info.ident, 3);
    EXPECT_EQ(info.ident_word, 4);
    EXPECT_EQ(info.ident_byte, 5);
    EXPECT_EQ(info.list1_count, 0);
    /* 102 and 104; no values message for no inputs */
    client_sent(10 + 17 + 2);
}

/* ---- reply 103 ---- */

struct ValueCase {
    const char *name;
    std::string wire;   /* after the count */
    int type;           /* entry sqltype */
    int32_t len;        /* entry sqllen */
    bool buffer;        /* a buffer of 64 bytes */
    int32_t code;       /* sqlcode after */
    int16_t ind;        /* indicator after */
    std::string value;  /* the buffer's first bytes after */
};

TEST_F(UdrPeer, ValuesIntoEntries)
{
    conn->caps[0] = 0x20; /* extended headers */
    const std::string ext = s16(0) + s16(0);
    std::vector<ValueCase> cases = {
        {"char", s16(0) + s16(0) + s16(5) + counted("hello"), HOST_CHAR, 10, true, 0, 0, std::string("hello")},
        {"smallint", s16(1) + s16(0) + s16(0) + s16(-3), SQL_SMALLINT, 2, true, 0, 0, std::string("\xfd\xff", 2)},
        {"integer", s16(2) + s16(0) + s16(0) + s32(0x01020304), SQL_INTEGER, 4, true, 0, 0,
         std::string("\x04\x03\x02\x01", 4)},
        {"bigint", s16(52) + s16(0) + s16(0) + s32(0) + s32(9), SQL_BIGINT, 8, true, 0, 0,
         std::string("\x09\0\0\0\0\0\0\0", 8)},
        {"lvarchar", s16(43) + ext + s16(0) + s16(0) + counted("abc"), HOST_CHAR, 10, true, 0, 0, std::string("abc")},
        {"NULL char", s16(0) + s16(-1) + s16(0), HOST_CHAR, 10, true, 0, -1, std::string("")},
        {"NULL int without buffer", s16(2) + s16(-1) + s16(0), SQL_INTEGER, 4, false, 0, -1, ""},
        {"int without buffer", s16(2) + s16(0) + s16(0) + s32(5), SQL_INTEGER, 4, false, -402, 0, ""},
        {"zero-length varchar", s16(13) + s16(0) + s16(0) + counted(""), HOST_CHAR, 10, true, 0, 0, std::string("\0", 1)},
        /* the other body kinds of the table, floats big-endian (data mode 1) */
        {"float", s16(3) + s16(0) + s16(0) + std::string("\x3f\xf8\0\0\0\0\0\0", 8), SQL_FLOAT, 8, true, 0, 0,
         std::string("\0\0\0\0\0\0\xf8\x3f", 8)},
        {"smallfloat", s16(4) + s16(0) + s16(0) + std::string("\x3f\xc0\0\0", 4), SQL_SMALLFLOAT, 4, true, 0, 0,
         std::string("\0\0\xc0\x3f", 4)},
        {"decimal 12.5 into a double", s16(5) + s16(0) + s16(0x0502) + counted("\xc1\x0c\x32"), SQL_FLOAT, 8, true, 0,
         0, std::string("\0\0\0\0\0\0\x29\x40", 8)},
        {"date", s16(7) + s16(0) + s16(0) + s32(45000), SQL_DATE, 4, true, 0, 0, std::string("\xc8\xaf\0\0", 4)},
        {"int8 into an integer", s16(17) + s16(0) + s16(0) + int8w(-7), SQL_INTEGER, 4, true, 0, 0,
         std::string("\xf9\xff\xff\xff", 4)},
        {"NULL int8 reads no body", s16(17) + s16(-1) + s16(0), SQL_INTEGER, 4, true, 0, -1, ""},
        /* nothing to convert: -1260, and the next reply still read from its place */
        {"a type without a body", s16(9) + s16(0) + s16(0), SQL_INTEGER, 4, true, -1260, 0, ""},
        {"boolean", s16(45) + ext + s16(0) + s16(0) + s32(1) + padded("\x01"), HOST_BOOLEAN, 1, true, 0, 0,
         std::string("\x01", 1)},
    };
    conn->stream->data_mode = 1;
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(c.name);
        char buf[64];
        memset(buf, 0x55, sizeof buf);
        int16_t ind = 99;
        sqlvar out[1];
        memset(out, 0, sizeof out);
        out[0].sqltype = (int16_t)c.type;
        out[0].sqllen = c.len;
        out[0].sqlvalue = c.buffer ? buf : nullptr;
        out[0].sqlnull = &ind;
        sqlda d;
        memset(&d, 0, sizeof d);
        d.sqld = 1;
        d.sqlvarp = out;
        sqlda none;
        memset(&none, 0, sizeof none);
        /* a second reply after the values proves the stream in step */
        ASSERT_TRUE(peer.send(s16(103) + s16(1) + c.wire + END));
        EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), c.code);
        if (c.code == 0 || c.ind == -1) {
            EXPECT_EQ(ind, c.ind);
        }
        if (!c.value.empty()) {
            EXPECT_EQ(std::string(buf, c.value.size()), c.value);
        }
        client_sent(10 + 2); /* 102 and 12: no values message for no inputs */
        ASSERT_FALSE(gone());
    }
    /* without capability byte 0 bit 0x20 no type carries the extended
    ** header: an lvarchar and an opaque value follow their precision */
    conn->caps[0] = 0;
    char text[16];
    memset(text, 0x55, sizeof text);
    var_desc_t *vd = nullptr;
    ASSERT_EQ(rt_var_alloc(&vd), 0);
    vd->flags = VAR_RTALLOC;
    int16_t ind[2] = {9, 9};
    sqlvar out[2];
    memset(out, 0, sizeof out);
    out[0].sqltype = HOST_CHAR;
    out[0].sqllen = (int32_t)sizeof text;
    out[0].sqlvalue = text;
    out[0].sqlnull = &ind[0];
    out[1].sqltype = HOST_VARBIN;
    out[1].sqllen = (int32_t)sizeof(var_desc_t);
    out[1].sqlvalue = reinterpret_cast<char *>(vd);
    out[1].sqlnull = &ind[1];
    sqlda d;
    memset(&d, 0, sizeof d);
    d.sqld = 2;
    d.sqlvarp = out;
    sqlda none;
    memset(&none, 0, sizeof none);
    ASSERT_TRUE(peer.send(s16(103) + s16(2) + s16(43) + s16(0) + s16(0) + counted("abc") + s16(40) + s16(0) + s16(0) +
                          s32(3) + padded("xyz") + END));
    EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), 0) << sqlcode();
    /* a CHAR host variable is filled with blanks */
    EXPECT_EQ(std::string(text), "abc" + std::string(sizeof text - 4, ' '));
    EXPECT_EQ(ind[0], 0);
    EXPECT_EQ(vd->used, 3);
    EXPECT_EQ(std::string(vd->buffer, 3), "xyz");
    rt_var_free(&vd);
    client_sent(10 + 2);
    ASSERT_FALSE(gone());
}

TEST_F(UdrPeer, ValueEdgeCases)
{
    sqlda none;
    memset(&none, 0, sizeof none);
    const size_t sent_size = 10 + 2; /* 102 and 12 */

    /* NULL into a character entry without a buffer: a 1-byte buffer */
    sqlvar out[2];
    int16_t ind[2] = {5, 5};
    memset(out, 0, sizeof out);
    out[0].sqltype = HOST_CHAR;
    out[0].sqlnull = &ind[0];
    sqlda d;
    memset(&d, 0, sizeof d);
    d.sqld = 1;
    d.sqlvarp = out;
    ASSERT_TRUE(peer.send(s16(103) + s16(1) + s16(0) + s16(-1) + s16(0) + END));
    EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), 0);
    ASSERT_NE(out[0].sqlvalue, nullptr);
    EXPECT_EQ(ind[0], -1);
    EXPECT_EQ(out[0].sqllen, 1);
    client_sent(sent_size);
    /* a text into that same entry later: the 1-byte buffer bounds it (the
    ** text does not fit: -1235), nothing is written past it */
    ASSERT_TRUE(peer.send(s16(103) + s16(1) + s16(0) + s16(0) + s16(0) + counted("a longer text") + END));
    EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), -1235);
    EXPECT_EQ(out[0].sqlvalue[0], '\0');
    EXPECT_EQ(ind[0], 1);
    free(out[0].sqlvalue);
    client_sent(sent_size);

    /* a zero-length text into an entry without a buffer: an empty text, sqllen 1 */
    memset(out, 0, sizeof out);
    out[0].sqltype = SQL_VARCHAR;
    out[0].sqlnull = &ind[0];
    ASSERT_TRUE(peer.send(s16(103) + s16(1) + s16(13) + s16(0) + s16(0) + counted("") + END));
    EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), 0);
    ASSERT_NE(out[0].sqlvalue, nullptr);
    EXPECT_EQ(out[0].sqlvalue[0], '\0');
    EXPECT_EQ(out[0].sqllen, 1);
    free(out[0].sqlvalue);
    client_sent(sent_size);

    /* -402 on the first value; the second is still read from its place and
    ** the first error stays */
    int32_t second = 0;
    memset(out, 0, sizeof out);
    out[0].sqltype = SQL_INTEGER;
    out[0].sqllen = 0;
    out[1].sqltype = SQL_INTEGER;
    out[1].sqllen = 4;
    out[1].sqlvalue = reinterpret_cast<char *>(&second);
    d.sqld = 2;
    ASSERT_TRUE(peer.send(s16(103) + s16(2) + s16(2) + s16(0) + s16(0) + s32(1) + s16(0) + s16(0) + s16(0) +
                          counted("xyz") + END));
    EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), -402);
    EXPECT_EQ(second, 0);
    ASSERT_FALSE(gone());
    client_sent(sent_size);

    /* a count other than the outputs: -254, every value read, in step */
    ASSERT_TRUE(peer.send(s16(103) + s16(3) + s16(2) + s16(0) + s16(0) + s32(1) + s16(0) + s16(0) + s16(0) +
                          counted("abc") + s16(40) + s16(0) + s16(0) + s32(3) + padded("xyz") + END));
    EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), -254);
    ASSERT_FALSE(gone());
    client_sent(sent_size);
    /* a count of 0 where outputs are expected */
    ASSERT_TRUE(peer.send(s16(103) + s16(0) + END));
    EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), -254);
    client_sent(sent_size);

    /* an opaque value into a variable-length descriptor the runtime sizes */
    var_desc_t *vd = nullptr;
    ASSERT_EQ(rt_var_alloc(&vd), 0);
    vd->flags = VAR_RTALLOC;
    memset(out, 0, sizeof out);
    out[0].sqltype = HOST_VARBIN;
    out[0].sqllen = (int32_t)sizeof(var_desc_t);
    out[0].sqlvalue = reinterpret_cast<char *>(vd);
    d.sqld = 1;
    ASSERT_TRUE(peer.send(s16(103) + s16(1) + s16(40) + s16(0) + s16(0) + s32(5) + padded("opaqu") + END));
    EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), 0) << sqlcode();
    EXPECT_EQ(vd->used, 5);
    EXPECT_EQ(std::string(vd->buffer, 5), "opaqu");
    rt_var_free(&vd);
    client_sent(sent_size);

    /* a negative 32-bit body length: protocol error, the connection given up */
    memset(out, 0, sizeof out);
    char b[8];
    out[0].sqltype = SQL_INTEGER;
    out[0].sqllen = 4;
    out[0].sqlvalue = b;
    ASSERT_TRUE(peer.send(s16(103) + s16(1) + s16(40) + s16(0) + s16(0) + s32(-2) + END));
    EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), -408);
    EXPECT_TRUE(gone());
}

/* ---- reply 103: fixed opaque and row bodies ---- */

/* A fixed opaque (41) body is a 32-bit length and that many bytes, padded
** to an even count; an extended header precedes the indicator only under
** capability byte 0 bit 0x20. The bytes go into a fixed binary host
** variable of 8 bytes. Each case is followed by an INTEGER value and the
** end of the reply, so the stream is proven in step. */
TEST_F(UdrPeer, FixedOpaqueBodies)
{
    struct Case {
        const char *name;
        uint8_t caps0;
        std::string body; /* after the type, from the header or indicator on */
        int32_t code;
        int16_t ind;
        std::string value; /* the buffer's first bytes after */
    };
    const std::string ext = s16(0x0800) + s16(0);
    const std::string untouched(8, '\x55');
    std::vector<Case> cases = {
        {"odd length, extended header", 0x20, ext + s16(0) + s16(0) + s32(5) + "fixed" + std::string(1, '\0'), 0, 0,
         "fixed\x55\x55\x55"},
        {"even length, no header without the capability", 0, s16(0) + s16(0) + s32(4) + "four", 0, 0,
         "four\x55\x55\x55\x55"},
        {"the buffer's size", 0x20, ext + s16(0) + s16(0) + s32(8) + "12345678", 0, 0, "12345678"},
        {"zero length", 0x20, ext + s16(0) + s16(0) + s32(0), 0, 0, untouched},
        {"NULL: no length, no body", 0x20, ext + s16(-1) + s16(0), 0, -1, ""},
        {"NULL without the capability", 0, s16(-1) + s16(7), 0, -1, ""},
        /* longer than the variable: -1821, nothing stored, the next value
        ** still read from its place (and not stored: the first error stops
        ** the stores) */
        {"longer than the buffer", 0x20, ext + s16(0) + s16(0) + s32(9) + "123456789" + std::string(1, '\0'), -1821, 1,
         untouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        conn->caps[0] = c.caps0;
        char buf[8];
        memset(buf, 0x55, sizeof buf);
        int16_t ind[2] = {9, 9};
        int32_t second = 0;
        sqlvar out[2];
        memset(out, 0, sizeof out);
        out[0].sqltype = HOST_FIXBIN;
        out[0].sqllen = (int32_t)sizeof buf;
        out[0].sqlvalue = buf;
        out[0].sqlnull = &ind[0];
        out[1].sqltype = SQL_INTEGER;
        out[1].sqllen = 4;
        out[1].sqlvalue = reinterpret_cast<char *>(&second);
        out[1].sqlnull = &ind[1];
        sqlda d;
        memset(&d, 0, sizeof d);
        d.sqld = 2;
        d.sqlvarp = out;
        sqlda none;
        memset(&none, 0, sizeof none);
        ASSERT_TRUE(peer.send(s16(103) + s16(2) + s16(41) + c.body + s16(2) + s16(0) + s16(0) + s32(0x0a0b0c0d) + END));
        EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), c.code) << sqlcode();
        EXPECT_EQ(ind[0], c.ind);
        if (!c.value.empty()) {
            EXPECT_EQ(std::string(buf, c.value.size()), c.value);
        }
        EXPECT_EQ(second, c.code == 0 ? 0x0a0b0c0d : 0);
        EXPECT_EQ(ind[1], c.code == 0 ? 0 : 9);
        client_sent(10 + 2);
        ASSERT_FALSE(gone());
    }
    /* into a variable-length descriptor the runtime sizes: the bytes, with
    ** the pad dropped */
    conn->caps[0] = 0x20;
    var_desc_t *vd = nullptr;
    ASSERT_EQ(rt_var_alloc(&vd), 0);
    vd->flags = VAR_RTALLOC;
    sqlvar out[1];
    memset(out, 0, sizeof out);
    out[0].sqltype = HOST_VARBIN;
    out[0].sqllen = (int32_t)sizeof(var_desc_t);
    out[0].sqlvalue = reinterpret_cast<char *>(vd);
    sqlda d;
    memset(&d, 0, sizeof d);
    d.sqld = 1;
    d.sqlvarp = out;
    sqlda none;
    memset(&none, 0, sizeof none);
    ASSERT_TRUE(peer.send(s16(103) + s16(1) + s16(41) + ext + s16(0) + s16(0) + s32(3) + "abc" + std::string(1, '\0') +
                          END));
    EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), 0) << sqlcode();
    EXPECT_EQ(vd->used, 3);
    EXPECT_EQ(std::string(vd->buffer, 3), "abc");
    rt_var_free(&vd);
    client_sent(10 + 2);
    ASSERT_FALSE(gone());
}

/* A large-object handle comes back as a fixed opaque of exactly its size:
** one of another length (the wrong length) leaves the caller's handle as
** it was (-1821) and the next value is still read from its place. */
TEST_F(UdrPeer, FixedOpaqueIntoAHandle)
{
    conn->caps[0] = 0x20;
    const std::string ext = s16(0) + s16(0);
    std::string full(QRV_LO_HANDLE_SIZE, '\0');
    for (size_t i = 0; i < full.size(); i++) full[i] = (char)(0xA0 + i);
    struct Case {
        const char *name;
        std::string body;
        int32_t code;
        std::string handle;
    } cases[] = {
        {"exact size", s32(QRV_LO_HANDLE_SIZE) + full, 0, full},
        {"one byte short", s32(QRV_LO_HANDLE_SIZE - 1) + full.substr(0, QRV_LO_HANDLE_SIZE - 1) + std::string(1, '\0'),
         -1821, std::string(QRV_LO_HANDLE_SIZE, 'h')},
        {"one byte long", s32(QRV_LO_HANDLE_SIZE + 1) + full + "+" + std::string(1, '\0'), -1821,
         std::string(QRV_LO_HANDLE_SIZE, 'h')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char handle[QRV_LO_HANDLE_SIZE];
        memset(handle, 'h', sizeof handle);
        var_desc_t vd;
        memset(&vd, 0, sizeof vd);
        int16_t ind = 9;
        int32_t second = 0;
        sqlvar out[2];
        memset(out, 0, sizeof out);
        rt_lo_bind_handle(&out[0], &vd, handle);
        out[0].sqlnull = &ind;
        out[1].sqltype = SQL_INTEGER;
        out[1].sqllen = 4;
        out[1].sqlvalue = reinterpret_cast<char *>(&second);
        sqlda d;
        memset(&d, 0, sizeof d);
        d.sqld = 2;
        d.sqlvarp = out;
        sqlda none;
        memset(&none, 0, sizeof none);
        ASSERT_TRUE(peer.send(s16(103) + s16(2) + s16(41) + ext + s16(0) + s16(0) + c.body + s16(2) + s16(0) + s16(0) +
                              s32(31) + END));
        EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), c.code);
        EXPECT_EQ(std::string(handle, sizeof handle), c.handle);
        EXPECT_EQ(second, c.code == 0 ? 31 : 0) << "the first error stops the stores, not the reads";
        client_sent(10 + 2);
        ASSERT_FALSE(gone());
    }
}

/* One wire entry of a type description, field by field (names n wide). */
std::string wire_entry(int seqno, int level, int parent, const std::string &name, int field_no, int type, int length,
                       int n)
{
    std::string zero_name((size_t)n, '\0');
    std::string nm = name + std::string((size_t)n - name.size(), '\0');
    return s16(seqno) + s16(level) + s16(parent) + s16((int)name.size()) + nm + s16(field_no) + s16(type) +
           s16(length) + s32(0) + s16(0) + s16(0) + zero_name + s16(0) + zero_name + s16(0) + s32(0);
}

/* ROW(a INTEGER, b CHAR(5)) holding (7, "hello"), as the reply carries
** it: the type description with names n wide, handle, data length, flags
** and the data image (the fields back to back, then the offset table:
** -1, the offset of field 2, the offset of field 1). */
std::string row_image(int n, uint32_t flags = 0)
{
    std::string data = s32(7) + "hello" + s32(-1) + s32(4) + s32(0);
    std::string img = s32(0) + s16(0) + std::string((size_t)n, '\0') + s16(3);
    img += wire_entry(0, 0, 0, "", 0, 22, 0, n);
    img += wire_entry(1, 1, 0, "a", 1, 2, 4, n);
    img += wire_entry(2, 1, 0, "b", 2, 0, 5, n);
    img += s32(0) + s32((int32_t)data.size()) + s32((int32_t)flags) + data;
    return img;
}

/* A row (22) body: a 16-bit value that is dropped, a 32-bit length, the
** image and its pad; decoded into the entry's row descriptor, with names
** 18 or (capability byte 1 bit 0x20) 128 bytes wide. */
TEST_F(UdrPeer, RowBodies)
{
    struct Case {
        const char *name;
        uint8_t caps0, caps1;
        int n;
    } cases[] = {
        {"short names, extended header", 0x20, 0, 18},
        {"long names", 0x20, 0x20, 128},
        {"no extended header", 0, 0, 18},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        conn->caps[0] = c.caps0;
        conn->caps[1] = c.caps1;
        std::string img = row_image(c.n);
        /* the length word, as the value image's table gives it */
        ASSERT_EQ(img.size(), c.n == 18 ? 26u + 3 * 84 + 12 + 21 : 136u + 3 * 414 + 12 + 21);
        std::string head = s16(22) + (c.caps0 != 0 ? s16(0) + s16(0) : "") + s16(0) + s16(0);
        coll_desc_t row = {};
        int16_t ind = 5;
        int32_t second = 0;
        sqlvar out[2];
        memset(out, 0, sizeof out);
        out[0].sqltype = HOST_ROW;
        out[0].sqllen = (int32_t)sizeof row;
        out[0].sqlvalue = reinterpret_cast<char *>(&row);
        out[0].sqlnull = &ind;
        out[1].sqltype = SQL_INTEGER;
        out[1].sqllen = 4;
        out[1].sqlvalue = reinterpret_cast<char *>(&second);
        sqlda d;
        memset(&d, 0, sizeof d);
        d.sqld = 2;
        d.sqlvarp = out;
        sqlda none;
        memset(&none, 0, sizeof none);
        ASSERT_TRUE(peer.send(s16(103) + s16(2) + head + s16(0x7e7e) + s32((int32_t)img.size()) + padded(img) + s16(2) +
                              s16(0) + s16(0) + s32(99) + END));
        EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), 0) << sqlcode();
        EXPECT_EQ(ind, 0);
        EXPECT_EQ(second, 99);
        ASSERT_NE(row.cl_svr_typeinfo, nullptr);
        EXPECT_EQ(row.cl_svr_typeinfo->ti_count, 3);
        EXPECT_EQ(row.cl_svr_typeinfo->ti_entries[0].type, 22);
        EXPECT_EQ(std::string(row.cl_svr_typeinfo->ti_entries[1].fieldname, 1), "a");
        EXPECT_EQ(row.cl_svr_typeinfo->ti_entries[2].length, 5);
        EXPECT_EQ(row.cl_cardinality, 2);
        ASSERT_EQ(row.cl_datalen, 21);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(row.cl_data) + 4, 5), "hello");
        EXPECT_EQ(coll_desc_reset(&row), 0);
        client_sent(10 + 2);
        ASSERT_FALSE(gone());
    }
    /* a row whose flags word carries the NULL mark: the descriptor is
    ** flagged NULL and the indicator left as it was */
    conn->caps[0] = 0;
    conn->caps[1] = 0;
    std::string img = row_image(18, 0x80000000u);
    coll_desc_t row = {};
    int16_t ind = 5;
    sqlvar out[1];
    memset(out, 0, sizeof out);
    out[0].sqltype = HOST_ROW;
    out[0].sqllen = (int32_t)sizeof row;
    out[0].sqlvalue = reinterpret_cast<char *>(&row);
    out[0].sqlnull = &ind;
    sqlda d;
    memset(&d, 0, sizeof d);
    d.sqld = 1;
    d.sqlvarp = out;
    sqlda none;
    memset(&none, 0, sizeof none);
    ASSERT_TRUE(peer.send(s16(103) + s16(1) + s16(22) + s16(0) + s16(0) + s16(0) + s32((int32_t)img.size()) +
                          padded(img) + END));
    EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), 0) << sqlcode();
    EXPECT_NE(row.cl_flags & COLL_ISNULL, 0u);
    EXPECT_EQ(ind, 5);
    coll_desc_reset(&row);
    client_sent(10 + 2);
    ASSERT_FALSE(gone());
}

/* Rows that do not fit: each case ends with an INTEGER and the end of the
** reply, read in step. */
TEST_F(UdrPeer, RowBodiesRefused)
{
    conn->caps[0] = 0x20;
    const std::string head = s16(22) + s16(0) + s16(0);
    std::string img = row_image(18);
    struct Case {
        const char *name;
        std::string value; /* from the indicator on */
        int target;
        int32_t code;
        int16_t ind;
    };
    std::vector<Case> cases = {
        {"NULL: no body", s16(-1) + s16(0), HOST_ROW, 0, -1},
        {"into an integer", s16(0) + s16(0) + s16(0) + s32((int32_t)img.size()) + padded(img), SQL_INTEGER, -1818, 5},
        /* a length one short of the image: the data image is cut, the
        ** decoder's own error, the stream still in step */
        {"length one short", s16(0) + s16(0) + s16(0) + s32((int32_t)img.size() - 1) + img.substr(0, img.size() - 1),
         HOST_ROW, COLL_E_IMAGE, 5},
        {"length below the header", s16(0) + s16(0) + s16(0) + s32(10) + img.substr(0, 10), HOST_ROW, COLL_E_IMAGE, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        coll_desc_t row = {};
        int32_t first = 0;
        int16_t ind = 5;
        int32_t second = 0;
        sqlvar out[2];
        memset(out, 0, sizeof out);
        out[0].sqltype = (int16_t)c.target;
        out[0].sqllen = c.target == HOST_ROW ? (int32_t)sizeof row : 4;
        out[0].sqlvalue = c.target == HOST_ROW ? reinterpret_cast<char *>(&row) : reinterpret_cast<char *>(&first);
        out[0].sqlnull = &ind;
        out[1].sqltype = SQL_INTEGER;
        out[1].sqllen = 4;
        out[1].sqlvalue = reinterpret_cast<char *>(&second);
        sqlda d;
        memset(&d, 0, sizeof d);
        d.sqld = 2;
        d.sqlvarp = out;
        sqlda none;
        memset(&none, 0, sizeof none);
        ASSERT_TRUE(peer.send(s16(103) + s16(2) + head + c.value + s16(2) + s16(0) + s16(0) + s32(99) + END));
        EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), c.code);
        EXPECT_EQ(ind, c.ind);
        EXPECT_EQ(second, c.code == 0 ? 99 : 0);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(row.cl_data, nullptr) << "nothing kept from a refused row";
        coll_desc_reset(&row);
        client_sent(10 + 2);
        ASSERT_FALSE(gone());
    }
}

/* Bodies the stream cannot carry: a negative length is a protocol error,
** a body cut by the end of the stream gives the connection up; nothing is
** stored in either case. */
TEST_F(UdrPeer, FixedOpaqueAndRowBodiesCutOrNegative)
{
    struct Case {
        const char *name;
        std::string value;
        bool end_stream;
    } cases[] = {
        {"opaque, negative length", s16(41) + s16(0) + s16(0) + s32(-1), false},
        {"row, negative length", s16(22) + s16(0) + s16(0) + s16(0) + s32(-312), false},
        {"opaque cut", s16(41) + s16(0) + s16(0) + s32(40) + std::string(17, 'c'), true},
        {"row cut", s16(22) + s16(0) + s16(0) + s16(0) + s32(311) + row_image(18).substr(0, 100), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (gone()) {
            ASSERT_NO_FATAL_FAILURE(reopen(state));
        }
        conn->caps[0] = 0;
        var_desc_t *vd = nullptr;
        ASSERT_EQ(rt_var_alloc(&vd), 0);
        vd->flags = VAR_RTALLOC;
        coll_desc_t row = {};
        sqlvar out[1];
        memset(out, 0, sizeof out);
        bool is_row = (c.value[1] & 0xFF) == 22;
        out[0].sqltype = is_row ? HOST_ROW : HOST_FIXBIN;
        out[0].sqllen = is_row ? (int32_t)sizeof row : (int32_t)sizeof(var_desc_t);
        out[0].sqlvalue = is_row ? reinterpret_cast<char *>(&row) : reinterpret_cast<char *>(vd);
        sqlda d;
        memset(&d, 0, sizeof d);
        d.sqld = 1;
        d.sqlvarp = out;
        sqlda none;
        memset(&none, 0, sizeof none);
        std::string reply = s16(103) + s16(1) + c.value;
        ASSERT_TRUE(c.end_stream ? peer.send_and_end(reply) : peer.send(reply + END));
        EXPECT_LT(rt_udr_execute(1, &none, &d, nullptr, state), 0);
        EXPECT_TRUE(gone());
        EXPECT_EQ(vd->used, 0);
        EXPECT_EQ(row.cl_data, nullptr);
        rt_var_free(&vd);
    }
}

TEST_F(UdrPeer, RoutineReplyOutsideAnExchangeIsAProtocolError)
{
    ASSERT_TRUE(peer.send(s16(103) + s16(0) + END));
    rt_statement_t other;
    memset(&other, 0, sizeof other);
    sqli_read_reply(&other, 0, state);
    EXPECT_EQ(sqlcode(), -408);
    EXPECT_TRUE(gone());
}

/* ---- request 97 ---- */

TEST_F(UdrPeer, TransferRequestsForEachOperation)
{
    conn->caps[1] = 0x02;
    std::string data(70000, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 7);
    ASSERT_TRUE(peer.send(s16(97) + s16(0) + s32(70000) + END));
    int32_t err = 1;
    EXPECT_EQ(qrv_lo_write(3, data.data(), 70000, &err), 70000);
    EXPECT_EQ(err, 0);
    expect_sent(s16(97) + s16(2) + s16(3) + s32(70000) + s16(32000) + s16(32000) + data.substr(0, 32000) + s16(32000) +
                data.substr(32000, 32000) + s16(6000) + data.substr(64000) + END);
    /* a write of 0 bytes: one empty piece */
    ASSERT_TRUE(peer.send(s16(97) + s16(0) + s32(0) + END));
    EXPECT_EQ(qrv_lo_write(3, "", 0, &err), 0);
    expect_sent(s16(97) + s16(2) + s16(3) + s32(0) + s16(32000) + s16(0) + END);
    /* at an offset, with whence */
    qrv_int8_t off;
    int8_from_long8(5000000000LL, &off);
    ASSERT_TRUE(peer.send(s16(97) + s16(0) + s32(3) + END));
    EXPECT_EQ(qrv_lo_writewithseek(4, "abc", 3, &off, 2, &err), 3);
    expect_sent(s16(97) + s16(3) + s16(4) + s32(3) + s16(32000) + int8w(5000000000LL) + s16(2) + s16(3) +
                padded("abc") + END);
    /* reads */
    char buf[100];
    ASSERT_TRUE(peer.send(s16(97) + s16(0) + s32(40) + s32(40) + std::string(40, 'r') + END));
    EXPECT_EQ(qrv_lo_read(4, buf, 100, &err), 40);
    expect_sent(s16(97) + s16(0) + s16(4) + s32(100) + s16(32000) + END);
    ASSERT_TRUE(peer.send(s16(97) + s16(0) + s32(2) + s32(2) + "ok" + END));
    EXPECT_EQ(qrv_lo_readwithseek(4, buf, 10, &off, 1, &err), 2);
    expect_sent(s16(97) + s16(1) + s16(4) + s32(10) + s16(32000) + int8w(5000000000LL) + s16(1) + END);
    EXPECT_EQ(state->busy, 0);
}

/* A collection body: the 16-bit value dropped, the image decoded into the
** entry's collection descriptor; into a target that is not a collection
** it is -1818 and the next value is still read from its place. */
TEST_F(UdrPeer, CollectionValue)
{
    conn->caps[0] = 0x20;
    colltest::Type set{{{0, 19}, {1, 2, 4}}};
    std::string img = colltest::image(set, false, false, colltest::ints({7, 8, 9}));
    std::string body = s16(19) + s16(0) + s16(0) + s16(0) + s16(0) + s16(0x1234) + s32((int32_t)img.size()) + padded(img);
    coll_desc_t coll = {};
    int16_t ind = 5;
    sqlvar out[2];
    memset(out, 0, sizeof out);
    out[0].sqltype = HOST_COLLECTION;
    out[0].sqllen = (int32_t)sizeof coll;
    out[0].sqlvalue = reinterpret_cast<char *>(&coll);
    out[0].sqlnull = &ind;
    int32_t second = 0;
    out[1].sqltype = SQL_INTEGER;
    out[1].sqllen = 4;
    out[1].sqlvalue = reinterpret_cast<char *>(&second);
    sqlda d;
    memset(&d, 0, sizeof d);
    d.sqld = 1;
    d.sqlvarp = out;
    sqlda none;
    memset(&none, 0, sizeof none);
    ASSERT_TRUE(peer.send(s16(103) + s16(1) + body + END));
    EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), 0) << sqlcode();
    EXPECT_EQ(coll.cl_cardinality, 3);
    EXPECT_EQ(coll.cl_elsize, 4);
    EXPECT_EQ(ind, 0);
    EXPECT_EQ(coll_desc_reset(&coll), 0);
    client_sent(10 + 2);
    /* into an integer: -1818, the second value still read */
    out[0].sqltype = SQL_INTEGER;
    int32_t first = 0;
    out[0].sqllen = 4;
    out[0].sqlvalue = reinterpret_cast<char *>(&first);
    d.sqld = 2;
    ASSERT_TRUE(peer.send(s16(103) + s16(2) + body + s16(2) + s16(0) + s16(0) + s32(42) + END));
    EXPECT_EQ(rt_udr_execute(1, &none, &d, nullptr, state), -1818);
    ASSERT_FALSE(gone());
    client_sent(10 + 2);
}

/* A read into a program buffer of SQLI_BULK_MIN bytes or more takes the
** pieces around the caches: the same bytes land, an odd piece's pad is
** dropped, nothing past the length is touched and the stream stays in step. */
TEST_F(UdrPeer, LargeReadIntoAProgramBuffer)
{
    conn->caps[1] = 0x02;
    const int32_t length = SQLI_BULK_MIN + 5;
    const int32_t total = SQLI_BULK_MIN + 3; /* the last piece is odd */
    std::string data((size_t)total, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 131 + (i >> 9));
    std::string reply = s16(97) + s16(0) + s32(total);
    for (int32_t at = 0; at < total; at += 32000) {
        int32_t n = total - at < 32000 ? total - at : 32000;
        reply += s32(n) + padded(data.substr((size_t)at, (size_t)n));
    }
    reply += END;
    std::vector<char> buf((size_t)length + 16, '.');
    bool sent = false;
    std::thread server([&] { sent = peer.send(reply + s16(97) + s16(0) + s32(2) + s32(2) + "ok" + END); });
    int32_t err = 1;
    EXPECT_EQ(qrv_lo_read(5, buf.data(), length, &err), total);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(std::string(buf.data(), (size_t)total) == data);
    EXPECT_EQ(std::string(buf.data() + total, buf.size() - (size_t)total), std::string(buf.size() - (size_t)total, '.'));
    /* the next reply is read from its place */
    char small[4];
    EXPECT_EQ(qrv_lo_read(5, small, 4, &err), 2);
    EXPECT_EQ(std::string(small, 2), "ok");
    server.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(state->busy, 0);
}

/* Pieces of SQLI_DIRECT_MIN bytes or more that are not the last are read
** straight into the program's buffer with the next piece's length behind
** them (the bytes there put back): the values, results and codes are
** those of the piece-by-piece reading, nothing beyond what was delivered
** changes, and the stream stays in step (the next reply is read right). */
TEST_F(UdrPeer, LargePiecesReadStraightIntoTheBuffer)
{
    struct Case {
        const char *name;
        uint8_t cap1;
        std::vector<int32_t> pieces; /* above 0 data, 0 the empty piece, below 0 a refusal */
        int32_t total;
        int32_t length;
        int32_t result;
        int32_t code;
        bool drops;
    } cases[] = {
        {"odd pieces, 16-bit lengths, the buffer exactly full", 0, {9001, 9001, 9001, 3}, 27006, 27006, 27006, 0,
         false},
        {"32-bit lengths", 0x02, {32000, 32000, 7}, 64007, 64007, 64007, 0, false},
        {"no room behind the piece for the next length", 0, {12000, 1}, 12001, 12001, 12001, 0, false},
        {"refused after two pieces", 0, {10000, 10001, -12004}, 30000, 30100, -1, -9810, false},
        {"an empty piece ends it early", 0, {10000, 0}, 15000, 15000, 10000, 0, false},
        {"a piece past the room after a direct one", 0, {10000, 11000}, 20000, 20000, -1, -408, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        conn->caps[1] = c.cap1;
        bool wide = (c.cap1 & 0x02) != 0;
        auto len = [&](int32_t v) { return wide ? s32(v) : s16(v); };
        std::string reply = s16(97) + s16(0) + s32(c.total), data;
        for (int32_t p : c.pieces) {
            reply += len(p);
            if (p <= 0) continue;
            std::string piece;
            for (int32_t i = 0; i < p; i++) piece.push_back((char)('a' + (data.size() + (size_t)i) % 23));
            data += piece;
            reply += padded(piece);
        }
        if (c.pieces.back() > 0 && !c.drops && (int32_t)data.size() < c.total) reply += len(0);
        reply += END;
        if (!c.drops) reply += s16(97) + s16(0) + s32(2) + len(2) + "ok" + END;
        std::vector<char> buf((size_t)c.length + 16, '.');
        bool sent = false;
        std::thread server([&] { sent = peer.send(reply); });
        int32_t err = 1;
        EXPECT_EQ(qrv_lo_read(5, buf.data(), c.length, &err), c.result);
        server.join();
        EXPECT_TRUE(sent);
        EXPECT_EQ(err, c.code);
        size_t delivered = c.result > 0 ? (size_t)c.result : c.code == -9810 ? data.size() : 0;
        if (c.result >= 0 || c.code == -9810) {
            EXPECT_TRUE(std::string(buf.data(), delivered) == data.substr(0, delivered));
            EXPECT_EQ(std::string(buf.data() + delivered, buf.size() - delivered),
                      std::string(buf.size() - delivered, '.'));
        }
        EXPECT_EQ(std::string(buf.data() + c.length, 16), std::string(16, '.'));
        EXPECT_EQ(gone(), c.drops);
        if (gone()) {
            ASSERT_NO_FATAL_FAILURE(reopen(state));
            continue;
        }
        client_sent(2 + 2 + 2 + 4 + 2 + 2);
        char small[4];
        EXPECT_EQ(qrv_lo_read(5, small, 4, &err), 2);
        EXPECT_EQ(std::string(small, 2), "ok");
        client_sent(2 + 2 + 2 + 4 + 2 + 2);
        EXPECT_EQ(state->busy, 0);
    }
}

/* A write of more than two pieces: the request and its pieces are the
** golden bytes (32,000, 32,000 and an odd last piece with its pad byte),
** the count is the result and the next write, which is small, is whole
** too. */
TEST_F(UdrPeer, LargeWriteInPieces)
{
    std::string data;
    for (int32_t i = 0; i < 70001; i++) data.push_back((char)(i * 7 + (i >> 8)));
    std::string want = s16(97) + s16(2) + s16(3) + s32(70001) + s16(32000);
    for (int32_t at = 0; at < 70001; at += 32000) {
        int32_t n = 70001 - at < 32000 ? 70001 - at : 32000;
        want += s16(n) + padded(data.substr((size_t)at, (size_t)n));
    }
    want += END;
    ASSERT_TRUE(peer.send(s16(97) + s16(0) + s32(70001) + END + s16(97) + s16(0) + s32(4) + END));
    int32_t err = 1;
    EXPECT_EQ(qrv_lo_write(3, data.data(), 70001, &err), 70001);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(client_sent(want.size()) == want);
    EXPECT_EQ(qrv_lo_write(3, "abcd", 4, &err), 4);
    EXPECT_EQ(client_sent(12 + 2 + 4 + 2), s16(97) + s16(2) + s16(3) + s32(4) + s16(32000) + s16(4) + "abcd" + END);
    ASSERT_FALSE(gone());
}

TEST_F(UdrPeer, ReadRepliesMalformed)
{
    struct Case {
        const char *name;
        std::string reply;
        int32_t length;
        int32_t result;
        int32_t code;
        bool drops;
    } cases[] = {
        {"a piece past the room", s16(97) + s16(0) + s32(8) + s16(6) + "abcdef" + s16(6) + "ghijkl" + END, 8, -1, -408,
         true},
        {"a total above the request", s16(97) + s16(0) + s32(20) + s16(20) + std::string(20, 'x') + END, 8, -1, -408,
         true},
        {"a total of 0", s16(97) + s16(0) + s32(0) + s16(0) + END, 8, 0, 0, false},
        {"a negative piece", s16(97) + s16(0) + s32(8) + s16(-12004) + END, 8, -1, -9810, false},
        {"a negative total", s16(97) + s16(0) + s32(-12002) + s16(-12002) + END, 8, -1, -9810, false},
        {"an error first", s16(13) + s16(-9810) + s16(-12002) + s16(0) + counted("") + END, 8, -1, -9810, false},
        {"another code", s16(15) + END, 8, -1, -408, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char buf[16];
        memset(buf, '.', sizeof buf);
        ASSERT_TRUE(peer.send(c.reply));
        int32_t err = 1;
        EXPECT_EQ(qrv_lo_read(1, buf, c.length, &err), c.result);
        EXPECT_EQ(err, c.code);
        EXPECT_EQ(std::string(buf + c.length, sizeof buf - (size_t)c.length),
                  std::string(sizeof buf - (size_t)c.length, '.'));
        EXPECT_EQ(gone(), c.drops);
        if (gone()) { ASSERT_NO_FATAL_FAILURE(reopen(state)); }
        else { client_sent(2 + 2 + 2 + 4 + 2 + 2); }
    }
}

TEST_F(UdrPeer, WriteReplies)
{
    struct Case {
        const char *name;
        uint8_t cap1;
        std::string reply;
        int32_t result;
        int32_t code;
        int32_t count;
    } cases[] = {
        {"written", 0, s16(97) + s16(0) + s32(4) + END, 4, 0, 4},
        {"99 then 12 keeps the count", 0, s16(97) + s16(0) + s32(4) + s16(99) + s16(1) + s16(2) + s16(3) + END, 4, 0,
         4},
        {"99, 13 and 12", 0,
         s16(97) + s16(0) + s32(4) + s16(99) + s16(1) + s16(2) + s16(3) + s16(13) + s16(-271) + s16(-100) + s16(0) +
             counted("") + END,
         -1, -271, 4},
        {"refused", 0, s16(97) + s16(0) + s32(-12005) + END, -1, -9810, 0},
        {"refused with a partial count", 0x02, s16(97) + s16(0) + s32(-12005) + s32(2) + END, 2, -9810, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        conn->caps[1] = c.cap1;
        ASSERT_TRUE(peer.send(c.reply));
        int32_t err = 1;
        EXPECT_EQ(qrv_lo_write(1, "abcd", 4, &err), c.result);
        EXPECT_EQ(err, c.code);
        EXPECT_EQ(qrv_lo_write_count(), c.count);
        if (c.code == -9810) {
            EXPECT_EQ(rt_sqlca()->sqlerrd[1], -12005);
        }
        client_sent(2 + 2 + 2 + 4 + 2 + 2 + 4 + 2);
        ASSERT_FALSE(gone());
    }
}

/* ---- reply 98 ---- */

TEST(LoOpenFlags, Table)
{
    struct Row {
        int32_t wire;
        int32_t flags;
    } rows[] = {
        {0x00, OS_O_RDONLY | OS_O_BINARY},
        {0x10, OS_O_RDONLY | OS_O_BINARY},
        {0x30, OS_O_RDONLY | OS_O_BINARY},
        {0x50, OS_O_RDONLY | OS_O_BINARY},
        {0x20, OS_O_WRONLY | OS_O_CREAT | OS_O_BINARY},
        {0x24, OS_O_WRONLY | OS_O_CREAT | OS_O_TRUNC | OS_O_BINARY},
        {0x08, OS_O_RDWR | OS_O_CREAT | OS_O_BINARY},
        {0x28, OS_O_WRONLY | OS_O_CREAT | OS_O_BINARY},
        {0x0A, OS_O_RDWR | OS_O_CREAT | OS_O_APPEND | OS_O_BINARY},
        {0x21, OS_O_WRONLY | OS_O_CREAT | OS_O_EXCL | OS_O_BINARY},
        {0x90, OS_O_RDONLY | OS_O_TEXT},
        {0x02, OS_O_RDONLY | OS_O_APPEND | OS_O_CREAT | OS_O_BINARY},
    };
    for (const Row &r : rows) EXPECT_EQ(sqli_lo_open_flags(r.wire), r.flags) << std::hex << r.wire;
}

/* A run of file requests inside a qrv_lo_from_file (the server's bytes all
** scripted ahead): lookup reply, then the execution's reply carrying the
** 98 requests, the routine's value and 12. */
class LoFilePeer : public UdrPeer
{
  protected:
    std::string open_req(const std::string &name, int32_t flags, int64_t offset = 0)
    {
        bool wide = (conn->caps[1] & 0x02) != 0;
        return s16(98) + s16(0) + counted(name) + s32(0644) + s32(flags) +
               (wide ? int8w(offset) : s32((int32_t)offset)) + END;
    }
    std::string close_req() { return s16(98) + s16(1) + END; }
    std::string send_req(int32_t p, int64_t n)
    {
        bool wide = (conn->caps[1] & 0x02) != 0;
        bool n8 = (conn->caps[5] & 0x20) != 0;
        return s16(98) + s16(2) + (wide ? s32(p) : s16(p)) + (n8 ? int8w(n) : s32((int32_t)n)) + END;
    }
    /* Runs qrv_lo_from_file over the scripted requests; the client's
    ** answers (the tail of what it sent) must be want. */
    void run(const std::string &requests, const std::string &want)
    {
        rt_lo_forget_routines(state);
        EXPECT_TRUE(peer.send(s16(101) + s32(11) + END + requests + s16(103) + s16(1) + s16(2) + s16(0) +
                              s16(0x0A00) + s32(0) + END));
        EXPECT_EQ(qrv_lo_from_file(1, "f", 0x2, 0, -1), 0) << sqlcode();
        client_sent(lookup_request(rt_lo_signatures[RT_LO_SIG_FROM_FILE], 0, (conn->caps[7] & 0x02) != 0).size());
        /* 102 with its values and 12: 68 bytes (the name "f" as LVARCHAR) */
        client_sent(68);
        EXPECT_EQ(client_sent(want.size()), want);
    }
};

TEST_F(LoFilePeer, SendsAFileInPiecesAndWithALimit)
{
    std::string path = dir.path() + "/ten.bin";
    trvtest::write_file(path, "0123456789");
    run(open_req(path, 0x10) + send_req(4, -1) + close_req(),
        END + s16(106) + s32(10) + s16(106) + s16(4) + "0123" + s16(106) + s16(4) + "4567" + s16(106) + s16(2) + "89" +
            END + END);
    /* N = 5 */
    run(open_req(path, 0x10) + send_req(32000, 5) + close_req(),
        END + s16(106) + s32(5) + s16(106) + s16(5) + "01234" + std::string(1, '\0') + END + END);
    /* no open file: client error 9; P = 0: -408 */
    run(send_req(4, -1), client_error(9) + END);
    run(open_req(path, 0x10) + send_req(0, -1) + close_req(), END + client_error(-408) + END + END);
}

TEST_F(LoFilePeer, WideForms)
{
    /* 32-bit piece lengths and INT8 sizes under capability byte 1 bit 0x02,
    ** an INT8 length to send under byte 5 bit 0x20 */
    conn->caps[1] = 0x02;
    conn->caps[5] = 0x20;
    std::string path = dir.path() + "/wide.bin";
    trvtest::write_file(path, "0123456789");
    run(open_req(path, 0x10) + send_req(4, -1) + close_req(),
        END + s16(106) + int8w(10) + s16(106) + s32(4) + "0123" + s16(106) + s32(4) + "4567" + s16(106) + s32(2) +
            "89" + END + END);
    std::string out = dir.path() + "/wide_out.bin";
    run(open_req(out, 0x24) + s16(98) + s16(3) + s16(107) + s16(3) + padded("abc") + END + close_req(),
        END + s16(107) + int8w(3) + END + END);
}

TEST_F(LoFilePeer, SendsAPipeUntilAnEmptyPiece)
{
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        std::ofstream f(fifo, std::ios::binary);
        f << "pipe!";
    });
    run(open_req(fifo, 0x10) + send_req(4, -1) + close_req(),
        END + s16(106) + s32(-1) + s16(106) + s16(4) + "pipe" + s16(106) + s16(1) + padded("!") + s16(106) + s16(0) +
            END + END);
    writer.join();
}

TEST_F(LoFilePeer, ReceivesIntoAFileAndDropsAfterAFailure)
{
    std::string path = dir.path() + "/recv.bin";
    std::string pieces = s16(107) + s16(3) + padded("abc") + s16(107) + s16(4) + "defg" + END;
    run(open_req(path, 0x24) + s16(98) + s16(3) + pieces + close_req(), END + s16(107) + s32(7) + END + END);
    std::ifstream f(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), "abcdefg");
    /* a file open for reading only: the first write fails, the rest of the
    ** pieces are read and dropped, the answer is the error, and the next
    ** request is read in step */
    run(open_req(path, 0x10) + s16(98) + s16(3) + pieces + close_req(), END + client_error(OS_EBADF) + END + END);
}

/* Many pieces (more than one gathered write): the file holds every byte in
** order, odd pieces without their pad; into a device that takes nothing
** the failure comes after some pieces, the rest are read and dropped, the
** answer is the error, and the next request is read in step. */
TEST_F(LoFilePeer, ReceivesManyPiecesInGatheredWrites)
{
    std::string path = dir.path() + "/many.bin";
    std::string data, pieces;
    for (int32_t i = 0; i < 23; i++) {
        int32_t n = i % 3 == 0 ? 32000 : i % 3 == 1 ? 7 : 30001;
        std::string piece;
        for (int32_t j = 0; j < n; j++) piece.push_back((char)('A' + (data.size() + (size_t)j) % 26));
        data += piece;
        pieces += s16(107) + s16(n) + padded(piece);
    }
    pieces += END;
    std::string requests = open_req(path, 0x24) + s16(98) + s16(3) + pieces + close_req();
    bool sent = false;
    std::thread server([&] {
        sent = peer.send(s16(101) + s32(11) + END + requests + s16(103) + s16(1) + s16(2) + s16(0) + s16(0x0A00) +
                         s32(0) + END);
    });
    rt_lo_forget_routines(state);
    EXPECT_EQ(qrv_lo_from_file(1, "f", 0x2, 0, -1), 0) << sqlcode();
    server.join();
    EXPECT_TRUE(sent);
    client_sent(lookup_request(rt_lo_signatures[RT_LO_SIG_FROM_FILE], 0, false).size() + 68);
    std::string want = END + s16(107) + s32((int32_t)data.size()) + END + END;
    EXPECT_EQ(client_sent(want.size()), want);
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()) == data);

    requests = open_req("/dev/full", 0x24) + s16(98) + s16(3) + pieces + close_req();
    std::thread again([&] {
        sent = peer.send(s16(101) + s32(11) + END + requests + s16(103) + s16(1) + s16(2) + s16(0) + s16(0x0A00) +
                         s32(0) + END);
    });
    rt_lo_forget_routines(state);
    EXPECT_EQ(qrv_lo_from_file(1, "f", 0x2, 0, -1), 0) << sqlcode();
    again.join();
    EXPECT_TRUE(sent);
    client_sent(lookup_request(rt_lo_signatures[RT_LO_SIG_FROM_FILE], 0, false).size() + 68);
    want = END + client_error(OS_ENOSPC) + END + END;
    EXPECT_EQ(client_sent(want.size()), want);
    ASSERT_FALSE(gone());
}

TEST_F(LoFilePeer, MalformedRequestsAreRefused)
{
    /* a 600-byte name: read and refused, nothing opened */
    std::string name(600, 'n');
    run(open_req(name, 0x24) + close_req(), client_error(-408) + END + END);
    /* a negative piece length: protocol error */
    std::string path = dir.path() + "/neg.bin";
    EXPECT_TRUE(peer.send(s16(101) + s32(11) + END + open_req(path, 0x24) + s16(98) + s16(3) + s16(107) + s16(-4) +
                          END));
    rt_lo_forget_routines(state);
    EXPECT_EQ(qrv_lo_from_file(1, "f", 0x2, 0, -1), -408);
    EXPECT_TRUE(gone());
}

TEST_F(UdrPeer, FileRequestOutsideAFileOperationTouchesNoFile)
{
    std::string path = dir.path() + "/never.bin";
    ASSERT_TRUE(peer.send(s16(98) + s16(0) + counted(path) + s32(0644) + s32(0x24) + s32(0) + END + END));
    rt_statement_t ctx;
    memset(&ctx, 0, sizeof ctx);
    rt_clear_sqlca(state);
    EXPECT_EQ(sqli_read_reply(&ctx, 0, state), 0);
    EXPECT_EQ(client_sent(2 + 10 + 2), END + client_error(-408) + END);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(LoFilePeer, ClientErrorForms)
{
    conn->caps[7] = 0x02;
    run(send_req(4, -1), client_error(9, true) + END);
}

} // namespace
