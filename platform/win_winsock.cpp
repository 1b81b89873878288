/*
** The stand-in's Winsock over the host's BSD sockets. It keeps Windows'
** record layouts and numbers at its surface, turns host errors into Winsock
** codes, and gives the host's sockets the behaviour Windows documents where
** the two differ: a non-blocking connect always answers WSAEWOULDBLOCK and
** shows its outcome through select (write set on success, exception set
** only on failure) and SO_ERROR; send never raises SIGPIPE; a receive time-out
** is WSAETIMEDOUT; select takes Windows' fd_set and works over poll, so any
** descriptor number can be waited on. Host and service names come from the
** hosts and services files under the stand-in's Windows directory first (the
** services file alone), then from the host's resolver.
*/
#define PLAT_WINSOCK_IMPL
#include "platform/win_winsock.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <strings.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "platform/win_windir.h"

namespace W = plat_ws;

namespace {

// All bits set, the failure value of the calls that return a socket. It lies above INT_MAX, so
// sock_fd and enter_io refuse it when a caller passes it back in.
const W::SOCKET k_invalid_socket = ~(W::SOCKET)0;
const int k_socket_error = -1;
const WORD k_highest_version = 0x0202; /* 2.2: low byte major, high byte minor */

/* ---------- start-up count and the error cell ---------- */

/* Changed under the lock; read without it by every socket call. */
std::mutex start_lock;
// Counts start-ups not yet undone by a clean-up. The lock keeps the test and the decrement in
// WSACleanup together, while the atomic type lets started() read it without that lock.
std::atomic<int> start_count{0};

bool started() { return start_count.load(std::memory_order_acquire) > 0; }

// Returns the error result of the calls that answer int. Calls with another result type use it in
// a comma expression, as in (fail(code), nullptr), so that the code is set and their own failure
// value returned.
int fail(int code)
{
    SetLastError((DWORD)code);
    return k_socket_error;
}

/* The Winsock code for a host errno value after a socket call. */
int ws_code(int e)
{
    // Host and Winsock errors share names but not numbers, so each is listed. A value without a
    // case becomes WSAEINVAL.
    switch (e) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    // On a blocking socket this errno means an expired time-out instead, which send and recv sort
    // out before they come here.
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    // Both mean that the peer is gone. plat_ws_send handles EPIPE itself, because there it may
    // also mean that this side shut the socket for sending.
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
    }
}

/* The Winsock code for a host getaddrinfo or getnameinfo result. */
int ws_code_eai(int r)
{
    switch (r) {
    case 0: return 0;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_BADFLAGS: return WSAEINVAL;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_MEMORY: return WSA_NOT_ENOUGH_MEMORY;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_SERVICE: return WSATYPE_NOT_FOUND;
    case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    // Reads errno, so no other host call may come between the resolver's failure and this
    // function.
    case EAI_SYSTEM: return ws_code(errno);
    default: return WSANO_RECOVERY;
    }
}

/* ---------- IPv6 on this host ---------- */

/* Whether the host can use IPv6 on loopback (an IPv6 socket binds to ::1);
** decided once. Without it family 23 is refused as on a Windows without
** IPv6. */
bool ipv6_usable()
{
    static std::once_flag once;
    static bool usable = false;
    // Runs the probe once even when several threads ask first at the same time; the others wait
    // for its result. An early return leaves usable false.
    std::call_once(once, [] {
        int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        struct sockaddr_in6 a;
        memset(&a, 0, sizeof a);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        // The port stays 0, so the host picks a free one and the bind cannot fail because of a
        // port in use. Creating a socket alone would not show that the loopback address is
        // configured.
        usable = ::bind(fd, (struct sockaddr *)&a, sizeof a) == 0;
        close(fd);
    });
    return usable;
}

/* ---------- per-socket state the host does not keep ---------- */

enum ConnectState { CONN_NONE = 0, CONN_PENDING, CONN_FAILED };

// The default values describe an ordinary socket, for which put_state keeps no entry. Code that
// adds a member has to extend the test there, or the new value is lost.
struct SockState {
    ConnectState connect = CONN_NONE;
    // Meaningful while connect is CONN_FAILED.
    int connect_error = 0; /* Winsock code of a failed connect */
    // Tells send whether EPIPE comes from this side's own shutdown, and tells closesocket that the
    // send queue can no longer grow.
    bool shut_send = false;
};

/* Only sockets with a connect under way or failed, or shut for sending,
** have an entry, so the table is mostly empty: its size, kept beside it,
** lets every send and receive pass without the lock then. */
std::mutex state_lock;
std::atomic<size_t> state_entries{0};
std::unordered_map<int, SockState> &states()
{
    // Allocated and not freed, so the table still exists for socket calls made by other static
    // destructors while the process ends.
    static auto *m = new std::unordered_map<int, SockState>;
    return *m;
}

// Returns a copy, and the default state when the socket has no entry. A change takes effect when
// the caller hands the copy to put_state.
SockState get_state(int fd)
{
    if (state_entries.load(std::memory_order_acquire) == 0) return SockState{};
    std::lock_guard<std::mutex> g(state_lock);
    auto it = states().find(fd);
    return it == states().end() ? SockState{} : it->second;
}

void put_state(int fd, const SockState &s)
{
    std::lock_guard<std::mutex> g(state_lock);
    // An entry that says nothing is removed instead of stored. This brings the count back to 0 and
    // with it the path of get_state that takes no lock.
    if (s.connect == CONN_NONE && !s.shut_send)
        states().erase(fd);
    else
        states()[fd] = s;
    state_entries.store(states().size(), std::memory_order_release);
}

// Descriptor numbers are reused, so this runs when a socket is made or accepted as well as when
// one is closed. Otherwise a new socket could inherit the failed connect of an earlier one.
void drop_state(int fd)
{
    std::lock_guard<std::mutex> g(state_lock);
    states().erase(fd);
    state_entries.store(states().size(), std::memory_order_release);
}

/* Settles a pending connect that has finished (without waiting): the
** socket becomes connected, or failed with the connect's code. */
SockState settle(int fd)
{
    SockState st = get_state(fd);
    if (st.connect != CONN_PENDING) return st;
    struct pollfd p = {fd, POLLOUT, 0};
    // The time-out of 0 makes this a pure test. Without one of these events the connect is still
    // under way and the state goes back as CONN_PENDING.
    if (poll(&p, 1, 0) != 1 || (p.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return st;
    int err = 0;
    socklen_t l = sizeof err;
    // Reading SO_ERROR also clears it in the host, so the code is kept in connect_error for later
    // calls. If the read itself fails, its own errno stands in as the outcome.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) != 0) err = errno;
    st.connect = err == 0 ? CONN_NONE : CONN_FAILED;
    st.connect_error = ws_code(err);
    put_state(fd, st);
    return st;
}

/* The host descriptor of a socket number: a descriptor above 2 that is a
** socket. Otherwise WSAENOTSOCK is set and false returned. */
bool sock_fd(W::SOCKET s, int *fd)
{
    struct stat st;
    // The range is tested before the cast, since a larger socket number would be cut down to some
    // unrelated descriptor. 0 to 2 are refused because move_above_2 keeps sockets out of that
    // range.
    if (s <= 2 || s > (W::SOCKET)INT_MAX || fstat((int)s, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        fail(WSAENOTSOCK);
        return false;
    }
    *fd = (int)s;
    return true;
}

/* The common entry test of the socket calls. */
bool enter(W::SOCKET s, int *fd)
{
    // Tested before the socket number, so a program that has not started Winsock gets
    // WSANOTINITIALISED even for a bad socket.
    if (!started()) {
        fail(WSANOTINITIALISED);
        return false;
    }
    return sock_fd(s, fd);
}

/* The entry test of send and recv, which run once per piece of data: the
** number's range only. A descriptor that is not a socket (or no longer
** open) makes the host call itself fail with ENOTSOCK or EBADF, which
** ws_code turns into WSAENOTSOCK as sock_fd would, without asking the host
** for the descriptor's kind on every call. */
bool enter_io(W::SOCKET s, int *fd)
{
    if (!started()) {
        fail(WSANOTINITIALISED);
        return false;
    }
    if (s <= 2 || s > (W::SOCKET)INT_MAX) {
        fail(WSAENOTSOCK);
        return false;
    }
    *fd = (int)s;
    return true;
}

// When the flags cannot be read the socket counts as blocking.
bool is_nonblocking(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && (fl & O_NONBLOCK) != 0;
}

// The answer is -1 when the host cannot tell; windows_addr_size turns that into 0.
int host_family(int fd)
{
    int dom = 0;
    socklen_t l = sizeof dom;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &dom, &l) != 0) return -1;
    return dom;
}

/* Moves a new descriptor above 2: the system treats a socket number that is
** not above 0 as none. -1 (errno set) on failure, the old one closed. */
int move_above_2(int fd)
{
    if (fd > 2) return fd;
    // Gives the lowest free number from 3 up. If the host returned 1 and 3 and 4 are taken, the
    // socket becomes 5. The old descriptor is closed whether or not this works.
    int nfd = fcntl(fd, F_DUPFD, 3);
    // close may overwrite errno, which the caller needs when the duplication failed.
    int e = errno;
    close(fd);
    errno = e;
    return nfd;
}

/* ---------- socket addresses ---------- */

/* A Windows socket address to the host's; 0 or the Winsock code. */
int to_host_addr(const W::sockaddr *sa, int len, struct sockaddr_storage *out, socklen_t *outlen)
{
    // This test covers the generic record. The IPv6 branch checks again, because its record is
    // longer.
    if (sa == nullptr || len < (int)sizeof(W::sockaddr)) return WSAEFAULT;
    memset(out, 0, sizeof *out);
    if (sa->sa_family == OS_AF_INET) {
        // The address is copied into a local record because the caller's pointer need not be
        // aligned for it. Family numbers are translated; port and address are in network order on
        // both sides and pass unchanged.
        W::sockaddr_in w;
        memcpy(&w, sa, sizeof w);
        auto *h = (struct sockaddr_in *)out;
        h->sin_family = AF_INET;
        h->sin_port = w.sin_port;
        h->sin_addr.s_addr = w.sin_addr.S_un.S_addr;
        *outlen = sizeof *h;
        return 0;
    }
    if (sa->sa_family == OS_AF_INET6) {
        if (len < (int)sizeof(W::sockaddr_in6)) return WSAEFAULT;
        // Refused before any host call, so bind and connect give the same answer as plat_ws_socket
        // does for this family.
        if (!ipv6_usable()) return WSAEAFNOSUPPORT;
        W::sockaddr_in6 w;
        memcpy(&w, sa, sizeof w);
        auto *h = (struct sockaddr_in6 *)out;
        h->sin6_family = AF_INET6;
        h->sin6_port = w.sin6_port;
        h->sin6_flowinfo = w.sin6_flowinfo;
        memcpy(&h->sin6_addr, w.sin6_addr.u.Byte, 16);
        h->sin6_scope_id = w.sin6_scope_id;
        *outlen = sizeof *h;
        return 0;
    }
    return WSAEAFNOSUPPORT;
}

/* The size of the Windows socket address of a host family, 0 when none. */
int windows_addr_size(int host_family)
{
    if (host_family == AF_INET) return (int)sizeof(W::sockaddr_in);
    if (host_family == AF_INET6) return (int)sizeof(W::sockaddr_in6);
    return 0;
}

/* A host socket address to the Windows one in out (*outlen bytes, set to the
** size written); 0 or the Winsock code. */
int from_host_addr(const struct sockaddr *h, W::sockaddr *out, int *outlen)
{
    if (out == nullptr || outlen == nullptr) return WSAEFAULT;
    int need = windows_addr_size(h->sa_family);
    if (need == 0) return WSAEAFNOSUPPORT;
    // Nothing is written when the buffer is too small, and *outlen keeps the caller's value.
    if (*outlen < need) return WSAEFAULT;
    if (h->sa_family == AF_INET) {
        const auto *a = (const struct sockaddr_in *)h;
        W::sockaddr_in w;
        memset(&w, 0, sizeof w);
        w.sin_family = OS_AF_INET;
        w.sin_port = a->sin_port;
        w.sin_addr.S_un.S_addr = a->sin_addr.s_addr;
        memcpy(out, &w, sizeof w);
    } else {
        const auto *a = (const struct sockaddr_in6 *)h;
        W::sockaddr_in6 w;
        memset(&w, 0, sizeof w);
        w.sin6_family = OS_AF_INET6;
        w.sin6_port = a->sin6_port;
        w.sin6_flowinfo = a->sin6_flowinfo;
        memcpy(w.sin6_addr.u.Byte, &a->sin6_addr, 16);
        w.sin6_scope_id = a->sin6_scope_id;
        memcpy(out, &w, sizeof w);
    }
    *outlen = need;
    return 0;
}

bool host_addr_is_any(const struct sockaddr_storage *a)
{
    // Any family but AF_INET is read as IPv6 below, so callers pass one of these two.
    if (a->ss_family == AF_INET) return ((const struct sockaddr_in *)a)->sin_addr.s_addr == 0;
    static const uint8_t zero[16] = {0};
    return memcmp(&((const struct sockaddr_in6 *)a)->sin6_addr, zero, 16) == 0;
}

/* ---------- files under the Windows directory ---------- */

/* The whole of system32/drivers/etc/<name>; false when it cannot be read. */
bool read_etc_file(const char *name, std::string *data)
{
    std::string dir;
    if (!plat_windows_dir(&dir)) return false;
    // Opened as binary, so a carriage return stays in the data; etc_lines treats it as a
    // separator.
    std::ifstream in(dir + "/system32/drivers/etc/" + name, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *data = ss.str();
    return true;
}

/* The lines of a hosts or services file as words, comments ('#' to the end
** of the line) and empty lines left out. */
std::vector<std::vector<std::string>> etc_lines(const char *name)
{
    std::vector<std::vector<std::string>> lines;
    std::string data;
    if (!read_etc_file(name, &data)) return lines;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        // The last line may lack its newline. The end is then the end of the data, and pos moves
        // past it and stops the loop.
        if (end == std::string::npos) end = data.size();
        std::string line = data.substr(pos, end - pos);
        pos = end + 1;
        size_t hash = line.find('#');
        // Cut before the words are split, so a comment needs no space before it: "80/tcp#web"
        // leaves "80/tcp".
        if (hash != std::string::npos) line.resize(hash);
        std::vector<std::string> words;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) i++;
            // A word runs from i to j. With '\r' among the separators, a line that ends in CR LF
            // does not leave a stray character on its last word.
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') j++;
            if (j > i) words.push_back(line.substr(i, j - i));
            i = j;
        }
        if (!words.empty()) lines.push_back(std::move(words));
    }
    return lines;
}

