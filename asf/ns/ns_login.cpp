/*
** The login of a server entry: the login settings of its server (or of
** its host, for an inline entry) combined with what the caller gave, checked
** against the runtime's login record check and stored in the entry.
*/
#include <cstring>

#include "asf/ns/ns_server.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_thread.h"

namespace {

// Copies at most max bytes and then writes the terminator at dst[n], so dst must hold max + 1
// bytes; the calls here pass the array size less one.
void copy_cut(char *dst, size_t max, const char *src)
{
    size_t n = strnlen(src, max);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

} // namespace

extern "C" int32_t ns_netrc_login(const char *lookup, const LoginRequest *request, ServerEntry *entry)
{
    if (lookup == nullptr || request == nullptr || entry == nullptr) return -1;
    LoginSettings ls;
    memset(&ls, 0, sizeof ls);
    ls.stamp = LOGIN_SETTINGS_STAMP;
    int32_t rc = 0;
    if (lookup[0] == '|') {
        char host[sizeof ls.host];
        copy_cut(host, sizeof host - 1, lookup + 1);
        memcpy(ls.host, host, sizeof host);
        (void)sqlhosts_login(&ls);
        // The lookup works on ls itself, so the host is put back for the check below. Its result
        // is dropped: a failed lookup for a host does not end the login, while one for a server
        // name does.
        memcpy(ls.host, host, sizeof host);
    } else {
        copy_cut(ls.server, sizeof ls.server - 1, lookup);
        if (sqlhosts_login(&ls) != 0) rc = -1;
    }

    if (rc == 0) {
        bool has_settings = ls.user[0] != '\0' || ls.password[0] != '\0' || ls.ask_password[0] != '\0';
        // With a settings user "ann" and a request giving only the user "bob", has_settings is
        // true and both is false, so "ann" stays. Once the request also has a password, "bob" and
        // that password win.
        bool both = request->user != nullptr && request->password != nullptr;
        if (!has_settings || both) {
            if (request->user != nullptr) copy_cut(ls.user, sizeof ls.user - 1, request->user);
            if (request->password != nullptr) {
                memset(ls.password, 0, sizeof ls.password);
                copy_cut(ls.password, sizeof ls.password - 1, request->password);
            }
        }
        if (rt_login_record_check(&ls) == 0) {
            rt_set_error(-25540);
            rc = -1;
        }
    }
    if (rc == 0) {
        entry->login_kind = request->kind;
        entry->login_value = request->value;
        entry->login_data = request->kind == NS_LOGIN_DATA ? request->data : nullptr;
        entry->user = asf_strdup(nullptr, ls.user);
        // A request password that was not merged above still serves when the settings hold none,
        // for example when they give only a user.
        const char *password = ls.password[0] != '\0' ? ls.password : request->password;
        char cut[sizeof ls.password] = "";
        if (password != nullptr) copy_cut(cut, sizeof cut - 1, password);
        entry->password = password != nullptr ? asf_strdup(nullptr, cut) : nullptr;
        memset(cut, 0, sizeof cut);
        if (entry->user == nullptr || (password != nullptr && entry->password == nullptr)) {
            if (entry->user != nullptr) asf_free(nullptr, entry->user);
            if (entry->password != nullptr) {
                memset(entry->password, 0, strlen(entry->password));
                asf_free(nullptr, entry->password);
            }
            // The nulls keep the asf_server_entry_free that fill_entry runs on failure from
            // freeing these texts a second time.
            entry->user = entry->password = nullptr;
            rc = NS_ERR_NOMEM;
        }
    }
    memset(ls.password, 0, sizeof ls.password);
    return rc;
}
