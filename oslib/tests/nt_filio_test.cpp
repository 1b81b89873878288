/* Tests of the POSIX-style file calls over Win32 handles, on real files. */
#include "oslib/nt_filio.h"
#include "oslib/nt_api.h"
#include "oslib/os_const.h"
#include "platform/windows.h"
#include "testsupport/trv_test.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using trvtest::read_file;
using trvtest::TempDir;
using trvtest::write_file;

namespace {

// Owns a descriptor from NT_open and closes it at the end of the scope; -1 means there is nothing
// to close. It must not be copied, as both copies would close the same handle.
struct Opened {
    int64_t fd;
    explicit Opened(int64_t f) : fd(f) {}
    ~Opened()
    {
        if (fd != -1) NT_close(fd);
    }
};

// Each open sits in its own block so that the handle is closed before the file's content is read
// back. The flags decide two things apart: O_CREAT whether a missing file is made, O_TRUNC whether
// an existing one is emptied.
TEST(NtOpen, FlagsChooseTheDisposition)
{
    TempDir d;
    std::string f = d.file("f");
    /* O_TRUNC alone opens only an existing file. */
    errno = 0;
    EXPECT_EQ(NT_open(f.c_str(), OS_O_WRONLY | OS_O_TRUNC), -1);
    EXPECT_EQ(errno, OS_ENOENT);
    EXPECT_FALSE(trvtest::file_exists(f));
    /* O_CREAT makes it, without truncating it later. */
    {
        Opened o(NT_open(f.c_str(), OS_O_RDWR | OS_O_CREAT | OS_O_BINARY));
        ASSERT_NE(o.fd, -1);
        EXPECT_EQ(NT_write(o.fd, "hello", 5), 5);
    }
    {
        // Opening with O_CREAT a second time finds the file present, and without O_TRUNC the five
        // bytes must survive.
        Opened o(NT_open(f.c_str(), OS_O_RDWR | OS_O_CREAT | OS_O_TEXT));
        ASSERT_NE(o.fd, -1);
    }
    EXPECT_EQ(read_file(f), "hello");
    /* O_CREAT|O_TRUNC and NT_creat empty it. */
    {
        Opened o(NT_open(f.c_str(), OS_O_WRONLY | OS_O_CREAT | OS_O_TRUNC));
        ASSERT_NE(o.fd, -1);
    }
    EXPECT_EQ(read_file(f), "");
    write_file(f, "again");
    {
        Opened o(NT_creat(f.c_str()));
        ASSERT_NE(o.fd, -1);
    }
    EXPECT_EQ(read_file(f), "");
}

// The stars are a prefix for NT_open and not part of the file name. Two of them force
// OPEN_EXISTING, so O_CREAT does not make the file and O_TRUNC does not empty it.
TEST(NtOpen, TwoStarsOpenOnlyAnExistingFile)
{
    TempDir d;
    std::string f = d.file("chunk");
    errno = 0;
    EXPECT_EQ(NT_open(("**" + f).c_str(), OS_O_RDWR | OS_O_CREAT), -1);
    EXPECT_EQ(errno, OS_ENOENT);
    EXPECT_FALSE(trvtest::file_exists(f));

    write_file(f, std::string(8192, 'c'));
    Opened o(NT_open(("**" + f).c_str(), OS_O_RDWR | OS_O_CREAT | OS_O_TRUNC));
    ASSERT_NE(o.fd, -1);
    nt_stat_t st;
    ASSERT_EQ(NT_fstat(o.fd, &st), 0);
    EXPECT_EQ(st.st_size, 8192); /* OPEN_EXISTING: not truncated */

    /* Unbuffered overlapped I/O of whole aligned pages at an offset. */
    void *raw = nullptr;
    // Unbuffered I/O needs the buffer address, the length and the file offset all aligned to the
    // sector size, so plain stack memory would not do.
    ASSERT_EQ(posix_memalign(&raw, 4096, 4096), 0);
    std::unique_ptr<void, decltype(&free)> page(raw, free);
    memset(page.get(), 'w', 4096);
    OVERLAPPED ov = {};
    // The offset comes from the OVERLAPPED and not from a file position, so this writes the second
    // page and leaves the first one as it was.
    ov.Offset = 4096;
    uint32_t done = 0;
    ASSERT_EQ(NT_write_overlapped(o.fd, page.get(), 4096, &done, &ov), 0);
    EXPECT_EQ(done, 4096u);
    // Clearing the page first means that the 'w' found after the read can only have come from the
    // file.
    memset(page.get(), 0, 4096);
    ASSERT_EQ(NT_read_overlapped(o.fd, page.get(), 4096, &done, &ov), 0);
    // An errno of 0 along with the result 0 means the read is already complete; a read still
    // pending also returns 0 but sets errno 36.
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(done, 4096u);
    EXPECT_EQ(static_cast<char *>(page.get())[4095], 'w');
    EXPECT_EQ(read_file(f), std::string(4096, 'c') + std::string(4096, 'w'));
}

// Unlike two stars, one star leaves the disposition to the flags, so O_CREAT makes the file here.
// The handle also works with the plain read, write and seek calls, as long as whole aligned pages
// are moved.
TEST(NtOpen, OneStarOpensUnbufferedWithTheGivenDisposition)
{
    TempDir d;
    std::string f = d.file("saved");
    Opened o(NT_open(("*" + f).c_str(), OS_O_RDWR | OS_O_CREAT));
    ASSERT_NE(o.fd, -1);
    void *raw = nullptr;
    ASSERT_EQ(posix_memalign(&raw, 4096, 4096), 0);
    std::unique_ptr<void, decltype(&free)> page(raw, free);
    memset(page.get(), 'p', 4096);
    EXPECT_EQ(NT_write(o.fd, page.get(), 4096), 4096);
    EXPECT_EQ(NT_lseek(o.fd, 0, OS_SEEK_SET), 0);
    memset(page.get(), 0, 4096);
    EXPECT_EQ(NT_read(o.fd, page.get(), 4096), 4096);
    EXPECT_EQ(static_cast<char *>(page.get())[0], 'p');
    // The position now stands at 4,096, the end of the file; reading there is a count of 0 and not
    // an error.
    EXPECT_EQ(NT_read(o.fd, page.get(), 4096), 0); /* end of file */
}

// With both flags set the handle gets write access only. The child reports the first failed step
// as its exit status, and its output holds the diagnostic of the refused read.
TEST(NtOpen, WriteOnlyWinsOverReadWrite)
{
    TempDir d;
    std::string f = d.file("f");
    write_file(f, "data");
    auto r = trvtest::run_in_child([&] {
        int64_t fd = NT_open(f.c_str(), OS_O_WRONLY | OS_O_RDWR);
        if (fd == -1) return 1;
        char buf[4];
        if (NT_read(fd, buf, sizeof buf) != -1 || errno != OS_EACCES) return 2;
        if (NT_write(fd, "DA", 2) != 2) return 3;
        return NT_close(fd) == 0 ? 0 : 4;
    });
    EXPECT_EQ(r.status, 0);
    /* The refused read is an unexpected failure and says so. */
    EXPECT_EQ(r.out, "ReadFile(): w32ec=5 at nt_filio:410\n");
    // The refused read did not move the position, so the two bytes written afterwards replaced the
    // start of the file.
    EXPECT_EQ(read_file(f), "DAta");
}

// Error 80 is ERROR_FILE_EXISTS, which becomes OS_EEXIST. Unlike a missing file, this failure
// prints a diagnostic line.
TEST(NtOpen, ExclusiveCreateOfAnExistingFileFailsLoudly)
{
    TempDir d;
    std::string f = d.file("f");
    write_file(f, "keep");
    auto r = trvtest::run_in_child([&] {
        errno = 0;
        if (NT_open(f.c_str(), OS_O_RDWR | OS_O_CREAT | OS_O_EXCL) != -1) return 1;
        return errno == OS_EEXIST ? 0 : 2;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "CreateFile(): w32ec=80 at nt_filio:353\n");
    EXPECT_EQ(read_file(f), "keep");
}

// Not finding a file is an ordinary outcome for callers, so open, unlink and stat set OS_ENOENT
// and print nothing.
TEST(NtOpen, MissingFileOrDirectoryFailsQuietly)
{
    TempDir d;
    std::string missing_file = d.file("nofile");
    // The missing directory is tried apart from the missing file because Win32 has a separate code
    // for it, ERROR_PATH_NOT_FOUND, which also has to end as OS_ENOENT.
    std::string missing_dir = d.path() + "\\nodir\\nofile";
    auto r = trvtest::run_in_child([&] {
        errno = 0;
        if (NT_open(missing_file.c_str(), OS_O_RDONLY) != -1 || errno != OS_ENOENT) return 1;
        errno = 0;
        if (NT_open(missing_dir.c_str(), OS_O_RDWR) != -1 || errno != OS_ENOENT) return 2;
        errno = 0;
        if (NT_unlink(missing_file.c_str()) != -1 || errno != OS_ENOENT) return 3;
        nt_stat_t st;
        if (NT_stat(missing_file.c_str(), &st) != -1 || errno != OS_ENOENT) return 4;
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

// A share mode of 0 shuts out every other open, and error 32, the sharing violation, becomes
// OS_EACCES. NT_open reports it while NT_access does not, so exactly one line is expected.
TEST(NtOpen, FileHeldWithoutSharingByAnotherProcessGivesError32)
{
    TempDir d;
    std::string f = d.file("held");
    write_file(f, "x");
    /* This process holds the file; the child is the other process. */
    HANDLE held = CreateFileA(f.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto r = trvtest::run_in_child([&] {
        errno = 0;
        if (NT_open(f.c_str(), OS_O_RDONLY) != -1 || errno != OS_EACCES) return 1;
        errno = 0;
        if (NT_access(f.c_str(), 4) != -1 || errno != OS_EACCES) return 2; /* quiet */
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "CreateFile(): w32ec=32 at nt_filio:353\n");
    EXPECT_TRUE(CloseHandle(held));
    // The same open succeeds once the handle is closed, which shows that the refusal came from the
    // sharing and not from the file.
    Opened o(NT_open(f.c_str(), OS_O_RDONLY));
    EXPECT_NE(o.fd, -1);
}

// The position is moved to the end during the open: it reads 3 before anything is written, and the
// new bytes follow the old ones.
TEST(NtOpen, AppendStartsAtTheEndAndKeepsTheLength)
{
    TempDir d;
    std::string f = d.file("log");
    write_file(f, "abc");
    {
        Opened o(NT_open(f.c_str(), OS_O_WRONLY | OS_O_APPEND));
        ASSERT_NE(o.fd, -1);
        EXPECT_EQ(NT_lseek(o.fd, 0, OS_SEEK_CUR), 3);
        EXPECT_EQ(NT_write(o.fd, "de", 2), 2);
    }
    EXPECT_EQ(read_file(f), "abcde");
    {
        /* O_APPEND alone gives read and write access. */
        Opened o(NT_open(f.c_str(), OS_O_APPEND | OS_O_CREAT));
        ASSERT_NE(o.fd, -1);
        EXPECT_EQ(NT_write(o.fd, "f", 1), 1);
        EXPECT_EQ(NT_lseek(o.fd, 0, OS_SEEK_SET), 0);
        // The buffer is zeroed and two bytes larger than the file, so the six bytes read are a
        // terminated string.
        char buf[8] = {};
        EXPECT_EQ(NT_read(o.fd, buf, sizeof buf), 6);
        EXPECT_STREQ(buf, "abcdef");
    }
}

// The check on whence comes before any move, so the position is still 0 after both refusals. From
// there -3 from the end of ten bytes gives 7, and 2 more gives 9.
TEST(NtLseek, BadWhenceIsInvalidWithoutACall)
{
    TempDir d;
    std::string f = d.file("f");
    write_file(f, "0123456789");
    Opened o(NT_open(f.c_str(), OS_O_RDONLY));
    ASSERT_NE(o.fd, -1);
    for (int whence : {3, -1}) {
        errno = 0;
        EXPECT_EQ(NT_lseek(o.fd, 4, whence), -1);
        EXPECT_EQ(errno, OS_EINVAL);
    }
    EXPECT_EQ(NT_lseek(o.fd, 0, OS_SEEK_CUR), 0); /* not moved */
    EXPECT_EQ(NT_lseek(o.fd, -3, OS_SEEK_END), 7);
    EXPECT_EQ(NT_lseeki64(o.fd, 2, OS_SEEK_CUR), 9);
}

// A negative target gives error 131, which w32err_to_errno maps to 0, so NT_lseek cannot rely on
// that table and sets OS_EBADF for every failure tried here. The true code appears only in the
// diagnostic.
TEST(NtLseek, FailureIsEbadfWhateverTheWin32Error)
{
    TempDir d;
    std::string f = d.file("f");
    write_file(f, "0123456789");
    auto r = trvtest::run_in_child([&] {
        int64_t fd = NT_open(f.c_str(), OS_O_RDONLY);
        errno = 0;
        // The file has ten bytes, so 20 before its end would be position -10.
        if (NT_lseek(fd, -20, OS_SEEK_END) != -1 || errno != OS_EBADF) return 1; /* negative */
        errno = 0;
        if (NT_lseek(0x7ffc, 0, OS_SEEK_SET) != -1 || errno != OS_EBADF) return 2; /* no handle */
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "SetFilePointer(): w32ec=131 at nt_filio:518\n"
                     "SetFilePointer(): w32ec=6 at nt_filio:518\n");
}

// SetFilePointer returns the low 32 bits of the position, and 0xFFFFFFFF is also its failure
// value. At such a position only the last error tells the two apart, so it has to be cleared
// before the call.
TEST(NtLseek, PositionBeyond4GiBWithLowHalfAllOnes)
{
    TempDir d;
    std::string f = d.file("sparse");
    Opened o(NT_open(f.c_str(), OS_O_RDWR | OS_O_CREAT));
    ASSERT_NE(o.fd, -1);
    // This is 8 GiB less one byte: high half 1, low half all ones. The file is sparse, so almost
    // no disk space is used.
    const int64_t pos = 0x1FFFFFFFFLL;
    /* A stale error from an earlier call must not turn the position into a
    ** failure. */
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(NT_lseek(o.fd, pos, OS_SEEK_SET), pos);
    EXPECT_EQ(NT_write(o.fd, "z", 1), 1);
    // One byte was written at the position, so the end is 0x200000000, whose low half is 0.
    EXPECT_EQ(NT_lseek(o.fd, 0, OS_SEEK_END), pos + 1);
    // The next seek goes back by one byte and lands on the all-ones low half again, this time
    // relative to the current position and with another stale error.
    SetLastError(ERROR_INVALID_HANDLE);
    EXPECT_EQ(NT_lseek(o.fd, -1, OS_SEEK_CUR), pos);
    nt_stat_t st;
    ASSERT_EQ(NT_fstat(o.fd, &st), 0);
    EXPECT_EQ(st.st_size, pos + 1);
    char c = 0;
    EXPECT_EQ(NT_read(o.fd, &c, 1), 1);
    EXPECT_EQ(c, 'z');
    /* Appending to the big file also lands past the all-ones position. */
    SetLastError(ERROR_ACCESS_DENIED);
    Opened a(NT_open(f.c_str(), OS_O_WRONLY | OS_O_APPEND));
    ASSERT_NE(a.fd, -1);
    EXPECT_EQ(NT_lseek(a.fd, 0, OS_SEEK_CUR), pos + 1);
}

// Either kind of slash and any letter case are accepted, and the drive number may be missing. A
// drive letter counts only with its colon and nothing after it: "//./E:" is a raw device,
// "//./E:/" is not. A null path is allowed and gives 0.
TEST(NtStat, RawDeviceNames)
{
    struct {
        const char *path;
        int raw;
    } table[] = {
        {"\\\\.\\PhysicalDrive0", 1},
        {"//./physicaldrive12", 1},
        {"\\\\.\\PHYSICALDRIVE", 1},
        {"//./E:", 1},
        {"\\\\.\\E:", 1},
        {"//./E:/", 0},
        {"//./E", 0},
        {"//./pipe/x", 0},
        {"/tmp", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (auto &row : table) {
        EXPECT_EQ(NT_is_raw_device(row.path), row.raw) << (row.path ? row.path : "(null)");
    }
    for (const char *dev : {"\\\\.\\PhysicalDrive0", "//./E:"}) {
        nt_stat_t st;
        // The structure is filled with a pattern first and later compared as a whole, so NT_stat
        // has to clear all of it and not just set the mode.
        memset(&st, 0x5A, sizeof st);
        // A value left over from before must be replaced by 0 on success.
        errno = OS_EIO;
        ASSERT_EQ(NT_stat(dev, &st), 0) << dev;
        EXPECT_EQ(errno, 0);
        nt_stat_t want = {};
        want.st_mode = OS_S_IFCHR;
        EXPECT_EQ(memcmp(&st, &want, sizeof st), 0) << dev;
    }
}

TEST(NtStat, RawDeviceOpenNeverTouchesADevice)
{
    /* "//./E:/" is no raw-device name: it gets the status of an open, which
    ** the device namespace refuses here. */
    auto r = trvtest::run_in_child([] {
        nt_stat_t st;
        errno = 0;
        if (NT_stat("//./E:/", &st) != -1 || errno != OS_ENOENT) return 1;
        errno = 0;
        // The open of a raw device is refused with error 5 and printed, whereas the failed status
        // call above it stays quiet; the expected output is therefore this one line.
        if (NT_open("\\\\.\\PhysicalDrive0", OS_O_RDONLY) != -1 || errno != OS_EACCES) return 2;
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "CreateFile(): w32ec=5 at nt_filio:353\n");
}

// The modes are a type and the owner's permissions: 0x8000 for a file or 0x4000 for a directory,
// plus 0x100 for read and 0x80 for write. A read-only file thus drops from 0x8180 to 0x8100. A
// size of -1 in the table means the size is not checked.
TEST(NtStat, ModesSizesAndTimes)
{
    TempDir d;
    std::string f = d.file("f"), ro = d.file("ro");
    write_file(f, "12345");
    write_file(ro, "1");
    ASSERT_TRUE(SetFileAttributesA(ro.c_str(), FILE_ATTRIBUTE_READONLY));
    // Taken after the files were made, so their times may lie before it; the checks allow 120
    // seconds back and one second ahead.
    int64_t now = NT_time(nullptr);
    struct {
        std::string path;
        uint16_t mode;
        int64_t size;
    } table[] = {{f, 0x8180, 5}, {ro, 0x8100, 1}, {d.path(), 0x4180, -1}};
    for (auto &row : table) {
        nt_stat_t st;
        errno = OS_EIO;
        ASSERT_EQ(NT_stat(row.path.c_str(), &st), 0) << row.path;
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(st.st_mode, row.mode) << row.path;
        if (row.size >= 0) {
            EXPECT_EQ(st.st_size, row.size);
        }
        // Device, inode and link count are not filled in and stay 0 even for real files, so they
        // cannot serve to tell whether two paths name the same file.
        EXPECT_EQ(st.st_dev, 0u);
        EXPECT_EQ(st.st_ino, 0);
        EXPECT_EQ(st.st_nlink, 0);
        for (int64_t t : {st.st_atime_, st.st_mtime_, st.st_ctime_}) {
            EXPECT_LE(t, now + 1);
            EXPECT_GE(t, now - 120);
        }
    }
    /* The directory opened through NT_open too (backup semantics). */
    Opened o(NT_open(d.path().c_str(), OS_O_RDONLY));
    ASSERT_NE(o.fd, -1);
    nt_stat_t st;
    ASSERT_EQ(NT_fstat(o.fd, &st), 0);
    EXPECT_EQ(st.st_mode, 0x4180);
    errno = 0;
    // -1 is also what a failed NT_open returns, so passing that result on unchecked ends in
    // OS_EBADF.
    EXPECT_EQ(NT_fstat(-1, &st), -1);
    EXPECT_EQ(errno, OS_EBADF);
}

TEST(NtStat, ModificationTimeFollowsTheFile)
{
    TempDir d;
    std::string f = d.file("f");
    write_file(f, "x");
    // The first entry is the access time, the second the modification time. Its fraction is just
    // under one second and must be cut off, not rounded up to 1234567891.
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 999999999}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    nt_stat_t st;
    ASSERT_EQ(NT_stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_atime_, 1000000000);
    EXPECT_EQ(st.st_mtime_, 1234567890);
}

// A FILETIME counts units of 100 ns from 1601, and the constant is the count at the start of 1970.
// The difference has to be signed, and its division rounds toward zero: 1.5 seconds before 1970
// gives -1, where rounding down would give -2.
TEST(FiletimeToUnix, EpochAndTruncationTowardZero)
{
    const uint64_t epoch = 116444736000000000ull;
    struct {
        uint64_t ft;
        int64_t unix_sec;
    } table[] = {
        {epoch, 0},
        {epoch + 10000000, 1},
        {epoch + 19999999, 1},
        {epoch - 9999999, 0},
        {epoch - 10000000, -1},
        {epoch - 15000000, -1},
        {epoch + 12345678900000000ull, 1234567890},
        {0, -11644473600},
    };
    for (auto &row : table) EXPECT_EQ(nt_filetime_to_unix(row.ft), row.unix_sec) << row.ft;
}

// Modes 3 and 5 are refused with OS_EACCES whatever the path: the missing file gives OS_EACCES for
// mode 3 but OS_ENOENT for mode 0. The read-only file passes modes 0 and 4 and fails as soon as
// writing is asked for, as in 2 and 6.
TEST(NtAccess, ModesChooseTheAccessTried)
{
    TempDir d;
    std::string f = d.file("f"), ro = d.file("ro");
    write_file(f, "x");
    write_file(ro, "x");
    ASSERT_TRUE(SetFileAttributesA(ro.c_str(), FILE_ATTRIBUTE_READONLY));
    struct {
        std::string path;
        int mode;
        int result;
        int err;
    } table[] = {
        {f, 0, 0, 0},           {d.path(), 0, 0, 0},     {f, 2, 0, 0},
        {f, 4, 0, 0},           {f, 1, 0, 0},            {f, 6, 0, 0},
        {f, 7, 0, 0},           {d.path(), 2, 0, 0},     {d.path(), 6, 0, 0},
        {f, 3, -1, OS_EACCES},  {f, 5, -1, OS_EACCES},   {ro, 0, 0, 0},
        {ro, 4, 0, 0},          {ro, 2, -1, OS_EACCES},  {ro, 6, -1, OS_EACCES},
        {d.file("none"), 0, -1, OS_ENOENT},              {d.file("none"), 3, -1, OS_EACCES},
    };
    for (auto &row : table) {
        errno = 0;
        EXPECT_EQ(NT_access(row.path.c_str(), row.mode), row.result)
            << row.path << " mode " << row.mode;
        // errno is compared only for the rows that fail; the err column of the others has no
        // meaning.
        if (row.result != 0) {
            EXPECT_EQ(errno, row.err) << row.path << " mode " << row.mode;
        }
    }
}

TEST(NtUnlink, ClearsReadOnlyThenDeletes)
{
    TempDir d;
    std::string ro = d.file("ro");
    write_file(ro, "x");
    ASSERT_TRUE(SetFileAttributesA(ro.c_str(), FILE_ATTRIBUTE_READONLY));
    // Confirms that the plain Win32 delete refuses a read-only file, so the success that follows
    // is due to NT_unlink clearing the attribute.
    EXPECT_FALSE(DeleteFileA(ro.c_str()));
    EXPECT_EQ(NT_unlink(ro.c_str()), 0);
    EXPECT_FALSE(trvtest::file_exists(ro));

    auto r = trvtest::run_in_child([&] {
        errno = 0;
        // A directory is not removed by this call: the delete fails with error 5, which is printed
        // and becomes OS_EACCES.
        if (NT_unlink(d.path().c_str()) != -1 || errno != OS_EACCES) return 1;
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "DeleteFile(): w32ec=5 at nt_filio:568\n");
}

// The descriptor stays closed and nothing is opened in between, so its number is still invalid in
// each later call. Close, read and write report this through errno alone, whereas NT_lseek prints
// a line for the same error 6.
TEST(NtClose, BadHandleIsQuiet)
{
    TempDir d;
    std::string f = d.file("f");
    write_file(f, "x");
    auto r = trvtest::run_in_child([&] {
        int64_t fd = NT_open(f.c_str(), OS_O_RDONLY);
        if (fd == -1 || NT_close(fd) != 0) return 1;
        errno = 0;
        if (NT_close(fd) != -1 || errno != OS_EBADF) return 2;
        char c;
        errno = 0;
        if (NT_read(fd, &c, 1) != -1 || errno != OS_EBADF) return 3;
        errno = 0;
        if (NT_write(fd, &c, 1) != -1 || errno != OS_EBADF) return 4;
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

// These two numbers are taken as standard output and standard error and not as handle values, so
// code that writes to them needs no NT_open first.
TEST(NtWrite, OneAndTwoAreTheStandardHandles)
{
    auto r = trvtest::run_in_child([] {
        if (NT_write(1, "to out\n", 7) != 7) return 1;
        if (NT_write(2, "to err\n", 7) != 7) return 2;
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "to out\n");
    EXPECT_EQ(r.err, "to err\n");
}

/* A pipe handle opened for overlapped I/O, as the stand-in's pipes make it. */
struct OverlappedPipe {
    // Both members start out as "nothing to close", so the destructor is correct even when pipe()
    // fails and the constructor returns early.
    int wfd = -1;
    HANDLE rd = nullptr;
    OverlappedPipe()
    {
        int p[2];
        if (pipe(p) != 0) return;
        wfd = p[1];
        // The read end is not closed separately in the destructor, so the handle has to own that
        // descriptor.
        rd = plat_fd_handle_new(p[0], PLAT_H_PIPE, FILE_FLAG_OVERLAPPED, true);
    }
    ~OverlappedPipe()
    {
        if (rd != nullptr) CloseHandle(rd);
        if (wfd >= 0) close(wfd);
    }
};

// A pending read is not a failure: the result is 0 and only errno 36 tells the caller that the
// data is still to come and the count of 0 is not final.
TEST(NtOverlapped, PendingReadReturnsZeroWithErrno36)
{
    OverlappedPipe p;
    ASSERT_NE(p.rd, nullptr);
    int64_t fd = (int64_t)(intptr_t)p.rd;
    char buf[16] = {};
    uint32_t done = 99;
    // The OVERLAPPED and the buffer are in use until the read completes, so they must outlive the
    // call that started it.
    OVERLAPPED ov = {};
    errno = 0;
    EXPECT_EQ(NT_read_overlapped(fd, buf, sizeof buf, &done, &ov), 0);
    EXPECT_EQ(errno, 36);
    EXPECT_EQ(done, 0u);
    /* The platform completes it once data arrives. */
    ASSERT_EQ(write(p.wfd, "late", 4), 4);
    DWORD got = 0;
    // The last argument makes the call wait for completion, so the test does not depend on how
    // soon the data arrives.
    ASSERT_TRUE(GetOverlappedResult(p.rd, &ov, &got, TRUE));
    EXPECT_EQ(got, 4u);
    EXPECT_STREQ(buf, "late");
    /* Data ready: done at once, errno 0. */
    ASSERT_EQ(write(p.wfd, "now", 3), 3);
    // errno starts out as pending, so the 0 checked below must have been set by the call itself.
    errno = OS_EPENDING;
    EXPECT_EQ(NT_read_overlapped(fd, buf, sizeof buf, &done, &ov), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(done, 3u);
}

// NT_read returns 0 at the end of a file, but the overlapped read fails there: error 38,
// ERROR_HANDLE_EOF, becomes OS_ENXIO and is printed.
TEST(NtOverlapped, ReadAtEndOfFileIsEnxioWithItsLine)
{
    TempDir d;
    std::string f = d.file("f");
    write_file(f, "abc");
    auto r = trvtest::run_in_child([&] {
        int64_t fd = NT_open(f.c_str(), OS_O_RDONLY);
        char buf[8];
        // A value other than 0 shows that the count is reset even when the read fails.
        uint32_t done = 7;
        OVERLAPPED ov = {};
        ov.Offset = 3;
        errno = 0;
        if (NT_read_overlapped(fd, buf, sizeof buf, &done, &ov) != -1 || errno != OS_ENXIO)
            return 1;
        if (done != 0) return 2;
        /* A write through a read-only handle: any other error. */
        ov.Offset = 0;
        errno = 0;
        if (NT_write_overlapped(fd, "x", 1, &done, &ov) != -1 || errno != OS_EACCES) return 3;
        /* A synchronous read (no OVERLAPPED) from the start. */
        if (NT_lseek(fd, 0, OS_SEEK_SET) != 0) return 4;
        // Without an OVERLAPPED the read starts at the file position, which is why the seek to 0
        // comes first. Only three of the eight bytes asked for exist, and a short count is a
        // success.
        if (NT_read_overlapped(fd, buf, sizeof buf, &done, nullptr) != 0 || done != 3) return 5;
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ReadFile(): w32ec=38 at nt_filio:856\n"
                     "WriteFile(): w32ec=5 at nt_filio:939\n");
}

// Each call returns the mask it replaces, so the first sets a known 0 and the last both checks
// 0x80 and puts back the process's own mask.
TEST(NtUmask, PassesTheMaskThrough)
{
    int old = NT_umask(0);
    EXPECT_EQ(NT_umask(0x80), 0);
    EXPECT_EQ(NT_umask(old), 0x80);
}

TEST(NtTime, MatchesTheClock)
{
    int64_t out = 0;
    int64_t t = NT_time(&out);
    EXPECT_EQ(t, out);
    // The second may change between the two clock readings, so a difference of one is allowed.
    EXPECT_LE(std::llabs(t - (int64_t)time(nullptr)), 1);
}

} // namespace
