/*
** Win32 error to errno mapping, the one diagnostic line that a failed Win32
** call prints, and the orderly end of the process.
*/
#ifndef OSLIB_NT_API_H
#define OSLIB_NT_API_H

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

#endif
