/*
** The table-level restore's work tables against the test server: their
** creation (RAW or not, only what is missing, two processes at once), the
** statements prepared per pooled connection, the piece and request
** operations proved by the rows left in dizazevo's file, a failing FETCH
** that must not look like a row, the dictionary lookups and mvu_rsc. Every
** statement text is compared byte for byte with the server's statement
** log.
*/
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"
#include "kesprit/morvist/tablerestore/mvu_tracking.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/core/rt_env.h"

namespace
{

using namespace mvusql;

const std::string P = "dizazevo@trv_e2:";

/* A text as the statement log shows it: the runtime sends it without its
** trailing blanks; the log writes '\\', newline and tab escaped. */
std::string L(const std::string &text)
{
    size_t end = text.find_last_not_of(' ');
    std::string t = end == std::string::npos ? std::string() : text.substr(0, end + 1), out;
    for (char c : t) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}
std::vector<std::string> L(const std::vector<std::string> &texts)
{
    std::vector<std::string> out;
    for (auto &t : texts) out.push_back(L(t));
    return out;
}

/* The texts as the work tables' statements are written, with the prefix. */
std::string probe_text(const std::string &table, char q = '"')
{
    return "SELECT count(*) FROM " + P + "systables WHERE tabname = " + q + table + q + " ";
}
std::string create_tuple(const char *raw)
{
    return std::string("CREATE ") + raw +
           " TABLE mvu_tuple(         at_ptnum    INTEGER,         at_rowid    INTEGER,         at_chnum    INTEGER, "
           "        at_pgnum    INTEGER,         at_flags    INTEGER,         at_versn    SMALLINT,         at_state  "
           "  SMALLINT,         at_tuple    BYTE IN TABLE)     ";
}
std::string create_request(const char *raw)
{
    return std::string("CREATE ") + raw +
           " TABLE mvu_request ( \tar_smptnum\tINTEGER,\tar_smrowid\tINTEGER,\tar_smchnum\tINTEGER,\tar_smpgnum\tINTEGER,"
           "\tar_smflags\tSMALLINT,\tar_rqptnum\tINTEGER,\tar_rqrowid\tINTEGER)    ";
}
std::string create_dict(const char *raw, const std::string &name)
{
    return std::string("CREATE ") + raw + " TABLE \"vizururi\"." + name +
           "(         dict_partnum            INTEGER,         dict_version            INTEGER,         dict_dbsnum    "
           "         INTEGER,         dict_create_timestamp   INTEGER,         dict_create_loguniqid   INTEGER,        "
           " dict_create_logpos      INTEGER,         dict_drop_timestamp     INTEGER,         dict_drop_loguniqid     "
           "INTEGER,         dict_drop_logpos        INTEGER,         dict_dictionary         BYTE IN TABLE)   ";
}
const std::string kCreateRsc = "CREATE TABLE mvu_rsc ( \n\t rsc_partnum      int, \n\t rsc_coloffset    int, \n\t "
                               "rsc_table        char(129) DEFAULT NULL, \n\t rsc_rowid        int DEFAULT 0 \n\t)    "
                               "LOCK MODE ROW";
const std::string kIndexes[4] = {
    "CREATE UNIQUE INDEX mvu_tuple_idx_01 ON mvu_tuple (at_rowid, at_ptnum)    ",
    "CREATE UNIQUE INDEX mvu_request_idx_01 ON mvu_request ( ar_rqrowid , ar_rqptnum , ar_smrowid )",
    "CREATE INDEX mvu_request_idx_02 ON mvu_request ( ar_smrowid , ar_smptnum )",
    "CREATE UNIQUE INDEX mvu_rsc_idx ON mvu_rsc ( rsc_partnum , rsc_coloffset )",
};
std::vector<std::string> prepared_texts()
{
    const std::string t = P + "mvu_tuple", r = P + "mvu_request";
    return {
        "INSERT INTO " + t + " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        "SELECT at_ptnum, at_rowid, at_chnum, at_pgnum,        at_flags, at_versn, at_state, at_tuple  FROM " + t +
            "  WHERE at_ptnum = ? AND at_rowid = ? ",
        "UPDATE " + t + " SET at_tuple = ? , at_state = ?  WHERE at_ptnum = ? AND at_rowid = ? ",
        "DELETE FROM " + t + "  WHERE at_ptnum = ? AND at_rowid = ?",
        "INSERT INTO " + r + " VALUES (?, ?, ?, ?, ?, ?, ?)",
        "SELECT ar_smptnum, ar_smrowid, ar_smchnum,     ar_smpgnum, ar_smflags, ar_rqptnum, ar_rqrowid  FROM " + r +
            "  WHERE ar_rqptnum = ? AND ar_rqrowid = ? ",
        "SELECT ar_smptnum, ar_smrowid, ar_smchnum,    ar_smpgnum,  ar_smflags, ar_rqptnum, ar_rqrowid  FROM " + r +
            "  WHERE ar_smptnum = ? AND ar_smrowid = ? ",
        "UPDATE " + r + "  SET ar_smptnum = ? , ar_smrowid = ? , ar_smflags = ?  WHERE ar_rqptnum = ? AND ar_rqrowid = ? ",
        "UPDATE " + r +
            "  SET ar_smptnum = ? , ar_smrowid = ? , ar_smchnum = ?,   ar_smpgnum = ? , ar_smflags = ?  WHERE "
            "ar_smptnum = ? AND ar_smrowid = ?",
        "DELETE FROM " + r + " WHERE ar_rqptnum = ? AND ar_rqrowid = ?",
        "SELECT {+AVOID_FULL(" + r + "), AVOID_FULL(" + t +
            ")} r.ar_smptnum , r.ar_smrowid , r.ar_smchnum , r.ar_smpgnum , r.ar_smflags , r.ar_rqptnum , r.ar_rqrowid  "
            " , t.at_ptnum , t.at_rowid , t.at_chnum , t.at_pgnum , t.at_flags , t.at_versn , t.at_state  , t.at_tuple "
            "FROM " + r + " r , " + t +
            " t WHERE r.ar_rqptnum = t.at_ptnum AND r.ar_rqrowid = t.at_rowid AND r.ar_smptnum = ? AND r.ar_smrowid = ? "
            "AND r.ar_smflags = ? ",
        "SELECT {+AVOID_FULL(" + r + "), AVOID_FULL(" + t +
            ")} r.ar_smptnum , r.ar_smrowid , r.ar_smchnum , r.ar_smpgnum , r.ar_smflags , r.ar_rqptnum , r.ar_rqrowid  "
            " , t.at_ptnum , t.at_rowid , t.at_chnum , t.at_pgnum , t.at_flags , t.at_versn , t.at_state , t.at_tuple "
            "FROM " + r + " r , " + t +
            " t WHERE r.ar_smptnum = t.at_ptnum AND r.ar_smrowid = t.at_rowid AND r.ar_rqptnum = ? AND r.ar_rqrowid = ? "
            "AND r.ar_smflags = ? ",
    };
}

class Cache : public MvuSql
{
  public:
    bool sentL(const std::string &text) { return sent(L(text)); }
    void SetUp() override
    {
        MvuSql::SetUp();
        if (HasFatalFailure()) return;
        mvu_sqlcache_reset();
        arc_flags &= ~ARC_F_LOGICAL;
    }
    void TearDown() override
    {
        arc_flags &= ~ARC_F_LOGICAL;
        MvuSql::TearDown();
    }
    std::string dict() { return mvu_comp_dict_table_name() != nullptr ? mvu_comp_dict_table_name() : ""; }
    /* The statements logged from index n on. */
    std::vector<std::string> since(size_t n)
    {
        auto all = statements();
        return std::vector<std::string>(all.begin() + (long)std::min(n, all.size()), all.end());
    }
    /* The set-up without a handle as its callers run it (the name
    ** interface's and the log driver's): with the work connection current,
    ** since the probes run on the current connection. Only the first prefix
    ** lookup of a process connects by itself; after an earlier case of the
    ** same process nothing else would make a connection current. */
    int setup_without_handle()
    {
        if (mvu_admin_set_connection() != 0) return -1;
        return MVU_SQLSetupCache(nullptr);
    }
    /* Sets the cache up with a handle on a database without logging. */
    void ready(Handle &h)
    {
        ASSERT_EQ(MVU_SQLGetConnection(h.p()), 0);
        ASSERT_EQ(MVU_SQLSetupCache(h.p()), 0) << log() << testing::PrintToString(statements());
    }
    std::string tuples()
    {
        return rows("dizazevo", "select at_ptnum || ',' || at_rowid || ',' || at_chnum || ',' || at_pgnum || ',' || "
                                "at_flags || ',' || at_versn || ',' || at_state || ',' || hex(at_tuple) from mvu_tuple "
                                "order by at_ptnum, at_rowid");
    }
    std::string requests()
    {
        return rows("dizazevo", "select ar_smptnum || ',' || ar_smrowid || ',' || ar_smchnum || ',' || ar_smpgnum || "
                                "',' || ar_smflags || ',' || ar_rqptnum || ',' || ar_rqrowid from mvu_request order by "
                                "ar_smptnum, ar_smrowid");
    }
};

mvu_tuple_t piece(uint32_t ptnum, uint32_t rowid, uint16_t flags, const char *bytes, uint16_t state = 0x10)
{
    mvu_tuple_t t;
    memset(&t, 0, sizeof t);
    t.ptnum = ptnum;
    t.rowid = rowid;
    t.chunk = 3;
    t.page = 77;
    t.flags = flags;
    t.version = 2;
    t.state = state;
    t.data = reinterpret_cast<uint8_t *>(const_cast<char *>(bytes));
    t.length = (int32_t)strlen(bytes);
    return t;
}

mvu_request_t request(uint32_t smpt, uint32_t smrow, int16_t kind, uint32_t rqpt, uint32_t rqrow)
{
    return mvu_request_t{smpt, smrow, 3, 77, kind, rqpt, rqrow};
}

/* Field by field: the padding after sm_flags is no part of a request. */
bool same_request(const mvu_request_t &a, const mvu_request_t &b)
{
    return a.sm_ptnum == b.sm_ptnum && a.sm_rowid == b.sm_rowid && a.sm_chunk == b.sm_chunk &&
           a.sm_page == b.sm_page && a.sm_flags == b.sm_flags && a.rq_ptnum == b.rq_ptnum && a.rq_rowid == b.rq_rowid;
}

std::string bytes_of(const mvu_tuple_t &t) { return std::string(reinterpret_cast<const char *>(t.data), (size_t)t.length); }

/* ---- piece kinds ---- */

TEST(PieceKind, ByPageType)
{
    const struct {
        uint16_t flags;
        int kind;
    } cases[] = {{0x0001, 1}, {0x0009, 1}, {0x000B, 2}, {0x0002, -1}, {0x0008, -1}, {0x0101, -1},
                 {0x2001, 1}, {0x400B, 2}, {0x1001, -1}, {0x0000, -1}};
    for (const auto &c : cases) EXPECT_EQ(mvu_piece_kind(c.flags), c.kind) << std::hex << c.flags;
}

/* ---- creation ---- */

/* A fresh work database: four probes, the four tables (three RAW), the
** four indexes, then the twelve statements prepared for the handle's
** pooled connection (no logging: on the admin connection). */
TEST_F(Cache, CreatesEveryTableAndPreparesTheStatements)
{
    ASSERT_TRUE(MVU_SQLWorkTablesRaw()) << "the fixture's reset switches RAW back on";
    create_db("plain", "");
    size_t n0 = statement_count();
    Handle h(1, "plain");
    ASSERT_NO_FATAL_FAILURE(ready(h));
    std::string d = dict();
    ASSERT_EQ(d.rfind("comp_dict_", 0), 0u) << d;
    std::vector<std::string> expect = {probe_text("mvu_tuple"), probe_text("mvu_request"), probe_text(d),
                                       probe_text("mvu_rsc"),   create_tuple("RAW"),       create_request("RAW"),
                                       create_dict("RAW", d),   kCreateRsc};
    for (auto &i : kIndexes) expect.push_back(i);
    for (auto &p : prepared_texts()) expect.push_back(p);
    std::vector<std::string> got;
    for (auto &s : since(n0))
        if (s.rfind("SET CONNECTION", 0) != 0 && s.rfind("set ", 0) != 0 && s.rfind("SET ", 0) != 0 &&
            s.rfind("CONNECT", 0) != 0)
            got.push_back(s);
    EXPECT_EQ(got, L(expect));
    EXPECT_EQ(mvu_sqlcache_created(), 1);
    EXPECT_EQ(rows("dizazevo", "select tabname || ':' || tl_kind from systables where tabname in ('mvu_tuple', "
                               "'mvu_request', 'mvu_rsc', '" + d + "') order by tabname"),
              d + ":RAW,mvu_request:RAW,mvu_rsc:STANDARD,mvu_tuple:RAW");
    EXPECT_EQ(rows("dizazevo", "select owner from systables where tabname = '" + d + "'"), "vizururi");
    EXPECT_TRUE(h->ah_conn->flags & MVU_CONN_PREPARED);
}

/* MVU_NORAW: a single blank where RAW stands; mvu_rsc is as before. */
TEST_F(Cache, RawSwitchedOff)
{
    auto r = trvtest::run_in_child([&] {
        trvtest::EnvVar v("MVU_NORAW", "1");
        MVU_SQLInit();
        mvu_sqlcache_reset();
        if (setup_without_handle() != 0) return 1;
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.out << log();
    auto all = statements();
    std::string d;
    for (auto &s : all)
        if (s.rfind("CREATE   TABLE \"vizururi\".", 0) == 0) d = s.substr(26, s.find('(') - 26);
    EXPECT_TRUE(sentL(create_tuple(" "))) << testing::PrintToString(all);
    EXPECT_TRUE(sentL(create_request(" ")));
    EXPECT_TRUE(sentL(create_dict(" ", d))) << d;
    EXPECT_TRUE(sentL(kCreateRsc));
    EXPECT_EQ(rows("dizazevo", "select count(*) from systables where tl_kind = 'RAW'"), "0");
}

/* Only mvu_tuple is there (a set-up cut short): the three others are made;
** a second set-up in a new process probes and creates nothing. */
TEST_F(Cache, CreatesOnlyWhatIsMissing)
{
    rt_connect(0, RT_CONNECT_NAMED, (std::string("dizazevo@") + kServer).c_str(), "own", nullptr, 0);
    ASSERT_EQ(sqlcode(), 0);
    ASSERT_NO_FATAL_FAILURE(exec(create_tuple(" ")));
    rt_disconnect(RT_DISC_NAMED, "own", 0, 0);
    size_t n0 = statement_count();
    ASSERT_EQ(setup_without_handle(), 0) << log();
    size_t creates = 0;
    for (auto &s : since(n0))
        if (s.rfind("CREATE", 0) == 0) creates++;
    EXPECT_FALSE(sentL(create_tuple("RAW")));
    EXPECT_EQ(creates, 7u); /* three tables, four indexes */
    EXPECT_EQ(rows("dizazevo", "select count(*) from systables where tabname in ('mvu_request', 'mvu_rsc', '" +
                                   dict() + "')"),
              "3");
    mvu_sqlcache_reset();
    size_t n1 = statement_count();
    ASSERT_EQ(setup_without_handle(), 0);
    for (auto &s : since(n1)) EXPECT_NE(s.rfind("CREATE", 0), 0u) << s;
    EXPECT_EQ(mvu_sqlcache_created(), 1);
}

/* A table or index another process made between the probe and the
** CREATE (-310, -316) counts as made; any other failure stops the set-up. */
TEST_F(Cache, ExistsAnswersCountAsMade)
{
    /* the copy table made by "another process" after the probe (its
    ** CREATE answered -310 by the fault switch) and the name mvu_rsc_idx
    ** already taken (-316) */
    rt_connect(0, RT_CONNECT_NAMED, (std::string("dizazevo@") + kServer).c_str(), "own", nullptr, 0);
    ASSERT_NO_FATAL_FAILURE(exec("create unique index mvu_rsc_idx on t (a)"));
    rt_disconnect(RT_DISC_NAMED, "own", 0, 0);
    set_faults("\"TABLE \"\"vizururi\"\"\" -310\n");
    ASSERT_EQ(setup_without_handle(), 0) << log();
    EXPECT_TRUE(sentL(create_dict("RAW", dict())));
    EXPECT_TRUE(sentL(kIndexes[3]));
    EXPECT_EQ(rows("dizazevo", "select count(*) from systables where tabname = '" + dict() + "'"), "0");
    EXPECT_EQ(mvu_sqlcache_created(), 1);
    EXPECT_EQ(count_in_log("failed"), 0u) << log();
    mvu_sqlcache_reset();
    ASSERT_EQ(mvu_admin_set_connection(), 0);
    ASSERT_EQ(MVU_SQLCleanupCache(), 0);
    set_faults("\"TABLE mvu_request (\" -312\n");
    EXPECT_EQ(setup_without_handle(), -1);
    EXPECT_EQ(mvu_sqlcache_created(), 0);
    EXPECT_EQ(count_in_log("-312"), 1u) << log();
    /* the next call completes what is missing */
    ASSERT_EQ(setup_without_handle(), 0) << log();
    EXPECT_EQ(rows("dizazevo", "select count(*) from systables where tabname in ('mvu_tuple', 'mvu_request', "
                               "'mvu_rsc')"),
              "3");
}

/* Two processes set up at once: both succeed whichever creates first. */
TEST_F(Cache, TwoProcessesAtOnce)
{
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t kids[2];
    for (pid_t &k : kids) {
        k = fork();
        ASSERT_GE(k, 0);
        if (k == 0) {
            close(go[1]);
            char c;
            (void)!read(go[0], &c, 1);
            mvu_sqlcache_reset();
            _exit(setup_without_handle() == 0 ? 0 : 1);
        }
    }
    close(go[0]);
    close(go[1]);
    for (pid_t k : kids) {
        int st = 0;
        ASSERT_EQ(waitpid(k, &st, 0), k);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << log();
    }
    EXPECT_EQ(rows("dizazevo", "select count(*) from systables where tabname in ('mvu_tuple', 'mvu_request', "
                               "'mvu_rsc')"),
              "3");
    EXPECT_EQ(rows("dizazevo", "select count(*) from sysindexes where idxname like 'mvu_%'"), "4");
}

/* The statements are prepared once per pooled connection: a second
** handle of the same database prepares nothing, one of another database
** prepares them again. */
TEST_F(Cache, PreparedOncePerPooledConnection)
{
    create_db("one", "with log");
    create_db("two", "with log");
    Handle a(1, "one"), b(2, "one"), c(3, "two");
    ASSERT_NO_FATAL_FAILURE(ready(a));
    size_t n0 = statement_count();
    ASSERT_EQ(MVU_SQLGetConnection(b.p()), 0);
    ASSERT_EQ(a->ah_conn, b->ah_conn);
    ASSERT_EQ(MVU_SQLSetupCache(b.p()), 0);
    EXPECT_EQ(statement_count(), n0);
    ASSERT_EQ(MVU_SQLGetConnection(c.p()), 0);
    ASSERT_EQ(MVU_SQLSetupCache(c.p()), 0);
    std::vector<std::string> got;
    for (auto &s : since(n0))
        if (s.rfind("SET CONNECTION", 0) != 0 && s.rfind("set ", 0) != 0 && s.rfind("SET ", 0) != 0 &&
            s.rfind("BEGIN", 0) != 0 && s.rfind("begin", 0) != 0 && s.rfind("CONNECT", 0) != 0)
            got.push_back(s);
    EXPECT_EQ(got, L(prepared_texts()));
}

/* Two databases without logging: both connections' statements go to the
** admin connection, the second time over the first ones with a query's
** cursor still open; both handles' pieces then reach mvu_tuple. */
TEST_F(Cache, PreparedAgainOnTheAdminConnection)
{
    create_db("u1", "");
    create_db("u2", "");
    Handle a(1, "u1"), b(2, "u2");
    ASSERT_NO_FATAL_FAILURE(ready(a));
    mvu_tuple_t t = piece(1, 1, 1, "one");
    ASSERT_EQ(MVU_SQLInsertTuple(&t), 0);
    int found = 0;
    mvu_tuple_t q = piece(1, 1, 1, "");
    ASSERT_EQ(MVU_SQLQueryTuple(&q, &found, nullptr), 0);
    ASSERT_EQ(found, 1);
    free(q.data);
    size_t n0 = statement_count();
    ASSERT_NO_FATAL_FAILURE(ready(b));
    EXPECT_NE(a->ah_conn, b->ah_conn);
    EXPECT_GE(statement_count(), n0 + 12);
    mvu_tuple_t u = piece(2, 2, 1, "two");
    ASSERT_EQ(MVU_SQLInsertTuple(&u), 0) << log();
    q = piece(1, 1, 1, "");
    ASSERT_EQ(MVU_SQLQueryTuple(&q, &found, nullptr), 0) << log();
    ASSERT_EQ(found, 1);
    EXPECT_EQ(bytes_of(q), "one");
    free(q.data);
    EXPECT_EQ(tuples(), "1,1,3,77,1,2,80,6F6E65,2,2,3,77,1,2,80,74776F");
}

/* ---- pieces and requests ---- */

TEST_F(Cache, TupleRoundTrip)
{
    create_db("plain", "");
    Handle h(1, "plain");
    ASSERT_NO_FATAL_FAILURE(ready(h));
    mvu_tuple_t t = piece(0x100005, 0x201, 0x0001, "ABC\x01xyz");
    ASSERT_EQ(MVU_SQLInsertTuple(&t), 0) << log();
    EXPECT_EQ(t.state, 0x50);
    EXPECT_EQ(tuples(), "1048581,513,3,77,1,2,80,414243017879" "7A");

    mvu_tuple_t q;
    memset(&q, 0, sizeof q);
    q.ptnum = 0x100005;
    q.rowid = 0x201;
    int found = -1;
    ASSERT_EQ(MVU_SQLQueryTuple(&q, &found, nullptr), 0) << log();
    ASSERT_EQ(found, 1);
    EXPECT_EQ(q.chunk, 3);
    EXPECT_EQ(q.page, 77u);
    EXPECT_EQ(q.flags, 1);
    EXPECT_EQ(q.version, 2);
    EXPECT_EQ(q.state, 0x50 | 0x80); /* the runtime's buffer is the piece's */
    EXPECT_EQ(bytes_of(q), "ABC\x01xyz");
    free(q.data);

    /* through the caller's locator: the buffer stays the locator's */
    loc_t l;
    memset(&l, 0, sizeof l);
    l.kind = LOC_MEMORY;
    l.mem_size = -1;
    mvu_tuple_t q2 = q;
    ASSERT_EQ(MVU_SQLQueryTuple(&q2, &found, &l), 0);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(q2.state, 0x50);
    EXPECT_EQ((char *)q2.data, l.mem_buffer);
    EXPECT_EQ(bytes_of(q2), "ABC\x01xyz");
    if (l.mem_flags & LOC_ALLOC) free(l.mem_buffer);

    t.data = reinterpret_cast<uint8_t *>(const_cast<char *>("longer piece"));
    t.length = 12;
    t.state = 0x60;
    ASSERT_EQ(MVU_SQLUpdateTuple(&t), 0);
    EXPECT_EQ(tuples(), "1048581,513,3,77,1,2,96,6C6F6E676572207069656365");

    ASSERT_EQ(MVU_SQLDeleteTuple(&t), 0);
    EXPECT_EQ(t.state, 0x20);
    EXPECT_EQ(tuples(), "");

    /* not stored: 0, found 0, the tuple unchanged */
    mvu_tuple_t m = piece(0x100005, 0x999, 9, "keep", 0x1234);
    mvu_tuple_t before = m;
    ASSERT_EQ(MVU_SQLQueryTuple(&m, &found, nullptr), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(memcmp(&m, &before, sizeof m), 0);
    EXPECT_EQ(count_in_log("failed"), 0u) << log();
}

/* A FETCH the server fails is -1 with found 0 and nothing taken from it,
** for the piece, the request and the merge lookups. */
TEST_F(Cache, FailingFetchIsNoRow)
{
    create_db("plain", "");
    Handle h(1, "plain");
    ASSERT_NO_FATAL_FAILURE(ready(h));
    mvu_tuple_t t = piece(7, 0x101, 1, "row");
    ASSERT_EQ(MVU_SQLInsertTuple(&t), 0);
    mvu_request_t r = request(7, 0x101, 1, 7, 0x102);
    ASSERT_EQ(MVU_SQLInsertRequest(&r), 0);
    set_faults("\"at_state, at_tuple FROM\" FETCH -244\n\"ar_rqptnum, ar_rqrowid FROM\" FETCH -244\n"
               "\"r.ar_smflags = ?\" -244\n");
    mvu_tuple_t q = piece(7, 0x101, 9, "mine", 0x777);
    mvu_tuple_t before = q;
    int found = -1;
    EXPECT_EQ(MVU_SQLQueryTuple(&q, &found, nullptr), -1);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(memcmp(&q, &before, sizeof q), 0);
    mvu_request_t qr = request(1, 2, 2, 7, 0x102);
    mvu_request_t rbefore = qr;
    EXPECT_EQ(MVU_SQLQueryRequest(&qr, &found), -1);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(memcmp(&qr, &rbefore, sizeof qr), 0);
    mvu_request_t mr = request(7, 0x101, 1, 0, 0);
    EXPECT_EQ(MVU_SQLQueryMerge(&mr, &q, MVU_MERGE_RIGHT, &found), -1);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(memcmp(&q, &before, sizeof q), 0);
    EXPECT_GE(count_in_log("\"FETCH\" failed"), 2u) << log();
    EXPECT_GE(count_in_log("-244"), 3u);
    /* the cursors work again once the fault is spent */
    EXPECT_EQ(MVU_SQLQueryTuple(&q, &found, nullptr), 0);
    EXPECT_EQ(found, 1);
    free(q.data);
}

TEST_F(Cache, Requests)
{
    create_db("plain", "");
    Handle h(1, "plain");
    ASSERT_NO_FATAL_FAILURE(ready(h));
    mvu_request_t r = request(0x100005, 0x201, 1, 0x100005, 0x305);
    ASSERT_EQ(MVU_SQLInsertRequest(&r), 0);
    EXPECT_EQ(requests(), "1048581,513,3,77,1,1048581,773");
    size_t errors = count_in_log("failed");
    EXPECT_EQ(MVU_SQLInsertRequest(&r), -2);
    EXPECT_EQ(count_in_log("failed"), errors) << log();

    mvu_request_t q;
    memset(&q, 0, sizeof q);
    q.rq_ptnum = 0x100005;
    q.rq_rowid = 0x305;
    int found = 0;
    ASSERT_EQ(MVU_SQLQueryRequest(&q, &found), 0);
    ASSERT_EQ(found, 1);
    EXPECT_TRUE(same_request(q, r));
    mvu_request_t none = request(1, 1, 1, 0x100005, 0x999), nbefore = none;
    ASSERT_EQ(MVU_SQLQueryRequest(&none, &found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(same_request(none, nbefore));

    /* the right piece merged into a left one on a remainder page: its
    ** request moves to the left piece with the left piece's kind */
    mvu_tuple_t left = piece(0x100005, 0x101, 0x0009, "L"), right = piece(0x100005, 0x201, 0x0001, "R");
    left.chunk = 5;
    left.page = 99;
    int32_t count = -1;
    ASSERT_EQ(MVU_SQLTransferRequest(&left, &right, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(requests(), "1048581,257,5,99,1,1048581,773");
    ASSERT_EQ(MVU_SQLTransferRequest(&left, &right, &count), 0);
    EXPECT_EQ(count, 0);

    ASSERT_EQ(MVU_SQLDeleteRequest(&r), 0);
    EXPECT_EQ(requests(), "");
}

/* Both merge directions find the request and the stored piece on its
** other side; the piece's data is owned by the caller afterwards. */
TEST_F(Cache, MergeBothDirections)
{
    create_db("plain", "");
    Handle h(1, "plain");
    ASSERT_NO_FATAL_FAILURE(ready(h));
    mvu_tuple_t left = piece(0x100005, 0x101, 1, "left-part", 0x10);
    mvu_tuple_t right = piece(0x100005, 0x102, 9, "right-part", 0x20);
    ASSERT_EQ(MVU_SQLInsertTuple(&left), 0);
    ASSERT_EQ(MVU_SQLInsertTuple(&right), 0);
    mvu_request_t link = request(0x100005, 0x101, 1, 0x100005, 0x102);
    ASSERT_EQ(MVU_SQLInsertRequest(&link), 0);

    /* RIGHT: the request of the waiting left piece and the piece it awaits */
    mvu_request_t r = request(0x100005, 0x101, 1, 0, 0);
    mvu_tuple_t t;
    memset(&t, 0, sizeof t);
    int found = 0;
    ASSERT_EQ(MVU_SQLQueryMerge(&r, &t, MVU_MERGE_RIGHT, &found), 0) << log();
    ASSERT_EQ(found, 1);
    EXPECT_TRUE(same_request(r, link));
    EXPECT_EQ(t.rowid, 0x102u);
    EXPECT_EQ(t.flags, 9);
    EXPECT_EQ(t.state, 0x20 | 0x40 | 0x80);
    EXPECT_EQ(bytes_of(t), "right-part");
    free(t.data);

    /* LEFT: the request awaiting the right piece and the piece that waits */
    mvu_request_t l = request(0, 0, 1, 0x100005, 0x102);
    memset(&t, 0, sizeof t);
    ASSERT_EQ(MVU_SQLQueryMerge(&l, &t, MVU_MERGE_LEFT, &found), 0) << log();
    ASSERT_EQ(found, 1);
    EXPECT_TRUE(same_request(l, link));
    EXPECT_EQ(t.rowid, 0x101u);
    EXPECT_EQ(bytes_of(t), "left-part");
    free(t.data);

    /* another kind finds nothing; another direction is refused */
    mvu_request_t k = request(0, 0, 2, 0x100005, 0x102);
    ASSERT_EQ(MVU_SQLQueryMerge(&k, &t, MVU_MERGE_LEFT, &found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(MVU_SQLQueryMerge(&k, &t, 0x3000, &found), -1);
}

/* ---- the dictionary copy ---- */

class Dict : public Cache
{
  public:
    dbspace_desc_t *space = nullptr;
    void SetUp() override
    {
        Cache::SetUp();
        if (HasFatalFailure()) return;
        /* space 3 archived at log 10, position 500 */
        space = static_cast<dbspace_desc_t *>(calloc(1, sizeof(dbspace_desc_t)));
        int32_t id = 10, pos = 500;
        memcpy(reinterpret_cast<uint8_t *>(space) + 44, &id, 4);
        memcpy(reinterpret_cast<uint8_t *>(space) + 48, &pos, 4);
        arc_dbspace_table[3] = space;
    }
    void TearDown() override
    {
        arc_dbspace_table[3] = nullptr;
        free(space);
        Cache::TearDown();
    }
    /* A row of the copy table for partnum 0x300001. */
    void dict_row(int cuid, int cpos, int duid, int dpos, int drop_ts)
    {
        rt_connect(0, RT_CONNECT_NAMED, (std::string("dizazevo@") + kServer).c_str(), "own", nullptr, 0);
        ASSERT_EQ(sqlcode(), 0);
        ASSERT_NO_FATAL_FAILURE(exec("insert into " + dict() + " values (3145729, -1, 3, 1, " + std::to_string(cuid) +
                                     ", " + std::to_string(cpos) + ", " + std::to_string(drop_ts) + ", " +
                                     std::to_string(duid) + ", " + std::to_string(dpos) + ", NULL)"));
        rt_disconnect(RT_DISC_NAMED, "own", 0, 0);
        rt_set_connection(RT_SETCONN_NAMED, "mvu_00001", 0);
    }
    std::string first_query()
    {
        return "SELECT dict_dictionary FROM " + P + dict() +
               " WHERE     dict_partnum = 3145729 and     dict_version = -1 and   ( dict_create_loguniqid < 10 or    "
               "(dict_create_loguniqid = 10 and dict_create_logpos < 500) ) and     dict_drop_timestamp = 0 and     "
               "dict_drop_loguniqid = 0 and     dict_drop_logpos = 0";
    }
    std::string retry()
    {
        return "SELECT dict_dictionary FROM " + P + dict() +
               " WHERE     dict_partnum = 3145729 and     dict_version = -1 and   ( dict_create_loguniqid < 10 or    "
               "(dict_create_loguniqid = 10 and dict_create_logpos < 500) ) and   ( dict_drop_loguniqid > 10 or    "
               "(dict_drop_loguniqid = 10 and dict_drop_logpos > 500) )";
    }
};

struct DictCase {
    const char *what;
    int cuid, cpos, duid, dpos, drop_ts;
    bool retried;
    const char *error;
};

/* Created before and never dropped: the first query; dropped after: the
** retry; created after: neither. A dictionary found cannot be built yet
** (its builder refuses), which has a line of its own. */
TEST_F(Dict, ThreeDictionaryCases)
{
    const DictCase cases[] = {
        {"current", 9, 900, 0, 0, 0, false,
         "mvu_rsc_get_dictionaries: Cannot build the expansion and compression dictionaries for partnum 3145729."},
        {"dropped after", 10, 100, 10, 600, 77, true,
         "mvu_rsc_get_dictionaries: Cannot build the expansion and compression dictionaries for partnum 3145729."},
        {"created after", 10, 700, 0, 0, 0, true, "Cannot get the compression dictionary for partnum 3145729."},
    };
    create_db("plain", "");
    Handle h(1, "plain");
    ASSERT_NO_FATAL_FAILURE(ready(h));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rt_connect(0, RT_CONNECT_NAMED, (std::string("dizazevo@") + kServer).c_str(), "own", nullptr, 0);
        exec("delete from " + dict());
        rt_disconnect(RT_DISC_NAMED, "own", 0, 0);
        ASSERT_NO_FATAL_FAILURE(dict_row(c.cuid, c.cpos, c.duid, c.dpos, c.drop_ts));
        ASSERT_EQ(MVU_SQLSetConnection(h.p()), 0);
        size_t n0 = statement_count(), lines = count_in_log(c.error);
        struct row_dict *e = reinterpret_cast<struct row_dict *>(1), *k = e;
        EXPECT_EQ(mvu_rsc_get_dictionaries(3145729, -1, dict().c_str(), 0, &e, &k, 2), -1);
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(k, nullptr);
        std::vector<std::string> expect = {L(first_query())};
        if (c.retried) expect.push_back(L(retry()));
        std::vector<std::string> got;
        for (auto &s : since(n0))
            if (s.rfind("SELECT dict_dictionary", 0) == 0) got.push_back(s);
        EXPECT_EQ(got, expect);
        EXPECT_EQ(count_in_log(c.error), lines + 1) << log();
    }
}

/* In a logical restore the copy table is looked up by the source rowid
** in its tracking column, named from the chosen base: a table of the
** command file already using qrv_zez_rowid makes it qrv_zez1_rowid. */
TEST_F(Dict, LogicalRestoreByTrackingColumn)
{
    mvu_model_free();
    mvu_table_t *t = nullptr;
    ASSERT_EQ(MVU_AddTable(&t, "", "db", nullptr, strdup("src")), 0);
    mvu_column_t *col = nullptr;
    ASSERT_EQ(MVU_AddColumn(t, &col, strdup("qrv_zez_rowid")), 0);
    col->type = SQL_INTEGER;
    col->length = 4;
    ASSERT_EQ(MVU_Find_Unique_Cols(), 0);
    ASSERT_STREQ(mvu_zez_rowid_colname(), "qrv_zez1_rowid");
    create_db("plain", "");
    Handle h(1, "plain");
    ASSERT_NO_FATAL_FAILURE(ready(h));
    rt_connect(0, RT_CONNECT_NAMED, (std::string("dizazevo@") + kServer).c_str(), "own", nullptr, 0);
    ASSERT_NO_FATAL_FAILURE(exec("create table dcopy (dict_partnum integer, dict_version integer, dict_dictionary "
                                 "byte in table, qrv_zez1_partnum integer, qrv_zez1_rowid integer)"));
    ASSERT_NO_FATAL_FAILURE(exec("insert into dcopy values (3145729, -1, NULL, 3145729, 42)"));
    rt_disconnect(RT_DISC_NAMED, "own", 0, 0);
    ASSERT_EQ(MVU_SQLSetConnection(h.p()), 0);
    arc_flags |= ARC_F_LOGICAL;
    struct row_dict *e = nullptr, *k = nullptr;
    const struct {
        int32_t rowid;
        const char *error;
    } cases[] = {
        {42, "mvu_rsc_get_dictionaries: Cannot build the expansion and compression dictionaries for partnum 3145729."},
        {43, "Cannot get the compression dictionary for partnum 3145729."},
    };
    for (const auto &c : cases) {
        size_t n0 = statement_count(), lines = count_in_log(c.error);
        EXPECT_EQ(mvu_rsc_get_dictionaries(3145729, -1, "dcopy", c.rowid, &e, &k, 2), -1);
        std::vector<std::string> got;
        for (auto &s : since(n0))
            if (s.rfind("SELECT dict_dictionary", 0) == 0) got.push_back(s);
        EXPECT_EQ(got, L(std::vector<std::string>{
                           "SELECT dict_dictionary    FROM " + P +
                           "dcopy                 WHERE                         dict_partnum = 3145729 AND     "
                           "dict_version = -1 AND     qrv_zez1_rowid = " + std::to_string(c.rowid) + "               "}));
        EXPECT_EQ(count_in_log(c.error), lines + 1) << log();
    }
    EXPECT_EQ(count_in_log("\"EXECUTE (table_exists)\" failed"), 0u) << log();
    mvu_model_free();
    MVU_Find_Unique_Cols();
}

/* A copy-table name that is no plain identifier never reaches a text
** without DELIMIDENT: the lookup fails with nothing sent. */
TEST_F(Dict, RefusedNameSendsNothing)
{
    create_db("plain", "");
    Handle h(1, "plain");
    ASSERT_NO_FATAL_FAILURE(ready(h));
    size_t n0 = statement_count();
    struct row_dict *e = nullptr, *k = nullptr;
    EXPECT_EQ(mvu_rsc_get_dictionaries(3145729, -1, "comp dict", 0, &e, &k, 2), -1);
    EXPECT_EQ(mvu_rsc_blob_update(1, 2, 3), 0);
    EXPECT_EQ(count_in_log("Invalid name [comp dict] for an SQL statement"), 1u) << log();
    for (auto &s : since(n0)) EXPECT_EQ(s.find("comp dict"), std::string::npos) << s;
    EXPECT_EQ(mvu_drop_comp_dict_table("x\"; drop table mvu_tuple"), -1);
    EXPECT_EQ(rows("dizazevo", "select count(*) from systables where tabname = 'mvu_tuple'"), "1");
}

/* mvu_drop_comp_dict_table ends with no connection current: the next
** statement of a handle sets its connection again and reaches dizazevo. */
TEST_F(Dict, DropThenWorkTablesAgain)
{
    create_db("plain", "");
    Handle h(1, "plain");
    ASSERT_NO_FATAL_FAILURE(ready(h));
    std::string d = dict();
    ASSERT_EQ(mvu_drop_comp_dict_table(d.c_str()), 0) << log();
    EXPECT_TRUE(sentL("DROP TABLE " + d));
    EXPECT_EQ(mvu_comp_dict_table_name(), nullptr);
    EXPECT_EQ(rows("dizazevo", "select count(*) from systables where tabname = '" + d + "'"), "0");
    EXPECT_EQ(MVU_SQLHasConnection(), 0);
    ASSERT_EQ(MVU_SQLSetConnection(h.p()), 0) << log();
    mvu_tuple_t t = piece(1, 2, 1, "after");
    ASSERT_EQ(MVU_SQLInsertTuple(&t), 0) << log();
    EXPECT_EQ(tuples(), "1,2,3,77,1,2,80,6166746572");
    /* a table already gone is no error */
    ASSERT_EQ(mvu_drop_comp_dict_table(d.c_str()), 0) << log();
}

/* ---- mvu_rsc ---- */

TEST_F(Cache, RscOperations)
{
    create_db("plain", "");
    Handle h(1, "plain");
    ASSERT_NO_FATAL_FAILURE(ready(h));
    EXPECT_EQ(mvu_rsc_blob_count(42), 0);
    ASSERT_EQ(mvu_rsc_blob_save(42, 16, "comp_dict_9", 5), 0) << log();
    ASSERT_EQ(mvu_rsc_blob_save(42, 8, "comp_dict_9", 6), 0);
    ASSERT_EQ(mvu_rsc_blob_save(43, 8, "fr\"ed", 7), 0);
    EXPECT_TRUE(sentL("INSERT INTO " + P + "mvu_rsc              VALUES (42, 16, \"comp_dict_9\", 5)       "));
    EXPECT_TRUE(sentL("INSERT INTO " + P + "mvu_rsc              VALUES (43, 8, \"fr\"\"ed\", 7)       "));
    EXPECT_EQ(rows("dizazevo", "select rsc_table from mvu_rsc where rsc_partnum = 43"), "fr\"ed");
    /* the same (partnum, offset) again: refused, the transaction rolled back */
    EXPECT_EQ(mvu_rsc_blob_save(42, 8, "x", 1), -1);
    EXPECT_EQ(count_in_log("mvu_rsc_blob_save fail -239"), 1u) << log();
    EXPECT_EQ(mvu_rsc_blob_count(42), 2);
    EXPECT_TRUE(sentL("SELECT count(*) FROM " + P + "mvu_rsc where rsc_partnum = 42"));

    ASSERT_EQ(mvu_rsc_blob_update(42, 16, 99), 0) << log();
    EXPECT_TRUE(sentL("UPDATE " + P + "mvu_rsc SET   rsc_rowid = ?   WHERE              rsc_partnum = 42 AND   "
                     "rsc_coloffset = 16  "));
    int32_t off = 0, rid = 0;
    ASSERT_EQ(mvu_rsc_blob_cursor(1 | 2, 42, &off, &rid), 0) << log();
    EXPECT_EQ(off, 8);
    EXPECT_EQ(rid, 6);
    ASSERT_EQ(mvu_rsc_blob_cursor(2 | 4, 42, &off, &rid), 0) << log();
    EXPECT_EQ(off, 16);
    EXPECT_EQ(rid, 99);
    EXPECT_TRUE(sentL("SELECT   rsc_coloffset,   rsc_rowid  FROM " + P +
                     "mvu_rsc WHERE rsc_partnum = 42 ORDER BY rsc_coloffset "));
}

/* Cleaning up twice: the second finds nothing and says nothing. */
TEST_F(Cache, CleanupTwice)
{
    ASSERT_EQ(setup_without_handle(), 0) << log();
    ASSERT_EQ(mvu_admin_set_connection(), 0);
    ASSERT_EQ(MVU_SQLCleanupCache(), 0);
    EXPECT_EQ(rows("dizazevo", "select count(*) from systables where tabname in ('mvu_tuple', 'mvu_request', "
                               "'mvu_rsc')"),
              "0");
    EXPECT_TRUE(sentL("DROP TABLE mvu_tuple"));
    EXPECT_TRUE(sentL("DROP TABLE mvu_request"));
    EXPECT_TRUE(sentL("DROP TABLE mvu_rsc"));
    ASSERT_EQ(MVU_SQLCleanupCache(), 0);
    EXPECT_EQ(count_in_log("failed"), 0u) << log();
}

/* With DELIMIDENT the probe's value goes in single quotes. */
class CacheDelimident : public Cache
{
  public:
    bool delimident() override { return true; }
};

TEST_F(CacheDelimident, ProbeLiteralsInSingleQuotes)
{
    ASSERT_EQ(setup_without_handle(), 0) << log();
    EXPECT_TRUE(sentL(probe_text("mvu_tuple", '\'')));
    EXPECT_TRUE(sentL(probe_text("mvu_rsc", '\'')));
    EXPECT_EQ(mvu_sqlcache_created(), 1);
}

} // namespace
