/* Tests of the OS layer's file-open routines, operator prompt, timestamp,
** regional settings, path check and small services. Prompt cases run in a
** child process with a real pipe on its standard input. */
#include "oslib/os_file.h"
#include "kesprit/morvist/arc_flags.h"
#include "platform/windows.h"
#include "testsupport/trv_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* The forked child still holds the parent's end of its input pipe; closing
** it lets the end of input arrive. */
void drop_inherited_fds() { close_range(3, ~0u, 0); }

/* ---------- operator prompt ---------- */

struct PromptCase {
    // The child's whole standard input. An empty string means the first read already meets the end
    // of input.
    const char *input;
    int answer;
    // Counts questions asked, not lines given: "maybe\n" is one line but costs two prompts,
    // because the second question runs into the end of input.
    int prompts; /* how often "OK to proceed (Y/N)? " was printed */
};

// Each case runs in its own child, so unread input or changed state from one case cannot reach the
// next. The answer comes back as the exit status and the prompts as captured output.
TEST(ConfirmProceed, AnswersFromStandardInput)
{
    // Only a lone Y or N in either case settles the question; anything else asks again.
    // "yes\n\nn\n" is refused twice, for the word and for the empty line, and answered by the
    // third line: three prompts, answer 0. End of input counts as no, yet a final "Y" without a
    // newline is still accepted.
    const PromptCase cases[] = {
        {"Y\n", 1, 1},           {"y\n", 1, 1},        {"N\n", 0, 1},
        {"n\n", 0, 1},           {"garbage\nY\n", 1, 2}, {"yes\n\nn\n", 0, 3},
        {"", 0, 1},              {"maybe\n", 0, 2},     {"Y", 1, 1},
    };
    for (const auto &c : cases) {
        auto r = trvtest::run_in_child(
            [] {
                drop_inherited_fds();
                char buf[512] = "\n\nRestoring QVX server from /rp 100%\n";
                // Statuses 11 and 10 stand for yes and no, so that a child ending with a plain 0
                // or 1 for some other reason does not pass as an answer.
                return confirm_proceed(buf) == 1 ? 11 : 10;
            },
            c.input);
        EXPECT_EQ(c.answer ? 11 : 10, r.status) << "input " << c.input;
        std::string want = "\n\nRestoring QVX server from /rp 100%\n";
        // The announcement is expected once, ahead of the first question; a repeated question does
        // not print it again.
        for (int i = 0; i < c.prompts; i++) want += "OK to proceed (Y/N)? ";
        EXPECT_EQ(want, r.out) << "input " << c.input;
    }
}

TEST(ConfirmProceed, AnswerYesFlagSkipsTheQuestion)
{
    // The input holds "N", which would give 0 if it were read. Status 1 together with output that
    // lacks the question shows that the flag decided alone. The flag is set in the child, so the
    // parent's arc_flags stays as it was.
    auto r = trvtest::run_in_child(
        [] {
            drop_inherited_fds();
            arc_flags |= ARC_F_ANSWER_YES;
            char buf[80] = "announce\n";
            return confirm_proceed(buf);
        },
        "N\n");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("announce\n", r.out);
}

// One child makes all the calls in a row on one input, so each call depends on what the calls
// before it consumed. Adding or reordering a call means changing the input text too. The exit
// status names the first check that failed.
TEST(ReadInputLine, LengthLimitsAndEndOfInput)
{
    std::string l79(79, 'a'), l80(80, 'b');
    auto r = trvtest::run_in_child(
        [] {
            drop_inherited_fds();
            char buf[100];
            // Filled with a non-zero byte so that strlen gives 79 only if the routine itself wrote
            // the terminator.
            memset(buf, 'x', sizeof buf);
            /* 79 characters fit in 80. */
            if (read_input_line(buf, 80) != 0 || strlen(buf) != 79) return 1;
            /* 80 characters do not; the rest of the line stays unread. */
            if (read_input_line(buf, 80) != -1) return 2;
            // Getting exactly "tail" shows that the refused call consumed the 80 b's and nothing
            // more: a caller that goes on after -1 reads the remainder of the same line.
            if (read_input_line(buf, 80) != 0 || strcmp(buf, "tail") != 0) return 3;
            /* Size 1 takes the first character only; two characters that do
            ** not fit are refused. */
            buf[1] = 'x';
            // With size 1 there is no room for a terminator and none is written: buf[1] keeps its
            // 'x'. The result must not be used as a string.
            if (read_input_line(buf, 1) != 0 || buf[0] != 'q' || buf[1] != 'x') return 4;
            if (read_input_line(buf, 2) != -1) return 5;
            if (read_input_line(buf, 0) != -1) return 6; /* no room at all */
            if (read_input_line(buf, 80) != 0 || strcmp(buf, "") != 0) return 7;
            // End of input gives the same -1 as a line that is too long, so the return value alone
            // does not tell them apart.
            if (read_input_line(buf, 80) != -1) return 8; /* end of input */
            return 0;
        },
        l79 + "\n" + l80 + "tail\nq\nzz\nw\n\n");
    EXPECT_EQ(0, r.status);
    // Four of the calls return -1 but only two messages are printed, so a refusal does not always
    // explain itself to the operator.
    EXPECT_EQ("** Input exceeds maximum length\n** Input exceeds maximum length\n", r.out);
}

