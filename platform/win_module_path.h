/*
** Stand-in for the module file name service: the path of the running
** program, which the client runtime uses to find its product directory.
*/
#ifndef PLATFORM_WIN_MODULE_PATH_H
#define PLATFORM_WIN_MODULE_PATH_H

#include "platform/win_base.h"

#include "platform/win_module.h" /* HMODULE */

extern "C" {
/*
** Copies the full path of the module into buf (the host's own path, read
** from /proc/self/exe). Only the program itself (module null) is known: any
** other module gives 0 with ERROR_MOD_NOT_FOUND. Returns the length copied
** without the NUL; when size is too small the path is cut to size - 1
** characters and a NUL, and the result is size with
** ERROR_INSUFFICIENT_BUFFER. 0 with the last error set when the path
** cannot be read (ERROR_INVALID_PARAMETER for no buffer or a size of 0).
*/
DWORD GetModuleFileNameA(HMODULE module, LPSTR buf, DWORD size);
}

#endif
