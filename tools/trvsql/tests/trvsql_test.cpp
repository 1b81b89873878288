/*
** The built trvsql against the built test server over loopback TCP: a
** platform root of the test's own with the server's security keys and its
** sqlhosts entry at the port the server bound; each case runs the program
** as a child process with its command line and standard input and checks
** its exit status, its standard error and, through SQLite, the database
** files it changed.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testsupport/listener_child.h"
#include "testsupport/server_security.h"
#include "testsupport/sqlhosts_entry.h"
#include "testsupport/test_db_open.h"
#include "testsupport/trv_paths.h"
#include "testsupport/trv_test.h"

namespace
{

constexpr char kServer[] = "trv_sq";

class Trvsql : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;
    trvtest::TempDir data;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    trvtest::EnvVar server{"VIZURURISERVER", kServer};
    trvtest::EnvVar retry{"VIZURURICONRETRY", "0"};
    trvtest::ListenerChild listener;

    void SetUp() override
    {
        trvtest::write_host_files(dir.path());
        ASSERT_NO_FATAL_FAILURE(trvtest::start_server_security(kServer));
        ASSERT_NO_FATAL_FAILURE(trvtest::start_on_free_port(listener, kServer, {"-D", data.path()}));
    }

    trvtest::ChildResult run(const std::vector<std::string> &args, const std::string &input = "")
    {
        std::vector<std::string> argv = {std::string(TRV_BIN_DIR) + "/trvsql"};
        argv.insert(argv.end(), args.begin(), args.end());
        return trvtest::run_program(argv, {}, input, 60);
    }

    bool has_db(const std::string &name)
    {
        struct stat st;
        return stat((data.path() + "/" + name + ".db").c_str(), &st) == 0;
    }

    /* Rows of a query as "a|b" lines, read with SQLite from the file. */
    std::string rows(const std::string &db_name, const char *query)
    {
        sqlite3 *db = nullptr;
        EXPECT_EQ(test_db_open((data.path() + "/" + db_name + ".db").c_str(), &db), SQLITE_OK);
        std::string error;
        std::string out = test_db_rows(db, query, &error);
        sqlite3_close(db);
        return error.empty() ? out : "error: " + error;
    }
};

/* Statements that succeed: CREATE DATABASE on the server, CONNECT TO
** db@server with statements from arguments (';' inside quotes kept), and
** DATABASE among one-a-line statements on standard input. Nothing is
** printed, the status is 0. */
TEST_F(Trvsql, StatementsFromArgumentsAndStandardInput)
{
    trvtest::ChildResult made = run({kServer, "create database own1 with log"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out + made.err, "");
    ASSERT_TRUE(has_db("own1"));

    trvtest::ChildResult filled =
        run({std::string("own1@") + kServer, "create table t (a integer, b char(4)); insert into t values (1, 'x;y');",
             "insert into t values (2, 'z')"});
    EXPECT_EQ(filled.status, 0) << filled.err;
    EXPECT_EQ(filled.out + filled.err, "");

    trvtest::ChildResult piped = run({std::string("@") + kServer},
                                     "database own1\ninsert into t values (3, 'w'); insert into t values (4, null)\n\n");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out + piped.err, "");
    EXPECT_EQ(rows("own1", "select a, b from t order by a"), "1|x;y\n2|z\n3|w\n4|<null>\n");
}

/* Failures: the statement's SQLCODE, ISAM code and message on one line of
** standard error, the statement named at its end, status 1, and nothing
** after the failing statement runs;
** a connect to a missing database fails the same way; a wrong command line
** is status 2. */
TEST_F(Trvsql, FailuresReportTheirSqlcodeAndStop)
{
    ASSERT_EQ(run({kServer, "create database own2 with log"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err_start, err_end;
    } cases[] = {
        {{kServer, "create database own2 with log; create database own3 with log"}, "", 1,
         "trvsql: SQLCODE -330 (ISAM 0): The database own2 could not be created",
         " in: create database own2 with log\n"},
        {{kServer}, "database own2\nselect * from no_such_table\ncreate database own3 with log\n", 1,
         "trvsql: SQLCODE -206 (ISAM -111): ", " in: select * from no_such_table\n"},
        {{kServer, "crate table x"}, "", 1, "trvsql: SQLCODE -201 (ISAM 0): ", " in: crate table x\n"},
        {{std::string("no_db@") + kServer, "create database own3 with log"}, "", 1,
         "trvsql: SQLCODE -329 (ISAM -111): ", " in: CONNECT TO no_db@trv_sq\n"},
        {{}, "", 2, "usage: trvsql TARGET", ")\n"},
        {{"-x", "create database own3"}, "", 2, "usage: trvsql TARGET", ")\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.back());
        trvtest::ChildResult r = run(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
        EXPECT_TRUE(r.err.size() >= c.err_end.size() &&
                    r.err.compare(r.err.size() - c.err_end.size(), c.err_end.size(), c.err_end) == 0)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(has_db("own3"));
    }
}

} // namespace
