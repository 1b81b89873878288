/*
** Win32 error to errno mapping, the one diagnostic line that a failed Win32
** call prints, and the orderly end of the process.
*/
#ifndef OSLIB_NT_API_H
#define OSLIB_NT_API_H

#include <cstddef>
#include <cstdio>
#include <cstdint>

/* errno value (system numbering) for a Win32 error code; 0 when none. */
extern "C" int w32err_to_errno(uint32_t w32err);

/* Prints "%s: w32ec=%d at %s:%d\n" on buffered standard output with the
** current GetLastError() value. call: the failing call's name as the layer
** gives it; src: the source name (nt_filio, nt_sig, nt_api); line: the line
** number that the layer states for this report. */
void os_w32_diag(const char *call, const char *src, int line);

/* Releases the calling thread's cached group lists, writes every buffered
** output stream, waiting for their readers as long as they take, and ends
** the process with code. It does not wait for the standard input stream,
** which another thread may hold. Never returns. */
[[noreturn]] void os_exit_process(int32_t code);

/* ---- dynamic loading ---- */

/* LoadLibraryEx with the caller's flags; the module or null. */
void *os_dlopen(const char *path, uint32_t flags);
/* The address of name in module, or null. */
void *os_dlsym(void *module, const char *name);
/* Releases one load; non-zero on success. */
int os_dlclose(void *module);
/* The system's text for the thread's last Win32 error (language 1024) into
** buf (size bytes), or the empty text when there is none; returns buf. */
char *os_dlerror(char *buf, uint32_t size);

/* ---- process and system settings ---- */

/*
** Sets the process's priority class from text (when given and not empty)
** or from the registry's "Priority" under the server's Setup\Services key.
** An empty text buffer receives the registry's text, or "Normal" when the
** setting names no class. 1 when there is nothing to do (no setting, or the
** class is already the process's), 0 when the class was changed, -1 when
** the change failed. text, when given, holds 129 bytes.
*/
int os_set_priority_from_registry(char *text);
/* Working-set minimum extra + 10 MB and maximum extra + 12 MB: 1 or 0. */
int nt_set_working_set(uint32_t extra);
/* The minimum's low 32 bits into *min: 1, or -1. */
int nt_get_working_set(uint32_t *min);
/* User and kernel CPU time, in 60ths of a second, of the thread that first
** called it: 0, or -1. */
int nt_times(int32_t times[2]);
/* A duplicate of handle with the same access, not inheritable; or null. */
void *nt_dup_handle(void *handle);
/* ---- child processes, window stations and desktops ---- */

/* The window station the process had when it started a child shown on
** another one: whoever starts such a child saves it here (null: nothing to
** put back), and nt_child_done makes it the process's again. */
extern void *nt_saved_child_winsta;
/* The logon SID of the token (the group whose attributes hold both
** SE_GROUP_LOGON_ID bits) into *sid, a block of the process heap that the
** caller frees (HeapFree): 1, or 0 (*sid null). */
int nt_logon_sid(void *token, void **sid);
/* Grant the SID access to a window station (an inherit-only entry 0x0B with
** the four generic rights and an entry 0x04 with all window-station rights,
** 0xF037F) or a desktop (all desktop rights, 0xF01FF), after the entries
** there; the removals take out the first two (window station) or the first
** one (desktop) entries of the SID. 1, or 0. */
int nt_winsta_allow(void *winsta, void *sid);
int nt_desktop_allow(void *desktop, void *sid);
int nt_winsta_remove(void *winsta, void *sid);
int nt_desktop_remove(void *desktop, void *sid);
/*
** 1 while the child process still runs (after a 1 ms wait). Otherwise, and
** when either handle is null or invalid, 0; *exit_code is then the child's
** exit code (0 for invalid handles). For an ended child both handles are
** closed, the SID's entries leave the window station (the saved station is
** put back and the given one closed) and the desktop (closed), and the SID
** is freed (*logon_sid null). Desktop, station and SID may be null.
*/
int nt_child_done(void *process, void *thread, void *desktop, void *winsta, void **logon_sid, uint32_t *exit_code);
/* Makes "winsta0" the process's window station and its desktop "default"
** the thread's, saving the ones before (first call only): 0, or -1 with the
** diagnostic line and the saved station back. */
int nt_use_interactive_desktop(void);
/* Puts the saved window station and desktop back and closes the opened
** ones: 0; -1 when none were opened or the desktop cannot be closed. */
int nt_restore_desktop(void);

/* 1 when a top-level window named by VIZURURISERVER exists. */
int nt_server_window_exists(void);
/*
** out (size bytes, cleared first) receives "%sUser:%s,Command:%s. %s%s"
** (prefix, user, command, suffix, the system's text of msgid), or the
** fallback text when that would not fit with 20 bytes to spare. 1 when the
** system has a text for msgid; 0 for it missing or an empty user.
*/
int nt_format_logon_error(const char *user, uint32_t msgid, char *out, const char *command, uint32_t size,
                          const char *prefix, const char *fallback, const char *suffix);
