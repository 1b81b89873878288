/*
** Reading replies over a real association: the scripted server on loopback
** plays a reply, the client ends its request (message 12) and reads it into
** a statement object and the thread's sqlca. Warning flags, error texts and
** their bounds, rows that fit and rows that do not, the row map, a reply
** the client does not expect, the server ending the connection, the OPTMSG
** deferral and the database-list reply with conversion. After each reply
** the stream must be in step: the reply's end code is read where it lies.
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "locale/core/gl_cvo.h"
#include "sqlclient/core/rt_csconv.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/stmt/rt_put.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_vardesc.h"
#include "sqlclient/types/rt_int8.h"

namespace
{

using namespace sqlitest;

const std::string END = s16(12);

/* Reply 13 with a 16-bit offset. */
std::string error_reply(int code, int isam, int offset, const std::string &text)
{
    return s16(13) + s16(code) + s16(isam) + s16(offset) + counted(text);
}
std::string done_reply(int bits, int32_t rows, int32_t e5, int32_t e1)
{
    return s16(15) + s16(bits) + s32(rows) + s32(e5) + s32(e1);
}
std::string row_reply(int flags, const std::string &data) { return s16(14) + s16(flags) + counted(data); }

class SqliReply : public SqliCurrent
{
  protected:
    trvtest::EnvVar ansiwarn{"DBANSIWARN", nullptr};
    trvtest::EnvVar padvarchar{"QRV_PAD_VARCHAR", nullptr};

    /* The server's reply is played, then the request ended and read. */
    int32_t read(const std::string &reply, int32_t defer = 0)
    {
        EXPECT_TRUE(peer.send(reply));
        return sqli_read_reply(&stmt, defer, state);
    }

    rt_sqlca_t *ca() { return rt_sqlca(); }
    std::string warn() { return std::string(ca()->sqlwarn, 8); }
};

/* Warning bits of reply 15 and of a row: the flags they raise, bit 0x10
** only while DBANSIWARN is set (read again once per thread), never a flag
** past sqlwarn7; and the other fields of the done reply. */
TEST_F(SqliReply, WarningBits)
{
    struct Row {
        const char *what;
        const char *dbansiwarn;
        std::string reply;
        std::string flags;
    } rows[] = {
        {"done 0x01|0x02", nullptr, done_reply(0x03, 0, 0, 0), "WWW     "},
        {"done 0x10, DBANSIWARN unset", nullptr, done_reply(0x10, 0, 0, 0), "        "},
        {"done 0x10, DBANSIWARN set", "1", done_reply(0x10, 0, 0, 0), "W    W  "},
        {"done 0x40 and bits past it", "1", done_reply(0xC0, 0, 0, 0), "W      W"},
        {"row 0x01|0x02", nullptr, row_reply(0x03, "abcd"), "WWW     "},
        {"row 0x10 is not filtered", nullptr, row_reply(0x10, "abcd"), "W    W  "},
    };
    uint8_t buf[64];
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        trvtest::EnvVar env{"DBANSIWARN", row.dbansiwarn};
        SQLI_ANSIWARN_REREAD(state) = 1;
        rt_clear_sqlca(state);
        memset(&stmt, 0, sizeof stmt);
        stmt.stmt_buf = stmt.stmt_bufpos = buf;
        stmt.stmt_bufsize = sizeof buf;
        stmt.stmt_rowlen = 4;
        EXPECT_EQ(read(row.reply + END), 0);
        EXPECT_EQ(client_sent(2), END);
        EXPECT_EQ(warn(), row.flags);
        EXPECT_EQ(ca()->sqlcode, 0);
        EXPECT_EQ(SQLI_ANSIWARN_REREAD(state), row.reply[1] == 15 ? 0 : 1) << "only a done reply reads it";
    }

    /* A thread that asked to keep bit 0x10 keeps it without DBANSIWARN. */
    SQLI_ANSIWARN_REREAD(state) = 1;
    rt_ansiwarn_on();
    rt_clear_sqlca(state);
    sqlca_set_warnings_api(0x10);
    EXPECT_EQ(warn(), "W    W  ");

    rt_clear_sqlca(state);
    memset(&stmt, 0, sizeof stmt);
    EXPECT_EQ(read(done_reply(0x100, 17, 5, 3) + END), 0);
    EXPECT_EQ(client_sent(2), END);
    EXPECT_EQ(ca()->sqlerrd[2], 17);
    EXPECT_EQ(ca()->sqlerrd[5], 5);
    EXPECT_EQ(ca()->sqlerrd[1], 3);
    EXPECT_STREQ(ca()->sqlerrm, "IGNORE");
    EXPECT_TRUE(stmt.stmt_flags & RT_STMT_END_OF_ROWS);
}

