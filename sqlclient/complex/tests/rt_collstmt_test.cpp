/*
** Collection and row host variables and the statements run on them, on a
** connection to the scripted SQLI peer: variables are allocated and
** released, statements prepared, declared, opened, fetched, put and
** executed on them, and the images they end with are compared with images
** written from a plain model of the expected value. Every statement on a
** variable must leave the peer's record of what the client sent empty.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sqlclient/complex/rt_collstmt.h"
#include "sqlclient/complex/tests/coll_images.h"
#include "sqlclient/complex/tests/coll_values.h"
#include "sqlclient/core/rt_conncalls.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_sysdesc.h"
#include "sqlclient/stmt/sqli_values.h"
#include "sqlclient/stmt/tests/sqli_peer.h"

namespace
{

using colltest::Ent;
using colltest::Type;
using sqlitest::s16;
using sqlitest::s32;

// The 16-bit 12 that closes both the replies scripted for the peer and the bytes expected from the
// client.
const std::string END = s16(12);

/* A program's long-form description of t: entries numbered from 1, the
** closing entry (seqno 0) after them. */
std::vector<coll_typeinfo_entry_t> long_form(const Type &t)
{
    // One more entry than t has. The memset below leaves it zero, so its seqno of 0 closes the
    // list.
    std::vector<coll_typeinfo_entry_t> v(t.ents.size() + 1);
    // The zeros also stand for what the loop does not set: parent_no 0 on the top entry, and the
    // terminators after the names, which are copied without one.
    memset(v.data(), 0, v.size() * sizeof v[0]);
    for (size_t i = 0; i < t.ents.size(); i++) {
        const Ent &e = t.ents[i];
        coll_typeinfo_entry_t &c = v[i];
        c.seqno = (int16_t)(i + 1);
        c.level_no = (int16_t)e.level;
        // Walks back to the nearest earlier entry of a lower level. parent_no is that entry's
        // index from 0, although seqno counts from 1. In kSetRow, field "b" is entry 3: entry 2
        // has the same level 2 and is passed over, entry 1 (the ROW, level 1) is lower, so
        // parent_no is 1. The test comes before the decrement, so the unsigned j stops after index
        // 0 and the top entry finds no parent.
        for (size_t j = i; j-- > 0;)
            if (t.ents[j].level < e.level) {
                c.parent_no = (int16_t)j;
                break;
            }
        c.fieldnmlen = (int16_t)e.name.size();
        memcpy(c.fieldname, e.name.data(), e.name.size());
        c.type = (int16_t)e.type;
        c.length = (int16_t)e.length;
        c.flags = (int16_t)e.flags;
        c.xtype_nm_len = (int16_t)e.xname.size();
        memcpy(c.xtype_name, e.xname.data(), e.xname.size());
        c.xtype_owner_len = (int16_t)e.owner.size();
        memcpy(c.xtype_owner_name, e.owner.data(), e.owner.size());
    }
    return v;
}

// Entries are level, type, length and name, outermost first. The type codes used here are 19 SET,
// 21 LIST, 22 ROW, 2 INTEGER, 0 CHAR, 13 VARCHAR and 45 BOOLEAN; 0x100 added to a type forbids
// NULL. A ROW inside a collection is level 1 and its fields are level 2, while a row variable is
// level 0 with its fields at level 1.
const Type kSetInt{{{0, 19}, {1, 2, 4}}};
const Type kListInt{{{0, 21}, {1, 2, 4}}};
const Type kSetRow{{{0, 19}, {1, 22}, {2, 2, 4, "a"}, {2, 0, 5, "b"}}};
const Type kListRow3{{{0, 21}, {1, 22}, {2, 2, 4, "a"}, {2, 2, 4, "b"}, {2, 2, 4, "c"}}};
const Type kListSetInt{{{0, 21}, {1, 19}, {2, 2, 4}}};
const Type kSetIntNotNull{{{0, 19}, {1, 2 | 0x100, 4}}};
const Type kSetVarchar{{{0, 19}, {1, 13, 10}}};
const Type kSetBool{{{0, 19}, {1, 45, 1}}};
const Type kRowVar{{{0, 22}, {1, 2, 4, "a"}, {1, 2, 4, "b"}}};

// One item of a value list. A kind of 0 or more is the type of a host value at data; with form 1
// it opens a ROW or collection constructor instead. Negative kinds carry no data: -1 closes a
// constructor, -2 is NULL, -3 a placeholder, -4 separates the fields of a ROW constructor and -5
// separates other values.
coll_value_item_t item(int16_t kind, void *data = nullptr, int16_t length = 0, int16_t form = 0)
{
    coll_value_item_t i;
    memset(&i, 0, sizeof i);
    i.kind = kind;
    i.data = data;
    i.length = length;
    i.form = form;
    return i;
}
// The closing item is zero throughout. CHAR values have kind 0 as well, but they come with a data
// pointer, even when their length is 0.
coll_value_item_t closing() { return item(0); }

// sqlvalue is the descriptor itself, not the address of a pointer to it. A null d gives a variable
// without a descriptor, which the error cases use. Row variables pass HOST_ROW when they are read
// or checked; run() passes them under the default type.
sqlvar var_of(coll_desc_t *d, int16_t type = SQL_COLLECTION)
{
    sqlvar v;
    memset(&v, 0, sizeof v);
    v.sqltype = type;
    v.sqllen = (int32_t)sizeof(coll_desc_t);
    v.sqlvalue = reinterpret_cast<char *>(d);
    return v;
}
// The sqlvar borrows p and ind, so both must outlive it. A test can change the integer or the
// indicator between two calls and reuse the same sqlvar.
sqlvar int_var(int32_t *p, int16_t *ind = nullptr)
{
    sqlvar v;
    memset(&v, 0, sizeof v);
    v.sqltype = HOST_INT;
    v.sqllen = 4;
    v.sqlvalue = reinterpret_cast<char *>(p);
    v.sqlnull = ind;
    return v;
}

/* A column list of names. */
std::vector<char> columns(std::initializer_list<const char *> names)
{
    // Names sit in slots of fixed size, zero padded, and one extra empty slot ends the list. For
    // {"c", "a"} that makes three slots: "c" at 0, "a" at COLL_COLUMN_SLOT, and a zero byte at 2 *
    // COLL_COLUMN_SLOT.
    std::vector<char> c((names.size() + 1) * COLL_COLUMN_SLOT, '\0');
    size_t i = 0;
    for (const char *n : names) memcpy(&c[i++ * COLL_COLUMN_SLOT], n, strlen(n));
    return c;
}

// The variable's value as bytes. While it has a log, the image must be built before cl_data is
// read, so calling this changes the descriptor's state. A variable without data gives an empty
// string, whatever cl_datalen says.
std::string image_of(coll_desc_t *d)
{
    if (d->cl_log != nullptr) {
        EXPECT_EQ(coll_build_image(d), 0);
    }
    return std::string((const char *)d->cl_data, d->cl_data ? (size_t)d->cl_datalen : 0);
}

// Fixture on the scripted connection: it supplies state and the peer from its base, and adds the
// variables a test makes and the shorthand to run statements on them.
class CollStmt : public sqlitest::SqliCurrent
{
  protected:
    // Variables to release at the end of the test. A null slot is skipped. A test that frees one
    // through its own copy of the pointer must clear the slot, or the variable would be freed
    // twice.
    std::vector<coll_desc_t *> vars;

    void TearDown() override
    {
        for (coll_desc_t *&d : vars) {
            if (d != nullptr) {
                // A test that stopped at a failed assertion may leave a cursor attached, and
                // rt_coll_free would then refuse with -9984. A server handle left in place would
                // make the free send a release to a peer with no reply scripted. Both are cleared
                // first.
                d->cl_curs = nullptr;
                d->cl_handle = 0;
                rt_coll_free(&d, state);
            }
        }
        // The base teardown comes last because the frees above still use state.
        SqliCurrent::TearDown();
    }

    // Allocates a typed variable and registers it for release. The long form is a local that dies
    // on return, so the descriptor has to work from its own copy of the description. EXPECT is
    // used because gtest's fatal assertions need a function returning void.
    coll_desc_t *make(const Type &t)
    {
        auto lf = long_form(t);
        coll_desc_t *d = nullptr;
        EXPECT_EQ(rt_coll_alloc(0, &d, lf.data(), state), 0);
        vars.push_back(d);
        return d;
    }

    /* A static statement of kind on d with the value list and host values. */
    int32_t run(coll_desc_t *d, int32_t kind, std::vector<coll_value_item_t> values, const void *cols = nullptr,
                int32_t position = 0, std::vector<sqlvar> extra = {}, rt_statement_t *cursor = nullptr)
    {
        // values is a copy, so the closing item added here does not reach the caller's list and
        // the same list can be passed to several calls.
        values.push_back(closing());
        // The collection variable is the first host value. What follows in extra serves the
        // placeholders of the value list.
        std::vector<sqlvar> using_vals{var_of(d)};
        using_vals.insert(using_vals.end(), extra.begin(), extra.end());
        rt_clear_sqlca(state);
        // The kinds used in these tests are 6 INSERT, 33 UPDATE and 32 DELETE of the whole
        // variable, and 7 UPDATE and 8 DELETE at the cursor's element, which need the cursor
        // argument. position counts from 1; the default 0 asks for no position.
        return rt_coll_execute_kind((int32_t)using_vals.size(), using_vals.data(), values.data(),
                                    const_cast<void *>(cols), cursor, kind, &position, state);
    }

