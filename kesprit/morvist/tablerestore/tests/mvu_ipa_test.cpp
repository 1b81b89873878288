/*
** Rows of older table versions: partition, version and alter-descriptor
** pages written by the test in the server's layout into a working
** directory's SAVE folder, operation lists built from them and checked
** operation by operation, old rows rebuilt into the newest layout and
** packed, and damaged descriptors, chains and rows refused with their
** messages.
*/
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/tablerestore/mvu_column.h"
#include "kesprit/morvist/tablerestore/mvu_ipa.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/stored_form.h"
#include "testsupport/trv_test.h"

namespace
{

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPart = 0x200010;

Bytes B(const std::string &s) { return Bytes(s.begin(), s.end()); }
void put16(Bytes &b, size_t at, int32_t v) { pg_st16(b.data(), at, (uint16_t)v); }
void put32(Bytes &b, size_t at, uint32_t v) { pg_st32(b.data(), at, v); }

/* A column entry: offset, size (the maximum length for kinds 5, 8, 11),
** kind. */
Bytes col(int32_t off, int32_t size, int32_t kind)
{
    Bytes e(8, 0);
    put16(e, 0, off);
    put16(e, 4, size);
    e[7] = (uint8_t)kind;
    return e;
}
Bytes cols(const std::vector<Bytes> &entries)
{
    Bytes out;
    for (const Bytes &e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
}

/* An alter descriptor: type, old and new column entries, the four 16-bit
** fields at 16..22, the default image. */
Bytes ad(int type, const Bytes &olde, const Bytes &newe, int f16 = 0, int f18 = 0, int f20 = 0, int f22 = 0,
         const Bytes &image = {}, int L = -1)
{
    int32_t n = (int32_t)image.size();
    Bytes d(28 + (n < 4 ? 4 : (n + 3) & ~3), 0);
    if (!olde.empty()) memcpy(d.data(), olde.data(), 8);
    if (!newe.empty()) memcpy(d.data() + 8, newe.data(), 8);
    put16(d, 16, f16);
    put16(d, 18, f18);
    put16(d, 20, f20);
    put16(d, 22, f22);
    d[24] = (uint8_t)type;
    put16(d, 26, L < 0 ? n : L);
    if (n > 0) memcpy(d.data() + 28, image.data(), (size_t)n);
    return d;
}
Bytes cat(const std::vector<Bytes> &parts) { return cols(parts); }

/* A version descriptor. */
Bytes vd(int version, uint32_t alterpage, int32_t rowsize, int32_t further = 0)
{
    Bytes d(24, 0);
    put16(d, 0, version);
    put32(d, 8, alterpage);
    put32(d, 12, (uint32_t)rowsize);
    put32(d, 16, (uint32_t)further);
    return d;
}

class Ipa : public ::testing::Test
{
  public:
    trvtest::TempDir dir;
    std::string msglog;
    int32_t pagesize = 4096;

    void SetUp() override
    {
        rt_thread_state();
        msglog = dir.file("debug.out");
        msg_set_log_path(msglog.c_str());
        snprintf(arc_config.work_dir, sizeof arc_config.work_dir, "%s", dir.path().c_str());
        ASSERT_EQ(mkdir((dir.path() + "/SAVE").c_str(), 0700), 0);
    }
    void TearDown() override
    {
        mvu_ipa_hfree(&h);
        mvu_ipa_hfree(&h2);
        MVU_IPAfreelist();
        msg_log_close();
        arc_config.work_dir[0] = '\0';
        arc_page_size = ARC_PAGE_SIZE_DEFAULT;
    }
    std::string log()
    {
        msg_log_close();
        return trvtest::read_file(msglog);
    }
    bool logged(const std::string &text) { return log().find(text) != std::string::npos; }

    /* A page of the partition's space with slots 1.. as given. No space
    ** descriptor is loaded here: the current page size is the space's. */
    void save(uint32_t partnum, uint16_t flags, uint32_t next, const std::vector<Bytes> &slots)
    {
        arc_page_size = pagesize;
        Bytes page((size_t)pagesize);
        ASSERT_EQ(arc_pg_init(page.data(), pagesize, partnum & 0xFFFFF, 3, flags), 0);
        put32(page, 16, next);
        for (const Bytes &s : slots)
            ASSERT_GT(arc_pg_add_slot(page.data(), pagesize, s.empty() ? "" : (const char *)s.data(),
                                      (int32_t)s.size()),
                      0);
        char name[32];
        snprintf(name, sizeof name, "/SAVE/PT.%08X", partnum);
        trvtest::write_file(dir.path() + name, std::string(page.begin(), page.end()));
    }
    /* The partition page: first version page, newest row size, its column
    ** entries (slot 3) and the table's names. */
    void partition(uint32_t partnum, uint32_t versions, int32_t rowsize, const Bytes &entries,
                   const std::string &table = "t1", int32_t count = -1)
    {
        Bytes d(44, 0);
        put32(d, 0, partnum);
        put32(d, 8, (uint32_t)rowsize);
        put16(d, 12, count < 0 ? (int32_t)entries.size() / 8 : count);
        std::string names = std::string("db1") + '\0' + "owner" + '\0' + table + '\0' + "en_US" + '\0';
        save(partnum, 2, versions, {d, B(names), entries});
    }
    void version_page(uint32_t partnum, uint32_t next, const std::vector<Bytes> &descs)
    {
        save(partnum, 0x22, next, {B("x"), B("x"), B("x"), B("x"), B("x"), cat(descs)});
    }
    void alter_page(uint32_t partnum, uint32_t next, const Bytes &entries, const std::vector<Bytes> &descs)
    {
        save(partnum, 0x42, next, {B("x"), B("x"), entries, B("x"), B("x"), cat(descs)});
    }

    mvu_ipa_handle_t *h = nullptr;
    mvu_ipa_handle_t *h2 = nullptr;

    /* Rebuilds a row: the output, or "ERR". */
    std::string alter(const Bytes &row, int32_t version, uint32_t partnum = kPart, mvu_ipa_handle_t **slot = nullptr)
    {
        uint8_t *out = nullptr;
        int32_t outlen = -1;
        if (MVU_RowAlter(slot != nullptr ? slot : &h, row.data(), (int32_t)row.size(), partnum, 0x101, version, &out,
                         &outlen) != 0)
            return "ERR";
        return std::string(reinterpret_cast<char *>(out), (size_t)outlen);
    }
    /* The chain of version index v as text: kind, source, destination,
    ** new length per operation. */
    std::string chain(int v)
    {
        const mvu_ipa_elem_t *e = ipa_list;
        if (e == nullptr || v >= e->ie_nvers) return "none";
        std::string s;
        static const char *names[] = {"?", "C", "V", "D", "DV", "T", "B", "K"};
        for (int32_t i = e->ie_vers[v].pv_first, n = 0; i >= 0 && n < 5000; i = e->ie_ops[i].pta_next, n++) {
            const mvu_ipa_op_t &op = e->ie_ops[i];
            if (!s.empty()) s += ' ';
            s += names[op.pta_op >= 1 && op.pta_op <= 7 ? op.pta_op : 0];
            if (op.pta_source != OLDROW) s += op.pta_source == PTA_DEFBUF_A ? "a" : "b";
            s += std::to_string(op.pta_dstoff) + "+" + std::to_string(op.pta_newlen);
        }
        return s.empty() ? "-" : s;
    }
};

std::string S(const Bytes &b) { return std::string(b.begin(), b.end()); }
Bytes be32(int32_t v)
{
    Bytes b(4);
    st_int4_be(v, b.data());
    return b;
}
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/* The history used by most tests: version 0 a INTEGER, b CHAR(4), c
** VARCHAR(5) (14 bytes); alteration 1 adds d CHAR(3) default "x" at 14;
** alteration 2 drops b; alteration 3 makes a CHAR(8). Newest: a CHAR(8) at
** 0, c at 8, d at 14 (17 bytes). */
class History : public Ipa
{
  public:
    int first_version = 0;
    void write(bool newest_descriptor = false, bool with_slot3 = true)
    {
        int v = first_version;
        partition(kPart, 0x20, 17, with_slot3 ? cols({col(0, 8, 0), col(8, 5, 5), col(14, 3, 0)}) : Bytes{});
        std::vector<Bytes> descs = {vd(v, 0x30, 14), vd((v + 1) & 0xff, 0x31, 17), vd((v + 2) & 0xff, 0x32, 13)};
        if (newest_descriptor) descs.push_back(vd((v + 3) & 0xff, 0, 17));
        version_page(0x200020, 0, descs);
        alter_page(0x200030, 0, cols({col(0, 4, 2), col(4, 4, 0), col(8, 5, 5)}),
                   {ad(1, {}, col(14, 3, 0), 0, 0, 0, 0, B("x"))});
        alter_page(0x200031, 0, cols({col(0, 4, 2), col(4, 4, 0), col(8, 5, 5), col(14, 3, 0)}),
                   {ad(3, {}, col(4, 4, 0))});
        alter_page(0x200032, 0, cols({col(0, 4, 2), col(4, 5, 5), col(10, 3, 0)}),
                   {ad(4, col(0, 4, 2), col(0, 8, 0), SQL_INTEGER, 0, SQL_CHAR, 8)});
    }
};

TEST_F(History, ListsOfEveryVersion)
{
    write();
    EXPECT_EQ(alter(be32(42) + B("abcd") + B("\x03xyz"), 0), "42      \x03xyzx  ") << log();
    ASSERT_NE(ipa_list, nullptr);
    EXPECT_EQ(chain(0), "T0+8 D8+4 V8+6 Ca14+3");
    EXPECT_EQ(chain(1), "T0+8 D8+4 V8+6 C14+3");
    EXPECT_EQ(chain(2), "T0+8 V8+6 C14+3");
    EXPECT_EQ(S(Bytes(ipa_list->ie_bufA, ipa_list->ie_bufA + ipa_list->ie_lenA)), "x  ");
    EXPECT_EQ(ipa_list->ie_nvers, 3);
    EXPECT_EQ(ipa_list->pts_oldvers, 0);
    EXPECT_EQ(ipa_list->pts_newvers, 3);
}

/* Rows of every version, the versions outside the history, a short row. */
TEST_F(History, RowsRebuiltToTheNewestLayout)
{
    write();
    struct Case {
        const char *what;
        int version;
        Bytes row;
        std::string out;
        const char *message;
    } cases[] = {
        {"version 0", 0, be32(42) + B("abcd") + B("\x03xyz"), "42      \x03xyzx  ", nullptr},
        {"version 0, empty varchar", 0, be32(-5) + B("abcd") + B(std::string("\0", 1)), std::string("-5      \0x  ", 12),
         nullptr},
        {"version 1", 1, be32(7) + B("abcd") + B("\x02hi") + B("zz "), "7       \x02hizz ", nullptr},
        {"version 2", 2, be32(123) + B("\x05hello") + B("q  "), "123     \x05helloq  ", nullptr},
        {"one past the newest", 3, be32(1), "ERR",
         "mvu_ipa_rowalter: row data version(3) is invalid : pts_oldvers(0), total_versions(3)"},
        {"far above", 200, be32(1), "ERR", "row data version(200) is invalid"},
        {"short row", 0, be32(42) + B("ab"), "ERR",
         "mvu_ipa_rowalter: row 0x101 of 6 bytes is shorter than its version's layout"},
        {"varchar past the row", 0, be32(42) + B("abcd") + B("\x09xyz"), "ERR",
         "row 0x101 of 12 bytes is shorter than its version's layout"},
        {"varchar above its maximum", 0, be32(42) + B("abcd") + B("\x06xyzxyz"), "ERR",
         "PTOCOPYVC: collen (0x7) > max_vc_len (0x6)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(alter(c.row, c.version), c.out) << log();
        if (c.message != nullptr) {
            EXPECT_TRUE(logged(c.message)) << log();
            EXPECT_TRUE(logged("Unable to perform ipa for (0x200010)"));
        }
    }
    /* The handle was reused for every row: one element. */
    EXPECT_EQ(ipa_list_count, 1);
    EXPECT_EQ(ipa_list->ie_next, nullptr);
}

/* A page of the history whose size code names another page size than its
** space's (4 KB here) is not read: an 8 KB code on a file that holds the
** page twice over, so that read in its coded size its slot table (the
** second copy's) would be found and the row rebuilt from it; a 16 KB one
** whose file holds only the page. The refusal names the page and its code,
** and no row is rebuilt from that history; the page made right again, the
** same row is. */
TEST_F(History, PageOfAnotherSizeCodeRefused)
{
    struct Case {
        uint32_t partnum; /* the page recoded */
        uint32_t code;
        bool twice;       /* the file holds the page twice */
    } cases[] = {
        {kPart, 2, true}, {0x200020, 2, true}, {0x200031, 2, true}, {0x200030, 6, false},
    };
    const Bytes row = be32(42) + B("abcd") + B("\x03xyz");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.partnum) + " code " + std::to_string(c.code));
        MVU_IPAfreelist();
        mvu_ipa_hfree(&h);
        write();
        char name[32];
        snprintf(name, sizeof name, "/SAVE/PT.%08X", c.partnum);
        std::string file = trvtest::read_file(dir.path() + name);
        ASSERT_EQ(file.size(), 4096u);
        if (c.twice) file += file;
        file[9] = (char)((file[9] & 0x07) | (char)(c.code << 3));
        trvtest::write_file(dir.path() + name, file);
        EXPECT_EQ(alter(row, 0), "ERR");
        const std::string line = "Page 3_" + std::to_string(c.partnum & 0xFFFFF) + ": size code " +
                                 std::to_string(c.code) + " (" + std::to_string(4096 + 2048 * c.code) +
                                 " bytes) is not the space's page size 4096.";
        EXPECT_TRUE(logged(line)) << log();
        EXPECT_TRUE(logged("Unable to set up ipa handle for(0x200010)")) << log();
        EXPECT_EQ(ipa_list, nullptr);
        write();
        EXPECT_EQ(alter(row, 0), "42      \x03xyzx  ") << log();
    }
}

