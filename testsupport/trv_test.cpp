/*
** Test helpers: temporary directories, file helpers and real child processes.
*/
#include "testsupport/trv_test.h"
#include "testsupport/listener_child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace trvtest {

/* Every live TempDir, for remove_own_temp_dirs; made on first use and
** never freed, so that a TempDir of static life in any file may come and
** go before or after it. */
namespace {
struct TempDirs {
    std::mutex mutex;
    std::set<TempDir *> live;
};
TempDirs &temp_dirs()
{
    static TempDirs *t = new TempDirs;
    return *t;
}
} // namespace

TempDir::TempDir() : owner_(getpid())
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/trvtest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    }
    path_ = buf.data();
    TempDirs &t = temp_dirs();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.live.insert(this);
}

/* Only the process that made the directory removes it: a forked child that
** ends by exit() runs the destructors of static TempDirs it inherited, and
** those directories are still the parent's. */
TempDir::~TempDir()
{
    TempDirs &t = temp_dirs();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        t.live.erase(this);
    }
    if (owner_ == getpid()) remove_tree(path_);
}

void remove_own_temp_dirs()
{
    /* In a fork the lock may have been held by a thread that is not there:
    ** then the directories stay rather than the process hanging. */
    TempDirs &t = temp_dirs();
    std::unique_lock<std::mutex> lock(t.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    pid_t self = getpid();
    for (TempDir *d : t.live)
        if (d->owner_ == self) remove_tree(d->path_);
}

EnvVar::EnvVar(const char *name, const char *value) : name_(name)
{
    const char *old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

EnvVar::~EnvVar()
{
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

void remove_tree(const std::string &path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void write_file(const std::string &path, const std::string &data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(f.good()) << "cannot write " << path;
    f.write(data.data(), (std::streamsize)data.size());
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f.good()) {
        ADD_FAILURE() << "cannot read " << path;
        return "";
    }
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string product_dir() { return TRV_PRODUCT_DIR; }

/* write() that turns a reader gone away into EPIPE without the process
** receiving SIGPIPE: the signal is blocked in this thread for the call and a
** pending one is taken off. Nothing is ignored process-wide, since an ignored
** SIGPIPE would be inherited by the programs the tests start. */
static ssize_t write_no_sigpipe(int fd, const void *buf, size_t n)
{
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t w = write(fd, buf, n);
    int e = errno;
    if (w < 0 && e == EPIPE) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return w;
}

/* Feeds stdin, drains stdout and stderr, and reaps the child. */
static ChildResult collect(pid_t pid, int in_fd, int out_fd, int err_fd, const std::string &input,
                           int timeout_sec)
{
    ChildResult r;
    size_t fed = 0;
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    time_t deadline = time(nullptr) + timeout_sec;
    bool killed = false;
    while (out_fd >= 0 || err_fd >= 0) {
        struct pollfd p[3];
        int n = 0;
        if (out_fd >= 0) p[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) p[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) p[n++] = {in_fd, POLLOUT, 0};
        int rc = poll(p, n, 200);
        if (rc < 0 && errno != EINTR) break;
        if (time(nullptr) > deadline && !killed) {
            kill(pid, SIGKILL);
            killed = true;
            ADD_FAILURE() << "child timed out";
        }
        for (int i = 0; i < n; i++) {
            if (p[i].revents == 0) continue;
            if (p[i].fd == in_fd) {
                ssize_t w = write_no_sigpipe(in_fd, input.data() + fed, input.size() - fed);
                if (w > 0) fed += (size_t)w;
                if (w < 0 && errno != EAGAIN) fed = input.size();
                if (fed >= input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[4096];
            ssize_t got = read(p[i].fd, buf, sizeof buf);
            if (got > 0) {
                (p[i].fd == out_fd ? r.out : r.err).append(buf, (size_t)got);
            } else if (got == 0 || errno != EINTR) {
                if (p[i].fd == out_fd) {
                    close(out_fd);
                    out_fd = -1;
                } else {
                    close(err_fd);
                    err_fd = -1;
                }
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st)) {
        r.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        r.signal = WTERMSIG(st);
    }
    return r;
}

struct Pipes {
    int in[2], out[2], err[2];
};

static bool make_pipes(Pipes &p)
{
    return pipe2(p.in, O_CLOEXEC) == 0 && pipe2(p.out, O_CLOEXEC) == 0 &&
           pipe2(p.err, O_CLOEXEC) == 0;
}

/* In the child: the pipes become its standard streams, and the parent's ends
** are closed, so that end of input arrives when the parent closes its end. */
static void child_side(Pipes &p)
{
    dup2(p.in[0], 0);
    dup2(p.out[1], 1);
    dup2(p.err[1], 2);
    for (int fd : {p.in[0], p.in[1], p.out[0], p.out[1], p.err[0], p.err[1]})
        if (fd > 2) close(fd);
}

ChildResult run_in_child(const std::function<int()> &fn, const std::string &stdin_data,
                         int timeout_sec)
{
    Pipes p;
    if (!make_pipes(p)) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        child_side(p);
        int rc = fn();
        fflush(nullptr);
        end_own_listeners();
        remove_own_temp_dirs();
        _exit(rc);
    }
    close(p.in[0]);
    close(p.out[1]);
    close(p.err[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        close(p.in[1]);
        close(p.out[0]);
        close(p.err[0]);
        return {};
    }
    return collect(pid, p.in[1], p.out[0], p.err[0], stdin_data, timeout_sec);
}

/* The new process of run_in_new_process learns from these which call it
** is to run and where fn's output goes. */
static const char kNewProcessCall[] = "TRV_NEW_PROCESS_CALL";
static const char kNewProcessOut[] = "TRV_NEW_PROCESS_OUT";
static const char kNewProcessErr[] = "TRV_NEW_PROCESS_ERR";

/* Whether a test other than the current one has run in this process. */
static bool earlier_test_ran()
{
    const ::testing::UnitTest *u = ::testing::UnitTest::GetInstance();
    const ::testing::TestInfo *current = u->current_test_info();
    for (int i = 0; i < u->total_test_suite_count(); i++) {
        const ::testing::TestSuite *suite = u->GetTestSuite(i);
        for (int j = 0; j < suite->total_test_count(); j++) {
            const ::testing::TestInfo *t = suite->GetTestInfo(j);
            if (t != current && t->result()->start_timestamp() != 0) return true;
        }
    }
    return false;
}

/* run_in_new_process's work; env non-empty: always a new process. */
static ChildResult new_process(const std::function<int()> &fn, const std::map<std::string, std::string> &env,
                               int timeout_sec)
{
    static std::string test;
    static int ordinal = 0;
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) {
        ADD_FAILURE() << "run_in_new_process outside a test";
        return {};
    }
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    if (name != test) {
        test = name;
        ordinal = 0;
    }
    std::string key = name + "#" + std::to_string(ordinal++);
    const char *want = getenv(kNewProcessCall);
    if (want != nullptr) {
        /* In the new process: only the wanted call runs, its output in the
        ** files the parent reads (what the test program wrote before it goes
        ** to the pipes and is dropped). */
        if (key != want) return ChildResult{0, 0, "", ""};
        const char *out = getenv(kNewProcessOut), *err = getenv(kNewProcessErr);
        fflush(nullptr);
        int ofd = out != nullptr ? open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
        int efd = err != nullptr ? open(err, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
        if (ofd < 0 || efd < 0) {
            end_own_listeners();
            remove_own_temp_dirs();
            _exit(126);
        }
        dup2(ofd, 1);
        dup2(efd, 2);
        close(ofd);
        close(efd);
        int rc = fn();
        fflush(nullptr);
        end_own_listeners();
        remove_own_temp_dirs();
        _exit(rc);
    }
    /* The first test of a process (each ctest entry) has nothing of other
    ** cases to inherit: a fork does, without starting the program again. */
    if (env.empty() && !earlier_test_ran()) return run_in_child(fn, "", timeout_sec);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        ADD_FAILURE() << "readlink /proc/self/exe: " << strerror(errno);
        return {};
    }
    self[n] = '\0';
    TempDir dir;
    std::string out = dir.file("out"), err = dir.file("err");
    std::map<std::string, std::string> full = env;
    full[kNewProcessCall] = key;
    full[kNewProcessOut] = out;
    full[kNewProcessErr] = err;
    ChildResult r = run_program({self, "--gtest_filter=" + name, "--gtest_also_run_disabled_tests"}, full, "",
                                timeout_sec);
    std::string program_out = r.out, program_err = r.err;
    if (!file_exists(out)) {
        r.err = "the new process did not reach call " + key + " (status " + std::to_string(r.status) +
                ", signal " + std::to_string(r.signal) + ")\n" + program_out + program_err;
        r.status = -1;
        r.out.clear();
        return r;
    }
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

ChildResult run_in_new_process(const std::function<int()> &fn, int timeout_sec)
{
    return new_process(fn, {}, timeout_sec);
}

ChildResult run_in_new_process(const std::function<int()> &fn, const std::map<std::string, std::string> &env,
                               int timeout_sec)
{
    return new_process(fn, env, timeout_sec);
}

std::vector<std::string> environment_with(const std::map<std::string, std::string> &env)
{
    std::map<std::string, std::string> full;
    for (char **e = environ; *e; e++) {
        const char *eq = strchr(*e, '=');
        if (eq) full[std::string(*e, (size_t)(eq - *e))] = eq + 1;
    }
    for (auto &[k, v] : env) {
        if (v.empty())
            full.erase(k);
        else
            full[k] = v;
    }
    std::vector<std::string> envs;
    for (auto &[k, v] : full) envs.push_back(k + "=" + v);
    return envs;
}

ChildResult run_program(const std::vector<std::string> &argv,
                        const std::map<std::string, std::string> &env,
                        const std::string &stdin_data, int timeout_sec)
{
    std::vector<std::string> envs = environment_with(env);
    std::vector<char *> cargv, cenv;
    for (auto &a : argv) cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (auto &e : envs) cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    Pipes p;
    if (!make_pipes(p)) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    /* Spawned rather than forked: a fork copies the page tables of this
    ** process, whose sanitizer shadow and heap grow over a test program's
    ** cases, for a child that only runs execve. The pipes' ends are all
    ** close-on-exec; their copies as 0, 1 and 2 are not. A program that
    ** cannot be started is status 127, as before. */
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p.in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, p.out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, p.err[1], 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    close(p.in[0]);
    close(p.out[1]);
    close(p.err[1]);
    if (rc != 0) {
        close(p.in[1]);
        close(p.out[0]);
        close(p.err[0]);
        ChildResult r;
        r.status = 127;
        r.err = std::string("cannot start ") + cargv[0] + ": " + strerror(rc);
        return r;
    }
    return collect(pid, p.in[1], p.out[0], p.err[0], stdin_data, timeout_sec);
}

} // namespace trvtest