struct HostAddr {
    int family; /* host AF_INET or AF_INET6 */
    // An IPv4 address uses the first 4 bytes. The code that fills a HostAddr clears the rest, so
    // that resolve_host can compare all 16 whatever the family.
    uint8_t bytes[16];
    uint32_t scope;
};

struct HostsLine {
    HostAddr addr;
    std::vector<std::string> names;
};

/* Parses a numeric IPv4 (dotted quad) or IPv6 text, IPv6 with an optional
** numeric "%scope". */
bool parse_literal(const std::string &text, HostAddr *out)
{
    memset(out, 0, sizeof *out);
    // IPv4 is tried first and takes no scope; a text with '%' fails here and goes on to the IPv6
    // part.
    if (inet_pton(AF_INET, text.c_str(), out->bytes) == 1) {
        out->family = AF_INET;
        return true;
    }
    std::string t = text;
    size_t pct = t.find('%');
    if (pct != std::string::npos) {
        std::string sc = t.substr(pct + 1);
        t.resize(pct);
        // Ten digits are enough for the largest 32-bit value, 4294967295. The limit bounds what
        // strtoul has to read, and the test after it refuses the ten-digit numbers above that
        // value.
        if (sc.empty() || sc.size() > 10 || sc.find_first_not_of("0123456789") != std::string::npos)
            return false;
        unsigned long v = strtoul(sc.c_str(), nullptr, 10);
        if (v > 0xffffffffUL) return false;
        out->scope = (uint32_t)v;
    }
    if (inet_pton(AF_INET6, t.c_str(), out->bytes) == 1) {
        out->family = AF_INET6;
        return true;
    }
    return false;
}

std::vector<HostsLine> hosts_lines()
{
    std::vector<HostsLine> out;
    for (auto &w : etc_lines("hosts")) {
        HostsLine h;
        // A line with an address but no name, or whose first word is no numeric address, is passed
        // over and the rest of the file still counts. The order also ensures that names is not
        // empty in a returned line.
        if (w.size() < 2 || !parse_literal(w[0], &h.addr)) continue;
        h.names.assign(w.begin() + 1, w.end());
        out.push_back(std::move(h));
    }
    return out;
}

/* What the hosts file says of a name: whether it holds the name at all, its
** official name (the first name of the first line holding it), the other
** names of that line, and its addresses of the family (host AF_INET,
** AF_INET6, or AF_UNSPEC for both) in file order. */
struct HostsAnswer {
    // True with addrs empty means that the file holds the name, but with addresses of the other
    // family. Callers then answer "not found" and do not ask the resolver.
    bool known = false;
    std::string official;
    std::vector<std::string> aliases;
    std::vector<HostAddr> addrs;
};

// The file is read afresh on each call, so an edit takes effect without a restart. The host part
// of a name is compared without regard to case.
HostsAnswer hosts_by_name(const char *name, int family)
{
    HostsAnswer a;
    for (auto &h : hosts_lines()) {
        bool has = false;
        for (auto &n : h.names)
            if (strcasecmp(n.c_str(), name) == 0) has = true;
        if (!has) continue;
        // Names come from the first matching line, whatever its family, while addresses are
        // gathered from all matching lines of the wanted family. A name on an IPv6 line and a
        // later IPv4 line therefore keeps the first line's official name.
        if (!a.known) {
            a.known = true;
            a.official = h.names[0];
            a.aliases.assign(h.names.begin() + 1, h.names.end());
        }
        if (family == AF_UNSPEC || h.addr.family == family) a.addrs.push_back(h.addr);
    }
    return a;
}

/* The names of the first hosts line of the address; false when none. */
bool hosts_by_addr(int family, const uint8_t *bytes, std::vector<std::string> *names)
{
    // Only the bytes the family uses are compared. The scope of an IPv6 address plays no part in
    // the match.
    size_t n = family == AF_INET ? 4 : 16;
    for (auto &h : hosts_lines()) {
        if (h.addr.family == family && memcmp(h.addr.bytes, bytes, n) == 0) {
            *names = h.names;
            return true;
        }
    }
    return false;
}

/* A services line: name, port (host order), protocol and aliases. */
struct ServiceLine {
    std::vector<std::string> names; /* official name first */
    int port;
    std::string proto;
};

std::vector<ServiceLine> services_lines()
{
    std::vector<ServiceLine> out;
    for (auto &w : etc_lines("services")) {
        if (w.size() < 2) continue;
        size_t slash = w[1].find('/');
        // In "http 80/tcp www" the second word has its slash at index 2, giving the number "80"
        // and the protocol "tcp". A slash at 0 means no number, one past 5 means more than five
        // digits, and one at the end means no protocol; such lines are skipped.
        if (slash == std::string::npos || slash == 0 || slash > 5 || slash + 1 >= w[1].size()) continue;
        std::string num = w[1].substr(0, slash);
        // Checked by hand because atoi would accept a sign or stop quietly at the first other
        // character. With at most five digits the number cannot overflow an int.
        if (num.find_first_not_of("0123456789") != std::string::npos) continue;
        int port = atoi(num.c_str());
        if (port > 65535) continue;
        ServiceLine s;
        s.names.push_back(w[0]);
        // Aliases begin at the third word, after the port and protocol. Keeping them behind the
        // official name lets service_by_name search a single list.
        s.names.insert(s.names.end(), w.begin() + 2, w.end());
        s.port = port;
        s.proto = w[1].substr(slash + 1);
        out.push_back(std::move(s));
    }
    return out;
}

/* The services line of a name (or alias) and protocol (null: any), both
** compared without regard to case. */
bool service_by_name(const char *name, const char *proto, ServiceLine *out)
{
    // The first line that fits wins. With a null protocol a service listed for both tcp and udp is
    // answered by whichever line stands first.
    for (auto &s : services_lines()) {
        if (proto != nullptr && strcasecmp(proto, s.proto.c_str()) != 0) continue;
        for (auto &n : s.names) {
            if (strcasecmp(n.c_str(), name) == 0) {
                *out = s;
                return true;
            }
        }
    }
    return false;
}

// The port is in host order, as in ServiceLine; plat_ws_getnameinfo converts it before calling.
bool service_by_port(int port, const char *proto, ServiceLine *out)
{
    for (auto &s : services_lines()) {
        if (s.port == port && (proto == nullptr || strcasecmp(proto, s.proto.c_str()) == 0)) {
            *out = s;
            return true;
        }
    }
    return false;
}

