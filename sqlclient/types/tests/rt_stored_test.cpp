/*
** Stored forms of column values: one table of value, column type and
** length, NOT NULL flag, expected bytes and result, each form read back
** and written again to the same bytes; the refusals; every form cut short
** refused by the bounded reader; float order both ways; the cut
** multibyte character in UTF-8 and in the Japanese EUC locale.
*/
#include "sqlclient/types/rt_stored.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sqlclient/complex/rt_varlen.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/stored_form.h"
#include "sqlclient/types/tests/dec_text.h"
#include "sqlclient/types/tests/types_child.h"
#include "sqlclient/types/tests/value_make.h"

namespace {

using dectest::hex;

using valtest::v_big;
using valtest::v_dec;
using valtest::v_float;
using valtest::v_int;
using valtest::v_null;
using valtest::v_text;

/* Writes v into a column; the bytes written before the guard fill. */
struct Stored {
    // The return code is kept beside the bytes because three table rows expect both an error and
    // written bytes.
    int32_t rc;
    std::vector<uint8_t> bytes; /* the full buffer, 0xEE where nothing was written */
};
constexpr int32_t k_buf = 96;
// Takes the value by copy so a temporary can be passed straight in. The type may carry the 0x100
// NOT NULL bit, and len is a character length or, for DECIMAL, MONEY, DATETIME and INTERVAL, an
// encoded qualifier. The result is not asserted here, so each test decides whether a refusal is
// expected.
Stored store(rt_value_t v, int32_t type, int32_t len)
{
    // Every byte starts as the 0xEE guard, which is how written() and the size checks tell
    // untouched bytes from stored zeros or blanks. No column used with this helper may need more
    // than k_buf bytes.
    Stored s{0, std::vector<uint8_t>(k_buf, 0xEE)};
    s.rc = value_to_stored(&v, s.bytes.data(), type, len);
    return s;
}
/* The written prefix up to the last byte that is not the guard. */
std::string written(const Stored &s)
{
    // Scans back from the end, so guard bytes in the middle of a form still show up in the text. A
    // form whose own last byte is 0xEE would look shorter than it is, so expected values must not
    // end in that byte.
    int32_t n = k_buf;
    while (n > 0 && s.bytes[(size_t)n - 1] == 0xEE) n--;
    return hex(s.bytes.data(), n);
}

// One conversion and what must come of it. The same row drives the write, the read back and the
// second write.
struct Case {
    const char *what;
    rt_value_t value;
    // For DECIMAL and MONEY len packs precision and scale: 0x0502 is precision 5, scale 2. OR-ing
    // 0x100 into type marks the column NOT NULL.
    int32_t type, len;
    const char *bytes; /* expected written bytes ("" nothing) */
    int32_t rc;
    // -1 stands for NULL and 0 for a present value. Rows that are not read back carry a value here
    // that is never compared.
    int16_t indicator; /* of the value read back (rc 0 only) */
};

// Holds the two process settings the stored bytes depend on, float byte order and database mode,
// at known values around each test.
class Stored_ : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no conversion is tried
        // without a thread state.
        ASSERT_NE(rt_thread_state(), nullptr);
        // The expected FLOAT and SMALLFLOAT bytes in the table are written most significant byte
        // first, so they hold only under this order.
        rt_set_float_format_api(FLOAT_ORDER_MSB_FIRST);
        rt_set_db_mode_global(0);
    }
    void TearDown() override
    {
        // The mode is global and one test turns it on. Without this reset, later tests outside the
        // fixture would see over-long text refused instead of cut.
        rt_set_db_mode_global(0);
        rt_set_float_format_api(0);
    }
};

