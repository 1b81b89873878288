/*
** Describe replies (code 8) and input descriptions (code 125) over a real
** association: the scripted server on loopback plays bytes written by hand
** from the reply layouts, the client reads them into a statement. Both
** record forms and name widths, the type rules, the row-buffer sizing, the
** INSERT row count, malformed replies (each a protocol error, never a read
** past a buffer), names converted from the database code set, and a reply
** into one side of a statement pair.
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "locale/core/gl_cvo.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_describe.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "testsupport/trv_test.h"

namespace
{

using namespace sqlitest;

const std::string END = s16(12);

/* Column records as the table lays them out. */
std::string old_col(int name_off, int col_off, int tw, int len, bool long_names = false)
{
    return (long_names ? s32(name_off) : s16(name_off)) + s16(col_off) + s16(tw) + s16(len);
}
std::string new_col(int32_t name_off, int32_t col_off, int tw, int32_t extid, const std::string &owner,
                    const std::string &tname, int32_t src, int32_t len, bool long_names = false)
{
    return (long_names ? s32(name_off) : s16(name_off)) + s32(col_off) + s16(tw) + s32(extid) + counted(owner) +
           counted(tname) + s16(0) + s16(0) + s32(src) + s32(len);
}
std::string short_col(int32_t name_off, int32_t col_off, int tw, int32_t len, bool long_names = false)
{
    return (long_names ? s32(name_off) : s16(name_off)) + s32(col_off) + s16(tw) + s32(len);
}
/* Reply 8 of a statement with columns. */
std::string describe(int type, int id, int32_t cost, int rowlen, int ncols, const std::string &cols,
                     const std::string &names, bool long_names = false)
{
    int32_t t = (int32_t)names.size();
    return s16(8) + s16(type) + s16(id) + s32(cost) + s16(rowlen) + s16(ncols) + (long_names ? s32(t) : s16(t)) +
           cols + padded(names);
}
const std::string NAMES2 = std::string("a\0bb\0", 5);

class SqliDescribe : public SqliCurrent
{
  protected:
    trvtest::EnvVar fet{"FET_BUF_SIZE", nullptr};
    trvtest::EnvVar bigfet{"BIG_FET_BUF_SIZE", nullptr};

    void TearDown() override
    {
        rt_stmt_reset(&stmt, state);
        SqliCurrent::TearDown();
    }

    /* The reply is played, then the request ended and the reply read. */
    int32_t read(const std::string &reply)
    {
        EXPECT_TRUE(peer.send(reply));
        int32_t rc = sqli_read_reply(&stmt, 0, state);
        if (state->connection != nullptr) {
            EXPECT_EQ(client_sent(2), END);
        }
        return rc;
    }
    rt_colrec_t *col(int i) { return static_cast<rt_colrec_t *>(stmt.stmt_coldesc) + i; }
    std::string name(int i) { return static_cast<const char *>(stmt.stmt_colnames) + col(i)->name_offset; }
    int32_t sqlcode() { return rt_sqlca()->sqlcode; }

    /* A new listed connection, the old one (when still current) let go. */
    void fresh()
    {
        if (state->connection != nullptr) rt_conn_make_current(nullptr, state);
        reopen(state);
    }
};

/* The old record form: a SELECT of an INTEGER NOT NULL and a CHAR(96). */
TEST_F(SqliDescribe, OldFormSelect)
{
    std::string cols = old_col(0, 0, 0x102, 4) + old_col(2, 4, 0, 96);
    ASSERT_EQ(read(describe(2, 5, 100, 100, 2, cols, NAMES2) + END), 0);
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(stmt.stmt_type, 2);
    EXPECT_EQ(stmt.stmt_id, 5);
    EXPECT_EQ(rt_sqlca()->sqlerrd[3], 100);
    ASSERT_EQ(stmt.stmt_ncols, 2);
    EXPECT_EQ(rt_colrecs_count(stmt.stmt_coldesc), 2);
    EXPECT_EQ(stmt.stmt_rowlen, 100);
    EXPECT_EQ(col(0)->type, 2);
    EXPECT_EQ(col(0)->col_flags, 0) << "NOT NULL";
    EXPECT_EQ(col(0)->length, 4);
    EXPECT_EQ(col(1)->type, 0);
    EXPECT_EQ(col(1)->col_offset, 4);
    EXPECT_EQ(col(1)->col_flags, RT_COL_NULLABLE);
    EXPECT_EQ(name(0), "a");
    EXPECT_EQ(name(1), "bb");
    EXPECT_EQ(stmt.stmt_bufsize, 4096);
    EXPECT_NE(stmt.stmt_buf, nullptr);
    EXPECT_EQ(stmt.stmt_bufpos, stmt.stmt_buf);
    EXPECT_EQ(stmt.stmt_rowlens_mode, 0);
    EXPECT_TRUE(state->flags & RT_SF_ROWMAP_MISSING) << "a statement off the list has no row map";

    /* A second describe replaces the records (the old freed with the count
    ** they were made with, here after a count of 0). */
    rt_clear_sqlca(state);
    ASSERT_EQ(read(describe(2, 6, 0, 0, 0, "", "") + END), 0);
    EXPECT_EQ(stmt.stmt_ncols, 0);
    EXPECT_EQ(stmt.stmt_coldesc, nullptr);
    EXPECT_EQ(stmt.stmt_id, 6);
}

