/*
** xbsadir: our storage manager behind the backup-services interface
** (xbsa.h), kept in a directory tree. Each object is a data file and a
** metadata file under XBSADIR_ROOT/<object space>/<path name>/, one pair
** per copy id ("<high>-<low>.dat", "<high>-<low>.meta"). Objects are
** stored through BSABeginTxn, BSACreateObject, BSASendData, BSAEndData and
** a committing BSAEndTxn, and read through BSAGetObject and BSAGetData in
** blocks of the caller's buffer length.
**
** Distrusted: every name the caller gives (each path element is checked:
** no "." or "..", no empty element, bounded lengths; "*" is a wildcard
** element on reads only), the order of the calls (a wrong order is 5, an
** unknown handle 6), and the metadata files on disk (parsed bounded, their
** names and size must agree with the object asked for and its data file).
**
** Its own variables, read at each call: XBSADIR_ROOT (the tree), XBSADIR_NAME
** (the name in the service-provider text), XBSADIR_ENV (the environment
** BSAGetEnvironment answers, entries split at ';'; unset: 132, not used),
** XBSADIR_FAIL ("CALL=CODE": that call answers CODE once, "CALL=CODE:N" N
** times; "CALL=overcount": its byte count is answered one above the
** buffer; for BSAQueryServiceProvider "unterminated" fills the whole text
** with no end). A new value of XBSADIR_FAIL arms it again.
*/
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <algorithm>

#include "platform/xbsadir/xbsa.h"
#include "platform/xbsadir/xbsadir_meta.h"

#define XBSADIR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const int kMaxHandles = 64;
const size_t kElementMax = 255;
const size_t kWildcardScan = 4096; /* directory entries looked at per wildcard */
const size_t kEnvEntryMax = 4096;  /* longest BSAInit environment entry read */
const int kEnvListMax = 64;        /* BSAInit environment entries read */

enum State { FREE = 0, READY, TXN, CREATING, READING };

struct Pending {
    std::string dir;
    std::string base; /* "<high>-<low>" */
    xbsadir_meta_t meta;
};

struct Handle {
    State state = FREE;
    bool long_blocks = false;
    int fd = -1;             /* data file being read or written */
    uint64_t remaining = 0;  /* bytes left to read */
    std::vector<Pending> pending;
    std::vector<std::string> env; /* texts BSAGetEnvironment handed out */
};

std::mutex g_lock;
Handle g_handles[kMaxHandles];
std::string g_fail_seen; /* the XBSADIR_FAIL value last armed */
long g_fail_left;         /* answers it still forces */

/* The forced answer for call fn: the code, or -1 for none. *lie is set
** for "overcount" and "unterminated". A value fires once, or N times with
** the suffix ":N"; a new value arms again. */
int forced(const char *fn, const char **lie = nullptr)
{
    const char *v = getenv("XBSADIR_FAIL");
    std::lock_guard<std::mutex> g(g_lock);
    if (v == nullptr || *v == '\0') {
        g_fail_seen.clear(); /* unset: the next value arms afresh */
        return -1;
    }
    const char *eq = strchr(v, '=');
    if (eq == nullptr || (size_t)(eq - v) != strlen(fn) || strncmp(v, fn, strlen(fn)) != 0) return -1;
    std::string what = eq + 1;
    long times = 1;
    size_t colon = what.find(':');
    if (colon != std::string::npos) {
        times = strtol(what.c_str() + colon + 1, nullptr, 10);
        what.erase(colon);
    }
    if (g_fail_seen != v) {
        g_fail_seen = v;
        g_fail_left = times;
    }
    if (g_fail_left <= 0) return -1;
    g_fail_left--;
    if (what == "overcount" || what == "unterminated") {
        if (lie != nullptr) *lie = what == "overcount" ? "overcount" : "unterminated";
        return 0;
    }
    char *end = nullptr;
    long code = strtol(what.c_str(), &end, 10);
    if (end == what.c_str() || *end != '\0') return -1;
    return (int)code;
}

Handle *lookup(BSA_Handle h)
{
    if (h < 1 || h > (BSA_Handle)kMaxHandles) return nullptr;
    Handle *p = &g_handles[h - 1];
    return p->state == FREE ? nullptr : p;
}

