/*
** The built testlisten over real loopback TCP and the real accept side of
** the connection layer, driven by the client's own connect, disconnect and
** stream pieces (testsupport/tl_wire_client.h): the connect that opens a
** database, the served messages one by one, and the program's own
** behaviour (connection limit, refused login, SIGTERM with busy
** connections, start failures).
*/
#include "tools/testlisten/tests/tl_loopback_fixture.h"

#include "asf/pfslsqi/asfslsqi.h"
#include "sqlclient/complex/rt_lo.h"
#include "testsupport/loopback_client.h"
#include "testsupport/trv_paths.h"
#include "tools/testlisten/tl_types.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include "testsupport/test_db_open.h"

extern char **environ;

namespace
{

/* Message 133: rows with their own lengths, each an i32 length, its image
** and a pad byte to an even length. */
std::string counted_rows(const std::vector<std::string> &images)
{
    std::string rows;
    for (const std::string &r : images)
        rows += tlw_s32((int32_t)r.size()) + r + (r.size() % 2 ? std::string(1, '\0') : "");
    return tlw_s16(133) + tlw_s16((int32_t)images.size()) + rows;
}

/* One PUT batch of images into the insert cursor stmt, then its reply. */
TlwReply put_batch(TlWireClient &w, int32_t stmt, const std::vector<std::string> &images)
{
    w.put_stmt(stmt);
    w.put_code(6);
    w.put_raw(counted_rows(images));
    w.put_code(10);
    return w.send_read();
}

TEST_F(TlLoopback, ConnectOpensTheNamedDatabaseOrIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(listen());
    connect(std::string("@") + kServer, "setup");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out() << listener.err();
    TlWireClient w(state);
    TlwReply r = w.run("create database shop with log");
    EXPECT_TRUE(r.done) << r.sqlcode;
    EXPECT_EQ(r.warn, 0x01);
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "setup", 0, 0), 0);
    struct stat sb;
    ASSERT_EQ(stat(db_file("shop").c_str(), &sb), 0) << "one SQLite file per database";

    connect(std::string("shop@") + kServer, "shop");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out();
    EXPECT_EQ(rt_sqlca()->sqlwarn[1], 'W') << "a logged database";
    r = w.run("create table t (a integer)");
    EXPECT_TRUE(r.done) << r.sqlcode << " " << r.text;
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "shop", 0, 0), 0);

    connect(std::string("nothere@") + kServer, "missing");
    EXPECT_NE(sqlcode(), 0) << "a missing database refuses the connect";
    EXPECT_TRUE(listener.wait_for("refused: -329\n")) << listener.out();
    EXPECT_EQ(listener.stop(), 0) << listener.err();
}

/* The entry's port: 0 asks for one the system picks, which the ready line
** names; a port of the entry's own is bound as it is and the ready line is
** the one it always was, reached through the entry. That port is the one
** the first listener bound, free again once it stopped (it accepted
** nothing); should another process of the machine take it meanwhile, the
** second listener says so ("listen failed") and ends, and both are tried
** again, three times at most. */
TEST_F(TlLoopback, ReadyLineNamesThePortOnlyWhenTheSystemPickedIt)
{
    ASSERT_EQ(rt_asf_init(state), 0);
    const std::string ready = std::string("testlisten: listening for @") + kServer;
    bool taken = true;
    for (int attempt = 0; attempt < 3 && taken; attempt++) {
        SCOPED_TRACE(attempt);
        trvtest::ListenerChild any;
        int port = -1;
        ASSERT_NO_FATAL_FAILURE(trvtest::start_on_free_port(any, kServer, {"-D", data.path()}, {}, &port));
        EXPECT_EQ(any.out(), ready + " on port " + std::to_string(port) + "\n");
        ASSERT_EQ(any.stop(), 0) << any.err();

        if (!listener.start(kServer, {}, {"-D", data.path()})) FAIL() << "testlisten did not start";
        taken = !listener.wait_ready();
        if (taken) {
            ASSERT_NE(listener.err().find("testlisten: listen failed"), std::string::npos)
                << listener.out() << listener.err();
            EXPECT_EQ(listener.reap(), 1);
        }
    }
    ASSERT_FALSE(taken) << "the port was taken between two listeners three times";
    EXPECT_EQ(listener.out(), ready + "\n");
    EXPECT_EQ(listener.port(), -1);
    connect(std::string("@") + kServer, "fixed");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out() << listener.err();
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "fixed", 0, 0), 0);
    EXPECT_EQ(listener.stop(), 0) << listener.err();
}

/* Double quotes per session: a connection whose CONNECT carried DELIMIDENT
** reads "a" as the column a, one without it as the string 'a', and
** --delimident makes every session read delimiters whatever its
** settings. The table "my tab" is named delimited; rows read with SQLite. */
TEST_F(TlLoopback, DelimidentIsEachSessionsOwn)
{
    std::vector<std::unique_ptr<trvtest::EnvVar>> d;
    d.push_back(std::make_unique<trvtest::EnvVar>("DELIMIDENT", nullptr));
    int row = 0;
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass == 0 ? "per session" : "--delimident");
        if (pass == 1) {
            EXPECT_EQ(listener.stop(), 0) << listener.err();
            rt_asf_exec_prepare();
            altest::free_layer();
        }
        ASSERT_NO_FATAL_FAILURE(listen(pass == 0 ? std::vector<std::string>{} : std::vector<std::string>{"--delimident"}));
        TlWireClient w(state);
        if (pass == 0) {
            connect(std::string("@") + kServer, "setup");
            ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out();
            EXPECT_TRUE(w.run("create database dq").done);
            EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "setup", 0, 0), 0);
        }
        for (bool with : {true, false}) {
            SCOPED_TRACE(with ? "DELIMIDENT" : "no DELIMIDENT");
            if (with) d.push_back(std::make_unique<trvtest::EnvVar>("DELIMIDENT", "y"));
            connect(std::string("dq@") + kServer, with ? "delim" : "plain");
            if (with) d.pop_back();
            ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out();
            if (with && pass == 0) {
                EXPECT_TRUE(listener.wait_for("connect env DELIMIDENT=y\n")) << listener.out();
                TlwReply r = w.run("create table \"my tab\" (a integer, s char(8))");
                EXPECT_TRUE(r.done) << r.sqlcode << " " << r.text;
            }
            std::string n = std::to_string(++row);
            TlwReply r = w.run("insert into \"my tab\" values (" + n + ", 'v')");
            EXPECT_TRUE(r.done) << r.sqlcode << " " << r.text;
            r = w.run("update \"my tab\" set s = \"a\" where a = " + n);
            EXPECT_TRUE(r.done) << r.sqlcode << " " << r.text;
            EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, with ? "delim" : "plain", 0, 0), 0);
        }
    }
    EXPECT_EQ(listener.stop(), 0) << listener.err();
    sqlite3 *h = nullptr;
    ASSERT_EQ(test_db_open_v2(db_file("dq").c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "select a, rtrim(s) from \"my tab\" order by a", -1, &q, nullptr), SQLITE_OK)
        << sqlite3_errmsg(h);
    std::string got;
    while (sqlite3_step(q) == SQLITE_ROW)
        got += std::to_string(sqlite3_column_int(q, 0)) + "|" + (const char *)sqlite3_column_text(q, 1) + ";";
    sqlite3_finalize(q);
    sqlite3_close(h);
    /* The plain session of the first pass alone wrote the string. */
    EXPECT_EQ(got, "1|1;2|a;3|3;4|4;");
}

