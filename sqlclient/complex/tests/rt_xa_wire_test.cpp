/*
** The XA entries against a scripted server over a real loopback
** association: the bytes of every XA request (the XID's three big-endian
** words and all 128 data bytes), the replies (99s before 73, a server
** error after the result, any other code, recover replies with 0, 1 and
** more XIDs than asked and with an XID out of range), the flag checks of
** every entry (nothing sent), the entries outside an association, and the
** reading of open strings in a single-byte and a UTF-8 locale.
*/
#include <gtest/gtest.h>

#include "sqlclient/stmt/tests/sqli_peer.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "locale/core/gl_create.h"
#include "sqlclient/complex/rt_xa.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_reply.h"

namespace
{

using namespace sqlitest;

rt_xid_t make_xid(int32_t format, const std::string &gtrid, const std::string &bqual)
{
    rt_xid_t x;
    memset(&x, 0, sizeof x);
    x.formatID = format;
    x.gtrid_length = (int32_t)gtrid.size();
    x.bqual_length = (int32_t)bqual.size();
    memcpy(x.data, gtrid.data(), gtrid.size());
    memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
    /* bytes past the two parts go on the wire as they are */
    for (size_t i = gtrid.size() + bqual.size(); i < sizeof x.data; i++) x.data[i] = (char)(i & 0x7F);
    return x;
}

std::string xid_bytes(const rt_xid_t &x)
{
    return s32(x.formatID) + s32(x.gtrid_length) + s32(x.bqual_length) + std::string(x.data, 128);
}

const std::string kEnd = s16(12);

std::string xa_reply(int result) { return s16(73) + s16(result & 0xFFFF) + kEnd; }

std::string error_reply(int code) { return s16(13) + s16(code & 0xFFFF) + s16(0) + s16(0) + counted(""); }

/* A thread inside an association with id 7 on the scripted connection,
** its session open. */
class XaPeer : public SqliCurrent
{
  protected:
    rt_xid_t x = make_xid(0x1234, "gtrid-one", "bq1");

    void SetUp() override
    {
        SqliCurrent::SetUp();
        register_conn();
        rt_session_set_open(1, state->back);
        state->xa_assoc = 1;
        SQLI_XA_RMID(state) = 7;
        SQLI_XA_BYNAME(state) = 0;
        rt_xa_current_xid(state)->formatID = -1;
    }

    void TearDown() override
    {
        rt_xa_drop_association(state);
        rt_session_set_open(0, state->back);
        SqliCurrent::TearDown();
    }

    void outside()
    {
        state->xa_assoc = 0;
        SQLI_XA_RMID(state) = -1;
    }
};

TEST_F(XaPeer, RequestBytes)
{
    struct Case {
        const char *name;
        std::function<int32_t(rt_xid_t *)> call;
        std::string want; /* after the XID */
        int code;
    };
    const Case cases[] = {
        {"start", [](rt_xid_t *p) { return rt_xa_start(p, 7, TMNOWAIT); }, s32(7) + s32(TMNOWAIT), 72},
        {"end", [](rt_xid_t *p) { return rt_xa_end(p, 7, TMSUCCESS); }, s32(7) + s32(TMSUCCESS), 68},
        {"prepare", [](rt_xid_t *p) { return rt_xa_prepare(p, 7, 0); }, s32(7) + s32(0), 70},
        {"commit", [](rt_xid_t *p) { return rt_xa_commit(p, 7, TMONEPHASE | TMNOWAIT); },
         s32(7) + s32(TMONEPHASE | TMNOWAIT), 67},
        {"rollback", [](rt_xid_t *p) { return rt_xa_rollback(p, 7, 0); }, s32(7) + s32(0), 65},
        {"forget", [](rt_xid_t *p) { return rt_xa_forget(p, 7, 0); }, s32(7) + s32(0), 69},
        {"query", [](rt_xid_t *p) { return rt_xa_query_xid(p); }, "", 74},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer.send(xa_reply(0)));
        EXPECT_EQ(c.call(&x), 0);
        expect_sent(s16(c.code) + xid_bytes(x) + c.want + kEnd);
        EXPECT_EQ(rt_conn_is_xa(), 1);
    }
    /* the start made the branch current, the end made none current */
    EXPECT_EQ(rt_xa_current_xid(state)->formatID, -1);

