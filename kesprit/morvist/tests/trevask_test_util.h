/*
** Helpers of the trevask tests: a private product directory, platform root
** and restore-point directory per case, the server's sqlhosts entry at a
** loopback port that the test program keeps closed, and a runner of the
** built program that knows the child's process id, so that the case can
** prepare or read its own message log (/tmp/debug.out.<pid> under ZEZ_LOGS),
** answer or interrupt the operator prompt, and remove the log afterwards.
** The registry keys every site starts with are written by regtool once per
** test program and copied into each site's platform root.
*/
#ifndef KESPRIT_MORVIST_TESTS_TREVASK_TEST_UTIL_H
#define KESPRIT_MORVIST_TESTS_TREVASK_TEST_UTIL_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows.h"
#include "testsupport/trv_test.h"

namespace trevasktest {

/* The server name of every case: the registry keys hang under it. */
inline constexpr const char kServer[] = "trv_test";

inline std::string trevask_path() { return std::string(TRV_BIN_DIR) + "/trevask"; }

/* A loopback port where nothing listens for as long as the object lives:
** a socket bound to 127.0.0.1 and a port the system picks, never listening,
** so a connect to it is refused and no other socket can take the port
** meanwhile. Not inherited by the programs a case runs. */
class ClosedPort
{
  public:
    ClosedPort()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (fd_ < 0 || bind(fd_, (sockaddr *)&sa, sizeof sa) != 0 || getsockname(fd_, (sockaddr *)&sa, &len) != 0) {
            ADD_FAILURE() << "no loopback port: " << strerror(errno);
            return;
        }
        port_ = ntohs(sa.sin_port);
    }
    ~ClosedPort()
    {
        if (fd_ >= 0) close(fd_);
    }
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

/* regtool COMMAND ARGS... on the registry stand-in under the platform
** root; a failure fails the calling test. */
inline void regtool_at(const std::string &platform, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {std::string(TRV_BIN_DIR) + "/regtool", "--root", platform};
    argv.insert(argv.end(), args.begin(), args.end());
    trvtest::ChildResult r = trvtest::run_program(argv);
    if (r.status != 0) ADD_FAILURE() << "regtool failed: " << r.err;
}

inline std::string computer_name()
{
    char buf[64];
    DWORD n = sizeof buf;
    return GetComputerNameA(buf, &n) ? std::string(buf) : std::string();
}

/* Creates key (below HKEY_LOCAL_MACHINE) and, when name is given, stores
** the value, through the registry calls regtool makes; the stand-in is the
** one under TRV_PLATFORM_ROOT. A failure fails the calling test. */
inline void put_key(const std::string &key, const char *name = nullptr, DWORD type = REG_SZ,
                    const std::string &data = "")
{
    HKEY k = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr);
    if (rc != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot create " << key << ": error " << rc;
        return;
    }
    if (name != nullptr) {
        rc = RegSetValueExA(k, name, 0, type, (const BYTE *)data.data(), (DWORD)data.size());
        if (rc != ERROR_SUCCESS) ADD_FAILURE() << "cannot set " << key << " " << name << ": error " << rc;
    }
    RegCloseKey(k);
}

inline std::string sz(const std::string &text) { return text + '\0'; }

/* The server's keys that the security layer reads, and unless port is 0 its
** sqlhosts entry at port as scripts/seed-sqlhosts writes it, into the
** registry stand-in under platform. Sets TRV_PLATFORM_ROOT meanwhile: call
** it while the test program runs no other thread. */
inline void write_site_keys(const std::string &platform, int port)
{
    trvtest::EnvVar root("TRV_PLATFORM_ROOT", platform.c_str());
    std::string base = "SOFTWARE\\Vizururi\\Tarrow\\" + std::string(kServer) + "\\";
    const std::string seed("\xe8\x03\0\0", 4); /* 1000 */
    put_key(base + "Environment");
    put_key(base + "Security\\Users\\Usernames");
    put_key(base + "Security\\Users", "UIDSeed", REG_DWORD, seed);
    put_key(base + "Security\\QVDBSA Group", "Name", REG_SZ, sz("trv_no_such_group"));
    put_key(base + "Security\\QVDBSA Group", "Domain", REG_SZ, sz(computer_name()));
    put_key(base + "Security\\QVDBSSO Group", "Name", REG_SZ, sz("trv_no_such_group"));
    put_key(base + "Security\\QVAAO Group", "Name", REG_SZ, sz("trv_no_such_group"));
    put_key(base + "Security\\QVUSERS Group", "Name", REG_SZ, sz("users"));
    if (port == 0) return;
    std::string key = "Software\\Vizururi\\SqlHosts\\" + std::string(kServer);
    put_key(key, "HOST", REG_SZ, sz("127.0.0.1"));
    put_key(key, "SERVICE", REG_SZ, sz(std::to_string(port)));
    put_key(key, "PROTOCOL", REG_SZ, sz("trsoctcp"));
    put_key(key, "OPTIONS", REG_SZ, sz(""));
}

