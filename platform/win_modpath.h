/*
** The file name of a loaded module (GetModuleFileNameA), as the system asks
** for it to name itself in messages: here the running executable.
*/
#ifndef PLATFORM_WIN_MODPATH_H
#define PLATFORM_WIN_MODPATH_H

#include "platform/win_base.h"

typedef struct HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;

extern "C" {
/* Copies the full path of the module into name (size characters) and
** returns its length without the terminator. Only the executable (module
** null) is known; any other module gives 0 with ERROR_MOD_NOT_FOUND. A path
** that does not fit is cut to size - 1 characters and terminated; the
** result is then size, with ERROR_INSUFFICIENT_BUFFER as the last error
** (size 0: nothing is written and the result is 0). */
DWORD GetModuleFileNameA(HMODULE module, LPSTR name, DWORD size);
}

#endif
