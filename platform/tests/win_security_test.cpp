/*
** Tests of the security and network-management stand-ins: account names and
** their SIDs, the process token, privileges, logon and per-thread
** impersonation, file access lists over owner, group and mode bits, and
** the group lists of the network calls.
*/
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/win_netapi.h"
#include "platform/windows.h"
#include "testsupport/trv_test.h"

namespace {

// Compares the Windows-style calls with what the host itself reports through passwd, group, stat
// and the effective ids, so most expected values are computed at run time. Uid 0 appears as SYSTEM
// and gid 0 as Administrators; other ids become S-1-22-1-uid and S-1-22-2-gid. The helpers turn
// binary SIDs, descriptors and wide-string records into text or byte vectors that the tests can
// compare. Several tests make a round trip: name to SID and back, or mode bits to access list and
// back. Tests that adjust privileges or log another user on need uid 0 and otherwise skip.
std::string sid_text(PSID sid)
{
    // Layout read here: byte 0 is the revision, byte 1 the number of sub-authorities, bytes 2 to 7
    // the authority, and from byte 8 on one 4-byte value per sub-authority.
    const BYTE *b = (const BYTE *)sid;
    uint64_t auth = 0;
    // The authority is stored with its high byte first, unlike the sub-authorities: bytes 0 0 0 0
    // 0 5 give 5, the second number of "S-1-5-18".
    for (int i = 2; i < 8; i++) auth = (auth << 8) | b[i];
    std::string s = "S-" + std::to_string(b[0]) + "-" + std::to_string(auth);
    for (int i = 0; i < b[1]; i++) {
        // Copied with memcpy because the SID arrives as plain bytes with no promise of 4-byte
        // alignment.
        DWORD v;
        memcpy(&v, b + 8 + 4 * i, 4);
        /* g++ 12 -Wrestrict, a false report: a string built with operator+ on this line is reported as an
        ** overlapping copy of more than 2^63 bytes (char_traits' copy, inlined); the strings are distinct
        ** objects. */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        s += "-" + std::to_string(v);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    }
    return s;
}

// Gives an empty string when the call fails, so a comparison with a real name then fails instead
// of reading an unset buffer.
std::string computer()
{
    char buf[64];
    DWORD n = sizeof buf;
    return GetComputerNameA(buf, &n) ? buf : "";
}

// Result of one round trip by look(). When ok is false only err has meaning; when the way back
// from SID to name fails, ok stays true but back_name and back_domain are empty.
struct Looked {
    bool ok = false;
    DWORD err = 0;
    std::string sid, domain, back_name, back_domain;
    SID_NAME_USE use = SidTypeUnknown;
};

// Resolves a name to a SID on the given system, then resolves that SID back on the local one.
// Callers compare the two directions to see which spelling the mapping settles on.
Looked look(const char *system, const char *name)
{
    Looked l;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    char dom[64], nm[256], dom2[64];
    DWORD cb = sizeof sid, cch = sizeof dom;
    if (!LookupAccountNameA(system, name, sid, &cb, dom, &cch, &l.use)) {
        // Read at once, before another call can replace the thread's last error.
        l.err = GetLastError();
        return l;
    }
    l.ok = true;
    l.sid = sid_text(sid);
    l.domain = dom;
    // Both counts go in as capacities and come out as lengths. On success the domain length leaves
    // out the NUL, while a failed call for lack of room counts it.
    EXPECT_EQ(cb, GetLengthSid(sid));
    EXPECT_EQ(cch, strlen(dom));
    DWORD cn = sizeof nm, cd = sizeof dom2;
    SID_NAME_USE use2;
    // A failure here raises no error of its own; the empty back_name shows it when the caller
    // compares.
    if (LookupAccountSidA(nullptr, sid, nm, &cn, dom2, &cd, &use2)) {
        l.back_name = nm;
        l.back_domain = dom2;
        EXPECT_EQ(use2, l.use);
    }
    return l;
}

TEST(SecurityNames, ComputerNameIsTheHostNameInCapitals)
{
    char host[256] = {0};
    // One byte is held back so that the zero from the initializer still ends the string if
    // gethostname cuts a long name without terminating it.
    gethostname(host, sizeof host - 1);
    std::string want(host);
    // Without a dot, find returns npos and substr keeps the whole name. A host called "web1.lan"
    // is expected as "WEB1".
    want = want.substr(0, want.find('.')).substr(0, MAX_COMPUTERNAME_LENGTH);
    // toupper is undefined for negative values other than EOF, so a char that may be signed passes
    // through unsigned char first.
    for (auto &c : want) c = (char)toupper((unsigned char)c);
    char buf[32];
    DWORD n = sizeof buf;
    ASSERT_TRUE(GetComputerNameA(buf, &n));
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(n, want.size());
    // For a four-letter name the call is given 4, fails, and reports 5; the successful call above
    // reported 4, without the NUL.
    n = (DWORD)want.size(); /* no room for the NUL */
    EXPECT_FALSE(GetComputerNameA(buf, &n));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(n, want.size() + 1);
}

TEST(SecurityNames, AccountsMapToSidsAndBack)
{
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct group *nogroup = getgrgid(nobody->pw_gid);
    ASSERT_NE(nogroup, nullptr);
    const std::string me = computer();
    // The ids are copied into strings before the account lookups, because getpwnam and getgrgid
    // return storage that later calls of their family may overwrite.
    const std::string u = "S-1-22-1-" + std::to_string(nobody->pw_uid);
    const std::string g = "S-1-22-2-" + std::to_string(nogroup->gr_gid);
    // The column back holds the name expected from the reverse lookup, which can differ from the
    // one asked for: "root" comes back as "SYSTEM", and "NOBODY" with the computer as prefix comes
    // back as "nobody". Matching thus ignores case, and a prefix must name the domain that owns
    // the account.
    struct {
        std::string name, sid, domain, back;
        SID_NAME_USE use;
    } cases[] = {
        {"SYSTEM", "S-1-5-18", "NT AUTHORITY", "SYSTEM", SidTypeWellKnownGroup},
        {"nt authority\\system", "S-1-5-18", "NT AUTHORITY", "SYSTEM", SidTypeWellKnownGroup},
        {"root", "S-1-5-18", "NT AUTHORITY", "SYSTEM", SidTypeWellKnownGroup},
        {"Administrators", "S-1-5-32-544", "BUILTIN", "Administrators", SidTypeAlias},
        {"BUILTIN\\administrators", "S-1-5-32-544", "BUILTIN", "Administrators", SidTypeAlias},
        {"Everyone", "S-1-1-0", "", "Everyone", SidTypeWellKnownGroup},
        {"nobody", u, me, "nobody", SidTypeUser},
        {me + "\\NOBODY", u, me, "nobody", SidTypeUser},
        {nogroup->gr_name, g, me, nogroup->gr_name, SidTypeAlias},
    };
    for (auto &c : cases) {
        Looked l = look(nullptr, c.name.c_str());
        ASSERT_TRUE(l.ok) << c.name << " error " << l.err;
        EXPECT_EQ(l.sid, c.sid) << c.name;
        EXPECT_EQ(l.domain, c.domain) << c.name;
        EXPECT_EQ(l.use, c.use) << c.name;
        EXPECT_EQ(l.back_name, c.back) << c.name;
        EXPECT_EQ(l.back_domain, c.domain) << c.name;
    }
    // A known account under the wrong domain fails just like an unknown one: "nobody" belongs to
    // the computer, not to BUILTIN. A foreign system name gives a different error, since the
    // lookup never gets as far as the name.
    struct {
        const char *system;
        std::string name;
        DWORD err;
    } bad[] = {
        {nullptr, "trv-no-such-account", ERROR_NONE_MAPPED},
        {nullptr, "OTHERDOM\\nobody", ERROR_NONE_MAPPED},
        {nullptr, "BUILTIN\\nobody", ERROR_NONE_MAPPED},
        {nullptr, "", ERROR_NONE_MAPPED},
        {"\\\\ELSEWHERE", "nobody", RPC_S_SERVER_UNAVAILABLE},
    };
    for (auto &b : bad) {
        Looked l = look(b.system, b.name.c_str());
        EXPECT_FALSE(l.ok) << b.name;
        EXPECT_EQ(l.err, b.err) << b.name;
    }
    // The machine's own name after two backslashes counts as local, in contrast to the ELSEWHERE
    // row.
    EXPECT_TRUE(look(("\\\\" + me).c_str(), "nobody").ok);
}

TEST(SecurityNames, TooSmallBuffersReportTheSizesNeeded)
{
    BYTE sid[4];
    char dom[2];
    DWORD cb = sizeof sid, cch = sizeof dom;
    SID_NAME_USE use;
    EXPECT_FALSE(LookupAccountNameA(nullptr, "Administrators", sid, &cb, dom, &cch, &use));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    // S-1-5-32-544 has two sub-authorities: 8 bytes of header plus 2 times 4 makes 16.
    EXPECT_EQ(cb, 16u);
    EXPECT_EQ(cch, 8u); /* "BUILTIN" and the NUL */
    // Room for two characters and the NUL, so the call fails for an account name of three
    // characters or more.
    char name[3];
    DWORD n = sizeof name;
    EXPECT_FALSE(GetUserNameA(name, &n));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GT(n, 1u);
}

TEST(SecurityToken, TheProcessTokenCarriesTheProcessIdentityAndGroups)
{
    HANDLE t = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t));
    DWORD need = 0;
    // Sizing call: with no buffer it fails on purpose and leaves the byte count in need for the
    // real call below.
    EXPECT_FALSE(GetTokenInformation(t, TokenGroups, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    // Made of 64-bit words so that the pointers inside TOKEN_GROUPS are aligned. The division
    // rounds down and the added word makes up for it: 100 bytes give 13 words, or 104 bytes.
    std::vector<uint64_t> buf(need / 8 + 1);
    ASSERT_TRUE(GetTokenInformation(t, TokenGroups, buf.data(), need, &need));
    const TOKEN_GROUPS *tg = (const TOKEN_GROUPS *)buf.data();
    std::vector<std::string> sids;
    int logon = 0;
    for (DWORD i = 0; i < tg->GroupCount; i++) {
        // The full mask is compared because SE_GROUP_LOGON_ID has more than one bit set in the
        // Windows headers, and a partial match would not mark a logon SID.
        if ((tg->Groups[i].Attributes & SE_GROUP_LOGON_ID) == SE_GROUP_LOGON_ID) {
            logon++;
            // rfind with start position 0 can match only at the front, so this is a prefix test.
            // The numbers after the prefix are not checked.
            EXPECT_EQ(sid_text(tg->Groups[i].Sid).rfind("S-1-5-5-", 0), 0u);
            continue;
        }
        EXPECT_TRUE(tg->Groups[i].Attributes & SE_GROUP_ENABLED);
        sids.push_back(sid_text(tg->Groups[i].Sid));
    }
    EXPECT_EQ(logon, 1);
    // Mirrors the mapping of group ids, with gid 0 as the special case that becomes
    // Administrators.
    auto sid_of_gid = [](gid_t g) { return g == 0 ? std::string("S-1-5-32-544") : "S-1-22-2-" + std::to_string(g); };
    std::vector<gid_t> host(64);
    int n = getgroups((int)host.size(), host.data());
    ASSERT_GE(n, 0);
    host.resize((size_t)n);
    // POSIX leaves open whether getgroups includes the effective gid, so it is added by hand. A
    // duplicate does no harm, as each gid is merely searched for.
    host.push_back(getegid());
    for (gid_t g : host) EXPECT_NE(std::find(sids.begin(), sids.end(), sid_of_gid(g)), sids.end()) << g;
    EXPECT_NE(std::find(sids.begin(), sids.end(), "S-1-1-0"), sids.end());

    // The byte array gives room for the SID behind the structure, and the TOKEN_USER member gives
    // the buffer its alignment.
    union {
        TOKEN_USER u;
        BYTE b[128];
    } user;
    ASSERT_TRUE(GetTokenInformation(t, TokenUser, &user, sizeof user, &need));
    EXPECT_EQ(sid_text(user.u.User.Sid), geteuid() == 0 ? "S-1-5-18" : "S-1-22-1-" + std::to_string(geteuid()));
    /* Without TOKEN_ADJUST_PRIVILEGES the token cannot be adjusted. */
    TOKEN_PRIVILEGES tp{1, {{{20, 0}, SE_PRIVILEGE_ENABLED}}};
    EXPECT_FALSE(AdjustTokenPrivileges(t, FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    CloseHandle(t);
}

TEST(SecurityToken, PrivilegesAreUidZerosAndTheirChangesStick)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs uid 0";
    LUID debug;
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_DEBUG_NAME, &debug));
    // The test above uses the same number as a literal LUID when it builds its TOKEN_PRIVILEGES,
    // so the two must agree.
    EXPECT_EQ(debug.LowPart, 20u);
    LUID none;
    EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &none));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_SUCH_PRIVILEGE);

    HANDLE t = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &t));
    // Nothing is asserted about the state this first call saves, because the privilege may already
    // have been on. It only brings the token to a known state for the steps below.
    TOKEN_PRIVILEGES on{1, {{debug, SE_PRIVILEGE_ENABLED}}}, prev{};
    DWORD cb = sizeof prev;
    ASSERT_TRUE(AdjustTokenPrivileges(t, FALSE, &on, sizeof prev, &prev, &cb));
    // The return value alone is not enough: the call also returns TRUE when some privileges were
    // not assigned, and only the last error tells the two apart, as the end of this test shows.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    /* A second handle sees the change: there is one process token. */
    HANDLE t2 = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &t2));
    TOKEN_PRIVILEGES off{1, {{debug, 0}}};
    // The count is written by each call, so the capacity is set again before the next one.
    cb = sizeof prev;
    ASSERT_TRUE(AdjustTokenPrivileges(t2, FALSE, &off, sizeof prev, &prev, &cb));
    // prev lists only privileges whose state really changed. One entry with the enabled bit proves
    // that the change made through t is seen through t2.
    ASSERT_EQ(prev.PrivilegeCount, 1u);
    EXPECT_EQ(prev.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED, SE_PRIVILEGE_ENABLED);
    /* Disabling again changes nothing: no previous state to report. */
    cb = sizeof prev;
    ASSERT_TRUE(AdjustTokenPrivileges(t2, FALSE, &off, sizeof prev, &prev, &cb));
    EXPECT_EQ(prev.PrivilegeCount, 0u);
    CloseHandle(t);
    CloseHandle(t2);

    /* Another user's token holds no privileges. */
    HANDLE nt = nullptr;
    ASSERT_TRUE(LogonUserA("nobody", nullptr, "x", LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &nt));
    // Still TRUE although the user holds no such privilege; the outcome is in
    // ERROR_NOT_ALL_ASSIGNED.
    ASSERT_TRUE(AdjustTokenPrivileges(nt, FALSE, &on, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ALL_ASSIGNED);
    CloseHandle(nt);
}

