/*
** The client file helpers over real files in a temporary directory: text
** mode joining carriage return and line feed also across reads of any
** size, binary mode leaving the bytes alone, the open for writing, and the
** failures with the sqlcode each leaves.
*/
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "oslib/os_file.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "testsupport/trv_cat.h"
#include "testsupport/trv_test.h"

namespace
{

class RtFile : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;

    void SetUp() override
    {
        ASSERT_NE(rt_thread_state(), nullptr);
        rt_clear_sqlca(rt_sql_state());
    }
    int32_t sqlcode() { return rt_sqlca()->sqlcode; }

    /* Everything the file gives in reads of chunk bytes; fails the test
    ** when a read fails or delivers more than asked. */
    std::string read_all(int32_t fd, int32_t chunk)
    {
        std::string out;
        char buf[64];
        for (int i = 0; i < 1000; i++) {
            int32_t n = -1;
            EXPECT_EQ(rt_file_read(fd, buf, chunk, &n), 0);
            EXPECT_GE(n, 0);
            EXPECT_LE(n, chunk);
            if (n <= 0) return out;
            out.append(buf, (size_t)n);
        }
        ADD_FAILURE() << "no end of file";
        return out;
    }
};

/* Each pair of carriage return and line feed reads as a line feed, a lone
** carriage return (also the last byte) stays, and a run of carriage
** returns loses only the one before the line feed, whatever the size of
** the reads, so the pairs fall on every read boundary. */
TEST_F(RtFile, TextModeJoinsPairsAcrossReads)
{
    const std::string raw = "a\r\nbc\r\r\nd\re\r\n\r\n\n\rf\r\r\r\ng\r";
    const std::string text = "a\nbc\r\nd\re\n\n\n\rf\r\r\ng\r";
    std::string path = dir.file("t.txt");
    trvtest::write_file(path, raw);
    for (int32_t chunk = 1; chunk <= 32; chunk++) {
        SCOPED_TRACE(chunk);
        int32_t fd = rt_file_open(path.c_str(), 1);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(rt_file_text_mode(fd), 0);
        EXPECT_EQ(read_all(fd, chunk), text);
        EXPECT_EQ(rt_file_close(fd), 0);
    }
    EXPECT_EQ(sqlcode(), 0);
}

/* Without text mode the bytes come as they are; a descriptor number used
** again after a text-mode file was closed reads in binary mode. */
TEST_F(RtFile, BinaryModeAndReusedDescriptors)
{
    const std::string raw = "x\r\ny\r";
    std::string path = dir.file("b.bin");
    trvtest::write_file(path, raw);
    int32_t fd = rt_file_open((path + "   ").c_str(), 1);
    ASSERT_GE(fd, 0) << "trailing blanks are cut";
    ASSERT_EQ(rt_file_text_mode(fd), 0);
    EXPECT_EQ(read_all(fd, 3), "x\ny\r");
    ASSERT_EQ(rt_file_close(fd), 0);
    int32_t again = rt_file_open(path.c_str(), 1);
    ASSERT_GE(again, 0);
    EXPECT_EQ(read_all(again, 3), raw);
    EXPECT_EQ(rt_file_close(again), 0);
}

/* Threads reading text-mode files at once each get their own file's text:
** the descriptors' modes and read-ahead bytes are kept apart. */
TEST_F(RtFile, ThreadsReadTheirOwnFiles)
{
    constexpr int kThreads = 4;
    std::vector<std::string> paths, texts;
    for (int t = 0; t < kThreads; t++) {
        std::string raw, text;
        for (int i = 0; i < 50; i++) {
            raw += std::string(1 + (i + t) % 5, (char)('a' + t)) + "\r\n";
            text += std::string(1 + (i + t) % 5, (char)('a' + t)) + "\n";
        }
        paths.push_back(dir.file(trvtest::cat("t", t)));
        texts.push_back(text);
        trvtest::write_file(paths.back(), raw);
    }
    std::latch start(kThreads);
    std::vector<std::string> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < 20; round++) {
                int32_t fd = rt_file_open(paths[t].c_str(), 1);
                if (fd < 0 || rt_file_text_mode(fd) != 0) return;
                std::string out;
                char buf[7];
                int32_t n = 0;
                for (int i = 0; i < 1000 && rt_file_read(fd, buf, (int32_t)sizeof buf, &n) == 0 && n > 0; i++)
                    out.append(buf, (size_t)n);
                rt_file_close(fd);
                got[t] = out;
                if (out != texts[t]) return;
            }
        });
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(got[t], texts[t]) << t;
}

/* For writing, a file is created, or an existing one truncated. */
TEST_F(RtFile, OpenForWriting)
{
    std::string path = dir.file("w.out");
    int32_t fd = rt_file_open(path.c_str(), 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(os_file_write(fd, "hello", 5), 5);
    EXPECT_EQ(rt_file_close(fd), 0);
    EXPECT_EQ(std::filesystem::file_size(path), 5u);
    fd = rt_file_open(path.c_str(), 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(rt_file_close(fd), 0);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

/* The failures and the sqlcode each leaves. */
TEST_F(RtFile, Failures)
{
    struct Row {
        const char *what;
        std::string name;
        int32_t for_reading;
        int32_t code;
    };
    std::filesystem::create_directory(dir.file("d"));
    Row opens[] = {
        {"name of 261 bytes", std::string(261, 'n'), 1, -466},
        {"name of 260 bytes and blanks, missing", std::string(260, 'n') + "  ", 1, -461},
        {"all blank", "   ", 1, -466},
        {"empty", "", 0, -466},
        {"missing file", dir.file("none"), 1, -461},
        {"missing directory for writing", dir.file("none/w"), 0, -461},
    };
    for (const Row &row : opens) {
        SCOPED_TRACE(row.what);
        rt_clear_sqlca(rt_sql_state());
        EXPECT_EQ(rt_file_open(row.name.c_str(), row.for_reading), -1);
        EXPECT_EQ(sqlcode(), row.code);
    }
    rt_clear_sqlca(rt_sql_state());
    EXPECT_EQ(rt_file_open(nullptr, 1), -1);
    EXPECT_EQ(sqlcode(), -466);

    /* a directory opens for reading, but cannot be read */
    rt_clear_sqlca(rt_sql_state());
    int32_t fd = rt_file_open(dir.file("d").c_str(), 1);
    ASSERT_GE(fd, 0);
    char buf[8];
    int32_t n = 5;
    EXPECT_EQ(rt_file_read(fd, buf, sizeof buf, &n), -463);
    EXPECT_EQ(n, 0) << "no bytes on failure";
    EXPECT_EQ(sqlcode(), -463);
    EXPECT_EQ(rt_file_close(fd), 0);

    /* a descriptor that is not open cannot be closed (not the one just
    ** closed: another file of the process may have its number by now) */
    rt_clear_sqlca(rt_sql_state());
    EXPECT_EQ(rt_file_close(-1), -462);
    EXPECT_EQ(sqlcode(), -462);
    rt_clear_sqlca(rt_sql_state());
    EXPECT_EQ(rt_file_read(-1, buf, sizeof buf, &n), -463);
    EXPECT_EQ(rt_file_read(-1, buf, -1, &n), -463);
}

} // namespace
