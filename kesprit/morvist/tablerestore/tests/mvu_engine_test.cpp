/*
** The table-level restore engine's entry points: the restore mode and the
** point in time of a command file, the storage spaces the archive scan must
** read, the insert texts, and (against the test server) the handles: their
** transaction span, their numbers across set-ups, commands whose set-up
** fails while the others go on, and the engine's start, open, close,
** reset and end.
*/
#include "kesprit/morvist/tablerestore/mvu_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/arc_log_driver.h"
#include "kesprit/morvist/logrestore/ll_stmt.h"
#include "kesprit/morvist/tablerestore/mvu_parse.h"
#include "kesprit/morvist/tablerestore/mvu_scan.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"
#include "kesprit/morvist/tablerestore/tests/mvu_target_fixture.h"
#include "sqlclient/core/rt_thread.h"
#include "testsupport/trv_test.h"

namespace
{

using namespace mvusql;

/* The engine's process-wide settings a case may have changed. */
void reset_engine()
{
    mvu_model_free();
    mvu_scan_reset();
    MVU_Temp_Storage_Release();
    mvu_commit_span = 0;
    arc_log_set_mode(0);
    arc_flags &= ~(ARC_F_LOGICAL | ARC_F_TAPE | ARC_F_STDIO);
}

std::vector<std::string> names(char **list)
{
    std::vector<std::string> out;
    for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) out.push_back(list[i]);
    return out;
}

/* ---- without a server: the command model ---- */

class EngineModel : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    trvtest::EnvVar delim{"DELIMIDENT", nullptr};
    /* The locale and form of the RESTORE TO text. */
    trvtest::EnvVar client{"CLIENT_LOCALE", "en_US.819"};
    trvtest::EnvVar format{"GL_DATETIME", "%Y-%m-%d %H:%M:%S"};
    std::string msglog;
    void SetUp() override
    {
        trvtest::write_host_files(dir.path());
        ASSERT_NE(rt_thread_state(), nullptr);
        msglog = dir.file("debug.out");
        msg_set_log_path(msglog.c_str());
        debug_reset();
        reset_engine();
    }
    void TearDown() override
    {
        reset_engine();
        debug_reset();
        msg_log_close();
    }
    int parse(const std::string &text)
    {
        reset_engine();
        std::string path = dir.file("cmd.sql");
        trvtest::write_file(path, text);
        return MVU_Parse(path.c_str());
    }
    std::string log()
    {
        msg_log_close();
        return trvtest::file_exists(msglog) ? trvtest::read_file(msglog) : std::string();
    }
    void clear_log()
    {
        msg_log_close();
        if (trvtest::file_exists(msglog)) trvtest::write_file(msglog, "");
    }
};

const char kTables[] = "database src;\n"
                       "create table s1 (a int, b char(10)) in dbs1;\n"
                       "database tgt;\n"
                       "create table t1 (a int, b char(10));\n";

