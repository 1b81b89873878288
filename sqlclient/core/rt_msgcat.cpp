/*
** Message catalogs: maps an error or message number to its catalog file
** through the range tables, finds the file in the language directories
** below the product directory, reads the catalog's sorted index and gives
** the text. Each thread keeps its open catalog, the last index block it read
** and the last text it was asked for through the cache (fields of its
** general block), so repeated messages cost no file access.
**
** Everything read from a catalog file is checked before use: the entry
** count must be non-negative and the index must lie inside the file, every
** text must lie inside the file, and a short read is an error, never a text
** with unfilled bytes. Index probes read only entries below the count. The
** texts of 32765 and 32766 serve as formats only when they hold exactly the
** one conversion they are made for.
**
** Concurrency: all caches are per thread; the table choice is an atomic,
** and the language directory name of DBLANG (or LANG) is computed once per
** process under the language's own once-initialisation. A caller's
** language applies to its call only.
*/
#include "sqlclient/core/rt_msgcat.h"

#include "locale/core/gl_spec.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_files.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_locale_deps.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int32_t kPathMax = 260;      /* path buffer and current-name size */
constexpr int32_t kForcedMax = 276;    /* forced catalog path with terminator */
constexpr int32_t kBlockBytes = 80;    /* index block: 8 entries of at most 10 bytes */
constexpr int32_t kBlockEntries = 8;
constexpr int32_t kTextCache = 160;
constexpr int32_t kEnvDizurozavor = 211;
constexpr int32_t kEnvDblang = 98;
constexpr int32_t kEnvClientLocale = 66;
constexpr int32_t kEnvLang = 237;
constexpr int32_t kEnvFreeFd = 169;
constexpr const char *kDefaultProductDir = "/usr/vizururi";
constexpr const char *kOsCatalog = "os.qem";
constexpr const char *kCannotOpenFormat = "Cannot open file '%s'\n";
constexpr const char *kUnknownFormat = "Unknown error message number '%d'\n";

struct msg_range_t {
    int32_t group;
    int32_t lowest;
    int32_t highest;
    int32_t reserved;
    const char *file;
};

/* The two range tables, from the one source the catalog compiler checks
** the catalogs against; each ends with a row whose group is 0. */
#define MSG_RANGE(g, lo, hi, client, server) {g, lo, hi, 0, client},
const msg_range_t client_ranges[] = {
#include "data/msg/ranges.def"
    {0, 0, 0, 0, nullptr}};
#undef MSG_RANGE
#define MSG_RANGE(g, lo, hi, client, server) {g, lo, hi, 0, server},
const msg_range_t server_ranges[] = {
#include "data/msg/ranges.def"
    {0, 0, 0, 0, nullptr}};
#undef MSG_RANGE

std::atomic<const msg_range_t *> ranges_in_force{client_ranges};

struct fixed_text_t {
    int32_t code;
    const char *text;
};

const fixed_text_t fixed_texts[] = {
    {-23101, "Unable to load locale categories."},
    {-23102, "Memory allocation failed during locale processing."},
    {-23104, "Error opening required code-set conversion object file."},
    {-23108, "An error occurred during locale structure creation."},
    {-23110, "An error occurred during environment variable processing."},
    {-23111, "Internal error.  Illegal argument for locale initialization."},
    {-23115, "Code sets of the locale categories are not the same."},
    {-1212, "Date conversion format must contain a month, day, and year component."},
    {-1211, "Out of memory."},
};

/* Copies src into buf cut to size - 1 bytes and terminated. */
void copy_cut(char *buf, int32_t size, const char *src)
{
    if (buf == nullptr || size <= 0) return;
    size_t n = strlen(src);
    if (n > (size_t)size - 1) n = (size_t)size - 1;
    memcpy(buf, src, n);
    buf[n] = '\0';
}

/* Reads exactly n bytes: 0, or -1 on a short read or an error. */
int32_t read_full(int32_t fd, void *buf, int32_t n)
{
    auto *p = static_cast<uint8_t *>(buf);
    int32_t got = 0;
    while (got < n) {
        int32_t r = os_file_read(fd, p + got, (uint32_t)(n - got));
        if (r <= 0) return -1;
        got += r;
    }
    return 0;
}

