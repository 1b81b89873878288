/* Tests of the synchronisation stand-in: waits by handle kind, mutex
** ownership and abandonment, events, TLS and FLS slots, environment. */
#include "platform/windows.h"
#include "testsupport/trv_test.h"

#include <atomic>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The main thread holds the mutex twice and short-lived threads probe it. Another thread can get
// in only after the second release: the holds go 1, 2, then 1 (still refused), then 0 (free).
TEST(WinSync, MutexIsRecursiveAndOwnedByOneThread)
{
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    DWORD other = 0;
    // Each helper thread is joined before its result is read, so the plain DWORD needs no atomic.
    // The 20 ms limit is expected to run out, because the main thread keeps both holds.
    std::thread([&] { other = WaitForSingleObject(m, 20); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    // The last error belongs to the calling thread, so it has to be set and checked inside the
    // helper. Read after the join, it would be the main thread's value.
    std::thread([&] {
        SetLastError(0);
        other = ReleaseMutex(m);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_OWNER);
    }).join();
    EXPECT_EQ(other, (DWORD)FALSE);
    EXPECT_TRUE(ReleaseMutex(m));
    std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT) << "still held once";
    EXPECT_TRUE(ReleaseMutex(m));
    // Two waits were matched by two releases, so a third finds no owner and fails even on the
    // thread that used to hold it.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_OWNER);
    // The helper gives back what it took before it ends. Otherwise the mutex would be left with an
    // ended owner, the abandoned case that another test covers.
    std::thread([&] {
        other = WaitForSingleObject(m, 0);
        ReleaseMutex(m);
    }).join();
    EXPECT_EQ(other, WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(m));
}

TEST(WinSync, InitialOwnerAndNamedMutex)
{
    // TRUE makes the creating thread the owner with one hold, without any wait, so a single
    // release balances it.
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_NE(m, nullptr);
    DWORD other = 0;
    std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(CloseHandle(m));
    // A name is refused with a null handle rather than ignored, so there is nothing to close here.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Global\\x"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
}

TEST(WinSync, MutexOfEndedOwnerIsAbandonedOnce)
{
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(m, nullptr);
    // The thread ends while holding the mutex twice. The join makes sure it has ended before the
    // main thread tries to take over.
    std::thread([&] {
        ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
        ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    }).join();
    // The limit of 1000 ms turns a missed abandonment into a failed check instead of a test that
    // hangs.
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED);
    /* The new owner holds it once, and it works normally afterwards. */
    EXPECT_TRUE(ReleaseMutex(m));
    // The ended owner's two holds must not pass to the new one: with an inherited count this
    // second release would succeed.
    EXPECT_FALSE(ReleaseMutex(m));
    // Abandonment is reported to the first taker only, so the next wait gives the ordinary result
    // again.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(CloseHandle(m));
}

// Closing does not need the mutex to be released first: the handle goes away although the caller
// still has two holds on it.
TEST(WinSync, ClosingAMutexHeldByTheCaller)
{
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(m)); /* freed without a leak or a sanitizer report */
    // No handle is made between the close and this wait, so the old value cannot have been given
    // to a new object by this test.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(WinSync, EventsManualAndAuto)
{
    // The second argument selects manual reset and the third the initial state: the manual event
    // starts unset and the auto-reset one starts set.
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE autoev = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(manual, nullptr);
    ASSERT_NE(autoev, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
    // The initial set state satisfies exactly one wait. That wait uses it up, so the next one
    // times out.
    EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoev, 10), WAIT_TIMEOUT) << "auto-reset clears on wake";
    std::thread setter([&] {
        SetEvent(manual);
    });
    // This holds whichever thread comes first: a set made before the wait starts is not lost,
    // since a manual event stays set until it is reset.
    EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "manual stays set";
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_TRUE(CloseHandle(autoev));
}

/* Another stand-in's kind becomes waitable through the registry. */
struct Countdown : PlatObject {
    // Raised by countdown_wait and read by the test while the handle is still open, since closing
    // deletes the object.
    int waits = 0;
};

// Never blocks. The answer depends only on the time-out, so the test can see that 0 and INFINITE
// both reach the registered function unchanged.
DWORD countdown_wait(PlatObject *o, DWORD ms)
{
    auto *c = static_cast<Countdown *>(o);
    c->waits++;
    return ms == 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0;
}

