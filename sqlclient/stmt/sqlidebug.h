/*
** The SQLIDEBUG protocol trace of the SQLI stream: set up once with the
** connection layer, then every client and server message and the connect,
** SET CONNECTION and disconnect events of a thread can be written to that
** thread's trace file.
**
** Each process and thread pair writes its own file, named after the
** prefix, the process id, the thread id and the thread's session block. The
** trace reads the messages and never changes them: what goes to the server
** is exactly what the stream handed over. docs/sqlidebug.md gives both file
** formats byte by byte.
*/
#ifndef SQLCLIENT_STMT_SQLIDEBUG_H
#define SQLCLIENT_STMT_SQLIDEBUG_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sqlclient/stmt/sqli_stream.h"

/* Trace modes. */
#define SQLIDEBUG_OFF 0
#define SQLIDEBUG_TEXT 4
#define SQLIDEBUG_BINARY 8

/* The longest trace file name (the OS layer's path limit, terminator not
** counted); a longer prefix makes a file that cannot be opened. */
#define SQLIDEBUG_PATH_MAX 4095
/* Event texts are cut to this many bytes. */
#define SQLIDEBUG_EVENT_TEXT_MAX 80
/* Slots the table grows by. */
#define SQLIDEBUG_TABLE_STEP 1000

/* The trace mode (SQLIDEBUG_OFF, _TEXT or _BINARY) and the protocol level
** that a trace file opened later repeats (0 none known yet). Both are read
** by any thread without the trace mutex: relaxed loads and stores. */
extern std::atomic<int16_t> sqlidebug_mode;
extern std::atomic<int16_t> sqlidebug_level;

/* One process and thread pair of the trace: process id 0 marks a free
** slot; fd is the pair's trace file (2: standard error, no file of its
** own). */
typedef struct sqlidebug_slot_t {
    int32_t pid;
    struct rt_session_block_t *identity;
    int32_t fd;
} sqlidebug_slot_t;

/* The slot table: sqlidebug_table_count slots, the one in use at
** sqlidebug_slot_in_use (-1: none), all under the trace mutex. */
extern sqlidebug_slot_t *sqlidebug_table;
extern int32_t sqlidebug_table_count;
extern int32_t sqlidebug_slot_in_use;

/* Reads SQLIDEBUG, sets the mode, keeps the prefix and opens the calling
** thread's first trace file. Once per process: a call while a trace is set
** up does nothing. */
void sqlidebug_init(void);

/* Opens the trace file of the pair (pid, identity) with sqlidebug_create_file,
** writes the binary header and, for a slot other than the first while a
** level is known, the level record; puts the pair into slot index (the
** table grows first when index is -1 or there is no table) and makes it
** the slot in use. Caller holds the trace mutex (or is the set-up). */
void sqlidebug_open(const char *prefix, int32_t index, int32_t pid, struct rt_session_block_t *identity);

/* Opens prefix_pid_thread_identity for appending (created when missing,
** never truncated) and makes it the current descriptor; path (path_size
** bytes) gets the name. On failure the current descriptor is 2, and in
** binary mode the trace is switched off with a message on standard error.
** Returns the current descriptor. */
int32_t sqlidebug_create_file(const char *prefix, int32_t pid, struct rt_session_block_t *identity, char *path,
                              size_t path_size);

/* One client message of n bytes, before it is sent. The bytes are read,
** never written. */
void sqlidebug_trace_out(const uint8_t *data, int32_t n, struct rt_session_block_t *identity,
                         sqli_stream_t *stream);
/* One server message of n bytes, after it was received. */
void sqlidebug_trace_in(int32_t n, const uint8_t *data, struct rt_session_block_t *identity,
                        sqli_stream_t *stream);
/* A connect (event 0, 'p'), SET CONNECTION (1, 'q') or disconnect (2, 'r')
** event of the calling thread: 0 when tracing is off or the event is none
** of these, else the result of releasing the trace mutex. */
int32_t sqlidebug_trace_event(int32_t event, const char *target, const char *name, int32_t kind);

/* Before a writer of (pid, identity) writes: a process record (forked
** child) or a thread record into the current file, then the writer's own
** slot made current, its file opened when it has none. Caller holds the
** trace mutex. */
void sqlidebug_check_fork(int32_t pid, struct rt_session_block_t *identity);

/* Writes the 8-byte time stamp of a binary record into the current file. */
void sqlidebug_timestamp(void);

/* Closes the trace file of the calling process's slot for identity and
** frees the slot; when it was the slot in use, no file is current after
** it. Standard error is never closed. 0. */
int32_t sqlidebug_close(struct rt_session_block_t *identity);

#endif