/* The restore mode: the command line's mode, the RESTORE command's "WITH
** NO LOG", the default, and an archive on standard input that asks for
** the physical restore and the staging at once. */
TEST_F(EngineModel, RestoreModeTable)
{
    const struct Case {
        const char *what;
        uint32_t given;        /* the command line's mode, 0 none */
        const char *restore;   /* the RESTORE command, or none */
        bool stdio;
        int rc;
        uint32_t mode;
        bool logical;
        const char *logged;
    } cases[] = {
        {"physical only", 0, "restore to current with no log;", false, 0, 0x4, false,
         "STATUS: Restore only physical image of archive"},
        {"command file's logical restore", 0, "restore to current;", false, 0, 0x308, true, nullptr},
        {"no RESTORE command: the default", 0, nullptr, false, 0, 0x308, true, nullptr},
        {"command line wins", 0x8, "restore to current with no log;", false, 0, 0x8, true,
         "STATUS: Command line is overriding command file RESTORE option"},
        {"standard input, physical and staging", 0, "restore to current;", true, -1, 0x308, true,
         "ERROR: MV_TAPEDEV is set to STDIO.\nERROR: Must do physical and logical restore separately.\n"
         "ERROR: Use options [-l phys] and [-l stage,apply] to do physical, then logical restore.\n"},
        {"standard input, physical only", 0, "restore to current with no log;", true, 0, 0x4, false, nullptr},
        {"standard input, staging alone", 0x300, "restore to current;", true, 0, 0x300, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(parse(std::string(kTables) + "insert into tgt:t1 select * from src:s1;\n" +
                        (c.restore != nullptr ? c.restore : "")),
                  0)
            << log();
        if (c.given != 0) arc_log_set_mode(c.given);
        if (c.stdio) arc_flags |= ARC_F_TAPE | ARC_F_STDIO;
        clear_log();
        EXPECT_EQ(MVU_SetupRestoreMode(), c.rc) << log();
        EXPECT_EQ(arc_log_test_mode(0xFFFFFFFFu), c.mode);
        EXPECT_EQ((arc_flags & ARC_F_LOGICAL) != 0, c.logical);
        /* The physical phase runs unless a logical mode without PHYS was
        ** given. */
        EXPECT_EQ(arc_log_phys_requested() != 0, !c.logical || (c.mode & ARC_LOG_PHYS) != 0);
        EXPECT_EQ(arc_log_is_logical_phase(), 0);
        if (c.logged != nullptr) {
            EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        }
    }
}

/* The point in time of the RESTORE command: attached to every table, a
** copy given out; "current" gives none; two RESTORE commands are refused. */
TEST_F(EngineModel, PointInTime)
{
    ASSERT_EQ(parse(std::string(kTables) + "restore to '2026-01-02 03:04:05' with no log;\n"), 0) << log();
    ASSERT_EQ(MVU_StorePIT(), 0);
    const mvu_pit_t *pit = nullptr;
    for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next)
        if (c->flags & MVU_CMD_RESTORE) pit = c->pit;
    ASSERT_NE(pit, nullptr);
    for (mvu_table_t *t = mvu_dictionary; t != nullptr; t = t->next) EXPECT_EQ(t->pit, pit) << t->name;
    dtime_t *copy = nullptr;
    ASSERT_EQ(MVU_GetPIT(&copy), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &pit->value);
    EXPECT_EQ(dt_compare(copy, &pit->value), 0);
    char text[128] = "";
    ASSERT_EQ(dtime_to_text(copy, text), 0);
    EXPECT_EQ(std::string(text).find("2026-01-02 03:04:05"), 0u) << text;
    dt_free(copy);

    ASSERT_EQ(parse(std::string(kTables) + "restore to current;\n"), 0) << log();
    ASSERT_EQ(MVU_StorePIT(), 0);
    copy = reinterpret_cast<dtime_t *>(1);
    ASSERT_EQ(MVU_GetPIT(&copy), 0);
    EXPECT_EQ(copy, nullptr);

    ASSERT_EQ(parse(std::string(kTables) + "restore to current;\nrestore to current with no log;\n"), 0) << log();
    clear_log();
    EXPECT_EQ(MVU_StorePIT(), -1);
    EXPECT_NE(log().find("ERROR: Multiple RESTORE commands found"), std::string::npos) << log();
}