TEST(SecurityToken, LogonAndImpersonationArePerThread)
{
    HANDLE tok = nullptr;
    EXPECT_FALSE(LogonUserA("trv-no-such-user", nullptr, "x", LOGON32_LOGON_NETWORK, 0, &tok));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_LOGON_FAILURE);
    EXPECT_FALSE(LogonUserA("nobody", "OTHERDOM", "x", LOGON32_LOGON_NETWORK, 0, &tok));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_LOGON_FAILURE);
    EXPECT_FALSE(LogonUserA("nobody", nullptr, nullptr, LOGON32_LOGON_NETWORK, 0, &tok));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_LOGON_FAILURE);
    // The refused logons above need no special rights and so run for every user; the skip comes
    // only where a logon has to succeed.
    if (geteuid() != 0) GTEST_SKIP() << "logging another user on needs uid 0";
    // The domain "." stands for the local machine, as a null domain does in the privileges test.
    ASSERT_TRUE(LogonUserA("nobody", ".", "x", LOGON32_LOGON_NETWORK, 0, &tok));

    HANDLE none = nullptr;
    // A thread has no token of its own until it impersonates, so failure is the normal state here;
    // the same call succeeds further down.
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &none));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_TOKEN);
    ASSERT_TRUE(ImpersonateLoggedOnUser(tok));
    char who[64];
    DWORD n = sizeof who;
    ASSERT_TRUE(GetUserNameA(who, &n));
    EXPECT_STREQ(who, "nobody");
    // Filled by a second thread that never impersonated. join() orders its write before the
    // comparison, and a failed call leaves the string empty, which the comparison reports.
    std::string other;
    std::thread([&] {
        char w[64];
        DWORD m = sizeof w;
        if (GetUserNameA(w, &m)) other = w;
    }).join();
    EXPECT_EQ(other, "SYSTEM");
    /* Membership follows the acting identity. */
    BYTE admins[SECURITY_MAX_SID_SIZE];
    char dom[32];
    DWORD cb = sizeof admins, cch = sizeof dom;
    SID_NAME_USE use;
    ASSERT_TRUE(LookupAccountNameA(nullptr, "Administrators", admins, &cb, dom, &cch, &use));
    // Starts as the opposite of the expected answer, so a call that returns success without
    // writing the result is noticed. The second check, after RevertToSelf, starts from FALSE for
    // the same effect.
    BOOL member = TRUE;
    // A null token asks about the identity the calling thread is acting under at that moment.
    ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
    EXPECT_FALSE(member);
    HANDLE th = nullptr;
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &th));
    CloseHandle(th);
    // Until this call the thread acts as nobody, so whatever needs uid 0 has to come after it.
    ASSERT_TRUE(RevertToSelf());
    ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
    EXPECT_TRUE(member);
    n = sizeof who;
    ASSERT_TRUE(GetUserNameA(who, &n));
    EXPECT_STREQ(who, "SYSTEM");
    CloseHandle(tok);
}

