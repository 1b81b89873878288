/*
** Row images of logged rows: records staged on the test server, the
** pieces of a row found again through the staged-record fetches, every
** length and count of a record checked against its bytes, update images
** expanded with a dictionary built here, difference lists over several
** pieces, and blob data from staged blob pieces.
*/
#include "kesprit/morvist/logrestore/tests/staged_records.h"

#include <cstdlib>

#include "kesprit/morvist/logrestore/ll_stmt.h"
#include "kesprit/morvist/logrestore/mvu_row_image.h"
#include "kesprit/morvist/logrestore/mvu_stage_fetch.h"
#include "kesprit/morvist/tablerestore/mvu_column.h"
#include "kesprit/morvist/tablerestore/mvu_rowdict.h"
#include "kesprit/morvist/tablerestore/mvu_rowdict_build.h"

namespace
{

using namespace staged;


class RowImage : public StagedRecords
{
  public:
    // Running count of the fetches that read on to a following staged record. A test samples it
    // before and after a call, so a needless read shows up even when the returned image is right.
    int32_t next_calls() { return mvu_stage_fetch_calls("mvu_name_get_next_lr"); }
};

TEST_F(RowImage, ASinglePieceInsertReadsNoFurtherRecord)
{
    std::vector<uint8_t> r = piece(LOG_HINSERT, kP1, 0x101, "whole row");
    int32_t cnt = put(r);
    // Gives an unneeded read something to find. Without this record such a read could end quietly,
    // and with it the unchanged call count is the evidence.
    put(piece(LOG_RINSERT, kP1, 0x102, "not mine"));
    la_record_t w = work(cnt, r);
    int32_t before = next_calls();
    Buf b;
    ASSERT_EQ(get_ins_rem(&w, &b.p, &b.len, &b.size, &b.err), 0) << log();
    EXPECT_EQ(b.str(), "whole row");
    EXPECT_EQ(next_calls(), before);
    // The size is the room in the buffer and the length is the bytes in use, so the size may be
    // larger but never smaller.
    EXPECT_GE(b.size, b.len);
}

// Drives get_ins_rem over small staged histories. A following piece has to match in transaction,
// record kind, partition and rowid. The one mismatch that is tolerated is the link back to the
// previous piece, which is warned about.
TEST_F(RowImage, InsertPiecesAreJoinedOnlyWhenTheyAreTheRowsOwn)
{
    struct Case {
        const char *name;
        std::vector<std::vector<uint8_t>> recs; /* the home piece first */
        int32_t flags;                          /* ls_flags of the home record */
        int rc;
        const char *image;
        const char *message;
    };
    // The messages print ids in hex without a prefix: RID=100010:101 is partition 0x100010 and
    // rowid 0x101, and piece 202 is rowid 0x202. "Failed to find" means a further record was read
    // but was not the piece, while "Failed to get" means the transaction had no further record. In
    // the last case the length of 2 cannot hold a 4-byte next rowid.
    const Case cases[] = {
        {"three pieces",
         {piece(LOG_HINSERT, kP1, 0x101, "one-", 0x202), piece(LOG_RINSERT, kP1, 0x202, "two-", 0x303, 0x101),
          piece(LOG_RINSERT, kP1, 0x303, "three", 0, 0x202)},
         0, 0, "one-two-three", nullptr},
        {"a link that differs is warned and taken",
         {piece(LOG_HINSERT, kP1, 0x101, "one-", 0x202), piece(LOG_RINSERT, kP1, 0x202, "two", 0, 0x999)},
         0, 0, "one-two", "Previous rowid link broken rowid != prowid"},
        {"the next row's insert is not a piece",
         {piece(LOG_HINSERT, kP1, 0x101, "one-", 0x202), piece(LOG_HINSERT, kP1, 0x202, "other")},
         0, -1, "", "Failed to find row piece 202 for RID=100010:101 txid=5"},
        {"a piece of another partition",
         {piece(LOG_HINSERT, kP1, 0x101, "one-", 0x202), piece(LOG_RINSERT, kP2, 0x202, "two", 0, 0x101)},
         0, -1, "", "Failed to find row piece 202"},
        {"a piece at another rowid",
         {piece(LOG_HINSERT, kP1, 0x101, "one-", 0x202), piece(LOG_RINSERT, kP1, 0x203, "two", 0, 0x101)},
         0, -1, "", "Failed to find row piece 202"},
        {"no further record",
         {piece(LOG_HINSERT, kP1, 0x101, "one-", 0x202)},
         0, -1, "", "Failed to get row piece 202 for RID=100010:101 txid=5"},
        {"a delete undone takes its RDELETE pieces",
         {piece(LOG_HINSERT, kP1, 0x101, "one-", 0x202), piece(LOG_RDELETE, kP1, 0x202, "two", 0, 0x101)},
         0x40000000, 0, "one-two", nullptr},
        {"a delete's pieces are RDELETEs",
         {piece(LOG_HDELETE, kP1, 0x101, "one-", 0x202), piece(LOG_RINSERT, kP1, 0x202, "two", 0, 0x101)},
         0, -1, "", "Failed to find row piece 202"},
        {"a length word past the record",
         {piece(LOG_HINSERT, kP1, 0x101, "short", 0, 0, 40)},
         0, -1, "", "overruns itself"},
        {"a remainder whose length word passes its bytes",
         {piece(LOG_HINSERT, kP1, 0x101, "one-", 0x202), piece(LOG_RINSERT, kP1, 0x202, "two", 0, 0x101, 0x3fff)},
         0, -1, "", "overruns itself"},
        {"a non-last piece without room for its next rowid",
         {piece(LOG_HINSERT, kP1, 0x101, "", 0x202, 0, 0x8002)},
         0, -1, "", "overruns itself"},
    };
    // The transaction that the expected messages name as txid=5. The stranger below goes in as 105
    // and matches the wanted piece in all but the transaction, so the "no further record" case
    // fails only if the fetch keeps to one transaction.
    uint32_t xid = 5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Pieces left by the previous case have the same transaction and rowids and could be
        // joined to this row, so the stage is emptied first.
        exec("DELETE FROM mvu_log_stage");
        mvu_admin_set_connection();
        std::vector<std::vector<uint8_t>> recs = c.recs;
        // The number of the home record is where reading on starts, so it is staged before its
        // pieces and they follow in row order.
        int32_t home = put(recs[0]);
        for (size_t i = 1; i < recs.size(); i++) put(recs[i]);
        /* A later transaction's record never joins. */
        put(piece(LOG_RINSERT, kP1, 0x202, "stranger", 0, 0x101), xid + 100);
        // The flags go into the work record alone and not into the stage. 0x40000000 marks a
        // rollback, where an undone insert takes RDELETE pieces instead of RINSERT ones.
        la_record_t w = work(home, recs[0], c.flags);
        Buf b;
        EXPECT_EQ(get_ins_rem(&w, &b.p, &b.len, &b.size, &b.err), c.rc) << log();
        // A refused row gives back an empty image: "one-" is not handed over when its second piece
        // is missing.
        EXPECT_EQ(b.str(), c.image);
        if (c.message != nullptr) {
            EXPECT_NE(log().find(c.message), std::string::npos) << log();
        }
        // The message log starts afresh for the next case. The last three cases all expect
        // "overruns itself", and a message left by one would satisfy the next.
        msg_log_close();
        remove(msglog.c_str());
    }
}

