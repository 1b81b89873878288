/*
** BYTE and TEXT locators and the client file helpers: the four locator
** operations over memory, named files, open files and the program's
** functions; the file helpers over the OS layer's descriptor calls; the
** temporary-file locators of a descriptor area and their unique names.
**
** Distrusted: the program's locator fields (sizes, cursors, names) and its
** functions' results, which are checked before any byte moves; file names
** (blanks cut, bounded before they are copied); the temporary directory,
** where another local user may have planted a file or a link under the
** name we pick, so files are created new (never opened when they exist)
** with permission 0600.
**
** Text mode is the client's own, since the platform's descriptors read the
** bytes as they are: a carriage return and line feed read as one line
** feed. A process-wide map, under its mutex, holds the descriptors switched
** to text mode and, for each, the byte read ahead to see whether a
** carriage return at the end of a read began a pair. Only these CR LF pairs
** are translated; a Ctrl-Z byte is data like any other.
*/
#include "sqlclient/complex/rt_loc.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "oslib/os_const.h"
#include "oslib/os_file.h"
#include "oslib/nt_filio.h"
#include "oslib/os_string.h"
#include "locale/core/gl_cvo.h"
#include "platform/win_sync.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/sqli_request.h"

namespace
{

/* A text-mode descriptor: the byte read ahead, or -1. */
struct TextState {
    int32_t ahead = -1;
};

std::mutex text_mutex;
std::unordered_map<int32_t, TextState> text_fds;

void forget(int32_t fd)
{
    std::lock_guard<std::mutex> hold(text_mutex);
    text_fds.erase(fd);
}

/* Whether fd is in text mode; its byte read ahead is handed over (and
** cleared) through *ahead. */
bool take_text_state(int32_t fd, int32_t *ahead)
{
    std::lock_guard<std::mutex> hold(text_mutex);
    auto it = text_fds.find(fd);
    if (it == text_fds.end()) return false;
    *ahead = it->second.ahead;
    it->second.ahead = -1;
    return true;
}

void keep_ahead(int32_t fd, int32_t byte)
{
    std::lock_guard<std::mutex> hold(text_mutex);
    auto it = text_fds.find(fd);
    if (it != text_fds.end()) it->second.ahead = byte;
}

/* Drops each CR of a CR LF pair among the n bytes at p; the new count. */
int32_t squeeze_pairs(char *p, int32_t n)
{
    int32_t out = 0;
    for (int32_t i = 0; i < n; i++) {
        if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') continue;
        p[out++] = p[i];
    }
    return out;
}

int32_t fail(int32_t code)
{
    rt_set_error(code);
    return code;
}

} // namespace

int32_t rt_file_open(const char *name, int32_t for_reading)
{
    char path[RT_FILE_NAME_MAX + 1];
    size_t n = name == nullptr ? 0 : strlen(name);
    if (n > 0) n = (size_t)trimmed_length(name, n > (size_t)INT32_MAX ? INT32_MAX : (int32_t)n);
    if (n == 0 || n > RT_FILE_NAME_MAX) {
        rt_set_error(-466);
        return -1;
    }
    memcpy(path, name, n);
    path[n] = '\0';
    int fd = for_reading != 0 ? os_file_open(path, OS_O_RDONLY | OS_O_BINARY, 0)
                              : os_file_open(path, OS_O_RDWR | OS_O_CREAT | OS_O_TRUNC | OS_O_BINARY,
                                             OS_S_IREAD | OS_S_IWRITE);
    if (fd < 0) {
        rt_set_error(-461);
        return -1;
    }
    /* a descriptor number is reused: a mode left by an earlier file goes */
    forget(fd);
    return fd;
}

