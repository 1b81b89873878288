/*
** Column decoding of restored rows. Stored rows are built by hand, byte by
** byte (numbers and packed values through the value library's own store
** routines, never the engine's loaders), and decoded into an SQLDA whose
** value slots are heap blocks of exactly their size, so that a write past a
** slot or a read past the row is caught by the address checker. The rows of
** every SQL type are then loaded into a target of the test server and read
** back from its database file; BYTE and TEXT values come from the piece
** cache in the work tables.
*/
#include "kesprit/morvist/tablerestore/tests/mvu_target_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/tablerestore/mvu_column.h"
#include "kesprit/morvist/tablerestore/mvu_rowdict.h"
#include "kesprit/morvist/tablerestore/arc_unl.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"
#include "testsupport/mvu_piece_memstore.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dec_text.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/stored_form.h"

namespace
{

using namespace mvusql;
using Bytes = std::vector<uint8_t>;

/* Type words. */
constexpr int16_t kChar = 0, kSmallint = 1, kInteger = 2, kFloat = 3, kSmallfloat = 4, kDecimal = 5, kSerial = 6,
                  kDate = 7, kMoney = 8, kDatetime = 10, kByte = 11, kText = 12, kVarchar = 13, kInterval = 14,
                  kNchar = 15, kNvarchar = 16, kInt8 = 17, kSerial8 = 18, kUdtFixed = 41, kLvarchar = 43,
                  kBoolean = 45, kBigint = 52, kBigserial = 53;
constexpr int16_t kQualYearToSecond = 0x0E0A;
constexpr int16_t kQualDayToSecond = (8 << 8) | (4 << 4) | 10; /* DAY(2) TO SECOND */
constexpr int16_t kDec8_2 = (8 << 8) | 2;

Bytes be16(int v) { return {(uint8_t)(v >> 8), (uint8_t)v}; }
Bytes be32(int32_t v)
{
    Bytes b(4);
    st_int4_be(v, b.data());
    return b;
}
Bytes be64(int64_t v)
{
    Bytes b(8);
    st_long8_be2(v, b.data());
    return b;
}
Bytes host_float(float f)
{
    Bytes b(4);
    memcpy(b.data(), &f, 4);
    return b;
}
Bytes host_double(double d)
{
    Bytes b(8);
    memcpy(b.data(), &d, 8);
    return b;
}
std::string Bytes2hex(const Bytes &b)
{
    static const char k[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t c : b) out += std::string{k[c >> 4], k[c & 15]};
    return out;
}
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
/* Count byte and characters of a VARCHAR. */
Bytes varchar(const std::string &s) { return cat({{(uint8_t)s.size()}, text(s)}); }
/* Count word, flag byte and characters of an LVARCHAR. */
Bytes lvarchar(const std::string &s, uint8_t flag = 0) { return cat({be16((int)s.size() + 1), {flag}, text(s)}); }
/* The 10-byte INT8 form: sign, low and high 32-bit halves. */
Bytes int8_form(int64_t v)
{
    uint64_t m = v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
    return cat({be16(v < 0 ? -1 : 1), be32((int32_t)(uint32_t)m), be32((int32_t)(uint32_t)(m >> 32))});
}
Bytes packed_dec(const char *value, int16_t word)
{
    dec_t d{};
    EXPECT_EQ(dec_from_text_neutral(value, (int32_t)strlen(value), &d), 0);
    int32_t n = (((uint16_t)word >> 8) + (word & 1) + 3) >> 1;
    Bytes b((size_t)n);
    dec_store(&d, b.data(), n);
    return b;
}
Bytes packed_null(int16_t word)
{
    dec_t d{};
    dec_set_null(&d);
    int32_t n = (((uint16_t)word >> 8) + (word & 1) + 3) >> 1;
    Bytes b((size_t)n);
    dec_store(&d, b.data(), n);
    return b;
}
Bytes packed_dtime(const char *value, int16_t q)
{
    dtime_t v{};
    v.dt_qualifier = q;
    EXPECT_EQ(dtime_from_text(value, &v), 0) << value;
    int32_t n = (((uint16_t)q >> 8) + (q & 1) + 3) >> 1;
    Bytes b((size_t)n);
    dec_store(&v.dt_value, b.data(), n);
    return b;
}
/* A 56-byte BYTE/TEXT descriptor. */
Bytes blob_desc(int32_t size, uint32_t rowid, uint16_t flags, int32_t cmplen = 0, int coloffset = 0)
{
    Bytes b(56, 0);
    b[2] = (uint8_t)(coloffset >> 8);
    b[3] = (uint8_t)coloffset;
    st_int4_be(size, b.data() + 16);
    st_int4_be((int32_t)rowid, b.data() + 20);
    b[38] = (uint8_t)(flags >> 8);
    b[39] = (uint8_t)flags;
    st_int4_be(cmplen, b.data() + 52);
    return b;
}

/* A handle over a hand-built source table whose columns (or those listed in
** mapped, by number) go into an SQLDA of exactly sized heap slots. */
struct Decoder {
    mvu_handle_t h{};
    mvu_table_t *src = nullptr;
    std::vector<mvu_colmap_t> map;
    sqlda da{};
    std::vector<sqlvar> vars;
    std::vector<int16_t> inds;
    std::vector<mvu_tuple_t> blobs;

