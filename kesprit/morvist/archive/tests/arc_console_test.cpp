/* Tests of the console writer: empty texts, the 64 KB bound, streams, and
** per-thread buffers. */
#include "kesprit/morvist/archive/arc_console.h"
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
