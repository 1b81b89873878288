/*
** PREPARE, EXECUTE, EXECUTE IMMEDIATE, the cursor calls and DESCRIBE over
** a real connection to a scripted loopback server: the request bytes each
** call sends (written by hand from the message table), what the calls
** refuse before anything is sent, deferral (deferred prepare, OPTOFC,
** OPTMSG, auto-free), replies that give the connection up (the leak and
** address checkers watch that nothing touches the freed statements), and
** the sqlda blocks and named areas DESCRIBE builds.
*/
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "locale/core/gl_cvo.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_describe.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_reply.h"

namespace
{

using namespace sqlitest;

const std::string END = s16(12);

std::string error_reply(int code) { return s16(13) + s16(code) + s16(0) + s16(0) + counted(""); }
std::string done_reply(int32_t rows = 0) { return s16(15) + s16(0) + s32(rows) + s32(0) + s32(0); }
/* Reply 8 with old-form column records (name offset, offset, type, length). */
std::string describe(int type, int id, int rowlen = 0, int ncols = 0, const std::string &cols = "",
                     const std::string &names = "")
{
    return s16(8) + s16(type) + s16(id) + s32(0) + s16(rowlen) + s16(ncols) + s16((int)names.size()) + cols +
           padded(names);
}
std::string old_col(int name_off, int col_off, int tw, int len)
{
    return s16(name_off) + s16(col_off) + s16(tw) + s16(len);
}
std::string text_msg(int code, int markers, const std::string &text) { return s16(code) + s16(markers) + counted(text); }
std::string codes(std::initializer_list<int> list)
{
    std::string s;
    for (int c : list) s += s16(c);
    return s;
}
/* A SELECT of two columns a (INTEGER NOT NULL) and bb (CHAR(10)). */
const std::string SELECT_DESC = describe(2, 4, 14, 2, old_col(0, 0, 0x102, 4) + old_col(2, 4, 0, 10),
                                         std::string("a\0bb\0", 5));

class StmtCalls : public SqliCurrent
{
  protected:
    void SetUp() override
    {
        SqliCurrent::SetUp();
        register_conn();
        rt_optmsg_defer = 0;
        saved_flags = state->flags;
        state->flags &= ~(RT_SF_DEFERRED_PREPARE | RT_SF_AUTOFREE_ON | RT_SF_AUTOFREE_OFF);
    }
    void TearDown() override
    {
        rt_optmsg_defer = 0;
        if (state != nullptr) {
            state->flags = saved_flags;
            if (state->connection != nullptr) rt_conn_stmts_drop(state);
        }
        SqliCurrent::TearDown();
    }
    uint16_t saved_flags = 0;

    rt_statement_t *prepare(const char *name, const char *text)
    {
        return rt_prepare_st(name, text, nullptr, nullptr, -1, nullptr, 0, state);
    }
    rt_statement_t *cursor(const char *name) { return rt_stmt_locate_st(1, name, 0, state); }
    int32_t declare_text(rt_statement_t **c, const char *name, const char *text, int32_t kind = 0)
    {
        const char *pieces[2] = {text, nullptr};
        return rt_stmt_build_cursor(c, name, pieces, nullptr, nullptr, kind, nullptr, nullptr, nullptr, -1, 0, state);
    }
    int32_t execute(rt_statement_t *s, sqlda *in = nullptr)
    {
        return rt_execute_st(s, in, nullptr, nullptr, nullptr, nullptr, 0, state);
    }
    int32_t open(rt_statement_t *c, int32_t mode = RT_OPEN_PLAIN, int32_t variant = 0)
    {
        return rt_cursor_open_st(c, nullptr, nullptr, nullptr, mode, variant, state);
    }
    /* The bytes the client sent since the last call, once n are there. */
    std::string next(size_t n) { return client_sent(n); }
    size_t entries()
    {
        size_t n = 0;
        for (rt_stmt_entry_t *e = conn->stmt_list; e != nullptr; e = e->next) n++;
        return n;
    }
};

const char INSERT[] = "insert into t values (1)";

TEST_F(StmtCalls, PrepareAndRepareOfAName)
{
    ASSERT_TRUE(peer.send(describe(6, 5) + END));
    rt_statement_t *p = prepare("s1", INSERT);
    ASSERT_NE(p, nullptr) << sqlcode();
    expect_sent(text_msg(2, 0, INSERT) + codes({22, 49, 12}));
    EXPECT_EQ(p->stmt_id, 5);
    EXPECT_EQ(p->stmt_type, 6);
    EXPECT_EQ(p->stmt_flags & 0x20008, 0x20008);

    /* The same name again: the old statement is released first. */
    ASSERT_TRUE(peer.send(END + describe(6, 6) + END));
    const char again[] = "insert into t values (?, ?)";
    rt_statement_t *q = prepare("s1", again);
    ASSERT_EQ(q, p);
    expect_sent(codes({4, 5, 11}) + END.substr(0, 0) + "");
    expect_sent(END);
    expect_sent(text_msg(2, 2, again) + codes({22, 49, 12}));
    EXPECT_EQ(q->stmt_id, 6);
}

TEST_F(StmtCalls, ExecuteSequences)
{
    ASSERT_TRUE(peer.send(describe(6, 5) + END));
    rt_statement_t *p = prepare("s1", INSERT);
    ASSERT_NE(p, nullptr);
    next(36);
    ASSERT_TRUE(peer.send(done_reply(1) + END));
    EXPECT_EQ(execute(p), 0);
    expect_sent(codes({4, 5, 7, 12}));
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 1);

