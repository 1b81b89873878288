/*
** Collection and row columns through the built testlisten over loopback
** TCP: values sent in message 5 as images written here from the image
** layout (type description entries, handle, data length, flags, data),
** described with their type codes and type texts, fetched back byte for
** byte and read through SQLite as the same BLOBs; NULL values come back
** as the image of a NULL value of the column's type under either name
** width.
*/
#include "testsupport/sqli_golden.h"
#include "tools/testlisten/tests/tl_loopback_fixture.h"
#include "testsupport/test_db_open.h"

namespace
{

using sqligolden::coll_entry;
using sqligolden::coll_image;
using sqligolden::s16;
using sqligolden::s32;

uint32_t be32(const std::string &s, size_t at)
{
    return ((uint32_t)(uint8_t)s[at] << 24) | ((uint32_t)(uint8_t)s[at + 1] << 16) | ((uint32_t)(uint8_t)s[at + 2] << 8) |
           (uint8_t)s[at + 3];
}

/* The images one after the other in a row image, each by its length word. */
std::vector<std::string> split_images(const std::string &row)
{
    std::vector<std::string> out;
    for (size_t at = 0; at + 4 <= row.size();) {
        size_t n = be32(row, at) + 4;
        if (at + n > row.size()) break;
        out.push_back(row.substr(at, n));
        at += n;
    }
    return out;
}

/* A BLOB of a table's column through SQLite directly. */
std::string blob_of(const std::string &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    std::string out = "(none)";
    if (test_db_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
            if (sqlite3_column_type(q, 0) == SQLITE_NULL) out = "NULL";
            else out.assign((const char *)sqlite3_column_blob(q, 0), (size_t)sqlite3_column_bytes(q, 0));
        }
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return out;
}

struct Column {
    const char *name;
    const char *type_text;   /* as CREATE TABLE takes it and the describe gives it back */
    int code;
    std::string image;
};

/* One column of each kind, nested ones among them, with an image each. */
std::vector<Column> columns()
{
    return {
        {"s", "set(integer not null)", 19,
         coll_image({coll_entry(0, 0, 0, "", 0, 19, 0, 0), coll_entry(1, 1, 0, "", 0, 0x102, 4, 0)},
                    s32(1) + s32(2) + s32(3))},
        {"m", "multiset(varchar(10) not null)", 20,
         coll_image({coll_entry(0, 0, 0, "", 0, 20, 0, 0), coll_entry(1, 1, 0, "", 0, 0x10D, 10, 0)},
                    std::string("\x02" "ab" "\x01" "c", 5) + s32(-1) + s32(3) + s32(0))},
        {"l", "list(decimal(8,2) not null)", 21,
         coll_image({coll_entry(0, 0, 0, "", 0, 21, 0, 0), coll_entry(1, 1, 0, "", 0, 0x105, 0x802, 0)},
                    sqligolden::hex("c1 0c 22 00 00 c1 05 00 00 00"))},
        {"r", "row(a integer, b char(3))", 22,
         coll_image({coll_entry(0, 0, 0, "", 0, 22, 0, 0), coll_entry(1, 1, 0, "a", 1, 2, 4, 0),
                     coll_entry(2, 1, 0, "b", 2, 0, 3, 0)},
                    s32(7) + "xyz" + s32(-1) + s32(4) + s32(0))},
        {"n", "list(row(x integer, y set(char(5) not null)) not null)", 21,
         coll_image({coll_entry(0, 0, 0, "", 0, 21, 0, 0), coll_entry(1, 1, 0, "", 0, 0x116, 0, 0x8000),
                     coll_entry(2, 2, 1, "x", 1, 2, 4, 0), coll_entry(3, 2, 1, "y", 2, 19, 0, 0x8000),
                     coll_entry(4, 3, 3, "", 0, 0x100, 5, 0)},
                    std::string(24, '\x5a') + s32(-1) + s32(0))},
    };
}

class TlCollLoopback : public TlLoopback
{
  public:
    /* Database co with table c: an id and one column of each kind. */
    void SetUpTable(const std::vector<std::string> &options = {})
    {
        ASSERT_NO_FATAL_FAILURE(listen(options));
        connect(std::string("@") + kServer, "c");
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out();
        TlWireClient w(state);
        ASSERT_TRUE(w.run("create database co with log").done);
        std::string create = "create table c (id integer";
        for (const Column &c : columns()) create += std::string(", ") + c.name + " " + c.type_text;
        TlwReply r = w.run(create + ")");
        ASSERT_TRUE(r.done) << r.sqlcode << " " << r.text;
    }

