/*
** External output files: rows decoded by MVU_ProcessTuple from stored row
** images into the handle's SQLDA, written by mvu_external_write into real
** files of a temp dir (raw and delimited, a target whose column order
** differs, an existing longer file, /dev/full), and the files compared
** byte for byte with records written here from the formats' layouts.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_column.h"
#include "kesprit/morvist/tablerestore/mvu_external.h"
#include "kesprit/morvist/tablerestore/tests/mvu_target_fixture.h"
#include "oslib/nt_filio.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/stmt/qrv_api.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/types/rt_types.h"
#include "testsupport/trv_test.h"

namespace
{

using namespace mvusql;
using Bytes = std::vector<uint8_t>;

constexpr int16_t kChar = 0, kSmallint = 1, kInteger = 2, kByte = 11, kText = 12, kVarchar = 13, kLvarchar = 43,
                  kBoolean = 45;

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes be16(int v) { return {(uint8_t)(v >> 8), (uint8_t)v}; }
Bytes be32(int64_t v) { return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; }
/* A BYTE/TEXT descriptor: NULL (flag 1) or a value in the table (0). */
Bytes blob_desc(bool null)
{
    Bytes b(56, 0);
    b[39] = null ? 1 : 0;
    return b;
}

/* A handle writing an external target of the given columns from a source
** of the given columns; map: per source column, its target column number
** (0: not mapped). */
struct External {
    mvu_handle_t h{};
    mvu_table_t *src = nullptr, *dst = nullptr;
    std::vector<mvu_colmap_t> map;
    sqlda da{};
    std::vector<sqlvar> vars;
    std::vector<int16_t> inds;
    std::vector<mvu_tuple_t> blobs;
    mvu_external_t ext{};
    mvu_command_t cmd{};
    std::string path;

    External(const std::vector<Col> &src_cols, const std::vector<Col> &dst_cols, const std::vector<int> &to,
             uint32_t format, const std::string &file)
        : path(file)
    {
        src = make_table("arch", nullptr, "src", src_cols, nullptr);
        dst = make_table("arch", nullptr, "ext", dst_cols, nullptr);
        dst->kind = MVU_TAB_EXTERNAL;
        for (size_t i = 0; i < src_cols.size(); i++) {
            if (to[i] == 0) continue;
            mvu_colmap_t m{};
            m.src_colno = (uint32_t)(i + 1);
            m.dst_colno = (uint32_t)to[i];
            snprintf(m.src_name, sizeof m.src_name, "%s", src_cols[i].name);
            snprintf(m.dst_name, sizeof m.dst_name, "%s", dst_cols[(size_t)to[i] - 1].name);
            map.push_back(m);
        }
        vars.resize(map.size());
        inds.resize(map.size());
        int nblobs = 0;
        for (size_t k = 0; k < map.size(); k++) {
            const Col &c = src_cols[map[k].src_colno - 1];
            sqlvar &v = vars[k];
            v.sqltype = c.type;
            v.sqllen = (uint16_t)c.length;
            if (c.type == kByte || c.type == kText) nblobs++;
            int32_t size = sql_type_mem_size(v.sqltype & 0xff, v.sqllen);
            v.sqlvalue = static_cast<char *>(calloc(1, (size_t)(size > 0 ? size : 1)));
            v.sqlnull = &inds[k];
        }
        da.sqld = (int16_t)vars.size();
        da.sqlvarp = vars.data();
        h.ah_outfd = -1;
        h.ah_srctab = src;
        h.ah_dsttab = dst;
        h.ah_colmap = map.data();
        h.ah_colmapsize = (int32_t)map.size();
        h.ah_sqlda = &da;
        h.ah_cmdflags = MVU_CMD_TO_EXTERNAL;
        blobs.resize((size_t)nblobs);
        h.ah_blobcount = nblobs;
        h.ah_blobs = nblobs > 0 ? blobs.data() : nullptr;
        h.ah_external.format = format;
        EXPECT_EQ(MVU_CreateDestColMap(&h), 0);
        ext.format = format;
        ext.file = const_cast<char *>(path.c_str());
        cmd.external = &ext;
    }
    ~External()
    {
        if (h.ah_outfd >= 0 || h.ah_outbuf != nullptr) RawClose(&h);
        mvu_pblob_release(&h);
        for (auto &v : vars) free(v.sqlvalue);
        free(h.ah_dstmap);
        free(h.ah_dstmap_sqlda);
        free(h.ah_dstmap_src);
        free_table(src);
        free_table(dst);
    }
    int open()
    {
        mvu_set_delimiter();
        return RawOpen(&h, &cmd);
    }
    /* Decodes the stored row (an exact-size copy) into the SQLDA, sets the
    ** BYTE/TEXT values given (by SQLDA index), and writes its record. */
    int write(const Bytes &stored, const std::vector<std::pair<int, Bytes>> &blob_values = {})
    {
        uint8_t *copy = static_cast<uint8_t *>(malloc(stored.empty() ? 1 : stored.size()));
        if (!stored.empty()) memcpy(copy, stored.data(), stored.size());
        mvu_tuple_t row{};
        row.ptnum = 0x100005;
        row.rowid = 0x101;
        row.flags = 1;
        row.state = MVU_TS_COMPLETE;
        row.data = copy;
        row.length = (int32_t)stored.size();
        row.maxsize = 4096;
        int rc = MVU_ProcessTuple(&h, &row);
        std::vector<Bytes> keep;
        keep.reserve(blob_values.size());
        for (const auto &bv : blob_values) {
            keep.push_back(bv.second);
            loc_t *loc = reinterpret_cast<loc_t *>(vars[(size_t)bv.first].sqlvalue);
            loc->kind = LOC_MEMORY;
            loc->mem_buffer = reinterpret_cast<char *>(keep.back().data());
            loc->mem_size = (int32_t)keep.back().size();
            loc->value_size = (int32_t)keep.back().size();
            loc->null_ind = 0;
            inds[(size_t)bv.first] = 0;
        }
        if (rc == 0) rc = mvu_external_write(&h, &row);
        free(row.data);
        return rc;
    }
    int close() { return MVU_ExternalClose(&h); }
};