    /* OPTMSG with rt_optmsg_defer 1: EXECUTE reads nothing; the next request
    ** carries both and reads both replies. */
    conn->optmsg = 1;
    *rt_optmsg_defer_address() = 1;
    EXPECT_EQ(execute(p), 0);
    EXPECT_EQ(rt_conn_deferred_pending(conn), 1);
    *rt_optmsg_defer_address() = 0;
    ASSERT_TRUE(peer.send(done_reply(1) + END + done_reply(1) + END));
    EXPECT_EQ(execute(p), 0);
    expect_sent(codes({4, 5, 7, 4, 5, 7, 12}));
    conn->optmsg = 0;
}

/* An EXECUTE that ends in -25594 returns it like any other code: nothing
** is printed and the process goes on. */
TEST_F(StmtCalls, ExecuteReturnsLayerSkipCode)
{
    ASSERT_TRUE(peer.send(describe(6, 5) + END));
    rt_statement_t *p = prepare("sk", INSERT);
    ASSERT_NE(p, nullptr);
    next(36);
    ASSERT_TRUE(peer.send(error_reply(-25594) + END));
    ::testing::internal::CaptureStderr();
    int32_t rc = execute(p);
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -25594);
    EXPECT_EQ(printed, "");
    expect_sent(codes({4, 5, 7, 12}));
    /* The statement is still there and runs again. */
    ASSERT_TRUE(peer.send(done_reply(1) + END));
    EXPECT_EQ(execute(p), 0);
    expect_sent(codes({4, 5, 7, 12}));
}

/* The kind a deferred PREPARE records: the first word in any case after
** leading blanks, ended by a space only; a first word longer than 79 bytes
** is no kind (and is not copied past the room). */
TEST(StmtKind, FirstWord)
{
    const std::string long79 = "select" + std::string(73, 'x');
    const std::string long200 = std::string(200, 's') + " x";
    struct {
        const char *text;
        int32_t kind;
    } cases[] = {
        {"select a from t", 2},  {"  \t\nINSERT into t values (1)", 6}, {"Execute procedure p()", 56},
        {"select", 2},           {"select\ta from t", -1},                {"update t set a = 1", -1},
        {"selectx from t", -1},  {"", -1},                                {"   ", -1},
        {long79.c_str(), -1},    {long200.c_str(), -1},                   {nullptr, -1},
    };
    for (const auto &c : cases) EXPECT_EQ(rt_stmt_kind(c.text), c.kind) << (c.text ? c.text : "(null)");
}

/* Under deferred prepare PREPARE sends nothing; the first EXECUTE sends
** the text, 111 (22 without capability bits 0x2 and 0x4), 49 and runs it
** in one request. */
TEST_F(StmtCalls, DeferredPrepare)
{
    struct Case {
        int caps0;
        int describe_code;
    } cases[] = {{0x2, 111}, {0x4, 111}, {0, 22}};
    int id = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caps0);
        conn->caps[0] = (uint8_t)c.caps0;
        ASSERT_EQ(rt_deferred_prepare_set_st(1, state), 0);
        rt_statement_t *p = prepare("d1", INSERT);
        ASSERT_NE(p, nullptr) << sqlcode();
        EXPECT_EQ(p->stmt_id, -1);
        EXPECT_EQ(p->stmt_type, 6);
        EXPECT_TRUE(p->stmt_flags & RT_STMT_DEFERRED_PREPARE);
        ASSERT_TRUE(peer.send(describe(6, id) + done_reply() + END));
        EXPECT_EQ(execute(p), 0) << sqlcode();
        expect_sent(text_msg(2, 0, INSERT) + codes({c.describe_code, 49, 7, 12}));
        EXPECT_EQ(p->stmt_id, id);
        /* The second EXECUTE names the statement. */
        ASSERT_TRUE(peer.send(done_reply() + END));
        EXPECT_EQ(execute(p), 0);
        expect_sent(codes({4, id, 7, 12}));
        ASSERT_EQ(rt_deferred_prepare_set_st(0, state), 0);
        ASSERT_TRUE(peer.send(END));
        EXPECT_EQ(rt_cursor_free_st(p, state), 0);
        next(8);
        id++;
    }
}

