/* Tests of the code-set registry: file rules, cache, built-in table, name
** lookup, CCSID maps, and agreement of the installed file, its source and the
** built-in table. */
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_registry.h"
#include "locale/core/tests/gl_test_util.h"
#include "testsupport/trv_test.h"

namespace {

using gltest::EnvGuard;
using gltest::FakeEnv;
using gltest::HookGuard;
using Entries = std::vector<std::pair<std::string, uint16_t>>;

// Keeps the order of the list, so comparing the result also checks that the cache follows the
// order of the file.
Entries cached_entries()
{
    Entries out;
    for (const GlRegEntry *e = _gl_registry_cached(); e != nullptr; e = e->next) out.emplace_back(e->name, e->num);
    return out;
}

Entries builtin_entries()
{
    Entries out;
    // This table is an array that ends at an entry with a null name, unlike the linked list of the
    // cache.
    for (const GlCsEntry *e = _gl_registry_builtin(); e->name != nullptr; e++) out.emplace_back(e->name, e->num);
    return out;
}

int n_opens;
FILE *counting_fopen(const char *name, const char *mode)
{
    n_opens++;
    return gl_ext_fopen(name, mode);
}

// The cache and the built-in flag belong to the process and not to a test, so both are dropped
// before and after each test. The error cell is a member and starts at 0 each time, but the
// library only writes errors to it, so tests clear it themselves between steps.
class GlRegistry : public ::testing::Test {
  protected:
    void SetUp() override
    {
        gl_free_registry_cache();
        /* The registry never uses the hooks: a counting open proves it. */
        n_opens = 0;
        // A cell of its own for installing the hook, so that the test's cell stays untouched.
        int32_t c = 0;
        gl_setextfunc(&c, GL_EXT_FOPEN, reinterpret_cast<gl_extfunc_t>(counting_fopen));
    }
    void TearDown() override
    {
        EXPECT_EQ(n_opens, 0);
        gl_free_registry_cache();
    }
    std::string file(const std::string &text)
    {
        // A new name for each call, so that one test can keep several registries side by side.
        std::string path = tmp.file("registry" + std::to_string(++files));
        trvtest::write_file(path, text);
        return path;
    }