/* ---------- file access lists ---------- */

std::vector<BYTE> file_sd(const std::string &path, SECURITY_INFORMATION info)
{
    DWORD need = 0;
    // Sizing call that must fail; need then sets the exact size of the vector. Pointers later
    // taken out of the descriptor, such as the list and the owner, point into that vector, so it
    // has to outlive them.
    EXPECT_FALSE(GetFileSecurityA(path.c_str(), info, nullptr, 0, &need));
    std::vector<BYTE> sd(need);
    EXPECT_TRUE(GetFileSecurityA(path.c_str(), info, sd.data(), need, &need));
    return sd;
}

TEST(SecurityFiles, ModeBitsSurviveTheTripThroughAnAccessList)
{
    trvtest::TempDir d;
    std::string f = d.file("f");
    trvtest::write_file(f, "x");
    // Several modes give a later class more than an earlier one, such as 0470 and 0007. A list
    // that only granted rights would let the owner gain those of the group or of Everyone, so
    // these modes test that the classes stay apart.
    for (mode_t mode : {0644, 0750, 0470, 0007, 0777, 0000, 0705, 0051, 0600}) {
        ASSERT_EQ(chmod(f.c_str(), mode), 0);
        std::vector<BYTE> sd = file_sd(f, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION);
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted));
        ASSERT_TRUE(present);
        ASSERT_TRUE(IsValidAcl(dacl));
        // Clears the mode so that the bits found afterwards can only have come from the list, not
        // from the earlier chmod.
        ASSERT_EQ(chmod(f.c_str(), 0), 0);
        ASSERT_TRUE(SetFileSecurityA(f.c_str(), DACL_SECURITY_INFORMATION, sd.data())) << GetLastError();
        struct stat st;
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        // Only the nine permission bits take part; st_mode also carries the file type.
        EXPECT_EQ(st.st_mode & 0777, mode) << std::oct << mode;
        /* The owner may always read and change the list. */
        PSID owner = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorOwner(sd.data(), &owner, &defaulted));
        TRUSTEE_A tr;
        BuildTrusteeWithSidA(&tr, owner);
        ACCESS_MASK rights = 0;
        ASSERT_EQ(GetEffectiveRightsFromAclA(dacl, &tr, &rights), (DWORD)ERROR_SUCCESS);
        EXPECT_EQ(rights & (READ_CONTROL | WRITE_DAC), READ_CONTROL | WRITE_DAC);
        // For 0007 the owner must come out without read access, although Everyone is granted it by
        // the same list.
        EXPECT_EQ((rights & FILE_READ_DATA) != 0, (mode & 0400) != 0) << std::oct << mode;
        /* Everyone gets the bits of others. */
        char everyone[] = "Everyone";
        // The trustee keeps the pointer and takes a non-const string, hence a local array that
        // lives until the rights have been computed. With 0051 the others' digit is 1, so execute
        // is expected and write is not.
        BuildTrusteeWithNameA(&tr, everyone);
        ASSERT_EQ(GetEffectiveRightsFromAclA(dacl, &tr, &rights), (DWORD)ERROR_SUCCESS);
        EXPECT_EQ((rights & FILE_WRITE_DATA) != 0, (mode & 0002) != 0) << std::oct << mode;
        EXPECT_EQ((rights & FILE_EXECUTE) != 0, (mode & 0001) != 0) << std::oct << mode;
    }
}

