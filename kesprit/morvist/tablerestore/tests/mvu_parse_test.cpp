/* The command-file grammar over real command files: the model each file
** builds (tables, columns, storage lists, texts, commands with filters),
** the exact message and position of each error, the SET statements
** through their setters, and a schema dump that parses unchanged. */
#include "kesprit/morvist/tablerestore/mvu_parse.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_filter.h"
#include "kesprit/morvist/tablerestore/mvu_scan.h"
#include "kesprit/morvist/tablerestore/mvu_sqlopt.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "testsupport/sqlhosts_entry.h"
#include "testsupport/trv_cat.h"
#include "testsupport/trv_test.h"

namespace
{

// A null becomes "-" and so stays apart from an empty string: the expected "T /db/-/t" has an
// empty server but a null owner.
std::string s(const char *t) { return t != nullptr ? t : "-"; }

// Writes a storage list in its own order, duplicates included; an empty list gives "[]". A size
// above 1 means a name already follows the bracket, which is when a comma is due.
std::string storage_text(const mvu_storage_t *l)
{
    std::string out = "[";
    for (; l != nullptr; l = l->next) out += std::string(out.size() > 1 ? "," : "") + l->name;
    return out + "]";
}

// Unlike a storage list, a null column list gives "-", which tells an INSERT without a column list
// from one that names its columns.
std::string cols_text(const mvu_colref_t *l)
{
    if (l == nullptr) return "-";
    std::string out = "[";
    for (; l != nullptr; l = l->next) out += std::string(out.size() > 1 ? "," : "") + l->name;
    return out + "]";
}

// Writes a filter tree from the top down, as op(left,right), with the operator as its number. Op 2
// is a column leaf and op 1 a constant leaf, and neither looks at left or right. The nesting shows
// precedence and operand order: "3 < a" gives 29(CONS(2:3),COL(a)), with the constant still on the
// left.
std::string filter_text(const mvu_filter_node_t *n)
{
    if (n == nullptr) return "-";
    if (n->op == 2) return std::string("COL(") + s(n->column != nullptr ? n->column->sqlvalue : nullptr) + ")";
    if (n->op == 1) {
        // The low byte alone is the type; flag bits above it are dropped. A constant without a
        // value descriptor prints as -1.
        int type = n->value != nullptr ? (n->value->sqltype & 0xff) : -1;
        // Only character (0) and integer (2) constants show their value. Other types print the
        // bare number, as CONS(9) does for the right side of "b is null".
        std::string v = type == 0 && n->value->sqlvalue != nullptr ? std::string(":") + n->value->sqlvalue : "";
        // An integer constant is read through its pointer without a null check, so a tree with
        // type 2 must carry a value.
        if (type == 2) v = ":" + std::to_string(*(int32_t *)n->value->sqlvalue);
        return "CONS(" + std::to_string(type) + v + ")";
    }
    return std::to_string(n->op) + "(" + filter_text(n->left) + "," + filter_text(n->right) + ")";
}

// The parts are server/database/owner/table, with "-" for a null part and a lone "-" when the
// whole object is missing, as for the RESTORE commands.
std::string object_text(const mvu_object_t *o)
{
    if (o == nullptr) return "-";
    return s(o->server) + "/" + s(o->database) + "/" + s(o->owner) + "/" + s(o->table);
}

/* The model in one line per table, column and command. */
std::string model_text()
{
    std::ostringstream o;
    // Tables come in dictionary order, which the expected texts show to be the order of their
    // CREATE statements. Kind and attributes are printed in hexadecimal; std::dec has to follow
    // them, because the stream keeps its base for the numbers after them.
    for (const mvu_table_t *t = mvu_dictionary; t != nullptr; t = t->next) {
        o << "T " << s(t->server) << "/" << s(t->database) << "/" << s(t->owner) << "/" << s(t->name) << std::hex
          << " kind=" << t->kind << " attr=" << t->attributes << std::dec << " n=" << t->column_count
          << " len=" << t->total_length << " ext=" << t->first_extent << "/" << t->next_extent
          << " lock=" << t->lock_mode << " st=" << storage_text(t->storage) << " sb=" << storage_text(t->sblob_spaces)
          << "\n";
        // A column reads "name type/xtype/length #number". The storage code and the type's owner
        // are added only when set, which keeps the expected texts of ordinary columns short.
        for (const mvu_column_t *c = t->columns; c != nullptr; c = c->next)
            o << " c " << s(c->name) << " " << c->type << "/" << c->xtype << "/" << c->length << " #" << c->number
              << (c->storage != 0 ? " s" + std::to_string(c->storage) : "")
              << (c->type_owner != nullptr ? std::string(" o=") + c->type_owner : "") << "\n";
    }
    // Commands follow the tables, whatever the order in the command file. Span is the commit span
    // the command got, so it shows which SET COMMIT was in force at its INSERT.
    for (const mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) {
        o << "C 0x" << std::hex << c->flags << std::dec << " " << object_text(c->source) << " -> "
          << object_text(c->target) << " span=" << c->span << " t=" << cols_text(c->target_columns)
          << " s=" << cols_text(c->source_columns) << " f=" << filter_text(c->filter);
        // The point in time is shown by its kind and qualifier only, not by its value:
        // "pit=2:3594" stands for a year to second time.
        if (c->pit != nullptr) o << " pit=" << c->pit->kind << ":" << c->pit->value.dt_qualifier;
        if (c->external != nullptr) o << " ext=0x" << std::hex << c->external->format << std::dec << ":"
                                      << s(c->external->file);
        o << "\n";
    }
    return o.str();
}

// Gives each case its own directory, environment and message log, and clears the parser's
// process-wide results before and after it. A case calls parse(), then looks at the model globals
// or at log().
class Parse : public ::testing::Test
{
  protected:
    // dir has to be declared first: root takes its path while the members are being built, and
    // members are destroyed in reverse order, so the variable goes before the directory.
    trvtest::TempDir dir;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    /* The locale of the RESTORE TO text (fixed at its first use). */
    trvtest::EnvVar client{"CLIENT_LOCALE", "en_US.819"};
    // The format of the RESTORE TO texts in the cases, as in '2026-01-02 03:04:05'.
    trvtest::EnvVar format{"GL_DATETIME", "%Y-%m-%d %H:%M:%S"};
    std::string msglog;
    void SetUp() override
    {
        trvtest::write_host_files(dir.path());
        ASSERT_NE(rt_thread_state(), nullptr);
        msglog = dir.file("debug.out");
        // From here on messages go to a file in this case's directory, which is the one that log()
        // reads.
        msg_set_log_path(msglog.c_str());
        debug_reset();
        reset();
    }
    void TearDown() override
    {
        reset();
        msg_log_close();
    }
    // The model, the scanner, the temporary spaces, the commit span and the violations switch are
    // global to the process, so a SET in one case would otherwise show in the next. The parser's
    // database and server are not cleared here; only a DATABASE statement replaces them.
    void reset()
    {
        mvu_model_free();
        mvu_scan_reset();
        MVU_Temp_Storage_Release();
        mvu_commit_span = 0;
        // Violations are on unless a file says otherwise; "set violations off" in one case must
        // not last into the next.
        MVU_SQLSetViolations(1);
    }
    /* Parses text as a command file after a DATABASE statement that
    ** forgets the parse state of earlier cases. */
    int parse(const std::string &text, bool with_db = true)
    {
        // The model of the previous parse is freed here, so pointers into mvu_dictionary or
        // mvu_commands must not be kept across two calls.
        reset();
        std::string path = dir.file("cmd.sql");
        trvtest::write_file(path, (with_db ? "database db;\n" : "") + text);
        // The log is closed before it is emptied, so that log() afterwards holds the messages of
        // this parse alone and a message of an earlier case cannot satisfy a check.
        msg_log_close();
        if (trvtest::file_exists(msglog)) trvtest::write_file(msglog, "");
        return MVU_Parse(path.c_str());
    }
    std::string log()
    {
        // Closing first makes sure that what was written has reached the file. A log that was
        // never opened has no file and gives an empty string.
        msg_log_close();
        return trvtest::file_exists(msglog) ? trvtest::read_file(msglog) : std::string();
    }
};

struct Case {
    // Text after the DATABASE statement that parse() puts in front, which is why the expected
    // tables belong to db.
    std::string input;
    // The whole of model_text() after the parse, so an extra table, column or command fails the
    // case just as a missing one does.
    std::string model;
};

// Compares whole models rather than single fields. The inputs also hold statements that leave no
// command behind, such as indexes, synonyms, grants and violations tables; these must parse and
// may change only the tables' storage lists.
TEST_F(Parse, CommandFilesToModel)
{
    // Lengths are the encoded ones, not bytes. Decimal(10,2) is 10*256+2 = 2562, and without a
    // scale the low byte is 255: numeric(5) is 5*256+255 = 1535. Varchar(30,5) is 5*256+30 = 1310.
    // A datetime or interval length is digits*256 + first*16 + last: hour to minute is 4*256 +
    // 6*16 + 8 = 1128, and day(5) to second is 11*256 + 4*16 + 10 = 2890. The table's len is the
    // plain sum of these: three byte or text columns of 56 and two smart-blob columns of 72 make
    // 312.
    const Case cases[] = {
        {"create table t (a int, b smallint, c bigint, d serial(10), e serial8, f bigserial, g int8, h date,"
         " i boolean, j real, k smallfloat, l float, m float(3), n double precision);",
         "T /db/-/t kind=0 attr=0 n=14 len=83 ext=0/0 lock=0 st=[] sb=[]\n"
         " c a 2/0/4 #1\n c b 1/0/2 #2\n c c 52/0/8 #3\n c d 6/0/4 #4\n c e 18/0/10 #5\n c f 53/0/8 #6\n"
         " c g 17/0/10 #7\n c h 7/0/4 #8\n c i 45/0/1 #9\n c j 4/0/4 #10\n c k 4/0/4 #11\n c l 3/0/8 #12\n"
         " c m 3/0/8 #13\n c n 3/0/8 #14\n"},
        {"create table t (a char, b char(20), c character varying(30,5), d varchar(255), e nvarchar(10),"
         " f nchar(4), g lvarchar, h lvarchar(100), i decimal, j decimal(10,2), k money, l money(1), m money(8,3),"
         " n numeric(5));",
         "T /db/-/t kind=0 attr=0 n=14 len=" + std::to_string(1 + 20 + 1310 + 255 + 10 + 4 + 2048 + 100 + 4351 +
                                                                  2562 + 4098 + 511 + 2051 + 1535) +
             " ext=0/0 lock=0 st=[] sb=[]\n"
             " c a 0/0/1 #1\n c b 0/0/20 #2\n c c 13/0/1310 #3\n c d 13/0/255 #4\n c e 16/0/10 #5\n"
             " c f 15/0/4 #6\n c g 43/0/2048 #7\n c h 43/0/100 #8\n c i 5/0/4351 #9\n c j 5/0/2562 #10\n"
             " c k 8/0/4098 #11\n c l 8/0/511 #12\n c m 8/0/2051 #13\n c n 5/0/1535 #14\n"},
        {"create table t (a datetime year to fraction, b interval day(5) to second, c datetime hour to minute,"
         " d interval year to month, e datetime year to fraction(5), f datetime year to fraction(0));",
         "T /db/-/t kind=0 attr=0 n=6 len=" + std::to_string(4365 + 2890 + 1128 + 1538 + 4879 + 4365) +
             " ext=0/0 lock=0 st=[] sb=[]\n"
             " c a 10/0/4365 #1\n c b 14/0/2890 #2\n c c 10/0/1128 #3\n c d 14/0/1538 #4\n c e 10/0/4879 #5\n"
             " c f 10/0/4365 #6\n"},
        {"create table t (a byte, b text in table, c byte in bs1, d blob, e clob) put d in (sb1, sb.2), e in (sb3)"
         " (extent size 10, no log, high intent);",
         "T /db/-/t kind=0 attr=e n=5 len=312 ext=0/0 lock=0 st=[] sb=[sb1,sb.2,sb3]\n"
         " c a 11/0/56 #1 s2\n c b 12/0/56 #2 s2\n c c 11/0/56 #3 s1\n c d 41/10/72 #4\n c e 41/11/72 #5\n"},
        {"create raw table \"Own\".t (date date, table int, check int, unique char(2)) with rowids with crcols"
         " in dbs.1 extent size 32 next size 16 compressed lock mode row;",
         "T /db/Own/t kind=0 attr=3000 n=4 len=14 ext=32/16 lock=2 st=[dbs.1] sb=[]\n"
         " c date 7/0/4 #1\n c table 2/0/4 #2\n c check 2/0/4 #3\n c unique 0/0/2 #4\n"},
        {"create table own.t (a int default 0 not null constraint c1, b char(3) default 'x' unique,"
         " c int references other(x) on delete cascade, d int check (d > 0 and d < 10), e datetime year to day"
         " default datetime (2007-03-06) year to day, f datetime year to second default current year to second,"
         " primary key (a), unique (b, c) constraint u1 disabled, foreign key (c) references db2:x(y),"
         " check (a between 1 and 2 or not a = 3)) lock mode page;",
         "T /db/own/t kind=0 attr=0 n=6 len=" + std::to_string(4 + 3 + 4 + 4 + 2052 + 3594) +
             " ext=0/0 lock=1 st=[] sb=[]\n"
             " c a 2/0/4 #1\n c b 0/0/3 #2\n c c 2/0/4 #3\n c d 2/0/4 #4\n c e 10/0/2052 #5\n c f 10/0/3594 #6\n"},
        {"create table t (a int) fragment by expression a < 10 in d1, partition p2 a >= 10 and a < 20 in d.2,"
         " remainder in d3;",
         "T /db/-/t kind=0 attr=0 n=1 len=4 ext=0/0 lock=0 st=[d1,d.2,d3] sb=[]\n c a 2/0/4 #1\n"},
        {"create table t (a int) fragment by round robin in d.1, D.2 extent size 8;"
         "create table u (a int) partition by round robin partition p1 in d3, partition p2 in d.4;"
         "create table v (a int) fragment by hash (a) in h1, h2;"
         "create table w (a int) fragment by list (a) partition p1 values (1, 2) in l1,"
         " partition p2 values (null) in l2, partition p3 remainder in l3;"
         "create table x (a int) fragment by range (a min -5 max 100) in r1, r2 remainder in r3;"
         "create table y (a int) partition by range (a) interval (10) store in (i1, i2)"
         " partition p0 values < 0 in i0, partition pn is null in i3;"
         "create table z (a int) fragment by hybrid (a) expression a < 0 in z1, remainder in z2;",
         "T /db/-/t kind=0 attr=0 n=1 len=4 ext=8/0 lock=0 st=[d.1,d.2] sb=[]\n c a 2/0/4 #1\n"
         "T /db/-/u kind=0 attr=0 n=1 len=4 ext=0/0 lock=0 st=[d3,d.4] sb=[]\n c a 2/0/4 #1\n"
         "T /db/-/v kind=0 attr=0 n=1 len=4 ext=0/0 lock=0 st=[h1,h2] sb=[]\n c a 2/0/4 #1\n"
         "T /db/-/w kind=0 attr=0 n=1 len=4 ext=0/0 lock=0 st=[l1,l2,l3] sb=[]\n c a 2/0/4 #1\n"
         "T /db/-/x kind=0 attr=0 n=1 len=4 ext=0/0 lock=0 st=[r1,r2,r3] sb=[]\n c a 2/0/4 #1\n"
         "T /db/-/y kind=0 attr=0 n=1 len=4 ext=0/0 lock=0 st=[i1,i2,i0,i3] sb=[]\n c a 2/0/4 #1\n"
         "T /db/-/z kind=0 attr=0 n=1 len=4 ext=0/0 lock=0 st=[z1,z2] sb=[]\n c a 2/0/4 #1\n"},
        {"create table s (a int, b char(10)); create table t (a int, b char(10));"
         "insert into t (a, b) select a, b from s where a > 5 and b matches 'x*' or b is null;"
         "set commit to 50; set violations off;"
         "insert into db:t select * from db2@srv2:\"Joe\".s where 3 < a;",
         "T /db/-/s kind=0 attr=0 n=2 len=14 ext=0/0 lock=0 st=[] sb=[]\n c a 2/0/4 #1\n c b 0/0/10 #2\n"
         "T /db/-/t kind=0 attr=0 n=2 len=14 ext=0/0 lock=0 st=[] sb=[]\n c a 2/0/4 #1\n c b 0/0/10 #2\n"
         "C 0x1 -/db/-/s -> -/db/-/t span=0 t=[a,b] s=[a,b] f=25(24(31(COL(a),CONS(2:5)),32(COL(b),CONS(0:x*))),"
         "20(COL(b),CONS(9)))\n"
         "C 0x41 srv2/db2/Joe/s -> -/db/-/t span=50 t=- s=[*] f=29(CONS(2:3),COL(a))\n"},
        {"create external table e (a int, b char(4)) using ('/tmp/out.unl');"
         "create external table r (a int) using ('/tmp/r.unl', 'vizururiraw');"
         "create external table d (a int) using ('/tmp/d.unl', delimited);"
         "create table s (a int);"
         "insert into e select a, b from s; insert into r select a from s where a like 'x%';",
         "T /db/-/e kind=216 attr=0 n=2 len=8 ext=0/0 lock=0 st=[/tmp/out.unl] sb=[]\n c a 2/0/4 #1\n"
         " c b 0/0/4 #2\n"
         "T /db/-/r kind=416 attr=0 n=1 len=4 ext=0/0 lock=0 st=[/tmp/r.unl] sb=[]\n c a 2/0/4 #1\n"
         "T /db/-/d kind=216 attr=0 n=1 len=4 ext=0/0 lock=0 st=[/tmp/d.unl] sb=[]\n c a 2/0/4 #1\n"
         "T /db/-/s kind=0 attr=0 n=1 len=4 ext=0/0 lock=0 st=[] sb=[]\n c a 2/0/4 #1\n"
         "C 0x2 -/db/-/s -> -/db/-/e span=0 t=- s=[a,b] f=- ext=0x216:/tmp/out.unl\n"
         "C 0x2 -/db/-/s -> -/db/-/r span=0 t=- s=[a] f=36(COL(a),CONS(0:x%)) ext=0x416:/tmp/r.unl\n"},
        {"restore to current; restore to '2026-01-02 03:04:05' with no log;",
         "C 0x8000 - -> - span=0 t=- s=- f=-\nC 0x18000 - -> - span=0 t=- s=- f=- pit=2:3594\n"},
        {"create table t (a int); create unique cluster index i1 on t (a desc) using btree fillfactor 90"
         " in ix1 extent size 8; create table u (a int); create index i2 on t (a) fragment by expression"
         " a < 5 in ix2, remainder in ix3; create index i3 on nothere (a) in ix4;"
         " create synonym sy for db:t; grant connect to public; grant select (a), update on t to joe, 'Ann'"
         " with grant option as own; revoke all on t from public; grant execute on proc1 to bob;"
         " start violations for t using tv, td max rows 10; stop violations for t;",
         "T /db/-/t kind=0 attr=0 n=1 len=4 ext=0/0 lock=0 st=[ix1,ix2,ix3] sb=[]\n c a 2/0/4 #1\n"
         "T /db/-/u kind=0 attr=0 n=1 len=4 ext=0/0 lock=0 st=[] sb=[]\n c a 2/0/4 #1\n"},
        {"-- only a comment\n\n{ and another }\n/* and one more */\n", ""},
        {"create table t (a int, b int) in dbs1;\n"
         "create table t2 (c int check (c between 1 and 3 or not c = -c + 1 or interval (5) day to day > 1));\n",
         "T /db/-/t kind=0 attr=0 n=2 len=8 ext=0/0 lock=0 st=[dbs1] sb=[]\n c a 2/0/4 #1\n c b 2/0/4 #2\n"
         "T /db/-/t2 kind=0 attr=0 n=1 len=4 ext=0/0 lock=0 st=[] sb=[]\n c c 2/0/4 #1\n"},
        {"create table t (a own.int, b \"Own\".char(3));",
         "T /db/-/t kind=0 attr=0 n=2 len=7 ext=0/0 lock=0 st=[] sb=[]\n c a 2/0/4 #1 o=own\n"
         " c b 0/0/3 #2 o=Own\n"},
    };
    // The cases share one process and run in order. Two results depend on order inside a file:
    // "set commit to 50" reaches only the INSERT after it (span 0, then 50), and an index adds its
    // spaces to the table it names, so ix1, ix2 and ix3 land on t although u was created in
    // between. The index on a table that is not there is passed over without failing the parse.
    for (const auto &c : cases) {
        int rc = parse(c.input);
        // On failure the log is added, since the parser's reason is found only there.
        EXPECT_EQ(rc, 0) << c.input << "\n" << log();
        EXPECT_EQ(model_text(), c.model) << c.input;
    }
}

struct Bad {
    std::string input; /* after "database db;\n" */
    std::string message;
};

// Each file must give -1 and leave its message in the log. Many inputs are near misses of accepted
// ones: CHECK takes BETWEEN, NOT and arithmetic, while the WHERE of an INSERT refuses them, and it
// also refuses a comparison of two columns or of two constants.
TEST_F(Parse, BadCommandFiles)
{
    // Each open parenthesis stays on the parser's stack until its partner comes, so 10001 of them
    // overflow the stack before the condition is reached. The parser has to report this as an
    // error instead of growing or crashing.
    std::string deep = "create table t (a int);\ninsert into t select a from t where " + std::string(10001, '(') +
                       "a = 1" + std::string(10001, ')') + ";";
    const Bad cases[] = {
        {"create table t (a int check (a in (1, 2)));", "syntax error at line 2 column 40"},
        {"create table t (a int);\ninsert into t select a from t where not a = 1;", "syntax error at line 3"},
        {"create table t (a int);\ninsert into t select a from t where a between 1 and 2;", "syntax error at line 3"},
        {"create table t (a int);\ninsert into t select a from t where a = 1 + 2;", "syntax error at line 3"},
        {"create table t (a int);\ninsert into t select a from t where a = -1;", "syntax error at line 3"},
        {"create table t (a int);\ninsert into t select a from t where a = b;", "syntax error at line 3"},
        {"create table t (a int);\ninsert into t select a from t where 1 = 2;", "syntax error at line 3"},
        {"create table t (a int);\ninsert into t select a from t where a in (1);", "syntax error at line 3"},
        {"create table t (a int);\ninsert into t select a from t where a > interval (1) day to day;",
         "syntax error at line 3"},
        {"insert into t select a from s;", "table not found, ensure insert statment after create table statement"},
        {"create external table e (a int) using ('/x', 'csv');", "Unknown unload format"},
        {"create table t (a int null primary key);", "cannot specify NULL and PRIMARY KEY constraints"},
        {"create table t (a int null not null);", "cannot specify NULL and NOT NULL constraints"},
        {"create table t (a int default 1 not null default 2);", "syntax error"},
        {"create table t (a interval year to day);", "Invalid interval qualifier"},
        {"create table t (a interval fraction(2) to fraction);", "Invalid interval qualifier"},
        {"create table t (a interval day(10) to second);", "Invalid interval qualifier"},
        {"create table t (a datetime day to year);", "Invalid datetime qualifier"},
        {"create table t (a datetime year to fraction(6));", "Invalid qualifier"},
        {"create table t (a varchar(0));", "Invalid VARCHAR size"},
        {"create table t (a varchar(256));", "Invalid VARCHAR size"},
        {"create table t (a varchar(10, 11));", "Invalid VARCHAR size"},
        {"create table t (a nvarchar(10, -1));", "syntax error"},
        {"create table t (a char(32768));", "Invalid CHAR size"},
        {"create table t (a nchar(0));", "Invalid CHAR size"},
        {"create table t (a lvarchar(40000));", "Invalid LVARCHAR size"},
        {"create table t (a decimal(33));", "Invalid DECIMAL size"},
        {"create table t (a money(5, 6));", "Invalid DECIMAL size"},
        {"create table \"" + std::string(129, 'o') + "\".t (a int);", "Identifier too long"},
        {"create table t (a int) in 'dbs1';", "syntax error"},
        {"set workspace to 'ws1';", "syntax error"},
        {"set log '" + std::string(300, 'l') + "';", "Invalid message file path"},
        {"create table t (a int);\ninsert into t select a from t;\n#", "An illegal character has been found at line 4 column 1"},
        {deep, "yacc stack overflow"},
        {"create table t (a int)", "syntax error"},
    };
    for (const auto &c : cases) {
        // The input is cut to 200 characters in the failure text because the nested case is over
        // 20000 long.
        EXPECT_EQ(parse(c.input), -1) << c.input.substr(0, 200);
        std::string l = log();
        EXPECT_NE(l.find(c.message), std::string::npos) << c.input.substr(0, 200) << "\n" << l.substr(0, 2000);
    }
    /* CREATE before any DATABASE of this process's parses would find the
    ** database an earlier parse left: the state lives on. */
    EXPECT_EQ(parse("create table t (a int);", false), 0);
}

// A DATABASE statement sets name, server and ANSI mode together, and a later one replaces all
// three, including those it does not mention.
TEST_F(Parse, DatabaseStateAndDefaults)
{
    // ANSI mode changes the default scale of a decimal: 16*256+0 = 4096 instead of 16*256+255 =
    // 4351. Money keeps its scale of 2 (4098), so the table's len is 4096+4098 = 8194. The mode
    // also shows in the table's attributes as 200.
    ASSERT_EQ(parse("database db1@srv1 log mode ansi; create table t (a decimal, b money);", false), 0) << log();
    EXPECT_STREQ(mvu_parse_database(), "db1");
    EXPECT_STREQ(mvu_parse_server(), "srv1");
    EXPECT_EQ(model_text(), "T srv1/db1/-/t kind=0 attr=200 n=2 len=8194 ext=0/0 lock=0 st=[] sb=[]\n"
                            " c a 5/0/4096 #1\n c b 8/0/4098 #2\n");
    // No server and no log mode this time: the decimal is back at 4351 and the attribute is gone,
    // so nothing of db1 is left.
    ASSERT_EQ(parse("database db2; create table t (a decimal);", false), 0) << log();
    // A missing server is an empty string, not a null pointer.
    EXPECT_STREQ(mvu_parse_server(), "");
    EXPECT_EQ(model_text(), "T /db2/-/t kind=0 attr=0 n=1 len=4351 ext=0/0 lock=0 st=[] sb=[]\n c a 5/0/4351 #1\n");
}

// Checks the statement texts that are kept with each table. They are the source as written, with
// its own spacing, not a text rebuilt from the model.
TEST_F(Parse, CreateTexts)
{
    ASSERT_EQ(parse("create table t (a int, b char(2)) in d1 lock mode row;\n"
                    "create table u ( x int ) extent size 16;\n"
                    "create external table e (a int) using ('/f', 'delimited');"),
              0)
        << log();
    const mvu_table_t *t = mvu_dictionary;
    // ASSERT, because the next lines go through the pointer; the same holds for the two checks on
    // next below.
    ASSERT_NE(t, nullptr);
    // The text stops before the ';' here and for the external table, while that of u, which ends
    // in an extent size, includes it. Code that puts these texts to use has to cope with both
    // endings.
    EXPECT_STREQ(t->create_text, "create table t (a int, b char(2)) in d1 lock mode row");
    // The column list keeps its parentheses and the blanks inside them, as "( x int )" shows
    // below.
    EXPECT_STREQ(t->column_list_text, "(a int, b char(2))");
    ASSERT_NE(t->next, nullptr);
    EXPECT_STREQ(t->next->create_text, "create table u ( x int ) extent size 16;");
    EXPECT_STREQ(t->next->column_list_text, "( x int )");
    ASSERT_NE(t->next->next, nullptr);
    EXPECT_STREQ(t->next->next->create_text, "create external table e (a int) using ('/f', 'delimited')");
}

// The SET statements leave no model, so their effect is read back through the getters and the two
// log files. The order in the file matters: SET LOG comes late, so messages before it are in the
// first log and those after it in the new one.
TEST_F(Parse, SetStatements)
{
    std::string newlog = dir.file("other.log");
    ASSERT_EQ(parse("set pdqpriority 40; set truncate continue; set violations off; set alter on;"
                    " set workspace to ws2, ws1, ws1, dbs.3; set debug mode low; set debug mode high;"
                    " set debug mode medium; set log '" +
                    newlog + "'; set commit to 7;"),
              0)
        << log();
    EXPECT_EQ(mvu_get_pdqpriority(), 40);
    EXPECT_EQ(MVU_SQLGetTruncate(), 1);
    EXPECT_EQ(MVU_SQLGetViolations(), 0);
    EXPECT_EQ(mvu_commit_span, 7);
    // With null arguments the clause names one space of the list, with a blank on either side so
    // that it can be put straight into a statement.
    EXPECT_STREQ(MVU_Temp_Storage_Clause(nullptr), " IN dbs.3 ");
    // Four names were given but ws1 twice, and a repeated name counts once: ws2, ws1 and dbs.3.
    EXPECT_EQ(MVU_Temp_Storage_Count(nullptr, nullptr), 3);
    /* Debug levels only rise. */
    EXPECT_EQ(debug_flags() & MSG_DEBUG_LEVEL, DBG_HIGH);
    // Still the first log: it ends with the notice of the change, which names the process and the
    // new file.
    std::string before = log();
    EXPECT_NE(before.find("PDQPRIORITY has been set to 40"), std::string::npos) << before;
    EXPECT_NE(before.find("Temporary workspace has been set"), std::string::npos) << before;
    EXPECT_NE(before.find("Changing message file for pid " + std::to_string(getpid()) + " to " + newlog),
              std::string::npos);
    // The new log has to be closed before it is read, for the same reason as in log().
    msg_log_close();
    // A log that was not created gives an empty text, so the check below fails with a message
    // instead of the read failing.
    std::string after = trvtest::file_exists(newlog) ? trvtest::read_file(newlog) : "";
    EXPECT_NE(after.find("Completed parsing"), std::string::npos) << after;
    // The debug level was raised and the log path moved for the whole process, and reset() touches
    // neither, so both are put back here.
    debug_reset();
    msg_set_log_path(msglog.c_str());
}

/* A schema dump of our own (every type, constraints, fragments, smart-blob
** spaces, indexes, synonyms, grants, violations) parses unchanged. */
TEST_F(Parse, SchemaDump)
{
    std::string dump = trvtest::read_file(std::string(TRV_SOURCE_DIR) + "/data/cmdfile/schema_dump.sql");
    // The DATABASE line comes from here, since CREATE TABLE needs one before it; with_db is false
    // because the text already brings its own.
    ASSERT_EQ(parse("database stores;\n" + dump, false), 0) << log();
    std::vector<std::string> got;
    // The owner is used without a null check, so each table in the dump must be written with its
    // owner.
    for (const mvu_table_t *t = mvu_dictionary; t != nullptr; t = t->next)
        got.push_back(std::string(t->owner) + "." + t->name + " n=" + std::to_string(t->column_count) + " st=" +
                      storage_text(t->storage) + " sb=" + storage_text(t->sblob_spaces) +
                      " lock=" + std::to_string(t->lock_mode));
    // The order is that of the dictionary, and the vector comparison also fails on an extra table.
    // sbspace1 appears twice for every_type: storage lists keep repeated names, unlike the count
    // of temporary spaces.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "informer.customer n=10 st=[] sb=[] lock=2",
                       "informer.orders n=10 st=[dbs.1,dbs.2,dbs.3] sb=[] lock=2",
                       "informer.every_type n=28 st=[dbs1,dbs2] sb=[sbspace1,sbspace1] lock=1",
                       /* the index on items adds its space to items */
                       "informer.items n=4 st=[dbs1,dbs2,dbs3,idxdbs] sb=[] lock=0",
                   }));
    // The dump has no INSERT and no RESTORE, so it must leave no command.
    EXPECT_EQ(mvu_commands, nullptr);
}