// The second answer has 300 characters and ends in a carriage return, which closes an answer just
// as a newline does. The characters beyond OS_GETPASS_MAX are dropped, not left for the next call,
// which is why the third call returns "tail" alone.
TEST(GetPass, ReadsWithoutEchoAndKeepsAtMost257)
{
    auto r = trvtest::run_in_child(
        [] {
            drop_inherited_fds();
            char *p = os_getpass("Password: ");
            if (strcmp(p, "s3cret") != 0) return 1;
            p = os_getpass("");
            if (strlen(p) != OS_GETPASS_MAX || p[0] != 'k') return 2;
            p = os_getpass(nullptr); /* the rest, then the end of input */
            return strcmp(p, "tail") == 0 ? 0 : 3;
        },
        "s3cret\n" + std::string(300, 'k') + "\rtail");
    EXPECT_EQ(0, r.status);
    // Neither the empty nor the null prompt prints anything, and no typed character or line end is
    // echoed.
    EXPECT_EQ("Password: ", r.out);
}

/* ---------- open routines ---------- */

class OpenFiles : public ::testing::Test {
  protected:
    trvtest::TempDir dir;
    std::string path(const char *n) { return dir.file(n); }
    // Returns -1 when stat fails, which keeps a missing file apart from an empty one of size 0.
    off_t size_of(const std::string &p)
    {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
    }
};

struct OpenCase {
    const char *name;
    // When true the file starts as the five bytes "hello", so a size of 5 afterwards means kept
    // and 0 means truncated. For a file that was missing, 0 means newly made.
    bool exists;
    int flags;
    int extra;
    int want_errno; /* 0: the open succeeds */
    off_t size_after; /* -1: no file afterwards */
};

TEST_F(OpenFiles, OpenExFlagCombinations)
{
    const int W = OS_O_WRONLY, RW = OS_O_RDWR;
    // With OS_OPEN_CREATE an existing file is emptied only if it is opened write-only without
    // append; read-write or append keeps its content. Flags that already carry OS_O_CREAT are left
    // to the plain open, so OS_O_EXCL still refuses. OS_OPEN_AS_ASKED wins over OS_OPEN_CREATE:
    // the missing file in the last row is not made.
    const OpenCase cases[] = {
        {"missing, create wanted: made", false, W, OS_OPEN_CREATE, 0, 0},
        {"existing, write-only, create wanted: truncated", true, W, OS_OPEN_CREATE, 0, 0},
        {"existing, read-write, create wanted: kept", true, RW, OS_OPEN_CREATE, 0, 5},
        {"existing, append, create wanted: kept", true, W | OS_O_APPEND, OS_OPEN_CREATE, 0, 5},
        {"existing, write-only, no create: kept", true, W, 0, 0, 5},
        {"missing, no create: not made", false, RW, 0, OS_ENOENT, -1},
        {"flags 0, extra 0: plain open", true, 0, 0, 0, 5},
        {"flags 0, extra 0, missing", false, 0, 0, OS_ENOENT, -1},
        {"flags 0 as read, create wanted", false, 0, OS_OPEN_ZERO_IS_READ | OS_OPEN_CREATE, 0, 0},
        {"O_CREAT|O_EXCL on existing: plain open fails", true, W | OS_O_CREAT | OS_O_EXCL,
         OS_OPEN_CREATE, OS_EEXIST, 5},
        {"as asked: truncate honoured", true, W | OS_O_TRUNC, OS_OPEN_AS_ASKED, 0, 0},
        {"as asked: no creation", false, W, OS_OPEN_AS_ASKED | OS_OPEN_CREATE, OS_ENOENT, -1},
    };
    int i = 0;
    for (const auto &c : cases) {
        /* g++ 12 -Wrestrict, a false report: a string built with operator+ on this line is reported as an
        ** overlapping copy of more than 2^63 bytes (char_traits' copy, inlined); the strings are distinct
        ** objects. */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        // Every case gets a file name of its own, f0, f1 and so on, so a file left by one row
        // cannot turn a "missing" row into an "existing" one.
        std::string p = path(("f" + std::to_string(i++)).c_str());
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        if (c.exists) trvtest::write_file(p, "hello");
        errno = 0;
        int fd = os_open_ex(p.c_str(), c.flags, 0644, c.extra);
        if (c.want_errno == 0) {
            EXPECT_GE(fd, 0) << c.name;
            if (fd >= 0) {
                EXPECT_EQ(0, os_file_close(fd));
            }
        } else {
            EXPECT_LT(fd, 0) << c.name;
            EXPECT_EQ(c.want_errno, errno) << c.name;
        }
        // Checked for failed opens as well: a refused call must neither create the file nor
        // shorten it.
        EXPECT_EQ(c.size_after, size_of(p)) << c.name;
    }
    EXPECT_EQ(-1, os_open(path("nope").c_str(), OS_O_RDWR, 0, 0));
}

