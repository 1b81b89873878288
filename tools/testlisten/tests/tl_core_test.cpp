/*
** The test server's core over a byte link (no sockets): requests written
** by hand in the client's message layouts, replies compared byte for byte,
** and rows checked through the SQLite C API in their storage forms.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "sqlclient/types/rt_dtime.h"
#include "testsupport/sqli_golden.h"
#include "testsupport/trv_test.h"
#include "tools/testlisten/tl_messages.h"
#include "tools/testlisten/tl_session.h"
#include "tools/testlisten/tl_sql.h"

#include "tools/testlisten/tests/tl_core_fixture.h"
#include "testsupport/test_db_open.h"

namespace
{

/* The golden sessions, byte for byte, under the default and the plain
** capability bytes. */
TEST_F(TlCore, GoldenBytes)
{
    for (const sqligolden::Session &ss : sqligolden::sessions()) {
        SCOPED_TRACE(ss.name);
        // The sessions run inside one test, so the fixture is set up again by hand for each. SetUp
        // replaces the temporary directory and the data directory on it, so a session that creates
        // a database does not meet one left by the session before. TlCore has no TearDown of its
        // own; the call keeps the usual pairing.
        TearDown();
        SetUp();
        std::vector<Bytes> requests;
        for (const sqligolden::Step &st : ss.steps) requests.push_back(st.request);
        // serve_steps joins what was sent for a request under that request's index. A step that is
        // answered in several flushes, or in none, therefore still lines up with its golden reply.
        std::vector<Bytes> got = serve_steps(requests, ss.caps);
        for (size_t i = 0; i < ss.steps.size(); i++)
            EXPECT_EQ(got[i], ss.steps[i].reply) << ss.steps[i].name << "\n" << testing::PrintToString(got[i]);
    }
}

/* Rows written through the server read with the SQLite C API in their
** storage forms, and rows written into SQLite in those forms fetched as
** the expected images. */
TEST_F(TlCore, StorageForms)
{
    sqligolden::Session ss = sqligolden::types_session();
    std::vector<Bytes> requests;
    // Three steps are enough to leave a database "types" with a row in t; the later steps of the
    // golden session are not needed here.
    for (size_t i = 0; i < 3; i++) requests.push_back(ss.steps[i].request);
    serve_steps(requests, ss.caps);
    sqlite3 *db = nullptr;
    ASSERT_EQ(test_db_open(db_path("types").c_str(), &db), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    // For f the storage class is asked, not the value: what matters is that the number went in as
    // REAL and not as text. ORDER BY rowid with LIMIT 1 picks the row inserted first.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT c, v, e, d, m, typeof(f), o, sf FROM t ORDER BY rowid LIMIT 1", -1, &q,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 0), "ab");
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 1), "xyz");
    EXPECT_EQ(sqlite3_column_int64(q, 2), 5);
    // A date is kept as ISO text although the wire carries a day count in which 1900-01-01 is day
    // 1; the 46368 expected further down for 2026-12-13 is that count.
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 3), "1900-01-02");
    // The text keeps the trailing zero of the column's scale, so a decimal is not stored as SQLite
    // would print the number (12.5).
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 4), "12.50");
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 5), "real");
    EXPECT_EQ(sqlite3_column_int(q, 6), 1);
    EXPECT_EQ(sqlite3_column_double(q, 7), 1.5);
    sqlite3_finalize(q);
    /* the other way: rows put into SQLite in the storage forms */
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE w(m TEXT, e INTEGER, d TEXT, sf REAL);"
                           "INSERT INTO _tl_columns VALUES('w', 1, 'm', 5, 8194, 0, NULL, NULL),"
                           " ('w', 2, 'e', 17, 10, 0, NULL, NULL), ('w', 3, 'd', 7, 4, 0, NULL, NULL),"
                           " ('w', 4, 'sf', 4, 4, 0, NULL, NULL);"
                           "INSERT INTO w VALUES('-12345678901234567890123456789.123', 9223372036854775807,"
                           " '2026-12-13', 0.1);"
                           "INSERT INTO w VALUES('7', -9223372036854775807, '0001-01-01', 3);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    // The second request takes the cursor through its whole life: prepare, 6 opens, 9 fetches with
    // room for 4096 bytes of rows, 10 closes and 11 releases. Both rows fit, so a single reply
    // holds them. ss.caps must be the capability bytes of the first run, as the expected images
    // follow that layout.
    auto got = serve_steps({sqligolden::exec_text("database types"),
                            sqligolden::prepare("select m, e, d, sf from w order by rowid") + s16(49) + s16(6) +
                                s16(9) + s32(4096) + s16(1) + s16(10) + s16(11) + END},
                           ss.caps);
    ASSERT_EQ(got.size(), 2u);
    /* DECIMAL(32,2) of 32 digits, negative; INT8 +-(2^63 - 1); DATE; SMALLFLOAT */
    Bytes m1 = Bytes(1, '\0');
    {
        // The expected image of the decimal, built from base-100 pairs. The 29 digits before the
        // point make 15 pairs, the first being a lone 1, hence the exponent 15; the sixteenth pair
        // is the fraction 12. The stored text ends in .123, so the third decimal is dropped at the
        // column's scale of 2. One head byte and 16 pairs give the 17 bytes stored.
        dec_t d;
        const uint8_t pairs[16] = {1, 23, 45, 67, 89, 1, 23, 45, 67, 89, 1, 23, 45, 67, 89, 12};
        ASSERT_EQ(dec_build(&d, 0, 15, pairs, 16), 0);
        uint8_t b[17];
        dec_store(&d, b, 17);
        m1 = Bytes((const char *)b, 17);
    }
    // INT8 goes out as a 16-bit sign followed by the magnitude, low 32 bits first: 2^63 - 1 is
    // 0001, FFFFFFFF, 7FFFFFFF. 3DCCCCCD is 0.1 as a 4-byte IEEE float, so the REAL was narrowed
    // on its way out.
    Bytes row1 = m1 + hex("0001FFFFFFFF7FFFFFFF") + s32(46368) + hex("3DCCCCCD");
    // The 8 bytes before the row are the message code, a 16-bit zero and the 32-bit row length.
    // The row has 17 + 10 + 4 + 4 = 35 bytes; that length is sent unpadded, and the comparison
    // stops before whatever follows the row.
    EXPECT_EQ(got[1].substr(0, 8 + row1.size()), s16(14) + s16(0) + s32((int32_t)row1.size()) + row1);
    EXPECT_NE(got[1].find(hex("FFFF FFFFFFFF 7FFFFFFF")), std::string::npos) << "INT8 -(2^63 - 1): sign -1";
}

