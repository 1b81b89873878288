/*
** The stand-in's base: per-thread last error, the table that turns HANDLE
** values into live objects, the host errno to Win32 error translation and
** path separators.
**
** A HANDLE is distrusted: it is looked up in the table before its object is
** used, so a closed or made-up value gives ERROR_INVALID_HANDLE. A lookup
** hands out a reference, so an object closed on one thread while another
** uses it lives until that use ends; nothing is freed under a caller.
**
** The same few handles are looked up again and again (a connection's mutex
** at every request), so a lookup takes no lock: each slot is one atomic word
** holding the object's address and a count of the references handed out
** through it, and a lookup is one atomic add on that word; while the handle
** is open a release takes one off the same word, so a lookup and its release
** touch one cache line, the slot's own. The object keeps the rest of the
** count (split counting): the close that empties the slot moves the slot's
** count over to it, and releases after the close subtract from it; whichever
** brings the total to zero destroys the object. Slots live in blocks that are
** never freed, so a lookup never reads freed memory, and new handles, closes
** and the free list are serialised by the table's lock.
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
/*
** A slot's word: the object's address in the low 48 bits (0: no object) and
** the references handed out through the slot since the object was entered (or
** since the count was last moved to the object) in the high 16 bits. An add
** to a word without an object is taken back by the one who made it, unless a
** new object was entered meanwhile (entering overwrites the count).
*/
constexpr int kCountShift = 48;
constexpr uint64_t kAddrMask = (uint64_t(1) << kCountShift) - 1;
constexpr uint64_t kOne = uint64_t(1) << kCountShift;
/* A slot count this high is moved to the object by the lookup that sees it,
** long before the 16 bits could overflow. */
constexpr uint64_t kMoveAt = uint64_t(1) << 14;
/* While its handle is open, an object's own count carries this bias in place
** of the table's reference, so releases never bring it to zero before the
** close has added the slot's count. */
constexpr int64_t kOpenBias = int64_t(1) << 62;

constexpr size_t kBlockSlots = 1024;
constexpr size_t kBlocks = 4096; /* up to 4M handles open at once */

/* One slot's word on a cache line of its own: threads using different
** handles never slow each other down. */
struct alignas(64) SlotWord {
    std::atomic<uint64_t> w;
};

struct SlotBlock {
    SlotWord word[kBlockSlots];
    /* The open objects again as plain pointers, kept under the table's lock
    ** and never read: a word with a count in its high bits does not look
    ** like a pointer, and objects open at exit must stay reachable. */
    PlatObject *open[kBlockSlots];
};

/* The table is never destroyed: handles may still be used (and closed) by
** other threads and exit handlers while the process ends, and objects left
** open at exit stay reachable instead of showing up as leaks. */
struct HandleTable {
    std::mutex lock; /* new handles, closes, the free list */
    std::atomic<SlotBlock *> blocks[kBlocks]{};
    size_t used = 0; /* slots ever handed out */
    std::vector<size_t> free_slots;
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

PlatObject *addr_of(uint64_t word) { return reinterpret_cast<PlatObject *>(word & kAddrMask); }
} // namespace

/* The word of the slot h names, or null for a value no slot was made for. */
static std::atomic<uint64_t> *slot_word(HANDLE h)
{
    uintptr_t v = (uintptr_t)h;
    if (v < 4 || (v & 3) != 0) return nullptr;
    size_t slot = v / 4 - 1;
    if (slot / kBlockSlots >= kBlocks) return nullptr;
    SlotBlock *b = table().blocks[slot / kBlockSlots].load(std::memory_order_acquire);
    return b != nullptr ? &b->word[slot % kBlockSlots].w : nullptr;
}

static void destroy_object(PlatObject *obj)
{
    if (obj->destroy) obj->destroy(obj);
}

