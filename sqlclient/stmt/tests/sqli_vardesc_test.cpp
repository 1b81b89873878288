/*
** Message 100 over a real association, compared with the message layout
** written by hand, and the recording of the agreed types in the statement;
** then the conversions of fetched values: text into exact-size
** destinations with a real converter, variable-length images (cut ones
** refused), receivers against the description sent, and row types.
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <cstring>
#include <string>

#include "locale/core/gl_cvo.h"
#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_fetchconv.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_vardesc.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_types.h"

namespace
{

using namespace sqlitest;

// Checks both ends of a statement's variable handling: what the client sends about its host
// variables, and how fetched values are stored. The first group fills a statement with column
// types, calls sqli_put_var_description, then compares the flushed bytes with a hand-built message
// and inspects what the call left in the statement. The second group needs no connection: it
// builds value images and type descriptions in memory and passes them straight to the converters
// and checkers. Return codes, indicators and the SQLCA carry the results.
class SqliVardesc : public SqliCurrent
{
  protected:
    void TearDown() override
    {
        // Memory hanging from stmt is released before the base class tears down the rest. The
        // recorded variables are freed by stmt_nvaldesc, so that count has to match the array.
        rt_colrecs_free(stmt.stmt_coldesc, 0, 1);
        stmt.stmt_coldesc = nullptr;
        rt_coldesc_free(static_cast<sqlvar *>(stmt.stmt_valdesc), stmt.stmt_nvaldesc);
        free(stmt.stmt_putlens);
        SqliCurrent::TearDown();
    }
    void columns(std::initializer_list<int> types)
    {
        // Earlier records go first, so a test may call this again without leaking. Types are the
        // one thing filled in; other column fields stay as rt_colrecs_new left them.
        rt_colrecs_free(stmt.stmt_coldesc, 0, 1);
        stmt.stmt_coldesc = rt_colrecs_new(nullptr, (int32_t)types.size());
        int i = 0;
        for (int t : types) static_cast<rt_colrec_t *>(stmt.stmt_coldesc)[i++].type = (int16_t)t;
        stmt.stmt_ncols = (int16_t)types.size();
    }
    std::string written()
    {
        // The pending byte count is read before the flush, while the buffer still holds the
        // message. With nothing pending the result is an empty string and the peer is not read,
        // which is how a test shows that no message was made.
        size_t n = (size_t)(s->send_cursor - s->send_start);
        EXPECT_EQ(sqli_flush(s), 0);
        return n > 0 ? client_sent(n) : std::string();
    }
    static sqlvar var(int type, int32_t len, void *data = nullptr)
    {
        // Zero initialization leaves the flags, extended name and other unset members at zero or
        // null.
        sqlvar v{};
        v.sqltype = (int16_t)type;
        v.sqllen = len;
        v.sqlvalue = static_cast<char *>(data);
        return v;
    }
};

/* Two INTEGER variables for two INTEGER columns: nothing to say. Three
** variables: the message, with the lengths of the table. */
TEST_F(SqliVardesc, QuickMatchAndMessage)
{
    columns({2, 2});
    sqlvar v[3] = {var(HOST_INT, 4), var(HOST_INT, 4), var(HOST_INT, 4)};
    int32_t out = 0;
    EXPECT_EQ(sqli_put_var_description(&stmt, 2, v, 0x1D, &out, state), 0);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(written(), "");
    EXPECT_EQ(sqli_put_var_description(&stmt, 3, v, 0x05, &out, state), 0);
    EXPECT_EQ(out, 0);
    // After 100, 1 and the variable count comes one pair per variable: a 16-bit type and a 32-bit
    // length. HOST_INT goes out as type 2, length 4.
    EXPECT_EQ(written(), s16(100) + s16(1) + s16(3) + s16(2) + s32(4) + s16(2) + s32(4) + s16(2) + s32(4));

    /* A variable of type -1 is refused. */
    v[0].sqltype = -1;
    EXPECT_EQ(sqli_put_var_description(&stmt, 2, v, 0x05, &out, state), -402);
    // The preceding call left 0 here, so the 1 shows that a refusal sets the output as well.
    EXPECT_EQ(out, 1);
    EXPECT_EQ(written(), "");
}

