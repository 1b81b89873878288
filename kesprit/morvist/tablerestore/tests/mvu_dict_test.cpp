/* The command model: dictionary lookups, duplicate commands, the column
** map with its messages, the compression-dictionary copy with no server
** to set it up on, and the small helpers. */
#include "kesprit/morvist/tablerestore/mvu_dict.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_handle.h"
#include "sqlclient/types/rt_types.h"
#include "testsupport/trv_cat.h"
#include "testsupport/trv_test.h"

namespace {

// Fixture for tests of the global table and command lists. The model is freed both before and
// after each test, so neither list carries over, and the log goes to a file in a directory that
// lives as long as the fixture.
struct Model : ::testing::Test {
    trvtest::TempDir dir;
    void SetUp() override
    {
        msg_log_close();
        msg_set_log_path(dir.file("msg.log").c_str());
        mvu_model_free();
    }
    void TearDown() override
    {
        mvu_model_free();
        msg_log_close();
    }
    std::string log()
    {
        msg_log_close();
        return trvtest::file_exists(dir.file("msg.log")) ? trvtest::read_file(dir.file("msg.log")) : "";
    }
    /* A table of the given columns (type INTEGER unless named in types). */
    mvu_table_t *table(const char *db, const char *owner, const char *name, std::vector<const char *> cols,
                       int16_t type = SQL_INTEGER)
    {
        // Tables enter the global dictionary in call order, and tests rely on that order. The
        // caller gets a borrowed pointer; the table is released by mvu_model_free.
        mvu_table_t *t = nullptr;
        // Owner, table name and column names are passed as heap copies that nothing here frees,
        // while the database name is passed as it is. That is why callers may pass the text of a
        // temporary string.
        EXPECT_EQ(MVU_AddTable(&t, "", db, owner ? strdup(owner) : nullptr, strdup(name)), 0);
        for (const char *c : cols) {
            mvu_column_t *col = nullptr;
            EXPECT_EQ(MVU_AddColumn(t, &col, strdup(c)), 0);
            col->type = type;
            col->length = 4;
        }
        return t;
    }
    // The object belongs to the caller, who must either destroy it or hand it to a command.
    mvu_object_t *object(const char *db, const char *owner, const char *name)
    {
        mvu_object_t *o = nullptr;
        EXPECT_EQ(MVU_CreateObject(&o, nullptr, db, owner, name), 0);
        return o;
    }
    mvu_colref_t *refs(std::vector<const char *> names)
    {
        mvu_colref_t *l = nullptr;
        // The list head is passed on every call and new names go to the end, so the references
        // keep the order of the SELECT or INSERT list.
        for (const char *n : names) EXPECT_EQ(MVU_AddColumnReference(&l, n), 0);
        return l;
    }
};

TEST_F(Model, DictionaryMatchesOwnerDatabaseAndServer)
{
    // The first table has no owner, and an ownerless entry matches whatever owner is asked for.
    // The third table has the same name with an owner, to show that an exact match further down is
    // not preferred.
    mvu_table_t *plain = table("db1", nullptr, "t", {"a"});
    mvu_table_t *owned = table("db1", "bob", "u", {"a"});
    mvu_table_t *second = table("db1", "amy", "t", {"a"});
    mvu_table_t *found = nullptr;
    mvu_object_t *o = object("db1", "owner", "t");
    EXPECT_EQ(MVU_GetDictionaryEntry(o, &found), 0); /* owner.t finds t */
    EXPECT_EQ(found, plain);
    MVU_DestroyObject(&o);
    EXPECT_EQ(o, nullptr);
    o = object("DB1", nullptr, "U");
    EXPECT_EQ(MVU_GetDictionaryEntry(o, &found), 0); /* t finds owner.t, any case */
    EXPECT_EQ(found, owned);
    MVU_DestroyObject(&o);
    o = object("db2", nullptr, "t");
    EXPECT_EQ(MVU_GetDictionaryEntry(o, &found), -1); /* db1:t is not db2:t */
    // A miss also clears the result, so the pointer from the lookup before cannot be taken for a
    // hit.
    EXPECT_EQ(found, nullptr);
    MVU_DestroyObject(&o);
    o = object(nullptr, nullptr, "t");
    EXPECT_EQ(MVU_GetDictionaryEntry(o, &found), -1); /* no database matches nothing */
    MVU_DestroyObject(&o);
    o = object("db1", "amy", "t");
    EXPECT_EQ(MVU_GetDictionaryEntry(o, &found), 0); /* the first match in order */
    EXPECT_EQ(found, plain);
    MVU_DestroyObject(&o);
    (void)second;
    EXPECT_EQ(MVU_ExistInDictionary("db1", "T"), 0);
    EXPECT_EQ(MVU_ExistInDictionary("db2", "t"), -1);
    /* A table added after a lookup is found too (the index follows). */
    table("db3", nullptr, "late", {"a"});
    EXPECT_EQ(MVU_ExistInDictionary("db3", "late"), 0);

    // An empty database name is refused before a table is made, and the message carries the line
    // number of the command file.
    mvu_table_t *t = nullptr;
    EXPECT_EQ(MVU_AddTable(&t, "", "", nullptr, nullptr), -1);
    EXPECT_NE(log().find("Must specify a DATABASE before CREATE TABLE in line 1"), std::string::npos);
}

TEST_F(Model, ManyTablesAreFoundByIndex)
{
    for (int k = 0; k < 10000; k++) table("db", nullptr, trvtest::cat("t", k).c_str(), {"a"});
    // Looks up t0, t997 and so on up to t9970, eleven tables in all, by an upper-case name.
    // Comparing the names shows that the index gave the right entry and not just some entry.
    for (int k = 0; k < 10000; k += 997) {
        mvu_object_t *o = object("db", nullptr, trvtest::cat("T", k).c_str());
        mvu_table_t *found = nullptr;
        ASSERT_EQ(MVU_GetDictionaryEntry(o, &found), 0);
        EXPECT_EQ(std::string(found->name), trvtest::cat("t", k));
        MVU_DestroyObject(&o);
    }
}

/* Appends keep the order of the file whatever else touched the lists: the
** remembered ends are not trusted past a list that was emptied, forgotten
** without mvu_model_free or extended by hand. */
TEST_F(Model, AppendsKeepTheirOrder)
{
    // Walks the list by its next pointers, so the string shows the real links and not what the
    // remembered end or the index believes.
    auto names = []() {
        std::string out;
        for (const mvu_table_t *t = mvu_dictionary; t != nullptr; t = t->next) out += std::string(t->name) + " ";
        return out;
    };
    auto flags = []() {
        std::string out;
        for (const mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) out += std::to_string(c->flags) + " ";
        return out;
    };
    mvu_command_t *c = nullptr;
    table("db", nullptr, "a", {"x"});
    table("db", nullptr, "b", {"x"});
    ASSERT_EQ(MVU_AddCommand(MVU_CMD_RESTORE, &c, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(MVU_AddCommand(MVU_CMD_RESTORE | MVU_CMD_NO_LOG, &c, nullptr, nullptr, nullptr), 0);
    /* A table and a command linked by hand at the ends. */
    mvu_table_t *hand = static_cast<mvu_table_t *>(calloc(1, sizeof(mvu_table_t)));
    hand->name = strdup("hand");
    hand->database = strdup("db");
    // Hung after b without telling the model, so the remembered end still points at b. An append
    // that trusted it would cut this entry off.
    mvu_dictionary->next->next = hand;
    mvu_command_t *hand_cmd = static_cast<mvu_command_t *>(calloc(1, sizeof(mvu_command_t)));
    hand_cmd->flags = 7;
    mvu_commands->next->next = hand_cmd;
    table("db", nullptr, "c", {"x"});
    ASSERT_EQ(MVU_AddCommand(MVU_CMD_RESTORE, &c, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(names(), "a b hand c ");
    // A plain RESTORE prints 32768 and one with MVU_CMD_NO_LOG prints 32768 + 65536 = 98304; the 7
    // is the command linked by hand.
    EXPECT_EQ(flags(), "32768 98304 7 32768 ");
    mvu_object_t *o = object("db", nullptr, "c");
    mvu_table_t *found = nullptr;
    EXPECT_EQ(MVU_GetDictionaryEntry(o, &found), 0);
    // Three links from the head, after a, b and the hand-made entry, is where c must be. The index
    // has to cover it although the list was changed behind its back.
    EXPECT_EQ(found, mvu_dictionary->next->next->next);

    /* Forgotten by other hands (kept aside here, freed below): the next
    ** table starts a new list and a new index. */
    mvu_table_t *old_tables = mvu_dictionary;
    mvu_command_t *old_commands = mvu_commands;
    // Clearing the heads directly leaves the remembered ends and the index pointing into the old
    // lists. The next append must notice that the head is null and start over.
    mvu_dictionary = nullptr;
    mvu_commands = nullptr;
    table("db", nullptr, "d", {"x"});
    ASSERT_EQ(MVU_AddCommand(MVU_CMD_RESTORE, &c, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(names(), "d ");
    EXPECT_EQ(flags(), "32768 ");
    EXPECT_EQ(MVU_GetDictionaryEntry(o, &found), -1); /* c is not in the new list */
    MVU_DestroyObject(&o);
    // Frees the new lists first, then puts the old heads back and frees those, so every entry is
    // released once. The second call works on lists that the model had lost sight of.
    mvu_model_free();
    mvu_dictionary = old_tables;
    mvu_commands = old_commands;
    mvu_model_free();

    /* After mvu_model_free the lists start again. */
    table("db", nullptr, "e", {"x"});
    table("db", nullptr, "f", {"x"});
    EXPECT_EQ(names(), "e f ");
}

TEST_F(Model, ObjectsColumnsAndReferences)
{
    mvu_object_t *o = nullptr, *copy = nullptr;
    // Empty strings for server and owner are stored as null, so later code has a single form of
    // "not given" to test for. The version starts at -1.
    ASSERT_EQ(MVU_CreateObject(&o, "", "db", "", "t"), 0);
    EXPECT_EQ(o->server, nullptr);
    EXPECT_EQ(o->owner, nullptr);
    EXPECT_EQ(o->version, -1);
    o->version = 7;
    // The copy has strings of its own, as the differing table pointers show, so both objects can
    // be destroyed independently.
    ASSERT_EQ(MVU_CopyObject(o, &copy), 0);
    EXPECT_STREQ(copy->database, "db");
    EXPECT_EQ(copy->version, 7);
    EXPECT_NE(copy->table, o->table);
    MVU_DestroyObject(&copy);
    MVU_DestroyObject(&o);
    EXPECT_EQ(MVU_CopyObject(nullptr, &copy), 0);
    EXPECT_EQ(copy, nullptr);

    mvu_table_t *t = table("db", nullptr, "t", {"a", "B"});
    // Column numbers start at 1 and names match in either case, so "b" finds B as number 2. Number
    // 3 is past the end and is refused.
    mvu_column_t *c = nullptr;
    EXPECT_EQ(MVU_GetColumnByName(t, "b", &c), 0);
    EXPECT_EQ(c->number, 2);
    EXPECT_EQ(MVU_GetColumnByNumber(t, 1, &c), 0);
    EXPECT_STREQ(c->name, "a");
    EXPECT_EQ(MVU_GetColumnByNumber(t, 3, &c), -1);
    mvu_storage_t *s = nullptr;
    // The last argument chooses the counter: 0 adds to the ordinary spaces and 1 to the smart blob
    // spaces.
    EXPECT_EQ(MVU_AddStorage(t, &s, "dbs1", 0), 0);
    EXPECT_EQ(MVU_AddStorage(t, &s, "sbs1", 1), 0);
    EXPECT_EQ(t->storage_count, 1);
    EXPECT_EQ(t->sblob_space_count, 1);

    mvu_colref_t *l = nullptr;
    // 135 characters is the longest name accepted. The refused one must leave the list as it was,
    // which the null next pointer confirms.
    EXPECT_EQ(MVU_AddColumnReference(&l, std::string(135, 'c').c_str()), 0);
    EXPECT_EQ(MVU_AddColumnReference(&l, std::string(136, 'c').c_str()), -1); /* refused, not cut */
    EXPECT_EQ(l->next, nullptr);
    MVU_DestroyColumnReference(&l);
    EXPECT_EQ(l, nullptr);

    uint32_t kind = 0;
    EXPECT_EQ(MVU_ExternalSetType("VIZURURI", &kind), 0);
    EXPECT_EQ(kind, MVU_TAB_RAW);
    // kind is set back to zero before each accepted name, so a value left by the previous call
    // cannot pass for a result.
    kind = 0;
    EXPECT_EQ(MVU_ExternalSetType("VizururiRaw", &kind), 0);
    EXPECT_EQ(kind, MVU_TAB_RAW);
    kind = 0;
    EXPECT_EQ(MVU_ExternalSetType("Delimited", &kind), 0);
    EXPECT_EQ(kind, MVU_TAB_DELIMITED);
    EXPECT_EQ(MVU_ExternalSetType("csv", &kind), -1);

    mvu_pit_t *pit = nullptr;
    EXPECT_EQ(MVU_CreatePIT(&pit, 3, nullptr), -1);
    EXPECT_EQ(MVU_CreatePIT(&pit, 2, nullptr), 0);
    EXPECT_EQ(pit->kind, 2);
    free(pit);
    EXPECT_NE(log().find("Unknown type (3) for PIT"), std::string::npos);
}

TEST_F(Model, DuplicateSourcesAndTargets)
{
    // Each triple is database, owner and table, for the source and target of two commands. Owners
    // are ignored in the comparison, so d1:a.s and d1:b.s count as the same source, while a
    // different database makes the names distinct.
    struct Case {
        const char *src1[3], *dst1[3], *src2[3], *dst2[3];
        int expect;
    } cases[] = {
        {{"d1", "a", "s"}, {"d2", nullptr, "x"}, {"d1", "b", "s"}, {"d2", nullptr, "y"}, -1}, /* same source, owners differ */
        {{"d1", nullptr, "s"}, {"d2", nullptr, "x"}, {"d3", nullptr, "s"}, {"d2", nullptr, "y"}, 0},
        {{"d1", nullptr, "s"}, {"d2", nullptr, "x"}, {"d1", nullptr, "t"}, {"d2", nullptr, "x"}, -1}, /* same target */
        {{"d1", nullptr, "s"}, {"d2", nullptr, "x"}, {"d1", nullptr, "t"}, {"d9", nullptr, "x"}, 0},
    };
    for (const Case &c : cases) {
        // The check looks at the whole command list, so commands of the previous case must go
        // first. This also releases their objects, which the commands took over.
        mvu_model_free();
        mvu_command_t *cmd = nullptr;
        ASSERT_EQ(MVU_AddCommand(MVU_CMD_TO_TABLE, &cmd, object(c.src1[0], c.src1[1], c.src1[2]),
                                 object(c.dst1[0], c.dst1[1], c.dst1[2]), nullptr), 0);
        ASSERT_EQ(MVU_AddCommand(MVU_CMD_TO_TABLE, &cmd, object(c.src2[0], c.src2[1], c.src2[2]),
                                 object(c.dst2[0], c.dst2[1], c.dst2[2]), nullptr), 0);
        /* A RESTORE command takes no part. */
        ASSERT_EQ(MVU_AddCommand(MVU_CMD_RESTORE, &cmd, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(MVU_DuplicateTargetTableCheck(), c.expect) << c.src2[2] << " " << c.dst2[2];
    }
    EXPECT_NE(log().find("Duplicate target table found d1.s"), std::string::npos);
    EXPECT_NE(log().find("Duplicate target table found d2.x"), std::string::npos);
}

// One mapping problem. Columns are named c1, c2 and so on; an empty insert stands for a command
// without an INSERT list. pairs is read when expect is 0, and message otherwise.
struct MapCase {
    int src_cols, dst_cols;
    std::vector<const char *> select, insert;
    int expect;
    std::vector<std::pair<int, int>> pairs; /* (source, target) in map order */
    const char *message;
};

TEST_F(Model, ColumnMapCases)
{
    // The n-th selected column goes to the n-th inserted one, or to target column n without an
    // INSERT list, and the map is then sorted by source number. Selecting c2, c1 therefore gives
    // c2 to 1 and c1 to 2, listed as (1,2), (2,1). A target may have columns to spare, but not a
    // source under "*".
    const std::vector<MapCase> cases = {
        {5, 4, {"*"}, {}, -1, {}, "Source (\"s\", 3) and destination table (\"d\", 2) column mismatch or bad insert statement."},
        {5, 6, {"*"}, {}, 0, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}, nullptr},
        {2, 3, {"*"}, {"c3", "c1"}, 0, {{1, 3}, {2, 1}}, nullptr},
        {2, 3, {"*"}, {"c3"}, -1, {}, "Column mapping failed"},
        {2, 3, {"*"}, {"c3", "c1", "c2"}, -1, {}, "Column mapping failed"},
        {2, 3, {"*"}, {"c3", "zz"}, -1, {}, "\"d.zz\" not found in dictionary"},
        {2, 2, {"c1", "c2"}, {"c1"}, -1, {}, "Column mapping failed"},
        {2, 2, {"c2", "c1"}, {}, 0, {{1, 2}, {2, 1}}, nullptr},
        {2, 2, {"c2"}, {}, -1, {}, "No corresponding source table column for destination table \"d\"; Source and destination column mismatch or bad insert statement."},
        {2, 1, {"c2", "c1"}, {}, -1, {}, "Column mapping failed"},
        {2, 2, {"qq", "c1"}, {}, -1, {}, "\"s.qq\" not found in dictionary"},
        /* Repeated SELECT names: more entries than the table has columns. */
        {1, 4, {"c1", "c1", "c1", "c1"}, {"c1", "c2", "c3", "c4"}, 0, {{1, 1}, {1, 2}, {1, 3}, {1, 4}}, nullptr},
    };
    for (const MapCase &mc : cases) {
        mvu_model_free();
        std::vector<std::string> sn, dn;
        std::vector<const char *> sc, dc;
        for (int k = 1; k <= mc.src_cols; k++) sn.push_back(trvtest::cat("c", k));
        for (int k = 1; k <= mc.dst_cols; k++) dn.push_back(trvtest::cat("c", k));
        // The pointers are taken after both name vectors are full. Growing a vector moves its
        // strings, and pointers taken earlier would dangle.
        for (auto &s : sn) sc.push_back(s.c_str());
        for (auto &s : dn) dc.push_back(s.c_str());
        mvu_handle_t h{};
        // The handle is a bare local that borrows both tables from the dictionary. The map and the
        // reference lists are its own, so they are destroyed at the end of the round and the
        // tables by the next mvu_model_free.
        h.ah_srctab = table("db", nullptr, "s", sc);
        h.ah_dsttab = table("db", nullptr, "d", dc);
        h.ah_srccols = refs(mc.select);
        h.ah_dstcols = mc.insert.empty() ? nullptr : refs(mc.insert);
        EXPECT_EQ(MVU_CreateColumnMap(&h), mc.expect) << mc.select[0];
        if (mc.expect == 0) {
            ASSERT_EQ(h.ah_colmapsize, static_cast<int32_t>(mc.pairs.size()));
            for (size_t k = 0; k < mc.pairs.size(); k++) {
                EXPECT_EQ(h.ah_colmap[k].src_colno, static_cast<uint32_t>(mc.pairs[k].first)) << k;
                EXPECT_EQ(h.ah_colmap[k].dst_colno, static_cast<uint32_t>(mc.pairs[k].second)) << k;
            }
        } else {
            // A failed call must not leave a half-built map, so the cleanup below can run after
            // either outcome.
            EXPECT_EQ(h.ah_colmap, nullptr);
            EXPECT_NE(log().find(std::string("ERROR: ") + mc.message), std::string::npos) << mc.message << "\n" << log();
        }
        MVU_DestroyColumnMap(&h.ah_colmap);
        MVU_DestroyColumnReference(&h.ah_srccols);
        MVU_DestroyColumnReference(&h.ah_dstcols);
    }
}

TEST_F(Model, HiddenColumnsInALogicalRestore)
{
    mvu_handle_t h{};
    h.ah_srctab = table("db", nullptr, "s", {"x", "y", "c1", "c2"});
    // Marks the first two source columns, x and y, as hidden. In a logical restore "*" then passes
    // over them, so c1 and c2, numbers 3 and 4, go to target columns 1 and 2. Counted as ordinary
    // columns they would make four sources for two targets.
    h.ah_srctab->attributes |= MVU_ATTR_CRCOLS;
    h.ah_dsttab = table("db", nullptr, "d", {"c1", "c2"});
    h.ah_srccols = refs({"*"});
    // arc_flags is global, so it is saved and put back right after the call, before an assertion
    // can leave the test.
    uint32_t saved = arc_flags;
    arc_flags |= ARC_F_LOGICAL;
    EXPECT_EQ(MVU_CreateColumnMap(&h), 0);
    arc_flags = saved;
    ASSERT_EQ(h.ah_colmapsize, 2);
    EXPECT_EQ(h.ah_colmap[0].src_colno, 3u);
    EXPECT_EQ(h.ah_colmap[1].dst_colno, 2u);
    MVU_DestroyColumnMap(&h.ah_colmap);
    MVU_DestroyColumnReference(&h.ah_srccols);
}

TEST_F(Model, SmartBlobsAskForTrackingColumns)
{
    mvu_handle_t h{};
    h.ah_srctab = table("db", nullptr, "s", {"a", "b"});
    h.ah_dsttab = table("db", nullptr, "d", {"a", "b"});
    mvu_column_t *b = nullptr;
    MVU_GetColumnByNumber(h.ah_dsttab, 2, &b);
    b->type = SQL_UDTFIXED;
    b->xtype = 10;
    h.ah_srccols = refs({"*"});
    // The result 2 is neither success nor failure: the caller is asked to arrange tracking columns
    // and call again, and no map is left behind. Once the target carries MVU_ATTR_TRACK_NEEDED,
    // the same handle gets its map.
    EXPECT_EQ(MVU_CreateColumnMap(&h), 2);
    EXPECT_EQ(h.ah_colmap, nullptr);
    EXPECT_EQ(h.ah_colmapsize, 0);
    h.ah_dsttab->attributes |= MVU_ATTR_TRACK_NEEDED;
    EXPECT_EQ(MVU_CreateColumnMap(&h), 0);
    EXPECT_EQ(h.ah_colmapsize, 2);
    MVU_DestroyColumnMap(&h.ah_colmap);
    MVU_DestroyColumnReference(&h.ah_srccols);
}

TEST_F(Model, ExternalTargetsGetTheTargetOrderMap)
{
    mvu_handle_t h{};
    h.ah_srctab = table("db", nullptr, "s", {"a", "b"});
    h.ah_dsttab = table("db", nullptr, "d", {"x", "y"});
    h.ah_dsttab->kind = MVU_TAB_EXTERNAL | MVU_TAB_DELIMITED;
    // Selecting b, a sends b to x and a to y. The ordinary map is sorted by source and so starts
    // with a, but an external file is written in target order, so a second map starting with x is
    // needed.
    h.ah_srccols = refs({"b", "a"});
    ASSERT_EQ(MVU_CreateColumnMap(&h), 0);
    /* Sorted by source: a -> y (2), b -> x (1). */
    EXPECT_EQ(h.ah_colmap[0].dst_colno, 2u);
    EXPECT_TRUE(h.ah_dsttab->attributes & MVU_ATTR_ORDER_DIFFERS);
    // The three arrays run in parallel. Entry 0 says that target column 1 is filled from the value
    // at index 1, counted from 0, which is source column b.
    EXPECT_EQ(h.ah_dstmap[0].dst_colno, 1u);
    EXPECT_EQ(h.ah_dstmap_sqlda[0], 1); /* b is the SQLDA's second value */
    EXPECT_STREQ(h.ah_dstmap_src[0]->name, "b");
    // The target-order arrays are plain heap blocks, released here one by one because the local
    // handle never goes through the handle's own clean-up.
    free(h.ah_dstmap);
    free(h.ah_dstmap_sqlda);
    free(h.ah_dstmap_src);
    MVU_DestroyColumnMap(&h.ah_colmap);
    MVU_DestroyColumnReference(&h.ah_srccols);

    /* A raw-format target with a column left out of the INSERT list. */
    mvu_handle_t r{};
    r.ah_srctab = table("db", nullptr, "s2", {"a", "b"});
    r.ah_dsttab = table("db", nullptr, "d2", {"x", "y", "z"});
    r.ah_dsttab->kind = MVU_TAB_EXTERNAL | MVU_TAB_RAW;
    r.ah_external.format = MVU_TAB_RAW;
    r.ah_srccols = refs({"a", "b"});
    // Column y is left out. An internal table may have unmapped columns, but a raw-format external
    // one must have a source for each, so the call fails and leaves no map.
    r.ah_dstcols = refs({"x", "z"});
    EXPECT_EQ(MVU_CreateColumnMap(&r), -1);
    EXPECT_EQ(r.ah_colmap, nullptr);
    std::string text = log();
    EXPECT_NE(text.find("Not all columns in the external table [d2] are mapped in the insert command."),
              std::string::npos);
    EXPECT_NE(text.find("For external tables with VIZURURI format, all of the destination table columns must be "
                        "mapped to a source column in the insert command."),
              std::string::npos);
    MVU_DestroyColumnReference(&r.ah_srccols);
    MVU_DestroyColumnReference(&r.ah_dstcols);
}

TEST_F(Model, CompressionDictionaryCopyWithoutAServer)
{
    // The span is a global setting that each new command copies; the check on the command below
    // expects the same 250.
    mvu_commit_span = 250;
    EXPECT_EQ(MVU_AddCompressDictTarget("dbs7", "mvu_cd_7"), -1);
    // The call adds the target table first and the source table after it, so the source is found
    // through next.
    mvu_table_t *target = mvu_dictionary, *source = target->next;
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(target->database, "dizazevo");
    EXPECT_STREQ(target->owner, "vizururi");
    EXPECT_STREQ(target->name, "mvu_cd_7");
    EXPECT_STREQ(source->database, "dbs7");
    EXPECT_STREQ(source->name, "rsccompdict");
    // Both sides must have the same layout, since the rows are copied column for column. Nine
    // columns of 4 bytes and a last one of 56 make a total length of 36 + 56 = 92.
    for (mvu_table_t *t : {target, source}) {
        EXPECT_EQ(t->column_count, 10);
        EXPECT_EQ(t->total_length, 9 * 4 + 56);
        mvu_column_t *c = nullptr;
        MVU_GetColumnByNumber(t, 10, &c);
        EXPECT_STREQ(c->name, "dict_dictionary");
        EXPECT_EQ(c->type, SQL_BYTE);
        MVU_GetColumnByNumber(t, 4, &c);
        EXPECT_STREQ(c->name, "dict_create_timestamp");
        EXPECT_EQ(c->type, SQL_INTEGER);
    }
    ASSERT_NE(mvu_commands, nullptr);
    /* No server (nor the runtime's locale) here: the handle's set-up fails,
    ** the command is disabled and its handle, which took over the "*"
    ** column list, is gone; the set-up's lock cannot be had either. */
    EXPECT_EQ(mvu_commands->flags, MVU_CMD_TO_TABLE | MVU_CMD_NO_VIOLATIONS | MVU_CMD_DISABLED);
    EXPECT_EQ(mvu_commands->state, MVU_STATE_COMPRESS_COPY);
    EXPECT_EQ(mvu_commands->handle, nullptr);
    // The column list passed to the handle and went with it. A pointer still kept here would be
    // freed a second time with the command.
    EXPECT_EQ(mvu_commands->source_columns, nullptr);
    EXPECT_EQ(mvu_commands->span, 250);
    EXPECT_EQ(mvu_commands->source->server, nullptr);
    std::string text = log();
    EXPECT_NE(text.find("Failed to acquire lock"), std::string::npos) << text;
    EXPECT_NE(text.find("Cannot Setup the Handle to the compression dictionary."), std::string::npos) << text;
}

TEST(MvuModelHelpers, Int8RowFormAndAlignment)
{
    qrv_int8_t v{};
    ASSERT_EQ(int8_from_long(-5, &v), 0);
    uint8_t row[10];
    memset(row, 0xAA, sizeof row);
    mvu_int8_to_row(&v, row, 0);
    // The row form is big-endian: two bytes of sign, then the low word of the magnitude, then the
    // high word. For -5 that is FF FF, 00 00 00 05 and four zero bytes.
    const uint8_t want[10] = {0xFF, 0xFF, 0, 0, 0, 5, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(row, want, 10), 0);
    qrv_int8_t back{};
    mvu_int8_from_row(row, &back);
    EXPECT_EQ(int8_compare(&v, &back), 0);
    memset(row, 0xAA, sizeof row);
    // With the null flag set, just the two sign bytes are written, as zero; the AA in the third
    // byte shows that the rest is left alone. A sign of zero is what marks the value as null.
    mvu_int8_to_row(&v, row, 1);
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[1], 0);
    EXPECT_EQ(row[2], 0xAA);
    mvu_int8_to_row(nullptr, row, 0);
    EXPECT_EQ(row[0], 0);

    // Offsets are rounded up to the alignment of the type: 5 becomes 8 for a 4-byte integer, while
    // 6 already suits a 2-byte one and stays.
    EXPECT_EQ(mvu_sqlda_align(5, SQL_INTEGER), 8);
    EXPECT_EQ(mvu_sqlda_align(6, SQL_SMALLINT), 6);
    EXPECT_EQ(mvu_sqlda_align(5, SQL_UDTFIXED), 8); /* no alignment: a multiple of 4 */
    EXPECT_EQ(mvu_sqlda_align(8, SQL_UDTVAR), 8);
}

} // namespace
