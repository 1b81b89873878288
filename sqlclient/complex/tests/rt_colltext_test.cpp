/*
** The type text of collection and row descriptions, its failures with the
** conversion error they leave, and the debug dumps on standard output
** (captured through a real file): the hex dump with a suppressed line and
** a padded partial line, a descriptor, a type description's entries and a
** change log, compared with golden text.
*/
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/tests/coll_make.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_dtime.h"
#include "testsupport/trv_test.h"

namespace
{

using colltest::make_ti;
using colltest::TiPtr;
using colltest::Type;

// The assertion in SetUp stops a test before its body when no thread state can be had. TearDown
// clears the debug bits after every test, since they outlive the test that sets them: a seek trace
// or entry listing left on would add text to the next captured dump and break its golden
// comparison.
class CollText : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;
    void SetUp() override { ASSERT_NE(rt_thread_state(), nullptr); }
    void TearDown() override { coll_set_debug_flags(0); }

    /* What f prints on standard output. */
    template <typename F> std::string captured(F f)
    {
        std::string path = dir.file("out");
        // Text still buffered from before must leave now, or it would be written to the file ahead
        // of what f prints.
        fflush(stdout);
        int saved = dup(1);
        int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        EXPECT_GE(fd, 0);
        // From here descriptor 1 is the file, so printf and direct writes inside f both land
        // there. The extra descriptor can be closed at once, because descriptor 1 keeps the file
        // open.
        dup2(fd, 1);
        close(fd);
        f();
        // This flush must come before descriptor 1 is put back: output to a file is buffered, and
        // the rest would otherwise go to the real standard output and be missing from the result.
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        return trvtest::read_file(path);
    }
};

// Gives the text as a string and frees the buffer that the call handed out. A failure gives an
// empty string, so a test that expects one passes rc to see the return code itself.
std::string text_of(const Type &t, int32_t show = 0, int32_t suppress = 0, int32_t *rc = nullptr)
{
    TiPtr ti = make_ti(t);
    char *out = nullptr;
    int32_t r = coll_typeinfo_text_ex(ti.get(), show, &out, suppress);
    if (rc != nullptr) *rc = r;
    if (r != 0) return "";
    std::string s(out);
    free(out);
    return s;
}

TEST_F(CollText, TypeTexts)
{
    // Each entry starts with its nesting level, type number and length, then an optional field
    // name. Bit 0x100 in the type adds "not null": 0x102 is type 2, integer, with that bit. For
    // decimal and money the length holds two bytes, so 0x1002 prints as (16,2), and a low byte of
    // 255 drops the second number. The varchar length 522 is printed undivided. The names
    // "(expression)" and "(expr" are left out, while "expr_b" is kept.
    struct Case {
        const char *want;
        Type type;
    } cases[] = {
        {"row(a integer not null, b set(char(5)))", {{{0, 22}, {1, 0x102, 4, "a"}, {1, 19, 0, "b"}, {2, 0, 5}}}},
        {"set(decimal(16))", {{{0, 19}, {1, 5, (16 << 8) | 255}}}},
        {"list(decimal(16,2) not null)", {{{0, 21}, {1, 0x105, 0x1002}}}},
        {"multiset(money(8,32))", {{{0, 20}, {1, 8, 0x0820}}}},
        {"row(integer, expr_b char(1))", {{{0, 22}, {1, 2, 4, "(expression)"}, {1, 0, 1, "expr_b"}}}},
        {"row(integer)", {{{0, 22}, {1, 2, 4, "(expr"}}}},
        {"set(varchar(522))", {{{0, 19}, {1, 13, 522}}}},
        {"set(geo.circle)", {{{0, 19}, {1, 40, 24, "", 300, 0, "circle", "geo"}}}},
        {"set(circle not null)", {{{0, 19}, {1, 0x129, 24, "", 300, 0, "circle"}}}},
        {"set(datetime year to day)", {{{0, 19}, {1, 10, 0x0804}}}},
        {"list(set(integer) not null)", {{{0, 21}, {1, 0x113}, {2, 2, 4}}}},
        {"row(a row(b integer, c list(char(2))), d smallint)",
         {{{0, 22}, {1, 22, 0, "a"}, {2, 2, 4, "b"}, {2, 21, 0, "c"}, {3, 0, 2}, {1, 1, 2, "d"}}}},
        {"set(lvarchar)", {{{0, 19}, {1, 43, 300}}}},
    };
    for (const Case &c : cases) EXPECT_EQ(text_of(c.type), c.want);
    Type lv{{{0, 19}, {1, 43, 300}}};
    // The length of an lvarchar appears only when asked for, and the suppress argument wins over
    // the show argument when both are set.
    EXPECT_EQ(text_of(lv, 1), "set(lvarchar(300))");
    EXPECT_EQ(text_of(lv, 1, 1), "set(lvarchar)");

    /* The text grows past its first room. */
    Type wide{{{0, 22}}};
    // Names made of 26 letters for 30 fields repeat for the last four, which the text accepts
    // without complaint.
    for (int i = 0; i < 30; i++) wide.ents.push_back({1, 0, 9, std::string(128, (char)('a' + i % 26))});
    std::string w = text_of(wide);
    // "row(" is 4, each field is a 128-byte name, a blank and "char(9)", 29 separators take 2
    // each, and the closing parenthesis is 1: 4 + 4080 + 58 + 1 = 4143.
    EXPECT_EQ(w.size(), 4 + 30 * (128 + 1 + 7) + 29 * 2 + 1);

    char *out = nullptr;
    EXPECT_EQ(coll_typeinfo_text(nullptr, 0, &out), -1);
}