/* Error replies: the text's bounds (71 bytes in sqlerrm, 499 kept as the
** long text, the rest dropped with the stream after it), the two codes
** that carry no text or change nothing, the 32-bit offset, and an error
** with sqlcode 0 by capability byte 0 bit 0x20 (with the server's SQLSTATE
** and text then following). */
TEST_F(SqliReply, ErrorReplies)
{
    std::string t100, t600;
    for (int i = 0; i < 100; i++) t100 += (char)('a' + i % 26);
    for (int i = 0; i < 600; i++) t600 += (char)('A' + i % 26);

    rt_clear_sqlca(state);
    EXPECT_EQ(read(error_reply(-201, -111, 7, t100) + END), 0);
    EXPECT_EQ(client_sent(2), END);
    EXPECT_EQ(ca()->sqlcode, -201);
    EXPECT_EQ(*rt_sqlcode(), -201);
    EXPECT_EQ(ca()->sqlerrd[1], -111);
    EXPECT_EQ(ca()->sqlerrd[4], 7);
    EXPECT_EQ(std::string(ca()->sqlerrm), t100.substr(0, 71));
    EXPECT_EQ(std::string(sqli_long_text(state)), t100);

    rt_clear_sqlca(state);
    EXPECT_EQ(read(error_reply(-201, 0, 0, t600) + done_reply(0, 9, 0, 0) + END), 0);
    EXPECT_EQ(client_sent(2), END);
    EXPECT_EQ(std::string(sqli_long_text(state)), t600.substr(0, 499));
    EXPECT_EQ(std::string(ca()->sqlerrm), t600.substr(0, 71));
    EXPECT_EQ(state->connection, conn) << "the stream stayed in step after the text";

    /* The largest text a 16-bit length can announce is read unsigned and
    ** past in full. */
    rt_clear_sqlca(state);
    EXPECT_EQ(read(error_reply(-201, 0, 0, std::string(65535, 'L')) + END), 0);
    EXPECT_EQ(client_sent(2), END);
    EXPECT_EQ(strlen(sqli_long_text(state)), 499u);
    EXPECT_EQ(state->connection, conn);

    /* -619 changes nothing; -368 has no text field. */
    rt_clear_sqlca(state);
    EXPECT_EQ(read(s16(13) + s16(-619) + s16(1) + s16(2) + counted("abc") + END), 0);
    EXPECT_EQ(client_sent(2), END);
    EXPECT_EQ(ca()->sqlcode, 0);
    EXPECT_EQ(ca()->sqlerrd[1], 0);
    EXPECT_EQ(ca()->sqlerrm[0], '\0');
    rt_clear_sqlca(state);
    EXPECT_EQ(read(s16(13) + s16(-368) + s16(-100) + s16(3) + END), 0);
    EXPECT_EQ(client_sent(2), END);
    EXPECT_EQ(ca()->sqlcode, -368);
    EXPECT_EQ(ca()->sqlerrd[4], 3);

    /* The offset's width follows capability byte 7 bit 0x02. */
    conn->caps[7] = SQLI_CAP7_LONG_LENGTH;
    rt_clear_sqlca(state);
    EXPECT_EQ(read(s16(13) + s16(-201) + s16(0) + s32(70000) + counted("x") + END), 0);
    EXPECT_EQ(client_sent(2), END);
    EXPECT_EQ(ca()->sqlerrd[4], 70000);
    conn->caps[7] = 0;

    /* The rest of a reply read by hand: errors until 12. */
    rt_clear_sqlca(state);
    EXPECT_TRUE(peer.send(error_reply(-201, 0, 0, "one") + error_reply(-206, 0, 0, "two") + END));
    EXPECT_EQ(sqli_send_end_read(state), 12);
    EXPECT_EQ(client_sent(2), END);
    EXPECT_EQ(*rt_sqlcode(), -206);
    EXPECT_EQ(state->busy, 0);

    /* sqlcode 0 without byte 0 bit 0x20: -407, and nothing follows. */
    rt_clear_sqlca(state);
    EXPECT_EQ(read(error_reply(0, 0, 0, "no code") + END), 0);
    EXPECT_EQ(client_sent(2), END);
    EXPECT_EQ(ca()->sqlcode, -407);

    /* With the bit: no code, the SQLSTATE and text go to the diagnostics. */
    conn->caps[0] = 0x20;
    const std::string server_state = std::string("01ZZZ") + std::string(1, '\0');
    for (const std::string &text : {std::string("server says"), std::string()}) {
        SCOPED_TRACE(text.empty() ? "catalog text" : "server text");
        rt_clear_sqlca(state);
        EXPECT_EQ(read(error_reply(0, 0, 0, "w") + server_state + counted(text) + END), 0);
        EXPECT_EQ(client_sent(2), END);
        EXPECT_EQ(ca()->sqlcode, 0);
        rt_diag_area_t *area = rt_diag_area(state);
        ASSERT_NE(area, nullptr);
        bool found = false;
        for (int i = 0; i < area->count; i++) {
            const rt_diag_record_t &r = area->records[i];
            if (strcmp(r.sqlstate, "01ZZZ") != 0) continue;
            found = true;
            std::string msg(r.msg, (size_t)r.msg_len);
            if (!text.empty())
                EXPECT_EQ(msg, text);
            else
                EXPECT_FALSE(msg.empty()) << "the catalog's text";
        }
        EXPECT_TRUE(found);
    }
}