/* ---------- per-thread results of the name calls ---------- */

struct HostEntBuf {
    // This record points into the members beside it, so those must stay unchanged for as long as
    // the caller may read it.
    W::hostent h;
    std::string name;
    std::vector<std::string> aliases;
    std::vector<char *> alias_ptrs;
    std::vector<std::array<char, 16>> addrs;
    std::vector<char *> addr_ptrs;
};

struct ServEntBuf {
    W::servent s;
    std::string name, proto;
    std::vector<std::string> aliases;
    std::vector<char *> alias_ptrs;
};

// One buffer per thread: a result stays valid until the same thread makes its next call of this
// kind, and other threads cannot disturb it. The caller must not free it.
thread_local HostEntBuf t_hostent;
thread_local ServEntBuf t_servent;
thread_local char t_ntoa[16];

// Fills the thread's buffer and returns the record inside it. The strings are stored first and the
// pointers taken afterwards, since assigning a string may move its characters.
W::hostent *fill_hostent(const std::string &name, const std::vector<std::string> &aliases,
                         int family, const std::vector<HostAddr> &addrs)
{
    HostEntBuf &b = t_hostent;
    b.name = name;
    b.aliases = aliases;
    b.alias_ptrs.clear();
    for (auto &a : b.aliases) b.alias_ptrs.push_back(a.data());
    b.alias_ptrs.push_back(nullptr);
    size_t n = family == AF_INET ? 4 : 16;
    // Sized in one step before any pointer is taken. Growing the vector later would move the
    // elements and leave addr_ptrs pointing at freed memory.
    b.addrs.assign(addrs.size(), {});
    b.addr_ptrs.clear();
    for (size_t i = 0; i < addrs.size(); i++) {
        memcpy(b.addrs[i].data(), addrs[i].bytes, n);
        b.addr_ptrs.push_back(b.addrs[i].data());
    }
    // The null ends the list. Both pointer lists get one, so an empty list is still a valid array
    // with a single null.
    b.addr_ptrs.push_back(nullptr);
    b.h.h_name = b.name.data();
    b.h.h_aliases = b.alias_ptrs.data();
    b.h.h_addrtype = (int16_t)(family == AF_INET ? OS_AF_INET : OS_AF_INET6);
    b.h.h_length = (int16_t)n;
    b.h.h_addr_list = b.addr_ptrs.data();
    return &b.h;
}

/* The host resolver's addresses of a name for a host family (AF_UNSPEC:
** both that this host uses); 0 or the Winsock code. canon gets the
** canonical name when the resolver gives one. */
int resolve_host(const char *name, int family, std::vector<HostAddr> *out, std::string *canon)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = family;
    // Naming one socket type keeps the resolver from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *res = nullptr;
    int r = ::getaddrinfo(name, nullptr, &hints, &res);
    if (r != 0) return ws_code_eai(r);
    for (struct addrinfo *p = res; p != nullptr; p = p->ai_next) {
        // Taken from the first record that carries one; the resolver does not repeat it on later
        // records.
        if (canon != nullptr && canon->empty() && p->ai_canonname != nullptr) *canon = p->ai_canonname;
        HostAddr a;
        memset(&a, 0, sizeof a);
        if (p->ai_family == AF_INET) {
            a.family = AF_INET;
            memcpy(a.bytes, &((struct sockaddr_in *)p->ai_addr)->sin_addr, 4);
        } else if (p->ai_family == AF_INET6 && ipv6_usable()) {
            a.family = AF_INET6;
            auto *s6 = (struct sockaddr_in6 *)p->ai_addr;
            memcpy(a.bytes, &s6->sin6_addr, 16);
            a.scope = s6->sin6_scope_id;
        } else {
            continue;
        }
        bool dup = false;
        // Drops repeated addresses and keeps the resolver's order. The comparison covers 16 bytes
        // for IPv4 too, which works because the record was cleared first.
        for (auto &o : *out)
            if (o.family == a.family && memcmp(o.bytes, a.bytes, 16) == 0 && o.scope == a.scope) dup = true;
        if (!dup) out->push_back(a);
    }
    ::freeaddrinfo(res);
    // The lookup can succeed and still leave nothing, for example when it found IPv6 addresses
    // alone on a host where ipv6_usable() is false.
    return out->empty() ? WSANO_DATA : 0;
}

/* The name of an address from the hosts file, else the host's resolver
** (host family); 0 or the Winsock code. */
int name_of_addr(const HostAddr &a, std::string *name, std::vector<std::string> *aliases)
{
    std::vector<std::string> names;
    // The hosts file has the first word, and its line also supplies the aliases. A resolver answer
    // comes without aliases, so the list is emptied in that case.
    if (hosts_by_addr(a.family, a.bytes, &names)) {
        *name = names[0];
        if (aliases != nullptr) aliases->assign(names.begin() + 1, names.end());
        return 0;
    }
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t sl;
    if (a.family == AF_INET) {
        auto *s = (struct sockaddr_in *)&ss;
        s->sin_family = AF_INET;
        memcpy(&s->sin_addr, a.bytes, 4);
        sl = sizeof *s;
    } else {
        auto *s = (struct sockaddr_in6 *)&ss;
        s->sin6_family = AF_INET6;
        memcpy(&s->sin6_addr, a.bytes, 16);
        s->sin6_scope_id = a.scope;
        sl = sizeof *s;
    }
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes a missing name an error. Otherwise the host would return the address as
    // text and callers would take it for a name.
    int r = ::getnameinfo((struct sockaddr *)&ss, sl, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (r != 0) return ws_code_eai(r);
    *name = host;
    if (aliases != nullptr) aliases->clear();
    return 0;
}

std::string numeric_text(const HostAddr &a)
{
    char buf[INET6_ADDRSTRLEN + 16];
    inet_ntop(a.family, a.bytes, buf, sizeof buf);
    std::string t = buf;
    // Adds the scope as a decimal suffix: scope 3 gives "%3". parse_literal reads the same form,
    // so the text can be turned back into the address.
    if (a.family == AF_INET6 && a.scope != 0) t += "%" + std::to_string(a.scope);
    return t;
}

bool all_digits(const char *s)
{
    // An empty text is not a number. WSAStringToAddressA relies on this to refuse a port that is
    // missing after its colon.
    if (*s == '\0') return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

/* Waits (without a limit) for a blocking connect interrupted by a signal
** to finish; the host errno of its outcome. */
int finish_interrupted_connect(int fd)
{
    // The host carries on with an interrupted connect by itself, and a second connect call would
    // answer that one is already under way. Waiting until the socket is writable and then reading
    // SO_ERROR gives the real outcome.
    for (;;) {
        struct pollfd p = {fd, POLLOUT, 0};
        int r = poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        int err = 0;
        socklen_t l = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) != 0) return errno;
        return err;
    }
}

/* Winsock leaves the C runtime's errno alone: every call puts back the
** errno it found, whatever the host calls inside stored there. */
struct ErrnoKeep {
    // Captured on construction, so the object is declared first in a call, before any host
    // function can change errno.
    int saved = errno;
    // Runs after the return value has been computed, so an expression such as fail(ws_code(errno))
    // still sees the host's error.
    ~ErrnoKeep() { errno = saved; }
};

