/*
** Descriptor areas: the short-form conversions and their edge cases, the
** ownership bits and slots that decide who frees an array, the typed value
** records, the column-description arrays, and the image registry shared by
** threads (run under ThreadSanitizer with this module's label).
*/
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/types/rt_value.h"

namespace
{

class Sqlda : public ::testing::Test
{
  protected:
    rt_sql_state_t *state = nullptr;

    void SetUp() override
    {
        state = rt_sql_state();
        ASSERT_NE(state, nullptr);
        rt_clear_sqlca(state);
        state->cached_desc[0] = state->cached_desc[1] = nullptr;
    }
    int32_t sqlcode() { return rt_sqlca()->sqlcode; }
};

sqlda_short short_area(int16_t n, std::vector<sqlvar_short> &entries)
{
    sqlda_short a;
    memset(&a, 0xEE, sizeof a);
    a.sqld = n;
    entries.assign(n > 0 ? n : 0, sqlvar_short{});
    for (int i = 0; i < (int)entries.size(); i++) {
        entries[i].sqltype = (int16_t)(i + 1);
        entries[i].sqllen = (int16_t)(i == 0 ? -1 : 100 * i);
        entries[i].sqlfmt = const_cast<char *>("fmt");
        entries[i].sqlindtype = 1;
        entries[i].sqlindlen = 2;
    }
    a.sqlvarp = entries.empty() ? nullptr : entries.data();
    memcpy(a.sqldname, "area_name", 10);
    a.sqldalloc = 9;
    return a;
}

/* The edge cases of the whole-area conversions as a table. */
TEST_F(Sqlda, WidenAndNarrow)
{
    struct Case {
        int16_t sqld;
        int16_t allocate;
        bool array;
    } cases[] = {{0, 1, false}, {1, 1, true}, {3, 1, true}, {-1, 1, false}, {2, 0, true}};
    for (const Case &c : cases) {
        std::vector<sqlvar_short> entries;
        sqlda_short in = short_area(c.sqld, entries);
        sqlda out;
        memset(&out, 0, sizeof out);
        out.sqldnext = &out;
        out.sqldspare = &out;
        sqlvar given[4];
        memset(given, 0, sizeof given);
        if (!c.allocate) out.sqlvarp = given;
        ASSERT_EQ(sqlda_widen(&in, &out, c.allocate), 0) << c.sqld;
        EXPECT_EQ(out.sqld, c.sqld);
        EXPECT_STREQ(out.sqldname, "area_name");
        EXPECT_EQ(out.sqldalloc, 9);
        EXPECT_EQ(out.sqldnext, nullptr);
        EXPECT_EQ(out.sqldspare, nullptr);
        EXPECT_EQ(out.sqlvarp != nullptr, c.array) << c.sqld;
        for (int i = 0; i < c.sqld; i++) {
            EXPECT_EQ(out.sqlvarp[i].sqltype, i + 1);
            EXPECT_EQ(out.sqlvarp[i].sqllen, i == 0 ? -1 : 100 * i) << "widened with its sign";
            EXPECT_EQ(out.sqlvarp[i].sqlfmt, nullptr) << "sqlfmt is never copied";
            EXPECT_EQ(out.sqlvarp[i].sqlindlen, 2);
        }
        if (c.sqld > 0) {
            out.sqlvarp[0].sqllen = 70000;
            sqlda_short back;
            memset(&back, 0, sizeof back);
            back.sqldnext = &back;
            ASSERT_EQ(sqlda_narrow(&out, &back, 1), 0);
            EXPECT_EQ(back.sqlvarp[0].sqllen, 4464) << "its low 16 bits";
            EXPECT_EQ(back.sqlvarp[0].sqlfmt, nullptr);
            EXPECT_STREQ(back.sqldname, "area_name");
            EXPECT_EQ(back.sqldnext, nullptr);
            free(back.sqlvarp);
        }
        if (c.allocate) free(out.sqlvarp);
    }
}

/* A name without terminator in its field is copied bounded. */
TEST_F(Sqlda, NameCopyIsBounded)
{
    std::vector<sqlvar_short> entries;
    sqlda_short in = short_area(0, entries);
    memset(in.sqldname, 'n', sizeof in.sqldname);
    sqlda out;
    memset(&out, 0x55, sizeof out);
    ASSERT_EQ(sqlda_widen(&in, &out, 1), 0);
    EXPECT_EQ(std::string(out.sqldname), std::string(19, 'n'));
    sqlda_short back;
    memset(&back, 0x55, sizeof back);
    ASSERT_EQ(sqlda_narrow(&out, &back, 1), 0);
    EXPECT_EQ(std::string(back.sqldname), std::string(19, 'n'));
}

/* Nothing past sqldnext is written in a short area. */
TEST_F(Sqlda, NarrowWritesNothingPastNext)
{
    struct {
        sqlda_short area;
        uint64_t guard;
    } s;
    memset(&s, 0, sizeof s);
    s.guard = 0x1122334455667788ull;
    sqlda in;
    memset(&in, 0, sizeof in);
    in.sqldspare = &in;
    ASSERT_EQ(sqlda_narrow(&in, &s.area, 1), 0);
    EXPECT_EQ(s.guard, 0x1122334455667788ull);
}

/* A temporary area for one call: its array in the slot with 0x20; released
** at the end of the call unless a statement kept it (0x40); the copy back. */
TEST_F(Sqlda, TemporaryAreas)
{
    for (int input : {1, 0}) {
        std::vector<sqlvar_short> entries;
        sqlda_short in = short_area(2, entries);
        sqlda *t = sqlda_widen_temp(&in, input, state);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(state->cached_desc[input ? 0 : 1], t->sqlvarp);
        EXPECT_EQ(state->cached_desc[input ? 1 : 0], nullptr);
        EXPECT_EQ(t->sqlvarp[0].sqlvflags, RT_SQLVAR_RUNTIME_OWNED);
        EXPECT_EQ(t->sqldnext, nullptr);
        t->sqlvarp[1].sqllen = 0x12345;
        /* The call changed sqld: the array is freed all the same. */
        t->sqld = 0;
        sqlda_temp_release(t, &in, input, 1, state);
        EXPECT_EQ(state->cached_desc[input ? 0 : 1], nullptr);
        EXPECT_EQ(in.sqld, 0) << "copied back";
    }

    /* sqld 0: no array, nothing in the slot. */
    std::vector<sqlvar_short> none;
    sqlda_short empty = short_area(0, none);
    sqlda *t = sqlda_widen_temp(&empty, 1, state);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->sqlvarp, nullptr);
    EXPECT_EQ(state->cached_desc[0], nullptr);
    sqlda_temp_release(t, &empty, 1, 0, state);

