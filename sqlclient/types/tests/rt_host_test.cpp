/*
** Program variables and typed values: host_to_value over every host type
** (NULL by indicator and by the type's pattern, the refused codes and
** digit counts, the 8-byte integer outside the INTEGER range), value_to_host
** over every host type (character shaping, range errors, NULL patterns,
** binary descriptors), and round trips from a variable through its value,
** the column's stored form and the value read back to a variable again.
*/
#include "sqlclient/types/rt_host.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_stored.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/tests/dec_text.h"
#include "sqlclient/types/tests/types_child.h"
#include "sqlclient/types/tests/value_make.h"

namespace {

// The thread state is checked before a body runs: a fatal failure in SetUp makes gtest skip the
// test body, so the conversions are not tried on a thread without state.
class Host : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(rt_thread_state(), nullptr); }
};

using valtest::v_big;
using valtest::v_dec;
using valtest::v_float;
using valtest::v_int;
using valtest::v_null;
using valtest::v_text;

// The value v is reused from case to case, so each call has to set the type again as well as the
// number. encoded_length carries the digit count in its high byte and the digits after the point
// in its low byte: 0x0500 is 5 digits, 0x0A00 is 10 and 0x1300 is 19.
TEST_F(Host, HostToValueEveryNumberType)
{
    int16_t s = -7;
    int32_t i = 123456;
    int64_t l = -5;
    float f = 1.5f;
    double d = 2.25;
    int64_t big = 1LL << 40;
    dec_t dec = dectest::dec("12.5");
    rt_value_t v;

    ASSERT_EQ(host_to_value(&s, HOST_SHORT, &v, 0, nullptr), 0);
    EXPECT_EQ(v.type, SQL_SMALLINT);
    EXPECT_EQ(v.v.i32, -7);
    EXPECT_EQ(v.encoded_length, 0x0500);
    ASSERT_EQ(host_to_value(&i, HOST_INT, &v, 0, nullptr), 0);
    EXPECT_EQ(v.type, SQL_INTEGER);
    EXPECT_EQ(v.v.i32, 123456);
    // The column type code is accepted in place of the host code and gives the same value.
    ASSERT_EQ(host_to_value(&i, SQL_INTEGER, &v, 0, nullptr), 0);
    EXPECT_EQ(v.v.i32, 123456);
    EXPECT_EQ(v.encoded_length, 0x0A00);
    ASSERT_EQ(host_to_value(&l, HOST_LONG, &v, 0, nullptr), 0);
    EXPECT_EQ(v.type, SQL_INTEGER);
    EXPECT_EQ(v.v.i32, -5);
    ASSERT_EQ(host_to_value(&f, HOST_FLOAT, &v, 0, nullptr), 0);
    EXPECT_EQ(v.type, SQL_SMALLFLOAT);
    EXPECT_EQ(v.v.f32, 1.5f);
    ASSERT_EQ(host_to_value(&d, HOST_DOUBLE, &v, 0, nullptr), 0);
    EXPECT_EQ(v.type, SQL_FLOAT);
    EXPECT_EQ(v.v.f64, 2.25);
    ASSERT_EQ(host_to_value(&big, HOST_BIGINT, &v, 0, nullptr), 0);
    EXPECT_EQ(v.type, SQL_BIGINT);
    EXPECT_EQ(v.v.i64, 1LL << 40);
    EXPECT_EQ(v.encoded_length, 0x1300);
    // The length passed in, 0x0502 (5 digits, 2 after the point), becomes the value's
    // encoded_length, while the number stays 12.5.
    ASSERT_EQ(host_to_value(&dec, HOST_DECIMAL, &v, 0x0502, nullptr), 0);
    EXPECT_EQ(v.type, SQL_DECIMAL);
    EXPECT_EQ(v.encoded_length, 0x0502);
    dec_t back;
    // The decimal lies in the value as raw bytes, so it is copied out with memcpy rather than read
    // through a cast pointer.
    memcpy(&back, v.v.bytes, sizeof back);
    EXPECT_EQ(dectest::text_of(back), "12.5");
    // The same call with the same length succeeded just before, so the digit count of 17 is what
    // gets refused here.
    dec.ndigits = 17;
    EXPECT_EQ(host_to_value(&dec, HOST_DECIMAL, &v, 0x0502, nullptr), -1);
    int32_t date = 45000;
    ASSERT_EQ(host_to_value(&date, HOST_DATE, &v, 0, nullptr), 0);
    EXPECT_EQ(v.type, SQL_DATE);
    EXPECT_EQ(v.v.i32, 45000);
    // The fields are the low word, the high word and the sign, so this is plus 5.
    qrv_int8_t i8 = {5, 0, 1};
    ASSERT_EQ(host_to_value(&i8, HOST_INT8, &v, 0, nullptr), 0);
    EXPECT_EQ(v.type, SQL_INT8);
}

