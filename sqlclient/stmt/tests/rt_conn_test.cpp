/*
** Connection records and the connection list, without a server: the
** defaults of a new record, copied credentials, exclusive use across two
** real threads, the per-connection pending mark and XA values, savepoints,
** the reply-99 values and the removal of a listed default record.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <latch>
#include <thread>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_stmt.h"

namespace {

// Looks up the block of the calling thread, so each thread in two_threads has to call it for
// itself. A missing block is recorded as a non-fatal failure and returned as null, since EXPECT_NE
// does not end the test.
rt_sql_state_t *state()
{
    rt_thread_block_t *b = rt_thread_state();
    EXPECT_NE(b, nullptr);
    return b != nullptr ? b->sql_state : nullptr;
}

/* Lists a record the way a named connect does, under the mutex. */
void list_add(rt_connection_t *c)
{
    // An ASSERT in a helper returns only from the helper: after a failed lock the record stays
    // unlinked and the calling test still goes on.
    ASSERT_EQ(rt_conn_list_lock(), 0);
    c->next = rt_conn_list;
    rt_conn_list = c;
    ASSERT_EQ(rt_conn_list_unlock(), 0);
}

TEST(RtConn, NewRecordDefaults)
{
    rt_connection_t *c = rt_conn_new("@srv", "c1", nullptr, 3, rt_thread_state());
    ASSERT_NE(c, nullptr);
    for (uint8_t cap : c->caps) EXPECT_EQ(cap, 0);
    EXPECT_EQ(c->server_level, 0u);
    EXPECT_STREQ(c->version, "");
    EXPECT_EQ(c->release_on_close, 1);
    EXPECT_EQ(c->break_timeout, -1);
    EXPECT_EQ(c->break_callback, nullptr);
    EXPECT_EQ(c->reply99[0], -1);
    // Compared with the variable, not with a fixed number: rt_set_conn_exclusive changes this
    // process-wide default, so its value depends on what ran before.
    EXPECT_EQ(c->exclusive, rt_conn_exclusive_default);
    EXPECT_EQ(c->concurrent_tx, 1);
    EXPECT_EQ(c->second_option, 1);
    EXPECT_EQ(c->cred_kind, 0);
    ASSERT_NE(c->stream, nullptr);
    EXPECT_EQ(c->stream->conn, c);
    // The trace id comes from the thread block passed as the last argument, which most other tests
    // leave null.
    EXPECT_EQ(c->stream->trace_id, rt_thread_state()->session);
    EXPECT_STREQ(c->target, "@srv");
    EXPECT_STREQ(c->name, "c1");
    rt_conn_free(c);
}

/* The caller frees its texts right after the call; ASan would catch a
** record still pointing at them. An opaque credential stays by reference. */
TEST(RtConn, CredentialsCopiedOpaqueByReference)
{
    char *user = strdup("alice");
    char *pw = strdup("secret");
    rt_credentials_t *cred = rt_credentials_new(user, pw);
    ASSERT_NE(cred, nullptr);
    EXPECT_EQ(cred->kind, 1);
    rt_connection_t *c = rt_conn_new(nullptr, "c", cred, 0, nullptr);
    rt_credentials_free(&cred);
    EXPECT_EQ(cred, nullptr);
    free(user);
    free(pw);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cred_kind, 1);
    EXPECT_STREQ(c->user, "alice");
    EXPECT_STREQ(c->password, "secret");
    rt_conn_free(c);

    // The token is a local variable, so neither the record nor the credential may free it; only
    // its address is compared.
    int token = 7;
    rt_credentials_t *op = rt_credentials_opaque_new(&token);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->kind, 2);
    c = rt_conn_new(nullptr, "c", op, 0, nullptr);
    ASSERT_NE(c, nullptr);
    // The record's code is not simply the credential's kind: no credential gives 0, user and
    // password (kind 1) give 1, and an opaque one (kind 2) gives 16.
    EXPECT_EQ(c->cred_kind, 16);
    EXPECT_EQ(c->opaque_cred, &token);
    rt_conn_free(c);
    rt_credentials_free(&op);
}

