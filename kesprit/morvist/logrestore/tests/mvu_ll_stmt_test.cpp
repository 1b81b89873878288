/*
** The per-table recovery statements against the test server: statement
** names and their numbers, the texts as the server's statement log shows
** them (owner and ANSI forms, names quoted or refused), the tracking index
** with its name clashes, an index already there and no room to build it,
** the delete, both truncates, the rowid update, the command lookup and the
** logical phase's insert path. Rows are read back with SQLite.
*/
#include "kesprit/morvist/logrestore/tests/ll_table_fixture.h"

#include <cstring>

#include "kesprit/morvist/logrestore/arc_log_driver.h"
#include "kesprit/morvist/logrestore/ll_stmt.h"
#include "kesprit/morvist/logrestore/ll_table.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"

namespace
{

using namespace mvusql;

constexpr int16_t kInteger = 2, kChar = 0;

class Stmt : public LlTables
{
  public:
    void SetUp() override
    {
        LlTables::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(connect("plain"));
        /* The databases come with a table t of their own. */
        ASSERT_NO_FATAL_FAILURE(exec("drop table t"));
    }
    void connect(const char *db)
    {
        int32_t code = 0;
        ASSERT_EQ(ll_connection_add(nullptr, db, &slot, &code), 0) << log();
    }
    /* A recovery state over a handle of target table name (columns a and
    ** b, then the tracking columns), made on the current connection. */
    ll_table_t *state(const char *name, const char *owner = nullptr, const char *db = "plain", bool create = true)
    {
        if (create) {
            std::string t = owner != nullptr ? std::string("\"") + owner + "\"." + name : std::string(name);
            exec("create table " + t + " (a integer, b char(4), qrv_zez_partnum integer, qrv_zez_rowid integer)");
        }
        std::vector<Col> cols = {{"a", kInteger, 4, 0}, {"b", kChar, 4, 0}};
        std::vector<Col> src = cols;
        src.push_back({"qrv_zez_partnum", -1, 4, 0});
        src.push_back({"qrv_zez_rowid", -2, 4, 0});
        targets.push_back(
            std::make_unique<Target>((int)targets.size() + 1, db, 0, owner, name, cols, "", src));
        Target &t = *targets.back();
        MVU_DestroyObject(&t->ah_dstobj);
        MVU_CreateObject(&t->ah_dstobj, kServer, db, owner, name);
        tables.push_back(std::make_unique<ll_table_t>());
        ll_table_t *tab = tables.back().get();
        tab->tab_handle = t.p();
        tab->tab_conn = slot;
        return tab;
    }
    /* Delete, truncates, update select and rowid update of tab. */
    int prepare_all(ll_table_t *tab, const char *owner, const char *name)
    {
        int32_t code = 0;
        if (ll_prepare_delete(tab->tab_delete, "plain", owner, name, "qrv_zez_partnum", "qrv_zez_rowid", &code) != 0)
            return -1;
        if (ll_prepare_truncate(tab, "plain", owner, name, &code) != 0) return -1;
        if (ll_prepare_update_select(tab, &code) != 0) return -1;
        return ll_prepare_update_rowid(tab, &code);
    }
};

TEST_F(Stmt, NamesNumbersAndTexts)
{
    ll_table_t *a = state("t");
    ASSERT_EQ(prepare_all(a, nullptr, "t"), 0) << log();
    EXPECT_STREQ(a->tab_delete, "t_delete_1");
    EXPECT_STREQ(a->tab_truncate[0], "t_trunc_1");
    EXPECT_STREQ(a->tab_truncate[1], "t_trunc_2");
    EXPECT_STREQ(a->tab_trunc_others, "t_trunc_look_1");
    EXPECT_STREQ(a->tab_trunc_part, "t_trunc_part_1");
    EXPECT_STREQ(a->tab_upd_name, "t_update_1");
    EXPECT_STREQ(a->tab_rowid_name, "t_update_rowid_1");
    EXPECT_TRUE(sent_as("DELETE FROM t WHERE qrv_zez_partnum = ? AND qrv_zez_rowid = ? ")) << dump();
    EXPECT_TRUE(sent_as("TRUNCATE TABLE t DROP STORAGE")) << dump();
    EXPECT_TRUE(sent_as("TRUNCATE TABLE t REUSE STORAGE")) << dump();
    EXPECT_TRUE(sent_as("SELECT FIRST 1 qrv_zez_partnum FROM t WHERE qrv_zez_partnum <> ? OR qrv_zez_partnum IS NULL"))
        << dump();
    EXPECT_TRUE(sent_as("DELETE FROM t WHERE qrv_zez_partnum = ?")) << dump();
    EXPECT_TRUE(sent_as("SELECT  a,b FROM t WHERE qrv_zez_rowid = ? and qrv_zez_partnum = ? ")) << dump();
    EXPECT_TRUE(sent_as("UPDATE plain:t SET qrv_zez_rowid = ?  WHERE qrv_zez_rowid = ? and qrv_zez_partnum = ? ")) << dump();

    /* A name of 40 bytes is cut to 32 in statement names. */
    std::string longname = "abcdefghij_abcdefghij_abcdefghij_abcdefg";
    ll_table_t *b = state(longname.c_str());
    ASSERT_EQ(prepare_all(b, nullptr, longname.c_str()), 0) << log();
    EXPECT_EQ(std::string(b->tab_delete), longname.substr(0, 32) + "_delete_2");
    EXPECT_EQ(std::string(b->tab_truncate[0]), longname.substr(0, 32) + "_trunc_3");
    EXPECT_EQ(std::string(b->tab_truncate[1]), longname.substr(0, 32) + "_trunc_4");
    EXPECT_EQ(std::string(b->tab_rowid_name), longname.substr(0, 32) + "_update_rowid_2");
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();
}

TEST_F(Stmt, DeleteTruncateAndRowidUpdate)
{
    ll_table_t *a = state("t");
    ASSERT_EQ(prepare_all(a, nullptr, "t"), 0) << log();
    exec("insert into t values (1, 'x', 5, 100)");
    exec("insert into t values (2, 'y', 5, 101)");
    exec("insert into t values (3, 'z', 6, 100)");
    int32_t code = 99;
    EXPECT_EQ(ll_exec_delete(a->tab_delete, 5, 100, &code), 0) << log();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(rows("plain", "select a from t order by a"), "2,3");
    /* Nothing to remove is no failure. */
    EXPECT_EQ(ll_exec_delete(a->tab_delete, 5, 100, &code), 0) << log();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ll_exec_rowid_update(a, 5, 101, 300), 0) << log();
    EXPECT_EQ(rows("plain", "select qrv_zez_rowid from t order by a"), "300,100");
    /* A truncate takes the rows of its partition only: while the target
    ** holds rows of another partnum (or without one) they are deleted by
    ** their tracking value; a target that holds no other row is
    ** truncated whole. */
    int32_t whole = -5;
    EXPECT_EQ(ll_exec_truncate(a, 5, 1, &code, &whole), 0) << log();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(whole, 0);
    EXPECT_EQ(rows("plain", "select a from t order by a"), "3");
    exec("insert into t values (4, 'w', 5, 1)");
    exec("insert into t values (5, 'v', null, 2)");
    EXPECT_EQ(ll_exec_truncate(a, 6, 0, &code, &whole), 0) << log();
    EXPECT_EQ(whole, 0);
    EXPECT_EQ(rows("plain", "select a from t order by a"), "4,5");
    exec("delete from t where a = 5");
    EXPECT_EQ(ll_exec_truncate(a, 5, 0, &code, &whole), 0) << log();
    EXPECT_EQ(whole, 1);
    EXPECT_EQ(rows("plain", "select count(*) from t"), "0");
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();
    /* A failed execute: -1 with code -1. */
    set_faults("\"DELETE FROM t\" -244\n");
    EXPECT_EQ(ll_exec_delete(a->tab_delete, 5, 1, &code), -1);
    EXPECT_EQ(code, -1);
}

