/*
** Sqlhosts entries: clearing, checking and splitting an entry, the field
** reader and the inline line, the options language with its parser, and the
** expansion of a group into its members from the registry.
**
** Nothing here is cut to fit: an inline field longer than its width fails
** the line, and an options value longer than its field fails the options.
*/
#include "asf/ns/ns_internal.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "asf/al/asfapi.h"
#include "oslib/os_string.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_env.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

/* Copies text into a field of width max (+1); false when it does not fit. */
bool copy_fit(char *dst, size_t max, const char *src)
{
    size_t n = strlen(src);
    if (n > max) return false;
    memcpy(dst, src, n + 1);
    return true;
}

/* Copies at most max characters and a NUL. */
void copy_cut(char *dst, size_t max, const char *src)
{
    size_t n = strnlen(src, max);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Looks at characters 4 to 6 of the protocol type, so "soctcp" and "tlitcp" both pass. The length
// test keeps memcmp inside the text when the type is empty.
bool prototype_is_tcp(const char *proto) { return strlen(proto) >= 6 && memcmp(proto + 3, "tcp", 3) == 0; }

} // namespace

/* ================= entries ================= */

extern "C" void sqlhosts_entry_clear(SqlhostsEntry *entry)
{
    if (entry == nullptr) return;
    entry->server[0] = '\0';
    entry->nettype[0] = '\0';
    entry->family[0] = '\0';
    entry->prototype[0] = '\0';
    entry->host[0] = '\0';
    entry->service[0] = '\0';
}

// "trsoctcp" has 8 characters: "soctcp" becomes the type and "tr" the family. "group" has 5, so
// both stay empty. The split has to run again whenever nettype changes, since sqlhosts_entry_check
// and the options parser read the derived fields.
extern "C" void sqlhosts_nettype_split(SqlhostsEntry *entry)
{
    entry->family[0] = '\0';
    entry->prototype[0] = '\0';
    size_t n = strnlen(entry->nettype, SQLHOSTS_NETTYPE_MAX);
    if (n <= 6) return;
    memcpy(entry->prototype, entry->nettype + n - 6, 6);
    entry->prototype[6] = '\0';
    // In a nettype of 16 characters, 10 stand before the type; flen is held at 8 and the copy
    // starts at offset 2, so the family fits its field.
    size_t flen = n - 6 > SQLHOSTS_FAMILY_MAX ? SQLHOSTS_FAMILY_MAX : n - 6;
    memcpy(entry->family, entry->nettype + (n - 6 - flen), flen);
    entry->family[flen] = '\0';
}

extern "C" int32_t sqlhosts_entry_check(const SqlhostsEntry *entry)
{
    static const char *const families[] = {"tw", "tr", "dr", "ux", "ky", "raw"};
    if (entry == nullptr || entry->server[0] == '\0') return -1;
    // A "-" in one of these three fields passes the entry before the family is looked at. A group
    // entry depends on this: its nettype "group" yields no family and would fail the tests below.
    if (strcmp(entry->nettype, "-") == 0 || strcmp(entry->host, "-") == 0 ||
        strcmp(entry->service, "-") == 0)
        return 0;
    if (entry->nettype[0] == '\0' || entry->family[0] == '\0' || entry->prototype[0] == '\0' ||
        entry->host[0] == '\0' || entry->service[0] == '\0')
        return -1;
    // The match is exact: "trsoctcp" passes through its family "tr", while "onsoctcp" with family
    // "on" is refused.
    for (const char *f : families)
        if (strcmp(entry->family, f) == 0) return 0;
    return -1;
}

// Separators are passed over in one run, so a doubled '|' does not yield an empty field. At the
// end of the line the cursor rests on the NUL, and further calls give -1 again.
extern "C" int32_t sqlhosts_next_field(const char **cursor, char *out, int32_t max)
{
    const char *p = *cursor;
    out[0] = '\0';
    while (*p != '\0' && (is_blank(*p) || *p == '|')) p++;
    *cursor = p;
    if (*p == '\0') return -1;
    int32_t len = 0;
    // Storing stops at max but counting goes on, which lets the caller detect a field that is too
    // wide: with max 3, "abcde" stores "abc" and returns 5.
    while (*p != '\0' && !is_blank(*p) && *p != '|') {
        if (len < max) out[len] = *p;
        len++;
        p++;
    }
    out[len < max ? len : max] = '\0';
    *cursor = p;
    return len;
}

