/*
** Server entries and server lists: the concrete connection entries the
** connection layer tries in order, with their owned texts, and the helpers
** that read a connect target (the '@' search, the split into a server part
** and a database part) and build an entry's address text.
*/
#ifndef ASF_NS_NS_SERVER_H
#define ASF_NS_NS_SERVER_H

#include <cstdint>

#include "asf/al/asfapi.h"
#include "asf/ns/ns_sqlhosts.h"

/* The most entries of a server list. */
#define NS_LIST_MAX 101

/* Codes of the target split. */
#define NS_ERR_TARGET_LONG (-909)
#define NS_ERR_SERVER_LONG (-906)

/* Login kinds. */
#define NS_LOGIN_NONE 0
#define NS_LOGIN_USER 1
#define NS_LOGIN_DATA 16
#define NS_LOGIN_CURRENT 17

/* Widths of a target's parts, terminator not counted. */
#define NS_DB_MAX 260
#define NS_SERVER_PART_MAX 128
#define NS_INLINE_MAX 1044
#define NS_ADDR_HOST_MAX 256
#define NS_ADDR_PROGRAM_MAX 286

/* A user as the OS layer's user lookup gives it. */
struct UserRecord {
    char name[257];
    char password[33];
    int32_t uid;
    int32_t gid;
    char home[261];
    char shell[33];
};

/* The login a caller asks for. */
struct LoginRequest {
    int32_t kind;     /* NS_LOGIN_NONE, NS_LOGIN_USER or NS_LOGIN_DATA */
    char *user;       /* or null */
    char *password;   /* or null */
    int32_t value;    /* passed through */
    void *data;       /* passed through for NS_LOGIN_DATA */
};

/* Target kinds. */
#define NS_TARGET_DEFAULT 0   /* the default server, with DBPATH */
#define NS_TARGET_ADDRESS 1   /* host|service|protocol[|options] */
#define NS_TARGET_TEXT 3      /* a server, database, path or inline line */
#define NS_TARGET_SERVER_ONLY 7 /* the default server, no database, no DBPATH */

/* What a connect, listen or lookup names. */
struct ConnectTarget {
    int32_t kind;
    const char *text;
};

/* Set in the flags word when the target named a group. */
#define NS_FLAG_GROUP 0x2000000u

#define NS_ERR_BAD_ARGS (-25563)
#define NS_ERR_NO_USER (-25590)
#define NS_ERR_DBPATH_LONG (-373)
#define NS_ERR_UNKNOWN_DBPATH_SERVER (-25559)
#define NS_ERR_CWD (-922)    /* the current directory cannot be read */
#define NS_ERR_LOCALE (-909) /* the client locale cannot be readied */

/* One connection entry. Owned texts come from asf_strdup. */
struct ServerEntry {
    char family[8];       /* family prefix, 7 characters */
    char protocol[8];     /* protocol type, 7 characters; "ipcpip" for the gateway */
    char *server;
    char *database;       /* may be empty */
    int32_t address_kind; /* 1: the address is text */
    char *address;        /* host|service|protocol */
    int32_t login_kind;   /* NS_LOGIN_* */
    char *user;
    char *password;       /* or null; wiped before it is freed */
    int32_t login_value;
    void *login_data;     /* login kind 16 only */
    int32_t preset_error; /* 0, or the code to report instead of connecting */
    EntryOptions options;
};

/* The entries a resolve gives, in the order they are tried. */
struct ServerList {
    int32_t count;
    ServerEntry entries[NS_LIST_MAX];
};

