/*
** Locale information as the system asks for it (GetLocaleInfoA): the
** current user's regional settings from the registry's
** "Control Panel\International" key, with fixed English (United States)
** defaults for settings the key does not hold.
*/
#ifndef PLATFORM_WIN_LOCALE_H
#define PLATFORM_WIN_LOCALE_H

#include "platform/win_base.h"

typedef DWORD LCID;
typedef DWORD LCTYPE;

/* Locale ids served: the user's and the system's default locale. */
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u

/* Items served (LCTYPE), and the flag that skips the user's settings. */
#define LOCALE_SABBREVLANGNAME 0x00000003u
#define LOCALE_SDATE 0x0000001Du
#define LOCALE_SSHORTDATE 0x0000001Fu
#define LOCALE_NOUSEROVERRIDE 0x80000000u

extern "C" {
/* Copies the item's text with its terminator into data (cch characters)
** and returns the characters copied, terminator included. cch 0 returns
** the size needed and copies nothing. Failures return 0 with the last
** error: ERROR_INSUFFICIENT_BUFFER (data too small), ERROR_INVALID_FLAGS
** (an item not served), ERROR_INVALID_PARAMETER (another locale id, or
** no buffer with cch above 0). */
int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int cch);
}

#endif