/* The SID of an account name, exactly its length. */
std::vector<BYTE> sid_of(const char *name)
{
    // Allocated at the largest possible size and cut down afterwards: "Everyone" ends at 12 bytes
    // and "Administrators" at 16. The size sums in the list tests rely on that exact length.
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    char dom[64];
    DWORD cb = (DWORD)sid.size(), cch = sizeof dom;
    SID_NAME_USE use;
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(LookupAccountNameA(nullptr, name, sid.data(), &cb, dom, &cch, &use)) << name;
    sid.resize(GetLengthSid(sid.data()));
    return sid;
}

TEST(SecurityFiles, ListsTheModeBitsCannotExpressAreRefused)
{
    trvtest::TempDir d;
    std::string f = d.file("f");
    trvtest::write_file(f, "x");
    chmod(f.c_str(), 0640);
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct group *nogroup = getgrgid(nobody->pw_gid);
    ASSERT_NE(nogroup, nullptr);
    // A mode has one owner and one group, so a grant to some other user, or to two groups at once,
    // has no place in it.
    std::vector<std::vector<std::vector<BYTE>>> lists = {
        {sid_of("nobody")},                          /* a user who is not the owner */
        {sid_of(nogroup->gr_name), sid_of("Administrators")}, /* two groups */
    };
    // Run as uid 0, the new file belongs to root and nobody is surely a different user. In any
    // other run the tester might be nobody, and the first list would then be expressible.
    if (geteuid() != 0) lists.erase(lists.begin()); /* nobody could be the owner */
    for (auto &sids : lists) {
        BYTE acl_buf[256];
        PACL acl = (PACL)acl_buf;
        ASSERT_TRUE(InitializeAcl(acl, sizeof acl_buf, ACL_REVISION));
        for (auto &s : sids) ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ, s.data()));
        // This form of descriptor stores a pointer to the list, not a copy, so acl_buf must stay
        // alive until SetFileSecurityA has returned.
        SECURITY_DESCRIPTOR sd;
        ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
        ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
        EXPECT_FALSE(SetFileSecurityA(f.c_str(), DACL_SECURITY_INFORMATION, &sd));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
        struct stat st;
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << "a refused list changes nothing";
    }
    /* A list that is full refuses another entry. */
    BYTE small[sizeof(ACL) + 8 + 12];
    // The buffer holds the header plus one entry of 8 bytes and a 12-byte SID, exactly one entry
    // for Everyone; the second add finds no space.
    PACL acl = (PACL)small;
    ASSERT_TRUE(InitializeAcl(acl, sizeof small, ACL_REVISION));
    auto world = sid_of("Everyone");
    EXPECT_TRUE(AddAccessDeniedAce(acl, ACL_REVISION, GENERIC_ALL, world.data()));
    EXPECT_FALSE(AddAccessDeniedAce(acl, ACL_REVISION, GENERIC_ALL, world.data()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALLOTTED_SPACE_EXCEEDED);
    /* A corrupt entry size is caught, not followed. */
    ((ACE_HEADER *)(small + sizeof(ACL)))->AceSize = 200;
    // An entry claiming 200 bytes would reach far beyond the 28-byte list, so validation has to
    // compare each entry's size with the space left. GetEffectiveRightsFromAclA hands its error
    // back as the return value, not through GetLastError.
    EXPECT_FALSE(IsValidAcl(acl));
    TRUSTEE_A tr;
    BuildTrusteeWithSidA(&tr, world.data());
    ACCESS_MASK rights;
    EXPECT_EQ(GetEffectiveRightsFromAclA(acl, &tr, &rights), (DWORD)ERROR_INVALID_ACL);
}

