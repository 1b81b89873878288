/*
** The by-reference statement interface against the built test server
** (SQLite underneath) over loopback TCP, by-reference mode set around each
** call as the public entries set it: CONNECT by name, a database and a
** table made with EXECUTE IMMEDIATE, PREPARE and EXECUTE with zoned,
** packed, binary, date and character inputs read back with SQLite itself,
** a cursor on a text with by-reference outputs through OPEN, FETCH, CLOSE
** and FREE, static statements, a transaction rolled back, DESCRIBE into a
** system descriptor area read through the item list, a name that is too
** long, and DISCONNECT.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "sqlclient/stmt/tests/sqli_server_fixture.h"

#include <cstring>
#include <filesystem>
#include <latch>
#include <thread>
#include <string>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_hostref_iface.h"
#include "sqlclient/stmt/rt_hostref_stmt.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "testsupport/test_db_open.h"

namespace
{

using namespace sqlitest;

// Drives whole statement sequences through the by-reference interface against a running server and
// then opens the database files with SQLite, so the stored values are judged without the client
// library. Control follows one pattern: connect, create a database, begin a variable or item list
// with a count, bind its entries, then run the statement that takes the list. The byref helper
// turns the mode on for a single call and off again, so the list calls and the statement that uses
// them each go through it. Lists and mode live in the thread's state, which is why the two-thread
// test carries its own helper.
class HostRefServer : public SqliServer
{
  protected:
    /* Runs one call in by-reference mode, as the public entries do. */
    template <typename F> auto byref(F f)
    {
        state->byref_switch = 1;
        // The result is held so that the switch can be cleared before returning, which means f has
        // to return a value. That is why the lambdas that only fill a list end with return 0.
        auto r = f();
        state->byref_switch = 0;
        return r;
    }
    int32_t count_rows(const char *db_name, const char *table)
    {
        sqlite3 *db = nullptr;
        // EXPECT and not ASSERT, because gtest's fatal assertions can be used only in functions
        // returning void. The -1 set below stays if no row comes back, so it cannot be taken for a
        // count.
        EXPECT_EQ(test_db_open((data.path() + "/" + db_name + ".db").c_str(), &db), SQLITE_OK);
        sqlite3_stmt *q = nullptr;
        std::string sql = std::string("select count(*) from ") + table;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr), SQLITE_OK);
        int32_t n = -1;
        if (sqlite3_step(q) == SQLITE_ROW) n = sqlite3_column_int(q, 0);
        sqlite3_finalize(q);
        sqlite3_close(db);
        return n;
    }
};

// Lengths are passed by address, so each text needs an int32_t variable of its own; this gives the
// value for it, trailing blanks included.
int32_t L(const std::string &s) { return (int32_t)s.size(); }

