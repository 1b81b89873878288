/*
** Directory search, directory creation and removal, moves and the engine's
** stream opener over the host's POSIX calls. A search reads the whole
** directory when it starts, so entries come in a stable order and a
** directory changed during the search (as a tree removal does) is safe.
*/
#include "platform/win_dir.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Each entry point turns its path into a host path in a fixed buffer of 4096 bytes, calls the
// host, and translates a failure into the last error. A search lives in one heap object behind a
// handle: the first call fills and sorts its entries, later calls only advance an index, and
// closing the handle ends it. Moves try a rename that cannot replace anything and fall back to
// copy and delete for a regular file that crosses file systems. The stream opener settles type and
// permissions on the open descriptor before it wraps it in a stream.
struct FindObject : PlatObject {
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

// Deleting through the derived type is what releases the vector of entries along with the object.
void destroy_find(PlatObject *o) { delete static_cast<FindObject *>(o); }

/* Case-insensitive wildcard match of '*' and '?' as the platform does it
** for a single name. */
bool wild_match(const char *pat, const char *name)
{
    // star remembers the last '*' and resume the name position it has been tried from. On a
    // mismatch the '*' swallows one more character and matching restarts behind it. With "*b" and
    // "abb", the 'b' first fails at 'a', then matches the middle 'b' but leaves a character over,
    // so resume moves to 2 and the last 'b' ends the match.
    const char *star = nullptr, *resume = nullptr;
    while (*name != '\0') {
        if (*pat == '*') {
            star = pat++;
            resume = name;
        } else if (*pat == '?' ||
                   tolower((unsigned char)*pat) == tolower((unsigned char)*name)) {
            pat++;
            name++;
        } else if (star != nullptr) {
            pat = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pat == '*') pat++;
    // The name is used up here, so the pattern matches only if nothing but '*' was left of it.
    return *pat == '\0';
}

// The seconds are shifted by the distance between the 1601 and 1970 epochs before scaling. The
// Unix epoch itself gives 116444736000000000 ticks, and 1.5 seconds later gives
// 116444736015000000. A time before 1970 still comes out right, because the unsigned addition
// wraps back into range.
FILETIME to_filetime(const struct timespec &ts)
{
    /* 100-ns ticks since 1601-01-01. */
    uint64_t ticks = ((uint64_t)ts.tv_sec + 11644473600ull) * 10000000ull +
                     (uint64_t)ts.tv_nsec / 100u;
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)(ticks & 0xffffffffu);
    ft.dwHighDateTime = (DWORD)(ticks >> 32);
    return ft;
}

/* Fills one entry from lstat (and stat for a link's target). */
bool fill_entry(const std::string &dir, const char *name, WIN32_FIND_DATAA *e)
{
    size_t len = strlen(name);
    // A name that does not fit with its terminator is left out of the search rather than cut
    // short, since a cut name would not open the file.
    if (len >= sizeof e->cFileName) return false;
    std::string full = dir + "/" + name;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) return false;
    memset(e, 0, sizeof *e);
    DWORD attr = 0;
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        // stat follows the link, so a link to a directory carries both the reparse and the
        // directory attribute. A dangling link makes stat fail and is listed as a file.
        bool is_dir = stat(full.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        attr = FILE_ATTRIBUTE_REPARSE_POINT | (is_dir ? FILE_ATTRIBUTE_DIRECTORY
                                                      : FILE_ATTRIBUTE_ARCHIVE);
    } else if (S_ISDIR(st.st_mode)) {
        attr = FILE_ATTRIBUTE_DIRECTORY;
    } else {
        attr = FILE_ATTRIBUTE_ARCHIVE;
        if ((st.st_mode & S_IWUSR) == 0) attr |= FILE_ATTRIBUTE_READONLY;
    }
    e->dwFileAttributes = attr;
    e->ftCreationTime = to_filetime(st.st_ctim);
    e->ftLastAccessTime = to_filetime(st.st_atim);
    e->ftLastWriteTime = to_filetime(st.st_mtim);
    if (!S_ISDIR(st.st_mode)) {
        // The size is split into two 32-bit halves: 5368709120 bytes (5 GiB) become high 1 and low
        // 1073741824. For a link this is the size of the link itself, as st comes from lstat.
        uint64_t size = (uint64_t)st.st_size;
        e->nFileSizeHigh = (DWORD)(size >> 32);
        e->nFileSizeLow = (DWORD)(size & 0xffffffffu);
    }
    memcpy(e->cFileName, name, len + 1);
    return true;
}

} // namespace

