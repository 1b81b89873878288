/*
** State shared by the two halves of the security layer (identities in
** nt_security.cpp, rights and groups in nt_admin.cpp): the names read at
** set-up, the registry root, the group names and the domain controller.
** Nothing outside the security layer includes this header.
*/
#ifndef OSLIB_NT_SEC_STATE_H
#define OSLIB_NT_SEC_STATE_H

#include <cstddef>
#include <cstdint>

#include "oslib/nt_security.h"
#include "platform/windows.h"
#include "platform/win_netapi.h"

/* Buffer sizes (characters with the terminating NUL). */
#define SEC_MACHINE_SIZE 18  /* machine and domain names: at most 17 */
#define SEC_NAME_SIZE 66     /* user and group names: at most 65 */
#define SEC_ACCOUNT_SIZE 84  /* domain\user: at most 83 */

typedef struct sec_state {
    char server[NTSEC_SERVER_MAX + 1];
    char computer[SEC_MACHINE_SIZE];
    char user[SEC_NAME_SIZE];    /* process user */
    char domain[SEC_MACHINE_SIZE];
    HKEY reg_root;               /* HKEY_LOCAL_MACHINE, or another machine's */
    bool reg_remote;
    /* group names of the four roles, and the DBSA group's domain */
    char dbsa_name[SEC_NAME_SIZE];
    char dbsa_domain[SEC_MACHINE_SIZE];
    char sso_name[SEC_NAME_SIZE];
    char aao_name[SEC_NAME_SIZE];
    char users_name[SEC_NAME_SIZE];
    /* domain controller: domain_mode false means the groups are this
    ** machine's; dc_known says whether dc_name holds a controller */
    bool domain_mode;
    bool dc_known;
    char dc_name[SEC_MACHINE_SIZE];
    WCHAR dc_name_w[SEC_MACHINE_SIZE];
} sec_state_t;

extern sec_state_t g_sec;

/* "SOFTWARE\Vizururi\Tarrow\{server}\" followed by tail, into buf; false
** when it does not fit. */
bool sec_key_path(char *buf, size_t size, const char *tail);

/* Narrow to wide and back in the platform's code page (one byte, one
** character); the result is cut to fit n characters with the NUL. */
void sec_widen(const char *src, WCHAR *dst, size_t n);
void sec_narrow(const WCHAR *src, char *dst, size_t n);

/* Looks an account up at the domain controller (this machine when there is
** none), once more after finding the controller again when the first try
** fails with RPC_S_SERVER_UNAVAILABLE. sid: at least SECURITY_MAX_SID_SIZE
** bytes, domain: SEC_MACHINE_SIZE (either may be null). 0 or the Win32
** error. */
DWORD sec_lookup_account(const char *account, void *sid, char *domain);

/* The domain controller to ask: its name, or null for this machine. */
const char *sec_dc_system(void);

#endif
