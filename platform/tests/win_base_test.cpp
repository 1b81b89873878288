/* Tests of the stand-in's base: handle table, last error, errno translation. */
#include "platform/windows.h"
#include "testsupport/trv_test.h"

#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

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

/* The object behind h (or null), for comparing: the reference taken is given
** back at once, the table's keeps the object alive. */
PlatObject *peek(HANDLE h, PlatHandleKind kind)
{
    PlatRef<PlatObject> r(plat_handle_acquire(h, kind));
    return r.get();
}

/* A counted object that records its destruction in an atomic (destroyed on
** whichever thread lets go of it last). */
struct Shared : PlatObject {
    std::atomic<int> *destroyed;
    int payload;
};

Shared *make_shared_obj(std::atomic<int> *destroyed)
{
    auto *o = new Shared;
    o->kind = PLAT_H_OTHER;
    o->destroy = [](PlatObject *p) {
        auto *s = static_cast<Shared *>(p);
        s->destroyed->fetch_add(1);
        s->payload = -1;
        delete s;
    };
    o->destroyed = destroyed;
    o->payload = 42;
    return o;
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
    EXPECT_EQ(peek(h, PLAT_H_OTHER), c);
    EXPECT_EQ(peek(h, PLAT_H_ANY), c);
    SetLastError(0);
    EXPECT_EQ(peek(h, PLAT_H_FILE), nullptr);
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
    for (int i = 0; i < 3; i++) EXPECT_EQ(peek(h, PLAT_H_OTHER), first);
    bool closed = false;
    std::thread t([&] { closed = CloseHandle(h) != FALSE; });
    t.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(destroyed, 1);
    SetLastError(0);
    EXPECT_EQ(peek(h, PLAT_H_ANY), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    /* The freed slot is given again: the value now names the new object. */
    Counted *second = make(PLAT_H_FILE);
    HANDLE h2 = plat_handle_new(second);
    ASSERT_NE(h2, nullptr);
    EXPECT_EQ(peek(h2, PLAT_H_FILE), second);
    EXPECT_EQ(peek(h2, PLAT_H_OTHER), nullptr);
    EXPECT_TRUE(CloseHandle(h2));
    EXPECT_EQ(peek(h2, PLAT_H_ANY), nullptr);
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
                return h != nullptr && peek(h, PLAT_H_OTHER) == c && CloseHandle(h) && gone == 1 ? 0 : 1;
            },
            "", 20);
        EXPECT_EQ(r.status, 0) << "child " << k << ": " << r.err;
    }
    stop = true;
    busy.join();
}

/* A reference taken before the close keeps the object alive: the close
** succeeds and later lookups are refused at once, the object goes with the
** last reference, once. */
TEST(HandleTable, ReferenceOutlivesClose)
{
    std::atomic<int> destroyed{0};
    Shared *o = make_shared_obj(&destroyed);
    HANDLE h = plat_handle_new(o);
    ASSERT_NE(h, nullptr);
    PlatObject *held = plat_handle_acquire(h, PLAT_H_OTHER);
    ASSERT_EQ(held, o);
    bool closed = false;
    std::thread t([&] { closed = CloseHandle(h) != FALSE; });
    t.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(static_cast<Shared *>(held)->payload, 42);
    SetLastError(0);
    EXPECT_EQ(plat_handle_acquire(h, PLAT_H_ANY), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    plat_handle_release(held);
    EXPECT_EQ(destroyed.load(), 1);
}

/* Far more references at once than a slot counts before it hands its count
** over to the object, and as many taken and given back one by one: the
** object still goes exactly when the last one does. */
TEST(HandleTable, ManyReferencesAreCountedExactly)
{
    std::atomic<int> destroyed{0};
    HANDLE h = plat_handle_new(make_shared_obj(&destroyed));
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 100000; i++) plat_handle_release(plat_handle_acquire(h, PLAT_H_ANY));
    std::vector<PlatObject *> held;
    for (int i = 0; i < 100000; i++) held.push_back(plat_handle_acquire(h, PLAT_H_OTHER));
    ASSERT_NE(held.back(), nullptr);
    EXPECT_EQ(held.front(), held.back());
    EXPECT_TRUE(CloseHandle(h));
    for (PlatObject *o : held) {
        EXPECT_EQ(destroyed.load(), 0);
        plat_handle_release(o);
    }
    EXPECT_EQ(destroyed.load(), 1);
}

/* Threads look a handle up and use its object while another closes it and
** makes the next one (often in the same slot): every lookup either fails
** with ERROR_INVALID_HANDLE or yields a live object, and each object is
** destroyed exactly once. */
TEST(HandleTable, LookupsRacingClosesSeeLiveObjectsOnly)
{
    constexpr int kRounds = 2000;
    constexpr int kReaders = 3;
    std::atomic<int> destroyed{0};
    std::atomic<HANDLE> current{nullptr};
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; r++) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                HANDLE h = current.load();
                PlatObject *o = plat_handle_acquire(h, PLAT_H_OTHER);
                if (o == nullptr) {
                    if (GetLastError() != ERROR_INVALID_HANDLE) bad++;
                    continue;
                }
                if (static_cast<Shared *>(o)->payload != 42) bad++;
                plat_handle_release(o);
            }
        });
    }
    for (int i = 0; i < kRounds; i++) {
        HANDLE h = plat_handle_new(make_shared_obj(&destroyed));
        ASSERT_NE(h, nullptr);
        current.store(h);
        EXPECT_TRUE(CloseHandle(h));
    }
    stop = true;
    for (auto &t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(destroyed.load(), kRounds);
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
