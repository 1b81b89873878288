/*
** Static statements and the character-input check over a real connection
** to a scripted loopback server: the request bytes of first and later
** runs with the release-on-close switch off and on (written by hand from
** the message table), what the cache slot keeps, OPTMSG deferral, a
** database-level static statement, and character values refused before
** anything is sent.
*/
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <cstring>
#include <string>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_static.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/types/rt_value.h"

namespace
{

using namespace sqlitest;

const std::string END = s16(12);

std::string done_reply(int32_t rows = 0) { return s16(15) + s16(0) + s32(rows) + s32(0) + s32(0); }
std::string describe(int type, int id) { return s16(8) + s16(type) + s16(id) + s32(0) + s16(0) + s16(0) + s16(0); }
std::string codes(std::initializer_list<int> list)
{
    std::string s;
    for (int c : list) s += s16(c);
    return s;
}
std::string text_msg(int markers, const std::string &text) { return s16(1) + s16(markers) + counted(text); }
std::string done_bits(int bits, int32_t rows = 0) { return s16(15) + s16(bits) + s32(rows) + s32(0) + s32(0); }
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
/* A SELECT of one INTEGER column a; a row of it. */
std::string int_select(int id) { return describe_cols(2, id, 4, 1, old_col(0, 0, 2, 4), std::string("a\0", 2)); }
std::string int_row(int32_t v) { return s16(14) + s16(0) + s16(4) + s32(v); }

class StaticCalls : public SqliCurrent
{
  protected:
    void SetUp() override
    {
        SqliCurrent::SetUp();
        register_conn();
        rt_optmsg_defer = 0;
    }
    void TearDown() override
    {
        rt_optmsg_defer = 0;
        if (state != nullptr && state->connection != nullptr) rt_conn_stmts_drop(state);
        SqliCurrent::TearDown();
    }

    int32_t run(rt_stmt_slot_t *slot, const char *text, int32_t count = 0, sqlvar *vars = nullptr,
                rt_value_t *values = nullptr)
    {
        const char *pieces[2] = {text, nullptr};
        return rt_execute_static(0, slot, text != nullptr ? pieces : nullptr, count, vars, values, nullptr, nullptr,
                                 nullptr, 0, 0, 0);
    }
};

/* The archive engine's texts, each run twice with the switch off (text
** once, then the id) and on (text and 11 every time). */
TEST_F(StaticCalls, RunTwiceWithTheSwitchOffAndOn)
{
    struct Case {
        const char *text;
        int release;
    } cases[] = {{"set explain on", 0}, {"SET LOCK MODE TO WAIT 300", 0}, {"set explain on", 1},
                 {"SET LOCK MODE TO WAIT 300", 1}};
    int id = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.release ? " release" : ""));
        conn->release_on_close = c.release;
        rt_stmt_slot_t slot = {0, 0};
        id++;
        ASSERT_TRUE(peer.send(describe(27, id) + done_reply() + END));
        EXPECT_EQ(run(&slot, c.text), 0);
        expect_sent(text_msg(0, c.text) + codes({22, 7}) + (c.release ? s16(11) : "") + END);
        EXPECT_EQ(slot.type, 27);
        EXPECT_EQ(slot.id, c.release ? -1 : id);

        ASSERT_TRUE(peer.send((c.release ? describe(27, id) : "") + done_reply() + END));
        EXPECT_EQ(run(&slot, c.text), 0);
        if (c.release)
            expect_sent(text_msg(0, c.text) + codes({22, 7, 11, 12}));
        else
            expect_sent(codes({4, id, 7, 12}));
        EXPECT_EQ(slot.type, 27);
        EXPECT_EQ(slot.id, c.release ? -1 : id);
    }
    /* A slot that knows no statement needs the text: -410, nothing sent. */
    rt_stmt_slot_t fresh = {0, 0};
    EXPECT_EQ(run(&fresh, nullptr), -410);
    ASSERT_NO_FATAL_FAILURE(nothing_sent());
}

/* Under OPTMSG with rt_optmsg_defer 1 the first run sends the text without
** 22 and leaves the request for the next one, whose reply answers both. */
TEST_F(StaticCalls, OptmsgDefersTheFirstRun)
{
    conn->release_on_close = 0;
    conn->optmsg = 1;
    *rt_optmsg_defer_address() = 1;
    rt_stmt_slot_t slot = {0, 0};
    EXPECT_EQ(run(&slot, "set explain on"), 0);
    EXPECT_EQ(rt_conn_deferred_pending(conn), 1);
    *rt_optmsg_defer_address() = 0;
    ASSERT_TRUE(peer.send(done_reply() + describe(27, 9) + done_reply() + END));
    rt_stmt_slot_t other = {0, 0};
    EXPECT_EQ(run(&other, "set explain off"), 0);
    expect_sent(text_msg(0, "set explain on") + codes({7}) + text_msg(0, "set explain off") + codes({22, 7, 12}));
    EXPECT_EQ(other.id, 9);
    conn->optmsg = 0;
}