    /* Kept by a statement: the end of the call leaves the array, the
    ** statement frees it when it lets go. */
    std::vector<sqlvar_short> entries;
    sqlda_short in = short_area(1, entries);
    t = sqlda_widen_temp(&in, 0, state);
    ASSERT_NE(t, nullptr);
    sqlvar *kept = t->sqlvarp;
    kept[0].sqlvflags |= RT_SQLVAR_KEPT;
    sqlda_temp_release(t, nullptr, 0, 0, state);
    EXPECT_EQ(state->cached_desc[1], nullptr);
    EXPECT_EQ(kept[0].sqltype, 1) << "still readable";
    sqlda_free_owned(kept, state->cached_desc[1]);
}

/* The three cases of sqlda_free_owned. */
TEST_F(Sqlda, FreeOwned)
{
    /* In the thread's slot: only 0x40 is cleared; the call frees it. */
    sqlvar_short shorts[2];
    memset(shorts, 0, sizeof shorts);
    sqlvar *a = sqlvar_array_widen(shorts, 2, 1, state);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(state->cached_desc[0], a);
    a[0].sqlvflags |= RT_SQLVAR_KEPT;
    sqlda_free_owned(a, state->cached_desc[0]);
    EXPECT_EQ(a[0].sqlvflags, RT_SQLVAR_RUNTIME_OWNED);
    sqlvar_array_release(a, 1, state);
    EXPECT_EQ(state->cached_desc[0], nullptr);

    /* Another runtime-owned array: freed (the leak checker would see it). */
    sqlvar *b = sqlvar_array_widen(shorts, 1, 0, state);
    ASSERT_NE(b, nullptr);
    state->cached_desc[1] = nullptr;
    sqlda_free_owned(b, nullptr);

    /* The program's array: untouched. */
    sqlvar mine[1];
    memset(mine, 0, sizeof mine);
    mine[0].sqlvflags = RT_SQLVAR_KEPT;
    sqlda_free_owned(mine, nullptr);
    EXPECT_EQ(mine[0].sqlvflags, RT_SQLVAR_KEPT);
    sqlda_free_owned(nullptr, nullptr);

    /* sqlvar_array_widen of 0 entries: null, no slot touched. */
    state->cached_desc[0] = mine;
    EXPECT_EQ(sqlvar_array_widen(shorts, 0, 1, state), nullptr);
    EXPECT_EQ(sqlvar_array_widen(shorts, -3, 1, state), nullptr);
    EXPECT_EQ(state->cached_desc[0], mine);
    EXPECT_EQ(sqlcode(), 0);
    state->cached_desc[0] = nullptr;

    /* A kept array given back by its caller stays for its statement. */
    sqlvar *c = sqlvar_array_widen(shorts, 1, 0, state);
    c[0].sqlvflags |= RT_SQLVAR_KEPT;
    sqlvar_array_release(c, 0, state);
    EXPECT_EQ(state->cached_desc[1], nullptr);
    sqlda_free_owned(c, nullptr);
}