TEST_F(CollText, TypeTextFailures)
{
    int32_t rc = 0;
    // The qualifier 0x0804 is the one that type 10 prints as "year to day"; under type 14 the same
    // value is refused.
    Type mixed{{{0, 19}, {1, 14, 0x0804}}};
    EXPECT_EQ(text_of(mixed, 0, 0, &rc), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(rt_get_conv_error(), DT_E_BADQUAL);
    // This entry has no type name, unlike the "circle" entries of the test above, and its text
    // fails with -1285.
    Type unnamed{{{0, 19}, {1, 30, 4}}};
    EXPECT_EQ(text_of(unnamed, 0, 0, &rc), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(rt_get_conv_error(), -1285);
    /* A good text clears what a failed one left. */
    EXPECT_EQ(text_of(Type{{{0, 19}, {1, 2, 4}}}), "set(integer)");
    EXPECT_EQ(rt_get_conv_error(), 0);
}

// Writes an address the way the dumps do, with "0x" and lower-case hex digits. The standard leaves
// the form of %p to the library, so the number is formatted explicitly.
std::string addr(const void *p)
{
    char b[32];
    snprintf(b, sizeof b, "0x%" PRIxPTR, (uintptr_t)p);
    return b;
}

TEST_F(CollText, HexDumpSuppressesRepeatedLines)
{
    // 40 bytes make two full lines of 16 and one of 8. The second line equals the first and is
    // replaced by the suppression notice, so the next offset shown is 32.
    std::string bytes(40, 'A');
    std::string got = captured([&] { coll_hex_dump(40, bytes.data()); });
    std::string full = "41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41";
    std::string part = "41 41 41 41 41 41 41 41  ";
    // A full line's hex column is 48 wide: two groups of 23 characters with 2 blanks between. A
    // shorter line is filled up to that width so that its text column stays in place.
    part.resize(48, ' ');
    std::string want = "40 bytes @ " + addr(bytes.data()) + "\n" + "    0: " + full + " AAAAAAAA AAAAAAAA\n" +
                       "\t****** dup output suppressed 1 rows\n" + "   32: " + part + " AAAAAAAA\n";
    EXPECT_EQ(got, want);

    // The zero byte, 0x80 and the line feed show as dots, while the blank and the tilde show as
    // themselves. The ninth byte opens the second group, hence the extra gap before "q" in the
    // text column.
    const uint8_t mixed[] = {'a', 0x00, '~', ' ', 0x80, 'Z', '9', '\n', 'q'};
    got = captured([&] { coll_hex_dump(9, mixed); });
    std::string hex = "61 00 7e 20 80 5a 39 0a  71";
    hex.resize(48, ' ');
    EXPECT_EQ(got, "9 bytes @ " + addr(mixed) + "\n    0: " + hex + " a.~ .Z9. q\n");
}

TEST_F(CollText, DumpOfASmallValue)
{
    Type t{{{0, 19}, {1, 2, 4, "", 0, 0, std::string(128, 'x')}}};
    TiPtr ti = make_ti(t);
    colltest::Area img(colltest::ints({1, 2}));
    coll_desc_t d;
    // Two integers of 4 bytes fill the 8-byte image. The descriptor works out the element count
    // from that, which the dump shows as cl_elsize 4 and cl_cardinality 2.
    ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, img.data(), 8), 0);
    std::string got = captured([&] { coll_dump(&d, "unit"); });
    // Addresses differ from run to run, so the golden text is put together from the live objects.
    // Without the type-information bit, the description contributes just its address line here.
    std::string want = std::string(60, '*') + "\nDumping collection in unit\n" + "collp: " + addr(&d) + "\n" +
                       "\tSET cl_len = 8, cl_datalen = 8\n" + "\tcl_data = " + addr(img.data()) + "\n" +
                       "\tcl_handle = 0, cl_curs = 0x0\n" + "\tcl_isfixed = 1, cl_elsize = 4\n" +
                       "\tcl_flags = 0, cl_cardinality = 2\n" + "\tcl_log = 0x0, cl_lastlog = 0x0\n" +
                       "\tcl_hashvalue = 0\n" + "\tcl_typed = 0, cl_typelen = 1132\n" +
                       "\tcl_svr_typeinfo = " + addr(ti.get()) + ", cl_typeinfo = 0x0\n" + "typeinfo: " +
                       addr(ti.get()) + "\n" + "\tcl_data at " + addr(img.data()) + "\n\t8 bytes @ " +
                       addr(img.data()) + "\n";
    std::string hex = "00 00 00 01 00 00 00 02  ";
    hex.resize(48, ' ');
    want += "    0: " + hex + " ........\n";
    EXPECT_EQ(got, want);

    /* With the entries listed, a 128-byte name printed whole, no further. */
    EXPECT_EQ(coll_set_debug_flags(COLL_DEBUG_TYPEINFO), COLL_DEBUG_TYPEINFO);
    got = captured([&] { coll_typeinfo_dump(ti.get()); });
    // Entry 0 has no type name and so no xtype line; entry 1 has one and gets it as its last line.
    want = "typeinfo: " + addr(ti.get()) + "\n" + "\t[0]\n\t\tseqno = 0, level_no=0, parent_no=0, field_no=0\n" +
           "\t\tfieldnmlen = 0, fieldname = \n\t\ttype: set 19 (0x13)/xid=0\n" +
           "\t\tlength = 0, flags=0x0, align = 0, srctype = 0\n" + "\t[1]\n" +
           "\t\tseqno = 1, level_no=1, parent_no=0, field_no=1\n" + "\t\tfieldnmlen = 0, fieldname = \n" +
           "\t\ttype: integer 2 (0x2)/xid=0\n" + "\t\tlength = 4, flags=0x0, align = 0, srctype = 0\n" +
           "\t\txtype_nm_len = 128, xtype_name = " + std::string(128, 'x') + "\n";
    EXPECT_EQ(got, want);

    /* A NULL value, and no descriptor. */
    d.cl_flags |= COLL_ISNULL;
    got = captured([&] { coll_dump_desc(nullptr); });
    EXPECT_EQ(got, "collp: 0x0\n");
    // With the null flag set the dump ends after the flag's name, so a zeroed descriptor without a
    // type description is enough.
    coll_desc_t bare = {};
    bare.cl_flags = COLL_ISNULL;
    got = captured([&] { coll_dump_desc(&bare); });
    EXPECT_EQ(got, "collp: " + addr(&bare) + "\nCOLL_ISNULL\n");
}

