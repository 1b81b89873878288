/* Tests of the restore-filter library over real filter programs: the
** distribution's gzip and small shell filters of our own, fed by a real
** device-I/O thread. Nothing waits by the clock: the library's own waits
** (thread and process handles) and the pipes order everything. */
#include "kesprit/morvist/archive/filterlib.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kesprit/morvist/archive/msg_file.h"
#include "testsupport/trv_test.h"

namespace {

/* What the device-I/O routine feeds, and what happened to it. */
struct Feed {
    std::string data;
    size_t block = 4096;
    int last_rc = 0;
    size_t fed = 0;
};

int feed_routine(int32_t id, void *arg)
{
    auto *f = static_cast<Feed *>(arg);
    while (f->fed < f->data.size()) {
        size_t n = std::min(f->block, f->data.size() - f->fed);
        f->last_rc = write_to_filter(id, f->data.data() + f->fed, (DWORD)n);
        if (f->last_rc != 0) return f->last_rc == 109 ? 0 : -1;
        f->fed += n;
    }
    return 0;
}

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (char &c : s) {
        x = x * 1103515245u + 12345u;
        c = (char)(x >> 16);
    }
    return s;
}

std::string script(const trvtest::TempDir &t, const std::string &name, const std::string &body)
{
    std::string path = t.file(name);
    trvtest::write_file(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

std::string gzip_of(const trvtest::TempDir &t, const std::string &data)
{
    trvtest::write_file(t.file("plain"), data);
    trvtest::ChildResult r = trvtest::run_program({"/bin/sh", "-c", "gzip -c < " + t.file("plain")});
    EXPECT_EQ(r.status, 0);
    return r.out;
}

/* Reads the filter's output in blocks of `block`; every block but the last
** must be full. */
std::string read_all(int32_t id, size_t block, size_t stop_after = SIZE_MAX)
{
    std::string out;
    std::vector<char> buf(block);
    for (;;) {
        DWORD got = 0;
        EXPECT_EQ(read_from_filter(id, buf.data(), (DWORD)block, &got), 0);
        out.append(buf.data(), got);
        if (got < block || out.size() >= stop_after) break;
    }
    return out;
}

struct Row {
    const char *what;
    std::string command;      /* filled per row */
    std::string input;        /* fed by the device-I/O thread */
    size_t stop_after;        /* the parent stops reading after this much */
    std::string expect;       /* the output read (prefix when stopped early) */
    int destroy_rc;
    const char *error_text;   /* expected in the last error text, or null */
};

TEST(FilterLib, RealFiltersThroughTheDeviceThread)
{
    trvtest::TempDir t;
    const std::string data = pattern(300000);
    const std::string gz = gzip_of(t, data);
    std::string corrupt = gz;
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0x55;
    const std::string copy = script(t, "copy.sh", "exec cat\n");
    const std::string head = script(t, "head.sh", "exec head -c 5000\n");
    const std::string fail = script(t, "fail.sh", "cat\nexit 3\n");
    const std::string lots = script(t, "lots.sh", "cat > /dev/null\nhead -c 5000000 /dev/zero\n");

    Row rows[] = {
        {"gzip restores what gzip wrote", "gzip -dc", gz, SIZE_MAX, data, 0, nullptr},
        {"a copying filter of ours", copy, data, SIZE_MAX, data, 0, nullptr},
        {"a filter that ends early: the bytes so far", head, data, SIZE_MAX, data.substr(0, 5000), 0, nullptr},
        {"a filter that fails after its output", fail, data, SIZE_MAX, data, -1, "ended with code 3"},
        {"gzip on a corrupt stream fails the data", "gzip -dc", corrupt, SIZE_MAX, "", -1, "ended with code"},
        {"the parent stops early: no failure", lots, "x", 65536, std::string(65536, '\0'), 0, nullptr},
    };
    for (Row &r : rows) {
        SCOPED_TRACE(r.what);
        Feed feed;
        feed.data = r.input;
        int32_t id = -1;
        ASSERT_EQ(create_filter(FILTER_TYPE_RESTORE, 0, 0, 65536, r.command.c_str(), feed_routine, &feed, &id), 0)
            << filter_error_text();
        const size_t block = 32768;
        std::string out = read_all(id, block, r.stop_after);
        filtercb *cb = filtercb_of(id);
        ASSERT_NE(cb, nullptr);
        uint64_t read_count = cb->bytes_read;
        EXPECT_EQ(read_count, out.size());
        EXPECT_EQ(destroy_filter(id), r.destroy_rc);
        if (r.error_text != nullptr) {
            EXPECT_NE(strstr(filter_error_text(), r.error_text), nullptr) << filter_error_text();
            EXPECT_NE(strstr(filter_error_text(), r.command.c_str()), nullptr) << filter_error_text();
        }
        if (r.stop_after == SIZE_MAX && r.destroy_rc == 0) {
            EXPECT_EQ(out, r.expect);
        } else if (r.stop_after != SIZE_MAX) {
            EXPECT_EQ(out.substr(0, r.expect.size()), r.expect);
        }
        if (r.command == head) {
            /* The filter left early: the device thread met the broken pipe. */
            EXPECT_EQ(feed.last_rc, 109);
            EXPECT_LT(feed.fed, feed.data.size());
        }
        if (r.command == copy) {
            EXPECT_EQ(feed.fed, data.size());
        }
        EXPECT_EQ(filtercb_of(id), nullptr);
    }
}

TEST(FilterLib, CountersBothWays)
{
    trvtest::TempDir t;
    const std::string copy = script(t, "copy.sh", "exec cat\n");
    Feed feed;
    feed.data = pattern(10000);
    feed.block = 1000;
    int32_t id;
    ASSERT_EQ(create_filter(FILTER_TYPE_RESTORE, 0, 0, 4096, copy.c_str(), feed_routine, &feed, &id), 0);
    filtercb *cb = filtercb_of(id);
    std::string out = read_all(id, 4000);
    EXPECT_EQ(out, feed.data);
    EXPECT_EQ(write_to_filter(id, "x", 0), 0); /* a count of 0 writes and counts nothing */
    /* Three full blocks of 4000 would be 12000: the third read is short. */
    EXPECT_EQ(cb->blocks_read, 3u);
    EXPECT_EQ(cb->bytes_read, 10000u);
    EXPECT_EQ(destroy_filter(id), 0);
    /* The writing counters belong to the device thread: read after it ended. */
    EXPECT_EQ(cb->blocks_written, 10u);
    EXPECT_EQ(cb->bytes_written, 10000u);
}

TEST(FilterLib, FilterRunsInAProcessGroupOfItsOwn)
{
    trvtest::TempDir t;
    const std::string pg = script(t, "pg.sh", "cut -d' ' -f5 /proc/$$/stat > \"$1\"\nexec cat\n");
    Feed feed;
    feed.data = "abc";
    int32_t id;
    std::string cmd = pg + " " + t.file("pgid");
    ASSERT_EQ(create_filter(FILTER_TYPE_RESTORE, 0, 0, 4096, cmd.c_str(), feed_routine, &feed, &id), 0);
    EXPECT_EQ(read_all(id, 4096), "abc");
    EXPECT_EQ(destroy_filter(id), 0);
    std::string pgid = trvtest::read_file(t.file("pgid"));
    ASSERT_FALSE(pgid.empty());
    EXPECT_NE(std::stol(pgid), (long)getpgrp());
}

int idle_routine(int32_t, void *) { return 0; }

TEST(FilterLib, RefusalsChangeNothing)
{
    trvtest::TempDir t;
    ASSERT_EQ(start_filter_trace(t.file("trace").c_str(), 0), 0);
    /* Bad ids: never a block out of the array, never a count below zero. */
    for (int32_t bad : {-1, 16, 1000, 3}) {
        EXPECT_EQ(destroy_filter(bad), -1);
        EXPECT_EQ(write_to_filter(bad, "x", 1), -1);
        DWORD got;
        char c;
        EXPECT_EQ(read_from_filter(bad, &c, 1, &got), -1);
        EXPECT_EQ(filtercb_of(bad), nullptr);
        EXPECT_EQ(close_all_pipes(bad), -1);
    }
    /* A command line longer than its buffer is refused, never cut. */
    std::string longcmd = "/bin/cat " + std::string(270, 'a');
    int32_t id = -1;
    EXPECT_EQ(create_filter(FILTER_TYPE_RESTORE, 0, 0, 4096, longcmd.c_str(), idle_routine, nullptr, &id), -1);
    /* The error text keeps what its 256 bytes hold. */
    EXPECT_EQ(std::string(filter_error_text()), ("Could not start the filter process '" + longcmd).substr(0, 255));
    EXPECT_EQ(create_filter(FILTER_TYPE_RESTORE, 0, 0, 4096, "/bin/cat", nullptr, nullptr, &id), -1);
    EXPECT_STREQ(filter_error_text(), "Main function pointer for TAPE I/O child cannot be NULL.");
    EXPECT_EQ(create_filter(FILTER_TYPE_RESTORE, 0, 0, 4096, "/no/such/filter", idle_routine, nullptr, &id), -1);
    EXPECT_STREQ(filter_error_text(), "Could not start the filter process '/no/such/filter'.\n");

    /* Sixteen at once; the seventeenth is refused with both texts. */
    std::vector<int32_t> ids;
    for (int i = 0; i < 16; i++) {
        ASSERT_EQ(create_filter(6, 0, 0, 4096, nullptr, idle_routine, nullptr, &id), 0) << i;
        ids.push_back(id);
    }
    EXPECT_EQ(create_filter(6, 0, 0, 4096, nullptr, idle_routine, nullptr, &id), -1);
    EXPECT_STREQ(filter_error_text(), "Cannot get a new filter control block.");
    for (int32_t i : ids) EXPECT_EQ(destroy_filter(i), 0);
    EXPECT_EQ(destroy_filter(ids[0]), -1); /* a second destroy changes nothing */
    ASSERT_EQ(create_filter(6, 0, 0, 4096, nullptr, idle_routine, nullptr, &id), 0);
    EXPECT_EQ(destroy_filter(id), 0);

    std::string trace = trvtest::read_file(t.file("trace"));
    EXPECT_NE(trace.find("get_empty_filtercb: Amount of filters (16) exceeded maximum allowed."), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("create_filter: Cannot get a new filter control block."), std::string::npos);
    /* Level 0 writes only errors: no entry lines. */
    EXPECT_EQ(trace.find("create_filter: enter"), std::string::npos);
}

TEST(FilterLib, TraceLevelTwoWritesEntryLinesFromBothThreads)
{
    trvtest::TempDir t;
    const std::string copy = script(t, "copy.sh", "exec cat\n");
    ASSERT_EQ(start_filter_trace(t.file("trace").c_str(), 2), 0);
    Feed feed;
    feed.data = "payload";
    int32_t id;
    ASSERT_EQ(create_filter(FILTER_TYPE_RESTORE, 0, 0, 4096, copy.c_str(), feed_routine, &feed, &id), 0);
    EXPECT_EQ(read_all(id, 4096), "payload");
    EXPECT_EQ(destroy_filter(id), 0);
    /* Back to level 0 for the tests that follow. */
    ASSERT_EQ(start_filter_trace(t.file("trace0").c_str(), 0), 0);
    std::string trace = trvtest::read_file(t.file("trace"));
    EXPECT_NE(trace.find("filter        create_filter: enter"), std::string::npos) << trace;
    EXPECT_NE(trace.find("filter TAPEIO reset_filter_trace: Reset filter in"), std::string::npos) << trace;
    EXPECT_NE(trace.find("filter TAPEIO thread_init_function: process"), std::string::npos) << trace;
    EXPECT_NE(trace.find("destroy_filter: return 0 (0x00)"), std::string::npos) << trace;
    /* 135 lines (details) are below level 2's threshold of 136. */
    EXPECT_EQ(trace.find("writepipe handles"), std::string::npos) << trace;
}

TEST(FilterLib, CommandLineWords)
{
    char err[128];
    int32_t n = -1;
    char **words = nullptr;
    ASSERT_EQ(parse_cmdline("  gzip  -dc 'a b' x'y z'w  ", &n, &words, err), 0);
    ASSERT_EQ(n, 4);
    EXPECT_STREQ(words[0], "gzip");
    EXPECT_STREQ(words[1], "-dc");
    EXPECT_STREQ(words[2], "'a b'");
    EXPECT_STREQ(words[3], "x'y z'w");
    EXPECT_EQ(words[4], nullptr);
    free_cmdline(&n, &words);
    EXPECT_EQ(words, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(parse_cmdline("x", &n, nullptr, err), -1);
    EXPECT_NE(strstr(err, "Error: pointer is NULL ("), nullptr);
}

} // namespace