/* The parse state lives as long as the process: only a process that has
** parsed no DATABASE statement yet sees CREATE TABLE refused, so the case
** runs in a new process (earlier cases of this one have parsed some). */
TEST_F(Parse, CreateBeforeDatabase)
{
    // The lambda's result becomes the exit status and its standard output the answer, so the
    // checks are printed as numbers and compared in the parent.
    auto r = trvtest::run_in_new_process([&] {
        // Status 2 tells a process that already has a database, where the case would prove
        // nothing, from a real failure of the parser.
        if (mvu_parse_database()[0] != '\0') return 2;
        int rc = parse("\ncreate table t (a int);", false);
        std::string l = log();
        // Prints the return code, whether the message was found and whether the dictionary is
        // still empty; "-1 1 1" means refused, reported and no table left behind.
        printf("%d %d %d", rc, l.find("Must specify a DATABASE before CREATE TABLE in line 2") != std::string::npos,
               mvu_dictionary == nullptr);
        // The log goes to standard error, which the parent shows when a check fails.
        fprintf(stderr, "%s", l.c_str());
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "-1 1 1") << r.err;
}

// The column count may reach 32767, the largest signed 16-bit number, and one more column is an
// error.
TEST_F(Parse, ColumnCountLimit)
{
    std::string cols;
    // Makes c0 to c32766, which are 32767 columns; "last" is then number 32768 and the one
    // refused.
    for (int i = 0; i < 32767; i++) cols += trvtest::cat("c", i, " int,");
    ASSERT_EQ(parse("create table t (" + cols + "last int);"), -1);
    EXPECT_NE(log().find("Too many columns"), std::string::npos);
    /* The 32,767 columns before it were taken. */
    ASSERT_NE(mvu_dictionary, nullptr);
    // A failed parse leaves the half-built table in the dictionary, so a caller must go by the
    // return code and not by whether a model exists.
    EXPECT_EQ(mvu_dictionary->column_count, 32767);
}

// Calls MVU_Parse directly, because parse() would first write the file.
TEST_F(Parse, MissingFile)
{
    EXPECT_EQ(MVU_Parse(dir.file("none.sql").c_str()), -1);
    // Errno 2 is "no such file or directory"; the message repeats the path and mode as they were
    // passed to fopen.
    EXPECT_NE(log().find("fopen(\"" + dir.file("none.sql") + "\", \"r\") failed with errno 2"), std::string::npos);
}

} // namespace

