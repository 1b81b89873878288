/*
** Rights and groups of the security layer: the administrator check that the
** utility makes at start-up, the role groups named in the registry and the
** domain controller that holds them, membership tests and member lists,
** the per-thread group table, and the access lists that keep a file to one
** role group.
*/
#include "oslib/nt_admin.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "oslib/nt_sec_state.h"
#include "oslib/nt_security.h"
#include "oslib/os_const.h"
#include "oslib/os_string.h"
#include "oslib/sec_groups.h"
#include "platform/win_netapi.h"

namespace {

// Size of both cached role SIDs; is_admin_user passes it to CopySid as the limit, so a longer SID
// makes the copy fail instead of overrunning.
constexpr size_t kSidBuffer = 1024;
constexpr DWORD kGroupsPrefLen = 16 * 1024;
constexpr DWORD kMembersPrefLen = 64 * 1024;
// Longest member name kept in a list. Each copy gets one byte more for the terminator, so 65 bytes
// are allocated per name.
constexpr size_t kMemberNameMax = 64;

/* The administrator answer, kept for the life of the process. */
bool g_admin_done = false;
// Meaningful only once g_admin_done is set. The first result stays, whatever flag a later call
// passes.
int32_t g_admin_answer = 0;
/* The group that made the process an administrator, and the AAO group:
** SIDs once looked up. */
alignas(8) BYTE g_dbsa_sid[kSidBuffer];
// Set either by is_admin_user, from the process token, or by role_sid, from an account look-up.
// Whichever comes first spares the other source for role_sid.
bool g_dbsa_sid_set = false;
alignas(8) BYTE g_aao_sid[kSidBuffer];
bool g_aao_sid_set = false;

char g_local_system[SEC_NAME_SIZE];
bool g_local_system_set = false;

/* Serialises the controller look-up. */
volatile LONG g_dc_spin = 0;

// One static array shared by the password field of all group records. It is not heap memory, so
// code that releases a record must leave it alone.
char kNoPassword[] = "";

bool same_nocase(const char *a, const char *b) { return str_compare_nocase(a, b) == 0; }

/* SIDs built once per call; FreeSid on scope exit. */
struct SidDeleter {
    // SIDs from AllocateAndInitializeSid have to go back through FreeSid; free or delete would not
    // match the allocator.
    void operator()(void *p) const { FreeSid(p); }
};
using SidPtr = std::unique_ptr<void, SidDeleter>;

// Builds S-1-5-18 (LocalSystem) for 0, S-1-5-32-544 (the local Administrators) for 1 and S-1-1-0
// (Everyone) for any other number. Working from numeric identifiers avoids account names, which
// differ between Windows languages.
SidPtr well_known_sid(int which)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY, world = SECURITY_WORLD_SID_AUTHORITY;
    PSID sid = nullptr;
    BOOL ok = FALSE;
    switch (which) {
    case 0: ok = AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &sid); break;
    case 1:
        ok = AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                      0, &sid);
        break;
    default: ok = AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid); break;
    }
    // A failed allocation gives an empty pointer, so callers test the result before use.
    // GetLastError still holds the reason at that point.
    return SidPtr(ok ? sid : nullptr);
}
SidPtr local_system_sid() { return well_known_sid(0); }
SidPtr admins_sid() { return well_known_sid(1); }
SidPtr world_sid() { return well_known_sid(2); }

/* A token query into a heap buffer; null on failure. */
std::unique_ptr<BYTE[]> token_info(HANDLE token, TOKEN_INFORMATION_CLASS cls)
{
    DWORD need = 0;
    // The first call passes no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER while
    // reporting the size. Any other outcome, even success, leaves nothing to allocate for and
    // counts as failure.
    if (GetTokenInformation(token, cls, nullptr, 0, &need) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
        need == 0)
        return nullptr;
    // The SIDs in the result point into this same buffer, so it must outlive every use of them.
    std::unique_ptr<BYTE[]> buf(new (std::nothrow) BYTE[need]);
    if (!buf || !GetTokenInformation(token, cls, buf.get(), need, &need)) return nullptr;
    return buf;
}

