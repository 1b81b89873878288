/*
** POSIX-style file calls of the OS layer over Win32 file handles: the chunk
** files, restore-point files and pipes of the engine are opened, read,
** written, sought and described only through these. Each failure returns -1
** with errno set from the Win32 error; the unexpected ones also print the
** layer's diagnostic line, numbered as the layer has always numbered them.
*/
#include "oslib/nt_filio.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "oslib/nt_api.h"
#include "oslib/os_const.h"
#include "platform/windows.h"

// Descriptors here are Win32 handles carried as integers, so no table lies between a caller and
// the system. NT_open turns POSIX flags and leading asterisks in the path into CreateFile
// arguments, and the handle it returns feeds the read, write, seek, status and close calls. Most
// failures pass through set_errno_from_w32, whose result also decides whether the diagnostic line
// is printed. The overlapped pair shares one routine that turns the Win32 outcome into errno, with
// a pending transfer counted as success. NT_stat is built from NT_open, NT_fstat and NT_close, and
// needs no descriptor from its caller.
static const char kSrc[] = "nt_filio";

/* Report numbers of the diagnostic lines of this file. */
enum {
    LINE_OPEN_CREATE = 353,
    LINE_OPEN_SEEK_END = 379,
    LINE_OPEN_SET_END = 387,
    LINE_READ = 410,
    LINE_STD_OUTPUT = 429,
    LINE_STD_ERROR = 437,
    LINE_WRITE = 450,
    LINE_CLOSE = 471,
    LINE_SEEK = 518,
    LINE_UNLINK_ATTRS = 555,
    LINE_UNLINK_DELETE = 568,
    LINE_FSTAT = 664,
    LINE_OV_READ_EOF = 856,
    LINE_OV_READ_BUFFER = 869,
    LINE_OV_READ_OTHER = 880,
    LINE_OV_WRITE_EOF = 915,
    LINE_OV_WRITE_BUFFER = 928,
    LINE_OV_WRITE_OTHER = 939,
};

/* Largest count one read or write takes, so that the count done always fits
** the signed result. */
static const uint32_t kMaxTransfer = 0x7FFFFFFF;

static HANDLE to_handle(int64_t fd) { return (HANDLE)(intptr_t)fd; }

// INVALID_HANDLE_VALUE is all ones, so it becomes -1, the value that means no descriptor.
static int64_t to_fd(HANDLE h) { return (int64_t)(intptr_t)h; }

/* Sets errno from the thread's Win32 error and returns it. */
static int set_errno_from_w32(void)
{
    // The result is 0 when the Win32 code has no errno counterpart; NT_fstat relies on that to
    // spot unmapped errors.
    int e = w32err_to_errno(GetLastError());
    errno = e;
    return e;
}

int64_t nt_filetime_to_unix(uint64_t filetime)
{
    // The constant is 1970-01-01 in FILETIME units. 116444736010000000 leaves 10000000 and gives
    // 1; half a second before 1970 leaves -5000000 and gives 0, not -1.
    return ((int64_t)filetime - (int64_t)116444736000000000LL) / 10000000;
}

