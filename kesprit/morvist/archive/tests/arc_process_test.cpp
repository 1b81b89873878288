/* Tests of the archive engine's child processes: command lines, the stager,
** the alive test, the storage manager's PATH and the restore filter. */
#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_process.h"
#include "kesprit/morvist/tests/engine_test_util.h"
#include "platform/windows.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using enginetest::EnvGuard;

namespace {

/* Runs a line and returns what the child wrote on standard output. */
std::string run_line(char *line)
{
    HANDLE r, w;
    EXPECT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = w;
    PROCESS_INFORMATION pi{};
    bool ok = CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    EXPECT_TRUE(ok) << line;
    // The parent's copy of the write end goes before the reading starts. While it stays open the
    // pipe still has a writer, and the loop below would wait on after the child has ended.
    CloseHandle(w);
    std::string out;
    char buf[512];
    DWORD n;
    while (ReadFile(r, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    CloseHandle(r);
    if (ok) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    return out;
}

TEST(CommandLine, ArgumentsSurviveTheRoundTrip)
{
    // printf uses its format again for each argument that is left, so each one comes back in its
    // own brackets: a split argument would show as two pairs, an empty one as []. The set covers
    // blanks, a tab, quotes, and backslashes at the end, doubled and before a quote.
    const char *argv[] = {"printf", "[%s]", "plain", "two words", "quote\"inside", "trail\\",
                          "back\\\\slash", "\\\"both", "", "tab\there", nullptr};
    char line[512];
    ASSERT_EQ(arc_build_command_line(argv, nullptr, line, sizeof line), 0);
    EXPECT_EQ(run_line(line), "[plain][two words][quote\"inside][trail\\][back\\\\slash][\\\"both][][tab\there]");

    const char *prog[] = {"/usr/bin/printf", "%s", "x", nullptr};
    // One flag for each argument says whether it is put in quotes: %s stays bare, while x gets
    // quotes it would not need. The call above passes no flags and leaves the choice to the
    // builder.
    const bool quote[] = {true, false, true};
    ASSERT_EQ(arc_build_command_line(prog, quote, line, sizeof line), 0);
    EXPECT_STREQ(line, "\"/usr/bin/printf\" %s \"x\"");
    EXPECT_EQ(run_line(line), "x");

    // The program path alone has 15 characters, so a room of 10 cannot hold the line: it is
    // refused, not cut.
    EXPECT_EQ(arc_build_command_line(prog, nullptr, line, 10), -1);
    // A quote inside the program name is refused, though the same character passes in the later
    // arguments above.
    const char *badprog[] = {"a\"b", nullptr};
    EXPECT_EQ(arc_build_command_line(badprog, nullptr, line, sizeof line), -1);
}

/* A stand-in stager: records its arguments, one per line. */
std::string make_recorder(const trvtest::TempDir &t)
{
    // The blank in the name makes a start through this script also a test that the program path is
    // kept whole.
    std::string script = t.file("my stager.sh");
    // $0 is the path the script was started by, so the record lands beside it, under the script's
    // name plus .out.
    trvtest::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.out\"\n");
    chmod(script.c_str(), 0755);
    return script;
}

/* Waits for the process pid to end and returns what it left in path. A
** process that cannot be opened has ended and been reaped already. */
std::string output_of(DWORD pid, const std::string &path)
{
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (h != nullptr) {
        // A process that does not end in 20 seconds gives an empty text, so the caller's
        // comparison fails and the test does not hang.
        DWORD w = WaitForSingleObject(h, 20000);
        CloseHandle(h);
        if (w != WAIT_OBJECT_0) return "";
    }
    return trvtest::file_exists(path) ? trvtest::read_file(path) : "";
}

TEST(Stager, CommandLineByFlags)
{
    // The option is put together from the flags: the storage manager turns t into b, then status
    // adds s and verbose adds v. Status with verbose gives -tsv, no flags at all give -t.
    struct Case {
        uint32_t flags;
        const char *option;
    } cases[] = {
        {ARC_F_STATUS | ARC_F_VERBOSE, "-tsv"},
        {ARC_F_STATUS | ARC_F_SM, "-bs"},
        {ARC_F_VERBOSE, "-tv"},
        {0, "-t"},
    };
    for (const Case &c : cases) {
        trvtest::TempDir t;
        std::string script = make_recorder(t);
        RUN_CHILD([&] {
            msg_set_log_path(t.file("log").c_str());
            arc_config_defaults();
            snprintf(arc_run_name, sizeof arc_run_name, "%s", script.c_str());
            // Blanks and quotes in the file name must reach the stager inside one argument. Only
            // the slashes change, each to a backslash, as the expected text shows.
            strcpy(arc_config.command_file, "/data/cmds/restore \"all\".cmd");
            arc_flags = c.flags;
            DWORD pid = arc_start_stager();
            CHILD_CHECK(pid != 0);
            std::string args = output_of(pid, script + ".out");
            std::string expected = std::string(c.option) + "\n-f\n\\data\\cmds\\restore \"all\".cmd\n-l\nstage\n";
            CHILD_CHECK_EQ(args, expected);
            return 0;
        });
    }
}

/* The parent's -C file reaches the stager, after its other arguments. */
TEST(Stager, TheConfigurationFileIsPassedOn)
{
    trvtest::TempDir t;
    std::string script = make_recorder(t);
    RUN_CHILD([&] {
        msg_set_log_path(t.file("log").c_str());
        arc_config_defaults();
        snprintf(arc_run_name, sizeof arc_run_name, "%s", script.c_str());
        strcpy(arc_config.command_file, "/data/cmd");
        arc_flags = ARC_F_STATUS;
        CHILD_CHECK_EQ(arc_stager_set_config("/etc/my mv.cfg"), 0);
        DWORD pid = arc_start_stager();
        CHILD_CHECK(pid != 0);
        std::string args = output_of(pid, script + ".out");
        CHILD_CHECK_EQ(args, std::string("-ts\n-f\n\\data\\cmd\n-l\nstage\n-C\n\\etc\\my mv.cfg\n"));
        // A path as long as the whole stager line leaves no room for the rest, so it is refused
        // with -1.
        std::string too_long(ARC_STAGER_LINE, 'x');
        CHILD_CHECK_EQ(arc_stager_set_config(too_long.c_str()), -1);
        arc_stager_forget();
        return 0;
    });
}

TEST(Stager, FailureIsReported)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        msg_set_log_path(t.file("log").c_str());
        arc_config_defaults();
        // Two ways to fail: a program that does not exist and an empty program name. Each returns
        // 0 and logs one line, which is why the log must hold the message twice in a row.
        snprintf(arc_run_name, sizeof arc_run_name, "%s", t.file("no-such-program").c_str());
        CHILD_CHECK_EQ(arc_start_stager(), 0u);
        arc_run_name[0] = '\0';
        CHILD_CHECK_EQ(arc_start_stager(), 0u);
        return 0;
    });
    std::string log = trvtest::read_file(t.file("log"));
    EXPECT_NE(log.find("ERROR: NT Create Process Failed.\nERROR: NT Create Process Failed.\n"), std::string::npos)
        << log;
}

