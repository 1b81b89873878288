/*
** The test server's core over a byte link (no sockets), shared by the
** core tests: request builders in the client's message layouts, the
** replies' expected forms, and a fixture serving requests on sessions
** over a temporary data directory.
*/
#ifndef TOOLS_TESTLISTEN_TESTS_TL_CORE_FIXTURE_H
#define TOOLS_TESTLISTEN_TESTS_TL_CORE_FIXTURE_H

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/sqli_golden.h"
#include "testsupport/trv_test.h"
#include "tools/testlisten/tl_messages.h"
#include "tools/testlisten/tl_session.h"
#include "tools/testlisten/tl_sql.h"
#include "testsupport/test_db_open.h"

namespace
{


using Bytes = std::string;

Bytes s16(int v) { return Bytes{(char)((v >> 8) & 0xFF), (char)(v & 0xFF)}; }
Bytes s32(int32_t v)
{
    uint32_t u = (uint32_t)v;
    return Bytes{(char)(u >> 24), (char)(u >> 16), (char)(u >> 8), (char)u};
}
Bytes counted(const Bytes &t) { return s16((int)t.size()) + t + (t.size() % 2 ? Bytes(1, '\0') : Bytes()); }
using sqligolden::hex;
const Bytes END = s16(12);

/* Message 2 with a text, i32 length (byte 7 bit 0x02 in the default bytes). */
Bytes prepare(const Bytes &text, bool wide = true)
{
    return s16(2) + s16(0) + (wide ? s32((int32_t)text.size()) : s16((int)text.size())) + text +
           (text.size() % 2 ? Bytes(1, '\0') : Bytes());
}

class BufferLink : public testlisten::TlLink
{
  public:
    std::vector<Bytes> in;
    std::vector<Bytes> out;
    std::vector<size_t> out_step;   /* the request each send answered */
    size_t next = 0;
    bool receive(const uint8_t **data, int32_t *size) override
    {
        if (next >= in.size()) return false;
        *data = (const uint8_t *)in[next].data();
        *size = (int32_t)in[next].size();
        next++;
        return true;
    }
    bool send(const uint8_t *data, size_t size) override
    {
        out.emplace_back((const char *)data, size);
        out_step.push_back(next > 0 ? next - 1 : 0);
        return true;
    }
    void release() override {}
};

void quiet(const char *, ...) {}

class TlCore : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = std::make_unique<trvtest::TempDir>();
        data_ = std::make_unique<testlisten::TlDataDir>(dir_->path(), false);
        memcpy(cfg_.caps, testlisten::kTlDefaultCaps, 16);
        cfg_.data = data_.get();
        cfg_.say = quiet;
        cfg_.server = "trv_tl";
    }

    /* Serves the requests on one session; the replies, one per flush. */
    std::vector<Bytes> serve(const std::vector<Bytes> &requests, const uint8_t *caps = nullptr)
    {
        if (caps != nullptr) memcpy(cfg_.caps, caps, 16);
        BufferLink link;
        link.in = requests;
        testlisten::TlSession session(cfg_);
        session.user = "tester";
        testlisten::tl_serve(link, session);
        return link.out;
    }

    /* Serves the requests; per request, what its sends carried. */
    std::vector<Bytes> serve_steps(const std::vector<Bytes> &requests, const uint8_t *caps)
    {
        memcpy(cfg_.caps, caps, 16);
        BufferLink link;
        link.in = requests;
        testlisten::TlSession session(cfg_);
        session.user = "tester";
        testlisten::tl_serve(link, session);
        std::vector<Bytes> per(requests.size());
        for (size_t i = 0; i < link.out.size(); i++) per[link.out_step[i]] += link.out[i];
        return per;
    }

    /* Serves requests on a session that outlives the call (several
    ** sessions interleaved); the replies, one per flush. */
    std::vector<Bytes> on(testlisten::TlSession &session, const std::vector<Bytes> &requests)
    {
        BufferLink link;
        link.in = requests;
        testlisten::tl_serve(link, session);
        return link.out;
    }

    std::string db_path(const char *name) { return dir_->path() + "/" + name + ".db"; }

    std::unique_ptr<trvtest::TempDir> dir_;
    std::unique_ptr<testlisten::TlDataDir> data_;
    testlisten::TlConfig cfg_;
};

/* The 15 of a statement that changed nothing. */
[[maybe_unused]] Bytes done(int warn = 0, int rows = 0, int rowid = 0) { return s16(15) + s16(warn) + s32(rows) + s32(rowid) + s32(0); }

[[maybe_unused]] Bytes error13(int code, int isam, int offset, const Bytes &text, bool wide = true)
{
    return s16(13) + s16(code) + s16(isam) + (wide ? s32(offset) : s16(offset)) + counted(text);
}

[[maybe_unused]] Bytes exec_text(const Bytes &text) { return prepare(text) + s16(49) + s16(7) + s16(11) + END; }

/* The sqlcode an answer carries: 0 for a 15, the code of a 13 (1 for
** anything else). */
[[maybe_unused]] int answer_code(const Bytes &r)
{
    if (r.size() < 4) return 1;
    int msg = ((uint8_t)r[0] << 8) | (uint8_t)r[1];
    int code = (int16_t)(((uint8_t)r[2] << 8) | (uint8_t)r[3]);
    return msg == 15 ? 0 : msg == 13 ? code : 1;
}

/* Rows of a query on a database file through the SQLite C API, one text
** per row, columns joined by '|' (NULL as "NULL"). */
[[maybe_unused]] std::vector<std::string> rows_of(const std::string &path, const char *sql)
{
    std::vector<std::string> out;
    sqlite3 *db = nullptr;
    if (test_db_open(path.c_str(), &db) != SQLITE_OK) return out;
    sqlite3_stmt *q = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK) {
        while (sqlite3_step(q) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(q); c++) {
                const unsigned char *v = sqlite3_column_text(q, c);
                /* g++ 12 -Wrestrict, a false report: a string built with operator+ on this line is reported
                ** as an overlapping copy of more than 2^63 bytes (char_traits' copy, inlined); the strings
                ** are distinct objects. */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
                row += (c > 0 ? "|" : "") + std::string(v != nullptr ? (const char *)v : "NULL");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
            }
            out.push_back(row);
        }
    } else {
        out.push_back(std::string("error: ") + sqlite3_errmsg(db));
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return out;
}

/* The first row's text of a query ("none" without a row). */
[[maybe_unused]] std::string one_value(const std::string &path, const char *sql)
{
    std::vector<std::string> rows = rows_of(path, sql);
    return rows.empty() ? "none" : rows[0];
}

/* A statement text and the sqlcode it must answer. */
struct TextCase {
    const char *text;
    int sqlcode;
};

} // namespace

#endif
