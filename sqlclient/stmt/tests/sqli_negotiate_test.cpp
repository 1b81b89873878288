/*
** Protocol negotiation, the connect-time exchanges and the server
** information query over a real association: the scripted server on
** loopback plays its replies, the client's bytes are checked as the server
** receives them, and after each reply the stream must still be in step
** (the next bytes the server sends are read where they lie).
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <cstring>
#include <string>
#include <vector>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/sqli_negotiate.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqlidebug.h"

namespace
{

using namespace sqlitest;

const std::string END = s16(12);

class SqliNegotiate : public SqliStream
{
  protected:
    trvtest::EnvVar padvarchar{"QRV_PAD_VARCHAR", nullptr};
    rt_sql_state_t *state = nullptr;
    uint32_t saved_flags = 0;
    int32_t saved_format = 0;

    rt_sqlca_t *ca() { return rt_sqlca(); }

    void SetUp() override
    {
        SqliStream::SetUp();
        ASSERT_NO_FATAL_FAILURE(open());
        state = rt_sql_state();
        ASSERT_NE(state, nullptr);
        rt_conn_make_current(conn, state);
        rt_clear_sqlca(state);
        saved_flags = state->back->general->flags;
        saved_format = rt_float_format_state(state->back);
    }

    void TearDown() override
    {
        state->back->general->flags = saved_flags;
        rt_set_float_format(saved_format, state->back);
        rt_session_set_open(0, state->back);
        state->state_callback = nullptr;
        rt_conn_make_current(nullptr, state);
        SqliStream::TearDown();
    }

    /* The client sends a marker: the next bytes the server receives must
    ** be it, so nothing else was sent before. */
    void expect_nothing_sent()
    {
        ASSERT_EQ(sqli_put_short(0x4242, s), 0);
        ASSERT_EQ(sqli_flush(s), 0);
        EXPECT_EQ(client_sent(2), "BB");
    }

    /* The server sends a marker that the client must read next. */
    void expect_in_step()
    {
        ASSERT_TRUE(peer.send(s16(0x2468)));
        EXPECT_EQ(sqli_get_short(s), 0x2468);
    }

    std::string caps_hex()
    {
        std::string out;
        char b[4];
        for (uint8_t c : conn->caps) {
            snprintf(b, sizeof b, "%02x", c);
            out += b;
        }
        return out;
    }
};

