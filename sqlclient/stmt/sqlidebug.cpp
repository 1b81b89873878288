/*
** The SQLIDEBUG protocol trace: per process and thread a trace file that
** receives every SQLI message of the thread's connections, as a hex dump
** (text mode) or as framed records (binary mode), plus the connect, SET
** CONNECTION and disconnect events.
**
** What it distrusts: the messages themselves. A message is never written
** to in place: secrets are masked in a terminated copy, and only the copy
** reaches the file; a copy that cannot be had costs the record, never the
** message. Lengths of event texts are cut before use, every name and line
** is formatted into a fixed buffer with its size, and a file name longer
** than the OS layer's path limit is a file that cannot be opened.
**
** All state below is process-wide and changes only under the runtime's
** trace mutex, except the mode and the level, which any thread reads
** without it (atomics, relaxed). A descriptor is forgotten when it is
** closed, so that no later record lands in a number the process has
** since given to another file.
*/
#include "sqlclient/stmt/sqlidebug.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oslib/nt_security.h"
#include "oslib/os_const.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/stmt_scan.h"

/* The OS layer's ownership call (oslib/os_file.h, whose descriptor calls
** are declared with other widths than os_thread.h's, so only this one is
** taken from it). */
extern "C" int nt_chown(const char *path, int uid, int gid);

std::atomic<int16_t> sqlidebug_mode{SQLIDEBUG_OFF};
std::atomic<int16_t> sqlidebug_level{0};

sqlidebug_slot_t *sqlidebug_table = nullptr;
int32_t sqlidebug_table_count = 0;
int32_t sqlidebug_slot_in_use = -1;

