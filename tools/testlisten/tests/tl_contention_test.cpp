/*
** Two processes on one database file: the built testlisten serving a
** client process over loopback TCP while another process (this test,
** through SQLite's own C API) holds the file's lock for a moment, as the
** last close of a database does while it checkpoints its log. The
** server's opening of the database waits the lock out instead of refusing
** the connect with -289/-154.
**
** Distrusts timing: the lock is released only once the server logged the
** open it is about to make, and every wait on the child is a read of its
** output with a deadline.
*/
#include "tools/testlisten/tests/tl_loopback_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

extern char **environ;

namespace
{

/* The loopback fixture under a suite name of this file's own (a suite's
** tests must share one fixture class). */
class TlContention : public TlLoopback
{
};

/* A child process of this test program running one disabled test, with
** extra environment; its standard output read line by line. */
class TestChild
{
  public:
    ~TestChild()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int st;
            waitpid(pid_, &st, 0);
        }
        if (out_ >= 0) close(out_);
    }
    bool start(const std::string &test, const std::vector<std::string> &env)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<std::string> envs = env;
        for (char **e = environ; *e != nullptr; e++) envs.push_back(*e);
        std::vector<char *> ev;
        for (auto &e : envs) ev.push_back(e.data());
        ev.push_back(nullptr);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=" + test, disabled = "--gtest_also_run_disabled_tests";
        char *av[] = {self.data(), filter.data(), disabled.data(), nullptr};
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            int null = open("/dev/null", O_RDONLY);
            if (null >= 0) dup2(null, 0);
            execve(av[0], av, ev.data());
            _exit(127);
        }
        close(out[1]);
        if (pid < 0) {
            close(out[0]);
            return false;
        }
        pid_ = pid;
        out_ = out[0];
        return true;
    }
    /* Reads until the output holds text or ends (a minute at most). */
    bool wait_for(const std::string &text)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (said_.find(text) == std::string::npos) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                           .count();
            pollfd p = {out_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) return false;
            char buf[512];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            said_.append(buf, (size_t)n);
        }
        return true;
    }
    /* Waits for the child's end: its exit status, -1 for a signal. */
    int reap()
    {
        int st = 0;
        if (pid_ <= 0 || waitpid(pid_, &st, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    const std::string &said() const { return said_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string said_;
};

/* A child's client side: its SQL state, security and connection layer,
** for connecting to kServer as the parent set it up. */
void child_client(rt_sql_state_t **state)
{
    ASSERT_NE(rt_thread_state(), nullptr);
    *state = rt_sql_state();
    ASSERT_NE(*state, nullptr);
    ASSERT_NO_FATAL_FAILURE(trvtest::start_server_security(kServer));
    ASSERT_EQ(rt_asf_init(*state), 0);
}

/* The child half of ConnectWaitsOutAnotherProcessLock (run by it only):
** connects to the database the parent names, inserts one row and says
** what each step answered. */
TEST(TlContentionChild, DISABLED_ConnectAndInsert)
{
    const char *db = getenv("TL_CONTENTION_DB");
    ASSERT_NE(db, nullptr);
    rt_sql_state_t *state = nullptr;
    ASSERT_NO_FATAL_FAILURE(child_client(&state));
    rt_connect(0, RT_CONNECT_NAMED, (std::string(db) + "@" + kServer).c_str(), "c", nullptr, 0);
    printf("child: connect %d\n", (int)rt_sqlca()->sqlcode);
    fflush(stdout);
    if (rt_sqlca()->sqlcode == 0) {
        TlWireClient w(state);
        TlwReply r = w.run("insert into t values (2)");
        printf("child: insert %d %d\n", (int)r.sqlcode, (int)r.isam);
        rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
    }
    printf("child: done\n");
    fflush(stdout);
    _exit(0);
}

/* The rows of table t in the database file at path, in order. */
std::string rows_of(const std::string &path)
{
    sqlite3 *h = nullptr;
    std::string rows = "(none)";
    if (sqlite3_open(path.c_str(), &h) == SQLITE_OK) {
        sqlite3_busy_timeout(h, 60000);
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT group_concat(a) FROM (SELECT a FROM t ORDER BY a)", -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW && sqlite3_column_text(q, 0) != nullptr)
            rows = (const char *)sqlite3_column_text(q, 0);
        sqlite3_finalize(q);
    }
    sqlite3_close(h);
    return rows;
}

/* A client process connects to a database whose file another process
** holds locked (exclusively, as the last close holds it while it
** checkpoints); the server's open waits until the lock goes, and the
** connect and an insert then succeed. The lock mode (NOT WAIT) governs the
** statements, not the opening of the database. */
TEST_F(TlContention, ConnectWaitsOutAnotherProcessLock)
{
    ASSERT_NO_FATAL_FAILURE(listen());
    connect(std::string("@") + kServer, "setup");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
    TlWireClient w(state);
    ASSERT_TRUE(w.run("create database race with log").done);
    ASSERT_TRUE(w.run("create table t (a integer)").done);
    ASSERT_TRUE(w.run("insert into t values (1)").done);
    ASSERT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 0, 0), 0);
    ASSERT_TRUE(listener.wait_for("released\n")) << listener.out();

    /* the other process's lock: exclusive locking of the WAL file, taken
    ** by a read and kept until the handle closes */
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(db_file("race").c_str(), &holder), SQLITE_OK);
    sqlite3_busy_timeout(holder, 60000);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM t; COMMIT",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(holder);

    TestChild child;
    ASSERT_TRUE(child.start("TlContentionChild.DISABLED_ConnectAndInsert", {"TL_CONTENTION_DB=race"}));
    /* the server has read the connect and goes on to open the file */
    bool opening = listener.wait_for("database race\n");
    sqlite3_close(holder);
    ASSERT_TRUE(opening) << listener.out();
    EXPECT_TRUE(child.wait_for("child: done\n")) << child.said();
    EXPECT_EQ(child.reap(), 0);
    EXPECT_NE(child.said().find("child: connect 0\n"), std::string::npos) << child.said() << listener.out();
    EXPECT_NE(child.said().find("child: insert 0 0\n"), std::string::npos) << child.said();
    EXPECT_EQ(rows_of(db_file("race")), "1,2");
    EXPECT_EQ(listener.stop(), 0);
}

