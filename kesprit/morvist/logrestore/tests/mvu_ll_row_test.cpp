/*
** Row images of the logical restore: the stored form of every column type
** as exact bytes, the row cursor checked before a column is written, and,
** against the test server, rows read back by their tracking values into
** the update select's descriptor area (values in the source's types, a
** missing row, columns the target does not carry) and the before images of
** BYTE values.
*/
#include "kesprit/morvist/logrestore/tests/ll_table_fixture.h"

#include <cstring>

#include "kesprit/morvist/logrestore/ll_table.h"
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"
#include "kesprit/morvist/tablerestore/mvu_column.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/stmt/qrv_api.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_int8.h"

namespace
{

using namespace mvusql;

// The same codes go into CompressColumn, the mvu_column_t arrays and the sqlvar entries, so a
// wrong number here changes the case under test in each of them.
constexpr int16_t kChar = 0, kSmallint = 1, kInteger = 2, kFloat = 3, kDecimal = 5, kDate = 7, kMoney = 8,
                  kDatetime = 10, kByte = 11, kInterval = 14, kVarchar = 13, kInt8 = 17, kUdtFixed = 41,
                  kLvarchar = 43, kBoolean = 45, kBigint = 52;

// Gives two lowercase digits per byte, high half first, in memory order, so an expected string
// reads as the row lies in storage: the bytes 00 00 01 02 give "00000102". A length of 0 gives an
// empty string.
std::string hex(const uint8_t *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Copies the value as the host holds it, byte order and padding included, which is how
// CompressColumn takes its input. T must be trivially copyable. The stored form can differ from
// these bytes: 258 is expected as 00 00 01 02 even where the host keeps the low byte first.
template <typename T> std::vector<char> bytes_of(const T &v)
{
    std::vector<char> b(sizeof v);
    memcpy(b.data(), &v, sizeof v);
    return b;
}

// Builds a decimal from base-100 digits, with the exponent counting the pairs before the point:
// dec(1, {1, 50}) is 1.5 and dec(4, {20, 24, 1, 15}) is 20240115. The pairs are copied without a
// bounds check, so there must be no more of them than d.digits holds.
dec_t dec(int16_t exponent, std::vector<uint8_t> pairs, int16_t sign = 1)
{
    dec_t d{};
    d.exponent = exponent;
    d.sign = sign;
    d.ndigits = (int16_t)pairs.size();
    memcpy(d.digits, pairs.data(), pairs.size());
    return d;
}

/* A log of its own for the cases without a server. */
class StoredForm : public ::testing::Test
{
  public:
    trvtest::TempDir dir;
    std::string msglog;
    void SetUp() override
    {
        msglog = dir.file("debug.out");
        msg_set_log_path(msglog.c_str());
        debug_reset();
    }
    void TearDown() override { msg_log_close(); }
    // Closes the log before reading it, so that the messages written so far are in the file.
    // Without a file the result is an empty string, which lets a search fail as an ordinary
    // expectation.
    std::string log()
    {
        msg_log_close();
        return trvtest::file_exists(msglog) ? trvtest::read_file(msglog) : std::string();
    }
};

// One call of CompressColumn with its expected outcome. A null bytes pointer selects the refusal
// checks, and message is then looked for in the log. The pointers are borrowed, so strings built
// at run time must outlive the table of cases.
struct FormCase {
    const char *what;
    int16_t type;
    int16_t length;
    // The column's start within the row. It matters for the opaque type, whose padding depends on
    // it.
    int32_t offset;
    // When empty, CompressColumn is given a null pointer, as in the NULL cases that must not need
    // a value.
    std::vector<char> value;
    int16_t indicator;
    const char *bytes;   /* the stored form, or null: refused */
    const char *message; /* the refusal's message */
};

TEST_F(StoredForm, EveryTypeAsExactBytes)
{
    loc_t blob{};
    blob.value_size = 3;
    dtime_t day{};
    day.dt_qualifier = 0x804;
    // The pairs 20, 24, 1, 15 stand for 2024-01-15 and come out as 14 18 01 0f behind the lead
    // byte c4.
    day.dt_value = dec(4, {20, 24, 1, 15});
    // The stored form puts the trailing 1 first: 0001, then 00000005, then 00000000. A NULL has
    // zeros throughout, so those first two bytes tell it from a value.
    qrv_int8_t five{5, 0, 1};
    dec_t bad = dec(1, {1});
    // Set after the decimal is built, so the count alone is wrong and the refusal has to come from
    // checking it.
    bad.ndigits = 17;
    // A BYTE column stores a 56-byte descriptor: 16 zero bytes, the size 3 in four bytes, then 36
    // zero bytes. For NULL the size stays zero although blob says 3, and a two-byte 1 stands at
    // byte 38: 38 + 2 + 16 = 56.
    const std::string byte_desc = std::string(32, '0') + "00000003" + std::string(72, '0');
    const std::string null_desc = std::string(76, '0') + "0001" + std::string(32, '0');
    // NULL has a form per type: CHAR a zero byte and then blanks, the binary integers and DATE
    // their lowest value, DECIMAL and INTERVAL zeros, BOOLEAN a 1 in the first of its two bytes. A
    // CHAR value ends at its zero byte and is filled with blanks. In the out-of-range DECIMAL,
    // exponents 1 and 4 give lead bytes c1 and c4, so 63 would give ff; with sign 0 its complement
    // is 00, the lead byte of NULL.
    const FormCase cases[] = {
        {"CHAR(5) NULL", kChar, 5, 0, {}, -1, "0020202020", nullptr},
        {"CHAR(5) ab", kChar, 5, 0, {'a', 'b', 0, 0, 0, 0}, 0, "6162202020", nullptr},
        {"CHAR(3) full", kChar, 3, 0, {'x', 'y', 'z', 0}, 0, "78797a", nullptr},
        {"SMALLINT NULL", kSmallint, 2, 0, {}, -1, "8000", nullptr},
        {"SMALLINT 1", kSmallint, 2, 0, bytes_of<int16_t>(1), 0, "0001", nullptr},
        {"INTEGER 258", kInteger, 4, 0, bytes_of<int32_t>(258), 0, "00000102", nullptr},
        {"INTEGER NULL", kInteger, 4, 0, {}, -1, "80000000", nullptr},
        {"DATE NULL", kDate, 4, 0, {}, -1, "80000000", nullptr},
        {"DECIMAL(16,2) 1.5", kDecimal, 0x1002, 0, bytes_of(dec(1, {1, 50})), 0, "c10132000000000000", nullptr},
        {"DECIMAL(15,3) NULL", kDecimal, 0x0f03, 0, {}, -1, "000000000000000000", nullptr},
        {"MONEY(16,2) 1.5", kMoney, 0x1002, 0, bytes_of(dec(1, {1, 50})), 0, "c10132000000000000", nullptr},
        {"DATETIME YEAR TO DAY", kDatetime, 0x804, 0, bytes_of(day), 0, "c41418010f", nullptr},
        {"INTERVAL NULL", kInterval, 0x546, 0, {}, -1, "00000000", nullptr},
        {"BOOLEAN t", kBoolean, 1, 0, {1}, 0, "0001", nullptr},
        {"BOOLEAN NULL", kBoolean, 1, 0, {}, -1, "0100", nullptr},
        {"INT8 5", kInt8, 10, 0, bytes_of(five), 0, "00010000000500000000", nullptr},
        {"INT8 NULL", kInt8, 10, 0, {}, -1, "00000000000000000000", nullptr},
        {"BIGINT 1", kBigint, 8, 0, bytes_of<int64_t>(1), 0, "0000000000000001", nullptr},
        {"BIGINT NULL", kBigint, 8, 0, {}, -1, "8000000000000000", nullptr},
        {"BYTE 3 bytes", kByte, 56, 0, bytes_of(blob), 0, byte_desc.c_str(), nullptr},
        {"BYTE NULL", kByte, 56, 0, bytes_of(blob), -1, null_desc.c_str(), nullptr},
        {"opaque at 0", kUdtFixed, 72, 0, {}, 0, "", nullptr},
        {"opaque at 1", kUdtFixed, 72, 1, {}, 0, "", nullptr},
        {"VARCHAR", kVarchar, 10, 0, {'a', 0}, 0, nullptr, "LVARCHAR can not be compressed."},
        {"LVARCHAR", kLvarchar, 10, 0, {'a', 0}, 0, nullptr, "LVARCHAR cannot be compressed."},
        {"unknown", 99, 4, 0, {}, 0, nullptr, "Invalid SQL data type 99"},
        {"DECIMAL of 17 pairs", kDecimal, 0x1002, 0, bytes_of(bad), 0, nullptr, "Invalid DECIMAL digit count 17"},
        {"DECIMAL whose form would read as NULL", kDecimal, 0x20ff, 0, bytes_of(dec(63, {99, 1}, 0)), 0, nullptr,
         "DECIMAL value out of the stored form's range"},
        {"INTEGER of 2 bytes", kInteger, 2, 0, bytes_of<int32_t>(1), 0, nullptr, "Invalid length 2"},
    };
    for (const FormCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The filler shows up stray writes: row[0] must keep it after a refusal and row[n] after a
        // success. The 200 bytes are well above the longest form here, 76.
        std::vector<uint8_t> row(200, 0xEE);
        uint8_t *cursor = row.data();
        int32_t offset = c.offset;
        int rc = CompressColumn(c.type, c.length, c.value.empty() ? nullptr : c.value.data(), c.indicator, &cursor,
                                &offset);
        // A refusal must leave the cursor, the offset and the row as they were, so that the
        // caller's position still stands at the column that failed.
        if (c.bytes == nullptr) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(cursor, row.data());
            EXPECT_EQ(offset, c.offset);
            EXPECT_NE(log().find(c.message), std::string::npos) << log();
            EXPECT_EQ(row[0], 0xEE);
            continue;
        }
        ASSERT_EQ(rc, 0) << log();
        size_t n = (size_t)(cursor - row.data());
        // The empty bytes string of these cases only marks them as not refused; the expected zeros
        // are built from the length. At offset 0 the pad is 4, giving 4 + 72 = 76; at offset 1 it
        // is 3, giving 75.
        if (c.type == kUdtFixed) {
            /* The alignment pad (to 4 bytes, at least one) and the
            ** 72-byte handle. */
            EXPECT_EQ(n, c.offset == 0 ? 76u : 75u);
            EXPECT_EQ(hex(row.data(), n), std::string(2 * n, '0'));
        } else {
            EXPECT_EQ(hex(row.data(), n), c.bytes);
        }
        EXPECT_EQ(offset, c.offset + (int32_t)n);
        EXPECT_EQ(row[n], 0xEE) << "written past its size";
        // The size function must agree with what was really written. It takes the offset too,
        // because the opaque column's width changes with it.
        EXPECT_EQ(mvu_stored_column_size(c.type, c.length, c.offset), (int32_t)n);
    }
    /* FLOAT: the host's double. */
    double one = 1.0;
    uint8_t out[8];
    uint8_t *cursor = out;
    int32_t offset = 0;
    ASSERT_EQ(CompressColumn(kFloat, 8, reinterpret_cast<const char *>(&one), 0, &cursor, &offset), 0);
    // Compared with the double itself and not with a hex string, since the expected bytes follow
    // the host's byte order.
    EXPECT_EQ(memcmp(out, &one, 8), 0);
}

TEST_F(StoredForm, RowImageSize)
{
    mvu_column_t cols[6] = {};
    int16_t types[6] = {kByte, kDecimal, kBoolean, kUdtFixed, kChar, kInteger};
    int16_t lengths[6] = {56, 0x0f03, 1, 72, 5, 4};
    for (int i = 0; i < 6; i++) {
        cols[i].type = types[i];
        cols[i].length = lengths[i];
        cols[i].number = (int16_t)(i + 1);
    }
    // DECIMAL(15,3) takes 9 bytes: six pairs for the 12 whole digits, two for the 3 decimals and
    // the lead byte. The opaque column counts as 88, above the 76 it can fill at most, so the
    // result is room enough for the image and not its exact length.
    EXPECT_EQ(mvu_row_image_size(cols, 6), 56 + 9 + 2 + 88 + 5 + 4);
    EXPECT_EQ(mvu_row_image_size(cols, 0), 0);
}

/* The row cursor is checked before a column is written: an image one byte
** short of its last column fails there and leaves the bytes after it. */
TEST_F(StoredForm, CursorCheckedBeforeWriting)
{
    mvu_column_t cols[2] = {};
    cols[0].number = 1;
    cols[0].type = kInteger;
    cols[0].length = 4;
    cols[1].number = 2;
    cols[1].type = kChar;
    cols[1].length = 5;
    // Column numbers in the map count from 1 and tie each source column to the target column whose
    // value fills it.
    mvu_colmap_t map[2] = {};
    map[0].src_colno = map[0].dst_colno = 1;
    map[1].src_colno = map[1].dst_colno = 2;
    mvu_handle_t h{};
    h.ah_colmap = map;
    h.ah_colmapsize = 2;
    int32_t a = 7;
    char b[6] = "hello";
    int16_t ind[2] = {0, 0};
    sqlvar vars[2] = {};
    vars[0].sqltype = kInteger;
    vars[0].sqlvalue = reinterpret_cast<char *>(&a);
    vars[0].sqlnull = &ind[0];
    vars[1].sqltype = kChar;
    vars[1].sqllen = 5;
    vars[1].sqlvalue = b;
    vars[1].sqlnull = &ind[1];
    sqlda d{};
    d.sqld = 2;
    d.sqlvarp = vars;
    // The area really has 16 bytes while the table is told 8 and then 9, so a write past the
    // stated size would show in the filler instead of damaging other memory.
    std::vector<uint8_t> area(16, 0xEE);
    ll_table_t tab{};
    tab.tab_handle = &h;
    tab.tab_upd_cols = cols;
    tab.tab_upd_colcount = 2;
    tab.tab_upd_sqlda = &d;
    tab.tab_upd_row = area.data();
    tab.tab_upd_row_bufsize = 8;
    // The INTEGER takes 4 bytes and the CHAR 5, so the second column would end at 9 with only 8
    // allowed. The first column is already in place when the call fails: a failed image may be
    // partly written.
    EXPECT_EQ(CompressTuple(&tab, 0), -1);
    EXPECT_NE(log().find("Corrupt pointer column(2), tab_upd_row_bufsize=8"), std::string::npos) << log();
    EXPECT_EQ(hex(area.data(), 16), "00000007eeeeeeeeeeeeeeeeeeeeeeee");
    // Exactly the 9 bytes needed: a column may end right at the limit.
    tab.tab_upd_row_bufsize = 9;
    EXPECT_EQ(CompressTuple(&tab, 0), 0);
    EXPECT_EQ(hex(area.data(), 10), "0000000768656c6c6fee");
    /* Without the map entry of the CHAR column: NULL in a plain row, a
    ** failure in a compressed one. */
    h.ah_colmapsize = 1;
    EXPECT_EQ(CompressTuple(&tab, 0), 0);
    EXPECT_EQ(hex(area.data(), 9), "000000070020202020");
    EXPECT_EQ(CompressTuple(&tab, 1), -1);
    EXPECT_NE(log().find("Cannot compress an incomplete row using KELVOX-Compression."), std::string::npos);
    // The column is still without a map entry, but a VARCHAR cannot stand in as NULL, so even the
    // plain row now fails.
    cols[1].type = kVarchar;
    EXPECT_EQ(CompressTuple(&tab, 0), -1);
    EXPECT_NE(log().find("Varchar types cannot be compressed."), std::string::npos);
    // tab only borrowed these from this function's locals; they are cleared so that nothing can
    // reach them through tab as the locals go away.
    tab.tab_upd_cols = nullptr;
    tab.tab_upd_sqlda = nullptr;
    tab.tab_upd_row = nullptr;
}

/* ---- against the test server ---- */

class ReadBack : public LlTables
{
  public:
    void SetUp() override
    {
        LlTables::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so it has to be asked
        // for here before connecting.
        if (HasFatalFailure()) return;
        int32_t code = 0;
        ASSERT_EQ(ll_connection_add(nullptr, "plain", &slot, &code), 0) << log();
    }
    /* A target of the given target columns loaded from source columns
    ** (the tracking columns added to both), with its recovery state and the
    ** update select prepared. */
    ll_table_t *table(const char *name, const std::vector<Col> &dst, const std::vector<Col> &src,
                      const std::string &create)
    {
        // Copies, because the tracking columns are appended below while dst.size() must go on
        // giving the count without them.
        std::vector<Col> s = src, d = dst;
        for (auto *v : {&s, &d}) {
            v->push_back({"qrv_zez_partnum", -1, 4, 0});
            v->push_back({"qrv_zez_rowid", -2, 4, 0});
        }
        exec(create);
        targets.push_back(std::make_unique<Target>((int)targets.size() + 1, "plain", 0, nullptr, name, d, "", s));
        Target &t = *targets.back();
        /* The map carries the columns the target has, not the tracking
        ** ones. */
        t.map.resize(dst.size());
        // The handle keeps its own pointer and count, so both have to be set again once the map is
        // resized.
        t->ah_colmap = t.map.data();
        t->ah_colmapsize = (int32_t)t.map.size();
        tables.push_back(std::make_unique<ll_table_t>());
        ll_table_t *tab = tables.back().get();
        tab->tab_handle = t.p();
        tab->tab_conn = slot;
        int32_t code = 0;
        // ASSERT cannot be used in a function that returns a value. The tests therefore check
        // tab_upd_sqlda themselves before they go on.
        EXPECT_EQ(ll_prepare_update_select(tab, &code), 0) << log();
        EXPECT_EQ(code, 0);
        return tab;
    }
};

TEST_F(ReadBack, ValuesInTheSourcesTypesAndTheImage)
{
    /* Target b is INTEGER, its source SMALLINT: read as SMALLINT. */
    ll_table_t *tab = table("t2", {{"a", kChar, 5, 0}, {"b", kInteger, 4, 0}, {"c", kDecimal, 0x1002, 0}},
                            {{"a", kChar, 5, 0}, {"b", kSmallint, 2, 0}, {"c", kDecimal, 0x1002, 0}},
                            "create table t2 (a char(5), b integer, c decimal(16,2), qrv_zez_partnum integer, "
                            "qrv_zez_rowid integer)");
    ASSERT_NE(tab->tab_upd_sqlda, nullptr);
    // Only the low byte holds the type code; the mask keeps any bits above it out of the
    // comparison.
    EXPECT_EQ(tab->tab_upd_sqlda->sqlvarp[1].sqltype & 0xff, kSmallint);
    // The image follows the source's types: 2 bytes for b, not the 4 of the target's INTEGER.
    EXPECT_EQ(tab->tab_upd_row_bufsize, 5 + 2 + 9);
    EXPECT_EQ(count_in_log("Changing column type and size col 2"), 1u) << log();
    exec("insert into t2 values ('ab', 3, 1.5, 7, 256)");
    exec("insert into t2 values (null, null, null, 7, 257)");
    ASSERT_EQ(update_read_row(tab, 7, 256, LL_READ_IMAGE), 0) << log();
    // The columns lie without gaps: 6162202020 for 'ab', 0003 for the SMALLINT, then
    // c10132000000000000 for 1.5.
    EXPECT_EQ(hex(tab->tab_upd_row, 16), "61622020200003c10132000000000000");
    ASSERT_EQ(update_read_row(tab, 7, 257, LL_READ_IMAGE), 0) << log();
    EXPECT_EQ(hex(tab->tab_upd_row, 16), "00202020208000000000000000000000");
    /* Read without building the image: the image stays. */
    ASSERT_EQ(update_read_row(tab, 7, 256, 0), 0) << log();
    // Row 256 begins with 6162; 0020 is still the NULL of row 257 read before it.
    EXPECT_EQ(hex(tab->tab_upd_row, 2), "0020");
    /* A missing row: all NULL with flag 2, else a failure. */
    ASSERT_EQ(update_read_row(tab, 7, 999, LL_READ_IMAGE | LL_READ_MISSING_NULL), 0) << log();
    EXPECT_EQ(hex(tab->tab_upd_row, 16), "00202020208000000000000000000000");
    EXPECT_EQ(update_read_row(tab, 7, 999, LL_READ_IMAGE), -1);
    // Counted once for two reads of the missing row: the one that asked for NULLs logs no error.
    // The statement takes the rowid first, while update_read_row takes the partnum first.
    EXPECT_EQ(count_in_log("SQLCODE 100 stmt SELECT  a,b,c FROM t2 WHERE qrv_zez_rowid = ? and qrv_zez_partnum = ? "),
              1u)
        << log();
    EXPECT_EQ(count_in_log("partnum 7 rowid 999"), 1u);
}

TEST_F(ReadBack, ColumnTheTargetDropped)
{
    /* Source column b has no target column: NULL in a plain row, a
    ** failure in a compressed one. */
    ll_table_t *tab = table("t3", {{"a", kInteger, 4, 0}}, {{"a", kInteger, 4, 0}, {"b", kInteger, 4, 0}},
                            "create table t3 (a integer, qrv_zez_partnum integer, qrv_zez_rowid integer)");
    ASSERT_NE(tab->tab_upd_sqlda, nullptr);
    EXPECT_EQ(tab->tab_upd_sqlda->sqld, 1);
    EXPECT_TRUE(sent_as("SELECT  a FROM t3 WHERE qrv_zez_rowid = ? and qrv_zez_partnum = ? ")) << dump();
    exec("insert into t3 values (9, 1, 2)");
    ASSERT_EQ(update_read_row(tab, 1, 2, LL_READ_IMAGE), 0) << log();
    // The image keeps the source's layout: 9 for a, then four bytes of INTEGER NULL for b, which
    // the select never fetched.
    EXPECT_EQ(hex(tab->tab_upd_row, 8), "0000000980000000");
    EXPECT_EQ(update_read_row(tab, 1, 2, LL_READ_IMAGE | LL_READ_COMPRESSED), -1);
    EXPECT_EQ(count_in_log("Cannot compress an incomplete row using KELVOX-Compression."), 1u) << log();
    // The failure is reported by its own message alone, without a second, general line.
    EXPECT_EQ(count_in_log("CompressTuple( FAILED )"), 0u);
}

TEST_F(ReadBack, BlobBeforeImages)
{
    ll_table_t *tab = table("tb", {{"a", kInteger, 4, 0}, {"b", kByte, 56, 0}},
                            {{"a", kInteger, 4, 0}, {"b", kByte, 56, 0}},
                            "create table tb (a integer, b byte, qrv_zez_partnum integer, qrv_zez_rowid integer)");
    ASSERT_NE(tab->tab_upd_sqlda, nullptr);
    // The BYTE value goes in as a parameter through a loc_t; loc and data must stay in place until
    // the execute.
    ASSERT_EQ(stage_prepare("ins_tb", "insert into tb values (?, ?, 1, ?)", "PREPARE"), 0) << log();
    int32_t a = 1, rowid = 10;
    loc_t loc;
    const uint8_t data[] = {1, 2, 3, 4, 5};
    sqlvar in[3] = {stage_int(&a), stage_bytes(&loc, data, 5), stage_int(&rowid)};
    ASSERT_EQ(stage_execute("ins_tb", in, 3), 0) << log();
    exec("insert into tb values (2, null, 1, 11)");

    ASSERT_EQ(update_read_row(tab, 1, 10, LL_READ_IMAGE), 0) << log();
    /* The image holds the value's descriptor: its size at 16. */
    EXPECT_EQ(hex(tab->tab_upd_row + 4 + 16, 4), "00000005");
    uint8_t buf[8] = {};
    int32_t length = -1;
    // The column index counts from 0 here, so 1 is b, unlike the map's column numbers.
    EXPECT_EQ(mvu_get_blob_before_image(tab, 1, buf, &length, 8), 0) << log();
    EXPECT_EQ(length, 5);
    // One byte more than the value: the zero at the end shows that nothing was written past its 5
    // bytes.
    EXPECT_EQ(hex(buf, 6), "010203040500");
    /* Too small a buffer; an index equal to the entries, and -1. */
    EXPECT_EQ(mvu_get_blob_before_image(tab, 1, buf, &length, 4), -1);
    EXPECT_EQ(count_in_log("Blob buffer too small: loc_size 5 buffer size 4"), 1u) << log();
    EXPECT_EQ(mvu_get_blob_before_image(tab, 2, buf, &length, 8), -1);
    EXPECT_EQ(count_in_log("Column index to large column number 2 max columns 2"), 1u);
    EXPECT_EQ(mvu_get_blob_before_image(tab, -1, buf, &length, 8), -1);
    EXPECT_EQ(count_in_log("Column index to large column number -1 max columns 2"), 1u);
    /* Not a BYTE column. */
    EXPECT_EQ(mvu_get_blob_before_image(tab, 0, buf, &length, 8), -1);
    /* NULL: 100, the caller's buffer untouched. */
    ASSERT_EQ(update_read_row(tab, 1, 11, LL_READ_IMAGE), 0) << log();
    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(mvu_get_blob_before_image(tab, 1, buf, &length, 8), 100);
    EXPECT_EQ(buf[0], 0x55);
    // The descriptor starts after the 4 bytes of a, and its NULL mark stands at byte 38, as in the
    // stored form of a BYTE NULL.
    EXPECT_EQ(hex(tab->tab_upd_row + 4 + 38, 2), "0001");
}

} // namespace
