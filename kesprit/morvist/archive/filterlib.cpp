/*
** The restore-filter library. A filter is a child process joined by two
** anonymous pipes; beside it a device-I/O thread runs the caller's routine,
** which feeds the device's data into the filter, while the caller reads the
** filter's output. The filter's process handle is kept, so that a filter
** that fails (a decompressor meeting corrupt data) is told from one that
** ended cleanly: a failing filter is never the end of the data.
**
** The parent thread and the device-I/O thread of one filter share its block:
** the thread uses only the parent's write end and the writing counters, the
** parent only the read end and the reading counters. Blocks are handed out
** and freed only on the parent thread.
*/
#include "kesprit/morvist/archive/filterlib.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kesprit/morvist/archive/msg_file.h"
#include "oslib/nt_api.h"
#include "oslib/os_const.h"
#include "platform/windows.h"

namespace {

// One instance serves the whole process and starts out zeroed, so the marker test fails until
// filterlib_init has run. The block array, the error text, the trace level and the trace path are
// shared by the parent and the device-I/O threads; the trace handle below is per thread.
filterlib_t g_lib;

/* The calling thread's trace file; none until a trace is started there. */
thread_local HANDLE t_trace = INVALID_HANDLE_VALUE;

// What create_filter hands to the new thread. It lives on the heap because create_filter may
// return before the thread reads it. The thread frees it, or create_filter does when the thread
// cannot be created.
struct StartRecord {
    int32_t id;
    int32_t direction;
    filter_io_routine routine;
    void *arg;
};

// Compares four bytes, so the terminating zero counts too. The marker is set after the block array
// exists, so code that passes this test can index g_lib.blocks.
bool initialised() { return memcmp(g_lib.marker, "CAG", 4) == 0; }

// Declared apart from its body because GCC does not accept the attribute after the parameters of a
// definition. It makes the compiler check the arguments against fmt.
void trace(int32_t level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void trace(int32_t level, const char *fmt, ...)
{
    // The handle is thread-local: a thread that has not opened its own trace writes nothing, even
    // while another thread is tracing.
    if (t_trace == INVALID_HANDLE_VALUE) return;
    va_list ap;
    va_start(ap, fmt);
    msg_file_vprintf(t_trace, level, 0, fmt, ap);
    va_end(ap);
}

void set_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// There is one error buffer for the library: a new message replaces the previous one, and a long
// one is cut to the buffer's size. It works before filterlib_init too, which create_filter relies
// on when the allocation of the blocks fails.
void set_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(g_lib.errtext, sizeof g_lib.errtext, fmt, ap);
    va_end(ap);
}

// The direction is seen from the parent: 1 for the odd types, where destroy_filter ends the
// parent's writing, and 2 for the even types, where it ends the parent's reading.
int32_t direction_of(int32_t type) { return (type % 2) == 1 ? 1 : 2; }
// Together with starts_thread this splits the types: 1 and 2 get both a process and a thread, 3
// and 4 a process alone, 5 and 6 a thread alone.
bool starts_program(int32_t type) { return type >= 1 && type <= 4; }
bool starts_thread(int32_t type) { return type == 1 || type == 2 || type == 5 || type == 6; }

/* The trace threshold of a trace level: lines of at least 138 - level,
** within 129 to 137. */
int32_t threshold_of(int32_t level)
{
    // A higher level gives a lower threshold: level 1 gives 137, level 5 gives 133, and level 12
    // would give 126 and is raised to 129. Level 0 gives 138 and is lowered to 137.
    int32_t t = 138 - level;
    return t < 129 ? 129 : t > 137 ? 137 : t;
}

// Closes nothing. The handles must be closed beforehand, because get_empty_filtercb zeroes the
// block when it hands it out again and would lose them.
void free_block(filtercb *cb)
{
    cb->id = -1;
    if (g_lib.in_use > 0) g_lib.in_use--;
}

/* One write of the whole buffer to h, counted on cb. */
int write_end(const char *name, filtercb *cb, HANDLE h, const void *buf, DWORD count)
{
    if (count == 0) return 0;
    DWORD done = 0;
    const char *p = static_cast<const char *>(buf);
    DWORD left = count;
    BOOL ok = TRUE;
    // WriteFile may take part of the buffer, so the loop moves on by what was taken: of 100 bytes
    // with 60 accepted, the next call offers the remaining 40. A write that takes nothing ends the
    // loop as well, so it cannot spin.
    while (left > 0 && (ok = WriteFile(h, p, left, &done, nullptr)) && done > 0) {
        p += done;
        left -= done;
    }
    if (ok && left == 0) {
        cb->bytes_written += count;
        cb->blocks_written++;
        return 0;
    }
    // Read before any trace call, since those make system calls of their own that can change the
    // last error.
    DWORD err = GetLastError();
    // The reader has closed its end. The whole count is still added to the statistics, and the
    // result is the positive ERROR_BROKEN_PIPE, so callers can tell a reader that stopped from a
    // real failure, which gives -1 and adds nothing.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA) {
        trace(MSG_FILE_DETAIL, "%s: received broken pipe.", name);
        cb->bytes_written += count;
        cb->blocks_written++;
        return ERROR_BROKEN_PIPE;
    }
    set_error("Write failed on parent's output pipe. System error = %u.", (unsigned)err);
    trace(MSG_FILE_ERROR, "%s: %s.", name, g_lib.errtext);
    trace(MSG_FILE_ERROR, "%s: Error writing to handle/fd %d located at 0x%x.", name, (int)(intptr_t)h,
          (unsigned)(uintptr_t)buf);
    return -1;
}

