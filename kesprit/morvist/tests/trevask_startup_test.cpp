/*
** trevask's start-up, run as the built program: the exit codes of the
** command line, the usage, version and build texts, -m's log tail, the
** "Arguments" line, the server probe, the operator's answer and the
** interrupt text.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kesprit/morvist/tests/trevask_test_util.h"

using trevasktest::count_of;
using trevasktest::answer;
using trevasktest::run_trevask;
using trevasktest::RunOptions;
using trevasktest::Site;

namespace {

// Tests compare the whole of standard output with this text, so its final newline counts. The
// usage screen shows the same line after an empty one and goes on with "Compiled ", which is why
// the usage test spells it out separately.
const char kBanner[] = "Vizururi QVX Restore Point Utility, Version 8.0\n";
const char kUsageTitle[] = "trevask Usage\n";
// Compared with the whole of standard error, so one more byte there fails the probe test. The name
// after @ is kServer written out, and the two have to change together.
const char kProbe[] = "Checking QVX server status (@trv_test)...\n";

// One command line and what it must give. A false usage is checked as absence of the title, while
// a false banner leaves standard output unchecked beyond that.
struct ExitCase {
    std::vector<std::string> args;
    int status;
    bool usage;  /* the usage text is shown */
    bool banner; /* stdout is exactly the banner */
};

TEST(TrevaskStartup, ExitCodesOfTheCommandLine)
{
    // 255 is how a return of -1 reaches the parent, since an exit status keeps only its low eight
    // bits. The rows cover a bad letter, a bare word, a word after a good option, -m with company,
    // and a bad letter behind good ones in one group.
    const std::vector<ExitCase> cases = {
        {{"-v"}, 0, false, true},
        {{"-V"}, 0, false, true},
        {{"-yV"}, 0, false, true},
        {{"-x"}, 255, true, false},
        {{"restore"}, 255, true, false},
        {{"-y", "now"}, 255, true, false},
        {{"-m", "-y"}, 255, true, false},
        {{"-cyq"}, 255, true, false},
    };
    // One site serves every row because none of them gets as far as changing the restore point;
    // each run still has its own process id and log.
    Site site;
    for (const ExitCase &c : cases) {
        trevasktest::Run r = run_trevask(c.args, site.env());
        std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
        // Both sides are truth values, so this fails on a usage text that is missing as well as on
        // one that should not be there.
        EXPECT_EQ(r.out.find(kUsageTitle) != std::string::npos, c.usage) << what << "\n" << r.out;
        if (c.banner) {
            EXPECT_EQ(r.out, kBanner) << what;
        }
        /* None of these reaches the probe or the restore. */
        EXPECT_EQ(r.err.find("Checking QVX"), std::string::npos) << what;
        EXPECT_EQ(r.out.find("Restoring QVX"), std::string::npos) << what;
    }
}

TEST(TrevaskStartup, VersionAloneNeedsNoServerNameButWithOtherLettersRunsTheStartUp)
{
    Site site;
    auto env = site.env();
    env["VIZURURISERVER"] = "";
    /* -V alone ends before the security layer, which needs the server name. */
    trevasktest::Run alone = run_trevask({"-V"}, env);
    EXPECT_EQ(alone.status, 0);
    EXPECT_EQ(alone.out, kBanner);
    // run_trevask fills log only when the file exists, so an empty string also covers a run that
    // made no log at all.
    EXPECT_EQ(alone.log, "");

    /* -yV reads the configuration and logs its arguments, then stops. */
    trevasktest::Run combined = run_trevask({"-yV"}, site.env());
    EXPECT_EQ(combined.status, 0);
    EXPECT_EQ(combined.out, kBanner);
    EXPECT_NE(combined.log.find("STATUS: Arguments [-yV]\n"), std::string::npos) << combined.log;
}

