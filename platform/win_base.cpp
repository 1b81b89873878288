/*
** The stand-in's base: per-thread last error, the table that turns HANDLE
** values into live objects, the host errno to Win32 error translation and
** path separators.
**
** A HANDLE is distrusted: it is looked up in the table before its object is
** used, so a closed or made-up value gives ERROR_INVALID_HANDLE. The same
** few handles are looked up again and again (a connection's mutex at every
** request), so each thread keeps the handles it found live in a small cache;
** every close changes the table's generation, which empties all the caches
** at once, and a new handle changes nothing a cache holds.
*/
#include "platform/win_base.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <unistd.h>
#include <string>
#include <sys/stat.h>
#include <vector>

static thread_local DWORD t_last_error = 0;

extern "C" DWORD GetLastError(void) { return t_last_error; }

extern "C" void SetLastError(DWORD code) { t_last_error = code; }

namespace {
/* The table is never destroyed: handles may still be used (and closed) by
** other threads and exit handlers while the process ends, and objects left
** open at exit stay reachable instead of showing up as leaks. */
struct HandleTable {
    std::mutex lock;
    std::vector<PlatObject *> slots; /* slot i holds handle (i + 1) * 4 */
    std::vector<size_t> free_slots;
    std::atomic<uint64_t> closes{0}; /* the generation: one more at each close */
};
HandleTable &table()
{
    static HandleTable *t = new HandleTable;
    return *t;
}

/* A child made by fork() while another thread held the table's lock would
** wait for it for ever at its first new or closed handle: the lock is taken
** around the fork and let go on both sides. Nothing is locked while it is
** held, so taking it first cannot deadlock. */
void table_before_fork() { table().lock.lock(); }
void table_after_fork() { table().lock.unlock(); }
const int g_table_atfork = pthread_atfork(table_before_fork, table_after_fork, table_after_fork);

/* A handle this thread found live while the generation was gen. */
struct CachedHandle {
    HANDLE handle;
    PlatObject *obj;
    uint64_t gen;
};
constexpr size_t kCached = 8;
thread_local CachedHandle t_cached[kCached];
} // namespace

static bool slot_of(HANDLE h, size_t *slot)
{
    uintptr_t v = (uintptr_t)h;
    if (v < 4 || (v & 3) != 0) return false;
    *slot = v / 4 - 1;
    return true;
}

HANDLE plat_handle_new(PlatObject *obj)
{
    (void)g_table_atfork;
    HandleTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    size_t slot;
    if (!t.free_slots.empty()) {
        slot = t.free_slots.back();
        t.free_slots.pop_back();
        t.slots[slot] = obj;
    } else {
        slot = t.slots.size();
        t.slots.push_back(obj);
    }
    return (HANDLE)(uintptr_t)((slot + 1) * 4);
}

/* The object in the table at slot, or null; a found one goes into the
** thread's cache. */
[[gnu::noinline]] static PlatObject *handle_lookup(HANDLE h, size_t slot)
{
    HandleTable &t = table();
    PlatObject *obj = nullptr;
    uint64_t gen;
    {
        std::lock_guard<std::mutex> g(t.lock);
        if (slot < t.slots.size()) obj = t.slots[slot];
        gen = t.closes.load(std::memory_order_relaxed);
    }
    if (obj != nullptr) t_cached[slot % kCached] = CachedHandle{h, obj, gen};
    return obj;
}