/* An error text from an 8859-1 database reaches a UTF-8 client converted,
** within the same limits. */
TEST_F(SqliReply, ErrorTextConverted)
{
    Latin1Database latin1;
    ASSERT_TRUE(latin1.ok());
    rt_clear_sqlca(state);
    EXPECT_EQ(read(error_reply(-201, 0, 0, "caf\xe9") + END), 0);
    EXPECT_EQ(std::string(ca()->sqlerrm), "caf\xc3\xa9");
    EXPECT_EQ(std::string(sqli_long_text(state)), "caf\xc3\xa9");
    /* A text that fills the room is cut where it ends, never past it. */
    rt_clear_sqlca(state);
    EXPECT_EQ(read(error_reply(-201, 0, 0, std::string(100, '\xe9')) + END), 0);
    EXPECT_LE(strlen(ca()->sqlerrm), 71u);
    EXPECT_EQ(std::string(ca()->sqlerrm).substr(0, 4), "\xc3\xa9\xc3\xa9");
}

/* Rows: the flags, rows of another length (-403), an over-long row under
** QRV_PAD_VARCHAR, no row buffer, the row map and per-row lengths; every
** dropped row is read past, so the reply's end is found. */
TEST_F(SqliReply, Rows)
{
    uint8_t buf[16];
    auto fresh = [&](int rowlen) {
        rt_clear_sqlca(state);
        memset(&stmt, 0, sizeof stmt);
        memset(buf, '.', sizeof buf);
        stmt.stmt_buf = stmt.stmt_bufpos = buf;
        stmt.stmt_bufsize = sizeof buf;
        stmt.stmt_rowlen = rowlen;
        stmt.stmt_flags = RT_STMT_END_OF_ROWS;
    };
    auto got = [&] { return std::string((const char *)buf, (size_t)(stmt.stmt_bufpos - buf)); };

    fresh(4);
    EXPECT_EQ(read(row_reply(0, "abcd") + row_reply(0, "xyz") + row_reply(0, "efgh") + END), 0);
    EXPECT_EQ(client_sent(2), END);
    EXPECT_EQ(ca()->sqlcode, -403) << "a row of another length";
    EXPECT_EQ(got(), "abcdefgh");
    EXPECT_EQ(stmt.stmt_rows, 2);
    EXPECT_EQ(stmt.stmt_flags & RT_STMT_END_OF_ROWS, 0);

    {
        trvtest::EnvVar pad{"QRV_PAD_VARCHAR", "1"};
        fresh(4);
        EXPECT_EQ(read(row_reply(0, "abcdefg") + row_reply(0, std::string(10, 'z')) + row_reply(0, "hi") + END), 0);
        EXPECT_EQ(client_sent(2), END);
        EXPECT_EQ(ca()->sqlcode, -403) << "the row that does not fit the room left";
        EXPECT_EQ(got(), "abcdefghi");
        EXPECT_EQ(stmt.stmt_rows, 2);
        EXPECT_EQ(buf[9], '.') << "nothing written past the rows";
    }

    /* 32-bit row lengths by capability byte 0 bit 0x20. */
    conn->caps[0] = 0x20;
    fresh(2);
    EXPECT_EQ(read(s16(14) + s16(0) + s32(2) + "ok" + END), 0);
    EXPECT_EQ(client_sent(2), END);
    EXPECT_EQ(got(), "ok");
    conn->caps[0] = 0;

    /* No row buffer: -1812 (or the -406 that left it missing), read past. */
    for (int32_t before : {0, -406}) {
        SCOPED_TRACE(before);
        fresh(4);
        stmt.stmt_buf = stmt.stmt_bufpos = nullptr;
        if (before != 0) rt_set_sqlcode(before, state->back);
        EXPECT_EQ(read(row_reply(0, "abcd") + done_reply(0, 1, 0, 0) + END), 0);
        EXPECT_EQ(client_sent(2), END);
        EXPECT_EQ(ca()->sqlcode, before != 0 ? before : -1812);
        EXPECT_EQ(stmt.stmt_rows, 0);
    }

    /* Marked rows (0x100): without a map -1812 and the row not counted, or
    ** sqlwarn4 when the describe found no map; with one, bit r is set. */
    fresh(2);
    EXPECT_EQ(read(row_reply(0x100, "ab") + END), 0);
    EXPECT_EQ(client_sent(2), END);
    EXPECT_EQ(ca()->sqlcode, -1812);
    EXPECT_EQ(stmt.stmt_rows, 0);
    EXPECT_EQ(warn(), "        ") << "0x100 alone raises no flag";

    fresh(2);
    state->flags |= RT_SF_ROWMAP_MISSING;
    EXPECT_EQ(read(row_reply(0x100, "ab") + END), 0);
    EXPECT_EQ(client_sent(2), END);
    state->flags &= ~RT_SF_ROWMAP_MISSING;
    EXPECT_EQ(ca()->sqlcode, 0);
    EXPECT_EQ(warn(), "W   W   ");
    EXPECT_EQ(stmt.stmt_rows, 1);

    /* A real entry of the connection's list, its map and row buffer the
    ** runtime's (freed with the entry). */
    rt_statement_t *listed = rt_stmt_locate_st(0, "rows_map", 1, state);
    ASSERT_NE(listed, nullptr);
    rt_stmt_rowmap_t *map = rt_stmt_rowmap(listed, state);
    ASSERT_NE(map, nullptr);
    uint8_t *bits = static_cast<uint8_t *>(malloc(2));
    uint8_t *rows = static_cast<uint8_t *>(malloc(sizeof buf));
    ASSERT_NE(bits, nullptr);
    ASSERT_NE(rows, nullptr);
    memset(bits, 0xFF, 2);
    map->bits = bits;
    map->capacity = 8;
    rt_clear_sqlca(state);
    listed->stmt_buf = listed->stmt_bufpos = rows;
    listed->stmt_bufsize = sizeof buf;
    listed->stmt_rowlen = 2;
    EXPECT_TRUE(peer.send(row_reply(0, "ab") + row_reply(0x100, "cd") + END));
    EXPECT_EQ(sqli_read_reply(listed, 0, state), 0);
    EXPECT_EQ(client_sent(2), END);
    EXPECT_EQ(ca()->sqlcode, 0);
    EXPECT_EQ(map->bits[0], 0x02) << "a map not yet in use is cleared, then row 1 marked";
    EXPECT_EQ(map->initialised, 1);
    EXPECT_EQ(listed->stmt_rows, 2);
    EXPECT_EQ(std::string((const char *)listed->stmt_buf, 4), "abcd");
    rt_stmt_unlink(&listed, state);
    EXPECT_EQ(conn->stmt_list, nullptr);

    /* Per-row lengths: each row's length goes into the table, which grows
    ** when its entries are used up (here after two), and a row that does
    ** not fit the buffer grows it (whole granules of 1028 bytes) with the
    ** rows before it kept. */
    fresh(0);
    stmt.stmt_type = 6;
    stmt.stmt_rowlens_mode = 1;
    stmt.stmt_buf = stmt.stmt_bufpos = static_cast<uint8_t *>(malloc(16));
    ASSERT_NE(stmt.stmt_buf, nullptr);
    ASSERT_EQ(rt_putlens_grow(&stmt, state), 0);
    stmt.stmt_putlens[RT_PUTLENS_CAPACITY] = 1;
    EXPECT_EQ(read(row_reply(0, "abc") + row_reply(0, "de") + row_reply(0, "f") + row_reply(0, std::string(12, 'x')) +
                   done_reply(0, 4, 0, 0) + END),
              0);
    EXPECT_EQ(client_sent(2), END);
    EXPECT_EQ(std::string((const char *)stmt.stmt_buf, (size_t)(stmt.stmt_bufpos - stmt.stmt_buf)),
              "abcdef" + std::string(12, 'x'));
    EXPECT_EQ(stmt.stmt_bufsize, 1028);
    const int32_t *lens = stmt.stmt_putlens;
    EXPECT_EQ(lens[RT_PUTLENS_LAST], 3);
    EXPECT_EQ(lens[RT_PUTLENS_TOTAL], 18);
    EXPECT_EQ(lens[RT_PUTLENS_CAPACITY], 11);
    EXPECT_EQ(lens[3], 3);
    EXPECT_EQ(lens[4], 2);
    EXPECT_EQ(lens[5], 1);
    EXPECT_EQ(lens[6], 12);
    EXPECT_EQ(ca()->sqlcode, 0);
    EXPECT_EQ(ca()->sqlerrd[2], 4) << "the insert's rows reach sqlerrd[2] at the reply's end";
    EXPECT_EQ(stmt.stmt_rows_accum, 0);
    free(stmt.stmt_putlens);
    stmt.stmt_putlens = nullptr;
    free(stmt.stmt_buf);
    stmt.stmt_buf = stmt.stmt_bufpos = nullptr;
}