TEST_F(Stored_, TablePerColumnTypeAndReadBack)
{
    rt_value_t zero_fill = v_text("ab");
    // Changes only the padding: the two spare bytes of CHAR(5) become 00 instead of 20.
    zero_fill.v.text.flags = RT_TEXT_FILL_ZERO;
    // The value made from this byte is given its address, so the byte is a local that lasts as
    // long as the table.
    uint8_t t_byte = 1;
    rt_value_t boolv = v_text(reinterpret_cast<char *>(&t_byte), SQL_BOOLEAN, 1);
    const char *opaque = "\x01\x02\x03";
    // Rows worth tracing: DECIMAL 123.456 into (5,2) rounds to 123.46, stored as head byte C2 and
    // the base-100 pairs 1, 23, 46 (01 17 2E). 12345.6 has five digits before the point where
    // (5,2) leaves room for three, hence -1226. INTEGER 70000 is 0x11170, so SMALLINT keeps the
    // low half 11 70 and still reports -1214.
    const Case cases[] = {
        {"char ab into CHAR(5)", v_text("ab"), SQL_CHAR, 5, "61 62 20 20 20", 0, 0},
        {"char ab, fill flag", zero_fill, SQL_CHAR, 5, "61 62 00 00 00", 0, 0},
        {"NULL into CHAR(4)", v_null(SQL_CHAR), SQL_CHAR, 4, "00 20 20 20", 0, -1},
        {"NULL into CHAR(4) NOT NULL", v_null(SQL_CHAR), SQL_CHAR | 0x100, 4, "", -1225, 0},
        {"empty into CHAR(3) NOT NULL", v_text(""), SQL_CHAR | 0x100, 3, "20 20 20", -1225, 0},
        {"abcd cut into CHAR(3)", v_text("abcd"), SQL_CHAR, 3, "61 62 63", 0, 0},
        {"NULL into CHAR(0) writes nothing", v_null(SQL_CHAR), SQL_CHAR, 0, "", 0, 0},
        {"NULL into VARCHAR(0): the length byte only", v_null(SQL_VARCHAR), SQL_VARCHAR, 0, "01", 0, -1},
        {"nchar into NCHAR(3)", v_text("xy", SQL_NCHAR), SQL_NCHAR, 3, "78 79 20", 0, 0},
        {"10 chars into VARCHAR(4)", v_text("abcdefghij", SQL_VARCHAR), SQL_VARCHAR, 4, "04 61 62 63 64", 0, 0},
        {"hi into VARCHAR(4)", v_text("hi", SQL_VARCHAR), SQL_VARCHAR, 4, "02 68 69 00 00", 0, 0},
        {"NULL into VARCHAR(3)", v_null(SQL_VARCHAR), SQL_VARCHAR, 3, "01 00 00 00", 0, -1},
        {"CHAR into LVARCHAR", v_text("abc"), SQL_LVARCHAR, 10, "00 00 00 00 03 61 62 63", 0, 0},
        {"LVARCHAR cut to the column", v_text("abcdef", SQL_LVARCHAR), SQL_LVARCHAR, 4, "00 00 00 00 04 61 62 63 64", 0, 0},
        {"NULL LVARCHAR", v_null(SQL_LVARCHAR), SQL_LVARCHAR, 10, "01 00 00 00 00", 0, -1},
        {"INTEGER into LVARCHAR as its text", v_int(5), SQL_LVARCHAR, 10, "00 00 00 00 01 35", 0, 0},
        {"DECIMAL with xid into LVARCHAR", [] { rt_value_t v = v_int(5); v.type = 0x802; return v; }(), SQL_LVARCHAR, 10, "", -1260, 0},
        {"BOOLEAN into BOOLEAN", boolv, SQL_BOOLEAN, 1, "00 00 00 00 01 01", 0, 0},
        {"text f into BOOLEAN", v_text("f"), SQL_BOOLEAN, 1, "00 00 00 00 01 00", 0, 0},
        {"INTEGER into BOOLEAN", v_int(1), SQL_BOOLEAN, 1, "", -1260, 0},
        {"SMALLINT -2", v_int(-2, SQL_SMALLINT), SQL_SMALLINT, 2, "FF FE", 0, 0},
        {"SMALLINT 70000 from INTEGER", v_int(70000), SQL_SMALLINT, 2, "11 70", -1214, 0},
        {"NULL SMALLINT", v_null(SQL_SMALLINT), SQL_SMALLINT, 2, "80 00", 0, -1},
        {"INTEGER 258", v_int(258), SQL_INTEGER, 4, "00 00 01 02", 0, 0},
        {"NULL INTEGER NOT NULL", v_null(SQL_INTEGER), SQL_INTEGER | 0x100, 4, "", -1225, 0},
        {"INTEGER NULL pattern as a value", v_int(INT32_MIN), SQL_INTEGER | 0x100, 4, "80 00 00 00", -1215, 0},
        {"SERIAL", v_int(7), SQL_SERIAL, 4, "00 00 00 07", 0, 0},
        {"DATE 1", v_int(1, SQL_DATE), SQL_DATE, 4, "00 00 00 01", 0, 0},
        {"BIGINT -1", v_big(-1), SQL_BIGINT, 8, "FF FF FF FF FF FF FF FF", 0, 0},
        {"INT8 from INTEGER 5", v_int(5), SQL_INT8, 10, "00 01 00 00 00 05 00 00 00 00", 0, 0},
        {"NULL INT8", v_null(SQL_INT8), SQL_INT8, 10, "00 00 00 00 00 00 00 00 00 00", 0, -1},
        {"INTEGER 5 into FLOAT", v_int(5), SQL_FLOAT, 8, "40 14 00 00 00 00 00 00", 0, 0},
        {"NULL FLOAT", v_null(SQL_FLOAT), SQL_FLOAT, 8, "FF FF FF FF FF FF FF FF", 0, -1},
        {"FLOAT infinity", v_float(INFINITY), SQL_FLOAT, 8, "", -1223, 0},
        {"SMALLFLOAT 1", v_float(1.0), SQL_SMALLFLOAT, 4, "3F 80 00 00", 0, 0},
        {"SMALLFLOAT 0", v_float(0.0), SQL_SMALLFLOAT, 4, "00 00 00 00", 0, 0},
        {"SMALLFLOAT 1e39", v_float(1e39), SQL_SMALLFLOAT, 4, "", -1222, 0},
        {"SMALLFLOAT 1e-50", v_float(1e-50), SQL_SMALLFLOAT, 4, "", -1222, 0},
        {"DECIMAL 123.456 into (5,2)", v_dec("123.456"), SQL_DECIMAL, 0x0502, "C2 01 17 2E", 0, 0},
        {"DECIMAL 12345.6 into (5,2)", v_dec("12345.6"), SQL_DECIMAL, 0x0502, "", -1226, 0},
        {"NULL DECIMAL", v_null(SQL_DECIMAL), SQL_DECIMAL, 0x0502, "00 00 00 00", 0, -1},
        {"MONEY 1.5 into (4,2)", v_dec("1.5", SQL_MONEY), SQL_MONEY, 0x0402, "C1 01 32", 0, 0},
        {"NULL BYTE", v_null(SQL_BYTE), SQL_BYTE, 56, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 0, -1},
        {"CHAR into TEXT", v_text("x"), SQL_TEXT, 56, "", -608, 0},
        {"BYTE into CHAR", [] { rt_value_t v = v_null(SQL_BYTE); v.indicator = 0; return v; }(), SQL_CHAR, 4, "", -608, 0},
        {"opaque into its own type", v_text(opaque, SQL_UDTFIXED, 3), SQL_UDTFIXED, 3, "00 00 00 00 03 01 02 03", 0, 0},
        {"opaque longer than its column", v_text(opaque, SQL_UDTFIXED, 3), SQL_UDTFIXED, 2, "", -1260, 0},
        {"opaque of another type", v_text(opaque, SQL_UDTVAR, 3), SQL_UDTFIXED, 3, "", -1260, 0},
        {"NULL SET image longer than its column", v_null(SQL_SET), SQL_SET, 90, "", -9986, 0},
        {"ROW from a LIST", [] { rt_value_t v = v_null(SQL_LIST); v.indicator = 0; return v; }(), SQL_ROW, 0, "", -9602, 0},
        {"column of code 9", v_int(1), SQL_NULL, 4, "", -1285, 0},
        {"column of code 44", v_int(1), 44, 4, "", -1285, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The row's value is passed on unchanged, and type still includes the NOT NULL bit, which
        // decides between a stored NULL and -1225.
        Stored s = store(c.value, c.type, c.len);
        EXPECT_EQ(s.rc, c.rc);
        // Compared for refused rows too. Most of them must leave the buffer untouched, but an
        // empty string into CHAR NOT NULL, SMALLINT 70000 and the INTEGER NULL pattern write their
        // bytes and also return an error.
        EXPECT_EQ(written(s), c.bytes);
        /* A VARCHAR of no characters holds no byte to tell NULL by. */
        if (c.rc != 0 || c.bytes[0] == '\0' || (c.type == SQL_VARCHAR && c.len == 0)) continue;
        /* Read back and written again: the same bytes. */
        rt_value_t back;
        // Fatal on failure, because back has no initial value and the checks below would read
        // garbage.
        ASSERT_EQ(value_from_stored(s.bytes.data(), c.type, c.len, &back), 0);
        // The decoder must drop the flag bits: a column type of 0x100 plus the base code comes
        // back as the base code alone.
        EXPECT_EQ(back.type, c.type & 0xff);
        EXPECT_EQ(back.indicator, c.indicator);
        EXPECT_EQ(back.xid, 0);
        // NULL rows end here: the indicator has already shown that the stored pattern was
        // recognised.
        if (c.indicator < 0) continue;
        // The value now has the column's own type, so this goes through the same-type conversion
        // even when the first write did not. INTEGER 5 went into LVARCHAR as text, and comes back
        // as LVARCHAR "5".
        Stored again = store(back, c.type, c.len);
        EXPECT_EQ(again.rc, 0);
        EXPECT_EQ(written(again), c.bytes);
    }
}

TEST_F(Stored_, DatabaseModeRefusesLongCharacterSources)
{
    // In this mode text too long for its column is an error rather than a silent cut. TearDown
    // switches it off again.
    rt_set_db_mode_global(1);
    // Seven characters into CHAR(3) still pass, since the four that do not fit are all blanks.
    EXPECT_EQ(store(v_text("abc    "), SQL_CHAR, 3).rc, 0);
    Stored s = store(v_text("abc    "), SQL_CHAR, 3);
    EXPECT_EQ(written(s), "61 62 63");
    // One non-blank character beyond the column is enough for the refusal, and nothing may be
    // written before it is noticed.
    s = store(v_text("abcd"), SQL_CHAR, 3);
    EXPECT_EQ(s.rc, -1279);
    EXPECT_EQ(written(s), "");
    s = store(v_text("abcdefghij", SQL_VARCHAR), SQL_VARCHAR, 4);
    EXPECT_EQ(s.rc, -1279);
    EXPECT_EQ(written(s), "");
    s = store(v_text("abcdef"), SQL_LVARCHAR, 4);
    EXPECT_EQ(s.rc, -1279);
    EXPECT_EQ(written(s), "");
    // The code is also left where a caller can fetch it after the conversion, not only returned.
    EXPECT_EQ(rt_get_conv_error(), -1279);
}

TEST_F(Stored_, DecodedValues)
{
    // The length byte says 5, while the two reads below pass column lengths of 3 and 0, to show
    // which of the two numbers wins.
    const uint8_t vc[] = {5, 'h', 'e', 'l', 'l', 'o'};
    rt_value_t v;
    ASSERT_EQ(value_from_stored(vc, SQL_VARCHAR, 3, &v), 0);
    // The column length caps the stored length: min(5, 3) gives 3.
    EXPECT_EQ(v.v.text.length, 3);
    // The text is not copied: data points just past the length byte in the caller's buffer, so
    // that buffer must outlive the value.
    EXPECT_EQ(v.v.text.data, (const char *)vc + 1);
    ASSERT_EQ(value_from_stored(vc, SQL_VARCHAR, 0, &v), 0);
    // A column length of 0 means no cap, so the stored 5 is used.
    EXPECT_EQ(v.v.text.length, 5);

    const uint8_t dec[] = {0xC2, 0x01, 0x17, 0x2E};
    ASSERT_EQ(value_from_stored(dec, SQL_DECIMAL | 0x100, 0x0502, &v), 0);
    dec_t d;
    // The value holds its decimal as raw bytes, so it is copied into a dec_t before use.
    memcpy(&d, v.v.bytes, sizeof d);
    EXPECT_EQ(dectest::text_of(d), "123.46");
    EXPECT_EQ(v.encoded_length, 0x0502);
    EXPECT_EQ(v.type, SQL_DECIMAL);

    const uint8_t sm[] = {0xFF, 0xFE};
    ASSERT_EQ(value_from_stored(sm, SQL_SMALLINT, 2, &v), 0);
    EXPECT_EQ(v.v.i32, -2);
    // An integer type gets a qualifier of its own rather than the length passed in: the argument
    // was 2, the result is 0x0500, which in the DECIMAL layout reads as precision 5, scale 0.
    EXPECT_EQ(v.encoded_length, 0x0500);

    const uint8_t item[] = {0, 0, 0, 0, 3, 'a', 'b', 'c'};
    rt_value_t lv = {};
    // A stale xid is planted so that the check for 0 proves the decoder clears the field instead
    // of leaving it alone.
    lv.xid = 77;
    ASSERT_EQ(value_from_stored(item, SQL_LVARCHAR | SQL_FLAG_XID, 0, &lv), 0);
    EXPECT_EQ(lv.type, SQL_LVARCHAR);
    EXPECT_EQ(lv.xid, 0);
    EXPECT_EQ(std::string(lv.v.text.data, (size_t)lv.v.text.length), "abc");

    /* Types without a decoder; a collection image cut short. */
    EXPECT_EQ(value_from_stored(item, SQL_NULL, 0, &v), -1285);
    EXPECT_EQ(value_from_stored_bounded(item, (int32_t)sizeof item, SQL_COLLECTION, 0, &v), -9986);
}

TEST_F(Stored_, FloatOrderBothWays)
{
    // Any order other than FLOAT_ORDER_MSB_FIRST is expected to give the least significant byte
    // first, so 0 and 2 must behave alike.
    for (int32_t order : {FLOAT_ORDER_MSB_FIRST, 0, 2}) {
        SCOPED_TRACE(order);
        rt_set_float_format_api(order);
        Stored s = store(v_float(1.0), SQL_SMALLFLOAT, 4);
        EXPECT_EQ(written(s), order == FLOAT_ORDER_MSB_FIRST ? "3F 80 00 00" : "00 00 80 3F");
        s = store(v_float(-2.5), SQL_FLOAT, 8);
        // -2.5 is -1.25 times 2, which as an IEEE double is C004000000000000. The other order is
        // that pattern with all eight bytes reversed.
        EXPECT_EQ(written(s), order == FLOAT_ORDER_MSB_FIRST ? "C0 04 00 00 00 00 00 00" : "00 00 00 00 00 00 04 C0");
        rt_value_t back;
        // Read under the same order it was written with. Changing the setting between the two
        // calls would decode other bytes.
        ASSERT_EQ(value_from_stored(s.bytes.data(), SQL_FLOAT, 8, &back), 0);
        EXPECT_EQ(back.v.f64, -2.5);
        EXPECT_EQ(back.encoded_length, 0x10FF);
    }
}

/* Every form cut at every shorter length is refused and leaves the record
** as it was; the whole form is read. */
TEST_F(Stored_, BoundedReaderRefusesEveryCutForm)
{
    struct Form {
        int32_t type, len;
        std::vector<uint8_t> bytes;
    };
    // Variable forms are listed at their real length, not the column's: VARCHAR(10) holding abc
    // needs 4 bytes, not 11. In DATETIME 0x0E0A the high byte is 14 digits, two to a byte, which
    // with the head byte makes 8.
    const Form forms[] = {
        {SQL_CHAR, 4, {'a', 'b', ' ', ' '}},
        {SQL_VARCHAR, 10, {3, 'a', 'b', 'c'}},
        {SQL_VARCHAR, 10, {1, 0}},
        {SQL_SMALLINT, 2, {0, 1}},
        {SQL_INTEGER, 4, {0, 0, 0, 1}},
        {SQL_DATE, 4, {0, 0, 0, 1}},
        {SQL_BIGINT, 8, {0, 0, 0, 0, 0, 0, 0, 1}},
        {SQL_INT8, 10, {0, 1, 0, 0, 0, 5, 0, 0, 0, 0}},
        {SQL_FLOAT, 8, {0x3f, 0xf0, 0, 0, 0, 0, 0, 0}},
        {SQL_SMALLFLOAT, 4, {0x3f, 0x80, 0, 0}},
        {SQL_DECIMAL, 0x0502, {0xC2, 0x01, 0x17, 0x2E}},
        {SQL_DATETIME, 0x0E0A, {0xC4, 0x14, 0x1A, 0x01, 0x01, 0x00, 0x00, 0x00}},
        {SQL_BYTE, 56, std::vector<uint8_t>(56, 0)},
        {SQL_LVARCHAR, 0, {0, 0, 0, 0, 2, 'h', 'i'}},
        {SQL_BOOLEAN, 1, {0, 0, 0, 0, 1, 1}},
        {SQL_UDTVAR, 0, {0, 0, 0, 0, 1, 9}},
    };
    for (const Form &f : forms) {
        SCOPED_TRACE(testing::Message() << "type " << f.type << " " << hex(f.bytes.data(), (int32_t)f.bytes.size()));
        // Starts at 0 bytes held and stops one short of the whole form, so each possible cut is
        // tried once.
        for (size_t held = 0; held < f.bytes.size(); held++) {
            /* A heap copy of exactly the bytes held: a read past them is caught. */
            std::vector<uint8_t> cut(f.bytes.begin(), f.bytes.begin() + (long)held);
            rt_value_t v;
            // Fills the record with a pattern so that any early store into it shows: an untouched
            // 16-bit type reads as 0x5A5A.
            memset(&v, 0x5A, sizeof v);
            // An empty vector may return a null data pointer, so for 0 bytes the form's own
            // address is passed and the refusal has to come from the length alone.
            EXPECT_EQ(value_from_stored_bounded(held ? cut.data() : f.bytes.data(), (int32_t)held, f.type, f.len, &v),
                      RT_E_STORED_CUT)
                << held;
            EXPECT_EQ(v.type, 0x5A5A);
        }
        std::vector<uint8_t> whole = f.bytes;
        rt_value_t v;
        EXPECT_EQ(value_from_stored_bounded(whole.data(), (int32_t)whole.size(), f.type, f.len, &v), 0);
    }
    /* An item whose length is negative or beyond what is held. */
    const uint8_t neg[] = {0, 0xff, 0xff, 0xff, 0xff};
    rt_value_t v;
    // The four length bytes read as -1. A check of only "length greater than what is held" would
    // let that through.
    EXPECT_EQ(value_from_stored_bounded(neg, 5, SQL_LVARCHAR, 0, &v), RT_E_STORED_CUT);
    const uint8_t big[] = {0, 0x7f, 0xff, 0xff, 0xff, 'x'};
    // The length is 0x7FFFFFFF, the largest int32, with one byte behind it. Adding the 5 header
    // bytes to it would overflow, so the bound has to be tested without that sum.
    EXPECT_EQ(value_from_stored_bounded(big, 6, SQL_UDTVAR, 0, &v), RT_E_STORED_CUT);
}

/* No encoder writes past the column's stored size. */
/* A DECIMAL whose stored form would read as NULL (negative, exponent 63,
** first pair 99) is refused with -1200 in a column; its neighbours at
** exponent 62 and with first pair 98 are stored and read back whole. */
TEST_F(Stored_, DecimalNeverStoredAsNull)
{
    // Four digits plus 122 zeros make 126 digits, or 63 base-100 pairs, hence exponent 63.
    // Dropping two zeros gives 62 pairs. The last case has the same digits as the refused one but
    // is positive, so the sign matters too.
    const std::string zeros(122, '0');
    struct {
        std::string text;
        int32_t rc;
    } const cases[] = {
        {"-9901" + zeros, DEC_E_OVERFLOW},
        {"-9801" + zeros, 0},
        {"-9901" + zeros.substr(2), 0},
        {"9901" + zeros, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 6) + " digits " + std::to_string(c.text.size()));
        Stored s = store(v_dec(c.text.c_str()), SQL_DECIMAL, 0x20FF);
        EXPECT_EQ(s.rc, c.rc);
        if (c.rc != 0) continue;
        dec_t back;
        // Loaded with dec_load rather than through the value decoder, so that the sign field
        // itself can be compared with the NULL marker.
        ASSERT_EQ(dec_load(s.bytes.data(), dec_stored_len(0x20FF), &back), 0);
        EXPECT_NE(back.sign, DEC_NULL_SIGN);
        EXPECT_EQ(dectest::text_of(back), dectest::text_of(dectest::dec(c.text)));
        // The check before this passes both sides through the same decimal routines. This one
        // compares with the literal text, so a fault common to both sides would still show.
        EXPECT_EQ(dectest::text_of(back).substr(0, 5), c.text.substr(0, 5));
    }
}