/* Thread 1 holds the record; thread 2 tries to claim it while thread 1
** still holds it (latches order the two, no sleeps). */
void two_threads(int16_t mode, int32_t expect_rc, int32_t expect_code)
{
    rt_connection_t *c = rt_conn_new(nullptr, "shared", nullptr, 0, nullptr);
    ASSERT_NE(c, nullptr);
    // Set on the record itself, so the process-wide default stays as it is for other tests.
    c->exclusive = mode;
    // "held" opens once thread 1 has claimed the record, "tried" once thread 2 has finished its
    // attempt. Thread 1 gives the record up only after "tried", so the two claims overlap on every
    // run.
    std::latch held(1), tried(1);
    int32_t rc = 0, code = 0;
    rt_connection_t *second_current = nullptr;
    std::thread t1([&] {
        rt_sql_state_t *st = state();
        ASSERT_EQ(rt_conn_list_lock(), 0);
        // The claim and the release are both made under the list mutex; making the record current
        // comes after the mutex is given back.
        EXPECT_EQ(rt_conn_take_busy(c), 0);
        rt_conn_list_unlock();
        rt_conn_make_current(c, st);
        held.count_down();
        tried.wait();
        rt_conn_list_lock();
        rt_conn_release_busy(c);
        rt_conn_list_unlock();
        rt_conn_make_current(nullptr, st);
    });
    std::thread t2([&] {
        rt_sql_state_t *st = state();
        // Cleared first, so that the code read below can only come from this claim.
        rt_clear_sqlca(st);
        held.wait();
        rt_conn_list_lock();
        rc = rt_conn_take_busy(c);
        rt_conn_list_unlock();
        if (rc == 0) rt_conn_make_current(c, st);
        // Read inside the thread that made the claim, then carried out through the captured
        // variable.
        code = *rt_sqlcode();
        second_current = st->connection;
        rt_conn_make_current(nullptr, st);
        tried.count_down();
    });
    // Both joins come before the results are read and the record is freed: they make the thread's
    // plain writes visible here, and neither thread can still be using the record.
    t1.join();
    t2.join();
    EXPECT_EQ(rc, expect_rc);
    EXPECT_EQ(code, expect_code);
    EXPECT_EQ(second_current, rc == 0 ? c : nullptr);
    rt_conn_free(c);
}

// The arguments are the record's exclusive value, then the return value and SQLCODE expected of
// the second claim.
TEST(RtConn, ExclusiveModeRefusesSecondThread) { two_threads(1, -1, -1802); }
TEST(RtConn, SharedModeLetsBothThreadsUseIt) { two_threads(0, 0, 0); }

TEST(RtConn, SetExclusiveChangesDefaultAndCurrent)
{
    rt_sql_state_t *st = state();
    rt_connection_t *c = rt_conn_new(nullptr, "c", nullptr, 0, nullptr);
    rt_conn_make_current(c, st);
    EXPECT_EQ(rt_set_conn_exclusive(0), 0);
    EXPECT_EQ(c->exclusive, 0);
    EXPECT_EQ(rt_conn_exclusive_default, 0);
    // The second call also leaves the process-wide default at 1 for the tests that follow.
    EXPECT_EQ(rt_set_conn_exclusive(1), 0);
    EXPECT_EQ(c->exclusive, 1);
    rt_conn_make_current(nullptr, st);
    rt_conn_free(c);
}

TEST(RtConn, SwitchingRestoresPendingMarkAndXa)
{
    rt_sql_state_t *st = state();
    rt_connection_t *a = rt_conn_new(nullptr, "a", nullptr, 0, nullptr);
    rt_connection_t *b = rt_conn_new(nullptr, "b", nullptr, 0, nullptr);
    /* a branch set aside with one statement entry */
    auto *branch_a = static_cast<rt_xa_branch_t *>(calloc(1, sizeof(rt_xa_branch_t)));
    auto *aside = static_cast<rt_stmt_entry_t *>(calloc(1, sizeof(rt_stmt_entry_t)));
    ASSERT_NE(branch_a, nullptr);
    ASSERT_NE(aside, nullptr);
    branch_a->entries = aside;
    rt_conn_make_current(a, st);
    // The stream's pending pointer leads into the thread's state, so the mark set on the next line
    // belongs to whichever connection is current.
    EXPECT_EQ(a->stream->pending, &st->busy);
    st->busy = 1;
    st->xa_assoc = 5;
    st->xa_branches = branch_a;
    // The switch stores 1, 5 and the branch in a and loads the values of b, which was never
    // current and so gives zeros and null.
    rt_conn_make_current(b, st);
    EXPECT_EQ(st->busy, 0);
    EXPECT_EQ(st->xa_assoc, 0);
    EXPECT_EQ(st->xa_branches, nullptr);
    st->busy = 0;
    // A value of b's own: after the switch back it must turn up in b's saved field, while the
    // thread sees a's 5 again.
    st->xa_assoc = 9;
    rt_conn_make_current(a, st);
    EXPECT_EQ(st->busy, 1);
    EXPECT_EQ(st->xa_assoc, 5);
    EXPECT_EQ(st->xa_branches, branch_a);
    EXPECT_EQ(b->saved_xa_assoc, 9);
    /* To none: the thread's values are cleared, the record's saved ones are
    ** not touched; the entries set aside go back to the record's
    ** statements (the branch record is freed). */
    rt_conn_make_current(nullptr, st);
    EXPECT_EQ(st->connection, nullptr);
    EXPECT_EQ(st->busy, 0);
    EXPECT_EQ(st->xa_assoc, 0);
    EXPECT_EQ(st->xa_branches, nullptr);
    EXPECT_EQ(a->saved_pending, 1);
    EXPECT_EQ(a->saved_xa_assoc, 5);
    EXPECT_EQ(a->stmt_list, aside);
    // Detached first because the test frees the entry itself; otherwise the record would go into
    // rt_conn_free still pointing at freed memory.
    a->stmt_list = nullptr;
    free(aside);
    rt_conn_free(a);
    rt_conn_free(b);
}