// Walks one session through a database without a log, one with a log and an ANSI one. The order
// matters: each reply depends on the database that is current by then and on whether a transaction
// is open, and the list of databases needs all three to exist.
TEST_F(TlCore, DatabasesAndLoggingModes)
{
    // Transactions are driven here by message codes and not by SQL text: 35 begins, 19 commits,
    // and 84 asks whether a transaction is open. 26 asks for the database names and 109 for the
    // user's name.
    auto r = serve({exec_text("create database plain"), exec_text("create database plain"),
                    exec_text("begin work"), exec_text("create database logged with log"),
                    s16(84) + END, s16(35) + END, s16(84) + END, s16(35) + END, s16(19) + END,
                    exec_text("close database"), exec_text("create database strict with log mode ansi"),
                    s16(35) + END, s16(26) + END, s16(109) + END,
                    exec_text("drop database plain"), exec_text("drop database plain"),
                    exec_text("database ../x")});
    ASSERT_EQ(r.size(), 17u);
    EXPECT_EQ(r[0], done() + END);
    EXPECT_EQ(r[1], error13(-330, 0, 0, "plain") + END);
    // The current database is still "plain", which has no log, so BEGIN WORK is refused with -256.
    // Once a logged database is current the same request succeeds, and a second one inside the
    // transaction gives -535.
    EXPECT_EQ(r[2], error13(-256, 0, 0, "") + END);
    EXPECT_EQ(r[3], done(0x01) + END) << "a logged database answers warning bit 0x01";
    EXPECT_EQ(r[4], s16(84) + s16(0) + END);
    EXPECT_EQ(r[5], done() + END);
    EXPECT_EQ(r[6], s16(84) + s16(1) + END);
    EXPECT_EQ(r[7], error13(-535, 0, 0, "") + END);
    EXPECT_EQ(r[8], done() + END);
    EXPECT_EQ(r[9], done() + END);
    // 0x03 is the logging bit 0x01 together with 0x02, which the database created with "log mode
    // ansi" adds.
    EXPECT_EQ(r[10], done(0x03) + END);
    EXPECT_EQ(r[11], error13(-535, 0, 0, "") + END) << "ANSI: BEGIN WORK is refused";
    // The names come in alphabetical order, not in the order of creation (plain, logged, strict),
    // and a zero length ends the list. Names of odd length such as "plain" are padded by
    // counted().
    EXPECT_EQ(r[12], s16(26) + counted("logged") + counted("plain") + counted("strict") + s16(0) + END);
    EXPECT_EQ(r[13], s16(109) + counted("tester") + END);
    EXPECT_EQ(r[14], done() + END);
    // The first DROP removed the database, so the second finds none: -329 with -111 as the ISAM
    // code and the name as the error's text.
    EXPECT_EQ(r[15], error13(-329, -111, 0, "plain") + END);
    EXPECT_EQ(r[16].substr(0, 4), s16(13) + s16(-201)) << "a name with '/' never reaches the file system";
}

// One refused statement after another on a single session. None of the errors ends the session, so
// later requests also show that it goes on serving; the inserts rely on the table and the unique
// index made before them.
TEST_F(TlCore, ErrorsOfTheTable)
{
    auto r = serve({exec_text("create database e with log"), exec_text("select * from nothere"),
                    exec_text("create table t (a integer, b char(2) not null)"), exec_text("create table t (a integer)"),
                    exec_text("select zz from t"), exec_text("create unique index ix on t(a)"),
                    exec_text("insert into t values (1, 'x')"), exec_text("insert into t values (1, 'y')"),
                    exec_text("insert into t (a) values (2)"), exec_text("pragma user_version"),
                    exec_text("select 1; select 2"), exec_text("create table _tl_x (a int)"),
                    exec_text("create view v as select 1"), exec_text("rollback work"),
                    exec_text("select * from _tl_columns")});
    ASSERT_EQ(r.size(), 15u);
    EXPECT_EQ(r[1], error13(-206, -111, 0, "nothere") + END);
    EXPECT_EQ(r[3].substr(0, 6), s16(13) + s16(-310) + s16(0));
    EXPECT_EQ(r[4].substr(0, 6), s16(13) + s16(-217) + s16(0));
    EXPECT_NE(r[4].find("zz"), std::string::npos);
    EXPECT_EQ(r[5], done() + END);
    // done(0, 1, 1) is one row changed with rowid 1. The unique index has to exist before this
    // row, since the next insert repeats a = 1 and must be refused by name of that index.
    EXPECT_EQ(r[6], done(0, 1, 1) + END);
    EXPECT_EQ(r[7], error13(-239, -100, 0, "ix") + END);
    // Column b is NOT NULL and is left out of the insert's column list, so it would be NULL.
    EXPECT_EQ(r[8].substr(0, 6), s16(13) + s16(-391) + s16(0));
    EXPECT_EQ(r[9].substr(0, 4), s16(13) + s16(-201));
    // Offsets count from 0 in the statement's text: "select 1" takes positions 0 to 7, so 8 is the
    // semicolon.
    EXPECT_EQ(r[10], error13(-201, 0, 8, "") + END) << "two statements in one text";
    // Names beginning with _tl_ belong to the server's own tables. Creating one is refused as if
    // the name were taken, and a query on _tl_columns (the last request) is answered with -206
    // like a table that does not exist, although the table is in the file.
    EXPECT_EQ(r[11], error13(-310, 0, 0, "_tl_x") + END);
    EXPECT_EQ(r[12].substr(0, 4), s16(13) + s16(-554));
    // The database has a log but no transaction is open, hence -255; without a log the transaction
    // errors are -256.
    EXPECT_EQ(r[13], error13(-255, 0, 0, "") + END);
    EXPECT_EQ(r[14].substr(0, 4), s16(13) + s16(-206));
}

