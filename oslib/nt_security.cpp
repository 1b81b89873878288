/*
** User identities of the security layer. Each account (domain\user) gets a
** 16-bit uid kept in the registry under the server's key, so that every
** process and machine sharing that registry gives it the same number; new
** uids come from the "UIDSeed" value under a volatile "Lock" key that
** serialises allocation between processes. The users this process meets
** live in a hash table keyed by uid under one recursive lock.
*/
#include "oslib/nt_security.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "oslib/nt_admin.h"
#include "oslib/nt_sec_state.h"
#include "oslib/os_const.h"
#include "oslib/os_string.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_env.h"

sec_state_t g_sec;

namespace {

/* Index of VIZURURISERVER in the runtime's table of known variables. */
constexpr int32_t kServerVarIndex = 218;
constexpr uint32_t kTableUsers = 1000;
constexpr uint16_t kNoUid = 0xFFFF;
constexpr int kLockTries = 51;
constexpr DWORD kLockWaitMs = 100;
constexpr size_t kMaxUserDomain = 82;
constexpr size_t kMaxUserName = 65;
constexpr size_t kMaxDomainName = 16;

CRITICAL_SECTION g_users_lock;
bool g_ready = false;
nt_user_t **g_buckets = nullptr;
uint32_t g_nbuckets = 0;
nt_user_t *g_process_user = nullptr;
std::atomic<nt_user_t *> g_current_user{nullptr};

/* Per-thread results: names up to 64 characters and accounts up to 83 fit. */
thread_local char t_name[SEC_ACCOUNT_SIZE];
thread_local char t_account[SEC_ACCOUNT_SIZE];
thread_local nt_pwent_t t_pw;

char kPasswd[] = " ";
char kEmpty[] = "";
char kShell[] = "cmd.exe";

bool same_nocase(const char *a, const char *b) { return str_compare_nocase(a, b) == 0; }

/* Copies src into dst[size] when it fits. */
bool copy_name(char *dst, size_t size, const char *src)
{
    size_t n = strlen(src);
    if (n >= size) return false;
    memcpy(dst, src, n + 1);
    return true;
}

/* ---------- the user table ---------- */

uint32_t bucket_count(uint32_t users)
{
    static const uint32_t sizes[] = {31, 71, 163, 307, 509, 751, 997, 1301, 1753, 2207, 3037};
    uint32_t want = users * 10 / 6;
    for (uint32_t s : sizes)
        if (s >= want) return s;
    return 3037;
}

/* Caller holds the user-table lock. */
nt_user_t *find_user(uint16_t uid)
{
    if (g_buckets == nullptr) return nullptr;
    for (nt_user_t *u = g_buckets[uid % g_nbuckets]; u != nullptr; u = u->next)
        if (u->uid == uid) return u;
    return nullptr;
}

void free_user(nt_user_t *u)
{
    if (u->token != nullptr) CloseHandle(u->token);
    free(u->user);
    free(u->domain);
    free(u);
}

/* Under the user-table lock: the record of uid with one more reference, or
** a new one (no token, count 1) appended to its chain. *created tells which. */
int32_t enter_user(uint16_t uid, const char *user, const char *domain, nt_user_t **out, bool *created)
{
    int32_t rc = 0;
    EnterCriticalSection(&g_users_lock);
    nt_user_t *u = find_user(uid);
    *created = false;
    if (g_buckets == nullptr) {
        rc = NTSEC_TABLE;
    } else if (u != nullptr) {
        u->refs++;
    } else {
        u = (nt_user_t *)calloc(1, sizeof *u);
        char *un = strdup(user), *dn = strdup(domain);
        if (u == nullptr || un == nullptr || dn == nullptr) {
            free(u);
            free(un);
            free(dn);
            u = nullptr;
            rc = NTSEC_NO_MEMORY;
        } else {
            u->user = un;
            u->domain = dn;
            u->uid = uid;
            u->refs = 1;
            nt_user_t **slot = &g_buckets[uid % g_nbuckets];
            while (*slot != nullptr) slot = &(*slot)->next;
            *slot = u;
            u->link = slot;
            *created = true;
        }
    }
    LeaveCriticalSection(&g_users_lock);
    *out = u;
    return rc;
}

/* Frees every record and the bucket array. */
void drop_table(void)
{
    for (uint32_t i = 0; g_buckets != nullptr && i < g_nbuckets; i++) {
        nt_user_t *u = g_buckets[i];
        while (u != nullptr) {
            nt_user_t *next = u->next;
            free_user(u);
            u = next;
        }
    }
    free(g_buckets);
    g_buckets = nullptr;
    g_nbuckets = 0;
    g_process_user = nullptr;
    g_current_user.store(nullptr);
}

/* ---------- uids in the registry ---------- */

LONG open_key(const char *tail, REGSAM sam, HKEY *key)
{
    char path[320];
    if (!sec_key_path(path, sizeof path, tail)) return ERROR_INVALID_PARAMETER;
    return RegOpenKeyExA(g_sec.reg_root, path, 0, sam, key);
}

/* The registered uid of an account: 0 with *uid, or the registry error. */
LONG account_uid(const char *account, uint16_t *uid)
{
    HKEY k;
    LONG rc = open_key("Security\\Users\\Usernames", KEY_READ, &k);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD type = 0, value = 0, cb = sizeof value;
    rc = RegQueryValueExA(k, account, nullptr, &type, (LPBYTE)&value, &cb);
    RegCloseKey(k);
    if (rc == ERROR_SUCCESS && (type != REG_DWORD || cb != sizeof value)) rc = ERROR_INVALID_DATA;
    if (rc == ERROR_SUCCESS) *uid = (uint16_t)(value & 0xFFFF);
    return rc;
}

/* Takes the registry lock: creating the volatile key "Lock" under Users is
** the lock; a key that exists already means another process holds it. */
bool lock_take(HKEY users)
{
    for (int tries = 0; tries < kLockTries; tries++) {
        HKEY k;
        DWORD disposition = 0;
        if (RegCreateKeyExA(users, "Lock", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &k, &disposition) != ERROR_SUCCESS)
            return false;
        if (RegCloseKey(k) != ERROR_SUCCESS) return false;
        if (disposition == REG_CREATED_NEW_KEY) return true;
        if (tries + 1 < kLockTries) Sleep(kLockWaitMs);
    }
    return false;
}

bool lock_release(HKEY users) { return RegDeleteKeyA(users, "Lock") == ERROR_SUCCESS; }

/* Takes the uid after "UIDSeed" and writes it back; false when the seed is
** missing, unreadable or already 65535. */
bool next_uid(HKEY users, uint16_t *uid)
{
    DWORD type = 0, seed = 0, cb = sizeof seed;
    if (RegQueryValueExA(users, "UIDSeed", nullptr, &type, (LPBYTE)&seed, &cb) != ERROR_SUCCESS ||
        type != REG_DWORD || cb != sizeof seed || seed >= 0xFFFF)
        return false;
    seed++;
    if (RegSetValueExA(users, "UIDSeed", 0, REG_DWORD, (const BYTE *)&seed, sizeof seed) != ERROR_SUCCESS)
        return false;
    *uid = (uint16_t)seed;
    return true;
}

/* Writes both directions of the map: account -> uid and "UID%d" -> account.
** A half-written pair is taken back. */
bool write_account(const char *account, uint16_t uid)
{
    HKEY k;
    if (open_key("Security\\Users\\Usernames", KEY_SET_VALUE, &k) != ERROR_SUCCESS) return false;
    char name[16];
    snprintf(name, sizeof name, "UID%d", (int)uid);
    DWORD value = uid;
    bool ok = RegSetValueExA(k, account, 0, REG_DWORD, (const BYTE *)&value, sizeof value) == ERROR_SUCCESS;
    if (ok) {
        ok = RegSetValueExA(k, name, 0, REG_SZ, (const BYTE *)account, (DWORD)strlen(account) + 1) ==
             ERROR_SUCCESS;
        if (!ok) RegDeleteValueA(k, account);
    }
    RegCloseKey(k);
    return ok;
}

/* Removes an account's pair: "UID%d" first, the account name only when
** that worked. */
void remove_account(const char *account, uint16_t uid)
{
    HKEY k;
    if (open_key("Security\\Users\\Usernames", KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
    char name[16];
    snprintf(name, sizeof name, "UID%d", (int)uid);
    if (RegDeleteValueA(k, name) == ERROR_SUCCESS) RegDeleteValueA(k, account);
    RegCloseKey(k);
}

/*
** Gives an account a uid under the registry lock. The account is looked up
** again once the lock is held: a process that registered it meanwhile has
** already given it its uid. NTSEC_REG_LOCK (taking or releasing the lock
** failed) wins over NTSEC_NO_UID and NTSEC_UID_WRITE.
*/
int32_t allocate_uid(const char *account, uint16_t *uid)
{
    HKEY users;
    if (open_key("Security\\Users", KEY_ALL_ACCESS, &users) != ERROR_SUCCESS) return NTSEC_REG_LOCK;
    int32_t rc;
    if (!lock_take(users)) {
        rc = NTSEC_REG_LOCK;
    } else {
        if (account_uid(account, uid) == ERROR_SUCCESS)
            rc = 0;
        else if (!next_uid(users, uid))
            rc = NTSEC_NO_UID;
        else if (!write_account(account, *uid))
            rc = NTSEC_UID_WRITE;
        else
            rc = 0;
        if (!lock_release(users)) rc = NTSEC_REG_LOCK;
    }
    RegCloseKey(users);
    return rc;
}

/* The account's uid, registering it when it has none. */
int32_t registry_uid(const char *account, uint16_t *uid)
{
    if (account_uid(account, uid) == ERROR_SUCCESS) return 0;
    return allocate_uid(account, uid);
}

/* "domain\user" into buf (SEC_ACCOUNT_SIZE); false when either is missing
** or empty, or together they pass 82 characters. */
bool make_account(const char *user, const char *domain, char *buf)
{
    if (user == nullptr || domain == nullptr || *user == '\0' || *domain == '\0') return false;
    size_t nu = strlen(user), nd = strlen(domain);
    if (nu + nd > kMaxUserDomain) return false;
    memcpy(buf, domain, nd);
    buf[nd] = '\\';
    memcpy(buf + nd + 1, user, nu + 1);
    return true;
}

/* ---------- names ---------- */

/* Finds the domain of a bare user name at the domain controller: first
** under the process's domain, then under this machine's name; with the
** controller unreachable, once more after finding it again. Falls back to
** the process's domain. */
void find_user_domain(const char *user, char *domain)
{
    for (int round = 0; round < 2; round++) {
        DWORD err = 0;
        for (const char *where : {g_sec.domain, g_sec.computer}) {
            char account[SEC_ACCOUNT_SIZE * 2];
            char found[SEC_MACHINE_SIZE];
            BYTE sid[SECURITY_MAX_SID_SIZE];
            DWORD cb = sizeof sid, cch = sizeof found;
            SID_NAME_USE use;
            snprintf(account, sizeof account, "%s\\%s", where, user);
            if (LookupAccountNameA(sec_dc_system(), account, sid, &cb, found, &cch, &use)) {
                strcpy(domain, found);
                return;
            }
            err = GetLastError();
        }
        if (round > 0 || err != RPC_S_SERVER_UNAVAILABLE || !g_sec.dc_known) break;
        nt_find_domain_controller();
    }
    strcpy(domain, g_sec.domain);
}

/*
** Splits a name as given into user (SEC_ACCOUNT_SIZE) and domain
** (SEC_ACCOUNT_SIZE): one or two leading backslashes are dropped; a name
** with a backslash is a whole account (at most 83 characters); otherwise the
** user part may have 65 characters and a given domain 16, and a missing
** domain is looked up. False when a limit is broken.
*/
bool qualify(const char *name, const char *domain, char *user, char *dom)
{
    if (name == nullptr) return false;
    if (*name == '\\') name++;
    if (*name == '\\') name++;
    const char *cut = strchr(name, '\\');
    if (cut != nullptr) {
        if (strlen(name) > SEC_ACCOUNT_SIZE - 1 || cut == name || cut[1] == '\0') return false;
        memcpy(dom, name, (size_t)(cut - name));
        dom[cut - name] = '\0';
        strcpy(user, cut + 1);
        return true;
    }
    if (*name == '\0' || strlen(name) > kMaxUserName) return false;
    strcpy(user, name);
    if (domain != nullptr) {
        if (*domain == '\0' || strlen(domain) > kMaxDomainName) return false;
        strcpy(dom, domain);
        return true;
    }
    find_user_domain(user, dom);
    return true;
}

/* LogonUser on a thread of its own, which the caller waits for. Returns 0
** with *token, or the Win32 error of the logon or of running the thread. */
DWORD logon_on_thread(const char *user, const char *domain, const char *password, HANDLE *token)
{
    DWORD err = ERROR_SUCCESS;
    HANDLE tok = nullptr;
    try {
        std::thread worker([&] {
            if (!LogonUserA(user, domain, password, LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &tok))
                err = GetLastError();
        });
        worker.join();
    } catch (...) {
        /* The thread could not be started or waited for. */
        if (tok != nullptr) CloseHandle(tok);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (err != ERROR_SUCCESS) return err;
    *token = tok;
    return ERROR_SUCCESS;
}

nt_pwent_t *fill_pwent(const char *name, uint16_t uid)
{
    str_copy_bounded(name, t_name, (int32_t)sizeof t_name);
    t_pw = nt_pwent_t{t_name, kPasswd, uid, 0, kEmpty, kEmpty, kEmpty, kShell};
    return &t_pw;
}

/* Releases what a failed or ended set-up holds. */
void teardown(void)
{
    if (g_ready) {
        EnterCriticalSection(&g_users_lock);
        drop_table();
        LeaveCriticalSection(&g_users_lock);
        DeleteCriticalSection(&g_users_lock);
        g_ready = false;
    }
    if (g_sec.reg_remote) RegCloseKey(g_sec.reg_root);
    g_sec.reg_remote = false;
    g_sec.reg_root = HKEY_LOCAL_MACHINE;
}

/* Steps 2 to 7 of the set-up; the caller undoes a failure. */
int32_t init_steps(void)
{
    /* This machine and the process user. */
    DWORD n = sizeof g_sec.computer;
    if (!GetComputerNameA(g_sec.computer, &n)) return (int32_t)GetLastError();
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token)) return (int32_t)GetLastError();
    union {
        TOKEN_USER user;
        BYTE bytes[512];
    } info;
    DWORD len = 0, cch_user = sizeof g_sec.user, cch_domain = sizeof g_sec.domain;
    SID_NAME_USE use;
    int32_t rc = 0;
    if (!GetTokenInformation(token, TokenUser, &info, sizeof info, &len) ||
        !LookupAccountSidA(nullptr, info.user.User.Sid, g_sec.user, &cch_user, g_sec.domain, &cch_domain,
                           &use))
        rc = (int32_t)GetLastError();
    CloseHandle(token);
    if (rc != 0) return rc;

    /* The registry that holds the security keys. */
    HKEY env;
    char path[320];
    if (!sec_key_path(path, sizeof path, "Environment")) return ERROR_INVALID_PARAMETER;
    LONG lr = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &env);
    if (lr != ERROR_SUCCESS) return lr;
    char machine[SEC_MACHINE_SIZE + 1] = "";
    DWORD type = 0, cb = SEC_MACHINE_SIZE;
    lr = RegQueryValueExA(env, "REGMACHINE", nullptr, &type, (LPBYTE)machine, &cb);
    RegCloseKey(env);
    if (lr == ERROR_FILE_NOT_FOUND) {
        machine[0] = '\0';
    } else if (lr != ERROR_SUCCESS) {
        return lr;
    } else if (type != REG_SZ) {
        return ERROR_INVALID_DATA;
    }
    machine[sizeof machine - 1] = '\0';
    char self[SEC_MACHINE_SIZE + 2];
    snprintf(self, sizeof self, "\\\\%s", g_sec.computer);
    if (machine[0] != '\0' && !same_nocase(machine, self)) {
        HKEY remote;
        lr = RegConnectRegistryA(machine, HKEY_LOCAL_MACHINE, &remote);
        if (lr != ERROR_SUCCESS) return lr;
        g_sec.reg_root = remote;
        g_sec.reg_remote = true;
    }

    rc = nt_read_group_names();
    if (rc != 0) return rc;
    rc = nt_find_domain_controller();
    if (rc != 0) return rc;

    /* The user table. */
    InitializeCriticalSection(&g_users_lock);
    g_ready = true;
    g_nbuckets = bucket_count(kTableUsers);
    g_buckets = (nt_user_t **)calloc(g_nbuckets, sizeof *g_buckets);
    if (g_buckets == nullptr) return NTSEC_NO_MEMORY;

    /* The process user. */
    if (strlen(g_sec.user) > SEC_NAME_SIZE - 2) return NTSEC_BAD_NAME;
    nt_user_t *me = nullptr;
    EnterCriticalSection(&g_users_lock);
    rc = user_register(g_sec.user, g_sec.domain, &me);
    if (rc == 0) {
        g_process_user = me;
        g_current_user.store(me);
    }
    LeaveCriticalSection(&g_users_lock);
    return rc;
}

/* The process user without the registry: this machine's name, the token
** user's names and a uid taken from its SID (0 for LocalSystem, else the
** low 16 bits of the SID's last sub-authority), the user table, and the
** process user's record. The caller undoes a failure. */
int32_t init_local_steps(void)
{
    DWORD n = sizeof g_sec.computer;
    if (!GetComputerNameA(g_sec.computer, &n)) return (int32_t)GetLastError();
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token)) return (int32_t)GetLastError();
    union {
        TOKEN_USER user;
        BYTE bytes[512];
    } info;
    DWORD len = 0;
    bool got = GetTokenInformation(token, TokenUser, &info, sizeof info, &len) != FALSE;
    int32_t rc = got ? 0 : (int32_t)GetLastError();
    CloseHandle(token);
    if (rc != 0) return rc;
    PSID sid = info.user.User.Sid;

    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system))
        return (int32_t)GetLastError();
    bool is_system = EqualSid(sid, system) != FALSE;
    FreeSid(system);

    DWORD cch_user = sizeof g_sec.user, cch_domain = sizeof g_sec.domain;
    SID_NAME_USE use;
    bool named = LookupAccountSidA(nullptr, sid, g_sec.user, &cch_user, g_sec.domain, &cch_domain, &use) != FALSE;
    rc = named ? 0 : (int32_t)GetLastError();
    /* A name the record cannot hold counts as one that cannot be had. */
    if (named && strlen(g_sec.user) > SEC_NAME_SIZE - 2) {
        named = false;
        rc = NTSEC_BAD_NAME;
    }
    if (!named) {
        if (!is_system) return rc;
        strcpy(g_sec.user, "SYSTEM");
        strcpy(g_sec.domain, "NT AUTHORITY");
    }
    uint16_t uid = 0;
    if (!is_system) {
        unsigned char count = *GetSidSubAuthorityCount(sid);
        if (count == 0) return ERROR_INVALID_SID;
        uid = (uint16_t)(*GetSidSubAuthority(sid, count - 1u) & 0xFFFF);
    }
    char account[SEC_ACCOUNT_SIZE];
    if (!make_account(g_sec.user, g_sec.domain, account)) return NTSEC_BAD_NAME;

    InitializeCriticalSection(&g_users_lock);
    g_ready = true;
    g_nbuckets = bucket_count(kTableUsers);
    g_buckets = (nt_user_t **)calloc(g_nbuckets, sizeof *g_buckets);
    if (g_buckets == nullptr) return NTSEC_NO_MEMORY;

    nt_user_t *me = nullptr;
    bool created = false;
    EnterCriticalSection(&g_users_lock);
    rc = enter_user(uid, g_sec.user, g_sec.domain, &me, &created);
    if (rc == 0) {
        g_process_user = me;
        g_current_user.store(me);
    }
    LeaveCriticalSection(&g_users_lock);
    return rc;
}

} // namespace

