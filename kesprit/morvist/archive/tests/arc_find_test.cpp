/* Tests of the find file (read back, refused lines, lines appended) and of
** the results file of a run from a pipe, on real files in a temp dir. */
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_archive.h"
#include "kesprit/morvist/archive/arc_find.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_reader.h"
#include "testsupport/trv_test.h"

namespace {

// Puts a test on its own log and find file. The log is closed first so that writing moves to this
// temp dir, and the defaults are loaded before find_file is set, because loading them resets that
// field.
void use_find_file(const trvtest::TempDir &t, const std::string &text)
{
    msg_log_close();
    msg_set_log_path(t.file("log").c_str());
    arc_config_defaults();
    snprintf(arc_config.find_file, sizeof arc_config.find_file, "%s", t.file("find_file").c_str());
    trvtest::write_file(arc_config.find_file, text);
}

// A leading 0x is read as hexadecimal and a leading 0 as octal, so 0x10 is page 16 and 010 is 8
// pages. Extents are named from zero, which makes the third line "Extent 2". The array belongs to
// the caller, who frees it.
TEST(FindFile, ReadsTriplesInEveryBase)
{
    trvtest::TempDir t;
    use_find_file(t, "2   24    4\n0x3 0x10 010\n32766 0 1\n");
    arc_find_extent_t *e = arc_find_file_read();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(arc_find_count, 3);
    EXPECT_EQ(e[0].chunk, 2);
    EXPECT_EQ(e[0].first, 24);
    EXPECT_EQ(e[0].count, 4);
    EXPECT_EQ(e[1].chunk, 3);
    EXPECT_EQ(e[1].first, 16);
    EXPECT_EQ(e[1].count, 8);
    EXPECT_STREQ(e[2].name, "Extent 2");
    // Pins the record's size, so a field that is added or widened fails here.
    EXPECT_EQ(sizeof(arc_find_extent_t), 272u);
    free(e);
}

// One bad line refuses the whole file: the first text starts with a good line, yet the result is
// null and the count is 0, not 1.
TEST(FindFile, RefusesBadLines)
{
    // The numbers have to be checked before they are narrowed or added. 4294967297 is 2^32 + 1 and
    // becomes chunk 1 in 32 bits, and 9223372036854775807 + 7 overflows a signed 64-bit sum, which
    // could then slip under an upper limit.
    const char *bad[] = {
        "1 2 3\n4 5\n6 7 8\n",   /* a line of two numbers */
        "1 2 3 4\n",             /* four */
        "0 2 3\n",               /* chunk 0 */
        "32767 2 3\n",           /* chunk beyond the last */
        "1 2 0\n",               /* no pages */
        "1 -2 3\n",              /* negative first page */
        "1 2147483647 2\n",      /* a run past 2^31 - 1 */
        "3 7 0777777777777777777777\n", /* a count near the 64-bit limit */
        "3 9223372036854775807 7\n", /* a first page near the 64-bit limit */
        "4294967297 2 3\n",      /* a chunk that would wrap into 1 */
        "1 2 x\n",
        "\n",
    };
    // Each text gets a fresh temp dir and log, so the message found was written for that text and
    // not for an earlier one.
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        trvtest::TempDir t;
        use_find_file(t, text);
        EXPECT_EQ(arc_find_file_read(), nullptr);
        EXPECT_EQ(arc_find_count, 0);
        EXPECT_NE(trvtest::read_file(t.file("log")).find("ERROR: Configuration file format error\n"),
                  std::string::npos);
    }
    // A file that cannot be opened has its own message, apart from the format error. Only the log
    // and the file name change here.
    trvtest::TempDir t;
    msg_log_close();
    msg_set_log_path(t.file("log").c_str());
    snprintf(arc_config.find_file, sizeof arc_config.find_file, "%s", t.file("none").c_str());
    EXPECT_EQ(arc_find_file_read(), nullptr);
    EXPECT_NE(trvtest::read_file(t.file("log")).find("ERROR: Unable to open find file\n"), std::string::npos);
}

