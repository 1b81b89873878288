/*
** Process and system services of the stand-in: version, priority classes,
** working-set sizes, per-thread CPU times, handle duplication, read-only
** file mappings, file copies and the error mode.
*/
#include "platform/win_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/windows.h"

namespace {

// thread_of and handle_live compare against these two values before they ask the handle table,
// because each value stands for the caller itself and no object lies behind it.
const HANDLE kSelfProcess = (HANDLE)(intptr_t)-1;
const HANDLE kSelfThread = (HANDLE)(intptr_t)-2;

// Lets a failing path set its code and return in one statement. Functions that return a pointer or
// a number set the last error by hand instead.
BOOL fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

/* A real handle of one thread, made by DuplicateHandle of the pseudo
** handle: it names the host thread by its kernel id. */
struct HostThreadObject : PlatObject {
    // Taken from the calling thread when the handle is made, so the handle goes on naming that
    // thread when another one uses it. The pseudo handle would then mean the other thread.
    pid_t tid;
};
// The address of this function doubles as the type tag: thread_of compares it with an object's
// destroy member before casting. A further PLAT_H_OTHER type therefore needs a destroy function of
// its own.
void destroy_host_thread(PlatObject *o) { delete static_cast<HostThreadObject *>(o); }

/* A read-only mapping: its own descriptor and the file's size. */
struct MappingObject : PlatObject {
    // A duplicate of the file handle's descriptor, owned by this object, so the mapping stays
    // usable after the file handle is closed.
    int fd;
    // Fixed when the mapping is made. MapViewOfFile gives this length to each view, even if the
    // file has changed size since.
    size_t size;
};
// Views made earlier stay valid: a host mapping does not depend on its descriptor remaining open.
void destroy_mapping(PlatObject *o)
{
    auto *m = static_cast<MappingObject *>(o);
    close(m->fd);
    delete m;
}

// Guards the working-set limits, the error mode and the table of views.
std::mutex g_lock;
SIZE_T g_ws_min = 200 * 1024, g_ws_max = 1380 * 1024; /* the platform's defaults */
UINT g_error_mode;
// Base address of each live view to its length. munmap needs the length, while UnmapViewOfFile is
// given the address alone.
std::map<const void *, size_t> g_views;

pid_t thread_of(HANDLE h)
{
    if (h == kSelfThread) return (pid_t)syscall(SYS_gettid);
    PlatRef<PlatObject> o(plat_handle_acquire(h, PLAT_H_OTHER));
    // PLAT_H_OTHER covers mappings as well as threads, so the kind alone does not permit the cast
    // below.
    if (!o || o->destroy != destroy_host_thread) return -1;
    return static_cast<HostThreadObject *>(o.get())->tid;
}

/* Whether h is this process's pseudo handle or any live handle. */
bool handle_live(HANDLE h)
{
    if (h == kSelfProcess) return true;
    PlatRef<PlatObject> o(plat_handle_acquire(h, PLAT_H_ANY));
    return static_cast<bool>(o);
}

// Splits a 64-bit count into halves: 0x100000002 gives high 1 and low 2. A null target is skipped,
// so a caller of GetThreadTimes may leave out times it does not want.
void to_filetime(uint64_t v, LPFILETIME ft)
{
    if (ft == nullptr) return;
    ft->dwLowDateTime = (DWORD)v;
    ft->dwHighDateTime = (DWORD)(v >> 32);
}

} // namespace

extern "C" BOOL GetVersionExA(LPOSVERSIONINFOA info)
{
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA))
        return fail(ERROR_INSUFFICIENT_BUFFER);
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 19045;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = '\0';
    return TRUE;
}

extern "C" DWORD GetPriorityClass(HANDLE process)
{
    if (process != kSelfProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // -1 is a valid nice value as well as the failure result, so errno is cleared first and tells
    // the two apart.
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, 0);
    if (nice == -1 && errno != 0) {
        plat_set_error_from_errno(errno, nullptr);
        return 0;
    }
    if (nice < -10) return HIGH_PRIORITY_CLASS;
    if (nice < 0) return ABOVE_NORMAL_PRIORITY_CLASS;
    if (nice == 0) return NORMAL_PRIORITY_CLASS;
    if (nice <= 10) return BELOW_NORMAL_PRIORITY_CLASS;
    return IDLE_PRIORITY_CLASS;
}

