/*
** The security stand-in over the host's users and groups. SIDs encode host
** ids (S-1-22-1-uid for users, S-1-22-2-gid for groups; uid 0 is LocalSystem
** S-1-5-18 and gid 0 BUILTIN\Administrators S-1-5-32-544). A token is a
** snapshot of an identity: user, groups and privileges; the process token
** is taken from the process's credentials once and shared by every handle to
** it, so privilege changes stick as on the platform. Impersonation is a
** per-thread token pointer. File access lists are computed from, and turned
** back into, the file's owner, group and mode bits.
*/
#include "platform/win_security.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <pwd.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

/* ---------- small helpers ---------- */

bool eq_nocase(const std::string &a, const std::string &b)
{
    // Unequal lengths are settled first, so the loop can index b with a's positions. The cast to
    // unsigned char is needed because tolower is undefined for negative char values.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
    return true;
}

// Works on its own copy of the string, so the caller's name keeps its spelling for the exact
// lookup that is tried first.
std::string lower(std::string s)
{
    for (auto &c : s) c = (char)tolower((unsigned char)c);
    return s;
}

/* Copies text into a caller's character buffer of *cch characters (NUL
** included); false when it does not fit. */
bool fits(const std::string &text, LPDWORD cch, LPSTR buf)
{
    if (cch == nullptr) return false;
    // A buffer of exactly text.size() + 1 is enough: "WEB01" needs 6. Nothing is written on false;
    // the callers then store the needed size in *cch themselves.
    if (buf == nullptr || *cch < text.size() + 1) return false;
    memcpy(buf, text.c_str(), text.size() + 1);
    return true;
}

/* ---------- SIDs ---------- */

constexpr BYTE kAuthWorld = 1, kAuthNt = 5, kAuthHost = 22;
// First sub-authority of a host SID; the second one carries the id. With make_sid and authority
// 22, uid 1000 becomes S-1-22-1-1000 and gid 1000 becomes S-1-22-2-1000.
constexpr DWORD kHostUserRid = 1, kHostGroupRid = 2;

// Builds the binary form: revision, sub-authority count, six authority bytes, then four bytes per
// sub-authority. Two sub-authorities give 8 + 4 * 2 = 16 bytes.
std::vector<BYTE> make_sid(BYTE authority, std::initializer_list<DWORD> subs)
{
    std::vector<BYTE> s(8 + 4 * subs.size(), 0);
    s[0] = SID_REVISION;
    s[1] = (BYTE)subs.size();
    // The authority is stored big-endian in bytes 2 to 7, so a value that fits in one byte goes
    // into the last of them and the other five stay zero.
    s[7] = authority;
    size_t off = 8;
    for (DWORD v : subs) {
        // Sub-authorities are kept in the host's byte order, and sid_sub reads them back the same
        // way.
        memcpy(&s[off], &v, 4);
        off += 4;
    }
    return s;
}

// Looks only at the revision and the count. It cannot tell how much memory lies behind the
// pointer; where a SID sits inside a list, acl_entries compares its length with the entry size as
// well.
bool sid_ok(const void *sid)
{
    if (sid == nullptr) return false;
    const BYTE *b = (const BYTE *)sid;
    return b[0] == SID_REVISION && b[1] <= SID_MAX_SUB_AUTHORITIES;
}

// Takes the count byte at its word, so the SID must have passed sid_ok or have been built here. A
// count of 1 gives 12 bytes.
size_t sid_len(const void *sid) { return 8 + 4 * (size_t)((const BYTE *)sid)[1]; }

// The lengths are compared before the contents so that memcmp does not run past the shorter SID.
bool sid_eq(const void *a, const void *b)
{
    size_t n = sid_len(a);
    return n == sid_len(b) && memcmp(a, b, n) == 0;
}

bool sid_eq(const void *a, const std::vector<BYTE> &b)
{
    return sid_len(a) == b.size() && memcmp(a, b.data(), b.size()) == 0;
}

/* Authority (48-bit) and sub-authorities of a valid SID. */
uint64_t sid_authority(const BYTE *s)
{
    uint64_t v = 0;
    // Big-endian: each step shifts the earlier bytes up by eight bits. The bytes 0, 0, 0, 0, 0, 22
    // give 22.
    for (int i = 2; i < 8; i++) v = (v << 8) | s[i];
    return v;
}

// The index must be below the count byte s[1]; callers test the count first. memcpy is used
// because a SID inside a byte buffer need not be aligned for a DWORD.
DWORD sid_sub(const BYTE *s, int i)
{
    DWORD v;
    memcpy(&v, s + 8 + 4 * i, 4);
    return v;
}