/* Character lengths: one off for the terminator, not with 0x20 nor for
** host type 108; VARCHAR at most 255; BYTE 56. Recorded with 0x08. */
TEST_F(SqliVardesc, LengthsAndRecording)
{
    columns({0, 0, 0, 13, 40});
    char c[11] = "x";
    sqlvar v[5] = {var(HOST_CHAR, 11, c), var(HOST_FIXCHAR, 11, c), var(HOST_CHAR, 11, c), var(HOST_VARCHAR, 300, c),
                   var(HOST_LOB_STRING, 0, c)};
    int32_t out = 0;
    /* The fifth column is opaque: the quick match fails. */
    ASSERT_EQ(sqli_put_var_description(&stmt, 5, v, 0x1D, &out, state), 0);
    std::string got = written();
    int wire4 = 11, len4 = 56;
    // Worked through: HOST_CHAR 11 goes as 10, HOST_FIXCHAR 11 stays 11, and HOST_VARCHAR 300 is
    // held to 255. The last variable was declared with length 0 yet goes as type 11 with length
    // 56.
    EXPECT_EQ(got, s16(100) + s16(1) + s16(5) + s16(0) + s32(10) + s16(0) + s32(11) + s16(0) + s32(10) + s16(13) +
                       s32(255) + s16(wire4) + s32(len4));
    sqlvar *rec = static_cast<sqlvar *>(stmt.stmt_valdesc);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(stmt.stmt_nvaldesc, 5);
    EXPECT_EQ(rec[0].sqllen, 10);
    // The flag tells a length of 10 that was reduced from 11 from one that was declared as 10.
    EXPECT_TRUE(rec[0].sqlvflags & SQLI_VFLAG_SHORTENED);
    EXPECT_FALSE(rec[1].sqlvflags & SQLI_VFLAG_SHORTENED);
    EXPECT_EQ(rec[3].sqllen, 255);

    /* With 0x20 the lengths go unchanged. */
    ASSERT_EQ(sqli_put_var_description(&stmt, 1, v, 0x25, &out, state), 0);
    EXPECT_EQ(written(), s16(100) + s16(1) + s16(1) + s16(0) + s32(11));
}

/* Insert-cursor rows with a variable-length value: rows carry their
** lengths and the length table is made (capacity 10), growing by 10. */
TEST_F(SqliVardesc, PerRowLengths)
{
    columns({40});
    rt_var_desc_t d = {0, 0, 0, nullptr};
    sqlvar v = var(40, 0, &d);
    int32_t out = 0;
    // The flag expression comes to 0x01.
    ASSERT_EQ(sqli_put_var_description(&stmt, 1, &v, 0x03 & ~0x02, &out, state), 0);
    written();
    EXPECT_EQ(stmt.stmt_rowlens_mode, 1);
    ASSERT_NE(stmt.stmt_putlens, nullptr);
    EXPECT_EQ(stmt.stmt_putlens[RT_PUTLENS_CAPACITY], 10);
    // -1 marks an empty table, since 0 would be the index of a first length.
    EXPECT_EQ(stmt.stmt_putlens[RT_PUTLENS_LAST], -1);
    // Index 10 equals the capacity, which stands for a full table and gives the next call a reason
    // to grow it.
    stmt.stmt_putlens[RT_PUTLENS_LAST] = 10;
    ASSERT_EQ(rt_putlens_grow(&stmt, state), 0);
    EXPECT_EQ(stmt.stmt_putlens[RT_PUTLENS_CAPACITY], 20);
    // Indexes run from 0 to the capacity inclusive, so a capacity of 20 needs 21 slots, and the
    // new ones start at zero.
    EXPECT_EQ(stmt.stmt_putlens[RT_PUTLENS_FIRST + 20], 0) << "room for capacity + 1 lengths";
}

/* ---- fetched values ---- */

