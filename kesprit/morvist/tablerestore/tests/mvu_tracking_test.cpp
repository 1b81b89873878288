/* The tracking columns: the base chosen against the dictionary's column
** names, the column order and numbers after the source and target are
** extended, the private target copy of a table restored onto itself, and
** the reference lists with and without "*". No server is involved. */
#include "kesprit/morvist/tablerestore/mvu_tracking.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_handle.h"
#include "sqlclient/types/rt_types.h"
#include "testsupport/trv_test.h"

namespace {

// Exercises the tracking columns on tables built in memory: choosing a base name that no
// dictionary column starts with, then adding the columns to a handle's source and target.
// MVU_Find_Unique_Cols scans the dictionary and fixes the base for the whole process, and
// MVU_Add_Logical_Recovery names its columns from that base, so the scan has to run once the
// possibly clashing tables are known and before columns are added. Results are read back as
// strings from the column and reference lists.
struct Tracking : ::testing::Test {
    trvtest::TempDir dir;
    void SetUp() override
    {
        msg_log_close();
        msg_set_log_path(dir.file("msg.log").c_str());
        mvu_model_free();
        // Scanning an empty dictionary resets the base to qrv_zez, so the model must be freed
        // first. SourceAndTargetOrder relies on this and does no scan itself.
        MVU_Find_Unique_Cols();
    }
    void TearDown() override
    {
        mvu_model_free();
        MVU_Find_Unique_Cols();
        msg_log_close();
    }
    mvu_table_t *table(const char *name, std::vector<const char *> cols)
    {
        mvu_table_t *t = nullptr;
        EXPECT_EQ(MVU_AddTable(&t, "", "db", nullptr, strdup(name)), 0);
        for (const char *c : cols) {
            mvu_column_t *col = nullptr;
            EXPECT_EQ(MVU_AddColumn(t, &col, strdup(c)), 0);
            col->type = SQL_INTEGER;
            col->length = 4;
        }
        return t;
    }
    mvu_colref_t *refs(std::vector<const char *> names)
    {
        mvu_colref_t *l = nullptr;
        for (const char *n : names) EXPECT_EQ(MVU_AddColumnReference(&l, n), 0);
        return l;
    }
    static std::vector<std::string> names(const mvu_colref_t *l)
    {
        std::vector<std::string> v;
        for (; l != nullptr; l = l->next) v.push_back(l->name);
        return v;
    }
    /* "name:number:type" of every column in list order. */
    static std::vector<std::string> layout(const mvu_table_t *t)
    {
        std::vector<std::string> v;
        for (const mvu_column_t *c = t->columns; c != nullptr; c = c->next)
            v.push_back(std::string(c->name) + ":" + std::to_string(c->number) + ":" + std::to_string(c->type));
        return v;
    }
};

// A candidate is rejected when a column begins with it, and numbers are then tried from 1 up. For
// qrv_zez12x both qrv_zez and qrv_zez1 are prefixes, so the result is qrv_zez2. Table t1 has no
// clash, so the scan must also cover t2 to find one.
TEST_F(Tracking, BaseAvoidsEveryColumnPrefix)
{
    struct Case {
        std::vector<const char *> columns;
        const char *base;
    };
    const std::vector<Case> cases = {
        {{"a", "b"}, "qrv_zez"},
        {{"a", "qrv_zez_rowid"}, "qrv_zez1"},
        {{"qrv_zez12x"}, "qrv_zez2"},
        {{"QRV_ZEZ_rowid"}, "qrv_zez"},  /* compared case-sensitively */
        {{"qrv_ze"}, "qrv_zez"},         /* shorter than the candidate */
        {{"qrv_zez", "qrv_zez1", "qrv_zez2_a", "qrv_zez3"}, "qrv_zez4"},
    };
    for (const Case &c : cases) {
        mvu_model_free();
        table("t1", {"x"});
        table("t2", c.columns);
        EXPECT_EQ(MVU_Find_Unique_Cols(), 0);
        std::string b = c.base;
        EXPECT_EQ(mvu_zez_base_colname(), b) << c.columns[0];
        EXPECT_EQ(mvu_zez_rowid_colname(), b + "_rowid");
        EXPECT_EQ(mvu_zez_partnum_colname(), b + "_partnum");
        EXPECT_EQ(mvu_zez_tabrowid_colname(), b + "_tabrowid");
        // Index 1 gives the second name, while 0 and 2 both give the first.
        EXPECT_EQ(mvu_zez_zyr_colname(0), b + "_zyrcol1");
        EXPECT_EQ(mvu_zez_zyr_colname(2), b + "_zyrcol1");
        EXPECT_EQ(mvu_zez_zyr_colname(1), b + "_zyrcol2");
    }
    // These two calls see the columns of the last case, still in the dictionary: qrv_zez3 is
    // taken, and no column begins with qrv_zez4.
    EXPECT_EQ(MVU_Find_Unique_Column("qrv_zez3"), -1);
    EXPECT_EQ(MVU_Find_Unique_Column("qrv_zez4"), 0);
}

// Source columns come out as tabrowid, the zyrcol pair, the table's own columns, partnum and
// rowid, renumbered from 1 without gaps; with both attributes that makes 1 + 2 + 2 + 2 = 7. The
// attributes are set on the source only, and the target gets just the trailing pair in each case.
TEST_F(Tracking, SourceAndTargetOrder)
{
    struct Case {
        uint32_t src_attr;
        std::vector<std::string> src;
    };
    const std::vector<Case> cases = {
        {0, {"a:1:2", "b:2:2", "qrv_zez_partnum:3:-1", "qrv_zez_rowid:4:-2"}},
        {MVU_ATTR_ROWIDS, {"qrv_zez_tabrowid:1:2", "a:2:2", "b:3:2", "qrv_zez_partnum:4:-1", "qrv_zez_rowid:5:-2"}},
        {MVU_ATTR_CRCOLS,
         {"qrv_zez_zyrcol1:1:2", "qrv_zez_zyrcol2:2:2", "a:3:2", "b:4:2", "qrv_zez_partnum:5:-1",
          "qrv_zez_rowid:6:-2"}},
        {MVU_ATTR_ROWIDS | MVU_ATTR_CRCOLS,
         {"qrv_zez_tabrowid:1:2", "qrv_zez_zyrcol1:2:2", "qrv_zez_zyrcol2:3:2", "a:4:2", "b:5:2",
          "qrv_zez_partnum:6:-1", "qrv_zez_rowid:7:-2"}},
    };
    for (const Case &c : cases) {
        mvu_model_free();
        mvu_handle_t h{};
        h.ah_srctab = table("s", {"a", "b"});
        h.ah_srctab->attributes = c.src_attr;
        h.ah_dsttab = table("d", {"a", "b"});
        ASSERT_EQ(MVU_Add_Logical_Recovery(&h), 0);
        EXPECT_EQ(layout(h.ah_srctab), c.src) << c.src_attr;
        EXPECT_EQ(h.ah_srctab->column_count, static_cast<int16_t>(c.src.size()));
        EXPECT_EQ(layout(h.ah_dsttab),
                  (std::vector<std::string>{"a:1:2", "b:2:2", "qrv_zez_partnum:3:-1", "qrv_zez_rowid:4:-2"}));
        EXPECT_TRUE(h.ah_srctab->attributes & MVU_ATTR_TRACK_NEEDED);
        EXPECT_TRUE(h.ah_dsttab->attributes & MVU_ATTR_TRACK_NEEDED);
        EXPECT_FALSE(mvu_table_is_copy(h.ah_dsttab));
        for (const mvu_column_t *k = h.ah_dsttab->columns; k != nullptr; k = k->next) {
            EXPECT_EQ(k->length, 4);
            // Only the added pair has a negative type, -1 for partnum and -2 for rowid, which is
            // how the loop tells it from the table's own columns.
            if (k->type < 0) {
                EXPECT_EQ(k->marker, -1);
            }
        }
        /* Once marked, a second call adds nothing (a table shared by
        ** several handles gets its columns once). */
        ASSERT_EQ(MVU_Add_Logical_Recovery(&h), 0);
        EXPECT_EQ(layout(h.ah_srctab), c.src);
    }
}

TEST_F(Tracking, TheBaseChosenIsTheOneAdded)
{
    table("other", {"qrv_zez_rowid"});
    // SetUp scanned an empty dictionary, so without this second scan the base would still be
    // qrv_zez and clash with the column of other, a table the handle does not use.
    MVU_Find_Unique_Cols();
    mvu_handle_t h{};
    h.ah_srctab = table("s", {"a"});
    h.ah_dsttab = table("d", {"a"});
    h.ah_srccols = refs({"a"});
    h.ah_dstcols = refs({"a"});
    ASSERT_EQ(MVU_Add_Logical_Recovery(&h), 0);
    EXPECT_EQ(layout(h.ah_dsttab),
              (std::vector<std::string>{"a:1:2", "qrv_zez1_partnum:2:-1", "qrv_zez1_rowid:3:-2"}));
    EXPECT_EQ(names(h.ah_srccols), (std::vector<std::string>{"a", "qrv_zez1_partnum", "qrv_zez1_rowid"}));
    EXPECT_EQ(names(h.ah_dstcols), (std::vector<std::string>{"a", "qrv_zez1_partnum", "qrv_zez1_rowid"}));
    MVU_DestroyColumnReference(&h.ah_srccols);
    MVU_DestroyColumnReference(&h.ah_dstcols);
}

// Each list is treated on its own: one holding * stays as it is, an explicit one gets partnum and
// then rowid appended behind its names in their given order, and a null list stays null.
TEST_F(Tracking, ReferenceLists)
{
    struct Case {
        std::vector<const char *> src, dst; /* empty: no list */
        std::vector<std::string> src_after, dst_after;
    };
    const std::vector<Case> cases = {
        {{"*"}, {}, {"*"}, {}},
        {{"*"}, {"a", "b"}, {"*"}, {"a", "b", "qrv_zez_partnum", "qrv_zez_rowid"}},
        {{"b", "a"}, {"*"}, {"b", "a", "qrv_zez_partnum", "qrv_zez_rowid"}, {"*"}},
        {{}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        mvu_model_free();
        mvu_handle_t h{};
        h.ah_srctab = table("s", {"a", "b"});
        h.ah_dsttab = table("d", {"a", "b"});
        h.ah_srccols = c.src.empty() ? nullptr : refs(c.src);
        h.ah_dstcols = c.dst.empty() ? nullptr : refs(c.dst);
        ASSERT_EQ(MVU_Add_Logical_Recovery(&h), 0);
        EXPECT_EQ(names(h.ah_srccols), c.src_after);
        EXPECT_EQ(names(h.ah_dstcols), c.dst_after);
        MVU_DestroyColumnReference(&h.ah_srccols);
        MVU_DestroyColumnReference(&h.ah_dstcols);
    }
}

// Source and target need different layouts here: with the zyrcol pair in front, a is column 3 of
// the source but column 1 of the target. One shared table could not hold both numberings, so the
// target becomes a copy and the handle is pointed at it.
TEST_F(Tracking, OneTableAsSourceAndTargetGetsAPrivateTarget)
{
    mvu_handle_t h{};
    mvu_table_t *t = table("t", {"a", "b"});
    t->attributes = MVU_ATTR_CRCOLS;
    h.ah_srctab = t;
    h.ah_dsttab = t;
    ASSERT_EQ(MVU_Add_Logical_Recovery(&h), 0);
    ASSERT_NE(h.ah_dsttab, t);
    EXPECT_TRUE(mvu_table_is_copy(h.ah_dsttab));
    EXPECT_STREQ(h.ah_dsttab->name, "t");
    /* The target has the table's own columns and the pair; the source also
    ** the leading replication columns, numbered on its own. */
    EXPECT_EQ(layout(h.ah_dsttab),
              (std::vector<std::string>{"a:1:2", "b:2:2", "qrv_zez_partnum:3:-1", "qrv_zez_rowid:4:-2"}));
    EXPECT_EQ(layout(t), (std::vector<std::string>{"qrv_zez_zyrcol1:1:2", "qrv_zez_zyrcol2:2:2", "a:3:2", "b:4:2",
                                                   "qrv_zez_partnum:5:-1", "qrv_zez_rowid:6:-2"}));
    /* The dictionary still holds one table t. */
    int n = 0;
    // The comparison adds 1 for each table named t; a copy linked into the dictionary would make
    // it 2.
    for (mvu_table_t *k = mvu_dictionary; k != nullptr; k = k->next) n += std::string(k->name) == "t";
    EXPECT_EQ(n, 1);
    mvu_table_copy_free(h.ah_dsttab);
    EXPECT_FALSE(mvu_table_is_copy(h.ah_dsttab));
    mvu_table_copy_free(t); /* not a copy: left alone */
    // Six is the zyrcol pair, a and b, and the trailing pair.
    EXPECT_EQ(t->column_count, 6);
}

} // namespace