uint32_t be16(const uint8_t *p) { return ((uint32_t)p[0] << 8) | p[1]; }
uint32_t be32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

/* The catalog of magnitude in the table in force, or null. */
const char *catalog_of(int64_t magnitude)
{
    for (const msg_range_t *r = ranges_in_force.load(std::memory_order_acquire); r->group != 0; r++)
        if (magnitude >= r->lowest && magnitude <= r->highest) return r->file;
    return nullptr;
}

/* L: DBLANG, or LANG when DBLANG is unset and DBNLS is 1 or 2; found once
** per process. None (null) when unset or longer than 259 characters. */
const char *language_dir()
{
    static const std::string *const dir = []() -> const std::string * {
        const char *v = rt_getenv("DBLANG", kEnvDblang);
        if (v == nullptr) {
            int32_t mode = rt_dbnls_mode();
            if (mode == 1 || mode == 2) v = rt_getenv("LANG", kEnvLang);
        }
        if (v == nullptr || strlen(v) >= (size_t)kPathMax) return nullptr;
        return new std::string(v);
    }();
    return dir != nullptr ? dir->c_str() : nullptr;
}

/* The thread's product directory, found on first need. */
const char *product_dir(rt_general_block_t *gb)
{
    if (gb->product_dir == nullptr) {
        const char *v = rt_getenv("DIZUROZAVOR", kEnvDizurozavor);
        std::string dir = v != nullptr ? v : kDefaultProductDir;
        if (!dir.empty() && dir.back() == '\\') dir.pop_back();
        gb->product_dir = strdup(dir.c_str());
        if (gb->product_dir == nullptr) return kDefaultProductDir;
    }
    return gb->product_dir;
}

/* The message directory name the locale library derives from spec
** ("en_us\04e4"), or "" when it cannot. */
std::string locale_msg_dir(const char *spec)
{
    if (spec == nullptr) return "";
    char out[GL_LC_LONG_FNAME_SIZE(0)];
    int32_t err = 0;
    if (gl_lc_spec2msg_dname(&err, spec, out, nullptr, nullptr) != 0) return "";
    return out;
}

void forget_current(rt_general_block_t *gb)
{
    gb->catalog_name[0] = '\0';
    gb->cached_msg = 0;
}

void close_descriptor(rt_general_block_t *gb)
{
    if (gb->catalog_fd >= 0) os_file_close(gb->catalog_fd);
    gb->catalog_fd = -1;
    gb->cached_blocks = 0;
}

/* Opens the catalog name (or the forced one) for block's thread and reads
** its header: 0; -1230 no path; -1227 cannot open; -1229 not a catalog
** (bad magic, negative count, index past the end of the file). */
int32_t catalog_open(const char *name, const char *language, rt_thread_block_t *block)
{
    rt_general_block_t *gb = block->general;
    const char *path = gb->forced_catalog[0] != '\0' ? gb->forced_catalog : msg_path_build(name, language, block);
    if (path == nullptr) return MSG_E_NOPATH;
    close_descriptor(gb);
    int32_t fd = os_file_open(path, OS_O_RDONLY | OS_O_BINARY, 0);
    if (fd < 0) return MSG_E_NOOPEN;
    uint8_t head[4];
    int64_t size = -1;
    int32_t rc = MSG_E_NOTCAT;
    if (read_full(fd, head, 4) == 0) {
        uint32_t magic = be16(head);
        int32_t count = (int16_t)be16(head + 2);
        size = os_file_lseek(fd, 0, OS_SEEK_END);
        if ((magic == MSG_MAGIC_SHORT || magic == MSG_MAGIC_LONG) && count >= 0 && size >= 0) {
            int32_t esize = magic == MSG_MAGIC_LONG ? 10 : 8;
            if (4 + (int64_t)count * esize <= size) {
                gb->long_entries = magic == MSG_MAGIC_LONG ? 1 : 0;
                gb->entry_size = esize;
                gb->catalog_entries = count;
                gb->catalog_size = size;
                rc = 0;
            }
        }
    }
    if (rc != 0) {
        os_file_close(fd);
        return rc;
    }
    gb->catalog_fd = fd;
    return 0;
}

