/*
** The statement registry over a real connection to a scripted loopback
** server: lookup by name and kind with the move to the front, the XA branch
** copies, text pieces, the release on the wire (bytes written by hand from
** the message table), statements freed by a reply that gives the
** connection up, pairs sharing one described state, statement images and
** the freeing of everything at DISCONNECT (the leak checker).
*/
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sqlclient/core/rt_names.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_reply.h"

namespace
{

using namespace sqlitest;

const std::string END = s16(12);

std::string error_reply(int code, const std::string &text)
{
    return s16(13) + s16(code) + s16(0) + s16(0) + counted(text);
}

class Registry : public SqliCurrent
{
  protected:
    void TearDown() override
    {
        rt_optmsg_defer = 0;
        if (state != nullptr && state->connection != nullptr) rt_conn_stmts_drop(state);
        if (state != nullptr) {
            state->xa_assoc = 0;
            state->xa_current = nullptr;
            state->xa_branches = nullptr;
        }
        SqliCurrent::TearDown();
    }

    rt_statement_t *locate(const char *name, int32_t flags) { return rt_stmt_locate_st(1, name, flags, state); }

    /* Names of the list from its head, with the kind of each entry. */
    std::vector<std::string> order()
    {
        std::vector<std::string> v;
        for (rt_stmt_entry_t *e = conn->stmt_list; e != nullptr; e = e->next)
            v.push_back(std::string(e->stmt.stmt_name) + ":" + std::to_string(e->stmt_kind));
        return v;
    }

    static rt_stmt_entry_t *entry(rt_statement_t *stmt)
    {
        return reinterpret_cast<rt_stmt_entry_t *>(reinterpret_cast<char *>(stmt) - offsetof(rt_stmt_entry_t, stmt));
    }

    /* A described state as a describe reply leaves it: column records, name
    ** tables, row buffer and the row map of a SELECT. */
    void describe(rt_statement_t *stmt)
    {
        stmt->stmt_type = 2;
        stmt->stmt_id = 7;
        stmt->stmt_ncols = 2;
        stmt->stmt_coldesc = rt_colrecs_new(nullptr, 2);
        stmt->stmt_colnames = malloc(16);
        stmt->stmt_colnames_cv = malloc(16);
        stmt->stmt_bufsize = 4096;
        stmt->stmt_buf = static_cast<uint8_t *>(malloc(4096));
        stmt->stmt_bufpos = stmt->stmt_buf;
        sqlda *in = static_cast<sqlda *>(calloc(1, sizeof(sqlda) + sizeof(sqlvar)));
        in->sqld = 1;
        in->sqlvarp = reinterpret_cast<sqlvar *>(in + 1);
        in->sqlvarp[0].sqlextname = strdup("udt");
        in->sqlvarp[0].sqlextowner = strdup("owner");
        stmt->stmt_indesc = in;
        rt_stmt_rowmap_t *map = rt_stmt_rowmap(stmt, state);
        ASSERT_NE(map, nullptr);
        map->bits = static_cast<uint8_t *>(calloc(1, 64));
        map->capacity = 512;
    }