    HookGuard hooks;
    trvtest::TempDir tmp;
    EnvGuard gl_path{"GL_PATH", std::nullopt};
    int files = 0;
    int32_t cell = 0;
};

// A malformed file is dropped as a whole: in the cases with GL_EBADFILE the entries are empty,
// even where a correct line came first, and the built-in table takes over.
struct CacheCase {
    const char *what;
    std::string text;
    int32_t error;  /* left in the cell */
    bool builtin;   /* the built-in table became active */
    Entries entries;
};

TEST_F(GlRegistry, CacheFileRules)
{
    const std::string n21 = "abcdefghijklmnopqrstu";
    // A number needs some character after it: "57372" at the very end is malformed, but "57372 #
    // note" is accepted. A name with nothing behind it, or one of 22 characters, merely ends the
    // reading and keeps the entries before it. Numbers are cut to 16 bits, so 65537 is stored as
    // 1.
    const std::vector<CacheCase> cases = {
        {"comment and entry", "# code sets\nUTF8 57372\n", 0, false, {{"utf8", 57372}}},
        {"comments, blanks, trailing words",
         "# one\n#two\n\n  \tutf8\t 57372 the rest is ignored\nLatin-1 819\n# end\n", 0, false,
         {{"utf8", 57372}, {"latin-1", 819}}},
        {"number and name on separate lines", "utf8\n57372\n", 0, false, {{"utf8", 57372}}},
        {"last number without newline", "# code sets\nUTF8 57372", GL_EBADFILE, true, {}},
        {"last line blank and comment without newline", "utf8 57372 # note", 0, false, {{"utf8", 57372}}},
        {"21-character name", n21 + " 5\n", 0, false, {{n21, 5}}},
        {"22-character name ends the reading", "utf8 57372\n" + n21 + "v 5\nlatin-1 819\n", 0, false,
         {{"utf8", 57372}}},
        {"name last in the file", "utf8 57372\nlonely", 0, false, {{"utf8", 57372}}},
        {"name followed only by white space", "utf8 57372\nlonely \n\n", 0, false, {{"utf8", 57372}}},
        {"name without a number", "utf8 57372\nlatin-1 x\n", GL_EBADFILE, true, {}},
        {"the number of no code set", "utf8 57344\n", GL_EBADFILE, true, {}},
        {"number modulo 65536", "big 65537\n", 0, false, {{"big", 1}}},
        {"control character where a name stands", "utf8 57372\n\x01x 5\n", GL_EBADFILE, true, {}},
        {"empty file", "", 0, false, {}},
        {"only comments", "# nothing\n# here\n", 0, false, {}},
    };
    for (const CacheCase &c : cases) {
        cell = 0;
        // Nothing is freed between the cases, so each call must also replace what the previous
        // case left, including an active built-in table.
        gl_cache_registry(&cell, file(c.text).c_str());
        EXPECT_EQ(cell, c.error) << c.what;
        EXPECT_EQ(_gl_registry_builtin_active() != 0, c.builtin) << c.what;
        EXPECT_EQ(cached_entries(), c.entries) << c.what;
    }
    cell = 0;
    // A missing file falls back to the built-in table as a malformed one does, and only the error
    // differs.
    gl_cache_registry(&cell, tmp.file("missing").c_str());
    EXPECT_EQ(cell, GL_ENOTFOUND);
    EXPECT_TRUE(_gl_registry_builtin_active());
    EXPECT_TRUE(cached_entries().empty());
}

TEST_F(GlRegistry, CachedNamesIgnoreCaseAndOnlyTheCacheCounts)
{
    gl_cache_registry(&cell, file("# code sets\nUTF8 57372\n").c_str());
    ASSERT_EQ(cell, 0);
    for (const char *name : {"utf8", "UTF8", "uTf8"}) EXPECT_EQ(gl_cs_name2cs_num(&cell, name, nullptr), 57372) << name;
    EXPECT_EQ(cell, 0);

    /* The built-in table knows cp1252, the cache does not. */
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "cp1252", nullptr), GL_CS_NONE);
    EXPECT_EQ(cell, GL_EINVAL);

    struct Case {
        const char *name;
        uint16_t num;
        int32_t error;
    };
    // A name that is not in the cache but consists of digits is taken as the number itself, up to
    // 65535. Here 65536 is refused, whereas a number in the file is reduced modulo 65536. The 23
    // digits must not wrap round into the valid range.
    for (const Case &c : std::vector<Case>{{"65535", 65535, 0},
                                           {"819", 819, 0},
                                           {"0", 0, 0},
                                           {"65536", GL_CS_NONE, GL_EINVAL},
                                           {"12a", GL_CS_NONE, GL_EINVAL},
                                           {"", GL_CS_NONE, GL_EINVAL},
                                           {"99999999999999999999999", GL_CS_NONE, GL_EINVAL}}) {
        cell = 0;
        EXPECT_EQ(gl_cs_name2cs_num(&cell, c.name, nullptr), c.num) << c.name;
        EXPECT_EQ(cell, c.error) << c.name;
    }
    cell = 0;
    EXPECT_EQ(gl_cs_name2cs_num(&cell, nullptr, nullptr), GL_CS_NONE);
    EXPECT_EQ(cell, GL_EINVAL);
    EXPECT_EQ(gl_cs_name2cs_num(nullptr, "nonesuch", nullptr), GL_CS_NONE); /* no object, no report */
}

TEST_F(GlRegistry, BuiltInTableServesAfterAMalformedFile)
{
    gl_cache_registry(&cell, file("# code sets\nUTF8 57372").c_str());
    EXPECT_EQ(cell, GL_EBADFILE);
    cell = 0;
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "utf8", nullptr), 57372);
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "Greek", nullptr), 737);
    // The digits in a name are not its number: ccsid28709 stands for 29709, so such names have to
    // be looked up and not parsed.
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "ccsid28709", nullptr), 29709);
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "1252", nullptr), 1252);
    EXPECT_EQ(cell, 0);
    // The path names a file that does not exist. Had it been opened, the error would be
    // GL_ENOTFOUND and not the GL_EINVAL expected below.
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "nonesuch", tmp.file("whatever").c_str()), GL_CS_NONE);
    EXPECT_EQ(cell, GL_EINVAL); /* the file is not consulted */
}

