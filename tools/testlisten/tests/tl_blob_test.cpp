/*
** BYTE and TEXT values through the built testlisten over loopback TCP,
** driven by raw request bytes written here from the message tables (41
** and the pieces 39 after message 5, pieces after PUT rows, 38 and the
** array form 92, the client's 40) and answered bytes compared with golden
** bytes: values of every size in and out piece by piece, NULLs among
** rows, a value given up part-way, forged and stale descriptors.
*/
#include "testsupport/sqli_golden.h"
#include "tools/testlisten/tests/tl_loopback_fixture.h"

namespace
{

using sqligolden::hex;

class TlBlobLoopback : public TlLoopback
{
  public:
    /* One connection on a fresh logged database with table b. */
    void SetUpTable()
    {
        ASSERT_NO_FATAL_FAILURE(listen());
        connect(std::string("@") + kServer, "c");
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out();
        TlWireClient w(state);
        ASSERT_TRUE(w.run("create database bt with log").done);
        TlwReply r = w.run("create table b (id integer, v byte in table, t text in dbs1)");
        ASSERT_TRUE(r.done) << r.sqlcode << " " << r.text;
    }
};

/* The input descriptor of message 5 and PUT rows: zero but its flags. */
std::string in_desc(int flags) { return std::string(38, '\0') + tlw_s16(flags) + std::string(16, '\0'); }
/* A BYTE (11) or TEXT (12) value of message 5: type, indicator, precision
** word, descriptor. */
std::string blob_value(int type) { return tlw_s16(type) + tlw_s16(0) + tlw_s16(0) + in_desc(0); }

/* The pieces (39) of a value in 1024-byte pieces, then the empty piece. */
std::string pieces_of(const std::string &data)
{
    std::string out;
    for (size_t at = 0; at < data.size(); at += 1024) {
        std::string p = data.substr(at, 1024);
        out += tlw_s16(39) + tlw_s16((int)p.size()) + p + (p.size() % 2 ? std::string(1, '\0') : "");
    }
    return out + tlw_s16(39) + tlw_s16(0);
}

std::string pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)((i * 131 + (size_t)seed * 7 + i / 251) & 0xFF);
    return s;
}

uint32_t be32(const std::string &s, size_t at)
{
    return ((uint32_t)(uint8_t)s[at] << 24) | ((uint32_t)(uint8_t)s[at + 1] << 16) | ((uint32_t)(uint8_t)s[at + 2] << 8) |
           (uint8_t)s[at + 3];
}

/* The values of a reply's pieces, split at their empty pieces. */
std::vector<std::string> values_of(const TlwReply &r)
{
    std::vector<std::string> out;
    std::string cur;
    for (const std::string &p : r.pieces) {
        if (p.empty()) {
            out.push_back(cur);
            cur.clear();
        } else {
            EXPECT_LE(p.size(), 1024u) << "pieces of at most 1024 bytes";
            cur += p;
        }
    }
    return out;
}

/* Inserts (id, v, t) with EXECUTE, v and t given as pieces after 41 (a
** NULL one as indicator -1). */
TlwReply insert(TlWireClient &w, int id, const std::string *v, const std::string *t)
{
    w.put_prepare("insert into b values (?, ?, ?)");
    w.put_code(49);
    w.put_values({tlw_int(id), v != nullptr ? blob_value(11) : tlw_null(11), t != nullptr ? blob_value(12) : tlw_null(12)});
    int count = (v != nullptr) + (t != nullptr);
    if (count > 0) {
        std::string data = tlw_s16(41) + tlw_s16(count);
        if (v != nullptr) data += pieces_of(*v);
        if (t != nullptr) data += pieces_of(*t);
        w.put_raw(data);
    }
    w.put_code(7);
    w.put_code(11);
    return w.send_read();
}

