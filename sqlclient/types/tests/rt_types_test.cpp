/*
** Tests of the SQL and host type tables (one table over every code), the
** names and name lookup, the display width rules, the NULL patterns of
** program memory, the NULL value records, the qualifier check and the
** USE_DTENV switch. Locale-dependent widths run in a child process with the
** default client locale.
*/
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_int8.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/tests/types_child.h"

namespace {

constexpr int32_t N = 7;   /* declared length used for the length-sized types */
constexpr int32_t RULE = -9; /* width given by a rule, tested on its own */
constexpr int32_t NONE = -1;

struct SqlRow {
    int32_t code;
    const char *name;
    int32_t host;
    int32_t op;
    int32_t width; /* with length N */
    int32_t size;  /* with length N */
    int32_t align; /* of offset 1; 0: the result is 0 */
};

const SqlRow k_sql_rows[] = {
    {0, "char", 100, 0x1, N, N + 1, 1},
    {1, "smallint", 101, 0x2, 6, 2, 2},
    {2, "integer", 102, 0x4, 11, 4, 4},
    {3, "float", 105, 0x8, 14, 8, 8},
    {4, "smallfloat", 104, 0x208, 14, 4, 4},
    {5, "decimal", 107, 0x40, RULE, 22, 2},
    {6, "serial", 102, 0x4, 11, 4, 4},
    {7, "date", 110, 0x20, RULE, 4, 4},
    {8, "money", 111, 0x10, RULE, 22, 2},
    {9, "", NONE, 0, 0, 0, 1},
    {10, "datetime", 112, 0x80, RULE, 24, 2},
    {11, "byte", 113, 0, N, 112, 8},
    {12, "text", 113, 0, N, 112, 8},
    {13, "varchar", 114, 0x1, N, N + 1, 1},
    {14, "interval", 115, 0x100, RULE, 24, 2},
    {15, "nchar", 100, 0x400, N, N + 1, 1},
    {16, "nvarchar", 114, 0x400, N, N + 1, 1},
    {17, "int8", 117, 0x800, 20, 12, 4},
    {18, "serial8", 117, 0x800, 20, 12, 4},
    {19, "set", 118, 0, N, 120, 8},
    {20, "multiset", 118, 0, N, 120, 8},
    {21, "list", 118, 0, N, 120, 8},
    {22, "row", 123, 0, N, 120, 8},
    {23, "collection", 118, 0, N, 120, 8},
    {40, "variable udt", 121, 0, N, N, 0},
    {41, "fixed udt", 120, 0, N, N, 0},
    {42, "", 117, 0, 0, 0, 1},
    {43, "lvarchar", 119, 0, N, N, 1},
    {44, "send/receive", 121, 0, 0, 0, 1},
    {45, "boolean", 122, 0, 1, 1, 1},
    {46, "import/export", NONE, 0, 0, 0, 1},
    {47, "import/export binary", NONE, 0, 0, 0, 1},
    {48, "", NONE, 0, 0, 0, 1},
    {49, "dbsend/dbreceive", NONE, 0, 0, 0, 1},
    {50, "srvsend/srvreceive", NONE, 0, 0, 0, 1},
    {51, "", NONE, 0, 0, 0, 1},
    {52, "bigint", 125, 0x1000, 20, 8, 8},
    {53, "bigserial", 125, 0x1000, 20, 8, 8},
};

struct HostRow {
    int32_t code;
    int32_t sql;   /* ctype_to_sql_map */
    int32_t size;  /* with length N */
    int32_t align; /* of offset 1 */
};

const HostRow k_host_rows[] = {
    {100, 0, N + 1, 1}, {101, 1, 2, 2},     {102, 1, 4, 4},       {103, 2, 8, 8},       {104, 4, 4, 4},
    {105, 3, 8, 8},     {106, -1, 0, 1},    {107, 5, 22, 2},      {108, 0, N, 1},       {109, 0, N + 1, 1},
    {110, 7, 4, 4},     {111, 8, 22, 2},    {112, 10, 24, 2},     {113, 11, 112, 8},    {114, 13, N + 1, 1},
    {115, 14, 24, 2},   {116, 11, N + 1, 8}, {117, 17, 12, 4},    {118, 23, 120, 1},    {119, 43, N, 1},
    {120, 41, N, 0},    {121, 40, N, 0},    {122, 45, 1, 1},      {123, 22, 120, 1},    {124, 43, N, 1},
    {125, 52, 8, 8},
};

int32_t aligned(int32_t a) { return a == 0 ? 0 : (1 + a - 1) / a * a; }

} // namespace