/* The full-width field of a short VARCHAR is zero after a longer one: no
** byte of the earlier row comes through (empty slot 3 returns it as is). */
TEST_F(History, NoBytesOfAnEarlierRow)
{
    write(false, false);
    std::string first = alter(be32(1) + B("abcd") + B("\x05hello"), 0);
    EXPECT_EQ(first, std::string("1       \x05hellox  ", 17)) << log();
    std::string second = alter(be32(2) + B("abcd") + B("\x01z"), 0);
    EXPECT_EQ(second, std::string("2       \x01z\0\0\0\0x  ", 17)) << log();
}

TEST_F(History, NewestVersionHasNoList)
{
    write(true);
    EXPECT_EQ(alter(be32(1), 3), "ERR");
    EXPECT_TRUE(logged("mvu_ipa_rowalter: internal error.. ")) << log();
    EXPECT_EQ(chain(3), "-");
    EXPECT_EQ(ipa_list->ie_vers[3].pv_first, -1);
}

/* Versions 253, 254, 255: one past the newest is 0, and the rows of every
** older version are still rebuilt. */
TEST_F(History, VersionsWrapAt256)
{
    first_version = 253;
    write();
    EXPECT_EQ(alter(be32(42) + B("abcd") + B("\x03xyz"), 253), "42      \x03xyzx  ") << log();
    EXPECT_EQ(alter(be32(123) + B("\x05hello") + B("q  "), 255), "123     \x05helloq  ") << log();
    EXPECT_EQ(alter(be32(1), 0), "ERR");
    EXPECT_EQ(alter(be32(1), 252), "ERR");
    EXPECT_TRUE(logged("row data version(252) is invalid : pts_oldvers(253), total_versions(0)")) << log();
}

