/*
** The SQLIDEBUG protocol trace. The mode is set once per process, so each
** case runs in a forked child with its own SQLIDEBUG and working directory;
** the child checks what it can see (the bytes a scripted loopback server
** received, the trace files it wrote) and fails by its exit status, with
** gtest's report on its standard output. Files are read back with the
** test reader of binary traces, or line by line for the text trace.
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "oslib/os_thread.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/sqlidebug.h"
#include "testsupport/sqlidebug_reader.h"
#include "testsupport/trv_test.h"

namespace
{

using namespace sqlitest;

/* The files of dir whose names begin with prefix, sorted. */
std::vector<std::string> files_of(const std::string &dir, const std::string &prefix = "")
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n.compare(0, prefix.size(), prefix) == 0) out.push_back(n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

/* The name a trace file of this process and thread gets for identity. */
std::string trace_name(const std::string &prefix, const rt_session_block_t *identity)
{
    int32_t tid = 0;
    thr_self(&tid);
    char tail[64];
    snprintf(tail, sizeof tail, "_%d_%d_%x", (int)getpid(), (int)tid, (unsigned)(uintptr_t)identity);
    return prefix + tail;
}

/* Runs body in a forked child with SQLIDEBUG set (null: unset) and dir as
** its working directory, the trace set up as the connection layer sets it
** up; the child's exit status is 1 after a failed expectation. */
trvtest::ChildResult traced(const char *setting, const std::string &dir, const std::function<void()> &body)
{
    return trvtest::run_in_child([&] {
        if (setting != nullptr)
            setenv("SQLIDEBUG", setting, 1);
        else
            unsetenv("SQLIDEBUG");
        if (chdir(dir.c_str()) != 0) return 2;
        if (rt_thread_state() == nullptr) return 3;
        sqlidebug_init();
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

/* The scripted loopback server's world, set up inside a child. */
class PeerWorld : public SqliStream
{
  public:
    void TestBody() override {}
    void up() { SetUp(); }
    void down() { TearDown(); }
    using SqliStream::open;
    using SqliStream::peer;
    using SqliStream::received;
    using SqliStream::s;
};

/* ---- settings ---- */

TEST(Sqlidebug, Settings)
{
    struct Row {
        const char *setting;
        int16_t mode;
        const char *file_prefix; /* null: no file */
        std::string err;
    } rows[] = {
        {nullptr, 0, nullptr, ""},
        {"0", 0, nullptr, ""},
        {"3", 0, nullptr, ""},
        {"1", SQLIDEBUG_TEXT, "", ""},
        {"1:", SQLIDEBUG_TEXT, "", ""},
        {"1:p", SQLIDEBUG_TEXT, "p", ""},
        {"2", 0, nullptr, "Invalid syntax for SQLIDEBUG environment variable.\n"},
        {"2:", 0, nullptr, "Invalid syntax for SQLIDEBUG environment variable.\n"},
        {"2x", 0, nullptr, "Invalid syntax for SQLIDEBUG environment variable.\n"},
        {"2:p", SQLIDEBUG_BINARY, "p", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.setting != nullptr ? row.setting : "unset");
        trvtest::TempDir dir;
        trvtest::ChildResult r = traced(row.setting, dir.path(), [&] {
            EXPECT_EQ(sqlidebug_mode.load(), row.mode);
            std::vector<std::string> files = files_of(".");
            if (row.file_prefix == nullptr) {
                EXPECT_TRUE(files.empty());
                return;
            }
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0], trace_name(row.file_prefix, rt_session_block()));
            std::string bytes = trvtest::read_file(files[0]);
            if (row.mode == SQLIDEBUG_BINARY)
                EXPECT_EQ(bytes, std::string("SQLI\0\0\0\1", 8));
            else
                EXPECT_EQ(bytes, "");
        });
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, row.err);
    }
}

/* ---- one connection's messages against the scripted server ---- */

std::string msg2(const std::string &text, bool wide)
{
    std::string len = wide ? s32((int32_t)text.size()) : s16((int)text.size());
    return s16(2) + s16(1) + len + padded(text) + s16(0) + s16(12);
}

/* The bytes with each secret's characters replaced by X. */
std::string masked(std::string bytes, const std::vector<std::string> &secrets)
{
    for (const std::string &sec : secrets) {
        size_t at = bytes.find("'" + sec + "'");
        EXPECT_NE(at, std::string::npos) << sec;
        if (at != std::string::npos) bytes.replace(at + 1, sec.size(), std::string(sec.size(), 'X'));
    }
    return bytes;
}

struct Masking {
    std::string sent, traced;
};

std::vector<Masking> masking_cases()
{
    std::string t39 = "select encrypt_aes('s3cret','pw') from ";
    t39 += std::string(39 - t39.size(), 't');
    std::string aes = "select encrypt_aes('secret','pw') from t";
    std::string pass = "set encryption password 'x' with hint 'later'";
    std::string col = "select decrypt_char(col) from t where c = 'kept'";
    std::string close_first = s16(4) + s16(1) + s16(10) + msg2(aes, false);
    std::string upper = "SELECT ENCRYPT_TDES('Secret') FROM t";
    std::string first = "encrypt_aes('k', 'y')"; /* the secret word at the first byte of the text */
    return {
        {msg2(aes, false), masked(msg2(aes, false), {"secret", "pw"})},
        {msg2(aes, true), masked(msg2(aes, true), {"secret", "pw"})},
        {msg2(pass, false), masked(msg2(pass, false), {"x", "later"})},
        {msg2(col, false), msg2(col, false)},
        {msg2(t39, true), masked(msg2(t39, true), {"s3cret", "pw"})},
        {close_first, masked(close_first, {"secret", "pw"})},
        {msg2(upper, false), masked(msg2(upper, false), {"Secret"})},
        {msg2(first, false), masked(msg2(first, false), {"k", "y"})},
        {bytes({0, 2, '\'', 'a', '\'', 0, 12}), bytes({0, 2, '\'', 'a', '\'', 0, 12})},
    };
}

/* Sends each case through the stream, then has the server answer; what the
** server received is what was sent. */
void exchange(PeerWorld &w, const std::vector<Masking> &cases, const std::string &answer)
{
    std::string all;
    for (const Masking &m : cases) {
        ASSERT_EQ(sqli_put_bytes(m.sent.data(), (int32_t)m.sent.size(), w.s), 0);
        ASSERT_EQ(sqli_flush(w.s), 0);
        all += m.sent;
    }
    EXPECT_EQ(w.received(all.size()), all) << "the bytes on the wire are the message's";
    ASSERT_TRUE(w.peer.send(answer));
    char got[64];
    ASSERT_LE(answer.size(), sizeof got);
    ASSERT_EQ(sqli_get_raw(got, (int32_t)answer.size(), w.s), 0);
    EXPECT_EQ(std::string(got, answer.size()), answer);
}

TEST(Sqlidebug, BinaryRecordsAreTheWireBytesMasked)
{
    trvtest::TempDir dir;
    trvtest::ChildResult r = traced("2:bin", dir.path(), [&] {
        PeerWorld w;
        w.up();
        ASSERT_NO_FATAL_FAILURE(w.open());
        w.s->trace_id = rt_session_block();
        std::vector<Masking> cases = masking_cases();
        std::string answer = s16(55) + s16(0) + s16(12);
        ASSERT_NO_FATAL_FAILURE(exchange(w, cases, answer));
        std::vector<std::string> files = files_of(".", "bin_");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0], trace_name("bin", rt_session_block()));
        trvtest::TraceFile f = trvtest::read_sqlidebug(trvtest::read_file(files[0]));
        ASSERT_TRUE(f.ok) << f.error;
        EXPECT_FALSE(f.has_level) << "the first file has no level record";
        std::string in;
        size_t c = 0;
        double now = (double)time(nullptr);
        for (const trvtest::TraceRecord &rec : f.records) {
            if (rec.kind == "SC") {
                in += rec.data;
                continue;
            }
            ASSERT_EQ(rec.kind, "CS");
            ASSERT_LT(c, cases.size());
            EXPECT_EQ(rec.data, cases[c].traced) << c;
            EXPECT_NEAR(rec.stamp, now, 120.0);
            c++;
        }
        EXPECT_EQ(c, cases.size());
        EXPECT_EQ(in, answer) << "server records hold what arrived";
        w.down();
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(Sqlidebug, TextTraceIsAMaskedHexDump)
{
    trvtest::TempDir dir;
    trvtest::ChildResult r = traced("1:txt", dir.path(), [&] {
        PeerWorld w;
        w.up();
        ASSERT_NO_FATAL_FAILURE(w.open());
        w.s->trace_id = rt_session_block();
        std::vector<Masking> cases = masking_cases();
        std::string answer = s16(55) + s16(0) + s16(12);
        ASSERT_NO_FATAL_FAILURE(exchange(w, cases, answer));
        std::vector<std::string> files = files_of(".", "txt_");
        ASSERT_EQ(files.size(), 1u);
        std::string text = trvtest::read_file(files[0]);
        auto msgs = trvtest::read_sqlidebug_text(text);
        ASSERT_EQ(msgs.size(), cases.size() + 1) << text;
        char assoc[32];
        snprintf(assoc, sizeof assoc, "(%#x)", (unsigned)(uintptr_t)w.s->status.ascid);
        for (size_t i = 0; i < cases.size(); i++) {
            EXPECT_EQ(msgs[i].first, std::string(" C->S ") + assoc + " " + std::to_string(cases[i].sent.size()));
            EXPECT_EQ(msgs[i].second, cases[i].traced) << i;
        }
        EXPECT_EQ(msgs.back().first, std::string(" S->C ") + assoc + "  " + std::to_string(answer.size()));
        EXPECT_EQ(msgs.back().second, answer);
        /* the layout: a header line, then 16 bytes a line as "  %2x" */
        std::string first = "\r\n C->S " + std::string(assoc) + " " + std::to_string(cases[0].sent.size()) + "\r\n";
        EXPECT_EQ(text.substr(0, first.size()), first);
        EXPECT_EQ(text.substr(first.size(), 20), "   0   2   0   1   0");
        w.down();
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

/* ---- events ---- */

TEST(Sqlidebug, EventRecords)
{
    trvtest::TempDir dir;
    trvtest::ChildResult r = traced("2:ev", dir.path(), [&] {
        std::string name90(90, 'n');
        EXPECT_EQ(sqlidebug_trace_event(0, "@srv", name90.c_str(), 3), 0);
        EXPECT_EQ(sqlidebug_trace_event(1, "@srv", nullptr, 1), 0);
        EXPECT_EQ(sqlidebug_trace_event(2, nullptr, "c1", 0), 0);
        EXPECT_EQ(sqlidebug_trace_event(3, "@srv", "x", 0), 0) << "no such event: nothing";
        EXPECT_EQ(sqlidebug_trace_event(-1, "@srv", "x", 0), 0);
        std::vector<std::string> files = files_of(".", "ev_");
        ASSERT_EQ(files.size(), 1u);
        trvtest::TraceFile f = trvtest::read_sqlidebug(trvtest::read_file(files[0]));
        ASSERT_TRUE(f.ok) << f.error;
        ASSERT_EQ(f.records.size(), 3u);
        EXPECT_EQ(f.records[0].data, s16(0x70) + s16(3) + counted("@srv") + counted(std::string(80, 'n')));
        EXPECT_EQ(f.records[1].data, s16(0x71) + s16(1) + counted("@srv") + s16(0));
        EXPECT_EQ(f.records[2].data, s16(0x72) + s16(0) + s16(0) + counted("c1"));
        for (const auto &rec : f.records) EXPECT_EQ(rec.kind, "CS");
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    trvtest::TempDir off;
    r = traced(nullptr, off.path(), [] { EXPECT_EQ(sqlidebug_trace_event(0, "@srv", "c", 0), 0); });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(files_of(off.path()).empty());
}

/* ---- threads and processes ---- */

const uint8_t kMsg[] = {0, 84, 0, 12};

/* Two threads each sending: the second's file is opened after an MT record
** in the first; when the second thread ends its file is closed and its
** descriptor forgotten: a file the process opens next (which takes that
** number) receives nothing of the first thread's later messages. */
TEST(Sqlidebug, ThreadsHaveTheirOwnFiles)
{
    trvtest::TempDir dir;
    trvtest::ChildResult r = traced("2:thr", dir.path(), [&] {
        rt_session_block_t *mine = rt_session_block();
        sqlidebug_level.store(316);
        sqlidebug_trace_out(kMsg, 4, mine, nullptr);
        rt_session_block_t *other = nullptr;
        int other_fd = -1;
        std::thread t([&] {
            ASSERT_NE(rt_thread_state(), nullptr);
            other = rt_session_block();
            sqlidebug_trace_out(kMsg, 4, other, nullptr);
            other_fd = sqlidebug_table[sqlidebug_slot_in_use].fd;
        });
        t.join(); /* the thread's client state ends: its trace is closed */
        ASSERT_NE(other, nullptr);
        ASSERT_GT(other_fd, 2);
        int taker = open("taker", O_CREAT | O_RDWR, 0600);
        EXPECT_EQ(taker, other_fd) << "the lowest free number is the closed trace's";
        sqlidebug_trace_out(kMsg, 4, mine, nullptr);
        sqlidebug_trace_in(4, kMsg, mine, nullptr);
        EXPECT_EQ(trvtest::read_file("taker"), "") << "nothing landed in the closed descriptor's number";
        close(taker);

        std::vector<std::string> files = files_of(".", "thr_");
        ASSERT_EQ(files.size(), 2u);
        std::string first_name = trace_name("thr", mine);
        trvtest::TraceFile first = trvtest::read_sqlidebug(trvtest::read_file(first_name));
        ASSERT_TRUE(first.ok) << first.error;
        ASSERT_EQ(first.records.size(), 4u);
        EXPECT_EQ(first.records[0].kind, "CS");
        EXPECT_EQ(first.records[1].kind, "MT");
        char hex[16];
        snprintf(hex, sizeof hex, "%x", (unsigned)(uintptr_t)other);
        EXPECT_EQ(first.records[1].thread, hex);
        EXPECT_EQ(first.records[2].kind, "CS");
        EXPECT_EQ(first.records[3].kind, "SC");
        for (const std::string &n : files) {
            if (n == first_name) continue;
            EXPECT_NE(n.find(std::string("_") + hex), std::string::npos) << n;
            trvtest::TraceFile second = trvtest::read_sqlidebug(trvtest::read_file(n));
            ASSERT_TRUE(second.ok) << second.error;
            EXPECT_TRUE(second.has_level);
            EXPECT_EQ(second.level, 316);
            ASSERT_EQ(second.records.size(), 1u);
            EXPECT_EQ(second.records[0].data, std::string((const char *)kMsg, 4));
        }
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

/* Two threads sending at once: every record lands whole in its own file. */
TEST(Sqlidebug, ConcurrentWritersDoNotInterleave)
{
    trvtest::TempDir dir;
    trvtest::ChildResult r = traced("2:cc", dir.path(), [&] {
        std::latch start(2);
        auto writer = [&] {
            ASSERT_NE(rt_thread_state(), nullptr);
            rt_session_block_t *me = rt_session_block();
            start.arrive_and_wait();
            for (int i = 0; i < 200; i++) sqlidebug_trace_out(kMsg, 4, me, nullptr);
            sqlidebug_trace_event(0, "@srv", "c", 0);
        };
        std::thread a(writer), b(writer);
        a.join();
        b.join();
        size_t cs = 0;
        for (const std::string &n : files_of(".", "cc_")) {
            trvtest::TraceFile f = trvtest::read_sqlidebug(trvtest::read_file(n));
            ASSERT_TRUE(f.ok) << f.error;
            for (const auto &rec : f.records) cs += rec.kind == "CS";
        }
        EXPECT_EQ(cs, 2u * 201u);
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

/* A forked child's first record: CF in the parent's file, then the child's
** own file with its header and the level record. */
TEST(Sqlidebug, ForkedChildGetsItsOwnFile)
{
    trvtest::TempDir dir;
    trvtest::ChildResult r = traced("2:fk", dir.path(), [&] {
        rt_session_block_t *mine = rt_session_block();
        sqlidebug_level.store(305);
        sqlidebug_trace_out(kMsg, 4, mine, nullptr);
        pid_t child = fork();
        if (child == 0) {
            sqlidebug_trace_out(kMsg, 4, mine, nullptr);
            _exit(0);
        }
        ASSERT_GT(child, 0);
        int st = 0;
        ASSERT_EQ(waitpid(child, &st, 0), child);
        trvtest::TraceFile parent = trvtest::read_sqlidebug(trvtest::read_file(trace_name("fk", mine)));
        ASSERT_TRUE(parent.ok) << parent.error;
        ASSERT_EQ(parent.records.size(), 2u);
        EXPECT_EQ(parent.records[1].kind, "CF");
        EXPECT_EQ(parent.records[1].pid, (uint32_t)child);
        std::vector<std::string> theirs = files_of(".", "fk_" + std::to_string(child) + "_");
        ASSERT_EQ(theirs.size(), 1u);
        trvtest::TraceFile f = trvtest::read_sqlidebug(trvtest::read_file(theirs[0]));
        ASSERT_TRUE(f.ok) << f.error;
        EXPECT_TRUE(f.has_level);
        EXPECT_EQ(f.level, 305);
        ASSERT_EQ(f.records.size(), 1u);
        EXPECT_EQ(f.records[0].kind, "CS");
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

/* ---- failures ---- */

TEST(Sqlidebug, FilesThatCannotBeOpened)
{
    trvtest::TempDir dir;
    /* a directory no one can create files in, root included: a plain file */
    std::string ro = dir.file("plain");
    trvtest::write_file(ro, "");

    /* text mode: the trace goes on to standard error */
    std::string setting = "1:" + ro + "/t";
    trvtest::ChildResult r = traced(setting.c_str(), dir.path(), [&] {
        EXPECT_EQ(sqlidebug_mode.load(), SQLIDEBUG_TEXT);
        sqlidebug_trace_out(kMsg, 4, rt_session_block(), nullptr);
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "\r\n C->S (0) 4\r\n   0  54   0   c");

    /* binary mode: off, with the message; a traced write writes nothing */
    setting = "2:" + ro + "/b";
    r = traced(setting.c_str(), dir.path(), [&] {
        EXPECT_EQ(sqlidebug_mode.load(), SQLIDEBUG_OFF);
        sqlidebug_trace_out(kMsg, 4, rt_session_block(), nullptr);
        EXPECT_EQ(sqlidebug_trace_event(0, "@s", "c", 0), 0);
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("SQLIDEBUG: Can't open file " + ro + "/b_", 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 2), ".\n");
    EXPECT_EQ(r.err.find("SQLIDEBUG", 1), std::string::npos) << "one message";

    /* a name past the path limit cannot be opened */
    std::string long_prefix = "2:" + std::string(5000, 'p');
    r = traced(long_prefix.c_str(), dir.path(), [&] { EXPECT_EQ(sqlidebug_mode.load(), SQLIDEBUG_OFF); });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("SQLIDEBUG: Can't open file ppp", 0), 0u) << r.err.substr(0, 60);
    EXPECT_LT(r.err.size(), 4200u);
    long_prefix[0] = '1';
    r = traced(long_prefix.c_str(), dir.path(), [&] {
        EXPECT_EQ(sqlidebug_mode.load(), SQLIDEBUG_TEXT);
        sqlidebug_trace_out(kMsg, 4, rt_session_block(), nullptr);
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "\r\n C->S (0) 4\r\n   0  54   0   c");
    for (const std::string &n : files_of(dir.path())) EXPECT_EQ(n, "plain");
}

/* A file of the same name that already holds bytes is kept; the new trace
** follows them. */
TEST(Sqlidebug, AnExistingFileIsAppendedTo)
{
    trvtest::TempDir dir;
    trvtest::ChildResult r = traced(nullptr, dir.path(), [&] {
        std::string name = trace_name("ap", rt_session_block());
        trvtest::write_file(name, "earlier trace\n");
        setenv("SQLIDEBUG", "2:ap", 1);
        sqlidebug_init();
        sqlidebug_trace_out(kMsg, 4, rt_session_block(), nullptr);
        std::string all = trvtest::read_file(name);
        ASSERT_EQ(all.rfind("earlier trace\n", 0), 0u);
        trvtest::TraceFile f = trvtest::read_sqlidebug(all.substr(14));
        ASSERT_TRUE(f.ok) << f.error;
        ASSERT_EQ(f.records.size(), 1u);
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

} // namespace