/* ---------- shared with the rights half ---------- */

bool sec_key_path(char *buf, size_t size, const char *tail)
{
    int n = snprintf(buf, size, "SOFTWARE\\Vizururi\\Tarrow\\%s\\%s", g_sec.server, tail);
    return n > 0 && (size_t)n < size;
}

void sec_widen(const char *src, WCHAR *dst, size_t n)
{
    size_t i = 0;
    for (; src != nullptr && src[i] != '\0' && i + 1 < n; i++) dst[i] = (WCHAR)(unsigned char)src[i];
    if (n > 0) dst[i] = 0;
}

void sec_narrow(const WCHAR *src, char *dst, size_t n)
{
    size_t i = 0;
    for (; src != nullptr && src[i] != 0 && i + 1 < n; i++) dst[i] = src[i] < 256 ? (char)src[i] : '?';
    if (n > 0) dst[i] = '\0';
}

const char *sec_dc_system(void) { return g_sec.domain_mode && g_sec.dc_known ? g_sec.dc_name : nullptr; }

DWORD sec_lookup_account(const char *account, void *sid, char *domain)
{
    DWORD err = ERROR_SUCCESS;
    for (int round = 0; round < 2; round++) {
        BYTE sid_buf[SECURITY_MAX_SID_SIZE];
        char dom_buf[SEC_MACHINE_SIZE];
        DWORD cb = sizeof sid_buf, cch = sizeof dom_buf;
        SID_NAME_USE use;
        if (LookupAccountNameA(sec_dc_system(), account, sid_buf, &cb, dom_buf, &cch, &use)) {
            if (sid != nullptr) memcpy(sid, sid_buf, cb);
            if (domain != nullptr) strcpy(domain, dom_buf);
            return ERROR_SUCCESS;
        }
        err = GetLastError();
        if (round > 0 || err != RPC_S_SERVER_UNAVAILABLE || !g_sec.dc_known) break;
        nt_find_domain_controller();
    }
    return err;
}

