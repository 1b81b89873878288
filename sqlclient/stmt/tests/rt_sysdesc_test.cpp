/*
** System descriptor areas on a real thread state: ALLOCATE and its limits,
** SET then GET round trips through the real conversions, the error codes
** of both, the DECIMAL and VARCHAR length rules, LVARCHAR values handed
** over, and DEALLOCATE of areas holding every kind of owned buffer (the
** sanitizer build finds a leak or a bad free). The item lists are built as
** a program builds them: arrays ended by their end mark.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/complex/rt_vardesc.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sysdesc.h"
#include "sqlclient/types/rt_types.h"

namespace
{

/* A text without the blanks a character variable pads it with. */
std::string rtrim(const char *p)
{
    std::string t(p);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

descr_item_t item(int16_t code, void *addr, int16_t host_type, int32_t len, int16_t qualifier = 0)
{
    descr_item_t it;
    memset(&it, 0, sizeof it);
    it.host_addr = addr;
    it.item = code;
    it.host_type = host_type;
    it.host_len = len;
    it.qualifier = qualifier;
    return it;
}

/* A list with its all-zero end mark. */
std::vector<descr_item_t> list(std::initializer_list<descr_item_t> items)
{
    std::vector<descr_item_t> v(items);
    v.push_back(item(0, nullptr, 0, 0));
    return v;
}

class SysDesc : public ::testing::Test
{
  protected:
    std::vector<std::string> names;

    void SetUp() override
    {
        ASSERT_EQ(rt_library_init(), 0);
        ASSERT_NE(rt_sql_state(), nullptr);
    }
    void TearDown() override
    {
        for (const std::string &n : names) rt_descr_deallocate(n.c_str());
    }
    int32_t allocate(const char *name, int32_t count)
    {
        int32_t rc = rt_descr_allocate(name, count);
        if (rc == 0) names.push_back(name);
        return rc;
    }
    rt_sysdesc_t *area(const char *name)
    {
        return static_cast<rt_sysdesc_t *>(rt_descr_name_find(name, rt_sql_state()));
    }
    sqlvar *entry(const char *name, int i) { return &area(name)->sd_area.sqlvarp[i - 1]; }
    int32_t set(const char *name, int32_t index, std::vector<descr_item_t> items, int32_t standard = 0)
    {
        return rt_descr_set(1, name, index, items.data(), standard);
    }
    int32_t get(const char *name, int32_t index, std::vector<descr_item_t> items, int32_t standard = 0)
    {
        return rt_descr_get(1, name, index, items.data(), standard);
    }
    /* SET of a type and length. */
    int32_t set_type(const char *name, int32_t index, int32_t type, int32_t length)
    {
        return set(name, index, list({item(1, &type, HOST_INT, 4), item(2, &length, HOST_INT, 4)}));
    }
    int32_t sqlcode() { return rt_sqlca()->sqlcode; }
};

TEST_F(SysDesc, AllocateCountsAndNames)
{
    ASSERT_EQ(allocate("d3", 3), 0);
    sqlda *a = &area("d3")->sd_area;
    EXPECT_EQ(a->sqld, 3);
    EXPECT_EQ(a->sqldalloc, 3);
    EXPECT_STREQ(a->sqldname, "d3");
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(a->sqlvarp[i].sqltype, -1);
        EXPECT_EQ(a->sqlvarp[i].sqlindtype, -1);
        ASSERT_NE(a->sqlvarp[i].sqlnull, nullptr);
        EXPECT_EQ(*a->sqlvarp[i].sqlnull, -1);
    }
    int32_t type = 0;
    EXPECT_EQ(get("d3", 2, list({item(1, &type, HOST_INT, 4)})), 0);
    EXPECT_EQ(type, -1);

    struct {
        const char *name;
        int32_t count;
        int32_t rc;
    } const cases[] = {
        {"c0", 0, -470}, {"c1", -1, -470}, {"cbig", 32768, -470}, {"cmax", 32767, 0},
        {nullptr, 2, -471}, {"", 2, -471}, {"    ", 2, -471}, {"d3", 1, -480},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(allocate(c.name, c.count), c.rc) << (c.name ? c.name : "(null)") << " " << c.count;
        EXPECT_EQ(sqlcode(), c.rc);
    }
    EXPECT_EQ(area("cmax")->sd_area.sqldalloc, 32767);

    std::string n128(128, 'n'), n129(129, 'n');
    EXPECT_EQ(allocate(n128.c_str(), 1), 0);
    EXPECT_EQ(allocate(n129.c_str(), 1), -483);

    const char *twenty = "abcdefghijklmnopqrst";
    ASSERT_EQ(allocate(twenty, 2), 0);
    EXPECT_STREQ(area(twenty)->sd_area.sqldname, "abcdefghijklmnopq+");
    int16_t count = 0;
    EXPECT_EQ(get(twenty, -1, list({item(0, &count, HOST_SHORT, 2)})), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(get("abcdefghijklmnopq+", -1, list({item(0, &count, HOST_SHORT, 2)})), -469);
}

/* SET of type, length and data, then GET of the data, for each type. */
TEST_F(SysDesc, DataRoundTrips)
{
    ASSERT_EQ(allocate("rt", 1), 0);
    struct Case {
        int32_t type, length;
        int16_t host_in;
        const void *in;
        int32_t in_len;
        int16_t host_out;
        int32_t out_len;
        const char *text; /* expected as text */
    };
    int16_t s = -1234;
    int32_t i = 123456;
    int64_t big = 9000000000LL;
    double d = 2.5;
    float f = 0.25f;
    char boolean = 1;
    const Case cases[] = {
        {SQL_SMALLINT, 2, HOST_SHORT, &s, 2, HOST_STRING, 20, "-1234"},
        {SQL_INTEGER, 4, HOST_INT, &i, 4, HOST_STRING, 20, "123456"},
        {SQL_BIGINT, 8, HOST_BIGINT, &big, 8, HOST_STRING, 20, "9000000000"},
        {SQL_INT8, 10, HOST_CHAR, "-77777777777", 13, HOST_STRING, 20, "-77777777777"},
        {SQL_FLOAT, 8, HOST_DOUBLE, &d, 8, HOST_STRING, 20, "2.5000000000000000"},
        {SQL_SMALLFLOAT, 4, HOST_FLOAT, &f, 4, HOST_STRING, 20, "0.25"},
        {SQL_DECIMAL, (10 << 8) | 2, HOST_CHAR, "123.45", 7, HOST_STRING, 20, "123.45"},
        {SQL_CHAR, 5, HOST_CHAR, "abcde", 6, HOST_CHAR, 6, "abcde"},
        {SQL_VARCHAR, 20, HOST_CHAR, "hello", 6, HOST_CHAR, 21, "hello"},
        {SQL_NCHAR, 4, HOST_CHAR, "wxyz", 5, HOST_CHAR, 5, "wxyz"},
        {SQL_BOOLEAN, 1, HOST_BOOLEAN, &boolean, 1, HOST_CHAR, 5, "t"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " from host " << c.host_in);
        int32_t type = c.type, length = c.length;
        ASSERT_EQ(set("rt", 1,
                      list({item(1, &type, HOST_INT, 4), item(2, &length, HOST_INT, 4),
                            item(6, const_cast<void *>(c.in), c.host_in, c.in_len)})),
                  0);
        sqlvar *e = entry("rt", 1);
        EXPECT_EQ(e->sqltype, c.type);
        EXPECT_EQ(*e->sqlnull, 0);
        EXPECT_TRUE(e->sqlvflags & RT_SD_OWN_VALUE);
        char out[64];
        memset(out, 'Z', sizeof out);
        int16_t ind = 5;
        ASSERT_EQ(get("rt", 1, list({item(6, out, c.host_out, c.out_len), item(5, &ind, HOST_SHORT, 2)})), 0);
        EXPECT_EQ(rtrim(out), c.text);
        EXPECT_EQ(ind, 0);
    }
    /* A number read back into a number, and a DATETIME from its text. */
    int32_t type = SQL_INTEGER, length = 4, back = 0;
    ASSERT_EQ(set("rt", 1, list({item(1, &type, HOST_INT, 4), item(2, &length, HOST_INT, 4),
                                 item(6, &i, HOST_INT, 4)})),
              0);
    EXPECT_EQ(get("rt", 1, list({item(6, &back, HOST_INT, 4), item(5, &s, HOST_SHORT, 2)})), 0);
    EXPECT_EQ(back, 123456);

    int16_t ytd = (int16_t)((4 << 8) | (0 << 4) | 0); /* YEAR TO YEAR */
    type = SQL_DATETIME;
    length = ytd;
    ASSERT_EQ(set("rt", 1, list({item(1, &type, HOST_INT, 4), item(2, &length, HOST_INT, 4),
                                 item(6, const_cast<char *>("2024"), HOST_DATETIME, 5, ytd)})),
              0);
    char out[32] = {};
    EXPECT_EQ(get("rt", 1, list({item(6, out, HOST_CHAR, sizeof out), item(5, &s, HOST_SHORT, 2)})), 0);
    EXPECT_EQ(rtrim(out), "2024");

    int16_t day3 = (int16_t)((3 << 8) | (4 << 4) | 4); /* DAY(3) TO DAY */
    type = SQL_INTERVAL;
    length = day3;
    ASSERT_EQ(set("rt", 1, list({item(1, &type, HOST_INT, 4), item(2, &length, HOST_INT, 4),
                                 item(6, const_cast<char *>("123"), HOST_INTERVAL, 4, day3)})),
              0);
    EXPECT_EQ(get("rt", 1, list({item(6, out, HOST_STRING, sizeof out), item(5, &s, HOST_SHORT, 2)})), 0);
    EXPECT_EQ(rtrim(out), " 123"); /* the sign column of an interval */

    /* A date as its day number, and MONEY through its text. */
    int32_t day = 45000, day_back = 0;
    type = SQL_DATE;
    length = 4;
    ASSERT_EQ(set("rt", 1, list({item(1, &type, HOST_INT, 4), item(2, &length, HOST_INT, 4),
                                 item(6, &day, HOST_DATE, 4)})),
              0);
    EXPECT_EQ(get("rt", 1, list({item(6, &day_back, HOST_DATE, 4), item(5, &s, HOST_SHORT, 2)})), 0);
    EXPECT_EQ(day_back, 45000);
    type = SQL_MONEY;
    length = (8 << 8) | 2;
    ASSERT_EQ(set("rt", 1, list({item(1, &type, HOST_INT, 4), item(2, &length, HOST_INT, 4),
                                 item(6, const_cast<char *>("12.5"), HOST_CHAR, 5)})),
              0);
    double money = 0;
    EXPECT_EQ(get("rt", 1, list({item(6, &money, HOST_DOUBLE, 8), item(5, &s, HOST_SHORT, 2)})), 0);
    EXPECT_DOUBLE_EQ(money, 12.5);
}

/* A character entry of length n holds n characters: an n-character value is
** stored and read back whole; n + 1 characters are cut to n with warning 1
** and the full length as the entry's indicator, never silently. */
TEST_F(SysDesc, CharacterEntriesHoldTheirLength)
{
    ASSERT_EQ(allocate("cl", 1), 0);
    const int32_t kinds[] = {SQL_CHAR, SQL_NCHAR, SQL_VARCHAR, SQL_NVARCHAR};
    struct {
        const char *in;
        const char *stored;
        int16_t indicator;
        char warning;
    } const values[] = {{"abcd", "abcd", 0, ' '}, {"abcde", "abcd", 5, 'W'}, {"ab", "ab", 0, ' '}};
    for (int32_t kind : kinds) {
        for (const auto &v : values) {
            SCOPED_TRACE(testing::Message() << "type " << kind << " value " << v.in);
            int32_t type = kind, length = 4;
            char in[8] = {};
            memcpy(in, v.in, strlen(v.in));
            ASSERT_EQ(set("cl", 1,
                          list({item(1, &type, HOST_INT, 4), item(2, &length, HOST_INT, 4),
                                item(6, in, HOST_CHAR, (int32_t)strlen(v.in) + 1)})),
                      0);
            EXPECT_EQ(rt_sqlca()->sqlwarn[1], v.warning);
            sqlvar *e = entry("cl", 1);
            EXPECT_EQ(e->sqllen, 4);
            EXPECT_EQ(*e->sqlnull, v.indicator);
            EXPECT_EQ(std::string(e->sqlvalue, strnlen(e->sqlvalue, 5)).substr(0, strlen(v.stored)), v.stored);
            char out[16];
            memset(out, 'Z', sizeof out);
            int16_t ind = 99;
            ASSERT_EQ(get("cl", 1, list({item(6, out, HOST_STRING, sizeof out), item(5, &ind, HOST_SHORT, 2)})), 0);
            EXPECT_STREQ(out, v.stored);
            EXPECT_EQ(ind, v.indicator);
        }
    }
}

TEST_F(SysDesc, ErrorCodes)
{
    ASSERT_EQ(allocate("er", 2), 0);
    int32_t v = 0;
    char small[4];
    int32_t type = SQL_INTEGER, length = 4, value = 7;
    struct {
        const char *what;
        bool is_get;
        int32_t index;
        std::vector<descr_item_t> items;
        int32_t rc;
    } cases[] = {
        {"unknown area", true, 1, list({item(1, &v, HOST_INT, 4)}), -469},
        {"index 0", true, 0, list({item(1, &v, HOST_INT, 4)}), -472},
        {"index above sqldalloc", false, 3, list({item(1, &v, HOST_INT, 4)}), -472},
        {"count form with an item code", true, -1, list({item(7, &v, HOST_INT, 4)}), -472},
        {"item code 19", true, 1, list({item(19, &v, HOST_INT, 4)}), -474},
        {"SET item code 0 with a host type", false, 1, list({item(0, &v, HOST_INT, 4)}), -474},
        {"SET of CHAR without length", false, 1, list({item(1, &(type = 0), HOST_INT, 4)}), -476},
        {"SET leaves the type unset", false, 2, list({item(2, &length, HOST_INT, 4)}), -478},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        const char *name = std::string(c.what) == "unknown area" ? "nothere" : "er";
        int32_t rc = c.is_get ? get(name, c.index, c.items) : set(name, c.index, c.items);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(sqlcode(), c.rc);
    }
    /* -477: the name does not fit; the text is still converted (cut). */
    char name[] = "a_long_name";
    ASSERT_EQ(set("er", 1, list({item(1, &(type = SQL_INTEGER), HOST_INT, 4), item(7, name, HOST_CHAR, 12)})), 0);
    EXPECT_EQ(get("er", 1, list({item(7, small, HOST_CHAR, sizeof small)})), -477);
    EXPECT_EQ(std::string(small, 3), "a_l");

    /* -475 after the value was converted into the program's variable. */
    ASSERT_EQ(set("er", 1, list({item(2, &length, HOST_INT, 4), item(6, &value, HOST_INT, 4)})), 0);
    *entry("er", 1)->sqlnull = -1;
    int32_t out = 0;
    EXPECT_EQ(get("er", 1, list({item(6, &out, HOST_INT, 4)})), -475);
    EXPECT_EQ(out, 7);
    int16_t ind = 0;
    EXPECT_EQ(get("er", 1, list({item(6, &out, HOST_INT, 4), item(5, &ind, HOST_SHORT, 2)})), 0);
    EXPECT_EQ(ind, -1);

    /* COUNT form of SET: 0 is refused and sqld stays; 1 is taken. */
    int32_t count = 0;
    EXPECT_EQ(set("er", -1, list({item(0, &count, HOST_INT, 4)})), -472);
    EXPECT_EQ(area("er")->sd_area.sqld, 2);
    count = 1;
    EXPECT_EQ(set("er", -1, list({item(0, &count, HOST_INT, 4)})), 0);
    EXPECT_EQ(area("er")->sd_area.sqld, 1);
    int16_t got = 0;
    EXPECT_EQ(get("er", -1, list({item(0, &got, HOST_SHORT, 2)})), 0);
    EXPECT_EQ(got, 1);
}

TEST_F(SysDesc, StandardCodes)
{
    ASSERT_EQ(allocate("sc", 1), 0);
    struct {
        int32_t standard, own;
    } const pairs[] = {{1, SQL_CHAR}, {3, SQL_DECIMAL}, {4, SQL_INTEGER}, {5, SQL_SMALLINT}, {6, SQL_FLOAT}};
    for (const auto &p : pairs) {
        int32_t t = p.standard, len = p.own == SQL_DECIMAL ? (8 << 8) | 2 : 8, back = 0, ind = 0;
        ASSERT_EQ(set("sc", 1,
                      list({item(1, &t, HOST_INT, 4), item(2, &len, HOST_INT, 4), item(10, &t, HOST_INT, 4),
                            item(9, &len, HOST_INT, 4)}),
                      1),
                  0)
            << p.standard;
        EXPECT_EQ(entry("sc", 1)->sqltype, p.own);
        EXPECT_EQ(entry("sc", 1)->sqlindtype, p.own);
        EXPECT_EQ(get("sc", 1, list({item(1, &back, HOST_INT, 4), item(10, &ind, HOST_INT, 4)}), 1), 0);
        EXPECT_EQ(back, p.standard);
        EXPECT_EQ(ind, p.standard);
        EXPECT_EQ(get("sc", 1, list({item(1, &back, HOST_INT, 4)}), 0), 0);
        EXPECT_EQ(back, p.own);
    }
    int32_t t = 2, len = 4, back = 0;
    EXPECT_EQ(set("sc", 1, list({item(1, &t, HOST_INT, 4)}), 1), -473);
    t = SQL_DATE;
    ASSERT_EQ(set("sc", 1, list({item(1, &t, HOST_INT, 4), item(2, &len, HOST_INT, 4)})), 0);
    EXPECT_EQ(get("sc", 1, list({item(1, &back, HOST_INT, 4)}), 1), -473);
    EXPECT_EQ(back, SQL_DATE); /* the unmapped value is still given */
}

TEST_F(SysDesc, DecimalAndVarcharLengths)
{
    ASSERT_EQ(allocate("dv", 1), 0);
    int32_t dec = SQL_DECIMAL, prec = 10, scale = 2;
    ASSERT_EQ(set("dv", 1, list({item(1, &dec, HOST_INT, 4), item(3, &prec, HOST_INT, 4), item(8, &scale, HOST_INT, 4)})),
              0);
    EXPECT_EQ(entry("dv", 1)->sqllen, 2562);
    int32_t p = 0, sc = 0;
    EXPECT_EQ(get("dv", 1, list({item(3, &p, HOST_INT, 4), item(8, &sc, HOST_INT, 4)})), 0);
    EXPECT_EQ(p, 10);
    EXPECT_EQ(sc, 2);
    scale = 11;
    EXPECT_EQ(set("dv", 1, list({item(3, &prec, HOST_INT, 4), item(8, &scale, HOST_INT, 4)})), -366);
    scale = 255;
    EXPECT_EQ(set("dv", 1, list({item(8, &scale, HOST_INT, 4)})), 0);
    EXPECT_EQ(entry("dv", 1)->sqllen, (10 << 8) + 255);
    prec = 33;
    EXPECT_EQ(set("dv", 1, list({item(3, &prec, HOST_INT, 4)})), -366);
    scale = 33;
    EXPECT_EQ(set("dv", 1, list({item(8, &scale, HOST_INT, 4)})), -366);

    /* VARCHAR 256: taken as 255 and raised to 256 for the value. */
    std::string text(256, 'v');
    int32_t vc = SQL_VARCHAR, len = 256;
    ASSERT_EQ(set("dv", 1, list({item(1, &vc, HOST_INT, 4), item(2, &len, HOST_INT, 4),
                                 item(6, text.data(), HOST_CHAR, 257)})),
              0);
    EXPECT_EQ(entry("dv", 1)->sqllen, 256);
    std::vector<char> out(300, 'Z');
    int16_t ind = 0;
    EXPECT_EQ(get("dv", 1, list({item(6, out.data(), HOST_STRING, 300), item(5, &ind, HOST_SHORT, 2)})), 0);
    /* The conversion keeps the last of the 256 bytes for the terminator. */
    EXPECT_EQ(rtrim(out.data()), text.substr(0, 255));
    len = 257;
    EXPECT_EQ(set("dv", 1, list({item(1, &vc, HOST_INT, 4), item(2, &len, HOST_INT, 4)})), -650);

    /* A DATA item alone on a CHAR entry without a length takes the host
    ** variable's length, less its terminator. */
    sqlvar *e = entry("dv", 1);
    int32_t ch = SQL_CHAR, one = 1;
    ASSERT_EQ(set("dv", 1, list({item(1, &ch, HOST_INT, 4), item(2, &one, HOST_INT, 4)})), 0);
    e->sqllen = 0;
    char word[] = "word";
    ASSERT_EQ(set("dv", 1, list({item(6, word, HOST_CHAR, 8)})), 0);
    EXPECT_EQ(e->sqllen, 7);
}

/* A length whose buffer no size answers (its terminator would pass
** INT32_MAX) is refused with -486, never sized by a wrapped sum. */
TEST_F(SysDesc, ValueBufferBeyondTheLargestLength)
{
    void *buf = nullptr;
    EXPECT_EQ(descr_item_alloc_value(&buf, SQL_CHAR, INT32_MAX, 0), -486);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(descr_item_alloc_value(&buf, SQL_CHAR, -2, 0), -486);
    EXPECT_EQ(buf, nullptr);
}

/* A list whose second entry has item code 7 and host type 0: GET reads it,
** SET stops before it. */
TEST_F(SysDesc, ListEnds)
{
    ASSERT_EQ(allocate("le", 1), 0);
    int32_t t = SQL_INTEGER;
    char name[16] = "before";
    std::vector<descr_item_t> l = {item(1, &t, HOST_INT, 4), item(7, name, 0, 0), item(0, nullptr, 0, 0)};
    l[1].host_type = 0;
    char newname[] = "named";
    ASSERT_EQ(set("le", 1, list({item(1, &t, HOST_INT, 4), item(7, newname, HOST_CHAR, 6)})), 0);
    t = SQL_SMALLINT;
    EXPECT_EQ(rt_descr_set(1, "le", 1, l.data(), 0), 0);
    EXPECT_EQ(entry("le", 1)->sqltype, SQL_SMALLINT);
    EXPECT_STREQ(entry("le", 1)->sqlname, "named "); /* as a character string of the variable's length */
    l[1].host_len = 16;
    int32_t back = 0;
    l[0].host_addr = &back;
    EXPECT_EQ(rt_descr_get(1, "le", 1, l.data(), 0), 0);
    EXPECT_EQ(back, SQL_SMALLINT);
    EXPECT_STREQ(name, "named          ");
}

/* LVARCHAR values: the program's descriptor is handed over and never freed
** by the area; a var_desc_t value the runtime holds is freed with its data;
** a plain LVARCHAR buffer is freed as a buffer and its text never read as
** a descriptor. */
TEST_F(SysDesc, LvarcharValues)
{
    ASSERT_EQ(allocate("lv", 3), 0);
    var_desc_t *mine = nullptr;
    ASSERT_EQ(rt_var_setdata(&mine, "program text", 12), 0);
    int32_t lv = SQL_LVARCHAR, len = 100;
    ASSERT_EQ(set("lv", 1, list({item(1, &lv, HOST_INT, 4), item(2, &len, HOST_INT, 4),
                                 item(6, mine, HOST_LVARCHAR_PTR, 0)})),
              0);
    sqlvar *e = entry("lv", 1);
    EXPECT_EQ(e->sqlvalue, reinterpret_cast<char *>(mine));
    EXPECT_EQ(e->sqllen, 0);
    EXPECT_TRUE(e->sqlvflags & RT_SD_VARDESC);
    EXPECT_FALSE(e->sqlvflags & RT_SD_OWN_VALUE);
    int32_t got = 0;
    EXPECT_EQ(get("lv", 1, list({item(2, &got, HOST_INT, 4)})), 0);
    EXPECT_EQ(got, 12);
    char text[32];
    int16_t ind = 0;
    EXPECT_EQ(get("lv", 1, list({item(6, text, HOST_STRING, sizeof text), item(5, &ind, HOST_SHORT, 2)})), 0);
    EXPECT_STREQ(text, "program text");

    /* A value the fetch made for the area: a runtime var_desc_t. */
    sqlvar *f = entry("lv", 2);
    var_desc_t *made = nullptr;
    ASSERT_EQ(rt_var_setdata(&made, "fetched", 7), 0);
    f->sqltype = SQL_LVARCHAR;
    f->sqlvalue = reinterpret_cast<char *>(made);
    f->sqlvflags = RT_SD_OWN_VALUE | RT_SD_VARDESC;
    EXPECT_EQ(get("lv", 2, list({item(2, &got, HOST_INT, 4)})), 0);
    EXPECT_EQ(got, 7);
    *f->sqlnull = 0;
    EXPECT_EQ(get("lv", 2, list({item(6, text, HOST_STRING, sizeof text)})), 0);
    EXPECT_STREQ(text, "fetched");

    /* A plain buffer (a collection field's LVARCHAR): its bytes look like
    ** pointers when read as a descriptor. */
    sqlvar *g = entry("lv", 3);
    g->sqltype = SQL_LVARCHAR;
    g->sqlvalue = static_cast<char *>(malloc(64));
    memset(g->sqlvalue, 0x41, 64);
    g->sqlvflags = RT_SD_OWN_VALUE;
    EXPECT_EQ(get("lv", 3, list({item(2, &got, HOST_INT, 4)})), 0);
    EXPECT_EQ(got, 0);

    EXPECT_EQ(rt_descr_deallocate("lv"), 0);
    names.clear();
    EXPECT_STREQ(rt_var_getdata(&mine), "program text");
    EXPECT_EQ(rt_var_free(&mine), 0);
}

/* DEALLOCATE frees every kind of owned buffer; ASan reports a leak or a bad
** free. */
TEST_F(SysDesc, DeallocateEveryOwnedBuffer)
{
    ASSERT_EQ(allocate("own", 6), 0);
    struct {
        int32_t type, length;
    } const kinds[] = {{SQL_CHAR, 30}, {SQL_UDTVAR, 0}, {SQL_SET, 0}, {SQL_BYTE, 0}, {SQL_DECIMAL, 0x1002},
                       {SQL_ROW, 0}};
    char nm[] = "column_name", ext[] = "ext_type", owner[] = "owner";
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        int32_t type = kinds[i].type, length = kinds[i].length, indtype = SQL_CHAR, indlen = 4;
        ASSERT_EQ(set("own", i + 1,
                      list({item(1, &type, HOST_INT, 4), item(2, &length, HOST_INT, 4),
                            item(10, &indtype, HOST_INT, 4), item(9, &indlen, HOST_INT, 4),
                            item(7, nm, HOST_CHAR, 12), item(13, ext, HOST_CHAR, 9), item(16, owner, HOST_CHAR, 6)})),
                  0);
        sqlvar *e = entry("own", i + 1);
        EXPECT_EQ(e->sqlvflags & 0x1f, 0x1f);
        EXPECT_EQ(e->sqlextnamelen, 9);
        EXPECT_EQ(e->sqlextownerlen, 6);
        /* A second SET replaces each owned buffer (the old ones freed). */
        ASSERT_EQ(set("own", i + 1,
                      list({item(1, &type, HOST_INT, 4), item(2, &length, HOST_INT, 4),
                            item(10, &indtype, HOST_INT, 4), item(9, &indlen, HOST_INT, 4),
                            item(7, nm, HOST_CHAR, 12)})),
                  0);
    }
    /* The variable-length descriptor holds data of its own, the BYTE
    ** locator a memory buffer the runtime allocated. */
    var_desc_t *vd = reinterpret_cast<var_desc_t *>(entry("own", 2)->sqlvalue);
    ASSERT_EQ(rt_var_setdata(&vd, "payload", 7), 0);
    loc_t *loc = reinterpret_cast<loc_t *>(entry("own", 4)->sqlvalue);
    loc->kind = LOC_MEMORY;
    loc->mem_buffer = static_cast<char *>(malloc(300));
    loc->mem_size = 300;
    loc->mem_flags = LOC_ALLOC;
    EXPECT_EQ(rt_descr_deallocate("own"), 0);
    names.clear();
    EXPECT_EQ(rt_descr_deallocate("own"), -469);
}