/* The compiled plans give the rows and messages of the walk of the lists
** (the reference, kept for traced runs) for every version: with the
** newest layout's entries (the plan writes the packed row at once), without
** them (the full-width row), and with a checksum (the full-width row, then
** the compiled packing), over good rows and damaged ones. */
TEST_F(History, PlansRebuildAsTheWalk)
{
    const std::vector<std::pair<int, Bytes>> rows = {
        {0, be32(42) + B("abcd") + B("\x03xyz")},
        {0, be32(-5) + B("abcd") + B(std::string("\0", 1))},
        {0, be32(INT32_MIN) + B("abcd") + B("\x05hello")}, /* NULL */
        {0, be32(123456789) + B("abcd") + B("\x01z")},      /* longer than CHAR(8) */
        {0, be32(42) + B("ab")},
        {0, be32(42) + B("abcd")},
        {0, be32(42) + B("abcd") + B("\x09xyz")},
        {0, be32(42) + B("abcd") + B("\x06xyzxyz")},
        {0, be32(7) + B("abcd") + B("\x02hi") + B("trailing bytes")},
        {0, be32(INT32_MIN) + B("abcd") + B("\x02hi")}, /* NULL again */
        {1, be32(7) + B("abcd") + B("\x02hi") + B("zz ")},
        {1, be32(7) + B("abcd") + B("\x02hi") + B("z")},
        {2, be32(123) + B("\x05hello") + B("q  ")},
        {2, be32(-123) + B("\x00") + B("q  ")},
        {2, be32(1)},
        {2, Bytes{}},
    };
    struct Layout {
        const char *what;
        bool slot3;
        bool direct;
    } layouts[] = {{"packed at once", true, true}, {"full-width", false, false}};
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.what);
        mvu_ipa_hfree(&h);
        mvu_ipa_hfree(&h2);
        MVU_IPAfreelist();
        write(false, l.slot3);
        ASSERT_EQ(mvu_ipa_setup(&h2, kPart), 0) << log();
        h2->ih_flags |= IPA_H_WALK;
        /* The message lines so far (none yet: no log file), without the
        ** time headers the log writes when the clock moves on. */
        auto said = [this]() {
            msg_log_close();
            std::ifstream in(msglog, std::ios::binary);
            std::string text, line;
            while (std::getline(in, line))
                if (line.rfind("ERROR", 0) == 0 || line.rfind("WARNING", 0) == 0) text += line + "\n";
            return text;
        };
        for (const auto &r : rows) {
            SCOPED_TRACE(r.first);
            size_t at = said().size();
            std::string planned = alter(r.second, r.first);
            std::string text = said();
            std::string walked = alter(r.second, r.first, kPart, &h2);
            EXPECT_EQ(planned, walked);
            EXPECT_EQ(text.substr(at), said().substr(text.size()));
        }
        ASSERT_NE(ipa_list, nullptr);
        ASSERT_NE(ipa_list->ie_plans, nullptr);
        for (int v = 0; v < 3; v++) {
            EXPECT_NE(ipa_list->ie_plans[v].pp_steps, nullptr);
            EXPECT_EQ(h->ih_direct != nullptr && h->ih_direct[v], l.direct);
        }
    }
    /* A checksum added behind a VARCHAR: the plan's full-width row, then
    ** the compiled packing. */
    mvu_ipa_hfree(&h);
    mvu_ipa_hfree(&h2);
    MVU_IPAfreelist();
    partition(kPart, 0x20, 12, cols({col(0, 5, 5), col(6, 2, 0), col(8, 4, 2)}));
    version_page(0x200020, 0, {vd(0, 0x30, 8)});
    alter_page(0x200030, 0, cols({col(0, 5, 5), col(6, 2, 0)}),
               {ad(1, {}, col(8, 4, 2), 0, 0, 0, 0, be32(0)), ad(5, {}, {}, 1, 0, 0, 8)});
    ASSERT_EQ(mvu_ipa_setup(&h2, kPart), 0) << log();
    h2->ih_flags |= IPA_H_WALK;
    const std::vector<Bytes> checksummed = {B("\x02hizz"), B("\x05helloab"), B("\x00ab"), B("\x06helloab"),
                                            B("\x02hi"), B("\x02hizz") + B("more")};
    for (const Bytes &row : checksummed) {
        std::string planned = alter(row, 0);
        EXPECT_EQ(planned, alter(row, 0, kPart, &h2));
        if (row == checksummed[0]) {
            ASSERT_EQ(planned.size(), 9u) << log();
            EXPECT_EQ(planned.substr(0, 5), "\x02hizz");
        }
    }
    ASSERT_NE(ipa_list->ie_plans, nullptr);
    EXPECT_NE(ipa_list->ie_plans[0].pp_steps, nullptr);
    EXPECT_NE(h->ih_pack, nullptr);
    EXPECT_FALSE(h->ih_direct != nullptr && h->ih_direct[0]);
}

