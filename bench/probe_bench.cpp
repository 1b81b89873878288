/*
** trevask's start-up probe when no server runs, against the least the C
** library does to find the same: a sqlhosts entry for the server "trv_bench"
** (127.0.0.1, trsoctcp) at a loopback port where nothing listens, and per
** round two fresh processes of this program: one makes the probe's connect
** (rt_connect to "@trv_bench", VIZURURICONRETRY=0), the other getaddrinfo,
** socket and connect to the same port. Each child times its own call and
** reports it on a pipe (the probe's child first sets up, untimed, the
** security layer and the client locale, as trevask does before its probe);
** the parent also times each child from fork to waitpid. Prints each round, the median and minimum of each side and their
** ratios (probe / plain). Target: the probe under 50 ms.
**
**   probe_bench [ROUNDS]       default 5 rounds (at least 3)
*/
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/trv_paths.h"

int probe_once(double *ms, int32_t *sqlcode);

namespace
{

const char kServer[] = "trv_bench";

/* The C library's side: resolve the entry's host and port, make a socket
** and connect. *ms: the time of the three calls; *err: connect's errno (0
** when something answered). */
int plain_once(const char *port, double *ms, int *err)
{
    auto t0 = std::chrono::steady_clock::now();
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *ai = nullptr;
    if (getaddrinfo("127.0.0.1", port, &hints, &ai) != 0 || ai == nullptr) return -1;
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        freeaddrinfo(ai);
        return -1;
    }
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    *err = rc == 0 ? 0 : errno;
    close(fd);
    freeaddrinfo(ai);
    auto t1 = std::chrono::steady_clock::now();
    *ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    return 0;
}

/* The child's part: one measurement written as "MS CODE\n" to stdout. */
int child(const char *what, const char *port)
{
    double ms = 0;
    if (strcmp(what, "--probe") == 0) {
        int32_t code = 0;
        if (probe_once(&ms, &code) != 0) return 1;
        printf("%.6f %d\n", ms, (int)code);
    } else {
        int err = 0;
        if (plain_once(port, &ms, &err) != 0) return 1;
        printf("%.6f %d\n", ms, err);
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

struct Sample {
    double call_ms = 0;    /* the child's own time of the call */
    double process_ms = 0; /* fork to waitpid */
    long code = 0;         /* sqlcode (probe) or errno (plain) */
};

/* Runs this program again as a child with the arguments given and reads
** its measurement. false when it failed. */
bool run_child(const std::vector<std::string> &args, const std::vector<std::string> &env, Sample *s)
{
    int out[2];
    if (pipe(out) != 0) return false;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char *> av, ev;
        for (const std::string &a : args) av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        for (const std::string &e : env) ev.push_back(const_cast<char *>(e.c_str()));
        ev.push_back(nullptr);
        execve("/proc/self/exe", av.data(), ev.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, (size_t)n);
    }
    close(out[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    auto t1 = std::chrono::steady_clock::now();
    s->process_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return false;
    return sscanf(text.c_str(), "%lf %ld", &s->call_ms, &s->code) == 2;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double minimum(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

/* Runs a program to its end with the environment given, its standard
** output thrown away: true on exit 0. */
bool run_tool(const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        std::vector<char *> av, ev;
        for (const std::string &a : args) av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        for (const std::string &e : env) ev.push_back(const_cast<char *>(e.c_str()));
        ev.push_back(nullptr);
        execve(av[0], av.data(), ev.data());
        _exit(127);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && (strcmp(argv[1], "--probe") == 0 || strcmp(argv[1], "--plain") == 0))
        return child(argv[1], argv[2]);
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    if (rounds < 3) {
        fprintf(stderr, "usage: probe_bench [ROUNDS]   (at least 3)\n");
        return 2;
    }

    /* A port where nothing listens for the whole run: bound, never
    ** listening, not inherited by the children. */
    int reserve = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (reserve < 0 || bind(reserve, (sockaddr *)&sa, sizeof sa) != 0 ||
        getsockname(reserve, (sockaddr *)&sa, &len) != 0) {
        perror("probe_bench: loopback port");
        return 1;
    }
    std::string port = std::to_string(ntohs(sa.sin_port));

    char dir[] = "/tmp/trv-probe-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        perror("probe_bench: work directory");
        return 1;
    }
    std::string platform = std::string(dir) + "/platform";
    std::string product = TRV_PRODUCT_DIR;
    std::vector<std::string> env = {"TRV_PLATFORM_ROOT=" + platform,
                                    "DIZUROZAVOR=" + product,
                                    "VIZURURISERVER=" + std::string(kServer),
                                    "VIZURURICONRETRY=0",
                                    "PATH=/usr/bin:/bin"};
    /* The server's keys, which the security layer reads, and its entry. */
    std::vector<std::string> seed_env = {"TRV_PLATFORM_ROOT=" + platform, "DIZUROZAVOR=" + product,
                                         "PATH=/usr/bin:/bin"};
    bool seeded = run_tool({std::string(TRV_SOURCE_DIR) + "/scripts/seed-registry", kServer}, seed_env) &&
                  run_tool({std::string(TRV_SOURCE_DIR) + "/scripts/seed-sqlhosts", kServer, port}, seed_env);
    int rc = 0;
    if (!seeded) {
        fprintf(stderr, "probe_bench: the sqlhosts entry could not be seeded\n");
        rc = 1;
    }

    std::vector<double> probe_call, probe_proc, plain_call, plain_proc;
    for (int r = 1; rc == 0 && r <= rounds; r++) {
        Sample p, g;
        /* Each side goes first every other round. */
        bool ok;
        if (r % 2 == 1)
            ok = run_child({"probe_bench", "--probe", port}, env, &p) &&
                 run_child({"probe_bench", "--plain", port}, env, &g);
        else
            ok = run_child({"probe_bench", "--plain", port}, env, &g) &&
                 run_child({"probe_bench", "--probe", port}, env, &p);
        if (!ok) {
            fprintf(stderr, "probe_bench: a child failed in round %d\n", r);
            rc = 1;
            break;
        }
        if (p.code != -908 || g.code != ECONNREFUSED) {
            fprintf(stderr, "probe_bench: round %d: probe sqlcode %ld (expected -908), connect errno %ld\n", r,
                    p.code, g.code);
            rc = 1;
            break;
        }
        printf("round %d: probe %.3f ms (process %.3f ms), plain %.3f ms (process %.3f ms)\n", r, p.call_ms,
               p.process_ms, g.call_ms, g.process_ms);
        probe_call.push_back(p.call_ms);
        probe_proc.push_back(p.process_ms);
        plain_call.push_back(g.call_ms);
        plain_proc.push_back(g.process_ms);
    }
    if (rc == 0) {
        double pm = median(probe_call), gm = median(plain_call);
        double pn = minimum(probe_call), gn = minimum(plain_call);
        printf("call    median: probe %.3f ms, plain %.3f ms, ratio %.1f\n", pm, gm, pm / gm);
        printf("call    minimum: probe %.3f ms, plain %.3f ms, ratio %.1f\n", pn, gn, pn / gn);
        printf("process median: probe %.3f ms, plain %.3f ms; minimum: probe %.3f ms, plain %.3f ms\n",
               median(probe_proc), median(plain_proc), minimum(probe_proc), minimum(plain_proc));
        printf("target: probe under 50 ms: %s\n", pm < 50 ? "met (median)" : "MISSED (median)");
    }

    run_tool({"/bin/rm", "-rf", dir}, {"PATH=/usr/bin:/bin"});
    close(reserve);
    return rc;
}
