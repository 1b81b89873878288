/*
** The test listener (product/bin/testlisten) as a child process of a test:
** started on a server name with the test's environment, its standard
** output and error drained by a thread of their own from the start (a
** server logging a line per message never blocks on a full pipe, however
** long the test's request), so that the test waits for the ready line and
** for logged requests (never for a time), stopped with SIGTERM and reaped
** with waitpid. A child still running when the object goes is killed, and
** so is one whose object never goes because its process ends by _exit
** (end_own_listeners, called by run_in_child and run_in_new_process).
**
** A loopback TCP listener is started on port 0 (start_on_free_port): the
** child binds a port the system picks and names it on its ready line, so
** no port is picked ahead of the bind and left for another process of a
** loaded machine to take in between.
*/
#ifndef TESTSUPPORT_LISTENER_CHILD_H
#define TESTSUPPORT_LISTENER_CHILD_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/sqlhosts_entry.h"
#include "testsupport/trv_paths.h"

extern char **environ;

namespace trvtest
{

class ListenerChild;
inline void end_own_listeners();

/* Every running listener child, with the process that started it. A
** process that ends by _exit (run_in_child's fork, the new process of
** run_in_new_process) runs no destructor: a listener its fixture started
** there would outlive it, an orphan serving a removed directory. Such a
** process calls end_own_listeners() (below the class) first. Made on first
** use and never freed, as a listener of static life may come and go
** around it. */
struct OwnListeners {
    std::mutex mutex;
    std::map<ListenerChild *, pid_t> running; /* object -> the process that started its child */
};
inline OwnListeners &own_listeners()
{
    static OwnListeners *o = new OwnListeners;
    return *o;
}

class ListenerChild
{
  public:
    /* The ready line's beginning. */
    static constexpr const char *kReady = "testlisten: listening for @";

    ListenerChild() = default;
    ListenerChild(const ListenerChild &) = delete;
    ListenerChild &operator=(const ListenerChild &) = delete;
    ~ListenerChild()
    {
        end();
    }

