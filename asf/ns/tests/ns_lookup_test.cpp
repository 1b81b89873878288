/* Tests of the login settings, the entry lookups, groups and the
** enumeration over a registry seeded through the registry layer, each test
** in a registry of its own. */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "asf/ns/ns_server.h"
#include "oslib/os_net.h"
#include "sqlclient/core/rt_thread.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_env.h"
#include "testsupport/trv_test.h"

namespace {

using trvtest::EnvVar;

// Builds one registry record from plain strings. An empty string stays an empty field, which is
// how the tests write entries without a host or options.
SqlhostsRecord record(const std::string &server, const std::string &host, const std::string &service,
                      const std::string &protocol, const std::string &options = "")
{
    SqlhostsRecord r;
    // The zeroing comes before the stamp and the fields, since it would wipe them otherwise. It
    // also leaves no stack bytes behind the strings that are written to the registry.
    memset(&r, 0, sizeof r);
    r.stamp = SQLHOSTS_RECORD_STAMP;
    // Each snprintf is bounded by its field, so a value too long for the field is cut without an
    // error and always ends in a zero byte.
    snprintf(r.server, sizeof r.server, "%s", server.c_str());
    snprintf(r.host, sizeof r.host, "%s", host.c_str());
    snprintf(r.service, sizeof r.service, "%s", service.c_str());
    snprintf(r.protocol, sizeof r.protocol, "%s", protocol.c_str());
    snprintf(r.options, sizeof r.options, "%s", options.c_str());
    return r;
}

/* Empties both settings records and the store, so that no setting of an
** earlier test is seen. */
void fresh_settings()
{
    rt_settings_free();
    rt_putenv("CLIENT_LOCALE=");
    rt_putenv("DB_LOCALE=");
    // Zeroed last, so that whatever the calls above may have left in the record goes too.
    memset(rt_settings_inprocess_record(), 0, sizeof(rt_settings_record_t));
}

// Fixture of the registry tests. gtest makes a new object for each test, so each one gets its own
// temporary directory as the platform root. The members are built before SetUp runs, so the
// settings are emptied with that root and the two cleared variables already in place.
class NsTest : public ::testing::Test {
  protected:
    // Must stay declared before root, whose initializer takes the path from it. Members are
    // destroyed in reverse order, so the variable goes before the directory does.
    trvtest::TempDir dir;
    EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    EnvVar server{"VIZURURISERVER", nullptr};
    EnvVar sqlhosts{"VIZURURISQLHOSTS", nullptr};

    void SetUp() override { fresh_settings(); }
    void TearDown() override { fresh_settings(); }

    // Writes the records in the order given. Calls add up: a test can seed its groups first and
    // the members in a second call, and both are found afterwards. A failed ASSERT_EQ leaves just
    // this helper, not the test that called it.
    static void seed(std::vector<SqlhostsRecord> recs)
    {
        ASSERT_EQ(0, QrvnRegSqlHostsEx2(nullptr, REG_MODE_WRITE, REG_ID_SQLHOSTS, (DWORD)recs.size(),
                                        recs.data()));
    }
    // Stores the login data of one host. It is found through the host of an entry, not through the
    // server name: srv_a on host ha gets the user stored for ha.
    static void netrc(const char *host, const char *user, const char *password, const char *ask = "")
    {
        NetrcRecord n;
        memset(&n, 0, sizeof n);
        n.stamp = NETRC_RECORD_STAMP;
        snprintf(n.host, sizeof n.host, "%s", host);
        snprintf(n.user, sizeof n.user, "%s", user);
        snprintf(n.password, sizeof n.password, "%s", password);
        snprintf(n.ask_password, sizeof n.ask_password, "%s", ask);
        ASSERT_EQ(0, QrvnRegNetrcEx(REG_MODE_WRITE, &n));
    }
    /* VIZURURISQLHOSTS in the local machine's registry environment. */
    static void registry_sqlhosts(const std::string &value)
    {
        std::string text = "VIZURURISQLHOSTS=" + value;
        // The added zero and the one that c_str() supplies end the text with two zero bytes, which
        // closes a list of one NAME=value string.
        text.push_back('\0');
        ASSERT_EQ(0, QrvnRegSetEnv(HKEY_LOCAL_MACHINE, text.c_str(), 1));
    }
    // Runs sqlhosts_login on a zeroed, stamped record. The result code goes out through rc and the
    // record is returned on failure too, so that a test can check that a failed login left the
    // fields empty.
    static LoginSettings login_of(const char *server, int32_t *rc)
    {
        LoginSettings ls;
        memset(&ls, 0, sizeof ls);
        ls.stamp = LOGIN_SETTINGS_STAMP;
        snprintf(ls.server, sizeof ls.server, "%s", server);
        *rc = sqlhosts_login(&ls);
        return ls;
    }
    static std::string local_machine()
    {
        char host[256] = {0};
        // The buffer is zeroed and its last byte held back, because gethostname need not terminate
        // a name that it had to cut.
        gethostname(host, sizeof host - 1);
        // The literal is two backslashes, the prefix that makes VIZURURISQLHOSTS name a machine
        // instead of a file.
        return std::string("\\\\") + host;
    }
};

} // namespace