class FetchConv : public ::testing::Test
{
  protected:
    // A fatal failure here makes gtest skip the test body, so the tests can use the state without
    // checking it.
    void SetUp() override { ASSERT_NE(rt_sql_state(), nullptr); }
    // Builds a value as it arrives: a null byte, a four-byte length with the high byte first, then
    // the data. Ten characters give 00 00 00 00 0A and the text, 15 bytes in all.
    static std::string image(bool null, const std::string &data)
    {
        uint32_t n = (uint32_t)data.size();
        std::string s(1, null ? 1 : 0);
        s += (char)(n >> 24);
        s += (char)(n >> 16);
        s += (char)(n >> 8);
        s += (char)n;
        return s + data;
    }
};

TEST_F(FetchConv, TextIntoExactSizes)
{
    // The target locale is named first and the source second: here single-byte text becomes UTF-8,
    // so E9 grows to C3 A9.
    CvoConverter *cv = nullptr;
    ASSERT_GE(rt_cv_load(&cv, "en_US.utf8", "en_US.819"), 0);
    // A pad of -1 asks for a terminator instead of padding. The result is the converted length
    // when the text fits, without padding or terminator, but the full size when it is cut. The cut
    // count is in characters, not output bytes: the accented letter needs two bytes and counts as
    // one.
    struct Row {
        const char *what;
        std::string in;
        int32_t size;
        int32_t pad;
        int32_t result;
        std::string out;
        int32_t cut;
    } rows[] = {
        {"fits, pad", "\xE9t", 5, ' ', 3, "\xC3\xA9t  ", 0},
        {"fits, terminator", "\xE9t", 4, -1, 3, std::string("\xC3\xA9t\0", 4), 0},
        {"cut inside a character, pad", "a\xE9", 2, ' ', 2, "a ", 1},
        {"cut, terminator", "ab\xE9", 3, -1, 3, std::string("ab\0", 3), 1},
        {"no room", "abc", 0, -1, 0, "", 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The buffer has exactly the size under test and is filled with '#', so a byte left
        // unwritten shows up in the comparison. Likewise, -5 in cut shows whether the call stored
        // a count.
        std::string dst((size_t)(row.size > 0 ? row.size : 0), '#');
        int32_t cut = -5;
        EXPECT_EQ(rt_fetch_convert_text(cv, row.in.data(), (int32_t)row.in.size(), row.size > 0 ? dst.data() : nullptr,
                                        row.size, &cut, row.pad),
                  row.result);
        EXPECT_EQ(dst.substr(0, row.out.size()), row.out);
        EXPECT_EQ(cut, row.cut);
    }
    gl_cv_unload(cv);

    /* Invalid input: -23103. */
    ASSERT_GE(rt_cv_load(&cv, "en_US.819", "en_US.utf8"), 0);
    char dst[8];
    // Clearing first ensures that the code read below comes from this conversion. FF cannot occur
    // in UTF-8, and the cut pointer may be null.
    rt_clear_sqlca(rt_sql_state());
    EXPECT_EQ(rt_fetch_convert_text(cv, "a\xFF", 2, dst, 8, nullptr, -1), -1);
    EXPECT_EQ(rt_sqlca()->sqlcode, -23103);
    gl_cv_unload(cv);
}

TEST_F(FetchConv, VariableLengthValues)
{
    rt_sql_state_t *state = rt_sql_state();
    char buf[16];
    sqlvar r{};
    r.sqlvalue = buf;
    r.sqllen = 5;
    int32_t stored = 0;
    int16_t ind = 0;
    std::string img = image(false, "0123456789");
    /* LVARCHAR of 10 into 5 bytes: four and a terminator, indicator 10. */
    ASSERT_EQ(rt_unpack_varlen_value(119, (const uint8_t *)img.data(), (int32_t)img.size(), &stored, &ind, &r, state), 0);
    EXPECT_STREQ(buf, "0123");
    EXPECT_EQ(ind, 10);
    // The count covers the whole image, 5 header bytes and 10 of data, even though four characters
    // were kept.
    EXPECT_EQ(stored, 15);

    /* With the allocate-receivers mark the buffer grows. */
    state->unpack_mark = 1;
    sqlvar g{};
    ASSERT_EQ(rt_unpack_varlen_value(119, (const uint8_t *)img.data(), (int32_t)img.size(), &stored, &ind, &g, state), 0);
    // The mark lives in the shared state, so it is reset before the following cases, which expect
    // their own buffers to be used. The grown length of 11 is ten characters and a terminator, and
    // the caller frees the buffer.
    state->unpack_mark = 0;
    EXPECT_EQ(g.sqllen, 11);
    EXPECT_STREQ(g.sqlvalue, "0123456789");
    EXPECT_EQ(ind, 0);
    free(g.sqlvalue);

    /* sqllen 0: nothing written. */
    sqlvar z{};
    z.sqlvalue = buf;
    memset(buf, '#', sizeof buf);
    ASSERT_EQ(rt_unpack_varlen_value(119, (const uint8_t *)img.data(), (int32_t)img.size(), &stored, &ind, &z, state), 0);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(ind, 10);

    /* A NULL BOOLEAN: 0xFF. */
    std::string nb = image(true, "");
    sqlvar b{};
    b.sqlvalue = buf;
    ASSERT_EQ(rt_unpack_varlen_value(122, (const uint8_t *)nb.data(), (int32_t)nb.size(), &stored, &ind, &b, state), 0);
    // Here sqllen is 0 as well, but for type 122 the byte is still written.
    EXPECT_EQ((uint8_t)buf[0], 0xFF);
    EXPECT_EQ(ind, -1);

    /* A fixed UDT of 20 bytes into 16: -1821. */
    std::string u = image(false, std::string(20, 'u'));
    sqlvar f{};
    f.sqlvalue = buf;
    f.sqllen = 16;
    // Unlike the text above, a fixed value that is too long is refused, not cut.
    EXPECT_EQ(rt_unpack_varlen_value(41, (const uint8_t *)u.data(), (int32_t)u.size(), &stored, &ind, &f, state), -1821);

    /* An empty value into a descriptor: NULL. */
    rt_var_desc_t d = {0, 0, 8, buf};
    sqlvar vd{};
    vd.sqlvalue = reinterpret_cast<char *>(&d);
    std::string e = image(false, "");
    ASSERT_EQ(rt_unpack_varlen_value(40, (const uint8_t *)e.data(), (int32_t)e.size(), &stored, &ind, &vd, state), 0);
    EXPECT_TRUE(d.flags & RT_VARDESC_NULL);

    /* Cut images: every prefix and a negative length are -1219. */
    for (size_t cut = 0; cut < img.size(); cut++) {
        // Prefixes of 0 to 4 bytes lack a full header; those of 5 to 14 announce ten bytes and
        // hold fewer. The receiver's small size does not excuse the missing data.
        std::string p = img.substr(0, cut);
        EXPECT_EQ(rt_unpack_varlen_value(119, (const uint8_t *)p.data(), (int32_t)p.size(), &stored, &ind, &r, state), -1219)
            << cut;
    }
    // The four FF bytes read as -1. The explicit size is needed because the literal starts with a
    // zero byte.
    std::string neg = std::string("\0\xFF\xFF\xFF\xFF", 5);
    EXPECT_EQ(rt_unpack_varlen_value(119, (const uint8_t *)neg.data(), 5, &stored, &ind, &r, state), -1219);
}

TEST_F(FetchConv, ReceiverChecks)
{
    rt_sql_state_t *state = rt_sql_state();
    sqlvar copy{}, recv{};
    copy.sqltype = 13;
    copy.sqllen = 255;
    recv.sqllen = 300;
    // The receiver may be longer than the 255 that was sent, but 200 is too short and gives -1820.
    EXPECT_EQ(rt_recv_check(&recv, &copy, 13, 114, state), 0);
    recv.sqllen = 200;
    EXPECT_EQ(rt_recv_check(&recv, &copy, 13, 114, state), -1);
    EXPECT_EQ(rt_sqlca()->sqlcode, -1820);
    copy.sqltype = 0;
    copy.sqllen = 10;
    copy.sqlvflags = 0x100;
    recv.sqllen = 11;
    // With flag 0x100 a sent length of 10 fits a receiver of 11, the difference being the
    // terminator.
    EXPECT_EQ(rt_recv_check(&recv, &copy, 0, 100, state), 0);
    /* Names of a non-simple type must agree. */
    char a[] = "pt", b[] = "pu";
    copy.sqltype = 41;
    copy.sqlextname = a;
    recv.sqlextname = b;
    EXPECT_EQ(rt_recv_type_same(&recv, &copy, 41), -1);
    recv.sqlextname = a;
    EXPECT_EQ(rt_recv_type_same(&recv, &copy, 41), 0);
}

TEST_F(FetchConv, RowTypes)
{
    size_t size = sizeof(coll_typeinfo_t) + 2 * sizeof(coll_typeinfo_entry_t);
    auto make = [size](int t0, int l0, const char *name) {
        // calloc leaves the name, its length and the unused entries at zero, so a row without a
        // name compares as unnamed. The caller frees the result.
        coll_typeinfo_t *ti = static_cast<coll_typeinfo_t *>(calloc(1, size));
        ti->ti_count = 1;
        ti->ti_entries[0].type = (int16_t)t0;
        ti->ti_entries[0].length = (int16_t)l0;
        if (name != nullptr) {
            ti->ti_entries[0].xtype_nm_len = (int16_t)strlen(name);
            memcpy(ti->ti_entries[0].xtype_name, name, strlen(name));
        }
        return ti;
    };
    // The first description may leave a length at 0, which then matches 30 or 8; two different
    // nonzero lengths do not match. Type 0x802 is 2 with the 0x800 bit added, and it is accepted
    // against plain 2. Names must agree in length too, so "poi" fails against "point".
    struct Row {
        const char *what;
        int dt, dl;
        const char *dn;
        int rt, rl;
        const char *rn;
        int want;
    } rows[] = {
        {"same INTEGER", 2, 4, nullptr, 2, 4, nullptr, 0},
        {"INTEGER vs SMALLINT", 2, 4, nullptr, 1, 2, nullptr, -1818},
        {"DECIMAL lengths", 5, 0x1002, nullptr, 5, 0x1004, nullptr, -1818},
        {"opaque takes the length", 40, 0, nullptr, 40, 30, nullptr, 0},
        {"fixed opaque lengths differ", 41, 8, nullptr, 41, 16, nullptr, -1818},
        {"distinct taken over", 2, 4, nullptr, 0x802, 4, nullptr, 0},
        {"name case-blind", 41, 0, "Point", 41, 8, "point", 0},
        {"name a prefix", 41, 0, "poi", 41, 8, "point", -1818},
        {"set vs list", 19, 0, nullptr, 21, 0, nullptr, -1818},
    };
    for (const Row &row : rows) {
        coll_typeinfo_t *d = make(row.dt, row.dl, row.dn);
        coll_typeinfo_t *r = make(row.rt, row.rl, row.rn);
        EXPECT_EQ(rt_rowdesc_compatible(d, r), row.want) << row.what;
        free(d);
        free(r);
    }
    coll_typeinfo_t *r = make(2, 4, nullptr);
    // With no first description there is nothing to compare, and the second is accepted.
    EXPECT_EQ(rt_rowdesc_compatible(nullptr, r), 0);
    /* A name length past the 128-byte field is refused. */
    coll_typeinfo_t *d = make(41, 0, "x");
    d->ti_entries[0].xtype_nm_len = 200;
    r->ti_entries[0].type = 41;
    // Both sides get type 41 and length 200, so neither unequal types nor unequal name lengths can
    // account for the refusal.
    r->ti_entries[0].xtype_nm_len = 200;
    EXPECT_EQ(rt_rowdesc_compatible(d, r), -1818);
    free(d);
    free(r);
}

} // namespace