/* Under today's capability bytes (-C 8030200000000000: old records, i16
** lengths and offsets) the connect still reports the database's logging
** in its warning bits, and statements run. */
TEST_F(TlLoopback, ConnectWarningsUnderPlainCapabilities)
{
    ASSERT_NO_FATAL_FAILURE(listen({"-C", "8030200000000000"}));
    connect(std::string("@") + kServer, "setup");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out();
    TlWireClient w(state);
    TlwReply r = w.run("create database plainlog with log mode ansi");
    EXPECT_TRUE(r.done) << r.sqlcode;
    EXPECT_EQ(r.warn, 0x03);
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "setup", 0, 0), 0);
    connect(std::string("plainlog@") + kServer, "ansi");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out();
    EXPECT_EQ(rt_sqlca()->sqlwarn[1], 'W') << "a logged database";
    EXPECT_EQ(rt_sqlca()->sqlwarn[2], 'W') << "an ANSI database";
    r = w.run("create table t (a integer)");
    EXPECT_TRUE(r.done) << r.sqlcode << " " << r.text;
    r = w.run("select zz from t");
    EXPECT_EQ(r.sqlcode, -217);
    EXPECT_EQ(r.offset, 7) << "an i16 offset in the client's text";
    /* an ANSI database always has a transaction open */
    EXPECT_TRUE(w.run("commit work").done);
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "ansi", 0, 0), 0);
    EXPECT_EQ(listener.stop(), 0) << listener.err();
}

TEST_F(TlLoopback, EveryServedMessageOnce)
{
    ASSERT_NO_FATAL_FAILURE(listen({"-v"}));
    connect(std::string("@") + kServer, "c");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out();
    TlWireClient w(state);
    ASSERT_TRUE(w.run("create database m with log").done);
    ASSERT_TRUE(w.run("create table t (a integer, b varchar(10), c decimal(8,2))").done);

    /* PREPARE and DESCRIBE, EXECUTE with values */
    w.put_prepare("insert into t values (?, ?, ?)");
    w.put_code(22);
    w.put_code(49);
    TlwReply ins = w.send_read();
    ASSERT_EQ(ins.stmt_type, 6);
    ASSERT_EQ(ins.cols.size(), 3u) << "one column per marker";
    EXPECT_EQ(ins.cols[0].type, 2);
    EXPECT_EQ(ins.cols[1].type, 13);
    EXPECT_EQ(ins.cols[2].length, 0x0802);
    w.put_stmt(ins.stmt_id);
    w.put_values({tlw_int(1), tlw_text("one", 13), tlw_text("1.5")});
    w.put_code(7);
    TlwReply done = w.send_read();
    EXPECT_TRUE(done.done);
    EXPECT_EQ(done.rows, 1);

    /* PUT with 17: an INSERT cursor, rows of the described images */
    w.put_stmt(ins.stmt_id);
    w.put_code(6);
    std::string row = tlw_s32(2) + std::string("\x03two") + std::string(7, ' ') + std::string("\xC1\x03\x00\x00\x00", 5);
    w.put_raw(tlw_s16(17) + tlw_s32((int32_t)row.size()) + tlw_s32(2) + row + (row.size() % 2 ? std::string(1, '\0') : "") +
              row + (row.size() % 2 ? std::string(1, '\0') : ""));
    w.put_code(10);
    TlwReply put = w.send_read();
    EXPECT_TRUE(put.done) << put.sqlcode << put.text;
    EXPECT_EQ(put.rows, 2);

    /* DESCRIBE INPUT */
    w.put_stmt(ins.stmt_id);
    w.put_code(124);
    TlwReply in = w.send_read();
    ASSERT_EQ(in.inputs.size(), 3u);
    EXPECT_EQ(in.inputs[1].type, 13);
    w.put_stmt(ins.stmt_id);
    w.put_code(11);
    EXPECT_EQ(w.send_read().codes, std::vector<int32_t>{12});

    /* OPEN with values and FETCH, 87 closing at the end */
    w.put_prepare("select a, b, c from t where a >= ? order by a");
    w.put_code(22);
    w.put_code(49);
    TlwReply sel = w.send_read();
    ASSERT_EQ(sel.cols.size(), 3u);
    EXPECT_EQ(sel.cols[1].name, "b");
    w.put_stmt(sel.stmt_id);
    w.put_values({tlw_int(2)});
    w.put_code(87);
    w.put_fetch(4096);
    TlwReply rows = w.send_read();
    ASSERT_EQ(rows.row_images.size(), 2u);
    EXPECT_EQ(rows.row_images[0].substr(0, 8), tlw_s32(2) + "\x03two");
    EXPECT_TRUE(rows.done);
    EXPECT_EQ(rows.codes.back(), 12);
    EXPECT_EQ(rows.codes[rows.codes.size() - 2], 10);

    /* singleton */
    w.put_prepare("select count(*) from t");
    w.put_code(49);
    w.put_code(16);
    w.put_code(11);
    TlwReply one = w.send_read();
    ASSERT_EQ(one.row_images.size(), 1u);
    EXPECT_EQ(one.row_images[0], tlw_s32(3));

    /* transactions: BEGIN (35 and 115), the leave check, savepoints,
    ** ROLLBACK, COMMIT */
    w.put_code(35);
    EXPECT_TRUE(w.send_read().done);
    w.put_code(84);
    EXPECT_EQ(w.send_read().leave, 1);
    w.put_raw(tlw_s16(137) + trvtest::tlw_counted("sp1") + tlw_s16(0));
    EXPECT_TRUE(w.send_read().done);
    EXPECT_TRUE(w.run("delete from t").done);
    w.put_raw(tlw_s16(139) + trvtest::tlw_counted("sp1"));
    EXPECT_TRUE(w.send_read().done);
    w.put_raw(tlw_s16(139) + trvtest::tlw_counted("nosuch"));
    EXPECT_EQ(w.send_read().sqlcode, -26076);
    w.put_raw(tlw_s16(20) + tlw_s16(0));
    EXPECT_TRUE(w.send_read().done);
    w.put_code(115);
    EXPECT_TRUE(w.send_read().done);
    EXPECT_TRUE(w.run("insert into t values (9, 'nine', 9)").done);
    w.put_code(19);
    EXPECT_TRUE(w.send_read().done);

    /* CLOSE DATABASE and DATABASE */
    w.put_code(37);
    EXPECT_TRUE(w.send_read().done);
    w.put_raw(tlw_s16(36) + trvtest::tlw_counted("m") + tlw_s16(0));
    TlwReply db = w.send_read();
    EXPECT_TRUE(db.done);
    EXPECT_EQ(db.warn, 0x01);

    /* the database list and the owner name through the client's calls */
    char *names[8] = {};
    char areabuf[256];
    char *area = areabuf;
    int32_t space = sizeof areabuf, count = 0;
    EXPECT_EQ(rt_dblist_current(&count, names, 8, &area, &space, "", 0, state), 0);
    /* the work and the system database are made at start */
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(names[0], "dizazevo");
    EXPECT_STREQ(names[1], "m");
    EXPECT_STREQ(names[2], "zeviririv");
    char owner[RT_OWNER_NAME_SIZE];
    EXPECT_EQ(rt_server_owner_name(owner), 0);
    EXPECT_STRNE(owner, "");

    /* -v lines */
    EXPECT_TRUE(listener.wait_for("  sql: select count(*) from t\n")) << listener.out();
    EXPECT_TRUE(listener.wait_for("  error: -26076 0\n")) << listener.out();

    /* DISCONNECT with its leave check */
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "c", 0, 0), 0);
    EXPECT_TRUE(listener.wait_for("request 84\nrequest 56\nreleased\n")) << listener.out();
    EXPECT_EQ(listener.stop(), 0);

    /* the rows, read with SQLite's own API (DECIMAL columns carry the
    ** server's collation, so a reader outside it orders by other columns) */
    sqlite3 *h = nullptr;
    ASSERT_EQ(test_db_open(db_file("m").c_str(), &h), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    std::string all;
    if (sqlite3_prepare_v2(h, "SELECT a, b, c FROM t ORDER BY a, rowid", -1, &q, nullptr) == SQLITE_OK) {
        while (sqlite3_step(q) == SQLITE_ROW)
            all += std::to_string(sqlite3_column_int(q, 0)) + ":" + (const char *)sqlite3_column_text(q, 1) + ":" +
                   (const char *)sqlite3_column_text(q, 2) + " ";
    } else {
        ADD_FAILURE() << sqlite3_errmsg(h);
    }
    sqlite3_finalize(q);
    sqlite3_close(h);
    EXPECT_EQ(all, "1:one:1.50 2:two:3.00 2:two:3.00 9:nine:9.00 ");
}