/* The storage spaces of the source tables: each once whatever its case,
** the smart-blob spaces of a table whose smart-blob column is restored
** last, a table without storage warned about. */
TEST_F(EngineModel, StorageSpacesOfTheSources)
{
    ASSERT_EQ(parse("database src;\n"
                    "create table s1 (a int) in dbs1;\n"
                    "create table s2 (a int) fragment by round robin in DBS1, dbs2;\n"
                    "create table s3 (a int, c clob) in Dbs2 put c in (sb1);\n"
                    "create table s4 (a int);\n"
                    "database tgt;\n"
                    "create table t1 (a int); create table t2 (a int); create table t3 (a int, c clob);\n"
                    "create table t4 (a int);\n"
                    "insert into tgt:t1 select * from src:s1;\n"
                    "insert into tgt:t2 select * from src:s2;\n"
                    "insert into tgt:t3 select * from src:s3;\n"
                    "insert into tgt:t4 select * from src:s4;\n"),
              0)
        << log();
    /* s2 names dbs1 in upper case (the scanner folds what the file says). */
    mvu_object_t *o = nullptr;
    mvu_table_t *s2 = nullptr;
    ASSERT_EQ(MVU_CreateObject(&o, "", "src", nullptr, "s2"), 0);
    ASSERT_EQ(MVU_GetDictionaryEntry(o, &s2), 0);
    MVU_DestroyObject(&o);
    ASSERT_NE(s2->storage, nullptr);
    free(s2->storage->name);
    s2->storage->name = strdup("DBS1");
    char **list = nullptr;
    ASSERT_EQ(MVU_GetStorage(&list), 0) << log();
    EXPECT_EQ(names(list), (std::vector<std::string>{"dbs1", "dbs2", "sb1"}));
    MVU_FreeStorageList(list);
    EXPECT_NE(log().find("WARNING: Source table [s4] has no storage option"), std::string::npos) << log();

    /* A handle's own spaces. */
    mvu_handle_t h{};
    h.ah_srctab = s2;
    ASSERT_EQ(MVU_GetStorageForTable(&h, &list), 0);
    EXPECT_EQ(names(list), (std::vector<std::string>{"DBS1", "dbs2"}));
    MVU_FreeStorageList(list);
    debug_set_flags(DBG_MVU | DBG_LOW);
    clear_log();
    EXPECT_EQ(MVU_IsStorageForTable(&h, "dbs1"), 1);
    EXPECT_EQ(MVU_IsStorageForTable(&h, "DBS2"), 1);
    EXPECT_EQ(MVU_IsStorageForTable(&h, "Dbs1"), 1);
    EXPECT_EQ(MVU_IsStorageForTable(&h, "dbs3"), 0);
    EXPECT_EQ(MVU_IsStorageForTable(&h, "dbs"), 0);
    std::string l = log();
    EXPECT_NE(l.find("MVU_IsStorageForTable() TRUE"), std::string::npos) << l;
    EXPECT_NE(l.find("MVU_IsStorageForTable() FALSE"), std::string::npos) << l;

    /* A list longer than its count is refused. */
    h.ah_srctab->storage_count = 1;
    EXPECT_EQ(MVU_GetStorageInternal(h.ah_srctab, &list, 0), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_NE(log().find("Table \"s2\": i 1 >= num_storage 1"), std::string::npos) << log();
    h.ah_srctab->storage_count = 2;

    /* An empty names array makes an empty list, and leaves one alone. */
    list = nullptr;
    char *none[1] = {nullptr};
    ASSERT_EQ(MVU_AddStorageInternal(&list, none), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], nullptr);
    char *two[3] = {const_cast<char *>("x"), const_cast<char *>("X"), nullptr};
    ASSERT_EQ(MVU_AddStorageInternal(&list, two), 0);
    ASSERT_EQ(MVU_AddStorageInternal(&list, none), 0);
    EXPECT_EQ(names(list), (std::vector<std::string>{"x"}));
    MVU_FreeStorageList(list);

    /* A source the command file never described. */
    mvu_object_t *src = nullptr, *dst = nullptr;
    ASSERT_EQ(MVU_CreateObject(&src, "", "src", nullptr, "ghost"), 0);
    ASSERT_EQ(MVU_CreateObject(&dst, "", "tgt", nullptr, "t1"), 0);
    mvu_command_t *c = nullptr;
    ASSERT_EQ(MVU_AddCommand(MVU_CMD_TO_TABLE, &c, src, dst, nullptr), 0);
    EXPECT_EQ(MVU_GetStorage(&list), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_NE(log().find("Table \"ghost\" not found in dictionary"), std::string::npos) << log();
}

/* The insert text, statement and cursor names of a handle, sized from the
** names themselves and spliced through the engine's naming rule. */
TEST_F(EngineModel, InsertTexts)
{
    const std::string long_owner(128, 'o'), long_table(128, 't');
    const struct Case {
        const char *what;
        std::string owner;
        std::string table;
        std::vector<const char *> cols;
        bool delimident;
        const char *text;  /* null: refused */
    } cases[] = {
        {"no owner", "", "tab", {"a", "b"}, false, "INSERT INTO tab (a, b) VALUES (?, ?)"},
        {"owner", "own", "tab", {"a", "b"}, false, "INSERT INTO \"own\".tab (a, b) VALUES (?, ?)"},
        {"128-character owner and table", long_owner, long_table, {"a"}, false, nullptr},
        {"owner with a double quote", "o\"wn", "tab", {"a"}, false, "INSERT INTO \"o\"\"wn\".tab (a) VALUES (?)"},
        {"column with a blank", "", "tab", {"a", "my col"}, false, nullptr},
        {"column with a blank, DELIMIDENT", "", "tab", {"a", "my col"}, true,
         "INSERT INTO tab (a, \"my col\") VALUES (?, ?)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.delimident)
            setenv("DELIMIDENT", "y", 1);
        else
            unsetenv("DELIMIDENT");
        std::vector<Col> cols;
        for (const char *n : c.cols) cols.push_back({n, 2, 4, 0});
        mvu_table_t *t = make_table("db", c.owner.c_str(), c.table.c_str(), cols, nullptr);
        std::vector<mvu_colmap_t> map(cols.size());
        for (size_t i = 0; i < cols.size(); i++) map[i].src_colno = map[i].dst_colno = (uint32_t)(i + 1);
        mvu_handle_t h{};
        h.ah_number = 42;
        h.ah_dsttab = t;
        h.ah_colmap = map.data();
        h.ah_colmapsize = (int32_t)map.size();
        ASSERT_EQ(MVU_CreateObject(&h.ah_dstobj, "", "db", c.owner.empty() ? nullptr : c.owner.c_str(),
                                   c.table.c_str()),
                  0);
        clear_log();
        std::string want = c.text != nullptr ? c.text
                                             : "INSERT INTO \"" + long_owner + "\"." + long_table + " (a) VALUES (?)";
        bool refused = c.text == nullptr && c.owner != long_owner;
        if (refused) {
            EXPECT_EQ(MVU_SetupStmt(&h), -1);
            EXPECT_EQ(h.ah_insert, nullptr);
            EXPECT_NE(log().find("Invalid name [my col] for an SQL statement"), std::string::npos) << log();
        } else {
            ASSERT_EQ(MVU_SetupStmt(&h), 0) << log();
            EXPECT_EQ(std::string(h.ah_insert), want);
            EXPECT_STREQ(h.ah_stmtname, "ah_sqlstmp_00042");
            EXPECT_STREQ(h.ah_cursorname, "ah_sqlcsrp_00042");
        }
        free(h.ah_insert);
        MVU_DestroyObject(&h.ah_dstobj);
        free_table(t);
    }
    unsetenv("DELIMIDENT");
}

/* ---- against the test server ---- */

class Engine : public MvuSql
{
  public:
    trvtest::EnvVar span{"MVU_XACTION_SPAN", nullptr};
    void SetUp() override
    {
        MvuSql::SetUp();
        if (HasFatalFailure()) return;
        reset_engine();
        mvu_sqlcache_reset();
        ASSERT_NO_FATAL_FAILURE(create_db("tgt", "with log"));
        ASSERT_NO_FATAL_FAILURE(create_db("tgt2", "with log"));
    }
    void TearDown() override
    {
        close_all();
        reset_engine();
        MvuSql::TearDown();
    }
    std::string write(const std::string &text, const char *name = "cmd.sql")
    {
        std::string path = dir.file(name);
        trvtest::write_file(path, text);
        return path;
    }
    /* Opens and closes every handle (the insert path end to end). */
    void close_all()
    {
        for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) {
            if (c->handle == nullptr) continue;
            mvu_handle_t *h = nullptr;
            EXPECT_EQ(MVU_Open(&h, c), 0) << log();
            EXPECT_EQ(h, c->handle);
            double rows = -1;
            EXPECT_EQ(MVU_Close(&h, &rows), 0) << log();
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(rows, 0);
            EXPECT_EQ(c->handle, nullptr);
        }
    }
    mvu_command_t *command_to(const char *table)
    {
        for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next)
            if (c->target != nullptr && c->target->table != nullptr && strcmp(c->target->table, table) == 0) return c;
        return nullptr;
    }
};