namespace
{
size_t largest_row_buffer = 0;
void *note_growth(void *block, size_t size)
{
    if (size > largest_row_buffer) largest_row_buffer = size;
    return realloc(block, size);
}
} // namespace

/* A row with its own length that declares far more bytes than it brings:
** the buffer grows with the bytes that came, not with the declared length,
** and the row is not counted. */
TEST_F(SqliReply, DeclaredRowLengthDoesNotAllocateAhead)
{
    conn->caps[0] = 0x20;
    rt_clear_sqlca(state);
    stmt.stmt_type = 6;
    stmt.stmt_rowlens_mode = 1;
    stmt.stmt_buf = stmt.stmt_bufpos = static_cast<uint8_t *>(malloc(16));
    ASSERT_NE(stmt.stmt_buf, nullptr);
    ASSERT_EQ(rt_putlens_grow(&stmt, state), 0);
    largest_row_buffer = 0;
    rt_put_alloc_hook_set(note_growth);
    EXPECT_TRUE(peer.send_and_end(s16(14) + s16(0) + s32(1500000000) + std::string(100000, 'r')));
    sqli_read_reply(&stmt, 0, state);
    rt_put_alloc_hook_set(nullptr);
    EXPECT_LT(ca()->sqlcode, 0) << "the connection ended inside the row";
    EXPECT_EQ(stmt.stmt_rows, 0);
    EXPECT_LE(largest_row_buffer, (size_t)1 << 20) << "grown with the bytes that arrived";
    free(stmt.stmt_putlens);
    stmt.stmt_putlens = nullptr;
    free(stmt.stmt_buf);
    stmt.stmt_buf = stmt.stmt_bufpos = nullptr;
}