/* Two fragments of one table share one element; a partition of another
** table gets its own. */
TEST_F(History, FragmentsShareOneElement)
{
    write();
    partition(0x200011, 0x20, 17, cols({col(0, 8, 0), col(8, 5, 5), col(14, 3, 0)}));
    partition(0x200012, 0x20, 17, cols({col(0, 8, 0), col(8, 5, 5), col(14, 3, 0)}), "t2");
    EXPECT_EQ(alter(be32(1) + B("abcd") + B("\x01z"), 0), "1       \x01zx  ");
    EXPECT_EQ(alter(be32(2) + B("abcd") + B("\x01z"), 0, 0x200011, &h2), "2       \x01zx  ") << log();
    EXPECT_EQ(ipa_list_count, 1);
    EXPECT_EQ(h->ih_elem, h2->ih_elem);
    EXPECT_EQ(alter(be32(3) + B("abcd") + B("\x01z"), 0, 0x200012, &h2), "3       \x01zx  ") << log();
    EXPECT_EQ(ipa_list_count, 2);
    EXPECT_NE(h->ih_elem, h2->ih_elem);
    /* The first close frees the list; the other handle is set up again
    ** rather than using a freed element. */
    EXPECT_EQ(MVU_IPAClose(&h2), 0);
    EXPECT_EQ(h2, nullptr);
    EXPECT_EQ(ipa_list, nullptr);
    EXPECT_EQ(alter(be32(4) + B("abcd") + B("\x01z"), 0), "4       \x01zx  ") << log();
    EXPECT_EQ(ipa_list_count, 1);
}