const std::vector<BYTE> &system_sid()
{
    // Built at the first call and kept for the life of the process, so the returned reference
    // stays valid. C++ makes the initialisation of a local static happen once even when threads
    // race for it.
    static const std::vector<BYTE> s = make_sid(kAuthNt, {SECURITY_LOCAL_SYSTEM_RID});
    return s;
}
const std::vector<BYTE> &admins_sid()
{
    static const std::vector<BYTE> s =
        make_sid(kAuthNt, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
    return s;
}
const std::vector<BYTE> &world_sid()
{
    static const std::vector<BYTE> s = make_sid(kAuthWorld, {SECURITY_WORLD_RID});
    return s;
}

/* Host uid of a user SID (LocalSystem: 0). */
bool sid_uid(const void *sid, uint32_t *uid)
{
    const BYTE *s = (const BYTE *)sid;
    if (sid_eq(sid, system_sid())) {
        *uid = 0;
        return true;
    }
    // The count must be tested before sid_sub reads the second sub-authority; the order of the
    // conditions keeps a shorter SID from being read past its end.
    if (sid_authority(s) == kAuthHost && s[1] == 2 && sid_sub(s, 0) == kHostUserRid) {
        *uid = sid_sub(s, 1);
        // S-1-22-1-0 is refused, so uid 0 has a single SID, the LocalSystem one that plat_user_sid
        // gives. *uid has been written by then, so callers must go by the return value.
        return *uid != 0;
    }
    return false;
}

/* Host gid of a group SID (BUILTIN\Administrators: 0). */
bool sid_gid(const void *sid, uint32_t *gid)
{
    const BYTE *s = (const BYTE *)sid;
    if (sid_eq(sid, admins_sid())) {
        *gid = 0;
        return true;
    }
    if (sid_authority(s) == kAuthHost && s[1] == 2 && sid_sub(s, 0) == kHostGroupRid) {
        *gid = sid_sub(s, 1);
        // As for users: gid 0 is accepted only as BUILTIN\Administrators, and S-1-22-2-0 is no
        // group. This keeps sid_gid the exact inverse of plat_group_sid.
        return *gid != 0;
    }
    return false;
}

/* ---------- the host account database ---------- */

struct HostUser {
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string name;
};

/* Runs a reentrant passwd or group call with a growing buffer. */
template <typename Call> bool with_buffer(Call call)
{
    // The callback returns an error number, 0 for success. ERANGE means the buffer was too small:
    // it doubles from 4096 bytes up to 1 MiB, nine tries at most, before the lookup counts as
    // failed. Other errors end it at once.
    std::vector<char> buf(4096);
    while (buf.size() <= (1u << 20)) {
        int rc = call(buf.data(), buf.size());
        if (rc != ERANGE) return rc == 0;
        buf.resize(buf.size() * 2);
    }
    return false;
}

bool host_user_uid(uint32_t uid, HostUser *u)
{
    return with_buffer([&](char *b, size_t n) {
        struct passwd pw, *res = nullptr;
        int rc = getpwuid_r((uid_t)uid, &pw, b, n, &res);
        // The reentrant calls return 0 with a null result when there is no such entry. Turning
        // that into ENOENT makes with_buffer report false instead of success with *u untouched.
        if (rc == 0 && res == nullptr) return ENOENT;
        // pw_name points into the lookup buffer, which is gone once with_buffer returns, so the
        // name is copied into the HostUser here.
        if (rc == 0) *u = HostUser{(uint32_t)pw.pw_uid, (uint32_t)pw.pw_gid, pw.pw_name};
        return rc;
    });
}

bool host_user_exact(const std::string &name, HostUser *u)
{
    return with_buffer([&](char *b, size_t n) {
        struct passwd pw, *res = nullptr;
        int rc = getpwnam_r(name.c_str(), &pw, b, n, &res);
        if (rc == 0 && res == nullptr) return ENOENT;
        if (rc == 0) *u = HostUser{(uint32_t)pw.pw_uid, (uint32_t)pw.pw_gid, pw.pw_name};
        return rc;
    });
}

/* Account names compare without regard to case on the platform: the exact
** host name first, then its lower-case form. */
bool host_user_name(const std::string &name, HostUser *u)
{
    // An empty name is refused before the account database is asked.
    if (name.empty()) return false;
    return host_user_exact(name, u) || host_user_exact(lower(name), u);
}

// Either output may be null when the caller does not want it. Both are copied out of the lookup
// buffer before it is released.
bool host_group_gid(uint32_t gid, std::string *name, std::vector<std::string> *members)
{
    return with_buffer([&](char *b, size_t n) {
        struct group gr, *res = nullptr;
        int rc = getgrgid_r((gid_t)gid, &gr, b, n, &res);
        if (rc == 0 && res == nullptr) return ENOENT;
        if (rc == 0) {
            if (name) *name = gr.gr_name;
            // Names are appended, so the caller passes an empty vector. gr_mem lists supplementary
            // members only; users who have the group as their primary one are found by
            // plat_group_users through the passwd entries.
            if (members)
                for (char **m = gr.gr_mem; m && *m; m++) members->push_back(*m);
        }
        return rc;
    });
}

bool host_group_exact(const std::string &name, uint32_t *gid)
{
    return with_buffer([&](char *b, size_t n) {
        struct group gr, *res = nullptr;
        int rc = getgrnam_r(name.c_str(), &gr, b, n, &res);
        if (rc == 0 && res == nullptr) return ENOENT;
        if (rc == 0) *gid = (uint32_t)gr.gr_gid;
        return rc;
    });
}

/* ---------- account names ---------- */

struct Account {
    std::vector<BYTE> sid;
    std::string name;
    std::string domain;
    SID_NAME_USE use = SidTypeUnknown;
};

Account user_account(const HostUser &u)
{
    // uid 0 is shown under its platform name whatever the host calls it, so a lookup of "root"
    // also answers NT AUTHORITY\SYSTEM.
    if (u.uid == 0) return Account{system_sid(), "SYSTEM", "NT AUTHORITY", SidTypeWellKnownGroup};
    return Account{plat_user_sid(u.uid), u.name, plat_computer_name(), SidTypeUser};
}

bool group_account(uint32_t gid, Account *a)
{
    std::string name;
    // A gid without a name in the group database makes no account; *a is left as it was.
    if (!plat_group_name(gid, &name)) return false;
    if (gid == 0)
        *a = Account{admins_sid(), name, "BUILTIN", SidTypeAlias};
    else
        *a = Account{plat_group_sid(gid), name, plat_computer_name(), SidTypeAlias};
    return true;
}

// Resolves "name" or "domain\name". The platform's own names are tried before the host's, so a
// host account called "system" or "everyone" cannot hide them. A domain narrows the search: NT
// AUTHORITY knows only SYSTEM, BUILTIN only Administrators, and this machine's name leads to the
// host's accounts.
bool account_by_name(const std::string &full, Account *a)
{
    std::string dom, name = full;
    size_t cut = full.find('\\');
    bool qualified = cut != std::string::npos;
    if (qualified) {
        dom = full.substr(0, cut);
        name = full.substr(cut + 1);
    }
    // Catches both an empty argument and a domain with nothing after the backslash.
    if (name.empty()) return false;
    if (!qualified || eq_nocase(dom, "NT AUTHORITY")) {
        if (eq_nocase(name, "SYSTEM")) {
            *a = Account{system_sid(), "SYSTEM", "NT AUTHORITY", SidTypeWellKnownGroup};
            return true;
        }
        // Reached with a domain only when that domain was NT AUTHORITY, so the name is unknown
        // there and must not fall through to the host's accounts.
        if (qualified) return false;
    }
    if (!qualified || eq_nocase(dom, "BUILTIN")) {
        if (eq_nocase(name, "Administrators")) return group_account(0, a);
        if (qualified) return false;
    }
    if (!qualified && eq_nocase(name, "Everyone")) {
        *a = Account{world_sid(), "Everyone", "", SidTypeWellKnownGroup};
        return true;
    }
    if (qualified && !eq_nocase(dom, plat_computer_name())) return false;
    HostUser u;
    // Users come before groups: where the host has a user and a group of the same name, as is
    // common for private groups, the name means the user.
    if (host_user_name(name, &u)) {
        *a = user_account(u);
        return true;
    }
    uint32_t gid;
    // gid is set by whichever lookup succeeds first; the lower-case form is tried only when the
    // exact name is not found.
    if (host_group_exact(name, &gid) || host_group_exact(lower(name), &gid))
        return group_account(gid, a);
    return false;
}

// The reverse of account_by_name, for a SID that the caller has already passed through sid_ok.
// False means that the SID has no host account behind it or is of a kind not known here.
bool account_by_sid(const void *sid, Account *a)
{
    uint32_t id;
    if (sid_eq(sid, world_sid())) {
        *a = Account{world_sid(), "Everyone", "", SidTypeWellKnownGroup};
        return true;
    }
    if (sid_uid(sid, &id)) {
        HostUser u;
        // uid 0 is filled in without a lookup, so LocalSystem resolves even on a host with no
        // passwd entry for it. The name given here is not seen outside, as user_account replaces
        // it with SYSTEM.
        if (id == 0) u = HostUser{0, 0, "root"};
        else if (!host_user_uid(id, &u)) return false;
        *a = user_account(u);
        return true;
    }
    if (sid_gid(sid, &id)) return group_account(id, a);
    return false;
}

/* ---------- tokens ---------- */

struct Privilege {
    const char *name;
    DWORD luid;
};

/* The platform's privilege LUIDs. */
const Privilege kPrivileges[] = {
    {"SeCreateTokenPrivilege", 2},    {"SeAssignPrimaryTokenPrivilege", 3},
    {"SeLockMemoryPrivilege", 4},     {"SeIncreaseQuotaPrivilege", 5},
    {"SeTcbPrivilege", 7},            {"SeSecurityPrivilege", 8},
    {"SeTakeOwnershipPrivilege", 9},  {"SeLoadDriverPrivilege", 10},
    {"SeSystemProfilePrivilege", 11}, {"SeSystemtimePrivilege", 12},
    {"SeBackupPrivilege", 17},        {"SeRestorePrivilege", 18},
    {"SeShutdownPrivilege", 19},      {"SeDebugPrivilege", 20},
    {"SeChangeNotifyPrivilege", 23},  {"SeImpersonatePrivilege", 29},
    {"SeCreateGlobalPrivilege", 30},
};

/* Privileges that LocalSystem has enabled from the start. */
bool enabled_by_default(DWORD luid) { return luid == 7 || luid == 23 || luid == 29 || luid == 30; }

// The identity behind one or more token handles, held by shared_ptr. make_token fills uid, gid,
// groups and logon_id and they are read afterwards without the lock; only privs changes later, in
// AdjustTokenPrivileges.
struct TokenData {
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::vector<uint32_t> groups; /* primary first, each once */
    DWORD logon_id = 0;
    std::mutex lock;              /* guards privs */
    std::vector<LUID_AND_ATTRIBUTES> privs;
};

// What a token handle refers to. The access rights belong to the handle while data may be shared,
// so two handles on the process token can allow different things and still see the same
// privileges.
struct TokenObject : PlatObject {
    std::shared_ptr<TokenData> data;
    DWORD access;
};

// Source of the last number in a token's logon SID. fetch_add gives each token its own value
// without a lock, the first one being 1000.
std::atomic<DWORD> g_logon_ids{1000};

std::shared_ptr<TokenData> make_token(uint32_t uid, uint32_t gid, const std::vector<uint32_t> &more)
{
    auto t = std::make_shared<TokenData>();
    t->uid = uid;
    t->gid = gid;
    t->groups.push_back(gid);
    // The primary group is already at the front, so a repeat of it is dropped: gid 100 with more =
    // {100, 27} gives {100, 27}.
    for (uint32_t g : more)
        if (std::find(t->groups.begin(), t->groups.end(), g) == t->groups.end()) t->groups.push_back(g);
    t->logon_id = g_logon_ids.fetch_add(1);
    /* uid 0 may do everything the privileges stand for; nobody else may. */
    if (uid == 0) {
        // A privilege that is not enabled by default is still listed, with attributes 0.
        // AdjustTokenPrivileges can enable only what is in this list, so a token of another uid,
        // whose list stays empty, can gain none.
        for (const auto &p : kPrivileges) {
            LUID_AND_ATTRIBUTES la{{p.luid, 0}, 0};
            if (enabled_by_default(p.luid))
                la.Attributes = SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT;
            t->privs.push_back(la);
        }
    }
    return t;
}

/* The process token: taken from the credentials at first use and shared. */
std::shared_ptr<TokenData> process_token()
{
    // The lambda runs once. The shared_ptr lives on the heap and is not deleted, so code that runs
    // during process exit can still use the token. Later changes of the process's ids are not
    // seen.
    static std::shared_ptr<TokenData> *tok = [] {
        std::vector<uint32_t> more;
        // The first call asks only for the number of groups, the second fetches them. If the
        // second fails, n is -1 and the loop adds nothing.
        int n = getgroups(0, nullptr);
        if (n > 0) {
            std::vector<gid_t> g((size_t)n);
            n = getgroups(n, g.data());
            for (int i = 0; i < n; i++) more.push_back((uint32_t)g[(size_t)i]);
        }
        // The effective ids are used, as they are what the host checks when the process acts.
        return new std::shared_ptr<TokenData>(make_token((uint32_t)geteuid(), (uint32_t)getegid(), more));
    }();
    return *tok;
}

// Holds its own reference, so a thread keeps impersonating after the token handle has been closed.
// Empty means that the thread acts as the process.
thread_local std::shared_ptr<TokenData> t_impersonating;

std::shared_ptr<TokenData> effective_token()
{
    // Returned by value: the caller's copy keeps the token alive even if the thread reverts in the
    // meantime.
    return t_impersonating ? t_impersonating : process_token();
}

// Deletes through the derived type so that the reference held in data is released too.
void destroy_token(PlatObject *o) { delete static_cast<TokenObject *>(o); }

HANDLE token_handle(std::shared_ptr<TokenData> data, DWORD access)
{
    auto *o = new (std::nothrow) TokenObject;
    if (o == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    o->kind = PLAT_H_TOKEN;
    o->destroy = destroy_token;
    o->data = std::move(data);
    o->access = access;
    HANDLE h = plat_handle_new(o);
    // Without a handle nobody else would free the object. Once a handle exists, the object goes
    // through destroy_token instead and must not be deleted here.
    if (h == nullptr) delete o;
    return h;
}

/* A reference to the token behind h when it allows the access asked for;
** empty with the last error set otherwise. */
PlatRef<TokenObject> token_get(HANDLE h, DWORD need)
{
    // The cast to TokenObject is right only for objects of kind PLAT_H_TOKEN, which is why the
    // kind is passed along with the handle.
    PlatRef<TokenObject> o(static_cast<TokenObject *>(plat_handle_acquire(h, PLAT_H_TOKEN)));
    // All bits in need must be present: a handle opened with TOKEN_QUERY alone fails a request for
    // TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES. Assigning an empty reference makes the caller's test
    // of the result fail.
    if (o && (o->access & need) != need) {
        SetLastError(ERROR_ACCESS_DENIED);
        o = PlatRef<TokenObject>();
    }
    return o;
}

/* The token's groups as (SID, attributes), as GetTokenInformation lists
** them: Everyone, the host groups, then the logon SID. */
std::vector<std::pair<std::vector<BYTE>, DWORD>> token_groups(const TokenData &t)
{
    const DWORD on = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
    std::vector<std::pair<std::vector<BYTE>, DWORD>> g;
    g.emplace_back(world_sid(), on);
    for (uint32_t gid : t.groups) g.emplace_back(plat_group_sid(gid), on);
    // The logon SID has the form S-1-5-5-0-n with n from logon_id, so two tokens of the same user
    // still differ in it.
    g.emplace_back(make_sid(kAuthNt, {SECURITY_LOGON_IDS_RID, 0, t.logon_id}), on | SE_GROUP_LOGON_ID);
    return g;
}

// Fixed pseudo handles. They are compared by value in OpenProcessToken and OpenThreadToken and
// have no object behind them.
const HANDLE kCurrentProcess = (HANDLE)(intptr_t)-1;
const HANDLE kCurrentThread = (HANDLE)(intptr_t)-2;

/* ---------- access lists ---------- */

ACCESS_MASK map_generic(ACCESS_MASK m)
{
    // The file rights are added first and the generic bits removed at the end, so a mask without
    // generic bits comes back unchanged and later code needs to test specific rights only.
    if (m & GENERIC_ALL) m |= FILE_ALL_ACCESS;
    if (m & GENERIC_READ) m |= FILE_GENERIC_READ;
    if (m & GENERIC_WRITE) m |= FILE_GENERIC_WRITE;
    if (m & GENERIC_EXECUTE) m |= FILE_GENERIC_EXECUTE;
    return m & ~(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE);
}

/* rwx (4, 2, 1) of a rights mask, and back. */
unsigned mask_to_rwx(ACCESS_MASK m)
{
    // The mapping must come first, since GENERIC_READ by itself does not contain FILE_READ_DATA.
    // GENERIC_READ | GENERIC_EXECUTE gives 4 + 1 = 5.
    m = map_generic(m);
    // Either the right to write or the right to append is enough for the write bit, as the mode
    // has no separate bit for appending.
    return ((m & FILE_READ_DATA) ? 4u : 0u) | ((m & (FILE_WRITE_DATA | FILE_APPEND_DATA)) ? 2u : 0u) |
           ((m & FILE_EXECUTE) ? 1u : 0u);
}

// The file rights built here also carry standard rights such as READ_CONTROL. That suits allow
// entries; deny entries use rwx_to_data_mask.
ACCESS_MASK rwx_to_mask(unsigned bits)
{
    ACCESS_MASK m = 0;
    if (bits & 4) m |= FILE_GENERIC_READ;
    if (bits & 2) m |= FILE_GENERIC_WRITE;
    if (bits & 1) m |= FILE_GENERIC_EXECUTE;
    return m;
}

/* The data rights alone, for deny entries that must not take away the
** standard rights granted before them. */
ACCESS_MASK rwx_to_data_mask(unsigned bits)
{
    // For 2 the result is FILE_WRITE_DATA | FILE_APPEND_DATA and nothing else, so a deny of
    // writing leaves the owner's READ_CONTROL and WRITE_DAC alone.
    return ((bits & 4) ? FILE_READ_DATA : 0u) | ((bits & 2) ? (FILE_WRITE_DATA | FILE_APPEND_DATA) : 0u) |
           ((bits & 1) ? FILE_EXECUTE : 0u);
}

/* Bytes of the list in use (header and entries); 0 when it is malformed.
** Every entry must lie inside AclSize. */
size_t acl_used(const ACL *acl)
{
    if (acl == nullptr) return 0;
    // AclSize must cover at least the header, or the entry checks below would compare with a limit
    // that is too small to mean anything.
    if (acl->AclRevision < 2 || acl->AclRevision > 4 || acl->AclSize < sizeof(ACL)) return 0;
    const BYTE *b = (const BYTE *)acl;
    size_t off = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; i++) {
        // The entry header must fit before it is copied out; its own size field can be judged only
        // after that.
        if (off + sizeof(ACE_HEADER) > acl->AclSize) return 0;
        ACE_HEADER h;
        memcpy(&h, b + off, sizeof h);
        // A size below the header's would stop the walk from advancing, and one that is not a
        // multiple of 4 would misalign the next entry. The last test keeps the whole entry inside
        // the list.
        if (h.AceSize < sizeof(ACE_HEADER) || (h.AceSize & 3) != 0 || off + h.AceSize > acl->AclSize)
            return 0;
        off += h.AceSize;
    }
    // Also the offset at which the next entry goes. An empty valid list gives sizeof(ACL), so 0 is
    // free to mean malformed.
    return off;
}

/* One entry as read from a list: type, flags, mask, SID (inside the list). */
struct AceView {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    // Points into the list that was read, so the list must stay in place while the view is used.
    // Null marks an entry that evaluate skips and SetFileSecurityA refuses.
    const BYTE *sid;
};

// Entries with this flag are meant for objects created below this one and have no effect on the
// object itself, so the evaluation passes over them.
constexpr BYTE kInheritOnly = 0x08;

/* The allow and deny entries of a valid list; false for an entry whose SID
** does not fit in it. Other entry types are returned with a null SID. */
bool acl_entries(const ACL *acl, std::vector<AceView> *out)
{
    // The list must have passed acl_used first: the walk steps by AceSize without checking it
    // again.
    const BYTE *b = (const BYTE *)acl;
    size_t off = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; i++) {
        ACE_HEADER h;
        memcpy(&h, b + off, sizeof h);
        AceView v{h.AceType, h.AceFlags, 0, nullptr};
        if (h.AceType == ACCESS_ALLOWED_ACE_TYPE || h.AceType == ACCESS_DENIED_ACE_TYPE) {
            // 8 bytes of header and mask plus the 8-byte head of a SID. With less than that,
            // reading the SID's count byte could leave the entry.
            if (h.AceSize < 8 + 8) return false;
            memcpy(&v.mask, b + off + 4, 4);
            const BYTE *sid = b + off + 8;
            // The SID starts 8 bytes into the entry, so a SID with two sub-authorities needs an
            // AceSize of at least 8 + 16 = 24.
            if (sid[0] != SID_REVISION || sid[1] > SID_MAX_SUB_AUTHORITIES ||
                8 + sid_len(sid) > h.AceSize)
                return false;
            v.sid = sid;
        }
        out->push_back(v);
        off += h.AceSize;
    }
    return true;
}