// Unlike the insert cases, the wanted piece may stand behind records that do not match; the search
// passes over them up to a fixed distance.
TEST_F(RowImage, AnUpdatesPieceIsSearchedWithinTenRecords)
{
    la_table_t t{};
    t.partnum = kP1;
    t.max_rsize = 100;
    // The position of the wanted piece counted from the home record. At 10 it is the last record
    // still looked at, and at 11 it is one too far.
    for (int pos : {10, 11}) {
        SCOPED_TRACE(pos);
        exec("DELETE FROM mvu_log_stage");
        mvu_admin_set_connection();
        std::vector<uint8_t> home = piece(LOG_HUPAFT, kP1, 0x101, "after-", 0x202);
        int32_t cnt = put(home);
        /* Before it: other rows, the update's before piece, the next row's
        ** insert at the very rowid. */
        put(piece(LOG_RUPBEF, kP1, 0x202, "before", 0, 0x101));
        put(piece(LOG_HINSERT, kP1, 0x202, "insert"));
        // Two records are already staged after the home piece, so filling from 3 up to pos - 1
        // puts the wanted piece exactly at pos: seven fillers for 10, eight for 11.
        for (int i = 3; i < pos; i++) put(piece(LOG_HINSERT, kP2, 0x500 + (uint32_t)i, "other"));
        put(piece(LOG_RUPAFT, kP1, 0x202, "piece", 0, 0x101));
        la_record_t w = work(cnt, home);
        Buf b;
        int rc = get_hupdbefaft(&t, &w, &b.p, &b.len, &b.size, &b.err);
        if (pos == 10) {
            EXPECT_EQ(rc, 0) << log();
            EXPECT_EQ(b.str(), "after-piece");
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_NE(log().find("Failed to find row piece 202 for RID=100010:101"), std::string::npos) << log();
        }
    }
    /* In a rollback the before piece is taken. */
    exec("DELETE FROM mvu_log_stage");
    mvu_admin_set_connection();
    std::vector<uint8_t> home = piece(LOG_HUPBEF, kP1, 0x101, "before-", 0x202);
    int32_t cnt = put(home);
    // Comes first and has the wanted rowid, so the search must tell the two kinds apart and go on
    // to the RUPBEF record behind it.
    put(piece(LOG_RUPAFT, kP1, 0x202, "after", 0, 0x101));
    put(piece(LOG_RUPBEF, kP1, 0x202, "piece", 0, 0x101));
    la_record_t w = work(cnt, home, 0x40000000);
    Buf b;
    ASSERT_EQ(get_hupdbefaft(&t, &w, &b.p, &b.len, &b.size, &b.err), 0) << log();
    EXPECT_EQ(b.str(), "before-piece");
    /* An image past the table's largest row is refused. */
    t.max_rsize = 10;
    // "before-" has 7 bytes and "piece" has 5. Either one fits in 10 but the joined 12 do not, so
    // the limit has to hold for the whole image and not for a piece.
    EXPECT_EQ(get_hupdbefaft(&t, &w, &b.p, &b.len, &b.size, &b.err), -1);
    EXPECT_NE(log().find("overruns itself"), std::string::npos);
}