TEST(AliveTest, RunningAndEndedProcesses)
{
    EXPECT_EQ(arc_process_gone(GetCurrentProcessId()), 0);
    /* The child reads its input to the end: it runs until the test closes
    ** the pipe. */
    char line[] = "cat";
    HANDLE in_r, in_w;
    ASSERT_TRUE(CreatePipe(&in_r, &in_w, nullptr, 0));
    // The child must not inherit the write end. With a copy of its own, cat would keep its input
    // open and never see the end, and the wait below would run out.
    SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_r;
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(in_r);
    EXPECT_EQ(arc_process_gone(pi.dwProcessId), 0);
    CloseHandle(in_w);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(arc_process_gone(pi.dwProcessId), 1);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // Id 0, which arc_start_stager returns on failure, counts as gone.
    EXPECT_EQ(arc_process_gone(0), 1);
}

TEST(StorageManager, PathFromTheSetupScript)
{
    trvtest::TempDir t;
    mkdir(t.file("bin").c_str(), 0755);
    // The value is followed by blanks and a carriage return, which must not end up in ZLPDIR. The
    // lines around it must be passed over.
    trvtest::write_file(t.file("bin/setzlp.bat"), "@echo off\nrem nothing here\nset ZLPDIR=/opt/zlp  \r\nset OTHER=1\n");
    RUN_CHILD([&] {
        EnvGuard d("DIZUROZAVOR", t.path().c_str());
        // With ZLPDIR unset the value has to come from the script, which is looked for in bin
        // under DIZUROZAVOR.
        EnvGuard z("ZLPDIR", nullptr);
        EnvGuard p("PATH", "/usr/bin:/bin");
        msg_set_log_path(t.file("log").c_str());
        arc_config_defaults();
        CHILD_CHECK_EQ(arc_sm_env_setup(), 0);
        CHILD_CHECK_EQ(std::string(getenv("ZLPDIR")), std::string("/opt/zlp"));
        // The new directories go in front of the old PATH, which is kept as it was: the one from
        // ZLPDIR first, then two fixed ones.
        CHILD_CHECK_EQ(std::string(getenv("PATH")),
                       std::string("/opt/zlp\\bin;c:\\zlp\\2.20\\bin;\\vizururi\\bin;/usr/bin:/bin"));
        return 0;
    });
    RUN_CHILD([&] {
        EnvGuard z("ZLPDIR", "\"/opt/z\"");
        EnvGuard p("PATH", "/bin");
        msg_set_log_path(t.file("log").c_str());
        arc_config_defaults();
        // With a library path configured, its directory leads PATH and the two fixed ones are left
        // out: /opt/sm/lib/libbsa.so gives /opt/sm/lib.
        strcpy(arc_config.bsalib_path, "/opt/sm/lib/libbsa.so");
        CHILD_CHECK_EQ(arc_sm_env_setup(), 0);
        CHILD_CHECK_EQ(std::string(getenv("PATH")), std::string("/opt/sm/lib;/opt/z\\bin;/bin"));
        return 0;
    });
    RUN_CHILD([&] {
        EnvGuard d("DIZUROZAVOR", nullptr);
        EnvGuard z("ZLPDIR", nullptr);
        // A log of its own, so that the message looked for afterwards can only come from this
        // child.
        msg_set_log_path(t.file("log2").c_str());
        CHILD_CHECK_EQ(arc_sm_env_setup(), -1);
        EnvGuard p("PATH", nullptr);
        CHILD_CHECK_EQ(arc_sm_env_setup(), -1);
        return 0;
    });
    EXPECT_NE(trvtest::read_file(t.file("log2")).find("ERROR: Environment variable DIZUROZAVOR is not set.\n"),
              std::string::npos);
}

