/*
** A scripted server for tests of the connection layer: a plain TCP socket
** on 127.0.0.1 and a port the system picks, served by its own thread. For
** each connection it accepts it reads the request whole (the number of
** bytes the script names, or whatever the first read brings), answers the
** script's bytes in one write, optionally closes, and then records what
** else arrives: data bytes, out-of-band bytes and the client's end of
** stream. Tests wait for these events through the wait_* calls, which end
** early when the event happens and fail after their time limit.
*/
#ifndef TESTSUPPORT_LOOPBACK_PEER_H
#define TESTSUPPORT_LOOPBACK_PEER_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trvtest
{

class LoopbackPeer
{
  public:
    struct Script {
        size_t expect = 0;       /* request bytes; 0: the first read */
        std::string answer;      /* written once the request is complete */
        bool close_after = false; /* close the connection after answering */
    };

    LoopbackPeer();
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer &) = delete;
    LoopbackPeer &operator=(const LoopbackPeer &) = delete;

    /* The listening port, or -1 when the socket could not be set up. */
    int port() const { return port_; }
    /* The script for the next connection accepted. */
    void set_script(const Script &script);
    /* The request of the current connection once complete. */
    bool wait_request(std::string *got, int timeout_ms = 10000);
    /* At least n bytes arrived after the request; *got receives them all. */
    bool wait_data(size_t n, std::string *got, int timeout_ms = 10000);
    /* At least from + n bytes arrived after the request; *got receives
    ** those from byte from on (none when fewer arrived). A test reading a
    ** long exchange piece by piece copies each piece once, not everything
    ** received so far at every step. */
    bool wait_tail(size_t from, size_t n, std::string *got, int timeout_ms = 10000);
    /* At least n out-of-band bytes arrived; *got receives them all. */
    bool wait_oob(size_t n, std::string *got, int timeout_ms = 10000);
    /* The client ended its stream on the current connection. */
    bool wait_eof(int timeout_ms = 10000);
    /* Whether the client's end of stream was seen, without waiting. */
    bool eof();
    /* Connections accepted so far. */
    int accepts();
    /* When each connection so far was accepted (monotonic clock). */
    std::vector<std::chrono::steady_clock::time_point> accept_times();
    /* Writes bytes on the current connection; false when there is none. */
    bool send(const std::string &bytes);
    /* Writes bytes, then ends the server's side of the stream (the client
    ** reads them and then end of stream); false when there is no connection. */
    bool send_and_end(const std::string &bytes);

  private:
    void run();
    void on_accept();
    void on_readable();
    void on_urgent();
    template <class Pred> bool wait_for(int timeout_ms, Pred pred);

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = -1;
    std::mutex mu_;
    std::condition_variable cv_;
    Script script_;
    int conn_ = -1;
    int accepts_ = 0;
    bool request_done_ = false;
    bool eof_ = false;
    std::string request_;
    std::string data_;
    std::string oob_;
    std::vector<std::chrono::steady_clock::time_point> accept_times_;
    std::thread thread_;
};

} // namespace trvtest

#endif
