/*
** Backup message-log files. Each thread keeps its open logs in a generic list
** in thread-local state; lines are built in the thread's own buffer and
** appended under a whole-file lock, so lines of several threads and
** processes never mix. Files are opened for appending: every write lands at
** the end even when another writer (the engine's message log) takes no lock.
*/
#include "kesprit/morvist/archive/msg_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kesprit/morvist/archive/llist.h"
#include "oslib/nt_api.h"
#include "oslib/os_file.h"
#include "platform/windows.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_sqlca.h"

namespace {

// Keeps a per-thread table of open logs keyed by handle and turns messages into stamped, prefixed
// lines. msg_file_open adds an entry with its level, prefix and stamp flag; printing looks the
// handle up, drops messages below that level, builds the line and hands it to msg_file_append. SQL
// error reports and hex dumps to a log go down the same path. A handle opened in one thread is
// unknown to the others, so printing to it there writes nothing. msg_file_close takes the entry
// out again.
struct MsgFileEntry {
    char name[MSG_FILE_NAME_LEN];
    HANDLE handle;
    int32_t level;
    char prefix[MSG_FILE_PREFIX_LEN];
    int stamp;
    bool standard; /* the process's standard output or error: never closed */
};

void entry_destroy(void **elem)
{
    free(*elem);
    *elem = nullptr;
}

/* The calling thread's state. The destructor runs when the thread ends and
** closes what the thread left open, so no entry outlives its thread. */
struct ThreadState {
    llist_t *list = nullptr;
    int width = 0; /* 0 until the initialiser ran: no time text */
    int repeat = 0;
    char last_time[28] = {};
    ~ThreadState()
    {
        if (list == nullptr) return;
        int err;
        // Handles are closed in a pass of their own, because llist_destroy frees the entries that
        // hold them and entry_destroy does not close anything.
        for (void *e = llist_first(list, &err); e != nullptr; e = llist_next(list, &err)) {
            auto *entry = static_cast<MsgFileEntry *>(e);
            if (!entry->standard) CloseHandle(entry->handle);
        }
        llist_destroy(&list, 1, &err);
    }
};

thread_local ThreadState t_state;

MsgFileEntry *find_entry(HANDLE handle)
{
    if (t_state.list == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    // Walks the nodes directly so that a lookup leaves the list's cursor alone. If two entries
    // share a handle, as when stdout is opened twice, the one nearer the head answers.
    for (llist_node_t *n = t_state.list->head; n != nullptr; n = n->next) {
        auto *e = static_cast<MsgFileEntry *>(n->elem);
        if (e->handle == handle) return e;
    }
    return nullptr;
}

void copy_bounded(char *dst, size_t size, const char *src)
{
    // size must be at least 1, or size - 1 wraps around. At most size - 1 bytes are read, so
    // longer text is cut, and a null src gives an empty string.
    size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
    if (n > 0) memcpy(dst, src, n);
    dst[n] = '\0';
}

/* True when the format is of the positional kind: its first '%' followed by
** a digit other than 0, and the digits followed by no letter. */
bool is_positional(const char *fmt)
{
    const char *p = strchr(fmt, '%');
    // "%1 failed" passes; "%05d" fails here on the 0, and "%5d" fails below on the letter after
    // its digits.
    if (p == nullptr || p[1] < '1' || p[1] > '9') return false;
    p++;
    while (isdigit((unsigned char)*p)) p++;
    return !isalpha((unsigned char)*p);
}

/* Formats the positional kind into out (size bytes): each reference takes
** one text argument; trailing newlines are dropped from copies of them. */
void format_positional(char *out, size_t size, const char *fmt, va_list ap)
{
    std::string args[9];
    bool given[9] = {};
    int refs = 0;
    // Arguments are collected before text is built, so references may come in any order: "%2 after
    // %1" with A and B gives "B after A". The limit is nine because a reference is read as one
    // digit.
    for (const char *p = fmt; *p != '\0' && refs < 9; p++) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            p++;
            continue;
        }
        const char *a = va_arg(ap, const char *);
        if (a != nullptr) {
            args[refs] = a;
            while (!args[refs].empty() && args[refs].back() == '\n') args[refs].pop_back();
            given[refs] = true;
        }
        refs++;
    }
    std::string line;
    for (const char *p = fmt; *p != '\0'; p++) {
        if (*p != '%') {
            line += *p;
            continue;
        }
        if (p[1] == '\0') break; /* a '%' that ends the format */
        if (p[1] == '%') {
            line += '%';
            p++;
        } else if (isdigit((unsigned char)p[1])) {
            int n = p[1] - '0';
            if (n >= 1 && n <= refs && given[n - 1]) line += args[n - 1];
            p++;
        } else {
            line += '%';
        }
    }
    copy_bounded(out, size, line.c_str());
}

} // namespace