    rt_xid_t list[4];
    ASSERT_TRUE(peer.send(s16(73) + s16(0) + kEnd));
    EXPECT_EQ(rt_xa_recover(list, 4, 7, TMSTARTRSCAN | TMENDRSCAN), 0);
    expect_sent(s16(71) + s32(4) + s32(7) + s32(TMSTARTRSCAN | TMENDRSCAN) + kEnd);
    /* count 0 and no array */
    ASSERT_TRUE(peer.send(s16(73) + s16(0) + kEnd));
    EXPECT_EQ(rt_xa_recover(nullptr, 0, 7, 0), 0);
    expect_sent(s16(71) + s32(0) + s32(7) + s32(0) + kEnd);

    /* open while outside: the plain name is the information text */
    outside();
    ASSERT_TRUE(peer.send(xa_reply(0)));
    char info[] = "inventory";
    EXPECT_EQ(rt_xa_open(info, 9, RT_XA_OPEN_FLAG), XA_OK);
    expect_sent(s16(82) + counted("inventory") + s32(9) + s32(RT_XA_OPEN_FLAG) + kEnd);
    EXPECT_EQ(rt_conn_is_xa(), 1);
    EXPECT_EQ(rt_xa_rmid(), 9);
    /* a second open sends nothing */
    EXPECT_EQ(rt_xa_open(info, 9, 0), XA_OK);
    nothing_sent();

    /* close: the association and the connection go */
    ASSERT_TRUE(peer.send(xa_reply(0)));
    char closing[] = "bye";
    EXPECT_EQ(rt_xa_close(closing, 9, 0), XA_OK);
    expect_sent(s16(66) + counted("bye") + s32(9) + s32(0) + kEnd);
    EXPECT_EQ(rt_conn_is_xa(), 0);
    EXPECT_EQ(rt_xa_rmid(), -1);
    EXPECT_EQ(state->connection, nullptr);
}

TEST_F(XaPeer, RepliesPassTheServersResultsThrough)
{
    /* 99s first */
    ASSERT_TRUE(peer.send(s16(99) + s16(1) + s16(2) + s16(3) + s16(99) + s16(4) + s16(5) + s16(6) + xa_reply(0)));
    EXPECT_EQ(rt_xa_prepare(&x, 7, 0), XA_OK);
    expect_sent(s16(70) + xid_bytes(x) + s32(7) + s32(0) + kEnd);
    EXPECT_EQ(conn->reply99[0], 4);
    EXPECT_EQ(conn->reply99[2], 6);

    /* the server's error in the sqlca, its result returned */
    ASSERT_TRUE(peer.send(s16(73) + s16(XA_RDONLY) + error_reply(-239) + kEnd));
    EXPECT_EQ(rt_xa_prepare(&x, 7, 0), XA_RDONLY);
    EXPECT_EQ(sqlcode(), -239);
    client_sent(xid_bytes(x).size() + 12);
    EXPECT_EQ(rt_conn_is_xa(), 1);

    /* a negative result, sign-extended */
    ASSERT_TRUE(peer.send(xa_reply(XAER_NOTA)));
    EXPECT_EQ(rt_xa_commit(&x, 7, 0), XAER_NOTA);
    client_sent(xid_bytes(x).size() + 12);
    ASSERT_TRUE(peer.send(xa_reply(XA_RBOTHER)));
    EXPECT_EQ(rt_xa_rollback(&x, 7, 0), XA_RBOTHER);
    client_sent(xid_bytes(x).size() + 12);
}

TEST_F(XaPeer, AnyOtherCodeDropsTheAssociation)
{
    for (const std::string &reply : {s16(15), s16(73) + s16(0) + s16(99)}) {
        SCOPED_TRACE(reply.size());
        ASSERT_TRUE(peer.send(reply));
        EXPECT_EQ(rt_xa_commit(&x, 7, 0), XAER_RMFAIL);
        EXPECT_EQ(rt_conn_is_xa(), 0);
        EXPECT_EQ(rt_xa_rmid(), -1);
        EXPECT_EQ(state->connection, nullptr) << "the connection is given up";
        /* a new connection for the second case */
        ASSERT_NO_FATAL_FAILURE(reopen(state));
        rt_session_set_open(1, state->back);
        state->xa_assoc = 1;
        SQLI_XA_RMID(state) = 7;
    }
}

