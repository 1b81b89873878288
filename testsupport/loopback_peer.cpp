/*
** The scripted loopback server of the connection-layer tests; see
** loopback_peer.h. Plain POSIX sockets: the peer stands for a server of
** another machine, so it shares nothing with the code under test.
*/
#include "testsupport/loopback_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace trvtest
{

// Serves one loopback connection at a time on its own thread while test threads script, feed and
// observe it. run() polls and hands ready descriptors to on_accept, on_urgent and on_readable,
// which record bytes and flags under mu_ and signal cv_. The wait calls sleep on cv_ until the
// recorded state satisfies them; those that return bytes then copy them under the same mutex. A
// new connection replaces the current one and clears its records. The destructor stops the thread
// through a pipe before it closes any descriptor.
LoopbackPeer::LoopbackPeer()
{
    if (pipe(wake_) != 0) return;
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) return;
    int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // The memset left port 0 in sa, so bind lets the system choose a free port and getsockname
    // reads the choice back. On failure port_ stays -1 and no thread starts.
    if (bind(listen_fd_, (struct sockaddr *)&sa, sizeof sa) != 0 || listen(listen_fd_, 8) != 0 ||
        getsockname(listen_fd_, (struct sockaddr *)&sa, &len) != 0)
        return;
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { run(); });
}

