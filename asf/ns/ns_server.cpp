/*
** Server entries and lists (freeing and deep copies), the reading of a
** connect target (the '@' search by whole characters of the client locale
** and the split into a server part and a database part) and the address
** text of an entry, direct or through the gateway program.
*/
#include "asf/ns/ns_server.h"

#include <cstring>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_string.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_locale.h"

namespace {

// Compares with six fixed characters, so the result does not depend on the C locale or on the sign
// of char.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Sets the field to null after freeing, so cleaning the same entry again does not free a text
// twice.
void free_text(void *ctx, char **text)
{
    if (*text != nullptr) asf_free(ctx, *text);
    *text = nullptr;
}

/* Duplicates *text in place (null stays null); false without memory, the
** field then null. */
bool dup_text(void *ctx, char **text)
{
    if (*text == nullptr) return true;
    *text = asf_strdup(ctx, *text);
    return *text != nullptr;
}

/* Appends src to out (used bytes in *len) when the result stays within
** max characters; false otherwise. */
bool append(char *out, size_t *len, size_t max, const char *src)
{
    // max leaves out the terminator, so out must hold max + 1 bytes. With 254 bytes used and a max
    // of 256, a src of 3 bytes is refused and out stays as it was.
    size_t n = strlen(src);
    if (*len + n > max) return false;
    memcpy(out + *len, src, n + 1);
    *len += n;
    return true;
}

} // namespace

/* ================= entries and lists ================= */

extern "C" void asf_server_entry_free(void *ctx, ServerEntry *entry, int32_t free_entry)
{
    if (entry == nullptr) return;
    if (entry->password != nullptr) memset(entry->password, 0, strnlen(entry->password, 128));
    free_text(ctx, &entry->server);
    free_text(ctx, &entry->database);
    free_text(ctx, &entry->address);
    free_text(ctx, &entry->user);
    free_text(ctx, &entry->password);
    free_text(ctx, &entry->options.csm);
    free_text(ctx, &entry->options.pam_serv);
    free_text(ctx, &entry->options.cfd);
    // Entries inside a ServerList are part of the list's own block, so they must come with
    // free_entry 0. A copy from asf_server_entry_copy is a block of its own and is freed with 1.
    if (free_entry) asf_free(ctx, entry);
}

extern "C" void asf_server_list_free(void *ctx, ServerList *list)
{
    if (list == nullptr) return;
    // The count is held to 0 up to NS_LIST_MAX, so a value outside that range cannot lead the loop
    // past the array.
    int32_t n = list->count < 0 ? 0 : list->count > NS_LIST_MAX ? NS_LIST_MAX : list->count;
    for (int32_t i = 0; i < n; i++) asf_server_entry_free(ctx, &list->entries[i], 0);
    asf_free(ctx, list);
}

extern "C" void asf_server_list_release(ServerList *list) { asf_server_list_free(nullptr, list); }

extern "C" ServerEntry *asf_server_entry_copy(void *ctx, const ServerEntry *entry)
{
    if (entry == nullptr) return nullptr;
    auto *copy = (ServerEntry *)asf_calloc(ctx, sizeof(ServerEntry));
    if (copy == nullptr) return nullptr;
    *copy = *entry;
    // These are the same eight fields that asf_server_entry_free releases. A new owned text has to
    // be added in both places, or the copy and the original would share it. login_data is not
    // among them and stays a shared pointer.
    char **texts[] = {&copy->server,      &copy->database,         &copy->address,
                      &copy->user,        &copy->password,         &copy->options.csm,
                      &copy->options.pam_serv, &copy->options.cfd};
    /* Each field still points at the original's text: take a copy of it, or
    ** on the first failure forget the originals that are left. */
    bool ok = true;
    for (char **t : texts) {
        if (ok)
            ok = dup_text(ctx, t);
        else
            *t = nullptr;
    }
    if (!ok) {
        // By now each field holds either a copy of its own or null, so freeing the copy cannot
        // touch the original's texts.
        asf_server_entry_free(ctx, copy, 1);
        return nullptr;
    }
    return copy;
}

/* ================= targets ================= */

