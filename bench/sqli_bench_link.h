/*
** The association of the SQLI benchmarks: a connection record whose stream
** runs over a fresh association (connect request, buffers of 32 KB) to a
** plain loopback server, whose socket the benchmark reads or writes itself.
*/
#ifndef BENCH_SQLI_BENCH_LINK_H
#define BENCH_SQLI_BENCH_LINK_H

#include <functional>
#include <string>

#include "asf/al/asfapi.h"

struct rt_connection_t;

int plain_listen(int *port);
int plain_connect(int port);
bool plain_pair(int *client, int *server);
bool plain_send_all(int fd, const void *bytes, size_t n);
int plain_accept_connect(int l, const std::string &answer);
bool plain_sink(int fd, size_t total, size_t chunk);
bool plain_source(int fd, size_t total, size_t chunk);
double plain_exchange(bool put, size_t total, size_t chunk);
/* plain_exchange with the client's bytes in memory, as a program moving a
** value has them: the total bytes of image sent from it (put) or received
** into it (get), chunk bytes a call. */
double plain_exchange_memory(bool put, unsigned char *image, size_t total, size_t chunk);

/* The floor of a stream's put: plain_exchange's put with each chunk first
** copied from the caller's bytes into a buffer of its own, then sent from
** there (the one copy a stream that frames its messages in its buffer
** makes), chunk bytes a call. The caller's bytes are the total bytes of
** image when given, else one chunk-sized buffer used again for each. */
double plain_exchange_copied(size_t total, size_t chunk, const unsigned char *image = nullptr);

/* A synchronous status block without time-out. */
AsfStatus bench_status0();
/* Initialises the connection layer for every protocol: 0 or -1. */
int bench_layer_init();

/* How the comparisons order their rounds: warm-up rounds of both sides run
** first and are printed but not counted; with alternate, every second
** round runs the second side first, so that a drift of the machine during
** a round pair does not always fall on the same side. */
struct BenchOrder {
    int warmup = 0;
    bool alternate = false;
};

/* Whether the row name is to run: every row, or with TRV_BENCH_ROWS set
** only the rows whose names begin with its text (one row alone, to
** profile or trace it). TRV_BENCH_SIDE=1 or 2 runs only that side of
** each row and prints its rounds (no comparison). */
bool bench_row_wanted(const char *name);

/* Runs both sides rounds times (each returns seconds, or below 0 after a
** failure, which ends the program), printing each round, the median and
** minimum of each side and their ratios (first / second). */
void bench_compare(const char *name, int rounds, const char *first, const std::function<double()> &a,
                   const char *second, const std::function<double()> &b, const BenchOrder &order = {});

/* User and system time of the calling thread, in seconds. */
double bench_thread_cpu();
/* bench_compare, then the median and minimum processor time (user and
** system) that the calling thread spent in each side's function, with
** their ratios; each round's line shows both sides' processor time beside
** the clock. A side that sets *timed (put to -1 before each call) to the
** processor time of its timed part alone is counted by that instead (its
** set-up left out). */
void bench_compare_cpu(const char *name, int rounds, const char *first, const std::function<double()> &a,
                       const char *second, const std::function<double()> &b, double *timed = nullptr,
                       const BenchOrder &order = {});

/* bench_compare_cpu with a third side timed in the same rounds: a floor,
** the least work any implementation of the first side must do where the
** second (the target's peer) does less than that. Each round runs the
** three sides in turn, the first side of the turn moving by one each
** round. Prints each round, then the first against the second as
** bench_compare_cpu (the target's ratio), and the floor's median and
** minimum with its ratio to the second (what no implementation goes
** below) and the first's ratio to it, clock and processor time. timed as
** for bench_compare_cpu, for all three sides. TRV_BENCH_SIDE=3 runs the
** floor alone. */
void bench_compare_floor(const char *name, int rounds, const char *first, const std::function<double()> &a,
                         const char *second, const std::function<double()> &b, const char *third,
                         const std::function<double()> &c, double *timed = nullptr);

/* The record, its server's socket, and whether both are ready. */
struct BenchLink {
    rt_connection_t *conn = nullptr;
    int server_fd = -1;
    bool ok = false;
    BenchLink();
    ~BenchLink();
    BenchLink(const BenchLink &) = delete;
    BenchLink &operator=(const BenchLink &) = delete;
};

#endif