    /* FETCH as the general call makes it: the sqlca cleared first. */
    int32_t fetch(rt_statement_t *cur, sqlda *out)
    {
        clear_sqlca();
        return rt_coll_cursor_fetch(cur, out, nullptr, state);
    }

    /* Frees what a statement object outside the list holds. */
    void drop(rt_statement_t *s)
    {
        // For a statement object on the stack, which was not obtained from rt_coll_prepare or
        // rt_stmt_locate_st and so does not go through rt_coll_cursor_free. It is detached from
        // its variable first, then its text and value list are freed and cleared.
        rt_coll_cursor_detach(s);
        rt_strvec_free(s->stmt_text);
        s->stmt_text = nullptr;
        free(s->stmt_coll_values);
        s->stmt_coll_values = nullptr;
    }

    // Reads the elements in order through a cursor of its own, so it also works while a
    // statement's cursor is open on the variable. The detach at the end matters: an attached
    // cursor makes rt_coll_free refuse.
    std::vector<int32_t> fetch_ints(coll_desc_t *d)
    {
        std::vector<int32_t> got;
        coll_cursor_t cur;
        EXPECT_EQ(coll_cursor_attach(d, &cur), 0);
        uint8_t *e = nullptr;
        int32_t l = 0;
        /* A null pointer asks for the element where it lies. */
        while (qrv_coll_next(d, &cur, &e, &l) == 0) {
            got.push_back((int32_t)colltest::rd32(e));
            // The call has set e to the element just read. Left like that, the next call would no
            // longer be asking for the element in place.
            e = nullptr;
        }
        coll_cursor_detach(d, &cur);
        return got;
    }
};

/* ---- variables ---- */

TEST_F(CollStmt, AllocationEdgeCases)
{
    // A description made of nothing but the closing entry still counts as a description: the
    // variable gets an owned typeinfo with 0 entries and is marked as typed. A null description,
    // further down, gives a descriptor of zeros.
    coll_typeinfo_entry_t only_close;
    memset(&only_close, 0, sizeof only_close);
    coll_desc_t *d = nullptr;
    ASSERT_EQ(rt_coll_alloc(0, &d, &only_close, state), 0);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->cl_typeinfo, nullptr);
    EXPECT_EQ(d->cl_typeinfo->ti_count, 0);
    EXPECT_EQ(d->cl_typed, 1);
    EXPECT_NE(d->cl_flags & COLL_OWN_TYPEINFO, 0u);
    EXPECT_EQ(rt_coll_free(&d, state), 0);
    EXPECT_EQ(d, nullptr);

    ASSERT_EQ(rt_coll_alloc(0, &d, nullptr, state), 0);
    coll_desc_t zero;
    memset(&zero, 0, sizeof zero);
    // The whole structure is compared, padding included, so the model is cleared with memset
    // rather than by an initializer, which need not clear padding.
    EXPECT_EQ(memcmp(d, &zero, sizeof zero), 0);
    EXPECT_EQ(rt_coll_free(&d, state), 0);
}

TEST_F(CollStmt, ShortFormNames)
{
    // The third entry stays zero and closes the short form.
    coll_typeinfo_short_entry_t s[3];
    memset(s, 0, sizeof s);
    s[0].seqno = 1;
    s[0].type = 22;
    s[1].seqno = 2;
    s[1].level_no = 1;
    s[1].type = 2;
    s[1].length = 4;
    memcpy(s[1].fieldname, "abcdefghijklmnopq", 18); /* 17 and its terminator */
    s[1].fieldnmlen = 17;
    // The name fills its 18 characters and brings no terminator, so the conversion has to go by
    // xtype_nm_len and add one in the long form. EXPECT_STREQ below would read past the name
    // otherwise. The field name above tests the other edge, 17 characters with the terminator as
    // the 18th.
    memcpy(s[1].xtype_name, "ABCDEFGHIJKLMNOPQR", 18); /* 18, no terminator */
    s[1].xtype_nm_len = 18;
    memcpy(s[1].xtype_owner_name, "ownerXYZ", 8);
    s[1].xtype_owner_len = 8;
    s[1].xid = 77;
    s[1].srctype = 0x12345;
    coll_desc_t *d = nullptr;
    ASSERT_EQ(rt_coll_alloc_entry(&d, s), 0);
    vars.push_back(d);
    ASSERT_EQ(d->cl_typeinfo->ti_count, 2);
    const coll_typeinfo_entry_t &e = d->cl_typeinfo->ti_entries[1];
    EXPECT_STREQ(e.fieldname, "abcdefghijklmnopq");
    EXPECT_STREQ(e.xtype_name, "ABCDEFGHIJKLMNOPQR");
    EXPECT_STREQ(e.xtype_owner_name, "ownerXYZ");
    EXPECT_EQ(e.xid, 77u);
    EXPECT_EQ(e.srctype, 0x12345u);
    EXPECT_EQ(e.level_no, 1);
}

TEST_F(CollStmt, FreeRefusesWhileACursorIsOpen)
{
    // With handle 0 there is nothing to release on the server; with 4242 there is. The refusal
    // must come before any release is sent in both, which nothing_sent() confirms at the end.
    for (int32_t handle : {0, 4242}) {
        coll_desc_t *d = make(kSetInt);
        d->cl_handle = handle;
        coll_cursor_t cur;
        ASSERT_EQ(coll_cursor_attach(d, &cur), 0);
        coll_desc_t *keep = d;
        // A byte copy of the descriptor, to show that the refused free changed none of its fields
        // as well as leaving the pointer alone.
        coll_desc_t before = *d;
        EXPECT_EQ(rt_coll_free(&d, state), -9984) << handle;
        EXPECT_EQ(sqlcode(), -9984);
        EXPECT_EQ(d, keep);
        EXPECT_EQ(memcmp(d, &before, sizeof before), 0);
        coll_cursor_detach(d, &cur);
        d->cl_handle = 0;
    }
    // Freeing a null variable, or passing no address at all, succeeds and does nothing.
    coll_desc_t *none = nullptr;
    EXPECT_EQ(rt_coll_free(&none, state), 0);
    EXPECT_EQ(rt_coll_free(nullptr, state), 0);
    nothing_sent();
}

// Freeing a variable that has a server handle sends message 105 with the handle and waits for the
// answer. If the server refuses, its code becomes the result and the variable stays allocated.
TEST_F(CollStmt, FreeReleasesTheServerHandle)
{
    struct Case {
        const char *what;
        std::string reply;
        int32_t code;
    } cases[] = {
        {"released", END, 0},
        {"refused", s16(13) + s16(-9800) + s16(0) + s16(0) + sqlitest::counted("") + END, -9800},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        coll_desc_t *d = make(kSetInt);
        d->cl_handle = 0x01020304;
        // The reply is queued before the call because the free sends its request and reads the
        // answer within the one call.
        ASSERT_TRUE(peer.send(c.reply));
        EXPECT_EQ(rt_coll_free(&d, state), c.code);
        expect_sent(s16(105) + s32(0x01020304) + END);
        if (c.code == 0) {
            EXPECT_EQ(d, nullptr);
            // rt_coll_free cleared the local d, but the fixture's list still has the old address.
            vars.back() = nullptr;
        } else {
            // After a refusal the descriptor and its handle are both kept, so the variable is
            // still usable and TearDown releases it after dropping the handle.
            EXPECT_NE(d, nullptr);
            EXPECT_EQ(d->cl_handle, 0x01020304);
        }
    }
}

