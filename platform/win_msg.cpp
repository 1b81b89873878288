/*
** Thread ids, per-thread message queues and the multimedia timer thread of
** the stand-in. A thread id is the host's thread id; a queue exists from the
** thread's first PeekMessage/GetMessage until the thread ends. Timers run
** their callbacks on one timer thread, started by the first timeSetEvent.
** State is allocated once and never freed, so that threads still running
** while the process ends never touch destroyed objects.
*/
#include "platform/win_msg.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;

struct Queue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<MSG> q;
    uint64_t posted = 0; /* messages ever posted */
    uint64_t seen = 0;   /* posted as of the owner's last look */
};

struct MsgState {
    std::mutex lock;
    std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
    unsigned generation = 0; /* changes in a forked child: its queues are new */
};

struct Timer {
    Clock::time_point due;
    UINT period; /* 0: one-shot */
    LPTIMECALLBACK cb;
    DWORD_PTR user;
};

struct TimerState {
    std::mutex lock;
    std::condition_variable cv;
    std::map<UINT, Timer> timers;
    UINT next_id = 1;
    bool running = false;
};

MsgState &msgs()
{
    static MsgState *s = new MsgState;
    return *s;
}

TimerState &timers()
{
    static TimerState *s = new TimerState;
    return *s;
}

DWORD tick_count() { return (DWORD)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count(); }

/* The calling thread's queue; removed from the table when the thread ends. */
struct QueueOwner {
    DWORD tid = 0;
    unsigned generation = 0;
    std::shared_ptr<Queue> q;
    ~QueueOwner()
    {
        if (!q) return;
        MsgState &s = msgs();
        std::lock_guard<std::mutex> g(s.lock);
        auto it = s.queues.find(tid);
        if (it != s.queues.end() && it->second == q) s.queues.erase(it);
    }
};
thread_local QueueOwner t_queue;

std::shared_ptr<Queue> own_queue()
{
    MsgState &s = msgs();
    std::lock_guard<std::mutex> g(s.lock);
    if (!t_queue.q || t_queue.generation != s.generation) {
        t_queue.tid = GetCurrentThreadId();
        t_queue.generation = s.generation;
        t_queue.q = std::make_shared<Queue>();
        s.queues[t_queue.tid] = t_queue.q;
    }
    return t_queue.q;
}

bool matches(const MSG &m, UINT min, UINT max)
{
    return (min == 0 && max == 0) || (m.message >= min && m.message <= max);
}

/* Takes the first matching message out of q (caller holds q.m). */
bool take(Queue &q, LPMSG out, UINT min, UINT max, bool remove)
{
    for (auto it = q.q.begin(); it != q.q.end(); ++it) {
        if (!matches(*it, min, max)) continue;
        *out = *it;
        if (remove) q.q.erase(it);
        return true;
    }
    return false;
}

void timer_thread()
{
    TimerState &s = timers();
    std::unique_lock<std::mutex> g(s.lock);
    while (true) {
        if (s.timers.empty()) {
            s.cv.wait(g);
            continue;
        }
        auto first = s.timers.begin();
        for (auto it = s.timers.begin(); it != s.timers.end(); ++it)
            if (it->second.due < first->second.due) first = it;
        if (Clock::now() < first->second.due) {
            Clock::time_point due = first->second.due; /* the entry may go while we wait */
            s.cv.wait_until(g, due);
            continue;
        }
        UINT id = first->first;
        Timer t = first->second;
        if (t.period == 0) {
            s.timers.erase(first);
        } else {
            first->second.due += std::chrono::milliseconds(t.period);
            if (first->second.due < Clock::now())
                first->second.due = Clock::now() + std::chrono::milliseconds(t.period);
        }
        g.unlock();
        t.cb(id, 0, t.user, 0, 0);
        g.lock();
    }
}

/* A forked child has none of the parent's threads: it starts with empty
** queues and no timers, as a new process would. */
void before_fork()
{
    msgs().lock.lock();
    timers().lock.lock();
}
void after_fork_parent()
{
    timers().lock.unlock();
    msgs().lock.unlock();
}
void after_fork_child()
{
    TimerState &t = timers();
    t.timers.clear();
    t.running = false;
    t.lock.unlock();
    MsgState &m = msgs();
    m.queues.clear();
    m.generation++;
    m.lock.unlock();
}

std::once_flag g_atfork_once;
void register_atfork()
{
    std::call_once(g_atfork_once, [] { pthread_atfork(before_fork, after_fork_parent, after_fork_child); });
}

} // namespace

extern "C" void ExitThread(DWORD code) { pthread_exit((void *)(uintptr_t)code); }

extern "C" BOOL PostThreadMessageA(DWORD thread, UINT msg, WPARAM wparam, LPARAM lparam)
{
    std::shared_ptr<Queue> q;
    {
        MsgState &s = msgs();
        std::lock_guard<std::mutex> g(s.lock);
        auto it = s.queues.find(thread);
        if (it != s.queues.end()) q = it->second;
    }
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(q->m);
    if (q->q.size() >= MSG_QUEUE_LIMIT) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    MSG m{};
    m.message = msg;
    m.wParam = wparam;
    m.lParam = lparam;
    m.time = tick_count();
    q->q.push_back(m);
    q->posted++;
    q->cv.notify_all();
    return TRUE;
}

extern "C" BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove)
{
    register_atfork();
    std::shared_ptr<Queue> q = own_queue();
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (hwnd != nullptr) return FALSE;
    std::lock_guard<std::mutex> g(q->m);
    q->seen = q->posted;
    return take(*q, msg, min, max, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

extern "C" BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max)
{
    register_atfork();
    std::shared_ptr<Queue> q = own_queue();
    if (msg == nullptr || hwnd != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::unique_lock<std::mutex> g(q->m);
    while (!take(*q, msg, min, max, true)) q->cv.wait(g);
    q->seen = q->posted;
    return msg->message == WM_QUIT ? 0 : TRUE;
}

extern "C" BOOL WaitMessage(void)
{
    register_atfork();
    std::shared_ptr<Queue> q = own_queue();
    std::unique_lock<std::mutex> g(q->m);
    while (q->posted == q->seen) q->cv.wait(g);
    q->seen = q->posted;
    return TRUE;
}

extern "C" MMRESULT timeSetEvent(UINT delay, UINT, LPTIMECALLBACK cb, DWORD_PTR user, UINT kind)
{
    if (cb == nullptr || delay < 1 || delay > TIME_MAX_DELAY) return 0;
    register_atfork();
    TimerState &s = timers();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.running) {
        try {
            std::thread(timer_thread).detach();
        } catch (...) {
            return 0;
        }
        s.running = true;
    }
    UINT id = s.next_id++;
    if (s.next_id == 0) s.next_id = 1;
    s.timers[id] = Timer{Clock::now() + std::chrono::milliseconds(delay),
                         (kind & TIME_PERIODIC) ? delay : 0u, cb, user};
    s.cv.notify_all();
    return id;
}

extern "C" MMRESULT timeKillEvent(UINT id)
{
    TimerState &s = timers();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.timers.erase(id) == 0) return MMSYSERR_INVALPARAM;
    s.cv.notify_all();
    return TIMERR_NOERROR;
}
