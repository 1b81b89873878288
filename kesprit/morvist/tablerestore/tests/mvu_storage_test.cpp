/* Storage spaces of the table-level restore: the backup catalogue read from
** real files, the expansion of dbslices into dbspaces, the workspace list
** and its storage clause, and the workspace check on the admin connection
** of the test server. */
#include "kesprit/morvist/tablerestore/mvu_storage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"
#include "sqlclient/core/rt_thread.h"
#include "testsupport/trv_test.h"

namespace
{

// Checks how storage space names are read, expanded, listed and turned into SQL text. The
// catalogue tests write a small file, point arc_config.qvbar at it, and let mvu_catalogue_names
// fill the dbslice member and dbspace lists that lookups and expansions then search, so the read
// has to come first. These lists and the temporary storage list are shared by the whole process,
// which is why the Storage fixture empties them before and after a test. The Workspace tests
// validate the temporary storage list against the test server.
std::vector<std::string> names_of(const mvu_name_list_t *l)
{
    std::vector<std::string> out;
    for (; l != nullptr; l = l->next) out.push_back(l->name);
    return out;
}

/* A catalogue line: server, object, type, number, action id, level, copy
** id halves, date, time and one more word. */
std::string line(const std::string &object, const std::string &type = "CD", int level = 0, int aid = 7)
{
    return "srv " + object + " " + type + " 1 " + std::to_string(aid) + " " + std::to_string(level) +
           " 0 1 2026-12-01 10:00:00 x\n";
}

class Storage : public ::testing::Test
{
  protected:
    // Declared first because root takes this path while being constructed; members are destroyed
    // in reverse, so the directory outlives the variable that names it.
    trvtest::TempDir dir;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    std::string msglog;
    void SetUp() override
    {
        trvtest::write_host_files(dir.path());
        msglog = dir.file("debug.out");
        msg_set_log_path(msglog.c_str());
        /* The name check asks the client runtime, which needs its thread block. */
        ASSERT_NE(rt_thread_state(), nullptr);
        mvu_name_lists_free();
        MVU_Temp_Storage_Release();
    }
    void TearDown() override
    {
        mvu_name_lists_free();
        MVU_Temp_Storage_Release();
        msg_log_close();
    }
    void catalogue(const std::string &text)
    {
        std::string path = dir.file("qvbar.3");
        trvtest::write_file(path, text);
        snprintf(arc_config.qvbar, sizeof arc_config.qvbar, "%s", path.c_str());
    }
    // Closes the log before reading so that the file holds everything written so far; a log never
    // written reads as an empty string. Later messages still reach the file, and tests rely on
    // that by calling this more than once.
    std::string log()
    {
        msg_log_close();
        return trvtest::file_exists(msglog) ? trvtest::read_file(msglog) : std::string();
    }
    // Builds the null-terminated array the expander takes. The caller owns the returned array and
    // each name in it, hence the two kinds of free.
    std::vector<std::string> expand(std::vector<const char *> names)
    {
        std::vector<char *> in;
        for (const char *n : names) in.push_back(const_cast<char *>(n));
        in.push_back(nullptr);
        char **out = nullptr;
        // Starting at -1 makes a call that leaves count unset fail the size comparison below, even
        // when the result is empty.
        int32_t count = -1;
        EXPECT_EQ(mvu_dbslice_expand_names(in.data(), &out, &count), 0);
        std::vector<std::string> r;
        for (int32_t i = 0; out != nullptr && out[i] != nullptr; i++) {
            r.push_back(out[i]);
            free(out[i]);
        }
        EXPECT_EQ((size_t)count, r.size());
        free(out);
        return r;
    }
};

TEST_F(Storage, CatalogueExampleExpandsSliceAndSpace)
{
    catalogue(line("dbs1") + line("sl.1") + line("sl.2") + line("sl.10") + line("rootdbs", "L") +
              line("dbs9", "CD", 1) + line("sl.3", "CD", 1));
    ASSERT_EQ(mvu_catalogue_names(), 0);
    EXPECT_EQ(names_of(mvu_dbslice_member_list()), (std::vector<std::string>{"sl.1", "sl.10", "sl.2"}));
    EXPECT_EQ(names_of(mvu_dbspace_name_list()), (std::vector<std::string>{"dbs1"}));
    EXPECT_EQ(expand({"sl", "dbs1"}), (std::vector<std::string>{"sl.1", "sl.10", "sl.2", "dbs1"}));
    int32_t n = -1;
    EXPECT_EQ(mvu_dbslice_members("sl", &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(mvu_is_dbslice("sl"), 1);
    EXPECT_EQ(mvu_is_dbslice("s"), 0);
    EXPECT_EQ(mvu_is_dbslice("dbs1"), 0);
}

// SL.2 beside sl.2 shows where case counts. A bare slice name matches by case, so sl yields sl.1,
// sl.10 and sl.2 but not SL.2; a dotted name ignores case and then adds SL.2, with sl.2 skipped as
// already present. Unknown names drop out and the call still returns 0.
TEST_F(Storage, ExpansionCases)
{
    catalogue(line("dbs1") + line("sl.1") + line("sl.2") + line("sl.10") + line("slx.1") + line("SL.2"));
    ASSERT_EQ(mvu_catalogue_names(), 0);
    struct {
        std::vector<const char *> in;
        std::vector<std::string> out;
    } cases[] = {
        {{"sl.2"}, {"SL.2", "sl.2"}},              /* dotted: whole, any case */
        {{"Sl.10"}, {"sl.10"}},
        {{"sl", "sl.2"}, {"sl.1", "sl.10", "sl.2", "SL.2"}}, /* sl.2 once */
        {{"slx"}, {"slx.1"}},
        {{"nothere", "dbs1", "dbs1"}, {"dbs1"}},
        {{"DBS1"}, {}},                            /* dbspaces match by case */
        {{}, {}},
    };
    for (auto &c : cases) EXPECT_EQ(expand(c.in), c.out) << (c.in.empty() ? "" : c.in[0]);
}

// One bad line must not cost the rest of the catalogue: the read returns 0 and keeps ok.1 and
// dbs2, the repeated ok.1 once. The name of 129 characters is one over the accepted length, and
// bad-name fails on its hyphen.
TEST_F(Storage, CatalogueDistrustsLinesAndNames)
{
    std::string longname(129, 'a');
    std::string overlong = "srv " + std::string(1100, 'b') + ".1 CD 1 7 0 0 1 d t x\n";
    catalogue(line("ok.1") + overlong + line(longname) + line("bad-name") + "short line\n" + line("ok.1") +
              line("dbs2"));
    ASSERT_EQ(mvu_catalogue_names(), 0);
    EXPECT_EQ(names_of(mvu_dbslice_member_list()), (std::vector<std::string>{"ok.1"}));
    EXPECT_EQ(names_of(mvu_dbspace_name_list()), (std::vector<std::string>{"dbs2"}));
    std::string l = log();
    EXPECT_NE(l.find("Failed to add " + longname + " to name list"), std::string::npos) << l;
    EXPECT_NE(l.find("Failed to add bad-name to name list"), std::string::npos) << l;
    EXPECT_NE(l.find("longer than 1023 characters"), std::string::npos) << l;
    /* The overlong line's tail was not read as a line of its own. */
    EXPECT_EQ(l.find("Failed to add bbb"), std::string::npos) << l;
}

TEST_F(Storage, CatalogueMissingAndExpandOfNoTable)
{
    snprintf(arc_config.qvbar, sizeof arc_config.qvbar, "%s", dir.file("none").c_str());
    EXPECT_EQ(mvu_catalogue_names(), -1);
    EXPECT_NE(log().find("Unable to open qvbar file " + dir.file("none") + " - 2"), std::string::npos);
    /* No extracting command: nothing to scan, a warning only (a storage
    ** manager would have nothing to fetch: an error there). */
    mvu_model_free();
    uint32_t keep = arc_flags;
    arc_flags &= ~ARC_F_SM;
    EXPECT_EQ(mvu_dbslice_expand(), 0);
    EXPECT_NE(log().find("WARNING: No storage space to scan"), std::string::npos) << log();
    /* A command whose source table the command file never described. */
    mvu_object_t *src = nullptr, *dst = nullptr;
    ASSERT_EQ(MVU_CreateObject(&src, "", "db", nullptr, "gone"), 0);
    ASSERT_EQ(MVU_CreateObject(&dst, "", "db", nullptr, "copy"), 0);
    mvu_command_t *c = nullptr;
    // The command is accepted although its source has no table in the dictionary; the gap surfaces
    // at expansion, which returns -1 instead of warning.
    ASSERT_EQ(MVU_AddCommand(MVU_CMD_TO_TABLE, &c, src, dst, nullptr), 0);
    EXPECT_EQ(mvu_dbslice_expand(), -1);
    EXPECT_NE(log().find("Table \"gone\" not found in dictionary"), std::string::npos) << log();
    EXPECT_NE(log().find("Unable to determine storage spaces"), std::string::npos);
    mvu_model_free();
    arc_flags = keep;
}

// Adding a duplicate succeeds without a second entry. Order is by character code, which puts B
// before a.b. A single dot between two parts is allowed, a leading or doubled one is not, and 128
// characters is the longest name taken.
TEST_F(Storage, NameListSortedUniqueAndOnlySpaceNames)
{
    mvu_name_list_t *l = nullptr;
    for (const char *n : {"ws2", "ws1", "ws1", "a.b", "B"}) EXPECT_EQ(mvu_name_list_add(&l, n), 0) << n;
    EXPECT_EQ(names_of(l), (std::vector<std::string>{"B", "a.b", "ws1", "ws2"}));
    for (const char *n : {"", "a b", "x;drop", ".a", "a..b", "\"q\""}) EXPECT_EQ(mvu_name_list_add(&l, n), -1) << n;
    EXPECT_EQ(mvu_name_list_add(&l, std::string(129, 'c').c_str()), -1);
    EXPECT_EQ(mvu_name_list_add(&l, std::string(128, 'c').c_str()), 0);
    EXPECT_NE(log().find("Internal error"), std::string::npos);
    while (l != nullptr) {
        mvu_name_list_t *n = l->next;
        free(l);
        l = n;
    }
}

// The clause depends on the number of listed spaces: none gives two blanks, one a plain IN, more
// give one fragment per space in sorted order. With three spaces a value of -5 becomes 5 under
// ABS, 5 mod 3 is 2, and the row goes to ws2.
TEST_F(Storage, ClauseTexts)
{
    EXPECT_STREQ(MVU_Temp_Storage_Clause("c"), "  ");
    EXPECT_STREQ(MVU_Temp_Storage_Clause(nullptr), "  ");
    ASSERT_EQ(MVU_Temp_Storage_Add("ws2"), 0);
    EXPECT_STREQ(MVU_Temp_Storage_Clause("c"), " IN ws2 ");
    ASSERT_EQ(MVU_Temp_Storage_Add("ws1"), 0);
    ASSERT_EQ(MVU_Temp_Storage_Add("ws1"), 0);
    int32_t count = 0, total = 0;
    EXPECT_EQ(MVU_Temp_Storage_Count(&count, &total), 2);
    EXPECT_EQ(count, 2);
    // The total adds up the name lengths, 3 for ws1 and 3 for ws2.
    EXPECT_EQ(total, 6);
    EXPECT_STREQ(MVU_Temp_Storage_Clause("c"),
                 " FRAGMENT BY EXPRESSION  MOD( ABS(c) ,2)=0 IN ws1, MOD( ABS(c), 2)=1 IN ws2");
    // With no column to distribute by, the first name in sorted order takes everything.
    EXPECT_STREQ(MVU_Temp_Storage_Clause(nullptr), " IN ws1 ");
    ASSERT_EQ(MVU_Temp_Storage_Add("dbs.10"), 0);
    EXPECT_STREQ(MVU_Temp_Storage_Clause("tx"), " FRAGMENT BY EXPRESSION  MOD( ABS(tx) ,3)=0 IN dbs.10, MOD( "
                                                "ABS(tx) ,3)=1 IN ws1, MOD( ABS(tx), 3)=2 IN ws2");
    EXPECT_EQ(MVU_Temp_Storage_Add("ws 3"), -1);
    EXPECT_EQ(MVU_Temp_Storage_Release(), 0);
    EXPECT_EQ(MVU_Temp_Storage_Count(nullptr, nullptr), 0);
}

class Workspace : public mvusql::MvuSql
{
};

TEST_F(Workspace, EmptyWorkspaceConnectsAdmin)
{
    MVU_Temp_Storage_Release();
    EXPECT_EQ(MVU_WorkSpace_Validate(), 0) << log();
    EXPECT_NE(mvu_admin_slot(), nullptr);
}

TEST_F(Workspace, NamedWorkspaceRefusedAndReleased)
{
    MVU_Temp_Storage_Release();
    ASSERT_EQ(MVU_Temp_Storage_Add("ws1"), 0);
    EXPECT_EQ(MVU_WorkSpace_Validate(), -1);
    EXPECT_NE(log().find("Invalid workspace [ws1], dbspace may not exist or is a temp dbspace."), std::string::npos)
        << log();
    // A refused workspace also leaves the list, so a caller has to add its names again before
    // another attempt.
    EXPECT_EQ(MVU_Temp_Storage_Count(nullptr, nullptr), 0);
}

} // namespace