    explicit Decoder(const std::vector<Col> &cols, std::vector<int> mapped = {}, int blobslots = 0)
    {
        src = make_table("arch", nullptr, "src", cols, nullptr);
        if (mapped.empty())
            for (size_t i = 0; i < cols.size(); i++) mapped.push_back((int)i + 1);
        vars.resize(mapped.size());
        inds.resize(mapped.size());
        for (size_t k = 0; k < mapped.size(); k++) {
            const Col &c = cols[(size_t)mapped[k] - 1];
            mvu_colmap_t m{};
            m.src_colno = m.dst_colno = (uint32_t)mapped[k];
            snprintf(m.src_name, sizeof m.src_name, "%s", c.name);
            map.push_back(m);
            sqlvar &v = vars[k];
            v.sqltype = c.type < 0 ? kInteger : c.type;
            v.sqllen = c.type < 0 ? 4 : (uint16_t)c.length;
            int32_t size = sql_type_mem_size(v.sqltype & 0xff, v.sqllen);
            v.sqlvalue = static_cast<char *>(malloc((size_t)(size > 0 ? size : 1)));
            v.sqlnull = &inds[k];
        }
        da.sqld = (int16_t)vars.size();
        da.sqlvarp = vars.data();
        h.ah_srctab = src;
        h.ah_colmap = map.data();
        h.ah_colmapsize = (int32_t)map.size();
        h.ah_sqlda = &da;
        blobs.resize((size_t)blobslots);
        h.ah_blobcount = blobslots;
        h.ah_blobs = blobslots > 0 ? blobs.data() : nullptr;
    }
    ~Decoder()
    {
        mvu_pblob_release(&h);
        for (auto &v : vars) free(v.sqlvalue);
        free_table(src);
    }
    /* Decodes bytes as row 0x101 of partition 0x100005 (a copy of exactly
    ** their size). */
    int decode(const Bytes &bytes, uint16_t state = MVU_TS_COMPLETE)
    {
        uint8_t *copy = static_cast<uint8_t *>(malloc(bytes.empty() ? 1 : bytes.size()));
        if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
        row = mvu_tuple_t{};
        row.ptnum = 0x100005;
        row.rowid = 0x101;
        row.flags = 1;
        row.state = state;
        row.data = copy;
        row.length = (int32_t)bytes.size();
        row.maxsize = 4096;
        row.blobdicts = blobdicts;
        row.expdict = expdict;
        int rc = MVU_ProcessTuple(&h, &row);
        free(row.data);
        return rc;
    }
    mvu_tuple_t row{};
    struct arc_blob_dict *blobdicts = nullptr;
    struct row_dict *expdict = nullptr;
    char *value(int k) { return vars[(size_t)k].sqlvalue; }
    int16_t ind(int k) { return inds[(size_t)k]; }
    std::string str(int k) { return std::string(value(k)); }
    template <typename T> T num(int k)
    {
        T v;
        memcpy(&v, value(k), sizeof v);
        return v;
    }
};

class ColumnDecode : public ::testing::Test
{
  public:
    trvtest::TempDir dir;
    std::string msglog;
    void SetUp() override
    {
        msglog = dir.file("debug.out");
        msg_set_log_path(msglog.c_str());
        debug_reset();
        arc_flags &= ~ARC_F_LOGICAL;
    }
    void TearDown() override { msg_log_close(); }
    std::string log()
    {
        msg_log_close();
        return trvtest::file_exists(msglog) ? trvtest::read_file(msglog) : std::string();
    }
    size_t count_in_log(const std::string &t)
    {
        std::string l = log();
        size_t n = 0;
        for (size_t p = l.find(t); p != std::string::npos; p = l.find(t, p + 1)) n++;
        return n;
    }
};

/* ---- one column: stored bytes -> value and indicator ---- */

struct ValueCase {
    const char *what;
    Col col;
    Bytes stored;
    int rc;
    int16_t ind;
    std::string value;  /* texts: the text; numbers: their decimal form */
    const char *logged; /* a message expected, or null */
};

std::string value_text(Decoder &d, int16_t type)
{
    switch (type) {
    case kChar: case kNchar: case kVarchar: case kNvarchar: return d.str(0);
    case kLvarchar: return std::string(d.value(0), strnlen(d.value(0), (size_t)d.vars[0].sqllen));
    case kSmallint: return std::to_string(d.num<int16_t>(0));
    case kInteger: case kSerial: case kDate: case -1: case -2: return std::to_string(d.num<int32_t>(0));
    case kBigint: case kBigserial: return std::to_string(d.num<int64_t>(0));
    case kFloat: return std::to_string(d.num<double>(0));
    case kSmallfloat: return std::to_string(d.num<float>(0));
    case kBoolean: return std::to_string((int)d.value(0)[0]);
    default: return "";
    }
}

TEST_F(ColumnDecode, StoredBytesToValueAndIndicator)
{
    const ValueCase cases[] = {
        {"varchar count 0", {"v", kVarchar, 10, 0}, {0}, 0, 0, "", nullptr},
        {"varchar 1 zero byte", {"v", kVarchar, 10, 0}, {1, 0}, 0, -1, "", nullptr},
        {"varchar 1 character", {"v", kVarchar, 10, 0}, {1, 'x'}, 0, 0, "x", nullptr},
        {"varchar at its maximum", {"v", kVarchar, 3, 0}, varchar("abc"), 0, 0, "abc", nullptr},
        {"varchar above its maximum", {"v", kVarchar, 3, 0}, varchar("abcd"), -1, 0, "", "Corrupt column information"},
        {"nvarchar min in the high byte", {"v", kNvarchar, (2 << 8) | 4, 0}, varchar("abcd"), 0, 0, "abcd", nullptr},
        {"lvarchar 1 flag 1", {"l", kLvarchar, 20, 0}, {0, 1, 1}, 0, -1, "", nullptr},
        {"lvarchar 1 flag 0", {"l", kLvarchar, 20, 0}, {0, 1, 0}, 0, 0, "", nullptr},
        {"lvarchar cut", {"l", kLvarchar, 8, 0}, lvarchar("abcdefghij"), 0, 0, "abcdefgh",
         "Column(l) is truncating 2 bytes of data, column not large enough."},
        {"lvarchar exactly full", {"l", kLvarchar, 8, 0}, lvarchar("abcdefgh"), 0, 0, "abcdefgh", nullptr},
        {"lvarchar count 0", {"l", kLvarchar, 8, 0}, {0, 0}, -1, 0, "", "Corrupt column information"},
        {"lvarchar count negative", {"l", kLvarchar, 8, 0}, {0xff, 0xff, 0}, -1, 0, "", "Corrupt column information"},
        {"integer", {"i", kInteger, 4, 0}, be32(-7), 0, 0, "-7", nullptr},
        {"integer 0x80000000", {"i", kInteger, 4, 0}, be32(INT32_MIN), 0, -1, "", nullptr},
        {"smallint", {"s", kSmallint, 2, 0}, be16(300), 0, 0, "300", nullptr},
        {"smallint 0x8000", {"s", kSmallint, 2, 0}, be16(0x8000), 0, -1, "", nullptr},
        {"bigint", {"b", kBigint, 8, 0}, be64(-5000000000LL), 0, 0, "-5000000000", nullptr},
        {"bigint NULL", {"b", kBigint, 8, 0}, be64(INT64_MIN), 0, -1, "", nullptr},
        {"float", {"f", kFloat, 8, 0}, host_double(2.5), 0, 0, "2.500000", nullptr},
        {"smallfloat", {"f", kSmallfloat, 4, 0}, host_float(1.5f), 0, 0, "1.500000", nullptr},
        {"smallfloat FF FF FF FF", {"f", kSmallfloat, 4, 0}, {0xff, 0xff, 0xff, 0xff}, 0, -1, "", nullptr},
        {"char", {"c", kChar, 3, 0}, text("ab "), 0, 0, "ab ", nullptr},
        {"char starting with a zero byte", {"c", kChar, 3, 0}, {0, 'a', 'b'}, 0, -1, "", nullptr},
        {"boolean true", {"t", kBoolean, 1, 0}, {0, 1}, 0, 0, "1", nullptr},
        {"boolean false", {"t", kBoolean, 1, 0}, {0, 0}, 0, 0, "0", nullptr},
        {"boolean NULL flag", {"t", kBoolean, 1, 0}, {1, 1}, 0, -1, "", nullptr},
        {"partnum tracking column", {"p", -1, 4, 0}, {}, 0, 0, std::to_string(0x100005), nullptr},
        {"rowid tracking column", {"r", -2, 4, 0}, {}, 0, 0, std::to_string(0x101), nullptr},
        {"unknown type", {"u", 30, 4, 0}, be32(1), -1, 0, "", "Invalid SQL data type 30"},
        {"integer declared 2 bytes wide", {"i", kInteger, 2, 0}, be16(1), -1, 0, "", "Corrupt column information"},
    };
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(c.what);
        msg_log_close();
        remove(msglog.c_str());
        Decoder d({c.col});
        memset(d.value(0), 0x5a, 1);
        EXPECT_EQ(d.decode(c.stored), c.rc) << log();
        if (c.logged != nullptr) {
            EXPECT_EQ(count_in_log(c.logged), 1u) << log();
        }
        if (c.rc != 0) continue;
        EXPECT_EQ(d.ind(0), c.ind);
        if (c.ind == 0) {
            EXPECT_EQ(value_text(d, c.col.type), c.value);
        }
        EXPECT_TRUE(d.row.state & MVU_TS_READY);
    }
}