/* 1 when the process's own user is LocalSystem. */
bool process_is_local_system(void)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    auto user = token_info(token, TokenUser);
    SidPtr system = local_system_sid();
    bool yes = user && system && EqualSid(((TOKEN_USER *)user.get())->User.Sid, system.get());
    CloseHandle(token);
    return yes;
}

/* Reads a REG_SZ value of an opened key into buf[size], terminated. */
LONG read_sz(HKEY key, const char *value, char *buf, DWORD size)
{
    // On input cb is the room in buf, on output the number of bytes stored. The size must be at
    // least 1, because both exits write a terminator.
    DWORD type = 0, cb = size;
    LONG rc = RegQueryValueExA(key, value, nullptr, &type, (LPBYTE)buf, &cb);
    // Values of another type, REG_EXPAND_SZ included, are refused, and the caller then sees an
    // empty string as well as the error.
    if (rc == ERROR_SUCCESS && type != REG_SZ) rc = ERROR_INVALID_DATA;
    if (rc != ERROR_SUCCESS) {
        buf[0] = '\0';
        return rc;
    }
    // Registry strings may be stored without a terminator. Three bytes "abc" give cb 3, so buf[3]
    // is cleared; when the data fills the buffer exactly, the last byte is given up for the
    // terminator.
    buf[cb < size ? cb : size - 1] = '\0';
    return ERROR_SUCCESS;
}

/* Opens SOFTWARE\Vizururi\Tarrow\{server}\tail under root for reading. */
LONG open_read(HKEY root, const char *tail, HKEY *key)
{
    // The caller owns the key, and must close it, only when ERROR_SUCCESS comes back. A path that
    // cannot be built is reported as ERROR_INVALID_PARAMETER without touching the registry.
    char path[320];
    if (!sec_key_path(path, sizeof path, tail)) return ERROR_INVALID_PARAMETER;
    return RegOpenKeyExA(root, path, 0, KEY_READ, key);
}

/* The whole controller look-up; the caller holds the spin flag. */
int32_t find_dc_locked(void)
{
    // When the group's domain is this computer's own name, the groups are local ones. Turning
    // domain_mode off sends later queries to the local group calls with no controller involved.
    if (same_nocase(g_sec.computer, g_sec.dbsa_domain)) {
        g_sec.domain_mode = false;
        g_sec.dc_known = false;
        g_sec.dc_name[0] = '\0';
        g_sec.dc_name_w[0] = 0;
        return 0;
    }
    // The server type is asked for only if the process runs under the LocalSystem name or the
    // machine's domain is the DBSA domain; otherwise the search goes on below.
    char user[SEC_NAME_SIZE];
    DWORD n = sizeof user;
    if (!GetUserNameA(user, &n)) return NTSEC_BAD_NAME;

    /* This machine may itself be a controller of the DBSA domain. */
    if (same_nocase(user, nt_local_system_name()) || same_nocase(g_sec.domain, g_sec.dbsa_domain)) {
        LPBYTE buf = nullptr;
        if (NetServerGetInfo(nullptr, 101, &buf) == NERR_Success && buf != nullptr) {
            DWORD type = ((SERVER_INFO_101 *)buf)->sv101_type;
            NetApiBufferFree(buf);
            if (type & (SV_TYPE_DOMAIN_CTRL | SV_TYPE_DOMAIN_BAKCTRL)) {
                // Domain mode with dc_known false is a deliberate pair: callers then pass a null
                // server name, which makes the Net calls query this machine.
                g_sec.domain_mode = true;
                g_sec.dc_known = false;
                g_sec.dc_name[0] = '\0';
                g_sec.dc_name_w[0] = 0;
                return 0;
            }
        } else if (buf != nullptr) {
            NetApiBufferFree(buf);
        }
    }

    /* A controller named by the installation. */
    if (!g_sec.dc_known) {
        // The configured name is taken only while no controller is known. After a query against a
        // known controller has failed, the repeated search skips this step and asks the network,
        // instead of returning the same name again.
        HKEY env;
        char name[SEC_MACHINE_SIZE];
        if (open_read(HKEY_LOCAL_MACHINE, "Environment", &env) == ERROR_SUCCESS) {
            LONG rc = read_sz(env, "Domain Authentication Server", name, sizeof name);
            RegCloseKey(env);
            // An empty or unreadable value is no error here; the search falls through to the
            // network.
            if (rc == ERROR_SUCCESS && name[0] != '\0') {
                strcpy(g_sec.dc_name, name);
                sec_widen(name, g_sec.dc_name_w, SEC_MACHINE_SIZE);
                g_sec.domain_mode = true;
                g_sec.dc_known = true;
                return 0;
            }
        }
    }

    /* Any controller of the DBSA group's domain. */
    WCHAR domain[SEC_MACHINE_SIZE];
    sec_widen(g_sec.dbsa_domain, domain, SEC_MACHINE_SIZE);
    LPBYTE dc = nullptr;
    NET_API_STATUS st = NetGetAnyDCName(nullptr, domain, &dc);
    if (st != NERR_Success) {
        if (dc != nullptr) NetApiBufferFree(dc);
        // Forgetting the controller lets the next search consider the configured name again.
        // domain_mode keeps its former value on this path.
        g_sec.dc_known = false;
        g_sec.dc_name[0] = '\0';
        g_sec.dc_name_w[0] = 0;
        return (int32_t)st;
    }
    // Both forms are kept: the wide one is what the Net calls take. The buffer belongs to the Net
    // API, so the name is copied out before it is freed.
    sec_narrow((const WCHAR *)dc, g_sec.dc_name, SEC_MACHINE_SIZE);
    sec_widen(g_sec.dc_name, g_sec.dc_name_w, SEC_MACHINE_SIZE);
    NetApiBufferFree(dc);
    g_sec.domain_mode = true;
    g_sec.dc_known = true;
    return 0;
}

