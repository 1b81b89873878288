/* Tests of the archive devices over archives made by mkarchive: the tape
** driver in a child process whose standard input and output the test holds
** (it reads each prompt, puts the volume in place and answers), directory
** mode, standard input, a named pipe served by a thread, filtered volumes
** through the distribution's gzip, and the positioning of log volumes. */
#include "kesprit/morvist/archive/arc_device.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "oslib/nt_api.h"
#include "oslib/nt_filio.h"
#include "platform/win_file.h"
#include "platform/win_npipe.h"
#include "testsupport/trv_test.h"

namespace fs = std::filesystem;

namespace {

const std::string kMaker = std::string(TRV_BIN_DIR) + "/mkarchive";

/* Points the message log at a file of its own for one test and puts the
** engine's flags and log back afterwards, so that tests sharing a process
** do not see each other's settings. */
class EngineState {
  public:
    // The flags and the log path are copied in the initialiser list, before the body closes the
    // current log and sets the test's own path. arc_config is not saved, so a field a test changes
    // there keeps its value.
    explicit EngineState(const std::string &log) : flags_(arc_flags), path_(msg_log_path())
    {
        msg_log_close();
        msg_set_log_path(log.c_str());
    }
    // The log tests point arc_log_info at a local of their own. Setting it to null here keeps a
    // later test in the process from following a pointer to a variable that is gone.
    ~EngineState()
    {
        msg_log_close();
        msg_set_log_path(path_.c_str());
        arc_flags = flags_;
        arc_log_info = nullptr;
    }