TEST_F(StmtCalls, ExecuteImmediate)
{
    const char text[] = "create table t (a int)";
    ASSERT_TRUE(peer.send(describe(9, 3) + END + done_reply() + END));
    EXPECT_EQ(rt_execute_immediate_st(text, state), 0);
    expect_sent(text_msg(2, 0, text) + codes({22, 49, 12}));
    expect_sent(codes({4, 3, 7, 11, 12}));
    EXPECT_EQ(entries(), 0u);

    conn->caps[0] = 0x2;
    ASSERT_EQ(rt_deferred_prepare_set_st(1, state), 0);
    ASSERT_TRUE(peer.send(describe(9, 4) + done_reply() + END));
    EXPECT_EQ(rt_execute_immediate_st(text, state), 0);
    expect_sent(text_msg(2, 0, text) + codes({111, 49, 7, 11, 12}));
}

/* A statement with columns run by EXECUTE IMMEDIATE many times: its
** describe reply's records, names and row buffer are freed every time. */
TEST_F(StmtCalls, ExecuteImmediateOfASelectLeavesNothing)
{
    const char text[] = "select a, bb from t";
    for (int i = 0; i < 1000; i++) {
        ASSERT_TRUE(peer.send(SELECT_DESC + END + error_reply(-400) + END));
        EXPECT_EQ(rt_execute_immediate_st(text, state), -400);
        next(32 + 10);
    }
}

TEST_F(StmtCalls, TextCursorLifecycle)
{
    const char text[] = "select a, bb from t";
    rt_statement_t *c = cursor("c1");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(declare_text(&c, "c1", text), 0);
    /* OPEN: the text first, then the OPEN by id and name. */
    ASSERT_TRUE(peer.send(SELECT_DESC + END + END));
    EXPECT_EQ(open(c), 0) << sqlcode();
    expect_sent(text_msg(1, 0, text) + codes({22, 49, 12}));
    expect_sent(codes({4, 4}) + s16(3) + counted("c1") + codes({6, 12}));
    EXPECT_EQ(c->stmt_flags & (RT_STMT_OPEN | RT_STMT_OWN_ID), RT_STMT_OPEN | RT_STMT_OWN_ID);
    /* A second OPEN of the still-declared cursor: the id form only, with
    ** the variant message when the server takes it and the caller asks. */
    conn->caps[0] = 0x80;
    ASSERT_TRUE(peer.send(END));
    EXPECT_EQ(open(c, RT_OPEN_PLAIN, 1), 0);
    expect_sent(codes({4, 4}) + s16(3) + counted("c1") + codes({87, 12}));
    conn->caps[0] = 0;
    /* CLOSE of a text cursor also releases its statement (the connection's
    ** release-on-close switch). */
    ASSERT_TRUE(peer.send(END));
    EXPECT_EQ(rt_cursor_close_st(c, state), 0);
    expect_sent(codes({4, 4, 10, 11, 12}));
    EXPECT_EQ(c->stmt_flags & RT_STMT_OPEN, 0);
    EXPECT_EQ(c->stmt_id, -1);
    /* FREE of the closed cursor sends nothing more; the entry goes. */
    EXPECT_EQ(rt_cursor_free_st(c, state), 0);
    EXPECT_EQ(entries(), 0u);
    nothing_sent();
}

TEST_F(StmtCalls, ScrollHoldAndFreeOfAnOpenTextCursor)
{
    conn->release_on_close = 0;
    const char text[] = "select a, bb from t";
    rt_statement_t *c = cursor("c2");
    EXPECT_EQ(declare_text(&c, "c2", text, RT_CURSOR_SCROLL | RT_CURSOR_HOLD), 0);
    ASSERT_TRUE(peer.send(SELECT_DESC + END + END));
    EXPECT_EQ(open(c), 0);
    next(32);
    expect_sent(codes({4, 4}) + s16(3) + counted("c2") + codes({24, 43, 6, 12}));
    /* FREE of an open cursor declared on a text: 4, 10, 4, 11 in one. */
    ASSERT_TRUE(peer.send(END));
    EXPECT_EQ(rt_cursor_free_st(c, state), 0);
    expect_sent(codes({4, 4, 10, 4, 4, 11, 12}));
    EXPECT_EQ(entries(), 0u);
}

