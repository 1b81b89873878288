/*
** File handles of the stand-in: CreateFileA and the calls that read, write,
** move, size, flush, describe and delete files through a HANDLE, the
** standard handles, and the OVERLAPPED record of asynchronous I/O. Handles
** are descriptor objects of the handle table (PlatFdObject), so ReadFile and
** WriteFile serve pipe ends made elsewhere as well as files.
*/
#ifndef PLATFORM_WIN_FILE_H
#define PLATFORM_WIN_FILE_H

#include "platform/win_base.h"

/* Desired access. */
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

/* Specific data rights; FILE_APPEND_DATA without a write right opens the
** file for appending: every write lands at its current end. */
#ifndef FILE_READ_DATA
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#endif
/* Share mode. */
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

/* Creation disposition. */
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

/* Attributes. */
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

/* Flags. */
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

/* SetFilePointer. */
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

/* GetStdHandle. */
#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

/* LockFileEx flags. */
#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001u
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002u
/* Status kept in OVERLAPPED.Internal while an operation is in progress. */
#define STATUS_PENDING 0x00000103u

/*
** The record of an asynchronous operation, laid out as on the 64-bit
** platform (the offset pair shares its place with a pointer there, which the
** system never uses). Internal holds the state: 0 when done, STATUS_PENDING
** while in progress, else the Win32 error it ended with; InternalHigh holds
** the count done.
*/
typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

static_assert(sizeof(OVERLAPPED) == 32, "OVERLAPPED size");
static_assert(offsetof(OVERLAPPED, Offset) == 16, "OVERLAPPED.Offset");
static_assert(offsetof(OVERLAPPED, OffsetHigh) == 20, "OVERLAPPED.OffsetHigh");
static_assert(offsetof(OVERLAPPED, hEvent) == 24, "OVERLAPPED.hEvent");

typedef struct _BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 52, "BY_HANDLE_FILE_INFORMATION size");
static_assert(offsetof(BY_HANDLE_FILE_INFORMATION, ftLastWriteTime) == 20,
              "BY_HANDLE_FILE_INFORMATION.ftLastWriteTime");
static_assert(offsetof(BY_HANDLE_FILE_INFORMATION, nFileSizeHigh) == 32,
              "BY_HANDLE_FILE_INFORMATION.nFileSizeHigh");

extern "C" {
/* Opens or creates a file or (with FILE_FLAG_BACKUP_SEMANTICS) a directory.
** Returns the handle, or INVALID_HANDLE_VALUE with the last error set:
** 2/3 missing file/directory, 5 access (also a read-only file opened for
** writing, a directory without backup semantics, a raw device), 32 sharing,
** 80 CREATE_NEW on an existing file, 87 bad arguments. On success the last
** error is 183 when OPEN_ALWAYS or CREATE_ALWAYS found the file, else 0. */
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                   DWORD disposition, DWORD flags_attrs, HANDLE tmpl);

/* Reads up to n bytes. With ov, reads at ov's offset on a file, or goes
** pending (FALSE, ERROR_IO_PENDING) on an overlapped pipe with no data.
** End of file: TRUE with 0, except FALSE/ERROR_HANDLE_EOF with ov and
** FALSE/ERROR_BROKEN_PIPE on a pipe whose writers are gone. */
BOOL ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD done, LPOVERLAPPED ov);
/* Writes up to n bytes; ov as for ReadFile (pending when a pipe is full). */
BOOL WriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD done, LPOVERLAPPED ov);
/* Completes or reports an operation that went pending; with wait FALSE an
** operation still in progress gives FALSE and ERROR_IO_INCOMPLETE. */
BOOL GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD done, BOOL wait);

/* Moves the file pointer. With high null the distance is a signed 32-bit
** value and the position must stay below 4 GiB; otherwise *high carries the
** upper half in and out. Returns the low half of the new position, or
** INVALID_SET_FILE_POINTER with the last error set (131 for a negative
** position). Success leaves the last error as it was: a caller that can get
** a low half of all ones must clear the error first. */
DWORD SetFilePointer(HANDLE h, LONG dist, PLONG high, DWORD method);
/* Cuts or extends the file to the current position. */
BOOL SetEndOfFile(HANDLE h);
/* Writes the file's data and metadata to the device. */
BOOL FlushFileBuffers(HANDLE h);
/* Describes the open file; the creation time is the birth time where the
** file system keeps one, else the change time. */
BOOL GetFileInformationByHandle(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info);
/* The process's standard handles; null when the stream is not open,
** INVALID_HANDLE_VALUE (ERROR_INVALID_HANDLE) for another argument. */
HANDLE GetStdHandle(DWORD which);
/* FILE_ATTRIBUTE_READONLY takes every write permission away; any other value
** gives the owner write permission back. Other attributes are not kept. */
BOOL SetFileAttributesA(LPCSTR name, DWORD attrs);
/* Deletes a file; a read-only file or a directory gives ERROR_ACCESS_DENIED. */
BOOL DeleteFileA(LPCSTR name);

/*
** Byte-range locks. A lock belongs to the handle that took it, so two
** handles of one file exclude each other also within one process and
** between threads, as on the platform (open-file-description locks on the
** host). A range that reaches past the largest host offset (the usual
** "whole file" length 0xFFFFFFFF:0xFFFFFFFF) covers everything from its
** start. LockFile never waits: ERROR_LOCK_VIOLATION while another handle
** holds an overlapping lock. LockFileEx takes its offset from ov (required)
** and waits unless LOCKFILE_FAIL_IMMEDIATELY; without
** LOCKFILE_EXCLUSIVE_LOCK the lock is shared. Locks are advisory here:
** writes through other handles are not refused. Closing the handle releases
** its locks.
*/
BOOL LockFile(HANDLE h, DWORD off_lo, DWORD off_hi, DWORD len_lo, DWORD len_hi);
BOOL UnlockFile(HANDLE h, DWORD off_lo, DWORD off_hi, DWORD len_lo, DWORD len_hi);
BOOL LockFileEx(HANDLE h, DWORD flags, DWORD reserved, DWORD len_lo, DWORD len_hi, LPOVERLAPPED ov);
BOOL UnlockFileEx(HANDLE h, DWORD reserved, DWORD len_lo, DWORD len_hi, LPOVERLAPPED ov);
/* The directory for temporary files, with a separator at its end: TMP,
** TEMP or TMPDIR when set, else "/tmp/". Returns its length, or the size
** needed (terminator included) when n is too small. */
DWORD GetTempPathA(DWORD n, LPSTR buf);
/* The process's working directory (host form, no separator at its end but
** for the root). Returns its length, or the size needed (terminator
** included) when n is too small; 0 with the last error set when it cannot be
** read (a directory removed under the process). */
DWORD GetCurrentDirectoryA(DWORD n, LPSTR buf);
/* The run-time library's file-creation mask (0x100 read, 0x80 write bits);
** returns the previous mask. */
int _umask(int mask);
}

#endif
