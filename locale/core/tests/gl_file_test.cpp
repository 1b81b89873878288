/* Tests of the library log and the data-file search. */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_file.h"
#include "locale/core/tests/gl_test_util.h"
#include "testsupport/trv_test.h"

namespace {

using gltest::EnvGuard;
using gltest::FakeEnv;
using gltest::HookGuard;

/* ---- the log, in a fresh process: its switches are read once ---- */

/* Child mode of this test program: GLT_LOG_CHILD names the directory to
** work in, GLT_LOG_FILE an existing file to open. */
int log_child_main()
{
    // Moves into the test's own directory, where the parent looks for roz.log afterwards. Status 2
    // tells a failed chdir apart from other endings.
    if (chdir(getenv("GLT_LOG_CHILD")) != 0) return 2;
    int32_t cell = 0;
    gl_log_message("first line");
    FILE *f = gl_open_object_file(&cell, getenv("GLT_LOG_FILE"), "lc", "11");
    if (f != nullptr) _gl_ext_fclose(f);
    // The directory does not exist, so this gives one failed attempt for the log. The result is
    // not needed.
    gl_open_object_file(&cell, "/nonexistent-dir/x.lco", "lc", "11");
    // Adds a log line only if the product directory is too long, which is why the ordinary runs
    // count no line for it.
    gl_check_dir_length(&cell);
    // The process ends through _exit, which does not flush stdio, so buffered echo lines would
    // otherwise be lost.
    fflush(stdout);
    return 0;
}

// Runs while the program's static objects are being set up, before main, so a child never starts
// the test runner. _exit ends it without running exit handlers or static destructors.
const bool log_child_mode = [] {
    if (getenv("GLT_LOG_CHILD") != nullptr) _exit(log_child_main());
    return false;
}();

struct LogRun {
    std::string log; /* roz.log, or "<none>" */
    std::string out;
};

LogRun run_log_child(const std::string &rozlog, const std::string &rozdebug,
                     const std::string &product = trvtest::product_dir())
{
    trvtest::TempDir dir;
    trvtest::write_file(dir.file("data.lco"), "x");
    trvtest::ChildResult r = trvtest::run_program(
        {"/proc/self/exe"}, {{"GLT_LOG_CHILD", dir.path()},
                             {"GLT_LOG_FILE", dir.file("data.lco")},
                             {"ROZLOG", rozlog},
                             {"ROZDEBUG", rozdebug},
                             {"GL_PATH", ""},
                             {"DIZUROZAVOR", product}});
    EXPECT_EQ(r.status, 0) << r.err;
    LogRun run;
    run.log = trvtest::file_exists(dir.file("roz.log")) ? trvtest::read_file(dir.file("roz.log")) : "<none>";
    run.out = r.out;
    return run;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return lines;
}

TEST(GlLog, OnWritesHeaderAndEveryOpenAttempt)
{
    LogRun run = run_log_child("On", "");
    std::vector<std::string> lines = lines_of(run.log);
    // Three header lines, the child's own message and one line for each of its two open attempts
    // make six.
    ASSERT_EQ(lines.size(), 6u) << run.log;
    EXPECT_EQ(lines[0], "----");
    // The day may be padded with a space, as in "Tue Mar  5 09:07:01 2024", hence the space in the
    // first class of the day.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("ROZ log started [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d "
                                                      "\\d\\d:\\d\\d:\\d\\d \\d{4}")))
        << lines[1];
    EXPECT_EQ(lines[2], "----");
    EXPECT_EQ(lines[3], "first line");
    // rfind with position 0 tests for a prefix: it finds the text only if the line starts with it.
    EXPECT_EQ(lines[4].rfind("Opened: /", 0), 0u) << lines[4];
    EXPECT_NE(lines[4].find("data.lco"), std::string::npos);
    EXPECT_EQ(lines[5], "Could not open: /nonexistent-dir/x.lco");
    EXPECT_EQ(run.out, "");
}

TEST(GlLog, OnlyOnInAnyCaseSwitchesOn)
{
    struct Case {
        const char *value;
        bool on;
    };
    // Only the first two letters count, in either case: "onward" switches the log on, while "of"
    // and "o" do not.
    for (const Case &c : std::vector<Case>{{"ON", true}, {"oN", true}, {"onward", true}, {"of", false},
                                           {"o", false}, {"yes", false}, {"", false}}) {
        LogRun run = run_log_child(c.value, "");
        EXPECT_EQ(run.log != "<none>", c.on) << "ROZLOG=" << c.value;
    }
}