extern "C" {

/* Frees one entry's texts (the password wiped first, at most 128 bytes)
** and, when free_entry is non-zero, the entry. */
void asf_server_entry_free(void *ctx, ServerEntry *entry, int32_t free_entry);
/* Frees every entry's texts, then the list (null allowed). */
void asf_server_list_free(void *ctx, ServerList *list);
void asf_server_list_release(ServerList *list);
/* A deep copy of entry, every owned text included (the options' cfd
** too); null when any copy fails, nothing then kept. */
ServerEntry *asf_server_entry_copy(void *ctx, const ServerEntry *entry);

/* The byte offset of the first '@' of text, searched by whole characters
** of the client locale. *status: 0 found, -1 absent, or the locale's error
** (offset 0 then). */
int32_t asf_find_at(const char *text, int32_t *status);
/* A target without '@': "//server/path" gives the server (at most 128,
** else -906) and the path up to the first white space (at most 260, else
** -909); any other text is the database (at most 260, else -909) and the
** server stays empty. server and database hold 129 and 261 bytes. */
int32_t ns_split_path_target(const char *text, char *server, char *database);
/* Splits a target into a server part (1045 bytes) and a database part
** (261 bytes). 0, -909 or -906. Trailing white space leaves the server. */
int32_t ns_split_db_server(const char *text, char *server, char *database);

/* 1 for a "ky" entry whose host is this machine's host name, else 0. */
int32_t ns_is_local_ky(const SqlhostsEntry *entry);
/* 1 when the database directory of name exists (access): an empty name
** always; a name not ending in '/' names "<name>.dbs" with its last
** component lower-cased, one ending in '/' the directory itself. Else 0. */
int32_t ns_db_dir_exists(const char *name);
/* The database of a local "ky" entry: the full path of the directory
** "<database>.dbs" (last component lower-cased; a name ending in '/' is
** the directory itself, an empty name the current directory) without its
** ".dbs"; else, when the directory the name lies in exists, its full path,
** '/' and the lower-cased last component; else the name as given. out
** holds NS_DB_MAX + 1 bytes and may be database itself. 0; -1 when a full
** path is over NS_DB_MAX characters or an argument is missing; -922 when
** the current directory cannot be read; -909 when the client locale cannot
** be readied. The current directory is unchanged afterwards. */
int32_t ns_find_local_db(const char *database, char *out);

/* 1 for a non-empty family other than tr, tw, ky, raw, dr and ux. */
int32_t ns_is_foreign_family(const char *family);
/* Builds entry's address into out ("part1|part2|part3"; out holds
** size bytes): the direct form for a known family, the gateway form for a
** foreign one. 0, or -1 when a part is over its width. */
int32_t ns_build_address(const SqlhostsEntry *entry, char *out, size_t size);

/* Settles entry's login from the login settings of lookup (a server
** name, or '|' and a host) and the caller's request: a user and password
** from the request replace those of the settings only when both are given,
** else each given one is taken (users cut to 32, passwords to 18). 0; -1
** when the settings of a server name are not found or the login record
** check fails (the thread's sqlcode then -25540); -406. */
int32_t ns_netrc_login(const char *lookup, const LoginRequest *request, ServerEntry *entry);

/* The current user's name (nt_getpwuid on getuid) into name (size
** bytes); 0, or -1 with name empty. */
int32_t asf_current_user(char *name, size_t size);

/* Turns target into the list of entries to try. mode 1 suppresses the
** DBPATH search; env is the connection environment list or null (its
** VIZURURISERVER names the server of a target without one); *flags gets
** NS_FLAG_GROUP when a looked-up target names a group. 0 with *list (the
** caller frees it with asf_server_list_free), or -1 with the code in status
** and *list null. A local "ky" entry of a target that names no server of
** its own gets its database through ns_find_local_db. */
int32_t ns_resolve(AsfStatus *status, int32_t mode, const LoginRequest *login,
                   const ConnectTarget *target, ServerList **list, const void *env, uint32_t *flags);

/* User records: 0 with user filled, -1 when the id or name is unknown.
** ns_user_refresh refills a record from its name; ns_user_exists is
** ns_user_by_name. */
int32_t ns_user_by_uid(int32_t uid, UserRecord *user);
int32_t ns_user_by_uid_r(int32_t uid, UserRecord *user);
int32_t ns_user_by_name(const char *name, UserRecord *user);
int32_t ns_user_refresh(UserRecord *user);
int32_t ns_user_exists(const char *name, UserRecord *user);
/* The next token of text (null: go on with the previous text of this
** thread) between separators; null at the end. */
char *asf_strtok(char *text, const char *separators);
/* 0 when the host part of address (before its first '|') begins with '&'
** or is this machine's host name; else -1 with *code -25591 (-406 when the
** host name cannot be read). */
int32_t asf_host_is_local(const char *address, int32_t *code);

/* Layer hooks: nothing to do. */
int32_t ns_init_hook(AsfStatus *status, void *arg);
int32_t ns_exec_hook(AsfStatus *status, void *arg);
}

#endif