TEST(SecurityLists, EntriesInsertedWithFlagsWherePlaced)
{
    auto world = sid_of("Everyone");
    auto admins = sid_of("Administrators");
    BYTE buf[256];
    PACL acl = (PACL)buf;
    ASSERT_TRUE(InitializeAcl(acl, sizeof buf, ACL_REVISION));
    // Masks 1 and 2 serve as labels that tell the two entries apart once they have been copied.
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 1, world.data()));
    ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE, 2, admins.data()));
    EXPECT_FALSE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0x20, 3, admins.data()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FLAGS);
    ACL_SIZE_INFORMATION info;
    ASSERT_TRUE(GetAclInformation(acl, &info, sizeof info, AclSizeInformation));
    // In numbers: 8 for the header, 8 + 12 for Everyone, 8 + 16 for Administrators, 52 in all,
    // which leaves 204 of the 256 bytes free. The refused third entry must not show in the count
    // or the size.
    DWORD used = (DWORD)(sizeof(ACL) + 8 + world.size() + 8 + admins.size());
    EXPECT_EQ(info.AceCount, 2u);
    EXPECT_EQ(info.AclBytesInUse, used);
    EXPECT_EQ(info.AclBytesFree, sizeof buf - used);

    /* The second entry copied to the front of another list, then the first
    ** after it: order and flags as placed. */
    BYTE buf2[sizeof(ACL) + 8 + 12 + 8 + 16];
    // Sized for exactly these two entries, so one more has to fail.
    PACL copy = (PACL)buf2;
    ASSERT_TRUE(InitializeAcl(copy, sizeof buf2, ACL_REVISION));
    void *first = nullptr, *second = nullptr;
    // GetAce returns pointers into acl, so that list must stay unchanged while its entries are
    // being copied.
    ASSERT_TRUE(GetAce(acl, 0, &first));
    ASSERT_TRUE(GetAce(acl, 1, &second));
    // Index MAXDWORD appends at the end, and index 0 below pushes the existing entry back; the
    // order therefore ends up reversed from that in acl.
    ASSERT_TRUE(AddAce(copy, ACL_REVISION, MAXDWORD, first, ((ACE_HEADER *)first)->AceSize));
    ASSERT_TRUE(AddAce(copy, ACL_REVISION, 0, second, ((ACE_HEADER *)second)->AceSize));
    ASSERT_TRUE(IsValidAcl(copy));
    void *p = nullptr;
    ASSERT_TRUE(GetAce(copy, 0, &p));
    EXPECT_EQ(((ACCESS_ALLOWED_ACE *)p)->Mask, 2u);
    EXPECT_EQ(((ACE_HEADER *)p)->AceFlags, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE);
    ASSERT_TRUE(GetAce(copy, 1, &p));
    EXPECT_EQ(((ACCESS_ALLOWED_ACE *)p)->Mask, 1u);
    /* No room left; a cut entry is refused. */
    EXPECT_FALSE(AddAce(copy, ACL_REVISION, MAXDWORD, first, ((ACE_HEADER *)first)->AceSize));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    // Emptying the list first rules out lack of room, so the next refusals come from the
    // arguments: a length 4 bytes short of the entry's own size, then an index past the end of an
    // empty list.
    ASSERT_TRUE(InitializeAcl(copy, sizeof buf2, ACL_REVISION));
    EXPECT_FALSE(AddAce(copy, ACL_REVISION, MAXDWORD, first, ((ACE_HEADER *)first)->AceSize - 4));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(AddAce(copy, ACL_REVISION, 1, first, ((ACE_HEADER *)first)->AceSize));
    EXPECT_EQ(copy->AceCount, 0);
}