/* ---------- set-up and clean-up ---------- */

int32_t security_init(void)
{
    if (g_ready && g_process_user != nullptr) return 0;
    const char *server = rt_getenv("VIZURURISERVER", kServerVarIndex);
    /* The runtime's lookup refuses a value over the name's maximum (128)
    ** and says so in its status word; the operator still gets the reason. */
    bool too_long = server == nullptr && rt_util_error == RT_ENV_TOOLONG;
    if (!too_long && (server == nullptr || *server == '\0')) return 1;
    if (too_long || strlen(server) > NTSEC_SERVER_MAX) {
        fprintf(stderr, "Environment variable VIZURURISERVER is too long (maximum is %d characters).\n",
                NTSEC_SERVER_MAX);
        return 1;
    }
    teardown();
    strcpy(g_sec.server, server);
    int32_t rc = init_steps();
    if (rc != 0) teardown();
    return rc;
}

int32_t security_init_local(void)
{
    if (g_ready && g_process_user != nullptr) return 0;
    teardown();
    /* The server's name only places the keys of later registry calls. */
    const char *server = rt_getenv("VIZURURISERVER", kServerVarIndex);
    g_sec.server[0] = '\0';
    if (server != nullptr && strlen(server) <= NTSEC_SERVER_MAX) strcpy(g_sec.server, server);
    int32_t rc = init_local_steps();
    if (rc != 0) teardown();
    return rc;
}