TEST_F(XaPeer, RecoverStoresNoMoreThanAsked)
{
    rt_xid_t a = make_xid(1, "g1", "b1"), b = make_xid(2, "g2", ""), c = make_xid(3, std::string(64, 'g'),
                                                                                     std::string(64, 'b'));
    rt_xid_t list[3];
    rt_xid_t sentinel = make_xid(99, "sentinel", "");

    /* one */
    ASSERT_TRUE(peer.send(s16(73) + s16(1) + xid_bytes(a) + kEnd));
    list[0] = sentinel;
    EXPECT_EQ(rt_xa_recover(list, 3, 7, TMSTARTRSCAN), 1);
    EXPECT_EQ(rt_xid_equal(&list[0], &a), 1);
    client_sent(2 + 12 + 2);

    /* three sent, two asked for: two stored, the third read and dropped */
    ASSERT_TRUE(peer.send(s16(73) + s16(3) + xid_bytes(a) + xid_bytes(b) + xid_bytes(c) + kEnd));
    list[2] = sentinel;
    EXPECT_EQ(rt_xa_recover(list, 2, 7, 0), 2);
    EXPECT_EQ(rt_xid_equal(&list[1], &b), 1);
    EXPECT_EQ(list[2].formatID, 99) << "nothing past the count";
    client_sent(2 + 12 + 2);
    /* the stream is still in step */
    ASSERT_TRUE(peer.send(xa_reply(0)));
    EXPECT_EQ(rt_xa_forget(&x, 7, 0), 0);
    client_sent(2 + xid_bytes(x).size() + 8 + 2);

    /* an XID of global length 65: never handed out */
    rt_xid_t bad = make_xid(4, "g", "");
    bad.gtrid_length = 65;
    ASSERT_TRUE(peer.send(s16(73) + s16(2) + xid_bytes(a) + xid_bytes(bad) + kEnd));
    EXPECT_EQ(rt_xa_recover(list, 3, 7, 0), XAER_RMFAIL);
    EXPECT_EQ(rt_conn_is_xa(), 0);
}

