/*
** SERIAL, SERIAL8 and BIGSERIAL columns through the test server's core:
** the counter's start, 0 and NULL taking the next value in every insert
** form, explicit values raising it, the value in sqlerrd[1] or in reply 94
** (golden bytes, with and without the BIGINT of byte 6 bit 0x02), the
** ranges, and the counter going with its table.
*/
#include "tools/testlisten/tests/tl_core_fixture.h"

namespace
{

class TlSerialCore : public TlCore
{
};

Bytes done_serial(int rows, int rowid, int serial)
{
    return s16(15) + s16(0) + s32(rows) + s32(rowid) + s32(serial);
}

TEST_F(TlSerialCore, CounterAndSqlerrd1)
{
    Bytes marker_insert = prepare("insert into s values (?, ?)") + s16(49) + s16(5) + s16(2) + s16(2) + s16(0) +
                          s16(0xA00) + s32(0) + s16(2) + s16(0) + s16(0xA00) + s32(6) + s16(7) + s16(11) + END;
    auto r = serve({exec_text("create database sd"), exec_text("create table s (id serial(100) not null, a integer)"),
                    exec_text("insert into s values (0, 1)"), exec_text("insert into s (a) values (2)"),
                    exec_text("insert into s values (500, 3)"), exec_text("insert into s values (0, 4)"),
                    exec_text("insert into s values (7, 5)"), marker_insert,
                    exec_text("insert into s select 0, a from s where a = 1"),
                    exec_text("update s set a = 10 where a = 1"),
                    exec_text("create table so (id serial(2147483647), a integer)"),
                    exec_text("insert into so (a) values (1)"), exec_text("insert into so (a) values (2)"),
                    exec_text("insert into so values (2147483648, 3)")});
    ASSERT_EQ(r.size(), 14u);
    EXPECT_EQ(r[2], done_serial(1, 1, 100) + END) << "SERIAL(100) starts at 100";
    EXPECT_EQ(r[3], done_serial(1, 2, 101) + END) << "NULL takes the next value";
    EXPECT_EQ(r[4], done_serial(1, 3, 500) + END) << "an explicit value goes in sqlerrd[1] too";
    EXPECT_EQ(r[5], done_serial(1, 4, 501) + END) << "and raised the counter";
    EXPECT_EQ(r[6], done_serial(1, 5, 7) + END) << "a smaller one leaves it";
    EXPECT_EQ(r[7], done_serial(1, 6, 502) + END) << "a marker's 0";
    EXPECT_EQ(r[8], done_serial(1, 7, 503) + END) << "INSERT ... SELECT";
    EXPECT_EQ(r[9], done(0, 2, 0) + END) << "an UPDATE carries no serial";
    EXPECT_EQ(r[11], done_serial(1, 1, 2147483647) + END);
    EXPECT_EQ(r[12], error13(-1215, 0, 0, "") + END) << "past SERIAL's range";
    EXPECT_EQ(r[13].substr(0, 4), s16(13) + s16(-1215)) << "an explicit value past it";
    EXPECT_EQ(rows_of(db_path("sd"), "SELECT id FROM s ORDER BY rowid"),
              (std::vector<std::string>{"100", "101", "500", "501", "7", "502", "503"}));
    EXPECT_EQ(rows_of(db_path("sd"), "SELECT coltype FROM syscolumns c JOIN systables t ON t.tabid = c.tabid"
                                       " WHERE t.tabname = 's' AND c.colname = 'id'"),
              (std::vector<std::string>{"262"}))
        << "SERIAL NOT NULL: 6 | 0x100";
    /* the counter goes with its table */
    auto again = serve({exec_text("database sd"), exec_text("drop table s"), exec_text("create table s (id serial, a int)"),
                        exec_text("insert into s values (0, 1)")});
    EXPECT_EQ(again[3], done_serial(1, 1, 1) + END);
}

/* A prepared INSERT keeps its table's serial column from one EXECUTE to the
** next; a new table of the same name (the statement prepared anew by
** SQLite) is looked up again: without a serial column, then with one at
** another place. */
TEST_F(TlSerialCore, PreparedInsertFollowsItsTableAcrossSchemaChanges)
{
    auto value = [](int v) { return s16(2) + s16(0) + s16(0xA00) + s32(v); };
    /* statement ids run from 1 in a new session: the INSERT is 3 */
    auto run_insert = [&](int a, int b) { return s16(4) + s16(3) + s16(5) + s16(2) + value(a) + value(b) + s16(7) + END; };
    auto r = serve({exec_text("create database sc"), exec_text("create table s (id serial(100) not null, a integer)"),
                    prepare("insert into s values (?, ?)") + s16(49) + END, run_insert(0, 1), run_insert(0, 2),
                    exec_text("drop table s"), exec_text("create table s (id integer, a integer)"), run_insert(0, 3),
                    exec_text("drop table s"), exec_text("create table s (a integer, id serial(50))"),
                    run_insert(4, 0), run_insert(5, 0)});
    ASSERT_EQ(r.size(), 12u);
    EXPECT_EQ(r[3], done_serial(1, 1, 100) + END);
    EXPECT_EQ(r[4], done_serial(1, 2, 101) + END) << "the same statement again";
    EXPECT_EQ(r[7], done(0, 1, 1) + END) << "the new table has no serial column";
    EXPECT_EQ(r[10], done_serial(1, 1, 50) + END) << "its serial column is the second";
    EXPECT_EQ(r[11], done_serial(1, 2, 51) + END);
    EXPECT_EQ(rows_of(db_path("sc"), "SELECT a, id FROM s ORDER BY rowid"), (std::vector<std::string>{"4|50", "5|51"}));
}

TEST_F(TlSerialCore, Serial8AndBigserialInReply94)
{
    /* 94: INT8 (sign, low and high words), then the BIGINT under byte 6
    ** bit 0x02 */
    const Bytes int8_5 = s16(94) + hex("0001 00000005 00000000");
    const Bytes big_5 = hex("0000000000000005");
    auto r = serve({exec_text("create database s8"), exec_text("create table e (id serial8(5), a integer)"),
                    exec_text("create table b (id bigserial(9223372036854775806), a integer)"),
                    exec_text("insert into e (a) values (1)"), exec_text("insert into b (a) values (1)"),
                    exec_text("insert into b (a) values (2)"), exec_text("insert into b (a) values (3)")});
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[3], int8_5 + big_5 + done(0, 1, 1) + END);
    EXPECT_EQ(r[4].substr(0, 2), s16(94));
    EXPECT_EQ(r[5], s16(94) + hex("0001 FFFFFFFF 7FFFFFFF") + hex("7FFFFFFFFFFFFFFF") + done(0, 1, 2) + END);
    EXPECT_EQ(r[6], error13(-1284, 0, 0, "") + END) << "past 2^63 - 1";
    uint8_t caps[16];
    memcpy(caps, testlisten::kTlDefaultCaps, 16);
    caps[6] &= (uint8_t)~0x02;
    auto plain = serve({exec_text("database s8"), exec_text("insert into e (a) values (2)")}, caps);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[1], s16(94) + hex("0001 00000006 00000000") + done(0, 1, 2) + END) << "no BIGINT without 0x02";
}

} // namespace
