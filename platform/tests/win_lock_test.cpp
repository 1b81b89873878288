/* Tests of the stand-in's byte-range locks and append access: two handles of
** one file exclude each other within a process, between threads and between
** processes; a handle opened for appending writes at the end. */
#include "platform/windows.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "testsupport/trv_test.h"

namespace {

HANDLE open_rw(const std::string &path)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    return h;
}

TEST(WinLock, TwoHandlesOfOneFileExcludeEachOther)
{
    trvtest::TempDir t;
    HANDLE a = open_rw(t.file("f")), b = open_rw(t.file("f"));
    EXPECT_TRUE(LockFile(a, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu));
    SetLastError(0);
    EXPECT_FALSE(LockFile(b, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_LOCK_VIOLATION);
    /* A range past the locked one is free; one overlapping it is not. */
    EXPECT_TRUE(UnlockFile(a, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu));
    EXPECT_TRUE(LockFile(a, 0, 0, 100, 0));
    EXPECT_TRUE(LockFile(b, 100, 0, 50, 0));
    EXPECT_FALSE(LockFile(b, 99, 0, 2, 0));
    EXPECT_TRUE(UnlockFile(a, 0, 0, 100, 0));
    EXPECT_TRUE(LockFile(b, 0, 0, 100, 0));
    /* Another process meets the same lock. */
    std::string path = t.file("f");
    trvtest::ChildResult r = trvtest::run_in_child([&] {
        HANDLE c = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (c == INVALID_HANDLE_VALUE) return 2;
        if (LockFile(c, 0, 0, 10, 0)) return 3;
        return GetLastError() == ERROR_LOCK_VIOLATION ? 0 : 4;
    });
    EXPECT_EQ(r.status, 0);
    /* Closing a handle releases its locks. */
    CloseHandle(b);
    EXPECT_TRUE(LockFile(a, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu));
    CloseHandle(a);
}

TEST(WinLock, WaitingLockIsGrantedOnRelease)
{
    trvtest::TempDir t;
    HANDLE a = open_rw(t.file("f")), b = open_rw(t.file("f"));
    OVERLAPPED whole{};
    ASSERT_TRUE(LockFileEx(a, LOCKFILE_EXCLUSIVE_LOCK, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole));
    OVERLAPPED other{};
    EXPECT_FALSE(LockFileEx(b, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &other));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_LOCK_VIOLATION);
    /* The waiting thread writes only once it holds the lock, so its line
    ** follows the one written under ours whatever the scheduling. */
    std::thread waiter([&] {
        OVERLAPPED ov{};
        ASSERT_TRUE(LockFileEx(b, LOCKFILE_EXCLUSIVE_LOCK, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &ov));
        LONG high = 0;
        SetFilePointer(b, 0, &high, FILE_END);
        DWORD n;
        WriteFile(b, "second\n", 7, &n, nullptr);
        UnlockFileEx(b, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &ov);
    });
    DWORD n;
    WriteFile(a, "first\n", 6, &n, nullptr);
    ASSERT_TRUE(UnlockFileEx(a, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole));
    waiter.join();
    EXPECT_EQ(trvtest::read_file(t.file("f")), "first\nsecond\n");
    EXPECT_FALSE(LockFileEx(a, 0, 0, 1, 0, nullptr));
    CloseHandle(a);
    CloseHandle(b);
}

TEST(WinLock, AppendAccessWritesAtTheEnd)
{
    trvtest::TempDir t;
    trvtest::write_file(t.file("f"), "0123456789");
    HANDLE h = CreateFileA(t.file("f").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetFilePointer(h, 2, nullptr, FILE_BEGIN);
    DWORD n;
    ASSERT_TRUE(WriteFile(h, "ab", 2, &n, nullptr));
    trvtest::write_file(t.file("f") + ".x", ""); /* unrelated write in between */
    ASSERT_TRUE(WriteFile(h, "cd", 2, &n, nullptr));
    CloseHandle(h);
    EXPECT_EQ(trvtest::read_file(t.file("f")), "0123456789abcd");
}

TEST(WinLock, TempPathEndsWithASeparator)
{
    trvtest::EnvVar tmp("TMP", "/some/dir");
    char buf[MAX_PATH];
    EXPECT_EQ(GetTempPathA(sizeof buf, buf), 10u);
    EXPECT_STREQ(buf, "/some/dir/");
    EXPECT_EQ(GetTempPathA(5, buf), 11u);
    EXPECT_STREQ(crt_strerror(2), "No such file or directory");
    EXPECT_STREQ(crt_strerror(35), "Unknown error");
}

} // namespace