class ExternalFile : public ::testing::Test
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
        unsetenv("DBDELIMITER");
    }
    void TearDown() override
    {
        msg_log_close();
        unsetenv("DBDELIMITER");
    }
    std::string log()
    {
        msg_log_close();
        return trvtest::file_exists(msglog) ? trvtest::read_file(msglog) : std::string();
    }
    Bytes file(const std::string &name)
    {
        std::string s = trvtest::read_file(dir.file(name));
        return Bytes(s.begin(), s.end());
    }
};

const std::vector<Col> kDelimCols = {{"i", kInteger, 4, 0}, {"c", kChar, 5, 0},     {"v", kVarchar, 10, 0},
                                     {"b", kByte, 56, 0},   {"t", kText, 56, 0},    {"s", kSmallint, 2, 0},
                                     {"bo", kBoolean, 1, 0}};

Bytes delim_full_row()
{
    return be32(7) + text("ab   ") + Bytes{7} + text("a|b\\c\nd") + blob_desc(false) + blob_desc(false) + be16(-3) +
           Bytes{0, 1};
}

Bytes delim_null_row()
{
    return be32(0x80000000LL) + text("     ") + Bytes{0} + blob_desc(true) + blob_desc(true) + be16(0x8000) +
           Bytes{1, 0};
}

