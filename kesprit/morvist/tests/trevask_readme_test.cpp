/*
** README's "Running it" as a new user follows it: the demo on a staged
** product (its build step left out, the product being this build's), then
** the by-hand lines exactly as README shows them, from the checkout's root.
** On the way, the rows the demo's road (d) restored into the database it
** made itself are read from that database's file.
*/
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "testsupport/trv_test.h"

namespace {

/* The first indented block of README's "Running it" section. */
std::string by_hand_lines(void)
{
    std::string readme = trvtest::read_file(std::string(TRV_SOURCE_DIR) + "/README.md");
    size_t at = readme.find("\n## Running it\n");
    if (at == std::string::npos) return "";
    std::stringstream in(readme.substr(at + 1));
    std::string line, block;
    bool in_block = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0 && line != "## Running it") break;
        if (line.rfind("    ", 0) == 0) {
            block += line.substr(4) + "\n";
            in_block = true;
        } else if (in_block) {
            break;
        }
    }
    return block;
}

TEST(TrevaskReadme, ByHandRunWorksAsWrittenAfterTheDemo)
{
    std::string lines = by_hand_lines();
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

    trvtest::ChildResult r = trvtest::run_program({"/bin/bash", "-e", "-c", "cd '" + root + "'\n" + lines},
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
}

} // namespace