    /* Starts testlisten for server with the current environment and env on
    ** top ("" removes a variable) and options before the server name (-D
    ** DIR, -C HEX, -n COUNT, -v); false when it could not be started. */
    bool start(const std::string &server, const std::map<std::string, std::string> &env = {},
               const std::vector<std::string> &options = {})
    {
        if (pid_ > 0 || drain_.joinable()) return false;
        std::map<std::string, std::string> full;
        for (char **e = environ; *e != nullptr; e++) {
            const char *eq = strchr(*e, '=');
            if (eq != nullptr) full[std::string(*e, (size_t)(eq - *e))] = eq + 1;
        }
        for (const auto &[k, v] : env) {
            if (v.empty()) full.erase(k);
            else full[k] = v;
        }
        std::vector<std::string> envs, argv = {std::string(TRV_BIN_DIR) + "/testlisten"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(server);
        for (const auto &[k, v] : full) envs.push_back(k + "=" + v);
        int out[2], err[2], wake[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        if (pipe2(err, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return false;
        }
        if (pipe2(wake, O_CLOEXEC) != 0) {
            for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
            return false;
        }
        std::vector<char *> av, ev;
        for (auto &s : argv) av.push_back(s.data());
        av.push_back(nullptr);
        for (auto &s : envs) ev.push_back(s.data());
        ev.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            int null = open("/dev/null", O_RDONLY);
            if (null >= 0) dup2(null, 0);
            execve(av[0], av.data(), ev.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        if (pid < 0) {
            for (int fd : {out[0], err[0], wake[0], wake[1]}) close(fd);
            return false;
        }
        pid_ = pid;
        {
            OwnListeners &o = own_listeners();
            std::lock_guard<std::mutex> lock(o.mutex);
            o.running[this] = getpid();
        }
        wake_[0] = wake[0];
        wake_[1] = wake[1];
        for (int fd : {out[0], err[0]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fds_[0] = out[0];
        fds_[1] = err[0];
        eof_[0] = eof_[1] = false;
        ended_ = false;
        drain_ = std::thread([this] { drain(); });
        return true;
    }

    /* Waits until standard output holds text (or the child's output ended,
    ** or limit_sec passed); true when it does. */
    bool wait_for(const std::string &text, int limit_sec = 60) { return wait_count(text, 1, limit_sec); }
    /* Waits until standard output holds text n times (same limits); true
    ** when it does. */
    bool wait_count(const std::string &text, size_t n, int limit_sec = 60)
    {
        std::unique_lock<std::mutex> lock(mu_);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_sec);
        return cv_.wait_until(lock, deadline, [&] { return ended_ || occurrences(text) >= n; }) &&
               occurrences(text) >= n;
    }
    /* Waits until standard error holds text (same limits); true when it
    ** does. */
    bool wait_for_err(const std::string &text, int limit_sec = 60)
    {
        std::unique_lock<std::mutex> lock(mu_);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_sec);
        return cv_.wait_until(lock, deadline,
                              [&] { return ended_ || err_text_.find(text) != std::string::npos; }) &&
               err_text_.find(text) != std::string::npos;
    }
    /* How often text stands in standard output so far. */
    size_t count(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mu_);
        take_ready();
        return occurrences(text);
    }

    /* Waits for the ready line. */
    bool wait_ready() { return wait_for(kReady); }

    /* The port a line of standard output beginning with start names at its
    ** end (" on port N": the ready and multiplexing lines of a listener
    ** whose entry asked for port 0), or -1 when no such line has come or it
    ** names no port. */
    int port(const std::string &start = kReady)
    {
        std::lock_guard<std::mutex> lock(mu_);
        take_ready();
        std::string line;
        bool found = false;
        for (size_t at = 0; !found;) {
            size_t end = out_text_.find('\n', at);
            if (end == std::string::npos) return -1; /* no whole line of it yet */
            found = out_text_.compare(at, start.size(), start) == 0;
            if (found) line = out_text_.substr(at, end - at);
            at = end + 1;
        }
        const std::string tail = " on port ";
        size_t p = line.rfind(tail);
        if (p == std::string::npos || p + tail.size() == line.size() || line.size() - p - tail.size() > 5)
            return -1;
        int n = 0;
        for (size_t i = p + tail.size(); i < line.size(); i++) {
            if (line[i] < '0' || line[i] > '9') return -1;
            n = n * 10 + (line[i] - '0');
        }
        return n > 0 && n <= 65535 ? n : -1;
    }

    /* What the child wrote so far (what has arrived is taken in first). */
    std::string out()
    {
        std::lock_guard<std::mutex> lock(mu_);
        take_ready();
        return out_text_;
    }
    std::string err()
    {
        std::lock_guard<std::mutex> lock(mu_);
        take_ready();
        return err_text_;
    }

    /* Sends SIGTERM, reads the output to its end and reaps the child: its
    ** exit status, or -1 when it ended by a signal or was not running. */
    int stop()
    {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        return reap();
    }

    /* Reaps the child once its output ended (killed after 60 seconds). */
    int reap()
    {
        if (pid_ <= 0) return -1;
        {
            std::unique_lock<std::mutex> lock(mu_);
            if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return ended_; })) kill(pid_, SIGKILL);
        }
        int st = 0;
        waitpid(pid_, &st, 0);
        forget();
        pid_ = -1;
        stop_drain();
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    pid_t pid() const { return pid_; }

  private:
    friend void end_own_listeners();
    /* The reaped child leaves the list of running listeners. */
    void forget()
    {
        OwnListeners &o = own_listeners();
        std::lock_guard<std::mutex> lock(o.mutex);
        o.running.erase(this);
    }
    /* A running child killed and reaped, the drain thread joined (also for
    ** a process about to end by _exit: ThreadSanitizer reports a thread
    ** that ended unjoined). */
    void end()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int st;
            while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
            }
            forget();
            pid_ = -1;
        }
        stop_drain();
    }
    /* Under mu_: takes in what the two pipes hold now, without waiting
    ** (they are non-blocking); a pipe at its end is marked. */
    void take_ready()
    {
        for (int i = 0; i < 2; i++) {
            while (fds_[i] >= 0 && !eof_[i]) {
                char buf[4096];
                ssize_t n = read(fds_[i], buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) break;
                if (n == 0) {
                    eof_[i] = true;
                    break;
                }
                (i == 0 ? out_text_ : err_text_).append(buf, (size_t)n);
            }
        }
    }
    /* The drain thread: takes in whatever arrives on the two pipes until
    ** both ended or the wake pipe is written; then closes the two. */
    void drain()
    {
        for (;;) {
            pollfd p[3] = {{-1, POLLIN, 0}, {-1, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            {
                std::lock_guard<std::mutex> lock(mu_);
                if (eof_[0] && eof_[1]) break;
                for (int i = 0; i < 2; i++) p[i].fd = eof_[i] ? -1 : fds_[i];
            }
            if (poll(p, 3, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (p[2].revents != 0) break;
            std::lock_guard<std::mutex> lock(mu_);
            take_ready();
            cv_.notify_all();
        }
        std::lock_guard<std::mutex> lock(mu_);
        for (int &fd : fds_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
        ended_ = true;
        cv_.notify_all();
    }
    /* Ends the drain thread (it may still wait on a pipe a grandchild
    ** holds open) and joins it. */
    void stop_drain()
    {
        if (wake_[1] >= 0) {
            /* the read end stays open until the join: no SIGPIPE */
            char c = 0;
            while (write(wake_[1], &c, 1) < 0 && errno == EINTR) {
            }
        }
        if (drain_.joinable()) drain_.join();
        for (int &fd : wake_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }
    /* Under mu_. */
    size_t occurrences(const std::string &text) const
    {
        size_t k = 0;
        for (size_t p = out_text_.find(text); p != std::string::npos; p = out_text_.find(text, p + 1)) k++;
        return k;
    }

    pid_t pid_ = -1;
    int wake_[2] = {-1, -1};
    int fds_[2] = {-1, -1};     /* standard output and error, under mu_ */
    bool eof_[2] = {true, true};
    std::thread drain_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool ended_ = true;
    std::string out_text_, err_text_;
};

/* Kills and reaps every listener this process started and still runs, and
** joins their drain threads. Listeners inherited through a fork are the
** parent's (their threads are not in the fork) and are left alone. In a
** fork the lock may have been held by a thread that is not there: then
** nothing is done rather than the process hanging. */
inline void end_own_listeners()
{
    std::vector<ListenerChild *> own;
    {
        OwnListeners &o = own_listeners();
        std::unique_lock<std::mutex> lock(o.mutex, std::try_to_lock);
        if (!lock.owns_lock()) return;
        pid_t self = getpid();
        for (const auto &[l, starter] : o.running)
            if (starter == self) own.push_back(l);
    }
    for (ListenerChild *l : own) l->end();
}

/* Starts listener (options and env as for start) on server's loopback TCP
** entry, made the only sqlhosts record: written with port 0 first, so that
** the child binds a port the system picks, then written again with the port
** its ready line names, for the clients. *port, when given, gets that port.
** Call under ASSERT_NO_FATAL_FAILURE. */
inline void start_on_free_port(ListenerChild &listener, const char *server,
                               const std::vector<std::string> &options = {},
                               const std::map<std::string, std::string> &env = {}, int *port = nullptr)
{
    ASSERT_NO_FATAL_FAILURE(write_tcp_entry(server, 0));
    ASSERT_TRUE(listener.start(server, env, options));
    ASSERT_TRUE(listener.wait_ready()) << listener.out() << listener.err();
    int bound = listener.port();
    ASSERT_GT(bound, 0) << listener.out();
    ASSERT_NO_FATAL_FAILURE(write_tcp_entry(server, bound));
    if (port != nullptr) *port = bound;
}

} // namespace trvtest

#endif
