/*
** Stand-in for the Windows directory services the system calls: directory
** search (FindFirstFileA / FindNextFileA / FindClose), creating, removing and
** moving directories and files, and the stream opener that the engine uses
** for its text files (path separators converted, exact creation permission,
** optionally refusing a symbolic link at the last component).
*/
#ifndef PLATFORM_WIN_DIR_H
#define PLATFORM_WIN_DIR_H

#include <cstdio>

#include "platform/win_base.h"

#ifndef FILE_ATTRIBUTE_READONLY
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#endif
#ifndef FILE_ATTRIBUTE_HIDDEN
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#endif
#ifndef FILE_ATTRIBUTE_DIRECTORY
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#endif
#ifndef FILE_ATTRIBUTE_ARCHIVE
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#endif
#ifndef FILE_ATTRIBUTE_NORMAL
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#endif
#ifndef FILE_ATTRIBUTE_REPARSE_POINT
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#endif
/* Open the link itself rather than what it points to. */
#ifndef FILE_FLAG_OPEN_REPARSE_POINT
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#endif

typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

static_assert(sizeof(WIN32_FIND_DATAA) == 320, "WIN32_FIND_DATAA size");
static_assert(offsetof(WIN32_FIND_DATAA, nFileSizeHigh) == 28, "WIN32_FIND_DATAA.nFileSizeHigh");
static_assert(offsetof(WIN32_FIND_DATAA, cFileName) == 44, "WIN32_FIND_DATAA.cFileName");

extern "C" {
/* Starts a search of one directory for names matching the last component of
** pattern ('*' and '?', case-insensitive). Returns a search handle and the
** first entry ("." and ".." included, names in a stable case-insensitive
** order), or INVALID_HANDLE_VALUE with ERROR_PATH_NOT_FOUND (no such
** directory) or ERROR_FILE_NOT_FOUND (nothing matches). */
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
/* Next entry of a search; FALSE with ERROR_NO_MORE_FILES at the end. */
BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data);
/* Ends a search; FALSE with ERROR_INVALID_HANDLE for anything else. */
BOOL FindClose(HANDLE search);

/* Creates a directory; FALSE with ERROR_ALREADY_EXISTS when the name is
** taken, ERROR_PATH_NOT_FOUND when its parent is missing. */
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES sa);
/* Removes an empty directory (or a symbolic link to one); FALSE with
** ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY (not a directory) and the like. */
BOOL RemoveDirectoryA(LPCSTR path);
/* Moves a file or directory; FALSE with ERROR_ALREADY_EXISTS when the new
** name is taken. A file moves across file systems by copy and delete. */
BOOL MoveFileA(LPCSTR from, LPCSTR to);
/* MoveFileA with flags: MOVEFILE_REPLACE_EXISTING replaces an existing file
** (not a directory) in one step, atomic within one volume. Other flags:
** ERROR_INVALID_PARAMETER. */
#define MOVEFILE_REPLACE_EXISTING 0x1
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
}

/* Flags of plat_fopen_ex besides FILE_FLAG_OPEN_REPARSE_POINT. */
#define PLAT_FOPEN_PRIVATE 0x00000001u /* a new file gets owner-only access */

/*
** Opens a standard I/O stream ("r", "w", "a", with '+', 'b' or 't') on a path
** in either separator style. A file that the call creates gets exactly the
** permission bits perm (0600 with PLAT_FOPEN_PRIVATE), whatever the process's
** file-creation mask. With FILE_FLAG_OPEN_REPARSE_POINT a symbolic link at
** the last component is refused (ERROR_CANT_RESOLVE_FILENAME), and so is
** anything but a regular file (ERROR_ACCESS_DENIED). Returns null with the
** last error set on failure.
*/
FILE *plat_fopen_ex(const char *path, const char *mode, DWORD flags, unsigned perm);

#endif
