/*
** insert_bench's floor: the server's own work on the bytes our client sent.
** One untimed round of our side runs through a recording relay between the
** client and the test server, which keeps every connection's bytes cut into
** turns (what the client sends before the server answers, and the length
** of that answer). The floor round then sends, over a new loopback
** connection of its own, exactly the turns of the connection that loaded
** the table (its connect, the target's set-up, the insert cursor, every
** batch of rows, the commits and the close), with the database's name
** changed to the round's, and reads each answer whole before the next turn,
** as the client does. The server does all of its work for the rows; the
** client none beyond writing bytes it has ready. Distrusted: the server's
** answers, which must come in the recorded lengths, each within a minute,
** and nothing after the last.
**
** Host sockets are used in insert_floor.cpp alone, which includes nothing
** of the platform layer (whose socket declarations stand in for another
** system's).
*/
#ifndef BENCH_INSERT_FLOOR_H
#define BENCH_INSERT_FLOOR_H

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace insert_floor
{

/* One turn of a recorded connection, or its end. */
struct Turn {
    size_t conn;        /* the recorded connection it belongs to */
    std::string sent;   /* the client's bytes */
    size_t answer = 0;  /* the server's bytes that answered them */
    bool close = false; /* the client ended the connection here */
};

/* A loopback TCP relay: clients connect to port(); each connection is
** relayed to the server's port. While recording, each connection's turns
** are kept in their order across connections. Runs until destroyed; every
** descriptor it opens is its own. */
class Relay
{
  public:
    explicit Relay(int server_port);
    ~Relay();
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;
    /* The relay's port, or -1 when it could not be set up. */
    int port() const { return port_; }
    /* Starts or ends the recording (the relay goes on either way); a start
    ** leaves out what an earlier recording kept. */
    void record(bool on);
    /* The turns since the last start of a recording. */
    std::vector<Turn> turns();

  private:
    struct Pair {
        int client = -1, server = -1;
        size_t id = 0;
        long turn = -1; /* index of its last turn in turns_, -1 before any */
    };
    void run();
    void accept_one();
    void from_client(Pair &p, const std::string &got);
    void from_server(Pair &p, size_t n);
    void ended(Pair &p);

    int server_port_;
    int listen_fd_ = -1, port_ = -1;
    int wake_[2] = {-1, -1};
    size_t next_id_ = 0;
    std::vector<Pair> pairs_; /* the relay's thread's alone */
    std::mutex mu_;           /* guards what follows */
    bool recording_ = false;
    size_t mark_ = 0;
    std::vector<Turn> turns_;
    std::thread thread_;
};

/* The turns of the connection that sent the insert text (containing
** marker), with every occurrence of from (the recorded database's name)
** made to (of the same length). Empty when there is no such connection or
** the lengths differ. */
std::vector<Turn> loading_turns(const std::vector<Turn> &all, const std::string &marker, const std::string &from,
                                const std::string &to);

/* Sends the turns in their order, each connection's on a loopback
** connection to port of its own (made at its first turn, ended at its
** close turn: the server's end of the stream is awaited), and reads each
** whole answer before the next turn (each wait bounded by a minute);
** false, with the reason on stderr, when the server does not answer as
** recorded or says more than recorded. */
bool replay_turns(int port, const std::vector<Turn> &turns);

/* The turns into a file and back: true, or false with the reason on
** stderr. load_turns refuses a file that is cut short. */
bool save_turns(const std::string &path, const std::vector<Turn> &turns);
bool load_turns(const std::string &path, std::vector<Turn> *turns);

} // namespace insert_floor

#endif
