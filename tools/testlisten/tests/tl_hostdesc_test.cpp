/*
** Message 100 in the server's core, against bytes written by hand from the
** message layouts: a sent description (mode 0) that names LVARCHAR and an
** opaque type for built-in columns makes the insert cursor's rows carry
** their own lengths and moves past the opaque value in its own form; a
** received description (mode 1) sends a BOOLEAN column in the built-in
** types of its receivers, and a cursor opened again without a description
** sends its columns' own forms. The stored rows are read back through
** SQLite's C API.
*/
#include "tools/testlisten/tests/tl_core_fixture.h"

namespace
{

/* The core fixture under this file's own suite name. */
class TlMessage100 : public TlCore
{
};

/* A variable of message 100: a built-in wire type, or a named one. */
Bytes var(int wire, int32_t length) { return s16(wire) + s32(length); }
Bytes named_var(int wire, const Bytes &name, int32_t length) { return s16(wire) + counted("") + counted(name) + s32(length); }
/* One row of its own length: 17, i32 length (byte 0 bit 0x08), a 16-bit
** count of 1, the row and its pad. */
Bytes own_row(const Bytes &image)
{
    return s16(17) + s32((int32_t)image.size()) + s16(1) + image + (image.size() % 2 ? Bytes(1, '\0') : Bytes());
}
Bytes row14(const Bytes &image) { return sqligolden::row(image); }
/* A BOOLEAN input value of message 5 (named, new value records). */
Bytes v_bool(int b)
{
    return s16(41) + counted("") + counted("boolean") + s16(0) + s16(0) + s32(1) + Bytes(1, (char)b) + Bytes(1, '\0');
}
Bytes v_bool_null() { return s16(41) + counted("") + counted("boolean") + s16(-1) + s16(0); }

TEST_F(TlMessage100, SentDescriptionSetsTheRowForm)
{
    /* statement ids: 1 create database, 2 create table, 3 the insert */
    Bytes desc = s16(100) + s16(0) + s16(3) + var(2, 4) + named_var(43, "lvarchar", 0) + named_var(44, "udt", 2);
    /* a: INTEGER; v: VARCHAR(10) in its own form (an LVARCHAR value for a
    ** built-in column); c: the opaque value's form, flag, length, bytes */
    Bytes r1 = s32(1) + hex("03") + "abc" + Bytes(7, '\0') + hex("00") + s32(2) + "xy";
    Bytes r2 = s32(2) + hex("01") + Bytes(10, '\0') + hex("01") + s32(0);
    std::vector<Bytes> requests = {
        sqligolden::exec_text("create database hd with log"),
        sqligolden::exec_text("create table t (a integer, v varchar(10), c char(4))"),
        prepare("insert into t values (?, ?, ?)") + s16(49) + s16(6) + END,
        s16(4) + s16(3) + desc + own_row(r1) + own_row(r2) + END,
        /* the form stays for the statement's later batches */
        s16(4) + s16(3) + own_row(s32(3) + hex("01") + "z" + Bytes(9, '\0') + hex("00") + s32(1) + "q") + s16(10) +
            s16(11) + END};
    std::vector<Bytes> got = serve_steps(requests, sqligolden::kDefaultCaps);
    ASSERT_EQ(got.size(), requests.size());
    EXPECT_EQ(got[2], END);
    EXPECT_EQ(got[3], done(0, 1, 1) + done(0, 1, 2) + END);
    EXPECT_EQ(got[4], done(0, 1, 3) + END);
    EXPECT_EQ(rows_of(db_path("hd"), "SELECT a, quote(v), quote(c) FROM t ORDER BY a"),
              (std::vector<std::string>{"1|'abc'|'xy'", "2|NULL|NULL", "3|'z'|'q'"}));
}

TEST_F(TlMessage100, ReceivedDescriptionSendsBooleanInItsReceiversTypes)
{
    /* statement ids: 1, 2, 3 (the insert, released), 4 the SELECT */
    Bytes desc = s16(100) + s16(1) + s16(5) + var(2, 4) + var(0, 9) + var(1, 2) + var(13, 19) + var(5, 0x1002);
    Bytes fetch = s16(9) + s32(4096) + s16(1);
    /* k; CHAR(9 + 1) "t"; SMALLINT 1; VARCHAR(20) 't'; DECIMAL(32) 1 */
    Bytes t_row = s32(1) + "t" + Bytes(9, ' ') + s16(1) + hex("01") + "t" + Bytes(19, '\0') + hex("C101") + Bytes(16, '\0');
    Bytes f_row = s32(2) + "f" + Bytes(9, ' ') + s16(0) + hex("01") + "f" + Bytes(19, '\0');
    /* NULL forms: CHAR first byte 0, SMALLINT -32768, VARCHAR 1 0, DECIMAL
    ** zero bytes */
    Bytes null_row = s32(3) + Bytes(1, '\0') + Bytes(9, ' ') + s16(-32768) + hex("01") + Bytes(20, '\0') + Bytes(18, '\0');
    Bytes own = s32(1) + hex("00") + s32(1) + hex("01");
    std::vector<Bytes> requests = {
        sqligolden::exec_text("create database hr with log"),
        sqligolden::exec_text("create table u (k integer, b boolean)"),
        prepare("insert into u values (?, ?)") + s16(49) + s16(5) + s16(2) + sqligolden::v_int(1) + v_bool(1) + s16(7) +
            s16(5) + s16(2) + sqligolden::v_int(3) + v_bool_null() + s16(7) + s16(11) + END,
        prepare("select k, b, b, b, b from u where k <> 2 order by k") + s16(49) + s16(6) + END,
        s16(4) + s16(4) + desc + fetch + END,
        /* closed and opened again: no description, the own forms */
        s16(4) + s16(4) + s16(10) + s16(6) + fetch + END,
        /* described after an OPEN in one request; then opened again while
        ** open, without a description: the own forms */
        s16(4) + s16(4) + s16(6) + desc + fetch + END, s16(4) + s16(4) + s16(6) + fetch + END};
    std::vector<Bytes> got = serve_steps(requests, sqligolden::kDefaultCaps);
    ASSERT_EQ(got.size(), requests.size());
    EXPECT_EQ(got[2], done(0, 1, 1) + done(0, 1, 2) + END);
    EXPECT_EQ(got[4], row14(t_row) + row14(null_row) + done(0, 2, 0) + END);
    Bytes null_own = s32(3) + hex("01") + s32(1) + hex("00");
    EXPECT_EQ(got[5], row14(own + own.substr(4) + own.substr(4) + own.substr(4)) +
                          row14(null_own + null_own.substr(4) + null_own.substr(4) + null_own.substr(4)) + done(0, 2, 0) +
                          END);
    EXPECT_EQ(got[6], got[4]);
    EXPECT_EQ(got[7], got[5]);

    /* FALSE through the character, integer and VARCHAR receivers */
    Bytes desc4 = s16(100) + s16(1) + s16(4) + var(2, 4) + var(0, 9) + var(1, 2) + var(13, 19);
    std::vector<Bytes> more = {
        sqligolden::exec_text("database hr"),
        prepare("insert into u values (2, ?)") + s16(49) + s16(5) + s16(1) + v_bool(0) + s16(7) + s16(11) + END,
        prepare("select k, b, b, b from u where k = 2") + s16(49) + s16(6) + END,
        s16(4) + s16(3) + desc4 + fetch + END};
    got = serve_steps(more, sqligolden::kDefaultCaps);
    ASSERT_EQ(got.size(), more.size());
    EXPECT_EQ(got[3], row14(f_row) + done(0, 1, 0) + END);
}

/* A receiver's length comes from the wire: one past any row's length is
** taken as the longest row's, not allocated as given (the length of
** INT32_MAX once overflowed at the BOOLEAN's "one more"). */
TEST_F(TlMessage100, ReceiverLongerThanAnyRowIsCut)
{
    Bytes fetch = s16(9) + s32(4096) + s16(1);
    std::vector<Bytes> requests = {
        sqligolden::exec_text("create database hl with log"),
        sqligolden::exec_text("create table u (k integer, b boolean)"),
        prepare("insert into u values (1, ?)") + s16(49) + s16(5) + s16(1) + v_bool(1) + s16(7) + s16(11) + END,
        prepare("select b from u") + s16(49) + s16(6) + END,
        s16(4) + s16(4) + s16(100) + s16(1) + s16(1) + var(0, INT32_MAX) + fetch + END,
        s16(4) + s16(4) + s16(10) + s16(6) + s16(100) + s16(1) + s16(1) + var(13, INT32_MAX) + fetch + END};
    std::vector<Bytes> got = serve_steps(requests, sqligolden::kDefaultCaps);
    ASSERT_EQ(got.size(), requests.size());
    EXPECT_EQ(got[4], row14("t" + Bytes(32766, ' ')) + done(0, 1, 0) + END);
    /* VARCHAR: its length byte caps it at 255 as before */
    EXPECT_EQ(got[5], row14(hex("01") + "t" + Bytes(254, '\0')) + done(0, 1, 0) + END);
}

} // namespace