TEST_F(Stmt, TrackingIndexNamesAndClashes)
{
    ll_table_t *a = state("t");
    mvu_handle_t *h = a->tab_handle;
    int32_t code = 99;
    ASSERT_EQ(ll_create_index(h, nullptr, "t", &code), 0) << log();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(sent_as("SET PDQPRIORITY 0")) << dump();
    EXPECT_TRUE(sent_as("CREATE INDEX zezt727 on t (  qrv_zez_rowid  )   ")) << log();
    EXPECT_TRUE(sent_as("SET PDQPRIORITY OFF")) << dump();
    /* -350: an index on the column is there already; counts as built. */
    ASSERT_EQ(ll_create_index(h, nullptr, "t", &code), 0) << log();
    EXPECT_TRUE(sent_as("CREATE INDEX zezt728 on t (  qrv_zez_rowid  )   ")) << dump();

    /* A clash moves to the next number; the table name is cut to nine
    ** bytes. */
    exec("create table abcdefghijk (a integer, qrv_zez_partnum integer, qrv_zez_rowid integer)");
    exec("create index zezabcdefghi729 on abcdefghijk (a)");
    ll_table_t *b = state("abcdefghijk", nullptr, "plain", false);
    ASSERT_EQ(ll_create_index(b->tab_handle, nullptr, "abcdefghijk", &code), 0) << log();
    EXPECT_TRUE(sent_as("CREATE INDEX zezabcdefghi730 on abcdefghijk (  qrv_zez_rowid  )   ")) << dump();
    EXPECT_EQ(rows("plain", "select count(*) from sqlite_master where name = 'zezabcdefghi730'"), "1");
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();

    /* Ten clashes: the warning, no index, the table goes on. */
    exec("create table u (a integer, qrv_zez_partnum integer, qrv_zez_rowid integer)");
    for (int n = 731; n <= 740; n++) {
        std::string x = "x" + std::to_string(n);
        exec("create table " + x + " (a integer)");
        exec("create index zezu" + std::to_string(n) + " on " + x + " (a)");
    }
    ll_table_t *c = state("u", nullptr, "plain", false);
    ASSERT_EQ(ll_create_index(c->tab_handle, nullptr, "u", &code), 0) << log();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(count_in_log("WARNING: No tracking index on u: ten index names were taken"), 1u) << log();
    EXPECT_FALSE(sent_as("CREATE INDEX zezu741 on u (  qrv_zez_rowid  )   "));
    EXPECT_TRUE(sent_as("SET PDQPRIORITY OFF")) << dump();
}

