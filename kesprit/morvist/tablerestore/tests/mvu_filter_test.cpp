/* Filter expressions over hand-filled SQLDAs with the real value library:
** one table of (column type and value, operator, constant, expected
** match), mirrored constants, refused shapes and a very deep AND chain. */
#include "kesprit/morvist/tablerestore/mvu_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_handle.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/types/rt_clock.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "testsupport/trv_test.h"

namespace {

/* One column value of a row: its SQL type, length word and bytes. */
struct Value {
    int16_t type;
    // Goes into both the column's length and sqllen. For CHAR and VARCHAR it is the declared
    // width, for plain numbers the size of the C type, and for DATETIME the qualifier instead of a
    // size.
    int32_t len;
    std::vector<char> bytes;
    // The null state travels through the indicator and not through the bytes, so a null Value
    // still carries readable data.
    bool null = false;
};

// Lays text out as a column of the given width: blank padded for the fixed types, zero filled for
// VARCHAR and NVARCHAR with one byte extra, so that a full-width string still ends in a
// terminator. Text longer than width is cut. "abc" in CHAR(10) becomes abc and seven blanks.
Value chr(int16_t type, const std::string &s, int32_t width)
{
    Value v{type, width, std::vector<char>(static_cast<size_t>(width), ' ')};
    if (type == SQL_VARCHAR || type == SQL_NVARCHAR) {
        v.bytes.assign(static_cast<size_t>(width) + 1, '\0');
        v.len = width;
    }
    memcpy(v.bytes.data(), s.data(), std::min(s.size(), static_cast<size_t>(width)));
    return v;
}
// Copies the C object's own bytes, so T must be the host type that belongs to the SQL type.
// Nothing checks the pairing: a SMALLINT has to be passed as int16_t{3}, since a bare 3 would give
// four bytes.
template <typename T> Value num(int16_t type, T x)
{
    Value v{type, static_cast<int32_t>(sizeof(T)), std::vector<char>(sizeof(T))};
    memcpy(v.bytes.data(), &x, sizeof(T));
    return v;
}
Value dt(int32_t q, const char *text)
{
    dtime_t d{};
    // The qualifier has to be set before the text is parsed, because the parser is given no other
    // hint of which fields to expect.
    d.dt_qualifier = static_cast<int16_t>(q);
    EXPECT_EQ(dtime_from_text(text, &d), 0) << text;
    Value v = num(SQL_DATETIME, d);
    // Replaces the structure size that num() put there: a DATETIME's length word carries its
    // qualifier.
    v.len = q;
    return v;
}
Value nullv(int16_t type)
{
    // The four zero bytes are a placeholder whatever the type, CHAR included. A comparison that
    // ignored the indicator would see a real 0, which is why the table compares a null with 0 and
    // expects no match.
    Value v = num(type, int32_t{0});
    v.null = true;
    return v;
}

/* A handle whose column map names one source column "c" of v's type and
** whose SQLDA holds v. */
struct Row {
    // The members point at one another: src at col, da at var, var at data and ind, and h at src,
    // map and da. A copied or moved Row would still point into the old one, so build it in place
    // and keep it alive until evaluation is over.
    mvu_table_t src{};
    mvu_column_t col{};
    mvu_colmap_t map{};
    sqlvar var{};
    sqlda da{};
    int16_t ind = 0;
    std::vector<char> data;
    mvu_handle_t h{};
    explicit Row(const Value &v, int16_t sqltype_flags = 0)
    {
        col.name = const_cast<char *>("c");
        col.number = 1;
        // The plain type goes here, while flags such as SQL_FLAG_NOTNULL are added to the SQLDA's
        // type word alone. Binding therefore meets a flagged type in one place and a bare one in
        // the other.
        col.type = v.type;
        col.length = static_cast<int16_t>(v.len);
        src.name = const_cast<char *>("s");
        src.columns = &col;
        src.column_count = 1;
        map.src_colno = 1;
        strcpy(map.src_name, "c");
        map.dst_colno = 1;
        // The row owns its copy of the bytes. It must not be resized after sqlvalue has been set
        // from data.data(), or that pointer would dangle.
        data = v.bytes;
        // A negative indicator marks null, 0 a present value.
        ind = v.null ? -1 : 0;
        var.sqltype = static_cast<int16_t>(v.type | sqltype_flags);
        var.sqllen = v.len;
        var.sqlvalue = data.data();
        var.sqlnull = &ind;
        da.sqld = 1;
        da.sqlvarp = &var;
        h.ah_srctab = &src;
        h.ah_colmap = &map;
        h.ah_colmapsize = 1;
        h.ah_sqlda = &da;
    }
};

/* The constant of a case: built by the grammar's constructors. */
using Maker = std::function<mvu_filter_node_t *()>;

// Captures the bare pointer, so s must outlive the maker; the callers pass string literals. A new
// node with its own strdup copy is made on each call, which the table needs because it builds and
// frees a tree for every case in both passes.
Maker text_const(const char *s)
{
    return [s] {
        mvu_filter_node_t *n = nullptr;
        EXPECT_EQ(MVU_CreateConstantNode(&n, SQL_CHAR, strdup(s)), 0);
        return n;
    };
}
// The constructor gets the address of the captured copy. In int_const(7)() the closure dies at the
// end of the full expression, before the tree is bound, so the tests rely on the node keeping the
// value and not the address.
Maker int_const(int32_t x)
{
    return [x] {
        mvu_filter_node_t *n = nullptr;
        EXPECT_EQ(MVU_CreateConstantNode(&n, SQL_INTEGER, &x), 0);
        return n;
    };
}
// The constant is tagged SQL_DECIMAL but handed over as a C double, not as a dec_t.
Maker dec_const(double x)
{
    return [x] {
        mvu_filter_node_t *n = nullptr;
        EXPECT_EQ(MVU_CreateConstantNode(&n, SQL_DECIMAL, &x), 0);
        return n;
    };
}
// Serves as the right operand of IS NULL and IS NOT NULL, which are built here with two children
// like the other comparisons.
Maker null_const()
{
    return [] {
        mvu_filter_node_t *n = nullptr;
        EXPECT_EQ(MVU_CreateConstantNode(&n, SQL_NULL, nullptr), 0);
        return n;
    };
}
// Reads the date when the maker runs, not when the table is built. Both happen under the fixture's
// fixed clock, so the constant equals the today value that the table's rows use.
Maker today_const()
{
    return [] {
        int32_t day = 0;
        date_today(&day);
        mvu_filter_node_t *n = nullptr;
        EXPECT_EQ(MVU_CreateConstantNode(&n, SQL_DATE, &day), 0);
        return n;
    };
}
// The qualifier is set before the clock is read, so the constant keeps its fraction. With the
// fixed time it is 10:07:09.12345, later than a column value of 10:07:09 held to the second; hence
// LT matches and GE does not.
Maker current_const()
{
    return [] {
        dtime_t now{};
        now.dt_qualifier = static_cast<int16_t>(TU_YEAR_TO_F5);
        dtime_current(&now);
        mvu_filter_node_t *n = nullptr;
        EXPECT_EQ(MVU_CreateConstantNode(&n, SQL_DATETIME, &now), 0);
        return n;
    };
}

mvu_filter_node_t *column(const char *name = "c")
{
    mvu_filter_node_t *n = nullptr;
    EXPECT_EQ(MVU_CreateColumnNode(&n, strdup(name)), 0);
    return n;
}

// Joins two finished subtrees under one operator; r is null for NOT and for the deliberately
// incomplete AND. The tests free just the root with mvu_filter_free, so a subtree must not be put
// into two trees.
mvu_filter_node_t *op(int32_t code, mvu_filter_node_t *l, mvu_filter_node_t *r)
{
    mvu_filter_node_t *n = nullptr;
    EXPECT_EQ(MVU_CreateExpressionNode(&n, code, nullptr, nullptr, l, r), 0);
    return n;
}

struct Case {
    const char *what;
    Value value;
    int32_t op;
    Maker constant;
    int expect; /* match, or -1 for a binding refusal */
    // Or-ed into the SQLDA type word by Row; cases that leave it out get 0.
    int16_t flags = 0;
};

class Filter : public ::testing::Test {
  protected:
    trvtest::TempDir dir;
    dtime_t fixed{};
    void SetUp() override
    {
        // Any log still open from an earlier test is closed before the path changes, so that this
        // test's messages go to its own directory.
        msg_log_close();
        msg_set_log_path(dir.file("msg.log").c_str());
        fixed.dt_qualifier = static_cast<int16_t>(TU_YEAR_TO_F5);
        ASSERT_EQ(dtime_from_text("2024-03-05 10:07:09.12345", &fixed), 0);
        // The clock is fixed first and today's date refreshed after it, so that TODAY and CURRENT
        // in a test belong to the same moment.
        rt_set_fixed_now(&fixed.dt_value);
        rt_today_refresh();
    }
    void TearDown() override
    {
        // Gives the real clock back before the fixture, and with it the fixed member whose address
        // was passed in, goes away.
        rt_set_fixed_now(nullptr);
        msg_log_close();
    }
    // Closes the log before reading it, so that buffered messages are in the file. If nothing was
    // written the file may not exist, and the result is an empty string.
    std::string log()
    {
        msg_log_close();
        return trvtest::file_exists(dir.file("msg.log")) ? trvtest::read_file(dir.file("msg.log")) : "";
    }
};

TEST_F(Filter, ComparisonTable)
{
    int32_t today = 0;
    date_today(&today);
    dec_t d12;
    ASSERT_EQ(dec_from_long(12, &d12), 0);
    qrv_int8_t big;
    // 5000000000 needs more than 32 bits; cut to 32 it would be 5000000000 - 4294967296 =
    // 705032704. The BIGINT case against '705032704' must therefore not match, which catches a
    // comparison that narrows the value.
    ASSERT_EQ(int8_from_long8(5000000000LL, &big), 0);
    // A constant that cannot be converted to the column's type is refused at binding (-1), while
    // row text that cannot be converted binds and simply fails to match (0). That holds for NE as
    // for EQ, and 'abc' must not pass for 0 either. Nulls likewise fail NE and NOT MATCHES. CHAR
    // patterns ignore the padding: "ab" in CHAR(10) matches ab. NCHAR takes LIKE but is refused
    // for EQ with a string.
    const std::vector<Case> cases = {
        {"NULL never compares", nullv(SQL_INTEGER), MVU_OP_EQ, int_const(0), 0},
        {"NULL is NULL", nullv(SQL_INTEGER), MVU_OP_ISNULL, null_const(), 1},
        {"value is not NULL", num(SQL_INTEGER, 3), MVU_OP_NOTNULL, null_const(), 1},
        {"value is NULL", num(SQL_INTEGER, 3), MVU_OP_ISNULL, null_const(), 0},
        {"NULL LIKE", nullv(SQL_CHAR), MVU_OP_LIKE, text_const("%"), 0},
        {"CHAR LIKE", chr(SQL_CHAR, "abc", 10), MVU_OP_LIKE, text_const("abc"), 1},
        {"CHAR MATCHES", chr(SQL_CHAR, "abcd", 10), MVU_OP_MATCH, text_const("ab*"), 1},
        {"VARCHAR NOT MATCHES", chr(SQL_VARCHAR, "xbcd", 10), MVU_OP_NMATCH, text_const("ab*"), 1},
        {"NCHAR LIKE", chr(SQL_NCHAR, "abc", 5), MVU_OP_LIKE, text_const("a_c"), 1},
        {"INTEGER against '12'", num(SQL_INTEGER, 12), MVU_OP_EQ, text_const("12"), 1},
        {"INTEGER against 'abc'", num(SQL_INTEGER, 12), MVU_OP_EQ, text_const("abc"), -1},
        {"CHAR '12.0' against 12", chr(SQL_CHAR, "12.0", 6), MVU_OP_EQ, int_const(12), 1},
        {"CHAR 'abc' against 12", chr(SQL_CHAR, "abc", 6), MVU_OP_EQ, int_const(12), 0},
        {"CHAR 'abc' NE 12", chr(SQL_CHAR, "abc", 6), MVU_OP_NE, int_const(12), 0},
        {"CHAR 'abc' against 0", chr(SQL_CHAR, "abc", 6), MVU_OP_EQ, int_const(0), 0},
        {"INTEGER GT", num(SQL_INTEGER, 500001), MVU_OP_GT, int_const(500000), 1},
        {"INTEGER LE", num(SQL_INTEGER, 500001), MVU_OP_LE, int_const(500000), 0},
        {"INTEGER EQ", num(SQL_INTEGER, -4), MVU_OP_EQ, int_const(-4), 1},
        {"INTEGER NE", num(SQL_INTEGER, -4), MVU_OP_NE, int_const(-4), 0},
        {"INTEGER LT", num(SQL_INTEGER, -5), MVU_OP_LT, int_const(-4), 1},
        {"INTEGER GE", num(SQL_INTEGER, -5), MVU_OP_GE, int_const(-4), 0},
        {"SERIAL GE", num(SQL_SERIAL, 9), MVU_OP_GE, int_const(9), 1},
        {"NULL INTEGER GT", nullv(SQL_INTEGER), MVU_OP_GT, int_const(-9), 0},
        {"NULL INTEGER NE", nullv(SQL_INTEGER), MVU_OP_NE, int_const(-9), 0},
        {"NULL CHAR NOT MATCHES", nullv(SQL_CHAR), MVU_OP_NMATCH, text_const("x*"), 0},
        {"CHAR NOT LIKE", chr(SQL_CHAR, "abc", 10), MVU_OP_NLIKE, text_const("a%"), 0},
        {"CHAR blanks MATCHES", chr(SQL_CHAR, "ab", 10), MVU_OP_MATCH, text_const("ab"), 1},
        {"SMALLINT against decimal", num(SQL_SMALLINT, int16_t{3}), MVU_OP_LT, dec_const(3.5), 1},
        {"FLOAT against integer", num(SQL_FLOAT, 2.5), MVU_OP_GT, int_const(2), 1},
        {"DECIMAL against integer", num(SQL_DECIMAL, d12), MVU_OP_EQ, int_const(12), 1},
        {"DATE against TODAY", num(SQL_DATE, today), MVU_OP_EQ, today_const(), 1},
        {"DATE yesterday before TODAY", num(SQL_DATE, today - 1), MVU_OP_LT, today_const(), 1},
        {"DATE against 'Today'", num(SQL_DATE, today), MVU_OP_EQ, text_const("Today"), 1},
        {"VARCHAR 'today' against TODAY", chr(SQL_VARCHAR, "TODAY", 8), MVU_OP_EQ, today_const(), 1},
        {"DATETIME before CURRENT", dt(TU_YEAR_TO_SECOND, "2024-03-05 10:07:09"), MVU_OP_LT, current_const(), 1},
        {"DATETIME at CURRENT's second", dt(TU_YEAR_TO_SECOND, "2024-03-05 10:07:09"), MVU_OP_GE, current_const(), 0},
        {"DATETIME against text", dt(TU_YEAR_TO_SECOND, "2024-03-05 10:07:09"), MVU_OP_EQ,
         text_const("2024-03-05 10:07:09"), 1},
        {"BIGINT against '5000000000'", num(SQL_BIGINT, int64_t{5000000000LL}), MVU_OP_EQ, text_const("5000000000"), 1},
        {"BIGINT against '705032704'", num(SQL_BIGINT, int64_t{5000000000LL}), MVU_OP_EQ, text_const("705032704"), 0},
        {"INT8 against 12", num(SQL_INT8, big), MVU_OP_GT, int_const(12), 1},
        {"NOT NULL flag", num(SQL_INTEGER, 7), MVU_OP_EQ, int_const(7), 1, SQL_FLAG_NOTNULL},
        {"NOT NULL CHAR", chr(SQL_CHAR, "ab", 4), MVU_OP_MATCH, text_const("a?"), 1, SQL_FLAG_NOTNULL},
        {"NCHAR against a string", chr(SQL_NCHAR, "ab", 4), MVU_OP_EQ, text_const("ab"), -1},
        {"type 25", num(static_cast<int16_t>(25), 1), MVU_OP_EQ, int_const(1), -1},
        {"LIKE on INTEGER", num(SQL_INTEGER, 1), MVU_OP_LIKE, text_const("1"), -1},
    };
    /* Without and with the evaluation's debug lines (the common comparisons
    ** are decided inline only without them): the same answers. */
    for (bool debugging : {false, true}) {
        debug_reset();
        if (debugging) debug_set_flags(DBG_EVAL | DBG_HIGH);
        for (const Case &c : cases) {
            // Must outlive both the binding and the evaluation, since the handle points into it.
            Row row(c.value, c.flags);
            mvu_filter_node_t *tree = op(c.op, column(), c.constant());
            // Binding comes before evaluation and decides whether the operand types can be
            // compared at all; a refused tree is never evaluated.
            int bound = MVU_MapFilter(&row.h, tree);
            if (c.expect < 0) {
                EXPECT_EQ(bound, -1) << c.what;
            } else {
                ASSERT_EQ(bound, 0) << c.what << "\n" << log();
                // Starts at a value that is neither answer, so a call that returns 0 without
                // storing a result is noticed.
                int match = -1;
                EXPECT_EQ(MVU_ProcessFilter(&row.h, tree, &match), 0) << c.what;
                EXPECT_EQ(match, c.expect) << c.what << (debugging ? " (debugging)" : "");
            }
            // Refused trees are freed as well: a failed binding leaves the tree with the caller.
            mvu_filter_free(tree);
        }
    }
    debug_reset();
    std::string text = log();
    EXPECT_NE(text.find("Match 1 Status 0"), std::string::npos);
    // The search text keeps the spelling "comparision" because it has to equal the logged message
    // letter for letter.
    EXPECT_NE(text.find("Error determining comparision type."), std::string::npos);
}

TEST_F(Filter, ConversionFailuresAtRowTime)
{
    /* The constant converts; the row's text does not: no match, message. */
    Row row(chr(SQL_CHAR, "abc", 4));
    // NE is the telling operator here: treating unconvertible text as merely different from 12
    // would give a match.
    mvu_filter_node_t *tree = op(MVU_OP_NE, column(), int_const(12)());
    ASSERT_EQ(MVU_MapFilter(&row.h, tree), 0);
    int match = -1;
    EXPECT_EQ(MVU_ProcessFilter(&row.h, tree, &match), 0);
    EXPECT_EQ(match, 0);
    mvu_filter_free(tree);
    // The column is CHAR(4) holding "abc" and a blank, yet the message shows [abc], so the padding
    // is dropped before the text is written.
    EXPECT_NE(log().find("Unable to convert[abc] type("), std::string::npos) << log();

    int32_t v = 0, status = 0;
    sqlvar s{};
    char text[6] = {'1', '2', '3', '4', '5', '6'}; /* no terminator: read 3 bytes only */
    s.sqltype = SQL_CHAR;
    s.sqllen = 3;
    s.sqlvalue = text;
    // sqllen alone bounds the read: the first three of six digits give 123. Reading on would give
    // 123456.
    EXPECT_EQ(sqlvar_to_long(&s, &v, &status), 0);
    EXPECT_EQ(v, 123);
    s.sqllen = 6;
    char over[] = "99999999999";
    s.sqlvalue = over;
    s.sqllen = 11;
    EXPECT_EQ(sqlvar_to_long(&s, &v, &status), -1);
    // Too large and not a number are told apart by status: 99999999999 is above the 32-bit limit
    // of 2147483647 and gives -1215, whereas "abc" below gives -1213.
    EXPECT_EQ(status, -1215);
    char word[] = "abc";
    s.sqlvalue = word;
    s.sqllen = 3;
    EXPECT_EQ(sqlvar_to_long(&s, &v, &status), -1);
    EXPECT_EQ(status, -1213);
    int64_t b = 0;
    char five[] = "5000000000";
    s.sqlvalue = five;
    s.sqllen = 10;
    // The same kind of text that overflows a 32-bit result fits here, because the target has 64
    // bits.
    EXPECT_EQ(sqlvar_to_bigint(&s, &b, &status), 0);
    EXPECT_EQ(b, 5000000000LL);
    int32_t t = 0;
    char tru[] = "True";
    s.sqlvalue = tru;
    s.sqllen = 4;
    // Mixed case is accepted: "True" gives 1.
    EXPECT_EQ(sqlvar_to_boolean(&s, &t, &status), 0);
    EXPECT_EQ(t, 1);
}

TEST_F(Filter, MirroredConstantsAndRefusedShapes)
{
    // All shapes share this row with c = 7. With the constant on the left the operator has to be
    // turned round: 5 < c becomes c > 5 and matches, 9 <= c becomes c >= 9 and does not. Swapping
    // the operands alone would give c < 5 and c <= 9, the opposite answers, so these two cases
    // tell the difference where 7 = c cannot.
    Row row(num(SQL_INTEGER, 7));
    struct Shape {
        const char *what;
        std::function<mvu_filter_node_t *()> make;
        // Expected return of MVU_MapFilter.
        int bind;
        // Read only when bind is 0; the refused shapes carry a 0 that is not looked at.
        int match;
    } shapes[] = {
        {"5 < c", [] { return op(MVU_OP_LT, int_const(5)(), column()); }, 0, 1},
        {"9 <= c", [] { return op(MVU_OP_LE, int_const(9)(), column()); }, 0, 0},
        {"7 = c", [] { return op(MVU_OP_EQ, int_const(7)(), column()); }, 0, 1},
        {"c = c", [] { return op(MVU_OP_EQ, column(), column()); }, -1, 0},
        {"5 = 5", [] { return op(MVU_OP_EQ, int_const(5)(), int_const(5)()); }, -1, 0},
        {"NOT", [] { return op(MVU_OP_NOT, op(MVU_OP_EQ, column(), int_const(7)()), nullptr); }, -1, 0},
        {"BETWEEN", [] { return op(MVU_OP_BETWEEN, column(), int_const(7)()); }, -1, 0},
        {"missing child", [] { return op(MVU_OP_AND, op(MVU_OP_EQ, column(), int_const(7)()), nullptr); }, -1, 0},
        {"unknown column", [] { return op(MVU_OP_EQ, column("zz"), int_const(7)()); }, -1, 0},
        {"'ab' MATCHES c", [] { return op(MVU_OP_MATCH, text_const("ab")(), column()); }, -1, 0},
        {"c = 7 OR c = 8",
         [] { return op(MVU_OP_OR, op(MVU_OP_EQ, column(), int_const(7)()), op(MVU_OP_EQ, column(), int_const(8)())); },
         0, 1},
        {"c = 7 AND c = 8",
         [] { return op(MVU_OP_AND, op(MVU_OP_EQ, column(), int_const(7)()), op(MVU_OP_EQ, column(), int_const(8)())); },
         0, 0},
    };
    for (const Shape &s : shapes) {
        mvu_filter_node_t *tree = s.make();
        EXPECT_EQ(MVU_MapFilter(&row.h, tree), s.bind) << s.what;
        if (s.bind == 0) {
            int match = -1;
            EXPECT_EQ(MVU_ProcessFilter(&row.h, tree, &match), 0) << s.what;
            EXPECT_EQ(match, s.match) << s.what;
        }
        mvu_filter_free(tree);
    }
    std::string text = log();
    EXPECT_NE(text.find("Filtered condition must compare a column with a constant"), std::string::npos);
    EXPECT_NE(text.find("Filtered column \"zz\" must be in SELECT list"), std::string::npos);
    int match = -1;
    // No filter at all means that the row matches, and binding a null tree succeeds too.
    EXPECT_EQ(MVU_ProcessFilter(&row.h, nullptr, &match), 0);
    EXPECT_EQ(match, 1);
    EXPECT_EQ(MVU_MapFilter(&row.h, nullptr), 0);
}

TEST_F(Filter, ColumnIndexOutsideTheSqldaFails)
{
    Row row(num(SQL_INTEGER, 7));
    mvu_filter_node_t *tree = op(MVU_OP_EQ, column(), int_const(7)());
    ASSERT_EQ(MVU_MapFilter(&row.h, tree), 0);
    // The column is bound while the SQLDA still has one entry; then the count is taken away.
    // Evaluation has to check the bound index against the current sqld and return -1, an error and
    // not a mere mismatch.
    row.da.sqld = 0;
    int match = -1;
    EXPECT_EQ(MVU_ProcessFilter(&row.h, tree, &match), -1);
    mvu_filter_free(tree);
}

/* Both sides of AND and OR are evaluated on every row, left first: a row
** the left side already rejects still has the right side's conversion
** failure written. */
TEST_F(Filter, BothSidesAlwaysEvaluated)
{
    Row row(chr(SQL_CHAR, "abc", 4));
    // For "abc" the left side, MATCHES x*, is false without any conversion. The message looked for
    // below can thus come only from the right side, and a short cut in AND would lose it.
    mvu_filter_node_t *tree =
        op(MVU_OP_AND, op(MVU_OP_MATCH, column(), text_const("x*")()), op(MVU_OP_NE, column(), int_const(12)()));
    ASSERT_EQ(MVU_MapFilter(&row.h, tree), 0);
    int match = -1;
    EXPECT_EQ(MVU_ProcessFilter(&row.h, tree, &match), 0);
    EXPECT_EQ(match, 0);
    EXPECT_NE(log().find("Unable to convert[abc] type("), std::string::npos) << log();
    mvu_filter_free(tree);
}

/* Trees nested deeper than the evaluation follows on the C stack give the
** answers of the plain rule: the one false (or true) leaf at the bottom of
** a 300-deep AND (OR) chain on either side decides. */
TEST_F(Filter, NestedChainsBothWays)
{
    Row row(num(SQL_INTEGER, 7));
    for (int32_t kind : {MVU_OP_AND, MVU_OP_OR})
        for (bool left_deep : {true, false}) {
            /* AND: all leaves true but the deepest; OR: all false but it. */
            int32_t deepest = kind == MVU_OP_AND ? 8 : 7, others = kind == MVU_OP_AND ? 7 : 8;
            mvu_filter_node_t *tree = op(MVU_OP_EQ, column(), int_const(deepest)());
            for (int k = 0; k < 300; k++) {
                mvu_filter_node_t *leaf = op(MVU_OP_EQ, column(), int_const(others)());
                // The deciding leaf is made first and wrapped 300 times, so it ends up at the
                // bottom. left_deep puts the growing chain in the left child, otherwise in the
                // right. The 300 other leaves agree on the opposite answer, so losing the deepest
                // one would change the result.
                tree = left_deep ? op(kind, tree, leaf) : op(kind, leaf, tree);
            }
            ASSERT_EQ(MVU_MapFilter(&row.h, tree), 0);
            int match = -1;
            ASSERT_EQ(MVU_ProcessFilter(&row.h, tree, &match), 0);
            EXPECT_EQ(match, kind == MVU_OP_AND ? 0 : 1) << kind << " " << left_deep;
            mvu_filter_free(tree);
        }
}

TEST_F(Filter, DeepAndChain)
{
    Row row(num(SQL_INTEGER, 7));
    mvu_filter_node_t *tree = op(MVU_OP_EQ, column(), int_const(7)());
    // k % 7 - 1 runs from -1 to 5, so c > constant holds for c = 7 in every leaf and the whole
    // chain is true. The tree grows on the left to 100000 levels; binding, evaluating or freeing
    // it with one C call per level could exhaust the stack.
    for (int k = 0; k < 100000; k++) tree = op(MVU_OP_AND, tree, op(MVU_OP_GT, column(), int_const(k % 7 - 1)()));
    ASSERT_EQ(MVU_MapFilter(&row.h, tree), 0);
    int match = -1;
    ASSERT_EQ(MVU_ProcessFilter(&row.h, tree, &match), 0);
    EXPECT_EQ(match, 1);
    mvu_filter_free(tree);
}

TEST(FilterKinds, MatrixEdges)
{
    EXPECT_EQ(mvu_compare_kind(SQL_INTEGER, SQL_CHAR), 1);
    // The NOT NULL flag is masked off before the lookup, so the kind is the same as for the bare
    // type above.
    EXPECT_EQ(mvu_compare_kind(SQL_INTEGER | SQL_FLAG_NOTNULL, SQL_CHAR), 1);
    // Negative results are not one single value: some pairs give -2 and others -1, and the tests
    // pin down which.
    EXPECT_EQ(mvu_compare_kind(SQL_FLOAT, SQL_DATETIME), -2);
    EXPECT_EQ(mvu_compare_kind(SQL_DATE, SQL_MONEY), -2);
    EXPECT_EQ(mvu_compare_kind(SQL_CHAR, 25), -1);
    EXPECT_EQ(mvu_compare_kind(25, SQL_CHAR), -1);
    // The right-hand type 24 gives 0 for each left type from 19 to 25, although 25 itself gives -1
    // when paired with SQL_CHAR in either order.
    for (int l = 19; l <= 25; l++) EXPECT_EQ(mvu_compare_kind(l, 24), 0) << l;
    EXPECT_EQ(mvu_compare_kind(SQL_INTEGER, 23), 0);
    EXPECT_EQ(mvu_compare_kind(SQL_CHAR, 23), -1);
    // BOOLEAN with CHAR yields the same kind whichever side it stands on.
    EXPECT_EQ(mvu_compare_kind(SQL_BOOLEAN, SQL_CHAR), 45);
    EXPECT_EQ(mvu_compare_kind(SQL_CHAR, SQL_BOOLEAN), 45);
    EXPECT_EQ(mvu_compare_kind(SQL_BOOLEAN, 20), -2);
    EXPECT_EQ(mvu_compare_kind(SQL_BIGINT, SQL_CHAR), 52);
    // One 64-bit side is enough: INTEGER with BIGSERIAL gets the same kind, 52, as BIGINT with
    // BIGINT. DATE does not join in and gives -1.
    EXPECT_EQ(mvu_compare_kind(SQL_INTEGER, SQL_BIGSERIAL), 52);
    EXPECT_EQ(mvu_compare_kind(SQL_BIGINT, SQL_DATE), -1);
    EXPECT_EQ(mvu_compare_kind(SQL_BIGINT, SQL_BIGINT), 52);
    EXPECT_EQ(mvu_compare_kind(SQL_LVARCHAR, SQL_CHAR), -1);
}

} // namespace