/* Text of number for block's thread (steps of msg_get_text after the
** locale): 0 or -1232 with the text, or the lookup's code. */
int32_t read_text(int32_t number, char *buf, int32_t size, int32_t *length, const char *language,
                  bool retry, rt_thread_block_t *block)
{
    rt_general_block_t *gb = block->general;
    int32_t len = 0, fd = -1;
    int32_t rc = msg_lookup(number, &len, nullptr, language, &fd, block);
    if (rc != 0) return rc;
    /* The retry language's catalog must not serve the next normal lookup. */
    if (retry) forget_current(gb);
    int32_t n = len;
    if (buf == nullptr || size <= 0) n = 0;
    else if (n > size - 1) n = size - 1;
    if (n > 0 && read_full(fd, buf, n) != 0) {
        /* The file changed under us or cannot be read: never hand out a
        ** text with unfilled bytes. */
        close_descriptor(gb);
        forget_current(gb);
        return MSG_E_INDEX;
    }
    if (buf != nullptr && size > 0) buf[n] = '\0';
    if (length != nullptr) *length = len;
    if (rt_getenv("QRV_FREE_FD", kEnvFreeFd) != nullptr && gb->catalog_fd >= 0) close_descriptor(gb);
    return len < size ? 0 : MSG_E_CUT;
}

/* Formats the fallback text of number: the catalog text of message (when
** it is a safe format with conv) or builtin, with the argument given. */
template <class Arg>
void fallback_text(int32_t message, const char *builtin, char conv, Arg arg, char *buf, int32_t size)
{
    if (buf == nullptr || size <= 0) return;
    char fmt[256];
    rt_thread_block_t *self = rt_thread_state();
    int32_t rc = self != nullptr ? msg_get_text(message, fmt, (int32_t)sizeof fmt, nullptr, nullptr, self) : -1;
    if (rc != 0 || !msg_format_ok(fmt, conv)) copy_cut(fmt, (int32_t)sizeof fmt, builtin);
    char out[512];
    snprintf(out, sizeof out, fmt, arg);
    copy_cut(buf, size, out);
}

} // namespace

const char *msg_fixed_text(int32_t code)
{
    for (const fixed_text_t &f : fixed_texts)
        if (f.code == code) return f.text;
    return nullptr;
}

int32_t msg_format_ok(const char *fmt, char conv)
{
    if (fmt == nullptr) return 0;
    int32_t conversions = 0;
    for (const char *p = fmt; *p != '\0'; p++) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            p++;
        } else if (p[1] == conv) {
            conversions++;
            p++;
        } else {
            return 0;
        }
    }
    return conversions == 1 ? 1 : 0;
}

int32_t msg_catalog_for(int32_t number, const char **name)
{
    const char *file = catalog_of(number < 0 ? -(int64_t)number : number);
    if (name != nullptr) *name = file != nullptr ? file : kOsCatalog;
    return file != nullptr ? 0 : MSG_E_NORANGE;
}

