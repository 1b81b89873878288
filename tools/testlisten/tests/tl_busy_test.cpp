/*
** The test server's row flags on chosen rows (-W) and its busy-time report
** (--busy): the row replies' flag words byte for byte over a byte link and
** over loopback TCP, the -W list's reading, and the report's lines (which
** statement, how many requests of which kind, when the line goes, and
** times no longer than the client saw them take).
*/
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/trv_paths.h"
#include "tools/testlisten/tl_busy.h"

#include "tools/testlisten/tests/tl_core_fixture.h"
#include "tools/testlisten/tests/tl_loopback_fixture.h"

namespace
{

/* The lines the core said, in order. */
std::vector<std::string> g_said;
std::mutex g_said_mu;

void capture(const char *format, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(g_said_mu);
    g_said.push_back(line);
}

/* One busy line read back. */
struct BusyLine {
    int connection = -1, statement = -1;
    long long requests = -1, ns = -1, fetches = -1, fetch_ns = -1, puts = -1, put_ns = -1;
};

/* Reads a line in the form docs/testlisten.md gives; false when it is not one. */
bool read_busy(const std::string &line, BusyLine *b)
{
    char tail = 0;
    return sscanf(line.c_str(),
                  "busy: connection %d, statement %d, requests %lld in %lld ns, fetch %lld in %lld ns, put %lld in %lld ns%c",
                  &b->connection, &b->statement, &b->requests, &b->ns, &b->fetches, &b->fetch_ns, &b->puts, &b->put_ns,
                  &tail) == 8;
}

/* The busy lines among lines, by statement id; *at their positions. */
std::map<int, BusyLine> busy_lines(const std::vector<std::string> &lines, std::map<int, size_t> *at = nullptr)
{
    std::map<int, BusyLine> out;
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].rfind("busy:", 0) != 0) continue;
        BusyLine b;
        EXPECT_TRUE(read_busy(lines[i], &b)) << lines[i];
        EXPECT_EQ(out.count(b.statement), 0u) << "one line per statement: " << lines[i];
        out[b.statement] = b;
        if (at != nullptr) (*at)[b.statement] = i;
    }
    return out;
}

class TlRowFlagsCore : public TlCore
{
  protected:
    void SetUp() override
    {
        TlCore::SetUp();
        cfg_.say = capture;
        g_said.clear();
    }
};

Bytes row14(int flags, int a) { return s16(14) + s16(flags) + s32(4) + s32(a); }

/* Rows 1, 2 and 4 flagged: the cursor's rows by their number since OPEN
** across two fetches, the scroll cursor's by their position, a singleton's
** one row as row 1. */
TEST_F(TlRowFlagsCore, ChosenRowsCarryTheirFlags)
{
    ASSERT_TRUE(testlisten::tl_parse_row_flags("1:0x1,2,4:0x102", &cfg_.row_flags));
    std::vector<Bytes> req = {exec_text("create database rf"), exec_text("create table t (a integer)")};
    for (int i = 1; i <= 5; i++) req.push_back(exec_text("insert into t values (" + std::to_string(i) + ")"));
    /* statement 8: three rows fit 12 bytes */
    req.push_back(prepare("select a from t order by a") + s16(49) + s16(6) + s16(9) + s32(12) + s16(1) + END);
    req.push_back(s16(4) + s16(8) + s16(9) + s32(12) + s16(1) + END);
    /* statement 9: a scroll cursor from row 3, then from row 1 */
    req.push_back(prepare("select a from t order by a") + s16(49) + s16(24) + s16(6) + END);
    req.push_back(s16(4) + s16(9) + s16(23) + s16(6) + s32(3) + s32(8) + END);
    req.push_back(s16(4) + s16(9) + s16(23) + s16(3) + s32(0) + s32(8) + END);
    /* reopened: numbering starts again */
    req.push_back(s16(4) + s16(8) + s16(6) + s16(9) + s32(8) + s16(1) + END);
    req.push_back(prepare("select a from t where a = 3") + s16(49) + s16(16) + s16(11) + END);
    auto r = serve(req);
    ASSERT_EQ(r.size(), req.size());
    EXPECT_EQ(r[7], row14(0x1, 1) + row14(0x100, 2) + row14(0, 3) + END);
    EXPECT_EQ(r[8], row14(0x102, 4) + row14(0, 5) + done(0, 2, 0) + END);
    EXPECT_EQ(r[10], row14(0, 3) + row14(0x102, 4) + s16(25) + s32(3) + END);
    EXPECT_EQ(r[11], row14(0x1, 1) + row14(0x100, 2) + s16(25) + s32(1) + END);
    EXPECT_EQ(r[12], row14(0x1, 1) + row14(0x100, 2) + END);
    EXPECT_EQ(r[13], row14(0x1, 3) + done(0, 1, 0) + END);
}