extern "C" HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data)
{
    char host[4096];
    if (pattern == nullptr || data == nullptr || *pattern == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!plat_host_path(pattern, host, sizeof host)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    std::string dir, pat;
    const char *slash = strrchr(host, '/');
    if (slash == nullptr) {
        dir = ".";
        pat = host;
    } else {
        // Everything before the last slash is the directory. For "/x*" that part is empty and
        // stands for the root, so it has to become "/" before opendir sees it.
        dir.assign(host, (size_t)(slash - host));
        /* g++ 12 -Wrestrict, a false report: the string's own assign of a one-byte literal is reported as an
        ** overlapping copy of more than 2^63 bytes (char_traits' copy, inlined). */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        if (dir.empty()) dir = "/";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        pat = slash + 1;
    }
    // A pattern that ends in a separator names no entry to look for.
    if (pat.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        int e = errno;
        SetLastError(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                 : plat_set_error_from_errno(e, dir.c_str()));
        return INVALID_HANDLE_VALUE;
    }
    // From here on each early return must free f itself; only a successful plat_handle_new puts it
    // behind a handle.
    auto *f = new (std::nothrow) FindObject;
    if (f == nullptr) {
        closedir(d);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    f->kind = PLAT_H_FIND;
    f->destroy = destroy_find;
    while (struct dirent *de = readdir(d)) {
        if (!wild_match(pat.c_str(), de->d_name)) continue;
        WIN32_FIND_DATAA e;
        // An entry removed between readdir and lstat is skipped and does not fail the search.
        if (fill_entry(dir, de->d_name, &e)) f->entries.push_back(e);
    }
    closedir(d);
    if (f->entries.empty()) {
        delete f;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Names that differ only in case compare equal in strcasecmp, so strcmp breaks the tie: "A"
    // comes before "a" whatever order readdir gave.
    std::sort(f->entries.begin(), f->entries.end(),
              [](const WIN32_FIND_DATAA &a, const WIN32_FIND_DATAA &b) {
                  int c = strcasecmp(a.cFileName, b.cFileName);
                  return c != 0 ? c < 0 : strcmp(a.cFileName, b.cFileName) < 0;
              });
    *data = f->entries[0];
    // Entry 0 has just been handed out, so FindNextFileA continues with index 1.
    f->next = 1;
    HANDLE h = plat_handle_new(f);
    if (h == nullptr) {
        delete f;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

extern "C" BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data)
{
    PlatRef<FindObject> f(static_cast<FindObject *>(plat_handle_acquire(search, PLAT_H_FIND)));
    if (!f) return FALSE;
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The index stays at the end, so further calls keep answering ERROR_NO_MORE_FILES.
    if (f->next >= f->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = f->entries[f->next++];
    return TRUE;
}

extern "C" BOOL FindClose(HANDLE search)
{
    // The kind is checked first so that a handle of another kind is not closed through this call.
    // The temporary reference is gone by the end of the condition, before the close below.
    if (!PlatRef<PlatObject>(plat_handle_acquire(search, PLAT_H_FIND))) return FALSE;
    return plat_handle_close(search);
}

extern "C" BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES)
{
    char host[4096];
    if (path == nullptr || *path == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (!plat_host_path(path, host, sizeof host)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    // There is no check beforehand: mkdir decides in one step whether the name is free. The
    // process's umask narrows the 0777, and the security attributes are not used.
    if (mkdir(host, 0777) == 0) return TRUE;
    if (errno == EEXIST) {
        SetLastError(ERROR_ALREADY_EXISTS);
    } else if (errno == ENOENT) {
        SetLastError(ERROR_PATH_NOT_FOUND);
    } else {
        plat_set_error_from_errno(errno, host);
    }
    return FALSE;
}

extern "C" BOOL RemoveDirectoryA(LPCSTR path)
{
    char host[4096];
    if (path == nullptr || *path == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (!plat_host_path(path, host, sizeof host)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    // Trailing slashes must go before lstat, because "link/" would resolve to the target directory
    // and hide the link. "/a/b//" becomes "/a/b", while a lone "/" stays.
    size_t n = strlen(host);
    while (n > 1 && host[n - 1] == '/') host[--n] = '\0';
    struct stat st;
    if (lstat(host, &st) != 0) {
        plat_set_error_from_errno(errno, host);
        return FALSE;
    }
    if (S_ISLNK(st.st_mode)) {
        /* A link to a directory goes as a whole; its target stays. */
        struct stat target;
        // A dangling link, or one to something other than a directory, is refused here.
        if (stat(host, &target) != 0 || !S_ISDIR(target.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
        // rmdir does not accept a symbolic link, so the link is removed with unlink.
        if (unlink(host) == 0) return TRUE;
        plat_set_error_from_errno(errno, host);
        return FALSE;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    if (rmdir(host) == 0) return TRUE;
    // POSIX lets a host report a directory with entries by either of these codes.
    if (errno == EEXIST || errno == ENOTEMPTY) {
        SetLastError(ERROR_DIR_NOT_EMPTY);
    } else {
        plat_set_error_from_errno(errno, host);
    }
    return FALSE;
}

/* Copies a regular file to a new name that must not exist, then removes the
** original: a move to another file system. */
static bool copy_then_remove(const char *from, const char *to)
{
    // O_NOFOLLOW makes the open fail if a link has taken the place of the file since the caller's
    // lstat; the type is then checked again on the descriptor.
    int in = open(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        plat_set_error_from_errno(errno, from);
        return false;
    }
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // O_EXCL keeps the promise that a move never overwrites: a target that appeared meanwhile
    // gives ERROR_ALREADY_EXISTS.
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        int e = errno;
        close(in);
        if (e == EEXIST) SetLastError(ERROR_ALREADY_EXISTS);
        else plat_set_error_from_errno(e, to);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t r = read(in, buf, sizeof buf);
        if (r == 0) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // write may take less than asked. If 40000 of 65536 bytes go out, the next round sends the
        // remaining 25536 from buf + 40000.
        for (ssize_t done = 0; done < r;) {
            ssize_t w = write(out, buf + done, (size_t)(r - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    int e = errno;
    // Some file systems report a write error only at close, so the result has to be known before
    // the original is removed.
    if (close(out) != 0 && ok) {
        ok = false;
        e = errno;
    }
    close(in);
    if (!ok) {
        // The incomplete copy is dropped; the original has not been touched at this point.
        unlink(to);
        plat_set_error_from_errno(e, to);
        return false;
    }
    // If the original cannot be removed, the call fails and the finished copy stays, so both names
    // exist.
    if (unlink(from) != 0) {
        plat_set_error_from_errno(errno, from);
        return false;
    }
    return true;
}

/* The host paths of a move's two names into hf and ht (size bytes each);
** FALSE with the error set for a missing or too long name. */
static BOOL move_host_paths(LPCSTR from, LPCSTR to, char *hf, char *ht, size_t size)
{
    if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!plat_host_path(from, hf, size) || !plat_host_path(to, ht, size)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL MoveFileA(LPCSTR from, LPCSTR to)
{
    char hf[4096], ht[4096];
    if (!move_host_paths(from, to, hf, ht, sizeof hf)) return FALSE;
    struct stat st;
    // This reports a missing source under its own name, and st later decides whether a move across
    // file systems may copy.
    if (lstat(hf, &st) != 0) {
        plat_set_error_from_errno(errno, hf);
        return FALSE;
    }
    if (renameat2(AT_FDCWD, hf, AT_FDCWD, ht, RENAME_NOREPLACE) == 0) return TRUE;
    int e = errno;
    // EINVAL also comes from moving a directory into itself; the plain rename below then fails the
    // same way and its code is reported.
    if (e == EINVAL || e == ENOSYS) {
        /* File system without the no-replace rename: check, then rename. */
        struct stat dst;
        if (lstat(ht, &dst) == 0) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        if (rename(hf, ht) == 0) return TRUE;
        // The checks below must judge the plain rename's failure, for example EXDEV, and not the
        // code that led here.
        e = errno;
    }
    if (e == EEXIST) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (e == EXDEV && S_ISREG(st.st_mode)) return copy_then_remove(hf, ht) ? TRUE : FALSE;
    // Directories and links are not copied to another file system.
    if (e == EXDEV) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    plat_set_error_from_errno(e, ht);
    return FALSE;
}

extern "C" BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags)
{
    // Any bit besides the replace flag is refused: flags of 3 leave 2 after the mask.
    if (flags & ~(DWORD)MOVEFILE_REPLACE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return MoveFileA(from, to);
    char hf[4096], ht[4096];
    if (!move_host_paths(from, to, hf, ht, sizeof hf)) return FALSE;
    /* A directory is never replaced; a file is, in the one rename. */
    struct stat st;
    // lstat does not follow, so a link to a directory counts as a link and may itself be replaced.
    if (lstat(ht, &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // There is no copy fallback here, so a move to another file system fails with the translated
    // EXDEV.
    if (rename(hf, ht) != 0) {
        plat_set_error_from_errno(errno, ht);
        return FALSE;
    }
    return TRUE;
}

FILE *plat_fopen_ex(const char *path, const char *mode, DWORD flags, unsigned perm)
{
    char host[4096];
    if (path == nullptr || mode == nullptr || *path == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!plat_host_path(path, host, sizeof host)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    // Only the first letter and a '+' anywhere matter. The mode for fdopen is rebuilt from them,
    // so 'b' and 't' drop out.
    bool plus = strchr(mode, '+') != nullptr;
    int oflags = O_CLOEXEC;
    const char *smode;
    switch (mode[0]) {
    case 'r':
        oflags |= plus ? O_RDWR : O_RDONLY;
        smode = plus ? "r+" : "r";
        break;
    case 'w':
        oflags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        smode = plus ? "w+" : "w";
        break;
    case 'a':
        oflags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        smode = plus ? "a+" : "a";
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool nofollow = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    // Without O_NONBLOCK, opening a FIFO could wait for a peer before the type check below is
    // reached.
    if (nofollow) oflags |= O_NOFOLLOW | O_NONBLOCK;
    unsigned create_perm = (flags & PLAT_FOPEN_PRIVATE) ? 0600u : (perm & 07777u);

    int fd = -1;
    bool created = false;
    // A round repeats only if the name existed for the exclusive open and was gone for the second.
    // A dangling link answers that way every time, so the limit of eight is what ends the loop,
    // with ENOENT.
    for (int attempt = 0; attempt < 8 && fd < 0; attempt++) {
        if (oflags & O_CREAT) {
            /* Exclusive first, so that only a file made here gets perm. */
            fd = open(host, (oflags & ~O_TRUNC) | O_EXCL, 0600);
            if (fd >= 0) {
                created = true;
                break;
            }
            if (errno != EEXIST) break;
            // An existing file is opened without O_CREAT, and for 'w' O_TRUNC empties it here.
            fd = open(host, oflags & ~O_CREAT);
            if (fd < 0 && errno == ENOENT) continue; /* removed meanwhile: again */
        } else {
            fd = open(host, oflags);
        }
        break;
    }
    if (fd < 0) {
        /* A FIFO without a reader answers a non-blocking open with ENXIO. */
        if (nofollow && errno == ENXIO) SetLastError(ERROR_ACCESS_DENIED);
        else plat_set_error_from_errno(errno, host);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        plat_set_error_from_errno(errno, host);
        close(fd);
        return nullptr;
    }
    if (nofollow && !S_ISREG(st.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // fchmod ignores the umask, so the new file gets exactly create_perm. Until then it has at
    // most the owner-only 0600 it was created with.
    if (created && fchmod(fd, create_perm) != 0) {
        plat_set_error_from_errno(errno, host);
        close(fd);
        return nullptr;
    }
    // The flag served only the open; the stream is handed out in ordinary blocking mode.
    if (nofollow) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // fdopen does not truncate, even for "w". On success the stream owns fd and fclose closes it;
    // on failure it must be closed here.
    FILE *f = fdopen(fd, smode);
    if (f == nullptr) {
        plat_set_error_from_errno(errno, host);
        close(fd);
        return nullptr;
    }
    return f;
}