/* The small replies of one reply: 10, 25, 55, 94, 99 and 18. */
TEST_F(SqliReply, SmallReplies)
{
    conn->caps[6] = 0x02;
    stmt.stmt_rows = 3;
    stmt.stmt_flags = RT_STMT_SCROLL_RESTORED;
    std::string int8 = bytes({0, 1, 0, 0, 0, 5, 0, 0, 0, 0});
    std::string reply = s16(10) + s16(25) + s32(100) + s16(55) + s32(7) + s32(9) + s16(94) + int8 +
                        bytes({0, 0, 0, 0, 0, 0, 1, 0}) + s16(99) + s16(1) + s16(-2) + s16(3) + s16(18) + s32(5) +
                        error_reply(-239, -100, 0, "dup").substr(2) + END;
    EXPECT_EQ(read(reply), 0);
    EXPECT_EQ(client_sent(2), END);
    EXPECT_TRUE(stmt.stmt_flags & RT_STMT_SERVER_CLOSED);
    EXPECT_FALSE(stmt.stmt_flags & RT_STMT_SCROLL_RESTORED);
    EXPECT_EQ(stmt.stmt_fetchpos[0], 100);
    EXPECT_EQ(stmt.stmt_fetchpos[1], 102);
    EXPECT_EQ(ca()->sqlerrd[0], 7);
    EXPECT_EQ(ca()->sqlerrd[3], 9);
    EXPECT_EQ(ca()->sqlerrd[2], 5);
    EXPECT_EQ(ca()->sqlcode, -239);
    EXPECT_EQ(conn->reply99[0], 1);
    EXPECT_EQ(conn->reply99[1], -2);
    EXPECT_EQ(conn->reply99[2], 3);
    qrv_int8_t v;
    int64_t big = 0;
    sqli_serial_values(state, &v, &big);
    EXPECT_EQ(v.sign, 1);
    EXPECT_EQ(v.low, 5u);
    EXPECT_EQ(big, 256);
}

