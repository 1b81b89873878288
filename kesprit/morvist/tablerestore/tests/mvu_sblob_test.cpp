/*
** The smart large objects of the table-level restore against the test
** server (with a smart-blob space): the work tables and their statements,
** requests and extents through the insert cursors, the clean-up of extents
** no request needs, the extent query's order, the map pieces' store, the
** set-up of a target's smart-blob columns, and the writer: one object
** named by two rows, later pieces through the select statement, the row
** path's connection kept across a request, an object named on two
** connections (committed on both), request rows of an earlier start, a
** column outside the handle's array, and the piece files of an external
** target. Objects are read back with SQLite from the server's own files.
*/
#include "kesprit/morvist/tablerestore/tests/mvu_target_fixture.h"

#include <unistd.h>

#include <cstring>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/tablerestore/mvu_sblob.h"
#include "kesprit/morvist/tablerestore/mvu_services.h"
#include "kesprit/morvist/tablerestore/mvu_tracking.h"
#include "sqlclient/complex/rt_lo.h"
#include "testsupport/test_db_open.h"

namespace
{

using namespace mvusql;

constexpr int16_t kInteger = 2;

qrv_int8_t i8(int64_t v)
{
    qrv_int8_t x;
    int8_from_long8(v, &x);
    return x;
}

/* The 12 bytes of an object id as a row's handle carries them. */
std::string oid_bytes(int64_t v)
{
    qrv_int8_t x = i8(v);
    std::string b(12, '\0');
    memcpy(&b[0], &x.low, 4);
    memcpy(&b[4], &x.high, 4);
    memcpy(&b[8], &x.sign, 2);
    return b;
}

class Sblob : public MvuSql
{
  public:
    mvu_command_t *saved = nullptr;
    uint32_t saved_flags = 0;
    std::vector<std::unique_ptr<mvu_command_t>> commands;
    std::vector<std::unique_ptr<mvu_external_t>> externals;

    std::vector<std::string> server_options() override { return {"-b", "sbs1"}; }

