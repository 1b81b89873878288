/*
** The statement texts of the table restore's smart-blob work tables through
** the test server's core, as the engine sends them: RAW tables with a
** storage clause and LOCK MODE ROW, SERIAL(1), INT8, LVARCHAR and BYTE
** columns, their indexes, UPDATE STATISTICS MEDIUM FOR TABLE, and the
** clean-up DELETE with its {+AVOID_FULL(...)} directives; the rows read
** back with SQLite.
*/
#include "tools/testlisten/tests/tl_core_fixture.h"

namespace
{

// Sends the work-table statements of a smart-blob restore through the server's core in one batch,
// then checks the outcome twice. Each reply must carry the SQL code listed beside its statement,
// and the SQLite file of the database must hold the expected rows and indexes. The second check
// matters because a statement could be answered with 0 and still have done nothing. The fixture
// class adds no state of its own to TlCore.
class TlSblobTables : public TlCore
{
};

TEST_F(TlSblobTables, WorkTableStatementsOfTheSmartBlobRestore)
{
    // The order is part of the test: the database comes first, each table before its indexes and
    // rows, and both inserts into the extent table before the DELETE that sorts them out. The DROP
    // TABLE expects -206 because mvu_sblob_lomap does not exist yet at that point; the CREATE
    // after it must still succeed, so the error may not end the run.
    const TextCase cases[] = {
        {"create database dizazevo with log", 0},
        {"CREATE RAW TABLE dizazevo@trv_tl:mvu_sblob_request ( \n\t sb_id           serial(1), \n\t sb_partnum      "
         "int,       \n\t sb_rowid        int,       \n\t sb_colnum       int,       \n\t sb_id_sbsnum    int,       "
         "\n\t sb_id_chunknum  int,       \n\t sb_id_seqnum    int,       \n\t sb_id_oid       int8,      \n\t "
         "sb_handle       lvarchar   \n\t )  FRAGMENT BY EXPRESSION  MOD( ABS(sb_rowid) ,2)=0 IN ws1, MOD( "
         "ABS(sb_rowid), 2)=1 IN ws2 LOCK MODE ROW",
         0},
        {"CREATE UNIQUE INDEX arc_sbname_index ON dizazevo@trv_tl:mvu_sblob_request  ( sb_partnum,sb_rowid,sb_colnum ) ",
         0},
        {"CREATE INDEX arc_sbname_index2 ON dizazevo@trv_tl:mvu_sblob_request  ( sb_id_seqnum, sb_id_chunknum ) ", 0},
        {"CREATE RAW TABLE dizazevo@trv_tl:mvu_sblob_extent ( \n\t sp_id           serial(1), \n\t sp_id_sbsnum    "
         "int,       \n\t sp_id_chunknum  int,       \n\t sp_id_seqnum    int,       \n\t sp_oid          int8,      "
         "\n\t sp_sb_size      int8,      \n\t sp_ext_chunk    int,       \n\t sp_ext_offset   int,       \n\t "
         "sp_ext_size     int,       \n\t sp_ext_lpage    int8,      \n\t sp_flags        int        \n\t )  IN ws1  "
         "LOCK MODE ROW",
         0},
        {"CREATE INDEX arc_sb_ext_id ON dizazevo@trv_tl:mvu_sblob_extent  ( sp_id_seqnum, sp_id_chunknum) ", 0},
        {"DROP TABLE dizazevo@trv_tl:mvu_sblob_lomap", -206},
        {"CREATE RAW TABLE dizazevo@trv_tl:mvu_sblob_lomap ( \n\t sblm_type       CHAR(4), \n\t sblm_partnum    INT,   "
         "  \n\t sblm_rowid      INT,     \n\t sblm_next_rowid INT,     \n\t sblm_data       BYTE     \n\t ) LOCK MODE "
         "ROW       ",
         0},
        {"CREATE UNIQUE INDEX mvu_sblob_lomap_idx1 ON dizazevo@trv_tl:mvu_sblob_lomap  (sblm_partnum, sblm_rowid)    "
         "        ",
         0},
        {"CREATE INDEX mvu_sblob_lomap_idx2 ON dizazevo@trv_tl:mvu_sblob_lomap  (sblm_partnum, sblm_next_rowid)      ",
         0},
        /* Requests and extents as the insert cursors put them (sb_id 0:
        ** the next serial). */
        {"INSERT INTO dizazevo@trv_tl:mvu_sblob_request ( sb_id, sb_partnum, sb_rowid, sb_colnum, sb_id_sbsnum, "
         "sb_id_chunknum, sb_id_seqnum,  sb_id_oid, sb_handle  ) VALUES ( 0, 1048577, 257, 2, 2, 3, 11, 9000000000, "
         "'1234567890123' )",
         0},
        {"INSERT INTO dizazevo@trv_tl:mvu_sblob_extent ( sp_id, sp_id_sbsnum, sp_id_chunknum,      sp_id_seqnum, "
         "sp_oid, sp_sb_size, sp_ext_chunk,  sp_ext_offset, sp_ext_size, sp_ext_lpage, sp_flags  ) VALUES ( 0, 2, 3, "
         "11, 9000000000, 5000, 5, 20, 2, 0, 1 )",
         0},
        {"INSERT INTO dizazevo@trv_tl:mvu_sblob_extent ( sp_id, sp_id_sbsnum, sp_id_chunknum,      sp_id_seqnum, "
         "sp_oid, sp_sb_size, sp_ext_chunk,  sp_ext_offset, sp_ext_size, sp_ext_lpage, sp_flags  ) VALUES ( 0, 2, 3, "
         "12, 7, 5000, 5, 30, 2, 0, 1 )",
         0},
        {"UPDATE STATISTICS MEDIUM FOR TABLE dizazevo@trv_tl:mvu_sblob_request", 0},
        {"UPDATE STATISTICS MEDIUM FOR TABLE dizazevo@trv_tl:mvu_sblob_extent", 0},
        {"DELETE {+AVOID_FULL(mvu_sblob_extent)} FROM dizazevo@trv_tl:mvu_sblob_extent WHERE NOT EXISTS (SELECT "
         "{+AVOID_FULL(mvu_sblob_request)}       sb_id_sbsnum,sb_id_chunknum,sb_id_seqnum  FROM "
         "dizazevo@trv_tl:mvu_sblob_request  WHERE   sp_id_sbsnum = sb_id_sbsnum AND sp_id_chunknum = sb_id_chunknum "
         "AND sp_id_seqnum = sb_id_seqnum) ",
         0},
    };
    // One request per statement, in table order, so that reply i belongs to cases[i].
    std::vector<Bytes> requests;
    for (const TextCase &c : cases) requests.push_back(exec_text(c.text));
    auto r = serve(requests);
    // Stops the test here on a count mismatch, since the loop below indexes r by the position in
    // cases.
    ASSERT_EQ(r.size(), requests.size());
    // EXPECT rather than ASSERT lets every statement be checked in one run; the first failure
    // printed is often the cause of later ones.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        EXPECT_EQ(answer_code(r[i]), cases[i].sqlcode) << cases[i].text << "\n" << testing::PrintToString(r[i]);
    // The inserted sb_id 0 must come back as 1, the start value of serial(1). 9000000000 does not
    // fit in 32 bits, so it shows that the INT8 column keeps its full value.
    EXPECT_EQ(rows_of(db_path("dizazevo"), "SELECT sb_id, sb_id_oid, sb_handle FROM mvu_sblob_request"),
              (std::vector<std::string>{"1|9000000000|1234567890123"}));
    // The request row has the key (2, 3, 11). The extent with that key stays, while the one with
    // (2, 3, 12) matches no request and is deleted. Two rows here would mean the DELETE removed
    // nothing, and none that its subquery was not tied to the outer row.
    EXPECT_EQ(rows_of(db_path("dizazevo"), "SELECT sp_id, sp_id_seqnum, sp_oid FROM mvu_sblob_extent"),
              (std::vector<std::string>{"1|11|9000000000"}));
    // The exact list proves that all five indexes exist under their plain names, without the
    // database and server prefix of their tables. The pattern would also match an automatic SQLite
    // index named after one of these tables, so an added UNIQUE constraint would show up here.
    EXPECT_EQ(rows_of(db_path("dizazevo"), "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                                           "'%sb%' ORDER BY name"),
              (std::vector<std::string>{"arc_sb_ext_id", "arc_sbname_index", "arc_sbname_index2",
                                        "mvu_sblob_lomap_idx1", "mvu_sblob_lomap_idx2"}));
}

} // namespace
