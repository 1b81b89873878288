/* Tests of the stand-in's base: handle table, last error, errno translation. */
#include "platform/windows.h"
#include "testsupport/trv_test.h"

#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <thread>

namespace {

struct Counted : PlatObject {
    int *destroyed;
};

void destroy_counted(PlatObject *o)
{
    auto *c = static_cast<Counted *>(o);
    (*c->destroyed)++;
    delete c;
}

TEST(HandleTable, LiveHandleResolvesAndClosesOnce)
{
    int destroyed = 0;
    auto *c = new Counted;
    c->kind = PLAT_H_OTHER;
    c->destroy = destroy_counted;
    c->destroyed = &destroyed;
    HANDLE h = plat_handle_new(c);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(plat_handle_get(h, PLAT_H_OTHER), c);
    EXPECT_EQ(plat_handle_get(h, PLAT_H_ANY), c);
    SetLastError(0);
    EXPECT_EQ(plat_handle_get(h, PLAT_H_FILE), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(destroyed, 1);
}

/* A handle a thread has looked up (and so remembers) is refused there once
** another thread closes it; its slot's next handle names the new object. */
TEST(HandleTable, HandleClosedByAnotherThreadIsRefused)
{
    int destroyed = 0;
    auto make = [&destroyed](PlatHandleKind kind) {
        auto *c = new Counted;
        c->kind = kind;
        c->destroy = destroy_counted;
        c->destroyed = &destroyed;
        return c;
    };
    Counted *first = make(PLAT_H_OTHER);
    HANDLE h = plat_handle_new(first);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 3; i++) EXPECT_EQ(plat_handle_get(h, PLAT_H_OTHER), first);
    bool closed = false;
    std::thread t([&] { closed = CloseHandle(h) != FALSE; });
    t.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(destroyed, 1);
    SetLastError(0);
    EXPECT_EQ(plat_handle_get(h, PLAT_H_ANY), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    /* The freed slot is given again: the value now names the new object. */
    Counted *second = make(PLAT_H_FILE);
    HANDLE h2 = plat_handle_new(second);
    ASSERT_NE(h2, nullptr);
    EXPECT_EQ(plat_handle_get(h2, PLAT_H_FILE), second);
    EXPECT_EQ(plat_handle_get(h2, PLAT_H_OTHER), nullptr);
    EXPECT_TRUE(CloseHandle(h2));
    EXPECT_EQ(plat_handle_get(h2, PLAT_H_ANY), nullptr);
    EXPECT_EQ(destroyed, 2);
}

/* A child forked while another thread makes and closes handles as fast as
** it can still makes and closes its own (the table's lock is never left
** held in a child). */
TEST(HandleTable, ChildForkedAmidHandleTrafficMakesHandles)
{
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        for (int i = 0; i < 2000000 && !stop.load(); i++) {
            auto *c = new Counted;
            int gone = 0;
            c->kind = PLAT_H_OTHER;
            c->destroy = destroy_counted;
            c->destroyed = &gone;
            HANDLE h = plat_handle_new(c);
            if (h == nullptr || !CloseHandle(h)) break;
        }
    });
    for (int k = 0; k < 20; k++) {
        trvtest::ChildResult r = trvtest::run_in_child(
            [] {
                auto *c = new Counted;
                int gone = 0;
                c->kind = PLAT_H_OTHER;
                c->destroy = destroy_counted;
                c->destroyed = &gone;
                HANDLE h = plat_handle_new(c);
                return h != nullptr && plat_handle_get(h, PLAT_H_OTHER) == c && CloseHandle(h) && gone == 1 ? 0 : 1;
            },
            "", 20);
        EXPECT_EQ(r.status, 0) << "child " << k << ": " << r.err;
    }
    stop = true;
    busy.join();
}

TEST(HandleTable, MadeUpHandlesAreRefused)
{
    for (HANDLE h : {(HANDLE) nullptr, INVALID_HANDLE_VALUE, (HANDLE)(uintptr_t)3,
                     (HANDLE)(uintptr_t)(1u << 30)}) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    }
}

TEST(LastError, IsPerThread)
{
    SetLastError(5);
    DWORD other = 1;
    std::thread t([&] { other = GetLastError(); });
    t.join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(ErrnoTranslation, MissingFileAndMissingDirectoryDiffer)
{
    trvtest::TempDir d;
    EXPECT_EQ(plat_set_error_from_errno(ENOENT, d.file("nofile").c_str()),
              (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(plat_set_error_from_errno(ENOENT, d.file("nodir\\nofile").c_str()),
              (DWORD)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    struct {
        int e;
        DWORD w;
    } table[] = {{EACCES, ERROR_ACCESS_DENIED}, {EBADF, ERROR_INVALID_HANDLE},
                 {EEXIST, ERROR_FILE_EXISTS},   {EINVAL, ERROR_INVALID_PARAMETER},
                 {ENOSPC, ERROR_DISK_FULL},     {0, ERROR_SUCCESS}};
    for (auto &row : table) EXPECT_EQ(plat_set_error_from_errno(row.e, nullptr), row.w);
}

TEST(HostPath, BackslashesBecomeSlashes)
{
    char out[16];
    ASSERT_TRUE(plat_host_path("a\\b/c", out, sizeof out));
    EXPECT_STREQ(out, "a/b/c");
    EXPECT_FALSE(plat_host_path("0123456789abcdef", out, sizeof out));
}

} // namespace
