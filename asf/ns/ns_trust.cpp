/*
** Trusted hosts and the .netrc file.
**
** A user who gives no password is let in only from the local host, or from
** a host that the system's hosts.equiv file (below the Windows directory)
** trusts for that user. The .netrc reader finds the login and password kept
** for a machine in the current directory's ".netrc".
**
** Whatever is read from those files is taken whole or not at all: a line or
** field cut to its width is never compared, since a cut name may be another
** host's or user's.
*/
#include "asf/ns/ns_trust.h"

#include <cstring>
#include <string>

#include "oslib/nt_api.h"
#include "oslib/nt_security.h"
#include "oslib/os_net.h"
#include "oslib/os_string.h"

namespace {

bool is_white(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool same_nocase(const char *a, const char *b) { return str_compare_nocase(a, b) == 0; }

/* The user field of a hosts.equiv line whose host matched: 1 trusted,
** 0 refused, -1 no match (the search goes on). */
int equiv_user(const char *field, const char *user)
{
    if (field[0] == '\0' || strcmp(field, "+") == 0) return 1;
    if (field[0] == '-') return same_nocase(field + 1, user) ? 0 : -1;
    return same_nocase(field, user) ? 1 : -1;
}

/* One line: 1 trusted, 0 refused, -1 go on. */
int equiv_line(const char *line, const char *user, const char *host)
{
    char hfield[TRUST_HOST_MAX + 1], ufield[TRUST_USER_MAX + 1];
    const char *p = line;
    if (sqlhosts_next_field(&p, hfield, TRUST_HOST_MAX) > TRUST_HOST_MAX) return -1;
    int32_t n = sqlhosts_next_field(&p, ufield, TRUST_USER_MAX);
    if (n > TRUST_USER_MAX) return -1;
    if (strcmp(hfield, "+") == 0 || same_nocase(hfield, host)) return equiv_user(ufield, user);
    if (hfield[0] == '-' && same_nocase(hfield + 1, host)) return 0;
    return -1;
}

} // namespace

extern "C" int32_t trust_equiv_file(const char *path, const char *user, const char *raw_host)
{
    if (path == nullptr || user == nullptr || raw_host == nullptr) return 0;
    /* A host name over the field width can match no line. */
    size_t hlen = strlen(raw_host);
    if (hlen > TRUST_HOST_MAX) return 0;
    char host[TRUST_HOST_MAX + 1];
    memcpy(host, raw_host, hlen + 1);
    while (hlen > 1 && is_white((unsigned char)host[hlen - 1])) host[--hlen] = '\0';

    LineReader *r = asf_bfile_open(path, "r", 1);
    if (r == nullptr) return 0;
    int trusted = 0;
    char line[TRUST_LINE_MAX + 1];
    int32_t n;
    while ((n = lr_read_line(r, line, TRUST_LINE_MAX)) >= 0) {
        /* A cut line might end inside its user field and name someone
        ** else: it is not read. */
        if (n > TRUST_LINE_MAX || line[0] == '#') continue;
        int v = equiv_line(line, user, host);
        if (v >= 0) {
            trusted = v;
            break;
        }
    }
    lr_close(r);
    return trusted;
}

extern "C" int32_t trust_hosts_equiv(const char *user, uint16_t uid, char *message,
                                     const char *host, uint32_t security)
{
    (void)message;
    if (uid == 0 || (security & EO_SEC_TRUST) == 0) return 0;
    char dir[261];
    uint32_t n = os_windows_dir(dir, sizeof dir);
    if (n == 0 || n >= sizeof dir) return 0;
    std::string path = std::string(dir, n) + "\\system32\\drivers\\etc\\hosts.equiv";
    return trust_equiv_file(path.c_str(), user, host);
}

extern "C" int32_t trust_logon(const char *user, const char *password, const char *host,
                               uint32_t security, uint16_t *uid, int32_t *second, char *message)
{
    (void)host;
    (void)security;
    (void)second;
    (void)message;
    *uid = 1;
    /* The OS layer writes the user part of the name back: a copy. */
    char name[TRUST_HOST_MAX + 1];
    int32_t rc = -1;
    if (user != nullptr && strlen(user) <= TRUST_HOST_MAX) {
        strcpy(name, user);
        rc = nt_logon_user(name, nullptr, password, uid, 1);
    }
    if (rc == 0) return 0;
    return password != nullptr ? TRUST_ERR_BAD_PASSWORD : -1;
}

extern "C" int32_t trust_check_user(const char *user, const char *password, const char *host,
                                    uint32_t security, uint16_t *uid, int32_t *second,
                                    char *message)
{
    if (host == nullptr || host[0] == '\0') return TRUST_ERR_NO_HOST;
    *uid = 1;
    *second = 1;
    if (message != nullptr) message[0] = '\0';
    int32_t rc = trust_logon(user, password, host, security, uid, second, message);
    if (rc == -1) {
        char self[TRUST_HOST_MAX + 1];
        bool trusted = same_nocase(host, "localhost");
        if (!trusted && os_gethostname(self, sizeof self) == 0) trusted = same_nocase(host, self);
        if (!trusted && user != nullptr)
            trusted = trust_hosts_equiv(user, *uid, message, host, security) == 1;
        rc = trusted ? 0 : TRUST_ERR_NOT_TRUSTED;
    }
    if (rc != 0 && *uid != 1) {
        nt_user_release(*uid);
        *uid = 1;
    }
    return rc;
}

extern "C" int32_t netrc_parse(LineReader *r, const char *host, char *user, char *password)
{
    if (r == nullptr || host == nullptr || user == nullptr || password == nullptr) return -1;
    char tok[NETRC_TOKEN_MAX + 1];
    const int32_t size = (int32_t)sizeof tok;
    /* Find the machine; a cut token is never the host. */
    for (;;) {
        int32_t n = lr_read_token(r, tok, size);
        if (n < 0) return -1;
        if (strcmp(tok, "machine") != 0) continue;
        n = lr_read_token(r, tok, size);
        if (n < 0) return -1;
        if (n <= NETRC_TOKEN_MAX && strcmp(tok, host) == 0) break;
    }
    int32_t n;
    while ((n = lr_read_token(r, tok, size)) >= 0) {
        if (strcmp(tok, "machine") == 0) break;
        if (strcmp(tok, "login") == 0 || strcmp(tok, "password") == 0) {
            char *out = tok[0] == 'l' ? user : password;
            /* A cut login or password would be a wrong one: not kept. */
            n = lr_read_token(r, tok, size);
            if (n < 0) break;
            if (out[0] == '\0' && n <= NETRC_TOKEN_MAX) strcpy(out, tok);
        } else if (strcmp(tok, "account") == 0) {
            if (lr_read_token(r, tok, size) < 0) break;
        } else if (strcmp(tok, "macdef") == 0) {
            if (lr_read_token(r, tok, size) < 0) break;
            /* The macro text runs to an empty line; the line feed that
            ** ended its name counts as the first of the two. */
            int prev = r->last;
            int c;
            while ((c = lr_read_char(r)) >= 0 && !(c == '\n' && prev == '\n')) prev = c;
            if (c < 0) break;
        }
    }
    /* The token buffer may hold the password. */
    memset(tok, 0, sizeof tok);
    return 0;
}

extern "C" int32_t trust_netrc_file(const char *host, const char *default_user, char *user,
                                    char *password)
{
    if (user == nullptr || password == nullptr) return -1;
    user[0] = '\0';
    password[0] = '\0';
    LineReader *r = asf_bfile_open(".netrc", "r", 1);
    if (r == nullptr) return -1;
    int32_t rc = netrc_parse(r, host, user, password);
    lr_close(r);
    if (user[0] == '\0' && default_user != nullptr) {
        strncpy(user, default_user, NETRC_TOKEN_MAX);
        user[NETRC_TOKEN_MAX] = '\0';
    }
    return rc;
}