/* Every column's bytes inside the row: a row one byte short of each type's
** stored form ends inside that column, and nothing past it is read. */
TEST_F(ColumnDecode, RowOneByteShortOfEachColumn)
{
    struct Short {
        Col col;
        Bytes whole;
    };
    const Short cases[] = {
        {{"c", kChar, 5, 0}, text("abcde")},
        {{"s", kSmallint, 2, 0}, be16(1)},
        {{"i", kInteger, 4, 0}, be32(1)},
        {{"f", kFloat, 8, 0}, host_double(1)},
        {{"r", kSmallfloat, 4, 0}, host_float(1)},
        {{"d", kDecimal, kDec8_2, 0}, packed_dec("1.5", kDec8_2)},
        {{"m", kMoney, kDec8_2, 0}, packed_dec("1.5", kDec8_2)},
        {{"t", kDatetime, kQualYearToSecond, 0}, packed_dtime("2024-01-02 03:04:05", kQualYearToSecond)},
        {{"b", kByte, 56, 0}, blob_desc(0, 0, 1)},
        {{"v", kVarchar, 10, 0}, varchar("abc")},
        {{"v0", kVarchar, 10, 0}, {0}},
        {{"n", kNchar, 4, 0}, text("abcd")},
        {{"e", kInt8, 10, 0}, int8_form(5)},
        {{"l", kLvarchar, 20, 0}, lvarchar("abc")},
        {{"l1", kLvarchar, 20, 0}, {0, 1, 0}},
        {{"o", kBoolean, 1, 0}, {0, 1}},
        {{"g", kBigint, 8, 0}, be64(1)},
        {{"sb", kUdtFixed, 72, 10}, cat({{1, 0, 0, 0}, Bytes(72, 0)})},
    };
    for (const Short &c : cases) {
        SCOPED_TRACE(c.col.name);
        /* The whole form decodes (mapped BYTE descriptors need slots, so
        ** the column walks unmapped after an integer that is). */
        Decoder whole({{"k", kInteger, 4, 0}, c.col}, {1});
        ASSERT_EQ(whole.decode(cat({be32(9), c.whole})), 0) << log();
        EXPECT_EQ(whole.num<int32_t>(0), 9);
        Bytes cut = c.whole;
        cut.pop_back();
        Decoder d({{"k", kInteger, 4, 0}, c.col}, {1});
        EXPECT_EQ(d.decode(cat({be32(9), cut})), -1);
        std::string expect = "Row 0x00000101 of partition 0x100005 ends inside column " + std::string(c.col.name) + " (" +
                             std::to_string(cut.size()) + " bytes, ";
        EXPECT_EQ(count_in_log(expect), 1u) << log();
        msg_log_close();
        remove(msglog.c_str());
    }
    /* The skipped table row identifier and replication columns count. */
    Decoder d({{"k", kInteger, 4, 0}}, {});
    d.src->attributes = MVU_ATTR_ROWIDS | MVU_ATTR_CRCOLS;
    EXPECT_EQ(d.decode(cat({Bytes(12, 0xee), be32(77)})), 0) << log();
    EXPECT_EQ(d.num<int32_t>(0), 77);
    EXPECT_EQ(d.decode(cat({Bytes(12, 0xee), be16(0)})), -1);
    EXPECT_EQ(count_in_log("ends inside column k (2 bytes, 4 needed)"), 1u) << log();
    /* In a logical restore they are columns of the table (none here). */
    arc_flags |= ARC_F_LOGICAL;
    EXPECT_EQ(d.decode(be32(78)), 0) << log();
    EXPECT_EQ(d.num<int32_t>(0), 78);
    arc_flags &= ~ARC_F_LOGICAL;
}