int32_t security_cleanup(void)
{
    teardown();
    nt_group_table_free();
    return 0;
}

/* ---------- users ---------- */

int32_t user_register(const char *user, const char *domain, nt_user_t **out)
{
    char account[SEC_ACCOUNT_SIZE];
    if (!make_account(user, domain, account)) return NTSEC_BAD_NAME;
    if (!g_ready) return NTSEC_TABLE;
    uint16_t uid;
    int32_t rc = registry_uid(account, &uid);
    if (rc != 0) return rc;
    bool created;
    return enter_user(uid, user, domain, out, &created);
}

int32_t nt_user_release(uint16_t uid)
{
    if (!g_ready) return NTSEC_NO_USER;
    int32_t rc = 0;
    EnterCriticalSection(&g_users_lock);
    nt_user_t *u = find_user(uid);
    if (u == nullptr) {
        rc = NTSEC_NO_USER;
    } else if (u->refs > 1) {
        u->refs--;
    } else if (u != g_process_user) {
        *u->link = u->next;
        if (u->next != nullptr) u->next->link = u->link;
        /* A thread still acting as this user falls back to the process user
        ** rather than keep a freed record. */
        nt_user_t *expected = u;
        g_current_user.compare_exchange_strong(expected, g_process_user);
        free_user(u);
    }
    LeaveCriticalSection(&g_users_lock);
    return rc;
}

