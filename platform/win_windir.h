/*
** The stand-in's Windows directory: GetWindowsDirectoryA answers
** <platform root>/windows, the platform root being the directory that holds
** the stand-in's state ($TRV_PLATFORM_ROOT, else $DIZUROZAVOR/etc/platform).
** Files that Windows keeps below its directory (the hosts and services files
** in system32/drivers/etc) are looked for there.
*/
#ifndef PLATFORM_WIN_WINDIR_H
#define PLATFORM_WIN_WINDIR_H

#include <string>

#include "platform/win_base.h"

extern "C" {
/* Copies the Windows directory into buffer (size bytes) and returns its
** length without the terminator; when it does not fit, the size needed
** (terminator included) and nothing copied. 0 with ERROR_ENVVAR_NOT_FOUND
** when neither TRV_PLATFORM_ROOT nor DIZUROZAVOR is set. */
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
}

/* Stand-in internals: the platform root; false when neither variable is set. */
bool plat_state_root(std::string *out);
/* The directory sub below the platform root (made, with the root, when
** missing; private to the user). False with the last error set:
** ERROR_ENVVAR_NOT_FOUND when neither variable is set, else the host's
** failure to make it. */
bool plat_state_dir(const char *sub, std::string *out);
/* The host path of the Windows directory; false as above. */
bool plat_windows_dir(std::string *out);

#endif
