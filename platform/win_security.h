/*
** Stand-in for the Windows security interfaces the system calls: the
** computer and user names, security identifiers (SIDs) and account look-ups,
** process and thread tokens with their groups and privileges, logon and
** impersonation, and the access lists of files. Accounts are the host's
** users and groups; docs/security-layer.md gives the SID encoding and how
** an access list maps onto a file's owner, group and mode bits.
*/
#ifndef PLATFORM_WIN_SECURITY_H
#define PLATFORM_WIN_SECURITY_H

#include <string>
#include <utility>
#include <vector>

/* The host's own getuid, seteuid, setpwent and their kin are declared here,
** before the OS layer maps the system's names of these calls onto its own
** functions with macros (oslib/nt_security.h): a host header read after
** those macros would declare the host's functions a second time under the
** OS layer's names. */
#include <pwd.h>
#include <unistd.h>

#include "platform/win_base.h"
#include "platform/win_file.h"

typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK *PACCESS_MASK;
typedef DWORD SECURITY_INFORMATION;
typedef void *PSID;
typedef void *PSECURITY_DESCRIPTOR;
typedef WORD SECURITY_DESCRIPTOR_CONTROL;
typedef BOOL *PBOOL;

/* Longest names the stand-in hands out (the platform's NetBIOS limit). */
#define MAX_COMPUTERNAME_LENGTH 15
#define UNLEN 256

/* ---- SIDs ---- */

typedef struct _SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

/* The binary form: revision 1, the count of sub-authorities, the 48-bit
** big-endian authority, then the sub-authorities (native order). */
typedef struct _SID {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[1];
} SID;
static_assert(sizeof(SID) == 12, "SID header and one sub-authority");
static_assert(offsetof(SID, SubAuthority) == 8, "SID.SubAuthority");

#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15
#define SECURITY_MAX_SID_SIZE 68

#define SECURITY_NULL_SID_AUTHORITY {{0, 0, 0, 0, 0, 0}}
#define SECURITY_WORLD_SID_AUTHORITY {{0, 0, 0, 0, 0, 1}}
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_WORLD_RID 0x00000000u
#define SECURITY_LOGON_IDS_RID 0x00000005u
#define SECURITY_LOCAL_SYSTEM_RID 0x00000012u
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020u
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220u

typedef enum _SID_NAME_USE {
    SidTypeUser = 1,
    SidTypeGroup,
    SidTypeDomain,
    SidTypeAlias,
    SidTypeWellKnownGroup,
    SidTypeDeletedAccount,
    SidTypeInvalid,
    SidTypeUnknown,
    SidTypeComputer,
    SidTypeLabel
} SID_NAME_USE, *PSID_NAME_USE;

typedef struct _SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
} SID_AND_ATTRIBUTES, *PSID_AND_ATTRIBUTES;

/* Attributes of a token's groups. */
#define SE_GROUP_MANDATORY 0x00000001u
#define SE_GROUP_ENABLED_BY_DEFAULT 0x00000002u
#define SE_GROUP_ENABLED 0x00000004u
#define SE_GROUP_OWNER 0x00000008u
#define SE_GROUP_LOGON_ID 0xC0000000u

/* ---- tokens ---- */

typedef struct _LUID {
    DWORD LowPart;
    LONG HighPart;
} LUID, *PLUID;

typedef struct _LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
} LUID_AND_ATTRIBUTES, *PLUID_AND_ATTRIBUTES;
static_assert(sizeof(LUID_AND_ATTRIBUTES) == 12, "LUID_AND_ATTRIBUTES size");

#define ANYSIZE_ARRAY 1

typedef struct _TOKEN_USER {
    SID_AND_ATTRIBUTES User;
} TOKEN_USER, *PTOKEN_USER;

typedef struct _TOKEN_GROUPS {
    DWORD GroupCount;
    SID_AND_ATTRIBUTES Groups[ANYSIZE_ARRAY];
} TOKEN_GROUPS, *PTOKEN_GROUPS;

typedef struct _TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[ANYSIZE_ARRAY];
} TOKEN_PRIVILEGES, *PTOKEN_PRIVILEGES;
static_assert(sizeof(TOKEN_PRIVILEGES) == 16, "TOKEN_PRIVILEGES size");

typedef enum _TOKEN_INFORMATION_CLASS {
    TokenUser = 1,
    TokenGroups,
    TokenPrivileges,
    TokenOwner,
    TokenPrimaryGroup
} TOKEN_INFORMATION_CLASS;

