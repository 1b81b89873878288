/*
** The XA switch driven by a transaction manager (xa_tm, a child process)
** against the built test server over loopback TCP, with the rows checked
** through SQLite on the server's database files: two threads with one
** branch each, prepared and committed or rolled back; one-phase commit and
** a read-only prepare; a cursor across suspend and resume; recovery after
** the transaction manager was killed between prepare and commit; a thread
** that ends inside its association; the server stopped under end, prepare,
** commit and rollback (XAER_RMFAIL, the process goes on, a later open to
** the restarted server works); branches ended with TMFAIL; cursors set
** aside for suspended branches when the association ends; a suspended
** branch followed by DISCONNECT; a start whose cursors cannot be set
** aside for want of memory.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "sqlclient/stmt/tests/sqli_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_session.h"
#include "testsupport/listener_child.h"
#include "testsupport/server_security.h"
#include "testsupport/sqlhosts_entry.h"
#include "testsupport/trv_paths.h"

namespace
{

const char kServer[] = "trv_t2";

/* xa_tm as a child: its lines read as they come (with a deadline, never a
** sleep), lines written to its standard input, reaped with waitpid. */
class XaTm
{
  public:
    ~XaTm()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int st;
            waitpid(pid_, &st, 0);
        }
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
    }

    bool start(const std::vector<std::string> &args)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<std::string> argv = {XA_TM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> av;
        for (auto &s : argv) av.push_back(s.data());
        av.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execv(av[0], av.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        return pid_ > 0;
    }

    /* Waits for a line that starts with prefix; false at the end of output
    ** or after 60 seconds. */
    bool wait_line(const std::string &prefix)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            size_t at = 0;
            while (at < text_.size()) {
                size_t nl = text_.find('\n', at);
                if (nl == std::string::npos) break;
                if (at >= seen_ && text_.compare(at, prefix.size(), prefix) == 0) {
                    seen_ = nl + 1;
                    return true;
                }
                at = nl + 1;
            }
            if (out_ < 0 || std::chrono::steady_clock::now() > deadline) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) continue;
            char buf[4096];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) {
                close(out_);
                out_ = -1;
            } else {
                text_.append(buf, (size_t)n);
            }
        }
    }

    void say(const std::string &line) { ASSERT_EQ(write(in_, (line + "\n").data(), line.size() + 1), (ssize_t)line.size() + 1); }

    /* Reads to the end and reaps: the exit status, -1 for a signal. */
    int finish()
    {
        while (out_ >= 0) wait_line("\x01never");
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    void kill_now()
    {
        kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
        pid_ = -1;
    }

    const std::string &text() const { return text_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string text_;
    size_t seen_ = 0;
};

class XaServer : public ::testing::Test
{
  public:
    trvtest::TempDir dir;
    trvtest::TempDir data;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    trvtest::EnvVar server{"VIZURURISERVER", kServer};
    std::vector<std::unique_ptr<trvtest::EnvVar>> cleared;
    rt_sql_state_t *state = nullptr;
    std::unique_ptr<trvtest::ListenerChild> listener;

    void SetUp() override
    {
        for (const char *v : {"VIZURURIFAILOVERTIME", "VIZURURISQLHOSTS", "VIZURURICONTIME", "VIZURURICONRETRY",
                              "OPTOFC", "OPTMSG", "DBAPICODE", "SQLIDEBUG", "VIZURURIASFDBG", "DBANSIWARN"})
            cleared.push_back(std::make_unique<trvtest::EnvVar>(v, nullptr));
        trvtest::write_host_files(dir.path());
        ASSERT_NE(rt_thread_state(), nullptr);
        state = rt_sql_state();
        ASSERT_NE(state, nullptr);
        ASSERT_NO_FATAL_FAILURE(trvtest::start_server_security(kServer));
        ASSERT_EQ(rt_asf_init(state), 0);
        ASSERT_NO_FATAL_FAILURE(start_server());

        /* xatest with rows 1 to 5, xatest2 empty */
        rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), "setup", nullptr, 0);
        ASSERT_EQ(rt_sqlca()->sqlcode, 0) << rt_sqlca()->sqlerrm;
        for (const char *sql : {"create database xatest with log", "create table t (a integer)",
                                "insert into t values (1)", "insert into t values (2)", "insert into t values (3)",
                                "insert into t values (4)", "insert into t values (5)",
                                "create database xatest2 with log", "create table t (a integer)"})
            ASSERT_EQ(rt_execute_immediate_st(sql, state), 0) << sql << " " << rt_sqlca()->sqlerrm;
        ASSERT_EQ(rt_disconnect(RT_DISC_NAMED, "setup", 0, 0), 0);
    }

    void TearDown() override
    {
        sqlitest::end_connections_and_layer();
    }

    /* The server on a port the system picks, written into kServer's entry:
    ** a restarted server gets a new one, which the next connect reads. */
    void start_server()
    {
        listener = std::make_unique<trvtest::ListenerChild>();
        ASSERT_NO_FATAL_FAILURE(trvtest::start_on_free_port(*listener, kServer, {"-D", data.path()}));
    }

    int64_t count(const char *db, const char *where)
    {
        sqlite3 *h = nullptr;
        int64_t n = -1;
        std::string path = data.path() + "/" + db + ".db";
        std::string sql = std::string("SELECT count(*) FROM t WHERE ") + where;
        if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            /* the server may still be closing a killed client's handle,
            ** whose last close checkpoints under an exclusive lock */
            sqlite3_busy_timeout(h, 60000);
            sqlite3_stmt *q = nullptr;
            if (sqlite3_prepare_v2(h, sql.c_str(), -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
                n = sqlite3_column_int64(q, 0);
            sqlite3_finalize(q);
        }
        sqlite3_close(h);
        return n;
    }

    /* Runs a scenario to its end: exit status 0 expected. */
    void run(const std::vector<std::string> &args)
    {
        XaTm tm;
        ASSERT_TRUE(tm.start(args));
        EXPECT_EQ(tm.finish(), 0) << tm.text() << listener->out() << listener->err();
    }
};