int64_t now_ms()
{
    // A monotonic clock, so that setting the system time does not shorten or stretch a wait in
    // plat_ws_select.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

/* ================= the Windows interface ================= */

namespace plat_ws {

extern "C" int WSAStartup(WORD version, LPWSADATA data)
{
    ErrnoKeep keep;
    // The major number is in the low byte: 0x0101 asks for 1.1 and is granted as it is, while
    // 0x0302 asks for 2.3 and is brought down to 2.2.
    BYTE major = (BYTE)(version & 0xff), minor = (BYTE)(version >> 8);
    // Errors are returned directly and the last error stays as it was, because WSAGetLastError is
    // not available to a program before a successful start-up.
    if (major < 1) return WSAVERNOTSUPPORTED;
    if (data == nullptr) return WSAEFAULT;
    WORD granted = version;
    if (major > 2 || (major == 2 && minor > 2)) granted = k_highest_version;
    memset(data, 0, sizeof *data);
    data->wVersion = granted;
    data->wHighVersion = k_highest_version;
    snprintf(data->szDescription, sizeof data->szDescription, "WinSock 2.0");
    snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    std::lock_guard<std::mutex> g(start_lock);
    // Reached after all checks, so a refused start-up does not count. Each successful call needs a
    // WSACleanup of its own.
    start_count++;
    return 0;
}

extern "C" int WSACleanup(void)
{
    ErrnoKeep keep;
    std::lock_guard<std::mutex> g(start_lock);
    // Keeps the count from going below 0, which would make a later WSAStartup appear to have no
    // effect.
    if (start_count <= 0) return fail(WSANOTINITIALISED);
    start_count--;
    return 0;
}

// Winsock and the other platform calls share one error cell. A caller has to read a socket error
// before it makes any call that may set the last error.
extern "C" int WSAGetLastError(void) { return (int)GetLastError(); }

extern "C" void WSASetLastError(int code) { SetLastError((DWORD)code); }

extern "C" SOCKET plat_ws_socket(int af, int type, int protocol)
{
    ErrnoKeep keep;
    if (!started()) return (fail(WSANOTINITIALISED), k_invalid_socket);
    int hfam, htype;
    if (af == OS_AF_INET) {
        hfam = AF_INET;
    } else if (af == OS_AF_INET6 && ipv6_usable()) {
        hfam = AF_INET6;
    } else {
        return (fail(WSAEAFNOSUPPORT), k_invalid_socket);
    }
    if (type == OS_SOCK_STREAM) {
        htype = SOCK_STREAM;
    } else if (type == OS_SOCK_DGRAM) {
        htype = SOCK_DGRAM;
    } else {
        return (fail(WSAESOCKTNOSUPPORT), k_invalid_socket);
    }
    // Protocol 0 leaves the choice to the socket type. A named protocol has to fit the type, so
    // TCP with a datagram socket gives WSAEPROTOTYPE; after these tests the host can be given 0.
    if (protocol != 0 && protocol != OS_IPPROTO_TCP && protocol != OS_IPPROTO_UDP)
        return (fail(WSAEPROTONOSUPPORT), k_invalid_socket);
    if ((protocol == OS_IPPROTO_TCP && htype != SOCK_STREAM) ||
        (protocol == OS_IPPROTO_UDP && htype != SOCK_DGRAM))
        return (fail(WSAEPROTOTYPE), k_invalid_socket);
    int fd = ::socket(hfam, htype, 0);
    if (fd >= 0) fd = move_above_2(fd);
    if (fd < 0) return (fail(ws_code(errno)), k_invalid_socket);
    if (hfam == AF_INET6) {
        int on = 1;
        // Windows makes IPv6 sockets IPv6-only by default, while the host's default usually takes
        // IPv4 as well. Without this, separate IPv4 and IPv6 listeners on one port could collide.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    // The number may have belonged to a socket that was closed by other means and left an entry
    // behind.
    drop_state(fd);
    return (SOCKET)fd;
}

/* A lingering close (SO_LINGER on with a time) waits, on Windows, while sent
** data is still unacknowledged. The host's close waits besides for the
** acknowledgement of its FIN, which a peer that has not closed its own end
** holds back for its delayed-acknowledgement timer (40 ms on loopback). On a
** socket shut down for sending, where no byte can be queued any more by this
** or another holder of the socket, and whose send queue counts only the FIN's
** one sequence number or nothing (every byte of data acknowledged), the linger
** is lifted before the close, which then returns at once while the host ends
** the connection with the same segments. Otherwise, or with any answer in
** doubt, the close lingers as before. */
namespace {
void lift_linger_when_delivered(int fd)
{
    if (!get_state(fd).shut_send) return;
    ::linger hl;
    socklen_t l = sizeof hl;
    // A linger of 0 seconds asks for an abortive close that discards unsent data, so it has to
    // stay in force. With linger off there is nothing to lift.
    if (::getsockopt(fd, SOL_SOCKET, SO_LINGER, &hl, &l) != 0 || hl.l_onoff == 0 || hl.l_linger == 0)
        return;
    int unacked = -1;
    // SIOCOUTQ gives the number of unacknowledged units. 2 or more means that data is still on its
    // way, and the close must go on waiting for it.
    if (ioctl(fd, SIOCOUTQ, &unacked) != 0 || unacked < 0 || unacked > 1) return;
    ::linger off = {0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
}
} // namespace

extern "C" int closesocket(SOCKET s)
{
    ErrnoKeep keep;
    int fd;
    if (!enter(s, &fd)) return k_socket_error;
    lift_linger_when_delivered(fd);
    // Before close, because afterwards another thread may receive the same number for a new
    // socket, and a late removal would wipe out that socket's state.
    drop_state(fd);
    // On Linux the descriptor is already released when close reports EINTR. Trying again could
    // close a socket that another thread has just opened.
    if (close(fd) != 0 && errno != EINTR) return fail(ws_code(errno));
    return 0;
}

extern "C" int plat_ws_bind(SOCKET s, const struct sockaddr *name, int namelen)
{
    ErrnoKeep keep;
    int fd;
    if (!enter(s, &fd)) return k_socket_error;
    struct ::sockaddr_storage ha;
    socklen_t hl;
    int code = to_host_addr(name, namelen, &ha, &hl);
    if (code != 0) return fail(code);
    if (::bind(fd, (struct ::sockaddr *)&ha, hl) != 0) return fail(ws_code(errno));
    return 0;
}

extern "C" int plat_ws_listen(SOCKET s, int backlog)
{
    ErrnoKeep keep;
    int fd;
    if (!enter(s, &fd)) return k_socket_error;
    /* Windows refuses to listen on a socket that was never bound. */
    struct ::sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    if (::getsockname(fd, (struct ::sockaddr *)&ss, &sl) != 0) return fail(ws_code(errno));
    uint16_t port = ss.ss_family == AF_INET6 ? ((struct ::sockaddr_in6 *)&ss)->sin6_port
                                             : ((struct ::sockaddr_in *)&ss)->sin_port;
    // The port is compared with 0, which is the same in either byte order, so no conversion is
    // needed.
    if (port == 0) return fail(WSAEINVAL);
    // The backlog is held between 0 and the host's SOMAXCONN: -1 becomes 0, and a very large
    // Windows value becomes the host's limit.
    if (backlog < 0) backlog = 0;
    if (backlog > SOMAXCONN) backlog = SOMAXCONN;
    if (::listen(fd, backlog) != 0) return fail(ws_code(errno));
    return 0;
}

extern "C" SOCKET plat_ws_accept(SOCKET s, struct sockaddr *addr, int *addrlen)
{
    ErrnoKeep keep;
    int fd;
    if (!enter(s, &fd)) return k_invalid_socket;
    if (addr != nullptr) {
        int need = windows_addr_size(host_family(fd));
        // Checked before accepting. A connection taken first would have nowhere to report its
        // address and would have to be thrown away.
        if (addrlen == nullptr || *addrlen < need) return (fail(WSAEFAULT), k_invalid_socket);
    }
    // On Windows an accepted socket takes over the listener's non-blocking mode. The host does not
    // pass it on, so it is requested explicitly.
    int flags = is_nonblocking(fd) ? SOCK_NONBLOCK : 0;
    struct ::sockaddr_storage ss;
    socklen_t sl;
    int nfd;
    do {
        // Set again for each attempt, since the call uses it both for the space available and for
        // the length written.
        sl = sizeof ss;
        nfd = accept4(fd, (struct ::sockaddr *)&ss, &sl, flags);
    } while (nfd < 0 && errno == EINTR);
    if (nfd >= 0) nfd = move_above_2(nfd);
    if (nfd < 0) return (fail(ws_code(errno)), k_invalid_socket);
    // The new socket may carry the number of an earlier one, whose state must not apply to it.
    drop_state(nfd);
    // The result needs no check, because the size of *addrlen was tested against the listener's
    // family above.
    if (addr != nullptr) from_host_addr((struct ::sockaddr *)&ss, addr, addrlen);
    return (SOCKET)nfd;
}

extern "C" int plat_ws_connect(SOCKET s, const struct sockaddr *name, int namelen)
{
    ErrnoKeep keep;
    int fd;
    if (!enter(s, &fd)) return k_socket_error;
    struct ::sockaddr_storage ha;
    socklen_t hl;
    int code = to_host_addr(name, namelen, &ha, &hl);
    if (code != 0) return fail(code);
    // The host would take the "any" address as a way to reach itself; Windows refuses it as a
    // destination.
    if (host_addr_is_any(&ha)) return fail(WSAEADDRNOTAVAIL);
    SockState st = get_state(fd);
    if (!is_nonblocking(fd)) {
        int e = 0;
        if (::connect(fd, (struct ::sockaddr *)&ha, hl) != 0) {
            e = errno;
            if (e == EINTR) e = finish_interrupted_connect(fd);
        }
        // The outcome of a blocking connect is returned right here, so no pending or failed state
        // is kept. This also clears a failure left from an earlier attempt, while shut_send stays
        // as it was.
        st.connect = CONN_NONE;
        put_state(fd, st);
        return e == 0 ? 0 : fail(ws_code(e));
    }
    // Needed for a repeated call: after a connect that was under way has succeeded, the host may
    // answer the next call with 0. The caller, polling by calling again, then gets WSAEISCONN and
    // not another "would block".
    bool was_pending = st.connect == CONN_PENDING;
    int r = ::connect(fd, (struct ::sockaddr *)&ha, hl);
    int e = r == 0 ? 0 : errno;
    switch (e) {
    case 0:
        /* Connected at once; Windows still answers "would block" the first
        ** time and shows the connection in the write set. */
        st.connect = CONN_NONE;
        put_state(fd, st);
        return fail(was_pending ? WSAEISCONN : WSAEWOULDBLOCK);
    case EINPROGRESS:
    case EINTR:
        // An interrupted connect also goes on in the background, so it is recorded like one in
        // progress. settle or plat_ws_select later finds out how it ended.
        st.connect = CONN_PENDING;
        put_state(fd, st);
        return fail(WSAEWOULDBLOCK);
    case EALREADY:
        // The first attempt is still running, so its pending state is left alone.
        return fail(WSAEALREADY);
    case ECONNREFUSED:
    case ETIMEDOUT:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ECONNRESET:
        /* Failed at once: Windows reports it later, through select's
        ** exception set and SO_ERROR. */
        st.connect = CONN_FAILED;
        st.connect_error = ws_code(e);
        put_state(fd, st);
        return fail(WSAEWOULDBLOCK);
    default:
        // Errors outside the list above concern the call itself and are reported at once. The
        // stored state does not change.
        return fail(ws_code(e));
    }
}

extern "C" int plat_ws_send(SOCKET s, const char *buf, int len, int flags)
{
    ErrnoKeep keep;
    int fd;
    if (!enter_io(s, &fd)) return k_socket_error;
    if (len < 0) return fail(WSAEINVAL);
    if (buf == nullptr && len > 0) return fail(WSAEFAULT);
    // Unsupported flags are refused openly instead of being dropped, because the caller would
    // otherwise rely on an effect that does not happen.
    if ((flags & ~(OS_MSG_OOB | OS_MSG_DONTROUTE)) != 0) return fail(WSAEOPNOTSUPP);
    // Without this flag, writing to a connection the peer has closed would raise SIGPIPE, whose
    // default action ends the process.
    int hflags = MSG_NOSIGNAL;
    if (flags & OS_MSG_OOB) hflags |= MSG_OOB;
    if (flags & OS_MSG_DONTROUTE) hflags |= MSG_DONTROUTE;
    // Settles a connect that has finished since the last call, so a program may send without going
    // through select first. While it is pending, or after it failed, the answer is WSAENOTCONN.
    SockState st = settle(fd);
    if (st.connect != CONN_NONE) return fail(WSAENOTCONN);
    ssize_t n;
    // A signal that arrives before any byte was taken is not reported to the caller; the send
    // starts again. A partial send comes back as a count below len.
    do {
        n = ::send(fd, buf, (size_t)len, hflags);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return (int)n;
    int e = errno;
    // On a blocking socket the host gives this error when the time set with SO_SNDTIMEO runs out,
    // hence the two different codes.
    if (e == EAGAIN) return fail(is_nonblocking(fd) ? WSAEWOULDBLOCK : WSAETIMEDOUT);
    // EPIPE has two causes that the host does not tell apart: this side shut the socket for
    // sending, which shut_send records, or the peer ended the connection.
    if (e == EPIPE) return fail(st.shut_send ? WSAESHUTDOWN : WSAECONNRESET);
    return fail(ws_code(e));
}

extern "C" int plat_ws_recv(SOCKET s, char *buf, int len, int flags)
{
    ErrnoKeep keep;
    int fd;
    if (!enter_io(s, &fd)) return k_socket_error;
    if (len < 0) return fail(WSAEINVAL);
    if (buf == nullptr && len > 0) return fail(WSAEFAULT);
    if ((flags & ~(OS_MSG_OOB | OS_MSG_PEEK | OS_MSG_WAITALL)) != 0) return fail(WSAEOPNOTSUPP);
    int hflags = 0;
    if (flags & OS_MSG_OOB) hflags |= MSG_OOB;
    if (flags & OS_MSG_PEEK) hflags |= MSG_PEEK;
    if (flags & OS_MSG_WAITALL) hflags |= MSG_WAITALL;
    // As in plat_ws_send, this settles a finished connect first. A failed one gives WSAENOTCONN
    // here, and its own code can be read through SO_ERROR.
    if (settle(fd).connect != CONN_NONE) return fail(WSAENOTCONN);
    ssize_t n;
    do {
        n = ::recv(fd, buf, (size_t)len, hflags);
    } while (n < 0 && errno == EINTR);
    // A result of 0 means that the peer has closed its sending side, or that len was 0. It is
    // passed on as it is.
    if (n >= 0) return (int)n;
    int e = errno;
    // On a blocking socket this is the expiry of SO_RCVTIMEO.
    if (e == EAGAIN) return fail(is_nonblocking(fd) ? WSAEWOULDBLOCK : WSAETIMEDOUT);
    /* No urgent byte waiting: Windows answers "would block". */
    if (e == EINVAL && (flags & OS_MSG_OOB)) return fail(WSAEWOULDBLOCK);
    return fail(ws_code(e));
}

extern "C" int plat_ws_shutdown(SOCKET s, int how)
{
    ErrnoKeep keep;
    int fd;
    if (!enter(s, &fd)) return k_socket_error;
    int hhow;
    if (how == OS_SD_RECEIVE)
        hhow = SHUT_RD;
    else if (how == OS_SD_SEND)
        hhow = SHUT_WR;
    else if (how == OS_SD_BOTH)
        hhow = SHUT_RDWR;
    else
        return fail(WSAEINVAL);
    if (::shutdown(fd, hhow) != 0) return fail(ws_code(errno));
    // Recorded after the host has agreed, and not for a receive-only shutdown, since the mark
    // changes how a later send failure is named and how closesocket treats the linger.
    if (how != OS_SD_RECEIVE) {
        SockState st = get_state(fd);
        st.shut_send = true;
        put_state(fd, st);
    }
    return 0;
}

extern "C" int plat_ws_fd_isset(SOCKET s, struct plat_ws_fd_set *set)
{
    ErrnoKeep keep;
    if (set == nullptr) return 0;
    // The count comes from the caller, so it is limited to the array's size before it is used as a
    // bound.
    uint32_t n = set->fd_count < OS_FD_SETSIZE ? set->fd_count : OS_FD_SETSIZE;
    for (uint32_t i = 0; i < n; i++)
        if (set->fd_array[i] == s) return 1;
    return 0;
}

extern "C" int plat_ws_select(int nfds, struct plat_ws_fd_set *readfds, struct plat_ws_fd_set *writefds,
                              struct plat_ws_fd_set *exceptfds, const struct plat_ws_timeval *timeout)
{
    ErrnoKeep keep;
    (void)nfds; /* ignored, as on Windows */
    if (!started()) return fail(WSANOTINITIALISED);
    // The position in this array is used throughout the call: 0 read, 1 write, 2 exception. It
    // also indexes want and ready in Entry.
    struct plat_ws_fd_set *sets[3] = {readfds, writefds, exceptfds};
    uint32_t total = 0;
    for (auto *set : sets) {
        if (set == nullptr) continue;
        if (set->fd_count > OS_FD_SETSIZE) return fail(WSAEINVAL);
        total += set->fd_count;
    }
    // With no socket at all the call fails at once, even with a time-out, so it cannot be used as
    // a sleep.
    if (total == 0) return fail(WSAEINVAL);
    if (timeout != nullptr && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return fail(WSAEINVAL);

    struct Entry {
        int fd;
        bool want[3];
        bool ready[3];
    };
    // One entry per descriptor, however many sets name it. A pending connect is then settled once
    // per round and all three sets see the same result.
    std::vector<Entry> entries;
    for (int k = 0; k < 3; k++) {
        if (sets[k] == nullptr) continue;
        for (uint32_t i = 0; i < sets[k]->fd_count; i++) {
            int fd;
            // One bad socket fails the whole call. This happens before the sets are rewritten, so
            // the caller still has them as they were.
            if (!sock_fd(sets[k]->fd_array[i], &fd)) return k_socket_error;
            Entry *e = nullptr;
            // A plain search, which does for the limited number of sockets that the sets can hold.
            // The pointer is used before the next push_back, which could move the entries.
            for (auto &x : entries)
                if (x.fd == fd) e = &x;
            if (e == nullptr) {
                entries.push_back({fd, {false, false, false}, {false, false, false}});
                e = &entries.back();
            }
            e->want[k] = true;
        }
    }

    // -1 stands for no limit. Microseconds are rounded up, so 1 becomes 1 ms and 1500 become 2 ms;
    // rounding down would turn a short wait into none.
    int64_t wait_ms = -1;
    if (timeout != nullptr)
        wait_ms = (int64_t)timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000;
    // A fixed end time, so rounds repeated after a signal or a settled connect do not start the
    // wait again. It is not used when there is no limit.
    int64_t deadline = wait_ms < 0 ? 0 : now_ms() + wait_ms;
    std::vector<struct pollfd> pfds(entries.size());
    /* Each round either returns, times out, or settles at least one pending
    ** connect, so the loop is bounded by the number of sockets plus the
    ** signals that interrupt the wait. */
    for (;;) {
        int ready = 0;
        for (size_t i = 0; i < entries.size(); i++) {
            Entry &e = entries[i];
            SockState st = get_state(e.fd);
            short ev = 0;
            if (st.connect == CONN_PENDING) {
                // Watched even when the caller asked for reading or exceptions alone, because this
                // is how the end of a connect is noticed.
                ev = POLLOUT;
            } else if (st.connect == CONN_FAILED) {
                /* A failed connect shows only in the exception set. */
                if (e.want[2]) ready++;
            } else {
                if (e.want[0]) ev |= POLLIN;
                if (e.want[1]) ev |= POLLOUT;
                if (e.want[2]) ev |= POLLPRI;
            }
            // poll skips a negative descriptor and sets its revents to 0. That happens for failed
            // connects, whose state is already known and which would otherwise wake the wait again
            // and again.
            pfds[i] = {ev == 0 ? -1 : e.fd, ev, 0};
        }
        int ms;
        // Something can be reported already, so poll just collects what else is ready and does not
        // wait.
        if (ready > 0) {
            ms = 0;
        } else if (wait_ms < 0) {
            ms = -1;
        } else {
            // With a deadline of 5000 and the clock at 4200, 800 ms remain. A wait longer than
            // poll's int can hold is cut to INT_MAX and carried on in the next round.
            int64_t left = deadline - now_ms();
            ms = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : (int)left);
        }
        int r = poll(pfds.data(), (nfds_t)pfds.size(), ms);
        // The next round computes the time left anew, so signals do not lengthen the wait.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fail(ws_code(errno));

        bool settled = false;
        int count = 0;
        for (size_t i = 0; i < entries.size(); i++) {
            Entry &e = entries[i];
            short rev = pfds[i].revents;
            // The descriptor was closed after the entry test above, for instance by another
            // thread.
            if (rev & POLLNVAL) return fail(WSAENOTSOCK);
            SockState st = get_state(e.fd);
            e.ready[0] = e.ready[1] = e.ready[2] = false;
            if (st.connect == CONN_PENDING) {
                if (rev & (POLLOUT | POLLERR | POLLHUP)) {
                    int err = 0;
                    socklen_t l = sizeof err;
                    // The host clears the error when it is read, so it is stored at once for the
                    // exception set and for a later SO_ERROR query.
                    if (getsockopt(e.fd, SOL_SOCKET, SO_ERROR, &err, &l) != 0) err = errno;
                    st.connect = err == 0 ? CONN_NONE : CONN_FAILED;
                    st.connect_error = ws_code(err);
                    put_state(e.fd, st);
                    settled = true;
                }
                // Not counted in this round, whether it has ended or not: its events answered a
                // question about connecting, not the one the caller asked.
                continue;
            }
            if (st.connect == CONN_FAILED) {
                // Read and write stay false, so a failed connect cannot be mistaken for a
                // connected socket that is ready.
                e.ready[2] = e.want[2];
            } else {
                // A hang-up or error counts as readable and writable, because the next recv or
                // send will then return at once and show what happened.
                e.ready[0] = e.want[0] && (rev & (POLLIN | POLLHUP | POLLERR)) != 0;
                e.ready[1] = e.want[1] && (rev & (POLLOUT | POLLHUP | POLLERR)) != 0;
                e.ready[2] = e.want[2] && (rev & POLLPRI) != 0;
            }
            // Sums over the sets, so a socket that is both readable and writable adds 2.
            count += e.ready[0] + e.ready[1] + e.ready[2];
        }
        // Another round asks poll for the events the caller wants on the socket, now that it is
        // connected or failed. Returning here would report nothing for it.
        if (settled) continue;
        bool timed_out = wait_ms >= 0 && now_ms() >= deadline;
        if (count > 0 || timed_out || (r == 0 && ms == 0)) {
            for (int k = 0; k < 3; k++) {
                if (sets[k] == nullptr) continue;
                // Ready sockets are moved to the front in their old order. out cannot pass i, so
                // no entry is overwritten before it has been read. On a time-out the sets end up
                // empty.
                uint32_t out = 0;
                for (uint32_t i = 0; i < sets[k]->fd_count; i++) {
                    SOCKET s = sets[k]->fd_array[i];
                    for (auto &e : entries)
                        if ((SOCKET)e.fd == s && e.ready[k]) {
                            sets[k]->fd_array[out++] = s;
                            break;
                        }
                }
                sets[k]->fd_count = out;
            }
            return count;
        }
    }
}

extern "C" int plat_ws_setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen)
{
    ErrnoKeep keep;
    int fd;
    if (!enter(s, &fd)) return k_socket_error;
    if (optval == nullptr) return fail(WSAEFAULT);
    int hlevel, hname;
    int ival = 0;
    if (level == OS_SOL_SOCKET && optname == OS_SO_LINGER) {
        // Handled apart from the other options because its value is a record whose fields differ
        // in width from the host's, not a 32-bit number.
        if (optlen < (int)sizeof(linger)) return fail(WSAEFAULT);
        linger wl;
        memcpy(&wl, optval, sizeof wl);
        ::linger hl = {wl.l_onoff != 0, wl.l_linger};
        if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hl, sizeof hl) != 0) return fail(ws_code(errno));
        return 0;
    }
    if (optlen < (int)sizeof(int32_t)) return fail(WSAEFAULT);
    memcpy(&ival, optval, sizeof ival);
    if (level == OS_SOL_SOCKET && (optname == OS_SO_SNDTIMEO || optname == OS_SO_RCVTIMEO)) {
        // Windows passes these time-outs as milliseconds, the host wants a timeval: 1500 becomes 1
        // second and 500000 microseconds. 0 means no limit on both sides.
        DWORD ms = (DWORD)ival;
        struct ::timeval tv = {(time_t)(ms / 1000), (suseconds_t)((ms % 1000) * 1000)};
        int hn = optname == OS_SO_SNDTIMEO ? SO_SNDTIMEO : SO_RCVTIMEO;
        if (::setsockopt(fd, SOL_SOCKET, hn, &tv, sizeof tv) != 0) return fail(ws_code(errno));
        return 0;
    }
    // The tables from here on are a list of what is supported. An unknown option of a known level
    // gives WSAENOPROTOOPT, an unknown level WSAEINVAL.
    if (level == OS_SOL_SOCKET) {
        hlevel = SOL_SOCKET;
        switch (optname) {
        case OS_SO_REUSEADDR: hname = SO_REUSEADDR; break;
        case OS_SO_KEEPALIVE: hname = SO_KEEPALIVE; break;
        case OS_SO_OOBINLINE: hname = SO_OOBINLINE; break;
        case OS_SO_SNDBUF: hname = SO_SNDBUF; break;
        case OS_SO_RCVBUF: hname = SO_RCVBUF; break;
        default: return fail(WSAENOPROTOOPT);
        }
    } else if (level == OS_IPPROTO_TCP) {
        hlevel = IPPROTO_TCP;
        if (optname != OS_TCP_NODELAY) return fail(WSAENOPROTOOPT);
        hname = TCP_NODELAY;
    } else if (level == OS_IPPROTO_IPV6) {
        hlevel = IPPROTO_IPV6;
        if (optname != OS_IPV6_V6ONLY) return fail(WSAENOPROTOOPT);
        hname = IPV6_V6ONLY;
    } else {
        return fail(WSAEINVAL);
    }
    // The remaining options are switches, where any non-zero value means on. The two buffer sizes
    // are real numbers and pass unchanged.
    if (hname != SO_SNDBUF && hname != SO_RCVBUF) ival = ival != 0;
    if (::setsockopt(fd, hlevel, hname, &ival, sizeof ival) != 0) return fail(ws_code(errno));
    return 0;
}

extern "C" int plat_ws_getsockopt(SOCKET s, int level, int optname, char *optval, int *optlen)
{
    ErrnoKeep keep;
    int fd;
    if (!enter(s, &fd)) return k_socket_error;
    if (optval == nullptr || optlen == nullptr) return fail(WSAEFAULT);
    if (level == OS_SOL_SOCKET && optname == OS_SO_LINGER) {
        if (*optlen < (int)sizeof(linger)) return fail(WSAEFAULT);
        ::linger hl;
        socklen_t l = sizeof hl;
        if (::getsockopt(fd, SOL_SOCKET, SO_LINGER, &hl, &l) != 0) return fail(ws_code(errno));
        // The Windows record holds 16-bit fields, so the host's int values are converted to that
        // width.
        linger wl = {(uint16_t)(hl.l_onoff != 0), (uint16_t)hl.l_linger};
        memcpy(optval, &wl, sizeof wl);
        *optlen = (int)sizeof wl;
        return 0;
    }
    // The remaining options are all returned as 32 bits, so one length test serves for them.
    if (*optlen < (int)sizeof(int32_t)) return fail(WSAEFAULT);
    int32_t out = 0;
    if (level == OS_SOL_SOCKET && (optname == OS_SO_SNDTIMEO || optname == OS_SO_RCVTIMEO)) {
        struct ::timeval tv;
        socklen_t l = sizeof tv;
        int hn = optname == OS_SO_SNDTIMEO ? SO_SNDTIMEO : SO_RCVTIMEO;
        if (::getsockopt(fd, SOL_SOCKET, hn, &tv, &l) != 0) return fail(ws_code(errno));
        // The reverse of setsockopt: 1 second and 500000 microseconds come back as 1500.
        out = (int32_t)(DWORD)(tv.tv_sec * 1000 + tv.tv_usec / 1000);
    } else if (level == OS_SOL_SOCKET && optname == OS_SO_ERROR) {
        SockState st = settle(fd);
        // The host gave up its error when settle or select read it, so the answer comes from the
        // stored state. It stays there, and asking again gives the same code.
        if (st.connect == CONN_FAILED) {
            out = st.connect_error;
        } else {
            int err = 0;
            socklen_t l = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) != 0) return fail(ws_code(errno));
            out = ws_code(err);
        }
    } else if (level == OS_SOL_SOCKET && optname == OS_SO_TYPE) {
        int t = 0;
        socklen_t l = sizeof t;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &t, &l) != 0) return fail(ws_code(errno));
        // Translated back to the Windows numbers, as plat_ws_socket does in the other direction. A
        // type with no counterpart is returned as the host gave it.
        out = t == SOCK_STREAM ? OS_SOCK_STREAM : t == SOCK_DGRAM ? OS_SOCK_DGRAM : t;
    } else {
        int hlevel, hname;
        if (level == OS_SOL_SOCKET) {
            hlevel = SOL_SOCKET;
            switch (optname) {
            case OS_SO_REUSEADDR: hname = SO_REUSEADDR; break;
            case OS_SO_KEEPALIVE: hname = SO_KEEPALIVE; break;
            case OS_SO_OOBINLINE: hname = SO_OOBINLINE; break;
            case OS_SO_SNDBUF: hname = SO_SNDBUF; break;
            case OS_SO_RCVBUF: hname = SO_RCVBUF; break;
            default: return fail(WSAENOPROTOOPT);
            }
        } else if (level == OS_IPPROTO_TCP && optname == OS_TCP_NODELAY) {
            hlevel = IPPROTO_TCP;
            hname = TCP_NODELAY;
        } else if (level == OS_IPPROTO_IPV6 && optname == OS_IPV6_V6ONLY) {
            hlevel = IPPROTO_IPV6;
            hname = IPV6_V6ONLY;
        } else if (level == OS_IPPROTO_TCP || level == OS_IPPROTO_IPV6) {
            return fail(WSAENOPROTOOPT);
        } else {
            return fail(WSAEINVAL);
        }
        int v = 0;
        socklen_t l = sizeof v;
        if (::getsockopt(fd, hlevel, hname, &v, &l) != 0) return fail(ws_code(errno));
        out = v;
    }
    // Copied byte by byte, since the caller's char buffer need not be aligned for a 32-bit value.
    memcpy(optval, &out, sizeof out);
    *optlen = (int)sizeof out;
    return 0;
}

