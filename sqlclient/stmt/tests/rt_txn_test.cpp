/*
** Transactions, savepoints, DATABASE, CLOSE DATABASE and the file
** statement over a real connection to a scripted loopback server: the
** request bytes each call sends (written by hand from the message table),
** what is refused before anything is sent, the savepoint list the calls
** keep, and what DATABASE and CLOSE DATABASE change on the connection.
*/
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <cstring>
#include <string>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_describe.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_static.h"
#include "sqlclient/stmt/rt_sysdesc.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/rt_txn.h"
#include "sqlclient/stmt/sqli_reply.h"

namespace
{

using namespace sqlitest;

const std::string END = s16(12);

// Builds a server refusal: message 13 with the code, two zero fields and an empty text. The call
// under test hands the code back as its own result, so error_reply(-535) makes rt_begin_work_st
// return -535.
std::string error_reply(int code) { return s16(13) + s16(code) + s16(0) + s16(0) + counted(""); }
// Builds a success reply. The bits reach the connection's warning fields (0x02 sets sqlwarn2, 0x40
// sets sqlwarn7) and rows arrives in sqlerrd[2], as the DATABASE and file tests check.
std::string done_reply(int bits = 0, int32_t rows = 0) { return s16(15) + s16(bits) + s32(rows) + s32(0) + s32(0); }
// Joins bare message codes and adds no end message, so a caller that expects a whole request lists
// the closing 12 itself, as in codes({19, 12}).
std::string codes(std::initializer_list<int> list)
{
    std::string s;
    for (int c : list) s += s16(c);
    return s;
}
// Gives a message code and its counted name only. Option values such as the savepoint option, and
// END, are appended by the caller in the order the request carries them.
std::string named(int code, const std::string &name) { return s16(code) + counted(name); }

// Fixture for the scripted peer. A test queues the reply first, makes the call, then compares the
// request; the call does not return before it has read its reply, so one thread can play both
// sides.
class TxnCalls : public SqliCurrent
{
  protected:
    void SetUp() override
    {
        SqliCurrent::SetUp();
        register_conn();
        rt_optmsg_defer = 0;
        state->xa_assoc = 0;
    }
    void TearDown() override
    {
        // Cleared here as well as in SetUp, so that a test which changes the variable and stops
        // early leaves nothing for the next one.
        rt_optmsg_defer = 0;
        // The gtest library runs TearDown even after a failed SetUp, so state and its connection
        // are tested before use. The statement and savepoint lists are released before the base
        // teardown because both are reached through the connection.
        if (state != nullptr) {
            state->xa_assoc = 0;
            if (state->connection != nullptr) {
                rt_conn_stmts_drop(state);
                rt_conn_savepoints_free();
            }
        }
        SqliCurrent::TearDown();
    }