const char kFile[] = "database src;\n"
                     "create table s1 (a int, b char(10)) in dbs1;\n"
                     "create table s2 (a int, b char(10)) in dbs1;\n"
                     "database tgt;\n"
                     "create table t1 (a int, b char(10));\n"
                     "create table t2 (a int, b char(10));\n"
                     "insert into tgt:t1 select * from src:s1;\n"
                     "restore to current with no log;\n";

/* MVU_XACTION_SPAN: its integer in the base its text shows; unset, not a
** positive number or not a number gives 1000; a span of the command file
** wins. */
TEST_F(Engine, TransactionSpan)
{
    const struct Case {
        const char *env;
        const char *commit;
        int32_t span;
    } cases[] = {
        {nullptr, "", 1000}, {"", "", 1000},     {"0", "", 1000},  {"-5", "", 1000},
        {"abc", "", 1000},   {"0x10", "", 16},   {"010", "", 8},   {"0x10", "set commit to 7;\n", 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.env != nullptr ? c.env : "unset") + " " + c.commit);
        close_all();
        reset_engine();
        if (c.env != nullptr)
            setenv("MVU_XACTION_SPAN", c.env, 1);
        else
            unsetenv("MVU_XACTION_SPAN");
        std::string text = kFile;
        text.insert(text.find("insert"), c.commit);
        mvu_command_t *list = nullptr;
        ASSERT_EQ(MVU_Init(write(text).c_str(), &list), 0) << log();
        EXPECT_EQ(list, mvu_commands);
        mvu_command_t *cmd = command_to("t1");
        ASSERT_NE(cmd, nullptr);
        ASSERT_NE(cmd->handle, nullptr) << log();
        EXPECT_EQ(cmd->handle->ah_span, c.span);
        EXPECT_TRUE(cmd->state & MVU_STATE_HANDLE);
        EXPECT_EQ(std::string(cmd->handle->ah_insert), "INSERT INTO t1 (a, b) VALUES (?, ?)");
    }
}