    /* A cursor declared on a prepared statement: paired, the cursor taking
    ** the statement's described shape. */
    void pair(rt_statement_t *cursor, rt_statement_t *prepared)
    {
        prepared->stmt_link = cursor;
        prepared->stmt_flags |= RT_STMT_LINKED;
        cursor->stmt_link = prepared;
        rt_stmt_share_desc(cursor, prepared, state->back);
    }
};

/* Lookup flags, kinds and names as a table; each row runs on a fresh list. */
TEST_F(Registry, LookupNames)
{
    const std::string n128(128, 'a'), n129(129, 'a'), n255(255, 'b'), n256(256, 'b');
    struct Case {
        std::string name;
        int32_t flags;
        const char *resolved; /* null: no entry */
    } cases[] = {
        {"Cur1", 0x100, "cur1"},
        {"Cur1   ", 0x100, "cur1"},
        {"Stmt ", 0x102, "stmt"},
        {"Lit", 0x300, "Lit"},
        {"Lit  ", 0x301, "Lit  "},
        {"Lit", 0x302, "Lit"},
        {"Plain", 0, "plain"},
        {"Plain  ", 1, "plain"},
        {"Plain", 2, "plain"},
        {n128, 0, n128.c_str()},
        {n129, 0, nullptr},
        {n255, 0x100, n255.c_str()},
        {n255 + "   ", 0x100, n255.c_str()},
        {n256, 0x100, nullptr},
        {n256, 0x300, nullptr},
        {"1abc", 0, nullptr},
        {"a-b", 1, nullptr},
        {"", 0, nullptr},
        {"   ", 0x100, nullptr},
    };
    for (const Case &c : cases) {
        rt_conn_stmts_drop(state);
        rt_statement_t *h = locate(c.name.c_str(), c.flags);
        if (c.resolved == nullptr) {
            EXPECT_EQ(h, nullptr) << c.name.size() << " " << std::hex << c.flags;
            EXPECT_EQ(conn->stmt_list, nullptr);
            EXPECT_EQ(sqlcode(), 0) << "an invalid name records nothing";
            continue;
        }
        ASSERT_NE(h, nullptr) << c.name << " " << std::hex << c.flags;
        EXPECT_STREQ(h->stmt_name, c.resolved);
        EXPECT_EQ(entry(h)->stmt_kind, c.flags & 0xFF);
        EXPECT_EQ(h->stmt_id, -1);
        EXPECT_EQ(h->stmt_text, nullptr);
        EXPECT_EQ(h->stmt_flags, 0);
        EXPECT_EQ(conn->stmt_list, entry(h));
    }
    EXPECT_EQ(locate(nullptr, 0), nullptr);
}

/* Kinds: what each lookup finds or makes, with the list order after each. */
TEST_F(Registry, KindsAndMoveToFront)
{
    rt_statement_t *c = locate("c", 0x100);
    rt_statement_t *s = locate("s", 0x301);
    rt_statement_t *x = locate("x", 0x302);
    ASSERT_TRUE(c && s && x);
    EXPECT_EQ(order(), (std::vector<std::string>{"x:2", "s:1", "c:0"}));
    EXPECT_EQ(conn->stmt_flags, 0);

    /* Kind 2 finds the kind-0 entry and moves it to the head. */
    c->stmt_flags = RT_STMT_DECLARED | RT_STMT_HAS_STATEMENT;
    EXPECT_EQ(locate("C", 0x102), c);
    EXPECT_EQ(order(), (std::vector<std::string>{"c:0", "x:2", "s:1"}));
    EXPECT_EQ(conn->stmt_flags, RT_STMT_DECLARED | RT_STMT_HAS_STATEMENT);

    /* A kind-0 lookup does not find the kind-2 entry: a second one. */
    rt_statement_t *x0 = locate("x", 0x100);
    EXPECT_NE(x0, x);
    EXPECT_EQ(order(), (std::vector<std::string>{"x:0", "c:0", "x:2", "s:1"}));

    /* The statement from the tail; kind 1 does not find a cursor. */
    EXPECT_EQ(locate("s", 0x301), s);
    EXPECT_EQ(order(), (std::vector<std::string>{"s:1", "x:0", "c:0", "x:2"}));
    rt_statement_t *c1 = locate("c", 0x301);
    EXPECT_NE(c1, c);
    EXPECT_EQ(order(), (std::vector<std::string>{"c:1", "s:1", "x:0", "c:0", "x:2"}));
    /* The head stays where it is. */
    EXPECT_EQ(locate("c", 0x301), c1);
    EXPECT_EQ(order().front(), "c:1");

    /* An entry listed without the registry's name hash is found by name. */
    rt_stmt_entry_t *hand = static_cast<rt_stmt_entry_t *>(calloc(1, sizeof(rt_stmt_entry_t)));
    hand->stmt.stmt_name = strdup("hand");
    hand->stmt.stmt_id = -1;
    hand->next = conn->stmt_list->next;
    conn->stmt_list->next = hand;
    EXPECT_EQ(locate("HAND", 0x100), &hand->stmt);
    EXPECT_EQ(conn->stmt_list, hand);
}

/* DELIMIDENT: unset, names are found whatever their case; set (the
** connection's value), Abc and abc are two entries. */
TEST_F(Registry, Delimident)
{
    rt_statement_t *a = locate("Abc", 0x100);
    EXPECT_EQ(locate("abc", 0x100), a);
    EXPECT_EQ(locate("ABC", 0), a);
    EXPECT_EQ(order().size(), 1u);
    rt_conn_stmts_drop(state);

    conn->delimident = "y";
    rt_statement_t *up = locate("Abc", 0x100);
    rt_statement_t *low = locate("abc", 0x100);
    ASSERT_TRUE(up && low);
    EXPECT_NE(up, low);
    EXPECT_STREQ(up->stmt_name, "Abc");
    EXPECT_EQ(locate("Abc", 0), up) << "checked as a delimited identifier, kept as given";
    EXPECT_NE(locate("a b", 0), nullptr) << "blanks are allowed in delimited names";
    conn->delimident = nullptr;
}

/* A name that PREPARE checked already (RT_LOCATE_CHECKED) finds the entry
** that the lookup checking it again finds, and the one the name as the
** program gave it finds, with and without DELIMIDENT; a delimited name of
** blanks checks to nothing, which is refused either way (checked again, an
** empty name is no identifier). */
TEST_F(Registry, CheckedNameFindsTheSameEntry)
{
    struct Case {
        const char *name;
        const char *delimident;
    };
    const Case cases[] = {
        {"Abc", nullptr}, {"abc  ", nullptr}, {"ABC_1$", nullptr}, {"Abc", "y"},
        {"a b  ", "y"},   {" x", "y"},        {"   ", "y"},
    };
    for (const Case &c : cases) {
        conn->delimident = c.delimident;
        char checked[RT_IDENT_MAX + 1];
        ASSERT_EQ(rt_ident_check(c.name, c.delimident != nullptr, checked), 0) << c.name;
        rt_statement_t *twice = locate(checked, 1);
        rt_statement_t *once = locate(checked, 1 | RT_LOCATE_CHECKED);
        EXPECT_EQ(once, twice) << "[" << c.name << "]";
        EXPECT_EQ(once == nullptr, checked[0] == '\0') << "[" << c.name << "]";
        if (checked[0] != '\0') {
            EXPECT_EQ(locate(c.name, 1), once) << "[" << c.name << "]";
        }
        rt_clear_sqlca(state);
        rt_conn_stmts_drop(state);
    }
    conn->delimident = nullptr;
}

/* A plain lower-case name is taken as it is, without the locale's check and
** downshift: every such name is what the check and the downshift make of
** it (random names of every length up to the limit, with and without
** DELIMIDENT), finds the entry of its upper-case spelling and of itself with
** a trailing blank (its hash, made in the same pass, is theirs), it finds the entry its upper-case spelling finds, and the
** names just outside the form (a capital, a trailing blank, a leading
** digit, a dollar sign, one byte too long, empty) go through the check as
** before. */
TEST_F(Registry, PlainLowerCaseNamesResolveToThemselves)
{
    const char first[] = "abcdefghijklmnopqrstuvwxyz_";
    const char rest[] = "abcdefghijklmnopqrstuvwxyz_0123456789";
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (const char *delim : {static_cast<const char *>(nullptr), "y"}) {
        conn->delimident = delim;
        for (int i = 0; i < 2000; i++) {
            size_t len = 1 + next(RT_IDENT_MAX);
            std::string name(1, first[next(sizeof first - 1)]);
            while (name.size() < len) name += rest[next(sizeof rest - 1)];
            char out[RT_IDENT_MAX + 1];
            ASSERT_EQ(rt_ident_check(name.c_str(), delim != nullptr, out), 0) << name;
            ASSERT_STREQ(out, name.c_str());
            ASSERT_EQ(rt_downshift(out), 0);
            ASSERT_STREQ(out, name.c_str()) << "downshifted";
            if (delim == nullptr && i % 10 == 0) {
                /* the one-pass hash of the plain name is the resolved
                ** spelling's: both find one entry */
                std::string upper = name;
                for (char &c : upper) c = (char)toupper((unsigned char)c);
                rt_statement_t *plain = locate(name.c_str(), 0);
                ASSERT_NE(plain, nullptr) << name;
                ASSERT_EQ(locate(upper.c_str(), 0), plain) << upper;
                if (name.size() < RT_IDENT_MAX) {
                    ASSERT_EQ(locate((name + " ").c_str(), 0), plain) << name;
                }
            }
        }
        rt_conn_stmts_drop(state);
        rt_statement_t *s = locate("ah_sqlcsrp_00001", 0);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->stmt_name, "ah_sqlcsrp_00001");
        EXPECT_EQ(locate("ah_sqlcsrp_00001", 0x100), s);
        EXPECT_EQ(locate("ah_sqlcsrp_00001", 0x100 | 0x200), s);
        EXPECT_EQ(locate("ah_sqlcsrp_00001", RT_LOCATE_CHECKED), s);
        EXPECT_EQ(locate("ah_sqlcsrp_00001  ", 0), s) << "trailing blanks trimmed by the check";
        if (delim == nullptr) {
            EXPECT_EQ(locate("AH_SQLCSRP_00001", 0), s) << "downshifted to the plain name";
        } else {
            EXPECT_NE(locate("AH_SQLCSRP_00001", 0), s) << "kept as given under DELIMIDENT";
        }
        std::string longest(RT_IDENT_MAX, 'x'), longer(RT_IDENT_MAX + 1, 'x');
        EXPECT_NE(locate(longest.c_str(), 0), nullptr);
        EXPECT_EQ(locate(longer.c_str(), 0), nullptr) << "one byte too long";
        EXPECT_EQ(locate("", 0), nullptr);
        EXPECT_EQ(locate("1abc", 0) == nullptr, delim == nullptr) << "a leading digit only when delimited";
        EXPECT_NE(locate("a$b", 0), nullptr);
        rt_clear_sqlca(state);
        rt_conn_stmts_drop(state);
    }
    conn->delimident = nullptr;
}