/* Builds a list from (type, mask, SID) entries. */
std::vector<BYTE> build_acl(const std::vector<std::tuple<BYTE, ACCESS_MASK, std::vector<BYTE>>> &aces)
{
    // Each entry takes 8 bytes plus its SID. One entry for Everyone, whose SID has 12 bytes, gives
    // 8 + 8 + 12 = 28. SID lengths are multiples of 4, so the entries meet the size rule of
    // acl_used.
    size_t size = sizeof(ACL);
    for (auto &a : aces) size += 8 + std::get<2>(a).size();
    std::vector<BYTE> out(size, 0);
    // The size fields are 16 bits wide, so the finished list must stay below 64 KiB. The lists
    // from acl_from_mode have five short entries at most.
    ACL hdr{ACL_REVISION, 0, (WORD)size, (WORD)aces.size(), 0};
    memcpy(out.data(), &hdr, sizeof hdr);
    size_t off = sizeof(ACL);
    for (auto &a : aces) {
        const auto &sid = std::get<2>(a);
        ACE_HEADER h{std::get<0>(a), 0, (WORD)(8 + sid.size())};
        ACCESS_MASK m = std::get<1>(a);
        memcpy(&out[off], &h, 4);
        memcpy(&out[off + 4], &m, 4);
        memcpy(&out[off + 8], sid.data(), sid.size());
        off += 8 + sid.size();
    }
    return out;
}

/* The access list of a file from its owner, group and mode bits: the
** owner's rights (with the right to read and change the list), a deny of
** what the owner may not have although its group or everyone may, the
** group's rights, a deny of what the group may not have although everyone
** may, and everyone's rights. */
std::vector<BYTE> acl_from_mode(uint32_t uid, uint32_t gid, mode_t mode)
{
    unsigned u = (mode >> 6) & 7, g = (mode >> 3) & 7, o = mode & 7;
    std::vector<std::tuple<BYTE, ACCESS_MASK, std::vector<BYTE>>> aces;
    // This entry is added even when the owner has no rwx bits, because an owner may still read and
    // change the list. For mode 0640 it is followed by one allow entry for the group's read right.
    aces.emplace_back(ACCESS_ALLOWED_ACE_TYPE, rwx_to_mask(u) | READ_CONTROL | WRITE_DAC,
                      plat_user_sid(uid));
    // Must stand before the group's and everyone's entries, since evaluate lets the first entry
    // that mentions a right decide. For mode 0470, (7 | 0) & ~4 = 3, so writing and executing are
    // denied to the owner.
    if ((g | o) & ~u) aces.emplace_back(ACCESS_DENIED_ACE_TYPE, rwx_to_data_mask((g | o) & ~u), plat_user_sid(uid));
    if (g) aces.emplace_back(ACCESS_ALLOWED_ACE_TYPE, rwx_to_mask(g), plat_group_sid(gid));
    // For mode 0604, 4 & ~0 = 4: reading is denied to the group, and only then does the next entry
    // grant it to everyone.
    if (o & ~g) aces.emplace_back(ACCESS_DENIED_ACE_TYPE, rwx_to_data_mask(o & ~g), plat_group_sid(gid));
    if (o) aces.emplace_back(ACCESS_ALLOWED_ACE_TYPE, rwx_to_mask(o), world_sid());
    return build_acl(aces);
}