/* A dictionary learnt from rows such as the test's. */
struct Dict {
    row_dict_t cmp{}, exp{};
    // Stays -1 unless the whole build and the load succeed. A test checks it before using either
    // table.
    int rc = -1;
    Dict()
    {
        row_dict_trie_t *trie = nullptr;
        // Both builders start zeroed because the frees below run even when the chain of steps
        // stopped before reaching their init.
        row_dict_exp_builder_t eb{};
        row_dict_cmp_builder_t cb{};
        if (row_dict_trie_init(&trie) != 0) return;
        // The rows differ only in a last digit from 0 to 6, so their common text repeats often.
        // The row compressed in the test ends in 3 and is therefore one of those learnt.
        for (int i = 0; i < 200; i++) {
            std::string s = "customer name Springfield active " + std::to_string(i % 7);
            row_dict_learn(trie, (const uint8_t *)s.data(), (int32_t)s.size());
        }
        // The order matters: the trie is finished before either table is built from it, and &&
        // stops at the first step that fails, leaving rc at -1.
        if (row_dict_finish(trie) == 0 && row_dict_exp_init(&eb) == 0 && row_dict_cmp_init(&cb) == 0 &&
            row_dict_build_expansion(&eb, trie) == 0 && row_dict_build_compression(&cb, trie) == 0) {
            // Both tables are loaded from one image, so the codes written by cmp are those that
            // exp reads.
            std::vector<uint8_t> img = row_dict_image(&cb, &eb);
            rc = row_dict_load(img.data(), (int32_t)img.size(), &cmp, &exp);
        }
        row_dict_trie_free(trie);
        row_dict_exp_free(&eb);
        row_dict_cmp_free(&cb);
    }
    ~Dict()
    {
        row_dict_release(&cmp);
        row_dict_release(&exp);
    }
};