TEST_F(Stmt, IndexWithoutRoomOrRefused)
{
    ll_table_t *a = state("t");
    int32_t code = 0;
    set_faults("\"CREATE INDEX\" -564\n");
    EXPECT_EQ(ll_create_index(a->tab_handle, nullptr, "t", &code), -1);
    EXPECT_EQ(code, -564);
    EXPECT_EQ(count_in_log("Please add more temp space and restart the applier"), 1u) << log();
    EXPECT_EQ(count_in_log("using the command [morvist -b -f "), 1u) << log();
    /* Another code: the check's lines, -1. */
    set_faults("\"CREATE INDEX\" -201\n");
    EXPECT_EQ(ll_create_index(a->tab_handle, nullptr, "t", &code), -1);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(count_in_log("\"CREATE INDEX on t\" failed"), 1u) << log();
    /* A table name with a blank: nothing sent. */
    size_t before = statement_count();
    EXPECT_EQ(ll_create_index(a->tab_handle, nullptr, "my t", &code), -1);
    EXPECT_EQ(statement_count(), before);
    EXPECT_EQ(count_in_log("Invalid name [my t] for an SQL statement"), 1u) << log();
}

TEST_F(Stmt, OwnerForms)
{
    /* The delete and truncates name the owner whenever one is given; the
    ** update select and rowid update only for an ANSI target. A double
    ** quote in the owner is doubled. */
    ll_table_t *a = state("t", "fred", "plain", false);
    int32_t code = 0;
    ll_prepare_delete(a->tab_delete, "plain", "fred", "t", "qrv_zez_partnum", "qrv_zez_rowid", &code);
    ll_prepare_truncate(a, "plain", "fred", "t", &code);
    ll_prepare_update_select(a, &code);
    ll_prepare_update_rowid(a, &code);
    EXPECT_TRUE(sent_as("DELETE FROM \"fred\".t WHERE qrv_zez_partnum = ? AND qrv_zez_rowid = ? ")) << dump();
    EXPECT_TRUE(sent_as("TRUNCATE TABLE \"fred\".t DROP STORAGE")) << dump();
    EXPECT_TRUE(sent_as("TRUNCATE TABLE \"fred\".t REUSE STORAGE")) << dump();
    EXPECT_TRUE(sent_as("SELECT  a,b FROM t WHERE qrv_zez_rowid = ? and qrv_zez_partnum = ? ")) << dump();
    EXPECT_TRUE(sent_as("UPDATE plain:t SET qrv_zez_rowid = ?  WHERE qrv_zez_rowid = ? and qrv_zez_partnum = ? ")) << dump();
    a->tab_handle->ah_dsttab->attributes |= MVU_ATTR_ANSI;
    ll_prepare_update_select(a, &code);
    ll_prepare_update_rowid(a, &code);
    EXPECT_TRUE(sent_as("SELECT  a,b FROM \"fred\".t WHERE qrv_zez_rowid = ? and qrv_zez_partnum = ? ")) << dump();
    EXPECT_TRUE(
        sent_as("UPDATE plain:\"fred\".t SET qrv_zez_rowid = ?  WHERE qrv_zez_rowid = ? and qrv_zez_partnum = ? "));
    ll_table_t *b = state("t", "o\"x", "plain", false);
    ll_prepare_truncate(b, "plain", "o\"x", "t", &code);
    EXPECT_TRUE(sent_as("TRUNCATE TABLE \"o\"\"x\".t DROP STORAGE")) << dump();
}