/* The lines of messages that never wait for a lock are held back, and
** still reach the output before the reply: a reader that got the reply
** finds every line of its request, in order, without waiting. */
TEST_F(TlLoopback, HeldLogLinesPrecedeTheReply)
{
    ASSERT_NO_FATAL_FAILURE(listen({}));
    connect(std::string("@") + kServer, "c");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out();
    TlWireClient w(state);
    ASSERT_TRUE(w.run("create database lg with log").done);
    ASSERT_TRUE(w.run("create table t (a integer)").done);
    w.put_prepare("insert into t values (?)");
    w.put_code(22);
    w.put_code(49);
    TlwReply ins = w.send_read();
    ASSERT_GT(ins.stmt_id, 0);
    auto ends_with = [](const std::string &out, const std::string &tail) {
        return out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
    };
    /* held lines, then one written at once: all four, in order */
    w.put_stmt(ins.stmt_id);
    w.put_values({tlw_int(1)});
    w.put_code(7);
    ASSERT_TRUE(w.send_read().done);
    EXPECT_TRUE(ends_with(listener.out(), "request 4\nrequest 5\nrequest 7\n")) << listener.out();
    /* a request of held lines only */
    w.put_prepare("select a from t");
    w.put_code(22);
    w.put_code(49);
    TlwReply sel = w.send_read();
    ASSERT_GT(sel.stmt_id, 0);
    w.put_stmt(sel.stmt_id);
    w.put_code(6);
    ASSERT_TRUE(w.send_read().codes.back() == 12);
    w.put_stmt(sel.stmt_id);
    w.put_fetch(4096);
    w.put_code(10);
    w.put_code(11);
    TlwReply rows = w.send_read();
    EXPECT_EQ(rows.row_images.size(), 1u);
    EXPECT_TRUE(ends_with(listener.out(), "request 4\nrequest 9\nrequest 10\nrequest 11\n")) << listener.out();
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "c", 0, 0), 0);
    EXPECT_TRUE(listener.wait_for("request 56\nreleased\n")) << listener.out();
}

/* With --log-blocks the sessions' lines wait in the log's buffer past the
** replies they go with, and reach the output whole and in order with the
** next line of the front end (the connection's end), as without it. */
TEST_F(TlLoopback, LogBlocksKeepEveryLineInOrder)
{
    ASSERT_NO_FATAL_FAILURE(listen({"--log-blocks"}));
    connect(std::string("@") + kServer, "c");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out();
    TlWireClient w(state);
    ASSERT_TRUE(w.run("create database lb with log").done);
    ASSERT_TRUE(w.run("create table t (a integer)").done);
    w.put_prepare("insert into t values (?)");
    w.put_code(22);
    w.put_code(49);
    TlwReply ins = w.send_read();
    ASSERT_GT(ins.stmt_id, 0);
    for (int32_t v : {1, 2, 3}) {
        w.put_stmt(ins.stmt_id);
        w.put_values({tlw_int(v)});
        w.put_code(7);
        ASSERT_TRUE(w.send_read().done);
    }
    /* replied, not yet written: the output has no line of these requests */
    EXPECT_EQ(listener.out().find("request 7"), std::string::npos) << listener.out();
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "c", 0, 0), 0);
    std::string three;
    for (int i = 0; i < 3; i++) three += "request 4\nrequest 5\nrequest 7\n";
    ASSERT_TRUE(listener.wait_for("request 56\nreleased\n")) << listener.out();
    EXPECT_NE(listener.out().find(three), std::string::npos) << listener.out();
}

/* Rows of a batch, and of the next batch on the same statement, go in
** each with its own values however the texts before them ran (longer,
** shorter, NULL, empty); a row cut short in the middle of a batch stops it
** there, with the rows before it in and none after. */
TEST_F(TlLoopback, BatchRowsKeepTheirOwnValues)
{
    ASSERT_NO_FATAL_FAILURE(listen());
    connect(std::string("@") + kServer, "c");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
    TlWireClient w(state);
    ASSERT_TRUE(w.run("create database kb with log").done);
    ASSERT_TRUE(w.run("create table t (a integer, b lvarchar(100), c integer)").done);
    w.put_prepare("insert into t values (?, ?, ?)");
    w.put_code(22);
    w.put_code(49);
    TlwReply ins = w.send_read();
    ASSERT_EQ(ins.cols.size(), 3u);
    auto image = [](int32_t a, const char *b, int32_t c) {
        std::string t = b != nullptr ? b : "";
        return tlw_s32(a) + std::string(1, b != nullptr ? '\0' : '\1') + tlw_s32((int32_t)t.size()) + t + tlw_s32(c);
    };
    auto batch = [&](const std::vector<std::string> &images) { return put_batch(w, ins.stmt_id, images); };
    TlwReply first = batch({image(1, "a longer text than the rest", 10), image(2, "ab", 20), image(3, nullptr, 30),
                            image(4, "", 40)});
    EXPECT_TRUE(first.done) << first.sqlcode << " " << first.text;
    EXPECT_EQ(first.rows, 4);
    /* the second row of this batch is cut inside its text */
    TlwReply second = batch({image(5, "xyz", 50), image(6, "cut", 60).substr(0, 7), image(7, "never", 70)});
    EXPECT_EQ(second.sqlcode, -201) << second.text;
    EXPECT_EQ(second.put_rows, 1) << "the rows in before it (18)";
    TlwReply third = batch({image(8, "q", 80)});
    EXPECT_TRUE(third.done) << third.sqlcode << " " << third.text;

    w.put_prepare("select a, b, c from t order by a");
    w.put_code(22);
    w.put_code(49);
    TlwReply sel = w.send_read();
    ASSERT_GT(sel.stmt_id, 0);
    w.put_stmt(sel.stmt_id);
    w.put_code(6);
    w.put_fetch(4096);
    TlwReply got = w.send_read();
    std::vector<std::string> want = {image(1, "a longer text than the rest", 10), image(2, "ab", 20),
                                     image(3, nullptr, 30), image(4, "", 40), image(5, "xyz", 50),
                                     image(8, "q", 80)};
    EXPECT_EQ(got.row_images, want);
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "c", 0, 0), 0);
}