// A value repeated in a UNIQUE or PRIMARY KEY clause of the table answers -268, while one repeated
// in an index made by CREATE UNIQUE INDEX answers -239. The ISAM code is -100 for both, so a
// client tells them apart by the sqlcode alone.
TEST_F(TlCore, DuplicateInAConstraintIsNotAnIndexError)
{
    auto r = serve({exec_text("create database k"), exec_text("create table t (a integer primary key, b integer unique)"),
                    exec_text("insert into t values (1, 1)"), exec_text("insert into t values (2, 1)"),
                    exec_text("insert into t values (1, 3)")});
    ASSERT_EQ(r.size(), 5u);
    // The row (2, 1) repeats b and the row (1, 3) repeats a, so the two replies cover the UNIQUE
    // column and the primary key one at a time.
    EXPECT_EQ(r[3].substr(0, 6), s16(13) + s16(-268) + s16(-100));
    EXPECT_EQ(r[4].substr(0, 6), s16(13) + s16(-268) + s16(-100));
}

// Values bound to a ? are converted to the type of the column they go into, not to the type they
// were sent with: a text may fill a decimal column and an integer a smallint one, as long as it
// can be read and fits.
TEST_F(TlCore, ValuesAreCheckedAgainstTheirColumns)
{
    // A bound integer: wire type 2, indicator 0 for a value that is not NULL, the precision word,
    // then four bytes.
    auto val_int = [](int v) { return s16(2) + s16(0) + s16(0xA00) + s32(v); };
    // A bound text: type 0, and a counted string which is padded to an even length, so that the
    // message after it starts on an even byte.
    auto text = [](const Bytes &t) { return s16(0) + s16(0) + s16(0) + counted(t); };
    auto ins = [&](const Bytes &table, const Bytes &v) {
        // Message 5 brings the values, here a count of 1 and the value itself, and has to stand
        // between the prepare and the 7 that runs the statement.
        return prepare("insert into " + table + " values (?)") + s16(49) + s16(5) + s16(1) + v + s16(7) + s16(11) + END;
    };
    auto r = serve({exec_text("create database v"), exec_text("create table s (a smallint)"),
                    exec_text("create table c (a char(3))"), exec_text("create table d (a decimal(4,2))"),
                    ins("s", val_int(40000)), ins("c", text("abcdef")), ins("d", text("123.4")),
                    ins("d", text("12.345")), ins("s", text("x1")),
                    prepare("insert into s values (?)") + s16(49) + s16(5) + s16(2) + val_int(1) + val_int(2) + s16(7) +
                        s16(11) + END});
    ASSERT_EQ(r.size(), 10u);
    // 40000 is above 32767, the largest smallint.
    EXPECT_EQ(r[4], error13(-1214, 0, 0, "") + END);
    EXPECT_EQ(r[5], done(0, 1, 1) + END) << "cut without an error outside ANSI";
    // decimal(4,2) leaves two digits before the point, so 123.4 does not fit. 12.345 fits once it
    // is rounded to 12.35: digits too many after the point are no error, digits too many before it
    // are.
    EXPECT_EQ(r[6], error13(-1226, 0, 0, "") + END);
    EXPECT_EQ(r[7], done(0, 1, 1) + END);
    EXPECT_EQ(r[8], error13(-1213, 0, 0, "") + END);
    // Two values were sent for a statement with one ?.
    EXPECT_EQ(r[9], error13(-254, 0, 0, "") + END);
    sqlite3 *db = nullptr;
    ASSERT_EQ(test_db_open(db_path("v").c_str(), &db), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    // A scalar subquery gives its first row, so a row left behind by the refused 123.4 would show
    // up here in place of 12.35.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT (SELECT a FROM c), (SELECT a FROM d)", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 0), "abc");
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 1), "12.35");
    sqlite3_finalize(q);
    sqlite3_close(db);
}

/* The lines the session says, for the cases that read its log. */
std::string g_said;
// Has the same signature as quiet() so that it can take its place in cfg_.say. A line longer than
// 511 characters is cut by vsnprintf; each call adds one newline, which lets a test search for
// whole lines.
void keep_said(const char *format, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    g_said += line;
    g_said += '\n';
}

/* A value the server cannot read is refused with -201 and what was wrong
** with it, as the error's text and as a log line; the request's other
** values and the next request are served as before. */
TEST_F(TlCore, UnreadableValuesAreRefusedWithTheirReason)
{
    // The first value of the inserts is a good one, so the "value 2" in the messages shows that
    // the position counts from 1 and that the values before it were read in step.
    auto val_int = [](int v) { return s16(2) + s16(0) + s16(0xA00) + s32(v); };
    // Each value is well formed as a counted field and wrong inside it: no bytes at all, 18 bytes
    // where a 32-digit decimal needs 17, and a digit pair of 0x7F, which is 127. The server can
    // therefore find the next message although it refuses the value.
    struct Case {
        Bytes value; /* wire type, indicator, precision word, the value */
        const char *why;
    } cases[] = {
        {s16(14) + s16(0) + s16(0x0804) + counted(Bytes()), "value 2: interval value of 0 bytes"},
        {s16(5) + s16(0) + s16(0x0802) + counted(Bytes(18, '\x01')), "value 2: decimal value of 18 bytes"},
        {s16(10) + s16(0) + s16(0x060A) + counted(Bytes("\xc1\x7f", 2)),
         "value 2: datetime value with a digit pair over 99"},
    };
    g_said.clear();
    // Must be set before serve(), which builds its session from cfg_.
    cfg_.say = keep_said;
    std::vector<Bytes> requests = {exec_text("create database u"), exec_text("create table t (a integer, b decimal(8,2))")};
    for (const Case &c : cases)
        requests.push_back(prepare("insert into t values (?, ?)") + s16(49) + s16(5) + s16(2) + val_int(1) + c.value +
                           s16(7) + s16(11) + END);
    /* a head byte alone is a value without digit pairs: zero, or NULL
    ** when it is 0 */
    for (const char *head : {"\xc0", "\x00"})
        requests.push_back(prepare("insert into t values (?, ?)") + s16(49) + s16(5) + s16(2) + val_int(2) + s16(5) +
                           s16(0) + s16(0x0802) + counted(Bytes(head, 1)) + s16(7) + s16(11) + END);
    // Requests 0 and 1 set up the table, 2 to 4 are the refused values, and 5 and 6 are the two
    // values made of a head byte alone.
    auto r = serve(requests);
    cfg_.say = quiet;
    ASSERT_EQ(r.size(), requests.size());
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(cases[i].why);
        EXPECT_EQ(r[2 + i], error13(-201, 0, 0, cases[i].why) + END);
        // The log has to give the same reason as the reply, on a line that ends right after it.
        EXPECT_NE(g_said.find(std::string("  refused: -201 ") + cases[i].why + "\n"), std::string::npos) << g_said;
    }
    // Rowid 1 shows that the three refused inserts left no row.
    EXPECT_EQ(r[5], done(0, 1, 1) + END);
    EXPECT_EQ(r[6], done(0, 1, 2) + END);
    sqlite3 *db = nullptr;
    ASSERT_EQ(test_db_open(db_path("u").c_str(), &db), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    // Joining an empty string to b makes this a comparison of texts, so the zero must be stored as
    // '0.00' with both digits of its scale; a plain 0 would not match.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE a = 2 AND b || '' = '0.00'", -1, &q, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 1);
    sqlite3_finalize(q);
    // The head byte 0 must have become an SQL NULL, not a zero and not an empty text.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE a = 2 AND b IS NULL", -1, &q, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 1);
    sqlite3_finalize(q);
    sqlite3_close(db);
}