/* Reads until count bytes came or a read gave none; the end of the data and
** a broken pipe end the loop alike. */
int read_end(const char *name, filtercb *cb, HANDLE h, void *buf, DWORD count, DWORD *got, bool output)
{
    DWORD total = 0;
    bool ended = false;
    // A pipe read returns what is there, often less than asked, so reads are joined until the
    // buffer is full. With count 100 and a pipe that ends after 60 bytes, the result is 0 with
    // *got = 60; the next call gives 0 with *got = 0.
    while (total < count) {
        DWORD n = 0;
        if (!ReadFile(h, static_cast<char *>(buf) + total, count - total, &n, nullptr)) {
            DWORD err = GetLastError();
            if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) {
                trace(MSG_FILE_TRANSFER, "%s: received broken pipe.", name);
                ended = true;
                break;
            }
            trace(MSG_FILE_TRANSFER, "%s: Read failed on pipe (handle=%d, System error = %u).", name,
                  (int)(intptr_t)h, (unsigned)err);
            set_error("%s: Read failed on pipe (handle=%d, System error = %u).", name, (int)(intptr_t)h,
                      (unsigned)err);
            // The bytes that came before the failure are still reported, but the counters stay as
            // they were.
            if (got != nullptr) *got = total;
            return -1;
        }
        if (n == 0) {
            ended = true;
            break;
        }
        total += n;
    }
    // Set when the end itself was met, not when the last byte arrived. With 200 bytes of output
    // read 100 at a time, the second read fills its buffer and leaves the flag clear; a third
    // read, which gets nothing, sets it. destroy_filter judges the exit code by this flag.
    if (ended && output) cb->output_ended = 1;
    if (got != nullptr) *got = total;
    trace(MSG_FILE_TRANSFER, "%s: read %u bytes", name, (unsigned)total);
    cb->bytes_read += total;
    cb->blocks_read++;
    return 0;
}