namespace
{

/* The current trace descriptor: -1 before the first open and after the
** file in use was closed; 2 when the trace has no file of its own. */
int32_t g_fd = -1;
/* The prefix kept at set-up (null: none) and the name of the first file. */
char *g_prefix = nullptr;
char g_first_path[SQLIDEBUG_PATH_MAX + 1];
/* 1 once sqlidebug_init has set a trace up. */
int32_t g_set_up = 0;

/* The scratch record of the writers (frame and message copy), grown as
** needed and kept; under the trace mutex. */
uint8_t *g_scratch = nullptr;
size_t g_scratch_size = 0;

int16_t mode_now() { return sqlidebug_mode.load(std::memory_order_relaxed); }

void to_stderr(const char *text) { os_file_write(2, text, (uint32_t)strlen(text)); }

/* The binary trace gives up: mode off, with the message on standard error. */
void binary_off(const char *message)
{
    sqlidebug_mode.store(SQLIDEBUG_OFF, std::memory_order_relaxed);
    to_stderr(message);
}

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

/* Writes to the current file; a record with no current file is not
** written, and write errors are the trace's own business. */
void write_raw(const void *bytes, size_t n)
{
    if (g_fd < 0 || n == 0) return;
    (void)os_file_write(g_fd, bytes, (uint32_t)n);
}

/* One piece of the text trace, cut before its trailing blanks. */
void write_piece(const char *text, size_t n)
{
    while (n > 0 && text[n - 1] == ' ') n--;
    write_raw(text, n);
}

/* A piece formatted into a fixed buffer; what does not fit is cut. */
__attribute__((format(printf, 1, 2))) void write_format(const char *format, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n < 0) return;
    write_piece(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

/* The bytes of a message as "  %2x" each, a line end after every 16. */
void write_hex(const uint8_t *data, int32_t n)
{
    char line[16 * 5 + 3];
    size_t used = 0;
    for (int32_t i = 0; i < n; i++) {
        used += (size_t)snprintf(line + used, sizeof line - used, "  %2x", data[i]);
        if (i % 16 == 15) {
            memcpy(line + used, "\r\n", 2);
            used += 2;
        }
        if (i % 16 == 15 || i == n - 1) {
            write_piece(line, used);
            used = 0;
        }
    }
}

/* The low 32 bits of a trace identity, as the file names and records show it. */
uint32_t identity_bits(const rt_session_block_t *identity) { return (uint32_t)(uintptr_t)identity; }

uint32_t assoc_bits(const sqli_stream_t *stream)
{
    return stream != nullptr ? (uint32_t)(uintptr_t)stream->status.ascid : 0;
}

/* Room for n bytes in the scratch record; false when memory runs out. */
bool scratch_room(size_t n)
{
    if (n <= g_scratch_size) return true;
    size_t want = n < 4096 ? 4096 : n + n / 4;
    uint8_t *grown = (uint8_t *)realloc(g_scratch, want);
    if (grown == nullptr) return false;
    g_scratch = grown;
    g_scratch_size = want;
    return true;
}

/* True when one of the words that start a secret stands at p (n bytes
** left), ignoring ASCII case. */
bool secret_word_at(const char *p, size_t n)
{
    struct Word {
        const char *text;
        size_t len;
    };
    static const Word k_words[] = {{"encrypt_aes", 11}, {"encrypt_tdes", 12}, {"decrypt_binary", 14},
                                   {"decrypt_char", 12}, {"encryption", 10}};
    for (const Word &w : k_words) {
        if (w.len > n) continue;
        size_t i = 0;
        while (i < w.len && (p[i] >= 'A' && p[i] <= 'Z' ? p[i] + ('a' - 'A') : p[i]) == w.text[i]) i++;
        if (i == w.len) return true;
    }
    return false;
}

/* The next c at or after from, or end. */
const char *next_of(const char *from, const char *end, char c)
{
    if (from >= end) return end;
    const void *q = memchr(from, c, (size_t)(end - from));
    return q != nullptr ? (const char *)q : end;
}

/* Masks the secrets of a terminated copy of a client message of n bytes:
** the masking walk starts at every place from offset 6 on where a secret
** word begins, since where the statement text starts depends on the
** length width and on requests deferred ahead of it. Every secret word has
** a 'y' as its fifth character (encr-y-pt, decr-y-pt, encr-y-ption), a
** letter statements seldom use: the candidates are found from it, in
** ascending order, so the walks run as a walk over every byte would. */
void mask_copy(char *copy, size_t n)
{
    const char *end = copy + n;
    const char *first = copy + 6 + 4;
    const char *lower = next_of(first, end, 'y'), *upper = next_of(first, end, 'Y');
    for (;;) {
        const char *y = lower < upper ? lower : upper;
        if (y >= end) return;
        char *start = copy + (y - copy) - 4;
        if (secret_word_at(start, (size_t)(end - start))) sqlidebug_mask_literals(start);
        if (lower == y) lower = next_of(y + 1, end, 'y');
        if (upper == y) upper = next_of(y + 1, end, 'Y');
    }
}

/* The 8-byte time stamp: seconds since 1970 plus milliseconds / 1000, a
** double in host order (the files are read on the kind of machine that
** wrote them). */
void stamp_into(uint8_t *b)
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    long long ms = (long long)std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    double stamp = (double)(ms / 1000) + (double)(ms % 1000) / 1000.0;
    memcpy(b, &stamp, 8);
}

/* One message (client or server) into the current file, mode as it stands. */
void write_message(bool client, const uint8_t *data, int32_t n, const sqli_stream_t *stream)
{
    const int32_t frame = 14;
    const bool masked = client && n >= 8;
    if (!scratch_room((size_t)frame + (size_t)n + 1)) return;
    uint8_t *copy = g_scratch + frame;
    memcpy(copy, data, (size_t)n);
    copy[n] = 0;
    if (masked) mask_copy((char *)copy, (size_t)n);
    if (mode_now() == SQLIDEBUG_TEXT) {
        if (client)
            write_format("\r\n %s (%#x) %d\r\n", "C->S", assoc_bits(stream), n);
        else
            write_format("\r\n %s (%#lx)  %d\r\n", "S->C", (unsigned long)assoc_bits(stream), n);
        write_hex(copy, n);
        return;
    }
    uint8_t *rec = g_scratch;
    rec[0] = client ? 'C' : 'S';
    rec[1] = client ? 'S' : 'C';
    put_be32(rec + 2, (uint32_t)n);
    stamp_into(rec + 6); /* in place, so the record leaves in one write */
    write_raw(rec, (size_t)frame + (size_t)n);
}

/* The first slot with process id 0, or -1 when none is free. */
int32_t free_slot()
{
    for (int32_t i = 0; i < sqlidebug_table_count; i++)
        if (sqlidebug_table[i].pid == 0) return i;
    return -1;
}

/* The table grown by one step, new slots zeroed: the first new slot, or
** -1 when memory runs out. */
int32_t grow_table()
{
    size_t count = (size_t)sqlidebug_table_count + SQLIDEBUG_TABLE_STEP;
    sqlidebug_slot_t *grown = (sqlidebug_slot_t *)realloc(sqlidebug_table, count * sizeof *grown);
    if (grown == nullptr) return -1;
    memset(grown + sqlidebug_table_count, 0, SQLIDEBUG_TABLE_STEP * sizeof *grown);
    int32_t first = sqlidebug_table_count;
    sqlidebug_table = grown;
    sqlidebug_table_count = (int32_t)count;
    return first;
}

int32_t thread_id()
{
    int32_t id = 0;
    thr_self(&id);
    return id;
}

int32_t process_id() { return (int32_t)GetCurrentProcessId(); }

} // namespace

