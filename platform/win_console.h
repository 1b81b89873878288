/*
** The console as the system uses it: control events (Ctrl-C, Ctrl-Break,
** close) delivered to registered handlers on a thread of their own, the
** console input and output modes, beeps, and reading one keystroke.
*/
#ifndef PLATFORM_WIN_CONSOLE_H
#define PLATFORM_WIN_CONSOLE_H

#include "platform/win_base.h"

/* Console control events. */
#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
#define CTRL_CLOSE_EVENT 2u
#define CTRL_LOGOFF_EVENT 5u
#define CTRL_SHUTDOWN_EVENT 6u

/* Console input modes. */
#define ENABLE_PROCESSED_INPUT 0x0001u
#define ENABLE_LINE_INPUT 0x0002u
#define ENABLE_ECHO_INPUT 0x0004u
#define ENABLE_WINDOW_INPUT 0x0008u
#define ENABLE_MOUSE_INPUT 0x0010u
#define ENABLE_INSERT_MODE 0x0020u
#define ENABLE_QUICK_EDIT_MODE 0x0040u
#define ENABLE_EXTENDED_FLAGS 0x0080u
#define ENABLE_AUTO_POSITION 0x0100u
/* Console output modes. */
#define ENABLE_PROCESSED_OUTPUT 0x0001u
#define ENABLE_WRAP_AT_EOL_OUTPUT 0x0002u

/* MessageBeep kinds. */
#define MB_OK 0x00000000u
#define MB_SIMPLE_BEEP 0xFFFFFFFFu

/* A console control handler: TRUE when it handled the event, FALSE to pass
** it to the next handler (and finally to the default, which ends the
** process). */
typedef BOOL (*PHANDLER_ROUTINE)(DWORD ctrl_type);

extern "C" {
/* Adds (add TRUE) or removes a control handler; handlers run last added
** first. A null handler with add TRUE makes the process ignore Ctrl-C, with
** add FALSE restores it. Events are the host's SIGINT (Ctrl-C), SIGQUIT
** (Ctrl-Break), SIGHUP and SIGTERM (close); they run on the console thread,
** started by the first call. After a close event the process ends even when
** a handler returned TRUE, as on the platform. */
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

/* The mode of a console handle. Only a terminal is a console: any other
** handle fails with ERROR_INVALID_HANDLE. On an input handle processed,
** line and echo input are the terminal's ISIG, ICANON and ECHO; processed
** output is OPOST. Echo input needs line input (ERROR_INVALID_PARAMETER
** otherwise), as on the platform. */
BOOL GetConsoleMode(HANDLE console, LPDWORD mode);
BOOL SetConsoleMode(HANDLE console, DWORD mode);

/* Sounds a tone (frequency 37 to 32767 Hz) and returns after its duration. */
BOOL Beep(DWORD frequency, DWORD duration_ms);
/* Sounds the given kind of beep without waiting. */
BOOL MessageBeep(UINT type);

/* Reads one keystroke from the console without echoing it: the byte read,
** or -1 at the end of input. */
int _getch(void);
}

#endif
