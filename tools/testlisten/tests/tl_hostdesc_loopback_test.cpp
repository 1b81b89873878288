/*
** Message 100 end to end: the built testlisten over loopback TCP, driven by
** the client's stream pieces. An insert cursor whose values are described
** in types other than their columns' (LVARCHAR for a VARCHAR column, an
** opaque type for a CHAR column) sends its rows with their own lengths;
** the rows are read back from the database file with SQLite's C API. A
** BOOLEAN column fetched into a character and an integer receiver comes in
** those receivers' forms.
*/
#include "tools/testlisten/tests/tl_loopback_fixture.h"
#include "testsupport/test_db_open.h"

namespace
{

class TlMessage100Loopback : public TlLoopback
{
};

std::string padded(const std::string &b) { return b.size() % 2 ? b + std::string(1, '\0') : b; }
/* A named variable of message 100. */
std::string named_var(int wire, const std::string &name, int32_t length)
{
    return tlw_s16(wire) + trvtest::tlw_counted("") + trvtest::tlw_counted(name) + tlw_s32(length);
}
/* One insert-cursor row of its own length (17, i32 length, count 1). */
std::string own_row(const std::string &image) { return tlw_s16(17) + tlw_s32((int32_t)image.size()) + tlw_s16(1) + padded(image); }
std::string v_bool(int b)
{
    return tlw_s16(41) + trvtest::tlw_counted("") + trvtest::tlw_counted("boolean") + tlw_s16(0) + tlw_s16(0) +
           tlw_s32(1) + std::string(1, (char)b) + std::string(1, '\0');
}

TEST_F(TlMessage100Loopback, InsertCursorRowsInDescribedTypes)
{
    ASSERT_NO_FATAL_FAILURE(listen());
    connect(std::string("@") + kServer, "c");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
    TlWireClient w(state);
    ASSERT_TRUE(w.run("create database hd with log").done);
    ASSERT_TRUE(w.run("create table t (a integer, v varchar(10), c char(4))").done);
    w.put_prepare("insert into t values (?, ?, ?)");
    w.put_code(22);
    w.put_code(49);
    TlwReply ins = w.send_read();
    ASSERT_EQ(ins.cols.size(), 3u);
    w.put_stmt(ins.stmt_id);
    w.put_code(6);
    ASSERT_EQ(w.send_read().sqlcode, 0);

    /* INTEGER as it is, LVARCHAR for the VARCHAR column (the column's
    ** form), an opaque type for the CHAR column (its own form) */
    std::string desc = tlw_s16(100) + tlw_s16(0) + tlw_s16(3) + tlw_s16(2) + tlw_s32(4) + named_var(43, "lvarchar", 0) +
                       named_var(44, "udt", 3);
    std::string rows;
    for (int i = 1; i <= 3; i++) {
        std::string v(i, 'v'), c(i, 'c');
        std::string image = tlw_s32(i) + std::string(1, (char)i) + v + std::string(10 - i, '\0') + std::string(1, '\0') +
                            tlw_s32(i) + c;
        rows += own_row(image);
    }
    w.put_stmt(ins.stmt_id);
    w.put_raw(desc + rows);
    w.put_code(10);
    TlwReply put = w.send_read();
    EXPECT_TRUE(put.done) << put.sqlcode << " " << put.text;
    EXPECT_EQ(put.sqlcode, 0);
    EXPECT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 0, 0), 0);

    sqlite3 *h = nullptr;
    ASSERT_EQ(test_db_open(db_file("hd").c_str(), &h), SQLITE_OK);
    sqlite3_busy_timeout(h, 60000);
    sqlite3_stmt *q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT a, v, c, typeof(a) FROM t ORDER BY a", -1, &q, nullptr), SQLITE_OK);
    std::vector<std::string> got;
    while (sqlite3_step(q) == SQLITE_ROW) {
        std::string r;
        for (int c = 0; c < 4; c++) r += (c > 0 ? "|" : "") + std::string((const char *)sqlite3_column_text(q, c));
        got.push_back(r);
    }
    sqlite3_finalize(q);
    sqlite3_close(h);
    EXPECT_EQ(got, (std::vector<std::string>{"1|v|c|integer", "2|vv|cc|integer", "3|vvv|ccc|integer"}));
    EXPECT_EQ(listener.stop(), 0);
}

TEST_F(TlMessage100Loopback, BooleanIntoCharacterAndIntegerReceivers)
{
    ASSERT_NO_FATAL_FAILURE(listen());
    connect(std::string("@") + kServer, "c");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
    TlWireClient w(state);
    ASSERT_TRUE(w.run("create database hb with log").done);
    ASSERT_TRUE(w.run("create table u (k integer, b boolean)").done);
    ASSERT_TRUE(w.run("insert into u values (?, ?)", {tlw_int(1), v_bool(1)}).done);
    ASSERT_TRUE(w.run("insert into u values (?, ?)", {tlw_int(2), v_bool(0)}).done);

    w.put_prepare("select b, b from u order by k");
    w.put_code(22);
    w.put_code(49);
    TlwReply sel = w.send_read();
    ASSERT_EQ(sel.cols.size(), 2u);
    w.put_stmt(sel.stmt_id);
    w.put_code(6);
    /* a CHAR receiver described with 4 (its own 5 less the terminator),
    ** an INTEGER one */
    w.put_raw(tlw_s16(100) + tlw_s16(1) + tlw_s16(2) + tlw_s16(0) + tlw_s32(4) + tlw_s16(2) + tlw_s32(4));
    w.put_fetch(4096);
    TlwReply got = w.send_read();
    ASSERT_EQ(got.row_images.size(), 2u) << got.sqlcode;
    EXPECT_EQ(got.row_images[0], std::string("t    ") + tlw_s32(1));
    EXPECT_EQ(got.row_images[1], std::string("f    ") + tlw_s32(0));
    EXPECT_EQ(rt_disconnect(RT_DISC_ALL, nullptr, 0, 0), 0);
    EXPECT_EQ(listener.stop(), 0);
}

} // namespace