TEST(WinSync, WaitDispatchesOnRegisteredKinds)
{
    // The handle takes over the object: closing it calls destroy, so c must not be used after
    // CloseHandle.
    auto *c = new Countdown;
    c->kind = PLAT_H_OTHER;
    // The cast back to Countdown makes delete work on the same type that new made.
    c->destroy = [](PlatObject *o) { delete static_cast<Countdown *>(o); };
    HANDLE h = plat_handle_new(c);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED) << "kind not registered yet";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    plat_register_waiter(PLAT_H_OTHER, countdown_wait);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    // Two, not three: the wait made before registration failed without reaching countdown_wait.
    EXPECT_EQ(c->waits, 2);
    // The registration is per kind, not per object, and the Gate test uses the same kind. Left in
    // place, countdown_wait would cast foreign objects to Countdown.
    plat_register_waiter(PLAT_H_OTHER, nullptr);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(WaitForSingleObject((HANDLE)(uintptr_t)4000, 0), WAIT_FAILED);
}

/* A waitable object whose wait reports that it started and then holds on
** until the test lets it go, so that a close can land while it waits. */
struct Gate : PlatObject {
    // Set once by gate_wait. A promise can be set only once, so a Gate serves a single wait.
    std::promise<void> entered;
    std::shared_future<void> open;
    // Points to a counter in the test, because the count is read after the object itself is gone.
    // The counter must outlive the object.
    std::atomic<int> *destroyed;
    // 7 marks a live object. The destroy function sets 0 first, so a wait that finishes on a
    // destroyed object is meant to return WAIT_FAILED.
    int state = 7;
};

// Reports its start before it blocks. In the other order the test would wait for the report while
// this function waited for the test, and neither would go on.
DWORD gate_wait(PlatObject *o, DWORD)
{
    auto *g = static_cast<Gate *>(o);
    g->entered.set_value();
    g->open.wait();
    return g->state == 7 ? WAIT_OBJECT_0 : WAIT_FAILED;
}