/* Every way the negotiation fills the capability bytes: level 316 (the
** server's 20 bytes, 16 kept), the level table (302 and 309 add nothing
** from it), the version text asked with message 53 (trimmed, of odd length,
** longer than 8 characters, a single character, below "6.00"), and the
** settings that follow: long identifiers, data mode 1 or 2 (sqlwarn4) or 0,
** the varchar-padding flag and QRV_PAD_VARCHAR. */
TEST_F(SqliNegotiate, Levels)
{
    std::string server20;
    for (int i = 0; i < 20; i++) server20.push_back((char)(i == 1 ? 0x34 : i == 5 ? 0x80 : i + 0x40));
    struct Row {
        const char *what;
        uint32_t level;
        const char *version_reply; /* level 0: the text the server answers */
        const char *padvarchar;
        int16_t sqlwarn4;
        std::string caps;    /* the 16 bytes afterwards, hex */
        const char *version; /* stored text */
        int32_t data_mode;   /* -7: untouched */
        int32_t varchar_pad; /* -7: untouched */
        int32_t long_ids;
    } rows[] = {
        {"316, 20 bytes", 316, nullptr, nullptr, 0, "403442434480464748494a4b4c4d4e4f", "", 1, 1, 1},
        {"316, QRV_PAD_VARCHAR", 316, nullptr, "0", 0, "403442434480464748494a4b4c4d4e4f", "", 1, 0, 1},
        {"302", 302, nullptr, nullptr, 0, "b8000000000000000000000000000000", "9.0302", 0, 0, 0},
        {"309", 309, nullptr, nullptr, 1, "b8000000000000000000000000000000", "9.0309", 2, 0, 0},
        {"310", 310, nullptr, nullptr, 0, "bcbe8000000000000000000000000000", "9.0310", 1, 1, 1},
        {"315", 315, nullptr, nullptr, 0, "bcbe8003e00000000000000000000000", "9.0315", 1, 1, 1},
        {"0, long text", 0, "TR9.40.FC1", nullptr, 0, "b8000000000000000000000000000000", "9.40", 0, 0, 0},
        {"0, odd length", 0, "7.3", nullptr, 1, "c2000000000000000000000000000000", "7.3", 2, 0, 0},
        {"0, 7.31", 0, "7.31", nullptr, 0, "c2400000000000000000000000000000", "7.31", 0, 0, 0},
        {"0, 8.50", 0, "8.50.FC3", nullptr, 0, "80206000000000000000000000000000", "8.50", 0, 0, 1},
        {"0, one character", 0, "7", nullptr, 0, "00000000000000000000000000000000", "", -7, -7, 0},
        {"0, below 6.00", 0, "5.10", nullptr, 0, "00000000000000000000000000000000", "5.10", -7, -7, 0},
        {"0, 6.xx", 0, "6.02", nullptr, 0, "80000000000000000000000000000000", "6.02", 0, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        trvtest::EnvVar pad{"QRV_PAD_VARCHAR", row.padvarchar};
        memset(conn->caps, 0, sizeof conn->caps);
        memset(conn->version, 0, sizeof conn->version);
        conn->sqlwarn4 = row.sqlwarn4;
        s->data_mode = -7;
        conn->varchar_pad = -7;
        rt_set_float_format(-7, state->back);
        state->back->general->flags &= ~(uint32_t)RT_GF_LONG_IDENTIFIERS;
        rt_session_set_open(0, state->back);

        if (row.level == 316) {
            ASSERT_TRUE(peer.send(s16(126) + s16(20) + server20 + END));
        } else if (row.level == 0) {
            ASSERT_TRUE(peer.send(s16(53) + counted(row.version_reply) + END));
        }
        ASSERT_EQ(sqli_negotiate_version(state, conn->caps, row.level), 0);

        if (row.level == 316) {
            EXPECT_EQ(client_sent(14), s16(126) + s16(8) + bytes({0xff, 0xfe, 0x9f, 0xfe, 0x74, 0xaa, 0x72, 0x93}) + END);
            EXPECT_EQ(rt_session_is_open(state->back), 1);
        } else if (row.level == 0) {
            EXPECT_EQ(client_sent(4), s16(53) + END);
        } else {
            expect_nothing_sent();
        }
        expect_in_step();
        ASSERT_EQ(row.caps.size(), 32u);
        EXPECT_EQ(caps_hex(), row.caps);
        EXPECT_STREQ(conn->version, row.version);
        EXPECT_EQ(s->data_mode, row.data_mode);
        EXPECT_EQ(rt_float_format_state(state->back), row.data_mode);
        EXPECT_EQ(conn->varchar_pad, row.varchar_pad);
        EXPECT_EQ(rt_long_identifiers_state(state->back) != 0, row.long_ids != 0);
        EXPECT_EQ(ca()->sqlcode, 0);
    }
}

/* A reply the negotiation does not expect gives the connection up with
** -408: at level 316 a wrong first code, at level 0 a missing end code. */
TEST_F(SqliNegotiate, WrongReply)
{
    struct Row {
        const char *what;
        uint32_t level;
        std::string reply;
    } rows[] = {
        {"316, error first", 316, s16(13)},
        {"316, no end", 316, s16(126) + s16(2) + bytes({0x80, 0}) + s16(15)},
        {"0, wrong first", 0, s16(126)},
        {"0, no end", 0, s16(53) + counted("9.40") + s16(53)},
    };
    /* Each given-up connection is disconnected and freed: every row after
    ** the first runs on a new one. */
    register_conn();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (&row != rows) { ASSERT_NO_FATAL_FAILURE(reopen(state)); }
        rt_clear_sqlca(state);
        ASSERT_TRUE(peer.send(row.reply));
        EXPECT_EQ(sqli_negotiate_version(state, conn->caps, row.level), -1);
        EXPECT_EQ(ca()->sqlcode, -408);
        EXPECT_EQ(state->connection, nullptr);
        client_sent(row.level == 316 ? 14 : 4);
    }
}

/* Counts read unsigned: 0xFFFF capability bytes follow and are dropped
** after the first 16; a version text of 0x8001 bytes is kept to its first
** 8 characters. */
TEST_F(SqliNegotiate, LongCounts)
{
    std::string many(0xFFFF, '\x11');
    ASSERT_TRUE(peer.send(s16(126) + s16(0xFFFF) + many + bytes({0}) + END));
    ASSERT_EQ(sqli_negotiate_version(state, conn->caps, 316), 0);
    for (uint8_t c : conn->caps) EXPECT_EQ(c, 0x11);
    expect_in_step();
    client_sent(14);

    memset(conn->caps, 0, sizeof conn->caps);
    std::string text = "9.50.FC2" + std::string(0x8001 - 8, 'q');
    ASSERT_TRUE(peer.send(s16(53) + counted(text) + END));
    ASSERT_EQ(sqli_negotiate_version(state, conn->caps, 0), 0);
    EXPECT_STREQ(conn->version, "9.50");
    EXPECT_EQ(conn->caps[0], 0xb8);
    expect_in_step();
}