/* ---------- network management ---------- */

std::vector<std::string> wide_names(LPBYTE buf, DWORD n, size_t stride, size_t off)
{
    // Walks n records of stride bytes, each with a wide-string pointer at offset off, and copies
    // the strings out so the caller may free the buffer. Each character is narrowed by a plain
    // cast, so only ASCII names come through intact.
    std::vector<std::string> out;
    for (DWORD i = 0; i < n; i++) {
        LPWSTR w;
        memcpy(&w, buf + i * stride + off, sizeof w);
        std::string s;
        for (; *w; w++) s.push_back((char)*w);
        out.push_back(s);
    }
    return out;
}

TEST(NetApi, ThisMachineIsAServerWithoutADomain)
{
    LPBYTE buf = nullptr;
    ASSERT_EQ(NetServerGetInfo(nullptr, 101, &buf), (DWORD)NERR_Success);
    auto *info = (SERVER_INFO_101 *)buf;
    EXPECT_EQ(info->sv101_platform_id, (DWORD)PLATFORM_ID_NT);
    EXPECT_EQ(info->sv101_type & (SV_TYPE_DOMAIN_CTRL | SV_TYPE_DOMAIN_BAKCTRL), 0u);
    // A single record needs no step to the next, hence stride 0; the offset alone selects the name
    // field.
    EXPECT_EQ(wide_names(buf, 1, 0, offsetof(SERVER_INFO_101, sv101_name))[0], computer());
    // The call allocates the buffer and the caller releases it, after everything needed has been
    // copied out.
    NetApiBufferFree(buf);
    const WCHAR dom[] = u"SOMEDOM";
    EXPECT_EQ(NetGetAnyDCName(nullptr, dom, &buf), (DWORD)NERR_DCNotFound);
    const WCHAR far[] = u"\\\\FARAWAY";
    // A foreign server is refused here with a network-path error, while LookupAccountNameA reports
    // an unavailable RPC server for the same situation.
    EXPECT_EQ(NetServerGetInfo(far, 101, &buf), (DWORD)ERROR_BAD_NETPATH);
    EXPECT_EQ(NetServerGetInfo(nullptr, 7, &buf), (DWORD)ERROR_INVALID_LEVEL);
}

