/*
** The recovery connections against the test server: slots shared by
** database and server, their names, the 130-slot limit, transactions per
** slot as the database files show them, the begin/commit over all slots
** and the final disconnect.
*/
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"

namespace
{

using namespace mvusql;

class Recovery : public MvuSql
{
  public:
    ll_conn_t *add(const char *server, const char *db, int expect = 0)
    {
        ll_conn_t *slot = nullptr;
        int32_t code = 99;
        EXPECT_EQ(ll_connection_add(server, db, &slot, &code), expect) << db << log();
        EXPECT_EQ(code, expect == 0 ? 0 : -1) << db;
        return slot;
    }
};

TEST_F(Recovery, SharingAndNames)
{
    ASSERT_NO_FATAL_FAILURE(create_db("plain", ""));
    ll_conn_t *a = add(nullptr, "dizazevo");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, "logrecovery_0");
    EXPECT_STREQ(a->server, "");
    EXPECT_EQ(a->flags, LL_LOGGED);
    ll_conn_t *b = add(kServer, "plain");
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->name, "logrecovery_1");
    EXPECT_EQ(b->flags, LL_NO_LOG);
    /* A slot without a server matches a request naming one; a request
    ** without a server matches any slot; case does not matter. */
    size_t before = statement_count();
    EXPECT_EQ(add(kServer, "DIZAZEVO"), a);
    EXPECT_EQ(add(nullptr, "Plain"), b);
    EXPECT_EQ(add("TRV_E2", "plain"), b);
    EXPECT_EQ(ll_connection_count(), 2);
    EXPECT_EQ(statement_count(), before);
    /* The slot of a server of another name is not shared. */
    EXPECT_EQ(add("trv_other", "plain", -1), nullptr);
    EXPECT_EQ(ll_connection_count(), 2);
    EXPECT_EQ(ll_has_connection(), 0);
    /* A database name of 129 bytes is refused before anything is sent. */
    before = statement_count();
    EXPECT_EQ(add(nullptr, std::string(129, 'd').c_str(), -1), nullptr);
    EXPECT_EQ(statement_count(), before);
    EXPECT_EQ(count_in_log("Invalid name [" + std::string(129, 'd') + "] for an SQL statement"), 1u);
}

TEST_F(Recovery, CurrentConnectionByLogging)
{
    ASSERT_NO_FATAL_FAILURE(create_db("plain", ""));
    ll_conn_t *logged = add(nullptr, "dizazevo");
    EXPECT_EQ(ll_has_connection(), 1);
    EXPECT_EQ(ll_current_connection(), nullptr);
    ll_conn_t *plain = add(nullptr, "plain");
    EXPECT_EQ(ll_current_connection(), plain);
    /* BEGIN on a database without logging sends nothing. */
    EXPECT_EQ(ll_begin_work(plain), 0);
    EXPECT_EQ(plain->state, 0);
    EXPECT_EQ(ll_commit_work(plain), 0);
    ASSERT_EQ(ll_set_connection(logged), 0);
    EXPECT_EQ(ll_current_connection(), nullptr);
    ll_clear_connection();
    EXPECT_EQ(ll_has_connection(), 0);
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();
}

TEST_F(Recovery, TwoOpenTransactions)
{
    ASSERT_NO_FATAL_FAILURE(create_db("one", "with log"));
    ASSERT_NO_FATAL_FAILURE(create_db("two", "with log mode ansi"));
    ll_conn_t *a = add(nullptr, "one");
    ll_conn_t *b = add(nullptr, "two");
    EXPECT_EQ(b->flags, LL_LOGGED | LL_ANSI);
    ASSERT_EQ(ll_begin_work(a), 0) << log();
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (1)"));
    ASSERT_EQ(ll_begin_work(b), 0) << log();
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (2)"));
    EXPECT_EQ(a->state, LL_IN_TRANSACTION);
    EXPECT_EQ(b->state, LL_IN_TRANSACTION);
    EXPECT_EQ(rows("one"), "");
    EXPECT_EQ(rows("two"), "");
    ASSERT_EQ(ll_commit_work(a), 0) << log();
    EXPECT_EQ(rows("one"), "1");
    EXPECT_EQ(rows("two"), "");
    ASSERT_EQ(ll_commit_work(b), 0) << log();
    EXPECT_EQ(rows("two"), "2");
    /* A rolled-back slot loses its row. */
    ASSERT_EQ(ll_begin_work(a), 0);
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (3)"));
    EXPECT_EQ(ll_rollback_all(), 0);
    EXPECT_EQ(a->state, 0);
    EXPECT_EQ(rows("one"), "1");
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();
}

