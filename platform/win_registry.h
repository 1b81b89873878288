/*
** The registry as the system calls it: keys and values under
** HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, kept in plain text files under
** the stand-in's state root ($TRV_PLATFORM_ROOT, else
** $DIZUROZAVOR/etc/platform). The file format and the locking rules are
** described in docs/design-decisions.md.
*/
#ifndef PLATFORM_WIN_REGISTRY_H
#define PLATFORM_WIN_REGISTRY_H

#include "platform/win_base.h"

/* A key handle. Its values are not HANDLE values: keys live in a table of
** their own and CloseHandle refuses them. */
typedef struct HKEY__ *HKEY;
typedef HKEY *PHKEY;
typedef DWORD REGSAM;
typedef LONG LSTATUS;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003u)

/* Value types. */
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

/* Options and dispositions of RegCreateKeyExA. */
#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

/* Access rights. */
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_EXECUTE 0x20019u
#define KEY_ALL_ACCESS 0xF003Fu

/* Registry-specific error codes (beside those of oslib/os_const.h). */
#define ERROR_CHILD_MUST_BE_VOLATILE 1021

/* Longest key name component and value name, in characters. */
#define REG_MAX_KEY_NAME 255
#define REG_MAX_VALUE_NAME 16383

extern "C" {
/* Opens the existing subkey (null or "": a new handle to key itself).
** ERROR_FILE_NOT_FOUND when it does not exist. */
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM sam, PHKEY result);
/* Opens the subkey, creating it and any missing parents first. disposition
** (may be null) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
** REG_OPTION_VOLATILE makes created keys volatile; a non-volatile key under a
** volatile one is refused with ERROR_CHILD_MUST_BE_VOLATILE. */
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD reserved, LPSTR cls, DWORD options,
                        REGSAM sam, const SECURITY_ATTRIBUTES *sa, PHKEY result,
                        LPDWORD disposition);
/* Reads a value (null or "": the key's default value). With data null only
** the size is returned; a buffer that is too small gives ERROR_MORE_DATA with
** the needed size in *cb. */
LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD cb);
/* Writes a value. REG_SZ and REG_EXPAND_SZ are stored with their
** terminating NUL, REG_MULTI_SZ with its final empty string, whether or
** not cb counted them; REG_DWORD must be 4 bytes. */
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE *data,
                       DWORD cb);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR name);
/* Deletes a subkey that has no subkeys of its own (ERROR_ACCESS_DENIED
** otherwise). Handles still open on it then fail with ERROR_KEY_DELETED. */
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subkey);
/* Subkeys and values are enumerated in case-insensitive name order;
** index past the end gives ERROR_NO_MORE_ITEMS. Name sizes are in
** characters, counting the NUL on entry and not on return. */
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD cch, LPDWORD reserved,
                      LPSTR cls, LPDWORD cch_cls, PFILETIME last_write);
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD cch, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD cb);
LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR cls, LPDWORD cch_cls, LPDWORD reserved,
                         LPDWORD subkeys, LPDWORD max_subkey_len, LPDWORD max_cls_len,
                         LPDWORD values, LPDWORD max_value_name_len, LPDWORD max_value_len,
                         LPDWORD security_len, PFILETIME last_write);
LSTATUS RegCloseKey(HKEY key);
/* Connects to a machine's HKEY_LOCAL_MACHINE (or, on this machine,
** HKEY_CURRENT_USER); the handle is closed with RegCloseKey. Only this
** machine answers (null, "", its own name with or without leading
** backslashes); any other name fails with ERROR_BAD_NETPATH, as for a
** machine that cannot be reached. */
LSTATUS RegConnectRegistryA(LPCSTR machine, HKEY key, PHKEY result);
}

#define RegOpenKeyEx RegOpenKeyExA
#define RegCreateKeyEx RegCreateKeyExA
#define RegQueryValueEx RegQueryValueExA
#define RegSetValueEx RegSetValueExA
#define RegDeleteValue RegDeleteValueA
#define RegDeleteKey RegDeleteKeyA
#define RegEnumKeyEx RegEnumKeyExA
#define RegEnumValue RegEnumValueA
#define RegQueryInfoKey RegQueryInfoKeyA
#define RegConnectRegistry RegConnectRegistryA

#endif