/* The prologue of every call on a session: a forced answer first, then
** the library's lock, the handle, and the states the call is allowed in
** (a mask of in(); 0 allows any). rc is the answer to give at once when
** it is not 0; lie as forced() sets it when the call may lie. */
constexpr int in(State s) { return 1 << s; }

struct Entry {
    int rc = 0;
    Handle *h = nullptr;
    const char *lie = nullptr;
    std::unique_lock<std::mutex> lock;

    Entry(const char *fn, BSA_Handle handle, int states, bool may_lie = false)
    {
        int f = forced(fn, may_lie ? &lie : nullptr);
        if (f > 0) {
            rc = f;
            return;
        }
        lock = std::unique_lock<std::mutex>(g_lock);
        h = lookup(handle);
        if (h == nullptr)
            rc = BSA_RC_BAD_HANDLE;
        else if (states != 0 && (states & in(h->state)) == 0)
            rc = BSA_RC_BAD_CALL_SEQUENCE;
    }
};

/* The block's length, count and buffer in either form. */
struct Block {
    void *raw;
    bool is_long;
    uint32_t len() const
    {
        return is_long ? static_cast<BSA_DataBlock32 *>(raw)->bufferLen : static_cast<BSA_DataBlock16 *>(raw)->bufferLen;
    }
    uint32_t count() const
    {
        return is_long ? static_cast<BSA_DataBlock32 *>(raw)->numBytes : static_cast<BSA_DataBlock16 *>(raw)->numBytes;
    }
    void *buf() const
    {
        return is_long ? static_cast<BSA_DataBlock32 *>(raw)->bufferPtr : static_cast<BSA_DataBlock16 *>(raw)->bufferPtr;
    }
    void set_count(uint32_t n)
    {
        if (is_long)
            static_cast<BSA_DataBlock32 *>(raw)->numBytes = n;
        else
            static_cast<BSA_DataBlock16 *>(raw)->numBytes = (uint16_t)n;
    }
};

/* Splits a name ("/a/b") into checked elements; false for a bad name. */
bool split_name(const char *name, size_t size, bool wildcard_ok, std::vector<std::string> &out)
{
    size_t n = strnlen(name, size);
    if (n == 0 || n >= size || name[0] != '/') return false;
    size_t i = 1;
    while (i <= n) {
        size_t j = i;
        while (j < n && name[j] != '/') j++;
        std::string e(name + i, j - i);
        if (e.empty() || e.size() > kElementMax || e == "." || e == "..") return false;
        for (unsigned char c : e)
            if (c < 0x20 || c == 0x7f) return false;
        if (e.find('*') != std::string::npos && (!wildcard_ok || e != "*")) return false;
        out.push_back(e);
        i = j + 1;
        if (j == n) break;
    }
    return true;
}

