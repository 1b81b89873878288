/*
** File-open routines over the runtime's descriptor calls, the runtime
** pass-throughs, and the OS layer's small services: time texts, number
** parsing, the fatal exit, the random number and the stand-ins for
** services this platform does not offer.
*/
#include "oslib/os_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/windows.h"
#include "sqlclient/types/rt_localtime.h"

namespace {

/* Stream modes of os_fdopen_mode, indexed by code - 4. */
const char *const kStreamModes[16] = {"r",  "r+",  "rb", "rb+", "w",  "w+",  "wb", "wb+",
                                      "r",  "r+",  "rb", "rb+", "a",  "a+",  "ab", "ab+"};

/* A stream over fd, or null with fd closed and the stream's errno kept. */
FILE *stream_or_close(int fd, const char *mode)
{
    FILE *f = _fdopen(fd, mode);
    if (f == nullptr) {
        // _close may set errno itself, so the value _fdopen left is put aside and restored once
        // the descriptor is gone.
        int e = errno;
        _close(fd);
        errno = e;
    }
    return f;
}

// One way of opening a file for append. append_open reads flags and create_when_missing;
// stream_mode matters only when append_stream wraps the descriptor.
struct AppendKind {
    int flags;
    const char *stream_mode;
    bool create_when_missing; /* a second open that creates the file */
};

// OS_O_CREAT with OS_O_EXCL makes the open fail when the file exists, so the two "new" kinds never
// append to an earlier file.
const AppendKind kNewBin{OS_O_WRONLY | OS_O_APPEND | OS_O_CREAT | OS_O_EXCL | OS_O_BINARY, "ab", false};
const AppendKind kNew{OS_O_WRONLY | OS_O_APPEND | OS_O_CREAT | OS_O_EXCL, "a", false};
const AppendKind kBin{OS_O_WRONLY | OS_O_APPEND | OS_O_BINARY, "ab", false};
const AppendKind kBinText{OS_O_WRONLY | OS_O_APPEND | OS_O_BINARY, "a", false};
const AppendKind kText{OS_O_WRONLY | OS_O_APPEND, "a", false};
// Same flags as kText; only the second open in append_open sets the two apart.
const AppendKind kAny{OS_O_WRONLY | OS_O_APPEND, "a", true};

int append_open(const AppendKind &k, const char *path)
{
    int fd = _open(path, k.flags, OS_APPEND_MODE);
    // Only a missing file leads to the second open; other errors go back to the caller as they
    // are. If another process creates the file between the two opens, OS_O_EXCL makes the second
    // one fail too, and the result is negative.
    if (fd < 0 && k.create_when_missing && errno == OS_ENOENT)
        fd = _open(path, OS_O_WRONLY | OS_O_APPEND | OS_O_CREAT | OS_O_EXCL, OS_APPEND_MODE);
    return fd;
}

// The stream takes over the descriptor, so fclose closes both. On null nothing stays open.
FILE *append_stream(const AppendKind &k, const char *path)
{
    int fd = append_open(k, path);
    return fd < 0 ? nullptr : stream_or_close(fd, k.stream_mode);
}

// The result is fprintf's: the number of characters written, or a negative value when the write
// fails.
int chksec_say(const char *what)
{
    return fprintf(stderr, "unsupported function %s() called\n", what);
}

} // namespace

/* ---------- open routines ---------- */

extern "C" int os_open_ex(const char *path, int flags, int mode, int extra)
{
    // Three kinds of request go through unchanged, and OS_OPEN_CREATE has no effect on them: the
    // caller says so, the flags already settle creation, or the flags are 0. OS_O_RDONLY is itself
    // 0, so a plain read needs OS_OPEN_ZERO_IS_READ to get past this test.
    if ((extra & OS_OPEN_AS_ASKED) || (flags & (OS_O_CREAT | OS_O_EXCL)) ||
        (flags == 0 && !(extra & OS_OPEN_ZERO_IS_READ)))
        return _open(path, flags, mode);
    // An existing file opened write-only is emptied, while OS_O_RDWR (2) lacks the OS_O_WRONLY bit
    // and keeps the contents. For example, flags 0x0001 become 0x0201 here, and the creating open
    // below uses 0x0701.
    if ((flags & OS_O_WRONLY) && !(flags & OS_O_APPEND) && (extra & OS_OPEN_CREATE))
        flags |= OS_O_TRUNC;
    int fd = _open(path, flags & ~(OS_O_CREAT | OS_O_EXCL), mode);
    /* Create only a file that does not exist: never one that another
    ** process made meanwhile. */
    if (fd < 0 && (extra & OS_OPEN_CREATE)) fd = _open(path, flags | OS_O_CREAT | OS_O_EXCL, mode);
    return fd;
}

extern "C" int os_open(const char *path, int flags, int mode, int extra)
{
    return os_open_ex(path, flags, mode, extra);
}

