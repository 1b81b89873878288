/*
** The floor of the table restore's benchmark (bench/table_restore_bench.sh):
** the test server's own work on the bytes a restore sent it.
**
**   insert_replay record SERVER_PORT FILE   relays loopback connections to
**       SERVER_PORT, prints "insert_replay: relaying on port N", records
**       every connection's turns until its standard input ends, and writes
**       them to FILE;
**   insert_replay replay SERVER_PORT FILE   sends FILE's turns to a server
**       in their order, each connection on a connection of its own, reads
**       each answer whole before the next turn, and prints the seconds it
**       took ("%.3f"); exit 1 when the server does not answer as recorded.
**
** What it distrusts: the file (a cut one is refused) and the server's
** answers (see bench/insert_floor.h). Host sockets are insert_floor.cpp's.
*/
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/insert_floor.h"

int main(int argc, char **argv)
{
    if (argc != 4 || (strcmp(argv[1], "record") != 0 && strcmp(argv[1], "replay") != 0)) {
        fprintf(stderr, "usage: insert_replay record|replay SERVER_PORT FILE\n");
        return 2;
    }
    int port = atoi(argv[2]);
    std::string file = argv[3];
    if (strcmp(argv[1], "record") == 0) {
        insert_floor::Relay relay(port);
        if (relay.port() <= 0) {
            fprintf(stderr, "insert_replay: no relay\n");
            return 1;
        }
        relay.record(true);
        printf("insert_replay: relaying on port %d\n", relay.port());
        fflush(stdout);
        char buf[256];
        while (fread(buf, 1, sizeof buf, stdin) > 0) {
        }
        relay.record(false);
        std::vector<insert_floor::Turn> turns = relay.turns();
        return insert_floor::save_turns(file, turns) ? 0 : 1;
    }
    std::vector<insert_floor::Turn> turns;
    if (!insert_floor::load_turns(file, &turns)) return 1;
    auto t0 = std::chrono::steady_clock::now();
    bool ok = insert_floor::replay_turns(port, turns);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) return 1;
    printf("%.3f\n", secs);
    return 0;
}