TEST_F(CollStmt, SendChecks)
{
    // Names exactly at the limits for a connection without long identifiers: 18 characters for a
    // field, 18 for a type and 8 for an owner. The cases below each exceed one limit by one
    // character and keep the other two at the edge.
    Type t{{{0, 22}, {1, 2, 4, std::string(18, 'f'), 0, 0, std::string(18, 't'), std::string(8, 'o')}}};
    coll_desc_t *ok = make(t);
    std::vector<sqlvar> list{var_of(ok, HOST_ROW)};
    EXPECT_EQ(rt_coll_check_short_idents(1, list.data(), state), 0);
    EXPECT_EQ(rt_coll_check_values(1, list.data(), state), 0);
    struct Case {
        int field, type, owner;
    } cases[] = {{19, 18, 8}, {18, 19, 8}, {18, 18, 9}};
    for (const Case &c : cases) {
        coll_desc_t *d = make(Type{{{0, 22},
                                    {1, 2, 4, std::string((size_t)c.field, 'f'), 0, 0, std::string((size_t)c.type, 't'),
                                     std::string((size_t)c.owner, 'o')}}});
        sqlvar v = var_of(d, HOST_ROW);
        clear_sqlca();
        EXPECT_EQ(rt_coll_check_short_idents(1, &v, state), -253);
        EXPECT_EQ(sqlcode(), -253);
    }
    int16_t minus1 = -1, zero = 0;
    sqlvar nul = var_of(nullptr);
    // An indicator of -1 makes the value NULL, and a NULL needs no descriptor. With no indicator,
    // or one of 0, the null descriptor is an error, -1814.
    nul.sqlnull = &minus1;
    EXPECT_EQ(rt_coll_check_short_idents(1, &nul, state), 0);
    EXPECT_EQ(rt_coll_check_values(1, &nul, state), 0);
    for (int16_t *ind : {(int16_t *)nullptr, &zero}) {
        nul.sqlnull = ind;
        clear_sqlca();
        EXPECT_EQ(rt_coll_check_short_idents(1, &nul, state), -1814);
        EXPECT_EQ(rt_coll_check_values(1, &nul, state), -1814);
    }
    // A variable allocated without a description and not yet given a value has no type to send,
    // hence -1815.
    coll_desc_t *bare = nullptr;
    ASSERT_EQ(rt_coll_alloc(0, &bare, nullptr, state), 0);
    vars.push_back(bare);
    sqlvar b = var_of(bare);
    EXPECT_EQ(rt_coll_check_values(1, &b, state), -1815);
    // The type is judged before the pointer: this variable has no descriptor either, yet the
    // result is -22559 and not -1814.
    sqlvar t51 = var_of(nullptr, 51);
    EXPECT_EQ(rt_coll_check_values(1, &t51, state), -22559);
}

TEST_F(CollStmt, TypeText)
{
    // A ROW entry with 0x1000 in its type and a type name is written as that name alone, without
    // its fields. The unnamed SET further down is spelled out from its entries instead. The caller
    // frees the text in both cases.
    coll_desc_t *named = make(Type{{{0, 22 | 0x1000, 0, "", 0, 0, "point_t"}, {1, 2, 4, "x"}}});
    sqlvar v = var_of(named, HOST_ROW);
    char *s = rt_coll_type_text(&v, state);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "point_t");
    free(s);
    coll_desc_t *set = make(kSetInt);
    v = var_of(set);
    s = rt_coll_type_text(&v, state);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(std::string(s).find("set"), std::string::npos) << s;
    EXPECT_NE(std::string(s).find("integer"), std::string::npos) << s;
    free(s);
}

/* ---- value lists ---- */

TEST_F(CollStmt, ValueListsBuildElements)
{
    int32_t one = 1, two = 2, three = 3;
    coll_desc_t *set = make(kSetInt);
    // Values separated by -5 become one element each, so three integers give a cardinality of 3.
    ASSERT_EQ(run(set, 6,
                  {item(2, &one, 4), item(-5), item(2, &two, 4), item(-5), item(2, &three, 4)}),
              0);
    EXPECT_EQ(set->cl_cardinality, 3);
    EXPECT_EQ(image_of(set), colltest::ints({1, 2, 3}));

    /* A ROW constructor into a SET of ROWs. */
    coll_desc_t *rows = make(kSetRow);
    char x[2] = "x";
    // The constructor runs from the item with form 1 to the -1, so its two values make one row.
    // The CHAR length is 1: the terminator of x is not counted.
    ASSERT_EQ(run(rows, 6, {item(22, nullptr, 0, 1), item(2, &one, 4), item(-4), item(0, x, 1), item(-1)}), 0);
    ASSERT_EQ(rows->cl_cardinality, 1);

    /* A SET constructor into a LIST of SETs: one nested element of two. */
    coll_desc_t *ls = make(kListSetInt);
    // Inside a collection constructor the separator is -5, as at the top of the list; -4 belongs
    // to ROW constructors. The two integers must end up in one nested SET, not as two elements of
    // the LIST.
    ASSERT_EQ(run(ls, 6, {item(19, nullptr, 0, 1), item(2, &one, 4), item(-5), item(2, &two, 4), item(-1)}), 0);
    ASSERT_EQ(ls->cl_cardinality, 1);
    coll_cursor_t cur;
    ASSERT_EQ(coll_cursor_attach(ls, &cur), 0);
    uint8_t *e = nullptr;
    int32_t l = 0;
    ASSERT_EQ(qrv_coll_next(ls, &cur, &e, &l), 0);
    colltest::NestedRead r = colltest::read_nested(e);
    coll_cursor_detach(ls, &cur);
    EXPECT_FALSE(r.null);
    EXPECT_EQ(r.data, colltest::ints({1, 2}));
    nothing_sent();
}

TEST_F(CollStmt, ValueListEdgeCases)
{
    int32_t one = 1;
    coll_desc_t *nn = make(kSetIntNotNull);
    // NULL into an element type declared with 0x100 is refused with -1225 and nothing is inserted.
    EXPECT_EQ(run(nn, 6, {item(-2)}), -1225);
    EXPECT_EQ(nn->cl_cardinality, 0);

    /* NULL for a collection element inserts a NULL element. */
    coll_desc_t *ls = make(kListSetInt);
    ASSERT_EQ(run(ls, 6, {item(-2)}), 0);
    ASSERT_EQ(ls->cl_cardinality, 1);

    /* An INTEGER item for an opaque element. */
    coll_desc_t *op = make(Type{{{0, 19}, {1, 41, 8}}});
    EXPECT_EQ(run(op, 6, {item(2, &one, 4)}), -1818);

    /* More values than the row has fields. */
    coll_desc_t *rows = make(kSetRow);
    char x[2] = "x";
    // The row has fields a and b, and the constructor gives a third value. The count is found
    // wrong before the row is inserted, so the cardinality stays 0.
    EXPECT_EQ(run(rows, 6,
                  {item(22, nullptr, 0, 1), item(2, &one, 4), item(-4), item(0, x, 1), item(-4), item(2, &one, 4),
                   item(-1)}),
              -1819);
    EXPECT_EQ(rows->cl_cardinality, 0);
}