/* Literals of INSERT and UPDATE for a column of known type are stored in
** the column's form; a literal out of its column's range is refused. */
TEST_F(TlCore, LiteralsAreMadeCanonical)
{
    // The last statement finds its row by s = -5, so it also shows that the literal with a sign
    // was stored as a number that compares equal.
    auto r = serve({exec_text("create database lit"), exec_text("create table t (d decimal(6,2), a date, s smallint, c char(4))"),
                    exec_text("insert into t values (9, '12/13/2026', -5, 'ab  ')"),
                    exec_text("insert into t (s) values (40000)"),
                    exec_text("update t set d = 1.005, c = 'xyz' where s = -5")});
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[2], done(0, 1, 1) + END);
    // Counted from 0, "insert into t (s) values (" takes positions 0 to 25, so the literal 40000
    // starts at 26.
    EXPECT_EQ(r[3], error13(-1214, 0, 26, "") + END) << "the offset is the literal's";
    // An UPDATE reports the number of rows changed but 0 as the rowid; INSERT reports the rowid of
    // its row.
    EXPECT_EQ(r[4], done(0, 1, 0) + END);
    sqlite3 *db = nullptr;
    ASSERT_EQ(test_db_open(db_path("lit").c_str(), &db), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT d, a, s, c FROM t", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    // 1.005 must be rounded as a decimal. As a binary double it lies slightly below 1.005 and
    // would round to 1.00.
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 0), "1.01");
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 1), "2026-12-13");
    EXPECT_EQ(sqlite3_column_type(q, 2), SQLITE_INTEGER);
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 3), "xyz");
    sqlite3_finalize(q);
    sqlite3_close(db);
}

// A fetch names the room the client has for rows. The server sends the whole rows that fit and
// holds the rest for the next fetch, and the 15 that marks the end goes out with the last row.
TEST_F(TlCore, FetchSendsTheRowsThatFitAndTheEndOnlyAtTheEnd)
{
    std::vector<Bytes> req = {exec_text("create database f"), exec_text("create table t (a integer)")};
    for (int i = 1; i <= 5; i++) req.push_back(exec_text("insert into t values (" + std::to_string(i) + ")"));
    // Statement ids are handed out one per prepare and are not used again after a release: two
    // CREATEs and five INSERTs took 1 to 7, so this statement is 8, the id the fetches select with
    // message 4.
    req.push_back(prepare("select a, count(*) + 1 from t group by a order by a") + s16(22) + s16(49) + END);
    // The room of 16 bytes counts row data without the message headers: a row is two 4-byte
    // integers, so two rows fit. No 6 is sent in this test; the rows come without a separate open.
    req.push_back(s16(4) + s16(8) + s16(87) + s16(9) + s32(16) + s16(1) + END);
    req.push_back(s16(4) + s16(8) + s16(9) + s32(16) + s16(1) + END);
    req.push_back(s16(4) + s16(8) + s16(9) + s32(16) + s16(1) + END);
    auto r = serve(req);
    ASSERT_EQ(r.size(), req.size());
    Bytes names = Bytes("a\0(count(*) + 1)\0", 17);
    // The describe gives the id 8, a row of 8 bytes, 2 columns and 17 bytes of names. For each
    // column follow the offset of its name, its offset in the row, its type and its length: the
    // second name starts at 2, after "a" and its zero byte, and its value at byte 4. The names are
    // padded because 17 is odd.
    EXPECT_EQ(r[7], s16(8) + s16(2) + s16(8) + s32(0) + s16(8) + s16(2) + s16(17) + s16(0) + s32(0) + s16(2) + s32(4) +
                        s16(2) + s32(4) + s16(2) + s32(4) + names + Bytes(1, '\0') + END);
    auto row = [](int a) { return s16(14) + s16(0) + s32(8) + s32(a) + s32(2); };
    EXPECT_EQ(r[8], row(1) + row(2) + END);
    EXPECT_EQ(r[9], row(3) + row(4) + END);
    // The row count in the 15 is that of this reply, 1, not the 5 rows the cursor gave in all.
    EXPECT_EQ(r[10], row(5) + done(0, 1, 0) + s16(10) + END) << "87: the server closes the cursor at the end";
}

