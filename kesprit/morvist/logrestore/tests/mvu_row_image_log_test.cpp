/*
** Row images from records of an archived log: mkarchive writes the log,
** the stager (run as the logical restore's staging step runs it, in a
** child process) stages its records on the test server, and the images
** are rebuilt from the staged rows read back through the fetches. A record
** whose length word the maker broke is staged cut and refused whole.
*/
#include "kesprit/morvist/logrestore/tests/staged_records.h"

#include <filesystem>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_device.h"
#include "kesprit/morvist/archive/arc_reader.h"
#include "kesprit/morvist/logrestore/mvu_row_image.h"
#include "kesprit/morvist/logrestore/mvu_stage_fetch.h"
#include "testsupport/trv_paths.h"

namespace
{

using namespace staged;

const std::string kMaker = std::string(TRV_BIN_DIR) + "/mkarchive";

/* The stager over the archive's log: 0 when every step went through. */
int stage_log(const std::string &out, const std::string &work, int32_t partnum)
{
    arc_log_filter_free();
    for (int i = 1; i < 4; i++) arc_dbspace_table[i] = nullptr;
    arc_config_defaults();
    snprintf(arc_config.storage_dir, sizeof arc_config.storage_dir, "%s", work.c_str());
    arc_flags = 0;
    arc_page_size = 4096;
    if (arc_init(1) == nullptr) return 10;
    std::string vol = trvtest::read_file(out + "/alpha_0_L0");
    for (size_t at = 0; at + 4096 <= vol.size(); at += 4096) {
        uint8_t *p = (uint8_t *)vol.data() + at;
        if (arc_pg_is_tape(p) && (arc_pg_flags(p) & 0x4000) != 0 && arc_save_control_page(p, 4096) != 0) return 11;
    }
    if (arc_read_tape_control() != 0) return 12;
    int32_t existed = 0;
    if (mvu_name_setup(&existed) != 0) return 13;
    if (mvu_name_save(partnum, 0, "", "db", "owner", "t", "", "db", "owner", "t", 17, 1, 17, 24, 0, 100) != 0) return 14;
    if (mvu_stage_setup() != 0) return 15;
    if (arc_log_filter_setup(nullptr) != 1) return 16;
    if (mvu_stage_prepare() != 0) return 17;
    setenv("QRV_SARNEL_FILE_PREFIX", "alpha_0", 1);
    arc_flags = ARC_F_TAPE | ARC_F_LTAPEDEV_DIR;
    arc_config.tapeblk = arc_config.ltapeblk = 32768;
    snprintf(arc_config.ltapedev, sizeof arc_config.ltapedev, "%s/", out.c_str());
    arc_select_device();
    /* A gap in the log (here the bad length that follows the broken
    ** record) fails the scan: the stream is closed as not staged whole. */
    if (arc_log_scan(arc_log_stage_record) < 0) {
        mvu_stage_close(0);
        return 18;
    }
    if (mvu_stage_close() != 0) return 19;
    return 0;
}

class LogImages : public StagedRecords
{
  public:
    /* The staged row numbered cnt as the applier's work record. */
    la_record_t staged_row(int32_t cnt, std::vector<uint8_t> &keep)
    {
        int32_t uid = 0, lpos = 0, n = 0;
        uint8_t *r = nullptr;
        EXPECT_EQ(mvu_name_get_lr(cnt, &uid, &lpos, &r, &n), 0) << log();
        keep.assign(r, r + n);
        la_record_t w;
        memset(&w, 0, sizeof w);
        w.ls_cnt = cnt;
        w.ls_id = atoi(q("select ls_id from mvu_log_stage where ls_cnt = " + std::to_string(cnt)).c_str());
        w.ls_loguniqid = uid;
        w.ls_logpos = lpos;
        w.ls_partnum = kP1;
        w.ls_record.kind = LOC_MEMORY;
        w.ls_record.mem_buffer = reinterpret_cast<char *>(keep.data());
        w.ls_record.mem_size = w.ls_record.value_size = (int32_t)keep.size();
        return w;
    }
};

TEST_F(LogImages, ImagesOfAStagedArchivedLog)
{
    std::string desc = "block 32768\nform dir\nspace 1\nchunk 1 space=1 units=64 path=c1\n"
                       "checkpoint space=1 log=17 pos=@ckp oldest=17\nlog id=17\n"
                       "record BEGIN xid=3 label=ckp\n"
                       "record HINSERT xid=3 partnum=0x100010 rowid=0x101 last text=whole-row\n"
                       "record HUPDATE xid=3 partnum=0x100010 rowid=0x101 link=0x202 old=30 new=30 diffs=3:6162:7879\n"
                       "record RUPDATE xid=3 partnum=0x100010 rowid=0x202 old=10 new=10 diffs=1:63:7a\n"
                       "record COMMIT xid=3\n"
                       "record BEGIN xid=5\n"
                       "record HINSERT xid=5 partnum=0x100010 rowid=0x404 next=0x505 text=home-piece+\n"
                       "record RINSERT xid=5 partnum=0x100010 rowid=0x505 link=0x404 last text=its-remainder\n"
                       "record COMMIT xid=5\n"
                       "record BEGIN xid=4\n"
                       "record HINSERT xid=4 partnum=0x100010 rowid=0x303 last label=bad text=cut-short-row\n"
                       "break log-record-length label=bad to=70\n";
    trvtest::write_file(dir.file("a.desc"), desc);
    auto made = trvtest::run_program({kMaker, "make", dir.file("a.desc"), dir.file("out")});
    ASSERT_EQ(made.status, 0) << made.err;
    exec("DROP TABLE mvu_log_stage");
    exec("DROP TABLE mvu_control");
    mvu_admin_reset();
    std::string out = dir.file("out"), work = dir.file("w");
    std::filesystem::create_directories(work);
    auto r = trvtest::run_in_child(
        [&] {
            int rc = stage_log(out, work, kP1);
            msg_log_close();
            return rc;
        },
        "", 120);
    /* The broken length leaves the next record's length in the middle of
    ** its text: the scan stops there, with what came before staged. */
    ASSERT_EQ(r.status, 18) << r.err << log();
    ASSERT_EQ(mvu_admin_set_connection(), 0);
    ASSERT_EQ(q("select group_concat(ls_type) from (select ls_type from mvu_log_stage order by ls_cnt)"),
              "40,73,74,40,44,40");
    std::vector<int32_t> cnt;
    for (const char *c : {"1", "2", "3", "4", "5", "6"})
        cnt.push_back(atoi(q("select ls_cnt from mvu_log_stage order by ls_cnt limit 1 offset " +
                             std::to_string(atoi(c) - 1))
                               .c_str()));
    std::vector<uint8_t> k1, k2, k4, k5;
    la_record_t ins = staged_row(cnt[0], k1);
    Buf b;
    ASSERT_EQ(get_ins_rem(&ins, &b.p, &b.len, &b.size, &b.err), 0) << log();
    EXPECT_EQ(b.str(), "whole-row");
    /* A row in two pieces as the maker logs it: the home piece's length
    ** counts the next piece's rowid, so the image is the two data parts. */
    la_record_t two = staged_row(cnt[3], k5);
    Buf t;
    ASSERT_EQ(get_ins_rem(&two, &t.p, &t.len, &t.size, &t.err), 0) << log();
    EXPECT_EQ(t.str(), "home-piece+its-remainder");
    la_record_t upd = staged_row(cnt[1], k2);
    Buf d;
    int32_t count = 0, change = 0;
    ASSERT_EQ(arc_get_rupdate(&upd, &d.p, &d.len, &d.size, &count, &change, &d.err), 0) << log();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(change, 0);
    /* The continuation's offset moved by the home piece's new length less 4. */
    ASSERT_EQ(d.len, 4 + 4 + 4 + 2);
    EXPECT_EQ(d.p[8] << 8 | d.p[9], 1 + 26);
    /* The broken record: staged with the 70 bytes its length word says. */
    la_record_t cut = staged_row(cnt[5], k4);
    EXPECT_EQ(k4.size(), 70u);
    Buf c;
    EXPECT_EQ(get_ins_rem(&cut, &c.p, &c.len, &c.size, &c.err), -1);
    EXPECT_EQ(c.len, 0);
    EXPECT_NE(log().find("overruns itself"), std::string::npos) << log();
}

} // namespace