/* The server's sqlhosts entry, as scripts/seed-sqlhosts writes it, by
** regtool. */
inline void seed_sqlhosts_at(const std::string &platform, int port, const std::string &protocol = "trsoctcp")
{
    std::string key = "HKLM\\Software\\Vizururi\\SqlHosts\\" + std::string(kServer);
    regtool_at(platform, {"set", key, "HOST", "sz", "127.0.0.1"});
    regtool_at(platform, {"set", key, "SERVICE", "sz", std::to_string(port)});
    regtool_at(platform, {"set", key, "PROTOCOL", "sz", protocol});
    regtool_at(platform, {"set", key, "OPTIONS", "sz", ""});
}

/* The registry every site starts from, made once per test program by its
** first site and only read afterwards: two platform roots, one with the
** server's keys alone and one with its sqlhosts entry too, at a loopback
** port kept closed for as long as the program runs. A site copies the one
** it needs, so that sites share nothing and a case may change its own keys.
** (Each site used to run regtool a dozen times to write the same keys, the
** most of a short case's time.) The first site must be made while the
** test program runs no other thread (write_site_keys). */
class SiteTemplate
{
  public:
    static const SiteTemplate &get()
    {
        static const SiteTemplate t;
        return t;
    }
    /* The registry stand-in's directory to copy: with or without the
    ** sqlhosts entry. */
    std::string registry(bool with_sqlhosts) const { return (with_sqlhosts ? full_ : bare_) + "/registry"; }

  private:
    SiteTemplate()
    {
        bare_ = tmp_.file("bare");
        full_ = tmp_.file("full");
        write_site_keys(bare_, 0);
        write_site_keys(full_, closed_.port());
    }
    trvtest::TempDir tmp_;
    ClosedPort closed_;
    std::string bare_, full_;
};

/* One case's installation: DIZUROZAVOR, its etc/trconfig (SERVERNUM 0 and
** RESTORE_POINT_DIR unless told otherwise), the platform root with the
** server's keys, the restore-point directory <root>/rp/0 where the server
** keeps its pages, and the server's sqlhosts entry (127.0.0.1 at a closed
** port, trsoctcp) unless told otherwise: the start-up probe then finds no
** server. */
struct Site {
    trvtest::TempDir tmp;
    std::string product, platform, rp_base, rp_dir;

    explicit Site(bool with_config = true, bool with_sqlhosts = true)
    {
        product = tmp.file("product");
        platform = tmp.file("platform");
        rp_base = tmp.file("rp");
        rp_dir = rp_base + "/0";
        /* Readable by any uid: some cases run the program as another user. */
        chmod(tmp.path().c_str(), 0755);
        for (const std::string &d : {product, product + "/etc", platform, rp_base, rp_dir}) mkdir(d.c_str(), 0755);
        /* The client locale is set up from the product's locale objects. */
        if (symlink((std::string(TRV_PRODUCT_DIR) + "/roz").c_str(), (product + "/roz").c_str()) != 0)
            ADD_FAILURE() << "no locale objects for the site";
        if (with_config) write_config("SERVERNUM 0\nRESTORE_POINT_DIR " + rp_base + "\n");
        std::error_code ec;
        std::filesystem::copy(SiteTemplate::get().registry(with_sqlhosts), platform + "/registry",
                              std::filesystem::copy_options::recursive, ec);
        if (ec) ADD_FAILURE() << "cannot copy the registry keys into the site: " << ec.message();
    }
    void write_config(const std::string &text) const { trvtest::write_file(product + "/etc/trconfig", text); }

