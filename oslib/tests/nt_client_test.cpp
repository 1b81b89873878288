/* Tests of the OS layer's client half: the client user record, dynamic
** loading, version comparison, priority classes, CPU times, handle
** duplication, executable time stamps, line-end rewriting and the small
** services. Process-wide settings are tried in child processes. */
#include "oslib/nt_api.h"
#include "oslib/nt_uid.h"
#include "oslib/os_const.h"
#include "oslib/osvercmp.h"
#include "platform/windows.h"

#include <atomic>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "testsupport/trv_test.h"

namespace {

TEST(VersionCompare, Table)
{
    struct Row {
        const char *a, *b;
        int expect;
    } rows[] = {
        {"7.0.4.27", "7.0.4.27", 0}, {"7.0.4.9", "7.0.4.27", -1}, {"7.0.10", "7.0.9", 1},
        {"7.0", "7.0.1", -1},        {"7.0.1", "7.0", 1},         {"7.0a", "7.0b", -1},
        {"7.0", "7.0a", -1},         {"7.0.x", "7.0a", -1},       {"1-2", "1_2", 0},
        {"7.0.4.27", "7.0.4.28", -1}, {"8", "7.9.9", 1},          {"beta.1", "beta.2", -1},
        {"beta", "alpha", 1},        {"1.abc.2", "1.ab.2", 1},    {"", "", 0},
        {"", "1", -1},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(os_version_compare(r.a, r.b), r.expect) << r.a << " vs " << r.b;
        // The swapped call must give exactly the negated result, so a rule that holds in one
        // direction only is caught without a second row.
        EXPECT_EQ(os_version_compare(r.b, r.a), -r.expect) << r.b << " vs " << r.a;
    }
}

// The home directory is HOMEDRIVE, one '/', then HOMEPATH without its leading separator: "D:" and
// "\Users\me" give "D:/Users\me", and "E:/" with "/x" does not double the slash. A null drive
// gives "c:\" as the base, while an empty drive with a null path leaves the directory empty.
TEST(ClientUser, RecordAndHomeDirectory)
{
    struct Row {
        const char *drive, *path, *dir;
    } rows[] = {
        {"D:", "\\Users\\me", "D:/Users\\me"},
        {nullptr, "\\Users\\me", "c:\\/Users\\me"},
        {"E:/", "/x", "E:/x"},
        {"", nullptr, ""},
    };
    for (const Row &r : rows) {
        trvtest::EnvVar d("HOMEDRIVE", r.drive), p("HOMEPATH", r.path);
        // The record is rebuilt from the environment by this call, so it has to run after each row
        // has set its variables and before the record is read.
        EXPECT_EQ(nt_passwd_init(), 1);
        nt_passwd_t *pw = nt_getpwuid_static(1234);
        ASSERT_NE(pw, nullptr);
        EXPECT_STREQ(pw->pw_dir, r.dir);
    }
    nt_passwd_t *pw = nt_getpwuid_static(1234);
    EXPECT_EQ(pw->pw_uid, 1234);
    EXPECT_EQ(pw->pw_gid, 0);
    EXPECT_STREQ(pw->pw_gecos, "Vizururi User");
    EXPECT_STREQ(pw->pw_passwd, "");
    // The lookup does not hand out the record for just any number: 1234 finds it, 0 gives null.
    EXPECT_EQ(nt_getpwuid_static(0), nullptr);
    char name[260];
    DWORD size = sizeof name;
    ASSERT_TRUE(GetUserNameA(name, &size));
    EXPECT_STREQ(pw->pw_name, name);
    std::string upper = name;
    // toupper is undefined for negative values other than EOF, so the char is widened through
    // unsigned char first.
    for (char &c : upper) c = (char)toupper((unsigned char)c);
    // The name is matched without regard to case, and the pointer is the same one the uid lookup
    // returned: both hand out one static record, which the caller must not free.
    EXPECT_EQ(nt_getpwnam_static(upper.c_str()), pw);
    EXPECT_EQ(nt_getpwnam_static("no-such-user-here"), nullptr);
}

// The variables and the record belong to the whole process, so the over-long values are set in a
// child and the parent keeps its own.
TEST(ClientUser, OverLongVariablesWarnAndFallBack)
{
    trvtest::ChildResult r = trvtest::run_in_child([] {
        std::string drive(255, 'd'), path(300, 'p');
        setenv("HOMEDRIVE", drive.c_str(), 1);
        setenv("HOMEPATH", "\\ok", 1);
        nt_passwd_init();
        // Only the drive of 255 characters is dropped, in favour of "c:\"; the valid path "\ok" is
        // still joined to it.
        if (strcmp(nt_getpwuid_static(1234)->pw_dir, "c:\\/ok") != 0) return 1;
        setenv("HOMEDRIVE", "D:", 1);
        setenv("HOMEPATH", path.c_str(), 1);
        nt_passwd_init();
        // An over-long path has no replacement: the directory is the drive and the separator
        // alone.
        if (strcmp(nt_getpwuid_static(1234)->pw_dir, "D:/") != 0) return 2;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("HOMEDRIVE"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("HOMEPATH"), std::string::npos) << r.err;
}

// The error text is built from the thread's last error, so each os_dlerror call has to follow the
// failing call directly, before another call can change that error.
TEST(DynamicLoading, OwnLibraryAndItsFailures)
{
    std::string lib = std::string(TRV_PRODUCT_DIR) + "/../tests/glutest/glutest.so";
    void *m = os_dlopen(lib.c_str(), 0);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(os_dlsym(m, "glu_charoffset"), nullptr);
    EXPECT_EQ(os_dlsym(m, "no_such_function"), nullptr);
    char buf[256];
    EXPECT_STREQ(os_dlerror(buf, sizeof buf), "The specified procedure could not be found.\r\n");
    // Success is nonzero here, the reverse of POSIX dlclose.
    EXPECT_NE(os_dlclose(m), 0);
    EXPECT_EQ(os_dlopen("/no/such/library.dll", 0), nullptr);
    EXPECT_STREQ(os_dlerror(buf, sizeof buf), "The specified module could not be found.\r\n");
    // With the last error cleared there is no message, and the buffer must come back as an empty
    // string rather than keep the earlier text.
    SetLastError(0);
    EXPECT_STREQ(os_dlerror(buf, sizeof buf), "");
}

/* Clears CAP_SYS_NICE from the calling process's capabilities. */
bool drop_sys_nice()
{
    // A pid of 0 means the caller itself. Version 3 of this interface passes 64 capability bits as
    // two 32-bit halves, hence the array of two; CAP_SYS_NICE is below 32 and so sits in data[0].
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2];
    // capset replaces the complete sets, so the present ones are read first and only this one bit
    // is cleared.
    if (syscall(SYS_capget, &hdr, data) != 0) return false;
    data[0].effective &= ~(1u << CAP_SYS_NICE);
    data[0].permitted &= ~(1u << CAP_SYS_NICE);
    data[0].inheritable &= ~(1u << CAP_SYS_NICE);
    return syscall(SYS_capset, &hdr, data) == 0;
}

// Each change runs in a child, since an unprivileged process that has raised its nice value cannot
// normally lower it again. Every row thus starts from the parent's nice 0.
TEST(Priority, ClassesFromTextAndRegistry)
{
    /* The rows are the changes from the normal class: a test run started
    ** under nice already sits in another one. */
    errno = 0;
    // getpriority can return -1 as a real nice value, so only errno, cleared beforehand, tells an
    // error from a result.
    if (getpriority(PRIO_PROCESS, 0) != 0 && errno == 0) GTEST_SKIP() << "the test run is not at nice 0";
    // expect_rc is 0 for a changed priority, 1 when nothing had to change and -1 for failure.
    // "Medium" is rewritten in the caller's buffer as "Normal", while the other texts stay as
    // given. Raising the priority needs privilege, so the AboveNormal row expects nice -5 for
    // root, but failure and an unchanged 0 for other users.
    struct Row {
        const char *text;
        int expect_rc;
        int nice;
        const char *text_after;
    } rows[] = {
        {"BelowNormal", 0, 5, "BelowNormal"},
        {"low", 0, 15, "low"},
        {"Medium", 1, 0, "Normal"},
        {"AboveNormal", geteuid() == 0 ? 0 : -1, geteuid() == 0 ? -5 : 0, "AboveNormal"},
    };
    for (const Row &r : rows) {
        trvtest::ChildResult c = trvtest::run_in_child([&] {
            char text[129];
            snprintf(text, sizeof text, "%s", r.text);
            int rc = os_set_priority_from_registry(text);
            // The status tells which check failed: 9, 10 or 11 for a wrong result of -1, 0 or 1,
            // then 20 for the nice value and 30 for the text.
            if (rc != r.expect_rc) return 10 + rc;
            if (getpriority(PRIO_PROCESS, 0) != r.nice) return 20;
            if (strcmp(text, r.text_after) != 0) return 30;
            return 0;
        });
        EXPECT_EQ(c.status, 0) << r.text;
    }
    /* From the registry, into an empty buffer; high without the privilege
    ** fails. */
    trvtest::TempDir root;
    trvtest::EnvVar pr("TRV_PLATFORM_ROOT", root.path().c_str());
    // The server name is part of the key path below, so this value and the "prio_srv" in the key
    // have to agree.
    trvtest::EnvVar srv("VIZURURISERVER", "prio_srv");
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vizururi\\Tarrow\\prio_srv\\Setup\\Services", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The length of 5 counts the terminating null of "High", as REG_SZ data should.
    ASSERT_EQ(RegSetValueExA(k, "Priority", 0, REG_SZ, reinterpret_cast<const BYTE *>("High"), 5), ERROR_SUCCESS);
    RegCloseKey(k);
    trvtest::ChildResult c = trvtest::run_in_child([] {
        char text[129] = "";
        // Root could raise the priority, so the child gives up the capability first to make the
        // failure happen under any user.
        if (!drop_sys_nice()) return 5;
        int rc = os_set_priority_from_registry(text);
        // The buffer is filled from the registry even though setting the priority then fails.
        if (strcmp(text, "High") != 0) return 6;
        return rc == -1 ? 0 : 7;
    });
    EXPECT_EQ(c.status, 0);
    if (geteuid() == 0) {
        c = trvtest::run_in_child([] {
            // A null text is allowed and also means "read the registry"; "High" then gives nice
            // -15.
            int rc = os_set_priority_from_registry(nullptr);
            return rc == 0 && getpriority(PRIO_PROCESS, 0) == -15 ? 0 : 1;
        });
        EXPECT_EQ(c.status, 0);
    }
    /* No setting at all: nothing to do. */
    trvtest::EnvVar other("VIZURURISERVER", "no_such_srv");
    EXPECT_EQ(os_set_priority_from_registry(nullptr), 1);
}

// The work runs in a new thread, whose CPU clock starts near zero, so the load on the test's main
// thread does not enter the figures.
TEST(CpuTimes, AgreeWithTheThreadClock)
{
    // Starting from -1 makes the final checks fail if nt_times leaves either element unwritten.
    int32_t t[2] = {-1, -1};
    std::thread([&] {
        timespec start, now;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        // volatile keeps the compiler from removing the loop, which exists only to use CPU time.
        volatile uint64_t x = 0;
        do {
            for (int i = 0; i < 100000; i++) x = x + (uint64_t)i * 7;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 400000000L);
        ASSERT_EQ(nt_times(t), 0);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        // nt_times counts in sixtieths of a second. The loop runs for at least 0.4 s of CPU time,
        // which is 24 units, and the tolerance is then about 6 + 2.4 = 8.4 units.
        double sixtieths = (now.tv_sec + now.tv_nsec / 1e9) * 60.0;
        /* The kernel's accounting counts ticks of 1/100 s or coarser. */
        EXPECT_NEAR(t[0] + t[1], sixtieths, 6 + sixtieths * 0.1);
    }).join();
    EXPECT_GE(t[0], 0);
    EXPECT_GE(t[1], 0);
}

// Both handles refer to one open file, so they share a position: "ab" through the first moves the
// second to 2, where "cd" follows. Closing the first leaves the second usable.
TEST(Handles, DuplicateOfAFileSharesItsOffset)
{
    trvtest::TempDir dir;
    HANDLE h = CreateFileA(dir.file("f").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE d = static_cast<HANDLE>(nt_dup_handle(h));
    ASSERT_NE(d, nullptr);
    DWORD n;
    WriteFile(h, "ab", 2, &n, nullptr);
    WriteFile(d, "cd", 2, &n, nullptr);
    CloseHandle(h);
    WriteFile(d, "ef", 2, &n, nullptr);
    CloseHandle(d);
    EXPECT_EQ(trvtest::read_file(dir.file("f")), "abcdef");
    testing::internal::CaptureStdout();
    EXPECT_EQ(nt_dup_handle(h), nullptr); /* closed: refused with the report */
    // Error 6 is ERROR_INVALID_HANDLE; the report goes to standard output, which is why that
    // stream is captured around the call.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("DuplicateHandle: w32ec=6 at nt_api:2672"),
              std::string::npos);
}

// Builds the smallest file the time stamp reader needs: "MZ", the little-endian offset of the PE
// header at 0x3C, and at that offset the signature and the stamp. The size must be at least 0x40,
// or the offset word would be written past the string.
std::string image(uint32_t offset, uint32_t stamp, size_t size)
{
    std::string s(size, '\0');
    s[0] = 'M';
    s[1] = 'Z';
    for (int i = 0; i < 4; i++) s[0x3C + i] = (char)(offset >> (8 * i));
    // The sum is taken in 64 bits because 0xFFFFFFFF + 12 would wrap to 11 in 32 bits and pass the
    // test. When the header does not fit, the file keeps only its bad offset.
    if ((uint64_t)offset + 12 <= size) {
        memcpy(&s[offset], "PE\0\0", 4);
        // The stamp follows the 4-byte signature and the 2-byte machine and section-count fields,
        // hence the 8.
        for (int i = 0; i < 4; i++) s[offset + 8 + i] = (char)(stamp >> (8 * i));
    }
    return s;
}

// The result is 64 bits wide so that a stamp with the high bit set stays positive and -1 is left
// to mean failure. With the header at 0x40 the stamp ends at 0x40 + 12 = 76 bytes: a file of 76 is
// read, one of 75 is refused. The offset word itself needs 0x40 bytes, so 0x3F is too short.
TEST(ImageTimestamp, ReadsInsideTheFileOnly)
{
    trvtest::TempDir dir;
    struct Row {
        const char *what;
        std::string bytes;
        int64_t expect;
    } rows[] = {
        {"a header at 0x80", image(0x80, 0x5F3E2A10u, 0x200), 0x5F3E2A10},
        {"a stamp with the high bit", image(0x40, 0xF0000001u, 0x100), 0xF0000001LL},
        {"stamp ending exactly at the end", image(0x40, 7, 0x40 + 12), 7},
        {"one byte short", image(0x40, 7, 0x40 + 11), -1},
        {"offset past the end", image(0x7FFFFFF0u, 1, 0x100), -1},
        {"offset of all ones", image(0xFFFFFFFFu, 1, 0x100), -1},
        {"too short for the offset word", std::string(0x3F, 'M'), -1},
        {"empty", std::string(), -1},
    };
    for (const Row &r : rows) {
        trvtest::write_file(dir.file("img"), r.bytes);
        EXPECT_EQ(os_image_timestamp(dir.file("img").c_str()), r.expect) << r.what;
    }
    EXPECT_EQ(os_image_timestamp(dir.file("missing").c_str()), -1);
}

// The size is the whole room including the terminating null. "a\nb" grows to four characters and
// fits a size of 5; at 4 the 'b' is lost, and at 3 the pair no longer fits, so neither half is
// written. Text without newlines is cut as well, and a size of 0 or less leaves the buffer alone.
TEST(LineEnds, NewlinesGainCarriageReturnsWithinTheSize)
{
    struct Row {
        const char *in;
        int32_t size;
        const char *out;
    } rows[] = {
        {"a\nb", 10, "a\r\nb"}, {"a\nb", 5, "a\r\nb"}, {"a\nb", 4, "a\r\n"}, {"a\nb", 3, "a"},
        {"\n\n", 10, "\r\n\r\n"}, {"abc", 2, "a"},      {"abc", 1, ""},     {"x\n", 0, "x\n"},
        {"x\n", -5, "x\n"},
    };
    for (const Row &r : rows) {
        char buf[64];
        snprintf(buf, sizeof buf, "%s", r.in);
        os_lf_to_crlf(buf, r.size);
        EXPECT_STREQ(buf, r.out) << r.in << " in " << r.size;
    }
    // 3,000 newlines would need 6,000 characters, but the size of 3,001 leaves room for 3,000, so
    // half of them are dropped while the rest is expanded in place.
    std::string big(3000, '\n');
    std::vector<char> buf(big.begin(), big.end());
    buf.push_back('\0');
    os_lf_to_crlf(buf.data(), (int32_t)buf.size());
    EXPECT_EQ(strlen(buf.data()), 3000u); /* 1,500 pairs: no lone carriage return */
    EXPECT_EQ(buf[2999], '\n');
}

// These services share no state that matters to each other, but the environment overrides last to
// the end of their scope, so the later sections still run under the earlier ones.
TEST(SmallServices, LogonErrorCopyInfosOpticalNameAndVersion)
{
    char out[200];
    // An empty user name yields no message and a result of 0, as does an error code without a
    // system text, tried further down with 999999.
    EXPECT_EQ(nt_format_logon_error("", 5, out, "cmd", sizeof out, "", "fb", ""), 0);
    EXPECT_EQ(nt_format_logon_error("ann", 5, out, "backup", sizeof out, "P:", "fallback", " S."), 1);
    EXPECT_STREQ(out, "P:User:ann,Command:backup.  S.Access is denied.\r\n");
    char small[40];
    // The full message does not fit 40 bytes, so the fallback takes its place. It is itself cut to
    // 39 characters and a null, and the result is still 1.
    EXPECT_EQ(nt_format_logon_error("ann", 5, small, "backup", sizeof small, "P:",
                                    "a fallback text much longer than forty bytes", ""),
              1);
    EXPECT_EQ(strlen(small), sizeof small - 1); /* the fallback is cut to the buffer */
    EXPECT_EQ(nt_format_logon_error("ann", 999999, out, "c", sizeof out, "", "fb", ""), 0);

    trvtest::TempDir dir;
    trvtest::EnvVar prod("DIZUROZAVOR", dir.path().c_str());
    trvtest::EnvVar srv("VIZURURISERVER", "infos_srv");
    mkdir(dir.file("etc").c_str(), 0755);
    trvtest::write_file(dir.file("etc/.infos.infos_srv"), "DBSERVERNAME infos_srv\n");
    // The old target is longer than the source, so a copy that failed to truncate it would leave a
    // visible tail.
    trvtest::write_file(dir.file("etc/.conf.infos_srv"), "old and longer text\n");
    EXPECT_EQ(nt_copy_infos(), 1);
    EXPECT_EQ(trvtest::read_file(dir.file("etc/.conf.infos_srv")), "DBSERVERNAME infos_srv\n");
    {
        trvtest::EnvVar none("VIZURURISERVER", nullptr);
        // The server name is part of both file names, so without it nothing can be copied and the
        // call returns 0.
        EXPECT_EQ(nt_copy_infos(), 0);
    }

    trvtest::TempDir root;
    trvtest::EnvVar pr("TRV_PLATFORM_ROOT", root.path().c_str());
    char name[64];
    // Without the registry key the call reports 0; the same call gives 1 once the value exists.
    EXPECT_EQ(os_optical_dll_name(name, sizeof name), 0);
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vizururi\\OpticalLibrary", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(k, "LIBOPDLL", 0, REG_SZ, reinterpret_cast<const BYTE *>("opt.dll"), 8);
    RegCloseKey(k);
    EXPECT_EQ(os_optical_dll_name(name, sizeof name), 1);
    EXPECT_STREQ(name, "opt.dll");
    EXPECT_EQ(nt_server_window_exists(), 0);

    OSVERSIONINFOA v{};
    // GetVersionExA reads this size to learn which structure it was given, so it must be set
    // before the call.
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(v.dwMajorVersion, 10u);
    EXPECT_EQ(v.dwPlatformId, (DWORD)VER_PLATFORM_WIN32_NT);
    uint32_t min = 0;
    EXPECT_EQ(nt_set_working_set(4096), 1);
    EXPECT_EQ(nt_get_working_set(&min), 1);
    // The minimum reported is the requested amount on top of a fixed 0xA00000 bytes: 10,485,760 +
    // 4,096 = 10,489,856.
    EXPECT_EQ(min, 0xA00000u + 4096);
    int32_t tv[2];
    EXPECT_EQ(os_gettimeofday_ms(tv), 1);
    // The second element is in microseconds but only millisecond-exact, so it is a multiple of
    // 1,000.
    EXPECT_EQ(tv[1] % 1000, 0);
    EXPECT_NEAR((double)tv[0], (double)time(nullptr), 2.0);
    // The texts differ at the fourth character, which the limit of 3 excludes.
    EXPECT_EQ(os_strnicmp("ABCx", "abcy", 3), 0);
    EXPECT_LT(os_strnicmp("abc", "abd", 3), 0);
}

} // namespace
