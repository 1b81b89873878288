/*
** The wire side of fetch_bench, on plain loopback sockets: a relay between
** the client and the test server that records every piece of bytes it
** passes on (its direction, its size as recv gave it, and the phase of the
** benchmark it came in), and the replays of such a recording: between two
** plain sockets, and as the server side of an association. Kept apart from
** the Winsock stand-in's header, which must not meet the host's socket
** headers.
**
** A replay trusts nothing it reads: the client's bytes are compared with
** the recorded ones, and a difference or an early end fails the run.
*/
#ifndef BENCH_FETCH_BENCH_WIRE_H
#define BENCH_FETCH_BENCH_WIRE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

/* One piece of bytes as the relay received it. */
struct WireChunk {
    bool to_client = false;
    int phase = 0;
    std::string bytes;
};

/* A relay on a loopback port of its own to the server's port: it takes one
** client, connects to the server and passes bytes both ways until either
** side ends, recording each piece with the phase in force when it came. */
class WireRelay
{
  public:
    WireRelay() = default;
    ~WireRelay();
    WireRelay(const WireRelay &) = delete;
    WireRelay &operator=(const WireRelay &) = delete;

    /* Listens and starts the relay's thread: the port the client is to
    ** connect to, or -1. */
    int start(int server_port);
    /* The phase the next pieces are recorded with. */
    void set_phase(int phase) { phase_.store(phase); }
    /* Waits for the relay to end (after both sides closed, or the client
    ** did) and hands over what it recorded; false when it failed. */
    bool finish(std::vector<WireChunk> *out);

  private:
    void run(int listener, int server_port);

    std::atomic<int> phase_{0};
    std::vector<WireChunk> chunks_;
    bool ok_ = false;
    std::thread thread_;
};

/* The server's side of the chunks of phases from .. to: reads each piece the
** client sends (compared with the recording) and sends each reply piece in
** its recorded size. false when the client sent other bytes or the socket
** failed. */
bool wire_serve(int fd, const std::vector<WireChunk> &chunks, int from, int to);

/* Phase from .. to moved between two plain loopback sockets in the recorded
** pattern and piece sizes: the client side sends its pieces and reads the
** replies' bytes, a server thread the other way round. Seconds, or -1. */
double wire_replay_plain(const std::vector<WireChunk> &chunks, int from, int to);

/* As wire_replay_plain, but the client side receives each request's reply
** pieces into one buffer and, before it sends its next request (and after
** the last reply), hands the reply's bytes to take, which reads them as it
** likes (false ends the run). Seconds, or -1. */
double wire_replay_taken(const std::vector<WireChunk> &chunks, int from, int to,
                         const std::function<bool(const uint8_t *, size_t)> &take);

/* Ends both directions of socket fd, so that a peer blocked on it returns. */
void wire_abort(int fd);

/* The bytes of phases from .. to in each direction. */
size_t wire_bytes(const std::vector<WireChunk> &chunks, int from, int to, bool to_client);

#endif