/* A collection variable given where a DECIMAL is expected declares no
** DECIMAL wider than the target's (precision * 256 + scale): -1226 before
** anything is inserted, at the top and in a nested constructor. */
TEST_F(CollStmt, DecimalWidthOfACollectionVariable)
{
    // Worked numbers: the target DECIMAL(5,2) is 5 * 256 + 2 = 1282. DECIMAL(10,2) is 2562 and
    // DECIMAL(5,4) is 1284, both larger and refused; DECIMAL(4,2) is 1026 and passes. The two
    // refused cases run first, so the target is still empty when its cardinality is compared with
    // 0.
    coll_desc_t *target = make(Type{{{0, 19}, {1, 5, 0x0502}}});
    coll_desc_t *wide = make(Type{{{0, 19}, {1, 5, 0x0A02}}});
    coll_desc_t *more_scale = make(Type{{{0, 21}, {1, 5, 0x0504}}});
    coll_desc_t *narrow = make(Type{{{0, 19}, {1, 5, 0x0402}}});
    coll_desc_t *untyped = nullptr;
    // This variable is not in the fixture's list, so the test frees it itself at the end.
    ASSERT_EQ(rt_coll_alloc(0, &untyped, nullptr, state), 0);
    struct Case {
        const char *what;
        coll_desc_t *value;
        bool refused;
    } cases[] = {
        {"DECIMAL(10,2) into DECIMAL(5,2)", wide, true},
        {"DECIMAL(5,4) into DECIMAL(5,2)", more_scale, true},
        {"DECIMAL(4,2) into DECIMAL(5,2)", narrow, false},
        {"no declared description", untyped, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t rc = run(target, 6, {item(23, c.value)});
        if (c.refused) {
            EXPECT_EQ(rc, -1226);
            EXPECT_EQ(target->cl_cardinality, 0);
        } else {
            // Any other result will do, since the width check is the one thing under test. A
            // variable with no description declares no width and so cannot fail it.
            EXPECT_NE(rc, -1226);
        }
    }

    /* In a ROW constructor whose first field is DECIMAL(5,2). */
    coll_desc_t *rows = make(Type{{{0, 19}, {1, 22}, {2, 5, 0x0502, "a"}, {2, 2, 4, "b"}}});
    int32_t one = 1;
    EXPECT_EQ(run(rows, 6, {item(22, nullptr, 0, 1), item(23, wide), item(-4), item(2, &one, 4), item(-1)}), -1226);
    EXPECT_EQ(rows->cl_cardinality, 0);
    EXPECT_EQ(rt_coll_free(&untyped, state), 0);
    nothing_sent();
}

TEST_F(CollStmt, BooleanFromAOneByteChar)
{
    coll_desc_t *b = make(kSetBool);
    char yes = 1;
    char no[1] = {0};
    // A one-byte CHAR serves as a BOOLEAN, here 1 with length 1 and then a zero byte with length
    // 0. The host bytes must come through unchanged. A SET merges equal elements, so a cardinality
    // of 2 also shows that the two came out different.
    ASSERT_EQ(run(b, 6, {item(0, &yes, 1), item(-5), item(0, no, 0)}), 0);
    EXPECT_EQ(yes, 1);
    EXPECT_EQ(no[0], 0);
    EXPECT_EQ(b->cl_cardinality, 2);
}

TEST_F(CollStmt, VarcharBuffersAndTruncation)
{
    coll_desc_t *v = make(kSetVarchar);
    char text[] = "hello";
    ASSERT_EQ(run(v, 6, {item(13, text, 5)}), 0);
    coll_convert_t *chain = nullptr;
    coll_value_item_t it = item(13, text, 5);
    uint8_t *buf = nullptr;
    int32_t len = 0;
    // Entry 0 of the description is the SET and entry 1 its element, VARCHAR(10). The length of 11
    // follows from that declared 10 plus 1, not from the five letters of the value. The buffer
    // hangs on chain and goes when the chain is freed.
    ASSERT_EQ(rt_coll_value_convert(&chain, &it, &v->cl_typeinfo->ti_entries[1], &buf, &len, 1), 0);
    EXPECT_EQ(len, 11);
    rt_coll_convert_list_free(&chain);
    EXPECT_EQ(chain, nullptr);

    char longer[] = "abcdefghijklmno";
    // Fifteen characters into VARCHAR(10) are cut, and the INSERT still returns 0. The cut shows
    // as a warning, SQLSTATE 01004.
    ASSERT_EQ(run(v, 6, {item(13, longer, 15)}), 0);
    bool truncated = false;
    // The warning may stand at any index, so the diagnostics are read until one cannot be had,
    // eight at most. st holds five characters and a terminator.
    for (int32_t i = 0; i < 8; i++) {
        char st[6] = "";
        int32_t code = 0;
        if (rt_diag_get_code(i, st, &code, state) != 0) break;
        truncated = truncated || std::string(st, 5) == "01004";
    }
    EXPECT_TRUE(truncated);
}

TEST_F(CollStmt, ColumnListInsertsInFieldOrder)
{
    coll_desc_t *l = make(kListRow3);
    int32_t first = 30, second = 10;
    auto cols = columns({"c", "a"});
    // With a column list the values form one row even though -5 separates them: c takes 30, a
    // takes 10, and b, which is not named, becomes NULL. The read below has no column list, so its
    // outputs follow the declared order a, b, c.
    ASSERT_EQ(run(l, 6, {item(2, &first, 4), item(-5), item(2, &second, 4)}, cols.data()), 0);
    ASSERT_EQ(l->cl_cardinality, 1);
    int32_t a = -1, b = -1, c = -1;
    // The indicators start at 5 so that the -1 stored for the NULL field cannot be a leftover.
    int16_t ia = 5, ib = 5, ic = 5;
    std::vector<sqlvar> outs{int_var(&a, &ia), int_var(&b, &ib), int_var(&c, &ic)};
    sqlvar lv = var_of(l);
    ASSERT_EQ(rt_coll_select_into(&lv, 3, outs.data(), nullptr, state), 0);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(c, 30);
    EXPECT_EQ(ib, -1);

    /* Unknown name; values outnumber names. */
    auto bad = columns({"z"});
    EXPECT_EQ(run(l, 6, {item(2, &first, 4)}, bad.data()), -1816);
    // Two values for one name give -236. The temporary column list lives until the end of the full
    // expression, which covers the call. Neither failed INSERT may add a row, so the cardinality
    // remains 1.
    EXPECT_EQ(run(l, 6, {item(2, &first, 4), item(-5), item(2, &second, 4)}, columns({"a"}).data()), -236);
    EXPECT_EQ(l->cl_cardinality, 1);
}

/* ---- changing ---- */

TEST_F(CollStmt, InsertAtPositions)
{
    int32_t v1 = 1, v2 = 2, v9 = 9;
    coll_desc_t *l = make(kListInt);
    ASSERT_EQ(run(l, 6, {item(2, &v1, 4), item(-5), item(2, &v2, 4)}), 0);
    // Position 2 puts the new element before the present second one: 1, 2 becomes 1, 9, 2. A SET
    // has no order, so the same request on one fails and inserts nothing.
    ASSERT_EQ(run(l, 6, {item(2, &v9, 4)}, nullptr, 2), 0);
    EXPECT_EQ(fetch_ints(l), (std::vector<int32_t>{1, 9, 2}));
    coll_desc_t *s = make(kSetInt);
    EXPECT_NE(run(s, 6, {item(2, &v9, 4)}, nullptr, 2), 0);
    EXPECT_EQ(s->cl_cardinality, 0);

    /* A LIST of ROWs at position 2: the row is built whole, then placed. */
    coll_desc_t *lr = make(kListRow3);
    int32_t a = 1, b = 2, c = 3;
    auto row = [&](int32_t *x) {
        // The three fields get the same integer, so reading the first field is enough to tell the
        // rows apart.
        return std::vector<coll_value_item_t>{item(22, nullptr, 0, 1), item(2, x, 4), item(-4), item(2, x, 4),
                                              item(-4), item(2, x, 4), item(-1)};
    };
    ASSERT_EQ(run(lr, 6, row(&a)), 0);
    ASSERT_EQ(run(lr, 6, row(&b)), 0);
    ASSERT_EQ(run(lr, 6, row(&c), nullptr, 2), 0);
    std::vector<int32_t> firsts;
    rt_statement_t cur;
    // The statement object lives on the stack and must be zero before DECLARE. Its contents are
    // released by drop() after the cursor is closed.
    memset(&cur, 0, sizeof cur);
    std::vector<coll_value_item_t> none{closing()};
    sqlvar lv = var_of(lr);
    sqlda using_list{1, &lv, {}, 1, nullptr, nullptr};
    ASSERT_EQ(rt_coll_cursor_declare(&cur, "c", nullptr, &using_list, nullptr, none.data(), nullptr, 2, nullptr,
                                     state),
              0);
    ASSERT_EQ(rt_coll_cursor_open(&cur, nullptr, nullptr, state), 0);
    int32_t x = 0;
    sqlvar out = int_var(&x);
    // One output for rows of three fields: each FETCH stores the first field in x.
    sqlda out_list{1, &out, {}, 1, nullptr, nullptr};
    while (fetch(&cur, &out_list) == 0) firsts.push_back(x);
    // The loop ends on a result other than 0, so the code has to be compared with 100 to tell the
    // end of the data from an error.
    EXPECT_EQ(sqlcode(), 100);
    EXPECT_EQ(firsts, (std::vector<int32_t>{1, 3, 2}));
    clear_sqlca();
    EXPECT_EQ(rt_coll_cursor_close(&cur, state), 0);
    drop(&cur);
    nothing_sent();
}

TEST_F(CollStmt, UpdateAndDeleteAll)
{
    int32_t v1 = 1, v2 = 2, v3 = 3, five = 5;
    std::vector<coll_value_item_t> three{item(2, &v1, 4), item(-5), item(2, &v2, 4), item(-5), item(2, &v3, 4)};
    coll_desc_t *s = make(kSetInt);
    coll_desc_t *l = make(kListInt);
    ASSERT_EQ(run(s, 6, three), 0);
    ASSERT_EQ(run(l, 6, three), 0);
    ASSERT_EQ(run(s, 33, {item(2, &five, 4)}), 0);
    ASSERT_EQ(run(l, 33, {item(2, &five, 4)}), 0);
    // Updating 1, 2, 3 to 5 gives three equal elements. The SET keeps one of them and the LIST
    // keeps all three.
    EXPECT_EQ(image_of(s), colltest::ints({5}));
    EXPECT_EQ(image_of(l), colltest::ints({5, 5, 5}));
    ASSERT_EQ(run(l, 32, {}), 0);
    EXPECT_EQ(l->cl_cardinality, 0);
    EXPECT_EQ(fetch_ints(l), std::vector<int32_t>{});
}

TEST_F(CollStmt, RowVariables)
{
    int32_t a = 7, b = 8;
    coll_desc_t *r = make(kRowVar);
    // A row variable is a single row, so it can be updated but takes no INSERT, and no DELETE at
    // the end of the test; both give -1825.
    EXPECT_EQ(run(r, 6, {item(2, &a, 4)}), -1825);
    EXPECT_EQ(sqlcode(), -1825);
    /* UPDATE of all on an empty row variable fills its fields in order. */
    ASSERT_EQ(run(r, 33, {item(22, nullptr, 0, 1), item(2, &a, 4), item(-4), item(2, &b, 4), item(-1)}), 0);
    /* A row's fields are laid out with their offset table. */
    auto row_image = [](std::initializer_list<int32_t> v) {
        // The model adds each field's integer image separately, so finish() can write the offsets
        // along with the data.
        colltest::VarImage im;
        for (int32_t x : v) im.add(colltest::ints({x}));
        return im.finish();
    };
    EXPECT_EQ(image_of(r), row_image({7, 8}));
    int32_t x = 0, y = 0;
    std::vector<sqlvar> outs{int_var(&x), int_var(&y)};
    sqlvar rv = var_of(r, HOST_ROW);
    ASSERT_EQ(rt_coll_select_into(&rv, 2, outs.data(), nullptr, state), 0);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 8);
    EXPECT_EQ(image_of(r), row_image({7, 8})) << "reading leaves the fields as they were";
    /* UPDATE of named fields; without a column list the values outnumber
    ** the (no) names. */
    int32_t nine = 9;
    // The column list limits the change to b: 7, 8 becomes 7, 9. The same single value without a
    // list is refused with -505 below.
    ASSERT_EQ(run(r, 33, {item(2, &nine, 4)}, columns({"b"}).data()), 0);
    EXPECT_EQ(image_of(r), row_image({7, 9}));
    ASSERT_EQ(rt_coll_select_into(&rv, 2, outs.data(), nullptr, state), 0);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 9);
    EXPECT_EQ(run(r, 33, {item(2, &nine, 4)}), -505);
    EXPECT_EQ(run(r, 32, {}), -1825);
}