/* DATETIME with FRACTION(5) and a negative INTERVAL: stored as text in
** their fields, sent as the packed digits of their qualifiers. */
TEST_F(TlCore, DatetimeAndInterval)
{
    // The first number is the count of digits: year to second has 14 and the fraction 5, which
    // makes 19; DAY(3) to second has 3 + 2 + 2 + 2 = 9.
    const int32_t qdt = TU_QUAL(19, TU_YEAR, TU_F5), qiv = TU_QUAL(9, TU_DAY, TU_SECOND); /* DAY(3) TO SECOND */
    /* 2026-12-13 10:20:30.12345 as pairs: 20 26 12 13 10 20 30 12 34 50 */
    const uint8_t dtp[16] = {20, 26, 12, 13, 10, 20, 30, 12, 34, 50};
    dec_t dt;
    ASSERT_EQ(dtime_pack_digits(&dt, qdt, dtp, 1), 0);
    /* -5 days 03:04:05: 0 05 03 04 05 (the first field right-aligned) */
    const uint8_t ivp[16] = {0, 5, 3, 4, 5};
    dec_t iv;
    ASSERT_EQ(dtime_pack_digits(&iv, qiv, ivp, 0), 0);
    // The image of a column has the fixed length that its qualifier sets, since the client finds
    // the next column by that length.
    auto stored = [](const dec_t &d, int32_t q) {
        uint8_t b[18];
        int32_t n = dec_stored_len(q);
        dec_store(&d, b, n);
        return Bytes((const char *)b, (size_t)n);
    };
    // A bound value is sent shorter than the column image: the head byte and just the digit pairs
    // in use, with the length in front.
    auto counted_dec = [](const dec_t &d) {
        uint8_t b[18];
        dec_store(&d, b, d.ndigits + 1);
        return counted(Bytes((const char *)b, (size_t)d.ndigits + 1));
    };
    Bytes values = s16(5) + s16(2) + s16(10) + s16(0) + s16(qdt) + counted_dec(dt) + s16(14) + s16(0) + s16(qiv) +
                   counted_dec(iv);
    auto r = serve({exec_text("create database dt"),
                    exec_text("create table t (a datetime year to fraction(5), b interval day(3) to second)"),
                    prepare("insert into t values (?, ?)") + s16(49) + values + s16(7) + s16(11) + END,
                    exec_text("insert into t values ('2026-12-13 10:20:30.12345', '-5 03:04:05')"),
                    exec_text("insert into t values ('2026-13-01 00:00:00.0', '1 00:00:00')"),
                    prepare("select a, b from t") + s16(22) + s16(49) + s16(6) + s16(9) + s32(4096) + s16(1) + s16(10) +
                        s16(11) + END});
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[2], done(0, 1, 1) + END);
    EXPECT_EQ(r[3], done(0, 1, 2) + END);
    EXPECT_EQ(r[4].substr(0, 4), s16(13) + s16(-1263)) << "month 13";
    // One image serves for both rows. The first was bound as packed digits and the second written
    // as literals, and they have to come back the same.
    Bytes img = stored(dt, qdt) + stored(iv, qiv);
    Bytes row = s16(14) + s16(0) + s32((int32_t)img.size()) + img + (img.size() % 2 ? Bytes(1, '\0') : Bytes());
    EXPECT_NE(r[5].find(row + row + done(0, 2, 0)), std::string::npos) << testing::PrintToString(r[5]);
    EXPECT_NE(r[5].find(s16(qdt)), std::string::npos) << "the describe carries the qualifier as length";
    sqlite3 *db = nullptr;
    ASSERT_EQ(test_db_open(db_path("dt").c_str(), &db), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT a, b FROM t ORDER BY rowid", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 0), "2026-12-13 10:20:30.12345");
    // The day field is filled up to the three digits of DAY(3), and the sign stands before the
    // padding.
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 1), "-005 03:04:05");
    sqlite3_finalize(q);
    sqlite3_close(db);
}

/* DROP TABLE takes the table's column descriptions with it; the longest
** CHAR fits, a row past 32,767 bytes is refused at PREPARE. */
TEST_F(TlCore, DropTableAndRowLengths)
{
    // The table t is made a second time with another column. Had the description of the dropped a
    // been left, the describe of the new t would not show one column of 32767 bytes.
    auto r = serve({exec_text("create database dr"), exec_text("create table t (a integer)"), exec_text("drop table t"),
                    exec_text("create table t (b char(32767))"), exec_text("insert into t values ('x')"),
                    prepare("select b from t") + s16(22) + s16(49) + s16(11) + END,
                    exec_text("create table u (a char(32767), b char(10))"),
                    prepare("select a, b from u") + s16(22) + s16(49) + END, exec_text("drop table nothere")});
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(r[2], done() + END);
    EXPECT_EQ(r[3], done() + END) << "the name is free again";
    // Id 6, a row of 32767 bytes, one column, and 2 bytes of names ("b" and its zero byte).
    EXPECT_EQ(r[5].substr(0, 16), s16(8) + s16(2) + s16(6) + s32(0) + s16(32767) + s16(1) + s16(2));
    // The two columns add up to 32777 bytes. The limit is met when a query wants such a row, not
    // when the table is created.
    EXPECT_EQ(r[7], error13(-554, 0, 0, "testlisten rows are at most 32767 bytes") + END);
    EXPECT_EQ(r[8].substr(0, 6), s16(13) + s16(-206) + s16(-111));
}