extern "C" int ioctlsocket(SOCKET s, LONG cmd, ULONG *argp)
{
    ErrnoKeep keep;
    int fd;
    if (!enter(s, &fd)) return k_socket_error;
    if (cmd != OS_FIONBIO && cmd != OS_FIONREAD && cmd != OS_SIOCATMARK) return fail(WSAEINVAL);
    if (argp == nullptr) return fail(WSAEFAULT);
    if (cmd == OS_FIONBIO) {
        // The flags are read first so that just the non-blocking bit changes and the others
        // survive.
        int fl = fcntl(fd, F_GETFL);
        if (fl < 0) return fail(ws_code(errno));
        fl = *argp != 0 ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
        if (fcntl(fd, F_SETFL, fl) != 0) return fail(ws_code(errno));
        return 0;
    }
    if (cmd == OS_FIONREAD) {
        int n = 0;
        if (ioctl(fd, FIONREAD, &n) != 0) return fail(ws_code(errno));
        *argp = (ULONG)n;
        return 0;
    }
    // What is left is OS_SIOCATMARK, whose sense is the reverse of what one may expect: FALSE
    // while urgent data is waiting, TRUE when there is none. The time-out of 0 keeps the query
    // from waiting.
    struct pollfd p = {fd, POLLPRI, 0};
    int r = poll(&p, 1, 0);
    if (r < 0) return fail(ws_code(errno));
    *argp = (r > 0 && (p.revents & POLLPRI)) ? FALSE : TRUE;
    return 0;
}

