/*
** Stand-in for window stations and desktops: the interactive window station
** "WinSta0" and its desktop "Default" as objects with security descriptors
** (names without case), the process's window station and each thread's
** desktop. No windows are shown here, so the objects carry only what the
** system asks of them: handles, names and their access lists. The access
** lists are kept where the stand-in keeps its state, in
** <platform root>/desktop/ ("winsta0.acl", "winsta0!default.acl"), so that
** every process of the platform root sees one list per object, as every
** process of a session does. Access is not checked against them.
*/
#ifndef PLATFORM_WIN_DESKTOP_H
#define PLATFORM_WIN_DESKTOP_H

#include "platform/win_base.h"
#include "platform/win_security.h"

typedef HANDLE HWINSTA;
typedef HANDLE HDESK;

/* Rights of window stations and desktops. */
#define WINSTA_ALL_ACCESS 0x0000037Fu
#define DESKTOP_ALL_ACCESS 0x000001FFu
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000u
#endif

/* GetUserObjectInformationA. */
#define UOI_FLAGS 1
#define UOI_NAME 2
#define UOI_TYPE 3

extern "C" {
/* The process's window station: WinSta0 until SetProcessWindowStation
** names another handle. The handle is the process's; it is not closed. */
HWINSTA GetProcessWindowStation(void);
/* Makes station (a window-station handle) the process's; the one before is
** left open. ERROR_INVALID_HANDLE for another handle. */
BOOL SetProcessWindowStation(HWINSTA station);
/* A new handle of the window station (only "WinSta0" exists:
** ERROR_FILE_NOT_FOUND otherwise). */
HWINSTA OpenWindowStationA(LPCSTR name, BOOL inherit, ACCESS_MASK access);
/* ERROR_BUSY for the process's own window station (the platform refuses
** it too). */
BOOL CloseWindowStation(HWINSTA station);

/* The desktop of the thread with that id: Default of WinSta0 until the
** thread calls SetThreadDesktop. Null with ERROR_INVALID_PARAMETER for an id
** that is not one of this process's running threads. */
HDESK GetThreadDesktop(DWORD thread_id);
/* Makes desk the calling thread's desktop. */
BOOL SetThreadDesktop(HDESK desk);
/* A new handle of a desktop of the process's window station (only "Default"
** exists: ERROR_FILE_NOT_FOUND otherwise). */
HDESK OpenDesktopA(LPCSTR name, DWORD flags, BOOL inherit, ACCESS_MASK access);
/* ERROR_BUSY while a thread of the process uses the handle as its desktop,
** or for the desktop the process started with. */
BOOL CloseDesktop(HDESK desk);

/*
** The object's security descriptor (self-relative): owner LocalSystem,
** group BUILTIN\Administrators, and its access list, as *info asks. Too
** small: ERROR_INSUFFICIENT_BUFFER with *needed set. The list of an object
** nobody changed allows LocalSystem and BUILTIN\Administrators all its
** rights. ERROR_PRIVILEGE_NOT_HELD for the system list; ERROR_INVALID_ACL
** when the kept list is damaged.
*/
BOOL GetUserObjectSecurity(HANDLE obj, SECURITY_INFORMATION *info, PSECURITY_DESCRIPTOR sd, DWORD len,
                           LPDWORD needed);
/* Replaces the object's access list (DACL_SECURITY_INFORMATION only, else
** ERROR_NOT_SUPPORTED; the descriptor must carry a valid list, else
** ERROR_INVALID_SECURITY_DESCR or ERROR_INVALID_ACL). The change is one
** atomic replacement of the kept list; a read-modify-write of several
** processes is not serialised, as on the platform. */
BOOL SetUserObjectSecurity(HANDLE obj, SECURITY_INFORMATION *info, PSECURITY_DESCRIPTOR sd);
/* UOI_NAME ("WinSta0", "Default") or UOI_TYPE ("WindowStation", "Desktop")
** with its terminator; too small: ERROR_INSUFFICIENT_BUFFER, *needed set. */
BOOL GetUserObjectInformationA(HANDLE obj, int index, PVOID info, DWORD len, LPDWORD needed);
}

#endif
