/* Tests of the table extraction's master extent list and of its refusals
** before it is opened: the lookup of a page in the extents of the selected
** partitions (4 KB and 8 KB pages), an extent that holds no used page
** (never listed, so it cannot hide another table's extents), an extent too
** large to count, the removal of one table's extents and of one dbspace's,
** and pipe mode, where the extraction is never opened and its end is -1. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/arc_unl.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_services.h"
#include "testsupport/trv_test.h"

namespace {

struct Ext {
    uint32_t lpage, offset, chunk;
};

std::vector<arc_extent_t> map_of(std::initializer_list<Ext> list)
{
    std::vector<arc_extent_t> m;
    for (const Ext &e : list) m.push_back({e.lpage, e.offset, e.chunk});
    return m;
}

/* A page header of chunk and page (nothing else is read by the lookup). */
std::vector<uint8_t> page_at(int32_t chunk, int32_t page, int32_t size = 4096)
{
    std::vector<uint8_t> p((size_t)size, 0);
    pg_st32(p.data(), 0, (uint32_t)page);
    pg_st16(p.data(), 4, (uint16_t)chunk);
    pg_st16(p.data(), 8, (uint16_t)((size - 4096) & 0xf800));
    return p;
}

class MasterList : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;
    arc_unl_table_t a{}, b{};

    void SetUp() override
    {
        msg_set_log_path(dir.file("log").c_str());
        arc_free_master_extlist(0);
        a.partnum = (2u << 20) | 5;
        b.partnum = (3u << 20) | 7;
    }
    void TearDown() override
    {
        arc_free_master_extlist(0);
        msg_log_close();
    }
    int32_t count()
    {
        int32_t n = 0;
        arc_unl_master_list(&n);
        return n;
    }
    arc_unl_table_t *owner(int32_t chunk, int32_t page, int32_t size = 4096)
    {
        std::vector<uint8_t> p = page_at(chunk, page, size);
        arc_master_extent_t *e = arc_unl_find_extent(p.data());
        return e != nullptr ? e->table : nullptr;
    }
};