/* Handle numbers go on across set-ups: the third handle of a process is
** 00003 in its statement and cursor names (counted from the first of this
** case when earlier cases of the process made handles). */
TEST_F(Engine, HandleNumbersAcrossSetups)
{
    std::string text = kFile;
    text.insert(text.find("restore"), "insert into tgt:t2 select * from src:s2;\n");
    ASSERT_EQ(MVU_Init(write(text).c_str(), nullptr), 0) << log();
    int32_t first = command_to("t1")->handle->ah_number;
    EXPECT_EQ(command_to("t2")->handle->ah_number, first + 1);
    /* A third command, set up by a second call; the first two keep their
    ** handles. */
    mvu_handle_t *h1 = command_to("t1")->handle;
    ASSERT_EQ(MVU_Parse(write("database src;\ncreate table s3 (a int) in dbs2;\n"
                              "database tgt;\ncreate table t3 (a int);\n"
                              "insert into tgt:t3 select * from src:s3;\n",
                              "more.sql")
                            .c_str()),
              0)
        << log();
    ASSERT_EQ(MVU_Setup_Handles(), 0) << log();
    ASSERT_EQ(MVU_Setup_Restore(1), 0) << log();
    EXPECT_EQ(command_to("t1")->handle, h1);
    mvu_handle_t *h3 = command_to("t3")->handle;
    ASSERT_NE(h3, nullptr) << log();
    EXPECT_EQ(h3->ah_number, first + 2);
    char want[32];
    snprintf(want, sizeof want, "ah_sqlstmp_%05d", (int)(first + 2));
    EXPECT_STREQ(h3->ah_stmtname, want);
    snprintf(want, sizeof want, "ah_sqlcsrp_%05d", (int)(first + 2));
    EXPECT_STREQ(h3->ah_cursorname, want);
    if (first == 1) {
        EXPECT_STREQ(h3->ah_stmtname, "ah_sqlstmp_00003");
    }
}