TEST_F(StmtCalls, CursorOnAPreparedStatement)
{
    ASSERT_TRUE(peer.send(SELECT_DESC + END));
    rt_statement_t *p = prepare("p1", "select a, bb from t");
    ASSERT_NE(p, nullptr);
    next(32);
    rt_statement_t *c = cursor("c3");
    EXPECT_EQ(rt_cursor_declare_st(c, "c3", p, 0, 0, state), 0);
    EXPECT_EQ(p->stmt_link, c);
    EXPECT_EQ(c->stmt_link, p);
    EXPECT_EQ(c->stmt_ncols, 2);
    /* OPEN by id: the statement's id, the name, 6. */
    ASSERT_TRUE(peer.send(END));
    EXPECT_EQ(open(c), 0) << sqlcode();
    expect_sent(codes({4, 4}) + s16(3) + counted("c3") + codes({6, 12}));
    /* EXECUTE of a statement with a cursor declared on it. */
    EXPECT_EQ(execute(p), -765);
    /* CLOSE: 4, 10 only (the statement stays prepared). */
    ASSERT_TRUE(peer.send(END));
    EXPECT_EQ(rt_cursor_close_st(c, state), 0);
    expect_sent(codes({4, 4, 10}));
    expect_sent(END);
    EXPECT_TRUE(c->stmt_flags & RT_STMT_CLOSED);
    EXPECT_TRUE(p->stmt_flags & RT_STMT_CLOSED);
    /* FREE of the open cursor: 4, 10; the statement keeps its id. */
    ASSERT_TRUE(peer.send(END));
    EXPECT_EQ(open(c), 0);
    next(14);
    ASSERT_TRUE(peer.send(END));
    EXPECT_EQ(rt_cursor_free_st(c, state), 0);
    expect_sent(codes({4, 4, 10, 12}));
    EXPECT_EQ(p->stmt_id, 4);
    EXPECT_EQ(entries(), 1u);
    /* DESCRIBE INPUT: 4, 124. */
    conn->caps[4] = 0x20;
    ASSERT_TRUE(peer.send(s16(125) + s16(0) + END));
    sqlda *in = nullptr;
    EXPECT_EQ(rt_describe_request(p, &in, nullptr, state), 0);
    expect_sent(codes({4, 4, 124, 12}));
    EXPECT_EQ(in, nullptr);
}

/* Re-declaring a cursor that was declared on a prepared statement and
** opened frees it and finds the name again as a cursor, so that the OPEN
** that follows finds it. */
TEST_F(StmtCalls, RedeclareOfAnOpenedCursorStaysACursor)
{
    ASSERT_TRUE(peer.send(SELECT_DESC + END));
    rt_statement_t *p = prepare("p2", "select a, bb from t");
    ASSERT_NE(p, nullptr);
    next(32);
    rt_statement_t *c = cursor("c4");
    ASSERT_EQ(rt_cursor_declare_st(c, "c4", p, 0, 0, state), 0);
    ASSERT_TRUE(peer.send(END));
    ASSERT_EQ(open(c), 0);
    next(14);
    ASSERT_TRUE(peer.send(END));
    EXPECT_EQ(declare_text(&c, "c4", "select a from t"), 0) << sqlcode();
    next(8);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(rt_stmt_locate_st(1, "c4", 0x100, state), c);
    rt_stmt_entry_t *e = reinterpret_cast<rt_stmt_entry_t *>(reinterpret_cast<char *>(c) - offsetof(rt_stmt_entry_t, stmt));
    EXPECT_EQ(e->stmt_kind, 0);
}

TEST_F(StmtCalls, OptofcDefersOpenAndClose)
{
    conn->optofc = 1;
    conn->caps[0] = 0x80;
    rt_statement_t *c = cursor("c5");
    EXPECT_EQ(declare_text(&c, "c5", "select a, bb from t"), 0);
    EXPECT_EQ(open(c), 0);
    EXPECT_EQ(c->stmt_open_state, 1);
    EXPECT_EQ(rt_cursor_close_st(c, state), 0);
    EXPECT_EQ(c->stmt_open_state, 0);
    nothing_sent();
}