/* A lost-connection SQLCODE: null, and the sqlca is left as it is. */
TEST_F(Registry, LostConnectionLeavesTheSqlca)
{
    for (int32_t code : {-25587, -25586, -25583, -25582, -25580}) {
        rt_clear_sqlca(state);
        rt_set_sqlcode(code, state->back);
        EXPECT_EQ(locate("c", 0x100), nullptr) << code;
        EXPECT_EQ(sqlcode(), code);
        EXPECT_EQ(conn->stmt_list, nullptr);
    }
    rt_clear_sqlca(state);
    rt_set_sqlcode(-201, state->back);
    EXPECT_NE(locate("c", 0x100), nullptr);
    EXPECT_EQ(sqlcode(), 0) << "another code is cleared";
}

/* Text pieces: the copy, the cut of the last piece's blanks, the compare. */
TEST_F(Registry, TextPieces)
{
    rt_statement_t *s = locate("s", 0x301);
    const char *pieces[] = {"select * ", "from t  ", nullptr};
    ASSERT_EQ(rt_stmt_set_text(pieces, s), 0);
    const char *want[] = {"select * ", "from t", nullptr};
    EXPECT_EQ(rt_strvec_differ(s->stmt_text, want), 0);
    const char *shorter[] = {"select * ", nullptr};
    const char *other[] = {"select * ", "from u", nullptr};
    EXPECT_EQ(rt_strvec_differ(s->stmt_text, shorter), 1);
    EXPECT_EQ(rt_strvec_differ(shorter, s->stmt_text), 1);
    EXPECT_EQ(rt_strvec_differ(s->stmt_text, other), 1);
    EXPECT_EQ(rt_strvec_differ(nullptr, nullptr), 0);
    EXPECT_EQ(rt_strvec_differ(nullptr, want), 1);
    const char *inner[] = {"a  ", "b", nullptr};
    ASSERT_EQ(rt_stmt_set_text(inner, s), 0);
    EXPECT_STREQ(s->stmt_text[0], "a  ") << "only the last piece is cut";
    ASSERT_EQ(rt_stmt_set_text(nullptr, s), 0);
    EXPECT_EQ(s->stmt_text, nullptr);
    rt_strvec_free(nullptr);
}

