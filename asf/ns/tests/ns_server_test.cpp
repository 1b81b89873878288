/* Tests of server entries (copies that outlive their original, freeing)
** and of the target helpers: the '@' search by whole characters, the split
** of a target and the address text of an entry. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "asf/ns/ns_server.h"
#include "oslib/os_net.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "testsupport/trv_cat.h"
#include "testsupport/trv_test.h"

namespace {

// The server name is fixed because the address text does not contain it; only nettype, host and
// service vary. As the split runs here, family and prototype are ready for ns_build_address.
SqlhostsEntry entry(const char *nettype, const char *host, const char *service)
{
    SqlhostsEntry e;
    memset(&e, 0, sizeof e);
    snprintf(e.server, sizeof e.server, "srv");
    snprintf(e.nettype, sizeof e.nettype, "%s", nettype);
    snprintf(e.host, sizeof e.host, "%s", host);
    snprintf(e.service, sizeof e.service, "%s", service);
    sqlhosts_nettype_split(&e);
    return e;
}

} // namespace

/* A copy holds texts of its own, cfd included: it stays whole after the
** original is freed (AddressSanitizer reports any shared text). */
TEST(ServerEntry, CopyOutlivesOriginal)
{
    // Zeroed memory leaves the texts not set below as null, which the pam_serv check relies on.
    auto *e = (ServerEntry *)asf_calloc(nullptr, sizeof(ServerEntry));
    ASSERT_NE(e, nullptr);
    strcpy(e->family, "tr");
    strcpy(e->protocol, "soctcp");
    // The texts come from asf_strdup and not from literals because the entry owns them and
    // asf_server_entry_free releases them.
    e->server = asf_strdup(nullptr, "srv");
    e->database = asf_strdup(nullptr, "db");
    e->address = asf_strdup(nullptr, "h|1526|soctcp");
    e->user = asf_strdup(nullptr, "u");
    // A long password shows that the copy takes its length from the text and does not cut it.
    e->password = asf_strdup(nullptr, std::string(200, 'p').c_str());
    e->options.csm = asf_strdup(nullptr, "A,B");
    e->options.cfd = asf_strdup(nullptr, "/tmp/cfd");
    e->login_kind = NS_LOGIN_USER;

    ServerEntry *c = asf_server_entry_copy(nullptr, e);
    ASSERT_NE(c, nullptr);
    // Freed before the first comparison on purpose: a pointer that was only copied would now be
    // read after its release.
    asf_server_entry_free(nullptr, e, 1);
    EXPECT_STREQ(c->server, "srv");
    EXPECT_STREQ(c->database, "db");
    EXPECT_STREQ(c->address, "h|1526|soctcp");
    EXPECT_STREQ(c->user, "u");
    EXPECT_EQ(std::string(c->password), std::string(200, 'p'));
    EXPECT_STREQ(c->options.csm, "A,B");
    EXPECT_EQ(c->options.pam_serv, nullptr);
    EXPECT_STREQ(c->options.cfd, "/tmp/cfd");
    EXPECT_EQ(c->login_kind, NS_LOGIN_USER);
    EXPECT_STREQ(c->protocol, "soctcp");

    /* A list frees the texts of its filled entries only. */
    auto *list = (ServerList *)asf_calloc(nullptr, sizeof(ServerList));
    ASSERT_NE(list, nullptr);
    // The assignment copies pointers only, so for a moment c and the list refer to the same texts.
    list->entries[0] = *c;
    list->count = 1;
    // Just the struct is released, since its texts now belong to the list. Freeing c as an entry
    // would release them twice.
    asf_free(nullptr, c);
    asf_server_list_free(nullptr, list);
    // Null is accepted by the list free, and copying a null entry gives null.
    asf_server_list_free(nullptr, nullptr);
    EXPECT_EQ(asf_server_entry_copy(nullptr, nullptr), nullptr);
}