// Prints one side's counters: direction 1 gives what was written to the filter, any other value
// what was read from it. The caller passes the direction of its own thread, not that of the
// filter.
void write_statistics(const filtercb *cb, int32_t direction, const char *who)
{
    trace(MSG_FILE_ERROR, "Filter statistics for filter ID (%s) = %d\n", who, cb->id);
    if (direction == 1) {
        trace(MSG_FILE_ERROR, "\t\tTotal bytes written to filter = %llu\n",
              (unsigned long long)cb->bytes_written);
        trace(MSG_FILE_ERROR, "\t\tTotal blocks written to filter = %u\n", cb->blocks_written);
    } else {
        trace(MSG_FILE_ERROR, "\t\tTotal bytes read from filter   = %llu\n", (unsigned long long)cb->bytes_read);
        trace(MSG_FILE_ERROR, "\t\tTotal blocks read from filter  = %u", cb->blocks_read);
    }
}

} // namespace

// May be called repeatedly; create_filter and start_filter_trace both do so. After a failed
// allocation the marker stays unset, so a later call tries again.
int filterlib_init(void)
{
    if (initialised()) return 0;
    memset(&g_lib, 0, sizeof g_lib);
    auto *blocks = static_cast<filtercb *>(calloc(FILTER_MAX, sizeof(filtercb)));
    if (blocks == nullptr) {
        set_error("%s: Cannot allocate memory for filter array.", "filterlib_init");
        return -1;
    }
    // The zeros from calloc would make every block look like filter 0 in use, so each is marked
    // free with -1.
    for (int i = 0; i < FILTER_MAX; i++) blocks[i].id = -1;
    g_lib.blocks = blocks;
    memcpy(g_lib.marker, "CAG", 4);
    return 0;
}

// Points into the library's own buffer: the caller must not free it, and the next error changes
// the text.
const char *filter_error_text(void) { return g_lib.errtext; }

// An id is the index of its block, and a block in use holds its own index. A freed block holds -1,
// so an old id is refused until get_empty_filtercb hands the same slot out again; from then on it
// names the new filter.
filtercb *filtercb_of(int32_t id)
{
    if (!initialised() || id < 0 || id >= FILTER_MAX || g_lib.blocks[id].id != id) return nullptr;
    return &g_lib.blocks[id];
}

filtercb *get_empty_filtercb(void)
{
    if (!initialised()) return nullptr;
    if (g_lib.in_use >= FILTER_MAX) {
        set_error("%s: Amount of filters (%d) exceeded maximum allowed.", "get_empty_filtercb", g_lib.in_use);
        trace(MSG_FILE_ERROR, "%s", g_lib.errtext);
        return nullptr;
    }
    // The lowest free slot is taken: with 0, 1 and 2 in use and 1 freed, the next filter gets id
    // 1.
    for (int i = 0; i < FILTER_MAX; i++) {
        filtercb *cb = &g_lib.blocks[i];
        if (cb->id != -1) continue;
        memset(cb, 0, sizeof *cb);
        cb->id = i;
        // The zeros left by memset will not do for handles: close_pipe_end and the waits recognise
        // INVALID_HANDLE_VALUE alone as nothing to close.
        cb->filter_in_read = cb->parent_in_write = cb->parent_out_read = cb->filter_out_write =
            INVALID_HANDLE_VALUE;
        cb->io_thread = cb->filter_thread = cb->filter_process = INVALID_HANDLE_VALUE;
        g_lib.in_use++;
        return cb;
    }
    return nullptr;
}

// Can be called again on the same end: the handle is set to INVALID_HANDLE_VALUE even when
// CloseHandle fails, so that a value the system may have given to another object is not closed
// later. A null pointer or an end already closed counts as success.
int close_pipe_end(HANDLE *h)
{
    if (h == nullptr) return 0;
    trace(MSG_FILE_DETAIL, "%s: handle address: 0x%x, handle value = %d, ", "close_pipe_end",
          (unsigned)(uintptr_t)h, (int)(intptr_t)*h);
    if (*h == INVALID_HANDLE_VALUE) return 0;
    int rc = 0;
    if (!CloseHandle(*h)) {
        trace(MSG_FILE_ERROR, "%s: Closing the pipe failed, FD=%d, errno = %d", "close_pipe_end",
              (int)(intptr_t)*h, w32err_to_errno(GetLastError()));
        rc = -1;
    }
    *h = INVALID_HANDLE_VALUE;
    return rc;
}