// What feed_filter sends. The callback takes no arguments, so a test must set this before it calls
// create_filter_bar.
std::string g_feed;

void feed_filter(void)
{
    char msg[128];
    // filter_is_parent has to be 0 on this side. If it is not, the data is replaced by a short
    // text, and the size check on the parent's side fails.
    if (filter_is_parent() != 0) g_feed = "reader thread taken for the parent";
    filter_pipe_write(g_feed.data(), (int32_t)g_feed.size(), msg, sizeof msg);
    filter_pipe_write("", 0, msg, sizeof msg);
    filter_close_input_end(1); /* the filter sees the end of its input */
}

TEST(RestoreFilter, DataRunsThroughTheFilterAndBack)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        msg_set_log_path(t.file("log").c_str());
        debug_parse_spec("medium,belquad_filter");
        // These 200003 bytes do not fit the reading buffer of 70000, so at least three reads are
        // needed. The tail has no q: it comes back unchanged and shows that the end arrived.
        g_feed = std::string(200000, 'q') + "end";
        int out_fds[2] = {-1, -1}, in_fds[2] = {-1, -1};
        char msg[300] = "";
        CHILD_CHECK_EQ(create_filter_bar(out_fds, in_fds, 65536, "tr q Q", msg, sizeof msg, 1, feed_filter), 0);
        CHILD_CHECK_EQ(std::string(msg), std::string("Started filter tr q Q\n"));
        CHILD_CHECK(in_fds[0] >= 0 && in_fds[1] >= 0 && out_fds[0] >= 0);
        CHILD_CHECK(_get_osfhandle(out_fds[0]) != (intptr_t)-1);
        CHILD_CHECK_EQ(filter_is_parent(), 1);
        std::string got;
        std::vector<char> buf(70000);
        for (;;) {
            // Set to -1 before each read, so that the 0 which ends the loop can only come from the
            // read.
            int32_t n = -1;
            CHILD_CHECK_EQ(filter_pipe_read(buf.data(), &n, (int32_t)buf.size(), msg, sizeof msg, 1), 0);
            if (n == 0) break;
            got.append(buf.data(), (size_t)n);
        }
        CHILD_CHECK_EQ(got.size(), 200003u);
        CHILD_CHECK(got == std::string(200000, 'Q') + "end");
        filter_close_and_wait(0);
        /* Closed ends: reads give nothing, writes do nothing. */
        int32_t n = 5;
        CHILD_CHECK_EQ(filter_pipe_read(buf.data(), &n, 10, msg, sizeof msg, 1), 0);
        CHILD_CHECK_EQ(n, 0);
        CHILD_CHECK_EQ(filter_pipe_write("x", 1, msg, sizeof msg), 0);
        CHILD_CHECK_EQ(filter_close_fd(3), 0);
        return 0;
    });
    EXPECT_NE(trvtest::read_file(t.file("log")).find("DBG Started filter tr q Q\n"), std::string::npos);
}

TEST(RestoreFilter, FailuresGoToTheMessageBuffer)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        msg_set_log_path(t.file("log").c_str());
        int out_fds[2], in_fds[2];
        char msg[300] = "";
        CHILD_CHECK_EQ(create_filter_bar(out_fds, in_fds, 4096, "/no/such/filter -x", msg, sizeof msg, 1,
                                         feed_filter),
                       -1);
        CHILD_CHECK_EQ(std::string(msg), std::string("create_filter_bar: CreateProcess failed\n"));
        std::string huge(300, 'f');
        CHILD_CHECK_EQ(create_filter_bar(out_fds, in_fds, 4096, huge.c_str(), msg, sizeof msg, 1, feed_filter),
                       -1);
        /* A filter that ends at once: the read sees the end, not an error. */
        g_feed = "";
        CHILD_CHECK_EQ(create_filter_bar(out_fds, in_fds, 4096, "true", msg, sizeof msg, 1, feed_filter), 0);
        char buf[16];
        int32_t n = -1;
        // The end of the data is a result of 0 with n set to 0, so a caller has to look at both.
        CHILD_CHECK_EQ(filter_pipe_read(buf, &n, sizeof buf, msg, sizeof msg, 1), 0);
        CHILD_CHECK_EQ(n, 0);
        filter_close_and_wait(0);
        return 0;
    });
}

} // namespace