/* Every code 0..54 and 99..126 against the tables. */
TEST(RtTypes, TypeTables)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        std::vector<bool> seen(SQL_TYPE_COUNT, false);
        for (const SqlRow &r : k_sql_rows) {
            seen[r.code] = true;
            SCOPED_TRACE(r.code);
            EXPECT_STREQ(sql_type_name(r.code), r.name);
            EXPECT_STREQ(sql_type_name(r.code | SQL_FLAG_NOTNULL), r.name) << "low byte only";
            EXPECT_EQ(sql_to_ctype_map[r.code], r.host);
            EXPECT_EQ(sql_type_op_class[r.code], r.op);
            if (r.width != RULE) {
                EXPECT_EQ(sql_type_width(r.code, N), r.width);
            }
            EXPECT_EQ(sql_type_mem_size(r.code, N), r.size);
            EXPECT_EQ(sql_type_align(1, r.code), aligned(r.align));
            EXPECT_EQ(sql_type_from_ctype(r.code), r.code);
            EXPECT_EQ(sql_type_to_ctype(r.code), r.host);
        }
        for (int32_t code = 24; code <= 39; code++) {
            seen[code] = true;
            EXPECT_STREQ(sql_type_name(code), "");
            EXPECT_EQ(sql_to_ctype_map[code], -1);
            EXPECT_EQ(sql_type_op_class[code], 0);
            EXPECT_EQ(sql_type_width(code, N), 0);
            EXPECT_EQ(sql_type_mem_size(code, N), 0);
            EXPECT_EQ(sql_type_align(5, code), 5);
        }
        for (bool s : seen) EXPECT_TRUE(s);
        /* Past 53: no name, no width, no size, alignment 1. */
        EXPECT_STREQ(sql_type_name(54), "");
        EXPECT_EQ(sql_type_width(54, N), 0);
        EXPECT_EQ(sql_type_mem_size(54, N), 0);
        EXPECT_EQ(sql_type_align(3, 54), 3);
        EXPECT_EQ(sql_type_from_ctype(54), -1);
        EXPECT_EQ(sql_type_to_ctype(54), 54);
        for (int32_t code : {99, 126, 0x102}) {
            SCOPED_TRACE(code);
            EXPECT_EQ(sql_type_mem_size(code, N), 0);
            EXPECT_EQ(sql_type_align(3, code), 3);
            EXPECT_EQ(sql_type_from_ctype(code), -1);
            EXPECT_EQ(sql_type_to_ctype(code), code);
        }
        for (const HostRow &h : k_host_rows) {
            SCOPED_TRACE(h.code);
            EXPECT_EQ(ctype_to_sql_map[h.code - 100], h.sql);
            EXPECT_EQ(sql_type_mem_size(h.code, N), h.size);
            EXPECT_EQ(sql_type_align(1, h.code), aligned(h.align));
            /* The 102/103 rules: HOST_INT is an INTEGER and becomes HOST_LONG. */
            int32_t want_sql = h.code == HOST_INT ? SQL_INTEGER : h.sql;
            EXPECT_EQ(sql_type_from_ctype(h.code), want_sql);
            EXPECT_EQ(sql_type_to_ctype(h.code), h.code == HOST_INT ? HOST_LONG : h.code);
        }
        EXPECT_EQ(sql_type_from_ctype(103), 2);
        EXPECT_EQ(sql_type_from_ctype(106), -1);
        EXPECT_EQ(sql_type_from_ctype(45), 45);
        EXPECT_EQ(sql_type_to_ctype(42), 117);
        EXPECT_EQ(sql_type_to_ctype(9), -1);
        EXPECT_EQ(sql_type_align(9, SQL_FLOAT), 16);
        EXPECT_EQ(sql_type_align(16, SQL_FLOAT), 16);
    });
}

