/*
** The create-spec and status handles: the default create-spec, the
** accessors on good and wrong handles, the names, and the compact forms
** field by field (164 and 212 bytes) with their expansion.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sqlclient/complex/rt_lo.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_types.h"

namespace
{

// The result code of int8_to_long8 is dropped. Since out starts at 0, a conversion that stored
// nothing would read as 0 and fail the checks for -1.
int64_t l8(const qrv_int8_t &v)
{
    int64_t out = 0;
    int8_to_long8(&v, &out);
    return out;
}

// Copies the four bytes out because a byte buffer promises no alignment for an int32_t. The word
// is taken in host byte order.
int32_t word_at(const uint8_t *b, size_t off)
{
    int32_t v;
    memcpy(&v, b + off, 4);
    return v;
}

class LoSpec : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_NE(rt_thread_state(), nullptr); }
};

TEST_F(LoSpec, DefaultCreateSpec)
{
    qrv_lo_create_spec_t *s = nullptr;
    ASSERT_EQ(qrv_lo_def_create_spec(&s), 0);
    ASSERT_NE(s, nullptr);
    qrv_int8_t v;
    EXPECT_EQ(qrv_lo_specget_estbytes(s, &v), 0);
    EXPECT_EQ(l8(v), -1);
    EXPECT_EQ(qrv_lo_specget_size2(s, &v), 0);
    EXPECT_EQ(l8(v), -1);
    EXPECT_EQ(qrv_lo_specget_flags(s), 0);
    EXPECT_EQ(qrv_lo_specget_word3(s), -1);
    EXPECT_EQ(s->spec_tail[0], -1);
    EXPECT_EQ(s->spec_tail[1], -1);
    EXPECT_EQ(s->spec_tail[2], 0);
    // A default name reads back as an empty string, not as blanks; the blank padding comes only
    // with qrv_lo_specset_name.
    char name[8];
    EXPECT_EQ(qrv_lo_specget_name(s, name, 8), 0);
    EXPECT_EQ(name[0], '\0');
    EXPECT_EQ(qrv_lo_spec_free(s), 0);
    EXPECT_EQ(qrv_lo_spec_free(nullptr), -1);
}

// The stored name is a fixed field of 128 characters with no terminator, so the test reads it with
// an explicit length.
TEST_F(LoSpec, NamesAreBlankPaddedAndCut)
{
    qrv_lo_create_spec_t *s = nullptr;
    ASSERT_EQ(qrv_lo_def_create_spec(&s), 0);
    EXPECT_EQ(qrv_lo_specset_name(s, "abc"), 0);
    EXPECT_EQ(std::string(s->spec_name1, 128), "abc" + std::string(125, ' '));
    std::string longer(200, 'z');
    // The 'y' marks index 127, the last character that fits, so a cut one character too early
    // would show.
    longer[127] = 'y';
    EXPECT_EQ(qrv_lo_specset_name(s, longer.c_str()), 0);
    EXPECT_EQ(std::string(s->spec_name1, 128), longer.substr(0, 128));
    EXPECT_EQ(s->spec_value1, 0); /* no terminator spilled */

    // The shorter name follows a full one, so blanks must replace what is left of the old name. A
    // size of 10 then gives 9 characters and the terminator: "ab" and 7 blanks.
    EXPECT_EQ(qrv_lo_specset_name(s, "ab"), 0);
    char buf[12];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(qrv_lo_specget_name(s, buf, 10), 0);
    EXPECT_EQ(std::string(buf, 10), std::string("ab") + std::string(7, ' ') + std::string(1, '\0'));
    EXPECT_EQ(buf[10], '#');
    // Size 0 leaves no room even for a terminator: the call is refused and the buffer keeps the
    // 'a' of the read before.
    EXPECT_EQ(qrv_lo_specget_name(s, buf, 0), -1);
    EXPECT_EQ(buf[0], 'a');
    // A larger buffer gains nothing: the read ends at 127 characters and a terminator at index
    // 127, so the 128th stored character is not returned and the rest of the buffer stays as it
    // was.
    char big[300];
    memset(big, '#', sizeof big);
    EXPECT_EQ(qrv_lo_specget_name(s, big, 300), 0);
    EXPECT_EQ(big[127], '\0');
    EXPECT_EQ(big[128], '#');
    EXPECT_EQ(qrv_lo_specset_name(s, nullptr), -1);
    EXPECT_EQ(qrv_lo_specget_name(s, nullptr, 5), -1);
    qrv_lo_spec_free(s);
}

