/*
** Tests of the security layer: set-up, uids kept in the registry across
** processes, the user table, logon and acting as another user, the
** administrator check under other identities (child processes started
** under setpriv), groups and file access lists. Each case seeds its own
** registry under a private state root and runs the layer in a child
** process, because the layer keeps process-wide state.
*/
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

/* The host's identity, read before the layer's macros take the names. */
static uid_t host_euid() { return ::geteuid(); }

#include "oslib/nt_admin.h"
#include "oslib/nt_api.h"
#include "oslib/nt_security.h"
#include "oslib/os_const.h"
#include "platform/windows.h"
#include "testsupport/trv_test.h"

namespace {

const char *kServer = "trv_sec_srv";
const std::string kBase = std::string("SOFTWARE\\Vizururi\\Tarrow\\") + kServer;

std::string computer_name()
{
    char buf[64];
    DWORD n = sizeof buf;
    return GetComputerNameA(buf, &n) ? std::string(buf) : std::string();
}

/* ---------- registry helpers (HKEY_LOCAL_MACHINE) ---------- */

HKEY create_key(const std::string &path)
{
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS)
        << path;
    return k;
}

void set_sz(const std::string &path, const char *name, const std::string &value)
{
    HKEY k = create_key(path);
    EXPECT_EQ(RegSetValueExA(k, name, 0, REG_SZ, (const BYTE *)value.c_str(), (DWORD)value.size() + 1),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

void set_dword(const std::string &path, const char *name, DWORD v)
{
    HKEY k = create_key(path);
    EXPECT_EQ(RegSetValueExA(k, name, 0, REG_DWORD, (const BYTE *)&v, sizeof v), ERROR_SUCCESS);
    RegCloseKey(k);
}

void delete_value(const std::string &path, const char *name)
{
    HKEY k = create_key(path);
    RegDeleteValueA(k, name);
    RegCloseKey(k);
}

bool get_dword(const std::string &path, const char *name, DWORD *v)
{
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    DWORD type = 0, cb = sizeof *v;
    LONG rc = RegQueryValueExA(k, name, nullptr, &type, (LPBYTE)v, &cb);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS && type == REG_DWORD;
}

bool get_sz(const std::string &path, const char *name, std::string *v)
{
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    char buf[512];
    DWORD type = 0, cb = sizeof buf;
    LONG rc = RegQueryValueExA(k, name, nullptr, &type, (LPBYTE)buf, &cb);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
    *v = buf;
    return true;
}

const std::string kUsers = kBase + "\\Security\\Users";
const std::string kUsernames = kUsers + "\\Usernames";

/* A host group other than gid 0 and the child identity's 65534 of which
** neither root nor nobody is a member, and which no user's name hides (a
** name that is both names the user): the test's DBSA group. */
std::string pick_group(gid_t *gid_out)
{
    std::string found;
    setgrent();
    while (struct group *g = getgrent()) {
        if (g->gr_gid == 0 || g->gr_gid == 65534) continue;
        bool listed = false;
        for (char **m = g->gr_mem; m && *m; m++) listed = listed || !strcmp(*m, "root") || !strcmp(*m, "nobody");
        struct passwd *pw = getpwnam("nobody");
        if (listed || (pw && pw->pw_gid == g->gr_gid) || getpwnam(g->gr_name) != nullptr) continue;
        found = g->gr_name;
        *gid_out = g->gr_gid;
        break;
    }
    endgrent();
    return found;
}

using trvtest::EnvVar;

/* A private state root (readable by any uid, for the setpriv children) with
** the server's keys seeded. */
class SecRegistry : public ::testing::Test {
  protected:
    void SetUp() override
    {
        root_ = dir_.file("platform");
        chmod(dir_.path().c_str(), 0755);
        root_env_ = std::make_unique<EnvVar>("TRV_PLATFORM_ROOT", root_.c_str());
        server_env_ = std::make_unique<EnvVar>("VIZURURISERVER", kServer);
        computer_ = computer_name();
        ASSERT_FALSE(computer_.empty());
        group_ = pick_group(&group_gid_);
        RegCloseKey(create_key(kBase + "\\Environment"));
        RegCloseKey(create_key(kUsernames));
        set_dword(kUsers, "UIDSeed", 1000);
        set_sz(kBase + "\\Security\\QVDBSA Group", "Name", group_.empty() ? "nogroup" : group_);
        set_sz(kBase + "\\Security\\QVDBSA Group", "Domain", computer_);
        set_sz(kBase + "\\Security\\QVDBSSO Group", "Name", "sso_group");
        set_sz(kBase + "\\Security\\QVAAO Group", "Name", "nogroup");
        set_sz(kBase + "\\Security\\QVUSERS Group", "Name", "users");
    }

    /* Runs fn in a child after security_init; the child prints "init=N" and
    ** exits with fn's result (99 when set-up failed). */
    trvtest::ChildResult in_layer(const std::function<int()> &fn)
    {
        return trvtest::run_in_child([&] {
            int32_t rc = security_init();
            if (rc != 0) {
                printf("init=%d\n", (int)rc);
                return 99;
            }
            return fn();
        });
    }

    trvtest::TempDir dir_;
    std::string root_, computer_, group_;
    gid_t group_gid_ = 0;
    std::unique_ptr<EnvVar> root_env_, server_env_;
};

bool running_as_root() { return host_euid() == 0; }

/* ---------- set-up ---------- */

TEST_F(SecRegistry, InitNeedsAServerNameOfAtMost128Characters)
{
    struct {
        const char *value;
        int32_t result;
        bool message;
    } cases[] = {
        {nullptr, 1, false},
        {"", 1, false},
        {"x", ERROR_FILE_NOT_FOUND, false}, /* passes step 1, has no keys */
    };
    for (auto &c : cases) {
        EnvVar v("VIZURURISERVER", c.value);
        auto r = trvtest::run_in_child([] { return (int)security_init(); });
        EXPECT_EQ(r.status, c.result) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(r.err, "");
    }
    std::string s128(128, 's'), s129(129, 's');
    {
        EnvVar v("VIZURURISERVER", s128.c_str());
        auto r = trvtest::run_in_child([] { return (int)security_init(); });
        EXPECT_EQ(r.status, ERROR_FILE_NOT_FOUND); /* accepted, then no Environment key */
        EXPECT_EQ(r.err, "");
    }
    {
        EnvVar v("VIZURURISERVER", s129.c_str());
        auto r = trvtest::run_in_child([] { return (int)security_init(); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Environment variable VIZURURISERVER is too long (maximum is 128 characters).\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(SecRegistry, InitReportsTheFirstMissingPieceAndAnUnreachableRegistryMachine)
{
    /* A missing group key: the registry error. */
    {
        HKEY k = create_key(kBase + "\\Security");
        RegDeleteKeyA(k, "QVAAO Group");
        RegCloseKey(k);
        auto r = trvtest::run_in_child([] { return (int)security_init(); });
        EXPECT_EQ(r.status, ERROR_FILE_NOT_FOUND);
        set_sz(kBase + "\\Security\\QVAAO Group", "Name", "nogroup");
    }
    /* REGMACHINE naming another machine: that machine cannot be reached. */
    set_sz(kBase + "\\Environment", "REGMACHINE", "\\\\ELSEWHERE");
    auto r = trvtest::run_in_child([] { return (int)security_init(); });
    EXPECT_EQ(r.status, ERROR_BAD_NETPATH);
    /* Naming this machine, in another case, connects to nothing. */
    std::string self = "\\\\" + computer_;
    for (auto &c : self) c = (char)tolower((unsigned char)c);
    set_sz(kBase + "\\Environment", "REGMACHINE", self);
    r = in_layer([] { return 0; });
    EXPECT_EQ(r.status, 0) << r.out;
    /* A DBSA domain that is not this machine needs a domain controller;
    ** there is none to find here, unless the installation names one. */
    delete_value(kBase + "\\Environment", "REGMACHINE");
    set_sz(kBase + "\\Security\\QVDBSA Group", "Domain", "ELSEDOM");
    r = trvtest::run_in_child([] { return (int)security_init(); });
    EXPECT_EQ(r.status, 2453 & 0xFF) << "NERR_DCNotFound, as an exit code";
    set_sz(kBase + "\\Environment", "Domain Authentication Server", "\\\\DC1");
    r = in_layer([] { return 0; });
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(SecRegistry, UidsAreStableAcrossProcessesAndTheSeedMovesOnce)
{
    auto first = in_layer([] {
        printf("uid=%d euid=%d gid=%d\n", (int)getuid(), (int)geteuid(), (int)getgid());
        return 0;
    });
    ASSERT_EQ(first.status, 0) << first.out;
    auto second = in_layer([] {
        printf("uid=%d euid=%d gid=%d\n", (int)getuid(), (int)geteuid(), (int)getgid());
        return 0;
    });
    EXPECT_EQ(first.out, "uid=1001 euid=1001 gid=0\n");
    EXPECT_EQ(second.out, first.out);
    DWORD seed = 0, uid = 0;
    EXPECT_TRUE(get_dword(kUsers, "UIDSeed", &seed));
    EXPECT_EQ(seed, 1001u);
    /* Both directions of the map are written. */
    char name[256];
    DWORD n = sizeof name;
    ASSERT_TRUE(GetUserNameA(name, &n));
    std::string account = running_as_root() ? "NT AUTHORITY\\SYSTEM" : computer_ + "\\" + name;
    EXPECT_TRUE(get_dword(kUsernames, account.c_str(), &uid));
    EXPECT_EQ(uid, 1001u);
    std::string back;
    EXPECT_TRUE(get_sz(kUsernames, "UID1001", &back));
    EXPECT_EQ(back, account);
    /* No lock is left behind. */
    HKEY k;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kUsers + "\\Lock").c_str(), 0, KEY_READ, &k),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(SecRegistry, ProcessesAllocatingAtOnceGetDifferentUidsAndOneUidPerAccount)
{
    const int kProcs = 3, kEach = 4;
    /* The children block reading a pipe until the parent closes its end,
    ** so that all of them start at once. */
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; p++) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char b;
            while (read(go[0], &b, 1) < 0 && errno == EINTR) {
            }
            if (security_init() != 0) _exit(90);
            std::string out;
            for (int i = 0; i <= kEach; i++) {
                /* Every process also registers one account that all share. */
                std::string user = i == kEach ? std::string("shared") : "u" + std::to_string(p) + "_" + std::to_string(i);
                nt_user_t *rec = nullptr;
                int32_t rc = user_register(user.c_str(), "TESTDOM", &rec);
                if (rc != 0) _exit(91);
                out += user + "=" + std::to_string(rec->uid) + "\n";
            }
            FILE *f = fopen((dir_.file("out") + std::to_string(p)).c_str(), "w");
            if (f == nullptr) _exit(92);
            fputs(out.c_str(), f);
            fclose(f);
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    for (pid_t pid : pids) {
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    }
    std::map<std::string, std::set<int>> uids_of;
    std::set<int> all;
    for (int p = 0; p < kProcs; p++) {
        std::istringstream in(trvtest::read_file(dir_.file("out") + std::to_string(p)));
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            int uid = std::stoi(line.substr(eq + 1));
            uids_of[line.substr(0, eq)].insert(uid);
            all.insert(uid);
        }
    }
    ASSERT_EQ(uids_of.size(), (size_t)(kProcs * kEach + 1));
    for (auto &[user, uids] : uids_of) EXPECT_EQ(uids.size(), 1u) << user << " got more than one uid";
    EXPECT_EQ(all.size(), uids_of.size()) << "two accounts share a uid";
    /* The seed moved once per account, the process user included. */
    DWORD seed = 0;
    EXPECT_TRUE(get_dword(kUsers, "UIDSeed", &seed));
    EXPECT_EQ(seed, 1000u + (DWORD)uids_of.size() + 1);
    for (auto &[user, uids] : uids_of) {
        std::string back;
        EXPECT_TRUE(get_sz(kUsernames, ("UID" + std::to_string(*uids.begin())).c_str(), &back));
        EXPECT_EQ(back, "TESTDOM\\" + user);
    }
}

TEST_F(SecRegistry, RegisterChecksLengthsCountsReferencesAndReleases)
{
    auto r = in_layer([] {
        std::string dom(40, 'd');
        std::string user42(42, 'u'), user43(43, 'u');
        nt_user_t *a = nullptr, *b = nullptr;
        if (user_register(user42.c_str(), dom.c_str(), &a) != 0) return 1;      /* 82 together */
        if (user_register(user43.c_str(), dom.c_str(), &b) != NTSEC_BAD_NAME) return 2;
        if (user_register(nullptr, dom.c_str(), &b) != NTSEC_BAD_NAME) return 3;
        if (user_register(user42.c_str(), dom.c_str(), &b) != 0 || b != a || a->refs != 2) return 4;
        uint16_t uid = a->uid;
        if (nt_user_release(uid) != 0 || a->refs != 1) return 5;
        if (nt_getpwuid(uid) == nullptr) return 6;
        if (nt_user_release(uid) != 0) return 7;
        if (nt_user_release(uid) != NTSEC_NO_USER) return 8;
        /* Gone from the table, still known to the registry. */
        nt_pwent_t *pw = nt_getpwuid(uid);
        if (pw == nullptr || std::string(pw->pw_name) != user42 || pw->pw_uid != uid) return 9;
        if (std::string(pw->pw_shell) != "cmd.exe" || std::string(pw->pw_passwd) != " ") return 10;
        /* The process user's record stays whatever the count. */
        uint16_t me = getuid();
        if (nt_user_release(me) != 0 || nt_user_release(me) != 0 || nt_getpwuid(me) == nullptr) return 11;
        if (nt_getpwuid(4242) != nullptr) return 12;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(SecRegistry, SeedAtTheEndOrMissingGivesNoUidAndWritesNothing)
{
    for (bool missing : {false, true}) {
        if (missing)
            delete_value(kUsers, "UIDSeed");
        else
            set_dword(kUsers, "UIDSeed", 65535);
        /* Register the process user beforehand so that set-up needs no seed. */
        char name[256];
        DWORD n = sizeof name;
        ASSERT_TRUE(GetUserNameA(name, &n));
        std::string me = running_as_root() ? "NT AUTHORITY\\SYSTEM" : computer_ + "\\" + name;
        set_dword(kUsernames, me.c_str(), 500);
        set_sz(kUsernames, "UID500", me);
        auto r = in_layer([] {
            nt_user_t *u = nullptr;
            return user_register("newcomer", "TESTDOM", &u) == NTSEC_NO_UID ? 0 : 1;
        });
        EXPECT_EQ(r.status, 0) << r.out;
        DWORD v = 0;
        EXPECT_FALSE(get_dword(kUsernames, "TESTDOM\\newcomer", &v));
        if (!missing) {
            EXPECT_TRUE(get_dword(kUsers, "UIDSeed", &v));
            EXPECT_EQ(v, 65535u);
        }
    }
}

TEST_F(SecRegistry, AHeldRegistryLockFailsAllocationAfterAboutFiveSeconds)
{
    auto r = in_layer([] {
        /* Another process holds the lock (a volatile key left in place). */
        HKEY lock;
        DWORD disp = 0;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kUsers + "\\Lock").c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &lock, &disp) != ERROR_SUCCESS)
            return 1;
        RegCloseKey(lock);
        nt_user_t *u = nullptr;
        time_t t0 = time(nullptr);
        int32_t rc = user_register("waiter", "TESTDOM", &u);
        time_t waited = time(nullptr) - t0;
        printf("rc=%d waited=%d\n", (int)rc, (int)waited);
        return rc == NTSEC_REG_LOCK && waited >= 4 ? 0 : 2;
    });
    EXPECT_EQ(r.status, 0) << r.out;
}

/* ---------- logon, acting as another user, names ---------- */

TEST_F(SecRegistry, LogonActsAsTheUserAndRevertsToTheProcessUser)
{
    if (!running_as_root()) GTEST_SKIP() << "logging another user on needs uid 0 here";
    auto r = in_layer([] {
        char name[80] = "\\\\nobody";
        uint16_t uid = 7;
        int32_t rc = nt_logon_user(name, nullptr, "any", &uid, 1);
        if (rc != 0) return printf("logon %d\n", (int)rc), 1;
        if (strcmp(name, "nobody") != 0 || uid == 7 || uid == getuid()) return 2;
        if (seteuid(uid) != 0 || geteuid() != uid || getuid() == uid) return 3;
        char who[64];
        DWORD n = sizeof who;
        if (!GetUserNameA(who, &n) || strcmp(who, "nobody") != 0) return 4;
        std::string acct = nt_current_account();
        if (acct.find("\\nobody") == std::string::npos) return 5;
        if (seteuid(uid) != 0) return 6; /* already: nothing to do */
        if (seteuid(getuid()) != 0 || geteuid() != getuid()) return 7;
        n = sizeof who;
        if (!GetUserNameA(who, &n) || strcmp(who, "SYSTEM") != 0) return 8;
        errno = 0;
        if (seteuid(4321) != -1 || errno != OS_EINVAL) return 9;
        /* A second logon of the same user shares the record. */
        char again[80] = "nobody";
        uint16_t uid2 = 0;
        if (nt_logon_user(again, nullptr, "x", &uid2, 1) != 0 || uid2 != uid) return 10;
        /* The reset brings the process user back and empties the buffer. */
        if (seteuid(uid) != 0 || nt_reset_current_user() != 0 || geteuid() != getuid()) return 11;
        nt_pwent_t *pw = nt_getpwuid(uid);
        if (pw == nullptr || strcmp(pw->pw_name, "nobody") != 0) return 12;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(SecRegistry, LogonRefusalsSetUidOneAndNameLimitsLeaveItAlone)
{
    auto r = in_layer([] {
        uint16_t uid = 7;
        char name[200] = "no-such-user-here";
        if (nt_logon_user(name, nullptr, "pw", &uid, 1) != ERROR_LOGON_FAILURE || uid != 1) return 1;
        uid = 7;
        strcpy(name, "nobody");
        if (nt_logon_user(name, nullptr, nullptr, &uid, 1) != ERROR_INVALID_PASSWORD || uid != 1) return 2;
        uid = 7;
        std::string long_user(66, 'n');
        strcpy(name, long_user.c_str());
        if (nt_logon_user(name, nullptr, "pw", &uid, 1) != NTSEC_BAD_NAME || uid != 7) return 3;
        strcpy(name, "nobody");
        if (nt_logon_user(name, "seventeen-chars-x", "pw", &uid, 0) != NTSEC_BAD_NAME || uid != 7) return 4;
        std::string acct = "D\\" + std::string(82, 'a'); /* 84 in all */
        strcpy(name, acct.c_str());
        if (nt_logon_user(name, nullptr, "pw", &uid, 0) != NTSEC_BAD_NAME || uid != 7) return 5;
        /* Without logging on, the user is only registered; acting as it
        ** then fails with the Win32 error of the missing token. */
        strcpy(name, "\\DOMX\\someone");
        if (nt_logon_user(name, nullptr, nullptr, &uid, 0) != 0 || strcmp(name, "someone") != 0) return 6;
        errno = 0;
        if (seteuid(uid) != -1 || errno != ERROR_INVALID_HANDLE) return 7;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(SecRegistry, GetpwnamGivesExistingAccountsUidsAndForgetsVanishedOnes)
{
    std::string ghost = computer_ + "\\trv-no-such-user";
    set_dword(kUsernames, ghost.c_str(), 3000);
    set_sz(kUsernames, "UID3000", ghost);
    set_sz(kUsernames, "UID3001", "plainname");
    auto r = in_layer([this, ghost] {
        nt_pwent_t *pw = nt_getpwnam("nobody");
        if (pw == nullptr || strcmp(pw->pw_name, "nobody") != 0) return 1;
        uint16_t uid = pw->pw_uid;
        nt_pwent_t *again = nt_getpwnam(("\\\\" + computer_ + "\\NOBODY").c_str());
        if (again == nullptr || again->pw_uid != uid || strcmp(again->pw_name, "NOBODY") != 0) return 2;
        pw = nt_getpwuid(uid);
        if (pw == nullptr || strcmp(pw->pw_name, "nobody") != 0) return 3;
        if (nt_getpwnam("trv-never-there") != nullptr) return 4;
        if (nt_getpwnam(ghost.c_str()) != nullptr) return 5;
        if (nt_getpwuid(3000) != nullptr) return 6; /* both values gone */
        pw = nt_getpwuid(3001);
        if (pw == nullptr || strcmp(pw->pw_name, "plainname") != 0) return 7;
        if (nt_getpwnam(std::string(66, 'x').c_str()) != nullptr) return 8;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out;
    DWORD v;
    EXPECT_FALSE(get_dword(kUsernames, ghost.c_str(), &v));
    EXPECT_FALSE(get_dword(kUsernames, "trv-never-there", &v));
    EXPECT_TRUE(get_dword(kUsernames, (computer_ + "\\nobody").c_str(), &v));
}

/* ---------- the administrator check under other identities ---------- */

/*
** Child mode: the test binary run again under setpriv. TRV_SEC_PROBE lists
** the steps; each prints "probe:<step>=<result>".
*/
TEST(SecurityProbe, DISABLED_Child)
{
    const char *steps = getenv("TRV_SEC_PROBE");
    if (steps == nullptr) GTEST_SKIP() << "runs only as the child of the identity tests";
    int32_t rc = security_init();
    printf("probe:init=%d\n", (int)rc);
    std::stringstream list(steps);
    std::string step;
    while (std::getline(list, step, ',')) {
        int v = -99;
        if (step == "admin0") v = is_admin_user(0);
        if (step == "admin1") v = is_admin_user(1);
        if (step == "uid") v = getuid();
        if (step == "rights") v = nt_file_rights_check(getenv("TRV_SEC_FILE"), 0, 0, "vizururi");
        if (step == "priv") {
            HANDLE t = nullptr;
            OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &t);
            v = nt_set_privilege(t, SE_DEBUG_NAME, 1);
            CloseHandle(t);
        }
        printf("probe:%s=%d\n", step.c_str(), v);
    }
    fflush(stdout);
}

std::string setpriv_path()
{
    for (const char *p : {"/usr/bin/setpriv", "/bin/setpriv"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

std::string self_exe()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = '\0';
    return buf;
}

/* Runs the probe as uid and gid 65534 with the given supplementary groups
** ("" for none); returns the probe's step=value pairs. */
std::map<std::string, int> probe_as(const std::string &groups, const std::string &steps,
                                   const std::map<std::string, std::string> &env = {})
{
    std::vector<std::string> argv = {setpriv_path(), "--reuid=65534", "--regid=65534",
                                     groups.empty() ? std::string("--clear-groups") : "--groups=" + groups,
                                     "--", self_exe(), "--gtest_filter=SecurityProbe.DISABLED_Child", "--gtest_also_run_disabled_tests"};
    std::map<std::string, std::string> e = env;
    e["TRV_SEC_PROBE"] = steps;
    auto r = trvtest::run_program(argv, e);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::map<std::string, int> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("probe:", 0) != 0) continue;
        size_t eq = line.find('=');
        out[line.substr(6, eq - 6)] = std::stoi(line.substr(eq + 1));
    }
    return out;
}

class AdminCheck : public SecRegistry {
  protected:
    void SetUp() override
    {
        if (!running_as_root() || setpriv_path().empty()) GTEST_SKIP() << "needs uid 0 and setpriv";
        SecRegistry::SetUp();
        ASSERT_FALSE(group_.empty()) << "no spare host group in the group database";
        /* The child cannot write the registry: give its account a uid now. */
        std::string nobody = computer_ + "\\nobody";
        set_dword(kUsernames, nobody.c_str(), 2000);
        set_sz(kUsernames, "UID2000", nobody);
    }
};

TEST_F(AdminCheck, RootIsAnAdministratorWhateverTheFlag)
{
    for (int flag : {0, 1}) {
        auto r = in_layer([flag] { return is_admin_user(flag) == 1 ? 0 : 1; });
        EXPECT_EQ(r.status, 0) << "flag " << flag << r.out;
    }
}

TEST_F(AdminCheck, AnUnprivilegedUserWithoutTheGroupIsRefused)
{
    auto got = probe_as("", "uid,admin0");
    EXPECT_EQ(got["init"], 0);
    EXPECT_EQ(got["uid"], 2000);
    EXPECT_EQ(got["admin0"], 0);
}

TEST_F(AdminCheck, HoldingTheRegistrysServerAdministratorsGroupPasses)
{
    auto got = probe_as(std::to_string(group_gid_), "admin0");
    EXPECT_EQ(got["init"], 0);
    EXPECT_EQ(got["admin0"], 1);
}

TEST_F(AdminCheck, TheGroupCountsFromTheRegistrysDomainOnly)
{
    /* A domain other than this machine needs a controller to start with. */
    set_sz(kBase + "\\Environment", "Domain Authentication Server", "\\\\DC1");
    set_sz(kBase + "\\Security\\QVDBSA Group", "Domain", "OTHERDOM");
    auto got = probe_as(std::to_string(group_gid_), "admin0");
    EXPECT_EQ(got["init"], 0);
    EXPECT_EQ(got["admin0"], 0);
    /* The domain compares without regard to case. */
    std::string lower = computer_;
    for (auto &c : lower) c = (char)tolower((unsigned char)c);
    set_sz(kBase + "\\Security\\QVDBSA Group", "Domain", lower);
    got = probe_as(std::to_string(group_gid_), "admin0");
    EXPECT_EQ(got["admin0"], 1);
}

TEST_F(AdminCheck, BuiltinAdministratorsCountOnlyWithoutTheFlagAndTheAnswerIsKept)
{
    /* gid 0 is BUILTIN\Administrators. */
    auto got = probe_as("0", "admin0,admin1");
    EXPECT_EQ(got["admin0"], 1);
    EXPECT_EQ(got["admin1"], 1) << "the first answer stays";
    /* With the flag the privileges are needed, and this user has none; the
    ** refusal then stays even for a question the user would pass. */
    got = probe_as("0", "priv,admin1,admin0");
    EXPECT_EQ(got["priv"], 0);
    EXPECT_EQ(got["admin1"], 0);
    EXPECT_EQ(got["admin0"], 0);
}

/* ---------- groups ---------- */

TEST_F(SecRegistry, GroupMembershipMemberListsAndTheThreadsGroupTable)
{
    auto r = in_layer([this] {
        /* nobody's primary group is nogroup (gid 65534) on this host family. */
        struct passwd *pw = getpwnam("nobody");
        struct group *gr = pw ? getgrgid(pw->pw_gid) : nullptr;
        if (gr == nullptr) return 50;
        std::string nobody_group = gr->gr_name;
        if (nt_user_in_group("nobody", nobody_group.c_str()) != 1) return 1;
        if (nt_user_in_group("NOBODY", nobody_group.c_str()) != 1) return 2;
        if (nt_user_in_group("nobody", "Administrators") != 0) return 3;
        if (nt_user_in_group("SYSTEM", "administrators") != 1) return 4;
        if (nt_user_in_group("trv-no-such-user", nobody_group.c_str()) != 0) return 5;
        char **m = nt_group_members(nobody_group.c_str());
        if (m == nullptr) return 6;
        bool seen = false;
        for (char **p = m; *p; p++) seen = seen || strcmp(*p, "nobody") == 0;
        nt_free_member_list(m);
        if (!seen) return 7;
        if (nt_group_members("trv-no-such-group") != nullptr) return 8;
        if (nt_is_admin_name("VIZURURI") != 1 || nt_is_admin_name("nobody") != 0) return 9;
        if (nt_is_dbsa_member("nobody") != 0) return 10;

        /* The table: fixed gids with the registry's names. */
        nt_group_t *g = nt_getgrgid(NT_GID_AAO); /* AAO is "nogroup" */
        if (g == nullptr || strcmp(g->gr_name, "nogroup") != 0 || g->gr_gid != 3 || g->gr_mem == nullptr) return 11;
        if (nt_getgrnam("NOGROUP") != g) return 12;
        if (nt_getgrgid(0) != nullptr || nt_getgrgid(5) != nullptr) return 13;
        if (nt_getgrgid(NT_GID_SSO) != nullptr) return 14; /* "sso_group" does not exist */
        nt_group_t *spare = nt_getgrnam("root");
        if (spare == nullptr || spare->gr_gid != 0 || strcmp(spare->gr_name, "root") != 0) return 15;
        if (nt_getgrnam("trv-no-such-group") != nullptr) return 16;
        char small[4];
        nt_group_name(NT_GID_DBSA, small, sizeof small);
        if (std::string(small) != group_.substr(0, 3)) return 17;
        nt_group_name(9, small, sizeof small);
        if (small[0] != '\0') return 18;
        nt_group_table_free();
        if (g->gr_mem != nullptr) return 19;
        /* Lists still cached go with the process exit. */
        if (nt_getgrgid(NT_GID_AAO) == nullptr) return 20;
        printf("done\n");
        os_exit_process(0);
    });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "done\n");
}

/* ---------- file access lists ---------- */

TEST_F(SecRegistry, ProtectingAFileKeepsItToOneGroupAndTheChecksSeeIt)
{
    if (!running_as_root()) GTEST_SKIP() << "giving a file to another group needs uid 0";
    ASSERT_FALSE(group_.empty());
    std::string f = dir_.file("guarded");
    trvtest::write_file(f, "x");
    chmod(f.c_str(), 0644);
    auto r = in_layer([&] {
        struct stat st;
        if (nt_file_world_access(f.c_str()) != 0) return 1;      /* 0644: others read */
        if (nt_file_rights_check(f.c_str(), 0, 0, "nobody") != 0) return 2;
        if (nt_file_rights_check(f.c_str(), 1, 0, "nobody") != -1) return 3; /* not the owner */
        if (nt_file_rights_check(f.c_str(), 2, 0, "SYSTEM") != 0) return 4;  /* the owner */
        if (nt_file_rights_check(f.c_str(), 3, 0, "SYSTEM") != -1) return 5;
        if (nt_file_rights_check(f.c_str(), 0, 0, "trv-no-such-user") != -1) return 6;

        if (nt_protect_file_for_group(f.c_str(), 1) != 0) return 7;
        if (stat(f.c_str(), &st) != 0 || st.st_gid != group_gid_ || (st.st_mode & 0777) != 0070) return 8;
        if (nt_file_world_access(f.c_str()) != -1) return 9;
        if (nt_file_rights_check(f.c_str(), 0, 0, "nobody") != -1) return 10;
        if (nt_file_rights_check(f.c_str(), 1, 0, "SYSTEM") != 0) return 11;

        if (nt_protect_file_for_group(f.c_str(), 2) != 0) return 12; /* AAO: nogroup */
        struct group *ng = getgrnam("nogroup");
        if (stat(f.c_str(), &st) != 0 || (ng && st.st_gid != ng->gr_gid) || (st.st_mode & 0777) != 0070) return 13;
        if (nt_file_rights_check(f.c_str(), 0, 0, "nobody") != 0) return 14; /* nobody is in nogroup */

        if (nt_protect_file_for_admins(f.c_str()) != 0) return 15;
        if (stat(f.c_str(), &st) != 0 || st.st_gid != 0 || (st.st_mode & 0777) != 0770) return 16;
        /* The product account stands for the administrators under LocalSystem. */
        if (nt_file_rights_check(f.c_str(), 0, 0, "vizururi") != 0) return 17;

        if (nt_protect_file_for_group(f.c_str(), 7) != 0) return 18; /* the deny alone */
        if (stat(f.c_str(), &st) != 0 || st.st_gid != 0 || (st.st_mode & 0777) != 0) return 19;
        if (nt_protect_file_for_group(dir_.file("missing").c_str(), 1) != ERROR_FILE_NOT_FOUND) return 20;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(AdminCheck, TheProductAccountHasNoRightsOutsideLocalSystem)
{
    std::string f = dir_.file("adminfile");
    trvtest::write_file(f, "x");
    chmod(f.c_str(), 0770);
    auto got = probe_as("", "rights", {{"TRV_SEC_FILE", f}});
    EXPECT_EQ(got["init"], 0);
    EXPECT_EQ(got["rights"], -1);
}

/* ---------- the set-up without the registry ---------- */

/*
** Child mode: security_init_local, then "local:<what>=<value>" lines: the
** process user's uid (getuid, geteuid), its record (nt_getpwuid), the
** current account, another account's registration and the group names
** (both need the registry), and what security_init says afterwards.
*/
TEST(SecurityLocalProbe, DISABLED_Child)
{
    if (getenv("TRV_SEC_LOCAL") == nullptr) GTEST_SKIP() << "runs only as the child of the local set-up tests";
    int32_t rc = security_init_local();
    printf("local:init=%d\n", (int)rc);
    if (rc == 0) {
        printf("local:uid=%d\n", (int)getuid());
        printf("local:euid=%d\n", (int)geteuid());
        nt_pwent_t *pw = nt_getpwuid(getuid());
        printf("local:pwname=%s\n", pw != nullptr ? pw->pw_name : "(null)");
        printf("local:pwuid=%d\n", pw != nullptr ? (int)pw->pw_uid : -1);
        printf("local:account=%s\n", nt_current_account());
        nt_user_t *u = nullptr;
        printf("local:register=%d\n", (int)user_register("trv-someone-else", "ELSEWHERE", &u));
        printf("local:groups=%d\n", (int)nt_read_group_names());
        printf("local:other=%s\n", nt_getpwuid((uint16_t)(getuid() ^ 0x5A5A)) != nullptr ? "found" : "none");
        printf("local:again=%d\n", (int)security_init());
        security_cleanup();
        printf("local:cleanup_uid=%d\n", (int)getuid());
    }
    fflush(stdout);
}

/* The child's "local:" lines as a map. */
std::map<std::string, std::string> local_lines(const std::string &out)
{
    std::map<std::string, std::string> m;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("local:", 0) != 0) continue;
        size_t eq = line.find('=');
        m[line.substr(6, eq - 6)] = line.substr(eq + 1);
    }
    return m;
}

/* A state root of its own with no security keys (readable by any uid). */
class LocalSecurity : public ::testing::Test {
  protected:
    void SetUp() override
    {
        root_ = dir_.file("platform");
        chmod(dir_.path().c_str(), 0755);
        root_env_ = std::make_unique<EnvVar>("TRV_PLATFORM_ROOT", root_.c_str());
        server_env_ = std::make_unique<EnvVar>("VIZURURISERVER", kServer);
    }

    std::map<std::string, std::string> run_local(const std::vector<std::string> &prefix = {})
    {
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), {self_exe(), "--gtest_filter=SecurityLocalProbe.DISABLED_Child",
                                 "--gtest_also_run_disabled_tests"});
        auto r = trvtest::run_program(argv, {{"TRV_SEC_LOCAL", "1"}});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return local_lines(r.out);
    }

    trvtest::TempDir dir_;
    std::string root_;
    std::unique_ptr<EnvVar> root_env_, server_env_;
};

TEST_F(LocalSecurity, LocalSystemIsUidZeroAndTheRegistryIsNeitherReadNorWritten)
{
    if (!running_as_root()) GTEST_SKIP() << "needs uid 0 (LocalSystem)";
    auto got = run_local();
    EXPECT_EQ(got["init"], "0");
    EXPECT_EQ(got["uid"], "0");
    EXPECT_EQ(got["euid"], "0");
    EXPECT_EQ(got["pwname"], "SYSTEM");
    EXPECT_EQ(got["pwuid"], "0");
    EXPECT_EQ(got["account"], "NT AUTHORITY\\SYSTEM");
    /* Without the server's keys: the layer's registry lock error for a uid
    ** that cannot be given out, the missing key for the group names. */
    EXPECT_EQ(got["register"], std::to_string(NTSEC_REG_LOCK));
    EXPECT_EQ(got["groups"], std::to_string(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(got["other"], "none");
    EXPECT_EQ(got["again"], "0") << "a set-up that succeeded stands";
    EXPECT_EQ(got["cleanup_uid"], "65535");
    /* Nothing was written: no hive file came into being. */
    struct stat st;
    EXPECT_NE(stat((root_ + "/registry/HKEY_LOCAL_MACHINE.reg").c_str(), &st), 0);
}

TEST_F(LocalSecurity, AnotherUserGetsItsHostUid)
{
    if (!running_as_root() || setpriv_path().empty()) GTEST_SKIP() << "needs uid 0 and setpriv";
    struct passwd *pw = getpwuid(65534);
    if (pw == nullptr) GTEST_SKIP() << "no host user 65534";
    std::string name = pw->pw_name;
    auto got = run_local({setpriv_path(), "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    EXPECT_EQ(got["init"], "0");
    EXPECT_EQ(got["uid"], "65534");
    EXPECT_EQ(got["euid"], "65534");
    EXPECT_EQ(got["pwname"], name);
    EXPECT_EQ(got["pwuid"], "65534");
    EXPECT_EQ(got["account"], computer_name() + "\\" + name);
    EXPECT_EQ(got["register"], std::to_string(NTSEC_REG_LOCK));
    EXPECT_EQ(got["groups"], std::to_string(ERROR_FILE_NOT_FOUND));
}

/* An account the host cannot name: a uid without a password entry. Only
** LocalSystem has a name to fall back on ("SYSTEM" of "NT AUTHORITY"); any
** other process user whose name cannot be had stops the set-up with the
** lookup's error, and no uid is made up for it. */
TEST_F(LocalSecurity, AnAccountTheHostCannotNameStopsTheSetUp)
{
    if (!running_as_root() || setpriv_path().empty()) GTEST_SKIP() << "needs uid 0 and setpriv";
    uid_t unnamed = 0;
    for (uid_t u = 54321; u < 54321 + 64 && unnamed == 0; u++)
        if (getpwuid(u) == nullptr) unnamed = u;
    if (unnamed == 0) GTEST_SKIP() << "every uid tried has a host user";
    std::string id = std::to_string(unnamed);
    auto got = run_local({setpriv_path(), "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
    EXPECT_EQ(got["init"], std::to_string(ERROR_NONE_MAPPED));
    EXPECT_EQ(got.count("uid"), 0u) << "nothing past a failed set-up";
}

TEST_F(LocalSecurity, AnUnreadableRegistryStopsTheRegistrySetUpOnly)
{
    /* The hive file is a directory: every registry call fails reading it. */
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/registry").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/registry/HKEY_LOCAL_MACHINE.reg").c_str(), 0755), 0);
    auto plain = trvtest::run_in_child([] {
        printf("%d", (int)security_init());
        return 0;
    });
    EXPECT_EQ(plain.out, std::to_string(ERROR_CANTREAD));

    auto got = run_local();
    EXPECT_EQ(got["init"], "0");
    EXPECT_EQ(got["uid"], std::to_string(running_as_root() ? 0 : (int)(host_euid() & 0xFFFF)));
    EXPECT_EQ(got["pwuid"], got["uid"]);
    EXPECT_NE(got["pwname"], "(null)");
    EXPECT_EQ(got["register"], std::to_string(NTSEC_REG_LOCK));
    EXPECT_EQ(got["groups"], std::to_string(ERROR_CANTREAD));
    EXPECT_EQ(got["again"], "0");
}

} // namespace