// Reads the four leading fields and leaves the cursor behind the service, where the options
// follow. 0 when all were read, 1 when one exceeds its width, 2 when the line ends early. On 2 the
// fields after the missing one are not touched, so an entry has to be cleared beforehand.
int ns_read_entry_fields(const char **cursor, SqlhostsEntry *entry)
{
    struct {
        char *field;
        int32_t max;
    } fields[] = {{entry->server, SQLHOSTS_SERVER_MAX},
                  {entry->nettype, SQLHOSTS_NETTYPE_MAX},
                  {entry->host, SQLHOSTS_HOST_MAX},
                  {entry->service, SQLHOSTS_SERVICE_MAX}};
    for (auto &f : fields) {
        int32_t n = sqlhosts_next_field(cursor, f.field, f.max);
        if (n > f.max) return 1;
        if (n < 0) return 2;
    }
    return 0;
}

extern "C" int32_t sqlhosts_parse_inline(char *text, SqlhostsEntry *entry)
{
    if (text == nullptr || entry == nullptr) return -1;
    sqlhosts_entry_clear(entry);
    // sqlhosts_entry_clear leaves the options alone; without this line a field over its width
    // would return with the previous options still in the entry.
    entry->options[0] = '\0';
    const char *p = text;
    /* An inline line may leave out fields; only one over its width fails. */
    if (ns_read_entry_fields(&p, entry) == 1) {
        sqlhosts_entry_clear(entry);
        return NS_ERR_BAD_LINE;
    }
    while (*p != '\0' && (is_blank(*p) || *p == '|')) p++;
    if (!copy_fit(entry->options, SQLHOSTS_OPTIONS_MAX, p)) {
        sqlhosts_entry_clear(entry);
        entry->options[0] = '\0';
        return NS_ERR_BAD_LINE;
    }
    sqlhosts_nettype_split(entry);
    // The cut comes last since '|' also separates fields: from "srv|trsoctcp|host|svc" all four
    // are read first, and text is then left as "srv".
    char *bar = strchr(text, '|');
    if (bar != nullptr) *bar = '\0';
    return 0;
}

extern "C" int32_t sqlhosts_source_open(int32_t) { return SQLHOSTS_SOURCE_REGISTRY; }
extern "C" void sqlhosts_source_close(int32_t) {}
extern "C" int32_t sqlhosts_source_open_alt(int32_t mode) { return sqlhosts_source_open(mode); }
extern "C" void sqlhosts_source_close_alt(int32_t source) { sqlhosts_source_close(source); }

/* ================= options ================= */

extern "C" int32_t sqlhosts_options_tokens(int32_t max, char **keys, char **values, char *text)
{
    // Separators are overwritten with NULs, so text must be writable and outlive the pointers in
    // keys and values. "s=3, csm=(a,b) # x" gives s with "3" and csm with "(a,b)"; the parentheses
    // stay in the value. Once max items are read, the rest is left unread.
    int32_t count = 0;
    char *p = text;
    while (count < max) {
        while (*p != '\0' && (is_blank(*p) || *p == ',')) p++;
        if (*p == '#') *p = '\0';
        if (*p == '\0') break;
        char *item = p;
        // Inside parentheses blanks and commas belong to the value. A ')' without an open '(' is
        // an ordinary character, so depth cannot fall below 0; a '#' ends the text at any depth.
        int32_t depth = 0;
        bool comment = false;
        while (*p != '\0') {
            if (*p == '#') {
                *p = '\0';
                comment = true;
                break;
            }
            if (*p == '(') {
                depth++;
            } else if (*p == ')' && depth > 0) {
                depth--;
            } else if (depth == 0 && (is_blank(*p) || *p == ',')) {
                *p++ = '\0';
                break;
            }
            p++;
        }
        // The first '=' splits, so a value may hold further ones. Blanks beside it break the item:
        // "b =1" yields the item "b", which has no '=' and fails the whole text.
        char *eq = strchr(item, '=');
        if (eq == nullptr || eq[1] == '\0') return -1;
        *eq = '\0';
        keys[count] = item;
        values[count] = eq + 1;
        count++;
        if (comment) break;
    }
    return count;
}