int32_t nt_logon_user(char *name, const char *domain, const char *password, uint16_t *uid, int32_t logon)
{
    char user[SEC_ACCOUNT_SIZE], dom[SEC_ACCOUNT_SIZE], account[SEC_ACCOUNT_SIZE];
    if (uid == nullptr || !qualify(name, domain, user, dom)) return NTSEC_BAD_NAME;
    memmove(name, user, strlen(user) + 1);

    HANDLE token = nullptr;
    if (logon) {
        if (password == nullptr) {
            *uid = 1;
            return ERROR_INVALID_PASSWORD;
        }
        DWORD err = logon_on_thread(user, dom, password, &token);
        if (err != ERROR_SUCCESS) {
            *uid = 1;
            return (int32_t)err;
        }
    }
    int32_t rc = NTSEC_BAD_NAME;
    uint16_t id = 0;
    nt_user_t *u = nullptr;
    bool created = false;
    if (make_account(user, dom, account)) rc = g_ready ? registry_uid(account, &id) : NTSEC_TABLE;
    if (rc == 0) {
        /* The record and its token change together under the lock. */
        EnterCriticalSection(&g_users_lock);
        rc = enter_user(id, user, dom, &u, &created);
        if (rc == 0 && token != nullptr && (created || u->token == nullptr)) {
            u->token = token;
            token = nullptr;
        }
        LeaveCriticalSection(&g_users_lock);
    }
    if (token != nullptr) CloseHandle(token);
    if (rc != 0) {
        *uid = 1;
        return rc;
    }
    *uid = u->uid;
    return 0;
}