TEST(NsTarget, SplitDbServer)
{
    // A database name may have 260 characters, a plain server name 128, and a server part with a
    // bar 1044, since that is an inline line: "x|" and 1042 more.
    std::string db260(260, 'd'), db261(261, 'd'), s128(128, 's'), s129(129, 's');
    std::string inline1044 = "x|" + std::string(1042, 'i'), inline1045 = "x|" + std::string(1043, 'i');
    // Without '@' or "//" the whole target is the database. In the "//" form the database keeps
    // its leading slash, so "//srv/dir/db rest" gives "/dir/db", and the text ends at the blank.
    struct Case {
        std::string target;
        int32_t rc;
        std::string server, database;
    } cases[] = {
        {"@srv", 0, "srv", ""},
        {"db@srv", 0, "srv", "db"},
        {"db@srv  \t", 0, "srv", "db"},
        {"db", 0, "", "db"},
        {"/path/to/db", 0, "", "/path/to/db"},
        {"//srv/db", 0, "srv", "/db"},
        {"//srv/dir/db rest", 0, "srv", "/dir/db"},
        {"//srv", 0, "srv", ""},
        {"db@srv|trsoctcp|h|1526", 0, "srv|trsoctcp|h|1526", "db"},
        {db260 + "@s", 0, "s", db260},
        {db261 + "@s", NS_ERR_TARGET_LONG, "", ""},
        {"@" + s128, 0, s128, ""},
        {"@" + s129, NS_ERR_TARGET_LONG, "", ""},
        {"@" + inline1044, 0, inline1044, ""},
        {"@" + inline1045, NS_ERR_TARGET_LONG, "", ""},
        {db260, 0, "", db260},
        {db261, NS_ERR_TARGET_LONG, "", ""},
        {"//" + s128 + "/db", 0, s128, "/db"},
        {"//" + s129 + "/db", NS_ERR_SERVER_LONG, "", ""},
        {"//s/" + db260, NS_ERR_TARGET_LONG, "", ""},
    };
    for (const Case &c : cases) {
        // Both buffers have one place for the NUL beyond the longest text that is accepted.
        char server[NS_INLINE_MAX + 1], database[NS_DB_MAX + 1];
        int32_t rc = ns_split_db_server(c.target.c_str(), server, database);
        std::string what = c.target.substr(0, 40);
        ASSERT_EQ(rc, c.rc) << what;
        // The buffers are not looked at after an error, so these rows set no rule for what they
        // then hold.
        if (rc != 0) continue;
        EXPECT_EQ(server, c.server) << what;
        EXPECT_EQ(database, c.database) << what;
    }
}

/* Entry point run in a fresh process of this program with a Shift-JIS
** client locale: the second byte of a katakana letter can be '@', and the
** search walks whole characters. */
TEST(NsTargetChild, DISABLED_FindAt)
{
    // In Shift-JIS the bytes 83 40 are one letter, and 40 is also the code of '@'. A search by
    // bytes would stop at offset 1; the right answer is offset 2.
    const char *katakana_at = "\x83\x40@srv"; /* the letter, then '@' */
    int32_t status = 99;
    EXPECT_EQ(asf_find_at(katakana_at, &status), 2);
    EXPECT_EQ(status, 0);
    // Nothing found also returns 0, the same number as an '@' at the start, so the status has to
    // be looked at.
    EXPECT_EQ(asf_find_at("\x83\x40srv", &status), 0);
    EXPECT_EQ(status, -1);
    char server[NS_INLINE_MAX + 1], database[NS_DB_MAX + 1];
    ASSERT_EQ(ns_split_db_server(katakana_at, server, database), 0);
    EXPECT_STREQ(server, "srv");
    // The two bytes of the letter must stay together in the database name.
    EXPECT_STREQ(database, "\x83\x40");
}