TEST_F(Stored_, EncodersStayWithinTheColumnSize)
{
    // At 29 characters it is longer than every character column below, which forces the cutting
    // paths.
    const char *long_text = "a fairly long character value";
    struct Col {
        int32_t type, len;
    };
    const Col cols[] = {{SQL_CHAR, 0}, {SQL_CHAR, 3}, {SQL_VARCHAR, 0}, {SQL_VARCHAR, 2}, {SQL_LVARCHAR, 5},
                        {SQL_SMALLINT, 2}, {SQL_INTEGER, 4}, {SQL_FLOAT, 8}, {SQL_SMALLFLOAT, 4},
                        {SQL_DECIMAL, 0x1002}, {SQL_INT8, 10}, {SQL_BIGINT, 8}, {SQL_BOOLEAN, 1}};
    const rt_value_t values[] = {v_text(long_text), v_text(long_text, SQL_VARCHAR), v_null(SQL_CHAR), v_int(12),
                                 v_text("t")};
    // Tries all 65 pairs, including ones that do not convert. The return code is left unchecked
    // because the size limit must hold for refusals as well.
    for (const Col &c : cols)
        for (const rt_value_t &v : values) {
            Stored s = store(v, c.type, c.len);
            int32_t size = value_stored_size(c.type, c.len);
            ASSERT_GE(size, 0);
            // Everything from the stored size to the end of the buffer must still be guard. A
            // column of size 0 must therefore leave all 96 bytes alone.
            for (int32_t i = size; i < k_buf; i++)
                ASSERT_EQ(s.bytes[(size_t)i], 0xEE) << "type " << c.type << " len " << c.len << " byte " << i;
        }
}

