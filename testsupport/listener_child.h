/*
** The test listener (product/bin/testlisten) as a child process of a test:
** started on a server name with the test's environment, its standard
** output read line by line so that the test waits for the ready line and
** for logged requests (never for a time), stopped with SIGTERM and reaped
** with waitpid. A child still running when the object goes is killed.
*/
#ifndef TESTSUPPORT_LISTENER_CHILD_H
#define TESTSUPPORT_LISTENER_CHILD_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace trvtest
{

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
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int st;
            waitpid(pid_, &st, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }

    /* Starts testlisten for server with the current environment and env on
    ** top ("" removes a variable) and options before the server name (-D
    ** DIR, -C HEX, -n COUNT, -v); false when it could not be started. */
    bool start(const std::string &server, const std::map<std::string, std::string> &env = {},
               const std::vector<std::string> &options = {})
    {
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
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        if (pipe2(err, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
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
            close(out[0]);
            close(err[0]);
            return false;
        }
        pid_ = pid;
        out_ = out[0];
        err_ = err[0];
        return true;
    }

    /* Waits until standard output holds text (or the child ended, or 60
    ** seconds passed); true when it does. */
    bool wait_for(const std::string &text, int limit_sec = 60)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_sec);
        while (out_text_.find(text) == std::string::npos) {
            if ((out_ < 0 && err_ < 0) || std::chrono::steady_clock::now() > deadline) return false;
            pump(200);
        }
        return true;
    }
    /* Waits until standard output holds text n times (same limits); true
    ** when it does. */
    bool wait_count(const std::string &text, size_t n, int limit_sec = 60)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_sec);
        while (count(text) < n) {
            if ((out_ < 0 && err_ < 0) || std::chrono::steady_clock::now() > deadline) return false;
            pump(200);
        }
        return true;
    }
    /* How often text stands in standard output so far. */
    size_t count(const std::string &text)
    {
        out();
        size_t k = 0;
        for (size_t p = out_text_.find(text); p != std::string::npos; p = out_text_.find(text, p + 1)) k++;
        return k;
    }

    /* Waits for the ready line. */
    bool wait_ready() { return wait_for(kReady); }

    /* What the child wrote so far (what has arrived is taken in first). */
    const std::string &out()
    {
        while (pump(0)) {
        }
        return out_text_;
    }
    const std::string &err()
    {
        while (pump(0)) {
        }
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
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (out_ >= 0 || err_ >= 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                break;
            }
            pump(200);
        }
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    pid_t pid() const { return pid_; }

  private:
    /* Takes in what is ready on the two pipes within ms; true when
    ** something came. A pipe at its end is closed. */
    bool pump(int ms)
    {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (out_ < 0 && err_ < 0) return false;
        if (poll(fds, 2, ms) <= 0) return false;
        bool got = false;
        for (int i = 0; i < 2; i++) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            int &fd = i == 0 ? out_ : err_;
            if (n <= 0) {
                close(fd);
                fd = -1;
                continue;
            }
            (i == 0 ? out_text_ : err_text_).append(buf, (size_t)n);
            got = true;
        }
        return got;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string out_text_, err_text_;
};

} // namespace trvtest

#endif
