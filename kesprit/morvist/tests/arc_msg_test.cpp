/* Tests of the message and debug log: lines byte for byte, echo, the error
** limit, ZEZ_LOGS, the debug specification, the hex dump, the end of a run
** and the freeze. */
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tests/engine_test_util.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using enginetest::EnvGuard;
using enginetest::log_body;

namespace {

// The path, the class and the counters belong to the process, so the calls run in a child and the
// parent reads the log after it has ended.
TEST(MessageLog, LinesCarryTheirPrefixAfterTheHeader)
{
    trvtest::TempDir t;
    std::string log = t.file("debug.out");
    trvtest::ChildResult r = trvtest::run_in_child([&] {
        // With ZEZ_LOGS set the process id would be added to the log name, and the parent, which
        // reads the plain name, would find no log.
        EnvGuard z("ZEZ_LOGS", nullptr);
        msg_set_log_path(log.c_str());
        msg_write(MSG_ERROR, "error %d", 1);
        msg_write(MSG_WARNING, "warning");
        msg_write(MSG_STATUS, "status");
        msg_write(MSG_STATUS_FILE, "file status");
        msg_write(MSG_LOG, "plain");
        msg_write(MSG_CONSOLE, "console");
        msg_write(MSG_CRITICAL, "critical");
        msg_write(MSG_CRITICAL | MSG_ERROR, "both");
        msg_write(MSG_TIME, "stamp");
        // A debug line that is not written still gives back its level: 1 for low here, 2 for
        // medium and 3 for high in later tests.
        CHILD_CHECK_EQ(msg_write(DBG_LOW | DBG_PAGE, "dropped"), 1);
        msg_write(0, "no class");
        msg_set_class(MSG_WARNING);
        msg_printf("printf %s", "text");
        // The plain error, the critical message and the one with both bits each count as one
        // error, so two bits on one message do not count twice.
        CHILD_CHECK_EQ(msg_error_count(), 3);
        CHILD_CHECK_EQ(msg_warning_count(), 2);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ""); /* no echo without the status and verbose flags */
    bool header_ok = false;
    std::string body = log_body(trvtest::read_file(log), &header_ok);
    EXPECT_TRUE(header_ok) << trvtest::read_file(log);
    // The time stamp differs on each run, so the body is matched as a pattern. regex_match covers
    // the entire body, so a stray line fails too. The day needs two digits: the 5th has to appear
    // as 05.
    std::regex expected("ERROR: error 1\n"
                        "WARNING: warning\n"
                        "STATUS: status\n"
                        "STATUS: file status\n"
                        "plain\n"
                        "console\n"
                        "CRITICAL ERROR: critical\n"
                        "CRITICAL ERROR: both\n"
                        "TIME: \\[\\w{3} \\w{3} \\d{2} \\d{2}:\\d{2}:\\d{2} \\d{4}\\] stamp\n"
                        "no class\n"
                        "WARNING: printf text\n");
    EXPECT_TRUE(std::regex_match(body, expected)) << body;
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(MessageLog, StatusAndCriticalLinesAreEchoed)
{
    // The echo needs ARC_F_STATUS, ARC_F_VERBOSE and msg_set_console_echo(1) together. The third
    // row lacks the echo, the fourth the verbose flag, and both stay silent. In the second row the
    // tape and stdio flags move the echo to standard error and leave standard output empty.
    struct Case {
        uint32_t flags;
        int echo;
        const char *out;
        const char *err;
    } cases[] = {
        {ARC_F_STATUS | ARC_F_VERBOSE, 1, "status\nCRITICAL ERROR: critical\nconsole\n", ""},
        {ARC_F_STATUS | ARC_F_VERBOSE | ARC_F_TAPE | ARC_F_STDIO, 1, "",
         "status\nCRITICAL ERROR: critical\nconsole\n"},
        {ARC_F_STATUS | ARC_F_VERBOSE, 0, "", ""},
        {ARC_F_STATUS, 1, "", ""},
    };
    for (const Case &c : cases) {
        trvtest::TempDir t;
        std::string log = t.file("log");
        trvtest::ChildResult r = trvtest::run_in_child([&] {
            msg_set_log_path(log.c_str());
            arc_flags = c.flags;
            msg_set_console_echo(c.echo);
            msg_write(MSG_STATUS, "status");
            msg_write(MSG_STATUS_FILE, "file only");
            msg_write(MSG_ERROR, "error");
            msg_write(MSG_CRITICAL, "critical");
            msg_write(MSG_CONSOLE, "console");
            return 0;
        });
        EXPECT_EQ(r.status, 0);
        // In the echo the status line loses its prefix while the critical line keeps its own.
        // Plain errors and MSG_STATUS_FILE lines reach the log alone.
        EXPECT_EQ(r.out, c.out) << std::hex << c.flags;
        EXPECT_EQ(r.err, c.err) << std::hex << c.flags;
        bool header_ok;
        EXPECT_EQ(log_body(trvtest::read_file(log), &header_ok),
                  "STATUS: status\nSTATUS: file only\nERROR: error\nCRITICAL ERROR: critical\nconsole\n");
    }
}

TEST(MessageLog, ErrorLimitSuspendsErrorLines)
{
    trvtest::TempDir t;
    std::string log = t.file("log");
    RUN_CHILD([&] {
        msg_set_log_path(log.c_str());
        msg_set_max_errors(1000);
        // The limit counts the line that reaches it: errors 1 to 999 are written, the 1000th is
        // replaced by the notice, and 1001 and 1002 are dropped. Warnings and critical messages
        // still pass after that.
        for (int i = 1; i <= 1002; i++) msg_write(MSG_ERROR, "e%d", i);
        msg_write(MSG_WARNING, "w");
        msg_write(MSG_CRITICAL, "still shown");
        return 0;
    });
    bool header_ok;
    std::string body = log_body(trvtest::read_file(log), &header_ok);
    std::string expected;
    for (int i = 1; i <= 999; i++) expected += "ERROR: e" + std::to_string(i) + "\n";
    expected += "ERROR: Exceeded the maximum number or errors (1000)\n\tError printing is suspended.\n";
    expected += "WARNING: w\nCRITICAL ERROR: still shown\n";
    EXPECT_EQ(body, expected);
}

TEST(MessageLog, ErrorLimitOfOneAndNoLimitYet)
{
    trvtest::TempDir t;
    std::string log = t.file("log");
    RUN_CHILD([&] {
        msg_set_log_path(log.c_str());
        /* Before any limit is set (the server file is read before it), errors are written whole. */
        msg_write(MSG_ERROR, "early one");
        msg_write(MSG_ERROR, "early two");
        return 0;
    });
    bool header_ok;
    EXPECT_EQ(log_body(trvtest::read_file(log), &header_ok), "ERROR: early one\nERROR: early two\n");

    std::string log1 = t.file("log1");
    RUN_CHILD([&] {
        msg_set_log_path(log1.c_str());
        msg_set_max_errors(0); /* below 2 means 1 */
        CHILD_CHECK_EQ(msg_max_errors(), 1);
        msg_write(MSG_ERROR, "first");
        msg_write(MSG_ERROR, "second");
        return 0;
    });
    // With a limit of 1 the very first error reaches it: the notice takes the place of its text,
    // and "second" is dropped.
    EXPECT_EQ(log_body(trvtest::read_file(log1), &header_ok),
              "ERROR: ERROR: Exceeded the maximum number or errors (1)\n\tError printing is suspended.\n");
}

/* A new path set while a log is open takes the next line, under its own
** header; the first log keeps what was written before. */
TEST(MessageLog, ANewPathTakesTheNextLine)
{
    trvtest::TempDir t;
    std::string first = t.file("first.log"), second = t.file("second.log");
    RUN_CHILD([&] {
        EnvGuard z("ZEZ_LOGS", nullptr);
        msg_set_log_path(first.c_str());
        msg_write(MSG_LOG, "one");
        msg_set_log_path(first.c_str()); /* the same path: the log stays open */
        msg_write(MSG_LOG, "two");
        msg_set_log_path(second.c_str());
        msg_write(MSG_LOG, "three");
        return 0;
    });
    bool header_ok = false;
    EXPECT_EQ(log_body(trvtest::read_file(first), &header_ok), "one\ntwo\n");
    EXPECT_TRUE(header_ok) << trvtest::read_file(first);
    // Cleared first, so that the true left by the first log cannot stand in for the second.
    header_ok = false;
    EXPECT_EQ(log_body(trvtest::read_file(second), &header_ok), "three\n");
    EXPECT_TRUE(header_ok) << trvtest::read_file(second);
}

TEST(MessageLog, ZezLogsAddsTheProcessId)
{
    trvtest::TempDir t;
    std::string base = t.file("dbg");
    RUN_CHILD([&] {
        EnvGuard z("ZEZ_LOGS", "1");
        std::string pid = std::to_string(getpid());
        CHILD_CHECK_EQ(std::string(msg_log_path()), "/tmp/debug.out." + pid);
        msg_set_log_path(base.c_str());
        // msg_log_path gives back the full name, not the one passed in: with process id 123 a base
        // of "dbg" becomes "dbg.123".
        CHILD_CHECK_EQ(std::string(msg_log_path()), base + "." + pid);
        msg_write(MSG_STATUS_FILE, "parent");
        // Closed before the fork, so that the child inherits no open log of the parent's and has
        // to open its own.
        msg_log_close();
        pid_t kid = fork();
        if (kid == 0) {
            msg_write(MSG_STATUS_FILE, "child");
            // The id is that of the process that asks, so the name changes across the fork without
            // a new msg_set_log_path. _exit does not flush stdio buffers, so the child's line must
            // have gone out before it for the parent to find it.
            _exit(std::string(msg_log_path()) == base + "." + std::to_string(getpid()) ? 0 : 1);
        }
        int st = 0;
        waitpid(kid, &st, 0);
        CHILD_CHECK(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        bool ok;
        CHILD_CHECK_EQ(log_body(trvtest::read_file(base + "." + pid), &ok), std::string("STATUS: parent\n"));
        CHILD_CHECK(trvtest::read_file(base + "." + std::to_string(kid)).find("STATUS: child\n") !=
                    std::string::npos);
        return 0;
    });
}

TEST(MessageLog, LinkAtTheLogNameIsNotFollowed)
{
    trvtest::TempDir t;
    trvtest::write_file(t.file("victim"), "keep\n");
    // Opening the log through this link would change "victim", so the unchanged "keep\n" below
    // shows that the link was not followed.
    ASSERT_EQ(symlink(t.file("victim").c_str(), t.file("debug.out").c_str()), 0);
    std::string log = t.file("debug.out");
    trvtest::ChildResult r = trvtest::run_in_child([&] {
        msg_set_log_path(log.c_str());
        msg_write(MSG_ERROR, "not through the link");
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(trvtest::read_file(t.file("victim")), "keep\n");
    /* The message still goes somewhere: standard error. */
    EXPECT_NE(r.err.find("ERROR: not through the link\n"), std::string::npos) << r.err;
}

TEST(DebugSpec, LevelsAndComponents)
{
    // The two lowest bits hold the level (1 low, 2 medium, 3 high), the bits from 0x10 up the
    // components. A number is a scale, not a level: 2 and 3 give low, 5 and 9 medium, 1048563
    // high. A spec that names no known component turns all on, as "low" does: 0xffffc + 1 =
    // 0xffffd; an empty one sets nothing. A name after - or ! is taken out: 0xffffc - 0x800 =
    // 0xff7fc. The parser trace needs the parser component and at least medium.
    struct Case {
        const char *spec;
        uint32_t flags;
        int parser_trace;
    } cases[] = {
        {"2,page", 0x801, 0},        {"medium,page", 0x802, 0},   {"-page", 0xff7fc, 0},
        {"1048563", 0xfffff, 1},     {"high", 0xfffff, 1},        {"low", 0xffffd, 0},
        {"m", 0xffffe, 1},           {"H", 0xfffff, 1},           {"0x5", 0xffffe, 1},
        {"010", 0xffffe, 1},         {"9;chunk", 0x402, 0},       {"chunk:page", 0xc00, 0},
        {"!chunk", 0xffbfc, 0},      {"3.unknown", 0xffffd, 0},   {"med parser", 0x12, 1},
        {"low,parser", 0x11, 0},     {"", 0, 0},                  {"sarnel belquad_filter", 0x84000, 0},
    };
    for (const Case &c : cases) {
        RUN_CHILD([&] {
            debug_parse_spec(c.spec);
            CHILD_CHECK_EQ(debug_flags(), c.flags);
            CHILD_CHECK_EQ(debug_parser_trace, c.parser_trace);
            return 0;
        });
    }
    RUN_CHILD([] {
        CHILD_CHECK_EQ(debug_component_mask("PaGe"), 0x800u);
        CHILD_CHECK_EQ(debug_component_mask("nope"), 0u);
        // Before any flags are set the component set is the full 0xffff0 without page (0x800) and
        // chunk (0x400): 0xffff0 - 0xc00 = 0xff3f0.
        CHILD_CHECK_EQ(debug_components(), 0xff3f0u);
        debug_set_flags(0x801);
        // debug_set_flags returns the old flags and adds the new ones to them: after 0x400 joins
        // 0x801 the level is still 1 and the components are 0xc00.
        CHILD_CHECK_EQ(debug_set_flags(0x400), 0x801u);
        CHILD_CHECK_EQ(debug_level(), 1u);
        CHILD_CHECK_EQ(debug_components(), 0xc00u);
        return 0;
    });
}

TEST(DebugSpec, LinesFollowLevelAndComponent)
{
    trvtest::TempDir t;
    std::string log = t.file("log");
    RUN_CHILD([&] {
        msg_set_log_path(log.c_str());
        debug_parse_spec("medium,page");
        // This line is dropped because its level is above medium; the next one is low enough, but
        // its component is off.
        CHILD_CHECK_EQ(msg_write(DBG_HIGH | DBG_PAGE, "too deep"), 3);
        CHILD_CHECK_EQ(msg_write(DBG_LOW | DBG_CHUNK, "other component"), 1);
        msg_write(DBG_MEDIUM | DBG_PAGE, "medium page");
        debug_set_flags(DBG_HIGH);
        msg_write(DBG_HIGH | DBG_PAGE, "deep page");
        // MSGW gives its source position to one message only, so the warning written last with
        // msg_write has its usual prefix again.
        MSGW(DBG_LOW | DBG_PAGE, "with source");
        MSGW(MSG_ERROR, "error with source");
        MSGW(MSG_CRITICAL, "critical with source");
        msg_write(MSG_WARNING, "source cleared");
        return 0;
    });
    bool header_ok;
    std::string body = log_body(trvtest::read_file(log), &header_ok);
    std::regex expected("DBG medium page\n"
                        "DBG deep page\n"
                        "DBG\\(arc_msg_test:\\s*\\d+\\) with source\n"
                        "ERROR\\(arc_msg_test:\\s*\\d+\\) error with source\n"
                        "CRITICAL ERROR\\(arc_msg_test:\\s*\\d+\\) critical with source\n"
                        "WARNING: source cleared\n");
    EXPECT_TRUE(std::regex_match(body, expected)) << body;
}

/* A debug line the setting drops is dropped before the writer once the log
** is open with its first line; until then, and after the log is closed, it
** still opens the log (and writes the first line) as any message does. */
TEST(DebugSpec, DroppedLinesLeaveTheLogAsItWas)
{
    trvtest::TempDir t;
    std::string log = t.file("log");
    RUN_CHILD([&] {
        msg_set_log_path(log.c_str());
        debug_parse_spec("low,page");
        CHILD_CHECK(!msg_debug_dropped(DBG_LOW | DBG_CHUNK)); /* nothing open yet */
        // As the log is not open, the call goes to the writer, which opens the file and then drops
        // the line.
        CHILD_CHECK_EQ(MSGW(DBG_LOW | DBG_CHUNK, "first, dropped"), 1);
        struct stat st;
        CHILD_CHECK_EQ(stat(log.c_str(), &st), 0); /* opened, its first line buffered */
        // The setting is low for page, so the first row falls to its component and the second to
        // its level. An error, warning or critical bit beside the debug bits keeps a line from
        // being dropped.
        struct Case {
            uint32_t cls;
            bool dropped;
        } cases[] = {
            {DBG_LOW | DBG_CHUNK, true},     {DBG_MEDIUM | DBG_PAGE, true},
            {DBG_LOW | DBG_PAGE, false},     {DBG_LOW | DBG_PAGE | MSG_ERROR, false},
            {DBG_MEDIUM | DBG_CHUNK | MSG_WARNING, false},
            {DBG_HIGH | DBG_CHUNK | MSG_CRITICAL, false},
            {MSG_STATUS, false},             {0, false},
        };
        for (const Case &c : cases) CHILD_CHECK_EQ(msg_debug_dropped(c.cls), c.dropped);
        int evaluated = 0;
        // The counter shows that MSGW does not evaluate the arguments of a line dropped early, so
        // they must not have side effects the caller relies on. The later kept line evaluates it
        // once and prints 1.
        auto count = [&] { return ++evaluated; };
        CHILD_CHECK_EQ(MSGW(DBG_MEDIUM | DBG_PAGE, "dropped %d", count()), 2);
        CHILD_CHECK_EQ(evaluated, 0);
        CHILD_CHECK_EQ(msg_write(DBG_HIGH | DBG_CHUNK, "dropped"), 3);
        msg_set_class(DBG_LOW | DBG_CHUNK);
        CHILD_CHECK_EQ(msg_printf("dropped %s", "too"), 1);
        /* The source of a dropped line is not carried to the next one. */
        msg_set_source("elsewhere.cpp", 7);
        msg_write(DBG_LOW | DBG_CHUNK, "dropped");
        msg_write(DBG_LOW | DBG_PAGE, "kept");
        MSGW(DBG_LOW | DBG_PAGE, "kept with source %d", count());
        CHILD_CHECK_EQ(evaluated, 1);
        bool header_ok = false;
        std::string body = log_body(trvtest::read_file(log), &header_ok);
        CHILD_CHECK(header_ok);
        CHILD_CHECK(std::regex_match(body, std::regex("DBG kept\n"
                                                      "DBG\\(arc_msg_test:\\s*\\d+\\) kept with source 1\n")));
        /* A closed log is opened again by a dropped line, as before. */
        msg_log_close();
        CHILD_CHECK_EQ(unlink(log.c_str()), 0);
        CHILD_CHECK(!msg_debug_dropped(DBG_LOW | DBG_CHUNK));
        CHILD_CHECK_EQ(MSGW(DBG_LOW | DBG_CHUNK, "dropped after the close"), 1);
        CHILD_CHECK_EQ(stat(log.c_str(), &st), 0);
        CHILD_CHECK(msg_debug_dropped(DBG_LOW | DBG_CHUNK));
        msg_write(MSG_WARNING, "after");
        return 0;
    });
    // The entire file is compared, not just its body: a log opened again under the same path gets
    // no second header.
    EXPECT_EQ(trvtest::read_file(log), "WARNING: after\n");
}

TEST(DebugSpec, SettingsPrintedOnceToTheConsole)
{
    trvtest::TempDir t;
    std::string log = t.file("log");
    trvtest::ChildResult r = trvtest::run_in_child([&] {
        msg_set_log_path(log.c_str());
        arc_flags = ARC_F_STATUS | ARC_F_VERBOSE;
        msg_set_console_echo(1);
        debug_print_settings(); /* level 0: nothing */
        debug_parse_spec("high,page");
        debug_print_settings();
        // The second call leaves the console alone but writes the block to the log again: 19 lines
        // on standard output, 2 * 19 = 38 in the log, where index 19 starts the second block.
        debug_print_settings();
        return 0;
    });
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> out = enginetest::lines_of(r.out);
    ASSERT_EQ(out.size(), 19u) << r.out;
    EXPECT_EQ(out[0], "Debug level set to HIGH");
    EXPECT_EQ(out[1], "Debug Components set to 0x800");
    EXPECT_EQ(out[2], "Debugging for component parser       - disabled");
    EXPECT_EQ(out[9], "Debugging for component page         - enabled");
    EXPECT_EQ(out[18], "Debugging for component belquad_filter - disabled");
    bool header_ok;
    std::vector<std::string> logged = enginetest::lines_of(log_body(trvtest::read_file(log), &header_ok));
    ASSERT_EQ(logged.size(), 38u);
    EXPECT_EQ(logged[19], "STATUS: Debug level set to HIGH");
}

TEST(MessageLog, PrintfCutsAt64K)
{
    trvtest::TempDir t;
    std::string log = t.file("log");
    RUN_CHILD([&] {
        msg_set_log_path(log.c_str());
        std::string big(70000, 'a');
        msg_set_class(MSG_LOG);
        msg_printf("%s", big.c_str());
        return 0;
    });
    bool header_ok;
    // The text is cut to 65,535 characters, one less than 64K. The newline is added after the cut,
    // so the next message would still start on its own line.
    EXPECT_EQ(log_body(trvtest::read_file(log), &header_ok), std::string(65535, 'a') + "\n");
}

TEST(HexDump, FullPartialAndRepeatedLines)
{
    trvtest::TempDir t;
    std::string log = t.file("log");
    RUN_CHILD([&] {
        msg_set_log_path(log.c_str());
        msg_write(MSG_LOG, "start");
        const char *text = "ABCDEFGHIJKLMNOPQRST";
        msg_hexdump(0, text, 20);
        uint8_t block[80];
        // The 64 zero bytes make four equal lines. The first is printed, those at 0x110, 0x120 and
        // 0x130 shrink to one "*" line, and the next different line shows its true offset, 0x140.
        memset(block, 0, 64);
        // The letters run from 'b' (0x62) at 65 to 'p' (0x70) at 79. The 0x7f before them is not
        // printable and shows as a dot.
        for (int i = 64; i < 80; i++) block[i] = (uint8_t)(i == 64 ? 0x7f : 'a' + i - 64);
        msg_hexdump(0x100, block, 80);
        msg_hexdump(0, "abcde", 5);
        return 0;
    });
    bool header_ok;
    std::string body = log_body(trvtest::read_file(log), &header_ok);
    // A full line has 8 groups of 4 digits with 7 blanks between them, 39 columns. Short lines are
    // padded to that width so that the text column lines up: "5152 5354" is 9 wide and needs 30
    // more.
    std::string blanks6(30, ' ');
    std::string expected =
        "start\n"
        "00000000 4142 4344 4546 4748 494A 4B4C 4D4E 4F50 ABCDEFGHIJKLMNOP\n"
        "00000010 5152 5354" + blanks6 + " QRST\n"
        "00000100 0000 0000 0000 0000 0000 0000 0000 0000 ................\n"
        "00000110 *\n"
        "00000140 7F62 6364 6566 6768 696A 6B6C 6D6E 6F70 .bcdefghijklmnop\n"
        "00000000 6162 6364 65  " + std::string(25, ' ') + " abcde\n";
    EXPECT_EQ(body, expected);
}

TEST(EndOfRun, CodeFollowsTheWorstMessage)
{
    struct Case {
        bool error, warning;
        int code;
    } cases[] = {{false, false, 0}, {false, true, 2}, {true, true, 3}};
    for (const Case &c : cases) {
        trvtest::TempDir t;
        std::string log = t.file("log");
        trvtest::ChildResult r = trvtest::run_in_child([&] {
            msg_set_log_path(log.c_str());
            msg_set_operation("restore of the whole instance, a long text");
            if (c.warning) msg_write(MSG_WARNING, "w");
            if (c.error) msg_write(MSG_ERROR, "e");
            // MSG_END_RUN ends the process inside msg_write, with 2 if there was a warning and 3
            // if there was an error; the return below would show as 99.
            msg_write(MSG_END_RUN, "finished");
            return 99; /* not reached */
        });
        EXPECT_EQ(r.status, c.code);
        bool header_ok;
        std::string body = log_body(trvtest::read_file(log), &header_ok);
        std::smatch m;
        // The operation text is cut to 40 characters, so "a long text" stops at "te". The pattern
        // is tied to the end of the body: nothing may follow the closing status line.
        std::regex last("finished\nSTATUS: trevask completed restore of the whole instance, a long te pid = "
                        "(\\d+) exit code: " + std::to_string(c.code) + "\n$");
        EXPECT_TRUE(std::regex_search(body, m, last)) << body;
    }
}

TEST(HangCheck, FreezesOnlyForTheChosenClasses)
{
    trvtest::TempDir t;
    std::string log = t.file("log");
    RUN_CHILD([&] {
        EnvGuard d("QRVN_MV_DEBUG", "1048576"); /* 0x100000: errors */
        msg_set_log_path(log.c_str());
        /* The directory is watched before the child starts, so that no
        ** write to the log goes unseen. */
        int watch = inotify_init1(IN_CLOEXEC);
        CHILD_CHECK(watch >= 0 && inotify_add_watch(watch, t.path().c_str(), IN_MODIFY) >= 0);
        int past[2];
        CHILD_CHECK_EQ(pipe(past), 0);
        pid_t kid = fork();
        if (kid == 0) {
            close(past[0]);
            msg_write(MSG_WARNING, "passes");
            msg_write(MSG_ERROR, "freezes");
            ssize_t n = write(past[1], "p", 1); /* only when it did not freeze */
            (void)n;
            _exit(0);
        }
        // With the parent's copy of the write end closed, an exit of the child closes the last
        // one, and poll then reports the pipe as ready even if no byte was sent.
        close(past[1]);
        /* Wait for the error line to reach the log: the child then stands
        ** at the freeze. */
        const std::string want = "WARNING: passes\nERROR: freezes\n";
        std::string text;
        // The log is read before each wait, so lines already there are found at once. The 1000
        // rounds and the 20 seconds per wait are only bounds; when one is hit, the check on the
        // text below fails.
        for (int events = 0; events < 1000; events++) {
            text = trvtest::file_exists(log) ? trvtest::read_file(log) : "";
            if (text.find(want) != std::string::npos) break;
            struct pollfd p = {watch, POLLIN, 0};
            if (poll(&p, 1, 20000) != 1) break;
            char buf[4096];
            // Takes the events off the queue; left there, they would make the next poll return at
            // once without a new write.
            ssize_t n = read(watch, buf, sizeof buf);
            (void)n;
        }
        /* That it stays frozen can only be seen over a span: a child that
        ** goes on is seen at once; under load a fault may pass unseen, but
        ** the test never fails a child that freezes. */
        struct pollfd p = {past[0], POLLIN, 0};
        int went_on = poll(&p, 1, 1000);
        int st = 0;
        // A frozen child cannot end by itself. It is killed and reaped before the results are
        // checked, so it is gone whatever they say.
        kill(kid, SIGKILL);
        waitpid(kid, &st, 0);
        close(watch);
        CHILD_CHECK(text.find(want) != std::string::npos);
        CHILD_CHECK_EQ(went_on, 0); /* still frozen */
        return 0;
    });
}

} // namespace