// The columns are split by fixed runs of three and four spaces, not padded to a width. Page 0 is
// valid, unlike chunk 0.
TEST(FindFile, AddAppendsOnePageRunsThatReadBack)
{
    trvtest::TempDir t;
    use_find_file(t, "");
    ASSERT_EQ(arc_find_file_add(2, 26), 0);
    ASSERT_EQ(arc_find_file_add(5, 0), 0);
    EXPECT_EQ(trvtest::read_file(arc_config.find_file), "2   26    1\n5   0    1\n");
    arc_find_extent_t *e = arc_find_file_read();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(arc_find_count, 2);
    free(e);
}

TEST(FindFile, DefaultIsTheWorkingDirectorysFindFile)
{
    arc_config_defaults();
    EXPECT_STREQ(arc_config.find_file, ".\\find_file");
}

/* A page's header: its number, its chunk, its size code. */
std::vector<uint8_t> header(uint32_t number, uint16_t chunk, int32_t size)
{
    // Just the 24 header bytes, so the match has no trailer to read. The size code sits in the top
    // five bits of the word at 8 in steps of 2,048, so size - 4096 is already in place: 8192 gives
    // 4096, which is code 2 with no slots.
    std::vector<uint8_t> p(24, 0);
    pg_st32(p.data(), 0, number);
    pg_st16(p.data(), 4, chunk);
    pg_st16(p.data(), 8, (uint16_t)(size - 4096));
    return p;
}

// An extent runs from first to first + count - 1, so {2, 24, 4} takes page 27 and leaves out 28.
// Page 0x80000000 does not fit a signed 32-bit number and must not match. arc_page_size is set
// from the page even when nothing matches.
TEST(FindFile, ExtentMatchByChunkAndPageSetsThePageSize)
{
    const arc_find_extent_t ext[] = {{2, 24, 4, "Extent 0"}, {3, 0, 1, "Extent 1"}, {2, 40, 2, "Extent 2"}};
    struct Case {
        uint32_t number;
        uint16_t chunk;
        int32_t size;
        int32_t want;
    } cases[] = {
        {24, 2, 8192, 1}, {27, 2, 8192, 1}, {28, 2, 8192, 0}, {23, 2, 4096, 0}, {41, 2, 4096, 1},
        {0, 3, 16384, 1}, {1, 3, 4096, 0}, {24, 3, 4096, 0}, {0x80000000u, 2, 4096, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        std::vector<uint8_t> p = header(c.number, c.chunk, c.size);
        EXPECT_EQ(arc_find_extent_match(p.data(), ext, 3), c.want);
        EXPECT_EQ(arc_page_size, c.size);
    }
    // The page size is a global, so it is put back for the tests that follow.
    arc_page_size = 4096;
}

// The file is named after the pipe with .log added. Status 0 writes P and a fixed text padded to
// 80 characters, its newline counted among them, and leaves the caller's text out.
TEST(ResultsFile, PassedAndFailedOverAPipe)
{
    trvtest::TempDir t;
    msg_log_close();
    msg_set_log_path(t.file("log").c_str());
    arc_config_defaults();
    snprintf(arc_config.pipe_name, sizeof arc_config.pipe_name, "%s", t.file("pipe").c_str());
    uint32_t saved = arc_flags;
    arc_flags = ARC_F_PIPE | ARC_F_OBJECTS;
    arc_results_file(0, "ignored");
    EXPECT_EQ(trvtest::read_file(t.file("pipe.log")), "P" + std::string("Verification of archive passed.\n") +
                                                          std::string(80 - 32, ' '));
    // Any text given with a failure is padded to 80 characters, here 3 + 77, then come a newline
    // and the log's path. The file is rewritten, not appended to, so the P record is gone.
    arc_results_file(3, "end");
    std::string f = trvtest::read_file(t.file("pipe.log"));
    EXPECT_EQ(f, "Fend" + std::string(77, ' ') + "\n" + t.file("log") + "\n");
    /* Not from a pipe, or without object validation: no file. */
    std::remove(t.file("pipe.log").c_str());
    // The old file was removed first, so one that exists at the end must come from these two
    // calls. Each call lacks one of the two flags needed.
    arc_flags = ARC_F_TAPE | ARC_F_OBJECTS;
    arc_results_file(0, "x");
    arc_flags = ARC_F_PIPE;
    arc_results_file(0, "x");
    EXPECT_FALSE(trvtest::file_exists(t.file("pipe.log")));
    arc_flags = saved;
}

} // namespace