TEST_F(GlRegistry, LongNamesCountByTheirFirst21Characters)
{
    const std::string n21 = "abcdefghijklmnopqrstu";
    gl_cache_registry(&cell, file(n21 + " 4242\n").c_str());
    ASSERT_EQ(cell, 0);
    // The name asked for is cut to 21 characters and folded to lower case before the comparison,
    // so the longer one matches. A file entry that is too long is not cut but ends the reading.
    EXPECT_EQ(gl_cs_name2cs_num(&cell, (n21 + "VWXYZ6789").c_str(), nullptr), 4242);
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "ABCDEFGHIJKLMNOPQRSTU", nullptr), 4242);
    // Only the end of a long name is ignored. A shorter name that is a mere beginning of an entry
    // does not match.
    EXPECT_EQ(gl_cs_name2cs_num(&cell, n21.substr(0, 20).c_str(), nullptr), GL_CS_NONE);
}

TEST_F(GlRegistry, LookupWithoutCacheReadsTheFileEachTime)
{
    // The bad line stands last, so utf8 is found before the reader gets there: a lookup stops at
    // its match.
    std::string reg = file("# code sets\nlatin-1 819\nUTF8 57372\nbroken x\n");
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "Utf8", reg.c_str()), 57372);
    EXPECT_EQ(cell, 0);
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "broken", reg.c_str()), GL_CS_NONE);
    EXPECT_EQ(cell, GL_EBADFILE);
    cell = 0;
    // A number is parsed only for the name that matches, and other lines are skipped whole. So the
    // bad line does no harm here: 4711 still reaches the decimal rule, and cp1252 is simply
    // unknown.
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "4711", reg.c_str()), 4711);
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "cp1252", reg.c_str()), GL_CS_NONE);
    EXPECT_EQ(cell, GL_EINVAL);

    /* A missing file ends the lookup: not even the decimal rule applies. */
    cell = 0;
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "819", tmp.file("missing").c_str()), GL_CS_NONE);
    EXPECT_EQ(cell, GL_ENOTFOUND);

    /* A last line without newline: a name before it is found, others fail. */
    std::string open_end = file("latin-1 819\nutf8 57372");
    cell = 0;
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "latin-1", open_end.c_str()), 819);
    EXPECT_EQ(cell, 0);
    // The name matches, but its number runs into the end of the file.
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "utf8", open_end.c_str()), GL_CS_NONE);
    EXPECT_EQ(cell, GL_EBADFILE);
    cell = 0;
    // Here the last line has to be skipped and has no newline to stop at, so the answer is
    // GL_EBADFILE and not the GL_EINVAL of an unknown name.
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "cp1252", open_end.c_str()), GL_CS_NONE);
    EXPECT_EQ(cell, GL_EBADFILE);
}

TEST_F(GlRegistry, FreeingTheCacheGoesBackToTheFile)
{
    std::string reg = tmp.file("reg");
    trvtest::write_file(reg, "mine 100\n");
    gl_cache_registry(&cell, reg.c_str());
    // The file changes behind the cache: 100 shows that the cache answers, and 200 after the
    // freeing shows that the file is read again.
    trvtest::write_file(reg, "mine 200\n");
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "mine", reg.c_str()), 100);
    gl_free_registry_cache();
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "mine", reg.c_str()), 200);
    /* Built-in table forgotten too. */
    gl_cache_registry(&cell, tmp.file("missing").c_str());
    ASSERT_TRUE(_gl_registry_builtin_active());
    gl_free_registry_cache();
    EXPECT_FALSE(_gl_registry_builtin_active());
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "mine", reg.c_str()), 200);
}