rt_xid_t xid(int32_t format, const std::string &gtrid, const std::string &bqual)
{
    rt_xid_t x;
    memset(&x, 0, sizeof x);
    x.formatID = format;
    x.gtrid_length = (int32_t)gtrid.size();
    x.bqual_length = (int32_t)bqual.size();
    memcpy(x.data, (gtrid + bqual).data(), std::min<size_t>(128, gtrid.size() + bqual.size()));
    return x;
}

TEST_F(Registry, XidEqual)
{
    const std::string g64(64, 'g'), q64(64, 'q');
    struct Case {
        const char *what;
        rt_xid_t a, b;
        int32_t equal;
    } cases[] = {
        {"two null ids", xid(-1, "", ""), xid(-1, "", ""), 0},
        {"equal", xid(1, "g1", "b1"), xid(1, "g1", "b1"), 1},
        {"formatIDs take no part", xid(1, "g1", "b1"), xid(2, "g1", "b1"), 1},
        {"one null id with equal bytes", xid(-1, "g1", "b1"), xid(1, "g1", "b1"), 1},
        {"gtrid differs", xid(1, "g1", "b1"), xid(1, "g2", "b1"), 0},
        {"bqual differs", xid(1, "g1", "b1"), xid(1, "g1", "b2"), 0},
        {"bqual prefix", xid(1, "g1", "b"), xid(1, "g1", "b1"), 0},
        {"bqual longer", xid(1, "g1", "b1"), xid(1, "g1", "b"), 0},
        {"lengths 0", xid(1, "", ""), xid(1, "", ""), 1},
        {"lengths 64", xid(1, g64, q64), xid(1, g64, q64), 1},
    };
    for (const Case &c : cases) EXPECT_EQ(rt_xid_equal(&c.a, &c.b), c.equal) << c.what;
    rt_xid_t a = xid(1, "g", "q"), b = a;
    for (int32_t bad : {65, -1}) {
        a.gtrid_length = b.gtrid_length = bad;
        EXPECT_EQ(rt_xid_equal(&a, &b), 0) << "gtrid length " << bad;
        a.gtrid_length = b.gtrid_length = 1;
        a.bqual_length = b.bqual_length = bad;
        EXPECT_EQ(rt_xid_equal(&a, &b), 0) << "bqual length " << bad;
        a.bqual_length = b.bqual_length = 1;
    }
    EXPECT_EQ(rt_xid_equal(nullptr, &a), 0);
    EXPECT_EQ(rt_xid_equal(&a, nullptr), 0);
}