/* The rows of "select id, v, t from b <where> order by id", fetched
** through 87 (closed by the server at the end); *id the statement. */
std::vector<std::string> fetch_rows(TlWireClient &w, const std::string &where, int *id)
{
    w.put_prepare("select id, v, t from b " + where + " order by id");
    w.put_code(22);
    w.put_code(49);
    TlwReply d = w.send_read();
    EXPECT_EQ(d.cols.size(), 3u);
    if (d.cols.size() == 3) {
        EXPECT_EQ(d.cols[1].type, 11);
        EXPECT_EQ(d.cols[1].length, 56);
        EXPECT_EQ(d.cols[2].type, 12);
        EXPECT_EQ(d.rowlen, 4 + 56 + 56);
    }
    *id = d.stmt_id;
    w.put_stmt(d.stmt_id);
    w.put_code(87);
    w.put_fetch(1 << 20);
    TlwReply r = w.send_read();
    EXPECT_TRUE(r.done);
    return r.row_images;
}

TEST_F(TlBlobLoopback, ValuesOfEverySizeGoInThroughFortyOneAndComeBackThroughThirtyEight)
{
    ASSERT_NO_FATAL_FAILURE(SetUpTable());
    TlWireClient w(state);
    const size_t sizes[] = {0, 1, 1024, 1025, 3000, 1u << 20};
    for (size_t k = 0; k < 6; k++) {
        std::string v = pattern(sizes[k], (int)k), t = pattern(sizes[k] / 2 + 1, 100 + (int)k);
        TlwReply r = insert(w, (int)k + 1, &v, &t);
        ASSERT_TRUE(r.done) << sizes[k] << " " << r.sqlcode << " " << r.text << listener.out();
        EXPECT_EQ(r.rows, 1);
    }
    int id = 0;
    std::vector<std::string> rows = fetch_rows(w, "", &id);
    ASSERT_EQ(rows.size(), 6u);
    for (size_t k = 0; k < 6; k++) {
        SCOPED_TRACE(sizes[k]);
        const std::string &row = rows[k];
        ASSERT_EQ(row.size(), 116u);
        std::string v = row.substr(4, 56), t = row.substr(60, 56);
        /* the descriptor: marker, first position 1, last the size, the
        ** row's rowid, the column number, flags 0 */
        EXPECT_EQ(v.substr(0, 2), hex("5442"));
        EXPECT_EQ(be32(v, 8), 1u);
        EXPECT_EQ(be32(v, 12), (uint32_t)sizes[k]);
        EXPECT_EQ(v.substr(16, 8), std::string(7, '\0') + (char)(k + 1));
        EXPECT_EQ(v.substr(32, 2), hex("0002"));
        EXPECT_EQ(t.substr(32, 2), hex("0003"));
        EXPECT_EQ(v.substr(38, 2), hex("0000"));
        EXPECT_EQ(be32(t, 12), (uint32_t)(sizes[k] / 2 + 1));
        /* 4 and 38: the pieces, the empty piece, 10 (the server closed
        ** the cursor at its last row), 12 */
        w.put_stmt(id);
        w.put_raw(tlw_s16(38) + v + tlw_s16(38) + t);
        TlwReply r = w.send_read();
        ASSERT_FALSE(r.protocol_error);
        EXPECT_EQ(r.sqlcode, 0) << r.text;
        std::vector<std::string> got = values_of(r);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_TRUE(got[0] == pattern(sizes[k], (int)k)) << "BYTE bytes back unchanged";
        EXPECT_TRUE(got[1] == pattern(sizes[k] / 2 + 1, 100 + (int)k)) << "TEXT byte for byte";
        EXPECT_EQ(r.pieces.size(), (sizes[k] + 1023) / 1024 + 1 + (sizes[k] / 2 + 1 + 1023) / 1024 + 1);
        ASSERT_GE(r.codes.size(), 2u);
        EXPECT_EQ(r.codes[r.codes.size() - 2], 10);
        EXPECT_EQ(r.codes.back(), 12);
    }
    /* golden: the one-byte value of row 2, its TEXT of one byte */
    w.put_stmt(id);
    w.put_raw(tlw_s16(38) + rows[1].substr(4, 56));
    TlwReply one = w.send_read();
    EXPECT_EQ(one.raw, hex("00270001") + pattern(1, 1) + hex("00" "00270000" "000a" "000c"));
    /* the empty value: one empty piece */
    w.put_stmt(id);
    w.put_raw(tlw_s16(38) + rows[0].substr(4, 56));
    EXPECT_EQ(w.send_read().raw, hex("00270000" "000a" "000c"));
    /* the catalogue: type 11 and 12, length 56 */
    w.put_prepare("select count(*) from syscolumns where colname in ('v', 't') and coltype in (11, 12) and collength = 56");
    w.put_code(49);
    w.put_code(16);
    w.put_code(11);
    TlwReply cat = w.send_read();
    ASSERT_EQ(cat.row_images.size(), 1u) << cat.sqlcode << " " << cat.text;
    EXPECT_EQ(cat.row_images[0], hex("00000002"));
}