PlatObject *plat_handle_get(HANDLE h, PlatHandleKind kind)
{
    size_t slot;
    PlatObject *obj = nullptr;
    if (slot_of(h, &slot)) {
        const CachedHandle &c = t_cached[slot % kCached];
        if (c.handle == h && c.obj != nullptr && c.gen == table().closes.load(std::memory_order_acquire))
            obj = c.obj;
        else
            obj = handle_lookup(h, slot);
    }
    if (obj == nullptr || (kind != PLAT_H_ANY && obj->kind != kind)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return obj;
}

BOOL plat_handle_close(HANDLE h)
{
    size_t slot;
    PlatObject *obj = nullptr;
    if (slot_of(h, &slot)) {
        HandleTable &t = table();
        std::lock_guard<std::mutex> g(t.lock);
        if (slot < t.slots.size() && t.slots[slot] != nullptr) {
            obj = t.slots[slot];
            t.slots[slot] = nullptr;
            t.closes.fetch_add(1, std::memory_order_release);
            t.free_slots.push_back(slot);
        }
    }
    if (obj == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (obj->destroy) obj->destroy(obj);
    return TRUE;
}

static void destroy_fd_object(PlatObject *o)
{
    auto *f = static_cast<PlatFdObject *>(o);
    if (f->own_fd && f->fd >= 0) close(f->fd);
    delete f;
}

HANDLE plat_fd_handle_new(int fd, PlatHandleKind kind, DWORD flags, bool own_fd)
{
    auto *f = new (std::nothrow) PlatFdObject;
    if (f == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    f->kind = kind;
    f->destroy = destroy_fd_object;
    f->fd = fd;
    f->flags = flags;
    f->own_fd = own_fd;
    return plat_handle_new(f);
}

PlatFdObject *plat_fd_object(HANDLE h)
{
    PlatObject *o = plat_handle_get(h, PLAT_H_ANY);
    if (o == nullptr) return nullptr;
    if (o->kind != PLAT_H_FILE && o->kind != PLAT_H_PIPE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<PlatFdObject *>(o);
}

extern "C" BOOL CloseHandle(HANDLE h) { return plat_handle_close(h); }

/* A missing path is ERROR_PATH_NOT_FOUND when its directory is missing too. */
static DWORD missing_code(const char *path)
{
    if (path == nullptr || *path == '\0') return ERROR_FILE_NOT_FOUND;
    char host[4096];
    if (!plat_host_path(path, host, sizeof host)) return ERROR_FILE_NOT_FOUND;
    std::string dir(host);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    size_t cut = dir.rfind('/');
    if (cut == std::string::npos) return ERROR_FILE_NOT_FOUND;
    dir.resize(cut == 0 ? 1 : cut);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
}

DWORD plat_set_error_from_errno(int e, const char *path)
{
    DWORD code;
    switch (e) {
    case 0: code = ERROR_SUCCESS; break;
    case ENOENT: code = missing_code(path); break;
    case ENOTDIR: code = ERROR_PATH_NOT_FOUND; break;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY: code = ERROR_ACCESS_DENIED; break;
    case EBADF: code = ERROR_INVALID_HANDLE; break;
    case ENOMEM: code = ERROR_NOT_ENOUGH_MEMORY; break;
    case EEXIST: code = ERROR_FILE_EXISTS; break;
    case EINVAL: code = ERROR_INVALID_PARAMETER; break;
    case EMFILE:
    case ENFILE: code = ERROR_TOO_MANY_OPEN_FILES; break;
    case ENOSPC:
    case EDQUOT: code = ERROR_DISK_FULL; break;
    case EFBIG: code = ERROR_HANDLE_DISK_FULL; break;
    case ENAMETOOLONG: code = ERROR_FILENAME_EXCED_RANGE; break;
    case EROFS: code = ERROR_WRITE_PROTECT; break;
    case ENOTEMPTY: code = ERROR_DIR_NOT_EMPTY; break;
    case EBUSY: code = ERROR_BUSY; break;
    case EPIPE: code = ERROR_NO_DATA; break;
    case ESPIPE: code = ERROR_SEEK; break;
    case EAGAIN: code = ERROR_NOT_ENOUGH_MEMORY; break;
    case EFAULT: code = ERROR_NOACCESS; break;
    case ENXIO:
    case ENODEV: code = ERROR_DEV_NOT_EXIST; break;
    case ELOOP: code = ERROR_CANT_RESOLVE_FILENAME; break;
    case EIO:
    default: code = ERROR_IO_DEVICE; break;
    }
    SetLastError(code);
    return code;
}

bool plat_host_path(const char *path, char *out, size_t outsz)
{
    if (path == nullptr || out == nullptr) return false;
    size_t n = strlen(path);
    if (n + 1 > outsz) return false;
    for (size_t i = 0; i <= n; i++) out[i] = path[i] == '\\' ? '/' : path[i];
    return true;
}