TEST_F(SysDesc, AllocValueAndFreeValue)
{
    struct {
        int32_t sqltype, length, src;
        bool vardesc;
        int32_t rc;
    } const cases[] = {
        {SQL_UDTVAR, 0, 0, true, 0},
        {HOST_VARBIN, 0, 0, true, 0},
        {0x4000 | SQL_UDTVAR, 0, 0, false, 0},      /* BOOLEAN */
        {0x2000 | SQL_INTEGER, 40, 0, false, 0},    /* LVARCHAR */
        {SQL_FLAG_XID | SQL_LVARCHAR, 0, SQL_UDTVAR, true, 0},
        {SQL_NULL, 0, 0, false, -486},
        {SQL_CHAR, 10, 0, false, 0},
        {SQL_TEXT, 0, 0, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sqltype);
        void *buf = nullptr;
        ASSERT_EQ(descr_item_alloc_value(&buf, c.sqltype, c.length, c.src), c.rc);
        if (c.rc != 0) continue;
        ASSERT_NE(buf, nullptr);
        if (c.vardesc) {
            EXPECT_EQ(static_cast<var_desc_t *>(buf)->flags, VAR_RTALLOC);
        }
        sqlvar e;
        memset(&e, 0, sizeof e);
        e.sqltype = (int16_t)c.sqltype;
        e.sqlsrctype = (int16_t)c.src;
        e.sqlvalue = static_cast<char *>(buf);
        e.sqlvflags = RT_SD_OWN_VALUE;
        descr_item_free_value_cur(&e);
        EXPECT_EQ(e.sqlvalue, nullptr);
        EXPECT_EQ(e.sqlvflags, 0);
    }
    /* A locator whose memory buffer is the program's: only the locator
    ** goes (freeing the stack array would be a bad free). */
    char program_buffer[64];
    void *lb = nullptr;
    ASSERT_EQ(descr_item_alloc_value(&lb, SQL_BYTE, 0, 0), 0);
    loc_t *loc = static_cast<loc_t *>(lb);
    loc->kind = LOC_MEMORY;
    loc->mem_buffer = program_buffer;
    loc->mem_size = sizeof program_buffer;
    sqlvar le;
    memset(&le, 0, sizeof le);
    le.sqltype = SQL_BYTE;
    le.sqlvalue = static_cast<char *>(lb);
    le.sqlvflags = RT_SD_OWN_VALUE;
    descr_item_free_value_cur(&le);
    EXPECT_EQ(le.sqlvalue, nullptr);

    /* A value the runtime does not own stays. */
    char keep[4];
    sqlvar e;
    memset(&e, 0, sizeof e);
    e.sqlvalue = keep;
    descr_item_free_value_cur(&e);
    EXPECT_EQ(e.sqlvalue, keep);
}