/* A row with BYTE and TEXT values that breaks a unique index is refused
** by that index's own error (not a syntax error), and nothing of it stays;
** the statement runs again afterwards. */
TEST_F(TlBlobLoopback, DuplicateRowWithPiecesReportsTheUniqueIndex)
{
    ASSERT_NO_FATAL_FAILURE(SetUpTable());
    TlWireClient w(state);
    TlwReply idx = w.run("create unique index b_id on b (id)");
    ASSERT_TRUE(idx.done) << idx.sqlcode << " " << idx.text;
    std::string v = pattern(3000, 1), t = pattern(10, 2);
    TlwReply first = insert(w, 1, &v, &t);
    ASSERT_TRUE(first.done) << first.sqlcode << " " << first.text;
    std::string v2 = pattern(20, 3);
    TlwReply again = insert(w, 1, &v2, &t);
    EXPECT_FALSE(again.done);
    EXPECT_EQ(again.sqlcode, -239) << again.text;
    EXPECT_EQ(again.isam, -100);
    TlwReply other = insert(w, 2, &v2, nullptr);
    EXPECT_TRUE(other.done) << other.sqlcode << " " << other.text;
    int id = 0;
    std::vector<std::string> rows = fetch_rows(w, "", &id);
    ASSERT_EQ(rows.size(), 2u);
    w.put_stmt(id);
    w.put_raw(tlw_s16(38) + rows[0].substr(4, 56));
    std::vector<std::string> got = values_of(w.send_read());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == v) << "the first row's BYTE value unchanged";
}

/* The array exchange: 92 with the count of values that are not NULL, 4,
** then one 38 per value; every value's pieces and empty piece in order,
** then 12. NULL descriptors are zero but flag 0x01. */
TEST_F(TlBlobLoopback, ArrayExchangeWithNullsAmongTenRows)
{
    ASSERT_NO_FATAL_FAILURE(SetUpTable());
    TlWireClient w(state);
    std::vector<std::string> want;
    for (int i = 1; i <= 10; i++) {
        std::string v = pattern((size_t)i * 300, i);
        bool null = i == 2 || i == 5 || i == 9;
        ASSERT_TRUE(insert(w, i, null ? nullptr : &v, nullptr).done) << i;
        if (!null) want.push_back(v);
    }
    int id = 0;
    std::vector<std::string> rows = fetch_rows(w, "", &id);
    ASSERT_EQ(rows.size(), 10u);
    std::string request = tlw_s16(92) + tlw_s16(7) + tlw_s16(4) + tlw_s16(id);
    const std::string null_desc = std::string(39, '\0') + "\x01" + std::string(16, '\0');
    for (int i = 0; i < 10; i++) {
        std::string v = rows[(size_t)i].substr(4, 56);
        EXPECT_EQ(rows[(size_t)i].substr(60, 56), null_desc) << "TEXT column NULL";
        if (i == 1 || i == 4 || i == 8) {
            EXPECT_EQ(v, null_desc);
            continue;
        }
        request += tlw_s16(38) + v;
    }
    w.put_raw(request);
    TlwReply r = w.send_read();
    ASSERT_FALSE(r.protocol_error);
    EXPECT_EQ(r.sqlcode, 0) << r.text;
    std::vector<std::string> got = values_of(r);
    ASSERT_EQ(got.size(), 7u);
    for (size_t k = 0; k < 7; k++) EXPECT_TRUE(got[k] == want[k]) << k;
    EXPECT_EQ(r.codes.back(), 12);
}

