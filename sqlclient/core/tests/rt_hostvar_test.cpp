/*
** Host-variable transfer: typed, first-byte and plain indicators; the
** indicator store at the edges of each variable's range; rt_convert_any
** with its refused cases recorded as the sqlcode; the storage length
** table; column images under the connection's VARCHAR padding; the
** multibyte truncation length in UTF-8 with the connection's refusal; and
** the relength of NULL host variables.
*/
#include "sqlclient/core/rt_hostvar.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/tests/types_child.h"

namespace {

// Runs each test on the calling thread's own SQL state, which outlives the fixture. The connection
// pointer in it is therefore saved in SetUp and put back in TearDown; otherwise it would go on
// pointing at the fixture's conn after that member is destroyed.
class Transfer : public ::testing::Test {
  protected:
    rt_thread_block_t *b = nullptr;
    // Value-initialized, so a test switches on just the one field it is about, varchar_pad or
    // sqlwarn2.
    rt_connection_t conn{};
    rt_connection_t *saved_conn = nullptr;
    void SetUp() override
    {
        b = rt_thread_state();
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->sql_state, nullptr);
        saved_conn = b->sql_state->connection;
        // An sqlcode left by an earlier test would otherwise be taken for this one's.
        rt_clear_sqlca(b->sql_state);
    }
    void TearDown() override
    {
        // TearDown runs even when an assertion in SetUp failed, so both pointers are tested again.
        if (b != nullptr && b->sql_state != nullptr) {
            b->sql_state->connection = saved_conn;
            // The flag lives in the thread's state and would change how later tests store blanks.
            // The cast brings the int that ~ yields back to the 16-bit width of the field.
            b->sql_state->flags &= (uint16_t)~RT_SF_BLANK_NOT_NULL;
        }
    }
    // Opt-in: a test that does not call this keeps the connection the thread already had.
    void use_conn() { b->sql_state->connection = &conn; }
    int32_t sqlcode() { return rt_sqlca_of(b)->sqlcode; }
};

TEST_F(Transfer, Indicators)
{
    int16_t s = 12;
    // The fourth initializer is the plain indicator pointer; while it is null, the indicator data
    // set below decides.
    rt_hostvar_t hv = {HOST_SHORT, 2, &s, nullptr, 0, 0, nullptr};
    rt_value_t v;

    /* Typed indicator: a HOST_INT of 200 is not NULL; -1 is. */
    int32_t typed = 200;
    // 200 tells a typed read from a first-byte read: on a little-endian machine its first byte is
    // 0xC8, which sign-extended is -56 and would mean NULL.
    hv.ind_data = &typed;
    hv.ind_type = HOST_INT;
    hv.ind_length = 4;
    ASSERT_EQ(rt_hostvar_get_value(&hv, &v, b), 0);
    // The value's indicator is normalized: 200 comes out as 0 here, while rt_indicator_read below
    // hands back the raw 200.
    EXPECT_EQ(v.indicator, 0);
    EXPECT_EQ(v.v.i32, 12);
    typed = -1;
    ASSERT_EQ(rt_hostvar_get_value(&hv, &v, b), 0);
    EXPECT_EQ(v.indicator, -1);
    int16_t out = 0;
    typed = 200;
    rt_indicator_read(HOST_INT, &typed, 4, &out, b);
    EXPECT_EQ(out, 200);
    out = 5;
    // With length 0 nothing is read and the caller's 5 stays.
    rt_indicator_read(HOST_INT, &typed, 0, &out, b);
    EXPECT_EQ(out, 5);

    /* First byte, sign-extended, when the indicator has no length. */
    uint8_t first[4] = {0xFF, 0, 0, 0};
    hv.ind_data = first;
    // The type is still HOST_INT. Read as a whole little-endian int these bytes are 255, not NULL,
    // so the -1 can come only from the first byte.
    hv.ind_length = 0;
    ASSERT_EQ(rt_hostvar_get_value(&hv, &v, b), 0);
    EXPECT_EQ(v.indicator, -1);
    first[0] = 0x01;
    ASSERT_EQ(rt_hostvar_get_value(&hv, &v, b), 0);
    EXPECT_EQ(v.indicator, 0);

    /* A plain indicator variable wins over indicator data. */
    int16_t ind = -1;
    // The indicator data still holds 0x01, not NULL, so the -1 below must come from this variable.
    hv.indicator = &ind;
    ASSERT_EQ(rt_hostvar_get_value_api(&hv, &v), 0);
    EXPECT_EQ(v.indicator, -1);

    /* By reference while the switch is off. */
    rt_hostvar_t ref = {200, 4, &s, nullptr, 0, 0, nullptr};
    EXPECT_EQ(rt_hostvar_get_value(&ref, &v, b), -1);
}