TEST_F(XaPeer, FlagChecksSendNothing)
{
    struct Case {
        const char *entry;
        int32_t flags;
        int32_t want;
    };
    const Case cases[] = {
        {"start", TMJOIN | TMRESUME, XAER_INVAL},      {"start", TMASYNC, XAER_ASYNC},
        {"start", TMNOWAIT | TMASYNC, XAER_INVAL},     {"start", TMSUCCESS, XAER_INVAL},
        {"end", 0, XAER_INVAL},                        {"end", TMSUSPEND | TMSUCCESS, XAER_INVAL},
        {"end", TMSUSPEND | TMMIGRATE, XAER_PROTO},    {"end", TMSUCCESS | TMMIGRATE, XAER_INVAL},
        {"end", TMFAIL | TMASYNC, XAER_ASYNC},         {"end", TMJOIN | TMSUCCESS, XAER_INVAL},
        {"prepare", TMONEPHASE, XAER_INVAL},           {"prepare", TMASYNC, XAER_ASYNC},
        {"rollback", TMJOIN, XAER_INVAL},              {"rollback", TMASYNC, XAER_ASYNC},
        {"forget", TMNOWAIT, XAER_INVAL},              {"forget", TMASYNC, XAER_ASYNC},
        {"commit", TMJOIN, XAER_INVAL},                {"commit", TMASYNC, XAER_ASYNC},
        {"commit", TMONEPHASE | TMASYNC, XAER_ASYNC},  {"recover", TMASYNC, XAER_INVAL},
        {"recover", TMJOIN, XAER_INVAL},               {"open", 1, XAER_INVAL},
        {"open", TMASYNC, XAER_ASYNC},                 {"close", 1, XAER_INVAL},
        {"close", TMASYNC, XAER_ASYNC},
    };
    auto call = [this](const std::string &entry, int32_t flags) -> int32_t {
        rt_xid_t list[2];
        char text[] = "db";
        if (entry == "start") return rt_xa_start(&x, 7, flags);
        if (entry == "end") return rt_xa_end(&x, 7, flags);
        if (entry == "prepare") return rt_xa_prepare(&x, 7, flags);
        if (entry == "rollback") return rt_xa_rollback(&x, 7, flags);
        if (entry == "forget") return rt_xa_forget(&x, 7, flags);
        if (entry == "commit") return rt_xa_commit(&x, 7, flags);
        if (entry == "recover") return rt_xa_recover(list, 2, 7, flags);
        if (entry == "close") return rt_xa_close(text, 7, flags);
        state->xa_assoc = 0;
        int32_t r = rt_xa_open(text, 7, flags);
        state->xa_assoc = 1;
        return r;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " " + std::to_string(c.flags));
        EXPECT_EQ(call(c.entry, c.flags), c.want);
        EXPECT_EQ(rt_conn_is_xa(), 1);
    }
    /* recover's count and array */
    rt_xid_t list[1];
    EXPECT_EQ(rt_xa_recover(list, -1, 7, 0), XAER_INVAL);
    EXPECT_EQ(rt_xa_recover(nullptr, 1, 7, 0), XAER_INVAL);
    /* XIDs out of range, from the transaction manager */
    for (auto bend : std::initializer_list<std::function<void(rt_xid_t &)>>{
             [](rt_xid_t &v) { v.gtrid_length = 0; }, [](rt_xid_t &v) { v.gtrid_length = 65; },
             [](rt_xid_t &v) { v.bqual_length = -1; }, [](rt_xid_t &v) { v.bqual_length = 65; },
             [](rt_xid_t &v) { v.formatID = -1; }}) {
        rt_xid_t y = x;
        bend(y);
        EXPECT_EQ(rt_xa_start(&y, 7, 0), XAER_INVAL);
        EXPECT_EQ(rt_xa_commit(&y, 7, 0), XAER_INVAL);
        EXPECT_EQ(rt_xa_end(&y, 7, TMSUCCESS), XAER_INVAL);
        EXPECT_EQ(rt_xa_query_xid(&y), 14);
    }
    EXPECT_EQ(rt_xa_start(nullptr, 7, 0), XAER_INVAL);
    /* open: no string, a password without a user */
    EXPECT_EQ(rt_xa_close(nullptr, 7, 0), XAER_INVAL);
    state->xa_assoc = 0;
    EXPECT_EQ(rt_xa_open(nullptr, 7, 0), XAER_INVAL);
    char no_user[] = "PASSWD=secret;DB=inventory";
    EXPECT_EQ(rt_xa_open(no_user, 7, 0), XAER_INVAL);
    char no_server[] = "DB=inventory@;USER=me";
    EXPECT_EQ(rt_xa_open(no_server, 7, 0), XAER_RMERR);
    char no_server_end[] = "DB=inventory@";
    EXPECT_EQ(rt_xa_open(no_server_end, 7, 0), XAER_RMERR);
    state->xa_assoc = 1;
    EXPECT_EQ(rt_xa_complete(nullptr, nullptr, 7, 0), XAER_PROTO);
    nothing_sent();
}

TEST_F(XaPeer, OutsideAnAssociation)
{
    outside();
    rt_xid_t list[1];
    EXPECT_EQ(rt_xa_start(&x, 7, 0), XAER_PROTO);
    EXPECT_EQ(rt_xa_end(&x, 7, TMSUCCESS), XAER_PROTO);
    EXPECT_EQ(rt_xa_prepare(&x, 7, 0), XAER_PROTO);
    EXPECT_EQ(rt_xa_commit(&x, 7, 0), XAER_PROTO);
    EXPECT_EQ(rt_xa_rollback(&x, 7, 0), XAER_PROTO);
    EXPECT_EQ(rt_xa_forget(&x, 7, 0), XAER_PROTO);
    EXPECT_EQ(rt_xa_recover(list, 1, 7, 0), XAER_PROTO);
    EXPECT_EQ(rt_xa_query_xid(&x), 13);
    EXPECT_EQ(rt_xa_complete(nullptr, nullptr, 7, 0), XAER_PROTO);
    EXPECT_EQ(rt_conn_is_xa(), 0);
    EXPECT_EQ(rt_xa_rmid(), -1);
    nothing_sent();

    /* close without an open session */
    rt_session_set_open(0, state->back);
    char text[] = "";
    EXPECT_EQ(rt_xa_close(text, 7, 0), XAER_RMERR);
    EXPECT_EQ(sqlcode(), -459);
    /* a branch entry inside an association without a session */
    state->xa_assoc = 1;
    EXPECT_EQ(rt_xa_prepare(&x, 7, 0), XAER_RMFAIL);
    EXPECT_EQ(sqlcode(), -459);
    rt_session_set_open(1, state->back);
}