TEST_F(CollStmt, CursorUpdateAndDelete)
{
    int32_t v1 = 1, v2 = 2, v3 = 3, nine = 9;
    coll_desc_t *l = make(kListInt);
    ASSERT_EQ(run(l, 6, {item(2, &v1, 4), item(-5), item(2, &v2, 4), item(-5), item(2, &v3, 4)}), 0);
    rt_statement_t cur;
    memset(&cur, 0, sizeof cur);
    std::vector<coll_value_item_t> none{closing()};
    sqlvar lv = var_of(l);
    sqlda using_list{1, &lv, {}, 1, nullptr, nullptr};
    ASSERT_EQ(rt_coll_cursor_declare(&cur, "c", nullptr, &using_list, nullptr, none.data(), nullptr, 2, nullptr,
                                     state),
              0);
    ASSERT_EQ(rt_coll_cursor_open(&cur, nullptr, nullptr, state), 0);
    /* Before any FETCH: 100 and nothing changed. */
    EXPECT_EQ(run(l, 7, {item(2, &nine, 4)}, nullptr, 0, {}, &cur), 100);
    EXPECT_EQ(run(l, 8, {}, nullptr, 0, {}, &cur), 100);
    // Reads through a second cursor while the declared one is open, and must not move it: the
    // first FETCH below still stands on the first element.
    EXPECT_EQ(fetch_ints(l), (std::vector<int32_t>{1, 2, 3}));
    int32_t x = 0;
    sqlvar out = int_var(&x);
    sqlda out_list{1, &out, {}, 1, nullptr, nullptr};
    ASSERT_EQ(fetch(&cur, &out_list), 0);
    // Changes the element just fetched from 1 to 9 without moving the cursor, so the next FETCH
    // gives 2.
    ASSERT_EQ(run(l, 7, {item(2, &nine, 4)}, nullptr, 0, {}, &cur), 0);
    ASSERT_EQ(fetch(&cur, &out_list), 0);
    EXPECT_EQ(x, 2);
    // Removes the 2 the cursor stands on. Of 9, 2, 3 the LIST keeps 9, 3, as read back after the
    // close.
    ASSERT_EQ(run(l, 8, {}, nullptr, 0, {}, &cur), 0);
    /* Its element gone, the cursor stands on none. */
    EXPECT_EQ(run(l, 8, {}, nullptr, 0, {}, &cur), 100);
    clear_sqlca();
    EXPECT_EQ(rt_coll_cursor_close(&cur, state), 0);
    EXPECT_EQ(fetch_ints(l), (std::vector<int32_t>{9, 3}));
    // A statement at the cursor's element, given no cursor, is -404.
    EXPECT_EQ(run(l, 7, {item(2, &nine, 4)}), -404);
    drop(&cur);
    nothing_sent();
}

/* ---- statements and cursors by name ---- */

TEST_F(CollStmt, PreparedInsertWithIndicatorsAndPlaceholders)
{
    coll_desc_t *l = make(kListInt);
    std::vector<coll_value_item_t> values{item(-3), closing()};
    // Preparation takes its work from the value list and the kind, 6 for INSERT; the later calls
    // in this test pass "x" as the text. No statement is made on the server, which is why stmt_id
    // is 0 and nothing is sent.
    rt_statement_t *p = rt_coll_prepare("ins", "insert into table(:l) values (?)", values.data(), nullptr, 6, nullptr,
                                        state);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->stmt_coll, 1);
    EXPECT_EQ(p->stmt_id, 0);
    int32_t v = 4;
    int16_t ind = -1;
    // The first host value is the collection variable and the second goes to the placeholder.
    // EXECUTE reads v and ind at the time of the call, so the first run inserts NULL (ind is -1)
    // and the second inserts 4, from the same list.
    std::vector<sqlvar> u{var_of(l), int_var(&v, &ind)};
    sqlda ul{2, u.data(), {}, 2, nullptr, nullptr};
    ASSERT_EQ(rt_check_coll_value(p, &ul), 1);
    ASSERT_EQ(rt_coll_execute(p, &ul, nullptr, nullptr, nullptr, state), 0);
    ind = 0;
    ASSERT_EQ(rt_coll_execute(p, &ul, nullptr, nullptr, nullptr, state), 0);
    ASSERT_EQ(l->cl_cardinality, 2);
    coll_cursor_t cur;
    ASSERT_EQ(coll_cursor_attach(l, &cur), 0);
    uint8_t *e = nullptr;
    int32_t len = 0;
    ASSERT_EQ(qrv_coll_next(l, &cur, &e, &len), 0);
    // A NULL INTEGER is stored as the smallest 32-bit value, whatever the host variable held.
    EXPECT_EQ(colltest::rd32(e), 0x80000000u); /* NULL INTEGER */
    ASSERT_EQ(qrv_coll_next(l, &cur, &e, &len), 0);
    EXPECT_EQ(colltest::rd32(e), 4u);
    coll_cursor_detach(l, &cur);
    /* The statement's list keeps its placeholder. */
    auto *kept = static_cast<coll_value_item_t *>(p->stmt_coll_template);
    ASSERT_NE(kept, nullptr);
    // If EXECUTE wrote the host value over the template, the second run would have no placeholder
    // left to fill.
    EXPECT_EQ(kept[0].kind, -3);

    /* Placeholder counts. */
    std::vector<coll_value_item_t> three{item(-3), item(-5), item(-3), item(-5), item(-3), closing()};
    rt_statement_t *p3 = rt_coll_prepare("ins3", "x", three.data(), nullptr, 6, nullptr, state);
    ASSERT_NE(p3, nullptr);
    int32_t a = 1, b = 2;
    std::vector<sqlvar> u3{var_of(l), int_var(&a), int_var(&b)};
    sqlda ul3{3, u3.data(), {}, 3, nullptr, nullptr};
    // Three placeholders and, after the variable itself, two values: -236 for INSERT and -505 for
    // the UPDATE prepared below. The LIST stays at 2 elements.
    EXPECT_EQ(rt_coll_execute(p3, &ul3, nullptr, nullptr, nullptr, state), -236);
    auto *live = static_cast<coll_value_item_t *>(p3->stmt_coll_values);
    // The working list was filled as far as the values went, although the call failed. Index 1 is
    // the -5 separator, so the second placeholder is at index 2.
    EXPECT_EQ(live[0].data, &a);
    EXPECT_EQ(live[2].data, &b);
    rt_statement_t *u33 = rt_coll_prepare("upd3", "x", three.data(), nullptr, 33, nullptr, state);
    EXPECT_EQ(rt_coll_execute(u33, &ul3, nullptr, nullptr, nullptr, state), -505);
    EXPECT_EQ(l->cl_cardinality, 2);
    for (rt_statement_t *s : {p, p3, u33}) {
        clear_sqlca();
        EXPECT_EQ(rt_coll_cursor_free(s, state), 0);
    }
    nothing_sent();
}

TEST_F(CollStmt, DeferredPrepareKeepsTheCollectionStatement)
{
    // With this flag on, an ordinary PREPARE is put off. A statement with a value list must not
    // be, because it is worked on the client: it comes back ready, with its placeholder list in
    // place and without the deferred mark.
    state->flags |= RT_SF_DEFERRED_PREPARE;
    std::vector<coll_value_item_t> values{item(-3), closing()};
    rt_statement_t *p = rt_coll_prepare("d1", "insert", values.data(), nullptr, 6, nullptr, state);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->stmt_coll, 1);
    EXPECT_EQ(p->stmt_flags & RT_STMT_DEFERRED_PREPARE, 0);
    ASSERT_NE(p->stmt_coll_values, nullptr);
    EXPECT_EQ(static_cast<coll_value_item_t *>(p->stmt_coll_values)[0].kind, -3);
    /* An ordinary statement (no value list) is still deferred. */
    rt_statement_t *o = rt_coll_prepare("d2", "select 1 from t", nullptr, nullptr, 2, nullptr, state);
    ASSERT_NE(o, nullptr);
    EXPECT_NE(o->stmt_flags & RT_STMT_DEFERRED_PREPARE, 0);
    EXPECT_EQ(o->stmt_coll, 0);
    state->flags &= ~RT_SF_DEFERRED_PREPARE;
    EXPECT_EQ(rt_coll_cursor_free(p, state), 0);
    rt_stmt_unlink(&o, state);
    nothing_sent();
}