void sqlidebug_timestamp(void)
{
    uint8_t b[8];
    stamp_into(b);
    write_raw(b, 8);
}

int32_t sqlidebug_create_file(const char *prefix, int32_t pid, rt_session_block_t *identity, char *path,
                              size_t path_size)
{
    char name[SQLIDEBUG_PATH_MAX + 1];
    name[0] = '\0';
    g_fd = 2;
    if (prefix == nullptr) {
        if (mode_now() == SQLIDEBUG_BINARY) binary_off("SQLIDEBUG: Must specify file.\n");
    } else {
        int n = snprintf(name, sizeof name, "%s_%d_%d_%x", prefix, pid, thread_id(), identity_bits(identity));
        int fd = -1;
        if (n > 0 && n <= SQLIDEBUG_PATH_MAX)
            fd = os_file_open(name, OS_O_RDWR | OS_O_CREAT | OS_O_APPEND | OS_O_BINARY, 0755);
        char message[SQLIDEBUG_PATH_MAX + 64];
        if (fd < 0) {
            if (mode_now() == SQLIDEBUG_BINARY) {
                snprintf(message, sizeof message, "SQLIDEBUG: Can't open file %s.\n", name);
                binary_off(message);
            }
        } else if (nt_chown(name, getuid(), getgid()) != 0) {
            os_file_close(fd);
            if (mode_now() == SQLIDEBUG_BINARY) {
                snprintf(message, sizeof message, "SQLIDEBUG: Can't change owner on %s.\n", name);
                binary_off(message);
            }
        } else {
            g_fd = fd;
        }
    }
    if (path != nullptr && path_size > 0) snprintf(path, path_size, "%s", name);
    return g_fd;
}