nt_pwent_t *nt_getpwnam(const char *name)
{
    char user[SEC_ACCOUNT_SIZE], dom[SEC_ACCOUNT_SIZE], account[SEC_ACCOUNT_SIZE];
    if (!g_ready || !qualify(name, nullptr, user, dom) || !make_account(user, dom, account)) return nullptr;
    DWORD lookup = sec_lookup_account(account, nullptr, nullptr);
    uint16_t uid;
    if (account_uid(account, &uid) == ERROR_SUCCESS) {
        /* Only an account known to be gone loses its uid; an unreachable
        ** controller proves nothing. */
        if (lookup == ERROR_NONE_MAPPED) remove_account(account, uid);
        if (lookup != ERROR_SUCCESS) return nullptr;
    } else {
        if (lookup != ERROR_SUCCESS || allocate_uid(account, &uid) != 0) return nullptr;
    }
    return fill_pwent(user, uid);
}

nt_pwent_t *nt_getpwuid(uint16_t uid)
{
    if (!g_ready) return nullptr;
    char name[SEC_ACCOUNT_SIZE] = "";
    bool found = false;
    EnterCriticalSection(&g_users_lock);
    nt_user_t *u = find_user(uid);
    if (u != nullptr) found = copy_name(name, sizeof name, u->user);
    LeaveCriticalSection(&g_users_lock);
    if (!found) {
        HKEY k;
        if (open_key("Security\\Users\\Usernames", KEY_READ, &k) != ERROR_SUCCESS) return nullptr;
        /* An account of 83 characters and its NUL; one byte more to
        ** terminate whatever the value holds. */
        char value[16], account[SEC_ACCOUNT_SIZE + 1];
        snprintf(value, sizeof value, "UID%d", (int)uid);
        DWORD type = 0, cb = SEC_ACCOUNT_SIZE;
        LONG rc = RegQueryValueExA(k, value, nullptr, &type, (LPBYTE)account, &cb);
        RegCloseKey(k);
        if (rc != ERROR_SUCCESS || type != REG_SZ) return nullptr;
        account[cb <= SEC_ACCOUNT_SIZE ? cb : SEC_ACCOUNT_SIZE] = '\0';
        /* The user part; a value without a domain is the user name itself. */
        const char *cut = strchr(account, '\\');
        found = copy_name(name, sizeof name, cut ? cut + 1 : account) && name[0] != '\0';
    }
    return found ? fill_pwent(name, uid) : nullptr;
}

