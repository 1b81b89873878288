/* Tests of the OS layer's mutexes, lock tracker, thread hooks, allocation
** wrappers and descriptor files. */
#include "oslib/os_const.h"
#include "oslib/os_thread.h"
#include "testsupport/trv_test.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using trvtest::read_file;
using trvtest::TempDir;

// The id is that of the calling thread, so the text fits only trace lines written by that same
// thread.
std::string tid_text() { return std::to_string((int)GetCurrentThreadId()); }

/* One trace line and one dump row, as the tracker writes them. */
std::string line(long id, int count, const void *obj, const char *op)
{
    // The newline comes first, so a trace begins with an empty line and its last entry is left
    // open until something follows. The object is cut to 32 bits, and the thread id is that of the
    // caller building the expected text. Lines for operations done in another thread therefore
    // cannot be built here from the test thread.
    char b[128];
    snprintf(b, sizeof b, "\n[%5ld  %4d   %8x    %s  %d]", id, count, (unsigned)(uintptr_t)obj, op,
             (int)GetCurrentThreadId());
    return b;
}

// The two vectors run side by side, so counts needs at least one entry for each row. Without rows
// the heading is followed directly by the total of 0, which is how the dump of an empty table
// looks.
std::string dump(const std::vector<std::pair<long, const void *>> &rows,
                 const std::vector<int> &counts)
{
    std::string s = "\n\n<---ID--LCount--LObj----->";
    for (size_t i = 0; i < rows.size(); i++) {
        char b[64];
        snprintf(b, sizeof b, "\n<%5ld  %4d   %8x>", rows[i].first, counts[i],
                 (unsigned)(uintptr_t)rows[i].second);
        s += b;
    }
    char t[64];
    snprintf(t, sizeof t, "\n<---Total Act objs %4d-->\n", (int)rows.size());
    return s + t;
}

// Tests take the first id from the trace and count on from it, so they do not depend on which id
// the tracker starts with. If the text does not begin with a trace line, the result stays -1.
long first_id(const std::string &trace)
{
    long id = -1;
    sscanf(trace.c_str(), "\n[%ld", &id);
    return id;
}

