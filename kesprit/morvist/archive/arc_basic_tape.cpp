/*
** The tape driver (a tape or file device, a directory of archive files, or
** standard input) with its volume prompts, the restore filter of a tape
** volume and its device-I/O routine, the named-pipe and null drivers, the
** table of device operations and the volume labels.
**
** Ends and failures are kept apart: a read gives 0 at the end of a volume
** and -1 only for a failure, so a failed read is never taken for the end of
** the data. No endless asking: a refused volume that no operator can change
** (standard input, a directory-mode file) fails the open.
*/
#include "kesprit/morvist/archive/arc_device.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_console.h"
#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_restart.h"
#include "kesprit/morvist/archive/filterlib.h"
#include "oslib/nt_api.h"
#include "oslib/nt_filio.h"
#include "oslib/os_const.h"
#include "platform/win_file.h"
#include "platform/win_sync.h"
#include "oslib/os_net.h"

#define MSG_ECHOED_ERROR (MSG_ERROR | MSG_CONSOLE)
#define DBG_DEV (DBG_BELQUAD | DBG_LOW)
#define ANSWER_MAX 95

const arc_device_ops_t arc_device_ops = {
    {arc_tape_open, arc_pipe_open, arc_belquad_open, arc_null_open},
    {arc_tape_read, arc_pipe_read, arc_belquad_read, arc_null_read},
    {arc_tape_close, arc_pipe_close, arc_belquad_close, arc_null_close},
};

arc_open_fn arc_dev_open = arc_null_open;
arc_read_fn arc_dev_read = arc_null_read;
arc_close_fn arc_dev_close = arc_null_close;