TEST_F(ExternalFile, DelimitedRowsWithTheDefaultDelimiter)
{
    External e(kDelimCols, kDelimCols, {1, 2, 3, 4, 5, 6, 7}, MVU_TAB_DELIMITED, dir.file("out.unl"));
    ASSERT_EQ(e.open(), 0) << log();
    ASSERT_EQ(e.write(delim_full_row(), {{3, Bytes{0x00, 0xAB}}, {4, text("t|x\\")}}), 0) << log();
    ASSERT_EQ(e.write(delim_null_row()), 0) << log();
    /* A VARCHAR of ten delimiters: twenty characters and the delimiter. */
    Bytes all = be32(1) + text("x    ") + Bytes{10} + text("||||||||||") + blob_desc(true) + blob_desc(true) +
                be16(1) + Bytes{0, 0};
    ASSERT_EQ(e.write(all), 0) << log();
    EXPECT_EQ(e.close(), 0) << log();
    EXPECT_EQ(e.h.ah_rows_delivered, 3);
    std::string want = "7|ab|a\\|b\\\\c\\\nd|00AB|t\\|x\\\\|-3|t|\n"
                       "| |\\ |||||\n"
                       "1|x|\\|\\|\\|\\|\\|\\|\\|\\|\\|\\||||1|f|\n";
    EXPECT_EQ(file("out.unl"), text(want));
}

TEST_F(ExternalFile, DelimiterFromDbdelimiterAndUnfilledColumns)
{
    setenv("DBDELIMITER", ",x", 1);
    /* The target has a column no source column fills (3). */
    std::vector<Col> dst = {{"i", kInteger, 4, 0}, {"c", kChar, 5, 0}, {"extra", kInteger, 4, 0}};
    External e({{"i", kInteger, 4, 0}, {"c", kChar, 5, 0}}, dst, {1, 2}, MVU_TAB_DELIMITED, dir.file("comma.unl"));
    ASSERT_EQ(e.open(), 0) << log();
    ASSERT_EQ(e.write(be32(42) + text("a,b  ")), 0) << log();
    EXPECT_EQ(e.close(), 0);
    EXPECT_EQ(file("comma.unl"), text("42,a\\,b,,\n"));
}

const std::vector<Col> kRawCols = {{"i", kInteger, 4, 0}, {"v", kVarchar, 10, 0}, {"b", kByte, 56, 0},
                                   {"c", kChar, 3, 0}};

TEST_F(ExternalFile, RawRecordsAndTheirBlobData)
{
    std::string path = dir.file("out.raw");
    /* An existing longer file ends where the new output ends. */
    trvtest::write_file(path, std::string(500, 'Z'));
    External e(kRawCols, kRawCols, {1, 2, 3, 4}, MVU_TAB_RAW, path);
    ASSERT_EQ(e.open(), 0) << log();
    ASSERT_EQ(e.write(be32(5) + Bytes{3} + text("abc") + blob_desc(false) + text("xyz"), {{2, Bytes{0x00, 0xAB}}}), 0)
        << log();
    ASSERT_EQ(e.write(be32(6) + Bytes{0} + blob_desc(true) + text("pqr")), 0) << log();
    EXPECT_EQ(e.close(), 0) << log();
    Bytes want = be32(5) + Bytes{3, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0} + be32(2) + text("xyz") + Bytes{0x00, 0xAB} +
                 be32(6) + Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0} + Bytes{0xFF, 0xFF, 0xFF, 0xFF} + text("pqr");
    EXPECT_EQ(file("out.raw"), want);
}

TEST_F(ExternalFile, RawTargetInAnotherColumnOrder)
{
    std::vector<Col> dst = {{"c", kChar, 3, 0}, {"v", kVarchar, 10, 0}, {"i", kInteger, 4, 0}};
    External e(kRawCols, dst, {3, 2, 0, 1}, MVU_TAB_RAW, dir.file("order.raw"));
    ASSERT_TRUE(e.dst->attributes & MVU_ATTR_ORDER_DIFFERS);
    ASSERT_EQ(e.open(), 0) << log();
    ASSERT_EQ(e.write(be32(9) + Bytes{2} + text("hi") + blob_desc(true) + text("end")), 0) << log();
    EXPECT_EQ(e.close(), 0);
    Bytes want = text("end") + Bytes{2, 'h', 'i', 0, 0, 0, 0, 0, 0, 0, 0} + be32(9);
    EXPECT_EQ(file("order.raw"), want);
}