// Compresses a row, splits the result over two pieces and expects get_hupdbefaft to join them
// before it expands. The room for the result comes from the table's largest row.
TEST_F(RowImage, ACompressedUpdateImageIsExpanded)
{
    Dict d;
    ASSERT_EQ(d.rc, 0);
    std::string row = "customer name Springfield active 3";
    // The row has 34 bytes. The 16 extra leave room for a packed form that comes out longer than
    // the row.
    std::vector<uint8_t> out(row.size() + 16);
    int32_t n = row_compress(ROW_FORM_SHORT, &d.cmp, (const uint8_t *)row.data(), (int32_t)row.size(), out.data());
    ASSERT_GT(n, 0);
    std::string packed((const char *)out.data(), (size_t)n);
    la_table_t t{};
    t.partnum = kP1;
    t.max_rsize = 64;
    t.expansion = &d.exp;
    /* Two pieces, the first marked compressed. */
    std::string a = packed.substr(0, 5), b = packed.substr(5);
    std::vector<uint8_t> home = piece(LOG_HUPAFT, kP1, 0x101, a, 0x202, 0, 0, true);
    int32_t cnt = put(home);
    put(piece(LOG_RUPAFT, kP1, 0x202, b, 0, 0x101));
    la_record_t w = work(cnt, home);
    Buf buf;
    ASSERT_EQ(get_hupdbefaft(&t, &w, &buf.p, &buf.len, &buf.size, &buf.err), 0) << log();
    EXPECT_EQ(buf.str(), row);
    // The buffer is as large as the table's largest row, 64 bytes, not the 34 that the expanded
    // row fills.
    EXPECT_EQ(buf.size, 64);
    /* One that does not fit the largest row: refused, nothing cut. */
    t.max_rsize = 20;
    Buf small;
    EXPECT_EQ(get_hupdbefaft(&t, &w, &small.p, &small.len, &small.size, &small.err), -1);
    EXPECT_EQ(small.len, 0);
    // Matched to the letter, including the two spaces before "buffer". The partition is printed in
    // decimal here, not in hex as in the RID messages.
    EXPECT_NE(log().find("Uncompressed row overflowed the  buffer for partition " + std::to_string(kP1) + "."),
              std::string::npos)
        << log();
    // 20 is max_rsize as set above, and 34 is the full length of the expanded row.
    EXPECT_NE(log().find("Allocated space = 20 bytes , Row size = 34 bytes."), std::string::npos) << log();
    /* No dictionary: no expansion. */
    t.max_rsize = 64;
    t.expansion = nullptr;
    EXPECT_EQ(get_hupdbefaft(&t, &w, &small.p, &small.len, &small.size, &small.err), -1);
    EXPECT_NE(log().find("Cannot allocate 64 bytes to expand compressed row."), std::string::npos);
}

/* The difference list as "offset:length:before:after" entries. */
std::string diffs_of(const Buf &b)
{
    std::string s;
    int32_t at = 0;
    // An entry is a two-byte offset and a two-byte length, high byte first, then the old bytes and
    // as many new ones. The length is the low 14 bits of its word. Bytes 00 03 00 02 followed by
    // "abxy" give "3:2:ab:xy", and the next entry starts 4 + 2 * 2 = 8 bytes on.
    while (at + 4 <= b.len) {
        int off = b.p[at] << 8 | b.p[at + 1];
        int n = (b.p[at + 2] << 8 | b.p[at + 3]) & 0x3fff;
        if (!s.empty()) s += ',';
        s += std::to_string(off);
        s += ':';
        s += std::to_string(n);
        s += ':';
        s.append((const char *)b.p + at + 4, (size_t)n);
        s += ':';
        s.append((const char *)b.p + at + 4 + n, (size_t)n);
        at += 4 + 2 * n;
    }
    return s;
}

