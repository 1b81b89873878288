/*
** The registry layer: the client's configuration kept in the registry
** (environment settings, sqlhosts entries and their groups, per-user netrc
** data and the protocol list), the records its exported functions exchange
** with other programs byte for byte, and the password scrambler.
**
** Results are 32-bit: 0 success; -2 the layer's key cannot be opened or
** created; -1 an internal step failed; 87 a wrong size stamp, mode or
** missing argument; 14 a value that does not fit a legacy record, or no
** memory for a grown record; 234 a caller's buffer too small; any other
** number is the registry error of the failing call. A value missing from the
** registry reads as the empty text.
*/
#ifndef REGISTRY_REG_LAYER_H
#define REGISTRY_REG_LAYER_H

#include <cstddef>
#include <cstdint>

#include "platform/windows.h"

/* Modes of the value and record functions. */
#define REG_MODE_READ 1
#define REG_MODE_WRITE 2
#define REG_MODE_DELETE 4

/* Ids of the layer's keys (Software\Vizururi\<name>) and of the value
** that holds the protocol list. */
#define REG_ID_ENVIRONMENT 5
#define REG_ID_SQLHOSTS 40
#define REG_ID_NETRC 41
#define REG_ID_SQLHOSTS_ALT 46
#define REG_ID_PROTOCOL_LIST 25

/* The layer's own results beside the Win32 codes. */
#define REG_ERR_INTERNAL (-1)
#define REG_ERR_NO_KEY (-2)

/* Size stamps, and the fixed part of the environment record. */
#define SQLHOSTS_RECORD_STAMP 688
#define NETRC_RECORD_STAMP 316
#define LOGIN_SETTINGS_STAMP 740
#define ENV_RECORD_SIZE 3128

/* Every text field holds a zero-terminated text; its width counts the
** terminator. */

/* One sqlhosts entry. */
struct SqlhostsRecord {
    int32_t stamp;      /* SQLHOSTS_RECORD_STAMP */
    char server[129];   /* the entry's key name */
    char host[257];     /* "HOST" */
    char service[19];   /* "SERVICE" */
    char protocol[19];  /* "PROTOCOL"; "group" marks a group entry */
    char options[257];  /* "OPTIONS"; "g=<group>" makes it a member */
    char filler[3];
};
static_assert(sizeof(SqlhostsRecord) == 688);
static_assert(offsetof(SqlhostsRecord, server) == 4);
static_assert(offsetof(SqlhostsRecord, host) == 133);
static_assert(offsetof(SqlhostsRecord, service) == 390);
static_assert(offsetof(SqlhostsRecord, protocol) == 409);
static_assert(offsetof(SqlhostsRecord, options) == 428);
static_assert(offsetof(SqlhostsRecord, filler) == 685);

/* The sqlhosts record of QrvnRegSqlHostsEx (no stamp). */
struct SqlhostsRecordEx {
    char server[19];
    char host[19];
    char service[19];
    char protocol[19];
    char options[256];
};
static_assert(sizeof(SqlhostsRecordEx) == 332);
static_assert(offsetof(SqlhostsRecordEx, host) == 19);
static_assert(offsetof(SqlhostsRecordEx, service) == 38);
static_assert(offsetof(SqlhostsRecordEx, protocol) == 57);
static_assert(offsetof(SqlhostsRecordEx, options) == 76);

/* The sqlhosts record of QrvnRegSqlHosts and QrvnRegGetGroupMembers. */
struct SqlhostsRecordLegacy {
    char server[19];
    char host[19];
    char service[19];
    char protocol[19];
    char options[20];
};
static_assert(sizeof(SqlhostsRecordLegacy) == 96);
static_assert(offsetof(SqlhostsRecordLegacy, host) == 19);
static_assert(offsetof(SqlhostsRecordLegacy, service) == 38);
static_assert(offsetof(SqlhostsRecordLegacy, protocol) == 57);
static_assert(offsetof(SqlhostsRecordLegacy, options) == 76);

/* The netrc data of one host; the password is plain text here and
** scrambled in the registry. */
struct NetrcRecord {
    int32_t stamp;         /* NETRC_RECORD_STAMP */
    char host[257];        /* the host's key name */
    char user[33];         /* "USER" */
    char password[19];     /* "PASS" holds its scrambled text */
    char ask_password[3];  /* "AskPassword", one character */
};
static_assert(sizeof(NetrcRecord) == 316);
static_assert(offsetof(NetrcRecord, host) == 4);
static_assert(offsetof(NetrcRecord, user) == 261);
static_assert(offsetof(NetrcRecord, password) == 294);
static_assert(offsetof(NetrcRecord, ask_password) == 313);