    /* PREPARE with describe, the singleton row, release. */
    TlwReply select(const std::string &text)
    {
        TlWireClient w(state);
        w.put_prepare(text);
        w.put_code(22);
        w.put_code(49);
        w.put_code(16);
        w.put_code(11);
        return w.send_read();
    }
};

/* Every kind, nested ones among them: described by its code and its type
** text, stored as the image sent (read through SQLite), fetched back byte
** for byte. */
TEST_F(TlCollLoopback, EveryKindRoundTripsByteForByte)
{
    ASSERT_NO_FATAL_FAILURE(SetUpTable());
    TlWireClient w(state);
    std::vector<std::string> values = {tlw_int(1)};
    std::string marks = "?";
    for (const Column &c : columns()) {
        values.push_back(sqligolden::v_coll(c.type_text, c.image));
        marks += ", ?";
    }
    TlwReply in = w.run("insert into c values (" + marks + ")", values);
    ASSERT_TRUE(in.done) << in.sqlcode << " " << in.text;

    TlwReply r = select("select s, m, l, r, n from c where id = 1");
    ASSERT_EQ(r.sqlcode, 0) << r.text;
    ASSERT_EQ(r.cols.size(), columns().size());
    ASSERT_EQ(r.row_images.size(), 1u);
    std::vector<std::string> got = split_images(r.row_images[0]);
    ASSERT_EQ(got.size(), columns().size());
    size_t k = 0;
    for (const Column &c : columns()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.cols[k].type, c.code);
        EXPECT_EQ(r.cols[k].type_name, c.type_text);
        EXPECT_EQ(r.cols[k].extid, 0);
        EXPECT_EQ(got[k], c.image);
        EXPECT_EQ(blob_of(db_file("co"), std::string("SELECT ") + c.name + " FROM c WHERE id = 1"), c.image);
        k++;
    }
}

/* NULL values (by indicator, and an image flagged NULL) are SQL NULL in
** the table and come back as the image of a NULL value of the column's
** type: its type description, no data, flags 0x04. */
TEST_F(TlCollLoopback, NullValuesComeBackAsNullImagesOfTheirType)
{
    ASSERT_NO_FATAL_FAILURE(SetUpTable());
    TlWireClient w(state);
    std::vector<std::string> values = {tlw_int(2)};
    std::string marks = "?";
    bool by_flag = false;
    for (const Column &c : columns()) {
        if (by_flag) values.push_back(sqligolden::v_coll(c.type_text, coll_image({coll_entry(0, 0, 0, "", 0, c.code, 0, 0)}, "", 0x04)));
        else values.push_back(sqligolden::v_coll_null(c.type_text));
        by_flag = !by_flag;
        marks += ", ?";
    }
    ASSERT_TRUE(w.run("insert into c values (" + marks + ")", values).done);
    TlwReply r = select("select s, r, n from c where id = 2");
    ASSERT_EQ(r.sqlcode, 0) << r.text;
    ASSERT_EQ(r.row_images.size(), 1u);
    std::vector<std::string> got = split_images(r.row_images[0]);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], coll_image({coll_entry(0, 0, 0, "", 0, 19, 0, 0), coll_entry(1, 1, 0, "", 0, 0x102, 4, 0)}, "", 4));
    EXPECT_EQ(got[1], coll_image({coll_entry(0, 0, 0, "", 0, 22, 0, 0), coll_entry(1, 1, 0, "a", 1, 2, 4, 0),
                                  coll_entry(2, 1, 0, "b", 2, 0, 3, 0)},
                                 "", 4));
    EXPECT_EQ(got[2], coll_image({coll_entry(0, 0, 0, "", 0, 21, 0, 0), coll_entry(1, 1, 0, "", 0, 0x116, 0, 0x8000),
                                  coll_entry(2, 2, 1, "x", 1, 2, 4, 0), coll_entry(3, 2, 1, "y", 2, 19, 0, 0x8000),
                                  coll_entry(4, 3, 3, "", 0, 0x100, 5, 0)},
                                 "", 4));
    for (const Column &c : columns())
        EXPECT_EQ(blob_of(db_file("co"), std::string("SELECT ") + c.name + " FROM c WHERE id = 2"), "NULL") << c.name;
}

