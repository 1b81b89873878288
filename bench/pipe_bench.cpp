/*
** Throughput of the two pipe drivers against the host's own calls, in one
** run: 256 MiB (by default) through an "ipcpip" connection to a started
** drain program against pipe(2) to a spawned child reading with read(2), in
** the same sizes (4096-byte writes and reads, the local pipe's buffer); and
** 256 MiB through an "ipcnmp" connection (32768-byte writes, reads of at
** most 4096) against an AF_UNIX stream socketpair with write/read of the
** same sizes. The drain is this program started as norvald.exe: it reads
** until the end of its input and answers one byte, which ends the timing of
** both sides. Prints each round, the median and minimum of each side and
** their ratios (driver / host); for ipcpip also the writing thread's
** processor time (its writes alone, without the drain), which a loaded
** machine disturbs less than the clock.
**
**   pipe_bench [ROUNDS] [MIB] [ipcpip|ipcnmp|split]
**                                   default 3 rounds, 256 MiB, both drivers;
**                                   a driver's name measures only its pair
**                                   (for a profile of one data path)
**
** "split" takes the ipcpip gap apart with host calls only: pipe(2) to the
** drain as above, then the same with the drain in a session of its own (as
** the driver starts it, a detached process), with the writer's two
** signal-mask changes around each write (as the stand-in's write to a pipe
** makes them), and with both. No driver code runs in that mode.
*/
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "asf/net/drv_pipes.h"
#include "asf/ns/ns_sqlhosts.h"
#include "asf/tl/tl_api.h"
#include "bench/sqli_bench_link.h"
#include "platform/win_security.h"

extern char **environ;