namespace
{

/* The state-trace lines of a message log, without the "DBG " prefix and
** with the state numbers as '#' (they are the generated parser's own);
** the trace texts end in a newline of their own, so each line is
** followed by an empty one. */
std::vector<std::string> trace_lines(const std::string &log, std::vector<int> *states = nullptr)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    const char *kinds[] = {"State ", "Received token ", "Reduce by (", "Error recovery "};
    while (std::getline(in, line)) {
        // Drops the empty lines and the ordinary messages; the next check also drops debug lines
        // of other kinds, so that only the parser's trace is compared.
        if (line.compare(0, 4, "DBG ") != 0) continue;
        std::string t = line.substr(4);
        bool traced = false;
        for (const char *k : kinds) traced = traced || t.compare(0, strlen(k), k) == 0;
        if (!traced) continue;
        std::string masked;
        // The header does not move i; each branch does, by one character or past a whole number.
        for (size_t i = 0; i < t.size();) {
            // A state number stands right after "State " at index 6, or after "state " in an error
            // recovery line. The first blank of "Error recovery" is at index 5, so i is at least 6
            // when t[i - 1] is a blank and i - 6 cannot wrap round. Rule numbers in "Reduce by ("
            // are left as they are, because reduce() supplies the real ones.
            bool number_of_state = (t.compare(0, 6, "State ") == 0 && i == 6) ||
                                   (t.compare(0, 15, "Error recovery ") == 0 && i > 0 && t[i - 1] == ' ' &&
                                    (t.compare(i - 6, 6, "state ") == 0));
            if (number_of_state && isdigit(static_cast<unsigned char>(t[i]))) {
                size_t e = i;
                while (e < t.size() && isdigit(static_cast<unsigned char>(t[e]))) e++;
                // Numbers are collected in the order they appear: one for a "State" line, two for
                // an "Error recovery" line (popped, then uncovered). "State 12,token ';'" gives 12
                // and the text "State #,token ';'".
                if (states != nullptr) states->push_back(atoi(t.substr(i, e - i).c_str()));
                masked += '#';
                i = e;
            } else {
                masked += t[i++];
            }
        }
        out.push_back(masked);
    }
    return out;
}