/* Without long identifiers the name fields are 18 bytes: a NULL image is
** built so, and an image stored under 128-byte names is refused rather
** than sent in a form the client would misread. */
TEST_F(TlCollLoopback, ShortNamesGetShortImages)
{
    ASSERT_NO_FATAL_FAILURE(SetUpTable({"-C", "EA5AA00024225603"}));
    TlWireClient w(state);
    ASSERT_TRUE(w.run("insert into c (id) values (3)").done);
    TlwReply r = select("select s from c where id = 3");
    ASSERT_EQ(r.sqlcode, 0) << r.text;
    ASSERT_EQ(r.row_images.size(), 1u);
    const std::string &img = r.row_images[0];
    /* length word 26 + 2 x 84 + 12; type id, name length, 18-byte name,
    ** count 2; flags 0x04 last */
    ASSERT_EQ(img.size(), 4u + 206u);
    EXPECT_EQ(be32(img, 0), 206u);
    EXPECT_EQ(img.substr(4 + 4 + 2 + 18, 2), s16(2));
    EXPECT_EQ(be32(img, img.size() - 4), 4u);
    EXPECT_EQ(be32(img, img.size() - 8), 0u);
    /* an image of 128-byte names written into the table directly */
    sqlite3 *db = nullptr;
    ASSERT_EQ(test_db_open(db_file("co").c_str(), &db), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE c SET s = ?1 WHERE id = 3", -1, &q, nullptr), SQLITE_OK);
    std::string wide = columns()[0].image;
    sqlite3_bind_blob(q, 1, wide.data(), (int)wide.size(), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(q), SQLITE_DONE);
    sqlite3_finalize(q);
    sqlite3_close(db);
    EXPECT_EQ(select("select s from c where id = 3").sqlcode, -1260);
}

} // namespace

namespace
{

/* CREATE TABLE's collection and row types: a collection's elements are NOT
** NULL, SERIAL and BYTE/TEXT are no element types, nesting is bounded; the
** catalogue lists the column's type code and length word. */
TEST_F(TlCollLoopback, TypesCreateTableTakesAndRefuses)
{
    ASSERT_NO_FATAL_FAILURE(SetUpTable());
    TlWireClient w(state);
    std::string deep = "integer";
    for (int k = 0; k < 20; k++) deep = "row(f " + deep + ")";
    struct Case {
        std::string type;
        int32_t sqlcode;
    } cases[] = {
        {"set(integer)", -201},
        {"set(serial not null)", -201},
        {"list(byte not null)", -201},
        {"row()", -201},
        {"multiset(integer not null", -201},
        {deep, -554},
        {"multiset(row(a int8, b lvarchar(20), c boolean, d datetime year to fraction(3)) not null)", 0},
        {"row(i interval day(3) to second)", 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        TlwReply r = w.run("create table t" + std::to_string(n++) + " (v " + c.type + ")");
        EXPECT_EQ(r.sqlcode, c.sqlcode) << r.text;
    }
    TlwReply r = select("select v from t6");
    ASSERT_EQ(r.cols.size(), 1u);
    EXPECT_EQ(r.cols[0].type_name,
              "multiset(row(a int8, b lvarchar(20), c boolean, d datetime year to fraction(3)) not null)");
    r = select("select v from t7");
    ASSERT_EQ(r.cols.size(), 1u);
    EXPECT_EQ(r.cols[0].type_name, "row(i interval day(3) to second)");
    /* syscolumns: type 19 and the length word of the NULL image with long
    ** identifiers (4 + 136 + 2 x 414 + 12) */
    r = select("select coltype, collength from syscolumns where colname = 's'");
    ASSERT_EQ(r.row_images.size(), 1u);
    EXPECT_EQ(r.row_images[0], s16(19) + s32(980));
}

} // namespace
