/*
** Signals on a platform without them: a table of signal(2)-style
** dispositions, console control events that arrive as signal 2, signals
** posted to a thread as thread messages and delivered by its message pump,
** and alarm timers that post signal 4.
*/
#ifndef OSLIB_NT_SIG_H
#define OSLIB_NT_SIG_H

#include <cstdint>

#include "oslib/os_const.h"

/* A signal handler takes the signal number. */
typedef void (*nt_sighandler_t)(int);

/* Dispositions as callers pass and receive them. */
#define OS_SIG_DFL ((nt_sighandler_t)0)
#define OS_SIG_IGN ((nt_sighandler_t)1)
#define OS_SIG_ERR ((nt_sighandler_t)-1)

/* The thread message that carries a signal: wParam is the signal number. */
#define NT_SIG_MESSAGE 0x0400u /* WM_USER */

extern "C" {
/* Sets the disposition of sig (0 to OS_NSIG - 1) and returns the previous
** one: OS_SIG_DFL when it was unset or default, OS_SIG_IGN when ignored,
** else the handler. A number outside the table, or OS_SIG_ERR as the
** disposition, changes nothing and returns OS_SIG_ERR with errno
** OS_EINVAL. */
nt_sighandler_t nt_signal(int sig, nt_sighandler_t disposition);

/* Installs the console control handler; on failure prints the diagnostic
** line and ends the process with exit code 1. */
void nt_sig_init(void);

/* The console control handler: Ctrl-C, Ctrl-Break and close run the
** handler of signal 2 (TRUE), unless it is unset (FALSE: the process ends);
** log-off and shut-down report and return FALSE. Runs on the console
** thread. */
int32_t nt_sig_console_handler(uint32_t event);

/* Delivers every signal message waiting for the calling thread, in the
** order posted, through the table; returns 0. Messages with signal 0 or a
** number outside the table are dropped. */
int nt_sig_message_pump(void);

/* Posts sig to a thread: 0, or -1 with errno OS_ESRCH when the thread has
** no message queue (it has not pumped yet, or has ended). */
int nt_sig_post(uint32_t thread_id, int sig);

/* Starts a one-shot timer of seconds * 1.5 s that posts signal 4 to the
** calling thread; 1 when started, else 0 (also for 0 or fewer seconds, or
** more than the timer's longest delay). The calling thread gets a message
** queue, so that the alarm can reach it. */
int nt_alarm(int32_t seconds);
/* Starts a periodic timer of ms milliseconds that posts signal 4 to the
** calling thread; 1 when started, else 0. */
int nt_alarm_periodic(int32_t ms);

/* Sets (flag non-zero) or clears the processed-input bit of the console
** input mode; the result of the mode call (0 when standard input is not a
** console). */
int nt_console_processed_input(int flag);

/* Ends the calling thread with exit code 0. */
[[noreturn]] void nt_thread_exit(void);

/* Entry points that this platform does not provide: each prints its
** warning as the diagnostic line and returns 0 (SetAlarm nothing). */
int AddEntryForSigInfo(...);
int DelEntryForSigInfo(...);
int NT_SetSigFlag(...);
void SetAlarm(...);
}

#endif