TEST(LockTracker, TraceLinesAndDumpsAtLevelTwo)
{
    TempDir dir;
    std::string path = dir.file("trace");
    // The last value is the trace level and the third is the slot table, which the open call
    // allocates. The other tests use the same starting record with different levels.
    lock_debug_t t = {nullptr, -1, nullptr, 0, 0, -1, 2};
    ASSERT_EQ(lock_debug_open(&t, 4, path.c_str()), 0);
    void *a = (void *)(uintptr_t)0x1a2b3c4d5eULL; /* only the low 32 bits are written */
    void *b = (void *)(uintptr_t)0x40;
    EXPECT_EQ(lock_debug_register(&t, a), 0);
    EXPECT_EQ(lock_debug_register(&t, b), 0);
    EXPECT_EQ(lock_debug_count_lock(&t, a), 0);
    EXPECT_EQ(lock_debug_count_lock(&t, a), 0);
    EXPECT_EQ(lock_debug_count_unlock(&t, a), 0);
    EXPECT_EQ(lock_debug_unregister(&t, a), 0);
    EXPECT_EQ(lock_debug_close(&t), 0);
    EXPECT_EQ(t.fd, -1);
    EXPECT_EQ(t.slots, nullptr);

    std::string got = read_file(path);
    long ia = first_id(got), ib = ia + 1;
    ASSERT_GT(ia, 0);
    // At level 2 a dump follows each register and unregister but not the lock and unlock lines.
    // Each line shows the count after its operation, so two locks and one unlock give 1, 2, 1, and
    // the "D" line still shows 1 because the object is dropped while held once. The last of the
    // two equal dumps comes from the close, which also adds the final newline.
    std::string want = line(ia, 0, a, "C") + dump({{ia, a}}, {0}) + line(ib, 0, b, "C") +
                       dump({{ia, a}, {ib, b}}, {0, 0}) + line(ia, 1, a, "L") +
                       line(ia, 2, a, "L") + line(ia, 1, a, "U") + line(ia, 1, a, "D") +
                       dump({{ib, b}}, {0}) + dump({{ib, b}}, {0}) + "\n";
    EXPECT_EQ(got, want);
    // This compares with literal text, so a mistake shared by the helper above and the tracker
    // would still show. The 31 characters are the newline, the bracket, the three padded fields,
    // the letter and the gaps between them; the thread id and the closing bracket follow. It can
    // run only when the first id happens to be 1.
    if (ia == 1) {
        EXPECT_EQ(got.substr(0, 31 + tid_text().size() + 1), "\n[    1     0   2b3c4d5e    C  " + tid_text() + "]");
        EXPECT_NE(got.find("\n<    2     0         40>"), std::string::npos);
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LockTracker, LevelFourDumpsAfterEveryOperationOthersActAsOne)
{
    TempDir dir;
    void *a = (void *)(uintptr_t)0x99;
    // Levels 1, 3 and 7 write the operation lines and a single dump at close, so the level is not
    // a threshold: 7 shows less than 4. At level 4 the unregister and the close each dump the
    // empty table, hence the two empty dumps in a row.
    for (int level : {1, 3, 4, 7}) {
        std::string path = dir.file("trace" + std::to_string(level));
        lock_debug_t t = {nullptr, -1, nullptr, 0, 0, -1, level};
        ASSERT_EQ(lock_debug_open(&t, 2, path.c_str()), 0);
        lock_debug_register(&t, a);
        lock_debug_count_lock(&t, a);
        lock_debug_count_unlock(&t, a);
        lock_debug_unregister(&t, a);
        lock_debug_close(&t);
        std::string got = read_file(path);
        long id = first_id(got);
        std::string none = dump({}, {});
        std::string want;
        if (level == 4)
            want = line(id, 0, a, "C") + dump({{id, a}}, {0}) + line(id, 1, a, "L") +
                   dump({{id, a}}, {1}) + line(id, 0, a, "U") + dump({{id, a}}, {0}) +
                   line(id, 0, a, "D") + none + none + "\n";
        else
            want = line(id, 0, a, "C") + line(id, 1, a, "L") + line(id, 0, a, "U") +
                   line(id, 0, a, "D") + none + "\n";
        EXPECT_EQ(got, want) << "level " << level;
    }
}

TEST(LockTracker, OverwritesAnOldFileFromItsStart)
{
    TempDir dir;
    std::string path = dir.file("trace");
    // The old file is longer than the trace, so what remains of it tells the ways of opening
    // apart: truncating would shrink it below 4000 bytes and appending would let it grow. A reader
    // of a reused trace file can therefore find old text after the closing dump.
    trvtest::write_file(path, std::string(4000, 'x'));
    lock_debug_t t = {nullptr, -1, nullptr, 0, 0, -1, 1};
    ASSERT_EQ(lock_debug_open(&t, 2, path.c_str()), 0);
    lock_debug_close(&t);
    std::string got = read_file(path);
    std::string head = dump({}, {}) + "\n";
    EXPECT_EQ(got.substr(0, head.size()), head);
    EXPECT_EQ(got.size(), 4000u) << "neither truncated nor appended";
}

TEST(LockTracker, CheckCodes)
{
    EXPECT_EQ(lock_debug_open(nullptr, 10, nullptr), -1);
    EXPECT_EQ(lock_debug_register(nullptr, (void *)8), -1);
    // Level 0 means switched off. The open answers 1 and allocates no slots, and the calls after
    // it answer 10 without touching anything.
    lock_debug_t off = {nullptr, -1, nullptr, 0, 0, -1, 0};
    EXPECT_EQ(lock_debug_open(&off, 10, "/nonexistent/never"), 1);
    EXPECT_EQ(off.slots, nullptr);
    EXPECT_EQ(lock_debug_register(&off, (void *)8), 10);
    EXPECT_EQ(lock_debug_count_lock(&off, (void *)8), 10);
    EXPECT_EQ(lock_debug_close(&off), 10);

    // The check tells a missing slot table (-2) from a table with zero slots (-3).
    lock_debug_t none = {nullptr, -1, nullptr, 0, 0, -1, 1};
    EXPECT_EQ(lock_debug_check(&none), -2);
    lock_debug_slot_t one[1] = {};
    lock_debug_t zero = {nullptr, -1, one, 0, 0, -1, 1};
    EXPECT_EQ(lock_debug_check(&zero), -3);
    // An open with zero slots fails with -100 but has already made its mutex, so the test closes
    // that handle itself.
    EXPECT_EQ(lock_debug_open(&none, 0, nullptr), -100);
    EXPECT_EQ(none.nslots, 0);
    CloseHandle(none.mutex);

    /* A file that cannot be opened leaves tracing on without output. */
    lock_debug_t t = {nullptr, -1, nullptr, 0, 0, -1, 1};
    ASSERT_EQ(lock_debug_open(&t, 3, "/nonexistent/dir/trace"), 0);
    EXPECT_EQ(t.fd, -1);
    EXPECT_EQ(lock_debug_register(&t, (void *)8), 0);
    // An object that was never registered gives -300, and the table stays as it was. Counting goes
    // on without a file, as the slot's count of 1 shows further down.
    EXPECT_EQ(lock_debug_count_lock(&t, (void *)12), -300);
    EXPECT_EQ(lock_debug_unregister(&t, (void *)12), -300);
    EXPECT_EQ(lock_debug_count_lock(&t, (void *)8), 0);
    EXPECT_EQ(t.slots[0].count, 1);
    EXPECT_EQ(lock_debug_close(&t), 0);
}

TEST(LockTracker, FullTableTracesNothingMore)
{
    TempDir dir;
    std::string path = dir.file("trace");
    lock_debug_t t = {nullptr, -1, nullptr, 0, 0, -1, 1};
    // Two slots are filled by a and b. From then on the calls answer 20, even for a, which has a
    // slot, and the close is refused too. The trace thus ends after two "C" lines with no closing
    // dump, and in_use stays 2.
    ASSERT_EQ(lock_debug_open(&t, 2, path.c_str()), 0);
    void *a = (void *)(uintptr_t)0x10, *b = (void *)(uintptr_t)0x20, *c = (void *)(uintptr_t)0x30;
    EXPECT_EQ(lock_debug_register(&t, a), 0);
    EXPECT_EQ(lock_debug_register(&t, b), 0);
    EXPECT_EQ(lock_debug_register(&t, c), 20);
    EXPECT_EQ(lock_debug_count_lock(&t, a), 20);
    EXPECT_EQ(lock_debug_unregister(&t, a), 20);
    EXPECT_EQ(lock_debug_close(&t), 20);
    EXPECT_EQ(t.in_use, 2) << "nothing changed";
    std::string got = read_file(path);
    long id = first_id(got);
    EXPECT_EQ(got, line(id, 0, a, "C") + line(id + 1, 0, b, "C"));
    /* The caller gives back what a refused close left. */
    free(t.slots);
    os_file_close(t.fd);
    CloseHandle(t.mutex);
}

/* The process-wide tracker behind the mutex calls, opened for one test. */
class TracedMutexes : public ::testing::Test {
  protected:
    void open(int level, int slots = 100)
    {
        path_ = dir_.file("trace");
        // The level has to be set before the open, because an open at level 0 answers 1 and sets
        // nothing up.
        os_lock_tracker.level = level;
        ASSERT_EQ(lock_debug_open(&os_lock_tracker, slots, path_.c_str()), 0);
    }
    void TearDown() override
    {
        // A full tracker refuses to close and keeps its slots, file and mutex. These are then
        // given back by hand and the record is reset, so the next test can open it afresh. The
        // level goes back to 0 in either case, which keeps mutex calls in later tests out of the
        // trace.
        lock_debug_close(&os_lock_tracker);
        if (os_lock_tracker.slots != nullptr) { /* refused when full */
            free(os_lock_tracker.slots);
            os_file_close(os_lock_tracker.fd);
            CloseHandle(os_lock_tracker.mutex);
            os_lock_tracker = {nullptr, -1, nullptr, 0, 0, -1, 0};
        }
        os_lock_tracker.level = 0;
    }
    // Tests read the file while the tracker is still open, so the expected text has no closing
    // dump; that is written only in TearDown.
    std::string trace() { return read_file(path_); }
    TempDir dir_;
    std::string path_;
};

TEST_F(TracedMutexes, RecursionIsCountedAndOnlyTheOwnerUnlocks)
{
    open(1);
    HANDLE m = nullptr;
    ASSERT_EQ(rt_mutex_create(&m, "label", 0), 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(rt_mutex_lock(m), 0);
    EXPECT_EQ(rt_mutex_lock(m), 0);
    int32_t other = 0;
    // The unlock must come from another thread to be refused. The join ends that thread before its
    // result is read, so a plain variable is enough.
    std::thread([&] { other = asf_mutex_unlock(m); }).join();
    EXPECT_EQ(other, -1) << "not the owner";
    DWORD wait = 0;
    // A wait of zero milliseconds asks for the mutex without blocking. The timeout proves that the
    // refused unlock did not release it.
    std::thread([&] { wait = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(wait, WAIT_TIMEOUT);
    EXPECT_EQ(rt_mutex_unlock(m), 0);
    EXPECT_EQ(rt_mutex_unlock(m), 0);
    // The two locks have been undone, so a third unlock fails, and so does the second free below.
    // Refused calls leave no line: the expected trace holds just the six operations that
    // succeeded.
    EXPECT_EQ(rt_mutex_unlock(m), -1);
    EXPECT_EQ(rt_mutex_free(m), 0);
    EXPECT_EQ(rt_mutex_free(m), -1);
    std::string got = trace();
    long id = first_id(got);
    EXPECT_EQ(got, line(id, 0, m, "C") + line(id, 1, m, "L") + line(id, 2, m, "L") +
                       line(id, 1, m, "U") + line(id, 0, m, "U") + line(id, 0, m, "D"));
}

TEST_F(TracedMutexes, AbandonedMutexIsTakenOverAndNoted)
{
    open(1);
    HANDLE m = nullptr;
    ASSERT_EQ(asf_mutex_create(&m, nullptr, 0), 0);
    // The thread ends while it owns the mutex, so the system marks it abandoned and hands it to
    // the next one that waits. That lock still answers 0, and its count starts again at 1 instead
    // of going from 2 to 3, which is why a single unlock frees it.
    std::thread([&] {
        ASSERT_EQ(asf_mutex_lock(m), 0);
        ASSERT_EQ(asf_mutex_lock(m), 0);
    }).join(); /* ends holding it twice */
    EXPECT_EQ(asf_mutex_lock(m), 0);
    EXPECT_EQ(asf_mutex_unlock(m), 0);
    EXPECT_EQ(asf_mutex_unlock(m), -1) << "held once by the new owner";
    int32_t other = -1;
    std::thread([&] {
        other = asf_mutex_lock(m);
        asf_mutex_unlock(m);
    }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(asf_mutex_free(m), 0);
    std::string got = trace();
    // The trace is searched for single lines and not compared whole, because the lines of the two
    // helper threads carry their own thread ids. The takeover is marked "A" in place of "L".
    EXPECT_NE(got.find(line(first_id(got), 1, m, "A")), std::string::npos) << got;
    EXPECT_NE(got.find(line(first_id(got), 0, m, "U")), std::string::npos) << got;
}

TEST_F(TracedMutexes, UntracedMutexLocksAndFullTableStopsTracing)
{
    HANDLE before = nullptr;
    ASSERT_EQ(os_mutex_create(&before, nullptr, 0), 0); /* tracker off: no slot */
    // Three slots for four mutexes make the table run full. The mutex made earlier has no slot, so
    // the tracker answers -300 for it, yet locking and unlocking it still succeed: a tracker error
    // does not become the result of the mutex call.
    open(1, 3);
    EXPECT_EQ(lock_debug_count_lock(&os_lock_tracker, before), -300);
    EXPECT_EQ(os_mutex_lock(before), 0);
    EXPECT_EQ(os_mutex_unlock(before), 0);
    HANDLE m[4] = {};
    for (auto &h : m) ASSERT_EQ(os_mutex_create(&h, nullptr, 0), 0);
    /* The fourth did not get a slot; from then on nothing is traced. */
    EXPECT_EQ(os_mutex_lock(m[3]), 0);
    EXPECT_EQ(os_mutex_lock(m[0]), 0);
    EXPECT_EQ(os_mutex_unlock(m[0]), 0);
    EXPECT_EQ(os_mutex_unlock(m[3]), 0);
    for (auto &h : m) EXPECT_EQ(os_mutex_close(h), 0);
    EXPECT_EQ(os_mutex_close(before), 0);
    std::string got = trace();
    long id = first_id(got);
    EXPECT_EQ(got, line(id, 0, m[0], "C") + line(id + 1, 0, m[1], "C") + line(id + 2, 0, m[2], "C"));
}

TEST(OsWait, UntrackedWait)
{
    HANDLE m = nullptr;
    ASSERT_EQ(os_mutex_create(&m, nullptr, 0), 0);
    // The unlock that follows succeeds only for an owner, so the wait has really taken the mutex.
    // Waiting on the closed handle gives -1.
    EXPECT_EQ(asf_mutex_wait(m), 0);
    EXPECT_EQ(os_mutex_unlock(m), 0);
    EXPECT_EQ(os_mutex_close(m), 0);
    EXPECT_EQ(os_wait_object(m), -1);
}

/* ---- condition hooks ---- */

/* A waiter thread that waits on the condition until the flag is set and
** counts its wake-ups; the test thread sets the flag under the mutex and
** signals. The waiter re-checks the flag, so an early signal is not lost. */
TEST(OsCond, WaitReleasesMutexAndSignalWakesOne)
{
    HANDLE m = nullptr;
    void *cond = nullptr;
    ASSERT_EQ(asf_mutex_create(&m, "m", 0), 0);
    ASSERT_EQ(asf_cond_create(&cond, "sl_mux_recv"), 0);
    ASSERT_NE(cond, nullptr);
    int flag = 0;
    int32_t wait_rc = 0;
    // The loop also ends when the wait fails, so an error cannot make it spin. In that case the
    // flag is still set to 2, which is why the return code is checked on its own after the join.
    std::thread waiter([&] {
        asf_mutex_lock(m);
        while (flag == 0 && wait_rc == 0) wait_rc = asf_cond_wait(cond, m);
        flag = 2; /* seen, still under the mutex taken back by the wait */
        asf_mutex_unlock(m);
    });
    /* The mutex can be had while the waiter waits: the wait let it go. */
    ASSERT_EQ(asf_mutex_lock(m), 0);
    flag = 1;
    // The signal is sent with the mutex held, so a woken waiter cannot return from its wait until
    // the unlock below.
    ASSERT_EQ(asf_cond_signal(cond), 0);
    ASSERT_EQ(asf_mutex_unlock(m), 0);
    waiter.join();
    EXPECT_EQ(wait_rc, 0);
    EXPECT_EQ(flag, 2);
    /* A signal nobody waits for is nothing. */
    EXPECT_EQ(asf_cond_signal(cond), 0);
    EXPECT_EQ(asf_cond_free(cond), 0);
    EXPECT_EQ(asf_mutex_free(m), 0);
}

/* Several waiters, one signal each: every one of them wakes. */
TEST(OsCond, EachSignalWakesAWaiter)
{
    HANDLE m = nullptr;
    void *cond = nullptr;
    ASSERT_EQ(asf_mutex_create(&m, "m", 0), 0);
    ASSERT_EQ(asf_cond_create(&cond, "muxcon_available"), 0);
    // Both counters are touched only under the mutex until the joins. Each waiter takes one
    // ticket, so three tickets let exactly three threads finish. One that starts late finds a
    // ticket and does not wait at all, and one that wakes to find none goes back to waiting.
    int tickets = 0, done = 0;
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; i++)
        ts.emplace_back([&] {
            asf_mutex_lock(m);
            while (tickets == 0) ASSERT_EQ(asf_cond_wait(cond, m), 0);
            tickets--;
            done++;
            asf_mutex_unlock(m);
        });
    for (int i = 0; i < 3; i++) {
        asf_mutex_lock(m);
        tickets++;
        asf_cond_signal(cond);
        asf_mutex_unlock(m);
    }
    for (auto &t : ts) t.join();
    EXPECT_EQ(done, 3);
    EXPECT_EQ(asf_cond_free(cond), 0);
    EXPECT_EQ(asf_mutex_free(m), 0);
}

/* A wait by a thread that holds the mutex twice would keep it held: it is
** refused and the mutex stays held twice; a wait without holding it is
** refused too. */
TEST(OsCond, RecursiveHoldAndNonOwnerAreRefused)
{
    HANDLE m = nullptr;
    void *cond = nullptr;
    ASSERT_EQ(asf_mutex_create(&m, "m", 0), 0);
    ASSERT_EQ(asf_cond_create(&cond, "c"), 0);
    EXPECT_NE(asf_cond_wait(cond, m), 0);
    ASSERT_EQ(asf_mutex_lock(m), 0);
    ASSERT_EQ(asf_mutex_lock(m), 0);
    EXPECT_NE(asf_cond_wait(cond, m), 0);
    // Two unlocks succeed and the third fails, which shows that the refused wait left the hold
    // count at exactly two.
    EXPECT_EQ(asf_mutex_unlock(m), 0);
    EXPECT_EQ(asf_mutex_unlock(m), 0);
    EXPECT_NE(asf_mutex_unlock(m), 0);
    /* Another thread can take it now: nothing is left held. */
    int32_t other = -1;
    // The check needs a second thread: the mutex is recursive, so this thread could lock it again
    // even if a hold had been left behind.
    std::thread t([&] {
        other = asf_mutex_lock(m);
        asf_mutex_unlock(m);
    });
    t.join();
    EXPECT_EQ(other, 0);
    // Null is refused by the create and the wait, but freeing a null condition succeeds.
    EXPECT_NE(asf_cond_create(nullptr, "c"), 0);
    EXPECT_NE(asf_cond_wait(nullptr, m), 0);
    EXPECT_EQ(asf_cond_free(nullptr), 0);
    EXPECT_EQ(asf_cond_free(cond), 0);
    EXPECT_EQ(asf_mutex_free(m), 0);
}

/* ---- thread hooks ---- */

int g_slot6 = 0, g_slot7 = 0, g_work = 0;
std::string g_order;
// The hooks return a non-zero count on purpose. thr_once still answers with the 42 of the routine,
// so their results do not replace it.
int32_t count6(void *) { g_order += "6"; return ++g_slot6; }
int32_t count7(void *) { g_order += "7"; return ++g_slot7; }
int32_t work() { g_order += "w"; g_work++; return 42; }
// The odd return value of 7 shows that thr_self passes on the hook's own result as well as the id
// it stored.
int32_t fixed_id(int32_t *id) { *id = 4242; return 7; }
int32_t noop(void *) { return 0; }
int32_t default_self(int32_t *id) { *id = (int32_t)GetCurrentThreadId(); return 0; }

TEST(ThreadHooks, SlotsRunOnceAndReplacement)
{
    // Slot 17 is accepted below, so 18 and -1 are the first numbers outside the table at either
    // end.
    EXPECT_EQ(thr_hook_set(18, (thr_hook_fn)count6), -1);
    EXPECT_EQ(thr_hook_set(-1, (thr_hook_fn)count6), -1);
    /* A replacement made before the table is filled survives the fill. */
    ASSERT_EQ(thr_hook_set(17, (thr_hook_fn)fixed_id), 0);
    EXPECT_EQ(thr_hooks_replaced(), 1);
    ASSERT_EQ(thr_hooks_init(), 0);
    EXPECT_EQ(thr_hooks_filled(), 1);
    EXPECT_EQ(thr_hooks_check(), 0);
    int32_t id = 0;
    EXPECT_EQ(thr_self(&id), 7);
    EXPECT_EQ(id, 4242);
    // The hook table is process-wide, so slot 17 gets a working function again; otherwise later
    // callers of thr_self would all get 4242.
    thr_hook_set(17, (thr_hook_fn)default_self);
    EXPECT_EQ(thr_self(&id), 0);
    EXPECT_EQ(id, (int32_t)GetCurrentThreadId());
    EXPECT_EQ(thr_call0(nullptr, 1, 2), 0);
    EXPECT_EQ(thr_call16(1, 2), 0);

    thr_hook_set(6, (thr_hook_fn)count6);
    thr_hook_set(7, (thr_hook_fn)count7);
    // With the flag already set, neither the hooks nor the routine run and the answer is 0. Once
    // it is cleared, the call runs slot 6, the routine and slot 7, sets the flag to 1 and returns
    // 42. The next call is skipped again, so the recorded order stays "6w7".
    int32_t done = 1;
    EXPECT_EQ(thr_once(nullptr, work, &done), 0);
    EXPECT_EQ(g_slot6, 0) << "slot 6 not called when already done";
    done = 0;
    EXPECT_EQ(thr_once(nullptr, work, &done), 42);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(thr_once(nullptr, work, &done), 0);
    EXPECT_EQ(g_order, "6w7");
    // The counting hooks are taken out again so that later uses of these slots no longer change
    // the test's counters.
    thr_hook_set(6, (thr_hook_fn)noop);
    thr_hook_set(7, (thr_hook_fn)noop);
}

// Setup may be repeated and answers 0 both times, and the two calls to end it show that a second
// one is accepted as well.
TEST(ThreadHooks, RunOnceMutexIsMadeOnce)
{
    ASSERT_EQ(thr_once_setup(), 0);
    ASSERT_EQ(thr_once_setup(), 0);
    EXPECT_EQ(thr_hooks_filled(), 1);
    thr_once_term();
    thr_once_term();
}

/* ---- allocation and descriptor files ---- */

TEST(OsAlloc, WrappersIgnoreTheContext)
{
    EXPECT_EQ(asf_free(nullptr, nullptr), -1);
    // The context 1 is no usable address, so a wrapper that read through it would crash. The block
    // is also resized and freed under different contexts, which shows that it is not tied to the
    // one it was allocated with.
    auto *p = static_cast<unsigned char *>(asf_calloc((void *)1, 64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; i++) ASSERT_EQ(p[i], 0);
    // The old pointer is no longer valid after a successful resize, so the result replaces it
    // before the free.
    p = static_cast<unsigned char *>(asf_realloc(nullptr, p, 128));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(asf_free((void *)1, p), 0);
    asf_sleep(0);
}

TEST(OsFiles, DescriptorCalls)
{
    TempDir dir;
    std::string path = dir.file("f");
    trvtest::write_file(path, "old contents that go away");
    // Creating over an existing file empties it, which the last read of the path confirms: none of
    // the longer old text follows "hello world". The descriptor can be read as well as written, as
    // the calls below need.
    int32_t fd = os_file_creat(path.c_str(), OS_S_IREAD | OS_S_IWRITE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(os_file_write(fd, "hello world", 11), 11);
    // Offset 6 of the 11 bytes leaves five, so a request for 16 returns 5 and the next one returns
    // 0 at the end of the file. The read adds no terminator; the zeroed buffer supplies it for the
    // string comparison.
    EXPECT_EQ(os_file_lseek(fd, 6, OS_SEEK_SET), 6);
    char buf[16] = {};
    EXPECT_EQ(os_file_read(fd, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(os_file_read(fd, buf, sizeof buf), 0);
    EXPECT_EQ(os_file_lseek(fd, 0, OS_SEEK_END), 11);
    EXPECT_EQ(os_file_close(fd), 0);
    EXPECT_EQ(read_file(path), "hello world");

    fd = os_file_open(path.c_str(), OS_O_RDONLY | OS_O_BINARY, 0);
    ASSERT_GE(fd, 0);
    // The descriptor is valid but was opened for reading only, so the write fails with OS_EBADF.
    EXPECT_EQ(os_file_write(fd, "x", 1), -1);
    EXPECT_EQ(errno, OS_EBADF);
    EXPECT_EQ(os_file_close(fd), 0);

    errno = 0;
    EXPECT_EQ(os_file_open(dir.file("missing").c_str(), OS_O_RDONLY, 0), -1);
    EXPECT_EQ(errno, OS_ENOENT);
    std::string longname = dir.path() + "/" + std::string(300, 'n');
    EXPECT_EQ(os_file_open(longname.c_str(), OS_O_RDONLY, 0), -1);
    EXPECT_EQ(errno, OS_ENAMETOOLONG) << "the system's number, not the host's";
    EXPECT_EQ(os_file_lseek(-1, 0, OS_SEEK_SET), -1);
    // 7 is not one of the seek origins, so the call fails with OS_EINVAL whatever the descriptor
    // is.
    EXPECT_EQ(os_file_lseek(0, 0, 7), -1);
    EXPECT_EQ(errno, OS_EINVAL);
}

} // namespace
