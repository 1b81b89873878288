/*
** Input values on the wire over a real association: message 5 and message
** 33 written by the encoders and compared, byte for byte, with the value
** layouts written by hand (the peer keeps what the client sent). Every row
** of the value table, NULL and not NULL, with and without names; the
** decimal-float mode; character lengths bounded by the declared length;
** collection and row variables as their value images; values refused
** before a byte is written; the size stripping of type
** names and the type-support test.
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "locale/core/gl_cvo.h"
#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/tests/coll_images.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/sqli_values.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "testsupport/sqli_golden.h"

namespace
{

using namespace sqlitest;

using sqligolden::hex;

/* One value: wire type, optional names, indicator, precision word, value. */
std::string val(int wire, int prec, const std::string &value) { return s16(wire) + s16(0) + s16(prec) + value; }
std::string null_val(int wire) { return s16(wire) + s16(-1) + s16(0); }

class SqliValues : public SqliCurrent
{
  protected:
    sqlvar var{};
    int16_t ind = 0;

    void SetUp() override
    {
        SqliCurrent::SetUp();
        s->data_mode = 1;
    }

    /* Message 5 of the one variable: what reached the peer. */
    std::string send_one(sqlvar *v, int32_t expect_rc = 0)
    {
        sqlda da{};
        da.sqld = 1;
        da.sqlvarp = v;
        rt_clear_sqlca(state);
        uint8_t *before = s->send_cursor;
        int32_t rc = sqli_put_bind_values(5, &da, nullptr, state);
        EXPECT_EQ(rc, expect_rc);
        if (rc != 0 && rc != SQLI_E_CHAR_TOO_LONG) {
            EXPECT_EQ(s->send_cursor, before) << "no byte of a refused message";
            return "";
        }
        size_t n = (size_t)(s->send_cursor - s->send_start);
        EXPECT_EQ(sqli_flush(s), 0);
        return client_sent(n);
    }
    sqlvar make(int type, int32_t len, void *data, int16_t *indp = nullptr)
    {
        sqlvar v{};
        v.sqltype = (int16_t)type;
        v.sqllen = len;
        v.sqlvalue = static_cast<char *>(data);
        v.sqlnull = indp;
        return v;
    }
    static std::string msg5(const std::string &value) { return s16(5) + s16(1) + value; }
};

/* The value table: one row per SQL type, by host type. */
TEST_F(SqliValues, ValueTable)
{
    int32_t i32 = 7;
    int16_t i16 = -2;
    int64_t i64 = 5;
    double f64 = 1.5;
    float f32 = 2.0f;
    char chars10[10] = {'a', 'b', 'c', 0};
    char twenty[21] = "abcdefghijklmnopqrst";
    char unterminated[4] = {'w', 'x', 'y', 'z'};
    char fixed[5] = {'a', 'b', ' ', ' ', ' '};
    char str[] = "hello";
    char vchar[10] = "xy";
    char boolean = 1;
    int32_t date = 45000;
    int64_t big = 0x0102030405060708LL;
    qrv_int8_t i8 = {5, 0, 1};
    dec_t d;
    ASSERT_EQ(dec_from_double(12.5, &d), 0);
    struct Row {
        const char *what;
        sqlvar v;
        std::string bytes;
    } rows[] = {
        {"INTEGER", make(HOST_INT, 4, &i32), val(2, 0x0A00, s32(7))},
        {"INTEGER from 8 bytes", make(HOST_LONG, 8, &i64), val(2, 0x0A00, s32(5))},
        {"SMALLINT", make(HOST_SHORT, 2, &i16), val(1, 0x0500, s16(-2))},
        {"DATE", make(HOST_DATE, 4, &date), val(7, 0x0A00, s32(45000))},
        {"FLOAT", make(HOST_DOUBLE, 8, &f64), val(3, 0, hex("3F F8 00 00 00 00 00 00"))},
        {"SMALLFLOAT", make(HOST_FLOAT, 4, &f32), val(4, 0, hex("40 00 00 00"))},
        {"DECIMAL 12.5", make(HOST_DECIMAL, 0, &d), val(5, dec_precision_scale_raw(&d), s16(3) + hex("C1 0C 32 00"))},
        {"CHAR 10 holding abc", make(HOST_CHAR, 10, chars10), val(0, 0, counted("abc"))},
        {"CHAR 10 holding 20", make(HOST_CHAR, 10, twenty), val(0, 0, counted("abcdefghij"))},
        {"CHAR unterminated", make(HOST_CHAR, 4, unterminated), val(0, 0, counted("wxyz"))},
        {"fixed CHAR", make(HOST_FIXCHAR, 5, fixed), val(0, 0, counted("ab   "))},
        {"string", make(HOST_STRING, 0, str), val(0, 0, counted("hello"))},
        {"VARCHAR", make(HOST_VARCHAR, 10, vchar), val(13, 0, counted("xy"))},
        {"INT8", make(HOST_INT8, 10, &i8), val(17, 0x1300, s16(1) + s32(5) + s32(0))},
        {"BIGINT", make(HOST_BIGINT, 8, &big), val(52, 0x1300, hex("01 02 03 04 05 06 07 08"))},
        {"BOOLEAN", make(HOST_BOOLEAN, 1, &boolean), val(45, 0, s32(1) + hex("01 00"))},
        {"LVARCHAR", make(HOST_LVARCHAR, 20, str), val(43, 0, s32(5) + padded("hello"))},
        {"LVARCHAR sqllen 1", make(HOST_LVARCHAR, 1, str), val(43, 0, s32(1) + padded("h"))},
    };
    for (Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(send_one(&row.v), msg5(row.bytes));
        EXPECT_EQ(state->busy, 0);
    }
}