/* 38s one after another in a request, over rows of different sizes, both
** columns, back and forth, each answer the value of its own row; a gone
** row after a good one is unknown as alone, and the next request reads
** again. */
TEST_F(TlBlobLoopback, RunsOfThirtyEightReadEachItsOwnRow)
{
    ASSERT_NO_FATAL_FAILURE(SetUpTable());
    TlWireClient w(state);
    std::vector<std::string> v, t;
    for (int i = 0; i < 4; i++) {
        v.push_back(pattern((size_t)(i * 1500 + 1), 20 + i));
        t.push_back(pattern((size_t)(3000 - i * 700), 40 + i));
        ASSERT_TRUE(insert(w, i + 1, &v[(size_t)i], &t[(size_t)i]).done) << i;
    }
    int id = 0;
    std::vector<std::string> rows = fetch_rows(w, "", &id);
    ASSERT_EQ(rows.size(), 4u);
    auto vd = [&](int i) { return rows[(size_t)i].substr(4, 56); };
    auto td = [&](int i) { return rows[(size_t)i].substr(60, 56); };
    w.put_stmt(id);
    w.put_raw(tlw_s16(38) + vd(2) + tlw_s16(38) + vd(0) + tlw_s16(38) + td(0) + tlw_s16(38) + vd(3) +
              tlw_s16(38) + vd(3) + tlw_s16(38) + td(1));
    TlwReply r = w.send_read();
    ASSERT_FALSE(r.protocol_error);
    EXPECT_EQ(r.sqlcode, 0) << r.text;
    std::vector<std::string> got = values_of(r);
    std::vector<std::string> want = {v[2], v[0], t[0], v[3], v[3], t[1]};
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); k++) EXPECT_TRUE(got[k] == want[k]) << k;
    ASSERT_TRUE(w.run("delete from b where id = 2").done);
    w.put_stmt(id);
    w.put_raw(tlw_s16(38) + vd(0) + tlw_s16(38) + vd(1));
    TlwReply gone = w.send_read();
    EXPECT_EQ(gone.sqlcode, -554);
    EXPECT_EQ(gone.text, "unknown BYTE/TEXT descriptor");
    got = values_of(gone);
    ASSERT_EQ(got.size(), 1u) << "row 1's value, then nothing of the gone row";
    EXPECT_TRUE(got[0] == v[0]);
    w.put_stmt(id);
    w.put_raw(tlw_s16(38) + vd(3));
    got = values_of(w.send_read());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == v[3]);
}

