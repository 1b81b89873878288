/*
** Run-time libraries in the stand-in: LoadLibraryA, LoadLibraryExA,
** GetProcAddress and FreeLibrary over the host's dynamic loader, and
** FormatMessageA with the system's texts for the error codes the stand-in
** reports. A library named "x.dll" is the host's shared object "x.so".
*/
#ifndef PLATFORM_WIN_MODULE_H
#define PLATFORM_WIN_MODULE_H

#include <cstdarg>
#include <cstddef>

#include "platform/win_base.h"

struct HINSTANCE__;
typedef HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
/* An exported function of unknown type; callers cast it to the real one. */
typedef INT_PTR (*FARPROC)(void);

/* LoadLibraryExA flags. Only 0 and LOAD_WITH_ALTERED_SEARCH_PATH (which the
** stand-in's search treats like 0) are accepted. */
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001u
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u

/* FormatMessageA flags. */
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

/* Language identifiers. */
#define LANG_NEUTRAL 0x00
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))

extern "C" {

/* Loads the library (path in either separator form; ".dll" names the host's
** ".so", a name without extension gets ".so"). The same library loaded twice
** gives the same handle, released by as many FreeLibrary calls. Null on
** failure with: ERROR_MOD_NOT_FOUND (126) when the file or a library it needs
** is missing, ERROR_PROC_NOT_FOUND (127) when a function it imports is
** missing, ERROR_BAD_EXE_FORMAT (193) when it is no loadable library,
** ERROR_ACCESS_DENIED (5) when it cannot be read, ERROR_INVALID_PARAMETER
** (87) for a null name, a file handle or an unsupported flag. */
HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags);
HMODULE LoadLibraryA(LPCSTR name);

/* The address of the function or variable that the library itself exports
** under the name (not one of the libraries it uses); null with
** ERROR_PROC_NOT_FOUND (127), or ERROR_MOD_NOT_FOUND (126) for a handle that
** is no loaded library. Ordinals are not supported (127). */
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

/* The handle of a library this process has loaded (LoadLibraryA), without
** loading it again or counting a load; null names the program itself, whose
** exported functions GetProcAddress then finds. Null with
** ERROR_MOD_NOT_FOUND for a library that is not loaded. */
HMODULE GetModuleHandleA(LPCSTR name);

/* Releases one load of the library; TRUE, or FALSE with ERROR_MOD_NOT_FOUND
** for a handle that is no loaded library. */
BOOL FreeLibrary(HMODULE module);

/* With FORMAT_MESSAGE_FROM_SYSTEM: the system's text for the code (ending in
** "\r\n") into buffer (size bytes); the number of characters stored without
** the terminating NUL. 0 with ERROR_MR_MID_NOT_FOUND (317) for a code without
** text, ERROR_INSUFFICIENT_BUFFER (122) when the text does not fit,
** ERROR_INVALID_PARAMETER (87) for other sources, FORMAT_MESSAGE_ALLOCATE_BUFFER,
** or a text with inserts when FORMAT_MESSAGE_IGNORE_INSERTS is not given.
** Every language gives the same texts. */
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id,
                     LPSTR buffer, DWORD size, va_list *arguments);

} /* extern "C" */

/* Stand-in internals, also for code that must find a library's file: the
** host file that LoadLibraryExA opens for the name. False when out (outsz
** bytes) is too small. */
bool plat_module_path(const char *name, char *out, size_t outsz);

#endif