TEST(TlRowFlags, TheListIsRead)
{
    struct Row {
        const char *text;
        bool ok;
        std::map<int64_t, int32_t> want;
    } rows[] = {
        {"2", true, {{2, 0x100}}},
        {"1,5:0x1,7:FFFF", true, {{1, 0x100}, {5, 0x1}, {7, 0xFFFF}}},
        {"3:0,3:0X20", true, {{3, 0x20}}},
        {"2147483647:100", true, {{2147483647LL, 0x100}}},
        {"", false, {}},
        {"0", false, {}},
        {"2147483648", false, {}},
        {"12345678901", false, {}},
        {"-1", false, {}},
        {"a", false, {}},
        {"1:", false, {}},
        {"1:0x", false, {}},
        {"1:12345", false, {}},
        {"1:g", false, {}},
        {"1,,2", false, {}},
        {"1,", false, {}},
        {"1:0x100:2", false, {}},
        {" 1", false, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        testlisten::TlRowFlags got = {{99, 1}};
        EXPECT_EQ(testlisten::tl_parse_row_flags(row.text, &got), row.ok);
        if (row.ok) { EXPECT_EQ(got, row.want); }
        else { EXPECT_EQ(got, (testlisten::TlRowFlags{{99, 1}})) << "left as it was"; }
    }
}

/* Each statement's line goes with the reply of the request that released
** it (or at the connection's end), counting the requests that named it,
** its fetches and its PUTs. */
TEST_F(TlRowFlagsCore, BusyReportPerStatement)
{
    cfg_.busy = true;
    Bytes put = s16(17) + s32(4) + s32(2) + s32(10) + s32(11);
    std::vector<Bytes> req = {
        exec_text("create database bz"),                                   /* statement 1 */
        exec_text("create table t (a integer)"),                           /* statement 2 */
        prepare("insert into t values (?)") + s16(49) + END,               /* statement 3 */
        s16(4) + s16(3) + s16(6) + put + END,                              /* PUT */
        s16(4) + s16(3) + s16(10) + s16(11) + END,                         /* released */
        prepare("select a from t") + s16(22) + s16(49) + END,              /* statement 4 */
        s16(4) + s16(4) + s16(6) + END,
        s16(4) + s16(4) + s16(9) + s32(4) + s16(1) + END,
        s16(4) + s16(4) + s16(9) + s32(4) + s16(1) + END,
        s16(4) + s16(4) + s16(10) + s16(11) + END,                         /* released */
        prepare("select a from t") + s16(49) + END,                        /* statement 5, held */
        s16(4) + s16(77) + s16(9) + s32(4) + s16(1) + END,                 /* unknown id: nobody's */
    };
    auto r = serve(req);
    ASSERT_EQ(r.size(), req.size());
    EXPECT_EQ(r[3], done(0, 2, 2) + END);
    std::map<int, size_t> at;
    std::map<int, BusyLine> b = busy_lines(g_said, &at);
    ASSERT_EQ(b.size(), 5u) << testing::PrintToString(g_said);
    struct Want {
        int id;
        long long requests, fetches, puts;
    } wants[] = {{1, 1, 0, 0}, {2, 1, 0, 0}, {3, 3, 0, 1}, {4, 5, 2, 0}, {5, 1, 0, 0}};
    for (const Want &w : wants) {
        SCOPED_TRACE(w.id);
        const BusyLine &x = b[w.id];
        EXPECT_EQ(x.connection, 0);
        EXPECT_EQ(x.requests, w.requests);
        EXPECT_EQ(x.fetches, w.fetches);
        EXPECT_EQ(x.puts, w.puts);
        EXPECT_GT(x.ns, 0);
        EXPECT_GE(x.ns, x.fetch_ns + x.put_ns);
        EXPECT_EQ(x.fetches > 0, x.fetch_ns > 0);
        EXPECT_EQ(x.puts > 0, x.put_ns > 0);
    }
    /* statement 4's line right after the request that freed it, 5's at the
    ** end, after the last request */
    ASSERT_GE(at[4], 2u);
    EXPECT_EQ(g_said[at[4] - 1], "request 11");
    EXPECT_EQ(g_said[at[4] - 2], "request 10");
    EXPECT_EQ(at[4] + 1 < g_said.size() ? g_said[at[4] + 1] : "", "request 2");
    EXPECT_EQ(at[5], g_said.size() - 1);
}

TEST_F(TlRowFlagsCore, NoReportWithoutTheSwitch)
{
    auto r = serve({exec_text("create database nb"), exec_text("create table t (a integer)")});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(busy_lines(g_said).empty());
    for (const std::string &l : g_said) EXPECT_EQ(l.rfind("busy", 0), std::string::npos) << l;
}

/* Over loopback TCP: the flags as the client reads them, and the busy line
** of the cursor, whose times are within what the client measured. */
class TlBusyLoopback : public TlLoopback
{
};

TEST_F(TlBusyLoopback, RowFlagsAndBusyReport)
{
    ASSERT_NO_FATAL_FAILURE(listen({"-W", "2,3:0x102", "--busy"}));
    connect(std::string("@") + kServer, "c");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out();
    TlWireClient w(state);
    ASSERT_TRUE(w.run("create database rb").done);
    ASSERT_TRUE(w.run("create table t (a integer, b varchar(10), c decimal(8,2))").done);
    for (int i = 1; i <= 4; i++)
        ASSERT_TRUE(w.run("insert into t values (" + std::to_string(i) + ", 'v', 1.5)").done);

    auto t0 = std::chrono::steady_clock::now();
    w.put_prepare("select a, b, c from t order by a");
    w.put_code(22);
    w.put_code(49);
    TlwReply sel = w.send_read();
    ASSERT_GT(sel.stmt_id, 0);
    w.put_stmt(sel.stmt_id);
    w.put_code(6);
    w.put_fetch(4096);
    TlwReply rows = w.send_read();
    w.put_stmt(sel.stmt_id);
    w.put_code(10);
    w.put_code(11);
    TlwReply freed = w.send_read();
    auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(rows.row_flags, (std::vector<int32_t>{0, 0x100, 0x102, 0}));
    EXPECT_EQ(rows.row_images.size(), 4u);
    EXPECT_EQ(freed.codes, std::vector<int32_t>{12});

    /* the six statements run before it have their lines first, each
    ** ending as this one does (no PUT) */
    std::string head = "busy: connection 1, statement " + std::to_string(sel.stmt_id) + ",";
    ASSERT_TRUE(listener.wait_count(", put 0 in 0 ns\n", 7)) << listener.out();
    std::string out = listener.out();
    size_t from = out.find(head);
    size_t eol = out.find('\n', from);
    ASSERT_NE(eol, std::string::npos) << out;
    BusyLine b;
    ASSERT_TRUE(read_busy(out.substr(from, eol - from), &b)) << out.substr(from, eol - from);
    EXPECT_EQ(b.requests, 3);
    EXPECT_EQ(b.fetches, 1);
    EXPECT_EQ(b.puts, 0);
    long long client_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
    EXPECT_GT(b.fetch_ns, 0);
    EXPECT_LE(b.ns, client_ns) << "the server's time lies within the client's";
    EXPECT_GE(b.ns, b.fetch_ns);
    EXPECT_EQ(rt_disconnect(RT_DISC_NAMED, "c", 0, 0), 0);
    EXPECT_EQ(listener.stop(), 0) << listener.err();
}

TEST(TlProgram, RowFlagListRefused)
{
    std::string bin = std::string(TRV_BIN_DIR) + "/testlisten";
    for (const char *list : {"0", "2:xyz", "", "1,,2"}) {
        SCOPED_TRACE(list);
        trvtest::ChildResult r = trvtest::run_program({bin, "-W", list, "s"});
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_EQ(r.err.rfind(std::string("testlisten: -W ") + list + ": a row is a number from 1", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