// Ends already closed are skipped. The result is -1 for an unknown id alone; a failed close is
// traced but does not change it.
int close_all_pipes(int32_t id)
{
    filtercb *cb = filtercb_of(id);
    if (cb == nullptr) return -1;
    close_pipe_end(&cb->parent_out_read);
    close_pipe_end(&cb->filter_out_write);
    close_pipe_end(&cb->filter_in_read);
    close_pipe_end(&cb->parent_in_write);
    return 0;
}

// Waits for the device-I/O thread, not for the filter process, which destroy_filter waits for
// itself. The wait has no limit, so the pipe end that keeps the thread busy must be closed first.
// Without a thread, or on a second call, it returns at once.
void wait_for_filter_exit(int32_t id)
{
    filtercb *cb = filtercb_of(id);
    if (cb == nullptr || cb->io_thread == INVALID_HANDLE_VALUE) return;
    DWORD w = WaitForSingleObject(cb->io_thread, INFINITE);
    if (w != 0) trace(MSG_FILE_ERROR, "WaitForSingleObject returned %u , Sytem error = %u\n", (unsigned)w,
                      (unsigned)GetLastError());
    CloseHandle(cb->io_thread);
    cb->io_thread = INVALID_HANDLE_VALUE;
}

int start_filter_trace(const char *path, int32_t level)
{
    if (path == nullptr || filterlib_init() != 0) return -1;
    char prefix[64];
    snprintf(prefix, sizeof prefix, "%u filter       ", (unsigned)GetCurrentThreadId());
    // An earlier trace of this thread is closed before the new one is opened, so a failed open
    // leaves the thread without a trace.
    if (t_trace != INVALID_HANDLE_VALUE) msg_file_close(&t_trace);
    if (msg_file_open(path, threshold_of(level), &t_trace, prefix, 1) != 0) {
        t_trace = INVALID_HANDLE_VALUE;
        return -1;
    }
    // Level and path are stored after the file has opened. reset_filter_trace uses them in the
    // device-I/O thread to open a trace handle of its own.
    g_lib.trace_level = level;
    snprintf(g_lib.trace_path, sizeof g_lib.trace_path, "%s", path);
    trace(MSG_FILE_ERROR, "start_filter_trace: started filter in '%s', fd/handle = %d", path,
          (int)(intptr_t)t_trace);
    return 0;
}

int reset_filter_trace(const char *prefix)
{
    // No trace has been started: this counts as success and the thread stays silent.
    if (g_lib.trace_level == 0 || g_lib.trace_path[0] == '\0') return 0;
    if (t_trace != INVALID_HANDLE_VALUE) msg_file_close(&t_trace);
    if (msg_file_open(g_lib.trace_path, threshold_of(g_lib.trace_level), &t_trace, prefix, 1) != 0) {
        t_trace = INVALID_HANDLE_VALUE;
        return -1;
    }
    trace(MSG_FILE_ERROR, "reset_filter_trace: Reset filter in '%s', fd/handle = %d", g_lib.trace_path,
          (int)(intptr_t)t_trace);
    return 0;
}

void stop_filter_trace(void)
{
    if (t_trace != INVALID_HANDLE_VALUE) msg_file_close(&t_trace);
    t_trace = INVALID_HANDLE_VALUE;
}