TEST_F(LoSpec, EachAccessorRefusesTheOtherHandle)
{
    qrv_lo_stat_t st;
    memset(&st, 0, sizeof st);
    st.magic = QRV_LO_STAT_MAGIC;
    // A marker that must survive the refused setters below.
    st.stat_word[2] = 33;
    auto *as_spec = reinterpret_cast<qrv_lo_create_spec_t *>(&st);
    qrv_int8_t v;
    int8_from_long(5, &v);
    char buf[4];
    EXPECT_EQ(qrv_lo_specset_flags(as_spec, 1), -1);
    EXPECT_EQ(qrv_lo_specget_flags(as_spec), -1);
    EXPECT_EQ(qrv_lo_specset_word2(as_spec, 1), -1);
    EXPECT_EQ(qrv_lo_specget_word2(as_spec), -1);
    EXPECT_EQ(qrv_lo_specset_word3(as_spec, 1), -1);
    // -1 is also the default value of this word, so the result alone does not tell a refusal from
    // a fresh create-spec.
    EXPECT_EQ(qrv_lo_specget_word3(as_spec), -1);
    EXPECT_EQ(qrv_lo_specset_estbytes(as_spec, &v), -1);
    EXPECT_EQ(qrv_lo_specget_estbytes(as_spec, &v), -1);
    EXPECT_EQ(qrv_lo_specset_size2(as_spec, &v), -1);
    EXPECT_EQ(qrv_lo_specget_size2(as_spec, &v), -1);
    EXPECT_EQ(qrv_lo_specset_name(as_spec, "x"), -1);
    EXPECT_EQ(qrv_lo_specget_name(as_spec, buf, 4), -1);
    EXPECT_EQ(st.stat_word[2], 33);
    EXPECT_EQ(qrv_lo_stat_word3(&st), 33);

    qrv_lo_create_spec_t *s = nullptr;
    ASSERT_EQ(qrv_lo_def_create_spec(&s), 0);
    // A status contains a whole create-spec and more, so it is larger than the object behind this
    // pointer. The accessors must refuse before they read fields past its end.
    auto *as_stat = reinterpret_cast<qrv_lo_stat_t *>(s);
    EXPECT_EQ(qrv_lo_stat_int8(as_stat, &v), -1);
    EXPECT_EQ(qrv_lo_stat_word1(as_stat), -1);
    EXPECT_EQ(qrv_lo_stat_word2(as_stat), -1);
    EXPECT_EQ(qrv_lo_stat_word3(as_stat), -1);
    EXPECT_EQ(qrv_lo_stat_word4(as_stat), -1);
    EXPECT_EQ(qrv_lo_stat_word5(as_stat), -1);
    EXPECT_EQ(qrv_lo_stat_word6(as_stat), -1);
    EXPECT_EQ(qrv_lo_stat_cspec(as_stat), nullptr);
    EXPECT_EQ(qrv_lo_stat_cspec(nullptr), nullptr);
    EXPECT_EQ(qrv_lo_stat_free(nullptr), -1);
    qrv_lo_spec_free(s);
}