/* Rows of plain columns only (the quick way: texts bound where they lie
** in the batch's bytes, DECIMAL and DATE texts from room kept per column):
** each row of a batch, and of the next batch, is stored with its own values
** however long the texts before it ran; a NULL into a NOT NULL column and
** a row cut short stop their batch there with the rows before them in
** (-391 naming the column, -201), and nothing after them goes in. */
TEST_F(TlLoopback, QuickRowsKeepTheirOwnValues)
{
    ASSERT_NO_FATAL_FAILURE(listen());
    connect(std::string("@") + kServer, "c");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
    TlWireClient w(state);
    ASSERT_TRUE(w.run("create database kq with log").done);
    ASSERT_TRUE(w.run("create table t (a integer, c char(6), v varchar(8) not null, d decimal(8,2), t date)").done);
    w.put_prepare("insert into t values (?, ?, ?, ?, ?)");
    w.put_code(22);
    w.put_code(49);
    TlwReply ins = w.send_read();
    ASSERT_EQ(ins.cols.size(), 5u);
    /* a DECIMAL(8,2) image of a value given in hundredths, as the
    ** client library stores it */
    auto dec = [](int64_t cents) {
        dec_t d;
        std::string t = std::to_string(cents / 100) + "." + std::to_string(cents % 100 / 10) + std::to_string(cents % 10);
        EXPECT_EQ(testlisten::tl_dec_from_text(t, &d), 0);
        std::string b((size_t)dec_stored_len((8 << 8) | 2), '\0');
        dec_store(&d, (uint8_t *)&b[0], (int32_t)b.size());
        return b;
    };
    auto image = [&](int32_t a, const char *c, const char *v, int64_t cents, int32_t day) {
        std::string ct = c != nullptr ? c : "";
        ct.resize(6, ' ');
        if (c == nullptr) ct[0] = '\0';
        std::string vt = v != nullptr ? v : std::string(1, '\0');
        std::string vi = std::string(1, (char)vt.size()) + vt;
        vi.resize(9, '\0');
        return tlw_s32(a) + ct + vi + dec(cents) + tlw_s32(day);
    };
    auto batch = [&](const std::vector<std::string> &images) { return put_batch(w, ins.stmt_id, images); };
    TlwReply first = batch({image(1, "abcdef", "longest!", 12345678, 45000), image(2, "x", "ab", 5, 1),
                            image(3, nullptr, "", 0, INT32_MIN), image(4, "  y", "q", 100, -693594)});
    EXPECT_TRUE(first.done) << first.sqlcode << " " << first.text;
    EXPECT_EQ(first.rows, 4);
    /* a NULL into v (NOT NULL) in the middle of the batch */
    TlwReply second = batch({image(5, "five", "5", 50, 7), image(6, "six", nullptr, 60, 8), image(7, "no", "no", 1, 9)});
    EXPECT_EQ(second.sqlcode, -391) << second.text;
    EXPECT_EQ(second.put_rows, 1);
    /* a row cut inside its DECIMAL */
    TlwReply third = batch({image(8, "eight", "8", 80, 10), image(9, "cut", "9", 90, 11).substr(0, 22),
                            image(10, "never", "10", 1, 12)});
    EXPECT_EQ(third.sqlcode, -201) << third.text;
    EXPECT_EQ(third.put_rows, 1);
    TlwReply fourth = batch({image(11, "z", "eleven", 1100, 2958464)});
    EXPECT_TRUE(fourth.done) << fourth.sqlcode << " " << fourth.text;
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "c", 0, 0), 0);

    sqlite3 *h = nullptr;
    ASSERT_EQ(test_db_open_v2(db_file("kq").c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h,
                                 "select a, quote(c), quote(v), quote(d), quote(t) from t order by a", -1, &q,
                                 nullptr),
              SQLITE_OK);
    std::vector<std::string> got;
    while (sqlite3_step(q) == SQLITE_ROW) {
        std::string row = std::to_string(sqlite3_column_int(q, 0));
        for (int k = 1; k < 5; k++) row += std::string(" ") + (const char *)sqlite3_column_text(q, k);
        got.push_back(row);
    }
    sqlite3_finalize(q);
    sqlite3_close(h);
    std::vector<std::string> want = {"1 'abcdef' 'longest!' '123456.78' '2023-03-16'",
                                     "2 'x' 'ab' '0.05' '1900-01-01'",
                                     "3 NULL '' '0.00' NULL",
                                     "4 '  y' 'q' '1.00' '0001-01-01'",
                                     "5 'five' '5' '0.50' '1900-01-07'",
                                     "8 'eight' '8' '0.80' '1900-01-10'",
                                     "11 'z' 'eleven' '11.00' '9999-12-31'"};
    EXPECT_EQ(got, want);
}

/* Message 133 (rows with their own lengths, each with an i32 length) into
** an LVARCHAR table, and 108 with 87: the cursor closes at its last row,
** 10 comes after the 15, and the statement is released with it. */
TEST_F(TlLoopback, CountedRowsAndAutoFree)
{
    ASSERT_NO_FATAL_FAILURE(listen());
    connect(std::string("@") + kServer, "c");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
    TlWireClient w(state);
    ASSERT_TRUE(w.run("create database r with log").done);
    ASSERT_TRUE(w.run("create table t (a integer, b lvarchar(100))").done);
    w.put_prepare("insert into t values (?, ?)");
    w.put_code(22);
    w.put_code(49);
    TlwReply ins = w.send_read();
    ASSERT_EQ(ins.cols.size(), 2u);
    w.put_stmt(ins.stmt_id);
    w.put_code(6);
    std::string rows;
    for (int i = 1; i <= 3; i++) {
        std::string text(i, 'v');
        std::string row = tlw_s32(i) + std::string(1, '\0') + tlw_s32(i) + text;
        rows += tlw_s32((int32_t)row.size()) + row + (row.size() % 2 ? std::string(1, '\0') : "");
    }
    w.put_raw(tlw_s16(133) + tlw_s16(3) + rows);
    w.put_code(10);
    TlwReply put = w.send_read();
    EXPECT_TRUE(put.done) << put.sqlcode << " " << put.text;
    EXPECT_EQ(put.rows, 3);

    w.put_prepare("select a, b from t order by a");
    w.put_code(22);
    w.put_code(49);
    TlwReply sel = w.send_read();
    ASSERT_GT(sel.stmt_id, 0);
    w.put_stmt(sel.stmt_id);
    w.put_code(108);
    w.put_code(87);
    w.put_fetch(4096);
    TlwReply got = w.send_read();
    ASSERT_EQ(got.row_images.size(), 3u);
    EXPECT_EQ(got.row_images[2], tlw_s32(3) + std::string(1, '\0') + tlw_s32(3) + "vvv");
    EXPECT_EQ(got.codes, (std::vector<int32_t>{14, 14, 14, 15, 10, 12})) << "10 after the last row";
    /* released with the close: its id is unknown now */
    w.put_stmt(sel.stmt_id);
    w.put_code(22);
    TlwReply gone = w.send_read();
    EXPECT_EQ(gone.sqlcode, -410);
    /* without 108 the statement stays after 87 closed its cursor */
    w.put_prepare("select a from t where a = 2");
    w.put_code(22);
    w.put_code(49);
    TlwReply kept = w.send_read();
    w.put_stmt(kept.stmt_id);
    w.put_code(87);
    w.put_fetch(4096);
    EXPECT_EQ(w.send_read().row_images.size(), 1u);
    w.put_stmt(kept.stmt_id);
    w.put_code(22);
    EXPECT_EQ(w.send_read().sqlcode, 0) << "still there";
}