    /* The server's sqlhosts entry, as scripts/seed-sqlhosts writes it. */
    void seed_sqlhosts(int port, const std::string &protocol = "trsoctcp") const
    {
        seed_sqlhosts_at(platform, port, protocol);
    }
    /* The server entry's port alone: a listener started on port 0 names the
    ** port it bound on its ready line, and the entry then gets it. */
    void set_sqlhosts_port(int port) const
    {
        regtool({"set", "HKLM\\Software\\Vizururi\\SqlHosts\\" + std::string(kServer), "SERVICE", "sz",
                 std::to_string(port)});
    }
    void regtool(const std::vector<std::string> &args) const { regtool_at(platform, args); }
    static std::string computer_name() { return trevasktest::computer_name(); }
    std::map<std::string, std::string> env() const
    {
        return {{"DIZUROZAVOR", product},   {"TRV_PLATFORM_ROOT", platform}, {"VIZURURISERVER", kServer},
                {"TRCONFIG", "trconfig"},   {"ZEZ_LOGS", "1"},               {"RASHELP", ""},
                {"VIZURURISHMBASE", ""},    {"LOCK_DEBUG", ""},              {"VIZURURICONRETRY", "0"},
                {"VIZURURICONTIME", ""},    {"VIZURURISQLHOSTS", ""}};
    }
};

struct Run {
    int status = -1; /* exit code 0..255, -1 when killed */
    int signal = 0;
    std::string out, err, log;
};

/* Options of one run: what to do with the child's pid before it starts, the
** operator's input, and a text on standard output at which to send a signal
** (standard input then stays open, so the prompt waits). */
struct RunOptions {
    std::string stdin_data;
    std::function<void(pid_t)> before_start;
    std::string signal_at;
    int signal_to_send = SIGINT;
    int timeout_sec = 120;
    /* A program (and its arguments) that runs trevask, e.g. to drop rights;
    ** it must exec trevask in its own process. */
    std::vector<std::string> wrapper;
};

inline Run run_trevask(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
                       const RunOptions &opt = {})
{
    std::vector<std::string> envs = trvtest::environment_with(env), argv = opt.wrapper;
    argv.push_back(trevask_path());
    argv.insert(argv.end(), args.begin(), args.end());

    int in[2], out[2], err[2], go[2];
    if (pipe(in) || pipe(out) || pipe(err) || pipe(go)) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], go[1]}) close(fd);
        char c;
        if (read(go[0], &c, 1) != 1) _exit(126);
        close(go[0]);
        std::vector<char *> av, ev;
        for (auto &s : argv) av.push_back(s.data());
        av.push_back(nullptr);
        for (auto &s : envs) ev.push_back(s.data());
        ev.push_back(nullptr);
        execve(av[0], av.data(), ev.data());
        _exit(127);
    }
    for (int fd : {in[0], out[1], err[1], go[0]}) close(fd);
    /* A log of an earlier process that had this pid (the demo and other runs
    ** leave theirs) must not be read as this run's; a test's own log for
    ** the run is laid down after, by before_start. */
    unlink(("/tmp/debug.out." + std::to_string(pid)).c_str());
    if (opt.before_start) opt.before_start(pid);
    char c = 'g';
    (void)!write(go[1], &c, 1);
    close(go[1]);

    if (!opt.stdin_data.empty()) (void)!write(in[1], opt.stdin_data.data(), opt.stdin_data.size());
    bool keep_stdin = !opt.signal_at.empty();
    if (!keep_stdin) close(in[1]);

    Run r;
    bool signalled = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.timeout_sec);
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, 200) < 0) break;
        char buf[4096];
        for (int i = 0; i < 2; i++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                (i == 0 ? out_open : err_open) = false;
                continue;
            }
            (i == 0 ? r.out : r.err).append(buf, (size_t)n);
        }
        if (!signalled && keep_stdin && r.out.find(opt.signal_at) != std::string::npos) {
            kill(pid, opt.signal_to_send);
            signalled = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
    }
    if (keep_stdin) close(in[1]);
    close(out[0]);
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);

    std::string log = "/tmp/debug.out." + std::to_string(pid);
    if (trvtest::file_exists(log)) {
        r.log = trvtest::read_file(log);
        unlink(log.c_str());
    }
    return r;
}

/* Options of a run whose operator types text and then closes standard
** input. */
inline RunOptions answer(const std::string &text)
{
    RunOptions o;
    o.stdin_data = text;
    return o;
}

inline size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

} // namespace trevasktest

#endif