TEST_F(XaServer, TwoThreadsPrepareAndCommit)
{
    ASSERT_NO_FATAL_FAILURE(run({"twophase", "commit"}));
    EXPECT_EQ(count("xatest", "a BETWEEN 11 AND 13"), 3);
    EXPECT_EQ(count("xatest2", "a BETWEEN 21 AND 23"), 3);
}

TEST_F(XaServer, TwoThreadsPrepareAndRollBack)
{
    ASSERT_NO_FATAL_FAILURE(run({"twophase", "rollback"}));
    EXPECT_EQ(count("xatest", "a > 10"), 0);
    EXPECT_EQ(count("xatest2", "1"), 0);
}

TEST_F(XaServer, OnePhaseAndReadOnly)
{
    ASSERT_NO_FATAL_FAILURE(run({"onephase"}));
    EXPECT_EQ(count("xatest", "a = 101"), 1);
}

TEST_F(XaServer, CursorAcrossSuspendAndResume)
{
    ASSERT_NO_FATAL_FAILURE(run({"suspend"}));
}

TEST_F(XaServer, RecoveryAfterTheManagerWasKilled)
{
    {
        XaTm tm;
        ASSERT_TRUE(tm.start({"prepare-wait"}));
        ASSERT_TRUE(tm.wait_line("prepared")) << tm.text() << listener->out();
        tm.kill_now();
    }
    /* the server keeps both prepared branches once their connections end */
    ASSERT_TRUE(listener->wait_count("xa: prepared branch parked", 2)) << listener->out();
    EXPECT_EQ(count("xatest", "a > 10"), 0);
    ASSERT_NO_FATAL_FAILURE(run({"recover"}));
    EXPECT_EQ(count("xatest", "a BETWEEN 11 AND 13"), 3);
    EXPECT_EQ(count("xatest2", "a BETWEEN 21 AND 23"), 3);
}

TEST_F(XaServer, ThreadEndingInsideItsAssociationRollsBack)
{
    ASSERT_NO_FATAL_FAILURE(run({"thread-end"}));
    EXPECT_EQ(count("xatest", "a > 200"), 0);
}

TEST_F(XaServer, ThreadsEndingWhileOthersOpen)
{
    ASSERT_NO_FATAL_FAILURE(run({"threads"}));
}

