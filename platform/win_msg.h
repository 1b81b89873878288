/*
** Thread identity, posted thread messages and multimedia timers, as the
** system uses them to deliver signals to a thread and to run alarms.
*/
#ifndef PLATFORM_WIN_MSG_H
#define PLATFORM_WIN_MSG_H

#include "platform/win_base.h"
#include "platform/win_sync.h"

typedef struct HWND__ *HWND;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef UINT MMRESULT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

#define WM_QUIT 0x0012u
#define WM_USER 0x0400u

/* PeekMessage removal flags. */
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

/* timeSetEvent kinds and results. */
#define TIME_ONESHOT 0x0000u
#define TIME_PERIODIC 0x0001u
#define TIME_CALLBACK_FUNCTION 0x0000u
#define TIMERR_NOERROR 0u
#define MMSYSERR_INVALPARAM 11u
#define TIME_MAX_DELAY 1000000u /* longest delay or period, milliseconds */

/* Errors of PostThreadMessage. */
#define ERROR_INVALID_THREAD_ID 1444
#define ERROR_NOT_ENOUGH_QUOTA 1816
#define MSG_QUEUE_LIMIT 10000 /* posted messages a thread's queue holds */

typedef void (*LPTIMECALLBACK)(UINT id, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2);

extern "C" {
/* GetCurrentThreadId is declared in platform/win_sync.h. */
/* Ends the calling thread with the code; the thread's message queue goes
** with it. */
[[noreturn]] void ExitThread(DWORD code);

/* Posts a message to a thread's queue. A thread has a queue once it has
** called PeekMessage or GetMessage; before that (or for an unknown id) the
** post fails with ERROR_INVALID_THREAD_ID, and a full queue with
** ERROR_NOT_ENOUGH_QUOTA. */
BOOL PostThreadMessageA(DWORD thread, UINT msg, WPARAM wparam, LPARAM lparam);
/* Takes (PM_REMOVE) or looks at the oldest message of the calling thread
** whose number is within [min, max] (0, 0: any); FALSE when there is none.
** Makes the thread's queue on first use. Thread messages have no window: a
** non-null hwnd matches nothing. */
BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove);
/* Waits for and takes such a message: 0 for WM_QUIT, -1 for a bad
** argument, else non-zero. */
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max);
/* Waits until a message arrives that the thread has not yet seen: one
** posted after its last PeekMessage, GetMessage or WaitMessage (messages
** already looked at and left in the queue do not end the wait). TRUE. */
BOOL WaitMessage(void);

/* Starts a one-shot or periodic timer whose callback runs on the timer
** thread after delay milliseconds (1 to TIME_MAX_DELAY); resolution is
** accepted and not needed. Returns the timer id, 0 on failure. */
MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK cb, DWORD_PTR user, UINT kind);
/* Cancels a timer: TIMERR_NOERROR, or MMSYSERR_INVALPARAM for an unknown
** or already expired one-shot id. */
MMRESULT timeKillEvent(UINT id);
}

#define PostThreadMessage PostThreadMessageA
#define PeekMessage PeekMessageA
#define GetMessage GetMessageA

#endif