/* A code the client does not expect: -408, the connection given up, and
** the reading ends there. */
TEST_F(SqliReply, UnexpectedCode)
{
    register_conn();
    EXPECT_EQ(read(s16(77) + done_reply(0, 0, 0, 0) + END), -1);
    EXPECT_EQ(client_sent(2), END);
    EXPECT_EQ(ca()->sqlcode, -408);
    EXPECT_EQ(state->connection, nullptr);
    EXPECT_EQ(state->busy, 0);

    /* Dispatched directly (on a new connection: the first was disconnected
    ** and freed), an earlier error stays the code. */
    ASSERT_NO_FATAL_FAILURE(reopen(state));
    rt_clear_sqlca(state);
    rt_set_sqlcode(-201, state->back);
    EXPECT_EQ(sqli_reply_dispatch(&stmt, 77, state), -1);
    EXPECT_EQ(ca()->sqlcode, -201);
    EXPECT_EQ(state->connection, nullptr);
}

/* Reply 56 in place of a row: the client answers with 56 and gives the
** connection up with -25582; the database is closed unless byte 0 bit 0x80.
** The record is not listed, so that it outlives the disconnect (which ends
** its association) and its database flag can be looked at. */
TEST_F(SqliReply, ServerEndsInPlaceOfARow)
{
    uint8_t buf[8];
    stmt.stmt_buf = stmt.stmt_bufpos = buf;
    stmt.stmt_bufsize = sizeof buf;
    stmt.stmt_rowlen = 2;
    conn->db_open = 1;
    EXPECT_EQ(read(s16(56)), -1);
    EXPECT_EQ(client_sent(4), END + s16(56));
    EXPECT_EQ(ca()->sqlcode, -25582);
    EXPECT_EQ(state->connection, nullptr);
    EXPECT_EQ(conn->db_open, 0);

    /* The same through the end of a reply read by hand, on a new
    ** association. */
    ASSERT_NO_FATAL_FAILURE(reopen(state, false));
    rt_clear_sqlca(state);
    conn->caps[0] = 0x80;
    conn->db_open = 1;
    EXPECT_TRUE(peer.send(error_reply(-201, 0, 0, "e") + s16(56)));
    EXPECT_EQ(sqli_send_end_read(state), -25582);
    EXPECT_EQ(client_sent(4), END + s16(56));
    EXPECT_EQ(conn->db_open, 1);
    EXPECT_EQ(ca()->sqlcode, -25582) << "the lost connection is the result";
    EXPECT_EQ(ca()->sqlerrd[1], 0) << "the error's fields were read before it";
}

/* OPTMSG: with defer 1 nothing is sent; the next recorded result sends
** the waiting request, reads its reply, and that reply's error wins. */
TEST_F(SqliReply, OptmsgDeferral)
{
    conn->optmsg = 1;
    ASSERT_EQ(sqli_put_code(6, state), 0);
    EXPECT_EQ(sqli_read_reply(&stmt, 1, state), 0);
    EXPECT_EQ(s->send_cursor - s->send_start, 2) << "the request waits in the send buffer";
    EXPECT_EQ(rt_conn_deferred_pending(conn), 1);
    EXPECT_EQ(state->busy, 0);

    /* With defer 0 the same connection reads at once. */
    EXPECT_TRUE(peer.send(error_reply(-201, 0, 0, "deferred") + END));
    rt_set_sqlcode(100, state->back);
    EXPECT_EQ(client_sent(4), s16(6) + END);
    EXPECT_EQ(ca()->sqlcode, -201) << "the deferred reply's error wins";
    EXPECT_EQ(conn->optmsg, 1) << "the deferral is switched back on";
    EXPECT_EQ(rt_conn_deferred_pending(conn), 0);

    conn->optmsg = 0;
    rt_clear_sqlca(state);
    EXPECT_EQ(read(END, 1), 0);
    EXPECT_EQ(client_sent(2), END) << "without OPTMSG defer 1 reads at once";
}