HANDLE plat_handle_new(PlatObject *obj)
{
    (void)g_table_atfork;
    if (obj == nullptr || ((uintptr_t)obj & ~kAddrMask) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HandleTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    size_t slot;
    if (!t.free_slots.empty()) {
        slot = t.free_slots.back();
        t.free_slots.pop_back();
    } else {
        if (t.used / kBlockSlots >= kBlocks) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        std::atomic<SlotBlock *> &b = t.blocks[t.used / kBlockSlots];
        if (b.load(std::memory_order_relaxed) == nullptr) {
            auto *nb = new (std::nothrow) SlotBlock();
            if (nb == nullptr) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            b.store(nb, std::memory_order_release);
        }
        slot = t.used++;
    }
    __atomic_store_n(&obj->refs, kOpenBias, __ATOMIC_RELAXED);
    obj->slot = (uint32_t)slot;
    SlotBlock *b = t.blocks[slot / kBlockSlots].load(std::memory_order_relaxed);
    b->open[slot % kBlockSlots] = obj;
    /* Publishes the object (release: its fields are seen by every lookup). */
    b->word[slot % kBlockSlots].w.store((uint64_t)(uintptr_t)obj, std::memory_order_release);
    return (HANDLE)(uintptr_t)((slot + 1) * 4);
}

/* Moves the slot's count (seen as seen, just after our add) to the object we
** hold a reference on; left for a later lookup when the word moved on. */
[[gnu::noinline]] static void move_count(std::atomic<uint64_t> *w, uint64_t seen, PlatObject *obj)
{
    int64_t n = (int64_t)(seen >> kCountShift);
    __atomic_fetch_add(&obj->refs, n, __ATOMIC_RELAXED);
    if (!w->compare_exchange_strong(seen, seen & kAddrMask, std::memory_order_acq_rel))
        __atomic_fetch_sub(&obj->refs, n, __ATOMIC_RELAXED); /* ours keeps it above zero */
}

/* Takes back an add made to a word without an object, unless an object was
** entered since (which overwrote the count). */
[[gnu::noinline]] static void take_back(std::atomic<uint64_t> *w)
{
    uint64_t cur = w->load(std::memory_order_relaxed);
    while ((cur & kAddrMask) == 0 && (cur >> kCountShift) != 0 &&
           !w->compare_exchange_weak(cur, cur - kOne, std::memory_order_relaxed)) {
    }
}

PlatObject *plat_handle_acquire(HANDLE h, PlatHandleKind kind)
{
    std::atomic<uint64_t> *w = slot_word(h);
    PlatObject *obj = nullptr;
    if (w != nullptr) {
        uint64_t seen = w->fetch_add(kOne, std::memory_order_acquire) + kOne;
        obj = addr_of(seen);
        if (obj == nullptr)
            take_back(w);
        else if ((seen >> kCountShift) >= kMoveAt)
            move_count(w, seen, obj);
    }
    if (obj != nullptr && kind != PLAT_H_ANY && obj->kind != kind) {
        plat_handle_release(obj);
        obj = nullptr;
    }
    if (obj == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return obj;
}

void plat_handle_release(PlatObject *obj)
{
    if (obj == nullptr) return;
    /* While the slot still holds the object and counts references, ours is
    ** taken off there (the object cannot have gone: we hold it, so the
    ** address is not another's); otherwise off the object. */
    SlotBlock *b = table().blocks[obj->slot / kBlockSlots].load(std::memory_order_relaxed);
    std::atomic<uint64_t> &w = b->word[obj->slot % kBlockSlots].w;
    uint64_t cur = w.load(std::memory_order_relaxed);
    while (addr_of(cur) == obj && (cur >> kCountShift) != 0) {
        if (w.compare_exchange_weak(cur, cur - kOne, std::memory_order_release, std::memory_order_relaxed)) return;
    }
    if (__atomic_sub_fetch(&obj->refs, 1, __ATOMIC_ACQ_REL) == 0) destroy_object(obj);
}

BOOL plat_handle_close(HANDLE h)
{
    std::atomic<uint64_t> *w = slot_word(h);
    uint64_t was = 0;
    if (w != nullptr) {
        HandleTable &t = table();
        std::lock_guard<std::mutex> g(t.lock);
        /* Only a word with an object is emptied: stray adds on an empty one
        ** belong to lookups that take them back. */
        was = w->load(std::memory_order_relaxed);
        while (addr_of(was) != nullptr && !w->compare_exchange_weak(was, 0, std::memory_order_acq_rel)) {
        }
        if (addr_of(was) != nullptr) {
            size_t slot = (uintptr_t)h / 4 - 1;
            t.blocks[slot / kBlockSlots].load(std::memory_order_relaxed)->open[slot % kBlockSlots] = nullptr;
            t.free_slots.push_back(slot);
        }
    }
    PlatObject *obj = addr_of(was);
    if (obj == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    /* The slot's references become the object's, the table's goes. */
    int64_t moved = (int64_t)(was >> kCountShift) - kOpenBias;
    if (__atomic_add_fetch(&obj->refs, moved, __ATOMIC_ACQ_REL) == 0) destroy_object(obj);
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

PlatFdObject *plat_fd_acquire(HANDLE h)
{
    PlatObject *o = plat_handle_acquire(h, PLAT_H_ANY);
    if (o != nullptr && o->kind != PLAT_H_FILE && o->kind != PLAT_H_PIPE) {
        plat_handle_release(o);
        o = nullptr;
        SetLastError(ERROR_INVALID_HANDLE);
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