/* An 8-byte variable outside the INTEGER range is refused, not cut. */
TEST_F(Host, HostLongOutsideIntegerRange)
{
    int64_t x = 5000000000LL;
    rt_value_t v;
    // Clearing the error first makes sure that the -1215 read afterwards was set by this call.
    rt_set_conv_error(0);
    EXPECT_EQ(host_to_value(&x, HOST_LONG, &v, 0, nullptr), -1);
    EXPECT_EQ(rt_get_conv_error(), -1215);
    x = INT32_MAX;
    EXPECT_EQ(host_to_value(&x, HOST_LONG, &v, 0, nullptr), 0);
    EXPECT_EQ(v.v.i32, INT32_MAX);
    // One below INT32_MIN, -2147483649, checks the lower bound; as 5000000000 does for the upper
    // one, it fits the 8-byte variable but not the value's 32-bit field.
    x = (int64_t)INT32_MIN - 1;
    EXPECT_EQ(host_to_value(&x, HOST_LONG, &v, 0, nullptr), -1);
}

TEST_F(Host, HostToValueCharacterAndNull)
{
    char abc[] = "abc";
    rt_value_t v;
    // The length argument means different things by type. For HOST_CHAR, 0 reads up to the
    // terminator and 2 cuts "abc" to two characters. HOST_STRING ignores the 2 and takes three,
    // and HOST_FIXCHAR takes exactly the two bytes it is told.
    ASSERT_EQ(host_to_value(abc, HOST_CHAR, &v, 0, nullptr), 0);
    EXPECT_EQ(v.v.text.length, 3);
    ASSERT_EQ(host_to_value(abc, HOST_CHAR, &v, 2, nullptr), 0);
    EXPECT_EQ(v.v.text.length, 2);
    ASSERT_EQ(host_to_value(abc, HOST_STRING, &v, 2, nullptr), 0);
    EXPECT_EQ(v.v.text.length, 3);
    ASSERT_EQ(host_to_value(abc, HOST_FIXCHAR, &v, 2, nullptr), 0);
    EXPECT_EQ(v.v.text.length, 2);

    char empty[] = "";
    // An indicator of 0 marks this text as present with length 0; with no indicator the same
    // variable counts as NULL.
    int16_t ind = 0;
    ASSERT_EQ(host_to_value(empty, HOST_VARCHAR, &v, 10, &ind), 0);
    EXPECT_EQ(v.indicator, 0);
    EXPECT_EQ(v.v.text.length, 0);
    ASSERT_EQ(host_to_value(empty, HOST_VARCHAR, &v, 10, nullptr), 0);
    EXPECT_EQ(v.indicator, -1);

    // -32768 is the NULL pattern of a short. Unlike the character case above, an indicator of 0
    // does not override it, so the value is NULL with or without one.
    int16_t s = -32768;
    ASSERT_EQ(host_to_value(&s, HOST_SHORT, &v, 0, nullptr), 0);
    EXPECT_EQ(v.indicator, -1);
    ASSERT_EQ(host_to_value(&s, HOST_SHORT, &v, 0, &ind), 0);
    EXPECT_EQ(v.indicator, -1);
    // The reverse case: 3 is an ordinary number, but an indicator of -1 makes the value NULL
    // whatever the variable holds.
    s = 3;
    ind = -1;
    ASSERT_EQ(host_to_value(&s, HOST_SHORT, &v, 0, &ind), 0);
    EXPECT_EQ(v.indicator, -1);
    // A null address is accepted when the indicator already says NULL, because there is nothing to
    // read. A collection is refused even then, and so is an int without an indicator.
    ASSERT_EQ(host_to_value(nullptr, HOST_INT, &v, 0, &ind), 0);
    EXPECT_EQ(v.indicator, -1);
    EXPECT_EQ(host_to_value(nullptr, HOST_COLLECTION, &v, 0, &ind), -1);
    EXPECT_EQ(host_to_value(nullptr, HOST_INT, &v, 0, nullptr), -1);

    // Codes 99 and 126 are refused outright, while 106 succeeds and leaves -1 as the value's type,
    // so a caller cannot take a return of 0 as proof of a usable column type.
    EXPECT_EQ(host_to_value(&s, 99, &v, 0, nullptr), -1);
    EXPECT_EQ(host_to_value(&s, 126, &v, 0, nullptr), -1);
    EXPECT_EQ(host_to_value(&s, 106, &v, 0, nullptr), 0);
    EXPECT_EQ(v.type, -1);

    char lob[] = "xyz";
    ASSERT_EQ(host_to_value(lob, HOST_LOB_STRING, &v, 3, nullptr), 0);
    EXPECT_EQ(v.type, HOST_LOB_STRING);

    // The descriptor holds flags, used bytes, capacity and buffer, in that order. The value's
    // length comes from used (3), not capacity (8), and its data pointer is the descriptor's own
    // buffer, so that buffer must outlive the value.
    rt_var_desc_t desc = {0, 3, 8, lob};
    ASSERT_EQ(host_to_value(&desc, HOST_LVARCHAR_PTR, &v, 0, nullptr), 0);
    EXPECT_EQ(v.type, SQL_LVARCHAR);
    EXPECT_EQ(v.v.text.data, lob);
    EXPECT_EQ(v.v.text.length, 3);
    // The NULL flag wins over the used count and buffer, which still describe "xyz".
    desc.flags = RT_VARDESC_NULL;
    ASSERT_EQ(host_to_value(&desc, HOST_LVARCHAR_PTR, &v, 0, nullptr), 0);
    EXPECT_EQ(v.indicator, -1);
}