char *msg_path_build(const char *name, const char *language, rt_thread_block_t *block)
{
    if (name == nullptr || block == nullptr || block->general == nullptr) return nullptr;
    rt_general_block_t *gb = block->general;
    const char *dir = product_dir(gb);
    if (kPathMax - (int64_t)(strlen(dir) + strlen("/msg//") + strlen(name)) <= 20) return nullptr;
    /* A caller's language stands in for the locale name and hides L for
    ** this call only; other threads keep theirs. */
    const char *l = language != nullptr ? nullptr : language_dir();
    const char *k = language != nullptr ? language : rt_getenv("CLIENT_LOCALE", kEnvClientLocale);
    if (k != nullptr && strlen(k) >= (size_t)kPathMax) k = nullptr;
    std::string dl = locale_msg_dir(l), dk = locale_msg_dir(k);
    std::string sl = l != nullptr ? l : "", sk = k != nullptr ? k : "";
    struct candidate_t {
        const char *prefix;
        const std::string *part;
        bool present;
    };
    const std::string none;
    const std::string en_us = "en_us/04E4", en_1252 = "en_US.1252", english = "english";
    const candidate_t candidates[] = {
        {"msg/", &sl, l != nullptr},   {"", &sl, l != nullptr},         {"msg/", &dl, !dl.empty()},
        {"msg/", &dk, !dk.empty()},    {"msg/", &sk, k != nullptr},     {"msg/", &sl, l != nullptr},
        {"", &sl, l != nullptr},       {"msg/", &en_us, true},          {"msg/", &en_1252, true},
        {"msg", &none, true},          {"msg/", &english, true},
    };
    std::string base = dir;
    if (base.empty() || base.back() != '/') base += '/';
    gb->catalog_path[0] = '\0';
    for (const candidate_t &c : candidates) {
        if (!c.present) continue;
        std::string path = base + c.prefix + *c.part + "/" + name;
        if (path.size() >= (size_t)kPathMax) continue;
        if (rt_file_readable(path.c_str())) {
            memcpy(gb->catalog_path, path.c_str(), path.size() + 1);
            errno = 0;
            break;
        }
    }
    return gb->catalog_path;
}

char *msg_find_file(const char *name)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return nullptr;
    return msg_path_build(name, nullptr, block);
}

int32_t msg_block_scan(int32_t number, int32_t count, int32_t *length, int32_t *fd, rt_thread_block_t *block)
{
    rt_general_block_t *gb = block->general;
    if (gb->index_block == nullptr || gb->catalog_fd < 0) return -1;
    int32_t esize = gb->entry_size == 10 ? 10 : 8;
    if (count > kBlockEntries) count = kBlockEntries;
    for (int32_t i = 0; i < count; i++) {
        const uint8_t *e = gb->index_block + i * esize;
        int32_t num = esize == 10 ? (int32_t)be32(e) : (int32_t)(int16_t)be16(e);
        if (num != number) continue;
        uint32_t len = be16(e + (esize == 10 ? 4 : 2));
        uint32_t off = be32(e + (esize == 10 ? 6 : 4));
        if ((int64_t)off + len > gb->catalog_size) return MSG_E_INDEX;
        if (os_file_lseek(gb->catalog_fd, off, OS_SEEK_SET) != (int64_t)off) return MSG_E_INDEX;
        if (fd != nullptr) *fd = gb->catalog_fd;
        if (length != nullptr) *length = (int32_t)len;
        return 0;
    }
    return -1;
}

int32_t msg_index_search(int32_t number, int32_t *length, int32_t *fd, rt_thread_block_t *block)
{
    rt_general_block_t *gb = block->general;
    int32_t count = gb->catalog_entries;
    int32_t esize = gb->entry_size == 10 ? 10 : 8;
    int32_t d = count < kBlockEntries ? count : kBlockEntries;
    int32_t lo = 0, hi = count - 1;
    while (lo <= hi) {
        int32_t mid = (lo + hi) / 2;
        /* Only entries of the index: the bytes after it are texts. */
        int32_t k = count - mid < d ? count - mid : d;
        int64_t at = 4 + (int64_t)mid * esize;
        gb->cached_blocks = 0;
        if (os_file_lseek(gb->catalog_fd, at, OS_SEEK_SET) != at ||
            read_full(gb->catalog_fd, gb->index_block, k * esize) != 0)
            return MSG_E_INDEX;
        gb->cached_blocks = k;
        const uint8_t *first = gb->index_block;
        int32_t first_num = esize == 10 ? (int32_t)be32(first) : (int32_t)(int16_t)be16(first);
        if (number < first_num) {
            hi = mid - 1;
            continue;
        }
        int32_t rc = msg_block_scan(number, k, length, fd, block);
        if (rc != -1) return rc;
        lo = mid + k;
    }
    return MSG_E_NOTFOUND;
}