/* The trimming of a server's version text and the level's text. */
TEST(SqliVersionText, Trim)
{
    struct {
        const char *in, *out;
    } rows[] = {
        {"TR9.40.F", "9.40"}, {"9.40.FC1", "9.40"}, {"10.00.FC", "10.00"}, {".5.6.7", ".5"},
        {"7", ""},            {"ab", ""},           {"abc", "c"},           {"", ""},
        {"AB9", "9"},         {"ab.", "ab."},       {"9.4", "9.4"},
    };
    for (const auto &row : rows) {
        char text[16];
        strcpy(text, row.in);
        sqli_version_trim(text);
        EXPECT_STREQ(text, row.out) << row.in;
    }
    sqli_version_trim(nullptr);

    struct {
        uint32_t level;
        const char *text;
    } levels[] = {{315, "9.0315"}, {7, "9.0007"}, {70000, "9.70000"}, {4294967295u, "9.429496"}};
    for (const auto &row : levels) {
        char text[SQLI_VERSION_SIZE + 4];
        memset(text, 'x', sizeof text);
        sqli_level_version_text(row.level, text);
        EXPECT_STREQ(text, row.text);
        EXPECT_EQ(text[SQLI_VERSION_SIZE], 'x');
    }
}

/* The level record goes to the trace only while it is on; the level kept
** for later files is at most 316. */
TEST_F(SqliNegotiate, TraceLevel)
{
    int16_t mode = sqlidebug_mode, level = sqlidebug_level;
    sqlidebug_level = 0;
    sqli_trace_level(400, state);
    EXPECT_EQ(sqlidebug_level, 0);
    sqlidebug_mode = 4;
    sqli_trace_level(400, state);
    EXPECT_EQ(sqlidebug_level, 316);
    sqli_trace_level(305, state);
    EXPECT_EQ(sqlidebug_level, 305);
    sqlidebug_mode = mode;
    sqlidebug_level = level;
    expect_nothing_sent();
}

/* ---- the file exchange ---- */

class SqliFileExchange : public SqliNegotiate
{
  protected:
    std::string request_file, target_file;
    void SetUp() override
    {
        SqliNegotiate::SetUp();
        request_file = dir.path() + "/request.txt";
        target_file = dir.path() + "/answer.txt";
    }
};

/* The server names a file; the client writes its second line into the
** file named by its first and says which name it wrote. */
TEST_F(SqliFileExchange, Success)
{
    trvtest::write_file(request_file, target_file + "\nthe secret line\nignored\n");
    ASSERT_TRUE(peer.send(s16(129) + counted(request_file) + END + s16(127) + END));
    EXPECT_EQ(sqli_auth_file_exchange(state), 0);
    EXPECT_EQ(client_sent(4), s16(128) + END);
    std::string answer = s16(130) + counted(target_file) + END;
    EXPECT_EQ(client_sent(answer.size()), answer);
    EXPECT_EQ(trvtest::read_file(target_file), "the secret line\n");
    expect_in_step();
}

/* Every deviation ends the exchange with -1. */
TEST_F(SqliFileExchange, Deviations)
{
    struct Row {
        const char *what;
        const char *file;  /* contents of the request file, null none */
        std::string reply; /* R stands for the request file's name */
        bool answered;     /* the client wrote the target and said so */
    } rows[] = {
        {"error instead of a request", nullptr, s16(13), false},
        {"name over 1024 bytes", nullptr, s16(129) + s16(1025), false},
        {"name of 0xFFFF bytes", nullptr, s16(129) + s16(0xFFFF), false},
        {"no request file", nullptr, s16(129) + counted("R"), false},
        {"one line only", "T\n", s16(129) + counted("R"), false},
        {"empty request file", "", s16(129) + counted("R"), false},
        {"no end code", "T\nline\n", s16(129) + counted("R") + s16(13), false},
        {"no success code", "T\nline\n", s16(129) + counted("R") + END + s16(13), true},
        {"success without end", "T\nline\n", s16(129) + counted("R") + END + s16(127) + s16(13), true},
        {"target cannot be made", "D\nline\n", s16(129) + counted("R") + END, false},
    };
    const std::string missing_dir = dir.path() + "/missing/answer.txt";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(target_file);
        std::filesystem::remove(request_file);
        if (row.file != nullptr) {
            std::string f = row.file;
            if (!f.empty() && f[0] == 'T') f.replace(0, 1, target_file);
            if (!f.empty() && f[0] == 'D') f.replace(0, 1, missing_dir);
            trvtest::write_file(request_file, f);
        }
        std::string reply = row.reply;
        size_t r = reply.find(counted("R"));
        if (r != std::string::npos) reply.replace(r, counted("R").size(), counted(request_file));
        ASSERT_TRUE(peer.send(reply));
        EXPECT_EQ(sqli_auth_file_exchange(state), -1);
        EXPECT_EQ(client_sent(4), s16(128) + END);
        EXPECT_EQ(std::filesystem::exists(target_file), row.answered);
        if (row.answered) {
            std::string answer = s16(130) + counted(target_file) + END;
            EXPECT_EQ(client_sent(answer.size()), answer);
        }
        /* every byte the server sent was read, nothing more was sent */
        expect_nothing_sent();
        expect_in_step();
    }
}