static int64_t filetime_seconds(const FILETIME &ft)
{
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return nt_filetime_to_unix(((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime);
}

/* Moves h to the position given as low and high halves; returns the new
** position, or -1 with the Win32 error left for the caller. The last error
** is cleared first: a low half of all ones is a valid position, and only a
** fresh error tells it from a failure, never one left by an earlier call. */
static int64_t move_pointer(HANDLE h, int64_t offset, DWORD method)
{
    // Offset 0x100000005 splits into high 1 and low 5; offset -1 gives all ones in both halves,
    // which SetFilePointer reads together as a signed distance.
    LONG high = (LONG)(uint32_t)((uint64_t)offset >> 32);
    SetLastError(ERROR_SUCCESS);
    DWORD low = SetFilePointer(h, (LONG)(uint32_t)(uint64_t)offset, &high, method);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return -1;
    // SetFilePointer has replaced high with the upper half of the new position. The cast through
    // uint32_t keeps a negative LONG from spreading its sign.
    return (int64_t)(((uint64_t)(uint32_t)high << 32) | low);
}

extern "C" int64_t NT_open(const char *path, int flags)
{
    const char *name = path;
    DWORD extra = 0;
    DWORD disposition = 0;
    // The two-asterisk form is tested first, since the single-asterisk test would match it as
    // well.
    if (name != nullptr && name[0] == '*' && name[1] == '*') {
        /* Chunk I/O that the caller completes itself: the file must exist. */
        name += 2;
        // Unbuffered handles need sector-aligned offsets, counts and buffers. An overlapped handle
        // also needs an OVERLAPPED for each transfer, so it belongs with NT_read_overlapped and
        // NT_write_overlapped.
        extra = FILE_FLAG_NO_BUFFERING | FILE_FLAG_OVERLAPPED;
        disposition = OPEN_EXISTING;
    } else if (name != nullptr && name[0] == '*') {
        name += 1;
        extra = FILE_FLAG_NO_BUFFERING;
    }

    DWORD access;
    // The write-only bit wins over the others, so write-only plus append gets no read access.
    // Append without it gets both rights, as SetEndOfFile below needs write access.
    if (flags & OS_O_WRONLY)
        access = GENERIC_WRITE;
    else if (flags & (OS_O_RDWR | OS_O_APPEND))
        access = GENERIC_READ | GENERIC_WRITE;
    else
        access = GENERIC_READ;

    // Zero means not chosen yet, as no Win32 disposition has that value. A two-asterisk path
    // arrives with OPEN_EXISTING, so its create and truncate flags are ignored.
    if (disposition == 0) {
        const int create_excl = OS_O_CREAT | OS_O_EXCL, create_trunc = OS_O_CREAT | OS_O_TRUNC;
        // Both bits must be present, and the order ranks them: create, exclusive and truncate
        // together give CREATE_NEW, which fails on an existing file instead of emptying it.
        // Exclusive without create has no effect.
        if ((flags & create_excl) == create_excl)
            disposition = CREATE_NEW;
        else if ((flags & create_trunc) == create_trunc)
            disposition = CREATE_ALWAYS;
        else if (flags & OS_O_CREAT)
            disposition = OPEN_ALWAYS;
        else if (flags & OS_O_TRUNC)
            disposition = TRUNCATE_EXISTING;
        else
            disposition = OPEN_EXISTING;
    }

    // Backup semantics allow a directory to be opened, which NT_stat depends on. Delete sharing is
    // not granted, so the file cannot be deleted by others while this handle is open.
    HANDLE h = CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL | extra, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A file that does not exist is an ordinary answer for callers, so it sets errno without
        // printing.
        if (set_errno_from_w32() != OS_ENOENT) os_w32_diag("CreateFile()", kSrc, LINE_OPEN_CREATE);
        return -1;
    }
    if (flags & OS_O_APPEND) {
        // The pointer is moved to the end once, here; NT_write does not move it again and
        // continues from the handle's current position.
        if (move_pointer(h, 0, FILE_END) == -1) {
            set_errno_from_w32();
            os_w32_diag("SetFilePointer()", kSrc, LINE_OPEN_SEEK_END);
            // Keeps the reason for the failure from being replaced while the handle is closed.
            int e = errno;
            CloseHandle(h);
            errno = e;
            return -1;
        }
        // A failure here is only reported; the descriptor is still returned.
        if (!SetEndOfFile(h)) os_w32_diag("SetEndOfFile()", kSrc, LINE_OPEN_SET_END);
    }
    return to_fd(h);
}

extern "C" int64_t NT_creat(const char *path)
{
    // These flags select CREATE_ALWAYS, so an existing file is emptied. The asterisk prefixes work
    // here too.
    return NT_open(path, OS_O_WRONLY | OS_O_CREAT | OS_O_TRUNC);
}

extern "C" int32_t NT_read(int64_t fd, void *buf, uint32_t count)
{
    DWORD done = 0;
    // A count of 0xFFFFFFFF asks for 0x7FFFFFFF bytes, so a caller must be ready for a short
    // transfer. At the end of a file the call succeeds with 0 bytes.
    if (!ReadFile(to_handle(fd), buf, count > kMaxTransfer ? kMaxTransfer : count, &done,
                  nullptr)) {
        if (set_errno_from_w32() != OS_EBADF) os_w32_diag("ReadFile()", kSrc, LINE_READ);
        return -1;
    }
    return (int32_t)done;
}

extern "C" int32_t NT_write(int64_t fd, const void *buf, uint32_t count)
{
    HANDLE h = to_handle(fd);
    // 1 and 2 mean the standard streams, not handle values. They are looked up on each write, so a
    // later change of the process's standard handles takes effect.
    if (fd == 1 || fd == 2) {
        h = GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        if (h == INVALID_HANDLE_VALUE) {
            set_errno_from_w32();
            os_w32_diag("GetStdHandle()", kSrc, fd == 1 ? LINE_STD_OUTPUT : LINE_STD_ERROR);
            return -1;
        }
    }
    DWORD done = 0;
    if (!WriteFile(h, buf, count > kMaxTransfer ? kMaxTransfer : count, &done, nullptr)) {
        if (set_errno_from_w32() != OS_EBADF) os_w32_diag("WriteFile()", kSrc, LINE_WRITE);
        return -1;
    }
    return (int32_t)done;
}

extern "C" int NT_close(int64_t fd)
{
    // Windows may give the same handle value to a later open, so the descriptor must not be used
    // after this succeeds.
    if (!CloseHandle(to_handle(fd))) {
        if (set_errno_from_w32() != OS_EBADF) os_w32_diag("CloseHandle()", kSrc, LINE_CLOSE);
        return -1;
    }
    return 0;
}

extern "C" int64_t NT_lseek(int64_t fd, int64_t offset, int whence)
{
    // This check also guards the index into the table below, whose order has to match the
    // numbering of the OS_SEEK values.
    if (whence < OS_SEEK_SET || whence > OS_SEEK_END) {
        errno = OS_EINVAL;
        return -1;
    }
    static const DWORD methods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    int64_t pos = move_pointer(to_handle(fd), offset, methods[whence]);
    if (pos == -1) {
        // The line is printed first because it reports the thread's last Win32 error; errno is
        // then set to one fixed value, whatever that error was.
        os_w32_diag("SetFilePointer()", kSrc, LINE_SEEK);
        errno = OS_EBADF;
        return -1;
    }
    return pos;
}

extern "C" int64_t NT_lseeki64(int64_t fd, int64_t offset, int whence)
{
    return NT_lseek(fd, offset, whence);
}

extern "C" int NT_fstat(int64_t fd, nt_stat_t *st)
{
    if (st == nullptr) {
        errno = OS_EINVAL;
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(to_handle(fd), &info)) {
        // Mapped errors stay silent. An unmapped one is printed and becomes OS_EINVAL, so that -1
        // is not returned with errno 0.
        if (set_errno_from_w32() == 0) {
            os_w32_diag("GetFileInformationByHandle", kSrc, LINE_FSTAT);
            errno = OS_EINVAL;
        }
        return -1;
    }
    memset(st, 0, sizeof *st);
    st->st_size = (int64_t)(((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow);
    st->st_atime_ = filetime_seconds(info.ftLastAccessTime);
    st->st_mtime_ = filetime_seconds(info.ftLastWriteTime);
    st->st_ctime_ = filetime_seconds(info.ftCreationTime);
    // An ordinary file gets the regular type with 0x180, a read-only directory the directory type
    // with 0x100. No execute bits are set.
    uint16_t mode = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? OS_S_IFDIR : OS_S_IFREG;
    mode |= (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? OS_S_IREAD
                                                              : (OS_S_IREAD | OS_S_IWRITE);
    st->st_mode = mode;
    return 0;
}

extern "C" int NT_is_raw_device(const char *path)
{
    if (path == nullptr) return 0;
    char name[32];
    size_t n = 0;
    // Folds backslashes to slashes and keeps at most 31 characters. That is enough: the drive
    // prefix has 17, and a longer path still fails the test for exactly 6.
    for (; n < sizeof name - 1 && path[n] != '\0'; n++) name[n] = path[n] == '\\' ? '/' : path[n];
    name[n] = '\0';
    static const char drive[] = "//./physicaldrive";
    bool is_drive = n >= sizeof drive - 1;
    for (size_t i = 0; is_drive && i < sizeof drive - 1; i++) {
        char c = name[i] >= 'A' && name[i] <= 'Z' ? (char)(name[i] - 'A' + 'a') : name[i];
        is_drive = c == drive[i];
    }
    if (is_drive) return 1;
    if (n == 6 && strncmp(name, "//./", 4) == 0 && name[5] == ':') return 1;
    return 0;
}

extern "C" int NT_stat(const char *path, nt_stat_t *st)
{
    if (st == nullptr) {
        errno = OS_EINVAL;
        return -1;
    }
    /* A raw device is never opened here; its status is fixed. */
    if (NT_is_raw_device(path)) {
        memset(st, 0, sizeof *st);
        st->st_mode = OS_S_IFCHR;
        errno = 0;
        return 0;
    }
    // No flags means read access to an existing file, so a file that cannot be opened for reading
    // has no status here either.
    int64_t fd = NT_open(path, 0);
    if (fd == -1) return -1;
    int rc = NT_fstat(fd, st);
    // Saved because NT_close may set errno itself. Success then clears errno to 0.
    int e = errno;
    NT_close(fd);
    errno = rc == 0 ? 0 : e;
    return rc;
}

extern "C" int NT_unlink(const char *path)
{
    // DeleteFile refuses a read-only file, so the attributes are reset first. They stay reset if
    // the deletion then fails.
    if (!SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL)) {
        if (set_errno_from_w32() != OS_ENOENT)
            os_w32_diag("SetFileAttributes()", kSrc, LINE_UNLINK_ATTRS);
        return -1;
    }
    if (!DeleteFileA(path)) {
        if (set_errno_from_w32() != OS_ENOENT)
            os_w32_diag("DeleteFile()", kSrc, LINE_UNLINK_DELETE);
        return -1;
    }
    return 0;
}

extern "C" int NT_access(const char *path, int mode)
{
    DWORD access;
    // The rights are tested by really opening the file, so a sharing conflict also counts as no
    // access. Mode 0 asks for existence only, and the execute bit alone is treated as read.
    switch (mode & 7) {
    case 0: access = 0; break;
    case 2: access = GENERIC_WRITE; break;
    case 1:
    case 4: access = GENERIC_READ; break;
    case 6:
    case 7: access = GENERIC_READ | GENERIC_WRITE; break;
    default: errno = OS_EACCES; return -1; /* 3 and 5 */
    }
    HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // No diagnostic line, since a refusal is a normal answer to this question.
        set_errno_from_w32();
        return -1;
    }
    CloseHandle(h);
    return 0;
}

/* The outcome of one overlapped ReadFile or WriteFile: 0 when done (errno 0)
** or pending (errno 36), else -1 with errno and, for the unexpected
** failures, the diagnostic line. */
static int overlapped_result(BOOL ok, const char *call, const int lines[3])
{
    if (ok) {
        errno = 0;
        return 0;
    }
    switch (GetLastError()) {
    // The return value alone does not show that data has moved: the caller must check errno for
    // OS_EPENDING and keep the buffer and the OVERLAPPED alive until the transfer completes.
    case ERROR_IO_PENDING: errno = OS_EPENDING; return 0;
    // Silent, because the caller can try the request again later.
    case ERROR_NOT_ENOUGH_MEMORY: errno = OS_EAGAIN; return -1;
    case ERROR_HANDLE_EOF:
        errno = OS_ENXIO;
        os_w32_diag(call, kSrc, lines[0]);
        return -1;
    case ERROR_INVALID_USER_BUFFER:
        errno = OS_EFAULT;
        os_w32_diag(call, kSrc, lines[1]);
        return -1;
    default:
        set_errno_from_w32();
        os_w32_diag(call, kSrc, lines[2]);
        return -1;
    }
}

extern "C" int NT_read_overlapped(int64_t fd, void *buf, uint32_t count, uint32_t *done,
                                  struct _OVERLAPPED *ov)
{
    // The order is fixed by overlapped_result: end of file, bad buffer, anything else.
    static const int lines[3] = {LINE_OV_READ_EOF, LINE_OV_READ_BUFFER, LINE_OV_READ_OTHER};
    DWORD n = 0;
    BOOL ok = ReadFile(to_handle(fd), buf, count, &n, ov);
    // Stored on every outcome. For a pending transfer it is not the final count, which comes with
    // completion. Nothing placed before overlapped_result may disturb the last error.
    if (done != nullptr) *done = n;
    return overlapped_result(ok, "ReadFile()", lines);
}

extern "C" int NT_write_overlapped(int64_t fd, const void *buf, uint32_t count, uint32_t *done,
                                   struct _OVERLAPPED *ov)
{
    static const int lines[3] = {LINE_OV_WRITE_EOF, LINE_OV_WRITE_BUFFER, LINE_OV_WRITE_OTHER};
    DWORD n = 0;
    BOOL ok = WriteFile(to_handle(fd), buf, count, &n, ov);
    if (done != nullptr) *done = n;
    return overlapped_result(ok, "WriteFile()", lines);
}

// Returns the previous mask of the C runtime. NT_open calls CreateFile directly, so the mask does
// not affect files it creates.
extern "C" int NT_umask(int mask) { return _umask(mask); }

extern "C" int NT_fsync(int64_t fd)
{
    // FlushFileBuffers needs write access, so a descriptor opened only for reading fails here.
    if (!FlushFileBuffers(to_handle(fd))) {
        set_errno_from_w32();
        return -1;
    }
    return 0;
}

extern "C" int64_t NT_time(int64_t *out)
{
    int64_t now = (int64_t)time(nullptr);
    if (out != nullptr) *out = now;
    return now;
}
