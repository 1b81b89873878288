/*
** The resolve: a connect target turned into the ordered list of server
** entries to try, from the named or default server's entry (a group gives
** its members), then for a bare database the DBPATH directories, each entry
** with its parsed options, its address text and its login.
*/
#include <cstdio>
#include <cstring>

#include "asf/ns/ns_calls.h"
#include "asf/ns/ns_server.h"
#include "oslib/nt_security.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_env.h"

namespace {

// Reads no more than max bytes of src and ends dst at index max at the latest, so dst needs max +
// 1 bytes.
void copy_cut(char *dst, size_t max, const char *src)
{
    size_t n = strnlen(src, max);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

/* True when entry cannot serve path. */
bool skip_for_path(const SqlhostsEntry *e, const char *path)
{
    if (ns_is_local_ky(e)) return path[0] != '\0' && !ns_db_dir_exists(path);
    if (strcmp(e->family, "tw") != 0 && strcmp(e->family, "tr") != 0) return false;
    // A "tw" or "tr" entry is passed over for a path such as "/data/stores", but kept for a bare
    // "stores" and for a text beginning with "//". Families other than these and a local "ky" were
    // already kept above.
    return path[0] != '\0' && strchr(path, '/') != nullptr && strncmp(path, "//", 2) != 0;
}

/* Adds one entry. named_server tells whether the target named a server of
** its own (then a local "ky" entry takes the database as given). 0, -1
** (list full, address part or database path too long, login settings not
** found), -406, -922, -909, or the options' code. */
int32_t fill_entry(ServerList *list, const SqlhostsEntry *e, const char *database, bool named_server,
                   int32_t preset, bool inline_entry, const LoginRequest *login)
{
    // A full list is an error here, and it ends the whole resolve, because fill_entries and
    // resolve_dbpath hand the code straight up.
    if (list->count >= NS_LIST_MAX) return -1;
    char db[NS_DB_MAX + 1] = "";
    if (database != nullptr) copy_cut(db, NS_DB_MAX, database);
    /* An empty database is no database: it is not turned into the current
    ** directory's path. */
    if (!named_server && db[0] != '\0' && ns_is_local_ky(e)) {
        int32_t rc = ns_find_local_db(db, db);
        if (rc != 0) return rc;
    }
    size_t dlen = strlen(db);
    // "/data/" becomes "/data"; the test for more than one character keeps the root "/" from
    // turning into an empty database.
    if (dlen > 1 && db[dlen - 1] == '/') db[dlen - 1] = '\0';

    // The entry is built in place in the first unused slot, and count grows only at the very end.
    // Until then asf_server_list_free does not reach this slot, so each failure path has to clean
    // it up itself.
    ServerEntry *se = &list->entries[list->count];
    memset(se, 0, sizeof *se);
    se->preset_error = preset;
    copy_cut(se->family, sizeof se->family - 1, e->family);
    copy_cut(se->protocol, sizeof se->protocol - 1, ns_is_foreign_family(e->family) ? "ipcpip" : e->prototype);
    int32_t rc = sqlhosts_options_parse(e, &se->options);
    if (rc != 0) {
        memset(se, 0, sizeof *se);
        return rc;
    }
    se->server = asf_strdup(nullptr, e->server);
    se->database = asf_strdup(nullptr, db);
    if (se->server == nullptr || se->database == nullptr) rc = NS_ERR_NOMEM;
    // An entry with a preset code gets neither address nor login: its address stays null and
    // address_kind 0, and it only carries the code in the list.
    if (rc == 0 && preset == 0) {
        // Room for the longest result of ns_build_address: 256 + 286 + 8 characters, two bars and
        // the terminator make 553 bytes, and the array has 558.
        char address[NS_ADDR_HOST_MAX + NS_ADDR_PROGRAM_MAX + 16];
        if (ns_build_address(e, address, sizeof address) != 0) {
            rc = -1;
        } else {
            se->address_kind = 1;
            se->address = asf_strdup(nullptr, address);
            if (se->address == nullptr) rc = NS_ERR_NOMEM;
        }
        if (rc == 0) {
            char lookup[SQLHOSTS_HOST_MAX + 2];
            // An inline entry looks up its login settings by host, which the leading bar tells
            // ns_netrc_login; any other entry uses its server name.
            if (inline_entry)
                snprintf(lookup, sizeof lookup, "|%s", e->host);
            else
                copy_cut(lookup, sizeof lookup - 1, e->server);
            rc = ns_netrc_login(lookup, login, se);
        }
    }
    if (rc != 0) {
        asf_server_entry_free(nullptr, se, 0);
        memset(se, 0, sizeof *se);
        return rc;
    }
    list->count++;
    return 0;
}

// Adds the entries in list order and stops at the first failure. Entries added before it stay in
// the list, and ns_resolve frees them together with it.
int32_t fill_entries(ServerList *list, const SqlhostsList *entries, const char *database, bool named_server,
                     int32_t preset, bool inline_entry, const LoginRequest *login)
{
    const SqlhostsEntry *e = entries->head;
    for (int32_t i = 0; i < entries->count && e != nullptr; i++, e = e->next) {
        int32_t rc = fill_entry(list, e, database, named_server, preset, inline_entry, login);
        if (rc != 0) return rc;
    }
    return 0;
}

/* The entries of one server name: its entry, or a group's members
** (a positive code: none). *group tells whether it was a group. */
int32_t server_entries(const char *server, SqlhostsEntry *entry, SqlhostsList *out, bool *group)
{
    *group = false;
    // The result is emptied first, so a failed lookup leaves a list with no entries and no head.
    out->count = 0;
    out->head = nullptr;
    int32_t rc = sqlhosts_lookup(SQLHOSTS_SOURCE_REGISTRY, server, entry);
    if (rc != 0) return rc;
    if (strcmp(entry->nettype, "group") == 0) {
        *group = true;
        rc = sqlhosts_group_members(SQLHOSTS_SOURCE_REGISTRY, entry->server, entry, out);
        return rc > 0 ? 0 : rc;
    }
    out->count = 1;
    // The single entry is the caller's own variable, not an allocated member. It must outlive the
    // list, and entries_free recognises it by its address.
    out->head = entry;
    entry->next = nullptr;
    return 0;
}

// Gives back the members of a group, but not a head equal to own, which is a local variable of the
// caller and must not reach sqlhosts_members_free.
void entries_free(SqlhostsList *l, const SqlhostsEntry *own)
{
    if (l->head != own) sqlhosts_members_free(l);
    l->count = 0;
    l->head = nullptr;
}

/* The DBPATH search for database. */
int32_t resolve_dbpath(const char *database, const SqlhostsList *target_entries, ServerList *list,
                       const LoginRequest *login)
{
    const char *dbpath = rt_getenv("DBPATH", RT_ENV_DBPATH);
    if (dbpath == nullptr) return 0;
    const char *p = dbpath;
    // At most 100 elements are read, and a list already full at the start of an element ends the
    // search without an error. A list that fills up in the middle of an element, as with a group
    // of several members, still fails in fill_entry.
    for (int n = 0; n < 100 && *p != '\0' && list->count <= NS_LIST_MAX - 1; n++) {
        const char *end = strchr(p, ':');
        size_t len = end != nullptr ? (size_t)(end - p) : strlen(p);
        if (len >= 260) return NS_ERR_DBPATH_LONG;
        char element[260];
        memcpy(element, p, len);
        element[len] = '\0';
        p += len;
        // An empty element counts, a trailing colon does not: "a::b" gives "a", "" and "b", while
        // "a:" gives just "a", because the loop ends at the terminator after the colon.
        if (*p == ':') p++;

        char server[NS_SERVER_PART_MAX + 1], dir[NS_DB_MAX + 1];
        // An element may name a server of its own: "//srv/data" gives the server "srv" and the
        // directory "/data", so the database "stores" becomes "/data/stores". An element without a
        // leading "//" leaves server empty.
        int32_t rc = ns_split_path_target(element, server, dir);
        if (rc != 0) return rc;
        char joined[NS_DB_MAX + 2];
        size_t dl = strlen(dir);
        // The empty directory is handled apart because dir[dl - 1] needs at least one character.
        int w = dl == 0 ? snprintf(joined, sizeof joined, "%s", database)
                        : snprintf(joined, sizeof joined, "%s%s%s", dir, dir[dl - 1] == '/' ? "" : "/", database);
        if (w < 0 || (size_t)w > NS_DB_MAX) return NS_ERR_DBPATH_LONG;

        SqlhostsEntry entry;
        memset(&entry, 0, sizeof entry);
        SqlhostsList own{0, nullptr};
        // An element that names no server tries the target's own entries again, now with the
        // joined path as their database.
        const SqlhostsList *use = target_entries;
        int32_t preset = 0;
        if (server[0] != '\0') {
            bool group;
            rc = server_entries(server, &entry, &own, &group);
            // An unknown server in DBPATH does not stop the search. It gets an entry with just its
            // name and the preset code, so the error keeps its place in the order of entries.
            if (rc == NS_ERR_NOT_FOUND) {
                sqlhosts_entry_clear(&entry);
                entry.options[0] = '\0';
                copy_cut(entry.server, SQLHOSTS_SERVER_MAX, server);
                own.count = 1;
                own.head = &entry;
                preset = NS_ERR_UNKNOWN_DBPATH_SERVER;
                rc = 0;
            }
            if (rc != 0) return rc;
            use = &own;
        }
        const SqlhostsEntry *e = use->head;
        for (int32_t i = 0; rc == 0 && i < use->count && e != nullptr; i++, e = e->next)
            if (!skip_for_path(e, joined)) rc = fill_entry(list, e, joined, false, preset, false, login);
        // Runs before rc is tested, so that the members of a group are also released when one of
        // them could not be added.
        entries_free(&own, &entry);
        if (rc != 0) return rc;
    }
    return 0;
}

/* The ready address host|service|protocol[|options]. */
int32_t make_address(ServerList *list, const char *text, const LoginRequest *login)
{
    char host[SQLHOSTS_HOST_MAX + 1] = "", service[SQLHOSTS_SERVICE_MAX + 1] = "",
         protocol[SQLHOSTS_NETTYPE_MAX + 1] = "";
    const char *p = text;
    struct {
        char *field;
        size_t max;
    } parts[] = {{host, SQLHOSTS_HOST_MAX}, {service, SQLHOSTS_SERVICE_MAX}, {protocol, SQLHOSTS_NETTYPE_MAX}};
    // Takes the next field up to a bar or the end of the text. When bars are missing, p stays at
    // the terminator and the remaining fields come out empty, which the check after the login
    // turns into -1.
    for (auto &part : parts) {
        const char *bar = strchr(p, '|');
        size_t len = bar != nullptr ? (size_t)(bar - p) : strlen(p);
        if (len > part.max) return -1;
        memcpy(part.field, p, len);
        part.field[len] = '\0';
        p += len;
        if (*p == '|') p++;
    }
    const char *options = p;
    // For "h|s|p|k=1" the loop leaves p at "k=1"; for "h|s|p|" nothing follows the last bar, so
    // there are no options. The test against text guards the read of p[-1].
    bool has_options = p > text && p[-1] == '|' && *p != '\0';

    ServerEntry *se = &list->entries[0];
    memset(se, 0, sizeof *se);
    char lookup[SQLHOSTS_HOST_MAX + 2];
    snprintf(lookup, sizeof lookup, "|%s", host);
    // The login is settled before any other text is duplicated, so a failure can return at once:
    // ns_netrc_login leaves no text behind in the entry.
    int32_t rc = ns_netrc_login(lookup, login, se);
    if (rc != 0) return rc;
    // The protocol may have 7 characters at most, the width of the entry's protocol field,
    // although the local array takes a longer one.
    if (host[0] == '\0' || service[0] == '\0' || protocol[0] == '\0' || strlen(protocol) > 7) rc = -1;
    if (rc == 0) {
        copy_cut(se->protocol, 7, protocol);
        se->server = asf_strdup(nullptr, host);
        char address[SQLHOSTS_HOST_MAX + SQLHOSTS_SERVICE_MAX + SQLHOSTS_NETTYPE_MAX + 3];
        snprintf(address, sizeof address, "%s|%s|%s", host, service, protocol);
        se->address = asf_strdup(nullptr, address);
        se->address_kind = 1;
        if (se->server == nullptr || se->address == nullptr) rc = NS_ERR_NOMEM;
    }
    if (rc == 0) {
        // The options parser works on an sqlhosts entry, so a zeroed one is filled with just the
        // prototype and the options of this text.
        SqlhostsEntry e;
        memset(&e, 0, sizeof e);
        copy_cut(e.prototype, SQLHOSTS_PROTOTYPE_MAX, strlen(protocol) > 2 ? protocol + 2 : "");
        if (has_options) {
            if (strlen(options) > SQLHOSTS_OPTIONS_MAX)
                rc = -1;
            else
                memcpy(e.options, options, strlen(options) + 1);
        }
        if (rc == 0) rc = sqlhosts_options_parse(&e, &se->options);
    }
    if (rc != 0) {
        // The list's count is still 0 here, so freeing the list later would not reach the texts of
        // this entry.
        asf_server_entry_free(nullptr, se, 0);
        memset(se, 0, sizeof *se);
        return rc;
    }
    list->count = 1;
    return 0;
}

} // namespace

extern "C" int32_t asf_current_user(char *name, size_t size)
{
    // Emptied first so that a failure leaves an empty name; size must therefore be at least 1.
    name[0] = '\0';
    nt_pwent_t *pw = nt_getpwuid(nt_getuid());
    if (pw == nullptr || pw->pw_name == nullptr) return -1;
    copy_cut(name, size - 1, pw->pw_name);
    return 0;
}

// Settles the login first, then reads the target. A ready address goes to make_address alone; any
// other target is looked up or parsed inline, expanded to its members if it is a group, added
// through fill_entries and, where allowed, followed by the DBPATH entries. A failure along the way
// skips the later steps and meets the others at the common end, which frees the list and sets the
// status.
extern "C" int32_t ns_resolve(AsfStatus *status, int32_t mode, const LoginRequest *login,
                              const ConnectTarget *target, ServerList **out, const void *env,
                              uint32_t *flags)
{
    if (status == nullptr) return -1;
    if (out != nullptr) *out = nullptr;
    int32_t rc = 0;
    bool kind_ok = target != nullptr &&
                   (target->kind == NS_TARGET_DEFAULT || target->kind == NS_TARGET_SERVER_ONLY ||
                    ((target->kind == NS_TARGET_ADDRESS || target->kind == NS_TARGET_TEXT) &&
                     target->text != nullptr && target->text[0] != '\0'));
    // NS_LOGIN_CURRENT is refused from a caller; it is set below, when the current user stands in
    // for a missing one.
    if (login == nullptr || out == nullptr || !kind_ok ||
        (login->kind != NS_LOGIN_NONE && login->kind != NS_LOGIN_USER && login->kind != NS_LOGIN_DATA)) {
        asf_set_error(status, NS_ERR_BAD_ARGS, 0, "asf/ns/resolve", __LINE__);
        status->oserr = 0;
        return -1;
    }
    auto *list = (ServerList *)asf_calloc(nullptr, sizeof(ServerList));
    char server[NS_INLINE_MAX + 1] = "", database[NS_DB_MAX + 1] = "";
    char current[256];
    // A copy, so the caller's request stays unchanged when the current user replaces it.
    LoginRequest req = *login;
    SqlhostsEntry entry;
    memset(&entry, 0, sizeof entry);
    SqlhostsList entries{0, nullptr};
    bool via_env = false, is_inline = false, group = false;

    if (list == nullptr) rc = NS_ERR_NOMEM;
    bool no_user = req.user == nullptr || req.user[0] == '\0';
    // The replacement also drops the request's password and value. A request of kind NS_LOGIN_DATA
    // is left alone even when it has no user.
    if (rc == 0 && (req.kind == NS_LOGIN_NONE || (req.kind == NS_LOGIN_USER && no_user))) {
        if (asf_current_user(current, sizeof current) != 0) {
            rc = NS_ERR_NO_USER;
        } else {
            req = LoginRequest{NS_LOGIN_CURRENT, current, nullptr, 0, nullptr};
        }
    }
    if (rc == 0 && target->kind == NS_TARGET_TEXT) rc = ns_split_db_server(target->text, server, database);
    if (rc == 0 && target->kind == NS_TARGET_ADDRESS) {
        rc = make_address(list, target->text, &req);
    } else if (rc == 0) {
        if (strchr(server, '|') == nullptr) {
            // The environment list is asked only when the target gave no server; via_env remembers
            // this, since server is no longer empty afterwards.
            const char *envserver = server[0] == '\0' && env != nullptr
                                        ? connenv_get("VIZURURISERVER", (const rt_connenv_t *)env)
                                        : nullptr;
            if (envserver != nullptr) {
                if (strlen(envserver) > SQLHOSTS_SERVER_MAX)
                    rc = NS_ERR_DEFAULT_LONG;
                else
                    snprintf(server, sizeof server, "%s", envserver);
                via_env = true;
            }
            if (rc == 0) rc = sqlhosts_lookup(SQLHOSTS_SOURCE_REGISTRY, server, &entry);
        } else {
            is_inline = true;
            rc = sqlhosts_parse_inline(server, &entry);
        }
        if (rc == 0 && strcmp(entry.nettype, "group") == 0) {
            group = true;
            if (flags != nullptr) *flags |= NS_FLAG_GROUP;
            rc = sqlhosts_group_members(SQLHOSTS_SOURCE_REGISTRY, entry.server, &entry, &entries);
            // A group without members is no error, so a resolve can succeed with an empty list.
            if (rc > 0) rc = 0;
        } else if (rc == 0) {
            if (flags != nullptr) *flags &= ~NS_FLAG_GROUP;
            entry.next = nullptr;
            entries.count = 1;
            entries.head = &entry;
        }
        // For "//srv/stores" the split leaves "/stores" as the database; with a "tr" or "tw"
        // server the slash goes and "stores" remains. A path with a second slash, such as
        // "/data/stores", is kept. Moving strlen bytes from the second one on takes the terminator
        // along.
        if (rc == 0 && strncmp(target->text != nullptr ? target->text : "", "//", 2) == 0 &&
            (strcmp(entry.family, "tr") == 0 || strcmp(entry.family, "tw") == 0) && database[0] == '/' &&
            strchr(database + 1, '/') == nullptr)
            memmove(database, database + 1, strlen(database));
        if (rc == 0) {
            /* The server of the environment list is the default server
            ** too: the target itself named none. */
            bool named = !via_env && server[0] != '\0';
            if ((named && database[0] == '\0') || target->kind == NS_TARGET_SERVER_ONLY) {
                rc = fill_entries(list, &entries, nullptr, named, 0, is_inline, &req);
            } else {
                rc = fill_entries(list, &entries, database, named, 0, is_inline, &req);
                // The DBPATH entries come after the target's own, so they are later in the order
                // of attempts. A target that names its server never gets here, nor does mode 1.
                if (rc == 0 && mode != 1 && (server[0] == '\0' || via_env))
                    rc = resolve_dbpath(database, &entries, list, &req);
            }
        }
        (void)group;
        entries_free(&entries, &entry);
    }
    if (rc != 0) {
        asf_server_list_free(nullptr, list);
        list = nullptr;
        // The plain -1 of the helpers becomes a code for the status; their other codes pass
        // through unchanged.
        if (rc == -1) rc = NS_ERR_BAD_LINE;
    }
    asf_set_error(status, rc, 0, "asf/ns/resolve", __LINE__);
    // server holds the name that was looked up, including one taken from VIZURURISERVER.
    if (rc == NS_ERR_NOT_FOUND) copy_cut(status->errstr, sizeof status->errstr - 1, server);
    status->oserr = 0;
    *out = list;
    return rc == 0 ? 0 : -1;
}