/* Rights granted by the entries whose SID satisfies applies(), in order. */
template <typename Pred> ACCESS_MASK evaluate(const std::vector<AceView> &aces, Pred applies)
{
    // The first entry that names a right settles it, so the two masks do not overlap. Allow read
    // followed by deny read and write grants read; the reverse order grants nothing.
    ACCESS_MASK granted = 0, denied = 0;
    for (const auto &a : aces) {
        // Entries with a null SID are dropped here, which leaves only allow and deny entries, so
        // the else branch below can take what is not an allow as a deny.
        if (a.sid == nullptr || (a.flags & kInheritOnly) || !applies(a.sid)) continue;
        ACCESS_MASK m = map_generic(a.mask);
        if (a.type == ACCESS_ALLOWED_ACE_TYPE)
            granted |= m & ~denied;
        else
            denied |= m & ~granted;
    }
    return granted;
}

/* Reads the pointers of an absolute or self-relative descriptor. */
bool sd_parts(PSECURITY_DESCRIPTOR sd, WORD *control, PSID *owner, PSID *group, PACL *dacl)
{
    if (sd == nullptr) return false;
    const BYTE *b = (const BYTE *)sd;
    if (b[0] != SECURITY_DESCRIPTOR_REVISION) return false;
    // The revision byte and the control word lie at the same offsets in both layouts, so they can
    // be read before it is known which one this is.
    WORD ctl;
    memcpy(&ctl, b + 2, 2);
    *control = ctl;
    // In the self-relative form the fields are byte offsets from the start of the descriptor and 0
    // means absent; in the absolute form they are pointers. Both end up as pointers into memory
    // that the caller owns.
    if (ctl & SE_SELF_RELATIVE) {
        SECURITY_DESCRIPTOR_RELATIVE r;
        memcpy(&r, b, sizeof r);
        *owner = r.Owner ? (PSID)(b + r.Owner) : nullptr;
        *group = r.Group ? (PSID)(b + r.Group) : nullptr;
        *dacl = r.Dacl ? (PACL)(b + r.Dacl) : nullptr;
    } else {
        const auto *a = (const SECURITY_DESCRIPTOR *)sd;
        *owner = a->Owner;
        *group = a->Group;
        *dacl = a->Dacl;
    }
    // The list pointer is handed over whatever the control bits say, so callers must look at
    // SE_DACL_PRESENT before they use it.
    return true;
}

bool host_stat(LPCSTR path, std::string *host, struct stat *st)
{
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Room for as many characters as the given path plus the NUL. When plat_host_path refuses, the
    // error reported is that of a name that is too long.
    std::vector<char> buf(strlen(path) + 1);
    if (!plat_host_path(path, buf.data(), buf.size())) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    *host = buf.data();
    // stat follows symbolic links, so owner, group and mode are those of the target.
    if (stat(host->c_str(), st) != 0) {
        plat_set_error_from_errno(errno, path);
        return false;
    }
    return true;
}

} // namespace

/* ---------- stand-in internals shared with the network calls ---------- */

std::string plat_computer_name()
{
    char host[256] = {0};
    // gethostname need not terminate a name that it cuts. The zeroed array and the size of one
    // less make sure of a NUL, and a failed call or an empty name falls back to "localhost".
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') strcpy(host, "localhost");
    std::string name(host);
    // Only the first label is kept, then it is shortened to the platform's limit and put in upper
    // case: "web01.lan" becomes "WEB01".
    size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
    for (auto &c : name) c = (char)toupper((unsigned char)c);
    return name;
}

bool plat_is_this_machine(const char *system)
{
    if (system == nullptr || *system == '\0') return true;
    while (*system == '\\') system++;
    // Any leading backslashes have been skipped, so "\\WEB01" and "web01" both match the machine
    // WEB01.
    return eq_nocase(system, plat_computer_name());
}

std::vector<BYTE> plat_user_sid(uint32_t uid)
{
    // uid 0 must not go through make_sid: sid_uid refuses S-1-22-1-0, and comparisons with the
    // LocalSystem SID would fail.
    return uid == 0 ? system_sid() : make_sid(kAuthHost, {kHostUserRid, uid});
}

std::vector<BYTE> plat_group_sid(uint32_t gid)
{
    return gid == 0 ? admins_sid() : make_sid(kAuthHost, {kHostGroupRid, gid});
}

bool plat_group_by_name(const char *name, uint32_t *gid)
{
    if (name == nullptr || *name == '\0') return false;
    std::string n(name);
    size_t cut = n.find('\\');
    if (cut != std::string::npos) {
        std::string dom = n.substr(0, cut);
        n = n.substr(cut + 1);
        // Both this machine's name and BUILTIN lead to the same lookup, so "BUILTIN\name" finds a
        // host group here, while account_by_name knows only Administrators under that domain.
        if (!eq_nocase(dom, plat_computer_name()) && !eq_nocase(dom, "BUILTIN")) return false;
    }
    // gid 0 is found under its platform name without asking the host. Its host name also yields 0,
    // through the lookup below.
    if (eq_nocase(n, "Administrators")) {
        *gid = 0;
        return true;
    }
    return !n.empty() && (host_group_exact(n, gid) || host_group_exact(lower(n), gid));
}

bool plat_group_name(uint32_t gid, std::string *name)
{
    // Answered without a lookup, so the administrators group has a name even where the host lists
    // no group 0.
    if (gid == 0) {
        *name = "Administrators";
        return true;
    }
    return host_group_gid(gid, name, nullptr);
}

bool plat_user_by_name(const char *name, uint32_t *uid, uint32_t *gid, std::string *plain)
{
    if (name == nullptr) return false;
    std::string n(name);
    size_t cut = n.find('\\');
    if (cut != std::string::npos) {
        std::string dom = n.substr(0, cut);
        n = n.substr(cut + 1);
        if (!eq_nocase(dom, plat_computer_name()) && !eq_nocase(dom, "NT AUTHORITY")) return false;
    }
    HostUser u;
    // SYSTEM is recognised before the host is asked, so no passwd entry is needed for it, and a
    // host user of that name is not reached.
    if (eq_nocase(n, "SYSTEM"))
        u = HostUser{0, 0, "SYSTEM"};
    else if (!host_user_name(n, &u))
        return false;
    *uid = u.uid;
    *gid = u.gid;
    // Gives the stored spelling instead of the caller's, and SYSTEM for uid 0 even when the caller
    // asked for "root". plain may be null; uid and gid may not.
    if (plain) *plain = u.uid == 0 ? "SYSTEM" : u.name;
    return true;
}

std::vector<uint32_t> plat_user_groups(const char *user, uint32_t gid)
{
    // Starting with gid puts the primary group first and guarantees it a place even when the host
    // cannot list the others.
    std::vector<uint32_t> out{gid};
    HostUser u;
    std::string host = user ? user : "";
    // The host knows uid 0 by another name, and getgrouplist takes host names. The next line also
    // replaces the caller's spelling with the one in the passwd entry.
    if (eq_nocase(host, "SYSTEM")) host = "root";
    if (host_user_name(host, &u)) host = u.name;
    int n = 32;
    std::vector<gid_t> g;
    // getgrouplist reports a negative value when the array is too small and may leave the needed
    // count in cnt. The next try uses that count if it grew, else twice the size: 32, 64 and so
    // on, for eight tries.
    for (int tries = 0; tries < 8; tries++) {
        g.assign((size_t)n, 0);
        int cnt = n;
        if (getgrouplist(host.c_str(), (gid_t)gid, g.data(), &cnt) >= 0) {
            g.resize((size_t)cnt);
            break;
        }
        n = cnt > n ? cnt : n * 2;
        // The array was filled with zeros. If it were left in place after the last failed try,
        // those zeros would be taken for gid 0, the administrators.
        g.clear();
    }
    for (gid_t x : g)
        if (std::find(out.begin(), out.end(), (uint32_t)x) == out.end()) out.push_back((uint32_t)x);
    return out;
}

std::vector<uint32_t> plat_uid_groups(uint32_t uid)
{
    HostUser u;
    if (!host_user_uid(uid, &u)) {
        // An unknown uid has no groups, not even a primary one, so the result is empty. uid 0 is
        // given a default entry because LocalSystem exists with or without a passwd line.
        if (uid != 0) return {};
        u = HostUser{0, 0, "root"};
    }
    return plat_user_groups(u.name.c_str(), u.gid);
}

std::vector<std::pair<std::string, uint32_t>> plat_group_users(uint32_t gid)
{
    std::vector<std::pair<std::string, uint32_t>> out;
    std::vector<std::string> listed;
    if (!host_group_gid(gid, nullptr, &listed)) return out;
    /* The passwd enumeration has one cursor per process. */
    static std::mutex enum_lock;
    {
        // Held from setpwent to endpwent: a second caller that restarted the enumeration in
        // between would make this one miss or repeat users.
        std::lock_guard<std::mutex> g(enum_lock);
        setpwent();
        while (struct passwd *pw = getpwent())
            if ((uint32_t)pw->pw_gid == gid) out.emplace_back(pw->pw_name, (uint32_t)pw->pw_uid);
        endpwent();
    }
    for (const auto &m : listed) {
        HostUser u;
        // Group files may name members that have no account; without a uid there is nothing to
        // report, so they are passed over.
        if (!host_user_exact(m, &u)) continue;
        bool seen = false;
        // Compared by uid, not by name: a user who has the group as primary and is also listed as
        // a member appears once.
        for (auto &e : out) seen = seen || e.second == u.uid;
        if (!seen) out.emplace_back(u.name, u.uid);
    }
    // Renamed last, after the names were used for the host lookups above.
    for (auto &e : out)
        if (e.second == 0) e.first = "SYSTEM";
    return out;
}

