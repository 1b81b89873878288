/*
** Shared state of named events and of semaphores: a 32-bit value in a
** mapping that every holder shares, changed with atomic operations and
** waited on with a futex, so that a wait in one process ends when another
** process sets the event or releases the semaphore. Named objects are files
** in <platform root>/sync/ ("k." and the name, case kept, '\' and '/' as
** '!'). Who holds an object is told by shared locks on its file; creating,
** opening and judging whether a file still is an object happen under an
** exclusive lock on "<platform root>/sync/.guard", so that two creators never
** both take a file for new.
*/
#include "platform/win_sync_cell.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/win_sync.h"
#include "platform/win_windir.h"

struct SyncCell {
    uint32_t magic;
    uint32_t kind;   /* SyncCellKind */
    int32_t arg;     /* event: 1 manual reset; semaphore: maximum count */
    int32_t value;   /* event: 1 signalled; semaphore: count. Atomic only. */
};

namespace {

const uint32_t kMagic = 0x6C656353u; /* "Scel" */
const size_t kMapSize = 4096;
/* Longest name kept whole in a file name (with its "k." head). */
const size_t kNameMax = 240;

long futex(int32_t *addr, int op, int32_t val, const struct timespec *rel)
{
    return syscall(SYS_futex, addr, op, val, rel, nullptr, 0);
}

/* Holds the directory's guard lock for its lifetime. */
struct Guard {
    int fd = -1;
    bool take(const std::string &dir)
    {
        std::string path = dir + "/.guard";
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            plat_set_error_from_errno(errno, path.c_str());
            return false;
        }
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                plat_set_error_from_errno(errno, path.c_str());
                return false;
            }
        }
        return true;
    }
    ~Guard()
    {
        if (fd >= 0) close(fd); /* drops the lock */
    }
};

SyncCell *map_cell(int fd)
{
    int flags = fd < 0 ? MAP_SHARED | MAP_ANONYMOUS : MAP_SHARED;
    void *p = mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, flags, fd, 0);
    if (p == MAP_FAILED) {
        plat_set_error_from_errno(errno, nullptr);
        return nullptr;
    }
    return static_cast<SyncCell *>(p);
}

void init_cell(SyncCell *c, SyncCellKind kind, int32_t arg, int32_t initial)
{
    c->kind = (uint32_t)kind;
    c->arg = arg;
    __atomic_store_n(&c->value, initial, __ATOMIC_SEQ_CST);
    __atomic_store_n(&c->magic, kMagic, __ATOMIC_SEQ_CST);
}

/* Milliseconds left before the deadline; false when it has passed. */
bool time_left(const struct timespec &deadline, struct timespec *rel)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = (long long)(deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    if (ns <= 0) return false;
    rel->tv_sec = (time_t)(ns / 1000000000LL);
    rel->tv_nsec = (long)(ns % 1000000000LL);
    return true;
}

} // namespace

bool sync_cell_open(const char *name, SyncCellKind kind, bool create, int32_t arg, int32_t initial,
                    SyncCellRef *out, bool *existed)
{
    *existed = false;
    if (name == nullptr) {
        if (!create) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        SyncCell *c = map_cell(-1);
        if (c == nullptr) return false;
        init_cell(c, kind, arg, initial);
        out->cell = c;
        out->fd = -1;
        return true;
    }
    size_t len = strlen(name);
    if (len == 0) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (len > kNameMax) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    std::string dir;
    if (!plat_state_dir("sync", &dir)) return false;
    std::string file = "k.";
    for (const char *p = name; *p; p++) file.push_back(*p == '\\' || *p == '/' ? '!' : *p);
    std::string path = dir + "/" + file;

    Guard guard;
    if (!guard.take(dir)) return false;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        if (errno == ENOENT)
            SetLastError(ERROR_FILE_NOT_FOUND);
        else
            plat_set_error_from_errno(errno, path.c_str());
        return false;
    }
    SyncCell *c = nullptr;
    bool ok = false;
    do {
        /* Nobody else holds the file: whatever it holds is gone. */
        bool fresh = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fresh && !create) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            break;
        }
        if (fresh && (ftruncate(fd, 0) != 0 || ftruncate(fd, (off_t)kMapSize) != 0)) {
            plat_set_error_from_errno(errno, path.c_str());
            break;
        }
        /* Shared from here on; under the guard nobody can slip in between. */
        if (flock(fd, LOCK_SH) != 0) {
            plat_set_error_from_errno(errno, path.c_str());
            break;
        }
        c = map_cell(fd);
        if (c == nullptr) break;
        if (fresh) {
            init_cell(c, kind, arg, initial);
        } else if (__atomic_load_n(&c->magic, __ATOMIC_SEQ_CST) != kMagic || c->kind != (uint32_t)kind) {
            SetLastError(ERROR_INVALID_HANDLE);
            break;
        }
        *existed = !fresh;
        ok = true;
    } while (false);
    if (!ok) {
        if (c != nullptr) munmap(c, kMapSize);
        close(fd);
        return false;
    }
    out->cell = c;
    out->fd = fd;
    return true;
}

void sync_cell_close(SyncCellRef *ref)
{
    if (ref->cell != nullptr) munmap(ref->cell, kMapSize);
    if (ref->fd >= 0) close(ref->fd);
    ref->cell = nullptr;
    ref->fd = -1;
}

DWORD sync_cell_wait(SyncCell *c, DWORD ms)
{
    struct timespec deadline {};
    if (ms != INFINITE) deadline = plat_deadline_after(ms, CLOCK_MONOTONIC);
    bool manual = c->kind == SYNC_CELL_EVENT && c->arg != 0;
    for (;;) {
        int32_t v = __atomic_load_n(&c->value, __ATOMIC_SEQ_CST);
        if (v > 0) {
            if (manual) return WAIT_OBJECT_0;
            int32_t next = c->kind == SYNC_CELL_EVENT ? 0 : v - 1;
            if (__atomic_compare_exchange_n(&c->value, &v, next, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
                return WAIT_OBJECT_0;
            continue;
        }
        struct timespec rel;
        if (ms != INFINITE && !time_left(deadline, &rel)) return WAIT_TIMEOUT;
        /* Sleeps only while the value is still what was read; a change in
        ** between makes the call return at once. */
        futex(&c->value, FUTEX_WAIT, v, ms == INFINITE ? nullptr : &rel);
    }
}

void sync_cell_event_set(SyncCell *c, bool state)
{
    __atomic_store_n(&c->value, state ? 1 : 0, __ATOMIC_SEQ_CST);
    if (state) futex(&c->value, FUTEX_WAKE, INT_MAX, nullptr);
}

BOOL sync_cell_release(SyncCell *c, LONG n, LONG *prev)
{
    if (n < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int32_t v = __atomic_load_n(&c->value, __ATOMIC_SEQ_CST);
    do {
        if (v > c->arg - n) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
    } while (!__atomic_compare_exchange_n(&c->value, &v, v + n, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    if (prev != nullptr) *prev = v;
    futex(&c->value, FUTEX_WAKE, n, nullptr);
    return TRUE;
}