TEST_F(LoSpec, CompactFormsFieldByField)
{
    qrv_lo_create_spec_t *s = nullptr;
    ASSERT_EQ(qrv_lo_def_create_spec(&s), 0);
    s->flags = 0x11;
    s->spec_word2 = 0x22;
    const char *names[4] = {"first-name-longer-than-eighteen", "second", "third-name-of-exactly-18", "4"};
    char *fields[4] = {s->spec_name1, s->spec_name2, s->spec_name3, s->spec_name4};
    // Written directly, so without blank padding. The expansion check below expects zeros after
    // the short names, which therefore have to be there already in the default create-spec.
    for (int i = 0; i < 4; i++) strcpy(fields[i], names[i]);
    s->spec_value1 = 101;
    s->spec_value2 = 102;
    s->spec_value3 = 103;
    memcpy(s->spec_value64, "ABCDEFGH", 8);
    for (int i = 0; i < 6; i++) s->spec_tail[i] = 200 + i;

    uint8_t c[QRV_LO_SPEC_COMPACT_SIZE];
    rt_lo_spec_compact(s, c);
    EXPECT_EQ(memcmp(c, s, 40), 0);
    // Each of the first three names takes 24 bytes: 18 of name, 2 that are not checked, then its
    // 4-byte value, as in 40 + 20 = 60. The fourth starts at 112 and its 20 bytes end at 132,
    // where the 8-byte value begins; six words from 140 end at 164.
    const size_t name_at[4] = {40, 64, 88, 112};
    for (int i = 0; i < 4; i++) EXPECT_EQ(memcmp(c + name_at[i], fields[i], 18), 0) << i;
    EXPECT_EQ(word_at(c, 60), 101);
    EXPECT_EQ(word_at(c, 84), 102);
    EXPECT_EQ(word_at(c, 108), 103);
    EXPECT_EQ(memcmp(c + 132, "ABCDEFGH", 8), 0);
    for (int i = 0; i < 6; i++) EXPECT_EQ(word_at(c, 140 + 4 * (size_t)i), 200 + i);

    qrv_lo_create_spec_t back;
    // The fill makes a field that the expansion leaves unwritten show up as 0x5A bytes instead of
    // passing as zero.
    memset(&back, 0x5A, sizeof back);
    rt_lo_spec_expand(&back, c);
    EXPECT_EQ(back.magic, QRV_LO_SPEC_MAGIC);
    EXPECT_EQ(back.flags, 0x11);
    EXPECT_EQ(back.spec_word2, 0x22);
    char *bf[4] = {back.spec_name1, back.spec_name2, back.spec_name3, back.spec_name4};
    for (int i = 0; i < 4; i++) {
        // Only 18 characters survive the round trip: the first name comes back as
        // "first-name-longer-", and the other 110 bytes of the 128 must be cleared.
        std::string want(names[i], strnlen(names[i], 18));
        want.resize(18, '\0');
        EXPECT_EQ(std::string(bf[i], 18), want) << i;
        EXPECT_EQ(std::string(bf[i] + 18, 110), std::string(110, '\0')) << i;
    }
    EXPECT_EQ(back.spec_value1, 101);
    EXPECT_EQ(back.spec_value3, 103);
    EXPECT_EQ(memcmp(back.spec_value64, "ABCDEFGH", 8), 0);
    EXPECT_EQ(back.spec_tail[5], 205);

    /* the status: head, the compact create-spec at 40, the last 8 bytes at 204 */
    qrv_lo_stat_t st;
    memset(&st, 0, sizeof st);
    st.magic = QRV_LO_STAT_MAGIC;
    int8_from_long(777, &st.stat_int8);
    st.stat_word[5] = 66;
    // A copy by value; s still belongs to the test and is freed at its end.
    st.stat_cspec = *s;
    memcpy(st.stat_value64, "12345678", 8);
    sqlvar var;
    var_desc_t desc;
    memset(&var, 0, sizeof var);
    memset(&desc, 0, sizeof desc);
    ASSERT_EQ(rt_lo_bind_stat(&var, &desc, &st, rt_sql_state()), 0); /* no connection: compact */
    EXPECT_EQ(var.sqltype, HOST_VARBIN);
    EXPECT_EQ(var.sqllen, QRV_LO_STAT_COMPACT_SIZE);
    EXPECT_EQ(std::string(var.sqlextname, (size_t)var.sqlextnamelen), "qrv_lo_stat");
    ASSERT_EQ(desc.used, QRV_LO_STAT_COMPACT_SIZE);
    // This points into the descriptor's own buffer, so it may be read only until the unbind below,
    // which leaves desc.buffer null.
    const uint8_t *b = reinterpret_cast<const uint8_t *>(desc.buffer);
    EXPECT_EQ(memcmp(b, &st, 40), 0);
    // The embedded create-spec has the same compact form as when it stands alone: 40 + 164 = 204,
    // where the last 8 bytes start, giving 212 in all.
    EXPECT_EQ(memcmp(b + 40, c, QRV_LO_SPEC_COMPACT_SIZE), 0);
    EXPECT_EQ(memcmp(b + 204, "12345678", 8), 0);
    qrv_lo_stat_t out;
    memset(&out, 0, sizeof out);
    rt_lo_unbind_stat(rt_sql_state(), &desc, &out);
    EXPECT_EQ(desc.buffer, nullptr);
    EXPECT_EQ(out.stat_word[5], 66);
    EXPECT_EQ(out.stat_cspec.spec_value2, 102);
    EXPECT_EQ(memcmp(out.stat_value64, "12345678", 8), 0);

    sqlvar hv;
    var_desc_t hd;
    char handle[72];
    // The handle is bound in place, not copied, so the caller's 72 bytes must outlive the
    // descriptor. Both structures are passed in uninitialized, so the bind itself has to set the
    // fields checked here.
    rt_lo_bind_handle(&hv, &hd, handle);
    EXPECT_EQ(hv.sqllen, 72);
    EXPECT_EQ(hd.buffer, handle);
    EXPECT_EQ(std::string(hv.sqlextname, 4), "blob");
    qrv_lo_spec_free(s);
}

} // namespace