namespace
{

const size_t kPipeChunk = 4096;
const size_t kNpipeChunk = 32768;
const size_t kNpipeRead = 4096;

/* The drain: reads its standard input in 4096-byte reads to the end, then
** answers one byte on its standard output. */
int drain(void)
{
    std::vector<char> buf(kPipeChunk);
    for (;;) {
        ssize_t n = read(0, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    return write(1, "d", 1) == 1 ? 0 : 1;
}


struct Assoc {
    asf_assoc *a;
    AsfStatus st;
    explicit Assoc(int32_t kind)
    {
        st = asf_sync_status(nullptr);
        a = asf_assoc_new(&st, kind, nullptr);
        st.ascid = a;
    }
    ~Assoc()
    {
        if (a->transport != nullptr) {
            st = asf_sync_status(a);
            tl_close(&st, 0);
        }
        asf_assoc_destroy(a);
    }
    DriverConn &conn() { return a->transport->conn; }
};

bool drv_write(Assoc &s, char *data, size_t n)
{
    rscbufctl b = {};
    b.buff = b.p = (uint8_t *)data;
    b.size = b.lbuff = (int32_t)n;
    b.type = -2;
    return s.conn().ops.write(&s.conn(), &b, &s.st) == 0;
}

/* One read into area; the count, or -1. */
int32_t drv_read(Assoc &s, std::vector<char> &area)
{
    rscbufctl b = {};
    b.buff = b.p = (uint8_t *)area.data();
    b.size = b.lbuff = (int32_t)area.size();
    rscbufctl *bp = &b;
    if (s.conn().ops.read(&s.conn(), &bp, &s.st) != 0) return -1;
    return b.size;
}

std::string this_host()
{
    char name[256];
    if (gethostname(name, sizeof name) != 0) return "localhost";
    name[sizeof name - 1] = '\0';
    std::string h(name);
    return h.substr(0, h.find('.'));
}

/* The writing thread's processor time of the last ipcpip or pipe(2) round. */
double g_writer_cpu = 0;

double seconds_of(const std::function<bool()> &run)
{
    auto t0 = std::chrono::steady_clock::now();
    if (!run()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/* ---- ipcpip against pipe(2) ---- */

bool ipcpip_round(size_t total)
{
    Assoc c(ASF_KIND_CLIENT);
    std::string text = this_host() + "|x|ipcpip";
    DrvParams p;
    memset(&p, 0, sizeof p);
    p.address.kind = 1;
    p.address.text = text.data();
    p.server = (char *)"bench";
    if (tl_connect(&c.st, &p) != 0) {
        fprintf(stderr, "ipcpip connect failed: %d %s\n", c.st.asfcode, c.st.errstr);
        return false;
    }
    std::vector<char> chunk(kPipeChunk, 'p');
    double cpu0 = bench_thread_cpu();
    for (size_t done = 0; done < total; done += kPipeChunk)
        if (!drv_write(c, chunk.data(), kPipeChunk)) return false;
    g_writer_cpu = bench_thread_cpu() - cpu0;
    /* The end of input: close the write end, keep reading the answer. */
    PipePriv *priv = (PipePriv *)c.conn().priv;
    CloseHandle(priv->write_handle);
    priv->write_handle = nullptr;
    std::vector<char> ans(16);
    return drv_read(c, ans) == 1;
}

/* pipe(2) to the drain; own_session starts it as a detached process is
** started, mask_dance brackets each write with the two signal-mask changes
** the stand-in's pipe write makes. */
bool host_pipe_round(const char *self, size_t total, bool own_session = false, bool mask_dance = false)
{
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    std::string drain_name = "norvald.exe";
    char *argv[] = {drain_name.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (own_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid;
    int rc = posix_spawn(&pid, self, &fa, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(to[0]);
    close(from[1]);
    if (rc != 0) return false;
    std::vector<char> chunk(kPipeChunk, 'p');
    bool ok = true;
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    double cpu0 = bench_thread_cpu();
    for (size_t done = 0; done < total && ok; done += kPipeChunk) {
        if (mask_dance) pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
        ok = write(to[1], chunk.data(), kPipeChunk) == (ssize_t)kPipeChunk;
        if (mask_dance) pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    g_writer_cpu = bench_thread_cpu() - cpu0;
    close(to[1]);
    char a;
    ok = ok && read(from[0], &a, 1) == 1;
    close(from[0]);
    int st;
    waitpid(pid, &st, 0);
    return ok;
}

/* ---- ipcnmp against a socketpair ---- */

bool ipcnmp_round(size_t total)
{
    Assoc l(ASF_KIND_LISTENER), c(ASF_KIND_CLIENT), s(ASF_KIND_SERVER);
    std::string text = this_host() + "|trv_bench_pipe|ipcnmp";
    DrvParams p;
    memset(&p, 0, sizeof p);
    p.address.kind = 1;
    p.address.text = text.data();
    if (tl_listen(&l.st, &p, 0) != 0) return false;
    bool accepted = false;
    std::thread acc([&] {
        AsfStatus st = asf_sync_status(l.a);
        accepted = tl_accept(&st, s.a, nullptr) == 0;
    });
    /* The accept makes its instance: a client early finds none or a busy
    ** pipe and waits out a pause of 0 s. */
    setenv("QRVN_NPIPE_CONN_TIMEOUT", "0", 1);
    setenv("QRVN_NPIPE_CONN_RETRY", "1000000", 1);
    int32_t rc = -1;
    for (int i = 0; i < 1000000 && rc != 0; i++) {
        c.st = asf_sync_status(c.a);
        if (c.a->transport != nullptr) tl_close(&c.st, 0);
        c.st = asf_sync_status(c.a);
        rc = tl_connect(&c.st, &p);
    }
    acc.join();
    if (rc != 0 || !accepted) {
        fprintf(stderr, "ipcnmp: connect %d (%d %s), accept %s\n", rc, c.st.asfcode, c.st.errstr,
                accepted ? "done" : "failed");
        return false;
    }
    std::thread writer([&] {
        std::vector<char> chunk(kNpipeChunk, 'n');
        for (size_t done = 0; done < total; done += kNpipeChunk)
            if (!drv_write(c, chunk.data(), kNpipeChunk)) return;
    });
    std::vector<char> area(kNpipeRead);
    size_t got = 0;
    while (got < total) {
        int32_t n = drv_read(s, area);
        if (n <= 0) break;
        got += (size_t)n;
    }
    writer.join();
    if (got != total) fprintf(stderr, "ipcnmp: %zu of %zu bytes arrived (%d %s)\n", got, total, s.st.asfcode, s.st.errstr);
    return got == total;
}

bool socketpair_round(size_t total)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    std::thread writer([&] {
        std::vector<char> chunk(kNpipeChunk, 'n');
        for (size_t done = 0; done < total; done += kNpipeChunk) {
            size_t off = 0;
            while (off < kNpipeChunk) {
                ssize_t w = write(sv[0], chunk.data() + off, kNpipeChunk - off);
                if (w <= 0) return;
                off += (size_t)w;
            }
        }
    });
    std::vector<char> area(kNpipeRead);
    size_t got = 0;
    while (got < total) {
        ssize_t n = read(sv[1], area.data(), area.size());
        if (n <= 0) break;
        got += (size_t)n;
    }
    writer.join();
    close(sv[0]);
    close(sv[1]);
    return got == total;
}

void report(const char *name, std::vector<double> a, std::vector<double> b, double target)
{
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    double ma = a[a.size() / 2], mb = b[b.size() / 2];
    printf("%s: median driver %.3f s, host %.3f s, ratio %.2f; minimum %.3f s, %.3f s, ratio %.2f (target %.1f)\n",
           name, ma, mb, ma / mb, a[0], b[0], a[0] / b[0], target);
}

} // namespace

int main(int argc, char **argv)
{
    const char *base = strrchr(argv[0], '/');
    base = base != nullptr ? base + 1 : argv[0];
    if (strcmp(base, "norvald.exe") == 0) return drain();

    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    size_t mib = argc > 2 ? (size_t)atol(argv[2]) : 256;
    if (rounds < 3) rounds = 3;
    size_t total = mib << 20;
    std::string only = argc > 3 ? argv[3] : "";
    bool run_pip = only != "ipcnmp", run_nmp = only != "ipcpip";

    /* A product directory whose server program is this one. */
    char dir_tmpl[] = "/tmp/trv-pipe-bench.XXXXXX";
    if (mkdtemp(dir_tmpl) == nullptr) return 1;
    std::string dir = dir_tmpl;
    std::string lib = dir + "/lib";
    mkdir(lib.c_str(), 0755);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    if (symlink(self, (lib + "/norvald.exe").c_str()) != 0) return 1;
    setenv("DIZUROZAVOR", dir.c_str(), 1);
    setenv("TRV_PLATFORM_ROOT", dir.c_str(), 1);

    if (only == "split") {
        const char *names[] = {"pipe(2)", "own session", "mask changes", "both"};
        std::vector<double> t[4];
        for (int r = 1; r <= rounds; r++) {
            printf("round %d:", r);
            for (int v = 0; v < 4; v++) {
                double x = seconds_of([&] { return host_pipe_round(self, total, (v & 1) != 0, (v & 2) != 0); });
                if (x < 0) {
                    fprintf(stderr, "round %d failed\n", r);
                    return 1;
                }
                t[v].push_back(x);
                printf(" %s %.3f s%s", names[v], x, v < 3 ? "," : "\n");
            }
        }
        for (int v = 0; v < 4; v++) std::sort(t[v].begin(), t[v].end());
        for (int v = 1; v < 4; v++)
            printf("%s / pipe(2): median %.3f s / %.3f s, ratio %.2f; minimum %.3f s / %.3f s, ratio %.2f\n", names[v],
                   t[v][t[v].size() / 2], t[0][t[0].size() / 2], t[v][t[v].size() / 2] / t[0][t[0].size() / 2],
                   t[v][0], t[0][0], t[v][0] / t[0][0]);
        std::string rm = "rm -rf '" + dir + "'";
        return system(rm.c_str()) == 0 ? 0 : 1;
    }

    std::vector<double> pip, host_pip, nmp, host_nmp, pip_cpu, host_pip_cpu;
    for (int r = 1; r <= rounds; r++) {
        double a = run_pip ? seconds_of([&] { return ipcpip_round(total); }) : 0;
        pip_cpu.push_back(g_writer_cpu);
        double b = run_pip ? seconds_of([&] { return host_pipe_round(self, total); }) : 0;
        host_pip_cpu.push_back(g_writer_cpu);
        double c = run_nmp ? seconds_of([&] { return ipcnmp_round(total); }) : 0;
        double d = run_nmp ? seconds_of([&] { return socketpair_round(total); }) : 0;
        if (a < 0 || b < 0 || c < 0 || d < 0) {
            fprintf(stderr, "round %d failed\n", r);
            return 1;
        }
        printf("round %d: ipcpip %.3f s, pipe(2) %.3f s; ipcnmp %.3f s, socketpair %.3f s\n", r, a, b, c, d);
        pip.push_back(a);
        host_pip.push_back(b);
        nmp.push_back(c);
        host_nmp.push_back(d);
    }
    if (run_pip) report("ipcpip / pipe(2)", pip, host_pip, 1.2);
    if (run_pip) report("ipcpip / pipe(2), writer's processor time", pip_cpu, host_pip_cpu, 1.2);
    if (run_nmp) report("ipcnmp / socketpair", nmp, host_nmp, 1.3);
    std::string rm = "rm -rf '" + dir + "'";
    return system(rm.c_str()) == 0 ? 0 : 1;
}