/* The client runtime rebuilds the cache at every locale set-up while other
** threads look names up: a lookup meets the old cache, the new one, the
** built-in table or the file, never a list being freed. Every one of them
** knows utf8. */
TEST_F(GlRegistry, RebuiltWhileOtherThreadsLookUp)
{
    std::string a = file("utf8 57372\nmine 100\n");
    std::string b = file("mine 100\nother 7\nutf8 57372\n");
    std::string missing = tmp.file("missing");
    // One count for each thread, so that all three start together and the lookups overlap with the
    // rebuilding.
    std::latch start(3);
    auto rebuild = [&] {
        // Each thread has its own error cell, because the one in the fixture would be written by
        // several threads at once.
        int32_t own = 0;
        start.arrive_and_wait();
        for (int i = 0; i < 300; i++) {
            // The four steps go through the states in turn: cache from a, cache from b, built-in
            // table for the missing file, and no cache at all. 300 rounds visit each of them 75
            // times.
            if (i % 4 == 3)
                gl_free_registry_cache();
            else
                gl_cache_registry(&own, (i % 4 == 0 ? a : i % 4 == 1 ? b : missing).c_str());
        }
    };
    // One counter for each reader, looked at only after the joins, so no locking is needed.
    int wrong[2] = {0, 0};
    auto look = [&](int k) {
        int32_t own = 0;
        start.arrive_and_wait();
        // The path of a is needed for the moments without a cache, when the lookup reads the file
        // itself.
        for (int i = 0; i < 2000; i++)
            if (gl_cs_name2cs_num(&own, "UTF8", a.c_str()) != 57372) wrong[k]++;
    };
    std::thread t0(rebuild), t1(look, 0), t2(look, 1);
    t0.join();
    t1.join();
    t2.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}

TEST_F(GlRegistry, FoundByTheDataFileSearch)
{
    trvtest::TempDir prod;
    // Made one level at a time, because mkdir does not create missing parents.
    mkdir(prod.file("roz").c_str(), 0755);
    mkdir(prod.file("roz/cm").c_str(), 0755);
    trvtest::write_file(prod.file("roz/cm/registry"), "local 321\n");
    FakeEnv env({{"DIZUROZAVOR", prod.path()}});

    // A null path and an empty one both mean that the registry is searched for under the product
    // directory, as roz/cm/registry.
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "LOCAL", nullptr), 321);
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "local", ""), 321);
    gl_cache_registry(&cell, "");
    EXPECT_EQ(cell, 0);
    EXPECT_EQ(cached_entries(), (Entries{{"local", 321}}));

    // Without this the cached entry would answer, and the search in the directory without a
    // registry would not be tried.
    gl_free_registry_cache();
    FakeEnv none({{"DIZUROZAVOR", tmp.path()}});
    EXPECT_EQ(gl_cs_name2cs_num(&cell, "local", nullptr), GL_CS_NONE);
    EXPECT_EQ(cell, GL_ENOTFOUND);
}

