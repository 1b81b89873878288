/*
** The table-level restore's connection pool and transactions against the
** test server: the layer's settings from the environment, connections
** shared by handles or not, the commit span as rows are counted, drops,
** rollbacks and failed commits that mark the handles that lost rows, and
** the switch to the admin connection and back, each proved by the row a
** statement leaves in the database file it reached.
*/
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"

#include "kesprit/morvist/tablerestore/mvu_roz.h"
#include "kesprit/morvist/tablerestore/mvu_sqlopt.h"
#include "sqlclient/core/rt_env.h"

namespace
{

using namespace mvusql;

/* ---- MVU_SQLInit, each case in a process of its own: a fork whose
** switches are put back as a process starts with them, a new process
** where the client locale counts (fixed by its first use) ---- */

struct EnvCase {
    const char *value; /* null: unset */
    int expected;
};

// The switches are read by content, not by mere presence. MVU_CONPOOL turns pooling off when its
// text starts with 0 ("0", "0abc"), while empty or unset leaves it on. MVU_NORAW turns raw work
// tables off in the cases one character long, whichever character it is; "00" and "10" leave them
// on.
TEST(SqlInit, PoolingAndRawSwitches)
{
    const EnvCase pool[] = {{"0", 0}, {"0abc", 0}, {"1", 1}, {"", 1}, {nullptr, 1}};
    for (const auto &c : pool) {
        auto r = trvtest::run_in_child([&] {
            trvtest::EnvVar v("MVU_CONPOOL", c.value);
            if (mvu_esql_reset() != 0) return 99;
            MVU_SQLInit();
            // Both settings travel in one exit status: pooling in the tens, violations in the
            // units. Pooling on with violations at 1 gives 11, pooling off gives 1, and 99 marks a
            // failed reset, which neither setting can produce.
            return MVU_SQLPooling() * 10 + MVU_SQLGetViolations();
        });
        EXPECT_EQ(r.status, c.expected * 10 + 1) << (c.value ? c.value : "unset");
    }
    const EnvCase raw[] = {{"1", 0}, {"0", 0}, {"x", 0}, {"00", 1}, {"10", 1}, {nullptr, 1}};
    for (const auto &c : raw) {
        auto r = trvtest::run_in_child([&] {
            trvtest::EnvVar v("MVU_NORAW", c.value);
            if (mvu_esql_reset() != 0) return 99;
            MVU_SQLInit();
            return MVU_SQLWorkTablesRaw();
        });
        EXPECT_EQ(r.status, c.expected) << (c.value ? c.value : "unset");
    }
}

struct LocaleCase {
    const char *db;
    const char *client;
    const char *expected; /* CLIENT_LOCALE afterwards, null: unset */
};

// CLIENT_LOCALE is kept when its code set matches that of DB_LOCALE, even if the language differs
// (de_DE.819 with en_US.819). On a mismatch it takes the database's locale. With DB_LOCALE unset a
// utf8 client becomes en_US.819, and with both unset nothing is set.
TEST(SqlInit, ClientLocale)
{
    const LocaleCase cases[] = {
        {"en_US.819", "en_US.819", "en_US.819"},
        {"en_US.819", "de_DE.819", "de_DE.819"},
        {"en_US.utf8", "en_US.819", "en_US.utf8"},
        {"en_US.utf8", nullptr, "en_US.utf8"},
        {nullptr, "en_US.utf8", "en_US.819"},
        {nullptr, nullptr, nullptr},
    };
    trvtest::TempDir logs; /* the engine's message log, not /tmp/debug.out */
    for (const auto &c : cases) {
        auto r = trvtest::run_in_new_process([&] {
            msg_set_log_path(logs.file("debug.out").c_str());
            trvtest::EnvVar d("DB_LOCALE", c.db);
            trvtest::EnvVar l("CLIENT_LOCALE", c.client);
            MVU_SQLInit();
            // The result is read twice, from the process environment and through the runtime's own
            // lookup, because a change that reached just one of them would leave the two
            // disagreeing. The expected output is therefore the same text on both sides of the
            // bar.
            const char *env = getenv("CLIENT_LOCALE");
            const char *rt = rt_getenv_name("CLIENT_LOCALE");
            /* Unset, the runtime answers its own default. */
            printf("%s|%s", env ? env : "(unset)", env && rt ? rt : "(unset)");
            return 0;
        });
        std::string e = c.expected ? c.expected : "(unset)";
        EXPECT_EQ(r.out, e + "|" + e) << (c.db ? c.db : "-") << " " << (c.client ? c.client : "-") << r.err;
    }
}

/* ---- the pool ---- */

class Pool : public MvuSql
{
  public:
    void SetUp() override
    {
        // A fatal assertion in the base SetUp returns from that function alone, so the failure has
        // to be tested here before databases are created on a server that may not be ready.
        MvuSql::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(create_db("logged", "with log"));
        ASSERT_NO_FATAL_FAILURE(create_db("plain", ""));
    }
    /* One row put through handle's connection, as MVU_SQLNext counts it. */
    void put(Handle &h, int value)
    {
        // The statement runs on whichever connection is current; h receives the counts and does
        // not choose the connection. Callers must first make h's connection current, or that of a
        // handle sharing it.
        ASSERT_NO_FATAL_FAILURE(exec("insert into t values (" + std::to_string(value) + ")"));
        // Two counters move together: the connection's count is what the commit span is measured
        // against, and the handle's count tells how many of its own rows a commit delivers or a
        // rollback loses.
        h->ah_conn->rows_since_commit++;
        h->ah_rows_put += 1;
    }
};

TEST_F(Pool, SharedConnection)
{
    // The third argument is the handle's commit span. A shared connection keeps the smallest span
    // that is not zero: 1000 from a, lowered to 10 by b, and left at 10 by c, whose 0 asks for
    // nothing.
    Handle a(1, "logged", 1000), b(2, "logged", 10), c(3, "logged", 0);
    ASSERT_EQ(MVU_SQLGetConnection(a.p()), 0) << log();
    mvu_conn_t *conn = a->ah_conn;
    ASSERT_NE(conn, nullptr);
    EXPECT_STREQ(conn->name, "mvu_00001");
    EXPECT_EQ(conn->logmode, MVU_LOG_LOGGED);
    EXPECT_EQ(conn->span, 1000);
    EXPECT_EQ(MVU_SQLCurrentConnection(), conn);
    ASSERT_EQ(MVU_SQLGetConnection(b.p()), 0);
    EXPECT_EQ(b->ah_conn, conn);
    EXPECT_EQ(conn->refcount, 2u);
    EXPECT_EQ(conn->span, 10);
    ASSERT_EQ(MVU_SQLGetConnection(c.p()), 0);
    EXPECT_EQ(conn->span, 10);
    // Handles are linked in the order they joined. The drops below depend on this list, since b
    // sits in the middle and its removal has to join a to c.
    EXPECT_EQ(conn->first, a.p());
    EXPECT_EQ(a->ah_next, b.p());
    EXPECT_EQ(b->ah_next, c.p());
    EXPECT_TRUE(sent("SET LOCK MODE TO WAIT 300"));
    /* Pooling cannot change any more. */
    EXPECT_EQ(MVU_SQLSetConnectionPool(0), -1);
    EXPECT_EQ(count_in_log("ERROR: Unable to change connection pooling,  connection already established."), 1u)
        << log();
    EXPECT_EQ(MVU_SQLPooling(), 1);

    /* Drops: the last one disconnects; a second drop changes nothing. */
    ASSERT_EQ(MVU_SQLSetConnection(a.p()), 0);
    // Making a's connection current has opened a transaction on this logged database. It stays
    // open through the drops of b and a, and is what makes the server refuse the last disconnect
    // further down.
    EXPECT_EQ(MVU_SQLDropConnection(b.p()), 0);
    EXPECT_EQ(conn->refcount, 2u);
    EXPECT_EQ(b->ah_conn, nullptr);
    EXPECT_EQ(MVU_SQLDropConnection(b.p()), 0);
    EXPECT_EQ(conn->refcount, 2u);
    EXPECT_EQ(a->ah_next, c.p());
    /* A handle that is not in the connection's list changes nothing. */
    b->ah_conn = conn;
    EXPECT_EQ(MVU_SQLDropConnection(b.p()), -1);
    EXPECT_EQ(count_in_log("WARNING: Unable to release connection"), 1u);
    EXPECT_EQ(conn->refcount, 2u);
    b->ah_conn = nullptr;
    EXPECT_EQ(MVU_SQLDropConnection(a.p()), 0);
    /* The last drop with a transaction open: the server refuses the
    ** DISCONNECT and the record stays, at count 0, with the handle. */
    EXPECT_EQ(MVU_SQLDropConnection(c.p()), -1);
    EXPECT_EQ(count_in_log("ERROR: \"DISCONNECT\" failed"), 1u) << log();
    EXPECT_EQ(MVU_SQLPool(), conn);
    EXPECT_EQ(conn->refcount, 0u);
    EXPECT_EQ(c->ah_conn, conn);
    // The record kept at count 0 still serves its handle: a forced commit ends the transaction,
    // and the same drop can then be repeated and succeeds.
    ASSERT_EQ(MVU_SQLCommit(c.p(), 0, 1), 0) << log();
    EXPECT_EQ(MVU_SQLDropConnection(c.p()), 0) << log();
    EXPECT_EQ(MVU_SQLPool(), nullptr);
    EXPECT_EQ(MVU_SQLHasConnection(), 0);
    // Asks the runtime for the connection by name, so that the proof of the disconnect does not
    // rest on the pool's own bookkeeping.
    rt_set_connection(RT_SETCONN_NAMED, "mvu_00001", 0);
    EXPECT_EQ(sqlcode(), -1803);
}

TEST_F(Pool, PoolingOff)
{
    // Has to come before the first MVU_SQLGetConnection, because the setting is refused once a
    // connection exists.
    ASSERT_EQ(MVU_SQLSetConnectionPool(0), 0);
    Handle a(1, "plain"), b(2, "plain");
    ASSERT_EQ(MVU_SQLGetConnection(a.p()), 0) << log();
    ASSERT_EQ(MVU_SQLGetConnection(b.p()), 0) << log();
    EXPECT_STREQ(a->ah_conn->name, "mvu_00001");
    EXPECT_STREQ(b->ah_conn->name, "mvu_00002");
    EXPECT_EQ(a->ah_conn->refcount, 1u);
    // Getting a connection also makes it current, so the later of the two is the one in use until
    // a is selected.
    EXPECT_EQ(MVU_SQLCurrentConnection(), b->ah_conn);
    /* Each handle's statements reach its own connection. */
    ASSERT_EQ(MVU_SQLSetConnection(a.p()), 0);
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (1)"));
    EXPECT_EQ(rows("plain"), "1");
    ASSERT_EQ(MVU_SQLDropConnection(a.p()), 0);
    ASSERT_EQ(MVU_SQLSetConnection(b.p()), 0);
    ASSERT_EQ(MVU_SQLDropConnection(b.p()), 0);
    EXPECT_EQ(MVU_SQLPool(), nullptr);
}

TEST_F(Pool, CommitEverySpanRows)
{
    Handle h(1, "logged", 3);
    ASSERT_EQ(MVU_SQLGetConnection(h.p()), 0) << log();
    ASSERT_EQ(MVU_SQLSetConnection(h.p()), 0) << log();
    EXPECT_EQ(h->ah_conn->intrans, 1u);
    // Two rows against a span of 3: the unforced commits succeed but send nothing, so the database
    // still shows no rows and the handle's count stays at 2.
    for (int i = 1; i <= 2; i++) {
        ASSERT_NO_FATAL_FAILURE(put(h, i));
        ASSERT_EQ(MVU_SQLCommit(h.p(), 1, 0), 0);
    }
    EXPECT_EQ(rows("logged"), "");
    EXPECT_EQ(h->ah_rows_put, 2);
    ASSERT_NO_FATAL_FAILURE(put(h, 3));
    ASSERT_EQ(MVU_SQLCommit(h.p(), 1, 0), 0) << log();
    EXPECT_EQ(rows("logged"), "1,2,3");
    // The commit moves the handle's pending rows to its delivered count, 0 + 3, and clears both
    // pending counters so that the next span starts from zero.
    EXPECT_EQ(h->ah_rows_delivered, 3);
    EXPECT_EQ(h->ah_rows_put, 0);
    EXPECT_EQ(h->ah_conn->rows_since_commit, 0);
    EXPECT_EQ(h->ah_conn->intrans, 1u); /* the next transaction is open */
    /* A forced commit closes it whatever the count. */
    ASSERT_NO_FATAL_FAILURE(put(h, 4));
    ASSERT_EQ(MVU_SQLCommit(h.p(), 0, 1), 0);
    EXPECT_EQ(h->ah_conn->intrans, 0u);
    EXPECT_EQ(rows("logged"), "1,2,3,4");
    EXPECT_EQ(h->ah_rows_delivered, 4);
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();
}

TEST_F(Pool, NoTransactionsWithoutLogging)
{
    Handle h(1, "plain", 2);
    ASSERT_EQ(MVU_SQLGetConnection(h.p()), 0) << log();
    EXPECT_EQ(h->ah_conn->logmode, 0u);
    ASSERT_EQ(MVU_SQLSetConnection(h.p()), 0);
    for (int i = 1; i <= 3; i++) {
        ASSERT_NO_FATAL_FAILURE(exec("insert into t values (" + std::to_string(i) + ")"));
        ASSERT_EQ(MVU_SQLCommit(h.p(), 1, 0), 0);
        // Without a transaction a row is final as soon as it is inserted, so it counts as
        // delivered on each call and the span of 2 plays no part.
        EXPECT_EQ(h->ah_rows_delivered, i);
        // The rows come back as single digits joined by commas, so i rows take i digits and i - 1
        // commas: "1,2,3" is 5 characters, 2 * 3 - 1.
        EXPECT_EQ(rows("plain").size(), 2u * i - 1);
    }
    // Forced commit and rollback succeed here as calls with nothing to do; the delivered count
    // must stay at 3 after both.
    EXPECT_EQ(MVU_SQLCommit(h.p(), 0, 1), 0);
    EXPECT_EQ(MVU_SQLRollback(h.p()), 0);
    EXPECT_EQ(h->ah_conn->intrans, 0u);
    EXPECT_EQ(h->ah_rows_delivered, 3);
    /* The server answers BEGIN, COMMIT or ROLLBACK here with an error:
    ** none was sent. */
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();
}

TEST_F(Pool, RollbackMarksEveryHandleThatLostRows)
{
    Handle a(1, "logged", 100), b(2, "logged", 100), c(3, "logged", 100);
    mvu_command_t ca{}, cb{}, cc{};
    // Each handle gets a command in the global list, because a rollback must also disable the
    // command that was feeding a handle with lost rows. The flags checked below show whether it
    // was found.
    ca.handle = a.p();
    cb.handle = b.p();
    cc.handle = c.p();
    ca.next = &cb;
    cb.next = &cc;
    mvu_command_t *saved = mvu_commands;
    mvu_commands = &ca;
    ASSERT_EQ(MVU_SQLGetConnection(a.p()), 0) << log();
    ASSERT_EQ(MVU_SQLGetConnection(b.p()), 0);
    ASSERT_EQ(MVU_SQLGetConnection(c.p()), 0);
    ASSERT_EQ(MVU_SQLSetConnection(b.p()), 0);
    // a's row goes through although b was made current, because the two handles share one
    // connection and so one transaction.
    ASSERT_NO_FATAL_FAILURE(put(a, 1));
    ASSERT_NO_FATAL_FAILURE(put(b, 2));
    ASSERT_NO_FATAL_FAILURE(put(b, 3));
    // Called for b alone, yet it undoes a's row too. Both must be marked, a with 1 lost row and b
    // with 2, while c, which shares the connection but put no row, must stay without an error.
    EXPECT_EQ(MVU_SQLRollback(b.p()), 0);
    mvu_commands = saved;
    EXPECT_EQ(rows("logged"), "");
    int32_t line = 0;
    EXPECT_EQ(mvu_get_error(a.p(), &line), -1);
    EXPECT_GT(line, 0);
    EXPECT_EQ(mvu_get_error(b.p(), &line), -1);
    EXPECT_EQ(mvu_get_error(c.p(), &line), 0);
    EXPECT_EQ(a->ah_errcode, -1);
    EXPECT_TRUE(ca.flags & MVU_CMD_DISABLED);
    EXPECT_TRUE(cb.flags & MVU_CMD_DISABLED);
    EXPECT_FALSE(cc.flags & MVU_CMD_DISABLED);
    EXPECT_EQ(count_in_log("WARNING: 1 row(s) of logged.t were rolled back"), 1u) << log();
    EXPECT_EQ(count_in_log("WARNING: 2 row(s) of logged.t were rolled back"), 1u) << log();
    EXPECT_EQ(a->ah_conn->intrans, 0u);
    EXPECT_EQ(a->ah_rows_put, 0);
}

TEST_F(Pool, FailedCommitIsNoSuccess)
{
    Handle a(1, "logged", 100);
    ASSERT_EQ(MVU_SQLGetConnection(a.p()), 0) << log();
    ASSERT_EQ(MVU_SQLSetConnection(a.p()), 0);
    ASSERT_NO_FATAL_FAILURE(put(a, 1));
    // The fault drops the connection when this exact statement arrives, so the transaction holding
    // row 1 is lost before the commit is tried.
    ASSERT_NO_FATAL_FAILURE(set_faults("\"insert into t values (2)\" DROP\n"));
    // Sent straight through the runtime because it has to fail. It is not counted on the handle
    // either, which is why the warning below speaks of 1 row and not 2.
    EXPECT_NE(rt_execute_immediate("insert into t values (2)"), 0);
    EXPECT_EQ(MVU_SQLCommit(a.p(), 1, 1), -1);
    EXPECT_EQ(count_in_log("\"COMMIT WORK\" failed"), 1u) << log();
    EXPECT_EQ(count_in_log("WARNING: 1 row(s) of logged.t were rolled back"), 1u) << log();
    EXPECT_EQ(a->ah_errcode, -1);
    EXPECT_EQ(a->ah_rows_delivered, 0);
    // The transaction is marked closed even though COMMIT failed, and the row is reported as lost
    // instead of delivered.
    EXPECT_EQ(a->ah_conn->intrans, 0u);
    EXPECT_EQ(rows("logged"), "");
}

TEST_F(Pool, GetConnectionFailures)
{
    {
        // The variable is unset for this block only; the handle after it relies on the old value
        // being back.
        trvtest::EnvVar none("VIZURURISERVER", nullptr);
        Handle h(1, "logged", 0, "t", nullptr);
        EXPECT_EQ(MVU_SQLGetConnection(h.p()), -1);
        EXPECT_EQ(h->ah_errcode, -1);
        EXPECT_EQ(h->ah_conn, nullptr);
        EXPECT_EQ(count_in_log("ERROR: Environment variable VIZURURISERVER not set"), 1u);
    }
    /* Without a server in the target VIZURURISERVER names it. */
    Handle named(2, "logged", 0, "t", nullptr);
    ASSERT_EQ(MVU_SQLGetConnection(named.p()), 0) << log();
    EXPECT_STREQ(named->ah_dstobj->server, kServer);
    /* A database that does not exist: the server's code, nothing pooled
    ** for it, nothing current. */
    Handle missing(3, "nosuchdb");
    EXPECT_EQ(MVU_SQLGetConnection(missing.p()), -1);
    EXPECT_LT(missing->ah_errcode, 0);
    EXPECT_EQ(missing->ah_conn, nullptr);
    EXPECT_EQ(MVU_SQLHasConnection(), 0);
    EXPECT_EQ(ll_has_connection(), 0);
    // The pool is a ring: a single record points to itself. The one left belongs to the handle
    // named, so the failed connect added none.
    EXPECT_EQ(MVU_SQLPool()->next, MVU_SQLPool());
    /* A name that is not a plain identifier never reaches the server. */
    size_t before = statement_count();
    Handle bad(4, "x@other");
    EXPECT_EQ(MVU_SQLGetConnection(bad.p()), -1);
    EXPECT_EQ(bad->ah_errcode, -1);
    // An unchanged statement count shows that the name was rejected on the client side, before
    // anything was sent.
    EXPECT_EQ(statement_count(), before);
}

/* ---- one current connection ---- */

TEST_F(Pool, RecoveryConnectThenPooledHandle)
{
    Handle h(1, "plain");
    ASSERT_EQ(MVU_SQLGetConnection(h.p()), 0) << log();
    ll_conn_t *slot = nullptr;
    int32_t code = 0;
    // This connection belongs to the recovery layer, not to the pool. Once it becomes current the
    // pool must stop claiming a current connection, or later statements would be taken to run on
    // the handle's database.
    ASSERT_EQ(ll_connection_add(nullptr, "logged", &slot, &code), 0) << log();
    EXPECT_EQ(MVU_SQLHasConnection(), 0);
    /* The handle's statements reach its own database again. */
    ASSERT_EQ(MVU_SQLSetConnection(h.p()), 0);
    EXPECT_EQ(ll_has_connection(), 0);
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (8)"));
    EXPECT_EQ(rows("plain"), "8");
    EXPECT_EQ(rows("logged"), "");
}

/* ---- the admin switch ---- */

TEST_F(Pool, SwitchFromLoggedTargetStays)
{
    Handle h(1, "logged");
    ASSERT_EQ(MVU_SQLGetConnection(h.p()), 0) << log();
    ASSERT_EQ(MVU_SQLSetConnection(h.p()), 0);
    // A logged target needs no switch, so the call succeeds and leaves the connection as it is. It
    // still has to be paired with mvu_switch_back, and no admin connection is opened for it.
    EXPECT_EQ(mvu_switch_to_admin(), 0);
    EXPECT_EQ(MVU_SQLCurrentConnection(), h->ah_conn);
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (1)"));
    EXPECT_EQ(mvu_switch_back(), 0);
    ASSERT_EQ(MVU_SQLCommit(h.p(), 0, 1), 0);
    EXPECT_EQ(rows("logged"), "1");
    EXPECT_EQ(rows("dizazevo"), "");
    EXPECT_EQ(mvu_admin_slot(), nullptr);
}

TEST_F(Pool, SwitchFromUnloggedTargetAndBack)
{
    Handle h(1, "plain");
    ASSERT_EQ(MVU_SQLGetConnection(h.p()), 0) << log();
    ASSERT_EQ(MVU_SQLSetConnection(h.p()), 0);
    ASSERT_EQ(mvu_switch_to_admin(), 0) << log();
    EXPECT_EQ(MVU_SQLHasConnection(), 0);
    EXPECT_EQ(ll_has_connection(), 1);
    // The values trace the path: 1 after the outer switch, 2 inside the inner one, 3 after the
    // inner switch back, which must remain on the admin connection, and 4 after the outer one,
    // back on the target.
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (1)"));
    /* Nested: the admin connection is logged, so the inner switch stays. */
    ASSERT_EQ(mvu_switch_to_admin(), 0);
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (2)"));
    ASSERT_EQ(mvu_switch_back(), 0);
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (3)"));
    ASSERT_EQ(mvu_switch_back(), 0) << log();
    EXPECT_EQ(MVU_SQLCurrentConnection(), h->ah_conn);
    EXPECT_EQ(ll_has_connection(), 0);
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (4)"));
    EXPECT_EQ(rows("dizazevo"), "1,2,3");
    EXPECT_EQ(rows("plain"), "4");
    /* Nothing left to switch back to. */
    EXPECT_EQ(mvu_switch_back(), -1);
}

TEST_F(Pool, NestedSwitchReturnsToItsOwnStart)
{
    ASSERT_NO_FATAL_FAILURE(create_db("plain2", ""));
    Handle a(1, "plain"), b(2, "plain2");
    ASSERT_EQ(MVU_SQLGetConnection(a.p()), 0) << log();
    ASSERT_EQ(MVU_SQLGetConnection(b.p()), 0) << log();
    ASSERT_EQ(MVU_SQLSetConnection(a.p()), 0);
    ASSERT_EQ(mvu_switch_to_admin(), 0);
    /* An inner operation moves to another target and switches itself. */
    ASSERT_EQ(MVU_SQLSetConnection(b.p()), 0);
    // Each switch remembers the connection it started from: the first a's, this one b's. Switching
    // back twice therefore leads to plain2 and then to plain; a single remembered connection would
    // send the last row to the wrong database.
    ASSERT_EQ(mvu_switch_to_admin(), 0);
    ASSERT_EQ(mvu_switch_back(), 0);
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (2)"));
    ASSERT_EQ(mvu_switch_back(), 0);
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (1)"));
    EXPECT_EQ(rows("plain"), "1");
    EXPECT_EQ(rows("plain2"), "2");
    EXPECT_EQ(rows("dizazevo"), "");
}

TEST_F(Pool, SwitchFromRecoverySlot)
{
    ll_conn_t *slot = nullptr;
    int32_t code = 0;
    ASSERT_EQ(ll_connection_add(nullptr, "plain", &slot, &code), 0) << log();
    ASSERT_EQ(mvu_switch_to_admin(), 0) << log();
    // The start can also be a recovery slot with no pooled handle involved; switching back must
    // make that same slot current again.
    EXPECT_NE(ll_current_connection(), slot);
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (1)"));
    ASSERT_EQ(mvu_switch_back(), 0);
    EXPECT_EQ(ll_current_connection(), slot);
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (2)"));
    EXPECT_EQ(rows("dizazevo"), "1");
    EXPECT_EQ(rows("plain"), "2");
}

TEST_F(Pool, SwitchDepthIsBounded)
{
    // Switches are counted even when they are nested on the admin connection itself, so each one
    // uses up a level.
    for (int i = 0; i < MVU_SWITCH_DEPTH; i++) ASSERT_EQ(mvu_switch_to_admin(), 0);
    EXPECT_EQ(mvu_switch_to_admin(), -1);
    EXPECT_EQ(count_in_log("ERROR: Admin connection switches nested deeper than 8"), 1u);
    // The refused switch still needs its own switch back, which answers -1 and leaves the recorded
    // levels alone. Callers that pair their calls regardless of the result thus stay in step: the
    // next eight succeed, and one more fails.
    EXPECT_EQ(mvu_switch_back(), -1);
    for (int i = 0; i < MVU_SWITCH_DEPTH; i++) EXPECT_EQ(mvu_switch_back(), 0);
    EXPECT_EQ(mvu_switch_back(), -1);
}

TEST_F(Pool, CommitAll)
{
    ASSERT_NO_FATAL_FAILURE(create_db("logged2", "with log mode ansi"));
    Handle a(1, "logged", 100), b(2, "logged2", 100);
    ASSERT_EQ(MVU_SQLGetConnection(a.p()), 0) << log();
    ASSERT_EQ(MVU_SQLGetConnection(b.p()), 0) << log();
    // Different databases give the handles separate connections, each with its own transaction.
    // One row against a span of 100 keeps both open.
    ASSERT_EQ(MVU_SQLSetConnection(a.p()), 0);
    ASSERT_NO_FATAL_FAILURE(put(a, 1));
    ASSERT_EQ(MVU_SQLSetConnection(b.p()), 0);
    ASSERT_NO_FATAL_FAILURE(put(b, 2));
    // Moving to b's connection must not commit what is pending on a's.
    EXPECT_EQ(rows("logged"), "");
    // Reaches both connections, not just the current one, and credits each handle with its own
    // row.
    EXPECT_EQ(MVU_SQLCommitAll(), 0);
    EXPECT_EQ(rows("logged"), "1");
    EXPECT_EQ(rows("logged2"), "2");
    EXPECT_EQ(a->ah_rows_delivered, 1);
    EXPECT_EQ(b->ah_rows_delivered, 1);
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();
}

} // namespace