int32_t msg_lookup(int32_t number, int32_t *length, FILE **stream, const char *language, int32_t *fd,
                   rt_thread_block_t *block)
{
    if (block == nullptr || block->general == nullptr) return RT_ENOSTATE;
    rt_general_block_t *gb = block->general;
    if (gb->index_block == nullptr) {
        gb->index_block = static_cast<uint8_t *>(calloc(1, kBlockBytes));
        if (gb->index_block == nullptr) return MSG_E_NOMEM;
    }
    const char *name = gb->forced_catalog;
    if (name[0] == '\0') msg_catalog_for(number, &name);
    if (stream != nullptr) *stream = nullptr;
    if (fd != nullptr) *fd = -1;
    if (gb->catalog_fd >= 0 && strcmp(name, gb->catalog_name) == 0) {
        int32_t rc = msg_block_scan(number, gb->cached_blocks, length, fd, block);
        if (rc != -1) return rc;
    } else {
        memset(gb->index_block, 0, kBlockBytes);
        gb->catalog_name[0] = '\0';
        gb->cached_blocks = 0;
        int32_t rc = catalog_open(name, language, block);
        if (rc != 0) return rc;
        /* A name too long for the current-name field is simply reopened
        ** on the next lookup. */
        if (strlen(name) < (size_t)kPathMax) memcpy(gb->catalog_name, name, strlen(name) + 1);
    }
    return msg_index_search(number, length, fd, block);
}

int32_t msg_get_text(int32_t number, char *buf, int32_t size, int32_t *length, const char *language,
                     rt_thread_block_t *block)
{
    if (block == nullptr || block->general == nullptr) return RT_ENOSTATE;
    int32_t r = rt_locale_ensure(block);
    if (r < 0) {
        if (const char *fixed = msg_fixed_text(r)) copy_cut(buf, size, fixed);
        return r;
    }
    rt_general_block_t *gb = block->general;
    int32_t rc = read_text(number, buf, size, length, language, false, block);
    if (rc == 0 || rc == MSG_E_CUT) return rc;
    bool retried = false;
    const char *dblang = rt_getenv("DBLANG", kEnvDblang);
    if (dblang == nullptr || strcmp(dblang, MSG_RETRY_LANGUAGE) != 0) {
        gb->catalog_name[0] = '\0';
        retried = true;
        rc = read_text(number, buf, size, length, MSG_RETRY_LANGUAGE, true, block);
        if (rc == 0 || rc == MSG_E_CUT) return rc;
    }
    if (retried) forget_current(gb);
    if (rc == MSG_E_NOOPEN) {
        if (number == MSG_CANNOT_OPEN) return -1;
        msg_cannot_open_text(number, buf, size, block);
    } else {
        if (number == MSG_UNKNOWN) return -1;
        msg_unknown_text(number, buf, size);
    }
    if (length != nullptr && buf != nullptr && size > 0) *length = (int32_t)strlen(buf);
    return rc;
}

int32_t msg_get_text_state(int32_t number, char *buf, int32_t size, int32_t *length, const char *language,
                           rt_thread_block_t *block)
{
    return msg_get_text(number, buf, size, length, language, block);
}

int32_t msg_get_text_api(int32_t number, char *buf, int32_t size, int32_t *length, const char *language)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return RT_ENOSTATE;
    return msg_get_text(number, buf, size, length, language, block);
}

int32_t msg_get_text_api2(int32_t number, char *buf, int32_t size, int32_t *length, const char *language)
{
    return msg_get_text_api(number, buf, size, length, language);
}

int32_t msg_error_text(int32_t number, char *buf, int32_t size, int32_t *length)
{
    return msg_get_text_api(number, buf, size, length, nullptr);
}

int32_t msg_get_current(int32_t number, char *buf, int32_t size, int32_t *length)
{
    return msg_get_text_api(number, buf, size, length, nullptr);
}

int32_t msg_get_for_state(int32_t number, char *buf, int32_t size, int32_t *length, rt_thread_block_t *block)
{
    return msg_get_text(number, buf, size, length, nullptr, block);
}

int32_t msg_get_nolen(int32_t number, char *buf, int32_t size)
{
    return msg_get_text_api(number, buf, size, nullptr, nullptr);
}