extern "C" FILE *os_fdopen_mode(const char *path, int flags, int mode, int code)
{
    /* An unknown mode code is refused before anything is opened, so that no
    ** file is created and no descriptor left behind for it. */
    int index = (code & 0xFF) - 4;
    // The low byte of code must be 4 to 19: 4 gives "r", 8 gives "w", 16 gives "a" and 19 gives
    // "ab+".
    if (index < 0 || index >= 16) {
        errno = OS_EINVAL;
        return nullptr;
    }
    // The whole code word goes on as extra, so its other bits can carry OS_OPEN_ options. The
    // stream mode does not alter flags; the caller must pass a pair that agree.
    int fd = os_open_ex(path, flags, mode, code | OS_OPEN_CREATE);
    if (fd < 0) return nullptr;
    return stream_or_close(fd, kStreamModes[index]);
}

// The descriptor from open_cb belongs to this routine: it ends up in the stream or is closed. A
// null callback gives null and leaves errno alone.
extern "C" FILE *os_fopen_from(void *arg, int (*open_cb)(void *), const char *mode)
{
    if (open_cb == nullptr) return nullptr;
    int fd = open_cb(arg);
    return fd < 0 ? nullptr : stream_or_close(fd, mode);
}

extern "C" int os_open_from(void *arg, int (*open_cb)(void *))
{
    return open_cb == nullptr ? -1 : open_cb(arg);
}

/* ---------- pass-throughs ---------- */

extern "C" int os_file_open(const char *path, int flags, int mode) { return _open(path, flags, mode); }

extern "C" int os_file_close(int fd) { return _close(fd); }

extern "C" int32_t os_file_read(int fd, void *buf, uint32_t n) { return _read(fd, buf, n); }

extern "C" int32_t os_file_write(int fd, const void *buf, uint32_t n) { return _write(fd, buf, n); }

extern "C" int32_t os_file_lseek(int fd, int64_t offset, int whence)
{
    // The seek has already taken place when the range check below fails, so the file stands at the
    // new position although the result is -1.
    int64_t pos = _lseeki64(fd, offset, whence);
    if (pos > INT32_MAX) {
        /* A position past 2 GB cannot be told in the result; report it
        ** rather than return a truncated one. */
        errno = OS_EINVAL;
        return -1;
    }
    return (int32_t)pos;
}

extern "C" size_t os_file_fread(FILE *f, void *buf, size_t size, size_t n)
{
    return fread(buf, size, n, f);
}

extern "C" size_t os_file_fwrite(FILE *f, const void *buf, size_t size, size_t n)
{
    return fwrite(buf, size, n, f);
}

extern "C" int os_file_fseek(FILE *f, int32_t offset, int whence)
{
    if (whence != OS_SEEK_SET && whence != OS_SEEK_CUR && whence != OS_SEEK_END) {
        errno = OS_EINVAL;
        return -1;
    }
    // The origin is translated by name, so the host's SEEK_ values need not equal the OS_SEEK_
    // ones.
    int w = whence == OS_SEEK_CUR ? SEEK_CUR : whence == OS_SEEK_END ? SEEK_END : SEEK_SET;
    return fseek(f, (long)offset, w);
}

extern "C" int os_file_fclose(FILE *f) { return fclose(f); }

extern "C" int os_file_mkdir(const char *path) { return _mkdir(path); }

/* ---------- append-open family ---------- */

extern "C" int os_open_append_new_bin(const char *path) { return append_open(kNewBin, path); }
extern "C" FILE *os_fopen_append_new_bin(const char *path) { return append_stream(kNewBin, path); }
extern "C" int os_open_append_new(const char *path) { return append_open(kNew, path); }
extern "C" FILE *os_fopen_append_new(const char *path) { return append_stream(kNew, path); }
extern "C" int os_open_append_bin(const char *path) { return append_open(kBin, path); }
extern "C" FILE *os_fopen_append_bin(const char *path) { return append_stream(kBin, path); }
extern "C" FILE *os_fopen_append_bin_text(const char *path) { return append_stream(kBinText, path); }
extern "C" int os_open_append(const char *path) { return append_open(kText, path); }
extern "C" FILE *os_fopen_append(const char *path) { return append_stream(kText, path); }
extern "C" int os_open_append_any(const char *path) { return append_open(kAny, path); }
extern "C" FILE *os_fopen_append_any(const char *path) { return append_stream(kAny, path); }

/* ---------- secure-path placeholders ---------- */

extern "C" int chksec_chk_secure_paths(...)
{
    // The character count is dropped here: this call answers -1, unlike the five below, which
    // return the count.
    chksec_say("chksec_chk_secure_paths");
    return -1;
}
extern "C" int chksec_add_trusted_grp(...) { return chksec_say("chksec_add_trusted_grp"); }
extern "C" int chksec_add_trusted_usr(...) { return chksec_say("chksec_add_trusted_usr"); }
extern "C" int chksec_set_action_grp(...) { return chksec_say("chksec_set_action_grp"); }
extern "C" int chksec_set_action_oth(...) { return chksec_say("chksec_set_action_oth"); }
extern "C" int chksec_set_action_usr(...) { return chksec_say("chksec_set_action_usr"); }