TEST_F(GlRegistry, ReadersDirectly)
{
    // The first token lies behind blanks, a comment and a newline, all of which the reader passes
    // over. "name1" and its terminator fill the six bytes exactly.
    gltest::TextStream s("  # c\n Name1 12 tail\nX");
    char buf[6];
    EXPECT_EQ(gl_registry_read_token(s.get(), buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "name1");
    EXPECT_EQ(gl_registry_read_number(&cell, s.get()), 12);
    // Drops " tail" with its newline. The result is 1 when a newline was found and 0 when the
    // input ended first, which is how a lookup notices an unfinished last line.
    EXPECT_EQ(gl_registry_skip_line(s.get()), 1);
    EXPECT_EQ(gl_registry_read_token(s.get(), buf, sizeof buf), 0); /* X is the last thing */
    EXPECT_EQ(gl_registry_skip_line(s.get()), 0);
    EXPECT_EQ(cell, 0);

    gltest::TextStream t("toolongname 1\n");
    // A token that does not fit gives 0 and an empty buffer, not a shortened name that might match
    // another entry.
    EXPECT_EQ(gl_registry_read_token(t.get(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(gl_registry_read_token(t.get(), buf, 0), 0);

    gltest::TextStream u(" x\n");
    // The blank before the number is consumed, but the character that starts no number stays, as
    // with gl_read_int.
    EXPECT_EQ(gl_registry_read_number(&cell, u.get()), GL_CS_NONE);
    EXPECT_EQ(cell, GL_EBADFILE);
    EXPECT_EQ(u.rest(), "x\n");
}

TEST(GlCcsid, MapsBothWays)
{
    // Some numbers depend on the byte order of the machine: code set 57349 is CCSID 1202 on a
    // little-endian host and 1200 on a big-endian one.
    const bool le = std::endian::native == std::endian::little;
    struct Case {
        uint16_t cs, ccsid;
    };
    // A code set without a CCSID gives 0. Numbers such as 819 and 37 are the same on both sides.
    for (const Case &c : std::vector<Case>{{819, 819},
                                           {37, 37},
                                           {57372, 1208},
                                           {57349, uint16_t(le ? 1202 : 1200)},
                                           {57392, uint16_t(le ? 1234 : 1232)},
                                           {57350, 943},
                                           {57351, 33722},
                                           {57390, 921},
                                           {57365, 0},
                                           {0xE000, 0},
                                           {0xFFFF, 0}})
        EXPECT_EQ(gl_cs_nums2ccsid(nullptr, c.cs), c.ccsid) << c.cs;

    // The input is now the second number and the first is expected. The maps are not exact
    // inverses: 57390 gives 921 above, but 921 comes back as 921. The CCSID of the other byte
    // order keeps its own number.
    for (const Case &c : std::vector<Case>{{57372, 1208},
                                           {57349, uint16_t(le ? 1202 : 1200)},
                                           {uint16_t(le ? 1200 : 1202), uint16_t(le ? 1200 : 1202)},
                                           {57392, uint16_t(le ? 1234 : 1232)},
                                           {uint16_t(le ? 1232 : 1234), uint16_t(le ? 1232 : 1234)},
                                           {57385, 1051},
                                           {921, 921},
                                           {819, 819},
                                           {0, 60000},
                                           {0, 0xE000}})
        EXPECT_EQ(gl_ccsid2cs_nums(nullptr, c.ccsid), c.cs) << c.ccsid;
}

/* The source the installed file is made from, as (name, number) in order. */
Entries source_entries()
{
    std::ifstream in(std::string(TRV_SOURCE_DIR) + "/data/codesets/registry.txt");
    // The ASSERT macros return without a value and cannot be used in a function with a result. If
    // the file is missing the list stays empty, and the comparison fails as well.
    EXPECT_TRUE(in.good());
    Entries out;
    std::string line;
    while (std::getline(in, line)) {
        // Cuts off a comment. Without a '#' the search gives npos, and substr then keeps the whole
        // line.
        line = line.substr(0, line.find('#'));
        std::istringstream f(line);
        unsigned num;
        // Skips blank lines and those that were only a comment. In this source the number comes
        // first and several names may follow, each of which becomes an entry of its own.
        if (!(f >> num)) continue;
        std::string name;
        while (f >> name) out.emplace_back(name, static_cast<uint16_t>(num));
    }
    return out;
}

TEST(GlRegistryData, BuiltInTableMatchesItsSource)
{
    Entries builtin = builtin_entries();
    // The fixed count catches an entry lost from the source and the table alike, which the
    // comparison below would not notice. It has to change with the table.
    EXPECT_EQ(builtin.size(), 123u);
    EXPECT_EQ(source_entries(), builtin);
}

TEST(GlRegistryData, InstalledRegistryParsesToTheBuiltInTable)
{
    HookGuard hooks;
    EnvGuard gl_path("GL_PATH", std::nullopt);
    FakeEnv env({{"DIZUROZAVOR", trvtest::product_dir()}});
    // This test does not use the fixture, so it must drop an earlier cache itself, here and at the
    // end.
    gl_free_registry_cache();
    int32_t cell = 0;
    gl_cache_registry(&cell, nullptr);
    EXPECT_EQ(cell, 0);
    // Shows that the installed file was really parsed. After a failure the built-in table would be
    // active and the cached list empty.
    EXPECT_FALSE(_gl_registry_builtin_active());
    EXPECT_EQ(cached_entries(), builtin_entries());
    gl_free_registry_cache();
}

} // namespace
