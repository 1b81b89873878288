/*
** The security layer's user identities: set-up from the process token and
** the server's registry keys, the table of users the process has met, the
** stable 16-bit uids kept in the registry, logon and acting as a logged-on
** user, and the POSIX-style identity calls built on them.
**
** getuid, geteuid, getgid and seteuid (and the set-id stubs) are the
** system's names. On this build the host's C library has functions of the
** same names, which must keep working for the host's own code; ours are
** therefore compiled as nt_getuid, nt_geteuid, ... and the macros at the end
** of this header give callers the system's names. Include this header after
** any host header that declares the same names.
*/
#ifndef OSLIB_NT_SECURITY_H
#define OSLIB_NT_SECURITY_H

#include <cstdint>

#include "platform/windows.h"

/* Error numbers of the security layer. */
#define NTSEC_NO_UID 12877     /* UIDSeed missing, unreadable or at 65535 */
#define NTSEC_UID_WRITE 12878  /* writing the new uid to the registry failed */
#define NTSEC_NO_MEMORY 12879  /* out of memory */
#define NTSEC_TABLE 12880      /* the record could not be entered in the table */
#define NTSEC_NO_USER 12881    /* no user record with that uid */
#define NTSEC_BAD_NAME 12882   /* a name missing or too long, or no process user name */
#define NTSEC_REG_LOCK 12885   /* taking or releasing the registry lock failed */

/* Longest VIZURURISERVER value the layer accepts. */
#define NTSEC_SERVER_MAX 128

/* A user the process has met. The table owns the names and the token. */
typedef struct nt_user {
    struct nt_user **link; /* the slot that points to this record */
    struct nt_user *next;  /* next record of the same bucket */
    char *user;
    char *domain;
    uint16_t uid;
    HANDLE token;          /* logon token, null when never logged on here */
    int32_t refs;
} nt_user_t;

/* The passwd-style record of nt_getpwnam and nt_getpwuid: one per thread,
** overwritten by the thread's next call. */
typedef struct nt_pwent {
    char *pw_name;
    char *pw_passwd;  /* " " */
    uint16_t pw_uid;
    uint16_t pw_gid;  /* 0 */
    char *pw_gecos;   /* "" */
    char *pw_comment; /* "" */
    char *pw_dir;     /* "" */
    char *pw_shell;   /* "cmd.exe" */
} nt_pwent_t;

/*
** Starts the layer: names of this machine and of the process user, the
** registry root (REGMACHINE), the group names and the domain controller,
** the user table, and the process user's uid. Returns 0; 1 when
** VIZURURISERVER is unset or longer than 128 characters (the latter with a
** message on standard error); a Win32 error of the token, name or registry
** calls; or an NTSEC_* number. A second call after success returns 0.
*/
int32_t security_init(void);

/*
** Starts the layer without the registry: this machine's name, the process
** user's names (from its token; "SYSTEM" of "NT AUTHORITY" when the process
** runs as LocalSystem and its name cannot be had), the user table and the
** process user's record, none of it read from or written to a registry key.
** The process user's uid is 0 for LocalSystem, else the low 16 bits of the
** last sub-authority of its SID. VIZURURISERVER, when set and not over 128
** characters, places the keys of later registry calls; those calls (another
** account's uid, the group names) go to the registry as usual and fail with
** their error when it lacks the keys or cannot be read. Returns 0 (also
** when either set-up already succeeded), a Win32 error of the token or
** name calls, or an NTSEC_* number.
*/
int32_t security_init_local(void);

/* Ends the layer: frees the user table and its records (closing their
** tokens), the table lock, a registry connection to another machine and the
** calling thread's group lists. Returns 0. */
int32_t security_cleanup(void);

/* Finds or adds the record of domain\user (together at most 82 characters)
** and counts one more reference; a new account gets a uid from the registry.
** 0 with *out set, or NTSEC_BAD_NAME, NTSEC_NO_UID, NTSEC_UID_WRITE,
** NTSEC_REG_LOCK, NTSEC_NO_MEMORY, NTSEC_TABLE. */
int32_t user_register(const char *user, const char *domain, nt_user_t **out);

/* Drops one reference of the record of uid; the last one removes the record
** and closes its token (the process user's record stays). 0 or
** NTSEC_NO_USER. */
int32_t nt_user_release(uint16_t uid);

/*
** Qualifies name (one or two leading backslashes dropped; "DOMAIN\user", or
** a user name with the given domain, or one whose domain is looked up) and
** stores the user part back into name. With logon non-zero the user is
** logged on (password must not be null: ERROR_INVALID_PASSWORD). Then the
** user is registered and *uid receives its uid. Returns 0; NTSEC_BAD_NAME for
** a name over the limits (nothing done, *uid untouched); otherwise a Win32 or
** NTSEC_* error with *uid set to 1.
*/
int32_t nt_logon_user(char *name, const char *domain, const char *password, uint16_t *uid,
                      int32_t logon);

/* The record {user name, uid} of an account or user name, giving an
** existing account a uid when it has none; null for an unknown account or a
** name over the limits. */
nt_pwent_t *nt_getpwnam(const char *name);
/* The record of uid from the user table, else from the registry; null when
** neither knows it. */
nt_pwent_t *nt_getpwuid(uint16_t uid);

/* "domain\user" of the current user in a per-thread buffer (left as it was
** when there is no current user). */
char *nt_current_account(void);
/* Makes the process user the current user and empties the thread's account
** buffer; 0. */
int32_t nt_reset_current_user(void);

extern "C" {
/* The process user's uid, and the current (impersonated) user's; 65535
** before security_init. */
uint16_t nt_getuid(void);
uint16_t nt_geteuid(void);
/* Always 0. */
uint16_t nt_getgid(void);
uint16_t nt_getegid(void);
/* Acts as the user of uid on the calling thread (the process user: reverts
** to the process's own identity). 0, or -1 with errno OS_EINVAL for an
** unknown uid, or with the failing Win32 call's error code itself in errno. */
int nt_seteuid(uint16_t uid);
/* Set-id calls that this system does not offer: errno OS_EINVAL, -1. */
int nt_setuid(uint16_t uid);
int nt_setgid(uint16_t gid);
int nt_setegid(uint16_t gid);
int nt_setreuid(uint16_t ruid, uint16_t euid);
/* No user database to walk: nothing to do. */
void nt_setpwent(void);
void nt_endpwent(void);
}

#define getuid nt_getuid
#define geteuid nt_geteuid
#define getgid nt_getgid
#define getegid nt_getegid
#define seteuid nt_seteuid
#define setuid nt_setuid
#define setgid nt_setgid
#define setegid nt_setegid
#define setreuid nt_setreuid
#define setpwent nt_setpwent
#define endpwent nt_endpwent

#endif