/* One entry each way. */
TEST_F(Sqlda, OneEntry)
{
    sqlvar_short s;
    memset(&s, 0, sizeof s);
    s.sqltype = 0x105;
    s.sqllen = -1;
    s.sqlvalue = reinterpret_cast<char *>(&s);
    s.sqlfmt = const_cast<char *>("f");
    sqlvar v;
    memset(&v, 0, sizeof v);
    v.sqlextid = 77;
    sqlvar_widen_one(&s, &v);
    EXPECT_EQ(v.sqltype, 0x105);
    EXPECT_EQ(v.sqllen, -1);
    EXPECT_EQ(v.sqlvalue, s.sqlvalue);
    EXPECT_EQ(v.sqlfmt, nullptr);
    EXPECT_EQ(v.sqlextid, 77) << "fields after sqlindvalue keep what they held";
    v.sqllen = 70000;
    sqlvar_narrow_one(&v, &s);
    EXPECT_EQ(s.sqllen, 4464);
    EXPECT_STREQ(s.sqlfmt, "f");
}

/* rt_value_widen: the bytes copied for each row of the table, and the
** types without a row. */
TEST_F(Sqlda, ValueWiden)
{
    struct Case {
        int16_t type;
        int32_t bytes;
    } cases[] = {{0, 8},  {13, 8}, {15, 8},  {16, 8},  {3, 8},  {1, 4},   {2, 4},   {4, 4},
                 {6, 4},  {7, 4},  {5, 22}, {8, 22}, {10, 22}, {14, 22}, {11, 56}, {12, 56},
                 {0x102, 4}};
    for (const Case &c : cases) {
        rt_value_short_t in;
        memset(&in, 0, sizeof in);
        in.type = c.type;
        in.indicator = 0;
        in.qualifier = 0x0A0C;
        memset(in.value, 0xAB, sizeof in.value);
        rt_value_t *out = rt_value_widen(&in, 1, state);
        ASSERT_NE(out, nullptr) << c.type;
        EXPECT_EQ(out->type, c.type);
        EXPECT_EQ(out->encoded_length, 0x0A0C);
        int32_t n = 0;
        while (n < 120 && out->v.bytes[n] == 0xAB) n++;
        EXPECT_EQ(n, c.bytes) << c.type;
        free(out);
    }
    /* 9, 17 and 52: NULL values copy nothing; a value that is not NULL is
    ** refused rather than sent as zero bytes. */
    for (int16_t type : {9, 17, 52}) {
        rt_value_short_t in[2];
        memset(in, 0, sizeof in);
        in[0].type = 2;
        in[1].type = type;
        in[1].indicator = -1;
        memset(in[1].value, 0xAB, sizeof in[1].value);
        rt_value_t *out = rt_value_widen(in, 2, state);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out[1].indicator, -1);
        for (uint8_t b : out[1].v.bytes) ASSERT_EQ(b, 0) << type;
        free(out);
        in[1].indicator = 0;
        rt_clear_sqlca(state);
        EXPECT_EQ(rt_value_widen(in, 2, state), nullptr) << type;
        EXPECT_EQ(sqlcode(), -1260);
    }
    rt_clear_sqlca(state);
    EXPECT_EQ(rt_value_widen(nullptr, 1, state), nullptr);
}

/* rt_coldesc_alloc from and to 0, 1 and many entries; the old entries'
** names are freed (the leak checker); a negative and an overflowing count. */
TEST_F(Sqlda, ColdescAlloc)
{
    const int32_t counts[] = {0, 1, 40, 1, 0};
    sqlvar *a = nullptr;
    int32_t have = 0;
    for (int32_t n : counts) {
        a = rt_coldesc_alloc(a, have, n);
        ASSERT_NE(a, nullptr) << n;
        for (int32_t i = 0; i < n; i++) {
            ASSERT_EQ(a[i].sqlextname, nullptr);
            ASSERT_EQ(a[i].sqltype, 0);
            a[i].sqlextname = strdup("type");
            if (i % 2) a[i].sqlextowner = strdup("owner");
        }
        have = n;
    }
    rt_coldesc_free(a, have);
    a = rt_coldesc_alloc(nullptr, 0, 3);
    a[2].sqlextowner = strdup("x");
    EXPECT_EQ(rt_coldesc_alloc(a, 3, -1), nullptr) << "the old array is freed all the same";
    EXPECT_EQ(rt_coldesc_alloc(nullptr, 0, INT32_MAX), nullptr);
    rt_coldesc_free(nullptr, 5);
}