extern "C" BOOL SetPriorityClass(HANDLE process, DWORD cls)
{
    if (process != kSelfProcess) return fail(ERROR_INVALID_HANDLE);
    int nice;
    // Each value lies inside the band GetPriorityClass reads back as the same class: -15 is below
    // -10 and gives high, 5 is at most 10 and gives below normal. Changing a number here means
    // checking those bands. Real time reads back as high.
    switch (cls) {
    case REALTIME_PRIORITY_CLASS: /* never a real-time scheduler */
    case HIGH_PRIORITY_CLASS: nice = -15; break;
    case ABOVE_NORMAL_PRIORITY_CLASS: nice = -5; break;
    case NORMAL_PRIORITY_CLASS: nice = 0; break;
    case BELOW_NORMAL_PRIORITY_CLASS: nice = 5; break;
    case IDLE_PRIORITY_CLASS: nice = 15; break;
    default: return fail(ERROR_INVALID_PARAMETER);
    }
    if (setpriority(PRIO_PROCESS, 0, nice) != 0) {
        return fail(errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED
                                                      : plat_set_error_from_errno(errno, nullptr));
    }
    return TRUE;
}

extern "C" BOOL SetProcessWorkingSetSize(HANDLE process, SIZE_T min, SIZE_T max)
{
    if (!handle_live(process)) return fail(ERROR_INVALID_HANDLE);
    if (min > max) return fail(ERROR_INVALID_PARAMETER);
    // Both limits change under one lock, so a reader cannot see the minimum of one call beside the
    // maximum of another.
    std::lock_guard<std::mutex> g(g_lock);
    g_ws_min = min;
    g_ws_max = max;
    return TRUE;
}

extern "C" BOOL GetProcessWorkingSetSize(HANDLE process, SIZE_T *min, SIZE_T *max)
{
    if (!handle_live(process)) return fail(ERROR_INVALID_HANDLE);
    if (min == nullptr || max == nullptr) return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(g_lock);
    *min = g_ws_min;
    *max = g_ws_max;
    return TRUE;
}

extern "C" BOOL GetThreadTimes(HANDLE thread, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel,
                               LPFILETIME user)
{
    pid_t tid = thread_of(thread);
    if (tid < 0) return fail(ERROR_INVALID_HANDLE);
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", (int)tid);
    FILE *f = fopen(path, "r");
    if (f == nullptr) return fail(ERROR_INVALID_HANDLE);
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    /* Fields after the command's closing parenthesis: state is the third,
    ** user time the 14th and system time the 15th, in clock ticks. */
    const char *p = strrchr(buf, ')');
    unsigned long long ut = 0, st = 0;
    // The search takes the last parenthesis because a command name may itself hold spaces or
    // parentheses. The eleven skipped items are fields 3 to 13, which leaves 14 and 15 for the two
    // conversions.
    if (p == nullptr ||
        sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) != 2)
        return fail(ERROR_INVALID_HANDLE);
    long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0) hz = 100;
    to_filetime(0, creation);
    to_filetime(0, exit);
    // At 100 ticks a second one tick is 100000 units of 100 ns, so 250 ticks become 25000000,
    // which is 2.5 seconds.
    to_filetime(st * (10000000ull / (unsigned long long)hz), kernel);
    to_filetime(ut * (10000000ull / (unsigned long long)hz), user);
    return TRUE;
}

extern "C" BOOL DuplicateHandle(HANDLE src_process, HANDLE src, HANDLE dst_process, LPHANDLE dst, DWORD access,
                                BOOL inherit, DWORD options)
{
    (void)access;
    (void)inherit;
    if (dst == nullptr || src_process != kSelfProcess || dst_process != kSelfProcess)
        return fail(ERROR_INVALID_PARAMETER);
    // Stays local until everything has succeeded, so a failed call leaves the caller's *dst
    // untouched.
    HANDLE made = nullptr;
    if (src == kSelfThread) {
        auto *t = new (std::nothrow) HostThreadObject;
        if (t == nullptr) return fail(ERROR_NOT_ENOUGH_MEMORY);
        t->kind = PLAT_H_OTHER;
        t->destroy = destroy_host_thread;
        t->tid = (pid_t)syscall(SYS_gettid);
        made = plat_handle_new(t);
        if (made == nullptr) {
            // No handle took the object over, so it is still owned here and has to be freed.
            delete t;
            return FALSE;
        }
    } else {
        PlatRef<PlatObject> o(plat_handle_acquire(src, PLAT_H_ANY));
        if (!o) return FALSE;
        if (o->kind != PLAT_H_FILE && o->kind != PLAT_H_PIPE) return fail(ERROR_NOT_SUPPORTED);
        auto *f = static_cast<PlatFdObject *>(o.get());
        // The duplicate shares the open file, and with it the file position, with the source.
        // Asking for 3 or more keeps it clear of the standard streams.
        int fd = fcntl(f->fd, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
            plat_set_error_from_errno(errno, nullptr);
            return FALSE;
        }
        made = plat_fd_handle_new(fd, o->kind, f->flags, true);
        if (made == nullptr) {
            close(fd);
            return FALSE;
        }
    }
    // Reached only after the new handle exists, so a failure above leaves the source open.
    if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(src);
    *dst = made;
    return TRUE;
}