/* Copies %DIZUROZAVOR%\etc\.infos.<server> over .conf.<server>; the copy's
** result, or 0 when either variable is not set. */
int nt_copy_infos(void);
/* The link time stamp of an executable file's header, or -1 when the file
** cannot be read or is too short for the fields it names. */
int64_t os_image_timestamp(const char *path);
/* Rewrites text (size bytes) in place with a carriage return before every
** newline, within size - 1 characters; never ends in a lone carriage return.
** size below 1 changes nothing. */
void os_lf_to_crlf(char *text, int32_t size);
/* The optical library's file name from the registry: 1, or 0. */
int os_optical_dll_name(char *buf, uint32_t size);
/* Seconds and microseconds (milliseconds x 1000) of the current time: 1. */
int os_gettimeofday_ms(int32_t tv[2]);

/* ---- the message server and services ---- */

/* Makes sure the channel to the message server ("\\.\pipe\TarrowMsgServ")
** is open and registered (the service "MsgServ" started when needed): 1
** when it is usable, 0 otherwise (the server-down mark then set). */
int msgserv_connect(void);
/* Sends "S|class|text" with its terminator: 2 for the first message
** accepted in the process, 1 for later ones, -1 when refused or failed (a
** text of 4,092 bytes or more is refused unsent), -2 when no channel could
** be made. */
int msgserv_send(char cls, const char *text);
/* Sends the format applied to arg, with add appended when the text does
** not start with it and " See Also:<see_also>" when given: 1 or -1 (also for
** a text that would pass 4,095 bytes, unsent). */
int msgserv_send_ex(char cls, const char *add, const char *fmt, const char *arg, const char *see_also);
/* Formats a message, sends it to the message server (class E for a text
** with "ERROR:", W for "WARNING:", else I; the format "\n" alone is not
** sent) and writes it to standard output or error when stream is one of
** them (nothing for another stream). The local write's result; 0 for an
** empty text. */
int os_message_printf(FILE *stream, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Sends byte 2 and text to the server's service pipe; 1, or -1 (also for a
** request over 1,023 bytes, unsent). */
int nt_service_call(const char *text);
/* Starts the service unless it runs; 1 when it runs, else 0 with the Win32
** error in *err. */
int nt_start_service(const char *name, int32_t argc, const char **argv, uint32_t *err);

/* ---- named pipes ---- */

/* A new instance of the named pipe: duplex, byte mode, blocking, at most
** 255 instances, 1,024-byte buffers, not inheritable; the handle, or the
** invalid handle value. */
void *nt_create_pipe_server(const char *name);
/* The client end of an existing named pipe (or an existing file), opened
** for reading and writing and shared both ways; the invalid handle value
** on failure. */
void *os_open_pipe_file(const char *name);

/* ---- pass-throughs (each one call, its result unchanged) ---- */

void *os_load_library(const char *path, int unused);
void *os_get_proc_address(void *module, const char *name);
int os_FreeLibrary(void *module);
uint32_t os_SetErrorMode(uint32_t mode);
int os_close_handle(void *handle);
void *os_GetModuleHandleA(const char *name);
/* Null when the event already existed (its handle closed first). */
void *os_CreateEventA(void *sa, int manual, int initial, const char *name);
/* Null on failure, after the diagnostic line naming "OpenEventA". */
void *os_OpenEventA(uint32_t access, int inherit, const char *name);
int os_SetEvent(void *event);
void *os_CreateSemaphoreA(void *sa, int32_t initial, int32_t max, const char *name);
int os_ReleaseSemaphore(void *semaphore, int32_t n, int32_t *prev);
/* The Windows directory into buf (size bytes, at most 260 used). */
uint32_t os_windows_dir(char *buf, uint32_t size);
int os_WaitMessage(void);
void *os_FindFirstFileA(const char *pattern, void *data);
int os_FindNextFileA(void *search, void *data);
int os_FindClose(void *search);
uint32_t os_GetCurrentDirectoryA(uint32_t size, char *buf);
FILE *os_popen(const char *command, const char *mode);
int os_pclose(FILE *stream);
uint32_t os_last_error(void);
uint32_t os_WaitForSingleObject(void *handle, uint32_t ms);
uint32_t os_GetCurrentThreadId(void);
int32_t os_InterlockedIncrement(volatile int32_t *cell);
int32_t os_InterlockedDecrement(volatile int32_t *cell);
void os_sleep_ms(uint32_t ms);
void *os_malloc(size_t size);
void os_free(void *p);
int os_GetUserNameA(char *buf, uint32_t *size);
uint32_t os_GetTempPathA(uint32_t size, char *buf);
void *os_CreateMutexA(void *sa, int owner, const char *name);
int os_ReleaseMutex(void *mutex);
int os_FlushFileBuffers(void *handle);
int os_strnicmp(const char *a, const char *b, size_t n);
/* Two stubs of services this platform does not offer: 0. */
int os_api_stub_a(void);
int os_api_stub_b(void);

#endif