int32_t rt_file_text_mode(int32_t fd)
{
    if (fd < 0) return -1;
    try {
        std::lock_guard<std::mutex> hold(text_mutex);
        text_fds.emplace(fd, TextState{});
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

int32_t rt_file_read(int32_t fd, void *buf, int32_t len, int32_t *nread)
{
    if (nread != nullptr) *nread = 0;
    if (len < 0 || (buf == nullptr && len > 0)) return fail(-463);
    if (len == 0) return 0;
    char *p = static_cast<char *>(buf);
    int32_t ahead = -1;
    bool text = take_text_state(fd, &ahead);
    int32_t have = 0;
    if (ahead >= 0) p[have++] = (char)ahead;
    if (len > have) {
        int32_t got = os_file_read(fd, p + have, (uint32_t)(len - have));
        if (got < 0) {
            if (ahead >= 0) keep_ahead(fd, ahead);
            return fail(-463);
        }
        have += got;
    }
    if (text && have > 0) {
        bool cr_last = p[have - 1] == '\r';
        have = squeeze_pairs(p, have);
        if (cr_last) {
            /* the pair may go on in the next bytes of the file */
            char next = 0;
            int32_t got = os_file_read(fd, &next, 1);
            if (got < 0) return fail(-463);
            if (got == 1 && next == '\n')
                p[have - 1] = '\n';
            else if (got == 1)
                keep_ahead(fd, (uint8_t)next);
        }
    }
    if (nread != nullptr) *nread = have;
    return 0;
}

int32_t rt_file_close(int32_t fd)
{
    forget(fd);
    return os_file_close(fd) != 0 ? fail(-462) : 0;
}

int32_t rt_file_write(int32_t fd, const void *buf, int32_t len)
{
    if (len < 0 || (buf == nullptr && len > 0)) return fail(-464);
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        /* a short write leaves the rest for the next round; a file that
        ** takes nothing more fails rather than losing the rest */
        int32_t put = os_file_write(fd, p, (uint32_t)len);
        if (put <= 0) return fail(-464);
        if (put > len) put = len;
        p += put;
        len -= put;
    }
    return 0;
}

/* ---- locators ---- */

/* path_base_name lives with the path helpers of the by-reference
** interface. */
char *path_base_name(char *path);

namespace
{

rt_thread_block_t *block_of(rt_thread_block_t *block) { return block != nullptr ? block : rt_thread_state(); }

/* Records code for the locator and the thread: -1. */
int32_t loc_fail(loc_t *loc, int32_t code, rt_thread_block_t *block)
{
    loc->last_status = code;
    rt_thread_block_t *b = block_of(block);
    if (b != nullptr) rt_set_sqlcode(code, b);
    return -1;
}

/* A callback's failure: code with the callback's result as secondary code. */
int32_t loc_fail_callback(loc_t *loc, int32_t code, int32_t result, rt_thread_block_t *block)
{
    loc->last_status = code;
    rt_thread_block_t *b = block_of(block);
    if (b != nullptr) rt_set_error_text(code, result, nullptr, b);
    return -1;
}

/* The size a TEXT memory receiver needs for size bytes from the database:
** grown by the converter's expansion when the text is converted. */
int64_t receive_need(const loc_t *loc, int32_t size)
{
    if (loc->blob_type != 12 || sqli_dbapicode_active != 0) return size;
    rt_locale_state_t *ls = rt_thread_locale_state();
    CvoConverter *cv = ls != nullptr ? ls->db_to_client : nullptr;
    if (cv == nullptr) return size;
    double need = std::ceil((double)size * gl_iconv_expansion(cv));
    return need > (double)INT64_MAX / 2 ? INT64_MAX / 2 : (int64_t)need;
}

/* The name of a named-file locator without its trailing blanks into path
** (RT_FILE_NAME_MAX + 1 bytes): false when it is empty or too long. */
bool loc_path(const loc_t *loc, char *path)
{
    if (loc->file_name == nullptr) return false;
    size_t n = strnlen(loc->file_name, RT_FILE_NAME_MAX + 64);
    n = (size_t)trimmed_length(loc->file_name, (int32_t)n);
    if (n == 0 || n > RT_FILE_NAME_MAX) return false;
    memcpy(path, loc->file_name, n);
    path[n] = '\0';
    return true;
}

int32_t open_memory(loc_t *loc, int32_t mode, int32_t size, rt_thread_block_t *block)
{
    if (mode == LOC_WONLY) {
        int64_t need = receive_need(loc, size);
        if (need > INT32_MAX) return loc_fail(loc, -465, block);
        if ((loc->mem_flags & LOC_ALLOC) && loc->mem_size != -1 && loc->mem_size < need) {
            free(loc->mem_buffer);
            loc->mem_buffer = nullptr;
            loc->mem_size = -1;
        }
        if (loc->mem_size == -1) {
            if (size == 0) {
                loc->mem_buffer = nullptr;
                loc->mem_size = 0;
                loc->mem_cursor = nullptr;
                return 0;
            }
            char *b = static_cast<char *>(malloc((size_t)need));
            if (b == nullptr) return loc_fail(loc, -465, block);
            loc->mem_buffer = b;
            loc->mem_flags |= LOC_ALLOC;
            loc->mem_size = (int32_t)need;
        }
        if (loc->mem_size > 0) {
            bool accept = (loc->open_flags & LOC_BUFSIZE_ACCEPT) && loc->mem_size >= LOC_MIN_ACCEPT_BUFFER;
            if ((loc->mem_size < need && !accept) || loc->mem_buffer == nullptr) {
                loc->null_ind = (int32_t)need;
                return loc_fail(loc, -451, block);
            }
        }
    }
    if (loc->mem_size < loc->value_size || loc->value_size < 0) {
        loc->null_ind = size;
        return loc_fail(loc, -451, block);
    }
    loc->mem_cursor = loc->mem_buffer;
    return 0;
}

int32_t open_named(loc_t *loc, int32_t mode, rt_thread_block_t *block)
{
    char path[RT_FILE_NAME_MAX + 1];
    if (!loc_path(loc, path)) return loc_fail(loc, -461, block);
    int flags;
    if (mode == LOC_RONLY)
        flags = OS_O_RDONLY | OS_O_BINARY;
    else if (loc->open_flags & LOC_APPEND)
        flags = OS_O_WRONLY | OS_O_CREAT | OS_O_BINARY;
    else
        flags = OS_O_RDWR | OS_O_CREAT | OS_O_TRUNC | OS_O_BINARY;
    int fd = os_file_open(path, flags, OS_S_IREAD | OS_S_IWRITE);
    if (fd < 0) return loc_fail(loc, -461, block);
    if (loc->value_size < -1) {
        os_file_close(fd);
        return loc_fail(loc, -451, block);
    }
    if (mode == LOC_WONLY && (loc->open_flags & LOC_APPEND)) {
        int32_t end = os_file_lseek(fd, 0, OS_SEEK_END);
        if (end < 0) {
            os_file_close(fd);
            return loc_fail(loc, -461, block);
        }
        loc->file_offset = end;
    }
    forget(fd);
    loc->file_handle = fd;
    return 0;
}

} // namespace

int32_t blob_loc_open(loc_t *loc, int32_t mode, int32_t size, rt_thread_block_t *block)
{
    if (loc == nullptr) return -1;
    loc->last_status = 0;
    loc->bytes_moved = 0;
    if (mode != LOC_RONLY && mode != LOC_WONLY) return loc_fail(loc, -450, block);
    int32_t rc;
    switch (loc->kind) {
    case LOC_MEMORY:
        if (size < 0) return loc_fail(loc, -451, block);
        rc = open_memory(loc, mode, size, block);
        /* a 0-byte value into a runtime buffer: nothing to record */
        if (rc == 0 && mode == LOC_WONLY && size == 0 && loc->mem_size == 0 && loc->mem_buffer == nullptr)
            return 0;
        break;
    case LOC_FILE_NAME:
        rc = open_named(loc, mode, block);
        break;
    case LOC_FILE_OPEN:
        if (loc->value_size < -1) return loc_fail(loc, -451, block);
        rc = 0;
        if (mode == LOC_WONLY && (loc->open_flags & LOC_APPEND)) {
            int32_t end = os_file_lseek(loc->file_handle, 0, OS_SEEK_END);
            if (end < 0) return loc_fail(loc, -461, block);
            loc->file_offset = end;
        }
        break;
    case LOC_USER: {
        if (loc->value_size < -1) return loc_fail(loc, -451, block);
        if (loc->open_fn == nullptr) return loc_fail_callback(loc, -452, -1, block);
        int32_t r = loc->open_fn(loc, mode, size);
        if (r < 0) return loc_fail_callback(loc, -452, r, block);
        rc = 0;
        break;
    }
    default:
        return loc_fail(loc, -450, block);
    }
    if (rc != 0) return rc;
    loc->open_flags = (loc->open_flags & ~(LOC_RONLY | LOC_WONLY)) | mode;
    return 0;
}

namespace
{

/* What a read of length bytes may take: cut to what is left of value_size. */
int32_t read_length(const loc_t *loc, int32_t length)
{
    if (length < 0) length = 0;
    if (loc->value_size != -1) {
        int64_t left = (int64_t)loc->value_size - loc->bytes_moved;
        if (left < length) length = left < 0 ? 0 : (int32_t)left;
    }
    return length;
}

/* The next length bytes of a memory locator, not copied: *at and *got
** (the cursor must lie in the buffer and the bytes lie before its end);
** the cursor moves past them. 0, or -1 (-451 recorded). */
int32_t memory_span(loc_t *loc, int32_t length, const char **at, int32_t *got, rt_thread_block_t *block)
{
    *at = nullptr;
    *got = 0;
    if (length <= 0) return 0;
    if (loc->mem_buffer == nullptr || loc->mem_cursor < loc->mem_buffer ||
        loc->mem_cursor > loc->mem_buffer + loc->mem_size)
        return loc_fail(loc, -451, block);
    int64_t room = (loc->mem_buffer + loc->mem_size) - loc->mem_cursor;
    *got = room < length ? (int32_t)room : length;
    *at = loc->mem_cursor;
    loc->mem_cursor += *got;
    return 0;
}

} // namespace

int32_t blob_loc_read_span(loc_t *loc, int32_t length, const char **at, int32_t *nread, rt_thread_block_t *block)
{
    if (at != nullptr) *at = nullptr;
    if (nread != nullptr) *nread = 0;
    if (loc == nullptr || at == nullptr || nread == nullptr) return -1;
    loc->last_status = 0;
    if (loc->kind != LOC_MEMORY) return loc_fail(loc, -450, block);
    if (memory_span(loc, read_length(loc, length), at, nread, block) != 0) return -1;
    loc->bytes_moved += *nread;
    return 0;
}

int32_t blob_loc_read(loc_t *loc, char *buffer, int32_t length, int32_t *nread, rt_thread_block_t *block)
{
    if (nread != nullptr) *nread = 0;
    if (loc == nullptr) return -1;
    loc->last_status = 0;
    length = buffer == nullptr ? 0 : read_length(loc, length);
    int32_t got = 0;
    switch (loc->kind) {
    case LOC_MEMORY: {
        const char *at = nullptr;
        if (memory_span(loc, length, &at, &got, block) != 0) return -1;
        if (got > 0) memcpy(buffer, at, (size_t)got);
        break;
    }
    case LOC_FILE_NAME:
    case LOC_FILE_OPEN:
        if (length > 0) {
            int32_t r = os_file_read(loc->file_handle, buffer, (uint32_t)length);
            if (r < 0) return loc_fail(loc, -463, block);
            got = r;
        }
        break;
    case LOC_USER: {
        if (loc->read_fn == nullptr) return loc_fail_callback(loc, -454, -1, block);
        int32_t r = loc->read_fn(loc, buffer, length);
        if (r < 0) return loc_fail_callback(loc, -454, r, block);
        /* more than asked would be sent as the piece's length */
        if (r > length) return loc_fail_callback(loc, -454, r, block);
        got = r;
        break;
    }
    default:
        return loc_fail(loc, -450, block);
    }
    loc->bytes_moved += got;
    if (nread != nullptr) *nread = got;
    return 0;
}

int32_t blob_loc_write(loc_t *loc, const char *buffer, int32_t length, rt_thread_block_t *block)
{
    if (loc == nullptr) return -1;
    loc->last_status = 0;
    if (length < 0 || (buffer == nullptr && length > 0)) return loc_fail(loc, -451, block);
    if (loc->value_size != -1 && (int64_t)length > (int64_t)loc->value_size - loc->bytes_moved)
        return loc_fail(loc, -451, block);
    if (length == 0) return 0;
    switch (loc->kind) {
    case LOC_MEMORY: {
        if (loc->mem_buffer == nullptr || loc->mem_cursor < loc->mem_buffer || loc->mem_size <= 0 ||
            loc->mem_cursor > loc->mem_buffer + loc->mem_size)
            return loc_fail(loc, -451, block);
        int64_t room = (loc->mem_buffer + loc->mem_size) - loc->mem_cursor;
        if (room < length) {
            if ((loc->open_flags & LOC_BUFSIZE_ACCEPT) && room > 0) {
                /* the value is cut at the buffer's last byte */
                memcpy(loc->mem_cursor, buffer, (size_t)room);
                loc->mem_cursor += room;
                loc->bytes_moved += (int32_t)room;
            }
            return loc_fail(loc, -451, block);
        }
        memcpy(loc->mem_cursor, buffer, (size_t)length);
        loc->mem_cursor += length;
        break;
    }
    case LOC_FILE_NAME:
    case LOC_FILE_OPEN: {
        const char *p = buffer;
        int32_t left = length;
        while (left > 0) {
            int32_t put = os_file_write(loc->file_handle, p, (uint32_t)left);
            if (put <= 0) return loc_fail(loc, -464, block);
            if (put > left) put = left;
            p += put;
            left -= put;
            loc->bytes_moved += put;
        }
        return 0;
    }
    case LOC_USER: {
        if (loc->write_fn == nullptr) return loc_fail_callback(loc, -455, -1, block);
        int32_t r = loc->write_fn(loc, const_cast<char *>(buffer), length);
        if (r < 0) return loc_fail_callback(loc, -455, r, block);
        loc->bytes_moved += r > length ? length : r;
        return 0;
    }
    default:
        return loc_fail(loc, -450, block);
    }
    loc->bytes_moved += length;
    return 0;
}

int32_t blob_loc_close(loc_t *loc, rt_thread_block_t *block)
{
    if (loc == nullptr) return -1;
    loc->last_status = 0;
    loc->value_size = loc->bytes_moved;
    switch (loc->kind) {
    case LOC_MEMORY:
    case LOC_FILE_OPEN:
        return 0;
    case LOC_FILE_NAME: {
        int32_t fd = loc->file_handle;
        loc->file_handle = -1;
        forget(fd);
        if (fd < 0 || os_file_close(fd) != 0) return loc_fail(loc, -462, block);
        return 0;
    }
    case LOC_USER: {
        if (loc->close_fn == nullptr) return loc_fail_callback(loc, -453, -1, block);
        int32_t r = loc->close_fn(loc);
        if (r < 0) return loc_fail_callback(loc, -453, r, block);
        return 0;
    }
    default:
        return loc_fail(loc, -450, block);
    }
}

/* ---- temporary-file locators ---- */

int32_t rt_loc_prepare_files(loc_t *locs, int32_t n, sqlda *area)
{
    if (locs == nullptr || n <= 0) return 0;
    int32_t filled = 0;
    int32_t entries = area != nullptr && area->sqlvarp != nullptr ? area->sqld : 0;
    for (int32_t i = 0; i < entries && filled < n; i++) {
        int32_t t = area->sqlvarp[i].sqltype & 0xFF;
        if (t != 11 && t != 12) continue;
        loc_t *l = &locs[filled++];
        l->kind = LOC_FILE_NAME;
        l->file_name = nullptr;
        l->file_handle = -1;
        l->null_ind = 0;
        l->blob_type = t;
        l->value_size = -1;
        l->open_flags = LOC_RONLY | LOC_WONLY;
    }
    /* locators without an entry name no file: the later steps pass them over */
    for (int32_t i = filled; i < n; i++) {
        locs[i].kind = LOC_FILE_NAME;
        locs[i].file_name = nullptr;
        locs[i].file_handle = -1;
    }
    return filled;
}

namespace
{

bool name_exists(const char *path) { return NT_access(path, 0) == 0; }

/* The letters and digits rt_mktemp fills in the last component of templ:
** where the run of 'N' begins and how long it is (0: none). */
char *pattern_letters(char *templ, int32_t *run)
{
    *run = 0;
    char *base = path_base_name(templ);
    if (base == nullptr) return nullptr;
    char *n = strchr(base, 'N');
    if (n == nullptr) return nullptr;
    while (n[*run] == 'N') (*run)++;
    return n;
}

/* The run's candidate after the current one: the second letter steps,
** and at its wrap the first. */
int32_t step_letters(char *letters, int32_t run)
{
    if (run <= 0) return -1;
    int32_t at = run >= 2 ? 1 : 0;
    if (letters[at] < 'z') {
        letters[at]++;
        return 0;
    }
    letters[at] = 'a';
    if (at == 0 || letters[0] >= 'z') {
        letters[0] = 'a';
        return -1;
    }
    letters[0]++;
    return 0;
}

/* The run of the last rt_mktemp, kept for rt_mktemp_next: the letters sit
** in the name the caller passes back. */
thread_local int32_t t_letter_run = 0;

} // namespace

int32_t rt_mktemp_next(char *letters)
{
    if (letters == nullptr) return -1;
    int32_t run = t_letter_run > 0 ? t_letter_run : 2;
    return step_letters(letters, run);
}

char *rt_mktemp(char *templ)
{
    if (templ == nullptr) return nullptr;
    int32_t run = 0;
    char *letters = pattern_letters(templ, &run);
    if (letters == nullptr) return nullptr;
    memset(letters, 'a', (size_t)run);
    char *x = letters + run;
    int32_t digits = 0;
    while (x[digits] == 'X') digits++;
    uint32_t pid = (uint32_t)GetCurrentProcessId();
    for (int32_t i = digits - 1; i >= 0; i--) {
        x[i] = (char)('0' + pid % 10);
        pid /= 10;
    }
    t_letter_run = run;
    while (name_exists(templ))
        if (step_letters(letters, run) != 0) return nullptr;
    return templ;
}

int32_t rt_loc_create_tempfiles(loc_t *locs, int32_t n, char *names)
{
    if (n <= 0) return 0;
    if (locs == nullptr || names == nullptr) return -1;
    const char *dir = rt_getenv("TMP", -1);
    if (dir == nullptr || *dir == '\0') dir = rt_getenv("TEMP", -1);
    if (dir == nullptr || *dir == '\0') dir = rt_getenv("DBTEMP", -1);
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
    for (int32_t i = 0; i < n; i++) {
        char *slot = names + (size_t)i * RT_TEMPNAME_SLOT;
        int w = snprintf(slot, RT_TEMPNAME_SLOT, "%s/tmpNNNXXXXX", dir);
        if (w < 0 || w >= RT_TEMPNAME_SLOT) {
            slot[0] = '\0';
            return -1;
        }
        locs[i].file_name = slot;
        if (rt_mktemp(slot) == nullptr) return -1;
        int32_t run = 0;
        char *base = path_base_name(slot);
        char *letters = base + 3; /* after "tmp" */
        run = 3;
        for (;;) {
            /* create-new: a name that appeared since the check (a planted
            ** file or link) is never opened but passed over */
            int fd = os_file_open(slot, OS_O_RDWR | OS_O_CREAT | OS_O_EXCL | OS_O_BINARY,
                                  OS_S_IREAD | OS_S_IWRITE);
            if (fd >= 0) {
                os_file_close(fd);
                break;
            }
            if (errno != OS_EEXIST) return -1;
            do {
                if (step_letters(letters, run) != 0) return -1;
            } while (name_exists(slot));
        }
    }
    return 0;
}

int32_t rt_loc_remove_files(loc_t *locs, int32_t n)
{
    if (locs == nullptr) return n;
    for (int32_t i = 0; i < n; i++)
        if (locs[i].kind == LOC_FILE_NAME && locs[i].file_name != nullptr) NT_unlink(locs[i].file_name);
    return n;
}
