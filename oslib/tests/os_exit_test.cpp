/*
** The process exit: from another thread while a thread holds the standard
** input stream waiting for the operator's answer, it must neither wait for
** that stream nor lose buffered output; and buffered output larger than a
** pipe holds must reach a reader that only starts reading once the exit has
** begun. Every wait here is on an event (a latch, a pipe, the child's end).
*/
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "oslib/nt_api.h"
#include "testsupport/trv_test.h"

namespace {

/* A thread that takes the standard input stream and waits on it for ever,
** as the prompt does; returns once the stream is held. Standard input
** becomes a pipe that stays open and silent. */
bool hold_standard_input(void)
{
    int fds[2];
    if (pipe(fds) != 0 || dup2(fds[0], 0) < 0) return false;
    static std::mutex m;
    static std::condition_variable cv;
    static bool held = false;
    std::thread([] {
        flockfile(stdin);
        {
            std::lock_guard<std::mutex> g(m);
            held = true;
        }
        cv.notify_all();
        (void)getc_unlocked(stdin); /* never returns: nobody writes */
    }).detach();
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [] { return held; });
    return true;
}

TEST(OsExitProcess, EndsWhileAnotherThreadHoldsTheInputStream)
{
    trvtest::ChildResult r = trvtest::run_in_child(
        []() {
            if (!hold_standard_input()) return 1;
            printf("buffered text");
            std::thread ender([] { os_exit_process(4); });
            ender.join();
            return 0;
        },
        "", 60);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "buffered text");
}

TEST(OsExitProcess, BufferedMegabyteReachesAReaderThatStartsLate)
{
    const size_t size = 1 << 20;
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        if (!hold_standard_input()) _exit(1);
        /* All of it stays in the stream's buffer until the exit. */
        static char buffer[2 << 20];
        setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        for (size_t i = 0; i < size; i++) putchar('a' + (int)(i % 26));
        (void)!write(2, "exiting\n", 8);
        os_exit_process(3);
    }
    close(out[1]);
    close(err[1]);
    ASSERT_GT(pid, 0);
    /* Nothing is read before the child has begun to exit: the pipe then
    ** fills, and the exit must wait for this reader. */
    std::string said;
    char c;
    while (said.find('\n') == std::string::npos && read(err[0], &c, 1) == 1) said += c;
    EXPECT_EQ(said, "exiting\n");
    std::string got;
    char buf[4096];
    /* Bounded: a hung child fails the test instead of hanging it. */
    for (int rounds = 0; rounds < 100000; rounds++) {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    close(out[0]);
    close(err[0]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3) << st;
    ASSERT_EQ(got.size(), size);
    for (size_t i = 0; i < size; i += 4093) ASSERT_EQ(got[i], 'a' + (int)(i % 26)) << i;
}

} // namespace