/* 23 on a scroll cursor: the rows from the wanted row, 25 with its number
** after them, 15 once the last row went. */
TEST_F(TlCore, ScrollCursor)
{
    std::vector<Bytes> req = {exec_text("create database sc"), exec_text("create table t (a integer)")};
    for (int i = 1; i <= 5; i++) req.push_back(exec_text("insert into t values (" + std::to_string(i) + ")"));
    req.push_back(prepare("select a from t order by a") + s16(49) + s16(24) + s16(6) + END);
    // Seven statements were prepared before the cursor's, so its id is 8.
    int id = 8;
    // Message 23 carries a direction, a position and the room for rows; 8 bytes hold two rows of
    // one integer. Position is used by 6 (absolute) and 7 (relative); the others are 1 next, 2
    // previous, 3 first, 4 last and 5 current.
    auto scroll = [&](int dir, int pos) { return s16(4) + s16(id) + s16(23) + s16(dir) + s32(pos) + s32(8) + END; };
    req.push_back(scroll(6, 2));
    req.push_back(scroll(1, 0));
    req.push_back(scroll(2, 0));
    req.push_back(scroll(4, 0));
    req.push_back(scroll(3, 0));
    req.push_back(scroll(5, 0));
    req.push_back(scroll(7, 2));
    req.push_back(scroll(6, 9));
    req.push_back(s16(4) + s16(id) + s16(10) + s16(11) + END);
    auto r = serve(req);
    ASSERT_EQ(r.size(), req.size());
    auto row = [](int a) { return s16(14) + s16(0) + s32(4) + s32(a); };
    auto base = [](int n) { return s16(25) + s32(n); };
    EXPECT_EQ(r[7], END) << "OPEN sends no 15";
    // Row 3 is not the last row, so no 15 follows. The 25 names the first row sent, 2.
    EXPECT_EQ(r[8], row(2) + row(3) + base(2) + END);
    // Next goes on after the last row sent (3), not after the first one (2).
    EXPECT_EQ(r[9], row(4) + row(5) + base(4) + done(0, 2, 0) + END);
    EXPECT_EQ(r[10], row(3) + row(4) + base(3) + END) << "previous: before the first row sent";
    EXPECT_EQ(r[11], row(5) + base(5) + done(0, 1, 0) + END);
    EXPECT_EQ(r[12], row(1) + row(2) + base(1) + END);
    EXPECT_EQ(r[13], row(1) + row(2) + base(1) + END) << "current: the first row sent";
    // Relative moves count from the first row sent: that was row 1, and 1 + 2 = 3.
    EXPECT_EQ(r[14], row(3) + row(4) + base(3) + END);
    // Row 9 of 5 does not exist, so there are no rows and no 25, just the end with a count of 0.
    EXPECT_EQ(r[15], done(0, 0, 0) + END);
    EXPECT_EQ(r[16], END);
}

/* A hold cursor survives COMMIT; ROLLBACK closes it. */
TEST_F(TlCore, HoldCursorAcrossCommit)
{
    std::vector<Bytes> req = {exec_text("create database h with log"), exec_text("create table t (a integer)"),
                              exec_text("insert into t values (1)"), exec_text("insert into t values (2)"),
                              exec_text("begin work"),
                              prepare("select a from t order by a") + s16(49) + s16(43) + s16(6) + END,
                              prepare("select a from t order by a") + s16(49) + s16(6) + END,
                              s16(4) + s16(6) + s16(9) + s32(4) + s16(1) + END,
                              s16(19) + END,
                              s16(4) + s16(6) + s16(9) + s32(4) + s16(1) + END,
                              s16(4) + s16(7) + s16(9) + s32(4) + s16(1) + END,
                              s16(35) + END, s16(20) + s16(0) + END,
                              s16(4) + s16(6) + s16(9) + s32(4) + s16(1) + END};
    // Message 43 before the open makes a cursor a hold cursor. The first select has it and is
    // statement 6; the second does not and is statement 7.
    auto r = serve(req);
    ASSERT_EQ(r.size(), req.size());
    auto row = [](int a) { return s16(14) + s16(0) + s32(4) + s32(a); };
    EXPECT_EQ(r[7], row(1) + END);
    EXPECT_EQ(r[8], done() + END);
    EXPECT_EQ(r[9], row(2) + done(0, 1, 0) + END) << "the hold cursor goes on after COMMIT";
    EXPECT_EQ(r[10], error13(-400, 0, 0, "") + END) << "COMMIT closed the other cursor";
    EXPECT_EQ(r[12], done() + END);
    // This cursor had already given its last row. The -400 shows that it was closed, since a
    // cursor that is open at its end answers a fetch with a 15 of 0 rows.
    EXPECT_EQ(r[13], error13(-400, 0, 0, "") + END) << "ROLLBACK closes a hold cursor";
}

/* A hold cursor's rows are kept at OPEN: after COMMIT its session writes
** although another session committed meanwhile (no read snapshot of the
** first transaction stays behind the cursor), and the cursor goes on with
** the rows as they were at OPEN. */
TEST_F(TlCore, HoldCursorKeepsNoSnapshotAcrossCommit)
{
    // Both sessions take the same cfg_ and so the same data directory: they work on one database
    // file, each with its own transaction and cursors.
    testlisten::TlSession a(cfg_), b(cfg_);
    auto fetch = [](int id, int size) { return s16(4) + s16(id) + s16(9) + s32(size) + s16(1) + END; };
    auto row = [](int v) { return s16(14) + s16(0) + s32(4) + s32(v); };
    auto ra = on(a, {exec_text("create database hk with log"), exec_text("create table t (a integer)"),
                     exec_text("insert into t values (1)"), exec_text("insert into t values (2)"),
                     exec_text("insert into t values (3)"), exec_text("begin work"),
                     prepare("select a from t order by a") + s16(49) + s16(43) + s16(6) + END, fetch(7, 4),
                     s16(19) + END});
    ASSERT_EQ(ra.size(), 9u);
    EXPECT_EQ(ra[7], row(1) + END);
    EXPECT_EQ(ra[8], done() + END);
    // This commit has to come between a's COMMIT and a's next write; otherwise there would be no
    // newer state for a snapshot left in a to clash with.
    auto rb = on(b, {exec_text("database hk"), exec_text("begin work"), exec_text("insert into t values (10)"),
                     exec_text("commit work")});
    EXPECT_EQ(rb[3], done() + END);
    auto rc = on(a, {exec_text("begin work"), exec_text("insert into t values (20)"), fetch(7, 100),
                     exec_text("commit work"), fetch(7, 100)});
    ASSERT_EQ(rc.size(), 5u);
    // Just the code, the warnings and the row count are compared; the rowid is left out.
    EXPECT_EQ(rc[1].substr(0, 8), s16(15) + s16(0) + s32(1)) << "written: " << testing::PrintToString(rc[1]);
    // Neither b's 10 nor a's own 20 appears, though both are in the table by now.
    EXPECT_EQ(rc[2], row(2) + row(3) + done(0, 2, 0) + END) << "the rows as of OPEN";
    EXPECT_EQ(rc[3], done() + END);
    EXPECT_EQ(rc[4], done(0, 0, 0) + END) << "at its end the cursor stays at its end";
    EXPECT_EQ(one_value(db_path("hk"), "SELECT group_concat(a) FROM (SELECT a FROM t ORDER BY a)"), "1,2,3,10,20");
}