/* ---- the callback exchange ---- */

struct Prompt {
    std::string text;
    int32_t kind;
};
std::vector<Prompt> prompts;
int32_t give_up_at = -1;

int32_t answer_prompt(const char *prompt, char *answer, int32_t kind)
{
    prompts.push_back({prompt, kind});
    if ((int32_t)prompts.size() == give_up_at) return 1;
    if (kind == 2) {
        memset(answer, 'z', SQLI_EXCHANGE_ANSWER_SIZE); /* no terminator of its own */
        return 0;
    }
    snprintf(answer, SQLI_EXCHANGE_ANSWER_SIZE, "pw%d", kind);
    return 0;
}

class SqliCallbackExchange : public SqliNegotiate
{
  protected:
    void SetUp() override
    {
        SqliNegotiate::SetUp();
        prompts.clear();
        give_up_at = -1;
        state->state_callback = reinterpret_cast<void *>(&answer_prompt);
    }
};

/* Prompts of kinds 1 and 2 are answered on the wire, others only shown;
** 127 ends the exchange with success. An answer that fills the whole
** buffer goes out cut to 511 bytes. */
TEST_F(SqliCallbackExchange, Success)
{
    std::string reply = s16(129) + s16(1) + counted("Password: ") + s16(0) + s16(129) + s16(3) + counted("note") +
                        s16(0) + s16(129) + s16(2) + counted("More") + s16(0) + s16(127) + s16(0);
    ASSERT_TRUE(peer.send(reply));
    EXPECT_EQ(sqli_auth_callback_exchange(state), 0);
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[0].text, "Password: ");
    EXPECT_EQ(prompts[0].kind, 1);
    EXPECT_EQ(prompts[1].text, "note");
    EXPECT_EQ(prompts[1].kind, 3);
    EXPECT_EQ(prompts[2].kind, 2);
    EXPECT_EQ(client_sent(4), s16(128) + END);
    std::string first = s16(130) + counted("pw1") + END;
    EXPECT_EQ(client_sent(first.size()), first);
    std::string second = s16(130) + counted(std::string(511, 'z')) + END;
    EXPECT_EQ(client_sent(second.size()), second);
    expect_in_step();
}