/* One table from name and environment to the lookup's result and entry. */
TEST_F(NsTest, Lookup)
{
    // srv_dash and srv_x both have a family other than tr. The one with "-" as its host is
    // accepted and the one with an ordinary host and service is refused, so the pair shows the two
    // sides of the entry check.
    seed({record("srv_a", "ha", "1526", "trsoctcp", "k=0"),
          record("srv_nohost", "", "1526", "trsoctcp"),
          record("srv_longproto", "h", "1", "abcdefghijksoctcp"), /* 17 characters */
          record("srv_dash", "-", "1", "zzsoctcp"),
          record("srv_x", "hx", "1", "xxsoctcp")});
    netrc("ha", "ua", "pa");
    // Kept in a variable because the table below holds its c_str() pointer; the string has to live
    // as long as the table.
    std::string n129(129, 'n');
    // Rows that expect an error stop after rc. The members behind it then keep their null defaults
    // and are not compared.
    struct Case {
        const char *name;
        const char *env_server;   /* VIZURURISERVER in the process environment */
        // Values that do not start with two backslashes, such as /tmp/sqlhosts or c:\etc\sqlhosts,
        // still lead to the entry in the local registry. The machine name that cannot be reached
        // gives NS_ERR_NOT_FOUND, although srv_a exists here.
        const char *env_sqlhosts; /* VIZURURISQLHOSTS */
        int32_t rc;
        const char *server = nullptr, *nettype = nullptr, *host = nullptr, *service = nullptr,
                   *options = nullptr;
    } cases[] = {
        {"srv_a", nullptr, nullptr, 0, "srv_a", "trsoctcp", "ha", "1526", "k=0"},
        {"", "srv_a", nullptr, 0, "srv_a", "trsoctcp", "ha", "1526", "k=0"},
        {nullptr, "srv_a", nullptr, 0, "srv_a", "trsoctcp", "ha", "1526", "k=0"},
        {"srv_a", nullptr, "/tmp/sqlhosts", 0, "srv_a", "trsoctcp", "ha", "1526", "k=0"},
        {"srv_a", nullptr, "c:\\etc\\sqlhosts", 0, "srv_a", "trsoctcp", "ha", "1526", "k=0"},
        {"srv_a", nullptr, "\\\\no-such-machine.invalid", NS_ERR_NOT_FOUND},
        {"srv_dash", nullptr, nullptr, 0, "srv_dash", "zzsoctcp", "-", "1", ""},
        {"srv_nohost", nullptr, nullptr, NS_ERR_UNUSABLE},
        {"srv_longproto", nullptr, nullptr, NS_ERR_UNUSABLE},
        {"srv_x", nullptr, nullptr, NS_ERR_UNUSABLE},
        {"nosuch", nullptr, nullptr, NS_ERR_NOT_FOUND},
        {"", nullptr, nullptr, NS_ERR_NO_DEFAULT},
        {"", "nosuch", nullptr, NS_ERR_DEFAULT_MISSING},
        {n129.c_str(), nullptr, nullptr, NS_ERR_NOT_FOUND},
    };
    for (const Case &c : cases) {
        // Both variables are set for one pass of the loop, so no row sees the environment of the
        // row before it.
        EnvVar s("VIZURURISERVER", c.env_server);
        EnvVar h("VIZURURISQLHOSTS", c.env_sqlhosts);
        SqlhostsEntry e;
        // Filled with a non-zero byte so that a field the lookup does not write cannot pass for an
        // empty string. The srv_dash row expects empty options and would prove nothing on a zeroed
        // entry.
        memset(&e, 0x5a, sizeof e);
        // A null name is replaced before it reaches std::string, which must not be built from
        // null, and the 129 character name is cut to keep the message short.
        std::string what = std::string(c.name ? c.name : "(null)").substr(0, 20) + " / " +
                           (c.env_server ? c.env_server : "-") + " / " + (c.env_sqlhosts ? c.env_sqlhosts : "-");
        ASSERT_EQ(sqlhosts_lookup(1, c.name, &e), c.rc) << what;
        if (c.rc != 0) continue;
        EXPECT_STREQ(e.server, c.server) << what;
        EXPECT_STREQ(e.nettype, c.nettype) << what;
        EXPECT_STREQ(e.host, c.host) << what;
        EXPECT_STREQ(e.service, c.service) << what;
        EXPECT_STREQ(e.options, c.options) << what;
    }
    // A missing result pointer is answered with plain -1, not with one of the NS_ERR codes.
    EXPECT_EQ(sqlhosts_lookup(1, "srv_a", nullptr), -1);
    /* The machine named with two backslashes: here, this machine. */
    EnvVar h("VIZURURISQLHOSTS", local_machine().c_str());
    SqlhostsEntry e;
    EXPECT_EQ(sqlhosts_lookup(1, "srv_a", &e), 0);
}