extern "C" int32_t sqlhosts_option_int(const char *text)
{
    if (text == nullptr) return -1;
    size_t n = strlen(text);
    if (n == 0 || n > 10) return -1;
    for (size_t i = 0; i < n; i++)
        if (text[i] < '0' || text[i] > '9') return -1;
    // With 10 digits on both sides text order is number order: "2147483647" passes, "2147483648"
    // gives -1.
    if (n == 10 && strcmp(text, "2147483647") > 0) return -1;
    return (int32_t)strtol(text, nullptr, 10);
}

extern "C" void entry_options_free(EntryOptions *opts)
{
    if (opts == nullptr) return;
    if (opts->csm != nullptr) asf_free(nullptr, opts->csm);
    if (opts->pam_serv != nullptr) asf_free(nullptr, opts->pam_serv);
    if (opts->cfd != nullptr) asf_free(nullptr, opts->cfd);
    opts->csm = opts->pam_serv = opts->cfd = nullptr;
}

extern "C" const char *asf_install_dir(void)
{
    const char *dir = rt_getenv("DIZUROZAVOR", RT_ENV_DIZUROZAVOR);
    return dir != nullptr ? dir : "/usr/vizururi";
}

namespace {

/* Applies one named key; 0, -27004 or -406. */
int32_t apply_named(const SqlhostsEntry *e, EntryOptions *o, const char *key, char *value)
{
    // The tokenizer leaves the parentheses in, so they are taken off here: "(GSSCSM)" becomes
    // "GSSCSM". vlen is kept in step for the cfd check below.
    if (value[0] == '(') value++;
    size_t vlen = strlen(value);
    if (vlen > 0 && value[vlen - 1] == ')') value[--vlen] = '\0';

    if (strcmp(key, "csm") == 0) {
        // A second csm fails the options, while a second pam_serv or cfd gives way to the first.
        if (o->csm != nullptr) return NS_ERR_BAD_OPTIONS;
        o->csm = asf_strdup(nullptr, value);
        if (o->csm == nullptr) return NS_ERR_NOMEM;
        // This replaces the whole security byte, dropping the preset bits and what an earlier s
        // item had set; a later s item works on the new value.
        if (strcmp(value, "GSSCSM") == 0) o->security = EO_SEC_GSS;
    } else if (strcmp(key, "pam_serv") == 0) {
        if (o->pam_serv == nullptr) {
            o->pam_serv = asf_strdup(nullptr, value);
            if (o->pam_serv == nullptr) return NS_ERR_NOMEM;
        }
    } else if (strcmp(key, "pamauth") == 0) {
        int32_t mode;
        if (strcmp(value, "password") == 0)
            mode = EO_PAM_PASSWORD;
        else if (strcmp(value, "challenge") == 0)
            mode = EO_PAM_CHALLENGE;
        else
            return NS_ERR_BAD_OPTIONS;
        if (o->pam_mode == EO_PAM_NONE) o->pam_mode = mode;
    } else if (strcmp(key, "cfd") == 0) {
        if (strcmp(e->prototype, "ipcstr") == 0) {
            size_t need = vlen + 1;
            // A relative path is counted with the installation directory and a slash in front,
            // plus the NUL. With the default directory of 13 characters need is the length + 15,
            // so 55 characters pass and 56 do not; an absolute path may have 69.
            if (value[0] != '/') need += strlen(asf_install_dir()) + 1;
            if (need > 70) return NS_ERR_BAD_OPTIONS;
        }
        if (o->cfd == nullptr) {
            o->cfd = asf_strdup(nullptr, value);
            if (o->cfd == nullptr) return NS_ERR_NOMEM;
        }
    } else if (strcmp(key, "sto") == 0) {
        o->sto = atoi(value);
    } else if (strcmp(key, "rto") == 0) {
        o->rto = atoi(value);
    } else if (strcmp(key, "cltbind") == 0) {
        copy_cut(o->cltbind, sizeof o->cltbind - 1, value);
    }
    // A name that matches no branch ends here too, so unknown names are ignored, not refused.
    return 0;
}

/* Applies one letter key; 0 or -27004. */
int32_t apply_letter(const SqlhostsEntry *e, EntryOptions *o, char key, const char *value)
{
    int32_t v;
    switch (key) {
    case 'a':
        return copy_fit(o->a_text, sizeof o->a_text - 1, value) ? 0 : NS_ERR_BAD_OPTIONS;
    case 'b':
        if (!prototype_is_tcp(e->prototype)) return 0;
        v = sqlhosts_option_int(value);
        // The -1 of a malformed number falls under v < 1, so one range test covers both. Small
        // values are accepted and raised: b=100 gives 140, while b=32769 fails.
        if (v < 1 || v > 32768) return NS_ERR_BAD_OPTIONS;
        o->buffer_size = v < 140 ? 140 : v;
        return 0;
    case 'c':
        v = sqlhosts_option_int(value);
        if (v != 0 && v != 1) return NS_ERR_BAD_OPTIONS;
        if (v == 1) o->random_start |= 1;
        return 0;
    case 'e':
        return copy_fit(o->alt_name, SQLHOSTS_SERVER_MAX, value) ? 0 : NS_ERR_BAD_OPTIONS;
    case 'g':
        return copy_fit(o->group, SQLHOSTS_SERVER_MAX, value) ? 0 : NS_ERR_BAD_OPTIONS;
    case 'i':
        v = sqlhosts_option_int(value);
        if (v == -1) return NS_ERR_BAD_OPTIONS;
        o->i_value = v;
        return 0;
    case 'k':
        v = sqlhosts_option_int(value);
        if (v != 0 && v != 1) return NS_ERR_BAD_OPTIONS;
        if (v == 0) o->link_flags &= ~1u;
        return 0;
    case 'l':
        // Values other than 0 to 4, malformed ones included, set nothing and raise no error.
        v = sqlhosts_option_int(value);
        if (v == 0)
            o->link_flags |= 2u;
        else if (v >= 1 && v <= 4)
            o->link_flags |= 4u;
        return 0;
    case 'm':
        v = sqlhosts_option_int(value);
        if (v == -1) return NS_ERR_BAD_OPTIONS;
        // The value has been checked above even when QRV_SESSION_MUX is not set; without that
        // variable the result is 0.
        o->multiplex = rt_getenv("QRV_SESSION_MUX", -1) != nullptr ? (uint8_t)(v & 0xff) : 0;
        return 0;
    case 'r':
        v = sqlhosts_option_int(value);
        if (v != 0 && v != 1) return NS_ERR_BAD_OPTIONS;
        if (v == 0) o->flags2 &= (uint8_t)~1u;
        return 0;
    case 's':
        v = sqlhosts_option_int(value);
        // Cases 0 to 2 clear bits of the present value, so repeated items add up: from the preset
        // 3, s=1 leaves 1, and a following s=2 leaves 0. Case 4 adds its bit, while 6 and 7
        // replace the whole byte.
        switch (v) {
        case 0: o->security &= (uint8_t)~3u; return 0;
        case 1: o->security &= (uint8_t)~2u; return 0;
        case 2: o->security &= (uint8_t)~1u; return 0;
        case 3: return 0;
        case 4: o->security |= EO_SEC_PAM; return 0;
        case 6: o->security = 8; return 0;
        case 7: o->security = EO_SEC_GSS; return 0;
        default: return NS_ERR_BAD_OPTIONS;
        }
    default: /* d, f, h, j, n, o, p, q: accepted and ignored */
        return 0;
    }
}

} // namespace