/* The rule number whose text is text, or -1. */
int rule_number(const std::string &text)
{
    // Looks a rule up by its text, so the expected traces need no change when the grammar's rules
    // are renumbered. 2000 is just a bound for the search; the comparison needs a non-null text
    // for each number tried.
    for (int n = 0; n < 2000; n++)
        if (text == mvu_parse_rule_text(n)) return n;
    return -1;
}

// Builds the trace line of a reduction. For a text that is not in the grammar it says rule -1,
// which no real trace line matches, so a misspelt rule fails the comparison instead of passing.
std::string reduce(const std::string &text) { return "Reduce by (" + std::to_string(rule_number(text)) + ") \"" + text + "\""; }

} // namespace

/* The parser's state trace at debug level HIGH with the parser component:
** each state entered with its lookahead ("-none-" when none is read or the
** last one was shifted), each token received ("end-of-file" at the end), each reduction with the
** grammar's rule number and text, byte for byte as the log gets them. */
TEST_F(Parse, StateTrace)
{
    // Both flags are needed: the component chooses the parser and the level lets its trace lines
    // through.
    debug_set_flags(DBG_PARSER | DBG_HIGH);
    EXPECT_EQ(parse("database db;\n", false), 0) << log();
    std::string text = log();
    // Two newlines, because the trace text ends in one and the log adds its own.
    EXPECT_NE(text.find("DBG State 0,token -none-\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DBG Received token KW_DATABASE\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DBG " + reduce("name : IDENTIFIER") + "\n\n"), std::string::npos) << text;
    std::vector<int> states;
    // The empty rule for file is reduced before a token is read. The ';' is read to decide that
    // neither a server nor a log mode follows, and it stays the lookahead through the reductions
    // up to statement, hence four "State" lines with it. Once it is shifted the lookahead is
    // "-none-" again.
    EXPECT_EQ(trace_lines(text, &states),
              (std::vector<std::string>{
                  "State #,token -none-",
                  reduce("file :"),
                  "State #,token -none-",
                  "Received token KW_DATABASE",
                  "State #,token -none-",
                  "Received token IDENTIFIER",
                  "State #,token -none-",
                  reduce("name : IDENTIFIER"),
                  "State #,token -none-",
                  "Received token ';'",
                  reduce("opt_at_server :"),
                  "State #,token ';'",
                  reduce("opt_log_ansi :"),
                  "State #,token ';'",
                  reduce("database_stmt : KW_DATABASE name opt_at_server opt_log_ansi"),
                  "State #,token ';'",
                  reduce("statement : database_stmt"),
                  "State #,token ';'",
                  "State #,token -none-",
                  reduce("file : file statement ';'"),
                  "State #,token -none-",
                  "Received token end-of-file",
                  "State #,token -none-", /* end of file shifted: the accepting state */
              }))
        << text;
    // ASSERT, since states[0] on an empty vector would be undefined.
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states[0], 0);
    /* Every rule text is the grammar's: no "Reduce by" names an unknown rule. */
    EXPECT_EQ(text.find("\"\"\n"), std::string::npos) << text;
    // The trace flags are process-wide, and left on they would fill the logs of other cases.
    debug_reset();
}