/* Standard access rights (shared with the other object kinds). */
#ifndef DELETE
#define DELETE 0x00010000u
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000u
#endif
#ifndef WRITE_DAC
#define WRITE_DAC 0x00040000u
#endif
#ifndef WRITE_OWNER
#define WRITE_OWNER 0x00080000u
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_EXECUTE READ_CONTROL

#define TOKEN_ASSIGN_PRIMARY 0x0001u
#define TOKEN_DUPLICATE 0x0002u
#define TOKEN_IMPERSONATE 0x0004u
#define TOKEN_QUERY 0x0008u
#define TOKEN_QUERY_SOURCE 0x0010u
#define TOKEN_ADJUST_PRIVILEGES 0x0020u
#define TOKEN_ADJUST_GROUPS 0x0040u
#define TOKEN_ADJUST_DEFAULT 0x0080u
#define TOKEN_ADJUST_SESSIONID 0x0100u
#define TOKEN_READ (STANDARD_RIGHTS_READ | TOKEN_QUERY)
#define TOKEN_ALL_ACCESS 0x000F01FFu

#define SE_PRIVILEGE_ENABLED_BY_DEFAULT 0x00000001u
#define SE_PRIVILEGE_ENABLED 0x00000002u
#define SE_PRIVILEGE_REMOVED 0x00000004u

#define SE_DEBUG_NAME "SeDebugPrivilege"
#define SE_SECURITY_NAME "SeSecurityPrivilege"
#define SE_BACKUP_NAME "SeBackupPrivilege"
#define SE_RESTORE_NAME "SeRestorePrivilege"
#define SE_TCB_NAME "SeTcbPrivilege"

/* LogonUserA. */
#define LOGON32_LOGON_INTERACTIVE 2
#define LOGON32_LOGON_NETWORK 3
#define LOGON32_LOGON_BATCH 4
#define LOGON32_LOGON_SERVICE 5
#define LOGON32_PROVIDER_DEFAULT 0

/* ---- access lists ---- */

typedef struct _ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
} ACL, *PACL;
static_assert(sizeof(ACL) == 8, "ACL header size");

typedef struct _ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
} ACE_HEADER, *PACE_HEADER;

typedef struct _ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    ACCESS_MASK Mask;
    DWORD SidStart;
} ACCESS_ALLOWED_ACE, *PACCESS_ALLOWED_ACE;
typedef ACCESS_ALLOWED_ACE ACCESS_DENIED_ACE;
typedef ACCESS_DENIED_ACE *PACCESS_DENIED_ACE;
static_assert(sizeof(ACCESS_ALLOWED_ACE) == 12, "ACE size");
static_assert(offsetof(ACCESS_ALLOWED_ACE, SidStart) == 8, "ACE.SidStart");

#define ACL_REVISION 2
#define ACCESS_ALLOWED_ACE_TYPE 0x0
#define ACCESS_DENIED_ACE_TYPE 0x1

/* Inheritance flags of an entry (AceFlags). */
#define OBJECT_INHERIT_ACE 0x01u
#define CONTAINER_INHERIT_ACE 0x02u
#define NO_PROPAGATE_INHERIT_ACE 0x04u
#define INHERIT_ONLY_ACE 0x08u
#define INHERITED_ACE 0x10u
#define VALID_INHERIT_FLAGS 0x1Fu

#ifndef MAXDWORD
#define MAXDWORD 0xFFFFFFFFu
#endif

typedef enum _ACL_INFORMATION_CLASS { AclRevisionInformation = 1, AclSizeInformation } ACL_INFORMATION_CLASS;
typedef struct _ACL_SIZE_INFORMATION {
    DWORD AceCount;
    DWORD AclBytesInUse;
    DWORD AclBytesFree;
} ACL_SIZE_INFORMATION, *PACL_SIZE_INFORMATION;

/* Absolute form (pointers); GetFileSecurityA returns the self-relative form
** (offsets from the descriptor's start). */
typedef struct _SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
} SECURITY_DESCRIPTOR, *PISECURITY_DESCRIPTOR;

typedef struct _SECURITY_DESCRIPTOR_RELATIVE {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    DWORD Owner;
    DWORD Group;
    DWORD Sacl;
    DWORD Dacl;
} SECURITY_DESCRIPTOR_RELATIVE;
static_assert(sizeof(SECURITY_DESCRIPTOR_RELATIVE) == 20, "self-relative descriptor size");