// Drives arc_get_rupdate, which gathers the differences of an update's pieces into one list with
// offsets counted in the whole row. A missing next piece ends the list with success, whereas for
// an insert it fails the row.
TEST_F(RowImage, UpdateDifferencesOverPieces)
{
    struct Case {
        const char *name;
        std::vector<std::vector<uint8_t>> recs;
        int rc;
        const char *diffs;
        // The number of entries in the list, and the new row length minus the old one.
        int32_t count, change;
    };
    // In the two-piece case the first piece's new length of 30 counts a 4-byte rowid, so offset 1
    // becomes 1 + 26 = 27. Growing from 10 to 13 adds an entry at offset 10 with the new bytes on
    // both sides. The count 0x8001 is -32767 as a signed 16-bit value. In the last case five
    // pieces shift by 0x3000 - 4 = 12284 each, 61420 in all, and adding 0xfff0 gives 126940, more
    // than the two-byte offset holds.
    const Case cases[] = {
        {"one piece", {update_piece(LOG_HUPDATE, kP1, 0x101, 0, 20, 20, {{3, "ab", "xy"}}, "", true)}, 0, "3:2:ab:xy", 1, 0},
        {"two pieces: the second's offsets shift by the first's new length less 4",
         {update_piece(LOG_HUPDATE, kP1, 0x101, 0x202, 30, 30, {{3, "ab", "xy"}}),
          update_piece(LOG_RUPDATE, kP1, 0x202, 0, 10, 10, {{1, "c", "z"}}, "", true)},
         0, "3:2:ab:xy,27:1:c:z", 2, 0},
        {"a longer row appends its new bytes",
         {update_piece(LOG_HUPDATE, kP1, 0x101, 0, 10, 13, {{0, "a", "b"}}, "NEW", true)},
         0, "0:1:a:b,10:3:NEW:NEW", 2, 3},
        {"a shorter row changes the length only",
         {update_piece(LOG_HUPDATE, kP1, 0x101, 0, 13, 10, {{0, "a", "b"}}, "", true)}, 0, "0:1:a:b", 1, -3},
        {"another record ends the list",
         {update_piece(LOG_HUPDATE, kP1, 0x101, 0x202, 30, 30, {{3, "ab", "xy"}}), piece(LOG_HINSERT, kP1, 0x303, "x")},
         0, "3:2:ab:xy", 1, 0},
        {"the end of the records ends the list",
         {update_piece(LOG_HUPDATE, kP1, 0x101, 0x202, 30, 30, {{3, "ab", "xy"}})}, 0, "3:2:ab:xy", 1, 0},
        {"a count past the record",
         {update_piece(LOG_HUPDATE, kP1, 0x101, 0, 20, 20, {{3, "ab", "xy"}}, "", true, 2)}, -1, "", 0, 0},
        {"a negative count", {update_piece(LOG_HUPDATE, kP1, 0x101, 0, 20, 20, {}, "", true, 0x8001)}, -1, "", 0, 0},
        {"a difference longer than the record",
         {update_piece(LOG_HUPDATE, kP1, 0x101, 0, 20, 20, {{3, "ab", "x"}}, "", true)}, -1, "", 0, 0},
        {"new bytes the record does not hold",
         {update_piece(LOG_HUPDATE, kP1, 0x101, 0, 10, 20, {}, "NEW", true)}, -1, "", 0, 0},
        {"an offset shifted past 65535",
         {update_piece(LOG_HUPDATE, kP1, 0x101, 0x202, 30, 0x3000, {}, std::string(0x3000 - 30, 'n')),
          update_piece(LOG_RUPDATE, kP1, 0x202, 0x303, 30, 0x3000, {}, std::string(0x3000 - 30, 'n')),
          update_piece(LOG_RUPDATE, kP1, 0x303, 0x404, 30, 0x3000, {}, std::string(0x3000 - 30, 'n')),
          update_piece(LOG_RUPDATE, kP1, 0x404, 0x505, 30, 0x3000, {}, std::string(0x3000 - 30, 'n')),
          update_piece(LOG_RUPDATE, kP1, 0x505, 0x606, 30, 0x3000, {}, std::string(0x3000 - 30, 'n')),
          update_piece(LOG_RUPDATE, kP1, 0x606, 0, 10, 10, {{0xfff0, "c", "z"}}, "", true)},
         -1, "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM mvu_log_stage");
        mvu_admin_set_connection();
        std::vector<std::vector<uint8_t>> recs = c.recs;
        int32_t home = put(recs[0]);
        for (size_t i = 1; i < recs.size(); i++) put(recs[i]);
        // Copied before the call, so that a change made to the record's bytes while the list is
        // built shows in the comparison below.
        std::vector<uint8_t> keep = recs[0];
        la_record_t w = work(home, recs[0]);
        Buf b;
        // Started at -1, a value no case expects, so the zeros expected after a refusal must have
        // been set by the call.
        int32_t count = -1, change = -1;
        EXPECT_EQ(arc_get_rupdate(&w, &b.p, &b.len, &b.size, &count, &change, &b.err), c.rc) << log();
        EXPECT_EQ(diffs_of(b), c.diffs);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(change, c.change);
        /* The record is left as it was fetched. */
        EXPECT_EQ(recs[0], keep);
        if (c.rc != 0) {
            EXPECT_NE(log().find("overruns itself"), std::string::npos) << log();
        }
    }
}