/* The new record form, with and without the long name fields and the short
** built-in records: the type rules of the table. */
TEST_F(SqliDescribe, NewFormTypeRules)
{
    for (int long_names = 0; long_names < 2; long_names++) {
        SCOPED_TRACE(long_names);
        conn->caps[0] = 0x20;
        conn->caps[6] = long_names ? 0x20 : 0;
        bool ln = long_names != 0;
        std::string names = std::string("i\0u\0b\0l\0o\0", 10);
        std::string cols = new_col(0, 0, 0x802, 0, "own", "dist", 0, 4, ln) +  /* INTEGER as a distinct type */
                           new_col(2, 4, 41, 5, "", "boolean", 0, 1, ln) +      /* BOOLEAN */
                           new_col(4, 5, 0x4029, 5, "", "b5", 0, 1, ln) +       /* 41, ext 5, 0x4000: stays */
                           new_col(6, 6, 40, 1, "", "lvarchar", 0, 2048, ln) +  /* LVARCHAR */
                           new_col(8, 6, 0x2028, 1, "", "x", 0, 10, ln);        /* 40, ext 1, 0x2000: stays */
        rt_clear_sqlca(state);
        ASSERT_EQ(read(describe(2, 1, 0, 2070, 5, cols, names, ln) + END), 0);
        EXPECT_EQ(sqlcode(), 0);
        ASSERT_EQ(stmt.stmt_ncols, 5);
        EXPECT_EQ(col(0)->type, 40);
        EXPECT_EQ(col(0)->col_flags, RT_COL_NULLABLE | RT_COL_DISTINCT | RT_COL_BUILTIN_AS_40);
        EXPECT_EQ(col(0)->src_type, 2);
        EXPECT_EQ(col(0)->src_length, 4);
        EXPECT_STREQ(col(0)->owner_name, "own");
        EXPECT_EQ(col(0)->owner_len, 3);
        EXPECT_STREQ(col(0)->type_name, "dist");
        EXPECT_EQ(col(1)->type, 45);
        EXPECT_EQ(col(2)->type, 41);
        EXPECT_EQ(col(2)->col_flags, RT_COL_NULLABLE | RT_COL_X4000);
        EXPECT_EQ(col(3)->type, 43);
        EXPECT_EQ(col(4)->type, 40);
        EXPECT_EQ(name(3), "l");
        /* Counted by the types on the wire: 40, 41, 41, 40, 40. */
        EXPECT_EQ(stmt.stmt_rowlens_mode, 5);
    }

    /* Byte 6 bit 0x40: built-in columns carry only four fields. */
    conn->caps[0] = 0x20;
    conn->caps[6] = 0x40;
    std::string cols = short_col(0, 0, 2, 4) + new_col(2, 4, 0x802, 0, "", "", 0, 4);
    rt_clear_sqlca(state);
    ASSERT_EQ(read(describe(2, 1, 0, 8, 2, cols, NAMES2) + END), 0);
    EXPECT_EQ(col(0)->type, 2);
    EXPECT_EQ(col(1)->type, 40);
    EXPECT_EQ(col(1)->type_name, nullptr);
    EXPECT_EQ(name(1), "bb");
}