/* The netrc record of QrvnRegNetrc (no stamp). */
struct NetrcRecordLegacy {
    char host[19];
    char user[19];
    char password[19];
    char ask_password[2];
};
static_assert(sizeof(NetrcRecordLegacy) == 59);
static_assert(offsetof(NetrcRecordLegacy, user) == 19);
static_assert(offsetof(NetrcRecordLegacy, password) == 38);
static_assert(offsetof(NetrcRecordLegacy, ask_password) == 57);

/* The login settings of one server as the name service assembles them. */
struct LoginSettings {
    int32_t stamp;         /* LOGIN_SETTINGS_STAMP */
    char server[129];
    char host[257];
    char user[33];
    char password[19];
    char ask_password[2];
    char service[19];
    char protocol[19];
    char options[257];
    char filler[1];
};
static_assert(sizeof(LoginSettings) == 740);
static_assert(offsetof(LoginSettings, server) == 4);
static_assert(offsetof(LoginSettings, host) == 133);
static_assert(offsetof(LoginSettings, user) == 390);
static_assert(offsetof(LoginSettings, password) == 423);
static_assert(offsetof(LoginSettings, ask_password) == 442);
static_assert(offsetof(LoginSettings, service) == 444);
static_assert(offsetof(LoginSettings, protocol) == 463);
static_assert(offsetof(LoginSettings, options) == 482);
static_assert(offsetof(LoginSettings, filler) == 739);

/* The login settings record of reg_settings_fit (no stamp). */
struct LoginSettingsLegacy {
    char server[19];
    char host[19];
    char user[19];
    char password[19];
    char ask_password[2];
    char service[19];
    char protocol[19];
    char options[20];
};
static_assert(sizeof(LoginSettingsLegacy) == 136);
static_assert(offsetof(LoginSettingsLegacy, host) == 19);
static_assert(offsetof(LoginSettingsLegacy, user) == 38);
static_assert(offsetof(LoginSettingsLegacy, password) == 57);
static_assert(offsetof(LoginSettingsLegacy, ask_password) == 76);
static_assert(offsetof(LoginSettingsLegacy, service) == 78);
static_assert(offsetof(LoginSettingsLegacy, protocol) == 97);
static_assert(offsetof(LoginSettingsLegacy, options) == 116);