// Body of the device-I/O thread. It opens its own trace, runs the caller's routine to its end,
// closes the pipe end the routine worked on, and frees the start record. The routine's result is
// not used.
DWORD thread_init_function(LPVOID param)
{
    auto *start = static_cast<StartRecord *>(param);
    char prefix[64];
    snprintf(prefix, sizeof prefix, "%u filter TAPEIO", (unsigned)GetCurrentThreadId());
    reset_filter_trace(prefix);
    trace(MSG_FILE_TRACE, "%s: process %u will be the device I/O child.", "thread_init_function",
          (unsigned)GetCurrentProcessId());
    filtercb *cb = &g_lib.blocks[start->id];
    if (start->routine != nullptr) start->routine(start->id, start->arg);
    /* The filter sees the end of its input (or, backing up, of the reader). */
    if (cb->type == 1) close_pipe_end(&cb->parent_out_read);
    else close_pipe_end(&cb->parent_in_write);
    // Copied out because the record is freed before the statistics are written.
    int32_t direction = start->direction;
    free(start);
    // The thread works opposite to the parent, so the direction is turned round: for type 2 the
    // parent reads and the thread writes, hence the thread reports the written counters and
    // destroy_filter the read ones.
    if (g_lib.trace_level > 2) write_statistics(cb, direction == 2 ? 1 : 2, "device I/O child");
    trace(MSG_FILE_TRACE, "%s: return %d (0x%02x)", "thread_init_function", 0, 0);
    // The thread-local variable disappears with the thread, but the handle in it would stay open.
    if (t_trace != INVALID_HANDLE_VALUE) msg_file_close(&t_trace);
    return 0;
}