TEST(RtTypes, ExtendedNamesAndNameLookup)
{
    EXPECT_STREQ(sql_type_name_ext(42, 5), "boolean");
    EXPECT_STREQ(sql_type_name_ext(2, 5), "integer");
    struct {
        int32_t xid;
        const char *name;
    } ext[] = {{1, "lvarchar"}, {43, "lvarchar"}, {2, "sendreceive"}, {44, "sendreceive"}, {45, "boolean"},
               {21, "dbsendreceive"}, {49, "dbsendreceive"}, {22, "srvsendreceive"}, {50, "srvsendreceive"},
               {0x100 | 43, "lvarchar"}, {3, ""}, {99, ""}};
    for (const auto &e : ext) EXPECT_STREQ(sql_type_name_ext(48, e.xid), e.name) << e.xid;

    struct {
        const char *name;
        int32_t code;
    } names[] = {{"BIGINT", 52}, {"BIGSERIAL", 53}, {"BYTE", 11}, {"BOOLEAN", 45}, {"CHAR", 0},
                 {"CHARACTER", 0}, {"COLLECTION", 23}, {"DATE", 7}, {"DECIMAL", 5}, {"DATETIME", 10},
                 {"FLOAT", 3}, {"INT8", 17}, {"INT", 2}, {"INTEGER", 2}, {"INTERVAL", 14}, {"LIST", 21},
                 {"LVARCHAR", 43}, {"MONEY", 8}, {"MULTISET", 20}, {"NCHAR", 15}, {"NVARCHAR", 16},
                 {"NULL", 9}, {"ROW", 22}, {"SERIAL8", 18}, {"SERIAL", 6}, {"SET", 19}, {"SMALLFLOAT", 4},
                 {"SMALLINT", 1}, {"TEXT", 12}, {"VARCHAR", 13}, {"smallInt", 1}, {"REAL", -1},
                 {"INTE", -1}, {"", -1}, {"DATETIMEX", -1}, {"ZZZ", -1}};
    for (const auto &n : names) {
        std::string buf = n.name;
        EXPECT_EQ(sql_type_from_name(buf.data()), n.code) << n.name;
    }
    char lower[] = "int";
    EXPECT_EQ(sql_type_from_name(lower), 2);
    EXPECT_STREQ(lower, "INT") << "upper-cased in place";
    EXPECT_EQ(sql_type_from_name(nullptr), -1);
}

/* Width rules V, I and Q (without USE_DTENV or GL_DATETIME), and D and M
** in the default locale: decimal point "." one column wide, DBMONEY "$.". */
TEST(RtTypes, WidthRules)
{
    typestest::in_child({}, [] {
        struct Case {
            int32_t code, length, width;
        } cases[] = {
            {SQL_VARCHAR, 300, 255}, {SQL_VARCHAR, 255, 255}, {SQL_VARCHAR, 254, 254}, {SQL_NVARCHAR, 20, 20},
            {SQL_DECIMAL, 0x0802, 10}, {SQL_DECIMAL, 0x0505, 8}, {SQL_DECIMAL, 0x10FF, 23},
            {SQL_MONEY, 0x0802, 11},    /* 8 + 1 + "$" + 1 */
            {SQL_MONEY, 0x0505, 9},
            {SQL_INTERVAL, 0x0546, 7},  /* DAY(3) TO HOUR: 5 + 1 + 1 */
            {SQL_INTERVAL, 0x03CD, 5},  /* FRACTION TO FRACTION(3): 3 + 1 + 0 + 1 */
            {SQL_DATETIME, 0x0E0A, 19}, /* YEAR TO SECOND */
            {SQL_DATETIME, 0x110D, 23}, /* YEAR TO FRACTION(3) */
            {SQL_DATETIME, 0x0804, 10}, /* YEAR TO DAY */
        };
        for (const Case &c : cases)
            EXPECT_EQ(sql_type_width(c.code, c.length), c.width) << c.code << " " << std::hex << c.length;
        /* The built-in date format "%m/%d/%iY": 10 columns. */
        EXPECT_EQ(sql_type_width(SQL_DATE, 0), 10);
        EXPECT_EQ(sql_date_text_width(), 10);
    });
    typestest::in_child({{"GL_DATETIME", "%Y"}}, [] { EXPECT_EQ(sql_type_width(SQL_DATETIME, 0x0E0A), 80); });
    /* With USE_DTENV on, the width of the format in force ("%04Y" after the
    ** rewrite: 4 columns), before GL_DATETIME's 80. */
    typestest::in_child({{"USE_DTENV", "1"}, {"GL_DATETIME", "%Y"}},
                        [] { EXPECT_EQ(sql_type_width(SQL_DATETIME, 0x0E0A), 4); });
    /* A client locale that cannot be readied gives 0. */
    typestest::in_child({{"CLIENT_LOCALE", "xx_yy.nowhere"}}, [] { EXPECT_EQ(sql_type_width(SQL_SMALLINT, 0), 0); });
}