TEST_F(CollStmt, CursorLifeCycleAndPut)
{
    coll_desc_t *l = make(kListInt);
    std::vector<coll_value_item_t> values{item(-3), closing()};
    rt_statement_t *p = rt_coll_prepare("pins", "insert", values.data(), nullptr, 6, nullptr, state);
    ASSERT_NE(p, nullptr);
    rt_statement_t *c = rt_stmt_locate_st(1, "pcur", 0, state);
    ASSERT_NE(c, nullptr);
    // DECLARE links the cursor to the prepared statement and marks the latter, so the cursor is
    // freed first at the end.
    ASSERT_EQ(rt_coll_cursor_declare_stmt(c, "pcur", p, state), 0);
    EXPECT_NE(p->stmt_flags & RT_STMT_LINKED, 0);
    int32_t v = 1;
    std::vector<sqlvar> u{var_of(l), int_var(&v)};
    sqlda ul{2, u.data(), {}, 2, nullptr, nullptr};
    // OPEN binds the variable along with a first value for the placeholder. The PUTs that follow
    // supply the placeholder's value alone.
    ASSERT_EQ(rt_coll_cursor_open(c, &ul, nullptr, state), 0);
    /* OPEN twice fails and leaves it open. */
    EXPECT_EQ(rt_coll_cursor_open(c, &ul, nullptr, state), -9987);
    EXPECT_EQ(c->stmt_open_state, 1);
    /* Three PUTs change the variable before any FLUSH. */
    for (int32_t x : {10, 20, 30}) {
        v = x;
        sqlvar pv = int_var(&v);
        sqlda pl{1, &pv, {}, 1, nullptr, nullptr};
        // PUT inserts at once: the image already holds 10, 20, 30 before the FLUSH, and FLUSH
        // succeeds without changing it.
        ASSERT_EQ(rt_coll_cursor_put(c, &pl, state), 0);
    }
    EXPECT_EQ(image_of(l), colltest::ints({10, 20, 30}));
    EXPECT_EQ(rt_coll_cursor_flush(c, state), 0);
    EXPECT_EQ(image_of(l), colltest::ints({10, 20, 30}));
    /* The variable cannot be freed under the open cursor. */
    coll_desc_t *keep = l;
    EXPECT_EQ(rt_coll_free(&keep, state), -9984);
    clear_sqlca();
    EXPECT_EQ(rt_coll_cursor_close(c, state), 0);
    // Codes for a cursor that is no longer open: -259 for CLOSE, -422 for FLUSH and -413 for PUT.
    // PUT on no statement at all is -414.
    EXPECT_EQ(rt_coll_cursor_close(c, state), -259);
    EXPECT_EQ(rt_coll_cursor_flush(c, state), -422);
    EXPECT_EQ(rt_coll_cursor_put(c, nullptr, state), -413);
    EXPECT_EQ(rt_coll_cursor_put(nullptr, nullptr, state), -414);
    clear_sqlca();
    EXPECT_EQ(rt_coll_cursor_free(c, state), 0);
    EXPECT_EQ(rt_coll_cursor_free(p, state), 0);
    nothing_sent();
}

TEST_F(CollStmt, Describe)
{
    coll_desc_t *s = make(kSetInt);
    coll_desc_t *rows = make(kListRow3);
    struct Case {
        const char *what;
        coll_desc_t *var;
        std::vector<char> cols;
        std::vector<std::string> names;
        std::vector<int> types;
    } cases[] = {
        {"SET of INTEGER", s, {}, {""}, {2}},
        {"rows", rows, {}, {"a", "b", "c"}, {2, 2, 2}},
        {"rows b, a", rows, columns({"b", "a"}), {"b", "a"}, {2, 2}},
        {"a name twice", rows, columns({"a", "a", "a", "a", "a", "a"}), {"a", "a", "a", "a", "a", "a"},
         {2, 2, 2, 2, 2, 2}},
    };
    // The same statement and cursor names serve each round, so both are freed at the end of the
    // body. The number of columns follows the column list and not the row: naming "a" six times
    // gives six columns from a row of three. An element without fields gives one column with an
    // empty name.
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<coll_value_item_t> none{closing()};
        rt_statement_t *p = rt_coll_prepare("dsel", "select", none.data(), c.cols.empty() ? nullptr : c.cols.data(), 2,
                                            nullptr, state);
        ASSERT_NE(p, nullptr);
        rt_statement_t *cur = rt_stmt_locate_st(1, "dcur", 0, state);
        ASSERT_EQ(rt_coll_cursor_declare_stmt(cur, "dcur", p, state), 0);
        sqlvar u = var_of(c.var);
        sqlda ul{1, &u, {}, 1, nullptr, nullptr};
        sqlda *out = nullptr;
        // The variable, and with it the type to describe, arrives with OPEN, so DESCRIBE before it
        // is -259.
        EXPECT_EQ(rt_coll_describe(cur, &out, nullptr, state), -259);
        ASSERT_EQ(rt_coll_cursor_open(cur, &ul, nullptr, state), 0);
        ASSERT_EQ(rt_coll_describe(cur, &out, nullptr, state), 0);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->sqld, (int16_t)c.names.size());
        for (size_t i = 0; i < c.names.size(); i++) {
            EXPECT_EQ(std::string(out->sqlvarp[i].sqlname), c.names[i]);
            EXPECT_EQ(out->sqlvarp[i].sqltype, c.types[i]);
        }
        // The description belongs to the program, which releases it with one free().
        free(out);
        ASSERT_EQ(rt_coll_cursor_free(cur, state), 0);
        ASSERT_EQ(rt_coll_cursor_free(p, state), 0);
    }
    nothing_sent();
}

