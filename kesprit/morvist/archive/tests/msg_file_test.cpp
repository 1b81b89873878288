/* Tests of the backup message-log files: thresholds, line format,
** positional texts, appends from several threads and the engine's message
** log at once, standard handles, SQL error lines and hexadecimal dumps. */
#include "kesprit/morvist/archive/msg_file.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "oslib/os_const.h"
#include "platform/windows.h"
#include "sqlclient/core/rt_sqlca.h"
#include "testsupport/trv_test.h"

namespace {

// Splits on newlines and drops them. A final newline adds no empty element, so the size of the
// result is the number of lines written.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

/* Opens path with the threshold and no timestamp; fails the test otherwise. */
HANDLE open_log(const std::string &path, int32_t level, const char *prefix = nullptr, int stamp = 0)
{
    HANDLE h = INVALID_HANDLE_VALUE;
    // The check is a non-fatal EXPECT because gtest's ASSERT forms only work in functions
    // returning void, and this one has a handle to return.
    EXPECT_EQ(msg_file_open(path.c_str(), level, &h, prefix, stamp), 0);
    return h;
}

// The threshold is inclusive: at 136 a message of class 135 is dropped while 136 and 137 are
// written. Raising it to 137 affects only later messages, so the 136 line already written stays.
TEST(MsgFile, ThresholdDecidesWhatIsWritten)
{
    trvtest::TempDir t;
    HANDLE h = open_log(t.file("log"), 136);
    msg_file_printf(h, 135, 0, "dropped");
    msg_file_printf(h, 136, 0, "kept %d", 136);
    msg_file_printf(h, 137, 0, "error");
    EXPECT_EQ(msg_file_level(h), 136);
    msg_file_set_level(h, 137);
    msg_file_printf(h, 136, 0, "dropped too");
    EXPECT_EQ(msg_file_level(INVALID_HANDLE_VALUE), 137);
    // Close takes the handle's address because it also resets it to INVALID_HANDLE_VALUE, so the
    // write further down goes through an invalid handle.
    EXPECT_EQ(msg_file_close(&h), 0);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(trvtest::read_file(t.file("log")), " kept 136\n error\n");
    /* A closed handle or one this thread never opened writes nothing. */
    msg_file_printf(h, 137, 0, "nothing");
    EXPECT_EQ(trvtest::read_file(t.file("log")), " kept 136\n error\n");
}

// One case of the table. Each row gets a log of its own, so expect is compared with the whole file
// and an extra or missing line fails too.
struct FormatRow {
    const char *what;
    std::function<void(HANDLE)> write;
    const char *expect; /* the line as written, head blank included */
};

TEST(MsgFile, PositionalAndPrintfForms)
{
    // Longer than a log line may be, so that the last case of this test has to cut it.
    std::string long_arg(60000, 'x');
    const FormatRow rows[] = {
        {"references out of order, newline dropped from a copy",
         [](HANDLE h) {
             // Writable arrays rather than literals: if dropping the newline were done in place,
             // the comparison below would show it.
             char a[] = "a\n", b[] = "b";
             msg_file_printf(h, 137, 0, "%2 then %1", a, b);
             EXPECT_STREQ(a, "a\n"); /* the caller's text is left alone */
         },
         " b then a\n"},
        {"%% before a digit is the printf kind", [](HANDLE h) { msg_file_printf(h, 137, 0, "%%1"); }, " %1\n"},
        {"a digit then a letter is the printf kind", [](HANDLE h) { msg_file_printf(h, 137, 0, "[%1d]", 7); },
         " [7]\n"},
        {"a reference beyond the arguments fetched gives nothing",
         [](HANDLE h) { msg_file_printf(h, 137, 0, "<%3>", "only"); }, " <>\n"},
        {"a literal argument", [](HANDLE h) { msg_file_printf(h, 137, 0, "%1!", "literal\n"); }, " literal!\n"},
        {"a null argument gives nothing", [](HANDLE h) { msg_file_printf(h, 137, 0, "(%1)", (char *)nullptr); },
         " ()\n"},
        {"trailing blank and tab removed", [](HANDLE h) { msg_file_printf(h, 137, 0, "end \t"); }, " end\n"},
        {"a message ending in a newline gets no second",
         [](HANDLE h) { msg_file_printf(h, 137, 0, "done\n"); }, " done\n"},
        {"the system's text of an error number follows",
         [](HANDLE h) { msg_file_printf(h, 137, OS_ENOENT, "open failed"); },
         " open failed\nNo such file or directory\n"},
    };
    for (const FormatRow &r : rows) {
        SCOPED_TRACE(r.what);
        trvtest::TempDir t;
        HANDLE h = open_log(t.file("log"), 133);
        r.write(h);
        msg_file_close(&h);
        EXPECT_EQ(trvtest::read_file(t.file("log")), r.expect);
    }
    /* An over-long line is cut to 51,199 characters, newline included. */
    trvtest::TempDir t;
    HANDLE h = open_log(t.file("log"), 133);
    msg_file_printf(h, 137, 0, "%s", long_arg.c_str());
    msg_file_close(&h);
    std::string got = trvtest::read_file(t.file("log"));
    // The head blank counts towards the limit as well, so of the 60,000 x's 51,197 fit between it
    // and the newline.
    EXPECT_EQ(got.size(), (size_t)MSG_FILE_LINE_MAX);
    EXPECT_EQ(got.back(), '\n');
}

TEST(MsgFile, TimestampAndPrefix)
{
    trvtest::TempDir t;
    // The fraction switch takes no handle and is not turned off again here, so the case runs in a
    // thread of its own. The join makes sure the log is closed before it is read.
    std::thread([&] {
        HANDLE h = open_log(t.file("log"), 133, "7 filter", 1);
        msg_file_printf(h, 137, 0, "plain");
        msg_file_fraction_on();
        msg_file_printf(h, 137, 0, "fraction");
        // Receives the prefix in force after the call, here the new one.
        char prefix[MSG_FILE_PREFIX_LEN];
        msg_file_prefix(h, prefix, "8 other");
        EXPECT_STREQ(prefix, "8 other");
        msg_file_printf(h, 137, 0, "renamed");
        msg_file_close(&h);
    }).join();
    std::vector<std::string> l = lines_of(trvtest::read_file(t.file("log")));
    // Fatal, since the checks below index three lines.
    ASSERT_EQ(l.size(), 3u);
    const std::string ts = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";
    EXPECT_TRUE(std::regex_match(l[0], std::regex(" " + ts + " 7 filter plain"))) << l[0];
    EXPECT_TRUE(std::regex_match(l[1], std::regex(" " + ts + "\\.000000 7 filter fraction"))) << l[1];
    EXPECT_TRUE(std::regex_match(l[2], std::regex(" " + ts + "\\.000000 8 other renamed"))) << l[2];
}

/* Two threads with their own handles and the engine's message log append to
** one file at once: every line arrives whole, none is lost. */
TEST(MsgFile, ConcurrentAppendsStayWhole)
{
    trvtest::TempDir t;
    const std::string path = t.file("shared.log");
    const int n = 300;
    // Set before the writers start, so all three sources append to the same file from the
    // beginning.
    ASSERT_EQ(msg_set_log_path(path.c_str()), 0);
    auto writer = [&](char tag) {
        // Opened inside the writer's thread, because a handle writes only for the thread that
        // opened it.
        HANDLE h = open_log(path, 133);
        // A body of one repeated letter makes any byte from another writer visible.
        std::string body(200, tag);
        for (int i = 0; i < n; i++) msg_file_printf(h, 137, 0, "%c %04d %s", tag, i, body.c_str());
        msg_file_close(&h);
    };
    std::thread a(writer, 'A'), b(writer, 'B');
    for (int i = 0; i < n; i++) msg_write(0x10000000u, "M %04d engine line\n", i);
    a.join();
    b.join();
    // Both writers are joined and the engine's log is closed before the file is read back.
    msg_log_close();

    std::map<char, int> seen;
    for (const std::string &l : lines_of(trvtest::read_file(path))) {
        if (l.rfind(" A ", 0) == 0 || l.rfind(" B ", 0) == 0) {
            char tag = l[1];
            // Head blank 1, tag and blank 2, four digits and blank 5, body 200: 208 characters.
            // The body therefore starts at index 8, where the next check begins looking for a
            // foreign character.
            EXPECT_EQ(l.size(), 1 + 2 + 5 + 200u) << l.substr(0, 40);
            EXPECT_EQ(l.find_first_not_of(tag, 8), std::string::npos) << l.substr(0, 40);
            seen[tag]++;
        } else if (l.find("M ") != std::string::npos && l.find("engine line") != std::string::npos) {
            // Engine lines are searched for their text anywhere in the line, so what the engine
            // puts in front of it does not matter.
            seen['M']++;
        }
    }
    // A torn line would match no branch or fail the length check; a lost one leaves its count
    // below 300.
    EXPECT_EQ(seen['A'], n);
    EXPECT_EQ(seen['B'], n);
    EXPECT_EQ(seen['M'], n);
}

TEST(MsgFile, StandardErrorIsWrittenAndNeverClosed)
{
    // Run in a child process so that its output can be captured whole and a wrongly closed
    // descriptor would not harm the test runner. Each non-zero status names the step that failed.
    trvtest::ChildResult r = trvtest::run_in_child([] {
        HANDLE h = INVALID_HANDLE_VALUE;
        if (msg_file_open("stderr", 133, &h, "pfx", 0) != 0) return 1;
        if (h != GetStdHandle(STD_ERROR_HANDLE)) return 2;
        msg_file_printf(h, 137, 0, "to stderr");
        if (msg_file_close(&h) != 0 || h != INVALID_HANDLE_VALUE) return 3;
        // F_GETFD fails on a closed descriptor, so success proves that the close above left
        // descriptor 2 open.
        if (fcntl(2, F_GETFD) < 0) return 4;
        HANDLE o = INVALID_HANDLE_VALUE;
        if (msg_file_open("stdout", 133, &o, nullptr, 0) != 0) return 5;
        msg_file_printf(o, 137, 0, "to stdout");
        msg_file_close(&o);
        if (fcntl(1, F_GETFD) < 0) return 6;
        fputs("still open\n", stderr);
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, " pfx to stderr\nstill open\n");
    EXPECT_EQ(r.out, " to stdout\n");
}

TEST(MsgFile, OpenFailureGivesTheErrnoNumber)
{
    trvtest::TempDir t;
    // Starts as null, not as the invalid value, so the last check proves that the failed open set
    // it.
    HANDLE h = nullptr;
    EXPECT_EQ(msg_file_open(t.file("missing/dir/log").c_str(), 133, &h, nullptr, 0), OS_ENOENT);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
}

TEST(MsgFile, SqlErrorLinesUseTheCatalogText)
{
    /* Both codes have their text in the shipped catalogs. */
    trvtest::TempDir t;
    HANDLE h = open_log(t.file("log"), 133);
    /* The thread's places, or their fallbacks without client state. */
    rt_sqlca_t *ca = rt_sqlca();
    int32_t *cell = rt_sqlcode();
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(cell, nullptr);
    *cell = ca->sqlcode = -201;
    ca->sqlerrd[1] = -111;
    // A value that is neither expected result, so -111 can only come from the call.
    int32_t isam = 5;
    EXPECT_EQ(msg_file_sql_error(h, 137, &isam), -201);
    EXPECT_EQ(isam, -111);
    *cell = ca->sqlcode = 0;
    ca->sqlerrd[1] = 0;
    // With code 0 the call returns 0 and adds no line: the file below holds only the first error's
    // two.
    EXPECT_EQ(msg_file_sql_error(h, 137, &isam), 0);
    msg_file_close(&h);
    EXPECT_EQ(trvtest::read_file(t.file("log")),
              " SQL -201\tThe statement text has a syntax error.\n ISAM -111\tThe system catalog could not be read.\n");
}

TEST(MsgFile, HexDumpWidthsAndGroups)
{
    trvtest::TempDir t;
    HANDLE h = open_log(t.file("log"), 133);
    // Eighteen letters and two unprintable bytes make the 20 dumped; the literal's closing zero is
    // left out.
    const unsigned char bytes[] = "ABCDEFGHIJKLMNOPQR\x01\x02";
    msg_file_hex_dump(h, bytes, 0, 20, 2, 4);
    // The fourth argument is the end offset, not a length: only bytes 14 and 15, O and P, are
    // dumped, though the heading says 16.
    msg_file_hex_dump(h, bytes, 14, 16, 0, 9);
    msg_file_hex_dump(h, bytes, 5, 5, 2, 2); /* start not below count: nothing */
    msg_file_close(&h);
    std::string got = trvtest::read_file(t.file("log"));
    EXPECT_NE(got.find("Dumping 20 bytes at address 0x"), std::string::npos) << got;
    EXPECT_NE(got.find("\t00: 41424344 45464748 494a4b4c 4d4e4f50 ABCDEFGHIJKLMNOP\n"), std::string::npos) << got;
    EXPECT_NE(got.find("\t10: 51520102 QR..\n"), std::string::npos) << got;
    /* A bad group size is 2; no address column; the first line starts at
    ** the start offset's column. */
    EXPECT_NE(got.find("Dumping 16 bytes"), std::string::npos) << got;
    // Offset 14 in groups of 2 skips seven groups, each four digits and a blank: 35 blanks. The
    // text column is likewise indented by 14 characters, one for each skipped byte.
    std::string second = std::string(7 * 5, ' ') + "4f50 " + std::string(14, ' ') + "OP\n";
    EXPECT_NE(got.find("\n" + second), std::string::npos) << got;
    EXPECT_EQ(got.find("Dumping 5 bytes"), std::string::npos);
}

} // namespace
