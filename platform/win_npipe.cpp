/*
** Named pipes over Unix-domain sequenced-packet sockets. A pipe name maps to
** one socket in <platform root>/pipe/ (lower case, separators in the name
** replaced by '!'); the process that makes the first instance binds and
** listens on it and holds a lock on "<socket>.lock" for as long as it has an
** instance, so that a socket left behind by a process that died is told from
** a live one and replaced. Every message travels with a one-byte head, so
** that an empty message is never taken for the end of the connection.
**
** A handle's reads and writes may block on another thread while the server
** disconnects it: no descriptor is closed while a call may still use it (its
** number could by then name another file or socket). A disconnect shuts the
** connection down, which wakes those calls, and the last of them closes it.
*/
#include "platform/win_npipe.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/win_security.h"
#include "platform/win_windir.h"
#include "platform/windows.h"

namespace {

const char kHead = 'M';

/* One pipe name held by this process. The socket is bound only while an
** instance is free (neither connected nor promised to a queued client):
** the backlog admits as many clients as there are free instances, and a
** client that finds no socket while the lock is held learns that every
** instance is busy, as the platform tells it. */
struct Listener {
    int fd = -1;
    int lock_fd = -1;
    int refs = 0;      /* instances */
    int connected = 0; /* instances with a client taken */
    DWORD max = PIPE_UNLIMITED_INSTANCES;
    std::string dir, file, path;
};

std::mutex g_lock;
std::map<std::string, Listener> g_listeners;

struct NpipeObject : PlatFdObject {
    bool server = false;
    bool counted = false;     /* server: counted among the connected */
    std::string key;          /* the listener's key (servers) */
    bool message_read = false;
    std::string pending;      /* a message read in part (its head included) */
    size_t taken = 0;         /* bytes of pending already read */
    bool in_message = false;  /* pending holds the rest of one message */
    /* Guards fd, users, retired and the read state; never held across a
    ** call that blocks. */
    std::mutex use_lock;
    int users = 0;            /* calls using fd outside the lock */
    std::vector<int> retired; /* disconnected while in use: the last user closes them */
};

/* The connected descriptor for one call that blocks outside the lock,
** counted as in use (give it back with fd_done); -1 when not connected. */
int fd_use(NpipeObject *p)
{
    std::lock_guard<std::mutex> g(p->use_lock);
    if (p->fd < 0) return -1;
    p->users++;
    return p->fd;
}

/* Ends a use of fd_use; the last user closes what a disconnect retired. */
void fd_done(NpipeObject *p)
{
    std::lock_guard<std::mutex> g(p->use_lock);
    if (--p->users > 0) return;
    for (int fd : p->retired) close(fd);
    p->retired.clear();
}

DWORD sync_listener(Listener *l);

void destroy_npipe(PlatObject *o)
{
    auto *p = static_cast<NpipeObject *>(o);
    if (p->fd >= 0) close(p->fd);
    for (int fd : p->retired) close(fd); /* no user is left with the object */
    if (p->server) {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_listeners.find(p->key);
        if (it != g_listeners.end()) {
            if (p->counted) it->second.connected--;
            if (--it->second.refs == 0) {
                if (it->second.fd >= 0) {
                    unlink(it->second.path.c_str());
                    close(it->second.fd);
                }
                close(it->second.lock_fd); /* releases the lock */
                g_listeners.erase(it);
            } else {
                sync_listener(&it->second);
            }
        }
    }
    delete p;
}

BOOL fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

/* The pipe's own name after "\\HOST\pipe\", or null when name is not a
** pipe path. *remote (when given) tells whether HOST is another computer:
** "." and this computer's name are this one. */
const char *pipe_rest(const char *name, bool *remote)
{
    if (name == nullptr || !is_sep(name[0]) || !is_sep(name[1])) return nullptr;
    const char *host = name + 2;
    const char *end = host;
    while (*end != '\0' && !is_sep(*end)) end++;
    if (end == host || *end == '\0' || strncasecmp(end + 1, "pipe", 4) != 0 || !is_sep(end[5])) return nullptr;
    std::string h(host, (size_t)(end - host));
    if (remote != nullptr) *remote = h != "." && strcasecmp(h.c_str(), plat_computer_name().c_str()) != 0;
    return end + 6;
}

/* The directory of the pipes' sockets below the platform root, made when
** missing. */
bool pipe_dir(std::string *out) { return plat_state_dir("pipe", out); }

/* The socket's file name for a pipe name; false when the name is not in the
** pipe namespace or has nothing after it. */
bool pipe_file(const char *name, std::string *file)
{
    const char *p = pipe_rest(name, nullptr);
    if (p == nullptr || *p == '\0') return false;
    file->clear();
    for (; *p != '\0'; p++) file->push_back(is_sep(*p) ? '!' : (char)tolower((unsigned char)*p));
    return true;
}

/* Fills addr for dir/file, through /proc/self/fd/N when the whole path does
** not fit the address (dirfd then holds N, closed by the caller); false
** when even that does not fit: a name is never cut. */
bool make_address(const std::string &dir, const std::string &file, sockaddr_un *addr, int *dirfd)
{
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    *dirfd = -1;
    std::string whole = dir + "/" + file;
    if (whole.size() < sizeof addr->sun_path) {
        memcpy(addr->sun_path, whole.c_str(), whole.size() + 1);
        return true;
    }
    int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string via = "/proc/self/fd/" + std::to_string(fd) + "/" + file;
    if (via.size() >= sizeof addr->sun_path) {
        close(fd);
        return false;
    }
    memcpy(addr->sun_path, via.c_str(), via.size() + 1);
    *dirfd = fd;
    return true;
}

/* Binds the pipe's socket (ours to replace: the lock is held) and listens
** with a backlog of the free instances (the host admits one more than the
** backlog), or takes the socket away while none is free. 0, or the Win32
** error. Called with g_lock held. */
DWORD sync_listener(Listener *l)
{
    int free_instances = l->refs - l->connected;
    if (free_instances <= 0) {
        if (l->fd >= 0) {
            unlink(l->path.c_str());
            close(l->fd);
            l->fd = -1;
        }
        return 0;
    }
    if (l->fd >= 0) {
        if (listen(l->fd, free_instances - 1) != 0) return plat_set_error_from_errno(errno, nullptr);
        return 0;
    }
    /* Bound and listening under a name of its own first, then moved into
    ** place: a client never finds a socket that does not listen yet. */
    sockaddr_un addr;
    int dirfd;
    std::string fresh = l->path + "!new";
    if (!make_address(l->dir, l->file + "!new", &addr, &dirfd)) return ERROR_FILENAME_EXCED_RANGE;
    unlink(fresh.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    DWORD err = 0;
    if (fd < 0 || bind(fd, (sockaddr *)&addr, sizeof addr) != 0 || listen(fd, free_instances - 1) != 0 ||
        rename(fresh.c_str(), l->path.c_str()) != 0) {
        err = plat_set_error_from_errno(errno, nullptr);
        unlink(fresh.c_str());
    }
    if (dirfd >= 0) close(dirfd);
    if (err != 0) {
        if (fd >= 0) close(fd);
        return err;
    }
    l->fd = fd;
    return 0;
}

/* Takes the pipe's name (its lock) for this process, replacing what a
** process that died left behind. 0, or the Win32 error. */
DWORD open_listener(const std::string &dir, const std::string &file, Listener *l)
{
    std::string path = dir + "/" + file;
    sockaddr_un addr;
    int dirfd;
    if (!make_address(dir, file + "!new", &addr, &dirfd)) return ERROR_FILENAME_EXCED_RANGE;
    if (dirfd >= 0) close(dirfd);
    int lock_fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return plat_set_error_from_errno(errno, nullptr);
    /* A write lock of this open file: released when the last descriptor of
    ** it closes, so also when the holder dies. */
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(lock_fd, F_OFD_SETLK, &fl) != 0) {
        close(lock_fd);
        return ERROR_ACCESS_DENIED; /* a live process holds the name */
    }
    l->lock_fd = lock_fd;
    l->dir = dir;
    l->file = file;
    l->path = path;
    return 0;
}

/* True when a live process holds the pipe's name (its instances are then
** all busy, since no socket takes clients). */
bool name_held(const std::string &dir, const std::string &file)
{
    int fd = open((dir + "/" + file + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    /* Asked, not taken: a probe that held a lock even for a moment would
    ** make a server taking the name at that moment fail. */
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    bool held = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    close(fd);
    return held;
}

/* A reference to the named pipe instance behind h; empty with
** ERROR_INVALID_HANDLE for any other handle. */
PlatRef<NpipeObject> npipe_of(HANDLE h)
{
    PlatFdObject *f = plat_fd_acquire(h);
    if (f != nullptr && !plat_npipe_owns(f)) {
        plat_handle_release(f);
        f = nullptr;
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return PlatRef<NpipeObject>(static_cast<NpipeObject *>(f));
}

HANDLE new_handle(NpipeObject *p)
{
    p->kind = PLAT_H_PIPE;
    p->destroy = destroy_npipe;
    p->flags = 0;
    p->own_fd = true;
    HANDLE h = plat_handle_new(p);
    if (h == nullptr) {
        destroy_npipe(p);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

/* Receives one whole message into msg; 1 a message, 0 the end of the
** connection, -1 an error (the Win32 error set). */
int receive_message(int fd, std::string *msg)
{
    for (;;) {
        ssize_t len = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
        if (len < 0 && errno == EINTR) continue;
        if (len < 0) {
            if (errno == ECONNRESET) return 0;
            plat_set_error_from_errno(errno, nullptr);
            return -1;
        }
        if (len == 0) return 0;
        std::string buf((size_t)len, '\0');
        ssize_t got;
        do {
            got = recv(fd, buf.data(), buf.size(), 0);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            if (got == 0 || errno == ECONNRESET) return 0;
            plat_set_error_from_errno(errno, nullptr);
            return -1;
        }
        buf.resize((size_t)got);
        msg->swap(buf); /* the head stays in front: the reader skips it */
        return 1;
    }
}

} // namespace

bool plat_npipe_name(const char *name)
{
    bool remote = false;
    return pipe_rest(name, &remote) != nullptr && !remote;
}

bool plat_npipe_remote(const char *name)
{
    bool remote = false;
    return pipe_rest(name, &remote) != nullptr && remote;
}

bool plat_npipe_owns(PlatFdObject *f) { return f != nullptr && f->destroy == destroy_npipe; }

extern "C" HANDLE CreateNamedPipeA(LPCSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances, DWORD,
                                   DWORD, DWORD, LPSECURITY_ATTRIBUTES)
{
    std::string file, dir;
    if (!pipe_file(name, &file)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    if ((open_mode & PIPE_ACCESS_DUPLEX) == 0 || max_instances < 1 || max_instances > PIPE_UNLIMITED_INSTANCES) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!pipe_dir(&dir)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string key = dir + "/" + file;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_listeners.find(key);
        if (it == g_listeners.end()) {
            Listener l;
            DWORD err = open_listener(dir, file, &l);
            if (err != 0) {
                SetLastError(err);
                return INVALID_HANDLE_VALUE;
            }
            l.max = max_instances;
            it = g_listeners.emplace(key, l).first;
        } else if ((DWORD)it->second.refs >= it->second.max) {
            SetLastError(ERROR_PIPE_BUSY);
            return INVALID_HANDLE_VALUE;
        }
        it->second.refs++;
        DWORD err = sync_listener(&it->second);
        if (err != 0) {
            if (--it->second.refs == 0) {
                close(it->second.lock_fd);
                g_listeners.erase(it);
            }
            SetLastError(err);
            return INVALID_HANDLE_VALUE;
        }
    }
    auto *p = new (std::nothrow) NpipeObject;
    if (p == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    p->fd = -1;
    p->server = true;
    p->key = key;
    p->message_read = (pipe_mode & PIPE_READMODE_MESSAGE) != 0;
    return new_handle(p);
}

extern "C" BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED ov)
{
    PlatRef<NpipeObject> p = npipe_of(pipe);
    if (!p) return FALSE;
    if (ov != nullptr || !p->server) return fail(ERROR_INVALID_PARAMETER);
    {
        std::lock_guard<std::mutex> g(p->use_lock);
        if (p->fd >= 0) return fail(ERROR_PIPE_CONNECTED);
    }
    /* The listening socket stays while this instance is free, so it
    ** cannot go away under the wait. */
    int lfd;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_listeners.find(p->key);
        if (it == g_listeners.end() || it->second.fd < 0) return fail(ERROR_INVALID_HANDLE);
        lfd = it->second.fd;
    }
    /* A client queued before the call connected while no one waited: the
    ** platform tells that apart (ERROR_PIPE_CONNECTED), the connection
    ** being made all the same. One look, no wait. */
    pollfd queued = {lfd, POLLIN, 0};
    bool came_first = poll(&queued, 1, 0) == 1 && (queued.revents & POLLIN) != 0;
    int fd;
    do {
        fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        plat_set_error_from_errno(errno, nullptr);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_listeners.find(p->key);
        if (it != g_listeners.end()) {
            it->second.connected++;
            p->counted = true;
            sync_listener(&it->second);
        }
    }
    {
        std::lock_guard<std::mutex> g(p->use_lock);
        p->fd = fd;
        p->pending.clear();
        p->in_message = false;
    }
    return came_first ? fail(ERROR_PIPE_CONNECTED) : TRUE;
}

extern "C" BOOL DisconnectNamedPipe(HANDLE pipe)
{
    PlatRef<NpipeObject> p = npipe_of(pipe);
    if (!p) return FALSE;
    if (!p->server) return fail(ERROR_INVALID_HANDLE);
    {
        std::lock_guard<std::mutex> g(p->use_lock);
        if (p->fd >= 0) {
            if (p->users > 0) {
                /* a read or write in progress wakes and ends; the last
                ** one closes the descriptor */
                shutdown(p->fd, SHUT_RDWR);
                p->retired.push_back(p->fd);
            } else {
                close(p->fd);
            }
        }
        p->fd = -1;
        p->pending.clear();
        p->in_message = false;
    }
    if (p->counted) {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_listeners.find(p->key);
        if (it != g_listeners.end()) {
            it->second.connected--;
            sync_listener(&it->second);
        }
        p->counted = false;
    }
    return TRUE;
}

extern "C" BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD max_collect, LPDWORD timeout)
{
    PlatRef<NpipeObject> p = npipe_of(pipe);
    if (!p) return FALSE;
    if (max_collect != nullptr || timeout != nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (mode != nullptr) {
        if (*mode & ~(PIPE_READMODE_MESSAGE | PIPE_NOWAIT)) return fail(ERROR_INVALID_PARAMETER);
        if (*mode & PIPE_NOWAIT) return fail(ERROR_NOT_SUPPORTED);
        p->message_read = (*mode & PIPE_READMODE_MESSAGE) != 0;
    }
    return TRUE;
}

HANDLE plat_npipe_open(const char *name)
{
    std::string file, dir;
    if (!pipe_file(name, &file)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    if (!pipe_dir(&dir)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    sockaddr_un addr;
    int dirfd;
    if (!make_address(dir, file, &addr, &dirfd)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    /* Without waiting: a full backlog means every free instance is
    ** promised to a client already. */
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int rc = fd < 0 ? -1 : 0;
    if (rc == 0) {
        do {
            rc = connect(fd, (sockaddr *)&addr, sizeof addr);
        } while (rc != 0 && errno == EINTR);
    }
    int e = errno;
    if (dirfd >= 0) close(dirfd);
    if (rc != 0) {
        if (fd >= 0) close(fd);
        bool gone = e == ENOENT || e == ECONNREFUSED;
        SetLastError(e == EAGAIN || (gone && name_held(dir, file)) ? ERROR_PIPE_BUSY
                     : gone                                          ? ERROR_FILE_NOT_FOUND
                                                                     : plat_set_error_from_errno(e, nullptr));
        return INVALID_HANDLE_VALUE;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    auto *p = new (std::nothrow) NpipeObject;
    if (p == nullptr) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    p->fd = fd;
    return new_handle(p);
}

namespace {

/* The body of a read on the descriptor fd in use; the read state is taken
** under the object's lock, which the wait for a message does not hold. A
** message that arrives on a descriptor the server disconnected meanwhile is
** not kept. */
BOOL read_on(NpipeObject *p, int fd, char *out, DWORD n, LPDWORD done)
{
    DWORD got = 0;
    std::unique_lock<std::mutex> g(p->use_lock);
    for (;;) {
        if (!p->in_message) {
            /* A byte-mode reader that has something stops at a message's
            ** edge rather than wait for the next one. */
            if (got > 0) break;
            std::string msg;
            g.unlock();
            int r = receive_message(fd, &msg);
            g.lock();
            if (r < 0) return FALSE;
            if (r == 0 || p->fd != fd) return fail(ERROR_BROKEN_PIPE);
            p->pending.swap(msg);
            p->taken = 1;
            p->in_message = true;
        }
        DWORD take = (DWORD)std::min<size_t>(p->pending.size() - p->taken, n - got);
        memcpy(out + got, p->pending.data() + p->taken, take);
        p->taken += take;
        got += take;
        if (p->taken >= p->pending.size()) p->in_message = false;
        if (p->message_read || got == n) break;
    }
    if (done != nullptr) *done = got;
    if (p->message_read && p->in_message) return fail(ERROR_MORE_DATA);
    return TRUE;
}

} // namespace

BOOL plat_npipe_read(PlatFdObject *f, void *buf, DWORD n, LPDWORD done)
{
    auto *p = static_cast<NpipeObject *>(f);
    if (done != nullptr) *done = 0;
    int fd = fd_use(p);
    if (fd < 0) return fail(p->server ? ERROR_PIPE_LISTENING : ERROR_INVALID_HANDLE);
    BOOL ok = read_on(p, fd, static_cast<char *>(buf), n, done);
    DWORD err = GetLastError();
    fd_done(p);
    SetLastError(err);
    return ok;
}

BOOL plat_npipe_write(PlatFdObject *f, const void *buf, DWORD n, LPDWORD done)
{
    auto *p = static_cast<NpipeObject *>(f);
    if (done != nullptr) *done = 0;
    int fd = fd_use(p);
    if (fd < 0) return fail(p->server ? ERROR_PIPE_LISTENING : ERROR_INVALID_HANDLE);
    iovec iov[2] = {{const_cast<char *>(&kHead), 1}, {const_cast<void *>(buf), n}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = 2;
    ssize_t w;
    do {
        w = sendmsg(fd, &m, MSG_NOSIGNAL);
    } while (w < 0 && errno == EINTR);
    int e = errno;
    fd_done(p);
    if (w < 0) {
        if (e == EPIPE || e == ECONNRESET || e == ENOTCONN) return fail(ERROR_NO_DATA);
        plat_set_error_from_errno(e, nullptr);
        return FALSE;
    }
    if (done != nullptr) *done = n;
    return TRUE;
}

extern "C" BOOL WaitNamedPipeA(LPCSTR name, DWORD)
{
    std::string file, dir;
    if (!pipe_file(name, &file)) return fail(ERROR_INVALID_NAME);
    if (!pipe_dir(&dir)) return fail(ERROR_FILE_NOT_FOUND);
    struct stat st;
    bool bound = stat((dir + "/" + file).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    if (!bound && !name_held(dir, file)) return fail(ERROR_FILE_NOT_FOUND);
    return TRUE;
}

extern "C" BOOL TransactNamedPipe(HANDLE pipe, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD read,
                                  LPOVERLAPPED ov)
{
    if (read != nullptr) *read = 0;
    PlatRef<NpipeObject> p = npipe_of(pipe);
    if (!p) return FALSE;
    if (ov != nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (!p->message_read) return fail(ERROR_BAD_PIPE);
    {
        std::lock_guard<std::mutex> g(p->use_lock);
        if (p->in_message) return fail(ERROR_PIPE_BUSY); /* a reply not yet read */
    }
    DWORD w;
    if (!plat_npipe_write(p.get(), in, in_size, &w)) return FALSE;
    return plat_npipe_read(p.get(), out, out_size, read);
}

extern "C" BOOL CallNamedPipeA(LPCSTR name, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD read,
                               DWORD timeout)
{
    if (read != nullptr) *read = 0;
    if (!WaitNamedPipeA(name, timeout)) return FALSE;
    HANDLE h = plat_npipe_open(name);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    DWORD mode = PIPE_READMODE_MESSAGE;
    BOOL ok = SetNamedPipeHandleState(h, &mode, nullptr, nullptr) &&
              TransactNamedPipe(h, in, in_size, out, out_size, read, nullptr);
    DWORD err = GetLastError();
    CloseHandle(h);
    SetLastError(err);
    return ok;
}
