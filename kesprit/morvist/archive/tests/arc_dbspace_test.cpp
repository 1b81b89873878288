/* Tests of the extent-file writers by direct calls on real files: the free
** extents of a chunk free-list page (entries bounded by the page), the
** reserve-page lines with their extensions, the starred names and the
** overlap report of hand-written extent files. */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_dbspace.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/tests/arc_test_engine.h"
#include "testsupport/trv_test.h"

namespace {

bool engine(const trvtest::TempDir &t) { return arc_test_engine(t, 0); }

std::string save(const char *name) { return std::string(arc_config.work_dir) + "/SAVE/" + name; }

TEST(ExtentFiles, FreeListEntriesStayInsideThePage)
{
    trvtest::TempDir t;
    ASSERT_TRUE(engine(t));
    std::vector<uint8_t> p(4096, 0);
    arc_pg_init(p.data(), 4096, 12, 3, 8);
    /* Two entries, then a count that would read far past the trailer. */
    pg_st32(p.data(), 24, 100);
    pg_st32(p.data(), 28, 20);
    pg_st32(p.data(), 32, 200);
    pg_st32(p.data(), 36, 5);
    pg_st16(p.data(), 8, 2);
    ASSERT_EQ(arc_extent_free_list(p.data(), 7), 0);
    EXPECT_EQ(trvtest::read_file(save("DBS.7")), "3 100 20 FREE\n3 200 5 FREE\n");
    pg_st16(p.data(), 8, 0x7ff);
    ASSERT_EQ(arc_extent_free_list(p.data(), 8), 0);
    std::string lines = trvtest::read_file(save("DBS.8"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), (4096 - 24 - 4) / 8);
    EXPECT_NE(trvtest::read_file(t.file("log")).find("has 2047 entries, room for 508"), std::string::npos);
}

TEST(ExtentFiles, OverlapReportSortsAndMarks)
{
    trvtest::TempDir t;
    ASSERT_TRUE(engine(t));
    /* Two table extents of chunk 3 at pages 100 (50) and 120, and ones that
    ** only touch. */
    trvtest::write_file(save("DBS.4"), "3 120 10 db:b\n3 100 50 db:a\n2 0 10 FREE\n2 10 5 db:c\n3 150 1 db:d\n");
    EXPECT_EQ(arc_extent_overlap_check(4), 1);
    std::string report = trvtest::read_file(std::string(arc_config.work_dir) + "/INFO/DBS.4");
    char expect[512];
    snprintf(expect, sizeof expect, "%-40s %d_%d %16d\n%-40s %d_%d %16d\n%-40s %d_%d %16d\nERROR: Extent overlap\n"
             "%-40s %d_%d %16d\n%-40s %d_%d %16d\n", "FREE", 2, 0, 10, "db:c", 2, 10, 5, "db:a", 3, 100, 50,
             "db:b", 3, 120, 10, "db:d", 3, 150, 1);
    EXPECT_EQ(report, expect);
    EXPECT_NE(trvtest::read_file(t.file("log")).find("ERROR: Extent overlap in dbspace 4 between db:a and db:b\n"),
              std::string::npos);
    EXPECT_EQ(arc_extent_overlap_check(5), -1); /* no extent file */
}

TEST(ExtentFiles, StarredNames)
{
    char name[] = "my db:a\ttable\nx";
    EXPECT_STREQ(arc_star_blanks(name), "my*db:a*table*x");
    EXPECT_STREQ(arc_star_blanks(nullptr), "<NULL>");
}

} // namespace