LoopbackPeer::~LoopbackPeer()
{
    // The thread may be blocked in poll with no time limit, so a byte in the pipe makes run()
    // return. The join must come before the closes, because run() still uses these descriptors.
    if (thread_.joinable()) {
        char c = 'q';
        while (write(wake_[1], &c, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    if (conn_ >= 0) close(conn_);
    if (listen_fd_ >= 0) close(listen_fd_);
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

void LoopbackPeer::set_script(const Script &script)
{
    std::lock_guard<std::mutex> g(mu_);
    script_ = script;
}

// The predicate runs with mu_ held and is tested before any sleep, so an event already recorded
// returns at once. The lock ends with this call: callers that copy data lock again and may also
// get bytes that arrived in between.
template <class Pred> bool LoopbackPeer::wait_for(int timeout_ms, Pred pred)
{
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), pred);
}

bool LoopbackPeer::wait_request(std::string *got, int timeout_ms)
{
    bool ok = wait_for(timeout_ms, [this] { return request_done_; });
    std::lock_guard<std::mutex> g(mu_);
    if (got != nullptr) *got = request_;
    return ok;
}

bool LoopbackPeer::wait_data(size_t n, std::string *got, int timeout_ms)
{
    bool ok = wait_for(timeout_ms, [this, n] { return data_.size() >= n; });
    std::lock_guard<std::mutex> g(mu_);
    if (got != nullptr) *got = data_;
    return ok;
}

bool LoopbackPeer::wait_tail(size_t from, size_t n, std::string *got, int timeout_ms)
{
    bool ok = wait_for(timeout_ms, [this, from, n] { return data_.size() >= from + n; });
    std::lock_guard<std::mutex> g(mu_);
    // assign throws when its start lies past the end, so from is clamped: with 5 bytes held and
    // from 8, the start becomes 5 and got is empty.
    if (got != nullptr) got->assign(data_, from < data_.size() ? from : data_.size(), std::string::npos);
    return ok;
}

bool LoopbackPeer::wait_oob(size_t n, std::string *got, int timeout_ms)
{
    bool ok = wait_for(timeout_ms, [this, n] { return oob_.size() >= n; });
    std::lock_guard<std::mutex> g(mu_);
    if (got != nullptr) *got = oob_;
    return ok;
}

bool LoopbackPeer::wait_eof(int timeout_ms)
{
    return wait_for(timeout_ms, [this] { return eof_; });
}

bool LoopbackPeer::eof()
{
    std::lock_guard<std::mutex> g(mu_);
    return eof_;
}

int LoopbackPeer::accepts()
{
    std::lock_guard<std::mutex> g(mu_);
    return accepts_;
}

std::vector<std::chrono::steady_clock::time_point> LoopbackPeer::accept_times()
{
    std::lock_guard<std::mutex> g(mu_);
    return accept_times_;
}

namespace
{

bool write_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, so the loop resumes at done. MSG_NOSIGNAL makes a
        // write to a closed connection return an error instead of raising SIGPIPE.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

} // namespace

bool LoopbackPeer::send(const std::string &bytes)
{
    std::lock_guard<std::mutex> g(mu_);
    return conn_ >= 0 && write_all(conn_, bytes);
}

bool LoopbackPeer::send_and_end(const std::string &bytes)
{
    std::lock_guard<std::mutex> g(mu_);
    /* Only the sending half is shut: the serving thread keeps the socket
    ** and still records what the client sends. */
    return conn_ >= 0 && write_all(conn_, bytes) && shutdown(conn_, SHUT_WR) == 0;
}

void LoopbackPeer::on_accept()
{
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    std::lock_guard<std::mutex> g(mu_);
    if (conn_ >= 0) close(conn_);
    conn_ = fd;
    accepts_++;
    accept_times_.push_back(std::chrono::steady_clock::now());
    request_done_ = false;
    eof_ = false;
    request_.clear();
    data_.clear();
    oob_.clear();
    cv_.notify_all();
}

void LoopbackPeer::on_urgent()
{
    char c;
    std::lock_guard<std::mutex> g(mu_);
    if (conn_ >= 0 && recv(conn_, &c, 1, MSG_OOB) == 1) oob_.push_back(c);
    cv_.notify_all();
}

void LoopbackPeer::on_readable()
{
    char buf[65536];
    std::lock_guard<std::mutex> g(mu_);
    if (conn_ < 0) return;
    ssize_t n = recv(conn_, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // Zero is the client's end of stream; a remaining error, such as a reset, is recorded the same
    // way.
    if (n <= 0) {
        eof_ = true;
        close(conn_);
        conn_ = -1;
        cv_.notify_all();
        return;
    }
    std::string got(buf, (size_t)n);
    if (!request_done_) {
        // Splits a read at the request's end. With expect 10 and reads of 4 and 9 bytes, the
        // second read wants 6, so 6 bytes complete request_ and 3 go to data_.
        size_t want = script_.expect == 0 ? got.size() : script_.expect - request_.size();
        size_t take = want < got.size() ? want : got.size();
        request_.append(got, 0, take);
        data_.append(got, take, std::string::npos);
        if (script_.expect == 0 || request_.size() >= script_.expect) {
            request_done_ = true;
            if (!script_.answer.empty()) write_all(conn_, script_.answer);
            if (script_.close_after) {
                // eof_ stays false here: it records the client's end of stream, not the script's
                // close.
                shutdown(conn_, SHUT_RDWR);
                close(conn_);
                conn_ = -1;
            }
        }
    } else {
        data_ += got;
    }
    cv_.notify_all();
}

void LoopbackPeer::run()
{
    for (;;) {
        struct pollfd fds[3];
        int nfds = 2;
        fds[0] = {wake_[0], POLLIN, 0};
        fds[1] = {listen_fd_, POLLIN, 0};
        {
            // The handlers change conn_, so each pass reads it again. Without a connection fds[2]
            // stays unset, and nfds 2 keeps it from being read.
            std::lock_guard<std::mutex> g(mu_);
            if (conn_ >= 0) {
                fds[2] = {conn_, POLLIN | POLLPRI, 0};
                nfds = 3;
            }
        }
        int r = poll(fds, (nfds_t)nfds, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[0].revents & POLLIN)) return;
        if (fds[1].revents & POLLIN) on_accept();
        if (nfds == 3) {
            if (fds[2].revents & POLLPRI) on_urgent();
            if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) on_readable();
        }
    }
}

} // namespace trvtest