TEST_P(HostRefServer, StatementsByNameWithByReferenceVariables)
{
    int32_t zero = 0, one = 1;
    // Names come as fixed-width fields: the lengths taken below include the blanks behind
    // "@server" and "c1". A field of blanks alone stands for a name that is not given.
    std::string target = std::string("@") + kServer + "      ";
    std::string conn = "c1   ", blank = "        ";
    int32_t tl = L(target), cl = L(conn), bl = L(blank);
    ASSERT_EQ(byref([&] {
                  return hostref_connect(&zero, target.data(), conn.data(), blank.data(), blank.data(), &zero, &tl,
                                         &cl, &bl, &bl);
              }),
              0)
        << rt_sqlca()->sqlerrm << listener.err();
    std::string t1 = "create database s8 with log";
    int32_t t1l = L(t1);
    ASSERT_EQ(byref([&] { return hostref_exec_immediate(t1.data(), &t1l); }), 0) << rt_sqlca()->sqlerrm;
    std::string t2 = "create table t (a decimal(10,2), b decimal(10,2), c integer, d date, e char(8))";
    int32_t t2l = L(t2);
    ASSERT_EQ(byref([&] { return hostref_exec_immediate(t2.data(), &t2l); }), 0) << rt_sqlca()->sqlerrm;

    std::string ins = "ins       ", itext = "insert into t values (?, ?, ?, ?, ?)      ";
    int32_t insl = L(ins), itl = L(itext);
    ASSERT_EQ(byref([&] { return hostref_prepare(ins.data(), itext.data(), &insl, &itl); }), 0)
        << rt_sqlca()->sqlerrm;

    // Each value has its own encoding. The zoned "1234J" ends in a letter that carries both the
    // digit 1 and the minus sign: 12341 with scale 2 is -123.41. The packed bytes hold the digits
    // 1 2 3 4 5 and the sign D, minus: -123.45. The two binary bytes FF FE are -2.
    char zoned[] = "1234J";
    uint8_t packed[] = {0x12, 0x34, 0x5D};
    uint8_t bin[] = {0xFF, 0xFE};
    char date[] = "12/31/2024";
    char text[] = "hello   ";
    int32_t five = 5;
    struct B {
        // For the number types the length packs two values: the high byte is the size and the low
        // byte the scale. 0x0502 is five digits with two decimals, 0x0302 three packed bytes with
        // two decimals. For the date and character types it is a plain byte count.
        int32_t type, len;
        void *addr;
    } binds[] = {{213, 0x0502, zoned}, {207, 0x0302, packed}, {218, 0x0400, bin}, {226, 10, date}, {233, 8, text}};
    byref([&] {
        // Reserving comes first and the binds must follow in the order of the question marks,
        // since a bind names no position and takes the next entry.
        hostref_inputs_begin(&five);
        for (B &b : binds) EXPECT_EQ(hostref_bind_input_noind(&b.type, b.addr, &b.len), 0);
        return 0;
    });
    int32_t ind_req = 0;
    ASSERT_EQ(byref([&] {
                  // The count of 5 with a blank descriptor name selects the bound list. The other
                  // way, a count of 0 with a descriptor name, is used in
                  // SetDescriptorFeedsAnExecute.
                  return hostref_execute(ins.data(), &five, blank.data(), &zero, blank.data(), &insl, &bl, &bl,
                                         &ind_req);
              }),
              0)
        << rt_sqlca()->sqlerrm << listener.err();
    // The third element of sqlerrd holds the number of rows processed.
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 1);

    sqlite3 *db = nullptr;
    ASSERT_EQ(test_db_open((data.path() + "/s8.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    // The file is read through a separate SQLite connection, so the row is seen only because the
    // INSERT, run outside a transaction, is already committed.
    ASSERT_EQ(sqlite3_prepare_v2(db, "select a, b, c, e from t", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_DOUBLE_EQ(sqlite3_column_double(q, 0), -123.41);
    EXPECT_DOUBLE_EQ(sqlite3_column_double(q, 1), -123.45);
    EXPECT_EQ(sqlite3_column_int(q, 2), -2);
    EXPECT_STREQ((const char *)sqlite3_column_text(q, 3), "hello");
    sqlite3_finalize(q);
    sqlite3_close(db);

    /* A cursor on a text, by-reference outputs. */
    std::string cur = "k1     ", ctext = "select a, c, e from t";
    int32_t curl = L(cur), ctl = L(ctext), three = 3, kind = 0;
    byref([&] {
        hostref_outputs_begin(&three);
        return 0;
    });
    char a_out[6];
    int32_t c_out = 0;
    char e_out[10];
    // 0x0602 gives the zoned output six characters and two decimals: -123.41 becomes "-12341",
    // with the sign in the first position and the point implied. Type 242 is compared as a native
    // int32_t, and 234 places the text at the right end of its field, so "hello" in ten characters
    // starts with five blanks.
    int32_t ta = 224, la = 0x0602, tc = 242, lc = 4, te = 234, le = 10;
    byref([&] {
        EXPECT_EQ(hostref_bind_output_noind(&ta, a_out, &la), 0);
        EXPECT_EQ(hostref_bind_output_noind(&tc, &c_out, &lc), 0);
        EXPECT_EQ(hostref_bind_output_noind(&te, e_out, &le), 0);
        return 0;
    });
    ASSERT_EQ(byref([&] {
                  // The three outputs are bound before the DECLARE, which is told of 0 inputs and
                  // 3 outputs; the FETCH calls below pass the same 3.
                  return hostref_declare_text(ctext.data(), cur.data(), &zero, &three, &kind, &ctl, &curl);
              }),
              0)
        << rt_sqlca()->sqlerrm;
    int32_t mode = RT_OPEN_PLAIN;
    ASSERT_EQ(byref([&] { return hostref_open(cur.data(), &zero, blank.data(), &mode, &curl, &bl, &zero); }), 0)
        << rt_sqlca()->sqlerrm;
    int32_t next = RT_FETCH_NEXT;
    ASSERT_EQ(byref([&] {
                  return hostref_fetch(cur.data(), &three, &zero, &next, &zero, &zero, blank.data(), &curl, &bl);
              }),
              0)
        << rt_sqlca()->sqlerrm;
    EXPECT_EQ(std::string(a_out, 6), "-12341");
    EXPECT_EQ(c_out, -2);
    EXPECT_EQ(std::string(e_out, 10), "     hello");
    // The table holds one row, so the second FETCH returns 100, the code for no more rows. It is a
    // plain return value here and not an error.
    EXPECT_EQ(byref([&] {
                  return hostref_fetch(cur.data(), &three, &zero, &next, &zero, &zero, blank.data(), &curl, &bl);
              }),
              100);
    // CLOSE ends the open cursor and FREE then releases its name and resources; both take the name
    // with its padding.
    EXPECT_EQ(byref([&] { return hostref_close(cur.data(), &curl); }), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(byref([&] { return hostref_free(cur.data(), &curl); }), 0) << rt_sqlca()->sqlerrm;

    /* A static statement with inputs inside a transaction rolled back. */
    EXPECT_EQ(byref([] { return hostref_begin_work(); }), 0) << rt_sqlca()->sqlerrm;
    std::string st = "insert into t (c) values (?)";
    int32_t stl = L(st);
    int32_t c_in = 77, tin = 102, lin = 4;
    byref([&] {
        hostref_inputs_begin(&one);
        EXPECT_EQ(hostref_bind_input_noind(&tin, &c_in, &lin), 0);
        return 0;
    });
    EXPECT_EQ(byref([&] { return hostref_exec_static(st.data(), &one, &stl); }), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(byref([] { return hostref_rollback(); }), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(count_rows("s8", "t"), 1);

    /* A static SELECT ... INTO with a by-reference output. */
    std::string sel = "select c from t where c = -2";
    int32_t sell = L(sel);
    uint8_t c_be[4] = {};
    // Type 230 is a big-endian binary field: -2 in four bytes is FF FF FF FE whatever the byte
    // order of the machine. Comparing bytes and not an int32_t is what makes the check hold on a
    // little-endian one.
    int32_t t230 = 230, l4 = 4;
    byref([&] {
        hostref_outputs_begin(&one);
        EXPECT_EQ(hostref_bind_output_noind(&t230, c_be, &l4), 0);
        return 0;
    });
    EXPECT_EQ(byref([&] { return hostref_exec_static_into(sel.data(), &zero, &one, &zero, &sell); }), 0)
        << rt_sqlca()->sqlerrm;
    EXPECT_EQ(std::string((char *)c_be, 4), std::string("\xFF\xFF\xFF\xFE", 4));

    /* A cursor name of 129 characters: -484, nothing sent. */
    std::string longname(129, 'k');
    int32_t ll = 129;
    EXPECT_EQ(byref([&] { return hostref_close(longname.data(), &ll); }), -484);

    EXPECT_EQ(byref([&] { return hostref_disconnect(&zero, conn.data(), &cl); }), 0) << rt_sqlca()->sqlerrm;
}

/* DESCRIBE into a system descriptor area read through the item list, GET
** DIAGNOSTICS, FREE of a cursor on a program's own arrays, entries
** reserved but never bound, and SET CONNECTION between two connections. */
TEST_P(HostRefServer, DescriptorsDiagnosticsAndConnections)
{
    // minus1 is passed where an entry number is expected and addresses the descriptor, or the
    // diagnostics, as a whole and not one entry of it.
    int32_t zero = 0, one = 1, minus1 = -1;
    std::string target = std::string("@") + kServer, blank = "    ";
    std::string c1 = "c1", c2 = "c2";
    int32_t tl = L(target), l2 = 2, bl = L(blank);
    ASSERT_EQ(byref([&] {
                  return hostref_connect(&zero, target.data(), c1.data(), blank.data(), blank.data(), &zero, &tl,
                                         &l2, &bl, &bl);
              }),
              0)
        << rt_sqlca()->sqlerrm;
    std::string t1 = "create database s8b with log", t2 = "create table u (a integer, b char(4))";
    int32_t t1l = L(t1), t2l = L(t2);
    ASSERT_EQ(byref([&] { return hostref_exec_immediate(t1.data(), &t1l); }), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(byref([&] { return hostref_exec_immediate(t2.data(), &t2l); }), 0) << rt_sqlca()->sqlerrm;

    std::string sel = "s1", stext = "select a, b from u", desc = "d1  ";
    // The area is allocated for five entries, yet the count read back must be 2, the columns of
    // the SELECT: DESCRIBE sets the used count apart from the allocated size.
    int32_t sl = 2, stl = L(stext), dl = L(desc), five = 5;
    ASSERT_EQ(byref([&] { return hostref_prepare(sel.data(), stext.data(), &sl, &stl); }), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(byref([&] { return hostref_descr_allocate(desc.data(), &five, &dl); }), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(byref([&] { return hostref_describe_into(sel.data(), desc.data(), &sl, &dl); }), 0)
        << rt_sqlca()->sqlerrm;
    int32_t count = -1;
    int16_t item0 = 0, q = 0;
    int32_t t102 = HOST_INT, l4 = 4;
    byref([&] {
        // The item list holds addresses of result variables. It is built before the GET, which
        // then writes count; the start value of -1 shows whether it did.
        hostref_items_begin(&one);
        hostref_item_add(&item0, &t102, &q, &count, &l4);
        return 0;
    });
    EXPECT_EQ(byref([&] { return hostref_descr_get(desc.data(), &minus1, &zero, &dl); }), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(count, 2);
    EXPECT_EQ(byref([&] { return hostref_descr_deallocate(desc.data(), &dl); }), 0) << rt_sqlca()->sqlerrm;

    int32_t number = -1;
    int16_t di_number = RT_DI_NUMBER;
    // GET DIAGNOSTICS uses the same per-thread item list as the descriptor calls, so it must be
    // begun again; the item of the call before is not to be reused.
    byref([&] {
        hostref_items_begin(&one);
        hostref_item_add(&di_number, &t102, &q, &number, &l4);
        return 0;
    });
    EXPECT_EQ(byref([&] { return hostref_get_diagnostics(&minus1); }), 0);
    EXPECT_GE(number, 0);

    /* An insert cursor whose input entry was reserved but never bound:
    ** refused, nothing inserted. */
    std::string ic = "ic", itext = "insert into u (a) values (?)";
    int32_t icl = 2, itl = L(itext), kind = 0;
    byref([&] {
        // One entry is reserved and no bind follows, so the DECLARE below is given a list whose
        // one entry has no address. DECLARE and OPEN still succeed; the PUT is where the gap is
        // found.
        hostref_inputs_begin(&one);
        return 0;
    });
    ASSERT_EQ(byref([&] { return hostref_declare_text(itext.data(), ic.data(), &one, &zero, &kind, &itl, &icl); }),
              0)
        << rt_sqlca()->sqlerrm;
    int32_t mode = RT_OPEN_PLAIN;
    ASSERT_EQ(byref([&] { return hostref_open(ic.data(), &zero, blank.data(), &mode, &icl, &bl, &zero); }), 0)
        << rt_sqlca()->sqlerrm;
    EXPECT_LT(byref([&] { return hostref_put(ic.data(), &one, blank.data(), &icl, &bl); }), 0);
    // The result of this CLOSE is left open on purpose of the check: what counts is that FREE
    // works afterwards and that no row has reached the table.
    byref([&] { return hostref_close(ic.data(), &icl); });
    EXPECT_EQ(byref([&] { return hostref_free(ic.data(), &icl); }), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(count_rows("s8b", "u"), 0);

    /* A cursor declared with the program's own arrays: FREE leaves them
    ** to the program (ASan sees any free of them). */
    int32_t a_out = 0;
    // Cleared first because the remaining members of the entry are not set one by one. The arrays
    // sit on the stack, so a release of them by the library would be an invalid free.
    sqlvar own[1];
    memset(own, 0, sizeof own);
    own[0].sqltype = HOST_INT;
    own[0].sqllen = 4;
    own[0].sqlvalue = reinterpret_cast<char *>(&a_out);
    sqlda out_list{};
    out_list.sqld = 1;
    out_list.sqlvarp = own;
    const char *pieces[2] = {"select a from u", nullptr};
    // This cursor is declared through the core function, since the by-reference entries use the
    // library's own lists. The statement must be located first, because the declare call takes its
    // address; the text is an array of pieces ended by a null pointer.
    rt_statement_t *k = rt_stmt_locate(0, "kown", 0);
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(rt_cursor_declare_text(0, &k, "kown", pieces, nullptr, &out_list, 0, nullptr, nullptr, nullptr, -1,
                                     nullptr, 0),
              0)
        << rt_sqlca()->sqlerrm;
    int32_t kl = 4;
    // FREE finds the cursor by the same name, although it was not declared through the
    // by-reference interface.
    EXPECT_EQ(byref([&] { return hostref_free("kown", &kl); }), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(own[0].sqlvalue, reinterpret_cast<char *>(&a_out));

    /* A second connection, then back to the first by name. */
    ASSERT_EQ(byref([&] {
                  // The new connection becomes the current one, so the SET CONNECTION that follows
                  // has a real change to make.
                  return hostref_connect(&zero, target.data(), c2.data(), blank.data(), blank.data(), &zero, &tl,
                                         &l2, &bl, &bl);
              }),
              0)
        << rt_sqlca()->sqlerrm;
    EXPECT_EQ(byref([&] { return hostref_set_connection(&zero, c1.data(), &l2); }), 0) << rt_sqlca()->sqlerrm;
    EXPECT_STREQ(state->connection->name, "c1");
    // c2 is not the current connection at this point, so this shows DISCONNECT working by name;
    // the current one is ended after it.
    EXPECT_EQ(byref([&] { return hostref_disconnect(&zero, c2.data(), &l2); }), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(byref([&] { return hostref_disconnect(&zero, c1.data(), &l2); }), 0) << rt_sqlca()->sqlerrm;
}

/* SET DESCRIPTOR through the item list with by-reference DATA items (a
** zoned field for a DECIMAL entry, a blank-padded field for a CHAR entry),
** EXECUTE with the area as its inputs (the row lands as the values the
** fields encode), and GET DESCRIPTOR of the value back into a zoned field. */
TEST_P(HostRefServer, SetDescriptorFeedsAnExecute)
{
    int32_t zero = 0, one = 1, two = 2, minus1 = -1;
    std::string target = std::string("@") + kServer, blank = "  ", c1 = "c1";
    int32_t tl = L(target), l2 = 2, bl = L(blank);
    ASSERT_EQ(byref([&] {
                  return hostref_connect(&zero, target.data(), c1.data(), blank.data(), blank.data(), &zero, &tl,
                                         &l2, &bl, &bl);
              }),
              0)
        << rt_sqlca()->sqlerrm;
    std::string t1 = "create database s8d with log", t2 = "create table w (a decimal(10,2), b char(4))";
    int32_t t1l = L(t1), t2l = L(t2);
    ASSERT_EQ(byref([&] { return hostref_exec_immediate(t1.data(), &t1l); }), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(byref([&] { return hostref_exec_immediate(t2.data(), &t2l); }), 0) << rt_sqlca()->sqlerrm;

    std::string din = "din   ";
    int32_t dl = L(din);
    ASSERT_EQ(byref([&] { return hostref_descr_allocate(din.data(), &two, &dl); }), 0) << rt_sqlca()->sqlerrm;
    // Item numbers as the descriptor calls take them: 0 is the entry count, which belongs to the
    // area as a whole, and 1, 2 and 6 are the type, length and data of a single entry.
    int16_t it_count = 0, it_type = 1, it_len = 2, it_data = 6, q = 0;
    int32_t t102 = HOST_INT, l4 = 4, count = 2, t_dec = SQL_DECIMAL, t_char = SQL_CHAR, four = 4;
    char zoned[] = "1234J";
    char text[] = "abc ";
    int32_t t213 = 213, w213 = 0x0502, t233 = 233;
    byref([&] {
        // The count is set first, on the area itself through entry number -1. The entries 1 and 2
        // are then filled with one item list and one SET each.
        hostref_items_begin(&one);
        hostref_item_add(&it_count, &t102, &q, &count, &l4);
        return 0;
    });
    ASSERT_EQ(byref([&] { return hostref_descr_set(din.data(), &minus1, &zero, &dl); }), 0) << rt_sqlca()->sqlerrm;
    // A DECIMAL length is precision times 256 plus scale: 10 * 256 + 2 = 2562 stands for
    // decimal(10,2), the type of column a.
    int32_t n3 = 3, dec_len = 10 * 256 + 2;
    byref([&] {
        hostref_items_begin(&n3);
        hostref_item_add(&it_type, &t102, &q, &t_dec, &l4);
        hostref_item_add(&it_len, &t102, &q, &dec_len, &l4);
        // The data item has its own type and length, which describe the program's field and not
        // the entry: a zoned field is converted to the DECIMAL that the two items before it ask
        // for.
        hostref_item_add(&it_data, &t213, &q, zoned, &w213);
        return 0;
    });
    ASSERT_EQ(byref([&] { return hostref_descr_set(din.data(), &one, &zero, &dl); }), 0) << rt_sqlca()->sqlerrm;
    byref([&] {
        hostref_items_begin(&n3);
        hostref_item_add(&it_type, &t102, &q, &t_char, &l4);
        hostref_item_add(&it_len, &t102, &q, &four, &l4);
        hostref_item_add(&it_data, &t233, &q, text, &four);
        return 0;
    });
    ASSERT_EQ(byref([&] { return hostref_descr_set(din.data(), &two, &zero, &dl); }), 0) << rt_sqlca()->sqlerrm;

    std::string ins = "insd", itext = "insert into w values (?, ?)";
    int32_t il = 4, itl = L(itext);
    ASSERT_EQ(byref([&] { return hostref_prepare(ins.data(), itext.data(), &il, &itl); }), 0) << rt_sqlca()->sqlerrm;
    ASSERT_EQ(byref([&] {
                  // The input count is 0 and the descriptor name is given, so the values come from
                  // the area. No input list is begun in this test.
                  return hostref_execute(ins.data(), &zero, din.data(), &zero, blank.data(), &il, &dl, &bl, &zero);
              }),
              0)
        << rt_sqlca()->sqlerrm;
    EXPECT_EQ(rt_sqlca()->sqlerrd[2], 1);

    sqlite3 *db = nullptr;
    ASSERT_EQ(test_db_open((data.path() + "/s8d.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select a, b from w", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // "1234J" is 12341 with a minus sign in its last character, and scale 2 gives -123.41. The
    // CHAR value comes back without its padding blank.
    EXPECT_DOUBLE_EQ(sqlite3_column_double(st, 0), -123.41);
    EXPECT_STREQ((const char *)sqlite3_column_text(st, 1), "abc");
    sqlite3_finalize(st);
    sqlite3_close(db);

    /* The DECIMAL entry's value back into a zoned field of 6 digits. */
    char back[6];
    // Filled with x so that a position the GET leaves unwritten cannot pass for part of the
    // result.
    memset(back, 'x', sizeof back);
    int32_t t224 = 224, w224 = 0x0602;
    // The value now sits in the area as a DECIMAL and is converted to another zoned form than the
    // one it came from: six characters with a leading sign, so "-12341" and not "1234J".
    byref([&] {
        hostref_items_begin(&one);
        hostref_item_add(&it_data, &t224, &q, back, &w224);
        return 0;
    });
    ASSERT_EQ(byref([&] { return hostref_descr_get(din.data(), &one, &zero, &dl); }), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(std::string(back, 6), "-12341");
    EXPECT_EQ(byref([&] { return hostref_descr_deallocate(din.data(), &dl); }), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(byref([&] { return hostref_disconnect(&zero, c1.data(), &l2); }), 0) << rt_sqlca()->sqlerrm;
}

/* The small connection functions: the extra init flags taken only before
** the connection layer starts, an interrupt without a connection (1,
** nothing sent) and on an idle one, the busy check, and the implicit
** default connection to the server VIZURURISERVER names. */
TEST_P(HostRefServer, DefaultConnectionInterruptAndBusyCheck)
{
    int16_t m0 = 0, m1 = 1, m2 = 2;
    // Modes 0 and 2 set the flags to 4 and mode 1 clears them. The calls alternate, so each one
    // has to change the value for its check to pass.
    rt_asf_exec_prepare();
    hostref_set_init_flags(&m0);
    EXPECT_EQ(state->asf_init_flags, 4);
    hostref_set_init_flags(&m1);
    EXPECT_EQ(state->asf_init_flags, 0);
    hostref_set_init_flags(&m2);
    EXPECT_EQ(state->asf_init_flags, 4);
    // The flags are put back to 0 before the layer starts. Mode 0 would otherwise set 4, so the 0
    // found after the start shows that the call was ignored.
    hostref_set_init_flags(&m1);
    ASSERT_EQ(rt_asf_init(state), 0);
    hostref_set_init_flags(&m0);
    EXPECT_EQ(state->asf_init_flags, 0) << "unchanged once the layer runs";

    EXPECT_EQ(hostref_send_interrupt(), 1);
    // A start value that is neither of the two expected results, so the check proves that the call
    // wrote 0.
    int32_t busy = 5;
    hostref_busy_check(&busy);
    EXPECT_EQ(busy, 0);
    // The flag is set by hand, since no call is really running. It must be cleared again before
    // the connect below, or the state would still report a call in progress.
    state->busy = 1;
    hostref_busy_check(&busy);
    EXPECT_EQ(busy, -439);
    state->busy = 0;

    ASSERT_EQ(byref([] { return hostref_default_connect(); }), 0) << rt_sqlca()->sqlerrm << listener.err();
    ASSERT_NE(state->connection, nullptr);
    // On an idle connection there is nothing to stop, but the interrupt is still sent. The CREATE
    // DATABASE after it shows that no leftover reply is taken for the answer to the next
    // statement.
    EXPECT_EQ(byref([] { return hostref_send_interrupt(); }), 0) << rt_sqlca()->sqlerrm;
    /* The connection answers the next statement in step. */
    std::string t1 = "create database s8e with log";
    int32_t t1l = L(t1);
    EXPECT_EQ(byref([&] { return hostref_exec_immediate(t1.data(), &t1l); }), 0) << rt_sqlca()->sqlerrm;
    // The outcome is reported twice, as the return value and in result; the 1 has to be
    // overwritten. No current connection may remain afterwards.
    int32_t result = 1;
    EXPECT_EQ(byref([&] { return hostref_disconnect_all(&result); }), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(state->connection, nullptr);
}

/* Two threads, each on its own connection, prepare statements of the
** same name with different texts and execute them with by-reference
** inputs while reading GET DIAGNOSTICS through their own item lists, at
** the same time: each database gets exactly its own thread's rows. Runs
** under ThreadSanitizer with the sqlclient_stmt label. */
TEST_P(HostRefServer, TwoThreadsPrepareOnTwoConnections)
{
    constexpr int kRows = 12;
    // Both threads wait here just before connecting, so that the connects and the statements after
    // them overlap and do not run one after the other.
    std::latch ready(2);
    auto work = [&](int n, std::string *err) {
        // The state belongs to the calling thread. The fixture's state is the main thread's, so
        // byref() would set the switch in the wrong place; the local call helper sets it in st.
        rt_sql_state_t *st = rt_sql_state();
        if (st == nullptr) {
            *err = "no state";
            return;
        }
        auto call = [&](auto f) {
            st->byref_switch = 1;
            int32_t r = f();
            st->byref_switch = 0;
            return r;
        };
        int32_t zero = 0, one = 1, two = 2, minus1 = -1;
        std::string target = std::string("@") + kServer, blank = " ", cname = "th" + std::to_string(n);
        std::string db = "s8t" + std::to_string(n);
        int32_t tl = L(target), cl = L(cname), bl = 1;
        ready.arrive_and_wait();
        // Errors go into a string, since a worker cannot end the test from its own thread. The
        // code and message are read here, in the thread whose SQLCA holds them.
        auto fail = [&](const char *what) {
            *err = std::string(what) + ": " + std::to_string(rt_sqlca()->sqlcode) + " " + rt_sqlca()->sqlerrm;
        };
        if (call([&] {
                return hostref_connect(&zero, target.data(), cname.data(), blank.data(), blank.data(), &zero, &tl,
                                       &cl, &bl, &bl);
            }) != 0)
            return fail("connect");
        std::string t1 = "create database " + db + " with log";
        /* the two texts differ: thread 2's table has its columns the other way */
        std::string t2 = n == 1 ? "create table r (a decimal(8,2), b integer)"
                                : "create table r (b integer, a decimal(8,2))";
        // The statement name is the same in both threads and the texts differ by n trailing
        // blanks, so the length passed to PREPARE differs too.
        std::string ins = "insert into r (a, b) values (?, ?)" + std::string((size_t)n, ' ');
        int32_t t1l = L(t1), t2l = L(t2), insl = L(ins), nl = 3;
        if (call([&] { return hostref_exec_immediate(t1.data(), &t1l); }) != 0) return fail("database");
        if (call([&] { return hostref_exec_immediate(t2.data(), &t2l); }) != 0) return fail("table");
        if (call([&] { return hostref_prepare("ins", ins.data(), &nl, &insl); }) != 0) return fail("prepare");
        for (int i = 1; i <= kRows; i++) {
            char zoned[6];
            // Three digits for n and two for i: n = 1 and i = 7 give "00107", which is 1.07 with
            // scale 2. The buffer has one byte more for the terminator, which the length of five
            // digits leaves out.
            snprintf(zoned, sizeof zoned, "%03d%02d", n, i); /* 221, scale 2: n.ii */
            int32_t b = n * 1000 + i, t221 = 221, w221 = 0x0502, t102 = HOST_INT, l4 = 4;
            call([&] {
                // The list is begun again in every round. The bound variables belong to the loop
                // body, so addresses from the round before must not be used.
                hostref_inputs_begin(&two);
                hostref_bind_input_noind(&t221, zoned, &w221);
                hostref_bind_input_noind(&t102, &b, &l4);
                return 0;
            });
            if (call([&] {
                    return hostref_execute("ins", &two, blank.data(), &zero, blank.data(), &nl, &bl, &bl, &zero);
                }) != 0)
                return fail("execute");
            // Preset to -1 so that neither a missing write nor a count of 0 can pass. The check
            // needs exactly one row for each EXECUTE.
            int32_t rows = -1;
            int16_t item = RT_DI_ROW_COUNT, q = 0;
            call([&] {
                hostref_items_begin(&one);
                hostref_item_add(&item, &t102, &q, &rows, &l4);
                return 0;
            });
            if (call([&] { return hostref_get_diagnostics(&minus1); }) != 0) return fail("diagnostics");
            if (rows != 1) {
                *err = "row count " + std::to_string(rows);
                return;
            }
        }
        if (call([&] { return hostref_disconnect(&zero, cname.data(), &cl); }) != 0) return fail("disconnect");
    };
    std::string e1, e2;
    // The block is released outside work(), so that it happens on every way out of it, early
    // returns included, and in the thread that owns the block.
    std::thread a([&] {
        work(1, &e1);
        rt_thread_block_free(rt_thread_state());
    });
    std::thread b([&] {
        work(2, &e2);
        rt_thread_block_free(rt_thread_state());
    });
    // The strings are written by the workers and read after the joins; an empty string means that
    // the thread got through all its steps.
    a.join();
    b.join();
    EXPECT_EQ(e1, "");
    EXPECT_EQ(e2, "");
    /* A session closes its database before it releases its association:
    ** the databases are read once the server has logged both releases (a
    ** client's disconnect does not wait for the server's end). */
    ASSERT_TRUE(listener.wait_count("released", 2)) << listener.out();
    for (int n = 1; n <= 2; n++) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(test_db_open((data.path() + "/s8t" + std::to_string(n) + ".db").c_str(), &db), SQLITE_OK);
        sqlite3_stmt *q = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "select count(*), min(b), max(b), sum(a) from r", -1, &q, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(q, 0), kRows);
        // b is n * 1000 + i, so thread 1 writes 1001 to 1012 and thread 2 writes 2001 to 2012. A
        // row that went to the wrong database would move the minimum or the maximum as well as the
        // count.
        EXPECT_EQ(sqlite3_column_int(q, 1), n * 1000 + 1);
        EXPECT_EQ(sqlite3_column_int(q, 2), n * 1000 + kRows);
        /* sum of n.01 .. n.12 */
        EXPECT_NEAR(sqlite3_column_double(q, 3), kRows * n + 0.78, 1e-9);
        sqlite3_finalize(q);
        sqlite3_close(db);
    }
}

/* The same world with and without capability byte 0 bit 0x20: with it,
** PUT records the host-variable description of the insert cursor's
** by-reference variables as the values they carry, and FLUSH sends it
** with the rows. */
class HostRefServerPut : public HostRefServer
{
};

/* DATABASE, a statement file, EXECUTE with an input count of 2 and a list
** reserved for 3 (all three pass), DECLARE on a prepared statement, PUT and
** FLUSH through an insert cursor with packed and binary inputs, COMMIT. */
TEST_P(HostRefServerPut, DatabaseFilePutFlushAndCommit)
{
    int32_t zero = 0, one = 1, two = 2, three = 3;
    std::string target = std::string("@") + kServer, blank = "  ", c1 = "c1";
    int32_t tl = L(target), l2 = 2, bl = L(blank);
    ASSERT_EQ(byref([&] {
                  return hostref_connect(&zero, target.data(), c1.data(), blank.data(), blank.data(), &zero, &tl,
                                         &l2, &bl, &bl);
              }),
              0)
        << rt_sqlca()->sqlerrm;
    std::string t1 = "create database s8c with log";
    int32_t t1l = L(t1);
    ASSERT_EQ(byref([&] { return hostref_exec_immediate(t1.data(), &t1l); }), 0) << rt_sqlca()->sqlerrm;
    // The connection stays up while its database is closed. The DATABASE statement then opens the
    // same one by name, from a field padded with blanks.
    EXPECT_EQ(byref([] { return hostref_close_database(); }), 0) << rt_sqlca()->sqlerrm;
    std::string dbn = "s8c    ";
    int32_t dbl = L(dbn);
    ASSERT_EQ(byref([&] { return hostref_database(dbn.data(), &zero, &dbl); }), 0) << rt_sqlca()->sqlerrm;

    std::string path = dir.path() + "/make.sql";
    trvtest::write_file(path, "create table v (a decimal(8,2), b integer, c integer)");
    // The path is padded as well: the blanks must be dropped before the file is opened, or the
    // name would not match the file just written.
    std::string padded = path + "   ";
    int32_t pl = L(padded);
    ASSERT_EQ(byref([&] { return hostref_execute_file(padded.data(), &pl); }), 0) << rt_sqlca()->sqlerrm;

    std::string ins = "i3", itext = "insert into v values (?, ?, ?)";
    int32_t il = 2, itl = L(itext);
    ASSERT_EQ(byref([&] { return hostref_prepare(ins.data(), itext.data(), &il, &itl); }), 0) << rt_sqlca()->sqlerrm;
    // Type 221 is used here with plain digits and no sign character.
    char zoned[] = "00150";   /* 221, scale 2: 1.50 */
    int32_t b_in = 9, c_in = 10;
    int32_t t221 = 221, w221 = 0x0502, t102 = HOST_INT, l4 = 4;
    byref([&] {
        hostref_inputs_begin(&three);
        EXPECT_EQ(hostref_bind_input_noind(&t221, zoned, &w221), 0);
        EXPECT_EQ(hostref_bind_input_noind(&t102, &b_in, &l4), 0);
        EXPECT_EQ(hostref_bind_input_noind(&t102, &c_in, &l4), 0);
        return 0;
    });
    EXPECT_EQ(byref([&] {
                  // The count says 2 while three entries are bound. The third column is read back
                  // as 10 below, so the bound list, not the count, decides how many values go out.
                  return hostref_execute(ins.data(), &two, blank.data(), &zero, blank.data(), &il, &bl, &bl, &zero);
              }),
              0)
        << rt_sqlca()->sqlerrm;

    /* An insert cursor on the prepared statement: PUT twice, FLUSH. */
    std::string pc = "pc";
    int32_t pcl = 2, kind = 0;
    // The cursor is built on the statement already prepared and executed above, so no text or list
    // count is passed.
    ASSERT_EQ(byref([&] { return hostref_declare_stmt(pc.data(), ins.data(), &kind, &pcl, &il); }), 0)
        << rt_sqlca()->sqlerrm;
    EXPECT_EQ(byref([] { return hostref_begin_work(); }), 0) << rt_sqlca()->sqlerrm;
    int32_t mode = RT_OPEN_PLAIN;
    ASSERT_EQ(byref([&] { return hostref_open(pc.data(), &zero, blank.data(), &mode, &pcl, &bl, &zero); }), 0)
        << rt_sqlca()->sqlerrm;
    uint8_t packed[] = {0x00, 0x25, 0x0C}; /* 207, 3 bytes, scale 2: 2.50 */
    uint8_t bin[] = {0x00, 0x00, 0x01, 0x00}; /* 236 big-endian, 9 digits: 256 */
    uint8_t small_be[] = {0x00, 0x0B};        /* 229, 2 bytes: 11 */
    int32_t t207 = 207, w207 = 0x0302, t236 = 236, w236 = 0x0900, t229 = 229, l2b = 2;
    byref([&] {
        // The inputs are bound after the OPEN; the PUT is what needs them. Packed 00 25 0C is the
        // digits 00250 with a plus sign, so 2.50; 00 00 01 00 is 256 and 00 0B is 11, both with
        // the high byte first.
        hostref_inputs_begin(&three);
        EXPECT_EQ(hostref_bind_input_noind(&t207, packed, &w207), 0);
        EXPECT_EQ(hostref_bind_input_noind(&t236, bin, &w236), 0);
        EXPECT_EQ(hostref_bind_input_noind(&t229, small_be, &l2b), 0);
        return 0;
    });
    // The count passed is 1 although three entries are bound, and all three columns arrive. As
    // with the EXECUTE above, the list gives the number of values.
    EXPECT_EQ(byref([&] { return hostref_put(pc.data(), &one, blank.data(), &pcl, &bl); }), 0)
        << rt_sqlca()->sqlerrm;
    // Nothing is bound again: the list stays in force after a PUT, and the second row is equal to
    // the first.
    EXPECT_EQ(byref([&] { return hostref_put(pc.data(), &one, blank.data(), &pcl, &bl); }), 0)
        << rt_sqlca()->sqlerrm;
    // FLUSH sends the rows the cursor has gathered. It comes before CLOSE and COMMIT, so an error
    // in sending them would show in its own result.
    EXPECT_EQ(byref([&] { return hostref_flush(pc.data(), &pcl); }), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(byref([&] { return hostref_close(pc.data(), &pcl); }), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(byref([] { return hostref_commit(); }), 0) << rt_sqlca()->sqlerrm;

    sqlite3 *db = nullptr;
    ASSERT_EQ(test_db_open((data.path() + "/s8c.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    std::string files;
    // The directory listing serves the failure message alone: if the table is not found, it shows
    // which database files exist.
    for (const auto &e : std::filesystem::directory_iterator(data.path())) files += e.path().filename().string() + " ";
    // Ordered by rowid, so the row of the EXECUTE comes first and the two rows of the PUT calls
    // follow.
    ASSERT_EQ(sqlite3_prepare_v2(db, "select a, b, c from v order by rowid", -1, &q, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db) << " files: " << files;
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_DOUBLE_EQ(sqlite3_column_double(q, 0), 1.5);
    EXPECT_EQ(sqlite3_column_int(q, 1), 9);
    EXPECT_EQ(sqlite3_column_int(q, 2), 10);
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
        EXPECT_DOUBLE_EQ(sqlite3_column_double(q, 0), 2.5);
        EXPECT_EQ(sqlite3_column_int(q, 1), 256);
        EXPECT_EQ(sqlite3_column_int(q, 2), 11);
    }
    // No fourth row: neither the FLUSH nor the CLOSE after it has sent a row twice.
    EXPECT_EQ(sqlite3_step(q), SQLITE_DONE);
    sqlite3_finalize(q);
    sqlite3_close(db);
    EXPECT_EQ(byref([&] { return hostref_disconnect(&zero, c1.data(), &l2); }), 0) << rt_sqlca()->sqlerrm;
}

// The name function puts the case name into the test name, where gtest would otherwise use a
// number.
INSTANTIATE_TEST_SUITE_P(Caps, HostRefServer,
                         ::testing::Values(CapsCase{"NewRecordsLongLengths", "EA7AA00024225603"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

// The derived fixture adds no members; it lets this one test run with both capability strings
// while the tests above run with one. Byte 0 is 0x80 in the first string and 0xEA in the second,
// and of the two only 0xEA contains bit 0x20, so PUT is tried both without and with the recorded
// description.
INSTANTIATE_TEST_SUITE_P(Caps, HostRefServerPut,
                         ::testing::Values(CapsCase{"OldRecordsShortLengths", "8030200000000000"},
                                           CapsCase{"NewRecordsLongLengths", "EA7AA00024225603"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

} // namespace