/* The row buffer's size: the table of the sizing rules. */
TEST_F(SqliDescribe, RowBufferSizes)
{
    struct Row {
        const char *what;
        int rowlen;
        const char *fet, *bigfet;
        uint8_t cap2, cap7;
        int16_t array;
        int32_t size;
    } rows[] = {
        {"row of 100", 100, nullptr, nullptr, 0, 0, 0, 4096},
        {"FET_BUF_SIZE 20000", 100, "20000", nullptr, 0, 0, 0, 20000},
        {"FET_BUF_SIZE 40000 cut", 100, "40000", nullptr, 0, 0, 0, 32767},
        {"FET_BUF_SIZE 40000 with byte 7 bit 0x01", 100, "40000", nullptr, 0, 0x01, 0, 40000},
        {"BIG_FET_BUF_SIZE wins", 100, "30000", "5000", 0x20, 0, 0, 5000},
        {"BIG_FET_BUF_SIZE without byte 2 bit 0x20", 100, "30000", "5000", 0, 0, 0, 30000},
        {"FET_BUF_SIZE not a number", 100, "12x", nullptr, 0, 0, 0, 4096},
        {"FET_BUF_SIZE 0", 100, "0", nullptr, 0, 0, 0, 4096},
        {"FET_BUF_SIZE past 2^31", 100, "99999999999", nullptr, 0, 0x01, 0, 4096},
        {"row above 4096", 5000, nullptr, nullptr, 0, 0, 0, 5000},
        {"array of 10", 1000, nullptr, nullptr, 0, 0, 10, 10000},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        trvtest::EnvVar f{"FET_BUF_SIZE", row.fet};
        trvtest::EnvVar b{"BIG_FET_BUF_SIZE", row.bigfet};
        conn->caps[2] = row.cap2;
        conn->caps[7] = row.cap7;
        rt_fetch_array_size = row.array;
        rt_clear_sqlca(state);
        std::string cols = old_col(0, 0, 0, row.rowlen);
        EXPECT_EQ(read(describe(2, 1, 0, row.rowlen, 1, cols, std::string("c\0", 2)) + END), 0);
        rt_fetch_array_size = 0;
        EXPECT_EQ(stmt.stmt_bufsize, row.size);
        EXPECT_EQ(sqlcode(), 0);
    }
}

/* INSERT: rows that fit the buffer, none for a row of length 0 or one with
** a variable-length column, never more than 32,767. */
TEST_F(SqliDescribe, InsertRows)
{
    struct Row {
        const char *what;
        int rowlen;
        std::string cols;
        const char *fet;
        uint8_t cap7;
        int32_t rows;
    } rows[] = {
        {"row of 4", 4, old_col(0, 0, 2, 4), nullptr, 0, 1024},
        {"row of 0", 0, old_col(0, 0, 2, 0), nullptr, 0, 0},
        {"variable-length column", 10, old_col(0, 0, 40, 10), nullptr, 0, 0},
        {"limit", 1, old_col(0, 0, 0, 1), "100000", 0x01, 32767},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        trvtest::EnvVar f{"FET_BUF_SIZE", row.fet};
        conn->caps[7] = row.cap7;
        rt_clear_sqlca(state);
        EXPECT_EQ(read(describe(6, 1, 0, row.rowlen, 1, row.cols, std::string("c\0", 2)) + END), 0);
        EXPECT_EQ(stmt.stmt_rows, row.rows);
    }
}

/* Statements without columns: the rest is dropped; REVOKE is marked. */
TEST_F(SqliDescribe, StatementWithoutColumns)
{
    state->flags &= (uint16_t)~RT_SF_REVOKE;
    std::string rest = s16(0) + s16(1) + s16(2) + old_col(0, 0, 2, 4) + padded(std::string("c\0", 2));
    ASSERT_EQ(read(s16(8) + s16(19) + s16(3) + s32(7) + rest + END), 0);
    EXPECT_EQ(stmt.stmt_type, 19);
    EXPECT_EQ(stmt.stmt_ncols, 0);
    EXPECT_TRUE(state->flags & RT_SF_REVOKE);

    /* An INSERT with flag 0x200 carries none either. */
    stmt.stmt_flags |= RT_STMT_NO_COLUMNS;
    ASSERT_EQ(read(s16(8) + s16(6) + s16(3) + s32(7) + rest + END), 0);
    EXPECT_EQ(stmt.stmt_type, 6);
    EXPECT_EQ(stmt.stmt_coldesc, nullptr);
}

/* The varchar flag: VARCHAR columns leave the row length and count as
** variable-length. */
TEST_F(SqliDescribe, VarcharFlag)
{
    conn->varchar_pad = 1;
    std::string cols = old_col(0, 0, 2, 4) + old_col(2, 4, 13, 20);
    ASSERT_EQ(read(describe(2, 1, 0, 25, 2, cols, NAMES2) + END), 0);
    EXPECT_EQ(stmt.stmt_rowlen, 4);
    EXPECT_EQ(stmt.stmt_rowlens_mode, 1);
}