  private:
    uint32_t flags_;
    std::string path_;
};

/* Makes an archive from a description into t/out; the maker's exit code. */
int make(const trvtest::TempDir &t, const std::string &desc, const std::string &out = "out")
{
    trvtest::write_file(t.file("a.desc"), desc);
    auto r = trvtest::run_program({kMaker, "make", t.file("a.desc"), t.file(out)});
    // EXPECT only records a failure and lets the status go back to the caller, as ASSERT cannot be
    // used in a function that returns a value. Callers wrap the result in ASSERT_EQ, which stops
    // the test when there is no archive to read.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status;
}

// more goes last and starts on a line of its own, because the fixed part ends in a newline. A case
// can thus add settings such as "volumes 3\n" or a break line that damages the archive.
std::string base_desc(int block, const std::string &more)
{
    return "block " + std::to_string(block) +
           "\nspace 1 name=rootdbs\nspace 2 pagesize=8192\nspace 3 pagesize=16384\n"
           "chunk 1 space=1 units=64 path=c1\nchunk 2 space=2 units=48 path=c2 offset=4\n"
           "chunk 3 space=3 units=32 path=c3\n" +
           more;
}

/* How the child is set up. */
struct DriverSetup {
    uint32_t flags = ARC_F_TAPE;
    std::string device;
    // Goes into arc_config.tapeblk and matches the block size in the archive's description: the
    // default suits base_desc(32768, ...), while tests that make archives of 16384 set it
    // themselves.
    int block = 32768;
    int servernum = 3;
    std::string filter;
    std::string stdin_file; /* the archive on standard input */
};

// Writes straight to descriptor 1 instead of through stdio. The child of converse leaves by _exit,
// which flushes no stdio buffer, and the parent needs each line as soon as it is said.
void say(const std::string &s)
{
    std::string l = s + "\n";
    ssize_t w = write(1, l.data(), l.size());
    (void)w;
}

/* The child: open, read every block into t/got, close, until the open
** gives 0 or fails; each step is one line on standard output. */
int driver_child(const DriverSetup &s, const std::string &dir)
{
    // The fork copies the parent's log state, so the log is closed before the path moves to
    // msg.log in the test's directory.
    msg_log_close();
    msg_set_log_path((dir + "/msg.log").c_str());
    msg_set_console_echo(0);
    arc_flags = s.flags;
    arc_config.tapeblk = s.block;
    snprintf(arc_config.tapedev, sizeof arc_config.tapedev, "%s", s.device.c_str());
    snprintf(arc_config.restore_filter, sizeof arc_config.restore_filter, "%s", s.filter.c_str());
    arc_config.servernum = s.servernum;
    // The flags decide which device the arc_dev_ calls reach, so arc_flags has to be set before
    // this call. The tests in this file all keep that order.
    arc_select_device();
    FILE *got = fopen((dir + "/got").c_str(), "wb");
    void *h = nullptr;
    uint8_t *buf = nullptr;
    // The bound ends the child even if the driver never gives 0 or an error. The longest planned
    // run needs four opens: volumes 1, 2 and 3, then the 0.
    for (int guard = 0; guard < 50; guard++) {
        int32_t rc = arc_dev_open(&h, &buf);
        say("OPEN " + std::to_string(rc));
        if (rc <= 0) break;
        // Declared outside the read loop because its last value is the result being tested: 0 at
        // the end of the volume, -1 when a read fails. Blocks read before a failure are already in
        // got by then.
        int32_t n;
        while ((n = arc_dev_read(h, buf)) > 0) fwrite(buf, 1, (size_t)n, got);
        say("READ " + std::to_string(n));
        say("CLOSE " + std::to_string(arc_dev_close(h)));
    }
    // Needed before the child ends: _exit does not flush stdio, so the last bytes of got would be
    // missing when the parent compares the file.
    fclose(got);
    say(fcntl(0, F_GETFD) != -1 ? "STDIN open" : "STDIN closed");
    /* Every volume read is closed again, whoever read it. */
    int device_open = 0;
    std::error_code ec;
    // Under Linux each entry here is a link to what the descriptor is open on, so a link equal to
    // the device path is a volume left open. With ec given, a link that cannot be read yields an
    // empty path, which does not match, instead of an exception.
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd", ec))
        device_open += std::filesystem::read_symlink(e.path(), ec) == s.device ? 1 : 0;
    say(device_open == 0 ? "DEVICE closed" : "DEVICE open");
    /* Once the message log is closed no descriptor is left on it (a
    ** filter's trace is the message log too). */
    msg_log_close();
    int log_open = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd", ec))
        log_open += std::filesystem::read_symlink(e.path(), ec) == dir + "/msg.log" ? 1 : 0;
    say(log_open == 0 ? "LOG closed" : "LOG open");
    // converse stops reading at this line. A child that ends without it is taken as not finished.
    say("END");
    return 0;
}

/* What the test does at a prompt: copy a file over the device (none: leave
** it) and answer. */
struct Step {
    std::string put;
    std::string answer;
};

struct Talk {
    std::vector<std::string> lines; /* the child's lines, prompts included */
    std::vector<std::string> prompts;
    // Stays -1 when the pipes cannot be made, and is set to -1 when a signal ended the child, so 0
    // means that driver_child ran to its end.
    int status = -1;
};

/* Runs the driver in a child, answering its prompts from steps in order
** (an unplanned prompt is answered "0"). */
Talk converse(const DriverSetup &s, const trvtest::TempDir &t, const std::vector<Step> &steps)
{
    // in carries the answers to the child's standard input and out brings its lines back. With
    // stdin_file set, descriptor 0 is the archive itself, so an answer written to in would not
    // reach the driver.
    int in[2], out[2];
    Talk talk;
    if (pipe(in) != 0 || pipe(out) != 0) return talk;
    pid_t pid = fork();
    if (pid == 0) {
        if (!s.stdin_file.empty()) {
            int f = open(s.stdin_file.c_str(), O_RDONLY);
            dup2(f, 0);
        } else {
            dup2(in[0], 0);
        }
        dup2(out[1], 1);
        // A copy of the write end kept here would hold the child's own input open: when the parent
        // closed its end, a driver waiting for an answer would still see no end of file.
        close(in[1]);
        close(out[0]);
        // _exit skips the exit handlers and stdio buffers that the fork copied from the test
        // process, so pending test output is not printed twice and the child does not go on into
        // the remaining tests.
        _exit(driver_child(s, t.path()));
    }
    close(in[0]);
    // The parent must drop its copy of the write end, or the read below would never return 0 after
    // the child is gone.
    close(out[1]);
    std::string pending;
    size_t step = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {out[0], POLLIN, 0};
        // The wait is cut to one second so that the deadline is looked at again even when the
        // child says nothing. A timeout and a failed poll both go back to the loop's test.
        if (poll(&p, 1, 1000) <= 0) continue;
        char b[4096];
        ssize_t n = read(out[0], b, sizeof b);
        if (n <= 0) break;
        pending.append(b, (size_t)n);
        size_t nl;
        // One read may bring several lines or only part of one, so only text up to a newline is
        // taken and the rest waits in pending. For example "OPEN 1\nREA" gives the line "OPEN 1"
        // and leaves "REA" for the next read.
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            talk.lines.push_back(line);
            if (line == "END") done = true;
            if (line.rfind("Please put in", 0) == 0) talk.prompts.push_back(line);
            if (line.rfind("Type <return> or 0 to end", 0) == 0) {
                // The answer hangs on the "Type <return>" line, not on "Please put in", which is
                // only recorded. Running out of steps answers "0", so an unexpected prompt ends
                // the run instead of hanging it.
                Step st = step < steps.size() ? steps[step] : Step{"", "0"};
                step++;
                // The volume has to be in place before the answer is written, since the driver may
                // open the device as soon as it reads the answer. With put empty the previous
                // volume stays where it is.
                if (!st.put.empty()) fs::copy_file(st.put, s.device, fs::copy_options::overwrite_existing);
                std::string a = st.answer + "\n";
                ssize_t w = write(in[1], a.data(), a.size());
                (void)w;
            }
        }
    }
    close(in[1]);
    close(out[0]);
    // waitpid below has no time limit, so a child that did not reach END is killed first. If it
    // had already ended by itself, it is still waiting to be collected and the signal changes
    // nothing.
    if (!done) kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    talk.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return talk;
}