/* A hold cursor opened again gives the rows as of that OPEN, whether the
** opening before was read to its end, read in part or closed; a plain
** OPEN of the same statement between them reads the table itself, and a
** second hold cursor keeps rows of its own. */
TEST_F(TlCore, HoldCursorOpenedAgainGivesTheRowsOfEachOpen)
{
    auto fetch = [](int id, int size) { return s16(4) + s16(id) + s16(9) + s32(size) + s16(1) + END; };
    // Without the 43 the same statement is opened as a plain cursor. An open needs no new prepare,
    // so the id stays 7 through all the openings.
    auto open = [](int id, bool hold) { return s16(4) + s16(id) + (hold ? s16(43) : Bytes()) + s16(6) + END; };
    auto row = [](int v) { return s16(14) + s16(0) + s32(4) + s32(v); };
    auto row2 = [](int v, int w) { return s16(14) + s16(0) + s32(8) + s32(v) + s32(w); };
    std::vector<Bytes> req = {exec_text("create database hr with log"), exec_text("create table t (a integer)"),
                              exec_text("insert into t values (1)"), exec_text("insert into t values (2)"),
                              exec_text("insert into t values (3)"), exec_text("begin work"),
                              prepare("select a from t order by a") + s16(49) + s16(43) + s16(6) + END,
                              fetch(7, 4), s16(19) + END,
                              /* 9 */ exec_text("begin work"), exec_text("delete from t where a = 1"),
                              exec_text("insert into t values (4)"), open(7, true), fetch(7, 100), s16(19) + END,
                              /* 15 */ open(7, false), fetch(7, 100), s16(4) + s16(7) + s16(10) + END,
                              /* 18 */ open(7, true), fetch(7, 4), exec_text("insert into t values (5)"),
                              open(7, true), fetch(7, 4),
                              /* 23 */ prepare("select a, a from t where a > 3 order by a") + s16(49) + s16(43) +
                                  s16(6) + END,
                              fetch(7, 100), fetch(12, 100), s16(4) + s16(7) + s16(10) + END, open(7, true),
                              fetch(7, 100)};
    // The second hold cursor is statement 12: after 7 came BEGIN, DELETE and two INSERTs, which
    // took 8 to 11. The bare numbers in the list are the indexes of the replies checked below.
    auto r = serve(req);
    ASSERT_EQ(r.size(), req.size());
    EXPECT_EQ(r[7], row(1) + END);
    // The open is accepted although the cursor was not closed before.
    EXPECT_EQ(r[12], END) << testing::PrintToString(r[12]);
    EXPECT_EQ(r[13], row(2) + row(3) + row(4) + done(0, 3, 0) + END) << "nothing of the first opening";
    EXPECT_EQ(r[16], row(2) + row(3) + row(4) + done(0, 3, 0) + END) << "a plain OPEN between two hold ones";
    EXPECT_EQ(r[19], row(2) + END);
    EXPECT_EQ(r[22], row(2) + END) << "opened again after a part was read: from its first row";
    // The second hold cursor was opened after this one had given row 2. It must not disturb the
    // rows kept for this one or its place among them.
    EXPECT_EQ(r[24], row(3) + row(4) + row(5) + done(0, 3, 0) + END) << "the rows of that OPEN, not the other's";
    // This query has two columns, so kept rows mixed up between the cursors would show in the row
    // length as well as in the values.
    EXPECT_EQ(r[25], row2(4, 4) + row2(5, 5) + done(0, 2, 0) + END) << testing::PrintToString(r[25]);
    EXPECT_EQ(r[28], row(2) + row(3) + row(4) + row(5) + done(0, 4, 0) + END) << "after a CLOSE";
}

/* Savepoints live inside a transaction; unknown names are refused. */
TEST_F(TlCore, Savepoints)
{
    // 137 sets a savepoint and carries one more 16-bit field after the name; 139 rolls back to a
    // savepoint and 138 releases it.
    auto sp = [](int code, const Bytes &name) { return s16(code) + counted(name) + (code == 137 ? s16(0) : Bytes()) + END; };
    auto r = serve({exec_text("create database nolog"), sp(137, "a"), exec_text("create database sv with log"),
                    sp(137, "a"), exec_text("create table t (a integer)"), exec_text("begin work"),
                    exec_text("insert into t values (1)"), sp(137, "a"), exec_text("insert into t values (2)"),
                    sp(139, "a"), sp(138, "nosuch"), sp(139, "nosuch"), sp(138, "a"), s16(19) + END,
                    prepare("select count(*) from t") + s16(49) + s16(16) + s16(11) + END});
    ASSERT_EQ(r.size(), 15u);
    // A database without a log cannot have a transaction at all (-256); with a log the error is
    // that none is open (-255).
    EXPECT_EQ(r[1], error13(-256, 0, 0, "") + END);
    EXPECT_EQ(r[3], error13(-255, 0, 0, "") + END) << "outside a transaction";
    EXPECT_EQ(r[7], done() + END);
    // The rollback takes back the second row but keeps the savepoint, which is why it can still be
    // released three requests later.
    EXPECT_EQ(r[9], done() + END);
    // Release and rollback have different codes for a name that is not known, and neither error
    // harms the savepoint "a" or the transaction.
    EXPECT_EQ(r[10], error13(-26075, 0, 0, "nosuch") + END);
    EXPECT_EQ(r[11], error13(-26076, 0, 0, "nosuch") + END);
    EXPECT_EQ(r[12], done() + END);
    EXPECT_EQ(r[14], s16(14) + s16(0) + s32(4) + s32(1) + done(0, 1, 0) + END) << "the row after the savepoint went";
}