/* An applier context whose work record is the staged row cnt. */
struct Ctx {
    la_context_t c{};
    // The copy is shallow: the bytes behind ls_record.mem_buffer still belong to the maker of w
    // and must outlive this context.
    Ctx(const la_record_t &w) { c.work = w; }
};

blob_desc_t desc_of(int32_t size, uint16_t flags = 0)
{
    blob_desc_t d{};
    // The blob's length is taken from this slot, and the chain of pieces is read until that many
    // bytes are gathered.
    d.f32a[3] = size;
    d.f16b[3] = (int16_t)flags;
    return d;
}

TEST_F(RowImage, BlobDataFromStagedPieces)
{
    /* Forwards: the newest chain of the blob before the record. */
    put(blob_piece(LOG_PBINSERT, 0x700, 0, "stale"));
    // Starts a second chain at the same rowid as the stale one. The later pieces each link back to
    // the rowid before them: 0x701 to 0x700, and 0x702 to 0x701.
    put(blob_piece(LOG_PBINSERT, 0x700, 0, "Hello, "));
    put(blob_piece(LOG_PBINSERT, 0x701, 0x700, "blob "));
    put(blob_piece(LOG_PBINSERT, 0x702, 0x701, "world!!"));
    std::vector<uint8_t> row = piece(LOG_HINSERT, kP1, 0x101, "row");
    // Staged after its blob pieces, because going forwards they are looked for before the row's
    // record. In a rollback the order is the other way round.
    int32_t cnt = put(row);
    Ctx x(work(cnt, row));
    // The pieces hold 7 + 5 + 7 = 19 bytes. With 17 wanted, 5 bytes of the last one are used and
    // "!!" is dropped.
    blob_desc_t d = desc_of(17);
    Buf b;
    ASSERT_EQ(arc_get_blob(&x.c, 0, &d, kBlobP, 0x700, &b.p, &b.len, &b.size), 0) << log();
    /* The last piece is cut at the blob's length. */
    EXPECT_EQ(b.str(), "Hello, blob world");
    EXPECT_EQ(b.size, 4096);
    /* A blob longer than its chain: refused, not inserted cut. */
    d = desc_of(40);
    Buf cut;
    EXPECT_EQ(arc_get_blob(&x.c, 0, &d, kBlobP, 0x700, &cut.p, &cut.len, &cut.size), -1);
    EXPECT_EQ(cut.len, -1);
    EXPECT_EQ(cut.p, nullptr);
    // Rowids are decimal in this message: 1794 is 0x702, the last piece. The record staged after
    // it is the row itself, which does not link back to it. The spelling must stay as the message
    // has it.
    EXPECT_NE(log().find("Inconnistent blob rowid prev 1794 != curr 0"), std::string::npos) << log();
    /* Another storage space. */
    d = desc_of(5);
    // The space number stands above the low 20 bits of a partition number: 0x200001 is in space 2,
    // and the table's 0x100010 is in space 1.
    EXPECT_EQ(arc_get_blob(&x.c, 0, &d, (2 << 20) | 1, 0x700, &cut.p, &cut.len, &cut.size), -1);
    EXPECT_NE(log().find("Invalid partnumbers (blob 0x200001) (table 0x100010) (log 0x100010)"), std::string::npos);
    /* A length no buffer can take. */
    d = desc_of(-5);
    EXPECT_EQ(arc_get_blob(&x.c, 0, &d, kBlobP, 0x700, &cut.p, &cut.len, &cut.size), -1);
    // 0x7ffff000 is the largest multiple of 4096 that fits in an int32_t. One byte more, rounded
    // up to such a multiple, would be 0x80000000.
    d = desc_of(0x7ffff000 + 1);
    EXPECT_EQ(arc_get_blob(&x.c, 0, &d, kBlobP, 0x700, &cut.p, &cut.len, &cut.size), -1);
    EXPECT_NE(log().find("Out of memory"), std::string::npos);
}

