/*
** insert_bench's floor over host sockets: the recording relay and the
** replay of a connection's turns (see insert_floor.h). It includes nothing
** of the platform layer. Distrusted: the peers' reads and writes, each
** checked; the server's answers, which must come in the recorded lengths.
*/
#include "bench/insert_floor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace
{

/* A loopback address of port. */
sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    return a;
}

void no_delay(int fd)
{
    // A short request then leaves at once instead of being held back until earlier bytes are
    // acknowledged, a delay that would count in the measured time.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

/* Reads what from has and writes it whole to to; got receives it. false at
** the end of from's stream or on a failure. */
bool pass(int from, int to, std::string *got)
{
    char buf[65536];
    // One read for each call: poll has reported from ready, and whatever exceeds the buffer is
    // taken on the caller's next round.
    ssize_t n = read(from, buf, sizeof buf);
    if (n <= 0) return false;
    got->assign(buf, (size_t)n);
    for (ssize_t done = 0; done < n;) {
        ssize_t w = write(to, buf + done, (size_t)(n - done));
        if (w <= 0) return false;
        done += w;
    }
    return true;
}

} // namespace

namespace insert_floor
{

Relay::Relay(int server_port) : server_port_(server_port)
{
    // Each early return leaves port_ at -1 and the thread unstarted; the destructor closes
    // whatever was opened by then.
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return;
    if (pipe(wake_) != 0) return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

Relay::~Relay()
{
    // The thread exists only after a complete set-up. The byte in the pipe ends its wait in poll,
    // and the join must come before pairs_ is touched, since that list is used without a lock.
    if (thread_.joinable()) {
        char c = 0;
        if (write(wake_[1], &c, 1) != 1) perror("insert_bench: relay");
        thread_.join();
    }
    for (Pair &p : pairs_) {
        if (p.client >= 0) close(p.client);
        if (p.server >= 0) close(p.server);
    }
    if (listen_fd_ >= 0) close(listen_fd_);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
}

void Relay::record(bool on)
{
    std::lock_guard<std::mutex> g(mu_);
    recording_ = on;
    // Moving the mark instead of clearing turns_ keeps each pair's turn index valid. With 5 turns
    // kept, mark_ becomes 5, and a pair whose turn is 3 counts as having no open turn in the new
    // recording.
    if (on) mark_ = turns_.size();
}

std::vector<Turn> Relay::turns()
{
    std::lock_guard<std::mutex> g(mu_);
    return std::vector<Turn>(turns_.begin() + (long)mark_, turns_.end());
}

void Relay::run()
{
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({wake_[0], POLLIN, 0});
        fds.push_back({listen_fd_, POLLIN, 0});
        for (Pair &p : pairs_) {
            // A closed side is -1, which poll skips with revents 0, so pair k stays at entries 2 +
            // 2k and 3 + 2k.
            fds.push_back({p.client, POLLIN, 0});
            fds.push_back({p.server, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        // Counted before accept_one, which may add a pair that has no entry in fds yet; that pair
        // is polled from the next round on.
        size_t known = pairs_.size();
        if (fds[1].revents & POLLIN) accept_one();
        for (size_t k = 0; k < known; k++) {
            Pair &p = pairs_[k];
            short cr = fds[2 + 2 * k].revents, sr = fds[3 + 2 * k].revents;
            std::string got;
            if (p.client >= 0 && (cr & (POLLIN | POLLHUP | POLLERR))) {
                // The bytes are forwarded before they are recorded, yet the answer cannot be
                // booked ahead of its turn, because this same thread relays both directions.
                if (pass(p.client, p.server, &got)) {
                    from_client(p, got);
                } else {
                    /* the client is done: the server sees the end too */
                    ended(p);
                    shutdown(p.server, SHUT_WR);
                    close(p.client);
                    p.client = -1;
                }
            }
            if (p.server >= 0 && (sr & (POLLIN | POLLHUP | POLLERR))) {
                // Once the client is gone, anything further from the server, data or end, just
                // closes this side.
                if (p.client >= 0 && pass(p.server, p.client, &got)) {
                    from_server(p, got.size());
                } else {
                    close(p.server);
                    p.server = -1;
                    if (p.client >= 0) shutdown(p.client, SHUT_WR);
                }
            }
        }
        /* a pair whose two ends are closed is done */
        std::vector<Pair> live;
        for (Pair &p : pairs_)
            if (p.client >= 0 || p.server >= 0) live.push_back(p);
        // Finished pairs are dropped only after the loop, as removing one inside it would shift
        // the others away from their entries in fds.
        pairs_.swap(live);
    }
}

void Relay::accept_one()
{
    int c = accept(listen_fd_, nullptr, nullptr);
    if (c < 0) return;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(server_port_);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (s >= 0) close(s);
        close(c);
        return;
    }
    no_delay(c);
    no_delay(s);
    Pair p;
    p.client = c;
    p.server = s;
    // Numbers are given only to pairs that reached the server, so they run from 0 without gaps,
    // and replay_turns can use them as indexes.
    p.id = next_id_++;
    pairs_.push_back(p);
}

/* The client's bytes continue its open turn until the server has answered
** it; then they open the next turn. */
void Relay::from_client(Pair &p, const std::string &got)
{
    std::lock_guard<std::mutex> g(mu_);
    if (!recording_) return;
    // For example, 100 bytes and then 50 with no answer between make one turn of 150; after 20
    // bytes of answer, the next bytes open a new turn. An index below mark_, including the initial
    // -1, never continues a turn.
    if (p.turn >= (long)mark_ && turns_[(size_t)p.turn].answer == 0 && !turns_[(size_t)p.turn].close) {
        turns_[(size_t)p.turn].sent += got;
    } else {
        turns_.push_back(Turn{p.id, got, 0});
        p.turn = (long)turns_.size() - 1;
    }
}

void Relay::ended(Pair &p)
{
    std::lock_guard<std::mutex> g(mu_);
    if (!recording_) return;
    turns_.push_back(Turn{p.id, std::string(), 0, true});
    // Pointing at the close turn makes from_server ignore later bytes, so a close turn's answer
    // stays 0.
    p.turn = (long)turns_.size() - 1;
}

void Relay::from_server(Pair &p, size_t n)
{
    std::lock_guard<std::mutex> g(mu_);
    // Bytes the server sends before the client's first turn in this recording belong to no turn
    // and are not counted.
    if (!recording_ || p.turn < (long)mark_ || turns_[(size_t)p.turn].close) return;
    turns_[(size_t)p.turn].answer += n;
}

std::vector<Turn> loading_turns(const std::vector<Turn> &all, const std::string &marker, const std::string &from,
                                const std::string &to)
{
    std::vector<Turn> out;
    size_t conn = (size_t)-1;
    for (const Turn &t : all)
        if (t.sent.find(marker) != std::string::npos) conn = t.conn;
    if (conn == (size_t)-1 || from.empty() || from.size() != to.size()) return out;
    for (const Turn &t : all) {
        if (t.conn != conn) continue;
        Turn c = t;
        // The search goes on behind the replacement, so a new name that contains the old one is
        // not replaced again. An empty from would never advance, hence the check above.
        for (size_t at = 0; (at = c.sent.find(from, at)) != std::string::npos; at += to.size())
            c.sent.replace(at, from.size(), to);
        out.push_back(std::move(c));
    }
    return out;
}

/* Reads what fd still sends until its end of stream; false when more than
** nothing comes, or no end within a minute. */
static bool drain_to_end(int fd)
{
    char c;
    pollfd p{fd, POLLIN, 0};
    // The end of the stream also makes the descriptor readable, so the read tells it (0) from an
    // extra byte (1).
    if (poll(&p, 1, 60000) != 1) return false;
    return read(fd, &c, 1) == 0;
}

bool replay_turns(int port, const std::vector<Turn> &turns)
{
    // Indexed by recorded connection: -1 is not yet connected, -2 is ended by its close turn. A
    // turn with bytes after that fails instead of reconnecting.
    std::vector<int> fds;
    static char sink[65536];
    bool ok = true;
    for (size_t k = 0; k < turns.size() && ok; k++) {
        const Turn &t = turns[k];
        if (t.conn >= fds.size()) fds.resize(t.conn + 1, -1);
        int &fd = fds[t.conn];
        if (t.close) {
            if (fd >= 0) {
                // Only the sending side is shut, so the server's end can still be read.
                shutdown(fd, SHUT_WR);
                ok = drain_to_end(fd);
                close(fd);
                fd = -2;
            }
            if (!ok) fprintf(stderr, "insert_bench: floor: connection %zu did not end as recorded\n", t.conn);
            continue;
        }
        if (fd == -1) {
            fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = loopback(port);
            if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                fprintf(stderr, "insert_bench: floor: cannot connect to the server\n");
                ok = false;
                break;
            }
            no_delay(fd);
        }
        for (size_t done = 0; done < t.sent.size() && ok;) {
            ssize_t w = fd >= 0 ? write(fd, t.sent.data() + done, t.sent.size() - done) : -1;
            ok = w > 0;
            done += w > 0 ? (size_t)w : 0;
        }
        for (size_t got = 0; got < t.answer && ok;) {
            pollfd p{fd, POLLIN, 0};
            // Never asks for more than this turn's answer: for 70000 bytes, at most 65536 and then
            // the remaining 4464. Surplus bytes stay in the socket for the next turn or the final
            // check.
            ssize_t n = poll(&p, 1, 60000) == 1 ? read(fd, sink, std::min(sizeof sink, t.answer - got)) : -1;
            ok = n > 0;
            got += n > 0 ? (size_t)n : 0;
        }
        if (!ok) fprintf(stderr, "insert_bench: floor: turn %zu of %zu not answered as recorded\n", k + 1, turns.size());
    }
    /* nothing more than recorded may come on a connection left open */
    for (int fd : fds) {
        if (fd < 0) continue;
        pollfd p{fd, POLLIN, 0};
        // The zero timeout looks only at what has already arrived; a server that has closed its
        // side reads as 0 and is accepted.
        if (ok && poll(&p, 1, 0) == 1 && read(fd, sink, 1) > 0) {
            fprintf(stderr, "insert_bench: floor: the server answered more than recorded\n");
            ok = false;
        }
        close(fd);
    }
    return ok;
}

bool save_turns(const std::string &path, const std::vector<Turn> &turns)
{
    FILE *f = fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    for (const Turn &t : turns) {
        // load_turns relies on this order and on the host's own byte order. A close turn has no
        // bytes, and its zero-length write compares equal to 0.
        uint64_t head[4] = {t.conn, t.answer, t.close ? 1u : 0u, t.sent.size()};
        ok = ok && fwrite(head, sizeof head, 1, f) == 1 && fwrite(t.sent.data(), 1, t.sent.size(), f) == t.sent.size();
    }
    // Buffered data may reach the disk only here, so a failing close counts as a failed write.
    if (f != nullptr && fclose(f) != 0) ok = false;
    if (!ok) fprintf(stderr, "insert_bench: cannot write %s\n", path.c_str());
    return ok;
}

bool load_turns(const std::string &path, std::vector<Turn> *turns)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        fprintf(stderr, "insert_bench: cannot read %s\n", path.c_str());
        return false;
    }
    turns->clear();
    bool ok = true;
    uint64_t head[4];
    while (ok && fread(head, sizeof head, 1, f) == 1) {
        /* a length past what is left of the file is a cut file */
        long at = ftell(f);
        // Checked before the string is allocated, so a damaged length cannot ask for huge memory.
        // In a file of 42 bytes with one 32-byte head, a length of 10 passes and 11 is refused.
        // The order matters: ftell gives the file's end only after the first seek, and the last
        // seek returns to the data.
        ok = head[2] <= 1 && fseek(f, 0, SEEK_END) == 0 && ftell(f) - at >= 0 &&
             head[3] <= (uint64_t)(ftell(f) - at) && fseek(f, at, SEEK_SET) == 0;
        if (!ok) break;
        Turn t{(size_t)head[0], std::string((size_t)head[3], '\0'), (size_t)head[1], head[2] == 1};
        ok = fread(t.sent.data(), 1, t.sent.size(), f) == t.sent.size();
        // Added even when its bytes came up short, so the list is meaningful only when the result
        // is true.
        turns->push_back(std::move(t));
    }
    if (ok && !feof(f)) ok = false;
    fclose(f);
    if (!ok) fprintf(stderr, "insert_bench: %s is not a whole recording\n", path.c_str());
    return ok;
}

} // namespace insert_floor