/* The database-list reply: names with their suffix, a full array, a full
** text area, names that grow in conversion, 0xFFFF, and the list after
** which the server ends the connection. */
TEST_F(SqliReply, DatabaseList)
{
    register_conn();
    char *names[4] = {};
    char area[64];
    auto list = [](std::initializer_list<std::string> ns) {
        std::string r = s16(26);
        for (const std::string &n : ns) r += counted(n);
        return r + s16(0);
    };
    struct Row {
        const char *what;
        int32_t max;
        int32_t space;
        std::string reply;
        std::vector<std::string> stored;
    } rows[] = {
        {"two names", 4, 64, list({"alpha", "beta"}) + END, {"alpha@s", "beta@s"}},
        {"full array", 1, 64, list({"alpha", "beta"}) + END, {"alpha@s"}},
        {"full text area", 4, 10, list({"alpha", "beta", "c"}) + END, {"alpha@s"}},
        {"error instead of names", 4, 64, error_reply(-329, 0, 0, "x") + END, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        rt_clear_sqlca(state);
        int32_t count = 0, space = row.space;
        char *at = area;
        EXPECT_TRUE(peer.send(row.reply));
        EXPECT_EQ(sqli_read_dblist(&count, names, row.max, &at, &space, "@s", state), 12);
        EXPECT_EQ(client_sent(2), END);
        ASSERT_EQ(count, (int32_t)row.stored.size());
        int32_t used = 0;
        for (int32_t i = 0; i < count; i++) {
            EXPECT_EQ(std::string(names[i]), row.stored[i]);
            used += (int32_t)row.stored[i].size() + 1;
        }
        EXPECT_EQ(space, row.space - used);
        EXPECT_EQ(at, area + used);
    }

    /* 8859-1 database, UTF-8 client: the room is that of the converted
    ** name. Three bytes that become six do not fit 7 bytes of room. */
    int32_t count = 0, space = 7;
    char *at = area;
    {
        Latin1Database latin1;
        ASSERT_TRUE(latin1.ok());
        rt_clear_sqlca(state);
        EXPECT_TRUE(peer.send(list({"\xe9\xe9\xe9", "\xe9"}) + END));
        EXPECT_EQ(sqli_read_dblist(&count, names, 4, &at, &space, "", state), 12);
        EXPECT_EQ(client_sent(2), END);
    }
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::string(names[0]), "\xc3\xa9");
    EXPECT_EQ(space, 4);

    /* 57: the server ends the connection after the list; the client
    ** answers 56 and reads the tail. */
    rt_clear_sqlca(state);
    count = 0;
    space = 64;
    at = area;
    std::string tail = s16(94) + bytes({0, 1, 0, 0, 0, 9, 0, 0, 0, 0}) + done_reply(0, 2, 0, 0) + s16(55) + s32(1) +
                       s32(2) + END;
    std::string first = s16(57) + counted("db1") + s16(0) + END;
    EXPECT_TRUE(peer.send(first + tail));
    EXPECT_EQ(sqli_read_dblist(&count, names, 4, &at, &space, "", state), 12);
    EXPECT_EQ(client_sent(4), END + s16(56));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(ca()->sqlerrd[2], 2);
    EXPECT_EQ(ca()->sqlerrd[0], 1);

    /* 0xFFFF in the list is a protocol error. */
    rt_clear_sqlca(state);
    count = 0;
    space = 64;
    at = area;
    EXPECT_TRUE(peer.send(s16(26) + counted("a") + s16(0xFFFF)));
    EXPECT_EQ(sqli_read_dblist(&count, names, 4, &at, &space, "", state), -1);
    EXPECT_EQ(client_sent(2), END);
    EXPECT_EQ(ca()->sqlcode, -408);
    EXPECT_EQ(state->connection, nullptr);
    EXPECT_EQ(count, 1);
}

} // namespace