extern "C" int plat_ws_getsockname(SOCKET s, struct sockaddr *name, int *namelen)
{
    ErrnoKeep keep;
    int fd;
    if (!enter(s, &fd)) return k_socket_error;
    struct ::sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    if (::getsockname(fd, (struct ::sockaddr *)&ss, &sl) != 0) return fail(ws_code(errno));
    uint16_t port = ss.ss_family == AF_INET6 ? ((struct ::sockaddr_in6 *)&ss)->sin6_port
                                             : ((struct ::sockaddr_in *)&ss)->sin_port;
    // Both conditions are needed: a socket bound to the "any" address with a port is bound, and
    // has a name to return.
    if (port == 0 && host_addr_is_any(&ss)) return fail(WSAEINVAL); /* never bound */
    int code = from_host_addr((struct ::sockaddr *)&ss, name, namelen);
    return code == 0 ? 0 : fail(code);
}

extern "C" int plat_ws_getpeername(SOCKET s, struct sockaddr *name, int *namelen)
{
    ErrnoKeep keep;
    int fd;
    if (!enter(s, &fd)) return k_socket_error;
    // Without this a finished connect might still be marked pending, or a failed one might be left
    // to the host's own answer.
    if (settle(fd).connect != CONN_NONE) return fail(WSAENOTCONN);
    struct ::sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    if (::getpeername(fd, (struct ::sockaddr *)&ss, &sl) != 0) return fail(ws_code(errno));
    int code = from_host_addr((struct ::sockaddr *)&ss, name, namelen);
    return code == 0 ? 0 : fail(code);
}

extern "C" int plat_ws_gethostname(char *name, int namelen)
{
    ErrnoKeep keep;
    if (!started()) return fail(WSANOTINITIALISED);
    if (name == nullptr || namelen <= 0) return fail(WSAEFAULT);
    char buf[256];
    if (::gethostname(buf, sizeof buf) != 0) return fail(ws_code(errno));
    // A host name that was cut to fit may come without its terminator, so one is put in place
    // before strlen.
    buf[sizeof buf - 1] = '\0';
    size_t n = strlen(buf);
    if (n + 1 > (size_t)namelen) return fail(WSAEFAULT);
    memcpy(name, buf, n + 1);
    return 0;
}