/* Commands whose set-up fails are disabled, each alone: a source missing
** from the dictionary, a target column name the naming rule refuses, a
** target whose connection is lost while it is made. The others get their
** handles, MVU_Setup_Handles answers 0, and no pooled connection keeps a
** link to a handle that was freed. */
TEST_F(Engine, FailedSetupsDisableOnlyTheirCommands)
{
    std::string text = "database src;\n"
                       "create table s1 (a int, b char(10)) in dbs1;\n"
                       "create table s2 (a int) in dbs1;\n"
                       "create table s3 (a int) in dbs1;\n"
                       "database tgt;\n"
                       "create table t1 (a int, b char(10));\n"
                       "insert into tgt:t1 select * from src:s1;\n"
                       "database tgt2;\n"
                       "create table t3 (a int);\n"
                       "insert into tgt2:t3 select * from src:s3;\n"
                       "restore to current with no log;\n";
    ASSERT_EQ(MVU_Parse(write(text).c_str()), 0) << log();
    /* A command whose source the file never described. */
    mvu_object_t *src = nullptr, *dst = nullptr;
    ASSERT_EQ(MVU_CreateObject(&src, "", "src", nullptr, "ghost"), 0);
    ASSERT_EQ(MVU_CreateObject(&dst, "", "tgt", nullptr, "t1"), 0);
    mvu_command_t *ghost = nullptr;
    ASSERT_EQ(MVU_AddCommand(MVU_CMD_TO_TABLE, &ghost, src, dst, nullptr), 0);
    ASSERT_EQ(MVU_AddColumnReference(&ghost->source_columns, "*"), 0);
    /* A target whose column name cannot go into a statement. */
    mvu_table_t *bad = nullptr;
    ASSERT_EQ(MVU_AddTable(&bad, "", "tgt", nullptr, strdup("t2")), 0);
    mvu_column_t *col = nullptr;
    ASSERT_EQ(MVU_AddColumn(bad, &col, strdup("my col")), 0);
    col->type = 2;
    col->length = 4;
    ASSERT_EQ(MVU_CreateObject(&src, "", "src", nullptr, "s2"), 0);
    ASSERT_EQ(MVU_CreateObject(&dst, "", "tgt", nullptr, "t2"), 0);
    mvu_command_t *refused = nullptr;
    ASSERT_EQ(MVU_AddCommand(MVU_CMD_TO_TABLE, &refused, src, dst, nullptr), 0);
    ASSERT_EQ(MVU_AddColumnReference(&refused->source_columns, "a"), 0);
    ASSERT_EQ(MVU_AddColumnReference(&refused->target_columns, "my col"), 0);
    /* The first connection to tgt2 is lost just after it is made. */
    /* tgt's connection is made first (t1), so the one lost is tgt2's. */
    ASSERT_NO_FATAL_FAILURE(set_faults("\"wait 300\" DROP 1 SKIP 1\n"));
    ASSERT_EQ(MVU_Init(nullptr, nullptr), 0) << log();
    ASSERT_NO_FATAL_FAILURE(set_faults(""));

    mvu_command_t *good = command_to("t1"), *lost = command_to("t3");
    ASSERT_NE(good, nullptr);
    ASSERT_NE(good->handle, nullptr) << log();
    EXPECT_FALSE(good->flags & MVU_CMD_DISABLED);
    for (mvu_command_t *c : {ghost, refused}) {
        EXPECT_EQ(c->handle, nullptr);
        EXPECT_TRUE(c->flags & MVU_CMD_DISABLED);
        EXPECT_FALSE(c->state & MVU_STATE_HANDLE);
    }
    std::string l = log();
    EXPECT_NE(l.find("ERROR: Table \"ghost\" not found in dictionary"), std::string::npos) << l;
    EXPECT_NE(l.find("ERROR: Invalid name [my col] for an SQL statement"), std::string::npos) << l;
    EXPECT_NE(l.find("ERROR: Failed to setup a handle for tgt.t2"), std::string::npos) << l;
    /* The lost connection: when the drop struck (it did unless the server
    ** ran the statement before reading the switch), the command is
    ** disabled with the two messages and its handle is undone. */
    EXPECT_EQ(lost->handle, nullptr) << "the lost connection's command kept its handle";
    if (lost->handle == nullptr) {
        EXPECT_TRUE(lost->flags & MVU_CMD_DISABLED);
        EXPECT_NE(l.find("ERROR: Unable to make a connection for tgt2.t3"), std::string::npos) << l;
        EXPECT_NE(l.find("CRITICAL ERROR: Connection to the database 'tgt2@trv_e2' has failed (SQLCODE: "),
                  std::string::npos)
            << l;
    }
    /* Every handle a pooled connection names is a live command's. */
    if (mvu_conn_t *p = MVU_SQLPool()) {
        do {
            for (mvu_handle_t *h = p->first; h != nullptr; h = h->ah_next) {
                bool live = false;
                for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) live = live || c->handle == h;
                EXPECT_TRUE(live) << p->name;
            }
            p = p->next;
        } while (p != MVU_SQLPool());
    }
    /* The engine's open and close of the table that set up. */
    mvu_handle_t *h = nullptr;
    ASSERT_EQ(MVU_Open(&h, good), 0) << log();
    EXPECT_EQ(h, good->handle);
    ASSERT_EQ(MVU_Close(&h, nullptr), 0) << log();
    EXPECT_EQ(good->handle, nullptr);
    EXPECT_EQ(MVU_Open(&h, ghost), -1);
    EXPECT_EQ(h, nullptr);
}

