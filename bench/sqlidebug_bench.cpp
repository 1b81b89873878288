/*
** The binary SQLIDEBUG trace of client messages against plain writes:
** MESSAGES client messages of 512 bytes of statement text (every hundredth
** with an encrypt_aes call, which the trace masks) through
** sqlidebug_trace_out in binary mode, against writing the same records
** (frame, length, time stamp, bytes) with one plain write(2) each into a
** file of the same directory. Prints each round, the median and minimum of
** each side and their ratios (trace / plain).
**
**   sqlidebug_bench [ROUNDS] [MESSAGES] [DIR]    default 3, 200000, /tmp
*/
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oslib/os_thread.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/sqlidebug.h"

namespace
{

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/* The messages: a statement message (code, id, 16-bit length, text, end)
** of 512 bytes of text. */
std::vector<std::string> make_messages()
{
    std::string plain = "select c1, c2, c3 from orders where customer_num = 104 and ship_date > '2024-01-01'";
    std::string secret = "select encrypt_aes('card number 4111111111111111', 'passphrase') from orders";
    std::vector<std::string> out;
    for (int kind = 0; kind < 2; kind++) {
        std::string text = kind == 0 ? plain : secret;
        while (text.size() < 512) text += " and c4 = 'x'";
        text.resize(512);
        std::string m = {0, 2, 0, 1, 2, 0};
        m += text;
        m += std::string({0, 0, 0, 12});
        out.push_back(m);
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    long count = argc > 2 ? atol(argv[2]) : 200000;
    std::string dir = argc > 3 ? argv[3] : "/tmp";
    if (rounds < 1 || count < 1) {
        fprintf(stderr, "usage: sqlidebug_bench [ROUNDS] [MESSAGES] [DIR]\n");
        return 2;
    }
    std::string work = dir + "/trv_sqlidebug_bench_" + std::to_string(getpid());
    if (mkdir(work.c_str(), 0700) != 0) {
        perror(work.c_str());
        return 1;
    }
    setenv("SQLIDEBUG", ("2:" + work + "/trace").c_str(), 1);
    if (rt_thread_state() == nullptr) {
        fprintf(stderr, "no client state\n");
        return 1;
    }
    sqlidebug_init();
    if (sqlidebug_mode.load() != SQLIDEBUG_BINARY) {
        fprintf(stderr, "the trace did not start\n");
        return 1;
    }
    int32_t tid = 0;
    thr_self(&tid);
    char trace_name[512];
    snprintf(trace_name, sizeof trace_name, "%s/trace_%d_%d_%x", work.c_str(), (int)getpid(), (int)tid,
             (unsigned)(uintptr_t)rt_session_block());
    std::string plain_name = work + "/plain";
    std::vector<std::string> msgs = make_messages();
    rt_session_block_t *me = rt_session_block();

    /* one side's round: the trace, or the same records by plain writes */
    auto run_trace = [&]() -> double {
        if (truncate(trace_name, 0) != 0) perror(trace_name);
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < count; i++) {
            const std::string &m = msgs[i % 100 == 0 ? 1 : 0];
            sqlidebug_trace_out((const uint8_t *)m.data(), (int32_t)m.size(), me, nullptr);
        }
        return seconds_since(t0);
    };
    auto run_plain = [&]() -> double {
        int fd = open(plain_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        if (fd < 0) {
            perror(plain_name.c_str());
            exit(1);
        }
        std::vector<char> rec(14 + msgs[0].size());
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < count; i++) {
            const std::string &m = msgs[i % 100 == 0 ? 1 : 0];
            rec[0] = 'C';
            rec[1] = 'S';
            uint32_t n = (uint32_t)m.size();
            rec[2] = (char)(n >> 24);
            rec[3] = (char)(n >> 16);
            rec[4] = (char)(n >> 8);
            rec[5] = (char)n;
            auto now = std::chrono::system_clock::now().time_since_epoch();
            long long ms = (long long)std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
            double stamp = (double)(ms / 1000) + (double)(ms % 1000) / 1000.0;
            memcpy(rec.data() + 6, &stamp, 8);
            memcpy(rec.data() + 14, m.data(), m.size());
            if (write(fd, rec.data(), 14 + m.size()) < 0) exit(1);
        }
        double t = seconds_since(t0);
        close(fd);
        return t;
    };

    /* the sides take turns going first, so that neither always meets the
    ** page cache the other left */
    std::vector<double> traced, plain;
    for (int r = 1; r <= rounds; r++) {
        if (r % 2 == 1) {
            traced.push_back(run_trace());
            plain.push_back(run_plain());
        } else {
            plain.push_back(run_plain());
            traced.push_back(run_trace());
        }
        printf("trace_out binary       round %d: trace %.3f s, plain %.3f s\n", r, traced.back(), plain.back());
    }
    double ma = median(traced), mb = median(plain);
    double na = *std::min_element(traced.begin(), traced.end()), nb = *std::min_element(plain.begin(), plain.end());
    printf("trace_out binary       median: trace %.3f s, plain %.3f s, ratio %.2f\n", ma, mb, ma / mb);
    printf("trace_out binary       minimum: trace %.3f s, plain %.3f s, ratio %.2f\n", na, nb, na / nb);
    unlink(trace_name);
    unlink(plain_name.c_str());
    rmdir(work.c_str());
    return 0;
}