/* The names of a user's groups (local or at the controller, retried once
** after finding the controller again), as a Net buffer. */
NET_API_STATUS user_groups(const char *user, LPBYTE *buf, DWORD *count)
{
    WCHAR wuser[SEC_ACCOUNT_SIZE];
    sec_widen(user, wuser, SEC_ACCOUNT_SIZE);
    NET_API_STATUS st = NERR_Success;
    for (int round = 0; round < 2; round++) {
        DWORD total = 0;
        *buf = nullptr;
        *count = 0;
        // The mode is read afresh in each round, since the search between rounds may have changed
        // it. On success the caller must free the buffer with NetApiBufferFree.
        if (!g_sec.domain_mode)
            st = NetUserGetLocalGroups(nullptr, wuser, 0, 0, buf, kGroupsPrefLen, count, &total);
        else
            st = NetUserGetGroups(g_sec.dc_known ? g_sec.dc_name_w : nullptr, wuser, 0, buf, kGroupsPrefLen,
                                  count, &total);
        // ERROR_MORE_DATA also counts as success: the entries that fitted are used, and groups
        // beyond the preferred length are not fetched.
        if (st == NERR_Success || st == ERROR_MORE_DATA) return NERR_Success;
        if (*buf != nullptr) NetApiBufferFree(*buf);
        *buf = nullptr;
        // A second round makes sense only if a named controller was asked, because only then can a
        // new search find a different one. Local queries fail at once.
        if (round > 0 || !g_sec.domain_mode || !g_sec.dc_known) break;
        nt_find_domain_controller();
    }
    return st;
}

/* ---------- the per-thread group table ---------- */

struct GroupTable {
    nt_group_t rec[5]; /* DBSA, SSO, AAO, users, spare */
    char spare_name[SEC_NAME_SIZE];
    GroupTable()
    {
        // The first four records get gids 1 to 4, so gid 1 sits in rec[0]; the spare record keeps
        // gid 0. Lists start as null, which nt_free_member_list accepts.
        for (int i = 0; i < 5; i++) rec[i] = nt_group_t{nullptr, kNoPassword, i < 4 ? i + 1 : 0, nullptr};
        spare_name[0] = '\0';
        rec[4].gr_name = spare_name;
    }
    /* Lists still held when the thread ends are freed with it. */
    ~GroupTable()
    {
        for (auto &r : rec) nt_free_member_list(r.gr_mem);
    }
};

