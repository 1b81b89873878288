/*
** Message boxes (MessageBoxA). There is no desktop: the box is written to
** standard error as one line "caption: text", and the answer is the
** button a user pressing Enter would choose.
*/
#ifndef PLATFORM_WIN_MSGBOX_H
#define PLATFORM_WIN_MSGBOX_H

#include "platform/win_base.h"
#include "platform/win_msg.h"

/* Button sets (the low four bits of the type). */
#define MB_OK 0x00000000u /* as in win_console.h */
#define MB_OKCANCEL 0x1u
#define MB_ABORTRETRYIGNORE 0x2u
#define MB_YESNOCANCEL 0x3u
#define MB_YESNO 0x4u
#define MB_RETRYCANCEL 0x5u
#define MB_ICONERROR 0x10u
#define MB_ICONWARNING 0x30u
#define MB_ICONINFORMATION 0x40u

/* Answers. */
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

extern "C" {
/* Writes "caption: text" and a line feed to standard error (a null caption
** reads as "Error", a null text as the empty text) and returns the first
** button of the set: IDOK, IDABORT, IDYES or IDRETRY. 0 with the last
** error set when standard error cannot be written or the set is unknown
** (ERROR_INVALID_PARAMETER). The owner window is not used. */
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
}

#endif