// Checks the arguments, takes a block, makes both pipes, then starts the process and the thread as
// the type demands. *id is set on success alone; on failure the result is -1, the reason is in
// filter_error_text, and the block is free again. The two unused parameters have no effect.
int create_filter(int32_t type, int32_t unused1, int32_t unused2, DWORD size, const char *command,
                  filter_io_routine routine, void *arg, int32_t *id)
{
    (void)unused1;
    (void)unused2;
    static const char name[] = "create_filter";
    trace(MSG_FILE_TRACE, "%s: enter", name);
    if (filterlib_init() != 0) return -1;
    if (type < 1 || type > 6 || id == nullptr) {
        set_error("%s: Bad filter type %d.", name, type);
        trace(MSG_FILE_ERROR, "%s: %s", name, g_lib.errtext);
        return -1;
    }
    // Types 5 and 6 may come without a routine; their thread skips the call and goes straight on
    // to closing its pipe end.
    if ((type == 1 || type == 2) && routine == nullptr) {
        set_error("Main function pointer for TAPE I/O child cannot be NULL.");
        trace(MSG_FILE_ERROR, "%s: %s", name, g_lib.errtext);
        return -1;
    }
    if (starts_program(type) && (command == nullptr || strlen(command) > FILTER_CMD_MAX)) {
        /* Never cut: a cut line would be another command. */
        set_error("Could not start the filter process '%s'.\n", command != nullptr ? command : "");
        trace(MSG_FILE_ERROR, "%s: %s", name, g_lib.errtext);
        return -1;
    }
    filtercb *cb = get_empty_filtercb();
    if (cb == nullptr) {
        set_error("Cannot get a new filter control block.");
        trace(MSG_FILE_ERROR, "%s: %s", name, g_lib.errtext);
        return -1;
    }
    cb->type = type;
    if (command != nullptr) snprintf(cb->command, sizeof cb->command, "%s", command);
    fflush(stdout);
    fflush(stderr);

    // Stays -1 until every step has succeeded; each break below leads to the common cleanup after
    // the loop.
    int rc = -1;
    do {
        // TRUE makes the pipe handles inheritable, which the filter process needs for its standard
        // input and output.
        SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!CreatePipe(&cb->parent_out_read, &cb->filter_out_write, &sa, size)) {
            set_error("Cannot create the read pipe");
            break;
        }
        if (!CreatePipe(&cb->filter_in_read, &cb->parent_in_write, &sa, size)) {
            set_error("Cannot create the write pipe");
            break;
        }
        trace(MSG_FILE_DETAIL, "%s: writepipe handles. Read: %d, Write: %d", name,
              (int)(intptr_t)cb->filter_in_read, (int)(intptr_t)cb->parent_in_write);
        trace(MSG_FILE_DETAIL, "%s: readpipe  handles. Read: %d, Write: %d", name,
              (int)(intptr_t)cb->parent_out_read, (int)(intptr_t)cb->filter_out_write);
        if (starts_program(type)) {
            // The parent's ends must not reach the filter. If it inherited the write end of its
            // own input, that pipe would keep a writer after the parent closed its copy, and the
            // filter would wait for the end of its input forever.
            SetHandleInformation(cb->parent_in_write, HANDLE_FLAG_INHERIT, 0);
            SetHandleInformation(cb->parent_out_read, HANDLE_FLAG_INHERIT, 0);
            STARTUPINFOA si{};
            si.cb = sizeof si;
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = cb->filter_in_read;
            si.hStdOutput = cb->filter_out_write;
            si.hStdError = g_lib.trace_level > 0 ? GetStdHandle(STD_ERROR_HANDLE) : nullptr;
            // CreateProcessA takes a writable command line, so it gets a copy. The length check
            // above guarantees that the command and its terminator fit.
            char line[FILTER_CMD_MAX + 1];
            snprintf(line, sizeof line, "%s", command);
            PROCESS_INFORMATION pi{};
            if (!CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP,
                                nullptr, nullptr, &si, &pi)) {
                set_error("Could not start the filter process '%s'.\n", command);
                break;
            }
            cb->filter_thread_id = pi.dwThreadId;
            cb->filter_thread = INVALID_HANDLE_VALUE;
            CloseHandle(pi.hThread);
            cb->filter_process = pi.hProcess; /* kept: its end is judged */
            // The filter now has its own copies of these two ends. If the parent kept this one,
            // reading would not end when the filter exits, because the pipe would still have a
            // writer; keeping filter_in_read would likewise hide a dead filter from whoever writes
            // to it.
            if (close_pipe_end(&cb->filter_out_write) != 0) {
                set_error("Close failed on read end of parent's output pipe.");
                break;
            }
            if (close_pipe_end(&cb->filter_in_read) != 0) {
                set_error("Close failed on write end of parent's input pipe.");
                break;
            }
        }
        if (starts_thread(type)) {
            auto *start = static_cast<StartRecord *>(malloc(sizeof(StartRecord)));
            if (start == nullptr) {
                set_error("Cannot malloc the argument structure to spawn the child thread.");
                break;
            }
            *start = StartRecord{cb->id, direction_of(type), routine, arg};
            // The thread is started last: no later step can fail, so the cleanup below never has
            // to deal with a running thread.
            cb->io_thread = CreateThread(nullptr, 0, thread_init_function, start, 0, &cb->io_thread_id);
            // CreateThread reports failure with null, while the rest of the library tests for
            // INVALID_HANDLE_VALUE.
            if (cb->io_thread == nullptr) {
                cb->io_thread = INVALID_HANDLE_VALUE;
                free(start);
                set_error("Thread creation for reading from filter failed.\n");
                break;
            }
        }
        if (type <= 2)
            trace(MSG_FILE_TRACE,
                  "%s: Process list:\n\tPARENT PID: %u, TID: %u\n\tFILTER TID: %u\n\tTAPEIO PID: %u, TID: %u", name,
                  (unsigned)GetCurrentProcessId(), (unsigned)GetCurrentThreadId(), (unsigned)cb->filter_thread_id,
                  (unsigned)GetCurrentProcessId(), (unsigned)cb->io_thread_id);
        else
            trace(MSG_FILE_TRACE, "%s: Process list:\n\tPARENT PID: %u, TID: %u\n\tFILTER TID: %u\n", name,
                  (unsigned)GetCurrentProcessId(), (unsigned)GetCurrentThreadId(), (unsigned)cb->filter_thread_id);
        rc = 0;
    } while (false);

    if (rc != 0) {
        trace(MSG_FILE_ERROR, "%s: %s", name, g_lib.errtext);
        int32_t failed = cb->id;
        // Must come before the wait: a filter still reading its input would otherwise never see
        // the end of it, and the wait would not return.
        close_all_pipes(failed);
        if (cb->filter_process != INVALID_HANDLE_VALUE) {
            /* Its pipes are gone: it ends by itself. */
            WaitForSingleObject(cb->filter_process, INFINITE);
            CloseHandle(cb->filter_process);
            cb->filter_process = INVALID_HANDLE_VALUE;
        }
        free_block(cb);
        return -1;
    }
    *id = cb->id;
    trace(MSG_FILE_TRACE, "%s: return %d (0x%02x)", name, 0, 0);
    return 0;
}