/* The child half of KilledClientLeavesNothing (run by it only): connects
** to the database the parent names, inserts inside a transaction, says so
** on standard output and waits until it is killed. */
TEST(TlKilledClient, DISABLED_ChildHoldsATransaction)
{
    const char *db = getenv("TL_KILLED_CHILD_DB");
    ASSERT_NE(db, nullptr);
    ASSERT_NE(rt_thread_state(), nullptr);
    rt_sql_state_t *state = rt_sql_state();
    ASSERT_NE(state, nullptr);
    ASSERT_NO_FATAL_FAILURE(trvtest::start_server_security(kServer));
    ASSERT_EQ(rt_asf_init(state), 0);
    rt_connect(0, RT_CONNECT_NAMED, (std::string(db) + "@" + kServer).c_str(), "k", nullptr, 0);
    ASSERT_EQ(rt_sqlca()->sqlcode, 0) << rt_sqlca()->sqlerrm;
    TlWireClient w(state);
    ASSERT_TRUE(w.run("begin work").done);
    ASSERT_TRUE(w.run("insert into t values (2)").done);
    printf("child: inside a transaction\n");
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    _exit(0);
}

/* Whether process pid is a test listener still running. */
bool listener_running(pid_t pid)
{
    if (pid <= 0 || kill(pid, 0) != 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return cmd.find("testlisten") != std::string::npos;
}

/* A listener lives no longer than the process that started it. The new
** process of run_in_new_process runs the case again up to the call, so
** the listener of its own that listen() starts there is ended before that
** process ends by _exit (before, it was left serving a removed directory:
** two such orphans after every run of test_sqlclient_stmt). A forked child
** of run_in_child leaves the parent's listener alone. */
TEST_F(TlLoopback, ListenersEndWithTheProcessThatStartedThem)
{
    ASSERT_NO_FATAL_FAILURE(listen());
    pid_t mine = listener.pid();
    trvtest::ChildResult r = trvtest::run_in_new_process(
        [this] {
            printf("%d\n", (int)listener.pid());
            return 0;
        },
        {{"TRV_TL_OWN_LISTENER", "1"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    pid_t theirs = (pid_t)atoi(r.out.c_str());
    ASSERT_GT(theirs, 0) << r.out;
    EXPECT_NE(theirs, mine);
    if (listener_running(theirs)) {
        ADD_FAILURE() << "the new process's listener " << theirs << " outlived it";
        kill(theirs, SIGKILL);
    }

    trvtest::ChildResult f = trvtest::run_in_child([this] { return listener.pid() > 0 ? 0 : 1; });
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    EXPECT_TRUE(listener_running(mine)) << "a fork's end took the parent's listener";
    connect(std::string("@") + kServer, "after");
    EXPECT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out() << listener.err();
    sqlitest::end_connections_and_layer();
    EXPECT_EQ(listener.stop(), 0) << listener.err();
}

/* A client process killed inside a transaction, holding SQLite's write
** lock: the server rolls its work back and serves the next client, which
** writes the same table at once (lock mode NOT WAIT). */
TEST_F(TlLoopback, KilledClientLeavesNothing)
{
    ASSERT_NO_FATAL_FAILURE(listen());
    connect(std::string("@") + kServer, "a");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
    TlWireClient w(state);
    ASSERT_TRUE(w.run("create database k with log").done);
    ASSERT_TRUE(w.run("create table t (a integer)").done);
    ASSERT_TRUE(w.run("insert into t values (1)").done);
    ASSERT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 0, 0), 0);

    int out[2], in[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    std::vector<std::string> envs = {"TL_KILLED_CHILD_DB=k"};
    for (char **e = environ; *e != nullptr; e++) envs.push_back(*e);
    std::vector<char *> ev;
    for (auto &e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=TlKilledClient.DISABLED_ChildHoldsATransaction";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char *av[] = {self.data(), filter.data(), disabled.data(), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(in[0], 0);
        execve(av[0], av, ev.data());
        _exit(127);
    }
    close(out[1]);
    close(in[0]);
    ASSERT_GT(pid, 0);
    /* the child's line, read as it comes (a minute at most) */
    std::string said;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (said.find("child: inside a transaction\n") == std::string::npos) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p = {out[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char buf[512];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        said.append(buf, (size_t)n);
    }
    bool inside = said.find("child: inside a transaction\n") != std::string::npos;
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    close(out[0]);
    close(in[1]);
    ASSERT_TRUE(inside) << said;
    EXPECT_TRUE(WIFSIGNALED(st));
    ASSERT_TRUE(listener.wait_for("aborted\n")) << listener.out();

    /* the next client: the lock is free, the killed client's row is gone */
    connect(std::string("k@") + kServer, "b");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
    TlWireClient w2(state);
    ASSERT_TRUE(w2.run("set lock mode to wait 30").done);
    TlwReply ins = w2.run("insert into t values (3)");
    EXPECT_TRUE(ins.done) << ins.sqlcode << " " << ins.isam;
    sqlite3 *h = nullptr;
    ASSERT_EQ(test_db_open(db_file("k").c_str(), &h), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT group_concat(a) FROM (SELECT a FROM t ORDER BY a)", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 0), "1,3");
    sqlite3_finalize(q);
    sqlite3_close(h);
    EXPECT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 0, 0), 0);
    EXPECT_EQ(listener.stop(), 0);
}

TEST_F(TlLoopback, ConnectionPastTheLimitIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(listen({"-n", "1"}));
    connect(std::string("@") + kServer, "first");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
    connect(std::string("@") + kServer, "second");
    EXPECT_NE(sqlcode(), 0);
    EXPECT_TRUE(listener.wait_for("refused: -554\n")) << listener.out();
    /* The refused association ends orderly too and logs "released" on its
    ** own thread: that line first, so that the one awaited below is the
    ** first connection's (before, it could be the refused one's, with the
    ** first's slot not yet given back: -554 once in a stress run). */
    EXPECT_TRUE(listener.wait_count("released\n", 1)) << listener.out();
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "first", 0, 0), 0);
    EXPECT_TRUE(listener.wait_count("released\n", 2)) << listener.out();
    connect(std::string("@") + kServer, "third");
    EXPECT_EQ(sqlcode(), 0) << "the slot is free again\n" << listener.out();
}

/* The one slot is given back before "released" is logged: a client that
** reads the line and connects at once gets in. --linger holds the ended
** connection's thread after its line until that connect is answered, as
** a loaded machine may: a slot given back after the line is refused then
** (-554). */
TEST_F(TlLoopback, ReleasedSlotTakesTheNextConnectAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(listen({"-n", "1", "--linger"}));
    for (int round = 1; round <= 3; round++) {
        SCOPED_TRACE(round);
        /* g++ 12 -Wrestrict, a false report: a string built with operator+ on this line is reported as an
        ** overlapping copy of more than 2^63 bytes (char_traits' copy, inlined); the strings are distinct
        ** objects. */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        std::string name = "r" + std::to_string(round);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        connect(std::string("@") + kServer, name.c_str());
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out();
        ASSERT_EQ(rt_disconnect(RT_DISC_NAMED, name.c_str(), 0, 0), 0);
        ASSERT_TRUE(listener.wait_count("released\n", (size_t)round)) << listener.out();
    }
    EXPECT_EQ(listener.out().find("refused"), std::string::npos) << listener.out();
}

/* A step's deadline: unless ended before limit, the peer's socket is shut
** down when it passes, which frees a server that waits on that peer, so
** that the step ends and the test can tell that it needed the deadline. */
class PeerDeadline
{
  public:
    PeerDeadline(int fd, std::chrono::milliseconds limit)
        : watch_([this, fd, limit] {
              std::unique_lock<std::mutex> lock(mu_);
              if (!cv_.wait_for(lock, limit, [&] { return ended_; })) {
                  passed_ = true;
                  trvtest::loopback_client_shutdown(fd);
              }
          })
    {
    }
    ~PeerDeadline() { end(); }
    /* Ends the watch: true when the step ended before the deadline. */
    bool end()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            ended_ = true;
        }
        cv_.notify_all();
        if (watch_.joinable()) watch_.join();
        return !passed_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool ended_ = false;
    bool passed_ = false;
    std::thread watch_;
};