/* ---------- names ---------- */

extern "C" BOOL GetComputerNameA(LPSTR buf, LPDWORD size)
{
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name = plat_computer_name();
    // size is known not to be null here, so false means that the buffer is missing or too short.
    // For "WEB01" a caller with a short buffer is told 6, and a successful call reports 5, without
    // the NUL.
    if (!fits(name, size, buf)) {
        *size = (DWORD)name.size() + 1;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    *size = (DWORD)name.size();
    return TRUE;
}

extern "C" BOOL GetUserNameA(LPSTR buf, LPDWORD size)
{
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Account a;
    // Uses the effective token, so a thread that impersonates gets the name of that user. The
    // temporary SID lives until the whole condition has been evaluated, so passing its data() is
    // fine.
    if (!account_by_sid(plat_user_sid(effective_token()->uid).data(), &a)) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    // Unlike GetComputerNameA, the size counts the NUL on success as well as on failure: 7 for
    // SYSTEM in both cases.
    if (!fits(a.name, size, buf)) {
        *size = (DWORD)a.name.size() + 1;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *size = (DWORD)a.name.size() + 1;
    return TRUE;
}

/* ---------- SIDs ---------- */

extern "C" BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY auth, BYTE count, DWORD s0,
                                         DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5,
                                         DWORD s6, DWORD s7, PSID *sid)
{
    // count decides how many of the eight arguments are used; the rest are ignored. Zero is
    // refused, though sid_ok would accept such a SID.
    if (auth == nullptr || sid == nullptr || count == 0 || count > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Allocated with calloc, so the result must be given back through FreeSid and not through
    // another allocator.
    BYTE *s = (BYTE *)calloc(1, 8 + 4 * (size_t)count);
    if (s == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    s[0] = SID_REVISION;
    s[1] = count;
    memcpy(s + 2, auth->Value, 6);
    memcpy(s + 8, subs, 4 * (size_t)count);
    *sid = s;
    return TRUE;
}

extern "C" PVOID FreeSid(PSID sid)
{
    // Takes SIDs from AllocateAndInitializeSid only; null is allowed, as free ignores it. The null
    // result lets a caller clear its pointer in the same statement.
    free(sid);
    return nullptr;
}

extern "C" BOOL IsValidSid(PSID sid) { return sid_ok(sid) ? TRUE : FALSE; }

// Gives 0 for an invalid SID and leaves the last error alone.
extern "C" DWORD GetLengthSid(PSID sid) { return sid_ok(sid) ? (DWORD)sid_len(sid) : 0; }

extern "C" BOOL EqualSid(PSID a, PSID b)
{
    if (!sid_ok(a) || !sid_ok(b)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    // FALSE has two meanings. Clearing the last error lets the caller tell SIDs that differ from a
    // SID that is invalid.
    SetLastError(ERROR_SUCCESS);
    return sid_eq(a, b) ? TRUE : FALSE;
}

extern "C" PUCHAR GetSidSubAuthorityCount(PSID sid)
{
    SetLastError(ERROR_SUCCESS);
    // Points into the caller's SID, so it is valid only as long as that SID and a write through it
    // changes the count. The SID is not checked; IsValidSid comes first.
    return &static_cast<SID *>(sid)->SubAuthorityCount;
}

extern "C" PDWORD GetSidSubAuthority(PSID sid, DWORD i)
{
    // The index is not compared with the count, so the caller must keep it below
    // *GetSidSubAuthorityCount. Index 1 lies 8 + 4 = 12 bytes into the SID.
    SetLastError(ERROR_SUCCESS);
    /* The sub-authorities follow the 8-byte head; the declared array has
    ** room for one only. */
    return reinterpret_cast<PDWORD>(static_cast<BYTE *>(sid) + offsetof(SID, SubAuthority) + sizeof(DWORD) * i);
}

extern "C" BOOL CopySid(DWORD len, PSID dst, PSID src)
{
    if (!sid_ok(src)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    if (dst == nullptr || len < sid_len(src)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // memmove allows source and destination to overlap.
    memmove(dst, src, sid_len(src));
    return TRUE;
}

/* Fills the caller's SID and name buffers, or reports the sizes needed. */
static BOOL give_account(const Account &a, const std::string &name, PSID sid, LPDWORD cb_sid,
                         LPSTR name_buf, LPDWORD cch_name, LPSTR domain, LPDWORD cch_domain,
                         PSID_NAME_USE use)
{
    // Both lookup calls end here: LookupAccountNameA wants the SID and LookupAccountSidA the name.
    // A null size pointer marks the part that is not wanted. Every buffer is checked before one is
    // written, so a failure leaves them untouched.
    bool ok = true;
    if (cb_sid) {
        if (sid == nullptr || *cb_sid < a.sid.size()) ok = false;
    }
    if (cch_name && (name_buf == nullptr || *cch_name < name.size() + 1)) ok = false;
    if (cch_domain == nullptr || domain == nullptr || *cch_domain < a.domain.size() + 1) ok = false;
    if (!ok) {
        // On failure every size given is replaced, also for buffers that were large enough, so one
        // further call with these sizes succeeds. They count the NUL; those of a successful call
        // do not: SYSTEM gives 7 here and 6 below.
        if (cb_sid) *cb_sid = (DWORD)a.sid.size();
        if (cch_name) *cch_name = (DWORD)name.size() + 1;
        if (cch_domain) *cch_domain = (DWORD)a.domain.size() + 1;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (cb_sid) {
        memcpy(sid, a.sid.data(), a.sid.size());
        *cb_sid = (DWORD)a.sid.size();
    }
    if (cch_name) {
        memcpy(name_buf, name.c_str(), name.size() + 1);
        *cch_name = (DWORD)name.size();
    }
    memcpy(domain, a.domain.c_str(), a.domain.size() + 1);
    *cch_domain = (DWORD)a.domain.size();
    if (use) *use = a.use;
    return TRUE;
}

extern "C" BOOL LookupAccountNameA(LPCSTR system, LPCSTR name, PSID sid, LPDWORD cb_sid,
                                   LPSTR domain, LPDWORD cch_domain, PSID_NAME_USE use)
{
    if (name == nullptr || cb_sid == nullptr || cch_domain == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only this machine's accounts can be looked up; another name fails like a server that does
    // not answer.
    if (!plat_is_this_machine(system)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    Account a;
    if (!account_by_name(name, &a)) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    // The null name buffer and size tell give_account that the caller did not ask for the account
    // name. sid may be null on a first call made to learn the sizes.
    return give_account(a, a.name, sid, cb_sid, nullptr, nullptr, domain, cch_domain, use);
}

extern "C" BOOL LookupAccountSidA(LPCSTR system, PSID sid, LPSTR name, LPDWORD cch_name,
                                  LPSTR domain, LPDWORD cch_domain, PSID_NAME_USE use)
{
    if (!sid_ok(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    if (cch_name == nullptr || cch_domain == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!plat_is_this_machine(system)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    Account a;
    // The SID has passed sid_ok above, which account_by_sid relies on, as it reads the count and
    // the sub-authorities.
    if (!account_by_sid(sid, &a)) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    return give_account(a, a.name, nullptr, nullptr, name, cch_name, domain, cch_domain, use);
}

/* ---------- tokens ---------- */

extern "C" HANDLE GetCurrentProcess(void) { return kCurrentProcess; }

extern "C" HANDLE GetCurrentThread(void) { return kCurrentThread; }

extern "C" BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token)
{
    if (token == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    /* Only this process's token can be had here. */
    if (process != kCurrentProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The new handle shares the process token's data, so a privilege enabled through it shows
    // through other handles too. The access mask is only recorded here and is tested by token_get
    // on use.
    HANDLE h = token_handle(process_token(), access);
    if (h == nullptr) return FALSE;
    *token = h;
    return TRUE;
}

extern "C" BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL open_as_self, PHANDLE token)
{
    (void)open_as_self;
    if (token == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (thread != kCurrentThread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A thread that does not impersonate has no token of its own. ERROR_NO_TOKEN lets callers tell
    // this case apart and turn to OpenProcessToken.
    if (!t_impersonating) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    HANDLE h = token_handle(t_impersonating, access);
    if (h == nullptr) return FALSE;
    *token = h;
    return TRUE;
}

extern "C" BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls, LPVOID buf,
                                    DWORD len, PDWORD ret)
{
    PlatRef<TokenObject> o = token_get(token, TOKEN_QUERY);
    if (!o) return FALSE;
    if (ret == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const TokenData &t = *o->data;
    std::vector<BYTE> out;
    /* Records first, the SIDs they point to behind them; pointers are fixed
    ** up once the caller's buffer is known. */
    std::vector<std::pair<size_t, size_t>> fixups; /* (pointer offset, SID offset) */
    // Lays out the result as head bytes of fixed part, with one record per SID starting at first,
    // then the SIDs one after another. It notes where each pointer goes and which SID it means, as
    // the final addresses are not known yet.
    auto put_sids = [&](const std::vector<std::pair<std::vector<BYTE>, DWORD>> &sids, size_t head,
                        size_t first) {
        out.assign(head, 0);
        for (size_t i = 0; i < sids.size(); i++) {
            size_t rec = first + i * sizeof(SID_AND_ATTRIBUTES);
            memcpy(&out[rec + offsetof(SID_AND_ATTRIBUTES, Attributes)], &sids[i].second, 4);
            fixups.emplace_back(rec, out.size());
            out.insert(out.end(), sids[i].first.begin(), sids[i].first.end());
        }
    };
    switch (cls) {
    case TokenUser:
        // One record at offset 0 with the SID right behind it. On a 64-bit host the record takes
        // 16 bytes, so the SID lies at offset 16 and the pointer becomes buf + 16.
        put_sids({{plat_user_sid(t.uid), 0}}, sizeof(TOKEN_USER), 0);
        break;
    case TokenPrimaryGroup:
        put_sids({{plat_group_sid(t.gid), 0}}, sizeof(PSID), 0);
        break;
    case TokenGroups: {
        auto g = token_groups(t);
        // The structure declares a single group, so the head is worked out from the real number.
        // The larger of the two values keeps it from being shorter than the declared structure.
        size_t head = std::max(sizeof(TOKEN_GROUPS), offsetof(TOKEN_GROUPS, Groups) + g.size() * sizeof(SID_AND_ATTRIBUTES));
        put_sids(g, head, offsetof(TOKEN_GROUPS, Groups));
        DWORD n = (DWORD)g.size();
        memcpy(out.data(), &n, 4);
        break;
    }
    case TokenPrivileges: {
        // Privileges can be changed through another handle at the same time; the lock is held
        // until they have been copied out.
        std::lock_guard<std::mutex> g(o->data->lock);
        size_t n = t.privs.size();
        // The count takes 4 bytes and the entries of 12 bytes follow without a gap. The 17
        // privileges of uid 0 need 4 + 17 * 12 = 208 bytes. An empty list still fills the declared
        // structure.
        out.assign(std::max(sizeof(TOKEN_PRIVILEGES), 4 + n * sizeof(LUID_AND_ATTRIBUTES)), 0);
        DWORD cnt = (DWORD)n;
        memcpy(out.data(), &cnt, 4);
        if (n) memcpy(out.data() + 4, t.privs.data(), n * sizeof(LUID_AND_ATTRIBUTES));
        break;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *ret = (DWORD)out.size();
    // The needed size has been stored already, so calling with a null buffer and length 0 is the
    // way to learn it.
    if (buf == nullptr || len < out.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The records hold pointers that the caller reads in place, so the buffer must be aligned for
    // a pointer.
    if (((uintptr_t)buf % alignof(void *)) != 0) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    // The pointers lead into the caller's own buffer. They stop being right if the caller moves
    // the data elsewhere.
    for (auto &f : fixups) {
        BYTE *p = (BYTE *)buf + f.second;
        memcpy(&out[f.first], &p, sizeof p);
    }
    memcpy(buf, out.data(), out.size());
    return TRUE;
}

extern "C" BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL is_member)
{
    if (is_member == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!sid_ok(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    std::shared_ptr<TokenData> t;
    // A null handle means the identity the thread is acting under. With a handle, copying the
    // shared_ptr keeps the data alive after the handle reference is dropped at the end of the
    // block.
    if (token == nullptr) {
        t = effective_token();
    } else {
        PlatRef<TokenObject> o = token_get(token, TOKEN_QUERY);
        if (!o) return FALSE;
        t = o->data;
    }
    // The user's own SID counts as a membership too. The rest comes from token_groups, which adds
    // Everyone and the logon SID to the host groups.
    bool member = sid_eq(sid, plat_user_sid(t->uid));
    for (const auto &g : token_groups(*t))
        if ((g.second & SE_GROUP_ENABLED) && sid_eq(sid, g.first)) member = true;
    *is_member = member ? TRUE : FALSE;
    return TRUE;
}

extern "C" BOOL LookupPrivilegeValueA(LPCSTR system, LPCSTR name, PLUID luid)
{
    if (name == nullptr || luid == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!plat_is_this_machine(system)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    // Only translates a name to its LUID. Whether a token holds the privilege shows up later, in
    // AdjustTokenPrivileges.
    for (const auto &p : kPrivileges) {
        if (eq_nocase(name, p.name)) {
            *luid = LUID{p.luid, 0};
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

extern "C" BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, PTOKEN_PRIVILEGES state,
                                      DWORD len, PTOKEN_PRIVILEGES prev, PDWORD ret)
{
    // Asking for the previous state is a form of reading, so it needs TOKEN_QUERY as well as the
    // right to adjust.
    PlatRef<TokenObject> o = token_get(token, TOKEN_ADJUST_PRIVILEGES | (prev ? TOKEN_QUERY : 0));
    if (!o) return FALSE;
    if (!disable_all && state == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TokenData &t = *o->data;
    // Held from working out the changes to applying them, since changes stores positions in privs
    // together with the values seen there.
    std::lock_guard<std::mutex> g(t.lock);
    /* Work out every change first: nothing changes when prev is too small. */
    std::vector<std::pair<size_t, DWORD>> changes; /* (index in privs, new attributes) */
    bool not_all = false;
    // state is ignored in this branch and may be null. Only privileges that are enabled now are
    // recorded as changes.
    if (disable_all) {
        for (size_t i = 0; i < t.privs.size(); i++)
            if (t.privs[i].Attributes & SE_PRIVILEGE_ENABLED)
                changes.emplace_back(i, t.privs[i].Attributes & ~SE_PRIVILEGE_ENABLED);
    } else {
        for (DWORD k = 0; k < state->PrivilegeCount; k++) {
            const LUID_AND_ATTRIBUTES &want = state->Privileges[k];
            size_t i = 0;
            while (i < t.privs.size() && !(t.privs[i].Luid.LowPart == want.Luid.LowPart &&
                                           t.privs[i].Luid.HighPart == want.Luid.HighPart))
                i++;
            // A privilege the token does not hold is skipped and remembered. The others are still
            // applied, and the call ends with TRUE and ERROR_NOT_ALL_ASSIGNED.
            if (i == t.privs.size()) {
                not_all = true;
                continue;
            }
            DWORD now = t.privs[i].Attributes;
            // Only the enabled bit follows the request; the enabled-by-default bit keeps its
            // value.
            DWORD next = (want.Attributes & SE_PRIVILEGE_ENABLED) ? (now | SE_PRIVILEGE_ENABLED)
                                                                  : (now & ~SE_PRIVILEGE_ENABLED);
            // Entries that already have the wanted state are left out, so prev lists just what
            // this call altered.
            if (next != now) changes.emplace_back(i, next);
        }
    }
    if (prev != nullptr) {
        // No change still needs the declared size, 4 + 12 = 16 bytes; two changes need 4 + 24 =
        // 28.
        size_t need = std::max(sizeof(TOKEN_PRIVILEGES), 4 + changes.size() * sizeof(LUID_AND_ATTRIBUTES));
        if (ret) *ret = (DWORD)need;
        if (len < need) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        // Must run before the changes are applied, as it copies the old attributes. Passing prev
        // back later as the new state restores them.
        prev->PrivilegeCount = (DWORD)changes.size();
        for (size_t k = 0; k < changes.size(); k++) prev->Privileges[k] = t.privs[changes[k].first];
    }
    for (auto &c : changes) t.privs[c.first].Attributes = c.second;
    // The result is TRUE in both cases, so a caller that needs every privilege has to look at the
    // last error too.
    SetLastError(not_all ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
    return TRUE;
}

extern "C" BOOL LogonUserA(LPCSTR user, LPCSTR domain, LPCSTR password, DWORD type, DWORD provider,
                           PHANDLE token)
{
    if (user == nullptr || token == nullptr || provider != LOGON32_PROVIDER_DEFAULT ||
        type < LOGON32_LOGON_INTERACTIVE || type > LOGON32_LOGON_SERVICE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name(user), dom(domain ? domain : "");
    size_t cut = name.find('\\');
    // A domain written in the user name takes the place of the separate domain argument.
    if (cut != std::string::npos) {
        dom = name.substr(0, cut);
        name = name.substr(cut + 1);
    }
    HostUser u;
    bool local = dom.empty() || dom == "." || eq_nocase(dom, plat_computer_name());
    uid_t self = geteuid();
    // The order matters: host_user_name fills u before its uid is read. A process that is not uid
    // 0 can log on only its own account. These cases share one error, so the caller cannot tell
    // which applied.
    if (password == nullptr || !local || eq_nocase(name, "SYSTEM") || !host_user_name(name, &u) ||
        (self != 0 && (uid_t)u.uid != self)) {
        SetLastError(ERROR_LOGON_FAILURE);
        return FALSE;
    }
    // Makes a fresh token with its own logon id and privileges, so changing them does not touch
    // the process token, even for the same user.
    HANDLE h = token_handle(make_token(u.uid, u.gid, plat_user_groups(u.name.c_str(), u.gid)),
                            TOKEN_ALL_ACCESS);
    if (h == nullptr) return FALSE;
    *token = h;
    return TRUE;
}

extern "C" BOOL ImpersonateLoggedOnUser(HANDLE token)
{
    PlatRef<TokenObject> o = token_get(token, TOKEN_QUERY);
    if (!o) return FALSE;
    // Either right is enough, which token_get cannot express because it demands every bit it is
    // given; hence the separate test.
    if ((o->access & (TOKEN_DUPLICATE | TOKEN_IMPERSONATE)) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Applies to the calling thread alone and changes only what effective_token returns; the host
    // credentials of the process stay as they are.
    t_impersonating = o->data;
    return TRUE;
}

extern "C" BOOL RevertToSelf(void)
{
    t_impersonating.reset();
    return TRUE;
}

/* ---------- access lists ---------- */

extern "C" BOOL InitializeAcl(PACL acl, DWORD len, DWORD revision)
{
    // AclSize is a 16-bit field, so a longer buffer could not be described.
    if (acl == nullptr || len > 0xFFFFu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (revision < 2 || revision > 4) {
        SetLastError(ERROR_REVISION_MISMATCH);
        return FALSE;
    }
    // Entries are multiples of 4 bytes, so the odd bytes at the end could not be used: 30 becomes
    // 28. The minimum is tested after rounding.
    len &= ~3u;
    if (len < sizeof(ACL)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // AclSize is the capacity of the whole buffer, not the part in use. With no entries acl_used
    // gives sizeof(ACL), which is where add_ace puts the first one.
    ACL hdr{(BYTE)revision, 0, (WORD)len, 0, 0};
    memcpy(acl, &hdr, sizeof hdr);
    return TRUE;
}

// Appends one entry behind those present. The order in which the caller adds entries is the order
// of evaluation, so a deny has to be added before the allow it limits.
static BOOL add_ace(PACL acl, DWORD revision, BYTE type, BYTE flags, DWORD mask, PSID sid)
{
    size_t used = acl_used(acl);
    if (used == 0) {
        SetLastError(ERROR_INVALID_ACL);
        return FALSE;
    }
    if (revision < 2 || revision > 4) {
        SetLastError(ERROR_REVISION_MISMATCH);
        return FALSE;
    }
    if (!sid_ok(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    size_t size = 8 + sid_len(sid);
    // The entry must fit in the capacity set by InitializeAcl, and the 16-bit count must not wrap.
    // An entry for Everyone takes 8 + 12 = 20 bytes.
    if (used + size > acl->AclSize || acl->AceCount == 0xFFFF) {
        SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
        return FALSE;
    }
    BYTE *p = (BYTE *)acl + used;
    ACE_HEADER h{type, flags, (WORD)size};
    memcpy(p, &h, 4);
    memcpy(p + 4, &mask, 4);
    memcpy(p + 8, sid, sid_len(sid));
    // Raised only when the entry is complete, so the failures above leave the list unchanged.
    acl->AceCount++;
    return TRUE;
}

extern "C" BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid)
{
    return add_ace(acl, revision, ACCESS_ALLOWED_ACE_TYPE, 0, mask, sid);
}

extern "C" BOOL AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid)
{
    // Flags outside the inheritance set are refused, so the cast to a byte below loses nothing.
    if (flags & ~(DWORD)VALID_INHERIT_FLAGS) {
        SetLastError(ERROR_INVALID_FLAGS);
        return FALSE;
    }
    return add_ace(acl, revision, ACCESS_ALLOWED_ACE_TYPE, (BYTE)flags, mask, sid);
}

extern "C" BOOL AddAce(PACL acl, DWORD revision, DWORD start, LPVOID list, DWORD len)
{
    size_t used = acl_used(acl);
    // start may equal AceCount, which inserts behind the last entry just as MAXDWORD does.
    if (used == 0 || list == nullptr || (start != MAXDWORD && start > acl->AceCount)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (revision < 2 || revision > 4) {
        SetLastError(ERROR_REVISION_MISMATCH);
        return FALSE;
    }
    /* The entries given must be whole, one after another over len bytes. */
    const BYTE *in = (const BYTE *)list;
    WORD count = 0;
    for (DWORD off = 0; off < len; count++) {
        ACE_HEADER h;
        // Written as a difference because off does not exceed len, so the subtraction cannot wrap.
        if (len - off < sizeof h) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        memcpy(&h, in + off, sizeof h);
        // The same rules as in acl_used, so a list that was well formed stays so after the
        // insertion. The SIDs inside are not looked at here.
        if (h.AceSize < sizeof h || (h.AceSize & 3) != 0 || h.AceSize > len - off) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        off += h.AceSize;
    }
    if (used + len > acl->AclSize || (size_t)acl->AceCount + count > 0xFFFF) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    /* Where entry number start begins (the end for MAXDWORD). */
    BYTE *base = (BYTE *)acl;
    size_t at = sizeof(ACL);
    for (DWORD i = 0; start != MAXDWORD && i < start; i++) {
        ACE_HEADER h;
        memcpy(&h, base + at, sizeof h);
        at += h.AceSize;
    }
    if (start == MAXDWORD) at = used;
    // The tail has to move before the new entries are copied over its old place. With two 20-byte
    // entries, start 1 and len 20, at is 28 and bytes 28 to 47 move to 48.
    memmove(base + at + len, base + at, used - at);
    memcpy(base + at, in, len);
    acl->AceCount = (WORD)(acl->AceCount + count);
    return TRUE;
}

extern "C" BOOL GetAclInformation(PACL acl, LPVOID info, DWORD len, ACL_INFORMATION_CLASS cls)
{
    size_t used = acl_used(acl);
    if (used == 0 || info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The size information is the only class answered.
    if (cls != AclSizeInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (len < sizeof(ACL_SIZE_INFORMATION)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The free bytes are the capacity less the part in use: a 100-byte list holding one 20-byte
    // entry has 28 used and 72 free.
    ACL_SIZE_INFORMATION s{acl->AceCount, (DWORD)used, (DWORD)(acl->AclSize - used)};
    memcpy(info, &s, sizeof s);
    return TRUE;
}

extern "C" BOOL AddAccessDeniedAce(PACL acl, DWORD revision, DWORD mask, PSID sid)
{
    return add_ace(acl, revision, ACCESS_DENIED_ACE_TYPE, 0, mask, sid);
}

extern "C" BOOL GetAce(PACL acl, DWORD index, LPVOID *ace)
{
    // acl_used has vouched for each entry size, which the walk below depends on. It also turns
    // away a null list before AceCount is read.
    if (acl_used(acl) == 0 || ace == nullptr || index >= acl->AceCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The result points into the list itself and not to a copy, so inserting entries before it
    // with AddAce makes it refer to another one.
    BYTE *p = (BYTE *)acl + sizeof(ACL);
    for (DWORD i = 0; i < index; i++) {
        ACE_HEADER h;
        memcpy(&h, p, sizeof h);
        p += h.AceSize;
    }
    *ace = p;
    return TRUE;
}

extern "C" BOOL IsValidAcl(PACL acl)
{
    std::vector<AceView> aces;
    // acl_used must come first, since acl_entries walks the list by its sizes. The second step
    // adds the check that the SIDs of allow and deny entries fit.
    return acl_used(acl) != 0 && acl_entries(acl, &aces) ? TRUE : FALSE;
}

extern "C" BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, DWORD revision)
{
    if (sd == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_REVISION_MISMATCH);
        return FALSE;
    }
    // A blank absolute descriptor: no owner, no group and SE_DACL_PRESENT clear, which
    // SetFileSecurityA reads as no access list at all.
    SECURITY_DESCRIPTOR blank{};
    blank.Revision = SECURITY_DESCRIPTOR_REVISION;
    memcpy(sd, &blank, sizeof blank);
    return TRUE;
}

extern "C" BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, BOOL present, PACL dacl,
                                          BOOL defaulted)
{
    auto *a = (SECURITY_DESCRIPTOR *)sd;
    // The list is stored as a pointer, which only the absolute form can hold. The revision test
    // also means that InitializeSecurityDescriptor has to be called first.
    if (a == nullptr || a->Revision != SECURITY_DESCRIPTOR_REVISION || (a->Control & SE_SELF_RELATIVE)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    // Both bits are cleared first so that an earlier call leaves nothing behind.
    a->Control &= (WORD) ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
    if (present) a->Control |= SE_DACL_PRESENT;
    if (present && defaulted) a->Control |= SE_DACL_DEFAULTED;
    // Only the pointer is kept, so the list must live as long as the descriptor is used. Present
    // with a null list is a valid state of its own and grants everything.
    a->Dacl = present ? dacl : nullptr;
    return TRUE;
}

extern "C" BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, LPBOOL present, PACL *dacl,
                                          LPBOOL defaulted)
{
    WORD ctl;
    PSID owner, group;
    PACL d;
    // The null tests stand before sd_parts, so nothing is written for a bad argument. A list
    // pointer without SE_DACL_PRESENT is reported as null.
    if (present == nullptr || dacl == nullptr || defaulted == nullptr ||
        !sd_parts(sd, &ctl, &owner, &group, &d)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    *present = (ctl & SE_DACL_PRESENT) ? TRUE : FALSE;
    *dacl = *present ? d : nullptr;
    *defaulted = (ctl & SE_DACL_DEFAULTED) ? TRUE : FALSE;
    return TRUE;
}

extern "C" BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR sd, PSID *owner, LPBOOL defaulted)
{
    WORD ctl;
    PSID group;
    PACL d;
    // sd_parts writes straight into *owner. A descriptor without an owner still gives TRUE, with a
    // null pointer.
    if (owner == nullptr || defaulted == nullptr || !sd_parts(sd, &ctl, owner, &group, &d)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    *defaulted = (ctl & SE_OWNER_DEFAULTED) ? TRUE : FALSE;
    return TRUE;
}

extern "C" BOOL GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR sd, PSID *group, LPBOOL defaulted)
{
    WORD ctl;
    PSID owner;
    PACL d;
    if (group == nullptr || defaulted == nullptr || !sd_parts(sd, &ctl, &owner, group, &d)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    *defaulted = (ctl & SE_GROUP_DEFAULTED) ? TRUE : FALSE;
    return TRUE;
}

// Assembles a self-relative descriptor: the header, then owner, group and list one behind another.
// An empty part is left out and its offset stays 0, which sd_parts reads as absent.
BOOL plat_give_descriptor(const std::vector<BYTE> &owner, const std::vector<BYTE> &group,
                          const std::vector<BYTE> &dacl, PSECURITY_DESCRIPTOR sd, DWORD len, LPDWORD needed)
{
    SECURITY_DESCRIPTOR_RELATIVE r{SECURITY_DESCRIPTOR_REVISION, 0, SE_SELF_RELATIVE, 0, 0, 0, 0};
    std::vector<BYTE> out(sizeof r);
    // The offset is the length so far, taken before the part is added. With a 20-byte header and
    // 16-byte SIDs the owner starts at 20, the group at 36 and the list at 52.
    auto append = [&](const std::vector<BYTE> &part, DWORD *field) {
        if (part.empty()) return;
        *field = (DWORD)out.size();
        out.insert(out.end(), part.begin(), part.end());
    };
    append(owner, &r.Owner);
    append(group, &r.Group);
    append(dacl, &r.Dacl);
    if (!dacl.empty()) r.Control |= SE_DACL_PRESENT;
    // The header goes in last, once its offsets are known; its place at the front was reserved
    // when out was created.
    memcpy(out.data(), &r, sizeof r);
    *needed = (DWORD)out.size();
    // *needed is set on success too, and a null descriptor is the way to ask for the size.
    if (sd == nullptr || len < out.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(sd, out.data(), out.size());
    return TRUE;
}

extern "C" BOOL GetFileSecurityA(LPCSTR path, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR sd,
                                 DWORD len, LPDWORD needed)
{
    if (needed == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A request that includes the audit list is refused as a whole, even when it also asks for
    // parts that could be given.
    if (info & SACL_SECURITY_INFORMATION) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    std::string host;
    struct stat st;
    if (!host_stat(path, &host, &st)) return FALSE;
    std::vector<BYTE> owner, group, dacl;
    // Parts that were not asked for stay empty, and plat_give_descriptor then leaves them out.
    if (info & OWNER_SECURITY_INFORMATION) owner = plat_user_sid((uint32_t)st.st_uid);
    if (info & GROUP_SECURITY_INFORMATION) group = plat_group_sid((uint32_t)st.st_gid);
    if (info & DACL_SECURITY_INFORMATION) dacl = acl_from_mode((uint32_t)st.st_uid, (uint32_t)st.st_gid, st.st_mode);
    return plat_give_descriptor(owner, group, dacl, sd, len, needed);
}

// Turns the descriptor back into owner, group and mode bits. Everything is worked out and checked
// before chown and chmod, so a descriptor that is refused leaves the file as it was.
extern "C" BOOL SetFileSecurityA(LPCSTR path, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR sd)
{
    WORD ctl;
    PSID owner, group;
    PACL dacl;
    if (!sd_parts(sd, &ctl, &owner, &group, &dacl)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    if (info & SACL_SECURITY_INFORMATION) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    std::string host;
    struct stat st;
    if (!host_stat(path, &host, &st)) return FALSE;
    // Starts from the present owner and group, so parts that info does not name keep their values.
    uint32_t uid = (uint32_t)st.st_uid, gid = (uint32_t)st.st_gid;
    bool gid_given = false;
    if (info & OWNER_SECURITY_INFORMATION) {
        // Only LocalSystem and host user SIDs can own a file; a group SID, Administrators
        // included, is refused.
        if (!sid_ok(owner) || !sid_uid(owner, &uid)) {
            SetLastError(ERROR_INVALID_OWNER);
            return FALSE;
        }
    }
    if (info & GROUP_SECURITY_INFORMATION) {
        if (!sid_ok(group) || !sid_gid(group, &gid)) {
            SetLastError(ERROR_INVALID_PRIMARY_GROUP);
            return FALSE;
        }
        gid_given = true;
    }
    mode_t bits = 0;
    if (info & DACL_SECURITY_INFORMATION) {
        // An absent list and a null list mean the same: no restriction. A list that is present but
        // empty goes through the other branch and grants nothing.
        if (!(ctl & SE_DACL_PRESENT) || dacl == nullptr) {
            bits = 0777; /* no list: everyone may do everything */
        } else {
            std::vector<AceView> aces;
            if (acl_used(dacl) == 0 || !acl_entries(dacl, &aces)) {
                SetLastError(ERROR_INVALID_ACL);
                return FALSE;
            }
            /* Which class each entry speaks for; the list must fit the
            ** owner, one group and everyone. */
            const std::vector<BYTE> owner_sid = plat_user_sid(uid);
            bool have_group = false;
            uint32_t list_gid = gid;
            for (const auto &a : aces) {
                if (a.flags & kInheritOnly) continue;
                uint32_t g;
                // An entry of another type cannot be expressed in mode bits. Refusing it is better
                // than dropping it, as the file would then silently get different rights.
                if (a.sid == nullptr) {
                    SetLastError(ERROR_NOT_SUPPORTED);
                    return FALSE;
                }
                // owner_sid is made from uid after a new owner was taken over, so the entries are
                // matched against the owner the file is about to have.
                if (sid_eq(a.sid, owner_sid) || sid_eq(a.sid, world_sid())) continue;
                // A mode has one group class, so the first group named fixes it and a second,
                // different one is refused, as is one that differs from the group set by the same
                // call. A user other than the owner fails sid_gid and ends here too.
                if (!sid_gid(a.sid, &g) || (have_group && g != list_gid) || (gid_given && g != gid)) {
                    SetLastError(ERROR_NOT_SUPPORTED);
                    return FALSE;
                }
                have_group = true;
                list_gid = g;
            }
            // The group named by the list becomes the file's group; otherwise its rights could not
            // be stored.
            gid = list_gid;
            const std::vector<uint32_t> owner_groups = plat_uid_groups(uid);
            auto in_owner_groups = [&](uint32_t g) {
                return std::find(owner_groups.begin(), owner_groups.end(), g) != owner_groups.end();
            };
            // The host checks an owner against the owner bits alone, while on the platform the
            // rights of its groups and of Everyone count as well. They are therefore folded into
            // the owner bits here.
            unsigned u = mask_to_rwx(evaluate(aces, [&](const BYTE *s) {
                uint32_t g;
                return sid_eq(s, owner_sid) || sid_eq(s, world_sid()) || (sid_gid(s, &g) && in_owner_groups(g));
            }));
            unsigned gr = mask_to_rwx(evaluate(aces, [&](const BYTE *s) {
                uint32_t g;
                return sid_eq(s, world_sid()) || (sid_gid(s, &g) && g == gid);
            }));
            // Everyone's bits come from the entries for Everyone alone. A list that allows
            // Everyone to read and the owner to write gives 6, 4 and 4, hence mode 0644.
            unsigned o = mask_to_rwx(evaluate(aces, [&](const BYTE *s) { return sid_eq(s, world_sid()); }));
            bits = (mode_t)((u << 6) | (gr << 3) | o);
        }
    }
    if (uid != (uint32_t)st.st_uid || gid != (uint32_t)st.st_gid) {
        // The value -1 tells chown to leave that id alone, and the call is skipped when neither
        // changes.
        if (chown(host.c_str(), uid != (uint32_t)st.st_uid ? (uid_t)uid : (uid_t)-1,
                  gid != (uint32_t)st.st_gid ? (gid_t)gid : (gid_t)-1) != 0) {
            plat_set_error_from_errno(errno, path);
            return FALSE;
        }
        /* A change of owner or group may have cleared the set-id bits. */
        if (stat(host.c_str(), &st) != 0) {
            plat_set_error_from_errno(errno, path);
            return FALSE;
        }
    }
    // Runs after chown so that the bits set here are the final ones. 07000 keeps the set-id and
    // sticky bits as the file has them now, and the file type bits are masked off.
    if ((info & DACL_SECURITY_INFORMATION) && chmod(host.c_str(), (st.st_mode & 07000) | bits) != 0) {
        plat_set_error_from_errno(errno, path);
        return FALSE;
    }
    return TRUE;
}

extern "C" void BuildTrusteeWithSidA(PTRUSTEE_A trustee, PSID sid)
{
    // The trustee keeps the SID pointer in its name field, and no copy is made, so the SID must
    // outlive the trustee. TrusteeForm is what tells readers how to take that field.
    if (trustee == nullptr) return;
    *trustee = TRUSTEE_A{nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_SID, TRUSTEE_IS_UNKNOWN, (LPSTR)sid};
}

extern "C" void BuildTrusteeWithNameA(PTRUSTEE_A trustee, LPSTR name)
{
    if (trustee == nullptr) return;
    *trustee = TRUSTEE_A{nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_NAME, TRUSTEE_IS_UNKNOWN, name};
}

// Works out what a list grants to one trustee. Errors come back as the return value and not
// through the last error, so callers compare with ERROR_SUCCESS.
extern "C" DWORD GetEffectiveRightsFromAclA(PACL acl, PTRUSTEE_A trustee, PACCESS_MASK rights)
{
    if (trustee == nullptr || rights == nullptr || trustee->ptstrName == nullptr) return ERROR_INVALID_PARAMETER;
    Account who;
    if (trustee->TrusteeForm == TRUSTEE_IS_SID) {
        if (!sid_ok(trustee->ptstrName)) return ERROR_INVALID_SID;
        if (!account_by_sid(trustee->ptstrName, &who)) {
            /* An unknown SID still meets entries naming it, and Everyone's. */
            who.sid.assign((BYTE *)trustee->ptstrName, (BYTE *)trustee->ptstrName + sid_len(trustee->ptstrName));
        }
    } else if (trustee->TrusteeForm == TRUSTEE_IS_NAME) {
        if (!account_by_name(trustee->ptstrName, &who)) return ERROR_NONE_MAPPED;
    } else {
        return ERROR_INVALID_PARAMETER;
    }
    // A null list restricts nothing, so full access is reported. An empty list is different: it
    // passes the check below and grants nothing.
    if (acl == nullptr) {
        *rights = FILE_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    std::vector<AceView> aces;
    if (acl_used(acl) == 0 || !acl_entries(acl, &aces)) return ERROR_INVALID_ACL;
    /* The trustee, the groups a user belongs to, and Everyone. */
    std::vector<std::vector<BYTE>> sids{who.sid, world_sid()};
    uint32_t uid;
    // Only a user SID brings host groups with it. A trustee that is itself a group meets the
    // entries for that group and for Everyone alone.
    if (sid_uid(who.sid.data(), &uid))
        for (uint32_t g : plat_uid_groups(uid)) sids.push_back(plat_group_sid(g));
    *rights = evaluate(aces, [&](const BYTE *s) {
        // An entry counts once it matches one of the collected SIDs. evaluate then applies the
        // entries in list order, so an early deny for one group outweighs a later allow for the
        // user.
        for (const auto &x : sids)
            if (sid_eq(s, x)) return true;
        return false;
    });
    return ERROR_SUCCESS;
}