// Gives 0 when all was written, ERROR_BROKEN_PIPE when the filter has stopped reading, and -1 for
// a bad id, a null buffer or another failure. Checking for a negative result alone misses the
// broken pipe.
int write_to_filter(int32_t id, const void *buf, DWORD count)
{
    filtercb *cb = filtercb_of(id);
    if (cb == nullptr || (buf == nullptr && count > 0)) return -1;
    if (count == 0) return 0; /* the pipe end is not even looked at */
    return write_end("write_to_filter", cb, cb->parent_in_write, buf, count);
}

// Uses the filter's own end of the output pipe. create_filter closes that end in this process for
// types 1 to 4, so this is for types 5 and 6, where no program is started; the same holds for
// read_from_parent.
int write_to_parent(int32_t id, const void *buf, DWORD count)
{
    filtercb *cb = filtercb_of(id);
    if (cb == nullptr || (buf == nullptr && count > 0)) return -1;
    if (count == 0) return 0;
    return write_end("write_to_parent", cb, cb->filter_out_write, buf, count);
}

// The end of the output is a result of 0 with *got below count, not an error. Reading up to that
// point also makes destroy_filter check the exit code.
int read_from_filter(int32_t id, void *buf, DWORD count, DWORD *got)
{
    filtercb *cb = filtercb_of(id);
    if (cb == nullptr || (buf == nullptr && count > 0)) return -1;
    return read_end("read_from_filter", cb, cb->parent_out_read, buf, count, got, true);
}

int read_from_parent(int32_t id, void *buf, DWORD count, DWORD *got)
{
    filtercb *cb = filtercb_of(id);
    if (cb == nullptr || (buf == nullptr && count > 0)) return -1;
    return read_end("read_from_parent", cb, cb->filter_in_read, buf, count, got, false);
}

