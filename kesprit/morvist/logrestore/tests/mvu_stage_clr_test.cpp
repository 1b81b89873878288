/*
** The compensation step of the stager where the undone record must be
** looked up (by its position, and the record after it): every class at a
** commit and at a rollback, by the undone record's type, against records
** staged on the test server; the rows left are read back with SQLite.
*/
#include "kesprit/morvist/logrestore/tests/staged_records.h"

namespace
{

using namespace staged;

/* A staged record: type at (log, pos), flags; for a CLR the undone
** position. */
struct R {
    // The cases write the types as plain numbers: 38 is a PBINSERT, 40 an HINSERT, 41 an HDELETE,
    // 42 an HUPBEF, 43 an HUPAFT, 62 a CLR and 73 an HUPDATE.
    uint16_t type;
    uint32_t log, pos;
    int32_t flags = 0;
    // Read only when type is LOG_CLR; a row record leaves both at 0.
    uint32_t undo_log = 0, undo_pos = 0;
};

class Clr : public StagedRecords
{
  public:
    // The CLR names the record it undoes by log and position, not by ls_cnt, so a case can point
    // it at a position where nothing is staged.
    void stage(uint32_t xid, const R &r)
    {
        std::vector<uint8_t> b;
        if (r.type == LOG_CLR) {
            b = header(LOG_CLR, 60, 0, xid);
            st32(b, 36, (uint32_t)kP1);
            // The undone position goes to offset 44 and its log to offset 52.
            st32(b, 44, r.undo_pos);
            st32(b, 52, r.undo_log);
        } else {
            /* Every row record of the case is of one row. */
            b = piece(r.type, kP1, 0x101, "row");
            if (r.type == LOG_PBINSERT) st32(b, 36, (uint32_t)kP1);
        }
        put(b, xid, r.log, r.pos, r.flags);
    }
};

TEST_F(Clr, UndoneRecordsLookedUpAtCommitAndRollback)
{
    // The flag of a compensated record. Class 3 cases expect it set on the undone record; one
    // class 2 case stages a record that has it already.
    constexpr int32_t kComp = 0x20000000;
    // The class depends on where the CLR and the undone record lie against 10:0x5000, the log
    // compared before the position. A CLR at 10:0x4000 is class 1. A CLR at 11:0x100 is after the
    // checkpoint, though 0x100 is below 0x5000: with the undone record at 10:0x5800 it is class 2,
    // with one at 10:0x3000 class 3.
    struct Case {
        const char *name;
        bool commit;
        std::vector<R> recs;
        // -1 is expected only for a class 3 CLR whose undone record is not staged. An HUPBEF
        // without its HUPAFT still gives 0.
        int rc;
        const char *left; /* type:flags in ls_cnt order */
    };
    /* Space 1's checkpoint is 10:0x5000. */
    const Case cases[] = {
        {"commit, class 1: the CLR before the checkpoint",
         true, {{42, 10, 0x3000}, {43, 10, 0x3100}, {62, 10, 0x4000, 0, 10, 0x3000}}, 0, "42:0,43:0,62:0"},
        {"commit, class 2: an HUPBEF and its HUPAFT go with the CLR",
         true, {{40, 10, 0x5600}, {42, 10, 0x5800}, {43, 10, 0x5900}, {62, 11, 0x100, 0, 10, 0x5800}}, 0, "40:0"},
        {"commit, class 2: an HUPBEF followed by something else marks the transaction",
         true, {{42, 10, 0x5800}, {40, 10, 0x5900}, {62, 11, 0x100, 0, 10, 0x5800}}, 0, "42:0,40:0,62:0"},
        {"commit, class 2: an HINSERT goes with the CLR",
         true, {{41, 10, 0x5600}, {40, 10, 0x5800}, {62, 11, 0x100, 0, 10, 0x5800}}, 0, "41:0"},
        {"commit, class 2: an HDELETE goes with the CLR",
         true, {{40, 10, 0x5600}, {41, 10, 0x5800}, {62, 11, 0x100, 0, 10, 0x5800}}, 0, "40:0"},
        {"commit, class 2: an HUPDATE goes with the CLR",
         true, {{40, 10, 0x5600}, {73, 10, 0x5800}, {62, 11, 0x100, 0, 10, 0x5800}}, 0, "40:0"},
        {"commit, class 2: another type goes with the CLR",
         true, {{40, 10, 0x5600}, {38, 10, 0x5800}, {62, 11, 0x100, 0, 10, 0x5800}}, 0, "40:0"},
        {"commit, class 2: nothing staged at the position, an HUPAFT after it",
         true, {{40, 10, 0x5600}, {43, 10, 0x5900}, {62, 11, 0x100, 0, 10, 0x5800}}, 0, "40:0"},
        {"commit, class 2: nothing staged at the position, no HUPAFT after it",
         true, {{40, 10, 0x5600}, {41, 10, 0x5900}, {62, 11, 0x100, 0, 10, 0x5800}}, 0, "40:0,41:0"},
        {"commit, class 2: an undone record already compensated keeps, the CLR goes",
         true, {{40, 10, 0x5800, kComp}, {62, 11, 0x100, 0, 10, 0x5800}}, 0, "40:20000000"},
        {"commit, class 3: an HUPBEF and its HUPAFT are marked",
         true, {{42, 10, 0x3000}, {43, 10, 0x3100}, {62, 11, 0x100, 0, 10, 0x3000}}, 0, "42:20000000,43:20000000"},
        {"commit, class 3: an HINSERT is marked",
         true, {{40, 10, 0x3000}, {41, 10, 0x3100}, {62, 11, 0x100, 0, 10, 0x3000}}, 0, "40:20000000,41:0"},
        {"commit, class 3: an HUPBEF followed by something else marks the transaction",
         true, {{42, 10, 0x3000}, {40, 10, 0x3100}, {62, 11, 0x100, 0, 10, 0x3000}}, 0, "42:0,40:0"},
        {"commit, class 3: nothing staged at the position fails",
         true, {{40, 10, 0x3100}, {62, 11, 0x100, 0, 10, 0x3000}}, -1, "40:0,62:0"},
        {"rollback, the CLR before the checkpoint: an HUPBEF and its HUPAFT go",
         false, {{40, 10, 0x2000}, {42, 10, 0x3000}, {43, 10, 0x3100}, {62, 10, 0x4000, 0, 10, 0x3000}}, 0, "40:0"},
        {"rollback, the CLR before the checkpoint: an HINSERT goes",
         false, {{41, 10, 0x2000}, {40, 10, 0x3000}, {62, 10, 0x4000, 0, 10, 0x3000}}, 0, "41:0"},
        {"rollback, the CLR before the checkpoint: another type stays",
         false, {{38, 10, 0x3000}, {62, 10, 0x4000, 0, 10, 0x3000}}, 0, "38:0"},
        {"rollback, the CLR before the checkpoint: nothing at the position, an HUPAFT after it stays",
         false, {{40, 10, 0x2000}, {43, 10, 0x3100}, {62, 10, 0x4000, 0, 10, 0x3000}}, 0, "40:0,43:0"},
        {"rollback, the CLR after the checkpoint: nothing",
         false, {{40, 10, 0x5800}, {62, 11, 0x100, 0, 10, 0x5800}}, 0, "40:0,62:0"},
    };
    // Each case has its own xid, from 5 up to 23, so no transaction state carries over from the
    // case before.
    uint32_t xid = 5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows left are read without a condition on the transaction, so the previous case's
        // rows must be gone.
        exec("DELETE FROM mvu_log_stage");
        mvu_admin_set_connection();
        // The staging order decides ls_cnt, and with it the order of the entries in left.
        for (const R &r : c.recs) stage(xid, r);
        // Without this mark mvu_stage_clr_compress returns 0 without sending a statement, and
        // every row would stay.
        ASSERT_EQ(mvu_xid_mark_clr(xid), 0);
        // Staged rows wait in the open batch; the forced commit puts them in the table before the
        // step looks them up.
        ASSERT_EQ(do_commit(1), 0);
        EXPECT_EQ(mvu_stage_clr_compress(xid, c.commit ? 1 : 0), c.rc) << log();
        // The inner ORDER BY fixes the order in which the rows are joined. %X writes a clear flag
        // word as 0 and kComp as 20000000.
        EXPECT_EQ(q("select group_concat(x) from (select ls_type||':'||printf('%X',ls_flags) as x from mvu_log_stage "
                    "order by ls_cnt)"),
                  c.left);
        xid++;
    }
    EXPECT_NE(log().find("undoes an update whose after image does not follow"), std::string::npos);
    EXPECT_NE(log().find("Failed to find the log record the CLR("), std::string::npos);
}

} // namespace