void str_strip_newlines(char *text)
{
    if (text == nullptr) return;
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
}

void msg_file_thread_init(void)
{
    int err;
    if (t_state.list != nullptr) llist_destroy(&t_state.list, 0, &err);
    t_state.list = nullptr; /* made with the first entry */
    // Both this width and the 27 of msg_file_fraction_on leave room for a terminator in the
    // 28-byte time buffers; a larger one needs larger buffers.
    t_state.width = 20;
    t_state.repeat = 0;
    t_state.last_time[0] = '\0';
}

int msg_file_open(const char *name, int32_t level, HANDLE *handle, const char *prefix, int stamp)
{
    if (handle == nullptr || name == nullptr) return -1;
    // Serves threads that did not call the initialiser. A width already set by
    // msg_file_fraction_on fails this test and so survives.
    if (t_state.width == 0 && t_state.list == nullptr) msg_file_thread_init();
    auto *e = static_cast<MsgFileEntry *>(calloc(1, sizeof(MsgFileEntry)));
    if (e == nullptr) {
        fputs("malloc() failure\n", stderr);
        return -1;
    }
    if (strcmp(name, "stderr") == 0 || strcmp(name, "stdout") == 0) {
        // The two names first differ at index 3: 'e' in stderr, 'o' in stdout.
        e->handle = GetStdHandle(name[3] == 'e' ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
        e->standard = true;
    } else {
        // LockFileEx needs generic read or write access, which FILE_APPEND_DATA alone does not
        // give, hence GENERIC_READ. Write sharing lets other threads and processes open the same
        // log, and OPEN_ALWAYS keeps its existing content.
        e->handle = CreateFileA(name, GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
        if (e->handle == INVALID_HANDLE_VALUE) {
            int code = w32err_to_errno(GetLastError());
            free(e);
            *handle = INVALID_HANDLE_VALUE;
            return code;
        }
    }
    // Concerns the standard streams, as a failed file open has already returned: GetStdHandle
    // gives null when the process has no such stream.
    if (e->handle == nullptr || e->handle == INVALID_HANDLE_VALUE) {
        free(e);
        *handle = INVALID_HANDLE_VALUE;
        return OS_EBADF;
    }
    copy_bounded(e->name, sizeof e->name, name);
    copy_bounded(e->prefix, sizeof e->prefix, prefix);
    e->level = level;
    e->stamp = stamp;
    int err = LL_OK;
    if (t_state.list == nullptr) {
        t_state.list = llist_create(e, ELEM_TP_STC, entry_destroy, nullptr, LL_F_NONE, &err);
        if (t_state.list == nullptr) err = LL_ENOMEM;
    } else {
        llist_insert(t_state.list, e, &err);
    }
    // The entry did not get into the list, so nothing else would close its handle or free it.
    if (err != LL_OK) {
        if (!e->standard) CloseHandle(e->handle);
        free(e);
        return -1;
    }
    *handle = e->handle;
    return 0;
}

int msg_file_close(HANDLE *handle)
{
    if (handle == nullptr) return 0;
    HANDLE h = *handle;
    *handle = INVALID_HANDLE_VALUE;
    // A handle without an entry in this thread is still closed below, unless it is invalid or a
    // standard stream.
    MsgFileEntry *e = find_entry(h);
    bool standard = h == GetStdHandle(STD_ERROR_HANDLE) || h == GetStdHandle(STD_OUTPUT_HANDLE);
    if (e != nullptr) {
        standard = standard || e->standard;
        int err;
        llist_remove(t_state.list, e, &err);
        free(e);
        // width keeps its value, so the next msg_file_open makes a new list without running the
        // initialiser again.
        if (t_state.list->head == nullptr) llist_destroy(&t_state.list, 0, &err);
    }
    if (h == INVALID_HANDLE_VALUE || standard) return 0;
    if (!CloseHandle(h)) return w32err_to_errno(GetLastError());
    return 0;
}

int msg_file_append(HANDLE handle, const char *text)
{
    if (text == nullptr) return 0;
    bool lock = handle != GetStdHandle(STD_ERROR_HANDLE);
    OVERLAPPED whole{};
    /* Waits while another handle holds the lock; a handle that cannot be
    ** locked (a pipe, a terminal) is written unlocked. */
    if (lock) lock = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole) != FALSE;
    LONG high = 0;
    (void)SetFilePointer(handle, 0, &high, FILE_END);
    size_t len = strlen(text);
    while (len > 0) {
        DWORD done = 0;
        DWORD chunk = len > 0x7FFFFFFF ? 0x7FFFFFFF : (DWORD)len;
        // A write may take part of the text: if 60 of 100 bytes went out, the next turn writes the
        // other 40. Stopping at zero bytes prevents an endless loop.
        if (!WriteFile(handle, text, chunk, &done, nullptr) || done == 0) break;
        text += done;
        len -= done;
    }
    if (lock) UnlockFileEx(handle, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole);
    return 0;
}

void msg_file_vprintf(HANDLE handle, int32_t level, int errnum, const char *fmt, va_list ap)
{
    if (handle == INVALID_HANDLE_VALUE || (intptr_t)handle < 0 || fmt == nullptr) return;
    MsgFileEntry *e = find_entry(handle);
    if (e == nullptr || level < e->level) return;

    static thread_local char message[MSG_FILE_LINE_MAX + 1];
    if (is_positional(fmt)) {
        format_positional(message, sizeof message, fmt, ap);
    } else {
        int n = vsnprintf(message, sizeof message, fmt, ap);
        if (n < 0) message[0] = '\0';
    }
    // Blanks in front of a final newline stay, because the newline itself stops the trimming.
    size_t len = strlen(message);
    while (len > 0 && (message[len - 1] == ' ' || message[len - 1] == '\t')) len--;
    message[len] = '\0';

    // The leading blank also keeps line.back() valid below when stamp, prefix and message are all
    // empty. Without a stamp, prefix R1 and message "done" give " R1 done" and a newline.
    std::string line = " ";
    if (e->stamp) {
        if (t_state.repeat && t_state.last_time[0] != '\0') {
            line += t_state.last_time;
            line += '*';
        } else {
            char now[28] = "";
            if (t_state.width > 0) {
                os_timestamp_string(now, t_state.width);
                now[sizeof now - 1] = '\0';
            }
            copy_bounded(t_state.last_time, sizeof t_state.last_time, now);
            line += now;
        }
        line += ' ';
    }
    if (e->prefix[0] != '\0') {
        line += e->prefix;
        line += ' ';
    }
    line.append(message, len);
    // Leaves one byte for the newline, so the finished line stays within MSG_FILE_LINE_MAX.
    if (line.size() > MSG_FILE_LINE_MAX - 1) line.resize(MSG_FILE_LINE_MAX - 1);
    if (line.back() != '\n') line += '\n';
    msg_file_append(e->handle, line.c_str());

    // The error text is appended under a lock of its own, so another writer's line can fall
    // between the two.
    if (errnum != 0) {
        const char *text = crt_strerror(errnum);
        if (strcmp(text, "Unknown error") != 0) {
            std::string second = std::string(text) + "\n";
            msg_file_append(e->handle, second.c_str());
        }
    }
}

void msg_file_printf(HANDLE handle, int32_t level, int errnum, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    msg_file_vprintf(handle, level, errnum, fmt, ap);
    va_end(ap);
}

void msg_file_set_level(HANDLE handle, int32_t level)
{
    MsgFileEntry *e = find_entry(handle);
    if (e != nullptr) e->level = level;
}

int32_t msg_file_level(HANDLE handle)
{
    MsgFileEntry *e = find_entry(handle);
    return e != nullptr ? e->level : MSG_FILE_ERROR;
}

void msg_file_prefix(HANDLE handle, char *dest, const char *prefix)
{
    if (handle == INVALID_HANDLE_VALUE || dest == nullptr) return;
    MsgFileEntry *e = find_entry(handle);
    if (e == nullptr) return;
    // Stored before it is read back, so dest receives the prefix as kept, cut if it was too long.
    // A null prefix makes this a plain query. dest needs room for MSG_FILE_PREFIX_LEN bytes.
    if (prefix != nullptr) copy_bounded(e->prefix, sizeof e->prefix, prefix);
    copy_bounded(dest, MSG_FILE_PREFIX_LEN, e->prefix);
}

void msg_file_fraction_on(void) { t_state.width = 27; }

/* Writes "<kind> <code>\t<catalog text>" for one error code; the catalog
** text is a format taking the sqlca's message text. False when the catalog
** has no text for it. */
static bool write_error_text(HANDLE handle, int32_t level, const char *kind, int32_t code, const char *arg)
{
    static thread_local char text[10112];
    int32_t len = 0;
    if (msg_error_text(code, text, (int32_t)sizeof text, &len) != 0) return false;
    text[sizeof text - 1] = '\0';
    /* The catalog text takes at most the one text argument: any other
    ** conversion in it is written as it stands. */
    std::string shown;
    bool used = false;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '%' && p[1] == '%') {
            shown += '%';
            p++;
        } else if (*p == '%' && p[1] == 's' && !used) {
            shown += arg;
            used = true;
            p++;
        } else {
            shown += *p;
        }
    }
    // The expanded text is passed as an argument, so a percent sign left in it is not taken for a
    // conversion.
    msg_file_printf(handle, level, 0, "%s %d\t%s", kind, code, shown.c_str());
    return true;
}