TEST_F(Transfer, ValueToHostvarBlankFlag)
{
    char buf[8];
    rt_hostvar_t hv = {HOST_STRING, 8, buf, nullptr, 0, 0, nullptr};
    rt_value_t v = {};
    v.type = SQL_CHAR;
    // Three blanks are stored as an empty string by default, and as a single blank once
    // RT_SF_BLANK_NOT_NULL is set, which keeps them apart from an empty value.
    v.v.text.data = const_cast<char *>("   ");
    v.v.text.length = 3;
    int16_t ind = 9;
    ASSERT_EQ(rt_value_to_hostvar(&v, &hv, &ind, b), 0);
    EXPECT_STREQ(buf, "");
    b->sql_state->flags |= RT_SF_BLANK_NOT_NULL;
    ASSERT_EQ(rt_value_to_hostvar_api(&v, &hv, &ind), 0);
    EXPECT_STREQ(buf, " ");
    // A one-byte HOST_CHAR is refused, and the same code stays readable as the thread's conversion
    // error.
    rt_hostvar_t small = {HOST_CHAR, 1, buf, nullptr, 0, 0, nullptr};
    EXPECT_EQ(rt_value_to_hostvar(&v, &small, &ind, b), -1235);
    EXPECT_EQ(rt_get_conv_error(), -1235);
}

/* The 16-bit indicator refuses what it cannot hold: 40000 would read back
** as -25536, a NULL. */
TEST_F(Transfer, IndicatorStoreRangeEdges)
{
    // stored is what the variable must hold afterwards; 0x7777 is the fill put in before the call
    // and so means untouched.
    struct Case {
        int32_t value, type, length, rc;
        int64_t stored;
    };
    // Each limit is tried on both sides: 32767 fits a short, 32768 gives -456. The last row has
    // length 0, so even 40000 succeeds, since nothing is stored.
    const Case cases[] = {
        {32767, HOST_SHORT, 2, 0, 32767},     {-32768, HOST_SHORT, 2, 0, -32768},
        {32768, HOST_SHORT, 2, -456, 0x7777}, {-32769, HOST_SHORT, 2, -456, 0x7777},
        {40000, SQL_SMALLINT, 2, -456, 0x7777}, {-1, HOST_SHORT, 2, 0, -1},
        {INT32_MAX, HOST_INT, 4, 0, INT32_MAX}, {INT32_MIN, SQL_INTEGER, 4, 0, INT32_MIN},
        {-1, HOST_LONG, 8, 0, -1},            {40000, HOST_SHORT, 0, 0, 0x7777},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " into " << c.type);
        // Eight bytes wide, so that the HOST_LONG store has room.
        int64_t var = 0x7777;
        EXPECT_EQ(rt_indicator_store(c.value, c.type, &var, c.length), c.rc);
        // A narrow store changes just the low bytes: -1 as a short leaves 0xFFFF, or 65535, in
        // var. Casting to the stored width brings back the -1.
        int64_t got = c.type == HOST_LONG ? var : (c.type == HOST_INT || c.type == SQL_INTEGER) ? (int32_t)var : (int16_t)var;
        // Where no store is expected the whole variable is compared, so a stray write to any byte
        // shows.
        if (c.rc != 0 || c.length == 0) got = var;
        EXPECT_EQ(got, c.stored);
    }
    /* Other host types through the value conversion. */
    dec_t d;
    ASSERT_EQ(rt_indicator_store(5, HOST_DECIMAL, &d, 22), 0);
    int32_t back = 0;
    ASSERT_EQ(dec_to_long(&d, &back), 0);
    EXPECT_EQ(back, 5);
}

