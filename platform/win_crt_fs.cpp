/*
** The C runtime's path calls and setlocale over the host's, with the
** system's errno numbers, mode bits and category numbers translated here,
** and the system's regional language names mapped onto installed host
** locales.
*/
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* The host's time field macros would rename the record's own fields. */
#undef st_atime
#undef st_mtime
#undef st_ctime

#include "oslib/os_const.h"
#include "platform/win_base.h"
#include "platform/win_crt.h"
#include "platform/win_crt_fs.h"

namespace {

constexpr size_t kPathMax = 4096;

int fail()
{
    errno = crt_errno_from_host(errno);
    return -1;
}

/* The host form of path into out; false (errno set) for null or too long. */
bool host_path(const char *path, char *out)
{
    if (path == nullptr) {
        errno = OS_EINVAL;
        return false;
    }
    if (!plat_host_path(path, out, kPathMax)) {
        errno = OS_ENAMETOOLONG;
        return false;
    }
    return true;
}

uint16_t sys_mode(mode_t m)
{
    uint16_t kind = S_ISDIR(m) ? OS_S_IFDIR : S_ISREG(m) ? OS_S_IFREG : OS_S_IFCHR;
    uint16_t perm = 0;
    if (m & S_IRUSR) perm |= OS_S_IREAD;
    if (m & S_IWUSR) perm |= OS_S_IWRITE;
    if ((m & S_IXUSR) || S_ISDIR(m)) perm |= OS_S_IEXEC;
    /* the owner's bits repeated for group and others */
    return (uint16_t)(kind | perm | (perm >> 3) | (perm >> 6));
}

/* Regional language names (full and abbreviated) and the host locale
** they stand for. */
struct Language {
    const char *full;
    const char *abbrev;
    const char *host;
};
const Language kLanguages[] = {
    {"English", "ENU", "en_US"},  {"English_United States", "ENU", "en_US"},
    {"English_United Kingdom", "ENG", "en_GB"}, {"German", "DEU", "de_DE"},
    {"French", "FRA", "fr_FR"},   {"Spanish", "ESN", "es_ES"},
    {"Italian", "ITA", "it_IT"},  {"Dutch", "NLD", "nl_NL"},
    {"Portuguese", "PTB", "pt_BR"}, {"Swedish", "SVE", "sv_SE"},
    {"Japanese", "JPN", "ja_JP"}, {"Thai", "THA", "th_TH"},
};

/* Code-set endings tried after a language's host name, single-byte first
** as the system's regional code pages are. */
const char *const kEndings[] = {".ISO-8859-1", ".iso88591", ".ISO-8859-15", "", ".UTF-8", ".utf8"};

int host_category(int category)
{
    switch (category) {
    case 0: return LC_ALL;
    case 1: return LC_COLLATE;
    case 2: return LC_CTYPE;
    case 3: return LC_MONETARY;
    case 4: return LC_NUMERIC;
    case 5: return LC_TIME;
    default: return -1;
    }
}

bool same_nocase(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

} // namespace

extern "C" int _access(const char *path, int mode)
{
    char host[kPathMax];
    int how;
    switch (mode) {
    case 0: how = F_OK; break;
    case 2: how = W_OK; break;
    case 4: how = R_OK; break;
    case 6: how = R_OK | W_OK; break;
    default: errno = OS_EINVAL; return -1;
    }
    if (!host_path(path, host)) return -1;
    return access(host, how) != 0 ? fail() : 0;
}

extern "C" int _stat(const char *path, struct _stat *buf)
{
    char host[kPathMax];
    if (buf == nullptr) {
        errno = OS_EINVAL;
        return -1;
    }
    if (!host_path(path, host)) return -1;
    struct stat st;
    if (stat(host, &st) != 0) return fail();
    memset(buf, 0, sizeof *buf);
    buf->st_dev = (uint32_t)st.st_dev;
    buf->st_ino = 0; /* the system has no inode numbers */
    buf->st_mode = sys_mode(st.st_mode);
    buf->st_nlink = (int16_t)(st.st_nlink > 32767 ? 32767 : st.st_nlink);
    buf->st_rdev = buf->st_dev;
    buf->st_size = (int64_t)st.st_size;
    buf->st_atime = (int64_t)st.st_atim.tv_sec;
    buf->st_mtime = (int64_t)st.st_mtim.tv_sec;
    buf->st_ctime = (int64_t)st.st_ctim.tv_sec;
    return 0;
}

extern "C" int _creat(const char *path, int pmode)
{
    char host[kPathMax];
    if (!host_path(path, host)) return -1;
    mode_t m = S_IRUSR | ((pmode & OS_S_IWRITE) ? S_IWUSR : 0);
    int fd;
    do {
        fd = open(host, O_RDWR | O_CREAT | O_TRUNC, m);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? fail() : fd;
}

extern "C" int _chdir(const char *path)
{
    char host[kPathMax];
    if (!host_path(path, host)) return -1;
    return chdir(host) != 0 ? fail() : 0;
}

extern "C" char *_getcwd(char *buf, int size)
{
    if (buf == nullptr || size < 1) {
        errno = OS_EINVAL;
        return nullptr;
    }
    if (getcwd(buf, (size_t)size) == nullptr) {
        fail();
        return nullptr;
    }
    return buf;
}

extern "C" int crt_remove(const char *path)
{
    char host[kPathMax];
    if (!host_path(path, host)) return -1;
    int saved = errno;
    struct stat st;
    if (lstat(host, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = OS_EACCES;
        return -1;
    }
    errno = saved;
    return unlink(host) != 0 ? fail() : 0;
}

extern "C" int crt_rename(const char *from, const char *to)
{
    char a[kPathMax], b[kPathMax];
    if (!host_path(from, a) || !host_path(to, b)) return -1;
    int saved = errno;
    struct stat st;
    if (lstat(a, &st) != 0) return fail();
    if (lstat(b, &st) == 0) { /* the system never replaces an existing name */
        errno = OS_EACCES;
        return -1;
    }
    errno = saved;
    return rename(a, b) != 0 ? fail() : 0;
}

extern "C" const char *crt_setlocale(int category, const char *name)
{
    int cat = host_category(category);
    if (cat < 0) return nullptr;
    if (name == nullptr || name[0] == '\0' || strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0)
        return setlocale(cat, name);
    for (const Language &l : kLanguages) {
        if (!same_nocase(name, l.full) && !same_nocase(name, l.abbrev)) continue;
        for (const char *ending : kEndings) {
            char host[64];
            snprintf(host, sizeof host, "%s%s", l.host, ending);
            const char *r = setlocale(cat, host);
            if (r != nullptr) return r;
        }
        return nullptr;
    }
    /* not a language name: perhaps the host's own name of a locale */
    return setlocale(cat, name);
}