TEST_F(Host, ValueToHostCharacterTargets)
{
    char buf[32];
    int16_t ind = 99;
    // The filler shows which bytes a conversion wrote: an 'x' left inside the expected range, or
    // lost just past it, fails the comparison.
    memset(buf, 'x', sizeof buf);
    rt_value_t v = v_text("abc");
    ASSERT_EQ(value_to_host_var(&v, buf, HOST_CHAR, 6, &ind), 0);
    // HOST_CHAR of length 6 is blank padded to five characters, with the last byte kept for the
    // terminator.
    EXPECT_EQ(std::string(buf, 6), std::string("abc  \0", 6));
    EXPECT_EQ(ind, 0);

    // Cutting text is not an error: six characters into a length of 4 leave "abc" and a
    // terminator, the call returns 0, and the indicator gives the full length, 6.
    v = v_text("abcdef");
    ASSERT_EQ(value_to_host_var(&v, buf, HOST_CHAR, 4, &ind), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(ind, 6);

    // With length 1 the terminator takes the whole variable, so no character fits. That is an
    // error, unlike a cut, but the buffer still ends up as a valid empty string.
    EXPECT_EQ(value_to_host_var(&v, buf, HOST_CHAR, 1, &ind), -1235);
    EXPECT_STREQ(buf, "");

    // HOST_STRING drops trailing blanks. The last argument decides what becomes of text made of
    // blanks alone: 1 keeps a single blank, 0 leaves an empty string.
    v = v_text("abc       ");
    ASSERT_EQ(value_to_host(&v, buf, HOST_STRING, 10, &ind, 0), 0);
    EXPECT_STREQ(buf, "abc");
    v = v_text("     ");
    ASSERT_EQ(value_to_host(&v, buf, HOST_STRING, 10, &ind, 1), 0);
    EXPECT_STREQ(buf, " ");
    ASSERT_EQ(value_to_host(&v, buf, HOST_STRING, 10, &ind, 0), 0);
    EXPECT_STREQ(buf, "");

    // HOST_VARCHAR neither strips nor pads: the three trailing blanks stay and the terminator
    // follows at once, although the length is 10.
    v = v_text("ab   ");
    memset(buf, 'x', sizeof buf);
    ASSERT_EQ(value_to_host_var(&v, buf, HOST_VARCHAR, 10, &ind), 0);
    EXPECT_EQ(std::string(buf, 6), std::string("ab   \0", 6));

    // HOST_FIXCHAR fills its four bytes with text and blanks and writes no terminator, so the
    // fifth byte keeps its 'x'.
    v = v_text("ab");
    memset(buf, 'x', sizeof buf);
    ASSERT_EQ(value_to_host_var(&v, buf, HOST_FIXCHAR, 4, &ind), 0);
    EXPECT_EQ(std::string(buf, 5), "ab  x");
}

TEST(HostBlankRule, FollowsTheSetting)
{
    // The two settings need separate environments, so each one runs through in_child with its own
    // map instead of changing this process.
    for (bool set : {false, true}) {
        std::map<std::string, std::string> env;
        if (set) env["BLANK_STRINGS_NOT_NULL"] = "1";
        typestest::in_child(env, [set] {
            char buf[8];
            rt_value_t v = v_text("   ");
            // A last argument of -1 leaves the choice between one blank and an empty string to the
            // environment setting, where 0 and 1 would fix it.
            ASSERT_EQ(value_to_host(&v, buf, HOST_STRING, 8, nullptr, -1), 0);
            EXPECT_STREQ(buf, set ? " " : "");
        });
    }
}

TEST_F(Host, ValueToHostNumbers)
{
    int16_t ind = 99;
    int64_t l = 0;
    rt_value_t v = v_int(5);
    ASSERT_EQ(value_to_host_var(&v, &l, HOST_LONG, 8, &ind), 0);
    EXPECT_EQ(l, 5);
    EXPECT_EQ(ind, 0);
    // Starting from -1 sets each bit. On a little-endian machine a 4-byte store of 5 leaves the
    // upper half at -1, while an 8-byte store would turn it to 0.
    int64_t both = -1;
    ASSERT_EQ(value_to_host_var(&v, &both, HOST_INT, 4, &ind), 0);
    EXPECT_EQ((int32_t)both, 5);
    EXPECT_EQ((int32_t)(both >> 32), -1); /* four bytes written only */

    rt_value_t fv = {};
    fv.type = SQL_FLOAT;
    // 1e39 is beyond the largest float, about 3.4e38. The call fails with -1222, sets the
    // indicator to 1 and leaves the target at 7.0.
    fv.v.f64 = 1e39;
    float f = 7.0f;
    EXPECT_EQ(value_to_host_var(&fv, &f, HOST_FLOAT, 4, &ind), -1222);
    EXPECT_EQ(f, 7.0f);
    EXPECT_EQ(ind, 1);
    // Zero must get past the range check, since it is a proper float and not a number too small to
    // hold.
    fv.v.f64 = 0;
    ASSERT_EQ(value_to_host_var(&fv, &f, HOST_FLOAT, 4, &ind), 0);
    EXPECT_EQ(f, 0.0f);

    int16_t s = 0;
    // 70000 is above 32767, so a short cannot take it. The value stays in v and is used again for
    // the MONEY case at the end.
    v = v_int(70000);
    EXPECT_EQ(value_to_host_var(&v, &s, HOST_SHORT, 2, &ind), -1214);
    EXPECT_EQ(ind, 1);

    rt_value_t nv = {};
    nv.type = SQL_INTEGER;
    nv.indicator = -1;
    // The variable starts as a real number, so the zero sign and low word afterwards show that the
    // NULL pattern was written, not just the indicator.
    qrv_int8_t i8 = {1, 2, 1};
    ASSERT_EQ(value_to_host_var(&nv, &i8, HOST_INT8, 12, &ind), 0);
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(i8.sign, 0);
    EXPECT_EQ(i8.low, 0u);
    int32_t d = 0;
    ASSERT_EQ(value_to_host_var(&nv, &d, HOST_DATE, 4, &ind), 0);
    EXPECT_EQ(d, INT32_MIN);

    dec_t dd;
    rt_value_t dv = {};
    dv.type = SQL_DECIMAL;
    // The value has three digits after the point and the target length decides the rounding.
    // 0x0502 gives 123.46; 0x0200 leaves two digits for 123, which needs three, and fails with
    // -1226; 0 sets no limit and keeps 123.456.
    dv.encoded_length = 0x0803;
    dec_t src = dectest::dec("123.456");
    memcpy(dv.v.bytes, &src, sizeof src);
    ASSERT_EQ(value_to_host_var(&dv, &dd, HOST_DECIMAL, 0x0502, &ind), 0);
    EXPECT_EQ(dectest::text_of(dd), "123.46");
    EXPECT_EQ(value_to_host_var(&dv, &dd, HOST_DECIMAL, 0x0200, &ind), -1226);
    ASSERT_EQ(value_to_host_var(&dv, &dd, HOST_DECIMAL, 0, &ind), 0);
    EXPECT_EQ(dectest::text_of(dd), "123.456");
    ASSERT_EQ(value_to_host_var(&v, &dd, HOST_MONEY, 0, &ind), 0);
    EXPECT_EQ(dectest::text_of(dd), "70000");
}

TEST_F(Host, ValueToHostBinaryTargets)
{
    // 300 characters need 301 bytes with the terminator. The fixed 100-byte buffer is refused with
    // -1821 and its used count stays 0, so this target does not receive cut text as HOST_CHAR
    // does.
    std::string big(300, 'q');
    rt_value_t v = v_text(big.c_str(), SQL_LVARCHAR);
    char small[100];
    rt_var_desc_t desc = {0, 0, 100, small};
    int16_t ind;
    EXPECT_EQ(value_to_host_var(&v, &desc, HOST_LVARCHAR_PTR, 0, &ind), -1821);
    EXPECT_EQ(desc.used, 0);

    // The REALLOC flag lets the conversion allocate the buffer, starting here from none. A stale
    // NULL flag is set as well: it must be cleared, while REALLOC has to survive for the next use.
    rt_var_desc_t grow = {RT_VARDESC_REALLOC | RT_VARDESC_NULL, 0, 0, nullptr};
    ASSERT_EQ(value_to_host_var(&v, &grow, HOST_LVARCHAR_PTR, 0, &ind), 0);
    EXPECT_EQ(grow.used, 301);
    EXPECT_EQ(grow.capacity, 301);
    EXPECT_EQ(grow.flags, RT_VARDESC_REALLOC);
    EXPECT_EQ(std::string(grow.buffer), big);
    // The buffer allocated by the conversion belongs to the descriptor's holder, who releases it
    // with free.
    free(grow.buffer);

    // The descriptor is the same, but a HOST_VARBIN target does not take an LVARCHAR value.
    EXPECT_EQ(value_to_host_var(&v, &desc, HOST_VARBIN, 0, &ind), -1260);

    const char bytes[] = "\x01\x02\x03";
    rt_value_t fx = {};
    fx.type = SQL_UDTFIXED;
    fx.v.text.data = const_cast<char *>(bytes);
    fx.v.text.length = 3;
    char out[4] = {};
    // Binary data is not cut: three bytes into a length of 2 fail, and into 4 they fit.
    EXPECT_EQ(value_to_host_var(&fx, out, HOST_FIXBIN, 2, &ind), -1821);
    ASSERT_EQ(value_to_host_var(&fx, out, HOST_FIXBIN, 4, &ind), 0);
    EXPECT_EQ(memcmp(out, bytes, 3), 0);

    rt_value_t c = v_text("ab");
    // The array has exactly five bytes, and the blank padding fills it to the end with no
    // terminator. A length of 1 is too short for "ab" and fails instead of cutting it.
    char lob[5];
    ASSERT_EQ(value_to_host_var(&c, lob, HOST_LOB_STRING, 5, &ind), 0);
    EXPECT_EQ(std::string(lob, 5), "ab   ");
    EXPECT_EQ(value_to_host_var(&c, lob, HOST_LOB_STRING, 1, &ind), -1235);
    // Character text cannot become a locator or a collection, and each target has its own error
    // code.
    EXPECT_EQ(value_to_host_var(&c, lob, HOST_LOCATOR, 112, &ind), -1269);
    uint8_t coll[120];
    EXPECT_EQ(value_to_host_var(&c, coll, HOST_COLLECTION, 120, &ind), -9602);
}

/* Variable, value, stored form, value, variable: for every type that
** travels through its own stored form now. */
TEST_F(Host, RoundTripsThroughStoredForms)
{
    rt_set_float_format_api(1);
    // column_len and var_len are byte widths for most rows, but for the decimal row both hold the
    // digit count and scale, 0x0602.
    struct Trip {
        const char *what;
        int32_t host, column, column_len, var_len;
        std::vector<uint8_t> var;
        size_t compared = 0; /* bytes that carry the value (0: all) */
    };
    // Copying the bytes gives variables of different types one common form, so a single loop can
    // run and compare them.
    auto bytes_of = [](const void *p, size_t n) {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        return std::vector<uint8_t>(b, b + n);
    };
    int16_t s = -300;
    int32_t i = -70000, date = 40000;
    int64_t l = 123, big = -(1LL << 50);
    float f = 0.5f;
    double d = -1.25e100;
    dec_t dec = dectest::dec("-12.75");
    qrv_int8_t i8 = {7, 3, 1};
    uint8_t t = 1;
    // The long row goes through a 4-byte column into an 8-byte variable, so it checks the widening
    // on the way back. For the decimal the six bytes before the digits and ndigits digit bytes are
    // compared, and for INT8 the first 10 of 12 bytes; the rest carries no value.
    const Trip trips[] = {
        {"short", HOST_SHORT, SQL_SMALLINT, 2, 2, bytes_of(&s, 2)},
        {"int", HOST_INT, SQL_INTEGER, 4, 4, bytes_of(&i, 4)},
        {"long", HOST_LONG, SQL_INTEGER, 4, 8, bytes_of(&l, 8)},
        {"date", HOST_DATE, SQL_DATE, 4, 4, bytes_of(&date, 4)},
        {"bigint", HOST_BIGINT, SQL_BIGINT, 8, 8, bytes_of(&big, 8)},
        {"float", HOST_FLOAT, SQL_SMALLFLOAT, 4, 4, bytes_of(&f, 4)},
        {"double", HOST_DOUBLE, SQL_FLOAT, 8, 8, bytes_of(&d, 8)},
        {"decimal", HOST_DECIMAL, SQL_DECIMAL, 0x0602, 0x0602, bytes_of(&dec, sizeof dec), 6 + (size_t)dec.ndigits},
        {"int8", HOST_INT8, SQL_INT8, 10, 12, bytes_of(&i8, sizeof i8), 10},
        {"boolean", HOST_BOOLEAN, SQL_BOOLEAN, 1, 1, bytes_of(&t, 1)},
        {"fixchar", HOST_FIXCHAR, SQL_CHAR, 5, 5, bytes_of("hello", 5)},
        {"char", HOST_CHAR, SQL_VARCHAR, 10, 6, bytes_of("hello", 6)},
        {"lvarchar", HOST_CHAR, SQL_LVARCHAR, 20, 6, bytes_of("hello", 6)},
    };
    for (const Trip &tr : trips) {
        SCOPED_TRACE(tr.what);
        std::vector<uint8_t> var = tr.var;
        rt_value_t v;
        ASSERT_EQ(host_to_value(var.data(), tr.host, &v, tr.var_len, nullptr), 0);
        std::vector<uint8_t> stored(64);
        ASSERT_EQ(value_to_stored(&v, stored.data(), tr.column, tr.column_len), 0);
        rt_value_t back;
        ASSERT_EQ(value_from_stored(stored.data(), tr.column, tr.column_len, &back), 0);
        // The 0xEE filler makes a byte the conversion failed to write show up as a difference.
        std::vector<uint8_t> out(var.size(), 0xEE);
        int16_t ind = 9;
        ASSERT_EQ(value_to_host_var(&back, out.data(), tr.host, tr.var_len, &ind), 0);
        EXPECT_EQ(ind, 0);
        size_t n = tr.compared ? tr.compared : var.size();
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + (long)n),
                  std::vector<uint8_t>(var.begin(), var.begin() + (long)n));
        /* NULL by indicator travels as NULL. */
        int16_t null_ind = -1;
        ASSERT_EQ(host_to_value(var.data(), tr.host, &v, tr.var_len, &null_ind), 0);
        ASSERT_EQ(value_to_stored(&v, stored.data(), tr.column, tr.column_len), 0);
        ASSERT_EQ(value_from_stored(stored.data(), tr.column, tr.column_len, &back), 0);
        EXPECT_EQ(back.indicator, -1);
        ASSERT_EQ(value_to_host_var(&back, out.data(), tr.host, tr.var_len, &ind), 0);
        EXPECT_EQ(ind, -1);
        // A variable must show NULL by its own pattern too, for programs that pass no indicator.
        // HOST_FIXCHAR is left out, so its NULL is checked through the indicator alone.
        if (tr.host != HOST_FIXCHAR) { EXPECT_EQ(is_null_value(tr.host, out.data()), 1); }
    }
    // Later tests in this process should not inherit the format 1 set at the start.
    rt_set_float_format_api(0);
}