/* Two client processes and the server's sessions on one database: each
** connects, inserts and leaves while the other does the same, so that one
** session's last close of the file meets the other's open, many times
** over. Every connect and every insert (the insert waits up to its lock
** mode) goes in. */
TEST(TlContentionChild, DISABLED_ConnectInsertLeaveRepeatedly)
{
    const char *db = getenv("TL_CONTENTION_DB");
    const char *from = getenv("TL_CONTENTION_FROM");
    ASSERT_NE(db, nullptr);
    ASSERT_NE(from, nullptr);
    rt_sql_state_t *state = nullptr;
    ASSERT_NO_FATAL_FAILURE(child_client(&state));
    int failures = 0;
    int base = atoi(from);
    for (int i = 0; i < 40; i++) {
        rt_connect(0, RT_CONNECT_NAMED, (std::string(db) + "@" + kServer).c_str(), "c", nullptr, 0);
        if (rt_sqlca()->sqlcode != 0) {
            printf("child: connect %d\n", (int)rt_sqlca()->sqlcode);
            failures++;
            continue;
        }
        TlWireClient w(state);
        TlwReply r = w.run("set lock mode to wait 60");
        if (r.done) r = w.run("insert into t values (" + std::to_string(base + i) + ")");
        if (!r.done) {
            printf("child: insert %d %d\n", (int)r.sqlcode, (int)r.isam);
            failures++;
        }
        rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
    }
    printf("child: failures %d\n", failures);
    fflush(stdout);
    _exit(0);
}

TEST_F(TlContention, TwoProcessesConnectAndLeaveOneDatabase)
{
    ASSERT_NO_FATAL_FAILURE(listen());
    connect(std::string("@") + kServer, "setup");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
    TlWireClient w(state);
    ASSERT_TRUE(w.run("create database churn with log").done);
    ASSERT_TRUE(w.run("create table t (a integer)").done);
    ASSERT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 0, 0), 0);

    TestChild a, b;
    ASSERT_TRUE(a.start("TlContentionChild.DISABLED_ConnectInsertLeaveRepeatedly",
                        {"TL_CONTENTION_DB=churn", "TL_CONTENTION_FROM=1000"}));
    ASSERT_TRUE(b.start("TlContentionChild.DISABLED_ConnectInsertLeaveRepeatedly",
                        {"TL_CONTENTION_DB=churn", "TL_CONTENTION_FROM=2000"}));
    EXPECT_TRUE(a.wait_for("child: failures ")) << a.said();
    EXPECT_TRUE(b.wait_for("child: failures ")) << b.said();
    EXPECT_EQ(a.reap(), 0);
    EXPECT_EQ(b.reap(), 0);
    EXPECT_NE(a.said().find("child: failures 0\n"), std::string::npos) << a.said();
    EXPECT_NE(b.said().find("child: failures 0\n"), std::string::npos) << b.said();

    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open(db_file("churn").c_str(), &h), SQLITE_OK);
    sqlite3_busy_timeout(h, 60000);
    sqlite3_stmt *q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT count(*), count(DISTINCT a) FROM t", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 80);
    EXPECT_EQ(sqlite3_column_int(q, 1), 80);
    sqlite3_finalize(q);
    sqlite3_close(h);
    EXPECT_EQ(listener.stop(), 0);
}

} // namespace