int32_t msg_file_sql_error(HANDLE handle, int32_t level, int32_t *isam)
{
    int32_t *cell = rt_sqlcode();
    int32_t code = cell != nullptr ? *cell : 0;
    // Cleared before the early returns, so the caller finds a defined value on each path.
    if (isam != nullptr) *isam = 0;
    if ((intptr_t)handle < 0) return code;
    MsgFileEntry *e = find_entry(handle);
    if (e == nullptr || level < e->level) return code;
    if (code >= 0 && code != 100) return code;
    rt_sqlca_t *ca = rt_sqlca();
    if (ca == nullptr) return code;
    // One byte more than the field, so a sqlerrm that fills its array without a terminator is
    // still copied whole.
    char errm[sizeof ca->sqlerrm + 1];
    copy_bounded(errm, sizeof errm, ca->sqlerrm);
    if (!write_error_text(handle, level, "SQL", ca->sqlcode, errm))
        msg_file_printf(handle, level, 0, "SQL error message %d not found", ca->sqlcode);
    int32_t isam_code = ca->sqlerrd[1];
    if (isam_code != 0) {
        if (write_error_text(handle, level, "ISAM", isam_code, errm)) {
            // Reported when the catalog has a text for the code; otherwise *isam stays 0 although
            // a line is logged.
            if (isam != nullptr) *isam = isam_code;
        } else {
            msg_file_printf(handle, level, 0, "ISAM error message %d not found", isam_code);
        }
    }
    return code;
}