/* Rows whose columns do not lie inside the row, or whose VARCHAR count
** passes its maximum, fail and leave nothing in the file. */
TEST_F(ExternalFile, CorruptRowsFailWhole)
{
    std::vector<Col> cols = {{"i", kInteger, 4, 0}, {"v", kVarchar, 10, 0}, {"l", kLvarchar, 20, 0}};
    External e(cols, cols, {1, 2, 3}, MVU_TAB_RAW, dir.file("bad.raw"));
    ASSERT_EQ(e.open(), 0) << log();
    Bytes good = be32(1) + Bytes{1, 'a'} + be16(3) + Bytes{0, 'x', 'y'};
    ASSERT_EQ(e.write(good), 0) << log();
    struct Case {
        const char *what;
        Bytes row;
    } cases[] = {
        {"LVARCHAR length word past the row", be32(1) + Bytes{1, 'a'} + be16(30) + Bytes{0, 'x'}},
        {"LVARCHAR cut after its length word", be32(1) + Bytes{1, 'a'} + be16(3)},
        {"row ends inside the integer", Bytes{0, 0}},
    };
    for (const Case &c : cases) {
        mvu_tuple_t row{};
        Bytes copy = c.row;
        row.data = copy.data();
        row.length = (int32_t)copy.size();
        EXPECT_EQ(RawWrite(&e.h, &row), -1) << c.what;
    }
    /* A VARCHAR count above the maximum, written as it lies. */
    Bytes over = be32(1) + Bytes{11} + text("abcdefghijk") + be16(1) + Bytes{0};
    mvu_tuple_t row{};
    row.data = over.data();
    row.length = (int32_t)over.size();
    EXPECT_EQ(RawWrite(&e.h, &row), -1);
    EXPECT_NE(log().find("Corrupt column information"), std::string::npos);
    EXPECT_EQ(e.close(), 0);
    Bytes want = be32(1) + Bytes{1, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0} + be16(3) + Bytes{0, 'x', 'y'};
    EXPECT_EQ(file("bad.raw"), want);
}