/* The login settings: netrc data, the WIN32 fallback for the default
** server, the overrides for the default server and its group members. */
TEST_F(NsTest, LoginSettings)
{
    seed({record("grpd", "", "", "group")});
    // srv_m belongs to grpd through its g= option and srv_n belongs to no group. That difference
    // decides further down which of them the WIN32 settings replace. Host hn gets no netrc record.
    seed({record("srv_a", "ha", "1526", "trsoctcp"), record("srv_m", "hm", "9090", "trsoctcp", "g=grpd"),
          record("srv_n", "hn", "9091", "trsoctcp")});
    netrc("ha", "ua", "pa");
    netrc("hm", "um", "pm", "n");

    int32_t rc;
    LoginSettings ls = login_of("srv_a", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(ls.host, "ha");
    EXPECT_STREQ(ls.user, "ua");
    EXPECT_STREQ(ls.password, "pa");
    EXPECT_STREQ(ls.protocol, "trsoctcp");
    ls = login_of("srv_n", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(ls.user, "") << "no netrc data is no error";

    // These go into the runtime settings. WIN32PROTOCOL is left out here: the protocol check for
    // srv_m and the failing login for dflt below both depend on it being absent.
    ASSERT_EQ(rt_putenv("WIN32HOST=whost"), 0);
    ASSERT_EQ(rt_putenv("WIN32USER=wuser"), 0);
    ASSERT_EQ(rt_putenv("WIN32PASS=wpass"), 0);
    ASSERT_EQ(rt_putenv("WIN32SERVICE=7777"), 0);
    ASSERT_EQ(rt_putenv("WIN32OPTIONS=k=1"), 0);

    /* Not the default server: registry data as it is. */
    ASSERT_EQ(rt_putenv("VIZURURISERVER=grpd"), 0);
    // WIN32HOST is set by now, yet srv_n keeps hn, because it is neither the default server grpd
    // nor a member of it.
    ls = login_of("srv_n", &rc);
    EXPECT_STREQ(ls.host, "hn");
    /* A member of the default server's group: every override. */
    ls = login_of("srv_m", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(ls.host, "whost");
    EXPECT_STREQ(ls.user, "wuser");
    EXPECT_STREQ(ls.password, "wpass");
    EXPECT_STREQ(ls.service, "7777");
    EXPECT_STREQ(ls.protocol, "trsoctcp") << "WIN32PROTOCOL not set";
    // The override replaces the whole option string, including the g=grpd that makes srv_m a
    // member of the group.
    EXPECT_STREQ(ls.options, "k=1");

    /* The default server itself; asking for the password empties it. */
    ASSERT_EQ(rt_putenv("VIZURURISERVER=srv_a"), 0);
    // This setting stays in force to the end of the test, so the dflt logins below run with it as
    // well.
    ASSERT_EQ(rt_putenv("WIN32ASKPASSATCONNECT=y"), 0);
    ls = login_of("srv_a", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(ls.host, "whost");
    EXPECT_STREQ(ls.ask_password, "y");
    EXPECT_STREQ(ls.password, "") << "neither the netrc nor the WIN32 password";

    /* A default server without an entry: from the WIN32 settings, once
    ** WIN32PROTOCOL is set too. */
    ASSERT_EQ(rt_putenv("VIZURURISERVER=dflt"), 0);
    // dflt has no registry entry, and the WIN32 settings cannot stand in for one while the
    // protocol is missing.
    ls = login_of("dflt", &rc);
    EXPECT_NE(rc, 0);
    EXPECT_STREQ(ls.host, "") << "left as it was";
    SqlhostsEntry e;
    EXPECT_EQ(sqlhosts_lookup(1, "dflt", &e), NS_ERR_NOT_FOUND);
    {
        // With an empty name the lookup turns to the default server. The same missing entry is
        // then reported as NS_ERR_DEFAULT_MISSING, where asking for dflt by name gave
        // NS_ERR_NOT_FOUND.
        EnvVar s("VIZURURISERVER", "dflt");
        EXPECT_EQ(sqlhosts_lookup(1, "", &e), NS_ERR_DEFAULT_MISSING);
    }
    ASSERT_EQ(rt_putenv("WIN32PROTOCOL=trsoctcp"), 0);
    ASSERT_EQ(sqlhosts_lookup(1, "dflt", &e), 0);
    EXPECT_STREQ(e.host, "whost");
    EXPECT_STREQ(e.service, "7777");
    // The family is the first two characters of the protocol: trsoctcp gives tr.
    EXPECT_STREQ(e.family, "tr");
    ls = login_of("dflt", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(ls.user, "wuser");
}

/* The registry-only lookup: no fallback, netrc or overrides; the registry's
** VIZURURISQLHOSTS names a machine only with two backslashes. */
TEST_F(NsTest, RegistryOnlyLookup)
{
    seed({record("srv_a", "ha", "1526", "trsoctcp", "k=0"), record("srv_b", "", "1", "trsoctcp")});
    ASSERT_EQ(rt_putenv("VIZURURISERVER=srv_a"), 0);
    // srv_a is the default server, so sqlhosts_login would answer whost here. This lookup has to
    // return ha.
    ASSERT_EQ(rt_putenv("WIN32HOST=whost"), 0);
    struct Case {
        const char *name, *registry_value;
        int32_t rc;
    } cases[] = {
        {"srv_a", "", 0},
        {"srv_a", "c:\\sqlhosts", 0},
        {"srv_a", "\\\\nosuch.invalid", NS_ERR_NOT_FOUND},
        {"srv_b", "", NS_ERR_UNUSABLE},
        {"nosuch", "", NS_ERR_NOT_FOUND},
        {"", "", 0}, /* the default server from the settings */
    };
    for (const Case &c : cases) {
        // Written for every row, the empty values too, since the value stays in the registry.
        // Without that, the srv_b row would still see the unreachable machine of the row before it
        // and get NS_ERR_NOT_FOUND.
        registry_sqlhosts(c.registry_value);
        SqlhostsEntry e;
        ASSERT_EQ(sqlhosts_lookup_env(1, c.name, &e), c.rc) << c.name << " " << c.registry_value;
        if (c.rc == 0) {
            EXPECT_STREQ(e.host, "ha") << "no override";
            EXPECT_STREQ(e.options, "k=0");
        }
    }
}

/* Groups: members in registry order, the random start's rotations, empty
** groups and the member search. */
TEST_F(NsTest, Groups)
{
    // grp2 is given no members below, so it stands for a group that exists and is empty.
    seed({record("grp1", "", "", "group"), record("grp2", "", "", "group"),
          record("grpr", "", "", "group", "c=1")});
    seed({record("m1", "h1", "1", "trsoctcp", "g=grp1"), record("m2", "h2", "2", "trsoctcp", "g=grp1"),
          record("m3", "h3", "3", "trsoctcp", "g=grp1"), record("r1", "h1", "1", "trsoctcp", "g=grpr"),
          record("r2", "h2", "2", "trsoctcp", "g=grpr"), record("r3", "h3", "3", "trsoctcp", "g=grpr")});
    registry_sqlhosts("c:\\etc\\sqlhosts"); /* a file path: the local registry still */

    // Builds the group's entry by hand, asks for its members and returns their names, each
    // followed by a space. The options come from the caller and not from the registry: grp1 is
    // stored without options, yet passing c=9 makes the call fail.
    auto order = [](const char *name, int32_t *rc, const char *options = "") {
        SqlhostsEntry g;
        memset(&g, 0, sizeof g);
        snprintf(g.server, sizeof g.server, "%s", name);
        snprintf(g.nettype, sizeof g.nettype, "group");
        snprintf(g.options, sizeof g.options, "%s", options);
        // The count starts at 77 with no head. A failing call has to reset it to zero, or the loop
        // below would follow a null pointer.
        SqlhostsList list{77, nullptr};
        *rc = sqlhosts_group_members(1, name, &g, &list);
        std::string out;
        SqlhostsEntry *e = list.head;
        // The walk is bounded by the count and does not look for a null next pointer.
        for (int32_t i = 0; i < list.count; i++, e = e->next) out += std::string(e->server) + " ";
        // The names are already copied into out, so the members can be freed here. This runs after
        // failed calls as well, with an empty list.
        sqlhosts_members_free(&list);
        return out;
    };
    int32_t rc;
    EXPECT_EQ(order("grp1", &rc), "m1 m2 m3 ");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(order("grp2", &rc), "");
    EXPECT_EQ(rc, NS_ERR_NOT_FOUND);
    EXPECT_EQ(order("grp1", &rc, "c=9"), "");
    EXPECT_EQ(rc, NS_ERR_BAD_OPTIONS);
    {
        // An empty group named directly gives NS_ERR_NOT_FOUND; reached as the default server it
        // gives NS_ERR_DEFAULT_MISSING. With no default server at all the answer is
        // NS_ERR_NO_DEFAULT.
        EnvVar s("VIZURURISERVER", "grp2");
        EXPECT_EQ(order("", &rc), "");
        EXPECT_EQ(rc, NS_ERR_DEFAULT_MISSING);
    }
    EXPECT_EQ(order("", &rc), "");
    EXPECT_EQ(rc, NS_ERR_NO_DEFAULT);
    SqlhostsList list{0, nullptr};
    EXPECT_EQ(sqlhosts_group_members(1, "grp1", nullptr, &list), -1);

    /* c=1: only the three rotations, and each of them within a bounded
    ** number of draws. */
    std::set<std::string> seen;
    // Ends as soon as all three orders have turned up. With three equally likely starts, missing
    // one of them in 3000 draws has a chance of about 3 times (2/3)^3000, which is practically
    // zero.
    for (int i = 0; i < 3000 && seen.size() < 3; i++) {
        std::string o = order("grpr", &rc, "c=1");
        ASSERT_EQ(rc, 0);
        // The start is random but the cyclic order is kept: starting at r3 gives r3 r1 r2. An
        // order such as r2 r1 r3 would be a shuffle and fails.
        ASSERT_TRUE(o == "r1 r2 r3 " || o == "r2 r3 r1 " || o == "r3 r1 r2 ") << o;
        seen.insert(o);
    }
    EXPECT_EQ(seen.size(), 3u);

    SqlhostsEntry e;
    // The search takes just the member's name, no group. The options come back unchanged, so the
    // g= part still tells which group the member is in.
    ASSERT_EQ(sqlhosts_group_member_find("m2", &e), 0);
    EXPECT_STREQ(e.host, "h2");
    EXPECT_STREQ(e.family, "tr");
    EXPECT_STREQ(e.options, "g=grp1");
    EXPECT_EQ(sqlhosts_group_member_find("nosuch", &e), NS_ERR_NOT_FOUND);
    registry_sqlhosts("\\\\nx.invalid");
    EXPECT_EQ(sqlhosts_group_member_find("m2", &e), NS_ERR_NOT_FOUND) << "the groups cannot be counted";
}

// Needs no registry, hence no fixture. The sign matters wherever such a number is reduced with %,
// because in C++ the remainder of a negative number is negative or zero.
TEST(SqlhostsRandom, NeverNegative)
{
    for (int i = 0; i < 1000; i++) ASSERT_GE(sqlhosts_random(), 0);
}

/* The enumeration: a name too long for its row is left out, the count
** says how many rows follow (under AddressSanitizer: no overrun). */
TEST_F(NsTest, Enumeration)
{
    EXPECT_EQ(sqlhosts_reg_enum(), nullptr) << "no entries";
    // The two lengths lie on either side of the limit: 95 characters and the terminator take 96
    // bytes and fit, 100 characters do not. Four entries are written and three rows are expected.
    std::string n95(95, 'a'), n100(100, 'b');
    seed({record("srv_a", "h", "1", "trsoctcp"), record(n95, "h", "1", "trsoctcp"),
          record(n100, "h", "1", "trsoctcp"), record("srv_z", "h", "1", "trsoctcp")});
    // A file path does not turn the enumeration away from the local registry.
    EnvVar h("VIZURURISQLHOSTS", "/path/to/sqlhosts");
    SqlhostsNameTable *t = sqlhosts_reg_enum();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->count, 3);
    EXPECT_EQ(t->zero, 0);
    std::vector<std::string> names;
    for (int32_t i = 0; i < t->count; i++) names.emplace_back(sqlhosts_enum_row(t, i));
    // The rows come in name order, not in the order written: srv_a was seeded first, but the name
    // made of the letter a sorts before it.
    EXPECT_EQ(names, (std::vector<std::string>{n95, "srv_a", "srv_z"}));
    // The table belongs to the caller. The names were copied into strings above, so nothing points
    // into it any more.
    asf_free(nullptr, t);
}

/* The login of an entry: the caller's user and password against the
** settings of the server, cuts, the inline form and the record check. */
TEST_F(NsTest, EntryLogin)
{
    ASSERT_NE(rt_thread_state(), nullptr);
    seed({record("srv_a", "ha", "1526", "trsoctcp"), record("srv_b", "hb", "1526", "trsoctcp")});
    netrc("ha", "ua", "pa");
    // Writable arrays, because the request holds plain char pointers and a string literal cannot
    // be given to those.
    char u[] = "cu", p[] = "cp";
    std::string p25(25, 'q'), u40(40, 'v');
    // Where the server has netrc data, the caller's values count only as a pair: srv_a with user
    // cu and no password logs in as ua with pa. srv_b has no netrc data, so there cu is used alone
    // and the password stays null. Values that are too long are cut, not refused.
    struct Case {
        const char *lookup;
        int32_t kind;
        char *user, *password;
        int32_t rc;
        const char *want_user, *want_password; /* password null: none */
    } cases[] = {
        {"srv_a", NS_LOGIN_CURRENT, nullptr, nullptr, 0, "ua", "pa"},
        {"srv_a", NS_LOGIN_USER, u, nullptr, 0, "ua", "pa"},  /* both needed to replace */
        {"srv_a", NS_LOGIN_USER, u, p, 0, "cu", "cp"},
        {"srv_b", NS_LOGIN_USER, u, nullptr, 0, "cu", nullptr},
        {"srv_b", NS_LOGIN_USER, u, p25.data(), 0, "cu", "qqqqqqqqqqqqqqqqqq"},
        {"srv_b", NS_LOGIN_USER, u40.data(), p, 0, "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv", "cp"},
        {"|hb", NS_LOGIN_USER, u, p, 0, "cu", "cp"},
        {"nosuch", NS_LOGIN_USER, u, p, -1, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // The address of req serves as a non-null pointer that is easy to get. The check for null
        // login_data below then shows that it was not passed on for these kinds.
        LoginRequest req{c.kind, c.user, c.password, 7, &req};
        ServerEntry e;
        // The entry is freed at the end of each pass, also after the failing nosuch row, so its
        // pointers have to start as null.
        memset(&e, 0, sizeof e);
        ASSERT_EQ(ns_netrc_login(c.lookup, &req, &e), c.rc) << c.lookup;
        if (c.rc == 0) {
            EXPECT_EQ(e.login_kind, c.kind) << c.lookup;
            EXPECT_EQ(e.login_value, 7);
            EXPECT_EQ(e.login_data, nullptr) << "login data only for kind 16";
            EXPECT_STREQ(e.user, c.want_user) << c.lookup;
            if (c.want_password == nullptr) {
                EXPECT_EQ(e.password, nullptr) << c.lookup;
            } else {
                EXPECT_STREQ(e.password, c.want_password) << c.lookup;
            }
        }
        asf_server_entry_free(nullptr, &e, 0);
    }
}

namespace {

/* "server database address user password preset; " for each entry. */
std::string describe(const ServerList *l)
{
    std::string out;
    // A null list gives an empty string, so a caller need not test for it first.
    for (int32_t i = 0; l != nullptr && i < l->count; i++) {
        const ServerEntry &e = l->entries[i];
        // A null field is written as "-" and an empty one as nothing. "srv  h|1526|soctcp" with
        // two spaces therefore has an empty database, while "ha - ha|9|soctcp" has none.
        out += std::string(e.server ? e.server : "-") + " " + (e.database ? e.database : "-") + " " +
               (e.address ? e.address : "-") + " " + (e.user ? e.user : "-") + " " +
               (e.password ? e.password : "-") + " " + std::to_string(e.preset_error) + "; ";
    }
    return out;
}

} // namespace

/* One table from target, mode and environment to the entries. */
TEST_F(NsTest, Resolve)
{
    ASSERT_NE(rt_thread_state(), nullptr);
    // This directory is the base for program paths: norvald becomes /opt/prod/lib/norvald,
    // bin/norvald becomes /opt/prod/bin/norvald, and /x/norvald stays as it is because it is
    // absolute.
    trvtest::EnvVar prod("DIZUROZAVOR", "/opt/prod");
    // The two groups differ in their host and service fields. "-" passes the entry check and empty
    // fields do not, so @grp resolves and @grpe fails even though it has the member e1.
    seed({record("grp", "-", "-", "group"), record("grpe", "", "", "group")});
    seed({record("e1", "h1", "1", "trsoctcp", "g=grpe"), record("srv", "h", "1526", "trsoctcp"), record("tsrv", "h", "1526", "kysoctcp"),
          record("m1", "h1", "1", "trsoctcp", "g=grp"), record("m2", "h2", "2", "trsoctcp", "g=grp"),
          record("pip1", "h", "norvald", "kyipcpip"), record("pip2", "h", "bin/norvald", "kyipcpip"),
          record("pip3", "h", "/x/norvald", "kyipcpip"), record("gw", "h", "s", "xxsoctcp"),
          record("gw2", "h", "-", "xxsoctcp"),
          record("bad", "h", "1", "trsoctcp", "s=5")});
    // Used by the row that passes neither user nor password; the rows that give both keep cu and
    // cp.
    netrc("h", "nu", "np");
    char u[] = "cu", p[] = "cp";
    std::string p25(25, 'q');
    // One resolve: kind and text form the target, the next members set the mode and the
    // environment, and entries is the text that describe must return. rc is the code expected in
    // the status, since ns_resolve itself returns just 0 or -1.
    struct Case {
        int32_t kind;
        const char *text;
        int32_t mode;
        // For a plain database name in mode 0 the DBPATH elements add entries after the first.
        // With tsrv, "/d1:/d2/" gives db, /d1/db and /d2/db, the closing slash not being doubled.
        // An element "//srv" names a server instead of a directory. One naming an unknown server
        // yields an entry with a preset error and does not fail the resolve. Mode 1 gives the
        // first entry alone.
        const char *vizururiserver, *dbpath;
        char *user, *password;
        int32_t rc;
        std::string entries;
        bool group = false;
    } cases[] = {
        {3, "@srv", 0, nullptr, "/d1", u, p, 0, "srv  h|1526|soctcp cu cp 0; "},
        {3, "db@srv", 0, nullptr, "/d1", u, p, 0, "srv db h|1526|soctcp cu cp 0; "},
        {3, "db/@srv", 0, nullptr, nullptr, u, p, 0, "srv db h|1526|soctcp cu cp 0; "},
        {3, "/@srv", 0, nullptr, nullptr, u, p, 0, "srv / h|1526|soctcp cu cp 0; "},
        {3, "db", 0, "tsrv", "/d1:/d2/", u, p, 0,
         "tsrv db h|1526|soctcp cu cp 0; tsrv /d1/db h|1526|soctcp cu cp 0; tsrv /d2/db h|1526|soctcp cu cp 0; "},
        /* a tr entry serves no path holding '/' */
        {3, "db", 0, "srv", "/d1://srv", u, p, 0, "srv db h|1526|soctcp cu cp 0; srv db h|1526|soctcp cu cp 0; "},
        {3, "db", 1, "srv", "/d1", u, p, 0, "srv db h|1526|soctcp cu cp 0; "},
        {3, "db", 0, "srv", "//nosuch/d", u, p, 0, "srv db h|1526|soctcp cu cp 0; nosuch /d/db - - - -25559; "},
        {3, "//srv/db", 0, nullptr, nullptr, u, p, 0, "srv db h|1526|soctcp cu cp 0; "},
        {3, "//tsrv/db", 0, nullptr, nullptr, u, p, 0, "tsrv /db h|1526|soctcp cu cp 0; "},
        {3, "@x|trsoctcp|hx|77", 0, nullptr, nullptr, u, p, 0, "x  hx|77|soctcp cu cp 0; "},
        {1, "ha|9|soctcp", 0, nullptr, nullptr, u, p, 0, "ha - ha|9|soctcp cu cp 0; "},
        {1, "ha|9", 0, nullptr, nullptr, u, p, NS_ERR_BAD_LINE, ""},
        {1, "ha|9|trsoctcpx", 0, nullptr, nullptr, u, p, NS_ERR_BAD_LINE, ""},
        {3, "@grp", 0, nullptr, nullptr, u, p, 0, "m1  h1|1|soctcp cu cp 0; m2  h2|2|soctcp cu cp 0; ", true},
        /* a group written with an empty host fails the entry check */
        {3, "@grpe", 0, nullptr, nullptr, u, p, NS_ERR_UNUSABLE, ""},
        {3, "@pip1", 0, nullptr, nullptr, u, p, 0, "pip1  h|/opt/prod/lib/norvald|ipcpip cu cp 0; "},
        {3, "@pip2", 0, nullptr, nullptr, u, p, 0, "pip2  h|/opt/prod/bin/norvald|ipcpip cu cp 0; "},
        {3, "@pip3", 0, nullptr, nullptr, u, p, 0, "pip3  h|/x/norvald|ipcpip cu cp 0; "},
        /* another family: through the gateway program, once the entry check
        ** passes ("-" as its service) */
        {3, "@gw2", 0, nullptr, nullptr, u, p, 0,
         "gw2  ||ipcpip&h|-|soctcp&ky&xx|/opt/prod/bin/brennixxxsoctcp|ipcpip cu cp 0; "},
        {3, "@gw", 0, nullptr, nullptr, u, p, NS_ERR_UNUSABLE, ""},
        {3, "@srv", 0, nullptr, nullptr, u, p25.data(), 0, "srv  h|1526|soctcp cu qqqqqqqqqqqqqqqqqq 0; "},
        {3, "@srv", 0, nullptr, nullptr, nullptr, nullptr, 0, "srv  h|1526|soctcp nu np 0; "},
        {3, "@nosuch", 0, nullptr, nullptr, u, p, NS_ERR_NOT_FOUND, ""},
        {3, "@bad", 0, nullptr, nullptr, u, p, NS_ERR_BAD_OPTIONS, ""},
        {0, nullptr, 0, nullptr, nullptr, u, p, NS_ERR_NO_DEFAULT, ""},
        {7, nullptr, 0, "srv", "/d1", u, p, 0, "srv  h|1526|soctcp cu cp 0; "},
        {2, "x", 0, nullptr, nullptr, u, p, NS_ERR_BAD_ARGS, ""},
        {3, "", 0, nullptr, nullptr, u, p, NS_ERR_BAD_ARGS, ""},
    };
    for (const Case &c : cases) {
        EnvVar s("VIZURURISERVER", c.vizururiserver);
        EnvVar d("DBPATH", c.dbpath);
        AsfStatus st;
        memset(&st, 0, sizeof st);
        LoginRequest req{c.user != nullptr ? NS_LOGIN_USER : NS_LOGIN_DATA, c.user, c.password, 0, nullptr};
        ConnectTarget t{c.kind, c.text};
        // Starts as a non-null pointer that is no list, so that the null check after a failure
        // shows that ns_resolve cleared it.
        ServerList *list = reinterpret_cast<ServerList *>(&st);
        // Starts as the opposite of what the row expects. The call has to clear the flag for a
        // single server and set it for a group; leaving it alone fails in both cases.
        uint32_t flags = c.group ? 0 : NS_FLAG_GROUP;
        std::string what = std::to_string(c.kind) + " " + (c.text ? c.text : "(none)") + " mode " +
                           std::to_string(c.mode);
        int32_t rc = ns_resolve(&st, c.mode, &req, &t, &list, nullptr, &flags);
        EXPECT_EQ(st.asfcode, c.rc) << what;
        EXPECT_EQ(rc, c.rc == 0 ? 0 : -1) << what;
        if (c.rc != 0) {
            EXPECT_EQ(list, nullptr) << what;
            continue;
        }
        EXPECT_EQ(describe(list), c.entries) << what;
        // The flag is compared for text targets; the other kinds that succeed, 1 and 7, are left
        // out.
        if (c.kind == 3) {
            EXPECT_EQ((flags & NS_FLAG_GROUP) != 0, c.group) << what;
        }
        asf_server_list_free(nullptr, list);
    }
}

/* Filling a 102nd entry fails the whole resolve. */
TEST_F(NsTest, ResolveTooManyEntries)
{
    ASSERT_NE(rt_thread_state(), nullptr);
    // The ky family is needed here: a tr entry takes no database path with a slash, so the DBPATH
    // elements would add nothing.
    seed({record("srv", "h", "1526", "kysoctcp")});
    std::string dbpath;
    // Gives "/d0:/d1:" and so on up to "/d99", 100 elements with no colon in front of the first.
    for (int i = 0; i < 100; i++) dbpath += (i ? ":/d" : "/d") + std::to_string(i);
    EnvVar s("VIZURURISERVER", "srv");
    char u[] = "cu", p[] = "cp";
    LoginRequest req{NS_LOGIN_USER, u, p, 0, nullptr};
    ConnectTarget t{NS_TARGET_TEXT, "db"};
    AsfStatus st;
    uint32_t flags = 0;
    for (int extra = 0; extra < 2; extra++) {
        std::string path = dbpath + (extra ? ":/e" : "");
        EnvVar d("DBPATH", path.c_str());
        memset(&st, 0, sizeof st);
        ServerList *list = nullptr;
        int32_t rc = ns_resolve(&st, 0, &req, &t, &list, nullptr, &flags);
        /* 1 + 100 entries fill the list; the 101st element is not read. */
        EXPECT_EQ(rc, 0) << extra;
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->count, 101);
        asf_server_list_free(nullptr, list);
    }
    /* Two entries per element: the 102nd fails the resolve; nothing is cut. */
    seed({record("g2", "-", "-", "group")});
    // Both members are ky entries, so the database name and every DBPATH element now give two
    // entries each.
    seed({record("a", "h", "1", "kysoctcp", "g=g2"), record("b", "h", "2", "kysoctcp", "g=g2")});
    EnvVar s2("VIZURURISERVER", "g2");
    EnvVar d("DBPATH", dbpath.c_str());
    memset(&st, 0, sizeof st);
    ServerList *list = nullptr;
    // The same 100 elements as before, but doubled: db and /d0 to /d48 are 50 names and fill 100
    // entries, then /d49 brings the 101st and the 102nd. The call fails there and hands out no
    // partial list.
    EXPECT_EQ(ns_resolve(&st, 0, &req, &t, &list, nullptr, &flags), -1);
    EXPECT_EQ(st.asfcode, NS_ERR_BAD_LINE);
    EXPECT_EQ(list, nullptr);
}

/* The login data of an entry does not depend on QRV_NETRC_LOOKUP, option r
** or whether the host is this machine: the netrc data of the host counts
** wherever the caller did not give both a user and a password. */
TEST_F(NsTest, NetrcLookupSettingWithholdsNothing)
{
    ASSERT_NE(rt_thread_state(), nullptr);
    char here[SQLHOSTS_HOST_MAX + 1];
    ASSERT_EQ(os_gethostname(here, sizeof here), 0);
    // far and far_r0 share the host h and so the same netrc data; they differ in r=0 alone. near
    // uses this machine's own name as its host.
    seed({record("far", "h", "1526", "trsoctcp"), record("far_r0", "h", "1526", "trsoctcp", "r=0"),
          record("near", here, "1526", "trsoctcp")});
    netrc("h", "nu", "np");
    netrc(here, "lu", "lp");
    char u[] = "cu", p[] = "cp";
    struct Case {
        const char *target;
        int32_t kind;
        char *user, *password;
        // A user without a password is not enough to replace the netrc data: cu alone on host h
        // still gives "nu np".
        const char *want; /* "user password" */
    } cases[] = {
        {"@far", NS_LOGIN_USER, u, nullptr, "nu np"},
        {"@far", NS_LOGIN_DATA, nullptr, nullptr, "nu np"},
        {"@far_r0", NS_LOGIN_USER, u, nullptr, "nu np"},
        {"@near", NS_LOGIN_USER, u, nullptr, "lu lp"},
        {"@near", NS_LOGIN_DATA, nullptr, nullptr, "lu lp"},
        {"@far", NS_LOGIN_USER, u, p, "cu cp"},
        {"@near", NS_LOGIN_USER, u, p, "cu cp"},
    };
    // The cast gives both elements the type const char *, without which the list's type could not
    // be deduced from a null pointer and a literal.
    for (const char *lookup : {(const char *)nullptr, "1"}) {
        EnvVar v("QRV_NETRC_LOOKUP", lookup);
        for (const Case &c : cases) {
            LoginRequest req{c.kind, c.user, c.password, 0, nullptr};
            ConnectTarget t{NS_TARGET_TEXT, c.target};
            AsfStatus st;
            memset(&st, 0, sizeof st);
            ServerList *list = nullptr;
            uint32_t flags = 0;
            // An ASSERT, because the next line reads the first entry and there is no list after a
            // failure.
            ASSERT_EQ(ns_resolve(&st, 0, &req, &t, &list, nullptr, &flags), 0) << c.target;
            const ServerEntry &e = list->entries[0];
            EXPECT_EQ(std::string(e.user) + " " + (e.password ? e.password : "-"), c.want)
                << c.target << " kind " << c.kind << " QRV_NETRC_LOOKUP " << (lookup ? lookup : "unset");
            asf_server_list_free(nullptr, list);
        }
    }
}

/* Registry entries of different servers on one host and service: each
** resolves with its own options, however many share the address and in
** whichever order they are written and resolved. A target without '@' names a database, not a server: it
** resolves the default server's entry, with that entry's options. */
TEST_F(NsTest, SharedAddressKeepsOwnOptions)
{
    ASSERT_NE(rt_thread_state(), nullptr);
    // What one entry's option string has to turn into once it is resolved.
    struct Want {
        const char *server;
        const char *options;
        int32_t buffer_size;
        const char *cltbind;
        uint32_t link_flags;
        uint8_t security;
    };
    // sa_plain, without options, shows the defaults: buffer size 0, no cltbind, link flags 1,
    // security 3. Against these, b=4096 sets the buffer size, k=0 clears the link flag and s=0
    // sets security to 0. Every entry expects a different set of values, so options taken from a
    // neighbour at the same address show up.
    const Want one{"sa_one", "b=4096,cltbind=127.0.0.2", 4096, "127.0.0.2", 1, 3};
    const Want two{"sa_two", "k=0", 0, "", 0, 3};
    const Want three{"sa_three", "cltbind=127.0.0.3,s=0", 0, "127.0.0.3", 1, 0};
    const Want plain{"sa_plain", "", 0, "", 1, 3};
    struct Case {
        const char *what;
        std::vector<Want> entries; /* written in this order */
    } cases[] = {
        {"two", {one, two}},
        {"two, written the other way", {two, one}},
        {"two with options and one without", {one, plain}},
        {"three", {one, two, three}},
        {"three, written the other way", {three, two, one}},
    };
    // Resolves one target, compares the single entry with w and returns its database, which the
    // caller checks because it depends on the form of the target. It uses EXPECT throughout, as
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    auto check = [](const char *target, const Want &w, const char *what) -> std::string {
        char u[] = "cu", p[] = "cp";
        LoginRequest req{NS_LOGIN_USER, u, p, 0, nullptr};
        ConnectTarget t{NS_TARGET_TEXT, target};
        AsfStatus st;
        memset(&st, 0, sizeof st);
        ServerList *list = nullptr;
        uint32_t flags = 0;
        std::string where = std::string(what) + ", " + target;
        // Mode 1, so that DBPATH adds no entries and the count below is 1.
        EXPECT_EQ(ns_resolve(&st, 1, &req, &t, &list, nullptr, &flags), 0) << where << " " << st.asfcode;
        // The empty string equals the database expected for an "@" target, but the EXPECT above
        // has already recorded the failure.
        if (list == nullptr) return "";
        EXPECT_EQ(list->count, 1) << where;
        const ServerEntry &e = list->entries[0];
        EXPECT_STREQ(e.server, w.server) << where;
        EXPECT_STREQ(e.address, "127.0.0.1|1526|soctcp") << where;
        EXPECT_EQ(e.options.buffer_size, w.buffer_size) << where;
        EXPECT_STREQ(e.options.cltbind, w.cltbind) << where;
        EXPECT_EQ(e.options.link_flags, w.link_flags) << where;
        EXPECT_EQ(e.options.security, w.security) << where;
        // Copied before the list is freed, since e refers into it.
        std::string database = e.database != nullptr ? e.database : "-";
        asf_server_list_free(nullptr, list);
        return database;
    };
    for (const Case &c : cases) {
        std::vector<SqlhostsRecord> recs;
        for (const Want &w : c.entries) recs.push_back(record(w.server, "127.0.0.1", "1526", "trsoctcp", w.options));
        seed(recs);
        // Resolving forwards and then backwards gives each entry different predecessors, so
        // options left over from an earlier resolve of the same address would be noticed.
        for (bool backwards : {false, true}) {
            for (size_t i = 0; i < c.entries.size(); i++) {
                const Want &w = c.entries[backwards ? c.entries.size() - 1 - i : i];
                std::string target = std::string("@") + w.server;
                // "@server" names no database, so an empty one is expected.
                EXPECT_EQ(check(target.c_str(), w, c.what), "");
            }
        }
        /* The same names without '@' are databases of the default server. */
        EnvVar def("VIZURURISERVER", c.entries[0].server);
        // With sa_one as the default server, the target sa_two means database sa_two on sa_one.
        // The options must be those of sa_one, although a server called sa_two exists.
        for (const Want &w : c.entries) EXPECT_EQ(check(w.server, c.entries[0], c.what), w.server);
        // The next case reuses the same server names. Without the delete its records would meet
        // the old ones, and the order in which it writes them would no longer be what is tested.
        ASSERT_EQ(0, QrvnRegSqlHostsEx2(nullptr, REG_MODE_DELETE, REG_ID_SQLHOSTS, (DWORD)recs.size(),
                                        recs.data()));
    }
}