/* The ways the callback exchange fails. */
TEST_F(SqliCallbackExchange, Failures)
{
    std::string prompt512 = s16(129) + s16(1) + counted(std::string(512, 'p')) + s16(0);
    struct Row {
        const char *what;
        bool callback;
        int32_t give_up;
        std::string reply;
        int32_t rc;
        std::string after_open; /* what the client sends after 128 */
        size_t prompts;
    } rows[] = {
        {"no callback", false, -1, s16(129) + s16(1) + counted("P") + s16(0), -1, "", 0},
        {"callback gives up", true, 2, s16(129) + s16(3) + counted("a") + s16(0) + s16(129) + s16(1) + counted("b") + s16(0), -1, "", 2},
        {"prompt of 512 bytes", true, -1, prompt512 + s16(127) + s16(0), 0, s16(130) + counted("pw1") + END, 1},
        {"prompt of 513 bytes", true, -1, s16(129) + s16(1) + s16(513), -1, "", 0},
        {"prompt of 0xFFFF bytes", true, -1, s16(129) + s16(1) + s16(0xFFFF), -1, "", 0},
        {"another code", true, -1, s16(13) + s16(0), -1, s16(56) + END, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        prompts.clear();
        give_up_at = row.give_up;
        state->state_callback = row.callback ? reinterpret_cast<void *>(&answer_prompt) : nullptr;
        ASSERT_TRUE(peer.send(row.reply));
        EXPECT_EQ(sqli_auth_callback_exchange(state), row.rc);
        EXPECT_EQ(prompts.size(), row.prompts);
        EXPECT_EQ(client_sent(4), s16(128) + END);
        if (!row.after_open.empty()) {
            EXPECT_EQ(client_sent(row.after_open.size()), row.after_open);
        }
        expect_nothing_sent();
        expect_in_step();
    }
}

/* ---- server information ---- */

/* Items 2, 3 (twice), 4 and an unknown kind, ended by kind 0; the request
** carries the item {1, 0}. */
TEST_F(SqliNegotiate, ServerInfo)
{
    conn->caps[0] = 0x80;
    std::string reply = s16(81) + s16(2) + counted(s32(77) + "hello") + s16(3) + counted(s32(0x01) + s32(0x10)) +
                        s16(3) + s16(6) + s32(0x100) + bytes({1, 2}) + s16(4) + counted(s32(0x8000)) + s16(9) +
                        counted("xyz") + s16(0);
    ASSERT_TRUE(peer.send(reply));
    rt_server_info_t info;
    memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(sqli_server_info(&info), 0);
    EXPECT_EQ(client_sent(8), s16(81) + s16(1) + s16(0) + s16(0));
    EXPECT_EQ(info.value, 77);
    EXPECT_STREQ(info.text, "hello");
    EXPECT_EQ(info.flags_a, 0x111u);
    EXPECT_EQ(info.flags_b, 0x8000u);
    EXPECT_EQ(info.reserved[0], 0u);
    expect_in_step();

    /* a text longer than the record keeps 83 characters */
    ASSERT_TRUE(peer.send(s16(81) + s16(2) + counted(s32(5) + std::string(101, 't')) + s16(-3)));
    EXPECT_EQ(sqli_server_info_unchecked(&info), 0);
    client_sent(8);
    EXPECT_EQ(info.value, 5);
    EXPECT_EQ(std::string(info.text), std::string(83, 't'));
    expect_in_step();
}

/* Refusals and errors: no connection (-1803), no capability byte 0 bit
** 0x80 (nothing sent), a wrong reply code and a short item 2 (-408, the
** connection given up), and a connection lost inside the item list, which
** is no end of the list. */
TEST_F(SqliNegotiate, ServerInfoRefused)
{
    rt_server_info_t info;
    memset(&info, 0x5A, sizeof info);
    rt_conn_make_current(nullptr, state);
    EXPECT_EQ(sqli_server_info(&info), -1);
    EXPECT_EQ(ca()->sqlcode, -1803);
    EXPECT_EQ(info.value, 0);
    EXPECT_EQ(sqli_server_info_unchecked(&info), -1);

    rt_conn_make_current(conn, state);
    rt_clear_sqlca(state);
    conn->caps[0] = 0x7F;
    EXPECT_EQ(sqli_server_info(&info), -1);
    EXPECT_EQ(ca()->sqlcode, 0);
    expect_nothing_sent();

    conn->caps[0] = 0x80;
    struct Row {
        const char *what;
        std::string reply;
    } rows[] = {
        {"wrong code", s16(13)},
        {"item 2 of 2 bytes", s16(81) + s16(2) + counted("ab")},
    };
    /* Each given-up connection is disconnected and freed: what follows the
    ** first row runs on a new one. */
    register_conn();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (&row != rows) {
            ASSERT_NO_FATAL_FAILURE(reopen(state));
            conn->caps[0] = 0x80;
        }
        rt_clear_sqlca(state);
        ASSERT_TRUE(peer.send(row.reply));
        EXPECT_EQ(sqli_server_info(&info), -1);
        EXPECT_EQ(ca()->sqlcode, -408);
        EXPECT_EQ(state->connection, nullptr);
        client_sent(8);
    }

    ASSERT_NO_FATAL_FAILURE(reopen(state));
    conn->caps[0] = 0x80;
    rt_clear_sqlca(state);
    ASSERT_TRUE(peer.send_and_end(s16(81) + s16(3) + counted(s32(1))));
    EXPECT_EQ(sqli_server_info(&info), -1);
    EXPECT_EQ(info.flags_a, 1u);
}

/* The accessors of what the negotiation stored. */
TEST_F(SqliNegotiate, Accessors)
{
    strcpy(conn->version, "9.40");
    conn->caps[0] = 0x20;
    EXPECT_STREQ(rt_current_version_text(), "9.40");
    EXPECT_EQ(rt_conn_caps_code(), 9);
    conn->caps[0] = 0xDF;
    EXPECT_EQ(rt_conn_caps_code(), 0);
    rt_conn_make_current(nullptr, state);
    EXPECT_EQ(rt_current_version_text(), nullptr);
    EXPECT_EQ(rt_conn_caps_code(), -1);
}

} // namespace