/* Two sessions on one database: a reader sees committed rows only; a
** writer meets the other's lock after its lock mode's wait; a session
** that ends without its 56 leaves nothing. */
TEST_F(TlCore, SessionsAndLocks)
{
    testlisten::TlSession a(cfg_), b(cfg_);
    ASSERT_EQ(on(a, {exec_text("create database two with log"), exec_text("create table t (a integer)")}).size(), 2u);
    auto count = prepare("select count(*) from t") + s16(49) + s16(16) + s16(11) + END;
    auto one = [](int n) { return s16(14) + s16(0) + s32(4) + s32(n) + done(0, 1, 0) + END; };
    // on() returns when its requests are used up, but the session lives on with its transaction
    // open. That is how a keeps its lock while b is served on the same thread.
    on(a, {exec_text("begin work"), exec_text("insert into t values (1)")});
    auto rb = on(b, {exec_text("database two"), count, exec_text("insert into t values (2)"),
                     exec_text("set lock mode to wait 1"), exec_text("insert into t values (3)")});
    ASSERT_EQ(rb.size(), 5u);
    EXPECT_EQ(rb[1], one(0)) << "uncommitted rows are not seen";
    // Without a lock mode set, the write is refused; reading was not blocked by the same lock.
    EXPECT_EQ(rb[2], error13(-289, -154, 0, "") + END);
    // a cannot commit while b waits, as both run on one thread, so the wait of 1 must run out and
    // end in the same error.
    EXPECT_EQ(rb[4], error13(-289, -154, 0, "") + END) << "after the wait";
    auto ra = on(a, {s16(19) + END, s16(84) + END});
    EXPECT_EQ(ra[1], s16(84) + s16(0) + END);
    EXPECT_EQ(on(b, {count})[0], one(1));
    {
        testlisten::TlSession gone(cfg_);
        on(gone, {exec_text("database two"), exec_text("begin work"), exec_text("insert into t values (4)")});
        /* the stream ends without 56: the session's end rolls back */
    }
    EXPECT_EQ(on(b, {count})[0], one(1));
}

/* A TEMP table is its session's own, column types included: another
** session makes one of the same name with other columns, inserts by its
** own columns, and drops it without touching the first session's; none
** of them is in the catalogue, and none is left behind by a session that
** ended. */
TEST_F(TlCore, TempTablesAreTheSessionsOwn)
{
    testlisten::TlSession a(cfg_), b(cfg_);
    // Looks at the message code alone, for inserts where it matters that they succeed or fail and
    // not with which code or rowid.
    auto is_error = [](const Bytes &r) { return r.substr(0, 2) == s16(13); };
    auto count = prepare("select count(*) from systables where tabname = 'x'") + s16(49) + s16(16) + s16(11) + END;
    auto one = [](int n) { return s16(14) + s16(0) + s32(4) + s32(n) + done(0, 1, 0) + END; };
    auto ra = on(a, {exec_text("create database tt with log"), exec_text("create temp table x (a integer, b byte)"),
                     exec_text("insert into x (a) values (1)")});
    ASSERT_EQ(ra.size(), 3u);
    EXPECT_EQ(ra[1], done() + END);
    EXPECT_FALSE(is_error(ra[2]));
    auto rb = on(b, {exec_text("database tt"), exec_text("create temp table x (c char(8))"),
                     exec_text("insert into x values ('zz')"), exec_text("insert into x (a) values (1)"), count,
                     exec_text("drop table x")});
    ASSERT_EQ(rb.size(), 6u);
    EXPECT_EQ(rb[1], done() + END) << "the other session's x is not this one's";
    EXPECT_FALSE(is_error(rb[2]));
    EXPECT_TRUE(is_error(rb[3])) << "this session's x has no column a";
    EXPECT_EQ(rb[4], one(0));
    EXPECT_EQ(rb[5], done() + END);
    // Naming column a also shows that a still works with its own column descriptions after b
    // described and dropped another x.
    EXPECT_FALSE(is_error(on(a, {exec_text("insert into x (a) values (2)")})[0])) << "a's x outlived b's";
    {
        testlisten::TlSession gone(cfg_);
        auto r = on(gone, {exec_text("database tt"), exec_text("create temp table y (a integer)")});
        EXPECT_EQ(r[1], done() + END);
    }
    auto rc = on(b, {exec_text("create temp table y (z char(2))"), exec_text("insert into y values ('ok')")});
    EXPECT_EQ(rc[0], done() + END) << "an ended session's TEMP table left nothing";
    EXPECT_FALSE(is_error(rc[1]));
}

/* A database file that is full answers -271 with ISAM -131. */
TEST_F(TlCore, FullDatabase)
{
    testlisten::TlSession a(cfg_);
    on(a, {exec_text("create database full"), exec_text("create table t (a lvarchar(4000))")});
    ASSERT_NE(a.db, nullptr);
    // SQLite keeps max_page_count per connection, so it must be set on the session's own handle,
    // and the inserts must run on that same session.
    ASSERT_EQ(testlisten::tl_exec(a.db, "PRAGMA max_page_count = 8"), 0);
    std::vector<Bytes> req;
    // Twenty rows of 3000 bytes are 60,000 bytes; eight pages of SQLite's default 4096 bytes hold
    // 32,768, so the file fills up before the loop ends.
    for (int i = 0; i < 20; i++) req.push_back(exec_text("insert into t values ('" + Bytes(3000, 'x') + "')"));
    auto r = on(a, req);
    bool full = false;
    // Which insert fails first depends on how the pages fill, so one matching reply anywhere is
    // enough.
    for (const Bytes &x : r) full = full || x == error13(-271, -131, 0, "") + END;
    EXPECT_TRUE(full);
}

/* Statement ids: an unknown or released id is -410; a text over 16 MiB is
** read in pieces and refused with -460. */
TEST_F(TlCore, StatementIdsAndLongTexts)
{
    // Two bytes over the limit, and an even size, so no padding follows. A length like this needs
    // the 32-bit form that prepare() uses by default.
    Bytes big(16 * 1024 * 1024 + 2, ' ');
    auto r = serve({exec_text("create database ids"), s16(4) + s16(1) + s16(7) + END, s16(4) + s16(999) + s16(7) + END,
                    prepare(big) + s16(49) + s16(11) + END, s16(84) + END});
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[1], error13(-410, 0, 0, "") + END) << "released after its run";
    EXPECT_EQ(r[2], error13(-410, 0, 0, "") + END);
    // One error answers the whole request: the 49 and 11 behind the text bring no replies of their
    // own.
    EXPECT_EQ(r[3], error13(-460, 0, 0, "") + END);
    EXPECT_EQ(r[4], s16(84) + s16(0) + END) << "the stream stays in step";
}

} // namespace