void sqlidebug_open(const char *prefix, int32_t index, int32_t pid, rt_session_block_t *identity)
{
    if (index < 0 || index >= sqlidebug_table_count || sqlidebug_table == nullptr) index = grow_table();
    if (index < 0) {
        /* the pair has no slot: its records go nowhere of their own */
        printf("Out of memory.\n");
        fflush(stdout);
        g_fd = 2;
        sqlidebug_slot_in_use = -1; /* no other pair's slot stands for this descriptor */
        return;
    }
    char path[SQLIDEBUG_PATH_MAX + 1];
    sqlidebug_create_file(prefix, pid, identity, path, sizeof path);
    if (g_fd != 2 && mode_now() == SQLIDEBUG_BINARY) {
        static const uint8_t header[8] = {'S', 'Q', 'L', 'I', 0, 0, 0, 1};
        write_raw(header, sizeof header);
        int16_t level = sqlidebug_level.load(std::memory_order_relaxed);
        if (level != 0 && index != 0) {
            uint8_t rec[4] = {0x00, 0x6e, (uint8_t)((uint16_t)level >> 8), (uint8_t)level};
            write_raw(rec, sizeof rec);
        }
    }
    if (g_first_path[0] == '\0' && g_fd != 2) snprintf(g_first_path, sizeof g_first_path, "%s", path);
    sqlidebug_table[index].pid = pid;
    sqlidebug_table[index].identity = identity;
    sqlidebug_table[index].fd = g_fd;
    sqlidebug_slot_in_use = index;
}

void sqlidebug_init(void)
{
    if (g_set_up != 0) return;
    const char *value = rt_getenv("SQLIDEBUG", -1);
    if (value == nullptr) return;
    int16_t mode = SQLIDEBUG_OFF;
    const char *prefix = nullptr;
    if (value[0] == '1') {
        mode = SQLIDEBUG_TEXT;
        prefix = value[1] == ':' ? value + 2 : value + 1;
    } else if (value[0] == '2') {
        if (value[1] != ':' || value[2] == '\0') {
            to_stderr("Invalid syntax for SQLIDEBUG environment variable.\n");
            return;
        }
        mode = SQLIDEBUG_BINARY;
        prefix = value + 2;
    }
    if (mode == SQLIDEBUG_OFF) return;
    char *kept = strdup(prefix);
    if (kept == nullptr) return;
    rt_session_block_t *identity = rt_session_block();
    if (asf_mutex_lock(rt_trace_mutex) != 0) {
        free(kept);
        return;
    }
    g_set_up = 1;
    g_prefix = kept;
    sqlidebug_mode.store(mode, std::memory_order_relaxed);
    sqlidebug_open(g_prefix, 0, process_id(), identity);
    asf_mutex_unlock(rt_trace_mutex);
}

void sqlidebug_check_fork(int32_t pid, rt_session_block_t *identity)
{
    int32_t s = sqlidebug_slot_in_use;
    sqlidebug_slot_t *in_use = s >= 0 && s < sqlidebug_table_count ? &sqlidebug_table[s] : nullptr;
    if (in_use != nullptr && in_use->pid == pid && in_use->identity == identity) return;
    int32_t index;
    if (in_use != nullptr && in_use->pid != 0 && in_use->pid != pid) {
        /* a forked child writes: a process record in the parent's file */
        bool open = identity != nullptr && identity->session_open != 0;
        if (mode_now() == SQLIDEBUG_TEXT) {
            write_format("\r\n %s PID %d\r\n", open ? "S->F FORKED PROCESS" : "C->F FORKED PROCESS", (int)pid);
        } else {
            uint8_t rec[6] = {(uint8_t)(open ? 'S' : 'C'), 'F'};
            put_be32(rec + 2, (uint32_t)pid);
            write_raw(rec, sizeof rec);
        }
        index = free_slot();
    } else {
        /* another thread of this process (or no slot in use) */
        if (in_use != nullptr) {
            char hex[9];
            snprintf(hex, sizeof hex, "%x", identity_bits(identity));
            if (mode_now() == SQLIDEBUG_TEXT) {
                write_format("\n CLIENT PID, THREAD, AND OSTCB ADDRESS: 0x%s\n", hex);
            } else {
                uint8_t rec[10] = {'M', 'T'};
                memcpy(rec + 2, hex, strlen(hex));
                write_raw(rec, sizeof rec);
            }
        }
        for (int32_t i = 0; i < sqlidebug_table_count; i++) {
            if (sqlidebug_table[i].pid == pid && sqlidebug_table[i].identity == identity) {
                sqlidebug_slot_in_use = i;
                g_fd = sqlidebug_table[i].fd;
                return;
            }
        }
        index = free_slot();
    }
    if (g_fd != 2) sqlidebug_open(g_prefix, index, pid, identity);
}