/* Statement images: the field copies both ways. */
TEST_F(Sqlda, ImageFieldCopies)
{
    rt_statement_t s;
    memset(&s, 0, sizeof s);
    s.stmt_type = 2;
    s.stmt_id = 300;
    s.stmt_flags = 0x1234 | RT_STMT_OPEN_VARIANT | RT_STMT_SERVER_CLOSED | RT_STMT_CLOSED | RT_STMT_PREPARED |
                   RT_STMT_AUTOFREE | RT_STMT_DEFERRED_PREPARE | RT_STMT_XA_RETIRED;
    s.stmt_rows = -2;
    s.stmt_rowlen = 65537;
    s.stmt_bufsize = 32768;
    s.stmt_fetchpos[1] = 99;
    s.stmt_open_state = 3;
    rt_stmt_image_t img;
    memset(&img, 0, sizeof img);
    rt_stmt_to_image(&s, &img);
    EXPECT_EQ(img.flags_low, 0x1234);
    EXPECT_EQ(img.flags_high, 0x11F);
    EXPECT_EQ(img.rows, -2);
    EXPECT_EQ(img.rowlen, 1);
    EXPECT_EQ(img.bufsize, -32768);
    rt_statement_t t;
    memset(&t, 0xFF, sizeof t);
    rt_stmt_from_image(&img, &t);
    EXPECT_EQ(t.stmt_flags, s.stmt_flags & ~RT_STMT_XA_RETIRED);
    EXPECT_EQ(t.stmt_rows, -2);
    EXPECT_EQ(t.stmt_bufsize, -32768);
    EXPECT_EQ(t.stmt_fetchpos[1], 99);
    EXPECT_EQ(t.stmt_open_state, 3);
    EXPECT_EQ(t.stmt_id, 300);
}

/* The registry: the table made at the first registration, gone after the
** last unregistration, and made again. */
TEST_F(Sqlda, RegistryTableLifetime)
{
    rt_stmt_image_t a, b;
    rt_statement_t sa, sb;
    int32_t exists = -1;
    ASSERT_EQ(rt_stmt_image_count(&exists), 0);
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(rt_stmt_image_find(&a), nullptr);
    EXPECT_EQ(rt_stmt_image_lookup(nullptr), nullptr);
    ASSERT_EQ(rt_stmt_image_register(&a, &sa), 0);
    ASSERT_EQ(rt_stmt_image_register(&b, &sb), 0);
    rt_stmt_image_item_t *item = rt_stmt_image_find(&a);
    ASSERT_NE(item, nullptr);
    char key[32];
    snprintf(key, sizeof key, "%lx", (unsigned long)(uintptr_t)&a);
    EXPECT_STREQ(item->key, key) << "lower-case hexadecimal without prefix";
    EXPECT_EQ(rt_stmt_image_lookup(&b), &sb);
    EXPECT_EQ(rt_stmt_image_count(&exists), 2);
    rt_stmt_image_unregister(&a);
    rt_stmt_image_unregister(&a);
    EXPECT_EQ(rt_stmt_image_count(&exists), 1);
    EXPECT_EQ(exists, 1);
    rt_stmt_image_unregister(&b);
    EXPECT_EQ(rt_stmt_image_count(&exists), 0);
    EXPECT_EQ(exists, 0);
    ASSERT_EQ(rt_stmt_image_register(&b, &sb), 0);
    EXPECT_EQ(rt_stmt_image_count(&exists), 1);
    EXPECT_EQ(exists, 1);
    rt_stmt_image_unregister(&b);
    rt_stmt_image_unregister(nullptr);
}

/* Two threads registering, looking up and unregistering their own images
** while the other does the same; the table comes and goes under them. */
TEST_F(Sqlda, RegistryTwoThreads)
{
    constexpr int ROUNDS = 2000;
    std::atomic<int> failures{0};
    auto work = [&failures](int seed) {
        std::vector<rt_stmt_image_t> images(8);
        std::vector<rt_statement_t> stmts(8);
        for (int r = 0; r < ROUNDS; r++) {
            int k = (r + seed) % 8;
            if (rt_stmt_image_register(&images[k], &stmts[k]) != 0) failures++;
            if (rt_stmt_image_lookup(&images[k]) != &stmts[k]) failures++;
            rt_stmt_image_item_t *item = rt_stmt_image_find(&images[k]);
            if (item == nullptr || item->stmt != &stmts[k]) failures++;
            if (rt_stmt_image_lookup(&images[(k + 1) % 8]) != nullptr) failures++;
            rt_stmt_image_unregister(&images[k]);
            if (rt_stmt_image_lookup(&images[k]) != nullptr) failures++;
        }
    };
    std::thread t1(work, 0), t2(work, 3);
    t1.join();
    t2.join();
    EXPECT_EQ(failures.load(), 0);
    int32_t exists = -1;
    EXPECT_EQ(rt_stmt_image_count(&exists), 0);
    EXPECT_EQ(exists, 0);
}

} // namespace