/*
** The environment settings record shared with the SQL runtime: one field
** per setting, no size stamp. Fields are named after the setting they hold.
** After a read the record is longer than its fixed part when a client or
** database locale is set: the two texts follow at ENV_RECORD_SIZE, one byte
** apart, and the two pointer fields address them. The WIN32 fields are the
** runtime's own and never come from the registry.
*/
static_assert(sizeof(char *) == 8, "the environment record holds 64-bit addresses");
struct EnvRecord {
    char vizururiserver[19];              /* short form; long form below */
    char dbpath[129];
    char dbdate[6];                       /* short form; long form below */
    char dbmoney[19];
    char dbtime[81];
    char dbtemp[81];
    char dblang[19];
    char dbansiwarn[2];                   /* one character */
    char dizurozavor[255];
    char filler1[5];
    char *client_locale;                  /* its text, or null */
    char *db_locale;                      /* its text, or null */
    char dbnls[3];
    char collchar[3];
    char lang[81];
    char lc_collate[81];
    char lc_ctype[81];
    char lc_monetary[81];
    char lc_numeric[81];
    char lc_time[81];
    char conretry[4];
    char contime[4];
    char delimident[4];                   /* one character */
    char win32host[19];                   /* short form */
    char win32user[19];                   /* short form */
    char win32pass[19];
    char win32askpassatconnect[2];
    char win32service[19];
    char win32protocol[19];
    char win32options[20];                /* short form */
    char vizururisqlhosts[255];
    char fet_buf_size[6];
    char big_fet_buf_size[11];
    char qrv_multiprepstmt[2];
    char qb7cli[2];
    char qrv_extdirectives[2];
    char qrv_xastdcompliance_xaend[2];
    char qrv_dirty_wait[4];               /* stored as "QRV_DRITY_WAIT" */
    char cc8bitlevel[2];
    char esqlmf[2];
    char gl_date[129];
    char gl_datetime[129];
    char gl_useglu[4];
    char dbalsbc[2];
    char dbapicode[24];                   /* stored as "DBAAPICODE" */
    char dbasciibc[2];
    char dbcentury[2];
    char dbcodeset[24];
    char dbconnect[2];
    char dbcsconv[9];
    char dbcsoverride[2];
    char dbcswidth[12];
    char dbfltmask[4];                    /* stored as "DBFLTMSK" */
    char dbmoneyscale[6];
    char dbss2[5];
    char dbss3[5];
    char optofc[2];
    char optmsg[2];
    char qrv_autofree[2];
    char qrv_deferred_prepare[2];
    char nodefdac[4];
    char win32options_long[257];
    char dbdate_long[256];
    char vizururiserver_long[129];
    char win32user_long[33];
    char win32host_long[257];
    char qrv_use_prec_16[2];
    char qrv_pad_varchar[2];
    char nozeromdy[2];
    char default_user_setting[3];         /* read on its own (QrvnRegGetEnv) */
    char blank_strings_not_null[2];
    char qrv_flat_ucsq[4];
    char qrv_nodbproc[4];
    char qrv_not_strict_thous_sep[2];
    char dbspacetemp[255];
    char filler2[6];
};
static_assert(sizeof(EnvRecord) == ENV_RECORD_SIZE);
static_assert(offsetof(EnvRecord, dbpath) == 19);
static_assert(offsetof(EnvRecord, dbdate) == 148);
static_assert(offsetof(EnvRecord, dbmoney) == 154);
static_assert(offsetof(EnvRecord, dbtime) == 173);
static_assert(offsetof(EnvRecord, dbtemp) == 254);
static_assert(offsetof(EnvRecord, dblang) == 335);
static_assert(offsetof(EnvRecord, dbansiwarn) == 354);
static_assert(offsetof(EnvRecord, dizurozavor) == 356);
static_assert(offsetof(EnvRecord, filler1) == 611);
static_assert(offsetof(EnvRecord, client_locale) == 616);
static_assert(offsetof(EnvRecord, db_locale) == 624);
static_assert(offsetof(EnvRecord, dbnls) == 632);
static_assert(offsetof(EnvRecord, collchar) == 635);
static_assert(offsetof(EnvRecord, lang) == 638);
static_assert(offsetof(EnvRecord, lc_collate) == 719);
static_assert(offsetof(EnvRecord, lc_ctype) == 800);
static_assert(offsetof(EnvRecord, lc_monetary) == 881);
static_assert(offsetof(EnvRecord, lc_numeric) == 962);
static_assert(offsetof(EnvRecord, lc_time) == 1043);
static_assert(offsetof(EnvRecord, conretry) == 1124);
static_assert(offsetof(EnvRecord, contime) == 1128);
static_assert(offsetof(EnvRecord, delimident) == 1132);
static_assert(offsetof(EnvRecord, win32host) == 1136);
static_assert(offsetof(EnvRecord, win32user) == 1155);
static_assert(offsetof(EnvRecord, win32pass) == 1174);
static_assert(offsetof(EnvRecord, win32askpassatconnect) == 1193);
static_assert(offsetof(EnvRecord, win32service) == 1195);
static_assert(offsetof(EnvRecord, win32protocol) == 1214);
static_assert(offsetof(EnvRecord, win32options) == 1233);
static_assert(offsetof(EnvRecord, vizururisqlhosts) == 1253);
static_assert(offsetof(EnvRecord, fet_buf_size) == 1508);
static_assert(offsetof(EnvRecord, big_fet_buf_size) == 1514);
static_assert(offsetof(EnvRecord, qrv_multiprepstmt) == 1525);
static_assert(offsetof(EnvRecord, qb7cli) == 1527);
static_assert(offsetof(EnvRecord, qrv_extdirectives) == 1529);
static_assert(offsetof(EnvRecord, qrv_xastdcompliance_xaend) == 1531);
static_assert(offsetof(EnvRecord, qrv_dirty_wait) == 1533);
static_assert(offsetof(EnvRecord, cc8bitlevel) == 1537);
static_assert(offsetof(EnvRecord, esqlmf) == 1539);
static_assert(offsetof(EnvRecord, gl_date) == 1541);
static_assert(offsetof(EnvRecord, gl_datetime) == 1670);
static_assert(offsetof(EnvRecord, gl_useglu) == 1799);
static_assert(offsetof(EnvRecord, dbalsbc) == 1803);
static_assert(offsetof(EnvRecord, dbapicode) == 1805);
static_assert(offsetof(EnvRecord, dbasciibc) == 1829);
static_assert(offsetof(EnvRecord, dbcentury) == 1831);
static_assert(offsetof(EnvRecord, dbcodeset) == 1833);
static_assert(offsetof(EnvRecord, dbconnect) == 1857);
static_assert(offsetof(EnvRecord, dbcsconv) == 1859);
static_assert(offsetof(EnvRecord, dbcsoverride) == 1868);
static_assert(offsetof(EnvRecord, dbcswidth) == 1870);
static_assert(offsetof(EnvRecord, dbfltmask) == 1882);
static_assert(offsetof(EnvRecord, dbmoneyscale) == 1886);
static_assert(offsetof(EnvRecord, dbss2) == 1892);
static_assert(offsetof(EnvRecord, dbss3) == 1897);
static_assert(offsetof(EnvRecord, optofc) == 1902);
static_assert(offsetof(EnvRecord, optmsg) == 1904);
static_assert(offsetof(EnvRecord, qrv_autofree) == 1906);
static_assert(offsetof(EnvRecord, qrv_deferred_prepare) == 1908);
static_assert(offsetof(EnvRecord, nodefdac) == 1910);
static_assert(offsetof(EnvRecord, win32options_long) == 1914);
static_assert(offsetof(EnvRecord, dbdate_long) == 2171);
static_assert(offsetof(EnvRecord, vizururiserver_long) == 2427);
static_assert(offsetof(EnvRecord, win32user_long) == 2556);
static_assert(offsetof(EnvRecord, win32host_long) == 2589);
static_assert(offsetof(EnvRecord, qrv_use_prec_16) == 2846);
static_assert(offsetof(EnvRecord, qrv_pad_varchar) == 2848);
static_assert(offsetof(EnvRecord, nozeromdy) == 2850);
static_assert(offsetof(EnvRecord, default_user_setting) == 2852);
static_assert(offsetof(EnvRecord, blank_strings_not_null) == 2855);
static_assert(offsetof(EnvRecord, qrv_flat_ucsq) == 2857);
static_assert(offsetof(EnvRecord, qrv_nodbproc) == 2861);
static_assert(offsetof(EnvRecord, qrv_not_strict_thous_sep) == 2865);
static_assert(offsetof(EnvRecord, dbspacetemp) == 2867);
static_assert(offsetof(EnvRecord, filler2) == 3122);