// Ends the parent's side, waits for the thread and then the process, judges the exit code and
// frees the block. After it the id is no longer valid, even when the result is -1.
int destroy_filter(int32_t id)
{
    static const char name[] = "destroy_filter";
    filtercb *cb = filtercb_of(id);
    if (cb == nullptr) return -1;
    trace(MSG_FILE_TRACE, "%s: enter", name);
    int32_t direction = direction_of(cb->type);
    // Closing the parent's working end first is what lets the waits finish: in direction 1 the
    // filter sees the end of its input, in direction 2 its writes fail once nobody reads. Waiting
    // before this could block for good.
    if (direction == 1) {
        close_pipe_end(&cb->parent_in_write);
        trace(MSG_FILE_DETAIL, "Closing WRITE[WRITE] pipe.");
    } else {
        close_pipe_end(&cb->parent_out_read);
        trace(MSG_FILE_DETAIL, "Closing READ[READ] pipe.");
    }
    wait_for_filter_exit(id);
    /* With the thread gone every end left open is the parent's. */
    close_all_pipes(id);

    int rc = 0;
    if (cb->filter_process != INVALID_HANDLE_VALUE) {
        WaitForSingleObject(cb->filter_process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(cb->filter_process, &code);
        CloseHandle(cb->filter_process);
        cb->filter_process = INVALID_HANDLE_VALUE;
        /* A filter stopped early by the parent's close is no failure; one
        ** whose whole output was read must have ended cleanly. */
        if (cb->output_ended && code != 0) {
            set_error("The filter process '%s' ended with code %d", cb->command, (int)code);
            trace(MSG_FILE_ERROR, "%s: %s", name, g_lib.errtext);
            rc = -1;
        }
    }

    if (g_lib.trace_level > 2) {
        write_statistics(cb, direction, "Parent");
        char dir[MAX_PATH];
        DWORD n = GetTempPathA(sizeof dir, dir);
        // GetTempPathA returns a path ending in a backslash, so the file name is appended
        // directly. A result of 0 means failure, and paths of 128 characters or more are passed
        // over; in both cases no status file is written.
        if (n > 0 && n < 128) {
            char path[MAX_PATH + 64];
            snprintf(path, sizeof path, "%ss3_status.%u.%u", dir, (unsigned)GetCurrentProcessId(),
                     (unsigned)cb->io_thread_id);
            trace(MSG_FILE_ERROR, "Writing status file %s ", path);
            FILE *f = fopen(path, "w");
            if (f != nullptr) {
                trace(MSG_FILE_ERROR, "WRITING STATUS %d ", 0);
                fprintf(f, "%d", 0);
                fclose(f);
            }
        }
    }
    // Last, because the statistics and the error text above still read the block.
    free_block(cb);
    trace(MSG_FILE_TRACE, "%s: return %d (0x%02x)", name, rc, rc & 0xff);
    return rc;
}

// Splits a line at spaces into a null-ended list that the caller releases with free_cmdline.
// Single quotes protect spaces and stay in the word: a 'b c' d gives the three words a, 'b c' and
// d. An unclosed quote runs to the end of the line, and tabs and double quotes are ordinary
// characters. A given errtext must hold 128 bytes.
int parse_cmdline(const char *line, int32_t *count, char ***list, char *errtext)
{
    if (errtext != nullptr) errtext[0] = '\0';
    if (list == nullptr || count == nullptr || line == nullptr) {
        if (errtext != nullptr) snprintf(errtext, 128, "Error: pointer is NULL (%s %d).\n", __FILE_NAME__, __LINE__);
        return -1;
    }
    *count = 0;
    *list = nullptr;
    int32_t n = 0;
    // One null entry from the start, so an empty line gives a valid list with count 0.
    char **words = static_cast<char **>(calloc(1, sizeof(char *)));
    const char *p = line;
    while (words != nullptr) {
        while (*p == ' ') p++;
        if (*p == '\0') break;
        std::string word;
        bool quoted = false;
        for (; *p != '\0' && (quoted || *p != ' '); p++) {
            if (*p == '\'') quoted = !quoted;
            word += *p;
        }
        // Room for the n words so far, the new one and the ending null: the first word asks for 2
        // pointers.
        char **grown = static_cast<char **>(realloc(words, (size_t)(n + 2) * sizeof(char *)));
        char *copy = strdup(word.c_str());
        if (grown == nullptr || copy == nullptr) {
            free(copy);
            // When realloc succeeded the old array is gone, and when it failed the old one is
            // still valid; the cleanup must use whichever exists.
            words = grown != nullptr ? grown : words;
            words[n] = nullptr;
            free_cmdline(&n, &words);
            words = nullptr;
            break;
        }
        words = grown;
        words[n++] = copy;
        words[n] = nullptr;
    }
    if (words == nullptr) {
        if (errtext != nullptr) snprintf(errtext, 128, "Error: not enough memory (%s %d).\n", __FILE_NAME__, __LINE__);
        return -1;
    }
    *count = n;
    *list = words;
    return 0;
}

// Walks to the ending null rather than using *count, which is merely reset. The list pointer is
// cleared, so a second call does nothing more.
void free_cmdline(int32_t *count, char ***list)
{
    if (list != nullptr && *list != nullptr) {
        for (char **w = *list; *w != nullptr; w++) free(*w);
        free(*list);
        *list = nullptr;
    }
    if (count != nullptr) *count = 0;
}
