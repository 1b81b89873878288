/*
** Services of the stand-in: the service table is the registry stand-in's
** HKLM\SYSTEM\CurrentControlSet\Services\NAME, whose ImagePath value is the
** command line that runs the service. StartServiceA runs it as a real child
** in a process group of its own; the service counts as running while that
** process lives, which a volatile key (State under the service's key, with
** the process id and its start time) records, so that it is known to every
** process and forgotten at a reboot.
*/
#ifndef PLATFORM_WIN_SERVICE_H
#define PLATFORM_WIN_SERVICE_H

#include "platform/win_base.h"

typedef HANDLE SC_HANDLE;

typedef struct _SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;
static_assert(sizeof(SERVICE_STATUS) == 28, "SERVICE_STATUS size");

#define SC_MANAGER_ALL_ACCESS 0xF003Fu
#define SERVICE_ALL_ACCESS 0xF01FFu
#define SERVICE_WIN32_OWN_PROCESS 0x10u
#define SERVICE_STOPPED 1u
#define SERVICE_RUNNING 4u

extern "C" {
/* The service manager of this machine (machine null or empty); another
** machine cannot be reached (RPC_S_SERVER_UNAVAILABLE, 1722). */
SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access);
/* A service of the table; null with ERROR_SERVICE_DOES_NOT_EXIST (1060)
** when it has no key or no ImagePath. */
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access);
/* SERVICE_RUNNING while its process lives, else SERVICE_STOPPED. */
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
/* Runs ImagePath with the arguments appended; FALSE with
** ERROR_SERVICE_ALREADY_RUNNING (1056) while it runs, or the start's
** error. */
BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR *argv);
BOOL CloseServiceHandle(SC_HANDLE handle);
}

#endif