TEST_F(Recovery, DisconnectAllCommitsOpenWork)
{
    ASSERT_NO_FATAL_FAILURE(create_db("one", "with log"));
    ll_conn_t *a = add(nullptr, "one");
    ASSERT_EQ(ll_begin_all(), 0);
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (7)"));
    EXPECT_EQ(rows("one"), "");
    EXPECT_EQ(ll_disconnect_all(), 0);
    EXPECT_EQ(rows("one"), "7");
    EXPECT_EQ(ll_connection_count(), 0);
    EXPECT_EQ(ll_has_connection(), 0);
    EXPECT_EQ(a->name[0], '\0');
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();
}

TEST_F(Recovery, BeginAllGoesOnPastAFailure)
{
    ASSERT_NO_FATAL_FAILURE(create_db("one", "with log"));
    ASSERT_NO_FATAL_FAILURE(create_db("two", "with log"));
    ll_conn_t *a = add(nullptr, "one");
    ll_conn_t *b = add(nullptr, "two");
    /* The first slot's connection is dropped by the server. */
    ASSERT_NO_FATAL_FAILURE(set_faults("\"delete from t where a = 99\" DROP\n"));
    ASSERT_EQ(ll_set_connection(a), 0);
    EXPECT_NE(rt_execute_immediate("delete from t where a = 99"), 0);
    ASSERT_EQ(ll_set_connection(b), 0);
    EXPECT_EQ(ll_begin_all(), 0);
    EXPECT_EQ(count_in_log("ERROR: Begin work failed"), 1u) << log();
    EXPECT_EQ(a->state, 0);
    EXPECT_EQ(b->state, LL_IN_TRANSACTION);
    /* The slot current before is current again. */
    EXPECT_EQ(ll_current_connection(), nullptr);
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (5)"));
    EXPECT_EQ(ll_commit_all(), 0);
    EXPECT_EQ(rows("two"), "5");
}

class RecoveryMany : public Recovery
{
  public:
    std::vector<std::string> server_options() override { return {"-n", "200"}; }
};

TEST_F(RecoveryMany, HundredThirtyAndNoMore)
{
    /* The databases are made on one connection, each CREATE DATABASE
    ** leaving the one before. */
    rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), "setup", nullptr, 0);
    ASSERT_EQ(sqlcode(), 0);
    for (int i = 0; i <= LL_MAX_CONNECTIONS; i++)
        ASSERT_NO_FATAL_FAILURE(exec("create database db" + std::to_string(i)));
    rt_disconnect(RT_DISC_NAMED, "setup", 0, 0);
    for (int i = 0; i < LL_MAX_CONNECTIONS; i++) {
        std::string db = "db" + std::to_string(i);
        ll_conn_t *s = add(nullptr, db.c_str());
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(ll_slot_number(s), i);
    }
    size_t before = statement_count();
    EXPECT_EQ(add(nullptr, "db130", -1), nullptr);
    EXPECT_EQ(statement_count(), before);
    EXPECT_EQ(count_in_log("ERROR: Exceeded the maximum number of connection of 130"), 1u);
    /* The open ones are still shared. */
    EXPECT_EQ(ll_slot_number(add(nullptr, "DB129")), 129);
}

} // namespace