TEST_F(RowImage, BlobDataInARollbackAndItsFailures)
{
    std::vector<uint8_t> row = piece(LOG_HDELETE, kP1, 0x101, "row");
    int32_t cnt = put(row);
    // Going back, the chain is looked for after the row's record and the first one found is taken.
    // Its first piece carries 0xffffffff as its link where a forward chain has 0.
    put(blob_piece(LOG_PBDELETE, 0x700, 0xffffffff, "undo "));
    put(blob_piece(LOG_PBDELETE, 0x701, 0x700, "me"));
    // A second chain at the same rowid. "undo " and "me" already make up the 7 bytes wanted, so
    // this one must not be touched.
    put(blob_piece(LOG_PBDELETE, 0x700, 0xffffffff, "later"));
    Ctx x(work(cnt, row, 0x40000000));
    blob_desc_t d = desc_of(7);
    Buf b;
    ASSERT_EQ(arc_get_blob(&x.c, 0, &d, kBlobP, 0x700, &b.p, &b.len, &b.size), 0) << log();
    EXPECT_EQ(b.str(), "undo me");
    /* A piece whose length word passes its bytes. */
    exec("DELETE FROM mvu_log_stage");
    mvu_admin_set_connection();
    cnt = put(row);
    put(blob_piece(LOG_PBDELETE, 0x700, 0xffffffff, "abc", 200));
    // A new context is needed because the row was staged again and has a new number, while x still
    // holds the old one.
    Ctx y(work(cnt, row, 0x40000000));
    EXPECT_EQ(arc_get_blob(&y.c, 0, &d, kBlobP, 0x700, &b.p, &b.len, &b.size), -1);
    EXPECT_NE(log().find("overruns itself"), std::string::npos);
    /* A chain that stops before its length: the next record is missing. */
    exec("DELETE FROM mvu_log_stage");
    mvu_admin_set_connection();
    cnt = put(row);
    put(blob_piece(LOG_PBDELETE, 0x700, 0xffffffff, "abc"));
    // Only 3 of the 7 bytes wanted are staged and no record follows, so the chain fails on the
    // fetch and not on a broken link as it did forwards.
    Ctx z(work(cnt, row, 0x40000000));
    Buf c;
    EXPECT_EQ(arc_get_blob(&z.c, 0, &d, kBlobP, 0x700, &c.p, &c.len, &c.size), -1);
    EXPECT_EQ(c.len, -1);
    // 1792 is 0x700, the one piece that was staged.
    EXPECT_NE(log().find("Failed to get blob piece partnum " + std::to_string(kBlobP) + " rowid 1792"),
              std::string::npos);
    /* No piece staged: the before image of the target row is asked for,
    ** and its failure fails the record. */
    Buf e;
    EXPECT_EQ(arc_get_blob(&z.c, 0, &d, kBlobP, 0x900, &e.p, &e.len, &e.size), -1);
    // The length reads 0 here because no chain was begun, where a chain that broke off midway
    // gives -1.
    EXPECT_EQ(e.len, 0);
    EXPECT_NE(log().find("Failed to get initial blob piece partnum " + std::to_string(kBlobP) + " rowid 2304"),
              std::string::npos);
    /* Nothing to read from. */
    EXPECT_EQ(arc_get_blob(nullptr, 1, nullptr, 0, 0, &e.p, &e.len, &e.size), -1);
}

// Needs no fixture, since nothing is staged: the context is all zeros and holds no table to
// restore. A record without a table in it gives 0, so it does not count as a failure.
TEST(RowImageDispatch, RecordsOfNoRestoredTableArePassedOver)
{
    la_context_t c{};
    la_record_t r{};
    EXPECT_EQ(process_log_record(&c, &r), 0);
    r.ls_partnum = kP1;
    r.ls_type = LOG_HINSERT;
    // The rollback flag makes no difference to a record whose table is not being restored.
    r.ls_flags = 0x40000000;
    EXPECT_EQ(process_log_record(&c, &r), 0);
    // A missing context is an error, unlike a context that merely has no matching table.
    EXPECT_EQ(process_log_record(nullptr, &r), -1);
}

} // namespace
