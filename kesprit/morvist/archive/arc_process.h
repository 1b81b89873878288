/*
** The archive engine's child processes: the log-staging process, the test
** whether another process is still alive, the storage manager's PATH set-up,
** and the restore filter with its two pipes and reader thread.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_ARC_PROCESS_H
#define KESPRIT_MORVIST_ARCHIVE_ARC_PROCESS_H

#include <cstddef>
#include <cstdint>

#include "platform/win_base.h"

#define ARC_STAGER_LINE 1064 /* the stager's command line */
#define ARC_FILTER_LINE 272  /* the restore filter's command line */
#define ARC_FILTER_CMD_MAX 255

/*
** Builds a command line from an argument vector (ended by null) by the
** platform's quoting rules, so that the child's parser gives back exactly
** these arguments. Arguments with quote set in always_quote[i] (or null for
** none) are quoted even when they need not be. 0, or -1 when the line does
** not fit in outsz bytes.
*/
int arc_build_command_line(const char *const argv[], const bool *always_quote, char *out, size_t outsz);

/* Starts the program again as the log stager ("-l stage" with the same
** command file, device letter, status and verbose letters, and the -C file
** given to arc_stager_set_config); the child's process id, or 0 ("NT Create
** Process Failed." in the message log). The child stays known to this
** process (arc_stager_wait) until the next start or arc_stager_forget. */
DWORD arc_start_stager(void);
/* The engine configuration file the stager is to read (-C), copied; null
** for none (the default file). 0, or -1 when it does not fit (then none). */
int arc_stager_set_config(const char *path);
/* Waits at most ms milliseconds (0: only looks) for the stager started
** last: 1 when it has ended, with *exit_code its exit code (0xC0000000 | n
** for one ended by signal n); 0 while it runs; -1 when no stager was started
** here or its state cannot be read. *pid (when given) is its process id. */
int arc_stager_wait(DWORD ms, DWORD *pid, DWORD *exit_code);
/* Forgets the stager started last (its handle is closed). */
void arc_stager_forget(void);
/* 1 when no running process has that id any more, else 0. */
int arc_process_gone(DWORD pid);
/* Puts the storage manager's directories in front of PATH; 0 or -1. */
int arc_sm_env_setup(void);

/* The reader thread's work. */
typedef void (*filter_thread_fn)(void);

/*
** Starts the restore filter: two pipes of pipe_size bytes, the filter with
** its standard input and output on them, and the reader thread running fn.
** in_fds receives the run-time descriptors of the pipe to the filter {read,
** write}, out_fds those of the pipe from it. 0, or -1 with the reason in msg
** (msgsz bytes).
*/
int create_filter_bar(int out_fds[2], int in_fds[2], DWORD pipe_size, const char *command, char *msg,
                      size_t msgsz, int msgid, filter_thread_fn fn);
/* Runs fn on the reader thread; 0 once it returns. */
DWORD filter_thread_start(filter_thread_fn fn);
/* Reads from the filter until wanted bytes came, the filter's output ended
** or the pipe broke: 0 with *count set; -1 on a read error. */
int filter_pipe_read(void *buf, int32_t *count, int32_t wanted, char *msg, size_t msgsz, int msgid);
/* Writes to the filter; a count of 0 or less, or a closed pipe, writes
** nothing and returns 0; -1 on a write error, among them a filter that has
** gone (its input without a reader): the platform's pipe write never
** ends the process by SIGPIPE, so that is a failed write, never a signal. */
int filter_pipe_write(const void *buf, int32_t count, char *msg, size_t msgsz);
void filter_log(int msgid, const char *text);
/* 0 on the reader thread, 1 on any other. */
int filter_is_parent(void);
/* which 1: this process's write end to the filter; else the filter's read end. */
void filter_close_input_end(int which);
/* which 1: the filter's write end; else this process's read end. */
void filter_close_output_end(int which);
void filter_close_parent_ends(void);
/* Closes this process's write end (which non-zero) or read end (0), then
** waits for the reader thread to end. */
void filter_close_and_wait(int which);
int filter_close_fd(int fd);
void filter_exit(int code);
HANDLE filter_stderr_handle(void);
void arc_show_last_error(void);

#endif