// Each thread has its own records, so a look-up in one thread does not free a list that another is
// still reading.
thread_local GroupTable t_groups;

// Returns a pointer into g_sec, not a copy. Null marks an unknown gid, and nt_getgrgid relies on
// that to keep its table index in range.
char *role_name(int32_t gid)
{
    switch (gid) {
    case NT_GID_DBSA: return g_sec.dbsa_name;
    case NT_GID_SSO: return g_sec.sso_name;
    case NT_GID_AAO: return g_sec.aao_name;
    case NT_GID_USERS: return g_sec.users_name;
    default: return nullptr;
    }
}

/* Gives a record a fresh member list; null when the members cannot be read. */
nt_group_t *refresh(nt_group_t *g)
{
    // The old list goes first, so a list obtained from an earlier look-up of the same record is
    // invalid after this. If the read fails, gr_mem is left null, which is harmless to free later.
    nt_free_member_list(g->gr_mem);
    g->gr_mem = nt_group_members(g->gr_name);
    return g->gr_mem ? g : nullptr;
}

/* ---------- access lists ---------- */

/* Allows everything to sid (when given), then denies everything to
** Everyone, as the file's whole access list. 0, -1 when memory runs out, or
** a Win32 error. */
int32_t protect_file(const char *file, PSID allowed)
{
    SidPtr world = world_sid();
    if (!world) return (int32_t)GetLastError();
    // Each ACE structure already contains the first DWORD of its SID, which is therefore
    // subtracted. For the administrators: 8 for the ACL, 2 * (12 - 4) for the entries, 12 for
    // Everyone and 16 for the group, 52 bytes in all.
    DWORD size = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + GetLengthSid(world.get()) +
                 (allowed ? GetLengthSid(allowed) : 0);
    std::unique_ptr<BYTE[]> acl_buf(new (std::nothrow) BYTE[size]);
    if (!acl_buf) return -1;
    PACL acl = (PACL)acl_buf.get();
    SECURITY_DESCRIPTOR sd;
    // The order of the two entries matters. Windows walks the list from the top, so the group is
    // granted access before the denial is reached; the other way round, Everyone would cover the
    // group's members and shut them out too.
    if (!InitializeAcl(acl, size, ACL_REVISION) ||
        (allowed && !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, allowed)) ||
        !AddAccessDeniedAce(acl, ACL_REVISION, GENERIC_ALL, world.get()) ||
        !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
        !SetFileSecurityA(file, DACL_SECURITY_INFORMATION, &sd))
        return (int32_t)GetLastError();
    return 0;
}

/* The SID of a role group, looked up at the controller once. */
PSID role_sid(int32_t which)
{
    BYTE *cache = which == 1 ? g_dbsa_sid : g_aao_sid;
    bool *set = which == 1 ? &g_dbsa_sid_set : &g_aao_sid_set;
    // The cache for the DBSA group may already hold the SID that is_admin_user found in the token,
    // and then no look-up takes place.
    if (*set) return cache;
    char account[SEC_ACCOUNT_SIZE];
    if (which == 1)
        snprintf(account, sizeof account, "%s\\%s", g_sec.dbsa_domain, g_sec.dbsa_name);
    else
        snprintf(account, sizeof account, "%s", g_sec.aao_name);
    DWORD err = sec_lookup_account(account, cache, nullptr);
    if (err != ERROR_SUCCESS) {
        // The caller sees only a null pointer and fetches the reason with GetLastError, so the
        // look-up's code has to be put back there.
        SetLastError(err);
        return nullptr;
    }
    *set = true;
    return cache;
}

/* The file's access list into sd_buf; false when the descriptor cannot be
** read. *dacl is null when the file has none. */
bool file_dacl(const char *file, std::unique_ptr<BYTE[]> *sd_buf, PACL *dacl)
{
    DWORD need = 0;
    // Asks for the size first, as token_info does. A missing file or a refused read gives a
    // different error and ends here.
    if (GetFileSecurityA(file, DACL_SECURITY_INFORMATION, nullptr, 0, &need) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || need == 0)
        return false;
    sd_buf->reset(new (std::nothrow) BYTE[need]);
    if (!*sd_buf || !GetFileSecurityA(file, DACL_SECURITY_INFORMATION, sd_buf->get(), need, &need))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    // The returned list points into sd_buf, so the caller must keep that buffer for as long as it
    // uses dacl.
    if (!GetSecurityDescriptorDacl(sd_buf->get(), &present, dacl, &defaulted)) return false;
    if (!present) *dacl = nullptr;
    return true;
}

} // namespace