TEST_F(Stmt, NamesNotPlainRefused)
{
    /* A table and a column with a blank or a double quote: refused with
    ** nothing sent. */
    ll_table_t *a = state("t");
    size_t before = statement_count();
    int32_t code = 0;
    char name[LL_STMT_NAME_SIZE];
    EXPECT_EQ(ll_prepare_delete(name, "plain", nullptr, "my t", "qrv_zez_partnum", "qrv_zez_rowid", &code), -1);
    EXPECT_EQ(ll_prepare_delete(name, "plain", nullptr, "t", "qrv_zez_partnum", "row\"id", &code), -1);
    EXPECT_EQ(ll_prepare_truncate(a, "plain", nullptr, "a\"b", &code), -1);
    a->tab_handle->ah_dsttab->columns->name[0] = ' ';
    EXPECT_EQ(ll_prepare_update_select(a, &code), -1);
    EXPECT_EQ(statement_count(), before);
    EXPECT_EQ(count_in_log("Invalid name [my t] for an SQL statement"), 1u) << log();
    EXPECT_EQ(count_in_log("Invalid name [row\"id] for an SQL statement"), 1u) << log();
    EXPECT_EQ(count_in_log("Invalid name [a\"b] for an SQL statement"), 1u) << log();
    EXPECT_EQ(count_in_log("Invalid name [ ] for an SQL statement"), 1u) << log();
}

class StmtDelimited : public Stmt
{
  public:
    /* DELIMIDENT goes to the server with each CONNECT: no server option. */
    bool delimident() override { return true; }
};

TEST_F(StmtDelimited, NamesDelimited)
{
    exec("create table \"my t\" (a integer, b char(4), qrv_zez_partnum integer, qrv_zez_rowid integer)");
    ll_table_t *a = state("my t", nullptr, "plain", false);
    ASSERT_EQ(prepare_all(a, nullptr, "my t"), 0) << log();
    EXPECT_TRUE(sent_as("DELETE FROM \"my t\" WHERE qrv_zez_partnum = ? AND qrv_zez_rowid = ? ")) << dump();
    EXPECT_TRUE(sent_as("TRUNCATE TABLE \"my t\" DROP STORAGE")) << dump();
    EXPECT_TRUE(sent_as("UPDATE plain:\"my t\" SET qrv_zez_rowid = ?  WHERE qrv_zez_rowid = ? and qrv_zez_partnum = ? "))
        << dump();
    int32_t code = 0;
    ASSERT_EQ(ll_create_index(a->tab_handle, nullptr, "my t", &code), 0) << log();
    EXPECT_TRUE(sent_as("CREATE INDEX \"zezmy t727\" on \"my t\" (  qrv_zez_rowid  )   ")) << dump();
    exec("insert into \"my t\" values (1, 'x', 2, 3)");
    EXPECT_EQ(ll_exec_delete(a->tab_delete, 2, 3, &code), 0) << log();
    EXPECT_EQ(code, 1);
    /* A column with a double quote goes in delimited, its quote doubled. */
    free(a->tab_handle->ah_dsttab->columns->name);
    a->tab_handle->ah_dsttab->columns->name = strdup("a\"b");
    ll_prepare_update_select(a, &code);
    EXPECT_TRUE(sent_as("SELECT  \"a\"\"b\",b FROM \"my t\" WHERE qrv_zez_rowid = ? and qrv_zez_partnum = ? "))
        << dump();
}