extern "C" HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD size_hi,
                                     DWORD size_lo, LPCSTR name)
{
    if (protect != PAGE_READONLY || size_hi != 0 || size_lo != 0 || name != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    PlatRef<PlatFdObject> f(plat_fd_acquire(file));
    if (!f) return nullptr;
    struct stat st;
    if (fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The host refuses a mapping of length 0, so an empty file is turned away here, before a
    // descriptor is duplicated.
    if (st.st_size == 0) {
        SetLastError(ERROR_FILE_INVALID);
        return nullptr;
    }
    int fd = fcntl(f->fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        plat_set_error_from_errno(errno, nullptr);
        return nullptr;
    }
    auto *m = new (std::nothrow) MappingObject;
    if (m == nullptr) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    m->kind = PLAT_H_OTHER;
    m->destroy = destroy_mapping;
    m->fd = fd;
    m->size = (size_t)st.st_size;
    HANDLE h = plat_handle_new(m);
    // Without a handle nothing else owns the object. Its destroy function also closes the
    // duplicated descriptor.
    if (h == nullptr) destroy_mapping(m);
    return h;
}

extern "C" LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD off_hi, DWORD off_lo, SIZE_T bytes)
{
    PlatRef<PlatObject> o(plat_handle_acquire(mapping, PLAT_H_OTHER));
    if (!o || o->destroy != destroy_mapping) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (access != FILE_MAP_READ || off_hi != 0 || off_lo != 0 || bytes != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto *m = static_cast<MappingObject *>(o.get());
    void *p = mmap(nullptr, m->size, PROT_READ, MAP_PRIVATE, m->fd, 0);
    if (p == MAP_FAILED) {
        plat_set_error_from_errno(errno, nullptr);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(g_lock);
    g_views[p] = m->size;
    return p;
}

extern "C" BOOL UnmapViewOfFile(LPCVOID base)
{
    size_t size;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_views.find(base);
        if (it == g_views.end()) return fail(ERROR_INVALID_ADDRESS);
        size = it->second;
        // The entry goes before the memory does. Once unmapped, the address can be given to
        // another thread's MapViewOfFile, and erasing late would remove that new view's entry.
        g_views.erase(it);
    }
    munmap(const_cast<void *>(base), size);
    return TRUE;
}

extern "C" BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL fail_if_exists)
{
    if (from == nullptr || to == nullptr) return fail(ERROR_INVALID_PARAMETER);
    HANDLE in = CreateFileA(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return FALSE;
    // Opened after the source, so a source that cannot be read does not cost the caller an
    // existing target.
    HANDLE out = CreateFileA(to, GENERIC_WRITE, 0, nullptr, fail_if_exists ? CREATE_NEW : CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        // Saved before CloseHandle, which may replace the last error.
        DWORD err = GetLastError();
        CloseHandle(in);
        return fail(err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : err);
    }
    char buf[65536];
    BOOL ok = TRUE;
    for (;;) {
        DWORD n = 0, w = 0;
        if (!ReadFile(in, buf, sizeof buf, &n, nullptr)) {
            ok = FALSE;
            break;
        }
        // A successful read of 0 bytes marks the end of the file.
        if (n == 0) break;
        if (!WriteFile(out, buf, n, &w, nullptr) || w != n) {
            ok = FALSE;
            break;
        }
    }
    DWORD err = GetLastError();
    CloseHandle(in);
    CloseHandle(out);
    if (!ok) return fail(err);
    return TRUE;
}

extern "C" HWND FindWindowA(LPCSTR, LPCSTR) { return nullptr; }

// Its address alone matters: it serves as the heap handle that HeapAlloc and HeapFree compare
// with.
static char g_heap_tag;

extern "C" HANDLE GetProcessHeap(void) { return &g_heap_tag; }

extern "C" LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    if (heap != &g_heap_tag) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A request for 0 bytes is raised to 1, since the host may answer null for 0 and callers would
    // take that as a failure.
    void *p = (flags & HEAP_ZERO_MEMORY) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
    if (p == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

extern "C" BOOL HeapFree(HANDLE heap, DWORD, LPVOID block)
{
    if (heap != &g_heap_tag) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    free(block);
    return TRUE;
}

extern "C" UINT SetErrorMode(UINT mode)
{
    std::lock_guard<std::mutex> g(g_lock);
    UINT old = g_error_mode;
    g_error_mode = mode;
    return old;
}