TEST_F(StmtCalls, AutofreeCloseRemovesCursorAndStatement)
{
    conn->caps[0] = 0x40;
    ASSERT_EQ(rt_autofree_set_st(nullptr, 2, state), 0);
    ASSERT_TRUE(peer.send(SELECT_DESC + END));
    rt_statement_t *p = prepare("p3", "select a, bb from t");
    ASSERT_NE(p, nullptr);
    next(32);
    rt_statement_t *c = cursor("c6");
    ASSERT_EQ(rt_cursor_declare_st(c, "c6", p, 0, 0, state), 0);
    ASSERT_TRUE(peer.send(END));
    EXPECT_EQ(open(c), 0);
    expect_sent(codes({4, 4}) + s16(3) + counted("c6") + codes({108, 6, 12}));
    EXPECT_TRUE(c->stmt_flags & RT_STMT_AUTOFREE);
    EXPECT_TRUE(p->stmt_flags & RT_STMT_AUTOFREE);
    EXPECT_EQ(entries(), 2u);
    ASSERT_TRUE(peer.send(END));
    EXPECT_EQ(rt_cursor_close_st(c, state), 0);
    expect_sent(codes({4, 4, 10, 12}));
    EXPECT_EQ(entries(), 0u);
}

TEST_F(StmtCalls, CloseAllCursorsWalksAgainAfterAutofree)
{
    conn->caps[0] = 0x40;
    conn->release_on_close = 0;
    std::vector<rt_statement_t *> cs;
    for (const char *name : {"ca", "cb", "cc"}) {
        ASSERT_TRUE(peer.send(SELECT_DESC + END));
        std::string pn = std::string("p") + name;
        rt_statement_t *p = prepare(pn.c_str(), "select a, bb from t");
        ASSERT_NE(p, nullptr);
        next(32);
        rt_statement_t *c = cursor(name);
        ASSERT_EQ(rt_cursor_declare_st(c, name, p, 0, 0, state), 0);
        if (name[1] != 'b') {
            ASSERT_EQ(rt_autofree_set_st(c, 0, state), 0);
        }
        ASSERT_TRUE(peer.send(END));
        ASSERT_EQ(open(c), 0);
        next(name[1] != 'b' ? 16 : 14);
    }
    ASSERT_TRUE(peer.send(END + END + END));
    rt_close_all_cursors(state);
    next(24);
    for (rt_stmt_entry_t *e = conn->stmt_list; e != nullptr; e = e->next)
        EXPECT_EQ(e->stmt.stmt_flags & RT_STMT_OPEN, 0) << e->stmt.stmt_name;
    EXPECT_EQ(entries(), 2u) << "the auto-free cursors and their statements are gone";
}

