/* Tests of the user records and of the current-user login with the
** security layer started: a login without a user (kind 0, or kind 1 with
** no user name) resolves with the process user's name and kind 17. The
** security layer keeps process-wide state, so each case runs in a child
** process over a registry of its own. */
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

/* The name the system gives the process user, from the host's own view
** read before the security layer's header takes the names: uid 0 is
** LocalSystem, whose account name is SYSTEM. */
static std::string host_user()
{
    if (::geteuid() == 0) return "SYSTEM";
    struct passwd *pw = getpwuid(::geteuid());
    return pw != nullptr ? pw->pw_name : "";
}

#include "asf/ns/ns_server.h"
#include "oslib/nt_security.h"
#include "platform/windows.h"
#include "sqlclient/core/rt_thread.h"
#include "testsupport/trv_test.h"

namespace {

using trvtest::EnvVar;

const char *kServer = "trv_ns_sec";

void make_key(const std::string &path)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

void set_sz(const std::string &path, const char *name, const std::string &value)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueExA(k, name, 0, REG_SZ, (const BYTE *)value.c_str(), (DWORD)value.size() + 1),
        ERROR_SUCCESS);
    RegCloseKey(k);
}

void set_dword(const std::string &path, const char *name, DWORD v)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, name, 0, REG_DWORD, (const BYTE *)&v, sizeof v), ERROR_SUCCESS);
    RegCloseKey(k);
}

/* The resolve of "@srv" with login kind and user: "kind user password"
** of its one entry, or "error CODE". */
std::string resolve_login(int32_t kind, char *user, char *password)
{
    LoginRequest req{kind, user, password, 0, nullptr};
    ConnectTarget t{NS_TARGET_TEXT, "@srv"};
    AsfStatus st;
    memset(&st, 0, sizeof st);
    ServerList *list = nullptr;
    uint32_t flags = 0;
    if (ns_resolve(&st, 0, &req, &t, &list, nullptr, &flags) != 0)
        return "error " + std::to_string(st.asfcode);
    const ServerEntry &e = list->entries[0];
    std::string out = std::to_string(e.login_kind) + " " + (e.user ? e.user : "(null)") + " " +
                      (e.password ? e.password : "(null)");
    asf_server_list_free(nullptr, list);
    return out;
}

class NsUser : public ::testing::Test {
  protected:
    trvtest::TempDir dir;
    EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    EnvVar server{"VIZURURISERVER", kServer};

    void SetUp() override
    {
        /* The server's keys the security layer reads. */
        char computer[64];
        DWORD n = sizeof computer;
        ASSERT_TRUE(GetComputerNameA(computer, &n));
        std::string base = std::string("SOFTWARE\\Vizururi\\Tarrow\\") + kServer;
        make_key(base + "\\Environment");
        set_dword(base + "\\Security\\Users", "UIDSeed", 1000);
        make_key(base + "\\Security\\Users\\Usernames");
        set_sz(base + "\\Security\\QVDBSA Group", "Name", "trv_no_such_group");
        set_sz(base + "\\Security\\QVDBSA Group", "Domain", computer);
        set_sz(base + "\\Security\\QVDBSSO Group", "Name", "trv_no_such_group");
        set_sz(base + "\\Security\\QVAAO Group", "Name", "trv_no_such_group");
        set_sz(base + "\\Security\\QVUSERS Group", "Name", "users");
        /* One entry whose host has no netrc data: the login is the caller's. */
        SqlhostsRecord r;
        memset(&r, 0, sizeof r);
        r.stamp = SQLHOSTS_RECORD_STAMP;
        strcpy(r.server, "srv");
        strcpy(r.host, "h");
        strcpy(r.service, "1526");
        strcpy(r.protocol, "trsoctcp");
        ASSERT_EQ(QrvnRegSqlHostsEx2(nullptr, REG_MODE_WRITE, REG_ID_SQLHOSTS, 1, &r), 0);
    }
};

} // namespace

/* Before the security layer starts there is no current user (-25590);
** afterwards kind 0 and kind 1 without a user take the process user's name
** with kind 17 and no password; a user and password given stay kind 1. */
TEST_F(NsUser, LoginWithoutAUserIsTheCurrentUser)
{
    std::string me = host_user();
    ASSERT_FALSE(me.empty());
    auto r = trvtest::run_in_child([] {
        if (rt_thread_state() == nullptr) return 90;
        char u[] = "cu", p[] = "cp";
        printf("before: %s\n", resolve_login(NS_LOGIN_NONE, nullptr, nullptr).c_str());
        int32_t rc = security_init();
        if (rc != 0) {
            printf("init=%d\n", (int)rc);
            return 91;
        }
        printf("kind0: %s\n", resolve_login(NS_LOGIN_NONE, nullptr, nullptr).c_str());
        printf("kind1-nouser: %s\n", resolve_login(NS_LOGIN_USER, nullptr, p).c_str());
        char empty[] = "";
        printf("kind1-empty: %s\n", resolve_login(NS_LOGIN_USER, empty, p).c_str());
        printf("kind1: %s\n", resolve_login(NS_LOGIN_USER, u, p).c_str());
        char name[256];
        printf("current: %d %s\n", (int)asf_current_user(name, sizeof name), name);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "before: error " + std::to_string(NS_ERR_NO_USER) + "\n" + "kind0: 17 " + me +
                         " (null)\n" + "kind1-nouser: 17 " + me + " (null)\n" + "kind1-empty: 17 " +
                         me + " (null)\n" + "kind1: 1 cu cp\n" + "current: 0 " + me + "\n");
}

/* The user records: by uid, by name, refreshed from a name, and unknown
** ids and names. */
TEST_F(NsUser, UserRecords)
{
    std::string me = host_user();
    ASSERT_FALSE(me.empty());
    auto r = trvtest::run_in_child([] {
        if (security_init() != 0) return 91;
        UserRecord u, v, w;
        memset(&u, 0, sizeof u);
        int32_t uid = getuid();
        if (ns_user_by_uid(uid, &u) != 0 || u.uid != uid) return 1;
        if (ns_user_by_uid_r(uid, &v) != 0 || strcmp(v.name, u.name) != 0) return 2;
        if (ns_user_by_name(u.name, &v) != 0 || v.uid != uid) return 3;
        memset(&w, 0x5a, sizeof w);
        memcpy(w.name, u.name, sizeof w.name);
        if (ns_user_refresh(&w) != 0 || w.uid != uid || strcmp(w.shell, u.shell) != 0) return 4;
        if (ns_user_exists(u.name, &v) != 0) return 5;
        if (ns_user_exists("trv-no-such-user", &v) != -1) return 6;
        if (ns_user_by_uid(-1, &v) != -1 || ns_user_by_uid(65536, &v) != -1) return 7;
        if (ns_user_by_uid(4321, &v) != -1) return 8; /* never handed out */
        printf("%s\n", u.name);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, me + "\n");
}
