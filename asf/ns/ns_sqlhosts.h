/*
** Sqlhosts entries and login settings: the entry record that says how to
** reach one database server (or names a group of servers), the options
** language of its options field and the parsed options record every
** resolved server entry carries, the expansion of a group into its members,
** and the lookup of one server's entry together with the login data of its
** host from the registry and the runtime's WIN32 settings.
**
** Every function here returns its code directly: 0 on success, else one of
** the codes below (or a registry layer code where its contract says so).
**
** Machine rule: VIZURURISQLHOSTS names the machine whose registry holds the
** entries only when it begins with two backslashes; any other value (a file
** path, for instance) leaves the entries in the local machine's registry.
** Every reader of the entries in this file follows that one rule.
*/
#ifndef ASF_NS_NS_SQLHOSTS_H
#define ASF_NS_NS_SQLHOSTS_H

#include <cstddef>
#include <cstdint>

#include "registry/reg_layer.h"

/* Codes of this module. */
#define NS_ERR_NOMEM (-406)
#define NS_ERR_BAD_OPTIONS (-27004)
#define NS_ERR_NO_DEFAULT (-25560)      /* no default server set */
#define NS_ERR_DEFAULT_LONG (-25554)    /* default server name over 128 characters */
#define NS_ERR_NOT_FOUND (-25555)       /* named server not found */
#define NS_ERR_DEFAULT_MISSING (-25596) /* default server not found */
#define NS_ERR_UNUSABLE (-25556)        /* entry found but not usable */
#define NS_ERR_BAD_LINE (-25557)        /* an inline line whose field overflows */

/* Field widths, terminator not counted. */
#define SQLHOSTS_SERVER_MAX 128
#define SQLHOSTS_NETTYPE_MAX 16
#define SQLHOSTS_FAMILY_MAX 8
#define SQLHOSTS_PROTOTYPE_MAX 8
#define SQLHOSTS_HOST_MAX 256
#define SQLHOSTS_SERVICE_MAX 128
#define SQLHOSTS_OPTIONS_MAX 512

/* The most option items the parser reads. */
#define SQLHOSTS_OPTION_ITEMS 32

/* One entry; also a node of a member list. */
struct SqlhostsEntry {
    char server[SQLHOSTS_SERVER_MAX + 1];
    char nettype[SQLHOSTS_NETTYPE_MAX + 1];     /* family prefix and protocol type, or "group" */
    char family[SQLHOSTS_FAMILY_MAX + 1];       /* "tr", "ky" ...; derived from nettype */
    char prototype[SQLHOSTS_PROTOTYPE_MAX + 1]; /* the nettype's last 6 characters */
    char host[SQLHOSTS_HOST_MAX + 1];           /* host name, or "-" */
    char service[SQLHOSTS_SERVICE_MAX + 1];     /* service or port, or "-"; ipcpip: the program */
    char options[SQLHOSTS_OPTIONS_MAX + 1];
    SqlhostsEntry *next;
};

/* A member list: the count bounds every walk, not the links. */
struct SqlhostsList {
    int32_t count;
    SqlhostsEntry *head;
};

/* Security flag bits. */
#define EO_SEC_TRUST 0x01 /* hosts.equiv check */
#define EO_SEC_BIT1 0x02
#define EO_SEC_PAM 0x04
#define EO_SEC_GSS 0x10

/* PAM modes. */
#define EO_PAM_NONE 0
#define EO_PAM_PASSWORD 1
#define EO_PAM_CHALLENGE 2

/* The parsed options of one entry. The three owned texts (csm, pam_serv,
** cfd) come from asf_strdup and go with the record (entry_options_free). */
struct EntryOptions {
    uint8_t security;        /* preset 3 */
    uint8_t flags2;          /* preset 1; r=0 clears bit 0 */
    uint32_t link_flags;     /* preset 1; k=0 clears bit 0, l sets bit 1 or 2 */
    int32_t buffer_size;     /* b; 0 not set */
    uint8_t multiplex;       /* m */
    char group[SQLHOSTS_SERVER_MAX + 1]; /* g */
    char alt_name[SQLHOSTS_SERVER_MAX + 1]; /* e */
    uint8_t random_start;    /* c=1 sets bit 0 */
    int32_t i_value;         /* i */
    char *csm;               /* csm list, owned */
    char *pam_serv;          /* PAM service, owned */
    int32_t pam_mode;        /* EO_PAM_* */
    int32_t sto;
    int32_t rto;
    char a_text[256];        /* a, at most 255 characters */
    char *cfd;               /* cfd, owned */
    char cltbind[257];       /* client bind address, at most 256 characters */
};

/* The registry source, the only one handed out. */
#define SQLHOSTS_SOURCE_REGISTRY 1

/* One row of the enumeration table: the name at its start. */
#define SQLHOSTS_ENUM_ROW 96
struct SqlhostsNameTable {
    int32_t count;   /* rows that follow the header */
    int32_t zero;
};
static_assert(sizeof(SqlhostsNameTable) == 8);
/* Row i of a table. */
inline char *sqlhosts_enum_row(SqlhostsNameTable *table, int32_t i)
{
    return (char *)table + sizeof *table + (size_t)i * SQLHOSTS_ENUM_ROW;
}

