/*
** Login settings of a server and the entry lookups: the server's sqlhosts
** entry from the registry (or from the runtime's WIN32 settings when the
** default server has no entry), the netrc data of its host, the WIN32
** overrides for the default server and its group members, the checked
** lookup the name service uses, a registry-only lookup and the enumeration
** of the registry's entry names.
*/
#include <cstdio>
#include <cstring>

#include "asf/ns/ns_internal.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_env.h"

namespace {

// Copies at most max characters of src and then writes the terminator at dst[n], so dst must hold
// max + 1 bytes. Callers therefore pass sizeof field - 1. A longer src is cut without any notice:
// with max 4, "abcdef" becomes "abcd".
void copy_cut(char *dst, size_t max, const char *src)
{
    size_t n = strnlen(src, max);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

const char *setting(const char *name)
{
    int32_t mark = 0;
    return rt_settings_get(name, &mark);
}

/* The default server name for an empty name: 0 with *name set, or
** -25560 / -25554. */
int32_t default_name(const char **name, bool *is_default)
{
    *is_default = *name == nullptr || (*name)[0] == '\0';
    // A name the caller gave is returned without a length check. The lookups test it themselves
    // afterwards, so that an overlong name gets their own "missing" code.
    if (!*is_default) return 0;
    *name = rt_getenv("VIZURURISERVER", RT_ENV_VIZURURISERVER);
    if (*name == nullptr) return NS_ERR_NO_DEFAULT;
    // A default of exactly SQLHOSTS_SERVER_MAX characters is still accepted.
    if (strlen(*name) > SQLHOSTS_SERVER_MAX) return NS_ERR_DEFAULT_LONG;
    return 0;
}

} // namespace

// Collects everything in local records and writes to settings only once nothing can fail any more,
// so on an error return settings is unchanged. The server name in settings is the input. The first
// parameter is not used.
extern "C" int32_t sqlhosts_reg_login(int32_t, LoginSettings *settings)
{
    if (settings == nullptr) return REG_ERR_INTERNAL;
    const char *machine = ns_sqlhosts_machine(rt_getenv("VIZURURISQLHOSTS", -1));

    SqlhostsRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.stamp = SQLHOSTS_RECORD_STAMP;
    copy_cut(rec.server, sizeof rec.server - 1, settings->server);
    int32_t rc = QrvnRegSqlHostsEx2(machine, REG_MODE_READ, REG_ID_SQLHOSTS, 1, &rec);
    if (rc != 0) {
        // Nothing the failed read may have left in the record is to be used. This matters most for
        // options, which stays empty when WIN32OPTIONS is not set.
        rec.host[0] = rec.service[0] = rec.protocol[0] = rec.options[0] = '\0';
        const char *def = setting("VIZURURISERVER");
        const char *host = setting("WIN32HOST");
        const char *service = setting("WIN32SERVICE");
        const char *protocol = setting("WIN32PROTOCOL");
        const char *options = setting("WIN32OPTIONS");
        // The WIN32 settings replace the entry only for the default server, and only if host,
        // service and protocol are all set. Otherwise the caller gets the registry's own error
        // code. Options may be absent.
        if (def == nullptr || strcmp(def, settings->server) != 0 || host == nullptr ||
            service == nullptr || protocol == nullptr)
            return rc;
        copy_cut(rec.host, sizeof rec.host - 1, host);
        copy_cut(rec.service, sizeof rec.service - 1, service);
        copy_cut(rec.protocol, sizeof rec.protocol - 1, protocol);
        if (options != nullptr) copy_cut(rec.options, sizeof rec.options - 1, options);
    }

    NetrcRecord netrc;
    memset(&netrc, 0, sizeof netrc);
    netrc.stamp = NETRC_RECORD_STAMP;
    // The netrc data is looked up by host, so this has to follow the fallback above, which may
    // have supplied that host.
    copy_cut(netrc.host, sizeof netrc.host - 1, rec.host);
    // Missing netrc data is no error: the login goes on with user, password and ask_password
    // empty.
    if (QrvnRegNetrcEx(REG_MODE_READ, &netrc) != 0) {
        netrc.user[0] = '\0';
        memset(netrc.password, 0, sizeof netrc.password);
        netrc.ask_password[0] = '\0';
    }

    copy_cut(settings->service, sizeof settings->service - 1, rec.service);
    copy_cut(settings->protocol, sizeof settings->protocol - 1, rec.protocol);
    copy_cut(settings->options, sizeof settings->options - 1, rec.options);
    copy_cut(settings->host, sizeof settings->host - 1, rec.host);
    copy_cut(settings->user, sizeof settings->user - 1, netrc.user);
    copy_cut(settings->password, sizeof settings->password - 1, netrc.password);
    copy_cut(settings->ask_password, sizeof settings->ask_password - 1, netrc.ask_password);
    memset(netrc.password, 0, sizeof netrc.password);
    return 0;
}

// Reads the base settings first and then lays the WIN32 values over them one by one; a value that
// is not set leaves the field as it was read. Without a default server, or for a server that is
// neither the default nor in its group, the base settings are returned as they are.
extern "C" int32_t sqlhosts_login(LoginSettings *settings)
{
    int32_t rc = sqlhosts_reg_login(REG_MODE_READ, settings);
    if (rc != 0) return rc;
    const char *def = setting("VIZURURISERVER");
    if (def == nullptr) return 0;
    if (strcmp(def, settings->server) != 0) {
        SqlhostsEntry e;
        memset(&e, 0, sizeof e);
        // Only the options text is needed to learn the server's group. It is the text from the
        // base settings, since WIN32OPTIONS is applied further down and so has no say in the
        // membership test.
        copy_cut(e.options, SQLHOSTS_OPTIONS_MAX, settings->options);
        EntryOptions opts;
        sqlhosts_options_parse(&e, &opts);
        // Compared before entry_options_free, as opts must not be read after it.
        bool member = strcmp(def, opts.group) == 0;
        entry_options_free(&opts);
        if (!member) return 0;
    }
    const char *v;
    if ((v = setting("WIN32HOST")) != nullptr) copy_cut(settings->host, sizeof settings->host - 1, v);
    if ((v = setting("WIN32USER")) != nullptr) copy_cut(settings->user, sizeof settings->user - 1, v);
    if ((v = setting("WIN32ASKPASSATCONNECT")) != nullptr)
        copy_cut(settings->ask_password, sizeof settings->ask_password - 1, v);
    // Tested after the override of ask_password, because the final value decides. A first letter
    // of Y in either case clears the password, including one from netrc, and WIN32PASS is then not
    // consulted.
    if (settings->ask_password[0] == 'Y' || settings->ask_password[0] == 'y')
        memset(settings->password, 0, sizeof settings->password);
    else if ((v = setting("WIN32PASS")) != nullptr)
        copy_cut(settings->password, sizeof settings->password - 1, v);
    if ((v = setting("WIN32SERVICE")) != nullptr) copy_cut(settings->service, sizeof settings->service - 1, v);
    if ((v = setting("WIN32PROTOCOL")) != nullptr)
        copy_cut(settings->protocol, sizeof settings->protocol - 1, v);
    if ((v = setting("WIN32OPTIONS")) != nullptr) copy_cut(settings->options, sizeof settings->options - 1, v);
    return 0;
}

// Clears the entry before any other check, so a name that is missing or too long leaves no old
// data in it. A failed login read of whatever kind is reported as the missing code, while an entry
// that was found but cannot be converted or fails its check gives NS_ERR_UNUSABLE.
extern "C" int32_t sqlhosts_lookup(int32_t, const char *server, SqlhostsEntry *entry)
{
    if (entry == nullptr) return -1;
    sqlhosts_entry_clear(entry);
    bool is_default = false;
    int32_t rc = default_name(&server, &is_default);
    if (rc != 0) return rc;
    // Chosen here because server now holds a name in both cases, and only is_default still tells
    // whether the caller gave it.
    int32_t missing = is_default ? NS_ERR_DEFAULT_MISSING : NS_ERR_NOT_FOUND;
    // This check must stay ahead of the memcpy into ls.server, which copies the whole name without
    // a limit.
    if (strlen(server) > SQLHOSTS_SERVER_MAX) return missing;

    LoginSettings ls;
    memset(&ls, 0, sizeof ls);
    ls.stamp = LOGIN_SETTINGS_STAMP;
    memcpy(ls.server, server, strlen(server) + 1);
    rc = sqlhosts_login(&ls);
    if (rc == 0) {
        SqlhostsRecord rec;
        memset(&rec, 0, sizeof rec);
        // Each copy takes the size of the source field, so the record's fields must be at least as
        // large as those of LoginSettings.
        memcpy(rec.server, ls.server, sizeof ls.server);
        memcpy(rec.host, ls.host, sizeof ls.host);
        memcpy(rec.service, ls.service, sizeof ls.service);
        memcpy(rec.protocol, ls.protocol, sizeof ls.protocol);
        memcpy(rec.options, ls.options, sizeof ls.options);
        if (!ns_entry_from_record(entry, &rec) || sqlhosts_entry_check(entry) != 0)
            rc = NS_ERR_UNUSABLE;
    } else {
        rc = missing;
    }
    memset(ls.password, 0, sizeof ls.password);
    return rc;
}

// Reads the entry straight from the registry, without the WIN32 fallback, the overrides or the
// netrc data that sqlhosts_lookup goes through. The return codes follow the same scheme.
extern "C" int32_t sqlhosts_lookup_env(int32_t, const char *server, SqlhostsEntry *entry)
{
    if (entry == nullptr) return -1;
    sqlhosts_entry_clear(entry);
    bool is_default = false;
    int32_t rc = default_name(&server, &is_default);
    if (rc != 0) return rc;
    int32_t missing = is_default ? NS_ERR_DEFAULT_MISSING : NS_ERR_NOT_FOUND;
    if (strlen(server) > SQLHOSTS_SERVER_MAX) return missing;

    char value[19];
    ns_registry_sqlhosts(value, sizeof value - 1);
    SqlhostsRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.stamp = SQLHOSTS_RECORD_STAMP;
    memcpy(rec.server, server, strlen(server) + 1);
    if (QrvnRegSqlHostsEx2(ns_sqlhosts_machine(value), REG_MODE_READ, REG_ID_SQLHOSTS, 1, &rec) != 0)
        return missing;
    if (!ns_entry_from_record(entry, &rec) || sqlhosts_entry_check(entry) != 0) return NS_ERR_UNUSABLE;
    return 0;
}

// Returns a table the caller has to free, or null when there are no names, a registry call fails
// or memory runs out; the caller cannot tell these apart.
extern "C" SqlhostsNameTable *sqlhosts_reg_enum(void)
{
    const char *machine = ns_sqlhosts_machine(rt_getenv("VIZURURISQLHOSTS", -1));
    DWORD size = 0, count = 0;
    // The first call passes no buffer and only asks for the size and count; the second one fills
    // the list.
    if (QrvnRegSqlHostsEnum(machine, REG_ID_SQLHOSTS, nullptr, &size, &count) != 0 || count == 0 ||
        size == 0)
        return nullptr;
    auto *list = (char *)asf_calloc(nullptr, (size_t)size + 1);
    if (list == nullptr) return nullptr;
    SqlhostsNameTable *table = nullptr;
    DWORD got = 0;
    if (QrvnRegSqlHostsEnum(machine, REG_ID_SQLHOSTS, list, &size, &got) == 0) {
        // Header and rows share one block, sized by the count of the second call, which is also
        // the loop's limit.
        table = (SqlhostsNameTable *)asf_calloc(nullptr, sizeof *table + (size_t)got * SQLHOSTS_ENUM_ROW);
    }
    if (table != nullptr) {
        const char *p = list;
        // The list holds names one after another, each with its terminator, and an empty name ends
        // it early. For "ab" followed by "cde", p moves on by 3 and then by 4.
        for (DWORD i = 0; i < got && p < list + size && *p != '\0'; i++) {
            size_t n = strlen(p);
            if (n < SQLHOSTS_ENUM_ROW) { /* a longer name would overrun its row */
                // The row index is table->count and not i, so a skipped name leaves no gap in the
                // table.
                memcpy(sqlhosts_enum_row(table, table->count), p, n + 1);
                table->count++;
            }
            p += n + 1;
        }
    }
    // Reached also when the second call or the table's allocation failed, so the list is released
    // on every path.
    asf_free(nullptr, list);
    return table;
}