/* A cursor's descriptors take a BLOB's size from the row it steps to; a
** scroll cursor's, from its copy of the rows, read each size from the table
** instead. Both give the same descriptors for every kind of value (NULL,
** empty, one byte, several pieces), and the scroll cursor's give the size
** the row has when it is fetched, also after a change made since its
** OPEN. */
TEST_F(TlBlobLoopback, DescriptorsOfACursorAndOfAScrollCursorAgree)
{
    ASSERT_NO_FATAL_FAILURE(SetUpTable());
    TlWireClient w(state);
    const std::string one = pattern(1, 1), some = pattern(3000, 2), empty;
    struct Row {
        const std::string *v, *t;
    } rows[] = {{nullptr, nullptr}, {&empty, &one}, {&one, &empty}, {&some, &some}};
    for (int i = 0; i < 4; i++) ASSERT_TRUE(insert(w, i + 1, rows[i].v, rows[i].t).done) << i;
    int id = 0;
    std::vector<std::string> plain = fetch_rows(w, "", &id);
    ASSERT_EQ(plain.size(), 4u);
    EXPECT_EQ(be32(plain[3].substr(4, 56), 12), 3000u);
    auto scroll_rows = [&](int *sid) {
        w.put_prepare("select id, v, t from b order by id");
        w.put_code(22);
        w.put_code(49);
        *sid = w.send_read().stmt_id;
        w.put_stmt(*sid);
        w.put_code(24);
        w.put_code(6);
        EXPECT_TRUE(w.send_read().codes.back() == 12);
        w.put_stmt(*sid);
        w.put_raw(tlw_s16(23) + tlw_s16(6) + tlw_s32(1) + tlw_s32(1 << 20));
        return w.send_read();
    };
    int sid = 0;
    TlwReply r = scroll_rows(&sid);
    ASSERT_FALSE(r.protocol_error);
    ASSERT_EQ(r.row_images.size(), 4u) << r.sqlcode << " " << r.text;
    for (size_t k = 0; k < 4; k++) EXPECT_TRUE(r.row_images[k] == plain[k]) << "row " << k + 1;
    /* row 4's BYTE shrinks after the scroll cursor's OPEN */
    w.put_stmt(sid);
    w.put_code(10);
    w.put_code(11);
    TlwReply closed = w.send_read();
    ASSERT_FALSE(closed.protocol_error);
    ASSERT_EQ(closed.sqlcode, 0) << closed.text;
    TlwReply again = scroll_rows(&sid);
    ASSERT_EQ(again.row_images.size(), 4u);
    TlwReply upd = w.run("update b set v = t where id = 2");
    ASSERT_TRUE(upd.done) << upd.sqlcode << " " << upd.text;
    w.put_stmt(sid);
    w.put_raw(tlw_s16(23) + tlw_s16(6) + tlw_s32(2) + tlw_s32(1 << 20));
    TlwReply after = w.send_read();
    ASSERT_GE(after.row_images.size(), 1u) << after.sqlcode << " " << after.text;
    EXPECT_EQ(be32(after.row_images[0].substr(4, 56), 12), 1u) << "the size the row has now";
}

/* PUT rows carry the descriptors; the pieces of the values that are not
** NULL follow the rows in the same request, without a 41. */
TEST_F(TlBlobLoopback, PutRowsFollowedByTheirPieces)
{
    ASSERT_NO_FATAL_FAILURE(SetUpTable());
    TlWireClient w(state);
    w.put_prepare("insert into b values (?, ?, ?)");
    w.put_code(22);
    w.put_code(49);
    TlwReply ins = w.send_read();
    ASSERT_EQ(ins.cols.size(), 3u);
    EXPECT_EQ(ins.cols[1].type, 11);
    w.put_stmt(ins.stmt_id);
    w.put_code(6);
    ASSERT_TRUE(w.send_read().codes == std::vector<int32_t>{12});
    std::string v1 = pattern(2500, 1), t2 = pattern(7, 2);
    std::string row1 = tlw_s32(1) + in_desc(0) + in_desc(1);
    std::string row2 = tlw_s32(2) + in_desc(1) + in_desc(0);
    w.put_stmt(ins.stmt_id);
    w.put_raw(tlw_s16(17) + tlw_s32((int32_t)row1.size()) + tlw_s32(2) + row1 + row2 + pieces_of(v1) + pieces_of(t2));
    TlwReply put = w.send_read();
    EXPECT_TRUE(put.done) << put.sqlcode << " " << put.text;
    EXPECT_EQ(put.rows, 2);
    int id = 0;
    std::vector<std::string> rows = fetch_rows(w, "", &id);
    ASSERT_EQ(rows.size(), 2u);
    w.put_stmt(id);
    w.put_raw(tlw_s16(92) + tlw_s16(2) + tlw_s16(4) + tlw_s16(id) + tlw_s16(38) + rows[0].substr(4, 56) + tlw_s16(38) +
              rows[1].substr(60, 56));
    std::vector<std::string> got = values_of(w.send_read());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0] == v1);
    EXPECT_TRUE(got[1] == t2);
    EXPECT_EQ(rows[0].substr(60, 56), in_desc(1)) << "a NULL stays NULL";
}