/* MONEY, DATETIME and INTERVAL variables through their stored forms and
** back: the same value, and NULL by indicator stays NULL. */
TEST_F(Host, RoundTripsOfMoneyDatetimeAndInterval)
{
    dec_t money = dectest::dec("-1234.50");
    std::vector<uint8_t> stored(64);
    rt_value_t v, back;
    ASSERT_EQ(host_to_value(&money, HOST_MONEY, &v, 0x0802, nullptr), 0);
    ASSERT_EQ(value_to_stored(&v, stored.data(), SQL_MONEY, 0x0802), 0);
    ASSERT_EQ(value_from_stored(stored.data(), SQL_MONEY, 0x0802, &back), 0);
    dec_t money_back;
    // The filler may remain in digit bytes that the number does not use, so the check is
    // dec_compare, by value, and not a byte comparison.
    memset(&money_back, 0xEE, sizeof money_back);
    int16_t ind = 9;
    ASSERT_EQ(value_to_host_var(&back, &money_back, HOST_MONEY, 0x0802, &ind), 0);
    EXPECT_EQ(ind, 0);
    EXPECT_EQ(dec_compare(&money, &money_back), 0);

    // q packs the digit count, the first unit and the last unit. YEAR to SECOND takes 4 + 5 * 2 =
    // 14 digits, HOUR to three fraction digits takes 3 * 2 + 3 = 9, and the interval takes 3 for
    // the days plus 3 * 2, also 9.
    const struct {
        int32_t host, column, q;
        const char *text;
    } times[] = {
        {HOST_DATETIME, SQL_DATETIME, (14 << 8) | (TU_YEAR << 4) | TU_SECOND, "2024-02-29 12:34:56"},
        {HOST_DATETIME, SQL_DATETIME, (9 << 8) | (TU_HOUR << 4) | TU_F3, "23:59:58.125"},
        {HOST_INTERVAL, SQL_INTERVAL, (9 << 8) | (TU_DAY << 4) | TU_SECOND, "123 04:05:06"},
    };
    for (const auto &c : times) {
        SCOPED_TRACE(c.text);
        dtime_t var;
        memset(&var, 0, sizeof var);
        var.dt_qualifier = (int16_t)c.q;
        ASSERT_EQ(c.host == HOST_DATETIME ? rt_datetime_from_text(c.text, &var.dt_value, c.q)
                                          : rt_interval_from_text(c.text, &var.dt_value, c.q),
                  0);
        ASSERT_EQ(host_to_value(&var, c.host, &v, c.q, nullptr), 0);
        ASSERT_EQ(value_to_stored(&v, stored.data(), c.column, c.q), 0);
        ASSERT_EQ(value_from_stored(stored.data(), c.column, c.q, &back), 0);
        dtime_t out;
        memset(&out, 0xEE, sizeof out);
        // The target states its qualifier before the conversion, so it has to be set again after
        // the fill; the conversion must leave it as it is.
        out.dt_qualifier = (int16_t)c.q;
        ind = 9;
        ASSERT_EQ(value_to_host_var(&back, &out, c.host, c.q, &ind), 0);
        EXPECT_EQ(ind, 0);
        EXPECT_EQ(out.dt_qualifier, (int16_t)c.q);
        EXPECT_EQ(dec_compare(&out.dt_value, &var.dt_value), 0);
        int16_t null_ind = -1;
        ASSERT_EQ(host_to_value(&var, c.host, &v, c.q, &null_ind), 0);
        ASSERT_EQ(value_to_stored(&v, stored.data(), c.column, c.q), 0);
        ASSERT_EQ(value_from_stored(stored.data(), c.column, c.q, &back), 0);
        EXPECT_EQ(back.indicator, -1) << "NULL by indicator stays NULL";
    }
}

} // namespace

