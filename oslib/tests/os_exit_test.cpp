/*
** The process exit from another thread while the main thread waits for the
** operator's answer on standard input: the exit must not wait for the input
** stream, and buffered output must still reach its stream.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "oslib/nt_api.h"
#include "testsupport/trv_test.h"

TEST(OsExitProcess, EndsWhileAnotherThreadWaitsForInput)
{
    trvtest::ChildResult r = trvtest::run_in_child(
        []() {
            /* Standard input that stays open and silent. */
            int fds[2];
            if (pipe(fds) != 0 || dup2(fds[0], 0) < 0) return 1;
            std::thread reader([] { (void)getchar(); });
            usleep(100 * 1000); /* the reader now holds the input stream */
            printf("buffered text");
            std::thread ender([] { os_exit_process(4); });
            ender.join();
            reader.join();
            return 0;
        },
        "", 30);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "buffered text");
}