/* XA branch copies, with the thread's XA fields set directly. */
TEST_F(Registry, XaBranchCopies)
{
    rt_xid_t x1 = xid(1, "g1", "b1"), x2 = xid(1, "g2", "b1");
    state->xa_assoc = 1;
    state->xa_current = &x1;
    const char *text[] = {"insert into t values (?)", nullptr};

    /* Under the first branch: a new statement gets the branch's id, no
    ** text, and 0x400000 (prepared again before EXECUTE). */
    rt_statement_t *s1 = locate("s", 0x301);
    ASSERT_NE(s1, nullptr);
    ASSERT_NE(entry(s1)->stmt_xid, nullptr);
    EXPECT_EQ(rt_xid_equal(entry(s1)->stmt_xid, &x1), 1);
    EXPECT_EQ(s1->stmt_flags, RT_STMT_XA_COPY);
    ASSERT_EQ(rt_stmt_set_text(text, s1), 0);
    s1->stmt_flags = RT_STMT_PREPARED | RT_STMT_HAS_STATEMENT;
    EXPECT_EQ(locate("s", 0x301), s1) << "the same branch finds it";

    /* The first branch suspended, a second one current: a second entry
    ** with a copy of the first one's text and 0x400000. */
    rt_xa_branch_t suspended;
    memset(&suspended, 0, sizeof suspended);
    suspended.xid = x1;
    state->xa_branches = &suspended;
    state->xa_current = &x2;
    rt_statement_t *s2 = locate("s", 0x301);
    ASSERT_NE(s2, nullptr);
    EXPECT_NE(s2, s1);
    EXPECT_EQ(s2->stmt_flags, RT_STMT_XA_COPY);
    ASSERT_NE(s2->stmt_text, nullptr);
    EXPECT_EQ(rt_strvec_differ(s2->stmt_text, text), 0);
    EXPECT_NE(s2->stmt_text, s1->stmt_text) << "a copy";
    EXPECT_EQ(rt_xid_equal(entry(s2)->stmt_xid, &x2), 1);
    EXPECT_EQ(order(), (std::vector<std::string>{"s:1", "s:1"}));

    /* A cursor lookup ignores the branches; so does a kind-2 lookup. */
    EXPECT_EQ(locate("s", 0x102), s2);

    /* Not suspended: the first branch's entry is the reuse candidate,
    ** returned as it stands (not moved, flags word untouched). */
    state->xa_branches = nullptr;
    rt_xid_t x3 = xid(1, "g3", "b1");
    state->xa_current = &x3;
    rt_statement_t *sx = nullptr;
    rt_stmt_retire_xa_copies("s", state->back);
    EXPECT_TRUE(s2->stmt_flags & RT_STMT_XA_RETIRED);
    EXPECT_FALSE(s1->stmt_flags & RT_STMT_XA_RETIRED) << "not a copy";
    conn->stmt_flags = 0x1234;
    sx = locate("s", 0x301);
    EXPECT_EQ(sx, s1) << "retired copies are never found; the first entry is the candidate";
    EXPECT_EQ(conn->stmt_flags, 0x1234);
    EXPECT_EQ(order().front(), "s:1");
    EXPECT_EQ(conn->stmt_list, entry(s2)) << "the candidate was not moved";

    /* Without a current branch the first matching entry is taken, and
    ** retired copies are still passed over. */
    state->xa_current = nullptr;
    EXPECT_EQ(locate("s", 0x301), s1);
    EXPECT_EQ(conn->stmt_list, entry(s1));

    /* Capability byte 2 with 0x80 or 0x40: the server keeps statements
    ** across branches; no copies. */
    for (uint8_t bit : {0x80, 0x40}) {
        rt_conn_stmts_drop(state);
        conn->caps[2] = bit;
        state->xa_current = &x1;
        rt_statement_t *a = locate("t", 0x301);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->stmt_flags, 0);
        EXPECT_EQ(entry(a)->stmt_xid, nullptr);
        state->xa_current = &x2;
        EXPECT_EQ(locate("t", 0x301), a);
    }
    conn->caps[2] = 0;
}

/* rt_stmt_name_linked: the live entry of a name (not a copy prepared again,
** not retired) decides. */
TEST_F(Registry, NameLinked)
{
    rt_statement_t *s = locate("s", 0x301);
    rt_statement_t *copy = locate("s", 0x302);
    copy->stmt_flags = RT_STMT_XA_REPREPARED;
    EXPECT_EQ(rt_stmt_name_linked(copy, state), 0);
    s->stmt_flags = RT_STMT_LINKED;
    EXPECT_EQ(rt_stmt_name_linked(copy, state), 1);
    copy->stmt_flags = 0;
    EXPECT_EQ(rt_stmt_name_linked(s, state), 0) << "the first entry of the name is live";
    rt_free_kind(malloc(8), 3);
    void *keep = malloc(8);
    rt_free_kind(keep, 6);
    free(keep);
}