/* ---------- the administrator check ---------- */

int32_t is_admin_user(int32_t flag)
{
    if (g_admin_done) return g_admin_answer;
    // Set before any work is done, so a failure further down is remembered as 0 and not tried
    // again.
    g_admin_done = true;
    g_admin_answer = 0;

    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &token)) return 0;
    int32_t answer = 0;
    auto user = token_info(token, TokenUser);
    SidPtr system = local_system_sid();
    if (user && system && EqualSid(((TOKEN_USER *)user.get())->User.Sid, system.get())) {
        answer = 1;
    } else if (flag != 0) {
        // With flag set, both privileges must be obtainable, or the answer is 0 without looking at
        // groups. Obtaining them does not make the answer 1; the group scan below still decides.
        if (!nt_set_privilege(token, SE_DEBUG_NAME, 1) || !nt_set_privilege(token, SE_SECURITY_NAME, 1)) {
            CloseHandle(token);
            return 0;
        }
    } else {
        SidPtr admins = admins_sid();
        BOOL member = FALSE;
        // The null token makes Windows test the caller's own effective token. A group present
        // there only for denial, as in an unelevated administrator's token, does not count.
        if (admins && CheckTokenMembership(nullptr, admins.get(), &member) && member) answer = 1;
    }
    if (answer == 0) {
        auto groups = token_info(token, TokenGroups);
        const TOKEN_GROUPS *tg = (const TOKEN_GROUPS *)groups.get();
        for (DWORD i = 0; tg != nullptr && i < tg->GroupCount; i++) {
            // The logon SID identifies a session and is no named group, so a name look-up would be
            // wasted on it.
            if (tg->Groups[i].Attributes & SE_GROUP_LOGON_ID) continue;
            char name[SEC_NAME_SIZE - 1], domain[SEC_MACHINE_SIZE - 1];
            DWORD cch_name = sizeof name, cch_domain = sizeof domain;
            SID_NAME_USE use;
            // A SID that cannot be turned into a name, such as that of a deleted group, is passed
            // over and does not end the scan.
            if (!LookupAccountSidA(nullptr, tg->Groups[i].Sid, name, &cch_name, domain, &cch_domain, &use))
                continue;
            // The name alone is not enough: the group must come from the configured domain or be
            // one of the machine's built-in groups, which Windows reports under BUILTIN.
            if (same_nocase(name, g_sec.dbsa_name) &&
                (same_nocase(domain, g_sec.dbsa_domain) || same_nocase(domain, "BUILTIN"))) {
                if (CopySid(sizeof g_dbsa_sid, g_dbsa_sid, tg->Groups[i].Sid)) g_dbsa_sid_set = true;
                answer = 1;
                break;
            }
        }
    }
    CloseHandle(token);
    g_admin_answer = answer;
    return answer;
}

/* ---------- group names and the controller ---------- */

int32_t nt_read_group_names(void)
{
    // Only the DBSA group has a domain of its own here, and that domain steers the controller
    // search. The names must be loaded before is_admin_user, role_name or the controller search
    // can give useful results.
    struct {
        const char *key;
        char *name;
        char *domain;
    } roles[] = {
        {"Security\\QVDBSA Group", g_sec.dbsa_name, g_sec.dbsa_domain},
        {"Security\\QVDBSSO Group", g_sec.sso_name, nullptr},
        {"Security\\QVAAO Group", g_sec.aao_name, nullptr},
        {"Security\\QVUSERS Group", g_sec.users_name, nullptr},
    };
    for (auto &r : roles) {
        HKEY key;
        LONG rc = open_read(g_sec.reg_root, r.key, &key);
        // The first failure ends the loop with its Win32 code. Roles read before it keep their new
        // names, and later ones are not touched.
        if (rc != ERROR_SUCCESS) return rc;
        rc = read_sz(key, "Name", r.name, SEC_NAME_SIZE);
        if (rc == ERROR_SUCCESS && r.domain != nullptr) rc = read_sz(key, "Domain", r.domain, SEC_MACHINE_SIZE);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) return rc;
    }
    return 0;
}