char *nt_current_account(void)
{
    if (g_ready) {
        EnterCriticalSection(&g_users_lock);
        nt_user_t *u = g_current_user.load();
        if (u != nullptr) snprintf(t_account, sizeof t_account, "%s\\%s", u->domain, u->user);
        LeaveCriticalSection(&g_users_lock);
    }
    return t_account;
}

int32_t nt_reset_current_user(void)
{
    g_current_user.store(g_process_user);
    t_account[0] = '\0';
    return 0;
}

/* ---------- POSIX-style identity calls ---------- */

extern "C" uint16_t nt_getuid(void) { return g_process_user ? g_process_user->uid : kNoUid; }

extern "C" uint16_t nt_geteuid(void)
{
    nt_user_t *u = g_current_user.load();
    return u ? u->uid : kNoUid;
}

extern "C" uint16_t nt_getgid(void) { return 0; }

extern "C" uint16_t nt_getegid(void) { return 0; }

extern "C" int nt_seteuid(uint16_t uid)
{
    nt_user_t *cur = g_current_user.load();
    if (cur != nullptr && cur->uid == uid) return 0;
    if (g_process_user != nullptr && g_process_user->uid == uid) {
        if (!RevertToSelf()) {
            errno = (int)GetLastError();
            return -1;
        }
        g_current_user.store(g_process_user);
        return 0;
    }
    if (!g_ready) {
        errno = OS_EINVAL;
        return -1;
    }
    int rc = 0;
    EnterCriticalSection(&g_users_lock);
    nt_user_t *u = find_user(uid);
    if (u == nullptr) {
        errno = OS_EINVAL;
        rc = -1;
    } else if (!ImpersonateLoggedOnUser(u->token)) {
        errno = (int)GetLastError();
        rc = -1;
    } else {
        g_current_user.store(u);
    }
    LeaveCriticalSection(&g_users_lock);
    return rc;
}

extern "C" int nt_setuid(uint16_t)
{
    errno = OS_EINVAL;
    return -1;
}

extern "C" int nt_setgid(uint16_t)
{
    errno = OS_EINVAL;
    return -1;
}

extern "C" int nt_setegid(uint16_t)
{
    errno = OS_EINVAL;
    return -1;
}

extern "C" int nt_setreuid(uint16_t, uint16_t)
{
    errno = OS_EINVAL;
    return -1;
}

extern "C" void nt_setpwent(void) {}

extern "C" void nt_endpwent(void) {}