/* Grows or moves a record to size bytes keeping its contents (the standard
** library's realloc serves); null when no memory can be had, the old record
** then left as it was. */
typedef void *(*RegResizeFn)(void *record, size_t size);

extern "C" {

/* --- environment settings (the ENVIRONMENT key under root) --- */

/* Reads (mode 1) or writes (mode 2) the whole record. A read first sizes
** the record through resize (ENV_RECORD_SIZE, then more for the locale
** texts) and stores the new address in *record; on 14 *record still holds
** the last record the callback gave. Results: 0, 87, -2, 14, or the first
** failing value's error (the fields before it processed). */
int32_t QrvnRegEnv(HKEY root, int32_t mode, EnvRecord **record, RegResizeFn resize);
/* One value by name into buffer (*size bytes); a null buffer asks for the
** size. 0 (a missing value reads as ""), 87 without name or size, -2, 234
** with the buffer emptied and the needed size in *size. */
int32_t QrvnRegGetEnv(HKEY root, const char *name, char *buffer, DWORD *size);
/* Lists every value as "NAME=VALUE" by the enumeration protocol below. */
int32_t QrvnRegGetEnvEnum(HKEY root, char *buffer, DWORD *size, DWORD *count);
/* Writes count consecutive zero-terminated texts "NAME=VALUE" (an empty
** value deletes the name). 0, -2, -1 for a text without '=' (the texts
** before it written), 87 for no list, or the registry error. */
int32_t QrvnRegSetEnv(HKEY root, const char *list, DWORD count);

/*
** Enumeration protocol (QrvnRegGetEnvEnum, QrvnRegNetrcEnum,
** QrvnRegSqlHostsEnum, QrvnRegGroupsEnum): the list is the texts, each
** zero-terminated, then one more zero byte. *size is the buffer's size on
** entry and the list's full size on return, *count the number of texts. A
** null buffer asks for the size (result 0); a buffer too small gives 234
** (the texts that fit are copied). 87 without size or count.
*/

/* --- netrc data (HKEY_CURRENT_USER, netrc\<host>) --- */

/* Reads (1), writes (2) or deletes (4) the netrc data of record->host.
** 0, 87 (stamp, mode, missing record, empty host or a host holding '\'),
** -2, or the registry error. */
int32_t QrvnRegNetrcEx(int32_t mode, NetrcRecord *record);
/* QrvnRegNetrcEx on a legacy record; a read whose fields do not fit gives
** 14 and leaves the record as it was. */
int32_t QrvnRegNetrc(int32_t mode, NetrcRecordLegacy *record);
/* Lists the host names (enumeration protocol). */
int32_t QrvnRegNetrcEnum(char *buffer, DWORD *size, DWORD *count);
/* Mode 1 reads the protocol list into buffer as *count zero-terminated
** names (a null buffer asks for the size in *size); mode 2 writes the *count
** names that lie in buffer's *size bytes (87 when they do not). 0, 87, -2,
** or the registry error. */
int32_t QrvnRegProtocolEnum(int32_t mode, char *buffer, DWORD *size, DWORD *count);

/* --- sqlhosts entries (HKEY_LOCAL_MACHINE of machine, null: this one) --- */

/* Reads (1), writes (2) or deletes (4) count entries, stopping at the
** first error. sub_key is REG_ID_SQLHOSTS (or REG_ID_SQLHOSTS_ALT). 0, 87,
** -2, or the registry error. */
int32_t QrvnRegSqlHostsEx2(const char *machine, int32_t mode, int32_t sub_key, DWORD count,
                           SqlhostsRecord *records);
/* The same for one entry in the narrower records; a read whose fields do
** not fit gives 14 and leaves the record as it was. */
int32_t QrvnRegSqlHostsEx(const char *machine, int32_t mode, int32_t sub_key, DWORD count,
                          SqlhostsRecordEx *record);
int32_t QrvnRegSqlHosts(const char *machine, int32_t mode, int32_t sub_key, DWORD count,
                        SqlhostsRecordLegacy *record);
/* Lists the entry names, groups included (enumeration protocol). */
int32_t QrvnRegSqlHostsEnum(const char *machine, int32_t sub_key, char *buffer, DWORD *size,
                            DWORD *count);
/* Counts and lists the group entries (protocol "group"). */
int32_t QrvnRegNoGroups(const char *machine, DWORD *count);
int32_t QrvnRegGroupsEnum(const char *machine, char *buffer, DWORD *size, DWORD *count);
/* The number of members of the group under an open SqlHosts key; 0 when
** it is no group. */
int32_t QrvnRegGetNoGroupMembers(HKEY key, const char *group);
/* Reads at most *count members of the group into records (each stamped
** 688) and sets *count to the number read. 0, -1 when no member was read,
** 87, or the registry error of a member's value. */
int32_t QrvnRegGetGroupMembersEx2(HKEY key, const char *group, SqlhostsRecord *records,
                                  DWORD *count);
/* The same in legacy records; 14 at the first member that does not fit
** (the records before it filled) or when working memory cannot be had. */
int32_t QrvnRegGetGroupMembers(HKEY key, const char *group, SqlhostsRecordLegacy *records,
                               DWORD *count);

/* --- login settings records --- */

/* 1 when the record's first 32-bit word is 740, else 87. */
int32_t reg_settings_stamp_ok(const void *record);
/* 1 when every field of the legacy record fits a login settings record's
** legacy widths (the record left as it was), 14 otherwise, 87 for none. */
int32_t reg_settings_fit(LoginSettingsLegacy *record);

/* --- keys, scrambler and small entry points --- */

/* The HKEY_LOCAL_MACHINE of machine (null or "": this machine) in
** *out_key. An unreachable registry service (1722) falls back to the local
** root with result 0; any other failure is returned, *out_key then the
** local root. Close *out_key unless it is HKEY_LOCAL_MACHINE. */
int32_t OpenSqlHosts(const char *machine, HKEY *out_key);
/* Opens the layer's key of sub_key_id under root: for reading in mode 1,
** else with all access, creating it when missing. The registry result. */
int32_t QrvnOpenRegSubHive(HKEY root, int32_t sub_key_id, int32_t mode, HKEY *out_key);
/* Mode 2 turns text (the 56-character scrambled form, read within 57
** bytes) back into password (at least 19 bytes) and returns password; any
** other mode scrambles password (at most its first 18 characters) into
** text (at least 57 bytes) and returns text. user is the key. Null for a
** missing text or password. */
char *EnP(char *text, char *password, const char *user, int32_t mode);
/* The version of this interface: 1. */
int32_t QVREGVersionNumber(void);
/* The layer's library entry routine: 1 for every reason. */
int32_t reg_dll_entry(void *instance, DWORD reason, void *reserved);
/* Kind 100: the system locale's abbreviated language name; kind 1: the
** date order as separator, then D, M and Y in the short date format's order
** with the separator between them ("/M/D/Y"). The empty text when it cannot
** be had or for another kind. Static storage, overwritten by the next call. */
const char *reg_date_order(int32_t kind);
/* Shows "<text>: <error text of errno>" in a message box captioned with
** the module's file name (instance null: the program); the box's answer. */
int32_t reg_message_box(void *instance, const char *text);
}

#endif