/* A static CLOSE DATABASE clears the database-open flag and drops the
** statements, as EXECUTE does; it is never released with 11. */
TEST_F(StaticCalls, DatabaseLevelStatement)
{
    conn->release_on_close = 1;
    conn->db_open = 1;
    ASSERT_NE(rt_stmt_locate_st(1, "p1", 1, state), nullptr);
    rt_stmt_slot_t slot = {31, -1};
    ASSERT_TRUE(peer.send(describe(31, 3) + done_reply() + END));
    EXPECT_EQ(run(&slot, "close database"), 0);
    expect_sent(text_msg(0, "close database") + codes({22, 7, 12}));
    EXPECT_EQ(conn->db_open, 0);
    EXPECT_EQ(conn->stmt_list, nullptr);
    EXPECT_EQ(slot.type, 31);
}

/* Under the connection's sqlwarn2 flag a character value without its
** terminator is -766 and nothing is sent; a NULL value is not read and
** the values after it are still checked. */
TEST_F(StaticCalls, CharacterInputs)
{
    char open4[4] = {'a', 'b', 'c', 'd'};
    char closed[4] = {'a', 'b', 0, 'x'};
    int16_t null_ind = -1, zero = 0;
    int32_t ind32 = -1;
    struct Case {
        const char *what;
        int warn2;
        int first_null; /* 0 not NULL, 1 sqlnull, 2 separate indicator */
        char *second;
        int16_t type;
        int32_t want;
    } cases[] = {
        {"null then unterminated", 1, 1, open4, 100, -766},
        {"separate null then unterminated", 1, 2, open4, 109, -766},
        {"null then terminated", 1, 1, closed, 114, 0},
        {"unterminated without sqlwarn2", 0, 0, open4, 100, 0},
        {"unterminated non-character type", 1, 0, open4, 108, 0},
    };
    conn->release_on_close = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        conn->sqlwarn2 = (int16_t)c.warn2;
        sqlvar v[2];
        memset(v, 0, sizeof v);
        v[0].sqltype = 100;
        v[0].sqllen = 4;
        v[0].sqlvalue = c.first_null != 0 ? open4 : closed;
        v[0].sqlnull = c.first_null == 1 ? &null_ind : c.first_null == 0 ? &zero : nullptr;
        if (c.first_null == 2) {
            v[0].sqlindtype = 102;
            v[0].sqlindlen = 4;
            v[0].sqlindvalue = reinterpret_cast<char *>(&ind32);
        }
        v[1].sqltype = c.type;
        v[1].sqllen = 4;
        v[1].sqlvalue = c.second;
        v[1].sqlnull = &zero;
        rt_clear_sqlca(state);
        EXPECT_EQ(rt_check_char_inputs(v, nullptr, 2, state), c.want == 0 ? 0 : -1);
        EXPECT_EQ(sqlcode(), c.want);
        if (c.want != 0) {
            rt_stmt_slot_t slot = {0, 0};
            EXPECT_EQ(run(&slot, "update t set a = ?, b = ?", 2, v), c.want);
            ASSERT_NO_FATAL_FAILURE(nothing_sent());
        }
    }
    /* Typed values: a NULL one is not read. */
    conn->sqlwarn2 = 1;
    rt_value_t vals[2];
    memset(vals, 0, sizeof vals);
    vals[0].type = 100;
    vals[0].indicator = -1;
    vals[0].v.text.data = open4;
    vals[0].v.text.length = 4;
    vals[1] = vals[0];
    rt_clear_sqlca(state);
    EXPECT_EQ(rt_check_char_inputs_public(nullptr, vals, 2), 0);
    vals[1].indicator = 0;
    EXPECT_EQ(rt_check_char_inputs_public(nullptr, vals, 2), -766);
    rt_clear_sqlca(state);
    vals[1].v.text.data = closed;
    EXPECT_EQ(rt_check_char_inputs_public(nullptr, vals, 2), 0);
    conn->sqlwarn2 = 0;
}