extern "C" int32_t sqlhosts_options_parse(const SqlhostsEntry *entry, EntryOptions *opts)
{
    if (entry == nullptr || opts == nullptr) return NS_ERR_BAD_OPTIONS;
    char text[SQLHOSTS_OPTIONS_MAX + 1];
    // The tokenizer writes into its text, so it gets a local copy and the const entry stays as it
    // is. The key and value pointers end with this frame, which is why the apply functions copy
    // the texts they keep.
    copy_cut(text, SQLHOSTS_OPTIONS_MAX, entry->options);
    // Nothing opts held before is freed: a record in use has to go through entry_options_free
    // before it is parsed into again.
    memset(opts, 0, sizeof *opts);
    opts->security = EO_SEC_TRUST | EO_SEC_BIT1;
    opts->flags2 = 1;
    opts->link_flags = 1;
    if (text[0] == '\0') return 0;

    char *keys[SQLHOSTS_OPTION_ITEMS], *values[SQLHOSTS_OPTION_ITEMS];
    int32_t rc = 0;
    int32_t n = sqlhosts_options_tokens(SQLHOSTS_OPTION_ITEMS, keys, values, text);
    if (n < 0) rc = NS_ERR_BAD_OPTIONS;
    // Items apply in text order and the loop stops at the first error. Keys that are neither a
    // name of two or more characters nor a letter from a to s are skipped, an empty key included.
    for (int32_t i = 0; rc == 0 && i < n; i++) {
        size_t klen = strlen(keys[i]);
        if (klen >= 2)
            rc = apply_named(entry, opts, keys[i], values[i]);
        else if (klen == 1 && keys[i][0] >= 'a' && keys[i][0] <= 's')
            rc = apply_letter(entry, opts, keys[i][0], values[i]);
    }
    // These tests look at combinations, so they wait until the items have been applied: pam_serv
    // may stand before or after s=4. PAM needs the s=4 bit, a service and a mode together, and any
    // of them without the others fails. GSS set by s=7 goes with no csm or with "GSSCSM".
    if (rc == 0) {
        bool pam = (opts->security & EO_SEC_PAM) != 0;
        if (opts->csm != nullptr && str_compare_nocase(entry->prototype, "ipcshm") == 0)
            rc = NS_ERR_BAD_OPTIONS;
        else if (pam && (opts->pam_serv == nullptr || opts->pam_mode == EO_PAM_NONE))
            rc = NS_ERR_BAD_OPTIONS;
        else if (!pam && (opts->pam_serv != nullptr || opts->pam_mode != EO_PAM_NONE))
            rc = NS_ERR_BAD_OPTIONS;
        else if (pam && opts->pam_mode == EO_PAM_CHALLENGE && strcmp(entry->family, "dr") == 0)
            rc = NS_ERR_BAD_OPTIONS;
        else if ((opts->security & EO_SEC_GSS) != 0 && opts->csm != nullptr &&
                 strcmp(opts->csm, "GSSCSM") != 0)
            rc = NS_ERR_BAD_OPTIONS;
    }
    if (rc != 0) entry_options_free(opts);
    return rc;
}