/* NULL by indicator and by the NULL pattern; indicator 0 on an empty
** character array is not NULL. */
TEST_F(SqliValues, NullValues)
{
    int32_t i32 = 7, nul = INT32_MIN;
    char empty[4] = {0};
    int16_t minus = -1, zero = 0;
    struct Row {
        const char *what;
        sqlvar v;
        std::string bytes;
    } rows[] = {
        {"INTEGER indicator -1", make(HOST_INT, 4, &i32, &minus), null_val(2)},
        {"INTEGER NULL pattern, indicator 0", make(HOST_INT, 4, &nul, &zero), null_val(2)},
        {"INTEGER NULL pattern, no indicator", make(HOST_INT, 4, &nul), null_val(2)},
        {"empty CHAR, indicator 0", make(HOST_CHAR, 4, empty, &zero), val(0, 0, s16(0))},
        {"empty CHAR, no indicator", make(HOST_CHAR, 4, empty), null_val(0)},
    };
    for (Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(send_one(&row.v), msg5(row.bytes));
    }
}

/* The NULL test of a value without indicator against is_null_value, the
** general one: such a value goes as the same message as the value with
** indicator -1 when is_null_value finds the type's NULL pattern in it, else
** as the value with indicator 1 (never NULL), refused alike. Over every
** host type the encoder tests inline and a few it leaves to the general
** one: each type's NULL pattern, the pattern with each byte changed, all
** zeros, all ones and random bytes (DECIMAL and MONEY: values of every
** sign word). */
TEST_F(SqliValues, NullPatternsAsTheGeneralTestFindsThem)
{
    struct Kind {
        int type;
        int32_t size;
    };
    const Kind kinds[] = {
        {HOST_CHAR, 8},    {HOST_FIXCHAR, 8}, {HOST_STRING, 8},  {HOST_VARCHAR, 8},
        {HOST_SHORT, 2},   {HOST_INT, 4},     {HOST_DATE, 4},    {HOST_FLOAT, 4},
        {HOST_DOUBLE, 8},  {HOST_INT8, (int32_t)sizeof(qrv_int8_t)}, {HOST_BIGINT, 8},
        {HOST_LONG, 8},    {HOST_BOOLEAN, 1}, {HOST_DECIMAL, (int32_t)sizeof(dec_t)},
        {HOST_MONEY, (int32_t)sizeof(dec_t)},
    };
    /* The message of the one variable v and the encoder's answer. */
    auto message = [&](sqlvar *v, int32_t *rc) {
        sqlda da{};
        da.sqld = 1;
        da.sqlvarp = v;
        rt_clear_sqlca(state);
        uint8_t *before = s->send_cursor;
        *rc = sqli_put_bind_values(5, &da, nullptr, state);
        if (s->send_cursor == before) return std::string();
        size_t n = (size_t)(s->send_cursor - s->send_start);
        EXPECT_EQ(sqli_flush(s), 0);
        return client_sent(n);
    };
    std::mt19937 rng(79);
    int nulls = 0, values = 0;
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.type);
        /* the bytes after the value stay 0: a text ends there */
        alignas(16) uint8_t mem[64];
        std::vector<std::vector<uint8_t>> patterns;
        bool dec = k.type == HOST_DECIMAL || k.type == HOST_MONEY;
        if (dec) {
            for (double x : {0.0, 12.5, -3.0, 1e20}) {
                for (int sign : {-1, 0, 1}) {
                    dec_t d;
                    ASSERT_EQ(dec_from_double(x, &d), 0);
                    d.sign = (int16_t)sign;
                    const uint8_t *b = reinterpret_cast<const uint8_t *>(&d);
                    patterns.emplace_back(b, b + sizeof d);
                }
            }
            memset(mem, 0, sizeof mem);
            set_null_value(k.type, mem);
            patterns.emplace_back(mem, mem + k.size);
        } else {
            memset(mem, 0, sizeof mem);
            set_null_value(k.type, mem);
            std::vector<uint8_t> null_form(mem, mem + k.size);
            patterns.push_back(null_form);
            for (int32_t i = 0; i < k.size; i++) {
                for (uint8_t flip : {0x01, 0x80}) {
                    std::vector<uint8_t> p = null_form;
                    p[(size_t)i] ^= flip;
                    patterns.push_back(p);
                }
            }
            patterns.emplace_back((size_t)k.size, 0x00);
            patterns.emplace_back((size_t)k.size, 0xFF);
            for (int r = 0; r < 20; r++) {
                std::vector<uint8_t> p((size_t)k.size);
                for (uint8_t &b : p) b = (uint8_t)rng();
                patterns.push_back(p);
            }
        }
        for (const std::vector<uint8_t> &p : patterns) {
            memset(mem, 0, sizeof mem);
            memcpy(mem, p.data(), p.size());
            bool general = is_null_value(k.type, mem) != 0;
            (general ? nulls : values)++;
            sqlvar bare = make(k.type, k.size, mem);
            int32_t rc = 0;
            std::string got = message(&bare, &rc);
            int16_t said = general ? -1 : 1;
            sqlvar told = make(k.type, k.size, mem, &said);
            int32_t want_rc = 0;
            std::string want = message(&told, &want_rc);
            std::string shown;
            for (uint8_t b : p) shown += "0123456789abcdef"[b >> 4], shown += "0123456789abcdef"[b & 15];
            EXPECT_EQ(rc, want_rc) << shown;
            EXPECT_EQ(got, want) << shown;
        }
    }
    EXPECT_GT(nulls, 15);
    EXPECT_GT(values, 300);
}