// One file goes through the mode codes in turn, and each step relies on the content left by the
// one before.
TEST_F(OpenFiles, FdopenModeCodes)
{
    std::string p = path("log");
    errno = 0;
    EXPECT_EQ(nullptr, os_fdopen_mode(p.c_str(), OS_O_WRONLY, 0664, 20));
    EXPECT_EQ(OS_EINVAL, errno);
    EXPECT_FALSE(trvtest::file_exists(p)); /* nothing opened for a bad code */

    // The file is known to be absent here and the flags do not ask for creation, so it is the
    // routine that makes it for this code.
    FILE *f = os_fdopen_mode(p.c_str(), OS_O_WRONLY, 0664, 8); /* "w" */
    ASSERT_NE(nullptr, f);
    fputs("first\n", f);
    EXPECT_EQ(0, os_file_fclose(f));
    f = os_fdopen_mode(p.c_str(), OS_O_WRONLY | OS_O_APPEND, 0664, 16); /* "a" */
    ASSERT_NE(nullptr, f);
    fputs("second\n", f);
    os_file_fclose(f);
    EXPECT_EQ("first\nsecond\n", trvtest::read_file(p));
    f = os_fdopen_mode(p.c_str(), OS_O_WRONLY, 0664, 0x100 | 10); /* "wb": truncates */
    ASSERT_NE(nullptr, f);
    // The wrapper takes the stream first, unlike fwrite, and returns the number of items: 3 items
    // of size 1.
    EXPECT_EQ(3u, os_file_fwrite(f, "new", 1, 3));
    os_file_fclose(f);
    EXPECT_EQ("new", trvtest::read_file(p));
    f = os_fdopen_mode(p.c_str(), OS_O_RDONLY, 0, 6); /* "rb" */
    ASSERT_NE(nullptr, f);
    char buf[8] = {0};
    EXPECT_EQ(0, os_file_fseek(f, 1, OS_SEEK_SET));
    // Reading from offset 1 of "new" leaves two bytes, so the count is 2 although 8 were asked
    // for. The zeroed buffer supplies the terminator for the string comparison.
    EXPECT_EQ(2u, os_file_fread(f, buf, 1, sizeof buf));
    EXPECT_STREQ("ew", buf);
    os_file_fclose(f);
}