TEST(NsTarget, FindAtByWholeCharacters)
{
    char self[4096];
    // readlink does not write a NUL, so one byte is held back here and the end is set by hand
    // below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // The name begins with DISABLED_ so that a normal run leaves the test out. The filter picks it
    // and the second switch lets it run.
    trvtest::ChildResult r = trvtest::run_program(
        {self, "--gtest_filter=NsTargetChild.DISABLED_FindAt", "--gtest_also_run_disabled_tests"},
        {{"CLIENT_LOCALE", "ja_JP.sjis-s"}, {"DB_LOCALE", "ja_JP.sjis-s"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The exit status is not enough: a filter that matches nothing also ends with 0, for instance
    // after the child test is renamed.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

TEST(NsAddress, Forms)
{
    trvtest::EnvVar dir("DIZUROZAVOR", "/opt/prod");
    std::string h256(256, 'h');
    // For ipcpip the service is a program: a bare name goes under lib, a name with a slash under
    // the installation directory, and an absolute path stays as it is. The foreign family "xx"
    // gives a longer address that carries the plain h|s|soctcp part and a program under bin whose
    // name ends in the nettype.
    struct Case {
        const char *nettype;
        std::string host;
        std::string service;
        int32_t rc;
        std::string address;
    } cases[] = {
        {"trsoctcp", "h", "1526", 0, "h|1526|soctcp"},
        {"kyipcpip", "h", "norvald", 0, "h|/opt/prod/lib/norvald|ipcpip"},
        {"kyipcpip", "h", "bin/norvald", 0, "h|/opt/prod/bin/norvald|ipcpip"},
        {"kyipcpip", "h", "/usr/bin/norvald", 0, "h|/usr/bin/norvald|ipcpip"},
        {"xxsoctcp", "h", "s", 0, "||ipcpip&h|s|soctcp&ky&xx|/opt/prod/bin/brennixxxsoctcp|ipcpip"},
        {"trsoctcp", h256, "1", 0, h256 + "|1|soctcp"},
    };
    for (const Case &c : cases) {
        SqlhostsEntry e = entry(c.nettype, c.host.c_str(), c.service.c_str());
        char out[1024];
        int32_t rc = ns_build_address(&e, out, sizeof out);
        ASSERT_EQ(rc, c.rc) << c.nettype << " " << c.service.substr(0, 30);
        if (rc == 0) { EXPECT_EQ(out, c.address) << c.nettype; }
    }
    /* The program's path must stay within 286 characters. */
    std::string long_dir = trvtest::cat("/", std::string(250, 'd'));
    trvtest::EnvVar dir2("DIZUROZAVOR", long_dir.c_str());
    char out[1024];
    // The directory has 251 characters, "/lib/" 5 and the name 30, which makes exactly 286. One
    // more character in the name below gives 287 and fails.
    SqlhostsEntry e = entry("kyipcpip", "h", std::string(30, 'p').c_str()); /* 251 + 5 + 30 */
    ASSERT_EQ(ns_build_address(&e, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), "h|" + long_dir + "/lib/" + std::string(30, 'p') + "|ipcpip");
    e = entry("kyipcpip", "h", std::string(31, 'p').c_str());
    EXPECT_EQ(ns_build_address(&e, out, sizeof out), -1);
    e = entry("xxsoctcp", "h", "s");
    EXPECT_EQ(ns_build_address(&e, out, sizeof out), 0) << "251 + 1 + 11 + 8 characters";
    // The same entry fitted in 1024 bytes just before, so here the size passed in makes it fail.
    EXPECT_EQ(ns_build_address(&e, out, 20), -1) << "the caller's buffer";
    EXPECT_EQ(ns_is_foreign_family("xx"), 1);
    EXPECT_EQ(ns_is_foreign_family(""), 0);
    EXPECT_EQ(ns_is_foreign_family("raw"), 0);
}

TEST(NsSmall, TokensAndLocalHost)
{
    // Must be writable, as the tokens are cut in place. Runs of separators count as one, so "||"
    // gives no empty token.
    char text[] = "|a||b c|";
    EXPECT_STREQ(asf_strtok(text, "| "), "a");
    EXPECT_STREQ(asf_strtok(nullptr, "| "), "b");
    EXPECT_STREQ(asf_strtok(nullptr, "| "), "c");
    EXPECT_EQ(asf_strtok(nullptr, "| "), nullptr);

    char host[257];
    ASSERT_EQ(os_gethostname(host, sizeof host), 0);
    int32_t code = 1;
    // Only the part before the first bar is taken as the host. An address that begins with '&'
    // also counts as local, whatever follows.
    EXPECT_EQ(asf_host_is_local((std::string(host) + "|1526|soctcp").c_str(), &code), 0);
    EXPECT_EQ(asf_host_is_local("&anything|1|ipcpip", &code), 0);
    // Names under .invalid are reserved and do not exist, so the result does not depend on the
    // network. The code is set along with the -1.
    EXPECT_EQ(asf_host_is_local("not-this-host.invalid|1|soctcp", &code), -1);
    EXPECT_EQ(code, -25591);
}