int32_t nt_find_domain_controller(void)
{
    while (InterlockedExchange(&g_dc_spin, 1) != 0) Sleep(1);
    // The flag is not re-entrant: if the search called nt_find_domain_controller itself, it would
    // wait for ever.
    int32_t rc = find_dc_locked();
    InterlockedExchange(&g_dc_spin, 0);
    return rc;
}

// The name is looked up from the SID because it is translated on some Windows languages. Only
// success is cached; after a failure the caller gets an empty string and the next call tries
// again.
const char *nt_local_system_name(void)
{
    if (!g_local_system_set) {
        SidPtr system = local_system_sid();
        char domain[SEC_MACHINE_SIZE * 2];
        DWORD cch_name = sizeof g_local_system, cch_domain = sizeof domain;
        SID_NAME_USE use;
        if (system &&
            LookupAccountSidA(nullptr, system.get(), g_local_system, &cch_name, domain, &cch_domain, &use))
            g_local_system_set = true;
        else
            g_local_system[0] = '\0';
    }
    return g_local_system;
}

int32_t nt_set_privilege(HANDLE token, const char *name, int32_t enable)
{
    LUID luid;
    if (name == nullptr || !LookupPrivilegeValueA(nullptr, name, &luid)) return 0;
    /* First learn the privilege's current state, then write it back with
    ** the enabled bit as asked. */
    TOKEN_PRIVILEGES tp{1, {{luid, 0}}};
    TOKEN_PRIVILEGES prev{};
    DWORD cb = sizeof prev;
    // Passing attributes 0 switches the privilege off for a moment and reports its former state in
    // prev. The second call then sets the final state.
    AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, &prev, &cb);
    // The return value is not enough: AdjustTokenPrivileges succeeds even if the token lacks the
    // privilege, and only the last error, ERROR_NOT_ALL_ASSIGNED, tells.
    if (GetLastError() != ERROR_SUCCESS) return 0;
    // prev lists only privileges that the first call changed. One that was already off gives a
    // count of 0, so its attributes are taken as 0 and the entry is filled in by hand.
    DWORD attributes = prev.PrivilegeCount == 1 ? prev.Privileges[0].Attributes : 0;
    prev.PrivilegeCount = 1;
    prev.Privileges[0].Luid = luid;
    prev.Privileges[0].Attributes = enable ? (attributes | SE_PRIVILEGE_ENABLED) : (attributes & ~SE_PRIVILEGE_ENABLED);
    AdjustTokenPrivileges(token, FALSE, &prev, cb, nullptr, nullptr);
    return GetLastError() == ERROR_SUCCESS ? 1 : 0;
}

/* ---------- membership ---------- */

int32_t nt_user_in_group(const char *user, const char *group)
{
    if (user == nullptr || group == nullptr) return 0;
    LPBYTE buf = nullptr;
    DWORD count = 0;
    // A failed query is answered like a missing membership, so 0 does not prove that the user is
    // outside the group.
    if (user_groups(user, &buf, &count) != NERR_Success) return 0;
    int32_t found = 0;
    /* Both levels used here are one name pointer per entry. */
    const LPWSTR *names = (const LPWSTR *)buf;
    for (DWORD i = 0; i < count && !found; i++) {
        char name[SEC_NAME_SIZE * 2];
        sec_narrow(names[i], name, sizeof name);
        found = same_nocase(name, group);
    }
    NetApiBufferFree(buf);
    return found;
}