TEST_F(Transfer, ConvertAny)
{
    char out[21];
    // A HOST_CHAR of 20 holds 19 characters and the terminator, hence the N and 18 blanks.
    ASSERT_EQ(rt_convert_any("N", HOST_CHAR, 2, out, HOST_CHAR, 20, b), 0);
    EXPECT_EQ(std::string(out), "N" + std::string(18, ' '));
    EXPECT_EQ(sqlcode(), 0);

    int32_t i = 70000;
    int16_t s = 0;
    // 70000 is above the short's limit of 32767. The refusal is both returned and recorded as the
    // sqlcode.
    EXPECT_EQ(rt_convert_any(&i, HOST_INT, 4, &s, HOST_SHORT, 2, b), -1214);
    EXPECT_EQ(sqlcode(), -1214);
    int64_t l = 0;
    ASSERT_EQ(rt_convert_any(&i, HOST_INT, 4, &l, HOST_LONG, 8, b), 0);
    EXPECT_EQ(l, 70000);

    struct Refused {
        const char *what;
        int32_t src_type, dst_type, rc;
    };
    int64_t wide = 5000000000LL;
    const Refused refused[] = {
        {"destination type -1", HOST_INT, -1, -486},
        {"source type -1", -1, HOST_INT, -486},
        {"unknown source type 99", 99, HOST_CHAR, -486},
        {"by reference, switch off", 200, HOST_INT, -486},
        {"by reference destination", HOST_INT, 201, -486},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.what);
        // Cleared for each row, so the sqlcode compared below was set by that row's call.
        rt_clear_sqlca(b->sql_state);
        memset(out, 'x', sizeof out);
        EXPECT_EQ(rt_convert_any(&i, r.src_type, 4, out, r.dst_type, 20, b), r.rc);
        EXPECT_EQ(sqlcode(), r.rc);
        if (r.src_type == 99) { EXPECT_EQ(out[0], 'x'); } /* nothing converted */
    }
    rt_clear_sqlca(b->sql_state);
    // 5000000000 is above 2147483647. The code for an int destination is -1215, where the short
    // gave -1214.
    EXPECT_EQ(rt_convert_any(&wide, HOST_LONG, 8, &i, HOST_INT, 4, b), -1215);
    EXPECT_EQ(sqlcode(), -1215);
}

TEST_F(Transfer, TypeStorageLengthTable)
{
    // The first six members are passed in this order; result is the returned length and word the
    // value written through the last pointer.
    struct Case {
        int32_t use, declared_type, t, d, c, q, result, word;
    };
    // The two SQL_DECIMAL rows differ only in use: with 1 the declared word 0x1002 counts and
    // gives 9, with 0 it is ignored and the default 18 comes back. VARCHAR of 300 is held to 255,
    // and its storage is one byte more, 256. SQL_CHAR takes 12 even when a declared 30 is offered.
    // Type 30 is unknown and returns 0.
    const Case cases[] = {
        {1, SQL_DECIMAL, SQL_DECIMAL, 0x1002, 0, 0, 9, 0x1002},
        {0, SQL_DECIMAL, SQL_DECIMAL, 0x1002, 0, 0, 18, 8447},
        {0, 0, SQL_MONEY, 0, 0, 0, 18, 8447},
        {0, 0, SQL_VARCHAR, 0, 300, 0, 256, 255},
        {0, 0, SQL_NVARCHAR, 0, 20, 0, 21, 20},
        {0, 0, SQL_DATETIME, 0, 0, 0x0E0A, 8, 0x0E0A},
        {0, 0, SQL_CHAR, 0, 12, 0, 12, 12},
        {1, SQL_CHAR, SQL_CHAR, 30, 12, 0, 12, 12},
        {0, 0, SQL_SMALLINT, 0, 0, 0, 2, 2},
        {0, 0, SQL_DATE, 0, 0, 0, 4, 4},
        {0, 0, SQL_BIGINT, 0, 0, 0, 8, 8},
        {0, 0, SQL_INT8, 0, 0, 0, 10, 10},
        {0, 0, SQL_TEXT, 0, 0, 0, 56, 56},
        {0, 0, SQL_LVARCHAR, 0, 0, 0, 0, 0},
        {1, SQL_INTEGER, SQL_INTEGER, 77, 0, 0, 77, 77},
        {0, 0, 30, 0, 0, 0, 0, -5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.t);
        // Tells a word that was never written, as for type 30, from one written as 0, as for
        // SQL_LVARCHAR.
        int32_t word = -5;
        EXPECT_EQ(rt_type_storage_length(c.use, c.declared_type, c.t, c.d, c.c, c.q, &word), c.result);
        EXPECT_EQ(word, c.word);
    }
}