std::string cat(const trvtest::TempDir &t, const std::vector<std::string> &names)
{
    std::string all;
    for (const std::string &n : names) all += trvtest::read_file(t.file(n));
    return all;
}

// Keeps the open, read and close results in order and drops prompts, messages and the closing
// STDIN, DEVICE and LOG lines, so the expected lists hold only the driver's results.
std::vector<std::string> steps_of(const std::vector<std::string> &lines)
{
    std::vector<std::string> r;
    for (const std::string &l : lines)
        if (l.rfind("OPEN", 0) == 0 || l.rfind("READ", 0) == 0 || l.rfind("CLOSE", 0) == 0) r.push_back(l);
    return r;
}

/* ---- files, prompts and volumes ---- */

struct FileCase {
    const char *name;
    std::string more;             /* description lines */
    std::vector<std::string> put; /* volume put in at each prompt ("" none) */
    // Paired by index with put, and the loop that builds the steps runs over put, so this list
    // needs at least as many entries.
    std::vector<std::string> answer;
    std::vector<std::string> want_steps;
    std::vector<std::string> want_data; /* volumes whose bytes the reads give */
    // Shows how often the driver asked again, which the step lists cannot show: a refused volume
    // leaves no OPEN line. 1 means that volume 2 was asked for once, even if only to be answered
    // with "0".
    int tape2_prompts;                  /* prompts for "Phys Tape 2" */
    uint32_t more_flags = 0;            /* flags beside ARC_F_TAPE */
};

TEST(TapeDriver, FileVolumesWithPrompts)
{
    // In the case with a refused number, vol1 is read, then volume 2 is asked for three times:
    // vol3 is put in and turned down, vol2 is put in but answered "2", and then a bare return
    // accepts the vol2 still in place. After vol3, the last "0" ends the run.
    const std::vector<FileCase> cases = {
        {"one volume", "", {"vol1", ""}, {"", "0"}, {"OPEN 1", "READ 0", "CLOSE 0", "OPEN 0"}, {"vol1"}, 1},
        {"three volumes",
         "volumes 3\n",
         {"vol1", "vol2", "vol3", ""},
         {"", "", "", "0"},
         {"OPEN 1", "READ 0", "CLOSE 0", "OPEN 2", "READ 0", "CLOSE 0", "OPEN 3", "READ 0", "CLOSE 0", "OPEN 0"},
         {"vol1", "vol2", "vol3"},
         1},
        {"wrong volume asked again, a number refused",
         "volumes 3\n",
         {"vol1", "vol3", "vol2", "", "vol3", ""},
         {"", "", "2", "", "", "0"},
         {"OPEN 1", "READ 0", "CLOSE 0", "OPEN 2", "READ 0", "CLOSE 0", "OPEN 3", "READ 0", "CLOSE 0", "OPEN 0"},
         {"vol1", "vol2", "vol3"},
         3},
        /* Only the archive device counts: logs from a directory do not
        ** make a prompted archive volume one that no operator can change. */
        {"wrong volume asked again while the logs come from a directory",
         "volumes 3\n",
         {"vol1", "vol3", "vol2", "vol3", ""},
         {"", "", "", "", "0"},
         {"OPEN 1", "READ 0", "CLOSE 0", "OPEN 2", "READ 0", "CLOSE 0", "OPEN 3", "READ 0", "CLOSE 0", "OPEN 0"},
         {"vol1", "vol2", "vol3"},
         2,
         ARC_F_LTAPEDEV_DIR},
        {"slot 11 against the blocks read",
         "volumes 2\nbreak slot11 volume=2 value=3\n",
         {"vol1", "vol2", ""},
         {"", "", "0"},
         {"OPEN 1", "READ 0", "CLOSE 0", "OPEN 0"},
         {"vol1"},
         2},
        {"a torn last block fails the read",
         "break truncate volume=1 bytes=100\n",
         {"vol1", ""},
         {"", "0"},
         {"OPEN 1", "READ -1", "CLOSE 0", "OPEN 0"},
         {},
         1},
        {"an empty first volume fails the open", "break empty-volume volume=1\n", {"vol1"}, {""}, {"OPEN -1"}, {}, 0},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        trvtest::TempDir t;
        ASSERT_EQ(make(t, base_desc(32768, c.more)), 0);
        DriverSetup s;
        s.flags |= c.more_flags;
        s.device = t.file("tape");
        trvtest::write_file(s.device, "");
        std::vector<Step> steps;
        for (size_t i = 0; i < c.put.size(); i++)
            steps.push_back({c.put[i].empty() ? "" : t.file("out/" + c.put[i]), c.answer[i]});
        Talk talk = converse(s, t, steps);
        EXPECT_EQ(talk.status, 0);
        EXPECT_EQ(steps_of(talk.lines), c.want_steps);
        int tape2 = 0;
        for (const std::string &p : talk.prompts) tape2 += p == "Please put in Phys Tape 2." ? 1 : 0;
        EXPECT_EQ(tape2, c.tape2_prompts);
        if (!c.want_data.empty()) {
            std::vector<std::string> names;
            for (const std::string &v : c.want_data) names.push_back("out/" + v);
            // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print both of
            // them, whole binary volumes, on a failure.
            EXPECT_TRUE(trvtest::read_file(t.file("got")) == cat(t, names));
        }
        // The case is picked by the word "refused" in its name, so the word has to stay if the
        // case is renamed, or this check no longer runs.
        if (std::string(c.name).find("refused") != std::string::npos) {
            bool saw = false;
            for (const std::string &l : talk.lines) saw |= l.find("Incorrect input (2)") != std::string::npos;
            EXPECT_TRUE(saw);
        }
    }
}