/* The codes refused before anything is sent, and those the server's
** replies lead to. */
TEST_F(StmtCalls, FailureCodes)
{
    /* -481: a name that is no identifier. */
    EXPECT_EQ(prepare("1bad", INSERT), nullptr);
    EXPECT_EQ(sqlcode(), -481);
    /* -254: two values for a text with three markers, before sending. */
    ASSERT_TRUE(peer.send(describe(6, 5) + END));
    const char three[] = "insert into t values (?, ?, ?)";
    rt_statement_t *p = prepare("s3", three);
    ASSERT_NE(p, nullptr);
    next(2 + 2 + 2 + 30 + 6);
    sqlvar vars[2];
    memset(vars, 0, sizeof vars);
    int32_t v = 1;
    for (sqlvar &x : vars) x.sqltype = 2, x.sqllen = 4, x.sqlvalue = reinterpret_cast<char *>(&v);
    sqlda two;
    memset(&two, 0, sizeof two);
    two.sqld = 2;
    two.sqlvarp = vars;
    EXPECT_EQ(execute(p, &two), -254);
    /* -469: an unknown descriptor name. */
    EXPECT_EQ(rt_execute_st(p, nullptr, "nosuch", nullptr, nullptr, nullptr, 0, state), -469);
    nothing_sent();
    /* A syntax error from the server frees the entry; EXECUTE of the name
    ** then gives -410. */
    ASSERT_TRUE(peer.send(error_reply(-201) + END));
    EXPECT_EQ(prepare("bad", "selec x"), nullptr);
    EXPECT_EQ(sqlcode(), -201);
    next(2 + 2 + 2 + 8 + 6);
    rt_statement_t *gone = rt_stmt_locate_st(1, "bad", 1, state);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(execute(gone), -410);
    /* -404 cursor without text; -259 with sqlwarn2; -416 INSERT cursor with
    ** USING; -424 DECLARE on a statement executed with an output list. */
    rt_statement_t *c = cursor("cx");
    EXPECT_EQ(rt_cursor_close_st(c, state), -404);
    c = cursor("cy");
    ASSERT_EQ(declare_text(&c, "cy", "select a from t"), 0);
    conn->sqlwarn2 = 1;
    EXPECT_EQ(rt_cursor_close_st(c, state), -259);
    conn->sqlwarn2 = 0;
    EXPECT_EQ(rt_cursor_close_st(c, state), 0);
    c->stmt_type = 6;
    c->stmt_id = 9;
    EXPECT_EQ(open(c, RT_OPEN_USING), -416);
    c->stmt_id = -1;
    p->stmt_flags |= RT_STMT_OUTPUT_LIST;
    EXPECT_EQ(rt_cursor_declare_st(cursor("cz"), "cz", p, 0, 0, state), -424);
    p->stmt_flags &= ~RT_STMT_OUTPUT_LIST;
    /* -481: DECLARE on a statement without text. */
    EXPECT_EQ(rt_cursor_declare_st(cursor("cw"), "cw", nullptr, 0, 0, state), -481);
    /* -1828: scroll cursor on a collection statement. */
    EXPECT_EQ(rt_cursor_declare_st(cursor("cv"), "cv", p, RT_CURSOR_SCROLL, 1, state), -1828);
    /* -276: the auto-free switch on a prepared statement. */
    EXPECT_EQ(rt_autofree_set_st(p, 0, state), -276);
    /* -586: a deferred OPEN again while sqlwarn2 is set. */
    conn->optofc = 1;
    conn->caps[0] = 0x80;
    rt_statement_t *d = cursor("cd");
    ASSERT_EQ(declare_text(&d, "cd", "select a from t"), 0);
    EXPECT_EQ(open(d), 0);
    /* The second OPEN prepares the text (the OPEN itself still waits). */
    conn->sqlwarn2 = 1;
    ASSERT_TRUE(peer.send(describe(2, 9, 4, 1, old_col(0, 0, 2, 4), std::string("a\0", 2)) + END));
    EXPECT_EQ(open(d), -1);
    EXPECT_EQ(sqlcode(), -586);
    expect_sent(text_msg(1, 0, "select a from t") + codes({22, 49, 12}));
    conn->sqlwarn2 = 0;
    conn->optofc = 0;
    conn->caps[0] = 0;
    /* -22558: DESCRIBE INPUT on a server without capability byte 4 0x20. */
    sqlda *out = nullptr;
    EXPECT_EQ(rt_describe_request(p, &out, nullptr, state), -22558);
    /* -1826: a deferred PREPARE not yet sent. */
    ASSERT_EQ(rt_deferred_prepare_set_st(1, state), 0);
    rt_statement_t *q = prepare("dq", "select a from t");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(rt_describe_st(q, &out, nullptr, state), -1826);
    ASSERT_EQ(rt_deferred_prepare_set_st(0, state), 0);
    /* -469 and -479 of named areas: below, with the areas. */
    nothing_sent();
}

/* The XA rules: a statement prepared again in a new branch, and the
** EXECUTE of a re-prepared copy whose name's live entry has a cursor. */
TEST_F(StmtCalls, XaReprepare)
{
    ASSERT_TRUE(peer.send(describe(6, 5) + END));
    rt_statement_t *p = prepare("sx", INSERT);
    ASSERT_NE(p, nullptr);
    next(36);
    /* A copy the registry made for a new branch: the text, no statement. */
    state->xa_assoc = 1;
    p->stmt_flags = RT_STMT_XA_COPY;
    p->stmt_id = -1;
    ASSERT_TRUE(peer.send(describe(6, 8) + END + done_reply() + END));
    EXPECT_EQ(execute(p), 0) << sqlcode();
    expect_sent(text_msg(2, 0, INSERT) + codes({22, 49, 12}));
    expect_sent(codes({4, 8, 7, 12}));
    EXPECT_TRUE(p->stmt_flags & RT_STMT_XA_REPREPARED);
    EXPECT_FALSE(p->stmt_flags & RT_STMT_XA_COPY);
    /* A re-prepared copy whose name's live entry has a cursor declared on
    ** it: -765, nothing sent. */
    ASSERT_TRUE(peer.send(SELECT_DESC + END));
    rt_statement_t *live = prepare("sx2", "select a, bb from t");
    ASSERT_NE(live, nullptr);
    next(32);
    rt_statement_t *c = cursor("cx2");
    ASSERT_EQ(rt_cursor_declare_st(c, "cx2", live, 0, 0, state), 0);
    rt_statement_t copy_of_live;
    memset(&copy_of_live, 0, sizeof copy_of_live);
    copy_of_live.stmt_name = live->stmt_name;
    copy_of_live.stmt_type = 6;
    copy_of_live.stmt_id = 3;
    copy_of_live.stmt_flags = RT_STMT_HAS_STATEMENT | RT_STMT_XA_REPREPARED;
    EXPECT_EQ(execute(&copy_of_live), -765);
    /* A server that keeps statements across branches needs no re-prepare. */
    conn->caps[2] = 0x80;
    p->stmt_flags |= RT_STMT_XA_COPY;
    ASSERT_TRUE(peer.send(done_reply() + END));
    EXPECT_EQ(execute(p), 0);
    expect_sent(codes({4, 8, 7, 12}));
    state->xa_assoc = 0;
}