TEST(NetApi, GroupsAndMembersComeFromTheGroupDatabase)
{
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct group *ng = getgrgid(nobody->pw_gid);
    ASSERT_NE(ng, nullptr);
    std::string gname = ng->gr_name;
    std::u16string wg(gname.begin(), gname.end());

    LPBYTE buf = nullptr;
    DWORD n = 0, total = 0;
    ASSERT_EQ(NetUserGetLocalGroups(nullptr, u"nobody", 0, 0, &buf, MAX_PREFERRED_LENGTH, &n, &total),
              (DWORD)NERR_Success);
    auto groups = wide_names(buf, n, sizeof(LOCALGROUP_USERS_INFO_0), 0);
    NetApiBufferFree(buf);
    // Fatal because the next line reads element 0, which is expected to be the user's primary
    // group.
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups[0], gname);
    // With no limit on the length, the entries returned must equal the total available.
    EXPECT_EQ(n, total);
    EXPECT_EQ(NetUserGetGroups(nullptr, u"trv-no-such-user", 0, &buf, MAX_PREFERRED_LENGTH, &n, &total),
              (DWORD)NERR_UserNotFound);

    ASSERT_EQ(NetLocalGroupGetMembers(nullptr, (LPCWSTR)wg.c_str(), 1, &buf, MAX_PREFERRED_LENGTH, &n,
                                      &total, nullptr),
              (DWORD)NERR_Success);
    auto members = wide_names(buf, n, sizeof(LOCALGROUP_MEMBERS_INFO_1), offsetof(LOCALGROUP_MEMBERS_INFO_1, lgrmi1_name));
    bool found = false;
    for (DWORD i = 0; i < n; i++) {
        // The cast binds before the addition, so i counts whole records and stays in step with
        // members[i].
        auto *m = (LOCALGROUP_MEMBERS_INFO_1 *)buf + i;
        if (members[i] == "nobody") {
            found = true;
            EXPECT_EQ(sid_text(m->lgrmi1_sid), "S-1-22-1-" + std::to_string(nobody->pw_uid));
            EXPECT_EQ(m->lgrmi1_sidusage, SidTypeUser);
        }
    }
    // Freed only after the loop, since the SID pointers in the records are followed there.
    NetApiBufferFree(buf);
    EXPECT_TRUE(found);
    // The local-group and global-group calls report an unknown name with different codes, so both
    // are checked.
    EXPECT_EQ(NetLocalGroupGetMembers(nullptr, u"trv-no-such-group", 1, &buf, MAX_PREFERRED_LENGTH, &n,
                                      &total, nullptr),
              (DWORD)ERROR_NO_SUCH_ALIAS);
    EXPECT_EQ(NetGroupGetUsers(nullptr, u"trv-no-such-group", 0, &buf, MAX_PREFERRED_LENGTH, &n, &total,
                               nullptr),
              (DWORD)NERR_GroupNotFound);
}