extern "C" int32_t sqlhosts_options_parse_alt(const SqlhostsEntry *entry, EntryOptions *opts)
{
    return sqlhosts_options_parse(entry, opts);
}

/* ================= groups ================= */

extern "C" int32_t sqlhosts_random(void)
{
    int64_t pid = (int64_t)getpid();
    // pid is the divisor below, so it must not be 0.
    if (pid <= 0) pid = 1;
    int64_t v = (int64_t)rand() * (int64_t)time(nullptr) / pid;
    // Keeps the low 32 bits of the quotient, which may come out negative; the sign is removed
    // below.
    int32_t r = (int32_t)(uint32_t)(uint64_t)v;
    if (r == INT32_MIN) return INT32_MAX; /* the one value without an absolute value */
    return r < 0 ? -r : r;
}

extern "C" void sqlhosts_members_free(SqlhostsList *list)
{
    if (list == nullptr) return;
    SqlhostsEntry *node = list->head;
    // count has to match the links: one that is too low would leave nodes unfreed. next is read
    // before its node goes.
    for (int32_t i = 0; i < list->count && node != nullptr; i++) {
        SqlhostsEntry *next = node->next;
        asf_free(nullptr, node);
        node = next;
    }
    list->count = 0;
    list->head = nullptr;
}

/* The machine named by a VIZURURISQLHOSTS value: the value itself when it
** begins with two backslashes, else null (the local machine). */
const char *ns_sqlhosts_machine(const char *value)
{
    // The result points into value, so the caller's buffer must live as long as the machine name
    // is used.
    if (value != nullptr && value[0] == '\\' && value[1] == '\\') return value;
    return nullptr;
}

/* VIZURURISQLHOSTS from the local machine's registry environment settings,
** read within size bytes, into buf (empty when absent or longer). */
void ns_registry_sqlhosts(char *buf, DWORD size)
{
    // cb is handed over by address and may change, so the last NUL is placed by size, which must
    // be at least 1.
    DWORD cb = size;
    buf[0] = '\0';
    if (QrvnRegGetEnv(HKEY_LOCAL_MACHINE, "VIZURURISQLHOSTS", buf, &cb) != 0) buf[0] = '\0';
    buf[size - 1] = '\0';
}

/* Fills entry from a registry record. False when the record's protocol is
** over 16 characters: the nettype is then left empty, so that the entry is
** not usable unless its host or service is "-". */
bool ns_entry_from_record(SqlhostsEntry *entry, const SqlhostsRecord *rec)
{
    sqlhosts_entry_clear(entry);
    copy_cut(entry->server, SQLHOSTS_SERVER_MAX, rec->server);
    // The protocol is not cut like the other fields: the type is taken from its last 6 characters,
    // and a cut text would yield a different one.
    bool fits = copy_fit(entry->nettype, SQLHOSTS_NETTYPE_MAX, rec->protocol);
    if (!fits) entry->nettype[0] = '\0';
    copy_cut(entry->host, SQLHOSTS_HOST_MAX, rec->host);
    copy_cut(entry->service, SQLHOSTS_SERVICE_MAX, rec->service);
    copy_cut(entry->options, SQLHOSTS_OPTIONS_MAX, rec->options);
    sqlhosts_nettype_split(entry);
    return fits;
}