    void SetUp() override
    {
        MvuSql::SetUp();
        if (HasFatalFailure()) return;
        saved = mvu_commands;
        saved_flags = arc_flags;
        arc_flags |= ARC_F_TABLE_RESTORE;
        mvu_sblob_reset();
        ASSERT_NO_FATAL_FAILURE(create_db("tgt", "with log"));
    }
    void TearDown() override
    {
        mvu_sblob_reset();
        mvu_commands = saved;
        arc_flags = saved_flags;
        MvuSql::TearDown();
    }
    mvu_command_t *command_of(Target &t, const char *external = nullptr)
    {
        commands.push_back(std::make_unique<mvu_command_t>());
        mvu_command_t *c = commands.back().get();
        c->flags = external != nullptr ? MVU_CMD_TO_EXTERNAL : MVU_CMD_TO_TABLE;
        c->handle = t.p();
        if (external != nullptr) {
            externals.push_back(std::make_unique<mvu_external_t>());
            externals.back()->file = const_cast<char *>(external);
            c->external = externals.back().get();
        }
        c->next = mvu_commands;
        mvu_commands = c;
        return c;
    }
    /* The target sbt (k, b blob, tracking columns) of database db with its
    ** rows k = 1..n at rowid 0x100 + k, partnum part (0x100001), b NULL; a
    ** handle on it. */
    /* A target whose smart-blob information is freed with it. */
    struct SbTarget : Target {
        using Target::Target;
        ~SbTarget() { mvu_sblob_free_info(p()); }
    };
    std::unique_ptr<SbTarget> target(int number, int rows, const char *db = "tgt", int32_t part = 0x100001)
    {
        std::string create = std::string("create table sbt (k integer, b blob, c clob, ") + mvu_zez_rowid_colname() +
                             " integer, " + mvu_zez_partnum_colname() + " integer)";
        auto t = std::make_unique<SbTarget>(number, db, 1000, nullptr, "sbt",
                                          std::vector<Col>{{"k", kInteger, 4, 0}, {"b", 41, 72, 10}, {"c", 41, 72, 11}},
                                          create);
        rt_connect(0, RT_CONNECT_NAMED, (std::string(db) + "@" + kServer).c_str(), "fill", nullptr, 0);
        EXPECT_EQ(sqlcode(), 0);
        rt_execute_immediate(create.c_str());
        for (int k = 1; k <= rows; k++) {
            std::string ins = "insert into sbt (k, " + std::string(mvu_zez_rowid_colname()) + ", " +
                              mvu_zez_partnum_colname() + ") values (" + std::to_string(k) + ", " +
                              std::to_string(0x100 + k) + ", " + std::to_string(part) + ")";
            EXPECT_EQ(rt_execute_immediate(ins.c_str()), 0) << ins << rt_sqlca()->sqlerrm;
        }
        rt_disconnect(RT_DISC_NAMED, "fill", 0, 0);
        /* No row-path cursor in these cases. */
        (*t)->ah_cursorname[0] = (*t)->ah_stmtname[0] = '\0';
        EXPECT_EQ(MVU_SQLGetConnection(t->p()), 0) << log();
        return t;
    }
    /* The bytes of the object whose handle row k's column col of database
    ** db holds, read with SQLite from the database the handle names; "NULL"
    ** when the column is NULL. */
    std::string object_of(int k, const char *col = "b", const char *db = "tgt")
    {
        std::string h = blob(db, std::string("select ") + col + " from sbt where k = " + std::to_string(k));
        if (h == "NULL") return h;
        if (h.size() != 72) return "bad handle " + std::to_string(h.size());
        int64_t id = 0;
        for (int i = 0; i < 8; i++) id = (id << 8) | (uint8_t)h[52 + i];
        std::string where = h.substr(4, 48).c_str();
        return blob(where, "select data from _tl_sblob_bytes where id = " + std::to_string(id));
    }
    std::string blob(const std::string &db, const std::string &query)
    {
        sqlite3 *h = nullptr;
        std::string out = "none";
        std::string path = data.path() + "/" + db + ".db";
        if (test_db_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return "open failed";
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(h, query.c_str(), -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
            if (sqlite3_column_type(q, 0) == SQLITE_NULL) out = "NULL";
            else out.assign((const char *)sqlite3_column_blob(q, 0), (size_t)sqlite3_column_bytes(q, 0));
        }
        sqlite3_finalize(q);
        sqlite3_close(h);
        return out;
    }
    void request(Target &t, int k, int32_t col, int64_t oid, int32_t seq, uint32_t part = 0x100001)
    {
        std::string o = oid_bytes(oid);
        ASSERT_EQ(mvu_name_sblob_insert(part, 0x100 + k, col, 2, 3, seq, (const uint8_t *)o.data(), t.p()), 0)
            << log();
    }
    void extent(int64_t oid, int32_t seq, int64_t size, int32_t chunk, int32_t offset, int32_t pages, int64_t lpage,
                int32_t flags)
    {
        qrv_int8_t o = i8(oid), s = i8(size), l = i8(lpage);
        ASSERT_EQ(mvu_sblob_ext_insert(2, 3, seq, &o, &s, chunk, offset, pages, &l, flags), 0) << log();
    }
    /* The next row of the extent query into the restore context. */
    void next_extent(int first = 0)
    {
        ASSERT_EQ(sb_extent_cursor(first ? 3 : 2, 0, nullptr), 0) << log();
    }
};

TEST_F(Sblob, WorkTablesMadeOnceAndKeptAtALaterStart)
{
    ASSERT_EQ(mvu_name_sblob_init(), 0) << log();
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();
    for (const char *t : {"mvu_sblob_request", "mvu_sblob_extent", "mvu_sblob_lomap"})
        EXPECT_EQ(rows("dizazevo", std::string("select count(*) from ") + t), "0") << t;
    std::string o = oid_bytes(77);
    Handle h(5, "tgt");
    ASSERT_EQ(mvu_name_sblob_insert(1, 2, 3, 4, 5, 6, (const uint8_t *)o.data(), h.p()), 0) << log();
    ASSERT_EQ(mvu_sblob_close(0), 0) << log();
    EXPECT_EQ(rows("dizazevo", "select sb_id || ':' || sb_handle from mvu_sblob_request"),
              "1:" + std::to_string(((int64_t)getpid() << 32) | 5));

    /* A later start: the request table is there, nothing is made again. */
    mvu_sblob_reset();
    size_t before = statement_count();
    ASSERT_EQ(mvu_name_sblob_init(), 0) << log();
    std::vector<std::string> s = statements();
    int creates = 0;
    for (size_t i = before; i < s.size(); i++) {
        if (s[i].find("CREATE") == std::string::npos) continue;
        creates++;
        EXPECT_EQ(s[i].rfind("CREATE RAW TABLE dizazevo", 0), 0u) << s[i];
        EXPECT_NE(s[i].find(":mvu_sblob_request ("), std::string::npos) << s[i];
    }
    EXPECT_EQ(creates, 1);
    EXPECT_EQ(rows("dizazevo", "select count(*) from mvu_sblob_request"), "1");
}

TEST_F(Sblob, MapPiecesStoredAndFoundLeftAndRight)
{
    ASSERT_EQ(mvu_name_sblob_init(), 0) << log();
    const uint8_t a[] = {'S', 'B', 'H', 'E', 1, 2, 3}, b[] = {'S', 'B', 'L', 'M', 0xff, 0xff, 0xff, 0xff, 9};
    ASSERT_EQ(mvu_sblob_lomap_insert("SBHE", 0x300002, 0x101, 0x205, a, sizeof a), 0) << log();
    ASSERT_EQ(mvu_sblob_lomap_insert("SBLM", 0x300002, 0x205, -1, b, sizeof b), 0) << log();
    /* The last piece of another object of the partnum: next rowid -1 too. */
    ASSERT_EQ(mvu_sblob_lomap_insert("SBLM", 0x300002, 0x206, -1, b, sizeof b), 0) << log();
    uint8_t *data = nullptr;
    int32_t len = 0, rowid = 0x205;
    ASSERT_EQ(mvu_sblob_lomap_find(MVU_LOMAP_LEFT, 0x300002, &rowid, &data, &len), 0) << log();
    EXPECT_EQ(rowid, 0x101);
    EXPECT_EQ(std::string((char *)data, (size_t)len), std::string((const char *)a, sizeof a));
    free(data);
    rowid = 0x205;
    ASSERT_EQ(mvu_sblob_lomap_find(MVU_LOMAP_RIGHT, 0x300002, &rowid, &data, &len), 0) << log();
    EXPECT_EQ(std::string((char *)data, (size_t)len), std::string((const char *)b, sizeof b));
    free(data);
    rowid = 0x999;
    EXPECT_EQ(mvu_sblob_lomap_find(MVU_LOMAP_RIGHT, 0x300002, &rowid, &data, &len), -1);
    EXPECT_EQ(mvu_sblob_lomap_find(MVU_LOMAP_LEFT, 0x300003, &rowid, &data, &len), -1);
    EXPECT_EQ(mvu_sblob_lomap_find(5, 0x300002, &rowid, &data, &len), -1);
    EXPECT_EQ(count_in_log("mvu_sblob_lomap_find: invalid operation"), 1u);
}

TEST_F(Sblob, TargetSetUpProvesTheStatementsAndFreesThem)
{
    auto t = target(1, 0);
    command_of(*t);
    ASSERT_EQ(mvu_sblob_setup_table(t->p()), 0) << log();
    EXPECT_EQ((*t)->ah_sblobcount, 3);
    ASSERT_NE((*t)->ah_sblobs, nullptr);
    EXPECT_EQ((*t)->ah_sblobs[1].spec, nullptr);
    ASSERT_NE((*t)->ah_sblobs[2].spec, nullptr);
    EXPECT_EQ(std::string((*t)->ah_sblobs[2].colname), std::string("tgt@") + kServer + ":sbt.b");
    EXPECT_EQ(std::string((*t)->ah_sblobs[3].colname), std::string("tgt@") + kServer + ":sbt.c");
    EXPECT_EQ((*t)->ah_sblobs[2].upd_name[0], '\0');
    EXPECT_TRUE(sent(std::string("UPDATE tgt@") + kServer + ":sbt SET b = ? WHERE qrv_zez_rowid = ? AND " +
                     "qrv_zez_partnum = ?"));
    EXPECT_TRUE(sent(std::string("SELECT c FROM tgt@") + kServer + ":sbt WHERE qrv_zez_rowid = ? AND " +
                     "qrv_zez_partnum = ?"));
    EXPECT_EQ(mvu_sblob_free_info(t->p()), 0) << log();
    EXPECT_EQ((*t)->ah_sblobs, nullptr);

    /* A table name that cannot go into a statement is refused, never cut. */
    auto u = target(2, 0);
    free((*u)->ah_dsttab->name);
    (*u)->ah_dsttab->name = strdup("bad name");
    EXPECT_EQ(mvu_sblob_setup_table(u->p()), -1);
    EXPECT_EQ(count_in_log("Invalid name [bad name] for an SQL statement"), 1u) << log();
    EXPECT_EQ(count_in_log("Failed to setup smart blob handle"), 1u) << log();
    mvu_sblob_free_info(u->p());
}

TEST_F(Sblob, ObjectNamedByTwoRowsWrittenOnceAndReopenedForLaterPieces)
{
    auto t = target(1, 4);
    command_of(*t);
    ASSERT_EQ(mvu_sblob_setup_table(t->p()), 0) << log();
    /* Object 900 named by rows 1 and 2 (column b); object 901 by row 3's
    ** column c; object 902 by nobody. */
    request(*t, 1, 2, 900, 11);
    request(*t, 2, 2, 900, 11);
    request(*t, 3, 3, 901, 12);
    extent(900, 11, 11, 5, 40, 1, 1, 0);
    extent(900, 11, 11, 5, 20, 1, 0, 1);
    extent(901, 12, 3, 6, 10, 1, 0, 1);
    extent(902, 13, 3, 6, 50, 1, 0, 1);
    /* A request row left by another process's start. */
    ASSERT_EQ(mvu_sblob_close(1), 0);
    ASSERT_EQ(MVU_SQLRunImmediate("insert into dizazevo:mvu_sblob_request values (0, 1048577, 260, 2, 2, 3, 11, "
                                  "900, '4294967297')",
                                  nullptr),
              0)
        << log();

    ASSERT_EQ(mvu_sblob_setup(), 0) << log();
    EXPECT_EQ(rows("dizazevo", "select sp_oid from mvu_sblob_extent order by sp_oid, sp_ext_offset"),
              "900,900,901");

    mvu_sblob_state_t *st = mvu_sblob_state();
    ASSERT_NE(st, nullptr);
    ASSERT_NO_FATAL_FAILURE(next_extent(1));
    EXPECT_EQ(st->extent.sp_ext_offset, 20);
    EXPECT_EQ(sb_insert_sblob((const uint8_t *)"hello ", 0, 6, 0), 0) << log();
    EXPECT_EQ(count_in_log("Smart blob request 4 belongs to no table of this run"), 1u) << log();
    EXPECT_EQ(object_of(1), "hello ");
    EXPECT_EQ(object_of(2), "hello ");
    /* The second extent of the object: reopened through the select. */
    ASSERT_NO_FATAL_FAILURE(next_extent());
    EXPECT_EQ(st->extent.sp_ext_offset, 40);
    EXPECT_EQ(sb_insert_sblob((const uint8_t *)"world", 6, 5, 0), 0) << log();
    /* A later batch of the first extent (partial): reopened as well. */
    mvu_sblob_extent_row_t second = st->extent;
    st->extent.sp_flags = 1;
    EXPECT_EQ(sb_insert_sblob((const uint8_t *)"HE", 0, 2, 1), 0) << log();
    st->extent = second;
    EXPECT_EQ(object_of(1), "HEllo world");
    EXPECT_EQ(object_of(2), "HEllo world");
    EXPECT_EQ(rows("tgt", "select count(*) from _tl_sblob"), "1");
    /* Object 901 into column c of row 3. */
    ASSERT_NO_FATAL_FAILURE(next_extent());
    EXPECT_EQ(sb_insert_sblob((const uint8_t *)"abc", 0, 3, 0), 0) << log();
    EXPECT_EQ(object_of(3, "c"), "abc");
    EXPECT_EQ(object_of(3, "b"), "NULL");
    EXPECT_EQ(object_of(4), "NULL");
    EXPECT_EQ(sb_extent_cursor(2, 0, nullptr), 100);
    /* Reported at each lookup of its object (three pieces). */
    EXPECT_EQ(count_in_log("Smart blob request 4 belongs to no table of this run"), 3u) << log();
    EXPECT_EQ(count_in_log("ERROR"), 3u) << log();
}

TEST_F(Sblob, ARequestLeavesTheRowPathOnItsConnection)
{
    /* The request goes in on the admin connection; the target's connection
    ** is current again afterwards, so that the row path's work-table
    ** statements, prepared once for it, are not prepared again per row. */
    auto t = target(1, 2);
    command_of(*t);
    ASSERT_EQ(mvu_sblob_setup_table(t->p()), 0) << log();
    ASSERT_EQ(MVU_SQLSetConnection(t->p()), 0) << log();
    ASSERT_NE(MVU_SQLCurrentConnection(), nullptr);
    request(*t, 1, 2, 900, 11);
    EXPECT_EQ(MVU_SQLCurrentConnection(), (*t)->ah_conn);
    /* Called with no pooled connection current, it leaves none. */
    ASSERT_EQ(mvu_admin_set_connection(), 0);
    request(*t, 2, 2, 901, 12);
    EXPECT_EQ(MVU_SQLCurrentConnection(), nullptr);
    ASSERT_EQ(mvu_sblob_close(1), 0) << log();
    EXPECT_EQ(rows("dizazevo", "select sb_rowid from mvu_sblob_request order by sb_rowid"), "257,258");
}

TEST_F(Sblob, AnObjectNamedOnTwoConnectionsIsCommittedOnBoth)
{
    /* Object 900 named by rows of targets in two databases (two pooled
    ** connections), the requests alternating: each target's work is
    ** committed when the next request is another connection's, the last
    ** one's at the end. The files show only committed work. */
    ASSERT_NO_FATAL_FAILURE(create_db("tgt2", "with log"));
    auto t1 = target(1, 2);
    auto t2 = target(2, 1, "tgt2", 0x200001);
    command_of(*t1);
    command_of(*t2);
    ASSERT_NE((*t1)->ah_conn, (*t2)->ah_conn);
    ASSERT_EQ(mvu_sblob_setup_table(t1->p()), 0) << log();
    ASSERT_EQ(mvu_sblob_setup_table(t2->p()), 0) << log();
    request(*t1, 1, 2, 900, 11);
    request(*t2, 1, 2, 900, 11, 0x200001);
    request(*t1, 2, 2, 900, 11);
    extent(900, 11, 5, 5, 20, 1, 0, 1);
    ASSERT_EQ(mvu_sblob_setup(), 0) << log();
    ASSERT_NO_FATAL_FAILURE(next_extent(1));
    EXPECT_EQ(sb_insert_sblob((const uint8_t *)"hello", 0, 5, 0), 0) << log();
    EXPECT_EQ(object_of(1), "hello");
    EXPECT_EQ(object_of(2), "hello");
    EXPECT_EQ(object_of(1, "b", "tgt2"), "hello");
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();
}

TEST_F(Sblob, RequestColumnOutsideTheHandlesArrayEndsThePiece)
{
    auto t = target(1, 1);
    command_of(*t);
    ASSERT_EQ(mvu_sblob_setup_table(t->p()), 0) << log();
    request(*t, 1, 9, 700, 1);
    extent(700, 1, 3, 5, 20, 1, 0, 1);
    ASSERT_EQ(mvu_sblob_setup(), 0) << log();
    ASSERT_NO_FATAL_FAILURE(next_extent(1));
    EXPECT_EQ(sb_insert_sblob((const uint8_t *)"abc", 0, 3, 0), -1);
    EXPECT_EQ(count_in_log("sb_insert_sblob: sblob colno=9 invalid max_col=3"), 1u) << log();
    /* An object no request names: 100. */
    mvu_sblob_state()->extent.sp_id_seqnum = 55;
    EXPECT_EQ(sb_insert_sblob((const uint8_t *)"abc", 0, 3, 0), 100);
}

TEST_F(Sblob, ExternalTargetPieceFilesMadeAfreshThenContinued)
{
    auto t = target(1, 0);
    (*t)->ah_dsttab->kind |= MVU_TAB_EXTERNAL;
    std::string file = dir.file("out.unl");
    command_of(*t, file.c_str());
    ASSERT_EQ(mvu_sblob_setup_table(t->p()), 0) << log();
    request(*t, 1, 2, 800, 21);
    request(*t, 2, 2, 800, 21);
    extent(800, 21, 8, 5, 20, 1, 0, 1);
    extent(800, 21, 8, 5, 30, 1, 1, 0);
    std::string p1 = dir.file("sb2_1048577_257"), p2 = dir.file("sb2_1048577_258");
    trvtest::write_file(p1, "an older and longer piece file");
    ASSERT_EQ(mvu_sblob_setup(), 0) << log();
    ASSERT_NO_FATAL_FAILURE(next_extent(1));
    EXPECT_EQ(sb_insert_sblob((const uint8_t *)"abcd", 0, 4, 0), 0) << log();
    ASSERT_NO_FATAL_FAILURE(next_extent());
    EXPECT_EQ(sb_insert_sblob((const uint8_t *)"efgh", 4, 4, 0), 0) << log();
    EXPECT_EQ(trvtest::read_file(p1), "abcdefgh");
    EXPECT_EQ(trvtest::read_file(p2), "abcdefgh");

    char name[32];
    EXPECT_EQ(mvu_sblob_piece_name("/a/b/x.unl", 2, 3, 4, name, sizeof name), 0);
    EXPECT_STREQ(name, "/a/b/sb2_3_4");
    EXPECT_EQ(mvu_sblob_piece_name("c:\\d\\x.unl", 2, 3, 4, name, sizeof name), 0);
    EXPECT_STREQ(name, "c:\\d\\sb2_3_4");
    EXPECT_EQ(mvu_sblob_piece_name("x.unl", 2, 3, 4, name, sizeof name), 0);
    EXPECT_STREQ(name, "sb2_3_4");
    EXPECT_EQ(mvu_sblob_piece_name("/a/b/", 2, 3, 4, name, sizeof name), 0);
    EXPECT_STREQ(name, "sb2_3_4");
    EXPECT_EQ(mvu_sblob_piece_name("/a/very/much/longer/directory/x.unl", 2, 3, 4, name, sizeof name), -1);
    EXPECT_STREQ(name, "");
}

} // namespace
