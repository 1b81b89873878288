/*
** The security layer's rights and groups: whether the process may
** administer the server, the four role groups named in the registry and
** their domain controller, group membership and member lists, a per-thread
** group table with fixed group ids, and the access lists that keep files to
** one role group.
*/
#ifndef OSLIB_NT_ADMIN_H
#define OSLIB_NT_ADMIN_H

#include <cstdint>

#include "platform/windows.h"

/* Group ids of the per-thread group table. */
#define NT_GID_DBSA 1
#define NT_GID_SSO 2
#define NT_GID_AAO 3
#define NT_GID_USERS 4

/* A record of the group table; the member list is owned by the table. */
typedef struct nt_group {
    char *gr_name;
    char *gr_passwd; /* "" */
    int32_t gr_gid;
    char **gr_mem;   /* null-terminated, or null */
} nt_group_t;

/*
** 1 when the process runs as LocalSystem, or (flag 0) is a member of
** BUILTIN\Administrators, or holds the DBSA group of the registry (its
** domain, or BUILTIN); with a non-zero flag SeDebugPrivilege and
** SeSecurityPrivilege must be enabled first, and BUILTIN\Administrators
** alone does not count. The first answer is kept for the life of the
** process, whatever later calls ask; any failure answers 0.
*/
int32_t is_admin_user(int32_t flag);

/* Reads the four group names and the DBSA domain from the registry: 0 or
** the error of the first missing key or value. */
int32_t nt_read_group_names(void);
/* Decides between this machine's groups and a domain's, and finds the
** domain's controller: 0, NTSEC_BAD_NAME (no process user name), or the
** error of the controller look-up. */
int32_t nt_find_domain_controller(void);
/* This machine's name for LocalSystem (S-1-5-18), looked up once; "" when
** it cannot be had. */
const char *nt_local_system_name(void);

/* Enables or disables one privilege of the token: 1 on success, 0 when the
** privilege is unknown or the token does not hold it. */
int32_t nt_set_privilege(HANDLE token, const char *name, int32_t enable);

/* 1 when the user is a member of the group (names without regard to case). */
int32_t nt_user_in_group(const char *user, const char *group);
/* The group's member names (each cut to 64 characters) as a new
** null-terminated array, or null; freed with nt_free_member_list. */
char **nt_group_members(const char *group);
void nt_free_member_list(char **list);
/* 1 when the user is in the group "Vizururi-Admin" or is "vizururi". */
int32_t nt_is_admin_name(const char *user);
/* 1 when the user is in the DBSA group. */
int32_t nt_is_dbsa_member(const char *user);

/* The calling thread's record of gid (1 to 4), or of a group name (the
** spare record, gid 0, for a name none of the four bears), with a fresh
** member list; null for another gid or when the members cannot be read. */
nt_group_t *nt_getgrgid(int32_t gid);
nt_group_t *nt_getgrnam(const char *name);
/* Copies the name of gid (1 to 4; "" otherwise) cut to size - 1 bytes. */
void nt_group_name(int32_t gid, char *buf, int32_t size);
/* Frees the calling thread's member lists; the companion forgets the four
** role records' lists without freeing them. */
void nt_group_table_free(void);
void nt_group_table_forget(void);

/*
** File access lists. nt_protect_file_for_group: which 1 allows everything
** to the DBSA group, 2 to the AAO group, then everything is denied to
** Everyone (any other which: the deny alone); 0, -1 when memory runs out, or
** a Win32 error. nt_protect_file_for_admins: the same for
** BUILTIN\Administrators; 0 or a Win32 error.
*/
int32_t nt_protect_file_for_group(const char *file, int32_t which);
int32_t nt_protect_file_for_admins(const char *file);
/* Whether account holds on file: mode 0 READ_CONTROL, 1 WRITE_DAC, 2 both
** (3 and others: never). 0 when granted or the file has no access list,
** -1 otherwise (also when the rights cannot be computed). third is not
** read. */
int32_t nt_file_rights_check(const char *file, int32_t mode, int32_t third, const char *account);
/* 0 when Everyone may read or change the file's access list (or that cannot
** be told), -1 when not; -1 with errno set to the Win32 error when the
** Everyone SID cannot be built. */
int32_t nt_file_world_access(const char *file);

#endif
