/* Tests of the write-back of found pages into chunk files: runs are
** gathered and written at (chunk offset + page number) x 4096 whatever the
** page size, a run keeps its own page size, runs that leave their chunk or
** are not of its page size are refused unwritten, and chunks that are not
** allowed or cannot be opened are refused. Real chunk files in a temp dir;
** the descriptors are put in the engine's tables as a reserve reload would. */
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/archive/arc_find.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/tests/arc_test_engine.h"
#include "testsupport/trv_test.h"

namespace {

const int64_t kUnits = 64;

/* The engine in t/w; chunk c (u x 4 KB pages, 64 units from unit offset)
** in file path, allowed for write-back when allowed is set. */
void engine(const trvtest::TempDir &t)
{
    ASSERT_TRUE(arc_test_engine(t, 0));
    /* The first run sets up the write-back (a second session and the reserve
    ** reload, which finds nothing here); a page of chunk 0 is refused. */
    std::vector<uint8_t> p(4096, 0);
    arc_pg_init(p.data(), 4096, 0, 0, 1);
    EXPECT_EQ(arc_emr_write_run(p.data(), 1), -1);
    free(arc_emr_chunks);
    arc_emr_chunk_count = 16;
    arc_emr_chunks = (int32_t *)malloc(sizeof(int32_t) * 16);
    for (int i = 0; i < 16; i++) arc_emr_chunks[i] = -2;
}

void chunk(int32_t c, int32_t pagesize, int64_t offset, const std::string &path, bool allowed)
{
    chunk_desc_t *d = (chunk_desc_t *)calloc(1, sizeof(chunk_desc_t));
    d->chknum = (int16_t)c;
    d->size = (int32_t)kUnits;
    d->offset = offset;
    d->pagesize = (uint16_t)pagesize;
    d->dbsnum = 1;
    snprintf(d->path, sizeof d->path, "%s", path.c_str());
    free(arc_chunk_table[c]);
    arc_chunk_table[c] = d;
    arc_emr_chunks[c] = allowed ? -1 : -2;
}

std::vector<uint8_t> page(int32_t c, int32_t number, int32_t size)
{
    std::vector<uint8_t> p((size_t)size, 0);
    arc_pg_init(p.data(), size, (uint32_t)number, (uint16_t)c, 1);
    for (int32_t i = 24; i < size - 4; i++) p[(size_t)i] = (uint8_t)(c * 31 + number * 7 + i);
    return p;
}

std::string bytes(const std::vector<uint8_t> &p) { return std::string(p.begin(), p.end()); }

TEST(EmrWriteBack, RunsLandAtTheirUnitsWhateverThePageSize)
{
    trvtest::TempDir t;
    engine(t);
    ASSERT_FALSE(HasFatalFailure());
    /* Chunk 5 of 8 KB pages from unit 16 of a file it shares. */
    const std::string file = t.file("shared");
    trvtest::write_file(file, std::string((size_t)(16 + kUnits + 8) * 4096, 'x'));
    chunk(5, 8192, 16, file, true);
    auto p10 = page(5, 10, 8192), p12 = page(5, 12, 8192), p14 = page(5, 14, 8192), p20 = page(5, 20, 8192);
    EXPECT_EQ(arc_emr_buffer_page(p10.data()), 0);
    EXPECT_EQ(arc_emr_buffer_page(p12.data()), 0);
    EXPECT_EQ(arc_emr_buffer_page(p14.data()), 0);
    EXPECT_EQ(trvtest::read_file(file).substr((16 + 10) * 4096, 1), "x"); /* nothing written yet */
    /* Page 20 does not follow page 14: the run of three goes out now. */
    EXPECT_EQ(arc_emr_buffer_page(p20.data()), 0);
    std::string f = trvtest::read_file(file);
    EXPECT_TRUE(f.substr((16 + 10) * 4096, 3 * 8192) == bytes(p10) + bytes(p12) + bytes(p14));
    EXPECT_EQ(f.substr((16 + 20) * 4096, 1), "x");
    /* The end of the run writes the page held, flushes and closes. */
    EXPECT_EQ(arc_emr_buffer_page(nullptr), 0);
    f = trvtest::read_file(file);
    EXPECT_TRUE(f.substr((16 + 20) * 4096, 8192) == bytes(p20));
    std::string expect = std::string((size_t)(16 + kUnits + 8) * 4096, 'x');
    expect.replace((16 + 10) * 4096, 3 * 8192, bytes(p10) + bytes(p12) + bytes(p14));
    expect.replace((16 + 20) * 4096, 8192, bytes(p20));
    EXPECT_TRUE(f == expect);
}

TEST(EmrWriteBack, ARunKeepsItsOwnPageSize)
{
    trvtest::TempDir t;
    engine(t);
    ASSERT_FALSE(HasFatalFailure());
    trvtest::write_file(t.file("c4"), std::string((size_t)kUnits * 4096, 'x'));
    trvtest::write_file(t.file("c5"), std::string((size_t)kUnits * 4096, 'x'));
    chunk(4, 4096, 0, t.file("c4"), true);
    chunk(5, 8192, 0, t.file("c5"), true);
    auto a = page(4, 0, 4096), b = page(4, 1, 4096), c = page(5, 0, 8192);
    EXPECT_EQ(arc_emr_buffer_page(a.data()), 0);
    EXPECT_EQ(arc_emr_buffer_page(b.data()), 0);
    /* The 4 KB run goes out as two 4 KB pages when the 8 KB page comes. */
    EXPECT_EQ(arc_emr_buffer_page(c.data()), 0);
    EXPECT_EQ(arc_emr_buffer_page(nullptr), 0);
    std::string f4 = trvtest::read_file(t.file("c4"));
    EXPECT_TRUE(f4.substr(0, 8192) == bytes(a) + bytes(b));
    EXPECT_EQ(f4.substr(8192, 1), "x");
    EXPECT_TRUE(trvtest::read_file(t.file("c5")).substr(0, 8192) == bytes(c));
}

TEST(EmrWriteBack, RefusedRunsWriteNothing)
{
    trvtest::TempDir t;
    engine(t);
    ASSERT_FALSE(HasFatalFailure());
    const std::string blank((size_t)kUnits * 4096, 'x');
    trvtest::write_file(t.file("c5"), blank);
    trvtest::write_file(t.file("c6"), blank);
    chunk(5, 8192, 0, t.file("c5"), true);
    chunk(6, 4096, 0, t.file("c6"), false);
    chunk(7, 4096, 0, t.file("missing/c7"), true);
    struct Case {
        std::vector<uint8_t> p;
        int32_t count;
        int32_t rc;
        const char *logged;
    };
    const Case cases[] = {
        {page(5, 62, 8192), 1, 0, nullptr},                           /* the last page fits */
        {page(5, 64, 8192), 1, -1, "ERROR: Bad page number 5_64\n"},  /* past the end */
        {page(5, 60, 8192), 3, -1, "ERROR: Bad page number 5_60\n"},  /* its run passes the end */
        {page(5, 2, 4096), 1, -1, "ERROR: Bad page number 5_2\n"},    /* not the chunk's page size */
        {page(6, 2, 4096), 1, -2, "ERROR: Not allowed to retore to chunk 6\n"},
        {page(7, 2, 4096), 1, -3, "Invalid chunk filename"},
        {page(9, 2, 4096), 1, -1, "ERROR: Chunk structures not found\n"},
        {page(16, 2, 4096), 1, -1, "ERROR: Bad page number 16_2\n"},  /* beyond the table */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged ? c.logged : "fits");
        std::vector<uint8_t> run;
        for (int32_t i = 0; i < c.count; i++) run.insert(run.end(), c.p.begin(), c.p.end());
        EXPECT_EQ(arc_emr_write_run(run.data(), c.count), c.rc);
        if (c.logged) { EXPECT_NE(trvtest::read_file(t.file("log")).find(c.logged), std::string::npos); }
    }
    EXPECT_EQ(arc_emr_buffer_page(nullptr), 0);
    std::string f5 = trvtest::read_file(t.file("c5"));
    EXPECT_TRUE(f5.substr(0, 62 * 4096) == blank.substr(0, 62 * 4096));
    EXPECT_TRUE(f5.substr(62 * 4096) == bytes(page(5, 62, 8192)));
    EXPECT_TRUE(trvtest::read_file(t.file("c6")) == blank);
}

} // namespace