TEST_F(OpenFiles, AppendFamily)
{
    // The mask belongs to the whole process. It is fixed so that the permission check below does
    // not depend on the environment the tests run in.
    mode_t mask = umask(022);
    std::string p = path("a.log");
    EXPECT_LT(os_open_append(p.c_str()), 0); /* existing only */
    EXPECT_EQ(OS_ENOENT, errno);
    EXPECT_EQ(nullptr, os_fopen_append_bin(p.c_str()));

    // This routine refuses an existing file, so its success also proves that the two failed opens
    // above created nothing.
    int fd = os_open_append_new_bin(p.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(2, os_file_write(fd, "ab", 2));
    os_file_close(fd);
    struct stat st;
    ASSERT_EQ(0, stat(p.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u); /* writable: the owner reads and writes */
    EXPECT_LT(os_open_append_new_bin(p.c_str()), 0); /* never taken over */
    EXPECT_EQ(OS_EEXIST, errno);
    EXPECT_EQ(nullptr, os_fopen_append_new(p.c_str()));

    FILE *f = os_fopen_append(p.c_str());
    ASSERT_NE(nullptr, f);
    fputs("cd", f);
    fclose(f);
    f = os_fopen_append_bin_text(p.c_str());
    ASSERT_NE(nullptr, f);
    fputs("ef", f);
    fclose(f);
    fd = os_open_append_any(p.c_str());
    ASSERT_GE(fd, 0);
    os_file_write(fd, "gh", 2);
    os_file_close(fd);
    // Each pair of letters came through a different routine, so one that truncated or wrote at the
    // start would break the sequence.
    EXPECT_EQ("abcdefgh", trvtest::read_file(p));

    std::string q = path("b.log");
    f = os_fopen_append_any(q.c_str()); /* made when missing */
    ASSERT_NE(nullptr, f);
    fputs("x", f);
    fclose(f);
    f = os_fopen_append_new_bin(path("c.log").c_str());
    ASSERT_NE(nullptr, f);
    fclose(f);
    EXPECT_EQ("x", trvtest::read_file(q));
    umask(mask);
}

// The argument is the path as a C string, passed through the void pointer. A negative result makes
// os_fopen_from return null and os_open_from return -1.
int open_for_callback(void *arg)
{
    return os_file_open(static_cast<const char *>(arg), OS_O_RDONLY, 0);
}

TEST_F(OpenFiles, PassThroughsAndCallbackStreams)
{
    std::string p = path("data");
    trvtest::write_file(p, "0123456789");
    FILE *f = os_fopen_from((void *)p.c_str(), open_for_callback, "r");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ('0', fgetc(f));
    fclose(f);
    std::string missing = path("missing");
    EXPECT_EQ(nullptr, os_fopen_from((void *)missing.c_str(), open_for_callback, "r"));
    EXPECT_EQ(-1, os_open_from((void *)missing.c_str(), open_for_callback));

    int fd = os_file_open(p.c_str(), OS_O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(4, os_file_lseek(fd, 4, OS_SEEK_SET));
    char b[4];
    EXPECT_EQ(2, os_file_read(fd, b, 2));
    EXPECT_EQ('4', b[0]);
    /* A position past 2 GB does not fit the 32-bit result. */
    errno = 0;
    // 3 << 30 is 3221225472, above the 32-bit maximum of 2147483647, so the call reports an error
    // rather than a cut-off position.
    EXPECT_EQ(-1, os_file_lseek(fd, 3LL << 30, OS_SEEK_SET));
    EXPECT_EQ(OS_EINVAL, errno);
    EXPECT_EQ(-1, os_file_lseek(fd, 0, 7));
    EXPECT_EQ(0, os_file_close(fd));
    // Nothing is opened between the two closes, so the descriptor number is still unused and the
    // second close has to fail.
    EXPECT_EQ(-1, os_file_close(fd));
    EXPECT_EQ(OS_EBADF, errno);

    EXPECT_EQ(0, os_file_mkdir(path("sub").c_str()));
    EXPECT_EQ(-1, os_file_mkdir(path("sub").c_str()));
    EXPECT_EQ(OS_EEXIST, errno);
    // The parent "sub" was made just above; the call creates only the last component.
    EXPECT_EQ(0, os_file_mkdir((dir.path() + "\\sub\\deeper").c_str())); /* either separator */
    EXPECT_TRUE(trvtest::file_exists(path("sub/deeper")));
}

/* ---------- time ---------- */

TEST(Timestamp, TextAndSizes)
{
    // The full text has 26 characters, 19 for date and time and 7 for the fraction, so 27 bytes
    // are needed with the terminator. Smaller sizes return 0.
    char buf[64];
    EXPECT_EQ(0, os_timestamp_string(buf, 26));
    memset(buf, 0, sizeof buf);
    // Zero is returned here too, although the 19 characters of date and time have been written: 0
    // does not mean an untouched buffer.
    EXPECT_EQ(0, os_timestamp_string(buf, 20)); /* date fits, fraction does not */
    EXPECT_EQ(19u, strlen(buf));
    EXPECT_EQ(0, os_timestamp_string(buf, 10));
    EXPECT_EQ(0, os_timestamp_string(nullptr, 64));

    // Taking the clock before and after the call brackets the timestamp, so a second that ticks
    // over in between does not fail the test.
    time_t before = time(nullptr);
    ASSERT_EQ(26, os_timestamp_string(buf, 27));
    time_t after = time(nullptr);
    EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.000000)"))) << buf;
    struct tm tm {};
    ASSERT_NE(nullptr, strptime(buf, "%Y-%m-%d %H:%M:%S", &tm));
    // The text is local time without a daylight-saving mark; -1 makes mktime work that out instead
    // of assuming standard time.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);

    // The microseconds start at 5 so that the 0 expected below must have been written by the call.
    int32_t sec = 0, usec = 5;
    EXPECT_EQ(0, os_gettimeofday(&sec, &usec));
    EXPECT_EQ(0, usec);
    EXPECT_LE(std::llabs((long long)sec - (long long)time(nullptr)), 2LL);
    int64_t out = 0;
    EXPECT_EQ(out = os_time(&out), out);
}

/* ---------- regional settings ---------- */

class Regional : public ::testing::Test {
  protected:
    trvtest::TempDir dir;
    std::string saved;
    // Needed besides the saved text because a variable that was set to an empty string must be
    // restored, while one that was unset must be removed again.
    bool had = false;
    void SetUp() override
    {
        if (const char *v = getenv("TRV_PLATFORM_ROOT")) {
            had = true;
            saved = v;
        }
        // Each test gets a fresh directory as its platform root, which is why the first lookups of
        // a test find no settings.
        setenv("TRV_PLATFORM_ROOT", dir.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (had)
            setenv("TRV_PLATFORM_ROOT", saved.c_str(), 1);
        else
            unsetenv("TRV_PLATFORM_ROOT");
    }
    // Creates the key on first use and overwrites the value after that. The stored size includes
    // the terminator, 4 bytes for "ENU". A failed ASSERT leaves only this helper; the calling test
    // goes on.
    void set(const char *name, const char *value)
    {
        HKEY k;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0,
                                                 nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, name, 0, REG_SZ, (const BYTE *)value,
                                                (DWORD)strlen(value) + 1));
        RegCloseKey(k);
    }
};

TEST_F(Regional, DateOrderFromTheShortDatePattern)
{
    EXPECT_STREQ("", nl_langinfo(OS_NL_DATE_ORDER)); /* no key */
    EXPECT_STREQ("", nl_langinfo(OS_NL_LANGUAGE));
    // The result is the sDate separator followed by the order of the fields, each run of letters
    // cut to one capital: "dd.MM.yyyy" gives ".D.M.Y". The inner separators come from the pattern,
    // as "|" with "yy/mm/dd" shows. An empty separator, or a pattern without exactly three fields
    // joined by one separator, gives an empty string.
    struct Case {
        const char *sep, *pattern, *want;
    } cases[] = {
        {"/", "M/d/yyyy", "/M/D/Y"},   {".", "dd.MM.yyyy", ".D.M.Y"},
        {"-", "yyyy-MM-dd", "-Y-M-D"}, {"/", "d/M/yyyy h", ""}, /* second separator */
        {"/", "MM/yyyy", ""},          {"/", "MMddyyyy", ""},   /* no separator */
        {"/", "", ""},                 {"", "M/d/yyyy", ""},
        {"|", "yy/mm/dd", "|Y/M/D"},
    };
    for (const auto &c : cases) {
        set("sDate", c.sep);
        set("sShortDate", c.pattern);
        // The settings change on every round, so the lookup has to read them afresh; a result
        // cached from the first call would fail here.
        EXPECT_STREQ(c.want, nl_langinfo(OS_NL_DATE_ORDER)) << c.pattern;
    }
}

TEST_F(Regional, LanguageAndOtherItems)
{
    set("sLanguage", "ENU");
    set("sDate", "/");
    set("sShortDate", "M/d/yyyy");
    EXPECT_STREQ("ENU", nl_langinfo(OS_NL_LANGUAGE));
    EXPECT_STREQ("", nl_langinfo(2));
    EXPECT_STREQ("", nl_langinfo(0));
    /* A language name that does not fit the 80-byte result is not used. */
    set("sLanguage", std::string(80, 'L').c_str());
    // 80 letters and a terminator need 81 bytes. The name is dropped whole, not shortened; 79
    // letters fill the result exactly.
    EXPECT_STREQ("", nl_langinfo(OS_NL_LANGUAGE));
    set("sLanguage", std::string(79, 'L').c_str());
    EXPECT_EQ(79u, strlen(nl_langinfo(OS_NL_LANGUAGE)));
}

/* ---------- checks and small services ---------- */

TEST(DrivePath, SeparatorOrExit87)
{
    // The return value is the separator found: the third character after a drive letter and colon,
    // or the first one of a rooted path.
    EXPECT_EQ('\\', os_require_drive_path("C:\\product", nullptr, 0, 0));
    EXPECT_EQ('/', os_require_drive_path("d:/product", "x", 1, 2));
    EXPECT_EQ('/', os_require_drive_path("/opt/product", nullptr, 0, 0));
    // The cast gives the null entry the same type as the literals, without which the list's
    // element type could not be deduced. Each bad path needs a child because the routine ends the
    // process.
    for (const char *bad : {"product/x", "C:", "1:/x", "", (const char *)nullptr}) {
        auto r = trvtest::run_in_child([&] { return os_require_drive_path(bad, nullptr, 0, 0); });
        EXPECT_EQ(87, r.status) << (bad ? bad : "null");
        EXPECT_EQ("Path specified by %DIZUROZAVOR% is not absolute. It should start with a drive "
                  "([A-Z]:\\).\n",
                  r.err);
    }
}

TEST(SmallServices, FatalParseUidRandomAndPlaceholders)
{
    // The return type is written out because the body has no return statement to deduce it from.
    auto r = trvtest::run_in_child([]() -> int { os_fatal("bad %d\n", 5); });
    EXPECT_EQ(87, r.status);
    EXPECT_EQ("bad 5\n", r.err);

    // The prefix picks the base, so "010" is 8. Trailing characters give INT32_MAX with status -1,
    // while a number that is too large gives INT32_MAX with status 0: only the status tells a bad
    // text from a clamped value. Empty text counts as a valid 0.
    struct {
        const char *text;
        int32_t value, status;
    } uids[] = {{"0x10", 16, 0},  {"010", 8, 0},         {"42", 42, 0},
                {"-5", -5, 0},    {"", 0, 0},            {"12a", INT32_MAX, -1},
                {"7 ", INT32_MAX, -1}, {"99999999999", INT32_MAX, 0}, {nullptr, INT32_MAX, -1}};
    for (const auto &u : uids) {
        // Starts at a value that no case expects, so a call that leaves the status unwritten is
        // noticed.
        int32_t st = 9;
        EXPECT_EQ(u.value, os_parse_uid(u.text, &st)) << (u.text ? u.text : "null");
        EXPECT_EQ(u.status, st) << (u.text ? u.text : "null");
    }

    // The bounds start reversed so that the first draw replaces both. They end up different only
    // if the generator returned at least two distinct values.
    double lo = 1, hi = 0;
    for (int i = 0; i < 2000; i++) {
        double d = os_drand();
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    EXPECT_LT(lo, hi);

    auto p = trvtest::run_in_child([] {
        int rc = chksec_chk_secure_paths("x");
        // Only the sum of the five results is checked, so this does not pin down what each
        // function returns.
        int n = chksec_add_trusted_grp() + chksec_add_trusted_usr() + chksec_set_action_grp() +
                chksec_set_action_oth() + chksec_set_action_usr();
        int q = rsqerr();
        os_noop_init(nullptr, nullptr, 12);
        return rc == -1 && n == 262 && q == 1 && nt_chown("/x", 1, 2) == 0 ? 0 : 1;
    });
    EXPECT_EQ(0, p.status);
    // This notice goes to standard output while the "unsupported function" lines go to standard
    // error, so the two are compared separately.
    EXPECT_EQ(" rsqerr() called\n", p.out);
    EXPECT_EQ("unsupported function chksec_chk_secure_paths() called\n"
              "unsupported function chksec_add_trusted_grp() called\n"
              "unsupported function chksec_add_trusted_usr() called\n"
              "unsupported function chksec_set_action_grp() called\n"
              "unsupported function chksec_set_action_oth() called\n"
              "unsupported function chksec_set_action_usr() called\n",
              p.err);
}

} // namespace