// Returns a null-terminated array of separately allocated names, to be released with
// nt_free_member_list. An empty group gives an array holding just the terminator, while null means
// failure; refresh depends on that difference.
char **nt_group_members(const char *group)
{
    if (group == nullptr) return nullptr;
    WCHAR wgroup[SEC_ACCOUNT_SIZE];
    sec_widen(group, wgroup, SEC_ACCOUNT_SIZE);
    LPBYTE buf = nullptr;
    DWORD count = 0, total = 0;
    NET_API_STATUS st = NERR_Success;
    for (int round = 0; round < 2; round++) {
        buf = nullptr;
        count = 0;
        // Local groups are read at level 1 and domain groups at level 0. The record layouts
        // differ, so the cast in the copying loop has to follow the same choice.
        if (!g_sec.domain_mode)
            st = NetLocalGroupGetMembers(nullptr, wgroup, 1, &buf, kMembersPrefLen, &count, &total, nullptr);
        else
            st = NetGroupGetUsers(g_sec.dc_known ? g_sec.dc_name_w : nullptr, wgroup, 0, &buf, kMembersPrefLen,
                                  &count, &total, nullptr);
        if (st == NERR_Success || st == ERROR_MORE_DATA) break;
        if (buf != nullptr) NetApiBufferFree(buf);
        buf = nullptr;
        if (round > 0 || !g_sec.domain_mode || !g_sec.dc_known) return nullptr;
        nt_find_domain_controller();
    }
    if (st != NERR_Success && st != ERROR_MORE_DATA) return nullptr;
    // One slot more than there are members, all zeroed: 3 members give 4 slots with the last one
    // null. The zeroing also ends the list properly if a name cannot be allocated.
    char **list = (char **)calloc((size_t)count + 1, sizeof *list);
    if (list == nullptr) {
        NetApiBufferFree(buf);
        return nullptr;
    }
    for (DWORD i = 0; i < count; i++) {
        LPCWSTR wname = !g_sec.domain_mode ? ((LOCALGROUP_MEMBERS_INFO_1 *)buf)[i].lgrmi1_name
                                           : ((GROUP_USERS_INFO_0 *)buf)[i].grui0_name;
        char *copy = (char *)malloc(kMemberNameMax + 1);
        if (copy == nullptr) break; /* the list ends early */
        sec_narrow(wname, copy, kMemberNameMax + 1);
        list[i] = copy;
    }
    NetApiBufferFree(buf);
    return list;
}

void nt_free_member_list(char **list)
{
    if (list == nullptr) return;
    // Stops at the first null, so a list cut short by lack of memory is released completely as
    // well.
    for (char **p = list; *p != nullptr; p++) free(*p);
    free(list);
}

int32_t nt_is_admin_name(const char *user)
{
    if (user == nullptr) return 0;
    // Either condition is enough. The group is queried first, so the plain name comparison still
    // works when the group query fails.
    return (nt_user_in_group(user, "Vizururi-Admin") || same_nocase(user, "vizururi")) ? 1 : 0;
}

int32_t nt_is_dbsa_member(const char *user) { return nt_user_in_group(user, g_sec.dbsa_name); }

/* ---------- the per-thread group table ---------- */

nt_group_t *nt_getgrgid(int32_t gid)
{
    char *name = role_name(gid);
    if (name == nullptr) return nullptr;
    // The index assumes that the gid constants number the roles from 1 to 4, as the table's
    // constructor does. An unknown gid has already been turned away.
    nt_group_t *g = &t_groups.rec[gid - 1];
    g->gr_name = name;
    return refresh(g);
}

nt_group_t *nt_getgrnam(const char *name)
{
    if (name == nullptr) return nullptr;
    for (int32_t gid = NT_GID_DBSA; gid <= NT_GID_USERS; gid++) {
        // A role name, in any letter case, leads to the role's own record and its gid, not to the
        // spare one.
        if (same_nocase(name, role_name(gid))) return nt_getgrgid(gid);
    }
    nt_group_t *spare = &t_groups.rec[4];
    // The name is copied into the table because the record outlives this call. There is one spare
    // record per thread, so the next look-up of another non-role name overwrites it.
    str_copy_bounded(name, t_groups.spare_name, (int32_t)sizeof t_groups.spare_name);
    spare->gr_name = t_groups.spare_name;
    return refresh(spare);
}

void nt_group_name(int32_t gid, char *buf, int32_t size)
{
    if (buf == nullptr || size <= 0) return;
    const char *name = role_name(gid);
    // An unknown gid gives an empty string, so the buffer is filled in either case.
    str_copy_bounded(name ? name : "", buf, size);
}