TEST_F(SysDesc, WidenShortLists)
{
    descr_item_t *out = reinterpret_cast<descr_item_t *>(0x1);
    EXPECT_EQ(descr_items_widen(nullptr, &out, 5), 0);
    EXPECT_EQ(out, reinterpret_cast<descr_item_t *>(0x1));

    int32_t a = 0;
    descr_item_short_t shorts[] = {
        {&a, 1, HOST_INT, 4, 0},
        {&a, 7, 0, -5, 0},           /* host type 0 alone does not end it */
        {&a, 0, HOST_DATETIME, 20, 0x0e0a},
        {nullptr, 0, 0, 99, 0},       /* the end */
    };
    ASSERT_EQ(descr_items_widen(shorts, &out, 0), 0);
    EXPECT_EQ(out[1].host_len, -5);
    EXPECT_EQ(out[1].item, 7);
    EXPECT_EQ(out[2].qualifier, 0x0e0a);
    EXPECT_EQ(out[2].host_type, HOST_DATETIME);
    EXPECT_EQ(out[3].host_addr, nullptr);
    EXPECT_EQ(out[3].item, 0);
    EXPECT_EQ(out[3].host_type, 0);
    EXPECT_EQ(out[3].host_len, 0);
    free(out);
}

} // namespace

/* GET of a value into a variable too short for it: the value is cut, never
** silently: warning 1, and the full length in an INDICATOR item of the same
** GET wherever it stands in the list; a variable that holds it warns of
** nothing and its indicator stays 0. */
TEST_F(SysDesc, GetIntoShortVariableReportsTheCut)
{
    ASSERT_EQ(allocate("gs", 1), 0);
    int32_t type = SQL_CHAR, length = 8;
    char in[] = "abcdefgh";
    ASSERT_EQ(set("gs", 1,
                  list({item(1, &type, HOST_INT, 4), item(2, &length, HOST_INT, 4), item(6, in, HOST_CHAR, 9)})),
              0);
    struct {
        int32_t room;
        bool ind_first;
        bool with_ind;
        const char *out;
        int16_t ind;
        char warning;
    } const cases[] = {
        {5, false, true, "abcd", 8, 'W'},  {5, true, true, "abcd", 8, 'W'}, {5, false, false, "abcd", 0, 'W'},
        {16, false, true, "abcdefgh", 0, ' '}, {16, true, true, "abcdefgh", 0, ' '},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "room " << c.room << " ind first " << c.ind_first);
        char out[16];
        memset(out, 'Z', sizeof out);
        int16_t ind = 99;
        descr_item_t d = item(6, out, HOST_STRING, c.room), i = item(5, &ind, HOST_SHORT, 2);
        std::vector<descr_item_t> l = !c.with_ind ? list({d}) : c.ind_first ? list({i, d}) : list({d, i});
        ASSERT_EQ(get("gs", 1, l), 0);
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(rt_sqlca()->sqlwarn[1], c.warning);
        EXPECT_EQ(rt_sqlca()->sqlwarn[0], c.warning);
        if (c.with_ind) {
            EXPECT_EQ(ind, c.ind);
        }
    }
}