namespace
{

/* The writers' common frame: the mutex, the fork check, one message. */
void trace_message(bool client, const uint8_t *data, int32_t n, rt_session_block_t *identity,
                   const sqli_stream_t *stream)
{
    if (mode_now() == SQLIDEBUG_OFF || data == nullptr) return;
    if (asf_mutex_lock(rt_trace_mutex) != 0) return;
    if (n > 0 && mode_now() != SQLIDEBUG_OFF) {
        sqlidebug_check_fork(process_id(), identity);
        if (mode_now() != SQLIDEBUG_OFF) write_message(client, data, n, stream);
    }
    asf_mutex_unlock(rt_trace_mutex);
}

} // namespace

void sqlidebug_trace_out(const uint8_t *data, int32_t n, rt_session_block_t *identity, sqli_stream_t *stream)
{
    trace_message(true, data, n, identity, stream);
}

void sqlidebug_trace_in(int32_t n, const uint8_t *data, rt_session_block_t *identity, sqli_stream_t *stream)
{
    trace_message(false, data, n, identity, stream);
}

int32_t sqlidebug_trace_event(int32_t event, const char *target, const char *name, int32_t kind)
{
    if (mode_now() == SQLIDEBUG_OFF || event < 0 || event > 2) return 0;
    /* code, kind, two texts of at most 80 bytes with their lengths and pads */
    uint8_t msg[4 + 2 * (2 + SQLIDEBUG_EVENT_TEXT_MAX)];
    size_t n = 0;
    msg[n++] = 0x00;
    msg[n++] = (uint8_t)(0x70 + event);
    msg[n++] = (uint8_t)((uint32_t)kind >> 8);
    msg[n++] = (uint8_t)kind;
    for (const char *text : {target, name}) {
        size_t len = text != nullptr ? strnlen(text, SQLIDEBUG_EVENT_TEXT_MAX) : 0;
        msg[n++] = (uint8_t)(len >> 8);
        msg[n++] = (uint8_t)len;
        if (len > 0) memcpy(msg + n, text, len);
        n += len;
        if (len % 2 != 0) msg[n++] = 0;
    }
    rt_session_block_t *identity = rt_session_block();
    if (asf_mutex_lock(rt_trace_mutex) != 0) return 0;
    if (mode_now() != SQLIDEBUG_OFF) {
        sqlidebug_check_fork(process_id(), identity);
        if (mode_now() == SQLIDEBUG_TEXT) {
            write_format("\r\n %s (%#lx) %d\r\n", "C->S", 0ul, (int)n);
            write_hex(msg, (int32_t)n);
        } else if (mode_now() == SQLIDEBUG_BINARY) {
            uint8_t head[6] = {'C', 'S'};
            put_be32(head + 2, (uint32_t)n);
            write_raw(head, sizeof head);
            sqlidebug_timestamp();
            write_raw(msg, n);
        }
    }
    return asf_mutex_unlock(rt_trace_mutex);
}

int32_t sqlidebug_close(rt_session_block_t *identity)
{
    /* the table is looked at under the mutex only: another thread may be
    ** growing it */
    if (asf_mutex_lock(rt_trace_mutex) != 0) return 0;
    int32_t pid = process_id();
    for (int32_t i = 0; i < sqlidebug_table_count; i++) {
        sqlidebug_slot_t *slot = &sqlidebug_table[i];
        if (slot->pid != pid || slot->identity != identity) continue;
        if (slot->fd >= 0 && slot->fd != 2) os_file_close(slot->fd);
        if (i == sqlidebug_slot_in_use) {
            sqlidebug_slot_in_use = -1;
            g_fd = -1;
        }
        slot->pid = 0;
        slot->identity = nullptr;
        slot->fd = 0;
        break;
    }
    asf_mutex_unlock(rt_trace_mutex);
    return 0;
}