/* The walk: unmapped columns are skipped by their stored width, mapped ones
** land in their SQLDA slots; a smart-blob column's padding follows the row
** offset that counts a VARCHAR at its maximum. */
TEST_F(ColumnDecode, WalkAndSmartBlobPadding)
{
    /* varchar(10) holding 3 characters: the row offset is 11, so the
    ** smart-blob value has 1 byte of padding (its flag byte), not the 4 the
    ** byte position 4 would give. */
    std::vector<Col> cols = {{"v", kVarchar, 10, 0}, {"sb", kUdtFixed, 72, 10}, {"i", kInteger, 4, 0},
                             {"s", kLvarchar, 30, 0}, {"n", kSmallint, 2, 0}};
    Decoder d(cols, {1, 3, 5});
    Bytes row = cat({varchar("abc"), {0}, Bytes(72, 0xab), be32(4242), lvarchar("zzz"), be16(-3)});
    ASSERT_EQ(d.decode(row), 0) << log();
    EXPECT_EQ(d.str(0), "abc");
    EXPECT_EQ(d.num<int32_t>(1), 4242);
    EXPECT_EQ(d.num<int16_t>(2), -3);
    EXPECT_EQ(d.h.ah_rowoffset, 11u + 73u + 4u + 33u + 2u);

    mvu_udt_desc_t udt{};
    udt.type = kUdtFixed;
    udt.alignment = 4;
    for (uint32_t off = 0; off < 9; off++) EXPECT_EQ(mvu_udt_align_pad(&udt, off), (int32_t)(4 - off % 4)) << off;
    udt.size = 72;
    Bytes v = cat({{0, 0}, Bytes(72, 7)});
    ASSERT_EQ(mvu_udt_locate(&udt, v.data(), (int32_t)v.size(), 2), 0);
    EXPECT_EQ(udt.indicator, 0);
    EXPECT_EQ(udt.data, v.data() + 2);
    EXPECT_EQ(mvu_udt_locate(&udt, v.data(), (int32_t)v.size() - 1, 2), -1);
    v[0] = 1;
    ASSERT_EQ(mvu_udt_locate(&udt, v.data(), (int32_t)v.size(), 2), 0);
    EXPECT_EQ(udt.indicator, -1);

    /* A column list out of order is a damaged dictionary. */
    Decoder bad({{"a", kInteger, 4, 0}, {"b", kInteger, 4, 0}});
    bad.src->columns->next->number = 3;
    EXPECT_EQ(bad.decode(cat({be32(1), be32(2)})), -1);
    EXPECT_EQ(count_in_log("Dictionary corrupted"), 1u);
}