extern "C" int32_t asf_find_at(const char *text, int32_t *status)
{
    int32_t rc = rt_locale_ready();
    if (rc != 0) {
        *status = rc;
        return 0;
    }
    GlLocale *ctx = rt_thread_locale()->context;
    const char *at;
    // In a multibyte code set such as Shift-JIS the byte of '@' can be the second half of another
    // character, so a plain byte search is used only for single-byte locales.
    if (rt_context_single_byte(ctx)) {
        at = strchr(text, '@');
        *status = at != nullptr ? 0 : -1;
    } else {
        int32_t *err = _gl_ext_errno(ctx);
        // Cleared first, so that an error left by an earlier call is not taken for one of this
        // search.
        if (err != nullptr) *err = 0;
        at = gl_full_mbschr(ctx, text, "@");
        int32_t e = err != nullptr ? *err : 0;
        *status = at != nullptr ? 0 : (e != 0 ? e : -1);
    }
    // Offset 0 alone says nothing: "@srv" gives 0 with status 0, and a text without '@' gives 0
    // with status -1. Callers have to test the status.
    return at != nullptr ? (int32_t)(at - text) : 0;
}

extern "C" int32_t ns_split_path_target(const char *text, char *server, char *database)
{
    server[0] = '\0';
    database[0] = '\0';
    // "//srv/data/x y" gives the server "srv" and the database "/data/x": the slash stays with the
    // path, and the blank ends it. "//srv" leaves the database empty. A text without the leading
    // "//" is kept whole, blanks included.
    if (text[0] == '/' && text[1] == '/') {
        const char *name = text + 2;
        const char *slash = strchr(name, '/');
        size_t slen = slash != nullptr ? (size_t)(slash - name) : strlen(name);
        if (slen > NS_SERVER_PART_MAX) return NS_ERR_SERVER_LONG;
        memcpy(server, name, slen);
        server[slen] = '\0';
        if (slash != nullptr) {
            size_t plen = 0;
            while (slash[plen] != '\0' && !is_blank(slash[plen])) plen++;
            if (plen > NS_DB_MAX) return NS_ERR_TARGET_LONG;
            memcpy(database, slash, plen);
            database[plen] = '\0';
        }
        return 0;
    }
    size_t n = strlen(text);
    if (n > NS_DB_MAX) return NS_ERR_TARGET_LONG;
    memcpy(database, text, n + 1);
    return 0;
}

extern "C" int32_t ns_split_db_server(const char *text, char *server, char *database)
{
    server[0] = '\0';
    database[0] = '\0';
    int32_t status = 0;
    int32_t at = asf_find_at(text, &status);
    int32_t rc = 0;
    if (status == 0) {
        // For "stores@srv" the offset is 6, which is also the length of the database part, so it
        // can be checked against the width before copying.
        if (at > NS_DB_MAX) return NS_ERR_TARGET_LONG;
        memcpy(database, text, (size_t)at);
        database[at] = '\0';
        const char *part = text + at + 1;
        // A bar anywhere in the text marks an inline line, whose part after the '@' may have 1044
        // characters instead of 128; server must have room for the longer form in either case.
        size_t max = strchr(text, '|') != nullptr ? NS_INLINE_MAX : NS_SERVER_PART_MAX;
        size_t n = strlen(part);
        if (n > max) return NS_ERR_TARGET_LONG;
        memcpy(server, part, n + 1);
    } else if (status == -1) {
        rc = ns_split_path_target(text, server, database);
        if (rc != 0) return rc;
    } else {
        // Neither found nor absent means the locale failed, and this is reported with the same
        // value as NS_ERR_LOCALE.
        return NS_ERR_TARGET_LONG;
    }
    // A server part of nothing but blanks becomes empty, and ns_resolve then treats the target as
    // one that names no server.
    size_t n = strlen(server);
    while (n > 0 && is_blank(server[n - 1])) server[--n] = '\0';
    return 0;
}

/* ================= addresses ================= */