    // Joins the names from the head of the list, which is oldest first: after s1, s2, s3 the
    // result is "s1,s2,s3". An empty list gives an empty string.
    std::string savepoints()
    {
        std::string names;
        for (rt_savepoint_t *sp = conn->savepoints; sp != nullptr; sp = sp->next)
            names += std::string(names.empty() ? "" : ",") + sp->name;
        return names;
    }
    // Counts list entries whether or not they were ever prepared; an entry made by
    // rt_stmt_locate_st alone counts as one.
    size_t entries()
    {
        size_t n = 0;
        for (rt_stmt_entry_t *e = conn->stmt_list; e != nullptr; e = e->next) n++;
        return n;
    }
};

// The first argument picks the message: 1 sends 35 whatever the capabilities are, 0 sends 115 and
// depends on the capability bit.
TEST_F(TxnCalls, BeginWorkForms)
{
    /* The second form needs capability byte 1 bit 0x8. */
    conn->caps[1] = 0;
    // A refusal made locally returns -1 and leaves the real code in the sqlca, unlike a server
    // refusal, whose code is the return value itself.
    EXPECT_EQ(rt_begin_work_st(0, state), -1);
    EXPECT_EQ(sqlcode(), -1830);
    ASSERT_NO_FATAL_FAILURE(nothing_sent());

    ASSERT_TRUE(peer.send(done_reply() + END));
    EXPECT_EQ(rt_begin_work_st(1, state), 0);
    expect_sent(codes({35, 12}));

    conn->caps[1] = 0x8;
    ASSERT_TRUE(peer.send(done_reply() + END));
    EXPECT_EQ(rt_begin_work_st(0, state), 0);
    expect_sent(codes({115, 12}));

    // The capability bit is still set here, which shows that the plain call sends 35 and does not
    // switch to 115 when that is available.
    ASSERT_TRUE(peer.send(done_reply() + END));
    EXPECT_EQ(rt_begin_work_plain_st(state), 0);
    expect_sent(codes({35, 12}));

    /* A refusal comes back as the server's code. */
    ASSERT_TRUE(peer.send(error_reply(-535) + END));
    EXPECT_EQ(rt_begin_work_st(1, state), -535);
    expect_sent(codes({35, 12}));
}

// The local savepoint list must end with the transaction, but only once the server has agreed to
// end it.
TEST_F(TxnCalls, CommitAndRollbackFreeTheSavepoints)
{
    ASSERT_TRUE(peer.send(done_reply() + END));
    EXPECT_EQ(rt_savepoint_st("a", 0, state), 0);
    expect_sent(named(137, "a") + s16(0) + END);
    EXPECT_EQ(savepoints(), "a");

    ASSERT_TRUE(peer.send(done_reply() + END));
    EXPECT_EQ(rt_rollback_work_st(state), 0);
    // ROLLBACK carries an extra zero between its code and the end message; COMMIT has no such
    // field.
    expect_sent(codes({20, 0, 12}));
    EXPECT_EQ(savepoints(), "");

    // Option 1 goes into the request unchanged. This savepoint also gives the refused COMMIT below
    // something to keep.
    ASSERT_TRUE(peer.send(done_reply() + END));
    EXPECT_EQ(rt_savepoint_st("b", 1, state), 0);
    expect_sent(named(137, "b") + s16(1) + END);

    /* A refused COMMIT keeps them; a COMMIT that goes through frees them. */
    ASSERT_TRUE(peer.send(error_reply(-255) + END));
    EXPECT_EQ(rt_commit_work_st(state), -255);
    expect_sent(codes({19, 12}));
    EXPECT_EQ(savepoints(), "b");
    ASSERT_TRUE(peer.send(done_reply() + END));
    EXPECT_EQ(rt_commit_work_st(state), 0);
    expect_sent(codes({19, 12}));
    EXPECT_EQ(savepoints(), "");
}

// One list is carried through the whole test, so each expected order depends on the steps before
// it. Inserting or moving a step means working out the later lists again.
TEST_F(TxnCalls, SavepointStatements)
{
    for (const char *name : {"s1", "s2", "s3"}) {
        ASSERT_TRUE(peer.send(done_reply() + END));
        EXPECT_EQ(rt_savepoint_st(name, 0, state), 0);
        expect_sent(named(137, name) + s16(0) + END);
    }
    EXPECT_EQ(savepoints(), "s1,s2,s3");

    /* The same name again with option 0: the old one goes, the new one is
    ** the newest; with another option both stay. */
    ASSERT_TRUE(peer.send(done_reply() + END));
    EXPECT_EQ(rt_savepoint_st("s1", 0, state), 0);
    // The repeated name is still sent to the server in full; only the local list is rearranged.
    // From s1,s2,s3 the first entry is taken out and a new s1 goes to the end, giving s2,s3,s1.
    expect_sent(named(137, "s1") + s16(0) + END);
    EXPECT_EQ(savepoints(), "s2,s3,s1");
    ASSERT_TRUE(peer.send(done_reply() + END));
    EXPECT_EQ(rt_savepoint_st("s3", 0, state), 0);
    expect_sent(named(137, "s3") + s16(0) + END);
    EXPECT_EQ(savepoints(), "s2,s1,s3");
    ASSERT_TRUE(peer.send(done_reply() + END));
    // Option 2 does not replace the older entry, so the list may hold duplicate names and a name
    // alone does not identify one entry.
    EXPECT_EQ(rt_savepoint_st("s3", 2, state), 0);
    expect_sent(named(137, "s3") + s16(2) + END);
    EXPECT_EQ(savepoints(), "s2,s1,s3,s3");

    /* A refused SAVEPOINT adds nothing. */
    ASSERT_TRUE(peer.send(error_reply(-255) + END));
    // The list is changed only after the server accepts, so a refusal leaves the local view equal
    // to the server's.
    EXPECT_EQ(rt_savepoint_st("x", 0, state), -255);
    expect_sent(named(137, "x") + s16(0) + END);
    EXPECT_EQ(savepoints(), "s2,s1,s3,s3");

    /* ROLLBACK TO keeps the savepoint and drops the newer ones. */
    ASSERT_TRUE(peer.send(done_reply() + END));
    // In s2,s1,s3,s3 the entries behind s1 are both s3, so both go. s1 itself stays and can be
    // rolled back to again, which the later call relies on.
    EXPECT_EQ(rt_rollback_to_savepoint_st("s1", state), 0);
    expect_sent(named(139, "s1") + END);
    EXPECT_EQ(savepoints(), "s2,s1");

    /* Unknown names are refused before anything is sent. */
    EXPECT_EQ(rt_rollback_to_savepoint_st("s3", state), -26076);
    // s3 was known until the rollback above removed it, so these refusals come from the local
    // list. RELEASE and ROLLBACK TO report an unknown name with different codes.
    EXPECT_EQ(rt_release_savepoint_st("s3", state), -26075);
    ASSERT_NO_FATAL_FAILURE(nothing_sent());

    /* ROLLBACK TO the newest: s1. */
    ASSERT_TRUE(peer.send(done_reply() + END));
    // The call takes the name from the end of the local list and sends an ordinary 139 request
    // with it; the server never sees a separate "last" form.
    EXPECT_EQ(rt_rollback_to_last_savepoint_st(state), 0);
    expect_sent(named(139, "s1") + END);

    /* RELEASE drops the savepoint and every newer one. */
    ASSERT_TRUE(peer.send(done_reply() + END));
    // s2 is the oldest of s2,s1, so releasing it empties the list.
    EXPECT_EQ(rt_release_savepoint_st("s2", state), 0);
    expect_sent(named(138, "s2") + END);
    EXPECT_EQ(savepoints(), "");
    // With no savepoint left there is no name to send, and the result is the same code as for an
    // unknown name.
    EXPECT_EQ(rt_rollback_to_last_savepoint_st(state), -26076);
    ASSERT_NO_FATAL_FAILURE(nothing_sent());
}

/* In an XA association every savepoint statement is -701, nothing sent. */
TEST_F(TxnCalls, SavepointsInXaAssociation)
{
    // Made before the association starts, so that "k" is a known name. The -701 results below
    // therefore come from the association check and not from a failed lookup.
    ASSERT_TRUE(peer.send(done_reply() + END));
    EXPECT_EQ(rt_savepoint_st("k", 0, state), 0);
    expect_sent(named(137, "k") + s16(0) + END);
    state->xa_assoc = 1;
    EXPECT_EQ(rt_savepoint_st("k2", 0, state), -701);
    EXPECT_EQ(rt_rollback_to_savepoint_st("k", state), -701);
    EXPECT_EQ(rt_release_savepoint_st("k", state), -701);
    ASSERT_NO_FATAL_FAILURE(nothing_sent());
    EXPECT_EQ(savepoints(), "k");
}

// A successful DATABASE sets the data mode, the warning fields and db_open and drops the old
// statements. CLOSE DATABASE clears the local side whatever the server answers.
TEST_F(TxnCalls, DatabaseOpenAndClose)
{
    // The capability bit 0x10 wins over sqlwarn4: with the bit the mode is 1 for either warning
    // value; without it the mode is 2 when sqlwarn4 is set and 0 otherwise.
    struct Case {
        int caps1;
        int16_t warn4;
        int data_mode;
    } cases[] = {{0x10, 0, 1}, {0x10, 1, 1}, {0, 1, 2}, {0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caps1 * 10 + c.warn4);
        conn->caps[1] = (uint8_t)c.caps1;
        conn->sqlwarn4 = c.warn4;
        conn->db_open = 0;
        // 7 is none of the expected modes, so a call that left the field alone would fail in each
        // case, including the one that expects 0.
        s->data_mode = 7;
        // Gives DATABASE one entry to drop. The count of exactly 1 also shows that the previous
        // round left nothing behind.
        ASSERT_NE(rt_stmt_locate_st(1, "p1", 1, state), nullptr);
        ASSERT_EQ(entries(), 1u);
        /* sqlwarn2 (bit 0x02) and sqlwarn7 (0x40) in the reply. */
        ASSERT_TRUE(peer.send(done_reply(0x02 | 0x40) + END));
        EXPECT_EQ(rt_database_open("stores", 3), 0);
        expect_sent(named(36, "stores") + s16(3) + END);
        EXPECT_EQ(s->data_mode, c.data_mode);
        EXPECT_EQ(conn->sqlwarn2, 1);
        EXPECT_EQ(conn->sqlwarn7, 1);
        EXPECT_EQ(conn->db_open, 1);
        EXPECT_EQ(entries(), 0u);
    }
    /* A refused DATABASE changes nothing. */
    conn->sqlwarn2 = 0;
    // This entry has to outlive the refused DATABASE. It is then the one the refused CLOSE
    // DATABASE below has to drop.
    ASSERT_NE(rt_stmt_locate_st(1, "p2", 1, state), nullptr);
    ASSERT_TRUE(peer.send(error_reply(-329) + END));
    EXPECT_EQ(rt_database_open("nosuch", 0), -329);
    expect_sent(named(36, "nosuch") + s16(0) + END);
    EXPECT_EQ(entries(), 1u);
    EXPECT_EQ(conn->sqlwarn2, 0);

    /* CLOSE DATABASE drops every statement, also when refused. */
    ASSERT_TRUE(peer.send(error_reply(-759) + END));
    EXPECT_EQ(rt_database_close_st(state), -759);
    expect_sent(codes({37, 12}));
    EXPECT_EQ(entries(), 0u);
    EXPECT_EQ(conn->db_open, 0);
    // Set by hand because the refused close already cleared it; otherwise the final check for 0
    // would pass without the second close doing anything.
    conn->db_open = 1;
    ASSERT_NE(rt_stmt_locate_st(1, "p3", 1, state), nullptr);
    ASSERT_TRUE(peer.send(done_reply() + END));
    EXPECT_EQ(rt_database_close_st(state), 0);
    expect_sent(codes({37, 12}));
    EXPECT_EQ(entries(), 0u);
    EXPECT_EQ(conn->db_open, 0);
}

// The file's text goes out unchanged in a single request that prepares, executes and finishes the
// statement, and the row count comes back through the sqlca.
TEST_F(TxnCalls, StatementFromAFile)
{
    const std::string text = "update t set a = 1";
    std::string path = dir.path() + "/stmt.sql";
    trvtest::write_file(path, text);
    // release_on_close decides whether message 11 is part of the request: with 1 it ends 22, 7,
    // 11, 12 and with 0 it ends 22, 7, 12.
    for (int release : {1, 0}) {
        SCOPED_TRACE(release);
        conn->release_on_close = release;
        ASSERT_TRUE(peer.send(done_reply(0, 3) + END));
        EXPECT_EQ(rt_execute_file_st(path.c_str(), state), 0);
        std::string want = s16(1) + s16(0) + counted(text) + codes({22, 7});
        if (release) want += s16(11);
        expect_sent(want + END);
        EXPECT_EQ(rt_sqlca()->sqlerrd[2], 3);
    }
    /* A missing file: -461, nothing sent. */
    EXPECT_EQ(rt_execute_file_st((dir.path() + "/none.sql").c_str(), state), -461);
    ASSERT_NO_FATAL_FAILURE(nothing_sent());
}

// The check looks for a zero byte within the given length only. A length of zero or less has
// nothing to look at and is accepted.
TEST_F(TxnCalls, TerminatedStrings)
{
    char buf[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(rt_str_terminated(buf, 4), -1);
    EXPECT_EQ(rt_str_terminated(buf, 0), 0);
    EXPECT_EQ(rt_str_terminated(buf, -3), 0);
    buf[3] = '\0';
    EXPECT_EQ(rt_str_terminated(buf, 4), 0);
    // The zero byte is at index 3, just outside the first three bytes, so the same buffer passes
    // with length 4 and fails with length 3.
    EXPECT_EQ(rt_str_terminated(buf, 3), -1);
    // Cleared first so that -766 can only come from the next call. The plain form above returns
    // the same -1 but is not given a state to report through.
    rt_clear_sqlca(state);
    EXPECT_EQ(rt_str_terminated_st(buf, 3, state->back), -1);
    EXPECT_EQ(sqlcode(), -766);
}

} // namespace

/* ---- against the test server ---- */

#include "sqlclient/stmt/tests/sqli_server_fixture.h"

#include <sqlite3.h>

#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_put.h"
#include "sqlclient/stmt/rt_static.h"
#include "testsupport/test_db_open.h"

namespace
{

using namespace sqlitest;

// Runs the calls against the test server, once for each capability set listed at the end. Results
// are checked twice: in the client's own lists and flags, and in the database file.
class TxnServer : public SqliServer
{
  public:
    // A fatal assertion in a helper leaves only the helper, so tests wrap this call in
    // ASSERT_NO_FATAL_FAILURE to stop as well. The outcome of the connect is read from the sqlca,
    // not from a return value.
    void connect_db(const char *create)
    {
        rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), "c", nullptr, 0);
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out() << listener.err();
        ASSERT_EQ(rt_execute_immediate_st(create, state), 0) << rt_sqlca()->sqlerrm;
        ASSERT_EQ(rt_execute_immediate_st("create table t (a integer)", state), 0) << rt_sqlca()->sqlerrm;
    }
    void exec(const char *text) { ASSERT_EQ(rt_execute_immediate_st(text, state), 0) << text << rt_sqlca()->sqlerrm; }
    /* The values of column a, in order, read with SQLite itself. */
    std::string rows(const char *db)
    {
        // A second, independent SQLite connection sees committed rows only, so an empty result
        // inside a transaction means that nothing has been committed yet.
        sqlite3 *h = nullptr;
        std::string out;
        if (test_db_open((data.path() + "/" + db + ".db").c_str(), &h) != SQLITE_OK) return "open failed";
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(h, "select a from t order by a", -1, &q, nullptr) == SQLITE_OK) {
            while (sqlite3_step(q) == SQLITE_ROW)
                out += std::string(out.empty() ? "" : ",") + std::to_string(sqlite3_column_int(q, 0));
        } else {
            // The error text takes the place of the rows, so the comparison in the test fails and
            // prints the reason.
            out = sqlite3_errmsg(h);
        }
        // The statement has to go before the handle, since sqlite3_close refuses while one is
        // left. After a failed prepare q is null, which sqlite3_finalize accepts.
        sqlite3_finalize(q);
        sqlite3_close(h);
        return out;
    }
    // Locates, builds and opens a cursor from a text in one go. The build call takes the address
    // of the pointer, so what is returned is the pointer as the build left it. An insert text
    // gives an insert cursor, which the put tests use.
    rt_statement_t *text_cursor(const char *name, const char *text, int32_t kind)
    {
        rt_statement_t *c = rt_stmt_locate_st(1, name, 0, state);
        const char *pieces[2] = {text, nullptr};
        EXPECT_EQ(rt_stmt_build_cursor(&c, name, pieces, nullptr, nullptr, kind, nullptr, nullptr, nullptr, -1, 0,
                                       state),
                  0);
        EXPECT_EQ(rt_cursor_open_st(c, nullptr, nullptr, nullptr, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
        return c;
    }
    std::string savepoints()
    {
        std::string names;
        for (rt_savepoint_t *sp = state->connection->savepoints; sp != nullptr; sp = sp->next)
            names += std::string(names.empty() ? "" : ",") + sp->name;
        return names;
    }
};

TEST_P(TxnServer, CommitRollbackAndHoldCursors)
{
    ASSERT_NO_FATAL_FAILURE(connect_db("create database s7a with log"));
    EXPECT_EQ(rt_begin_work_st(1, state), 0) << rt_sqlca()->sqlerrm;
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (1)"));
    EXPECT_EQ(rt_rollback_work_st(state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rows("s7a"), "");
    /* The second form where the server offers it. */
    EXPECT_EQ(rt_begin_work_st((state->connection->caps[1] & 0x8) ? 0 : 1, state), 0) << rt_sqlca()->sqlerrm;
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (2)"));
    EXPECT_EQ(rt_commit_work_st(state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rows("s7a"), "2");

    /* A hold cursor survives COMMIT; the other cursor is closed. */
    EXPECT_EQ(rt_begin_work_st(1, state), 0);
    // Both cursors have the same text and differ only in the kind, so the different outcome after
    // COMMIT can come from nothing else.
    rt_statement_t *h = text_cursor("h", "select a from t", RT_CURSOR_HOLD);
    rt_statement_t *n = text_cursor("n", "select a from t", 0);
    ASSERT_TRUE(h->stmt_flags & RT_STMT_OPEN);
    ASSERT_TRUE(n->stmt_flags & RT_STMT_OPEN);
    EXPECT_EQ(rt_commit_work_st(state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_TRUE(h->stmt_flags & RT_STMT_OPEN);
    EXPECT_FALSE(n->stmt_flags & RT_STMT_OPEN);
    // COMMIT left this one open, so it has to be closed explicitly, here outside any transaction.
    EXPECT_EQ(rt_cursor_close_st(h, state), 0) << rt_sqlca()->sqlerrm;

    /* Outside a transaction the server refuses COMMIT. */
    EXPECT_EQ(rt_commit_work_st(state), -255);
}

// Rows show what the server undid, and the local list and the open flags show whether the client
// followed. Row 3 lies between the two savepoints named "a", row 4 after the second.
TEST_P(TxnServer, SavepointsFollowTheServer)
{
    ASSERT_NO_FATAL_FAILURE(connect_db("create database s7b with log"));
    EXPECT_EQ(rt_begin_work_st(1, state), 0);
    // Older than every savepoint in this test, so it has to stay open through both rollbacks and
    // close only at COMMIT.
    rt_statement_t *before = text_cursor("before", "select a from t", 0);
    EXPECT_EQ(rt_savepoint_st("a", 0, state), 0) << rt_sqlca()->sqlerrm;
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (3)"));
    /* The same name twice leaves one savepoint of that name, the newest. */
    EXPECT_EQ(rt_savepoint_st("a", 0, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(savepoints(), "a");
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (4)"));
    // Goes back to the second "a", which undoes row 4 and keeps row 3. Had the first "a" still
    // counted, row 3 would be gone and the final check for "3" would fail.
    EXPECT_EQ(rt_rollback_to_savepoint_st("a", state), 0) << rt_sqlca()->sqlerrm;

    /* ROLLBACK TO closes the cursors opened after the savepoint, not those
    ** opened before it. */
    EXPECT_EQ(rt_savepoint_st("b", 0, state), 0);
    rt_statement_t *after = text_cursor("after", "select a from t", 0);
    EXPECT_EQ(savepoints(), "a,b");
    // "a" is older than both "b" and the cursor "after", so this one call drops the savepoint and
    // closes the cursor.
    EXPECT_EQ(rt_rollback_to_savepoint_st("a", state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(savepoints(), "a");
    EXPECT_FALSE(after->stmt_flags & RT_STMT_OPEN);
    EXPECT_TRUE(before->stmt_flags & RT_STMT_OPEN);
    /* b went with the rollback: its RELEASE is -26075 without a request. */
    EXPECT_EQ(rt_release_savepoint_st("b", state), -26075);
    EXPECT_EQ(rt_release_savepoint_st("a", state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(savepoints(), "");
    EXPECT_EQ(rt_commit_work_st(state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_FALSE(before->stmt_flags & RT_STMT_OPEN);
    EXPECT_EQ(rows("s7b"), "3");
}

TEST_P(TxnServer, DatabaseAndCloseDatabase)
{
    ASSERT_NO_FATAL_FAILURE(connect_db("create database s7c with log"));
    // Together with the cursor opened below this fills the statement list. Neither statement may
    // be used after the close, because their entries go with the list.
    rt_statement_t *p = rt_prepare_st("p", "select a from t", nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(p, nullptr) << rt_sqlca()->sqlerrm;
    /* Inside a transaction the server refuses CLOSE DATABASE; the
    ** statements are dropped all the same. */
    EXPECT_EQ(rt_begin_work_st(1, state), 0);
    text_cursor("c", "select a from t", 0);
    EXPECT_EQ(rt_database_close_st(state), -759);
    EXPECT_EQ(state->connection->stmt_list, nullptr);
    EXPECT_EQ(state->connection->db_open, 0);
    // The refused close left the transaction open on the server although db_open is already 0
    // here. It has to be ended before the second close can succeed.
    EXPECT_EQ(rt_rollback_work_st(state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_database_close_st(state), 0) << rt_sqlca()->sqlerrm;

    // The close emptied the list, so a fresh entry is needed to show that DATABASE drops
    // statements too.
    ASSERT_NE(rt_stmt_locate_st(1, "q", 1, state), nullptr);
    EXPECT_EQ(rt_database_open("s7c", 0), 0) << rt_sqlca()->sqlerrm;
    rt_connection_t *conn = state->connection;
    EXPECT_EQ(conn->db_open, 1);
    EXPECT_EQ(conn->stmt_list, nullptr);
    // The server decides the capabilities and the warning, so the expected mode is worked out from
    // them by the same order of precedence as in the scripted test.
    EXPECT_EQ(conn->stream->data_mode, (conn->caps[1] & 0x10) ? 1 : conn->sqlwarn4 ? 2 : 0);
    EXPECT_EQ(rt_database_open("nosuch", 0), -329);
}

/* COMMIT with two auto-free cursors declared on one prepared statement:
** the close of the first frees its statement, the walk goes on with the
** second (the address checker watches). */
TEST_P(TxnServer, CommitWithTwoAutoFreeCursors)
{
    ASSERT_NO_FATAL_FAILURE(connect_db("create database s7d with log"));
    // No statement is named, so the setting is not tied to one cursor. The call with 3 at the end
    // of the test is its counterpart.
    ASSERT_EQ(rt_autofree_set_st(nullptr, 2, state), 0);
    EXPECT_EQ(rt_begin_work_st(1, state), 0);
    rt_statement_t *p = rt_prepare_st("p", "select a from t", nullptr, nullptr, -1, nullptr, 0, state);
    ASSERT_NE(p, nullptr) << rt_sqlca()->sqlerrm;
    rt_statement_t *c1 = rt_stmt_locate_st(1, "c1", 0, state);
    ASSERT_EQ(rt_cursor_declare_st(c1, "c1", p, 0, 0, state), 0);
    rt_statement_t *c2 = rt_stmt_locate_st(1, "c2", 0, state);
    ASSERT_EQ(rt_cursor_declare_st(c2, "c2", p, 0, 0, state), 0);
    ASSERT_EQ(rt_cursor_open_st(c1, nullptr, nullptr, nullptr, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(rt_cursor_open_st(c2, nullptr, nullptr, nullptr, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_commit_work_st(state), 0) << rt_sqlca()->sqlerrm;
    // Starts again from the head of the list and does not touch p, c1 or c2, since COMMIT may have
    // freed what they point to.
    for (rt_stmt_entry_t *e = state->connection->stmt_list; e != nullptr; e = e->next)
        EXPECT_FALSE(e->stmt.stmt_flags & RT_STMT_OPEN) << e->stmt.stmt_name;
    rt_autofree_set_st(nullptr, 3, state);
}

/* COMMIT sends an insert cursor's buffered rows before 19; ROLLBACK drops
** them and leaves the put buffer empty; a cursor without columns counts
** its rows, which COMMIT sends as well. */
TEST_P(TxnServer, InsertCursorRowsAtTransactionEnd)
{
    ASSERT_NO_FATAL_FAILURE(connect_db("create database s7e with log"));
    int32_t a = 0;
    sqlvar v{};
    v.sqltype = 102;
    v.sqllen = 4;
    // The variable is bound by address, so each put takes the value a holds at that moment; the
    // loops below change a and nothing else.
    v.sqlvalue = reinterpret_cast<char *>(&a);
    sqlda in{};
    in.sqld = 1;
    in.sqlvarp = &v;

    EXPECT_EQ(rt_begin_work_st(1, state), 0);
    rt_statement_t *c = text_cursor("ic", "insert into t values (?)", 0);
    ASSERT_EQ(c->stmt_type, 6);
    for (a = 1; a <= 3; a++) ASSERT_EQ(rt_cursor_put_st(c, &in, nullptr, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rows("s7e"), "") << "the rows wait in the put buffer";
    EXPECT_EQ(rt_commit_work_st(state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rows("s7e"), "1,2,3");
    EXPECT_FALSE(c->stmt_flags & RT_STMT_OPEN);

    EXPECT_EQ(rt_begin_work_st(1, state), 0);
    // COMMIT closed the cursor but kept its statement, so it can be opened again without being
    // rebuilt.
    ASSERT_EQ(rt_cursor_open_st(c, nullptr, nullptr, nullptr, 0, 0, state), 0) << rt_sqlca()->sqlerrm;
    for (a = 10; a <= 11; a++) ASSERT_EQ(rt_cursor_put_st(c, &in, nullptr, state), 0);
    // A position beyond the start of the buffer means rows are waiting. After the rollback the two
    // must be equal again, or 10 and 11 could still go out with a later flush.
    EXPECT_NE(c->stmt_bufpos, c->stmt_buf);
    EXPECT_EQ(rt_rollback_work_st(state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(c->stmt_bufpos, c->stmt_buf);
    EXPECT_EQ(rows("s7e"), "1,2,3");

    /* Five rows of a cursor without columns go at COMMIT. */
    EXPECT_EQ(rt_begin_work_st(1, state), 0);
    // This text has no parameter, so a put has no values to store and only raises stmt_rows.
    rt_statement_t *k = text_cursor("k", "insert into t values (7)", 0);
    for (int i = 0; i < 5; i++) ASSERT_EQ(rt_cursor_put_st(k, nullptr, nullptr, state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(k->stmt_rows, 5);
    EXPECT_EQ(rt_commit_work_st(state), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rows("s7e"), "1,2,3,7,7,7,7,7");
}

/* A static statement run twice with the switch off (the id the second
** time) and on (the text each time); SELECT ... INTO from a text with a
** row and without one (100, the output untouched). */
TEST_P(TxnServer, StaticStatementsAndSelectInto)
{
    ASSERT_NO_FATAL_FAILURE(connect_db("create database s7f with log"));
    int32_t a = 0;
    sqlvar v{};
    v.sqltype = 102;
    v.sqllen = 4;
    v.sqlvalue = reinterpret_cast<char *>(&a);
    const char *ins[2] = {"insert into t values (?)", nullptr};
    const char *wait[2] = {"SET LOCK MODE TO WAIT 300", nullptr};
    for (int release : {0, 1}) {
        SCOPED_TRACE(release);
        state->connection->release_on_close = release;
        // Starts empty; the first run fills it in, and the second run is given the same slot to
        // find out what it can reuse.
        rt_stmt_slot_t slot = {0, 0};
        for (int run = 0; run < 2; run++) {
            // Gives 1 and 2 with the switch off, 11 and 12 with it on. A run that was lost or done
            // twice would show in the final row list.
            a = release * 10 + run + 1;
            EXPECT_EQ(rt_execute_static(0, &slot, ins, 1, &v, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), 0)
                << rt_sqlca()->sqlerrm;
            EXPECT_EQ(slot.type, 6);
            // With the switch on no id is kept and the slot holds -1, which makes the next run
            // send the text. With it off the id stays for reuse.
            EXPECT_EQ(slot.id == -1, release == 1);
        }
        rt_stmt_slot_t w = {0, 0};
        EXPECT_EQ(rt_execute_static(0, &w, wait, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), 0)
            << rt_sqlca()->sqlerrm;
        EXPECT_EQ(rt_execute_static(0, &w, wait, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), 0)
            << rt_sqlca()->sqlerrm;
    }
    EXPECT_EQ(rows("s7f"), "1,2,11,12");

    int32_t out = -5;
    sqlvar o{};
    o.sqltype = 102;
    o.sqllen = 4;
    o.sqlvalue = reinterpret_cast<char *>(&out);
    // v still points at a, so this is the value looked for: row 11 exists from the loop above, and
    // a + 1 gives 12.
    a = 11;
    const char *sel[2] = {"select a + 1 from t where a = ?", nullptr};
    EXPECT_EQ(rt_select_into_static(0, nullptr, sel, 1, &v, 1, &o, 0, nullptr, nullptr, 0), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(out, 12);
    // Put back to a value the query cannot produce here, so that any write during the run without
    // a row would be seen.
    out = -5;
    a = 99;
    EXPECT_EQ(rt_select_into_static(0, nullptr, sel, 1, &v, 1, &o, 0, nullptr, nullptr, 0), 100);
    EXPECT_EQ(out, -5);
}

/* SELECT ... INTO a system descriptor area (EXECUTE of a prepared SELECT
** with the output area named, after DESCRIBE into it): the area takes the
** row's values and indicators; without a row 100. */
TEST_P(TxnServer, SelectIntoASystemDescriptorArea)
{
    ASSERT_NO_FATAL_FAILURE(connect_db("create database s7d with log"));
    exec("create table u (a integer, b char(10))");
    exec("insert into u values (5, null)");
    exec("insert into u values (6, 'six')");
    ASSERT_EQ(rt_descr_allocate("od", 2), 0) << rt_sqlca()->sqlerrm;
    // Builds one entry of an item list. Zeroing it first matters for the closing entry, which has
    // to be zero throughout to end the list.
    auto item = [](int16_t code, void *addr, int16_t type, int32_t len) {
        descr_item_t it;
        memset(&it, 0, sizeof it);
        it.host_addr = addr;
        it.item = code;
        it.host_type = type;
        it.host_len = len;
        return it;
    };
    // One case for each outcome: 6 gives 12 and text, 5 gives 10 and a null (indicator -1), and 7
    // matches no row and ends with 100.
    struct Case {
        const char *text;
        int32_t rc, a;
        int16_t b_ind;
        const char *b;
    } cases[] = {{"select a * 2, b from u where a = 6", 0, 12, 0, "six"},
                 {"select a * 2, b from u where a = 5", 0, 10, -1, ""},
                 {"select a * 2, b from u where a = 7", 100, 0, 0, ""}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A new name for each round (sd0, sd1, sd2) gives each text a statement of its own, while
        // the area "od" is described afresh and reused.
        std::string name = "sd" + std::to_string(n++);
        rt_statement_t *sel = rt_prepare_st(name.c_str(), c.text, nullptr, nullptr, -1, nullptr, 0, state);
        ASSERT_NE(sel, nullptr) << rt_sqlca()->sqlerrm;
        /* DESCRIBE ... USING SQL DESCRIPTOR gives the entries their types
        ** and value buffers, as a program does before the EXECUTE */
        ASSERT_EQ(rt_describe_st(sel, nullptr, "od", state), 0) << rt_sqlca()->sqlerrm;
        ASSERT_EQ(rt_execute_st(sel, nullptr, nullptr, nullptr, nullptr, "od", 0, state), c.rc) << rt_sqlca()->sqlerrm;
        // Without a row there are no values to compare, so the reads below are skipped.
        if (c.rc != 0) continue;
        // The starting values differ from all the expected ones, so a GET that writes nothing is
        // noticed.
        int32_t a = -1, count = 0;
        int16_t a_ind = 7, b_ind = 7;
        char b[16];
        memset(b, 'z', sizeof b);
        // Index -1 asks for the area's count. Its item code is 0 like that of the end mark; the
        // host type and address tell the two apart.
        descr_item_t cnt[2] = {item(0, &count, HOST_INT, 4), item(0, nullptr, 0, 0)};
        ASSERT_EQ(rt_descr_get(0, "od", -1, cnt, 0), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(count, 2);
        descr_item_t first[3] = {item(6, &a, HOST_INT, 4), item(5, &a_ind, HOST_SHORT, 2), item(0, nullptr, 0, 0)};
        ASSERT_EQ(rt_descr_get(0, "od", 1, first, 0), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(a_ind, 0);
        // The indicator is fetched on its own first. A GET of the data of a null entry without an
        // indicator item fails with -475, so the data is read only when the indicator is 0.
        descr_item_t second[2] = {item(5, &b_ind, HOST_SHORT, 2), item(0, nullptr, 0, 0)};
        ASSERT_EQ(rt_descr_get(0, "od", 2, second, 0), 0) << rt_sqlca()->sqlerrm;
        EXPECT_EQ(b_ind, c.b_ind);
        if (c.b_ind == 0) {
            descr_item_t data[2] = {item(6, b, HOST_CHAR, (int32_t)sizeof b), item(0, nullptr, 0, 0)};
            ASSERT_EQ(rt_descr_get(0, "od", 2, data, 0), 0) << rt_sqlca()->sqlerrm;
            // The column is char(10), so "six" comes back padded with blanks, which are removed
            // before comparing.
            std::string got(b);
            while (!got.empty() && got.back() == ' ') got.pop_back();
            EXPECT_EQ(got, c.b);
        }
    }
    EXPECT_EQ(rt_descr_deallocate("od"), 0);
}

// Runs each TxnServer test under both capability strings, with the case name as suffix. A new test
// therefore must not assume one set, but read caps as the tests above do.
INSTANTIATE_TEST_SUITE_P(Caps, TxnServer,
                         ::testing::Values(CapsCase{"NewRecordsLongLengths", "EA7AA00024225603"},
                                           CapsCase{"OldRecordsShortLengths", "8030200000000000"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

} // namespace