/* A peer that connects and says nothing, or sends the start of a connect
** packet (a header announcing 100 bytes of body and 10 of them), holds its
** own connection only: a client that connects after it is accepted and
** served at once. The session layer waits SL_REQUEST_TIMEOUT_MS (10 s) for
** a peer's request; the client must be served within half of that, or the
** deadline shuts the peer down and the test fails. The peer holds no
** connection slot either: the limit is 1 here. */
TEST_F(TlLoopback, SilentOrSlowPeerHoldsOnlyItself)
{
    ASSERT_NO_FATAL_FAILURE(listen({"-n", "1"}));
    int port = listener.port();
    ASSERT_GT(port, 0);
    const std::string half_packet = std::string("\x00\x6a\x01\x3d\x00\x00", 6) + std::string(10, 'x');
    const struct {
        const char *what;
        std::string sent;
    } peers[] = {{"silent peer", ""}, {"slow peer", half_packet}};
    size_t served = 0;
    for (const auto &peer : peers) {
        SCOPED_TRACE(peer.what);
        int fd = trvtest::loopback_client_connect(port, peer.sent);
        ASSERT_GE(fd, 0) << strerror(errno);
        {
            PeerDeadline deadline(fd, std::chrono::milliseconds(SL_REQUEST_TIMEOUT_MS / 2));
            connect(std::string("@") + kServer, "after");
            EXPECT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out() << listener.err();
            if (sqlcode() == 0) {
                TlWireClient w(state);
                EXPECT_TRUE(w.run("create database " + std::string(served == 0 ? "silent" : "slow")).done);
                EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "after", 0, 0), 0);
                served++;
            }
            EXPECT_TRUE(deadline.end()) << "the client was served only once the peer was shut down";
        }
        trvtest::loopback_client_close(fd);
        /* The peer's end fails its request on its own thread. */
        EXPECT_TRUE(listener.wait_count("released\n", served)) << listener.out();
    }
    EXPECT_EQ(listener.stop(), 0) << listener.err();
}

/* The default limit: 64 connections at once, each on its own thread with
** its own database handle; the 65th is refused. */
TEST_F(TlLoopback, SixtyFiveConnections)
{
    ASSERT_NO_FATAL_FAILURE(listen());
    connect(std::string("@") + kServer, "maker");
    ASSERT_EQ(sqlcode(), 0);
    TlWireClient w(state);
    ASSERT_TRUE(w.run("create database many").done);
    ASSERT_TRUE(w.run("create table t (a integer)").done);
    for (int i = 1; i < 64; i++) {
        /* g++ 12 -Wrestrict, a false report: a string built with operator+ on this line is reported as an
        ** overlapping copy of more than 2^63 bytes (char_traits' copy, inlined); the strings are distinct
        ** objects. */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        std::string name = "c" + std::to_string(i);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        connect(std::string("many@") + kServer, name.c_str());
        ASSERT_EQ(sqlcode(), 0) << i << " " << rt_sqlca()->sqlerrm;
        ASSERT_TRUE(w.run("insert into t values (" + std::to_string(i) + ")").done) << i;
    }
    connect(std::string("many@") + kServer, "c64");
    EXPECT_NE(sqlcode(), 0);
    EXPECT_TRUE(listener.wait_for("refused: -554\n")) << listener.out();
    EXPECT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 0, 0), 0);
    EXPECT_TRUE(listener.wait_count("released\n", 64)) << listener.out();
    EXPECT_EQ(listener.stop(), 0);
}