/* ---- directory mode and standard input ---- */

std::string host_name()
{
    char h[256] = {0};
    // The array starts zeroed and its last byte is kept out of the call, so the name is terminated
    // even when the system cuts it short.
    gethostname(h, sizeof h - 1);
    return h;
}

struct DirCase {
    const char *name;
    std::string prefix_env; /* QRV_SARNEL_FILE_PREFIX, or empty */
    std::string file;       /* name the archive file must have ("" host form) */
    std::string more;
    std::vector<std::string> want_steps;
};

TEST(TapeDriver, DirectoryMode)
{
    const std::string host = host_name();
    // Without a usable prefix the name is host, server number and "L0". A prefix takes the place
    // of both host and number: "alpha" gives alpha_L0, not alpha_3_L0. One of 127 characters is
    // too long and the host form comes back.
    const std::vector<DirCase> cases = {
        {"host name and server number", "", host + "_3_L0", "", {"OPEN 1", "READ 0", "CLOSE 0", "OPEN 0"}},
        {"prefix from the environment", "alpha", "alpha_L0", "", {"OPEN 1", "READ 0", "CLOSE 0", "OPEN 0"}},
        {"too long a prefix falls back to the host name", std::string(127, 'p'), host + "_3_L0", "",
         {"OPEN 1", "READ 0", "CLOSE 0", "OPEN 0"}},
        {"a refused archive file is not asked again", "", host + "_3_L0", "break bad-header volume=1\n",
         {"OPEN -1"}},
    };
    for (const DirCase &c : cases) {
        SCOPED_TRACE(c.name);
        trvtest::TempDir t;
        ASSERT_EQ(make(t, base_desc(32768, "form dir\nservernum 3\nhost " + host + "\n" + c.more)), 0);
        fs::create_directories(t.file("d"));
        // The maker names its file in the host form here, and the copy gets the name the driver is
        // expected to build. It is the only file in d, so a good open shows that the driver
        // arrived at exactly that name.
        fs::copy_file(t.file("out/" + host + "_3_L0"), t.file("d/" + c.file));
        // Set in the parent before converse forks, so that the child inherits it, and held until
        // the end of this case.
        trvtest::EnvVar env("QRV_SARNEL_FILE_PREFIX", c.prefix_env.empty() ? nullptr : c.prefix_env.c_str());
        DriverSetup s;
        s.flags = ARC_F_TAPE | ARC_F_TAPEDEV_DIR;
        s.device = t.file("d") + "/";
        Talk talk = converse(s, t, {});
        EXPECT_EQ(steps_of(talk.lines), c.want_steps);
        EXPECT_TRUE(talk.prompts.empty());
        if (c.want_steps.size() > 1) { EXPECT_TRUE(trvtest::read_file(t.file("got")) == cat(t, {"d/" + c.file})); }
    }
}

TEST(TapeDriver, DirectoryTooLongForItsFieldIsRefused)
{
    trvtest::TempDir t;
    // Grows the path by 7 characters at a time until it has at least 140: from 20 characters, 18
    // rounds give 146. The directory is then really created, so the refusal cannot come from a
    // missing one.
    std::string deep = t.path();
    while (deep.size() < 140) deep += "/deeper";
    fs::create_directories(deep);
    DriverSetup s;
    s.flags = ARC_F_TAPE | ARC_F_TAPEDEV_DIR;
    s.device = deep + "/";
    Talk talk = converse(s, t, {});
    EXPECT_EQ(steps_of(talk.lines), std::vector<std::string>{"OPEN -1"});
    std::string log = trvtest::read_file(t.file("msg.log"));
    EXPECT_NE(log.find("opening tape device(" + deep), std::string::npos) << log;
}