TEST_F(CollText, ChangeLogDump)
{
    TiPtr ti = make_ti(Type{{{0, 19}, {1, 13, 10}}});
    coll_desc_t d;
    ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, nullptr, 0), 0);
    int32_t err;
    coll_changelog_t *a = coll_log_new(&d, 1, COLL_LOG_INSERT, (const uint8_t *)"hi", 2, &err);
    coll_changelog_t *b = coll_log_new(&d, 2, COLL_LOG_DELETE, nullptr, 0, &err);
    // Set by hand to show that this flag prints as its name, where the zero flag of the first
    // entry prints as a number.
    b->ch_flag = CHANGELOG_WITH_DATA;
    // Linking after no given entry adds at the end of the log, so the calls' order is the dump's
    // order and the first entry's ch_next is the second.
    coll_log_link(&d, a, COLL_LINK_AFTER, nullptr);
    coll_log_link(&d, b, COLL_LINK_AFTER, nullptr);
    std::string got = captured([&] { coll_changelog_dump(d.cl_log, 0); });
    std::string hex = "68 69";
    hex.resize(48, ' ');
    // The hex dump of the new row follows an entry that has one. The delete entry has a null row
    // of length 0 and goes without.
    std::string want = "Dumping changelog starting at " + addr(a) + "\n\tch_rownum = 1\n\tch_modtype = 0\n" +
                       "\tch_newrow = " + addr(a->ch_newrow) + "\n\tch_newrowlen = 2\n\tch_flag = 0\n" +
                       "\tch_next = " + addr(b) + "\n2 bytes @ " + addr(a->ch_newrow) + "\n    0: " + hex + " hi\n" +
                       "\tch_rownum = 2\n\tch_modtype = 2\n\tch_newrow = 0x0\n\tch_newrowlen = 0\n" +
                       "\tch_flag = CHANGELOG_WITH_DATA\n\tch_next = 0x0\n";
    EXPECT_EQ(got, want);
    // With 0 as the second argument the dump followed the whole chain; with 1 it stops after the
    // first entry.
    got = captured([&] { coll_changelog_dump(d.cl_log, 1); });
    EXPECT_EQ(got.find("ch_rownum = 2"), std::string::npos);
    // The entries are released through the descriptor they were linked to, so a and b must not be
    // used below this line.
    coll_changelog_free(&d);
}