TEST(RtConn, SavepointsRollbackAndRelease)
{
    rt_sql_state_t *st = state();
    rt_clear_sqlca(st);
    rt_connection_t *c = rt_conn_new(nullptr, "c", nullptr, 0, nullptr);
    rt_conn_make_current(c, st);
    // Leaves S1 holding c1, followed by S2 holding c2. The last call shows that a cursor name is
    // refused if any savepoint has it: c1 belongs to S1 although S2 is the newest.
    auto build = [&] {
        ASSERT_EQ(rt_savepoint_add("S1"), 0);
        ASSERT_EQ(rt_savepoint_add_cursor("c1"), 0);
        ASSERT_EQ(rt_savepoint_add("S2"), 0);
        ASSERT_EQ(rt_savepoint_add_cursor("c2"), 0);
        EXPECT_EQ(rt_savepoint_add_cursor("c1"), -1);
    };
    build();
    rt_savepoint_t *s1 = rt_savepoint_find("S1");
    ASSERT_NE(s1, nullptr);
    EXPECT_STREQ(rt_savepoint_find("S2")->first_cursor->name, "c2");
    // Savepoint names are matched with their case.
    EXPECT_EQ(rt_savepoint_find("s1"), nullptr);
    // Rolling back keeps S1 itself but drops its cursors and every savepoint after it.
    rt_savepoint_rollback_to(s1);
    EXPECT_EQ(rt_savepoint_find("S2"), nullptr);
    EXPECT_EQ(s1->first_cursor, nullptr);
    EXPECT_EQ(s1->next, nullptr);
    // Takes no record and works on the current connection, so c has to be current here. Emptying
    // the list lets build() use the same names again.
    rt_conn_savepoints_free();
    EXPECT_EQ(c->savepoints, nullptr);

    build();
    // Releasing removes S2 together with its cursor: c2 is not handed to S1, whose list still ends
    // at c1.
    rt_savepoint_release_from(rt_savepoint_find("S2"));
    // Looked up again, as the earlier pointer belonged to the list freed above.
    s1 = rt_savepoint_find("S1");
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1->next, nullptr);
    ASSERT_NE(s1->first_cursor, nullptr);
    EXPECT_STREQ(s1->first_cursor->name, "c1");
    EXPECT_EQ(s1->first_cursor->next, nullptr);
    rt_savepoint_release_from(s1);
    EXPECT_EQ(c->savepoints, nullptr);
    rt_conn_make_current(nullptr, st);
    rt_conn_free(c);
}

TEST(RtConn, Reply99HandedOutOnce)
{
    rt_sql_state_t *st = state();
    rt_clear_sqlca(st);
    int16_t out[3] = {0, 0, 0};
    EXPECT_EQ(rt_conn_reply99_take(out), 0); /* no connection: the SQLCODE, 0 */
    rt_connection_t *c = rt_conn_new(nullptr, "c", nullptr, 0, nullptr);
    rt_conn_make_current(c, st);
    c->reply99[0] = 4;
    c->reply99[1] = 5;
    c->reply99[2] = 6;
    // Without bit 0x20 in capability byte 0 the values are withheld but kept.
    EXPECT_EQ(rt_conn_reply99_take(out), -554);
    c->caps[0] = 0x20;
    // A null output is refused without using the values up: the next call still delivers 4, 5 and
    // 6.
    EXPECT_EQ(rt_conn_reply99_take(nullptr), -1822);
    EXPECT_EQ(rt_conn_reply99_take(out), 0);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(out[2], 6);
    EXPECT_EQ(rt_conn_reply99_take(out), -1822);
    // With an error already set, the call returns that code instead of the -1822 for values
    // already taken.
    rt_set_error(-25582);
    EXPECT_EQ(rt_conn_reply99_take(out), -25582);
    rt_conn_make_current(nullptr, st);
    rt_conn_free(c);
}

