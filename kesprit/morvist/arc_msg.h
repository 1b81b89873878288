/*
** The engine's message and debug log: one writer for every message, with a
** prefix by class, console echo of status and critical lines, an error limit,
** a debug level and components chosen by a debug specification, the
** end-of-run line, the freeze for inspection and the hex dump.
*/
#ifndef KESPRIT_MORVIST_ARC_MSG_H
#define KESPRIT_MORVIST_ARC_MSG_H

#include <atomic>
#include <cstdint>
#include <cstdio>

struct chunk_desc;
struct logfile;

/* Message classes. */
#define MSG_DEBUG_LEVEL 0x00000003u /* debug line of level 1, 2 or 3 */
#define MSG_ERROR 0x00100000u
#define MSG_WARNING 0x00200000u
#define MSG_STATUS 0x00400000u      /* also shown on the console */
#define MSG_END_RUN 0x00800000u     /* ends the run after writing */
#define MSG_TIME 0x01000000u
#define MSG_STATUS_FILE 0x02000000u /* status written only to the log */
#define MSG_CRITICAL 0x04000000u
#define MSG_END_RUN2 0x08000000u
#define MSG_LOG 0x10000000u         /* plain log line, no prefix */
#define MSG_CONSOLE 0x20000000u     /* no prefix, also shown on the console */

/* Debug levels and components. */
#define DBG_LOW 0x1u
#define DBG_MEDIUM 0x2u
#define DBG_HIGH 0x3u
#define DBG_PARSER 0x10u
#define DBG_SQL 0x20u
#define DBG_SBLOB 0x40u
#define DBG_LOWLEVEL 0x80u
#define DBG_PARTITION 0x100u
#define DBG_MVU 0x200u
#define DBG_CHUNK 0x400u
#define DBG_PAGE 0x800u
#define DBG_IPA 0x1000u
#define DBG_EVAL 0x2000u
#define DBG_BELQUAD 0x4000u
#define DBG_LOG 0x8000u
#define DBG_STAGER 0x10000u
#define DBG_APPLY 0x20000u
#define DBG_OTHER 0x40000u
#define DBG_FILTER 0x80000u
#define DBG_COMPONENTS 0xffffcu

#define MSG_LOG_DEFAULT "/tmp/debug.out"
#define MSG_PATH_MAX 256
#define MSG_ERROR_LIMIT_DEFAULT 1000

/* The program named in the end-of-run line; "trevask" unless the archive
** engine's own entry names itself. */
extern const char *arc_program_name;
/* The program's own path as it was started (the first argument). */
extern char arc_run_name[MSG_PATH_MAX];
/* Set while the restore command parser is to trace its states. */
extern int32_t debug_parser_trace;

/*
** Writes one message of class cls. The prefix comes from the class
** (critical, error, warning, debug, status, time stamp, in that order); a
** debug line whose component is not enabled or whose level is above the
** chosen one is dropped. Errors past the limit are dropped after one
** "Exceeded" line. Status, critical and console lines are echoed while echo
** is on. A class with an end-of-run bit ends the process after writing.
** Returns 0, or the message's debug level when a debug line was dropped.
*/
int msg_write(uint32_t cls, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Formats (cut at 64 KB) and writes one message under the class preset by
** msg_set_class on this thread. */
int msg_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Source file and line shown with the next message of this thread while
** debugging is on; cleared after every message. */
void msg_set_source(const char *file, int line);
/* Class of the next msg_printf on this thread. */
void msg_set_class(uint32_t cls);

/* The debug flags word that debug_set_flags and debug_reset change; read
** through debug_flags(), inline as the per-row trace checks ask for it. */
extern uint32_t arc_debug_word;
inline uint32_t debug_flags(void) { return arc_debug_word; }

/* Set by the writer while its log is open and holds the run's first line,
** cleared when the log closes: from then on a debug line that the setting
** drops leaves no trace, so it may be dropped before the writer is entered. */
extern std::atomic<bool> msg_log_ready;

/*
** Whether a message of class cls is a debug line that the current debug
** setting drops and that can be dropped without entering the writer (no
** text formatted, no lock taken); msg_write then returns cls's level.
** False for any line the writer would write or that would open the log.
*/
inline bool msg_debug_dropped(uint32_t cls)
{
    if ((cls & (MSG_CRITICAL | MSG_ERROR | MSG_WARNING)) != 0 || (cls & MSG_DEBUG_LEVEL) == 0) return false;
    uint32_t word = arc_debug_word;
    if ((word & DBG_COMPONENTS & cls) != 0 && (word & MSG_DEBUG_LEVEL) >= (cls & MSG_DEBUG_LEVEL))
        return false;
    return msg_log_ready.load(std::memory_order_relaxed);
}

/* Writes one message with the caller's source file and line; a dropped
** debug line costs only the test of the setting (its arguments are not
** evaluated then, so they must have no effects). */
#define MSGW(cls, ...)                                                                             \
    (msg_debug_dropped(cls) ? (int)((cls) & MSG_DEBUG_LEVEL)                                       \
                            : (msg_set_source(__FILE__, __LINE__), msg_write((cls), __VA_ARGS__)))

void msg_log_close(void);
/* Sets the log path (both the current and the base path); a path of
** MSG_PATH_MAX bytes or more is refused with -1 and changes nothing. A log
** open under another path is closed, so the next line opens the new one. */
int msg_set_log_path(const char *path);
/* The current log path: the one set, else "/tmp/debug.out"; with ZEZ_LOGS
** in the environment the base path gets "." and the process id. */
const char *msg_log_path(void);
void msg_set_operation(const char *text);
void msg_set_console_echo(int on);
/* With on, every critical and error line written to the log (the error
** limit's "Exceeded" line too) is also written to standard error, whatever
** the console echo, and a run that ends with a non-zero code writes its
** end-of-run line there with the message log's path. Off by default. */
void msg_set_error_echo(int on);
void msg_set_verbose(int value);
void msg_set_max_errors(int32_t count);
int32_t msg_max_errors(void);
int64_t msg_time(void);

/* Debug specification: an optional '-' or '!' (inverts the components), a
** number giving the level (10 and up HIGH, 5 to 9 MEDIUM, 1 to 4 LOW), and
** names of levels and components separated by any of ",.;: ". */
void debug_parse_spec(const char *spec);
uint32_t debug_component_mask(const char *name);
uint32_t debug_set_flags(uint32_t value);
uint32_t debug_level(void);
uint32_t debug_components_raw(void);
uint32_t debug_components(void);
void debug_print_settings(void);
/* Clears the debug flags and the parser trace (a fresh engine run). */
void debug_reset(void);

/* Freezes the process in one-second sleeps when cls has a bit of the mask
** given by QRVN_MV_DEBUG. */
void debug_hang_check(uint32_t cls);
/* Results file, descriptor tables, chunk maps, then the process ends. */
[[noreturn]] void msg_end_of_run(int32_t code, const char *text);
/* Dumps len bytes into the log, 16 a line, the offset counted from start. */
void msg_hexdump(uint64_t start, const void *buf, int32_t len);
void msg_list_chunk(const struct chunk_desc *c);
void msg_list_logfile(const struct logfile *l);

/* Counters, for the run's summary and for tests. */
int32_t msg_error_count(void);
int32_t msg_warning_count(void);

#endif