namespace {

/* Opens the SqlHosts key of machine's registry: 0, 1 when the machine's
** registry cannot be opened, or the registry code of the key. */
int32_t open_hosts_key(const char *machine, HKEY *root, HKEY *key)
{
    *key = nullptr;
    if (OpenSqlHosts(machine, root) != 0) {
        // The root may be set although the call failed. HKEY_LOCAL_MACHINE is a predefined key and
        // is left open, here and in close_hosts_key.
        if (*root != HKEY_LOCAL_MACHINE && *root != nullptr) RegCloseKey(*root);
        *root = nullptr;
        return 1;
    }
    int32_t rc = QrvnOpenRegSubHive(*root, REG_ID_SQLHOSTS, REG_MODE_READ, key);
    // On failure both handles end up null, so a caller may return at once or still call
    // close_hosts_key.
    if (rc != 0) {
        if (*root != HKEY_LOCAL_MACHINE) RegCloseKey(*root);
        *root = nullptr;
        *key = nullptr;
    }
    return rc;
}

void close_hosts_key(HKEY root, HKEY key)
{
    if (key != nullptr) RegCloseKey(key);
    if (root != nullptr && root != HKEY_LOCAL_MACHINE) RegCloseKey(root);
}

/* The member records of group under key (count in *count); null with 0
** when there are none or they cannot be read; -406 in *rc without memory. */
SqlhostsRecord *read_members(HKEY key, const char *group, DWORD *count, int32_t *rc)
{
    *count = 0;
    *rc = 0;
    int32_t n = QrvnRegGetNoGroupMembers(key, group);
    if (n <= 0) return nullptr;
    // The array belongs to the caller once returned, who releases it with asf_free.
    auto *recs = (SqlhostsRecord *)asf_calloc(nullptr, sizeof(SqlhostsRecord) * (size_t)n);
    if (recs == nullptr) {
        *rc = NS_ERR_NOMEM;
        return nullptr;
    }
    for (int32_t i = 0; i < n; i++) recs[i].stamp = SQLHOSTS_RECORD_STAMP;
    // got carries the capacity in and the number of records out. The registry may change between
    // the two calls, so the count handed back is held to the n records allocated.
    DWORD got = (DWORD)n;
    if (QrvnRegGetGroupMembersEx2(key, group, recs, &got) != 0 || got == 0) {
        asf_free(nullptr, recs);
        return nullptr;
    }
    *count = got > (DWORD)n ? (DWORD)n : got;
    return recs;
}

} // namespace