/* A character cut by the column: blanked in CHAR and VARCHAR, dropped
** from LVARCHAR. */
void cut_character_rule(const char *locale, const char *two_chars, int32_t first_len)
{
    // Both locale variables are set to the same name, so no conversion between two character sets
    // enters the result. The body runs through in_child, apart from the other tests.
    typestest::in_child({{"CLIENT_LOCALE", locale}, {"DB_LOCALE", locale}}, [&] {
        ASSERT_EQ(rt_client_locale_check(), 0);
        int32_t n = first_len + 1; /* the second character cut after its first byte */
        std::vector<uint8_t> out(64, 0xEE);
        rt_value_t v = v_text(two_chars);
        ASSERT_EQ(value_to_stored(&v, out.data(), SQL_CHAR, n), 0);
        EXPECT_EQ(memcmp(out.data(), two_chars, (size_t)first_len), 0);
        // With first_len 2 the column has 3 bytes: two for the first character, and a blank where
        // the lead byte of the second would have been.
        EXPECT_EQ(out[(size_t)first_len], ' ');
        v = v_text(two_chars, SQL_VARCHAR);
        ASSERT_EQ(value_to_stored(&v, out.data(), SQL_VARCHAR, n), 0);
        // The blank counts as data in VARCHAR, so the length byte is the full 3.
        EXPECT_EQ(out[0], n);
        EXPECT_EQ(out[1 + (size_t)first_len], ' ');
        v = v_text(two_chars, SQL_LVARCHAR);
        ASSERT_EQ(value_to_stored(&v, out.data(), SQL_LVARCHAR, n), 0);
        // LVARCHAR shortens its length to 2 instead. The length is four bytes, big-endian, after
        // the leading NULL byte.
        EXPECT_EQ(ld_int4_be(out.data() + 1), first_len);
        /* Whole characters are kept whole. */
        v = v_text(two_chars);
        // Here the column ends exactly between the two characters, so nothing may be blanked.
        ASSERT_EQ(value_to_stored(&v, out.data(), SQL_CHAR, first_len), 0);
        EXPECT_EQ(memcmp(out.data(), two_chars, (size_t)first_len), 0);
    });
}