extern "C" struct hostent *plat_ws_gethostbyname(const char *name)
{
    ErrnoKeep keep;
    if (!started()) return (fail(WSANOTINITIALISED), nullptr);
    char self[256];
    // No name means this computer. Its own name then goes through the same steps as any other, so
    // the hosts file can decide its address.
    if (name == nullptr || *name == '\0') {
        if (::gethostname(self, sizeof self) != 0) return (fail(ws_code(errno)), nullptr);
        self[sizeof self - 1] = '\0';
        name = self;
    }
    HostAddr lit;
    if (parse_literal(name, &lit)) {
        // The result of this call carries IPv4 addresses, so a numeric IPv6 text counts as not
        // found.
        if (lit.family != AF_INET) return (fail(WSAHOST_NOT_FOUND), nullptr);
        return fill_hostent(name, {}, AF_INET, {lit});
    }
    HostsAnswer h = hosts_by_name(name, AF_INET);
    if (h.known) {
        // The name is in the file, but with IPv6 addresses alone. The file's word is final, and
        // the resolver is not asked.
        if (h.addrs.empty()) return (fail(WSAHOST_NOT_FOUND), nullptr);
        return fill_hostent(h.official, h.aliases, AF_INET, h.addrs);
    }
    std::vector<HostAddr> addrs;
    std::string canon;
    int code = resolve_host(name, AF_INET, &addrs, &canon);
    if (code != 0) return (fail(code), nullptr);
    // Falls back to the name as given when the resolver supplied no canonical one.
    return fill_hostent(canon.empty() ? std::string(name) : canon, {}, AF_INET, addrs);
}

extern "C" struct hostent *plat_ws_gethostbyaddr(const char *addr, int len, int type)
{
    ErrnoKeep keep;
    if (!started()) return (fail(WSANOTINITIALISED), nullptr);
    if (addr == nullptr) return (fail(WSAEFAULT), nullptr);
    HostAddr a;
    memset(&a, 0, sizeof a);
    if (type == OS_AF_INET) {
        // A longer length is accepted; just the first 4 or 16 bytes are read.
        if (len < 4) return (fail(WSAEFAULT), nullptr);
        a.family = AF_INET;
        memcpy(a.bytes, addr, 4);
    } else if (type == OS_AF_INET6) {
        if (len < 16) return (fail(WSAEFAULT), nullptr);
        a.family = AF_INET6;
        memcpy(a.bytes, addr, 16);
    } else {
        return (fail(WSAEAFNOSUPPORT), nullptr);
    }
    std::string name;
    std::vector<std::string> aliases;
    int code = name_of_addr(a, &name, &aliases);
    if (code != 0) return (fail(code), nullptr);
    // The queried address is returned as the one entry of the address list, beside the name found
    // for it.
    return fill_hostent(name, aliases, a.family, {a});
}

extern "C" struct servent *plat_ws_getservbyname(const char *name, const char *proto)
{
    ErrnoKeep keep;
    if (!started()) return (fail(WSANOTINITIALISED), nullptr);
    if (name == nullptr) return (fail(WSAEFAULT), nullptr);
    ServiceLine sl;
    // The services file is the one source here. Nothing falls back to the host, so an unreadable
    // file makes each lookup end in WSANO_DATA.
    if (!service_by_name(name, proto, &sl)) return (fail(WSANO_DATA), nullptr);
    ServEntBuf &b = t_servent;
    b.name = sl.names[0];
    b.proto = sl.proto;
    b.aliases.assign(sl.names.begin() + 1, sl.names.end());
    // Rebuilt after the aliases are in place, because assigning them may have moved their
    // characters.
    b.alias_ptrs.clear();
    for (auto &a : b.aliases) b.alias_ptrs.push_back(a.data());
    b.alias_ptrs.push_back(nullptr);
    b.s.s_name = b.name.data();
    b.s.s_aliases = b.alias_ptrs.data();
    b.s.s_proto = b.proto.data();
    // Kept in network order in a signed 16-bit field. On a little-endian host port 80, 0x0050, is
    // stored as 0x5000.
    b.s.s_port = (int16_t)htons((uint16_t)sl.port);
    return &b.s;
}

extern "C" int plat_ws_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                                   struct addrinfo **res)
{
    ErrnoKeep keep;
    // Errors of this call are both the return value and the last error, hence the code written
    // twice.
    if (!started()) return (fail(WSANOTINITIALISED), WSANOTINITIALISED);
    if (res == nullptr) return (fail(WSAEINVAL), WSAEINVAL);
    *res = nullptr;
    int flags = hints ? hints->ai_flags : 0;
    int family = hints ? hints->ai_family : OS_AF_UNSPEC;
    int socktype = hints ? hints->ai_socktype : 0;
    int protocol = hints ? hints->ai_protocol : 0;
    const int known_flags = OS_AI_PASSIVE | OS_AI_CANONNAME | OS_AI_NUMERICHOST | OS_AI_NUMERICSERV |
                            0x100 /* AI_ALL */ | 0x400 /* AI_ADDRCONFIG */ | 0x800 /* AI_V4MAPPED */;
    // The last three flags in the list are accepted so that callers may pass them, but nothing
    // below acts on them. A bit outside the list is an error.
    if ((flags & ~known_flags) != 0) return (fail(WSAEINVAL), WSAEINVAL);
    int hfam;
    if (family == OS_AF_UNSPEC)
        hfam = AF_UNSPEC;
    else if (family == OS_AF_INET)
        hfam = AF_INET;
    else if (family == OS_AF_INET6 && ipv6_usable())
        hfam = AF_INET6;
    else
        return (fail(WSAEAFNOSUPPORT), WSAEAFNOSUPPORT);
    if (socktype != 0 && socktype != OS_SOCK_STREAM && socktype != OS_SOCK_DGRAM)
        return (fail(WSAESOCKTNOSUPPORT), WSAESOCKTNOSUPPORT);
    if (node == nullptr && service == nullptr) return (fail(WSAHOST_NOT_FOUND), WSAHOST_NOT_FOUND);

    int port = 0;
    if (service != nullptr && *service != '\0') {
        // A number of up to five digits and at most 65535 is used directly. "70000" fails this
        // test and goes on to be looked up as a service name. An empty service leaves port 0.
        if (all_digits(service) && strlen(service) <= 5 && atoi(service) <= 65535) {
            port = atoi(service);
        } else {
            ServiceLine sl;
            // The socket type chooses the protocol to look under. Without a type the first line
            // with that name decides, whatever its protocol.
            const char *proto = socktype == OS_SOCK_DGRAM ? "udp" : socktype == OS_SOCK_STREAM ? "tcp" : nullptr;
            if ((flags & OS_AI_NUMERICSERV) || !service_by_name(service, proto, &sl))
                return (fail(WSATYPE_NOT_FOUND), WSATYPE_NOT_FOUND);
            port = sl.port;
        }
    }

    std::vector<HostAddr> addrs;
    std::string canon;
    HostAddr lit;
    if (node == nullptr) {
        bool passive = (flags & OS_AI_PASSIVE) != 0;
        HostAddr a6, a4;
        memset(&a6, 0, sizeof a6);
        memset(&a4, 0, sizeof a4);
        a6.family = AF_INET6;
        a4.family = AF_INET;
        // For a passive call the cleared bytes already are the "any" address, fit for bind.
        // Otherwise the bytes are set to the loopback address of each family.
        if (!passive) {
            a6.bytes[15] = 1;
            a4.bytes[0] = 127;
            a4.bytes[3] = 1;
        }
        // IPv6 comes first in the list when both families are wanted.
        if ((hfam == AF_UNSPEC && ipv6_usable()) || hfam == AF_INET6) addrs.push_back(a6);
        if (hfam == AF_UNSPEC || hfam == AF_INET) addrs.push_back(a4);
    } else if (parse_literal(node, &lit)) {
        // A numeric address of the other family is not converted or looked up, and the call fails.
        if (hfam != AF_UNSPEC && lit.family != hfam) return (fail(WSAHOST_NOT_FOUND), WSAHOST_NOT_FOUND);
        if (lit.family == AF_INET6 && !ipv6_usable()) return (fail(WSAHOST_NOT_FOUND), WSAHOST_NOT_FOUND);
        addrs.push_back(lit);
        canon = node;
    } else if (flags & OS_AI_NUMERICHOST) {
        // The caller ruled out name lookups, so a text that is no address ends here without
        // reading the hosts file or asking the resolver.
        return (fail(WSAHOST_NOT_FOUND), WSAHOST_NOT_FOUND);
    } else {
        HostsAnswer h = hosts_by_name(node, hfam);
        if (h.known) {
            /* A name the hosts file holds is answered from it alone. */
            for (auto &a : h.addrs)
                if (a.family == AF_INET || ipv6_usable()) addrs.push_back(a);
            // Known to the file, yet with no address of a usable family. As in
            // plat_ws_gethostbyname, the resolver is not asked.
            if (addrs.empty()) return (fail(WSAHOST_NOT_FOUND), WSAHOST_NOT_FOUND);
            canon = h.official;
        } else {
            int code = resolve_host(node, hfam, &addrs, &canon);
            if (code != 0) return (fail(code), code);
        }
        if (canon.empty()) canon = node;
    }

    // tail points at the link to fill next, first head and then the ai_next of the last record, so
    // the list keeps the order of addrs without a special case for its start.
    struct addrinfo *head = nullptr, **tail = &head;
    bool first = true;
    for (auto &a : addrs) {
        size_t salen = a.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        // The canonical name goes with the first record alone, and only when asked for. Later
        // records get 0 extra bytes and a null pointer.
        size_t clen = (first && (flags & OS_AI_CANONNAME) && !canon.empty()) ? canon.size() + 1 : 0;
        // Record, address and name share one block, so plat_ws_freeaddrinfo needs a single free
        // per record. The address part has the IPv6 size for both families, which fixes the offset
        // of the name. Clearing the block makes ai_next null, so the list is ended at any moment.
        char *block = (char *)calloc(1, sizeof(addrinfo) + sizeof(sockaddr_in6) + clen);
        if (block == nullptr) {
            // Frees the records linked so far. *res was set to null at the start, so the caller is
            // not left with a pointer to them.
            plat_ws_freeaddrinfo(head);
            return (fail(WSA_NOT_ENOUGH_MEMORY), WSA_NOT_ENOUGH_MEMORY);
        }
        auto *ai = (addrinfo *)block;
        ai->ai_family = a.family == AF_INET ? OS_AF_INET : OS_AF_INET6;
        ai->ai_socktype = socktype;
        ai->ai_protocol = protocol;
        ai->ai_addrlen = salen;
        ai->ai_addr = (sockaddr *)(block + sizeof(addrinfo));
        if (a.family == AF_INET) {
            sockaddr_in w;
            memset(&w, 0, sizeof w);
            w.sin_family = OS_AF_INET;
            w.sin_port = htons((uint16_t)port);
            memcpy(&w.sin_addr, a.bytes, 4);
            memcpy(ai->ai_addr, &w, sizeof w);
        } else {
            sockaddr_in6 w;
            memset(&w, 0, sizeof w);
            w.sin6_family = OS_AF_INET6;
            w.sin6_port = htons((uint16_t)port);
            memcpy(w.sin6_addr.u.Byte, a.bytes, 16);
            w.sin6_scope_id = a.scope;
            memcpy(ai->ai_addr, &w, sizeof w);
        }
        if (clen > 0) {
            ai->ai_canonname = block + sizeof(addrinfo) + sizeof(sockaddr_in6);
            memcpy(ai->ai_canonname, canon.c_str(), clen);
        }
        first = false;
        *tail = ai;
        tail = &ai->ai_next;
    }
    *res = head;
    return 0;
}