TEST(TrevaskStartup, BuildInformation)
{
    Site site;
    trevasktest::Run r = run_trevask({"-version"}, site.env());
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> labels = {"Program Name:\ttrevask\n", "Build Version:\t", "Build Number:\t",
                                       "Build Host:\t",            "Build OS:\t",      "Build Date:\t",
                                       "ROZ Version:\trozlib-6.00.FC7\n"};
    // Each search starts behind the previous match, which checks the order of the labels as well
    // as their presence. With the first label at 0, its 22 characters put the search for "Build
    // Version" at 22.
    size_t at = 0;
    for (const std::string &l : labels) {
        size_t p = r.out.find(l, at);
        ASSERT_NE(p, std::string::npos) << l << "\n" << r.out;
        at = p + l.size();
    }
    // Seven labels and seven line ends: together with the ordered search this leaves no room for
    // an additional line.
    EXPECT_EQ(count_of(r.out, "\n"), 7u);
    /* Only a lone argument is the build-information form. */
    trevasktest::Run two = run_trevask({"-version", "-y"}, site.env());
    EXPECT_EQ(two.status, 255);
    EXPECT_NE(two.out.find(kUsageTitle), std::string::npos);
}

TEST(TrevaskStartup, UsageShowsDebugOptionOnlyWithRashelp)
{
    Site site;
    trevasktest::Run plain = run_trevask({"-x"}, site.env());
    std::string expect_tail = "trevask Usage\n\nRestore a system to it's previous restore point\n"
                              "===================================================\n"
                              "\t[-V] [-c] [-y]\n\n    -V  Version information\n"
                              "    -c  Cleanup the files in the RESTORE_POINT_DIR\n"
                              "    -y  Answer yes for all prompts\n\n\n";
    // Stops the case before the subtraction below, which would wrap round for a shorter output and
    // make substr throw.
    ASSERT_GE(plain.out.size(), expect_tail.size());
    EXPECT_EQ(plain.out.substr(plain.out.size() - expect_tail.size()), expect_tail);
    // rfind with position 0 can match only at the very start, so this is a "begins with" test. The
    // text after "Compiled " is left open.
    EXPECT_EQ(plain.out.rfind("\nVizururi QVX Restore Point Utility, Version 8.0\nCompiled ", 0), 0u) << plain.out;

    auto env = site.env();
    env["RASHELP"] = "1";
    trevasktest::Run help = run_trevask({"-x"}, env);
    EXPECT_NE(help.out.find("\t[-V] [-c] [-y] [-d]\n"), std::string::npos);
    EXPECT_NE(help.out.find("    -y  Answer yes for all prompts\n"
                            "    -d  debug output to RESTORE_POINT_DIR/debug.out\n\n\n"),
              std::string::npos)
        << help.out;

    /* -d works without RASHELP: the log goes to the restore-point directory. */
    env = site.env();
    // With ZEZ_LOGS cleared the log is looked for as debug.out in the site's own directory and not
    // under the process id in /tmp, so d.log is of no use here.
    env["ZEZ_LOGS"] = "";
    trevasktest::Run d = run_trevask({"-Vd"}, env);
    EXPECT_EQ(d.status, 0);
    std::string log = trvtest::read_file(site.rp_dir + "/debug.out");
    EXPECT_NE(log.find("Arguments [-Vd]"), std::string::npos) << log;
}

TEST(TrevaskStartup, ArgumentsLineIsCutToItsBuffer)
{
    Site site;
    std::vector<std::string> args = {"-V"};
    std::string expect = "-V";
    for (int i = 0; i < 40; i++) {
        std::string a = "-" + std::string(40, 'y');
        args.push_back(a);
        expect += " " + a;
    }
    // Makes sure the line really is too long: 2 characters for -V and 40 times 42 (space, dash, 40
    // letters) give 1682. The cut at 1039 falls inside the 25th long argument, after 27 of its
    // letters, and the closing bracket must still follow.
    ASSERT_GT(expect.size(), 1039u);
    trevasktest::Run r = run_trevask(args, site.env());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.log.find("Arguments [" + expect.substr(0, 1039) + "]\n"), std::string::npos) << r.log;

    // Without arguments the run goes on to the operator prompt, so it needs an answer to end.
    trevasktest::Run none = run_trevask({}, site.env(), answer("n\n"));
    EXPECT_NE(none.log.find("Arguments [NONE]\n"), std::string::npos) << none.log;
}

/* The message log of a run whose pid the case knows before it starts. */
struct LogTail {
    std::string content;
    bool make = true;
    void operator()(pid_t pid) const
    {
        // Called through before_start, while the child still waits for its go byte. The log is
        // therefore in place before trevask begins, and exec keeps the process id that names it.
        if (make) trvtest::write_file("/tmp/debug.out." + std::to_string(pid), content);
    }
};