TEST_F(TlLoopback, StopWithBusyConnectionsKeepsCommittedRows)
{
    ASSERT_NO_FATAL_FAILURE(listen());
    connect(std::string("@") + kServer, "a");
    ASSERT_EQ(sqlcode(), 0);
    TlWireClient w(state);
    ASSERT_TRUE(w.run("create database s with log").done);
    ASSERT_TRUE(w.run("create table t (a integer)").done);
    ASSERT_TRUE(w.run("insert into t values (1)").done);
    ASSERT_TRUE(w.run("begin work").done);
    ASSERT_TRUE(w.run("insert into t values (2)").done);
    EXPECT_EQ(listener.stop(), 0);
    EXPECT_NE(listener.out().find("testlisten: stopped\n"), std::string::npos);
    sqlite3 *h = nullptr;
    ASSERT_EQ(test_db_open(db_file("s").c_str(), &h), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT group_concat(a) FROM t", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 0), "1") << "only committed work stays";
    sqlite3_finalize(q);
    sqlite3_close(h);
}

/* The large-object calls of the list's @lo records, as the table restore
** makes them on a target's smart-blob column: one create-spec, one
** object (its 72-byte handle) and its descriptor while it is open. */
struct ListLo {
    qrv_lo_create_spec_t *spec = nullptr;
    char handle[72] = {};
    int32_t fd = -1;

    ~ListLo()
    {
        if (spec != nullptr) qrv_lo_spec_free(spec);
    }

    static qrv_int8_t i8(int64_t v)
    {
        qrv_int8_t x;
        int8_from_long8(v, &x);
        return x;
    }

    /* One record: the call's name, the expected result code, its argument
    ** text (a column name, a size, "OFFSET LENGTH"). */
    void call(const std::string &name, int32_t code, const std::string &arg)
    {
        int32_t err = 0;
        if (name == "col_info") {
            if (spec == nullptr) {
                ASSERT_EQ(qrv_lo_def_create_spec(&spec), 0);
            }
            EXPECT_EQ(qrv_lo_col_info(arg.c_str(), spec), code) << rt_sqlca()->sqlerrm;
        } else if (name == "create") {
            ASSERT_NE(spec, nullptr);
            qrv_int8_t est = i8(atoll(arg.c_str()));
            EXPECT_EQ(qrv_lo_specset_flags(spec, 18), 0);
            EXPECT_EQ(qrv_lo_specset_estbytes(spec, &est), 0);
            fd = qrv_lo_create(spec, 1032, handle, &err);
            EXPECT_EQ(fd < 0 ? err : 0, code) << fd;
        } else if (name == "open") {
            fd = qrv_lo_open(handle, 1032, &err);
            EXPECT_EQ(fd < 0 ? err : 0, code) << fd;
        } else if (name == "write") {
            long long at = 0, length = 0;
            ASSERT_EQ(sscanf(arg.c_str(), "%lld %lld", &at, &length), 2) << arg;
            std::string data((size_t)length, '\0');
            for (size_t k = 0; k < data.size(); k++) data[k] = (char)('a' + (at + (long long)k) % 26);
            qrv_int8_t off = i8(at);
            int32_t n = qrv_lo_writewithseek(fd, data.data(), (int32_t)length, &off, 0, &err);
            EXPECT_EQ(err, code);
            if (code == 0) {
                EXPECT_EQ(n, (int32_t)length);
            }
        } else if (name == "size") {
            qrv_lo_stat_t *st = nullptr;
            ASSERT_EQ(qrv_lo_stat(fd, &st), code);
            if (st == nullptr) return;
            qrv_int8_t size;
            EXPECT_EQ(qrv_lo_stat_int8(st, &size), 0);
            int64_t got = 0;
            int8_to_long8(&size, &got);
            EXPECT_EQ(got, atoll(arg.c_str()));
            qrv_lo_stat_free(st);
        } else if (name == "close") {
            EXPECT_EQ(qrv_lo_close(fd), code);
            fd = -1;
        } else {
            ADD_FAILURE() << "unknown large-object call " << name;
        }
    }
};

/* A query: the text's first word is SELECT (blanks before it allowed). */
bool is_query(const std::string &text)
{
    size_t b = text.find_first_not_of(" \t\n");
    return b != std::string::npos && strncasecmp(text.c_str() + b, "select", 6) == 0;
}

/* The engines' statement texts (tests/engine_statements.txt) in their
** order on the work database, over TCP: each answers its listed outcome
** (sqlcode, and where listed the ISAM code, sqlerrd[1] and [2], the rows a
** query sends and the described types); a text with markers is prepared
** and described, and run with the values its record gives; a query is
** described, opened and fetched once into a 1 MiB buffer (every result of
** the list fits). Records of the components @connect, @use and
** @disconnect open, switch and close connections (the engines' second
** connections); those of @lo make the large-object calls of the table
** restore's smart-blob columns (column information, create, write at an
** offset, open, close). The statement log (-L) holds every text whole, a
** 70,000-byte one included, under its connection's number. */
TEST_F(TlLoopback, EngineStatements)
{
    std::string log = dir.path() + "/statements.log";
    ASSERT_NO_FATAL_FAILURE(listen({"-L", log}));
    connect(std::string("dizazevo@") + kServer, "eng");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out();
    std::string list = trvtest::read_file(std::string(TRV_SOURCE_DIR) + "/tools/testlisten/tests/engine_statements.txt");
    TlWireClient w(state);
    size_t at = 0;
    int count = 0;
    std::vector<std::pair<int32_t, std::string>> sent;
    std::map<std::string, int32_t> numbers = {{"eng", 1}};
    int32_t accepted = 1;
    std::string current = "eng";
    ListLo lo;
    std::map<std::string, std::string> kept;
    while (at < list.size()) {
        size_t end = list.find('\n', at);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        size_t p = 0;
        for (int k = 0; k < 3; k++) {
            size_t tab = line.find('\t', p);
            ASSERT_NE(tab, std::string::npos) << line;
            f.push_back(line.substr(p, tab - p));
            p = tab + 1;
        }
        std::string text;
        for (size_t k = p; k < line.size(); k++) {
            if (line[k] == '\\' && k + 1 < line.size()) {
                char c = line[++k];
                text += c == 't' ? '\t' : c == 'n' ? '\n' : c;
            } else {
                text += line[k];
            }
        }
        /* ${NAME}: a number an earlier query kept (keep=NAME), as the
        ** engines fill a text with what they read before. */
        for (size_t d = text.find("${"); d != std::string::npos; d = text.find("${", d)) {
            size_t e = text.find('}', d);
            ASSERT_NE(e, std::string::npos) << text;
            std::string name = text.substr(d + 2, e - d - 2);
            ASSERT_EQ(kept.count(name), 1u) << name;
            text.replace(d, e + 1 - d, kept[name]);
        }
        SCOPED_TRACE("component " + f[0] + ", " + f[1] + ": " + text);
        /* Connection directives: @connect NAME (the text the target; the
        ** word "concurrent" after the code opens it WITH CONCURRENT
        ** TRANSACTION), @use NAME, @disconnect NAME. The server numbers
        ** connections in the order it accepts them. */
        if (f[0] == "@connect") {
            bool concurrent = f[2].find("concurrent") != std::string::npos;
            rt_connect(0, RT_CONNECT_NAMED, text.c_str(), f[1].c_str(), nullptr, concurrent ? 1 : 0);
            EXPECT_EQ(sqlcode(), atoi(f[2].c_str())) << rt_sqlca()->sqlerrm << listener.out();
            if (sqlcode() == 0) numbers[f[1]] = ++accepted;
            current = f[1];
            continue;
        }
        if (f[0] == "@lo") {
            lo.call(f[1], atoi(f[2].c_str()), text);
            continue;
        }
        if (f[0] == "@use" || f[0] == "@disconnect") {
            ASSERT_EQ(numbers.count(f[1]), 1u) << f[1];
            if (f[0] == "@use") {
                EXPECT_EQ(rt_set_connection(0, f[1].c_str(), 0), 0) << rt_sqlca()->sqlerrm;
                current = f[1];
            } else {
                EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, f[1].c_str(), 0, 0), 0) << rt_sqlca()->sqlerrm;
                numbers.erase(f[1]);
            }
            continue;
        }
        sent.emplace_back(numbers[current], text);
        /* The values a text with markers is run with: words v=i:N
        ** (INTEGER), v=l:N (INT8), v=s:TEXT (CHAR, no blanks), v=n:TYPE
        ** (NULL). */
        std::vector<std::string> values;
        {
            std::istringstream words(f[2]);
            std::string v;
            while (words >> v) {
                if (v.rfind("v=", 0) != 0) continue;
                ASSERT_GE(v.size(), 4u) << v;
                std::string a = v.substr(4);
                values.push_back(v[2] == 'i' ? trvtest::tlw_int(atoi(a.c_str()))
                                 : v[2] == 'l' ? trvtest::tlw_int8(atoll(a.c_str()))
                                 : v[2] == 'n' ? trvtest::tlw_null(atoi(a.c_str()))
                                               : trvtest::tlw_text(a));
            }
        }
        TlwReply r;
        if (text.find('?') != std::string::npos) {
            /* Prepared and described; with values also run and released. */
            w.put_prepare(text);
            w.put_code(22);
            w.put_code(49);
            if (!values.empty()) {
                w.put_values(values);
                w.put_code(7);
                w.put_code(11);
            }
            r = w.send_read();
        } else if (is_query(text)) {
            /* Described, opened, fetched once, closed and released. */
            w.put_prepare(text);
            w.put_code(22);
            w.put_code(49);
            r = w.send_read();
            if (r.sqlcode == 0 && r.stmt_id > 0) {
                w.put_stmt(r.stmt_id);
                w.put_code(6);
                w.put_fetch(1 << 20);
                TlwReply rows = w.send_read();
                r.sqlcode = rows.sqlcode;
                r.text = rows.text;
                r.row_images = rows.row_images;
                w.put_stmt(r.stmt_id);
                w.put_code(10);
                w.put_code(11);
                EXPECT_EQ(w.send_read().codes, std::vector<int32_t>{12});
            }
        } else {
            r = w.run(text);
        }
        /* The outcome: the sqlcode, then optional words isam=N (the ISAM
        ** code), errd1=N (sqlerrd[1]), errd2=N (sqlerrd[2]), rows=N (rows
        ** sent back), types=T,... (the described types, low byte) and
        ** keep=NAME (the first row's INTEGER kept for ${NAME}). */
        std::istringstream outcome(f[2]);
        std::string word;
        outcome >> word;
        EXPECT_EQ(r.sqlcode, atoi(word.c_str())) << r.text << listener.out();
        while (outcome >> word) {
            size_t eq = word.find('=');
            ASSERT_NE(eq, std::string::npos) << word;
            std::string key = word.substr(0, eq), value = word.substr(eq + 1);
            if (key == "errd1") {
                EXPECT_EQ(r.serial, atoi(value.c_str())) << word;
            } else if (key == "isam") {
                EXPECT_EQ(r.isam, atoi(value.c_str())) << word;
            } else if (key == "errd2") {
                EXPECT_EQ(r.rows, atoi(value.c_str())) << word;
            } else if (key == "rows") {
                EXPECT_EQ((int)r.row_images.size(), atoi(value.c_str())) << word;
            } else if (key == "keep") {
                /* the first row's first column, an INTEGER */
                ASSERT_FALSE(r.row_images.empty()) << word;
                ASSERT_GE(r.row_images[0].size(), 4u) << word;
                const std::string &img = r.row_images[0];
                int32_t n = (int32_t)(((uint32_t)(uint8_t)img[0] << 24) | ((uint32_t)(uint8_t)img[1] << 16) |
                                      ((uint32_t)(uint8_t)img[2] << 8) | (uint32_t)(uint8_t)img[3]);
                kept[value] = std::to_string(n);
            } else if (key == "v") {
                /* a value, sent above */
            } else if (key == "types") {
                std::string got;
                for (const trvtest::TlwColumn &c : r.cols) got += (got.empty() ? "" : ",") + std::to_string(c.type & 0xFF);
                EXPECT_EQ(got, value) << word;
            } else {
                ADD_FAILURE() << "unknown outcome " << word;
            }
        }
        count++;
    }
    EXPECT_GT(count, 60);
    std::string big = "select count(*) from systables where tabname = '" + std::string(70000, 'x') + "'";
    ASSERT_EQ(current, "eng");
    sent.emplace_back(1, big);
    EXPECT_TRUE(w.run(big).done);
    EXPECT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 0, 0), 0);
    EXPECT_EQ(listener.stop(), 0) << listener.err();
    std::string expected;
    /* the client sends a text without its trailing blanks */
    for (auto [number, t] : sent) {
        while (!t.empty() && t.back() == ' ') t.pop_back();
        expected += testlisten::TlStatementLog::line(number, t) + "\n";
    }
    EXPECT_EQ(trvtest::read_file(log), expected);
}