/* 40 in the middle of a value: the statement is not run and the server
** sends no error of its own (the client reports its failure); the next
** request works. An UPDATE takes its value bound whole. */
TEST_F(TlBlobLoopback, ValueGivenUpPartWayLeavesTheStatementUnrun)
{
    ASSERT_NO_FATAL_FAILURE(SetUpTable());
    TlWireClient w(state);
    std::string part = pattern(1024, 3);
    w.put_prepare("insert into b values (?, ?, ?)");
    w.put_code(49);
    w.put_values({tlw_int(1), blob_value(11), tlw_null(12)});
    w.put_raw(tlw_s16(41) + tlw_s16(1) + tlw_s16(39) + tlw_s16(1024) + part + tlw_s16(40));
    w.put_code(7);
    TlwReply r = w.send_read();
    EXPECT_EQ(r.codes, std::vector<int32_t>{12}) << "no reply but the end";
    int id = 0;
    EXPECT_TRUE(fetch_rows(w, "", &id).empty()) << "no row went in";

    std::string v = pattern(5000, 4);
    ASSERT_TRUE(insert(w, 7, &v, nullptr).done);
    std::string nv = pattern(1500, 5);
    w.put_prepare("update b set v = ? where id = ?");
    w.put_code(49);
    w.put_values({blob_value(11), tlw_int(7)});
    w.put_raw(tlw_s16(41) + tlw_s16(1) + pieces_of(nv));
    w.put_code(7);
    w.put_code(11);
    TlwReply u = w.send_read();
    EXPECT_TRUE(u.done) << u.sqlcode << " " << u.text;
    EXPECT_EQ(u.rows, 1);
    std::vector<std::string> rows = fetch_rows(w, "", &id);
    ASSERT_EQ(rows.size(), 1u);
    w.put_stmt(id);
    w.put_raw(tlw_s16(38) + rows[0].substr(4, 56));
    std::vector<std::string> got = values_of(w.send_read());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == nv);

    /* a count of 41 that is not the count of values given: -254, the
    ** pieces read past */
    w.put_prepare("insert into b values (?, ?, ?)");
    w.put_code(49);
    w.put_values({tlw_int(8), blob_value(11), tlw_null(12)});
    w.put_raw(tlw_s16(41) + tlw_s16(2) + pieces_of(v) + pieces_of(v));
    w.put_code(7);
    EXPECT_EQ(w.send_read().sqlcode, -254);
    /* a piece that is no piece: the request is given up */
    w.put_prepare("insert into b values (?, ?, ?)");
    w.put_code(49);
    w.put_values({tlw_int(9), blob_value(11), tlw_null(12)});
    w.put_raw(tlw_s16(41) + tlw_s16(1) + tlw_s16(7));
    TlwReply broken = w.send_read();
    EXPECT_EQ(broken.sqlcode, -554);
    EXPECT_EQ(broken.text, "testlisten expected a BYTE or TEXT piece");
    EXPECT_TRUE(w.run("delete from b where id = 99").done) << "the connection goes on";
}