/* Release: 4 id, 11, 12 on the wire; the reply's error in the sqlca; the
** statement reset with its flags and text. */
TEST_F(Registry, ReleaseOnTheWire)
{
    rt_statement_t *s = locate("s", 0x301);
    const char *text[] = {"select 1", nullptr};
    ASSERT_EQ(rt_stmt_set_text(text, s), 0);
    s->stmt_id = 0x0102;
    s->stmt_flags = RT_STMT_PREPARED | RT_STMT_HAS_STATEMENT;
    ASSERT_TRUE(peer.send(error_reply(-211, "gone") + END));
    EXPECT_EQ(rt_stmt_release(s, state), -211);
    EXPECT_EQ(client_sent(8), s16(4) + s16(0x0102) + s16(11) + END);
    EXPECT_EQ(sqlcode(), -211);
    EXPECT_EQ(s->stmt_flags, 0);
    EXPECT_EQ(s->stmt_text, nullptr);
    EXPECT_EQ(s->stmt_id, -1);
    EXPECT_STREQ(s->stmt_name, "s") << "the name stays";

    /* OPTMSG with rt_optmsg_defer 1: the request stays in the send buffer
    ** and goes with the next one. */
    rt_clear_sqlca(state);
    conn->optmsg = 1;
    rt_optmsg_defer = 1;
    s->stmt_id = 3;
    EXPECT_EQ(rt_stmt_release(s, state), 0);
    EXPECT_EQ(s->stmt_id, -1);
    EXPECT_EQ(conn->stream->send_cursor - conn->stream->send_start, 6);
    rt_optmsg_defer = 0;
    rt_statement_t *t = locate("t", 0x301);
    t->stmt_id = 4;
    ASSERT_TRUE(peer.send(END));
    EXPECT_EQ(rt_stmt_release(t, state), 0);
    EXPECT_EQ(client_sent(14), s16(4) + s16(3) + s16(11) + s16(4) + s16(4) + s16(11) + END);
    conn->optmsg = 0;

    /* A paired or collection statement sends nothing. */
    rt_statement_t *c = locate("c", 0x100);
    rt_statement_t *p = locate("p", 0x301);
    pair(c, p);
    c->stmt_coll = 0;
    EXPECT_EQ(rt_stmt_release(c, state), 0);
    EXPECT_EQ(c->stmt_link, nullptr);
    EXPECT_EQ(p->stmt_link, nullptr);
    EXPECT_FALSE(p->stmt_flags & RT_STMT_LINKED);
    p->stmt_coll = 1;
    p->stmt_id = 9;
    EXPECT_EQ(rt_stmt_release(p, state), 0);
    EXPECT_EQ(p->stmt_id, -1);
    p->stmt_coll = 0;
    /* Nothing more reached the peer: the next request's bytes come next. */
    ASSERT_TRUE(peer.send(END));
    t->stmt_id = 5;
    EXPECT_EQ(rt_stmt_release(t, state), 0);
    EXPECT_EQ(client_sent(8), s16(4) + s16(5) + s16(11) + END);
}

/* A release whose reply gives the connection up (an unknown code, or the
** server closing): the connection and its statements are freed, and
** nothing touches them afterwards (the address checker watches). */
TEST_F(Registry, ReleaseWhoseReplyDropsTheConnection)
{
    for (int round = 0; round < 2; round++) {
        if (round > 0) { ASSERT_NO_FATAL_FAILURE(reopen(state)); }
        else { register_conn(); }
        rt_clear_sqlca(state);
        rt_statement_t *s = locate("s", 0x301);
        rt_statement_t *c = locate("c", 0x100);
        ASSERT_TRUE(s && c);
        s->stmt_id = 1;
        describe(c);
        s->stmt_view = nullptr;
        ASSERT_NE(rt_stmt_image_get(s), nullptr);
        if (round == 0) { ASSERT_TRUE(peer.send(s16(77))); }
        else { ASSERT_TRUE(peer.send_and_end("")); }
        int32_t rc = rt_stmt_release(s, state);
        EXPECT_LT(rc, 0) << round;
        EXPECT_EQ(state->connection, nullptr) << round;
        if (round == 0) {
            EXPECT_EQ(rc, -408);
        }
        EXPECT_TRUE(state->flags & RT_SF_IMAGE_RELEASED) << "the image went with its statement";
        int32_t exists = 1;
        EXPECT_EQ(rt_stmt_image_count(&exists), 0);
        EXPECT_EQ(exists, 0);
        state->flags &= (uint16_t)~RT_SF_IMAGE_RELEASED;
    }
}