TEST(GlLog, DebugEchoesEveryLineOnStandardOutput)
{
    LogRun run = run_log_child("", "ON");
    EXPECT_EQ(run.log, "<none>");
    std::vector<std::string> lines = lines_of(run.out);
    // One line fewer than the log could suggest: the header with the start time is not echoed,
    // only the message and the two attempts are.
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], "ROZ: first line");
    EXPECT_EQ(lines[1].rfind("ROZ: Opened: /", 0), 0u);
    EXPECT_EQ(lines[2], "ROZ: Could not open: /nonexistent-dir/x.lco");
}

TEST(GlLog, OverlongProductDirIsLogged)
{
    // A slash and 300 letters make 301 characters, past the limit of 256.
    LogRun run = run_log_child("on", "on", "/" + std::string(300, 'p'));
    // The line ends on both sides make sure the message is a whole log line with no prefix; the
    // echo on standard output does carry the prefix.
    EXPECT_NE(run.log.find("\nEnvironment variable DIZUROZAVOR cannot be greater than 256 characters\n"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.out.find("ROZ: Environment variable DIZUROZAVOR cannot be greater than 256 characters\n"),
              std::string::npos);
    /* Nothing was opened, not even the absolute name. */
    EXPECT_EQ(run.log.find("Opened:"), std::string::npos);
}

/* ---- the search order, seen through a recording open hook ---- */

std::vector<std::string> attempts;
std::set<std::string> succeed_names; /* names the hook "finds" */
std::string succeed_file;            /* a real file opened for them */

// Records every name before deciding, so a failed attempt shows up too. A name in succeed_names
// opens the one real file instead, which lets the tests use Windows paths that don't exist on this
// machine.
FILE *recording_fopen(const char *name, const char *mode)
{
    attempts.push_back(name);
    if (succeed_names.count(name) != 0) return fopen(succeed_file.c_str(), mode);
    return nullptr;
}

bool fail_alloc;
int n_alloc;
// Counts the request even when it refuses it, so a test can tell a failing allocation from one
// that was never made.
void *test_malloc(size_t n)
{
    n_alloc++;
    return fail_alloc ? nullptr : gl_ext_malloc(n);
}

class GlSearch : public ::testing::Test {
  protected:
    // The recording variables live outside the fixture and outlast each test, so they are cleared
    // here before the two hooks go in.
    void SetUp() override
    {
        attempts.clear();
        succeed_names.clear();
        succeed_file = tmp.file("found");
        trvtest::write_file(succeed_file, "found");
        fail_alloc = false;
        n_alloc = 0;
        int32_t cell = 0;
        gl_setextfunc(&cell, GL_EXT_FOPEN, reinterpret_cast<gl_extfunc_t>(recording_fopen));
        gl_setextfunc(&cell, GL_EXT_MALLOC, reinterpret_cast<gl_extfunc_t>(test_malloc));
    }
    /* Opens name through the hooked search; returns whether it was found. */
    bool open(const char *name, const char *kind = "lc", const char *version = "11")
    {
        FILE *f = gl_open_object_file(&cell, name, kind, version);
        if (f == nullptr) return false;
        _gl_ext_fclose(f);
        return true;
    }

    // Members are built before SetUp runs, so the guard is in place before SetUp changes the hook
    // table.
    HookGuard hooks;
    trvtest::TempDir tmp;
    EnvGuard gl_path{"GL_PATH", std::nullopt};
    // Keeps its value from one open to the next within a test. Tests set it to 0 or to a marker
    // such as 42 when they need to know which call wrote it.
    int32_t cell = 0;
};

TEST_F(GlSearch, ProductDirectoryWithVersionThenWithout)
{
    FakeEnv env({{"DIZUROZAVOR", "D:\\prod"}});
    EXPECT_FALSE(open("en_us\\0333.lco"));
    // The version is joined straight to the kind, "lc" and "11" to lc11, and the plain kind is
    // tried second. With an empty version both would be the same directory, and only one attempt
    // is made below.
    EXPECT_EQ(attempts, (std::vector<std::string>{"D:\\prod\\roz\\lc11\\en_us\\0333.lco",
                                                  "D:\\prod\\roz\\lc\\en_us\\0333.lco"}));
    EXPECT_EQ(cell, GL_ENOFILE);

    attempts.clear();
    EXPECT_FALSE(open("locmap", "etc", ""));
    EXPECT_EQ(attempts, std::vector<std::string>{"D:\\prod\\roz\\etc\\locmap"});
}

TEST_F(GlSearch, DefaultBaseWhenProductDirUnsetOrEmpty)
{
    // Null stands for an unset variable and "" for one set to nothing. The cast gives both list
    // elements one type, without which the loop would not compile.
    for (const char *value : {(const char *)nullptr, ""}) {
        std::map<std::string, std::string> vars;
        if (value != nullptr) vars["DIZUROZAVOR"] = value;
        FakeEnv env(vars);
        attempts.clear();
        EXPECT_FALSE(open("registry", "cm", "3"));
        // The default base already ends in a backslash and the search adds its own, so two stand
        // before roz.
        EXPECT_EQ(attempts, (std::vector<std::string>{"c:\\vizururi\\\\roz\\cm3\\registry",
                                                      "c:\\vizururi\\\\roz\\cm\\registry"}));
    }
}

TEST_F(GlSearch, GlPathReplacesTheProductDirectory)
{
    FakeEnv env({{"DIZUROZAVOR", "D:\\prod"}});
    {
        // Four elements, of which the second and the last are empty and skipped, leave two
        // attempts. The name is joined directly to each element, without roz or the kind, and the
        // product directory is not tried at all.
        EnvGuard p("GL_PATH", std::string("C:\\a;;C:\\b;"));
        EXPECT_FALSE(open("en_us\\0333.lco"));
        EXPECT_EQ(attempts,
                  (std::vector<std::string>{"C:\\a\\en_us\\0333.lco", "C:\\b\\en_us\\0333.lco"}));
        EXPECT_EQ(cell, GL_ENOFILE);
    }
    {
        /* Only empty elements: nothing is tried, and the failure is reported. */
        EnvGuard p("GL_PATH", std::string(";"));
        attempts.clear();
        cell = 0;
        EXPECT_FALSE(open("en_us\\0333.lco"));
        EXPECT_TRUE(attempts.empty());
        EXPECT_EQ(cell, GL_ENOFILE);
    }
    {
        /* The hook table does not hide GL_PATH: it is read from the process. */
        EnvGuard p("GL_PATH", std::string("C:\\a;C:\\b"));
        // Only the second element succeeds, so the search must go past one failure. The marker 42
        // then shows that a search which ends well does not touch the cell.
        succeed_names = {"C:\\b\\x.lco"};
        attempts.clear();
        cell = 42;
        char *dir = nullptr;
        FILE *f = gl_find_object_file(&cell, "x.lco", &dir, "lc", "11", &gl_hooked_file_ops);
        ASSERT_NE(f, nullptr);
        _gl_ext_fclose(f);
        EXPECT_EQ(attempts.size(), 2u);
        EXPECT_STREQ(dir, "C:\\b");
        EXPECT_EQ(cell, 42); /* the earlier failure left no trace */
        // The directory text belongs to the caller and is released with gl_mem_free, the partner
        // of the hooked allocation.
        gl_mem_free(dir);
    }
}

TEST_F(GlSearch, AbsoluteNamesAreOpenedAsGiven)
{
    FakeEnv env({{"DIZUROZAVOR", "D:\\prod"}});
    EnvGuard p("GL_PATH", std::string("C:\\a"));
    // A leading slash or backslash, or a drive followed by either, makes a name absolute. It is
    // opened once as written, GL_PATH is ignored and the reported directory is a single backslash.
    for (const char *name : {"/x/y.lco", "c:/x/y.lco", "C:\\x\\y.lco", "\\x\\y.lco"}) {
        attempts.clear();
        succeed_names = {name};
        char *dir = nullptr;
        FILE *f = gl_find_object_file(&cell, name, &dir, "lc", "11", &gl_hooked_file_ops);
        ASSERT_NE(f, nullptr) << name;
        _gl_ext_fclose(f);
        EXPECT_EQ(attempts, std::vector<std::string>{name});
        EXPECT_STREQ(dir, "\\");
        gl_mem_free(dir);
    }
    /* A drive without a separator is not absolute. */
    attempts.clear();
    EXPECT_FALSE(open("c:y.lco"));
    EXPECT_EQ(attempts, std::vector<std::string>{"C:\\a\\c:y.lco"});
}

TEST_F(GlSearch, MarkedNameOpensOnlyAtItsOwnDirectory)
{
    FakeEnv env({{"DIZUROZAVOR", "D:\\prod"}});
    EnvGuard p("GL_PATH", std::string("C:\\a"));
    char *dir = static_cast<char *>(gl_mem_alloc(8));
    strcpy(dir, "before");
    char *kept = dir;
    succeed_names = {"D:\\given\\sub\\file.lco"};
    // The byte FF marks where the directory part ends and is turned into a backslash for the open.
    // The literal is split before "file.lco" because a hex escape would take the f as one more
    // digit.
    FILE *f = gl_find_object_file(&cell, "D:\\given\xFFsub\xFF" "file.lco", &dir, "lc", "11",
                                  &gl_hooked_file_ops);
    ASSERT_NE(f, nullptr);
    _gl_ext_fclose(f);
    EXPECT_EQ(attempts, std::vector<std::string>{"D:\\given\\sub\\file.lco"});
    // For a marked name the search leaves the caller's directory pointer and its text as they
    // were, so the caller still owns the old block.
    EXPECT_EQ(dir, kept);
    EXPECT_STREQ(dir, "before");
    gl_mem_free(dir);

    attempts.clear();
    EXPECT_EQ(gl_open_in_given_dir(&cell, "D:\\nowhere\xFFx"), nullptr);
    EXPECT_EQ(attempts, std::vector<std::string>{"D:\\nowhere\\x"});
    EXPECT_EQ(cell, GL_ENOFILE);
}

TEST_F(GlSearch, ProductDirectoryLengthLimit)
{
    EnvGuard p("GL_PATH", std::string("C:\\a"));
    {
        // 257 characters is the first length refused and 256, tried below, the last accepted. The
        // check comes before the name is looked at, so even absolute and marked names are not
        // opened.
        FakeEnv env({{"DIZUROZAVOR", std::string(257, 'd')}});
        EXPECT_EQ(gl_check_dir_length(&cell), 1);
        EXPECT_EQ(cell, GL_ENOFILE);
        EXPECT_EQ(gl_check_dir_length(nullptr), 1);
        cell = 0;
        EXPECT_FALSE(open("/abs/x.lco"));
        EXPECT_FALSE(open("D:\\given\xFFx.lco"));
        EXPECT_TRUE(attempts.empty());
        EXPECT_EQ(cell, GL_ENOFILE);
    }
    {
        FakeEnv env({{"DIZUROZAVOR", std::string(256, 'd')}});
        cell = 0;
        EXPECT_EQ(gl_check_dir_length(&cell), 0);
        EXPECT_EQ(cell, 0);
        EXPECT_FALSE(open("x.lco"));
        EXPECT_EQ(attempts, std::vector<std::string>{"C:\\a\\x.lco"});
    }
}

TEST_F(GlSearch, LongPathsAreBuiltWhole)
{
    /* Product directory 256 characters, name 900: past the 1,024 buffer. */
    std::string base(256, 'd');
    std::string name(900, 'n');
    FakeEnv env({{"DIZUROZAVOR", base}});
    EXPECT_FALSE(open(name.c_str()));
    EXPECT_EQ(attempts, (std::vector<std::string>{base + "\\roz\\lc11\\" + name, base + "\\roz\\lc\\" + name}));

    std::string elem(1500, 'e');
    // Each path here has 1500 + 1 + 900 = 2401 characters. The same element given twice is also
    // tried twice; repeats are not dropped.
    EnvGuard p("GL_PATH", elem + ";" + elem);
    attempts.clear();
    EXPECT_FALSE(open(name.c_str()));
    EXPECT_EQ(attempts, (std::vector<std::string>{elem + "\\" + name, elem + "\\" + name}));
}

TEST_F(GlSearch, NoMemoryEndsTheSearch)
{
    FakeEnv env({{"DIZUROZAVOR", "D:\\prod"}});
    fail_alloc = true;
    std::string long_name(1100, 'n');
    // A relative, an absolute, an overlong and a marked name cover the different ways a path is
    // put together. Each must stop at the failed allocation, with GL_ENOMEM and no open attempt.
    for (const std::string &name : {std::string("x.lco"), std::string("/abs/x.lco"), long_name,
                                    std::string("D:\\given\xFFx.lco")}) {
        attempts.clear();
        cell = 0;
        EXPECT_FALSE(open(name.c_str()));
        EXPECT_TRUE(attempts.empty()) << name.substr(0, 20);
        EXPECT_EQ(cell, GL_ENOMEM) << name.substr(0, 20);
    }
    // Shows that the failures came from the malloc hook and not from somewhere before it.
    EXPECT_GT(n_alloc, 0);
}

/* ---- real files ---- */

class GlSearchFiles : public ::testing::Test {
  protected:
    // Creates the parent directories one level at a time: for roz/lc/x they are roz, then roz/lc.
    // A directory that already exists is no problem, as the result of mkdir is not looked at. The
    // file holds its own relative name, so its content tells which one was opened.
    void make(const std::string &rel)
    {
        std::string path = prod.path();
        size_t start = 0;
        while (true) {
            size_t slash = rel.find('/', start);
            if (slash == std::string::npos) break;
            mkdir((prod.path() + "/" + rel.substr(0, slash)).c_str(), 0755);
            start = slash + 1;
        }
        trvtest::write_file(prod.file(rel), rel);
    }
    HookGuard hooks;
    trvtest::TempDir prod;
    EnvGuard gl_path{"GL_PATH", std::nullopt};
};

TEST_F(GlSearchFiles, FallsBackToTheKindWithoutVersionAndKeepsTheErrorCell)
{
    make("roz/lc/en_us/0333.lco");
    FakeEnv env({{"DIZUROZAVOR", prod.path()}});
    int32_t cell = 42;
    FILE *f = gl_open_object_file(&cell, "en_us\\0333.lco", "lc", "11");
    ASSERT_NE(f, nullptr);
    char buf[64] = "";
    ASSERT_NE(_gl_ext_fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "roz/lc/en_us/0333.lco");
    _gl_ext_fclose(f);
    EXPECT_EQ(cell, 42);

    char *old = static_cast<char *>(gl_mem_alloc(4));
    strcpy(old, "old");
    // The old text is handed in with the call, and afterwards only the returned text is freed
    // here. Don't use the old pointer again after such a call.
    char *dir = gl_find_object_dir(old, &cell, "en_us\\0333.lco", "lc", "11");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(dir), prod.path() + "\\roz\\lc");
    gl_mem_free(dir);

    // Now that the versioned directory has the file too, it wins, since it is tried first.
    make("roz/lc11/en_us/0333.lco");
    dir = gl_find_object_dir(nullptr, &cell, "en_us\\0333.lco", "lc", "11");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(dir), prod.path() + "\\roz\\lc11");
    gl_mem_free(dir);

    EXPECT_EQ(gl_find_object_dir(nullptr, &cell, "missing.lco", "lc", "11"), nullptr);
    EXPECT_EQ(cell, GL_ENOFILE);

    /* A marked name's directory is the part before the mark. */
    std::string marked = prod.path() + "\\roz\\lc\\en_us\xFF" "0333.lco";
    dir = gl_find_object_dir(nullptr, &cell, marked.c_str(), "lc", "11");
    ASSERT_NE(dir, nullptr);
    // Nothing of roz\lc11 appears although that directory has the file as well: the mark alone
    // decides.
    EXPECT_EQ(std::string(dir), prod.path() + "\\roz\\lc\\en_us");
    gl_mem_free(dir);
}