/* A descriptor whose check word fails, or whose row is gone, reads
** nothing: -554 "unknown BYTE/TEXT descriptor". */
TEST_F(TlBlobLoopback, ForgedAndStaleDescriptorsReadNothing)
{
    ASSERT_NO_FATAL_FAILURE(SetUpTable());
    TlWireClient w(state);
    std::string a = pattern(100, 6), b = pattern(200, 7);
    ASSERT_TRUE(insert(w, 1, &a, nullptr).done);
    ASSERT_TRUE(insert(w, 2, &b, nullptr).done);
    int id = 0;
    std::vector<std::string> rows = fetch_rows(w, "", &id);
    ASSERT_EQ(rows.size(), 2u);
    std::string good = rows[0].substr(4, 56);
    std::vector<std::string> forged;
    std::string other_row = good;
    other_row[23] = rows[1][4 + 23];   /* row 2's rowid under row 1's check word */
    forged.push_back(other_row);
    std::string other_col = good;
    other_col[33] = 3;                 /* the TEXT column */
    forged.push_back(other_col);
    std::string no_mark = good;
    no_mark[0] = 0;
    forged.push_back(no_mark);
    forged.push_back(std::string(56, '\0'));
    for (const std::string &f : forged) {
        w.put_stmt(id);
        w.put_raw(tlw_s16(38) + f);
        TlwReply r = w.send_read();
        EXPECT_EQ(r.sqlcode, -554);
        EXPECT_EQ(r.text, "unknown BYTE/TEXT descriptor");
        EXPECT_TRUE(r.pieces.empty()) << "nothing of another row";
    }
    /* the size the client may have changed is not checked; the flags
    ** neither (0x10 mirrors a locator flag) */
    std::string flags = good;
    flags[39] = 0x10;
    w.put_stmt(id);
    w.put_raw(tlw_s16(38) + flags);
    std::vector<std::string> got = values_of(w.send_read());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == a);
    /* the row gone */
    ASSERT_TRUE(w.run("delete from b where id = 1").done);
    w.put_stmt(id);
    w.put_raw(tlw_s16(38) + good);
    TlwReply gone = w.send_read();
    EXPECT_EQ(gone.sqlcode, -554);
    EXPECT_TRUE(gone.pieces.empty());
}

} // namespace

/* A BYTE item of a join written with its table's alias is served with
** that alias's rowid (the restore engine's merge lookups); written without
** it, the row cannot be told and the statement is refused. */
TEST_F(TlBlobLoopback, JoinThroughAnAlias)
{
    ASSERT_NO_FATAL_FAILURE(SetUpTable());
    TlWireClient w(state);
    std::string v1 = pattern(10, 1), v2 = pattern(2000, 2);
    ASSERT_TRUE(insert(w, 1, &v1, nullptr).done);
    ASSERT_TRUE(insert(w, 2, &v2, nullptr).done);
    ASSERT_TRUE(w.run("create table j (id integer, k integer)").done);
    ASSERT_TRUE(w.run("insert into j values (2, 20)").done);
    ASSERT_TRUE(w.run("insert into j values (1, 10)").done);
    w.put_prepare("select x.k, y.v from j x, b y where x.id = y.id order by x.k");
    w.put_code(22);
    w.put_code(49);
    TlwReply d = w.send_read();
    ASSERT_EQ(d.cols.size(), 2u) << d.sqlcode << " " << d.text;
    w.put_stmt(d.stmt_id);
    w.put_code(87);
    w.put_fetch(1 << 20);
    TlwReply r = w.send_read();
    ASSERT_EQ(r.row_images.size(), 2u) << r.sqlcode << " " << r.text;
    const std::string *want[2] = {&v1, &v2};
    for (size_t k = 0; k < 2; k++) {
        std::string desc = r.row_images[k].substr(4, 56);
        EXPECT_EQ(be32(desc, 12), (uint32_t)want[k]->size());
        w.put_stmt(d.stmt_id);
        w.put_raw(tlw_s16(38) + desc);
        TlwReply got = w.send_read();
        std::vector<std::string> vals = values_of(got);
        ASSERT_EQ(vals.size(), 1u) << got.sqlcode << " " << got.text;
        EXPECT_TRUE(vals[0] == *want[k]) << "row " << k;
    }
    TlwReply bare = w.run("select x.k, v from j x, b y where x.id = y.id");
    EXPECT_EQ(bare.sqlcode, -554);
    EXPECT_EQ(bare.text, "testlisten sends BYTE and TEXT values only of one table's rows");
}
