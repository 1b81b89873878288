/*
** The client side's picture of the user: one passwd-style record for the
** user who runs the process, with the fixed uid 1234, and its two lookups.
*/
#ifndef OSLIB_NT_UID_H
#define OSLIB_NT_UID_H

#include <cstddef>
#include <cstdint>

#define NT_CLIENT_UID 1234

typedef struct nt_passwd_t {
    char *pw_name;    /* 260-byte buffer: the process's user name */
    char *pw_passwd;  /* "" */
    uint16_t pw_uid;  /* always 1234 */
    uint16_t pw_gid;  /* always 0 */
    int32_t pw_spare; /* always 0 */
    char *pw_comment; /* "" */
    char *pw_gecos;   /* "Vizururi User" */
    char *pw_dir;     /* 256-byte buffer: HOMEDRIVE "/" HOMEPATH */
    char *pw_shell;   /* "" */
} nt_passwd_t;

static_assert(sizeof(nt_passwd_t) == 56, "nt_passwd_t size");
static_assert(offsetof(nt_passwd_t, pw_uid) == 16, "nt_passwd_t.pw_uid");
static_assert(offsetof(nt_passwd_t, pw_comment) == 24, "nt_passwd_t.pw_comment");

/*
** Fills the process-wide record again: the user name (GetUserName, else
** "Vizururi") and the home directory from HOMEDRIVE (default "c:\") and
** HOMEPATH; a value too long for the 256-byte directory is left out with
** the runtime's "too long" warning on standard error. Always 1.
*/
int nt_passwd_init(void);
/* The record when name is the process's user name (case ignored), else
** null. */
nt_passwd_t *nt_getpwnam_static(const char *name);
/* The record for uid 1234, else null. */
nt_passwd_t *nt_getpwuid_static(uint32_t uid);

/* The client side's getuid: always 1234. */
uint16_t nt_getuid_static(void);
/* Stubs of calls the client side does not need: ownership is not changed
** (0), a four-argument call that does nothing (0), two that do nothing,
** and one that answers 0. */
int nt_chown_static(const char *path, int uid, int gid);
int nt_stub4_static(void *a, void *b, void *c, void *d);
void nt_noop_static_a(void);
void nt_noop_static_b(void);
int nt_stub0_static(void);

#endif
