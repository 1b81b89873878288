/*
** Staged records on the test server for the tests of the staged-record
** fetches, the row images and the compensation step: the work tables made
** by the stager's own set-up, records built field by field as the log
** writes them and staged through the stager's insert, their ls_cnt read
** back with SQLite, and the applier's work record made from a staged row.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_TESTS_STAGED_RECORDS_H
#define KESPRIT_MORVIST_LOGRESTORE_TESTS_STAGED_RECORDS_H

#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/logrestore/arc_log_filter.h"
#include "kesprit/morvist/logrestore/arc_log_read.h"
#include "kesprit/morvist/logrestore/mvu_log_apply.h"
#include "kesprit/morvist/logrestore/mvu_name.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"
#include "kesprit/morvist/logrestore/mvu_xid.h"

namespace staged
{

/* Space 1 (checkpoint 10:0x5000) holds both tables; space 2 (12:0x1000). */
constexpr int32_t kP1 = (1 << 20) | 0x10;
constexpr int32_t kP2 = (1 << 20) | 0x20;
constexpr int32_t kBlobP = (1 << 20) | 0x11;

inline void st16(std::vector<uint8_t> &b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
inline void st32(std::vector<uint8_t> &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
inline void be16(std::vector<uint8_t> &b, size_t at, uint16_t v)
{
    b[at] = (uint8_t)(v >> 8);
    b[at + 1] = (uint8_t)v;
}
inline void be32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[at + (size_t)i] = (uint8_t)(v >> (24 - 8 * i));
}

/* A record: header (length, type, flags, xid) and zeros up to len. */
inline std::vector<uint8_t> header(uint16_t type, uint32_t len, uint32_t flags = 0, uint32_t xid = 5)
{
    std::vector<uint8_t> b(len, 0);
    st32(b, 0, len);
    st16(b, 6, type);
    st32(b, 8, flags);
    st32(b, 24, xid);
    return b;
}

/* A row piece of partnum at rowid: link (previous piece) at 52, data; a
** piece that more pieces follow names the next piece's rowid (next != 0).
** word overrides the length word when not 0. */
inline std::vector<uint8_t> piece(uint16_t type, int32_t partnum, uint32_t rowid, const std::string &data,
                                  uint32_t next = 0, uint32_t link = 0, uint16_t word = 0, bool compressed = false)
{
    bool last = next == 0;
    uint32_t len = (uint32_t)(last ? 64 : 68) + (uint32_t)data.size();
    std::vector<uint8_t> b = header(type, len, last ? LH_F_LAST_PIECE : 0);
    st32(b, 36, (uint32_t)partnum);
    st32(b, 40, (uint32_t)partnum);
    st32(b, 44, rowid);
    uint16_t w = (uint16_t)(data.size() + (last ? 0 : 4));
    if (!last) w |= 0x8000;
    if (compressed) w |= 0x4000;
    st16(b, 48, word != 0 ? word : w);
    st32(b, 52, link);
    if (!last) be32(b, 64, next);
    memcpy(&b[last ? 64 : 68], data.data(), data.size());
    return b;
}

/* A blob piece (PBINSERT / PBDELETE) at rowid after the piece at prev. */
inline std::vector<uint8_t> blob_piece(uint16_t type, uint32_t rowid, uint32_t prev, const std::string &data,
                                       int16_t word = -1)
{
    std::vector<uint8_t> b = header(type, 68 + (uint32_t)data.size());
    st32(b, 36, (uint32_t)kBlobP);
    st32(b, 48, rowid);
    st16(b, 52, word >= 0 ? (uint16_t)word : (uint16_t)(data.size() + 8));
    st32(b, 56, prev);
    memcpy(&b[68], data.data(), data.size());
    return b;
}

/* One difference of an update: offset, before and after bytes. */
struct diff {
    uint16_t offset;
    std::string before, after;
};

/* An HUPDATE / RUPDATE piece: link, old and new lengths, differences, then
** extra bytes. count overrides the difference count when >= 0. */
inline std::vector<uint8_t> update_piece(uint16_t type, int32_t partnum, uint32_t rowid, uint32_t link, uint16_t oldlen,
                                         uint16_t newlen, const std::vector<diff> &diffs, const std::string &extra = "",
                                         bool last = false, int32_t count = -1)
{
    std::vector<uint8_t> tail;
    for (const diff &d : diffs) {
        size_t at = tail.size();
        tail.resize(at + 4);
        tail[at] = (uint8_t)(d.offset >> 8);
        tail[at + 1] = (uint8_t)d.offset;
        tail[at + 2] = (uint8_t)(d.before.size() >> 8);
        tail[at + 3] = (uint8_t)d.before.size();
        tail.insert(tail.end(), d.before.begin(), d.before.end());
        tail.insert(tail.end(), d.after.begin(), d.after.end());
    }
    tail.insert(tail.end(), extra.begin(), extra.end());
    std::vector<uint8_t> b = header(type, 68 + (uint32_t)tail.size(), last ? LH_F_LAST_PIECE : 0);
    st32(b, 36, (uint32_t)partnum);
    st32(b, 40, (uint32_t)partnum);
    st32(b, 44, rowid);
    st32(b, 48, link);
    st16(b, 52, oldlen);
    st16(b, 54, newlen);
    st16(b, 56, (uint16_t)(count >= 0 ? count : (int32_t)diffs.size()));
    if (!tail.empty()) memcpy(&b[68], tail.data(), tail.size());
    return b;
}

/* A caller's work buffer. */
struct Buf {
    uint8_t *p = nullptr;
    int32_t len = -1, size = 0, err = 0;
    ~Buf() { free(p); }
    std::string str() const { return len > 0 ? std::string((const char *)p, (size_t)len) : ""; }
};

class StagedRecords : public mvusql::MvuSql
{
  public:
    dbspace_desc_t spaces[3] = {};
    /* Per staged record (in staging order): its ls_cnt. */
    std::vector<int32_t> cnts;
    uint32_t pos = 0x6000;

    void SetUp() override
    {
        MvuSql::SetUp();
        if (HasFatalFailure()) return;
        mvu_stage_retry_ms = 0;
        arc_log_info = nullptr;
        spaces[1].number = 1;
        spaces[1].logpos[0] = 10;
        spaces[1].logpos[1] = 0x5000;
        spaces[2].number = 2;
        spaces[2].logpos[0] = 12;
        spaces[2].logpos[1] = 0x1000;
        arc_dbspace_table[1] = &spaces[1];
        arc_dbspace_table[2] = &spaces[2];
        log_filter_entry_t e[2] = {};
        e[0].partnum = kP1;
        e[1].partnum = kP2;
        for (auto &x : e) {
            strcpy(x.database, "db");
            strcpy(x.table, "t");
        }
        ASSERT_EQ(log_filter_setup_entries(e, 2), 0);
        arc_log_info->crp = arc_log_info->crp_copy = {1, 12, 0x8000};
        arc_log_info->min_acp = {1, 10, 0x5000};
        arc_log_info->stream = 1;
        ASSERT_EQ(mvu_admin_set_connection(), 0);
        int32_t existed = 0;
        ASSERT_EQ(mvu_name_setup(&existed), 0) << log();
        ASSERT_EQ(mvu_admin_set_connection(), 0);
        ASSERT_EQ(mvu_stage_setup(), 0) << log();
        ASSERT_EQ(mvu_stage_prepare(), 0) << log();
    }
    void TearDown() override
    {
        mvu_stage_batch_reset();
        arc_log_filter_free();
        mvu_xid_free();
        arc_dbspace_table[1] = arc_dbspace_table[2] = nullptr;
        mvu_stage_retry_ms = 1000;
        MvuSql::TearDown();
    }
    std::string q(const std::string &query) { return rows("dizazevo", query); }

    /* Stages rec for xid at (logid, p) (p 0: the next position of log 13)
    ** and commits the batch; remembers its ls_cnt. */
    int32_t put(const std::vector<uint8_t> &rec, uint32_t xid = 5, uint32_t logid = 13, uint32_t p = 0,
                int32_t ls_flags = -1)
    {
        if (p == 0) p = pos += 0x40;
        if (mvu_xid_entry(xid) == nullptr || mvu_xid_entry(xid)->flags == 0) mvu_stage_begin(xid, 1, 10, 0x10);
        int32_t type = (int32_t)(rec[6] | rec[7] << 8);
        int32_t partnum = 0, rowid = 0, link = 0;
        uint32_t lh_flags = 0;
        memcpy(&lh_flags, &rec[8], 4);
        if (rec.size() >= 48) {
            memcpy(&partnum, &rec[36], 4);
            memcpy(&rowid, &rec[type == LOG_PBINSERT || type == LOG_PBDELETE ? 48 : 44], 4);
        }
        if (rec.size() >= 56) memcpy(&link, &rec[52], 4);
        mvu_stage_insert_record(xid, 1, logid, p, ls_flags >= 0 ? ls_flags : (int32_t)lh_flags, type, partnum, rowid,
                                link, rec.data(), (int32_t)rec.size());
        do_commit(1);
        std::string c = q("select max(ls_cnt) from mvu_log_stage");
        cnts.push_back(atoi(c.c_str()));
        return cnts.back();
    }
    int32_t ls_id(uint32_t xid = 5)
    {
        xid_entry_t *e = mvu_xid_entry(xid);
        return e != nullptr ? e->lc_id : -1;
    }
    /* The applier's work record for the staged row numbered cnt, whose
    ** bytes are rec (kept by the caller). */
    la_record_t work(int32_t cnt, std::vector<uint8_t> &rec, int32_t ls_flags = 0)
    {
        la_record_t r;
        memset(&r, 0, sizeof r);
        r.ls_cnt = cnt;
        r.ls_id = ls_id();
        r.ls_xid = 5;
        r.ls_logstream = 1;
        r.ls_loguniqid = atoi(q("select ls_loguniqid from mvu_log_stage where ls_cnt = " + std::to_string(cnt)).c_str());
        r.ls_logpos = atoi(q("select ls_logpos from mvu_log_stage where ls_cnt = " + std::to_string(cnt)).c_str());
        r.ls_flags = ls_flags;
        r.ls_type = rec[6] | rec[7] << 8;
        memcpy(&r.ls_partnum, &rec[36], 4);
        memcpy(&r.ls_rowid, &rec[44], 4);
        r.ls_record.kind = LOC_MEMORY;
        r.ls_record.mem_buffer = reinterpret_cast<char *>(rec.data());
        r.ls_record.mem_size = (int32_t)rec.size();
        r.ls_record.value_size = (int32_t)rec.size();
        return r;
    }
};

} // namespace staged

#endif