/* A full device: with a small buffer the write-out fails inside a row; the
** row fails and is taken back, the records before it stay in the buffer
** once, and a later write-out gives each record exactly once. */
TEST_F(ExternalFile, FullDeviceFailsTheRowWithoutDoubledBytes)
{
    if (!trvtest::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::vector<Col> cols = {{"i", kInteger, 4, 0}, {"c", kChar, 20, 0}};
    External e(cols, cols, {1, 2}, MVU_TAB_DELIMITED, "/dev/full");
    ASSERT_EQ(e.open(), 0) << log();
    e.h.ah_outbuf = static_cast<uint8_t *>(malloc(50));
    e.h.ah_outbufsize = 50;
    e.h.ah_outpos = e.h.ah_outbuf;
    e.h.ah_outleft = 50;
    ASSERT_EQ(e.write(be32(1) + text("first record        ")), 0) << log();
    EXPECT_EQ(e.write(be32(2) + text("second record       ")), -1);
    EXPECT_NE(log().find("Failed to write data error "), std::string::npos) << log();
    EXPECT_EQ(e.h.ah_rows_delivered, 1);
    /* The same output moved to a real file: the first record once. */
    NT_close(e.h.ah_outfd);
    ASSERT_EQ(DebugOpen(&e.h.ah_outfd, dir.file("after.unl").c_str()), 0);
    ASSERT_EQ(e.write(be32(3) + text("third               ")), 0) << log();
    EXPECT_EQ(e.close(), 0);
    EXPECT_EQ(file("after.unl"), text("1|first record|\n3|third|\n"));
}

TEST_F(ExternalFile, OpenFailuresAndFormats)
{
    External e(kRawCols, kRawCols, {1, 2, 3, 4}, MVU_TAB_RAW, dir.file("missing/dir/out.raw"));
    EXPECT_EQ(e.open(), -1);
    EXPECT_EQ(e.h.ah_outfd, -1);
    EXPECT_NE(log().find("Cannot open file " + dir.file("missing/dir/out.raw") + " errno"), std::string::npos);
    e.h.ah_external.format = 0x100;
    EXPECT_EQ(e.close(), -1);
    mvu_tuple_t row{};
    EXPECT_EQ(mvu_external_write(&e.h, &row), -1);
    EXPECT_NE(log().find("Invalid format"), std::string::npos);
}

/* Values converted to text: DECIMAL, DATE, SMALLFLOAT. */
TEST_F(ExternalFile, DelimitedTextsOfConvertedTypes)
{
    std::vector<Col> cols = {{"d", 5, (8 << 8) | 2, 0}, {"dt", 7, 4, 0}, {"f", 4, 4, 0}};
    External e(cols, cols, {1, 2, 3}, MVU_TAB_DELIMITED, dir.file("types.unl"));
    ASSERT_EQ(e.open(), 0) << log();
    float f = 1.5f;
    Bytes ff(4);
    memcpy(ff.data(), &f, 4);
    Bytes row = Bytes{0xC1, 0x0C, 0x22, 0, 0} + be32(45292) + ff;
    ASSERT_EQ(e.write(row), 0) << log();
    EXPECT_EQ(e.close(), 0);
    std::string got = trvtest::read_file(dir.file("types.unl"));
    EXPECT_EQ(got, "12.34|01/02/2024|1.500000|\n") << got;
}

/* The direct DECIMAL text against the library's formatter: a table of
** values (negative, scale 0, trailing zeros, 32 digits, the exponent's
** ends) and a sweep of normal-form values from a fixed generator. Values
** the direct text leaves to the formatter (NULL, zero, not in normal
** form) say so. */
TEST_F(ExternalFile, DecimalTextIsTheFormattersText)
{
    std::vector<Col> cols = {{"d", 5, (32 << 8) | 255, 0}};
    External e(cols, cols, {1}, MVU_TAB_DELIMITED, dir.file("dec.unl"));
    ASSERT_EQ(e.open(), 0) << log(); /* looks at the locale's decimal point */
    auto formatter = [](const dec_t &v) {
        char field[201];
        EXPECT_EQ(qrv_dec_to_text(&v, field, 200, -1), 0);
        field[200] = 0;
        std::string t = field;
        return t.substr(0, t.find_last_not_of(' ') + 1);
    };
    auto direct = [](const dec_t &v) {
        char buf[1024];
        int32_t n = mvu_decimal_text(&v, buf);
        EXPECT_EQ(n < 0 || (size_t)n == strlen(buf), true);
        return n < 0 ? std::string("(formatter)") : std::string(buf);
    };
    /* Each value's text as a file shows it; "" where only the formatter's
    ** text is compared (long ones). */
    const std::pair<const char *, const char *> texts[] = {
        {"12.34", "12.34"}, {"-12.34", "-12.34"}, {"7", "7.0"}, {"-7", "-7.0"}, {"12.00", "12.0"},
        {"1200", "1200.0"}, {"0.05", "0.05"}, {"-0.001", "-0.001"}, {"0.5", "0.5"}, {"10.1", "10.1"},
        {"9.09", "9.09"}, {"99999999999999999999999999999999", "99999999999999999999999999999999.0"},
        {"-0.00000000000000000000000000000001", "-0.00000000000000000000000000000001"},
        {"12345678901234567890.123456789012", "12345678901234567890.123456789012"},
        {"1e120", ""}, {"-1e-120", ""}, {"123456789e100", ""}, {"1.23456789e-125", ""}};
    for (const auto &[t, shown] : texts) {
        SCOPED_TRACE(t);
        dec_t v{};
        ASSERT_EQ(qrv_dec_from_text(t, (int32_t)strlen(t), &v), 0);
        EXPECT_EQ(direct(v), formatter(v));
        if (*shown) { EXPECT_EQ(direct(v), shown); }
    }
    dec_t v{};
    v.sign = DEC_NULL_SIGN;
    EXPECT_EQ(direct(v), "(formatter)");
    ASSERT_EQ(qrv_dec_from_text("0", 1, &v), 0);
    EXPECT_EQ(direct(v), "(formatter)");
    v.sign = 1;
    v.exponent = 1;
    v.ndigits = 2;
    v.digits[0] = 5;
    v.digits[1] = 0; /* a last pair of 0: not normal form */
    EXPECT_EQ(direct(v), "(formatter)");
    uint32_t x = 12345;
    auto next = [&x](uint32_t mod) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % mod;
    };
    for (int k = 0; k < 20000; k++) {
        dec_t r{};
        r.sign = (int16_t)next(2);
        r.ndigits = (int16_t)(1 + next(DEC_MAX_PAIRS));
        r.exponent = (int16_t)((int32_t)next(DEC_MAX_EXP - DEC_MIN_EXP + 1) + DEC_MIN_EXP);
        if (k % 2) r.exponent = (int16_t)((int32_t)next(24) - 8); /* the usual scales */
        for (int i = 0; i < r.ndigits; i++) r.digits[i] = (uint8_t)next(100);
        if (r.digits[0] == 0) r.digits[0] = (uint8_t)(1 + next(99));
        if (r.digits[r.ndigits - 1] == 0) r.digits[r.ndigits - 1] = (uint8_t)(1 + next(99));
        ASSERT_EQ(direct(r), formatter(r)) << k;
    }
    /* Any 22 bytes (a value from a damaged row): the formatter's case, or
    ** a text inside the 200 bytes. */
    for (int k = 0; k < 20000; k++) {
        dec_t r;
        uint8_t *raw = reinterpret_cast<uint8_t *>(&r);
        for (size_t i = 0; i < sizeof r; i++) raw[i] = (uint8_t)next(256);
        if (k % 2) r.ndigits = (int16_t)((int32_t)next(40) - 10);
        char buf[1024];
        int32_t n = mvu_decimal_text(&r, buf);
        ASSERT_TRUE(n == -1 || (n > 0 && n < 200 && (size_t)n == strlen(buf))) << k << " " << n;
    }
}