extern "C" void plat_ws_freeaddrinfo(struct addrinfo *ai)
{
    ErrnoKeep keep;
    while (ai != nullptr) {
        // Read before the record is freed. Null is accepted and does nothing.
        struct addrinfo *next = ai->ai_next;
        free(ai);
        ai = next;
    }
}

extern "C" int plat_ws_getnameinfo(const struct sockaddr *sa, int salen, char *host, DWORD hostlen,
                                   char *serv, DWORD servlen, int flags)
{
    ErrnoKeep keep;
    if (!started()) return (fail(WSANOTINITIALISED), WSANOTINITIALISED);
    if (sa == nullptr || salen < (int)sizeof(sockaddr)) return (fail(WSAEFAULT), WSAEFAULT);
    HostAddr a;
    memset(&a, 0, sizeof a);
    uint16_t port;
    if (sa->sa_family == OS_AF_INET) {
        sockaddr_in w;
        memcpy(&w, sa, sizeof w);
        a.family = AF_INET;
        memcpy(a.bytes, &w.sin_addr, 4);
        port = ntohs(w.sin_port);
    } else if (sa->sa_family == OS_AF_INET6) {
        if (salen < (int)sizeof(sockaddr_in6)) return (fail(WSAEFAULT), WSAEFAULT);
        sockaddr_in6 w;
        memcpy(&w, sa, sizeof w);
        a.family = AF_INET6;
        memcpy(a.bytes, w.sin6_addr.u.Byte, 16);
        a.scope = w.sin6_scope_id;
        port = ntohs(w.sin6_port);
    } else {
        return (fail(WSAEAFNOSUPPORT), WSAEAFNOSUPPORT);
    }
    bool want_host = host != nullptr && hostlen > 0;
    bool want_serv = serv != nullptr && servlen > 0;
    // At least one buffer with room must be given; a null pointer or a length of 0 means that this
    // part is not wanted.
    if (!want_host && !want_serv) return (fail(WSAHOST_NOT_FOUND), WSAHOST_NOT_FOUND);
    std::string htext, stext;
    if (want_host) {
        if (flags & OS_NI_NUMERICHOST) {
            htext = numeric_text(a);
        } else {
            int code = name_of_addr(a, &htext, nullptr);
            if (code != 0) {
                // A name that cannot be found is an error only if the caller insists on one.
                // Otherwise the numeric text takes its place.
                if (flags & OS_NI_NAMEREQD) return (fail(code), code);
                htext = numeric_text(a);
            } else if (flags & OS_NI_NOFQDN) {
                // Shortens a found name to its first label, "box.lan" to "box". The numeric
                // fallback does not pass here, as its dots separate no labels.
                size_t dot = htext.find('.');
                if (dot != std::string::npos) htext.resize(dot);
            }
        }
        if (htext.size() + 1 > hostlen) return (fail(WSAEFAULT), WSAEFAULT);
    }
    if (want_serv) {
        ServiceLine sl;
        // The protocol follows the datagram flag and is tcp without it. A port the services file
        // does not list is written as a number.
        if (!(flags & OS_NI_NUMERICSERV) && service_by_port(port, (flags & OS_NI_DGRAM) ? "udp" : "tcp", &sl))
            stext = sl.names[0];
        else
            stext = std::to_string(port);
        if (stext.size() + 1 > servlen) return (fail(WSAEFAULT), WSAEFAULT);
    }
    // Copied after both texts have passed their length tests, so a failing call leaves both
    // buffers as they were.
    if (want_host) memcpy(host, htext.c_str(), htext.size() + 1);
    if (want_serv) memcpy(serv, stext.c_str(), stext.size() + 1);
    return 0;
}

extern "C" uint32_t plat_ws_inet_addr(const char *cp)
{
    ErrnoKeep keep;
    // An empty or null text is answered here with the failure value and does not reach the host.
    if (cp == nullptr || *cp == '\0') return OS_INADDR_NONE;
    return (uint32_t)::inet_addr(cp);
}

extern "C" char *plat_ws_inet_ntoa(struct in_addr in)
{
    ErrnoKeep keep;
    const uint8_t *b = (const uint8_t *)&in.S_un.S_addr;
    // The bytes are in network order, so they print from the first on. Four numbers of three
    // digits, three dots and the terminator make 16, the size of the buffer.
    snprintf(t_ntoa, sizeof t_ntoa, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return t_ntoa;
}

extern "C" int WSAStringToAddressA(LPSTR text, INT family, LPWSAPROTOCOL_INFOA info, LPSOCKADDR address,
                                   INT *length)
{
    ErrnoKeep keep;
    if (!started()) return fail(WSANOTINITIALISED);
    if (info != nullptr) return fail(WSAEINVAL);
    if (text == nullptr || address == nullptr || length == nullptr) return fail(WSAEFAULT);
    std::string t = text;
    std::string host = t, portText;
    if (family == OS_AF_INET) {
        // An IPv4 text has no colon of its own, so the first one starts the port.
        size_t colon = t.find(':');
        if (colon != std::string::npos) {
            host = t.substr(0, colon);
            portText = t.substr(colon + 1);
        }
    } else if (family == OS_AF_INET6) {
        if (!ipv6_usable()) return fail(WSAEINVAL);
        // An IPv6 text is full of colons, so a port needs brackets around the address, as in
        // "[address]:80". Without brackets the whole text is the address.
        if (!t.empty() && t[0] == '[') {
            size_t close = t.find(']');
            if (close == std::string::npos) return fail(WSAEINVAL);
            host = t.substr(1, close - 1);
            std::string rest = t.substr(close + 1);
            if (!rest.empty()) {
                // After the closing bracket there may be a port or nothing at all; anything else
                // is refused.
                if (rest[0] != ':') return fail(WSAEINVAL);
                portText = rest.substr(1);
            }
        }
    } else {
        return fail(WSAEINVAL);
    }
    int port = 0;
    // The conditions after the first catch a colon with nothing behind it. portText is then empty,
    // all_digits refuses it, and the call fails instead of taking port 0.
    if (!portText.empty() || (family == OS_AF_INET && t.find(':') != std::string::npos) ||
        (family == OS_AF_INET6 && !t.empty() && t[0] == '[' && t.find("]:") != std::string::npos)) {
        if (!all_digits(portText.c_str()) || portText.size() > 5 || atoi(portText.c_str()) > 65535)
            return fail(WSAEINVAL);
        port = atoi(portText.c_str());
    }
    HostAddr a;
    if (!parse_literal(host, &a)) return fail(WSAEINVAL);
    // parse_literal accepts both families, so its answer is checked against the one the caller
    // asked for.
    if ((family == OS_AF_INET) != (a.family == AF_INET)) return fail(WSAEINVAL);
    int need = family == OS_AF_INET ? (int)sizeof(sockaddr_in) : (int)sizeof(sockaddr_in6);
    // Reports the needed size, so the caller can come back with a larger buffer.
    if (*length < need) {
        *length = need;
        return fail(WSAEFAULT);
    }
    if (family == OS_AF_INET) {
        sockaddr_in w;
        memset(&w, 0, sizeof w);
        w.sin_family = OS_AF_INET;
        w.sin_port = htons((uint16_t)port);
        memcpy(&w.sin_addr, a.bytes, 4);
        memcpy(address, &w, sizeof w);
    } else {
        sockaddr_in6 w;
        memset(&w, 0, sizeof w);
        w.sin6_family = OS_AF_INET6;
        w.sin6_port = htons((uint16_t)port);
        memcpy(w.sin6_addr.u.Byte, a.bytes, 16);
        w.sin6_scope_id = a.scope;
        memcpy(address, &w, sizeof w);
    }
    *length = need;
    return 0;
}

extern "C" int WSAAddressToStringA(LPSOCKADDR address, DWORD length, LPWSAPROTOCOL_INFOA info, LPSTR text,
                                   LPDWORD text_length)
{
    ErrnoKeep keep;
    if (!started()) return fail(WSANOTINITIALISED);
    if (info != nullptr) return fail(WSAEINVAL);
    if (address == nullptr || text_length == nullptr || length < sizeof(sockaddr)) return fail(WSAEFAULT);
    HostAddr a;
    memset(&a, 0, sizeof a);
    uint16_t port;
    if (address->sa_family == OS_AF_INET) {
        sockaddr_in w;
        memcpy(&w, address, sizeof w);
        a.family = AF_INET;
        memcpy(a.bytes, &w.sin_addr, 4);
        port = ntohs(w.sin_port);
    } else if (address->sa_family == OS_AF_INET6) {
        if (length < sizeof(sockaddr_in6)) return fail(WSAEFAULT);
        sockaddr_in6 w;
        memcpy(&w, address, sizeof w);
        a.family = AF_INET6;
        memcpy(a.bytes, w.sin6_addr.u.Byte, 16);
        a.scope = w.sin6_scope_id;
        port = ntohs(w.sin6_port);
    } else {
        return fail(WSAEINVAL);
    }
    std::string t = numeric_text(a);
    // Port 0 counts as no port and is left out, and then an IPv6 address has no brackets either.
    // With port 80 it becomes "[address]:80", the form WSAStringToAddressA reads.
    if (port != 0) t = (a.family == AF_INET6 ? "[" + t + "]" : t) + ":" + std::to_string(port);
    DWORD need = (DWORD)t.size() + 1;
    // A null text is a way to ask for the size. The length counts the terminator, here as well as
    // on success.
    if (text == nullptr || *text_length < need) {
        *text_length = need;
        return fail(WSAEFAULT);
    }
    memcpy(text, t.c_str(), need);
    *text_length = need;
    return 0;
}

} // namespace plat_ws