/* Suspend and resume against the scripted server: the cursor entry set
** aside by end TMSUSPEND comes back at the end of the statement list with
** the start TMRESUME. */
TEST_F(XaPeer, SuspendSetsCursorsAsideAndResumeGivesThemBack)
{
    rt_stmt_entry_t **list = rt_conn_stmt_list(state);
    ASSERT_NE(list, nullptr);
    rt_statement_t *p = rt_stmt_locate_st(1, "p", 1, state);
    rt_statement_t *c1 = rt_stmt_locate_st(1, "c1", 0, state);
    rt_statement_t *c2 = rt_stmt_locate_st(1, "c2", 0, state);
    ASSERT_TRUE(p != nullptr && c1 != nullptr && c2 != nullptr);
    rt_statement_t *q = rt_stmt_locate_st(1, "q", 1, state);
    ASSERT_NE(q, nullptr);
    auto order = [&]() {
        std::string names;
        for (rt_stmt_entry_t *e = *list; e != nullptr; e = e->next) names += std::string(e->stmt.stmt_name) + " ";
        return names;
    };
    const std::string before = order();

    /* start A: the work outside a branch has no cursors of its own here,
    ** but the cursors listed now are set aside under the null branch */
    ASSERT_TRUE(peer.send(xa_reply(0)));
    ASSERT_EQ(rt_xa_start(&x, 7, 0), XA_OK);
    client_sent(2 + 140 + 8 + 2);
    EXPECT_EQ(order().find("c1"), std::string::npos);
    /* the null branch's cursors come back at A's end */
    rt_statement_t *c3 = rt_stmt_locate_st(1, "c3", 0, state);
    ASSERT_NE(c3, nullptr);
    ASSERT_TRUE(peer.send(xa_reply(0)));
    ASSERT_EQ(rt_xa_end(&x, 7, TMSUSPEND), XA_OK);
    client_sent(2 + 140 + 8 + 2);
    EXPECT_EQ(order().find("c3"), std::string::npos) << "A's cursor set aside";
    EXPECT_NE(order().find("c1"), std::string::npos) << "the null branch's back";
    ASSERT_NE(state->xa_branches, nullptr);

    /* start of A with TMRESUME: the null branch's cursors aside, A's back
    ** at the end of the list */
    ASSERT_TRUE(peer.send(xa_reply(0)));
    ASSERT_EQ(rt_xa_start(&x, 7, TMRESUME), XA_OK);
    client_sent(2 + 140 + 8 + 2);
    std::string now = order();
    EXPECT_NE(now.find("c3"), std::string::npos);
    EXPECT_EQ(now.find("c1"), std::string::npos);
    EXPECT_EQ(now.substr(now.size() - 3), "c3 ") << now;
    (void)before;

    /* everything set aside back on the list, then gone */
    rt_xa_drop_association(state);
    for (rt_statement_t *st : {p, q, c1, c2, c3}) {
        EXPECT_EQ(rt_stmt_still_listed(st, state), 1);
        rt_stmt_unlink(&st, state);
    }
}

void *no_branch_record(size_t, size_t) { return nullptr; }

