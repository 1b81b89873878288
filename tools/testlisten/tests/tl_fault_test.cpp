/*
** The fault switch (-F): its lines read against statement texts (a table
** of cases on the switch alone), then the built testlisten over loopback
** TCP answering the codes no real condition of it produces (-458, -564,
** -710) at the step each line names, re-reading the file a test replaces
** while the server runs, DROP ending the connection with its
** transaction rolled back, and STALL holding a run (a statement or the
** k-th COMMIT WORK) until a killed client's connection ends.
*/
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "sqlclient/stmt/rt_txn.h"

#include "tools/testlisten/tests/tl_loopback_fixture.h"

namespace
{

using testlisten::TlFault;
using testlisten::TlFaultStep;
using testlisten::TlFaultSwitch;

/* Replaces the file whole, as tests must (the server reads it any time). */
void write_by_rename(const std::string &path, const std::string &text)
{
    trvtest::write_file(path + ".new", text);
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

TEST(TlFaultSwitch, NormalText)
{
    EXPECT_EQ(TlFaultSwitch::normal_text("  SELECT {+AVOID_FULL(t)}  a\n\tFROM   T -- why\n WHERE b = 'X  Y'"),
              "select a from t where b = 'x y'") << "blanks collapsed everywhere, quoted texts too";
    EXPECT_EQ(TlFaultSwitch::normal_text("insert/* c */into t"), "insert into t");
    EXPECT_EQ(TlFaultSwitch::normal_text("a \"{not a comment}\" b"), "a \"{not a comment}\" b");
}

TEST(TlFaultSwitch, LinesTakeTheirRunsAtTheirSteps)
{
    trvtest::TempDir d;
    std::string path = d.file("faults");
    TlFaultSwitch sw(path);
    TlFault f;
    EXPECT_FALSE(sw.take("insert into t values (1)", TlFaultStep::RUN, &f)) << "no file: no faults";
    write_by_rename(path, "# comment\n"
                          "\"INSERT  into t\" -458 -12 2\n"
                          "\"select a from t\" FETCH -564\n"
                          "update PREPARE -710 0\n"
                          "\"delete from t\" DROP\n"
                          "LOWRITE 1000 -9810 1\n"
                          "bad line here\n"
                          "x -1 2 3 SKIP\n");
    struct Case {
        const char *text;
        TlFaultStep step;
        bool strikes;
        int sqlcode, isam;
        bool drop;
    } cases[] = {
        {"insert into t values (1)", TlFaultStep::PREPARE, false, 0, 0, false},
        {"insert into t values (1)", TlFaultStep::RUN, true, -458, -12, false},
        {"insert into t values (2)", TlFaultStep::RUN, true, -458, -12, false},
        {"insert into t values (3)", TlFaultStep::RUN, false, 0, 0, false},
        {"select a from t", TlFaultStep::RUN, false, 0, 0, false},
        {"select a from t", TlFaultStep::FETCH, true, -564, 0, false},
        {"select a from t", TlFaultStep::FETCH, false, 0, 0, false},
        {"update t set a = 1", TlFaultStep::PREPARE, true, -710, 0, false},
        {"delete from t", TlFaultStep::PREPARE, false, 0, 0, false},
        {"delete from t where a = 1", TlFaultStep::RUN, true, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        TlFault got;
        ASSERT_EQ(sw.take(c.text, c.step, &got), c.strikes);
        if (!c.strikes) continue;
        EXPECT_EQ(got.sqlcode, c.sqlcode);
        EXPECT_EQ(got.isam, c.isam);
        EXPECT_EQ(got.drop, c.drop);
    }
    int64_t bytes = 0;
    int32_t code = 0;
    ASSERT_TRUE(sw.take_lowrite(&bytes, &code));
    EXPECT_EQ(bytes, 1000);
    EXPECT_EQ(code, -9810);
    EXPECT_FALSE(sw.take_lowrite(&bytes, &code)) << "its one run is taken";
    /* a line with an option this server does not know is not read */
    EXPECT_FALSE(sw.take("x", TlFaultStep::RUN, &f));
    /* SKIP N: the first N matching runs go through, then COUNT fail */
    write_by_rename(path, "\"insert into u\" -239 0 2 SKIP 3\n"
                          "\"delete from u\" DROP 1 SKIP 1\n"
                          "\"select b\" FETCH -244 SKIP 0\n"
                          "LOWRITE 10 -9810 SKIP 1\n"
                          "y -1 SKIP\n"
                          "z -1 SKIP -1\n");
    const bool insert_runs[] = {false, false, false, true, true, false};
    for (int n = 0; n < 6; n++) {
        SCOPED_TRACE(n);
        TlFault got;
        EXPECT_EQ(sw.take("insert into u values (1)", TlFaultStep::RUN, &got), insert_runs[n]);
        if (insert_runs[n]) {
            EXPECT_EQ(got.sqlcode, -239);
        }
    }
    EXPECT_FALSE(sw.take("delete from u", TlFaultStep::RUN, &f));
    EXPECT_TRUE(sw.take("delete from u", TlFaultStep::RUN, &f));
    EXPECT_TRUE(f.drop);
    EXPECT_TRUE(sw.take("select b from u", TlFaultStep::FETCH, &f));
    EXPECT_FALSE(sw.take_lowrite(&bytes, &code));
    EXPECT_TRUE(sw.take_lowrite(&bytes, &code));
    EXPECT_FALSE(sw.take("y", TlFaultStep::RUN, &f)) << "SKIP without its number: not read";
    EXPECT_FALSE(sw.take("z", TlFaultStep::RUN, &f)) << "a negative skip: not read";
    /* STALL strikes at the run step only, with its pattern as written */
    write_by_rename(path, "\"Commit  Work\" STALL SKIP 1\n"
                          "hold STALL 2\n");
    EXPECT_FALSE(sw.take("commit work", TlFaultStep::RUN, &f)) << "skipped";
    EXPECT_FALSE(sw.take("commit work", TlFaultStep::PREPARE, &f));
    ASSERT_TRUE(sw.take("commit work", TlFaultStep::RUN, &f));
    EXPECT_TRUE(f.stall);
    EXPECT_FALSE(f.drop);
    EXPECT_EQ(f.pattern, "Commit  Work");
    EXPECT_FALSE(sw.take("commit work", TlFaultStep::RUN, &f)) << "its one run is taken";
    EXPECT_TRUE(sw.take("select hold", TlFaultStep::RUN, &f));
    EXPECT_TRUE(sw.take("select hold", TlFaultStep::RUN, &f));
    EXPECT_FALSE(sw.take("select hold", TlFaultStep::RUN, &f));
    /* a file replaced: its lines count afresh */
    write_by_rename(path, "\"insert into t\" -458\n");
    EXPECT_TRUE(sw.take("insert into t values (4)", TlFaultStep::RUN, &f));
    EXPECT_FALSE(sw.take("insert into t values (5)", TlFaultStep::RUN, &f));
}

class TlFaultLoopback : public TlLoopback
{
};

TEST_F(TlFaultLoopback, CodesReachTheClientAndDropRollsBack)
{
    std::string path = dir.path() + "/faults";
    ASSERT_NO_FATAL_FAILURE(listen({"-F", path}));
    connect(std::string("@") + kServer, "c");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out();
    TlWireClient w(state);
    ASSERT_TRUE(w.run("create database f with log").done);
    ASSERT_TRUE(w.run("create table t (a integer)").done);
    ASSERT_TRUE(w.run("insert into t values (1)").done);
    write_by_rename(path, "\"insert into t\" -458 -12\n"
                          "\"select a from t\" FETCH -564 -131\n"
                          "\"update t\" PREPARE -710\n");
    TlwReply r = w.run("insert into t values (2)");
    EXPECT_EQ(r.sqlcode, -458);
    EXPECT_EQ(r.isam, -12);
    EXPECT_TRUE(w.run("insert into t values (2)").done) << "one run only";
    r = w.run("update   T set a = a");
    EXPECT_EQ(r.sqlcode, -710);
    EXPECT_TRUE(w.run("update t set a = a").done);
    /* FETCH: the cursor opens, its first fetch fails, the next one reads */
    w.put_prepare("select a from t order by a");
    w.put_code(22);
    w.put_code(49);
    TlwReply d = w.send_read();
    w.put_stmt(d.stmt_id);
    w.put_code(6);
    w.put_fetch(4096);
    r = w.send_read();
    EXPECT_EQ(r.sqlcode, -564);
    EXPECT_EQ(r.isam, -131);
    EXPECT_TRUE(r.row_images.empty());
    w.put_stmt(d.stmt_id);
    w.put_fetch(4096);
    r = w.send_read();
    EXPECT_EQ(r.sqlcode, 0);
    EXPECT_EQ(r.row_images.size(), 2u);
    EXPECT_NE(listener.out().find("  fault: \"insert into t\" -458 -12\n"), std::string::npos) << listener.out();

    /* DROP: the connection ends, its transaction rolled back */
    write_by_rename(path, "\"delete from t\" DROP\n");
    ASSERT_TRUE(w.run("begin work").done);
    ASSERT_TRUE(w.run("insert into t values (3)").done);
    r = w.run("delete from t where a = 1");
    EXPECT_FALSE(r.done);
    EXPECT_TRUE(listener.wait_for("aborted\n")) << listener.out();
    rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
    connect(std::string("f@") + kServer, "again");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
    w.put_prepare("select count(*) from t");
    w.put_code(49);
    w.put_code(16);
    r = w.send_read();
    ASSERT_EQ(r.row_images.size(), 1u) << r.sqlcode;
    EXPECT_EQ(r.row_images[0], tlw_s32(2)) << "the inserted 3 is gone, 1 not deleted";
}

/* STALL: a client's run is held, unanswered, until the client is killed;
** its transaction is then rolled back and the server serves on. One case
** holds a statement, one the second COMMIT WORK (message 19) of a client. */
TEST_F(TlFaultLoopback, StallHoldsTheRunUntilItsClientIsKilled)
{
    std::string path = dir.path() + "/faults";
    ASSERT_NO_FATAL_FAILURE(listen({"-F", path}));
    connect(std::string("@") + kServer, "setup");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out();
    {
        TlWireClient w(state);
        ASSERT_TRUE(w.run("create database s with log").done);
        ASSERT_TRUE(w.run("create table t (a integer)").done);
    }
    rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
    struct Case {
        const char *faults;
        const char *stalled; /* the server's line */
        int first, second;   /* the child's two rows, each committed */
        const char *rows;    /* what stays */
    } cases[] = {
        {"\"insert into t values (12)\" STALL\n", "stalled: insert into t values (12)\n", 11, 12, "11"},
        {"\"commit work\" STALL SKIP 1\n", "stalled: commit work\n", 21, 22, "11,21"},
    };
    size_t aborted = listener.count("aborted\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.faults);
        write_by_rename(path, c.faults);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            /* The client: two rows, each in a transaction of its own. */
            rt_connect(0, RT_CONNECT_NAMED, (std::string("s@") + kServer).c_str(), "child", nullptr, 0);
            if (rt_sqlca()->sqlcode != 0) _exit(10);
            TlWireClient w(rt_sql_state());
            for (int v : {c.first, c.second}) {
                if (!w.run("begin work").done) _exit(11);
                if (!w.run("insert into t values (" + std::to_string(v) + ")").done) _exit(12);
                if (rt_commit_work() != 0) _exit(13);
            }
            _exit(0);
        }
        bool held = listener.wait_for(c.stalled, 30);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(held) << listener.out();
        EXPECT_TRUE(WIFSIGNALED(status)) << "the client stayed held until it was killed";
        aborted++;
        EXPECT_TRUE(listener.wait_count("aborted\n", aborted, 30)) << listener.out();
        connect(std::string("s@") + kServer, "check");
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
        TlWireClient w(state);
        w.put_prepare("select a from t order by a");
        w.put_code(22);
        w.put_code(49);
        TlwReply d = w.send_read();
        w.put_stmt(d.stmt_id);
        w.put_code(6);
        w.put_fetch(4096);
        TlwReply r = w.send_read();
        std::string got;
        for (auto &img : r.row_images) {
            int32_t v = (int32_t)(((uint8_t)img[0] << 24) | ((uint8_t)img[1] << 16) | ((uint8_t)img[2] << 8) |
                                  (uint8_t)img[3]);
            got += (got.empty() ? "" : ",") + std::to_string(v);
        }
        EXPECT_EQ(got, c.rows) << "the held transaction is rolled back";
        rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
    }
}

} // namespace