TEST_F(Stmt, CommandLookup)
{
    mvu_command_t *saved = mvu_commands;
    mvu_object_t *s1 = nullptr, *s2 = nullptr, *s3 = nullptr;
    MVU_CreateObject(&s1, "", "arch", nullptr, "t");
    MVU_CreateObject(&s2, "", "arch", nullptr, "t");
    MVU_CreateObject(&s3, "", "other", nullptr, "t");
    mvu_command_t c1{}, c2{}, c3{};
    c1.flags = MVU_CMD_TO_TABLE | MVU_CMD_DISABLED;
    c1.source = s1;
    c2.flags = MVU_CMD_TO_EXTERNAL;
    c2.source = s2;
    c3.flags = MVU_CMD_TO_TABLE;
    c3.source = s3;
    c1.next = &c3;
    c3.next = &c2;
    mvu_commands = &c1;
    mvu_command_t *found = nullptr;
    EXPECT_EQ(mvu_locate_command(&found, "arch", "someone", "t"), 0);
    EXPECT_EQ(found, &c2);
    EXPECT_EQ(mvu_locate_command(&found, nullptr, nullptr, "t"), 0);
    EXPECT_EQ(found, &c3);
    EXPECT_EQ(mvu_locate_command(&found, "arch", nullptr, "T"), -1);
    EXPECT_EQ(found, nullptr);
    mvu_commands = saved;
    MVU_DestroyObject(&s1);
    MVU_DestroyObject(&s2);
    MVU_DestroyObject(&s3);
}

TEST_F(Stmt, ColumnListLeavesOutOnlyClosingTrackingColumns)
{
    ll_table_t *a = state("t");
    ASSERT_EQ(create_column_list(a), 0);
    EXPECT_EQ(a->tab_upd_colcount, 2);
    /* Without the tracking columns at its end nothing is left out. */
    Target t(9, "plain", 0, nullptr, "x", {{"a", kInteger, 4, 0}}, "");
    a->tab_handle = t.p();
    ASSERT_EQ(create_column_list(a), 0);
    EXPECT_EQ(a->tab_upd_colcount, 1);
    EXPECT_STREQ(a->tab_upd_cols[0].name, "a");
    a->tab_handle = targets[0]->p();
}

TEST_F(Stmt, LogicalInsertPath)
{
    ll_table_t *a = state("t");
    mvu_handle_t *h = a->tab_handle;
    ASSERT_EQ(MVU_LL_OpenInsert(h), 0) << log();
    ASSERT_NE(h->ah_sqlda, nullptr);
    ASSERT_EQ(MVU_SQLSetupSQLDA(h), 0) << log();
    targets[0]->set_int(0, 42);
    memcpy(mvu_get_sqldata(h, 1), "abcd", 5);
    *mvu_get_sqlind(h, 1) = 0;
    ASSERT_EQ(MVU_LL_Next(h), 0) << log();
    EXPECT_EQ(rows("plain", "select a || b from t"), "42abcd");
    /* A statement not prepared: -1. */
    snprintf(h->ah_stmtname, MVU_AH_NAME_SIZE, "nothing_here");
    EXPECT_EQ(MVU_LL_Next(h), -1);
}


/* The whole set-up in the logical phase: every statement prepared, the
** command's handle opened through the logical insert path; a failure names
** the table. */
TEST_F(Stmt, SetupPreparesEverything)
{
    ll_table_t *a = state("t");
    mvu_command_t cmd{};
    cmd.flags = MVU_CMD_TO_TABLE;
    cmd.handle = a->tab_handle;
    a->tab_command = &cmd;
    a->tab_handle = nullptr;
    /* The work tables are there before a logical phase begins. */
    ASSERT_EQ(mvu_admin_connect(), 0) << log();
    ASSERT_EQ(MVU_SQLSetupCache(nullptr), 0) << log();
    arc_log_set_mode(ARC_LOG_LOGICAL_PHASE | ARC_LOG_APPLY);
    int32_t code = 99;
    int rc = ll_prepare_setup(a, "plain", nullptr, "t", 0x100005, &code);
    arc_log_set_mode(0);
    ASSERT_EQ(rc, 0) << log();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(a->tab_handle, cmd.handle);
    EXPECT_STREQ(a->tab_delete, "t_delete_1");
    EXPECT_STREQ(a->tab_rowid_name, "t_update_rowid_1");
    ASSERT_NE(a->tab_handle->ah_sqlda, nullptr);
    EXPECT_NE(a->tab_upd_sqlda, nullptr);
    EXPECT_TRUE(sent_as("INSERT INTO t (a, b) VALUES (?, ?)")) << dump();

    /* A name refused on the way: the set-up's line, code -1. */
    ll_table_t *b = state("u");
    b->tab_command = &cmd;
    b->tab_handle = nullptr;
    EXPECT_EQ(ll_prepare_setup(b, "plain", nullptr, "my u", 0, &code), -1);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(count_in_log("Unable to prepare recovery statements for table  plain.my u"), 1u) << log();
}

} // namespace