/* A branch whose cursors cannot be set aside for want of memory. At start
** the new branch is ended with TMFAIL (message 68 with TMFAIL, not the
** start's flags) and the branch that was current, if any, resumed: the
** result is XAER_RMERR and the thread stays where it was. At an end with
** TMSUSPEND the branch is resumed at once: XAER_RMERR, still current. */
TEST_F(XaPeer, BranchThatCannotBeSetAside)
{
    rt_xid_t b = make_xid(0x1234, "gtrid-one", "bq-prev");
    const std::string start_x = s16(72) + xid_bytes(x) + s32(7) + s32(0) + kEnd;
    const std::string fail_x = s16(68) + xid_bytes(x) + s32(7) + s32(TMFAIL) + kEnd;
    struct Case {
        const char *what;
        bool previous; /* b current when x starts */
    } cases[] = {{"no branch current", false}, {"another branch current", true}};
    std::vector<rt_statement_t *> made;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rt_xa_current_xid(state)->formatID = -1;
        if (c.previous) {
            ASSERT_TRUE(peer.send(xa_reply(0)));
            ASSERT_EQ(rt_xa_start(&b, 7, 0), XA_OK);
            client_sent(2 + 140 + 8 + 2);
        }
        rt_statement_t *cur = rt_stmt_locate_st(1, c.previous ? "cb" : "c0", 0, state);
        ASSERT_NE(cur, nullptr);
        made.push_back(cur);
        rt_xa_branch_alloc_hook_set(no_branch_record);
        ASSERT_TRUE(peer.send(xa_reply(0) + xa_reply(0) + (c.previous ? xa_reply(0) : "")));
        int32_t r = rt_xa_start(&x, 7, 0);
        rt_xa_branch_alloc_hook_set(nullptr);
        EXPECT_EQ(r, XAER_RMERR);
        std::string want = start_x + fail_x;
        if (c.previous) want += s16(72) + xid_bytes(b) + s32(7) + s32(TMRESUME) + kEnd;
        expect_sent(want);
        EXPECT_EQ(rt_conn_is_xa(), 1);
        if (c.previous) { EXPECT_EQ(rt_xid_equal(rt_xa_current_xid(state), &b), 1); }
        else { EXPECT_EQ(rt_xa_current_xid(state)->formatID, -1); }
        EXPECT_EQ(rt_stmt_still_listed(cur, state), 1) << "the cursor stays with the thread";
        /* nothing set aside for b or x; with b current, what was listed
        ** outside any branch when b started stays aside under the null id */
        auto *aside = static_cast<rt_xa_branch_t *>(state->xa_branches);
        if (c.previous) {
            ASSERT_NE(aside, nullptr);
            EXPECT_EQ(aside->xid.formatID, -1);
            EXPECT_EQ(aside->next, nullptr);
        } else {
            EXPECT_EQ(aside, nullptr);
        }
        if (c.previous) {
            /* end b with TMSUSPEND, the record refused: b resumed */
            rt_xa_branch_alloc_hook_set(no_branch_record);
            ASSERT_TRUE(peer.send(xa_reply(0) + xa_reply(0)));
            r = rt_xa_end(&b, 7, TMSUSPEND);
            rt_xa_branch_alloc_hook_set(nullptr);
            EXPECT_EQ(r, XAER_RMERR);
            expect_sent(s16(68) + xid_bytes(b) + s32(7) + s32(TMSUSPEND) + kEnd + s16(72) + xid_bytes(b) + s32(7) +
                        s32(TMRESUME) + kEnd);
            EXPECT_EQ(rt_xid_equal(rt_xa_current_xid(state), &b), 1);
            EXPECT_EQ(rt_stmt_still_listed(cur, state), 1);
            ASSERT_TRUE(peer.send(xa_reply(0)));
            EXPECT_EQ(rt_xa_end(&b, 7, TMFAIL), XA_OK);
            client_sent(2 + 140 + 8 + 2);
        }
        rt_xa_drop_association(state);
        state->xa_assoc = 1;
        SQLI_XA_RMID(state) = 7;
    }
    ASSERT_NO_FATAL_FAILURE(nothing_sent());
    for (rt_statement_t *st : made)
        if (rt_stmt_still_listed(st, state)) rt_stmt_unlink(&st, state);
}

/* ---- the open string ---- */

struct Parsed {
    int32_t rc;
    std::string db, server, con, user, passwd;
    int32_t found;
};