TEST(NetApi, ASmallPreferredLengthReturnsTheListInPieces)
{
    /* gid 0's users: root at least; take the group with the most users. */
    std::string best;
    // Counts the listed members plus the users whose primary group it is; someone in both is
    // counted twice, so the number serves for choosing a group and is not compared with the call's
    // total.
    size_t most = 0;
    setgrent();
    while (struct group *g = getgrent()) {
        size_t count = 0;
        for (char **m = g->gr_mem; m && *m; m++) count++;
        // The user database is read from the start for each group, so it is rewound every time.
        setpwent();
        while (struct passwd *p = getpwent()) count += p->pw_gid == g->gr_gid;
        endpwent();
        if (count > most) {
            most = count;
            // Copied because the next getgrent call may reuse the storage behind g.
            best = g->gr_name;
        }
    }
    endgrent();
    if (most < 2) GTEST_SKIP() << "no group with two users here";
    std::u16string wg(best.begin(), best.end());
    std::vector<std::string> all, pieces;
    LPBYTE buf = nullptr;
    DWORD n = 0, total = 0;
    ASSERT_EQ(NetGroupGetUsers(nullptr, (LPCWSTR)wg.c_str(), 0, &buf, MAX_PREFERRED_LENGTH, &n, &total, nullptr),
              (DWORD)NERR_Success);
    all = wide_names(buf, n, sizeof(GROUP_USERS_INFO_0), 0);
    NetApiBufferFree(buf);
    // Zero means start at the beginning. The call stores its position here, and the same variable
    // must be passed back unchanged to continue.
    DWORD_PTR resume = 0;
    // Caps the loop, so a position that never advances ends in a failed comparison instead of a
    // hang.
    int calls = 0;
    NET_API_STATUS st;
    do {
        // A preferred length of 1 byte is below the size of any record, yet each call must still
        // deliver one entry, or no progress would be possible. Three users take three calls: two
        // with ERROR_MORE_DATA, then one with NERR_Success.
        st = NetGroupGetUsers(nullptr, (LPCWSTR)wg.c_str(), 0, &buf, 1, &n, &total, &resume);
        ASSERT_TRUE(st == NERR_Success || st == ERROR_MORE_DATA);
        EXPECT_EQ(n, 1u);
        auto got = wide_names(buf, n, sizeof(GROUP_USERS_INFO_0), 0);
        pieces.insert(pieces.end(), got.begin(), got.end());
        NetApiBufferFree(buf);
    } while (st == ERROR_MORE_DATA && ++calls < 1000);
    // Equality covers order as well, so no user may be skipped, repeated or moved between calls.
    EXPECT_EQ(pieces, all);
    EXPECT_EQ(resume, 0u);
}

} // namespace