TEST(TapeDriver, StandardInputIsOneVolume)
{
    struct Case {
        const char *name;
        std::string more;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"open 1, then 0", "", {"OPEN 1", "READ 0", "CLOSE 0", "OPEN 0"}},
        {"a refused header fails the open", "break block-size volume=1\n", {"OPEN -1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        trvtest::TempDir t;
        ASSERT_EQ(make(t, base_desc(16384, "form stream\n" + c.more)), 0);
        DriverSetup s;
        s.flags = ARC_F_TAPE | ARC_F_STDIO;
        s.block = 16384;
        s.device = "STDIO";
        // Opened by the child as descriptor 0 in place of the answer pipe. The device name "STDIO"
        // is no path here, and the driver is told by ARC_F_STDIO to read standard input.
        s.stdin_file = t.file("out/stream");
        Talk talk = converse(s, t, {});
        EXPECT_EQ(steps_of(talk.lines), c.want);
        EXPECT_TRUE(talk.prompts.empty());
        /* The driver never closes standard input. */
        EXPECT_NE(std::find(talk.lines.begin(), talk.lines.end(), "STDIN open"), talk.lines.end());
        if (c.want.size() > 1) { EXPECT_TRUE(trvtest::read_file(t.file("got")) == cat(t, {"out/stream"})); }
    }
}

/* ---- filtered volumes ---- */

struct FilterCase {
    const char *name;
    std::string more;
    // Both the number of volumes handed to the driver and the number of "Please put in" lines
    // expected.
    int volumes;
    std::vector<std::string> want_steps;
    bool same_as_plain;
};

TEST(TapeDriver, FilteredVolumesThroughGzip)
{
    // A filtered archive reaches the caller as one stream: three volumes still give a single OPEN
    // 1, and the changes of volume happen inside the reads. The count cases work against the block
    // size of 16384: 16384 - 4 = 16380 is the count that goes on, 16379 ends early and 17000 is
    // larger than the block itself.
    const std::vector<FilterCase> cases = {
        {"one volume", "", 1, {"OPEN 1", "READ 0", "CLOSE 0", "OPEN 0"}, true},
        {"three volumes", "volumes 3\n", 3, {"OPEN 1", "READ 0", "CLOSE 0", "OPEN 0"}, true},
        {"a count of block size - 4 goes on", "break count-word block=1 value=16380\n", 1,
         {"OPEN 1", "READ 0", "CLOSE 0", "OPEN 0"}, true},
        {"one less ends the stream early", "break count-word block=1 value=16379\n", 1,
         {"OPEN 1", "READ -1", "CLOSE 0", "OPEN 0"}, false},
        {"a count too large is refused", "break count-word block=1 value=17000\n", 1,
         {"OPEN 1", "READ -1", "CLOSE 0", "OPEN 0"}, false},
        {"corrupt data fails the volume", "break corrupt-filtered block=1 at=60\n", 1,
         {"OPEN 1", "READ -1", "CLOSE 0", "OPEN 0"}, false},
    };
    /* The same pages unfiltered, in one volume, to compare with: the same
    ** for every case, made once. The archives name their chunks by paths in
    ** the description's directory, so each case's archive is made there
    ** too (a description file and an output directory of its own), all in
    ** one run. */
    trvtest::TempDir m;
    trvtest::write_file(m.file("plain.desc"), base_desc(16384, ""));
    // A flat list in which each description is followed by its output directory, so the two must
    // be pushed together and in that order.
    std::vector<std::string> pairs = {m.file("plain.desc"), m.file("plain")};
    for (size_t i = 0; i < cases.size(); i++) {
        const std::string n = std::to_string(i + 1);
        trvtest::write_file(m.file("case" + n + ".desc"), base_desc(16384, "filter gzip -c\n" + cases[i].more));
        pairs.push_back(m.file("case" + n + ".desc"));
        pairs.push_back(m.file("case" + n));
    }
    auto made = mvtest::make_archives(pairs);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string plain = cat(m, {"plain/vol1"});
    int n = 0;
    for (const FilterCase &c : cases) {
        SCOPED_TRACE(c.name);
        trvtest::TempDir t;
        // Counts from 1 in the order of cases, as the loop that wrote the descriptions did; both
        // must number alike or a case would read another one's archive.
        const std::string out = "case" + std::to_string(++n);
        DriverSetup s;
        s.block = 16384;
        s.filter = "gzip -dc";
        s.device = t.file("tape");
        trvtest::write_file(s.device, "");
        std::vector<Step> steps;
        for (int v = 1; v <= c.volumes; v++) steps.push_back({m.file(out + "/vol" + std::to_string(v)), ""});
        steps.push_back({"", "0"});
        Talk talk = converse(s, t, steps);
        EXPECT_EQ(steps_of(talk.lines), c.want_steps);
        EXPECT_EQ((int)talk.prompts.size(), c.volumes);
        EXPECT_NE(std::find(talk.lines.begin(), talk.lines.end(), "DEVICE closed"), talk.lines.end());
        EXPECT_NE(std::find(talk.lines.begin(), talk.lines.end(), "LOG closed"), talk.lines.end());
        if (c.same_as_plain) {
            EXPECT_TRUE(trvtest::read_file(t.file("got")) == plain);
        }
    }
}

/* ---- named pipe and null device ---- */

TEST(PipeDriver, ReadsTheArchiveFromANamedPipeServedByAThread)
{
    trvtest::TempDir t;
    trvtest::EnvVar root("TRV_PLATFORM_ROOT", t.path().c_str());
    ASSERT_EQ(make(t, base_desc(32768, "form stream\n")), 0);
    std::string data = trvtest::read_file(t.file("out/stream"));
    const char *name = "\\\\.\\pipe\\archive";
    // The server end is made before the thread starts and before the driver opens the pipe, so the
    // name already exists when the client looks for it.
    HANDLE server = static_cast<HANDLE>(nt_create_pipe_server(name));
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::thread serve([&] {
        // The driver may connect between the creation of the pipe and this call. Windows then
        // reports failure with ERROR_PIPE_CONNECTED although the connection stands, so that error
        // counts as success.
        if (!ConnectNamedPipe(server, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
        size_t at = 0;
        while (at < data.size()) {
            DWORD n = 0;
            // 5000 does not divide the block size of 32768, so the first block alone takes seven
            // writes and the driver has to put blocks together from pieces.
            DWORD want = (DWORD)std::min<size_t>(5000, data.size() - at);
            if (!WriteFile(server, data.data() + at, want, &n, nullptr)) break;
            at += n;
        }
        CloseHandle(server);
    });
    struct Case {
        uint32_t pipe_flags;
        int32_t open_rc;
    };
    EngineState state(t.file("msg.log"));
    arc_flags = ARC_F_PIPE;
    arc_select_device();
    snprintf(arc_config.pipe_name, sizeof arc_config.pipe_name, "%s", name);
    /* A block size of 0 is refused before the pipe is touched. */
    arc_config.pipe_flags = 0;
    void *h = nullptr;
    uint8_t *buf = nullptr;
    EXPECT_EQ(arc_dev_open(&h, &buf), -1);
    // The block size sits above the low four bits of pipe_flags. 32 there, 512 as a whole, goes
    // with the archive made above with blocks of 32768.
    arc_config.pipe_flags = 32u << 4;
    ASSERT_EQ(arc_dev_open(&h, &buf), 1);
    EXPECT_EQ(arc_dev_open(&h, &buf), 0); /* an open handle is not opened again */
    std::string got;
    int32_t n;
    while ((n = arc_dev_read(h, buf)) > 0) got.append((const char *)buf, (size_t)n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(arc_dev_close(h), 0);
    // The thread uses data and server by reference and must end before they do; destroying a
    // std::thread that was not joined would also terminate the process.
    serve.join();
    EXPECT_TRUE(got == data);
    // The pipe device leaves the buffer and the handle allocated after the close, so they are
    // freed here.
    free(buf);
    free(h);
}

TEST(NullDriver, OpensNoVolume)
{
    trvtest::TempDir t;
    EngineState state(t.file("msg.log"));
    arc_flags = 0;
    arc_select_device();
    void *h = nullptr;
    uint8_t *buf = nullptr;
    EXPECT_EQ(arc_dev_open(&h, &buf), 0);
    EXPECT_EQ(arc_dev_read(h, buf), 0);
    EXPECT_EQ(arc_dev_close(h), 0);
    EXPECT_STREQ(arc_volume_name(nullptr), "unknown");
    EXPECT_STREQ(arc_tape_label(nullptr), "unknown");
}

/* ---- log volumes ---- */

std::vector<uint8_t> page4k(uint32_t pagenum, uint16_t chunk, uint16_t flags)
{
    std::vector<uint8_t> p(4096, 0);
    arc_pg_init(p.data(), 4096, pagenum, chunk, flags);
    return p;
}

// Control pages carry all ones as page number and chunk, and the flags give the kind. In the cases
// below 9 is a volume header, 10 the trailer, 24 a log block header and 40 the end of data.
std::vector<uint8_t> tape4k(uint16_t flags) { return page4k(0xffffffffu, 0xffff, flags); }

// The log id lies at byte 12 of a 32-byte record, which is added to the page as a slot instead of
// being stored at a fixed page offset.
std::vector<uint8_t> lbh(uint32_t logid)
{
    auto p = tape4k(24);
    uint8_t rec[32] = {0};
    memcpy(rec + 12, &logid, 4);
    arc_pg_add_slot(p.data(), 4096, rec, 32);
    return p;
}

// Log pages hold the log id at byte 16 and the page number at byte 20, and have an ordinary page
// number and chunk, which sets them apart from control pages.
std::vector<uint8_t> logpage(uint32_t logid, uint32_t pageno)
{
    auto p = page4k(pageno, 2, 0);
    pg_st32(p.data(), 16, logid);
    pg_st32(p.data(), 20, pageno);
    return p;
}

std::vector<uint8_t> blobarea(uint32_t bytes, uint32_t logid)
{
    auto p = page4k(5, 3, 0xc);
    pg_st32(p.data(), 20, bytes);
    pg_st32(p.data(), 28, logid);
    return p;
}

struct LogCase {
    const char *name;
    std::vector<std::vector<std::vector<uint8_t>>> blocks; /* pages of each block after the header */
    // Equal values stand for a fresh stream, one that has not moved past its first log; only the
    // case with 17 and 17 is fresh, the others use 10 and 17.
    int32_t oldest, cur;
    int32_t want;
    std::string label;
    int32_t stop_block; /* block (from 0) left pending */
};

TEST(LogPositioning, WalksThePageKinds)
{
    const int bs = 16384;
    // With log 17 current, a block header for 17 or 18 is accepted and 19 is one too far. In the
    // fresh case the page belongs to log 9, yet the label says 17, so it comes from the current
    // log and not from the page.
    const std::vector<LogCase> cases = {
        {"log block header of the current log", {{lbh(17), logpage(17, 1)}}, 10, 17, 0, "Log Tape 17_1", 0},
        {"log block header of the next log", {{lbh(18)}}, 10, 17, 0, "Log Tape 18_1", 0},
        {"log block header too far on", {{lbh(19)}}, 10, 17, -1, "", 0},
        {"log page of the current log", {{logpage(17, 3)}}, 10, 17, 0, "Log Tape 17_1", 0},
        {"log page numbered 0 is not accepted", {{logpage(17, 0)}}, 10, 17, -1, "", 0},
        {"a fresh stream takes page 2 of any log", {{logpage(9, 2)}}, 17, 17, 0, "Log Tape 17_1", 0},
        {"a stream not fresh does not", {{logpage(9, 2)}}, 10, 17, -1, "", 0},
        {"end of data drops the block", {{tape4k(40), logpage(99, 0)}, {lbh(17)}}, 10, 17, 0, "Log Tape 17_1", 1},
        {"other control pages are passed", {{tape4k(0x30), lbh(17)}}, 10, 17, 0, "Log Tape 17_1", 0},
        {"a blob area before any log block header ends", {{blobarea(20000, 17), logpage(17, 3)}}, 10, 17, -1, "",
         0},
        {"a second header", {{tape4k(9)}}, 10, 17, -1, "", 0},
        {"the trailer ends the volume", {{tape4k(10)}}, 10, 17, -1, "", 0},
        {"an empty volume", {}, 10, 17, -1, "", 0},
    };
    for (const LogCase &c : cases) {
        SCOPED_TRACE(c.name);
        trvtest::TempDir t;
        EngineState state(t.file("msg.log"));
        // The volume is one header block followed by the case's blocks, each filled with zeros to
        // 16384 bytes. Pages go in 4096 apart, so a block has room for four.
        std::string vol(bs, '\0');
        auto hdr = tape4k(9);
        memcpy(vol.data(), hdr.data(), 4096);
        for (const auto &blk : c.blocks) {
            std::string b(bs, '\0');
            size_t at = 0;
            for (const auto &p : blk) {
                memcpy(b.data() + at, p.data(), 4096);
                at += 4096;
            }
            vol += b;
        }
        trvtest::write_file(t.file("log"), vol);
        arc_log_info_t li = {};
        li.li_oldestlog = c.oldest;
        li.cur.logid = c.cur;
        arc_log_info = &li;
        gfd fd = {};
        fd.block_size = bs;
        fd.volume = 1;
        fd.tape_size = 64;
        std::vector<uint8_t> buf((size_t)bs);
        fd.buffer = buf.data();
        fd.fd = (int32_t)NT_open(t.file("log").c_str(), 0);
        ASSERT_GT(fd.fd, 1);
        // Takes the header block off the file, so that arc_log_position starts with the first
        // block of the case, or at the end of the file for the empty volume.
        ASSERT_EQ(tape_read(&fd, buf.data()), bs);
        int32_t rc = arc_log_position(&fd);
        EXPECT_EQ(rc, c.want);
        if (rc == 0) {
            EXPECT_EQ(std::string(fd.label), c.label);
            // On success the block found is not used up: it stays in the buffer and pending tells
            // its size. The comparison skips the header block, so stop_block 1 looks at offset
            // 16384 * 2 = 32768, the block after the end of data.
            EXPECT_EQ(fd.pending, (uint32_t)bs);
            EXPECT_EQ(memcmp(buf.data(), vol.data() + (size_t)bs * (1 + c.stop_block), (size_t)bs), 0);
        }
        // Found by the case's name, which must be kept the same in both places. Reaching the
        // trailer moves volume from 1 to 2 although the call itself returns -1.
        if (std::string(c.name) == "the trailer ends the volume") {
            EXPECT_EQ(fd.volume, 2u);
        }
        NT_close(fd.fd);
    }
}

} // namespace

namespace {

TEST(LogPositioning, MadeLogBackupPassesItsHeaderAndStartsAtItsLog)
{
    struct Case {
        const char *name;
        int32_t cur;
        int32_t want;
    };
    // The file holds log 17, which is accepted as the current log or as the one after 16, but not
    // when 15 is current. The label is "Log Tape 17_1" in both good cases, so here it follows the
    // log found in the file.
    const std::vector<Case> cases = {
        {"the log the restore starts at", 17, 0},
        {"one log before it", 16, 0},
        {"two logs before it", 15, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        trvtest::TempDir t;
        EngineState state(t.file("msg.log"));
        ASSERT_EQ(make(t, base_desc(16384, "form dir\nservernum 3\nlog id=17 pages=6\n")), 0);
        std::string vol = t.file("out/alpha_3_Log0000000017");
        ASSERT_TRUE(trvtest::file_exists(vol));
        // The cases run in one process, so what the header check remembers from the case before is
        // cleared first.
        arc_log_header_reset();
        arc_log_info_t li = {};
        li.li_oldestlog = 10;
        li.cur.logid = c.cur;
        arc_log_info = &li;
        gfd fd = {};
        fd.block_size = 16384;
        fd.volume = 1;
        std::vector<uint8_t> buf(16384);
        fd.buffer = buf.data();
        fd.fd = (int32_t)NT_open(vol.c_str(), 0);
        ASSERT_GT(fd.fd, 1);
        ASSERT_EQ(tape_read(&fd, buf.data()), 16384);
        EXPECT_EQ(arc_check_log_header(&fd, buf.data()), 0);
        EXPECT_EQ(arc_log_position(&fd), c.want);
        if (c.want == 0) {
            EXPECT_STREQ(fd.label, "Log Tape 17_1");
        }
        NT_close(fd.fd);
    }
}

} // namespace

namespace {

/* Log backups in directory mode: "Log%010lu" names from the current log id
** on, one file after the other, and the first missing log ends the
** sequence. The log stream is set up once per process; with no work
** database to ask (no server here), the first logical open uses that
** set-up up and ends with "Error setting up log structures.", so the
** second open of the same process walks the directory, with the test
** filling the positions the name interface would fill (oldest and current
** log 17). */
TEST(LogDirectoryMode, NamesFollowTheLogIdsAndAMissingLogEndsTheSequence)
{
    trvtest::TempDir t;
    ASSERT_EQ(make(t, base_desc(16384, "form dir\nservernum 3\nlog id=17 pages=3\nlog id=18 pages=9\n")), 0);
    ASSERT_TRUE(trvtest::file_exists(t.file("out/alpha_3_Log0000000017")));
    ASSERT_TRUE(trvtest::file_exists(t.file("out/alpha_3_Log0000000018")));
    auto r = trvtest::run_in_child([&] {
        msg_log_close();
        msg_set_log_path(t.file("msg.log").c_str());
        msg_set_console_echo(0);
        // The prefix stands for host and server number together, so "alpha_3" makes the driver
        // look for the names the maker gave: alpha_3_Log0000000017, with the id padded to ten
        // digits.
        setenv("QRV_SARNEL_FILE_PREFIX", "alpha_3", 1);
        arc_log_header_reset();
        arc_log_info_t li = {};
        arc_log_info = &li;
        arc_flags = ARC_F_TAPE | ARC_F_LTAPEDEV_DIR;
        arc_config.tapeblk = 16384;
        arc_config.ltapeblk = 16384;
        snprintf(arc_config.ltapedev, sizeof arc_config.ltapedev, "%s/", t.file("out").c_str());
        arc_select_device();
        void *h = nullptr;
        uint8_t *buf = nullptr;
        say("OPEN " + std::to_string(arc_dev_open(&h, &buf)));
        li.li_oldestlog = 17;
        li.cur.logid = 17;
        for (int guard = 0; guard < 5; guard++) {
            int32_t rc = arc_dev_open(&h, &buf);
            // The label is asked for only after a positive result, when h points to an open
            // volume. Both logs report volume 1, since each log file counts its volumes afresh.
            say("OPEN " + std::to_string(rc) + (rc > 0 ? std::string(" ") + arc_tape_label((gfd *)h) : ""));
            if (rc <= 0) break;
            int32_t n, blocks = 0;
            while ((n = arc_dev_read(h, buf)) > 0) blocks++;
            say("READ " + std::to_string(blocks) + " " + std::to_string(n));
            say("CLOSE " + std::to_string(arc_dev_close(h)));
        }
        // Read after the open that returned 0: the driver itself has released the handle and set h
        // to null at the end of the sequence, so nothing is freed here.
        say(h == nullptr ? "FREED" : "HELD");
        msg_log_close();
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    /* Behind its header block, log 17 holds the log block header, 3 pages
    ** and the trailer (20 KB: two blocks of 16 KB), log 18 the same with 9
    ** pages (44 KB: three blocks). */
    EXPECT_EQ(r.out, "OPEN -1\n"
                     "OPEN 1 Log Tape 17_1\nREAD 2 0\nCLOSE 0\n"
                     "OPEN 1 Log Tape 18_1\nREAD 3 0\nCLOSE 0\n"
                     "OPEN 0\nFREED\n");
    std::string log = trvtest::read_file(t.file("msg.log"));
    EXPECT_NE(log.find("Error setting up log structures."), std::string::npos) << log;
    EXPECT_NE(log.find("Log file " + t.file("out") + "/alpha_3_Log0000000017"), std::string::npos) << log;
    EXPECT_NE(log.find("Log file " + t.file("out") + "/alpha_3_Log0000000018"), std::string::npos) << log;
    // Log 19 was not made, and its name must not turn up in the message log: a missing next log is
    // the normal end and is not reported.
    EXPECT_EQ(log.find("alpha_3_Log0000000019"), std::string::npos) << log;
}

} // namespace