/* ---------- checks ---------- */

extern "C" void os_fatal(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    if (format) vfprintf(stderr, format, ap);
    va_end(ap);
    // exit runs the atexit handlers and flushes open streams; a null format skips only the
    // message.
    exit(87);
}

extern "C" int32_t os_parse_uid(const char *text, int32_t *status)
{
    // These values stand for null text or text with trailing characters. INT32_MAX can also be a
    // saturated number, so only the status tells the two apart.
    int32_t st = -1, result = INT32_MAX;
    if (text != nullptr) {
        char *end = nullptr;
        errno = 0;
        // Base 0 takes the base from the prefix: "0x10" gives 16 and "010" gives 8.
        long long v = strtoll(text, &end, 0);
        // The whole text must be used up: "12a" stops at the "a" and keeps status -1, while
        // "3000000000" is accepted and becomes 2147483647.
        if (*end == '\0') {
            /* The platform's strtol is 32 bits wide and saturates. */
            result = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
            st = 0;
        }
    }
    if (status) *status = st;
    return result;
}

/* ---------- time ---------- */

extern "C" int64_t os_time(int64_t *out)
{
    int64_t now = (int64_t)time(nullptr);
    if (out) *out = now;
    return now;
}

extern "C" int os_gettimeofday(int32_t *seconds, int32_t *micro)
{
    time_t now = time(nullptr);
    if (now == (time_t)-1) return -1;
    if (seconds) *seconds = (int32_t)now;
    if (micro) *micro = 0;
    return 0;
}

extern "C" int os_timestamp_string(char *buf, int32_t size)
{
    if (buf == nullptr || size <= 0) return 0;
    time_t t = time(nullptr);
    if (t == (time_t)-1) return 0;
    int64_t now = (int64_t)t;
    struct tm tm;
    if (rt_localtime(&now, &tm) == nullptr) return 0;
    size_t n = strftime(buf, (size_t)size, "%Y-%m-%d %H:%M:%S", &tm);
    if (n == 0) return 0;
    const size_t fraction = 7; /* ".000000" */
    // The date and time take 19 characters, so the full text needs 27 bytes with its terminator.
    // With a size of 20 to 26 the result is 0, though buf already holds the text without its
    // fraction.
    if (n + fraction + 1 > (size_t)size) return 0;
    snprintf(buf + n, (size_t)size - n, ".%06d", 0);
    return (int)(n + fraction);
}

/* ---------- other ---------- */

extern "C" double os_drand(void)
{
    static std::once_flag seeded;
    // The seed is set once per process, even when several threads make the first call together.
    std::call_once(seeded, [] { srand((unsigned)time(nullptr)); });
    /* The platform's generator gives 0 to 32767. */
    static_assert((RAND_MAX + 1LL) % 32768 == 0, "rand() range");
    double q;
    do {
        int a = rand() % 32768, b = rand() % 32768;
        // The divisor is 32767 * 32767, so only two draws of 32767 give 1.0; drawing again keeps
        // the result at 0 or above and below 1. As a product of two draws, it favours small
        // values.
        q = (double)a * (double)b / 1073676289.0;
    } while (q == 1.0);
    return q;
}

extern "C" void os_noop_init(int *, char ***, int) {}

extern "C" int nt_chown(const char *, int, int) { return 0; }

extern "C" int rsqerr(void)
{
    printf(" rsqerr() called\n");
    return 1;
}

/* ---------- constant stubs ---------- */

namespace {
os_zero_record_t g_zero_record;
// Only the pointer is kept, so the text must outlive every later fetch. The release store and
// acquire load let a fetching thread see the characters written before the store.
std::atomic<const char *> g_kept_text{nullptr};
const char g_undefined[] = "undefined";
} // namespace

// The value is octal: read and write for owner and group, 432 in decimal.
extern "C" int os_mode_0660_a(void) { return 0660; }
extern "C" int os_mode_0660_b(void) { return 0660; }
extern "C" int os_mode_0660_c(void) { return 0660; }
extern "C" int os_id_max(void) { return 65535; }

extern "C" os_zero_record_t *os_zero_record(void)
{
    // Every caller shares this record, and each call clears it again, wiping whatever an earlier
    // caller wrote. The atomic stores keep simultaneous calls from racing with each other.
    for (int32_t &w : g_zero_record.word) __atomic_store_n(&w, 0, __ATOMIC_RELAXED);
    return &g_zero_record;
}

extern "C" int os_stub_zero(void) { return 0; }
extern "C" int os_stub_one(void) { return 1; }
extern "C" void os_stub_void(void) {}
extern "C" const char *os_undefined_a(void) { return g_undefined; }
extern "C" const char *os_undefined_b(void) { return g_undefined; }
extern "C" void os_text_store(const char *text) { g_kept_text.store(text, std::memory_order_release); }
extern "C" const char *os_text_fetch(void) { return g_kept_text.load(std::memory_order_acquire); }