#define SECURITY_DESCRIPTOR_REVISION 1
#define SECURITY_DESCRIPTOR_MIN_LENGTH (sizeof(SECURITY_DESCRIPTOR))
#define SE_OWNER_DEFAULTED 0x0001u
#define SE_GROUP_DEFAULTED 0x0002u
#define SE_DACL_PRESENT 0x0004u
#define SE_DACL_DEFAULTED 0x0008u
#define SE_SELF_RELATIVE 0x8000u

#define OWNER_SECURITY_INFORMATION 0x00000001u
#define GROUP_SECURITY_INFORMATION 0x00000002u
#define DACL_SECURITY_INFORMATION 0x00000004u
#define SACL_SECURITY_INFORMATION 0x00000008u

/* Specific rights of files, and the generic rights mapped onto them. */
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_EA 0x0008u
#define FILE_WRITE_EA 0x0010u
#define FILE_EXECUTE 0x0020u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u
#define FILE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FFu)
#define FILE_GENERIC_READ \
    (STANDARD_RIGHTS_READ | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE)
#define FILE_GENERIC_WRITE                                                                    \
    (STANDARD_RIGHTS_WRITE | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA |        \
     FILE_APPEND_DATA | SYNCHRONIZE)
#define FILE_GENERIC_EXECUTE \
    (STANDARD_RIGHTS_EXECUTE | FILE_READ_ATTRIBUTES | FILE_EXECUTE | SYNCHRONIZE)

/* Trustees of GetEffectiveRightsFromAclA. */
typedef enum _MULTIPLE_TRUSTEE_OPERATION { NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_IMPERSONATE } MULTIPLE_TRUSTEE_OPERATION;
typedef enum _TRUSTEE_FORM { TRUSTEE_IS_SID, TRUSTEE_IS_NAME, TRUSTEE_BAD_FORM } TRUSTEE_FORM;
typedef enum _TRUSTEE_TYPE {
    TRUSTEE_IS_UNKNOWN,
    TRUSTEE_IS_USER,
    TRUSTEE_IS_GROUP,
    TRUSTEE_IS_DOMAIN,
    TRUSTEE_IS_ALIAS,
    TRUSTEE_IS_WELL_KNOWN_GROUP
} TRUSTEE_TYPE;
typedef struct _TRUSTEE_A {
    struct _TRUSTEE_A *pMultipleTrustee;
    MULTIPLE_TRUSTEE_OPERATION MultipleTrusteeOperation;
    TRUSTEE_FORM TrusteeForm;
    TRUSTEE_TYPE TrusteeType;
    LPSTR ptstrName; /* the name, or the PSID for TRUSTEE_IS_SID */
} TRUSTEE_A, *PTRUSTEE_A;

extern "C" {
/* ---- names ---- */

/* This machine's name: the host name up to its first '.', in capitals, at
** most MAX_COMPUTERNAME_LENGTH characters. *size: the buffer's size in
** characters on entry, the length stored (without the NUL) on return; a
** buffer that is too small gives ERROR_BUFFER_OVERFLOW and the size needed
** (with the NUL). */
BOOL GetComputerNameA(LPSTR buf, LPDWORD size);
/* The account name of the calling thread's identity (its impersonation
** token, else the process's). *size counts the NUL both ways; too small:
** ERROR_INSUFFICIENT_BUFFER with the size needed. */
BOOL GetUserNameA(LPSTR buf, LPDWORD size);

/* ---- SIDs ---- */

/* Allocates a SID of count (1..8) sub-authorities; freed with FreeSid. */
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY auth, BYTE count, DWORD s0, DWORD s1,
                              DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7,
                              PSID *sid);
PVOID FreeSid(PSID sid);
BOOL IsValidSid(PSID sid);
/* Length in bytes of a valid SID (8 + 4 per sub-authority). */
DWORD GetLengthSid(PSID sid);
BOOL EqualSid(PSID a, PSID b);
BOOL CopySid(DWORD len, PSID dst, PSID src);
typedef unsigned char *PUCHAR;
/* Where the SID's count of sub-authorities, and its sub-authority i, are
** kept. The SID is not checked (as on the platform): the caller passes a
** valid one and an index below its count. */
PUCHAR GetSidSubAuthorityCount(PSID sid);
PDWORD GetSidSubAuthority(PSID sid, DWORD i);