void msg_cannot_open_text(int32_t number, char *buf, int32_t size, rt_thread_block_t *block)
{
    (void)block;
    const char *file = nullptr;
    msg_catalog_for(number, &file);
    fallback_text(MSG_CANNOT_OPEN, kCannotOpenFormat, 's', file, buf, size);
}

void msg_cannot_open_text_api(int32_t number, char *buf, int32_t size)
{
    msg_cannot_open_text(number, buf, size, rt_thread_state());
}

void msg_unknown_text(int32_t number, char *buf, int32_t size)
{
    fallback_text(MSG_UNKNOWN, kUnknownFormat, 'd', number, buf, size);
}

char *msg_text_cached_state(int32_t number, rt_thread_block_t *block)
{
    if (block == nullptr || block->general == nullptr) return nullptr;
    rt_general_block_t *gb = block->general;
    if (gb->text_cache == nullptr) {
        gb->text_cache = static_cast<char *>(calloc(1, kTextCache));
        if (gb->text_cache == nullptr) return nullptr;
    }
    if (number != gb->cached_msg || gb->cached_msg == 0) {
        msg_get_for_state(number, gb->text_cache, kTextCache, nullptr, block);
        gb->cached_msg = number;
    }
    return gb->text_cache;
}

char *msg_text_cached(int32_t number)
{
    return msg_text_cached_state(number, rt_thread_state());
}

int32_t msg_open_stream_len(int32_t number, int32_t *length, FILE **stream)
{
    if (stream != nullptr) *stream = nullptr;
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr || block->general == nullptr) return RT_ENOSTATE;
    int32_t len = 0, fd = -1;
    int32_t rc = msg_lookup(number, &len, nullptr, nullptr, &fd, block);
    if (rc != 0) return rc;
    rt_general_block_t *gb = block->general;
    int64_t at = os_file_lseek(fd, 0, OS_SEEK_CUR);
    /* A stream of its own on the same file: wrapping the thread's
    ** descriptor would let the caller's fclose close the thread's catalog. */
    const char *path = gb->forced_catalog[0] != '\0' ? gb->forced_catalog : gb->catalog_path;
    FILE *f = at >= 0 ? rt_cs_fopen(path, "rb") : nullptr;
    if (f != nullptr && fseek(f, (long)at, SEEK_SET) != 0) {
        fclose(f);
        f = nullptr;
    }
    if (f == nullptr) return MSG_E_NOOPEN;
    if (stream != nullptr) *stream = f;
    else fclose(f);
    if (length != nullptr) *length = len;
    return 0;
}

int32_t msg_open_stream(int32_t number, FILE **stream)
{
    return msg_open_stream_len(number, nullptr, stream);
}

int32_t msg_force_catalog_state(const char *path, rt_thread_block_t *block)
{
    if (block == nullptr || block->general == nullptr) return RT_ENOSTATE;
    rt_general_block_t *gb = block->general;
    if (path != nullptr && strlen(path) >= (size_t)kForcedMax) return -1;
    if (path == nullptr) gb->forced_catalog[0] = '\0';
    else memcpy(gb->forced_catalog, path, strlen(path) + 1);
    return 0;
}

int32_t msg_force_catalog(const char *path)
{
    return msg_force_catalog_state(path, rt_thread_state());
}

void msg_catalog_close(rt_thread_block_t *block)
{
    if (block == nullptr || block->general == nullptr) return;
    rt_general_block_t *gb = block->general;
    close_descriptor(gb);
    free(gb->index_block);
    gb->index_block = nullptr;
    free(gb->text_cache);
    gb->text_cache = nullptr;
    forget_current(gb);
}

void msg_catalog_close_api(void)
{
    msg_catalog_close(rt_thread_state());
}

int32_t msg_select_table(int32_t letter, rt_thread_block_t *block)
{
    if (block == nullptr || block->general == nullptr) return RT_ENOSTATE;
    forget_current(block->general);
    if (letter == 's') ranges_in_force.store(server_ranges, std::memory_order_release);
    else if (letter == 'c') ranges_in_force.store(client_ranges, std::memory_order_release);
    else return -1;
    return 0;
}

int32_t msg_select_table_api(int32_t letter)
{
    return msg_select_table(letter, rt_thread_state());
}