namespace {

/* What the device-I/O thread of a filter is started with. */
struct FilterStart {
    int32_t kind; /* 2 logical, 1 physical */
    gfd *copy;    /* its own handle, opened and closed by the thread */
};

/* Start records by filter id, freed by stop_filter. */
FilterStart *g_starts[FILTER_MAX];

/* Standard input is read only when the device being read is itself STDIO:
** the archive device in the physical phase, the log device in the logical
** one (arc_config.device names the one being read; the logical open sets
** it to MV_LTAPEDEV, or keeps MV_TAPEDEV under ZEZ_SINGLE_TAPE). The STDIO
** flag alone is no answer: the logical phase's configuration sets it again
** when MV_TAPEDEV is STDIO, while its logs come from MV_LTAPEDEV. */
bool reading_stdin() { return strcmp(arc_config.device, "STDIO") == 0; }
bool logical() { return arc_log_info != nullptr; }
bool dir_mode() { return (arc_flags & (ARC_F_TAPEDEV_DIR | ARC_F_LTAPEDEV_DIR)) != 0; }
/* The volume being opened is a file that directory mode names (no operator
** is asked for it): the archive device's flag in the physical phase, the log
** device's in the logical one, as ask_volume names them. */
bool named_volume() { return (arc_flags & (logical() ? ARC_F_LTAPEDEV_DIR : ARC_F_TAPEDEV_DIR)) != 0; }

/* Copies src into a field of size bytes; false when it does not fit (never cut). */
bool fits_copy(char *dst, size_t size, const char *src)
{
    size_t n = strlen(src);
    if (n >= size) return false;
    memcpy(dst, src, n + 1);
    return true;
}

/* Reads one line of standard input (at most ANSWER_MAX characters kept);
** false at the end of input. */
bool read_answer(char *line, size_t size)
{
    size_t n = 0;
    bool any = false;
    for (;;) {
        char c;
        ssize_t r = read(0, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        any = true;
        if (c == '\n') break;
        if (n + 1 < size && n < ANSWER_MAX) line[n++] = c;
    }
    line[n] = '\0';
    if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
    return any;
}

/* Shows a prompt and reads the answer: the volume number, or 0 to end. */
uint32_t ask(gfd *fd, const char *prompt)
{
    for (;;) {
        if (!reading_stdin()) {
            arc_fprintf(stdout, "%s\n", prompt);
        } else if ((arc_flags & 6) == 6) {
            arc_fprintf(stderr, "%s\n", prompt);
        }
        char line[ANSWER_MAX + 2];
        if (!read_answer(line, sizeof line)) {
            MSGW(MSG_ECHOED_ERROR, "Abort staging due to errors.");
            return 0;
        }
        if (line[0] == '\0') return fd->volume;
        char *end = nullptr;
        long v = strtol(line, &end, 10);
        if (end == line || v == 0) return 0;
        arc_fprintf(stdout, "\n Incorrect input (%s). Please try again.\n", line);
    }
}

/* Asks for the next volume (or names it in directory mode): the volume
** number, or 0 when there is none. */
uint32_t ask_volume(gfd *fd)
{
    char prompt[256];
    if (logical()) {
        arc_log_info_t *li = arc_log_info;
        if (li->stop.logid != 0 && li->cur.logid >= li->stop.logid) {
            msg_write(MSG_STATUS, "Recovery PIT reached.");
            return 0;
        }
        if (arc_flags & ARC_F_LTAPEDEV_DIR) {
            if (fd->next_logid == 0) fd->next_logid = li->cur.logid;
            char path[512];
            snprintf(path, sizeof path, "%s%sLog%010lu", fd->dir, fd->prefix, (unsigned long)fd->next_logid);
            if (!fits_copy(fd->device, sizeof fd->device, path)) {
                MSGW(MSG_ECHOED_ERROR, "Error(%d) opening tape device(%s)", ENAMETOOLONG, path);
                return 0;
            }
            fd->next_logid++;
            return fd->volume;
        }
        if (fd->volume == 1)
            snprintf(prompt, sizeof prompt, "\nPlease put in log tape with log id %d.\nType <return> or 0 to end: ",
                     (int)li->cur.logid);
        else
            snprintf(prompt, sizeof prompt,
                     "\nPlease put in next log tape. Current log id is %d.\nType <return> or 0 to end: ",
                     (int)li->cur.logid);
        return ask(fd, prompt);
    }
    if (arc_flags & ARC_F_TAPEDEV_DIR) {
        /* One archive file per directory: the open after it finds none. */
        if (fd->volume > 1) return 0;
        char path[512];
        snprintf(path, sizeof path, "%s%sL0", fd->dir, fd->prefix);
        if (!fits_copy(fd->device, sizeof fd->device, path)) {
            MSGW(MSG_ECHOED_ERROR, "Error(%d) opening tape device(%s)", ENAMETOOLONG, path);
            return 0;
        }
        msg_write(MSG_STATUS, "Archive file %s", fd->device);
        return fd->volume;
    }
    snprintf(prompt, sizeof prompt, "\nPlease put in %s.\nType <return> or 0 to end: ", fd->label);
    return ask(fd, prompt);
}

/* The directory-mode file prefix: QRV_SARNEL_FILE_PREFIX and "_" when it
** fits the field, else host name, "_", SERVERNUM, "_". 0 or -1. */
int32_t build_prefix(gfd *fd)
{
    const char *env = getenv("QRV_SARNEL_FILE_PREFIX");
    if (env != nullptr && env[0] != '\0') {
        if (strlen(env) + 1 < sizeof fd->prefix) {
            snprintf(fd->prefix, sizeof fd->prefix, "%s_", env);
            return 0;
        }
        MSGW(MSG_ERROR, "The value of QRV_SARNEL_FILE_PREFIX is too large. Will use default prefix");
    }
    char host[129];
    if (os_gethostname(host, (int32_t)sizeof host) != 0 || host[0] == '\0') {
        MSGW(MSG_ERROR, "Can not get hostname.");
        return -1;
    }
    int n = snprintf(fd->prefix, sizeof fd->prefix, "%s_%d_", host, (int)arc_config.servernum);
    if (n < 0 || (size_t)n >= sizeof fd->prefix) {
        MSGW(MSG_ERROR, "Can not get hostname.");
        return -1;
    }
    return 0;
}

/* Frees the handle at the end of the volumes: 0. */
int32_t no_more_volumes(gfd **handle, uint8_t **buf, bool own_buffer)
{
    gfd *fd = *handle;
    if (logical()) complete_log_stream();
    if (own_buffer) free(fd->buffer);
    free(fd);
    *handle = nullptr;
    if (buf != nullptr) *buf = nullptr;
    return 0;
}

void close_volume_fd(gfd *fd)
{
    if (fd->fd > 1) {
        while (NT_close(fd->fd) != 0 && errno == EINTR) {
        }
    }
    fd->fd = -1;
}

int32_t start_filter(gfd *fd)
{
    uint32_t level = debug_level();
    start_filter_trace(msg_log_path(), level == 1 ? 2 : level == 2 ? 6 : level == 3 ? 9 : 0);
    FilterStart *st = (FilterStart *)calloc(1, sizeof(FilterStart));
    gfd *copy = (gfd *)malloc(sizeof(gfd));
    if (st == nullptr || copy == nullptr) {
        free(st);
        free(copy);
        MSGW(MSG_ERROR, "Filter creation failed");
        return -1;
    }
    snprintf(fd->filter, sizeof fd->filter, "%s", arc_config.restore_filter);
    msg_write(MSG_STATUS_FILE, "Using restore filter program: '%s'.\n", fd->filter);
    memcpy(copy, fd, sizeof(gfd));
    st->kind = logical() ? 2 : 1;
    st->copy = copy;
    int32_t id = -1;
    if (create_filter(FILTER_TYPE_RESTORE, 0, 0, (DWORD)fd->block_size, fd->filter, read_filter_from_dev, st,
                      &id) != 0) {
        MSGW(MSG_ERROR, "Filter creation failed");
        MSGW(MSG_ERROR, "%s", filter_error_text());
        free(copy);
        free(st);
        return -1;
    }
    g_starts[id] = st;
    fd->filter_id = (uint32_t)id;
    fd->local_filter_flags = 0;
    fd->remaining = -2;
    fd->flags |= GFD_F_FILTERED;
    /* The device belongs to the device-I/O thread from now on. */
    if (fd->fd > 0) fd->fd = -1;
    return 0;
}

/* Reads until the block is full or a read returns no bytes (the end of a
** file or of a pipe's writer): the bytes read, or -1 with errno of a failed
** read. */
int64_t read_full(int64_t h, uint8_t *buf, int32_t want)
{
    int64_t got = 0;
    while (got < want) {
        uint32_t done = 0;
        if (NT_read_overlapped(h, buf + got, (uint32_t)(want - got), &done, nullptr) != 0) {
            DWORD w = GetLastError();
            if (errno == EINTR) continue;
            if (w == ERROR_BROKEN_PIPE || w == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (done == 0) break;
        got += done;
    }
    return got;
}

} // namespace

int32_t arc_device_kind(void)
{
    if (arc_flags & ARC_F_TAPE) return ARC_DEV_TAPE;
    if (arc_flags & ARC_F_PIPE) return ARC_DEV_PIPE;
    if (arc_flags & ARC_F_SM) return ARC_DEV_SM;
    return ARC_DEV_NULL;
}

void arc_select_device(void)
{
    int32_t k = arc_device_kind();
    arc_dev_open = arc_device_ops.open[k];
    arc_dev_read = arc_device_ops.read[k];
    arc_dev_close = arc_device_ops.close[k];
    snprintf(arc_config.device, sizeof arc_config.device, "%s", arc_config.tapedev);
    arc_config.block_size = arc_config.tapeblk;
}

int32_t arc_tape_open(void **handle, uint8_t **buf)
{
    gfd **fdp = (gfd **)handle;
    gfd *fd = *fdp;
    msg_write(DBG_DEV, "arc_tape_open: pid=%d gfd=%s, *buf=%p, stdio = %d", (int)GetCurrentThreadId(),
              fd ? "NOT NULL" : "NULL", buf ? (void *)*buf : nullptr, reading_stdin() ? 1 : 0);
    bool io_thread = fd != nullptr && (fd->flags & GFD_F_IO_THREAD) != 0;
    if (fd != nullptr) {
        if (reading_stdin() || (fd->flags & GFD_F_FILTER_ENDED)) return no_more_volumes(fdp, buf, !io_thread);
        fd->volume++;
        fd->label[0] = '\0';
        fd->pending = 0;
        fd->blocks_read = 0;
    } else {
        fd = (gfd *)calloc(1, sizeof(gfd));
        uint8_t *b = fd ? (uint8_t *)calloc(1, (size_t)(arc_config.block_size > 0 ? arc_config.block_size : 1))
                        : nullptr;
        if (fd == nullptr || b == nullptr || arc_config.block_size <= 0) {
            MSGW(MSG_ERROR, "Error(%d) allocating memory", ENOMEM);
            free(fd);
            free(b);
            return -1;
        }
        fd->fd = -1;
        fd->buffer = b;
        fd->volume = 1;
        if (arc_flags & ARC_F_RESTART) {
            if (arc_flags & ARC_F_TABLE_RESTORE) {
                MSGW(MSG_ERROR, "Cannot restart unload.");
                free(b);
                free(fd);
                return -1;
            }
            /* Go on after the highest volume completed; nothing is left
            ** when the earlier run reached the end of the archive. */
            int32_t next = arc_restart_next_volume();
            if (next <= 0) {
                if (next < 0) MSGW(MSG_ERROR, "Unable to restart");
                free(b);
                free(fd);
                return next;
            }
            fd->volume = (uint32_t)next;
            if (next > 1) fd->flags |= GFD_F_RESUMED;
        }
        if (!fits_copy(fd->device, sizeof fd->device, arc_config.device)) {
            MSGW(MSG_ECHOED_ERROR, "Error(%d) opening tape device(%s)", ENAMETOOLONG, arc_config.device);
            free(b);
            free(fd);
            return -1;
        }
        fd->block_size = arc_config.block_size;
        if (dir_mode() && build_prefix(fd) != 0) {
            free(b);
            free(fd);
            return -1;
        }
        *fdp = fd;
        if (buf != nullptr) *buf = b;
    }
    if (logical()) {
        msg_write(DBG_DEV, "Open for logical restore");
        static bool stream_set = false;
        if (!stream_set) {
            stream_set = true;
            int32_t rc = arc_log_stream_start();
            if (rc == -1 || rc == -2) {
                MSGW(MSG_ECHOED_ERROR, rc == -1 ? "Error setting up log structures." : "There are no logs to stage.");
                free(fd->buffer);
                free(fd);
                *fdp = nullptr;
                if (buf) *buf = nullptr;
                return -1;
            }
        }
        if (getenv("ZEZ_SINGLE_TAPE") == nullptr) {
            arc_config.block_size = arc_config.ltapeblk;
            snprintf(arc_config.device, sizeof arc_config.device, "%s", arc_config.ltapedev);
            fd->block_size = arc_config.ltapeblk;
            snprintf(fd->device, sizeof fd->device, "%s", arc_config.ltapedev);
        }
    } else {
        msg_write(DBG_DEV, "Open for physical restore");
        snprintf(fd->label, sizeof fd->label, "Phys Tape %d", (int)fd->volume);
    }
    if (dir_mode() && fd->dir[0] == '\0' && !fits_copy(fd->dir, sizeof fd->dir, fd->device)) {
        MSGW(MSG_ECHOED_ERROR, "Error(%d) opening tape device(%s)", ENAMETOOLONG, fd->device);
        return no_more_volumes(fdp, buf, !io_thread) - 1;
    }

    for (;;) {
        fd->blocks_read = 0;
        fd->pending = 0;
        uint32_t v;
        if (reading_stdin()) {
            fd->volume = 1;
            v = 1;
        } else {
            v = ask_volume(fd);
        }
        if (v == 0) return no_more_volumes(fdp, buf, !io_thread);
        if (reading_stdin()) {
            fd->fd = 0;
        } else {
            int64_t h;
            do {
                h = arc_open(fd->device, OS_O_RDONLY, 0);
            } while (h < 0 && errno == EINTR);
            msg_write(DBG_DEV, "opening tape device %d=open(%s)", (int)h, fd->device);
            if (h < 0) {
                if (logical() && (arc_flags & ARC_F_LTAPEDEV_DIR)) return no_more_volumes(fdp, buf, !io_thread);
                int e = errno;
                MSGW(MSG_ECHOED_ERROR, "Error(%d) opening tape device(%s)", e, fd->device);
                return -1;
            }
            fd->fd = (int32_t)h;
            if (logical() && (arc_flags & ARC_F_LTAPEDEV_DIR)) msg_write(MSG_STATUS, "Log file %s", fd->device);
        }
        uint8_t *b = fd->buffer;
        int32_t n = tape_read(fd, b);
        if (n < 0 || (n == 0 && fd->tape_size == 0)) {
            close_volume_fd(fd);
            return -1;
        }
        if (n > 0) {
            fd->pending = (uint32_t)n;
            int32_t hrc = logical() ? arc_check_log_header(fd, b) : arc_check_archive_header(fd, b);
            if (hrc != 0) {
                MSGW(MSG_ECHOED_ERROR, "Failed tape header/sanity check.");
                fd->blocks_read = -1;
                close_volume_fd(fd);
                /* No operator can change standard input or a directory-mode file. */
                if (reading_stdin() || named_volume()) return -1;
                continue;
            }
        }
        if (arc_config.restore_filter[0] != '\0') fd->flags |= GFD_F_FILTER;
        if ((fd->flags & GFD_F_FILTER) && fd->local_filter_flags != 1 && !(fd->flags & GFD_F_IO_THREAD)) {
            msg_write(MSG_STATUS_FILE, "Starting restore filter");
            if (start_filter(fd) != 0) {
                close_volume_fd(fd);
                return -1;
            }
        }
        if (logical()) {
            if (arc_log_position(fd) != 0) {
                MSGW(MSG_ECHOED_ERROR, "Failed tape sanity check for logid.");
                fd->pending = 0;
                fd->blocks_read = -1;
                close_volume_fd(fd);
                if (reading_stdin() || named_volume()) return -1;
                continue;
            }
            if (fd->label[0] == '\0')
                snprintf(fd->label, sizeof fd->label, "Log Tape %d_%d", (int)arc_log_info->cur.logid, (int)fd->volume);
        }
        break;
    }
    if ((arc_flags & 6) == 6) msg_write(MSG_TIME, "%s started", fd->label);
    FILE *info = arc_info_open("TAPE", 0);
    if (info != nullptr) {
        fprintf(info, "Started %s, tape %d \n", fd->label, (int)fd->volume);
        arc_info_close(&info);
    }
    return (int32_t)fd->volume;
}

int32_t tape_read(gfd *fd, uint8_t *buf)
{
    static const char name[] = "tape_read()";
    if (fd == nullptr || buf == nullptr) return -1;
    int32_t want = fd->block_size;
    if (fd->flags & GFD_F_FILTERED) {
        DWORD got = 0;
        int rc = read_from_filter((int32_t)fd->filter_id, buf, (DWORD)want, &got);
        if (rc != 0) return -1;
        if (got == 0) {
            /* The filtered stream ended: its end is clean when the filter's is. */
            int32_t src = stop_filter(fd);
            fd->flags |= GFD_F_FILTER_ENDED;
            return src == 0 ? 0 : -1;
        }
        if ((int32_t)got != want) {
            msg_write(MSG_STATUS_FILE, "%s: Read filter id %d returned %d bytes instead of %d bytes", name,
                      (int)fd->filter_id, (int)got, (int)want);
            stop_filter(fd);
            fd->flags |= GFD_F_FILTER_ENDED;
            return -1;
        }
        fd->remaining--;
        fd->blocks_read++;
        msg_write(DBG_DEV, "%s: Returns(%d)", name, (int)got);
        return (int32_t)got;
    }
    int64_t h = fd->fd;
    if (fd->fd == 0) {
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        if (in == nullptr || in == INVALID_HANDLE_VALUE) {
            MSGW(MSG_ERROR, "Cannot get stdin handle.");
            return -1;
        }
        h = (int64_t)(intptr_t)in;
    }
    int64_t got = read_full(h, buf, want);
    if (got < 0) {
        int e = errno;
        MSGW(MSG_ERROR, "Error(%d) reading from pipe(%s), fd = %d, buff = 0x%x", e, fd->device, (int)fd->fd,
             (unsigned)(uintptr_t)buf);
        return -1;
    }
    if (got == 0) {
        if (fd->tape_size == 0)
            msg_write(MSG_STATUS, "Read/Write End Of Medium enabled: blocks = %lld", (long long)fd->blocks_read);
        return 0;
    }
    if (got < want) {
        fd->blocks_read++;
        if (fd->tape_size == 0) {
            /* A torn block at the end of the medium: its pages are lost. */
            msg_write(MSG_STATUS, "Read/Write End Of Medium enabled: blocks = %lld", (long long)fd->blocks_read);
            if (logical())
                msg_write(MSG_ERROR, "Log file %s is cut short at byte %lld, inside its block %lld", fd->device,
                          (long long)((fd->blocks_read - 1) * (int64_t)want + got), (long long)fd->blocks_read);
            return -1;
        }
        msg_write(MSG_WARNING, "Not a complete buffer");
        return (int32_t)got;
    }
    fd->blocks_read++;
    msg_write(DBG_DEV, "%s: Returns(%d)", name, (int)got);
    return (int32_t)got;
}

int32_t arc_tape_read(void *handle, uint8_t *buf)
{
    static const char name[] = "arc_tape_read()";
    gfd *fd = (gfd *)handle;
    msg_write(DBG_DEV, "%s: Start", name);
    if (fd == nullptr) return -1;
    int32_t rc;
    if (fd->pending != 0) {
        rc = (int32_t)fd->pending;
        msg_write(DBG_DEV, "%s: tape_read_rc = 0x%x", name, (unsigned)rc);
        fd->pending = 0;
    } else {
        rc = tape_read(fd, buf);
    }
    if (rc < 0) rc = -1;
    msg_write(DBG_DEV, "%s: Returns (rc = %d)", name, (int)rc);
    return rc;
}

int32_t arc_tape_close(void *handle)
{
    gfd *fd = (gfd *)handle;
    msg_write(DBG_DEV, "arc_tape_close: pid=%d gfd=%s, stdio = %d", (int)GetCurrentThreadId(),
              fd ? "NOT NULL" : "NULL", reading_stdin() ? 1 : 0);
    if (fd == nullptr) return 0;
    msg_write(DBG_DEV, "closing tape device fd=%d", (int)fd->fd);
    int32_t result = 0;
    bool io_thread = (fd->flags & GFD_F_IO_THREAD) != 0;
    bool running = (fd->flags & GFD_F_FILTER) && (fd->flags & GFD_F_FILTERED);
    if (running && !io_thread && stop_filter(fd) != 0) result = -1;
    if (reading_stdin() && !io_thread) return result;
    if (fd->blocks_read >= 0) {
        if ((arc_flags & ARC_F_VERBOSE) && (running || arc_config.restore_filter[0] == '\0'))
            msg_write(MSG_TIME, "Tape %d completed", (int)fd->volume);
        fd->total_blocks += (uint64_t)fd->blocks_read;
        fd->prev_blocks = (uint64_t)fd->blocks_read;
        fd->prev_volume = (int32_t)fd->volume;
    }
    FILE *info = arc_info_open("TAPE", 0);
    if (info != nullptr) {
        fprintf(info, "Finished tape %d with %lld reads\n", (int)fd->volume, (long long)fd->blocks_read);
        arc_info_close(&info);
    }
    fd->blocks_read = 0;
    if (fd->fd > 1) {
        int rc;
        do {
            rc = NT_close(fd->fd);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            MSGW(MSG_ERROR, "Error(%d) closing tape device(%s)", errno, fd->device);
            result = -1;
        }
    }
    fd->fd = -1;
    return result;
}

int32_t stop_filter(gfd *fd)
{
    msg_write(DBG_DEV, "stop_filter: local_filter_flags=0x%x filter_id=%d", (unsigned)fd->local_filter_flags,
              (int)fd->filter_id);
    int32_t id = (int32_t)fd->filter_id;
    int32_t rc = destroy_filter(id);
    fd->flags &= ~GFD_F_FILTERED;
    if (id >= 0 && id < FILTER_MAX && g_starts[id] != nullptr) {
        if (g_starts[id]->copy != nullptr) {
            free(g_starts[id]->copy->buffer);
            free(g_starts[id]->copy);
        }
        free(g_starts[id]);
        g_starts[id] = nullptr;
    }
    /* The trace start_filter opened on the message log ends with the last
    ** filter started here. */
    bool any = false;
    for (FilterStart *s : g_starts) any = any || s != nullptr;
    if (!any) stop_filter_trace();
    return rc;
}

int read_filter_from_dev(int32_t filter_id, void *arg)
{
    FilterStart *st = (FilterStart *)arg;
    gfd *copy = st->copy;
    copy->flags &= ~GFD_F_FILTERED;
    copy->flags |= GFD_F_IO_THREAD;
    /* The main handle keeps the header block it read; the thread's reads
    ** start behind it, in a buffer of the thread's own. */
    copy->pending = 0;
    int32_t bs = copy->block_size;
    uint8_t *raw = (uint8_t *)calloc(1, (size_t)bs + 1024);
    if (raw == nullptr) {
        MSGW(MSG_ERROR, "Filter I/O child cannot allocate memory for reading, errno = %d", errno);
        copy->buffer = nullptr;
        return -1;
    }
    copy->buffer = raw;
    uint8_t *buf = (uint8_t *)(((uintptr_t)raw + 1023) & ~(uintptr_t)1023);
    copy->local_filter_flags = 1;
    int rc = 0;
    uint32_t count = 0;
    for (;;) {
        int32_t n = arc_tape_read(copy, buf);
        if (n < 0) {
            MSGW(MSG_ERROR, "Filter I/O child failed to read from the device. errno = %d,", errno);
            rc = -1;
            break;
        }
        if (n == 0 || arc_pg_is_tape(buf)) {
            if (n > 0) {
                msg_write(MSG_STATUS_FILE, "Filter I/O child finishing because PG_TAPE was found");
                pg_st32(buf, 0, 0);
            }
            if (arc_tape_close(copy) != 0) {
                MSGW(MSG_ERROR, "Morvist I/O child failed to close the device 2.");
                rc = -1;
                break;
            }
            void *h = copy;
            int32_t orc = arc_tape_open(&h, nullptr);
            copy = (gfd *)h;
            st->copy = copy;
            if (orc == 0) {
                /* The copy is gone; its buffer is the thread's own. */
                msg_write(MSG_STATUS_FILE, "Filter I/O child arc_tape_open returned 0");
                free(raw);
                break;
            }
            if (orc < 0) {
                MSGW(MSG_ERROR, "Morvist I/O arc_tape_open returned rc = %d", (int)orc);
                rc = -1;
                break;
            }
            /* Pass over the new volume's header block. */
            copy->pending = 0;
            continue;
        }
        if (n < 4) {
            MSGW(MSG_ERROR, "Filter I/O child read a block of %d bytes", (int)n);
            rc = -1;
            break;
        }
        count = pg_ld32(buf, 0);
        if (count > (uint32_t)bs - 4 || count > (uint32_t)n - 4) {
            MSGW(MSG_ERROR, "Filter I/O child found a count of %u bytes in a block of %d bytes", (unsigned)count,
                 (int)n);
            rc = -1;
            count = 0;
            break;
        }
        if (count < (uint32_t)bs - 4) {
            msg_write(MSG_STATUS_FILE, "Filter I/O child finishing because tape is totally used");
            break;
        }
        if (write_to_filter(filter_id, buf + 4, count) != 0) {
            MSGW(MSG_ERROR, "%s", filter_error_text());
            rc = -1;
            count = 0;
            break;
        }
        count = 0;
    }
    if (rc == 0 && count != 0 && write_to_filter(filter_id, buf + 4, count) != 0) {
        MSGW(MSG_ERROR, "Filter I/O child failed to write to the filter.");
        MSGW(MSG_ERROR, "%s", filter_error_text());
        rc = -1;
    }
    if (copy != nullptr) {
        copy->local_filter_flags = 0;
        if (rc != 0) arc_tape_close(copy);
        /* The device is this thread's alone (start_filter gave it away):
        ** however the volume ended, nobody else closes it. */
        close_volume_fd(copy);
    }
    return rc;
}

/* ---- named pipe ---- */

int32_t arc_pipe_open(void **handle, uint8_t **buf)
{
    if (*handle != nullptr) return 0;
    int32_t bs = (int32_t)((arc_config.pipe_flags >> 4) & 0xfffff) * 1024;
    if (bs <= 0) {
        MSGW(MSG_ERROR, "Error(%d) opening pipe (%s)", EINVAL, arc_config.pipe_name);
        return -1;
    }
    gfd_pipe *p = (gfd_pipe *)calloc(1, sizeof(gfd_pipe));
    uint8_t *b = p ? (uint8_t *)calloc(1, (size_t)bs) : nullptr;
    if (p == nullptr || b == nullptr || !fits_copy(p->name, sizeof p->name, arc_config.pipe_name)) {
        int e = p == nullptr || b == nullptr ? ENOMEM : ENAMETOOLONG;
        MSGW(MSG_ERROR, "Error(%d) opening pipe (%s)", e, arc_config.pipe_name);
        free(p);
        free(b);
        return -1;
    }
    p->handle = -1;
    p->block_size = bs;
    if (arc_flags & ARC_F_VERBOSE) msg_write(MSG_TIME, "Data transfer opened");
    void *h;
    do {
        h = os_open_pipe_file(p->name);
    } while (h == INVALID_HANDLE_VALUE && errno == EINTR);
    if (h == INVALID_HANDLE_VALUE) {
        MSGW(MSG_ERROR, "Error(%d) opening pipe (%s)", errno, p->name);
        free(b);
        free(p);
        return -1;
    }
    p->handle = (int64_t)(intptr_t)h;
    if (arc_session != nullptr) arc_session->device_handle = p->handle;
    *handle = p;
    if (buf != nullptr) *buf = b;
    else free(b);
    return 1;
}

int32_t arc_pipe_read(void *handle, uint8_t *buf)
{
    gfd_pipe *p = (gfd_pipe *)handle;
    if (p == nullptr || buf == nullptr) return -1;
    int64_t got = read_full(p->handle, buf, p->block_size);
    if (got < 0) {
        MSGW(MSG_ERROR, "Error(%d) reading from pipe(%s)", errno, p->name);
        return -1;
    }
    if (got == 0) msg_write(DBG_DEV, "0 byte Read -- End of pipe");
    p->blocks_read++;
    return (int32_t)got;
}

int32_t arc_pipe_close(void *handle)
{
    gfd_pipe *p = (gfd_pipe *)handle;
    if (p == nullptr) {
        msg_write(DBG_DEV, "gfd is null in arc_tape_close");
        return 0;
    }
    if (arc_flags & ARC_F_VERBOSE) msg_write(MSG_TIME, "Data transfer complete.");
    if (p->handle != -1) {
        while (!CloseHandle((HANDLE)(intptr_t)p->handle) && errno == EINTR) {
        }
    }
    p->handle = -1;
    if (arc_session != nullptr) arc_session->device_handle = -1;
    return 0;
}

/* ---- null device: no I/O; its open finds no volume, so a scan ends at once ---- */

int32_t arc_null_open(void **, uint8_t **) { return 0; }
int32_t arc_null_read(void *, uint8_t *) { return 0; }
int32_t arc_null_close(void *) { return 0; }

/* ---- labels ---- */

const char *arc_tape_label(const gfd *fd)
{
    if (fd == nullptr || fd->label[0] == '\0') return "unknown";
    return fd->label;
}

const char *arc_volume_file(const void *handle)
{
    if (arc_device_kind() == ARC_DEV_TAPE && handle != nullptr) return ((const gfd *)handle)->device;
    return arc_volume_name(handle);
}

const char *arc_volume_name(const void *handle)
{
    if (arc_device_kind() == ARC_DEV_TAPE) return arc_tape_label((const gfd *)handle);
    const char *n = arc_belquad_object_name(handle);
    return n == nullptr || n[0] == '\0' ? "unknown" : n;
}
