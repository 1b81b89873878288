/* Tests of the console writer: empty texts, the 64 KB bound, streams, and
** per-thread buffers; and the progress dots a run writes as it counts pages. */
#include "kesprit/morvist/archive/arc_console.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/archive/arc_archive.h"
#include "testsupport/trv_test.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

TEST(ConsoleWriter, EmptyTextWritesNothing)
{
    trvtest::ChildResult r = trvtest::run_in_child([] {
        int rc = arc_fprintf(stdout, "%s", "");
        int rc2 = arc_fprintf(stderr, "%.0s", "hidden");
        return rc == 0 && rc2 == 0 ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(ConsoleWriter, ConsoleTextIsBoundedAt65535)
{
    trvtest::ChildResult r = trvtest::run_in_child([] {
        std::string exact(65535, 'x');
        std::string longer(70000, 'y');
        if (arc_fprintf(stdout, "%s", exact.c_str()) == 0) return 1;
        /* Unbuffered: ordering with stdio is by call, nothing held back. */
        if (arc_fprintf(stderr, "%s", longer.c_str()) == 0) return 2;
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(65535, 'x'));
    EXPECT_EQ(r.err, std::string(65535, 'y'));
}

TEST(ConsoleWriter, OtherStreamsGetTheTextUnchanged)
{
    trvtest::TempDir t;
    FILE *f = fopen(t.file("out").c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(arc_fprintf(f, "%d%% of %s", 50, "100%d"), 12);
    fclose(f);
    EXPECT_EQ(trvtest::read_file(t.file("out")), "50% of 100%d");
}

/* One dot per 12,800 pages counted, only with both status and verbose; a
** newline per 512,000 with verbose; on standard error when the archive comes
** from standard input (the console is then stderr), else on standard output.
** Morvist.ProgressDotsWithStatusAndVerbose shows the dots of a whole run. */
TEST(ProgressDots, OnePerTwelveThousandEightHundredPages)
{
    const uint32_t sv = ARC_F_STATUS | ARC_F_VERBOSE;
    const uint32_t from_stdin = ARC_F_TAPE | ARC_F_STDIO;
    struct Case {
        uint32_t flags;
        int64_t pages;
        std::string out, err;
    };
    const Case cases[] = {
        {sv, 12799, "", ""},
        {sv, 12800, ".", ""},
        {sv, 25599, ".", ""},
        {sv, 25600, "..", ""},
        {sv | from_stdin, 25600, "", ".."},
        {ARC_F_STATUS, 25600, "", ""},
        {ARC_F_VERBOSE, 25600, "", ""},
        {0, 512000, "", ""},
        {ARC_F_VERBOSE, 512000, "\n", ""},
        {sv, 512000, std::string(40, '.') + "\n", ""},
        {sv | from_stdin, 524800, "", std::string(40, '.') + "\n."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + " " + std::to_string(c.pages));
        trvtest::ChildResult r = trvtest::run_in_child([&c] {
            arc_flags = c.flags;
            arc_run_pages = 0;
            for (int64_t i = 0; i < c.pages; i++) arc_count_run_page();
            fflush(nullptr);
            return arc_run_pages == c.pages ? 0 : 1;
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(ConsoleWriter, EachThreadFormatsInItsOwnBuffer)
{
    trvtest::TempDir t;
    FILE *a = fopen(t.file("a").c_str(), "w");
    FILE *b = fopen(t.file("b").c_str(), "w");
    ASSERT_TRUE(a && b);
    auto writer = [](FILE *f, char c) {
        std::string line(1000, c);
        for (int i = 0; i < 2000; i++) arc_fprintf(f, "%s\n", line.c_str());
    };
    std::thread ta(writer, a, 'a'), tb(writer, b, 'b');
    ta.join();
    tb.join();
    fclose(a);
    fclose(b);
    std::string expect_a, expect_b;
    for (int i = 0; i < 2000; i++) {
        expect_a += std::string(1000, 'a') + "\n";
        expect_b += std::string(1000, 'b') + "\n";
    }
    EXPECT_TRUE(trvtest::read_file(t.file("a")) == expect_a);
    EXPECT_TRUE(trvtest::read_file(t.file("b")) == expect_b);
}

} // namespace