TEST(TlProgram, StartFailures)
{
    trvtest::TempDir d;
    std::string bin = std::string(TRV_BIN_DIR) + "/testlisten";
    std::string file = d.file("plain");
    trvtest::write_file(file, "x");
    const char *usage = "usage: testlisten [-D DIR] [-C HEX] [-n COUNT] [-s NAME,...] [-t NAME,...] [-b NAME,...]"
                        " [-L FILE] [-F FILE] [-W ROW[:FLAGS],...] [--flagged-open DB] [--busy] [--delimident]"
                        " [--log-blocks] [--mux SERVER2] [--linger] [-v] SERVER\n";
    struct Row {
        std::vector<std::string> argv;
        int status;
        std::string err;
    } rows[] = {
        {{bin, "-n", "0", "s"}, 2, usage},
        {{bin, "-n", "1025", "s"}, 2, usage},
        {{bin, "-C", "EA7AA00024225607", "s"}, 2, "testlisten: capability bytes EA7AA00024225607: not offered\n"},
        {{bin, "-C", "EA7A", "s"}, 2, "testlisten: capability bytes EA7A: not offered\n"},
        {{bin, "-x", "s"}, 2, usage},
        {{bin, "-s", "dbs1,bad/name", "s"}, 2, "testlisten: -s dbs1,bad/name: a space name is"},
        {{bin, "-b", "", "s"}, 2, "testlisten: -b : a space name is"},
        {{bin, "-F", "", "s"}, 2, usage},
        {{bin, "--flagged-open", "d b", "s"}, 2, "testlisten: --flagged-open d b: not a database name\n"},
        {{bin, "-L", file + "/sub", "s"}, 1, "testlisten: statement log " + file + "/sub: Not a directory\n"},
        {{bin, "-D", file + "/sub", "s"}, 1, "testlisten: data directory " + file + "/sub: Not a directory\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.argv[1]);
        trvtest::ChildResult r = trvtest::run_program(row.argv);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_EQ(r.err.rfind(row.err, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

/* A login the server's check refuses (a user with a password that does
** not log on) is answered with a reject carrying the check's code: the
** client's connect fails at once with -951 instead of waiting out its
** connect time, and the listener goes on serving. */
TEST_F(TlLoopback, RefusedLoginIsRejected)
{
    ASSERT_NO_FATAL_FAILURE(listen());
    rt_credentials_t *who = rt_credentials_new("trv_nosuch_user", "pw");
    ASSERT_NE(who, nullptr);
    rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), "stranger", who, 0);
    int32_t code = sqlcode();
    rt_credentials_free(&who);
    EXPECT_EQ(code, -951) << rt_sqlca()->sqlerrm << listener.out() << listener.err();
    EXPECT_TRUE(listener.wait_for("rejected: -951\n")) << listener.out() << listener.err();
    connect(std::string("@") + kServer, "known");
    EXPECT_EQ(sqlcode(), 0) << "the listener still serves: " << rt_sqlca()->sqlerrm << listener.out();
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "known", 0, 0), 0);
    EXPECT_EQ(listener.stop(), 0) << listener.err();
}


/* The same over "ipcpip": the client starts the staged norvald.exe, which
** serves its one connection on its standard input and output and logs to
** standard error (this process's, a pipe of the test's while it starts);
** the refused login is rejected with -951 and the program then ends. */
TEST_F(TlLoopback, RefusedLoginOverLocalPipeIsRejected)
{
    ASSERT_EQ(rt_asf_init(state), 0);
    char name[256];
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    std::string host(name);
    host = host.substr(0, host.find('.'));
    SqlhostsRecord rec = trvtest::sqlhosts_record(kServer, "tripcpip", "-", host);
    ASSERT_EQ(0, QrvnRegSqlHostsEx2(nullptr, REG_MODE_WRITE, REG_ID_SQLHOSTS, 1, &rec));

    rt_credentials_t *who = rt_credentials_new("trv_nosuch_user", "pw");
    ASSERT_NE(who, nullptr);
    int saved = dup(2), logp[2];
    ASSERT_GE(saved, 0);
    ASSERT_EQ(pipe2(logp, O_CLOEXEC), 0);
    dup2(logp[1], 2);
    rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), "stranger", who, 0);
    dup2(saved, 2);
    close(saved);
    close(logp[1]);
    int32_t code = sqlcode();
    std::string why = rt_sqlca()->sqlerrm;
    rt_credentials_free(&who);

    /* The program's log ends when the program does. */
    std::string log;
    char buf[4096];
    for (;;) {
        struct pollfd p = {logp[0], POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) {
            ADD_FAILURE() << "the started program's log did not end";
            break;
        }
        ssize_t n = read(logp[0], buf, sizeof buf);
        if (n <= 0) break;
        log.append(buf, (size_t)n);
    }
    close(logp[0]);
    EXPECT_EQ(code, -951) << why << "\n" << log;
    EXPECT_NE(log.find(std::string("norvald: server ") + kServer + ", host " + host + "\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("rejected: -951\n"), std::string::npos) << log;
}

} // namespace