/* The engine's start refuses two RESTORE commands; a reset forgets the
** lists (kept for the handles until the end) and a second start reads the
** next command file. */
TEST_F(Engine, StartResetAndEnd)
{
    std::string two = kFile;
    two += "restore to current;\n";
    EXPECT_EQ(MVU_Init(write(two).c_str(), nullptr), -1);
    EXPECT_NE(log().find("ERROR: Multiple RESTORE commands found\nERROR: Error storing PIT information\n"),
              std::string::npos)
        << log();
    reset_engine();
    EXPECT_EQ(MVU_Init(write("database src;\ncreate table s1 (a int check (a in (1, 2)));\n", "bad.sql").c_str(),
                       nullptr),
              -1);
    EXPECT_NE(log().find("ERROR: Error parsing \"" + dir.file("bad.sql") + "\""), std::string::npos) << log();

    reset_engine();
    ASSERT_EQ(MVU_Init(write(kFile).c_str(), nullptr), 0) << log();
    mvu_handle_t *h = command_to("t1")->handle;
    ASSERT_NE(h, nullptr);
    const mvu_table_t *src = h->ah_srctab;
    ASSERT_EQ(MVU_ResetCommands(), 0);
    EXPECT_EQ(mvu_commands, nullptr);
    EXPECT_EQ(mvu_dictionary, nullptr);
    /* The handle's tables are still there. */
    EXPECT_STREQ(src->name, "s1");
    mvu_handle_t *open = nullptr;
    mvu_command_t fake{};
    fake.handle = h;
    ASSERT_EQ(MVU_Open(&open, &fake), 0) << log();
    ASSERT_EQ(MVU_Close(&open, nullptr), 0) << log();
    EXPECT_EQ(MVU_Close(&open, nullptr), 0);
    ASSERT_EQ(MVU_Init(write(kFile).c_str(), nullptr), 0) << log();
    ASSERT_NE(command_to("t1"), nullptr);
    close_all();
    EXPECT_EQ(MVU_Exit(), 0);
}

/* The log mode word's rules: a mode holding 0x4 clears the logical-restore
** flag and any other sets it; the physical phase is asked for by PHYS only
** while the flag is set. */
TEST(EngineModes, LogModeWord)
{
    uint32_t keep = arc_flags;
    const struct {
        uint32_t bits;
        bool logical;
        bool phys;
    } cases[] = {{0x4, false, true},   {0x104, false, true}, {0x8, true, true},  {0x300, true, false},
                 {0x308, true, true},  {0x2, true, false},   {0x0, true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        arc_log_set_mode(c.bits);
        EXPECT_EQ(arc_log_test_mode(0xFFFFFFFFu), c.bits);
        EXPECT_EQ((arc_flags & ARC_F_LOGICAL) != 0, c.logical);
        EXPECT_EQ(arc_log_phys_requested() != 0, c.phys);
        EXPECT_EQ(arc_log_is_logical_phase(), 0);
    }
    arc_log_set_mode(ARC_LOG_LOGICAL_PHASE | ARC_LOG_APPLY);
    EXPECT_EQ(arc_log_is_logical_phase(), 1);
    arc_flags &= ~ARC_F_LOGICAL;
    arc_log_set_default_mode();
    EXPECT_EQ(arc_log_test_mode(ARC_LOG_RESTORE), ARC_LOG_RESTORE);
    EXPECT_TRUE(arc_flags & ARC_F_LOGICAL);
    arc_log_set_mode(0);
    arc_flags = keep;
}

/* The logical phase's calls are built: the insert path refuses a handle
** without an insert text, the blob data of a replayed record refuses
** without a record being applied, and neither answers "not available". */
TEST(EngineLogicalPhase, EmptyHandleAndNoRecordRefused)
{
    trvtest::TempDir dir;
    msg_set_log_path(dir.file("msg.log").c_str());
    mvu_handle_t h{};
    EXPECT_EQ(MVU_LL_OpenInsert(&h), -1);
    uint8_t *buf = nullptr;
    int32_t len = 0, size = 0;
    EXPECT_EQ(arc_get_blob(nullptr, 1, nullptr, 0, 0, &buf, &len, &size), -1);
    EXPECT_EQ(buf, nullptr);
    msg_log_close();
    std::string l = trvtest::read_file(dir.file("msg.log"));
    size_t n = 0;
    for (size_t p = l.find("Logical-log restore statements are not available."); p != std::string::npos;
         p = l.find("Logical-log restore statements are not available.", p + 1))
        n++;
    EXPECT_EQ(n, 0u);
    EXPECT_NE(l.find("arc_get_blob: no record is being applied"), std::string::npos);
}

} // namespace