TEST_F(CollStmt, DescribeIntoNamedAreas)
{
    coll_desc_t *rows = make(kListRow3);
    std::vector<coll_value_item_t> none{closing()};
    auto twice = columns({"c", "a", "c", "b"});
    struct Case {
        const char *what;
        const void *cols;
        int16_t entries;
        int32_t code;
        int16_t count;
    } cases[] = {
        {"fields", nullptr, 5, 0, 3},
        {"too small", nullptr, 4, -479, 0},
        {"names repeat", twice.data(), 5, 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The size needed matches the entries of the description rather than the columns. The
        // LIST, the ROW and fields a, b, c make five, so an area of 4 is refused with -479
        // although three columns would fit, and an area of 5 takes three columns or four names.
        ASSERT_EQ(rt_descr_allocate_st("area", c.entries, rt_thread_state()), 0);
        rt_statement_t *p = rt_coll_prepare("nsel", "select", none.data(), const_cast<void *>(c.cols), 2, nullptr,
                                            state);
        ASSERT_NE(p, nullptr);
        rt_statement_t *cur = rt_stmt_locate_st(1, "ncur", 0, state);
        ASSERT_EQ(rt_coll_cursor_declare_stmt(cur, "ncur", p, state), 0);
        sqlvar u = var_of(rows);
        sqlda ul{1, &u, {}, 1, nullptr, nullptr};
        ASSERT_EQ(rt_coll_cursor_open(cur, &ul, nullptr, state), 0);
        EXPECT_EQ(rt_coll_describe(cur, nullptr, "area", state), c.code);
        EXPECT_EQ(rt_coll_describe(cur, nullptr, "nowhere", state), -469);
        sqlda *area = static_cast<sqlda *>(rt_descr_name_find("area", state));
        ASSERT_NE(area, nullptr);
        if (c.code == 0) {
            ASSERT_EQ(area->sqld, c.count);
            EXPECT_STREQ(area->sqlvarp[0].sqlname, c.cols != nullptr ? "c" : "a");
            EXPECT_NE(area->sqlvarp[0].sqlvflags & RT_SD_OWN_NAME, 0);
            // Entry 4 of the description is field "c", the first name of the column list case. The
            // area must have its own copy, because DEALLOCATE frees the name and the variable
            // still needs its description.
            EXPECT_NE(area->sqlvarp[0].sqlname, rows->cl_typeinfo->ti_entries[4].fieldname);
            EXPECT_NE(area->sqlvarp[0].sqlvalue, nullptr);
        }
        clear_sqlca();
        ASSERT_EQ(rt_coll_cursor_free(cur, state), 0);
        ASSERT_EQ(rt_coll_cursor_free(p, state), 0);
        /* DEALLOCATE frees the names and buffers the area owns. */
        ASSERT_EQ(rt_descr_deallocate_st("area", rt_thread_state()), 0);
    }
    nothing_sent();
}

/* ---- reading ---- */

TEST_F(CollStmt, Reading)
{
    int32_t v1 = 1, v2 = 2;
    coll_desc_t *s = make(kSetInt);
    ASSERT_EQ(run(s, 6, {item(2, &v1, 4), item(-5), item(2, &v2, 4)}), 0);
    int32_t x = 0;
    sqlvar out = int_var(&x);
    sqlvar sv = var_of(s);
    // More than one element for a single read is -284, but the first element has been stored by
    // then.
    EXPECT_EQ(rt_coll_select_into(&sv, 1, &out, nullptr, state), -284);
    EXPECT_EQ(x, 1);

    /* VARCHAR of 12 into 6. */
    coll_desc_t *vc = make(Type{{{0, 19}, {1, 13, 20}}});
    char twelve[] = "abcdefghijkl";
    ASSERT_EQ(run(vc, 6, {item(13, twelve, 12)}), 0);
    char small[6] = "zzzzz";
    int16_t ind = 0;
    sqlvar o;
    memset(&o, 0, sizeof o);
    o.sqltype = HOST_VARCHAR;
    o.sqllen = 6;
    o.sqlvalue = small;
    o.sqlnull = &ind;
    sqlvar vv = var_of(vc);
    // Twelve characters into a buffer of 6 leave five and the terminator. The call still returns
    // 0; the indicator gives the full length, 12, as the sign that the text was cut.
    ASSERT_EQ(rt_coll_select_into(&vv, 1, &o, nullptr, state), 0);
    EXPECT_STREQ(small, "abcde");
    EXPECT_EQ(ind, 12);

    /* A NULL element; an output without storage. */
    coll_desc_t *n = make(kListInt);
    ASSERT_EQ(run(n, 6, {item(-2)}), 0);
    int16_t nind = 0;
    sqlvar no = int_var(&x, &nind);
    sqlvar nv = var_of(n);
    ASSERT_EQ(rt_coll_select_into(&nv, 1, &no, nullptr, state), 0);
    EXPECT_EQ(nind, -1);
    // The element is NULL and the output has an indicator, yet a missing buffer is still -402.
    no.sqlvalue = nullptr;
    EXPECT_EQ(rt_coll_select_into(&nv, 1, &no, nullptr, state), -402);

    /* Empty: 100; not a collection: -1817; no descriptor: -1814. */
    coll_desc_t *e = make(kListInt);
    sqlvar ev = var_of(e);
    EXPECT_EQ(rt_coll_select_into(&ev, 1, &out, nullptr, state), 100);
    sqlvar iv = int_var(&x);
    EXPECT_EQ(rt_coll_select_into(&iv, 1, &out, nullptr, state), -1817);
    sqlvar dv = var_of(nullptr);
    EXPECT_EQ(rt_coll_select_into(&dv, 1, &out, nullptr, state), -1814);
}

TEST_F(CollStmt, ReadingRowsByColumnList)
{
    coll_desc_t *l = make(kListRow3);
    int32_t a = 1, b = 2, c = 3;
    ASSERT_EQ(run(l, 6,
                  {item(22, nullptr, 0, 1), item(2, &a, 4), item(-4), item(2, &b, 4), item(-4), item(2, &c, 4),
                   item(-1)}),
              0);
    sqlvar lv = var_of(l);
    int32_t o0 = -1, o1 = -1, o2 = -1;
    std::vector<sqlvar> outs{int_var(&o0), int_var(&o1), int_var(&o2)};
    auto ca = columns({"c", "a"});
    // Outputs follow the column list, not the declared order: c goes to the first and a to the
    // second. The third output is outside the count of 2 and keeps its -1.
    ASSERT_EQ(rt_coll_select_into(&lv, 2, outs.data(), ca.data(), state), 0);
    EXPECT_EQ(o0, 3);
    EXPECT_EQ(o1, 1);
    EXPECT_EQ(o2, -1);
    /* A name whose position lies past the outputs is not stored. */
    o0 = o1 = -1;
    auto past = columns({"b", "c", "a"});
    // Three names but one output: b is stored, and c and a are passed over without writing beyond
    // the count.
    ASSERT_EQ(rt_coll_select_into(&lv, 1, outs.data(), past.data(), state), 0);
    EXPECT_EQ(o0, 2);
    EXPECT_EQ(o1, -1);
    EXPECT_EQ(rt_coll_select_into(&lv, 1, outs.data(), columns({"q"}).data(), state), -1816);

    /* The whole element into a row variable; one of another type: -1818. */
    coll_desc_t *r = nullptr;
    // A row variable without a description accepts the element whole and holds its three fields
    // afterwards. One already described as a row of VARCHAR does not match and must be left
    // without data.
    ASSERT_EQ(rt_coll_alloc(0, &r, nullptr, state), 0);
    vars.push_back(r);
    sqlvar rv = var_of(r, HOST_ROW);
    ASSERT_EQ(rt_coll_select_into(&lv, 1, &rv, nullptr, state), 0);
    colltest::VarImage want;
    for (int32_t v : {1, 2, 3}) want.add(colltest::ints({v}));
    EXPECT_EQ(image_of(r), want.finish());
    coll_desc_t *other = make(Type{{{0, 22}, {1, 13, 5, "x"}}});
    sqlvar ov = var_of(other, HOST_ROW);
    EXPECT_EQ(rt_coll_select_into(&lv, 1, &ov, nullptr, state), -1818);
    EXPECT_EQ(other->cl_data, nullptr);
}

/* Column lists in and out of declared order, every field named or not:
** the row holds each named value in its field and NULL in the others, and
** the program's list is the same afterwards (its -5s stay -5s). */
TEST_F(CollStmt, ColumnListOrders)
{
    // Values go by name: with b, c, a the integers 1, 2, 3 put 1 in b, 2 in c and 3 in a, so the
    // row reads a = 3, b = 1, c = 2.
    int32_t v1 = 1, v2 = 2, v3 = 3;
    struct Case {
        std::vector<const char *> names;
        int32_t a, b, c; /* -1: NULL */
    } cases[] = {
        {{"a", "b", "c"}, 1, 2, 3},
        {{"c", "b", "a"}, 3, 2, 1},
        {{"b", "c", "a"}, 3, 1, 2},
        {{"a", "c"}, 1, -1, 2},
        {{"c", "a"}, 2, -1, 1},
    };
    for (const Case &c : cases) {
        std::string what;
        for (const char *n : c.names) what += n;
        SCOPED_TRACE(what);
        coll_desc_t *l = make(kListRow3);
        std::vector<coll_value_item_t> values{item(2, &v1, 4), item(-5), item(2, &v2, 4)};
        if (c.names.size() == 3) {
            values.push_back(item(-5));
            values.push_back(item(2, &v3, 4));
        }
        values.push_back(closing());
        // A copy to compare byte for byte after the INSERT. The call is made directly and not
        // through run(), which works on a copy and would hide a change to the program's list.
        const std::vector<coll_value_item_t> before = values;
        std::vector<char> cols((c.names.size() + 1) * COLL_COLUMN_SLOT, '\0');
        for (size_t i = 0; i < c.names.size(); i++) memcpy(&cols[i * COLL_COLUMN_SLOT], c.names[i], 1);
        std::vector<sqlvar> using_vals{var_of(l)};
        int32_t pos = 0;
        rt_clear_sqlca(state);
        ASSERT_EQ(rt_coll_execute_kind(1, using_vals.data(), values.data(), cols.data(), nullptr, 6, &pos, state), 0)
            << rt_sqlca()->sqlerrm;
        EXPECT_EQ(memcmp(values.data(), before.data(), values.size() * sizeof values[0]), 0);
        ASSERT_EQ(l->cl_cardinality, 1);
        int32_t a = 0, b = 0, cc = 0;
        int16_t ia = 0, ib = 0, ic = 0;
        std::vector<sqlvar> outs{int_var(&a, &ia), int_var(&b, &ib), int_var(&cc, &ic)};
        sqlvar lv = var_of(l);
        ASSERT_EQ(rt_coll_select_into(&lv, 3, outs.data(), nullptr, state), 0);
        EXPECT_EQ(ia < 0 ? -1 : a, c.a);
        EXPECT_EQ(ib < 0 ? -1 : b, c.b);
        EXPECT_EQ(ic < 0 ? -1 : cc, c.c);
    }
    nothing_sent();
}

/* Reordering on its own: each name takes the next value, a constructor
** with all its items, and the new list and names follow the declared
** order. */
TEST_F(CollStmt, ReorderTakesValuesByName)
{
    coll_desc_t *l = make(Type{{{0, 21}, {1, 22}, {2, 2, 4, "a"}, {2, 19, 0, "s"}, {3, 2, 4}, {2, 2, 4, "z"}}});
    const coll_typeinfo_t *ti = coll_typeinfo_of(l);
    ASSERT_NE(ti, nullptr);
    int32_t one = 1, two = 2, seven = 7, nine = 9;
    // The values in the order of the names s, z, a: SET{1, 2}, then 9, then 7. The -5 between 1
    // and 2 belongs to the constructor; the two after its -1 separate the named values.
    std::vector<coll_value_item_t> values{item(19, nullptr, 0, 1), item(2, &one, 4), item(-5), item(2, &two, 4),
                                          item(-1), item(-5), item(2, &nine, 4), item(-5), item(2, &seven, 4),
                                          closing()};
    auto cols = columns({"s", "z", "a"});
    char *names = nullptr;
    coll_value_item_t *out = nullptr;
    // The count leaves out the closing item.
    ASSERT_EQ(rt_coll_values_reorder(cols.data(), &names, ti, values.data(), (int32_t)values.size() - 1, &out), 0);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(names, nullptr);
    /* a = 7, s = SET{1, 2}, z = 9 */
    const int16_t kinds[] = {2, -4, 19, 2, -5, 2, -1, -4, 2};
    const coll_value_item_t *end = nullptr;
    // Nine items before the closing one. The separators between fields have become -4, as in a ROW
    // constructor, while the one inside the nested SET is still -5.
    ASSERT_EQ(rt_coll_values_end(out, &end), 9);
    for (int i = 0; i < 9; i++) EXPECT_EQ(out[i].kind, kinds[i]) << i;
    // The new list points at the program's own values and does not copy them.
    EXPECT_EQ(out[0].data, &seven);
    EXPECT_EQ(out[3].data, &one);
    EXPECT_EQ(out[8].data, &nine);
    EXPECT_STREQ(names, "a");
    EXPECT_STREQ(names + COLL_COLUMN_SLOT, "s");
    EXPECT_STREQ(names + 2 * COLL_COLUMN_SLOT, "z");
    EXPECT_EQ(names[3 * COLL_COLUMN_SLOT], '\0');
    // The list and the names are two separate allocations, both the caller's to free.
    free(out);
    free(names);

    /* Values run out before the names; a name that is no field. */
    EXPECT_EQ(rt_coll_values_reorder(cols.data(), &names, ti, values.data(), 5, &out), -236);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(names, nullptr);
    auto bad = columns({"z", "q"});
    EXPECT_EQ(rt_coll_values_reorder(bad.data(), &names, ti, values.data(), (int32_t)values.size() - 1, &out), -236);

    /* A constructor value for a named field is checked as that one value:
    ** the names after it keep theirs (in declared order too). */
    coll_desc_t *l2 = make(Type{{{0, 21}, {1, 22}, {2, 2, 4, "a"}, {2, 19, 0, "s"}, {3, 2, 4}, {2, 2, 4, "z"}}});
    auto in_order = columns({"a", "s", "z"});
    ASSERT_EQ(run(l2, 6,
                  {item(2, &seven, 4), item(-5), item(19, nullptr, 0, 1), item(2, &one, 4), item(-5),
                   item(2, &two, 4), item(-1), item(-5), item(2, &nine, 4)},
                  in_order.data()),
              0);
    EXPECT_EQ(l2->cl_cardinality, 1);

    /* And through INSERT: the row reads back a = 7, z = 9. */
    ASSERT_EQ(run(l, 6, std::vector<coll_value_item_t>(values.begin(), values.end() - 1), cols.data()), 0)
        << rt_sqlca()->sqlerrm;
    ASSERT_EQ(l->cl_cardinality, 1);
    int32_t a = 0, z = 0;
    std::vector<sqlvar> outs{int_var(&a), int_var(&z)};
    sqlvar lv = var_of(l);
    auto az = columns({"a", "z"});
    ASSERT_EQ(rt_coll_select_into(&lv, 2, outs.data(), az.data(), state), 0);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(z, 9);
    nothing_sent();
}

/* An output without storage: -402, but under the fetch mark an LVARCHAR
** output gets a buffer of the element's length (the program's to free). */
TEST_F(CollStmt, LvarcharOutputUnderTheFetchMark)
{
    coll_desc_t *vc = make(Type{{{0, 19}, {1, 13, 20}}});
    char twelve[] = "abcdefghijkl";
    ASSERT_EQ(run(vc, 6, {item(13, twelve, 12)}), 0);
    sqlvar vv = var_of(vc);
    struct Case {
        int16_t mark;
        int16_t type;
        int32_t code;
    } cases[] = {
        {0, HOST_LVARCHAR, -402},
        {1, HOST_INT, -402},
        {1, HOST_LVARCHAR, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mark) + " " + std::to_string(c.type));
        ASSERT_EQ(rt_set_fetch_mark_api(c.mark), 0);
        sqlvar o;
        memset(&o, 0, sizeof o);
        o.sqltype = c.type;
        EXPECT_EQ(rt_coll_select_into(&vv, 1, &o, nullptr, state), c.code);
        if (c.code == 0) {
            ASSERT_NE(o.sqlvalue, nullptr);
            // Room for the twelve characters and a terminator.
            EXPECT_GE(o.sqllen, 13);
        } else {
            EXPECT_EQ(o.sqlvalue, nullptr);
        }
        // For the refused cases this is a free of null, which does nothing.
        free(o.sqlvalue);
    }
    // The mark is not part of the sqlvar and outlasts the loop, so it is switched off for the
    // tests that follow.
    ASSERT_EQ(rt_set_fetch_mark_api(0), 0);
    nothing_sent();
}