void nt_group_table_free(void)
{
    for (auto &r : t_groups.rec) {
        nt_free_member_list(r.gr_mem);
        // Without clearing the pointer, the next refresh or the table's destructor would free the
        // same list twice.
        r.gr_mem = nullptr;
    }
}

void nt_group_table_forget(void)
{
    // Drops the pointers without freeing the lists, so neither a later refresh nor the thread's
    // end releases them and pointers handed out earlier stay valid. The spare record keeps its
    // list.
    for (int i = 0; i < 4; i++) t_groups.rec[i].gr_mem = nullptr;
}

void sec_release_thread_groups(void) { nt_group_table_free(); }

/* ---------- file access lists ---------- */

int32_t nt_protect_file_for_group(const char *file, int32_t which)
{
    PSID group = nullptr;
    // Any other number leaves group null, and protect_file then writes a list that holds only the
    // denial for Everyone.
    if (which == 1 || which == 2) {
        group = role_sid(which);
        if (group == nullptr) return (int32_t)GetLastError();
    }
    return protect_file(file, group);
}

int32_t nt_protect_file_for_admins(const char *file)
{
    SidPtr admins = admins_sid();
    if (!admins) return (int32_t)GetLastError();
    return protect_file(file, admins.get());
}

int32_t nt_file_rights_check(const char *file, int32_t mode, int32_t third, const char *account)
{
    (void)third;
    // Indexed by mode. The rights tested are reading the file's security descriptor and changing
    // its access list, not reading or writing the file's data.
    static const ACCESS_MASK need[] = {READ_CONTROL, WRITE_DAC, READ_CONTROL | WRITE_DAC};
    if (mode < 0 || mode > 2 || account == nullptr) return -1;
    std::unique_ptr<BYTE[]> sd;
    PACL dacl = nullptr;
    if (!file_dacl(file, &sd, &dacl)) return -1;
    // A file without an access list grants everyone full access, so any account passes before it
    // is even looked up.
    if (dacl == nullptr) return 0;

    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD cb = sizeof sid;
    char domain[SEC_ACCOUNT_SIZE];
    DWORD cch = sizeof domain;
    SID_NAME_USE use;
    SidPtr admins;
    PSID who = sid;
    if (!LookupAccountNameA(nullptr, account, sid, &cb, domain, &cch, &use)) {
        /* The product's own account may not exist here; when the process
        ** runs as LocalSystem it stands for the administrators. */
        if (!same_nocase(account, "vizururi") || !process_is_local_system()) return -1;
        admins = admins_sid();
        if (!admins) return -1;
        who = admins.get();
    }
    TRUSTEE_A trustee;
    BuildTrusteeWithSidA(&trustee, who);
    ACCESS_MASK rights = 0;
    if (GetEffectiveRightsFromAclA(dacl, &trustee, &rights) != ERROR_SUCCESS) return -1;
    // All requested bits must be present. With mode 2 and only READ_CONTROL granted, the masked
    // value is 0x20000 against a needed 0x60000, so the result is -1.
    return (rights & need[mode]) == need[mode] ? 0 : -1;
}

int32_t nt_file_world_access(const char *file)
{
    std::unique_ptr<BYTE[]> sd;
    PACL dacl = nullptr;
    // Having no access list means open to everyone, hence 0. A descriptor that cannot be read gets
    // the same answer, so 0 is not proof of an actual grant.
    if (!file_dacl(file, &sd, &dacl) || dacl == nullptr) return 0;
    SidPtr world = world_sid();
    if (!world) {
        errno = (int)GetLastError();
        return -1;
    }
    TRUSTEE_A trustee;
    BuildTrusteeWithSidA(&trustee, world.get());
    ACCESS_MASK rights = 0;
    if (GetEffectiveRightsFromAclA(dacl, &trustee, &rights) != ERROR_SUCCESS) return 0;
    // Here one of the two rights is enough for 0, unlike mode 2 of nt_file_rights_check, which
    // needs both.
    return (rights & (READ_CONTROL | WRITE_DAC)) ? 0 : -1;
}