/* SELECT ... INTO from a text: 1, 22, 16 and the release (11 under the
** switch, else 10); the row lands in the output; no row is 100 with the
** output untouched. */
TEST_F(StaticCalls, SelectIntoFromAText)
{
    const char text[] = "select a from t where a = 5";
    const char *pieces[2] = {text, nullptr};
    for (int release : {1, 0}) {
        SCOPED_TRACE(release);
        conn->release_on_close = release;
        int32_t out = -1;
        sqlvar v{};
        v.sqltype = 102;
        v.sqllen = 4;
        v.sqlvalue = reinterpret_cast<char *>(&out);
        ASSERT_TRUE(peer.send(int_select(5) + int_row(77) + done_bits(0, 1) + END));
        EXPECT_EQ(rt_select_into_static(0, nullptr, pieces, 0, nullptr, 1, &v, 0, nullptr, nullptr, 0), 0)
            << rt_sqlca()->sqlerrm;
        expect_sent(text_msg(0, text) + codes({22, 16, release ? 11 : 10, 12}));
        EXPECT_EQ(out, 77);

        out = -1;
        ASSERT_TRUE(peer.send(int_select(6) + done_bits(0, 0) + END));
        EXPECT_EQ(rt_select_into_static(0, nullptr, pieces, 0, nullptr, 1, &v, 0, nullptr, nullptr, 0), 100);
        expect_sent(text_msg(0, text) + codes({22, 16, release ? 11 : 10, 12}));
        EXPECT_EQ(out, -1);
    }
    /* On a collection variable: runs on the client and sends nothing; a
    ** host value that is no collection is -1817. */
    sqlvar coll{};
    EXPECT_EQ(rt_select_into_static(0, nullptr, pieces, 0, nullptr, 0, nullptr, 0, nullptr, &coll, 1), -1817);
    ASSERT_NO_FATAL_FAILURE(nothing_sent());
}

/* EXECUTE of a prepared SELECT with an output list: 4 id, 16, nothing
** released; of a prepared EXECUTE PROCEDURE: 4 id, 59; a reply with
** sqlwarn3 is -685 for three outputs and two columns, -684 for two. */
TEST_F(StaticCalls, ExecuteIntoPreparedStatements)
{
    conn->release_on_close = 1;
    ASSERT_TRUE(peer.send(int_select(8) + END));
    rt_statement_t *sel = rt_prepare_st("sel", "select a from t", nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(sel, nullptr) << sqlcode();
    expect_sent(s16(2) + s16(0) + counted("select a from t") + codes({22, 49, 12}));
    int32_t out[3] = {-1, -1, -1};
    sqlvar v[3];
    memset(v, 0, sizeof v);
    for (int i = 0; i < 3; i++) {
        v[i].sqltype = 102;
        v[i].sqllen = 4;
        v[i].sqlvalue = reinterpret_cast<char *>(&out[i]);
    }
    sqlda outs{};
    outs.sqld = 1;
    outs.sqlvarp = v;
    ASSERT_TRUE(peer.send(int_row(41) + done_bits(0, 1) + END));
    EXPECT_EQ(rt_execute_st(sel, nullptr, nullptr, nullptr, &outs, nullptr, 0, state), 0) << rt_sqlca()->sqlerrm;
    expect_sent(codes({4, 8, 16, 12}));
    EXPECT_EQ(out[0], 41);
    ASSERT_TRUE(peer.send(done_bits(0, 0) + END));
    EXPECT_EQ(rt_execute_st(sel, nullptr, nullptr, nullptr, &outs, nullptr, 0, state), 100);
    expect_sent(codes({4, 8, 16, 12}));
    EXPECT_EQ(out[0], 41);

    const std::string proc_desc = describe_cols(56, 9, 8, 2, old_col(0, 0, 2, 4) + old_col(2, 4, 2, 4),
                                                std::string("x\0y\0", 4));
    ASSERT_TRUE(peer.send(proc_desc + END));
    rt_statement_t *proc = rt_prepare_st("proc", "execute procedure f()", nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(proc, nullptr) << sqlcode();
    expect_sent(s16(2) + s16(0) + counted("execute procedure f()") + codes({22, 49, 12}));
    EXPECT_EQ(proc->stmt_ncols, 2);
    struct Case {
        int outputs;
        int32_t want;
    } cases[] = {{3, -685}, {2, -684}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outputs);
        outs.sqld = (int16_t)c.outputs;
        ASSERT_TRUE(peer.send(done_bits(0x04, 0) + END));
        EXPECT_EQ(rt_execute_st(proc, nullptr, nullptr, nullptr, &outs, nullptr, 0, state), c.want);
        expect_sent(codes({4, 9, 59, 12}));
    }
    /* Without the warning and without a row: 100. */
    ASSERT_TRUE(peer.send(done_bits(0, 0) + END));
    EXPECT_EQ(rt_execute_st(proc, nullptr, nullptr, nullptr, &outs, nullptr, 0, state), 100);
    expect_sent(codes({4, 9, 59, 12}));
    /* An unknown output area: -469, nothing sent. */
    EXPECT_EQ(rt_execute_st(proc, nullptr, nullptr, nullptr, nullptr, "nosuch", 0, state), -469);
    ASSERT_NO_FATAL_FAILURE(nothing_sent());
}

} // namespace