TEST_F(GlSearchFiles, StandardSetBypassesTheHookTable)
{
    make("roz/cm3/registry");
    FakeEnv env({{"DIZUROZAVOR", prod.path()}});
    int32_t cell = 0;
    // Both hooks are set up to spoil the search, one by finding nothing and one by refusing
    // memory. The standard set can succeed only by using neither.
    gl_setextfunc(&cell, GL_EXT_FOPEN, reinterpret_cast<gl_extfunc_t>(recording_fopen));
    gl_setextfunc(&cell, GL_EXT_MALLOC, reinterpret_cast<gl_extfunc_t>(test_malloc));
    attempts.clear();
    n_alloc = 0;
    fail_alloc = true;

    FILE *f = gl_open_object_file_std(&cell, "registry", "cm", "3");
    ASSERT_NE(f, nullptr);
    fclose(f);
    char *dir = gl_find_object_dir_std(nullptr, &cell, "registry", "cm", "3");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(dir), prod.path() + "\\roz\\cm3");
    // Released with plain free, as the stream above was with plain fclose, because the standard
    // set does not go through the hook table.
    free(dir);
    EXPECT_TRUE(attempts.empty());
    EXPECT_EQ(n_alloc, 0);
    EXPECT_EQ(cell, 0);

    /* The hooked set goes through the same hooks and fails. */
    EXPECT_EQ(gl_open_object_file(&cell, "registry", "cm", "3"), nullptr);
    // The allocation fails before a name is tried, so the cell says no memory and not no file.
    EXPECT_EQ(cell, GL_ENOMEM);
}

} // namespace