/* BYTE and TEXT without the piece cache: NULL, empty, a blob-space blob
** (one warning per column), a compressed row (not expandable yet). */
TEST_F(ColumnDecode, BlobsThatNeedNoPiece)
{
    Col by{"by", kByte, 56, 0}, tx{"tx", kText, 56, 0};
    tx.xtype = 0;
    Decoder d({by, tx}, {}, 2);
    ASSERT_EQ(d.decode(cat({blob_desc(10, 0x200, MVU_BD_NULL), blob_desc(0, 0x300, 0)})), 0) << log();
    loc_t l0, l1;
    memcpy(&l0, d.value(0), sizeof l0);
    memcpy(&l1, d.value(1), sizeof l1);
    EXPECT_EQ(d.ind(0), -1);
    EXPECT_EQ(l0.null_ind, -1);
    EXPECT_EQ(d.ind(1), 0);
    EXPECT_EQ(l1.kind, LOC_MEMORY);
    EXPECT_EQ(l1.blob_type, kText);
    EXPECT_EQ(l1.value_size, 0);
    EXPECT_EQ(l1.null_ind, 0);

    for (int row = 0; row < 2; row++) {
        ASSERT_EQ(d.decode(cat({blob_desc(10, 0x200, MVU_BD_BLOBSPACE), blob_desc(5, 0x300, MVU_BD_BLOBSPACE)})), 0)
            << log();
        EXPECT_EQ(d.ind(0), -1);
        EXPECT_EQ(d.ind(1), -1);
    }
    EXPECT_EQ(count_in_log("Column(by) is a blobspace blob. A NULL will be assigned to this column"), 1u);
    EXPECT_EQ(count_in_log("Column(tx) is a blobspace blob. A NULL will be assigned to this column"), 1u);

    /* A compressed row: code 256 of the expansion half stands for the
    ** four bytes of 12345; a code past the image fails the row. */
    row_dict_t exp{};
    ASSERT_EQ(row_dict_init_expansion(&exp), 0);
    for (int k = 0; k < 256; k++) exp.image[8 * k] = 1, exp.image[8 * k + 1] = (uint8_t)k;
    const uint8_t v[5] = {4, 0, 0, 0x30, 0x39};
    memcpy(exp.image + 8 * 256, v, 5);
    exp.length = 8 * 257;
    Decoder c({{"i", kInteger, 4, 0}});
    c.expdict = &exp;
    ASSERT_EQ(c.decode({2, 0x10, 0x00}, MVU_TS_COMPLETE | MVU_TS_COMPRESSED | MVU_TS_OWNED), 0) << log();
    EXPECT_EQ(c.num<int32_t>(0), 12345);
    EXPECT_EQ(c.decode({2, 0xFF, 0xF0}, MVU_TS_COMPLETE | MVU_TS_COMPRESSED), -1);
    EXPECT_EQ(count_in_log("Compressed row 0x101 of partition 0x100005 is damaged"), 1u) << log();
    row_dict_release(&exp);
}

TEST(ColumnWidths, StoredWidthsAndRowOffsetSteps)
{
    uint8_t count[2] = {0, 7};
    struct W {
        int16_t type, length;
        int32_t width, step;
    } cases[] = {
        {kChar, 7, 7, 7},          {kSmallint, 2, 2, 2},       {kDecimal, kDec8_2, 5, 5},
        {kDecimal, (9 << 8) | 3, 6, 6}, {kDatetime, kQualYearToSecond, 8, 8}, {kByte, 56, 56, 56},
        {kText, 56, 56, 56},       {kVarchar, (3 << 8) | 20, 1, 21}, {kLvarchar, 100, 9, 103},
        {kBoolean, 1, 2, 2},       {kInt8, 10, 10, 10},        {kBigint, 8, 8, 8},
        {-1, 4, 4, 4},
    };
    for (const W &w : cases) {
        SCOPED_TRACE(w.type);
        EXPECT_EQ(mvu_column_stored_width(w.type, w.length, count, 2, 0), w.width);
        EXPECT_EQ(mvu_column_offset_step(w.type, w.length, 0), w.step);
    }
    /* Counts that are not inside the row ask for their own bytes. */
    EXPECT_EQ(mvu_column_stored_width(kVarchar, 10, nullptr, 0, 0), 1);
    EXPECT_EQ(mvu_column_stored_width(kLvarchar, 10, count, 1, 0), 2);
    int16_t ind = 5;
    uint8_t ff[4] = {0xff, 0xff, 0xff, 0xff};
    mvu_load_smallfloat(ff, &ind);
    EXPECT_EQ(ind, 1);
    Bytes desc = blob_desc(1234, 0x10203, 0x1001, 77, 0x2a);
    blob_desc_t bd;
    mvu_blob_desc_from_row(desc.data(), &bd);
    EXPECT_EQ(bd.f16a[1], 0x2a);
    EXPECT_EQ(bd.f32a[3], 1234);
    EXPECT_EQ(bd.f32a[4], 0x10203);
    EXPECT_EQ(bd.f16b[3], 0x1001);
    EXPECT_EQ(bd.f32b[3], 77);
    uint8_t back[56];
    mvu_blob_desc_to_row(&bd, back);
    EXPECT_EQ(memcmp(back, desc.data(), 56), 0);
}


/* A smart-blob value is recorded for its own restore; until that restore
** exists the record is refused and the row fails. */
TEST_F(ColumnDecode, SmartBlobValueRecordNeedsTheWorkDatabase)
{
    /* No server here: the request cannot be recorded, and the column
    ** fails. */
    Decoder d({{"sb", kUdtFixed, 72, 10}});
    Bytes row = cat({{0, 0, 0, 0}, Bytes(72, 0x11)});
    EXPECT_EQ(d.decode(row), -1);
    EXPECT_EQ(count_in_log("Unable to connect to dizazevo."), 1u) << log();
    EXPECT_EQ(count_in_log("Failed to save Smart Blob handle"), 1u) << log();
    /* The handle is copied into the value slot of an external target. */
    EXPECT_EQ(memcmp(d.value(0), Bytes(72, 0x11).data(), 72), 0);
}