/* Pairs: reset and unlink of either side, in both orders, after the share;
** every buffer freed exactly once (address and leak checkers). */
TEST_F(Registry, PairsShareOneDescribedState)
{
    for (int which = 0; which < 4; which++) {
        rt_conn_stmts_drop(state);
        rt_statement_t *p = locate("p", 0x301);
        rt_statement_t *u = locate("u", 0x100);
        ASSERT_NO_FATAL_FAILURE(describe(p));
        /* The cursor had an older description of its own: freed by the share. */
        u->stmt_colnames = malloc(8);
        u->stmt_buf = static_cast<uint8_t *>(malloc(8));
        pair(u, p);
        EXPECT_EQ(u->stmt_coldesc, p->stmt_coldesc);
        EXPECT_EQ(u->stmt_buf, p->stmt_buf);
        EXPECT_EQ(u->stmt_colnames_cv, p->stmt_colnames_cv);
        EXPECT_EQ(u->stmt_type, 2);
        EXPECT_EQ(u->stmt_id, 7);
        EXPECT_EQ(rt_stmt_rowmap(u, state)->bits, rt_stmt_rowmap(p, state)->bits);
        EXPECT_EQ(rt_stmt_rowmap(u, state)->capacity, 512);
        EXPECT_EQ(u->stmt_indesc, nullptr) << "the input description is not shared";

        rt_statement_t *first = (which & 1) ? p : u;
        rt_statement_t *second = (which & 1) ? u : p;
        void *coldesc = p->stmt_coldesc;
        if (which < 2) {
            rt_stmt_reset(first, state);
            EXPECT_EQ(first->stmt_coldesc, nullptr);
            EXPECT_EQ(first->stmt_link, nullptr);
            EXPECT_EQ(second->stmt_link, nullptr) << "the pairing is dissolved";
            EXPECT_FALSE(p->stmt_flags & RT_STMT_LINKED);
            EXPECT_EQ(second->stmt_coldesc, coldesc) << "the other side keeps the described state";
            memset(second->stmt_buf, 0x5A, 4096);
            rt_stmt_reset(second, state);
            EXPECT_EQ(second->stmt_buf, nullptr);
        } else {
            rt_statement_t *h = first;
            rt_stmt_unlink(&h, state);
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(conn->stmt_flags, RT_STMT_UNLINKED_MARK);
            EXPECT_EQ(second->stmt_link, nullptr);
            EXPECT_EQ(second->stmt_coldesc, coldesc);
            memset(second->stmt_buf, 0x5A, 4096);
            EXPECT_EQ(rt_stmt_rowmap(second, state)->bits[0], 0);
            h = second;
            rt_stmt_unlink(&h, state);
            EXPECT_EQ(conn->stmt_list, nullptr);
        }
    }
}

/* The prepared statement of an unlinked cursor keeps its described state,
** also after the cursor was freed by the server (local auto-free). */
TEST_F(Registry, AutofreeLocalUnlinksBoth)
{
    rt_statement_t *p = locate("p", 0x301);
    rt_statement_t *u = locate("u", 0x100);
    ASSERT_NO_FATAL_FAILURE(describe(p));
    pair(u, p);
    u->stmt_valdesc = rt_coldesc_alloc(nullptr, 0, 2);
    u->stmt_nvaldesc = 2;
    static_cast<sqlvar *>(u->stmt_valdesc)[1].sqlextname = strdup("n");
    rt_cursor_autofree_local(state, u);
    EXPECT_EQ(conn->stmt_list, nullptr);
}