/* A client whose decimal point is a comma (a new process with DBMONEY
** "$,"): every DECIMAL text is the formatter's, in the file too. */
TEST_F(ExternalFile, DecimalTextOfACommaPointIsTheFormatters)
{
    std::vector<Col> d82 = {{"d", 5, (8 << 8) | 2, 0}};
    trvtest::ChildResult c = trvtest::run_in_new_process(
        [&] {
            std::string path = dir.file("comma.unl");
            External ce(d82, d82, {1}, MVU_TAB_DELIMITED, path);
            if (ce.open() != 0) return 2;
            dec_t d{};
            if (qrv_dec_from_text("12,34", 5, &d) != 0) return 3;
            char buf[1024];
            if (mvu_decimal_text(&d, buf) != -1) return 4;
            if (ce.write(Bytes{0xC1, 0x0C, 0x22, 0, 0}) != 0 || ce.close() != 0) return 5;
            return trvtest::read_file(path) == "12,34|\n" ? 0 : 6;
        },
        {{"DBMONEY", "$,"}});
    EXPECT_EQ(c.status, 0) << c.out << c.err;
}

/* raw_column_length and the nominal offset it advances. */
TEST(RawColumnLength, ByType)
{
    struct Case {
        int16_t type, length;
        Bytes bytes;
        int32_t len;
        uint32_t step;
    } cases[] = {
        {kByte, 56, {}, 56, 56},
        {5, (8 << 8) | 2, {}, 5, 5},        /* DECIMAL(8,2) */
        {10, 0x0E0A, {}, 8, 8},              /* DATETIME YEAR TO SECOND: 14 digits */
        {kVarchar, 10, {3}, 4, 11},
        {kLvarchar, 100, {0, 5}, 7, 7},
        {kBoolean, 1, {}, 2, 2},
        {kInteger, 4, {}, 4, 4},
        {41, 72, {}, 76, 76},               /* opaque at offset 0: 4 bytes of padding */
    };
    for (const Case &c : cases) {
        uint32_t nominal = 0;
        EXPECT_EQ(raw_column_length(c.type, c.length, c.bytes.data(), (int32_t)c.bytes.size(), &nominal), c.len)
            << c.type;
        EXPECT_EQ(nominal, c.step) << c.type;
    }
    uint32_t nominal = 0;
    EXPECT_EQ(raw_column_length(kLvarchar, 100, Bytes{0}.data(), 1, &nominal), -1);
}

} // namespace