int msg_file_hex_dump(HANDLE handle, const void *bytes, int32_t start, int32_t count, int32_t width,
                      int32_t group)
{
    // count is an end offset, not a length: start 20 and count 50 dump bytes 20 to 49.
    if (bytes == nullptr || start < 0 || start >= count) return 0;
    if (group < 1 || group > 8) group = 2;
    if (width != 0) {
        int digits = 1;
        // Counts the hexadecimal digits of the last offset. A count of 300 gives 299, then 18,
        // then 1, hence three digits (12B), and a narrower width is raised to that.
        for (uint32_t v = (uint32_t)(count - 1); v >= 16 && digits < 8; v >>= 4) digits++;
        if (width < digits) width = digits;
    }
    const auto *b = static_cast<const unsigned char *>(bytes);
    std::string text;
    char cell[32];
    // Rows begin at multiples of 16: start 20 gives row 16 with four blank columns before the
    // first byte.
    int32_t line_start = start - start % 16;
    for (int32_t row = line_start; row < count; row += 16) {
        if (width != 0) {
            snprintf(cell, sizeof cell, "\t%0*X: ", (int)width, (unsigned)row);
            text += cell;
        }
        std::string chars;
        for (int32_t i = row; i < row + 16; i++) {
            if (i < start || i >= count) {
                /* Columns before the start and after the end stay blank. */
                if (i < start) {
                    text += "  ";
                    if ((i - row + 1) % group == 0) text += ' ';
                    chars += ' ';
                }
                continue;
            }
            snprintf(cell, sizeof cell, "%02x", b[i]);
            text += cell;
            if ((i - row + 1) % group == 0) text += ' ';
            chars += (isalnum(b[i]) || ispunct(b[i]) || b[i] == ' ') ? (char)b[i] : '.';
        }
        text += chars;
        text += '\n';
    }
    if (handle == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "%s\n", text.c_str());
        return 0;
    }
    // The whole dump is one message, so it is dropped when the entry's level is above
    // MSG_FILE_TRACE and cut at the line limit.
    msg_file_printf(handle, MSG_FILE_TRACE, 0, "Dumping %d bytes at address 0x%x:\n%s\n", count,
                    (unsigned)(uintptr_t)b, text.c_str());
    return 0;
}