bool is_dir(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* The directories that the elements name under base, wildcards expanded,
** in name order. */
void expand(const std::string &base, const std::vector<std::string> &el, size_t i, std::vector<std::string> &out)
{
    if (i == el.size()) {
        if (is_dir(base)) out.push_back(base);
        return;
    }
    if (el[i] != "*") {
        expand(base + "/" + el[i], el, i + 1, out);
        return;
    }
    DIR *d = opendir(base.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    size_t seen = 0;
    while (struct dirent *e = readdir(d)) {
        if (++seen > kWildcardScan) break;
        if (e->d_name[0] == '.') continue;
        names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) expand(base + "/" + n, el, i + 1, out);
}

/* Copy ids present in dir (data and metadata both, or parts when parts). */
std::vector<std::pair<uint32_t, uint32_t>> copies(const std::string &dir, bool parts)
{
    std::vector<std::pair<uint32_t, uint32_t>> ids;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return ids;
    while (struct dirent *e = readdir(d)) {
        unsigned hi, lo;
        char tail[16];
        if (sscanf(e->d_name, "%10u-%10u.%15s", &hi, &lo, tail) != 3) continue;
        if (strcmp(tail, "meta") == 0 || (parts && strcmp(tail, "dat.part") == 0)) ids.push_back({hi, lo});
    }
    closedir(d);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string base_of(uint32_t hi, uint32_t lo) { return std::to_string(hi) + "-" + std::to_string(lo); }

bool make_dirs(const std::string &path)
{
    for (size_t i = 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/') continue;
        std::string p = path.substr(0, i);
        if (mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return is_dir(path);
}

/* Reads at most max bytes of a file; false when it cannot be read or is longer. */
bool read_small(const std::string &path, std::string &out, size_t max)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    out.clear();
    char b[1024];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, b, sizeof b);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { ok = false; break; }
        if (n == 0) break;
        out.append(b, (size_t)n);
        if (out.size() > max) { ok = false; break; }
    }
    close(fd);
    return ok;
}

bool write_all(int fd, const void *p, size_t n)
{
    const char *c = static_cast<const char *>(p);
    while (n > 0) {
        ssize_t w = write(fd, c, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        c += w;
        n -= (size_t)w;
    }
    return true;
}

/* Fills the block from the handle's data file: 14 more data, 18 no more,
** 3 on a read failure. */
int fill(Handle *h, Block b)
{
    uint32_t want = b.len();
    if ((uint64_t)want > h->remaining) want = (uint32_t)h->remaining;
    char *p = static_cast<char *>(b.buf());
    uint32_t got = 0;
    while (got < want) {
        ssize_t n = read(h->fd, p + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return BSA_RC_SYSTEM_ERROR; /* the file shrank under us */
        got += (uint32_t)n;
    }
    h->remaining -= got;
    b.set_count(got);
    return h->remaining > 0 ? BSA_RC_MORE_DATA : BSA_RC_NO_MORE_DATA;
}

const char *root()
{
    const char *r = getenv("XBSADIR_ROOT");
    return r != nullptr && *r != '\0' ? r : nullptr;
}

/* Finds the object of od: its directory and base name, and its metadata
** checked against the names asked for and its data file. 0, 26 not found,
** 24 a bad name, 3 a damaged object. */
int find_object(const BSA_ObjectDescriptor *od, std::string &dir, std::string &base, xbsadir_meta_t *m)
{
    std::vector<std::string> sp, pa;
    if (!split_name(od->objName.objectSpaceName, sizeof od->objName.objectSpaceName, false, sp) ||
        !split_name(od->objName.pathName, sizeof od->objName.pathName, true, pa))
        return BSA_RC_OBJECT_NAME_TOO_LONG;
    std::string top = root();
    for (const std::string &e : sp) top += "/" + e;
    std::vector<std::string> dirs;
    expand(top, pa, 0, dirs);
    uint32_t want_hi = od->copyId.left, want_lo = od->copyId.right;
    bool newest = want_hi == 0 && want_lo == 0;
    for (const std::string &d : dirs) {
        auto ids = copies(d, false);
        if (ids.empty()) continue;
        std::pair<uint32_t, uint32_t> pick{0, 0};
        bool found = false;
        if (newest) {
            pick = ids.back();
            found = true;
        } else {
            for (auto &id : ids)
                if (id.first == want_hi && id.second == want_lo) { pick = id; found = true; }
        }
        if (!found) continue;
        dir = d;
        base = base_of(pick.first, pick.second);
        std::string text;
        if (!read_small(d + "/" + base + ".meta", text, XBSADIR_META_MAX)) return BSA_RC_SYSTEM_ERROR;
        if (xbsadir_meta_parse(text.data(), text.size(), m) != 0) return BSA_RC_SYSTEM_ERROR;
        /* The metadata must name this very object. */
        std::string rel = d.substr(top.size());
        if (strcmp(m->space, od->objName.objectSpaceName) != 0 || rel != m->path || m->copy_high != pick.first ||
            m->copy_low != pick.second)
            return BSA_RC_SYSTEM_ERROR;
        struct stat st;
        if (stat((d + "/" + base + ".dat").c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            (uint64_t)st.st_size != m->size)
            return BSA_RC_SYSTEM_ERROR;
        return 0;
    }
    return BSA_RC_OBJECT_NOT_FOUND;
}

void describe(BSA_ObjectDescriptor *od, const xbsadir_meta_t *m)
{
    od->copyId.left = m->copy_high;
    od->copyId.right = m->copy_low;
    snprintf(od->resourceType, sizeof od->resourceType, "%s", m->resource);
    od->size = m->size;
    if (m->has_info) memcpy(od->objectInfo, m->info, sizeof od->objectInfo);
}

void drop_pending(Handle *h)
{
    for (Pending &p : h->pending) {
        unlink((p.dir + "/" + p.base + ".dat.part").c_str());
        unlink((p.dir + "/" + p.base + ".meta.part").c_str());
    }
    h->pending.clear();
}

void close_fd(Handle *h)
{
    if (h->fd >= 0) close(h->fd);
    h->fd = -1;
}

#ifdef XBSADIR_DWR
const char kDefaultName[] = "dwr";
#else
const char kDefaultName[] = "xbsadir";
#endif

} // namespace

/* Each entry point is defined once and, in the second build, exported
** again under the maker's dwr name. */
#ifdef XBSADIR_DWR
#define XBSA_ALIAS(bsa, dwr) XBSADIR_EXPORT __typeof__(bsa) dwr __attribute__((alias(#bsa)));
#else
#define XBSA_ALIAS(bsa, dwr)
#endif

XBSADIR_EXPORT int BSAQueryApiVersion(BSA_ApiVersion *v)
{
    int f = forced("BSAQueryApiVersion");
    if (f > 0) return f;
    if (v == nullptr) return BSA_RC_NULL_POINTER;
    v->issue = 1;
    v->version = 1;
    v->level = 0;
    return 0;
}

XBSADIR_EXPORT int BSAInit(BSA_Handle *handle, BSA_SecurityToken *, BSA_ObjectOwner *, char **env)
{
    int f = forced("BSAInit");
    if (f > 0) return f;
    if (handle == nullptr) return BSA_RC_NULL_POINTER;
    *handle = 0;
    if (root() == nullptr || !is_dir(root())) return BSA_RC_SYSTEM_ERROR;
    bool long_blocks = false;
    for (int i = 0; env != nullptr && i < kEnvListMax && env[i] != nullptr; i++)
        if (strnlen(env[i], kEnvEntryMax) == 21 && strcmp(env[i], "QRV_BAR_USE_XBUFF=YES") == 0) long_blocks = true;
    std::lock_guard<std::mutex> g(g_lock);
    for (int i = 0; i < kMaxHandles; i++) {
        if (g_handles[i].state != FREE) continue;
        g_handles[i] = Handle();
        g_handles[i].state = READY;
        g_handles[i].long_blocks = long_blocks;
        *handle = (BSA_Handle)(i + 1);
        return 0;
    }
    return BSA_RC_NO_RESOURCES;
}

XBSADIR_EXPORT int BSAQueryServiceProvider(uint32_t *length, char *delimiter, char *text)
{
    const char *lie = nullptr;
    int f = forced("BSAQueryServiceProvider", &lie);
    if (f > 0) return f;
    if (length == nullptr || delimiter == nullptr || text == nullptr) return BSA_RC_NULL_POINTER;
    const char *name = getenv("XBSADIR_NAME");
    if (name == nullptr || *name == '\0') name = kDefaultName;
    std::string t = std::string("vizururi|") + name + "|1.0.0";
    *delimiter = '|';
    if (lie != nullptr) {
        /* A provider that fills the whole text and ends it nowhere. */
        for (uint32_t i = 0; i < *length; i++) text[i] = t[i % t.size()];
        return 0;
    }
    if (t.size() + 1 > *length) {
        *length = (uint32_t)t.size() + 1;
        return BSA_RC_BUFFER_TOO_SMALL;
    }
    memcpy(text, t.c_str(), t.size() + 1);
    *length = (uint32_t)t.size() + 1;
    return 0;
}

XBSADIR_EXPORT int BSAGetEnvironment(BSA_Handle handle, BSA_ObjectOwner *, char **env)
{
    Entry e("BSAGetEnvironment", handle, in(READY));
    if (e.rc != 0) return e.rc;
    Handle *h = e.h;
    if (env == nullptr) return BSA_RC_NULL_POINTER;
    const char *v = getenv("XBSADIR_ENV");
    if (v == nullptr) return BSA_RC_ENV_NOT_USED;
    h->env.clear();
    std::string s = v;
    size_t start = 0;
    while (start <= s.size()) {
        size_t semi = s.find(';', start);
        if (semi == std::string::npos) semi = s.size();
        if (semi > start) h->env.push_back(s.substr(start, semi - start));
        start = semi + 1;
    }
    /* The caller's list has BSA_ENV_ENTRIES places; a longer environment
    ** fills all of them, the last one too. */
    size_t n = std::min(h->env.size(), (size_t)BSA_ENV_ENTRIES);
    for (size_t i = 0; i < n; i++) env[i] = const_cast<char *>(h->env[i].c_str());
    if (n < (size_t)BSA_ENV_ENTRIES) env[n] = nullptr;
    return 0;
}

XBSADIR_EXPORT int BSABeginTxn(BSA_Handle handle)
{
    Entry e("BSABeginTxn", handle, in(READY));
    if (e.rc != 0) return e.rc;
    Handle *h = e.h;
    h->state = TXN;
    return 0;
}

XBSADIR_EXPORT int BSAEndTxn(BSA_Handle handle, int32_t vote)
{
    Entry e("BSAEndTxn", handle, in(TXN));
    if (e.rc != 0) return e.rc;
    Handle *h = e.h;
    if (vote != BSA_VOTE_COMMIT && vote != BSA_VOTE_ABORT) return BSA_RC_INVALID_VOTE;
    h->state = READY;
    if (vote == BSA_VOTE_ABORT) {
        drop_pending(h);
        return 0;
    }
    /* Commit: the data file first, the metadata last, so a metadata file
    ** always has its whole data beside it. */
    int rc = 0;
    for (Pending &p : h->pending) {
        std::string stem = p.dir + "/" + p.base;
        char text[XBSADIR_META_MAX];
        int n = xbsadir_meta_format(&p.meta, text, sizeof text);
        int fd = n < 0 ? -1 : open((stem + ".meta.part").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        bool ok = fd >= 0 && write_all(fd, text, (size_t)n);
        if (fd >= 0 && close(fd) != 0) ok = false;
        if (ok) ok = rename((stem + ".dat.part").c_str(), (stem + ".dat").c_str()) == 0 &&
                     rename((stem + ".meta.part").c_str(), (stem + ".meta").c_str()) == 0;
        if (!ok) {
            unlink((stem + ".dat.part").c_str());
            unlink((stem + ".meta.part").c_str());
            rc = BSA_RC_TRANSACTION_ABORTED;
        }
    }
    h->pending.clear();
    return rc;
}

XBSADIR_EXPORT int BSACreateObject(BSA_Handle handle, BSA_ObjectDescriptor *od, void *)
{
    Entry e("BSACreateObject", handle, in(TXN));
    if (e.rc != 0) return e.rc;
    Handle *h = e.h;
    if (od == nullptr) return BSA_RC_NULL_POINTER;
    std::vector<std::string> sp, pa;
    if (!split_name(od->objName.objectSpaceName, sizeof od->objName.objectSpaceName, false, sp) ||
        !split_name(od->objName.pathName, sizeof od->objName.pathName, false, pa) ||
        strnlen(od->resourceType, sizeof od->resourceType) >= sizeof od->resourceType)
        return BSA_RC_OBJECT_NAME_TOO_LONG;
    std::string dir = root();
    for (const std::string &e : sp) dir += "/" + e;
    for (const std::string &e : pa) dir += "/" + e;
    if (!make_dirs(dir)) return BSA_RC_SYSTEM_ERROR;
    auto ids = copies(dir, true);
    uint32_t lo = ids.empty() ? 1 : ids.back().second + 1;
    if (lo == 0) return BSA_RC_NO_RESOURCES;
    Pending p;
    p.dir = dir;
    p.base = base_of(0, lo);
    memset(&p.meta, 0, sizeof p.meta);
    snprintf(p.meta.space, sizeof p.meta.space, "%s", od->objName.objectSpaceName);
    snprintf(p.meta.path, sizeof p.meta.path, "%s", od->objName.pathName);
    snprintf(p.meta.resource, sizeof p.meta.resource, "%s", od->resourceType);
    p.meta.copy_low = lo;
    if (od->status == 4) {
        p.meta.has_info = 1;
        memcpy(p.meta.info, od->objectInfo, sizeof p.meta.info);
    }
    int fd = open((dir + "/" + p.base + ".dat.part").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return BSA_RC_SYSTEM_ERROR;
    h->fd = fd;
    h->pending.push_back(p);
    h->state = CREATING;
    od->copyId.left = 0;
    od->copyId.right = lo;
    return 0;
}

XBSADIR_EXPORT int BSASendData(BSA_Handle handle, void *block)
{
    Entry e("BSASendData", handle, in(CREATING));
    if (e.rc != 0) return e.rc;
    Handle *h = e.h;
    if (block == nullptr) return BSA_RC_NULL_DATA_BLOCK_POINTER;
    Block b{block, h->long_blocks};
    if (b.count() > b.len()) return BSA_RC_BUFFER_TOO_SMALL;
    if (b.count() > 0 && b.buf() == nullptr) return BSA_RC_NULL_DATA_BLOCK_POINTER;
    if (!write_all(h->fd, b.buf(), b.count())) return BSA_RC_SYSTEM_ERROR;
    h->pending.back().meta.size += b.count();
    return 0;
}

XBSADIR_EXPORT int BSAEndData(BSA_Handle handle)
{
    Entry e("BSAEndData", handle, in(CREATING) | in(READING));
    if (e.rc != 0) return e.rc;
    Handle *h = e.h;
    bool writing = h->state == CREATING;
    int rc = 0;
    if (h->fd >= 0 && close(h->fd) != 0 && writing) rc = BSA_RC_SYSTEM_ERROR;
    h->fd = -1;
    h->state = TXN;
    return rc;
}

XBSADIR_EXPORT int BSAGetObject(BSA_Handle handle, BSA_ObjectDescriptor *od, void *block)
{
    Entry e("BSAGetObject", handle, in(TXN), true);
    if (e.rc != 0) return e.rc;
    Handle *h = e.h;
    const char *lie = e.lie;
    if (od == nullptr) return BSA_RC_NULL_POINTER;
    if (block == nullptr) return BSA_RC_NULL_DATA_BLOCK_POINTER;
    Block b{block, h->long_blocks};
    if (b.len() > 0 && b.buf() == nullptr) return BSA_RC_NULL_DATA_BLOCK_POINTER;
    std::string dir, base;
    xbsadir_meta_t m;
    int rc = find_object(od, dir, base, &m);
    if (rc != 0) return rc;
    int fd = open((dir + "/" + base + ".dat").c_str(), O_RDONLY);
    if (fd < 0) return BSA_RC_SYSTEM_ERROR;
    describe(od, &m);
    h->fd = fd;
    h->remaining = m.size;
    h->state = READING;
    rc = fill(h, b);
    if (lie != nullptr) b.set_count(b.len() + 1);
    return rc;
}

XBSADIR_EXPORT int BSAGetData(BSA_Handle handle, void *block)
{
    Entry e("BSAGetData", handle, in(READING), true);
    if (e.rc != 0) return e.rc;
    Handle *h = e.h;
    const char *lie = e.lie;
    if (block == nullptr) return BSA_RC_NULL_DATA_BLOCK_POINTER;
    Block b{block, h->long_blocks};
    if (b.len() > 0 && b.buf() == nullptr) return BSA_RC_NULL_DATA_BLOCK_POINTER;
    int rc = fill(h, b);
    if (lie != nullptr) b.set_count(b.len() + 1);
    return rc;
}

XBSADIR_EXPORT int BSAQueryObject(BSA_Handle handle, const BSA_ObjectDescriptor *query, BSA_ObjectDescriptor *od)
{
    Entry e("BSAQueryObject", handle, in(TXN));
    if (e.rc != 0) return e.rc;
    if (query == nullptr || od == nullptr) return BSA_RC_NULL_POINTER;
    std::string dir, base;
    xbsadir_meta_t m;
    int rc = find_object(query, dir, base, &m);
    if (rc != 0) return rc;
    if (od != query) *od = *query;
    describe(od, &m);
    return 0;
}

XBSADIR_EXPORT int BSATerminate(BSA_Handle handle)
{
    Entry e("BSATerminate", handle, 0);
    if (e.rc != 0) return e.rc;
    Handle *h = e.h;
    /* Ending the session ends an open transaction without its objects. */
    close_fd(h);
    drop_pending(h);
    *h = Handle();
    return 0;
}

XBSA_ALIAS(BSABeginTxn, dwrBeginTxn)
XBSA_ALIAS(BSACreateObject, dwrCreateObject)
XBSA_ALIAS(BSAEndData, dwrEndData)
XBSA_ALIAS(BSAEndTxn, dwrEndTxn)
XBSA_ALIAS(BSAGetData, dwrGetData)
XBSA_ALIAS(BSAGetObject, dwrGetObject)
XBSA_ALIAS(BSAInit, dwrInit)
XBSA_ALIAS(BSAQueryApiVersion, dwrQueryApiVersion)
XBSA_ALIAS(BSAQueryObject, dwrQueryObject)
XBSA_ALIAS(BSAQueryServiceProvider, dwrQueryServiceProvider)
XBSA_ALIAS(BSASendData, dwrSendData)
XBSA_ALIAS(BSATerminate, dwrTerminate)