TEST(RtTypes, UseDtenvReadOncePerThread)
{
    struct {
        const char *value;
        int32_t on;
    } cases[] = {{"1", 1}, {"1 ", 0}, {"01", 0}, {"0", 0}, {"", 0}};
    for (const auto &c : cases) {
        typestest::in_child({{"USE_DTENV", c.value}}, [&] {
            EXPECT_EQ(rt_use_dtenv(), c.on) << c.value;
            /* Read once: a later change does not reach this thread. */
            setenv("USE_DTENV", c.on ? "0" : "1", 1);
            EXPECT_EQ(rt_use_dtenv(), c.on) << c.value;
            int32_t other = -1;
            std::thread t([&] { other = rt_use_dtenv(); });
            t.join();
            EXPECT_EQ(other, c.on ? 0 : 1) << "another thread reads the variable itself";
        });
    }
    EXPECT_EQ(rt_use_dtenv_state(nullptr), 0);
}

/* NULL patterns of every host type and of SQL codes through their host type. */
TEST(RtTypes, NullPatternsInProgramMemory)
{
    alignas(8) uint8_t mem[128];
    /* code, bytes the pattern occupies (from offset 0, or where noted) */
    const int32_t codes[] = {100, 101, 102, 103, 104, 105, 107, 108, 109, 110, 111, 112, 113, 114, 115,
                             116, 117, 118, 119, 121, 122, 123, 124, 125};
    for (int32_t code : codes) {
        SCOPED_TRACE(code);
        memset(mem, 0x11, sizeof mem);
        EXPECT_EQ(is_null_value(code, mem), 0);
        EXPECT_EQ(set_null_value(code, mem), 0);
        EXPECT_EQ(is_null_value(code, mem), 1);
    }
    /* Types that are never NULL, and codes outside 100..125. */
    for (int32_t code : {106, 120, 9, 99, 126, 54}) {
        memset(mem, 0xff, sizeof mem);
        EXPECT_EQ(is_null_value(code, mem), 0) << code;
    }
    auto bytes = [&](std::initializer_list<int> b) {
        memset(mem, 0x11, sizeof mem);
        int i = 0;
        for (int v : b) mem[i++] = (uint8_t)v;
    };
    /* HOST_LONG: the 64-bit -2147483648; HOST_INT, HOST_DATE and SQL DATE
    ** (and INTEGER and SERIAL, which are HOST_INT variables): 4 bytes. */
    bytes({0x00, 0x00, 0x00, 0x80, 0xff, 0xff, 0xff, 0xff});
    EXPECT_EQ(is_null_value(HOST_LONG, mem), 1);
    bytes({0x00, 0x00, 0x00, 0x80});
    for (int32_t code : {(int32_t)HOST_INT, (int32_t)HOST_DATE, (int32_t)SQL_DATE, (int32_t)SQL_INTEGER, (int32_t)SQL_SERIAL}) EXPECT_EQ(is_null_value(code, mem), 1) << code;
    EXPECT_EQ(is_null_value(HOST_LONG, mem), 0) << "reads all 8 bytes";
    for (int32_t code : {(int32_t)HOST_INT, (int32_t)HOST_DATE, (int32_t)SQL_DATE}) {
        memset(mem, 0x11, sizeof mem);
        set_null_value(code, mem);
        EXPECT_EQ(mem[3], 0x80);
        EXPECT_EQ(mem[4], 0x11) << code << ": 4 bytes written";
    }
    memset(mem, 0x11, sizeof mem);
    set_null_value(HOST_LONG, mem);
    EXPECT_EQ(mem[7], 0xff) << "8 bytes written";
    EXPECT_EQ(mem[8], 0x11);
    /* INT8: NULL is the sign word 0, whatever the halves; values whose low
    ** half begins with zero bytes (0, 65536) are values. */
    for (qrv_int8_t v : {qrv_int8_t{0, 0, 1}, qrv_int8_t{65536, 0, 1}, qrv_int8_t{0, 1, -1}}) {
        memset(mem, 0x11, sizeof mem);
        memcpy(mem, &v, sizeof v);
        EXPECT_EQ(is_null_value(HOST_INT8, mem), 0) << v.low << " " << v.high << " " << v.sign;
        EXPECT_EQ(is_null_value(SQL_INT8, mem), 0);
    }
    qrv_int8_t nul{5, 7, 0};
    memcpy(mem, &nul, sizeof nul);
    EXPECT_EQ(is_null_value(HOST_INT8, mem), 1);
    /* Patterns read by their SQL codes too. */
    bytes({0x00, 0x80});
    EXPECT_EQ(is_null_value(SQL_SMALLINT, mem), 1);
    bytes({0xff, 0xff, 0xff, 0xff});
    EXPECT_EQ(is_null_value(SQL_SMALLFLOAT, mem), 1);
    EXPECT_EQ(is_null_value(SQL_FLOAT, mem), 0);
    bytes({0xff});
    EXPECT_EQ(is_null_value(SQL_BOOLEAN, mem), 1);
    bytes({0x00});
    EXPECT_EQ(is_null_value(SQL_CHAR, mem), 1);
    /* DECIMAL: the dec_t sign; DATETIME: the sign of the dec_t after the
    ** 16-bit qualifier. */
    dec_t d;
    dec_from_long(5, &d);
    EXPECT_EQ(is_null_value(SQL_DECIMAL, &d), 0);
    set_null_value(SQL_MONEY, &d);
    EXPECT_EQ(d.sign, -1);
    EXPECT_EQ(d.exponent, 0);
    EXPECT_EQ(d.ndigits, 0);
    memset(mem, 0, sizeof mem);
    set_null_value(SQL_DATETIME, mem);
    int16_t sign;
    memcpy(&sign, mem + 2 + 2, 2);
    EXPECT_EQ(sign, -1);
    EXPECT_EQ(mem[0], 0) << "the qualifier stays";
    /* Locator: the 32-bit indicator; collections: flag 0x4; descriptors: 0x2. */
    memset(mem, 0, sizeof mem);
    set_null_value(HOST_LOCATOR, mem);
    int32_t ind;
    memcpy(&ind, mem + RT_LOC_NULL_IND_OFFSET, 4);
    EXPECT_EQ(ind, -1);
    memset(mem, 0, sizeof mem);
    set_null_value(SQL_SET, mem);
    EXPECT_EQ(mem[RT_COLL_FLAGS_OFFSET] & 0x4, 0x4);
    memset(mem, 0, sizeof mem);
    set_null_value(HOST_VARBIN, mem);
    EXPECT_EQ(mem[0] & 0x2, 0x2);
    /* INT8: sign 0 and both halves 0. */
    memset(mem, 0x11, sizeof mem);
    set_null_value(SQL_INT8, mem);
    for (int i = 0; i < 12; i++) EXPECT_EQ(mem[i], 0);
    EXPECT_EQ(mem[12], 0x11);
}