/* A statement with a 40,000-byte buffer and flags an image cannot hold
** goes through ten calls by image unchanged. */
TEST_F(Registry, ImagesDoNotOverwriteTheirStatement)
{
    rt_statement_t *s = locate("s", 0x301);
    s->stmt_bufsize = 40000;
    s->stmt_rows = 70000;
    s->stmt_flags = RT_STMT_XA_COPY | RT_STMT_OUTPUT_LIST | RT_STMT_PREPARED | RT_STMT_HAS_STATEMENT;
    rt_stmt_image_t *image = rt_stmt_image_get(s);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->bufsize, -25536);
    EXPECT_EQ(image->rows, 4464);
    EXPECT_EQ(image->flags_low, RT_STMT_HAS_STATEMENT);
    EXPECT_EQ(image->flags_high, RT_IMAGE_HIGH_PREPARED);
    EXPECT_EQ(rt_stmt_image_lookup(image), s);
    EXPECT_EQ(rt_stmt_image_get(s), image) << "made once";
    for (int i = 0; i < 10; i++) {
        int32_t allocated = -1;
        rt_statement_t *w = rt_stmt_for_image(image, &allocated, state);
        ASSERT_EQ(w, s);
        EXPECT_EQ(allocated, 0);
        w->stmt_rows--;
        EXPECT_EQ(rt_stmt_image_sync(image, w, allocated, state) & RT_SF_IMAGE_RELEASED, 0);
    }
    EXPECT_EQ(s->stmt_bufsize, 40000);
    EXPECT_EQ(s->stmt_rows, 69990);
    EXPECT_EQ(s->stmt_flags, RT_STMT_XA_COPY | RT_STMT_OUTPUT_LIST | RT_STMT_PREPARED | RT_STMT_HAS_STATEMENT);
    EXPECT_EQ(image->rows, (int16_t)69990) << "the image mirrors the statement";

    /* The statement freed during a call by image: the image went with it,
    ** the sync writes nothing into it (the address checker watches) and
    ** the mark is clear afterwards. */
    int32_t allocated = -1;
    rt_statement_t *w = rt_stmt_for_image(image, &allocated, state);
    rt_statement_t *called = w;
    rt_stmt_unlink(&w, state);
    EXPECT_TRUE(state->flags & RT_SF_IMAGE_RELEASED);
    EXPECT_EQ(rt_stmt_image_lookup(image), nullptr);
    int32_t rc = rt_stmt_image_sync(image, called, allocated, state);
    EXPECT_EQ(rc & RT_SF_IMAGE_RELEASED, 0);
    EXPECT_EQ(state->flags & RT_SF_IMAGE_RELEASED, 0);
    int32_t exists = 1;
    EXPECT_EQ(rt_stmt_image_count(&exists), 0);
    EXPECT_EQ(exists, 0) << "the table went with the last image";

    /* An image that is not registered gets a temporary statement. */
    rt_stmt_image_t own;
    memset(&own, 0, sizeof own);
    own.id = 12;
    own.bufsize = -1;
    own.flags_low = RT_STMT_OPEN;
    own.flags_high = RT_IMAGE_HIGH_SERVER_CLOSED | RT_IMAGE_HIGH_DEFERRED;
    w = rt_stmt_for_image(&own, &allocated, state);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(allocated, 1);
    EXPECT_EQ(w->stmt_id, 12);
    EXPECT_EQ(w->stmt_bufsize, -1);
    EXPECT_EQ(w->stmt_flags, RT_STMT_OPEN | RT_STMT_SERVER_CLOSED | RT_STMT_DEFERRED_PREPARE);
    w->stmt_id = 13;
    rt_stmt_image_sync(&own, w, allocated, state);
    EXPECT_EQ(own.id, 13);
}

/* DISCONNECT of a connection with statements of every kind, pairs, images,
** XA copies, texts and runtime-owned lists: everything is freed (the leak
** checker sees nothing left). */
TEST_F(Registry, DisconnectFreesEverything)
{
    register_conn();
    rt_xid_t x1 = xid(1, "g", "b");
    state->xa_current = &x1;
    rt_statement_t *p = locate("p", 0x301);
    rt_statement_t *u = locate("u", 0x100);
    rt_statement_t *e = locate("e", 0x302);
    ASSERT_TRUE(p && u && e);
    const char *text[] = {"select a from t", nullptr};
    ASSERT_EQ(rt_stmt_set_text(text, p), 0);
    ASSERT_EQ(rt_stmt_set_text(text, u), 0);
    ASSERT_NO_FATAL_FAILURE(describe(p));
    pair(u, p);
    ASSERT_NO_FATAL_FAILURE(describe(e));
    ASSERT_NE(rt_stmt_image_get(e), nullptr);
    ASSERT_NE(rt_stmt_image_get(u), nullptr);
    sqlvar_short shorts[2];
    memset(shorts, 0, sizeof shorts);
    sqlvar *in = sqlvar_array_widen(shorts, 2, 1, state);
    ASSERT_NE(in, nullptr);
    in[0].sqlvflags |= RT_SQLVAR_KEPT;
    u->stmt_inlist = in;
    u->stmt_nin = 2;
    sqlvar_array_release(in, 1, state);
    EXPECT_EQ(state->cached_desc[0], nullptr);
    e->stmt_putlens = static_cast<int32_t *>(calloc(8, sizeof(int32_t)));
    e->stmt_valdesc = rt_coldesc_alloc(nullptr, 0, 1);
    e->stmt_nvaldesc = 1;
    static_cast<sqlvar *>(e->stmt_valdesc)[0].sqlextowner = strdup("o");
    e->stmt_open_values = malloc(4);

    EXPECT_EQ(rt_disconnect_current_st(state), 0);
    EXPECT_EQ(state->connection, nullptr);
    int32_t exists = 1;
    EXPECT_EQ(rt_stmt_image_count(&exists), 0);
    EXPECT_EQ(exists, 0);
    state->flags &= (uint16_t)~RT_SF_IMAGE_RELEASED;
}

} // namespace