/* Replies that give the connection up, one per kind of request: a
** lost-connection SQLCODE, and nothing touches the freed statements. */
TEST_F(StmtCalls, LostConnectionAfterEachRequest)
{
    enum Kind { PREPARE, EXECUTE, OPEN, CLOSE, FREE, DESCRIBE_INPUT, AUTOFREE_CLOSE };
    for (int k = PREPARE; k <= AUTOFREE_CLOSE; k++) {
        SCOPED_TRACE(k);
        rt_statement_t *p = nullptr, *c = nullptr;
        conn->release_on_close = 0;
        if (k != PREPARE) {
            ASSERT_TRUE(peer.send(SELECT_DESC + END));
            p = prepare("pl", k == EXECUTE ? INSERT : "select a, bb from t");
            ASSERT_NE(p, nullptr);
        }
        if (k == OPEN || k == CLOSE || k == FREE || k == AUTOFREE_CLOSE) {
            c = cursor("cl");
            ASSERT_EQ(rt_cursor_declare_st(c, "cl", p, 0, 0, state), 0);
            if (k == AUTOFREE_CLOSE) {
                conn->caps[0] = 0x40;
                ASSERT_EQ(rt_autofree_set_st(c, 0, state), 0);
            }
            if (k != OPEN) {
                ASSERT_TRUE(peer.send(END));
                ASSERT_EQ(open(c), 0);
            }
        }
        /* The peer ends the connection without answering. */
        ASSERT_TRUE(peer.send_and_end(""));
        int32_t rc = 0;
        switch (k) {
        case PREPARE: EXPECT_EQ(prepare("pl", INSERT), nullptr); rc = sqlcode(); break;
        case EXECUTE: p->stmt_type = 6; rc = execute(p); break;
        case OPEN: rc = open(c); break;
        case CLOSE: case AUTOFREE_CLOSE: rc = rt_cursor_close_st(c, state); break;
        case FREE: rc = rt_cursor_free_st(c, state); break;
        case DESCRIBE_INPUT: {
            conn->caps[4] = 0x20;
            sqlda *in = nullptr;
            rc = rt_describe_request(p, &in, nullptr, state);
            break;
        }
        }
        EXPECT_TRUE(rt_is_lost_connection(rc) || rc == -408) << rc;
        EXPECT_EQ(state->connection, nullptr);
        ASSERT_NO_FATAL_FAILURE(reopen(state));
    }
}

/* ---- DESCRIBE ---- */

TEST_F(StmtCalls, DescribeIntoNewAreas)
{
    ASSERT_TRUE(peer.send(SELECT_DESC + END));
    rt_statement_t *p = prepare("ds", "select a, bb from t");
    ASSERT_NE(p, nullptr);
    sqlda *da = nullptr;
    EXPECT_EQ(rt_describe_st(p, &da, nullptr, state), 0);
    ASSERT_NE(da, nullptr);
    ASSERT_EQ(da->sqld, 2);
    EXPECT_EQ(da->sqlvarp[0].sqltype, 2);
    EXPECT_EQ(da->sqlvarp[0].sqllen, 4);
    EXPECT_EQ(da->sqlvarp[0].sqlvflags, 0x100) << "NOT NULL";
    EXPECT_STREQ(da->sqlvarp[0].sqlname, "a");
    EXPECT_EQ(da->sqlvarp[1].sqltype, 0);
    EXPECT_EQ(da->sqlvarp[1].sqllen, 10);
    EXPECT_STREQ(da->sqlvarp[1].sqlname, "bb");
    free(da);

    /* An INSERT: its type in SQLCODE; DESCRIBE OUTPUT gives no entries and
    ** sends nothing. */
    ASSERT_TRUE(peer.send(describe(6, 7, 4, 1, old_col(0, 0, 2, 4), std::string("a\0", 2)) + END));
    rt_statement_t *i = prepare("di", "insert into t values (?)");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(rt_describe_st(i, &da, nullptr, state), 6);
    ASSERT_NE(da, nullptr);
    EXPECT_EQ(da->sqld, 1);
    free(da);
    EXPECT_EQ(rt_describe_output_st(i, &da, nullptr, state), 6);
    ASSERT_NE(da, nullptr);
    EXPECT_EQ(da->sqld, 0);
    EXPECT_EQ(da->sqlvarp, nullptr);
    free(da);
    next(32 + 36);
    nothing_sent();
}