/* A listed record that became the default (tape-tool connect) leaves no
** dangling default behind when it is removed. */
TEST(RtConn, UnlinkingTheDefaultClearsIt)
{
    ASSERT_EQ(rt_library_init(), 0);
    rt_connection_t *a = rt_conn_new(nullptr, "a", nullptr, 0, nullptr);
    rt_connection_t *b = rt_conn_new(nullptr, "b", nullptr, 0, nullptr);
    list_add(a);
    list_add(b);
    // The mutex stays held up to the unlock below, covering the lookups, the unlinking and the
    // direct reads of the list head. Records are added at the head, so the list is b, then a.
    ASSERT_EQ(rt_conn_list_lock(), 0);
    EXPECT_EQ(rt_conn_find("a"), a);
    rt_default_conn = b;
    rt_default_conn_kind = 2;
    EXPECT_EQ(rt_conn_unlink(b), 0);
    EXPECT_EQ(rt_default_conn, nullptr);
    EXPECT_EQ(rt_default_conn_kind, 0);
    EXPECT_EQ(rt_conn_find("b"), nullptr);
    EXPECT_EQ(rt_conn_list, a);
    rt_connection_t *stray = rt_conn_new(nullptr, "x", nullptr, 0, nullptr);
    // A record that is not listed is refused and the list stays intact, as the removal of a right
    // after shows.
    EXPECT_EQ(rt_conn_unlink(stray), -1);
    EXPECT_EQ(rt_conn_unlink(a), 0);
    EXPECT_EQ(rt_conn_list, nullptr);
    ASSERT_EQ(rt_conn_list_unlock(), 0);
    EXPECT_EQ(rt_conn_find_locked("a"), nullptr);
    // Only the record whose unlinking was refused is freed here; a and b are not touched again
    // once unlinked.
    rt_conn_free(stray);
}

TEST(RtConn, AccessorsOfCurrentConnection)
{
    rt_sql_state_t *st = state();
    EXPECT_EQ(rt_current_conn_name(), nullptr);
    EXPECT_EQ(rt_conn_warn4_flag(), 0);
    EXPECT_EQ(rt_conn_set_cancel_code(-213), -1);
    rt_set_stmt_release(0); /* no connection: nothing happens */
    rt_connection_t *c = rt_conn_new("db@srv", "n", nullptr, 0, nullptr);
    // Heap copies that are handed to the record; the test does not free them itself.
    c->server_name = strdup("srv");
    c->host_name = strdup("host");
    c->edition = 'T';
    c->sqlwarn4 = 1;
    rt_conn_make_current(c, st);
    EXPECT_EQ(rt_thread_current_conn(rt_thread_state()), c);
    EXPECT_STREQ(rt_current_conn_name(), "n");
    EXPECT_STREQ(rt_current_conn_target(), "db@srv");
    EXPECT_STREQ(rt_current_server_name(), "srv");
    char *s = nullptr, *h = nullptr;
    char e = 0;
    EXPECT_EQ(rt_conn_server_names(&s, &h, &e), 0);
    EXPECT_STREQ(h, "host");
    EXPECT_EQ(e, 'T');
    EXPECT_EQ(rt_conn_warn4_flag(), 1);
    EXPECT_EQ(rt_conn_set_cancel_code(-213), 0);
    EXPECT_EQ(c->cancel_code, -213);
    rt_set_stmt_release(0);
    EXPECT_EQ(c->release_on_close, 0);
    // Being current is not enough: the record counts as default only once rt_default_conn points
    // to it, and as implicit default only while the kind is 1. With kind 2 the second check gives
    // 0.
    EXPECT_EQ(rt_conn_is_default(), 0);
    rt_default_conn = c;
    rt_default_conn_kind = 1;
    EXPECT_EQ(rt_conn_is_default(), 1);
    EXPECT_EQ(rt_conn_is_implicit_default(), 1);
    rt_default_conn_kind = 2;
    EXPECT_EQ(rt_conn_is_implicit_default(), 0);
    // Reset before the record is freed, so no later test finds a default pointing at freed memory.
    rt_default_conn = nullptr;
    rt_default_conn_kind = 0;
    rt_conn_make_current(nullptr, st);
    rt_conn_free(c);
}

} // namespace