extern "C" int32_t ns_is_foreign_family(const char *family)
{
    static const char *const known[] = {"tr", "tw", "ky", "raw", "dr", "ux"};
    // A missing family counts as known, so such an entry gets the direct address form.
    if (family == nullptr || family[0] == '\0') return 0;
    for (const char *k : known)
        if (strcmp(family, k) == 0) return 0;
    return 1;
}

extern "C" int32_t ns_build_address(const SqlhostsEntry *entry, char *out, size_t size)
{
    char part1[NS_ADDR_HOST_MAX + 1] = "", part2[NS_ADDR_PROGRAM_MAX + 1] = "", part3[9] = "";
    size_t l1 = 0, l2 = 0, l3 = 0;
    const char *dir = asf_install_dir();
    // Tells whether a '/' must be put between the install directory and what follows; the first
    // test keeps an empty directory from being read at index -1.
    bool dir_slash = dir[0] != '\0' && dir[strlen(dir) - 1] == '/';
    bool ok;
    // The gateway form packs the real destination into the first part. With family "xy", host "h",
    // service "s", prototype "p" and install directory "/opt/x" the result is
    // "||ipcpip&h|s|p&ky&xy|/opt/x/bin/brennixxyp|ipcpip". The chain stops at the first piece that
    // does not fit.
    if (ns_is_foreign_family(entry->family)) {
        ok = append(part1, &l1, NS_ADDR_HOST_MAX, "||ipcpip&") &&
             append(part1, &l1, NS_ADDR_HOST_MAX, entry->host) &&
             append(part1, &l1, NS_ADDR_HOST_MAX, "|") &&
             append(part1, &l1, NS_ADDR_HOST_MAX, entry->service) &&
             append(part1, &l1, NS_ADDR_HOST_MAX, "|") &&
             append(part1, &l1, NS_ADDR_HOST_MAX, entry->prototype) &&
             append(part1, &l1, NS_ADDR_HOST_MAX, "&ky&") &&
             append(part1, &l1, NS_ADDR_HOST_MAX, entry->family) &&
             append(part2, &l2, NS_ADDR_PROGRAM_MAX, dir) &&
             append(part2, &l2, NS_ADDR_PROGRAM_MAX, dir_slash ? "" : "/") &&
             append(part2, &l2, NS_ADDR_PROGRAM_MAX, "bin/brennix") &&
             append(part2, &l2, NS_ADDR_PROGRAM_MAX, entry->family) &&
             append(part2, &l2, NS_ADDR_PROGRAM_MAX, entry->prototype) &&
             append(part3, &l3, 8, "ipcpip");
    } else {
        ok = append(part1, &l1, NS_ADDR_HOST_MAX, entry->host) &&
             append(part3, &l3, 8, entry->prototype);
        // With "ipcpip" the service is a program path. A path from the root is taken as it is;
        // under "/opt/x", "srvd" becomes "/opt/x/lib/srvd" and "bin/srvd" becomes
        // "/opt/x/bin/srvd". For other prototypes the service is copied unchanged.
        if (ok && strcmp(entry->prototype, "ipcpip") == 0) {
            if (entry->service[0] == '/') {
                ok = append(part2, &l2, NS_ADDR_PROGRAM_MAX, entry->service);
            } else {
                ok = append(part2, &l2, NS_ADDR_PROGRAM_MAX, dir) &&
                     append(part2, &l2, NS_ADDR_PROGRAM_MAX, dir_slash ? "" : "/") &&
                     append(part2, &l2, NS_ADDR_PROGRAM_MAX,
                            strchr(entry->service, '/') == nullptr ? "lib/" : "") &&
                     append(part2, &l2, NS_ADDR_PROGRAM_MAX, entry->service);
            }
        } else if (ok) {
            ok = append(part2, &l2, NS_ADDR_PROGRAM_MAX, entry->service);
        }
    }
    // The 3 stands for the two bars and the terminator, so the snprintf below cannot cut the
    // address.
    if (!ok || l1 + l2 + l3 + 3 > size) return -1;
    snprintf(out, size, "%s|%s|%s", part1, part2, part3);
    return 0;
}

extern "C" int32_t ns_init_hook(AsfStatus *, void *) { return 0; }
extern "C" int32_t ns_exec_hook(AsfStatus *, void *) { return 0; }
