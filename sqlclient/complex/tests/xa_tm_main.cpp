/*
** xa_tm: a transaction manager for the tests. It takes the resource
** manager's switch by its address, checks its name, flags and version, and
** calls every entry only through the switch's pointers, as a transaction
** manager does. Each run plays one scenario against the server that
** VIZURURISERVER names (the test server, started by the test):
**
**   twophase commit|rollback   two threads, one global transaction, one
**                              branch each (databases xatest and xatest2)
**   onephase                   TMONEPHASE, then a read-only prepare
**   suspend                    a cursor across end TMSUSPEND and TMRESUME,
**                              and the end of a branch that is not current
**   prepare-wait               both branches prepared, then waits (killed)
**   recover                    recovers the prepared branches, commits them
**   thread-end                 a thread ends inside its association
**   threads                    threads end inside their associations
**                              while others open
**   stop                       each of end, prepare, commit and rollback
**                              with the server stopped under it
**   fail                       branches ended with TMFAIL: prepare, a
**                              one-phase commit and a join refused with
**                              the server's rollback, nothing they wrote
**                              kept
**   aside                      cursors set aside for a suspended branch
**                              when a thread ends inside its association
**                              and when the server is stopped under the
**                              association (the process's leak check at
**                              exit finds what is left behind)
**   disconnect                 a branch suspended with a cursor set aside,
**                              then DISCONNECT (refused inside the
**                              association), a close refused while the
**                              branch is suspended, the branch ended and
**                              rolled back and the close that disconnects
**                              (the leak check at exit finds what is
**                              left behind)
**   login TEXT WANT            an open with the open string TEXT
**                              (USER= and PASSWD= among its items)
**                              answering WANT; an open that succeeds
**                              runs a statement and closes
**   nomem                      a start whose cursors cannot be set aside
**                              for want of memory (the allocation made to
**                              fail): the branch ended with TMFAIL and
**                              rolled back, the cursor kept, the next
**                              branch committed
**
** It prints one line per step ("ok STEP" or "FAIL STEP: ...") and waits
** for a line on standard input where the test has to act ("wait WHAT").
** Exit status 0 when every step went as expected. Distrusts the switch:
** a name, flags or version other than expected ends the run at once.
*/
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "oslib/nt_security.h"
#include "sqlclient/complex/rt_xa.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"