extern "C" {

/* ---- entries ---- */

/* Empties server, nettype, family, protocol type, host and service; the
** options text stays. */
void sqlhosts_entry_clear(SqlhostsEntry *entry);
/* Derives family and protocol type from the nettype: over 6 characters the
** last 6 are the type and up to 8 before them the family; else both empty. */
void sqlhosts_nettype_split(SqlhostsEntry *entry);
/* 0 when the entry is usable, -1 when not. */
int32_t sqlhosts_entry_check(const SqlhostsEntry *entry);
/* Reads the next field of a line at *cursor (separators white space and
** '|') into out, storing at most max characters and a NUL (out holds
** max + 1); the cursor is left on the separator. Result: the field's whole
** length (also the part beyond max), or -1 at the end of the line. */
int32_t sqlhosts_next_field(const char **cursor, char *out, int32_t max);
/* Fills entry from "server nettype host service options" and cuts text at
** its first '|'. 0; -1 for a null argument; -25557 when a field does not
** fit its width (the entry then cleared, text left as it was). The entry is
** not checked. */
int32_t sqlhosts_parse_inline(char *text, SqlhostsEntry *entry);
/* The registry source (1) for any mode; closing it does nothing. */
int32_t sqlhosts_source_open(int32_t mode);
void sqlhosts_source_close(int32_t source);
int32_t sqlhosts_source_open_alt(int32_t mode);
void sqlhosts_source_close_alt(int32_t source);

/* ---- options ---- */

/* Splits the options text in place into at most max items "key=value";
** keys[i] and values[i] point into the text. The number of items, or -1
** when an item has no '=' or nothing after it. */
int32_t sqlhosts_options_tokens(int32_t max, char **keys, char **values, char *text);
/* The value of a decimal text from 0 to 2147483647, else -1. */
int32_t sqlhosts_option_int(const char *text);
/* Parses entry's options into opts (zeroed and preset first). 0; -27004 bad
** options (also a g or e value over 128 characters or an a value over 255);
** -406 out of memory. On error opts holds no owned text. */
int32_t sqlhosts_options_parse(const SqlhostsEntry *entry, EntryOptions *opts);
int32_t sqlhosts_options_parse_alt(const SqlhostsEntry *entry, EntryOptions *opts);
/* Releases the owned texts of opts (null allowed) and clears them. */
void entry_options_free(EntryOptions *opts);
/* The sqlhosts file (VIZURURISQLHOSTS, else <install dir>\etc\sqlhosts)
** against *last_seen: unchanged, that time; changed, the new time is
** stored and the result is the exit code of "<install dir>\bin\pellwick.exe
** -source <file>" (started directly, paths quoted); -1 when the file
** cannot be read or the program cannot be started. */
int64_t sqlhosts_sync_check(int64_t *last_seen);
/* The installation directory: DIZUROZAVOR, default "/usr/vizururi". */
const char *asf_install_dir(void);

/* ---- groups ---- */

/* The members of a group in registry order into list (emptied first).
** group_name empty: the default server. 0; -25560, -25554 for the default
** name; -1 without a group entry; the group options' error; 1 when the
** machine's registry cannot be opened, the registry code when its SqlHosts
** key cannot; -25596 (default server) or -25555 when the group has no
** member; -406. On error the list is empty. With the group's option c=1 the
** list starts at a member drawn at random, the order otherwise kept. */
int32_t sqlhosts_group_members(int32_t source, const char *group_name, const SqlhostsEntry *group,
                               SqlhostsList *list);
int32_t sqlhosts_group_members_alt(int32_t source, const char *group_name,
                                   const SqlhostsEntry *group, SqlhostsList *list);
/* The entry of server as listed among the members of any group (groups
** and members in registry order; the first match). 0; -25555 when no group
** lists it; -406; 1 or the registry code as above. */
int32_t sqlhosts_group_member_find(const char *server, SqlhostsEntry *entry);
/* Frees count nodes from the head and empties the list. */
void sqlhosts_members_free(SqlhostsList *list);
/* A non-negative pseudo-random number. */
int32_t sqlhosts_random(void);

/* ---- login settings and lookups ---- */

/* Fills settings (server name set by the caller) from the server's
** registry entry, or from the WIN32 settings when it has none and is the
** default server, and the netrc data of its host. 0, or the registry
** layer's code (the record then left as it was). */
int32_t sqlhosts_reg_login(int32_t mode, LoginSettings *settings);
/* sqlhosts_reg_login, then the WIN32 overrides when the server is the
** default server or its group (option g) is. 0 or the code above. */
int32_t sqlhosts_login(LoginSettings *settings);
/* The checked entry of server (null or empty: the default server). 0;
** -1 for a null entry; -25560, -25554, -25596, -25555, -25556. */
int32_t sqlhosts_lookup(int32_t source, const char *server, SqlhostsEntry *entry);
/* The same from the registry alone: no fallback, netrc or overrides. */
int32_t sqlhosts_lookup_env(int32_t source, const char *server, SqlhostsEntry *entry);
/* A table of the registry's entry names (asf_free it), or null when there
** is none or it cannot be read. Names that do not fit a row are left out. */
SqlhostsNameTable *sqlhosts_reg_enum(void);
}

#endif