// Both ends are included: 6 to 25 gives 20 lines.
std::string numbered_lines(int from, int to)
{
    std::string s;
    for (int i = from; i <= to; i++) s += "line " + std::to_string(i) + "\n";
    return s;
}

TEST(TrevaskStartup, MessageLogTail)
{
    Site site;
    struct Case {
        std::string arg, content, shown;
    };
    // The tail is 20 lines. An unfinished last line counts as one of them, so 25 lines and
    // "partial" show 7 to 25, which is 19, plus the partial one. Text directly after -m does not
    // change the result.
    const std::vector<Case> cases = {
        {"-m", numbered_lines(1, 25), numbered_lines(6, 25)},
        {"-mfoo", numbered_lines(1, 20), numbered_lines(1, 20)},
        {"-m", numbered_lines(1, 25) + "partial", numbered_lines(7, 25) + "partial"},
        {"-m", "one\ntwo\n", "one\ntwo\n"},
    };
    for (const Case &c : cases) {
        pid_t seen = 0;
        RunOptions opt;
        opt.before_start = [&](pid_t pid) {
            // The process id is known only once the child exists, so it is kept here for the file
            // name expected below.
            seen = pid;
            LogTail{c.content}(pid);
        };
        trevasktest::Run r = run_trevask({c.arg}, site.env(), opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\nMessage Log File: /tmp/debug.out." + std::to_string(seen) + "\n" + c.shown + "\n");
    }
    /* A window of the last 4,096 bytes: a long log shows its last lines. */
    std::string big(5000, 'x');
    // The newline and the three numbered lines take 1 + 21 = 22 bytes, which leaves 4096 - 22 =
    // 4074 of the 5000 x's in the window. The newline searched for in front of them proves that no
    // more were shown.
    big += "\n" + numbered_lines(1, 3);
    RunOptions opt;
    opt.before_start = [&](pid_t pid) { LogTail{big}(pid); };
    trevasktest::Run r = run_trevask({"-m"}, site.env(), opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\n" + std::string(4096 - 22, 'x') + "\n" + numbered_lines(1, 3) + "\n"), std::string::npos);

    /* An empty log shows nothing; a missing one fails with -1. */
    opt.before_start = [&](pid_t pid) { LogTail{""}(pid); };
    r = run_trevask({"-m"}, site.env(), opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    /* A missing one fails with -1, says why on the screen and is not
    ** created to hold its own error. */
    pid_t seen = 0;
    // Writes nothing: run_trevask has already removed any older log of this process id, so the
    // file is certain to be missing.
    opt.before_start = [&](pid_t pid) { seen = pid; };
    r = run_trevask({"-m"}, site.env(), opt);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Unable to open message file /tmp/debug.out." + std::to_string(seen) +
                         ": error 2, No such file or directory\n");
    // log is read from the very path the message names, so an error text written there would turn
    // up here.
    EXPECT_EQ(r.log, "");
}

TEST(TrevaskStartup, ServerProbeIsSkippedByCleanup)
{
    Site site;
    /* Without a server the probe lets the run go on to the prompt. */
    trevasktest::Run r = run_trevask({}, site.env(), answer("n\n"));
    EXPECT_EQ(r.status, 0);
    // Equality, not a search: the refused connection must add no error text of its own.
    EXPECT_EQ(r.err, kProbe);
    // The program joins directory and number with a backslash, unlike rp_dir. In the source "\\0"
    // is a backslash and the digit 0, not a NUL.
    EXPECT_NE(r.out.find("\n\nRestoring QVX server from " + site.rp_base + "\\0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OK to proceed (Y/N)? "), std::string::npos);
    EXPECT_NE(r.out.find("\n\n** Restore Point Aborted **\n"), std::string::npos);

    trevasktest::Run c = run_trevask({"-c"}, site.env(), answer("N\n"));
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, "");
    EXPECT_NE(c.out.find("\n\nRestore Point files in directory " + site.rp_base + "\\0 about to be removed.\n"),
              std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("\n\n** Restore Point Cleanup Aborted **\n"), std::string::npos);
}

TEST(TrevaskStartup, PromptAsksUntilItGetsAnAnswer)
{
    Site site;
    trevasktest::Run r = run_trevask({}, site.env(), answer("maybe\n\nn\n"));
    EXPECT_EQ(r.status, 0);
    // Two answers that are neither yes nor no, "maybe" and an empty line, each bring the question
    // back; the third prompt takes the n.
    EXPECT_EQ(count_of(r.out, "OK to proceed (Y/N)? "), 3u) << r.out;
    EXPECT_NE(r.out.find("** Restore Point Aborted **"), std::string::npos);
}

TEST(TrevaskStartup, InterruptEndsTheRunWithItsText)
{
    const std::string text = "\nInterrupt command received ...\n"
                             "The restore to an older version of QVX was interrupted.\n"
                             "The restore process did not complete. Rerun the trevask\n"
                             "command or restore the older version from a level-0 backup.\n"
                             "\nStopping the restore.\n";
    for (int sig : {SIGINT, SIGTERM}) {
        Site site;
        RunOptions opt;
        // run_trevask sends the signal once this text has arrived and keeps standard input open
        // until then, so that the prompt is ended by the signal and not by end of input.
        opt.signal_at = "OK to proceed (Y/N)? ";
        opt.signal_to_send = sig;
        trevasktest::Run r = run_trevask({}, site.env(), opt);
        // A status of 4 shows that the program caught the signal and exited by itself; death by
        // the signal would leave status at -1.
        EXPECT_EQ(r.status, 4) << sig << "\n" << r.out << r.err;
        ASSERT_GE(r.out.size(), text.size());
        EXPECT_EQ(r.out.substr(r.out.size() - text.size()), text) << r.out;
    }
}

std::string setpriv_path()
{
    // Returns the first path that can be executed, or an empty string, on which the caller skips
    // the rest of its case.
    for (const char *p : {"/usr/bin/setpriv", "/bin/setpriv"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

TEST(TrevaskStartup, OnlyAdministratorsMayRunIt)
{
    Site site;
    /* Without a server name the security layer cannot start. */
    auto env = site.env();
    env["VIZURURISERVER"] = "";
    trevasktest::Run r = run_trevask({"-y"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR: Could not initialize the security subsystem. Please ensure that this account has the "
                     "necessary privileges and ensure VIZURURISERVER value exists in the registry and "
                     "environment.\n");

    /* Any other user than root, without the administrators' groups. */
    if (geteuid() != 0 || setpriv_path().empty()) GTEST_SKIP() << "needs uid 0 and setpriv";
    std::string users = "HKLM\\SOFTWARE\\Vizururi\\Tarrow\\" + std::string(trevasktest::kServer) +
                        "\\Security\\Users\\Usernames";
    std::string nobody = Site::computer_name() + "\\nobody";
    // The user is entered in both directions, name to number and number to name, under the same
    // key.
    site.regtool({"set", users, nobody, "dword", "2000"});
    site.regtool({"set", users, "UID2000", "sz", nobody});
    // Clearing the groups keeps root's supplementary ones from counting for the new user. The "--"
    // ends setpriv's own options, so -y reaches trevask.
    std::vector<std::string> argv = {setpriv_path(), "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                     trevasktest::trevask_path(), "-y"};
    trvtest::ChildResult n = trvtest::run_program(argv, site.env());
    // 3 is the refusal of a known but unprivileged user, as distinct from 1 above, where the
    // security layer did not start.
    EXPECT_EQ(n.status, 3) << n.out << n.err;
    EXPECT_EQ(n.out, "\nThis command can be executed only by members of the Vizururi-admin group.\n");
}

TEST(TrevaskStartup, NoRestorePointDirectoryIsRefusedBeforeAnything)
{
    /* No configuration file: the directory stays unknown. */
    Site site(false);
    // -y would answer every prompt, so nothing but the missing directory can stop this run.
    trevasktest::Run r = run_trevask({"-y"}, site.env());
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("No restore point directory"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("OK to proceed"), std::string::npos);
    EXPECT_EQ(r.out.find("Restoring"), std::string::npos);

    trevasktest::Run c = run_trevask({"-cy"}, site.env());
    EXPECT_EQ(c.status, 255);
    EXPECT_NE(c.out.find("No restore point directory"), std::string::npos) << c.out;
    // Cleanup has to be refused just as early, before its log mentions reserved_pages.
    EXPECT_EQ(c.log.find("reserved_pages"), std::string::npos) << c.log;
}

} // namespace
