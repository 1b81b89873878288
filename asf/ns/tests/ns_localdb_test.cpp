/* Tests of the database of a local "ky" entry on real directories in a
** temp dir: the lower-cased "<name>.dbs" gives the full path, the
** directory a new database lies in gives the path it will have, and the
** current directory is the same afterwards, also after every failure. */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <latch>
#include <thread>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "asf/ns/ns_calls.h"
#include "asf/ns/ns_server.h"
#include "oslib/os_net.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_thread.h"
#include "testsupport/trv_test.h"

namespace {

using trvtest::EnvVar;

/* The identity of the current directory. */
std::pair<dev_t, ino_t> cwd_id()
{
    struct stat st;
    EXPECT_EQ(stat(".", &st), 0);
    return {st.st_dev, st.st_ino};
}

void make_dir(const std::string &path)
{
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

/* Runs the test body in a directory tree of its own and comes back to
** where it started. */
class LocalDb : public ::testing::Test {
  protected:
    trvtest::TempDir tmp;
    std::string root; /* the temp dir with symbolic links resolved */
    std::string start;

    void SetUp() override
    {
        ASSERT_NE(rt_thread_state(), nullptr);
        char buf[PATH_MAX];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        start = buf;
        ASSERT_NE(realpath(tmp.path().c_str(), buf), nullptr);
        root = buf;
        for (const char *d : {"mydb.dbs", "sub", "sub/other.dbs", "plain", "Upper.dbs"})
            make_dir(root + "/" + d);
        trvtest::write_file(root + "/file.dbs", "not a directory");
        ASSERT_EQ(chdir(root.c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(start.c_str()), 0); }

    /* ns_find_local_db on name, checking that the current directory stays. */
    int32_t find(const std::string &name, std::string *out)
    {
        auto before = cwd_id();
        char buf[NS_DB_MAX + 1];
        memset(buf, 0x5a, sizeof buf);
        int32_t rc = ns_find_local_db(name.c_str(), buf);
        EXPECT_EQ(cwd_id(), before) << "current directory moved by " << name;
        *out = rc == 0 ? std::string(buf) : std::string();
        return rc;
    }
};

} // namespace

/* One table from the database name to the resolved one. */
TEST_F(LocalDb, FullPathOfTheDbsDirectory)
{
    struct Case {
        std::string name;
        std::string want; /* "@" at the start stands for the temp dir */
    } cases[] = {
        {"MyDB", "@/mydb"}, /* lower-cased last component */
        {"mydb", "@/mydb"},
        {"sub/Other", "@/sub/other"},
        {root + "/sub/other", "@/sub/other"},
        {"./sub/../mydb", "@/mydb"},
        {"Upper", "@/upper"},         /* only Upper.dbs: the parent "." with the name */
        {"sub/NewDb", "@/sub/newdb"}, /* no newdb.dbs: the directory it lies in */
        {"NewDb", "@/newdb"},
        {"plain/", "@/plain"},   /* ends in '/': the directory itself */
        {"mydb.dbs/", "@/mydb"}, /* a found path loses its ".dbs" */
        {"NoSuch/", "NoSuch/"},  /* not found: as given */
        {"nosuch/Db", "nosuch/Db"},
        {"Sub/Other", "Sub/Other"}, /* only the last component is lower-cased */
        {"file", "@/file"},         /* file.dbs is no directory */
        {"", "@"},                  /* the current directory */
    };
    for (const Case &c : cases) {
        std::string got;
        ASSERT_EQ(find(c.name, &got), 0) << c.name;
        std::string want = c.want[0] == '@' ? root + c.want.substr(1) : c.want;
        EXPECT_EQ(got, want) << c.name;
    }
    /* In place: out may be the name itself. */
    char inplace[NS_DB_MAX + 1] = "MyDB";
    ASSERT_EQ(ns_find_local_db(inplace, inplace), 0);
    EXPECT_EQ(std::string(inplace), root + "/mydb");
    EXPECT_EQ(ns_find_local_db(nullptr, inplace), -1);
}

/* Under a Shift-JIS client locale a database name whose character has
** 0x5C ('\') as its second byte is one component: its last component is
** the whole name, lower-cased as a whole, and the lookup gives the full
** path of that name. Cut at that byte, only the part after it was
** lower-cased and the lookup gave a path with the name's upper-case
** letters. (A second byte is never 0x2F in Shift-JIS.) The stand-in's file
** calls take any 0x5C byte of a name for a separator (docs/design-
** decisions.md, known faults), so the test of the directory's existence
** (ns_db_dir_exists) is not made here; the lookup reaches the same path
** through the directory the name lies in. */
TEST_F(LocalDb, ShiftJisNameIsWhole)
{
    const std::string so = "\x83\x5C", hyo = "\x95\x5C"; /* two characters ending in 0x5C */
    make_dir(root + "/tbl" + so + "a.dbs");
    make_dir(root + "/sub/" + hyo + "x.dbs");
    auto r = trvtest::run_in_new_process(
        [&] {
            [&] {
                struct Case {
                    std::string path, base;
                } bases[] = {
                    {"Tbl" + so + "A", "Tbl" + so + "A"},
                    {"sub/" + hyo + "X", hyo + "X"},
                    {"a\\" + so + "/b" + hyo, "b" + hyo},
                    {so, so},
                    {"sub\\" + so, so},
                };
                for (const Case &c : bases) {
                    std::vector<char> buf(c.path.begin(), c.path.end());
                    buf.push_back('\0');
                    EXPECT_EQ(std::string(path_base_name(buf.data())), c.base) << c.path;
                }
                struct Lookup {
                    std::string name, want;
                } lookups[] = {
                    {"Tbl" + so + "A", root + "/tbl" + so + "a"},
                    {"sub/" + hyo + "X", root + "/sub/" + hyo + "x"},
                    {"MyDB", root + "/mydb"},
                };
                for (const Lookup &l : lookups) {
                    std::string got;
                    ASSERT_EQ(find(l.name, &got), 0) << l.name;
                    EXPECT_EQ(got, l.want) << l.name;
                }
            }();
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        {{"CLIENT_LOCALE", "ja_jp.sjis-s"}, {"DB_LOCALE", ""}, {"DBNLS", ""}, {"LC_CTYPE", ""}, {"LANG", ""},
         {"DBLANG", ""}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

/* Failures leave the current directory where it was: a full path over 260
** characters, a name over 260, a current directory that cannot be read. */
TEST_F(LocalDb, FailuresLeaveTheCurrentDirectory)
{
    std::string a(120, 'a'), b(120, 'b');
    make_dir(root + "/" + a);
    make_dir(root + "/" + a + "/" + b + ".dbs");
    std::string rel = a + "/" + b;
    ASSERT_LE(rel.size(), (size_t)NS_DB_MAX);
    ASSERT_GT(root.size() + 1 + rel.size(), (size_t)NS_DB_MAX)
        << "the temp dir's path is too short for this case";
    std::string got;
    EXPECT_EQ(find(rel, &got), -1) << "the full path does not fit";
    std::string c(135, 'c'); /* no c...c.dbs: the directory a/ and the name */
    ASSERT_LE(a.size() + 1 + c.size(), (size_t)NS_DB_MAX);
    EXPECT_EQ(find(a + "/" + c, &got), -1)
        << "the full path of the directory and the name does not fit";
    EXPECT_EQ(find(std::string(261, 'x'), &got), -1);

    /* A current directory that no longer exists cannot be read. */
    make_dir(root + "/gone");
    ASSERT_EQ(chdir((root + "/gone").c_str()), 0);
    ASSERT_EQ(rmdir((root + "/gone").c_str()), 0);
    EXPECT_EQ(find(root + "/mydb", &got), NS_ERR_CWD);
    ASSERT_EQ(chdir(root.c_str()), 0);
    EXPECT_EQ(find(root + "/mydb", &got), 0);
    EXPECT_EQ(got, root + "/mydb");
}

/* A directory that exists but cannot be entered counts as not found. Run
** as root, the case runs in a child that has given up root (root enters
** any directory). */
TEST_F(LocalDb, DirectoryThatCannotBeEntered)
{
    make_dir(root + "/locked.dbs");
    ASSERT_EQ(chmod((root + "/locked.dbs").c_str(), 0), 0);
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    std::string want = root + "/locked";
    auto r = trvtest::run_in_child([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 90;
        char out[NS_DB_MAX + 1];
        if (ns_find_local_db("locked", out) != 0) return 1;
        printf("%s\n", out);
        return 0;
    });
    chmod((root + "/locked.dbs").c_str(), 0755);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, want + "\n") << "the parent directory with the name";
}

/* Threads resolving at the same time each get their own directory's path,
** and a thread testing relative database directories finds them all the
** while: one thread's change of directory is never seen by another. */
TEST_F(LocalDb, ConcurrentCallsEachGetTheirOwnPath)
{
    const char *names[] = {"MyDB", "sub/Other", "NewDb", "plain/"};
    const std::string wants[] = {root + "/mydb", root + "/sub/other", root + "/newdb",
                                 root + "/plain"};
    std::latch go(5);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 5; t++) {
        threads.emplace_back([&, t] {
            if (rt_thread_state() == nullptr) {
                wrong++;
                go.count_down();
                return;
            }
            go.arrive_and_wait();
            char out[NS_DB_MAX + 1];
            for (int i = 0; i < 200; i++) {
                if (t == 4) {
                    if (ns_db_dir_exists("sub/Other") != 1 || ns_db_dir_exists("nosuch") != 0) wrong++;
                } else if (ns_find_local_db(names[t], out) != 0 || wants[t] != out) {
                    wrong++;
                }
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    char buf[PATH_MAX];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    EXPECT_EQ(std::string(buf), root);
}

/* Through the resolve: a local "ky" entry of a target without a server of
** its own (the default server, also one from the environment list) gets
** the full path, from the target and from DBPATH; a target naming the
** server, or another machine's entry, keeps the name; no database stays
** none. */
TEST_F(LocalDb, ResolveOfALocalEntry)
{
    EnvVar platform("TRV_PLATFORM_ROOT", tmp.path().c_str());
    char host[SQLHOSTS_HOST_MAX + 1];
    ASSERT_EQ(os_gethostname(host, sizeof host), 0);
    SqlhostsRecord recs[2];
    memset(recs, 0, sizeof recs);
    const char *names[] = {"loc", "far"};
    const char *hosts[] = {host, "elsewhere.invalid"};
    for (int i = 0; i < 2; i++) {
        recs[i].stamp = SQLHOSTS_RECORD_STAMP;
        snprintf(recs[i].server, sizeof recs[i].server, "%s", names[i]);
        snprintf(recs[i].host, sizeof recs[i].host, "%s", hosts[i]);
        snprintf(recs[i].service, sizeof recs[i].service, "1526");
        snprintf(recs[i].protocol, sizeof recs[i].protocol, "kysoctcp");
    }
    ASSERT_EQ(QrvnRegSqlHostsEx2(nullptr, REG_MODE_WRITE, REG_ID_SQLHOSTS, 2, recs), 0);
    std::string dbpath = root + "/sub:" + root + "/plain";

    struct Case {
        const char *server, *target; /* target null: no target text (kind 0) */
        std::string databases;       /* each entry's database and ';' */
        const char *list_server = nullptr; /* VIZURURISERVER of the environment list */
    } cases[] = {
        {"loc", "MyDB", "@/mydb;"},
        {"loc", "MyDB@loc", "MyDB;"},
        {"loc", "Other", "@/other;@/sub/other;"}, /* plain/other.dbs is missing: skipped */
        {"far", "MyDB", "MyDB;@/sub/MyDB;@/plain/MyDB;"},
        /* the server of the environment list is a default, not named */
        {"far", "MyDB", "@/mydb;", "loc"},
        /* no database: the entry gets none (not the current directory's
        ** path); each DBPATH directory is the database of its entry */
        {"loc", nullptr, ";@/sub;@/plain;"},
    };
    for (const Case &c : cases) {
        EnvVar s("VIZURURISERVER", c.server);
        EnvVar d("DBPATH", dbpath.c_str());
        char u[] = "u", p[] = "p";
        LoginRequest req{NS_LOGIN_USER, u, p, 0, nullptr};
        ConnectTarget t{c.target != nullptr ? NS_TARGET_TEXT : NS_TARGET_DEFAULT, c.target};
        char name[] = "VIZURURISERVER";
        char *names[] = {name}, *values[] = {(char *)c.list_server};
        rt_connenv_t env{1, names, values};
        AsfStatus st;
        memset(&st, 0, sizeof st);
        ServerList *list = nullptr;
        uint32_t flags = 0;
        auto before = cwd_id();
        ASSERT_EQ(ns_resolve(&st, 0, &req, &t, &list, c.list_server ? &env : nullptr, &flags), 0)
            << (c.target ? c.target : "(none)") << " " << st.asfcode;
        EXPECT_EQ(cwd_id(), before);
        std::string got;
        for (int32_t i = 0; i < list->count; i++)
            got += std::string(list->entries[i].database) + ";";
        std::string want;
        for (char ch : c.databases)
            want += ch == '@' ? root : std::string(1, ch);
        EXPECT_EQ(got, want) << c.server << " " << (c.target ? c.target : "(none)");
        asf_server_list_free(nullptr, list);
    }
}
