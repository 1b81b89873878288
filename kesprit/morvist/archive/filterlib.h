/*
** The restore-filter library: runs a filter program (a decompressor, say) as
** a child process joined by two anonymous pipes, with a device-I/O thread
** beside it that feeds the device's data into the filter while the caller
** reads the filter's output. Up to 16 filters at once; each counts bytes
** and blocks both ways and traces through the per-thread message-log files.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_FILTERLIB_H
#define KESPRIT_MORVIST_ARCHIVE_FILTERLIB_H

#include <cstdint>

#include "platform/win_base.h"

#define FILTER_MAX 16
#define FILTER_CMD_MAX 271 /* characters of a filter's command line */
#define FILTER_ERRTEXT_LEN 256

/* Filter types: 1, 3, 5 the parent writes into the filter (direction 1);
** 2, 4, 6 the parent reads from it (direction 2). 1 to 4 start the program;
** 1, 2, 5, 6 start the device-I/O thread (1 and 2 need its routine). */
#define FILTER_TYPE_BACKUP 1
#define FILTER_TYPE_RESTORE 2

/* The device-I/O routine, run on its own thread with the filter id and the
** argument given to create_filter. */
typedef int (*filter_io_routine)(int32_t filter_id, void *arg);

typedef struct filtercb {
    int32_t id; /* index 0 to 15 while in use; -1 free */
    int32_t type;
    HANDLE filter_in_read;    /* the filter's standard input */
    HANDLE parent_in_write;   /* written by write_to_filter */
    HANDLE parent_out_read;   /* read by read_from_filter */
    HANDLE filter_out_write;  /* the filter's standard output */
    DWORD io_thread_id;
    DWORD filter_thread_id;
    HANDLE io_thread;         /* -1 none */
    HANDLE filter_thread;
    uint32_t blocks_written;
    uint32_t blocks_read;
    uint64_t bytes_read;
    uint64_t bytes_written;
    /* Kept so that the end of the filter can be judged. */
    HANDLE filter_process;    /* -1 none */
    int32_t output_ended;     /* the filter's output was read to its end */
    char command[FILTER_CMD_MAX + 1];
} filtercb;

/* The library record, zeroed at the first initialisation. */
typedef struct filterlib_t {
    char marker[4]; /* "CAG" once initialised */
    int32_t in_use;
    filtercb *blocks;
    char errtext[FILTER_ERRTEXT_LEN];
    int32_t trace_level; /* 0: only errors */
    char trace_path[512];
} filterlib_t;

/* 0, or -1 when the control blocks cannot be allocated. */
int filterlib_init(void);
/*
** Starts a filter of the type: pipes of size bytes, the program command
** (types 1 to 4; at most 271 characters) with its standard input and output
** on them, in a process group of its own, and the device-I/O thread running
** routine(id, arg) (types 1, 2, 5, 6). 0 with *id set, or -1 with the last
** error text set. unused1 and unused2 are not read.
*/
int create_filter(int32_t type, int32_t unused1, int32_t unused2, DWORD size, const char *command,
                  filter_io_routine routine, void *arg, int32_t *id);
/* Writes count bytes into the filter (the filter's output for
** write_to_parent): 0; 109 when the pipe is broken; -1 other failure. */
int write_to_filter(int32_t id, const void *buf, DWORD count);
int write_to_parent(int32_t id, const void *buf, DWORD count);
/*
** Reads until count bytes came or the filter's output ended (or broke):
** 0 with *got set (also at the end); -1 on a failure or a bad id.
** read_from_parent reads the filter's input side.
*/
int read_from_filter(int32_t id, void *buf, DWORD count, DWORD *got);
int read_from_parent(int32_t id, void *buf, DWORD count, DWORD *got);
/*
** Closes the parent's end (which ends the filter), waits for the
** device-I/O thread and then for the filter process, and frees the block.
** 0; -1 (the block freed all the same) when the caller had read the
** filter's output to its end and the filter ended with a non-zero code or a
** signal ("The filter process '%s' ended with code %d"), or for a bad id.
*/
int destroy_filter(int32_t id);
/* A free control block with its id set, or none. */
filtercb *get_empty_filtercb(void);
/* The block of a filter id in use, or none. */
filtercb *filtercb_of(int32_t id);
const char *filter_error_text(void);
/* Closes *h unless it is -1, then sets it to -1; 0, or -1 when the close
** failed. */
int close_pipe_end(HANDLE *h);
/* Closes the four pipe ends of the filter; 0, -1 for a bad id. */
int close_all_pipes(int32_t id);
/* Waits, without limit, for the filter's device-I/O thread. */
void wait_for_filter_exit(int32_t id);
/* Opens the trace file path for the calling thread at level (0 only errors,
** higher writes more); 0 or -1. */
int start_filter_trace(const char *path, int32_t level);
/* Opens the trace file for the calling thread with a new line prefix, when
** a trace was started; 0 or -1. */
int reset_filter_trace(const char *prefix);
/* Closes the calling thread's trace file, when it has one (the trace is the
** message log: a descriptor on it must not outlive the filters it traced,
** or it keeps a log that was since closed or removed). The path and level
** stay for the next start_filter_trace. */
void stop_filter_trace(void);
/*
** Splits a command line at blanks; a single quote toggles quoting (kept in
** the word). *list gets the words and a terminating null. 0, or -1 with a
** text in errtext (at least 128 bytes).
*/
int parse_cmdline(const char *line, int32_t *count, char ***list, char *errtext);
void free_cmdline(int32_t *count, char ***list);
/* The device-I/O thread's body. */
DWORD thread_init_function(LPVOID start);

#endif
