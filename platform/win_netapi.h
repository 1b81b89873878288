/*
** Stand-in for the Windows network-management calls the security layer
** makes: server information, the domain-controller look-up, a user's groups
** and a group's members, answered from the host's group database. This
** machine is a stand-alone server, not a domain controller; no other machine
** can be reached. Names are wide, as on the platform; the stand-in's code
** page turns each byte into one wide character and back.
*/
#ifndef PLATFORM_WIN_NETAPI_H
#define PLATFORM_WIN_NETAPI_H

#include "platform/win_base.h"
#include "platform/win_security.h"

typedef char16_t WCHAR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef DWORD NET_API_STATUS;
typedef DWORD_PTR *PDWORD_PTR;

#define NERR_Success 0
#define MAX_PREFERRED_LENGTH ((DWORD)-1)
#define LG_INCLUDE_INDIRECT 0x0001u

#define PLATFORM_ID_NT 500
#define SV_TYPE_WORKSTATION 0x00000001u
#define SV_TYPE_SERVER 0x00000002u
#define SV_TYPE_DOMAIN_CTRL 0x00000008u
#define SV_TYPE_DOMAIN_BAKCTRL 0x00000010u
#define SV_TYPE_NT 0x00001000u

typedef struct _SERVER_INFO_101 {
    DWORD sv101_platform_id;
    LPWSTR sv101_name;
    DWORD sv101_version_major;
    DWORD sv101_version_minor;
    DWORD sv101_type;
    LPWSTR sv101_comment;
} SERVER_INFO_101, *PSERVER_INFO_101, *LPSERVER_INFO_101;

typedef struct _GROUP_USERS_INFO_0 {
    LPWSTR grui0_name;
} GROUP_USERS_INFO_0, *PGROUP_USERS_INFO_0, *LPGROUP_USERS_INFO_0;

typedef struct _LOCALGROUP_USERS_INFO_0 {
    LPWSTR lgrui0_name;
} LOCALGROUP_USERS_INFO_0, *PLOCALGROUP_USERS_INFO_0, *LPLOCALGROUP_USERS_INFO_0;

typedef struct _LOCALGROUP_MEMBERS_INFO_1 {
    PSID lgrmi1_sid;
    SID_NAME_USE lgrmi1_sidusage;
    LPWSTR lgrmi1_name;
} LOCALGROUP_MEMBERS_INFO_1, *PLOCALGROUP_MEMBERS_INFO_1, *LPLOCALGROUP_MEMBERS_INFO_1;

extern "C" {
/*
** Every call takes a server name: null, "" or this machine (with or
** without "\\"); any other gives ERROR_BAD_NETPATH. Lists come in one
** buffer freed with NetApiBufferFree. prefmaxlen bounds the bytes returned
** (MAX_PREFERRED_LENGTH: no bound); when not every entry fits, the entries
** that do are returned with ERROR_MORE_DATA, *entries < *total.
*/
/* Level 101 (100 also): platform 500, version 10.0, a workstation and server
** that is no domain controller. */
NET_API_STATUS NetServerGetInfo(LPCWSTR server, DWORD level, LPBYTE *buf);
/* There is no domain here: NERR_DCNotFound. */
NET_API_STATUS NetGetAnyDCName(LPCWSTR server, LPCWSTR domain, LPBYTE *buf);
/* The user's groups (level 0, LOCALGROUP_USERS_INFO_0): primary group first,
** then the group database's; NERR_UserNotFound for an unknown user. */
NET_API_STATUS NetUserGetLocalGroups(LPCWSTR server, LPCWSTR user, DWORD level, DWORD flags,
                                     LPBYTE *buf, DWORD prefmaxlen, LPDWORD entries,
                                     LPDWORD total);
/* The same groups as GROUP_USERS_INFO_0 (level 0). */
NET_API_STATUS NetUserGetGroups(LPCWSTR server, LPCWSTR user, DWORD level, LPBYTE *buf,
                                DWORD prefmaxlen, LPDWORD entries, LPDWORD total);
/* A group's users (level 0, GROUP_USERS_INFO_0); NERR_GroupNotFound. resume
** (may be null) holds the index to go on from, 0 at the start and once
** everything was returned. */
NET_API_STATUS NetGroupGetUsers(LPCWSTR server, LPCWSTR group, DWORD level, LPBYTE *buf,
                                DWORD prefmaxlen, LPDWORD entries, LPDWORD total,
                                PDWORD_PTR resume);
/* A local group's members (level 1, LOCALGROUP_MEMBERS_INFO_1);
** ERROR_NO_SUCH_ALIAS for an unknown group. */
NET_API_STATUS NetLocalGroupGetMembers(LPCWSTR server, LPCWSTR group, DWORD level, LPBYTE *buf,
                                       DWORD prefmaxlen, LPDWORD entries, LPDWORD total,
                                       PDWORD_PTR resume);
NET_API_STATUS NetApiBufferFree(LPVOID buf);
}

#endif