/* The decimal-float mode: a FLOAT goes as the DECIMAL made of it. */
TEST_F(SqliValues, DecimalFloatMode)
{
    conn->sqlwarn4 = 1;
    double f64 = 1.5;
    sqlvar v = make(HOST_DOUBLE, 8, &f64);
    dec_t d;
    ASSERT_EQ(dec_from_double(1.5, &d), 0);
    EXPECT_EQ(send_one(&v), msg5(val(5, dec_precision_scale_raw(&d), s16(3) + hex("C1 01 32 00"))));
    conn->sqlwarn4 = 0;
}

/* A DECIMAL of 17 digit pairs goes as the NULL DECIMAL and is rewritten. */
TEST_F(SqliValues, DecimalOutOfRange)
{
    dec_t d;
    memset(&d, 0, sizeof d);
    d.ndigits = 17;
    d.sign = 1;
    sqlvar v = make(HOST_DECIMAL, 0, &d);
    std::string got = send_one(&v);
    EXPECT_EQ(d.ndigits, 0);
    EXPECT_EQ(d.sign, -1);
    ASSERT_GE(got.size(), 12u);
    EXPECT_EQ(got.substr(0, 8), s16(5) + s16(1) + s16(5) + s16(0));
    EXPECT_EQ(got.substr(10, 2), s16(1)) << "one stored byte";
}

/* Names with capability byte 0 bit 0x20: opaque values carry owner and
** type name, "blob" and "clob" standing in for a missing type name. */
TEST_F(SqliValues, Names)
{
    conn->caps[0] = 0x20;
    char bytes4[4] = {1, 2, 3, 4};
    sqlvar fixed = make(41, 4, bytes4);
    fixed.sqlextid = 10;
    EXPECT_EQ(send_one(&fixed), msg5(s16(44) + counted("") + counted("blob") + s16(0) + s16(0) + s32(4) + hex("01020304")));

    char data[] = "abc";
    rt_var_desc_t vd = {0, 3, 8, data};
    sqlvar var = make(40, 0, &vd);
    var.sqlextid = 11;
    EXPECT_EQ(send_one(&var), msg5(s16(44) + counted("") + counted("clob") + s16(0) + s16(0) + s32(3) + padded("abc")));

    char own[] = "me", tn[] = "point";
    var.sqlextid = 3000;
    var.sqlextowner = own;
    var.sqlextownerlen = 2;
    var.sqlextname = tn;
    var.sqlextnamelen = 5;
    EXPECT_EQ(send_one(&var), msg5(s16(44) + counted("me") + counted("point") + s16(0) + s16(0) + s32(3) + padded("abc")));

    /* A built-in type carries no names. */
    int32_t i32 = 9;
    sqlvar n = make(HOST_INT, 4, &i32);
    EXPECT_EQ(send_one(&n), msg5(val(2, 0x0A00, s32(9))));
    conn->caps[0] = 0;
}

