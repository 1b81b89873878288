/*
** README's "Running it" as a new user follows it: the demo on a staged
** product (its build step left out, the product being this build's), then
** the by-hand blocks exactly as README shows them, from the checkout's
** root (road b, road a, then roads c to e on what the demo left).
** On the way, the rows the demo's road (d) restored into the database it
** made itself are read from that database's file.
*/
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/trv_test.h"

namespace {

/* The indented blocks of README's "Running it" section, in order. */
std::vector<std::string> by_hand_blocks(void)
{
    std::vector<std::string> blocks;
    std::string readme = trvtest::read_file(std::string(TRV_SOURCE_DIR) + "/README.md");
    size_t at = readme.find("\n## Running it\n");
    if (at == std::string::npos) return blocks;
    std::stringstream in(readme.substr(at + 1));
    std::string line, block;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0 && line != "## Running it") break;
        if (line.rfind("    ", 0) == 0) {
            block += line.substr(4) + "\n";
        } else if (!block.empty()) {
            blocks.push_back(block);
            block.clear();
        }
    }
    if (!block.empty()) blocks.push_back(block);
    return blocks;
}

/* A loopback port a listener can bind now, picked as scripts/seed-sqlhosts
** picks one (20000-29999, below the system's own outgoing ports); 0 when
** none of 100 tries binds. README's port 24999 stands for "a port of your
** choice": the same test runs at the same time in the ThreadSanitizer
** suite, and both listeners on README's own port made one of them fail
** ("listen failed: asfcode -25572, oserr 48"). */
int bindable_port(void)
{
    std::mt19937 pick{std::random_device{}()};
    for (int i = 0; i < 100; i++) {
        int port = 20000 + (int)(pick() % 10000);
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int rc = bind(fd, (struct sockaddr *)&a, sizeof a);
        close(fd);
        if (rc == 0) return port;
    }
    return 0;
}