TEST_F(Transfer, ColumnImages)
{
    uint8_t out[32];
    /* A BOOLEAN into an opaque column: stored as the BOOLEAN it is. */
    uint8_t t = 1;
    rt_value_t v = {};
    v.type = SQL_BOOLEAN;
    v.v.text.data = reinterpret_cast<char *>(&t);
    v.v.text.length = 1;
    // The fill shows where the image ends: here after six bytes, although the column length passed
    // is 8.
    memset(out, 0xEE, sizeof out);
    ASSERT_EQ(rt_value_to_column_image(&v, out, SQL_UDTFIXED, 8, 0, 0, 0, 0, b->sql_state), 0);
    EXPECT_EQ(memcmp(out, "\x00\x00\x00\x00\x01\x01", 6), 0);
    EXPECT_EQ(out[6], 0xEE);
    /* An INTEGER into an LVARCHAR column is stored directly, as text. */
    rt_value_t i = {};
    i.type = SQL_INTEGER;
    i.v.i32 = 258;
    memset(out, 0xEE, sizeof out);
    ASSERT_EQ(rt_value_to_column_image(&i, out, SQL_LVARCHAR, 0, 0, 0, 0, 0, b->sql_state), 0);
    // The fifth byte is the text's length. The literal is split because a hex escape would take
    // the digits 258 as its own.
    EXPECT_EQ(memcmp(out, "\x00\x00\x00\x00\x03" "258", 8), 0);

    /* A padding connection: VARCHAR stored with the value's own length and
    ** zero fill. */
    use_conn();
    conn.varchar_pad = 1;
    rt_value_t c = {};
    c.type = SQL_CHAR;
    c.v.text.data = const_cast<char *>("abc");
    c.v.text.length = 3;
    memset(out, 0xEE, sizeof out);
    ASSERT_EQ(rt_value_to_column_image(&c, out, SQL_VARCHAR, 10, 0, 0, 0, 0, b->sql_state), 0);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(memcmp(out + 1, "abc", 3), 0);
    EXPECT_EQ(out[4], 0xEE); /* the column is as long as the value */
    EXPECT_TRUE(c.v.text.flags & RT_TEXT_FILL_ZERO);

    /* NOT NULL goes with the chosen type. */
    rt_value_t n = {};
    n.type = SQL_INTEGER;
    n.indicator = -1;
    // The 0x100 bit on the column type marks it NOT NULL, so a value whose indicator is -1 is
    // refused.
    EXPECT_EQ(rt_value_to_column_image(&n, out, SQL_INTEGER | 0x100, 4, 0, 0, 0, 0, b->sql_state), -1225);
    EXPECT_EQ(rt_get_conv_error(), -1225);
}

TEST_F(Transfer, TruncationRefusedByTheConnection)
{
    use_conn();
    // This field makes the connection refuse a cut. Six bytes against a limit of 4 fail and leave
    // keep alone; three bytes need no cut and pass.
    conn.sqlwarn2 = 1;
    int32_t keep = -7;
    EXPECT_EQ(rt_mb_truncate_length("abcdef", 6, 4, &keep, b->sql_state), -1279);
    EXPECT_EQ(sqlcode(), -1279);
    EXPECT_EQ(keep, -7);
    EXPECT_EQ(rt_mb_truncate_length("abc", 3, 4, &keep, b->sql_state), 0);
    EXPECT_EQ(keep, 3);
}