/* A collection or row variable goes as wire type 44 with precision word 0
** and its value image: length word, type description with names 18 or
** 128 bytes wide by the connection's identifiers, handle, data length,
** flags, data, and a pad byte after an odd length. Its type text is the
** type name when names travel. */
TEST_F(SqliValues, CollectionImage)
{
    using colltest::image;
    using colltest::Type;
    const Type set_int{{{0, SQL_SET}, {1, SQL_INTEGER | 0x100, 4}}};
    colltest::VarImage vi;
    vi.add("ab");
    vi.add("");
    vi.add("xyz");
    const Type set_vc{{{0, SQL_SET}, {1, SQL_VARCHAR, 10}}};
    const Type row{{{0, SQL_ROW}, {1, SQL_INTEGER, 4, "a"}, {1, SQL_CHAR, 5, "b"}}};
    colltest::VarImage ri;
    ri.add(colltest::ints({7}));
    ri.add("hello");
    struct Case {
        const char *what;
        int host;
        Type type;
        std::string data;
        bool long_ids;
        const char *type_text; /* names sent when not null */
        bool pad;
    } cases[] = {
        {"SET of INTEGER, short identifiers", HOST_COLLECTION, set_int, colltest::ints({1, 2, 3}), false, nullptr,
         false},
        {"SET of INTEGER, long identifiers", HOST_COLLECTION, set_int, colltest::ints({1, 2, 3}), true, nullptr,
         false},
        {"SET of VARCHAR, odd length", HOST_COLLECTION, set_vc, vi.finish(), false, nullptr, true},
        {"SET of INTEGER with names", HOST_COLLECTION, set_int, colltest::ints({4}), false, "set(integer not null)",
         false},
        {"ROW with names, odd length", HOST_ROW, row, ri.finish(), true, "row(a integer, b char(5))", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        coll_desc_t d = {};
        const std::string img = image(c.type, c.long_ids, true, c.data);
        ASSERT_EQ(coll_typeinfo_decode(reinterpret_cast<const uint8_t *>(img.data()), (int32_t)img.size(), &d, 1,
                                       c.long_ids ? 1 : 0, 0, nullptr),
                  0);
        conn->caps[0] = c.type_text != nullptr ? 0x20 : 0;
        conn->caps[1] = c.long_ids ? 0x20 : 0;
        sqlvar v = make(c.host, (int32_t)sizeof d, &d);
        std::string names = c.type_text != nullptr ? counted("") + counted(c.type_text) : "";
        std::string want = image(c.type, c.long_ids, true, c.data);
        EXPECT_EQ(((want.size() - 4) & 1) != 0, c.pad);
        if (c.pad) want += std::string(1, '\0');
        EXPECT_EQ(send_one(&v), msg5(s16(44) + names + s16(0) + s16(0) + want));
        EXPECT_EQ(state->busy, 0);

        /* NULL by its indicator and by the descriptor's NULL mark. */
        int16_t minus = -1;
        v.sqlnull = &minus;
        EXPECT_EQ(send_one(&v), msg5(s16(44) + names + s16(-1) + s16(0)));
        v.sqlnull = nullptr;
        d.cl_flags |= COLL_ISNULL;
        EXPECT_EQ(send_one(&v), msg5(s16(44) + names + s16(-1) + s16(0)));
        coll_desc_reset(&d);
    }
    conn->caps[0] = conn->caps[1] = 0;
}

/* A collection variable edited through its change log goes with the
** edits merged; one marked NULL under a positive indicator in the NULL
** shape; one without a type description is refused before a byte
** is written, also when sent alone. */
TEST_F(SqliValues, CollectionEditedAndRefused)
{
    const colltest::Type list{{{0, SQL_LIST}, {1, SQL_INTEGER | 0x100, 4}}};
    const std::string img = colltest::image(list, false, true, colltest::ints({1, 2, 3}));
    coll_desc_t d = {};
    ASSERT_EQ(coll_typeinfo_decode(reinterpret_cast<const uint8_t *>(img.data()), (int32_t)img.size(), &d, 1, 0, 0,
                                   nullptr),
              0);
    const uint8_t nine[4] = {0, 0, 0, 9};
    ASSERT_EQ(qrv_coll_insert(&d, nine, 4, 2), 0);
    ASSERT_NE(d.cl_log, nullptr);
    sqlvar v = make(HOST_COLLECTION, (int32_t)sizeof d, &d);
    std::string got = send_one(&v);
    EXPECT_EQ(d.cl_log, nullptr) << "merged into the image";
    EXPECT_EQ(got, msg5(s16(44) + s16(0) + s16(0) +
                        colltest::image(list, false, true, colltest::ints({1, 9, 2, 3}))));

    /* Marked NULL but called not NULL by a positive indicator: the image's
    ** fixed NULL shape (no type, one zero entry, no data). */
    d.cl_flags |= COLL_ISNULL;
    int16_t one = 1;
    v.sqlnull = &one;
    EXPECT_EQ(send_one(&v), msg5(s16(44) + s16(0) + s16(0) + colltest::w32(122) + std::string(110, '\0') +
                                 colltest::w32(0) + colltest::w32(0) + colltest::w32(COLL_ISNULL)));
    coll_desc_reset(&d);

    /* No type description: the checks refuse it in message 5, the value
    ** encoder when it is sent alone. */
    coll_desc_t bare = {};
    sqlvar b = make(HOST_COLLECTION, (int32_t)sizeof bare, &bare);
    send_one(&b, -1815);
    rt_clear_sqlca(state);
    uint8_t *before = s->send_cursor;
    EXPECT_EQ(sqli_put_hostvar(&b, 0, nullptr, state), COLL_E_IMAGE);
    EXPECT_EQ(s->send_cursor, before);
    EXPECT_EQ(rt_sqlca()->sqlcode, COLL_E_IMAGE);
}

/* Values refused before a byte is written. */
TEST_F(SqliValues, Refused)
{
    float inf = std::numeric_limits<float>::infinity();
    double nan = std::nan("");
    sqlvar sf = make(HOST_FLOAT, 4, &inf);
    send_one(&sf, SQLI_E_SMALLFLOAT_VALUE);
    EXPECT_EQ(rt_sqlca()->sqlcode, -1222);
    sqlvar df = make(HOST_DOUBLE, 8, &nan);
    send_one(&df, SQLI_E_FLOAT_VALUE);
    EXPECT_EQ(rt_sqlca()->sqlcode, -1223);

    char bytes4[4] = {0};
    sqlvar neg = make(41, -1, bytes4);
    send_one(&neg, SQLI_E_BAD_HOSTVAR);
    rt_var_desc_t vd = {0, 10, 4, bytes4};
    sqlvar over = make(40, 0, &vd);
    send_one(&over, SQLI_E_BAD_HOSTVAR);

    int64_t wide = 1LL << 40;
    sqlvar w = make(HOST_LONG, 8, &wide);
    send_one(&w, SQLI_E_INT_RANGE);

    /* A text the database code set cannot hold (UTF-8 client, 8859-1
    ** database): the conversion's error, nothing written. */
    CvoConverter *cv = nullptr;
    ASSERT_GE(rt_cv_load(&cv, "en_US.819", "en_US.utf8"), 0);
    rt_locale_state_t *ls = rt_thread_locale_state();
    CvoConverter *saved = ls->client_to_db;
    ls->client_to_db = cv;
    char text[] = "a\xFF\xFE";
    sqlvar c = make(HOST_STRING, 0, text);
    sqlda da{};
    da.sqld = 1;
    da.sqlvarp = &c;
    uint8_t *before = s->send_cursor;
    EXPECT_LT(sqli_put_bind_values(5, &da, nullptr, state), 0);
    EXPECT_EQ(s->send_cursor, before);
    /* A text it can hold is converted. */
    char latin[] = "\xC3\xA9";
    sqlvar l = make(HOST_STRING, 0, latin);
    EXPECT_EQ(send_one(&l), msg5(val(0, 0, counted("\xE9"))));
    ls->client_to_db = saved;
    gl_cv_unload(cv);
}

/* A message is written straight behind the send cursor while the send
** buffer has its room; one that outgrows the room moves on in scratch memory
** and goes out the same, whatever the room left (none, a byte, part of a
** value, exactly the message, more). A value refused past the end of the
** room leaves no byte of the message either way. */
TEST_F(SqliValues, MessageAcrossTheEndOfTheSendBuffer)
{
    int32_t i32 = 7;
    int16_t i16 = -2;
    char text[] = "across the end of the buffer";
    dec_t d;
    ASSERT_EQ(dec_from_double(12.5, &d), 0);
    int64_t wide = 1LL << 40;
    sqlvar v[5] = {make(HOST_INT, 4, &i32), make(HOST_SHORT, 2, &i16), make(HOST_STRING, 0, text),
                   make(HOST_DECIMAL, 0, &d), make(HOST_LONG, 8, &wide)};
    const std::string msg = s16(5) + s16(4) + val(2, 0x0A00, s32(7)) + val(1, 0x0500, s16(-2)) +
                            val(0, 0, counted(text)) + val(5, dec_precision_scale_raw(&d), s16(3) + hex("C1 0C 32 00"));
    sqlda da{};
    da.sqlvarp = v;
    const int32_t rooms[] = {1, 3, 9, 20, (int32_t)msg.size() - 1, (int32_t)msg.size(), (int32_t)msg.size() + 1, 300};
    for (int32_t room : rooms) {
        for (bool refused : {false, true}) {
            SCOPED_TRACE(std::to_string(room) + (refused ? " refused" : ""));
            ASSERT_EQ(sqli_flush(s), 0);
            ASSERT_GT(s->send_room, room);
            std::string filler((size_t)(s->send_room - room), 'f');
            ASSERT_EQ(sqli_put_bytes(filler.data(), (int32_t)filler.size(), s), 0);
            ASSERT_EQ(s->send_room, room);
            da.sqld = refused ? 5 : 4;
            rt_clear_sqlca(state);
            uint8_t *before = s->send_cursor;
            EXPECT_EQ(sqli_put_bind_values(5, &da, nullptr, state), refused ? SQLI_E_INT_RANGE : 0);
            if (refused) {
                EXPECT_EQ(s->send_cursor, before);
                EXPECT_EQ(s->send_room, room);
            }
            ASSERT_EQ(sqli_flush(s), 0);
            EXPECT_EQ(client_sent(filler.size() + (refused ? 0 : msg.size())), filler + (refused ? "" : msg));
        }
    }
}

/* The quick loop of lists of the common host types against the general
** loop, over random lists: 1 to 12 values of the quick loop's types and a
** few of other types (which send the list the general way); NULL by
** indicator -1 or -2, not by 0 or 1, by the type's NULL pattern, by no
** data; texts of
** every length up to and at their declared length (an unterminated fixed
** array, odd and even lengths, empty); decimals of every size and one no
** stored form holds; floats, some not finite; with and without the
** decimal-float mode and the names capability. Each list is sent with the quick loop on
** and off from the same bytes: the same message and the same answer; and
** again with the send buffer's room ending inside the message. */
TEST_F(SqliValues, QuickLoopAgainstTheGeneralLoop)
{
    std::mt19937 rng(82);
    auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
    const int quick[] = {HOST_CHAR,  HOST_FIXCHAR, HOST_STRING, HOST_VARCHAR, HOST_SHORT,   HOST_INT,
                         HOST_DATE,  HOST_FLOAT,   HOST_DOUBLE, HOST_DECIMAL, HOST_MONEY,   HOST_INT8};
    const int other[] = {HOST_LONG, HOST_BIGINT, HOST_BOOLEAN, SQL_INTEGER};
    struct Slot {
        alignas(16) uint8_t mem[64];
        int16_t ind;
    };
    Slot slots[12], kept[12];
    sqlvar vars[12];
    /* The list's message as the peer got it, and the encoder's answer. */
    auto message = [&](sqlda *da, int32_t *rc) {
        rt_clear_sqlca(state);
        uint8_t *before = s->send_cursor;
        *rc = sqli_put_bind_values(5, da, nullptr, state);
        if (s->send_cursor == before) return std::string();
        size_t n = (size_t)(s->send_cursor - s->send_start);
        EXPECT_EQ(sqli_flush(s), 0);
        return client_sent(n);
    };
    int quick_lists = 0, general_lists = 0;
    for (int round = 0; round < 1000; round++) {
        SCOPED_TRACE(round);
        conn->caps[0] = pick(3) == 0 ? 0x20 : 0;
        conn->sqlwarn4 = pick(5) == 0 ? 1 : 0;
        int32_t n = 1 + pick(12);
        bool all_quick = true;
        for (int32_t i = 0; i < n; i++) {
            Slot &sl = slots[i];
            memset(&sl, 0, sizeof sl);
            bool q = pick(8) != 0;
            int type = q ? quick[pick(12)] : other[pick(4)];
            all_quick = all_quick && q;
            int32_t len = 0;
            switch (type) {
            case HOST_CHAR:
            case HOST_VARCHAR:
            case HOST_FIXCHAR:
            case HOST_STRING: {
                len = 1 + pick(40);
                int32_t k = pick(len + 1);
                for (int32_t j = 0; j < k; j++) sl.mem[j] = (uint8_t)('a' + pick(26));
                if (pick(10) == 0) sl.mem[0] = 0;
                if (type == HOST_STRING && pick(2) == 0) len = 0;
                break;
            }
            case HOST_SHORT: {
                int16_t x = pick(6) == 0 ? INT16_MIN : (int16_t)rng();
                memcpy(sl.mem, &x, 2);
                len = 2;
                break;
            }
            case HOST_INT:
            case HOST_DATE: {
                int32_t x = pick(6) == 0 ? INT32_MIN : (int32_t)rng();
                memcpy(sl.mem, &x, 4);
                len = 4;
                break;
            }
            case HOST_FLOAT:
            case HOST_DOUBLE: {
                double x = ((double)(int32_t)rng()) / (1 + pick(1000));
                if (pick(4) == 0) x = pick(2) == 0 ? std::numeric_limits<double>::infinity() : std::nan("");
                len = type == HOST_FLOAT ? 4 : 8;
                if (pick(6) == 0) {
                    memset(sl.mem, 0xFF, (size_t)len);
                } else if (type == HOST_FLOAT) {
                    float f = (float)x;
                    memcpy(sl.mem, &f, 4);
                } else {
                    memcpy(sl.mem, &x, 8);
                }
                break;
            }
            case HOST_DECIMAL:
            case HOST_MONEY: {
                dec_t d;
                double x = ((double)(int64_t)((uint64_t)rng() << 20 | rng())) / std::pow(10.0, pick(12));
                ASSERT_EQ(dec_from_double(x, &d), 0);
                if (pick(6) == 0) dec_set_null(&d);
                if (pick(12) == 0) d.ndigits = 20; /* no stored form holds it */
                memcpy(sl.mem, &d, sizeof d);
                len = pick(2) == 0 ? 0 : (int32_t)sizeof d;
                break;
            }
            case HOST_INT8: {
                qrv_int8_t x;
                int8_from_long8((int64_t)((uint64_t)rng() << 32 | rng()), &x);
                if (pick(6) == 0) x.sign = 0;
                memcpy(sl.mem, &x, sizeof x);
                len = (int32_t)sizeof x;
                break;
            }
            default: {
                uint64_t x = pick(2) == 0 ? (uint64_t)pick(1000) : ((uint64_t)rng() << 32 | rng());
                memcpy(sl.mem, &x, 8);
                len = type == HOST_BOOLEAN ? 1 : type == SQL_INTEGER ? 4 : 8;
                break;
            }
            }
            int choice = pick(10);
            sl.ind = (int16_t)(choice == 0 ? -1 : choice == 1 ? 0 : choice == 2 ? -2 : 1);
            vars[i] = make(type, len, sl.mem, choice <= 3 ? &sl.ind : nullptr);
            if (pick(50) == 0) vars[i].sqlvalue = nullptr;
        }
        (all_quick ? quick_lists : general_lists)++;
        sqlda da{};
        da.sqld = n;
        da.sqlvarp = vars;
        memcpy(kept, slots, sizeof slots);
        int32_t rc_quick = 0, rc_general = 0;
        std::string with_quick = message(&da, &rc_quick);
        int32_t code_quick = rt_sqlca()->sqlcode;
        memcpy(slots, kept, sizeof slots);
        sqli_values_quick_set(0);
        std::string without = message(&da, &rc_general);
        sqli_values_quick_set(1);
        EXPECT_EQ(rc_quick, rc_general);
        EXPECT_EQ(code_quick, rt_sqlca()->sqlcode);
        ASSERT_EQ(with_quick, without);
        if (rc_quick != 0 || with_quick.empty()) continue;
        /* the send buffer's room ending inside the message */
        memcpy(slots, kept, sizeof slots);
        ASSERT_EQ(sqli_flush(s), 0);
        int32_t room = 1 + pick((int)with_quick.size());
        ASSERT_GT(s->send_room, room);
        std::string filler((size_t)(s->send_room - room), 'f');
        ASSERT_EQ(sqli_put_bytes(filler.data(), (int32_t)filler.size(), s), 0);
        rt_clear_sqlca(state);
        EXPECT_EQ(sqli_put_bind_values(5, &da, nullptr, state), 0);
        ASSERT_EQ(sqli_flush(s), 0);
        ASSERT_EQ(client_sent(filler.size() + with_quick.size()), filler + with_quick);
    }
    conn->caps[0] = 0;
    conn->sqlwarn4 = 0;
    EXPECT_GT(quick_lists, 100);
    EXPECT_GT(general_lists, 100);
}

/* CHAR values above 32,767 bytes are cut; -1279 with sqlwarn2. */
TEST_F(SqliValues, CharLimit)
{
    std::string big(40000, 'q');
    sqlvar v = make(HOST_STRING, 0, big.data());
    sqlda da{};
    da.sqld = 1;
    da.sqlvarp = &v;
    const std::string head = s16(5) + s16(1) + s16(0) + s16(0) + s16(0) + s16(32767);
    for (int warn2 = 0; warn2 < 2; warn2++) {
        SCOPED_TRACE(warn2);
        conn->sqlwarn2 = (int16_t)warn2;
        rt_clear_sqlca(state);
        EXPECT_EQ(sqli_put_bind_values(5, &da, nullptr, state), warn2 ? SQLI_E_CHAR_TOO_LONG : 0);
        ASSERT_EQ(sqli_flush(s), 0);
        std::string got = client_sent(12 + 32768);
        EXPECT_EQ(got.substr(0, 12), head);
        EXPECT_EQ(got.substr(12), std::string(32767, 'q') + std::string(1, '\0')) << "still sent, cut";
    }
    conn->sqlwarn2 = 0;
}

/* Message 33 from value records. */
TEST_F(SqliValues, ValuesRequest)
{
    rt_value_t r[2];
    memset(r, 0, sizeof r);
    r[0].type = SQL_INTEGER;
    r[0].encoded_length = 0x0A00;
    r[0].v.i32 = 42;
    r[1].type = SQL_CHAR;
    r[1].indicator = -1;
    rt_clear_sqlca(state);
    ASSERT_EQ(sqli_put_values_request(3, 2, r, state), 0);
    size_t n = (size_t)(s->send_cursor - s->send_start);
    ASSERT_EQ(sqli_flush(s), 0);
    EXPECT_EQ(client_sent(n), s16(33) + s16(3) + s16(2) + val(2, 0x0A00, s32(42)) + null_val(0));

    /* A record of type 41 with extended id 5 goes as BOOLEAN; bit 0x8000
    ** rides on the mapped type. */
    memset(r, 0, sizeof r);
    r[0].type = (int16_t)(SQL_UDTFIXED | 0x8000);
    r[0].xid = 5;
    r[0].v.bytes[0] = 1;
    ASSERT_EQ(sqli_put_values_request(0, 1, r, state), 0);
    n = (size_t)(s->send_cursor - s->send_start);
    ASSERT_EQ(sqli_flush(s), 0);
    EXPECT_EQ(client_sent(n), s16(33) + s16(0) + s16(1) + s16(45 | 0x8000) + s16(0) + s16(0) + s32(1) + hex("0100"));
}

TEST(SqliStripLvarchar, Cases)
{
    struct Row {
        const char *in, *out;
    } rows[] = {
        {"set(lvarchar(100) not null)", "set(lvarchar not null)"},
        {"row(a lvarchar, b lvarchar(10))", "row(a lvarchar, b lvarchar(10))"},
        {"SET(LVARCHAR ( 12 ) NOT NULL)", "SET(LVARCHAR NOT NULL)"},
        {"list(lvarchar(5), lvarchar(7))", "list(lvarchar, lvarchar)"},
        {"lvarchar(1a)", "lvarchar(1a)"},
        {"lvarch", "lvarch"},
    };
    for (const Row &row : rows) {
        char *t = strdup(row.in);
        sqli_strip_lvarchar_size(&t);
        EXPECT_STREQ(t, row.out) << row.in;
        free(t);
    }
    char *none = nullptr;
    sqli_strip_lvarchar_size(&none);
}

TEST(SqliTypeSupported, Table)
{
    uint8_t none[16] = {0};
    uint8_t all[16];
    memset(all, 0xFF, sizeof all);
    uint8_t int8_only[16] = {0x20};
    struct Row {
        const uint8_t *caps;
        int tw;
        int extid;
        int want;
    } rows[] = {
        {none, 0, 0, 1},           {none, 16, 0, 1},     {none, 42, 0, 1},      {none, 17, 0, 0},
        {int8_only, 17, 0, 1},     {int8_only, 18, 0, 1}, {all, 40, 1, 1},      {all, 41, 5, 1},
        {all, 41, 3, 0},           {all, 40, 3000, 0},   {all, 0x2028, 3000, 1}, {all, 0x4029, 3000, 1},
        {all, 52, 0, 1},           {none, 52, 0, 0},     {all, 19, 0, 0},       {int8_only, 0x811, 0, 0},
    };
    for (const Row &row : rows)
        EXPECT_EQ(sqli_type_supported(row.caps, row.tw, row.extid), row.want) << row.tw << " " << row.extid;
}

} // namespace