/* A wait in progress keeps its object alive when another thread closes the
** handle: the close succeeds, the handle is refused from then on, the wait
** ends on the live object, and the object goes once, when the wait ends. */
TEST(WinSync, WaitInProgressKeepsItsObjectAcrossClose)
{
    std::atomic<int> destroyed{0};
    std::promise<void> open;
    auto *g = new Gate;
    g->kind = PLAT_H_OTHER;
    // The lambda captures nothing and reaches the test's counter through the object.
    g->destroy = [](PlatObject *o) {
        auto *gate = static_cast<Gate *>(o);
        gate->destroyed->fetch_add(1);
        gate->state = 0;
        delete gate;
    };
    g->open = open.get_future().share();
    g->destroyed = &destroyed;
    // Taken before the handle exists, so that the test need not touch g once the handle may be
    // closed.
    std::future<void> entered = g->entered.get_future();
    HANDLE h = plat_handle_new(g);
    ASSERT_NE(h, nullptr);
    plat_register_waiter(PLAT_H_OTHER, gate_wait);
    DWORD result = 0;
    std::thread waiter([&] { result = WaitForSingleObject(h, INFINITE); });
    // Without this the close could come before the wait had begun, and the waiter would be refused
    // instead of being caught in progress.
    entered.wait();
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(destroyed.load(), 0);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    // The gate opens only after the checks on the closed handle, so the first wait is in progress
    // during all of them.
    open.set_value();
    // Both the result and the final count come from the waiter's work, so they are read after the
    // join.
    waiter.join();
    plat_register_waiter(PLAT_H_OTHER, nullptr);
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(WinSync, Interlocked)
{
    LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    // The comparand is the last argument: 4 does not match 5, so v stays and the old value 5 comes
    // back. Increment and decrement return the new value instead.
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 4), 5);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 5), 5);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(InterlockedExchange(&v, 1), 9);
    LONG counter = 0;
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; i++)
        ts.emplace_back([&] {
            // Four threads add 10000 each. Any lost update would leave the total below 40000.
            for (int k = 0; k < 10000; k++) InterlockedIncrement(&counter);
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(counter, 40000);
}

TEST(WinSync, TlsSlotsArePerThread)
{
    DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int a = 1, b = 2;
    EXPECT_TRUE(TlsSetValue(slot, &a));
    // Starts as a non-null pointer, so that null afterwards shows the new thread really read an
    // empty slot.
    void *seen = &a;
    std::thread([&] {
        seen = TlsGetValue(slot);
        TlsSetValue(slot, &b);
    }).join();
    EXPECT_EQ(seen, nullptr);
    // A successful read clears the last error, which lets a caller tell a stored null from a
    // failure. The 77 shows that the clearing takes place.
    SetLastError(77);
    EXPECT_EQ(TlsGetValue(slot), &a);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    EXPECT_TRUE(TlsFree(slot));
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(TlsSetValue(4096, &a));
}

// Atomic because the callback runs on the thread that is ending, while the test reads on the main
// thread.
std::atomic<int> g_fls_calls{0};
std::atomic<void *> g_fls_value{nullptr};

void fls_cb(void *v)
{
    g_fls_calls++;
    g_fls_value = v;
}

TEST(WinSync, FlsCallbackRunsWhenAThreadEndsWithAValue)
{
    DWORD slot = FlsAlloc(fls_cb);
    ASSERT_NE(slot, FLS_OUT_OF_INDEXES);
    int x = 0;
    std::thread([&] { FlsSetValue(slot, &x); }).join();
    EXPECT_EQ(g_fls_calls.load(), 1);
    EXPECT_EQ(g_fls_value.load(), &x);
    std::thread([&] { FlsSetValue(slot, nullptr); }).join();
    // Only the value present when the thread ends counts: one that was set and then cleared brings
    // no callback.
    std::thread([&] {
        FlsSetValue(slot, &x);
        FlsSetValue(slot, nullptr);
    }).join();
    EXPECT_EQ(g_fls_calls.load(), 1) << "no callback for a null value";
    EXPECT_TRUE(FlsFree(slot));
    EXPECT_FALSE(FlsSetValue(slot, &x));
}

TEST(WinSync, CriticalSectionIsRecursiveAndExclusive)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // The owner's try succeeds and adds a second hold, so two leaves are needed before another
    // thread can enter.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    BOOL other = TRUE;
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread([&] {
        other = TryEnterCriticalSection(&cs);
        if (other) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(other);
    DeleteCriticalSection(&cs);
}

TEST(WinSync, GetEnvironmentVariableSizes)
{
    setenv("TRV_SYNC_TEST_VAR", "abcdef", 1);
    setenv("TRV_SYNC_TEST_EMPTY", "", 1);
    unsetenv("TRV_SYNC_TEST_UNSET");
    char buf[16];
    EXPECT_EQ(GetEnvironmentVariableA("TRV_SYNC_TEST_VAR", buf, sizeof buf), 6u);
    EXPECT_STREQ(buf, "abcdef");
    // Five bytes are four letters and the NUL, a known text that shows any write by the failing
    // call.
    memcpy(buf, "zzzz", 5);
    // The value has 6 characters and needs 7 bytes, so a buffer of 6 is one short. Success returns
    // the length without the NUL, failure the size with it.
    EXPECT_EQ(GetEnvironmentVariableA("TRV_SYNC_TEST_VAR", buf, 6), 7u) << "size with the NUL";
    EXPECT_STREQ(buf, "zzzz") << "nothing stored when too small";
    // An empty and an unset variable both return 0, and only the last error tells them apart. The
    // planted 5 must be cleared for the empty one.
    SetLastError(5);
    EXPECT_EQ(GetEnvironmentVariableA("TRV_SYNC_TEST_EMPTY", buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(GetEnvironmentVariableA("TRV_SYNC_TEST_UNSET", buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND);
    unsetenv("TRV_SYNC_TEST_VAR");
    unsetenv("TRV_SYNC_TEST_EMPTY");
}

TEST(WinSync, IdsAndSleep)
{
    EXPECT_EQ(GetCurrentProcessId(), (DWORD)getpid());
    DWORD mine = GetCurrentThreadId(), other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(mine, other);
    EXPECT_EQ(mine, GetCurrentThreadId());
    // Sleep must leave errno as it was, so callers can sleep between a failure and its report.
    errno = 1234;
    Sleep(1);
    EXPECT_EQ(errno, 1234);
}

} // namespace

/* The id is cached per thread: each thread keeps its own, and a child made
** by fork() sees the id of its own thread, not the cached one of its parent. */
TEST(WinSync, ThreadIdPerThreadAndAfterFork)
{
    DWORD self = GetCurrentThreadId();
    EXPECT_EQ(self, (DWORD)syscall(SYS_gettid));
    EXPECT_EQ(GetCurrentThreadId(), self);
    DWORD other = 0;
    std::thread t([&] { other = GetCurrentThreadId(); });
    t.join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, self);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit status and uses _exit, so it runs none of the exit
    // handlers and flushes none of the buffers it copied from the parent.
    if (pid == 0) _exit(GetCurrentThreadId() == (DWORD)syscall(SYS_gettid) && GetCurrentThreadId() != self ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by a signal fails here too, because the exit status counts only after a normal
    // exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

/* The process id is cached too: a child made by fork() sees its own. */
TEST(WinSync, ProcessIdAfterFork)
{
    DWORD self = GetCurrentProcessId();
    EXPECT_EQ(self, (DWORD)getpid());
    EXPECT_EQ(GetCurrentProcessId(), self);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The id must match the system's own answer and differ from the parent's; a cached value
    // carried over the fork would fail both.
    if (pid == 0) _exit(GetCurrentProcessId() == (DWORD)getpid() && GetCurrentProcessId() != self ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(GetCurrentProcessId(), self);
}
