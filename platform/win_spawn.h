/*
** Stand-in for the Windows process services the engine calls: starting a
** program (CreateProcessA), anonymous pipes, process and thread handles and
** waiting on them, the process alive test (OpenProcess), threads, the
** process environment (_putenv) and the run-time's wrapping of a handle as a
** file descriptor (_open_osfhandle). Process and thread handles are waited on
** with WaitForSingleObject (win_sync.h): they are signalled when the process
** or thread has ended.
*/
#ifndef PLATFORM_WIN_SPAWN_H
#define PLATFORM_WIN_SPAWN_H

#include "platform/win_base.h"
#include "platform/win_msg.h"
#include "platform/win_sync.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID param);

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

static_assert(sizeof(STARTUPINFOA) == 104, "STARTUPINFOA size");
static_assert(offsetof(STARTUPINFOA, dwFlags) == 60, "STARTUPINFOA.dwFlags");
static_assert(offsetof(STARTUPINFOA, hStdInput) == 80, "STARTUPINFOA.hStdInput");
static_assert(sizeof(PROCESS_INFORMATION) == 24, "PROCESS_INFORMATION size");

#ifndef STARTF_USESHOWWINDOW
#define STARTF_USESHOWWINDOW 0x00000001u
#endif
#ifndef STARTF_USESTDHANDLES
#define STARTF_USESTDHANDLES 0x00000100u
#endif
#ifndef SW_SHOWNA
#define SW_SHOWNA 8
#endif
#ifndef CREATE_SUSPENDED
#define CREATE_SUSPENDED 0x00000004u
#endif
#ifndef CREATE_NEW_PROCESS_GROUP
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
#endif
#ifndef CREATE_NO_WINDOW
#define CREATE_NO_WINDOW 0x08000000u
#endif
#ifndef NORMAL_PRIORITY_CLASS
#define NORMAL_PRIORITY_CLASS 0x00000020u
#endif
#ifndef PROCESS_TERMINATE
#define PROCESS_TERMINATE 0x0001u
#endif
#ifndef PROCESS_QUERY_INFORMATION
#define PROCESS_QUERY_INFORMATION 0x0400u
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#ifndef STILL_ACTIVE
#define STILL_ACTIVE 259u
#endif
#ifndef HANDLE_FLAG_INHERIT
#define HANDLE_FLAG_INHERIT 0x00000001u
#endif
#ifndef DETACHED_PROCESS
#define DETACHED_PROCESS 0x00000008u
#endif
#ifndef EXTENDED_STARTUPINFO_PRESENT
#define EXTENDED_STARTUPINFO_PRESENT 0x00080000u
#endif
#ifndef PROC_THREAD_ATTRIBUTE_HANDLE_LIST
#define PROC_THREAD_ATTRIBUTE_HANDLE_LIST 0x00020002u
#endif

/* The attribute list of a start: here only the handle list, kept as the
** caller's array (which must outlive the list, as on the platform). */
typedef struct _PROC_THREAD_ATTRIBUTE_LIST {
    DWORD capacity;
    DWORD used;
    const HANDLE *handles;
    SIZE_T nhandles;
} PROC_THREAD_ATTRIBUTE_LIST, *LPPROC_THREAD_ATTRIBUTE_LIST;

typedef struct _STARTUPINFOEXA {
    STARTUPINFOA StartupInfo;
    LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList;
} STARTUPINFOEXA, *LPSTARTUPINFOEXA;

static_assert(sizeof(STARTUPINFOEXA) == 112, "STARTUPINFOEXA size");

extern "C" {
/*
** Starts a program. The command line is split into arguments by the
** platform's rules (blanks separate, double quotes group, backslashes escape
** only before a quote); the program is the application name when given, else
** the first argument, found through PATH when it names no directory (entries
** separated by ';' or ':'). No shell is involved. With STARTF_USESTDHANDLES
** the child's standard input, output and error are the handles given (a null
** one: the null device); otherwise the child shares the caller's. env is a
** block of "name=value" texts ended by an empty one, or null for the
** caller's environment; dir is the child's working directory or null.
** CREATE_NEW_PROCESS_GROUP puts the child in a process group of its own, so
** that the console's interrupt, which reaches the caller's group, does not
** reach it; DETACHED_PROCESS (no console) puts it in a session of its own,
** out of reach of the caller's terminal too; CREATE_NO_WINDOW changes
** nothing here (no consoles are made). With EXTENDED_STARTUPINFO_PRESENT si
** is a STARTUPINFOEXA; with a handle list in its attribute list the child
** keeps its three standard handles and the listed ones, and every other
** descriptor is closed in it, inheritable or not. Otherwise, with inherit
** TRUE every inheritable descriptor (sockets, _pipe ends made without
** _O_NOINHERIT, files opened with an inheritable security attribute or
** without _O_NOINHERIT) reaches the child at the same number; with inherit
** FALSE only the standard handles do.
** On success fills pi (the caller closes both handles) and returns TRUE;
** FALSE with the last error set (ERROR_FILE_NOT_FOUND for a missing program).
*/
BOOL CreateProcessA(LPCSTR app, LPSTR cmdline, LPSECURITY_ATTRIBUTES psa,
                    LPSECURITY_ATTRIBUTES tsa, BOOL inherit, DWORD flags, LPVOID env,
                    LPCSTR dir, LPSTARTUPINFOA si, LPPROCESS_INFORMATION pi);

/* The attribute list: with list null, FALSE with ERROR_INSUFFICIENT_BUFFER
** and the size needed in *size; else the list is made for count
** attributes (flags must be 0). */
BOOL InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count, DWORD flags,
                                       SIZE_T *size);
/* Only PROC_THREAD_ATTRIBUTE_HANDLE_LIST: value is an array of size bytes of
** handles, kept by reference. */
BOOL UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags, DWORD_PTR attribute,
                               PVOID value, SIZE_T size, PVOID previous, SIZE_T *returned);
void DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list);

/* Opens an existing process by id. Fails with ERROR_INVALID_PARAMETER when
** no running process has that id (a process that has ended counts as gone). */
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid);
/* STILL_ACTIVE while the process runs, else its exit code (a child ended by
** a host signal n reports 0xC0000000 | n; one ended by TerminateProcess the
** code given there). */
BOOL GetExitCodeProcess(HANDLE process, LPDWORD code);
/* Ends the process at once; its exit code becomes code. */
BOOL TerminateProcess(HANDLE process, UINT code);

/* An anonymous pipe: two handles that ReadFile, WriteFile and CloseHandle
** work on. size is a hint for the pipe's buffer. */
BOOL CreatePipe(PHANDLE read_end, PHANDLE write_end, LPSECURITY_ATTRIBUTES sa, DWORD size);
/* Accepted for pipe and file handles; only the standard handles given in
** STARTUPINFOA reach a child here, so inheritance needs no bookkeeping. */
BOOL SetHandleInformation(HANDLE h, DWORD mask, DWORD flags);

/* Runs start(param) on a new thread; CREATE_SUSPENDED is not supported. */
HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                    LPVOID param, DWORD flags, LPDWORD thread_id);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD code);

/* "name=value" sets a variable of the process environment, "name=" removes
** it; 0, or -1 for a text without '='. */
int _putenv(const char *assignment);

/* The run-time's descriptor (win_crt.h) over a pipe or file handle, and
** back; -1 when there is none. As on the platform, the descriptor and the
** handle are one open file: closing either closes both, so the caller closes
** only one of them. */
int _open_osfhandle(intptr_t handle, int flags);
intptr_t _get_osfhandle(int fd);
}

#endif