/* Names: an offset past the table is an empty name, a name without its
** terminator ends with the table. */
TEST_F(SqliDescribe, NameTableBounds)
{
    std::string cols = old_col(0, 0, 2, 4) + old_col(60000, 4, 2, 4) + old_col(3, 8, 2, 4);
    ASSERT_EQ(read(describe(2, 1, 0, 12, 3, cols, std::string("ab\0cd", 5)) + END), 0);
    EXPECT_EQ(name(0), "ab");
    EXPECT_EQ(name(1), "");
    EXPECT_EQ(name(2), "cd");
}

/* Names converted from 8859-1 to UTF-8, record by record. */
TEST_F(SqliDescribe, NamesConverted)
{
    Latin1Database latin1;
    std::string cols = old_col(4, 0, 2, 4) + old_col(0, 4, 2, 4);
    ASSERT_EQ(read(describe(2, 1, 0, 8, 2, cols, std::string("\xE9t\0\0x\xE0\0", 7)) + END), 0);
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(name(0), "x\xC3\xA0");
    EXPECT_EQ(name(1), "\xC3\xA9t");
    EXPECT_LT(col(0)->name_offset, col(1)->name_offset) << "new offsets in record order";
}

/* Malformed replies: each a protocol error that gives the connection up. */
TEST_F(SqliDescribe, MalformedReplies)
{
    struct Row {
        const char *what;
        uint8_t cap0, cap6;
        std::string reply;
    } rows[] = {
        {"column count below 0", 0, 0, describe(2, 1, 0, 4, -1, "", "")},
        {"name table too long", 0, 0, describe(2, 1, 0, 4, 1, old_col(0, 0, 2, 4), std::string(258, 'a'))},
        {"name table without columns", 0, 0, describe(2, 1, 0, 0, 0, "", std::string(258, 'a'))},
        {"name table below 0", 0, 0x20, describe(2, 1, 0, 4, 1, old_col(0, 0, 2, 4, true), "", true).replace(14, 4, s32(-2))},
        {"column offset below 0", 0, 0, describe(2, 1, 0, 4, 1, old_col(0, -1, 2, 4), "c")},
        {"column offset past the row", 0, 0, describe(2, 1, 0, 4, 1, old_col(0, 5, 2, 4), "c")},
        {"length below 0", 0x20, 0, describe(2, 1, 0, 4, 1, new_col(0, 0, 41, 0, "", "", 0, -1), "c")},
        {"name offset below 0", 0, 0x20, describe(2, 1, 0, 4, 1, old_col(-5, 0, 2, 4, true), "c", true)},
        {"varchar adjustment below 0", 0, 0, describe(2, 1, 0, 4, 1, old_col(0, 0, 13, 10), "c")},
        {"cut after the code", 0, 0, s16(8)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_NO_FATAL_FAILURE(fresh());
        conn->caps[0] = row.cap0;
        conn->caps[6] = row.cap6;
        conn->varchar_pad = std::string(row.what).find("varchar") != std::string::npos ? 1 : 0;
        rt_clear_sqlca(state);
        memset(&stmt, 0, sizeof stmt);
        EXPECT_TRUE(peer.send_and_end(row.reply));
        EXPECT_EQ(sqli_read_reply(&stmt, 0, state), -1);
        if (row.reply.size() > 2) {
            EXPECT_EQ(sqlcode(), -408);
        } else {
            EXPECT_EQ(sqlcode(), -25582) << "the lost connection is the code";
        }
        EXPECT_EQ(state->connection, nullptr);
        EXPECT_EQ(stmt.stmt_coldesc, nullptr);
    }
}

/* A good reply cut at every byte: never a read past the bytes received. */
TEST_F(SqliDescribe, CutAtEveryByte)
{
    conn->caps[0] = 0x20;
    std::string full = describe(2, 1, 0, 8, 2, new_col(0, 0, 41, 5, "o", "t", 0, 1) + new_col(2, 4, 2, 0, "", "", 0, 4),
                                NAMES2);
    for (size_t cut = 2; cut < full.size(); cut++) {
        SCOPED_TRACE(cut);
        ASSERT_NO_FATAL_FAILURE(fresh());
        conn->caps[0] = 0x20;
        rt_clear_sqlca(state);
        memset(&stmt, 0, sizeof stmt);
        EXPECT_TRUE(peer.send_and_end(full.substr(0, cut)));
        EXPECT_EQ(sqli_read_reply(&stmt, 0, state), -1);
        EXPECT_LT(sqlcode(), 0);
        EXPECT_EQ(state->connection, nullptr);
    }
}

/* A reply into one side of a pair: the partner keeps what it holds. */
TEST_F(SqliDescribe, ReplyIntoOneSideOfAPair)
{
    std::string cols = old_col(0, 0, 2, 4) + old_col(2, 4, 2, 4);
    ASSERT_EQ(read(describe(2, 1, 0, 8, 2, cols, NAMES2) + END), 0);
    rt_statement_t partner;
    memset(&partner, 0, sizeof partner);
    partner.stmt_coldesc = stmt.stmt_coldesc;
    partner.stmt_colnames = stmt.stmt_colnames;
    partner.stmt_buf = stmt.stmt_buf;
    partner.stmt_ncols = stmt.stmt_ncols;
    stmt.stmt_link = &partner;
    partner.stmt_link = &stmt;
    ASSERT_EQ(read(describe(2, 2, 0, 4, 1, old_col(0, 0, 2, 4), std::string("z\0", 2)) + END), 0);
    EXPECT_NE(stmt.stmt_coldesc, partner.stmt_coldesc);
    EXPECT_NE(stmt.stmt_buf, partner.stmt_buf);
    /* The partner's records, names and buffer are still its own. */
    EXPECT_EQ(rt_colrecs_count(partner.stmt_coldesc), 2);
    EXPECT_STREQ(static_cast<char *>(partner.stmt_colnames) + 2, "bb");
    memset(partner.stmt_buf, 0, 4096);
    stmt.stmt_link = nullptr;
    rt_colrecs_free(partner.stmt_coldesc, 0, 1);
    free(partner.stmt_colnames);
    free(partner.stmt_buf);
}

/* The input description: entries with their types, names and flags. */
TEST_F(SqliDescribe, InputDescription)
{
    conn->caps[0] = 0x20;
    std::string entries = s16(0x102) + s32(0) + counted("") + counted("") + s16(0) + s16(0) + s32(0) + s32(4) +
                          s16(41) + s32(5) + counted("owner1") + counted("boolean") + s16(0) + s16(0) +
                          s32(0x10029) + s32(1);
    ASSERT_EQ(read(s16(125) + s16(2) + entries + END), 0);
    sqlda *d = static_cast<sqlda *>(stmt.stmt_indesc);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->sqld, 2);
    EXPECT_EQ(d->sqlvarp[0].sqltype, 2);
    EXPECT_EQ(d->sqlvarp[0].sqllen, 4);
    EXPECT_EQ(d->sqlvarp[0].sqlvflags, 0);
    EXPECT_EQ(d->sqlvarp[1].sqltype, 45);
    EXPECT_STREQ(d->sqlvarp[1].sqlextowner, "owner1");
    EXPECT_EQ(d->sqlvarp[1].sqlextnamelen, 7);
    EXPECT_EQ(d->sqlvarp[1].sqlsrctype, 0x29);
    EXPECT_EQ(d->sqlvarp[1].sqlname, nullptr);

    /* Byte 6 bit 0x40: a built-in entry is its type and length only. */
    conn->caps[6] = 0x40;
    ASSERT_EQ(read(s16(125) + s16(1) + s16(1) + s32(2) + END), 0);
    d = static_cast<sqlda *>(stmt.stmt_indesc);
    ASSERT_EQ(d->sqld, 1);
    EXPECT_EQ(d->sqlvarp[0].sqltype, 1);

    /* A count below 0 is a protocol error. */
    register_conn();
    EXPECT_TRUE(peer.send(s16(125) + s16(-1) + END));
    EXPECT_EQ(sqli_read_reply(&stmt, 0, state), -1);
    EXPECT_EQ(sqlcode(), -408);
    rt_inputdesc_free(&stmt);
}