/* A syntax error: error recovery pops every state down to the first (the
** grammar recovers nowhere), each pop naming the state it uncovers. */
TEST_F(Parse, StateTraceErrorRecovery)
{
    debug_set_flags(DBG_PARSER | DBG_HIGH);
    // The name is missing, so the error is found on ';' with three states on the stack: the first
    // one, the one after the empty file and the one after DATABASE. That makes exactly two pops.
    EXPECT_EQ(parse("database ;\n", false), -1);
    std::string text = log();
    EXPECT_NE(text.find("syntax error"), std::string::npos) << text;
    std::vector<int> states;
    std::vector<std::string> lines = trace_lines(text, &states);
    // The checks below count back from the end of lines, so there must be enough of them; the
    // start of the trace is the same as in the case above and is not repeated.
    ASSERT_GE(lines.size(), 4u) << text;
    EXPECT_EQ(lines[lines.size() - 3], "Received token ';'") << text;
    EXPECT_EQ(lines[lines.size() - 2], "Error recovery pops state #, uncovers state #") << text;
    EXPECT_EQ(lines[lines.size() - 1], "Error recovery pops state #, uncovers state #") << text;
    /* The first pop is the state the error was found in; each pop uncovers
    ** the state the next one pops; the last uncovers the first state. */
    size_t n = states.size();
    // The last two lines give two numbers each and the last "State" line one, so five are needed.
    // Counted from the end they are: state of the error (n-5), popped (n-4), uncovered (n-3),
    // popped (n-2), uncovered (n-1).
    ASSERT_GE(n, 5u);
    EXPECT_EQ(states[n - 4], states[n - 5]) << text; /* "State k,token -none-" before the token */
    EXPECT_EQ(states[n - 3], states[n - 2]) << text;
    // State 0 is the one the parser starts in, so nothing is left to pop and the parse ends with
    // -1.
    EXPECT_EQ(states[n - 1], 0) << text;
    debug_reset();
}

/* The trace is written only at level HIGH: MEDIUM switches it on, but its
** lines are of level 3; other components leave it off. */
TEST_F(Parse, StateTraceOnlyAtHighLevel)
{
    // Each pair lacks one of the two conditions: the first and the last have the right component
    // at too low a level, the middle one has the level but another component.
    for (uint32_t flags : {DBG_PARSER | DBG_MEDIUM, DBG_MVU | DBG_HIGH, DBG_PARSER | DBG_LOW}) {
        // Starts each round from cleared flags, so that a level or component of the round before
        // cannot take part.
        debug_reset();
        debug_set_flags(flags);
        // The parse must still succeed, which shows that the empty trace comes from the flags and
        // not from a parse that never ran.
        EXPECT_EQ(parse("database db;\n", false), 0);
        EXPECT_TRUE(trace_lines(log()).empty()) << std::hex << flags << "\n" << log();
    }
    debug_reset();
}