/* Type and length rules of one entry, from hand-made column records. */
TEST_F(StmtCalls, EntryTypeRules)
{
    struct Case {
        int type, length, flags, src;
        int want_type, want_len, want_srctype, want_srcid;
    } cases[] = {
        {0x400 | 3, 0x0800, 0, 0, 4, 4, 0, 0},          /* SMALLFLOAT */
        {0x400 | 3, 0x1000, 0, 0, 3, 8, 0, 0},          /* FLOAT */
        {40, 10, RT_COL_BUILTIN_AS_40 | RT_COL_DISTINCT, 0x00070002, 2 | 0x800, 10, 2, 0x00070002},
        {40, 10, RT_COL_X2000, 5, 40 | 0x2000, 10, 43, 5},
        {40, 10, RT_COL_X4000 | RT_COL_X1000, 6, 40 | 0x4000 | 0x1000, 10, 45, 6},
        {13, 20, RT_COL_NULLABLE, 0, 13, 20, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        rt_colrec_t r;
        memset(&r, 0, sizeof r);
        r.type = (int16_t)c.type;
        r.length = c.length;
        r.col_flags = (int16_t)c.flags;
        r.src_type = c.src;
        sqlvar v;
        memset(&v, 0, sizeof v);
        rt_coldesc_to_sqlvar(&r, &v, state);
        EXPECT_EQ(v.sqltype, (int16_t)c.want_type);
        EXPECT_EQ(v.sqllen, c.want_len);
        /* The source type and id through a one-column block. */
        rt_statement_t s;
        memset(&s, 0, sizeof s);
        s.stmt_type = 2;
        s.stmt_ncols = 1;
        s.stmt_coldesc = rt_colrecs_new(nullptr, 1);
        *static_cast<rt_colrec_t *>(s.stmt_coldesc) = r;
        char names[2] = {0, 0};
        s.stmt_colnames = names;
        sqlda *da = nullptr;
        ASSERT_EQ(rt_desc_build_sqlda(&s, &da, 0, state), 0);
        EXPECT_EQ(da->sqlvarp[0].sqlsrctype, c.want_srctype);
        EXPECT_EQ(da->sqlvarp[0].sqlsrcid, c.want_srcid);
        free(da);
        rt_colrecs_free(s.stmt_coldesc, 1, 1);
    }
}

/* A converter whose expansion factor is not whole: CHAR(10) of a database
** in 8859-1 read by a UTF-8 client is widened by the factor, rounded up. */
TEST_F(StmtCalls, ConverterWidensCharacterLengths)
{
    Latin1Database db;
    ASSERT_TRUE(db.ok());
    rt_colrec_t r;
    memset(&r, 0, sizeof r);
    r.type = 0;
    r.length = 10;
    sqlvar v;
    memset(&v, 0, sizeof v);
    CvoConverter *cv = sqli_incoming_converter();
    ASSERT_NE(cv, nullptr);
    ASSERT_FALSE(cv->is_bridge);
    float kept = cv->expansion;
    cv->expansion = 1.5f;
    rt_coldesc_to_sqlvar(&r, &v, state);
    EXPECT_EQ(v.sqllen, 15);
    r.length = 11;
    rt_coldesc_to_sqlvar(&r, &v, state);
    EXPECT_EQ(v.sqllen, 17) << "rounded up";
    cv->expansion = kept;
    r.type = 2;
    r.length = 4;
    rt_coldesc_to_sqlvar(&r, &v, state);
    EXPECT_EQ(v.sqllen, 4) << "only character types widen";
}

} // namespace