/*
** Account look-ups. system: null, "" or this machine's name (with or
** without leading backslashes); any other machine cannot be reached
** (RPC_S_SERVER_UNAVAILABLE). A name is "user", "group", or "DOMAIN\name"
** with DOMAIN this machine, "BUILTIN" or "NT AUTHORITY". Sizes: cb_sid in
** bytes, cch_* in characters with the NUL on entry and without it on
** success; a buffer that is too small gives ERROR_INSUFFICIENT_BUFFER with
** every size set to what is needed. Unknown accounts: ERROR_NONE_MAPPED.
*/
BOOL LookupAccountNameA(LPCSTR system, LPCSTR name, PSID sid, LPDWORD cb_sid, LPSTR domain,
                        LPDWORD cch_domain, PSID_NAME_USE use);
BOOL LookupAccountSidA(LPCSTR system, PSID sid, LPSTR name, LPDWORD cch_name, LPSTR domain,
                       LPDWORD cch_domain, PSID_NAME_USE use);

/* ---- tokens ---- */

/* Pseudo handles of the calling process and thread; closing them does
** nothing. */
HANDLE GetCurrentProcess(void);
HANDLE GetCurrentThread(void);

/* The process's token with the access asked for (closed with CloseHandle).
** It carries the process's effective user, its groups (primary and
** supplementary), and, for uid 0, the privileges. */
BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token);
/* The calling thread's impersonation token; ERROR_NO_TOKEN when the thread
** does not impersonate. */
BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL open_as_self, PHANDLE token);
/* TokenUser, TokenGroups, TokenPrivileges or TokenPrimaryGroup into buf
** (SIDs stored behind the record in the same buffer); too small:
** ERROR_INSUFFICIENT_BUFFER with *ret the size needed. Needs TOKEN_QUERY. */
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls, LPVOID buf, DWORD len,
                         PDWORD ret);
/* *is_member: the SID is the token's user or one of its enabled groups.
** token null: the calling thread's impersonation token, else the
** process's. */
BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL is_member);

/* Privilege names and their platform LUIDs; ERROR_NO_SUCH_PRIVILEGE for an
** unknown name. */
BOOL LookupPrivilegeValueA(LPCSTR system, LPCSTR name, PLUID luid);
/*
** Enables (SE_PRIVILEGE_ENABLED) or disables (attributes 0) each listed
** privilege that the token holds. Returns TRUE once the call itself is
** valid; the last error is then ERROR_SUCCESS, or ERROR_NOT_ALL_ASSIGNED when
** the token lacks one of them. prev (may be null) receives the earlier
** state of the privileges that changed. Needs TOKEN_ADJUST_PRIVILEGES.
*/
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, PTOKEN_PRIVILEGES state, DWORD len,
                           PTOKEN_PRIVILEGES prev, PDWORD ret);

/*
** Logs a host user on and returns a token for that user (primary group and
** group-database groups). With no password store, a logon is granted only
** where the host would let this process take the identity anyway: the
** caller runs as uid 0, or the account is the caller's own. Everything else,
** an unknown account or another domain fails with ERROR_LOGON_FAILURE; a
** null password too. The password is not checked.
*/
BOOL LogonUserA(LPCSTR user, LPCSTR domain, LPCSTR password, DWORD type, DWORD provider,
                PHANDLE token);
/* The calling thread acts as the token's user until RevertToSelf; the
** identity is the stand-in's (GetUserNameA, OpenThreadToken,
** CheckTokenMembership), the host credentials of the thread are unchanged. */
BOOL ImpersonateLoggedOnUser(HANDLE token);
BOOL RevertToSelf(void);

/* ---- access lists ---- */

BOOL InitializeAcl(PACL acl, DWORD len, DWORD revision);
/* Appends an entry; ERROR_ALLOTTED_SPACE_EXCEEDED when the list is full. */
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid);
BOOL AddAccessDeniedAce(PACL acl, DWORD revision, DWORD mask, PSID sid);
/* An allow entry with inheritance flags (VALID_INHERIT_FLAGS, else
** ERROR_INVALID_FLAGS). */
BOOL AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid);
/* Inserts len bytes of whole entries before entry start (MAXDWORD: at the
** end); ERROR_INSUFFICIENT_BUFFER when the list has no room for them. */
BOOL AddAce(PACL acl, DWORD revision, DWORD start, LPVOID list, DWORD len);
/* AclSizeInformation only: entries, bytes in use, bytes free. */
BOOL GetAclInformation(PACL acl, LPVOID info, DWORD len, ACL_INFORMATION_CLASS cls);
BOOL GetAce(PACL acl, DWORD index, LPVOID *ace);
BOOL IsValidAcl(PACL acl);

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, DWORD revision);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, BOOL present, PACL dacl, BOOL defaulted);
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, LPBOOL present, PACL *dacl,
                               LPBOOL defaulted);
BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR sd, PSID *owner, LPBOOL defaulted);
BOOL GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR sd, PSID *group, LPBOOL defaulted);

/*
** A file's security descriptor (self-relative) built from its owner, group
** and mode bits; too small: ERROR_INSUFFICIENT_BUFFER with *needed set.
*/
BOOL GetFileSecurityA(LPCSTR path, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR sd, DWORD len,
                      LPDWORD needed);
/*
** Sets a file's owner, group and access list. The list becomes the file's
** group and mode bits; one that they cannot express (entries for a user other
** than the owner, or for two groups) is refused with ERROR_NOT_SUPPORTED.
** The host decides whether the caller may change the file (ERROR_ACCESS_DENIED).
*/
BOOL SetFileSecurityA(LPCSTR path, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR sd);

void BuildTrusteeWithSidA(PTRUSTEE_A trustee, PSID sid);
void BuildTrusteeWithNameA(PTRUSTEE_A trustee, LPSTR name);
/* The rights the list grants the trustee, its groups and Everyone, entries
** taken in order (an earlier deny wins over a later allow). Returns a Win32
** error code (ERROR_SUCCESS). */
DWORD GetEffectiveRightsFromAclA(PACL acl, PTRUSTEE_A trustee, PACCESS_MASK rights);
}

#define GetComputerName GetComputerNameA
#define GetUserName GetUserNameA
#define LookupAccountName LookupAccountNameA
#define LookupAccountSid LookupAccountSidA
#define LookupPrivilegeValue LookupPrivilegeValueA
#define LogonUser LogonUserA
#define GetFileSecurity GetFileSecurityA
#define SetFileSecurity SetFileSecurityA
#define GetEffectiveRightsFromAcl GetEffectiveRightsFromAclA

/*
** Stand-in internals shared with the network-management stand-in: host
** accounts as SIDs and names.
*/
/* This machine's name as GetComputerNameA gives it. */
std::string plat_computer_name();
/* True for null, "" and this machine's name with or without "\\". */
bool plat_is_this_machine(const char *system);
/* The SID of a host user or group id (uid 0: LocalSystem; gid 0:
** BUILTIN\Administrators), as bytes. */
std::vector<BYTE> plat_user_sid(uint32_t uid);
std::vector<BYTE> plat_group_sid(uint32_t gid);
/* Host group id behind a group name ("Administrators" and "root" give 0);
** false when there is none. */
bool plat_group_by_name(const char *name, uint32_t *gid);
/* Account name of a host group as the stand-in shows it (gid 0:
** "Administrators"). */
bool plat_group_name(uint32_t gid, std::string *name);
/* Host user of a user name (an optional "DOMAIN\" prefix naming this
** machine is accepted). */
bool plat_user_by_name(const char *name, uint32_t *uid, uint32_t *gid, std::string *plain);
/* Group ids of a host user from the group database: primary group first. */
std::vector<uint32_t> plat_user_groups(const char *user, uint32_t gid);
/* Users (account name, uid) of a host group: those with it as primary
** group, then its listed members, each once, in that order. */
std::vector<std::pair<std::string, uint32_t>> plat_group_users(uint32_t gid);
/* Hands out a self-relative descriptor of the parts given (an empty part is
** left out; a list makes SE_DACL_PRESENT): *needed its size, and into sd
** when len suffices, else FALSE with ERROR_INSUFFICIENT_BUFFER. */
BOOL plat_give_descriptor(const std::vector<BYTE> &owner, const std::vector<BYTE> &group,
                          const std::vector<BYTE> &dacl, PSECURITY_DESCRIPTOR sd, DWORD len, LPDWORD needed);
/* Group ids of the host user with that uid (none when it has no entry). */
std::vector<uint32_t> plat_uid_groups(uint32_t uid);

#endif