Parsed parse(const std::string &s)
{
    char b[5][RT_XA_VALUE_SIZE + 16];
    memset(b, 0x5A, sizeof b);
    Parsed p;
    p.rc = rt_xa_parse_open_string(s.c_str(), b[0], b[1], b[2], b[3], b[4], &p.found);
    for (auto &row : b)
        for (size_t i = RT_XA_VALUE_SIZE; i < sizeof row; i++) EXPECT_EQ(row[i], 0x5A) << "written past the buffer";
    p.db = b[0];
    p.server = b[1];
    p.con = b[2];
    p.user = b[3];
    p.passwd = b[4];
    return p;
}

TEST(XaOpenString, Items)
{
    struct Case {
        std::string in;
        int32_t rc;
        const char *db, *server, *con, *user, *passwd;
        int32_t found;
    };
    const Case cases[] = {
        {"DB=inventory@srv1;USER=me;PASSWD=pw", 0, "inventory", "@srv1", "", "me", "pw", 1},
        {"inventory", 0, "inventory", "", "", "", "", 0},
        {"inventory@srv1", 0, "inventory", "@srv1", "", "", "", 1},
        {"DB=inventory@;USER=me", XAER_RMERR, "", "", "", "", "", 0},
        {"DB=inventory@", XAER_RMERR, "", "", "", "", "", 0},
        {"DB=inventory@  ;", XAER_RMERR, "", "", "", "", "", 0},
        {"CON=tm1;RM=srv2", 0, "", "@srv2", "tm1", "", "", 1},
        {"PASSWD=pw", 0, "", "", "", "", "pw", 1},
        {"  DB=xatest ;  USER=me ;\tPASSWD=pw  ", 0, "xatest", "", "", "me", "pw", 1},
        {"junk;DB=a", 0, "a", "", "", "", "", 1},
        {"", 0, "", "", "", "", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        Parsed p = parse(c.in);
        EXPECT_EQ(p.rc, c.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(p.db, c.db);
        EXPECT_EQ(p.server, c.server);
        EXPECT_EQ(p.con, c.con);
        EXPECT_EQ(p.user, c.user);
        EXPECT_EQ(p.passwd, c.passwd);
        EXPECT_EQ(p.found, c.found);
    }
}

TEST(XaOpenString, At256CharactersAndPast)
{
    ASSERT_NE(rt_thread_state(), nullptr);
    /* at most 256 characters read: a longer plain name is cut there */
    Parsed p = parse(std::string(300, 'a'));
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.db, std::string(256, 'a'));
    /* a key past the 256th character is not read */
    p = parse("DB=" + std::string(260, 'd') + ";USER=late");
    EXPECT_EQ(p.db.size(), 253u);
    EXPECT_EQ(p.user, "");

    /* In a single-byte locale two-byte UTF-8 characters count as two. */
    const std::string e = "\xc3\xa9";
    std::string e129;
    for (int i = 0; i < 129; i++) e129 += e;
    p = parse("DB=" + e129);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.db.size(), 253u);
}

TEST(XaOpenString, Utf8ValuesNear256Bytes)
{
    ASSERT_NE(rt_thread_state(), nullptr);
    GlLocale *utf8 = nullptr;
    int32_t flags[RT_CAT_COUNT] = {};
    ASSERT_EQ(rt_locale_create(&utf8, "en_US.utf8", flags), 0);
    rt_locale_handle_t *h = rt_thread_locale();
    GlLocale *saved = h->context;
    h->context = utf8;
    ASSERT_EQ(rt_context_single_byte(utf8), 0);

    const std::string e = "\xc3\xa9";
    std::string e128, e129, e253;
    for (int i = 0; i < 128; i++) e128 += e;
    e129 = e128 + e;
    e253 = e128;
    for (int i = 128; i < 253; i++) e253 += e;
    Parsed p = parse("DB=" + e128);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.db, e128) << "256 bytes fit";
    p = parse("DB=" + e129);
    EXPECT_EQ(p.rc, XAER_INVAL) << "258 bytes do not";
    p = parse("USER=" + e253);
    EXPECT_EQ(p.rc, XAER_INVAL);
    std::string e127 = e128.substr(2);
    p = parse("DB=x;PASSWD=" + e127 + "\xc3");
    EXPECT_EQ(p.rc, 0) << "a cut character counts as one byte";
    EXPECT_EQ(p.passwd, e127 + "\xc3");

    h->context = saved;
    gl_lc_unload(utf8);
}

} // namespace