/* A program's collection variable is a descriptor of RT_COLL_DESC_SIZE
** bytes: a value made from one, and handed back into one, touches those
** bytes and no more (exact heap buffers, so the sanitizer sees a byte
** past them), with the private flags cleared in the copy. */
TEST_F(Host, CollectionDescriptorCopiedAtItsOwnSize)
{
    auto *src = static_cast<uint8_t *>(malloc(RT_COLL_DESC_SIZE));
    auto *dst = static_cast<uint8_t *>(malloc(RT_COLL_DESC_SIZE));
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    // Differing neighbour bytes make a shifted or partial copy visible, which a constant fill
    // would hide.
    for (int i = 0; i < RT_COLL_DESC_SIZE; i++) src[i] = (uint8_t)(i + 1);
    // 0x3000000 are the private bits the copy must drop, and 0x10 is a bit it must keep.
    uint32_t flags = 0x3000000u | 0x10u;
    memcpy(src + RT_COLL_FLAGS_OFFSET, &flags, sizeof flags);
    int16_t ind = 0;
    rt_value_t v;
    ASSERT_EQ(host_to_value(src, HOST_COLLECTION, &v, RT_COLL_DESC_SIZE, &ind), 0);
    // A collection target needs a collection type in the value; plain text is refused with -9602.
    v.type = SQL_SET;
    memset(dst, 0xEE, RT_COLL_DESC_SIZE);
    int16_t out = 5;
    ASSERT_EQ(value_to_host_var(&v, dst, HOST_COLLECTION, RT_COLL_DESC_SIZE, &out), 0);
    EXPECT_EQ(out, 0);
    uint32_t back = 0;
    memcpy(&back, dst + RT_COLL_FLAGS_OFFSET, sizeof back);
    EXPECT_EQ(back, 0x10u);
    // Putting the full flags back into the copy makes the flag word equal again, so one memcmp
    // checks the remaining bytes, and also that the source kept its own flags.
    memcpy(dst + RT_COLL_FLAGS_OFFSET, &flags, sizeof flags);
    EXPECT_EQ(memcmp(src, dst, RT_COLL_DESC_SIZE), 0);
    free(src);
    free(dst);
}