TEST(StoredCutCharacter, Utf8)
{
    // The second character is three bytes long, so the cut leaves one of its bytes and loses two.
    cut_character_rule("en_US.utf8", "\xc3\xa9\xe2\x82\xac", 2); /* e-acute, euro sign */
}

TEST(StoredCutCharacter, JapaneseEuc)
{
    // Lead and trail bytes both have the high bit set in EUC, so a single byte does not tell where
    // a character starts. The cut has to be found by walking from the beginning.
    cut_character_rule("ja_jp.ujis", "\xa4\xa2\xa4\xa4", 2); /* two hiragana */
}

TEST(StoredVarlen, PackAndUnpack)
{
    uint8_t out[16];
    rt_pack_varlen(out, "xyz", 3, 0);
    EXPECT_EQ(hex(out, 8), "00 00 00 00 03 78 79 7A");
    // With the NULL argument set, the length is written as 0 although 3 is passed in.
    rt_pack_varlen(out, "xyz", 3, 1);
    EXPECT_EQ(hex(out, 5), "01 00 00 00 00");
    rt_value_t v = {};
    // The type is set before unpacking because the unpacker is given no type argument of its own.
    v.type = SQL_BOOLEAN;
    const uint8_t b[] = {0, 0, 0, 0, 1, 1};
    rt_unpack_varlen(b, 0, &v);
    EXPECT_EQ(v.indicator, 0);
    EXPECT_EQ(v.v.text.length, 1);
    EXPECT_EQ(v.v.text.data[0], 1);
    /* A BOOLEAN item must hold its byte. */
    const uint8_t empty[] = {0, 0, 0, 0, 0};
    EXPECT_EQ(rt_unpack_varlen_bounded(empty, 5, &v), -1);
}

} // namespace