TEST(RtTypes, NullValueRecords)
{
    rt_value_t v;
    memset(&v, 0x5a, sizeof v);
    value_init_null(&v, SQL_TEXT | SQL_FLAG_NOTNULL);
    EXPECT_EQ(v.type, SQL_TEXT);
    EXPECT_EQ(v.indicator, -1);
    EXPECT_EQ(v.xid, 0);
    blob_desc_t b;
    memcpy(&b, v.v.bytes, sizeof b);
    EXPECT_EQ(b.f16b[3], BLOB_FLAG_NULL);
    EXPECT_EQ(v.v.bytes[38], 1) << "flags at offset 38";
    memset(&v, 0x5a, sizeof v);
    value_init_null_collection(&v, SQL_LIST);
    EXPECT_EQ(v.type, SQL_LIST);
    EXPECT_EQ(v.indicator, -1);
    EXPECT_EQ(v.v.bytes[RT_COLL_FLAGS_OFFSET], RT_COLL_FLAG_NULL);
    EXPECT_EQ(v.v.bytes[38], 0);
}

/* The qualifier table, and the refused codes that name no field or leave
** the first field without a digit. */
TEST(RtTypes, QualifierCheck)
{
    typestest::in_child({}, [] {
        struct Case {
            int32_t interval, qual, rc;
        } cases[] = {
            {0, 0x0E0A, 0}, {0, 0x0804, 0}, {0, 0x110D, 0}, {0, 0x130F, 0}, {1, 0x0F4A, 0}, {1, 0x0546, 0},
            {0, 0x03CD, 0}, {1, 0x03CD, 0}, {0, 0x01CB, 0}, /* FRACTION TO FRACTION(1) */
            {0, 0x0424, 0},                                 /* DATETIME MONTH TO DAY, 4 digits */
            {1, 0x0424, -1268},                             /* INTERVAL MONTH TO DAY mixes classes */
            {1, 0x0602, 0},                                 /* INTERVAL YEAR(4) TO MONTH */
            {0, 0, -1268}, {0, -5, -1268},
            {0, 0x0A40, -1268},                             /* end before start */
            {0, 0x1A0A, -1268},                             /* 26 digits */
            {0, 0x1800 | 0x0A, 0},                          /* YEAR(14) TO SECOND: 24 digits */
            {0, 0x020A, -1268},                             /* YEAR TO SECOND in 2 digits */
            {0, 0x0B0A, 0},                                 /* ... and the shortest first field */
            {0, 0x0A0A, -1268},
            {0, 0x0213, -1268}, {0, 0x0231, -1268},         /* codes 3 and 1 name no field */
            {0, 0x0210, -1268},                             /* end code 0 before start 1 */
            {0, 0x05F5, -1268},                             /* start 15 after end */
        };
        for (const Case &c : cases) {
            rt_set_conv_error(0);
            EXPECT_EQ(rt_qualifier_check(c.interval, c.qual), c.rc) << c.interval << " " << std::hex << c.qual;
            EXPECT_EQ(rt_get_conv_error(), c.rc) << std::hex << c.qual;
        }
    });
}

/* A length no size answers gives 0, "no size", for the n + 1 kinds at
** INT32_MAX (the terminator would pass it) and for negative lengths; the
** largest length that has a size still gets it. */
TEST(RtTypes, MemSizeAtTheEndsOfTheLength)
{
    struct {
        int32_t code, length, size;
    } const cases[] = {
        {SQL_CHAR, INT32_MAX, 0},       {SQL_CHAR, INT32_MAX - 1, INT32_MAX}, {HOST_STRING, INT32_MAX, 0},
        {HOST_CHAR, -1, 0},             {SQL_LVARCHAR, -5, 0},                {SQL_LVARCHAR, INT32_MAX, INT32_MAX},
        {SQL_VARCHAR, INT32_MAX, 256},  {SQL_INTEGER, INT32_MAX, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " " << c.length);
        EXPECT_EQ(sql_type_mem_size(c.code, c.length), c.size);
    }
}