TEST_F(XaServer, ServerStoppedUnderABranch)
{
    XaTm tm;
    ASSERT_TRUE(tm.start({"stop"}));
    for (const char *op : {"end", "prepare", "commit", "rollback"}) {
        SCOPED_TRACE(op);
        ASSERT_TRUE(tm.wait_line(std::string("wait ") + op + " stop")) << tm.text();
        listener->stop();
        tm.say("go");
        ASSERT_TRUE(tm.wait_line(std::string("wait ") + op + " restart")) << tm.text();
        ASSERT_NO_FATAL_FAILURE(start_server());
        tm.say("go");
    }
    EXPECT_EQ(tm.finish(), 0) << tm.text();
    EXPECT_EQ(count("xatest", "a = 301"), 0);
}

TEST_F(XaServer, BranchesEndedFailedAreRolledBack)
{
    ASSERT_NO_FATAL_FAILURE(run({"fail"}));
    EXPECT_EQ(count("xatest", "a BETWEEN 401 AND 404"), 0);
    EXPECT_EQ(count("xatest", "a = 405"), 1);
}

/* Cursors set aside for a suspended branch go with the connection: when
** the thread ends inside its association and when the server is stopped
** under it. xa_tm runs under the leak checker of the sanitizer build,
** which fails its exit status for anything left behind. */
TEST_F(XaServer, CursorsSetAsideGoWithTheConnection)
{
    XaTm tm;
    ASSERT_TRUE(tm.start({"aside"}));
    ASSERT_TRUE(tm.wait_line("wait aside stop")) << tm.text();
    listener->stop();
    tm.say("go");
    ASSERT_TRUE(tm.wait_line("wait aside restart")) << tm.text();
    ASSERT_NO_FATAL_FAILURE(start_server());
    tm.say("go");
    EXPECT_EQ(tm.finish(), 0) << tm.text();
}

/* A suspended branch with a cursor set aside, then DISCONNECT: refused
** inside the association (-701), as the close is while the branch is
** suspended; the branch ended and rolled back, the close disconnects and
** nothing is left (xa_tm's leak check at exit, in the sanitizer build). */
TEST_F(XaServer, SuspendedBranchThenDisconnect)
{
    ASSERT_NO_FATAL_FAILURE(run({"disconnect"}));
    EXPECT_EQ(count("xatest", "a = 601"), 0);
}

/* The allocation that sets cursors aside made to fail in xa_tm: the new
** branch is ended with TMFAIL, so the server rolls it back rather than
** keeping it active with no thread in it; the next branch commits. */
TEST_F(XaServer, StartThatCannotSetCursorsAside)
{
    ASSERT_NO_FATAL_FAILURE(run({"nomem"}));
    EXPECT_EQ(count("xatest", "a = 501"), 1);
}

/* USER= and PASSWD= of the open string are the connection's login: the
** server's check sees that user (an account of this host, which the
** check lets a server running as the administrator log on), and a user
** the check refuses fails the open with the connect's -951, nothing
** written. A password without a user is refused before any connect. */
TEST_F(XaServer, OpenStringUserIsTheConnectionsLogin)
{
    ASSERT_NO_FATAL_FAILURE(run({"login", std::string("DB=xatest@") + kServer + ";USER=nobody;PASSWD=any", "0"}));
    EXPECT_TRUE(listener->wait_for("accepted: user nobody,")) << listener->out();
    EXPECT_EQ(count("xatest", "a = 301"), 1);

    XaTm tm;
    ASSERT_TRUE(tm.start({"login", "DB=xatest;USER=trv_nosuch_user;PASSWD=pw", "-3"}));
    EXPECT_EQ(tm.finish(), 0) << tm.text() << listener->out();
    EXPECT_NE(tm.text().find("open -3 sqlcode -951\n"), std::string::npos) << tm.text();
    EXPECT_TRUE(listener->wait_for("rejected: -951\n")) << listener->out();

    XaTm bare;
    ASSERT_TRUE(bare.start({"login", "DB=xatest;PASSWD=pw", "-5"}));
    EXPECT_EQ(bare.finish(), 0) << bare.text();
    EXPECT_EQ(count("xatest", "a = 301"), 1);
}

} // namespace