namespace
{

const xa_switch_t *sw = nullptr;
std::string server;
int failures = 0;

/* One whole line under the stream's lock: threads that report at once
** never share a line (the test waits for lines by their beginning). */
void say(const char *format, ...)
{
    flockfile(stdout);
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    putchar('\n');
    fflush(stdout);
    funlockfile(stdout);
}

void check(bool ok, const char *step, int got = 0)
{
    if (ok) {
        say("ok %s", step);
    } else {
        failures++;
        say("FAIL %s: %d sqlcode %d", step, got, rt_sqlca()->sqlcode);
    }
}

void expect(int got, int want, const char *step) { check(got == want, step, got); }

/* The test acts, then writes a line. */
void wait_for_test(const char *what)
{
    say("wait %s", what);
    char line[64];
    if (fgets(line, sizeof line, stdin) == nullptr) exit(3);
}

rt_xid_t xid(const char *gtrid, const char *bqual)
{
    rt_xid_t x;
    memset(&x, 0, sizeof x);
    x.formatID = 77;
    x.gtrid_length = (int32_t)strlen(gtrid);
    x.bqual_length = (int32_t)strlen(bqual);
    memcpy(x.data, gtrid, (size_t)x.gtrid_length);
    memcpy(x.data + x.gtrid_length, bqual, (size_t)x.bqual_length);
    return x;
}

int32_t open_rm(const std::string &text) { return sw->xa_open_entry(const_cast<char *>(text.c_str()), 1, 0); }
int32_t close_rm() { return sw->xa_close_entry(const_cast<char *>(""), 1, 0); }

/* Inserts the values through one prepared statement. */
bool insert(const char *name, const char *table, std::initializer_list<int32_t> values)
{
    rt_sql_state_t *state = rt_sql_state();
    std::string text = std::string("insert into ") + table + " values (?)";
    rt_statement_t *ins = rt_prepare_st(name, text.c_str(), nullptr, nullptr, -1, nullptr, 0, state);
    if (ins == nullptr) return false;
    for (int32_t v : values) {
        int32_t value = v;
        sqlvar var{};
        var.sqltype = 2;
        var.sqllen = 4;
        var.sqlvalue = reinterpret_cast<char *>(&value);
        sqlda in{};
        in.sqld = 1;
        in.sqlvarp = &var;
        if (rt_execute_st(ins, &in, nullptr, nullptr, nullptr, nullptr, 0, state) != 0) return false;
    }
    return rt_cursor_free_st(ins, state) == 0;
}

/* The next row's first column, or -1 at the end or on an error. */
int32_t fetch_int(rt_statement_t *c)
{
    int32_t value = -1;
    int16_t ind = 0;
    sqlvar var{};
    var.sqltype = 2;
    var.sqllen = 4;
    var.sqlvalue = reinterpret_cast<char *>(&value);
    var.sqlnull = &ind;
    sqlda into{};
    into.sqld = 1;
    into.sqlvarp = &var;
    int32_t rc = rt_fetch_request(c, &into, 0, 0, nullptr, rt_sql_state());
    return rc == 0 ? value : -1;
}

bool is_current(const rt_xid_t &x)
{
    /* the null id keeps the bytes of the branch it ended */
    rt_xid_t *cur = rt_xa_current_xid(rt_sql_state());
    return cur->formatID != -1 && rt_xid_equal(cur, &x) != 0;
}

/* One branch of the global transaction "global-1" in thread n. */
void branch_thread(int n, std::latch *ended, std::latch *prepared, const char *outcome)
{
    std::string text = n == 1 ? "DB=xatest@" + server : "CON=tm1;RM=" + server + ";DB=xatest2";
    rt_xid_t x = xid("global-1", n == 1 ? "b1" : "b2");
    std::string tag = "thread" + std::to_string(n);
    expect(open_rm(text), XA_OK, (tag + " open").c_str());
    expect(rt_conn_is_xa(), 1, (tag + " is xa").c_str());
    expect(sw->xa_start_entry(&x, 1, TMNOFLAGS), XA_OK, (tag + " start").c_str());
    check(insert("ins", "t", {n * 10 + 1, n * 10 + 2, n * 10 + 3}), (tag + " insert").c_str());
    expect(sw->xa_end_entry(&x, 1, TMSUCCESS), XA_OK, (tag + " end").c_str());
    ended->arrive_and_wait();
    expect(sw->xa_prepare_entry(&x, 1, TMNOFLAGS), XA_OK, (tag + " prepare").c_str());
    prepared->arrive_and_wait();
    if (strcmp(outcome, "wait") == 0) return;
    if (strcmp(outcome, "commit") == 0)
        expect(sw->xa_commit_entry(&x, 1, TMNOFLAGS), XA_OK, (tag + " commit").c_str());
    else
        expect(sw->xa_rollback_entry(&x, 1, TMNOFLAGS), XA_OK, (tag + " rollback").c_str());
    expect(close_rm(), XA_OK, (tag + " close").c_str());
    expect(rt_conn_is_xa(), 0, (tag + " not xa").c_str());
}

void two_branches(const char *outcome)
{
    std::latch ended(2), prepared(2);
    std::latch done(2);
    std::thread a([&] {
        branch_thread(1, &ended, &prepared, outcome);
        done.count_down();
        if (strcmp(outcome, "wait") == 0) wait_for_test("forever");
    });
    std::thread b([&] {
        branch_thread(2, &ended, &prepared, outcome);
        done.count_down();
        if (strcmp(outcome, "wait") == 0) wait_for_test("forever");
    });
    if (strcmp(outcome, "wait") == 0) {
        done.wait();
        say("prepared");
    }
    a.join();
    b.join();
}

void onephase()
{
    /* an open the server refuses leaves no connection behind: the same
    ** connection name serves the next open */
    expect(open_rm("DB=nosuchdb@" + server), XAER_RMERR, "open of a missing database");
    expect(open_rm("DB=xatest@" + server), XA_OK, "open again");
    expect(close_rm(), XA_OK, "close again");
    expect(open_rm("xatest"), XA_OK, "open plain");
    rt_xid_t x = xid("one-phase", "b");
    expect(sw->xa_start_entry(&x, 1, TMNOFLAGS), XA_OK, "start");
    check(insert("ins", "t", {101}), "insert");
    expect(sw->xa_end_entry(&x, 1, TMSUCCESS), XA_OK, "end");
    expect(sw->xa_commit_entry(&x, 1, TMONEPHASE), XA_OK, "commit one phase");
    /* a branch that wrote nothing: the server's read-only answer */
    rt_xid_t r = xid("read-only", "b");
    expect(sw->xa_start_entry(&r, 1, TMNOFLAGS), XA_OK, "start read-only");
    expect(sw->xa_end_entry(&r, 1, TMSUCCESS), XA_OK, "end read-only");
    expect(sw->xa_prepare_entry(&r, 1, TMNOFLAGS), XA_RDONLY, "prepare read-only");
    /* a second open while associated: XA_OK */
    expect(open_rm("xatest"), XA_OK, "second open");
    int32_t handle = 0, retval = 0;
    expect(sw->xa_complete_entry(&handle, &retval, 1, 0), XAER_PROTO, "complete");
    expect(close_rm(), XA_OK, "close");
}

void suspend()
{
    rt_sql_state_t *state = rt_sql_state();
    expect(open_rm("DB=xatest@" + server), XA_OK, "open");
    rt_xid_t a = xid("suspend", "A"), b = xid("suspend", "B"), c = xid("suspend", "C");
    expect(sw->xa_start_entry(&a, 1, TMNOFLAGS), XA_OK, "start A");
    rt_statement_t *p = rt_prepare_st("p", "select a from t order by a", nullptr, nullptr, -1, nullptr, 0, state);
    check(p != nullptr, "prepare select");
    rt_statement_t *cur = rt_stmt_locate_st(1, "cur", 0, state);
    check(cur != nullptr && rt_cursor_declare_st(cur, "cur", p, 0, 0, state) == 0, "declare");
    expect(rt_cursor_open_st(cur, nullptr, nullptr, nullptr, 0, 0, state), 0, "open cursor");
    expect(fetch_int(cur), 1, "fetch in A");
    expect(sw->xa_end_entry(&a, 1, TMSUSPEND), XA_OK, "end A suspend");
    expect(rt_stmt_still_listed(cur, state), 0, "cursor set aside");
    expect(sw->xa_start_entry(&b, 1, TMNOFLAGS), XA_OK, "start B");
    expect(sw->xa_end_entry(&b, 1, TMSUCCESS), XA_OK, "end B");
    expect(sw->xa_start_entry(&a, 1, TMRESUME), XA_OK, "resume A");
    expect(rt_stmt_still_listed(cur, state), 1, "cursor back");
    rt_stmt_entry_t **list = rt_conn_stmt_list(state);
    rt_stmt_entry_t *last = *list;
    while (last != nullptr && last->next != nullptr) last = last->next;
    check(last != nullptr && &last->stmt == cur, "cursor at the end of the list");
    expect(fetch_int(cur), 2, "next fetch in A");
    /* end of A while C is current: C suspended, A ended, C resumed */
    expect(sw->xa_end_entry(&a, 1, TMSUSPEND), XA_OK, "end A suspend again");
    expect(sw->xa_start_entry(&c, 1, TMNOFLAGS), XA_OK, "start C");
    expect(sw->xa_end_entry(&a, 1, TMSUCCESS), XA_OK, "end A from C");
    check(is_current(c), "C current again");
    expect(sw->xa_end_entry(&c, 1, TMSUCCESS), XA_OK, "end C");
    expect(sw->xa_commit_entry(&a, 1, TMONEPHASE), XA_OK, "commit A");
    expect(sw->xa_commit_entry(&b, 1, TMONEPHASE), XA_OK, "commit B");
    expect(sw->xa_commit_entry(&c, 1, TMONEPHASE), XA_OK, "commit C");
    expect(close_rm(), XA_OK, "close");
}

void recover()
{
    expect(open_rm("DB=xatest@" + server), XA_OK, "open");
    rt_xid_t got[3];
    memset(got, 0, sizeof got);
    got[1].formatID = 5;
    expect(sw->xa_recover_entry(got, 1, 1, TMSTARTRSCAN), 1, "recover one");
    expect(got[1].formatID, 5, "no more than asked");
    expect(sw->xa_recover_entry(got + 1, 2, 1, TMENDRSCAN), 1, "recover the rest");
    rt_xid_t b1 = xid("global-1", "b1"), b2 = xid("global-1", "b2");
    bool both = (rt_xid_equal(&got[0], &b1) && rt_xid_equal(&got[1], &b2)) ||
                (rt_xid_equal(&got[0], &b2) && rt_xid_equal(&got[1], &b1));
    check(both, "the prepared branches listed");
    expect(sw->xa_commit_entry(&got[0], 1, TMNOFLAGS), XA_OK, "commit first");
    expect(sw->xa_commit_entry(&got[1], 1, TMNOFLAGS), XA_OK, "commit second");
    expect(close_rm(), XA_OK, "close");
}

void thread_end()
{
    rt_xid_t x = xid("thread-end", "b");
    std::thread t([&] {
        expect(open_rm("DB=xatest@" + server), XA_OK, "thread open");
        expect(sw->xa_start_entry(&x, 1, TMNOFLAGS), XA_OK, "thread start");
        check(insert("ins", "t", {201, 202}), "thread insert");
        /* the thread ends here, inside its association */
    });
    t.join();
    expect(open_rm("CON=main;DB=xatest@" + server), XA_OK, "main open");
    expect(rt_xa_query_xid(&x), XAER_NOTA, "the branch is gone");
    expect(close_rm(), XA_OK, "main close");
}

/* Threads that end inside their associations while others open: each
** opens, starts its own branch and ends; every branch is rolled back. */
void threads()
{
    constexpr int kThreads = 4;
    std::latch started(kThreads);
    std::vector<std::thread> all;
    for (int i = 0; i < kThreads; i++)
        all.emplace_back([&, i] {
            /* g++ 12 -Wrestrict, a false report: the insert of "t" in front of a new string (operator+) is
            ** reported as an overlapping copy of more than 2^63 bytes (char_traits' copy, inlined). */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
            std::string b = "t" + std::to_string(i);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
            rt_xid_t x = xid("threads", b.c_str());
            started.arrive_and_wait();
            expect(open_rm("DB=xatest@" + server), XA_OK, (b + " open").c_str());
            expect(sw->xa_start_entry(&x, 1, TMNOFLAGS), XA_OK, (b + " start").c_str());
        });
    for (auto &t : all) t.join();
    expect(open_rm("CON=main;DB=xatest@" + server), XA_OK, "main open");
    for (int i = 0; i < kThreads; i++) {
        /* g++ 12 -Wrestrict, a false report: the insert of "t" in front of a new string (operator+) is
        ** reported as an overlapping copy of more than 2^63 bytes (char_traits' copy, inlined). */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        std::string b = "t" + std::to_string(i);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        rt_xid_t x = xid("threads", b.c_str());
        expect(rt_xa_query_xid(&x), XAER_NOTA, (b + " rolled back").c_str());
    }
    expect(close_rm(), XA_OK, "main close");
}

void stop()
{
    const char *ops[] = {"end", "prepare", "commit", "rollback"};
    rt_sql_state_t *state = rt_sql_state();
    for (const char *op : ops) {
        std::string o = op;
        rt_xid_t x = xid("stop", op);
        expect(open_rm("DB=xatest@" + server), XA_OK, (o + " open").c_str());
        expect(sw->xa_start_entry(&x, 1, TMNOFLAGS), XA_OK, (o + " start").c_str());
        check(insert("ins", "t", {301}), (o + " insert").c_str());
        if (o != "end") expect(sw->xa_end_entry(&x, 1, TMSUCCESS), XA_OK, (o + " end first").c_str());
        if (o == "commit") expect(sw->xa_prepare_entry(&x, 1, 0), XA_OK, (o + " prepare first").c_str());
        wait_for_test((o + " stop the server").c_str());
        int32_t r = o == "end"       ? sw->xa_end_entry(&x, 1, TMSUCCESS)
                    : o == "prepare" ? sw->xa_prepare_entry(&x, 1, 0)
                    : o == "commit"  ? sw->xa_commit_entry(&x, 1, 0)
                                     : sw->xa_rollback_entry(&x, 1, 0);
        expect(r, XAER_RMFAIL, (o + " rmfail").c_str());
        expect(rt_conn_is_xa(), 0, (o + " not xa").c_str());
        check(state->connection == nullptr, (o + " connection gone").c_str());
        wait_for_test((o + " restart the server").c_str());
    }
    expect(open_rm("DB=xatest@" + server), XA_OK, "open after restart");
    expect(close_rm(), XA_OK, "close after restart");
}

/* The server's answer for a branch marked rollback-only. */
constexpr int32_t kRbRollback = 100;

/* A cursor on t opened and fetched once in the current branch: the
** statement, or null. */
rt_statement_t *open_cursor(const char *name)
{
    rt_sql_state_t *state = rt_sql_state();
    std::string p = std::string("p_") + name;
    rt_statement_t *sel = rt_prepare_st(p.c_str(), "select a from t order by a", nullptr, nullptr, -1, nullptr, 0,
                                        state);
    if (sel == nullptr) return nullptr;
    rt_statement_t *cur = rt_stmt_locate_st(1, name, 0, state);
    if (cur == nullptr || rt_cursor_declare_st(cur, name, sel, 0, 0, state) != 0) return nullptr;
    if (rt_cursor_open_st(cur, nullptr, nullptr, nullptr, 0, 0, state) != 0) return nullptr;
    return fetch_int(cur) == 1 ? cur : nullptr;
}

void fail()
{
    rt_sql_state_t *state = rt_sql_state();
    expect(open_rm("DB=xatest@" + server), XA_OK, "open");
    rt_xid_t a = xid("fail", "a"), b = xid("fail", "b"), c = xid("fail", "c");
    expect(sw->xa_start_entry(&a, 1, TMNOFLAGS), XA_OK, "start A");
    check(insert("ins", "t", {401, 402}), "insert in A");
    rt_statement_t *cur = open_cursor("cur_a");
    check(cur != nullptr, "cursor in A");
    expect(sw->xa_end_entry(&a, 1, TMFAIL), XA_OK, "end A failed");
    check(!is_current(a), "no branch current after A");
    expect(rt_stmt_still_listed(cur, state), 0, "the cursor of A freed");
    expect(sw->xa_prepare_entry(&a, 1, TMNOFLAGS), kRbRollback, "prepare A refused");
    expect(rt_xa_query_xid(&a), XAER_NOTA, "A rolled back");
    expect(sw->xa_start_entry(&b, 1, TMNOFLAGS), XA_OK, "start B");
    check(insert("ins", "t", {403}), "insert in B");
    expect(sw->xa_end_entry(&b, 1, TMFAIL), XA_OK, "end B failed");
    expect(sw->xa_commit_entry(&b, 1, TMONEPHASE), kRbRollback, "one-phase commit of B refused");
    expect(sw->xa_start_entry(&c, 1, TMNOFLAGS), XA_OK, "start C");
    check(insert("ins", "t", {404}), "insert in C");
    expect(sw->xa_end_entry(&c, 1, TMFAIL), XA_OK, "end C failed");
    expect(sw->xa_start_entry(&c, 1, TMJOIN), kRbRollback, "join of C refused");
    check(!is_current(c), "C not current after the refused join");
    expect(sw->xa_rollback_entry(&c, 1, TMNOFLAGS), XA_OK, "rollback C");
    /* the thread goes on with a branch of its own */
    rt_xid_t d = xid("fail", "d");
    expect(sw->xa_start_entry(&d, 1, TMNOFLAGS), XA_OK, "start D");
    check(insert("ins", "t", {405}), "insert in D");
    expect(sw->xa_end_entry(&d, 1, TMSUCCESS), XA_OK, "end D");
    expect(sw->xa_commit_entry(&d, 1, TMONEPHASE), XA_OK, "commit D");
    expect(close_rm(), XA_OK, "close");
}

/* Opens, starts branch TAG-a with a cursor, suspends it (the cursor set
** aside) and starts branch TAG-b, which stays current. */
void set_aside_and_go_on(const std::string &open_text, const std::string &tag)
{
    rt_sql_state_t *state = rt_sql_state();
    std::string a_name = tag + "-a", b_name = tag + "-b", cursor = "cur_" + tag;
    rt_xid_t a = xid("aside", a_name.c_str()), b = xid("aside", b_name.c_str());
    expect(open_rm(open_text), XA_OK, (tag + " open").c_str());
    expect(sw->xa_start_entry(&a, 1, TMNOFLAGS), XA_OK, (tag + " start A").c_str());
    rt_statement_t *cur = open_cursor(cursor.c_str());
    check(cur != nullptr, (tag + " cursor in A").c_str());
    expect(sw->xa_end_entry(&a, 1, TMSUSPEND), XA_OK, (tag + " end A suspend").c_str());
    expect(rt_stmt_still_listed(cur, state), 0, (tag + " cursor set aside").c_str());
    expect(sw->xa_start_entry(&b, 1, TMNOFLAGS), XA_OK, (tag + " start B").c_str());
}

void aside()
{
    rt_sql_state_t *state = rt_sql_state();
    /* the thread ends inside its association, A set aside */
    std::thread t([] { set_aside_and_go_on("DB=xatest@" + server, "thread"); });
    t.join();
    set_aside_and_go_on("CON=main;DB=xatest@" + server, "main");
    rt_xid_t b = xid("aside", "main-b");
    wait_for_test("aside stop the server");
    expect(sw->xa_end_entry(&b, 1, TMSUCCESS), XAER_RMFAIL, "main end B rmfail");
    expect(rt_conn_is_xa(), 0, "main not xa");
    check(state->connection == nullptr, "main connection gone");
    check(state->xa_branches == nullptr, "nothing set aside");
    wait_for_test("aside restart the server");
    expect(open_rm("DB=xatest@" + server), XA_OK, "open after restart");
    expect(close_rm(), XA_OK, "close after restart");
}

/* A suspended branch whose cursor is set aside, then DISCONNECT. */
void disconnect_suspended()
{
    rt_sql_state_t *state = rt_sql_state();
    rt_xid_t a = xid("disconnect", "a");
    expect(open_rm("DB=xatest@" + server), XA_OK, "open");
    expect(sw->xa_start_entry(&a, 1, TMNOFLAGS), XA_OK, "start A");
    rt_statement_t *cur = open_cursor("cur_disc");
    check(cur != nullptr, "cursor in A");
    check(insert("ins", "t", {601}), "insert in A");
    expect(sw->xa_end_entry(&a, 1, TMSUSPEND), XA_OK, "end A suspend");
    expect(rt_stmt_still_listed(cur, state), 0, "cursor set aside");
    expect(rt_disconnect_current_st(state), -701, "disconnect inside the association");
    check(state->connection != nullptr && state->xa_branches != nullptr, "connection and cursor kept");
    expect(close_rm(), XAER_PROTO, "close with A suspended");
    check(state->connection != nullptr && state->xa_branches != nullptr, "still kept after the refused close");
    expect(sw->xa_end_entry(&a, 1, TMSUCCESS), XA_OK, "end A");
    expect(sw->xa_rollback_entry(&a, 1, TMNOFLAGS), XA_OK, "rollback A");
    expect(close_rm(), XA_OK, "close");
    check(state->connection == nullptr, "connection gone");
    check(state->xa_branches == nullptr, "nothing set aside");
}

void *no_record(size_t, size_t) { return nullptr; }

void nomem()
{
    rt_sql_state_t *state = rt_sql_state();
    expect(open_rm("DB=xatest@" + server), XA_OK, "open");
    rt_statement_t *cur = open_cursor("cur_out");
    check(cur != nullptr, "cursor outside a branch");
    rt_xid_t a = xid("nomem", "a"), b = xid("nomem", "b");
    rt_xa_branch_alloc_hook_set(no_record);
    expect(sw->xa_start_entry(&a, 1, TMNOFLAGS), XAER_RMERR, "start A without memory");
    rt_xa_branch_alloc_hook_set(nullptr);
    check(!is_current(a), "A not current");
    expect(rt_stmt_still_listed(cur, state), 1, "the cursor stays with the thread");
    expect(sw->xa_prepare_entry(&a, 1, TMNOFLAGS), kRbRollback, "prepare A refused");
    expect(rt_xa_query_xid(&a), XAER_NOTA, "A rolled back");
    expect(sw->xa_start_entry(&b, 1, TMNOFLAGS), XA_OK, "start B");
    check(insert("ins", "t", {501}), "insert in B");
    expect(sw->xa_end_entry(&b, 1, TMSUCCESS), XA_OK, "end B");
    expect(sw->xa_commit_entry(&b, 1, TMONEPHASE), XA_OK, "commit B");
    expect(rt_stmt_still_listed(cur, state), 1, "the cursor back after B");
    expect(close_rm(), XA_OK, "close");
}

/* One open with the test's string: its answer (and on a refusal the
** sqlcode the connect left), then, when it opened, a statement on the
** connection it made and the close. */
void login(const char *text, int want)
{
    int32_t got = open_rm(text);
    say("open %d sqlcode %d", (int)got, (int)rt_sqlca()->sqlcode);
    expect(got, want, "open");
    if (got != XA_OK) return;
    rt_xid_t x = xid("login-1", "b1");
    expect(sw->xa_start_entry(&x, 1, TMNOFLAGS), XA_OK, "start");
    check(insert("ins", "t", {301}), "insert");
    expect(sw->xa_end_entry(&x, 1, TMSUCCESS), XA_OK, "end");
    expect(sw->xa_commit_entry(&x, 1, TMONEPHASE), XA_OK, "commit");
    expect(close_rm(), XA_OK, "close");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: xa_tm SCENARIO [commit|rollback]\n");
        return 2;
    }
    const char *name = getenv("VIZURURISERVER");
    server = name != nullptr ? name : "";
    sw = &xa_switch;
    char want[32] = "VIZURURI-TARROW";
    if (memcmp(sw->name, want, sizeof want) != 0 || sw->flags != TMNOMIGRATE || sw->version != 0) {
        say("FAIL switch");
        return 1;
    }
    say("ok switch");
    /* the process's user, as every program of the system starts it */
    if (security_init() != 0) {
        say("FAIL security");
        return 1;
    }
    std::string s = argv[1];
    if (s == "twophase") two_branches(argc > 2 ? argv[2] : "commit");
    else if (s == "prepare-wait") two_branches("wait");
    else if (s == "onephase") onephase();
    else if (s == "suspend") suspend();
    else if (s == "recover") recover();
    else if (s == "thread-end") thread_end();
    else if (s == "stop") stop();
    else if (s == "threads") threads();
    else if (s == "fail") fail();
    else if (s == "aside") aside();
    else if (s == "nomem") nomem();
    else if (s == "disconnect") disconnect_suspended();
    else if (s == "login" && argc == 4) login(argv[2], atoi(argv[3]));
    else return 2;
    say("xa_tm: done, %d failures", failures);
    return failures == 0 ? 0 : 1;
}