/* A compressed BYTE value: its declared size is checked against what its
** compressed bytes can give before a buffer of that size is allocated, and
** its column's dictionary must be there, and damaged codes fail it. The blob piece comes from the in-memory store of the row path. */
TEST_F(ColumnDecode, CompressedBlobSizeBoundedBeforeAllocation)
{
    mvumem::clear();
    mvu_set_piece_store(&mvumem::k_store);
    mvu_tuple_t piece{};
    piece.ptnum = 0x100006;
    piece.rowid = 0x201;
    piece.flags = 11;
    piece.state = MVU_TS_COMPLETE;
    uint8_t bytes[5] = {2, 0, 1, 0, 2};
    piece.data = bytes;
    piece.length = 5;
    ASSERT_EQ(mvumem::insert_tuple(&piece), 0);
    arc_blob_dict_t dict{};
    dict.coloffset = 4;
    struct Case {
        const char *what;
        Bytes desc;
        bool with_dict;
        const char *logged;
    } cases[] = {
        {"size above 10 x 5 + 15", blob_desc(66, 0x201, MVU_BD_COMPRESSED, 5, 4), true,
         "Uncompressed blob overflow for partition 0x100006"},
        {"negative size", blob_desc(-1, 0x201, MVU_BD_COMPRESSED, 5, 4), true,
         "Uncompressed blob overflow for partition 0x100006"},
        {"size within the bound, a torn code", blob_desc(65, 0x201, MVU_BD_COMPRESSED, 5, 4), true,
         "Compressed row 0x201 of partition 0x100006 is damaged"},
        {"no dictionary of the column", blob_desc(65, 0x201, MVU_BD_COMPRESSED, 5, 8), true,
         "Cannot find compress dictionary for partition 0x100006, blob (col offset) 8"},
        {"compressed length above the piece", blob_desc(65, 0x201, MVU_BD_COMPRESSED, 6, 4), true,
         "Blob compress size not match for blob at rowid = 0x201, cmp_len = 6 : tup_len = 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        msg_log_close();
        remove(msglog.c_str());
        Decoder d({{"b", kByte, 56, 0}}, {}, 1);
        d.blobs[0].ptnum = 0x100006;
        d.blobdicts = c.with_dict ? &dict : nullptr;
        EXPECT_EQ(d.decode(c.desc), -1);
        EXPECT_EQ(count_in_log(c.logged), 1u) << log();
    }
    mvu_set_piece_store(nullptr);
    mvumem::clear();
}

/* ---- through the test server ---- */

class ColumnLoad : public MvuSql
{
  public:
    void SetUp() override
    {
        MvuSql::SetUp();
        if (HasFatalFailure()) return;
        arc_flags &= ~ARC_F_LOGICAL;
        ASSERT_NO_FATAL_FAILURE(create_db("logged", "with log"));
        /* The work tables are made first on the admin connection, as the
        ** name interface's set-up makes them before any table is opened:
        ** a target's connection then never reads the work database inside
        ** its transaction before they exist (which earlier cases of this
        ** process would otherwise decide, through the admin connection they
        ** left behind). */
        mvu_sqlcache_reset();
        ASSERT_EQ(mvu_admin_set_connection(), 0) << log();
        ASSERT_EQ(MVU_SQLSetupCache(nullptr), 0) << log();
        ASSERT_EQ(mvu_sqlcache_created(), 1);
    }
    void ready(Target &t)
    {
        ASSERT_EQ(MVU_SQLGetConnection(t.p()), 0) << log();
        ASSERT_EQ(MVU_SQLSetupPhys(t.p(), 0), 0) << log() << ::testing::PrintToString(statements());
        ASSERT_EQ(MVU_SQLOpen(t.p()), 0) << log();
        ASSERT_EQ(MVU_SQLSetupSQLDA(t.p()), 0) << log();
    }
    /* Stores a whole partition-blob piece of partition 0x200007 in the
    ** work table. */
    void store_blob_piece(uint32_t rowid, const char *data, size_t length)
    {
        mvu_tuple_t piece{};
        piece.ptnum = 0x200007;
        piece.rowid = rowid;
        piece.flags = 11;
        piece.state = MVU_TS_COMPLETE;
        piece.data = reinterpret_cast<uint8_t *>(const_cast<char *>(data));
        piece.length = (int32_t)length;
        ASSERT_EQ(MVU_SQLInsertTuple(&piece), 0) << log();
    }
    /* Decodes bytes as row rowid of partition 0x100005 into t's SQLDA. */
    int decode(Target &t, const Bytes &bytes, uint32_t rowid, mvu_tuple_t *out = nullptr)
    {
        mvu_tuple_t row{};
        row.ptnum = 0x100005;
        row.rowid = rowid;
        row.chunk = 3;
        row.page = 40;
        row.flags = 1;
        row.state = MVU_TS_COMPLETE;
        row.data = static_cast<uint8_t *>(malloc(bytes.size()));
        memcpy(row.data, bytes.data(), bytes.size());
        row.length = (int32_t)bytes.size();
        int rc = MVU_ProcessTuple(t.p(), &row);
        free(row.data);
        row.data = nullptr;
        if (out != nullptr) *out = row;
        return rc;
    }
};

/* Every SQL type of a source row, stored form to the target's file. */
TEST_F(ColumnLoad, EveryTypeLoadedAndReadBack)
{
    const std::vector<Col> cols = {
        {"c", kChar, 5, 0},      {"nc", kNchar, 4, 0},         {"s", kSmallint, 2, 0},  {"i", kInteger, 4, 0},
        {"se", kSerial, 4, 0},   {"d", kDate, 4, 0},           {"f", kFloat, 8, 0},     {"sf", kSmallfloat, 4, 0},
        {"de", kDecimal, kDec8_2, 0}, {"mo", kMoney, kDec8_2, 0}, {"dt", kDatetime, kQualYearToSecond, 0},
        {"iv", kInterval, kQualDayToSecond, 0}, {"v", kVarchar, 10, 0}, {"nv", kNvarchar, 10, 0},
        {"i8", kInt8, 10, 0},    {"lv", kLvarchar, 20, 0}, {"bo", kBoolean, 1, 0}, {"bi", kBigint, 8, 0},
    };
    Target t(1, "logged", 100, nullptr, "alltypes", cols,
             "create table alltypes (c char(5), nc nchar(4), s smallint, i integer, se serial, d date, f float, "
             "sf smallfloat, de decimal(8,2), mo money(8,2), dt datetime year to second, iv interval day to second, "
             "v varchar(10), nv nvarchar(10), i8 int8, lv lvarchar(20), bo boolean, bi bigint)");
    ASSERT_NO_FATAL_FAILURE(ready(t));
    const Bytes values = cat({text("ab   "), text("xyz "), be16(-2), be32(123456), be32(7), be32(45000),
                              host_double(2.5), host_float(1.5f), packed_dec("12.34", kDec8_2),
                              packed_dec("-5.5", kDec8_2), packed_dtime("2024-03-05 10:07:09", kQualYearToSecond),
                              packed_dec("0", kQualDayToSecond), varchar("hello"), varchar(""),
                              int8_form(-9000000000LL), lvarchar("long text"), {0, 1}, be64(5000000000LL)});
    const Bytes nulls = cat({Bytes(5, 0), Bytes(4, 0), be16(0x8000), be32(INT32_MIN), be32(10), be32(INT32_MIN),
                             Bytes(8, 0xff), Bytes(4, 0xff), packed_null(kDec8_2), packed_null(kDec8_2),
                             packed_null(kQualYearToSecond), packed_null(kQualDayToSecond), {1, 0}, {1, 0},
                             Bytes(10, 0), {0, 1, 1}, {1, 0}, be64(INT64_MIN)});
    ASSERT_EQ(decode(t, values, 0x101), 0) << log();
    ASSERT_EQ(MVU_SQLNext(t.p()), 0) << log();
    ASSERT_EQ(decode(t, nulls, 0x102), 0) << log();
    for (int k = 0; k < (int)cols.size(); k++) {
        bool serial = cols[(size_t)k].type == kSerial;
        EXPECT_EQ(*mvu_get_sqlind(t.p(), k), serial ? 0 : -1) << cols[(size_t)k].name;
    }
    ASSERT_EQ(MVU_SQLNext(t.p()), 0) << log();
    ASSERT_EQ(MVU_SQLClose(t.p()), 0) << log();
    std::string q = "select ";
    for (size_t k = 0; k < cols.size(); k++)
        q += std::string(k ? "||'|'||" : "") + "coalesce(" + cols[k].name + ",'NULL')";
    q += " from alltypes order by se";
    EXPECT_EQ(rows("logged", q),
              "ab|xyz|-2|123456|7|2023-03-16|2.5|1.5|12.34|-5.50|2024-03-05 10:07:09|00 00:00:00|hello||"
              "-9000000000|long text|1|5000000000,"
              "NULL|NULL|NULL|NULL|10|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL");
    /* The other serial types, a table each. */
    const struct {
        Col col;
        const char *create;
        Bytes stored;
    } serials[] = {
        {{"s8", kSerial8, 10, 0}, "create table ser8 (s8 serial8)", int8_form(-8000000000LL)},
        {{"bs", kBigserial, 8, 0}, "create table bser (bs bigserial)", be64(7000000000LL)},
    };
    int n = 2;
    for (auto &c : serials) {
        std::string name = std::string(c.create).substr(13, 4);
        Target st(n, "logged", 100, nullptr, name.c_str(), {c.col}, c.create);
        ASSERT_NO_FATAL_FAILURE(ready(st));
        ASSERT_EQ(decode(st, c.stored, 0x100u + (uint32_t)n++), 0) << log();
        ASSERT_EQ(MVU_SQLNext(st.p()), 0) << log();
        ASSERT_EQ(MVU_SQLClose(st.p()), 0) << log();
    }
    EXPECT_EQ(rows("logged", "select s8 from ser8"), "-8000000000");
    EXPECT_EQ(rows("logged", "select bs from bser"), "7000000000");
}

/* BYTE and TEXT values from the piece cache: both slots filled and the
** locators over the pieces' bytes, the pieces and their requests deleted
** once the row is delivered; a row whose blob has not arrived is stored
** with a request and is not ready. */
TEST_F(ColumnLoad, BlobsFromThePieceCache)
{
    ASSERT_NO_FATAL_FAILURE(create_db("plain", ""));
    Decoder d({{"i", kInteger, 4, 0}, {"b", kByte, 56, 0}, {"x", kText, 56, 0}}, {}, 2);
    d.h.ah_number = 1;
    ASSERT_EQ(MVU_CreateObject(&d.h.ah_dstobj, kServer, "plain", nullptr, "blobs"), 0);
    std::unique_ptr<mvu_object_t *, void (*)(mvu_object_t **)> keep(&d.h.ah_dstobj, MVU_DestroyObject);
    ASSERT_EQ(MVU_SQLGetConnection(&d.h), 0) << log();
    ASSERT_EQ(MVU_SQLSetupCache(&d.h), 0) << log();
    d.blobs[0].ptnum = 0x200007;
    const char *datas[2] = {"hello blob", "some text"};
    for (int k = 0; k < 2; k++) {
        ASSERT_NO_FATAL_FAILURE(store_blob_piece(0x301u + (uint32_t)k, datas[k], strlen(datas[k])));
        mvu_request_t r{};
        r.sm_ptnum = 0x200007;
        r.sm_rowid = 0x300;
        r.sm_flags = 2;
        r.rq_ptnum = 0x200007;
        r.rq_rowid = 0x301u + (uint32_t)k;
        ASSERT_EQ(MVU_SQLInsertRequest(&r), 0) << log();
    }
    ASSERT_EQ(d.decode(cat({be32(1), blob_desc(10, 0x301, 0), blob_desc(9, 0x302, 0)})), 0) << log();
    EXPECT_TRUE(d.row.state & MVU_TS_READY);
    for (int k = 0; k < 2; k++) {
        loc_t l;
        memcpy(&l, d.value(k + 1), sizeof l);
        EXPECT_EQ(d.ind(k + 1), 0);
        EXPECT_EQ(l.kind, LOC_MEMORY);
        EXPECT_EQ(l.blob_type, k == 0 ? kByte : kText);
        ASSERT_EQ(l.value_size, (int32_t)strlen(datas[k]));
        EXPECT_EQ(std::string(l.mem_buffer, (size_t)l.value_size), datas[k]);
        EXPECT_EQ((void *)l.mem_buffer, (void *)d.blobs[(size_t)k].data);
    }
    ASSERT_EQ(MVU_ClearPBLOBList(&d.h), 0) << log();
    EXPECT_EQ(d.blobs[0].data, nullptr);
    EXPECT_EQ(d.blobs[1].data, nullptr);
    EXPECT_EQ(rows("dizazevo", "select count(*) from mvu_tuple"), "0");
    EXPECT_EQ(rows("dizazevo", "select count(*) from mvu_request"), "0");

    /* The blob is not there: the row is stored and waits for it. */
    ASSERT_EQ(d.decode(cat({be32(2), blob_desc(10, 0x3a0, 0), blob_desc(0, 0, 0)})), 0) << log();
    EXPECT_FALSE(d.row.state & MVU_TS_READY);
    EXPECT_TRUE(d.row.state & MVU_TS_STORED);
    EXPECT_EQ(rows("dizazevo", "select at_ptnum||'/'||at_rowid||'/'||at_flags||'/'||hex(at_tuple) from mvu_tuple"),
              std::to_string(0x100005) + "/" + std::to_string(0x101) + "/1/00000002" + Bytes2hex(blob_desc(10, 0x3a0, 0)) +
                  Bytes2hex(blob_desc(0, 0, 0)));
    EXPECT_EQ(rows("dizazevo", "select ar_rqptnum||'/'||ar_rqrowid||'/'||ar_smrowid||'/'||ar_smflags from mvu_request"),
              std::to_string(0x200007) + "/" + std::to_string(0x3a0) + "/" + std::to_string(0x101) + "/1");
}

/* A row with a BYTE and a TEXT value from the piece cache is PUT through
** the insert cursor and lands whole in the target's file (the values go as
** locators of the described SQL types BYTE and TEXT); its pieces and their
** requests are gone once it is delivered. */
TEST_F(ColumnLoad, BlobRowPutIntoTarget)
{
    const std::vector<Col> cols = {{"i", kInteger, 4, 0}, {"b", kByte, 56, 0}, {"x", kText, 56, 0}};
    Target t(1, "logged", 100, nullptr, "bt", cols, "create table bt (i integer, b byte, x text)");
    ASSERT_NO_FATAL_FAILURE(ready(t));
    std::vector<mvu_tuple_t> slots(2);
    t->ah_blobcount = 2;
    t->ah_blobs = slots.data();
    slots[0].ptnum = 0x200007;
    std::string bytes(5000, '\0');
    for (size_t k = 0; k < bytes.size(); k++) bytes[k] = (char)(k * 7 + 3);
    const std::string text = "a text value";
    const std::string *datas[2] = {&bytes, &text};
    for (int k = 0; k < 2; k++)
        ASSERT_NO_FATAL_FAILURE(store_blob_piece(0x301u + (uint32_t)k, datas[k]->data(), datas[k]->size()));
    mvu_tuple_t row{};
    ASSERT_EQ(decode(t, cat({be32(9), blob_desc((int32_t)bytes.size(), 0x301, 0), blob_desc((int32_t)text.size(), 0x302, 0)}),
                     0x101, &row),
              0)
        << log();
    EXPECT_TRUE(row.state & MVU_TS_READY);
    ASSERT_EQ(MVU_SQLNext(t.p()), 0) << log();
    ASSERT_EQ(MVU_ClearPBLOBList(t.p()), 0) << log();
    ASSERT_EQ(MVU_SQLClose(t.p()), 0) << log();
    t->ah_blobs = nullptr;
    std::string hex;
    for (unsigned char c : bytes) {
        char two[3];
        snprintf(two, sizeof two, "%02X", c);
        hex += two;
    }
    EXPECT_EQ(rows("logged", "select i||'|'||hex(b)||'|'||x from bt"), "9|" + hex + "|" + text);
    EXPECT_EQ(rows("dizazevo", "select count(*) from mvu_tuple"), "0");
}

} // namespace