TEST_F(CollText, SeekTraceUnderItsBit)
{
    TiPtr ti = make_ti(Type{{{0, 19}, {1, 2, 4}}});
    colltest::Area img(colltest::ints({1, 2}));
    coll_desc_t d;
    ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, img.data(), 8), 0);
    coll_cursor_t c;
    ASSERT_EQ(coll_cursor_attach(&d, &c), 0);
    // The same kind of seek without the debug bit prints nothing, which shows that the trace
    // depends on the bit and not on the call.
    std::string quiet = captured([&] { cursor_seek(&c, 1, CSEEK_SET); });
    EXPECT_EQ(quiet, "");
    coll_set_debug_flags(COLL_DEBUG_SEEK);
    std::string got = captured([&] { cursor_seek(&c, 2, CSEEK_SET); });
    // The change log is empty, so both ends of the run are 0x0 and the run covers the full
    // cardinality of 2.
    EXPECT_EQ(got, "cursor_seek( n_elems: 2, CSEEK_SET), cardinality: 2\n"
                   "get_max_run(from 0x0, to 0x0, cl_cardinality 2)\n"
                   "\t returns data_elem_run: 2\n"
                   "get_cldata_loc(cldata: 0x0, skip_n_elems: 2)\n");
    // The cursor is a local that was attached to the descriptor, so it is detached before either
    // goes out of scope.
    coll_cursor_detach(&d, &c);
}

} // namespace