/* TEXT with every WHAT replaced by WITH. */
std::string replaced(std::string text, const std::string &what, const std::string &with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

/* A README line without its comment. */
std::string command_of(const std::string &line)
{
    size_t hash = line.find(" #");
    std::string cmd = hash == std::string::npos ? line : line.substr(0, hash);
    while (!cmd.empty() && cmd.back() == ' ') cmd.pop_back();
    return cmd;
}

bool in_background(const std::string &cmd) { return cmd.size() > 2 && cmd.compare(cmd.size() - 2, 2, " &") == 0; }

/* BLOCK with each trevask run README gives in the foreground started in the
** background and waited for, as scripts/demo runs it, so that its message
** log (/tmp/debug.out.PID: README's export line sets ZEZ_LOGS) is removed
** after it and the test leaves nothing in /tmp. The line's status is the
** run's, as before. */
std::string trevask_logs_removed(const std::string &block)
{
    std::stringstream in(block);
    std::string line, out;
    while (std::getline(in, line)) {
        std::string cmd = command_of(line);
        if (cmd.rfind("build/product/bin/trevask ", 0) == 0 && !in_background(cmd))
            out += cmd + " & trevask_pid=$!; trevask_rc=0; wait $trevask_pid || trevask_rc=$?; " +
                   "rm -f \"/tmp/debug.out.$trevask_pid\"; (exit $trevask_rc)\n";
        else
            out += line + "\n";
    }
    return out;
}

/* A by-hand block as a script: a program README starts in the background
** ("prog ... &   # ...") is started with its output into a pipe, and the
** script waits for its first line (its ready line) before the next line,
** as README tells the reader to; a blocking read with a deadline, no
** clock. TAG names its pipes. The ready lines are echoed with "ready: " before them. */
std::string as_script(const std::string &block, const std::string &tag)
{
    std::stringstream in(block);
    std::string line, out;
    int n = 0;
    while (std::getline(in, line)) {
        std::string cmd = command_of(line);
        if (in_background(cmd)) {
            std::string fifo = "\"$READY_DIR/" + tag + std::to_string(n) + "\"";
            int fd = 10 + n++;
            out += "mkfifo " + fifo + "\n";
            out += cmd.substr(0, cmd.size() - 2) + " >" + fifo + " &\n";
            out += "exec " + std::to_string(fd) + "<" + fifo + "\n";
            out += "IFS= read -r -t 60 ready <&" + std::to_string(fd) + " || { echo 'no ready line'; exit 9; }\n";
            out += "echo \"ready: $ready\"\n";
            /* The rest of its output goes on to the script's, as on a
            ** terminal, through a reader that is no job of the shell's, so
            ** that README's "kill %1" still names the program. */
            out += "( cat <&" + std::to_string(fd) + " & )\n";
            out += "exec " + std::to_string(fd) + "<&-\n";
        } else {
            out += line + "\n";
        }
    }
    return out;
}

TEST(TrevaskReadme, ByHandRunWorksAsWrittenAfterTheDemo)
{
    std::vector<std::string> blocks = by_hand_blocks();
    ASSERT_EQ(blocks.size(), 3u) << "road b, road a, roads c to e";
    const std::string &lines = blocks[0];
    ASSERT_NE(lines.find("bin/trevask -y"), std::string::npos) << lines;

    /* A checkout whose build/product is this build's product directory,
    ** with an etc and tmp of its own. */
    trvtest::TempDir t;
    std::string root = t.path();
    ASSERT_EQ(symlink((std::string(TRV_SOURCE_DIR) + "/scripts").c_str(), t.file("scripts").c_str()), 0);
    for (const char *d : {"build", "build/product", "build/product/etc", "build/product/tmp"})
        ASSERT_EQ(mkdir(t.file(d).c_str(), 0755), 0) << d;
    for (const char *sub : {"bin", "roz", "msg", "lib"})
        ASSERT_EQ(symlink((std::string(TRV_PRODUCT_DIR) + "/" + sub).c_str(),
                          t.file(std::string("build/product/") + sub).c_str()),
                  0)
            << sub;

    trvtest::ChildResult demo =
        trvtest::run_program({"/bin/bash", "-c", "cd '" + root + "' && TRV_DEMO_PREBUILT=1 bash scripts/demo"}, {},
                             "", 240);
    ASSERT_EQ(demo.status, 0) << demo.out << demo.err;
    EXPECT_EQ(demo.out.find("FAILED"), std::string::npos) << demo.out;
    /* Road (d): the database the demo made with trvsql holds the filtered
    ** table its one morvist -f run restored, read here with the sqlite3
    ** shell from the listener's file. */
    EXPECT_NE(demo.out.find("ok: \"LOADED: demodb:parts_d produced 46 rows.\""), std::string::npos) << demo.out;
    trvtest::ChildResult own = trvtest::run_program(
        {"/bin/bash", "-c",
         "sqlite3 -separator '|' '" + root +
             "/build/product/tmp/restore-demo/data/demodb.db' "
             "'select count(*), count(k), min(k), max(k), count(name) from parts_d; "
             "select k, name from parts_d where k = -964'"},
        {}, "", 60);
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(own.out, "46|41|-964|-820|46\n-964|v12\n") << own.err;

    trvtest::ChildResult r = trvtest::run_program({"/bin/bash", "-e", "-c", "cd '" + root + "'\n" + trevask_logs_removed(lines)},
                                                  {{"DIZUROZAVOR", ""}, {"TRV_PLATFORM_ROOT", ""}}, "", 240);
    EXPECT_EQ(r.status, 0) << lines << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("Restoring chunk 4 Complete.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Pages Restored:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Failed"), std::string::npos) << r.out;
    /* The check at the end: every page of every chunk and mirror right. */
    EXPECT_NE(r.out.find("chunk 4 mirror "), std::string::npos) << r.out;
    size_t files = 0, right = 0;
    for (size_t at = r.out.find(" wrong\n"); at != std::string::npos; at = r.out.find(" wrong\n", at + 1)) {
        files++;
        if (at >= 2 && r.out.compare(at - 2, 2, " 0") == 0) right++;
    }
    EXPECT_EQ(files, 6u) << r.out; /* chunks 1 to 4, the mirrors of 2 and 4 */
    EXPECT_EQ(right, files) << r.out;

    /* Road a, then roads c to e, as README gives them: in the environment
    ** of road b's block (its export lines), one shell for both blocks;
    ** every line of roads c to e must succeed, and each listener, stopped
    ** by README's "kill %1", ends with status 0. A listener a failed line
    ** left running is stopped when the shell ends. */
    std::string env;
    {
        std::stringstream in(lines);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("export ", 0) == 0) env += line + "\n";
    }
    ASSERT_NE(blocks[1].find("bin/testlisten trv_demo &"), std::string::npos) << blocks[1];
    ASSERT_NE(blocks[1].find("seed-sqlhosts trv_demo 24999\n"), std::string::npos) << blocks[1];
    ASSERT_NE(blocks[2].find("-l apply"), std::string::npos) << blocks[2];
    int port = bindable_port();
    ASSERT_NE(port, 0) << "no loopback port in 20000-29999 could be bound";
    std::string block_a = replaced(blocks[1], "24999", std::to_string(port));
    std::string block_ce = replaced(blocks[2], "24999", std::to_string(port));
    trvtest::TempDir ready;
    trvtest::ChildResult roads = trvtest::run_program(
        {"/bin/bash", "-c",
         "exec 2>&1\ntrap 'rc=$?; set +e; kill $(jobs -p) 2>/dev/null; exit $rc' EXIT\ncd '" + root + "'\n" + env + as_script(trevask_logs_removed(block_a), "a") + "wait\necho 'road a done'\nset -e\n" +
             as_script(trevask_logs_removed(block_ce), "ce") + "wait\necho 'roads c to e done'\n"},
        {{"DIZUROZAVOR", ""}, {"TRV_PLATFORM_ROOT", ""}, {"READY_DIR", ready.path()}}, "", 240);
    EXPECT_EQ(roads.status, 0) << roads.out << roads.err;
    const std::string &o = roads.out;
    /* Road a: the answering listener makes trevask refuse. */
    size_t road_a = o.find("road a done\n");
    ASSERT_NE(road_a, std::string::npos) << o << roads.err;
    EXPECT_NE(o.find("ready: testlisten: listening for @trv_demo"), std::string::npos) << o;
    size_t active = o.find("An QVX instance is active.");
    EXPECT_LT(active, road_a) << o << roads.err;
    /* Roads c to e: the archive validated, the tables restored, the logs
    ** staged and applied; the counts README's comments give. */
    size_t roads_ce = o.find("roads c to e done\n");
    ASSERT_NE(roads_ce, std::string::npos) << o << roads.err;
    std::string ce = o.substr(road_a, roads_ce - road_a);
    EXPECT_NE(ce.find("Logically recovered dizazevo:w1_t"), std::string::npos) << ce;
    EXPECT_NE(ce.find("\n1213\n46\n"), std::string::npos) << ce;
    EXPECT_EQ(ce.find("FAILED"), std::string::npos) << ce;
}

} // namespace