TEST_F(MasterList, PageFoundInItsExtentOnly)
{
    /* Extents (3, 90, 20 pages) and (3, 200, 10). */
    auto m = map_of({{0, 90, 3}, {20, 200, 3}, {30, 0, 0}});
    ASSERT_EQ(arc_unl_add_extents(m.data(), 30, 4096, a.partnum, &a, nullptr), 0);
    struct {
        int32_t chunk, page;
        bool found;
    } cases[] = {{3, 100, true}, {3, 110, false}, {3, 89, false}, {3, 90, true}, {3, 109, true},
                 {3, 200, true}, {3, 209, true}, {3, 210, false}, {2, 100, false}, {4, 95, false}};
    for (const auto &c : cases)
        EXPECT_EQ(owner(c.chunk, c.page) == &a, c.found) << c.chunk << "_" << c.page;
    int32_t n = 0;
    const arc_master_extent_t *l = arc_unl_master_list(&n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(l[0].size, 20);
    EXPECT_EQ(l[1].lpage, 20);
}

TEST_F(MasterList, EightKilobytePagesCountTwoUnitsEach)
{
    /* An extent of 100 pages of 8 KB covers 200 units. */
    auto m = map_of({{0, 100, 2}, {100, 0, 0}});
    ASSERT_EQ(arc_unl_add_extents(m.data(), 100, 8192, a.partnum, &a, nullptr), 0);
    int32_t n = 0;
    const arc_master_extent_t *l = arc_unl_master_list(&n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(l[0].size, 200);
    EXPECT_EQ(owner(2, 298, 8192), &a);
    EXPECT_EQ(owner(2, 300, 8192), nullptr);
}

TEST_F(MasterList, ExtentWithoutUsedPagesIsNotListed)
{
    /* Table a uses 5 pages: its second extent (from logical page 5) holds
    ** none. Table b's extent lies after it in the same chunk. */
    auto ma = map_of({{0, 10, 1}, {5, 50, 1}, {10, 0, 0}});
    auto mb = map_of({{0, 60, 1}, {4, 0, 0}});
    ASSERT_EQ(arc_unl_add_extents(ma.data(), 5, 4096, a.partnum, &a, nullptr), 0);
    ASSERT_EQ(arc_unl_add_extents(mb.data(), 4, 4096, b.partnum, &b, nullptr), 0);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(owner(1, 12), &a);
    EXPECT_EQ(owner(1, 50), nullptr);
    EXPECT_EQ(owner(1, 61), &b);
    /* Pages used before the first extent's end: a shorter extent. */
    arc_free_master_extlist(0);
    auto mc = map_of({{0, 10, 1}, {10, 0, 0}});
    ASSERT_EQ(arc_unl_add_extents(mc.data(), 3, 4096, a.partnum, &a, nullptr), 0);
    EXPECT_EQ(owner(1, 12), &a);
    EXPECT_EQ(owner(1, 13), nullptr);
}

TEST_F(MasterList, ExtentTooLargeToCountIsRefused)
{
    /* 2^31 - 1 pages of 16 KB: above 2^31 - 1 units. */
    auto m = map_of({{0, 16, 1}, {0x7fffffffu, 0, 0}});
    EXPECT_EQ(arc_unl_add_extents(m.data(), 0x7fffffff, 16384, a.partnum, &a, nullptr), -1);
    EXPECT_EQ(count(), 0);
    msg_log_close();
    EXPECT_NE(trvtest::read_file(dir.file("log")).find("Unable to get extent information."), std::string::npos);
}

TEST_F(MasterList, DropOneTableAndFreeOneSpace)
{
    auto ma = map_of({{0, 10, 1}, {4, 30, 2}, {8, 0, 0}});
    auto mb = map_of({{0, 20, 1}, {4, 0, 0}});
    ASSERT_EQ(arc_unl_add_extents(ma.data(), 8, 4096, a.partnum, &a, nullptr), 0);
    ASSERT_EQ(arc_unl_add_extents(mb.data(), 4, 4096, b.partnum, &b, nullptr), 0);
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(arc_unl_drop_extents(&a), 2);
    EXPECT_EQ(owner(1, 10), nullptr);
    EXPECT_EQ(owner(2, 31), nullptr);
    EXPECT_EQ(owner(1, 21), &b);
    EXPECT_EQ(arc_unl_drop_extents(&a), 0);
    /* Freeing dbspace 2 (table a's) keeps dbspace 3's extents. */
    ASSERT_EQ(arc_unl_add_extents(ma.data(), 8, 4096, a.partnum, &a, nullptr), 0);
    arc_free_master_extlist(2);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(owner(1, 21), &b);
    arc_free_master_extlist(0);
    EXPECT_EQ(count(), 0);
}

TEST(Extraction, PipeModeRefusesAndEndIsMinusOne)
{
    trvtest::TempDir dir;
    msg_set_log_path(dir.file("log").c_str());
    arc_config_defaults();
    arc_config.pipe_flags = 1;
    EXPECT_EQ(arc_unl_open(nullptr, nullptr), 0);
    /* Not opened: the page entries take nothing, the end is -1. */
    std::vector<uint8_t> p = page_at(1, 10);
    pg_st16(p.data(), 10, 1);
    EXPECT_EQ(arc_unl_data_page(nullptr, p.data()), 0);
    EXPECT_EQ(arc_unl_partition_page(nullptr, p.data()), 0);
    EXPECT_EQ(mvu_compressed_fragment_seen(), 0);
    EXPECT_EQ(arc_unl_close(nullptr), -1);
    arc_config.pipe_flags = 0;
    msg_log_close();
    std::string log = trvtest::read_file(dir.file("log"));
    EXPECT_NE(log.find("Table extraction for level 0 archive only"), std::string::npos) << log;
    EXPECT_EQ(log.find("Unable to initialize extraction"), std::string::npos) << log;
}

TEST(Extraction, FirstCommandInFileOrderSelectsTheTable)
{
    /* Two commands name one source (the engine's start refuses that; here
    ** they are given directly): the first in file order takes the table.
    ** Without a dbspace descriptor its name cannot be recorded, so the
    ** open fails, naming the chosen command's target. */
    trvtest::TempDir dir;
    msg_set_log_path(dir.file("log").c_str());
    const char *targets[] = {"first", "second"};
    for (const char *name : targets) {
        mvu_object_t *src = nullptr, *dst = nullptr;
        ASSERT_EQ(MVU_CreateObject(&src, "", "db", nullptr, "tab"), 0);
        ASSERT_EQ(MVU_CreateObject(&dst, "", "tgt", nullptr, name), 0);
        mvu_command_t *c = nullptr;
        ASSERT_EQ(MVU_AddCommand(MVU_CMD_TO_TABLE, &c, src, dst, nullptr), 0);
    }
    std::vector<uint8_t> page(4096, 0);
    ASSERT_EQ(arc_pg_init(page.data(), 4096, 30, 1, 2), 0);
    uint8_t desc[ARC_PT_DESC_SIZE] = {0};
    pg_st32(desc, 0, (2u << 20) | 5);
    pg_st32(desc, 4, 4);
    pg_st32(desc, 44, 1);
    ASSERT_GT(arc_pg_add_slot(page.data(), 4096, desc, sizeof desc), 0);
    arc_table_name_t names{};
    strcpy(names.database, "db");
    strcpy(names.table, "tab");
    strcpy(names.locale, "en_US.819");
    EXPECT_EQ(arc_unl_match_table(&names, page.data()), nullptr);
    mvu_model_free();
    msg_log_close();
    std::string log = trvtest::read_file(dir.file("log"));
    EXPECT_NE(log.find("Unable to open table tgt:first"), std::string::npos) << log;
    EXPECT_EQ(log.find("second"), std::string::npos) << log;
}

} // namespace