/* Damaged pages: chains that come back, descriptors and entries that leave
** their slot or row, a default image longer than its column. */
TEST_F(Ipa, DamagedHistoriesRefused)
{
    struct Case {
        const char *what;
        std::vector<Bytes> descs;          /* version page 0x200020 */
        std::vector<Bytes> alter;          /* descriptors of page 0x200030 */
        Bytes entries;                     /* slot 3 of page 0x200030 */
        uint32_t alter_next;
        uint32_t version_next;
        const char *message;
    } cases[] = {
        {"a version page naming itself", {vd(0, 0x30, 8)}, {}, {}, 0, 0x20,
         "mvu_ipa_loadvers: unable to read partition page 0x00200020"},
        {"a version page beyond the space", {vd(0, 0x30, 8)}, {}, {}, 0, 0x100000,
         "mvu_ipa_loadvers: unable to read partition page 0x00300000"},
        {"an alter page naming itself", {vd(0, 0x30, 8)}, {}, {}, 0x30, 0,
         "mvu_ptalt_bld_oplist: error reading alter descriptor page"},
        {"a missing first alter page", {vd(0, 0x40, 8)}, {}, {}, 0, 0,
         "mvu_ptalt_bld_oplist: error reading first alter-desc page 0x00200040"},
        {"a default image longer than its column", {vd(0, 0x30, 8)},
         {ad(1, {}, col(6, 2, 0), 0, 0, 0, 0, B("abc"))}, {}, 0, 0,
         "mvu_ptalt_bld_oplist: Invalid alter descriptor (type 0x1) encountered"},
        {"an image that runs past slot 6", {vd(0, 0x30, 8)}, {ad(1, {}, col(6, 2, 0), 0, 0, 0, 0, B("ab"), 40)}, {},
         0, 0, "Invalid alter descriptor (type 0x1) encountered"},
        {"an added column past its row", {vd(0, 0x30, 8)}, {ad(1, {}, col(9, 2, 0))}, {}, 0, 0,
         "Invalid alter descriptor (type 0x1) encountered"},
        {"a negative offset", {vd(0, 0x30, 8)}, {ad(3, {}, col(-4, 2, 0))}, {}, 0, 0,
         "Invalid alter descriptor (type 0x3) encountered"},
        {"a column entry of slot 3 past the row", {vd(0, 0x30, 8)}, {}, cols({col(6, 5, 5)}), 0, 0,
         "Invalid alter descriptor (type 0x0) encountered"},
        {"an unknown descriptor type", {vd(0, 0x30, 8)}, {ad(9, {}, {})}, {}, 0, 0,
         "Invalid alter descriptor (type 0x9) encountered"},
        {"a checksum added twice", {vd(0, 0x30, 8)}, {ad(5, {}, {}, 1, 0, 0, 0), ad(5, {}, {}, 1, 0, 0, 4)}, {}, 0, 0,
         "ptalt_build_operlist: Invalid chksum offset"},
        {"a checksum moved from elsewhere", {vd(0, 0x30, 8)}, {ad(5, {}, {}, 1, 0, 0, 0), ad(5, {}, {}, 3, 2, 0, 4)},
         {}, 0, 0, "ptalt_build_operlist: Invalid chksum offset"},
        {"an unknown checksum operation", {vd(0, 0x30, 8)}, {ad(5, {}, {}, 4, 0, 0, 0)}, {}, 0, 0,
         "ptalt_build_operlist: Invalid chksum operation"},
        {"a row size that is no row's", {vd(0, 0x30, -8)}, {}, {}, 0, 0, "mvu_ipa_loadvers: row size -8"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t part = kPart + (uint32_t)(n++) * 0x100;
        partition(part, 0x20, 8, {});
        version_page((part & 0xFFF00000u) + 0x20, c.version_next, c.descs);
        alter_page((part & 0xFFF00000u) + 0x30, c.alter_next, c.entries, c.alter);
        EXPECT_EQ(alter(be32(1) + be32(2), 0, part), "ERR");
        EXPECT_TRUE(logged(c.message)) << log();
        EXPECT_TRUE(logged("Unable to set up ipa handle for(0x" )) << log();
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(ipa_list, nullptr);
    }
    /* More than 256 descriptors. */
    std::vector<Bytes> many;
    for (int v = 0; v < 150; v++) many.push_back(vd(v, 0, 8));
    partition(kPart, 0x20, 8, {});
    version_page(0x200020, 0x21, many);
    version_page(0x200021, 0, many);
    EXPECT_EQ(alter(be32(1) + be32(2), 0), "ERR");
    EXPECT_TRUE(logged("mvu_ipa_loadvers: too many versions (300)")) << log();
    /* A version page without its flag, a partition page without its own. */
    version_page(0x200020, 0, {vd(0, 0x30, 8)});
    save(0x200021, 0x2, 0, {});
    partition(kPart, 0x21, 8, {});
    EXPECT_EQ(alter(be32(1) + be32(2), 0), "ERR");
    EXPECT_TRUE(logged("mvu_ipa_loadvers: page flags found (0x2): expected 0x22)")) << log();
    save(kPart, 0x20, 0, {});
    EXPECT_EQ(alter(be32(1) + be32(2), 0), "ERR");
    EXPECT_TRUE(logged("mvu_ipa_halloc: page flags found (0x20): expected 0x02)")) << log();
    EXPECT_EQ(alter(be32(1), 0, 0x80000001u), "ERR");
    EXPECT_TRUE(logged("mvu_ipa_setup: invalid partnum 0x80000001")) << log();
}

/* Operation lists from hand-built descriptors. */
TEST_F(Ipa, OperationLists)
{
    struct Case {
        const char *what;
        Bytes entries;            /* slot 3 of the first alter page */
        int32_t oldrow, newrow;
        std::vector<Bytes> descs; /* the first alteration */
        std::string chain;
        std::string bufA, bufB;
        int32_t midrow = -1;       /* a second alteration: the row size between */
        std::vector<Bytes> descs2 = {};
    } cases[] = {
        {"added CHAR with a short default and VARCHAR image", cols({}), 4, 13,
         {ad(1, {}, col(4, 4, 0), 0, 0, 0, 0, B("ab")), ad(2, {}, col(8, 4, 5), 0, 0, 0, 0, B("\x02xy"))},
         "C0+4 Ca4+4 Cb8+5", "ab  ", std::string("\x02xy\0\0", 5)},
        {"added blank kind 7 and fixed kind 2", cols({}), 4, 12,
         {ad(1, {}, col(4, 4, 7), 0, 0, 0, 0, B("q")), ad(1, {}, col(8, 4, 2), 0, 0, 0, 0, B("\x01"))},
         "C0+4 Ca4+4 Ca8+4", std::string("q   \x01\0\0\0", 8), ""},
        {"a drop after an add at the front, placed by the shift", cols({}), 8, 6,
         {ad(1, {}, col(0, 2, 0), 0, 0, 0, 0, B("zz")), ad(3, {}, col(2, 4, 0))}, "Ca0+2 C2+2 D4+4 C4+2", "zz", ""},
        {"a dropped varchar", cols({col(4, 3, 5)}), 8, 4, {ad(3, {}, col(4, 3, 5))}, "C0+4 DV4+4", "", ""},
        {"two type changes of one DECIMAL keeping the type", cols({}), 6, 7,
         {ad(4, col(0, 6, 2), col(0, 3, 2), SQL_DECIMAL, 0x0A02, SQL_DECIMAL, 0x0502),
          ad(4, col(0, 3, 2), col(0, 7, 2), SQL_DECIMAL, 0x0502, SQL_DECIMAL, 0x0C02)},
         "T0+7", "", ""},
        {"a type change of a column added before", cols({}), 4, 12,
         {ad(1, {}, col(4, 4, 2), 0, 0, 0, 0, be32(9))}, "C0+4 Ta4+8", S(be32(9)), "", 8,
         {ad(4, col(4, 4, 2), col(4, 8, 0), SQL_INTEGER, 0, SQL_CHAR, 8)}},
        {"a blob column moved by an add in front", cols({col(4, 56, 6)}), 60, 62,
         {ad(1, {}, col(0, 2, 0), 0, 0, 0, 0, B("ab"))}, "Ca0+2 C2+4 B6+56", "ab", ""},
        {"checksum added", cols({}), 8, 8, {ad(5, {}, {}, 1, 0, 0, 4)}, "C0+8 K4+0", "", ""},
        {"checksum added then moved", cols({}), 8, 8, {ad(5, {}, {}, 1, 0, 0, 4), ad(5, {}, {}, 3, 4, 0, 0)},
         "C0+8 K0+0", "", ""},
        {"checksum added then dropped: none", cols({}), 8, 8, {ad(5, {}, {}, 1, 0, 0, 4), ad(5, {}, {}, 2, 4, 0, 0)},
         "C0+8", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MVU_IPAfreelist();
        mvu_ipa_hfree(&h);
        partition(kPart, 0x20, c.newrow, {});
        if (c.midrow < 0) {
            version_page(0x200020, 0, {vd(0, 0x30, c.oldrow)});
        } else {
            version_page(0x200020, 0, {vd(0, 0x30, c.oldrow), vd(1, 0x31, c.midrow)});
            alter_page(0x200031, 0, {}, c.descs2);
        }
        alter_page(0x200030, 0, c.entries, c.descs);
        uint8_t *out;
        int32_t outlen;
        Bytes row(200, 0);
        MVU_RowAlter(&h, row.data(), 0, kPart, 1, 0, &out, &outlen);
        ASSERT_NE(ipa_list, nullptr) << log();
        EXPECT_EQ(chain(0), c.chain);
        EXPECT_EQ(S(Bytes(ipa_list->ie_bufA, ipa_list->ie_bufA + ipa_list->ie_lenA)), c.bufA);
        EXPECT_EQ(S(Bytes(ipa_list->ie_bufB, ipa_list->ie_bufB + ipa_list->ie_lenB)), c.bufB);
        if (std::string(c.what).find("DECIMAL") != std::string::npos) {
            const mvu_ipa_op_t &op = ipa_list->ie_ops[ipa_list->ie_vers[0].pv_first];
            EXPECT_EQ(op.pta_mincode, 0x0502);
            EXPECT_EQ(op.pta_oldcode, 0x0A02);
            EXPECT_EQ(op.pta_newcode, 0x0C02);
        }
        if (std::string(c.what).find("added before") != std::string::npos) {
            EXPECT_EQ(ipa_list->ie_ops[ipa_list->ie_ops[ipa_list->ie_vers[0].pv_first].pta_next].pta_srcoff, 0);
        }
    }
}

/* A type change that lands inside a varchar would split it. */
TEST_F(Ipa, OnlyACopyIsSplit)
{
    partition(kPart, 0x20, 10, {});
    version_page(0x200020, 0, {vd(0, 0x30, 10)});
    alter_page(0x200030, 0, cols({col(2, 5, 5)}), {ad(4, col(3, 2, 2), col(3, 2, 2), SQL_SMALLINT, 0, SQL_SMALLINT, 0)});
    EXPECT_EQ(alter(Bytes(10, 0), 0), "ERR");
    EXPECT_TRUE(logged("mvu_ptalt_ins_op: Invalid alter request encountered - requires splitting an operation which "
                       "is not of type PTOCOPY or does not copy bytes from old version row"))
        << log();
}

/* The operation array grows by min(2 x size, 800), and by one for the
** checksum operation when it is full. */
TEST_F(Ipa, ArrayGrowth)
{
    pagesize = 8192;
    struct Case {
        int ncols;
        bool checksum;
        int32_t filled, alloc;
    } cases[] = {
        {8, false, 9, 10},   {9, true, 11, 11},    {10, false, 11, 30}, {29, true, 31, 31},
        {29, false, 30, 30}, {89, false, 90, 90},  {90, false, 91, 270}, {269, false, 270, 270},
        {270, false, 271, 810}, {809, true, 811, 811}, {810, false, 811, 1610},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ncols);
        MVU_IPAfreelist();
        mvu_ipa_hfree(&h);
        std::vector<Bytes> entries;
        for (int i = 0; i < c.ncols; i++) entries.push_back(col(2 * i, 1, 5));
        partition(kPart, 0x20, 2 * c.ncols, {});
        version_page(0x200020, 0, {vd(0, 0x30, 2 * c.ncols)});
        std::vector<Bytes> descs;
        if (c.checksum) descs.push_back(ad(5, {}, {}, 1, 0, 0, 0));
        alter_page(0x200030, 0, cols(entries), descs);
        Bytes row(2 * (size_t)c.ncols, 0);
        EXPECT_NE(alter(row, 0), "ERR") << log();
        ASSERT_NE(ipa_list, nullptr);
        EXPECT_EQ(ipa_list->ie_opfill, c.filled);
        EXPECT_EQ(ipa_list->ie_opalloc, c.alloc);
    }
}

/* Each message of the list check. */
TEST_F(Ipa, VerifyMessages)
{
    mvu_ipa_handle_t vh{};
    vh.ih_newrow = 10;
    auto op = [](int kind, int dst, int len, int next) {
        mvu_ipa_op_t o{};
        o.pta_op = kind;
        o.pta_source = OLDROW;
        o.pta_dstoff = dst;
        o.pta_newlen = o.pta_oldlen = len;
        o.pta_next = next;
        return o;
    };
    struct Case {
        std::vector<mvu_ipa_op_t> ops;
        int rc;
        const char *message;
    } cases[] = {
        {{op(PTOCOPY, 0, 4, 1), op(PTOCOPY, 4, 6, -1)}, 0, nullptr},
        {{op(PTOCOPY, 0, 4, 1), op(PTODELETE, 4, 3, 2), op(PTOCOPY, 4, 6, -1)}, 0, nullptr},
        {{op(PTOCOPY, 0, 4, 1), op(PTOCOPY, 5, 5, -1)}, -1,
         "Next operation does not start at the end of this operation. opstart 0x0, opend 0x4, next_opstart 0x5, "
         "next_opend 0xa"},
        {{op(PTOCOPY, 0, 4, 1), op(PTODELETE, 4, 3, 2), op(PTOCOPY, 7, 3, -1)}, -1,
         "Next operation does not start at the start of this delete operation. opstart 0x4, opend 0x7, next_opstart "
         "0x7 next_opend 0xa"},
        {{op(PTOCOPY, 0, 4, 1), op(PTOCOPY, 4, 5, -1)}, -1,
         "Last operation's end does not match rowsize opstart 0x4, opend 0x9, rowsize 0xa"},
        {{op(PTOCOPY, 0, 10, 1), op(PTOCOPY, 10, 0, 1)}, -1, "mvu_verify_oplist: list's last element not null"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mvu_verify_oplist(&vh, 0, c.ops.data(), (int32_t)c.ops.size()), c.rc);
        if (c.message != nullptr) {
            EXPECT_TRUE(logged(c.message)) << log();
        }
    }
}

TEST(IpaCrc, KnownValues)
{
    EXPECT_EQ(ipa_crc32(reinterpret_cast<const uint8_t *>("abc"), 3, 0), 0x273C2EEBu);
    EXPECT_EQ(ipa_crc32(reinterpret_cast<const uint8_t *>(" "), 1, 0), 0x3B6E20C8u);
    EXPECT_EQ(ipa_crc32(nullptr, 0, 0), 0xEDB88320u);
    EXPECT_EQ(ipa_crc32(reinterpret_cast<const uint8_t *>("abc"), -1, 0), 0xEDB88320u);
    /* Never 0 or 0x80000000: over many inputs. */
    for (uint32_t i = 0; i < 200000; i++) {
        uint32_t c = ipa_crc32(reinterpret_cast<const uint8_t *>(&i), 4, 0);
        EXPECT_NE(c, 0u);
        EXPECT_NE(c, 0x80000000u);
    }
}

/* The checksum an alteration added is written big-endian at its offset,
** over the bytes of the row's own version's size. */
TEST_F(Ipa, ChecksumWritten)
{
    partition(kPart, 0x20, 12, {});
    version_page(0x200020, 0, {vd(0, 0x30, 8)});
    alter_page(0x200030, 0, {}, {ad(1, {}, col(8, 4, 2), 0, 0, 0, 0, be32(0)), ad(5, {}, {}, 1, 0, 0, 8)});
    std::string out = alter(B("abcdefgh"), 0);
    ASSERT_EQ(out.size(), 12u) << log();
    EXPECT_EQ(out.substr(0, 8), "abcdefgh");
    EXPECT_EQ((uint32_t)ld_int4_be(out.data() + 8), ipa_crc32(reinterpret_cast<const uint8_t *>("abcdefgh"), 8, 0));
    /* A history whose checksum ends dropped: rows rebuilt without one. */
    MVU_IPAfreelist();
    mvu_ipa_hfree(&h);
    alter_page(0x200030, 0, {},
               {ad(1, {}, col(8, 4, 2), 0, 0, 0, 0, be32(7)), ad(5, {}, {}, 1, 0, 0, 8), ad(5, {}, {}, 2, 8, 0, 0)});
    EXPECT_EQ(alter(B("abcdefgh"), 0), "abcdefgh" + S(be32(7))) << log();
}

/* A moved BYTE/TEXT descriptor carries its new offset; a NULL one is
** copied as it is; one naming another offset is refused. */
TEST_F(Ipa, BlobDescriptorMoved)
{
    partition(kPart, 0x20, 62, {});
    version_page(0x200020, 0, {vd(0, 0x30, 60)});
    alter_page(0x200030, 0, cols({col(4, 56, 6)}), {ad(1, {}, col(0, 2, 0), 0, 0, 0, 0, B("ab"))});
    auto desc = [](int16_t off, int16_t flags) {
        blob_desc_t d{};
        d.f16a[1] = off;
        d.f16b[3] = flags;
        d.f32a[0] = 0x11223344;
        Bytes b(56);
        mvu_blob_desc_to_row(&d, b.data());
        return b;
    };
    std::string out = alter(be32(5) + desc(4, 0), 0);
    ASSERT_EQ(out.size(), 62u) << log();
    blob_desc_t got;
    mvu_blob_desc_from_row(reinterpret_cast<const uint8_t *>(out.data()) + 6, &got);
    EXPECT_EQ(got.f16a[1], 6);
    EXPECT_EQ(got.f32a[0], 0x11223344);
    EXPECT_EQ(out.substr(0, 6), "ab" + S(be32(5)));
    Bytes nul = desc(4, MVU_BD_NULL);
    EXPECT_EQ(alter(be32(5) + nul, 0), "ab" + S(be32(5)) + S(nul));
    EXPECT_EQ(alter(be32(5) + desc(9, 0), 0), "ERR");
    EXPECT_TRUE(logged("mvu_ipa_rowalter:tblob offset 9 != coloff 4")) << log();
    EXPECT_EQ(alter(be32(5) + Bytes(50, 0), 0), "ERR");
    EXPECT_TRUE(logged("shorter than its version's layout")) << log();
}

/* Type changes: to VARCHAR trimmed except a value of length 1 or starting
** with a zero byte; a value that does not fit comes out NULL with one
** warning per column; the smaller intermediate DECIMAL code is used. */
std::string host_double(double v)
{
    std::string s(sizeof v, '\0');
    memcpy(&s[0], &v, sizeof v);
    return s;
}

std::string host_float(float v)
{
    std::string s(sizeof v, '\0');
    memcpy(&s[0], &v, sizeof v);
    return s;
}

TEST_F(Ipa, TypeChanges)
{
    struct Case {
        const char *what;
        int oldt, oldcode, oldw, newt, newcode, neww, newkind;
        std::vector<Bytes> rows;
        std::vector<std::string> outs;
    } cases[] = {
        {"CHAR to VARCHAR", SQL_CHAR, 6, 6, SQL_VARCHAR, 10, 11, 5,
         {B("ab    "), B("      ")},
         {std::string("\x02" "ab\0\0\0\0\0\0\0\0", 11), std::string("\x00\0\0\0\0\0\0\0\0\0\0", 11)}},
        {"CHAR(1) blank to VARCHAR keeps its length", SQL_CHAR, 1, 1, SQL_VARCHAR, 4, 5, 5,
         {B(" ")}, {std::string("\x01 \0\0\0", 5)}},
        {"NULL CHAR to VARCHAR", SQL_CHAR, 3, 3, SQL_VARCHAR, 4, 5, 5,
         {Bytes{0, ' ', ' '}}, {std::string("\x01\0\0\0\0", 5)}},
        {"INTEGER to SMALLINT", SQL_INTEGER, 0, 4, SQL_SMALLINT, 0, 2, 2,
         {be32(300), be32(100000), be32(200000)}, {std::string("\x01\x2c", 2), std::string("\x80\x00", 2),
                                                   std::string("\x80\x00", 2)}},
        {"SMALLINT to INTEGER", SQL_SMALLINT, 0, 2, SQL_INTEGER, 0, 4, 2,
         {Bytes{0xff, 0xfe}}, {S(be32(-2))}},
        /* floats in host order, as the column decoding reads them */
        {"INTEGER to FLOAT", SQL_INTEGER, 0, 4, SQL_FLOAT, 0, 8, 2,
         {be32(300), be32(INT32_MIN)}, {host_double(300.0), std::string(8, '\xff')}},
        {"SMALLINT to SMALLFLOAT", SQL_SMALLINT, 0, 2, SQL_SMALLFLOAT, 0, 4, 2,
         {Bytes{0xff, 0xfe}}, {host_float(-2.0f)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MVU_IPAfreelist();
        mvu_ipa_hfree(&h);
        partition(kPart, 0x20, c.neww,
                  c.newkind == 5 ? cols({col(0, c.neww - 1, 5)}) : Bytes{});
        version_page(0x200020, 0, {vd(0, 0x30, c.oldw)});
        alter_page(0x200030, 0, {},
                   {ad(4, col(0, c.oldw, c.oldt == SQL_CHAR ? 0 : 2),
                       c.newkind == 5 ? col(0, c.neww - 1, 5) : col(0, c.neww, 2), c.oldt, c.oldcode, c.newt,
                       c.newcode)});
        for (size_t i = 0; i < c.rows.size(); i++) {
            std::string want = c.outs[i];
            if (c.newkind == 5) want = want.substr(0, 1 + (uint8_t)want[0]);
            EXPECT_EQ(alter(c.rows[i], 0), want) << log();
        }
    }
    std::string text = log();
    size_t first = text.find("Value of column at offset 0 does not fit its new type");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("Value of column at offset 0 does not fit its new type", first + 1), std::string::npos);
}

/* An exact number made CHAR(n) is formatted without the value encoder:
** its bytes are the encoder's (whose own path runs when the values are
** traced) for every width and value, NULLs and texts longer than the
** column included. */
TEST_F(Ipa, ExactNumbersMadeCharAsTheEncoderWritesThem)
{
    struct Src {
        int type, width;
        std::vector<int64_t> values;
    } srcs[] = {
        {SQL_SMALLINT, 2, {0, 7, -7, 32767, -32767, INT16_MIN, 1234}},
        {SQL_INTEGER,
         4,
         {0, 5, -5, INT32_MAX, INT32_MIN + 1, INT32_MIN, 123456789, -1000, 9, 10, -10, 99999999, 100000000,
          -9999999, -10000000, 10000000, 12345678}},
        {SQL_BIGINT, 8, {0, -1, INT64_MAX, INT64_MIN + 1, INT64_MIN, 1234567890123LL}},
    };
    for (const Src &s : srcs) {
        for (int n : {1, 2, 5, 8, 9, 12, 16, 20}) {
            MVU_IPAfreelist();
            mvu_ipa_hfree(&h);
            partition(kPart, 0x20, n, {});
            version_page(0x200020, 0, {vd(0, 0x30, s.width)});
            alter_page(0x200030, 0, {}, {ad(4, col(0, s.width, 2), col(0, n, 0), s.type, 0, SQL_CHAR, n)});
            for (int64_t v : s.values) {
                SCOPED_TRACE("type " + std::to_string(s.type) + " CHAR(" + std::to_string(n) + ") value " +
                             std::to_string(v));
                Bytes row((size_t)s.width);
                for (int k = 0; k < s.width; k++) row[(size_t)k] = (uint8_t)((uint64_t)v >> (8 * (s.width - 1 - k)));
                std::string fast = alter(row, 0);
                /* Again: a NULL is then the first one's bytes. */
                EXPECT_EQ(alter(row, 0), fast);
                debug_set_flags(DBG_LOW | DBG_IPA);
                std::string general = alter(row, 0);
                debug_reset();
                EXPECT_EQ(fast, general);
                if (s.type == SQL_INTEGER && n == 5 && v == -1000) {
                    EXPECT_EQ(fast, "-1000");
                }
                if (s.type == SQL_INTEGER && n == 12 && v == 5) {
                    EXPECT_EQ(fast, "5           ");
                }
            }
        }
    }
}

/* The packing step: only forward, inside both buffers. */
TEST_F(Ipa, PackingRefusesEntriesGoingBack)
{
    partition(kPart, 0x20, 12, cols({col(6, 5, 5), col(0, 5, 5)}));
    version_page(0x200020, 0, {vd(0, 0x30, 12)});
    alter_page(0x200030, 0, cols({col(0, 5, 5), col(6, 5, 5)}), {});
    EXPECT_EQ(alter(B("\x01" "a\x02" "bc"), 0), "ERR");
    EXPECT_TRUE(logged("mvu_ipa_compress_row: error bad argument c_offset 0 copylen -12")) << log();
    MVU_IPAfreelist();
    mvu_ipa_hfree(&h);
    partition(kPart, 0x20, 12, cols({col(0, 5, 5), col(6, 5, 5)}));
    EXPECT_EQ(alter(B("\x01" "a\x02" "bc"), 0), "\x01" "a\x02" "bc") << log();
    /* The count of slot 1 limits the entries walked. */
    MVU_IPAfreelist();
    mvu_ipa_hfree(&h);
    partition(kPart, 0x20, 12, cols({col(0, 5, 5), col(6, 5, 5)}), "t1", 1);
    EXPECT_EQ(alter(B("\x01" "a\x02" "bc"), 0), std::string("\x01" "a\x02" "bc\0\0\0", 8)) << log();
}

} // namespace

namespace
{

/* With the "ipa" debug component on, a type change dumps the value read and
** the stored result; two same-type DECIMAL changes read the old value with
** the smaller intermediate code. */
TEST_F(Ipa, TypeChangeDumpsAndIntermediateCode)
{
    partition(kPart, 0x20, 4, {});
    version_page(0x200020, 0, {vd(0, 0x30, 2), vd(1, 0x31, 4)});
    alter_page(0x200030, 0, {}, {ad(4, col(0, 2, 2), col(0, 4, 2), SQL_SMALLINT, 0, SQL_INTEGER, 0)});
    alter_page(0x200031, 0, {}, {ad(4, col(0, 4, 2), col(0, 4, 2), SQL_INTEGER, 0, SQL_INTEGER, 0)});
    debug_set_flags(DBG_LOW | DBG_IPA);
    EXPECT_EQ(alter(Bytes{0x01, 0x02}, 0), S(be32(0x102))) << log();
    debug_reset();
    std::string text = log();
    EXPECT_NE(text.find("PrintRdata len(1280) type(smallint) val[258]"), std::string::npos) << text;
    EXPECT_NE(text.find("PrintValue len(0) type(integer) val[258] blen(4)"), std::string::npos) << text;
    /* DECIMAL(8,2) -> DECIMAL(4,2) -> DECIMAL(8,2): the old bytes are read
    ** as DECIMAL(4,2), the intermediate. */
    MVU_IPAfreelist();
    mvu_ipa_hfree(&h);
    partition(kPart, 0x20, 5, {});
    version_page(0x200020, 0, {vd(0, 0x30, 5), vd(1, 0x31, 3)});
    alter_page(0x200030, 0, {}, {ad(4, col(0, 5, 2), col(0, 3, 2), SQL_DECIMAL, 0x0802, SQL_DECIMAL, 0x0402)});
    alter_page(0x200031, 0, {}, {ad(4, col(0, 3, 2), col(0, 5, 2), SQL_DECIMAL, 0x0402, SQL_DECIMAL, 0x0802)});
    /* 12.34 as DECIMAL(8,2): exponent byte 0xC1, pairs 12 34 00 00. */
    std::string out = alter(Bytes{0xC1, 12, 34, 0, 0}, 0);
    ASSERT_EQ(out.size(), 5u) << log();
    EXPECT_EQ(out, std::string("\xC1\x0C\x22\0\0", 5));
    const mvu_ipa_op_t &op = ipa_list->ie_ops[ipa_list->ie_vers[0].pv_first];
    EXPECT_EQ(op.pta_mincode, 0x0402);
}

} // namespace