TEST(TransferUtf8, TruncateLengthKeepsWholeCharacters)
{
    // A child process, because the locale is readied once per process and this one may already
    // have another.
    typestest::in_child({{"CLIENT_LOCALE", "en_US.utf8"}, {"DB_LOCALE", "en_US.utf8"}}, [] {
        ASSERT_EQ(rt_client_locale_check(), 0);
        rt_thread_block_t *b = rt_thread_state();
        ASSERT_NE(b, nullptr);
        struct Case {
            std::string text;
            int32_t m, kept;
        };
        // Five two-byte characters with a limit of 5 keep 4 bytes, as the third character would
        // end at byte 6; with a limit of 6 it fits. In the third row the three-byte character
        // would end at byte 4, past the limit of 3, so just the a is kept.
        const Case cases[] = {
            {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 5, 4},
            {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 6, 6},
            {"a\xe2\x82\xac", 3, 1},
            {"ab\xff\xc3\xa9xyz", 6, 2},   /* invalid byte: the whole characters before it */
            {"\xc3", 0, 0},
        };
        for (const Case &c : cases) {
            int32_t keep = -1;
            ASSERT_EQ(rt_mb_truncate_length(c.text.data(), (int32_t)c.text.size(), c.m, &keep, b->sql_state), 0);
            EXPECT_EQ(keep, c.kept) << c.m;
        }
    });
}

TEST(TransferSingleByte, TruncateLengthIsTheLimit)
{
    typestest::in_child({{"CLIENT_LOCALE", "en_us.8859-1"}, {"DB_LOCALE", "en_us.8859-1"}}, [] {
        ASSERT_EQ(rt_client_locale_check(), 0);
        int32_t keep = -1;
        // 0xE9 would open a three-byte character in UTF-8; in 8859-1 each is a whole character, so
        // the limit of 2 is kept as it is.
        ASSERT_EQ(rt_mb_truncate_length("\xe9\xe9\xe9", 3, 2, &keep, rt_thread_state()->sql_state), 0);
        EXPECT_EQ(keep, 2);
    });
}

TEST_F(Transfer, NullHostvarRelength)
{
    int32_t old_len = 0;
    int16_t old_q = 0;
    int32_t x = 5;
    int16_t ind = -1;
    rt_hostvar_t hv = {HOST_INT, 4, &x, &ind, 0, 0, nullptr};
    // The indicator is -1, so the variable is NULL and takes the new length 9; the old 4 is handed
    // back.
    ASSERT_EQ(rt_null_hostvar_relength(nullptr, &old_len, &old_q, 9, HOST_INT, &hv), 0);
    EXPECT_EQ(old_len, 4);
    EXPECT_EQ(hv.length, 9);
    ind = 0;
    // Now the indicator is 0 and x is 5, a real value, so the call refuses and the length stays 9.
    EXPECT_EQ(rt_null_hostvar_relength(nullptr, &old_len, &old_q, 11, HOST_INT, &hv), -1);
    EXPECT_EQ(hv.length, 9);
    x = INT32_MIN; /* the NULL pattern */
    // The indicator is still 0; the NULL is recognized from the value itself.
    EXPECT_EQ(rt_null_hostvar_relength(nullptr, &old_len, &old_q, 11, HOST_INT, &hv), 0);

    struct {
        int16_t q;
        dec_t d;
    } dt;
    memset(&dt, 0, sizeof dt);
    dt.q = 0x0E0A;
    dec_set_null(&dt.d);
    // For SQL_DATETIME the length field carries the qualifier. The relength writes 0x0804 into the
    // value too, and the old qualifier comes back through both old_q and old_len.
    rt_hostvar_t dv = {SQL_DATETIME, 0x0E0A, &dt, nullptr, 0, 0, nullptr};
    ASSERT_EQ(rt_null_hostvar_relength(nullptr, &old_len, &old_q, 0x0804, SQL_DATETIME, &dv), 0);
    EXPECT_EQ(old_q, 0x0E0A);
    EXPECT_EQ(dt.q, 0x0804);
    EXPECT_EQ(old_len, 0x0E0A);
}

} // namespace