/* DATETIME and INTERVAL columns: the packed digits of the column's
** qualifier, exactly the stored size long, read back to the same text;
** NULL reads back as NULL; a column of a refused qualifier is refused. */
TEST_F(Stored_, DatetimeAndIntervalColumns)
{
    // The qualifier packs the digit count, then the first and last field. Year to day is 4 + 2 + 2
    // = 8 digits, hour to F4 is 6 + 4 = 10, and an interval of three-digit days to seconds is 3 +
    // 6 = 9.
    const struct {
        int32_t type, q;
        const char *text;
    } cases[] = {
        {SQL_DATETIME, (8 << 8) | (TU_YEAR << 4) | TU_DAY, "2024-03-05"},
        {SQL_DATETIME, (14 << 8) | (TU_YEAR << 4) | TU_SECOND, "1999-12-31 23:59:58"},
        {SQL_DATETIME, (10 << 8) | (TU_HOUR << 4) | TU_F4, "07:08:09.1234"},
        {SQL_INTERVAL, (9 << 8) | (TU_DAY << 4) | TU_SECOND, "123 04:05:06"},
        {SQL_INTERVAL, (6 << 8) | (TU_YEAR << 4) | TU_MONTH, "2001-11"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        rt_value_t v = {};
        v.type = (int16_t)c.type;
        // The value carries the same qualifier as the column, so no change of fields or precision
        // takes part in the round trip.
        v.encoded_length = (int16_t)c.q;
        dec_t d;
        ASSERT_EQ(c.type == SQL_DATETIME ? rt_datetime_from_text(c.text, &d, c.q) : rt_interval_from_text(c.text, &d, c.q), 0);
        memcpy(v.v.bytes, &d, sizeof d);
        Stored s = store(v, c.type, c.q);
        ASSERT_EQ(s.rc, 0);
        int32_t size = value_stored_size(c.type, c.q);
        ASSERT_GT(size, 0);
        // Each byte takes at most three characters in the hex text, two digits and a separator, so
        // this bounds the byte count by the stored size.
        EXPECT_LE(written(s).size(), (size_t)size * 3) << "nothing past the stored size";
        EXPECT_EQ(s.bytes[(size_t)size], 0xEE);
        rt_value_t back = {};
        // Given exactly the stored size, so the decoder must manage without a single byte more.
        ASSERT_EQ(value_from_stored_bounded(s.bytes.data(), size, c.type, c.q, &back), 0);
        EXPECT_GE(back.indicator, 0);
        dec_t got;
        memcpy(&got, back.v.bytes, sizeof got);
        char text[96] = "";
        if (c.type == SQL_DATETIME) {
            ASSERT_EQ(rt_dtime_to_text(&got, c.q, text), 0);
            EXPECT_STREQ(text, c.text);
        } else {
            ASSERT_EQ(rt_interval_digits_to_text(&got, c.q, text), 0);
            // The interval's text is searched for inside the result, so padding in front of it
            // does not fail the test. DATETIME text has to match exactly.
            EXPECT_NE(strstr(text, c.text + (c.text[0] == '0' ? 1 : 0)), nullptr) << text;
        }
        // The NULL is written with the same qualifier and read with the same size as the value
        // above, so NULL takes up the full column.
        Stored n = store(v_null(c.type), c.type, c.q);
        ASSERT_EQ(n.rc, 0);
        rt_value_t nb = {};
        ASSERT_EQ(value_from_stored_bounded(n.bytes.data(), size, c.type, c.q, &nb), 0);
        EXPECT_LT(nb.indicator, 0) << "NULL reads back as NULL";
    }
    rt_value_t v = {};
    v.type = SQL_DATETIME;
    v.encoded_length = (int16_t)0xFFCB;
    // The low byte 0xCB names first field 12 and last field 11, a range that runs backwards. The
    // value is not NULL and its qualifier equals the column's, so neither of those explains the
    // refusal.
    Stored bad = store(v, SQL_DATETIME, 0xFFCB);
    EXPECT_NE(bad.rc, 0) << "a refused qualifier is refused";
}
