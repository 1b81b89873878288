/*
** The static EXECUTE PROCEDURE ... INTO of the by-reference interface
** (`hostref_exec_static_ex`) over a real connection to a scripted loopback
** server: the test server serves no routines, so the request bytes are
** checked against the message table by hand and the routine's values,
** sent by the scripted server, land in by-reference fields.
*/
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <cstring>
#include <string>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_hostref_stmt.h"
#include "sqlclient/stmt/rt_stmt.h"

namespace
{

using namespace sqlitest;

const std::string END = s16(12);

std::string codes(std::initializer_list<int> list)
{
    std::string s;
    for (int c : list) s += s16(c);
    return s;
}
/* Reply 8 with old-form column records (name offset, offset, type, length). */
std::string describe_cols(int type, int id, int rowlen, int ncols, const std::string &cols, const std::string &names)
{
    return s16(8) + s16(type) + s16(id) + s32(0) + s16(rowlen) + s16(ncols) + s16((int)names.size()) + cols +
           padded(names);
}
std::string old_col(int name_off, int col_off, int tw, int len)
{
    return s16(name_off) + s16(col_off) + s16(tw) + s16(len);
}
std::string done_bits(int bits, int32_t rows = 0) { return s16(15) + s16(bits) + s32(rows) + s32(0) + s32(0); }

class HostRefPeer : public SqliCurrent
{
  protected:
    void SetUp() override
    {
        SqliCurrent::SetUp();
        register_conn();
    }
    void TearDown() override
    {
        state->byref_switch = 0;
        if (state != nullptr && state->connection != nullptr) rt_conn_stmts_drop(state);
        SqliCurrent::TearDown();
    }
};

/* A routine of two INTEGER values into a big-endian binary field (230)
** and a zoned field (224, 6 digits), with a by-reference input: the text,
** the input values, message 59 and the release go in one request; the
** values land in the fields. A reply without a row is 100 and leaves the
** fields as they were. */
TEST_F(HostRefPeer, StaticProcedureIntoByReferenceFields)
{
    const std::string text = "execute procedure f(?)";
    const std::string proc_desc =
        describe_cols(56, 9, 8, 2, old_col(0, 0, 2, 4) + old_col(2, 4, 2, 4), std::string("x\0y\0", 4));
    const std::string row = s16(14) + s16(0) + s16(8) + s32(41) + s32(-7);

    int32_t one = 1, two = 2, zero = 0, tl = (int32_t)text.size();
    int32_t in = 5, t102 = HOST_INT, l4 = 4;
    uint8_t be[4] = {};
    char zoned[6];
    memset(zoned, 'x', sizeof zoned);
    int32_t t230 = 230, t224 = 224, w224 = 0x0600;
    state->byref_switch = 1;
    hostref_inputs_begin(&one);
    ASSERT_EQ(hostref_bind_input_noind(&t102, &in, &l4), 0);
    hostref_outputs_begin(&two);
    ASSERT_EQ(hostref_bind_output_noind(&t230, be, &l4), 0);
    ASSERT_EQ(hostref_bind_output_noind(&t224, zoned, &w224), 0);

    /* One round trip: the text, its describe, the input value, the
    ** routine's execution and the release of the statement. */
    ASSERT_TRUE(peer.send(proc_desc + row + done_bits(0, 1) + END));
    rt_clear_sqlca(state);
    EXPECT_EQ(hostref_exec_static_ex(text.data(), &one, &two, &zero, &tl), 0) << rt_sqlca()->sqlerrm;
    expect_sent(s16(1) + s16(1) + counted(text) + codes({22}) + s16(5) + s16(1) + s16(2) + s16(0) + s16(0x0a00) +
                s32(5) + codes({59, 11, 12}));
    EXPECT_EQ(std::string((char *)be, 4), std::string("\x00\x00\x00\x29", 4));
    EXPECT_EQ(std::string(zoned, 6), "-00007");

    /* No row: 100, the fields as they were. */
    memset(be, 0xEE, sizeof be);
    ASSERT_TRUE(peer.send(proc_desc + done_bits(0, 0) + END));
    rt_clear_sqlca(state);
    EXPECT_EQ(hostref_exec_static_ex(text.data(), &one, &two, &zero, &tl), 100) << rt_sqlca()->sqlerrm;
    expect_sent(s16(1) + s16(1) + counted(text) + codes({22}) + s16(5) + s16(1) + s16(2) + s16(0) + s16(0x0a00) +
                s32(5) + codes({59, 11, 12}));
    EXPECT_EQ(std::string((char *)be, 4), std::string(4, '\xEE'));
    EXPECT_EQ(std::string(zoned, 6), "-00007");
}

} // namespace