/* FETCH into a named area that DESCRIBE filled: the area's own buffers
** take the fields, a CHAR field with room for its terminator. An unknown
** area is -469 before the cursor moves: the next FETCH gets the first
** element. */
TEST_F(CollStmt, FetchIntoANamedArea)
{
    coll_desc_t *rows = make(kSetRow);
    int32_t one = 1;
    char hello[] = "hello";
    ASSERT_EQ(run(rows, 6, {item(22, nullptr, 0, 1), item(2, &one, 4), item(-4), item(0, hello, 5), item(-1)}), 0);
    std::vector<coll_value_item_t> none{closing()};
    ASSERT_EQ(rt_descr_allocate_st("farea", 4, rt_thread_state()), 0);
    rt_statement_t *p = rt_coll_prepare("fsel", "select", none.data(), nullptr, 2, nullptr, state);
    ASSERT_NE(p, nullptr);
    rt_statement_t *cur = rt_stmt_locate_st(1, "fcur", 0, state);
    ASSERT_EQ(rt_coll_cursor_declare_stmt(cur, "fcur", p, state), 0);
    sqlvar u = var_of(rows);
    sqlda ul{1, &u, {}, 1, nullptr, nullptr};
    ASSERT_EQ(rt_coll_cursor_open(cur, &ul, nullptr, state), 0);
    // DESCRIBE has to come before FETCH: it gives the area its column count and the buffers that
    // FETCH writes into.
    ASSERT_EQ(rt_coll_describe(cur, nullptr, "farea", state), 0);
    clear_sqlca();
    EXPECT_EQ(rt_coll_cursor_fetch(cur, nullptr, "nowhere", state), -469);
    clear_sqlca();
    ASSERT_EQ(rt_coll_cursor_fetch(cur, nullptr, "farea", state), 0) << rt_sqlca()->sqlerrm;
    sqlda *area = static_cast<sqlda *>(rt_descr_name_find("farea", state));
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->sqld, 2);
    int32_t got = 0;
    memcpy(&got, area->sqlvarp[0].sqlvalue, 4);
    EXPECT_EQ(got, 1);
    // Compares exactly the five declared characters and leaves the terminator after them out.
    EXPECT_EQ(std::string(area->sqlvarp[1].sqlvalue, 5), "hello");
    clear_sqlca();
    EXPECT_EQ(rt_coll_cursor_fetch(cur, nullptr, "farea", state), 100);
    clear_sqlca();
    ASSERT_EQ(rt_coll_cursor_free(cur, state), 0);
    ASSERT_EQ(rt_coll_cursor_free(p, state), 0);
    ASSERT_EQ(rt_descr_deallocate_st("farea", rt_thread_state()), 0);
    nothing_sent();
}

/* On the send path a connection without long identifiers refuses a row
** variable with a name past 18 characters (-253) before a byte of message
** 5 is written; with them the value goes. */
TEST_F(CollStmt, ShortIdentifiersOnTheSendPath)
{
    coll_desc_t *d = make(Type{{{0, 22}, {1, 2, 4, std::string(19, 'f')}}});
    sqlvar v = var_of(d, HOST_ROW);
    sqlda da{};
    da.sqld = 1;
    da.sqlvarp = &v;
    s->data_mode = 1;
    conn->caps[1] = 0;
    clear_sqlca();
    // Where the next outgoing byte would go. If it has not moved after the refusal, no part of the
    // message was put in the buffer.
    uint8_t *before = s->send_cursor;
    EXPECT_EQ(sqli_put_bind_values(5, &da, nullptr, state), -253);
    EXPECT_EQ(sqlcode(), -253);
    EXPECT_EQ(s->send_cursor, before);
    nothing_sent();
    // This bit tells the client that the connection takes long identifiers, so the same variable
    // now passes.
    conn->caps[1] = 0x20;
    clear_sqlca();
    EXPECT_EQ(sqli_put_bind_values(5, &da, nullptr, state), 0) << sqlcode();
    // The length is taken before the flush, while the bytes are still in the send buffer, and says
    // how much to read at the peer. The message starts with 5 and a count of 1 value, and the
    // 19-character name must appear in it uncut.
    size_t n = (size_t)(s->send_cursor - s->send_start);
    EXPECT_GT(n, 4u);
    ASSERT_EQ(sqli_flush(s), 0);
    std::string sent = client_sent(n);
    EXPECT_EQ(sent.substr(0, 4), s16(5) + s16(1));
    EXPECT_NE(sent.find(std::string(19, 'f')), std::string::npos);
    conn->caps[1] = 0;
}

} // namespace