extern "C" int32_t sqlhosts_group_members(int32_t, const char *group_name, const SqlhostsEntry *group,
                                          SqlhostsList *list)
{
    if (list == nullptr) return -1;
    list->count = 0;
    list->head = nullptr;
    bool from_default = group_name == nullptr || group_name[0] == '\0';
    const char *name = group_name;
    if (from_default) {
        name = rt_getenv("VIZURURISERVER", RT_ENV_VIZURURISERVER);
        if (name == nullptr) return NS_ERR_NO_DEFAULT;
        if (strlen(name) > SQLHOSTS_SERVER_MAX) return NS_ERR_DEFAULT_LONG;
    }
    if (group == nullptr) return -1;

    // The c option is all that is needed here; texts the parse may have copied are released at
    // once, ahead of the returns below.
    EntryOptions gopts;
    int32_t rc = sqlhosts_options_parse(group, &gopts);
    if (rc != 0) return rc;
    bool random_start = (gopts.random_start & 1) != 0;
    entry_options_free(&gopts);

    char value[17];
    ns_registry_sqlhosts(value, sizeof value - 1);
    HKEY root = nullptr, key = nullptr;
    rc = open_hosts_key(ns_sqlhosts_machine(value), &root, &key);
    if (rc != 0) return rc;

    DWORD count = 0;
    SqlhostsRecord *recs = read_members(key, name, &count, &rc);
    SqlhostsEntry *tail = nullptr;
    // Nodes are appended at tail to keep registry order, and count grows with each link, so that
    // sqlhosts_members_free can release a partly built list when an allocation fails.
    for (DWORD i = 0; rc == 0 && i < count; i++) {
        auto *node = (SqlhostsEntry *)asf_calloc(nullptr, sizeof(SqlhostsEntry));
        if (node == nullptr) {
            rc = NS_ERR_NOMEM;
            break;
        }
        ns_entry_from_record(node, &recs[i]);
        if (tail == nullptr)
            list->head = node;
        else
            tail->next = node;
        tail = node;
        list->count++;
    }
    if (recs != nullptr) asf_free(nullptr, recs);
    close_hosts_key(root, key);
    // rc is 0 also when the members could not be read, so that case gives the same code as a group
    // without members.
    if (rc == 0 && list->count == 0) rc = from_default ? NS_ERR_DEFAULT_MISSING : NS_ERR_NOT_FOUND;
    if (rc != 0) {
        sqlhosts_members_free(list);
        return rc;
    }
    if (random_start) {
        // n runs from 1 to count, and 1 leaves the list alone. With members A, B, C and n = 3,
        // before stops at B, C becomes the head and links to A: C, A, B. Cutting the link after B
        // keeps the list from becoming a ring.
        int32_t n = sqlhosts_random() % list->count + 1;
        if (n > 1) {
            /* member n first, then those after it, then those before it */
            SqlhostsEntry *before = list->head;
            for (int32_t i = 1; i < n - 1; i++) before = before->next;
            SqlhostsEntry *first = before->next;
            before->next = nullptr;
            tail->next = list->head;
            list->head = first;
        }
    }
    return 0;
}

extern "C" int32_t sqlhosts_group_members_alt(int32_t source, const char *group_name,
                                              const SqlhostsEntry *group, SqlhostsList *list)
{
    return sqlhosts_group_members(source, group_name, group, list);
}

extern "C" int32_t sqlhosts_group_member_find(const char *server, SqlhostsEntry *entry)
{
    if (server == nullptr || entry == nullptr) return -1;
    char value[17];
    ns_registry_sqlhosts(value, sizeof value - 1);
    const char *machine = ns_sqlhosts_machine(value);

    DWORD groups = 0, size = 0;
    if (QrvnRegNoGroups(machine, &groups) != 0 || groups == 0) return NS_ERR_NOT_FOUND;
    // This call without a buffer yields the size; the one further down fills in the names.
    if (QrvnRegGroupsEnum(machine, nullptr, &size, &groups) != 0 || size == 0) return NS_ERR_NOT_FOUND;
    // The extra zeroed byte ends the names even if the last has no terminator, so strlen in the
    // loop stays within the block.
    auto *names = (char *)asf_calloc(nullptr, size + 1);
    if (names == nullptr) return NS_ERR_NOMEM;
    int32_t rc = NS_ERR_NOT_FOUND;
    HKEY root = nullptr, key = nullptr;
    // rc is already -25555 and both handles are null, so the jump reports not found and closes no
    // key.
    if (QrvnRegGroupsEnum(machine, names, &size, &groups) != 0) goto done;
    rc = open_hosts_key(machine, &root, &key);
    if (rc != 0) goto done;
    rc = NS_ERR_NOT_FOUND;
    // rc steers both loops: -25555 means keep looking, while 0 for a match or -406 ends them. The
    // names lie one after another, each ended by a NUL; an empty one or the end of size stops the
    // walk.
    for (const char *g = names; rc == NS_ERR_NOT_FOUND && g < names + size && *g != '\0';
         g += strlen(g) + 1) {
        DWORD count = 0;
        int32_t mrc = 0;
        SqlhostsRecord *recs = read_members(key, g, &count, &mrc);
        if (mrc != 0) rc = mrc;
        for (DWORD i = 0; rc == NS_ERR_NOT_FOUND && i < count; i++) {
            // entry is written on a match alone, so it stays as it was when nothing is found.
            if (strcmp(recs[i].server, server) == 0) {
                ns_entry_from_record(entry, &recs[i]);
                rc = 0;
            }
        }
        if (recs != nullptr) asf_free(nullptr, recs);
    }
// Success passes here as well; null handles are skipped, so it does not matter how far the
// function got.
done:
    close_hosts_key(root, key);
    asf_free(nullptr, names);
    return rc;
}