/* Whether the allocator of this build can be told to refuse large blocks
** (a sanitizer's max_allocation_size_mb): the test of a DESCRIBE whose
** records cannot be had then runs a new process with a 1 MB limit. */
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TRV_ALLOC_LIMIT 1
#endif
#endif
#if !defined(TRV_ALLOC_LIMIT) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define TRV_ALLOC_LIMIT 1
#endif

/* A reply of 32,767 columns (the most a describe can name) or entries
** whose record array is larger than the allocator grants: the array
** cannot be had, the reply is still read to its end, the statement keeps
** no records and the sqlcode is -406; the association stays in step, so
** the next reply is read as usual. The same shape with 100 columns
** passes first, so that only the size differs. A DESCRIBE's new sqlda of
** columns whose records were granted can still be refused: -406, no
** block given. */
TEST_F(SqliDescribe, RecordsTheAllocatorRefusesAre406)
{
#ifndef TRV_ALLOC_LIMIT
    GTEST_SKIP() << "this build's allocator takes no size limit";
#else
    const size_t limit = 1u << 20;
    ASSERT_GT(32767 * sizeof(rt_colrec_t), limit) << "the record array must pass the limit";
    ASSERT_GT(32767 * sizeof(sqlvar), limit) << "the input description must pass the limit";
    auto opts = [](const char *name) {
        const char *old = getenv(name);
        return std::string(old != nullptr ? old : "") + ":allocator_may_return_null=1:max_allocation_size_mb=1";
    };
    auto r = trvtest::run_in_new_process(
        [&]() -> int {
            /* Replies larger than the socket holds: written while read. */
            auto read = [&](const std::string &reply) {
                std::thread writer([&] { peer.send(reply); });
                int32_t rc = sqli_read_reply(&stmt, 0, state);
                writer.join();
                return rc;
            };
            auto columns = [&](int n) {
                std::string cols;
                for (int i = 0; i < n; i++) cols += old_col(0, i, 0, 1);
                return describe(2, 3, 0, n, n, cols, std::string("a\0", 2));
            };
            if (read(columns(100) + END) != 0 || sqlcode() != 0 || stmt.stmt_ncols != 100) return 1;
            rt_clear_sqlca(state);
            if (read(columns(32767) + END) != 0) return 2;
            if (sqlcode() != -406) return printf("sqlcode %d\n", (int)sqlcode()), 3;
            if (stmt.stmt_ncols != 0 || stmt.stmt_coldesc != nullptr || stmt.stmt_id != 3) return 4;
            rt_clear_sqlca(state);
            std::string cols = old_col(0, 0, 0x102, 4) + old_col(2, 4, 0, 96);
            if (read(describe(2, 5, 0, 100, 2, cols, NAMES2) + END) != 0 || sqlcode() != 0) return 5;
            if (stmt.stmt_ncols != 2 || name(1) != "bb") return 6;

            /* 12,000 columns: their records (64 bytes each) are granted, a
            ** DESCRIBE's sqlda block of them (120 bytes an entry) is not. */
            rt_clear_sqlca(state);
            if (read(columns(12000) + END) != 0 || sqlcode() != 0 || stmt.stmt_ncols != 12000) return 12;
            sqlda *block = nullptr;
            if (rt_desc_build_sqlda(&stmt, &block, RT_DESCRIBE_ALL, state) != -406) return 13;
            if (sqlcode() != -406 || block != nullptr) return 14;
            rt_clear_sqlca(state);
            if (read(columns(100) + END) != 0 || sqlcode() != 0) return 15;
            if (rt_desc_build_sqlda(&stmt, &block, RT_DESCRIBE_ALL, state) != 0 || block == nullptr) return 16;
            if (block->sqld != 100) return 17;
            free(block);

            /* The input description: built-in entries of type and length. */
            rt_clear_sqlca(state);
            conn->caps[0] = 0x20;
            conn->caps[6] = 0x40;
            std::string entries;
            for (int i = 0; i < 32767; i++) entries += s16(2) + s32(4);
            if (read(s16(125) + s16(32767) + entries + END) != 0) return 7;
            if (sqlcode() != -406) return printf("input sqlcode %d\n", (int)sqlcode()), 8;
            if (stmt.stmt_indesc != nullptr) return 9;
            rt_clear_sqlca(state);
            if (read(s16(125) + s16(1) + s16(1) + s32(2) + END) != 0 || sqlcode() != 0) return 10;
            const sqlda *d = static_cast<const sqlda *>(stmt.stmt_indesc);
            if (d == nullptr || d->sqld != 1 || d->sqlvarp[0].sqltype != 1) return 11;
            rt_inputdesc_free(&stmt);
            return 0;
        },
        {{"ASAN_OPTIONS", opts("ASAN_OPTIONS")}, {"TSAN_OPTIONS", opts("TSAN_OPTIONS")}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
#endif
}

} // namespace
